// SSSE3 motion compensation, 8-bit: compound average, weighted average and
// mask, the difference-weighted compound, the inter-intra and OBMC blends,
// reference edge emulation and the super-resolution resize.
//
// Every routine works in 16-bit lanes and equals the portable kernel for
// every input the callers pass: intermediates of 8-bit prediction
// (-5132 .. 9212), w a power of two, h even.
#include <tmmintrin.h>

#include "mc.h"
#include "mc_common.h"
#include "simd_levels.h"

namespace {

QUOLT_ALWAYS_INLINE __m128i loada(const void *const p) {
    return _mm_load_si128((const __m128i *)p);
}
// The 8 bytes at p in the upper half of v.
QUOLT_ALWAYS_INLINE __m128i loadh(const __m128i v, const void *const p) {
    return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(v), (const __m64 *)p));
}

// ---- compound -----------------------------------------------------------------------
// One step takes 16 consecutive values of each intermediate (rows of w
// values without gaps): 4 rows at w = 4, 2 rows at w = 8, 16 columns of one
// row otherwise, and gives 16 pixels.

// Stores 16 pixels to the rows of a block W wide from dst: 4 rows of 4 or 2
// rows of 8.
template <int W>
QUOLT_ALWAYS_INLINE void store_rows16(uint8_t *const dst, const ptrdiff_t ds, const __m128i px) {
    static_assert(W == 4 || W == 8, "narrow blocks only");
    if constexpr (W == 4) {
        store4(dst, px);
        store4(dst + ds, _mm_srli_si128(px, 4));
        store4(dst + 2 * ds, _mm_srli_si128(px, 8));
        store4(dst + 3 * ds, _mm_srli_si128(px, 12));
    } else {
        storel(dst, px);
        storeh(dst + ds, px);
    }
}

// Runs step(i) over the block, 16 elements at a time, and stores its pixels.
// h is a multiple of 4 at w = 4 and of 2 at w = 8.
template <int W, typename Step>
QUOLT_ALWAYS_INLINE void compound_loop(uint8_t *const dst, const ptrdiff_t ds, const int h,
                                       Step &&step) {
    if constexpr (W < 16) {
        for (int y = 0; y < h; y += 16 / W) store_rows16<W>(dst + y * ds, ds, step(y * W));
    } else {
        for (int y = 0; y < h; y++) {
            uint8_t *const d = dst + y * ds;
#pragma GCC unroll 8
            for (int x = 0; x < W; x += 16) storea(d + x, step(y * W + x));
        }
    }
}

template <typename Step>
QUOLT_ALWAYS_INLINE void compound(uint8_t *const dst, const ptrdiff_t ds, const int w, const int h,
                                  Step &&step) {
    with_width<4, 128>(w, [&](const auto W) { compound_loop<W>(dst, ds, h, step); });
}

// ---- difference-weighted compound -----------------------------------------------------
// 64 - m = max(26 - ((|t1 - t2| + 8) >> 8), 0) is (6903 - |t2 - t1|, saturated
// at 0) >> 8: with A + 8 = 256 q + r (0 <= r < 256), 6903 - A = 256 (27 - q) -
// (r + 1) floors to 26 - q while A <= 6903, and saturates to 0 beyond, where
// the weight is capped at 64. The blend t1 + floor((t2 - t1) (64 - m) / 64)
// is floor((t1 m + t2 (64 - m)) / 64), and the rounding multiply by 2048
// completes (S + 512) >> 10.

struct WMaskStep {
    __m128i px;     // 16 blended pixels
    __m128i n0, n1; // 64 - m of pixels 0..7 and 8..15, 0..26
};
QUOLT_ALWAYS_INLINE __m128i w_mask_half(const __m128i a, const __m128i b, __m128i &n) {
    const __m128i d = _mm_sub_epi16(b, a);
    n = _mm_srli_epi16(_mm_subs_epu16(_mm_set1_epi16(6903), _mm_abs_epi16(d)), 8);
    const __m128i x = _mm_add_epi16(a, _mm_mulhi_epi16(d, _mm_slli_epi16(n, 10)));
    return _mm_mulhrs_epi16(x, _mm_set1_epi16(2048));
}
QUOLT_ALWAYS_INLINE WMaskStep w_mask_step(const int16_t *const t1, const int16_t *const t2,
                                          const int i) {
    WMaskStep s;
    const __m128i r0 = w_mask_half(loada(t1 + i), loada(t2 + i), s.n0);
    const __m128i r1 = w_mask_half(loada(t1 + i + 8), loada(t2 + i + 8), s.n1);
    s.px = _mm_packus_epi16(r0, r1);
    return s;
}

