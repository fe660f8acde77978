// SSSE3 CDEF direction search and filters of 16-bit blocks (10 and 12 bits).
//
// The filters work in 16-bit lanes throughout, eight samples per step: one
// row of an 8-wide block, or two rows of a 4-wide one. Differences of samples
// lie in -4095..4095, differences against the missing-neighbour value 0xc000
// (-16384) in -20479..-16384, and every constrained value is at most the
// strength (240), so no lane overflows.
#include "cdef_dir_sse.h"
#include "cdef_pad_sse.h"
#include "cdef_sse.h"
#include "simd_levels.h"

namespace {

// Primary tap weights: rows 0 and 1 for an even strength (at the 8-bit
// scale), rows 2 and 3 for an odd one.
alignas(16) const int16_t cdef_pri_tap_words[4][8] = {{4, 4, 4, 4, 4, 4, 4, 4},
                                                      {2, 2, 2, 2, 2, 2, 2, 2},
                                                      {3, 3, 3, 3, 3, 3, 3, 3},
                                                      {3, 3, 3, 3, 3, 3, 3, 3}};

// Tap positions in bytes, 32 dy + 2 dx, for directions 6, 7, 0, 1, ..., 7, 0,
// 1: pair dir + 2 holds the primary taps of dir, pairs dir + 4 and dir the
// secondary ones (dir + 2 and dir - 2), with no wrap.
alignas(16) constexpr int8_t cdef_tap_offsets16[12][2] = {{32, 64}, {32, 62}, {-30, -60}, {2, -28},
                                                          {2, 4},   {2, 36},  {34, 68},   {32, 66},
                                                          {32, 64}, {32, 62}, {-30, -60}, {2, -28}};
static_assert(cdef_pad_offsets_inside(cdef_tap_offsets16, 2), "taps inside the padded block");

// Missing neighbours: as a signed value below every sample and every tap
// maximum, with an absolute value above every 12-bit sample; its
// difference from any sample constrains to 0 (see cdef16_constrain).
constexpr uint16_t CDEF16_SENTINEL = 0xc000;

enum CdefPath { PRI_SEC, PRI_ONLY, SEC_ONLY };

struct Cdef16Taps {
    __m128i strength, shift;
    int off[2]; // bytes
};

// The 8 lanes at byte offset o from the lanes' own positions.
template <int w> CDEF_INLINE __m128i cdef16_lanes(const int16_t *const t, const int o) {
    const char *const p = (const char *)t + o;
    if (w == 8) return _mm_loadu_si128((const __m128i *)p);
    return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)p),
                              _mm_loadl_epi64((const __m128i *)(p + 2 * PITCH)));
}

// sign(p - px) x min(|p - px|, max(0, strength - (|p - px| >> shift))). A
// missing tap has |p - px| >= 16384, and with shift <= damping -
// floor(log2(strength)) <= 10 - floor(log2(strength)) its shifted magnitude
// is at least 2^(4 + floor(log2(strength))) > strength: it gives 0.
CDEF_INLINE __m128i cdef16_constrain(const __m128i p, const __m128i px, const Cdef16Taps &c) {
    const __m128i d = _mm_sub_epi16(p, px);
    const __m128i a = _mm_abs_epi16(d);
    const __m128i m = _mm_min_epi16(a, _mm_subs_epu16(c.strength, _mm_srl_epi16(a, c.shift)));
    return _mm_sign_epi16(m, d);
}

// The running tap maximum (the sentinel, negative, never wins) and the
// minimum of the taps' absolute values (the sentinel's, 16384, never wins;
// samples are their own absolute values).
CDEF_INLINE void cdef16_track(const __m128i p, __m128i *const mx, __m128i *const mn) {
    *mx = _mm_max_epi16(*mx, p);
    *mn = _mm_min_epi16(*mn, _mm_abs_epi16(p));
}

