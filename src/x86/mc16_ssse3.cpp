// SSSE3 motion compensation of 16-bit pixels (10 and 12 bits): unscaled put
// and prep (copy, bilinear, the nine 8-tap pairs), the compound average,
// weighted average and masks, the blends, the 8x8 affine warps, edge
// emulation and the super-resolution resize. The scaled put and prep are in
// mc16_scaled_ssse3.cpp.
//
// Every routine gives the portable kernel's result bit for bit: the comments
// at each one say why its rounding constants and shifts reproduce the
// portable roundings. Samples are at most 4095, so they are non-negative as
// signed 16-bit values; intermediates fit 16 bits wherever they are packed
// (the filters' positive taps sum to at most 92, negative ones to -28).
#include "mc16.h"
#include "mc16_common.h"
#include "simd_levels.h"

namespace {

// ---- byte shuffles of eight 16-bit samples s0 .. s7 --------------------------------

// (s0,s1), (s1,s2), (s2,s3), (s3,s4): the sample pairs of four outputs.
MC16_INLINE __m128i pairs_lo() { return bytes(0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7, 8, 9); }
// (s2,s3), (s3,s4), (s4,s5), (s5,s6).
MC16_INLINE __m128i pairs_hi() {
    return bytes(4, 5, 6, 7, 6, 7, 8, 9, 8, 9, 10, 11, 10, 11, 12, 13);
}
// s0 .. s3, s1 .. s4: the four taps of two outputs.
MC16_INLINE __m128i halves() { return bytes(0, 1, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7, 8, 9); }

MC16_INLINE __m128i shuf(const __m128i a, const __m128i p) { return _mm_shuffle_epi8(a, p); }

// The 32-bit sums of outputs x .. x + 3 from L1 (samples x - 3 ..) and L2
// (samples x + 1 ..), shuffled once by the caller where they serve twice.
MC16_INLINE __m128i sum8(const __m128i l1a, const __m128i l1b, const __m128i l2a, const __m128i l2b,
                         const Taps8 &t) {
    return _mm_add_epi32(_mm_add_epi32(madd(l1a, t.t01), madd(l1b, t.t23)),
                         _mm_add_epi32(madd(l2a, t.t45), madd(l2b, t.t67)));
}

// Horizontal 8-tap sums of outputs x .. x + 3 of the row at p (samples
// x - 3 .. x + 8 read).
MC16_INLINE __m128i h8x4(const uint16_t *const p, const Taps8 &t) {
    const __m128i l1 = loadu(p - 3), l2 = loadu(p + 1);
    const __m128i g1 = pairs_lo(), g2 = pairs_hi();
    return sum8(shuf(l1, g1), shuf(l1, g2), shuf(l2, g1), shuf(l2, g2), t);
}

// Horizontal 8-tap sums of outputs x .. x + 7 (samples x - 3 .. x + 12 read).
MC16_INLINE void h8x8(const uint16_t *const p, const Taps8 &t, __m128i &s0, __m128i &s1) {
    const __m128i g1 = pairs_lo(), g2 = pairs_hi();
    const __m128i l1 = loadu(p - 3), l2 = loadu(p + 1), l3 = loadu(p + 5);
    const __m128i l2a = shuf(l2, g1), l2b = shuf(l2, g2);
    s0 = sum8(shuf(l1, g1), shuf(l1, g2), l2a, l2b, t);
    s1 = sum8(l2a, l2b, shuf(l3, g1), shuf(l3, g2), t);
}

// The 4-tap sums (taps 2..5) of outputs 0 .. 3 of the row at p (samples
// -1 .. 6 read).
MC16_INLINE __m128i h4x4(const uint16_t *const p, const Taps8 &t) {
    const __m128i l = loadu(p - 1);
    return _mm_add_epi32(madd(shuf(l, pairs_lo()), t.t23), madd(shuf(l, pairs_hi()), t.t45));
}

// The 4-tap sums of outputs 0 and 1 of rows a and b: a0, a1, b0, b1
// (samples -1 .. 6 of each row read). t2345 holds taps 2..5 twice.
MC16_INLINE __m128i h4x2x2(const uint16_t *const a, const uint16_t *const b, const __m128i t2345) {
    const __m128i g = halves();
    return _mm_hadd_epi32(madd(shuf(loadu(a - 1), g), t2345), madd(shuf(loadu(b - 1), g), t2345));
}

// The vertical window of a strip: the six row pairs (y-3,y-2) .. (y+2,y+3)
// and row y+3, each pair as 16-bit lanes of two rows interleaved.
struct Window {
    __m128i p[6], last;
};

// The 32-bit sums of rows y and y + 1 of a strip from the window and the
// new pairs (y+3,y+4), (y+4,y+5); then the window slides down two rows.
MC16_INLINE void vsum2(Window &wn, const __m128i p34, const __m128i p45, const Taps8 &t,
                       __m128i &sa, __m128i &sb) {
    sa = _mm_add_epi32(_mm_add_epi32(madd(wn.p[0], t.t01), madd(wn.p[2], t.t23)),
                       _mm_add_epi32(madd(wn.p[4], t.t45), madd(p34, t.t67)));
    sb = _mm_add_epi32(_mm_add_epi32(madd(wn.p[1], t.t01), madd(wn.p[3], t.t23)),
                       _mm_add_epi32(madd(wn.p[5], t.t45), madd(p45, t.t67)));
    wn.p[0] = wn.p[2], wn.p[1] = wn.p[3], wn.p[2] = wn.p[4], wn.p[3] = wn.p[5];
    wn.p[4] = p34, wn.p[5] = p45;
}

// Two-pass and vertical filtering in strips: rows(k) gives row k of the
// strip (-3 .. h + 3) as 16-bit lanes in the low half; out(y, a, b) takes
// the 32-bit sums of rows y and y + 1. Rows are produced in order, once.
template <typename Rows, typename Out>
MC16_INLINE void vstrip(const int h, const Taps8 &tv, const Rows &rows, const Out &out) {
    Window wn;
    __m128i r[7];
    for (int k = 0; k < 7; k++) r[k] = rows(k - 3);
    for (int k = 0; k < 6; k++) wn.p[k] = _mm_unpacklo_epi16(r[k], r[k + 1]);
    wn.last = r[6];
    for (int y = 0; y < h; y += 2) {
        const __m128i r4 = rows(y + 4), r5 = rows(y + 5);
        const __m128i p34 = _mm_unpacklo_epi16(wn.last, r4), p45 = _mm_unpacklo_epi16(r4, r5);
        wn.last = r5;
        __m128i sa, sb;
        vsum2(wn, p34, p45, tv, sa, sb);
        out(y, sa, sb);
    }
}

// Two-column version: each pair vector holds the pairs of output rows y
// (low half) and y + 1 (high half), two columns each, so that one multiply-
// add serves both rows. rows(k) gives two samples in the low 32 bits.
template <typename Rows, typename Out>
MC16_INLINE void vstrip2(const int h, const Taps8 &tv, const Rows &rows, const Out &out) {
    __m128i r[7];
    for (int k = 0; k < 7; k++) r[k] = rows(k - 3);
    const auto pair2 = [](const __m128i a, const __m128i b, const __m128i c) {
        return _mm_unpacklo_epi64(_mm_unpacklo_epi16(a, b), _mm_unpacklo_epi16(b, c));
    };
    __m128i w0 = pair2(r[0], r[1], r[2]), w1 = pair2(r[2], r[3], r[4]);
    __m128i w2 = pair2(r[4], r[5], r[6]), last = r[6];
    for (int y = 0; y < h; y += 2) {
        const __m128i r4 = rows(y + 4), r5 = rows(y + 5);
        const __m128i w3 = pair2(last, r4, r5);
        last = r5;
        const __m128i s = _mm_add_epi32(_mm_add_epi32(madd(w0, tv.t01), madd(w1, tv.t23)),
                                        _mm_add_epi32(madd(w2, tv.t45), madd(w3, tv.t67)));
        w0 = w1, w1 = w2, w2 = w3;
        out(y, s);
    }
}

// Vertical filtering of strips of 4 columns (rows -3 .. h + 3 of columns
// x .. x + 3); out(x, y, sa, sb) takes the sums of rows y and y + 1.
template <typename Out>
MC16_INLINE void v_strips(const uint16_t *const src, const ptrdiff_t ss, const int w, const int h,
                          const Taps8 &tv, const Out &out) {
    for (int x = 0; x < w; x += 4)
        vstrip(
            h, tv, [&](const int k) { return loadl(row_of(src, ss, k) + x); },
            [&](const int y, const __m128i sa, const __m128i sb) { out(x, y, sa, sb); });
}

// Two-pass filtering of strips of 4 columns: each row of the strip filtered
// horizontally (samples x - 3 .. x + 8) and finished by fin to 16 bits, then
// vertically; out as above.
template <typename Fin, typename Out>
MC16_INLINE void hv_strips(const uint16_t *const src, const ptrdiff_t ss, const int w, const int h,
                           const Taps8 &th, const Taps8 &tv, const Fin &fin, const Out &out) {
    for (int x = 0; x < w; x += 4)
        vstrip(
            h, tv,
            [&](const int k) {
                const __m128i v = fin(h8x4(row_of(src, ss, k) + x, th));
                return _mm_packs_epi32(v, v);
            },
            [&](const int y, const __m128i sa, const __m128i sb) { out(x, y, sa, sb); });
}

// Two-pass filtering of strips of 8 columns (w >= 8): the horizontal pass
// of the strip's rows -3 .. h + 3 (samples x - 3 .. x + 12) leaves each pair
// of neighbouring filtered rows, interleaved, in a buffer that the vertical
// pass reads as memory operands; fin finishes a horizontal sum to 16 bits,
// out(x, y, lo, hi) takes the vertical sums of row y (columns x .. x + 3,
// x + 4 .. x + 7).
template <typename Fin, typename Out>
MC16_INLINE void hv8_strips(const uint16_t *const src, const ptrdiff_t ss, const int w,
                            const int h, const Taps8 &th, const Taps8 &tv, const Fin &fin,
                            const Out &out) {
    __m128i pairs[(128 + 6) * 2]; // pair k: rows k and k + 1 of the strip (from row -3)
    for (int x = 0; x < w; x += 8) {
        __m128i prev = _mm_setzero_si128();
        for (int r = 0; r < h + 7; r++) {
            __m128i s0, s1;
            h8x8(row_of(src, ss, r - 3) + x, th, s0, s1);
            const __m128i cur = _mm_packs_epi32(fin(s0), fin(s1));
            if (r) {
                pairs[2 * r - 2] = _mm_unpacklo_epi16(prev, cur);
                pairs[2 * r - 1] = _mm_unpackhi_epi16(prev, cur);
            }
            prev = cur;
        }
        for (int y = 0; y < h; y++) {
            const __m128i *const p = pairs + 2 * y;
            const __m128i lo = _mm_add_epi32(_mm_add_epi32(madd(p[0], tv.t01), madd(p[4], tv.t23)),
                                             _mm_add_epi32(madd(p[8], tv.t45), madd(p[12], tv.t67)));
            const __m128i hi = _mm_add_epi32(_mm_add_epi32(madd(p[1], tv.t01), madd(p[5], tv.t23)),
                                             _mm_add_epi32(madd(p[9], tv.t45), madd(p[13], tv.t67)));
            out(x, y, lo, hi);
        }
    }
}

// Calls f(Width<w>()) for a block width w (a power of two from MIN to 128):
// one instance of the loops per width.
template <int W> struct Width { static constexpr int value = W; };
template <int MIN, typename F> MC16_INLINE void by_width(const int w, const F &f) {
    switch (__builtin_ctz((unsigned)w)) {
    case 1:
        if constexpr (MIN <= 2) f(Width<2>());
        return;
    case 2: return f(Width<4>());
    case 3: return f(Width<8>());
    case 4: return f(Width<16>());
    case 5: return f(Width<32>());
    case 6: return f(Width<64>());
    default: return f(Width<128>());
    }
}

// Rows y and y + 1 of a block 2 or 4 wide from the low and the high half of v.
MC16_INLINE void store_halves(uint16_t *const dst, const ptrdiff_t ds, const int y, const int w,
                              const __m128i v) {
    if (w == 2) {
        store32(row_of(dst, ds, y), v);
        store32(row_of(dst, ds, y + 1), _mm_srli_si128(v, 8));
    } else {
        storel(row_of(dst, ds, y), v);
        storeh(row_of(dst, ds, y + 1), v);
    }
}
// Rows y and y + 1 of a block 2 wide from lanes 0, 1 and 2, 3 of v.
MC16_INLINE void store_2x2(uint16_t *const dst, const ptrdiff_t ds, const int y, const __m128i v) {
    store32(row_of(dst, ds, y), v);
    store32(row_of(dst, ds, y + 1), _mm_srli_si128(v, 4));
}

// ---- copy --------------------------------------------------------------------------

// Copies w samples of each of h rows: exactly the block is read and written,
// rows of 8 samples or more with aligned stores.
template <int W>
MC16_INLINE void put_copy_w(uint16_t *const dst, const ptrdiff_t ds, const uint16_t *const src,
                            const ptrdiff_t ss, const int h) {
    for (int y = 0; y < h; y++) {
        uint16_t *const d = row_of(dst, ds, y);
        const uint16_t *const s = row_of(src, ss, y);
        if (W == 2) {
            store32(d, load32(s));
        } else if (W == 4) {
            storel(d, loadl(s));
        } else {
            for (int x = 0; x < W; x += 8) storea(d + x, loadu(s + x));
        }
    }
}

void put_copy(uint16_t *const dst, const ptrdiff_t ds, const uint16_t *const src,
              const ptrdiff_t ss, const int w, const int h) {
    by_width<2>(w, [&](auto W) { put_copy_w<W.value>(dst, ds, src, ss, h); });
}

// (s << (14 - bit depth)) - 8192 for each sample: s * m - 8192 with m = 16
// or 4. Exactly the block is read; tmp is written with aligned stores.
template <int W>
MC16_INLINE void prep_copy_w(int16_t *const tmp, const uint16_t *const src, const ptrdiff_t ss,
                             const int h, const __m128i m) {
    const __m128i bias = _mm_set1_epi16(8192);
    const auto cv = [&](const __m128i s) { return _mm_sub_epi16(_mm_mullo_epi16(s, m), bias); };
    if (W == 4) {
        for (int y = 0; y < h; y += 2)
            storea(tmp + 4 * y, cv(_mm_unpacklo_epi64(loadl(row_of(src, ss, y)),
                                                      loadl(row_of(src, ss, y + 1)))));
        return;
    }
    for (int y = 0; y < h; y++) {
        const uint16_t *const s = row_of(src, ss, y);
        for (int x = 0; x < W; x += 8) storea(tmp + y * W + x, cv(loadu(s + x)));
    }
}

void prep_copy(int16_t *const tmp, const uint16_t *const src, const ptrdiff_t ss, const int w,
               const int h, const int bitdepth_max) {
    const __m128i m = _mm_set1_epi16(bitdepth_max >> 11 ? 4 : 16);
    by_width<4>(w, [&](auto W) { prep_copy_w<W.value>(tmp, src, ss, h, m); });
}

// ---- bilinear ----------------------------------------------------------------------

// The layouts of the bilinear paths, for put and prep: f(a, b) combines the
// two neighbours of eight lanes. Blocks 2 or 4 wide take two rows per
// vector (row y in the low half), stored by st2(y, v); wider ones eight
// columns at a time, stored by st8(y, x, v). At w = 2 a row's 4 samples
// (columns 0 .. 3) give both neighbours by a 64-bit lane shift.

// Both neighbours of rows y and y + 1, 2 or 4 wide, from columns 0 and 1.
MC16_INLINE void bilin_pair(const uint16_t *const a, const uint16_t *const b, const int w,
                            __m128i &x0, __m128i &x1) {
    x0 = _mm_unpacklo_epi64(loadl(a), loadl(b));
    x1 = w == 2 ? _mm_srli_epi64(x0, 16) : _mm_unpacklo_epi64(loadl(a + 1), loadl(b + 1));
}

// Horizontal only: columns x and x + 1 of each row; reads column w (columns
// 2 and 3 at w = 2).
template <typename F, typename St2, typename St8>
MC16_INLINE void bilin_h(const uint16_t *const src, const ptrdiff_t ss, const int w, const int h,
                         const F &f, const St2 &st2, const St8 &st8) {
    if (w <= 4) {
        for (int y = 0; y < h; y += 2) {
            __m128i a, b;
            bilin_pair(row_of(src, ss, y), row_of(src, ss, y + 1), w, a, b);
            st2(y, f(a, b));
        }
        return;
    }
    for (int y = 0; y < h; y++) {
        const uint16_t *const s = row_of(src, ss, y);
        for (int x = 0; x < w; x += 8) st8(y, x, f(loadu(s + x), loadu(s + x + 1)));
    }
}

// Vertical only: rows y and y + 1, each row loaded once (once per strip of
// 8 columns); reads row h.
template <typename F, typename St2, typename St8>
MC16_INLINE void bilin_v(const uint16_t *const src, const ptrdiff_t ss, const int w, const int h,
                         const F &f, const St2 &st2, const St8 &st8) {
    if (w <= 4) {
        const auto ld = [&](const int y) {
            const uint16_t *const s = row_of(src, ss, y);
            return w == 2 ? load32(s) : loadl(s);
        };
        __m128i a = ld(0);
        for (int y = 0; y < h; y += 2) {
            const __m128i b = ld(y + 1), c = ld(y + 2);
            st2(y, f(_mm_unpacklo_epi64(a, b), _mm_unpacklo_epi64(b, c)));
            a = c;
        }
        return;
    }
    for (int x = 0; x < w; x += 8) {
        __m128i a = loadu(src + x);
        for (int y = 0; y < h; y++) {
            const __m128i b = loadu(row_of(src, ss, y + 1) + x);
            st8(y, x, f(a, b));
            a = b;
        }
    }
}

// Both: h1 filters each source row once (rows 0 .. h, once per strip), v1
// combines the first-pass rows y and y + 1; reads column w and row h.
template <typename H1, typename V1, typename St2, typename St8>
MC16_INLINE void bilin_hv(const uint16_t *const src, const ptrdiff_t ss, const int w, const int h,
                          const H1 &h1, const V1 &v1, const St2 &st2, const St8 &st8) {
    if (w <= 4) {
        // The first pass of rows y + 1 and y + 2 in one vector; row y kept
        // in the low half of m0.
        __m128i a, b;
        bilin_pair(src, src, w, a, b);
        __m128i m0 = h1(a, b);
        for (int y = 0; y < h; y += 2) {
            bilin_pair(row_of(src, ss, y + 1), row_of(src, ss, y + 2), w, a, b);
            const __m128i m = h1(a, b);
            st2(y, v1(_mm_unpacklo_epi64(m0, m), m));
            m0 = _mm_unpackhi_epi64(m, m);
        }
        return;
    }
    for (int x = 0; x < w; x += 8) {
        __m128i m0 = h1(loadu(src + x), loadu(src + x + 1));
        for (int y = 0; y < h; y++) {
            const uint16_t *const s = row_of(src, ss, y + 1) + x;
            const __m128i m1 = h1(loadu(s), loadu(s + 1));
            st8(y, x, v1(m0, m1));
            m0 = m1;
        }
    }
}

// Put. Horizontal only: (16a + mx (b - a) + R) >> 4 with R = 8 at 10 bits
// and 10 at 12 bits, which is the portable kernel's two roundings (at 12
// bits ((16a + mx (b - a) + 2) >> 2 + 2) >> 2) folded into one. The sum of
// the products stays below 65536 and is shifted logically.
//
// Vertical only: a + pmulhrsw(b - a, 2048 my) = a + (((b - a) my + 8) >> 4),
// which is (16a + my (b - a) + 8) >> 4 at both depths.
//
// Both: the first pass m = (16a + mx (b - a)) at 10 bits (weights times 4,
// (4m + 2) >> 2 = m, below 65536 before the logical shift) and
// (16a + mx (b - a) + 2) >> 2 at 12 bits, the portable first pass. Then
// v = m0 + pmulhw(2 (m1 - m0), 2048 my) = m0 + floor((m1 - m0) my / 16), and
// pmulhrsw(v, 2048 or 8192) = (v + 8) >> 4 or (v + 2) >> 2. Since
// 16 m0 + my (m1 - m0) = 16 v + r with 0 <= r < 16, this is the portable
// (16 m0 + my (m1 - m0) + 128) >> 8 at 10 bits and (... + 32) >> 6 at 12.
void put_bilin(uint16_t *const dst, const ptrdiff_t ds, const uint16_t *const src,
               const ptrdiff_t ss, const int w, const int h, const int mx, const int my,
               const int bitdepth_max) {
    const auto st2 = [&](const int y, const __m128i v) { store_halves(dst, ds, y, w, v); };
    const auto st8 = [&](const int y, const int x, const __m128i v) {
        storea(row_of(dst, ds, y) + x, v);
    };
    const bool bd12 = bitdepth_max & 2048;
    __m128i wa = _mm_set1_epi16((short)(16 - mx)), wb = _mm_set1_epi16((short)mx);
    const __m128i wv = _mm_set1_epi16((short)(my << 11));
    if (!my) {
        const __m128i r = _mm_set1_epi16(bd12 ? 10 : 8);
        return bilin_h(
            src, ss, w, h,
            [&](const __m128i a, const __m128i b) {
                return _mm_srli_epi16(
                    _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb)), r),
                    4);
            },
            st2, st8);
    }
    if (!mx)
        return bilin_v(
            src, ss, w, h,
            [&](const __m128i a, const __m128i b) {
                return _mm_add_epi16(a, _mm_mulhrs_epi16(_mm_sub_epi16(b, a), wv));
            },
            st2, st8);
    if (!bd12) wa = _mm_slli_epi16(wa, 2), wb = _mm_slli_epi16(wb, 2);
    const __m128i two = _mm_set1_epi16(2), fin = _mm_set1_epi16(bd12 ? 8192 : 2048);
    bilin_hv(
        src, ss, w, h,
        [&](const __m128i a, const __m128i b) {
            return _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb)), two),
                2);
        },
        [&](const __m128i m0, const __m128i m1) {
            const __m128i d = _mm_sub_epi16(m1, m0);
            return _mm_mulhrs_epi16(_mm_add_epi16(m0, _mm_mulhi_epi16(_mm_add_epi16(d, d), wv)),
                                    fin);
        },
        st2, st8);
}

