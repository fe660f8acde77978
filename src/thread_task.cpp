// Task scheduler: the frames' ordered task lists, the scan for a ready task,
// and the worker loop with parking, flush and shutdown.
//
// Every function here runs with the scheduler mutex held unless it says
// otherwise. A worker holds the mutex except while it runs a task.
#include "thread_task.h"

#include <cerrno>
#include <climits>
#include <new>

#include "cdf.h"
#include "common.h"
#include "fg_apply.h"
#include "frame_types.h"
#include "internal.h"
#include "levels.h"
#include "mem.h"
#include "trace.h"

static FrameDecodeContext *frame_at(quolt::DecoderContext *const c, const unsigned i) {
    return &c->frame_contexts[i % c->n_frame_contexts];
}

#ifdef QUOLT_TRACE
// A new queuing of `t`, by the run on this thread.
static void trace_queue(Task *const t) {
    t->trace_id = quolt_trace_new_id();
    quolt_trace_queue(t->trace_id, quolt_trace_current());
}

static void trace_run(const FrameDecodeContext *const f, const Task *const t) {
    const FrameTaskState *const ft = &f->task_thread;
    int tile = -1;
    if (t->task_type == TASK_TILE_ENTROPY || t->task_type == TASK_TILE_RECON)
        tile = (int)(t - ft->tile_tasks[t->task_type == TASK_TILE_ENTROPY]);
    quolt_trace_run(t->trace_id, t->task_type, ft->trace_frame, tile, t->sb_row);
}
#endif

// The frame layer's entry points that the tasks of `f` run.
static const FrameTaskFunctions *frame_work(const FrameDecodeContext *const f) {
    return f->decoder->scheduler.frame_tasks;
}

// Moves the scan position back when tasks appeared before it: `x` is the frame
// index that received tasks, or all ones to honour only a pending lock-free
// request. Returns 1 when the position moved.
static int reset_scan_cursor(quolt::DecoderContext *const c, unsigned x) {
    TaskScheduler *const ts = &c->scheduler;
    const unsigned F = c->n_frame_contexts;
    const unsigned first = ts->first_frame.load();
    unsigned r = ts->reset_request.exchange(~0u);
    if (r < first) {
        if (x == ~0u) return 0;
        r = ~0u;
    }
    if (!ts->frame_cursor && !frame_at(c, first)->task_thread.scan_cursor) return 0;
    if (x == ~0u) {
        if (r == ~0u || r > first + ts->frame_cursor) return 0;
        ts->frame_cursor = r - first;
    } else {
        if (x < first) x += F;
        const unsigned m = r < x ? r : x;
        if (ts->frame_cursor < F && first + ts->frame_cursor < m) return 0;
        ts->frame_cursor = m - first;
        while (ts->frame_cursor < F && !frame_at(c, first + ts->frame_cursor)->task_thread.task_head)
            ts->frame_cursor++;
    }
    for (unsigned i = ts->frame_cursor; i < F; i++) frame_at(c, first + i)->task_thread.scan_cursor = nullptr;
    return 1;
}

// Lock-free: asks the scan to restart at frame `x` at the latest; concurrent
// requests keep the smallest index.
static void request_scan_reset(quolt::DecoderContext *const c, unsigned x) {
    TaskScheduler *const ts = &c->scheduler;
    const unsigned first = ts->first_frame.load();
    if (x < first) x += c->n_frame_contexts;
    unsigned put = x;
    unsigned got = ts->reset_request.exchange(put);
    while (got < put) {
        put = got;
        got = ts->reset_request.exchange(put);
    }
    if (put == first && ts->first_frame.load() != first) {
        unsigned expected = put;
        ts->reset_request.compare_exchange_strong(expected, ~0u);
    }
}

void quolt_task_wake_workers(TaskScheduler *const ts, int n) {
    // Moving the sequence on first: a worker that read it before and has not
    // gone to sleep yet does not, and looks for work again.
    ts->wake_seq.fetch_add(1);
    const int parked = ts->n_parked.load();
    if (n > parked) n = parked;
    if (n <= 0) return;
    if (n == parked) {
        ts->wake_seq.notify_all();
    } else {
        while (n--) ts->wake_seq.notify_one();
    }
}

static void wake_one_worker(TaskScheduler *const ts) { quolt_task_wake_workers(ts, 1); }

