// Deblocking edge masks, levels and limits.
#include "lf_mask.h"

#include <cstring>

#include "common.h"
#include "levels.h"
#include "tables.h"

// ORs the bits of positions p .. p + n - 1 (p + n <= 32) into a pair of
// 16-bit words split at bit `split` (16, or 8 along a subsampled chroma
// direction). Formed in 64 bits so that a run of all 32 positions is exact.
// A word whose bits are all outside the run is not written at all: the two
// halves can belong to different tiles (64-pixel tiles in one 128-pixel
// area), which other workers update at the same time.
static inline void or_run(uint16_t w[2], const int p, const int n, const int split) {
    // For p = 14, n = 4 and split = 16 the run is 0x3C000, which gives lo = 0xC000 (positions 14
    // and 15) and hi = 0x3 (positions 16 and 17).
    const uint64_t v = ((uint64_t(1) << n) - 1) << p;
    const uint16_t lo = (uint16_t)(v & ((1u << split) - 1)), hi = (uint16_t)(v >> split);
    if (lo) w[0] |= lo;
    if (hi) w[1] |= hi;
}

// Touches only the word that holds position p, which keeps the rule of or_run that the other half
// may belong to another worker.
static inline void or_bit(uint16_t w[2], const int p, const int split) {
    if (p < split)
        w[0] |= (uint16_t)(1u << p);
    else
        w[1] |= (uint16_t)(1u << (p - split));
}

// Class and step scratch of the luma transform tree of one inter block:
// [d][0] the class across direction d (0 width, 1 height) of the transform
// covering each 4x4 position, [d][1] the transform's extent in 4x4 units at
// its first column (d = 0, every row) or first row (d = 1, every column).
typedef uint8_t TxClassScratch[2][2][32][32];

// Follows the split bits down from one largest transform and records each leaf in the scratch. A
// square splits into four, a wide transform into two side by side and a tall one into two stacked;
// r and c are the row and column of the transform in the grid of its depth.
static void walk_tx_split(TxClassScratch s, const int y, const int x, const int tx,
                          const int depth, const int r, const int c, const uint16_t tx_split[2]) {
    const TxfmDimensions *const t = &quolt_txfm_dimensions[tx];
    // Split bits exist for depths 0 and 1 only, and a 4x4 cannot split further. At depth 1, row 1
    // and column 2 test bit 6 of tx_split[1].
    if (depth <= 1 && tx != TX_4X4 && ((tx_split[depth] >> (4 * r + c)) & 1)) {
        const int sub = t->sub;
        const int hw = t->w >> 1, hh = t->h >> 1;
        walk_tx_split(s, y, x, sub, depth + 1, 2 * r, 2 * c, tx_split);
        if (t->w >= t->h) walk_tx_split(s, y, x + hw, sub, depth + 1, 2 * r, 2 * c + 1, tx_split);
        if (t->h >= t->w) {
            walk_tx_split(s, y + hh, x, sub, depth + 1, 2 * r + 1, 2 * c, tx_split);
            if (t->w == t->h)
                walk_tx_split(s, y + hh, x + hw, sub, depth + 1, 2 * r + 1, 2 * c + 1, tx_split);
        }
        return;
    }
    // Luma edge masks have three classes, so larger sizes all share class 2.
    const uint8_t cw = (uint8_t)imin(t->lw, 2), ch = (uint8_t)imin(t->lh, 2);
    for (int j = 0; j < t->h; j++) {
        memset(&s[0][0][y + j][x], cw, t->w);
        memset(&s[1][0][y + j][x], ch, t->w);
        // The width is needed at the first column only, because the edge walk hops from one
        // transform start to the next; the height below is written along the first row for the
        // same reason.
        s[0][1][y + j][x] = t->w;
    }
    memset(&s[1][1][y][x], t->h, t->w);
}

