// SSE2 motion compensation, 8-bit: 8-tap and bilinear prep and the 8x8
// affine warp, installed without a processor test (SSE2 is the baseline).
//
// SSE2 has no byte multiply-add: pixels are widened to 16 bits and weighed
// with pmaddwd (32-bit sums of two products, packed back to 16 bits, which
// never saturates here). The buffers equal the SSSE3 routines' and the
// portable kernels' for every input the callers pass: w a power of two from
// 4 to 128, h even.
#include "mc.h"
#include "mc_8tap.h"
#include "mc_warp.h"
#include "simd_levels.h"

namespace {

// ---- prep: bilinear ---------------------------------------------------------------
// One pass is the exact pair sum (16 - m) a + m b (0..4080); two passes
// round once: mid0 + ((my (mid1 - mid0) + 8) >> 4).

// (16 - m, m) as a 16-bit pair in every 32-bit lane: m * 65535 + 16.
QUOLT_ALWAYS_INLINE __m128i bilin_weights16(const int m) {
    return _mm_set1_epi32((int)((unsigned)m * 65535u + 16u));
}
// The weighted sums of the byte pairs of p (eight pairs).
QUOLT_ALWAYS_INLINE __m128i bilin_pairs(const __m128i p, const __m128i wt) {
    const __m128i z = _mm_setzero_si128();
    return _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(p, z), wt),
                           _mm_madd_epi16(_mm_unpackhi_epi8(p, z), wt));
}
// Horizontal sums of outputs 0..7 from a vector whose bytes 0..8 are s[0..8].
QUOLT_ALWAYS_INLINE __m128i bilin_h8(const __m128i v, const __m128i wt) {
    return bilin_pairs(_mm_unpacklo_epi8(v, _mm_srli_si128(v, 1)), wt);
}
// Horizontal sums of outputs 0..3 of the rows at a (low half) and b (high),
// from 8-byte loads.
QUOLT_ALWAYS_INLINE __m128i bilin_h4x2(const uint8_t *const a, const uint8_t *const b,
                                       const __m128i wt) {
    const __m128i va = loadl(a), vb = loadl(b);
    return bilin_pairs(_mm_unpacklo_epi64(_mm_unpacklo_epi8(va, _mm_srli_si128(va, 1)),
                                          _mm_unpacklo_epi8(vb, _mm_srli_si128(vb, 1))),
                       wt);
}
// Second pass: m0 + ((my d + 8) >> 4) with d = m1 - m0 (|d| <= 4080), the
// pairs (d, 8) weighed (my, 1).
QUOLT_ALWAYS_INLINE __m128i bilin_v2(const __m128i m0, const __m128i m1, const __m128i wy) {
    const __m128i d = _mm_sub_epi16(m1, m0), r = _mm_set1_epi16(8);
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(d, r), wy), 4);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(d, r), wy), 4);
    return _mm_add_epi16(m0, _mm_packs_epi32(lo, hi));
}

// Horizontal: reads columns 0 .. 7 at w = 4, 0 .. w + 7 otherwise, of rows
// 0 .. h - 1.
inline void prep_bilin_h(int16_t *tmp, const uint8_t *src, const ptrdiff_t ss, const int w, int h,
                         const int mx) {
    const __m128i wt = bilin_weights16(mx);
    if (w == 4) {
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * ss;
            int16_t *const tp = tmp + y * 4;
            storea(tp, bilin_h4x2(sp, sp + ss, wt));
        }
        return;
    }
    for (int y = 0; y < h; y += 1) {
        const uint8_t *const sp = src + y * ss;
        int16_t *const tp = tmp + y * w;
        for (int x = 0; x < w; x += 8) storea(tp + x, bilin_h8(loadu(sp + x), wt));
    }
}

// Vertical: reads columns 0 .. w - 1 of rows 0 .. h.
inline void prep_bilin_v(int16_t *tmp, const uint8_t *src, const ptrdiff_t ss, const int w,
                         const int h, const int my) {
    const __m128i wt = bilin_weights16(my);
    if (w == 4) {
        __m128i last = load4(src);
        for (int y = 0; y < h; y += 2) {
            const __m128i a = load4(src + (y + 1) * ss), b = load4(src + (y + 2) * ss);
            storea(tmp + y * 4, bilin_pairs(row_pairs4(last, a, b), wt));
            last = b;
        }
        return;
    }
    for (int x = 0; x < w; x += 8) {
        const uint8_t *const s = src + x;
        int16_t *const t = tmp + x;
        __m128i last = loadl(s);
        for (int y = 0; y < h; y++) {
            const uint8_t *const sy = s + (y + 1) * ss;
            const __m128i a = loadl(sy);
            storea(t + y * w, bilin_pairs(_mm_unpacklo_epi8(last, a), wt));
            last = a;
        }
    }
}

