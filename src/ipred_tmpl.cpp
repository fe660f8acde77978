// Portable intra-prediction kernels, written once over the sample type and
// instantiated for 8-bit (uint8_t) and 16-bit (uint16_t) samples.
//
// Every kernel reads the edge around `topleft` (see ipred.h) and writes a
// width x height block at dst; none keeps state, allocates or fails. Sizes,
// angles and edge lengths outside what block reconstruction produces are
// outside the contract and not checked.
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "cpu.h"
#include "ipred.h"
#include "tables.h"

// ---- shared fill ------------------------------------------------------------

// Writes `dc` into every sample of the block, whole machine words per store:
// 8-bit rows of 4 as one 32-bit word, wider rows and all 16-bit rows in 64-bit
// words (every width is a multiple of 4, so 16-bit rows are whole words too).
template <typename pixel>
static void splat_dc(pixel *dst, const ptrdiff_t stride, const int width, const int height,
                     const int dc, const int bitdepth_max) {
    (void)bitdepth_max;
    if constexpr (sizeof(pixel) == 1) {
        if (width == 4) {
            const uint32_t v = (uint32_t)dc * 0x01010101u;
            for (int y = 0; y < height; y++, dst += stride) memcpy(dst, &v, 4);
            return;
        }
        const uint64_t v = (uint64_t)dc * 0x0101010101010101ull;
        for (int y = 0; y < height; y++, dst += stride)
            for (int x = 0; x < width; x += 8) memcpy(&dst[x], &v, 8);
    } else {
        const uint64_t v = (uint64_t)dc * 0x0001000100010001ull;
        for (int y = 0; y < height; y++, dst += pxstride<pixel>(stride))
            for (int x = 0; x < width; x += 4) memcpy(&dst[x], &v, 8);
    }
}

// ---- DC values --------------------------------------------------------------

template <typename pixel> static unsigned dc_gen_top(const pixel *const topleft, const int width) {
    unsigned dc = (unsigned)width >> 1;
    for (int i = 0; i < width; i++) dc += topleft[1 + i];
    return dc >> ctz((unsigned)width);
}

template <typename pixel>
static unsigned dc_gen_left(const pixel *const topleft, const int height) {
    unsigned dc = (unsigned)height >> 1;
    for (int i = 0; i < height; i++) dc += topleft[-(1 + i)];
    return dc >> ctz((unsigned)height);
}

// (sum of both edges + (w + h) / 2) / (w + h). The power-of-two part of w + h
// is a shift; what remains is 3 (2:1 blocks) or 5 (4:1 blocks), divided by a
// reciprocal multiply. 8-bit: 0x5556 / 2^16 and 0x3334 / 2^16; 16-bit, whose
// sums are 16 times larger: 0xAAAB / 2^17 and 0x6667 / 2^17. For every sum
// that the sample range allows (at most 80 samples of 4095) the products fit
// 32 bits and the error stays below the distance to the next multiple, so
// the quotient is exact.
template <typename pixel>
static unsigned dc_gen(const pixel *const topleft, const int width, const int height) {
    unsigned dc = (unsigned)(width + height) >> 1;
    for (int i = 0; i < width; i++) dc += topleft[1 + i];
    for (int i = 0; i < height; i++) dc += topleft[-(1 + i)];
    dc >>= ctz((unsigned)(width + height));
    if (width != height) {
        const bool four_to_one = width > 2 * height || height > 2 * width;
        if constexpr (sizeof(pixel) == 1) {
            dc *= four_to_one ? 0x3334u : 0x5556u;
            dc >>= 16;
        } else {
            dc *= four_to_one ? 0x6667u : 0xAAABu;
            dc >>= 17;
        }
    }
    return dc;
}

template <typename pixel> static int dc_mid(const int bitdepth_max) {
    if constexpr (sizeof(pixel) == 1) {
        (void)bitdepth_max;
        return 128;
    } else {
        return (bitdepth_max + 1) >> 1;
    }
}

// ---- non-directional kernels ------------------------------------------------

template <typename pixel>
static void ipred_dc_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                       const int width, const int height, const int angle, const int max_width,
                       const int max_height, const int bitdepth_max) {
    (void)angle, (void)max_width, (void)max_height;
    splat_dc<pixel>(dst, stride, width, height, (int)dc_gen<pixel>(topleft, width, height),
                    bitdepth_max);
}

