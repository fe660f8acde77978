// The report over a pipeline trace (src/trace.h gives the format): per-worker
// busy and idle time, the scheduler mutex, how long ready tasks waited, the
// critical path through the tasks' dependencies, and the chain of CDF sets
// from frame to frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace trace_report {

// Task kinds as the trace numbers them (TaskKind, 13 a frame submission, 14
// the caller's wait for a frame context).
enum { KIND_INIT = 0, KIND_INIT_CDF = 1, KIND_TILE_ENTROPY = 2, KIND_ENTROPY_DONE = 3,
       KIND_TILE_RECON = 4, KIND_ROW_CHAIN_FIRST = 5, KIND_ROW_DONE = 10, KIND_SUBMIT = 13,
       KIND_CONTEXT = 14, N_KINDS = 15 };
const char *kind_name(int kind);

struct Run {
    uint32_t id;
    int kind, frame, tile, row, worker;
    uint64_t start, end;
    // Filled by analyse().
    uint64_t queued = 0, ready = 0;
    uint32_t queued_by = 0;
};

// A store into a progress word (reset: the word starting afresh, a K line).
struct Store {
    uint64_t t;
    uint32_t value, by;
    bool reset;
    int name, frame, index;
};

struct Dep {
    uint32_t id;
    uint64_t key;
    uint32_t threshold;
    uint64_t t;
};

struct Trace {
    std::vector<Run> runs;
    std::map<uint32_t, std::pair<uint32_t, uint64_t>> queued; // id -> (by, t)
    std::vector<Dep> deps;
    std::map<uint64_t, std::vector<Store>> stores;           // by key, in time order
    struct Lock { int worker; uint64_t request, acquired; };
    struct Unlock { int worker; uint64_t t; };
    struct Park { int worker; uint64_t park, wake; };
    struct Scan { int worker; uint64_t t; int examined, found; };
    std::vector<Lock> locks;
    std::vector<Unlock> unlocks;
    std::vector<Park> parks;
    std::vector<Scan> scans;
    uint64_t dropped = 0;
};

// Reads a trace; false with a message naming the line on a malformed one.
bool parse(FILE *in, Trace *out, std::string *error);

struct KindStats {
    int runs = 0;
    double busy_ms = 0, wait_ms = 0, wait_p50_ms = 0, wait_p90_ms = 0, wait_max_ms = 0;
    double idle_wait_ms = 0; // the part of the waits during which a worker was parked
};

struct WorkerStats {
    int worker = 0, runs = 0;
    double busy_ms = 0, parked_ms = 0, other_ms = 0; // other: scanning, the mutex, waking
    double lock_wait_ms = 0, lock_hold_ms = 0;
    int wakeups = 0, futile_wakeups = 0;             // woken, and parked again with no task
};

struct ChainFrame {
    int frame;
    double in_ready_ms, out_ms; // input CDFs ready, output CDFs published (ms from the start)
    double work_ms;             // CDF init and the entropy rows of the tile that saves the CDFs
};

struct Report {
    double span_ms = 0;         // first run's start to the last run's end
    int workers = 0, frames = 0;
    double busy_ms = 0;         // every run on the workers
    double caller_ms = 0;       // runs on the caller's thread
    KindStats kinds[N_KINDS];
    std::vector<WorkerStats> per_worker;
    double lock_hold_ms = 0, lock_wait_ms = 0;
    int scans = 0;
    double scan_examined_mean = 0, scan_found_share = 0;
    // The longest chain of dependent runs, with each run's measured length.
    double critical_ms = 0;
    double critical_no_delay_ms = 0; // the same without the submissions' waits for a frame context
    double critical_kind_ms[N_KINDS] = {};
    int critical_runs = 0;
    std::vector<uint32_t> critical_path; // run ids, first to last
    std::vector<Run> path_runs;          // the same runs
    std::vector<ChainFrame> cdf_chain;   // frames that save CDFs another frame reads
    double cdf_chain_work_ms = 0, cdf_chain_span_ms = 0;
    uint64_t dropped = 0;
};

// Fills the runs' queue and ready times and computes the report.
Report analyse(Trace *t);
// per_frame: a line per frame of the CDF chain; path: a line per run of the
// critical path.
void print(const Report &r, FILE *out, bool per_frame, bool path);

} // namespace trace_report
