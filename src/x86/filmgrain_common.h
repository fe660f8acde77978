// Film grain with SSSE3, the pieces the 8-bit and the 16-bit files share: the
// parameter record's layout, the LFSR (four steps per vector, one step per
// block), and the template generators (random fill and auto-regressive
// filter) over the template's entry type, int8 or int16. Each including file
// builds its own copy: everything here has internal linkage.
//
// Templates are written exactly where the portable generators write them:
// the 73 x 82 luma and 4:4:4 templates (no spill into row 73), 44 entries of
// each 4:2:0 or 4:2:2 row. Reads stay inside the template being filtered and,
// for chroma, inside the 73 x 82 luma template; the record is read field by
// field.
#pragma once

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "filmgrain.h"
#include "tables.h"

// The film-grain record as the grain routines read it. The header starts
// with it (header buffers are 64-byte aligned), and the auto-regressive
// shift is one 64-bit word.
static_assert(alignof(quolt::FilmGrainParams) == 16 && sizeof(quolt::FilmGrainParams) == 224,
              "grain record");
static_assert(offsetof(quolt::FrameHeader, film_grain_params) == 0, "grain record");
#define FG_FIELD_AT(field, offset)                                                                 \
    static_assert(offsetof(quolt::FilmGrainParams, field) == offset, "grain record")
FG_FIELD_AT(grain_seed, 0x00);
FG_FIELD_AT(num_y_points, 0x04);
FG_FIELD_AT(chroma_scaling_from_luma, 0x24);
FG_FIELD_AT(num_uv_points, 0x28);
FG_FIELD_AT(scaling_shift, 0x58);
FG_FIELD_AT(ar_coeff_lag, 0x5c);
FG_FIELD_AT(ar_coeffs_y, 0x60);
FG_FIELD_AT(ar_coeffs_uv, 0x78);
FG_FIELD_AT(ar_coeff_shift, 0xb0);
FG_FIELD_AT(grain_scale_shift, 0xb8);
FG_FIELD_AT(uv_mult, 0xbc);
FG_FIELD_AT(uv_luma_mult, 0xc4);
FG_FIELD_AT(uv_offset, 0xcc);
FG_FIELD_AT(overlap_flag, 0xd4);
FG_FIELD_AT(clip_to_restricted_range, 0xd8);
#undef FG_FIELD_AT
static_assert(sizeof(quolt::FilmGrainParams::ar_coeff_shift) == 8, "grain record");

#define FG_INLINE inline __attribute__((always_inline))

