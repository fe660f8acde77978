// The post-filter sequence of one superblock row: deblocking across vertical
// then horizontal edges, the line-buffer copy, CDEF, super-resolution and loop
// restoration. CDEF, super-resolution and restoration run 8 luma rows behind
// the deblocking (except in the last row), which the row offsets alone produce.
#include "common.h"
#include "frame_types.h"
#include "internal.h"
#include "kernel_context.h"
#include "postfilter.h"

namespace {

// The per-sample-type drivers under one name.
template <typename pixel> struct Drivers;
// The primary template is only declared, so instantiating a stage with any sample type other than
// uint8_t or uint16_t fails to compile.
template <> struct Drivers<uint8_t> {
    static constexpr auto lf_cols = quolt_loopfilter_sbrow_cols_8bpc;
    static constexpr auto lf_rows = quolt_loopfilter_sbrow_rows_8bpc;
    static constexpr auto copy_lpf = quolt_copy_lpf_8bpc;
    static constexpr auto cdef = quolt_cdef_brow_8bpc;
    static constexpr auto lr = quolt_lr_sbrow_8bpc;
};
template <> struct Drivers<uint16_t> {
    static constexpr auto lf_cols = quolt_loopfilter_sbrow_cols_16bpc;
    static constexpr auto lf_rows = quolt_loopfilter_sbrow_rows_16bpc;
    static constexpr auto copy_lpf = quolt_copy_lpf_16bpc;
    static constexpr auto cdef = quolt_cdef_brow_16bpc;
    static constexpr auto lr = quolt_lr_sbrow_16bpc;
};

} // namespace

// Row pointers of the superblock row starting at luma row y0 (y0 >> ss_ver in
// chroma), `planes` with the strides of `pic`: what the deblocking drivers take.
template <typename pixel>
static void row_pointers(pixel *p[3], void *const planes[3], const quolt::Picture *const pic,
                         const int y0) {
    const int ss_ver = pic->chroma_layout == LAYOUT_I420;
    // Strides count bytes, not samples, so the offset is added to a byte pointer before the cast
    // back. Widening y0 first keeps the product from overflowing int on large pictures.
    p[0] = (pixel *)((uint8_t *)planes[0] + (ptrdiff_t)y0 * pic->stride[0]);
    // Only 4:2:0 halves the chroma row. y0 is a multiple of 4, so shifting the product gives the
    // same offset as shifting y0 first. Monochrome pictures get their chroma pointers passed
    // through without an offset.
    for (int pl = 1; pl < 3; pl++)
        p[pl] = pic->chroma_layout == LAYOUT_I400
                    ? (pixel *)planes[pl]
                    : (pixel *)((uint8_t *)planes[pl] + (((ptrdiff_t)y0 * pic->stride[1]) >> ss_ver));
}

static inline int deblock_enabled(const FrameDecodeContext *const f) {
    return (f->decoder->filter_enable_mask & QUOLT_FILTER_DEBLOCK) && frame_has_deblocking(f->frame_hdr);
}

// One record covers 128x128 luma samples. With 64x64 superblocks two superblock rows therefore
// share a row of records: sby 5 gives record row 5 >> 1 = 2. With 128x128 superblocks the shift is
// 0 and sby is used directly.
static inline LoopFilterMasks *masks_of_row(const FrameDecodeContext *const f, const int sby) {
    return f->lf_masks + (size_t)(sby >> (1 - f->seq_hdr->use_128x128_superblock)) * f->sb128w;
}

template <typename pixel> static void filter_sbrow_deblock_cols(FrameDecodeContext *const f, const int sby) {
    if (!deblock_enabled(f)) return;
    pixel *p[3];
    // sb_step counts 4x4 units, hence the factor 4 to get a luma row.
    row_pointers<pixel>(p, f->plane, &f->cur, sby * 4 * f->sb_step);
    Drivers<pixel>::lf_cols(f, p, masks_of_row(f, sby), sby, f->tile_row_start[sby]);
}

template <typename pixel> static void filter_sbrow_deblock_rows(FrameDecodeContext *const f, const int sby) {
    if (deblock_enabled(f)) {
        pixel *p[3];
        row_pointers<pixel>(p, f->plane, &f->cur, sby * 4 * f->sb_step);
        Drivers<pixel>::lf_rows(f, p, masks_of_row(f, sby), sby);
    }
    // This stays outside the deblocking test: the later filters need the line copy even when no
    // edge was filtered. It has to follow both deblocking passes so that it takes their final
    // samples, and precede CDEF.
    if (f->seq_hdr->enable_cdef || f->restore_planes) Drivers<pixel>::copy_lpf(f, sby);
}

template <typename pixel> static void filter_sbrow_cdef(TileWorkerContext *const tc, const int sby) {
    FrameDecodeContext *const f = tc->frame;
    if (!(f->decoder->filter_enable_mask & QUOLT_FILTER_CDEF)) return;
    const int start = sby * f->sb_step;
    // These two 4x4 rows (8 luma rows) were held back by the previous call, because deblocking the
    // edge between the superblock rows could still change them. They lie in the superblock row
    // above, so its masks apply. With sb_step 16, sby 1 filters rows 14 to 15 here and 16 to 29
    // below.
    if (sby) Drivers<pixel>::cdef(tc, masks_of_row(f, sby - 1), start - 2, start, 1, sby);
    const int n = sby + 1 == f->sb_rows ? f->sb_step : f->sb_step - 2;
    // Clipping matters for the last superblock row, which may be cut off by the frame's bottom
    // edge; any earlier row ends before frame_bh anyway.
    const int end = imin(start + n, f->frame_bh);
    Drivers<pixel>::cdef(tc, masks_of_row(f, sby), start, end, 0, sby);
}