// Both: reads columns 0 .. 7 at w = 4, 0 .. w + 7 otherwise, of rows 0 .. h;
// each row is filtered horizontally once per strip.
inline void prep_bilin_hv(int16_t *tmp, const uint8_t *src, const ptrdiff_t ss, const int w,
                          const int h, const int mx, const int my) {
    const __m128i wt = bilin_weights16(mx), wy = _mm_set1_epi32(my + 65536);
    if (w == 4) {
        __m128i last = bilin_h4x2(src, src, wt);
        for (int y = 0; y < h; y += 2) {
            const __m128i n = bilin_h4x2(src + (y + 1) * ss, src + (y + 2) * ss, wt);
            storea(tmp + y * 4, bilin_v2(_mm_unpacklo_epi64(last, n), n, wy));
            last = high64(n);
        }
        return;
    }
    for (int x = 0; x < w; x += 8) {
        const uint8_t *const s = src + x;
        int16_t *const t = tmp + x;
        __m128i last = bilin_h8(loadu(s), wt);
        for (int y = 0; y < h; y++) {
            const uint8_t *const sy = s + (y + 1) * ss;
            const __m128i a = bilin_h8(loadu(sy), wt);
            storea(t + y * w, bilin_v2(last, a, wy));
            last = a;
        }
    }
}

// ---- prep: 8-tap ---------------------------------------------------------------------
// One pass: (S + 2) >> 2, -1785 .. 5865; two passes: m = (S + 2) >> 2, then
// (sum + 32) >> 6 in 32 bits, -5132 .. 9212.

// Horizontal taps as 16-bit lanes: (f0..f3) twice and (f4..f7) twice.
struct HTaps16 {
    __m128i lo, hi;
};
QUOLT_ALWAYS_INLINE HTaps16 htaps16(const int8_t *const f) {
    const __m128i t = taps16(f);
    return {_mm_unpacklo_epi64(t, t), _mm_unpackhi_epi64(t, t)};
}
// The four middle taps (f2..f5) of a 4-tap row, twice.
QUOLT_ALWAYS_INLINE __m128i htaps16_4(const int8_t *const f) {
    return _mm_shuffle_epi32(taps16(f), 0x99);
}
// The 4-byte windows at p, p + 1, p + 2, p + 3 (4-byte loads: only the
// pixels a filter needs are read).
QUOLT_ALWAYS_INLINE __m128i windows4(const uint8_t *const p) {
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(load4(p), load4(p + 1)),
                              _mm_unpacklo_epi32(load4(p + 2), load4(p + 3)));
}
// Per window, the two sums of its tap pairs (within +-16320), as 16 bits.
QUOLT_ALWAYS_INLINE __m128i window_pairs(const __m128i win, const __m128i taps) {
    const __m128i z = _mm_setzero_si128();
    return _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(win, z), taps),
                           _mm_madd_epi16(_mm_unpackhi_epi8(win, z), taps));
}
// 8-tap sums of outputs x .. x + 7 from the 15 pixels at p = x - 3: per output
// the sums over taps 0, 1, 4, 5 and 2, 3, 6, 7 (16-bit adds), joined by a
// pmaddwd by ones.
QUOLT_ALWAYS_INLINE __m128i hsum8(const uint8_t *const p, const HTaps16 &t) {
    const __m128i w0 = windows4(p), w1 = windows4(p + 4), w2 = windows4(p + 8);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i a =
        _mm_madd_epi16(_mm_add_epi16(window_pairs(w0, t.lo), window_pairs(w1, t.hi)), ones);
    const __m128i b =
        _mm_madd_epi16(_mm_add_epi16(window_pairs(w1, t.lo), window_pairs(w2, t.hi)), ones);
    return _mm_packs_epi32(a, b);
}
// 4-tap sums of outputs 0..3 of the rows at a (low half) and b (high half),
// each from columns -1 .. 5.
QUOLT_ALWAYS_INLINE __m128i hsum4x2(const uint8_t *const a, const uint8_t *const b,
                                    const __m128i t4) {
    const __m128i ones = _mm_set1_epi16(1);
    return _mm_packs_epi32(_mm_madd_epi16(window_pairs(windows4(a - 1), t4), ones),
                           _mm_madd_epi16(window_pairs(windows4(b - 1), t4), ones));
}
QUOLT_ALWAYS_INLINE __m128i rshift2(const __m128i v) {
    return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(2)), 2);
}

