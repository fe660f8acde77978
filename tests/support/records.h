// Zero-filled records for tests, allocated at their own alignment.
//
// Many of the library's records are declared alignas(32) or alignas(64),
// above what malloc and calloc promise (alignof(std::max_align_t), 16): a
// test that builds one of them on the heap takes it from here, where the
// alignment comes from the type and cannot be given wrong. A failed
// allocation ends the test program with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace quolt_test {

// Frees what zeroed_records hands out.
struct FreeRecords {
    void operator()(const void *p) const { free(const_cast<void *>(p)); }
};

// Owner of one record (Records<T>) or of an array of them (Records<T[]>).
template <typename T> using Records = std::unique_ptr<T, FreeRecords>;

// n zero-filled records of type T at alignof(T) (at least the pointer size),
// for free() (what the library frees comes from the library's own
// allocation functions instead, quolt_alloc_records). The records are never constructed or
// destroyed: T must be a plain record that zero bytes make valid.
template <typename T> T *zeroed_records(const size_t n = 1) {
    static_assert(std::is_trivially_destructible_v<T>, "a plain record");
    constexpr size_t align = alignof(T) > sizeof(void *) ? alignof(T) : sizeof(void *);
    const size_t size = n * sizeof(T);
    void *p = nullptr;
    if (n > SIZE_MAX / sizeof(T) || posix_memalign(&p, align, size > 0 ? size : 1)) {
        fprintf(stderr, "out of memory for %zu test records of %zu bytes\n", n, sizeof(T));
        abort();
    }
    memset(p, 0, size);
    return static_cast<T *>(p);
}

// The owned forms: one record, and an array of n.
template <typename T> Records<T> zeroed_record() { return Records<T>(zeroed_records<T>(1)); }
template <typename T> Records<T[]> zeroed_array(const size_t n) {
    return Records<T[]>(zeroed_records<T>(n));
}

} // namespace quolt_test
