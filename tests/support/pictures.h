// Test helpers for decoded pictures: a checksum over the visible samples and
// a picture allocator that counts live pictures.
#pragma once

#include <atomic>
#include <cstdint>

#include "quolt/quolt.h"

namespace quolt_test {

// FNV-1a over the visible samples of every plane. Reads each visible sample
// once, so the sanitizers also see a plane that is too short.
uint64_t picture_hash(const quolt::Picture &p);

// Picture allocator that counts live pictures, with planes padded to whole
// 128x128 superblocks as the allocator contract asks. Every picture must be
// released by the time the decoder is closed.
struct CountingAllocator {
    std::atomic<int> live{0};
    static int alloc(quolt::Picture *p, void *opaque);
    static void release(quolt::Picture *p, void *opaque);
};

} // namespace quolt_test
