// Constant tables against the values of the AV1 reference text, read at test
// time and put through each table's arrangement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dequant_tables.h"
#include "scan.h"
#include "support/av1_text.h"
#include "tables.h"

namespace {

// BlockShape order, as (width, height) in pixels.
const int kShape[N_BS_SIZES][2] = {
    {128, 128}, {128, 64}, {64, 128}, {64, 64}, {64, 32}, {64, 16}, {32, 64}, {32, 32},
    {32, 16},   {32, 8},   {16, 64},  {16, 32}, {16, 16}, {16, 8},  {16, 4}, {8, 32},
    {8, 16},    {8, 8},    {8, 4},    {4, 16},  {4, 8},   {4, 4}};

// TransformSize order, as (width, height) in pixels.
const int kTx[N_RECT_TX_SIZES][2] = {
    {4, 4},   {8, 8},   {16, 16}, {32, 32}, {64, 64}, {4, 8},  {8, 4},  {8, 16}, {16, 8}, {16, 32},
    {32, 16}, {32, 64}, {64, 32}, {4, 16},  {16, 4},  {8, 32}, {32, 8}, {16, 64}, {64, 16}};

// Builds a constant's name such as BLOCK_64X32 from the two sizes and looks up its value in the
// reference text. EXPECT_TRUE is used because googletest's ASSERT macros can only return from void
// functions; after a failed lookup the test goes on, with the name in its report.
int symbol(const char *fmt, int a, int b) {
    char name[64];
    snprintf(name, sizeof(name), fmt, a, b);
    int v = -1;
    EXPECT_TRUE(quolt_test_av1_symbol(name, &v)) << name;
    return v;
}

// AV1 block-size index of a BlockShape.
int av1_block(int bs) { return symbol("BLOCK_%dX%d", kShape[bs][0], kShape[bs][1]); }

// BlockShape of an AV1 block-size index (-1 for BLOCK_INVALID).
int shape_of_av1(int b) {
    // The two numberings differ, so the inverse is found by trying all shapes. A value that
    // matches none, such as that of BLOCK_INVALID, gives -1, which the partition test uses to
    // recognise combinations that do not exist.
    for (int bs = 0; bs < N_BS_SIZES; bs++)
        if (av1_block(bs) == b) return bs;
    return -1;
}

}  // namespace

// ---- block and transform geometry ------------------------------------------

TEST(BlockTables, BlockDimensionsFollowTheAv1Sizes) {
    // An entry holds width and height in units of 4 pixels, then their base 2 logarithms: 128 / 4
    // = 32 and log2(32) = 5. These hand-written checks stand before QUOLT_REQUIRE_AV1_TEXT, so
    // they run whether or not the reference text can be used.
    const uint8_t big[4] = {32, 32, 5, 5}, small[4] = {1, 1, 0, 0};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(quolt_block_dimensions[BS_128x128][i], big[i]);
        EXPECT_EQ(quolt_block_dimensions[BS_4x4][i], small[i]);
    }
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> w, h, wl, hl;
    QUOLT_AV1_TABLE("Num_4x4_Blocks_Wide", w, 22);
    QUOLT_AV1_TABLE("Num_4x4_Blocks_High", h, 22);
    QUOLT_AV1_TABLE("Mi_Width_Log2", wl, 22);
    QUOLT_AV1_TABLE("Mi_Height_Log2", hl, 22);
    for (int bs = 0; bs < N_BS_SIZES; bs++) {
        // The reference tables are ordered by AV1 block size and the decoder's by BlockShape, so
        // bs indexes one side and b the other. Mixing them up would compare different blocks.
        const int b = av1_block(bs);
        EXPECT_EQ(quolt_block_dimensions[bs][0], w[b]) << bs;
        EXPECT_EQ(quolt_block_dimensions[bs][1], h[b]) << bs;
        EXPECT_EQ(quolt_block_dimensions[bs][2], wl[b]) << bs;
        EXPECT_EQ(quolt_block_dimensions[bs][3], hl[b]) << bs;
        EXPECT_EQ(quolt_block_dimensions[bs][0] * 4, kShape[bs][0]) << bs;
        EXPECT_EQ(quolt_block_dimensions[bs][1] * 4, kShape[bs][1]) << bs;
    }
}

TEST(BlockTables, TransformDimensionsFollowTheAv1Sizes) {
    // The smallest transform cannot be split further, so its sub entry is itself. Code that keeps
    // following sub stays at TX_4X4 and needs its own stop condition.
    EXPECT_EQ(quolt_txfm_dimensions[TX_4X4].sub, TX_4X4);
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> w, h, wl, hl, sqr, up, split;
    QUOLT_AV1_TABLE("Tx_Width", w, 19);
    QUOLT_AV1_TABLE("Tx_Height", h, 19);
    QUOLT_AV1_TABLE("Tx_Width_Log2", wl, 19);
    QUOLT_AV1_TABLE("Tx_Height_Log2", hl, 19);
    QUOLT_AV1_TABLE("Tx_Size_Sqr", sqr, 19);
    QUOLT_AV1_TABLE("Tx_Size_Sqr_Up", up, 19);
    QUOLT_AV1_TABLE("Split_Tx_Size", split, 19);
    for (int t = 0; t < N_RECT_TX_SIZES; t++) {
        const TxfmDimensions &d = quolt_txfm_dimensions[t];
        // The TransformSize numbering must equal the AV1 one, because the comparisons below use t
        // as the index on both sides without a mapping.
        EXPECT_EQ(t, symbol("TX_%dX%d", kTx[t][0], kTx[t][1]));
        EXPECT_EQ(d.w * 4, w[t]) << t;
        EXPECT_EQ(d.h * 4, h[t]) << t;
        // The stored logarithms count 4-pixel units, two less than for pixels: a width of 64 has
        // lw 4, and 4 + 2 = 6.
        EXPECT_EQ(d.lw + 2, wl[t]) << t;
        EXPECT_EQ(d.lh + 2, hl[t]) << t;
        // The square sizes as log2 in 4x4 units equal their TransformSize.
        EXPECT_EQ(d.min, sqr[t]) << t;
        EXPECT_EQ(d.max, up[t]) << t;
        EXPECT_EQ(d.sub, split[t]) << t;
        // The context is the mean of the smaller and larger square size, rounded up. For 16x64,
        // min is 2 and max is 4, so (2 + 4 + 1) >> 1 = 3.
        EXPECT_EQ(d.ctx, (d.min + d.max + 1) >> 1) << t;
    }
}

