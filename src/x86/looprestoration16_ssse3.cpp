// SSSE3 restoration of 16-bit stripes: Wiener at 10 and 12 bits, and
// self-guided with radius 2, radius 1 or both at 10 bits only.
//
// Wiener. The ring holds H(x) = clip(Round2(s, R0), -8192, 24575) - 8192
// (R0 = 3 at 10 bits, 5 at 12), the intermediate value less its offset. The
// horizontal sums are formed as k s - 262128 (k = 4 at 10 bits, 1 at 12) in
// 32 bits; shifted by 4, packed with signed saturation and halved, that is
// exactly the clipped Round2 less 8192. The vertical pass adds 2^20 (the
// offset times the tap sum 128) and the rounding 1024 (10 bits) or 256 (12),
// shifts by 6, packs with signed saturation and keeps the high word of the
// product with 2048 or 8192 (a further shift by 5 or 3): the saturation at
// 32767 is exactly the clip to 1023 or 4095.
//
// Reach (w = unit width): Wiener writes columns w .. w rounded up to 8 and
// reads up to 3 columns beyond that; self-guided writes up to w rounded up
// to 8 and reads up to 15 columns beyond w - 1 (see looprestoration_sgr.h).
// Without the right flag no source column from w on is read.
#include "looprestoration_sgr.h"
#include "looprestoration_wiener.h"
#include "simd_levels.h"

namespace {

alignas(16) const int8_t lr16_pad_left_4[16] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7};
alignas(16) const int32_t lr16_wiener_h_bias[4] = {-262128, -262128, -262128, -262128};
// By bitdepth_max >> 11: the horizontal tap scale, the vertical output
// multiplier and the vertical bias.
const int lr16_wiener_scale[2][2] = {{4, 2048}, {1, 8192}};
const int32_t lr16_wiener_v_bias[2] = {(1 << 20) + 1024, (1 << 20) + 256};

LR_INLINE __m128i lr_pair16(const int a, const int b) {
    return _mm_set1_epi32((int)(((unsigned)b << 16) | ((unsigned)a & 0xffff)));
}

template <int TAPS> struct Wiener16 {
    int w;
    unsigned edges;
    __m128i hA, hB, gA, gB, vbias, mul;

    LR_INLINE Wiener16(const RestorationFilterParams *const p, const int w_, const unsigned e,
                       const int bitdepth_max)
        : w(w_), edges(e) {
        const int d = bitdepth_max >> 11, k = lr16_wiener_scale[d][0];
        const int16_t *const th = p->taps[0], *const tv = p->taps[1];
        if (TAPS == 7) {
            hA = lr_pair16(th[0] * k, th[1] * k);
            hB = lr_pair16(th[2] * k, th[3] * k);
            gA = lr_pair16(tv[0], tv[1]);
            gB = lr_pair16(tv[2], tv[3]);
        } else { // (x - 2 + x + 2, x - 1 + x + 1) and (x, 0); rows (t0 + t4, t1 + t3), (t2, 0)
            hA = lr_pair16(th[1] * k, th[2] * k);
            hB = lr_pair16(th[3] * k, 0);
            gA = lr_pair16(tv[1], tv[2]);
            gB = lr_pair16(tv[3], 0);
        }
        vbias = _mm_set1_epi32(lr16_wiener_v_bias[d]);
        mul = _mm_set1_epi16((short)lr16_wiener_scale[d][1]);
    }

    // Eight ring values at column x from the windows W1 = x - 4 .. x + 3 and
    // W3 = x + 4 .. x + 11, which side by side hold every column the
    // outputs x .. x + 7 read.
    LR_INLINE __m128i h8(const LrSource<uint16_t> &s, const int x) const {
        const uint16_t *const p = s.row;
        const int end = lr_row_end<uint16_t>(w, edges);
        __m128i w1, w3 = lr_load16(p, 2 * (x + 4), end);
        if (x == 0 && s.from != LEFT_ROW) {
            const __m128i w2 = lr_load16(p, 0, end);
            if (s.from == LEFT_ENTRY)
                w1 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)s.left), w2);
            else
                w1 = _mm_shuffle_epi8(w2, *(const __m128i *)lr16_pad_left_4);
        } else {
            w1 = lr_load16(p, 2 * (x - 4), end);
        }
        if (!(edges & EDGE_HAVE_RIGHT) && w - x <= 10) {
            // Every column from w on reads as column w - 1.
            const __m128i ramp = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
            const __m128i last = _mm_set1_epi16((short)p[w - 1]);
            auto pad = [&](const __m128i v, const int c0) {
                const __m128i keep = _mm_cmpgt_epi16(_mm_set1_epi16((short)(w - c0)), ramp);
                return _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, last));
            };
            w1 = pad(w1, x - 4);
            w3 = pad(w3, x + 4);
        }
        // Columns x + k .. x + k + 7.
#define LR16_AT(k) _mm_alignr_epi8(w3, w1, 2 * ((k) + 4))
        __m128i a, b, c, d;
        if (TAPS == 7) {
            a = _mm_add_epi16(LR16_AT(-3), LR16_AT(3));
            b = _mm_add_epi16(LR16_AT(-2), LR16_AT(2));
            c = _mm_add_epi16(LR16_AT(-1), LR16_AT(1));
            d = LR16_AT(0);
        } else {
            a = _mm_add_epi16(LR16_AT(-2), LR16_AT(2));
            b = _mm_add_epi16(LR16_AT(-1), LR16_AT(1));
            c = LR16_AT(0);
            d = _mm_setzero_si128();
        }
