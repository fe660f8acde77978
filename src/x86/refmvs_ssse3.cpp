// SSSE3 saving of temporal motion vectors.
//
// Same results as the portable routine. Each block's 5-byte entry is spread
// over a 16-byte pattern by one byte shuffle, and the block's run of n
// entries (5n bytes) is written with overlapping stores that start and end
// inside the run, so nothing outside it is touched. Records are read with
// 8- and 4-byte loads: no load leaves its record.
#include <tmmintrin.h>

#include <cstdlib>
#include <cstring>

#include "common.h"
#include "refmvs.h"
#include "tables.h"
#include "simd_levels.h"

namespace {

// Entry bytes 0..4 repeated from byte 0 (p0) and from byte 4 (p4).
alignas(16) const uint8_t pattern0[16] = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0};
alignas(16) const uint8_t pattern4[16] = {4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4};

// Width of each shape in 8x8 columns, at least 1.
struct SaveWidths {
    uint8_t w8[256];
    SaveWidths() {
        for (int i = 0; i < 256; i++) w8[i] = 1;
        for (int i = 0; i < N_BS_SIZES; i++) w8[i] = (uint8_t)((quolt_block_dimensions[i][0] + 1) >> 1);
    }
};

inline bool saveable(const uint32_t mv) {
    const int y = (int16_t)(mv & 0xffff), x = (int16_t)(mv >> 16);
    return abs(y) < 4096 && abs(x) < 4096;
}

inline void store4(uint8_t *const p, const __m128i v) {
    const int32_t w = _mm_cvtsi128_si32(v);
    memcpy(p, &w, 4);
}

// Writes n (>= 1) copies of the entry held in the low 5 bytes of e.
inline void store_run(uint8_t *const dst, const __m128i e, const int n) {
    const __m128i p0 = _mm_shuffle_epi8(e, _mm_load_si128((const __m128i *)pattern0));
    const int len = 5 * n;
    if (n >= 4) {
        int off = 0;
        for (; off + 16 <= len; off += 15) _mm_storeu_si128((__m128i *)(dst + off), p0);
        if (off < len) {
            // The last 16 bytes end the run; they start at entry byte 4.
            const __m128i p4 = _mm_shuffle_epi8(e, _mm_load_si128((const __m128i *)pattern4));
            _mm_storeu_si128((__m128i *)(dst + len - 16), p4);
        }
    } else if (n == 3) {
        _mm_storel_epi64((__m128i *)dst, p0);
        _mm_storel_epi64((__m128i *)(dst + 7), _mm_srli_si128(p0, 7));
    } else if (n == 2) {
        _mm_storel_epi64((__m128i *)dst, p0);
        store4(dst + 6, _mm_srli_si128(p0, 6));
    } else {
        store4(dst, p0);
        store4(dst + 1, _mm_srli_si128(p0, 1));
    }
}

} // namespace

void quolt_save_tmvs_ssse3(TemporalMv *tmv_map, const ptrdiff_t stride, MvBlockInfo *const *const rows,
                           const uint8_t *const ref_sign, const int col_end8, const int row_end8,
                           const int col_start8, const int row_start8) {
    static const SaveWidths widths;
    for (int y = row_start8; y < row_end8; y++, tmv_map += stride) {
        const MvBlockInfo *const b = rows[2 * (y & 15)];
        uint8_t *const dst = (uint8_t *)tmv_map;
        for (int x = col_start8; x < col_end8;) {
            const MvBlockInfo *const c = &b[2 * x + 1];
            uint32_t mv[2];
            memcpy(mv, c->mv, 8);
            const int r0 = c->ref.ref0, r1 = c->ref.ref1;
            const int n = imin(widths.w8[c->bs], (int)stride - x);
            uint64_t entry = 0;
            if ((unsigned)(r1 - 1) < 7 && ref_sign[r1 - 1] && saveable(mv[1]))
                entry = mv[1] | (uint64_t)(uint8_t)r1 << 32;
            else if ((unsigned)(r0 - 1) < 7 && ref_sign[r0 - 1] && saveable(mv[0]))
                entry = mv[0] | (uint64_t)(uint8_t)r0 << 32;
            if (n > 0) store_run(dst + 5 * x, _mm_loadl_epi64((const __m128i *)&entry), n);
            x += imax(n, 1);
        }
    }
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_save_tmvs_ssse3);
}
