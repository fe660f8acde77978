// Film-grain application for 8-bit and 16-bit samples: the scaling tables,
// the templates, plane sharing, and the strip-by-strip application through
// the film-grain kernels.
#include "fg_apply.h"

#include <cstring>

#include "common.h"
#include "picture.h"

void quolt_build_scaling_lut(const uint8_t points[][2], const int n, const int bits,
                             uint8_t *const scaling) {
    const int shift = bits - 8, size = 1 << bits;
    if (n <= 0) {
        memset(scaling, 0, (size_t)size);
        return;
    }
    // The 8-bit table at the entries x << shift.
    memset(scaling, points[0][1], (size_t)points[0][0] << shift);
    for (int i = 0; i < n - 1; i++) {
        const int bx = points[i][0], by = points[i][1];
        const int dx = points[i + 1][0] - bx, dy = points[i + 1][1] - by;
        if (dx <= 0) continue; // values increase strictly in valid parameters
        const int delta = dy * ((65536 + (dx >> 1)) / dx);
        for (int k = 0; k < dx; k++)
            scaling[(bx + k) << shift] = (uint8_t)(by + ((32768 + k * delta) >> 16));
    }
    const int last = points[n - 1][0] << shift;
    memset(scaling + last, points[n - 1][1], (size_t)(size - last));
    if (!shift) return;

    // The entries between two written ones, towards the next one. Outside the
    // segments the table is constant, so only segment entries need this.
    const int pad = 1 << shift, half = pad >> 1;
    for (int i = 0; i < n - 1; i++) {
        const int end = points[i + 1][0] << shift;
        for (int e = points[i][0] << shift; e < end; e += pad) {
            const int range = scaling[e + pad] - scaling[e];
            for (int m = 1; m < pad; m++)
                scaling[e + m] = (uint8_t)(scaling[e] + ((half + m * range) >> shift));
        }
    }
}

static int points_are_valid(const uint8_t points[][2], const int n, const int max_n) {
    if (n < 0 || n > max_n) return 0;
    for (int i = 1; i < n; i++)
        if (points[i][0] <= points[i - 1][0]) return 0;
    return 1;
}

int quolt_grain_picture_is_valid(const quolt::Picture *const in) {
    if (!in->seq_hdr || !in->frame_hdr) return 0;
    const int layout = in->chroma_layout;
    if (layout < QUOLT_CHROMA_LAYOUT_400 || layout > QUOLT_CHROMA_LAYOUT_444 ||
        layout != in->seq_hdr->chroma_layout)
        return 0;
    if (in->width < 1 || in->height < 1 || !in->data[0]) return 0;
    if (layout != QUOLT_CHROMA_LAYOUT_400 && (!in->data[1] || !in->data[2])) return 0;
    const quolt::FilmGrainParams *const p = &in->frame_hdr->film_grain_params;
    if (!points_are_valid(p->point_y, p->num_y_points, 14) ||
        !points_are_valid(p->point_uv[0], p->num_uv_points[0], 10) ||
        !points_are_valid(p->point_uv[1], p->num_uv_points[1], 10))
        return 0;
    if (p->scaling_shift < 8 || p->scaling_shift > 11 || p->ar_coeff_lag < 0 ||
        p->ar_coeff_lag > 3 || p->ar_coeff_shift < 6 || p->ar_coeff_shift > 9 ||
        p->grain_scale_shift < 0 || p->grain_scale_shift > 3)
        return 0;
    for (int uv = 0; uv < 2; uv++)
        if (p->uv_mult[uv] < -128 || p->uv_mult[uv] > 127 || p->uv_luma_mult[uv] < -128 ||
            p->uv_luma_mult[uv] > 127 || p->uv_offset[uv] < -256 || p->uv_offset[uv] > 255)
            return 0;
    return 1;
}

template <typename pixel> using grain_entry = typename FilmGrainKernels<pixel>::entry;
template <typename pixel> using grain_lut_t = grain_entry<pixel>[3][GRAIN_LUT_ROWS][GRAIN_WIDTH];
template <typename pixel> constexpr int scaling_size = sizeof(pixel) == 1 ? 256 : 4096;

template <typename pixel> static inline int picture_bitdepth_max(const quolt::Picture *const p) {
    return sizeof(pixel) == 1 ? 255 : (1 << p->bpc) - 1;
}

template <typename pixel>
static inline pixel *plane_row(const quolt::Picture *const p, const int plane, const int y) {
    return pixel_row<pixel>(p->data[plane], p->stride[plane > 0], y);
}