TEST(BlockTables, LargestTransformPerBlockAndLayout) {
    // Column 0 is luma; columns 1 to 3 are chroma for 4:2:0, 4:2:2 and 4:4:4. In 4:4:4 the chroma
    // of a 64x16 block is also 64x16, but chroma transforms stop at 32 pixels a side, so the entry
    // is 32x16 and equals the 4:2:2 one.
    EXPECT_EQ(quolt_max_txfm_size_for_bs[BS_64x16][0], RTX_64X16);
    EXPECT_EQ(quolt_max_txfm_size_for_bs[BS_64x16][2], RTX_32X16);
    EXPECT_EQ(quolt_max_txfm_size_for_bs[BS_64x16][3], RTX_32X16);
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> maxtx, sub, tw, th;
    QUOLT_AV1_TABLE("Max_Tx_Size_Rect", maxtx, 22);
    QUOLT_AV1_TABLE("Subsampled_Size", sub, 22 * 2 * 2);
    QUOLT_AV1_TABLE("Tx_Width", tw, 19);
    QUOLT_AV1_TABLE("Tx_Height", th, 19);
    int invalid = 0;
    ASSERT_TRUE(quolt_test_av1_symbol("BLOCK_INVALID", &invalid));
    // Pairs of horizontal and vertical subsampling. The first only keeps the index in step with
    // the table columns, as the chroma loop starts at 1.
    const int ss[4][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 0}};  // by column of the table
    for (int bs = 0; bs < N_BS_SIZES; bs++) {
        const int b = av1_block(bs);
        EXPECT_EQ(quolt_max_txfm_size_for_bs[bs][0], maxtx[b]) << bs;
        for (int c = 1; c < 4; c++) {
            // get_tx_size() of a chroma plane.
            const int plane_sz = sub[(b * 2 + ss[c][0]) * 2 + ss[c][1]];
            // Some shapes have no chroma block under a given subsampling. Their entries are 0,
            // which is also the value of TX_4X4, so a reader of the table cannot tell from the
            // entry alone that the combination is invalid.
            if (plane_sz == invalid) {
                EXPECT_EQ(quolt_max_txfm_size_for_bs[bs][c], 0) << bs << " " << c;
                continue;
            }
            int uv = maxtx[plane_sz];
            // A chroma transform with a 64-pixel side is cut to 32 on that side, while a 16-pixel
            // side stays: 16x64 becomes 16x32, 64x16 becomes 32x16, and 64x64, 64x32 and 32x64 all
            // become 32x32.
            if (tw[uv] == 64 || th[uv] == 64) uv = tw[uv] == 16 ? RTX_16X32 : th[uv] == 16 ? RTX_32X16 : TX_32X32;
            EXPECT_EQ(quolt_max_txfm_size_for_bs[bs][c], uv) << bs << " " << c;
        }
    }
}

// ---- partitions --------------------------------------------------------------

TEST(BlockTables, PartitionBlockSizes) {
    // The last index picks one of two sizes. Partitions with blocks of one size use the first and
    // leave the second 0; the T shapes list the size decoded first, then the other.
    EXPECT_EQ(quolt_block_sizes[BL_8X8][PARTITION_SPLIT][0], BS_4x4);
    EXPECT_EQ(quolt_block_sizes[BL_128X128][PARTITION_T_TOP_SPLIT][0], BS_64x64);
    EXPECT_EQ(quolt_block_sizes[BL_128X128][PARTITION_T_TOP_SPLIT][1], BS_128x64);
    EXPECT_EQ(quolt_block_sizes[BL_64X64][PARTITION_V4][0], BS_16x64);
    // These are one less than the number of kinds usable at the level, that is, the highest
    // partition symbol. Level 128 lacks the two 4-way kinds, so 8 kinds give 7; the middle levels
    // have all 10 and give 9; level 8 has only the first 4 and gives 3.
    const uint8_t count[5] = {7, 9, 9, 9, 3};
    for (int l = 0; l < N_BL_LEVELS; l++) EXPECT_EQ(quolt_partition_type_count[l], count[l]);
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> ps;
    QUOLT_AV1_TABLE("Partition_Subsize", ps, 10 * 22);
    for (int l = 0; l < N_BL_LEVELS; l++) {
        const int b = symbol("BLOCK_%dX%d", 128 >> l, 128 >> l);
        // The square with half the side, a quarter of the area. The reference table names only the
        // large block of a T shape, so the size of its two small squares is taken from the split
        // row.
        const int quarter = shape_of_av1(ps[PARTITION_SPLIT * 22 + b]);
        for (int kind = 0; kind < N_PARTITIONS; kind++) {
            const int sz = shape_of_av1(ps[kind * 22 + b]);
            int want0 = sz, want1 = 0;
            // A split above 8x8 descends to the next level and codes no block of its own, so the
            // table holds 0 there even though the reference gives a size. Combinations that the
            // reference marks as invalid are 0 as well.
            if (sz < 0 || (kind == PARTITION_SPLIT && l != BL_8X8)) want0 = 0;
            else if (kind == PARTITION_T_TOP_SPLIT || kind == PARTITION_T_LEFT_SPLIT)
                want0 = quarter, want1 = sz;
            else if (kind == PARTITION_T_BOTTOM_SPLIT || kind == PARTITION_T_RIGHT_SPLIT)
                want1 = quarter;
            EXPECT_EQ(quolt_block_sizes[l][kind][0], want0) << l << " " << kind;
            EXPECT_EQ(quolt_block_sizes[l][kind][1], want1) << l << " " << kind;
        }
    }
}

