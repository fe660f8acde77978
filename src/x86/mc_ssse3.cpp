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
#include "mc_warp.h"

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

// ---- put: copy -----------------------------------------------------------------------

// The whole-pixel put of the bilinear and the 8-tap put. Rows of 16 bytes or
// more are stored aligned (dst and dst_stride multiples of 16 there).
QUOLT_NOINLINE void put_copy(uint8_t *dst, const ptrdiff_t ds, const uint8_t *src,
                             const ptrdiff_t ss, const int w, int h) {
    switch (ctz((unsigned)w)) {
    case 1:
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            memcpy(dp, sp, 2);
            memcpy(dp + ds, sp + ss, 2);
        }
        break;
    case 2:
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            memcpy(dp, sp, 4);
            memcpy(dp + ds, sp + ss, 4);
        }
        break;
    case 3:
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            storel(dp, loadl(sp));
            storel(dp + ds, loadl(sp + ss));
        }
        break;
    case 4:
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            storea(dp, loadu(sp));
            storea(dp + ds, loadu(sp + ss));
        }
        break;
    case 5:
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            storea(dp, loadu(sp));
            storea(dp + 16, loadu(sp + 16));
            storea(dp + ds, loadu(sp + ss));
            storea(dp + ds + 16, loadu(sp + ss + 16));
        }
        break;
    default:
        for (int y = 0; y < h; y += 1) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            for (int x = 0; x < w; x += 64) {
                storea(dp + x, loadu(sp + x));
                storea(dp + x + 16, loadu(sp + x + 16));
                storea(dp + x + 32, loadu(sp + x + 32));
                storea(dp + x + 48, loadu(sp + x + 48));
            }
        }
        break;
    }
}

// ---- put: bilinear ---------------------------------------------------------------------

// The weight pair (16 - m, m) in every 16-bit lane: m * 0x00ff00ff + 0x00100010.
QUOLT_ALWAYS_INLINE __m128i bilin_weights(const int m) {
    return _mm_set1_epi32((int)((unsigned)m * 0x00ff00ffu + 0x00100010u));
}

// Horizontal: (16 s[x] + mx (s[x + 1] - s[x]) + 8) >> 4 = pmulhrsw by 2048 of
// the pair sum (at most 4080). Reads columns 0 .. w + 7 (0..3 at w = 2, 0..7
// at w = 4) of rows 0 .. h - 1.
inline void put_bilin_h(uint8_t *dst, const ptrdiff_t ds, const uint8_t *src, const ptrdiff_t ss,
                        const int w, int h, const int mx) {
    const __m128i wt = bilin_weights(mx), r = _mm_set1_epi16(2048);
    switch (ctz((unsigned)w)) {
    case 1: {
        const __m128i shuf = _mm_setr_epi8(0, 1, 1, 2, 4, 5, 5, 6, 0, 1, 1, 2, 4, 5, 5, 6);
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            const __m128i v = _mm_unpacklo_epi32(load4(sp), load4(sp + ss));
            const __m128i t = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(v, shuf), wt), r);
            const __m128i p = _mm_packus_epi16(t, t);
            store2(dp, p);
            store2(dp + ds, _mm_srli_si128(p, 2));
        }
        break;
    }
    case 2:
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            const __m128i v = _mm_unpacklo_epi64(loadl(sp), loadl(sp + ss));
            const __m128i t =
                _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(v, shuf_pairs4x2()), wt), r);
            const __m128i p = _mm_packus_epi16(t, t);
            store4(dp, p);
            store4(dp + ds, _mm_srli_si128(p, 4));
        }
        break;
    case 3:
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            const __m128i a = _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(sp), shuf_pairs8()), wt);
            const __m128i b =
                _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(sp + ss), shuf_pairs8()), wt);
            const __m128i p = _mm_packus_epi16(_mm_mulhrs_epi16(a, r), _mm_mulhrs_epi16(b, r));
            storel(dp, p);
            storeh(dp + ds, p);
        }
        break;
    default:
        for (int y = 0; y < h; y += 1) {
            const uint8_t *const sp = src + y * ss;
            uint8_t *const dp = dst + y * ds;
            for (int x = 0; x < w; x += 16) {
                const __m128i a =
                    _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(sp + x), shuf_pairs8()), wt);
                const __m128i b =
                    _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(sp + x + 8), shuf_pairs8()), wt);
                storea(dp + x, _mm_packus_epi16(_mm_mulhrs_epi16(a, r), _mm_mulhrs_epi16(b, r)));
            }
        }
        break;
    }
}

