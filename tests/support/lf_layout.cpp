// Random block layouts for the deblocking tests (see lf_layout.h).
#include "lf_layout.h"

#include <algorithm>
#include <cstring>

#include "levels.h"
#include "tables.h"

namespace quolt_test {

namespace {

// Linear search of the library's table; dimensions that match no entry give -1, which shape_ok
// turns into a refusal.
int shape_of(int w4, int h4) {
    for (int s = 0; s < N_BS_SIZES; s++)
        if (quolt_block_dimensions[s][0] == w4 && quolt_block_dimensions[s][1] == h4) return s;
    return -1;
}

// Transform size with the given dimensions in 4x4 units.
int tx_of(int w4, int h4) {
    // The first matching entry wins, and -1 means no transform has these dimensions.
    // ref_transform_tree stores the result unchecked, so its regions must shrink to real transform
    // sizes.
    for (int t = 0; t < N_RECT_TX_SIZES; t++)
        if (quolt_txfm_dimensions[t].w == w4 && quolt_txfm_dimensions[t].h == h4) return t;
    return -1;
}

// Draws the blocks and appends them to L.blocks. It reads the frame size, layout and subsampling
// from L, so build_layout has to set those before it calls partition.
struct Gen {
    Rng &rng;
    Layout &L;
    int inter_frame;
    int lossless;

    void add_block(int bx, int by, int w4, int h4) {
        // A block that starts outside the frame is dropped. One that starts inside but hangs over
        // the edge is kept at full size, so code that walks its cells has to clip.
        if (bx >= L.mi_cols || by >= L.mi_rows) return;
        Block b{};
        b.bx = bx, b.by = by, b.w4 = w4, b.h4 = h4;
        b.shape = shape_of(w4, h4);
        b.intra = inter_frame ? rng.range(0, 2) == 0 : 1;
        b.skip = b.intra ? 0 : rng.range(0, 2) == 0;
        const int max_tx = quolt_max_txfm_size_for_bs[b.shape][0];
        if (lossless) {
            b.luma_tx = TX_4X4;
        } else if (b.intra) {
            b.luma_tx = max_tx;
            // Steps zero or more times down the sub chain, so intra blocks also get transforms
            // smaller than the largest their shape permits.
            for (int d = rng.range(0, 2); d > 0; d--) b.luma_tx = quolt_txfm_dimensions[b.luma_tx].sub;
        } else {
            b.luma_tx = max_tx;
            if (!b.skip) {
                // Skipped and lossless blocks leave both words at zero, so ref_var_tx finds no
                // split bit for them and keeps luma_tx whole.
                b.split[0] = (uint16_t)(rng.next() & 0xffff);
                b.split[1] = (uint16_t)(rng.next() & 0xffff);
            }
        }
        if (L.layout == LAYOUT_I400) {
            b.has_chroma = 0;
        } else {
            // Where chroma is subsampled, a block one unit wide or high leaves its chroma to the
            // neighbour at the odd position. Of four 1x1 blocks at (0,0), (1,0), (0,1) and (1,1)
            // in 4:2:0, the one at (1,1) carries the chroma of all four.
            b.has_chroma = !((L.ss_x && w4 == 1 && !(bx & 1)) || (L.ss_y && h4 == 1 && !(by & 1)));
        }
        // Column of the largest-transform table: 0 is luma, 1 to 3 are chroma in 4:2:0, 4:2:2 and
        // 4:4:4.
        const int li = L.layout == LAYOUT_I420 ? 1 : L.layout == LAYOUT_I422 ? 2 : 3;
        b.uv_tx = L.layout == LAYOUT_I400 ? 0 : lossless ? (int)TX_4X4 : (int)quolt_max_txfm_size_for_bs[b.shape][li];
        b.seg = rng.range(0, 7);
        b.ref = b.intra ? 0 : rng.range(1, 7);
        b.mode = b.intra ? 0 : rng.range(0, 1);
        L.blocks.push_back(b);
    }

    bool shape_ok(int w4, int h4) {
        const int s = shape_of(w4, h4);
        if (s < 0) return false;
        // In 4:2:2 a shape whose table entry for that layout is 0 is refused, which makes
        // partition draw again.
        return L.layout != LAYOUT_I422 || quolt_max_txfm_size_for_bs[s][2] != 0;
    }