// 4:2:2: one mask byte per horizontal pair, (m0 + m1 + 1 - sign) >> 1 =
// pavgb((128 - sign) - P, 0) with P = (64 - m0) + (64 - m1), 0..52.
// 16 elements give 8 bytes (4 rows of 2 at w = 4).
QUOLT_ALWAYS_INLINE __m128i mask422(const __m128i p, const __m128i c) {
    return _mm_avg_epu8(_mm_sub_epi8(c, p), _mm_setzero_si128());
}

template <int W>
QUOLT_ALWAYS_INLINE void w_mask_444(uint8_t *const dst, const ptrdiff_t ds, const int16_t *t1,
                                    const int16_t *t2, const int h, uint8_t *const mask) {
    const __m128i c64 = _mm_set1_epi8(64);
    compound_loop<W>(dst, ds, h, [&](const int i) {
        const WMaskStep s = w_mask_step(t1, t2, i);
        storea(mask + i, _mm_sub_epi8(c64, _mm_packus_epi16(s.n0, s.n1)));
        return s.px;
    });
}

template <int W>
QUOLT_ALWAYS_INLINE void w_mask_422(uint8_t *const dst, const ptrdiff_t ds, const int16_t *t1,
                                    const int16_t *t2, const int h, uint8_t *const mask,
                                    const int sign) {
    const __m128i c = _mm_set1_epi8((char)(128 - sign));
    if constexpr (W == 4) {
        // 4 rows per step, 8 mask bytes (4 rows of 2).
        return compound_loop<4>(dst, ds, h, [&](const int i) {
            const WMaskStep s = w_mask_step(t1, t2, i);
            const __m128i p = _mm_hadd_epi16(s.n0, s.n1);
            storel(mask + i / 2, mask422(_mm_packus_epi16(p, p), c));
            return s.px;
        });
    }
    // 32 elements (4 rows at w = 8, 2 at w = 16, 32 columns otherwise) give
    // 16 mask bytes, stored aligned.
    const auto step32 = [&](const int i, uint8_t *const d0, uint8_t *const d1) {
        const WMaskStep a = w_mask_step(t1, t2, i), b = w_mask_step(t1, t2, i + 16);
        if constexpr (W == 8) {
            store_rows16<8>(d0, ds, a.px);
            store_rows16<8>(d1, ds, b.px);
        } else {
            storea(d0, a.px);
            storea(d1, b.px);
        }
        const __m128i p =
            _mm_packus_epi16(_mm_hadd_epi16(a.n0, a.n1), _mm_hadd_epi16(b.n0, b.n1));
        storea(mask + i / 2, mask422(p, c));
    };
    if constexpr (W <= 16) {
        for (int y = 0; y < h; y += 32 / W)
            step32(y * W, dst + y * ds, dst + (y + 16 / W) * ds);
        return;
    }
    for (int y = 0; y < h; y++) {
        uint8_t *const d = dst + y * ds;
#pragma GCC unroll 4
        for (int x = 0; x < W; x += 32) step32(y * W + x, d + x, d + x + 16);
    }
}

// 4:2:0: one byte per 2 x 2, (258 - sign) - P(row 2j) - P(row 2j + 1) =
// m0 + m1 + m2 + m3 + 2 - sign (153..258), shifted right by 2.
QUOLT_ALWAYS_INLINE __m128i mask420(const __m128i p0, const __m128i p1, const __m128i c) {
    return _mm_srli_epi16(_mm_sub_epi16(_mm_sub_epi16(c, p0), p1), 2);
}