template <typename pixel>
static void ipred_dc_top_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                           const int width, const int height, const int angle,
                           const int max_width, const int max_height, const int bitdepth_max) {
    (void)angle, (void)max_width, (void)max_height;
    splat_dc<pixel>(dst, stride, width, height, (int)dc_gen_top<pixel>(topleft, width),
                    bitdepth_max);
}

template <typename pixel>
static void ipred_dc_left_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                            const int width, const int height, const int angle,
                            const int max_width, const int max_height, const int bitdepth_max) {
    (void)angle, (void)max_width, (void)max_height;
    splat_dc<pixel>(dst, stride, width, height, (int)dc_gen_left<pixel>(topleft, height),
                    bitdepth_max);
}

template <typename pixel>
static void ipred_dc_128_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                           const int width, const int height, const int angle,
                           const int max_width, const int max_height, const int bitdepth_max) {
    (void)topleft, (void)angle, (void)max_width, (void)max_height;
    splat_dc<pixel>(dst, stride, width, height, dc_mid<pixel>(bitdepth_max), bitdepth_max);
}

template <typename pixel>
static void ipred_v_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                      const int width, const int height, const int angle, const int max_width,
                      const int max_height, const int bitdepth_max) {
    (void)angle, (void)max_width, (void)max_height, (void)bitdepth_max;
    for (int y = 0; y < height; y++, dst += pxstride<pixel>(stride))
        memcpy(dst, &topleft[1], (size_t)width * sizeof(pixel));
}

template <typename pixel>
static void ipred_h_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                      const int width, const int height, const int angle, const int max_width,
                      const int max_height, const int bitdepth_max) {
    (void)angle, (void)max_width, (void)max_height, (void)bitdepth_max;
    for (int y = 0; y < height; y++, dst += pxstride<pixel>(stride))
        pixel_set<pixel>(dst, topleft[-(1 + y)], width);
}

// The smooth weights of dimension n are quolt_sm_weights[n .. 2n - 1]. Each
// result is a weighted mean of edge samples, so no clipping is needed.
template <typename pixel>
static void ipred_smooth_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                           const int width, const int height, const int angle,
                           const int max_width, const int max_height, const int bitdepth_max) {
    (void)angle, (void)max_width, (void)max_height, (void)bitdepth_max;
    const uint8_t *const weights_hor = &quolt_sm_weights[width];
    const uint8_t *const weights_ver = &quolt_sm_weights[height];
    const int right = topleft[width], bottom = topleft[-height];
    for (int y = 0; y < height; y++, dst += pxstride<pixel>(stride)) {
        const int wv = weights_ver[y], left = topleft[-(1 + y)];
        for (int x = 0; x < width; x++) {
            const int wh = weights_hor[x];
            const int pred = wv * topleft[1 + x] + (256 - wv) * bottom + wh * left +
                             (256 - wh) * right;
            dst[x] = (pixel)((pred + 256) >> 9);
        }
    }
}

template <typename pixel>
static void ipred_smooth_v_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                             const int width, const int height, const int angle,
                             const int max_width, const int max_height, const int bitdepth_max) {
    (void)angle, (void)max_width, (void)max_height, (void)bitdepth_max;
    const uint8_t *const weights_ver = &quolt_sm_weights[height];
    const int bottom = topleft[-height];
    for (int y = 0; y < height; y++, dst += pxstride<pixel>(stride)) {
        const int wv = weights_ver[y];
        for (int x = 0; x < width; x++) {
            const int pred = wv * topleft[1 + x] + (256 - wv) * bottom;
            dst[x] = (pixel)((pred + 128) >> 8);
        }
    }
}

template <typename pixel>
static void ipred_smooth_h_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                             const int width, const int height, const int angle,
                             const int max_width, const int max_height, const int bitdepth_max) {
    (void)angle, (void)max_width, (void)max_height, (void)bitdepth_max;
    const uint8_t *const weights_hor = &quolt_sm_weights[width];
    const int right = topleft[width];
    for (int y = 0; y < height; y++, dst += pxstride<pixel>(stride)) {
        const int left = topleft[-(1 + y)];
        for (int x = 0; x < width; x++) {
            const int wh = weights_hor[x];
            const int pred = wh * left + (256 - wh) * right;
            dst[x] = (pixel)((pred + 128) >> 8);
        }
    }
}

