// The 8x8 affine warp of 8-bit pixels, written once over a level's layer L,
// a struct of static functions:
//   half_sums(w, f01, f23, f45, f67, e0123, e4567): the horizontal filter of
//     the 16 source bytes w (columns -3 .. 12) with the reordered taps of
//     columns (0, 1) .. (6, 7); per column the even and odd half sums in
//     adjacent 16-bit lanes, columns 0..3 in e0123 and 4..7 in e4567;
//   merge(pair, row, mask): the row pair (r, r + 2) from the pair (r - 2, r)
//     (or row r's own filter output) and row r + 2's filter output;
//   out8x8(t0lo, t0hi, t1lo, t1hi): output rows y and y + 1 as bytes, from
//     T = 256 S (32-bit, columns 0..3 in lo, 4..7 in hi);
//   out8x8t(tlo, thi): one output row of the intermediate format.
//
// Definition (every shift arithmetic): for the source rows r = 0..14 (rows
// -3 .. 11 around src) and columns x = 0..7, h = the 8-tap sum of row
// 64 + ((mx + r beta + x alpha + 512) >> 10) of the warp filters over the
// columns x - 3 .. x + 4, mid = (h + 4) >> 3; for the output rows y and
// columns x, S = the 8-tap sum of row 64 + ((my + y delta + x gamma + 512) >> 10)
// over mid rows y .. y + 7; 8x8: clip((S + 1024) >> 11), 8x8t: (S + 64) >> 7.
//
// Exactness: every pair sum of a filter row times pixels lies in
// -6120 .. 32640 and every half sum in the same range (no saturation, no
// wrap); h lies in -11985 .. 44625, so h * 8192 + 32768 fits 32 bits and
// its upper half is (h + 4) >> 3; mid lies in -1498 .. 5578 and S in
// -524316 .. 1046556, so T = 256 S fits 32 bits. The levels' output
// roundings all equal the definition's: ((S >> 9) + 2) >> 2,
// ((S >> 10) + 1) >> 1 and (T + 2^18) >> 19 are (S + 1024) >> 11, and
// ((S >> 5) + 2) >> 2 and (T + 2^14) >> 15 are (S + 64) >> 7; S >> 9 and
// S >> 5 fit 16 bits.
//
// Contract: every filter index lies in 0..192 (the callers' positions with
// valid shears guarantee it; nothing is checked); 15 rows of 16 bytes are
// read, rows -3 .. 11 and columns -3 .. 12 around src (column 12 never
// matters); 8x8 writes 8 bytes per row, unaligned; 8x8t writes 8 values per
// row with aligned stores (tmp 16-byte aligned, tmp_stride a multiple of 8).
#pragma once

#include "mc_common.h"

#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

// The shears are read as one array of four from the block's warp model.
static_assert(offsetof(quolt::WmParams, delta) == offsetof(quolt::WmParams, alpha) + 6,
              "alpha, beta, gamma, delta are contiguous");

