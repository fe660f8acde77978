// Warped-motion parameters against the AV1 setup-shear and warp-estimation
// processes, transcribed in their own shape (setup shear and the divisor
// from the shared inter transcription) with the division table read from
// the AV1 reference text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "support/av1_text.h"
#include "support/inter_ref.h"
#include "tables.h"
#include "warpmv.h"

using quolt::WmParams;

namespace {

namespace av1 {

// Matrix entries carry 16 fractional bits, so 65536 stands for 1.0. The clamps hold entries 3 and
// 4 to -8191..8191, entries 2 and 5 to 57345..73727, and the translations to -8388608..8388607.
enum {
    WARPEDMODEL_PREC_BITS = 16,
    LS_MV_MAX = 256, WARPEDMODEL_NONDIAGAFFINE_CLAMP = 1 << 13, WARPEDMODEL_TRANS_CLAMP = 1 << 23,
};

using namespace quolt_test::av1;

int64_t Abs(int64_t x) { return x < 0 ? -x : x; }

// Returns warpValid; alpha..delta through out[4].
int setup_shear(const int *warpParams, int out[4]) {
    int64_t wp[6];
    for (int i = 0; i < 6; i++) wp[i] = warpParams[i];
    // The qualified name is needed because this wrapper has the same name and hides the one from
    // the using directive. The shared version works on 64-bit entries, hence the widening copy.
    const Shear s = quolt_test::av1::setup_shear(wp);
    out[0] = s.alpha, out[1] = s.beta, out[2] = s.gamma, out[3] = s.delta;
    return s.warpValid;
}

// Rounding aside, this equals (a + 4) * (b + 4) / 4 - 4. For a = 8 and b = 16 it gives 32 + 24 =
// 56, the same as 12 * 20 / 4 - 4.
int64_t ls_product(int64_t a, int64_t b) { return ((a * b) >> 2) + (a + b); }

// CandList entries are absolute (y, x, moved y, moved x) in 1/8 sample.
// Returns LocalValid; the parameters through LocalWarpParams.
int warp_estimation(const int (*CandList)[4], int NumSamples, int MiRow, int MiCol, int w4, int h4,
                    const int Mv[2], int LocalWarpParams[6]) {
    int64_t A[2][2] = {}, Bx[2] = {}, By[2] = {};
    const int64_t midY = MiRow * 4 + h4 * 2 - 1, midX = MiCol * 4 + w4 * 2 - 1;
    // From here on positions are in 1/8 sample. Source points are measured from the block centre
    // and moved points from the centre shifted by Mv, so sx - dx compares a neighbour's motion
    // with the block's own.
    const int64_t suy = midY * 8, sux = midX * 8, duy = suy + Mv[0], dux = sux + Mv[1];
    for (int i = 0; i < NumSamples; i++) {
        const int64_t sy = CandList[i][0] - suy, sx = CandList[i][1] - sux;
        const int64_t dy = CandList[i][2] - duy, dx = CandList[i][3] - dux;
        // The comparison is strict: a neighbour whose motion differs by 256 (32 samples) or more
        // on either axis adds nothing to the sums.
        if (Abs(sx - dx) < LS_MV_MAX && Abs(sy - dy) < LS_MV_MAX) {
            A[0][0] += ls_product(sx, sx) + 8;
            A[0][1] += ls_product(sx, sy) + 4;
            A[1][1] += ls_product(sy, sy) + 8;
            Bx[0] += ls_product(sx, dx) + 8;
            Bx[1] += ls_product(sy, dx) + 4;
            By[0] += ls_product(sx, dy) + 4;
            By[1] += ls_product(sy, dy) + 8;
        }
    }
    // The matrix is symmetric, so A[0][1] serves for both off-diagonal entries. If no sample
    // passed the test above, the sums are still zero, det is zero and there is nothing to solve.
    const int64_t det = A[0][0] * A[1][1] - A[0][1] * A[0][1];
    if (det == 0) return 0;
    int divShift;
    int64_t divFactor;
    resolve_divisor(det, &divShift, &divFactor);
    // Taking 16 off the shift leaves the quotients with 16 fractional bits. A small det can push
    // the shift below zero; the excess then goes into the factor as a left shift.
    divShift -= WARPEDMODEL_PREC_BITS;
    if (divShift < 0) {
        divFactor = divFactor << (-divShift);
        divShift = 0;
    }
    const auto nondiag = [&](int64_t v) {
        return (int)Clip3(-WARPEDMODEL_NONDIAGAFFINE_CLAMP + 1, WARPEDMODEL_NONDIAGAFFINE_CLAMP - 1,
                          Round2Signed(v * divFactor, divShift));
    };
    const auto diag = [&](int64_t v) {
        return (int)Clip3((1 << WARPEDMODEL_PREC_BITS) - WARPEDMODEL_NONDIAGAFFINE_CLAMP + 1,
                          (1 << WARPEDMODEL_PREC_BITS) + WARPEDMODEL_NONDIAGAFFINE_CLAMP - 1,
                          Round2Signed(v * divFactor, divShift));
    };
    // Cramer's rule for the 2x2 system: Bx gives entries 2 and 3, By gives 4 and 5. The division
    // by det is the multiply and rounding shift inside the two lambdas.
    LocalWarpParams[2] = diag(A[1][1] * Bx[0] - A[0][1] * Bx[1]);
    LocalWarpParams[3] = nondiag(-A[0][1] * Bx[0] + A[0][0] * Bx[1]);
    LocalWarpParams[4] = nondiag(A[1][1] * By[0] - A[0][1] * By[1]);
    LocalWarpParams[5] = diag(-A[0][1] * By[0] + A[0][0] * By[1]);
    const int64_t mvx = Mv[1], mvy = Mv[0];
    // Mv is in 1/8 sample, so 13 more bits bring it to 16 fractional bits. Subtracting what the
    // matrix already moves the centre by makes the whole model move the centre by Mv. This has to
    // follow the clamps on entries 2 to 5, because it uses their final values.
    const int64_t vx = mvx * (1 << (WARPEDMODEL_PREC_BITS - 3)) -
                       (midX * (LocalWarpParams[2] - (1 << WARPEDMODEL_PREC_BITS)) + midY * LocalWarpParams[3]);
    const int64_t vy = mvy * (1 << (WARPEDMODEL_PREC_BITS - 3)) -
                       (midX * LocalWarpParams[4] + midY * (LocalWarpParams[5] - (1 << WARPEDMODEL_PREC_BITS)));
    LocalWarpParams[0] = (int)Clip3(-WARPEDMODEL_TRANS_CLAMP, WARPEDMODEL_TRANS_CLAMP - 1, vx);
    LocalWarpParams[1] = (int)Clip3(-WARPEDMODEL_TRANS_CLAMP, WARPEDMODEL_TRANS_CLAMP - 1, vy);
    return 1;
}

} // namespace av1

// A macro, because ASSERT_TRUE returns from the function it stands in. Inside a helper function it
// would end only the helper, and the test would carry on without the table.
#define REQUIRE_DIV_LUT()                                                                     \
    do {                                                                                      \
        QUOLT_REQUIRE_AV1_TEXT();                                                             \
        ASSERT_TRUE(quolt_test::inter_ref_tables().ok) << "Div_Lut not readable from the AV1 text"; \
    } while (0)

// Starting from the default record gives the other fields defined values; only the type and the
// six matrix entries are replaced.
WmParams params(const int m0, const int m1, const int m2, const int m3, const int m4, const int m5) {
    WmParams w = quolt_default_wm_params;
    w.type = quolt::QUOLT_WM_TYPE_AFFINE;
    const int m[6] = {m0, m1, m2, m3, m4, m5};
    memcpy(w.matrix, m, sizeof(m));
    return w;
}

// Both ends are included: -2000 to 2000 gives a modulus of 4001. hi must not be below lo.
int rnd_range(std::mt19937 &rng, int lo, int hi) { return lo + (int)(rng() % (unsigned)(hi - lo + 1)); }

} // namespace