// Picks whichever of left, top and corner lies nearest to top + left - corner;
// ties go to the left sample, then to the top sample.
template <typename pixel>
static void ipred_paeth_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                          const int width, const int height, const int angle, const int max_width,
                          const int max_height, const int bitdepth_max) {
    (void)angle, (void)max_width, (void)max_height, (void)bitdepth_max;
    const int corner = topleft[0];
    for (int y = 0; y < height; y++, dst += pxstride<pixel>(stride)) {
        const int left = topleft[-(1 + y)];
        const int ldiff_base = left - corner;
        for (int x = 0; x < width; x++) {
            const int top = topleft[1 + x];
            const int dl = abs(top - corner);      // |base - left|
            const int dt = abs(ldiff_base);        // |base - top|
            const int dtl = abs(top - corner + ldiff_base);  // |base - corner|
            const int tc = dt <= dtl ? top : corner;
            dst[x] = (pixel)(dl <= dt && dl <= dtl ? left : tc);
        }
    }
}

// ---- directional prediction -------------------------------------------------

// The edge filter strength and the upsampling choice are in ipred.h.

// Writes out[0..sz-1]: in[i] filtered for lim_from <= i < lim_to, copied
// elsewhere. Reads in[] only at indices clipped to from..to-1.
template <typename pixel>
static void filter_edge(pixel *const out, const int sz, const int lim_from, const int lim_to,
                        const pixel *const in, const int from, const int to,
                        const int strength) {
    static const uint8_t kernel[3][5] = {
        { 0, 4, 8, 4, 0 },
        { 0, 5, 6, 5, 0 },
        { 2, 4, 4, 4, 2 },
    };
    const uint8_t *const k = kernel[strength - 1];
    int i = 0;
    for (; i < imin(sz, lim_from); i++) out[i] = in[iclip(i, from, to - 1)];
    for (; i < imin(lim_to, sz); i++) {
        int s = 0;
        for (int j = 0; j < 5; j++) s += in[iclip(i - 2 + j, from, to - 1)] * k[j];
        out[i] = (pixel)((s + 8) >> 4);
    }
    for (; i < sz; i++) out[i] = in[iclip(i, from, to - 1)];
}

// Writes out[0..2 hsz - 2]: in[0..hsz-1] at the even positions and the
// half-sample positions between them (kernel -1, 9, 9, -1, clipped to the
// sample range). Reads in[] only at indices clipped to from..to-1.
template <typename pixel>
static void upsample_edge(pixel *const out, const int hsz, const pixel *const in, const int from,
                          const int to, const int bitdepth_max) {
    int i;
    for (i = 0; i < hsz - 1; i++) {
        out[i * 2] = in[iclip(i, from, to - 1)];
        const int s = 9 * (in[iclip(i, from, to - 1)] + in[iclip(i + 1, from, to - 1)]) -
                      in[iclip(i - 1, from, to - 1)] - in[iclip(i + 2, from, to - 1)];
        out[i * 2 + 1] = iclip_pixel<pixel>((s + 8) >> 4, bitdepth_max);
    }
    out[i * 2] = in[iclip(i, from, to - 1)];
}

