/*
 * Builds the full quantiser matrices from compact stored ones and publishes them through one
 * pointer table. Lower triangles are mirrored into squares, and stored rectangles are transposed
 * to serve the shapes with swapped sides. The table points into static arrays, so nothing is ever
 * freed. No lock guards the filling, so readers must wait until it has finished.
 */
#include "qm.h"

#include "qm_data.h"

const uint8_t *quolt_qm_tbl[16][2][N_RECT_TX_SIZES];

// Expanded matrices per level and plane type.
alignas(16) static uint8_t qm_4x4[15][2][16];
alignas(16) static uint8_t qm_8x8[15][2][64];
alignas(16) static uint8_t qm_16x16[15][2][256];
alignas(16) static uint8_t qm_32x32[15][2][1024];
alignas(16) static uint8_t qm_8x4[15][2][32];
alignas(16) static uint8_t qm_16x8[15][2][128];
alignas(16) static uint8_t qm_32x16[15][2][512];
alignas(16) static uint8_t qm_16x4[15][2][64];
alignas(16) static uint8_t qm_32x8[15][2][256];

// The full n x n symmetric matrix of a lower triangle stored row by row.
static void expand_triangular(uint8_t *dst, const uint8_t *triangle, int n) {
    for (int y = 0; y < n; y++) {
        const uint8_t *row = triangle + y * (y + 1) / 2;
        for (int x = 0; x <= y; x++) dst[y * n + x] = row[x];
        // Right of the diagonal the mirrored element is read: y = 1, x = 3 gives 3 * 4 / 2 + 1 =
        // 7, column 1 of row 3.
        for (int x = y + 1; x < n; x++) dst[y * n + x] = triangle[x * (x + 1) / 2 + y];
    }
}

// `rows` stored rows of `len` elements, written as `len` rows of `rows`.
static void transpose(uint8_t *dst, const uint8_t *src, int len, int rows) {
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < len; j++) dst[j * rows + i] = src[i * len + j];
}

void quolt_init_qm_tables() {
    // Level 15 is left out, so its pointers keep the null of static initialisation.
    for (int l = 0; l < 15; l++)
        for (int p = 0; p < 2; p++) {
            // Source index 1 * 8 + 2 = 10 lands at 2 * 4 + 1 = 9.
            transpose(qm_8x4[l][p], qm_4x8[l][p], 8, 4);
            transpose(qm_16x4[l][p], qm_4x16[l][p], 16, 4);
            transpose(qm_16x8[l][p], qm_8x16[l][p], 16, 8);
            transpose(qm_32x8[l][p], qm_8x32[l][p], 32, 8);
            transpose(qm_32x16[l][p], qm_16x32[l][p], 32, 16);
            expand_triangular(qm_4x4[l][p], qm_4x4_tri[l][p], 4);
            expand_triangular(qm_8x8[l][p], qm_8x8_tri[l][p], 8);
            expand_triangular(qm_32x32[l][p], qm_32x32_tri[l][p], 32);
            // Keeps every second row and column, so the 32x32 matrix must be expanded first; y =
            // 1, x = 3 reads index 70.
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++) qm_16x16[l][p][y * 16 + x] = qm_32x32[l][p][2 * y * 32 + 2 * x];

            const uint8_t **t = quolt_qm_tbl[l][p];
            t[TX_4X4] = qm_4x4[l][p];
            t[TX_8X8] = qm_8x8[l][p];
            t[TX_16X16] = qm_16x16[l][p];
            // Sizes with a side of 64 share the matrix of their size clipped to 32.
            t[TX_32X32] = t[TX_64X64] = t[RTX_32X64] = t[RTX_64X32] = qm_32x32[l][p];
            // Stored rectangles are used in place, without a copy.
            t[RTX_4X8] = qm_4x8[l][p];
            t[RTX_8X16] = qm_8x16[l][p];
            t[RTX_16X32] = t[RTX_16X64] = qm_16x32[l][p];
            t[RTX_4X16] = qm_4x16[l][p];
            t[RTX_8X32] = qm_8x32[l][p];
            t[RTX_8X4] = qm_8x4[l][p];
            t[RTX_16X8] = qm_16x8[l][p];
            t[RTX_32X16] = t[RTX_64X16] = qm_32x16[l][p];
            t[RTX_16X4] = qm_16x4[l][p];
            t[RTX_32X8] = qm_32x8[l][p];
        }
}
