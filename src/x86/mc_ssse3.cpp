// SSSE3 motion compensation, 8-bit: 8-tap and bilinear put and prep, and the
// 8x8 affine warp.
//
// Byte multiply-adds (pmaddubsw) of unsigned pixels by the halved signed taps
// never saturate: a pair of taps times two pixels stays within +-16320, and
// every partial sum of a filter row within -7140 .. 23460, so the 16-bit
// sums are exact. Results equal the portable kernels for every input the
// callers pass: w a power of two (put 2..128, prep 4..128), h even.
#include <tmmintrin.h>

#include "mc.h"
#include "mc_8tap.h"
#include "mc_warp.h"
#include "simd_levels.h"

namespace {

// ---- constants ------------------------------------------------------------------

// The 4-byte windows at bytes 0..3, 4..7 and 8..11 of a 16-byte load: the
// pixels under taps 0..3 (or 4..7) of four neighbouring outputs.
QUOLT_ALWAYS_INLINE __m128i shuf_win0() {
    return _mm_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6);
}
QUOLT_ALWAYS_INLINE __m128i shuf_win4() {
    return _mm_setr_epi8(4, 5, 6, 7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10);
}
QUOLT_ALWAYS_INLINE __m128i shuf_win8() {
    return _mm_setr_epi8(8, 9, 10, 11, 9, 10, 11, 12, 10, 11, 12, 13, 11, 12, 13, 14);
}
// The pixel pairs (s[x], s[x + 1]) of eight outputs, and of four outputs of
// each of two rows held in the two halves of a vector.
QUOLT_ALWAYS_INLINE __m128i shuf_pairs8() {
    return _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
}
QUOLT_ALWAYS_INLINE __m128i shuf_pairs4x2() {
    return _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 8, 9, 9, 10, 10, 11, 11, 12);
}
// pmulhrsw by 2^(15 - n) is the rounding shift (x + 2^(n - 1)) >> n, exact
// for every 16-bit x.
QUOLT_ALWAYS_INLINE __m128i rshift2(const __m128i v) {
    return _mm_mulhrs_epi16(v, _mm_set1_epi16(8192));
}

// ---- 8-tap rows ---------------------------------------------------------------------

// Horizontal taps: (f0..f3) and (f4..f7) repeated over the vector.
struct HTaps {
    __m128i lo, hi;
};
QUOLT_ALWAYS_INLINE HTaps htaps8(const int8_t *const f) {
    const __m128i v = loadl(f);
    return {_mm_shuffle_epi32(v, 0x00), _mm_shuffle_epi32(v, 0x55)};
}
// The four middle taps (f2..f5) of a 4-tap row, repeated.
QUOLT_ALWAYS_INLINE __m128i htaps4(const int8_t *const f) {
    return _mm_shuffle_epi32(load4(f + 2), 0);
}

// The 8-tap sums of outputs x .. x + 7 from the 16 bytes at x - 3 (of which
// 15 are used). Each pmaddubsw pair and every partial sum is exact.
QUOLT_ALWAYS_INLINE __m128i hsum8(const __m128i s, const HTaps &t) {
    const __m128i w0 = _mm_shuffle_epi8(s, shuf_win0()), w4 = _mm_shuffle_epi8(s, shuf_win4());
    const __m128i w8 = _mm_shuffle_epi8(s, shuf_win8());
    const __m128i a = _mm_add_epi16(_mm_maddubs_epi16(w0, t.lo), _mm_maddubs_epi16(w4, t.hi));
    const __m128i b = _mm_add_epi16(_mm_maddubs_epi16(w4, t.lo), _mm_maddubs_epi16(w8, t.hi));
    return _mm_hadd_epi16(a, b);
}
// The 4-tap sums of outputs 0..3 of the row at a (low half) and of the row at
// b (high half), each from the 8 bytes at column -1 (of which 7 are used).
QUOLT_ALWAYS_INLINE __m128i hsum4x2(const uint8_t *const a, const uint8_t *const b,
                                    const __m128i t4) {
    const __m128i pa = _mm_maddubs_epi16(_mm_shuffle_epi8(loadl(a - 1), shuf_win0()), t4);
    const __m128i pb = _mm_maddubs_epi16(_mm_shuffle_epi8(loadl(b - 1), shuf_win0()), t4);
    return _mm_hadd_epi16(pa, pb);
}

