// SSSE3 film grain for 8-bit pictures: the grain templates, and the grain of
// one strip of luma or of one chroma plane, sixteen samples per step.
//
// Reach of the appliers (pw the plane width): each step covers 16 samples,
// so every row of the strip is read and written up to pw rounded up to 16,
// and the chroma appliers read their luma rows up to twice that (4:2:0,
// 4:2:2) or up to it (4:4:4). The template reads stay inside the template;
// the scaling gather reads the entries of the samples' values only.
// Samples may be read and written in place (dst_row equal to src_row).
#include "filmgrain_common.h"
#include "simd_levels.h"

using quolt::FilmGrainParams;

namespace {

// pmulhrsw factor of round2(x, 5).
alignas(16) const int16_t fg_round5_mul[8] = {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024};
// Weights (old, new) of the overlap blends, as byte pairs for pmaddubsw; the
// pairs (0, 32) leave a value as it is (round2(32 v, 5) = v).
alignas(16) const uint8_t fg_hblend_weights[16] = {27, 17, 17, 27, 0, 32, 0, 32,
                                                   0,  32, 0,  32, 0, 32, 0, 32};
alignas(16) const uint8_t fg_hblend_weights_sub[16] = {23, 22, 0, 32, 0, 32, 0, 32,
                                                       0,  32, 0, 32, 0, 32, 0, 32};
alignas(16) const uint8_t fg_vblend_weights_row0[16] = {27, 17, 27, 17, 27, 17, 27, 17,
                                                        27, 17, 27, 17, 27, 17, 27, 17};
alignas(16) const uint8_t fg_vblend_weights_row1[16] = {17, 27, 17, 27, 17, 27, 17, 27,
                                                        17, 27, 17, 27, 17, 27, 17, 27};
alignas(16) const uint8_t fg_vblend_weights_sub[16] = {23, 22, 23, 22, 23, 22, 23, 22,
                                                       23, 22, 23, 22, 23, 22, 23, 22};

FG_INLINE __m128i load16(const void *const p) { return _mm_loadu_si128((const __m128i *)p); }
FG_INLINE __m128i cload(const uint8_t *const t) { return _mm_load_si128((const __m128i *)t); }

// Blends of (old, cur) byte grain with byte-pair weights w: round2(old w_old
// + cur w_new, 5) by pmulhrsw with 1024, clamped to -128..127 by the pack.
// The sums (at most 45 x 128 in magnitude) fit a word: no saturation.
FG_INLINE __m128i blend_half(const __m128i pairs, const __m128i w) {
    return _mm_mulhrs_epi16(_mm_maddubs_epi16(w, pairs),
                            _mm_load_si128((const __m128i *)fg_round5_mul));
}
// Columns 0 and 1 of cur with the left block's grain old (bytes 0..3).
FG_INLINE __m128i hblend(const __m128i cur, const __m128i old, const __m128i w) {
    const __m128i b = blend_half(_mm_unpacklo_epi8(old, cur), w);
    return _mm_unpacklo_epi64(_mm_packs_epi16(b, b), _mm_unpackhi_epi64(cur, cur));
}
// All 16 columns of cur with the grain above, top.
FG_INLINE __m128i vblend(const __m128i top, const __m128i cur, const __m128i w) {
    return _mm_packs_epi16(blend_half(_mm_unpacklo_epi8(top, cur), w),
                           blend_half(_mm_unpackhi_epi8(top, cur), w));
}

FG_INLINE __m128i load4(const int8_t *const p) {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// Scaling entries of the 16 sample values at idx, as words. The bytes are
// assembled four at a time in general registers (the loads and shifts
// spread over more ports than one vector insert per entry).
FG_INLINE uint32_t gather4(const uint8_t *const scaling, const uint8_t *const idx) {
    return (uint32_t)scaling[idx[0]] | (uint32_t)scaling[idx[1]] << 8 |
           (uint32_t)scaling[idx[2]] << 16 | (uint32_t)scaling[idx[3]] << 24;
}
FG_INLINE void gather16(const uint8_t *const scaling, const uint8_t *const idx, __m128i *const lo,
                        __m128i *const hi) {
    const __m128i a = _mm_unpacklo_epi32(_mm_cvtsi32_si128((int)gather4(scaling, idx)),
                                         _mm_cvtsi32_si128((int)gather4(scaling, idx + 4)));
    const __m128i b = _mm_unpacklo_epi32(_mm_cvtsi32_si128((int)gather4(scaling, idx + 8)),
                                         _mm_cvtsi32_si128((int)gather4(scaling, idx + 12)));
    const __m128i v = _mm_unpacklo_epi64(a, b), zero = _mm_setzero_si128();
    *lo = _mm_unpacklo_epi8(v, zero), *hi = _mm_unpackhi_epi8(v, zero);
}

// What one call keeps in registers.
struct Apply {
    __m128i mul;    // 2^(15 - scaling_shift): noise = pmulhrsw(grain x scaling, mul)
    __m128i lo, hi; // output clip bounds, words
    __m128i hw;     // horizontal blend weights
    __m128i vw[2];  // vertical blend weights of rows 0 and 1
    __m128i comb;   // (uv_luma_mult, uv_mult) byte pairs
    __m128i offset; // uv_offset, words
};

// Layout: 0 luma, else the chroma layout 1 (4:2:0), 2 (4:2:2), 3 (4:4:4).
// scale: 0 the sample itself indexes the scaling table (luma), 1 the luma
// mean (chroma from luma), 2 the combination of luma mean and sample.
template <int layout, int scale> struct Fg {
    static constexpr int sx = layout == 1 || layout == 2, sy = layout == 1;
    static constexpr int BX = 32 >> sx, BY = 32 >> sy; // block size in plane samples

    // One step: 16 samples of row y, grain from o (moved to the step's
    // columns), blended as H (left) and V (above, row y).
    template <bool H, bool V>
    static FG_INLINE void step(const Apply &a, uint8_t *const dst, const uint8_t *const src,
                               const uint8_t *const luma, const uint8_t *const scaling,
                               const int8_t *const lut, const FgOrigins &o, const int y) {
        const __m128i s = load16(src);
        __m128i sc_lo, sc_hi;
        if constexpr (scale == 0) {
            gather16(scaling, src, &sc_lo, &sc_hi);
        } else {
            __m128i m;
            if constexpr (sx) {
                // (l[2x] + l[2x + 1] + 1) >> 1: pair sums (at most 510) and a
                // rounding average with 0.
                const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
                const __m128i p0 = _mm_avg_epu16(_mm_maddubs_epi16(load16(luma), one), zero);
                const __m128i p1 = _mm_avg_epu16(_mm_maddubs_epi16(load16(luma + 16), one), zero);
                m = _mm_packus_epi16(p0, p1);
            } else {
                m = load16(luma);
            }
            if constexpr (scale == 2) {
                // clamp(((m x luma_mult + s x mult) >> 6) + offset, 0, 255).
                // pmaddubsw saturates the sum only where it lies outside the
                // word range; then the shifted value is beyond -512 .. 511,
                // and with the offset in -256 .. 255 the clamp gives 0 or 255
                // for the saturated and for the true sum alike.
                const __m128i i0 = _mm_add_epi16(
                    _mm_srai_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(m, s), a.comb), 6),
                    a.offset);
                const __m128i i1 = _mm_add_epi16(
                    _mm_srai_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(m, s), a.comb), 6),
                    a.offset);
                m = _mm_packus_epi16(i0, i1);
            }
            alignas(16) uint8_t idx[16];
            _mm_store_si128((__m128i *)idx, m);
            gather16(scaling, idx, &sc_lo, &sc_hi);
        }

        const int8_t *const row = lut + y * GRAIN_WIDTH;
        __m128i g = load16(row + o.cur);
        if constexpr (H) g = hblend(g, load4(row + o.left + BX), a.hw);
        if constexpr (V) {
            const int8_t *const up = lut + (y + BY) * GRAIN_WIDTH;
            __m128i t = load16(up + o.top);
            if constexpr (H) t = hblend(t, load4(up + o.topleft + BX), a.hw);
            g = vblend(t, g, a.vw[y]);
        }

        // noise = round2(grain x scaling, shift): the product is at most
        // 128 x 255 in magnitude, and pmulhrsw by 2^(15 - shift) rounds it.
        const __m128i g_lo = _mm_srai_epi16(_mm_unpacklo_epi8(g, g), 8);
        const __m128i g_hi = _mm_srai_epi16(_mm_unpackhi_epi8(g, g), 8);
        const __m128i n_lo = _mm_mulhrs_epi16(_mm_mullo_epi16(g_lo, sc_lo), a.mul);
        const __m128i n_hi = _mm_mulhrs_epi16(_mm_mullo_epi16(g_hi, sc_hi), a.mul);
        const __m128i zero = _mm_setzero_si128();
        __m128i o_lo = _mm_add_epi16(_mm_unpacklo_epi8(s, zero), n_lo);
        __m128i o_hi = _mm_add_epi16(_mm_unpackhi_epi8(s, zero), n_hi);
        o_lo = _mm_min_epi16(_mm_max_epi16(o_lo, a.lo), a.hi);
        o_hi = _mm_min_epi16(_mm_max_epi16(o_hi, a.lo), a.hi);
        _mm_storeu_si128((__m128i *)dst, _mm_packus_epi16(o_lo, o_hi));
    }
};