// Prep, one direction: (a (16 - p) s - 32766 + b p s) >> 2 with s = 4 at 10
// bits and 1 at 12, in 16-bit lanes with wrap-around and an arithmetic
// shift. With X = 16a + p (b - a) the true value 4X - 32766 (10 bits) or
// X - 32766 lies in the signed range, and the shift gives X - 8192 or
// ((X + 2) >> 2) - 8192: 32768 = 4 * 8192 becomes the offset and the 2
// rounds at 12 bits.
//
// Both: that horizontal value t (already less 8192), then t0 + pmulhrsw(t1 -
// t0, 2048 my) = t0 + (((t1 - t0) my + 8) >> 4), which is the portable
// ((16 m0 + my (m1 - m0) + 8) >> 4) - 8192 of m = t + 8192 since 16 m0 is a
// multiple of 16.
struct PrepBilin1 {
    __m128i wa, wb, k;
    MC16_INLINE PrepBilin1(const int p, const int bitdepth_max)
        : wa(_mm_set1_epi16((short)(16 - p))), wb(_mm_set1_epi16((short)p)),
          k(_mm_set1_epi16(32766)) {
        if (!(bitdepth_max & 2048)) wa = _mm_slli_epi16(wa, 2), wb = _mm_slli_epi16(wb, 2);
    }
    MC16_INLINE __m128i operator()(const __m128i a, const __m128i b) const {
        return _mm_srai_epi16(
            _mm_add_epi16(_mm_sub_epi16(_mm_mullo_epi16(a, wa), k), _mm_mullo_epi16(b, wb)), 2);
    }
};

