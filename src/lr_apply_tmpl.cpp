// Loop-restoration driver and the line-buffer copy that saves the deblocked
// rows around every restoration stripe boundary.
//
// All line-buffer and picture rows are addressed by row index from a plane
// base (row k at base + k x stride): a pointer is formed only for a row that
// is read or written, so none ever points outside its buffer.
#include <cstring>

#include "common.h"
#include "frame_types.h"
#include "internal.h"
#include "kernel_context.h"
#include "postfilter.h"
#include "tables.h"

// Saves the boundary groups of one plane between plane rows `row` and
// `row_h` (inclusive bound of the boundary row): for boundary row Y the rows
// Y - 2, Y - 1, Y, Y + 1 (Y repeated when it is the plane's last row) go to
// four consecutive buffer rows from dst_row on. src is the plane origin.
template <typename pixel>
static void backup_lpf_rows(const FrameDecodeContext *const f, void *const dst,
                            const ptrdiff_t dst_stride, int dst_row, const void *const src,
                            const ptrdiff_t src_stride, const int ss_ver, const int sb128, int row,
                            const int row_h, const int src_w, const int h, const int ss_hor,
                            const int lr_backup) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const int resize = hdr->frame_width[0] != hdr->frame_width[1];
    const int dst_w = hdr->superres_params.superres_enabled
                          ? (hdr->frame_width[1] + ss_hor) >> ss_hor
                          : src_w;
    // Stripes lie 8 luma rows above the 64-row grid, so the picture's first one is shorter. Luma
    // at row 0 gives stripe_h 56 and src_row 54, which saves rows 54 to 57. With lr_backup 0 the
    // first step spans the whole superblock row, so a call saves at most one group.
    int stripe_h = ((64 << (lr_backup ? 0 : sb128)) - (row == 0 ? 8 : 0)) >> ss_ver;
    int src_row = row + stripe_h - 2;

    if (f->decoder->n_workers == 1) {
        // A single worker reuses one small buffer. The last group of the previous call belongs to
        // the boundary where this superblock row begins, so it moves to the front before new
        // groups overwrite it; with 128x128 superblocks it is the second of two, at row 8. On the
        // first superblock row the front group is left unwritten but still skipped.
        if (row) {
            const int top = 4 << sb128;
            for (int i = 0; i < 4; i++)
                memcpy(pixel_row<pixel>(dst, dst_stride, dst_row + i),
                       pixel_row<pixel>((const void *)dst, dst_stride, dst_row + top + i),
                       (size_t)dst_w * sizeof(pixel));
        }
        dst_row += 4;
    }

    if (lr_backup && resize) {
        const McKernels<pixel> *const mc = &quolt_kernel_tables<pixel>(f->kernels)->mc;
        while (row + stripe_h <= row_h) {
            // row + stripe_h is the boundary row. If h is 57 and the boundary is 56, row 57 does
            // not exist: rows 54 to 56 are resized and the third result is duplicated below.
            const int n = row + stripe_h + 1 == h ? 3 : 4;
            mc->resize(pixel_row<pixel>(dst, dst_stride, dst_row), dst_stride,
                       pixel_row<pixel>(src, src_stride, src_row), src_stride, dst_w, n, src_w,
                       f->resize_step[ss_hor], f->resize_start[ss_hor], f->bitdepth_max);
            row += stripe_h;
            stripe_h = 64 >> ss_ver;
            // This must follow the update of stripe_h: the next boundary is one new stripe further
            // down, and src_row stays two rows above it.
            src_row += stripe_h;
            dst_row += n;
            if (n == 3) {
                memcpy(pixel_row<pixel>(dst, dst_stride, dst_row),
                       pixel_row<pixel>((const void *)dst, dst_stride, dst_row - 1),
                       (size_t)dst_w * sizeof(pixel));
                dst_row++;
            }
        }
    } else {
        while (row + stripe_h <= row_h) {
            const int n = row + stripe_h + 1 == h ? 3 : 4;
            for (int i = 0; i < 4; i++, dst_row++) {
                // i equals n only in a three-row group; the row just written is then copied again
                // and src_row stays put.
                const pixel *const s = i == n
                                           ? pixel_row<pixel>((const void *)dst, dst_stride, dst_row - 1)
                                           : pixel_row<pixel>(src, src_stride, src_row++);
                // Rows keep src_w here. With resize on, this branch serves only the lr_backup 0
                // calls, which store rows before upscaling.
                memcpy(pixel_row<pixel>(dst, dst_stride, dst_row), s, (size_t)src_w * sizeof(pixel));
            }
            row += stripe_h;
            stripe_h = 64 >> ss_ver;
            // The copy loop has already advanced src_row by 4, so that is taken off. After a
            // three-row group the sum is one short, but that boundary was the plane's last row and
            // the while loop ends.
            src_row += stripe_h - 4;
        }
    }
}