// Vertical taps of the one-pass path: the byte pairs (g0, g1) .. (g6, g7),
// each repeated over the vector.
struct VTaps8 {
    __m128i g01, g23, g45, g67;
};
QUOLT_ALWAYS_INLINE VTaps8 vtaps8(const int8_t *const g) {
    const __m128i v = loadl(g);
    return {_mm_shuffle_epi32(_mm_shufflelo_epi16(v, 0x00), 0),
            _mm_shuffle_epi32(_mm_shufflelo_epi16(v, 0x55), 0),
            _mm_shuffle_epi32(_mm_shufflelo_epi16(v, 0xaa), 0),
            _mm_shuffle_epi32(_mm_shufflelo_epi16(v, 0xff), 0)};
}
// The 8-tap sums over four row-pair vectors (see v_strip8 and v_strip4).
struct VSum8 {
    VTaps8 g;
    QUOLT_ALWAYS_INLINE __m128i operator()(const __m128i p0, const __m128i p1, const __m128i p2,
                                           const __m128i p3) const {
        return _mm_add_epi16(
            _mm_add_epi16(_mm_maddubs_epi16(p0, g.g01), _mm_maddubs_epi16(p1, g.g23)),
            _mm_add_epi16(_mm_maddubs_epi16(p2, g.g45), _mm_maddubs_epi16(p3, g.g67)));
    }
};

// ---- narrow blocks -----------------------------------------------------------------------
// Blocks 2 or 4 pixels wide are computed 4 columns wide, two rows per vector;
// packed to bytes, the two output rows stand at bytes 0 and 4.

QUOLT_ALWAYS_INLINE void store_rows2(uint8_t *const d0, uint8_t *const d1, const __m128i p,
                                     const int w) {
    if (w == 2) {
        store2(d0, p);
        store2(d1, _mm_srli_si128(p, 4));
    } else {
        store4(d0, p);
        store4(d1, _mm_srli_si128(p, 4));
    }
}

// ---- put: copy ----------------------------------------------------------------------------

template <int W>
QUOLT_ALWAYS_INLINE void put_copy_narrow(uint8_t *const dst, const ptrdiff_t ds,
                                         const uint8_t *const src, const ptrdiff_t ss,
                                         const int h) {
    for (int y = 0; y < h; y++) memcpy(dst + y * ds, src + y * ss, W);
}

// The whole-pixel put of the bilinear and the 8-tap put: reads exactly the
// block. Rows of 16 pixels or more are stored aligned (dst and dst_stride
// multiples of 16 there).
QUOLT_NOINLINE void put_copy(uint8_t *dst, const ptrdiff_t ds, const uint8_t *src,
                             const ptrdiff_t ss, const int w, const int h) {
    switch (ctz((unsigned)w)) {
    case 1:
        return put_copy_narrow<2>(dst, ds, src, ss, h);
    case 2:
        return put_copy_narrow<4>(dst, ds, src, ss, h);
    case 3:
        return put_copy_narrow<8>(dst, ds, src, ss, h);
    default:
        for (int y = 0; y < h; y++) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            for (int x = 0; x < w; x += 16) storea(dp + x, loadu(sp + x));
        }
        break;
    }
}

// ---- bilinear -----------------------------------------------------------------------------
// Put and prep share the loops; they differ in the rounding of the results and
// in the stores. One pass is the exact pair sum (16 - m) a + m b (at most
// 4080), weighed with the byte pair (16 - m, m).