template <int W>
QUOLT_ALWAYS_INLINE void w_mask_420(uint8_t *const dst, const ptrdiff_t ds, const int16_t *t1,
                                    const int16_t *t2, const int h, uint8_t *const mask,
                                    const int sign) {
    const __m128i c = _mm_set1_epi16((short)(258 - sign));
    if constexpr (W < 16) {
        // One step covers 4 rows at w = 4: P words 0, 1 (row 0) with 2, 3
        // (row 1), and 4, 5 (row 2) with 6, 7 (row 3) give two mask rows of 2
        // bytes; 2 rows at w = 8: words 0..3 with 4..7 give one row of 4.
        return compound_loop<W>(dst, ds, h, [&](const int i) {
            const WMaskStep s = w_mask_step(t1, t2, i);
            const __m128i p = _mm_hadd_epi16(s.n0, s.n1);
            __m128i v;
            if constexpr (W == 4) {
                v = mask420(p, _mm_srli_epi64(p, 32), c);
                v = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
            } else {
                v = mask420(p, _mm_srli_si128(p, 8), c);
            }
            store4(mask + i / 4, _mm_packus_epi16(v, v));
            return s.px;
        });
    }
    // Two rows per turn, 16 columns of each at a time: 8 mask bytes; at
    // w >= 32 two such groups form an aligned 16-byte store.
    for (int y = 0; y < h; y += 2) {
        uint8_t *const mrow = mask + (y / 2) * (W / 2);
        const int i0 = y * W, i1 = i0 + W;
        __m128i prev = _mm_setzero_si128();
#pragma GCC unroll 8
        for (int x = 0; x < W; x += 16) {
            const WMaskStep a = w_mask_step(t1, t2, i0 + x), b = w_mask_step(t1, t2, i1 + x);
            storea(dst + y * ds + x, a.px);
            storea(dst + (y + 1) * ds + x, b.px);
            const __m128i v =
                mask420(_mm_hadd_epi16(a.n0, a.n1), _mm_hadd_epi16(b.n0, b.n1), c);
            if constexpr (W == 16) {
                storel(mrow, _mm_packus_epi16(v, v));
            } else if (x & 16) {
                storea(mrow + x / 2 - 8, _mm_packus_epi16(prev, v));
            } else {
                prev = v;
            }
        }
    }
}

// ---- blends -------------------------------------------------------------------------
// A weight pair (64 - m, m) against the pixel pair (d, t) in one byte
// multiply-add: d (64 - m) + t m <= 255 * 64, never saturated; the rounding
// multiply by 512 is (x + 32) >> 6.

QUOLT_ALWAYS_INLINE __m128i blend8(const __m128i dt, const __m128i wt) {
    return _mm_mulhrs_epi16(_mm_maddubs_epi16(dt, wt), _mm_set1_epi16(512));
}
// 16 pixels of d and t with 16 weight pairs (wlo for pixels 0..7, whi 8..15).
QUOLT_ALWAYS_INLINE __m128i blend16(const __m128i d, const __m128i t, const __m128i wlo,
                                    const __m128i whi) {
    return _mm_packus_epi16(blend8(_mm_unpacklo_epi8(d, t), wlo),
                            blend8(_mm_unpackhi_epi8(d, t), whi));
}

// The OBMC weights m of an overlap of n pixels at indexes n .. 2n - 1 (as
// quolt_obmc_masks), as pairs (64 - m, m); pairs 0 and 1 are never used,
// and from 56 on (64, 0), read only past the rows and columns blended.
constexpr uint8_t kObmcWeights[64] = {
    0,  0,  19, 0,  25, 14, 5,  0,  28, 22, 16, 11, 7,  3,  0,  0,  30, 27, 24, 21, 18, 15,
    12, 10, 8,  6,  4,  3,  0,  0,  0,  0,  31, 29, 28, 26, 24, 23, 21, 20, 19, 17, 16, 14,
    13, 12, 11, 9,  8,  7,  6,  5,  4,  4,  3,  2,  0,  0,  0,  0,  0,  0,  0,  0};
struct ObmcWeightPairs {
    alignas(16) uint8_t b[128];
};
constexpr ObmcWeightPairs obmc_pairs() {
    ObmcWeightPairs t{};
    for (int n = 0; n < 64; n++) {
        t.b[2 * n] = (uint8_t)(n < 2 ? 0 : 64 - kObmcWeights[n]);
        t.b[2 * n + 1] = kObmcWeights[n];
    }
    return t;
}
alignas(16) constexpr ObmcWeightPairs obmc_weight_pairs = obmc_pairs();