// Vertical: the same on the pairs (row y, row y + 1). Reads columns 0 .. w - 1
// (0..3 at w = 2) of rows 0 .. h; each row is loaded once per strip.
inline void put_bilin_v(uint8_t *dst, const ptrdiff_t ds, const uint8_t *src, const ptrdiff_t ss,
                        const int w, const int h, const int my) {
    const __m128i wt = bilin_weights(my), r = _mm_set1_epi16(2048);
    switch (ctz((unsigned)w)) {
    case 1: {
        __m128i last = load2(src);
        for (int y = 0; y < h; y += 2) {
            const __m128i a = load2(src + (y + 1) * ss), b = load2(src + (y + 2) * ss);
            const __m128i v =
                _mm_unpacklo_epi8(_mm_unpacklo_epi16(last, a), _mm_unpacklo_epi16(a, b));
            const __m128i t = _mm_mulhrs_epi16(_mm_maddubs_epi16(v, wt), r);
            const __m128i p = _mm_packus_epi16(t, t);
            store2(dst + y * ds, p);
            store2(dst + (y + 1) * ds, _mm_srli_si128(p, 2));
            last = b;
        }
        break;
    }
    case 2: {
        __m128i last = load4(src);
        for (int y = 0; y < h; y += 2) {
            const __m128i a = load4(src + (y + 1) * ss), b = load4(src + (y + 2) * ss);
            const __m128i v =
                _mm_unpacklo_epi8(_mm_unpacklo_epi32(last, a), _mm_unpacklo_epi32(a, b));
            const __m128i t = _mm_mulhrs_epi16(_mm_maddubs_epi16(v, wt), r);
            const __m128i p = _mm_packus_epi16(t, t);
            store4(dst + y * ds, p);
            store4(dst + (y + 1) * ds, _mm_srli_si128(p, 4));
            last = b;
        }
        break;
    }
    case 3: {
        __m128i last = loadl(src);
        for (int y = 0; y < h; y += 2) {
            const __m128i a = loadl(src + (y + 1) * ss), b = loadl(src + (y + 2) * ss);
            const __m128i t0 = _mm_maddubs_epi16(_mm_unpacklo_epi8(last, a), wt);
            const __m128i t1 = _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), wt);
            const __m128i p = _mm_packus_epi16(_mm_mulhrs_epi16(t0, r), _mm_mulhrs_epi16(t1, r));
            storel(dst + y * ds, p);
            storeh(dst + (y + 1) * ds, p);
            last = b;
        }
        break;
    }
    default:
        for (int x = 0; x < w; x += 16) {
            const uint8_t *const s = src + x;
            uint8_t *const d = dst + x;
            __m128i last = loadu(s);
            for (int y = 0; y < h; y++) {
                const uint8_t *const sy = s + (y + 1) * ss;
                const __m128i a = loadu(sy);
                const __m128i lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(last, a), wt);
                const __m128i hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(last, a), wt);
                storea(d + y * ds,
                       _mm_packus_epi16(_mm_mulhrs_epi16(lo, r), _mm_mulhrs_epi16(hi, r)));
                last = a;
            }
        }
        break;
    }
}

