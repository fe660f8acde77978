// The report over a pipeline trace: parsing, analysis and printing.
#include "trace_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <set>

namespace trace_report {

namespace {

// Turns the text trace of a multithreaded decode into a timing report. parse() fills a Trace and
// sorts the stores of each progress word by time; analyse() relies on that order to find which
// store released each waiting task. It sorts the runs by start and treats their positions as nodes
// of a dependency graph, from which come the waits and the critical path. print() formats the
// finished Report without touching the trace. Times remain integer nanoseconds until ms() converts
// them for the report.
constexpr int KEY_CDF = 6;       // TRACE_KEY_CDF of src/trace.h
constexpr int KEY_FRAME_END = 7; // TRACE_KEY_FRAME_END

double ms(const uint64_t ns) { return (double)ns / 1e6; }

// Picks a measured value by nearest rank, without interpolation: with four values, q = 0.5 gives
// index 2 and q = 0.9 index 3. The vector is taken by value, so sorting leaves the caller's order
// alone. An empty list gives 0.
double percentile(std::vector<uint64_t> v, const double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, (size_t)(q * (double)(v.size() - 1) + 0.5));
    return ms(v[i]);
}

// The store that first satisfied `d` (its progress word reaching the
// threshold in the same epoch as the check), or null.
const Store *satisfying_store(const Trace &t, const Dep &d) {
    const auto it = t.stores.find(d.key);
    if (it == t.stores.end()) return nullptr;
    const std::vector<Store> &v = it->second;
    // The last store at or before the check.
    size_t n = (size_t)(std::upper_bound(v.begin(), v.end(), d.t,
                                         [](uint64_t x, const Store &s) { return x < s.t; }) -
                        v.begin());
    // The word was already high enough at the check, so walk back to the store that first made it
    // so. With stores 2, 5, 7 and threshold 4 the answer is the store of 5. A reset ends the walk,
    // because values before it belong to an earlier use of the word.
    if (n && v[n - 1].value >= d.threshold) {
        size_t j = n - 1;
        while (j && !v[j].reset && v[j - 1].value >= d.threshold) j--;
        return &v[j];
    }
    // The check may read a value a moment before the store's own record.
    for (size_t k = n; k < v.size() && !v[k].reset; k++)
        if (v[k].value >= d.threshold) return &v[k];
    // Nothing up to the next reset reached the threshold. The caller then leaves this dependency
    // out of the ready time and the graph.
    return nullptr;
}

} // namespace

const char *kind_name(const int kind) {
    static const char *const names[N_KINDS] = {
        "init",          "cdf init",     "tile entropy", "entropy done", "tile recon",
        "deblock cols",  "deblock rows", "cdef",         "super-res",    "restoration",
        "row done",      "grain prep",   "grain apply",  "submit",       "context"};
    // parse() accepts any integer as a kind, so the range is checked here.
    return kind >= 0 && kind < N_KINDS ? names[kind] : "?";
}

