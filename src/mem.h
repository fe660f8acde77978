// Memory allocation and thread-safe pools of 64-byte aligned buffers.
//
// A pool hands out buffers of one exact data size and takes them back for
// reuse. Every buffer ends with a PoolBufferTrailer, whose address names the
// buffer in every pool operation. An ended pool lives on until its last
// buffer is pushed back.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

struct PoolBufferTrailer {
    void *data;               // start of the allocation, where the data begins
    PoolBufferTrailer *next;  // next buffer on the free list
};

struct MemPool {
    pthread_mutex_t lock;     // guards the other three fields
    PoolBufferTrailer *free_list;
    int users;                // 1 for the owner + 1 per buffer handed out
    int ended;                // quolt_mem_pool_end() was called
};

// Bytes a pool buffer occupies beyond its data.
#define QUOLT_POOL_TRAILER_SIZE sizeof(PoolBufferTrailer)

// 0, or -ENOMEM with *pool null.
int quolt_mem_pool_init(MemPool **pool);
// A buffer of exactly `size` data bytes (rounded up to the trailer's
// alignment), reused from the head of the free list when its size matches,
// else newly allocated. Null on failure.
PoolBufferTrailer *quolt_mem_pool_pop(MemPool *pool, size_t size);
// Returns a buffer to its pool (or frees it once the pool has ended).
void quolt_mem_pool_push(MemPool *pool, PoolBufferTrailer *buf);
// The owner's release: frees the cached buffers; the pool itself goes with
// its last outstanding buffer. A null pool is a no-op.
void quolt_mem_pool_end(MemPool *pool);
// Data bytes of a pool buffer.
static inline size_t quolt_mem_pool_buffer_size(const PoolBufferTrailer *const buf) {
    return (size_t)((const char *)buf - (const char *)buf->data);
}

// The library's allocation entry points (malloc, calloc, realloc, free and
// aligned allocation). Allocation failures are reported as null.
void *quolt_malloc(size_t size);
void *quolt_calloc(size_t n, size_t size);
void *quolt_realloc(void *ptr, size_t size);
void quolt_free(void *ptr);
// `align` a power of two and a multiple of the pointer size.
void *quolt_alloc_aligned(size_t align, size_t size);
void quolt_free_aligned(void *ptr);

// An array of n records of type T (not initialised) at T's own alignment, at
// least the pointer size: the way to allocate a record declared alignas()
// above alignof(std::max_align_t), which quolt_malloc does not honour. Freed
// with quolt_free_aligned. Null on failure or when the size overflows.
template <typename T> static inline T *quolt_alloc_records(const size_t n) {
    constexpr size_t align = alignof(T) > sizeof(void *) ? alignof(T) : sizeof(void *);
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return (T *)quolt_alloc_aligned(align, n * sizeof(T));
}

// A large zero-filled buffer, page-aligned, whose pages are zero until first
// written and take no memory before: for buffers that must start zeroed but
// of which a frame uses only part. Freed with quolt_free_zeroed and the same
// size. Null on failure.
void *quolt_alloc_zeroed(size_t size);
void quolt_free_zeroed(void *ptr, size_t size);

// Fault injection for tests: when positive, the allocation that brings the
// count down to zero fails (and the count stays at zero, so exactly one
// allocation fails). 0 turns it off.
extern std::atomic<int> quolt_mem_fail_countdown;