// The constrained pair of taps at +o and -o of distance k.
template <int w, bool track>
CDEF_INLINE __m128i cdef16_pair(const int16_t *const t, const __m128i px, const Cdef16Taps &c,
                                const int k, __m128i *const mx, __m128i *const mn) {
    const __m128i pp = cdef16_lanes<w>(t, c.off[k]), pm = cdef16_lanes<w>(t, -c.off[k]);
    if (track) cdef16_track(pp, mx, mn), cdef16_track(pm, mx, mn);
    return _mm_add_epi16(cdef16_constrain(pp, px, c), cdef16_constrain(pm, px, c));
}

// Filters 8 samples: one row, or rows y and y + 1 of a 4-wide block.
template <int w, CdefPath path>
CDEF_INLINE void cdef16_step(uint16_t *const dst, const ptrdiff_t stride, const int16_t *const t,
                             const Cdef16Taps &pri, const __m128i *const pri_w,
                             const Cdef16Taps &sec0, const Cdef16Taps &sec1) {
    constexpr bool track = path == PRI_SEC;
    const __m128i px = w == 8 ? _mm_load_si128((const __m128i *)t) : cdef16_lanes<w>(t, 0);
    __m128i mx = px, mn = px, sum = _mm_setzero_si128();
    if (path != PRI_ONLY) {
        // Weights 2 and 1 by tap distance: no multiplication.
        const __m128i s0 = _mm_add_epi16(cdef16_pair<w, track>(t, px, sec0, 0, &mx, &mn),
                                         cdef16_pair<w, track>(t, px, sec1, 0, &mx, &mn));
        const __m128i s1 = _mm_add_epi16(cdef16_pair<w, track>(t, px, sec0, 1, &mx, &mn),
                                         cdef16_pair<w, track>(t, px, sec1, 1, &mx, &mn));
        sum = _mm_add_epi16(_mm_add_epi16(s0, s0), s1);
    }
    if (path != SEC_ONLY) {
        const __m128i p0 = cdef16_pair<w, track>(t, px, pri, 0, &mx, &mn);
        const __m128i p1 = cdef16_pair<w, track>(t, px, pri, 1, &mx, &mn);
        sum = _mm_add_epi16(
            sum, _mm_add_epi16(_mm_mullo_epi16(p0, pri_w[0]), _mm_mullo_epi16(p1, pri_w[1])));
    }
    // (8 + sum - (sum < 0)) >> 4, the rounding multiply-high by 2048 being
    // (x + 8) >> 4 for every 16-bit x.
    sum = _mm_add_epi16(sum, _mm_srai_epi16(sum, 15));
    __m128i r = _mm_add_epi16(px, _mm_mulhrs_epi16(sum, _mm_set1_epi16(2048)));
    if (path == PRI_SEC) r = _mm_max_epi16(_mm_min_epi16(r, mx), mn);
    if (w == 8) {
        _mm_store_si128((__m128i *)dst, r);
    } else {
        _mm_storel_epi64((__m128i *)dst, r);
        _mm_storel_epi64((__m128i *)((char *)dst + stride), _mm_unpackhi_epi64(r, r));
    }
}

template <int w, int h, CdefPath path>
CDEF_INLINE void cdef16_rows(uint16_t *const dst, const ptrdiff_t stride, const int16_t *const t,
                             const Cdef16Taps &pri, const __m128i *const pri_w,
                             const Cdef16Taps &sec0, const Cdef16Taps &sec1) {
    constexpr int step = w == 8 ? 1 : 2;
    for (int y = 0; y < h; y += step)
        cdef16_step<w, path>((uint16_t *)((char *)dst + y * stride), stride, t + y * PITCH, pri,
                             pri_w, sec0, sec1);
}