// Zone 1 (angles below 90): every row interpolates along the row above.
template <typename pixel>
static void ipred_z1_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft_in,
                       const int width, const int height, int angle, const int max_width,
                       const int max_height, const int bitdepth_max) {
    (void)max_width, (void)max_height;
    const int is_sm = (angle & ANGLE_SMOOTH_EDGE_FLAG) != 0;
    const int edge_filter = (angle & ANGLE_USE_EDGE_FILTER_FLAG) != 0;
    angle &= ANGLE_VALUE_MASK;
    int dx = quolt_dr_intra_derivative[angle >> 1];
    const int n_top = width + imin(width, height);
    pixel top_out[64 + 64];
    const pixel *top;
    int max_base_x;
    const int upsample_above =
        edge_filter ? use_upsample(width + height, 90 - angle, is_sm) : 0;
    if (upsample_above) {
        upsample_edge<pixel>(top_out, width + height, &topleft_in[1], -1, n_top, bitdepth_max);
        top = top_out;
        max_base_x = 2 * (width + height) - 2;
        dx <<= 1;
    } else {
        const int strength =
            edge_filter ? get_filter_strength(width + height, 90 - angle, is_sm) : 0;
        if (strength) {
            filter_edge<pixel>(top_out, width + height, 0, width + height, &topleft_in[1], -1,
                               n_top, strength);
            top = top_out;
            max_base_x = width + height - 1;
        } else {
            top = &topleft_in[1];
            max_base_x = n_top - 1;
        }
    }
    const int base_inc = 1 + upsample_above;
    for (int y = 0, xpos = dx; y < height; y++, dst += pxstride<pixel>(stride), xpos += dx) {
        const int frac = xpos & 0x3E;
        const int base0 = xpos >> 6;
        // Samples x with base0 + x * base_inc < max_base_x interpolate; the
        // rest of the row is the last edge sample.
        const int n = imin(width, imax(0, (max_base_x - base0 + base_inc - 1) / base_inc));
        const pixel *const row = &top[base0];
        if (base_inc == 1) {
            for (int x = 0; x < n; x++)
                dst[x] = (pixel)((row[x] * (64 - frac) + row[x + 1] * frac + 32) >> 6);
        } else {
            for (int x = 0; x < n; x++)
                dst[x] = (pixel)((row[2 * x] * (64 - frac) + row[2 * x + 1] * frac + 32) >> 6);
        }
        pixel_set<pixel>(&dst[n], top[max_base_x], width - n);
    }
}

// Zone 2 (angles between 90 and 180): samples right of the projection line
// come from the row above, the others from the column to the left.
template <typename pixel>
static void ipred_z2_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft_in,
                       const int width, const int height, int angle, const int max_width,
                       const int max_height, const int bitdepth_max) {
    const int is_sm = (angle & ANGLE_SMOOTH_EDGE_FLAG) != 0;
    const int edge_filter = (angle & ANGLE_USE_EDGE_FILTER_FLAG) != 0;
    angle &= ANGLE_VALUE_MASK;
    int dy = quolt_dr_intra_derivative[(angle - 90) >> 1];
    int dx = quolt_dr_intra_derivative[(180 - angle) >> 1];
    const int upsample_left = edge_filter ? use_upsample(width + height, 180 - angle, is_sm) : 0;
    const int upsample_above = edge_filter ? use_upsample(width + height, angle - 90, is_sm) : 0;
    // Corner at [64]; the left part below it (nearest the corner at 63), the
    // top part above it.
    pixel edge[64 + 64 + 1];
    pixel *const topleft = &edge[64];

    if (upsample_above) {
        upsample_edge<pixel>(topleft, width + 1, topleft_in, 0, width + 1, bitdepth_max);
        dx <<= 1;
    } else {
        const int strength =
            edge_filter ? get_filter_strength(width + height, angle - 90, is_sm) : 0;
        if (strength)
            filter_edge<pixel>(&topleft[1], width, 0, max_width, &topleft_in[1], -1, width,
                               strength);
        else
            memcpy(&topleft[1], &topleft_in[1], (size_t)width * sizeof(pixel));
    }
    if (upsample_left) {
        upsample_edge<pixel>(&topleft[-height * 2], height + 1, &topleft_in[-height], 0,
                             height + 1, bitdepth_max);
        dy <<= 1;
    } else {
        const int strength =
            edge_filter ? get_filter_strength(width + height, 180 - angle, is_sm) : 0;
        if (strength)
            filter_edge<pixel>(&topleft[-height], height, height - max_height, height,
                               &topleft_in[-height], 0, height + 1, strength);
        else
            memcpy(&topleft[-height], &topleft_in[-height], (size_t)height * sizeof(pixel));
    }
    *topleft = *topleft_in;

    const int base_inc_x = 1 + upsample_above;
    const pixel *const left = &topleft[-(1 + upsample_left)];
    for (int y = 0, xpos = ((1 + upsample_above) << 6) - dx; y < height;
         y++, xpos -= dx, dst += pxstride<pixel>(stride)) {
        const int base_x0 = xpos >> 6;
        const int frac_x = xpos & 0x3E;
        // base_x = base_x0 + x * base_inc_x grows along the row: the samples
        // before the first x with base_x >= 0 come from the left column.
        const int n_left =
            imin(width, base_x0 >= 0 ? 0 : (-base_x0 + base_inc_x - 1) / base_inc_x);
        const int ypos0 = (y << (6 + upsample_left)) - dy;
        for (int x = 0; x < n_left; x++) {
            const int ypos = ypos0 - dy * x;
            const int base_y = ypos >> 6;
            const int frac_y = ypos & 0x3E;
            const int v = left[-base_y] * (64 - frac_y) + left[-(base_y + 1)] * frac_y;
            dst[x] = (pixel)((v + 32) >> 6);
        }
        for (int x = n_left; x < width; x++) {
            const int base_x = base_x0 + x * base_inc_x;
            const int v = topleft[base_x] * (64 - frac_x) + topleft[base_x + 1] * frac_x;
            dst[x] = (pixel)((v + 32) >> 6);
        }
    }
}

