/*
 * Hashes the visible bytes of a decoded picture row by row, leaving out stride padding, and
 * supplies picture memory as one aligned block per picture. The allocator's two callbacks share a
 * live counter through the opaque pointer.
 */
#include "pictures.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace quolt_test {

uint64_t picture_hash(const quolt::Picture &p) {
    uint64_t h = 1469598103934665603ull;
    const int bytes = p.bpc > 8 ? 2 : 1;
    const int planes = p.chroma_layout == QUOLT_CHROMA_LAYOUT_400 ? 1 : 3;
    for (int pl = 0; pl < planes; pl++) {
        const int ssx = pl && p.chroma_layout != QUOLT_CHROMA_LAYOUT_444;
        const int ssy = pl && p.chroma_layout == QUOLT_CHROMA_LAYOUT_420;
        // Odd sizes round up: 4:2:0 at width 5 has 3 chroma samples per row.
        const int w = (p.width + ssx) >> ssx, ht = (p.height + ssy) >> ssy;
        for (int y = 0; y < ht; y++) {
            const uint8_t *row = (const uint8_t *)p.data[pl] + (ptrdiff_t)y * p.stride[pl > 0];
            for (int i = 0; i < w * bytes; i++) h = (h ^ row[i]) * 1099511628211ull;
        }
    }
    return h;
}

int CountingAllocator::alloc(quolt::Picture *p, void *opaque) {
    const int ss_ver = p->chroma_layout == QUOLT_CHROMA_LAYOUT_420;
    // Rounds up to a multiple of 128, so 130 rows become 256.
    const int h = (p->height + 127) & ~127;
    const ptrdiff_t stride = (ptrdiff_t)((p->width + 127) & ~127) * (p->bpc > 8 ? 2 : 1);
    const size_t luma = (size_t)stride * h;
    const size_t chroma =
        p->chroma_layout == QUOLT_CHROMA_LAYOUT_400 ? 0 : (size_t)stride * (h >> ss_ver);
    void *mem = nullptr;
    // Failure returns before the counter is raised, so no release is owed.
    if (posix_memalign(&mem, 64, luma + 2 * chroma)) return -ENOMEM;
    p->data[0] = mem;
    p->data[1] = chroma ? (uint8_t *)mem + luma : nullptr;
    p->data[2] = chroma ? (uint8_t *)mem + luma + chroma : nullptr;
    p->stride[0] = p->stride[1] = stride;
    p->alloc_handle = mem;
    ((CountingAllocator *)opaque)->live++;
    return 0;
}

void CountingAllocator::release(quolt::Picture *p, void *opaque) {
    // All planes lie in this one block, so a single free covers them.
    free(p->alloc_handle);
    ((CountingAllocator *)opaque)->live--;
}

} // namespace quolt_test
