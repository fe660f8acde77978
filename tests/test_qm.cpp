// Quantiser matrices against the AV1 Quantizer_Matrix, read from the
// reference folder, in the decoder's column-by-column order.
#include <gtest/gtest.h>

#include <vector>

#include "qm.h"
#include "support/av1_text.h"

namespace {

// The static flag makes repeated calls through this helper build the tables once, so each test can
// call it first and does not depend on another test having run.
void init_once() {
    static bool done = false;
    if (!done) quolt_init_qm_tables(), done = true;
}

// Width and height in samples. The entries must keep the order of the transform size enum, because
// the same index t selects a size here and in quolt_qm_tbl.
const int kTx[N_RECT_TX_SIZES][2] = {
    {4, 4},   {8, 8},   {16, 16}, {32, 32}, {64, 64}, {4, 8},  {8, 4},  {8, 16}, {16, 8}, {16, 32},
    {32, 16}, {32, 64}, {64, 32}, {4, 16},  {16, 4},  {8, 32}, {32, 8}, {16, 64}, {64, 16}};

}  // namespace

TEST(QuantiserMatrices, KnownValuesAndSharedPointers) {
    init_once();
    const uint8_t l0_4x4[16] = {32, 43, 73, 97, 43, 67, 94, 110, 73, 94, 137, 150, 97, 110, 150, 200};
    for (int i = 0; i < 16; i++) EXPECT_EQ(quolt_qm_tbl[0][0][TX_4X4][i], l0_4x4[i]) << i;
    // Storage is by columns, so the first eight entries of the 4x8 matrix are its whole first
    // column, and the first four of the 8x4 matrix are its first column.
    const uint8_t l0_4x8[8] = {32, 33, 37, 49, 65, 80, 91, 104}, l0_8x4[4] = {32, 42, 75, 91};
    for (int i = 0; i < 8; i++) EXPECT_EQ(quolt_qm_tbl[0][0][RTX_4X8][i], l0_4x8[i]) << i;
    for (int i = 0; i < 4; i++) EXPECT_EQ(quolt_qm_tbl[0][0][RTX_8X4][i], l0_8x4[i]) << i;
    for (int i = 0; i < 16; i++) EXPECT_EQ(quolt_qm_tbl[14][1][TX_4X4][i], 31) << i;
    for (int l = 0; l < 15; l++)
        for (int p = 0; p < 2; p++) {
            const uint8_t *const *t = quolt_qm_tbl[l][p];
            // Transforms with a 64-sample side keep at most 32 coefficients per side, so they must
            // share the very pointer of the clamped size: 16x64 uses 16x32.
            EXPECT_EQ(t[TX_64X64], t[TX_32X32]);
            EXPECT_EQ(t[RTX_32X64], t[TX_32X32]);
            EXPECT_EQ(t[RTX_64X32], t[TX_32X32]);
            EXPECT_EQ(t[RTX_16X64], t[RTX_16X32]);
            EXPECT_EQ(t[RTX_64X16], t[RTX_32X16]);
        }
    // Level 15 stands for no matrix and is marked by null pointers.
    for (int p = 0; p < 2; p++)
        for (int t = 0; t < N_RECT_TX_SIZES; t++) EXPECT_EQ(quolt_qm_tbl[15][p][t], nullptr);
}

TEST(QuantiserMatrices, EveryLevelMatchesTheAv1Matrix) {
    QUOLT_REQUIRE_AV1_TEXT();
    init_once();
    std::vector<int> qm, off;
    QUOLT_AV1_TABLE("Quantizer_Matrix", qm, 15 * 2 * 3344);
    QUOLT_AV1_TABLE("Qm_Offset", off, 19);
    for (int level = 0; level < 15; level++)
        for (int plane = 0; plane < 2; plane++)
            for (int t = 0; t < N_RECT_TX_SIZES; t++) {
                const uint8_t *m = quolt_qm_tbl[level][plane][t];
                ASSERT_NE(m, nullptr);
                // The weight of row i, column j, as the dequantiser reads it.
                const int tw = std::min(32, kTx[t][0]), th = std::min(32, kTx[t][1]);
                int bad = 0;
                // The reference is stored by rows and the library by columns. For 4x8, row 2,
                // column 1 is m[1 * 8 + 2] = m[10] against reference entry 2 * 4 + 1 = 9.
                for (int i = 0; i < th; i++)
                    for (int j = 0; j < tw; j++)
                        bad += m[j * th + i] != qm[(level * 2 + plane) * 3344 + off[t] + i * tw + j];
                EXPECT_EQ(bad, 0) << "level " << level << " plane " << plane << " size " << kTx[t][0] << "x" << kTx[t][1];
            }
}