// The weight pair (16 - m, m) in every 16-bit lane: m * 0x00ff00ff + 0x00100010.
QUOLT_ALWAYS_INLINE __m128i bilin_weights(const int m) {
    return _mm_set1_epi32((int)((unsigned)m * 0x00ff00ffu + 0x00100010u));
}
// Horizontal pair sums of outputs 0..7 of the row at p (16 bytes read).
QUOLT_ALWAYS_INLINE __m128i bilin_h8(const uint8_t *const p, const __m128i wt) {
    return _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(p), shuf_pairs8()), wt);
}
// Horizontal pair sums of outputs 0..3 of the rows at a (low half) and b (high
// half): 8 bytes of each are read, 4 when the block is 2 wide.
template <int W>
QUOLT_ALWAYS_INLINE __m128i bilin_h4x2(const uint8_t *const a, const uint8_t *const b,
                                       const __m128i wt) {
    const __m128i v =
        W == 2 ? _mm_unpacklo_epi64(load4(a), load4(b)) : _mm_unpacklo_epi64(loadl(a), loadl(b));
    return _mm_maddubs_epi16(_mm_shuffle_epi8(v, shuf_pairs4x2()), wt);
}
// The first W (2 or 4) pixels of the row at p in the low bytes.
template <int W> QUOLT_ALWAYS_INLINE __m128i load_cols(const uint8_t *const p) {
    return W == 2 ? load2(p) : load4(p);
}

// The loops hand their results to an output with three shapes: narrow(y, v)
// for rows y and y + 1 of a block 2 or 4 wide (4 values each), eight(y, r0,
// r1) for rows y and y + 1 of a block 8 wide, wide(y, x, lo, hi) for columns
// x .. x + 15 of row y. f finishes a one-pass sum, hv(t0, t1) combines the
// horizontal sums of two rows.

// Horizontal: reads the rows 0 .. h - 1, columns 0 .. w + 7 (0..3 at w = 2,
// 0..7 at w = 4).
template <int W, typename F, typename Out>
QUOLT_ALWAYS_INLINE void bilin_h(const uint8_t *const src, const ptrdiff_t ss, const int w,
                                 const int h, const __m128i wt, F &&f, Out &&out) {
    if (W) {
        for (int y = 0; y < h; y += 2)
            out.narrow(y, f(bilin_h4x2<W>(src + y * ss, src + (y + 1) * ss, wt)));
    } else if (w == 8) {
        for (int y = 0; y < h; y += 2)
            out.eight(y, f(bilin_h8(src + y * ss, wt)), f(bilin_h8(src + (y + 1) * ss, wt)));
    } else {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x += 16)
                out.wide(y, x, f(bilin_h8(src + y * ss + x, wt)),
                         f(bilin_h8(src + y * ss + x + 8, wt)));
    }
}

// Vertical: reads the rows 0 .. h, columns 0 .. w - 1; each row is loaded
// once per strip.
template <int W, typename F, typename Out>
QUOLT_ALWAYS_INLINE void bilin_v(const uint8_t *const src, const ptrdiff_t ss, const int w,
                                 const int h, const __m128i wt, F &&f, Out &&out) {
    if (W) {
        __m128i last = load_cols<W>(src);
        for (int y = 0; y < h; y += 2) {
            const __m128i a = load_cols<W>(src + (y + 1) * ss);
            const __m128i b = load_cols<W>(src + (y + 2) * ss);
            out.narrow(y, f(_mm_maddubs_epi16(row_pairs4(last, a, b), wt)));
            last = b;
        }
    } else if (w == 8) {
        __m128i last = loadl(src);
        for (int y = 0; y < h; y += 2) {
            const __m128i a = loadl(src + (y + 1) * ss), b = loadl(src + (y + 2) * ss);
            out.eight(y, f(_mm_maddubs_epi16(_mm_unpacklo_epi8(last, a), wt)),
                      f(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), wt)));
            last = b;
        }
    } else {
        for (int x = 0; x < w; x += 16) {
            __m128i last = loadu(src + x);
            for (int y = 0; y < h; y++) {
                const __m128i a = loadu(src + (y + 1) * ss + x);
                out.wide(y, x, f(_mm_maddubs_epi16(_mm_unpacklo_epi8(last, a), wt)),
                         f(_mm_maddubs_epi16(_mm_unpackhi_epi8(last, a), wt)));
                last = a;
            }
        }
    }
}