// Two rows of W pixels (2, 4 or 8) at d0 and d0 + ds blended with the next 2W
// bytes of tmp at t, under the weight pairs wlo (pixels 0..7 of the two rows
// taken together) and whi (pixels 8..15, W = 8 only).
template <int W>
QUOLT_ALWAYS_INLINE void blend_rows2(uint8_t *const d0, const ptrdiff_t ds, const uint8_t *const t,
                                     const __m128i wlo, const __m128i whi) {
    uint8_t *const d1 = d0 + ds;
    if constexpr (W == 8) {
        const __m128i p = blend16(loadh(loadl(d0), d1), loada(t), wlo, whi);
        storel(d0, p);
        storeh(d1, p);
    } else {
        const __m128i d = W == 2 ? _mm_unpacklo_epi16(load2(d0), load2(d1))
                                 : _mm_unpacklo_epi32(load4(d0), load4(d1));
        const __m128i r = blend8(_mm_unpacklo_epi8(d, W == 2 ? load4(t) : loadl(t)), wlo);
        const __m128i p = _mm_packus_epi16(r, r);
        if constexpr (W == 2) {
            store2(d0, p);
            store2(d1, _mm_srli_si128(p, 2));
        } else {
            store4(d0, p);
            store4(d1, _mm_srli_si128(p, 4));
        }
    }
}

template <int W>
QUOLT_ALWAYS_INLINE void blend_w(uint8_t *const dst, const ptrdiff_t ds, const uint8_t *const tmp,
                                 const int h, const uint8_t *const mask) {
    const __m128i c64 = _mm_set1_epi8(64);
    if constexpr (W <= 8) {
        for (int y = 0; y < h; y += 2) {
            const __m128i m = W == 4 ? loadl(mask + 4 * y) : loada(mask + 8 * y);
            const __m128i nm = _mm_sub_epi8(c64, m);
            blend_rows2<W>(dst + y * ds, ds, tmp + W * y, _mm_unpacklo_epi8(nm, m),
                           _mm_unpackhi_epi8(nm, m));
        }
    } else {
        for (int y = 0; y < h; y++) {
            uint8_t *const d = dst + y * ds;
#pragma GCC unroll 2
            for (int x = 0; x < W; x += 16) {
                const __m128i m = loada(mask + y * W + x), nm = _mm_sub_epi8(c64, m);
                storea(d + x, blend16(loada(d + x), loada(tmp + y * W + x),
                                      _mm_unpacklo_epi8(nm, m), _mm_unpackhi_epi8(nm, m)));
            }
        }
    }
}

template <int W>
QUOLT_ALWAYS_INLINE void blend_v_w(uint8_t *const dst, const ptrdiff_t ds, const uint8_t *tmp,
                                   const int h) {
    const uint8_t *const pw = obmc_weight_pairs.b + 2 * W;
    if constexpr (W <= 8) {
        // Two rows per turn; up to 4 wide the weights repeated for both.
        const __m128i wt = W == 2   ? _mm_shuffle_epi32(load4(pw), 0)
                           : W == 4 ? _mm_unpacklo_epi64(loadl(pw), loadl(pw))
                                    : loada(pw);
        for (int y = 0; y < h; y += 2) blend_rows2<W>(dst + y * ds, ds, tmp + W * y, wt, wt);
    } else if constexpr (W == 16) {
        const __m128i w0 = loada(pw), w1 = loada(pw + 16);
        for (int y = 0; y < h; y++) {
            uint8_t *const d = dst + y * ds;
            storea(d, blend16(loada(d), loada(tmp + 16 * y), w0, w1));
        }
    } else {
        // Columns 24..31 keep their values: they are neither read nor written.
        const __m128i w0 = loada(pw), w1 = loada(pw + 16), w2 = loada(pw + 32);
        for (int y = 0; y < h; y++) {
            uint8_t *const d = dst + y * ds;
            storea(d, blend16(loada(d), loada(tmp + 32 * y), w0, w1));
            const __m128i r = blend8(_mm_unpacklo_epi8(loadl(d + 16), loada(tmp + 32 * y + 16)), w2);
            storel(d + 16, _mm_packus_epi16(r, r));
        }
    }
}

