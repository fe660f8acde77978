// The AV1 inter prediction process transcribed in wide arithmetic for the
// tests: rounding variables, block inter prediction, setup shear and block
// warp, with the filter and division tables read from the AV1 reference text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "av1_text.h"

namespace quolt_test {

// Reads table `name` of exactly `n` values into `out`; false when it is
// missing or of another size.
bool load_av1_table(const char *name, int *out, size_t n);

// The tables the transcription reads, loaded once; ok is false when the
// reference text is absent or a table cannot be read.
struct InterRefTables {
    bool ok = false;
    int subpel[6][16][8];  // the reference's own order: regular, smooth, sharp, bilinear, 4-tap
    int warped[193][8];
    int obmc[33][32];      // obmc[n] = Obmc_Mask_n
    int div_lut[257];
};
const InterRefTables &inter_ref_tables();

} // namespace quolt_test

// Skips the calling test when the reference text is absent; fails it when
// the text is there but these tables, or the test's own (`own_tables_ok`),
// cannot be read.
#define QUOLT_REQUIRE_INTER_REF_TABLES(own_tables_ok)                                             \
    do {                                                                                          \
        QUOLT_REQUIRE_AV1_TEXT();                                                                 \
        ASSERT_TRUE(quolt_test::inter_ref_tables().ok && (own_tables_ok))                         \
            << "filter tables not readable from the AV1 reference text";                          \
    } while (0)

namespace quolt_test {

namespace av1 {

inline int64_t Round2(const int64_t x, const int n) {
    return n == 0 ? x : (x + ((int64_t)1 << (n - 1))) >> n;
}
inline int64_t Round2Signed(const int64_t x, const int n) {
    return x >= 0 ? Round2(x, n) : -Round2(-x, n);
}
inline int64_t Clip3(const int64_t lo, const int64_t hi, const int64_t x) {
    return x < lo ? lo : x > hi ? hi : x;
}
inline int64_t Clip1(const int64_t v, const int BitDepth) { return Clip3(0, (1 << BitDepth) - 1, v); }
inline int FloorLog2(uint64_t x) {
    int s = 0;
    while (x > 1) x >>= 1, s++;
    return s;
}

struct Rounding {
    int InterRound0, InterRound1, InterPostRound;
};
Rounding rounding_variables(int isCompound, int BitDepth);

// One reference plane: lastX = W - 1, lastY = H - 1.
struct Plane {
    const int *px;
    int W, H;
    int at(const int64_t row, const int64_t col) const {
        return px[Clip3(0, H - 1, row) * W + Clip3(0, W - 1, col)];
    }
};

// interpFilter[1] filters horizontally, interpFilter[0] vertically
// (0 EIGHTTAP, 1 EIGHTTAP_SMOOTH, 2 EIGHTTAP_SHARP, 3 BILINEAR); w x h
// values, row by row.
std::vector<int64_t> block_inter_prediction(const Plane &ref, int64_t x, int64_t y, int xStep,
                                            int yStep, int w, int h, const int interpFilter[2],
                                            const Rounding &rv);

void resolve_divisor(int64_t d, int *divShift, int64_t *divFactor);

struct Shear {
    int warpValid, alpha, beta, gamma, delta;
};
Shear setup_shear(const int64_t warpParams[6]);

// Where 8x8 section (i8, j8) of the block at (x, y) of a plane subsampled by
// subX, subY samples the reference: integer and fractional position.
struct WarpPosition {
    int64_t ix4, iy4, sx4, sy4;
};
WarpPosition warp_position(const int64_t warpParams[6], int x, int y, int i8, int j8, int subX,
                           int subY);

// Block warp of the whole w x h plane block at (x, y), all 8x8 sections;
// w x h values, row by row.
std::vector<int64_t> block_warp(const Plane &ref, const int64_t warpParams[6], int x, int y, int w,
                                int h, int subX, int subY, const Rounding &rv);

} // namespace av1
} // namespace quolt_test
