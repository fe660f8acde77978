// SSSE3 scaled motion compensation, 8-bit: put and prep of the ten filter
// pairs from a reference of another size.
//
// Output column x samples the source at mx + x dx, row y at my + y dy (1/1024
// pixel, from the block's top-left integer position); bits 6..9 of a
// position's fraction are its filter phase, and phase 0 filters with the unit
// taps. Horizontally m = (sum + 2) >> 2 in 16-bit lanes (byte multiply-adds,
// horizontal adds and a rounding multiply by 8192: every pair and partial sum
// of 8-bit pixels lies within -7140 .. 23460, so nothing saturates or wraps);
// vertically put clip((sum + 512) >> 10), prep (sum + 32) >> 6 in 32-bit
// lanes from interleaved row pairs. These are the portable kernels' formulas
// (the unit taps give 16 p, (m + 8) >> 4 and m; the 4-tap sets are 8-tap rows
// whose outer taps are zero; the bilinear rows make the same sums four times
// larger, which the shifts absorb), so the results are identical for every
// input the callers pass: w a power of two (put 2..128, prep 4..128), h even
// (any h at w >= 8 but 5, whose vertical set the portable kernels choose by
// h > 4), mx and my 0..1023, dx and dy 64..2048.
//
// Each body keeps only a window of eight filtered rows, and filters each
// source row once per block (w <= 4) or group of 8 columns. Three paths: dy =
// 1024 (every output row one source row further, one vertical filter), dy =
// 2048 (two rows further) and any other step (the window advances by 0, 1 or
// 2 rows per output row, the vertical taps change every row).
#include <tmmintrin.h>

#include <type_traits>

#include "mc.h"
#include "mc_common.h"
#include "simd_levels.h"

namespace {

QUOLT_ALWAYS_INLINE __m128i loadh(const __m128i v, const void *const p) {
    return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(v), (const __m64 *)p));
}
QUOLT_ALWAYS_INLINE __m128i rshift2(const __m128i v) {
    return _mm_mulhrs_epi16(v, _mm_set1_epi16(8192));
}

// The unit taps; bytes 2..5 are the 4-tap window's (0, 64, 0, 0).
alignas(8) constexpr int8_t kUnitTaps[8] = {0, 0, 0, 64, 0, 0, 0, 0};

// The 8 taps of phase 0..15 in the set whose rows start after row `base` of
// quolt_mc_subpel_filters read as 90 rows (base = 15 x set, a byte of a
// FilterCode); phase 0 has no row and takes the unit taps.
QUOLT_ALWAYS_INLINE const int8_t *phase_taps(const int base, const int phase) {
    return phase ? reinterpret_cast<const int8_t *>(quolt_mc_subpel_filters) + 8 * (base + phase - 1)
                 : kUnitTaps;
}

// ---- horizontal pass ------------------------------------------------------------------

// A group of 8 columns: each column's integer offset and its 8 taps, two
// columns to a vector.
struct Cols8 {
    int off[8];
    __m128i c01, c23, c45, c67;
};
QUOLT_ALWAYS_INLINE Cols8 cols8(const int mx, const int dx, const int x0, const int base) {
    Cols8 t;
    const int8_t *f[8];
    for (int k = 0; k < 8; k++) {
        const int pos = mx + (x0 + k) * dx;
        t.off[k] = pos >> 10;
        f[k] = phase_taps(base, (pos & 1023) >> 6);
    }
    t.c01 = loadh(loadl(f[0]), f[1]);
    t.c23 = loadh(loadl(f[2]), f[3]);
    t.c45 = loadh(loadl(f[4]), f[5]);
    t.c67 = loadh(loadl(f[6]), f[7]);
    return t;
}
// The 8 intermediates of a group from the source row at p: column k reads
// the 8 bytes from p + off[k] - 3.
QUOLT_ALWAYS_INLINE __m128i hrow8(const uint8_t *const p, const Cols8 &t) {
    const uint8_t *const q = p - 3;
    const __m128i a = _mm_maddubs_epi16(loadh(loadl(q + t.off[0]), q + t.off[1]), t.c01);
    const __m128i b = _mm_maddubs_epi16(loadh(loadl(q + t.off[2]), q + t.off[3]), t.c23);
    const __m128i c = _mm_maddubs_epi16(loadh(loadl(q + t.off[4]), q + t.off[5]), t.c45);
    const __m128i d = _mm_maddubs_epi16(loadh(loadl(q + t.off[6]), q + t.off[7]), t.c67);
    return rshift2(_mm_hadd_epi16(_mm_hadd_epi16(a, b), _mm_hadd_epi16(c, d)));
}