namespace {

// The warp filters with the taps of each row in the order t0, t2, t4, t6, t1,
// t3, t5, t7: the byte pairs (t0, t2), (t4, t6), (t1, t3), (t5, t7) meet the
// source bytes gathered for them directly.
// clang-format off
alignas(16) constexpr int8_t quolt_mc_warp_filter2[193][8] = {
    {   0,  127,    0,    0,    0,    1,    0,    0},
    {   0,  127,    0,    0,   -1,    2,    0,    0},
    {   1,  127,   -1,    0,   -3,    4,    0,    0},
    {   1,  126,   -2,    0,   -4,    6,    1,    0},
    {   1,  126,   -3,    0,   -5,    8,    1,    0},
    {   1,  125,   -4,    0,   -6,   11,    1,    0},
    {   1,  124,   -4,    0,   -7,   13,    1,    0},
    {   2,  123,   -5,    0,   -8,   15,    1,    0},
    {   2,  122,   -6,    0,   -9,   18,    1,    0},
    {   2,  121,   -6,    0,  -10,   20,    1,    0},
    {   2,  120,   -7,    0,  -11,   22,    2,    0},
    {   2,  119,   -8,    0,  -12,   25,    2,    0},
    {   3,  117,   -8,    0,  -13,   27,    2,    0},
    {   3,  116,   -9,    0,  -13,   29,    2,    0},
    {   3,  114,  -10,    0,  -14,   32,    3,    0},
    {   3,  113,  -10,    0,  -15,   35,    2,    0},
    {   3,  111,  -11,    0,  -15,   37,    3,    0},
    {   3,  109,  -11,    0,  -16,   40,    3,    0},
    {   3,  108,  -12,    0,  -16,   42,    3,    0},
    {   4,  106,  -13,    0,  -17,   45,    3,    0},
    {   4,  104,  -13,    0,  -17,   47,    3,    0},
    {   4,  102,  -14,    0,  -17,   50,    3,    0},
    {   4,  100,  -14,    0,  -17,   52,    3,    0},
    {   4,   98,  -15,    0,  -18,   55,    4,    0},
    {   4,   96,  -15,    0,  -18,   58,    3,    0},
    {   4,   94,  -16,    0,  -18,   60,    4,    0},
    {   4,   91,  -16,    0,  -18,   63,    4,    0},
    {   4,   89,  -16,    0,  -18,   65,    4,    0},
    {   4,   87,  -17,    0,  -18,   68,    4,    0},
    {   4,   85,  -17,    0,  -18,   70,    4,    0},
    {   4,   82,  -17,    0,  -18,   73,    4,    0},
    {   4,   80,  -17,    0,  -18,   75,    4,    0},
    {   4,   78,  -18,    0,  -18,   78,    4,    0},
    {   4,   75,  -18,    0,  -17,   80,    4,    0},
    {   4,   73,  -18,    0,  -17,   82,    4,    0},
    {   4,   70,  -18,    0,  -17,   85,    4,    0},
    {   4,   68,  -18,    0,  -17,   87,    4,    0},
    {   4,   65,  -18,    0,  -16,   89,    4,    0},
    {   4,   63,  -18,    0,  -16,   91,    4,    0},
    {   4,   60,  -18,    0,  -16,   94,    4,    0},
    {   3,   58,  -18,    0,  -15,   96,    4,    0},
    {   4,   55,  -18,    0,  -15,   98,    4,    0},
    {   3,   52,  -17,    0,  -14,  100,    4,    0},
    {   3,   50,  -17,    0,  -14,  102,    4,    0},
    {   3,   47,  -17,    0,  -13,  104,    4,    0},
    {   3,   45,  -17,    0,  -13,  106,    4,    0},
    {   3,   42,  -16,    0,  -12,  108,    3,    0},
    {   3,   40,  -16,    0,  -11,  109,    3,    0},
    {   3,   37,  -15,    0,  -11,  111,    3,    0},
    {   2,   35,  -15,    0,  -10,  113,    3,    0},
    {   3,   32,  -14,    0,  -10,  114,    3,    0},
    {   2,   29,  -13,    0,   -9,  116,    3,    0},
    {   2,   27,  -13,    0,   -8,  117,    3,    0},
    {   2,   25,  -12,    0,   -8,  119,    2,    0},
    {   2,   22,  -11,    0,   -7,  120,    2,    0},
    {   1,   20,  -10,    0,   -6,  121,    2,    0},
    {   1,   18,   -9,    0,   -6,  122,    2,    0},
    {   1,   15,   -8,    0,   -5,  123,    2,    0},
    {   1,   13,   -7,    0,   -4,  124,    1,    0},
    {   1,   11,   -6,    0,   -4,  125,    1,    0},
    {   1,    8,   -5,    0,   -3,  126,    1,    0},
    {   1,    6,   -4,    0,   -2,  126,    1,    0},
    {   0,    4,   -3,    0,   -1,  127,    1,    0},
    {   0,    2,   -1,    0,    0,  127,    0,    0},
    {   0,    0,    1,    0,    0,  127,    0,    0},
    {   0,   -1,    2,    0,    0,  127,    0,    0},
    {   0,   -3,    4,    1,    1,  127,   -2,    0},
    {   0,   -5,    6,    1,    1,  127,   -2,    0},
    {   0,   -6,    8,    1,    2,  126,   -3,    0},
    {  -1,   -7,   11,    2,    2,  126,   -4,   -1},
    {  -1,   -8,   13,    2,    3,  125,   -5,   -1},
    {  -1,  -10,   16,    3,    3,  124,   -6,   -1},
    {  -1,  -11,   18,    3,    4,  123,   -7,   -1},
    {  -1,  -12,   20,    3,    4,  122,   -7,   -1},
    {  -1,  -13,   23,    3,    4,  121,   -8,   -1},
    {  -2,  -14,   25,    4,    5,  120,   -9,   -1},
    {  -1,  -15,   27,    4,    5,  119,  -10,   -1},
    {  -1,  -16,   30,    4,    5,  118,  -11,   -1},
    {  -2,  -17,   33,    5,    6,  116,  -12,   -1},
    {  -2,  -17,   35,    5,    6,  114,  -12,   -1},
    {  -2,  -18,   38,    5,    6,  113,  -13,   -1},
    {  -2,  -19,   41,    6,    7,  111,  -14,   -2},
    {  -2,  -19,   43,    6,    7,  110,  -15,   -2},
    {  -2,  -20,   46,    6,    7,  108,  -15,   -2},
    {  -2,  -20,   49,    6,    7,  106,  -16,   -2},
    {  -2,  -21,   51,    7,    7,  104,  -16,   -2},
    {  -2,  -21,   54,    7,    7,  102,  -17,   -2},
    {  -2,  -21,   56,    7,    8,  100,  -18,   -2},
    {  -2,  -22,   59,    7,    8,   98,  -18,   -2},
    {  -2,  -22,   62,    7,    8,   96,  -19,   -2},
    {  -2,  -22,   64,    7,    8,   94,  -19,   -2},
    {  -2,  -22,   67,    8,    8,   91,  -20,   -2},
    {  -2,  -22,   69,    8,    8,   89,  -20,   -2},
    {  -2,  -22,   72,    8,    8,   87,  -21,   -2},
    {  -2,  -21,   74,    8,    8,   84,  -21,   -2},
    {  -2,  -22,   77,    8,    8,   82,  -21,   -2},
    {  -2,  -21,   79,    8,    8,   79,  -21,   -2},
    {  -2,  -21,   82,    8,    8,   77,  -22,   -2},
    {  -2,  -21,   84,    8,    8,   74,  -21,   -2},
    {  -2,  -21,   87,    8,    8,   72,  -22,   -2},
    {  -2,  -20,   89,    8,    8,   69,  -22,   -2},
    {  -2,  -20,   91,    8,    8,   67,  -22,   -2},
    {  -2,  -19,   94,    8,    7,   64,  -22,   -2},
    {  -2,  -19,   96,    8,    7,   62,  -22,   -2},
    {  -2,  -18,   98,    8,    7,   59,  -22,   -2},
    {  -2,  -18,  100,    8,    7,   56,  -21,   -2},
    {  -2,  -17,  102,    7,    7,   54,  -21,   -2},
    {  -2,  -16,  104,    7,    7,   51,  -21,   -2},
    {  -2,  -16,  106,    7,    6,   49,  -20,   -2},
    {  -2,  -15,  108,    7,    6,   46,  -20,   -2},
    {  -2,  -15,  110,    7,    6,   43,  -19,   -2},
    {  -2,  -14,  111,    7,    6,   41,  -19,   -2},
    {  -1,  -13,  113,    6,    5,   38,  -18,   -2},
    {  -1,  -12,  114,    6,    5,   35,  -17,   -2},
    {  -1,  -12,  116,    6,    5,   33,  -17,   -2},
    {  -1,  -11,  118,    5,    4,   30,  -16,   -1},
    {  -1,  -10,  119,    5,    4,   27,  -15,   -1},
    {  -1,   -9,  120,    5,    4,   25,  -14,   -2},
    {  -1,   -8,  121,    4,    3,   23,  -13,   -1},
    {  -1,   -7,  122,    4,    3,   20,  -12,   -1},
    {  -1,   -7,  123,    4,    3,   18,  -11,   -1},
    {  -1,   -6,  124,    3,    3,   16,  -10,   -1},
    {  -1,   -5,  125,    3,    2,   13,   -8,   -1},
    {  -1,   -4,  126,    2,    2,   11,   -7,   -1},
    {   0,   -3,  126,    2,    1,    8,   -6,    0},
    {   0,   -2,  127,    1,    1,    6,   -5,    0},
    {   0,   -2,  127,    1,    1,    4,   -3,    0},
    {   0,    0,  127,    0,    0,    2,   -1,    0},
    {   0,    0,  127,    0,    0,    1,    0,    0},
    {   0,    0,  127,    0,    0,   -1,    2,    0},
    {   0,    1,  127,   -1,    0,   -3,    4,    0},
    {   0,    1,  126,   -2,    0,   -4,    6,    1},
    {   0,    1,  126,   -3,    0,   -5,    8,    1},
    {   0,    1,  125,   -4,    0,   -6,   11,    1},
    {   0,    1,  124,   -4,    0,   -7,   13,    1},
    {   0,    2,  123,   -5,    0,   -8,   15,    1},
    {   0,    2,  122,   -6,    0,   -9,   18,    1},
    {   0,    2,  121,   -6,    0,  -10,   20,    1},
    {   0,    2,  120,   -7,    0,  -11,   22,    2},
    {   0,    2,  119,   -8,    0,  -12,   25,    2},
    {   0,    3,  117,   -8,    0,  -13,   27,    2},
    {   0,    3,  116,   -9,    0,  -13,   29,    2},
    {   0,    3,  114,  -10,    0,  -14,   32,    3},
    {   0,    3,  113,  -10,    0,  -15,   35,    2},
    {   0,    3,  111,  -11,    0,  -15,   37,    3},
    {   0,    3,  109,  -11,    0,  -16,   40,    3},
    {   0,    3,  108,  -12,    0,  -16,   42,    3},
    {   0,    4,  106,  -13,    0,  -17,   45,    3},
    {   0,    4,  104,  -13,    0,  -17,   47,    3},
    {   0,    4,  102,  -14,    0,  -17,   50,    3},
    {   0,    4,  100,  -14,    0,  -17,   52,    3},
    {   0,    4,   98,  -15,    0,  -18,   55,    4},
    {   0,    4,   96,  -15,    0,  -18,   58,    3},
    {   0,    4,   94,  -16,    0,  -18,   60,    4},
    {   0,    4,   91,  -16,    0,  -18,   63,    4},
    {   0,    4,   89,  -16,    0,  -18,   65,    4},
    {   0,    4,   87,  -17,    0,  -18,   68,    4},
    {   0,    4,   85,  -17,    0,  -18,   70,    4},
    {   0,    4,   82,  -17,    0,  -18,   73,    4},
    {   0,    4,   80,  -17,    0,  -18,   75,    4},
    {   0,    4,   78,  -18,    0,  -18,   78,    4},
    {   0,    4,   75,  -18,    0,  -17,   80,    4},
    {   0,    4,   73,  -18,    0,  -17,   82,    4},
    {   0,    4,   70,  -18,    0,  -17,   85,    4},
    {   0,    4,   68,  -18,    0,  -17,   87,    4},
    {   0,    4,   65,  -18,    0,  -16,   89,    4},
    {   0,    4,   63,  -18,    0,  -16,   91,    4},
    {   0,    4,   60,  -18,    0,  -16,   94,    4},
    {   0,    3,   58,  -18,    0,  -15,   96,    4},
    {   0,    4,   55,  -18,    0,  -15,   98,    4},
    {   0,    3,   52,  -17,    0,  -14,  100,    4},
    {   0,    3,   50,  -17,    0,  -14,  102,    4},
    {   0,    3,   47,  -17,    0,  -13,  104,    4},
    {   0,    3,   45,  -17,    0,  -13,  106,    4},
    {   0,    3,   42,  -16,    0,  -12,  108,    3},
    {   0,    3,   40,  -16,    0,  -11,  109,    3},
    {   0,    3,   37,  -15,    0,  -11,  111,    3},
    {   0,    2,   35,  -15,    0,  -10,  113,    3},
    {   0,    3,   32,  -14,    0,  -10,  114,    3},
    {   0,    2,   29,  -13,    0,   -9,  116,    3},
    {   0,    2,   27,  -13,    0,   -8,  117,    3},
    {   0,    2,   25,  -12,    0,   -8,  119,    2},
    {   0,    2,   22,  -11,    0,   -7,  120,    2},
    {   0,    1,   20,  -10,    0,   -6,  121,    2},
    {   0,    1,   18,   -9,    0,   -6,  122,    2},
    {   0,    1,   15,   -8,    0,   -5,  123,    2},
    {   0,    1,   13,   -7,    0,   -4,  124,    1},
    {   0,    1,   11,   -6,    0,   -4,  125,    1},
    {   0,    1,    8,   -5,    0,   -3,  126,    1},
    {   0,    1,    6,   -4,    0,   -2,  126,    1},
    {   0,    0,    4,   -3,    0,   -1,  127,    1},
    {   0,    0,    2,   -1,    0,    0,  127,    0},
    {   0,    0,    2,   -1,    0,    0,  127,    0},
};
// clang-format on

// Horizontal filter of one source row at s (column -3), the filter of column
// x at index (pos + x alpha) >> 10: the 8 intermediates in the upper 16 bits
// of the 32-bit lanes of lo (columns 0..3) and hi (4..7).
template <typename L>
QUOLT_ALWAYS_INLINE void warp_row_filter(const uint8_t *const s, const int pos, const int alpha,
                                         __m128i &lo, __m128i &hi) {
    const auto row = [&](const int x) {
        return loadl(quolt_mc_warp_filter2[(unsigned)(pos + x * alpha) >> 10]);
    };
    const __m128i f01 = _mm_unpacklo_epi64(row(0), row(1)),
                  f23 = _mm_unpacklo_epi64(row(2), row(3));
    const __m128i f45 = _mm_unpacklo_epi64(row(4), row(5)),
                  f67 = _mm_unpacklo_epi64(row(6), row(7));
    __m128i e0123, e4567;
    L::half_sums(loadu(s), f01, f23, f45, f67, e0123, e4567);
    // (e + o) 8192 + 32768: (h + 4) >> 3 in the upper half.
    const __m128i k = _mm_set1_epi16(8192), r = _mm_set1_epi32(32768);
    lo = _mm_add_epi32(_mm_madd_epi16(e0123, k), r);
    hi = _mm_add_epi32(_mm_madd_epi16(e4567, k), r);
}

// Row pairs (r, r + 2): one 32-bit lane per column, row r in its lower and
// row r + 2 in its upper 16 bits; columns 0..3 in lo, 4..7 in hi.
struct WarpPair {
    __m128i lo, hi;
};

// Vertical taps of four columns: the tap pairs of each column as 16-bit lanes
// holding tap x 256 (the byte unpacked above a zero byte).
QUOLT_ALWAYS_INLINE __m128i warp_vertical4(const __m128i f0, const __m128i f1, const __m128i f2,
                                           const __m128i f3, const __m128i p02, const __m128i p46,
                                           const __m128i p13, const __m128i p57) {
    const __m128i z = _mm_setzero_si128();
    const __m128i a = _mm_unpacklo_epi16(f0, f1), b = _mm_unpacklo_epi16(f2, f3);
    const __m128i t0246 = _mm_unpacklo_epi32(a, b), t1357 = _mm_unpackhi_epi32(a, b);
    const __m128i s0 = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(z, t0246), p02),
                                     _mm_madd_epi16(_mm_unpackhi_epi8(z, t0246), p46));
    const __m128i s1 = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(z, t1357), p13),
                                     _mm_madd_epi16(_mm_unpackhi_epi8(z, t1357), p57));
    return _mm_add_epi32(s0, s1);
}

