// Portable film-grain kernels for 8-bit and 16-bit samples.
#include "filmgrain.h"

#include "common.h"
#include "cpu.h"
#include "tables.h"

// One step of the 16-bit linear-feedback shift register, returning the top
// `bits` bits of the new state.
static inline int get_random_number(const int bits, unsigned *const state) {
    // A state of zero stays zero and yields only zeros. From state 1 the feedback bit is 1, the
    // new state is 0x8000, and a request for 8 bits returns 128.
    const unsigned r = *state;
    const unsigned bit = ((r >> 0) ^ (r >> 1) ^ (r >> 3) ^ (r >> 12)) & 1;
    *state = ((r >> 1) | (bit << 15)) & 0xffff;
    return (int)((*state >> (16 - bits)) & ((1u << bits) - 1));
}

// Halves round upwards for either sign: round2(3, 1) is 2 and round2(-3, 1) is -1. A shift of 0
// returns x unchanged, which the callers rely on; a negative shift is not allowed.
static inline int round2(const int x, const int shift) {
    return (x + ((1 << shift) >> 1)) >> shift;
}

// Number of bits beyond 8 in a sample: a maximum of 1023 gives 2, one of 4095 gives 4. Grain
// limits, clip limits and chroma offsets are all scaled by it.
template <typename pixel> static inline int grain_bd8(const int bitdepth_max) {
    return sizeof(pixel) == 1 ? 0 : ulog2((unsigned)bd_max<pixel>(bitdepth_max)) - 7;
}

template <typename pixel> using grain_entry = typename FilmGrainKernels<pixel>::entry;

// Rows 0..h-1, columns 0..w-1 of buf: samples of the Gaussian sequence drawn
// from seed, scaled down by shift.
template <typename pixel>
static inline void gaussian_fill(grain_entry<pixel> buf[][GRAIN_WIDTH], const int w, const int h,
                                 unsigned seed, const int shift) {
    // The order is part of the result: one draw per entry, row by row, so an entry's value depends
    // on how many were drawn before it.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Eleven bits give an index of 0..2047 into the Gaussian table.
            const int value = get_random_number(11, &seed);
            buf[y][x] = (grain_entry<pixel>)round2(quolt_gaussian_sequence[value], shift);
        }
}

// Fills the whole template with noise, then runs an auto-regressive filter over it in place.
// Filtered entries feed the ones to their right and below, so the scan order cannot change.
template <typename pixel>
static void generate_grain_y_c(grain_entry<pixel> buf[][GRAIN_WIDTH],
                               const quolt::FilmGrainParams *const p, const int bitdepth_max) {
    const int bd8 = grain_bd8<pixel>(bitdepth_max);
    // Larger samples keep more of the Gaussian value: with grain_scale_shift 0 the shift is 4 at 8
    // bits, 2 at 10 bits and 0 at 12 bits.
    const int shift = 4 - bd8 + p->grain_scale_shift;
    // At 8 bits this is -128..127, exactly what an int8 entry holds; at 10 bits it is -512..511.
    const int grain_min = -(128 << bd8), grain_max = (128 << bd8) - 1;
    gaussian_fill<pixel>(buf, GRAIN_WIDTH, GRAIN_HEIGHT, p->grain_seed & 0xffff, shift);

    const int ar_lag = p->ar_coeff_lag;
    const int ar_shift = (int)p->ar_coeff_shift;
    // Three rows at the top and three columns at each side keep their raw noise. With a lag of at
    // most 3, every neighbour the filter reads therefore lies inside the template.
    for (int y = 3; y < GRAIN_HEIGHT; y++)
        for (int x = 3; x < GRAIN_WIDTH - 3; x++) {
            const int8_t *coeff = p->ar_coeffs_y;
            int sum = 0;
            for (int dy = -ar_lag; dy <= 0; dy++)
                for (int dx = -ar_lag; dx <= ar_lag; dx++) {
                    // The break leaves only the dx loop, but dy is already 0, so the sum is
                    // complete. It has used 2 * lag * (lag + 1) coefficients: 24 at lag 3, none at
                    // lag 0.
                    if (!dy && !dx) break; // (0, 0) ends the last row
                    sum += *coeff++ * buf[y + dy][x + dx];
                }
            buf[y][x] = (grain_entry<pixel>)iclip(buf[y][x] + round2(sum, ar_shift), grain_min, grain_max);
        }
}