void prep_bilin(int16_t *const tmp, const uint16_t *const src, const ptrdiff_t ss, const int w,
                const int h, const int mx, const int my, const int bitdepth_max) {
    const auto st2 = [&](const int y, const __m128i v) { storea(tmp + 4 * y, v); };
    const auto st8 = [&](const int y, const int x, const __m128i v) { storea(tmp + y * w + x, v); };
    if (!my) return bilin_h(src, ss, w, h, PrepBilin1(mx, bitdepth_max), st2, st8);
    if (!mx) return bilin_v(src, ss, w, h, PrepBilin1(my, bitdepth_max), st2, st8);
    const __m128i wv = _mm_set1_epi16((short)(my << 11));
    bilin_hv(
        src, ss, w, h, PrepBilin1(mx, bitdepth_max),
        [&](const __m128i t0, const __m128i t1) {
            return _mm_add_epi16(t0, _mm_mulhrs_epi16(_mm_sub_epi16(t1, t0), wv));
        },
        st2, st8);
}

// ---- 8-tap put ---------------------------------------------------------------------

// Horizontal only: clip((S + R) >> 6), R = 34 at 10 bits and 40 at 12 (the
// portable 32 + ((1 << (bit depth - 8)) >> 1)). Reads columns -1 .. 6 at
// w <= 4 and -3 .. w + 4 otherwise.
void put_8tap_h(uint16_t *const dst, const ptrdiff_t ds, const uint16_t *const src,
                const ptrdiff_t ss, const int w, const int h, const int8_t *const f,
                const int bitdepth_max) {
    const Taps8 t(widen_s8(loadl(f)));
    const __m128i rnd = _mm_set1_epi32(bitdepth_max >> 11 ? 40 : 34);
    const __m128i maxv = _mm_set1_epi16((short)bitdepth_max);
    const auto fin = [&](const __m128i s) { return _mm_srai_epi32(_mm_add_epi32(s, rnd), 6); };
    if (w == 2) {
        const __m128i t2345 = _mm_shuffle_epi32(widen_s8(loadl(f)), _MM_SHUFFLE(2, 1, 2, 1));
        for (int y = 0; y < h; y += 2) {
            const __m128i v = fin(h4x2x2(row_of(src, ss, y), row_of(src, ss, y + 1), t2345));
            store_2x2(dst, ds, y, clamp_px(_mm_packs_epi32(v, v), maxv));
        }
        return;
    }
    if (w == 4) {
        for (int y = 0; y < h; y++) {
            const __m128i v = fin(h4x4(row_of(src, ss, y), t));
            storel(row_of(dst, ds, y), clamp_px(_mm_packs_epi32(v, v), maxv));
        }
        return;
    }
    for (int y = 0; y < h; y++) {
        const uint16_t *const s = row_of(src, ss, y);
        uint16_t *const d = row_of(dst, ds, y);
        for (int x = 0; x < w; x += 8) {
            __m128i s0, s1;
            h8x8(s + x, t, s0, s1);
            storea(d + x, clamp_px(_mm_packs_epi32(fin(s0), fin(s1)), maxv));
        }
    }
}