// Both: every source row 0 .. h is filtered horizontally once per strip (the
// last one carries over); reads the rows 0 .. h, columns 0 .. w + 7 (0..3 at
// w = 2, 0..7 at w = 4).
template <int W, typename HV, typename Out>
QUOLT_ALWAYS_INLINE void bilin_hv(const uint8_t *const src, const ptrdiff_t ss, const int w,
                                  const int h, const __m128i wt, HV &&hv, Out &&out) {
    if (W) {
        __m128i last = bilin_h4x2<W>(src, src, wt);
        for (int y = 0; y < h; y += 2) {
            const __m128i n = bilin_h4x2<W>(src + (y + 1) * ss, src + (y + 2) * ss, wt);
            out.narrow(y, hv(_mm_unpacklo_epi64(last, n), n));
            last = high64(n);
        }
    } else if (w == 8) {
        __m128i last = bilin_h8(src, wt);
        for (int y = 0; y < h; y += 2) {
            const __m128i a = bilin_h8(src + (y + 1) * ss, wt),
                          b = bilin_h8(src + (y + 2) * ss, wt);
            out.eight(y, hv(last, a), hv(a, b));
            last = b;
        }
    } else {
        for (int x = 0; x < w; x += 16) {
            __m128i l0 = bilin_h8(src + x, wt), l1 = bilin_h8(src + x + 8, wt);
            for (int y = 0; y < h; y++) {
                const uint8_t *const sy = src + (y + 1) * ss + x;
                const __m128i a = bilin_h8(sy, wt), b = bilin_h8(sy + 8, wt);
                out.wide(y, x, hv(l0, a), hv(l1, b));
                l0 = a, l1 = b;
            }
        }
    }
}

// Put: one pass (16 s0 + m (s1 - s0) + 8) >> 4 = pmulhrsw by 2048 of the pair
// sum. Two passes: T = 2t with t = 16 s[x] + mx (s[x + 1] - s[x]) (weights
// doubled, at most 8160), then (t0 + 8 + floor(my (t1 - t0) / 16)) >> 4 with
// pavgw(T0, 15) = t0 + 8 and pmulhw(T1 - T0, my * 2048) = floor(my (t1 - t0) /
// 16): the portable (16 t0 + my (t1 - t0) + 128) >> 8. That sum is never
// negative (a convex mix of t0 and t1, plus 7 at least), so the shift is
// logical. Rows of 16 pixels or more are stored aligned.
struct BilinPutOut {
    uint8_t *dst;
    ptrdiff_t ds;
    int w;
    QUOLT_ALWAYS_INLINE void narrow(const int y, const __m128i v) const {
        store_rows2(dst + y * ds, dst + (y + 1) * ds, _mm_packus_epi16(v, v), w);
    }
    QUOLT_ALWAYS_INLINE void eight(const int y, const __m128i r0, const __m128i r1) const {
        const __m128i p = _mm_packus_epi16(r0, r1);
        storel(dst + y * ds, p);
        storeh(dst + (y + 1) * ds, p);
    }
    QUOLT_ALWAYS_INLINE void wide(const int y, const int x, const __m128i lo,
                                  const __m128i hi) const {
        storea(dst + y * ds + x, _mm_packus_epi16(lo, hi));
    }
};
template <int W>
inline void put_bilin(uint8_t *const dst, const ptrdiff_t ds, const uint8_t *const src,
                      const ptrdiff_t ss, const int w, const int h, const int mx, const int my) {
    const BilinPutOut out{dst, ds, w};
    const auto round = [](const __m128i v) { return _mm_mulhrs_epi16(v, _mm_set1_epi16(2048)); };
    if (mx && my) {
        const __m128i wy = _mm_set1_epi16((int16_t)(my << 11)), c15 = _mm_set1_epi16(15);
        const auto hv = [&](const __m128i t0, const __m128i t1) {
            const __m128i p = _mm_mulhi_epi16(_mm_sub_epi16(t1, t0), wy);
            return _mm_srli_epi16(_mm_add_epi16(_mm_avg_epu16(t0, c15), p), 4);
        };
        bilin_hv<W>(src, ss, w, h, _mm_add_epi8(bilin_weights(mx), bilin_weights(mx)), hv, out);
    } else if (mx) {
        bilin_h<W>(src, ss, w, h, bilin_weights(mx), round, out);
    } else {
        bilin_v<W>(src, ss, w, h, bilin_weights(my), round, out);
    }
}

