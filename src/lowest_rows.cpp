// Lowest referenced rows of inter blocks (see lowest_rows.h).
#include "lowest_rows.h"

#include <climits>

#include "common.h"
#include "levels.h"
#include "tables.h"

// Works out how far down each reference picture an inter block's prediction reads. The block entry
// point chooses a translational, warped or overlapped helper for luma and then for chroma, and all
// of them end in raise_row, which keeps a running maximum in the tile's record. Neighbours'
// vectors come from the refmvs_tile row table, so those entries must be filled in before the call.
// The bounds are exclusive: one more than the last row read.
static inline void raise_row(int32_t *const dst, const int row) {
    if (row > *dst) *dst = row;
}

void quolt_lowest_row_translational(int32_t *const dst, const int by, const int bh4, const int mvy,
                                    const int ss_ver, const RefScale *const s) {
    const int v = 4 >> ss_ver; // plane rows per 4x4 row
    if (!s->scale) {
        // Whole-sample rows end at (by + bh4) * v + mvy's integer part; a
        // fractional position adds the interpolation filter's reach below.
        const int frac = mvy & (ss_ver ? 15 : 7);
        // The right shift floors negative vectors and the mask gives the matching non-negative
        // fraction, so both signs work. Luma with by 4, bh4 2 and mvy -3 gives 24 - 1 + 4 = 27.
        raise_row(dst, (by + bh4) * v + (mvy >> (3 + ss_ver)) + (frac ? 4 : 0));
        return;
    }
    // Scaled reference: the position of the block's top row in 1/1024
    // sample, stepped down to its last row, plus the filter's reach.
    const int y = by * v * 16 + mvy * (2 - ss_ver);
    // y is in 1/16 sample and 16384 means 1:1; the second term aligns sample centres, 8 being half
    // a sample. Rounding the magnitude makes negative positions mirror positive ones. Luma with by
    // 4, bh4 2, a zero vector, scale 32768 and step 2048: yp is 33280, (33280 + 32 + 7 * 2048) >>
    // 10 is 46, and the bound is 51.
    const int64_t p = (int64_t)y * s->scale + (int64_t)(s->scale - 16384) * 8;
    const int64_t m = ((p < 0 ? -p : p) + 128) >> 8;
    const int yp = (int)(p < 0 ? -m : m);
    raise_row(dst, ((yp + 32 + (bh4 * v - 1) * s->step) >> 10) + 5);
}

// The bottom row of 8x8 blocks of a warped block, its left-most and
// right-most blocks: the warp is affine, so those bound every other block.
static void warped(const TileWorkerContext *const t, int32_t *const dst, const uint8_t dims[4],
                   const quolt::WmParams *const wm, const int ss_hor, const int ss_ver) {
    const int32_t *const m = wm->matrix;
    const int h_mul = 4 >> ss_hor, v_mul = 4 >> ss_ver;
    // Centre of the bottom 8x8 row, in luma coordinates because the matrix maps luma positions.
    // For a 16-row luma block at by 0 this is 12; an identity matrix keeps 12, and the + 8 below
    // gives 20: the 16 rows plus 4 of filter reach.
    const int src_y = t->by * 4 + ((dims[1] * v_mul - 8 + 4) << ss_ver);
    const int64_t base = (int64_t)m[5] * src_y + m[1];
    const int w = dims[0] * h_mul;
    // The step jumps from the first 8x8 column straight to the last: w 32 visits 0 and 24. For w
    // 8, imax keeps the step from being zero.
    for (int x = 0; x < w; x += imax(8, w - 8)) {
        const int src_x = t->bx * 4 + ((x + 4) << ss_hor);
        const int value = (int)((((int64_t)m[4] * src_x + base) >> ss_ver) >> 16);
        raise_row(dst, value + 8);
    }
}

void quolt_lowest_row_warped_luma(const TileWorkerContext *const t, int32_t *const dst,
                                  const uint8_t dims[4], const quolt::WmParams *const wm) {
    warped(t, dst, dims, wm, 0, 0);
}

