// Task scheduler of the worker threads: the worker entry point, task creation
// and the waits of the frame driver and of the output path (records in
// task_types.h).
#pragma once

#include <pthread.h>

#include <atomic>

#include "quolt/quolt.h"
#include "task_types.h"
#include "trace.h"

struct FrameDecodeContext;
struct TileWorkerContext;

// Wakes up to n sleeping workers (all of them for n at or above the worker
// count); with or without the scheduler mutex.
void quolt_task_wake_workers(TaskScheduler *ts, int n);
// Thread start routine of a worker; `arg` is its TileWorkerContext. Returns
// null once the worker's die flag is seen.
void *quolt_worker_task(void *arg);

// Queues the frame's initialisation task and wakes a worker (several frame
// contexts; scheduler mutex held).
void quolt_task_frame_init(FrameDecodeContext *f);
// Creates the tile tasks and the row-chain head of one pass (0 single pass,
// 1 entropy, 2 reconstruction) and appends them to the frame's pending list.
// Wakes nobody: the caller does, under the scheduler mutex, once the tasks
// are queued. 0, or -1 when an allocation fails (nothing queued).
int quolt_task_create_tile_sbrow(FrameDecodeContext *f, int pass);
// One frame context and several workers: queues the frame's single-pass
// tasks, wakes the workers and waits until the frame has ended. The frame's
// result (0, -EINVAL, -ENOMEM).
int quolt_task_decode_frame(FrameDecodeContext *f);
// Advances the scheduler's first frame past the oldest frame context, which
// leaves the delay line: its picture is delivered or dropped, or it held none
// (scheduler mutex held).
void quolt_task_advance_first_frame(quolt::DecoderContext *c);
// Length of the run of set bits at the start of the bit array words[0..n_words)
// (bit i of the array is bit i % 32 of word i / 32), given that the first w
// words are all ones; 32 * n_words when every word is. Other threads may set
// bits meanwhile: each word is read once, and the run returned was set when
// it was read.
int quolt_leading_set_bits(const std::atomic<unsigned> *words, int n_words, int w);
// Applies the film grain of `in` to the allocated `out` on the workers and
// returns once every strip is done. The film-grain table of the picture's
// kernel context must be filled.
void quolt_task_delayed_fg(quolt::DecoderContext *c, quolt::Picture *out, const quolt::Picture *in);

// The scheduler mutex and the waits on its condition variables (its waits
// and holds are recorded in a traced build).
static inline void quolt_scheduler_lock(TaskScheduler *const ts) {
#ifdef QUOLT_TRACE
    const uint64_t t = quolt_trace_now();
    pthread_mutex_lock(&ts->lock);
    quolt_trace_locked(t);
#else
    pthread_mutex_lock(&ts->lock);
#endif
}

static inline void quolt_scheduler_unlock(TaskScheduler *const ts) {
    QUOLT_TRACE_DO(quolt_trace_unlocked());
    pthread_mutex_unlock(&ts->lock);
}

static inline void quolt_scheduler_wait(TaskScheduler *const ts, pthread_cond_t *const cond) {
    QUOLT_TRACE_DO(quolt_trace_unlocked());
    pthread_cond_wait(cond, &ts->lock);
    QUOLT_TRACE_DO(quolt_trace_locked(quolt_trace_now()));
}
