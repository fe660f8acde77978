// The 8-bit CDEF filters, written once over a thin per-level layer and built
// in the SSE2, SSSE3 and SSE4.1 files with that file's flags. The levels
// differ only in how a few vector operations are composed (see the layer
// below); the padded block, the order of operations and the results are the
// same. Everything here has internal linkage.
#pragma once

#include "cdef_pad_sse.h"
#include "cdef_sse.h"

namespace {

// ---- constants ----------------------------------------------------------------

// Pairs byte i of the +offset differences with byte i of the -offset ones.
[[maybe_unused]] alignas(16) const uint8_t cdef_interleave_shuffle[16] = {
    0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
// Row s clears the low s bits of every byte, so that a 16-bit logical shift by
// s acts as a byte shift.
alignas(16) const uint8_t cdef_shift_masks[8][8] = {
    {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
    {0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe},
    {0xfc, 0xfc, 0xfc, 0xfc, 0xfc, 0xfc, 0xfc, 0xfc},
    {0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8, 0xf8},
    {0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0},
    {0xe0, 0xe0, 0xe0, 0xe0, 0xe0, 0xe0, 0xe0, 0xe0},
    {0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0},
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}};
// Primary tap weights, row 2 x (strength & 1) + tap distance: {4, 2} for an
// even strength, {3, 3} for an odd one.
alignas(16) const int8_t cdef_pri_tap_bytes[4][8] = {{4, 4, 4, 4, 4, 4, 4, 4},
                                                     {2, 2, 2, 2, 2, 2, 2, 2},
                                                     {3, 3, 3, 3, 3, 3, 3, 3},
                                                     {3, 3, 3, 3, 3, 3, 3, 3}};
// Secondary tap weights by tap distance.
alignas(16) const int8_t cdef_sec_tap_bytes[2][8] = {{2, 2, 2, 2, 2, 2, 2, 2},
                                                     {1, 1, 1, 1, 1, 1, 1, 1}};

// Tap positions 16 dy + dx (the directions' (dy, dx) per tap distance), for
// directions 0..7 and again 0..5, so that dir + 6 needs no wrap.
alignas(16) constexpr int8_t cdef_tap_offsets8[14][2] = {
    {-15, -30}, {1, -14},   {1, 2},   {1, 18}, {17, 34}, {16, 33}, {16, 32},
    {16, 31},   {-15, -30}, {1, -14}, {1, 2},  {1, 18},  {17, 34}, {16, 33}};
static_assert(cdef_pad_offsets_inside(cdef_tap_offsets8, 1), "taps inside the padded block");

// ---- the per-level layer -----------------------------------------------------

// Missing neighbours. The SSE4.1 form uses 0x8000, which neither the signed
// maximum nor the unsigned minimum ever picks; SSE2 has no unsigned 16-bit
// minimum, so its forms use 0x7fff, which the signed minimum never picks and
// which is masked out before the signed maximum.
#if defined(__SSE4_1__)
constexpr uint16_t CDEF_SENTINEL = 0x8000;
#else
constexpr uint16_t CDEF_SENTINEL = 0x7fff;
#endif

// An 8-byte table row in both halves of a vector.
CDEF_INLINE __m128i cdef_row_dup(const void *const row) {
#if defined(__SSSE3__)
    return _mm_castpd_si128(_mm_loaddup_pd((const double *)row));
#else
    const __m128i v = _mm_loadl_epi64((const __m128i *)row);
    return _mm_unpacklo_epi64(v, v);
#endif
}

// A strength (0..15) in all 16 bytes.
CDEF_INLINE __m128i cdef_broadcast(const int s) {
#if defined(__SSSE3__)
    return _mm_shuffle_epi8(_mm_cvtsi32_si128(s), _mm_setzero_si128());
#else
    const __m128i v =
        _mm_shufflelo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(s), _mm_cvtsi32_si128(s)), 0);
    return _mm_unpacklo_epi64(v, v);
#endif
}

// Bytes 2i and 2i + 1: byte i and byte i + 8 of d.
CDEF_INLINE __m128i cdef_interleave(const __m128i d) {
#if defined(__SSSE3__)
    return _mm_shuffle_epi8(d, _mm_load_si128((const __m128i *)cdef_interleave_shuffle));
#else
    return _mm_unpackhi_epi8(_mm_slli_si128(d, 8), d);
#endif
}

// a = |d| as unsigned bytes (-128 gives 128); *w = w x sign(d), where a zero
// difference may keep +w at SSE2 (its a, and so its constrained value, is 0).
CDEF_INLINE __m128i cdef_abs_sign(const __m128i d, __m128i *const w) {
#if defined(__SSSE3__)
    *w = _mm_sign_epi8(*w, d);
    return _mm_abs_epi8(d);
#else
    const __m128i neg = _mm_cmpgt_epi8(_mm_setzero_si128(), d);
    *w = _mm_xor_si128(_mm_add_epi8(*w, neg), neg);
    return _mm_xor_si128(_mm_add_epi8(d, neg), neg);
#endif
}