void quolt_lowest_row_warped_chroma(const TileWorkerContext *const t, int32_t *const dst,
                                    const uint8_t dims[4], const quolt::WmParams *const wm) {
    const int layout = t->frame->cur.chroma_layout;
    if (layout == LAYOUT_I444) {
        warped(t, dst, dims, wm, 0, 0);
        return;
    }
    // 4:2:2 halves only the width, so vertical subsampling is passed for 4:2:0 alone.
    warped(t, dst, dims, wm, 1, layout == LAYOUT_I420);
}

void quolt_lowest_row_obmc(const TileWorkerContext *const t, int32_t rec[7][2], const int is_chroma,
                           const uint8_t dims[4], const int w4, const int h4) {
    const FrameDecodeContext *const f = t->frame;
    const TileDecodeState *const ts = t->tile;
    const int layout = f->cur.chroma_layout;
    const int ss_ver = is_chroma && layout == LAYOUT_I420;
    const int ss_hor = is_chroma && layout != LAYOUT_I444;
    const int h = 4 >> ss_hor, v = 4 >> ss_ver;
    // OBMC takes one neighbour per 8-pixel step: the odd 4x4 positions.
    if (t->by > ts->row_start && (!is_chroma || dims[0] * h + dims[1] * v >= 16)) {
        // Row (by & 31) + 5 of the table is the block's own top row, so + 4 is the row above it.
        const MvBlockInfo *const above = t->refmvs_tile.r[(t->by & 31) + 4];
        for (int i = 0, x = 0; x < w4 && i < imin(dims[2], 4);) {
            const MvBlockInfo *const a = &above[t->bx + x + 1];
            const int ref0 = a->ref.ref0;
            if (ref0 > 0) {
                // The overlap is half the block's height, capped at 8 units, and three quarters of
                // it, rounded up, are predicted: dims[1] 4 gives o 2 and height 2, dims[1] 16
                // gives o 8 and height 6.
                const int o = imin(dims[1], 16) >> 1;
                quolt_lowest_row_translational(&rec[ref0 - 1][is_chroma], t->by, (o * 3 + 3) >> 2,
                                               a->mv[0].y, ss_ver, &f->ref_scale[ref0 - 1][1]);
                // Only inter neighbours use up the limit; the walk still steps past the others.
                i++;
            }
            x += imax(quolt_block_dimensions[a->bs][0], 2);
        }
    }
    if (t->bx > ts->col_start) {
        for (int i = 0, y = 0; y < h4 && i < imin(dims[3], 4);) {
            const MvBlockInfo *const l = &t->refmvs_tile.r[(t->by & 31) + 5 + y + 1][t->bx - 1];
            const int ref0 = l->ref.ref0;
            const int lh = quolt_block_dimensions[l->bs][1];
            if (ref0 > 0) {
                // A left neighbour covers its own height, but at least the 2 units of a step and
                // at most the current block's height.
                quolt_lowest_row_translational(&rec[ref0 - 1][is_chroma], t->by + y,
                                               iclip(lh, 2, dims[1]), l->mv[0].y, ss_ver,
                                               &f->ref_scale[ref0 - 1][1]);
                i++;
            }
            y += imax(lh, 2);
        }
    }
}