// Both: T = 2t with t = 16 s[x] + mx (s[x + 1] - s[x]) (weights doubled, at
// most 8160), then out = (t0 + 8 + floor(my (t1 - t0) / 16)) >> 4 with
// pavgw(T0, 15) = t0 + 8 and pmulhw(T1 - T0, my * 2048) = floor(my (t1 - t0) / 16):
// the portable (16 t0 + my (t1 - t0) + 128) >> 8. The sum is never negative
// (a convex mix of t0 and t1, plus 7 at least), so the shift is logical.
// Reads columns 0 .. w + 7 (0..3 at w = 2, 0..7 at w = 4) of rows 0 .. h.
struct BilinHV {
    __m128i wy, c15;
    QUOLT_ALWAYS_INLINE __m128i operator()(const __m128i t0, const __m128i t1) const {
        const __m128i p = _mm_mulhi_epi16(_mm_sub_epi16(t1, t0), wy);
        return _mm_srli_epi16(_mm_add_epi16(_mm_avg_epu16(t0, c15), p), 4);
    }
};
inline void put_bilin_hv(uint8_t *dst, const ptrdiff_t ds, const uint8_t *src, const ptrdiff_t ss,
                         const int w, const int h, const int mx, const int my) {
    const __m128i wt = _mm_add_epi8(bilin_weights(mx), bilin_weights(mx));
    const BilinHV v{_mm_set1_epi16((int16_t)(my << 11)), _mm_set1_epi16(15)};
    switch (ctz((unsigned)w)) {
    case 1: {
        // Two rows per vector, two pixels each (words 0, 1 and 2, 3).
        const __m128i shuf = _mm_setr_epi8(0, 1, 1, 2, 4, 5, 5, 6, 0, 1, 1, 2, 4, 5, 5, 6);
        __m128i last = _mm_maddubs_epi16(_mm_shuffle_epi8(load4(src), shuf), wt);
        for (int y = 0; y < h; y += 2) {
            const __m128i s =
                _mm_unpacklo_epi32(load4(src + (y + 1) * ss), load4(src + (y + 2) * ss));
            const __m128i n = _mm_maddubs_epi16(_mm_shuffle_epi8(s, shuf), wt);
            const __m128i t = v(_mm_unpacklo_epi32(last, n), n);
            const __m128i p = _mm_packus_epi16(t, t);
            store2(dst + y * ds, p);
            store2(dst + (y + 1) * ds, _mm_srli_si128(p, 2));
            last = _mm_srli_si128(n, 4);
        }
        break;
    }
    case 2: {
        __m128i last = _mm_maddubs_epi16(_mm_shuffle_epi8(loadl(src), shuf_pairs4x2()), wt);
        for (int y = 0; y < h; y += 2) {
            const __m128i s =
                _mm_unpacklo_epi64(loadl(src + (y + 1) * ss), loadl(src + (y + 2) * ss));
            const __m128i n = _mm_maddubs_epi16(_mm_shuffle_epi8(s, shuf_pairs4x2()), wt);
            const __m128i t = v(_mm_unpacklo_epi64(last, n), n);
            const __m128i p = _mm_packus_epi16(t, t);
            store4(dst + y * ds, p);
            store4(dst + (y + 1) * ds, _mm_srli_si128(p, 4));
            last = high64(n);
        }
        break;
    }
    case 3: {
        __m128i last = _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(src), shuf_pairs8()), wt);
        for (int y = 0; y < h; y += 2) {
            const __m128i a =
                _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(src + (y + 1) * ss), shuf_pairs8()), wt);
            const __m128i b =
                _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(src + (y + 2) * ss), shuf_pairs8()), wt);
            const __m128i p = _mm_packus_epi16(v(last, a), v(a, b));
            storel(dst + y * ds, p);
            storeh(dst + (y + 1) * ds, p);
            last = b;
        }
        break;
    }
    default:
        for (int x = 0; x < w; x += 16) {
            const uint8_t *const s = src + x;
            uint8_t *const d = dst + x;
            __m128i l0 = _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(s), shuf_pairs8()), wt);
            __m128i l1 = _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(s + 8), shuf_pairs8()), wt);
            for (int y = 0; y < h; y++) {
                const uint8_t *const sy = s + (y + 1) * ss;
                const __m128i a = _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(sy), shuf_pairs8()), wt);
                const __m128i b =
                    _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(sy + 8), shuf_pairs8()), wt);
                storea(d + y * ds, _mm_packus_epi16(v(l0, a), v(l1, b)));
                l0 = a, l1 = b;
            }
        }
        break;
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
            if (w == 2) {
                store2(dp, p);
                store2(dp + ds, _mm_srli_si128(p, 4));
            } else {
                store4(dp, p);
                store4(dp + ds, _mm_srli_si128(p, 4));
            }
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
            if (w == 2) {
                store2(dst + y * ds, p);
                store2(dst + (y + 1) * ds, _mm_srli_si128(p, 4));
            } else {
                store4(dst + y * ds, p);
                store4(dst + (y + 1) * ds, _mm_srli_si128(p, 4));
            }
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
                if (w == 2) {
                    store2(dst + y * ds, p);
                    store2(dst + (y + 1) * ds, _mm_srli_si128(p, 4));
                } else {
                    store4(dst + y * ds, p);
                    store4(dst + (y + 1) * ds, _mm_srli_si128(p, 4));
                }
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
// The 8-bit intermediate keeps four fraction bits: one pass is the exact pair
// sum (16 - m) a + m b (0..4080), two passes round once.

