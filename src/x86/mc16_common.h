// Helpers of the 16-bit SSSE3 motion-compensation files: loads and stores of
// 4, 8 and 16 bytes, row addressing, filter codes and tap rows. Included by
// each mc16 SIMD file, each building its own copy: everything has internal
// linkage.
#pragma once

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mc_filter_codes.h"
#include "tables.h"

namespace {

#define MC16_INLINE inline __attribute__((always_inline))

MC16_INLINE __m128i loadu(const void *const p) { return _mm_loadu_si128((const __m128i *)p); }
MC16_INLINE __m128i loada(const void *const p) { return _mm_load_si128((const __m128i *)p); }
MC16_INLINE __m128i loadl(const void *const p) { return _mm_loadl_epi64((const __m128i *)p); }
MC16_INLINE __m128i load32(const void *const p) {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
MC16_INLINE void storeu(void *const p, const __m128i v) { _mm_storeu_si128((__m128i *)p, v); }
MC16_INLINE void storea(void *const p, const __m128i v) { _mm_store_si128((__m128i *)p, v); }
MC16_INLINE void storel(void *const p, const __m128i v) { _mm_storel_epi64((__m128i *)p, v); }
// The high 8 bytes.
MC16_INLINE void storeh(void *const p, const __m128i v) { storel(p, _mm_unpackhi_epi64(v, v)); }
MC16_INLINE void store32(void *const p, const __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
}

// Row y of a block of T with a byte stride.
template <typename T> MC16_INLINE T *row_of(T *const p, const ptrdiff_t stride, const int y) {
    return (T *)((char *)p + (ptrdiff_t)y * stride);
}
template <typename T>
MC16_INLINE const T *row_of(const T *const p, const ptrdiff_t stride, const int y) {
    return (const T *)((const char *)p + (ptrdiff_t)y * stride);
}

MC16_INLINE __m128i bytes(const int8_t b0, const int8_t b1, const int8_t b2, const int8_t b3,
                          const int8_t b4, const int8_t b5, const int8_t b6, const int8_t b7,
                          const int8_t b8, const int8_t b9, const int8_t b10, const int8_t b11,
                          const int8_t b12, const int8_t b13, const int8_t b14, const int8_t b15) {
    return _mm_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
}

// Signed bytes (the low 8) to 16-bit lanes, and to the high byte of 16-bit
// lanes (the value times 256).
MC16_INLINE __m128i widen_s8(const __m128i v) { return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8); }
MC16_INLINE __m128i widen_s8_x256(const __m128i v) {
    return _mm_unpacklo_epi8(_mm_setzero_si128(), v);
}

MC16_INLINE __m128i madd(const __m128i a, const __m128i b) { return _mm_madd_epi16(a, b); }
MC16_INLINE __m128i clamp_px(const __m128i v, const __m128i maxv) {
    return _mm_max_epi16(_mm_min_epi16(v, maxv), _mm_setzero_si128());
}

// Tap pair j (taps 2j, 2j + 1 of eight 16-bit taps) in every 32-bit lane.
template <int j> MC16_INLINE __m128i tap_pair(const __m128i taps) {
    return _mm_shuffle_epi32(taps, j * 0x55);
}

// Eight 16-bit taps as four tap pairs, each in every 32-bit lane, for the
// multiply-add of 16-bit sample pairs.
struct Taps8 {
    __m128i t01, t23, t45, t67;
    MC16_INLINE explicit Taps8(const __m128i t16)
        : t01(tap_pair<0>(t16)), t23(tap_pair<1>(t16)), t45(tap_pair<2>(t16)),
          t67(tap_pair<3>(t16)) {}
};


MC16_INLINE const int8_t *subpel_row(const int n) {
    return (const int8_t *)quolt_mc_subpel_filters + 8 * (n - 1);
}

// The filter taps that stand for phase 0: 64 on the tap of the integer
// position (tap 3 of eight; the second of the four taps 2..5).
alignas(16) const int8_t mc16_identity8[8] = {0, 0, 0, 64, 0, 0, 0, 0};
alignas(16) const int8_t mc16_identity4[4] = {0, 64, 0, 0};

} // namespace
