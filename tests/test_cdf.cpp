// CDF sets: the default sets against the tables of the AV1 reference text,
// copies, the frame-end update and the shared handles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdf.h"
#include "internal.h"
#include "levels.h"
#include "mem.h"
#include "ref.h"
#include "support/av1_text.h"
#include "support/records.h"

namespace {

// GTEST_SKIP returns from the function it is expanded in, so this macro has to stand directly in a
// test body; inside a helper it would leave the helper while the test ran on. One small table is
// probed to stand for the whole text, and the do/while wrapper makes the expansion a single
// statement that takes a semicolon.
#define REQUIRE_AV1_TABLES()                                                                     \
    do {                                                                                        \
        std::vector<int> probe;                                                                 \
        if (!quolt_test_av1_table("Default_Skip_Cdf", &probe))                                 \
            GTEST_SKIP() << "tables from the AV1 reference text: " QUOLT_SHARED_DIR            \
                            "/av1-spec/10.additional.tables.md is not available";              \
    } while (0)

// Block sizes in BlockShape order and in the AV1 tables' order.
const int shape_wh[22][2] = {{128, 128}, {128, 64}, {64, 128}, {64, 64}, {64, 32}, {64, 16},
                             {32, 64},   {32, 32},  {32, 16},  {32, 8},  {16, 64}, {16, 32},
                             {16, 16},   {16, 8},   {16, 4},   {8, 32},  {8, 16},  {8, 8},
                             {8, 4},     {4, 16},   {4, 8},    {4, 4}};
// The position in this list is the row number in reference tables indexed by block size: 8x8 is
// row 3 and 64x16 is row 21. The 4:1 shapes come after 128x128, so the order cannot be worked out
// from width and height and has to be spelled out.
const int av1_wh[22][2] = {{4, 4},   {4, 8},    {8, 4},    {8, 8},   {8, 16},  {16, 8},
                           {16, 16}, {16, 32},  {32, 16},  {32, 32}, {32, 64}, {64, 32},
                           {64, 64}, {64, 128}, {128, 64}, {128, 128}, {4, 16}, {16, 4},
                           {8, 32},  {32, 8},   {16, 64},  {64, 16}};
// Wedge size contexts 0..8.
const int wedge_wh[9][2] = {{8, 8}, {8, 16}, {16, 8}, {16, 16}, {16, 32}, {32, 16}, {32, 32}, {8, 32}, {32, 8}};

// Turns a width and height into a reference row by linear search. Entry 5 of shape_wh, 64x16,
// gives 21, which is how the row maps below translate between the two orders.
int av1_index(const int w, const int h) {
    for (int i = 0; i < 22; i++)
        if (av1_wh[i][0] == w && av1_wh[i][1] == h) return i;
    // expect_arrays reads a negative row as "this array must be all zero", so a size missing from
    // av1_wh changes what is expected and does not stop the test.
    return -1;
}

using RowMap = int (*)(int lib_index);
// Row map for tables whose arrays stand in the same order on both sides.
int identity(int i) { return i; }

// Compares `count` library arrays `width` entries wide at `lib` with table
// `name` (arrays of nsym + 1 entries: nsym cumulative values, the last
// 32768, then the counter). Library array i holds reference row map(i)
// (offset by `first_row`), or is all zero when map(i) < 0.
void expect_arrays(const char *name, const uint16_t *lib, int count, int width, int nsym,
                   RowMap map = identity, int first_row = 0, int table_rows = -1) {
    // The ASSERT macros below leave this helper but not the calling test, so a mismatch ends the
    // comparison of one table and the next call still runs. The trace puts the table name into
    // each failure message.
    SCOPED_TRACE(name);
    std::vector<int> t;
    ASSERT_TRUE(quolt_test_av1_table(name, &t)) << "table not found";
    // A wrong nsym usually shows up here, because the flat list must split into whole rows of nsym
    // + 1 values.
    ASSERT_EQ(t.size() % (size_t)(nsym + 1), 0u);
    // Callers that address part of a table pass its full row count, so that first_row offsets are
    // taken from a table of the expected shape.
    if (table_rows >= 0) {
        ASSERT_EQ(t.size(), (size_t)table_rows * (size_t)(nsym + 1));
    }
    for (int i = 0; i < count; i++) {
        const uint16_t *a = lib + i * width;
        // The row is chosen once per array; first_row is added later, when indexing, so a map
        // works with numbers relative to the caller's section of the table.
        const int row = map(i);
        for (int j = 0; j < width; j++) {
            int want = 0;
            // The library keeps 32768 minus the cumulative value and drops the final 32768. With
            // nsym 3 and width 4, a reference row {8192, 16384, 32768, 0} must be stored as
            // {24576, 16384, 0, 0}: two inverted values, the counter at index nsym - 1, then
            // padding. Entries from nsym - 1 on keep the expected value 0.
            if (row >= 0 && j < nsym - 1) {
                const size_t at = (size_t)(first_row + row) * (size_t)(nsym + 1) + (size_t)j;
                ASSERT_LT(at, t.size());
                want = 32768 - t[at];
            }
            // Done once per row, at the counter position: the reference row must end in 32768 and
            // 0. If nsym were wrong but the table size still divided evenly, the rows would be cut
            // in the wrong places and this would catch it.
            if (row >= 0 && j == nsym - 1) {
                const size_t at = (size_t)(first_row + row) * (size_t)(nsym + 1);
                ASSERT_EQ(t[at + (size_t)nsym - 1], 32768);
                ASSERT_EQ(t[at + (size_t)nsym], 0);
            }
            ASSERT_EQ(a[j], want) << "array " << i << " entry " << j;
        }
    }
}

TEST(CdfDefaults, ModeTablesMatchReference) {
    REQUIRE_AV1_TABLES();
    CdfSet *set = quolt_test::zeroed_records<CdfSet>();
    // Overwrites the zeroes with a pattern, so the initialiser has to write the zero counters,
    // padding and unused arrays itself. An entry it left out would read 0x5A5A instead of the
    // expected 0.
    memset((void *)set, 0x5A, sizeof(*set));
    quolt_cdf_init_default(set, 2);
    const ModeCdfs &m = set->mode;
    expect_arrays("Default_Y_Mode_Cdf", &m.y_mode[0][0], 4, 16, 13);
    // The first index of uv_mode says whether chroma-from-luma is allowed. That adds one symbol,
    // so the two halves need separate calls with 13 and 14 symbols.
    expect_arrays("Default_Uv_Mode_Cfl_Not_Allowed_Cdf", &m.uv_mode[0][0][0], 13, 16, 13);
    expect_arrays("Default_Uv_Mode_Cfl_Allowed_Cdf", &m.uv_mode[1][0][0], 13, 16, 14);
    expect_arrays("Default_Wedge_Index_Cdf", &m.wedge_index[0][0], 9, 16, 16,
                  [](int i) { return av1_index(wedge_wh[i][0], wedge_wh[i][1]); });
    // The symbol count depends on the block level: 8 for 128x128, 10 for the three middle levels
    // and 4 for 8x8. The array width stays 16 throughout, so the 8x8 arrays hold 3 values, a
    // counter and 12 padding entries.
    expect_arrays("Default_Partition_W128_Cdf", &m.partition[BL_128X128][0][0], 4, 16, 8);
    expect_arrays("Default_Partition_W64_Cdf", &m.partition[BL_64X64][0][0], 4, 16, 10);
    expect_arrays("Default_Partition_W32_Cdf", &m.partition[BL_32X32][0][0], 4, 16, 10);
    expect_arrays("Default_Partition_W16_Cdf", &m.partition[BL_16X16][0][0], 4, 16, 10);
    expect_arrays("Default_Partition_W8_Cdf", &m.partition[BL_8X8][0][0], 4, 16, 4);
    expect_arrays("Default_Cfl_Alpha_Cdf", &m.cfl_alpha[0][0], 6, 16, 16);
    expect_arrays("Default_Inter_Tx_Type_Set1_Cdf", &m.inter_tx_type_set1[0][0], 2, 16, 16);
    expect_arrays("Default_Inter_Tx_Type_Set2_Cdf", m.inter_tx_type_set2, 1, 16, 12);
    expect_arrays("Default_Intra_Tx_Type_Set1_Cdf", &m.intra_tx_type_set1[0][0][0], 26, 8, 7);
    expect_arrays("Default_Intra_Tx_Type_Set2_Cdf", &m.intra_tx_type_set2[0][0][0], 39, 8, 5);
    expect_arrays("Default_Cfl_Sign_Cdf", m.cfl_sign, 1, 8, 8);
    expect_arrays("Default_Angle_Delta_Cdf", &m.angle_delta[0][0], 8, 8, 7);
    expect_arrays("Default_Filter_Intra_Mode_Cdf", m.filter_intra_mode, 1, 8, 5);
    expect_arrays("Default_Compound_Mode_Cdf", &m.compound_mode[0][0], 8, 8, 8);
    expect_arrays("Default_Segment_Id_Cdf", &m.segment_id[0][0], 3, 8, 8);
    expect_arrays("Default_Palette_Y_Size_Cdf", &m.palette_size[0][0][0], 7, 8, 7);
    expect_arrays("Default_Palette_Uv_Size_Cdf", &m.palette_size[1][0][0], 7, 8, 7);
    for (int pl = 0; pl < 2; pl++) {
        for (int k = 0; k < 7; k++) {
            const std::string name =
                "Default_Palette_Size_" + std::to_string(k + 2) + (pl ? "_Uv" : "_Y") + "_Color_Cdf";
            // Index k stands for a palette of k + 2 colours, which is also the symbol count. For
            // pl 1 and k 0 the name is Default_Palette_Size_2_Uv_Color_Cdf, compared as 5 arrays
            // of 2 symbols.
            expect_arrays(name.c_str(), &m.palette_color[pl][k][0][0], 5, 8, k + 2);
        }
    }
    expect_arrays("Default_Interp_Filter_Cdf", &m.interp_filter[0][0][0], 16, 4, 3);
    // The smallest transform depth table has 2 symbols and the other three have 3, so each first
    // index is compared on its own.
    expect_arrays("Default_Tx_8x8_Cdf", &m.tx_depth[0][0][0], 3, 4, 2);
    expect_arrays("Default_Tx_16x16_Cdf", &m.tx_depth[1][0][0], 3, 4, 3);
    expect_arrays("Default_Tx_32x32_Cdf", &m.tx_depth[2][0][0], 3, 4, 3);
    expect_arrays("Default_Tx_64x64_Cdf", &m.tx_depth[3][0][0], 3, 4, 3);
    // Shapes narrower or shorter than 8 never read motion_mode or use_obmc.
    const RowMap min8 = [](int i) {
        // Shape 17, 8x8, maps to row 3, while shape 14, 16x4, maps to -1 and must be all zero.
        // Both dimensions have to reach 8.
        return shape_wh[i][0] >= 8 && shape_wh[i][1] >= 8 ? av1_index(shape_wh[i][0], shape_wh[i][1]) : -1;
    };
    expect_arrays("Default_Motion_Mode_Cdf", &m.motion_mode[0][0], 22, 4, 3, min8);
    expect_arrays("Default_Use_Obmc_Cdf", &m.use_obmc[0][0], 22, 2, 2, min8);
    expect_arrays("Default_Filter_Intra_Cdf", &m.use_filter_intra[0][0], 22, 2, 2, [](int i) {
        // Filter intra applies up to 32x32: that shape maps to row 9, while 64x16 maps to -1
        // because of its width and must be zero.
        return shape_wh[i][0] <= 32 && shape_wh[i][1] <= 32 ? av1_index(shape_wh[i][0], shape_wh[i][1]) : -1;
    });
    expect_arrays("Default_Delta_Q_Cdf", m.delta_q, 1, 4, 4);
    // The reference text has one row for this syntax element, and all five library arrays must
    // start as copies of it.
    expect_arrays("Default_Delta_Lf_Cdf", &m.delta_lf[0][0], 5, 4, 4, [](int) { return 0; });
    // The reference text's three inter-intra rows are size groups 1..3.
    expect_arrays("Default_Inter_Intra_Mode_Cdf", &m.inter_intra_mode[0][0], 4, 4, 4,
                  [](int i) { return i - 1; }, 0, 3);
    // Size groups 1 to 3 map to rows 0 to 2. Groups 0 and 4 to 6 have no reference row and must be
    // zero; the frame-end test treats groups 4 to 6 separately too.
    expect_arrays("Default_Inter_Intra_Cdf", &m.inter_intra[0][0], 7, 2, 2,
                  [](int i) { return i >= 1 && i <= 3 ? i - 1 : -1; }, 0, 3);
    expect_arrays("Default_Restoration_Type_Cdf", m.restoration_type, 1, 4, 3);
    expect_arrays("Default_Use_Wiener_Cdf", m.use_wiener, 1, 2, 2);
    expect_arrays("Default_Use_Sgrproj_Cdf", m.use_sgrproj, 1, 2, 2);
    expect_arrays("Default_Wedge_Inter_Intra_Cdf", &m.wedge_inter_intra[0][0], 7, 2, 2,
                  [](int i) { return av1_index(wedge_wh[i][0], wedge_wh[i][1]); });
    expect_arrays("Default_Compound_Type_Cdf", &m.compound_type[0][0], 9, 2, 2,
                  [](int i) { return av1_index(wedge_wh[i][0], wedge_wh[i][1]); });
    expect_arrays("Default_Inter_Tx_Type_Set3_Cdf", &m.inter_tx_type_set3[0][0], 4, 2, 2);
    expect_arrays("Default_New_Mv_Cdf", &m.new_mv[0][0], 6, 2, 2);
    expect_arrays("Default_Zero_Mv_Cdf", &m.zero_mv[0][0], 2, 2, 2);
    expect_arrays("Default_Ref_Mv_Cdf", &m.ref_mv[0][0], 6, 2, 2);
    expect_arrays("Default_Drl_Mode_Cdf", &m.drl_mode[0][0], 3, 2, 2);
    expect_arrays("Default_Is_Inter_Cdf", &m.is_inter[0][0], 4, 2, 2);
    expect_arrays("Default_Comp_Mode_Cdf", &m.comp_mode[0][0], 5, 2, 2);
    expect_arrays("Default_Comp_Ref_Type_Cdf", &m.comp_ref_type[0][0], 5, 2, 2);
    expect_arrays("Default_Compound_Idx_Cdf", &m.compound_idx[0][0], 6, 2, 2);
    expect_arrays("Default_Comp_Group_Idx_Cdf", &m.comp_group_idx[0][0], 6, 2, 2);
    // Reference selectors: [which ref][context] here, [context][which ref]
    // in the reference text.
    expect_arrays("Default_Single_Ref_Cdf", &m.single_ref[0][0][0], 18, 2, 2,
                  [](int i) { return (i % 3) * 6 + i / 3; });
    expect_arrays("Default_Comp_Ref_Cdf", &m.comp_ref[0][0][0], 9, 2, 2, [](int i) { return (i % 3) * 3 + i / 3; });
    expect_arrays("Default_Comp_Bwd_Ref_Cdf", &m.comp_bwd_ref[0][0][0], 6, 2, 2,
                  [](int i) { return (i % 3) * 2 + i / 3; });
    expect_arrays("Default_Uni_Comp_Ref_Cdf", &m.uni_comp_ref[0][0][0], 9, 2, 2,
                  [](int i) { return (i % 3) * 3 + i / 3; });
    expect_arrays("Default_Txfm_Split_Cdf", &m.txfm_split[0][0][0], 21, 2, 2);
    expect_arrays("Default_Skip_Cdf", &m.skip[0][0], 3, 2, 2);
    expect_arrays("Default_Skip_Mode_Cdf", &m.skip_mode[0][0], 3, 2, 2);
    expect_arrays("Default_Segment_Id_Predicted_Cdf", &m.segment_id_predicted[0][0], 3, 2, 2);
    expect_arrays("Default_Palette_Y_Mode_Cdf", &m.palette_y_mode[0][0][0], 21, 2, 2);
    expect_arrays("Default_Palette_Uv_Mode_Cdf", &m.palette_uv_mode[0][0], 2, 2, 2);
    expect_arrays("Default_Intrabc_Cdf", m.intrabc, 1, 2, 2);
    // The key-frame luma mode arrays lie outside the mode part of the set, hence the access
    // through set and not m.
    expect_arrays("Default_Intra_Frame_Y_Mode_Cdf", &set->kf_y_mode[0][0][0], 25, 16, 13);

    // Motion vectors: the same defaults for both components of both sets.
    for (const MvCdfs *mv : {&set->mv, &set->dmv}) {
        expect_arrays("Default_Mv_Joint_Cdf", mv->mv_joint, 1, 4, 4);
        for (int c = 0; c < 2; c++) {
            const MvComponentCdfs &k = mv->comp[c];
            // The reference table has one row per component, so component c starts at row c of 2.
            expect_arrays("Default_Mv_Class_Cdf", k.mv_class, 1, 16, 11, identity, c, 2);
            // Two arrays per component make four rows in all: component 0 uses rows 0 and 1,
            // component 1 uses rows 2 and 3.
            expect_arrays("Default_Mv_Class0_Fr_Cdf", &k.mv_class0_fr[0][0], 2, 4, 4, identity, 2 * c, 4);
            expect_arrays("Default_Mv_Fr_Cdf", k.mv_fr, 1, 4, 4, identity, c, 2);
            // From here on the reference tables have no component dimension, so both components
            // are compared with the same rows from row 0.
            expect_arrays("Default_Mv_Class0_Hp_Cdf", k.mv_class0_hp, 1, 2, 2);
            expect_arrays("Default_Mv_Hp_Cdf", k.mv_hp, 1, 2, 2);
            expect_arrays("Default_Mv_Class0_Bit_Cdf", k.mv_class0_bit, 1, 2, 2);
            expect_arrays("Default_Mv_Bit_Cdf", &k.mv_bit[0][0], 10, 2, 2);
            expect_arrays("Default_Mv_Sign_Cdf", k.mv_sign, 1, 2, 2);
        }
    }
    free(set);
}

TEST(CdfDefaults, CoefficientTablesMatchReferencePerQuantiserClass) {
    REQUIRE_AV1_TABLES();
    CdfSet *set = quolt_test::zeroed_records<CdfSet>();
    for (int q = 0; q < 4; q++) {
        SCOPED_TRACE(q);
        // Refilled for each class, so an array that the initialiser skipped cannot pass on values
        // left from the class before.
        memset((void *)set, 0x5A, sizeof(*set));
        quolt_cdf_init_default(set, q);
        const CoefCdfs &c = set->coef;
        // The reference tables hold the four classes one after another, so first_row is the class
        // number times the rows per class. For q 3 this call reads rows 12 to 15 of 16. The last
        // argument is the row count over all classes.
        expect_arrays("Default_Eob_Pt_16_Cdf", &c.eob_pt_16[0][0][0], 4, 8, 5, identity, q * 4, 16);
        expect_arrays("Default_Eob_Pt_32_Cdf", &c.eob_pt_32[0][0][0], 4, 8, 6, identity, q * 4, 16);
        expect_arrays("Default_Eob_Pt_64_Cdf", &c.eob_pt_64[0][0][0], 4, 8, 7, identity, q * 4, 16);
        expect_arrays("Default_Eob_Pt_128_Cdf", &c.eob_pt_128[0][0][0], 4, 8, 8, identity, q * 4, 16);
        expect_arrays("Default_Eob_Pt_256_Cdf", &c.eob_pt_256[0][0][0], 4, 16, 9, identity, q * 4, 16);
        // The two largest end-of-block tables have 2 arrays per class and not 4, so class 3 starts
        // at row 6 of 8.
        expect_arrays("Default_Eob_Pt_512_Cdf", &c.eob_pt_512[0][0], 2, 16, 10, identity, q * 2, 8);
        expect_arrays("Default_Eob_Pt_1024_Cdf", &c.eob_pt_1024[0][0], 2, 16, 11, identity, q * 2, 8);
        expect_arrays("Default_Coeff_Base_Eob_Cdf", &c.coeff_base_eob[0][0][0][0], 40, 4, 3, identity, q * 40, 160);
        // 42 contexts per plane in the reference text; the last is never read.
        expect_arrays("Default_Coeff_Base_Cdf", &c.coeff_base[0][0][0][0], 410, 4, 4,
                      [](int i) { return i / 41 * 42 + i % 41; }, q * 420, 1680);
        // Transform-size contexts 0..3 of 0..4.
        expect_arrays("Default_Coeff_Br_Cdf", &c.coeff_br[0][0][0][0], 168, 4, 4, identity, q * 210, 840);
        // End-of-block classes 2..10 hold reference contexts 0..8.
        expect_arrays("Default_Eob_Extra_Cdf", &c.eob_extra[0][0][0][0], 110, 2, 2,
                      [](int i) { return i % 11 < 2 ? -1 : i / 11 * 9 + i % 11 - 2; }, q * 90, 360);
        // The remaining tables match the reference row for row within a class: 65 arrays per class
        // make 260 rows, so class 1 starts at row 65.
        expect_arrays("Default_Txb_Skip_Cdf", &c.txb_skip[0][0][0], 65, 2, 2, identity, q * 65, 260);
        expect_arrays("Default_Dc_Sign_Cdf", &c.dc_sign[0][0][0], 6, 2, 2, identity, q * 6, 24);
    }
    free(set);
}

// ---- frame-end update ------------------------------------------------------

enum Carry { ALL, INTER, INTRA };
// Describes a run of arrays that share width, symbol count and update rule. A member whose rows
// differ in symbol count, such as tx_depth, gets one entry per row, because the counter position
// depends on nsym.
struct Member {
    const char *name;
    size_t offset, size;  // bytes within CdfSet
    // The width is counted in 16-bit entries and includes padding; the counter sits at index nsym
    // - 1 of each array.
    int width, nsym;
    // ALL is carried for every frame type, INTER for odd frame types and INTRA for even ones.
    Carry carry;
};

// The argument may carry subscripts, as in partition[0], since offsetof, sizeof and the printed
// name all accept them. The null pointer is not dereferenced, because sizeof does not evaluate its
// operand.
#define MODE(m, w, n, k) {#m, offsetof(CdfSet, mode.m), sizeof(((ModeCdfs *)0)->m), w, n, k}
// Coefficient arrays are carried whatever the frame type, so the rule is fixed here.
#define COEF(m, w, n) {#m, offsetof(CdfSet, coef.m), sizeof(((CoefCdfs *)0)->m), w, n, ALL}

// Every member of the mode and coefficient parts, in layout order.
const Member members[] = {
    MODE(y_mode, 16, 13, INTER), MODE(uv_mode[0], 16, 13, ALL), MODE(uv_mode[1], 16, 14, ALL),
    MODE(wedge_index, 16, 16, INTER), MODE(partition[0], 16, 8, ALL), MODE(partition[1], 16, 10, ALL),
    MODE(partition[2], 16, 10, ALL), MODE(partition[3], 16, 10, ALL), MODE(partition[4], 16, 4, ALL),
    MODE(cfl_alpha, 16, 16, ALL), MODE(inter_tx_type_set1, 16, 16, ALL), MODE(inter_tx_type_set2, 16, 12, ALL),
    MODE(intra_tx_type_set1, 8, 7, ALL), MODE(intra_tx_type_set2, 8, 5, ALL), MODE(cfl_sign, 8, 8, ALL),
    MODE(angle_delta, 8, 7, ALL), MODE(filter_intra_mode, 8, 5, ALL), MODE(compound_mode, 8, 8, INTER),
    MODE(segment_id, 8, 8, ALL), MODE(palette_size, 8, 7, ALL), MODE(palette_color[0][0], 8, 2, ALL),
    MODE(palette_color[0][1], 8, 3, ALL), MODE(palette_color[0][2], 8, 4, ALL), MODE(palette_color[0][3], 8, 5, ALL),
    MODE(palette_color[0][4], 8, 6, ALL), MODE(palette_color[0][5], 8, 7, ALL), MODE(palette_color[0][6], 8, 8, ALL),
    MODE(palette_color[1][0], 8, 2, ALL), MODE(palette_color[1][1], 8, 3, ALL), MODE(palette_color[1][2], 8, 4, ALL),
    MODE(palette_color[1][3], 8, 5, ALL), MODE(palette_color[1][4], 8, 6, ALL), MODE(palette_color[1][5], 8, 7, ALL),
    MODE(palette_color[1][6], 8, 8, ALL), MODE(interp_filter, 4, 3, INTER), MODE(tx_depth[0], 4, 2, ALL),
    MODE(tx_depth[1], 4, 3, ALL), MODE(tx_depth[2], 4, 3, ALL), MODE(tx_depth[3], 4, 3, ALL),
    MODE(motion_mode, 4, 3, INTER), MODE(delta_q, 4, 4, ALL), MODE(delta_lf, 4, 4, ALL),
    MODE(inter_intra_mode, 4, 4, INTER), MODE(restoration_type, 4, 3, ALL), MODE(use_wiener, 2, 2, ALL),
    MODE(use_sgrproj, 2, 2, ALL), MODE(inter_intra, 2, 2, INTER), MODE(wedge_inter_intra, 2, 2, INTER),
    MODE(inter_tx_type_set3, 2, 2, ALL), MODE(use_filter_intra, 2, 2, ALL), MODE(new_mv, 2, 2, INTER),
    MODE(zero_mv, 2, 2, INTER), MODE(ref_mv, 2, 2, INTER), MODE(drl_mode, 2, 2, INTER), MODE(is_inter, 2, 2, INTER),
    MODE(comp_mode, 2, 2, INTER), MODE(comp_ref_type, 2, 2, INTER), MODE(compound_idx, 2, 2, INTER),
    MODE(comp_group_idx, 2, 2, INTER), MODE(compound_type, 2, 2, INTER), MODE(single_ref, 2, 2, INTER),
    MODE(comp_ref, 2, 2, INTER), MODE(comp_bwd_ref, 2, 2, INTER), MODE(uni_comp_ref, 2, 2, INTER),
    MODE(txfm_split, 2, 2, ALL), MODE(skip, 2, 2, ALL), MODE(skip_mode, 2, 2, INTER),
    MODE(segment_id_predicted, 2, 2, INTER), MODE(use_obmc, 2, 2, INTER), MODE(palette_y_mode, 2, 2, ALL),
    MODE(palette_uv_mode, 2, 2, ALL), MODE(intrabc, 2, 2, INTRA),
    COEF(eob_pt_16, 8, 5), COEF(eob_pt_32, 8, 6), COEF(eob_pt_64, 8, 7), COEF(eob_pt_128, 8, 8),
    COEF(eob_pt_256, 16, 9), COEF(eob_pt_512, 16, 10), COEF(eob_pt_1024, 16, 11), COEF(coeff_base_eob, 4, 3),
    COEF(coeff_base, 4, 4), COEF(coeff_br, 4, 4), COEF(eob_extra, 2, 2), COEF(txb_skip, 2, 2), COEF(dc_sign, 2, 2),
};

// Per motion-vector component: name, offset in the component, size, width,
// symbols, and whether intra block copy vectors carry it.
struct MvMember {
    const char *name;
    // The offset is relative to one component, so a single table serves both components of both
    // motion-vector sets; the caller adds the base.
    size_t offset, size;
    // The intra flag matters for dmv alone, which is carried on intra frames. The fraction and
    // high-precision members have 0 there and keep the destination's values.
    int width, nsym, intra;
};
#define MVC(m, w, n, i) {#m, offsetof(MvComponentCdfs, m), sizeof(((MvComponentCdfs *)0)->m), w, n, i}
const MvMember mv_members[] = {
    MVC(mv_class, 16, 11, 1), MVC(mv_class0_fr, 4, 4, 0), MVC(mv_fr, 4, 4, 0), MVC(mv_class0_hp, 2, 2, 0),
    MVC(mv_hp, 2, 2, 0),      MVC(mv_class0_bit, 2, 2, 1), MVC(mv_bit, 2, 2, 1), MVC(mv_sign, 2, 2, 1),
};

// Expected value of every entry after an update: 0 for counters of carried
// arrays, the source for other entries of carried arrays (padding included),
// the destination's old value for everything else. -1 marks bytes outside
// any array (part padding), which are not checked.
std::vector<int> expected_after_update(const uint16_t *dst, const uint16_t *src, const int frame_type) {
    // A set is treated as a flat run of 16-bit entries. The results are int so that -1 stays
    // distinct from all 65536 possible entry values.
    const size_t n = sizeof(CdfSet) / 2;
    std::vector<int> want(n, -1);
    // AV1 numbers inter frames 1 and switch frames 3, so the low bit separates them from key
    // frames (0) and intra-only frames (2).
    const bool inter = frame_type & 1;
    auto mark = [&](size_t offset, size_t size, int width, int nsym, bool carried) {
        for (size_t e = offset / 2; e < (offset + size) / 2; e++) {
            // Position within the current array, found from the distance to the start of the
            // member. This needs each member to be a whole number of arrays of the given width.
            const size_t j = (e - offset / 2) % (size_t)width;
            // For a carried array of width 4 with 3 symbols, entries 0 and 1 come from src, entry
            // 2 is the counter and becomes 0, and entry 3 is padding and comes from src again.
            want[e] = !carried ? dst[e] : j == (size_t)nsym - 1 ? 0 : src[e];
        }
    };
    for (const Member &m : members) {
        // For INTER the comparison yields true and has to equal inter; for INTRA it yields false,
        // so the member is carried when inter is false.
        const bool carried = m.carry == ALL || (m.carry == INTER) == inter;
        mark(m.offset, m.size, m.width, m.nsym, carried);
    }
    // inter_intra: size groups 4..6 are never carried.
    const size_t ii = offsetof(CdfSet, mode.inter_intra[4]) / 2;
    // Three groups of two entries each. This has to come after the loop above, which marked the
    // whole of inter_intra as carried on inter frames.
    for (size_t e = ii; e < ii + 6; e++) want[e] = dst[e];
    // Expected to keep the destination's values on every frame type. It is still marked, so that
    // an update which touches it is noticed.
    mark(offsetof(CdfSet, kf_y_mode), sizeof(((CdfSet *)0)->kf_y_mode), 16, 13, false);
    for (int set = 0; set < 2; set++) {
        const size_t base = set ? offsetof(CdfSet, dmv) : offsetof(CdfSet, mv);
        // The two vector sets take turns: mv is carried on inter frames and dmv on the others, so
        // one of them keeps its old contents in each update.
        const bool mv_carried = set ? !inter : inter;
        // Size 8 is in bytes, which makes one array of four 16-bit entries.
        mark(base + offsetof(MvCdfs, mv_joint), 8, 4, 4, mv_carried);
        for (int c = 0; c < 2; c++)
            for (const MvMember &m : mv_members)
                mark(base + offsetof(MvCdfs, comp) + (size_t)c * sizeof(MvComponentCdfs) + m.offset, m.size, m.width,
                     m.nsym, mv_carried && (inter || m.intra));
    }
    return want;
}

TEST(CdfLayout, MembersAreContiguousAndAligned) {
    // The listed members tile the mode and coefficient parts without gaps,
    // so the update table above covers every array.
    size_t end = 0;
    for (const Member &m : members) {
        // The key-frame modes sit between the two parts and are not in the list, so the running
        // end is moved past them when the first coefficient member comes up. Rounding up to 32
        // allows for padding at the end of the mode part: an end of 33 gives 64, while 64 stays
        // 64.
        if (m.offset == offsetof(CdfSet, coef)) {
            EXPECT_EQ((end + 31) & ~(size_t)31, offsetof(CdfSet, kf_y_mode));
            end = offsetof(CdfSet, kf_y_mode) + sizeof(((CdfSet *)0)->kf_y_mode);
        }
        // This relies on the list being in layout order; an entry that is missing, doubled or out
        // of place breaks the chain and is reported by name.
        EXPECT_EQ(m.offset, end) << m.name;
        end = m.offset + m.size;
        // An array must start at a multiple of its own byte length: 32 for 16 entries, 16 for 8, 8
        // for 4 and 4 for 2.
        const size_t align = m.width == 16 ? 32 : (size_t)m.width * 2;
        EXPECT_EQ(m.offset % align, 0u) << m.name;
    }
    EXPECT_EQ((end + 31) & ~(size_t)31, offsetof(CdfSet, coef) + sizeof(CoefCdfs));
    EXPECT_EQ(offsetof(CdfSet, kf_y_mode), sizeof(ModeCdfs));
    EXPECT_EQ(alignof(CdfSet), 32u);
}

TEST(CdfUpdate, CarriesWhatEachFrameKindAdaptsWithZeroCounters) {
    CdfSet *dst = quolt_test::zeroed_records<CdfSet>();
    CdfSet *src = quolt_test::zeroed_records<CdfSet>();
    CdfSet *before = quolt_test::zeroed_records<CdfSet>();
    // The fixed seed makes each run produce the same data. The state is not reset between frame
    // types, so each pass works on different values.
    uint32_t x = 12345;
    for (int frame_type = 0; frame_type < 4; frame_type++) {
        SCOPED_TRACE(frame_type);
        uint16_t *d = (uint16_t *)dst, *s = (uint16_t *)src;
        for (size_t i = 0; i < sizeof(CdfSet) / 2; i++) {
            x = x * 1664525u + 1013904223u;
            // The upper half is used because the low bits of such a generator repeat after short
            // periods.
            d[i] = (uint16_t)(x >> 16);
            x = x * 1664525u + 1013904223u;
            s[i] = (uint16_t)((x >> 16) | 1);  // never 0, so a zeroed counter shows
        }
        // The update writes into dst, so the old values have to be saved first; they are the
        // expected result for everything that is not carried.
        memcpy((void *)before, (const void *)dst, sizeof(CdfSet));
        quolt::FrameHeader hdr;
        // The header is zero apart from the frame type, so the differences between passes come
        // from that field and the data.
        memset((void *)&hdr, 0, sizeof(hdr));
        hdr.frame_type = (quolt::FrameKind)frame_type;
        quolt_cdf_thread_update(&hdr, dst, src);
        const std::vector<int> want = expected_after_update((const uint16_t *)before, s, frame_type);
        for (size_t i = 0; i < want.size(); i++) {
            // Padding between parts belongs to no array, so the update may leave it or copy it.
            if (want[i] < 0) continue;
            ASSERT_EQ(d[i], want[i]) << "entry " << i << " (byte " << 2 * i << ")";
        }
    }
    free(dst);
    free(src);
    free(before);
}

// ---- handles ----------------------------------------------------------------

TEST(CdfHandle, StaticHandleSelectsSetByQuantiserIndex) {
    // Pairs of quantiser index and set number, taken at both ends of each range: 0 to 20 select
    // set 0, 21 to 60 set 1, 61 to 120 set 2 and 121 to 255 set 3.
    const int cases[][2] = {{0, 0}, {20, 0}, {21, 1}, {60, 1}, {61, 2}, {120, 2}, {121, 3}, {255, 3}};
    for (const auto &c : cases) {
        CdfHandle h;
        h.ref = (quolt::RefObject *)&h;  // must be cleared
        std::atomic<unsigned> word{7};
        h.progress = &word;
        quolt_cdf_thread_init_static(&h, c[0]);
        EXPECT_EQ(h.ref, nullptr);
        EXPECT_EQ(h.default_set, (uintptr_t)c[1]) << c[0];
        // Initialising a static handle must leave the progress pointer alone, in contrast to ref,
        // which it clears.
        EXPECT_EQ(h.progress, &word);
        // Copying and releasing a static handle touches no reference count.
        CdfHandle copy;
        quolt_cdf_thread_ref(&copy, &h);
        EXPECT_EQ(copy.ref, nullptr);
        EXPECT_EQ(copy.default_set, (uintptr_t)c[1]);
        quolt_cdf_thread_unref(&copy);
        EXPECT_EQ(copy.cdf, nullptr);
        EXPECT_EQ(copy.progress, nullptr);
    }
}

TEST(CdfHandle, CopyOfDefaultHandleIsTheDefaultSet) {
    CdfSet *a = quolt_test::zeroed_records<CdfSet>();
    CdfSet *b = quolt_test::zeroed_records<CdfSet>();
    for (int q = 0; q < 4; q++) {
        // Both buffers get the same fill, so bytes that neither path writes compare equal and
        // memcmp can run over the whole set, padding included.
        memset((void *)a, 0x33, sizeof(CdfSet));
        memset((void *)b, 0x33, sizeof(CdfSet));
        CdfHandle h;
        // One index from inside each of the four ranges, so that the handle and the direct call
        // below refer to the same set.
        quolt_cdf_thread_init_static(&h, q == 0 ? 0 : q == 1 ? 40 : q == 2 ? 100 : 200);
        quolt_cdf_thread_copy(a, &h);
        quolt_cdf_init_default(b, q);
        EXPECT_EQ(memcmp(a, b, sizeof(CdfSet)), 0) << q;
        // The coefficient part must be a byte-for-byte copy of the constant table for this class.
        EXPECT_EQ(memcmp(&a->coef, &quolt_default_coef_cdf[q], sizeof(CoefCdfs)), 0) << q;
    }
    free(a);
    free(b);
}

// Supplies a zeroed decoder context in which the CDF pool alone is set up, which is all these
// tests use of it. The tests release their handles before TearDown ends the pool.
struct PoolFixture : ::testing::Test {
    quolt::DecoderContext *c = nullptr;
    void SetUp() override {
        c = quolt_test::zeroed_records<quolt::DecoderContext>();
        ASSERT_EQ(quolt_mem_pool_init(&c->cdf_pool), 0);
    }
    void TearDown() override {
        quolt_mem_pool_end(c->cdf_pool);
        free(c);
    }
};

TEST_F(PoolFixture, PooledSetIsSharedByReferenceAndCopiedWhole) {
    CdfHandle h;
    memset((void *)&h, 0, sizeof(h));
    ASSERT_EQ(quolt_cdf_thread_alloc(c, &h, 1), 0);
    ASSERT_NE(h.ref, nullptr);
    EXPECT_EQ((uintptr_t)h.cdf % 32, 0u);
    // The progress word lies directly behind the set in the same buffer, so one reference keeps
    // both alive.
    ASSERT_EQ((void *)h.progress, (void *)(h.cdf + 1));
    EXPECT_EQ(h.progress->load(), 0u);
    // Fill the set with counters and padding that a copy must keep.
    uint16_t *w = (uint16_t *)h.cdf;
    // The multiplication binds tighter than the shift, and the cast keeps the low 16 bits of the
    // result. Entry 1 becomes 28403, so counters and padding hold values that a cleaning copy
    // would destroy.
    for (size_t i = 0; i < sizeof(CdfSet) / 2; i++) w[i] = (uint16_t)(i * 2654435761u >> 7);

    CdfHandle shared;
    quolt_cdf_thread_ref(&shared, &h);
    EXPECT_EQ(shared.cdf, h.cdf);
    // One reference from the allocation and one from the copy.
    EXPECT_EQ(h.ref->ref_count.load(), 2);
    CdfSet *dst = quolt_test::zeroed_records<CdfSet>();
    quolt_cdf_thread_copy(dst, &shared);
    EXPECT_EQ(memcmp(dst, h.cdf, sizeof(CdfSet)), 0);
    free(dst);

    // Dropping the first handle clears that handle, but the buffer must stay out of the free list
    // while shared still refers to it.
    quolt_cdf_thread_unref(&h);
    EXPECT_EQ(h.ref, nullptr);
    EXPECT_EQ(h.progress, nullptr);
    EXPECT_EQ(shared.ref->ref_count.load(), 1);
    EXPECT_EQ(c->cdf_pool->free_list, nullptr);
    quolt_cdf_thread_unref(&shared);
    // The last release hands the buffer back to the pool.
    EXPECT_NE(c->cdf_pool->free_list, nullptr);
}

TEST_F(PoolFixture, AllocWithoutFrameThreadsLeavesProgressAndFailureIsReported) {
    CdfHandle h;
    std::atomic<unsigned> word{5};
    // Without frame threads the allocation has no progress word to set up, so a pointer set
    // beforehand has to survive together with its value.
    h.progress = &word;
    ASSERT_EQ(quolt_cdf_thread_alloc(c, &h, 0), 0);
    EXPECT_EQ(h.progress, &word);
    EXPECT_EQ(word.load(), 5u);
    quolt_cdf_thread_unref(&h);

    // The pool now holds one buffer; an empty pool with a failing allocation
    // reports ENOMEM and leaves no reference behind.
    CdfHandle a, b;
    // Takes the buffer that the release above put back, so the next request finds the pool empty
    // and has to allocate.
    ASSERT_EQ(quolt_cdf_thread_alloc(c, &a, 1), 0);
    // Makes the next allocation fail. It must be set after a has been served, or the failure could
    // hit the wrong request.
    quolt_mem_fail_countdown = 1;
    EXPECT_EQ(quolt_cdf_thread_alloc(c, &b, 1), -ENOMEM);
    quolt_mem_fail_countdown = 0;
    // Handle b was not initialised, so a null here means the failing call stored it.
    EXPECT_EQ(b.ref, nullptr);
    quolt_cdf_thread_unref(&a);
}

}  // namespace
