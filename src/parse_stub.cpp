// Stand-ins for the OBU parser and the worker loop, so that the library
// links before those modules land: delete this file when src/obu.cpp and
// src/thread_task.cpp arrive.
//
// The parser stand-in skips every OBU (header, optional extension, size
// field and payload); the worker stand-in only parks until it must end.
#include <cerrno>
#include <climits>

#include "decode.h"
#include "internal.h"
#include "obu.h"
#include "thread_task.h"

int quolt_parse_obus(DecoderContext *const c, const quolt::DataBuffer *const in, const int global) {
    (void)c;
    (void)global;
    const uint8_t *const p = in->data;
    const size_t sz = in->sz;
    if (!sz) return -EINVAL;
    const int has_extension = (p[0] >> 2) & 1, has_size = (p[0] >> 1) & 1;
    size_t pos = 1 + (size_t)has_extension;
    if (pos > sz) return -EINVAL;
    uint64_t len = sz - pos;
    if (has_size) {
        len = 0;
        for (int i = 0;; i++) {
            if (i == 8 || pos >= sz) return -EINVAL;
            const uint8_t b = p[pos++];
            len |= (uint64_t)(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
        }
        if (len > sz - pos || pos + len > INT_MAX) return -EINVAL;
    }
    return (int)(pos + len);
}

void *quolt_worker_task(void *const arg) {
    TileWorkerContext *const t = (TileWorkerContext *)arg;
    WorkerThreadState *const w = &t->thread_state;
    TaskScheduler *const ts = w->scheduler_ptr;
    pthread_mutex_lock(&ts->lock);
    while (!w->die) {
        w->parked = 1;
        pthread_cond_signal(&w->cond);
        ts->cond_signalled.store(0, std::memory_order_seq_cst);
        pthread_cond_wait(&ts->cond, &ts->lock);
        w->parked = 0;
    }
    pthread_mutex_unlock(&ts->lock);
    return nullptr;
}