// Dispatches on the first letter of the line and requires all fields of that event to convert. The
// first line that fails, or has an unknown letter, ends the parse, and events read before it stay
// in the output. Blank lines and comments are skipped, apart from the count of dropped events. A
// line longer than the buffer would arrive in pieces, each counted and parsed as a line.
bool parse(FILE *const in, Trace *const out, std::string *const error) {
    char line[512];
    int n = 0;
    while (fgets(line, sizeof(line), in)) {
        n++;
        if (line[0] == '#') {
            unsigned long long d;
            if (sscanf(line, "# dropped %llu", &d) == 1) out->dropped = d;
            continue;
        }
        if (line[0] == '\n' || !line[0]) continue;
        bool ok = false;
        unsigned long long a, b, c;
        unsigned u, v;
        int i0, i1, i2, i3, i4;
        switch (line[0]) {
        case 'T': {
            Run r;
            ok = sscanf(line, "T %u %d %d %d %d %d %llu %llu", &u, &i0, &i1, &i2, &i3, &i4, &a, &b) == 8;
            r.id = u;
            r.kind = i0;
            r.frame = i1;
            r.tile = i2;
            r.row = i3;
            r.worker = i4;
            r.start = a;
            r.end = b;
            if (ok) out->runs.push_back(r);
            break;
        }
        case 'Q':
            ok = sscanf(line, "Q %u %u %llu", &u, &v, &a) == 3;
            // A later record for the same task replaces the earlier one.
            if (ok) out->queued[u] = {v, a};
            break;
        case 'D':
            ok = sscanf(line, "D %u %llx %u %llu", &u, &a, &v, &b) == 4;
            if (ok) out->deps.push_back({u, a, v, b});
            break;
        case 'P':
            ok = sscanf(line, "P %llx %u %llu %u", &a, &u, &b, &v) == 4;
            if (ok) out->stores[a].push_back({b, u, v, false, -1, -1, -1});
            break;
        case 'K':
            ok = sscanf(line, "K %llx %u %llu %d %d %d %u", &a, &u, &b, &i0, &i1, &i2, &v) == 7;
            // A reset carries the word's name, frame and index. Plain stores have just the key,
            // hence the -1 fields above, and analyse() identifies them through the resets.
            if (ok) out->stores[a].push_back({b, u, v, true, i0, i1, i2});
            break;
        case 'L':
            ok = sscanf(line, "L %d %llu %llu", &i0, &a, &b) == 3;
            if (ok) out->locks.push_back({i0, a, b});
            break;
        case 'U':
            ok = sscanf(line, "U %d %llu", &i0, &a) == 2;
            if (ok) out->unlocks.push_back({i0, a});
            break;
        case 'W':
            ok = sscanf(line, "W %d %llu %llu", &i0, &a, &b) == 3;
            if (ok) out->parks.push_back({i0, a, b});
            break;
        case 'S':
            ok = sscanf(line, "S %d %llu %d %d", &i0, &c, &i1, &i2) == 4;
            if (ok) out->scans.push_back({i0, c, i1, i2});
            break;
        default: break;
        }
        if (!ok) {
            *error = "line " + std::to_string(n) + ": not a trace event: " + std::string(line, strcspn(line, "\n"));
            return false;
        }
    }
    // satisfying_store() does a binary search by time and needs this order. The sort is stable so
    // that a reset and a store with equal times keep their order in the file.
    for (auto &kv : out->stores)
        std::stable_sort(kv.second.begin(), kv.second.end(),
                         [](const Store &x, const Store &y) { return x.t < y.t; });
    return true;
}

