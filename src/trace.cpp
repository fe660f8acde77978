// Pipeline trace of the worker threads (QUOLT_TRACE builds only; trace.h
// gives the format). Events go into one buffer through an atomic index, so
// every thread records without a lock; a full buffer drops the rest and the
// file says how many. A file that cannot be written is named on standard
// error.
//
// A trace covers one span of time in which traced decoders are open: the
// first of them to open starts it (the buffer, the file's name), the last to
// close ends it (the file written, the buffer freed). The count of open
// decoders, the buffer and the write change under one lock, so a decoder
// opened while a file is being written waits for the write and begins the
// next trace; events are only recorded between a decoder's open and its
// close, so none lands in a buffer being written or freed.
//
// Only the threads of counted decoders record: a worker records when its
// decoder was counted, the caller's thread while it is in a call on a counted
// decoder (quolt_trace_enter .. quolt_trace_leave). A decoder opened while
// QUOLT_TRACE was unset thus never touches the buffer that counted decoders
// share, which may be written and freed while it runs.
#include "trace.h"

#ifdef QUOLT_TRACE

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common.h"

namespace {

enum EventType : uint8_t { EV_RUN, EV_QUEUE, EV_DEP, EV_PUBLISH, EV_KEY, EV_LOCK, EV_UNLOCK, EV_PARK, EV_SCAN };

struct Event {
    uint8_t type;
    int8_t kind;
    int16_t worker;
    int32_t frame, tile, row; // K: name, frame, index; S: examined, found
    uint32_t id;              // T, Q, D: the queuing; P: by
    uint32_t value;           // Q: by; D: threshold; P, K: value
    uint64_t key;
    uint64_t t0, t1;
};

// Held to change the count of open decoders, to start a trace (the buffer,
// its capacity, the path) and to end one (the write, the resets, the free).
pthread_mutex_t trace_lock = PTHREAD_MUTEX_INITIALIZER;
// Traced decoders open: the trace is written when the last of them closes,
// not when a decoder opened inside another one's life
// (quolt_parse_sequence_header's) does.
int open_decoders;
// The file the trace goes to, as QUOLT_TRACE named it when the trace began.
char *trace_path;
// The buffer: null where no trace is being recorded. Its capacity is set
// before the buffer is published and holds while it is.
std::atomic<Event *> events{nullptr};
size_t capacity;
std::atomic<size_t> n_events{0};
std::atomic<uint32_t> next_id{1};
std::atomic<int> next_frame{0};

thread_local TraceRun run;
thread_local int this_worker = -1;
// This thread records: it is a worker of a counted decoder, or the caller's
// thread in a call on one.
thread_local int recording;

Event *append(const EventType type) {
    if (!recording) return nullptr;
    Event *const buffer = events.load(std::memory_order_acquire);
    if (!buffer) return nullptr;
    const size_t i = n_events.fetch_add(1, std::memory_order_relaxed);
    if (i >= capacity) return nullptr;
    Event *const e = &buffer[i];
    e->type = type;
    return e;
}

uint64_t bit_key(const void *const word, const int bit) { return (uint64_t)(uintptr_t)word * 32 + (unsigned)bit; }

} // namespace

// Starts a trace: the buffer and the path. Under trace_lock, with no decoder
// open. On failure (said once) nothing is recorded until the next trace.
static void trace_begin(const char *const path) {
    // The capacity: QUOLT_TRACE_EVENTS, a positive decimal number, or the
    // default where it is unset or not one (which is said).
    const size_t default_capacity = (size_t)1 << 20;
    const char *const n = getenv("QUOLT_TRACE_EVENTS");
    size_t cap = default_capacity;
    if (n) {
        char *end;
        errno = 0;
        const unsigned long long v = *n >= '0' && *n <= '9' ? strtoull(n, &end, 10) : 0;
        if (v && !*end && !errno && v <= SIZE_MAX / sizeof(Event)) cap = (size_t)v;
        else fprintf(stderr, "quolt: QUOLT_TRACE_EVENTS='%s' is not a positive number of events: %zu are recorded\n",
                     n, default_capacity);
    }
    Event *const buffer = (Event *)calloc(cap, sizeof(Event));
    trace_path = strdup(path);
    if (!buffer || !trace_path) {
        static bool told;
        if (!told) {
            told = true;
            fprintf(stderr, "quolt: no trace is recorded: a buffer of %zu events cannot be allocated\n", cap);
        }
        free(buffer);
        free(trace_path);
        trace_path = nullptr;
        return;
    }
    capacity = cap;
    n_events.store(0, std::memory_order_relaxed);
    next_frame.store(0, std::memory_order_relaxed);
    events.store(buffer, std::memory_order_release);
}