// clip((S + 32) >> 6) formed as (S >> 5), packed, at least 0, then the
// rounding average with 0 ((x + 1) >> 1) and the minimum with the clamp:
// ((S >> 5) + 1) >> 1 = (S + 32) >> 6, and S >> 5 fits 16 bits.
MC16_INLINE __m128i put_v_round(const __m128i sa, const __m128i sb, const int sh,
                                const __m128i maxv) {
    const __m128i z = _mm_setzero_si128();
    const __m128i v = _mm_packs_epi32(_mm_srai_epi32(sa, sh), _mm_srai_epi32(sb, sh));
    return _mm_min_epi16(_mm_avg_epu16(_mm_max_epi16(v, z), z), maxv);
}

// Vertical only: clip((S + 32) >> 6) at both depths. All eight taps are
// applied, so rows -3 .. h + 3 are read (columns 0 .. w - 1).
void put_8tap_v(uint16_t *const dst, const ptrdiff_t ds, const uint16_t *const src,
                const ptrdiff_t ss, const int w, const int h, const int8_t *const f,
                const int bitdepth_max) {
    const Taps8 t(widen_s8(loadl(f)));
    const __m128i maxv = _mm_set1_epi16((short)bitdepth_max);
    if (w == 2) {
        vstrip2(
            h, t, [&](const int k) { return load32(row_of(src, ss, k)); },
            [&](const int y, const __m128i s) {
                store_2x2(dst, ds, y, put_v_round(s, s, 5, maxv));
            });
        return;
    }
    v_strips(src, ss, w, h, t, [&](const int x, const int y, const __m128i sa, const __m128i sb) {
        store_halves(dst + x, ds, y, 4, put_v_round(sa, sb, 5, maxv));
    });
}

// Both: the intermediate m = (S_h + 2) >> 2 at 10 bits and (S_h + 8) >> 4 at
// 12 bits, formed with taps times 256 (10 bits) or 64 (12 bits) as
// (S' + 512) >> 10; then clip((V + 512) >> 10) at 10 bits and
// clip((V + 128) >> 8) at 12, formed with vertical taps times 1 or 4 as
// ((V' >> 9) + 1) >> 1 = (V' + 512) >> 10. m lies within -7166 .. 23546 and
// V' >> 9 within -10302 .. 18491: no pack saturates. Reads rows -3 .. h + 3
// and columns -1 .. 6 at w = 2, -3 .. w + 4 otherwise.
void put_8tap_hv(uint16_t *const dst, const ptrdiff_t ds, const uint16_t *const src,
                 const ptrdiff_t ss, const int w, const int h, const int8_t *const fh,
                 const int8_t *const fv, const int bitdepth_max) {
    const bool bd12 = bitdepth_max & 2048;
    __m128i th = widen_s8_x256(loadl(fh)), tv = widen_s8(loadl(fv));
    if (bd12) th = _mm_srai_epi16(th, 2), tv = _mm_slli_epi16(tv, 2);
    const Taps8 h8(th), v8(tv);
    const __m128i rnd = _mm_set1_epi32(512), maxv = _mm_set1_epi16((short)bitdepth_max);
    const auto fin = [&](const __m128i s) { return _mm_srai_epi32(_mm_add_epi32(s, rnd), 10); };
    if (w == 2) {
        const __m128i t2345 = _mm_shuffle_epi32(th, _MM_SHUFFLE(2, 1, 2, 1));
        // Rows are filtered two at a time; rows(k) hands them out one by one.
        __m128i pend = _mm_setzero_si128();
        vstrip2(
            h, v8,
            [&](const int k) {
                // Pairs (-3,-2), (-1,0), (1,2), (3,3), then (4,5), (6,7) ..
                // (h + 2, h + 3).
                const bool first = k < 4 ? !((k + 3) & 1) : !(k & 1);
                if (!first) return _mm_srli_si128(pend, 4);
                const int k2 = k == 3 ? 3 : k + 1;
                const __m128i v = fin(h4x2x2(row_of(src, ss, k), row_of(src, ss, k2), t2345));
                pend = _mm_packs_epi32(v, v);
                return pend;
            },
            [&](const int y, const __m128i s) {
                const __m128i v = fin(s);
                store_2x2(dst, ds, y, clamp_px(_mm_packs_epi32(v, v), maxv));
            });
        return;
    }
    if (w == 4)
        return hv_strips(src, ss, w, h, h8, v8, fin,
                         [&](const int x, const int y, const __m128i sa, const __m128i sb) {
                             store_halves(dst + x, ds, y, 4, put_v_round(sa, sb, 9, maxv));
                         });
    hv8_strips(src, ss, w, h, h8, v8, fin,
               [&](const int x, const int y, const __m128i lo, const __m128i hi) {
                   storea(row_of(dst, ds, y) + x, put_v_round(lo, hi, 9, maxv));
               });
}

// The shared body of the nine 8-tap put entries: the filter codes of the
// entry's horizontal and vertical types, c + 0x10101 * position (bits 8..15
// the position, byte 0 the small-block row, byte 2 the 8-tap row).
__attribute__((noinline)) void put_8tap_16bpc_ssse3(uint16_t *dst, ptrdiff_t ds,
                                                    const uint16_t *src, ptrdiff_t ss, int w, int h,
                                                    int mx, int my, int bitdepth_max, int code_h,
                                                    int code_v) {
    const int kh = code_h + 0x10101 * mx, kv = code_v + 0x10101 * my;
    // The small-block sets at w <= 4 and h < 6 (the callers' heights are
    // even: 2 and 4), as the portable kernel's w <= 4 and h <= 4.
    // No row stands for position 0: a direction without a position is not
    // filtered.
    const int8_t *const fh = mx ? subpel_row(w <= 4 ? kh & 0xff : (kh >> 16) & 0xff) : nullptr;
    const int8_t *const fv = my ? subpel_row(h < 6 ? kv & 0xff : (kv >> 16) & 0xff) : nullptr;
    if (mx && my) return put_8tap_hv(dst, ds, src, ss, w, h, fh, fv, bitdepth_max);
    if (mx) return put_8tap_h(dst, ds, src, ss, w, h, fh, bitdepth_max);
    if (my) return put_8tap_v(dst, ds, src, ss, w, h, fv, bitdepth_max);
    put_copy(dst, ds, src, ss, w, h);
}

// ---- 8-tap prep ----------------------------------------------------------------------

// Horizontal or vertical only: ((S + 2) >> 2) - 8192 at 10 bits and
// ((S + 8) >> 4) - 8192 at 12, formed with taps times 4 or 1 as
// (S' - 131064) >> 4: 131064 = 16 * 8192 - 8, a multiple of 16 less the
// half unit. Vertically rows -3 .. h + 3 of columns 0 .. w - 1 are read.
void prep_8tap_1d(int16_t *const tmp, const uint16_t *const src, const ptrdiff_t ss, const int w,
                  const int h, const int8_t *const f, const bool vertical, const int bitdepth_max) {
    __m128i t16 = widen_s8(loadl(f));
    if (!(bitdepth_max & 2048)) t16 = _mm_slli_epi16(t16, 2);
    const Taps8 t(t16);
    const __m128i rnd = _mm_set1_epi32(-131064);
    const auto fin = [&](const __m128i s) { return _mm_srai_epi32(_mm_add_epi32(s, rnd), 4); };
    if (vertical)
        return v_strips(src, ss, w, h, t,
                        [&](const int x, const int y, const __m128i sa, const __m128i sb) {
                            const __m128i o = _mm_packs_epi32(fin(sa), fin(sb));
                            storel(tmp + y * w + x, o);
                            storeh(tmp + (y + 1) * w + x, o);
                        });
    if (w == 4) {
        for (int y = 0; y < h; y += 2)
            storea(tmp + 4 * y, _mm_packs_epi32(fin(h4x4(row_of(src, ss, y), t)),
                                                fin(h4x4(row_of(src, ss, y + 1), t))));
        return;
    }
    for (int y = 0; y < h; y++) {
        const uint16_t *const s = row_of(src, ss, y);
        for (int x = 0; x < w; x += 8) {
            __m128i s0, s1;
            h8x8(s + x, t, s0, s1);
            storea(tmp + y * w + x, _mm_packs_epi32(fin(s0), fin(s1)));
        }
    }
}

// Both: the intermediate is held as m - 4096 = (S' - 262112) >> 6 with
// horizontal taps times 16 (10 bits) or 4 (12 bits): 262112 = 64 * 4096 -
// 32. The vertical taps sum to 64, so the vertical sum of m - 4096 is
// V - 262144, and (V - 262144 - 262112) >> 6 = ((V + 32) >> 6) - 8192, the
// portable result. Reads rows -3 .. h + 3 and columns -3 .. w + 4.
void prep_8tap_hv(int16_t *const tmp, const uint16_t *const src, const ptrdiff_t ss, const int w,
                  const int h, const int8_t *const fh, const int8_t *const fv,
                  const int bitdepth_max) {
    const __m128i th = _mm_srai_epi16(widen_s8_x256(loadl(fh)), bitdepth_max & 2048 ? 6 : 4);
    const Taps8 h8(th), v8(widen_s8(loadl(fv)));
    const __m128i rnd = _mm_set1_epi32(-262112);
    const auto fin = [&](const __m128i s) { return _mm_srai_epi32(_mm_add_epi32(s, rnd), 6); };
    if (w == 4)
        return hv_strips(src, ss, w, h, h8, v8, fin,
                         [&](const int x, const int y, const __m128i sa, const __m128i sb) {
                             const __m128i o = _mm_packs_epi32(fin(sa), fin(sb));
                             storel(tmp + y * w + x, o);
                             storeh(tmp + (y + 1) * w + x, o);
                         });
    hv8_strips(src, ss, w, h, h8, v8, fin,
               [&](const int x, const int y, const __m128i lo, const __m128i hi) {
                   storea(tmp + y * w + x, _mm_packs_epi32(fin(lo), fin(hi)));
               });
}

