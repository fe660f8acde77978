// Records of the task scheduler: task kinds and task records, the scheduling
// block shared by all workers of an instance, the per-frame task state, the
// per-worker thread state and the workers' film-grain job.
//
// The instance record embeds a TaskScheduler (`scheduler`); every frame
// context embeds a FrameTaskState (`task_thread`) and every worker context a
// WorkerThreadState (`thread_state`). All scheduling state is guarded by the
// scheduler mutex `TaskScheduler::lock`, which every worker holds except
// while it runs a task.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "quolt/quolt.h"

struct FrameDecodeContext;
struct TileWorkerContext;

// Kinds of task, in the order the row chain runs them (5 to 10).
enum TaskKind : int {
    TASK_INIT = 0,             // frame initialisation (several frame contexts)
    TASK_INIT_CDF = 1,         // CDF initialisation and creation of both passes' tasks
    TASK_TILE_ENTROPY = 2,     // entropy decoding of one superblock row of a tile
    TASK_ENTROPY_DONE = 3,     // end of the entropy pass of a superblock row
    TASK_TILE_RECON = 4,       // single pass, or reconstruction pass, of a tile row
    TASK_DEBLOCK_COLS = 5,
    TASK_DEBLOCK_ROWS = 6,
    TASK_CDEF = 7,
    TASK_SUPER_RES = 8,
    TASK_LOOP_RESTORATION = 9,
    TASK_ROW_DONE = 10,        // publish the reconstructed rows of a superblock row
    TASK_GRAIN_PREPARE = 11,   // film-grain job: build the grain tables
    TASK_GRAIN_APPLY = 12,     // film-grain job: apply grain strip by strip
};

// Failed value of every superblock-row counter and of CDF progress words.
#define QUOLT_TILE_ERROR 0x7FFFFFFE
// Failed and complete values of a picture progress word.
#define QUOLT_FRAME_ERROR 0xFFFFFFFEu
#define QUOLT_FRAME_COMPLETE 0xFFFFFFFFu

struct Task {
    int frame_slot;       // index of the frame context
    int task_type;        // TaskKind
    int sb_row;           // superblock row
    int recon_threshold;  // head of a row chain: rows every tile of its tile row must have done
    int deblock_threshold; // rows the frame must have deblocked
    int refs_ready;       // references already found ready (the check resumes there)
    Task *next;           // next task in its list
#ifdef QUOLT_TRACE
    uint32_t trace_id;    // the task's current queuing (trace.h)
#endif
};

// The workers' film-grain job for one output picture.
struct alignas(64) DelayedGrainJob {
    int active;                  // workers should run the job (scheduler mutex)
    pthread_cond_t done_cond;    // signalled when the last strip is finished
    const quolt::Picture *in;    // decoded picture, without grain
    quolt::Picture *out;         // destination picture, already allocated
    int stage;                   // TASK_GRAIN_PREPARE or TASK_GRAIN_APPLY
    std::atomic<int> strips_claimed;
    std::atomic<int> strips_done;
    alignas(64) union {
        struct {
            int8_t grain_lut[3][74][82];
            alignas(64) uint8_t scaling[3][256];
        } b8;
        struct {
            int16_t grain_lut[3][74][82];
            alignas(64) uint8_t scaling[3][4096];
        } b16;
    } tables;
};

// The frame work that tasks run, as the frame layer gives it to the
// scheduler: the scheduler reaches the frame layer only through this table
// (and the frame's own ReconFunctions), never by name.
struct FrameTaskFunctions {
    int (*init)(FrameDecodeContext *f);              // TASK_INIT: 0 or a negated errno
    int (*init_cdf)(FrameDecodeContext *f);          // TASK_INIT_CDF: 0 or a negated errno
    int (*decode_tile_sbrow)(TileWorkerContext *t);  // tile tasks: 0, or 1 on failure
    void (*exit)(FrameDecodeContext *f, int result); // ends the frame and stores its result
};

// Parking. A worker that finds nothing to do sleeps until `wake_seq` moves on
// from the value it read before it last looked for work, so a wake-up sent
// between that look and the sleep (by a thread holding the mutex or not) is
// never lost. A wake-up names how many workers should come.
struct alignas(64) TaskScheduler {
    pthread_mutex_t lock;
    std::atomic<unsigned> wake_seq;      // moves on with every wake-up
    std::atomic<int> n_parked;           // workers asleep or going to sleep on wake_seq
    std::atomic<unsigned> first_frame;   // oldest frame context in flight
    unsigned frame_cursor;               // offset from first_frame of the frame being scanned
    std::atomic<unsigned> reset_request; // frame index the scan restarts from; all ones for none
    DelayedGrainJob grain_job;
    const FrameTaskFunctions *frame_tasks;
    int initialised;
};

// Scheduling state of one frame context.
struct FrameTaskState {
    pthread_mutex_t row_lock;   // computation and publication of reconstructed rows
    pthread_cond_t frame_cond;  // signalled when the frame ends (scheduler mutex)
    TaskScheduler *scheduler_ptr;
    Task *tasks;                // row-chain tasks, one per superblock row and pass
    Task *tile_tasks[2];        // [0] single-pass or reconstruction, [1] entropy
    Task init_task;
    int n_tasks, n_tile_tasks;
    std::atomic<int> init_done;
    std::atomic<int> pass_done[2]; // [0] every row reconstructed, [1] every row entropy-decoded
    int frame_result;
    int cdf_update_set;
    std::atomic<int> error_word;   // OR of the frame's failures
    std::atomic<int> task_counter; // unfinished tile chains and row chains
    Task *task_head, *task_tail;   // the ordered list
    Task *scan_cursor;             // last task found not ready; the scan resumes after it
    std::atomic<int> pending_merge;
    pthread_mutex_t pending_lock;
    Task *pending_head, *pending_tail;
    int next_tile_row[2];          // [0] reconstruction, [1] entropy
    std::atomic<int> entropy_rows;
    std::atomic<int> deblock_rows;
    std::atomic<unsigned> *row_done_bits;
    std::atomic<unsigned> *lpf_copied_bits;
    int n_bit_words;
#ifdef QUOLT_TRACE
    int trace_frame;               // the frame's number in decoding order (trace.h)
#endif
};

// Thread state of one worker context.
struct WorkerThreadState {
    pthread_t thread;
    pthread_cond_t cond;   // signalled by the worker when it parks (scheduler mutex)
    int started;           // the thread was started
    TaskScheduler *scheduler_ptr;
    int parked;            // the worker sleeps on the scheduler's wake_seq
    int die;               // the worker must end
};