// Blocks 4 wide: a byte gather of each column's four pixels under taps 2..5
// (offset - 1 .. offset + 2) from a 16-byte load at column -1, and the
// columns' taps 2..5.
struct Cols4 {
    __m128i gather, taps;
};
// The gather bytes offset + 0..3 of a column, and its taps 2..5, as 32-bit
// lanes.
QUOLT_ALWAYS_INLINE int gather4(const int pos) { return (pos >> 10) * 0x01010101 + 0x03020100; }
QUOLT_ALWAYS_INLINE int taps4(const int base, const int pos) {
    int32_t v;
    memcpy(&v, phase_taps(base, (pos & 1023) >> 6) + 2, 4);
    return v;
}
QUOLT_ALWAYS_INLINE Cols4 cols4(const int mx, const int dx, const int base) {
    const int p1 = mx + dx, p2 = p1 + dx, p3 = p2 + dx;
    return {_mm_setr_epi32(gather4(mx), gather4(p1), gather4(p2), gather4(p3)),
            _mm_setr_epi32(taps4(base, mx), taps4(base, p1), taps4(base, p2), taps4(base, p3))};
}
// The 4 intermediates of the rows at a (low half) and b (high half).
QUOLT_ALWAYS_INLINE __m128i hrow4x2(const uint8_t *const a, const uint8_t *const b,
                                    const Cols4 &t) {
    const __m128i ma = _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(a - 1), t.gather), t.taps);
    const __m128i mb = _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(b - 1), t.gather), t.taps);
    return rshift2(_mm_hadd_epi16(ma, mb));
}
// The 4 intermediates of the row at a in both halves.
QUOLT_ALWAYS_INLINE __m128i hrow4(const uint8_t *const a, const Cols4 &t) {
    const __m128i ma = _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(a - 1), t.gather), t.taps);
    return rshift2(_mm_hadd_epi16(ma, ma));
}

// Blocks 2 wide: two source rows in one vector (8 bytes each from column -1),
// the gather picking each column's four pixels in both halves.
struct Cols2 {
    __m128i gather, taps;
};
QUOLT_ALWAYS_INLINE Cols2 cols2(const int mx, const int dx, const int base) {
    const int g0 = gather4(mx), g1 = gather4(mx + dx), t0 = taps4(base, mx);
    const int t1 = taps4(base, mx + dx);
    return {_mm_setr_epi32(g0, g1, g0 + 0x08080808, g1 + 0x08080808),
            _mm_setr_epi32(t0, t1, t0, t1)};
}
// The pair sums of the rows at a (low half) and b (high half).
QUOLT_ALWAYS_INLINE __m128i hsum2x2(const uint8_t *const a, const uint8_t *const b,
                                    const Cols2 &t) {
    return _mm_maddubs_epi16(_mm_shuffle_epi8(loadh(loadl(a - 1), b - 1), t.gather), t.taps);
}
QUOLT_ALWAYS_INLINE __m128i hsum2(const uint8_t *const a, const Cols2 &t) {
    return _mm_maddubs_epi16(_mm_shuffle_epi8(loadl(a - 1), t.gather), t.taps);
}
// Rows as 32-bit lanes (columns 0 and 1): the rows at a, b, c, d.
QUOLT_ALWAYS_INLINE __m128i hrow2x4(const uint8_t *a, const uint8_t *b, const uint8_t *c,
                                    const uint8_t *d, const Cols2 &t) {
    return rshift2(_mm_hadd_epi16(hsum2x2(a, b, t), hsum2x2(c, d, t)));
}
// The rows at a and b in lanes 0 and 1 (and again in 2 and 3).
QUOLT_ALWAYS_INLINE __m128i hrow2x2(const uint8_t *a, const uint8_t *b, const Cols2 &t) {
    const __m128i s = hsum2x2(a, b, t);
    return rshift2(_mm_hadd_epi16(s, s));
}
// The row at a in lane 0.
QUOLT_ALWAYS_INLINE __m128i hrow2(const uint8_t *a, const Cols2 &t) {
    const __m128i s = hsum2(a, t);
    return rshift2(_mm_hadd_epi16(s, s));
}

