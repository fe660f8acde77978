// SSSE3 film grain for 10- and 12-bit pictures: the grain templates, and the
// grain of one strip of luma or of one chroma plane, sixteen samples (two
// vectors of words) per step. The bit depth comes from bitdepth_max (1023 or
// 4095).
//
// Reach of the appliers (pw the plane width): each step covers 16 samples,
// so every row of the strip is read and written up to pw rounded up to 16,
// and the chroma appliers read their luma rows up to twice that (4:2:0,
// 4:2:2) or up to it (4:4:4). The template reads stay inside the template;
// the scaling gather reads the entries of the samples' values (masked with
// bitdepth_max) only. Samples may be read and written in place.
#include "filmgrain_common.h"
#include "simd_levels.h"

using quolt::FilmGrainParams;

namespace {

// Weights (old, new) of the overlap blends as word pairs for pmaddwd; the
// pairs (0, 32) leave a value as it is.
alignas(16) const int16_t fg16_overlap_weights_full[8] = {27, 17, 17, 27, 0, 32, 0, 32};
alignas(16) const int16_t fg16_overlap_weights_sub[8] = {23, 22, 0, 32, 0, 32, 0, 32};
// Rounding addend of the blends.
alignas(16) const int32_t fg16_blend_round[4] = {16, 16, 16, 16};

FG_INLINE __m128i load8w(const void *const p) { return _mm_loadu_si128((const __m128i *)p); }

// round2(old w_old + cur w_new, 5) of the word pairs, clamped to the grain
// range by the pack and the bounds.
FG_INLINE __m128i blend_pairs(const __m128i pairs, const __m128i w) {
    const __m128i round = _mm_load_si128((const __m128i *)fg16_blend_round);
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, w), round), 5);
}
FG_INLINE __m128i clamp_grain(const __m128i v, const __m128i gmin, const __m128i gmax) {
    return _mm_min_epi16(_mm_max_epi16(v, gmin), gmax);
}

// What one call keeps in registers.
struct Apply16 {
    __m128i mul;        // 2^(15 - scaling_shift)
    __m128i lo, hi;     // output clip bounds
    __m128i gmin, gmax; // grain range
    __m128i hw;         // horizontal blend weights (columns 0 .. 3)
    __m128i vw[2];      // vertical blend weights of rows 0 and 1, (top, cur) pairs
    __m128i comb;       // (uv_luma_mult, uv_mult) word pairs
    __m128i offset;     // uv_offset << (bit depth - 8)
    __m128i bdmax;
    int mask; // bitdepth_max
};

// Scaling entries of the 8 values of v (masked into the table), as words;
// the bytes are assembled four at a time in general registers.
FG_INLINE uint32_t gather4(const uint8_t *const scaling, const uint16_t *const v, const int mask) {
    return (uint32_t)scaling[v[0] & mask] | (uint32_t)scaling[v[1] & mask] << 8 |
           (uint32_t)scaling[v[2] & mask] << 16 | (uint32_t)scaling[v[3] & mask] << 24;
}
FG_INLINE __m128i gather8(const uint8_t *const scaling, const uint16_t *const v, const int mask) {
    const __m128i b = _mm_unpacklo_epi32(_mm_cvtsi32_si128((int)gather4(scaling, v, mask)),
                                         _mm_cvtsi32_si128((int)gather4(scaling, v + 4, mask)));
    return _mm_unpacklo_epi8(b, _mm_setzero_si128());
}