// Works like the luma generator on a template sized for the subsampling, but the filter also adds
// a term from the luma template at the matching position.
template <typename pixel, int sx, int sy>
static void generate_grain_uv_c(grain_entry<pixel> buf[][GRAIN_WIDTH],
                                const grain_entry<pixel> buf_y[][GRAIN_WIDTH],
                                const quolt::FilmGrainParams *const p, const int uv,
                                const int bitdepth_max) {
    const int bd8 = grain_bd8<pixel>(bitdepth_max);
    const int shift = 4 - bd8 + p->grain_scale_shift;
    const int grain_min = -(128 << bd8), grain_max = (128 << bd8) - 1;
    const int chroma_w = sx ? 44 : 82, chroma_h = sy ? 38 : 73;
    // The two chroma planes mix different constants into the seed, so their noise differs from
    // each other's and from that of luma.
    gaussian_fill<pixel>(buf, chroma_w, chroma_h, (p->grain_seed ^ (uv ? 0x49d8 : 0xb524)) & 0xffff,
                         shift);

    const int ar_lag = p->ar_coeff_lag;
    const int ar_shift = (int)p->ar_coeff_shift;
    for (int y = 3; y < chroma_h; y++)
        for (int x = 3; x < chroma_w - 3; x++) {
            const int8_t *coeff = p->ar_coeffs_uv[uv];
            int sum = 0;
            for (int dy = -ar_lag; dy <= 0; dy++)
                for (int dx = -ar_lag; dx <= ar_lag; dx++) {
                    if (!dy && !dx) {
                        // Without luma points the luma term is left out, and the coefficient that
                        // would weight it is not read.
                        if (!p->num_y_points) break;
                        // Filtered areas of both templates start at 3, so the offset is removed
                        // before scaling. In 4:2:0 the last chroma row, 37, maps to luma rows 71
                        // and 72, the end of the template.
                        const int lx = ((x - 3) << sx) + 3, ly = ((y - 3) << sy) + 3;
                        int luma = 0;
                        for (int i = 0; i <= sy; i++)
                            for (int j = 0; j <= sx; j++) luma += buf_y[ly + i][lx + j];
                        // Averages the 4, 2 or 1 luma entries just summed; the shift is 2, 1 or 0
                        // to match.
                        luma = round2(luma, sx + sy);
                        // After the neighbours, coeff points at one further coefficient, the
                        // weight for luma: index 24 at lag 3.
                        sum += luma * *coeff;
                        break;
                    }
                    sum += *coeff++ * buf[y + dy][x + dx];
                }
            buf[y][x] = (grain_entry<pixel>)iclip(buf[y][x] + round2(sum, ar_shift), grain_min, grain_max);
        }
}

// Weights of the overlap blends, (old, new), by position across the seam:
// two positions on a full-resolution axis, one on a subsampled axis.
static inline int blend(const int old, const int cur, const int w_old, const int w_new,
                        const int grain_min, const int grain_max) {
    // The weights add up to more than 32, while their squares add up to about 32 squared, which
    // keeps the strength of independent noise. Equal inputs can thus overshoot: 100 and 100 with
    // 27 and 17 give 138, clipped to 127 at 8 bits.
    return iclip(round2(old * w_old + cur * w_new, 5), grain_min, grain_max);
}

// The template origin (row, column) of the offset byte v, for a plane with
// subsampling (sx, sy).
static inline void grain_origin(const int v, const int sx, const int sy, int *const row,
                                int *const col) {
    *col = 3 + (2 >> sx) * (3 + (v >> 4));
    *row = 3 + (2 >> sy) * (3 + (v & 15));
}