namespace {

// Positions are in pixels from the top left corner of the partitioned area.
struct Rect {
    int x, y, w, h;
};

// The blocks of a partition of an s x s area, in decoding order.
int partition_blocks(int kind, int s, Rect *r) {
    // The caller provides room for four rectangles and gets back how many were filled. The default
    // branch handles PARTITION_V4, the one kind not named, so an unknown kind would be treated as
    // that. Combinations that cannot occur, such as a 4-way partition of 8x8, have to be filtered
    // out beforehand.
    const int h = s / 2, q = s / 4;
    switch (kind) {
    case PARTITION_NONE: r[0] = {0, 0, s, s}; return 1;
    case PARTITION_H: r[0] = {0, 0, s, h}, r[1] = {0, h, s, h}; return 2;
    case PARTITION_V: r[0] = {0, 0, h, s}, r[1] = {h, 0, h, s}; return 2;
    case PARTITION_SPLIT: r[0] = {0, 0, h, h}, r[1] = {h, 0, h, h}, r[2] = {0, h, h, h}, r[3] = {h, h, h, h}; return 4;
    case PARTITION_T_TOP_SPLIT: r[0] = {0, 0, h, h}, r[1] = {h, 0, h, h}, r[2] = {0, h, s, h}; return 3;
    case PARTITION_T_BOTTOM_SPLIT: r[0] = {0, 0, s, h}, r[1] = {0, h, h, h}, r[2] = {h, h, h, h}; return 3;
    case PARTITION_T_LEFT_SPLIT: r[0] = {0, 0, h, h}, r[1] = {0, h, h, h}, r[2] = {h, 0, h, s}; return 3;
    case PARTITION_T_RIGHT_SPLIT: r[0] = {0, 0, h, s}, r[1] = {h, 0, h, h}, r[2] = {h, h, h, h}; return 3;
    case PARTITION_H4:
        for (int i = 0; i < 4; i++) r[i] = {0, i * q, s, q};
        return 4;
    default:
        for (int i = 0; i < 4; i++) r[i] = {i * q, 0, q, s};
        return 4;
    }
}

}  // namespace

// The partition context of a later block of size S' at column (row) c is
// whether the block above (left) of it at c is narrower (shorter) than S'.
// The value written over a partition's extent must answer that for every
// block that can start inside the extent.
TEST(BlockTables, PartitionContextAnswersEveryLaterBlock) {
    // An entry has five bits, from 16 for a 128-pixel reader down to 1 for an 8-pixel one, each
    // set if the finished block is smaller than the reader. PARTITION_H4 of 64x64 leaves blocks 64
    // wide and 16 high: above, only the 128 bit is set, giving 16; on the left 128, 64 and 32 are
    // set, giving 16 + 8 + 4 = 28.
    EXPECT_EQ(quolt_al_part_ctx[0][BL_128X128][PARTITION_H], 0);
    EXPECT_EQ(quolt_al_part_ctx[1][BL_128X128][PARTITION_H], 16);
    EXPECT_EQ(quolt_al_part_ctx[0][BL_64X64][PARTITION_H4], 16);
    EXPECT_EQ(quolt_al_part_ctx[1][BL_64X64][PARTITION_H4], 28);
    EXPECT_EQ(quolt_al_part_ctx[0][BL_8X8][PARTITION_SPLIT], 31);
    EXPECT_EQ(quolt_al_part_ctx[1][BL_8X8][PARTITION_SPLIT], 31);
    EXPECT_EQ(quolt_al_part_ctx[0][BL_8X8][PARTITION_H], 30);
    EXPECT_EQ(quolt_al_part_ctx[1][BL_8X8][PARTITION_H], 31);
    for (int l = 0; l < N_BL_LEVELS; l++)
        for (int kind = 0; kind < N_PARTITIONS; kind++) {
            // These combinations never occur in a stream, and the table marks them with 255, a
            // value outside the five-bit range. The last condition relies on the T shapes and the
            // 4-way kinds being numbered from PARTITION_T_TOP_SPLIT upwards.
            const bool never = (kind == PARTITION_SPLIT && l < BL_8X8) ||
                               ((kind == PARTITION_H4 || kind == PARTITION_V4) && l == BL_128X128) ||
                               (kind >= PARTITION_T_TOP_SPLIT && l == BL_8X8);
            if (never) {
                EXPECT_EQ(quolt_al_part_ctx[0][l][kind], 255) << l << " " << kind;
                EXPECT_EQ(quolt_al_part_ctx[1][l][kind], 255) << l << " " << kind;
                continue;
            }
            const int s = 128 >> l;
            Rect r[4];
            const int n = partition_blocks(kind, s, r);
            // Edge 0 is the bottom edge, which blocks below read as their above context, and edge
            // 1 is the right edge, which blocks to the right read as their left context.
            for (int edge = 0; edge < 2; edge++)
                for (int k = 0; k < N_BL_LEVELS; k++) {
                    const int reader = 128 >> k;
                    // Level 0, the 128-pixel reader, owns bit 4, and level 4, the 8-pixel reader,
                    // owns bit 0.
                    const int bit = (quolt_al_part_ctx[edge][l][kind] >> (4 - k)) & 1;
                    // Every start position of a reader of this size inside the extent.
                    for (int c = 0; c < s; c += reader < s ? reader : s) {
                        // Only blocks touching the edge matter, and they cover it without gaps or
                        // overlap, so exactly one sets the extent for a given c. A reader larger
                        // than the partition is tried only at c = 0, because the step is then s.
                        int extent = 0;
                        for (int i = 0; i < n; i++) {
                            if (edge == 0 && r[i].y + r[i].h == s && c >= r[i].x && c < r[i].x + r[i].w)
                                extent = r[i].w;
                            if (edge == 1 && r[i].x + r[i].w == s && c >= r[i].y && c < r[i].y + r[i].h)
                                extent = r[i].h;
                        }
                        // One stored bit has to be right for all start positions of that reader
                        // size. The byte is written over the whole extent, so there is no room for
                        // a different answer further along the edge.
                        EXPECT_EQ(bit, extent < reader)
                            << "level " << l << " kind " << kind << " edge " << edge << " reader " << reader << " at " << c;
                    }
                }
        }
}

// ---- block-syntax and coefficient contexts -----------------------------------