// Layout: 0 luma, else the chroma layout 1 (4:2:0), 2 (4:2:2), 3 (4:4:4).
// scale: 0 the sample indexes the scaling table, 1 the luma mean, 2 the
// combination of luma mean and sample.
template <int layout, int scale> struct Fg16 {
    static constexpr int sx = layout == 1 || layout == 2, sy = layout == 1;
    static constexpr int BX = 32 >> sx, BY = 32 >> sy;

    // Columns 0 and 1 of cur (words) with the left block's grain old.
    static FG_INLINE __m128i hblend(const Apply16 &a, const __m128i cur, const __m128i old) {
        __m128i b = blend_pairs(_mm_unpacklo_epi16(old, cur), a.hw);
        b = clamp_grain(_mm_packs_epi32(b, b), a.gmin, a.gmax);
        return _mm_unpacklo_epi64(b, _mm_unpackhi_epi64(cur, cur));
    }
    static FG_INLINE __m128i vblend(const Apply16 &a, const __m128i top, const __m128i cur,
                                    const __m128i w) {
        const __m128i lo = blend_pairs(_mm_unpacklo_epi16(top, cur), w);
        const __m128i hi = blend_pairs(_mm_unpackhi_epi16(top, cur), w);
        return clamp_grain(_mm_packs_epi32(lo, hi), a.gmin, a.gmax);
    }

    // Scaling index of 8 chroma samples s with luma mean m.
    static FG_INLINE __m128i index8(const Apply16 &a, const __m128i m, const __m128i s) {
        if constexpr (scale == 1) return _mm_and_si128(m, a.bdmax);
        // clamp(((m luma_mult + s mult) >> 6) + offset, 0, bitdepth_max):
        // the shifted sums lie within 16380 in magnitude and the offset
        // within 4096, so the pack and the add stay exact.
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(m, s), a.comb), 6);
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(m, s), a.comb), 6);
        const __m128i v = _mm_add_epi16(_mm_packs_epi32(lo, hi), a.offset);
        return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), a.bdmax);
    }

    template <bool H, bool V>
    static FG_INLINE void step(const Apply16 &a, uint16_t *const dst, const uint16_t *const src,
                               const uint16_t *const luma, const uint8_t *const scaling,
                               const int16_t *const lut, const FgOrigins &o, const int y) {
        const __m128i s0 = load8w(src), s1 = load8w(src + 8);
        __m128i sc0, sc1;
        if constexpr (scale == 0) {
            sc0 = gather8(scaling, src, a.mask);
            sc1 = gather8(scaling, src + 8, a.mask);
        } else {
            __m128i m0, m1;
            if constexpr (sx) {
                // (l[2x] + l[2x + 1] + 1) >> 1; two 12-bit values sum below 2^13.
                const __m128i zero = _mm_setzero_si128();
                m0 = _mm_avg_epu16(_mm_hadd_epi16(load8w(luma), load8w(luma + 8)), zero);
                m1 = _mm_avg_epu16(_mm_hadd_epi16(load8w(luma + 16), load8w(luma + 24)), zero);
            } else {
                m0 = load8w(luma), m1 = load8w(luma + 8);
            }
            alignas(16) uint16_t idx[16];
            _mm_store_si128((__m128i *)idx, index8(a, m0, s0));
            _mm_store_si128((__m128i *)(idx + 8), index8(a, m1, s1));
            // The indexes are already inside the table.
            sc0 = gather8(scaling, idx, 0xffff);
            sc1 = gather8(scaling, idx + 8, 0xffff);
        }

        const int16_t *const row = lut + y * GRAIN_WIDTH;
        __m128i g0 = load8w(row + o.cur), g1 = load8w(row + o.cur + 8);
        if constexpr (H) g0 = hblend(a, g0, _mm_loadl_epi64((const __m128i *)(row + o.left + BX)));
        if constexpr (V) {
            const int16_t *const up = lut + (y + BY) * GRAIN_WIDTH;
            __m128i t0 = load8w(up + o.top);
            const __m128i t1 = load8w(up + o.top + 8);
            if constexpr (H)
                t0 = hblend(a, t0, _mm_loadl_epi64((const __m128i *)(up + o.topleft + BX)));
            g0 = vblend(a, t0, g0, a.vw[y]);
            g1 = vblend(a, t1, g1, a.vw[y]);
        }

        // noise = round2(grain x scaling, shift) = pmulhrsw(grain, scaling x
        // 2^(15 - shift)): the factor is at most 255 x 128 and the grain at
        // most 12 bits, so the product pmulhrsw rounds is exact.
        const __m128i n0 = _mm_mulhrs_epi16(g0, _mm_mullo_epi16(sc0, a.mul));
        const __m128i n1 = _mm_mulhrs_epi16(g1, _mm_mullo_epi16(sc1, a.mul));
        const __m128i o0 = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(s0, n0), a.lo), a.hi);
        const __m128i o1 = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(s1, n1), a.lo), a.hi);
        _mm_storeu_si128((__m128i *)dst, o0);
        _mm_storeu_si128((__m128i *)(dst + 8), o1);
    }
};

