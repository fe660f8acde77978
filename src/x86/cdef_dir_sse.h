// The CDEF direction search after the load: the eight directional costs of an
// 8x8 block of 8-bit samples, the best direction and its variance. Shared by
// the 8-bit and 16-bit SSSE3 and SSE4.1 searches (the 16-bit ones reduce
// their samples to 8 bits first) and built with the level of the file that
// includes it: with SSE4.1 the 32-bit multiply and maximum are single
// instructions, with SSSE3 they are composed of 16-bit ones. Everything here
// has internal linkage.
#pragma once

#include "cdef_sse.h"

#if !defined(__SSSE3__)
#error "the direction search needs SSSE3"
#endif

namespace {

// The weights of the directions with 15 partial sums, 840 / n for a sum of n
// samples (n = 1..8), then those of the directions with 11 partial sums (by
// pair of sums: 840 / 2, 840 / 4, 840 / 6, then 840 / 8 four times).
[[maybe_unused]] alignas(16) const uint32_t cdef_dir_weights32[16] = {
    840, 420, 280, 210, 168, 140, 120, 105, 420, 210, 140, 105, 105, 105, 105, 105};
// The same weights as 16-bit pairs, one per half of a 32-bit lane.
[[maybe_unused]] alignas(16) const uint16_t cdef_dir_weights16[32] = {
    840, 840, 420, 420, 280, 280, 210, 210, 168, 168, 140, 140, 120, 120, 105, 105,
    420, 420, 210, 210, 140, 140, 105, 105, 105, 105, 105, 105, 105, 105, 105, 105};
// Reverses 16-bit lanes 0..6 and keeps lane 7.
alignas(16) const uint8_t quolt_shufw_6543210x[16] = {12, 13, 10, 11, 8, 9, 6,  7,
                                                      4,  5,  2,  3,  0, 1, 14, 15};

// Weight (four 32-bit lanes starting at entry i of the weight rows) times the
// sums of squares s. Every cost is below 128 * 128 * 840 * 64 < 2^31, so the
// product is exact in a 32-bit lane at either level.
CDEF_INLINE __m128i cdef_dir_weigh(const __m128i s, const int i) {
#if defined(__SSE4_1__)
    return _mm_mullo_epi32(s, _mm_load_si128((const __m128i *)(cdef_dir_weights32 + i)));
#else
    // W x S = (W x S_high << 16) + W x S_low, both taken modulo 2^32: the
    // high product's low half from the 16-bit multiply-low of the upper lane
    // and the low product's upper half from the multiply-high of the lower.
    const __m128i w = _mm_load_si128((const __m128i *)(cdef_dir_weights16 + 2 * i));
    return _mm_add_epi32(_mm_slli_epi32(_mm_mulhi_epu16(w, s), 16), _mm_mullo_epi16(s, w));
#endif
}

CDEF_INLINE __m128i cdef_dir_max32(const __m128i a, const __m128i b) {
#if defined(__SSE4_1__)
    return _mm_max_epi32(a, b);
#else
    const __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
#endif
}

// Weighted sums of squares of a direction with 15 partial sums: lo holds
// d[0..7], hi d[8..14] in lanes 0..6 (lane 7 zero).
CDEF_INLINE __m128i cdef_dir_cost15(const __m128i lo, __m128i hi) {
    hi = _mm_shuffle_epi8(hi, _mm_load_si128((const __m128i *)quolt_shufw_6543210x));
    // Lane n of hi now holds d[14 - n]: pairs (d[n], d[14 - n]), d[7] alone.
    const __m128i a = _mm_unpacklo_epi16(lo, hi), b = _mm_unpackhi_epi16(lo, hi);
    return _mm_add_epi32(cdef_dir_weigh(_mm_madd_epi16(a, a), 0),
                         cdef_dir_weigh(_mm_madd_epi16(b, b), 4));
}

// The same for a direction with 11 partial sums: lo holds a[0..7], hi
// a[8..10] in lanes 0..2 (lanes 3..7 zero).
CDEF_INLINE __m128i cdef_dir_cost11(const __m128i lo, __m128i hi) {
    hi = _mm_shufflelo_epi16(hi, _MM_SHUFFLE(3, 0, 1, 2));
    const __m128i a = _mm_unpacklo_epi16(lo, hi), b = _mm_unpackhi_epi16(lo, hi);
    return _mm_add_epi32(cdef_dir_weigh(_mm_madd_epi16(a, a), 8),
                         cdef_dir_weigh(_mm_madd_epi16(b, b), 12));
}

// A vector's 16-bit lanes moved up (to higher lanes) or down by n lanes.
template <int n> CDEF_INLINE __m128i lanes_up(const __m128i v) { return _mm_slli_si128(v, 2 * n); }
template <int n> CDEF_INLINE __m128i lanes_down(const __m128i v) {
    return _mm_srli_si128(v, 2 * n);
}

// The search from its entry state: c0..c3 rows 0..3 of the block as 16-bit
// lanes already reduced by 128, u4..u7 rows 4..7 unreduced (0..255), sum03
// and sum47 the sums of the unreduced rows (row i of each group of four in
// the low half of 32-bit lane i, the high half zero), v128 eight 16-bit 128s.
// Every partial sum adds at most 8 centred samples: -1024..1016.
CDEF_INLINE int cdef_dir_main(const __m128i r0, const __m128i r1, const __m128i r2,
                              const __m128i r3, const __m128i u4, const __m128i u5,
                              const __m128i u6, const __m128i u7, const __m128i sum03,
                              const __m128i sum47, const __m128i v128, unsigned *const variance) {
    const __m128i r4 = _mm_sub_epi16(u4, v128), r5 = _mm_sub_epi16(u5, v128);
    const __m128i r6 = _mm_sub_epi16(u6, v128), r7 = _mm_sub_epi16(u7, v128);

    // Direction 2 (rows): each row's partial sum is its sum less 8 x 128.
    const __m128i rows = _mm_sub_epi16(_mm_packs_epi32(sum03, sum47), _mm_slli_epi16(v128, 3));
    const __m128i cost2 = cdef_dir_weigh(_mm_madd_epi16(rows, rows), 12);
    // Direction 6 (columns).
    const __m128i r01 = _mm_add_epi16(r0, r1), r23 = _mm_add_epi16(r2, r3);
    const __m128i r45 = _mm_add_epi16(r4, r5), r67 = _mm_add_epi16(r6, r7);
    const __m128i cols = _mm_add_epi16(_mm_add_epi16(r01, r23), _mm_add_epi16(r45, r67));
    const __m128i cost6 = cdef_dir_weigh(_mm_madd_epi16(cols, cols), 12);

    // Direction 0 (index x + y): row y moved up by y lanes, and the part that
    // falls off moved down by 8 - y lanes.
    const __m128i lo0 =
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(r0, lanes_up<1>(r1)),
                                    _mm_add_epi16(lanes_up<2>(r2), lanes_up<3>(r3))),
                      _mm_add_epi16(_mm_add_epi16(lanes_up<4>(r4), lanes_up<5>(r5)),
                                    _mm_add_epi16(lanes_up<6>(r6), lanes_up<7>(r7))));
    const __m128i hi0 = _mm_add_epi16(
        _mm_add_epi16(_mm_add_epi16(lanes_down<7>(r1), lanes_down<6>(r2)),
                      _mm_add_epi16(lanes_down<5>(r3), lanes_down<4>(r4))),
        _mm_add_epi16(_mm_add_epi16(lanes_down<3>(r5), lanes_down<2>(r6)), lanes_down<1>(r7)));
    const __m128i cost0 = cdef_dir_cost15(lo0, hi0);
    // Direction 4 (index 7 + y - x): mirrored; lane k of lo holds the sum of
    // index 14 - k and lane k of hi that of index 6 - k, so after the reversal
    // the lanes pair indices n and 14 - n again.
    const __m128i lo4 =
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(lanes_up<7>(r0), lanes_up<6>(r1)),
                                    _mm_add_epi16(lanes_up<5>(r2), lanes_up<4>(r3))),
                      _mm_add_epi16(_mm_add_epi16(lanes_up<3>(r4), lanes_up<2>(r5)),
                                    _mm_add_epi16(lanes_up<1>(r6), r7)));
    const __m128i hi4 = _mm_add_epi16(
        _mm_add_epi16(_mm_add_epi16(lanes_down<1>(r0), lanes_down<2>(r1)),
                      _mm_add_epi16(lanes_down<3>(r2), lanes_down<4>(r3))),
        _mm_add_epi16(_mm_add_epi16(lanes_down<5>(r4), lanes_down<6>(r5)), lanes_down<7>(r6)));
    const __m128i cost4 = cdef_dir_cost15(lo4, hi4);

    // Direction 7 (index y / 2 + x) and 5 (index 3 - y / 2 + x) from the
    // vertical pair sums.
    const __m128i cost7 = cdef_dir_cost11(
        _mm_add_epi16(_mm_add_epi16(r01, lanes_up<1>(r23)),
                      _mm_add_epi16(lanes_up<2>(r45), lanes_up<3>(r67))),
        _mm_add_epi16(_mm_add_epi16(lanes_down<7>(r23), lanes_down<6>(r45)), lanes_down<5>(r67)));
    const __m128i cost5 = cdef_dir_cost11(
        _mm_add_epi16(_mm_add_epi16(lanes_up<3>(r01), lanes_up<2>(r23)),
                      _mm_add_epi16(lanes_up<1>(r45), r67)),
        _mm_add_epi16(_mm_add_epi16(lanes_down<5>(r01), lanes_down<6>(r23)), lanes_down<7>(r45)));
    // Direction 1 (index y + x / 2) and 3 (index 3 + y - x / 2) from the
    // horizontal pair sums, rows y and y + 4 in one vector (P40: halves
    // swapped). For direction 3, lo lane k holds a[10 - k] and hi lane k
    // a[2 - k]: the same pairs, mirrored.
    const __m128i p04 = _mm_hadd_epi16(r0, r4), p15 = _mm_hadd_epi16(r1, r5);
    const __m128i p26 = _mm_hadd_epi16(r2, r6), p37 = _mm_hadd_epi16(r3, r7);
    const __m128i cost1 = cdef_dir_cost11(
        _mm_add_epi16(_mm_add_epi16(p04, lanes_up<1>(p15)),
                      _mm_add_epi16(lanes_up<2>(p26), lanes_up<3>(p37))),
        _mm_add_epi16(_mm_add_epi16(lanes_down<7>(p15), lanes_down<6>(p26)), lanes_down<5>(p37)));
    const __m128i p40 = _mm_shuffle_epi32(p04, 0x4e), p51 = _mm_shuffle_epi32(p15, 0x4e);
    const __m128i p62 = _mm_shuffle_epi32(p26, 0x4e), p73 = _mm_shuffle_epi32(p37, 0x4e);
    const __m128i cost3 = cdef_dir_cost11(
        _mm_add_epi16(_mm_add_epi16(p73, lanes_up<1>(p62)),
                      _mm_add_epi16(lanes_up<2>(p51), lanes_up<3>(p40))),
        _mm_add_epi16(_mm_add_epi16(lanes_down<5>(p40), lanes_down<6>(p51)), lanes_down<7>(p62)));

    // Costs 0..3 and 4..7 in the lanes of two vectors.
    const __m128i c03 = _mm_hadd_epi32(_mm_hadd_epi32(cost0, cost1), _mm_hadd_epi32(cost2, cost3));
    const __m128i c47 = _mm_hadd_epi32(_mm_hadd_epi32(cost4, cost5), _mm_hadd_epi32(cost6, cost7));
    __m128i best = cdef_dir_max32(c03, c47);
    best = cdef_dir_max32(best, _mm_shuffle_epi32(best, 0x4e));
    best = cdef_dir_max32(best, _mm_shuffle_epi32(best, 0xb1));
    // The lowest direction whose cost equals the maximum: ties go to the
    // lower direction, as a search that only moves on to a strictly greater
    // cost finds.
    const __m128i eq = _mm_packs_epi32(_mm_cmpeq_epi32(c03, best), _mm_cmpeq_epi32(c47, best));
    const int dir = __builtin_ctz((unsigned)_mm_movemask_epi8(eq)) >> 1;
    // Stored halves swapped: entry d is the cost of direction d ^ 4.
    alignas(16) uint32_t opposite[8];
    _mm_store_si128((__m128i *)opposite, c47);
    _mm_store_si128((__m128i *)(opposite + 4), c03);
    *variance = ((uint32_t)_mm_cvtsi128_si32(best) - opposite[dir]) >> 10;
    return dir;
}

