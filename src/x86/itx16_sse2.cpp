// SSE2 lossless 4x4 inverse transform and add, 16-bit samples (10 and 12 bits).
//
// The Walsh-Hadamard butterfly on the 32-bit coefficients in 32-bit
// arithmetic, the result saturated to 16 bits, added with saturation and
// clipped to [0, bitdepth_max]. A conforming block's residual fits in 13 bits,
// so neither saturation can change a sample.
#include <emmintrin.h>

#include "itx.h"
#include "simd_levels.h"

namespace {

// One butterfly over four 32-bit lanes: x[0..3] hold T[0..3] of four lines;
// replaced by T[0..3] afterwards.
inline void wht4(__m128i *const x) {
    const __m128i t0 = _mm_add_epi32(x[0], x[1]), t2 = _mm_sub_epi32(x[2], x[3]);
    const __m128i t4 = _mm_srai_epi32(_mm_sub_epi32(t0, t2), 1);
    const __m128i t3 = _mm_sub_epi32(t4, x[3]), t1 = _mm_sub_epi32(t4, x[1]);
    x[0] = _mm_sub_epi32(t0, t3), x[1] = t3, x[2] = t1, x[3] = _mm_add_epi32(t2, t1);
}

inline void transpose4(__m128i *const x) {
    const __m128i a = _mm_unpacklo_epi32(x[0], x[1]), b = _mm_unpackhi_epi32(x[0], x[1]);
    const __m128i c = _mm_unpacklo_epi32(x[2], x[3]), d = _mm_unpackhi_epi32(x[2], x[3]);
    x[0] = _mm_unpacklo_epi64(a, c), x[1] = _mm_unpackhi_epi64(a, c);
    x[2] = _mm_unpacklo_epi64(b, d), x[3] = _mm_unpackhi_epi64(b, d);
}

} // namespace

// Reads and clears the 16 coefficients; writes the 4x4 samples, 8 bytes a row.
void quolt_inv_txfm_add_wht_wht_4x4_16bpc_sse2(uint16_t *dst, const ptrdiff_t stride,
                                               int32_t *const coeff, const int eob,
                                               const int bitdepth_max) {
    (void)eob;
    const __m128i zero = _mm_setzero_si128();
    __m128i x[4];
    for (int i = 0; i < 4; i++) {
        x[i] = _mm_srai_epi32(_mm_load_si128((const __m128i *)(coeff + 4 * i)), 2);
        _mm_store_si128((__m128i *)(coeff + 4 * i), zero);
    }
    wht4(x);  // rows: the lanes carry the four rows, x[j] column j
    transpose4(x);
    wht4(x);  // columns: the lanes carry the four columns, x[i] row i
    const __m128i r01 = _mm_packs_epi32(x[0], x[1]), r23 = _mm_packs_epi32(x[2], x[3]);
    const __m128i max = _mm_set1_epi16((int16_t)bitdepth_max);
    const __m128i r[2] = {r01, r23};
    for (int i = 0; i < 2; i++) {
        uint16_t *const d0 = dst + (2 * i) * (stride / 2), *const d1 = d0 + stride / 2;
        const __m128i p = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)d0),
                                             _mm_loadl_epi64((const __m128i *)d1));
        const __m128i s = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(p, r[i]), zero), max);
        _mm_storel_epi64((__m128i *)d0, s);
        _mm_storel_epi64((__m128i *)d1, _mm_unpackhi_epi64(s, s));
    }
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_inv_txfm_add_wht_wht_4x4_16bpc_sse2);
}