Report analyse(Trace *const t) {
    Report r;
    r.dropped = t->dropped;
    if (t->runs.empty()) return r;
    std::vector<Run> &runs = t->runs;
    // Indices and pointers into runs are taken from here on, so the vector must not be reordered
    // or resized afterwards. The start order also lets the critical path be computed in one
    // forward pass.
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.start < b.start; });
    std::map<uint32_t, size_t> index;
    for (size_t i = 0; i < runs.size(); i++) index[runs[i].id] = i;
    const uint64_t t0 = runs.front().start;
    uint64_t t_end = t0;
    for (const Run &x : runs) t_end = std::max(t_end, x.end);
    r.span_ms = ms(t_end - t0);

    // Queue and ready times, and each run's predecessors: the run that
    // queued it and the runs whose stores its readiness waited for, with the
    // time of that event.
    struct Pred {
        // A position in the sorted runs, not a task id.
        size_t run;
        uint64_t t;
        bool delay_line; // a submission waiting for its frame context
    };
    std::vector<std::vector<Pred>> preds(runs.size());
    // Dependencies and plain stores do not say what their key stands for, so the frame-end keys
    // are collected from the resets.
    std::set<uint64_t> frame_end_keys;
    for (const auto &kv : t->stores)
        for (const Store &st : kv.second)
            if (st.reset && st.name == KEY_FRAME_END) frame_end_keys.insert(kv.first);
    for (Run &x : runs) {
        const auto q = t->queued.find(x.id);
        // A run with no queue record counts as queued at its own start, which gives it no wait. Id
        // 0 in queued_by stands for no known run and adds no edge to the graph.
        x.queued = q != t->queued.end() ? q->second.second : x.start;
        x.queued_by = q != t->queued.end() ? q->second.first : 0;
        x.ready = x.queued;
        const auto p = index.find(x.queued_by);
        if (x.queued_by && p != index.end()) preds[&x - runs.data()].push_back({p->second, x.queued, false});
    }
    std::map<uint32_t, std::vector<const Store *>> sat_of; // id -> the stores it waited for
    for (const Dep &d : t->deps) {
        const auto it = index.find(d.id);
        if (it == index.end()) continue;
        const Store *const s = satisfying_store(*t, d);
        if (!s) continue;
        Run &x = runs[it->second];
        // A check can see a value before the store's own record is stamped. With the store at 105
        // and the check at 100, the dependency was met by 100, so the earlier time counts.
        const uint64_t when = std::min(s->t, d.t);
        // The task is ready at the latest of its queue time and the times its dependencies were
        // met.
        x.ready = std::max(x.ready, when);
        const auto p = index.find(s->by);
        if (s->by && p != index.end())
            preds[it->second].push_back({p->second, when, frame_end_keys.count(d.key) > 0});
        sat_of[d.id].push_back(s);
    }

    // When at least one worker was parked: the merged park intervals.
    std::vector<std::pair<uint64_t, uint64_t>> idle;
    for (const auto &p : t->parks)
        if (p.worker >= 0) idle.push_back({p.park, p.wake});
    std::sort(idle.begin(), idle.end());
    {
        // Joins overlapping and touching intervals, so that two workers parked together are not
        // counted twice: 0-5, 3-8 and 10-12 become 0-8 and 10-12.
        std::vector<std::pair<uint64_t, uint64_t>> merged;
        for (const auto &iv : idle) {
            if (!merged.empty() && iv.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, iv.second);
            else
                merged.push_back(iv);
        }
        idle.swap(merged);
    }
    const auto idle_overlap = [&idle](const uint64_t a, const uint64_t b) {
        uint64_t sum = 0;
        // Finds the first interval that starts after a, then steps back one, since the interval
        // before it may still cover a. With 0-8 and 10-12, the range 6 to 11 overlaps by 2 + 1 =
        // 3. An interval that ended before a adds nothing.
        auto it = std::upper_bound(idle.begin(), idle.end(), std::make_pair(a, UINT64_MAX));
        if (it != idle.begin()) --it;
        for (; it != idle.end() && it->first < b; ++it) {
            const uint64_t lo = std::max(a, it->first), hi = std::min(b, it->second);
            if (hi > lo) sum += hi - lo;
        }
        return sum;
    };

    // Kinds.
    std::vector<uint64_t> waits[N_KINDS];
    std::set<int> workers, frames;
    for (const Run &x : runs) {
        const uint64_t dur = x.end - x.start;
        // A start stamped before the ready time counts as no wait; the unsigned difference would
        // otherwise wrap to a huge value.
        const uint64_t wait = x.start > x.ready ? x.start - x.ready : 0;
        if (x.kind >= 0 && x.kind < N_KINDS) {
            KindStats &k = r.kinds[x.kind];
            k.runs++;
            k.busy_ms += ms(dur);
            k.wait_ms += ms(wait);
            k.wait_max_ms = std::max(k.wait_max_ms, ms(wait));
            if (wait) k.idle_wait_ms += ms(idle_overlap(x.ready, x.start));
            // Zero waits are kept, so the percentiles cover all runs of the kind and not just the
            // delayed ones.
            waits[x.kind].push_back(wait);
        }
        if (x.worker >= 0) {
            workers.insert(x.worker);
            r.busy_ms += ms(dur);
        } else {
            r.caller_ms += ms(dur);
        }
        if (x.frame >= 0) frames.insert(x.frame);
    }
    for (int k = 0; k < N_KINDS; k++) {
        r.kinds[k].wait_p50_ms = percentile(waits[k], 0.5);
        r.kinds[k].wait_p90_ms = percentile(waits[k], 0.9);
    }
    // A worker that took the mutex without running a task still counts as a worker. The caller's
    // thread, -1, is then removed.
    for (const auto &l : t->locks) workers.insert(l.worker);
    workers.erase(-1);
    r.workers = (int)workers.size();
    r.frames = (int)frames.size();

    // Workers (and the caller's thread, as worker -1, for the mutex).
    std::map<int, WorkerStats> ws;
    for (const Run &x : runs) {
        WorkerStats &w = ws[x.worker];
        w.runs++;
        w.busy_ms += ms(x.end - x.start);
    }
    for (const auto &p : t->parks) ws[p.worker].parked_ms += ms(p.wake - p.park);
    {
        std::map<int, std::vector<std::pair<uint64_t, int>>> lu; // time, +1 lock / -1 unlock
        for (const auto &l : t->locks) {
            ws[l.worker].lock_wait_ms += ms(l.acquired - l.request);
            lu[l.worker].push_back({l.acquired, 1});
        }
        for (const auto &u : t->unlocks) lu[u.worker].push_back({u.t, -1});
        for (auto &kv : lu) {
            // At equal times the unlock (-1) sorts before the lock (+1), so back-to-back holds
            // pair up: lock 10, unlock 14, lock 14, unlock 20 gives 4 + 6 = 10. With the lock
            // first, the second one would overwrite the start time and the total would be 0.
            std::sort(kv.second.begin(), kv.second.end());
            uint64_t since = 0;
            bool held = false;
            // An unlock with no open lock is ignored, and a lock that is not released by the end
            // of the trace adds no hold time.
            for (const auto &e : kv.second) {
                if (e.second > 0) {
                    since = e.first;
                    held = true;
                } else if (held) {
                    ws[kv.first].lock_hold_ms += ms(e.first - since);
                    held = false;
                }
            }
        }
    }
    {
        std::map<int, std::vector<uint64_t>> starts;
        for (const Run &x : runs) starts[x.worker].push_back(x.start);
        std::map<int, std::vector<Trace::Park>> parks;
        for (const auto &p : t->parks) parks[p.worker].push_back(p);
        for (auto &kv : parks) {
            std::vector<Trace::Park> &v = kv.second;
            std::sort(v.begin(), v.end(), [](const Trace::Park &a, const Trace::Park &b) { return a.wake < b.wake; });
            std::vector<uint64_t> &s = starts[kv.first];
            std::sort(s.begin(), s.end());
            for (size_t i = 0; i < v.size(); i++) {
                // The window runs from this wake-up to the worker's next park, and is open-ended
                // for the last one. A wake at 100 with the next park at 130 is useful if a run
                // starts at 110, futile if the next start is 130 or later.
                const uint64_t from = v[i].wake, to = i + 1 < v.size() ? v[i + 1].park : UINT64_MAX;
                const auto it = std::lower_bound(s.begin(), s.end(), from);
                WorkerStats &w = ws[kv.first];
                w.wakeups++;
                if (it == s.end() || *it >= to) w.futile_wakeups++;
            }
        }
    }
    // The mutex totals are added before the caller is skipped, so they include its thread. The
    // caller is appended after the loop, which puts it last in the table although -1 sorts first
    // in the map.
    for (auto &kv : ws) {
        kv.second.worker = kv.first;
        r.lock_hold_ms += kv.second.lock_hold_ms;
        r.lock_wait_ms += kv.second.lock_wait_ms;
        if (kv.first < 0) continue;
        // Parking before the first run or after the last lies outside the span, so the difference
        // can be negative and is clamped to zero.
        kv.second.other_ms = std::max(0.0, r.span_ms - kv.second.busy_ms - kv.second.parked_ms);
        r.per_worker.push_back(kv.second);
    }
    if (ws.count(-1)) r.per_worker.push_back(ws[-1]);

    for (const auto &s : t->scans) {
        r.scans++;
        r.scan_examined_mean += s.examined;
        r.scan_found_share += s.found ? 1 : 0;
    }
    // Both fields hold sums up to this point; with no scans they stay zero instead of being
    // divided by zero.
    if (r.scans) {
        r.scan_examined_mean /= r.scans;
        r.scan_found_share /= r.scans;
    }

    // Critical path: each run as early as its predecessors allow, with its
    // measured length; a predecessor's event that came before its end counts
    // that much earlier.
    std::vector<double> eft(runs.size());
    std::vector<long> from(runs.size(), -1);
    std::vector<uint64_t> from_t(runs.size(), 0); // the event of `from` this run waited for
    const auto longest = [&](const bool delay_line) {
        for (size_t i = 0; i < runs.size(); i++) {
            const Run &x = runs[i];
            double est = 0;
            from[i] = -1;
            for (const Pred &p : preds[i]) {
                // Predecessors must come earlier in start order: their finish times are already
                // computed, and the graph cannot contain a cycle, which would make the walk along
                // from[] endless.
                if (p.run >= i || (p.delay_line && !delay_line)) continue;
                const Run &y = runs[p.run];
                // The clamp keeps the event within the predecessor's own run. If y finishes at 10
                // and the event came 4 ms before its end, x may start at 6, and with a length of 5
                // it finishes at 11.
                const uint64_t te = std::clamp(p.t, y.start, y.end);
                const double v = eft[p.run] - ms(y.end - te);
                // The strict comparison keeps the first of equal predecessors, and one that gives
                // no delay is not recorded, so the path begins at this run.
                if (v > est) {
                    est = v;
                    from[i] = (long)p.run;
                    from_t[i] = te;
                }
            }
            eft[i] = est + ms(x.end - x.start);
        }
        size_t end = 0;
        for (size_t i = 0; i < runs.size(); i++)
            if (eft[i] > eft[end]) end = i;
        return end;
    };
    // The order of the two calls matters: the path below is read from from[] and from_t[], which
    // must come from the call that includes the frame delay line.
    r.critical_no_delay_ms = eft[longest(false)];
    const size_t last = longest(true);
    r.critical_ms = eft[last];
    // Each run on the path counts up to the event the next one waited for.
    for (long i = (long)last, next = -1; i >= 0; next = i, i = from[i]) {
        r.critical_path.push_back(runs[i].id);
        // Counting a run just up to the event its successor needed matches how longest() advanced
        // the finish times, so the parts add up to critical_ms, apart from kinds out of range.
        const uint64_t until = next >= 0 ? from_t[next] : runs[i].end;
        const int k = runs[i].kind;
        if (k >= 0 && k < N_KINDS) r.critical_kind_ms[k] += ms(until - runs[i].start);
        r.critical_runs++;
    }
    // The walk went from the last run back to the first.
    std::reverse(r.critical_path.begin(), r.critical_path.end());
    for (const uint32_t id : r.critical_path) {
        Run x = runs[index[id]];
        x.start -= t0;
        x.end -= t0;
        // A task can be queued or ready before the first run starts; the min() makes such times 0
        // relative to t0 instead of wrapping.
        x.queued -= std::min(x.queued, t0);
        x.ready -= std::min(x.ready, t0);
        r.path_runs.push_back(x);
    }

    // The CDF chain: frames whose CDF init waited for the CDFs another frame
    // saves, from the moment those were ready to the publication of their own.
    std::map<uint64_t, int> cdf_key_frame;
    for (const auto &kv : t->stores)
        for (const Store &s : kv.second)
            if (s.reset && s.name == KEY_CDF) cdf_key_frame[kv.first] = s.frame;
    std::map<int, std::pair<uint64_t, uint32_t>> out_cdf; // frame -> first publication, by
    // Follows each CDF word through its reuse. A reset names the frame that owns the word, and the
    // first plain store after it is that frame's publication. Reset for frame 3, stores at 50 and
    // 60, reset for frame 9, store at 90 gives 50 for frame 3 and 90 for frame 9.
    for (const auto &kv : cdf_key_frame) {
        int frame = -1;
        for (const Store &s : t->stores[kv.first]) {
            if (s.reset) frame = s.frame;
            else if (frame >= 0 && !out_cdf.count(frame)) out_cdf[frame] = {s.t, s.by};
        }
    }
    std::map<int, const Run *> init_cdf;
    for (const Run &x : runs)
        if (x.kind == KIND_INIT_CDF) init_cdf[x.frame] = &x;
    for (const auto &kv : out_cdf) {
        const auto ic = init_cdf.find(kv.first);
        // A frame that publishes CDFs but has no CDF init run is left out of the chain.
        if (ic == init_cdf.end()) continue;
        const Run *const init = ic->second;
        ChainFrame cf;
        cf.frame = kv.first;
        cf.in_ready_ms = ms(init->ready - t0);
        cf.out_ms = ms(kv.second.first - t0);
        cf.work_ms = ms(init->end - init->start);
        const auto by = index.find(kv.second.second);
        // When a tile task published the CDFs, the runs of the same frame, kind and tile are the
        // rows that led up to them, and their lengths join the init time. A publisher without a
        // tile leaves the init time as the whole work.
        if (by != index.end() && runs[by->second].tile >= 0) {
            const Run &tail = runs[by->second];
            for (const Run &x : runs)
                if (x.frame == tail.frame && x.kind == tail.kind && x.tile == tail.tile)
                    cf.work_ms += ms(x.end - x.start);
        }
        r.cdf_chain.push_back(cf);
        r.cdf_chain_work_ms += cf.work_ms;
        // A frame whose output came before its input was ready adds zero to the total, not a
        // negative span.
        r.cdf_chain_span_ms += std::max(0.0, cf.out_ms - cf.in_ready_ms);
    }
    return r;
}