// ---- outputs ------------------------------------------------------------------------------
// Vertical sums arrive as 32-bit lanes: wide(y, x, lo, hi) columns x .. x + 7
// of row y; four(y, s) the 4 columns of row y, four2(y, s0, s1) rows y and
// y + 1; two(y, s) columns 0, 1 of row y in lanes 0, 1, two2(y, s) of rows y
// and y + 1 in lanes 0..3.

struct PutOut {
    uint8_t *dst;
    ptrdiff_t ds;
    static QUOLT_ALWAYS_INLINE __m128i px(const __m128i a, const __m128i b) {
        const __m128i v = round_pack32<10>(a, b);
        return _mm_packus_epi16(v, v);
    }
    QUOLT_ALWAYS_INLINE void wide(const int y, const int x, const __m128i lo,
                                  const __m128i hi) const {
        storel(dst + y * ds + x, px(lo, hi));
    }
    QUOLT_ALWAYS_INLINE void four(const int y, const __m128i s) const {
        store4(dst + y * ds, px(s, s));
    }
    QUOLT_ALWAYS_INLINE void four2(const int y, const __m128i s0, const __m128i s1) const {
        const __m128i p = px(s0, s1);
        store4(dst + y * ds, p);
        store4(dst + (y + 1) * ds, _mm_srli_si128(p, 4));
    }
    QUOLT_ALWAYS_INLINE void two(const int y, const __m128i s) const {
        store2(dst + y * ds, px(s, s));
    }
    QUOLT_ALWAYS_INLINE void two2(const int y, const __m128i s) const {
        const __m128i p = px(s, s);
        store2(dst + y * ds, p);
        store2(dst + (y + 1) * ds, _mm_srli_si128(p, 2));
    }
};

// tmp is 16-byte aligned with rows of w values: 16-byte stores are aligned,
// and at w = 4 two rows share one.
struct PrepOut {
    int16_t *tmp;
    int w;
    QUOLT_ALWAYS_INLINE void wide(const int y, const int x, const __m128i lo,
                                  const __m128i hi) const {
        storea(tmp + y * w + x, round_pack32<6>(lo, hi));
    }
    QUOLT_ALWAYS_INLINE void four(const int y, const __m128i s) const {
        storel(tmp + 4 * y, round_pack32<6>(s, s));
    }
    QUOLT_ALWAYS_INLINE void four2(const int y, const __m128i s0, const __m128i s1) const {
        storea(tmp + 4 * y, round_pack32<6>(s0, s1));
    }
    void two(int, __m128i) const {}
    void two2(int, __m128i) const {}
};

// A pair of intermediate rows of a group, interleaved: columns 0..3 and 4..7.
struct Pair8 {
    __m128i lo, hi;
};
QUOLT_ALWAYS_INLINE Pair8 pair8(const __m128i a, const __m128i b) {
    return {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)};
}
template <typename Out>
QUOLT_ALWAYS_INLINE void out8(const Out &out, const int y, const int x, const Pair8 &p0,
                              const Pair8 &p1, const Pair8 &p2, const Pair8 &p3,
                              const VTaps16 &g) {
    out.wide(y, x, vsum32(p0.lo, p1.lo, p2.lo, p3.lo, g), vsum32(p0.hi, p1.hi, p2.hi, p3.hi, g));
}
// The pair (i, i + 1) of 4 columns from rows i and i + 1 in the low halves.
QUOLT_ALWAYS_INLINE __m128i pair4(const __m128i a, const __m128i b) {
    return _mm_unpacklo_epi16(a, b);
}
// From rows a, b, c as the 32-bit lanes 0..2 of v (2 columns each): the
// pairs (a, b) in the low half and (b, c) in the high half.
QUOLT_ALWAYS_INLINE __m128i pairs2(const __m128i v) {
    return _mm_unpacklo_epi16(v, _mm_srli_si128(v, 4));
}
// From rows a, c, b, d in the lanes 0..3 of v: the pairs (a, b) and (c, d).
QUOLT_ALWAYS_INLINE __m128i pairs2x(const __m128i v) {
    return _mm_unpacklo_epi16(v, high64(v));
}