Apply setup(const FilmGrainParams *const p, const int layout, const int uv, const int is_id) {
    Apply a;
    const int restricted = p->clip_to_restricted_range != 0;
    a.mul = _mm_set1_epi16((short)(1 << (15 - p->scaling_shift)));
    a.lo = _mm_set1_epi16(restricted ? 16 : 0);
    a.hi = _mm_set1_epi16(!restricted ? 255 : layout && !is_id ? 240 : 235);
    const bool sub_x = layout == 1 || layout == 2;
    a.hw = cload(sub_x ? fg_hblend_weights_sub : fg_hblend_weights);
    a.vw[0] = cload(layout == 1 ? fg_vblend_weights_sub : fg_vblend_weights_row0);
    a.vw[1] = cload(fg_vblend_weights_row1);
    a.comb = _mm_set1_epi16((short)((p->uv_luma_mult[uv] & 0xff) | (p->uv_mult[uv] & 0xff) << 8));
    a.offset = _mm_set1_epi16((short)p->uv_offset[uv]);
    return a;
}

template <int layout>
FG_INLINE void fguv(uint8_t *dst_row, const uint8_t *src_row, ptrdiff_t stride,
                    const FilmGrainParams *p, size_t pw, const uint8_t scaling[],
                    const int8_t grain_lut[][GRAIN_WIDTH], int bh, int row_num,
                    const uint8_t *luma_row, ptrdiff_t luma_stride, int uv, int is_id) {
    const Apply a = setup(p, layout, uv, is_id);
    const int8_t *const lut = grain_lut[0];
    if (p->chroma_scaling_from_luma)
        fg_apply_strip<Fg<layout, 1>>(a, dst_row, src_row, stride, p, pw, scaling, lut, bh, row_num,
                                      luma_row, luma_stride);
    else
        fg_apply_strip<Fg<layout, 2>>(a, dst_row, src_row, stride, p, pw, scaling, lut, bh, row_num,
                                      luma_row, luma_stride);
}

} // namespace

