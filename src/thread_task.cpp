// Task scheduler: the frames' ordered task lists, the scan for a ready task,
// and the worker loop with parking, flush and shutdown.
//
// Every function here runs with the scheduler mutex held unless it says
// otherwise. A worker holds the mutex except while it runs a task.
#include "thread_task.h"

#include <climits>

#include "common.h"
#include "levels.h"

#include "decode.h"
#include "internal.h"

static FrameDecodeContext *frame_at(DecoderContext *const c, const unsigned i) {
    return &c->frame_contexts[i % c->n_frame_contexts];
}

// Moves the scan position back when tasks appeared before it: `x` is the frame
// index that received tasks, or all ones to honour only a pending lock-free
// request. Returns 1 when the position moved.
static int reset_scan_cursor(DecoderContext *const c, unsigned x) {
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
[[maybe_unused]] static void request_scan_reset(DecoderContext *const c, unsigned x) {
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

// Links first..last between `prev` (null: at the head) and `next` (null: at
// the tail). Nothing is linked while a flush is tearing the lists down.
static void splice_task_chain(DecoderContext *const c, FrameDecodeContext *const f,
                              Task *const first, Task *const last, Task *const prev,
                              Task *const next, const int wake) {
    if (c->flush->load()) return;
    FrameTaskState *const ft = &f->task_thread;
    if (prev) prev->next = first;
    else ft->task_head = first;
    last->next = next;
    if (!next) ft->task_tail = last;
    reset_scan_cursor(c, (unsigned)first->frame_slot);
    if (wake && !c->scheduler.cond_signalled.fetch_or(1)) pthread_cond_signal(&c->scheduler.cond);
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

[[maybe_unused]] static void enqueue_task_ordered(DecoderContext *const c,
                                                  FrameDecodeContext *const f, Task *const t,
                                                  const int wake) {
    Task *prev = nullptr, *cur = f->task_thread.task_head;
    while (cur && !goes_before(t, cur)) {
        prev = cur;
        cur = cur->next;
    }
    splice_task_chain(c, f, t, t, prev, cur, wake);
}

// Without the scheduler mutex: queues a task for the next merge.
[[maybe_unused]] static void append_pending(FrameDecodeContext *const f, Task *const t) {
    FrameTaskState *const ft = &f->task_thread;
    t->next = nullptr;
    pthread_mutex_lock(&ft->pending_lock);
    if (ft->pending_tail) ft->pending_tail->next = t;
    else ft->pending_head = t;
    ft->pending_tail = t;
    ft->pending_merge.store(1);
    pthread_mutex_unlock(&ft->pending_lock);
}

// Moves a frame's pending tasks into its ordered list; 1 when there were any.
static int merge_pending_frame(DecoderContext *const c, FrameDecodeContext *const f) {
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

static int merge_pending(DecoderContext *const c) {
    int merged = 0;
    for (unsigned i = 0; i < c->n_frame_contexts; i++) merged |= merge_pending_frame(c, &c->frame_contexts[i]);
    return merged;
}

static void or_error(FrameTaskState *const ft, const int v) { ft->error_word.fetch_or(v); }

// Reads a row counter; a failed counter marks the frame and then compares
// as above every threshold.
static int32_t load_progress(FrameTaskState *const ft, const std::atomic<int32_t> &v) {
    const int32_t p = v.load();
    if (p == QUOLT_TILE_ERROR) or_error(ft, 1);
    return p;
}

// Whether the rows a tile task reads in the frame's references are ready;
// resumes at `refs_ready`.
static int refs_ready(FrameDecodeContext *const f, Task *const t, const TileDecodeState *const ts) {
    FrameTaskState *const ft = &f->task_thread;
    const int ss_ver = f->seq_hdr->chroma_layout == LAYOUT_I420;
    for (; t->refs_ready < 7; t->refs_ready++) {
        const ThreadPicture *const ref = &f->ref_pictures[t->refs_ready];
        if (!ref->progress) continue;
        unsigned need, have;
        if (t->task_type == TASK_TILE_ENTROPY) {
            need = (unsigned)(t->sb_row + 1) << (f->sb_shift + 2);
            have = ref->progress[0].load();
        } else {
            const int32_t *const low =
                ts->lowest_rows[t->sb_row - (ts->row_start >> f->sb_shift)].lowest[t->refs_ready];
            if (low[0] == INT_MIN && low[1] == INT_MIN) continue; // not read
            int n = INT_MIN;
            if (low[0] != INT_MIN) n = low[0] + 8;
            if (low[1] != INT_MIN) n = imax(n, low[1] * (1 << ss_ver) + 8);
            need = n > 0 ? (unsigned)imin(n, ref->p.height) : 1;
            have = ref->progress[1].load();
        }
        if (have < need) return 0;
        if (have == QUOLT_FRAME_ERROR) or_error(ft, 1);
    }
    return 1;
}

static int tile_task_ready(FrameDecodeContext *const f, Task *const t) {
    FrameTaskState *const ft = &f->task_thread;
    const int p = t->task_type == TASK_TILE_ENTROPY;
    const TileDecodeState *const ts = &f->tile_states[t - ft->tile_tasks[p]];
    if (load_progress(ft, ts->row_progress[p]) < t->sb_row) return 0;
    if (ft->error_word.load()) return 1;
    if (f->decoder->n_frame_contexts == 1) return 1;
    if (t->task_type == TASK_TILE_RECON) {
        if (load_progress(ft, ts->row_progress[1]) <= t->sb_row) return 0;
        if (ft->error_word.load()) return 1;
    }
    if (!(f->frame_hdr->frame_type & 1)) return 1;
    return refs_ready(f, t, ts);
}

// The head of a row chain waits until every tile of its tile row has done
// `recon_threshold` rows in the chain's pass; once ready it queues the head
// of the next row.
static int chain_head_ready(DecoderContext *const c, FrameDecodeContext *const f, Task *const t) {
    FrameTaskState *const ft = &f->task_thread;
    const int p = t->task_type == TASK_ENTROPY_DONE;
    if (p && load_progress(ft, ft->entropy_rows) < t->sb_row) return 0;
    const quolt::TilingParams *const tp = &f->frame_hdr->tiling_params;
    const int row = ft->next_tile_row[p];
    const TileDecodeState *const ts = &f->tile_states[row * tp->tile_cols];
    for (int i = 0; i < tp->tile_cols; i++)
        if (load_progress(ft, ts[i].row_progress[p]) < t->recon_threshold) return 0;
    if (t->sb_row + 1 < f->sb_rows) {
        Task *const next = t + 1;
        next->frame_slot = t->frame_slot;
        next->task_type = t->task_type;
        next->sb_row = t->sb_row + 1;
        next->recon_threshold = t->sb_row + 2;
        next->deblock_threshold = t->deblock_threshold;
        next->refs_ready = t->refs_ready;
        if (row + 1 < tp->tile_rows && next->sb_row == tp->row_start_sb[row + 1]) ft->next_tile_row[p]++;
        enqueue_task_ordered(c, f, next, 0);
    }
    return 1;
}

// Readiness of a task found during the scan. A task whose frame has failed
// counts as ready where a dependency is involved: it runs only to propagate
// the failure.
static int task_ready(DecoderContext *const c, FrameDecodeContext *const f, Task *const t) {
    FrameTaskState *const ft = &f->task_thread;
    switch (t->task_type) {
    case TASK_INIT_CDF: // taken only at the head of its frame
        return 0;
    case TASK_INIT:
        return 1;
    case TASK_TILE_ENTROPY:
    case TASK_TILE_RECON:
        return tile_task_ready(f, t);
    default:
        break;
    }
    if (t->recon_threshold) return chain_head_ready(c, f, t);
    if (t->task_type == TASK_CDEF) {
        const int row = t->sb_row - 1;
        return (ft->lpf_copied_bits[row >> 5].load() >> (row & 31)) & 1;
    }
    const int rows = load_progress(ft, ft->deblock_rows);
    return rows >= t->deblock_threshold;
}

// Runs a taken task without the mutex and returns with the mutex held. The
// execution of each task kind arrives with the frame decoding work; no task
// kind is queued before then.
static void execute_task(TileWorkerContext *const t, Task *const task, const int error_state) {
    (void)task;
    (void)error_state;
    pthread_mutex_lock(&t->thread_state.scheduler_ptr->lock);
}

// Unlinks a ready task, wakes one more worker, and runs the task.
static void take_task(TileWorkerContext *const t, FrameDecodeContext *const f, Task *const prev,
                      Task *const task) {
    DecoderContext *const c = t->decoder;
    TaskScheduler *const ts = &c->scheduler;
    FrameTaskState *const ft = &f->task_thread;
    if (prev) prev->next = task->next;
    else ft->task_head = task->next;
    if (!task->next) ft->task_tail = prev;
    if (ft->scan_cursor == task) ft->scan_cursor = prev;
    if (task->task_type > TASK_INIT_CDF && !ft->task_head) ts->frame_cursor++;
    task->next = nullptr;
    ts->cond_signalled.store(1);
    pthread_cond_signal(&ts->cond);
    pthread_mutex_unlock(&ts->lock);
    const int flush = c->flush->load();
    const int error_state = ft->error_word.fetch_or(flush) | flush;
    t->frame = f;
    execute_task(t, task, error_state);
}

// Frame heads first (several frame contexts): initialisation tasks run as
// soon as they reach the head of their frame.
static int take_frame_head(TileWorkerContext *const t) {
    DecoderContext *const c = t->decoder;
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
        } else if (head->task_type != TASK_INIT && head->task_type != TASK_INIT_CDF) {
            continue;
        }
        take_task(t, f, nullptr, head);
        return 1;
    }
    return 0;
}

static int scan_frames(TileWorkerContext *const t) {
    DecoderContext *const c = t->decoder;
    TaskScheduler *const ts = &c->scheduler;
    while (ts->frame_cursor < c->n_frame_contexts) {
        FrameDecodeContext *const f = frame_at(c, ts->first_frame.load() + ts->frame_cursor);
        FrameTaskState *const ft = &f->task_thread;
        merge_pending_frame(c, f);
        Task *prev = ft->scan_cursor;
        for (Task *cur = prev ? prev->next : ft->task_head; cur; prev = cur, cur = cur->next) {
            if (task_ready(c, f, cur)) {
                take_task(t, f, prev, cur);
                return 1;
            }
            ft->scan_cursor = cur;
        }
        ts->frame_cursor++;
    }
    return 0;
}

void *quolt_worker_task(void *const arg) {
    TileWorkerContext *const t = (TileWorkerContext *)arg;
    DecoderContext *const c = t->decoder;
    WorkerThreadState *const ws = &t->thread_state;
    TaskScheduler *const ts = ws->scheduler_ptr;
    pthread_mutex_lock(&ts->lock);
    while (!ws->die) {
        if (!c->flush->load()) {
            merge_pending(c);
            if (c->n_frame_contexts > 1 && take_frame_head(t)) continue;
            if (scan_frames(t)) continue;
            if (reset_scan_cursor(c, ~0u)) continue;
            if (merge_pending(c)) continue;
        }
        // Park: a flush waits on our own condition variable for this.
        ws->parked = 1;
        pthread_cond_signal(&ws->cond);
        ts->cond_signalled.store(0);
        pthread_cond_wait(&ts->cond, &ts->lock);
        ws->parked = 0;
        reset_scan_cursor(c, ~0u);
    }
    pthread_mutex_unlock(&ts->lock);
    return nullptr;
}