// The shared body of the nine 8-tap prep entries (codes as for put).
__attribute__((noinline)) void prep_8tap_16bpc_ssse3(int16_t *tmp, const uint16_t *src,
                                                     ptrdiff_t ss, int w, int h, int mx, int my,
                                                     int bitdepth_max, int code_h, int code_v) {
    const int kh = code_h + 0x10101 * mx, kv = code_v + 0x10101 * my;
    const int8_t *const fh = mx ? subpel_row(w == 4 ? kh & 0xff : (kh >> 16) & 0xff) : nullptr;
    const int8_t *const fv = my ? subpel_row(h == 4 ? kv & 0xff : (kv >> 16) & 0xff) : nullptr;
    if (mx && my) return prep_8tap_hv(tmp, src, ss, w, h, fh, fv, bitdepth_max);
    if (mx) return prep_8tap_1d(tmp, src, ss, w, h, fh, false, bitdepth_max);
    if (my) return prep_8tap_1d(tmp, src, ss, w, h, fv, true, bitdepth_max);
    prep_copy(tmp, src, ss, w, h, bitdepth_max);
}

} // namespace

// ---- entries -----------------------------------------------------------------------

// put: dst rows of 8 samples or more 16-byte aligned (pointer and stride).
// Reads: copy the block; bilinear column w (2 and 3 at w = 2) and row h;
// 8-tap rows -3 .. h + 3 when my != 0, columns -1 .. 6 at w <= 4 (and in the
// two-pass path at w = 2), -3 .. w + 4 otherwise, when mx != 0.
void quolt_put_bilin_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *src,
                                 ptrdiff_t src_stride, int w, int h, int mx, int my,
                                 int bitdepth_max) {
    if (mx || my) return put_bilin(dst, dst_stride, src, src_stride, w, h, mx, my, bitdepth_max);
    put_copy(dst, dst_stride, src, src_stride, w, h);
}

// prep: tmp 16-byte aligned, w and h 4 .. 128; reads as put.
void quolt_prep_bilin_16bpc_ssse3(int16_t *tmp, const uint16_t *src, ptrdiff_t src_stride, int w,
                                  int h, int mx, int my, int bitdepth_max) {
    if (mx || my) return prep_bilin(tmp, src, src_stride, w, h, mx, my, bitdepth_max);
    prep_copy(tmp, src, src_stride, w, h, bitdepth_max);
}

#define QUOLT_MC16_ENTRIES(pair, slot, hf, vf)                                                     \
    void quolt_put_8tap_##pair##_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride,                  \
                                             const uint16_t *src, ptrdiff_t src_stride, int w,     \
                                             int h, int mx, int my, int bitdepth_max) {            \
        put_8tap_16bpc_ssse3(dst, dst_stride, src, src_stride, w, h, mx, my, bitdepth_max,         \
                             FILTER_CODE_##hf, FILTER_CODE_##vf);                                  \
    }                                                                                              \
    void quolt_prep_8tap_##pair##_16bpc_ssse3(int16_t *tmp, const uint16_t *src,                   \
                                              ptrdiff_t src_stride, int w, int h, int mx, int my,  \
                                              int bitdepth_max) {                                  \
        prep_8tap_16bpc_ssse3(tmp, src, src_stride, w, h, mx, my, bitdepth_max, FILTER_CODE_##hf,  \
                              FILTER_CODE_##vf);                                                   \
    }
QUOLT_MC_8TAP_PAIRS(QUOLT_MC16_ENTRIES)
#undef QUOLT_MC16_ENTRIES

// ---- compound ----------------------------------------------------------------------

namespace {

// 16 pixels: values i .. i + 15 of a compound block.
struct Px16 {
    __m128i a, b;
};

// Stores the groups of 16 values of a w x h block, pixels from step(i) for
// value index i: four rows per group at w = 4, two at w = 8, w / 16 groups
// per row otherwise. Rows of 8 pixels or more are stored aligned.
template <int W, typename Step>
MC16_INLINE void compound_rows(uint16_t *const dst, const ptrdiff_t ds, const int h,
                               const Step &step) {
    if (W == 4) {
        for (int y = 0; y < h; y += 4) {
            const Px16 p = step(4 * y);
            storel(row_of(dst, ds, y), p.a);
            storeh(row_of(dst, ds, y + 1), p.a);
            storel(row_of(dst, ds, y + 2), p.b);
            storeh(row_of(dst, ds, y + 3), p.b);
        }
    } else if (W == 8) {
        for (int y = 0; y < h; y += 2) {
            const Px16 p = step(8 * y);
            storea(row_of(dst, ds, y), p.a);
            storea(row_of(dst, ds, y + 1), p.b);
        }
    } else {
        for (int y = 0; y < h; y++) {
            uint16_t *const d = row_of(dst, ds, y);
            for (int x = 0; x < W; x += 16) {
                const Px16 p = step(y * W + x);
                storea(d + x, p.a);
                storea(d + x + 8, p.b);
            }
        }
    }
}

template <typename Step>
MC16_INLINE void compound_dispatch(uint16_t *const dst, const ptrdiff_t ds, const int w,
                                   const int h, const Step &step) {
    by_width<4>(w, [&](auto W) { compound_rows<W.value>(dst, ds, h, step); });
}

// The final step of avg, mask and w_mask from s = (the weighted sum) >> 5
// or the plain sum, saturated to 16 bits: the maximum with R = -(16384 +
// 2^(14 - bit depth)) is the clamp at 0, the saturating subtraction of R
// adds 16384 + 2^(14 - b) and saturates at 32767, and the high word of the
// product with 2048 (10 bits) or 8192 (12 bits) shifts by 5 or 3:
// 32767 >> 5 = 1023 and 32767 >> 3 = 4095 are the clamps at the top. A sum
// that saturated lands on the same bound as the exact one.
struct CompoundFinish {
    __m128i r, f;
    MC16_INLINE explicit CompoundFinish(const int bitdepth_max)
        : r(_mm_set1_epi16(bitdepth_max >> 11 ? -16388 : -16400)),
          f(_mm_set1_epi16(bitdepth_max >> 11 ? 8192 : 2048)) {}
    MC16_INLINE __m128i operator()(const __m128i s) const {
        return _mm_mulhi_epi16(_mm_subs_epi16(_mm_max_epi16(s, r), r), f);
    }
};

// t1 * m + t2 * (64 - m) >> 5, saturated to 16 bits, for eight lanes: m and
// n = 64 - m in 16-bit lanes. Then the finish above gives
// (t1 m + t2 (64 - m) + 32 * 16400 (16388)) >> 10 (8), the portable
// rounding (32 << (14 - b)) + 64 * 8192 and shift 20 - b.
MC16_INLINE __m128i weigh64(const __m128i t1, const __m128i t2, const __m128i m, const __m128i n) {
    const __m128i lo = madd(_mm_unpacklo_epi16(t1, t2), _mm_unpacklo_epi16(m, n));
    const __m128i hi = madd(_mm_unpackhi_epi16(t1, t2), _mm_unpackhi_epi16(m, n));
    return _mm_packs_epi32(_mm_srai_epi32(lo, 5), _mm_srai_epi32(hi, 5));
}

// The weight of tmp1 from |t1 - t2|: 64 - m = (27615 - a) >> 10 with the
// subtraction saturated at 0, a = |t1 - t2| saturated (|-32768| reads as
// 32768 unsigned). 27615 = 27 * 1024 - 33 makes it max(26 - ((a + 32) >> 10),
// 0), so m = min(38 + ((a + 32) >> 10), 64); a saturated difference gives 64
// as the exact one does (every difference of 26592 or more does).
MC16_INLINE __m128i mask_n(const __m128i t1, const __m128i t2) {
    const __m128i a = _mm_abs_epi16(_mm_subs_epi16(t1, t2));
    return _mm_srli_epi16(_mm_subs_epu16(_mm_set1_epi16(27615), a), 10);
}

} // namespace

// tmp1, tmp2 16-byte aligned, w 4 .. 128 (h a multiple of 4 at w = 4, even
// at w = 8); dst rows aligned at w >= 8. Exactly the block is written.
void quolt_avg_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                           const int16_t *tmp2, int w, int h, int bitdepth_max) {
    const CompoundFinish fin(bitdepth_max);
    compound_dispatch(dst, dst_stride, w, h, [&](const int i) {
        return Px16{fin(_mm_adds_epi16(loada(tmp1 + i), loada(tmp2 + i))),
                    fin(_mm_adds_epi16(loada(tmp1 + i + 8), loada(tmp2 + i + 8)))};
    });
}