    // Random partition of the n x n (4x4 units) square at (bx, by), blocks in
    // decode order.
    void partition(int bx, int by, int n) {
        // Ends the recursion for quadrants wholly outside the frame, so they consume no random
        // numbers.
        if (bx >= L.mi_cols || by >= L.mi_rows) return;
        // Each continue below leaves the switch and draws another kind, until one fits both n and
        // the chroma layout.
        for (;;) {
            const int kind = n == 1 ? 0 : rng.range(0, 5);
            const int h = n / 2, q = n / 4;
            switch (kind) {
            case 0:
                if (!shape_ok(n, n)) continue;
                add_block(bx, by, n, n);
                return;
            case 1:
                if (n < 2 || !shape_ok(n, h)) continue;
                add_block(bx, by, n, h);
                add_block(bx, by + h, n, h);
                return;
            case 2:
                if (n < 2 || !shape_ok(h, n)) continue;
                add_block(bx, by, h, n);
                add_block(bx + h, by, h, n);
                return;
            case 3:
                // The smallest split emits its four 1x1 blocks directly instead of recursing.
                // Column is i & 1 and row is i >> 1, so the bottom-right block comes last.
                if (n == 2) {
                    if (!shape_ok(1, 1)) continue;
                    for (int i = 0; i < 4; i++) add_block(bx + (i & 1), by + (i >> 1), 1, 1);
                    return;
                }
                partition(bx, by, h);
                partition(bx + h, by, h);
                partition(bx, by + h, h);
                partition(bx + h, by + h, h);
                return;
            case 4:
                // Four strips need n >= 4 to keep q at least 1, and AV1 has no four-way split of a
                // 128x128 block. For n = 8 this gives four 8x2 strips, 32x8 pixels each.
                if (n < 4 || n == 32 || !shape_ok(n, q)) continue;
                for (int i = 0; i < 4; i++) add_block(bx, by + i * q, n, q);
                return;
            default:
                if (n < 4 || n == 32 || !shape_ok(q, n)) continue;
                for (int i = 0; i < 4; i++) add_block(bx + i * q, by, q, n);
                return;
            }
        }
    }
};

// ---- reference: the AV1 transform layout of each block ------------------

// InterTxSizes through the var-tx tree; the split decision of the transform
// at tree index (r, c) of depth d is bit 4r + c of split[d].
static void ref_var_tx(std::vector<int> &inter_tx, const Layout &L, const Block &b, int row,
                       int col, int tx, int depth, int r, int c) {
    if (row >= L.mi_rows || col >= L.mi_cols) return;
    // The depth test comes before the bit lookup and keeps the index inside split's two entries.
    // At depth 1 the node at r = 1, c = 2 reads bit 6 of split[1].
    const int split = !(tx == TX_4X4 || depth == 2) && ((b.split[depth] >> (4 * r + c)) & 1);
    const int w4 = quolt_txfm_dimensions[tx].w, h4 = quolt_txfm_dimensions[tx].h;
    if (split) {
        const int sub = quolt_txfm_dimensions[tx].sub;
        const int sw = quolt_txfm_dimensions[sub].w, sh = quolt_txfm_dimensions[sub].h;
        // A child's index doubles the parent's and adds 1 in the second row or column, so node (1,
        // 0) has children in rows 2 and 3, columns 0 and 1.
        for (int i = 0; i < h4; i += sh)
            for (int j = 0; j < w4; j += sw)
                ref_var_tx(inter_tx, L, b, row + i, col + j, sub, depth + 1, 2 * r + (i > 0),
                           2 * c + (j > 0));
    } else {
        for (int i = 0; i < h4; i++)
            for (int j = 0; j < w4; j++)
                if (row + i < L.mi_rows && col + j < L.mi_cols)
                    inter_tx[(size_t)(row + i) * L.mi_cols + col + j] = tx;
    }
}

// Start positions are in pixels of the plane. A transform starting outside the plane is ignored,
// and one that crosses its edge is clipped cell by cell.
static void ref_transform_block(Layout &L, int plane, int startX, int startY, int tx) {
    const int subX = plane ? L.ss_x : 0, subY = plane ? L.ss_y : 0;
    const int maxX = (L.mi_cols * 4) >> subX, maxY = (L.mi_rows * 4) >> subY;
    if (startX >= maxX || startY >= maxY) return;
    const int stepX = quolt_txfm_dimensions[tx].w, stepY = quolt_txfm_dimensions[tx].h;
    // Row length of the plane's records. ref_edge computes the same value to read them, so the two
    // must change together.
    const int pc = (L.mi_cols + subX) >> subX;
    const int pr = (L.mi_rows + subY) >> subY;
    for (int i = 0; i < stepY; i++)
        for (int j = 0; j < stepX; j++) {
            const int y = (startY >> 2) + i, x = (startX >> 2) + j;
            if (y < pr && x < pc) L.lf_tx[plane][(size_t)y * pc + x] = tx;
        }
}

static void ref_transform_tree(Layout &L, const std::vector<int> &inter_tx, int startX,
                               int startY, int w, int h) {
    if (startX >= L.mi_cols * 4 || startY >= L.mi_rows * 4) return;
    // The transform recorded at the region's top-left corner decides whether the region is split
    // further, so ref_residual has to fill inter_tx before this walk.
    const int lumaTx = inter_tx[(size_t)(startY >> 2) * L.mi_cols + (startX >> 2)];
    const int lw = quolt_txfm_dimensions[lumaTx].w * 4, lh = quolt_txfm_dimensions[lumaTx].h * 4;
    if (w <= lw && h <= lh) {
        // The region's own size is recorded, not lumaTx. A 64x32 region over 16x16 transforms
        // halves to 32x32, then quarters to 16x16, and stops here.
        ref_transform_block(L, 0, startX, startY, tx_of(w / 4, h / 4));
    } else if (w > h) {
        ref_transform_tree(L, inter_tx, startX, startY, w / 2, h);
        ref_transform_tree(L, inter_tx, startX + w / 2, startY, w / 2, h);
    } else if (w < h) {
        ref_transform_tree(L, inter_tx, startX, startY, w, h / 2);
        ref_transform_tree(L, inter_tx, startX, startY + h / 2, w, h / 2);
    } else {
        ref_transform_tree(L, inter_tx, startX, startY, w / 2, h / 2);
        ref_transform_tree(L, inter_tx, startX + w / 2, startY, w / 2, h / 2);
        ref_transform_tree(L, inter_tx, startX, startY + h / 2, w / 2, h / 2);
        ref_transform_tree(L, inter_tx, startX + w / 2, startY + h / 2, w / 2, h / 2);
    }
}

// The residual walk of one block, recording LoopfilterTxSizes.
static void ref_residual(Layout &L, std::vector<int> &inter_tx, const Block &b) {
    // Gives each covered cell the block's base transform; for inter blocks the trees below then
    // overwrite it with the split sizes.
    for (int i = 0; i < b.h4; i++)
        for (int j = 0; j < b.w4; j++)
            if (b.by + i < L.mi_rows && b.bx + j < L.mi_cols)
                inter_tx[(size_t)(b.by + i) * L.mi_cols + b.bx + j] = b.luma_tx;
    // Inter luma: one tree per largest transform, each at its own index.
    if (!b.intra) {
        // A 128x128 block with 64x64 transforms has four trees, with r and c each 0 or 1. Their
        // depth 1 nodes reach index 3, so 4r + c still fits 16 bits.
        const int tw = quolt_txfm_dimensions[b.luma_tx].w, th = quolt_txfm_dimensions[b.luma_tx].h;
        for (int y = 0, r = 0; y < b.h4; y += th, r++)
            for (int x = 0, c = 0; x < b.w4; x += tw, c++)
                ref_var_tx(inter_tx, L, b, b.by + y, b.bx + x, b.luma_tx, 0, r, c);
    }
    // Blocks with a side above 64 pixels are walked in 64x64 chunks, all planes of one chunk
    // before the next. A 128x64 block gives wc = 2 and hc = 1.
    const int wc = b.w4 > 16 ? b.w4 / 16 : 1, hc = b.h4 > 16 ? b.h4 / 16 : 1;
    const int chunk_shape = (wc > 1 || hc > 1) ? BS_64x64 : b.shape;
    for (int cy = 0; cy < hc; cy++)
        for (int cx = 0; cx < wc; cx++) {
            const int rowc = b.by + (cy << 4), colc = b.bx + (cx << 4);
            for (int plane = 0; plane < 1 + 2 * b.has_chroma; plane++) {
                const int tx = plane ? b.uv_tx : b.luma_tx;
                const int subX = plane ? L.ss_x : 0, subY = plane ? L.ss_y : 0;
                const int pw = quolt_block_dimensions[chunk_shape][0], ph = quolt_block_dimensions[chunk_shape][1];
                // Plane residual size: the subsampled block, at least 4x4.
                const int n4w = plane ? (pw >> subX ? pw >> subX : 1) : pw;
                const int n4h = plane ? (ph >> subY ? ph >> subY : 1) : ph;
                // An inter block with 4x4 luma transforms can't split further, so the plain raster
                // walk records the same sizes as the tree would.
                if (!b.intra && plane == 0 && b.luma_tx != TX_4X4) {
                    ref_transform_tree(L, inter_tx, colc * 4, rowc * 4, n4w * 4, n4h * 4);
                } else {
                    const int stepX = quolt_txfm_dimensions[tx].w, stepY = quolt_txfm_dimensions[tx].h;
                    // Dividing before scaling aligns the chroma of an odd-positioned small block:
                    // with subX = 1, bx = 5 gives 8, the same origin as bx = 4.
                    const int baseX = (b.bx >> subX) * 4, baseY = (b.by >> subY) * 4;
                    for (int y = 0; y < n4h; y += stepY)
                        for (int x = 0; x < n4w; x += stepX)
                            ref_transform_block(L, plane, baseX + 4 * (x + ((cx << 4) >> subX)),
                                                baseY + 4 * (y + ((cy << 4) >> subY)), tx);
                }
            }
        }
}

// ---- building the layout and running the block functions ----------------

} // namespace

// Sets the geometry, draws the blocks, derives the reference records from them, then runs the
// library's mask functions over the same blocks. The random draws happen in a fixed order, so
// reordering them changes the layout a given seed produces.
void build_layout(Layout &L, Rng &rng, const LayoutParams &P) {
    L.width = P.width, L.height = P.height;
    L.w4 = (P.width + 3) >> 2, L.h4 = (P.height + 3) >> 2;
    // Rounded up to whole 8x8 units, so both counts are even: a width of 20 gives w4 = 5 but
    // mi_cols = 6.
    L.mi_cols = ((P.width + 7) >> 3) * 2, L.mi_rows = ((P.height + 7) >> 3) * 2;
    L.layout = P.layout;
    L.ss_x = P.layout == LAYOUT_I420 || P.layout == LAYOUT_I422;
    L.ss_y = P.layout == LAYOUT_I420;
    L.sb128_cols = (L.mi_cols + 31) >> 5, L.sb128_rows = (L.mi_rows + 31) >> 5;
    const int sb = P.sb128 ? 32 : 16;
    const int sb_cols = (L.mi_cols + sb - 1) / sb, sb_rows = (L.mi_rows + sb - 1) / sb;
    // The last entry is an end marker, so a list of n + 1 values describes n tiles.
    L.tile_col_sb = P.tile_col_sb.empty() ? std::vector<int>{0, sb_cols} : P.tile_col_sb;
    L.tile_row_sb = P.tile_row_sb.empty() ? std::vector<int>{0, sb_rows} : P.tile_row_sb;

    // Blocks of every superblock, in decode order inside the superblock.
    Gen g{rng, L, P.inter_frame, P.lossless};
    // Superblock k owns blocks sb_first[k] up to but excluding sb_first[k + 1]; the extra entry
    // closes the last one. This lets the mask pass visit superblocks in tile order although they
    // were drawn in raster order.
    std::vector<size_t> sb_first((size_t)sb_rows * sb_cols + 1);
    for (int y = 0, k = 0; y < sb_rows; y++)
        for (int x = 0; x < sb_cols; x++, k++) {
            sb_first[k] = L.blocks.size();
            g.partition(x * sb, y * sb, sb);
        }
    sb_first[(size_t)sb_rows * sb_cols] = L.blocks.size();

    L.block_at.assign((size_t)L.mi_rows * L.mi_cols, -1);
    for (size_t i = 0; i < L.blocks.size(); i++) {
        const Block &b = L.blocks[i];
        for (int y = 0; y < b.h4; y++)
            for (int x = 0; x < b.w4; x++)
                if (b.by + y < L.mi_rows && b.bx + x < L.mi_cols)
                    L.block_at[(size_t)(b.by + y) * L.mi_cols + b.bx + x] = (int)i;
    }
    for (int p = 0; p < 3; p++) L.lf_tx[p].assign((size_t)(L.mi_rows + 1) * (L.mi_cols + 1), -1);
    std::vector<int> inter_tx((size_t)L.mi_rows * L.mi_cols, -1);
    for (const Block &b : L.blocks) ref_residual(L, inter_tx, b);

    // Levels stay within 0 to 63. A plane or direction named in zero_levels takes 0 without
    // drawing a random number.
    for (int s = 0; s < 8; s++)
        for (int p = 0; p < 4; p++)
            for (int r = 0; r < 8; r++)
                for (int m = 0; m < 2; m++)
                    L.table[s][p][r][m] = (P.zero_levels >> p) & 1 ? 0 : (uint8_t)rng.range(0, 63);

    L.masks.assign((size_t)L.sb128_cols * L.sb128_rows, LoopFilterMasks{});
    L.level_stride = (L.mi_cols + 31) & ~31;
    // The fill 0xee lies above the highest level, 63, so entries the mask functions leave
    // unwritten can be told apart.
    L.level_map.assign((size_t)L.level_stride * L.sb128_rows * 32 * 4, 0xee);

    // Contexts: the above one reset at the start of each tile, the left one
    // at the start of each superblock row of a tile.
    const int n_tc = (int)L.tile_col_sb.size() - 1, n_tr = (int)L.tile_row_sb.size() - 1;
    const int lh = (L.mi_rows + 31) & ~31;
    L.tile_edge_tx.assign((size_t)n_tc * (lh + (lh >> L.ss_y)), 0xdd);
    L.tile_bottom_y.assign(n_tr, std::vector<uint8_t>(L.mi_cols + 32, 0xdd));
    L.tile_bottom_uv.assign(n_tr, std::vector<uint8_t>(L.mi_cols + 32, 0xdd));
    // The 32 spare entries are needed because resets cover whole superblocks, which can reach past
    // the frame: mi_cols = 2 with 128x128 superblocks still writes 32 entries.
    std::vector<uint8_t> above_y(L.mi_cols + 32), left_y(L.mi_rows + 32);
    std::vector<uint8_t> above_uv(L.mi_cols + 32), left_uv(L.mi_rows + 32);
    for (int tr = 0; tr < n_tr; tr++) {
        for (int tc = 0; tc < n_tc; tc++) {
            const int x0 = L.tile_col_sb[tc] * sb, x1 = L.tile_col_sb[tc + 1] * sb;
            // 2 is the largest luma class in ref_edge's numbering, and the 1 used for chroma below
            // is the largest chroma class.
            for (int x = x0; x < x1; x++) above_y[x] = 2;
            for (int x = x0 >> L.ss_x; x < (x1 >> L.ss_x); x++) above_uv[x] = 1;
        }
        for (int sby = L.tile_row_sb[tr]; sby < L.tile_row_sb[tr + 1]; sby++)
            for (int tc = 0; tc < n_tc; tc++) {
                for (int y = 0; y < sb; y++) left_y[sby * sb + y] = 2;
                for (int y = 0; y < (sb >> L.ss_y); y++) left_uv[((sby * sb) >> L.ss_y) + y] = 1;
                for (int sbx = L.tile_col_sb[tc]; sbx < L.tile_col_sb[tc + 1]; sbx++) {
                    const size_t k = (size_t)sby * sb_cols + sbx;
                    for (size_t i = sb_first[k]; i < sb_first[k + 1]; i++) {
                        const Block &b = L.blocks[i];
                        // Masks are kept per 128x128 area, so with 64x64 superblocks up to four of
                        // them share one entry.
                        LoopFilterMasks *m = &L.masks[(size_t)(b.by >> 5) * L.sb128_cols + (b.bx >> 5)];
                        // Points into the table at this block's segment, ref and mode. Each step
                        // of lv advances 16 bytes, one plane or direction, so lv[p][0][0] reads
                        // table[seg][p][ref][mode].
                        const uint8_t (*lv)[8][2] =
                            (const uint8_t (*)[8][2]) & L.table[b.seg][0][b.ref][b.mode];
                        // Blocks without chroma pass null contexts; the neighbour that carries the
                        // chroma passes the real ones.
                        uint8_t *auv = b.has_chroma ? &above_uv[b.bx >> L.ss_x] : nullptr;
                        uint8_t *luv = b.has_chroma ? &left_uv[b.by >> L.ss_y] : nullptr;
                        uint8_t(*lm)[4] = (uint8_t(*)[4])L.level_map.data();
                        if (b.intra)
                            quolt_create_lf_mask_intra(m, lm, L.level_stride, lv, b.bx, b.by, L.w4,
                                                       L.h4, b.shape, b.luma_tx, b.uv_tx, L.layout,
                                                       &above_y[b.bx], &left_y[b.by], auv, luv);
                        else
                            quolt_create_lf_mask_inter(m, lm, L.level_stride, lv, b.bx, b.by, L.w4,
                                                       L.h4, b.skip, b.shape, b.luma_tx, b.split,
                                                       b.uv_tx, L.layout, &above_y[b.bx],
                                                       &left_y[b.by], auv, luv);
                    }
                }
                // The classes along the tile's right edge, for the next tile.
                uint8_t *const ey = &L.tile_edge_tx[(size_t)tc * lh + sby * sb];
                // Chroma follows the luma of all tile columns. With two columns, lh = 64 and ss_y
                // = 1, chroma starts at 128 and the second column's at 160.
                uint8_t *const ec = &L.tile_edge_tx[(size_t)n_tc * lh + (size_t)tc * (lh >> L.ss_y) +
                                                    ((sby * sb) >> L.ss_y)];
                // Must run before the next tile column resets the left context for this superblock
                // row.
                for (int y = 0; y < sb; y++) ey[y] = left_y[sby * sb + y];
                for (int y = 0; y < (sb >> L.ss_y); y++) ec[y] = left_uv[((sby * sb) >> L.ss_y) + y];
            }
        // Saved once every tile column of this row is finished, because the next tile row resets
        // the above context.
        L.tile_bottom_y[tr] = above_y;
        L.tile_bottom_uv[tr] = above_uv;
    }
}

// The position must lie inside mi_rows x mi_cols and be covered by a block, as the stored index is
// used without a test for -1.
const Block &block_at(const Layout &L, int row, int col) {
    return L.blocks[L.block_at[(size_t)row * L.mi_cols + col]];
}

// The AV1 edge loop for one 4x4 edge: -1 when not filtered, else the filter
// class (luma 0..2 for 4, 8, 16; chroma 0..1 for 4, 6).
int ref_edge(const Layout &L, int plane, int pass, int row, int col) {
    const int subX = plane ? L.ss_x : 0, subY = plane ? L.ss_y : 0;
    const int x = col * 4, y = row * 4;
    // Chroma reads the odd row or column of each subsampled pair, where the block that carries the
    // chroma sits. x and y are taken beforehand and keep the original position.
    row |= subY;
    col |= subX;
    // Tests the exact pixel size, not the rounded one: at width 20, column 5 exists in the records
    // but starts at x = 20 and is not filtered.
    if (x >= L.width || y >= L.height) return -1;
    if (pass == 0 && x == 0) return -1;
    if (pass == 1 && y == 0) return -1;
    const int xP = x >> subX, yP = y >> subY;
    // Steps back one 4x4 unit of the plane, across the edge. For a vertical 4:2:0 chroma edge at
    // col 4, col becomes 5 and prevCol 3, which are chroma columns 2 and 1.
    const int prevRow = row - (pass << subY), prevCol = col - ((1 - pass) << subX);
    const Block &b = block_at(L, row, col);
    const int pc = (L.mi_cols + subX) >> subX;
    const int txSz = L.lf_tx[plane][(size_t)(row >> subY) * pc + (col >> subX)];
    const int prevTxSz = L.lf_tx[plane][(size_t)(prevRow >> subY) * pc + (prevCol >> subX)];
    // Plane block size in pixels (subsampled, at least 4).
    int bw = quolt_block_dimensions[b.shape][0] * 4, bh = quolt_block_dimensions[b.shape][1] * 4;
    if (plane) bw = bw >> subX < 4 ? 4 : bw >> subX, bh = bh >> subY < 4 ? 4 : bh >> subY;
    // The remainder finds block edges because partition places each block at a multiple of its own
    // size.
    const int isBlockEdge = pass == 0 ? xP % bw == 0 : yP % bh == 0;
    const int tw = quolt_txfm_dimensions[txSz].w * 4, th = quolt_txfm_dimensions[txSz].h * 4;
    const int isTxEdge = pass == 0 ? xP % tw == 0 : yP % th == 0;
    // Inside a skipped inter block the transform edges are left alone; its outer edges still
    // count.
    const int apply = isTxEdge && (isBlockEdge || !b.skip || b.intra);
    if (!apply) return -1;
    // The smaller transform across the edge limits the filter: 64 beside 8 gives 8, luma class 1.
    // Chroma is capped at 8, so 32 beside 16 also ends in class 1.
    const int base = pass == 0 ? std::min(tw, quolt_txfm_dimensions[prevTxSz].w * 4)
                               : std::min(th, quolt_txfm_dimensions[prevTxSz].h * 4);
    const int size = std::min(plane ? 8 : 16, base);
    return size == 4 ? 0 : size == 8 ? 1 : 2;
}


} // namespace quolt_test