TEST(WarpTables, DivLutMatchesReference) {
    REQUIRE_DIV_LUT();
    for (int i = 0; i < 257; i++) EXPECT_EQ(quolt_div_lut[i], quolt_test::inter_ref_tables().div_lut[i]) << i;
}

// Random models: global-motion ranges, the fitted ranges, and values far
// outside both (shifts, divisors and clamps at their extremes).
TEST(WarpShear, MatchesSetupShear) {
    REQUIRE_DIV_LUT();
    // The fixed seed repeats the same cases on every run of a build, so the index printed by a
    // failure is enough to find the case again.
    std::mt19937 rng(11);
    int valid = 0, invalid = 0;
    for (int i = 0; i < 200000; i++) {
        WmParams w;
        switch (i % 4) {
        case 0: // global motion
            w = params(0, 0, 65536 + rnd_range(rng, -4096, 4096) * 2, rnd_range(rng, -4096, 4096) * 2,
                       rnd_range(rng, -4096, 4096) * 2, 65536 + rnd_range(rng, -4096, 4096) * 2);
            break;
        // These are exactly the clamp ranges that warp_estimation applies to entries 2 to 5.
        case 1: // fitted
            w = params(0, 0, rnd_range(rng, 57345, 73727), rnd_range(rng, -8191, 8191),
                       rnd_range(rng, -8191, 8191), rnd_range(rng, 57345, 73727));
            break;
        case 2: // small shears around the identity
            w = params(0, 0, 65536 + rnd_range(rng, -2000, 2000), rnd_range(rng, -2000, 2000),
                       rnd_range(rng, -2000, 2000), 65536 + rnd_range(rng, -2000, 2000));
            break;
        // Dropping one bit and setting the lowest keeps entry 2 between 1 and 2^31 - 1, so it can
        // serve as a divisor. Zero and negative values are left to EdgeCases.
        default: // anything
            // (|m3 m4| stays below 2^48 so that the transcription's 64-bit
            // products hold.)
            w = params((int)rng(), (int)rng(), (int)((rng() >> 1) >> (rng() % 31)) | 1,
                       (int)rng() >> (7 + rng() % 25), (int)rng() >> (7 + rng() % 25), (int)rng());
            break;
        }
        int want[4];
        const int want_valid = av1::setup_shear(w.matrix, want);
        const int got = quolt_get_shear_params(&w);
        // The two results have opposite senses: the reference returns 1 for a valid model, the
        // tested function returns 0. The shears are compared for rejected models too, since with a
        // positive entry 2 they are still written.
        ASSERT_EQ(got, !want_valid) << i;
        // The four shears are stored as 16-bit values.
        ASSERT_EQ(w.alpha, (int16_t)want[0]) << i;
        ASSERT_EQ(w.beta, (int16_t)want[1]) << i;
        ASSERT_EQ(w.gamma, (int16_t)want[2]) << i;
        ASSERT_EQ(w.delta, (int16_t)want[3]) << i;
        (want_valid ? valid : invalid)++;
    }
    // Without these floors the loop could pass while reaching only one of the two outcomes.
    EXPECT_GT(valid, 10000);
    EXPECT_GT(invalid, 10000);
}