// Horizontal: reads columns 0 .. w + 7 (0..7 at w = 4) of rows 0 .. h - 1.
inline void prep_bilin_h(int16_t *tmp, const uint8_t *src, const ptrdiff_t ss, const int w, int h,
                         const int mx) {
    const __m128i wt = bilin_weights(mx);
    switch (ctz((unsigned)w)) {
    case 2:
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * ss;
            int16_t *const tp = tmp + y * 4;
            const __m128i v = _mm_unpacklo_epi64(loadl(sp), loadl(sp + ss));
            storea(tp, _mm_maddubs_epi16(_mm_shuffle_epi8(v, shuf_pairs4x2()), wt));
        }
        break;
    case 3:
        for (int y = 0; y < h; y += 1) {
            const uint8_t *const sp = src + y * ss;
            int16_t *const tp = tmp + y * 8;
            storea(tp, _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(sp), shuf_pairs8()), wt));
        }
        break;
    default:
        for (int y = 0; y < h; y += 1) {
            const uint8_t *const sp = src + y * ss;
            int16_t *const tp = tmp + y * w;
            for (int x = 0; x < w; x += 16) {
                storea(tp + x,
                       _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(sp + x), shuf_pairs8()), wt));
                storea(tp + x + 8,
                       _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(sp + x + 8), shuf_pairs8()), wt));
            }
        }
        break;
    }
}

// Vertical: reads columns 0 .. w - 1 of rows 0 .. h.
inline void prep_bilin_v(int16_t *tmp, const uint8_t *src, const ptrdiff_t ss, const int w,
                         const int h, const int my) {
    const __m128i wt = bilin_weights(my);
    switch (ctz((unsigned)w)) {
    case 2: {
        __m128i last = load4(src);
        for (int y = 0; y < h; y += 2) {
            const __m128i a = load4(src + (y + 1) * ss), b = load4(src + (y + 2) * ss);
            const __m128i v =
                _mm_unpacklo_epi8(_mm_unpacklo_epi32(last, a), _mm_unpacklo_epi32(a, b));
            storea(tmp + y * 4, _mm_maddubs_epi16(v, wt));
            last = b;
        }
        break;
    }
    case 3: {
        __m128i last = loadl(src);
        for (int y = 0; y < h; y++) {
            const __m128i a = loadl(src + (y + 1) * ss);
            storea(tmp + y * 8, _mm_maddubs_epi16(_mm_unpacklo_epi8(last, a), wt));
            last = a;
        }
        break;
    }
    default:
        for (int x = 0; x < w; x += 16) {
            const uint8_t *const s = src + x;
            int16_t *const t = tmp + x;
            __m128i last = loadu(s);
            for (int y = 0; y < h; y++) {
                const uint8_t *const sy = s + (y + 1) * ss;
                const __m128i a = loadu(sy);
                storea(t + y * w, _mm_maddubs_epi16(_mm_unpacklo_epi8(last, a), wt));
                storea(t + y * w + 8, _mm_maddubs_epi16(_mm_unpackhi_epi8(last, a), wt));
                last = a;
            }
        }
        break;
    }
}

// Both: H = the exact horizontal pair sums of rows 0 .. h, then
// H0 + ((my (H1 - H0) + 8) >> 4), the second term a pmulhrsw by my * 2048
// (|H1 - H0| <= 4080). Equals (16 H0 + my (H1 - H0) + 8) >> 4. Reads columns
// 0 .. w + 7 (0..7 at w = 4) of rows 0 .. h.
inline void prep_bilin_hv(int16_t *tmp, const uint8_t *src, const ptrdiff_t ss, const int w,
                          const int h, const int mx, const int my) {
    const __m128i wt = bilin_weights(mx), wy = _mm_set1_epi16((int16_t)(my << 11));
    const auto v = [&](const __m128i h0, const __m128i h1) {
        return _mm_add_epi16(h0, _mm_mulhrs_epi16(_mm_sub_epi16(h1, h0), wy));
    };
    switch (ctz((unsigned)w)) {
    case 2: {
        __m128i last = _mm_maddubs_epi16(_mm_shuffle_epi8(loadl(src), shuf_pairs4x2()), wt);
        for (int y = 0; y < h; y += 2) {
            const __m128i s =
                _mm_unpacklo_epi64(loadl(src + (y + 1) * ss), loadl(src + (y + 2) * ss));
            const __m128i n = _mm_maddubs_epi16(_mm_shuffle_epi8(s, shuf_pairs4x2()), wt);
            storea(tmp + y * 4, v(_mm_unpacklo_epi64(last, n), n));
            last = high64(n);
        }
        break;
    }
    case 3: {
        __m128i last = _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(src), shuf_pairs8()), wt);
        for (int y = 0; y < h; y++) {
            const __m128i a =
                _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(src + (y + 1) * ss), shuf_pairs8()), wt);
            storea(tmp + y * 8, v(last, a));
            last = a;
        }
        break;
    }
    default:
        for (int x = 0; x < w; x += 16) {
            const uint8_t *const s = src + x;
            int16_t *const t = tmp + x;
            __m128i l0 = _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(s), shuf_pairs8()), wt);
            __m128i l1 = _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(s + 8), shuf_pairs8()), wt);
            for (int y = 0; y < h; y++) {
                const uint8_t *const sy = s + (y + 1) * ss;
                const __m128i a = _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(sy), shuf_pairs8()), wt);
                const __m128i b =
                    _mm_maddubs_epi16(_mm_shuffle_epi8(loadu(sy + 8), shuf_pairs8()), wt);
                storea(t + y * w, v(l0, a));
                storea(t + y * w + 8, v(l1, b));
                l0 = a, l1 = b;
            }
        }
        break;
    }
}