// Rows 0 .. (3 h >> 2) - 1 with the pair of row h + y. Blocks up to 8 wide do
// two rows per turn and so also write back row 3h / 4 unchanged when that
// count is odd (h = 2 and 4: its pair is (64, 0)).
template <int W>
QUOLT_ALWAYS_INLINE void blend_h_w(uint8_t *const dst, const ptrdiff_t ds, const uint8_t *tmp,
                                   const int w, const int h) {
    const int n = (3 * h) >> 2;
    const uint8_t *const pw = obmc_weight_pairs.b + 2 * h;
    if constexpr (W <= 8) {
        const __m128i spread = _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3);
        for (int y = 0; y < n; y += 2) {
            // The pairs of rows y and y + 1, each spread over its row's pixels.
            const __m128i p2 = load4(pw + 2 * y);
            if constexpr (W == 2) {
                const __m128i wt = _mm_unpacklo_epi16(p2, p2);
                blend_rows2<W>(dst + y * ds, ds, tmp + W * y, wt, wt);
            } else if constexpr (W == 4) {
                const __m128i wt = _mm_shuffle_epi8(p2, spread);
                blend_rows2<W>(dst + y * ds, ds, tmp + W * y, wt, wt);
            } else {
                blend_rows2<W>(dst + y * ds, ds, tmp + W * y,
                               _mm_shuffle_epi32(_mm_shufflelo_epi16(p2, 0x00), 0x00),
                               _mm_shuffle_epi32(_mm_shufflelo_epi16(p2, 0x55), 0x00));
            }
        }
    } else {
        for (int y = 0; y < n; y++) {
            uint8_t *const d = dst + y * ds;
            const __m128i wt = _mm_shuffle_epi32(_mm_shufflelo_epi16(load2(pw + 2 * y), 0), 0);
            for (int x = 0; x < w; x += 16)
                storea(d + x, blend16(loada(d + x), loada(tmp + y * w + x), wt, wt));
        }
    }
}

} // namespace

// ---- compound entry points ------------------------------------------------------------
// tmp1, tmp2 (and mask) are w x h values without gaps, 16-byte aligned; w is
// 4 to 128, h a multiple of 4 at w = 4 and of 2 at w = 8. Rows of 16 pixels or
// more are stored aligned (dst and dst_stride multiples of 16). Exactly the
// block is written and exactly w x h values of each input read.

// (t1 + t2 + 16) >> 5: the rounding multiply by 1024, exact for every 16-bit
// sum.
void quolt_avg_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                          const int16_t *tmp2, int w, int h, int) {
    const __m128i r = _mm_set1_epi16(1024);
    compound(dst, dst_stride, w, h, [&](const int i) {
        return _mm_packus_epi16(
            _mm_mulhrs_epi16(_mm_add_epi16(loada(tmp1 + i), loada(tmp2 + i)), r),
            _mm_mulhrs_epi16(_mm_add_epi16(loada(tmp1 + i + 8), loada(tmp2 + i + 8)), r));
    });
}

// a + floor((a - b) W / 65536) with W = (weight - 16) << 12 for a = tmp1 when
// the weight is above 7, else W = -weight << 12 for a = tmp2: W always fits a
// signed word, and either form is floor((weight t1 + (16 - weight) t2) / 16);
// the rounding multiply by 2048 completes (S + 128) >> 8.
void quolt_w_avg_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                            const int16_t *tmp2, int w, int h, int weight, int) {
    const int16_t *a = tmp1, *b = tmp2;
    int mul = (weight - 16) * 4096;
    if (weight <= 7) a = tmp2, b = tmp1, mul = -weight * 4096;
    const __m128i wv = _mm_set1_epi16((short)mul), r = _mm_set1_epi16(2048);
    const auto half = [&](const int i) {
        const __m128i va = loada(a + i);
        const __m128i x = _mm_add_epi16(va, _mm_mulhi_epi16(_mm_sub_epi16(va, loada(b + i)), wv));
        return _mm_mulhrs_epi16(x, r);
    };
    compound(dst, dst_stride, w, h,
             [&](const int i) { return _mm_packus_epi16(half(i), half(i + 8)); });
}