// The 8-tap sums over four byte-interleaved row-pair vectors: widened pairs
// weighed with pmaddwd, added in 32 bits, packed.
struct VSum16 {
    VTaps16 g;
    QUOLT_ALWAYS_INLINE __m128i operator()(const __m128i p0, const __m128i p1, const __m128i p2,
                                           const __m128i p3) const {
        const __m128i z = _mm_setzero_si128();
        const __m128i lo = vsum32(_mm_unpacklo_epi8(p0, z), _mm_unpacklo_epi8(p1, z),
                                  _mm_unpacklo_epi8(p2, z), _mm_unpacklo_epi8(p3, z), g);
        const __m128i hi = vsum32(_mm_unpackhi_epi8(p0, z), _mm_unpackhi_epi8(p1, z),
                                  _mm_unpackhi_epi8(p2, z), _mm_unpackhi_epi8(p3, z), g);
        return _mm_packs_epi32(lo, hi);
    }
};

// The SSE2 row filters of the 8-tap prep body (mc_8tap.h): h8 reads the 15
// bytes from p, h4x2 the 7 bytes from column -1.
struct Sse2Rows {
    using HTaps = HTaps16;
    static QUOLT_ALWAYS_INLINE HTaps taps8(const int8_t *const f) { return htaps16(f); }
    static QUOLT_ALWAYS_INLINE __m128i taps4(const int8_t *const f) { return htaps16_4(f); }
    static QUOLT_ALWAYS_INLINE __m128i h8(const uint8_t *const p, const HTaps &t) {
        return hsum8(p, t);
    }
    static QUOLT_ALWAYS_INLINE __m128i h4x2(const uint8_t *const a, const uint8_t *const b,
                                            const __m128i t4) {
        return hsum4x2(a, b, t4);
    }
    static QUOLT_ALWAYS_INLINE __m128i round(const __m128i v) { return rshift2(v); }
    static QUOLT_ALWAYS_INLINE VSum16 vsum(const int8_t *const g) { return {vtaps16(g)}; }
};

// The shared body of the nine 8-tap prep entry points.
QUOLT_NOINLINE void quolt_prep_8tap_8bpc_sse2(int16_t *tmp, const uint8_t *src, const ptrdiff_t ss,
                                              const int w, const int h, const int mx, const int my,
                                              const uint32_t hcode, const uint32_t vcode) {
    prep_8tap<Sse2Rows>(tmp, src, ss, w, h, mx, my, hcode, vcode);
}

// ---- warp ----------------------------------------------------------------------------------