// ---- dy = 1024: one source row per output row ------------------------------------------
// Output row y filters the intermediate rows y .. y + 7 (source rows y - 3 ..
// y + 4); every source row -3 .. h + 3 is filtered once.

template <typename Out>
QUOLT_ALWAYS_INLINE void step1_wide(const Out &out, const uint8_t *const src, const ptrdiff_t ss,
                                    const int h, const int x, const Cols8 &t, const VTaps16 &g) {
    const auto row = [&](const int i) { return hrow8(src + (i - 3) * ss, t); };
    const __m128i r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3), r4 = row(4), r5 = row(5);
    __m128i last = row(6);
    // The even pairs (y, y + 1) .. (y + 4, y + 5) of output row y and the odd
    // pairs (y + 1, y + 2) .. (y + 5, y + 6) of output row y + 1.
    Pair8 e0 = pair8(r0, r1), e1 = pair8(r2, r3), e2 = pair8(r4, r5);
    Pair8 o0 = pair8(r1, r2), o1 = pair8(r3, r4), o2 = pair8(r5, last);
    int y = 0;
    for (; y + 1 < h; y += 2) {
        const __m128i a = row(y + 7), b = row(y + 8);
        const Pair8 e3 = pair8(last, a), o3 = pair8(a, b);
        out8(out, y, x, e0, e1, e2, e3, g);
        out8(out, y + 1, x, o0, o1, o2, o3, g);
        e0 = e1, e1 = e2, e2 = e3, o0 = o1, o1 = o2, o2 = o3, last = b;
    }
    if (y < h) out8(out, y, x, e0, e1, e2, pair8(last, row(y + 7)), g);
}

// Four columns: six pair vectors carried (even pairs for row y, odd pairs for
// row y + 1) and the last intermediate row; two output rows per turn, h even.
template <typename Out>
QUOLT_ALWAYS_INLINE void step1_w4(const Out &out, const uint8_t *const src, const ptrdiff_t ss,
                                  const int h, const Cols4 &t, const VTaps16 &g) {
    const auto row = [&](const int i) { return src + (i - 3) * ss; };
    const __m128i a = hrow4x2(row(0), row(1), t), b = hrow4x2(row(2), row(3), t);
    const __m128i c = hrow4x2(row(4), row(5), t);
    __m128i last = hrow4(row(6), t);
    __m128i e0 = pairs2x(a), e1 = pairs2x(b), e2 = pairs2x(c);
    __m128i o0 = pair4(high64(a), b), o1 = pair4(high64(b), c), o2 = pair4(high64(c), last);
    for (int y = 0; y < h; y += 2) {
        const __m128i n = hrow4x2(row(y + 7), row(y + 8), t);
        const __m128i e3 = pair4(last, n), o3 = pairs2x(n);
        out.four2(y, vsum32(e0, e1, e2, e3, g), vsum32(o0, o1, o2, o3, g));
        e0 = e1, e1 = e2, e2 = e3, o0 = o1, o1 = o2, o2 = o3, last = high64(n);
    }
}

// Two columns (put): pair vector j holds the pairs of tap pair j for output
// rows y (low half) and y + 1 (high half); two output rows per turn, h even.
QUOLT_ALWAYS_INLINE void step1_w2(const PutOut &out, const uint8_t *const src,
                                  const ptrdiff_t ss, const int h, const Cols2 &t,
                                  const VTaps16 &g) {
    const auto row = [&](const int i) { return src + (i - 3) * ss; };
    const __m128i v0 = hrow2x4(row(0), row(1), row(2), row(3), t);
    // Rows 4, 5, 6 and 6 again: lane 3 carries the last row.
    __m128i v1 = hrow2x4(row(4), row(5), row(6), row(6), t);
    __m128i p0 = pairs2(v0), p1 = pairs2(_mm_alignr_epi8(v1, v0, 8)), p2 = pairs2(v1);
    for (int y = 0; y < h; y += 2) {
        // Rows y + 7, y + 8 in lanes 0, 1 and again in 2, 3.
        const __m128i n = hrow2x2(row(y + 7), row(y + 8), t);
        const __m128i p3 = pairs2(_mm_alignr_epi8(n, v1, 12));
        out.two2(y, vsum32(p0, p1, p2, p3, g));
        p0 = p1, p1 = p2, p2 = p3, v1 = n;
    }
}