// Zone 3 (angles above 180): every column interpolates down the left column.
template <typename pixel>
static void ipred_z3_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft_in,
                       const int width, const int height, int angle, const int max_width,
                       const int max_height, const int bitdepth_max) {
    (void)max_width, (void)max_height;
    const int is_sm = (angle & ANGLE_SMOOTH_EDGE_FLAG) != 0;
    const int edge_filter = (angle & ANGLE_USE_EDGE_FILTER_FLAG) != 0;
    angle &= ANGLE_VALUE_MASK;
    int dy = quolt_dr_intra_derivative[(270 - angle) >> 1];
    // The left column in memory order from its far end: in[width + height] is
    // the corner and in[width + height - 1 - j] is left[j].
    const pixel *const in = &topleft_in[-(width + height)];
    const int from = imax(width - height, 0), to = width + height + 1;
    pixel left_out[64 + 64];
    const pixel *left;  // column sample k at left[-k]
    int max_base_y;
    const int upsample_left = edge_filter ? use_upsample(width + height, angle - 180, is_sm) : 0;
    if (upsample_left) {
        upsample_edge<pixel>(left_out, width + height, in, from, to, bitdepth_max);
        left = &left_out[2 * (width + height) - 2];
        max_base_y = 2 * (width + height) - 2;
        dy <<= 1;
    } else {
        const int strength =
            edge_filter ? get_filter_strength(width + height, angle - 180, is_sm) : 0;
        if (strength) {
            filter_edge<pixel>(left_out, width + height, 0, width + height, in, from, to,
                               strength);
            left = &left_out[width + height - 1];
            max_base_y = width + height - 1;
        } else {
            left = &topleft_in[-1];
            max_base_y = height + imin(width, height) - 1;
        }
    }
    // Column x reads down from position dy (x + 1): written row by row, the
    // row's samples interpolate until the first column whose position has
    // passed the end of the edge (positions grow with x); the rest of the row
    // is the last edge sample.
    const int base_inc = 1 + upsample_left;
    const int last = left[-max_base_y];
    for (int y = 0; y < height; y++, dst += pxstride<pixel>(stride)) {
        const int row_base = y * base_inc;
        // (dy (x + 1) >> 6) + row_base < max_base_y holds for x < n. A zero
        // step (an angle block reconstruction never passes) keeps every
        // column at row_base instead of dividing by zero.
        const int lim = (max_base_y - row_base) << 6;
        const int n = dy ? imin(width, imax(0, (lim + dy - 1) / dy - 1))
                         : (row_base < max_base_y ? width : 0);
        for (int x = 0; x < n; x++) {
            const int ypos = dy * (x + 1);
            const int base = (ypos >> 6) + row_base;
            const int frac = ypos & 0x3E;
            const int v = left[-base] * (64 - frac) + left[-(base + 1)] * frac;
            dst[x] = (pixel)((v + 32) >> 6);
        }
        pixel_set<pixel>(&dst[n], last, width - n);
    }
}

// ---- filter intra -------------------------------------------------------------

