// Deblocking drivers: one superblock row, vertical edges then horizontal
// edges, handed to the superblock walkers of LoopFilterKernels one 4-sample
// column (or row) of a 128x128 unit at a time.
#include <cstring>

#include "common.h"
#include "frame_types.h"
#include "internal.h"
#include "kernel_context.h"
#include "postfilter.h"

// Leaves exactly one class bit for position q of a class-word set (words[c]
// the two 16-bit halves, split at `split`): the highest class present, capped
// by `cap`, or class 0 when none was present.
static inline void cap_edge_class(uint16_t (*const words)[2], const int n_classes, const int q,
                                  const int split, const int cap) {
    // With a split of 16, position 20 lies in half 1 as bit 4; with a split of 8, position 10 lies
    // in half 1 as bit 2.
    const int h = q >= split;
    const uint16_t bit = (uint16_t)(1u << (q - split * h));
    int c = 0;
    // The search stops above class 0 because `c` already starts there.
    for (int k = n_classes - 1; k > 0; k--)
        if (words[k][h] & bit) {
            c = k;
            break;
        }
    // The bit is cleared in every class before one is set again, so a position found in class 2
    // with a cap of 1 ends in class 1 alone.
    for (int k = 0; k < n_classes; k++) words[k][h] &= (uint16_t)~bit;
    words[imin(c, cap)][h] |= bit;
}