void print(const Report &r, FILE *const out, const bool per_frame, const bool path) {
    // A decoder without worker threads runs every task on the caller's
    // thread: its busy time is the work bound.
    if (r.workers) {
        fprintf(out, "span %.2f ms, %d frames, %d workers: busy %.2f ms (%.0f%% of %d x span), caller %.2f ms\n",
                r.span_ms, r.frames, r.workers, r.busy_ms, 100.0 * r.busy_ms / (r.workers * r.span_ms), r.workers,
                r.caller_ms);
    } else {
        fprintf(out, "span %.2f ms, %d frames, no workers: every run on the caller's thread, busy %.2f ms (%.0f%% of "
                     "the span)\n",
                r.span_ms, r.frames, r.caller_ms, r.span_ms > 0 ? 100.0 * r.caller_ms / r.span_ms : 0.0);
    }
    if (r.dropped) fprintf(out, "warning: the trace dropped %" PRIu64 " events\n", r.dropped);
    // Two lower limits for the span at the measured run lengths: the work shared evenly among the
    // workers, and the longest dependent chain. A ratio near 1 means that the dependencies, rather
    // than the scheduling, set the pace.
    fprintf(out, "work bound (%s) %.2f ms; critical path %.2f ms (%d runs): span / critical path %.2f\n",
            r.workers ? "busy / workers" : "the caller's busy time", r.workers ? r.busy_ms / r.workers : r.caller_ms,
            r.critical_ms, r.critical_runs, r.critical_ms > 0 ? r.span_ms / r.critical_ms : 0.0);
    fprintf(out, "critical path without the frame delay line (submissions not waiting for their frame context) %.2f ms\n",
            r.critical_no_delay_ms);
    fprintf(out, "critical path by kind:");
    for (int k = 0; k < N_KINDS; k++)
        if (r.critical_kind_ms[k] > 0) fprintf(out, " %s %.2f", kind_name(k), r.critical_kind_ms[k]);
    fprintf(out, " (ms)\n");
    if (!r.cdf_chain.empty())
        fprintf(out, "CDF chain over %zu frames: work %.2f ms (CDF init and the rows of the tile that saves the CDFs), "
                     "span %.2f ms (input CDFs ready to output CDFs published)\n",
                r.cdf_chain.size(), r.cdf_chain_work_ms, r.cdf_chain_span_ms);
    fprintf(out, "\n%-13s %6s %9s %9s %9s %9s %9s %9s %9s\n", "kind", "runs", "busy ms", "mean us", "wait ms",
            "p50 us", "p90 us", "max us", "idle ms");
    for (int k = 0; k < N_KINDS; k++) {
        const KindStats &s = r.kinds[k];
        // Skipping kinds with no runs also keeps the mean below from dividing by zero.
        if (!s.runs) continue;
        fprintf(out, "%-13s %6d %9.2f %9.1f %9.2f %9.1f %9.1f %9.1f %9.2f\n", kind_name(k), s.runs, s.busy_ms,
                1000 * s.busy_ms / s.runs, s.wait_ms, 1000 * s.wait_p50_ms, 1000 * s.wait_p90_ms,
                1000 * s.wait_max_ms, s.idle_wait_ms);
    }
    fprintf(out, "\n%-7s %6s %9s %9s %9s %10s %10s %8s %8s\n", "worker", "runs", "busy ms", "parked", "other",
            "lock wait", "lock hold", "wakeups", "futile");
    for (const WorkerStats &w : r.per_worker) {
        char name[16];
        if (w.worker < 0) snprintf(name, sizeof(name), "caller");
        else snprintf(name, sizeof(name), "%d", w.worker);
        fprintf(out, "%-7s %6d %9.2f %9.2f %9.2f %10.2f %10.2f %8d %8d\n", name, w.runs, w.busy_ms, w.parked_ms,
                w.other_ms, w.lock_wait_ms, w.lock_hold_ms, w.wakeups, w.futile_wakeups);
    }
    // Left out for a trace with no workers, scans or mutex time, where the line would be all
    // zeros.
    if (r.workers || r.scans || r.lock_hold_ms > 0 || r.lock_wait_ms > 0)
        fprintf(out, "scheduler mutex: held %.2f ms (%.0f%% of the span), waited for %.2f ms; %d scans, %.1f tasks "
                     "examined each, %.0f%% found one\n",
                r.lock_hold_ms, r.span_ms > 0 ? 100 * r.lock_hold_ms / r.span_ms : 0.0, r.lock_wait_ms, r.scans,
                r.scan_examined_mean, 100 * r.scan_found_share);
    if (per_frame && !r.cdf_chain.empty()) {
        fprintf(out, "\n%6s %10s %10s %9s %9s\n", "frame", "in ready", "out", "span", "work");
        for (const ChainFrame &c : r.cdf_chain)
            fprintf(out, "%6d %10.2f %10.2f %9.2f %9.2f\n", c.frame, c.in_ready_ms, c.out_ms,
                    c.out_ms - c.in_ready_ms, c.work_ms);
    }
    if (path) {
        fprintf(out, "\n%-13s %5s %4s %4s %6s %10s %9s %9s\n", "critical path", "frame", "tile", "row",
                "worker", "start ms", "run us", "wait us");
        // These copies already hold times relative to the first run's start, unlike the runs in
        // the trace.
        for (const Run &x : r.path_runs)
            fprintf(out, "%-13s %5d %4d %4d %6d %10.3f %9.1f %9.1f\n", kind_name(x.kind), x.frame, x.tile, x.row,
                    x.worker, ms(x.start), 1000 * ms(x.end - x.start),
                    x.start > x.ready ? 1000 * ms(x.start - x.ready) : 0.0);
    }
}

} // namespace trace_report