// 8-bit loader: eight rows of 8 samples at src (any alignment and stride).
CDEF_INLINE int cdef_dir_8bpc(const uint8_t *const src, const ptrdiff_t stride,
                              unsigned *const variance) {
    __m128i l[8];
    for (int y = 0; y < 8; y++)
        l[y] = _mm_loadl_epi64((const __m128i *)(src + y * stride));
    const __m128i zero = _mm_setzero_si128(), v128 = _mm_set1_epi16(128);
    // Row sums as sums of absolute differences against zero, one per 64-bit
    // lane, then one per 32-bit lane.
    const __m128i sum03 = _mm_packs_epi32(_mm_sad_epu8(_mm_unpacklo_epi64(l[0], l[1]), zero),
                                          _mm_sad_epu8(_mm_unpacklo_epi64(l[2], l[3]), zero));
    const __m128i sum47 = _mm_packs_epi32(_mm_sad_epu8(_mm_unpacklo_epi64(l[4], l[5]), zero),
                                          _mm_sad_epu8(_mm_unpacklo_epi64(l[6], l[7]), zero));
    __m128i r[8];
    for (int y = 0; y < 8; y++) {
#if defined(__SSE4_1__)
        r[y] = _mm_cvtepu8_epi16(l[y]);
#else
        r[y] = _mm_unpacklo_epi8(l[y], zero);
#endif
    }
    return cdef_dir_main(_mm_sub_epi16(r[0], v128), _mm_sub_epi16(r[1], v128),
                         _mm_sub_epi16(r[2], v128), _mm_sub_epi16(r[3], v128), r[4], r[5], r[6],
                         r[7], sum03, sum47, v128, variance);
}