template <typename pixel>
static void copy_rows(pixel *dst, const ptrdiff_t dst_stride, const pixel *src,
                      const ptrdiff_t src_stride, const int w, const int rows) {
    for (int y = 0; y < rows; y++) {
        memcpy(dst, src, (size_t)w * sizeof(pixel));
        dst = (pixel *)((uint8_t *)dst + dst_stride);
        src = (const pixel *)((const uint8_t *)src + src_stride);
    }
}

// The chroma kernels average luma columns 2x and 2x + 1; at an odd width
// with horizontally subsampled chroma the last column pairs with itself,
// which takes a copy of luma whose column w repeats column w - 1.
static int luma_needs_pad(const quolt::Picture *const in) {
    const quolt::FilmGrainParams *const p = &in->frame_hdr->film_grain_params;
    const int layout = in->chroma_layout;
    const int any_chroma = p->num_uv_points[0] || p->num_uv_points[1] || p->chroma_scaling_from_luma;
    return layout != QUOLT_CHROMA_LAYOUT_400 && layout != QUOLT_CHROMA_LAYOUT_444 && any_chroma &&
           (in->width & 1);
}

template <typename pixel>
static void prep_grain(const FilmGrainKernels<pixel> *const dsp, quolt::Picture *const out,
                       const quolt::Picture *const in, uint8_t scaling[3][scaling_size<pixel>],
                       grain_lut_t<pixel> grain_lut) {
    const quolt::FilmGrainParams *const p = &in->frame_hdr->film_grain_params;
    const int bitdepth_max = picture_bitdepth_max<pixel>(in);
    const int bits = sizeof(pixel) == 1 ? 8 : in->bpc;
    const int layout = in->chroma_layout;

    dsp->generate_grain_y(grain_lut[0], p, bitdepth_max);
    if (layout != QUOLT_CHROMA_LAYOUT_400)
        for (int uv = 0; uv < 2; uv++)
            if (p->num_uv_points[uv] || p->chroma_scaling_from_luma)
                dsp->generate_grain_uv[layout - 1](grain_lut[1 + uv], grain_lut[0], p, uv,
                                                   bitdepth_max);

    if (p->num_y_points || p->chroma_scaling_from_luma)
        quolt_build_scaling_lut(p->point_y, p->num_y_points, bits, scaling[0]);
    for (int uv = 0; uv < 2; uv++)
        if (p->num_uv_points[uv])
            quolt_build_scaling_lut(p->point_uv[uv], p->num_uv_points[uv], bits, scaling[1 + uv]);

    // Planes without grain are shared rather than copied, where the two
    // pictures address them with the same stride; the strips copy the others.
    // Luma that needs its edge column padded for the chroma kernels is
    // copied too: the pad goes into the copy, never into the decoded picture.
    if (!p->num_y_points && out->stride[0] == in->stride[0] && !luma_needs_pad(in))
        quolt_picture_share_plane(out, in, 0);
    if (layout != QUOLT_CHROMA_LAYOUT_400 && !p->chroma_scaling_from_luma &&
        out->stride[1] == in->stride[1])
        for (int uv = 0; uv < 2; uv++)
            if (!p->num_uv_points[uv]) quolt_picture_share_plane(out, in, 1 + uv);
}