TEST(BlockTables, ModeContextsFollowTheAv1Tables) {
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> group, imc, wedge_bits;
    QUOLT_AV1_TABLE("Size_Group", group, 22);
    QUOLT_AV1_TABLE("Intra_Mode_Context", imc, 13);
    QUOLT_AV1_TABLE("Wedge_Bits", wedge_bits, 22);
    for (int bs = 0; bs < N_BS_SIZES; bs++) EXPECT_EQ(quolt_ymode_size_context[bs], group[av1_block(bs)]) << bs;
    for (int m = 0; m < 13; m++) EXPECT_EQ(quolt_intra_mode_context[m], imc[m]) << m;
    // Wedge contexts: the wedge sizes numbered in AV1 block order, others 0.
    const int wedge_shapes[9] = {BS_8x8, BS_8x16, BS_16x8, BS_16x16, BS_16x32, BS_32x16, BS_32x32, BS_8x32, BS_32x8};
    // The strict increase in AV1 block numbers shows that the list is in reference order, so i
    // really is the running number of a wedge size and not just the position chosen in this test.
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(quolt_wedge_ctx_lut[wedge_shapes[i]], i);
        EXPECT_GT(wedge_bits[av1_block(wedge_shapes[i])], 0) << i;
        if (i) {
            EXPECT_LT(av1_block(wedge_shapes[i - 1]), av1_block(wedge_shapes[i]));
        }
    }
    // The value 0 is shared by 8x8 and by the shapes without wedges, so a 0 from the table does
    // not say that a wedge is unavailable.
    for (int bs = 0; bs < N_BS_SIZES; bs++)
        if (!wedge_bits[av1_block(bs)]) {
            EXPECT_EQ(quolt_wedge_ctx_lut[bs], 0) << bs;
        }
}

TEST(BlockTables, CompoundModesSplitIntoSingleModes) {
    const char *names[N_COMP_INTER_PRED_MODES] = {"NEAREST_NEARESTMV", "NEAR_NEARMV", "NEAREST_NEWMV", "NEW_NEARESTMV",
                                                  "NEAR_NEWMV", "NEW_NEARMV", "GLOBAL_GLOBALMV", "NEW_NEWMV"};
    const char *single[4] = {"NEAREST", "NEAR", "GLOBAL", "NEW"};
    for (int m = 0; m < N_COMP_INTER_PRED_MODES; m++) {
        std::string n = names[m];
        const size_t u = n.find('_');
        // The second half loses the trailing "MV", which is why the length has 3 taken off: two
        // letters and the underscore. For NEAREST_NEWMV the underscore is at 7, so 13 - 7 - 3 = 3
        // characters remain, "NEW".
        const std::string a = n.substr(0, u), b = n.substr(u + 1, n.size() - u - 3);
        // The position in single must equal the decoder's number for the single mode, so
        // reordering those constants breaks this lookup.
        EXPECT_EQ(single[quolt_comp_inter_pred_modes[m][0]], a) << n;
        EXPECT_EQ(single[quolt_comp_inter_pred_modes[m][1]], b) << n;
    }
    QUOLT_REQUIRE_AV1_TEXT();
    int base = 0;
    ASSERT_TRUE(quolt_test_av1_symbol("NEAREST_NEARESTMV", &base));
    for (int m = 0; m < N_COMP_INTER_PRED_MODES; m++) {
        int v = -1;
        // The reference numbers the compound modes without gaps from NEAREST_NEARESTMV, so the
        // table index is the AV1 mode minus that base.
        EXPECT_TRUE(quolt_test_av1_symbol(names[m], &v) && v == base + m) << names[m];
    }
}

TEST(BlockTables, FilterPairSlotsRoundTrip) {
    // Slot of (horizontal h, vertical v) holds (v, h); bilinear pairs only with itself.
    for (int h = 0; h < 3; h++)
        for (int v = 0; v < 3; v++) {
            // The loops stop at 3 because only the 8-tap filters can be combined freely. Looking
            // up a slot and reading it back in swapped order proves that all nine pairs have slots
            // of their own.
            const int slot = quolt_filter_2d[h][v];
            EXPECT_EQ(quolt_filter_dir[slot][0], v);
            EXPECT_EQ(quolt_filter_dir[slot][1], h);
        }
    EXPECT_EQ(quolt_filter_2d[FILTER_BILINEAR][FILTER_BILINEAR], FILTER_2D_BILINEAR);
    // The slot names put the horizontal filter first, the opposite of the order stored in
    // quolt_filter_dir. These fixed cases catch a swap of the two indices in quolt_filter_2d,
    // which the round trip would miss if both tables were swapped alike.
    EXPECT_EQ(quolt_filter_2d[FILTER_8TAP_REGULAR][FILTER_8TAP_SMOOTH], FILTER_2D_8TAP_REGULAR_SMOOTH);
    EXPECT_EQ(quolt_filter_2d[FILTER_8TAP_SHARP][FILTER_8TAP_SMOOTH], FILTER_2D_8TAP_SHARP_SMOOTH);
    EXPECT_EQ(quolt_filter_2d[FILTER_8TAP_SMOOTH][FILTER_8TAP_SHARP], FILTER_2D_8TAP_SMOOTH_SHARP);
}