// Builds the transform layout in a scratch, marks the outer edges against the neighbour contexts,
// then the inner edges, and stores the contexts last. That order matters: `above` and `left` still
// describe the neighbours until the final two loops overwrite them.
static void set_y_edge_masks_var_tx(uint16_t (*const edges)[32][3][2], const int by4, const int bx4,
                                    const int w4, const int h4, const int skip, const int max_tx,
                                    const uint16_t tx_split[2], uint8_t *const above,
                                    uint8_t *const left) {
    // Left uninitialised on purpose of speed or not, it is read only at positions inside the
    // visible block, which the walks below have covered.
    TxClassScratch s;
    const TxfmDimensions *const t = &quolt_txfm_dimensions[max_tx];
    for (int y = 0, y_off = 0; y < h4; y += t->h, y_off++)
        for (int x = 0, x_off = 0; x < w4; x += t->w, x_off++)
            walk_tx_split(s, y, x, max_tx, 0, y_off, x_off, tx_split);

    // An edge takes the smaller class of its two sides, so a class 2 transform next to a class 0
    // neighbour is marked as class 0.
    for (int y = 0; y < h4; y++)
        or_bit(edges[0][bx4][imin(s[0][0][y][0], left[y])], by4 + y, 16);
    for (int x = 0; x < w4; x++)
        or_bit(edges[1][by4][imin(s[1][0][0][x], above[x])], bx4 + x, 16);

    if (!skip) {
        for (int y = 0; y < h4; y++) {
            int prev = s[0][0][y][0];
            // Hops along one row from transform to transform: widths of 4, 2 and 2 in a block 8
            // units wide mark edges at x = 4 and x = 6, and the walk ends at 8.
            for (int x = s[0][1][y][0]; x < w4; x += s[0][1][y][x]) {
                const int cur = s[0][0][y][x];
                or_bit(edges[0][bx4 + x][imin(cur, prev)], by4 + y, 16);
                prev = cur;
            }
        }
        for (int x = 0; x < w4; x++) {
            int prev = s[1][0][0][x];
            for (int y = s[1][1][0][x]; y < h4; y += s[1][1][y][x]) {
                const int cur = s[1][0][y][x];
                or_bit(edges[1][by4 + y][imin(cur, prev)], bx4 + x, 16);
                prev = cur;
            }
        }
    }

    // The contexts keep the classes of the last visible column and row, which are the sides that
    // the blocks to the right and below will touch.
    for (int y = 0; y < h4; y++) left[y] = s[0][0][y][w4 - 1];
    for (int x = 0; x < w4; x++) above[x] = s[1][0][h4 - 1][x];
}

// Luma of an intra block: one transform size over the whole block.
static void set_y_edge_masks_intra(uint16_t (*const edges)[32][3][2], const int by4,
                                   const int bx4, const int w4, const int h4, const int tx,
                                   uint8_t *const above, uint8_t *const left) {
    const TxfmDimensions *const t = &quolt_txfm_dimensions[tx];
    const int twc = imin(t->lw, 2), thc = imin(t->lh, 2);
    for (int y = 0; y < h4; y++) or_bit(edges[0][bx4][imin(twc, left[y])], by4 + y, 16);
    for (int x = 0; x < w4; x++) or_bit(edges[1][by4][imin(thc, above[x])], bx4 + x, 16);
    // Inner edges have the same transform on both sides, so no minimum is needed and a whole edge
    // is set in one run. With w4 = 16 and transforms 4 units wide, these are columns 4, 8 and 12.
    for (int x = t->w; x < w4; x += t->w) or_run(edges[0][bx4 + x][twc], by4, h4, 16);
    for (int y = t->h; y < h4; y += t->h) or_run(edges[1][by4 + y][thc], bx4, w4, 16);
    // The contexts may be replaced only now, after the outer edges above have read the neighbours'
    // values.
    memset(above, thc, w4);
    memset(left, twc, h4);
}

// Chroma counterpart of the luma functions, for intra and inter alike: one transform size covers
// the block, and `skip` drops the inner edges while the outer edges and contexts are still
// updated.
static void set_uv_edge_masks(uint16_t (*const edges)[32][2][2], const int cby4, const int cbx4,
                              const int cw4, const int ch4, const int skip, const int tx,
                              uint8_t *const above, uint8_t *const left, const int ss_hor,
                              const int ss_ver) {
    const TxfmDimensions *const t = &quolt_txfm_dimensions[tx];
    // Chroma edges have two classes only, so every non-zero size value becomes class 1.
    const int twc = t->lw != 0, thc = t->lh != 0;
    // Vertical edges count rows (split by the vertical subsampling),
    // horizontal edges count columns (split by the horizontal one).
    const int vsplit = ss_ver ? 8 : 16, hsplit = ss_hor ? 8 : 16;
    for (int y = 0; y < ch4; y++) or_bit(edges[0][cbx4][imin(twc, left[y])], cby4 + y, vsplit);
    for (int x = 0; x < cw4; x++) or_bit(edges[1][cby4][imin(thc, above[x])], cbx4 + x, hsplit);
    if (!skip) {
        for (int x = t->w; x < cw4; x += t->w) or_run(edges[0][cbx4 + x][twc], cby4, ch4, vsplit);
        for (int y = t->h; y < ch4; y += t->h) or_run(edges[1][cby4 + y][thc], cbx4, cw4, hsplit);
    }
    memset(above, thc, cw4);
    memset(left, twc, ch4);
}