// Works in two phases: the masks are first corrected in place at tile boundaries, then read to
// filter the vertical edges. The corrections include the horizontal edges at the start of a tile
// row, so this pass has to run before loopfilter_sbrow_rows on the same superblock row.
template <typename pixel>
static void loopfilter_sbrow_cols(FrameDecodeContext *const f, pixel *const p[3],
                                  LoopFilterMasks *const masks, const int sby,
                                  const int start_of_tile_row) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const int sb128 = f->seq_hdr->use_128x128_superblock;
    const int Z = f->sb_step, LZ = f->sb_shift;
    const int W4 = f->frame_w4, H4 = f->frame_h4, BW = f->frame_bw;
    const int U = f->sb128w;
    const int layout = f->cur.chroma_layout;
    const int sy = layout == LAYOUT_I420, sx = layout == LAYOUT_I420 || layout == LAYOUT_I422;
    // With 64x64 superblocks two superblock rows share one 128x128 mask unit, and odd rows use its
    // lower half: sby = 3 gives half = 1 and y0 = 16. With 128x128 superblocks this stays 0.
    const int half = (1 - sb128) & sby;
    // The last superblock row is cut at the frame bottom: with Z = 16 and H4 = 270, row 16 starts
    // at 256 and has 14 rows of 4x4 units left.
    const int y0 = 16 * half, rows = imin(Z, H4 - sby * Z), y1 = y0 + rows;
    const int cy0 = y0 >> sy, cy1 = (y1 + sy) >> sy;
    const quolt::TilingParams *const tp = &hdr->tiling_params;

    // Tile-column boundaries: cap each row's class by the transform left of
    // the boundary (block decoding did not see the neighbouring tile).
    const int lh = (f->frame_bh + 31) & ~31;
    // Each tile boundary owns a run of `lh` bytes, boundary k at run k - 1. The chroma runs start
    // after tile_cols luma runs and are shortened by the vertical subsampling.
    const uint8_t *const edge_luma = f->tile_edge_tx;
    const uint8_t *const edge_chroma = f->tile_edge_tx + (size_t)tp->tile_cols * lh;
    for (int k = 1; k < tp->tile_cols && (tp->col_start_sb[k] << LZ) < BW; k++) {
        const int sbx = tp->col_start_sb[k];
        // Masks are kept per 128x128 unit, so with 64x64 superblocks a tile starting at superblock
        // 5 falls in masks[2], and `odd` moves the boundary to column 16 of that unit.
        LoopFilterMasks *const m = &masks[sbx >> (1 - sb128)];
        const int odd = !sb128 && (sbx & 1);
        const uint8_t *const bl = &edge_luma[(size_t)(k - 1) * lh + sby * Z];
        for (int y = y0; y < y1; y++)
            cap_edge_class(m->luma_edges[0][odd ? 16 : 0], 3, y, 16, bl[y - y0]);
        if (layout != LAYOUT_I400) {
            const uint8_t *const bc = &edge_chroma[(size_t)(k - 1) * (lh >> sy) + ((sby * Z) >> sy)];
            for (int y = cy0; y < cy1; y++)
                cap_edge_class(m->chroma_edges[0][odd ? 16 >> sx : 0], 2, y, 16 >> sy, bc[y - cy0]);
        }
    }

    // Tile-row boundary: cap each column's class by the transform above it.
    if (start_of_tile_row) {
        // start_of_tile_row is a tile row number with 0 meaning no boundary here; the value n
        // selects the context row saved for tile row n - 1, which holds the transforms just above.
        const NeighbourContext *const a = &f->above_ctx[(size_t)(start_of_tile_row - 1) * U];
        for (int x = 0; x < U; x++) {
            LoopFilterMasks *const m = &masks[x];
            const int w = imin(32, W4 - 32 * x);
            for (int i = 0; i < w; i++)
                cap_edge_class(m->luma_edges[1][y0], 3, i, 16, a[x].luma_lf_tx[i]);
            if (layout != LAYOUT_I400) {
                const int cw = (w + sx) >> sx;
                for (int i = 0; i < cw; i++)
                    cap_edge_class(m->chroma_edges[1][cy0], 2, i, 16 >> sx, a[x].chroma_lf_tx[i]);
            }
        }
    }

    const LoopFilterKernels<pixel> *const lf = &quolt_kernel_tables<pixel>(f->kernels)->loop_filter;
    const uint8_t (*const lvl)[4] = f->lf_level_map;
    const ptrdiff_t MS = f->map_stride;
    const int bdmax = f->bitdepth_max;

    // Luma vertical edges.
    for (int x = 0; x < U; x++) {
        const LoopFilterMasks *const m = &masks[x];
        const int w = imin(32, W4 - 32 * x);
        // Column 0 of the frame has no left neighbour to filter against, so the first unit starts
        // at column 1.
        for (int i = x ? 0 : 1; i < w; i++) {
            uint32_t words[4] = {0, 0, 0, 0};
            for (int c = 0; c < 3; c++) {
                const uint16_t *const e = m->luma_edges[0][i][c];
                // Bit 0 must be the first row being filtered. The lower half of a shared unit
                // therefore uses e[1] by itself, while an upper half of at most 16 rows leaves
                // e[1] out because it belongs to the next superblock row.
                words[c] = half ? e[1] : (e[0] | (rows > 16 ? (uint32_t)e[1] << 16 : 0));
            }
            // The plane pointer already stands at this superblock row and takes a horizontal
            // offset only, whereas the level map is indexed from the top of the frame.
            lf->lpf_h_sb_y(p[0] + 128 * x + 4 * i, f->cur.stride[0], words,
                           &lvl[(size_t)sby * Z * MS + 32 * x + i], MS, &f->limit_lut, rows, bdmax);
        }
    }

    // Chroma is left out when both chroma levels are zero. If just one is zero, both planes are
    // still walked, and quolt_calc_lf_values has zeroed the levels of the disabled one.
    if (layout == LAYOUT_I400 ||
        (!hdr->loop_filter_params.loop_filter_level_u && !hdr->loop_filter_params.loop_filter_level_v))
        return;

    // Chroma vertical edges.
    const int csplit = 16 >> sy;
    for (int x = 0; x < U; x++) {
        const LoopFilterMasks *const m = &masks[x];
        const int cw = (imin(32, W4 - 32 * x) + sx) >> sx;
        for (int i = x ? 0 : 1; i < cw; i++) {
            uint32_t words[3] = {0, 0, 0};
            for (int c = 0; c < 2; c++) {
                const uint16_t *const e = m->chroma_edges[0][i][c];
                words[c] = cy0 ? e[1] : (e[0] | (cy1 > csplit ? (uint32_t)e[1] << csplit : 0));
            }
            // Chroma levels share the luma map but sit at subsampled coordinates, in bytes 2 (U)
            // and 3 (V), which is what 1 + pl selects.
            const size_t li = (size_t)((sby * Z) >> sy) * MS + x * (32 >> sx) + i;
            const ptrdiff_t off = x * (128 >> sx) + 4 * i;
            for (int pl = 1; pl <= 2; pl++)
                lf->lpf_h_sb_uv(p[pl] + off, f->cur.stride[1], words,
                                (const uint8_t (*)[4]) & lvl[li][1 + pl], MS, &f->limit_lut,
                                cy1 - cy0, bdmax);
        }
    }
}