static inline void cpu_relax(void) {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// The task's error state: the frame's error word with the flush word ORed
// into it (and into the word itself).
static int take_error_state(quolt::DecoderContext *const c, FrameTaskState *const ft) {
    const int flush = c->flush->load();
    return ft->error_word.fetch_or(flush) | flush;
}

static int test_bit(std::atomic<unsigned> *const bits, const int i) {
    return (bits[i >> 5].load() >> (i & 31)) & 1;
}

// Links first..last between `prev` (null: at the head) and `next` (null: at
// the tail). Nothing is linked while a flush is tearing the lists down.
static void splice_task_chain(quolt::DecoderContext *const c, FrameDecodeContext *const f,
                              Task *const first, Task *const last, Task *const prev,
                              Task *const next, const int wake) {
    if (c->flush->load()) return;
    FrameTaskState *const ft = &f->task_thread;
    if (prev) prev->next = first;
    else ft->task_head = first;
    last->next = next;
    if (!next) ft->task_tail = last;
    reset_scan_cursor(c, (unsigned)first->frame_slot);
    if (wake) wake_one_worker(&c->scheduler);
}

// n sorts after l: greater row, then greater kind, then higher address.
static int sorts_before(const Task *const n, const Task *const l) {
    if (l->sb_row != n->sb_row) return l->sb_row > n->sb_row;
    if (l->task_type != n->task_type) return l->task_type > n->task_type;
    return (uintptr_t)l > (uintptr_t)n;
}

// Entropy tasks lead each list, by row then tile; the others follow by row,
// kind and tile; initialisation goes before the entropy tasks of its row.
static int goes_before(const Task *const n, const Task *const l) {
    const int l_entropy = l->task_type == TASK_TILE_ENTROPY;
    if (n->task_type == TASK_TILE_ENTROPY)
        return !l_entropy || n->sb_row < l->sb_row ||
               (n->sb_row == l->sb_row && (uintptr_t)n < (uintptr_t)l);
    if (n->task_type == TASK_INIT || n->task_type == TASK_INIT_CDF)
        return l_entropy ? l->sb_row >= n->sb_row : sorts_before(n, l);
    return !l_entropy && sorts_before(n, l);
}

static void enqueue_task_ordered(quolt::DecoderContext *const c, FrameDecodeContext *const f,
                                 Task *const t, const int wake) {
    Task *prev = nullptr, *cur = f->task_thread.task_head;
    while (cur && !goes_before(t, cur)) {
        prev = cur;
        cur = cur->next;
    }
    splice_task_chain(c, f, t, t, prev, cur, wake);
}

// Without the scheduler mutex: queues the linked tasks first..last (last's
// link already null) for the next merge.
static void append_pending_chain(FrameDecodeContext *const f, Task *const first, Task *const last) {
    FrameTaskState *const ft = &f->task_thread;
    pthread_mutex_lock(&ft->pending_lock);
    if (ft->pending_tail) ft->pending_tail->next = first;
    else ft->pending_head = first;
    ft->pending_tail = last;
    ft->pending_merge.store(1);
    pthread_mutex_unlock(&ft->pending_lock);
}

static void append_pending(FrameDecodeContext *const f, Task *const t) {
    t->next = nullptr;
    append_pending_chain(f, t, t);
}

// Moves a frame's pending tasks into its ordered list; 1 when there were any.
static int merge_pending_frame(quolt::DecoderContext *const c, FrameDecodeContext *const f) {
    FrameTaskState *const ft = &f->task_thread;
    if (!ft->pending_merge.load()) return 0;
    pthread_mutex_lock(&ft->pending_lock);
    Task *t = ft->pending_head;
    ft->pending_head = ft->pending_tail = nullptr;
    ft->pending_merge.store(0);
    pthread_mutex_unlock(&ft->pending_lock);
    while (t) {
        Task *const next = t->next;
        enqueue_task_ordered(c, f, t, 0);
        t = next;
    }
    return 1;
}

static int merge_pending(quolt::DecoderContext *const c) {
    int merged = 0;
    for (unsigned i = 0; i < c->n_frame_contexts; i++) merged |= merge_pending_frame(c, &c->frame_contexts[i]);
    return merged;
}

static void or_error(FrameTaskState *const ft, const int v) { ft->error_word.fetch_or(v); }

// The readiness rules below run in two ways. The scan (probe false) acts
// on what it finds: a failed counter marks the frame, the reference check
// moves `refs_ready` on, a ready chain head queues the next one. A probe
// (probe true) only answers whether the scan would take the task now, to
// count the workers to wake, and changes nothing.

// Reads a row counter; a failed counter marks the frame and then compares
// as above every threshold.
template <bool probe>
static int32_t load_progress(FrameTaskState *const ft, const std::atomic<int32_t> &v) {
    const int32_t p = v.load();
    if (!probe && p == QUOLT_TILE_ERROR) or_error(ft, 1);
    return p;
}

// The progress a tile task needs in reference i, and in *have what that
// reference has; 0 when the task reads nothing of it.
static unsigned ref_need(const FrameDecodeContext *const f, const Task *const t,
                         const TileDecodeState *const ts, const int i, unsigned *const have) {
    const ThreadPicture *const ref = &f->ref_pictures[i];
    if (!ref->progress) return 0;
    if (t->task_type == TASK_TILE_ENTROPY) {
        *have = ref->progress[0].load();
        return (unsigned)(t->sb_row + 1) << (f->sb_shift + 2);
    }
    const int32_t *const low = ts->lowest_rows[t->sb_row - (ts->row_start >> f->sb_shift)].lowest[i];
    if (low[0] == INT_MIN && low[1] == INT_MIN) return 0; // not read
    const int ss_ver = f->seq_hdr->chroma_layout == LAYOUT_I420;
    int n = INT_MIN;
    if (low[0] != INT_MIN) n = low[0] + 8;
    if (low[1] != INT_MIN) n = imax(n, low[1] * (1 << ss_ver) + 8);
    *have = ref->progress[1].load();
    return n > 0 ? (unsigned)imin(n, ref->p.height) : 1;
}

// Whether the rows a tile task reads in the frame's references are ready;
// resumes at `refs_ready`.
template <bool probe>
static int refs_ready(FrameDecodeContext *const f, Task *const t, const TileDecodeState *const ts) {
    FrameTaskState *const ft = &f->task_thread;
    for (int i = t->refs_ready; i < 7; i++) {
        unsigned have = 0;
        const unsigned need = ref_need(f, t, ts, i, &have);
        if (need && have < need) return 0;
        if (probe) continue;
        t->refs_ready = i + 1;
        if (!need) continue;
        if (have == QUOLT_FRAME_ERROR) or_error(ft, 1);
        QUOLT_TRACE_DO(quolt_trace_dep(t->trace_id, &f->ref_pictures[i].progress[t->task_type != TASK_TILE_ENTROPY],
                                       need));
    }
    return 1;
}

template <bool probe> static int tile_task_ready(FrameDecodeContext *const f, Task *const t) {
    FrameTaskState *const ft = &f->task_thread;
    const int p = t->task_type == TASK_TILE_ENTROPY;
    const TileDecodeState *const ts = &f->tile_states[t - ft->tile_tasks[p]];
    if (load_progress<probe>(ft, ts->row_progress[p]) < t->sb_row) return 0;
    if (ft->error_word.load()) return 1;
    if (!probe) QUOLT_TRACE_DO(quolt_trace_dep(t->trace_id, &ts->row_progress[p], (uint32_t)t->sb_row));
    if (f->decoder->n_frame_contexts == 1) return 1;
    if (t->task_type == TASK_TILE_RECON) {
        if (load_progress<probe>(ft, ts->row_progress[1]) <= t->sb_row) return 0;
        if (ft->error_word.load()) return 1;
        if (!probe) QUOLT_TRACE_DO(quolt_trace_dep(t->trace_id, &ts->row_progress[1], (uint32_t)t->sb_row + 1));
    }
    if (!(f->frame_hdr->frame_type & 1)) return 1;
    return refs_ready<probe>(f, t, ts);
}

// The head of a row chain waits until every tile of its tile row has done
// `recon_threshold` rows in the chain's pass; once ready it queues the head
// of the next row.
template <bool probe>
static int chain_head_ready(quolt::DecoderContext *const c, FrameDecodeContext *const f,
                            Task *const t) {
    FrameTaskState *const ft = &f->task_thread;
    const int p = t->task_type == TASK_ENTROPY_DONE;
    if (p && load_progress<probe>(ft, ft->entropy_rows) < t->sb_row) return 0;
    const quolt::TilingParams *const tp = &f->frame_hdr->tiling_params;
    const int row = ft->next_tile_row[p];
    const TileDecodeState *const ts = &f->tile_states[row * tp->tile_cols];
    for (int i = 0; i < tp->tile_cols; i++)
        if (load_progress<probe>(ft, ts[i].row_progress[p]) < t->recon_threshold) return 0;
    if (probe) return 1;
#ifdef QUOLT_TRACE
    if (p) quolt_trace_dep(t->trace_id, &ft->entropy_rows, (uint32_t)t->sb_row);
    for (int i = 0; i < tp->tile_cols; i++)
        quolt_trace_dep(t->trace_id, &ts[i].row_progress[p], (uint32_t)t->recon_threshold);
#endif
    if (t->sb_row + 1 < f->sb_rows) {
        Task *const next = t + 1;
        next->frame_slot = t->frame_slot;
        next->task_type = t->task_type;
        next->sb_row = t->sb_row + 1;
        next->recon_threshold = t->sb_row + 2;
        next->deblock_threshold = t->deblock_threshold;
        next->refs_ready = t->refs_ready;
        if (row + 1 < tp->tile_rows && next->sb_row == tp->row_start_sb[row + 1]) ft->next_tile_row[p]++;
        QUOLT_TRACE_DO(trace_queue(next));
        enqueue_task_ordered(c, f, next, 0);
    }
    return 1;
}

// Readiness of a task found during the scan. A task whose frame has failed
// counts as ready where a dependency is involved: it runs only to propagate
// the failure.
template <bool probe>
static int task_ready(quolt::DecoderContext *const c, FrameDecodeContext *const f, Task *const t) {
    FrameTaskState *const ft = &f->task_thread;
    switch (t->task_type) {
    case TASK_INIT_CDF: // taken only at the head of its frame
        return 0;
    case TASK_INIT:
        return 1;
    case TASK_TILE_ENTROPY:
    case TASK_TILE_RECON:
        return tile_task_ready<probe>(f, t);
    default:
        break;
    }
    if (t->recon_threshold) return chain_head_ready<probe>(c, f, t);
    if (t->task_type == TASK_CDEF) {
        if (!test_bit(ft->lpf_copied_bits, t->sb_row - 1)) return 0;
        if (!probe)
            QUOLT_TRACE_DO(quolt_trace_dep_bit(t->trace_id, &ft->lpf_copied_bits[(t->sb_row - 1) >> 5],
                                               (t->sb_row - 1) & 31));
        return 1;
    }
    const int rows = load_progress<probe>(ft, ft->deblock_rows);
    if (rows < t->deblock_threshold) return 0;
    if (!probe) QUOLT_TRACE_DO(quolt_trace_dep(t->trace_id, &ft->deblock_rows, (uint32_t)t->deblock_threshold));
    return 1;
}

// Tasks the scan would take now, up to `limit`, looking at no more than a
// bounded number of them: frame heads, then every list from the scan
// position on.
static int count_ready(quolt::DecoderContext *const c, const int limit) {
    TaskScheduler *const ts = &c->scheduler;
    const unsigned first = ts->first_frame.load();
    int n = 0, looked = 0;
    for (unsigned i = c->n_frame_contexts > 1 ? 0 : c->n_frame_contexts; i < c->n_frame_contexts; i++) {
        const FrameDecodeContext *const f = frame_at(c, first + i);
        const Task *const head = f->task_thread.task_head;
        if (!f->task_thread.init_done.load() && head && head->task_type == TASK_INIT_CDF &&
            (!f->in_cdf.progress || f->in_cdf.progress->load()) && ++n >= limit)
            return n;
    }
    for (unsigned i = ts->frame_cursor; i < c->n_frame_contexts; i++) {
        FrameDecodeContext *const f = frame_at(c, first + i);
        Task *const cursor = f->task_thread.scan_cursor;
        for (Task *t = cursor ? cursor->next : f->task_thread.task_head; t; t = t->next) {
            if (task_ready<true>(c, f, t) && ++n >= limit) return n;
            if (++looked >= 64) return n;
        }
    }
    return n;
}

// ---------------------------------------------------------------------------
// Task execution. Everything below runs without the scheduler mutex unless
// it says otherwise, and returns to the worker loop with the mutex held.

static int frame_result_of(const int error_word) {
    return error_word == 1 ? -EINVAL : error_word ? -ENOMEM : 0;
}

// Ends a frame whose tasks have all finished (scheduler mutex held). With one
// frame context the submitting thread, which works on the frame or waits
// for it, finishes it itself (quolt_task_decode_frame); with several the
// worker ends it here.
static void end_frame(quolt::DecoderContext *const c, FrameDecodeContext *const f) {
    FrameTaskState *const ft = &f->task_thread;
    const int res = frame_result_of(ft->error_word.load());
    if (c->n_frame_contexts > 1) {
        frame_work(f)->exit(f, res);
    } else {
        ft->frame_result = res;
    }
    QUOLT_TRACE_DO(quolt_trace_publish(&ft->frame_cond, 1));
    pthread_cond_signal(&ft->frame_cond);
}

// Aborts a frame before any of its row tasks exists (several frame contexts,
// scheduler mutex held). Both progress words of its picture read failed, so
// every frame that references it fails in turn instead of waiting.
static void abort_frame(FrameDecodeContext *const f, const int e) {
    FrameTaskState *const ft = &f->task_thread;
    ft->error_word.store(e == -EINVAL ? 1 : -1);
    ft->task_counter.store(0);
    ft->pass_done[0].store(1);
    ft->pass_done[1].store(1);
    if (f->upscaled_pic.progress) {
        f->upscaled_pic.progress[PLANE_TYPE_ENTROPY].store(QUOLT_FRAME_ERROR);
        f->upscaled_pic.progress[PLANE_TYPE_RECON].store(QUOLT_FRAME_ERROR);
        QUOLT_TRACE_DO(quolt_trace_publish(&f->upscaled_pic.progress[PLANE_TYPE_ENTROPY], QUOLT_FRAME_ERROR));
        QUOLT_TRACE_DO(quolt_trace_publish(&f->upscaled_pic.progress[PLANE_TYPE_RECON], QUOLT_FRAME_ERROR));
    }
    frame_work(f)->exit(f, e);
    QUOLT_TRACE_DO(quolt_trace_publish(&ft->frame_cond, 1));
    pthread_cond_signal(&ft->frame_cond);
}

// Decrements the frame's task counter at the end of a tile or row chain and
// ends the frame when it was the last (scheduler mutex held). Returns the
// counter's new value.
static int finish_chain(quolt::DecoderContext *const c, FrameDecodeContext *const f) {
    FrameTaskState *const ft = &f->task_thread;
    const int left = ft->task_counter.fetch_sub(1) - 1;
    if (!left && ft->pass_done[0].load() && (c->n_frame_contexts == 1 || ft->pass_done[1].load()))
        end_frame(c, f);
    return left;
}

static void run_init_cdf(TileWorkerContext *t, Task *task, int error_state);

static void run_init(TileWorkerContext *const t, Task *const task, const int error_state) {
    quolt::DecoderContext *const c = t->decoder;
    FrameDecodeContext *const f = t->frame;
    const int res = frame_work(f)->init(f);
    const unsigned cdf = f->in_cdf.progress ? f->in_cdf.progress->load() : 1;
    if (res || cdf == QUOLT_TILE_ERROR) {
        quolt_scheduler_lock(&c->scheduler);
        abort_frame(f, res ? res : -EINVAL);
        reset_scan_cursor(c, (unsigned)task->frame_slot);
        return;
    }
    task->task_type = TASK_INIT_CDF;
    QUOLT_TRACE_DO(trace_queue(task));
    if (cdf) {
        QUOLT_TRACE_DO(if (f->in_cdf.progress) quolt_trace_dep(task->trace_id, f->in_cdf.progress, 1));
        QUOLT_TRACE_DO(trace_run(f, task));
        run_init_cdf(t, task, error_state);
        return;
    }
    // The input CDFs are still being adapted by an earlier frame: the worker
    // loop takes the task from the head of the list once they are complete.
    append_pending(f, task);
    quolt_scheduler_lock(&c->scheduler);
}

static void run_init_cdf(TileWorkerContext *const t, Task *const task, const int error_state) {
    quolt::DecoderContext *const c = t->decoder;
    TaskScheduler *const ts = &c->scheduler;
    FrameDecodeContext *const f = t->frame;
    FrameTaskState *const ft = &f->task_thread;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const int res = error_state ? -EINVAL : frame_work(f)->init_cdf(f);
    // Without a context-update tile no tile task publishes the output CDFs.
    if (hdr->refresh_context && !ft->cdf_update_set && f->out_cdf.progress) {
        f->out_cdf.progress->store(res < 0 ? (unsigned)QUOLT_TILE_ERROR : 1u);
        QUOLT_TRACE_DO(quolt_trace_publish(f->out_cdf.progress, res < 0 ? (unsigned)QUOLT_TILE_ERROR : 1u));
    }
    if (res < 0) {
        quolt_scheduler_lock(ts);
        abort_frame(f, res);
        reset_scan_cursor(c, (unsigned)task->frame_slot);
        ft->init_done.store(1);
        return;
    }
    const quolt::TilingParams *const tp = &hdr->tiling_params;
    const int n_chains = tp->tile_cols * tp->tile_rows + f->sb_rows;
    for (int pass = 1; pass <= 2; pass++) {
        if (!quolt_task_create_tile_sbrow(f, pass)) continue;
        quolt_scheduler_lock(ts);
        ft->pass_done[2 - pass].store(1);
        ft->error_word.store(-1);
        ft->task_counter.fetch_sub(n_chains);
        if (f->upscaled_pic.progress) {
            f->upscaled_pic.progress[pass - 1].store(QUOLT_FRAME_ERROR);
            QUOLT_TRACE_DO(quolt_trace_publish(&f->upscaled_pic.progress[pass - 1], QUOLT_FRAME_ERROR));
        }
        if (pass == 2 && ft->pass_done[1].load()) {
            // Neither pass has a task: nothing else ends the frame.
            frame_work(f)->exit(f, -ENOMEM);
            QUOLT_TRACE_DO(quolt_trace_publish(&ft->frame_cond, 1));
            pthread_cond_signal(&ft->frame_cond);
            ft->init_done.store(1);
            return;
        }
        quolt_scheduler_unlock(ts);
    }
    ft->init_done.store(1);
    quolt_scheduler_lock(ts);
}

// One superblock row of one tile, then the tile's further rows for as long as
// they are ready at once.
static void run_tile(TileWorkerContext *const t, Task *const task, int error_state) {
    quolt::DecoderContext *const c = t->decoder;
    TaskScheduler *const ts = &c->scheduler;
    FrameDecodeContext *const f = t->frame;
    FrameTaskState *const ft = &f->task_thread;
    const int several_fc = c->n_frame_contexts > 1;
    const int p = task->task_type == TASK_TILE_ENTROPY;
    const int tile = (int)(task - ft->tile_tasks[p]);
    TileDecodeState *const tile_state = &f->tile_states[tile];
    t->tile = tile_state;
    t->pass = !several_fc ? 0 : p ? 1 : 2;
    for (;;) {
        t->by = task->sb_row << f->sb_shift;
        int err = error_state;
        if (!err) err = frame_work(f)->decode_tile_sbrow(t);
        if (err) ft->error_word.fetch_or(err);
        const int progress = err ? QUOLT_TILE_ERROR : task->sb_row + 1;
        if (((task->sb_row + 1) << f->sb_shift) < tile_state->row_end) {
            task->sb_row++;
            task->refs_ready = 0;
            // Publishing before the readiness check lets the tile's own row
            // condition hold, so a tile whose next row has no other missing
            // input goes on here without the scheduler mutex. Nobody else can
            // take the task meanwhile: it is in no list.
            tile_state->row_progress[p].store(progress);
            QUOLT_TRACE_DO(quolt_trace_publish(&tile_state->row_progress[p], (uint32_t)progress));
            QUOLT_TRACE_DO(trace_queue(task));
            if (tile_task_ready<false>(f, task)) {
                request_scan_reset(c, (unsigned)task->frame_slot);
                wake_one_worker(ts);
                error_state = take_error_state(c, ft);
                QUOLT_TRACE_DO(trace_run(f, task));
                continue;
            }
            append_pending(f, task);
            quolt_scheduler_lock(ts);
            return;
        }
        // The tile is finished.
        quolt_scheduler_lock(ts);
        tile_state->row_progress[p].store(progress);
        QUOLT_TRACE_DO(quolt_trace_publish(&tile_state->row_progress[p], (uint32_t)progress));
        reset_scan_cursor(c, (unsigned)task->frame_slot);
        const quolt::FrameHeader *const hdr = f->frame_hdr;
        if (hdr->refresh_context && t->pass <= 1 && ft->cdf_update_set &&
            tile == hdr->tiling_params.context_update_tile_id) {
            if (!ft->error_word.load()) {
                quolt_cdf_thread_update(hdr, f->out_cdf.cdf, &tile_state->cdf);
                if (several_fc) f->out_cdf.progress->store(1);
                QUOLT_TRACE_DO(if (several_fc) quolt_trace_publish(f->out_cdf.progress, 1));
            } else if (several_fc) {
                f->out_cdf.progress->store((unsigned)QUOLT_TILE_ERROR);
                QUOLT_TRACE_DO(quolt_trace_publish(f->out_cdf.progress, QUOLT_TILE_ERROR));
            }
        }
        finish_chain(c, f);
        wake_one_worker(ts);
        return;
    }
}

int quolt_leading_set_bits(const std::atomic<unsigned> *const words, const int n_words, int w) {
    for (; w < n_words; w++) {
        // Other workers set bits at any time: each word is read once, so the
        // test and the count see the same value, and ~word is never 0 here.
        const unsigned word = words[w].load();
        if (word != ~0u) return 32 * w + ctz(~word);
    }
    return 32 * n_words;
}

// Reconstructed rows of a frame: the run of leading superblock rows whose
// chains have finished, counted from the last value published (several frame
// contexts) or from the top. Caller holds row_lock, so the published value,
// which only this computation writes, is a run of finished rows already.
static int leading_done_rows(FrameDecodeContext *const f) {
    FrameTaskState *const ft = &f->task_thread;
    unsigned start = 0;
    if (f->decoder->n_frame_contexts > 1 && f->upscaled_pic.progress) {
        start = f->upscaled_pic.progress[PLANE_TYPE_RECON].load();
        if (start >= QUOLT_FRAME_ERROR) return f->sb_rows;
    }
    // 32 superblock rows per word, 4 << sb_shift luma rows per superblock row.
    return quolt_leading_set_bits(ft->row_done_bits, ft->n_bit_words, (int)(start >> (f->sb_shift + 7)));
}

// The post-filter chain of one superblock row, from the task's kind on.
static void run_row_chain(TileWorkerContext *const t, Task *const task) {
    quolt::DecoderContext *const c = t->decoder;
    TaskScheduler *const ts = &c->scheduler;
    FrameDecodeContext *const f = t->frame;
    FrameTaskState *const ft = &f->task_thread;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const int sby = task->sb_row;
    const unsigned slot = (unsigned)task->frame_slot;
    const int copies = f->seq_hdr->enable_cdef || f->restore_planes;
    switch (task->task_type) {
    case TASK_DEBLOCK_COLS:
        if (!ft->error_word.load()) f->recon.filter_sbrow_deblock_cols(f, sby);
        if (ft->deblock_rows.load() < sby) {
            // The horizontal edges at the top of the row change the row
            // above, which must have finished its own first.
            task->task_type = TASK_DEBLOCK_ROWS;
            task->recon_threshold = 0;
            task->deblock_threshold = sby;
            QUOLT_TRACE_DO(trace_queue(task));
            append_pending(f, task);
            quolt_scheduler_lock(ts);
            return;
        }
        [[fallthrough]];
    case TASK_DEBLOCK_ROWS:
        if (!ft->error_word.load()) f->recon.filter_sbrow_deblock_rows(f, sby);
        if (frame_has_deblocking(f->frame_hdr)) {
            ft->deblock_rows.store(ft->error_word.load() ? QUOLT_TILE_ERROR : sby + 1);
            QUOLT_TRACE_DO(quolt_trace_publish(&ft->deblock_rows, (uint32_t)ft->deblock_rows.load()));
            request_scan_reset(c, slot);
            wake_one_worker(ts);
        } else if (copies) {
            ft->lpf_copied_bits[sby >> 5].fetch_or(1u << (sby & 31));
            QUOLT_TRACE_DO(quolt_trace_publish_bit(&ft->lpf_copied_bits[sby >> 5], sby & 31));
            if (sby > 0 && !test_bit(ft->lpf_copied_bits, sby - 1)) {
                // CDEF and restoration read the line copies of the row above.
                task->task_type = TASK_CDEF;
                task->recon_threshold = 0;
                task->deblock_threshold = 0;
                QUOLT_TRACE_DO(trace_queue(task));
                append_pending(f, task);
                quolt_scheduler_lock(ts);
                return;
            }
        } else {
            goto super_res;
        }
        [[fallthrough]];
    case TASK_CDEF:
        if (f->seq_hdr->enable_cdef) {
            if (!ft->error_word.load()) f->recon.filter_sbrow_cdef(t, sby);
            request_scan_reset(c, slot);
            wake_one_worker(ts);
        }
        [[fallthrough]];
    case TASK_SUPER_RES:
    super_res:
        if (hdr->frame_width[0] != hdr->frame_width[1] && !ft->error_word.load())
            f->recon.filter_sbrow_resize(f, sby);
        [[fallthrough]];
    case TASK_LOOP_RESTORATION:
        if (f->restore_planes && !ft->error_word.load()) f->recon.filter_sbrow_lr(f, sby);
        [[fallthrough]];
    default:
        break;
    }

    // TASK_ROW_DONE.
    ft->row_done_bits[sby >> 5].fetch_or(1u << (sby & 31));
    pthread_mutex_lock(&ft->row_lock);
    const int n = leading_done_rows(f);
    if (c->n_frame_contexts > 1 && f->upscaled_pic.p.data[0]) {
        const unsigned v = ft->error_word.load() ? QUOLT_FRAME_ERROR
                           : n == f->sb_rows     ? QUOLT_FRAME_COMPLETE
                                                 : (unsigned)n << (f->sb_shift + 2);
        f->upscaled_pic.progress[PLANE_TYPE_RECON].store(v);
        QUOLT_TRACE_DO(quolt_trace_publish(&f->upscaled_pic.progress[PLANE_TYPE_RECON], v));
    }
    pthread_mutex_unlock(&ft->row_lock);
    if (n == f->sb_rows) ft->pass_done[0].store(1);
    quolt_scheduler_lock(ts);
    finish_chain(c, f);
    reset_scan_cursor(c, slot);
}

static void run_entropy_done(TileWorkerContext *const t, Task *const task) {
    quolt::DecoderContext *const c = t->decoder;
    FrameDecodeContext *const f = t->frame;
    FrameTaskState *const ft = &f->task_thread;
    const int last = task->sb_row + 1 == f->sb_rows;
    const int failed = ft->error_word.load() != 0;
    if (f->upscaled_pic.p.data[0]) {
        const unsigned y = last ? QUOLT_FRAME_COMPLETE : (unsigned)(task->sb_row + 1) << (f->sb_shift + 2);
        f->upscaled_pic.progress[PLANE_TYPE_ENTROPY].store(failed ? QUOLT_FRAME_ERROR : y);
        QUOLT_TRACE_DO(quolt_trace_publish(&f->upscaled_pic.progress[PLANE_TYPE_ENTROPY], failed ? QUOLT_FRAME_ERROR : y));
    }
    ft->entropy_rows.store(failed ? QUOLT_TILE_ERROR : task->sb_row + 1);
    QUOLT_TRACE_DO(quolt_trace_publish(&ft->entropy_rows, failed ? QUOLT_TILE_ERROR : task->sb_row + 1));
    if (last) ft->pass_done[1].store(1);
    quolt_scheduler_lock(&c->scheduler);
    finish_chain(c, f);
    reset_scan_cursor(c, (unsigned)task->frame_slot);
}

// Runs a taken task without the mutex and returns with the mutex held.
static void execute_task(TileWorkerContext *const t, Task *const task, const int error_state) {
    switch (task->task_type) {
    case TASK_INIT:
        run_init(t, task, error_state);
        break;
    case TASK_INIT_CDF:
        run_init_cdf(t, task, error_state);
        break;
    case TASK_TILE_ENTROPY:
    case TASK_TILE_RECON:
        run_tile(t, task, error_state);
        break;
    case TASK_ENTROPY_DONE:
        run_entropy_done(t, task);
        break;
    default:
        run_row_chain(t, task);
        break;
    }
}

// ---------------------------------------------------------------------------
// The film-grain job (scheduler mutex held on entry and on return).

template <typename pixel>
static void grain_prepare(quolt::DecoderContext *const c, DelayedGrainJob *const j) {
    const int bpc = j->in->bpc;
    const FilmGrainKernels<pixel> *const k =
        &quolt_kernel_tables<pixel>(quolt_kernel_context(c, bpc))->film_grain;
    if constexpr (sizeof(pixel) == 1)
        quolt_prep_grain_8bpc(k, j->out, j->in, j->tables.b8.scaling, j->tables.b8.grain_lut);
    else
        quolt_prep_grain_16bpc(k, j->out, j->in, j->tables.b16.scaling, j->tables.b16.grain_lut);
}

template <typename pixel>
static void grain_apply_strip(quolt::DecoderContext *const c, DelayedGrainJob *const j,
                              const int strip) {
    const int bpc = j->in->bpc;
    const FilmGrainKernels<pixel> *const k =
        &quolt_kernel_tables<pixel>(quolt_kernel_context(c, bpc))->film_grain;
    if constexpr (sizeof(pixel) == 1)
        quolt_apply_grain_row_8bpc(k, j->out, j->in, j->tables.b8.scaling, j->tables.b8.grain_lut,
                                   strip);
    else
        quolt_apply_grain_row_16bpc(k, j->out, j->in, j->tables.b16.scaling,
                                    j->tables.b16.grain_lut, strip);
}

static void run_grain_job(TileWorkerContext *const t) {
    quolt::DecoderContext *const c = t->decoder;
    TaskScheduler *const ts = &c->scheduler;
    DelayedGrainJob *const j = &ts->grain_job;
    const int hbd = j->in->bpc > 8;
    if (j->stage == TASK_GRAIN_PREPARE) {
        // One worker builds the tables; the others join once they exist.
        j->active = 0;
        quolt_scheduler_unlock(ts);
        if (hbd) grain_prepare<uint16_t>(c, j);
        else grain_prepare<uint8_t>(c, j);
        quolt_scheduler_lock(ts);
        j->stage = TASK_GRAIN_APPLY;
        j->active = 1;
    }
    const int n_strips = (j->in->height + 31) >> 5;
    int strip = j->strips_claimed.fetch_add(1);
    quolt_scheduler_unlock(ts);
    while (strip < n_strips) {
        if (strip + 1 < n_strips) {
            wake_one_worker(ts); // another worker joins in
        } else {
            quolt_scheduler_lock(ts);
            j->active = 0;
            quolt_scheduler_unlock(ts);
        }
        if (hbd) grain_apply_strip<uint16_t>(c, j, strip);
        else grain_apply_strip<uint8_t>(c, j, strip);
        strip = j->strips_claimed.fetch_add(1);
        j->strips_done.fetch_add(1);
    }
    quolt_scheduler_lock(ts);
    j->active = 0;
    // Each runner adds one to both counters for its last, unsuccessful
    // claim, so the counts meet only when every runner has finished.
    if (j->strips_done.fetch_add(1) + 1 >= j->strips_claimed.load())
        pthread_cond_signal(&j->done_cond);
}

// The job is complete once it is in its apply stage, no longer handed out,
// and every runner has finished (scheduler mutex held).
static int grain_job_complete(DelayedGrainJob *const j) {
    return j->stage == TASK_GRAIN_APPLY && !j->active &&
           j->strips_done.load() >= j->strips_claimed.load();
}

// Unlinks a ready task, wakes one more worker, and runs the task.
static void take_task(TileWorkerContext *const t, FrameDecodeContext *const f, Task *const prev,
                      Task *const task) {
    quolt::DecoderContext *const c = t->decoder;
    TaskScheduler *const ts = &c->scheduler;
    FrameTaskState *const ft = &f->task_thread;
    if (prev) prev->next = task->next;
    else ft->task_head = task->next;
    if (!task->next) ft->task_tail = prev;
    if (ft->scan_cursor == task) ft->scan_cursor = prev;
    if (task->task_type > TASK_INIT_CDF && !ft->task_head) ts->frame_cursor++;
    task->next = nullptr;
    // One more worker for each other task that is ready now (as far as
    // there are sleeping workers), woken once the mutex is free.
    const int parked = ts->n_parked.load();
    const int more = parked ? count_ready(c, parked) : 0;
    quolt_scheduler_unlock(ts);
    if (more) quolt_task_wake_workers(ts, more);
    const int error_state = take_error_state(c, ft);
    t->frame = f;
    QUOLT_TRACE_DO(trace_run(f, task));
    execute_task(t, task, error_state);
    QUOLT_TRACE_DO(quolt_trace_run_end());
}

// Frame heads first (several frame contexts): initialisation tasks run as
// soon as they reach the head of their frame.
static int take_frame_head(TileWorkerContext *const t) {
    quolt::DecoderContext *const c = t->decoder;
    const unsigned first = c->scheduler.first_frame.load();
    for (unsigned i = 0; i < c->n_frame_contexts; i++) {
        FrameDecodeContext *const f = frame_at(c, first + i);
        FrameTaskState *const ft = &f->task_thread;
        Task *const head = ft->task_head;
        if (ft->init_done.load() || !head) continue;
        if (head->task_type == TASK_INIT_CDF && f->in_cdf.progress) {
            // The input CDFs come from an earlier frame that may still adapt them.
            const unsigned p = f->in_cdf.progress->load();
            if (!p) continue;
            if (p == QUOLT_TILE_ERROR) or_error(ft, 1);
            QUOLT_TRACE_DO(quolt_trace_dep(head->trace_id, f->in_cdf.progress, 1));
        } else if (head->task_type != TASK_INIT && head->task_type != TASK_INIT_CDF) {
            continue;
        }
        take_task(t, f, nullptr, head);
        return 1;
    }
    return 0;
}

static int scan_frames(TileWorkerContext *const t) {
    quolt::DecoderContext *const c = t->decoder;
    TaskScheduler *const ts = &c->scheduler;
#ifdef QUOLT_TRACE
    int examined = 0;
#endif
    while (ts->frame_cursor < c->n_frame_contexts) {
        FrameDecodeContext *const f = frame_at(c, ts->first_frame.load() + ts->frame_cursor);
        FrameTaskState *const ft = &f->task_thread;
        merge_pending_frame(c, f);
        Task *prev = ft->scan_cursor;
        for (Task *cur = prev ? prev->next : ft->task_head; cur; prev = cur, cur = cur->next) {
            QUOLT_TRACE_DO(examined++);
            if (task_ready<false>(c, f, cur)) {
                QUOLT_TRACE_DO(quolt_trace_scan(examined, 1));
                take_task(t, f, prev, cur);
                return 1;
            }
            ft->scan_cursor = cur;
        }
        ts->frame_cursor++;
    }
    QUOLT_TRACE_DO(quolt_trace_scan(examined, 0));
    return 0;
}

void *quolt_worker_task(void *const arg) {
    TileWorkerContext *const t = (TileWorkerContext *)arg;
    quolt::DecoderContext *const c = t->decoder;
    WorkerThreadState *const ws = &t->thread_state;
    TaskScheduler *const ts = ws->scheduler_ptr;
    QUOLT_TRACE_DO(quolt_trace_thread((int)(t - c->workers), c->traced));
    quolt_scheduler_lock(ts);
    while (!ws->die) {
        // Read before looking for work: a wake-up from now on keeps this
        // worker from sleeping.
        const unsigned seq = ts->wake_seq.load();
        if (!c->flush->load()) {
            merge_pending(c);
            // The caller waits for film grain: it goes before frame work.
            if (ts->grain_job.active) {
                run_grain_job(t);
                continue;
            }
            if (c->n_frame_contexts > 1 && take_frame_head(t)) continue;
            if (scan_frames(t)) continue;
            if (reset_scan_cursor(c, ~0u)) continue;
            if (merge_pending(c)) continue;
        }
        // Park: a flush waits on our own condition variable for this.
        ws->parked = 1;
        pthread_cond_signal(&ws->cond);
#ifdef QUOLT_TRACE
        const uint64_t t_park = quolt_trace_now();
#endif
        // Counted under the mutex: a worker that takes a task meanwhile
        // wakes this one if another task is ready.
        ts->n_parked.fetch_add(1);
        quolt_scheduler_unlock(ts);
        ts->wake_seq.wait(seq);
        ts->n_parked.fetch_sub(1);
        QUOLT_TRACE_DO(quolt_trace_parked(t_park));
        quolt_scheduler_lock(ts);
        ws->parked = 0;
        reset_scan_cursor(c, ~0u);
    }
    quolt_scheduler_unlock(ts);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Task creation.

void quolt_task_frame_init(FrameDecodeContext *const f) {
    quolt::DecoderContext *const c = f->decoder;
    FrameTaskState *const ft = &f->task_thread;
    ft->init_done.store(0);
    Task *const t = &ft->init_task;
    t->frame_slot = (int)(f - c->frame_contexts);
    t->task_type = TASK_INIT;
    t->sb_row = 0;
    t->recon_threshold = 0;
    t->deblock_threshold = 0;
    t->refs_ready = 0;
    t->next = nullptr;
    QUOLT_TRACE_DO(trace_queue(t));
    enqueue_task_ordered(c, f, t, 1);
}

// Replaces a task array that is too small (never copied); zeroed.
static int grow_tasks(Task **const tasks, int *const n, const int need) {
    if (*n >= need) return 0;
    quolt_free(*tasks);
    *n = 0;
    *tasks = (Task *)quolt_calloc((size_t)need, sizeof(Task));
    if (!*tasks) return -1;
    *n = need;
    return 0;
}

int quolt_task_create_tile_sbrow(FrameDecodeContext *const f, const int pass) {
    quolt::DecoderContext *const c = f->decoder;
    FrameTaskState *const ft = &f->task_thread;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::TilingParams *const tp = &hdr->tiling_params;
    const int tiles = tp->tile_cols * tp->tile_rows;
    const int m = c->n_frame_contexts > 1 ? 2 : 1;
    const int slot = (int)(f - c->frame_contexts);

    if (pass < 2) {
        if (grow_tasks(&ft->tile_tasks[0], &ft->n_tile_tasks, tiles * m)) return -1;
        ft->tile_tasks[1] = ft->tile_tasks[0] + tiles;
    } else if (ft->n_tile_tasks < tiles * m) {
        return -1; // the entropy pass could not get its tile tasks either
    }
    Task *const tile_tasks = ft->tile_tasks[0] + tiles * (pass & 1);
    if (grow_tasks(&ft->tasks, &ft->n_tasks, f->sb_rows * m)) return -1;
    Task *const head = ft->tasks + f->sb_rows * (pass & 1);

    if (pass == 1) {
        ft->entropy_rows.store(0);
        QUOLT_TRACE_DO(quolt_trace_key(&ft->entropy_rows, 0, TRACE_KEY_ENTROPY_ROWS, ft->trace_frame, 0));
    } else {
        const int words = (f->sb_rows + 31) >> 5;
        if (words > ft->n_bit_words) {
            quolt_free(ft->row_done_bits);
            ft->n_bit_words = 0;
            ft->row_done_bits = (std::atomic<unsigned> *)quolt_malloc(2 * (size_t)words * sizeof(unsigned));
            if (!ft->row_done_bits) {
                ft->lpf_copied_bits = nullptr;
                return -1;
            }
        }
        ft->n_bit_words = words;
        ft->lpf_copied_bits = ft->row_done_bits + words;
        for (int i = 0; i < 2 * words; i++) new (&ft->row_done_bits[i]) std::atomic<unsigned>(0);
        ft->deblock_rows.store(0);
#ifdef QUOLT_TRACE
        quolt_trace_key(&ft->deblock_rows, 0, TRACE_KEY_DEBLOCK_ROWS, ft->trace_frame, 0);
        for (int r = 0; r < f->sb_rows; r++)
            quolt_trace_key_bit(&ft->lpf_copied_bits[r >> 5], r & 31, TRACE_KEY_LPF_COPIED, ft->trace_frame, r);
#endif
    }
    ft->next_tile_row[pass & 1] = 0;

    head->frame_slot = slot;
    head->sb_row = 0;
    head->recon_threshold = 1;
    head->deblock_threshold = 0;
    head->refs_ready = 0;
    head->task_type = pass == 1                                      ? TASK_ENTROPY_DONE
                      : frame_has_deblocking(hdr)                      ? TASK_DEBLOCK_COLS
                      : f->seq_hdr->enable_cdef || f->restore_planes   ? TASK_DEBLOCK_ROWS
                      : hdr->frame_width[0] != hdr->frame_width[1]     ? TASK_SUPER_RES
                                                                       : TASK_ROW_DONE;

    // The tile tasks in tile order, the chain's head after the tiles of the
    // first tile row.
    Task *first = nullptr, *last = nullptr;
    int head_linked = 0;
    for (int i = 0; i < tiles; i++) {
        Task *const t = &tile_tasks[i];
        t->frame_slot = slot;
        t->task_type = pass == 1 ? TASK_TILE_ENTROPY : TASK_TILE_RECON;
        t->sb_row = f->tile_states[i].row_start >> f->sb_shift;
        t->recon_threshold = 0;
        t->deblock_threshold = 0;
        t->refs_ready = 0;
        if (t->sb_row && !head_linked) {
            last->next = head;
            last = head;
            head_linked = 1;
        }
        if (last) last->next = t;
        else first = t;
        last = t;
    }
    if (!head_linked) {
        last->next = head;
        last = head;
    }
    last->next = nullptr;
#ifdef QUOLT_TRACE
    for (Task *t = first; t; t = t->next) trace_queue(t);
#endif

    ft->pass_done[pass & 1].store(0);
    append_pending_chain(f, first, last);
    return 0;
}

static int frame_finished(const FrameTaskState *const ft) {
    return ft->pass_done[0].load() && ft->task_counter.load() <= 0;
}

// How long the submitting thread watches for work before it sleeps on the
// frame: about what the post-filters of a frame's last rows take.
#define SUBMITTER_WATCH_NS 1000000

int quolt_task_decode_frame(FrameDecodeContext *const f) {
    quolt::DecoderContext *const c = f->decoder;
    TaskScheduler *const ts = &c->scheduler;
    FrameTaskState *const ft = &f->task_thread;
    if (quolt_task_create_tile_sbrow(f, 0)) return -ENOMEM;
    QUOLT_TRACE_DO(quolt_trace_run_end());
    // The submitting thread takes the frame's tasks as a worker does, with
    // the worker context kept for it: the first tile row starts without a
    // worker being woken for it. When nothing is ready (typically the last
    // rows' post-filters waiting for each other), it watches for a moment
    // for the next ready task or the end of the frame before it sleeps, so
    // that it takes that task or sees the end at once rather than being
    // woken. Each idle spell has a watch of its own: a task taken ends the
    // spell. Workers are woken for the tasks it does not take, as they are
    // for each other.
    TileWorkerContext *const t = &c->workers[c->n_workers];
    uint64_t watch_until = 0;
    quolt_scheduler_lock(ts);
    while (!frame_finished(ft)) {
        const unsigned seq = ts->wake_seq.load();
        merge_pending_frame(c, f);
        if (scan_frames(t)) {
            watch_until = 0;
            continue;
        }
        if (reset_scan_cursor(c, ~0u)) continue;
        if (merge_pending(c)) continue;
        const uint64_t now = monotonic_ns();
        if (!watch_until) watch_until = now + SUBMITTER_WATCH_NS;
        if (now < watch_until) {
            quolt_scheduler_unlock(ts);
            while (ts->wake_seq.load() == seq && !frame_finished(ft) && monotonic_ns() < watch_until) {
                for (int i = 0; i < 64; i++) cpu_relax();
            }
            quolt_scheduler_lock(ts);
            continue;
        }
        quolt_scheduler_wait(ts, &ft->frame_cond);
    }
    const int res = ft->frame_result;
    quolt_scheduler_unlock(ts);
    return res;
}

void quolt_task_advance_first_frame(quolt::DecoderContext *const c) {
    TaskScheduler *const ts = &c->scheduler;
    const unsigned F = c->n_frame_contexts;
    const unsigned first = ts->first_frame.load();
    if (first + 1 < F) ts->first_frame.fetch_add(1);
    else ts->first_frame.store(0);
    // A request naming the old first frame is void whether or not the index
    // wrapped: that frame has ended (its context is being reused), and after
    // a wrap the value would name the last position instead. Requests are
    // hints: every task ends with a locked reset for its own frame, so a
    // request dropped by a concurrent advance delays no task for good.
    unsigned expected = first;
    ts->reset_request.compare_exchange_strong(expected, ~0u);
    if (ts->frame_cursor && ts->frame_cursor < F) ts->frame_cursor--;
}

void quolt_task_delayed_fg(quolt::DecoderContext *const c, quolt::Picture *const out,
                           const quolt::Picture *const in) {
    TaskScheduler *const ts = &c->scheduler;
    DelayedGrainJob *const j = &ts->grain_job;
    j->in = in;
    j->out = out;
    j->stage = TASK_GRAIN_PREPARE;
    j->strips_claimed.store(0);
    j->strips_done.store(0);
    quolt_scheduler_lock(ts);
    j->active = 1;
    wake_one_worker(ts);
    // A wake-up of done_cond is not proof of completion: test the state.
    while (!grain_job_complete(j)) quolt_scheduler_wait(ts, &j->done_cond);
    quolt_scheduler_unlock(ts);
}