template <typename pixel>
static void copy_lpf(FrameDecodeContext *const f, const int sby) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const int several = f->decoder->n_workers > 1;
    const int resize = hdr->frame_width[0] != hdr->frame_width[1];
    const int offset = sby ? 8 : 0;
    const int sb128 = f->seq_hdr->use_128x128_superblock;
    // With several workers the buffer spans the frame and each superblock row writes its own part
    // after four leading rows: with 64x64 superblocks, sby 2 starts at row 12. A single worker
    // starts at 0, and backup_lpf_rows skips the leading rows itself.
    const int tt_off = several ? 4 + sby * (4 << sb128) : 0;
    const int enable_cdef = f->seq_hdr->enable_cdef;
    const int lr = f->restore_planes;
    const ptrdiff_t *const cs = f->cur.stride;
    const ptrdiff_t *const us = f->upscaled_pic.p.stride;

    if (enable_cdef || (lr & 1)) {
        const int h = f->cur.height, w = 4 * f->frame_bw;
        // The bound is inclusive, so it is clamped to the last existing row; a boundary below the
        // picture saves nothing.
        const int row_h = imin((sby + 1) << (6 + sb128), h - 1);
        const int row = (sby << (6 + sb128)) - offset;
        // lpf_line takes rows at output width. When the frame is resized it is filled only for
        // restored planes, and the rows at the width before upscaling go to cdef_lpf_line,
        // provided several workers run and that buffer exists.
        if ((lr & 1) || !resize)
            backup_lpf_rows<pixel>(f, f->lpf_line[0], us[0], tt_off, f->plane[0], cs[0], 0, sb128,
                                   row, row_h, w, h, 0, 1);
        if (several && resize && f->cdef_lpf_line[0])
            backup_lpf_rows<pixel>(f, f->cdef_lpf_line[0], cs[0], 4 * sby, f->plane[0], cs[0], 0,
                                   sb128, row, row_h, w, h, 0, 0);
    }
    const int layout = f->cur.chroma_layout;
    if ((enable_cdef || (lr & 6)) && layout != LAYOUT_I400) {
        const int ss_ver = layout == LAYOUT_I420, ss_hor = layout != LAYOUT_I444;
        const int h = (f->cur.height + ss_ver) >> ss_ver;
        const int w = f->frame_bw << (2 - ss_hor);
        const int row_h = imin((sby + 1) << (6 - ss_ver + sb128), h - 1);
        // In 4:2:0 the shift up halves as well: with 64x64 superblocks, sby 1 starts at 32 - 4 =
        // 28, exactly where the 28-row first stripe ends.
        const int row = (sby << (6 - ss_ver + sb128)) - (offset >> ss_ver);
        for (int pl = 1; pl <= 2; pl++) {
            const int bit = (lr >> pl) & 1;
            if (!enable_cdef && !bit) continue;
            if (bit || !resize)
                backup_lpf_rows<pixel>(f, f->lpf_line[pl], us[1], tt_off, f->plane[pl], cs[1],
                                       ss_ver, sb128, row, row_h, w, h, ss_hor, 1);
            if (several && resize && f->cdef_lpf_line[pl])
                backup_lpf_rows<pixel>(f, f->cdef_lpf_line[pl], cs[1], 4 * sby, f->plane[pl], cs[1],
                                       ss_ver, sb128, row, row_h, w, h, ss_hor, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Loop restoration.

// Restores columns x .. x + unit_w - 1 of plane rows y .. row_end - 1, one
// stripe at a time. left[r] holds the four unfiltered samples left of the
// unit for plane row y + r.
template <typename pixel>
static void filter_lr_unit(const FrameDecodeContext *const f, const int plane,
                           const pixel (*const left)[4], const int x, int y, const int unit_w,
                           const int row_end, const RestorationUnitParams *const unit,
                           unsigned edges) {
    const int chroma = plane > 0;
    const int layout = f->upscaled_pic.p.chroma_layout;
    const int ss_ver = chroma && layout == LAYOUT_I420;
    const int sb128 = f->seq_hdr->use_128x128_superblock;
    const ptrdiff_t stride = f->upscaled_pic.p.stride[chroma];
    const int several = f->decoder->n_workers > 1;
    // y lies above the start of its superblock row, so it is pushed down before the shift. In
    // 4:2:0 the 16 added exceeds the 4 needed but stays within the same superblock row: with 64x64
    // superblocks, y 60 gives 76 >> 5 = 2.
    const int sb = (y + (y > 0 ? 8 << ss_ver : 0)) >> (6 - ss_ver + sb128);
    // First row of the group saved for the top boundary of the first stripe. A single worker's
    // buffer holds only the current superblock row, so there it is 0.
    int lpf_row = several ? sb * (4 << sb128) : 0;
    const int y_start = y;

    const LoopRestorationKernels<pixel> *const k =
        &quolt_kernel_tables<pixel>(f->kernels)->loop_restoration;
    RestorationFilterParams params;
    typename LoopRestorationKernels<pixel>::lr_fn fn;
    if (unit->type == 2) { // Wiener (3: self-guided)
        const int8_t *const hf = unit->wiener_h, *const vf = unit->wiener_v;
        // The coded taps are mirrored around a centre that fixes the sum: 128 vertically and for
        // 16-bit horizontal filters, but 0 for 8-bit horizontal ones. Taps 3, -7, 15 give a centre
        // of 106, or -22 in the 8-bit horizontal case.
        const int hc = -2 * (hf[0] + hf[1] + hf[2]) + (sizeof(pixel) == 1 ? 0 : 128);
        const int vc = 128 - 2 * (vf[0] + vf[1] + vf[2]);
        const int16_t ht[7] = {hf[0], hf[1], hf[2], (int16_t)hc, hf[2], hf[1], hf[0]};
        const int16_t vt[7] = {vf[0], vf[1], vf[2], (int16_t)vc, vf[2], vf[1], vf[0]};
        memset(&params, 0, sizeof(params));
        memcpy(params.taps[0], ht, sizeof(ht));
        memcpy(params.taps[1], vt, sizeof(vt));
        // Index 1 means the outermost taps are zero in both directions, which leaves five taps; a
        // non-zero one in either direction selects index 0.
        fn = k->wiener_filter[!hf[0] && !vf[0]];
    } else {
        const uint16_t *const s = quolt_sgr_params[unit->sgr_set];
        params.sgr.s0 = s[0];
        params.sgr.s1 = s[1];
        params.sgr.w0 = unit->sgr_xqd[0];
        // The second weight is what remains of 128: sgr_xqd values of -32 and 31 give 129.
        params.sgr.w1 = (int16_t)(128 - unit->sgr_xqd[0] - unit->sgr_xqd[1]);
        // Only s[0] set gives index 0, only s[1] gives 1 and both give 2. A set with both zero
        // would give -1, so each table entry must have at least one of them non-zero.
        fn = k->sgr_filter[(s[0] != 0) + 2 * (s[1] != 0) - 1];
    }

    int stripe_h = imin((64 - (y == 0 ? 8 : 0)) >> ss_ver, row_end - y);
    while (stripe_h > 0 && y + stripe_h <= row_end) {
        // Only the stripe that ends the frame's last superblock row has no rows below it.
        if (sb + 1 != f->sb_rows || y + stripe_h != row_end)
            edges |= EDGE_HAVE_BOTTOM;
        else
            edges &= ~(unsigned)EDGE_HAVE_BOTTOM;
        // left is indexed from the first row of the call, so it moves down with y, while lpf_row
        // moves on by one group of four per stripe.
        fn(pixel_row<pixel>(f->sr_plane[plane], stride, y) + x, stride, &left[y - y_start],
           pixel_row<pixel>((const void *)f->lpf_line[plane], stride, lpf_row) + x, unit_w, stripe_h,
           &params, (FilterEdgeFlags)edges, f->bitdepth_max);
        y += stripe_h;
        edges |= EDGE_HAVE_TOP;
        stripe_h = imin(64 >> ss_ver, row_end - y);
        lpf_row += 4;
    }
}

// Restores plane rows y .. row_h - 1 of one plane, unit by unit from left to
// right; w and h are the plane's upscaled width and height.
template <typename pixel>
static void lr_plane_sbrow(const FrameDecodeContext *const f, const int y, const int w,
                           const int h, const int row_h, const int plane) {
    const int chroma = plane > 0;
    const int layout = f->upscaled_pic.p.chroma_layout;
    const int ss_ver = chroma && layout == LAYOUT_I420;
    const int ss_hor = chroma && layout != LAYOUT_I444;
    const ptrdiff_t stride = f->upscaled_pic.p.stride[chroma];
    const int unit = 1 << f->frame_hdr->restoration_params.lr_unit_shift[chroma];
    // A remainder narrower than half a unit is absorbed by the unit before it, so the last unit
    // can reach almost one and a half units. With unit 64 and w 150, the loop handles columns 0 to
    // 63 and the last unit is 86 wide.
    const int half = unit >> 1, max_w = unit + half;
    // Undoes the shift up, so that the parameters come from the superblock row being restored and
    // not from the one above.
    const int row_y = y > 0 ? y + (8 >> ss_ver) : y;

    int pos = row_y & ~(unit - 1);
    // Vertically a short remainder also joins the unit above: with unit 64 and h 150, pos 128
    // becomes 64 because 128 + 32 exceeds 150.
    if (pos > 0 && pos + half > h) pos -= unit;
    pos <<= ss_ver;
    const RestorationUnitArea *const rec = &f->lr_units[(size_t)(pos >> 7) * f->upscaled_sb128w];
    const int qrow = 2 * ((pos >> 6) & 1);
    auto entry = [&](const int x) -> const RestorationUnitParams * {
        // Each record covers 128x128 luma samples in four 64x64 quadrants. With horizontal
        // subsampling, x 96 stands for luma column 192: record 1, right-hand quadrant.
        return &rec[x >> (7 - ss_hor)].lr[plane][qrow + ((x >> (6 - ss_hor)) & 1)];
    };

    // 136 rows: a 128-row superblock row and the 8 rows above it.
    pixel backup[2][136][4];
    unsigned edges = EDGE_HAVE_RIGHT | (y > 0 ? (unsigned)EDGE_HAVE_TOP : 0u);
    int x = 0, bit = 0;
    const RestorationUnitParams *cur = entry(0);
    int restore = cur->type != 0;
    while (x + max_w <= w) {
        const int next_x = x + unit;
        const RestorationUnitParams *const next = entry(next_x);
        const int restore_next = next->type != 0;
        // Filtering works in place and would change the four columns that the next unit needs
        // unfiltered on its left, so they are saved before the current unit is filtered.
        if (restore_next)
            for (int r = y; r < row_h; r++)
                memcpy(backup[bit][r - y], pixel_row<pixel>(f->sr_plane[plane], stride, r) + next_x - 4,
                       4 * sizeof(pixel));
        // The two buffers alternate: 1 - bit is the one filled in the previous round. For the
        // first unit it is still unset, and EDGE_HAVE_LEFT is not yet raised.
        if (restore)
            filter_lr_unit<pixel>(f, plane, backup[1 - bit], x, y, unit, row_h, cur, edges);
        edges |= EDGE_HAVE_LEFT;
        bit ^= 1;
        x = next_x;
        cur = next;
        restore = restore_next;
    }
    // The last unit takes all remaining columns. It is also the only one when the plane is
    // narrower than max_w.
    if (restore) {
        edges &= ~(unsigned)EDGE_HAVE_RIGHT;
        filter_lr_unit<pixel>(f, plane, backup[1 - bit], x, y, w - x, row_h, cur, edges);
    }
}

template <typename pixel> static void lr_sbrow(FrameDecodeContext *const f, const int sby) {
    const int offset = sby > 0 ? 8 : 0;
    const int not_last = sby + 1 < f->sb_rows;
    const int sb128 = f->seq_hdr->use_128x128_superblock;
    const quolt::Picture *const out = &f->upscaled_pic.p;
    const int mask = f->restore_planes;
    if (mask & 1) {
        const int h = out->height, w = out->width;
        // Every superblock row but the last stops 8 rows early and the next one starts there, so
        // the ranges meet without a gap: with 64x64 superblocks, rows 0 to 55, then 56 to 119.
        const int row_h = imin(((sby + 1) << (6 + sb128)) - 8 * not_last, h);
        lr_plane_sbrow<pixel>(f, (sby << (6 + sb128)) - offset, w, h, row_h, 0);
    }
    if ((mask & 6) && out->chroma_layout != LAYOUT_I400) {
        const int ss_ver = out->chroma_layout == LAYOUT_I420;
        const int ss_hor = out->chroma_layout != LAYOUT_I444;
        const int h = (out->height + ss_ver) >> ss_ver, w = (out->width + ss_hor) >> ss_hor;
        const int row_h = imin(((sby + 1) << (6 - ss_ver + sb128)) - (8 >> ss_ver) * not_last, h);
        const int y = (sby << (6 - ss_ver + sb128)) - (offset >> ss_ver);
        if (mask & 2) lr_plane_sbrow<pixel>(f, y, w, h, row_h, 1);
        if (mask & 4) lr_plane_sbrow<pixel>(f, y, w, h, row_h, 2);
    }
}

// For a given sby the copy must come before restoration, which reads the saved rows from lpf_line.
// With a single worker, restoration of sby must also finish before the copy for sby + 1, because
// that call overwrites the same buffer.
void quolt_copy_lpf_8bpc(FrameDecodeContext *f, int sby) { copy_lpf<uint8_t>(f, sby); }
void quolt_copy_lpf_16bpc(FrameDecodeContext *f, int sby) { copy_lpf<uint16_t>(f, sby); }
void quolt_lr_sbrow_8bpc(FrameDecodeContext *f, int sby) { lr_sbrow<uint8_t>(f, sby); }
void quolt_lr_sbrow_16bpc(FrameDecodeContext *f, int sby) { lr_sbrow<uint16_t>(f, sby); }