// ---- prep: 8-tap -------------------------------------------------------------------------------
// One pass: (S + 2) >> 2 (pmulhrsw by 8192), -1785 .. 5865; two passes:
// m = (S + 2) >> 2, then (sum + 32) >> 6 in 32 bits, -5132 .. 9212.

// Horizontal only: reads columns -1 .. 6 at w = 4, -3 .. w + 4 otherwise, of
// rows 0 .. h - 1.
inline void prep_8tap_h(int16_t *tmp, const uint8_t *src, const ptrdiff_t ss, const int w, int h,
                        const int8_t *const fh) {
    if (w == 4) {
        const __m128i t4 = htaps4(fh);
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * ss;
            int16_t *const tp = tmp + y * 4;
            storea(tp, rshift2(hsum4x2(sp, sp + ss, t4)));
        }
        return;
    }
    const HTaps t = htaps8(fh);
    if (w == 8) {
        for (int y = 0; y < h; y += 1) {
            const uint8_t *const sp = src + y * ss;
            int16_t *const tp = tmp + y * 8;
            storea(tp, rshift2(hsum8(loadu(sp - 3), t)));
        }
        return;
    }
    for (int y = 0; y < h; y += 1) {
        const uint8_t *const sp = src + y * ss;
        int16_t *const tp = tmp + y * w;
        for (int x = 0; x < w; x += 16) {
            storea(tp + x, rshift2(hsum8(loadu(sp + x - 3), t)));
            storea(tp + x + 8, rshift2(hsum8(loadu(sp + x + 5), t)));
        }
    }
}

// Vertical only: reads columns 0 .. w - 1 of rows -3 .. h + 3.
inline void prep_8tap_v(int16_t *tmp, const uint8_t *src, const ptrdiff_t ss, const int w,
                        const int h, const int8_t *const fv) {
    const VSum8 sum{vtaps8(fv)};
    if (w == 4) {
        v_strip4(src, ss, h, sum,
                 [&](const int y, const __m128i s) { storea(tmp + y * 4, rshift2(s)); });
        return;
    }
    for (int x = 0; x < w; x += 8)
        v_strip8(src + x, ss, h, sum,
                 [&](const int y, const __m128i s) { storea(tmp + y * w + x, rshift2(s)); });
}

// Both: reads columns -1 .. 6 at w = 4, -3 .. w + 4 otherwise (strips of 8
// columns), of rows -3 .. h + 3.
inline void prep_8tap_hv(int16_t *tmp, const uint8_t *src, const ptrdiff_t ss, const int w,
                         const int h, const int8_t *const fh, const int8_t *const fv) {
    const VTaps16 g = vtaps16(fv);
    if (w == 4) {
        const __m128i t4 = htaps4(fh);
        hv_strip4(
            src, ss, h, g,
            [&](const uint8_t *a, const uint8_t *b) { return rshift2(hsum4x2(a, b, t4)); },
            [&](const int y, const __m128i s0, const __m128i s1) {
                storea(tmp + y * 4, round_pack32<6>(s0, s1));
            });
        return;
    }
    const HTaps t = htaps8(fh);
    const auto hrow = [&](const uint8_t *p) { return rshift2(hsum8(loadu(p - 3), t)); };
    if (w == 8) {
        hv_strip8<1>(src, ss, h, g, hrow,
                     [&](const int y, int, const __m128i lo, const __m128i hi) {
                         storea(tmp + y * 8, round_pack32<6>(lo, hi));
                     });
        return;
    }
    for (int x = 0; x < w; x += 16)
        hv_strip8<2>(src + x, ss, h, g, hrow,
                     [&](const int y, const int c, const __m128i lo, const __m128i hi) {
                         storea(tmp + y * w + x + c, round_pack32<6>(lo, hi));
                     });
}