// Filters the horizontal edges row by row across each 128x128 unit. It reads the masks as they
// stand, so the tile-row caps must already have been applied by loopfilter_sbrow_cols.
template <typename pixel>
static void loopfilter_sbrow_rows(FrameDecodeContext *const f, pixel *const p[3],
                                  LoopFilterMasks *const masks, const int sby) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const int sb128 = f->seq_hdr->use_128x128_superblock;
    const int Z = f->sb_step;
    const int W4 = f->frame_w4, H4 = f->frame_h4;
    const int U = f->sb128w;
    const int layout = f->cur.chroma_layout;
    const int sy = layout == LAYOUT_I420, sx = layout == LAYOUT_I420 || layout == LAYOUT_I422;
    const int half = (1 - sb128) & sby;
    const int y0 = 16 * half, rows = imin(Z, H4 - sby * Z), y1 = y0 + rows;
    const int cy0 = y0 >> sy, cy1 = (y1 + sy) >> sy;
    const LoopFilterKernels<pixel> *const lf = &quolt_kernel_tables<pixel>(f->kernels)->loop_filter;
    const uint8_t (*const lvl)[4] = f->lf_level_map;
    const ptrdiff_t MS = f->map_stride;
    const int bdmax = f->bitdepth_max;
    // Pointer offsets below count pixels, hence the converted strides; the kernels are handed the
    // strides as stored in the picture.
    const ptrdiff_t ys = pxstride<pixel>(f->cur.stride[0]);
    const ptrdiff_t uvs = pxstride<pixel>(f->cur.stride[1]);

    for (int x = 0; x < U; x++) {
        const LoopFilterMasks *const m = &masks[x];
        const int w = imin(32, W4 - 32 * x);
        // Only the top row of the frame is skipped. Any later superblock row starts at its own
        // first row, which is the edge it shares with the superblock row above.
        for (int y = (sby || y0) ? y0 : 1; y < y1; y++) {
            uint32_t words[4] = {0, 0, 0, 0};
            for (int c = 0; c < 3; c++) {
                const uint16_t *const e = m->luma_edges[1][y][c];
                // Both halves are joined unconditionally, unlike for vertical edges: here the bits
                // are columns, all of them in this superblock row, and `w` limits how many are
                // inside the frame.
                words[c] = e[0] | (uint32_t)e[1] << 16;
            }
            lf->lpf_v_sb_y(p[0] + (y - y0) * 4 * ys + 128 * x, f->cur.stride[0], words,
                           (const uint8_t (*)[4]) & lvl[(size_t)(sby * Z + y - y0) * MS + 32 * x][1],
                           MS, &f->limit_lut, w, bdmax);
        }
    }

    if (layout == LAYOUT_I400 ||
        (!hdr->loop_filter_params.loop_filter_level_u && !hdr->loop_filter_params.loop_filter_level_v))
        return;

    const int csplit = 16 >> sx;
    for (int x = 0; x < U; x++) {
        const LoopFilterMasks *const m = &masks[x];
        const int cw = (imin(32, W4 - 32 * x) + sx) >> sx;
        for (int y = (sby || cy0) ? cy0 : 1; y < cy1; y++) {
            uint32_t words[3] = {0, 0, 0};
            for (int c = 0; c < 2; c++) {
                const uint16_t *const e = m->chroma_edges[1][y][c];
                // Chroma halves hold 16 >> sx columns each, so with horizontal subsampling column
                // 10 is stored as bit 2 of e[1] and returns to bit 10 here.
                words[c] = e[0] | (uint32_t)e[1] << csplit;
            }
            const size_t li = (size_t)(((sby * Z) >> sy) + y - cy0) * MS + x * (32 >> sx);
            const ptrdiff_t off = (y - cy0) * 4 * uvs + x * (128 >> sx);
            for (int pl = 1; pl <= 2; pl++)
                lf->lpf_v_sb_uv(p[pl] + off, f->cur.stride[1], words,
                                (const uint8_t (*)[4]) & lvl[li][1 + pl], MS, &f->limit_lut, cw,
                                bdmax);
        }
    }
}

// The exported entry points fix the pixel type; the caller must pick the one matching the member
// filled in f->kernels.
void quolt_loopfilter_sbrow_cols_8bpc(FrameDecodeContext *f, uint8_t *const p[3],
                                      LoopFilterMasks *masks, int sby, int start_of_tile_row) {
    loopfilter_sbrow_cols<uint8_t>(f, p, masks, sby, start_of_tile_row);
}
void quolt_loopfilter_sbrow_cols_16bpc(FrameDecodeContext *f, uint16_t *const p[3],
                                       LoopFilterMasks *masks, int sby, int start_of_tile_row) {
    loopfilter_sbrow_cols<uint16_t>(f, p, masks, sby, start_of_tile_row);
}
void quolt_loopfilter_sbrow_rows_8bpc(FrameDecodeContext *f, uint8_t *const p[3],
                                      LoopFilterMasks *masks, int sby) {
    loopfilter_sbrow_rows<uint8_t>(f, p, masks, sby);
}
void quolt_loopfilter_sbrow_rows_16bpc(FrameDecodeContext *f, uint16_t *const p[3],
                                       LoopFilterMasks *masks, int sby) {
    loopfilter_sbrow_rows<uint16_t>(f, p, masks, sby);
}