// t2 + floor(2 (t2 - t1) (-512 m) / 65536) = floor((t1 m + t2 (64 - m)) / 64):
// the doubled difference fits (|t1 - t2| <= 14344), and -512 m, from the byte
// -2 m in the upper half of a word, reaches -32768 at m = 64.
void quolt_mask_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                           const int16_t *tmp2, int w, int h, const uint8_t *mask, int) {
    const __m128i z = _mm_setzero_si128(), r = _mm_set1_epi16(2048);
    const auto half = [&](const int i, const __m128i wv) {
        const __m128i b = loada(tmp2 + i);
        __m128i d = _mm_sub_epi16(b, loada(tmp1 + i));
        d = _mm_add_epi16(d, d);
        return _mm_mulhrs_epi16(_mm_add_epi16(b, _mm_mulhi_epi16(d, wv)), r);
    };
    compound(dst, dst_stride, w, h, [&](const int i) {
        __m128i m = _mm_sub_epi8(z, loada(mask + i));
        m = _mm_add_epi8(m, m);
        return _mm_packus_epi16(half(i, _mm_unpacklo_epi8(z, m)), half(i + 8, _mm_unpackhi_epi8(z, m)));
    });
}

// The w_mask routines write the pixels and the mask (4:4:4: w x h bytes; 4:2:2:
// w / 2 x h; 4:2:0: w / 2 x h / 2, rows without gaps). The mask is stored
// with aligned 16-byte stores at 4:4:4, at 4:2:2 from w = 8 on and at 4:2:0
// from w = 32 on (16-byte aligned there); h is a multiple of 4 at w <= 8 for
// 4:2:2 and at w = 4 for the others, else of 2. sign is 0 or 1 (unused at 4:4:4).
void quolt_w_mask_444_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                                 const int16_t *tmp2, int w, int h, uint8_t *mask, int, int) {
    with_width<4, 128>(
        w, [&](const auto W) { w_mask_444<W>(dst, dst_stride, tmp1, tmp2, h, mask); });
}

void quolt_w_mask_422_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                                 const int16_t *tmp2, int w, int h, uint8_t *mask, int sign,
                                 int) {
    with_width<4, 128>(
        w, [&](const auto W) { w_mask_422<W>(dst, dst_stride, tmp1, tmp2, h, mask, sign); });
}

void quolt_w_mask_420_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                                 const int16_t *tmp2, int w, int h, uint8_t *mask, int sign,
                                 int) {
    with_width<4, 128>(
        w, [&](const auto W) { w_mask_420<W>(dst, dst_stride, tmp1, tmp2, h, mask, sign); });
}

// ---- blend entry points -----------------------------------------------------------------
// tmp (and mask) are w x h bytes without gaps, 16-byte aligned from w = 8 on;
// rows of 16 pixels or more are loaded and stored aligned (dst and
// dst_stride multiples of 16). Only the block's rows are touched, and
// within them only its columns.

// blend: w 4 to 32; h even at w <= 8.
void quolt_blend_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *tmp, int w, int h,
                            const uint8_t *mask) {
    with_width<4, 32>(w, [&](const auto W) { blend_w<W>(dst, dst_stride, tmp, h, mask); });
}

// blend_v: w 2 to 32; h even at w <= 8. Columns from 3w / 4 on keep their
// values (written back unchanged at w <= 16).
void quolt_blend_v_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *tmp, int w,
                              int h) {
    with_width<2, 32>(w, [&](const auto W) { blend_v_w<W>(dst, dst_stride, tmp, h); });
}

// blend_h: w 2 to 128, h 2 to 32. Rows from 3h / 4 on keep their values (at
// w <= 8 the first of them is written back unchanged when 3h / 4 is odd).
void quolt_blend_h_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *tmp, int w,
                              int h) {
    // One loop serves every width from 16 on.
    with_width<2, 16>(w < 16 ? w : 16,
                      [&](const auto W) { blend_h_w<W>(dst, dst_stride, tmp, w, h); });
}

// ---- edge emulation -----------------------------------------------------------------------