// T = 256 S of one output row, the filter of column x at (pos + x gamma) >> 10,
// from the pairs (y, y + 2), (y + 4, y + 6), (y + 1, y + 3), (y + 5, y + 7).
QUOLT_ALWAYS_INLINE WarpPair warp_vertical(const int pos, const int gamma, const WarpPair &p02,
                                           const WarpPair &p46, const WarpPair &p13,
                                           const WarpPair &p57) {
    const auto row = [&](const int x) {
        return loadl(quolt_mc_warp_filter2[(unsigned)(pos + x * gamma) >> 10]);
    };
    return {warp_vertical4(row(0), row(1), row(2), row(3), p02.lo, p46.lo, p13.lo, p57.lo),
            warp_vertical4(row(4), row(5), row(6), row(7), p02.hi, p46.hi, p13.hi, p57.hi)};
}

// The set-up and the four vertical turns of a block: filters source rows 0
// to 6 into the first five row pairs, then each turn filters two more rows
// and hands out(y, t0, t1) the T of output rows y and y + 1.
// Positions carry the offset of 64 table rows and the rounding term
// (66048 = 64 * 1024 + 512), so an index is the position shifted right by
// 10, never negative within the contract.
template <typename L, typename Out>
QUOLT_ALWAYS_INLINE void warp_setup(const uint8_t *const src, const ptrdiff_t ss,
                                    const int16_t *const abcd, const int mx, const int my,
                                    Out &&out) {
    const int alpha = abcd[0], beta = abcd[1], gamma = abcd[2], delta = abcd[3];
    int hpos = mx + 66048, vpos = my + 66048;
    int r = 0; // source row, 0..14: the reference rows -3 .. 11
    const auto row = [&]() {
        WarpPair f;
        warp_row_filter<L>(src + (r - 3) * ss - 3, hpos, alpha, f.lo, f.hi);
        r++;
        hpos += beta;
        return f;
    };
    const __m128i mask =
        _mm_slli_epi32(_mm_cmpeq_epi32(_mm_setzero_si128(), _mm_setzero_si128()), 16);
    const auto merge = [&](const WarpPair &a, const WarpPair &b) {
        return WarpPair{L::merge(a.lo, b.lo, mask), L::merge(a.hi, b.hi, mask)};
    };
    const WarpPair r0 = row(), r1 = row(), r2 = row(), r3 = row(), r4 = row(), r5 = row();
    const WarpPair r6 = row();
    WarpPair p0 = merge(r0, r2), p1 = merge(r1, r3); // (0, 2), (1, 3)
    WarpPair p2 = merge(p0, r4), p3 = merge(p1, r5); // (2, 4), (3, 5)
    WarpPair p4 = merge(p2, r6);                     // (4, 6)
    for (int y = 0; y < 8; y += 2) {
        const WarpPair p5 = merge(p3, row()); // (y + 5, y + 7)
        const WarpPair t0 = warp_vertical(vpos, gamma, p0, p4, p1, p5);
        vpos += delta;
        const WarpPair p6 = merge(p4, row()); // (y + 6, y + 8)
        const WarpPair t1 = warp_vertical(vpos, gamma, p1, p5, p2, p6);
        vpos += delta;
        out(y, t0, t1);
        p0 = p2, p1 = p3, p2 = p4, p3 = p5, p4 = p6;
    }
}