#undef LR16_AT
        const __m128i bias = _mm_load_si128((const __m128i *)lr16_wiener_h_bias);
        __m128i lo, hi;
        lr_dot2(a, b, c, d, hA, hB, lo, hi);
        lo = _mm_add_epi32(lo, bias);
        hi = _mm_add_epi32(hi, bias);
        return _mm_srai_epi16(_mm_packs_epi32(_mm_srai_epi32(lo, 4), _mm_srai_epi32(hi, 4)), 1);
    }

    LR_INLINE void h_row(int16_t *const out, const LrSource<uint16_t> &s) const {
        for (int x = 0; x < w; x += 8) _mm_store_si128((__m128i *)(out + x), h8(s, x));
    }

    // Eight outputs at column x from ring rows t[0 .. TAPS - 2] and the newest row nw.
    LR_INLINE __m128i v8(const int16_t *const *t, const int x, const __m128i nw) const {
        auto ld = [&](int i) { return _mm_load_si128((const __m128i *)(t[i] + x)); };
        __m128i a, b, c, d, lo, hi;
        wiener_v_pairs<TAPS>(ld, nw, a, b, c, d);
        lr_dot2(a, b, c, d, gA, gB, lo, hi);
        lo = _mm_add_epi32(lo, vbias);
        hi = _mm_add_epi32(hi, vbias);
        const __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 6), _mm_srai_epi32(hi, 6));
        return _mm_max_epi16(_mm_mulhi_epi16(v, mul), _mm_setzero_si128());
    }

    LR_INLINE void v_row(uint16_t *const dst, const int16_t *const *t) const {
        for (int x = 0; x < w; x += 8)
            _mm_storeu_si128((__m128i *)(dst + x),
                            v8(t, x, _mm_load_si128((const __m128i *)(t[TAPS - 1] + x))));
    }

    LR_INLINE void hv_row(uint16_t *const dst, const int16_t *const *t, int16_t *const out,
                          const LrSource<uint16_t> &s) const {
        for (int x = 0; x < w; x += 8) {
            const __m128i n = h8(s, x);
            const __m128i o = v8(t, x, n); // reads t[0] before the store below
            _mm_store_si128((__m128i *)(out + x), n);
            _mm_storeu_si128((__m128i *)(dst + x), o);
        }
    }
};

template <int TAPS>
LR_INLINE void wiener16(uint16_t *const dst, const ptrdiff_t stride, const uint16_t (*const left)[4],
                        const uint16_t *const lpf, const int w, const int h,
                        const RestorationFilterParams *const params, const unsigned edges,
                        const int bitdepth_max) {
    const Wiener16<TAPS> k(params, w, edges, bitdepth_max);
    wiener_run<uint16_t, TAPS>(dst, stride, left, lpf, h, edges, k);
}

} // namespace

void quolt_wiener_filter7_16bpc_ssse3(uint16_t *p, ptrdiff_t stride, const uint16_t (*left)[4],
                                      const uint16_t *lpf, int w, int h,
                                      const RestorationFilterParams *params, FilterEdgeFlags edges,
                                      int bitdepth_max) {
    wiener16<7>(p, stride, left, lpf, w, h, params, edges, bitdepth_max);
}

// Both outer taps 0.
void quolt_wiener_filter5_16bpc_ssse3(uint16_t *p, ptrdiff_t stride, const uint16_t (*left)[4],
                                      const uint16_t *lpf, int w, int h,
                                      const RestorationFilterParams *params, FilterEdgeFlags edges,
                                      int bitdepth_max) {
    wiener16<5>(p, stride, left, lpf, w, h, params, edges, bitdepth_max);
}

// 10-bit samples only: bitdepth_max is not read.
void quolt_sgr_filter_5x5_16bpc_ssse3(uint16_t *p, ptrdiff_t stride, const uint16_t (*left)[4],
                                      const uint16_t *lpf, int w, int h,
                                      const RestorationFilterParams *params, FilterEdgeFlags edges,
                                      int) {
    sgr_run<uint16_t, true, false>(p, stride, left, lpf, w, h, params, edges);
}

void quolt_sgr_filter_3x3_16bpc_ssse3(uint16_t *p, ptrdiff_t stride, const uint16_t (*left)[4],
                                      const uint16_t *lpf, int w, int h,
                                      const RestorationFilterParams *params, FilterEdgeFlags edges,
                                      int) {
    sgr_run<uint16_t, false, true>(p, stride, left, lpf, w, h, params, edges);
}

void quolt_sgr_filter_mix_16bpc_ssse3(uint16_t *p, ptrdiff_t stride, const uint16_t (*left)[4],
                                      const uint16_t *lpf, int w, int h,
                                      const RestorationFilterParams *params, FilterEdgeFlags edges,
                                      int) {
    sgr_run<uint16_t, true, true>(p, stride, left, lpf, w, h, params, edges);
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_wiener_filter7_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_wiener_filter5_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_sgr_filter_5x5_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_sgr_filter_3x3_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_sgr_filter_mix_16bpc_ssse3);
}