// ---- put: 8-tap ---------------------------------------------------------------------------

// Horizontal only: clip((S + 34) >> 6), both roundings of the two-pass form in
// one step. Reads columns -1 .. 6 at w <= 4, -3 .. w + 4 otherwise, of rows
// 0 .. h - 1.
inline void put_8tap_h(uint8_t *dst, const ptrdiff_t ds, const uint8_t *src, const ptrdiff_t ss,
                       const int w, int h, const int8_t *const fh) {
    const __m128i r = _mm_set1_epi16(34);
    switch (ctz((unsigned)w)) {
    case 1:
    case 2: {
        const __m128i t4 = htaps4(fh);
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            const __m128i s = _mm_srai_epi16(_mm_add_epi16(hsum4x2(sp, sp + ss, t4), r), 6);
            const __m128i p = _mm_packus_epi16(s, s);
            store_rows2(dp, dp + ds, p, w);
        }
        break;
    }
    case 3: {
        const HTaps t = htaps8(fh);
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            const __m128i a = _mm_srai_epi16(_mm_add_epi16(hsum8(loadu(sp - 3), t), r), 6);
            const __m128i b = _mm_srai_epi16(_mm_add_epi16(hsum8(loadu(sp + ss - 3), t), r), 6);
            const __m128i p = _mm_packus_epi16(a, b);
            storel(dp, p);
            storeh(dp + ds, p);
        }
        break;
    }
    default: {
        const HTaps t = htaps8(fh);
        for (int y = 0; y < h; y += 1) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            for (int x = 0; x < w; x += 16) {
                const __m128i a = _mm_srai_epi16(_mm_add_epi16(hsum8(loadu(sp + x - 3), t), r), 6);
                const __m128i b = _mm_srai_epi16(_mm_add_epi16(hsum8(loadu(sp + x + 5), t), r), 6);
                storea(dp + x, _mm_packus_epi16(a, b));
            }
        }
        break;
    }
    }
}

// Vertical only: clip((S + 32) >> 6) = pmulhrsw by 512, packed unsigned.
// Reads columns 0 .. 3 at w <= 4, 0 .. w - 1 otherwise, of rows -3 .. h + 3.
inline void put_8tap_v(uint8_t *dst, const ptrdiff_t ds, const uint8_t *src, const ptrdiff_t ss,
                       const int w, const int h, const int8_t *const fv) {
    const VSum8 sum{vtaps8(fv)};
    const __m128i r = _mm_set1_epi16(512);
    if (w <= 4) {
        v_strip4(src, ss, h, sum, [&](const int y, const __m128i s) {
            const __m128i p = _mm_packus_epi16(_mm_mulhrs_epi16(s, r), _mm_setzero_si128());
            store_rows2(dst + y * ds, dst + (y + 1) * ds, p, w);
        });
        return;
    }
    for (int x = 0; x < w; x += 8)
        v_strip8(src + x, ss, h, sum, [&](const int y, const __m128i s) {
            storel(dst + y * ds + x, _mm_packus_epi16(_mm_mulhrs_epi16(s, r), s));
        });
}