// Unsigned m times signed w per byte, adjacent pairs added into 16-bit
// lanes. The values are small (m <= 15, |w| <= 4): no saturation.
CDEF_INLINE __m128i cdef_madd(const __m128i m, const __m128i w) {
#if defined(__SSSE3__)
    return _mm_maddubs_epi16(m, w);
#else
    // High bytes: m_hi x w_hi by a multiply-low; low bytes: (m_lo << 8) x
    // (w_lo << 8) by a signed multiply-high, exact since the product is a
    // multiple of 2^16.
    const __m128i hi = _mm_mullo_epi16(_mm_srli_epi16(m, 8), _mm_srai_epi16(w, 8));
    const __m128i lo = _mm_mulhi_epi16(_mm_slli_epi16(m, 8), _mm_slli_epi16(w, 8));
    return _mm_add_epi16(hi, lo);
#endif
}

// (x + 8) >> 4, arithmetic, for every 16-bit x.
CDEF_INLINE __m128i cdef_round(const __m128i x) {
#if defined(__SSSE3__)
    return _mm_mulhrs_epi16(x, _mm_set1_epi16(2048));
#else
    return _mm_srai_epi16(_mm_add_epi16(x, _mm_set1_epi16(8)), 4);
#endif
}

// The running maximum and minimum of the present taps.
CDEF_INLINE void cdef_track(const __m128i p, __m128i *const mx, __m128i *const mn) {
#if defined(__SSE4_1__)
    *mx = _mm_max_epi16(*mx, p);
    *mn = _mm_min_epu16(*mn, p);
#else
    *mn = _mm_min_epi16(*mn, p);
    // A missing tap counts as 0, which never exceeds the centre sample.
    *mx = _mm_max_epi16(*mx, _mm_andnot_si128(_mm_cmpeq_epi16(p, _mm_set1_epi16(0x7fff)), p));
#endif
}

// ---- the filter ----------------------------------------------------------------

enum CdefPath { PRI_SEC, PRI_ONLY, SEC_ONLY };

struct CdefTaps {
    __m128i strength, mask, shift, weight[2];
    int off[2];
};

// The 8 lanes at element o from the lanes' own positions: one row of 8, or
// for 4-wide blocks rows y (lanes 0..3) and y + 1 (lanes 4..7).
template <int w> CDEF_INLINE __m128i cdef_lanes(const int16_t *const t, const int o) {
    if (w == 8) return _mm_loadu_si128((const __m128i *)(t + o));
    return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)(t + o)),
                              _mm_loadl_epi64((const __m128i *)(t + PITCH + o)));
}

// sum += the weighted constrained differences of the taps at +o and -o.
// Differences against a sentinel saturate to +127 (or -128 for 0x8000
// against 0); a magnitude of 127 or more always constrains to 0 in the
// argument ranges (127 >> shift >= strength for shift = damping -
// floor(log2(strength)), damping <= 6), so saturation changes nothing.
template <int w, bool track>
CDEF_INLINE void cdef_tap(const int16_t *const t, const __m128i px, const CdefTaps &c, const int k,
                          __m128i *const sum, __m128i *const mx, __m128i *const mn) {
    const __m128i pp = cdef_lanes<w>(t, c.off[k]), pm = cdef_lanes<w>(t, -c.off[k]);
    if (track) cdef_track(pp, mx, mn), cdef_track(pm, mx, mn);
    const __m128i d =
        cdef_interleave(_mm_packs_epi16(_mm_sub_epi16(pp, px), _mm_sub_epi16(pm, px)));
    __m128i wt = c.weight[k];
    const __m128i a = cdef_abs_sign(d, &wt);
    // min(a, max(0, strength - (a >> shift))) per byte.
    const __m128i s = _mm_srl_epi16(_mm_and_si128(a, c.mask), c.shift);
    const __m128i m = _mm_min_epu8(a, _mm_subs_epu8(c.strength, s));
    *sum = _mm_add_epi16(*sum, cdef_madd(m, wt));
}

// Filters 8 samples: one row, or rows y and y + 1 of a 4-wide block.
template <int w, CdefPath path>
CDEF_INLINE void cdef_step(uint8_t *const dst, const ptrdiff_t stride, const int16_t *const t,
                           const CdefTaps &pri, const CdefTaps &sec0, const CdefTaps &sec1) {
    constexpr bool track = path == PRI_SEC;
    const __m128i px = w == 8 ? _mm_load_si128((const __m128i *)t) : cdef_lanes<w>(t, 0);
    __m128i sum = _mm_setzero_si128(), mx = px, mn = px;
    for (int k = 1; k >= 0; k--) {
        if (path != SEC_ONLY) cdef_tap<w, track>(t, px, pri, k, &sum, &mx, &mn);
        if (path != PRI_ONLY) {
            cdef_tap<w, track>(t, px, sec0, k, &sum, &mx, &mn);
            cdef_tap<w, track>(t, px, sec1, k, &sum, &mx, &mn);
        }
    }
    // (8 + sum - (sum < 0)) >> 4.
    sum = _mm_add_epi16(sum, _mm_srai_epi16(sum, 15));
    __m128i r = _mm_add_epi16(px, cdef_round(sum));
    if (path == PRI_SEC) r = _mm_max_epi16(_mm_min_epi16(r, mx), mn);
    r = _mm_packus_epi16(r, r);
    if (w == 8) {
        _mm_storel_epi64((__m128i *)dst, r);
    } else {
        const uint32_t a = (uint32_t)_mm_cvtsi128_si32(r),
                       b = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(r, 4));
        memcpy(dst, &a, 4);
        memcpy(dst + stride, &b, 4);
    }
}