// The weights as one 16-bit pair per 32-bit lane, 16 - weight (tmp2) low and
// weight (tmp1) high, times 4 at 12 bits; the rounding (bitdepth_max + 2)
// << 7 is 131200 = 16 * 8192 + 128 at 10 bits, then a shift by 8, and at 12
// bits 524416 = 4 * (16 * 8192 + 32) with the shift by 8 standing for the
// portable shift by 6 of the unscaled sum.
void quolt_w_avg_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                             const int16_t *tmp2, int w, int h, int weight, int bitdepth_max) {
    __m128i wt = _mm_set1_epi32((weight << 16) - (weight - 16));
    if (bitdepth_max & 2048) wt = _mm_slli_epi32(wt, 2);
    const __m128i rnd = _mm_set1_epi32((bitdepth_max + 2) << 7);
    const __m128i maxv = _mm_set1_epi16((short)bitdepth_max);
    const auto one = [&](const __m128i t1, const __m128i t2) {
        const __m128i lo = _mm_add_epi32(madd(_mm_unpacklo_epi16(t2, t1), wt), rnd);
        const __m128i hi = _mm_add_epi32(madd(_mm_unpackhi_epi16(t2, t1), wt), rnd);
        return clamp_px(_mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8)), maxv);
    };
    compound_dispatch(dst, dst_stride, w, h, [&](const int i) {
        return Px16{one(loada(tmp1 + i), loada(tmp2 + i)),
                    one(loada(tmp1 + i + 8), loada(tmp2 + i + 8))};
    });
}

// mask: w * h bytes 0 .. 64, any alignment, stride w.
void quolt_mask_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                            const int16_t *tmp2, int w, int h, const uint8_t *mask,
                            int bitdepth_max) {
    const CompoundFinish fin(bitdepth_max);
    const __m128i k64 = _mm_set1_epi16(64), z = _mm_setzero_si128();
    const auto one = [&](const int i) {
        const __m128i m = _mm_unpacklo_epi8(loadl(mask + i), z);
        return fin(weigh64(loada(tmp1 + i), loada(tmp2 + i), m, _mm_sub_epi16(k64, m)));
    };
    compound_dispatch(dst, dst_stride, w, h, [&](const int i) { return Px16{one(i), one(i + 8)}; });
}

namespace {

// Pixels and weights (16-bit lanes) of values i .. i + 15 of w_mask.
struct Mask16 {
    __m128i a, b, ma, mb;
};

struct WMaskStep {
    const int16_t *t1, *t2;
    CompoundFinish fin;
    MC16_INLINE WMaskStep(const int16_t *const a, const int16_t *const b, const int bitdepth_max)
        : t1(a), t2(b), fin(bitdepth_max) {}
    MC16_INLINE __m128i one(const int i, __m128i &m) const {
        const __m128i a = loada(t1 + i), b = loada(t2 + i);
        const __m128i n = mask_n(a, b);
        m = _mm_sub_epi16(_mm_set1_epi16(64), n);
        return fin(weigh64(a, b, m, n));
    }
    MC16_INLINE Mask16 operator()(const int i) const {
        Mask16 r;
        r.a = one(i, r.ma);
        r.b = one(i + 8, r.mb);
        return r;
    }
};

// 4:4:4 and 4:2:2: the mask of each group of 16 values is written where its
// values lie (mask row stride w or w / 2, so in value order): 16 weights
// with one aligned store, or 8 pair means (m0 + m1 + 1 - sign) >> 1 as
// pavgb(m0 + m1 - sign, 0) with one 8-byte store.
template <bool ss_hor>
void w_mask_full(uint16_t *const dst, const ptrdiff_t ds, const int16_t *const tmp1,
                 const int16_t *const tmp2, const int w, const int h, uint8_t *const mask,
                 const int sign, const int bitdepth_max) {
    const WMaskStep step(tmp1, tmp2, bitdepth_max);
    const __m128i sg = _mm_set1_epi8((char)sign), z = _mm_setzero_si128();
    compound_dispatch(dst, ds, w, h, [&](const int i) {
        const Mask16 r = step(i);
        if (ss_hor) {
            const __m128i s = _mm_hadd_epi16(r.ma, r.mb);
            storel(mask + i / 2, _mm_avg_epu8(_mm_sub_epi8(_mm_packus_epi16(s, s), sg), z));
        } else {
            storea(mask + i, _mm_packus_epi16(r.ma, r.mb));
        }
        return Px16{r.a, r.b};
    });
}

// 4:2:0: (sum of a 2x2 square of weights + 2 - sign) >> 2, mask stride w / 2.
template <int W>
MC16_INLINE void w_mask_420_w(uint16_t *const dst, const ptrdiff_t ds, const WMaskStep &step,
                              const int h, uint8_t *const mask, const __m128i rnd) {
    const auto fin = [&](const __m128i s) { return _mm_srli_epi16(_mm_add_epi16(s, rnd), 2); };
    for (int y = 0; y < h; y += 2) {
        uint16_t *const d0 = row_of(dst, ds, y), *const d1 = row_of(dst, ds, y + 1);
        if (W == 4) {
            // Rows y .. y + 3; pair sums of each row, then of the two rows of
            // each pair (32-bit lanes: the 16-bit sums never carry).
            const Mask16 r = step(4 * y);
            storel(d0, r.a);
            storeh(d1, r.a);
            storel(row_of(dst, ds, y + 2), r.b);
            storeh(row_of(dst, ds, y + 3), r.b);
            const __m128i p = _mm_hadd_epi16(r.ma, r.mb);
            const __m128i s = fin(_mm_hadd_epi32(p, p));
            store32(mask + y, _mm_packus_epi16(s, s));
            y += 2;
        } else if (W == 8) {
            const Mask16 r = step(8 * y);
            storea(d0, r.a);
            storea(d1, r.b);
            const __m128i c = _mm_add_epi16(r.ma, r.mb);
            const __m128i s = fin(_mm_hadd_epi16(c, c));
            store32(mask + 2 * y, _mm_packus_epi16(s, s));
        } else {
            uint8_t *const mk = mask + (y / 2) * (W / 2);
            for (int x = 0; x < W; x += 32) {
                __m128i s[2];
                for (int k = 0; k < 2 && x + 16 * k < W; k++) {
                    const int c = x + 16 * k;
                    const Mask16 r0 = step(y * W + c), r1 = step((y + 1) * W + c);
                    storea(d0 + c, r0.a);
                    storea(d0 + c + 8, r0.b);
                    storea(d1 + c, r1.a);
                    storea(d1 + c + 8, r1.b);
                    s[k] = fin(
                        _mm_hadd_epi16(_mm_add_epi16(r0.ma, r1.ma), _mm_add_epi16(r0.mb, r1.mb)));
                }
                if (W == 16)
                    storel(mk, _mm_packus_epi16(s[0], s[0]));
                else
                    storea(mk + x / 2, _mm_packus_epi16(s[0], s[1]));
            }
        }
    }
}

} // namespace

// w_mask: tmp1, tmp2 16-byte aligned; dst rows aligned at w >= 8; mask
// 16-byte aligned for 4:4:4 and for 4:2:0 at w >= 32. Exactly the pixels
// and mask bytes of the block are written.
void quolt_w_mask_444_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                                  const int16_t *tmp2, int w, int h, uint8_t *mask, int sign,
                                  int bitdepth_max) {
    w_mask_full<false>(dst, dst_stride, tmp1, tmp2, w, h, mask, sign, bitdepth_max);
}
void quolt_w_mask_422_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                                  const int16_t *tmp2, int w, int h, uint8_t *mask, int sign,
                                  int bitdepth_max) {
    w_mask_full<true>(dst, dst_stride, tmp1, tmp2, w, h, mask, sign, bitdepth_max);
}
void quolt_w_mask_420_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                                  const int16_t *tmp2, int w, int h, uint8_t *mask, int sign,
                                  int bitdepth_max) {
    const WMaskStep step(tmp1, tmp2, bitdepth_max);
    const __m128i rnd = _mm_set1_epi16((short)(2 - sign));
    by_width<4>(w, [&](auto W) { w_mask_420_w<W.value>(dst, dst_stride, step, h, mask, rnd); });
}

// ---- blends --------------------------------------------------------------------------