// ---- dy = 2048: two source rows per output row -------------------------------------------
// Output row y filters the intermediate rows 2y .. 2y + 7; every source row
// -3 .. 2h + 2 is filtered once.

template <typename Out>
QUOLT_ALWAYS_INLINE void step2_wide(const Out &out, const uint8_t *const src, const ptrdiff_t ss,
                                    const int h, const int x, const Cols8 &t, const VTaps16 &g) {
    const auto row = [&](const int i) { return hrow8(src + (i - 3) * ss, t); };
    Pair8 q0 = pair8(row(0), row(1)), q1 = pair8(row(2), row(3));
    Pair8 q2 = pair8(row(4), row(5)), q3 = pair8(row(6), row(7));
    for (int y = 0;;) {
        out8(out, y, x, q0, q1, q2, q3, g);
        if (++y == h) break;
        q0 = q1, q1 = q2, q2 = q3;
        q3 = pair8(row(2 * y + 6), row(2 * y + 7));
    }
}

// Four columns: the pairs (2y, 2y + 1) .. (2y + 4, 2y + 5) carried; each turn
// four new rows give (2y + 6, 2y + 7) and (2y + 8, 2y + 9); rows y and y + 1
// use the first and last four of the five. h even.
template <typename Out>
QUOLT_ALWAYS_INLINE void step2_w4(const Out &out, const uint8_t *const src, const ptrdiff_t ss,
                                  const int h, const Cols4 &t, const VTaps16 &g) {
    const auto row = [&](const int i) { return src + (i - 3) * ss; };
    __m128i p0 = pairs2x(hrow4x2(row(0), row(1), t)), p1 = pairs2x(hrow4x2(row(2), row(3), t));
    __m128i p2 = pairs2x(hrow4x2(row(4), row(5), t));
    for (int y = 0; y < h; y += 2) {
        const int i = 2 * y + 6;
        const __m128i p3 = pairs2x(hrow4x2(row(i), row(i + 1), t));
        const __m128i p4 = pairs2x(hrow4x2(row(i + 2), row(i + 3), t));
        out.four2(y, vsum32(p0, p1, p2, p3, g), vsum32(p1, p2, p3, p4, g));
        p0 = p2, p1 = p3, p2 = p4;
    }
}

// Two columns (put): pair vector j holds (2y + 2j, 2y + 2j + 1) in its low
// half and (2y + 2j + 2, 2y + 2j + 3) in its high half; rows are filtered as
// the lanes (i, i + 2, i + 1, i + 3). h even.
QUOLT_ALWAYS_INLINE void step2_w2(const PutOut &out, const uint8_t *const src,
                                  const ptrdiff_t ss, const int h, const Cols2 &t,
                                  const VTaps16 &g) {
    const auto row = [&](const int i) { return src + (i - 3) * ss; };
    const __m128i x = hrow2x4(row(0), row(2), row(1), row(3), t);
    // The last two rows (2y + 4, 2y + 5) in lanes 0, 1.
    __m128i last = hrow2x2(row(4), row(5), t);
    __m128i p0 = pairs2x(x);
    __m128i p1 = pairs2x(_mm_unpacklo_epi32(_mm_shuffle_epi32(x, _MM_SHUFFLE(3, 1, 3, 1)), last));
    for (int y = 0; y < h; y += 2) {
        const int i = 2 * y + 6;
        const __m128i n = hrow2x4(row(i), row(i + 2), row(i + 1), row(i + 3), t);
        const __m128i p2 =
            pairs2x(_mm_unpacklo_epi32(last, _mm_shuffle_epi32(n, _MM_SHUFFLE(3, 1, 2, 0))));
        const __m128i p3 = pairs2x(n);
        out.two2(y, vsum32(p0, p1, p2, p3, g));
        p0 = p2, p1 = p3, last = _mm_shuffle_epi32(n, _MM_SHUFFLE(3, 1, 3, 1));
    }
}

// ---- any other dy ----------------------------------------------------------------------------
// Output row y filters the intermediate rows from (my + y dy) >> 10 on with the
// phase of (my + y dy) & 1023; between output rows the window moves down by
// the carry, 0, 1 or 2 rows (dy <= 2048, fraction <= 1023). Every source row
// -3 .. (((h - 1) dy + my) >> 10) + 4 is filtered once.