TEST(WarpShear, EdgeCases) {
    WmParams id = quolt_default_wm_params;
    EXPECT_EQ(quolt_get_shear_params(&id), 0);
    EXPECT_EQ(id.alpha | id.beta | id.gamma | id.delta, 0);

    // An entry 2 of zero or less is refused before any shear is written, so the preset values
    // still add up to 1 + 2 + 3 + 4 = 10.
    for (const int m2 : {0, -1, INT32_MIN}) {
        WmParams w = params(0, 0, m2, 0, 0, 65536);
        w.alpha = 1, w.beta = 2, w.gamma = 3, w.delta = 4;
        EXPECT_EQ(quolt_get_shear_params(&w), 1) << m2;
        EXPECT_EQ(w.alpha + w.beta + w.gamma + w.delta, 10) << "left untouched";
    }
    // 4 |alpha| + 7 |beta| exactly 65536 is invalid, one step less is valid.
    WmParams w = params(0, 0, 65536 + 16384, 0, 0, 65536);
    // Alpha is 81920 - 65536 = 16384 and 4 * 16384 is exactly 65536. Unlike the refusal above,
    // this one comes after the shears are stored, which the next check relies on.
    EXPECT_EQ(quolt_get_shear_params(&w), 1);
    EXPECT_EQ(w.alpha, 16384);
    // One step is 64, the granularity of the shears. Alpha becomes 16320, and 4 * 16320 = 65280
    // stays under the limit.
    w = params(0, 0, 65536 + 16384 - 64, 0, 0, 65536 + 16384 - 64);
    EXPECT_EQ(quolt_get_shear_params(&w), 0);
}