Apply16 setup(const FilmGrainParams *const p, const int layout, const int uv, const int is_id,
              const int bitdepth_max) {
    Apply16 a;
    const int bd8 = bitdepth_max > 1023 ? 4 : 2; // bit depth - 8
    const int restricted = p->clip_to_restricted_range != 0;
    a.mul = _mm_set1_epi16((short)(1 << (15 - p->scaling_shift)));
    a.lo = _mm_set1_epi16((short)(restricted ? 16 << bd8 : 0));
    a.hi =
        _mm_set1_epi16((short)(!restricted ? bitdepth_max : (layout && !is_id ? 240 : 235) << bd8));
    a.gmax = _mm_set1_epi16((short)(bitdepth_max >> 1));
    a.gmin = _mm_set1_epi16((short)~(bitdepth_max >> 1));
    const bool sub_x = layout == 1 || layout == 2;
    a.hw = _mm_load_si128(
        (const __m128i *)(sub_x ? fg16_overlap_weights_sub : fg16_overlap_weights_full));
    a.vw[0] = layout == 1 ? _mm_set1_epi32(23 | 22 << 16) : _mm_set1_epi32(27 | 17 << 16);
    a.vw[1] = _mm_set1_epi32(17 | 27 << 16);
    a.comb = _mm_set1_epi32(
        (int)((unsigned)(p->uv_luma_mult[uv] & 0xffff) | (unsigned)p->uv_mult[uv] << 16));
    a.offset = _mm_set1_epi16((short)(p->uv_offset[uv] * (1 << bd8)));
    a.bdmax = _mm_set1_epi16((short)bitdepth_max);
    a.mask = bitdepth_max;
    return a;
}

template <int layout>
FG_INLINE void fguv(uint16_t *dst_row, const uint16_t *src_row, ptrdiff_t stride,
                    const FilmGrainParams *p, size_t pw, const uint8_t scaling[],
                    const int16_t grain_lut[][GRAIN_WIDTH], int bh, int row_num,
                    const uint16_t *luma_row, ptrdiff_t luma_stride, int uv, int is_id,
                    int bitdepth_max) {
    const Apply16 a = setup(p, layout, uv, is_id, bitdepth_max);
    const int16_t *const lut = grain_lut[0];
    if (p->chroma_scaling_from_luma)
        fg_apply_strip<Fg16<layout, 1>>(a, dst_row, src_row, stride, p, pw, scaling, lut, bh,
                                        row_num, luma_row, luma_stride);
    else
        fg_apply_strip<Fg16<layout, 2>>(a, dst_row, src_row, stride, p, pw, scaling, lut, bh,
                                        row_num, luma_row, luma_stride);
}

FG_INLINE int bits_of(const int bitdepth_max) { return bitdepth_max > 1023 ? 12 : 10; }

} // namespace