int quolt_trace_open(void) {
    const char *const path = getenv("QUOLT_TRACE");
    if (!path) return 0;
    pthread_mutex_lock(&trace_lock);
    if (!open_decoders++) trace_begin(path);
    pthread_mutex_unlock(&trace_lock);
    return 1;
}

// Where the trace cannot be written, one line on standard error says so.
static void trace_lost(const char *path, const size_t n, const int err) {
    fprintf(stderr, "quolt: the trace (%zu events) cannot be written to '%s': %s\n", n, path, strerror(err));
}

// Writes the first n of the recorded events to `path`: 0, or the errno of
// the failure.
static int write_trace(const char *const path, const Event *const buffer, const size_t recorded,
                       const size_t n) {
    FILE *const f = fopen(path, "w");
    if (!f) return errno ? errno : EIO;
    fprintf(f, "# quolt-trace 1\n");
    if (recorded > capacity) fprintf(f, "# dropped %zu events\n", recorded - capacity);
    for (size_t i = 0; i < n; i++) {
        const Event *const e = &buffer[i];
        switch (e->type) {
        case EV_RUN:
            fprintf(f, "T %" PRIu32 " %d %d %d %d %d %" PRIu64 " %" PRIu64 "\n", e->id, e->kind,
                    e->frame, e->tile, e->row, e->worker, e->t0, e->t1);
            break;
        case EV_QUEUE:
            fprintf(f, "Q %" PRIu32 " %" PRIu32 " %" PRIu64 "\n", e->id, e->value, e->t0);
            break;
        case EV_DEP:
            fprintf(f, "D %" PRIu32 " %" PRIx64 " %" PRIu32 " %" PRIu64 "\n", e->id, e->key, e->value,
                    e->t0);
            break;
        case EV_PUBLISH:
            fprintf(f, "P %" PRIx64 " %" PRIu32 " %" PRIu64 " %" PRIu32 "\n", e->key, e->value, e->t0,
                    e->id);
            break;
        case EV_KEY:
            fprintf(f, "K %" PRIx64 " %" PRIu32 " %" PRIu64 " %d %d %d %" PRIu32 "\n", e->key, e->value,
                    e->t0, e->frame, e->tile, e->row, e->id);
            break;
        case EV_LOCK:
            fprintf(f, "L %d %" PRIu64 " %" PRIu64 "\n", e->worker, e->t0, e->t1);
            break;
        case EV_UNLOCK: fprintf(f, "U %d %" PRIu64 "\n", e->worker, e->t0); break;
        case EV_PARK:
            fprintf(f, "W %d %" PRIu64 " %" PRIu64 "\n", e->worker, e->t0, e->t1);
            break;
        case EV_SCAN:
            fprintf(f, "S %d %" PRIu64 " %d %d\n", e->worker, e->t0, e->frame, e->tile);
            break;
        }
    }
    errno = 0;
    const bool failed = ferror(f);
    if (fclose(f) || failed) return errno ? errno : EIO;
    return 0;
}

void quolt_trace_close(const int counted) {
    if (!counted) return;
    pthread_mutex_lock(&trace_lock);
    // The last decoder of the trace: every thread that recorded into the
    // buffer has ended (the decoders' workers are joined before they close,
    // and their callers are past their close), and the lock orders their
    // events before this write.
    if (!--open_decoders) {
        Event *const buffer = events.load(std::memory_order_relaxed);
        if (buffer) {
            events.store(nullptr, std::memory_order_relaxed);
            const size_t recorded = n_events.load(std::memory_order_relaxed);
            const size_t n = recorded < capacity ? recorded : capacity;
            if (recorded)
                if (const int err = write_trace(trace_path, buffer, recorded, n)) trace_lost(trace_path, n, err);
            free(buffer);
            free(trace_path);
            trace_path = nullptr;
        }
    }
    pthread_mutex_unlock(&trace_lock);
}

uint64_t quolt_trace_now(void) { return monotonic_ns(); }

uint32_t quolt_trace_new_id(void) { return next_id.fetch_add(1, std::memory_order_relaxed); }

int quolt_trace_next_frame(void) {
    return recording ? next_frame.fetch_add(1, std::memory_order_relaxed) : -1;
}