// Predicts 4x2 cells, row pairs top to bottom and cells left to right, each
// from seven neighbours (p0 the sample above-left, p1..p4 above, p5, p6 left)
// that are edge samples or samples this call has already written. Taps of
// output k of a cell: p0, p1 at bytes 2k, 2k + 1; p2, p3 at 16 + 2k, 17 + 2k;
// p4, p5 at 32 + 2k, 33 + 2k; p6 at 48 + 2k.
template <typename pixel>
static void ipred_filter_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft_in,
                           const int width, const int height, const int angle,
                           const int max_width, const int max_height, const int bitdepth_max) {
    (void)max_width, (void)max_height;
    const int8_t *const taps = quolt_filter_intra_taps[angle & ANGLE_VALUE_MASK];
    const ptrdiff_t px_stride = pxstride<pixel>(stride);
    const pixel *top = &topleft_in[1];
    for (int y = 0; y < height; y += 2) {
        const pixel *topleft = &topleft_in[-y];
        const pixel *left = &topleft[-1];
        ptrdiff_t left_stride = -1;
        for (int x = 0; x < width; x += 4) {
            const int p0 = *topleft;
            const int p1 = top[0], p2 = top[1], p3 = top[2], p4 = top[3];
            const int p5 = left[0], p6 = left[left_stride];
            pixel *ptr = &dst[x];
            const int8_t *t = taps;
            for (int yy = 0; yy < 2; yy++, ptr += px_stride) {
                for (int xx = 0; xx < 4; xx++, t += 2) {
                    const int acc = t[0] * p0 + t[1] * p1 + t[16] * p2 + t[17] * p3 +
                                    t[32] * p4 + t[33] * p5 + t[48] * p6;
                    ptr[xx] = iclip_pixel<pixel>((acc + 8) >> 4, bitdepth_max);
                }
            }
            left = &dst[x + 4 - 1];
            left_stride = px_stride;
            top += 4;
            topleft = &top[-1];
        }
        top = &dst[px_stride];
        dst = &dst[px_stride * 2];
    }
}

// ---- chroma from luma -----------------------------------------------------------

template <typename pixel>
static QUOLT_ALWAYS_INLINE void cfl_ac_c(int16_t *ac, const pixel *ypx, const ptrdiff_t stride,
                                         const int w_pad, const int h_pad, const int width,
                                         const int height, const int ss_hor, const int ss_ver) {
    const ptrdiff_t px_stride = pxstride<pixel>(stride);
    // Luma is scaled to eight times the chroma-sample average: the sum of
    // 4, 2 or 1 samples shifted by 1, 2 or 3. 12-bit samples reach 32760,
    // inside int16.
    const int shift = 1 + !ss_ver + !ss_hor;
    int16_t *const ac_orig = ac;
    const int w_luma = width - 4 * w_pad, h_luma = height - 4 * h_pad;
    int y = 0;
    for (; y < h_luma; y++) {
        int x = 0;
        for (; x < w_luma; x++) {
            int sum = ypx[x << ss_hor];
            if (ss_hor) sum += ypx[x * 2 + 1];
            if (ss_ver) {
                sum += ypx[(x << ss_hor) + px_stride];
                if (ss_hor) sum += ypx[x * 2 + 1 + px_stride];
            }
            ac[x] = (int16_t)(sum << shift);
        }
        for (; x < width; x++) ac[x] = ac[x - 1];
        ac += width;
        ypx += px_stride << ss_ver;
    }
    for (; y < height; y++, ac += width) memcpy(ac, &ac[-width], (size_t)width * sizeof(*ac));

    const int log2sz = ctz((unsigned)width) + ctz((unsigned)height);
    const int n = width * height;
    int sum = (1 << log2sz) >> 1;
    for (int i = 0; i < n; i++) sum += ac_orig[i];
    sum >>= log2sz;
    for (int i = 0; i < n; i++) ac_orig[i] = (int16_t)(ac_orig[i] - sum);
}

template <typename pixel>
static void ipred_cfl_ac_420_c(int16_t *ac, const pixel *ypx, const ptrdiff_t stride,
                               const int w_pad, const int h_pad, const int width,
                               const int height) {
    cfl_ac_c<pixel>(ac, ypx, stride, w_pad, h_pad, width, height, 1, 1);
}

template <typename pixel>
static void ipred_cfl_ac_422_c(int16_t *ac, const pixel *ypx, const ptrdiff_t stride,
                               const int w_pad, const int h_pad, const int width,
                               const int height) {
    cfl_ac_c<pixel>(ac, ypx, stride, w_pad, h_pad, width, height, 1, 0);
}