namespace {

// The OBMC weights times 512 (the same weights as quolt_obmc_masks): those
// of size n at words n .. 2n - 1; from 3n / 4 on they are 0 (for n = 32 the
// zeros are not stored).
alignas(16) const int16_t mc16_obmc_x512[56] = {
    0,        0,        19 * 512, 0,        25 * 512, 14 * 512, 5 * 512,  0,
    28 * 512, 22 * 512, 16 * 512, 11 * 512, 7 * 512,  3 * 512,  0,        0,
    30 * 512, 27 * 512, 24 * 512, 21 * 512, 18 * 512, 15 * 512, 12 * 512, 10 * 512,
    8 * 512,  6 * 512,  4 * 512,  3 * 512,  0,        0,        0,        0,
    31 * 512, 29 * 512, 28 * 512, 26 * 512, 24 * 512, 23 * 512, 21 * 512, 20 * 512,
    19 * 512, 17 * 512, 16 * 512, 14 * 512, 13 * 512, 12 * 512, 11 * 512, 9 * 512,
    8 * 512,  7 * 512,  6 * 512,  5 * 512,  4 * 512,  4 * 512,  3 * 512,  2 * 512,
};

// dst + pmulhrsw(tmp - dst, 512 m) = dst + (((tmp - dst) m + 32) >> 6), which
// is the portable (dst (64 - m) + tmp m + 32) >> 6 since 64 dst is a
// multiple of 64; the difference of two samples fits 16 bits and the result
// lies between them.
MC16_INLINE __m128i obmc_px(const __m128i d, const __m128i t, const __m128i w512) {
    return _mm_add_epi16(d, _mm_mulhrs_epi16(_mm_sub_epi16(t, d), w512));
}

} // namespace

// blend: w 4 .. 32 (h a multiple of 4 at w = 4, even at w = 8); tmp and mask
// 16-byte aligned, dst rows aligned at w >= 8. The mask weight is turned
// into -512 m (m = 64 gives -32768, which fits where +32768 does not) and
// applied to dst - tmp. Exactly the block is read and written.
void quolt_blend_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *tmp, int w, int h,
                             const uint8_t *mask) {
    const __m128i k = _mm_set1_epi16(-512), z = _mm_setzero_si128();
    const auto px = [&](const __m128i d, const __m128i t, const __m128i m8) {
        const __m128i f = _mm_mullo_epi16(m8, k);
        return _mm_add_epi16(d, _mm_mulhrs_epi16(_mm_sub_epi16(d, t), f));
    };
    if (w == 4) {
        for (int y = 0; y < h; y += 4) {
            const __m128i m = loada(mask + 4 * y);
            const __m128i t0 = loada(tmp + 4 * y), t1 = loada(tmp + 4 * y + 8);
            uint16_t *const r0 = row_of(dst, dst_stride, y), *const r1 =
                                                                 row_of(dst, dst_stride, y + 1);
            uint16_t *const r2 = row_of(dst, dst_stride, y + 2), *const r3 =
                                                                     row_of(dst, dst_stride, y + 3);
            const __m128i a =
                px(_mm_unpacklo_epi64(loadl(r0), loadl(r1)), t0, _mm_unpacklo_epi8(m, z));
            const __m128i b =
                px(_mm_unpacklo_epi64(loadl(r2), loadl(r3)), t1, _mm_unpackhi_epi8(m, z));
            storel(r0, a);
            storeh(r1, a);
            storel(r2, b);
            storeh(r3, b);
        }
        return;
    }
    for (int y = 0; y < h; y++) {
        uint16_t *const d = row_of(dst, dst_stride, y);
        for (int x = 0; x < w; x += 16) {
            // At w = 8 the 16 mask bytes cover two rows.
            const int i = y * w + x;
            const __m128i m = loada(mask + (w == 8 ? i & ~15 : i));
            if (w == 8) {
                const __m128i m8 = (y & 1) ? _mm_unpackhi_epi8(m, z) : _mm_unpacklo_epi8(m, z);
                storea(d, px(loada(d), loada(tmp + i), m8));
                continue;
            }
            storea(d + x, px(loada(d + x), loada(tmp + i), _mm_unpacklo_epi8(m, z)));
            storea(d + x + 8, px(loada(d + x + 8), loada(tmp + i + 8), _mm_unpackhi_epi8(m, z)));
        }
    }
}

// blend_v: w 2 .. 32; tmp 16-byte aligned at w >= 8, dst rows aligned at
// w >= 8. Columns from 3w / 4 on have weight 0: at w <= 16 they are read and
// written back unchanged (the whole w-wide row), at w = 32 columns 24 .. 31
// are not touched.
void quolt_blend_v_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *tmp, int w,
                               int h) {
    const int16_t *const wt = mc16_obmc_x512 + w;
    for (int y = 0; y < h; y++) {
        uint16_t *const d = row_of(dst, dst_stride, y);
        const uint16_t *const t = tmp + y * w;
        switch (w) {
        case 2: store32(d, obmc_px(load32(d), load32(t), load32(wt))); break;
        case 4: storel(d, obmc_px(loadl(d), loadl(t), loadl(wt))); break;
        default: {
            const int n = w == 32 ? 24 : w;
            for (int x = 0; x < n; x += 8)
                storea(d + x, obmc_px(loada(d + x), loada(t + x), loada(wt + x)));
        }
        }
    }
}

// blend_h: h 2 .. 32, w 2 .. 128; tmp 16-byte aligned at w >= 8, dst rows
// aligned at w >= 8. Only the first 3h / 4 rows (weight non-zero) are read
// and written.
void quolt_blend_h_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *tmp, int w,
                               int h) {
    const int rows = (3 * h) >> 2;
    for (int y = 0; y < rows; y++) {
        const __m128i wv = _mm_set1_epi16(mc16_obmc_x512[h + y]);
        uint16_t *const d = row_of(dst, dst_stride, y);
        const uint16_t *const t = tmp + y * w;
        if (w == 2) {
            store32(d, obmc_px(load32(d), load32(t), wv));
        } else if (w == 4) {
            storel(d, obmc_px(loadl(d), loadl(t), wv));
        } else {
            for (int x = 0; x < w; x += 8) storea(d + x, obmc_px(loada(d + x), loada(t + x), wv));
        }
    }
}

// ---- affine warp -----------------------------------------------------------------------

namespace {

static_assert(sizeof(quolt_mc_warp_filter) == 193 * 8, "193 rows of 8 taps");

// The filter of a position biased by 64 * 1024 + 512: row (p >> 10), which is
// 64 + ((pos + 512) >> 10) for the callers' positions (rows 0 .. 192).
MC16_INLINE __m128i warp_taps(const int p) {
    return loadl(quolt_mc_warp_filter[(unsigned)p >> 10]);
}

// The 15 rows (-3 .. 11) filtered horizontally and the row pairs of the
// vertical pass: pair k interleaves rows k and k + 1 (columns 0..3, 4..7).
struct WarpMid {
    __m128i lo[14], hi[14];
};

// Horizontal pass, taps in the high byte of 16-bit lanes (times 256):
// (256 S + 1024) >> 11 = (S + 4) >> 3 at 10 bits and (256 S + 4096) >> 13 =
// (S + 16) >> 5 at 12 bits, the portable shift by 7 - (14 - bit depth).
// Values lie within -6015 .. 22395: the pack keeps them. Reads rows -3 .. 11
// and columns -3 .. 11.
MC16_INLINE void warp_h(WarpMid &m, const uint16_t *const src, const ptrdiff_t ss,
                        const int16_t *const abcd, const int mx, const int bitdepth_max) {
    const int alpha = abcd[0], beta = abcd[1];
    const int i = bitdepth_max >> 11;
    const __m128i rnd = _mm_set1_epi32(i ? 4096 : 1024), sh = _mm_cvtsi32_si128(i ? 13 : 11);
    __m128i prev = _mm_setzero_si128();
    for (int j = 0; j < 15; j++) {
        const uint16_t *const s = row_of(src, ss, j - 3) - 3;
        const int p = mx + 66048 + beta * j;
        __m128i c[8];
        for (int x = 0; x < 8; x++)
            c[x] = madd(loadu(s + x), widen_s8_x256(warp_taps(p + alpha * x)));
        const __m128i lo = _mm_hadd_epi32(_mm_hadd_epi32(c[0], c[1]), _mm_hadd_epi32(c[2], c[3]));
        const __m128i hi = _mm_hadd_epi32(_mm_hadd_epi32(c[4], c[5]), _mm_hadd_epi32(c[6], c[7]));
        const __m128i r = _mm_packs_epi32(_mm_sra_epi32(_mm_add_epi32(lo, rnd), sh),
                                          _mm_sra_epi32(_mm_add_epi32(hi, rnd), sh));
        if (j) {
            m.lo[j - 1] = _mm_unpacklo_epi16(prev, r);
            m.hi[j - 1] = _mm_unpackhi_epi16(prev, r);
        }
        prev = r;
    }
}

// The vertical sums, times 256 (taps in the high byte), of output row y:
// columns 0..3 in lo, 4..7 in hi. The eight filters of the row are
// transposed into tap pairs of four columns by 16- and 32-bit interleaves.
// 256 times the sums stays within -538928640 .. 1075668480.
MC16_INLINE void warp_v(const WarpMid &m, const int y, const int p, const int gamma, __m128i &lo,
                        __m128i &hi) {
    const __m128i z = _mm_setzero_si128();
    __m128i f[8];
    for (int x = 0; x < 8; x++) f[x] = warp_taps(p + gamma * x);
    const auto four = [&](const int c, const __m128i *const ml) {
        const __m128i u01 = _mm_unpacklo_epi16(f[c], f[c + 1]);
        const __m128i u23 = _mm_unpacklo_epi16(f[c + 2], f[c + 3]);
        const __m128i a = _mm_unpacklo_epi32(u01, u23), b = _mm_unpackhi_epi32(u01, u23);
        return _mm_add_epi32(_mm_add_epi32(madd(ml[y], _mm_unpacklo_epi8(z, a)),
                                           madd(ml[y + 2], _mm_unpackhi_epi8(z, a))),
                             _mm_add_epi32(madd(ml[y + 4], _mm_unpacklo_epi8(z, b)),
                                           madd(ml[y + 6], _mm_unpackhi_epi8(z, b))));
    };
    lo = four(0, m.lo);
    hi = four(4, m.hi);
}

} // namespace

