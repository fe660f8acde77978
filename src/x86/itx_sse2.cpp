// SSE2 lossless 4x4 inverse transform and add, 8-bit samples.
//
// The Walsh-Hadamard butterfly in 16-bit wrapping arithmetic, with no
// rounding. The lifting steps are invertible, so the values a conforming
// block passes through are the forward transform's of its residual (9 bits):
// none comes near the 16-bit range, and the result is the portable one.
#include <emmintrin.h>

#include <cstring>

#include "itx.h"
#include "simd_levels.h"

namespace {

// One butterfly over four lanes: x0..x3 hold T[0..3] of four lines, in their
// low four lanes; out[0..3] get T[0..3] afterwards.
inline void wht4(const __m128i x0, const __m128i x1, const __m128i x2, const __m128i x3,
                 __m128i *const out) {
    const __m128i a = _mm_add_epi16(x0, x1), d = _mm_sub_epi16(x2, x3);
    const __m128i e = _mm_srai_epi16(_mm_sub_epi16(a, d), 1);
    const __m128i b = _mm_sub_epi16(e, x3), c = _mm_sub_epi16(e, x1);
    out[0] = _mm_sub_epi16(a, b), out[1] = b, out[2] = c, out[3] = _mm_add_epi16(d, c);
}

// Four 4-lane vectors (lane r: line r) into (row 0 | row 1), (row 2 | row 3).
inline void transpose4(const __m128i *const o, __m128i *const r) {
    const __m128i ab = _mm_unpacklo_epi16(o[0], o[1]), cd = _mm_unpacklo_epi16(o[2], o[3]);
    r[0] = _mm_unpacklo_epi32(ab, cd), r[1] = _mm_unpackhi_epi32(ab, cd);
}

inline __m128i load4(const uint8_t *const p) {
    int32_t w;
    memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(w);
}
inline void store4(uint8_t *const p, const __m128i v) {
    const int32_t w = _mm_cvtsi128_si32(v);
    memcpy(p, &w, 4);
}

} // namespace

// Reads and clears the 16 coefficients; writes the 4x4 samples, 4 bytes a row.
void quolt_inv_txfm_add_wht_wht_4x4_8bpc_sse2(uint8_t *dst, const ptrdiff_t stride,
                                              int16_t *const coeff, const int eob,
                                              const int bitdepth_max) {
    (void)eob, (void)bitdepth_max;
    const __m128i zero = _mm_setzero_si128();
    __m128i c01 = _mm_load_si128((const __m128i *)coeff);
    __m128i c23 = _mm_load_si128((const __m128i *)(coeff + 8));
    _mm_store_si128((__m128i *)coeff, zero);
    _mm_store_si128((__m128i *)(coeff + 8), zero);
    c01 = _mm_srai_epi16(c01, 2), c23 = _mm_srai_epi16(c23, 2);
    // Rows: the lanes carry the four rows; (column 0 | column 1), (2 | 3).
    __m128i o[4], r[2];
    wht4(c01, _mm_srli_si128(c01, 8), c23, _mm_srli_si128(c23, 8), o);
    transpose4(o, r);
    // Columns: the lanes carry the four columns; (row 0 | row 1), (2 | 3).
    wht4(r[0], _mm_srli_si128(r[0], 8), r[1], _mm_srli_si128(r[1], 8), o);
    for (int y = 0; y < 4; y++, dst += stride) {
        const __m128i p = _mm_unpacklo_epi8(load4(dst), zero);
        store4(dst, _mm_packus_epi16(_mm_add_epi16(p, o[y]), zero));
    }
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_inv_txfm_add_wht_wht_4x4_8bpc_sse2);
}
