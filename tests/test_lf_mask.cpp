// Deblocking masks, levels and limits against a direct transcription of the
// AV1 loop-filter rules: the edge loop (transform edges, block edges, skip and
// intra), the filter size of each edge, the level selection with delta-lf,
// segment features and mode/reference deltas, and the limit derivation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lf_mask.h"
#include "levels.h"
#include "tables.h"

namespace {

struct Rng {
    uint32_t s;
    explicit Rng(uint32_t seed) : s(seed ? seed : 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int range(int lo, int hi) { return lo + (int)(next() % (uint32_t)(hi - lo + 1)); }
};

static int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

static int shape_of(int w4, int h4) {
    for (int s = 0; s < N_BS_SIZES; s++)
        if (quolt_block_dimensions[s][0] == w4 && quolt_block_dimensions[s][1] == h4) return s;
    return -1;
}

// Transform size with the given dimensions in 4x4 units.
static int tx_of(int w4, int h4) {
    for (int t = 0; t < N_RECT_TX_SIZES; t++)
        if (quolt_txfm_dimensions[t].w == w4 && quolt_txfm_dimensions[t].h == h4) return t;
    return -1;
}

struct Block {
    int bx, by, shape, w4, h4;
    int intra, skip;
    int luma_tx;         // intra: the transform; inter: the largest
    uint16_t split[2];   // inter transform-tree split bits
    int uv_tx;
    int has_chroma;
    int seg, ref, mode;  // slice of the level table
};

// A frame of random blocks, the masks and level map the block functions
// produce, and the AV1 per-4x4 records the reference reads.
struct Layout {
    int width, height;     // pixels
    int w4, h4;            // exact 4x4 sizes
    int mi_cols, mi_rows;  // 4x4 sizes rounded up to 8x8
    int layout, ss_x, ss_y;
    int sb128_cols, sb128_rows;
    std::vector<Block> blocks;
    std::vector<int> block_at;                  // [mi_rows][mi_cols] block index, -1 none
    std::vector<int> lf_tx[3];                  // LoopfilterTxSizes per plane
    std::vector<LoopFilterMasks> masks;
    std::vector<uint8_t> level_map;             // 4 bytes per 4x4
    ptrdiff_t level_stride;
    FilterLevelTable table;
};

struct Gen {
    Rng &rng;
    Layout &L;
    int inter_frame;
    int lossless;

    void add_block(int bx, int by, int w4, int h4) {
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
            for (int d = rng.range(0, 2); d > 0; d--) b.luma_tx = quolt_txfm_dimensions[b.luma_tx].sub;
        } else {
            b.luma_tx = max_tx;
            if (!b.skip) {
                b.split[0] = (uint16_t)(rng.next() & 0xffff);
                b.split[1] = (uint16_t)(rng.next() & 0xffff);
            }
        }
        if (L.layout == LAYOUT_I400) {
            b.has_chroma = 0;
        } else {
            b.has_chroma = !((L.ss_x && w4 == 1 && !(bx & 1)) || (L.ss_y && h4 == 1 && !(by & 1)));
        }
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
        return L.layout != LAYOUT_I422 || quolt_max_txfm_size_for_bs[s][2] != 0;
    }