void quolt_generate_grain_y_16bpc_ssse3(int16_t buf[][GRAIN_WIDTH], const FilmGrainParams *p,
                                        int bitdepth_max) {
    fg_generate_y<int16_t>(buf, p, bits_of(bitdepth_max));
}
void quolt_generate_grain_uv_420_16bpc_ssse3(int16_t buf[][GRAIN_WIDTH],
                                             const int16_t buf_y[][GRAIN_WIDTH],
                                             const FilmGrainParams *p, int uv, int bitdepth_max) {
    fg_generate_uv<int16_t, 1, 1>(buf, buf_y, p, uv, bits_of(bitdepth_max));
}
void quolt_generate_grain_uv_422_16bpc_ssse3(int16_t buf[][GRAIN_WIDTH],
                                             const int16_t buf_y[][GRAIN_WIDTH],
                                             const FilmGrainParams *p, int uv, int bitdepth_max) {
    fg_generate_uv<int16_t, 1, 0>(buf, buf_y, p, uv, bits_of(bitdepth_max));
}
void quolt_generate_grain_uv_444_16bpc_ssse3(int16_t buf[][GRAIN_WIDTH],
                                             const int16_t buf_y[][GRAIN_WIDTH],
                                             const FilmGrainParams *p, int uv, int bitdepth_max) {
    fg_generate_uv<int16_t, 0, 0>(buf, buf_y, p, uv, bits_of(bitdepth_max));
}

void quolt_fgy_32x32xn_16bpc_ssse3(uint16_t *dst_row, const uint16_t *src_row, ptrdiff_t stride,
                                   const FilmGrainParams *p, size_t pw, const uint8_t scaling[],
                                   const int16_t grain_lut[][GRAIN_WIDTH], int bh, int row_num,
                                   int bitdepth_max) {
    const Apply16 a = setup(p, 0, 0, 0, bitdepth_max);
    fg_apply_strip<Fg16<0, 0>>(a, dst_row, src_row, stride, p, pw, scaling, grain_lut[0], bh,
                               row_num, (const uint16_t *)nullptr, 0);
}

void quolt_fguv_32x32xn_i420_16bpc_ssse3(
    uint16_t *dst_row, const uint16_t *src_row, ptrdiff_t stride, const FilmGrainParams *p,
    size_t pw, const uint8_t scaling[], const int16_t grain_lut[][GRAIN_WIDTH], int bh, int row_num,
    const uint16_t *luma_row, ptrdiff_t luma_stride, int uv, int is_id, int bitdepth_max) {
    fguv<1>(dst_row, src_row, stride, p, pw, scaling, grain_lut, bh, row_num, luma_row, luma_stride,
            uv, is_id, bitdepth_max);
}
void quolt_fguv_32x32xn_i422_16bpc_ssse3(
    uint16_t *dst_row, const uint16_t *src_row, ptrdiff_t stride, const FilmGrainParams *p,
    size_t pw, const uint8_t scaling[], const int16_t grain_lut[][GRAIN_WIDTH], int bh, int row_num,
    const uint16_t *luma_row, ptrdiff_t luma_stride, int uv, int is_id, int bitdepth_max) {
    fguv<2>(dst_row, src_row, stride, p, pw, scaling, grain_lut, bh, row_num, luma_row, luma_stride,
            uv, is_id, bitdepth_max);
}
void quolt_fguv_32x32xn_i444_16bpc_ssse3(
    uint16_t *dst_row, const uint16_t *src_row, ptrdiff_t stride, const FilmGrainParams *p,
    size_t pw, const uint8_t scaling[], const int16_t grain_lut[][GRAIN_WIDTH], int bh, int row_num,
    const uint16_t *luma_row, ptrdiff_t luma_stride, int uv, int is_id, int bitdepth_max) {
    fguv<3>(dst_row, src_row, stride, p, pw, scaling, grain_lut, bh, row_num, luma_row, luma_stride,
            uv, is_id, bitdepth_max);
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_generate_grain_y_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_generate_grain_uv_420_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_generate_grain_uv_422_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_generate_grain_uv_444_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_fgy_32x32xn_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_fguv_32x32xn_i420_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_fguv_32x32xn_i422_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_fguv_32x32xn_i444_16bpc_ssse3);
}