// Warps: dst (and dst_stride), tmp (and 2 tmp_stride) multiples of 16 bytes;
// reads rows and columns -3 .. 11 around src. The callers keep every filter
// position within rows 0 .. 192 of the table.
//
// 8x8: q = (256 V) >> 16 = floor(V / 256), at least 0, then pmulhrsw by 4096
// or 16384: (q + 4) >> 3 = (V + 1024) >> 11 at 10 bits, (q + 1) >> 1 =
// (V + 256) >> 9 at 12 bits, the portable shift by 7 + (14 - bit depth);
// then at most bitdepth_max.
void quolt_warp_affine_8x8_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *src,
                                       ptrdiff_t src_stride, const int16_t *abcd, int mx, int my,
                                       int bitdepth_max) {
    WarpMid m;
    warp_h(m, src, src_stride, abcd, mx, bitdepth_max);
    const __m128i f = _mm_set1_epi16(bitdepth_max >> 11 ? 16384 : 4096);
    const __m128i maxv = _mm_set1_epi16((short)bitdepth_max), z = _mm_setzero_si128();
    for (int y = 0; y < 8; y++) {
        __m128i lo, hi;
        warp_v(m, y, my + 66048 + abcd[3] * y, abcd[2], lo, hi);
        const __m128i q = _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
        storea(row_of(dst, dst_stride, y),
               _mm_min_epi16(_mm_mulhrs_epi16(_mm_max_epi16(q, z), f), maxv));
    }
}

// 8x8t: (256 V - 268419072) >> 15 = ((V + 64) >> 7) - 8192 at both depths
// (268419072 = 8192 * 32768 - 16384).
void quolt_warp_affine_8x8t_16bpc_ssse3(int16_t *tmp, ptrdiff_t tmp_stride, const uint16_t *src,
                                        ptrdiff_t src_stride, const int16_t *abcd, int mx, int my,
                                        int bitdepth_max) {
    WarpMid m;
    warp_h(m, src, src_stride, abcd, mx, bitdepth_max);
    const __m128i off = _mm_set1_epi32(-268419072);
    for (int y = 0; y < 8; y++) {
        __m128i lo, hi;
        warp_v(m, y, my + 66048 + abcd[3] * y, abcd[2], lo, hi);
        storea(tmp + y * tmp_stride, _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, off), 15),
                                                     _mm_srai_epi32(_mm_add_epi32(hi, off), 15)));
    }
}

// ---- edge emulation ----------------------------------------------------------------------

// dst and dst_stride multiples of 16 bytes; every row of dst is written in
// whole vectors of 8 samples, up to 7 samples past bw. Reads only picture
// rows 0 .. ih - 1 and, in a row, from its first visible sample up to 7
// samples past its last visible one: the reference rows must be followed by
// 14 readable bytes.
void quolt_emu_edge_16bpc_ssse3(intptr_t bw, intptr_t bh, intptr_t iw, intptr_t ih, intptr_t x,
                                intptr_t y, uint16_t *dst, ptrdiff_t dst_stride,
                                const uint16_t *ref, ptrdiff_t ref_stride) {
    const auto clip = [](const intptr_t v, const intptr_t hi) -> intptr_t {
        return v < 0 ? 0 : v > hi ? hi : v;
    };
    const intptr_t sy = clip(y, ih - 1), sx = clip(x, iw - 1);
    const uint16_t *const start =
        (const uint16_t *)((const char *)ref + (ptrdiff_t)sy * ref_stride) + sx;
    const intptr_t left = clip(-x, bw - 1), right = clip(x + bw - iw, bw - 1);
    const intptr_t top = clip(-y, bh - 1), bottom = clip(y + bh - ih, bh - 1);
    const intptr_t cw = bw - left - right, ch = bh - top - bottom;
    const auto drow = [&](const intptr_t r) {
        return (uint16_t *)((char *)dst + (ptrdiff_t)r * dst_stride);
    };

    // Each fill starts where the valid samples of the one before end, so it
    // overwrites that one's excess: left fill, copy, right fill.
    for (intptr_t r = 0; r < ch; r++) {
        const uint16_t *const s =
            (const uint16_t *)((const char *)start + (ptrdiff_t)r * ref_stride);
        uint16_t *const d = drow(top + r);
        if (left) {
            const __m128i v = _mm_set1_epi16((short)s[0]);
            for (intptr_t i = 0; i < left; i += 8) storea(d + i, v);
        }
        for (intptr_t i = 0; i < cw; i += 8) storeu(d + left + i, loadu(s + i));
        if (right) {
            const __m128i v = _mm_set1_epi16((short)s[cw - 1]);
            for (intptr_t i = 0; i < right; i += 8) storeu(d + left + cw + i, v);
        }
    }
    // Rows below and above: copies of the last and the first centre row.
    const auto repeat = [&](const intptr_t from, const intptr_t r0, const intptr_t n) {
        const uint16_t *const s = drow(from);
        for (intptr_t i = 0; i < bw; i += 8) {
            const __m128i v = loada(s + i);
            for (intptr_t r = 0; r < n; r++) storea(drow(r0 + r) + i, v);
        }
    };
    if (bottom) repeat(top + ch - 1, top + ch, bottom);
    if (top) repeat(top, 0, top);
}

// ---- super-resolution resize ----------------------------------------------------------

namespace {

// Byte-pair indices of the sample each lane of an 8-sample window takes when
// the taps reach d = -4 .. 4 samples beyond a row end: the 16 bytes at pair
// 4 + d.
alignas(16) const int8_t mc16_resize_clamp[32] = {0,  1,  0,  1,  0,  1,  0,  1,  0,  1,  2,
                                                  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                                  14, 15, 14, 15, 14, 15, 14, 15, 14, 15};
static_assert(sizeof(quolt_resize_filter) == 64 * 8, "64 phases of 8 taps");

} // namespace

// Writes whole steps of 4 samples: up to 3 past dst_w in each row; reads
// only columns 0 .. src_w - 1 (src_w >= 8). Output x of a row filters the
// columns (P >> 14) - 4 + k, clamped to the row, of P = mx0 + x dx, with the
// (negated) taps of phase (P >> 8) & 63: (64 - sum) >> 7, clamped.
void quolt_resize_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *src,
                              ptrdiff_t src_stride, int dst_w, int h, int src_w, int dx, int mx0,
                              int bitdepth_max) {
    const int limit = (src_w - 8) << 14;
    const __m128i rnd = _mm_set1_epi32(64), maxv = _mm_set1_epi16((short)bitdepth_max);
    for (int y = 0; y < h; y++) {
        const uint16_t *const s = row_of(src, src_stride, y);
        uint16_t *const d = row_of(dst, dst_stride, y);
        for (int x = 0; x < dst_w; x += 4) {
            __m128i c[4];
            for (int k = 0; k < 4; k++) {
                // The biased position Q = P - 4 samples: its integer part is
                // the first tap's column. The window starts at the clamped
                // column; d is how far the taps reach past a row end.
                const int q = mx0 - 65536 + (x + k) * dx;
                const int cl = q < 0 ? 0 : q > limit ? limit : q;
                // At most 4 inside dst_w; the lanes of a last step past
                // dst_w, whose results are not kept, are held to 4 too.
                const int d = (q - cl) >> 14, off = d < 4 ? d : 4;
                __m128i win = loadu(s + (cl >> 14));
                if (off) win = _mm_shuffle_epi8(win, loadu(mc16_resize_clamp + 2 * (4 + off)));
                c[k] = madd(win, widen_s8(loadl(quolt_resize_filter[(q >> 8) & 63])));
            }
            const __m128i sum =
                _mm_hadd_epi32(_mm_hadd_epi32(c[0], c[1]), _mm_hadd_epi32(c[2], c[3]));
            const __m128i v = _mm_srai_epi32(_mm_sub_epi32(rnd, sum), 7);
            storel(d + x, clamp_px(_mm_packs_epi32(v, v), maxv));
        }
    }
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
#define QUOLT_MC_LEVEL(name, slot, hf, vf) \
    QUOLT_SIMD_LEVEL(quolt_put_8tap_##name##_16bpc_ssse3); \
    QUOLT_SIMD_LEVEL(quolt_prep_8tap_##name##_16bpc_ssse3);
    QUOLT_MC_8TAP_PAIRS(QUOLT_MC_LEVEL)
#undef QUOLT_MC_LEVEL
    QUOLT_SIMD_LEVEL(quolt_put_bilin_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_prep_bilin_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_avg_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_w_avg_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_mask_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_w_mask_444_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_w_mask_422_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_w_mask_420_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_blend_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_blend_v_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_blend_h_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_warp_affine_8x8_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_warp_affine_8x8t_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_emu_edge_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_resize_16bpc_ssse3);
}
