// Pipeline trace of the worker threads, for benchmarks: built only with the
// CMake option QUOLT_TRACE, which defines QUOLT_TRACE. In any other build
// every hook below is an empty statement and this library holds no trace
// code at all.
//
// A traced decoder (one opened while the environment variable QUOLT_TRACE
// names a file) records every run of a task (kind, frame, tile, superblock
// row, worker, start and end), when each task was queued and by whom, the
// progress words its readiness checks waited for and every store into them,
// the scheduler mutex's waits and holds, the workers' parking and their
// scans; quolt_close writes it to that file as text, one event a line (a
// line on standard error says when the file cannot be written).
// bench/trace_report reads it: per-worker busy and idle time, how long ready
// tasks waited, and the critical path.
//
// Decoders may be opened and closed on any threads at once. A trace begins
// when a traced decoder opens with none open (the file named then is the one
// written) and ends when the last traced decoder closes: the file then holds
// every traced decoder that was open in between, whole, frames numbered from
// 0 across them in the order they were submitted, and nothing of the
// decoders opened while QUOLT_TRACE was unset. A decoder opened while the
// file is being written waits for the write and begins the next trace, which
// overwrites the file when it ends. A buffer that cannot be allocated leaves
// that whole trace unrecorded (said once per process).
//
// Nothing is done at a fork: the child inherits the trace as it stands (the
// count of traced decoders open, the buffer, the file name). A child forked
// while another thread opens or closes a traced decoder (the write included)
// holds the trace's lock taken and blocks at its first traced open or close;
// a traced decoder open across the fork is counted in both processes, each
// of which writes the file when its last one closes, the later write
// replacing the earlier. A process that forks should do it with no traced
// decoder open, and give the child a QUOLT_TRACE of its own.
//
// The format (times in nanoseconds of CLOCK_MONOTONIC; `id` names one
// queuing of a task, so a task re-queued or continued with its next row is
// a new id; `by` is the id of the run that did something, 0 for none; keys
// are the addresses of progress words, a bit of a bit array being
// word address * 32 + bit):
//   T id kind frame tile row worker start end   one run of a task
//   Q id by t                                   queued
//   D id key threshold t                        readiness needed key >= threshold
//   P key value t by                            a store into a progress word
//   K key value t name frame index by           a progress word starts afresh
//   L worker t_request t_acquired               scheduler mutex taken
//   U worker t                                  scheduler mutex released
//   W worker t_park t_wake                      parked
//   S worker t examined found                   one scan of the task lists
// Kinds are TaskKind values, 13 for a frame submission on the caller's thread
// and 14 for the caller's wait for a frame context (for a submission or a
// frame shown again); worker -1 is the caller's thread. Names of K lines:
// TraceKeyName.
#pragma once

#include <cstdint>

enum TraceKeyName : int {
    TRACE_KEY_ROW_PROGRESS = 0, // index: tile * 2 + (1 for the entropy pass)
    TRACE_KEY_ENTROPY_ROWS = 1,
    TRACE_KEY_DEBLOCK_ROWS = 2,
    TRACE_KEY_LPF_COPIED = 3,   // index: superblock row
    TRACE_KEY_PICTURE_ENTROPY = 4,
    TRACE_KEY_PICTURE_RECON = 5,
    TRACE_KEY_CDF = 6,          // the CDFs the frame saves
    TRACE_KEY_FRAME_END = 7,    // the frame context's frame has ended
};

#define QUOLT_TRACE_KIND_SUBMIT 13
#define QUOLT_TRACE_KIND_CONTEXT 14

#ifdef QUOLT_TRACE

// Runs `stmt` in a traced build only.
#define QUOLT_TRACE_DO(stmt) \
    do {                     \
        stmt;                \
    } while (0)

// Runs `stmt` on the caller's thread as a call on a decoder counted as
// `counted` (quolt_trace_enter, quolt_trace_leave).
#define QUOLT_TRACE_CALL(counted, stmt)             \
    do {                                            \
        TraceCall trace_outer_;                     \
        quolt_trace_enter(&trace_outer_, counted); \
        stmt;                                       \
        quolt_trace_leave(&trace_outer_);           \
    } while (0)

// When QUOLT_TRACE names a file (quolt_open): counts the decoder among the
// open ones, starting a trace when it is the first; 1 when it is counted,
// else 0, to be given to quolt_trace_close.
int quolt_trace_open(void);
// Closing a decoder (quolt_close), with what quolt_trace_open returned for
// it: when it was the last counted decoder open, writes the events recorded,
// if any, to the trace's file and frees the buffer; one line on standard
// error says when the file cannot be written.
void quolt_trace_close(int counted);

uint64_t quolt_trace_now(void);
// A new queuing id (never 0).
uint32_t quolt_trace_new_id(void);
// A number for the next frame submitted, in decoding order from 0.
int quolt_trace_next_frame(void);
// The id of the run on this thread, 0 when none.
uint32_t quolt_trace_current(void);

// A task queuing `id`, by the run `by`.
void quolt_trace_queue(uint32_t id, uint32_t by);
// Names this thread as worker `worker` (-1, the default: the caller's thread)
// of a decoder that quolt_trace_open counted (1) or not (0: it records
// nothing).
void quolt_trace_thread(int worker, int counted);

// A run of a task on a thread: its queuing, kind, frame, tile, superblock
// row, worker and start.
struct TraceRun {
    uint32_t id; // 0: no run
    int kind, frame, tile, row, worker;
    uint64_t start;
};
// What a thread records for when it enters a call on a decoder.
struct TraceCall {
    TraceRun run;
    int recording;
};
// The caller's thread enters a call on a decoder (what quolt_trace_open
// returned for it): it records for that decoder until quolt_trace_leave.
// Calls nest (a callback of one decoder's call may call another decoder):
// *outer keeps the run and the recording of the call around this one, which
// quolt_trace_leave gives back once this call's own run has ended.
void quolt_trace_enter(TraceCall *outer, int counted);
void quolt_trace_leave(const TraceCall *outer);
// Starts the run of queuing `id` on this thread, ending the run before it.
void quolt_trace_run(uint32_t id, int kind, int frame, int tile, int row);
// Ends this thread's run.
void quolt_trace_run_end(void);
void quolt_trace_dep(uint32_t id, const void *key, uint32_t threshold);
void quolt_trace_dep_bit(uint32_t id, const void *word, int bit);
void quolt_trace_publish(const void *key, uint32_t value);
void quolt_trace_publish_bit(const void *word, int bit);
void quolt_trace_key(const void *key, uint32_t value, int name, int frame, int index);
void quolt_trace_key_bit(const void *word, int bit, int name, int frame, int index);
// The scheduler mutex, asked for at t_request, is now held by this thread.
void quolt_trace_locked(uint64_t t_request);
void quolt_trace_unlocked(void);
// Back from parking, which began at t_park.
void quolt_trace_parked(uint64_t t_park);
void quolt_trace_scan(int examined, int found);

#else

#define QUOLT_TRACE_DO(stmt) \
    do {                     \
    } while (0)

#define QUOLT_TRACE_CALL(counted, stmt) \
    do {                                \
        stmt;                           \
    } while (0)

#endif
