// Reference-counted objects and memory pools.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "mem.h"
#include "ref.h"

using quolt::RefObject;

namespace {

// Filled in by log_release. calls counts the invocations, while data and user keep the arguments
// of the latest one, so a test can compare them with what it passed to quolt_ref_wrap.
struct ReleaseLog {
    int calls = 0;
    const uint8_t *data = nullptr;
    void *user = nullptr;
};

void log_release(const uint8_t *const data, void *const user) {
    ReleaseLog *const log = (ReleaseLog *)user;
    log->calls++;
    log->data = data;
    log->user = user;
}

TEST(RefObject, CreateRoundsSizeAndPlacesRecordAfterData) {
    struct Case { size_t size, data_bytes; };
    const size_t p = sizeof(void *);
    // Expected bytes before the record: the size rounded up to a multiple of the pointer size.
    // With 8-byte pointers 5 gives 12 / 8 * 8 = 8 and 100 gives 107 / 8 * 8 = 104, while 0 stays
    // 0.
    const Case cases[] = {{0, 0}, {1, p}, {5, (5 + p - 1) / p * p}, {p, p}, {100, (100 + p - 1) / p * p}};
    for (const Case &c : cases) {
        RefObject *ref = quolt_ref_create(c.size);
        ASSERT_NE(ref, nullptr) << c.size;
        EXPECT_EQ((uintptr_t)ref->data % 64, 0u);
        EXPECT_EQ((uint8_t *)ref - (uint8_t *)ref->data, (ptrdiff_t)c.data_bytes) << c.size;
        EXPECT_EQ(ref->const_data, ref->data);
        EXPECT_EQ(ref->ref_count.load(), 1);
        EXPECT_TRUE(quolt_ref_is_writable(ref));
        memset(ref->data, 0xA5, c.size);  // the data bytes are usable
        quolt_ref_dec(&ref);
        // The decrement takes the address of the handle and nulls it, so a dropped handle can't be
        // used again by mistake.
        EXPECT_EQ(ref, nullptr);
    }
}

TEST(RefObject, DecOfNullIsNoOp) {
    RefObject *ref = nullptr;
    quolt_ref_dec(&ref);
    EXPECT_EQ(ref, nullptr);
}

TEST(RefObject, WrapReleasesOnLastReferenceWithWrappedPointer) {
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    ReleaseLog log;
    RefObject *a = quolt_ref_wrap(bytes, log_release, &log);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data, nullptr);
    EXPECT_FALSE(quolt_ref_is_writable(a));  // never writable
    quolt_ref_inc(a);
    // The second handle is a plain copy of the pointer; the count was raised for it beforehand.
    // Each handle needs its own variable because quolt_ref_dec nulls the one it is given.
    RefObject *b = a;
    quolt_ref_dec(&a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(log.calls, 0);
    quolt_ref_dec(&b);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.data, bytes);
    EXPECT_EQ(log.user, &log);
}

TEST(RefObject, SharedReferenceIsNotWritable) {
    RefObject *a = quolt_ref_create(16);
    ASSERT_NE(a, nullptr);
    quolt_ref_inc(a);
    RefObject *b = a;
    EXPECT_FALSE(quolt_ref_is_writable(a));
    quolt_ref_dec(&b);
    EXPECT_TRUE(quolt_ref_is_writable(a));
    quolt_ref_dec(&a);
}

TEST(RefObject, ReleaseRunsOnceUnderConcurrentHolders) {
    ReleaseLog log;
    static uint8_t byte;
    RefObject *ref = quolt_ref_wrap(&byte, log_release, &log);
    ASSERT_NE(ref, nullptr);
    enum { THREADS = 8, PER_THREAD = 2000 };
    // Every thread takes and drops references while the creator still holds
    // one, then drops one of the references taken for it up front.
    for (int i = 0; i < THREADS; i++) quolt_ref_inc(ref);
    // The count stands at 1 + 8 = 9 before any thread starts, so the paired increments and
    // decrements can't bring it to zero whatever the interleaving.
    pthread_t th[THREADS];
    for (int i = 0; i < THREADS; i++) {
        ASSERT_EQ(pthread_create(&th[i], nullptr, [](void *arg) -> void * {
            RefObject *const r = (RefObject *)arg;
            for (int k = 0; k < PER_THREAD; k++) {
                quolt_ref_inc(r);
                // The drop nulls the variable it is given, so it works on a copy and r stays
                // usable for the next round.
                RefObject *tmp = r;
                quolt_ref_dec(&tmp);
            }
            RefObject *mine = r;
            quolt_ref_dec(&mine);
            return nullptr;
        }, ref), 0);
    }
    for (int i = 0; i < THREADS; i++) pthread_join(th[i], nullptr);
    // Joining first makes the plain int in the log readable here. Eight of the nine references are
    // gone, so the release must not have run yet.
    EXPECT_EQ(log.calls, 0);
    EXPECT_EQ(ref->ref_count.load(), 1);
    quolt_ref_dec(&ref);
    EXPECT_EQ(log.calls, 1);
}