// The vertical taps of output rows: computed per row, or, where many rows
// use them, looked up in a table of all 16 phases made once per call.
struct VTapsOf {
    int base;
    const VTaps16 *table;
    QUOLT_ALWAYS_INLINE VTaps16 operator()(const int f) const {
        return table ? table[f >> 6] : vtaps16(phase_taps(base, f >> 6));
    }
};

// The window is carried as its even pairs (0, 1) .. (6, 7) and its odd pairs
// (1, 2) .. (5, 6) with row 7: a move by one row makes the odd pairs and (7, 8)
// the even ones, by two rows drops a pair of each, and only the pairs with
// new rows are formed.
template <typename Out>
QUOLT_ALWAYS_INLINE void general_wide(const Out &out, const uint8_t *const src, const ptrdiff_t ss,
                                      const int h, const int my, const int dy, const VTapsOf &vt,
                                      const int x, const Cols8 &t) {
    const auto row = [&](const int i) { return hrow8(src + (i - 3) * ss, t); };
    const __m128i r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3), r4 = row(4), r5 = row(5);
    const __m128i r6 = row(6);
    __m128i last = row(7);
    Pair8 e0 = pair8(r0, r1), e1 = pair8(r2, r3), e2 = pair8(r4, r5), e3 = pair8(r6, last);
    Pair8 o0 = pair8(r1, r2), o1 = pair8(r3, r4), o2 = pair8(r5, r6);
    int next = 8, f = my;
    for (int y = 0;;) {
        out8(out, y, x, e0, e1, e2, e3, vt(f));
        if (++y == h) break;
        f += dy;
        const int n = f >> 10;
        f &= 1023;
        if (n == 1) {
            const __m128i a = row(next++);
            const Pair8 p = pair8(last, a);
            const Pair8 f1 = e1, f2 = e2, f3 = e3;
            e0 = o0, e1 = o1, e2 = o2, e3 = p, o0 = f1, o1 = f2, o2 = f3, last = a;
        } else if (n == 2) {
            const __m128i a = row(next), b = row(next + 1);
            next += 2;
            e0 = e1, e1 = e2, e2 = e3, e3 = pair8(a, b);
            o0 = o1, o1 = o2, o2 = pair8(last, a), last = b;
        }
    }
}

// Four columns: the same even and odd pairs, one vector each.
template <typename Out>
QUOLT_ALWAYS_INLINE void general_w4(const Out &out, const uint8_t *const src, const ptrdiff_t ss,
                                    const int h, const int my, const int dy, const VTapsOf &vt,
                                    const Cols4 &t) {
    const auto row = [&](const int i) { return src + (i - 3) * ss; };
    const __m128i a = hrow4x2(row(0), row(1), t), b = hrow4x2(row(2), row(3), t);
    const __m128i c = hrow4x2(row(4), row(5), t), d = hrow4x2(row(6), row(7), t);
    __m128i e0 = pairs2x(a), e1 = pairs2x(b), e2 = pairs2x(c), e3 = pairs2x(d);
    __m128i o0 = pair4(high64(a), b), o1 = pair4(high64(b), c), o2 = pair4(high64(c), d);
    __m128i last = high64(d);
    int next = 8, f = my;
    for (int y = 0;;) {
        out.four(y, vsum32(e0, e1, e2, e3, vt(f)));
        if (++y == h) break;
        f += dy;
        const int n = f >> 10;
        f &= 1023;
        if (n == 1) {
            const __m128i r = hrow4(row(next++), t);
            const __m128i f1 = e1, f2 = e2, f3 = e3;
            e0 = o0, e1 = o1, e2 = o2, e3 = pair4(last, r), o0 = f1, o1 = f2, o2 = f3, last = r;
        } else if (n == 2) {
            const __m128i r = hrow4x2(row(next), row(next + 1), t);
            next += 2;
            e0 = e1, e1 = e2, e2 = e3, e3 = pairs2x(r);
            o0 = o1, o1 = o2, o2 = pair4(last, r), last = high64(r);
        }
    }
}