    // Random partition of the n x n (4x4 units) square at (bx, by), blocks in
    // decode order.
    void partition(int bx, int by, int n) {
        if (bx >= L.mi_cols || by >= L.mi_rows) return;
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
    const int split = !(tx == TX_4X4 || depth == 2) && ((b.split[depth] >> (4 * r + c)) & 1);
    const int w4 = quolt_txfm_dimensions[tx].w, h4 = quolt_txfm_dimensions[tx].h;
    if (split) {
        const int sub = quolt_txfm_dimensions[tx].sub;
        const int sw = quolt_txfm_dimensions[sub].w, sh = quolt_txfm_dimensions[sub].h;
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

static void ref_transform_block(Layout &L, int plane, int startX, int startY, int tx) {
    const int subX = plane ? L.ss_x : 0, subY = plane ? L.ss_y : 0;
    const int maxX = (L.mi_cols * 4) >> subX, maxY = (L.mi_rows * 4) >> subY;
    if (startX >= maxX || startY >= maxY) return;
    const int stepX = quolt_txfm_dimensions[tx].w, stepY = quolt_txfm_dimensions[tx].h;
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
    const int lumaTx = inter_tx[(size_t)(startY >> 2) * L.mi_cols + (startX >> 2)];
    const int lw = quolt_txfm_dimensions[lumaTx].w * 4, lh = quolt_txfm_dimensions[lumaTx].h * 4;
    if (w <= lw && h <= lh) {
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
    for (int i = 0; i < b.h4; i++)
        for (int j = 0; j < b.w4; j++)
            if (b.by + i < L.mi_rows && b.bx + j < L.mi_cols)
                inter_tx[(size_t)(b.by + i) * L.mi_cols + b.bx + j] = b.luma_tx;
    // Inter luma: one tree per largest transform, each at its own index.
    if (!b.intra) {
        const int tw = quolt_txfm_dimensions[b.luma_tx].w, th = quolt_txfm_dimensions[b.luma_tx].h;
        for (int y = 0, r = 0; y < b.h4; y += th, r++)
            for (int x = 0, c = 0; x < b.w4; x += tw, c++)
                ref_var_tx(inter_tx, L, b, b.by + y, b.bx + x, b.luma_tx, 0, r, c);
    }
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
                if (!b.intra && plane == 0 && b.luma_tx != TX_4X4) {
                    ref_transform_tree(L, inter_tx, colc * 4, rowc * 4, n4w * 4, n4h * 4);
                } else {
                    const int stepX = quolt_txfm_dimensions[tx].w, stepY = quolt_txfm_dimensions[tx].h;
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

static void build(Layout &L, Rng &rng, int width, int height, int layout, int sb128,
                  int inter_frame, int lossless) {
    L.width = width, L.height = height;
    L.w4 = (width + 3) >> 2, L.h4 = (height + 3) >> 2;
    L.mi_cols = ((width + 7) >> 3) * 2, L.mi_rows = ((height + 7) >> 3) * 2;
    L.layout = layout;
    L.ss_x = layout == LAYOUT_I420 || layout == LAYOUT_I422;
    L.ss_y = layout == LAYOUT_I420;
    L.sb128_cols = (L.mi_cols + 31) >> 5, L.sb128_rows = (L.mi_rows + 31) >> 5;
    Gen g{rng, L, inter_frame, lossless};
    const int sb = sb128 ? 32 : 16;
    for (int y = 0; y < L.mi_rows; y += sb)
        for (int x = 0; x < L.mi_cols; x += sb) g.partition(x, y, sb);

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

    for (int s = 0; s < 8; s++)
        for (int p = 0; p < 4; p++)
            for (int r = 0; r < 8; r++)
                for (int m = 0; m < 2; m++) L.table[s][p][r][m] = (uint8_t)rng.range(0, 63);

    L.masks.assign((size_t)L.sb128_cols * L.sb128_rows, LoopFilterMasks{});
    L.level_stride = L.mi_cols + 5;
    L.level_map.assign((size_t)L.level_stride * (L.mi_rows + 1) * 4, 0xee);

    // Frame-wide contexts (one tile), reset to the tile-start values.
    std::vector<uint8_t> above_y(L.mi_cols + 32, 2), left_y(L.mi_rows + 32, 2);
    std::vector<uint8_t> above_uv(L.mi_cols + 32, 1), left_uv(L.mi_rows + 32, 1);
    for (const Block &b : L.blocks) {
        LoopFilterMasks *m = &L.masks[(size_t)(b.by >> 5) * L.sb128_cols + (b.bx >> 5)];
        const uint8_t (*lv)[8][2] = (const uint8_t (*)[8][2]) & L.table[b.seg][0][b.ref][b.mode];
        uint8_t *auv = b.has_chroma ? &above_uv[b.bx >> L.ss_x] : nullptr;
        uint8_t *luv = b.has_chroma ? &left_uv[b.by >> L.ss_y] : nullptr;
        uint8_t(*lm)[4] = (uint8_t(*)[4])L.level_map.data();
        if (b.intra)
            quolt_create_lf_mask_intra(m, lm, L.level_stride, lv, b.bx, b.by, L.w4, L.h4, b.shape,
                                       b.luma_tx, b.uv_tx, L.layout, &above_y[b.bx],
                                       &left_y[b.by], auv, luv);
        else
            quolt_create_lf_mask_inter(m, lm, L.level_stride, lv, b.bx, b.by, L.w4, L.h4, b.skip,
                                       b.shape, b.luma_tx, b.split, b.uv_tx, L.layout,
                                       &above_y[b.bx], &left_y[b.by], auv, luv);
    }
}

// The AV1 edge loop for one 4x4 edge: -1 when not filtered, else the filter
// class (luma 0..2 for 4, 8, 16; chroma 0..1 for 4, 6).
static int ref_edge(const Layout &L, int plane, int pass, int row, int col) {
    const int subX = plane ? L.ss_x : 0, subY = plane ? L.ss_y : 0;
    const int x = col * 4, y = row * 4;
    row |= subY;
    col |= subX;
    if (x >= L.width || y >= L.height) return -1;
    if (pass == 0 && x == 0) return -1;
    if (pass == 1 && y == 0) return -1;
    const int xP = x >> subX, yP = y >> subY;
    const int prevRow = row - (pass << subY), prevCol = col - ((1 - pass) << subX);
    const Block &b = L.blocks[L.block_at[(size_t)row * L.mi_cols + col]];
    const int pc = (L.mi_cols + subX) >> subX;
    const int txSz = L.lf_tx[plane][(size_t)(row >> subY) * pc + (col >> subX)];
    const int prevTxSz = L.lf_tx[plane][(size_t)(prevRow >> subY) * pc + (prevCol >> subX)];
    // Plane block size in pixels (subsampled, at least 4).
    int bw = quolt_block_dimensions[b.shape][0] * 4, bh = quolt_block_dimensions[b.shape][1] * 4;
    if (plane) bw = bw >> subX < 4 ? 4 : bw >> subX, bh = bh >> subY < 4 ? 4 : bh >> subY;
    const int isBlockEdge = pass == 0 ? xP % bw == 0 : yP % bh == 0;
    const int tw = quolt_txfm_dimensions[txSz].w * 4, th = quolt_txfm_dimensions[txSz].h * 4;
    const int isTxEdge = pass == 0 ? xP % tw == 0 : yP % th == 0;
    const int apply = isTxEdge && (isBlockEdge || !b.skip || b.intra);
    if (!apply) return -1;
    const int base = pass == 0 ? std::min(tw, quolt_txfm_dimensions[prevTxSz].w * 4)
                               : std::min(th, quolt_txfm_dimensions[prevTxSz].h * 4);
    const int size = std::min(plane ? 8 : 16, base);
    return size == 4 ? 0 : size == 8 ? 1 : 2;
}

// The classes whose mask word has the bit of this edge, as a bit set.
static int mask_classes(const Layout &L, int plane, int pass, int r, int c) {
    const int sx = plane ? L.ss_x : 0, sy = plane ? L.ss_y : 0;
    const int unit_w = 32 >> sx, unit_h = 32 >> sy;
    const LoopFilterMasks &m = L.masks[(size_t)(r / unit_h) * L.sb128_cols + c / unit_w];
    const int ur = r % unit_h, uc = c % unit_w;
    const int pos = pass == 0 ? uc : ur, bit = pass == 0 ? ur : uc;
    const int split = plane ? (pass == 0 ? (sy ? 8 : 16) : (sx ? 8 : 16)) : 16;
    int set = 0;
    for (int cl = 0; cl < (plane ? 2 : 3); cl++) {
        const uint16_t *w = plane ? m.chroma_edges[pass][pos][cl] : m.luma_edges[pass][pos][cl];
        const uint32_t v = w[0] | (uint32_t)w[1] << split;
        if ((v >> bit) & 1) set |= 1 << cl;
    }
    return set;
}

static void check_layout(const Layout &L) {
    for (int plane = 0; plane < (L.layout == LAYOUT_I400 ? 1 : 2); plane++) {
        const int sx = plane ? L.ss_x : 0, sy = plane ? L.ss_y : 0;
        const int pw = plane ? (L.w4 + sx) >> sx : L.w4, ph = plane ? (L.h4 + sy) >> sy : L.h4;
        for (int pass = 0; pass < 2; pass++)
            for (int r = 0; r < ph; r++)
                for (int c = 0; c < pw; c++) {
                    if ((pass == 0 && c == 0) || (pass == 1 && r == 0)) continue;
                    const int want = ref_edge(L, plane, pass, r << sy, c << sx);
                    const int got = mask_classes(L, plane, pass, r, c);
                    ASSERT_EQ(got, want < 0 ? 0 : 1 << want)
                        << "plane " << plane << " pass " << pass << " 4x4 row " << r << " col " << c
                        << " size " << L.width << "x" << L.height << " layout " << L.layout;
                }
        // Levels: luma bytes at luma positions, chroma bytes at chroma positions.
        for (int r = 0; r < ph; r++)
            for (int c = 0; c < pw; c++) {
                const Block &b = L.blocks[L.block_at[(size_t)((r << sy) | sy) * L.mi_cols + ((c << sx) | sx)]];
                const uint8_t *e = &L.level_map[((size_t)r * L.level_stride + c) * 4];
                for (int k = 0; k < 2; k++) {
                    const int d = plane ? 2 + k : k;
                    ASSERT_EQ(e[d], L.table[b.seg][d][b.ref][b.mode]) << "level " << d << " at " << r << "," << c;
                }
            }
    }
}

TEST(LoopFilterMasks, RandomLayoutsMatchTheEdgeLoop) {
    Rng rng(0x1f2e3d4c);
    const int layouts[] = {LAYOUT_I420, LAYOUT_I422, LAYOUT_I444, LAYOUT_I400};
    for (int it = 0; it < 160; it++) {
        Layout L;
        const int w = rng.range(1, 300), h = rng.range(1, 300);
        build(L, rng, w, h, layouts[it & 3], (it >> 2) & 1, (it >> 3) % 3 != 0, it % 17 == 0);
        check_layout(L);
        if (HasFatalFailure()) return;
    }
}

// Blocks hanging over the frame edge write nothing outside the frame.
TEST(LoopFilterMasks, NothingRecordedOutsideTheFrame) {
    LoopFilterMasks m{};
    uint8_t map[32 * 32][4];
    memset(map, 0, sizeof(map));
    FilterLevelTable t;
    memset(t, 9, sizeof(t));
    uint8_t ay[32], ly[32], auv[32], luv[32];
    memset(ay, 0x77, 32), memset(ly, 2, 32), memset(auv, 0x77, 32), memset(luv, 0x77, 32);
    const uint8_t (*lv)[8][2] = (const uint8_t (*)[8][2]) & t[0][0][0][0];
    // A 64x64 intra block with 16x16 transforms in a frame 5x3 4x4 units large.
    quolt_create_lf_mask_intra(&m, map, 32, lv, 0, 0, 5, 3, BS_64x64, TX_16X16, TX_32X32,
                               LAYOUT_I420, ay, ly, auv, luv);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            const int inside_luma = x < 5 && y < 3, inside_chroma = x < 3 && y < 2;
            EXPECT_EQ(map[y * 32 + x][0], inside_luma ? 9 : 0);
            EXPECT_EQ(map[y * 32 + x][2], inside_chroma ? 9 : 0);
        }
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(ay[i], i < 5 ? 2 : 0x77) << i;
        EXPECT_EQ(auv[i], i < 3 ? 1 : 0x77) << i;
        EXPECT_EQ(luv[i], i < 2 ? 1 : 0x77) << i;
    }
    // Inner edge at column 4 only (8, 12 lie outside), rows 0..2.
    EXPECT_EQ(m.luma_edges[0][4][2][0], 0x7);
    EXPECT_EQ(m.luma_edges[0][8][2][0], 0);
    EXPECT_EQ(m.luma_edges[1][0][2][0], 0x1f);
    EXPECT_EQ(m.luma_edges[1][4][2][0], 0);
}

// A block without chroma leaves the chroma edges and level bytes untouched.
TEST(LoopFilterMasks, BlockWithoutChromaLeavesChromaAlone) {
    LoopFilterMasks m{};
    uint8_t map[8 * 8][4];
    memset(map, 0x55, sizeof(map));
    FilterLevelTable t;
    memset(t, 3, sizeof(t));
    uint8_t ay[32], ly[32];
    memset(ay, 2, 32), memset(ly, 2, 32);
    const uint16_t split[2] = {1, 0};
    quolt_create_lf_mask_inter(&m, map, 8, (const uint8_t (*)[8][2])t[0][0][0], 2, 2, 8, 8, 0,
                               BS_4x4, TX_4X4, split, TX_4X4, LAYOUT_I420, ay, ly, nullptr, nullptr);
    static const LoopFilterMasks zero{};
    EXPECT_EQ(0, memcmp(m.chroma_edges, zero.chroma_edges, sizeof(zero.chroma_edges)));
    EXPECT_EQ(map[2 * 8 + 2][0], 3);
    EXPECT_EQ(map[2 * 8 + 2][2], 0x55);
    EXPECT_EQ(map[1 * 8 + 1][2], 0x55);
}

// ---- levels ----------------------------------------------------------------

static quolt::FrameHeader random_header(Rng &rng) {
    quolt::FrameHeader h;
    memset(&h, 0, sizeof(h));
    quolt::LoopFilterParams &lf = h.loop_filter_params;
    lf.loop_filter_level[0] = rng.range(0, 3) ? rng.range(0, 63) : 0;
    lf.loop_filter_level[1] = rng.range(0, 3) ? rng.range(0, 63) : 0;
    lf.loop_filter_level_u = rng.range(0, 2) ? rng.range(0, 63) : 0;
    lf.loop_filter_level_v = rng.range(0, 2) ? rng.range(0, 63) : 0;
    lf.loop_filter_delta_enabled = rng.range(0, 1);
    for (int i = 0; i < 2; i++) lf.loop_filter_deltas.mode_deltas[i] = rng.range(-64, 63);
    for (int i = 0; i < 8; i++) lf.loop_filter_deltas.ref_deltas[i] = rng.range(-64, 63);
    h.delta_params.delta_lf_multi = rng.range(0, 1);
    quolt::SegmentationParams &seg = h.segmentation_params;
    seg.segmentation_enabled = rng.range(0, 1);
    for (int s = 0; s < 8; s++) {
        quolt::SegmentFeatureValues &f = seg.seg_data.features[s];
        int *v[4] = {&f.delta_lf_y_v, &f.delta_lf_y_h, &f.delta_lf_u, &f.delta_lf_v};
        for (int k = 0; k < 4; k++) *v[k] = rng.range(0, 1) ? rng.range(-63, 63) : 0;
    }
    return h;
}

// The AV1 level selection for one case; 0 where the plane is not filtered.
static int ref_level(const quolt::FrameHeader &h, const int8_t delta_lf[4], int segment, int i,
                     int ref, int modeType) {
    const quolt::LoopFilterParams &lf = h.loop_filter_params;
    if (!lf.loop_filter_level[0] && !lf.loop_filter_level[1]) return 0;
    const int levels[4] = {lf.loop_filter_level[0], lf.loop_filter_level[1], lf.loop_filter_level_u,
                           lf.loop_filter_level_v};
    if (i >= 2 && !levels[i]) return 0;
    const int deltaLF = h.delta_params.delta_lf_multi ? delta_lf[i] : delta_lf[0];
    int lvlSeg = Clip3(0, 63, deltaLF + levels[i]);
    if (h.segmentation_params.segmentation_enabled) {
        const quolt::SegmentFeatureValues &f = h.segmentation_params.seg_data.features[segment];
        const int fd[4] = {f.delta_lf_y_v, f.delta_lf_y_h, f.delta_lf_u, f.delta_lf_v};
        lvlSeg = Clip3(0, 63, fd[i] + lvlSeg);
    }
    if (lf.loop_filter_delta_enabled) {
        const int nShift = lvlSeg >> 5;
        if (ref == 0)
            lvlSeg += lf.loop_filter_deltas.ref_deltas[0] * (1 << nShift);
        else
            lvlSeg += lf.loop_filter_deltas.ref_deltas[ref] * (1 << nShift) +
                      lf.loop_filter_deltas.mode_deltas[modeType] * (1 << nShift);
        lvlSeg = Clip3(0, 63, lvlSeg);
    }
    return lvlSeg;
}

TEST(LoopFilterLevels, RandomHeadersMatchTheLevelSelection) {
    Rng rng(77);
    for (int it = 0; it < 2000; it++) {
        const quolt::FrameHeader h = random_header(rng);
        int8_t dlf[4];
        for (int k = 0; k < 4; k++) dlf[k] = (int8_t)(rng.range(0, 1) ? rng.range(-63, 63) : 0);
        FilterLevelTable t;
        memset(t, 0xcc, sizeof(t));
        quolt_calc_lf_values(t, &h, dlf);
        const int n = h.segmentation_params.segmentation_enabled ? 8 : 1;
        for (int s = 0; s < 8; s++)
            for (int i = 0; i < 4; i++)
                for (int r = 0; r < 8; r++)
                    for (int m = 0; m < 2; m++) {
                        const int want = s < n ? ref_level(h, dlf, s, i, r, r ? m : 0) : 0xcc;
                        ASSERT_EQ(t[s][i][r][m], want) << "it " << it << " seg " << s << " p " << i
                                                       << " ref " << r << " mode " << m;
                    }
    }
}

TEST(LoopFilterLevels, DefaultDeltasAtBase40) {
    quolt::FrameHeader h;
    memset(&h, 0, sizeof(h));
    h.loop_filter_params.loop_filter_level[0] = 40;
    h.loop_filter_params.loop_filter_level[1] = 40;
    h.loop_filter_params.loop_filter_delta_enabled = 1;
    const int rd[8] = {1, 0, 0, 0, -1, 0, -1, -1};
    memcpy(h.loop_filter_params.loop_filter_deltas.ref_deltas, rd, sizeof(rd));
    const int8_t zero[4] = {};
    FilterLevelTable t;
    quolt_calc_lf_values(t, &h, zero);
    EXPECT_EQ(t[0][0][0][0], 42);
    EXPECT_EQ(t[0][0][1][1], 40);
    EXPECT_EQ(t[0][0][4][1], 38);
    EXPECT_EQ(t[0][1][7][0], 38);
    EXPECT_EQ(t[0][2][0][0], 0); // U level 0
}

// ---- limits ----------------------------------------------------------------

TEST(LoopFilterLimits, AllSharpnessesMatchTheStrengthProcess) {
    for (int sharp = 0; sharp < 8; sharp++) {
        FilterLimitLut lut;
        memset(&lut, 0xaa, sizeof(lut));
        quolt_calc_eih(&lut, sharp);
        const int shift = sharp > 4 ? 2 : sharp > 0 ? 1 : 0;
        for (int lvl = 0; lvl < 64; lvl++) {
            const int limit = sharp > 0 ? Clip3(1, 9 - sharp, lvl >> shift) : std::max(1, lvl >> shift);
            ASSERT_EQ(lut.interior_limit[lvl], limit) << sharp << " " << lvl;
            ASSERT_EQ(lut.edge_limit[lvl], 2 * (lvl + 2) + limit) << sharp << " " << lvl;
            // The SIMD form derives the same limit from the two words.
            const int simd = std::max((int)std::min<uint64_t>((uint64_t)lvl >> lut.sharp[0], lut.sharp[1]), 1);
            ASSERT_EQ(simd, limit);
        }
    }
    FilterLimitLut lut;
    quolt_calc_eih(&lut, 5);
    EXPECT_EQ(lut.sharp[0], 2u);
    EXPECT_EQ(lut.sharp[1], 4u);
    EXPECT_EQ(lut.interior_limit[20], 4);
    EXPECT_EQ(lut.edge_limit[20], 48);
}

} // namespace