TEST(BlockTables, TransformTypeTables) {
    QUOLT_REQUIRE_AV1_TEXT();
    const char *names[N_TX_TYPES] = {"DCT_DCT", "ADST_DCT", "DCT_ADST", "ADST_ADST", "FLIPADST_DCT", "DCT_FLIPADST",
                                     "FLIPADST_FLIPADST", "ADST_FLIPADST", "FLIPADST_ADST", "IDTX", "V_DCT", "H_DCT",
                                     "V_ADST", "H_ADST", "V_FLIPADST", "H_FLIPADST"};
    int vert = 0, horiz = 0, two_d = 0;
    ASSERT_TRUE(quolt_test_av1_symbol("TX_CLASS_VERT", &vert));
    ASSERT_TRUE(quolt_test_av1_symbol("TX_CLASS_HORIZ", &horiz));
    ASSERT_TRUE(quolt_test_av1_symbol("TX_CLASS_2D", &two_d));
    for (int t = 0; t < N_TX_TYPES; t++) {
        int v = -1;
        // The names are tied to their numbers here, so the class checks that follow can compare t
        // with the decoder's constants. An assertion is used because a wrong number would make the
        // later results meaningless.
        ASSERT_TRUE(quolt_test_av1_symbol(names[t], &v) && v == t) << names[t];
        // get_tx_class()
        const int want = (t == V_DCT || t == V_ADST || t == V_FLIPADST)   ? vert
                         : (t == H_DCT || t == H_ADST || t == H_FLIPADST) ? horiz
                                                                          : two_d;
        EXPECT_EQ(quolt_tx_type_class[t], want) << names[t];
    }
    // The lossless transform is not among the names above, so its entry needs a separate check.
    EXPECT_EQ(quolt_tx_type_class[WHT_WHT], TX_CLASS_2D);

    // The sets lie in one flat array at fixed offsets. The 2-entry inter set has no storage of its
    // own: it shares offset 0 with the 5-entry intra set, so a change to the first two values
    // affects both. The others follow without gaps, at 5, 12 and 24, up to entry 39.
    const struct { const char *name; int offset, count; } sets[] = {
        {"Tx_Type_Intra_Inv_Set2", 0, 5}, {"Tx_Type_Inter_Inv_Set3", 0, 2}, {"Tx_Type_Intra_Inv_Set1", 5, 7},
        {"Tx_Type_Inter_Inv_Set2", 12, 12}, {"Tx_Type_Inter_Inv_Set1", 24, 16}};
    for (const auto &set : sets) {
        std::vector<int> v;
        QUOLT_AV1_TABLE(set.name, v, set.count);
        for (int i = 0; i < set.count; i++) EXPECT_EQ(quolt_tx_types_per_set[set.offset + i], v[i]) << set.name << " " << i;
    }
    std::vector<int> uv, fi;
    QUOLT_AV1_TABLE("Mode_To_Txfm", uv, 14);
    QUOLT_AV1_TABLE("Filter_Intra_Mode_To_Intra_Dir", fi, 5);
    for (int m = 0; m < 14; m++) EXPECT_EQ(quolt_txtp_from_uvmode[m], uv[m]) << m;
    EXPECT_EQ(quolt_txtp_from_uvmode[CFL_PRED], DCT_DCT);
    for (int m = 0; m < 5; m++) EXPECT_EQ(quolt_filter_mode_to_y_mode[m], fi[m]) << m;
}

TEST(BlockTables, SkipContextOfSmallTransforms) {
    // The all-zero context of a luma transform block smaller than its block.
    for (int top = 0; top < 9; top++)
        for (int left = 0; left < 9; left++) {
            int ctx;
            if (top == 0 && left == 0)
                ctx = 1;
            else if (top == 0 || left == 0)
                ctx = 2 + (std::max(top, left) > 3);
            else if (std::max(top, left) <= 3)
                ctx = 4;
            else if (std::min(top, left) <= 3)
                ctx = 5;
            else
                ctx = 6;
            // The inputs run to 8 although the table has 5 rows and columns, to show that clamping
            // to 4 loses nothing: the rules only ask whether a value is 0, at most 3, or more.
            // With top 0 and left 6 the entry is [0][4], and the context is 2 + 1 = 3.
            EXPECT_EQ(quolt_skip_ctx[std::min(top, 4)][std::min(left, 4)], ctx) << top << " " << left;
        }
}

TEST(BlockTables, BaseContextOffsetsByShapeClass) {
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> off;
    QUOLT_AV1_TABLE("Coeff_Base_Ctx_Offset", off, 19 * 5 * 5);
    for (int t = 0; t < N_RECT_TX_SIZES; t++) {
        const int w = kTx[t][0], h = kTx[t][1];
        // Rectangular sizes: 1 + (size is tall); tall sizes are the odd ones from 5.
        const int cls = w == h ? 0 : 1 + (t >= RTX_4X8 && (t & 1));
        // Checks the parity shortcut of the line above against the real dimensions. It works only
        // while tall and wide sizes alternate in TransformSize, as in 4x8 at 5 and 8x4 at 6, so a
        // new size in between would break it.
        EXPECT_EQ(cls, w == h ? 0 : w > h ? 1 : 2) << t;
        // The reference has a 5x5 grid for all sizes, but a side of 4 has no fifth row or column.
        // Stopping at the real size keeps those unused cells out of the comparison, since sizes of
        // one class share a table here.
        for (int row = 0; row < std::min(h, 5); row++)
            for (int col = 0; col < std::min(w, 5); col++)
                EXPECT_EQ(quolt_lo_ctx_offsets[cls][row][col], off[(t * 5 + row) * 5 + col]) << t << " " << row << " " << col;
    }
}

// ---- scans and dequantisation ------------------------------------------------

TEST(ScanTables, DefaultScansInColumnOrder) {
    // Positions count down the columns, so a step to the right adds the height. In the 4x8 scan
    // the second entry, 8, is the top of column 1; in the 8x4 scan the second entry, 1, is one row
    // down in column 0.
    const uint16_t s4x4[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
    const uint16_t s4x8[8] = {0, 8, 1, 16, 9, 2, 24, 17}, s8x4[8] = {0, 1, 4, 2, 5, 8, 3, 6};
    for (int i = 0; i < 16; i++) EXPECT_EQ(quolt_scans[TX_4X4][i], s4x4[i]);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(quolt_scans[RTX_4X8][i], s4x8[i]);
        EXPECT_EQ(quolt_scans[RTX_8X4][i], s8x4[i]);
    }
    // These compare addresses, not contents. Coefficients are coded only in the first 32 columns
    // and rows, so a size with a 64-pixel side uses the very table of the size it is cut to.
    EXPECT_EQ(quolt_scans[TX_64X64], quolt_scans[TX_32X32]);
    EXPECT_EQ(quolt_scans[RTX_32X64], quolt_scans[TX_32X32]);
    EXPECT_EQ(quolt_scans[RTX_64X32], quolt_scans[TX_32X32]);
    EXPECT_EQ(quolt_scans[RTX_16X64], quolt_scans[RTX_16X32]);
    EXPECT_EQ(quolt_scans[RTX_64X16], quolt_scans[RTX_32X16]);
    for (int t = 0; t < N_RECT_TX_SIZES; t++) {
        // Without the reference text, the scan can still be shown to visit all positions exactly
        // once. A repeated position would leave another at 0 and fail the count.
        const int n = std::min(kTx[t][0], 32) * std::min(kTx[t][1], 32);
        std::vector<int> seen(n, 0);
        for (int i = 0; i < n; i++) {
            // An assertion, since the value becomes an index into seen on the next line.
            ASSERT_LT(quolt_scans[t][i], n) << t;
            seen[quolt_scans[t][i]]++;
        }
        for (int i = 0; i < n; i++) EXPECT_EQ(seen[i], 1) << t << " " << i;
    }
    QUOLT_REQUIRE_AV1_TEXT();
    for (int t = 0; t < N_RECT_TX_SIZES; t++) {
        const int w = std::min(kTx[t][0], 32), h = std::min(kTx[t][1], 32);
        char name[64];
        snprintf(name, sizeof(name), "Default_Scan_%dx%d", w, h);
        std::vector<int> raster;
        QUOLT_AV1_TABLE(name, raster, w * h);
        for (int i = 0; i < w * h; i++) {
            // The reference counts along the rows, the decoder down the columns, so the position
            // is taken apart and rebuilt. In an 8x4 transform, reference position 8 is row 1,
            // column 0, which becomes 0 * 4 + 1 = 1.
            const int r = raster[i] / w, c = raster[i] % w;
            ASSERT_EQ(quolt_scans[t][i], c * h + r) << name << " " << i;
        }
    }
}