// A strength (at most 240) in the eight 16-bit lanes: the sentinel's bytes
// read as a shuffle (0x00, 0xc0 repeated) put the low byte in the low half of
// every lane and zero in the high half.
CDEF_INLINE Cdef16Taps cdef16_taps(const int strength, const int shift, const int dir) {
    Cdef16Taps c;
    c.strength =
        _mm_shuffle_epi8(_mm_cvtsi32_si128(strength), _mm_set1_epi16((short)CDEF16_SENTINEL));
    c.shift = _mm_cvtsi32_si128(shift);
    c.off[0] = cdef_tap_offsets16[dir][0];
    c.off[1] = cdef_tap_offsets16[dir][1];
    return c;
}

// Strengths and damping at the sample scale: pri_strength 0..15 << (bits - 8),
// sec_strength {0, 1, 2, 4} << (bits - 8), damping 2..6 + bits - 8.
template <int w, int h>
CDEF_INLINE void cdef_filter_16bpc(uint16_t *const dst, const ptrdiff_t stride,
                                   const uint16_t (*const left)[2], const uint16_t *const top,
                                   const uint16_t *const bottom, const int pri_strength,
                                   const int sec_strength, const int dir, const int damping,
                                   const unsigned edges, const int bitdepth_max) {
    alignas(16) int16_t buf[cdef_pad_elements(h)];
    int16_t *const t = buf + CDEF_PAD_ORIGIN;
    cdef_pad<w, h, CDEF16_SENTINEL>(t, dst, stride, left, top, bottom, edges);

    int pri_shift = pri_strength ? damping - (31 - __builtin_clz((unsigned)pri_strength)) : 0;
    pri_shift = pri_shift > 0 ? pri_shift : 0;
    // The strength's parity at the 8-bit scale: bit 2 at 10 bits, bit 4 at 12.
    const int odd = ((bitdepth_max == 1023 ? pri_strength * 4 : pri_strength) & 16) != 0;
    const __m128i pri_w[2] = {_mm_load_si128((const __m128i *)cdef_pri_tap_words[2 * odd]),
                              _mm_load_si128((const __m128i *)cdef_pri_tap_words[2 * odd + 1])};
    const Cdef16Taps pri = cdef16_taps(pri_strength, pri_shift, dir + 2);
    // damping - log2(sec_strength) is never negative in the argument ranges.
    const int sec_shift = sec_strength ? damping - __builtin_ctz((unsigned)sec_strength) : 0;
    const Cdef16Taps sec0 = cdef16_taps(sec_strength, sec_shift, dir + 4);
    const Cdef16Taps sec1 = cdef16_taps(sec_strength, sec_shift, dir);
    if (pri_strength && sec_strength)
        cdef16_rows<w, h, PRI_SEC>(dst, stride, t, pri, pri_w, sec0, sec1);
    else if (!sec_strength) cdef16_rows<w, h, PRI_ONLY>(dst, stride, t, pri, pri_w, sec0, sec1);
    else cdef16_rows<w, h, SEC_ONLY>(dst, stride, t, pri, pri_w, sec0, sec1);
}

} // namespace

QUOLT_CDEF_DIR_DECL(quolt_cdef_dir_16bpc_ssse3, uint16_t) {
    return cdef_dir_16bpc(src, stride, variance, bitdepth_max);
}

QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_8x8_16bpc_ssse3, uint16_t) {
    cdef_filter_16bpc<8, 8>(dst, stride, left, top, bottom, pri_strength, sec_strength, dir,
                            damping, edges, bitdepth_max);
}
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_4x8_16bpc_ssse3, uint16_t) {
    cdef_filter_16bpc<4, 8>(dst, stride, left, top, bottom, pri_strength, sec_strength, dir,
                            damping, edges, bitdepth_max);
}
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_4x4_16bpc_ssse3, uint16_t) {
    cdef_filter_16bpc<4, 4>(dst, stride, left, top, bottom, pri_strength, sec_strength, dir,
                            damping, edges, bitdepth_max);
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_cdef_dir_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_cdef_filter_8x8_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_cdef_filter_4x8_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_cdef_filter_4x4_16bpc_ssse3);
}