// Two columns (put): the window as two vectors of four rows (32-bit lanes).
QUOLT_ALWAYS_INLINE void general_w2(const PutOut &out, const uint8_t *const src,
                                    const ptrdiff_t ss, const int h, const int my, const int dy,
                                    const VTapsOf &vt, const Cols2 &t) {
    const auto row = [&](const int i) { return src + (i - 3) * ss; };
    __m128i v0 = hrow2x4(row(0), row(1), row(2), row(3), t);
    __m128i v1 = hrow2x4(row(4), row(5), row(6), row(7), t);
    int next = 8, f = my;
    for (int y = 0;;) {
        const VTaps16 g = vt(f);
        // Pairs (0, 1) | (2, 3) and (4, 5) | (6, 7), against the tap pairs
        // (t0, t1) | (t2, t3) and (t4, t5) | (t6, t7).
        const __m128i a = pairs2x(_mm_shuffle_epi32(v0, _MM_SHUFFLE(3, 1, 2, 0)));
        const __m128i b = pairs2x(_mm_shuffle_epi32(v1, _MM_SHUFFLE(3, 1, 2, 0)));
        const __m128i s = _mm_add_epi32(_mm_madd_epi16(a, _mm_unpacklo_epi64(g.g01, g.g23)),
                                        _mm_madd_epi16(b, _mm_unpacklo_epi64(g.g45, g.g67)));
        out.two(y, _mm_add_epi32(s, _mm_srli_si128(s, 8)));
        if (++y == h) break;
        f += dy;
        const int n = f >> 10;
        f &= 1023;
        if (n == 1) {
            v0 = _mm_alignr_epi8(v1, v0, 4);
            v1 = _mm_alignr_epi8(hrow2(row(next), t), v1, 4);
            next++;
        } else if (n == 2) {
            v0 = _mm_alignr_epi8(v1, v0, 8);
            v1 = _mm_alignr_epi8(hrow2x2(row(next), row(next + 1), t), v1, 8);
            next += 2;
        }
    }
}

// ---- bodies ---------------------------------------------------------------------------------

// The shared body of a kind's ten entry points: the filter sets from the two
// codes (the small-block set horizontally at w <= 4, vertically at h < 6),
// then the path by dy and the path's width dispatch. Blocks of 8 columns or
// more go group by group, each over all rows.
template <typename Out>
QUOLT_ALWAYS_INLINE void scaled(const Out &out, const uint8_t *const src, const ptrdiff_t ss,
                                const int w, const int h, const int mx, const int my,
                                const int dx, const int dy, const uint32_t hcode,
                                const uint32_t vcode) {
    const int vbase = (int)(h < 6 ? vcode & 0xff : vcode >> 16 & 0xff);
    const int hsmall = (int)(hcode & 0xff), hbase = (int)(hcode >> 16 & 0xff);
    const VTaps16 g = vtaps16(phase_taps(vbase, my >> 6));
    // The general path's vertical taps: a table of the 16 phases when more
    // than 32 output rows (over all column groups) look them up.
    VTaps16 table[16];
    VTapsOf vt{vbase, nullptr};
    if (dy != 1024 && dy != 2048 && h * (w < 8 ? 1 : w / 8) > 32) {
        for (int p = 0; p < 16; p++) table[p] = vtaps16(phase_taps(vbase, p));
        vt.table = table;
    }
    switch (ctz((unsigned)w)) {
    case 1:
        if constexpr (std::is_same_v<Out, PutOut>) {
            const Cols2 t = cols2(mx, dx, hsmall);
            if (dy == 1024) return step1_w2(out, src, ss, h, t, g);
            if (dy == 2048) return step2_w2(out, src, ss, h, t, g);
            return general_w2(out, src, ss, h, my, dy, vt, t);
        }
        return;
    case 2: {
        const Cols4 t = cols4(mx, dx, hsmall);
        if (dy == 1024) return step1_w4(out, src, ss, h, t, g);
        if (dy == 2048) return step2_w4(out, src, ss, h, t, g);
        return general_w4(out, src, ss, h, my, dy, vt, t);
    }
    default:
        for (int x = 0; x < w; x += 8) {
            const Cols8 t = cols8(mx, dx, x, hbase);
            if (dy == 1024)
                step1_wide(out, src, ss, h, x, t, g);
            else if (dy == 2048)
                step2_wide(out, src, ss, h, x, t, g);
            else
                general_wide(out, src, ss, h, my, dy, vt, x, t);
        }
        return;
    }
}