// Fills a rectangle of the map with two neighbouring bytes per entry: idx 0 writes the two luma
// levels, idx 2 the U and V levels. The other two bytes stay untouched, so luma and chroma can be
// written separately.
static void set_levels(uint8_t (*level_map)[4], const ptrdiff_t stride, const int x0, const int y0,
                       const int w, const int h, const int idx, const uint8_t a, const uint8_t b) {
    level_map += y0 * stride + x0;
    for (int y = 0; y < h; y++, level_map += stride)
        for (int x = 0; x < w; x++) {
            level_map[x][idx] = a;
            level_map[x][idx + 1] = b;
        }
}

// Shared body of both entry points. Luma and chroma are clipped to the frame separately, and
// chroma is handled even if no luma part was visible. tx_split is read only on the inter path, so
// the intra caller can pass null.
static void create_lf_mask(LoopFilterMasks *const masks, uint8_t (*const level_map)[4],
                           const ptrdiff_t level_stride, const uint8_t (*const levels)[8][2],
                           const int bx, const int by, const int frame_w4, const int frame_h4,
                           const int inter, const int skip, const int shape, const int luma_tx,
                           const uint16_t *const tx_split, const int chroma_tx, const int layout,
                           uint8_t *const above_y, uint8_t *const left_y, uint8_t *const above_uv,
                           uint8_t *const left_uv) {
    const uint8_t *const dim = quolt_block_dimensions[shape];
    const int bw4 = dim[0], bh4 = dim[1];
    // A block 16 units wide at bx = 264 in a frame of 270 units keeps w4 = 6; its column inside
    // the 128x128 area is 264 & 31 = 8.
    const int w4 = imin(frame_w4 - bx, bw4), h4 = imin(frame_h4 - by, bh4);
    const int bx4 = bx & 31, by4 = by & 31;

    if (w4 > 0 && h4 > 0) {
        set_levels(level_map, level_stride, bx, by, w4, h4, 0, levels[0][0][0], levels[1][0][0]);
        if (inter)
            set_y_edge_masks_var_tx(masks->luma_edges, by4, bx4, w4, h4, skip, luma_tx, tx_split,
                                    above_y, left_y);
        else
            set_y_edge_masks_intra(masks->luma_edges, by4, bx4, w4, h4, luma_tx, above_y, left_y);
    }

    // Only above_uv is tested, so a caller passing it must pass a valid left_uv too.
    if (!above_uv) return;
    const int ss_ver = layout == LAYOUT_I420, ss_hor = layout != LAYOUT_I444;
    // Sizes round up and positions round down, so under 4:2:0 a block one unit wide at bx = 5
    // still covers one chroma unit, at column 2.
    const int cw4 = imin(((frame_w4 + ss_hor) >> ss_hor) - (bx >> ss_hor), (bw4 + ss_hor) >> ss_hor);
    const int ch4 = imin(((frame_h4 + ss_ver) >> ss_ver) - (by >> ss_ver), (bh4 + ss_ver) >> ss_ver);
    if (cw4 <= 0 || ch4 <= 0) return;
    // Chroma levels go to subsampled coordinates with the unchanged luma stride, the same
    // addressing the deblocking drivers use.
    set_levels(level_map, level_stride, bx >> ss_hor, by >> ss_ver, cw4, ch4, 2, levels[2][0][0],
               levels[3][0][0]);
    set_uv_edge_masks(masks->chroma_edges, by4 >> ss_ver, bx4 >> ss_hor, cw4, ch4,
                      inter ? skip : 0, chroma_tx, above_uv, left_uv, ss_hor, ss_ver);
}

void quolt_create_lf_mask_intra(LoopFilterMasks *const masks, uint8_t (*const level_map)[4],
                                const ptrdiff_t level_stride, const uint8_t (*const levels)[8][2],
                                const int bx, const int by, const int frame_w4, const int frame_h4,
                                const int shape, const int luma_tx, const int chroma_tx,
                                const int layout, uint8_t *const above_y, uint8_t *const left_y,
                                uint8_t *const above_uv, uint8_t *const left_uv) {
    // The two zeros are `inter` and `skip`: an intra block records its inner edges whether or not
    // it has a residual.
    create_lf_mask(masks, level_map, level_stride, levels, bx, by, frame_w4, frame_h4, 0, 0, shape,
                   luma_tx, nullptr, chroma_tx, layout, above_y, left_y, above_uv, left_uv);
}

void quolt_create_lf_mask_inter(LoopFilterMasks *const masks, uint8_t (*const level_map)[4],
                                const ptrdiff_t level_stride, const uint8_t (*const levels)[8][2],
                                const int bx, const int by, const int frame_w4, const int frame_h4,
                                const int skip, const int shape, const int luma_tx,
                                const uint16_t tx_split[2], const int chroma_tx, const int layout,
                                uint8_t *const above_y, uint8_t *const left_y,
                                uint8_t *const above_uv, uint8_t *const left_uv) {
    create_lf_mask(masks, level_map, level_stride, levels, bx, by, frame_w4, frame_h4, 1, skip,
                   shape, luma_tx, tx_split, chroma_tx, layout, above_y, left_y, above_uv, left_uv);
}