// Both: m = (S + 2) >> 2 (pmulhrsw by 8192) for rows -3 .. h + 3, then
// clip((sum + 512) >> 10) in 32 bits. Reads columns -1 .. 6 at w <= 4,
// -3 .. w + 4 otherwise (strips of 8 columns), of rows -3 .. h + 3.
inline void put_8tap_hv(uint8_t *dst, const ptrdiff_t ds, const uint8_t *src, const ptrdiff_t ss,
                        const int w, const int h, const int8_t *const fh, const int8_t *const fv) {
    const VTaps16 g = vtaps16(fv);
    if (w <= 4) {
        const __m128i t4 = htaps4(fh);
        hv_strip4(
            src, ss, h, g,
            [&](const uint8_t *a, const uint8_t *b) { return rshift2(hsum4x2(a, b, t4)); },
            [&](const int y, const __m128i s0, const __m128i s1) {
                const __m128i v = round_pack32<10>(s0, s1);
                const __m128i p = _mm_packus_epi16(v, v);
                store_rows2(dst + y * ds, dst + (y + 1) * ds, p, w);
            });
        return;
    }
    const HTaps t = htaps8(fh);
    const auto hrow = [&](const uint8_t *p) { return rshift2(hsum8(loadu(p - 3), t)); };
    if (w == 8) {
        hv_strip8<1>(src, ss, h, g, hrow,
                     [&](const int y, int, const __m128i lo, const __m128i hi) {
                         const __m128i v = round_pack32<10>(lo, hi);
                         storel(dst + y * ds, _mm_packus_epi16(v, v));
                     });
        return;
    }
    for (int x = 0; x < w; x += 16)
        hv_strip8<2>(src + x, ss, h, g, hrow,
                     [&](const int y, const int c, const __m128i lo, const __m128i hi) {
                         const __m128i v = round_pack32<10>(lo, hi);
                         storel(dst + y * ds + x + c, _mm_packus_epi16(v, v));
                     });
}

// The shared body of the nine 8-tap put entry points: path choice on the
// selectors, then the path's width dispatch. The horizontal pass takes the
// small-block set at w <= 4, the vertical one at h < 6 (h is even).
QUOLT_NOINLINE void quolt_put_8tap_8bpc_ssse3(uint8_t *dst, const ptrdiff_t ds, const uint8_t *src,
                                              const ptrdiff_t ss, const int w, const int h,
                                              const int mx, const int my, const uint32_t hcode,
                                              const uint32_t vcode) {
    const uint32_t hsel = filter_selector(mx, hcode), vsel = filter_selector(my, vcode);
    if (selector_filters(hsel)) {
        const int8_t *const fh = selector_taps(hsel, w <= 4);
        if (selector_filters(vsel))
            return put_8tap_hv(dst, ds, src, ss, w, h, fh, selector_taps(vsel, h < 6));
        return put_8tap_h(dst, ds, src, ss, w, h, fh);
    }
    if (selector_filters(vsel))
        return put_8tap_v(dst, ds, src, ss, w, h, selector_taps(vsel, h < 6));
    put_copy(dst, ds, src, ss, w, h);
}

// ---- prep: bilinear -------------------------------------------------------------------------
// The 8-bit intermediate keeps four fraction bits: one pass stores the exact
// pair sum, two passes round once, H0 + ((my (H1 - H0) + 8) >> 4) with the
// second term a pmulhrsw by my * 2048 (|H1 - H0| <= 4080), which equals
// (16 H0 + my (H1 - H0) + 8) >> 4.