void quolt_generate_grain_y_8bpc_ssse3(int8_t buf[][GRAIN_WIDTH], const FilmGrainParams *p, int) {
    fg_generate_y<int8_t>(buf, p, 8);
}
void quolt_generate_grain_uv_420_8bpc_ssse3(int8_t buf[][GRAIN_WIDTH],
                                            const int8_t buf_y[][GRAIN_WIDTH],
                                            const FilmGrainParams *p, int uv, int) {
    fg_generate_uv<int8_t, 1, 1>(buf, buf_y, p, uv, 8);
}
void quolt_generate_grain_uv_422_8bpc_ssse3(int8_t buf[][GRAIN_WIDTH],
                                            const int8_t buf_y[][GRAIN_WIDTH],
                                            const FilmGrainParams *p, int uv, int) {
    fg_generate_uv<int8_t, 1, 0>(buf, buf_y, p, uv, 8);
}
void quolt_generate_grain_uv_444_8bpc_ssse3(int8_t buf[][GRAIN_WIDTH],
                                            const int8_t buf_y[][GRAIN_WIDTH],
                                            const FilmGrainParams *p, int uv, int) {
    fg_generate_uv<int8_t, 0, 0>(buf, buf_y, p, uv, 8);
}

void quolt_fgy_32x32xn_8bpc_ssse3(uint8_t *dst_row, const uint8_t *src_row, ptrdiff_t stride,
                                  const FilmGrainParams *p, size_t pw, const uint8_t scaling[],
                                  const int8_t grain_lut[][GRAIN_WIDTH], int bh, int row_num, int) {
    const Apply a = setup(p, 0, 0, 0);
    fg_apply_strip<Fg<0, 0>>(a, dst_row, src_row, stride, p, pw, scaling, grain_lut[0], bh, row_num,
                             (const uint8_t *)nullptr, 0);
}