// Multipliers that reduce 10-bit (row 0) and 12-bit (row 1) samples to 8 bits
// as the high half of an unsigned 16-bit product: (s x 2^14) >> 16 = s >> 2,
// (s x 2^12) >> 16 = s >> 4.
alignas(16) const uint16_t cdef_dir_scale16[2][4] = {{16384, 16384, 16384, 16384},
                                                     {4096, 4096, 4096, 4096}};

// 16-bit loader: eight rows of 8 samples at src, one aligned 16-byte load per
// row (src and stride multiples of 16 bytes), bitdepth_max 1023 or 4095.
CDEF_INLINE int cdef_dir_16bpc(const uint16_t *const src, const ptrdiff_t stride,
                               unsigned *const variance, const int bitdepth_max) {
    const __m128i scale =
        _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)cdef_dir_scale16[bitdepth_max >> 11]),
                           _mm_loadl_epi64((const __m128i *)cdef_dir_scale16[bitdepth_max >> 11]));
    const char *const p = (const char *)src;
    __m128i r[8];
    for (int y = 0; y < 8; y++)
        r[y] = _mm_mulhi_epu16(_mm_load_si128((const __m128i *)(p + y * stride)), scale);
    // The reduced samples are at most 255: the packs do not saturate.
    const __m128i zero = _mm_setzero_si128(), v128 = _mm_set1_epi16(128);
    const __m128i sum03 = _mm_packs_epi32(_mm_sad_epu8(_mm_packus_epi16(r[0], r[1]), zero),
                                          _mm_sad_epu8(_mm_packus_epi16(r[2], r[3]), zero));
    const __m128i sum47 = _mm_packs_epi32(_mm_sad_epu8(_mm_packus_epi16(r[4], r[5]), zero),
                                          _mm_sad_epu8(_mm_packus_epi16(r[6], r[7]), zero));
    return cdef_dir_main(_mm_sub_epi16(r[0], v128), _mm_sub_epi16(r[1], v128),
                         _mm_sub_epi16(r[2], v128), _mm_sub_epi16(r[3], v128), r[4], r[5], r[6],
                         r[7], sum03, sum47, v128, variance);
}

} // namespace