template <typename pixel>
static void ipred_cfl_ac_444_c(int16_t *ac, const pixel *ypx, const ptrdiff_t stride,
                               const int w_pad, const int h_pad, const int width,
                               const int height) {
    cfl_ac_c<pixel>(ac, ypx, stride, w_pad, h_pad, width, height, 0, 0);
}

// dc + alpha * ac / 64, rounded half away from zero, clipped to the samples.
template <typename pixel>
static void cfl_pred(pixel *dst, const ptrdiff_t stride, const int width, const int height,
                     const int dc, const int16_t *ac, const int alpha, const int bitdepth_max) {
    for (int y = 0; y < height; y++, ac += width, dst += pxstride<pixel>(stride)) {
        for (int x = 0; x < width; x++) {
            const int diff = alpha * ac[x];
            dst[x] = iclip_pixel<pixel>(dc + apply_sign((abs(diff) + 32) >> 6, diff),
                                        bitdepth_max);
        }
    }
}

template <typename pixel>
static void ipred_cfl_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                        const int width, const int height, const int16_t *ac, const int alpha,
                        const int bitdepth_max) {
    cfl_pred<pixel>(dst, stride, width, height, (int)dc_gen<pixel>(topleft, width, height), ac,
                    alpha, bitdepth_max);
}

template <typename pixel>
static void ipred_cfl_left_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                             const int width, const int height, const int16_t *ac,
                             const int alpha, const int bitdepth_max) {
    cfl_pred<pixel>(dst, stride, width, height, (int)dc_gen_left<pixel>(topleft, height), ac,
                    alpha, bitdepth_max);
}

template <typename pixel>
static void ipred_cfl_top_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                            const int width, const int height, const int16_t *ac,
                            const int alpha, const int bitdepth_max) {
    cfl_pred<pixel>(dst, stride, width, height, (int)dc_gen_top<pixel>(topleft, width), ac,
                    alpha, bitdepth_max);
}

template <typename pixel>
static void ipred_cfl_128_c(pixel *dst, const ptrdiff_t stride, const pixel *const topleft,
                            const int width, const int height, const int16_t *ac,
                            const int alpha, const int bitdepth_max) {
    (void)topleft;
    cfl_pred<pixel>(dst, stride, width, height, dc_mid<pixel>(bitdepth_max), ac, alpha,
                    bitdepth_max);
}

// ---- palette --------------------------------------------------------------------

// The 8-bit instance keeps the colour's low eight bits (8-bit palettes hold
// 8-bit colours).
template <typename pixel>
static void pal_pred_c(pixel *dst, const ptrdiff_t stride, const uint16_t *const pal,
                       const uint8_t *idx, const int width, const int height) {
    for (int y = 0; y < height; y++, idx += width, dst += pxstride<pixel>(stride))
        for (int x = 0; x < width; x++) dst[x] = (pixel)pal[idx[x]];
}

// ---- table fill -------------------------------------------------------------------