template <int w, int h, CdefPath path>
CDEF_INLINE void cdef_rows(uint8_t *const dst, const ptrdiff_t stride, const int16_t *const t,
                           const CdefTaps &pri, const CdefTaps &sec0, const CdefTaps &sec1) {
    constexpr int step = w == 8 ? 1 : 2;
    for (int y = 0; y < h; y += step)
        cdef_step<w, path>(dst + y * stride, stride, t + y * PITCH, pri, sec0, sec1);
}

// Taps of one kind and direction: strength, shift count and its byte mask,
// the weights of both distances and the two offsets.
CDEF_INLINE CdefTaps cdef_taps(const int strength, const int shift,
                               const int8_t (*const weights)[8], const int dir) {
    CdefTaps c;
    c.strength = cdef_broadcast(strength);
    c.mask = cdef_row_dup(cdef_shift_masks[shift]);
    c.shift = _mm_cvtsi32_si128(shift);
    c.weight[0] = cdef_row_dup(weights[0]);
    c.weight[1] = cdef_row_dup(weights[1]);
    c.off[0] = cdef_tap_offsets8[dir][0];
    c.off[1] = cdef_tap_offsets8[dir][1];
    return c;
}

// pri_strength 0..15, sec_strength 0, 1, 2 or 4, damping 2..6, dir 0..7.
template <int w, int h>
CDEF_INLINE void
cdef_filter_8bpc(uint8_t *const dst, const ptrdiff_t stride, const uint8_t (*const left)[2],
                 const uint8_t *const top, const uint8_t *const bottom, const int pri_strength,
                 const int sec_strength, const int dir, const int damping, const unsigned edges) {
    alignas(16) int16_t buf[cdef_pad_elements(h)];
    int16_t *const t = buf + CDEF_PAD_ORIGIN;
    cdef_pad<w, h, CDEF_SENTINEL>(t, dst, stride, left, top, bottom, edges);

    // A strength's log2 is taken only when it is non-zero.
    const int pri_shift = pri_strength ? damping - (31 - __builtin_clz((unsigned)pri_strength)) : 0;
    const int sec_shift = sec_strength ? damping - __builtin_ctz((unsigned)sec_strength) : 0;
    const CdefTaps pri = cdef_taps(pri_strength, pri_shift > 0 ? pri_shift : 0,
                                   cdef_pri_tap_bytes + 2 * (pri_strength & 1), dir);
    if (pri_strength && sec_strength) {
        const CdefTaps sec0 = cdef_taps(sec_strength, sec_shift, cdef_sec_tap_bytes, dir + 2);
        const CdefTaps sec1 = cdef_taps(sec_strength, sec_shift, cdef_sec_tap_bytes, dir + 6);
        cdef_rows<w, h, PRI_SEC>(dst, stride, t, pri, sec0, sec1);
    } else if (!sec_strength) {
        // Also both strengths 0: every constrained value is 0.
        cdef_rows<w, h, PRI_ONLY>(dst, stride, t, pri, pri, pri);
    } else {
        const int s = sec_shift > 0 ? sec_shift : 0;
        const CdefTaps sec0 = cdef_taps(sec_strength, s, cdef_sec_tap_bytes, dir + 2);
        const CdefTaps sec1 = cdef_taps(sec_strength, s, cdef_sec_tap_bytes, dir + 6);
        cdef_rows<w, h, SEC_ONLY>(dst, stride, t, pri, sec0, sec1);
    }
}

} // namespace

// The three routines of one level.
#define QUOLT_CDEF_FILTERS_8BPC(level)                                                             \
    QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_8x8_8bpc_##level, uint8_t) {                          \
        cdef_filter_8bpc<8, 8>(dst, stride, left, top, bottom, pri_strength, sec_strength, dir,    \
                               damping, edges);                                                    \
        (void)bitdepth_max;                                                                        \
    }                                                                                              \
    QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_4x8_8bpc_##level, uint8_t) {                          \
        cdef_filter_8bpc<4, 8>(dst, stride, left, top, bottom, pri_strength, sec_strength, dir,    \
                               damping, edges);                                                    \
        (void)bitdepth_max;                                                                        \
    }                                                                                              \
    QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_4x4_8bpc_##level, uint8_t) {                          \
        cdef_filter_8bpc<4, 4>(dst, stride, left, top, bottom, pri_strength, sec_strength, dir,    \
                               damping, edges);                                                    \
        (void)bitdepth_max;                                                                        \
    }
