// Reference-counted owners of shared memory.
#include "ref.h"

#include <cstdlib>

#include "common.h"
#include "mem.h"

// Builds shared-memory records in three layouts and releases them through one path.
// quolt_ref_create puts the record behind its data, the pool variant puts it just before the
// buffer's trailer, and quolt_ref_wrap allocates it separately. Each stores a callback with its
// two arguments, and quolt_ref_dec calls that callback once the count reaches zero. Sizes are
// first rounded up to the pointer size so that a record placed after the data is aligned.
static size_t round_to_pointer(const size_t size) { return align_up(size, sizeof(void *)); }

// The allocation starts at the data; the record lies inside it.
static void free_own_allocation(const uint8_t *const data, void *const user_data) {
    (void)data;
    quolt_free_aligned(user_data);
}

static void push_to_pool(const uint8_t *const pool, void *const trailer) {
    quolt_mem_pool_push((MemPool *)pool, (PoolBufferTrailer *)trailer);
}

// Fills a new record holding one reference; returns it.
static quolt::RefObject *ref_init(quolt::RefObject *const ref, void *const data,
                                  const void *const const_data, const int free_ref,
                                  void (*const free_callback)(const uint8_t *data, void *user_data),
                                  void *const user_data) {
    ref->data = data;
    ref->const_data = const_data;
    ref->ref_count.store(1, std::memory_order_relaxed);
    ref->free_ref = free_ref;
    ref->free_callback = free_callback;
    ref->user_data = user_data;
    return ref;
}

quolt::RefObject *quolt_ref_create(size_t size) {
    size = round_to_pointer(size);
    // Keeps the sum below from wrapping, with 64 bytes to spare for alignment.
    if (size > SIZE_MAX - sizeof(quolt::RefObject) - 64) return nullptr;
    uint8_t *const data = (uint8_t *)quolt_alloc_aligned(64, size + sizeof(quolt::RefObject));
    if (!data) return nullptr;
    quolt::RefObject *const ref = (quolt::RefObject *)(data + size);
    return ref_init(ref, data, data, 0, free_own_allocation, data);
}

quolt::RefObject *quolt_ref_create_using_pool(MemPool *const pool, size_t size) {
    size = round_to_pointer(size);
    if (size > SIZE_MAX - sizeof(quolt::RefObject) - 64) return nullptr;
    PoolBufferTrailer *const buf = quolt_mem_pool_pop(pool, size + sizeof(quolt::RefObject));
    if (!buf) return nullptr;
    // The record ends exactly where the trailer begins.
    quolt::RefObject *const ref = (quolt::RefObject *)buf - 1;
    return ref_init(ref, buf->data, pool, 0, push_to_pool, buf);
}

quolt::RefObject *quolt_ref_wrap(const uint8_t *const ptr,
                          void (*const free_callback)(const uint8_t *data, void *user_data),
                          void *const user_data) {
    quolt::RefObject *const ref = (quolt::RefObject *)quolt_malloc(sizeof(quolt::RefObject));
    if (!ref) return nullptr;
    // The null data pointer makes quolt_ref_is_writable return 0 for a wrap, even with a single
    // holder.
    return ref_init(ref, nullptr, ptr, 1, free_callback, user_data);
}

void quolt_ref_dec(quolt::RefObject **const pref) {
    quolt::RefObject *const ref = *pref;
    if (!ref) return;
    *pref = nullptr;
    // Release publishes this holder's writes; acquire lets the last holder see them all before the
    // memory goes.
    if (ref->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The callback may free the memory holding the record: read first.
        const int free_ref = ref->free_ref;
        ref->free_callback((const uint8_t *)ref->const_data, ref->user_data);
        // Set for wraps alone; in the other layouts the callback has already given up the record's
        // memory.
        if (free_ref) quolt_free(ref);
    }
}

int quolt_ref_is_writable(const quolt::RefObject *const ref) {
    return ref->ref_count.load(std::memory_order_relaxed) == 1 && ref->data != nullptr;
}