// Seeds depend only on grain_seed and the strip index, not on earlier strips, so strips can be
// processed in any order. With grain_seed 0, strip 0 starts from 0xb269.
static inline void strip_seeds(const quolt::FilmGrainParams *const p, const int row_num,
                               unsigned seed[2], int *const nseeds) {
    auto strip_seed = [&](const int n) {
        return (p->grain_seed ^ ((unsigned)((n * 37 + 178) & 255) << 8) ^
                (unsigned)((n * 173 + 105) & 255)) & 0xffff;
    };
    seed[0] = strip_seed(row_num);
    *nseeds = 1;
    if (p->overlap_flag && row_num) {
        // Restarts the sequence of the strip above, so that its block offsets can be drawn again
        // for the vertical overlap.
        seed[1] = strip_seed(row_num - 1);
        *nseeds = 2;
    }
}

// The grain of one strip block by block. `grain_of` receives the blended
// grain of pixel (x, y) of the block at column bx and applies it. Blocks are
// (32 >> sx) x (32 >> sy) in plane samples.
template <typename pixel, typename Apply>
static inline void for_each_grain(const quolt::FilmGrainParams *const p, const size_t pw,
                                  const int bh, const int row_num,
                                  const grain_entry<pixel> lut[][GRAIN_WIDTH], const int sx,
                                  const int sy, const int bitdepth_max, Apply &&grain_of) {
    const int bd8 = grain_bd8<pixel>(bitdepth_max);
    const int grain_min = -(128 << bd8), grain_max = (128 << bd8) - 1;
    const int bs_x = 32 >> sx, bs_y = 32 >> sy;
    // Blend weights (old, new) along x and along y.
    static const int w_full[2][2] = {{27, 17}, {17, 27}}, w_sub[1][2] = {{23, 22}};
    const int(*const wx)[2] = sx ? w_sub : w_full;
    const int(*const wy)[2] = sy ? w_sub : w_full;

    unsigned seed[2];
    int nseeds;
    strip_seeds(p, row_num, seed, &nseeds);
    int offsets[2][2] = {}; // [previous, current][seed]

    // Blocks must be visited from left to right, because each takes the next draw of the
    // generators and may blend with the offsets of the block before it.
    for (size_t bx = 0; bx < pw; bx += (size_t)bs_x) {
        // The last block may be narrower: a width of 70 gives blocks of 32, 32 and 6.
        const int bw = (int)imin(bs_x, (int)(pw - bx));
        // The current offsets move to the previous slot before the draw below overwrites them.
        if (p->overlap_flag && bx) {
            offsets[0][0] = offsets[1][0];
            offsets[0][1] = offsets[1][1];
        }
        for (int n = 0; n < nseeds; n++) offsets[1][n] = get_random_number(8, &seed[n]);

        // Limited to the block width, so a last block of one column blends one column. On a
        // subsampled axis the overlap is 1, matching the single entry of w_sub.
        const int ox = (p->overlap_flag && bx) ? imin(2 >> sx, bw) : 0;
        const int oy = (p->overlap_flag && row_num) ? imin(2 >> sy, bh) : 0;
        int cur_r, cur_c, left_r = 0, left_c = 0, top_r = 0, top_c = 0, tl_r = 0, tl_c = 0;
        // The largest luma origin is 39. An overlap read then reaches 39 + 32 + 1 = 72, the last
        // template row. For a subsampled axis it is 21 + 16 = 37, again the last row of 38.
        grain_origin(offsets[1][0], sx, sy, &cur_r, &cur_c);
        if (ox) grain_origin(offsets[0][0], sx, sy, &left_r, &left_c);
        if (oy) grain_origin(offsets[1][1], sx, sy, &top_r, &top_c);
        if (ox && oy) grain_origin(offsets[0][1], sx, sy, &tl_r, &tl_c);

        for (int y = 0; y < bh; y++)
            for (int x = 0; x < bw; x++) {
                int g = lut[cur_r + y][cur_c + x];
                // In the corner four blocks meet. Both strips are blended along x first, then the
                // two results along y; as each blend rounds and clips, another order could change
                // the output.
                if (x < ox && y < oy) {
                    const int top = blend(lut[tl_r + y + bs_y][tl_c + x + bs_x], lut[top_r + y + bs_y][top_c + x],
                                          wx[x][0], wx[x][1], grain_min, grain_max);
                    const int left = blend(lut[left_r + y][left_c + x + bs_x], g, wx[x][0], wx[x][1],
                                           grain_min, grain_max);
                    g = blend(top, left, wy[y][0], wy[y][1], grain_min, grain_max);
                } else if (x < ox) {
                    // Adding bs_x continues the left block's grain past its own right edge, into
                    // the columns this block covers.
                    g = blend(lut[left_r + y][left_c + x + bs_x], g, wx[x][0], wx[x][1], grain_min, grain_max);
                } else if (y < oy) {
                    g = blend(lut[top_r + y + bs_y][top_c + x], g, wy[y][0], wy[y][1], grain_min, grain_max);
                }
                grain_of((int)bx, x, y, g);
            }
    }
}