// The first index is the bit depth, 8, 10 or 12, the second the quantiser index, and the last
// picks DC (0) or AC (1). The reference keeps DC and AC in two tables; here the two steps for one
// quantiser index lie next to each other.
TEST(DequantTables, DcAndAcStepsSideBySide) {
    EXPECT_EQ(quolt_dq_tbl[0][0][0], 4);
    EXPECT_EQ(quolt_dq_tbl[0][0][1], 4);
    EXPECT_EQ(quolt_dq_tbl[0][255][0], 1336);
    EXPECT_EQ(quolt_dq_tbl[0][255][1], 1828);
    EXPECT_EQ(quolt_dq_tbl[2][255][0], 21387);
    EXPECT_EQ(quolt_dq_tbl[2][255][1], 29247);
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> dc, ac;
    QUOLT_AV1_TABLE("Dc_Qlookup", dc, 3 * 256);
    QUOLT_AV1_TABLE("Ac_Qlookup", ac, 3 * 256);
    for (int b = 0; b < 3; b++)
        for (int q = 0; q < 256; q++) {
            EXPECT_EQ(quolt_dq_tbl[b][q][0], dc[b * 256 + q]) << b << " " << q;
            EXPECT_EQ(quolt_dq_tbl[b][q][1], ac[b * 256 + q]) << b << " " << q;
        }
}

// ---- prediction and filter tables ------------------------------------------

TEST(PredictionTables, GaussianSequenceIsTheAv1Sequence) {
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> g;
    QUOLT_AV1_TABLE("Gaussian_Sequence", g, 2048);
    // Stops at the first difference, because a shifted or damaged sequence would otherwise report
    // up to 2048 failures.
    for (int i = 0; i < 2048; i++) ASSERT_EQ(quolt_gaussian_sequence[i], g[i]) << i;
}

// The mask for size n starts at index n, which is possible because the sizes are powers of two:
// size 2 takes 2 and 3, size 4 takes 4 to 7, and size 32 ends at 63. Entries 0 and 1 are only
// padding.
TEST(PredictionTables, ObmcMasksHoldTheNeighbourWeight) {
    EXPECT_EQ(quolt_obmc_masks[0], 0);
    EXPECT_EQ(quolt_obmc_masks[1], 0);
    EXPECT_EQ(quolt_obmc_masks[2], 19);
    EXPECT_EQ(quolt_obmc_masks[3], 0);
    const uint8_t four[4] = {25, 14, 5, 0};
    for (int i = 0; i < 4; i++) EXPECT_EQ(quolt_obmc_masks[4 + i], four[i]);
    // The last quarter of every size from 8 up carries no neighbour weight.
    for (int n = 8; n <= 32; n *= 2)
        for (int i = n - n / 4; i < n; i++) EXPECT_EQ(quolt_obmc_masks[n + i], 0) << n << " " << i;
    QUOLT_REQUIRE_AV1_TEXT();
    for (int n = 2; n <= 32; n *= 2) {
        char name[32];
        snprintf(name, sizeof(name), "Obmc_Mask_%d", n);
        std::vector<int> m;
        QUOLT_AV1_TABLE(name, m, n);
        // The reference holds the weight of the block's own prediction, out of 64, and the decoder
        // the rest. The 19 that starts size 2 therefore matches a reference value of 45.
        for (int i = 0; i < n; i++) EXPECT_EQ(quolt_obmc_masks[n + i], 64 - m[i]) << n << " " << i;
    }
}

// Taps are grouped by pairs of neighbours: 16 bytes hold two taps for each of the eight outputs,
// then comes the next pair. The start row is thus taps 0 and 1 of outputs 0 to 3, not eight taps
// of one output.
TEST(PredictionTables, FilterIntraTapsArePairedPerOutput) {
    const int8_t start[8] = {-6, 10, -5, 2, -3, 1, -3, 1};
    for (int i = 0; i < 8; i++) EXPECT_EQ(quolt_filter_intra_taps[0][i], start[i]);
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> t;
    QUOLT_AV1_TABLE("Intra_Filter_Taps", t, 5 * 8 * 7);
    for (int mode = 0; mode < 5; mode++)
        for (int out = 0; out < 8; out++)
            for (int k = 0; k < 8; k++) {
                // There are only seven neighbours, so the eighth tap is a 0 that completes the
                // last pair. Output 3 with neighbour 5 is found at 2 * 16 + 3 * 2 + 1 = 39.
                const int want = k < 7 ? t[(mode * 8 + out) * 7 + k] : 0;
                EXPECT_EQ(quolt_filter_intra_taps[mode][(k >> 1) * 16 + out * 2 + (k & 1)], want)
                    << "mode " << mode << " output " << out << " neighbour " << k;
            }
}