template <typename pixel> static void intra_pred_dsp_init(IntraPredKernels<pixel> *const c) {
    c->ipred[IPRED_DC] = ipred_dc_c<pixel>;
    c->ipred[IPRED_V] = ipred_v_c<pixel>;
    c->ipred[IPRED_H] = ipred_h_c<pixel>;
    c->ipred[IPRED_DC_LEFT] = ipred_dc_left_c<pixel>;
    c->ipred[IPRED_DC_TOP] = ipred_dc_top_c<pixel>;
    c->ipred[IPRED_DC_128] = ipred_dc_128_c<pixel>;
    c->ipred[IPRED_Z1] = ipred_z1_c<pixel>;
    c->ipred[IPRED_Z2] = ipred_z2_c<pixel>;
    c->ipred[IPRED_Z3] = ipred_z3_c<pixel>;
    c->ipred[IPRED_SMOOTH] = ipred_smooth_c<pixel>;
    c->ipred[IPRED_SMOOTH_V] = ipred_smooth_v_c<pixel>;
    c->ipred[IPRED_SMOOTH_H] = ipred_smooth_h_c<pixel>;
    c->ipred[IPRED_PAETH] = ipred_paeth_c<pixel>;
    c->ipred[IPRED_FILTER] = ipred_filter_c<pixel>;

    c->cfl_ac[0] = ipred_cfl_ac_420_c<pixel>;
    c->cfl_ac[1] = ipred_cfl_ac_422_c<pixel>;
    c->cfl_ac[2] = ipred_cfl_ac_444_c<pixel>;

    c->cfl[IPRED_DC] = ipred_cfl_c<pixel>;
    c->cfl[IPRED_DC_LEFT] = ipred_cfl_left_c<pixel>;
    c->cfl[IPRED_DC_TOP] = ipred_cfl_top_c<pixel>;
    c->cfl[IPRED_DC_128] = ipred_cfl_128_c<pixel>;

    c->pal_pred = pal_pred_c<pixel>;

    const unsigned flags = effective_cpu_flags();
#if defined(__x86_64__) || defined(__i386__)
    if (flags & CPU_FLAG_SSSE3) {
        // Every filled slot, except the 16-bit zone-2 kernel, which stays
        // portable.
#define QUOLT_IPRED_INSTALL(depth)                                                                 \
    c->ipred[IPRED_DC] = quolt_ipred_dc_##depth##_ssse3;                                           \
    c->ipred[IPRED_V] = quolt_ipred_v_##depth##_ssse3;                                             \
    c->ipred[IPRED_H] = quolt_ipred_h_##depth##_ssse3;                                             \
    c->ipred[IPRED_DC_LEFT] = quolt_ipred_dc_left_##depth##_ssse3;                                 \
    c->ipred[IPRED_DC_TOP] = quolt_ipred_dc_top_##depth##_ssse3;                                   \
    c->ipred[IPRED_DC_128] = quolt_ipred_dc_128_##depth##_ssse3;                                   \
    c->ipred[IPRED_Z1] = quolt_ipred_z1_##depth##_ssse3;                                           \
    c->ipred[IPRED_Z3] = quolt_ipred_z3_##depth##_ssse3;                                           \
    c->ipred[IPRED_SMOOTH] = quolt_ipred_smooth_##depth##_ssse3;                                   \
    c->ipred[IPRED_SMOOTH_V] = quolt_ipred_smooth_v_##depth##_ssse3;                               \
    c->ipred[IPRED_SMOOTH_H] = quolt_ipred_smooth_h_##depth##_ssse3;                               \
    c->ipred[IPRED_PAETH] = quolt_ipred_paeth_##depth##_ssse3;                                     \
    c->ipred[IPRED_FILTER] = quolt_ipred_filter_##depth##_ssse3;                                   \
    c->cfl_ac[0] = quolt_ipred_cfl_ac_420_##depth##_ssse3;                                         \
    c->cfl_ac[1] = quolt_ipred_cfl_ac_422_##depth##_ssse3;                                         \
    c->cfl_ac[2] = quolt_ipred_cfl_ac_444_##depth##_ssse3;                                         \
    c->cfl[IPRED_DC] = quolt_ipred_cfl_##depth##_ssse3;                                            \
    c->cfl[IPRED_DC_LEFT] = quolt_ipred_cfl_left_##depth##_ssse3;                                  \
    c->cfl[IPRED_DC_TOP] = quolt_ipred_cfl_top_##depth##_ssse3;                                    \
    c->cfl[IPRED_DC_128] = quolt_ipred_cfl_128_##depth##_ssse3;                                    \
    c->pal_pred = quolt_pal_pred_##depth##_ssse3;
        if constexpr (sizeof(pixel) == 1) {
            QUOLT_IPRED_INSTALL(8bpc)
            c->ipred[IPRED_Z2] = quolt_ipred_z2_8bpc_ssse3;
        } else {
            QUOLT_IPRED_INSTALL(16bpc)
        }
#undef QUOLT_IPRED_INSTALL
    }
#endif
    (void)flags;
}

void quolt_intra_pred_dsp_init_8bpc(IntraPredKernels<uint8_t> *const c) {
    intra_pred_dsp_init<uint8_t>(c);
}

void quolt_intra_pred_dsp_init_16bpc(IntraPredKernels<uint16_t> *const c) {
    intra_pred_dsp_init<uint16_t>(c);
}