template <typename pixel>
static void apply_grain_row(const FilmGrainKernels<pixel> *const dsp, quolt::Picture *const out,
                            const quolt::Picture *const in,
                            const uint8_t scaling[3][scaling_size<pixel>],
                            const grain_lut_t<pixel> grain_lut, const int row) {
    const quolt::FilmGrainParams *const p = &in->frame_hdr->film_grain_params;
    const int bitdepth_max = picture_bitdepth_max<pixel>(in);
    const int layout = in->chroma_layout;
    const int ss_x = layout != QUOLT_CHROMA_LAYOUT_444, ss_y = layout == QUOLT_CHROMA_LAYOUT_420;
    const int w = in->width, bh = imin(32, in->height - 32 * row);
    if (bh <= 0 || row < 0) return;

    // Where the strides differ, or luma needs its edge column padded, the
    // strip is copied into out first and the kernels then work in place there
    // (they read each sample before writing it). Planes shared by prep need
    // nothing. The decoded picture is only read: other frames may be reading
    // it as a reference at the same time.
    const int pad_luma = luma_needs_pad(in);
    pixel *const luma_in = plane_row<pixel>(in, 0, 32 * row);
    pixel *const luma_out = plane_row<pixel>(out, 0, 32 * row);
    const int own_luma = out->data[0] != in->data[0];
    const pixel *luma_src = luma_in; // what the luma and chroma kernels read
    ptrdiff_t luma_stride = in->stride[0];
    if (own_luma && (out->stride[0] != in->stride[0] || pad_luma)) {
        copy_rows(luma_out, out->stride[0], luma_in, in->stride[0], w, bh);
        luma_src = luma_out;
        luma_stride = out->stride[0];
    }
    const int cw = (w + ss_x) >> ss_x, ch = (bh + ss_y) >> ss_y, cy = (32 * row) >> ss_y;
    if (pad_luma && own_luma)
        for (int k = 0; k < ch; k++) {
            pixel *const l = plane_row<pixel>(out, 0, 32 * row + (k << ss_y));
            l[w] = l[w - 1];
        }

    // Chroma first: where luma was copied into out, its grain goes on in place
    // afterwards, and the chroma kernels read the luma without grain.
    if (layout != QUOLT_CHROMA_LAYOUT_400) {
        const int is_id = in->seq_hdr->matrix_coefficients == 0;
        for (int uv = 0; uv < 2; uv++) {
            const int pl = 1 + uv;
            if (out->data[pl] == in->data[pl]) continue;
            pixel *const dst = plane_row<pixel>(out, pl, cy);
            const pixel *src = plane_row<pixel>(in, pl, cy);
            ptrdiff_t stride = in->stride[1];
            if (out->stride[1] != in->stride[1]) {
                copy_rows(dst, out->stride[1], src, in->stride[1], cw, ch);
                src = dst;
                stride = out->stride[1];
            }
            if (p->num_uv_points[uv] || p->chroma_scaling_from_luma)
                dsp->fguv_32x32xn[layout - 1](dst, src, stride, p, (size_t)cw,
                                              scaling[p->chroma_scaling_from_luma ? 0 : pl],
                                              grain_lut[pl], ch, row, luma_src, luma_stride, uv,
                                              is_id, bitdepth_max);
            else if (src != dst)
                copy_rows(dst, stride, src, stride, cw, ch);
        }
    }
    if (own_luma && p->num_y_points)
        dsp->fgy_32x32xn(luma_out, luma_src, luma_stride, p, (size_t)w, scaling[0], grain_lut[0],
                         bh, row, bitdepth_max);
}

template <typename pixel>
static void apply_grain(const FilmGrainKernels<pixel> *const dsp, quolt::Picture *const out,
                        const quolt::Picture *const in) {
    alignas(64) grain_lut_t<pixel> grain_lut;
    alignas(64) uint8_t scaling[3][scaling_size<pixel>];
    prep_grain<pixel>(dsp, out, in, scaling, grain_lut);
    const int rows = (in->height + 31) >> 5;
    for (int row = 0; row < rows; row++) apply_grain_row<pixel>(dsp, out, in, scaling, grain_lut, row);
}

void quolt_prep_grain_8bpc(const FilmGrainKernels<uint8_t> *dsp, quolt::Picture *out,
                           const quolt::Picture *in, uint8_t scaling[3][256],
                           int8_t grain_lut[3][GRAIN_LUT_ROWS][GRAIN_WIDTH]) {
    prep_grain<uint8_t>(dsp, out, in, scaling, grain_lut);
}
void quolt_apply_grain_row_8bpc(const FilmGrainKernels<uint8_t> *dsp, quolt::Picture *out,
                                const quolt::Picture *in, const uint8_t scaling[3][256],
                                const int8_t grain_lut[3][GRAIN_LUT_ROWS][GRAIN_WIDTH], int row) {
    apply_grain_row<uint8_t>(dsp, out, in, scaling, grain_lut, row);
}
void quolt_apply_grain_8bpc(const FilmGrainKernels<uint8_t> *dsp, quolt::Picture *out,
                            const quolt::Picture *in) {
    apply_grain<uint8_t>(dsp, out, in);
}
void quolt_prep_grain_16bpc(const FilmGrainKernels<uint16_t> *dsp, quolt::Picture *out,
                            const quolt::Picture *in, uint8_t scaling[3][4096],
                            int16_t grain_lut[3][GRAIN_LUT_ROWS][GRAIN_WIDTH]) {
    prep_grain<uint16_t>(dsp, out, in, scaling, grain_lut);
}
void quolt_apply_grain_row_16bpc(const FilmGrainKernels<uint16_t> *dsp, quolt::Picture *out,
                                 const quolt::Picture *in, const uint8_t scaling[3][4096],
                                 const int16_t grain_lut[3][GRAIN_LUT_ROWS][GRAIN_WIDTH], int row) {
    apply_grain_row<uint16_t>(dsp, out, in, scaling, grain_lut, row);
}
void quolt_apply_grain_16bpc(const FilmGrainKernels<uint16_t> *dsp, quolt::Picture *out,
                             const quolt::Picture *in) {
    apply_grain<uint16_t>(dsp, out, in);
}