namespace {

// ---- the LFSR ---------------------------------------------------------------

// Entry n is 0x80 when the 4-bit value n has an odd number of set bits.
alignas(16) const uint8_t fg_parity_lut[16] = {0,    0x80, 0x80, 0,    0x80, 0,    0,    0x80,
                                               0x80, 0,    0,    0x80, 0,    0x80, 0x80, 0};
// Step i + 1 reads taps {0, 1, 3, 12} of the state after i steps, which are
// bits {i, i + 1, i + 3, i + 12} of the starting state (all inside it for i
// up to 3).
alignas(16) const uint16_t fg_lfsr_tap_masks[8] = {0x100B, 0x2016, 0x402C, 0x8058, 0, 0, 0, 0};
// 2^(8 - i): moves the four taps of step i + 1 (bits i .. i + 3 once tap
// i + 12 is folded onto bit i + 2) to bits 8 .. 11.
alignas(16) const uint16_t fg_lfsr_align[8] = {256, 128, 64, 32, 0, 0, 0, 0};
// 2^(15 - i): the high half of the product is the state shifted by i + 1.
alignas(16) const uint16_t fg_lfsr_keep[8] = {32768, 16384, 8192, 4096, 0, 0, 0, 0};

FG_INLINE __m128i fg_load(const uint16_t *t) { return _mm_load_si128((const __m128i *)t); }

// From the 16-bit state r in lanes 0..3, the states after 1, 2, 3 and 4
// steps of the grain LFSR ((r >> 1) | b << 15, b the parity of the taps) in
// lanes 0..3; lanes 4..7 come out 0. Lane i gets its new feedback bit b_i at
// bit 15 from the parity table (the four taps are the byte index), the bits
// b_(i-1) .. b_0 of the lanes below at bits 14 .. 15 - i from the two 64-bit
// shifts (by 15 bits a lane's bit 15 lands on bit 14 of the next lane, by 30
// on bit 13 of the one after), and r >> (i + 1) below them.
FG_INLINE __m128i fg_lfsr4(const __m128i r) {
    __m128i t = _mm_and_si128(r, fg_load(fg_lfsr_tap_masks));
    t = _mm_or_si128(t, _mm_srli_epi16(t, 10));
    t = _mm_mullo_epi16(t, fg_load(fg_lfsr_align));
    __m128i b = _mm_shuffle_epi8(_mm_load_si128((const __m128i *)fg_parity_lut), t);
    b = _mm_or_si128(b, _mm_slli_epi64(b, 30));
    b = _mm_or_si128(b, _mm_slli_epi64(b, 15));
    return _mm_or_si128(b, _mm_mulhi_epu16(r, fg_load(fg_lfsr_keep)));
}

// One LFSR step; returns the top 8 bits of the new state.
FG_INLINE int fg_lfsr8(unsigned *const state) {
    const unsigned r = *state;
    const unsigned bit = (r ^ (r >> 1) ^ (r >> 3) ^ (r >> 12)) & 1;
    *state = (r >> 1) | (bit << 15);
    return (int)(*state >> 8);
}

// The seed of the 32-row strip n (only n mod 256 matters).
FG_INLINE unsigned fg_strip_seed(const quolt::FilmGrainParams *const p, const int n) {
    return (p->grain_seed ^ ((unsigned)((n * 37 + 178) & 255) << 8) ^
            (unsigned)((n * 173 + 105) & 255)) &
           0xffff;
}

// ---- the blocks of a strip ----------------------------------------------------

// Where the grain of a block and of its neighbours starts in the template
// (entry offsets): the left block's grain of column x is at left + BX + x,
// the upper block's grain of row y at top + (BY + y) * 82, BX x BY being the
// block size.
struct FgOrigins {
    int cur, left, top, topleft;
};

// The template origin of the offset byte v for a plane with subsampling
// (sx, sy).
template <int sx, int sy> FG_INLINE int fg_grain_origin(const int v) {
    const int col = 3 + (2 >> sx) * (3 + (v >> 4)), row = 3 + (2 >> sy) * (3 + (v & 15));
    return row * GRAIN_WIDTH + col;
}

// The strip's steps of 16 columns, block by block (blocks of 32 >> sx
// columns, each one LFSR step of the strip's seed and, with vertical
// overlap, of the seed of the strip above), left to right while the step
// starts inside pw: column(x0, origins moved to the step, left, vrows), with
// left telling a step to blend its first columns with the block on the left
// and vrows the number of rows (from row 0) to blend with the block above.
template <int sx, int sy, typename Column>
FG_INLINE void fg_for_each_step(const quolt::FilmGrainParams *const p, const size_t pw,
                                const int bh, const int row_num, Column &&column) {
    constexpr int BX = 32 >> sx, VROWS = 2 >> sy;
    const bool overlap = p->overlap_flag != 0, vov = overlap && row_num > 0;
    unsigned seed = fg_strip_seed(p, row_num), seed_up = vov ? fg_strip_seed(p, row_num - 1) : 0;
    const int vrows = vov ? (bh < VROWS ? bh : VROWS) : 0;
    int prev_cur = 0, prev_top = 0;
    for (size_t bx = 0; bx < pw; bx += BX) {
        FgOrigins o;
        o.cur = fg_grain_origin<sx, sy>(fg_lfsr8(&seed));
        o.top = vov ? fg_grain_origin<sx, sy>(fg_lfsr8(&seed_up)) : 0;
        o.left = prev_cur, o.topleft = prev_top;
        prev_cur = o.cur, prev_top = o.top;
        for (int h = 0; h < BX / 16; h++) {
            const size_t x0 = bx + 16 * (size_t)h;
            if (x0 >= pw) break;
            FgOrigins oh = o;
            oh.cur += 16 * h, oh.top += 16 * h;
            column(x0, oh, overlap && bx && !h, vrows);
        }
    }
}

// A row further down, for a stride in bytes.
template <typename pixel> FG_INLINE pixel *fg_down(pixel *const p, const ptrdiff_t stride) {
    return (pixel *)((uintptr_t)p + (uintptr_t)stride);
}

// Grain over one strip: every step of 16 columns (fg_for_each_step) runs over
// the strip's rows, top to bottom, through K::step<H, V>(ctx, dst, src, luma,
// scaling, lut, origins, y), H telling it to blend with the block on the
// left and V with the block above. dst, src and luma are the step's first
// samples in row y (luma: its chroma row's luma row, null for luma grain).
template <typename K, typename Ctx, typename pixel, typename entry>
FG_INLINE void fg_apply_strip(const Ctx &a, pixel *const dst_row, const pixel *const src_row,
                              const ptrdiff_t stride, const quolt::FilmGrainParams *const p,
                              const size_t pw, const uint8_t *const scaling, const entry *const lut,
                              const int bh, const int row_num, const pixel *const luma_row,
                              const ptrdiff_t luma_stride) {
    constexpr int sx = K::sx, sy = K::sy;
    const ptrdiff_t luma_step = luma_stride << sy;
    fg_for_each_step<sx, sy>(
        p, pw, bh, row_num,
        [&](const size_t x0, const FgOrigins &o, const bool left, const int vrows) {
            const auto rows = [&](auto blend_left) {
                constexpr bool H = decltype(blend_left)::value;
                pixel *dst = dst_row + x0;
                const pixel *src = src_row + x0, *luma = luma_row ? luma_row + (x0 << sx) : nullptr;
                for (int y = 0; y < bh; y++) {
                    if (y < vrows)
                        K::template step<H, true>(a, dst, src, luma, scaling, lut, o, y);
                    else
                        K::template step<H, false>(a, dst, src, luma, scaling, lut, o, y);
                    dst = fg_down(dst, stride), src = fg_down(src, stride);
                    if (luma) luma = fg_down(luma, luma_step);
                }
            };
            if (left)
                rows(std::true_type());
            else
                rows(std::false_type());
        });
}

// ---- template generation ----------------------------------------------------

// Entries of a template at byte granularity, so that runs may cross rows.
template <typename entry> FG_INLINE uint8_t *fg_bytes(entry buf[][GRAIN_WIDTH]) {
    return reinterpret_cast<uint8_t *>(buf);
}

// Stores the words in lanes 0 .. n - 1 (n 2 or 4) as entries.
template <typename entry>
FG_INLINE void fg_store_entries(uint8_t *const dst, const __m128i v, const int n) {
    if constexpr (sizeof(entry) == 1) {
        const int32_t w = _mm_cvtsi128_si32(_mm_packs_epi16(v, v));
        memcpy(dst, &w, (size_t)n);
    } else if (n == 4) {
        _mm_storel_epi64((__m128i *)dst, v);
    } else {
        const int32_t w = _mm_cvtsi128_si32(v);
        memcpy(dst, &w, 4);
    }
}

// Fills n entries (n even) from dst with Gaussian values drawn from the LFSR
// state in lanes 0..3 of *state, four per step, each rounded by `shift`
// (0 .. 7): pmulhrsw of 2g by 2^(14 - shift) is (g + 2^(shift - 1)) >> shift,
// and g itself at shift 0. The results lie in -1752 .. 1688 (and at 8 bits,
// shift 4 or more, in -110 .. 106), so the 8-bit pack does not saturate.
template <typename entry>
FG_INLINE void fg_random_run(uint8_t *const dst, const int n, __m128i *const state,
                             const __m128i mult) {
    __m128i r = *state;
    for (int i = 0; i < n; i += 4) {
        const __m128i s = fg_lfsr4(r);
        r = _mm_shufflelo_epi16(s, 0xff);
        const __m128i idx = _mm_srli_epi16(s, 5);
        __m128i g = _mm_cvtsi32_si128((uint16_t)quolt_gaussian_sequence[_mm_extract_epi16(idx, 0)]);
        g = _mm_insert_epi16(g, quolt_gaussian_sequence[_mm_extract_epi16(idx, 1)], 1);
        g = _mm_insert_epi16(g, quolt_gaussian_sequence[_mm_extract_epi16(idx, 2)], 2);
        g = _mm_insert_epi16(g, quolt_gaussian_sequence[_mm_extract_epi16(idx, 3)], 3);
        g = _mm_mulhrs_epi16(_mm_add_epi16(g, g), mult);
        fg_store_entries<entry>(dst + (size_t)i * sizeof(entry), g, n - i < 4 ? n - i : 4);
    }
    *state = r;
}

// Eight entries from p as words.
FG_INLINE __m128i fg_load8(const int8_t *const p) {
    const __m128i v = _mm_loadl_epi64((const __m128i *)p);
    return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
}
FG_INLINE __m128i fg_load8(const int16_t *const p) { return _mm_loadu_si128((const __m128i *)p); }

// Pair sums of the 16 entries from p, as 8 words.
FG_INLINE __m128i fg_pair_sums(const int8_t *const p) {
    return _mm_maddubs_epi16(_mm_set1_epi8(1), _mm_loadu_si128((const __m128i *)p));
}
FG_INLINE __m128i fg_pair_sums(const int16_t *const p) {
    return _mm_hadd_epi16(_mm_loadu_si128((const __m128i *)p),
                          _mm_loadu_si128((const __m128i *)(p + 8)));
}

// The luma term of chroma columns x .. x + 7 of row y: the rounded mean of
// the luma entries the chroma entry covers, as words ((s + 1) >> 1 and
// (s + 2) >> 2 by pmulhrsw with 16384 and 8192; sums of at most four 12-bit
// values fit a word).
template <typename entry, int sx, int sy>
FG_INLINE __m128i fg_luma_term(const entry buf_y[][GRAIN_WIDTH], const int y, const int x) {
    if constexpr (!sx) {
        return fg_load8(buf_y[y] + x);
    } else if constexpr (!sy) {
        return _mm_mulhrs_epi16(fg_pair_sums(buf_y[y] + 2 * x - 3), _mm_set1_epi16(16384));
    } else {
        const __m128i s = _mm_add_epi16(fg_pair_sums(buf_y[2 * y - 3] + 2 * x - 3),
                                        fg_pair_sums(buf_y[2 * y - 2] + 2 * x - 3));
        return _mm_mulhrs_epi16(s, _mm_set1_epi16(8192));
    }
}

// The auto-regressive filter of lag L over the template (rows 3 .. H - 1,
// columns 3 .. W - 4) in raster order. Per row, the sums of everything that
// does not depend on the row itself (the L rows above, the luma term for
// chroma, the rounding term) are formed eight columns at a time with
// pmaddwd of term pairs against coefficient pairs, in 32 bits; the left
// neighbours then enter one sample at a time, in a scalar recurrence that
// keeps them in registers. All arithmetic is exact in 32 bits (at most 25
// products of an 8-bit coefficient and a 12-bit value).
template <typename entry, int L, int sx, int sy, bool chroma>
static void fg_ar_filter(entry buf[][GRAIN_WIDTH], const entry buf_y[][GRAIN_WIDTH],
                         const int8_t *const coef, const int luma_coef, const int shift,
                         const int gmin, const int gmax) {
    constexpr int W = chroma && sx ? 44 : GRAIN_WIDTH, H = chroma && sy ? 38 : GRAIN_HEIGHT;
    constexpr int NA = L * (2 * L + 1);           // taps of the rows above
    constexpr int NT = NA + (chroma ? 1 : 0) + 1; // plus luma, plus rounding
    constexpr int NP = (NT + 1) / 2;
    // Term k < NA is tap k of the raster order; then the luma term; then a
    // term of ones whose coefficient is the rounding term.
    int16_t c[2 * NP] = {};
    for (int k = 0; k < NA; k++) c[k] = coef[k];
    if constexpr (chroma) c[NA] = (int16_t)luma_coef;
    c[NT - 1] = (int16_t)(1 << (shift - 1));
    __m128i pairs[NP];
    for (int j = 0; j < NP; j++)
        pairs[j] =
            _mm_set1_epi32((int)(uint16_t)c[2 * j] | (int)((uint32_t)(uint16_t)c[2 * j + 1] << 16));
    int cl[4] = {};
    for (int k = 1; k <= L; k++) cl[k] = coef[NA + L - k]; // the tap at dx = -k

    const __m128i ones = _mm_set1_epi16(1);
    alignas(16) int32_t sums[W];
    for (int y = 3; y < H; y++) {
        // Vectors start at columns 3, 11, ...; the last one ends at W - 4.
        for (int x = 3;; x += 8) {
            if (x > W - 11) x = W - 11;
            __m128i luma = ones;
            if constexpr (chroma) luma = fg_luma_term<entry, sx, sy>(buf_y, y, x);
            const auto term = [&](const int k) -> __m128i {
                if (k < NA) return fg_load8(buf[y + k / (2 * L + 1) - L] + x + k % (2 * L + 1) - L);
                if (chroma && k == NA) return luma;
                return ones;
            };
            __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
#pragma GCC unroll 16
            for (int j = 0; j < NP; j++) {
                const __m128i a = term(2 * j), b = term(2 * j + 1);
                lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairs[j]));
                hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairs[j]));
            }
            _mm_storeu_si128((__m128i *)(sums + x), lo);
            _mm_storeu_si128((__m128i *)(sums + x + 4), hi);
            if (x == W - 11) break;
        }
        entry *const row = buf[y];
        int l1 = row[2], l2 = row[1], l3 = row[0];
        for (int x = 3; x < W - 3; x++) {
            int v = sums[x];
            if constexpr (L >= 1) v += cl[1] * l1;
            if constexpr (L >= 2) v += cl[2] * l2;
            if constexpr (L >= 3) v += cl[3] * l3;
            int n = row[x] + (v >> shift);
            n = n < gmin ? gmin : n > gmax ? gmax : n;
            row[x] = (entry)n;
            l3 = l2, l2 = l1, l1 = n;
        }
    }
}