TEST(PredictionTables, DirectionalDerivativeIsIndexedByHalfAngle) {
    // The three entries belong to 3, 45 and 87 degrees, since 3 >> 1 = 1, 45 >> 1 = 22 and 87 >> 1
    // = 43. The step of 64 at 45 degrees is one whole sample per row.
    EXPECT_EQ(quolt_dr_intra_derivative[1], 1023);
    EXPECT_EQ(quolt_dr_intra_derivative[22], 64);
    EXPECT_EQ(quolt_dr_intra_derivative[43], 3);
    // No reachable angle falls on these entries, so they stay 0.
    for (int k : {0, 2, 5, 6}) EXPECT_EQ(quolt_dr_intra_derivative[k], 0) << k;
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> d;
    QUOLT_AV1_TABLE("Dr_Intra_Derivative", d, 90);
    // Every angle a directional mode can reach (base angle plus 3 x delta,
    // folded into 0..90) has a step, found at angle >> 1.
    const int base[8] = {90, 180, 45, 135, 113, 157, 203, 67};
    for (int b : base)
        for (int delta = -3; delta <= 3; delta++) {
            int a = b + 3 * delta;
            // Folding brings all three quadrants to one range: 113 becomes 67, and 203 + 9 = 212
            // becomes 32.
            a = a < 90 ? a : a < 180 ? 180 - a : a - 180;
            // Straight vertical and horizontal prediction follow no slope and have no step in the
            // table.
            if (a == 0 || a == 90) continue;
            EXPECT_NE(quolt_dr_intra_derivative[a >> 1], 0) << a;
            // Halving the index would lose data if two used angles differed only in the last bit.
            // Comparing with d[a] at the full angle shows that they do not.
            EXPECT_EQ(quolt_dr_intra_derivative[a >> 1], d[a]) << a;
        }
    // Nothing beyond the compaction: entry k carries d[2k] or d[2k + 1].
    for (int k = 0; k < 44; k++)
        EXPECT_EQ(quolt_dr_intra_derivative[k], d[2 * k] ? d[2 * k] : d[2 * k + 1]) << k;
}

// As with the OBMC masks, the weights for size n start at index n. The reference loop begins at 4,
// so the two weights for size 2, 255 and 128, are covered only by the fixed checks.
TEST(PredictionTables, SmoothWeightsOfEachSizeAtItsOffset) {
    EXPECT_EQ(quolt_sm_weights[0], 0);
    EXPECT_EQ(quolt_sm_weights[1], 0);
    EXPECT_EQ(quolt_sm_weights[2], 255);
    EXPECT_EQ(quolt_sm_weights[3], 128);
    QUOLT_REQUIRE_AV1_TEXT();
    for (int n = 4; n <= 64; n *= 2) {
        char name[40];
        snprintf(name, sizeof(name), "Sm_Weights_Tx_%dx%d", n, n);
        std::vector<int> w;
        QUOLT_AV1_TABLE(name, w, n);
        for (int i = 0; i < n; i++) EXPECT_EQ(quolt_sm_weights[n + i], w[i]) << n << " " << i;
    }
}

// The taps are stored with the opposite sign because the full weight of 128 does not fit in
// int8_t, while -128 does. Code that applies the filter has to turn the sign of the sum back.
TEST(PredictionTables, ResizeFilterIsNegated) {
    const int8_t row0[8] = {0, 0, 0, -128, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++) EXPECT_EQ(quolt_resize_filter[0][i], row0[i]);
    // The taps of one phase must add up to the full weight, otherwise a flat area would change
    // brightness when scaled.
    for (int p = 0; p < 64; p++) {
        int sum = 0;
        for (int i = 0; i < 8; i++) sum += quolt_resize_filter[p][i];
        EXPECT_EQ(sum, -128) << p;
    }
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> f;
    QUOLT_AV1_TABLE("Upscale_Filter", f, 64 * 8);
    for (int p = 0; p < 64; p++)
        for (int i = 0; i < 8; i++) EXPECT_EQ(quolt_resize_filter[p][i], -f[p * 8 + i]) << p << " " << i;
}

TEST(PredictionTables, WarpFilterIsTheAv1Filter) {
    // A weight of 128 cannot be stored in int8_t, so the row for no shift uses 127 and 1 instead
    // of a single tap.
    const int8_t row0[8] = {0, 0, 127, 1, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++) EXPECT_EQ(quolt_mc_warp_filter[0][i], row0[i]);
    // The last row repeats the one before it, which gives 193 rows in place of 192. Dropping the
    // duplicate would shorten the table that the loops below read up to row 192.
    for (int i = 0; i < 8; i++) EXPECT_EQ(quolt_mc_warp_filter[191][i], quolt_mc_warp_filter[192][i]);
    for (int r = 0; r < 193; r++) {
        int sum = 0;
        for (int i = 0; i < 8; i++) sum += quolt_mc_warp_filter[r][i];
        EXPECT_EQ(sum, 128) << r;
    }
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> f;
    QUOLT_AV1_TABLE("Warped_Filters", f, 193 * 8);
    for (int r = 0; r < 193; r++)
        for (int i = 0; i < 8; i++) EXPECT_EQ(quolt_mc_warp_filter[r][i], f[r * 8 + i]) << r << " " << i;
}