struct BilinPrepOut {
    int16_t *tmp;
    int w;
    QUOLT_ALWAYS_INLINE void narrow(const int y, const __m128i v) const { storea(tmp + 4 * y, v); }
    QUOLT_ALWAYS_INLINE void eight(const int y, const __m128i r0, const __m128i r1) const {
        storea(tmp + 8 * y, r0);
        storea(tmp + 8 * y + 8, r1);
    }
    QUOLT_ALWAYS_INLINE void wide(const int y, const int x, const __m128i lo,
                                  const __m128i hi) const {
        storea(tmp + y * w + x, lo);
        storea(tmp + y * w + x + 8, hi);
    }
};
inline void prep_bilin(int16_t *const tmp, const uint8_t *const src, const ptrdiff_t ss,
                       const int w, const int h, const int mx, const int my) {
    const BilinPrepOut out{tmp, w};
    const auto exact = [](const __m128i v) { return v; };
    if (mx && my) {
        const __m128i wy = _mm_set1_epi16((int16_t)(my << 11));
        const auto hv = [&](const __m128i h0, const __m128i h1) {
            return _mm_add_epi16(h0, _mm_mulhrs_epi16(_mm_sub_epi16(h1, h0), wy));
        };
        if (w == 4) return bilin_hv<4>(src, ss, w, h, bilin_weights(mx), hv, out);
        return bilin_hv<0>(src, ss, w, h, bilin_weights(mx), hv, out);
    }
    if (mx) {
        if (w == 4) return bilin_h<4>(src, ss, w, h, bilin_weights(mx), exact, out);
        return bilin_h<0>(src, ss, w, h, bilin_weights(mx), exact, out);
    }
    if (w == 4) return bilin_v<4>(src, ss, w, h, bilin_weights(my), exact, out);
    bilin_v<0>(src, ss, w, h, bilin_weights(my), exact, out);
}

// ---- prep: 8-tap -------------------------------------------------------------------------------

// The SSSE3 row filters of the 8-tap prep body (mc_8tap.h): h8 reads the 16
// bytes from p, h4x2 the 8 bytes from column -1.
struct Ssse3Rows {
    using HTaps = ::HTaps;
    static QUOLT_ALWAYS_INLINE HTaps taps8(const int8_t *const f) { return htaps8(f); }
    static QUOLT_ALWAYS_INLINE __m128i taps4(const int8_t *const f) { return htaps4(f); }
    static QUOLT_ALWAYS_INLINE __m128i h8(const uint8_t *const p, const HTaps &t) {
        return hsum8(loadu(p), t);
    }
    static QUOLT_ALWAYS_INLINE __m128i h4x2(const uint8_t *const a, const uint8_t *const b,
                                            const __m128i t4) {
        return hsum4x2(a, b, t4);
    }
    static QUOLT_ALWAYS_INLINE __m128i round(const __m128i v) { return rshift2(v); }
    static QUOLT_ALWAYS_INLINE VSum8 vsum(const int8_t *const g) { return {vtaps8(g)}; }
};

// The shared body of the nine 8-tap prep entry points.
QUOLT_NOINLINE void quolt_prep_8tap_8bpc_ssse3(int16_t *tmp, const uint8_t *src, const ptrdiff_t ss,
                                               const int w, const int h, const int mx, const int my,
                                               const uint32_t hcode, const uint32_t vcode) {
    prep_8tap<Ssse3Rows>(tmp, src, ss, w, h, mx, my, hcode, vcode);
}

} // namespace

// ---- entry points ------------------------------------------------------------------------------
// put: dst rows of 16 pixels or more aligned (dst, dst_stride multiples of 16);
// writes exactly the w x h block. prep: tmp 16-byte aligned; writes exactly
// its 2wh bytes. Source reads, in columns past the block's last one: 8-tap up
// to 5 beyond the filter's (w + 8 at most, two passes), bilinear up to 7 (w + 7).