// The filter of the lag (0 .. 3; at lag 0 only chroma has a term, the luma
// one).
template <typename entry, int sx, int sy, bool chroma>
FG_INLINE void fg_ar_lag(const int lag, entry buf[][GRAIN_WIDTH], const entry buf_y[][GRAIN_WIDTH],
                         const int8_t *const coef, const int luma_coef, const int shift,
                         const int gmin, const int gmax) {
    const auto run = [&](auto l) {
        fg_ar_filter<entry, decltype(l)::value, sx, sy, chroma>(buf, buf_y, coef, luma_coef, shift,
                                                                gmin, gmax);
    };
    switch (lag) {
    case 0:
        if constexpr (chroma) run(std::integral_constant<int, 0>());
        break;
    case 1: run(std::integral_constant<int, 1>()); break;
    case 2: run(std::integral_constant<int, 2>()); break;
    default: run(std::integral_constant<int, 3>()); break;
    }
}

// Grain values of a picture of `bitdepth` bits (8, 10 or 12) lie in
// [-(1 << (bitdepth - 1)), (1 << (bitdepth - 1)) - 1]; templates are drawn
// with the rounding shift 12 - bitdepth + grain_scale_shift.
FG_INLINE int fg_template_shift(const quolt::FilmGrainParams *const p, const int bitdepth) {
    return 12 - bitdepth + p->grain_scale_shift;
}