template <typename pixel> static void filter_sbrow_resize(FrameDecodeContext *const f, const int sby) {
    const quolt::Picture *const cur = &f->cur, *const out = &f->upscaled_pic.p;
    const McKernels<pixel> *const mc = &quolt_kernel_tables<pixel>(f->kernels)->mc;
    const int y0 = sby * 4 * f->sb_step;
    const int last = sby + 1 == f->sb_rows;
    const int n_planes = cur->chroma_layout == LAYOUT_I400 ? 1 : 3;
    for (int pl = 0; pl < n_planes; pl++) {
        const int ssv = pl && cur->chroma_layout == LAYOUT_I420;
        const int ssh = pl && cur->chroma_layout != LAYOUT_I444;
        const ptrdiff_t ds = out->stride[pl > 0], ss = cur->stride[pl > 0];
        // The band resized here starts 8 luma rows above the superblock row and stops 8 above its
        // end, so successive calls join without gap or overlap. With sb_step 16 and 4:2:0 chroma,
        // sby 0 covers rows 0 to 27 and sby 1 covers 28 to 59. The first row has nothing above it
        // and the last holds nothing back.
        const int h_start = (sby ? 8 : 0) >> ssv;
        const int h_end = (4 * (f->sb_step - (last ? 0 : 2))) >> ssv;
        // Adding ssv before the shift rounds an odd remainder up: 7 luma rows left give 4 chroma
        // rows.
        const int img_h = (cur->height - y0 + ssv) >> ssv;
        const int row = (y0 >> ssv) - h_start;
        pixel *const dst = (pixel *)((uint8_t *)f->sr_plane[pl] + (ptrdiff_t)row * ds);
        const pixel *const src = (const pixel *)((const uint8_t *)f->plane[pl] + (ptrdiff_t)row * ss);
        const int dst_w = (out->width + ssh) >> ssh;
        // The source width comes from frame_bw, which is rounded up to whole 8x8 blocks, while the
        // output width is the exact picture width.
        const int src_w = (4 * f->frame_bw + ssh) >> ssh;
        mc->resize(dst, ds, src, ss, dst_w, imin(img_h, h_end) + h_start, src_w,
                   f->resize_step[pl > 0], f->resize_start[pl > 0], f->bitdepth_max);
    }
}

template <typename pixel> static void filter_sbrow_lr(FrameDecodeContext *const f, const int sby) {
    if (!(f->decoder->filter_enable_mask & QUOLT_FILTER_RESTORATION)) return;
    Drivers<pixel>::lr(f, sby);
}

// The order is fixed, since each stage works on what the one before it left. The sequence, width
// and restore_planes conditions are tested here and not in the stage functions, so code that runs
// the stages one by one must test them itself.
template <typename pixel> static void filter_sbrow(TileWorkerContext *const t, const int sby) {
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    filter_sbrow_deblock_cols<pixel>(f, sby);
    filter_sbrow_deblock_rows<pixel>(f, sby);
    if (f->seq_hdr->enable_cdef) filter_sbrow_cdef<pixel>(t, sby);
    if (hdr->frame_width[0] != hdr->frame_width[1]) filter_sbrow_resize<pixel>(f, sby);
    if (f->restore_planes) filter_sbrow_lr<pixel>(f, sby);
}

// These plain functions give each instantiation a fixed name and the signature of the matching
// ReconFunctions pointer.
void quolt_filter_sbrow_8bpc(TileWorkerContext *t, int sby) { filter_sbrow<uint8_t>(t, sby); }
void quolt_filter_sbrow_16bpc(TileWorkerContext *t, int sby) { filter_sbrow<uint16_t>(t, sby); }
void quolt_filter_sbrow_deblock_cols_8bpc(FrameDecodeContext *f, int sby) {
    filter_sbrow_deblock_cols<uint8_t>(f, sby);
}
void quolt_filter_sbrow_deblock_cols_16bpc(FrameDecodeContext *f, int sby) {
    filter_sbrow_deblock_cols<uint16_t>(f, sby);
}
void quolt_filter_sbrow_deblock_rows_8bpc(FrameDecodeContext *f, int sby) {
    filter_sbrow_deblock_rows<uint8_t>(f, sby);
}
void quolt_filter_sbrow_deblock_rows_16bpc(FrameDecodeContext *f, int sby) {
    filter_sbrow_deblock_rows<uint16_t>(f, sby);
}
// CDEF takes the worker context rather than the frame, because its driver is handed that context.
void quolt_filter_sbrow_cdef_8bpc(TileWorkerContext *tc, int sby) {
    filter_sbrow_cdef<uint8_t>(tc, sby);
}
void quolt_filter_sbrow_cdef_16bpc(TileWorkerContext *tc, int sby) {
    filter_sbrow_cdef<uint16_t>(tc, sby);
}
void quolt_filter_sbrow_resize_8bpc(FrameDecodeContext *f, int sby) {
    filter_sbrow_resize<uint8_t>(f, sby);
}
void quolt_filter_sbrow_resize_16bpc(FrameDecodeContext *f, int sby) {
    filter_sbrow_resize<uint16_t>(f, sby);
}
void quolt_filter_sbrow_lr_8bpc(FrameDecodeContext *f, int sby) { filter_sbrow_lr<uint8_t>(f, sby); }
void quolt_filter_sbrow_lr_16bpc(FrameDecodeContext *f, int sby) {
    filter_sbrow_lr<uint16_t>(f, sby);
}