namespace {

// One row of the copied band: the left fill (aligned 16-byte stores of the
// first copied pixel), the copy in unaligned 16-byte steps, then the right
// fill (the last copied pixel, unaligned stores). Each part may run up to 15
// bytes past its end; the next overwrites that, and the last one ends at
// most 15 bytes past column bw - 1. Reads up to 15 bytes past the last
// copied pixel.
template <bool L, bool R>
QUOLT_ALWAYS_INLINE void emu_rows(uint8_t *const dst, const ptrdiff_t ds, const uint8_t *const ref,
                                  const ptrdiff_t rs, const int top, const int ch, const int left,
                                  const int cw, const int right) {
    const __m128i z = _mm_setzero_si128();
    for (int r = 0; r < ch; r++) {
        const uint8_t *const s = ref + r * rs;
        uint8_t *const d = dst + (top + r) * ds;
        if (L) {
            const __m128i v = _mm_shuffle_epi8(_mm_cvtsi32_si128(s[0]), z);
            for (int c = 0; c < left; c += 16) storea(d + c, v);
        }
        for (int c = 0; c < cw; c += 16) _mm_storeu_si128((__m128i *)(d + left + c), loadu(s + c));
        if (R) {
            const __m128i v = _mm_shuffle_epi8(_mm_cvtsi32_si128(s[cw - 1]), z);
            for (int c = 0; c < right; c += 16)
                _mm_storeu_si128((__m128i *)(d + left + cw + c), v);
        }
    }
}

// Copies block row `from` into rows first .. last - 1, 16 bytes at a time
// (aligned), ending at most 15 bytes past column bw - 1.
QUOLT_ALWAYS_INLINE void emu_extend(uint8_t *const dst, const ptrdiff_t ds, const int bw,
                                    const int from, const int first, const int last) {
    for (int c = 0; c < bw; c += 16) {
        const __m128i v = loada(dst + from * ds + c);
        for (int r = first; r < last; r++) storea(dst + r * ds + c, v);
    }
}

QUOLT_ALWAYS_INLINE int clamp_int(const intptr_t v, const int lo, const int hi) {
    return v < lo ? lo : v > hi ? hi : (int)v;
}

} // namespace

// dst and dst_stride are multiples of 16 and every dst row has room for
// bw + 15 bytes: up to 15 bytes past column bw - 1 of each row of the block
// are overwritten with undefined values. From each plane row copied, up to 15
// bytes past the last copied pixel (column iw + 14 at most) are read; plane
// rows outside 0 .. ih - 1 never are.
void quolt_emu_edge_8bpc_ssse3(intptr_t bw_, intptr_t bh_, intptr_t iw_, intptr_t ih_,
                               intptr_t x, intptr_t y, uint8_t *dst, ptrdiff_t dst_stride,
                               const uint8_t *ref, ptrdiff_t ref_stride) {
    const int bw = (int)bw_, bh = (int)bh_, iw = (int)iw_, ih = (int)ih_;
    ref += clamp_int(y, 0, ih - 1) * ref_stride + clamp_int(x, 0, iw - 1);
    const int left = clamp_int(-x, 0, bw - 1), right = clamp_int(x + bw - iw, 0, bw - 1);
    const int top = clamp_int(-y, 0, bh - 1), bottom = clamp_int(y + bh - ih, 0, bh - 1);
    const int cw = bw - left - right, ch = bh - top - bottom;
    if (left) {
        if (right)
            emu_rows<true, true>(dst, dst_stride, ref, ref_stride, top, ch, left, cw, right);
        else
            emu_rows<true, false>(dst, dst_stride, ref, ref_stride, top, ch, left, cw, right);
    } else if (right) {
        emu_rows<false, true>(dst, dst_stride, ref, ref_stride, top, ch, left, cw, right);
    } else {
        emu_rows<false, false>(dst, dst_stride, ref, ref_stride, top, ch, left, cw, right);
    }
    if (bottom) emu_extend(dst, dst_stride, bw, top + ch - 1, top + ch, bh);
    if (top) emu_extend(dst, dst_stride, bw, top, 0, top);
}

// ---- resize -------------------------------------------------------------------------------