uint32_t quolt_trace_current(void) { return run.id; }

void quolt_trace_queue(const uint32_t id, const uint32_t by) {
    Event *const e = append(EV_QUEUE);
    if (!e) return;
    e->id = id;
    e->value = by;
    e->t0 = quolt_trace_now();
}

void quolt_trace_run_end(void) {
    if (!run.id) return;
    const uint64_t now = quolt_trace_now();
    Event *const e = append(EV_RUN);
    if (e) {
        e->id = run.id;
        e->kind = (int8_t)run.kind;
        e->frame = run.frame;
        e->tile = run.tile;
        e->row = run.row;
        e->worker = (int16_t)run.worker;
        e->t0 = run.start;
        e->t1 = now;
    }
    run.id = 0;
}

void quolt_trace_thread(const int worker, const int counted) {
    this_worker = worker;
    recording = counted;
}

void quolt_trace_enter(TraceCall *const outer, const int counted) {
    outer->run = run;
    outer->recording = recording;
    run.id = 0;
    recording = counted;
}

void quolt_trace_leave(const TraceCall *const outer) {
    quolt_trace_run_end();
    run = outer->run;
    recording = outer->recording;
}

void quolt_trace_run(const uint32_t id, const int kind, const int frame, const int tile,
                     const int row) {
    quolt_trace_run_end();
    if (!recording) return;
    run.id = id;
    run.kind = kind;
    run.frame = frame;
    run.tile = tile;
    run.row = row;
    run.worker = this_worker;
    run.start = quolt_trace_now();
}

static void dep_key(const uint32_t id, const uint64_t key, const uint32_t threshold) {
    Event *const e = append(EV_DEP);
    if (!e) return;
    e->id = id;
    e->key = key;
    e->value = threshold;
    e->t0 = quolt_trace_now();
}

void quolt_trace_dep(const uint32_t id, const void *const key, const uint32_t threshold) {
    dep_key(id, (uint64_t)(uintptr_t)key, threshold);
}

void quolt_trace_dep_bit(const uint32_t id, const void *const word, const int bit) {
    dep_key(id, bit_key(word, bit), 1);
}

static void publish_key(const uint64_t key, const uint32_t value) {
    Event *const e = append(EV_PUBLISH);
    if (!e) return;
    e->key = key;
    e->value = value;
    e->id = run.id;
    e->t0 = quolt_trace_now();
}

void quolt_trace_publish(const void *const key, const uint32_t value) {
    publish_key((uint64_t)(uintptr_t)key, value);
}

void quolt_trace_publish_bit(const void *const word, const int bit) { publish_key(bit_key(word, bit), 1); }

static void key_reset(const uint64_t key, const uint32_t value, const int name, const int frame,
                      const int index) {
    Event *const e = append(EV_KEY);
    if (!e) return;
    e->key = key;
    e->value = value;
    e->frame = name;
    e->tile = frame;
    e->row = index;
    e->id = run.id;
    e->t0 = quolt_trace_now();
}

void quolt_trace_key(const void *const key, const uint32_t value, const int name, const int frame,
                     const int index) {
    key_reset((uint64_t)(uintptr_t)key, value, name, frame, index);
}

void quolt_trace_key_bit(const void *const word, const int bit, const int name, const int frame,
                         const int index) {
    key_reset(bit_key(word, bit), 0, name, frame, index);
}

void quolt_trace_locked(const uint64_t t_request) {
    const uint64_t now = quolt_trace_now();
    Event *const e = append(EV_LOCK);
    if (!e) return;
    e->worker = (int16_t)this_worker;
    e->t0 = t_request;
    e->t1 = now;
}

void quolt_trace_unlocked(void) {
    Event *const e = append(EV_UNLOCK);
    if (!e) return;
    e->worker = (int16_t)this_worker;
    e->t0 = quolt_trace_now();
}

void quolt_trace_parked(const uint64_t t_park) {
    const uint64_t now = quolt_trace_now();
    Event *const e = append(EV_PARK);
    if (!e) return;
    e->worker = (int16_t)this_worker;
    e->t0 = t_park;
    e->t1 = now;
}

void quolt_trace_scan(const int examined, const int found) {
    Event *const e = append(EV_SCAN);
    if (!e) return;
    e->worker = (int16_t)this_worker;
    e->frame = examined;
    e->tile = found;
    e->t0 = quolt_trace_now();
}

#endif