// The reference taps add up to 128 and are all even, so half of each fits in int8_t and the rows
// here add up to 64. Position 0 needs no filter and is not stored, which makes row p stand for
// position p + 1: row 7 is the half-sample filter, and its taps are symmetric.
TEST(PredictionTables, SubpelFiltersAreHalvedAndReordered) {
    const int8_t reg1[8] = {0, 1, -3, 63, 4, -1, 0, 0};
    const int8_t bil8[8] = {0, 0, 0, 32, 32, 0, 0, 0};
    const int8_t sharp8[8] = {-2, 6, -12, 40, 40, -12, 6, -2};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(quolt_mc_subpel_filters[SUBPEL_FILTER_REGULAR][0][i], reg1[i]);
        EXPECT_EQ(quolt_mc_subpel_filters[SUBPEL_FILTER_BILINEAR][7][i], bil8[i]);
        EXPECT_EQ(quolt_mc_subpel_filters[SUBPEL_FILTER_SHARP][7][i], sharp8[i]);
    }
    for (int s = 0; s < N_SUBPEL_FILTER_SETS; s++)
        for (int p = 0; p < 15; p++) {
            int sum = 0;
            for (int i = 0; i < 8; i++) sum += quolt_mc_subpel_filters[s][p][i];
            EXPECT_EQ(sum, 64) << s << " " << p;
            // Code that uses the 4-tap sets may read only the middle four taps, so the outer ones
            // must be 0.
            if (s == SUBPEL_FILTER_REGULAR_4TAP || s == SUBPEL_FILTER_SMOOTH_4TAP)
                for (int i : {0, 1, 6, 7}) {
                    EXPECT_EQ(quolt_mc_subpel_filters[s][p][i], 0) << s << " " << p;
                }
        }
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> f;
    QUOLT_AV1_TABLE("Subpel_Filters", f, 6 * 16 * 8);
    // The reference number for each of the decoder's sets. Bilinear is filter 3 in the reference
    // but the last set here, so the two 4-tap sets, 4 and 5 there, move up by one.
    const int av1_filter[N_SUBPEL_FILTER_SETS] = {0, 1, 2, 4, 5, 3};
    for (int s = 0; s < N_SUBPEL_FILTER_SETS; s++)
        for (int pos = 1; pos < 16; pos++)
            for (int i = 0; i < 8; i++)
                EXPECT_EQ(2 * quolt_mc_subpel_filters[s][pos - 1][i], f[(av1_filter[s] * 16 + pos) * 8 + i])
                    << s << " " << pos << " " << i;
}

TEST(PredictionTables, SelfGuidedTablesFollowTheBoxFilter) {
    EXPECT_EQ(quolt_sgr_x_by_x[0], 255);
    EXPECT_EQ(quolt_sgr_x_by_x[1], 128);
    EXPECT_EQ(quolt_sgr_x_by_x[255], 0);
    for (int z = 0; z < 256; z++) {
        // The A coefficient of the self-guided box filter.
        int a2;
        if (z >= 255)
            a2 = 256;
        else if (z == 0)
            a2 = 1;
        else
            a2 = ((z << 8) + (z / 2)) / (z + 1);
        // The table stores 256 minus the coefficient. The coefficient runs from 1 to 256 and would
        // not fit in a byte, while the difference runs from 255 to 0. For z = 1 it is 256 - 256 /
        // 2 = 128.
        EXPECT_EQ(quolt_sgr_x_by_x[z], 256 - a2) << z;
    }
    EXPECT_EQ(quolt_sgr_params[0][0], 140);
    EXPECT_EQ(quolt_sgr_params[0][1], 3236);
    EXPECT_EQ(quolt_sgr_params[10][0], 0);
    EXPECT_EQ(quolt_sgr_params[15][1], 0);
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> p;
    QUOLT_AV1_TABLE("Sgr_Params", p, 16 * 4);
    for (int set = 0; set < 16; set++)
        for (int pass = 0; pass < 2; pass++) {
            const int r = p[set * 4 + pass * 2 + 0];
            const int eps = p[set * 4 + pass * 2 + 1];
            // A radius of 0 switches the pass off, and the table marks that with a strength of 0,
            // as in set 10 for the first pass and set 15 for the second.
            int s = 0;
            if (r) {
                // n is the number of pixels in the box, and the strength is 2^20 / (n * n * eps),
                // rounded to nearest. With radius 2 and eps 12, n is 25 and n2e is 7500, so
                // (1048576 + 3750) / 7500 gives 140, the first value of set 0.
                const int n = (2 * r + 1) * (2 * r + 1);
                const int n2e = n * n * eps;
                s = ((1 << 20) + n2e / 2) / n2e;
            }
            EXPECT_EQ(quolt_sgr_params[set][pass], s) << set << " " << pass;
        }
}

TEST(PredictionTables, CdefDirectionsAreRowOffsetsWithWrap) {
    // Offsets are for a buffer 12 entries wide: one row up and one column right is -12 + 1 = -11.
    // Direction 0 is in row 2, with directions 6 and 7 before it and 0 and 1 repeated at the end,
    // so a lookup two directions either way needs no wrap-around.
    const int8_t want[12][2] = {{12, 24}, {12, 23}, {-11, -22}, {1, -10}, {1, 2}, {1, 14},
                                {13, 26}, {12, 25}, {12, 24}, {12, 23}, {-11, -22}, {1, -10}};
    for (int i = 0; i < 12; i++)
        for (int k = 0; k < 2; k++) EXPECT_EQ(quolt_cdef_directions[i][k], want[i][k]) << i;
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> d;
    QUOLT_AV1_TABLE("Cdef_Directions", d, 8 * 2 * 2);
    for (int dir = 0; dir < 8; dir++)
        for (int k = 0; k < 2; k++) {
            // The reference gives a row and a column step for each distance; the row step is
            // multiplied by the buffer width of 12. Changing that width means rebuilding this
            // table.
            const int off = d[(dir * 2 + k) * 2] * 12 + d[(dir * 2 + k) * 2 + 1];
            EXPECT_EQ(quolt_cdef_directions[dir + 2][k], off) << dir;
            // Directions 0 and 1 appear a second time after direction 7, and below 6 and 7 appear
            // a second time before direction 0. Both copies must stay equal to the main entry.
            if (dir < 2) {
                EXPECT_EQ(quolt_cdef_directions[dir + 10][k], off) << dir;
            }
            if (dir >= 6) {
                EXPECT_EQ(quolt_cdef_directions[dir - 6][k], off) << dir;
            }
        }
}

TEST(PredictionTables, DefaultWarpModelIsTheIdentity) {
    const quolt::WmParams &p = quolt_default_wm_params;
    EXPECT_EQ(p.type, quolt::QUOLT_WM_TYPE_IDENTITY);
    // The matrix has 16 fractional bits, so 65536 is 1.0. Elements 2 and 5 are the diagonal, and
    // the rest, translation included, is 0.
    const int32_t m[6] = {0, 0, 65536, 0, 0, 65536};
    for (int i = 0; i < 6; i++) EXPECT_EQ(p.matrix[i], m[i]) << i;
    // The OR is 0 only if all four shear values are 0, and negative values cannot cancel out as
    // they could in a sum.
    EXPECT_EQ(p.alpha | p.beta | p.gamma | p.delta, 0);
}