namespace {

// The 8 bytes at 4 + o are clamp(o + j, 0, 7) for j = 0..7: the window of a
// pixel whose filter overshoots the row's end by o (-4..4) in the 8 bytes
// loaded at the clamped position. The bytes past 16 serve only the pixels
// computed past dst_w - 1 (overshoots up to 10).
alignas(16) constexpr uint8_t resize_edge_shuffle[32] = {
    0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

} // namespace

// Output x filters around the source position (mx0 + x dx) / 16384 - 1: for
// four pixels at a time the window of 8 source pixels is loaded at the
// position clamped to 0 .. src_w - 8 and, where a pixel's window overshoots
// either end of the row, shuffled so that every tap outside reads the end
// pixel. Reads only columns 0 .. src_w - 1 of each row (src_w >= 8); writes
// dst_w rounded up to a multiple of 4 pixels per row (the up to 3 pixels past
// dst_w - 1 are undefined). 0 <= mx0 <= 16383, 0 <= dx <= 32767, and
// (mx0 + x dx) >> 14 <= src_w for every x < dst_w.
void quolt_resize_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                             ptrdiff_t src_stride, int dst_w, int h, int src_w, int dx, int mx0,
                             int) {
    // Positions of four neighbouring pixels, 4 pixels to the left of the
    // window start: p - 65536.
    const __m128i start = _mm_add_epi32(
        _mm_set1_epi32(mx0 - 65536),
        _mm_madd_epi16(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(dx & 0xffff)));
    const __m128i step = _mm_set1_epi32(4 * dx);
    const __m128i limit = _mm_set1_epi32((src_w - 8) * 16384);
    const __m128i c63 = _mm_set1_epi32(63), z = _mm_setzero_si128();
    const __m128i hi8 = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8);
    const __m128i rnd = _mm_set1_epi16(-256);
    const uint8_t *const filters = reinterpret_cast<const uint8_t *>(quolt_resize_filter);
    for (int y = 0; y < h; y++) {
        const uint8_t *const s = src + y * src_stride;
        uint8_t *const d = dst + y * dst_stride;
        __m128i p = start;
        for (int x = 0; x < dst_w; x += 4) {
            // Clamp to 0 .. L (no 32-bit min or max before SSE4.1).
            __m128i c = _mm_andnot_si128(_mm_srai_epi32(p, 31), p);
            const __m128i over = _mm_cmpgt_epi32(c, limit);
            c = _mm_or_si128(_mm_andnot_si128(over, c), _mm_and_si128(over, limit));
            alignas(16) int32_t col[4], ph[4];
            storea(col, _mm_srai_epi32(c, 14));
            storea(ph, _mm_slli_epi32(_mm_and_si128(_mm_srai_epi32(p, 8), c63), 3));
            __m128i a = loadh(loadl(s + col[0]), s + col[1]);
            __m128i b = loadh(loadl(s + col[2]), s + col[3]);
            const __m128i o = _mm_srai_epi32(_mm_sub_epi32(p, c), 14);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(o, z)) != 0xffff) {
                alignas(16) int32_t ov[4];
                storea(ov, o);
                const uint8_t *const e = resize_edge_shuffle + 4;
                a = _mm_shuffle_epi8(a, _mm_add_epi8(loadh(loadl(e + ov[0]), e + ov[1]), hi8));
                b = _mm_shuffle_epi8(b, _mm_add_epi8(loadh(loadl(e + ov[2]), e + ov[3]), hi8));
            }
            const __m128i fa = loadh(loadl(filters + ph[0]), filters + ph[1]);
            const __m128i fb = loadh(loadl(filters + ph[2]), filters + ph[3]);
            // Pair sums and sums of four stay within +-32640; the 8-tap sum
            // -T saturates only at -32768 (T above 32768), where the pixel is
            // 255 either way. pmulhrsw by -256: (T + 64) >> 7.
            const __m128i q = _mm_hadd_epi16(_mm_maddubs_epi16(a, fa), _mm_maddubs_epi16(b, fb));
            const __m128i r = _mm_mulhrs_epi16(_mm_hadds_epi16(q, q), rnd);
            store4(d + x, _mm_packus_epi16(r, r));
            p = _mm_add_epi32(p, step);
        }
    }
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_avg_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_w_avg_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_mask_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_w_mask_444_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_w_mask_422_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_w_mask_420_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_blend_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_blend_v_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_blend_h_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_emu_edge_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_resize_8bpc_ssse3);
}
