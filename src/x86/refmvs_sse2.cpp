// SSE2 motion-record splat.
//
// Four consecutive 12-byte records fill exactly three 16-byte vectors, so a
// row of bw4 >= 4 records is bw4 / 4 groups of three stores; two records take
// a 16 + 8 byte store and a single record a plain copy. Every store is
// unaligned and stays inside the block.
#include <emmintrin.h>

#include <cstring>

#include "refmvs.h"
#include "simd_levels.h"

void quolt_splat_mv_sse2(MvBlockInfo **const rows, const MvBlockInfo *const rec, const int bx4,
                         const int bw4, const int bh4) {
    if (bw4 == 1) {
        // One record per row: a plain copy is quicker than building vectors.
        const MvBlockInfo v = *rec;
        for (int i = 0; i < bh4; i++) rows[i][bx4] = v;
        return;
    }
    uint32_t d[3];
    memcpy(d, rec, sizeof(d));
    const __m128i v0 = _mm_set_epi32((int)d[0], (int)d[2], (int)d[1], (int)d[0]);
    const __m128i v1 = _mm_set_epi32((int)d[1], (int)d[0], (int)d[2], (int)d[1]);
    const __m128i v2 = _mm_set_epi32((int)d[2], (int)d[1], (int)d[0], (int)d[2]);
    for (int i = 0; i < bh4; i++) {
        uint8_t *p = (uint8_t *)(rows[i] + bx4);
        if (bw4 >= 4) {
            for (int j = 0; j < bw4; j += 4, p += 48) {
                _mm_storeu_si128((__m128i *)p, v0);
                _mm_storeu_si128((__m128i *)(p + 16), v1);
                _mm_storeu_si128((__m128i *)(p + 32), v2);
            }
        } else {
            _mm_storeu_si128((__m128i *)p, v0);
            _mm_storel_epi64((__m128i *)(p + 16), v1);
        }
    }
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_splat_mv_sse2);
}