template <typename L>
QUOLT_ALWAYS_INLINE void warp_8x8(uint8_t *const dst, const ptrdiff_t ds, const uint8_t *const src,
                                  const ptrdiff_t ss, const int16_t *const abcd, const int mx,
                                  const int my) {
    warp_setup<L>(src, ss, abcd, mx, my, [&](const int y, const WarpPair &t0, const WarpPair &t1) {
        const __m128i p = L::out8x8(t0.lo, t0.hi, t1.lo, t1.hi);
        storel(dst + y * ds, p);
        storeh(dst + (y + 1) * ds, p);
    });
}

template <typename L>
QUOLT_ALWAYS_INLINE void warp_8x8t(int16_t *const tmp, const ptrdiff_t ts, const uint8_t *const src,
                                   const ptrdiff_t ss, const int16_t *const abcd, const int mx,
                                   const int my) {
    warp_setup<L>(src, ss, abcd, mx, my, [&](const int y, const WarpPair &t0, const WarpPair &t1) {
        storea(tmp + y * ts, L::out8x8t(t0.lo, t0.hi));
        storea(tmp + (y + 1) * ts, L::out8x8t(t1.lo, t1.hi));
    });
}

#if defined(__SSSE3__)
// The SSSE3 horizontal filter and intermediate output, shared by the SSSE3
// and SSE4.1 layers: one byte shuffle per column pair lines the source bytes
// up with the reordered taps; pmaddubsw gives the pair sums, phaddw the half
// sums.
struct WarpSsse3Common {
    static QUOLT_ALWAYS_INLINE void half_sums(const __m128i w, const __m128i f01, const __m128i f23,
                                              const __m128i f45, const __m128i f67, __m128i &e0123,
                                              __m128i &e4567) {
        // Column x: bytes x, x + 2, x + 4, x + 6, x + 1, x + 3, x + 5, x + 7.
        const __m128i g01 = _mm_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 1, 3, 5, 7, 2, 4, 6, 8);
        const __m128i g23 = _mm_setr_epi8(2, 4, 6, 8, 3, 5, 7, 9, 3, 5, 7, 9, 4, 6, 8, 10);
        const __m128i g45 = _mm_setr_epi8(4, 6, 8, 10, 5, 7, 9, 11, 5, 7, 9, 11, 6, 8, 10, 12);
        const __m128i g67 = _mm_setr_epi8(6, 8, 10, 12, 7, 9, 11, 13, 7, 9, 11, 13, 8, 10, 12, 14);
        const __m128i s01 = _mm_maddubs_epi16(_mm_shuffle_epi8(w, g01), f01);
        const __m128i s23 = _mm_maddubs_epi16(_mm_shuffle_epi8(w, g23), f23);
        const __m128i s45 = _mm_maddubs_epi16(_mm_shuffle_epi8(w, g45), f45);
        const __m128i s67 = _mm_maddubs_epi16(_mm_shuffle_epi8(w, g67), f67);
        e0123 = _mm_hadd_epi16(s01, s23);
        e4567 = _mm_hadd_epi16(s45, s67);
    }
    // (S >> 5) then pmulhrsw by 8192: ((S >> 5) + 2) >> 2.
    static QUOLT_ALWAYS_INLINE __m128i out8x8t(const __m128i lo, const __m128i hi) {
        return _mm_mulhrs_epi16(_mm_packs_epi32(_mm_srai_epi32(lo, 13), _mm_srai_epi32(hi, 13)),
                                _mm_set1_epi16(8192));
    }
};
#endif

} // namespace

// The two warp entry points of a level, over its layer.
#define QUOLT_MC_WARP_ENTRIES(level, Layer)                                                        \
    void quolt_warp_affine_8x8_8bpc_##level(uint8_t *dst, ptrdiff_t dst_stride,                    \
                                            const uint8_t *src, ptrdiff_t src_stride,              \
                                            const int16_t *abcd, int mx, int my, int) {            \
        warp_8x8<Layer>(dst, dst_stride, src, src_stride, abcd, mx, my);                           \
    }                                                                                              \
    void quolt_warp_affine_8x8t_8bpc_##level(int16_t *tmp, ptrdiff_t tmp_stride,                   \
                                             const uint8_t *src, ptrdiff_t src_stride,             \
                                             const int16_t *abcd, int mx, int my, int) {           \
        warp_8x8t<Layer>(tmp, tmp_stride, src, src_stride, abcd, mx, my);                          \
    }
