// Deblocking masks, levels and limits against a direct transcription of the
// AV1 loop-filter rules: the edge loop (transform edges, block edges, skip and
// intra), the filter size of each edge, the level selection with delta-lf,
// segment features and mode/reference deltas, and the limit derivation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/lf_layout.h"
#include "lf_mask.h"
#include "levels.h"
#include "tables.h"

namespace {

using namespace quolt_test;

static int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

// The classes whose mask word has the bit of this edge, as a bit set.
static int mask_classes(const Layout &L, int plane, int pass, int r, int c) {
    const int sx = plane ? L.ss_x : 0, sy = plane ? L.ss_y : 0;
    const int unit_w = 32 >> sx, unit_h = 32 >> sy;
    const LoopFilterMasks &m = L.masks[(size_t)(r / unit_h) * L.sb128_cols + c / unit_w];
    const int ur = r % unit_h, uc = c % unit_w;
    // Pass 0 finds vertical edges by column and keeps one bit per row; pass 1 finds horizontal
    // edges by row and keeps one bit per column.
    const int pos = pass == 0 ? uc : ur, bit = pass == 0 ? ur : uc;
    // Each mask is stored as two words, and split is the number of edge positions the first one
    // covers: half the unit's length along the edge. That is 16 for luma and for a chroma
    // direction without subsampling, and 8 for a subsampled one. In pass 0, luma row 20 is
    // therefore bit 4 of w[1].
    const int split = plane ? (pass == 0 ? (sy ? 8 : 16) : (sx ? 8 : 16)) : 16;
    int set = 0;
    for (int cl = 0; cl < (plane ? 2 : 3); cl++) {
        const uint16_t *w = plane ? m.chroma_edges[pass][pos][cl] : m.luma_edges[pass][pos][cl];
        const uint32_t v = w[0] | (uint32_t)w[1] << split;
        // Collecting a set, not just the first hit, lets the caller catch an edge that is recorded
        // in two classes at once.
        if ((v >> bit) & 1) set |= 1 << cl;
    }
    return set;
}

static void check_layout(const Layout &L) {
    // Plane 1 stands for both chroma planes: they share chroma_edges and differ only in their
    // level bytes, which the level loop below checks as a pair.
    for (int plane = 0; plane < (L.layout == LAYOUT_I400 ? 1 : 2); plane++) {
        const int sx = plane ? L.ss_x : 0, sy = plane ? L.ss_y : 0;
        // Chroma sizes round up, so a 4:2:0 frame 5 luma units wide has (5 + 1) >> 1 = 3 chroma
        // columns to check.
        const int pw = plane ? (L.w4 + sx) >> sx : L.w4, ph = plane ? (L.h4 + sy) >> sy : L.h4;
        for (int pass = 0; pass < 2; pass++)
            for (int r = 0; r < ph; r++)
                for (int c = 0; c < pw; c++) {
                    // The frame's left and top borders are left out of the comparison, because the
                    // mask builder does set bits there: NothingRecordedOutsideTheFrame expects
                    // 0x1f for the edge at row 0.
                    if ((pass == 0 && c == 0) || (pass == 1 && r == 0)) continue;
                    const int want = ref_edge(L, plane, pass, r << sy, c << sx);
                    const int got = mask_classes(L, plane, pass, r, c);
                    // A negative ref_edge result means no edge and wants an empty set. Otherwise
                    // exactly one bit must be set, so class 2 wants the value 4.
                    ASSERT_EQ(got, want < 0 ? 0 : 1 << want)
                        << "plane " << plane << " pass " << pass << " 4x4 row " << r << " col " << c
                        << " size " << L.width << "x" << L.height << " layout " << L.layout;
                }
        // Levels: luma bytes at luma positions, chroma bytes at chroma positions.
        for (int r = 0; r < ph; r++)
            for (int c = 0; c < pw; c++) {
                // OR-ing in the subsampling picks the last luma unit that a chroma unit covers,
                // since with subsampling the block at the odd position carries the chroma. Chroma
                // row 1 in 4:2:0 reads luma row 3. In a frame with an odd unit count this can be
                // one past the last row or column.
                const Block &b = block_at(L, (r << sy) | sy, (c << sx) | sx);
                const uint8_t *e = &L.level_map[((size_t)r * L.level_stride + c) * 4];
                for (int k = 0; k < 2; k++) {
                    // The second index of the level table equals the byte index in the map: 0 and
                    // 1 are the two luma edge directions, 2 is U and 3 is V.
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
        // The layout changes every iteration and the next two flags every 4 and 8, so any 24
        // iterations in a row cover every combination of the three.
        LayoutParams P{w, h, layouts[it & 3], (it >> 2) & 1, (it >> 3) % 3 != 0, it % 17 == 0, {}, {}};
        build_layout(L, rng, P);
        check_layout(L);
        // The ASSERT in check_layout only leaves that helper, so the loop has to stop itself after
        // a mismatch.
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
    // The 0x77 bytes are sentinels that show which context entries the call writes; ly starts at 2
    // because it is an input, the size of the left neighbour's transforms.
    memset(ay, 0x77, 32), memset(ly, 2, 32), memset(auv, 0x77, 32), memset(luv, 0x77, 32);
    const uint8_t (*lv)[8][2] = (const uint8_t (*)[8][2]) & t[0][0][0][0];
    // A 64x64 intra block with 16x16 transforms in a frame 5x3 4x4 units large.
    quolt_create_lf_mask_intra(&m, map, 32, lv, 0, 0, 5, 3, BS_64x64, TX_16X16, TX_32X32,
                               LAYOUT_I420, ay, ly, auv, luv);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            // The chroma extent is the 5x3 luma extent halved and rounded up, giving 3x2 units.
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
    // The top edge spans the five columns inside the frame, hence five bits, although the block is
    // 16 units wide. The inner edge at row 4 lies below the three visible rows and stays empty.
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
    // The block sits at an even row and column, where a 4x4 block in 4:2:0 has no chroma of its
    // own. The chroma contexts are null, so the call must not touch them.
    quolt_create_lf_mask_inter(&m, map, 8, (const uint8_t (*)[8][2])t[0][0][0], 2, 2, 8, 8, 0,
                               BS_4x4, TX_4X4, split, TX_4X4, LAYOUT_I420, ay, ly, nullptr, nullptr);
    static const LoopFilterMasks zero{};
    EXPECT_EQ(0, memcmp(m.chroma_edges, zero.chroma_edges, sizeof(zero.chroma_edges)));
    EXPECT_EQ(map[2 * 8 + 2][0], 3);
    EXPECT_EQ(map[2 * 8 + 2][2], 0x55);
    // Entry (1, 1) is where the chroma levels of luma position (2, 2) would go, so it is checked
    // as well as the block's luma entry.
    EXPECT_EQ(map[1 * 8 + 1][2], 0x55);
}

// ---- levels ----------------------------------------------------------------

static quolt::FrameHeader random_header(Rng &rng) {
    quolt::FrameHeader h;
    memset(&h, 0, sizeof(h));
    quolt::LoopFilterParams &lf = h.loop_filter_params;
    // A level is forced to zero in a quarter of the cases, so both luma levels are zero in roughly
    // one header out of fifteen and the early exit of ref_level gets exercised.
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
    // Two zero luma levels switch off filtering for chroma too. If only one is zero, that
    // direction still goes through the deltas and can end up above zero.
    if (!lf.loop_filter_level[0] && !lf.loop_filter_level[1]) return 0;
    const int levels[4] = {lf.loop_filter_level[0], lf.loop_filter_level[1], lf.loop_filter_level_u,
                           lf.loop_filter_level_v};
    // A chroma plane is judged by its own frame level before any delta is added, so a positive
    // delta cannot switch it back on.
    if (i >= 2 && !levels[i]) return 0;
    const int deltaLF = h.delta_params.delta_lf_multi ? delta_lf[i] : delta_lf[0];
    // Clamping after each step matters: level 60 with delta 10 gives 63, and a segment delta of -5
    // then gives 58, whereas one clamp at the end would give 63.
    int lvlSeg = Clip3(0, 63, deltaLF + levels[i]);
    if (h.segmentation_params.segmentation_enabled) {
        const quolt::SegmentFeatureValues &f = h.segmentation_params.seg_data.features[segment];
        const int fd[4] = {f.delta_lf_y_v, f.delta_lf_y_h, f.delta_lf_u, f.delta_lf_v};
        lvlSeg = Clip3(0, 63, fd[i] + lvlSeg);
    }
    if (lf.loop_filter_delta_enabled) {
        // The level is within 0 to 63 here, so the shift is 0 or 1: deltas count double from level
        // 32 upwards.
        const int nShift = lvlSeg >> 5;
        // Reference 0 is intra and takes no mode delta.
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
        // With segmentation off only segment 0 may be written; the other seven must still hold
        // 0xcc after the call.
        memset(t, 0xcc, sizeof(t));
        quolt_calc_lf_values(t, &h, dlf);
        const int n = h.segmentation_params.segmentation_enabled ? 8 : 1;
        for (int s = 0; s < 8; s++)
            for (int i = 0; i < 4; i++)
                for (int r = 0; r < 8; r++)
                    for (int m = 0; m < 2; m++) {
                        // Both mode slots of reference 0 must hold the same value, as the mode
                        // plays no part there.
                        const int want = s < n ? ref_level(h, dlf, s, i, r, r ? m : 0) : 0xcc;
                        ASSERT_EQ(t[s][i][r][m], want) << "it " << it << " seg " << s << " p " << i
                                                       << " ref " << r << " mode " << m;
                    }
    }
}

// Base 40 is above 31, so each delta is doubled: reference 0 gives 40 + 2 = 42, and references 4
// and 7 give 40 - 2 = 38.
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
            // Sharpness 0 has no upper cap, so level 63 keeps limit 63. Any other sharpness caps
            // the limit at 9 - sharp, and the limit never falls below 1.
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
    // Sharpness 5 shifts by 2 and caps at 9 - 5 = 4. Level 20 gives 20 >> 2 = 5, capped to 4, and
    // the edge limit is 2 * 22 + 4 = 48.
    EXPECT_EQ(lut.sharp[0], 2u);
    EXPECT_EQ(lut.sharp[1], 4u);
    EXPECT_EQ(lut.interior_limit[20], 4);
    EXPECT_EQ(lut.edge_limit[20], 48);
}

} // namespace
