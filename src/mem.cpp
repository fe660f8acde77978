// Memory allocation and thread-safe buffer pools.
#include "mem.h"

#include <sys/mman.h>

#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common.h"

// Wraps the C heap and the system's page mapping behind entry points that report failure as null,
// and builds a locked, reference-counted buffer pool on top of them. Every allocating wrapper
// first asks injected_failure(), so a positive countdown makes one chosen allocation fail wherever
// it is made. The pool keeps returned buffers on a free list and goes away through pool_destroy()
// when its last user leaves. Pop, push and end change the list and the user count only under the
// lock, and free memory after releasing it.
std::atomic<int> quolt_mem_fail_countdown{0};

// True when the injected failure is due now.
static bool injected_failure(void) {
    int n = quolt_mem_fail_countdown.load(std::memory_order_relaxed);
    while (n > 0) {
        // A failed exchange reloads n, so the loop decides again on the fresh count. Of several
        // threads, only the one that moves it from 1 to 0 gets true. With a countdown of 3, two
        // allocations go through and the third fails.
        if (quolt_mem_fail_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return n == 1;
    }
    return false;
}

void *quolt_malloc(const size_t size) {
    if (injected_failure()) return nullptr;
    // A zero size becomes 1, so null from here means failure and not an empty request.
    return malloc(size ? size : 1);
}

void *quolt_calloc(const size_t n, const size_t size) {
    if (injected_failure()) return nullptr;
    return calloc(n ? n : 1, size ? size : 1);
}

void *quolt_realloc(void *const ptr, const size_t size) {
    if (injected_failure()) return nullptr;
    return realloc(ptr, size ? size : 1);
}

void quolt_free(void *const ptr) { free(ptr); }

void *quolt_alloc_aligned(const size_t align, const size_t size) {
    if (injected_failure()) return nullptr;
    void *ptr;
    if (posix_memalign(&ptr, align, size ? size : 1)) return nullptr;
    return ptr;
}

void quolt_free_aligned(void *const ptr) { free(ptr); }

#if defined(__SANITIZE_ADDRESS__)
#define QUOLT_CHECKED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOLT_CHECKED_HEAP 1
#endif
#endif

void *quolt_alloc_zeroed(const size_t size) {
    if (injected_failure()) return nullptr;
#ifdef QUOLT_CHECKED_HEAP
    // Under AddressSanitizer the buffer comes from the checked heap, which
    // guards its edges.
    void *ptr;
    if (posix_memalign(&ptr, 64, size ? size : 1)) return nullptr;
    return memset(ptr, 0, size);
#else
    // A private anonymous mapping: the system supplies zero pages on demand.
    void *const p = mmap(nullptr, size ? size : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

void quolt_free_zeroed(void *const ptr, const size_t size) {
#ifdef QUOLT_CHECKED_HEAP
    (void)size;
    free(ptr);
#else
    if (ptr) munmap(ptr, size ? size : 1);
#endif
}

static void pool_destroy(MemPool *const pool) {
    pthread_mutex_destroy(&pool->lock);
    quolt_free(pool);
}

int quolt_mem_pool_init(MemPool **const ppool) {
    MemPool *const pool = (MemPool *)quolt_malloc(sizeof(MemPool));
    if (pool) {
        if (!pthread_mutex_init(&pool->lock, nullptr)) {
            pool->free_list = nullptr;
            pool->users = 1;
            pool->ended = 0;
            *ppool = pool;
            return 0;
        }
        quolt_free(pool);
    }
    *ppool = nullptr;
    return -ENOMEM;
}

PoolBufferTrailer *quolt_mem_pool_pop(MemPool *const pool, size_t size) {
    // The trailer follows the data directly and must be aligned for its words.
    size = align_up(size, alignof(PoolBufferTrailer));
    pthread_mutex_lock(&pool->lock);
    PoolBufferTrailer *buf = pool->free_list;
    // The buffer about to be handed out is counted under this lock already, so the pool cannot be
    // destroyed while the allocation below runs without it.
    pool->users++;
    if (buf) pool->free_list = buf->next;
    pthread_mutex_unlock(&pool->lock);

    if (buf) {
        if (quolt_mem_pool_buffer_size(buf) == size) return buf;
        // Only the head is considered; a buffer of another size is dropped.
        quolt_free_aligned(buf->data);
    }
    uint8_t *data = nullptr;
    if (size <= SIZE_MAX - sizeof(PoolBufferTrailer) - 64)
        data = (uint8_t *)quolt_alloc_aligned(64, size + sizeof(PoolBufferTrailer));
    // The count taken above is given back. If the owner has ended the pool in the meantime, this
    // may be the last user, and then the pool goes here.
    if (!data) {
        pthread_mutex_lock(&pool->lock);
        const int users = --pool->users;
        pthread_mutex_unlock(&pool->lock);
        if (!users) pool_destroy(pool);
        return nullptr;
    }
    buf = (PoolBufferTrailer *)(data + size);
    buf->data = data;
    return buf;
}

void quolt_mem_pool_push(MemPool *const pool, PoolBufferTrailer *const buf) {
    pthread_mutex_lock(&pool->lock);
    const int users = --pool->users;
    const int ended = pool->ended;
    if (!ended) {
        buf->next = pool->free_list;
        pool->free_list = buf;
    }
    pthread_mutex_unlock(&pool->lock);
    // The count cannot reach zero before the pool has ended, since the owner still holds its
    // share, so this is the one branch that may destroy the pool.
    if (ended) {
        quolt_free_aligned(buf->data);
        if (!users) pool_destroy(pool);
    }
}

void quolt_mem_pool_end(MemPool *const pool) {
    if (!pool) return;
    pthread_mutex_lock(&pool->lock);
    PoolBufferTrailer *buf = pool->free_list;
    pool->ended = 1;
    pool->free_list = nullptr;
    const int users = --pool->users;
    pthread_mutex_unlock(&pool->lock);
    while (buf) {
        PoolBufferTrailer *const next = buf->next;
        quolt_free_aligned(buf->data);
        buf = next;
    }
    if (!users) pool_destroy(pool);
}