TEST(WarpTranslation, MovesTheCentreByTheVector) {
    WmParams w = params(0, 0, 65536 + 512, -300, 200, 65536 - 128);
    Mv mv;
    mv.y = -37;
    mv.x = 91;
    quolt_set_affine_mv2d(4, 2, mv, &w, 10, 6);
    const int64_t isux = 4 * 10 + 2 * 4 - 1, isuy = 4 * 6 + 2 * 2 - 1;
    // The centre is at (47, 27), so the matrix part is 512 * 47 - 300 * 27 = 15964 and the result
    // is 745472 - 15964 = 729508. 512 is entry 2 less 65536, and -300 is entry 3.
    EXPECT_EQ(w.matrix[0], 91 * 8192 - (512 * isux - 300 * isuy));
    EXPECT_EQ(w.matrix[1], -37 * 8192 - (200 * isux - 128 * isuy));
    // Far vectors clamp to the translation range.
    mv.x = 32767;
    mv.y = -32768;
    quolt_set_affine_mv2d(32, 32, mv, &w, 0, 0);
    EXPECT_EQ(w.matrix[0], 8388607);
    EXPECT_EQ(w.matrix[1], -8388608);
}

namespace {

// A block with up to 8 neighbours' sample points, as block decoding gathers
// them: centres of adjacent blocks, moved by vectors close to the block's.
struct FitCase {
    int bw4, bh4, bx4, by4, np;
    Mv mv;
    // Indexed by point, then source (0) or moved position (1), then x (0) or y (1). Values are in
    // 1/8 sample relative to the block's top-left corner.
    int pts[8][2][2];
};

FitCase random_case(std::mt19937 &rng) {
    FitCase c;
    static const int sizes[] = {1, 2, 4, 8, 16, 32};
    c.bw4 = sizes[rng() % 6];
    c.bh4 = sizes[rng() % 6];
    c.bx4 = (int)(rng() % 200);
    c.by4 = (int)(rng() % 200);
    // Zero points is a possible draw, and such a case has to fail the fit.
    c.np = (int)(rng() % 9);
    c.mv.y = (int16_t)rnd_range(rng, -2000, 2000);
    c.mv.x = (int16_t)rnd_range(rng, -2000, 2000);
    // In about a quarter of the cases the spread of 300 exceeds the 256 limit, so some points get
    // dropped. With 40, no point does.
    const int spread = rng() % 4 == 0 ? 300 : 40;
    for (int i = 0; i < 8; i++) {
        const int x = rnd_range(rng, -64 * 8, (4 * c.bw4 + 64) * 8);
        const int y = rnd_range(rng, -64 * 8, (4 * c.bh4 + 64) * 8);
        c.pts[i][0][0] = x;
        c.pts[i][0][1] = y;
        c.pts[i][1][0] = x + c.mv.x + rnd_range(rng, -spread, spread);
        c.pts[i][1][1] = y + c.mv.y + rnd_range(rng, -spread, spread);
    }
    if (rng() % 8 == 0) // identical points: a singular system
        for (int i = 1; i < 8; i++) memcpy(c.pts[i], c.pts[0], sizeof(c.pts[0]));
    return c;
}

} // namespace