QUOLT_NOINLINE void quolt_put_8tap_scaled_8bpc_ssse3(uint8_t *dst, const ptrdiff_t ds,
                                                     const uint8_t *src, const ptrdiff_t ss,
                                                     const int w, const int h, const int mx,
                                                     const int my, const int dx, const int dy,
                                                     const uint32_t hcode, const uint32_t vcode) {
    scaled(PutOut{dst, ds}, src, ss, w, h, mx, my, dx, dy, hcode, vcode);
}

QUOLT_NOINLINE void quolt_prep_8tap_scaled_8bpc_ssse3(int16_t *tmp, const uint8_t *src,
                                                      const ptrdiff_t ss, const int w, const int h,
                                                      const int mx, const int my, const int dx,
                                                      const int dy, const uint32_t hcode,
                                                      const uint32_t vcode) {
    scaled(PrepOut{tmp, w}, src, ss, w, h, mx, my, dx, dy, hcode, vcode);
}

} // namespace

// ---- entry points -----------------------------------------------------------------------------
// put: writes exactly the w x h block (2-, 4- and 8-byte stores, no
// alignment). prep: tmp 16-byte aligned; writes exactly its 2wh bytes.
// Source rows -3 .. (((h - 1) dy + my) >> 10) + 4 are read, in each of them
// columns -1 .. 6 at w = 2, -1 .. 14 at w = 4 and, wider, the 8 bytes from 3
// before to 4 after each column's integer position: at most 10 bytes past
// the filters' window (4 wide, dx = 64), whatever the filter pair.

#define QUOLT_MC_SCALED_ENTRIES(name, slot, hf, vf)                                                \
    void quolt_put_8tap_scaled_##name##_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride,             \
                                                   const uint8_t *src, ptrdiff_t src_stride,       \
                                                   int w, int h, int mx, int my, int dx, int dy,   \
                                                   int) {                                          \
        quolt_put_8tap_scaled_8bpc_ssse3(dst, dst_stride, src, src_stride, w, h, mx, my, dx, dy,   \
                                         FILTER_CODE_##hf, FILTER_CODE_##vf);                      \
    }                                                                                              \
    void quolt_prep_8tap_scaled_##name##_8bpc_ssse3(int16_t *tmp, const uint8_t *src,              \
                                                    ptrdiff_t src_stride, int w, int h, int mx,    \
                                                    int my, int dx, int dy, int) {                 \
        quolt_prep_8tap_scaled_8bpc_ssse3(tmp, src, src_stride, w, h, mx, my, dx, dy,              \
                                          FILTER_CODE_##hf, FILTER_CODE_##vf);                     \
    }
QUOLT_MC_8TAP_PAIRS(QUOLT_MC_SCALED_ENTRIES)
#undef QUOLT_MC_SCALED_ENTRIES

void quolt_put_bilin_scaled_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                                       ptrdiff_t src_stride, int w, int h, int mx, int my, int dx,
                                       int dy, int) {
    quolt_put_8tap_scaled_8bpc_ssse3(dst, dst_stride, src, src_stride, w, h, mx, my, dx, dy,
                                     FILTER_CODE_BILINEAR, FILTER_CODE_BILINEAR);
}

void quolt_prep_bilin_scaled_8bpc_ssse3(int16_t *tmp, const uint8_t *src, ptrdiff_t src_stride,
                                        int w, int h, int mx, int my, int dx, int dy, int) {
    quolt_prep_8tap_scaled_8bpc_ssse3(tmp, src, src_stride, w, h, mx, my, dx, dy,
                                      FILTER_CODE_BILINEAR, FILTER_CODE_BILINEAR);
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
#define QUOLT_MC_LEVEL(name, slot, hf, vf) \
    QUOLT_SIMD_LEVEL(quolt_put_8tap_scaled_##name##_8bpc_ssse3); \
    QUOLT_SIMD_LEVEL(quolt_prep_8tap_scaled_##name##_8bpc_ssse3);
    QUOLT_MC_8TAP_PAIRS(QUOLT_MC_LEVEL)
#undef QUOLT_MC_LEVEL
    QUOLT_SIMD_LEVEL(quolt_put_bilin_scaled_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_prep_bilin_scaled_8bpc_ssse3);
}