template <typename entry>
FG_INLINE void fg_generate_y(entry buf[][GRAIN_WIDTH], const quolt::FilmGrainParams *const p,
                             const int bitdepth) {
    __m128i state = _mm_set1_epi16((short)(p->grain_seed & 0xffff));
    const __m128i mult = _mm_set1_epi16((short)(1 << (14 - fg_template_shift(p, bitdepth))));
    fg_random_run<entry>(fg_bytes(buf), GRAIN_HEIGHT * GRAIN_WIDTH, &state, mult);

    const int gmax = (1 << (bitdepth - 1)) - 1, gmin = -gmax - 1;
    const int shift = (int)p->ar_coeff_shift;
    fg_ar_lag<entry, 0, 0, false>(p->ar_coeff_lag, buf, nullptr, p->ar_coeffs_y, 0, shift, gmin,
                                  gmax);
}

template <typename entry, int sx, int sy>
FG_INLINE void fg_generate_uv(entry buf[][GRAIN_WIDTH], const entry buf_y[][GRAIN_WIDTH],
                              const quolt::FilmGrainParams *const p, const int uv,
                              const int bitdepth) {
    __m128i state = _mm_set1_epi16((short)((p->grain_seed ^ (uv ? 0x49d8 : 0xb524)) & 0xffff));
    const __m128i mult = _mm_set1_epi16((short)(1 << (14 - fg_template_shift(p, bitdepth))));
    if constexpr (sx) {
        for (int y = 0; y < (sy ? 38 : GRAIN_HEIGHT); y++)
            fg_random_run<entry>(fg_bytes(buf) + (size_t)y * GRAIN_WIDTH * sizeof(entry), 44,
                                 &state, mult);
    } else {
        fg_random_run<entry>(fg_bytes(buf), GRAIN_HEIGHT * GRAIN_WIDTH, &state, mult);
    }

    const int gmax = (1 << (bitdepth - 1)) - 1, gmin = -gmax - 1;
    const int shift = (int)p->ar_coeff_shift;
    const int8_t *const coef = p->ar_coeffs_uv[uv];
    const int lag = p->ar_coeff_lag;
    // The luma coefficient follows the spatial ones. Without luma points it
    // is not applied (the header parser also stores it as 0).
    const int luma_coef = p->num_y_points ? coef[2 * lag * (lag + 1)] : 0;
    fg_ar_lag<entry, sx, sy, true>(lag, buf, buf_y, coef, luma_coef, shift, gmin, gmax);
}

} // namespace