TEST(WarpFit, MatchesWarpEstimation) {
    REQUIRE_DIV_LUT();
    std::mt19937 rng(23);
    int fitted = 0, failed = 0;
    for (int i = 0; i < 100000; i++) {
        const FitCase c = random_case(rng);
        int cand[8][4];
        for (int j = 0; j < c.np; j++) {
            // The reference wants y before x and absolute positions. A unit of by4 is 4 samples,
            // or 32 eighths, so by4 = 10 adds 320.
            cand[j][0] = c.pts[j][0][1] + 32 * c.by4;
            cand[j][1] = c.pts[j][0][0] + 32 * c.bx4;
            cand[j][2] = c.pts[j][1][1] + 32 * c.by4;
            cand[j][3] = c.pts[j][1][0] + 32 * c.bx4;
        }
        const int mv[2] = {c.mv.y, c.mv.x};
        int want[6];
        const int want_valid = av1::warp_estimation(cand, c.np, c.by4, c.bx4, c.bw4, c.bh4, mv, want);
        // Entries 1 to 6 are markers: after a failed fit each entry k must still read k + 1.
        WmParams w = params(1, 2, 3, 4, 5, 6);
        const int got = quolt_find_affine_int(c.pts, c.np, c.bw4, c.bh4, c.mv, &w, c.bx4, c.by4);
        ASSERT_EQ(got, !want_valid) << i;
        if (want_valid) {
            for (int k = 0; k < 6; k++) ASSERT_EQ(w.matrix[k], want[k]) << i << " entry " << k;
            fitted++;
        } else {
            for (int k = 0; k < 6; k++) ASSERT_EQ(w.matrix[k], k + 1) << "a failed fit leaves the record";
            failed++;
        }
    }
    EXPECT_GT(fitted, 50000);
    EXPECT_GT(failed, 5000);
}

TEST(WarpFit, IgnoresPointsMovedTooFar) {
    Mv mv;
    mv.y = 0;
    mv.x = 0;
    // Two points: one moved by 256 in x, one by 256 in y: neither counts.
    const int pts[8][2][2] = {{{0, 0}, {256, 0}}, {{40, 8}, {40, 8 - 256}}};
    WmParams w = params(1, 2, 3, 4, 5, 6);
    // The differences are exactly 256, which the strict limit excludes, so this must end like the
    // call with no points below.
    EXPECT_EQ(quolt_find_affine_int(pts, 2, 2, 2, mv, &w, 4, 4), 1);
    EXPECT_EQ(w.matrix[2], 3);
    EXPECT_EQ(quolt_find_affine_int(pts, 0, 2, 2, mv, &w, 4, 4), 1);
}

// Points and vectors anywhere in their ranges keep every result in its
// clamp range.
TEST(WarpFit, CorruptPointsGiveBoundedModels) {
    std::mt19937 rng(31);
    for (int i = 0; i < 100000; i++) {
        int pts[8][2][2];
        for (int j = 0; j < 8; j++)
            for (int k = 0; k < 2; k++) {
                // The shift of at least 1 keeps base within 2^30 in magnitude, so adding up to 300
                // cannot overflow an int. Larger shifts bring in small coordinates as well.
                const int base = (int)rng() >> (1 + rng() % 31);
                pts[j][0][k] = base;
                pts[j][1][k] = rng() % 2 ? base + rnd_range(rng, -300, 300) : (int)rng();
            }
        Mv mv;
        mv.n = (uint32_t)rng();
        WmParams w = quolt_default_wm_params;
        // The count runs from -2 to 9, so values outside the 0 to 8 points held by the array are
        // passed too.
        const int np = (int)(rng() % 12) - 2;
        if (quolt_find_affine_int(pts, np, 1 << (rng() % 6), 1 << (rng() % 6), mv, &w,
                                  (int)(rng() % 16384), (int)(rng() % 16384)))
            continue;
        ASSERT_GE(w.matrix[2], 57345);
        ASSERT_LE(w.matrix[2], 73727);
        ASSERT_GE(w.matrix[5], 57345);
        ASSERT_LE(w.matrix[5], 73727);
        ASSERT_GE(w.matrix[3], -8191);
        ASSERT_LE(w.matrix[3], 8191);
        ASSERT_GE(w.matrix[4], -8191);
        ASSERT_LE(w.matrix[4], 8191);
        ASSERT_GE(w.matrix[0], -8388608);
        ASSERT_LE(w.matrix[0], 8388607);
        ASSERT_GE(w.matrix[1], -8388608);
        ASSERT_LE(w.matrix[1], 8388607);
        // The result is not checked; the call only has to get through every model the fit accepts.
        quolt_get_shear_params(&w);
    }
}