#define QUOLT_MC_8TAP_ENTRIES(name, slot, hf, vf)                                                  \
    void quolt_put_8tap_##name##_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride,                    \
                                            const uint8_t *src, ptrdiff_t src_stride, int w,       \
                                            int h, int mx, int my, int) {                          \
        quolt_put_8tap_8bpc_ssse3(dst, dst_stride, src, src_stride, w, h, mx, my,                  \
                                  FILTER_CODE_##hf, FILTER_CODE_##vf);                             \
    }                                                                                              \
    QUOLT_MC_PREP_8TAP_ENTRY(ssse3, name, FILTER_CODE_##hf, FILTER_CODE_##vf)
QUOLT_MC_8TAP_PAIRS(QUOLT_MC_8TAP_ENTRIES)
#undef QUOLT_MC_8TAP_ENTRIES

void quolt_put_bilin_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                                ptrdiff_t src_stride, int w, int h, int mx, int my, int) {
    if (!mx && !my) return put_copy(dst, dst_stride, src, src_stride, w, h);
    switch (ctz((unsigned)w)) {
    case 1:
        return put_bilin<2>(dst, dst_stride, src, src_stride, w, h, mx, my);
    case 2:
        return put_bilin<4>(dst, dst_stride, src, src_stride, w, h, mx, my);
    default:
        return put_bilin<0>(dst, dst_stride, src, src_stride, w, h, mx, my);
    }
}

void quolt_prep_bilin_8bpc_ssse3(int16_t *tmp, const uint8_t *src, ptrdiff_t src_stride, int w,
                                 int h, int mx, int my, int) {
    if (!mx && !my) return prep_copy_8bpc_sse2(tmp, src, src_stride, w, h);
    prep_bilin(tmp, src, src_stride, w, h, mx, my);
}

// ---- warp -------------------------------------------------------------------------------------

namespace {

struct WarpSsse3 {
    static QUOLT_ALWAYS_INLINE void half_sums(const __m128i w, const __m128i f01, const __m128i f23,
                                              const __m128i f45, const __m128i f67, __m128i &e0123,
                                              __m128i &e4567) {
        WarpSsse3Common::half_sums(w, f01, f23, f45, f67, e0123, e4567);
    }
    static QUOLT_ALWAYS_INLINE __m128i merge(const __m128i pair, const __m128i row,
                                             const __m128i mask) {
        return _mm_or_si128(_mm_srli_epi32(pair, 16), _mm_and_si128(row, mask));
    }
    // (S >> 9) then pmulhrsw by 8192: ((S >> 9) + 2) >> 2, packed unsigned.
    static QUOLT_ALWAYS_INLINE __m128i out8x8(const __m128i t0lo, const __m128i t0hi,
                                              const __m128i t1lo, const __m128i t1hi) {
        const __m128i a = _mm_packs_epi32(_mm_srai_epi32(t0lo, 17), _mm_srai_epi32(t0hi, 17));
        const __m128i b = _mm_packs_epi32(_mm_srai_epi32(t1lo, 17), _mm_srai_epi32(t1hi, 17));
        return _mm_packus_epi16(rshift2(a), rshift2(b));
    }
    static QUOLT_ALWAYS_INLINE __m128i out8x8t(const __m128i lo, const __m128i hi) {
        return WarpSsse3Common::out8x8t(lo, hi);
    }
};

} // namespace

QUOLT_MC_WARP_ENTRIES(ssse3, WarpSsse3)

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
#define QUOLT_MC_LEVEL(name, slot, hf, vf) \
    QUOLT_SIMD_LEVEL(quolt_put_8tap_##name##_8bpc_ssse3); \
    QUOLT_SIMD_LEVEL(quolt_prep_8tap_##name##_8bpc_ssse3);
    QUOLT_MC_8TAP_PAIRS(QUOLT_MC_LEVEL)
#undef QUOLT_MC_LEVEL
    QUOLT_SIMD_LEVEL(quolt_put_bilin_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_prep_bilin_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_warp_affine_8x8_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_warp_affine_8x8t_8bpc_ssse3);
}