void quolt_lowest_rows_block(const TileWorkerContext *const t, const BlockRecord *const b,
                             const int bs, const int has_chroma, const int w4, const int h4) {
    const FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const TileDecodeState *const ts = t->tile;
    // Records count superblock rows from the tile's top. ref_frame indexes them from 0, while ref0
    // in the neighbour table starts at 1, hence the - 1 wherever it is used.
    int32_t(*const rec)[2] = ts->lowest_rows[(t->by - ts->row_start) >> f->sb_shift].lowest;
    const uint8_t *const dims = quolt_block_dimensions[bs];
    const int bw4 = dims[0], bh4 = dims[1];
    const int layout = f->cur.chroma_layout;
    const int ss_ver = layout == LAYOUT_I420;
    const int ss_hor = layout != LAYOUT_I444;
    const int cbw4 = (bw4 + ss_hor) >> ss_hor, cbh4 = (bh4 + ss_ver) >> ss_ver;

    if (!b->compound_type) {
        const int r = b->ref_frame[0];
        const int local_warp = b->motion_mode == MM_WARP && t->warp_params.type > quolt::QUOLT_WM_TYPE_TRANSLATION;
        const int warp = (b->inter_mode == GLOBALMV && f->gmv_warp_allowed[r]) || local_warp;
        const quolt::WmParams *const wm =
            b->motion_mode == MM_WARP ? &t->warp_params : &hdr->global_motion[r];
        // The warp works on 8x8 blocks, so a block with a 4-pixel side falls back to translation.
        if (imin(bw4, bh4) > 1 && warp) {
            quolt_lowest_row_warped_luma(t, &rec[r][0], dims, wm);
        } else {
            quolt_lowest_row_translational(&rec[r][0], t->by, bh4, b->mv[0].y, 0, &f->ref_scale[r][1]);
            if (b->motion_mode == MM_OBMC) quolt_lowest_row_obmc(t, rec, 0, dims, w4, h4);
        }
        if (!has_chroma || layout == LAYOUT_I400) return;

        // Subsampled 4-pixel chroma predicts from the vectors of the blocks
        // it covers, when every one of them is inter.
        const int left = bw4 == ss_hor, top = bh4 == ss_ver;
        int borrow = left || top;
        const MvBlockInfo *const row = t->refmvs_tile.r[(t->by & 31) + 5];
        const MvBlockInfo *const above = t->refmvs_tile.r[(t->by & 31) + 4];
        // One neighbour that is not inter cancels borrowing altogether, and the block's own vector
        // then serves the whole chroma block.
        if (borrow && left) borrow = row[t->bx - 1].ref.ref0 > 0;
        if (borrow && top) borrow = above[t->bx].ref.ref0 > 0;
        if (borrow && left && top) borrow = above[t->bx - 1].ref.ref0 > 0;
        if (borrow) {
            const auto add = [&](const MvBlockInfo *const n, const int y) {
                const int ref0 = n->ref.ref0;
                quolt_lowest_row_translational(&rec[ref0 - 1][1], y, bh4, n->mv[0].y, ss_ver,
                                               &f->ref_scale[ref0 - 1][1]);
            };
            if (left && top) add(&above[t->bx - 1], t->by - 1);
            if (left) add(&row[t->bx - 1], t->by);
            if (top) add(&above[t->bx], t->by - 1);
            quolt_lowest_row_translational(&rec[r][1], t->by, bh4, b->mv[0].y, ss_ver,
                                           &f->ref_scale[r][1]);
        } else if (imin(cbw4, cbh4) > 1 && warp) {
            quolt_lowest_row_warped_chroma(t, &rec[r][1], dims, wm);
        } else {
            // In 4:2:0 a block one unit high also carries the chroma of the unit row above: by 5
            // and bh4 1 become row 4 and height 2, ending at chroma row 12 before the vector is
            // added.
            quolt_lowest_row_translational(&rec[r][1], t->by & ~ss_ver, bh4 << (bh4 == ss_ver),
                                           b->mv[0].y, ss_ver, &f->ref_scale[r][1]);
            if (b->motion_mode == MM_OBMC) quolt_lowest_row_obmc(t, rec, 1, dims, w4, h4);
        }
        return;
    }

    // With two references only the global model can warp; local warp and OBMC are not considered.
    // Chroma still needs 8 pixels each way to warp.
    const int global = b->inter_mode == GLOBALMV_GLOBALMV;
    for (int i = 0; i < 2; i++) {
        const int r = b->ref_frame[i];
        if (global && f->gmv_warp_allowed[r])
            quolt_lowest_row_warped_luma(t, &rec[r][0], dims, &hdr->global_motion[r]);
        else
            quolt_lowest_row_translational(&rec[r][0], t->by, bh4, b->mv[i].y, 0, &f->ref_scale[r][1]);
    }
    if (!has_chroma || layout == LAYOUT_I400) return;
    for (int i = 0; i < 2; i++) {
        const int r = b->ref_frame[i];
        if (global && imin(cbw4, cbh4) > 1 && f->gmv_warp_allowed[r])
            quolt_lowest_row_warped_chroma(t, &rec[r][1], dims, &hdr->global_motion[r]);
        else
            quolt_lowest_row_translational(&rec[r][1], t->by, bh4, b->mv[i].y, ss_ver,
                                           &f->ref_scale[r][1]);
    }
}
