// Reference-counted owners of shared memory.
//
// A RefObject owns a block of memory and a release function. Holders take a
// reference with quolt_ref_inc() and drop it with quolt_ref_dec(); the holder
// that drops the last one runs the release function, on its own thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quolt/quolt.h"

struct MemPool;

namespace quolt {
struct RefObject {
    void *data;               // writable data; null for a wrap of foreign memory
    const void *const_data;   // first argument of free_callback (data, or the pool)
    std::atomic<int> ref_count;
    int free_ref;             // the record was allocated on its own and is freed last
    void (*free_callback)(const uint8_t *data, void *user_data);
    void *user_data;          // second argument of free_callback
};
} // namespace quolt

// One 64-byte aligned allocation holding `size` bytes (rounded up to a
// multiple of the pointer size) followed by the record. Null on failure.
quolt::RefObject *quolt_ref_create(size_t size);
// The same from a pool buffer: the record occupies the last bytes of the
// buffer's data area; the release pushes the buffer back into `pool`.
quolt::RefObject *quolt_ref_create_using_pool(MemPool *pool, size_t size);
// A separately allocated record around memory someone else owns;
// free_callback(ptr, user_data) runs when the last reference goes.
quolt::RefObject *quolt_ref_wrap(const uint8_t *ptr,
                          void (*free_callback)(const uint8_t *data, void *user_data),
                          void *user_data);
// Drops the reference in *ref (none when null) and clears *ref.
void quolt_ref_dec(quolt::RefObject **ref);
// Nonzero when the caller holds the only reference to writable data. Reads
// the count with a plain load: meaningful only when no other thread can
// take a reference meanwhile.
int quolt_ref_is_writable(const quolt::RefObject *ref);

// Takes one more reference (ref must not be null).
static inline void quolt_ref_inc(quolt::RefObject *const ref) {
    ref->ref_count.fetch_add(1, std::memory_order_relaxed);
}