TEST(MemPool, SameSizeReusesLastPushedBuffer) {
    MemPool *pool;
    ASSERT_EQ(quolt_mem_pool_init(&pool), 0);
    PoolBufferTrailer *a = quolt_mem_pool_pop(pool, 256);
    PoolBufferTrailer *b = quolt_mem_pool_pop(pool, 256);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ((uintptr_t)a->data % 64, 0u);
    EXPECT_EQ(quolt_mem_pool_buffer_size(a), 256u);
    EXPECT_EQ((uint8_t *)a - (uint8_t *)a->data, 256);
    // The pool counts itself as one user and each buffer handed out as another: 1 + 2 = 3. The two
    // pushes below bring it back to 1.
    EXPECT_EQ(pool->users, 3);
    quolt_mem_pool_push(pool, a);
    quolt_mem_pool_push(pool, b);
    EXPECT_EQ(pool->users, 1);
    EXPECT_EQ(quolt_mem_pool_pop(pool, 256), b);  // the head: last pushed
    EXPECT_EQ(quolt_mem_pool_pop(pool, 256), a);
    quolt_mem_pool_push(pool, a);
    quolt_mem_pool_push(pool, b);
    quolt_mem_pool_end(pool);  // frees both cached buffers and the pool
}

TEST(MemPool, OtherSizeDiscardsHeadBuffer) {
    MemPool *pool;
    ASSERT_EQ(quolt_mem_pool_init(&pool), 0);
    PoolBufferTrailer *a = quolt_mem_pool_pop(pool, 128);
    quolt_mem_pool_push(pool, a);
    // The cached head has 128 bytes, so it can't serve this request: the pop frees it and
    // allocates a new buffer.
    PoolBufferTrailer *b = quolt_mem_pool_pop(pool, 192);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(quolt_mem_pool_buffer_size(b), 192u);
    EXPECT_EQ(pool->free_list, nullptr);  // the 128-byte buffer was freed, not kept
    quolt_mem_pool_push(pool, b);
    quolt_mem_pool_end(pool);
}

TEST(MemPool, EndedPoolLivesUntilLastBufferReturns) {
    MemPool *pool;
    ASSERT_EQ(quolt_mem_pool_init(&pool), 0);
    PoolBufferTrailer *a = quolt_mem_pool_pop(pool, 64);
    PoolBufferTrailer *b = quolt_mem_pool_pop(pool, 64);
    PoolBufferTrailer *c = quolt_mem_pool_pop(pool, 64);
    quolt_mem_pool_push(pool, c);  // cached: freed by end
    quolt_mem_pool_end(pool);
    // Reading the pool after its end is valid here because a and b are still out. The count was 1
    // + 3, less one for c and one for the pool itself, which leaves 2.
    EXPECT_EQ(pool->ended, 1);
    EXPECT_EQ(pool->users, 2);
    quolt_mem_pool_push(pool, a);  // freed at once
    EXPECT_EQ(pool->users, 1);
    EXPECT_EQ(pool->free_list, nullptr);
    quolt_mem_pool_push(pool, b);  // frees the buffer and the pool (leak checkers see the rest)
}

TEST(MemPool, PooledReferenceReturnsItsBuffer) {
    MemPool *pool;
    ASSERT_EQ(quolt_mem_pool_init(&pool), 0);
    RefObject *r = quolt_ref_create_using_pool(pool, 13);
    ASSERT_NE(r, nullptr);
    void *const data = r->data;
    EXPECT_EQ((uintptr_t)data % 64, 0u);
    // A pooled reference stores the pool in const_data and the buffer's trailer in user_data,
    // unlike a plain one, where const_data equals data.
    EXPECT_EQ(r->const_data, pool);
    // The record lies directly before the trailer at the end of the data area.
    PoolBufferTrailer *const t = (PoolBufferTrailer *)r->user_data;
    EXPECT_EQ((void *)(r + 1), (void *)t);
    EXPECT_EQ(t->data, data);
    // The record shares the buffer with the payload, so it has to start at or after byte 13, or
    // the memset below would overwrite it.
    EXPECT_GE((uint8_t *)r - (uint8_t *)data, 13);
    memset(data, 0x5A, 13);
    quolt_ref_dec(&r);
    EXPECT_EQ(pool->users, 1);
    RefObject *r2 = quolt_ref_create_using_pool(pool, 13);
    ASSERT_NE(r2, nullptr);
    // The same address shows that dropping r put the buffer back in the pool.
    EXPECT_EQ(r2->data, data);
    quolt_mem_pool_end(pool);  // r2 keeps the pool alive
    quolt_ref_dec(&r2);        // ... until here
}