// ---------------------------------------------------------------------------
// Levels and limits.

// One [reference][mode class] slice for base level L, delta D and segment
// delta G.
static void calc_lf_slice(uint8_t (*const out)[2], const int L, const int D, const int G,
                          const quolt::LoopFilterDeltas *const deltas) {
    // The clip between the two additions affects the result: L = 60, D = 10 and G = -5 give 63 and
    // then 58, whereas a single clip at the end would give 63.
    const int base = iclip(iclip(L + D, 0, 63) + G, 0, 63);
    if (!deltas) {
        memset(out, base, 8 * 2);
        return;
    }
    // Deltas count double from level 32 up: a base of 40 gives sh = 1, so a total delta of -1
    // lowers the level to 38.
    const int sh = base >> 5;
    // Reference 0 uses no mode delta, so both mode slots hold the same level.
    out[0][0] = out[0][1] = (uint8_t)iclip(base + deltas->ref_deltas[0] * (1 << sh), 0, 63);
    for (int r = 1; r < 8; r++)
        for (int m = 0; m < 2; m++) {
            const int d = deltas->mode_deltas[m] + deltas->ref_deltas[r];
            out[r][m] = (uint8_t)iclip(base + d * (1 << sh), 0, 63);
        }
}

void quolt_calc_lf_values(FilterLevelTable out, const quolt::FrameHeader *const hdr,
                          const int8_t delta_lf[4]) {
    const quolt::SegmentationParams *const seg = &hdr->segmentation_params;
    const quolt::LoopFilterParams *const lf = &hdr->loop_filter_params;
    const int n = seg->segmentation_enabled ? 8 : 1;
    // With both luma levels at zero the chroma levels are cleared as well, whatever the header
    // gives for U and V.
    if (!lf->loop_filter_level[0] && !lf->loop_filter_level[1]) {
        memset(out, 0, sizeof(out[0]) * n);
        return;
    }
    const quolt::LoopFilterDeltas *const deltas =
        lf->loop_filter_delta_enabled ? &lf->loop_filter_deltas : nullptr;
    // As a multiplier of the delta index, k = 0 makes all four slices use delta_lf[0], and k = 1
    // gives each slice its own entry.
    const int k = hdr->delta_params.delta_lf_multi ? 1 : 0;
    for (int s = 0; s < n; s++) {
        const quolt::SegmentFeatureValues *const f = &seg->seg_data.features[s];
        const int gyv = seg->segmentation_enabled ? f->delta_lf_y_v : 0;
        const int gyh = seg->segmentation_enabled ? f->delta_lf_y_h : 0;
        const int gu = seg->segmentation_enabled ? f->delta_lf_u : 0;
        const int gv = seg->segmentation_enabled ? f->delta_lf_v : 0;
        calc_lf_slice(out[s][0], lf->loop_filter_level[0], delta_lf[0], gyv, deltas);
        calc_lf_slice(out[s][1], lf->loop_filter_level[1], delta_lf[k], gyh, deltas);
        // A chroma level of zero has to stay zero; passing it through calc_lf_slice could let a
        // positive delta raise it.
        if (lf->loop_filter_level_u)
            calc_lf_slice(out[s][2], lf->loop_filter_level_u, delta_lf[2 * k], gu, deltas);
        else
            memset(out[s][2], 0, sizeof(out[s][2]));
        if (lf->loop_filter_level_v)
            calc_lf_slice(out[s][3], lf->loop_filter_level_v, delta_lf[3 * k], gv, deltas);
        else
            memset(out[s][3], 0, sizeof(out[s][3]));
    }
}

void quolt_calc_eih(FilterLimitLut *const lut, const int sharpness) {
    const int shift = (sharpness + 3) >> 2;
    // A sharpness of 4 gives shift 1 and cap 5, so level 40 gets an interior limit of 5 and an
    // edge limit of 2 * 42 + 5 = 89.
    const int cap = sharpness ? 9 - sharpness : 255;
    for (int level = 0; level < 64; level++) {
        int i = level >> shift;
        // The lower bound of 1 is applied last, so even level 0 has a non-zero interior limit. The
        // largest edge limit, at level 63 and sharpness 0, is 193 and fits a byte.
        i = imax(imin(i, cap), 1);
        lut->interior_limit[level] = (uint8_t)i;
        lut->edge_limit[level] = (uint8_t)(2 * (level + 2) + i);
    }
    lut->sharp[0] = (uint64_t)shift;
    lut->sharp[1] = (uint64_t)cap;
}