// The SSE2 layer of the warp: the source bytes are gathered with word
// operations and pshufd, the byte products formed on widened 16-bit lanes
// (exact: the same pair sums as pmaddubsw, which never saturates here), and
// the half sums added pairwise in 32-bit lanes.
struct WarpSse2 {
    // The pixels under the reordered taps of columns 2p and 2p + 1, from
    // e = the even bytes then the odd bytes of the window, shifted by p bytes.
    static QUOLT_ALWAYS_INLINE __m128i gather(const __m128i e, const __m128i keep3) {
        const __m128i a = _mm_and_si128(_mm_shuffle_epi32(e, 0x28), keep3);
        return _mm_or_si128(a, _mm_slli_si128(_mm_srli_si128(e, 1), 12));
    }
    static QUOLT_ALWAYS_INLINE __m128i pair_sums(const __m128i g, const __m128i f) {
        const __m128i glo = _mm_srli_epi16(_mm_slli_epi16(g, 8), 8), ghi = _mm_srli_epi16(g, 8);
        const __m128i flo = _mm_srai_epi16(_mm_slli_epi16(f, 8), 8), fhi = _mm_srai_epi16(f, 8);
        return _mm_add_epi16(_mm_mullo_epi16(glo, flo), _mm_mullo_epi16(ghi, fhi));
    }
    // The sums of adjacent 16-bit lanes of a, then b (as phaddw).
    static QUOLT_ALWAYS_INLINE __m128i hadd(const __m128i a, const __m128i b) {
        const __m128i sa = _mm_srai_epi32(_mm_add_epi16(_mm_slli_epi32(a, 16), a), 16);
        const __m128i sb = _mm_srai_epi32(_mm_add_epi16(_mm_slli_epi32(b, 16), b), 16);
        return _mm_packs_epi32(sa, sb);
    }
    static QUOLT_ALWAYS_INLINE void half_sums(const __m128i w, const __m128i f01, const __m128i f23,
                                              const __m128i f45, const __m128i f67, __m128i &e0123,
                                              __m128i &e4567) {
        const __m128i e0 =
            _mm_packus_epi16(_mm_and_si128(w, _mm_set1_epi16(0xff)), _mm_srli_epi16(w, 8));
        const __m128i keep3 = _mm_srli_si128(_mm_cmpeq_epi32(e0, e0), 4);
        const __m128i e1 = _mm_srli_si128(e0, 1), e2 = _mm_srli_si128(e0, 2);
        const __m128i e3 = _mm_srli_si128(e0, 3);
        e0123 = hadd(pair_sums(gather(e0, keep3), f01), pair_sums(gather(e1, keep3), f23));
        e4567 = hadd(pair_sums(gather(e2, keep3), f45), pair_sums(gather(e3, keep3), f67));
    }
    static QUOLT_ALWAYS_INLINE __m128i merge(const __m128i pair, const __m128i row,
                                             const __m128i mask) {
        return _mm_or_si128(_mm_srli_epi32(pair, 16), _mm_and_si128(row, mask));
    }
    // (T + 2^18) >> 19, packed signed then unsigned.
    static QUOLT_ALWAYS_INLINE __m128i out8x8(const __m128i t0lo, const __m128i t0hi,
                                              const __m128i t1lo, const __m128i t1hi) {
        return _mm_packus_epi16(round_pack32<19>(t0lo, t0hi), round_pack32<19>(t1lo, t1hi));
    }
    // (T + 2^14) >> 15.
    static QUOLT_ALWAYS_INLINE __m128i out8x8t(const __m128i lo, const __m128i hi) {
        return round_pack32<15>(lo, hi);
    }
};

} // namespace

// ---- entry points ------------------------------------------------------------------------
// prep: tmp 16-byte aligned, writes exactly its 2wh bytes. Source reads, in
// columns past the block's last one: 8-tap up to 4 (w + 3; 5 at w = 4),
// bilinear up to 7 (w + 7).

#define QUOLT_MC_8TAP_ENTRIES(name, slot, hf, vf)                                                  \
    QUOLT_MC_PREP_8TAP_ENTRY(sse2, name, FILTER_CODE_##hf, FILTER_CODE_##vf)
QUOLT_MC_8TAP_PAIRS(QUOLT_MC_8TAP_ENTRIES)
#undef QUOLT_MC_8TAP_ENTRIES

void quolt_prep_bilin_8bpc_sse2(int16_t *tmp, const uint8_t *src, ptrdiff_t src_stride, int w,
                                int h, int mx, int my, int) {
    if (mx) {
        if (my) return prep_bilin_hv(tmp, src, src_stride, w, h, mx, my);
        return prep_bilin_h(tmp, src, src_stride, w, h, mx);
    }
    if (my) return prep_bilin_v(tmp, src, src_stride, w, h, my);
    prep_copy_8bpc_sse2(tmp, src, src_stride, w, h);
}

QUOLT_MC_WARP_ENTRIES(sse2, WarpSse2)

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
#define QUOLT_MC_LEVEL(name, slot, hf, vf) \
    QUOLT_SIMD_LEVEL(quolt_prep_8tap_##name##_8bpc_sse2);
    QUOLT_MC_8TAP_PAIRS(QUOLT_MC_LEVEL)
#undef QUOLT_MC_LEVEL
    QUOLT_SIMD_LEVEL(quolt_prep_bilin_8bpc_sse2);
    QUOLT_SIMD_LEVEL(quolt_warp_affine_8x8_8bpc_sse2);
    QUOLT_SIMD_LEVEL(quolt_warp_affine_8x8t_8bpc_sse2);
}