void quolt_fguv_32x32xn_i420_8bpc_ssse3(uint8_t *dst_row, const uint8_t *src_row, ptrdiff_t stride,
                                        const FilmGrainParams *p, size_t pw,
                                        const uint8_t scaling[],
                                        const int8_t grain_lut[][GRAIN_WIDTH], int bh, int row_num,
                                        const uint8_t *luma_row, ptrdiff_t luma_stride, int uv,
                                        int is_id, int) {
    fguv<1>(dst_row, src_row, stride, p, pw, scaling, grain_lut, bh, row_num, luma_row, luma_stride,
            uv, is_id);
}
void quolt_fguv_32x32xn_i422_8bpc_ssse3(uint8_t *dst_row, const uint8_t *src_row, ptrdiff_t stride,
                                        const FilmGrainParams *p, size_t pw,
                                        const uint8_t scaling[],
                                        const int8_t grain_lut[][GRAIN_WIDTH], int bh, int row_num,
                                        const uint8_t *luma_row, ptrdiff_t luma_stride, int uv,
                                        int is_id, int) {
    fguv<2>(dst_row, src_row, stride, p, pw, scaling, grain_lut, bh, row_num, luma_row, luma_stride,
            uv, is_id);
}
void quolt_fguv_32x32xn_i444_8bpc_ssse3(uint8_t *dst_row, const uint8_t *src_row, ptrdiff_t stride,
                                        const FilmGrainParams *p, size_t pw,
                                        const uint8_t scaling[],
                                        const int8_t grain_lut[][GRAIN_WIDTH], int bh, int row_num,
                                        const uint8_t *luma_row, ptrdiff_t luma_stride, int uv,
                                        int is_id, int) {
    fguv<3>(dst_row, src_row, stride, p, pw, scaling, grain_lut, bh, row_num, luma_row, luma_stride,
            uv, is_id);
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_generate_grain_y_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_generate_grain_uv_420_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_generate_grain_uv_422_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_generate_grain_uv_444_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_fgy_32x32xn_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_fguv_32x32xn_i420_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_fguv_32x32xn_i422_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_fguv_32x32xn_i444_8bpc_ssse3);
}