TEST(MemPool, FailedPopLeavesPoolConsistent) {
    MemPool *pool;
    ASSERT_EQ(quolt_mem_pool_init(&pool), 0);
    PoolBufferTrailer *a = quolt_mem_pool_pop(pool, 64);
    ASSERT_NE(a, nullptr);
    quolt_mem_pool_push(pool, a);
    // The cached 64-byte buffer is discarded, then the new allocation fails.
    quolt_mem_fail_countdown = 1;
    EXPECT_EQ(quolt_mem_pool_pop(pool, 128), nullptr);
    quolt_mem_fail_countdown = 0;
    // A failed pop must not leave a user counted, or the pool would wait after its end for a
    // buffer that nobody holds.
    EXPECT_EQ(pool->users, 1);
    EXPECT_EQ(pool->free_list, nullptr);
    a = quolt_mem_pool_pop(pool, 128);
    ASSERT_NE(a, nullptr);
    quolt_mem_pool_end(pool);
    EXPECT_EQ(pool->users, 1);
    quolt_mem_pool_push(pool, a);
}

TEST(MemPool, FailedAllocationsReportNull) {
    quolt_mem_fail_countdown = 1;
    EXPECT_EQ(quolt_ref_create(8), nullptr);
    quolt_mem_fail_countdown = 1;
    static uint8_t byte;
    // log_release would dereference the null user pointer, so this also relies on a failed wrap
    // not calling the release function.
    EXPECT_EQ(quolt_ref_wrap(&byte, log_release, nullptr), nullptr);
    quolt_mem_fail_countdown = 1;
    // A non-null start value shows that a failing init itself writes null to the output.
    MemPool *pool = (MemPool *)1;
    EXPECT_EQ(quolt_mem_pool_init(&pool), -ENOMEM);
    EXPECT_EQ(pool, nullptr);
    quolt_mem_fail_countdown = 0;
}

// An array of over-aligned records starts at their alignment, whatever its
// length; a count whose size overflows, or an injected failure, gives null.
TEST(MemRecords, ArrayAtTheRecordsAlignmentOrNull) {
    // The alignment pads the 80 bytes, so sizeof(Wide) is 128 and each element of an array stays
    // aligned.
    struct alignas(64) Wide {
        uint8_t bytes[80];
    };
    for (const size_t n : {(size_t)1, (size_t)3, (size_t)1000}) {
        Wide *const p = quolt_alloc_records<Wide>(n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ((uintptr_t)p % 64, 0u) << n;
        memset((void *)p, 1, n * sizeof(Wide));
        quolt_free_aligned(p);
    }
    // With a 64-bit size_t this count is 2^57, and 2^57 * 128 wraps to 0. Without an overflow
    // check the request would look like a tiny one and succeed.
    EXPECT_EQ(quolt_alloc_records<Wide>(SIZE_MAX / sizeof(Wide) + 1), nullptr);
    quolt_mem_fail_countdown = 1;
    EXPECT_EQ(quolt_alloc_records<Wide>(1), nullptr);
    quolt_mem_fail_countdown = 0;
}

TEST(MemPool, ConcurrentPopPushAndPooledReferences) {
    MemPool *pool;
    ASSERT_EQ(quolt_mem_pool_init(&pool), 0);
    enum { THREADS = 8, ROUNDS = 3000 };
    pthread_t th[THREADS];
    for (int i = 0; i < THREADS; i++) {
        ASSERT_EQ(pthread_create(&th[i], nullptr, [](void *arg) -> void * {
            MemPool *const p = (MemPool *)arg;
            for (int k = 0; k < ROUNDS; k++) {
                // Two sizes, so reuse and discarding both happen.
                RefObject *r = quolt_ref_create_using_pool(p, (k & 1) ? 200 : 100);
                // The googletest ASSERT macros need a function returning void, and this one
                // returns void *, so a failure aborts.
                if (!r) abort();
                memset(r->data, k, 100);
                // This buffer is taken while r still holds its own, so each thread has two out at
                // once and the free list sees mixed sizes.
                PoolBufferTrailer *b = quolt_mem_pool_pop(p, 100);
                if (!b) abort();
                quolt_mem_pool_push(p, b);
                quolt_ref_dec(&r);
            }
            return nullptr;
        }, pool), 0);
    }
    for (int i = 0; i < THREADS; i++) pthread_join(th[i], nullptr);
    // All buffers are back after the joins, so the one remaining user is the pool itself. A lost
    // update of the count would show here.
    EXPECT_EQ(pool->users, 1);
    quolt_mem_pool_end(pool);
}

} // namespace