template <typename pixel>
static void fgy_32x32xn_c(pixel *const dst_row, const pixel *const src_row, const ptrdiff_t stride,
                          const quolt::FilmGrainParams *const p, const size_t pw,
                          const uint8_t scaling[],
                          const grain_entry<pixel> grain_lut[][GRAIN_WIDTH], const int bh,
                          const int row_num, const int bitdepth_max) {
    const ptrdiff_t pstride = pxstride<pixel>(stride);
    const int bd8 = grain_bd8<pixel>(bitdepth_max);
    // The restricted range is 16..235 at 8 bits and 64..940 at 10 bits.
    const int min_value = p->clip_to_restricted_range ? 16 << bd8 : 0;
    const int bdmax = bd_max<pixel>(bitdepth_max);
    const int max_value = p->clip_to_restricted_range ? 235 << bd8 : bdmax;
    const int scaling_shift = p->scaling_shift;

    // Samples index the scaling table through bdmax: a sample above it
    // (outside what decoding produces) still reads an entry of the table.
    for_each_grain<pixel>(p, pw, bh, row_num, grain_lut, 0, 0, bitdepth_max,
                          [&](const int bx, const int x, const int y, const int g) {
        const pixel *const src = src_row + y * pstride + bx + x;
        pixel *const dst = dst_row + y * pstride + bx + x;
        // The table gives the grain strength for this sample value. Strength 96, grain -20 and
        // shift 10 give -1920 / 1024, rounded to -2, so a sample of 100 becomes 98.
        const int noise = round2(scaling[*src & bdmax] * g, scaling_shift);
        *dst = (pixel)iclip(*src + noise, min_value, max_value);
    });
}

template <typename pixel, int sx, int sy>
static void fguv_32x32xn_c(pixel *const dst_row, const pixel *const src_row, const ptrdiff_t stride,
                           const quolt::FilmGrainParams *const p, const size_t pw,
                           const uint8_t scaling[],
                           const grain_entry<pixel> grain_lut[][GRAIN_WIDTH], const int bh,
                           const int row_num, const pixel *const luma_row,
                           const ptrdiff_t luma_stride, const int uv, const int is_id,
                           const int bitdepth_max) {
    // Luma has its own stride, as its rows may come from a different picture than the chroma
    // source.
    const ptrdiff_t pstride = pxstride<pixel>(stride), lstride = pxstride<pixel>(luma_stride);
    const int bd8 = grain_bd8<pixel>(bitdepth_max);
    const int bdmax = bd_max<pixel>(bitdepth_max);
    const int min_value = p->clip_to_restricted_range ? 16 << bd8 : 0;
    // Chroma may reach 240, but with identity matrix coefficients the planes are not colour
    // differences and take the luma limit of 235.
    const int max_value = p->clip_to_restricted_range ? (is_id ? 235 : 240) << bd8 : bdmax;
    const int scaling_shift = p->scaling_shift;
    const int luma_mult = p->uv_luma_mult[uv], mult = p->uv_mult[uv];
    // Multiplied rather than shifted, since the offset can be negative.
    const int offset = p->uv_offset[uv] * (1 << bd8);

    for_each_grain<pixel>(p, pw, bh, row_num, grain_lut, sx, sy, bitdepth_max,
                          [&](const int bx, const int x, const int y, const int g) {
        const pixel *const src = src_row + y * pstride + bx + x;
        pixel *const dst = dst_row + y * pstride + bx + x;
        // Maps the chroma position to luma. In 4:2:0 only every second luma row is read; there is
        // no vertical averaging.
        const pixel *const l = luma_row + (y << sy) * lstride + ((bx + x) << sx);
        const int avg = sx ? (l[0] + l[1] + 1) >> 1 : l[0];
        int val = avg & bdmax;
        // Otherwise the index mixes luma and chroma: averages of 100 and 120 with both multipliers
        // 32 and offset 10 give 110 + 10 = 120. The multipliers can push it out of range, so the
        // clip keeps it inside the table.
        if (!p->chroma_scaling_from_luma)
            val = iclip(((avg * luma_mult + *src * mult) >> 6) + offset, 0, bdmax);
        const int noise = round2(scaling[val] * g, scaling_shift);
        *dst = (pixel)iclip(*src + noise, min_value, max_value);
    });
}