// The shared body of the nine 8-tap prep entry points. The horizontal pass
// takes the small-block set at w = 4, the vertical one at h < 6.
QUOLT_NOINLINE void quolt_prep_8tap_8bpc_ssse3(int16_t *tmp, const uint8_t *src, const ptrdiff_t ss,
                                               const int w, const int h, const int mx, const int my,
                                               const uint32_t hcode, const uint32_t vcode) {
    const uint32_t hsel = filter_selector(mx, hcode), vsel = filter_selector(my, vcode);
    if (selector_filters(hsel)) {
        const int8_t *const fh = selector_taps(hsel, w == 4);
        if (selector_filters(vsel))
            return prep_8tap_hv(tmp, src, ss, w, h, fh, selector_taps(vsel, h < 6));
        return prep_8tap_h(tmp, src, ss, w, h, fh);
    }
    if (selector_filters(vsel)) return prep_8tap_v(tmp, src, ss, w, h, selector_taps(vsel, h < 6));
    prep_copy_8bpc_sse2(tmp, src, ss, w, h);
}

} // namespace

// ---- entry points ------------------------------------------------------------------------------
// put: dst rows of 16 pixels or more aligned (dst, dst_stride multiples of 16);
// writes exactly the w x h block. prep: tmp 16-byte aligned; writes exactly
// its 2wh bytes. Source reads, in columns past the block's last one: 8-tap up
// to 5 beyond the filter's (w + 8 at most, two passes), bilinear up to 7 (w + 7).

#define QUOLT_MC_8TAP_ENTRIES(name, hcode, vcode)                                                  \
    void quolt_put_8tap_##name##_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride,                    \
                                            const uint8_t *src, ptrdiff_t src_stride, int w,       \
                                            int h, int mx, int my, int) {                          \
        quolt_put_8tap_8bpc_ssse3(dst, dst_stride, src, src_stride, w, h, mx, my, hcode, vcode);   \
    }                                                                                              \
    void quolt_prep_8tap_##name##_8bpc_ssse3(int16_t *tmp, const uint8_t *src,                     \
                                             ptrdiff_t src_stride, int w, int h, int mx, int my,   \
                                             int) {                                                \
        quolt_prep_8tap_8bpc_ssse3(tmp, src, src_stride, w, h, mx, my, hcode, vcode);              \
    }
QUOLT_MC_8TAP_PAIRS(QUOLT_MC_8TAP_ENTRIES)
#undef QUOLT_MC_8TAP_ENTRIES

void quolt_put_bilin_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                                ptrdiff_t src_stride, int w, int h, int mx, int my, int) {
    if (mx) {
        if (my) return put_bilin_hv(dst, dst_stride, src, src_stride, w, h, mx, my);
        return put_bilin_h(dst, dst_stride, src, src_stride, w, h, mx);
    }
    if (my) return put_bilin_v(dst, dst_stride, src, src_stride, w, h, my);
    put_copy(dst, dst_stride, src, src_stride, w, h);
}

void quolt_prep_bilin_8bpc_ssse3(int16_t *tmp, const uint8_t *src, ptrdiff_t src_stride, int w,
                                 int h, int mx, int my, int) {
    if (mx) {
        if (my) return prep_bilin_hv(tmp, src, src_stride, w, h, mx, my);
        return prep_bilin_h(tmp, src, src_stride, w, h, mx);
    }
    if (my) return prep_bilin_v(tmp, src, src_stride, w, h, my);
    prep_copy_8bpc_sse2(tmp, src, src_stride, w, h);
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

void quolt_warp_affine_8x8_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                                      ptrdiff_t src_stride, const int16_t *abcd, int mx, int my,
                                      int) {
    warp_8x8<WarpSsse3>(dst, dst_stride, src, src_stride, abcd, mx, my);
}

void quolt_warp_affine_8x8t_8bpc_ssse3(int16_t *tmp, ptrdiff_t tmp_stride, const uint8_t *src,
                                       ptrdiff_t src_stride, const int16_t *abcd, int mx, int my,
                                       int) {
    warp_8x8t<WarpSsse3>(tmp, tmp_stride, src, src_stride, abcd, mx, my);
}
