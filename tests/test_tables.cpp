// Constant tables against the values of the AV1 reference text, read at test
// time and put through each table's arrangement.
#include <gtest/gtest.h>

#include <vector>

#include "support/av1_text.h"
#include "tables.h"

// ---- prediction and filter tables ------------------------------------------

TEST(PredictionTables, GaussianSequenceIsTheAv1Sequence) {
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> g;
    QUOLT_AV1_TABLE("Gaussian_Sequence", g, 2048);
    for (int i = 0; i < 2048; i++) ASSERT_EQ(quolt_gaussian_sequence[i], g[i]) << i;
}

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
        for (int i = 0; i < n; i++) EXPECT_EQ(quolt_obmc_masks[n + i], 64 - m[i]) << n << " " << i;
    }
}

TEST(PredictionTables, FilterIntraTapsArePairedPerOutput) {
    const int8_t start[8] = {-6, 10, -5, 2, -3, 1, -3, 1};
    for (int i = 0; i < 8; i++) EXPECT_EQ(quolt_filter_intra_taps[0][i], start[i]);
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> t;
    QUOLT_AV1_TABLE("Intra_Filter_Taps", t, 5 * 8 * 7);
    for (int mode = 0; mode < 5; mode++)
        for (int out = 0; out < 8; out++)
            for (int k = 0; k < 8; k++) {
                const int want = k < 7 ? t[(mode * 8 + out) * 7 + k] : 0;
                EXPECT_EQ(quolt_filter_intra_taps[mode][(k >> 1) * 16 + out * 2 + (k & 1)], want)
                    << "mode " << mode << " output " << out << " neighbour " << k;
            }
}

TEST(PredictionTables, DirectionalDerivativeIsIndexedByHalfAngle) {
    EXPECT_EQ(quolt_dr_intra_derivative[1], 1023);
    EXPECT_EQ(quolt_dr_intra_derivative[22], 64);
    EXPECT_EQ(quolt_dr_intra_derivative[43], 3);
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
            a = a < 90 ? a : a < 180 ? 180 - a : a - 180;
            if (a == 0 || a == 90) continue;
            EXPECT_NE(quolt_dr_intra_derivative[a >> 1], 0) << a;
            EXPECT_EQ(quolt_dr_intra_derivative[a >> 1], d[a]) << a;
        }
    // Nothing beyond the compaction: entry k carries d[2k] or d[2k + 1].
    for (int k = 0; k < 44; k++)
        EXPECT_EQ(quolt_dr_intra_derivative[k], d[2 * k] ? d[2 * k] : d[2 * k + 1]) << k;
}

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

TEST(PredictionTables, ResizeFilterIsNegated) {
    const int8_t row0[8] = {0, 0, 0, -128, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++) EXPECT_EQ(quolt_resize_filter[0][i], row0[i]);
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
    const int8_t row0[8] = {0, 0, 127, 1, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++) EXPECT_EQ(quolt_mc_warp_filter[0][i], row0[i]);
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
            if (s == SUBPEL_FILTER_REGULAR_4TAP || s == SUBPEL_FILTER_SMOOTH_4TAP)
                for (int i : {0, 1, 6, 7}) {
                    EXPECT_EQ(quolt_mc_subpel_filters[s][p][i], 0) << s << " " << p;
                }
        }
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> f;
    QUOLT_AV1_TABLE("Subpel_Filters", f, 6 * 16 * 8);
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
            int s = 0;
            if (r) {
                const int n = (2 * r + 1) * (2 * r + 1);
                const int n2e = n * n * eps;
                s = ((1 << 20) + n2e / 2) / n2e;
            }
            EXPECT_EQ(quolt_sgr_params[set][pass], s) << set << " " << pass;
        }
}

TEST(PredictionTables, CdefDirectionsAreRowOffsetsWithWrap) {
    const int8_t want[12][2] = {{12, 24}, {12, 23}, {-11, -22}, {1, -10}, {1, 2}, {1, 14},
                                {13, 26}, {12, 25}, {12, 24}, {12, 23}, {-11, -22}, {1, -10}};
    for (int i = 0; i < 12; i++)
        for (int k = 0; k < 2; k++) EXPECT_EQ(quolt_cdef_directions[i][k], want[i][k]) << i;
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> d;
    QUOLT_AV1_TABLE("Cdef_Directions", d, 8 * 2 * 2);
    for (int dir = 0; dir < 8; dir++)
        for (int k = 0; k < 2; k++) {
            const int off = d[(dir * 2 + k) * 2] * 12 + d[(dir * 2 + k) * 2 + 1];
            EXPECT_EQ(quolt_cdef_directions[dir + 2][k], off) << dir;
            if (dir < 2) {
                EXPECT_EQ(quolt_cdef_directions[dir + 10][k], off) << dir;
            }
            if (dir >= 6) {
                EXPECT_EQ(quolt_cdef_directions[dir - 6][k], off) << dir;
            }
        }
}