template <typename pixel> static void film_grain_dsp_init(FilmGrainKernels<pixel> *const t) {
    // The portable kernels fill every slot first, so the table is complete whatever the CPU flags
    // say; faster routines then replace them.
    t->generate_grain_y = generate_grain_y_c<pixel>;
    t->generate_grain_uv[0] = generate_grain_uv_c<pixel, 1, 1>;
    t->generate_grain_uv[1] = generate_grain_uv_c<pixel, 1, 0>;
    t->generate_grain_uv[2] = generate_grain_uv_c<pixel, 0, 0>;
    t->fgy_32x32xn = fgy_32x32xn_c<pixel>;
    t->fguv_32x32xn[0] = fguv_32x32xn_c<pixel, 1, 1>;
    t->fguv_32x32xn[1] = fguv_32x32xn_c<pixel, 1, 0>;
    t->fguv_32x32xn[2] = fguv_32x32xn_c<pixel, 0, 0>;

    const unsigned flags = effective_cpu_flags();
    if (flags & CPU_FLAG_SSE2) {
        // No SSE2 film-grain routines.
    }
    if (flags & CPU_FLAG_SSSE3) {
        // All eight slots together.
#define QUOLT_FG_SSSE3(bpc)                                                                        \
    t->generate_grain_y = quolt_generate_grain_y_##bpc##_ssse3;                                    \
    t->generate_grain_uv[0] = quolt_generate_grain_uv_420_##bpc##_ssse3;                           \
    t->generate_grain_uv[1] = quolt_generate_grain_uv_422_##bpc##_ssse3;                           \
    t->generate_grain_uv[2] = quolt_generate_grain_uv_444_##bpc##_ssse3;                           \
    t->fgy_32x32xn = quolt_fgy_32x32xn_##bpc##_ssse3;                                              \
    t->fguv_32x32xn[0] = quolt_fguv_32x32xn_i420_##bpc##_ssse3;                                    \
    t->fguv_32x32xn[1] = quolt_fguv_32x32xn_i422_##bpc##_ssse3;                                    \
    t->fguv_32x32xn[2] = quolt_fguv_32x32xn_i444_##bpc##_ssse3
        // The choice must be made at compile time: the function pointers of one sample type do not
        // convert to those of the other, so the unused branch has to be discarded.
        if constexpr (sizeof(pixel) == 1) {
            QUOLT_FG_SSSE3(8bpc);
        } else {
            QUOLT_FG_SSSE3(16bpc);
        }
#undef QUOLT_FG_SSSE3
    }
    if (flags & CPU_FLAG_SSE41) {
        // No SSE4.1 film-grain routines.
    }
}

void quolt_film_grain_dsp_init_8bpc(FilmGrainKernels<uint8_t> *t) { film_grain_dsp_init(t); }
void quolt_film_grain_dsp_init_16bpc(FilmGrainKernels<uint16_t> *t) { film_grain_dsp_init(t); }
