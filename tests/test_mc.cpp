// Motion-compensation kernels against a direct transcription of the AV1
// decoding process (block inter prediction with its rounding variables,
// masks, blending, overlapped blending, warp setup and block warp, and
// upscaling), in wide arithmetic, over random inputs with fixed seeds.
// Every kernel is reached through the portable tables; the kernel checker
// holds the SIMD routines to the same results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cpu.h"
#include "mc.h"
#include "support/av1_text.h"
#include "support/inter_ref.h"
#include "support/kernels.h"

namespace {

// ---- tables from the AV1 reference text -------------------------------------

// Upscale_Filter, beside the tables the shared transcription reads.
struct RefTables {
    // Stays false when the loader reports failure, so tests must go through REQUIRE_REF_TABLES
    // before they trust the coefficients.
    bool ok = false;
    // Indexed by the six-bit phase 0..63, then by tap; tap 3 sits on the sample at the integer
    // position, as check_resize uses it.
    int upscale[64][8];
};

// Loads on the first call and hands out the same static object afterwards. The loaded flag is set
// before the attempt, so a failed load is not retried and later callers see ok as false too.
static const RefTables &ref_tables() {
    static RefTables t;
    static bool loaded = false;
    if (loaded) return t;
    loaded = true;
    t.ok = quolt_test::load_av1_table("Upscale_Filter", &t.upscale[0][0], 64 * 8);
    return t;
}

// Hands the load result of the upscaling table to the shared macro, so a test body states its
// table needs in one line before it draws any random input.
#define REQUIRE_REF_TABLES() QUOLT_REQUIRE_INTER_REF_TABLES(ref_tables().ok)

// ---- the decoding process, transcribed ----------------------------------------

namespace av1 {

using namespace quolt_test::av1;

// Difference weight mask (luma), then the mask blend of one plane.
static std::vector<int> difference_weight_mask(const std::vector<int64_t> preds[2], const int w,
                                               const int h, const int mask_type,
                                               const int BitDepth, const Rounding &rv) {
    // Dense and row-major at luma resolution, whatever the chroma layout; subsampled_mask reduces
    // it later.
    std::vector<int> Mask((size_t)w * h);
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            // Taken on the unrounded compound predictions, which still carry InterPostRound extra
            // bits and may lie outside the pixel range.
            int64_t diff = std::llabs(preds[0][(size_t)i * w + j] - preds[1][(size_t)i * w + j]);
            // Removes the extra precision and the depth above 8 bits in one rounding, so the mask
            // has the same range at all depths. At 8 bits with four extra bits, predictions 20
            // pixels apart differ by 320, which becomes 20.
            diff = Round2(diff, (BitDepth - 8) + rv.InterPostRound);
            // The weight starts at 38 for equal predictions and grows by one per 16 steps of
            // difference: 20 gives 39, and 416 or more saturates at 64. The difference is never
            // negative, so the lower bound is not reached.
            const int64_t m = Clip3(0, 64, 38 + diff / 16);
            // The result is the weight of preds[0] for both mask types; type 1 swaps which
            // prediction gains from a large difference.
            Mask[(size_t)i * w + j] = (int)(mask_type ? 64 - m : m);
        }
    return Mask;
}

// Mask weight of pred0 at (x, y) of a plane subsampled by subX, subY, from
// the luma-resolution Mask of width mw.
static int64_t subsampled_mask(const std::vector<int> &Mask, const int mw, const int x,
                               const int y, const int subX, const int subY) {
    // Here x and y count samples of the subsampled plane, so without subsampling they address the
    // mask directly.
    if (!subX && !subY) return Mask[(size_t)y * mw + x];
    if (subX && !subY)
        return Round2(Mask[(size_t)y * mw + 2 * x] + Mask[(size_t)y * mw + 2 * x + 1], 1);
    // One rounding over the sum of the four luma weights, not two rounded halvings: 38, 38, 39 and
    // 40 add up to 155 and give (155 + 2) >> 2 = 39.
    return Round2(Mask[(size_t)(2 * y) * mw + 2 * x] + Mask[(size_t)(2 * y) * mw + 2 * x + 1] +
                      Mask[(size_t)(2 * y + 1) * mw + 2 * x] +
                      Mask[(size_t)(2 * y + 1) * mw + 2 * x + 1],
                  2);
}

}  // namespace av1

// ---- harness --------------------------------------------------------------------

// The portable kernels (the kernel checker compares the SIMD routines with
// these; the decoder's 8-bit table holds SSE2 prep and warp routines at every
// CPU mask).
template <typename pixel> static const McKernels<pixel> &kernels() {
    // The sample size picks the initialiser. 10-bit and 12-bit content share the 16-bit table,
    // which is why many kernels are also passed the largest pixel value.
    if constexpr (sizeof(pixel) == 1) return quolt_test_kernels(quolt_mc_dsp_init_c_8bpc);
    else return quolt_test_kernels(quolt_mc_dsp_init_c_16bpc);
}

// Largest pixel value: 255, 1023 or 4095 for the depths tested here.
static int bdmax(const int bitdepth) { return (1 << bitdepth) - 1; }
// Above 8 bits the kernels store intermediates with 8192 subtracted, which centres them in
// int16_t. A full 10-bit sample is 1023 << 4 = 16368 and is stored as 8176. The tests add this
// back before comparing prep output and subtract it when building compound input.
static int prep_bias(const int bitdepth) { return bitdepth == 8 ? 0 : 8192; }

// Horizontal and vertical filter types of each FilterPair slot.
static const int pair_types[10][2] = {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1},
                                      {2, 2}, {1, 0}, {1, 1}, {1, 2}, {3, 3}};

// Reference window: random samples, either uniform or pushed to the extremes
// (which makes the sharp filters overshoot and exercises the clipping).
static std::vector<int> random_plane(std::mt19937 &rng, const int W, const int H,
                                     const int bitdepth) {
    // Dense rows of W samples, so W is also the stride in samples.
    std::vector<int> p((size_t)W * H);
    const int mx = bdmax(bitdepth);
    // Decided once per plane: about one plane in three holds nothing but 0 and the maximum, which
    // gives the steepest edges a filter can meet.
    const bool extremes = rng() % 3 == 0;
    for (auto &v : p) v = extremes ? (rng() & 1 ? mx : 0) : (int)(rng() % (unsigned)(mx + 1));
    return p;
}

// Converts sample by sample, so the values must already fit the pixel type; random_plane
// guarantees that when the depth matches the type.
template <typename pixel> static std::vector<pixel> to_pixels(const std::vector<int> &p) {
    return std::vector<pixel>(p.begin(), p.end());
}

// Output block with sentinel margins on every side.
template <typename T> struct Guarded {
    // Margin in elements on the left and right and in rows above and below.
    static constexpr int M = 8;
    // The stride counts elements, not bytes, and includes both margins and any extra columns.
    int w, h, stride;
    std::vector<T> buf;
    T sentinel;
    // Members are initialised in declaration order, so stride is ready when buf is sized from it.
    // The extra columns make the stride differ from the block width plus margins, so a kernel that
    // derives its step from the width is caught.
    Guarded(const int w_, const int h_, const int extra_stride, const T s)
        : w(w_), h(h_), stride(w_ + 2 * M + extra_stride),
          buf((size_t)stride * (h_ + 2 * M), s), sentinel(s) {}
    // Points past M rows and M columns, at the block's sample (0, 0), so small negative offsets
    // still land inside the buffer.
    T *origin() { return &buf[(size_t)M * stride + M]; }
    // Coordinates are relative to the block; x may run from -M to stride - M - 1 and y from -M to
    // h + M - 1.
    T at(const int x, const int y) const { return buf[(size_t)(y + M) * stride + x + M]; }
    // Pixel kernels take their strides in bytes, so a 16-bit block doubles the element stride
    // here.
    ptrdiff_t byte_stride() const { return (ptrdiff_t)(stride * sizeof(T)); }
    // Walks the whole buffer, extra columns included, and skips just the block itself. A stray
    // write of the sentinel value itself would go unnoticed.
    bool margins_intact() const {
        for (int y = -M; y < h + M; y++)
            for (int x = -M; x < stride - M; x++)
                if ((x < 0 || x >= w || y < 0 || y >= h) && at(x, y) != sentinel) return false;
        return true;
    }
};

// Dense int16 output with sentinel runs before and after.
struct GuardedTmp {
    // 32 guard values on either side, enough to show a vector store that runs past a dense block.
    static constexpr int M = 32;
    int n;
    std::vector<int16_t> buf;
    // The n values in the middle start out as the sentinel too, so output the kernel failed to
    // write shows up in the comparison as that value.
    explicit GuardedTmp(const int n_) : n(n_), buf((size_t)n_ + 2 * M, (int16_t)0x5a5a) {}
    int16_t *data() { return &buf[M]; }
    // Indexes the payload from 0, with no row stride: sample (x, y) of a block is at y * w + x.
    int16_t operator[](const int i) const { return buf[(size_t)M + i]; }
    bool margins_intact() const {
        // One pass tests the guard before the payload and the one after it at the same offset.
        for (int i = 0; i < M; i++)
            if (buf[i] != 0x5a5a || buf[(size_t)M + n + i] != 0x5a5a) return false;
        return true;
    }
};

// Ascending order matters: tests draw from the first four entries to stay at 16 or below, or from
// all seven.
static const int kSizes[] = {2, 4, 8, 16, 32, 64, 128};

// ---- interpolation ------------------------------------------------------------

struct InterCase {
    // The pair indexes both pair_types and the kernel arrays, so the two must keep the same order.
    int bitdepth, pair, w, h;
    int mx, my;   // unscaled: sixteenths; scaled: 1/1024
    // A nonzero dx is what selects the scaled kernels in check_inter, so a scaled case has to set
    // both steps.
    int dx, dy;   // 0 for the unscaled kernels
};

// Builds the failure message that lets one case be reproduced by hand; snprintf truncates at the
// buffer size instead of overrunning it.
static std::string describe(const InterCase &c) {
    char s[160];
    snprintf(s, sizeof(s), "%d-bit pair %d %dx%d mx %d my %d dx %d dy %d", c.bitdepth, c.pair,
             c.w, c.h, c.mx, c.my, c.dx, c.dy);
    return s;
}

// Runs put and prep for one case against the block inter prediction process.
template <typename pixel> static void check_inter(const InterCase &c, std::mt19937 &rng) {
    // From here on both kinds of case are expressed in 1/1024 sample units, so one reference call
    // serves scaled and unscaled kernels.
    const bool scaled = c.dx != 0;
    // An unscaled block advances exactly one whole sample, 1024 units, per output sample.
    const int xStep = scaled ? c.dx : 1024, yStep = scaled ? c.dy : 1024;
    // Sixteenths become 1/1024 units: mx = 8 turns into 512, half a sample.
    const int fx = scaled ? c.mx : c.mx << 6, fy = scaled ? c.my : c.my << 6;
    // The window the kernels may read: 3 before and 4 after the outermost
    // positions, exactly; the plane is no larger.
    const int last_col = (fx + (c.w - 1) * xStep) >> 10;
    // Integer row under the last output row. With h = 16, my = 1023 and dy = 2048 it is (1023 +
    // 30720) >> 10 = 30.
    const int last_row = (fy + (c.h - 1) * yStep) >> 10;
    // Three samples before the block, the outermost position itself and four after it make eight
    // more than the last index; a last row of 30 needs 38 rows.
    const int W = last_col + 8, H = last_row + 8;
    const std::vector<int> plane = random_plane(rng, W, H, c.bitdepth);
    const std::vector<pixel> px = to_pixels<pixel>(plane);
    const av1::Plane ref{plane.data(), W, H};
    // The reference counts from the plane's corner while the block starts at sample (3, 3). This
    // offset must agree with the src pointer below, or the two sides would predict from different
    // places.
    const int64_t x = ((int64_t)3 << 10) + fx, y = ((int64_t)3 << 10) + fy;
    // pair_types lists the horizontal type first, whereas the reference takes the vertical type at
    // index 0 and the horizontal one at index 1, hence the swap.
    const int filters[2] = {pair_types[c.pair][1], pair_types[c.pair][0]};
    // Leaves three rows and three columns before the block for the leading filter taps.
    const pixel *src = &px[(size_t)3 * W + 3];
    const ptrdiff_t src_stride = (ptrdiff_t)(W * sizeof(pixel));
    const McKernels<pixel> &k = kernels<pixel>();

    // put: single prediction, clipped
    {
        // The first argument 0 selects the rounding for single prediction, which brings the result
        // back to pixel scale.
        const auto pred = av1::block_inter_prediction(ref, x, y, xStep, yStep, c.w, c.h, filters,
                                                      av1::rounding_variables(0, c.bitdepth));
        Guarded<pixel> dst(c.w, c.h, 3, (pixel)0xa5);
        if (scaled)
            k.put_scaled[c.pair](dst.origin(), dst.byte_stride(), src, src_stride, c.w, c.h, c.mx,
                                 c.my, c.dx, c.dy, bdmax(c.bitdepth));
        else
            k.put[c.pair](dst.origin(), dst.byte_stride(), src, src_stride, c.w, c.h, c.mx, c.my,
                          bdmax(c.bitdepth));
        // The reference returns unclipped values, so sharp-filter overshoot is clipped here; the
        // kernel has to do the same on its own.
        for (int i = 0; i < c.h; i++)
            for (int j = 0; j < c.w; j++)
                ASSERT_EQ(dst.at(j, i), av1::Clip1(pred[(size_t)i * c.w + j], c.bitdepth))
                    << "put " << describe(c) << " at " << j << "," << i;
        ASSERT_TRUE(dst.margins_intact()) << "put " << describe(c);
    }
    // prep: compound prediction, intermediate format
    {
        // The argument 1 selects compound rounding, which keeps extra precision for the later
        // blend.
        const auto pred = av1::block_inter_prediction(ref, x, y, xStep, yStep, c.w, c.h, filters,
                                                      av1::rounding_variables(1, c.bitdepth));
        // prep takes no destination stride: it packs the rows densely, w values apart.
        GuardedTmp tmp(c.w * c.h);
        if (scaled)
            k.prep_scaled[c.pair](tmp.data(), src, src_stride, c.w, c.h, c.mx, c.my, c.dx, c.dy,
                                  bdmax(c.bitdepth));
        else
            k.prep[c.pair](tmp.data(), src, src_stride, c.w, c.h, c.mx, c.my, bdmax(c.bitdepth));
        // No clipping on either side: the intermediate format has to keep overshoot, because
        // clipping belongs after the two predictions are combined.
        for (int i = 0; i < c.w * c.h; i++)
            ASSERT_EQ(tmp[i] + prep_bias(c.bitdepth), pred[(size_t)i])
                << "prep " << describe(c) << " at " << i % c.w << "," << i / c.w;
        ASSERT_TRUE(tmp.margins_intact()) << "prep " << describe(c);
    }
}

template <typename pixel> static void run_inter(const InterCase &c, std::mt19937 &rng) {
    check_inter<pixel>(c, rng);
}
// Chooses the pixel type from the depth at run time. A fatal assertion inside returns from
// check_inter alone, so callers test HasFatalFailure themselves to stop.
static void run_inter_any(const InterCase &c, std::mt19937 &rng) {
    if (c.bitdepth == 8) run_inter<uint8_t>(c, rng);
    else run_inter<uint16_t>(c, rng);
}

// Two of the three depths go through the 16-bit kernels, with different rounding variables at 12
// bits.
static const int kDepths[] = {8, 10, 12};

// Every pair at every fraction combination, on small blocks whose sides
// cover the 4-tap and 8-tap set choice.
TEST(McInterpolation, EveryPairAndFractionMatchesReference) {
    REQUIRE_REF_TABLES();
    std::mt19937 rng(101);
    for (const int bd : kDepths)
        for (int pair = 0; pair < 10; pair++)
            for (int mx = 0; mx < 16; mx++)
                for (int my = 0; my < 16; my++) {
                    // Sides come from 2, 4, 8 and 16, which keeps the 7680 combinations of depth,
                    // pair and fractions quick to run.
                    const int w = kSizes[rng() % 4], h = kSizes[rng() % 4];
                    run_inter_any({bd, pair, w, h, mx, my, 0, 0}, rng);
                    // Stops at the first mismatch; otherwise the loops would carry on and bury it
                    // under later failures.
                    if (HasFatalFailure()) return;
                }
}

// Every block size from 2 to 128 in both directions.
TEST(McInterpolation, EverySizeMatchesReference) {
    REQUIRE_REF_TABLES();
    std::mt19937 rng(102);
    for (const int bd : kDepths)
        for (const int w : kSizes)
            for (const int h : kSizes) {
                // One random pair per size, shared by the three runs below; the test above already
                // goes through the pairs one by one.
                const int pair = (int)(rng() % 10);
                // both directions, then each one alone
                run_inter_any({bd, pair, w, h, 1 + (int)(rng() % 15), 1 + (int)(rng() % 15), 0, 0}, rng);
                // A zero vertical fraction lets a kernel take a horizontal-only path, whose
                // rounding must still match the two-stage reference.
                run_inter_any({bd, pair, w, h, 1 + (int)(rng() % 15), 0, 0, 0}, rng);
                // The counterpart with a whole-sample horizontal position, for the vertical-only
                // path.
                run_inter_any({bd, pair, w, h, 0, 1 + (int)(rng() % 15), 0, 0}, rng);
                if (HasFatalFailure()) return;
            }
}

// Scaled kernels: every pair, steps from 1/16 of a sample to 2 samples
// including exact 1x and 2x, starting fractions anywhere in 0..1023.
TEST(McScaledInterpolation, StepsAndPairsMatchReference) {
    REQUIRE_REF_TABLES();
    std::mt19937 rng(103);
    // In 1/1024 units: 64 is 1/16 of a sample, 683 about two thirds and 1536 one and a half. 1025
    // and 2047 sit one unit off the exact ratios, so their phase drifts slowly across the block.
    static const int steps[] = {1024, 2048, 64, 683, 1536, 1025, 2047};
    for (const int bd : kDepths)
        for (int pair = 0; pair < 10; pair++)
            for (const int dx : steps) {
                // The vertical step is drawn on its own, so the two directions usually scale
                // differently.
                const int dy = steps[rng() % 7];
                const int w = kSizes[rng() % 7], h = kSizes[rng() % 7];
                // The start may be any 1/1024 position, finer than the sixteenth a filter is
                // chosen by, so the discarded low bits are exercised as well.
                run_inter_any({bd, pair, w, h, (int)(rng() % 1024), (int)(rng() % 1024), dx, dy}, rng);
                if (HasFatalFailure()) return;
            }
}

// The largest intermediate array: 128 rows at dy = 2048 from my = 1023, and
// 128 columns at dx = 2048; phase-0 columns and rows among filtered ones.
TEST(McScaledInterpolation, LargestBlocksAndZeroPhases) {
    REQUIRE_REF_TABLES();
    std::mt19937 rng(104);
    for (const int bd : kDepths)
        for (const int pair : {0, 5, 7, 9}) {
            // The last row lies at (1023 + 127 * 2048) >> 10 = 254, so with the filter's reach 262
            // source rows feed the 128 output rows.
            run_inter_any({bd, pair, 128, 128, 1023, 1023, 2048, 2048}, rng);
            // Starting at 0 with a step of exactly two samples, all positions have phase 0, so
            // this is pure decimation at the largest size.
            run_inter_any({bd, pair, 128, 128, 0, 0, 2048, 2048}, rng);
            // phases alternate between 0 and 8
            run_inter_any({bd, pair, 16, 16, 0, 0, 1536, 1536}, rng);
            // 1x with fractions below 64: no filtering at all
            run_inter_any({bd, pair, 8, 8, 63, 17, 1024, 1024}, rng);
            if (HasFatalFailure()) return;
        }
}

// ---- compound -------------------------------------------------------------------

// Random predictions in the compound scale (pixel << shift), overshooting
// both ends, as the bias-removed intermediate values the kernels receive.
static std::vector<int64_t> random_preds(std::mt19937 &rng, const int n, const int bitdepth) {
    // Extra bits of the compound scale: four at 8 and 10 bits, two at 12, so the largest values
    // stay near 16380 at both high depths.
    const int shift = bitdepth == 12 ? 2 : 4;
    // A full-scale pixel in that scale: 4080 at 8 bits, 16368 at 10 and 16380 at 12.
    const int top = bdmax(bitdepth) << shift;
    std::vector<int64_t> p((size_t)n);
    const bool extremes = rng() % 3 == 0;
    for (auto &v : p) {
        // Extreme arrays hold values at or beyond the ends of the range. At 8 bits that is
        // 4080..4589 or -509..0, so blends have to clip on both sides.
        if (extremes) v = rng() & 1 ? top + (int)(rng() % (top / 8)) : -(int)(rng() % (top / 8));
        else v = (int64_t)(rng() % (unsigned)(top + top / 4)) - top / 8;
    }
    return p;
}
// Produces what prep would have stored for these predictions. The largest 10-bit value, 18413,
// becomes 10221, so the cast to int16_t loses nothing.
static std::vector<int16_t> as_tmp(const std::vector<int64_t> &p, const int bitdepth) {
    std::vector<int16_t> t(p.size());
    for (size_t i = 0; i < p.size(); i++) t[i] = (int16_t)(p[i] - prep_bias(bitdepth));
    return t;
}

// Starts at 4, not 2, and is used for both sides, so very elongated blocks such as 4x128 are
// covered too.
static const int kCompoundSizes[] = {4, 8, 16, 32, 64, 128};

template <typename pixel> static void check_compound(const int bd, std::mt19937 &rng) {
    const McKernels<pixel> &k = kernels<pixel>();
    // Fixed for the depth; InterPostRound is the precision left in the predictions, which the
    // final shift of each blend removes.
    const av1::Rounding rv = av1::rounding_variables(1, bd);
    for (const int w : kCompoundSizes)
        for (const int h : kCompoundSizes) {
            // A braced list is evaluated left to right, so the two arrays take their draws in a
            // fixed order and a seed reproduces the same case.
            const std::vector<int64_t> preds[2] = {random_preds(rng, w * h, bd),
                                                   random_preds(rng, w * h, bd)};
            const auto t0 = as_tmp(preds[0], bd), t1 = as_tmp(preds[1], bd);
            {
                Guarded<pixel> dst(w, h, 1, (pixel)0x77);
                k.avg(dst.origin(), dst.byte_stride(), t0.data(), t1.data(), w, h, bdmax(bd));
                for (int i = 0; i < h; i++)
                    for (int j = 0; j < w; j++) {
                        const size_t n = (size_t)i * w + j;
                        // The extra bit in the shift halves the sum in the same rounding. At 8
                        // bits, pixels 100 and 103 give 1600 + 1648 = 3248, and (3248 + 16) >> 5 =
                        // 102.
                        ASSERT_EQ(dst.at(j, i),
                                  av1::Clip1(av1::Round2(preds[0][n] + preds[1][n], 1 + rv.InterPostRound), bd))
                            << "avg " << bd << "-bit " << w << "x" << h;
                    }
                ASSERT_TRUE(dst.margins_intact());
            }
            // Covers the 15 splits of 16 in which both predictions take part; the kernel is given
            // just the first weight and must derive the other.
            for (int FwdWeight = 1; FwdWeight < 16; FwdWeight++) {
                const int BckWeight = 16 - FwdWeight;
                Guarded<pixel> dst(w, h, 1, (pixel)0x77);
                k.w_avg(dst.origin(), dst.byte_stride(), t0.data(), t1.data(), w, h, FwdWeight, bdmax(bd));
                for (int i = 0; i < h; i++)
                    for (int j = 0; j < w; j++) {
                        const size_t n = (size_t)i * w + j;
                        // Weights totalling 16 add four bits to the shift. The first weight
                        // belongs to the first array, so swapped inputs would show for any weight
                        // but 8.
                        ASSERT_EQ(dst.at(j, i),
                                  av1::Clip1(av1::Round2(FwdWeight * preds[0][n] + BckWeight * preds[1][n],
                                                         4 + rv.InterPostRound), bd))
                            << "w_avg " << bd << "-bit " << w << "x" << h << " weight " << FwdWeight;
                    }
                ASSERT_TRUE(dst.margins_intact());
            }
            {
                std::vector<uint8_t> Mask((size_t)w * h);
                // Weights run from 0 to 64 inclusive, so both ends, where one prediction is taken
                // alone, do occur.
                for (auto &m : Mask) m = (uint8_t)(rng() % 65);
                Guarded<pixel> dst(w, h, 1, (pixel)0x77);
                k.mask(dst.origin(), dst.byte_stride(), t0.data(), t1.data(), w, h, Mask.data(), bdmax(bd));
                for (int i = 0; i < h; i++)
                    for (int j = 0; j < w; j++) {
                        const size_t n = (size_t)i * w + j;
                        const int m = Mask[n];
                        // The mask weighs the first prediction and 64 minus it the second, which
                        // adds six bits to the final shift.
                        ASSERT_EQ(dst.at(j, i),
                                  av1::Clip1(av1::Round2(m * preds[0][n] + (64 - m) * preds[1][n],
                                                         6 + rv.InterPostRound), bd))
                            << "mask " << bd << "-bit " << w << "x" << h;
                    }
                ASSERT_TRUE(dst.margins_intact());
            }
        }
}

TEST(McCompound, AvgWeightedAndMaskedMatchReference) {
    // One generator runs through all three depths, so the later cases depend on how many draws the
    // earlier ones made.
    std::mt19937 rng(201);
    check_compound<uint8_t>(8, rng);
    if (HasFatalFailure()) return;
    check_compound<uint16_t>(10, rng);
    if (HasFatalFailure()) return;
    check_compound<uint16_t>(12, rng);
}

// Difference-weighted compound: the luma blend and the mask handed on to
// chroma, for every layout and both mask signs. The kernel receives the
// prediction with index `sign` as tmp1 and writes the weight of tmp1.
template <typename pixel> static void check_w_mask(const int bd, std::mt19937 &rng) {
    const McKernels<pixel> &k = kernels<pixel>();
    const av1::Rounding rv = av1::rounding_variables(1, bd);
    for (const int w : {8, 16, 32, 64, 128})
        for (const int h : {8, 16, 32, 64, 128})
            for (int layout = 0; layout < 3; layout++)  // 4:4:4, 4:2:2, 4:2:0
                for (int sign = 0; sign < 2; sign++) {
                    // Layout 1 halves the width of the mask alone, layout 2 halves its width and
                    // height, and layout 0 keeps luma resolution.
                    const int subX = layout > 0, subY = layout == 2;
                    std::vector<int64_t> preds[2] = {random_preds(rng, w * h, bd),
                                                     random_preds(rng, w * h, bd)};
                    // Random arrays seldom agree, so equal predictions are forced in about a
                    // quarter of the cases to reach the smallest weight.
                    if (rng() % 4 == 0) preds[1] = preds[0];  // identical: m = 38 everywhere
                    // Swaps the inputs for sign 1, while the reference mask below is computed from
                    // the unswapped pair. The expected blend is therefore the same formula for
                    // both signs.
                    const auto ta = as_tmp(preds[sign], bd), tb = as_tmp(preds[1 - sign], bd);
                    const std::vector<int> Mask =
                        av1::difference_weight_mask(preds, w, h, sign, bd, rv);
                    const int cw = w >> subX, ch = h >> subY;
                    // The blended block keeps its full luma size whatever the layout; just the
                    // mask output shrinks.
                    Guarded<pixel> dst(w, h, 2, (pixel)0x33);
                    // the kernel writes the mask densely: cw bytes per row
                    std::vector<uint8_t> dense((size_t)cw * ch + 64, 0xee);
                    k.w_mask[layout](dst.origin(), dst.byte_stride(), ta.data(), tb.data(), w, h,
                                     dense.data(), sign, bdmax(bd));
                    for (int i = 0; i < h; i++)
                        for (int j = 0; j < w; j++) {
                            const size_t n = (size_t)i * w + j;
                            const int64_t m = Mask[n];
                            // Blends with the full-resolution weights. A kernel that used the
                            // subsampled mask it hands on would differ in layouts 1 and 2.
                            ASSERT_EQ(dst.at(j, i),
                                      av1::Clip1(av1::Round2(m * preds[0][n] + (64 - m) * preds[1][n],
                                                             6 + rv.InterPostRound), bd))
                                << "w_mask " << layout << " sign " << sign << " " << w << "x" << h;
                        }
                    ASSERT_TRUE(dst.margins_intact());
                    for (int i = 0; i < ch; i++)
                        for (int j = 0; j < cw; j++) {
                            const int64_t m0 = av1::subsampled_mask(Mask, w, j, i, subX, subY);
                            const int got = dense[(size_t)i * cw + j];
                            // Inverting after the average also fixes how ties round. Four raw
                            // weights adding up to 154 give 39 for sign 0. For sign 1 the
                            // reference averages their complements, (102 + 2) >> 2 = 26, so the
                            // kernel must have written 38. Its rounding therefore depends on the
                            // sign.
                            ASSERT_EQ(sign ? 64 - got : got, m0)
                                << "w_mask " << layout << " sign " << sign << " mask at " << j << "," << i;
                        }
                    // The 64 bytes after the mask must keep 0xee, a value no weight can take
                    // because weights end at 64.
                    for (size_t i = (size_t)cw * ch; i < dense.size(); i++)
                        ASSERT_EQ(dense[i], 0xee) << "mask written past its end";
                }
}

TEST(McCompound, DifferenceWeightedMatchesReference) {
    REQUIRE_REF_TABLES();
    std::mt19937 rng(202);
    check_w_mask<uint8_t>(8, rng);
    if (HasFatalFailure()) return;
    check_w_mask<uint16_t>(10, rng);
    if (HasFatalFailure()) return;
    check_w_mask<uint16_t>(12, rng);
}

// ---- blends ---------------------------------------------------------------------

template <typename pixel> static void check_blends(const int bd, std::mt19937 &rng) {
    const McKernels<pixel> &k = kernels<pixel>();
    const int mx = bdmax(bd);
    // Covers the full pixel range and takes one draw per call, so the order of the calls below
    // decides the test data.
    const auto rnd_px = [&] { return (pixel)(rng() % (unsigned)(mx + 1)); };
    // Inter-intra: dst holds the inter prediction, tmp the intra one, the
    // mask the intra weight.
    for (const int w : {2, 4, 8, 16, 32, 64})
        for (const int h : {2, 4, 8, 16, 32, 64}) {
            Guarded<pixel> dst(w, h, 5, (pixel)0x11);
            std::vector<pixel> tmp((size_t)w * h), inter((size_t)w * h);
            std::vector<uint8_t> Mask((size_t)w * h);
            for (int i = 0; i < h; i++)
                for (int j = 0; j < w; j++) {
                    // The kernel blends in place and overwrites dst, so the inter samples are also
                    // kept in a copy for the expected value.
                    inter[(size_t)i * w + j] = dst.origin()[(size_t)i * dst.stride + j] = rnd_px();
                    tmp[(size_t)i * w + j] = rnd_px();
                    Mask[(size_t)i * w + j] = (uint8_t)(rng() % 65);
                }
            // No maximum pixel value is passed: a weighted mean of two in-range pixels cannot
            // leave the range, so there is nothing to clip.
            k.blend(dst.origin(), dst.byte_stride(), tmp.data(), w, h, Mask.data());
            for (int i = 0; i < h; i++)
                for (int j = 0; j < w; j++) {
                    const size_t n = (size_t)i * w + j;
                    const int64_t m = Mask[n];
                    // The mask weighs tmp, not dst. With m = 48, tmp 200 and inter 100 the sum is
                    // 9600 + 1600 = 11200, which gives 175.
                    ASSERT_EQ(dst.at(j, i), av1::Round2(m * tmp[n] + (64 - m) * inter[n], 6))
                        << "blend " << w << "x" << h;
                }
            ASSERT_TRUE(dst.margins_intact());
        }
    // Overlap blending: pass 1 (left neighbour, mask by column) is blend_v,
    // pass 0 (above, mask by row) is blend_h.
    const auto &t = quolt_test::inter_ref_tables();
    for (int pass = 0; pass < 2; pass++)
        for (const int n : {2, 4, 8, 16, 32})
            for (const int other : {2, 4, 8, 16, 32, 64}) {
                // The mask varies along the side of length n, the width in pass 1 and the height
                // in pass 0; the other side just repeats it.
                const int predW = pass ? n : other, predH = pass ? other : n;
                Guarded<pixel> dst(predW, predH, 3, (pixel)0x22);
                std::vector<pixel> obmcPred((size_t)predW * predH), curr((size_t)predW * predH);
                for (int i = 0; i < predH; i++)
                    for (int j = 0; j < predW; j++) {
                        curr[(size_t)i * predW + j] = dst.origin()[(size_t)i * dst.stride + j] = rnd_px();
                        obmcPred[(size_t)i * predW + j] = rnd_px();
                    }
                (pass ? k.blend_v : k.blend_h)(dst.origin(), dst.byte_stride(), obmcPred.data(),
                                               predW, predH);
                // The mask is looked up by overlap length. The kernels are not handed one, so they
                // have to choose theirs from the block size.
                const int *mask = t.obmc[n];
                for (int i = 0; i < predH; i++)
                    for (int j = 0; j < predW; j++) {
                        const int64_t m = pass ? mask[j] : mask[i];
                        const size_t q = (size_t)i * predW + j;
                        // The mask weighs the current block here, the reverse of blend above,
                        // where it weighs the second source.
                        ASSERT_EQ(dst.at(j, i), av1::Round2(m * curr[q] + (64 - m) * obmcPred[q], 6))
                            << (pass ? "blend_v " : "blend_h ") << predW << "x" << predH;
                    }
                ASSERT_TRUE(dst.margins_intact());
            }
}

TEST(McBlend, MaskAndOverlapBlendsMatchReference) {
    REQUIRE_REF_TABLES();
    std::mt19937 rng(301);
    check_blends<uint8_t>(8, rng);
    if (HasFatalFailure()) return;
    check_blends<uint16_t>(10, rng);
    if (HasFatalFailure()) return;
    check_blends<uint16_t>(12, rng);
}

// ---- warp -----------------------------------------------------------------------

template <typename pixel> static void check_warp(const int bd, std::mt19937 &rng) {
    const McKernels<pixel> &k = kernels<pixel>();
    // Large enough that the 15x15 window stays inside the plane for any centre drawn below.
    const int W = 48, H = 48;
    // done counts models that passed the validity test, while tries bounds the loop should valid
    // ones become rare.
    int done = 0, tries = 0;
    while (done < 400 && tries < 100000) {
        tries++;
        // Random affine models around the identity, from gentle to the
        // limits of the shear validity test.
        const int spread = 1 << (8 + rng() % 7);
        // Uniform over -s..s, both ends included.
        const auto r = [&](const int s) { return (int64_t)(rng() % (unsigned)(2 * s + 1)) - s; };
        int64_t wp[6];
        // Matrix entries carry 16 fraction bits, so 65536 is 1.0, and the widest spread, 16384,
        // changes an entry by at most a quarter.
        wp[2] = 65536 + r(spread);
        wp[3] = r(spread);
        wp[4] = r(spread);
        wp[5] = 65536 + r(spread);
        if (rng() % 8 == 0) wp[3] = wp[4] = 0, wp[2] = wp[5] = 65536;  // pure translation
        const int bx = 16, by = 16;
        // translation that maps the block centre near the plane centre
        const int64_t cx = bx + 4, cy = by + 4;
        // Puts the centre at 24 samples, give or take four, plus a random fraction.
        const int64_t tx = ((int64_t)24 << 16) + r(4 << 16) + (int64_t)(rng() & 0xffff);
        const int64_t ty = ((int64_t)24 << 16) + r(4 << 16) + (int64_t)(rng() & 0xffff);
        // Solves the model for its offset: the matrix applied to the centre (20, 20) plus wp[0]
        // has to equal tx, whatever the other entries are.
        wp[0] = tx - (wp[2] * cx + wp[3] * cy);
        wp[1] = ty - (wp[4] * cx + wp[5] * cy);
        // Clears the fraction bits, rounding negative offsets down. Combined with the pure
        // translation above, this lands on whole samples with phase 0.
        if (rng() % 8 == 0) wp[0] &= ~(int64_t)0xffff, wp[1] &= ~(int64_t)0xffff;  // integer origin
        const av1::Shear sh = av1::setup_shear(wp);
        // Invalid models count as a try but not as done; the warp is defined for valid shears
        // alone.
        if (!sh.warpValid) continue;
        const std::vector<int> plane = random_plane(rng, W, H, bd);
        const std::vector<pixel> px = to_pixels<pixel>(plane);
        const av1::Plane ref{plane.data(), W, H};
        for (int compound = 0; compound < 2; compound++) {
            const std::vector<int64_t> pred =
                av1::block_warp(ref, wp, bx, by, 8, 8, 0, 0, av1::rounding_variables(compound, bd));
            // Gives the integer and fractional position of the block centre, from which the
            // kernel's arguments are derived as a caller would do.
            const av1::WarpPosition o = av1::warp_position(wp, bx, by, 0, 0, 0, 0);
            // The kernel reads the 15x15 window around the block in place.
            ASSERT_TRUE(o.ix4 >= 7 && o.ix4 + 7 < W && o.iy4 >= 7 && o.iy4 + 7 < H);
            // Validity keeps 4 * |alpha| + 7 * |beta| and 4 * |gamma| + 4 * |delta| below 65536,
            // so each of the four fits in 16 bits.
            const int16_t abcd[4] = {(int16_t)sh.alpha, (int16_t)sh.beta, (int16_t)sh.gamma,
                                     (int16_t)sh.delta};
            // Moves the fraction from the block centre to the first filtered sample, four columns
            // to the left and seven rows up, since the horizontal pass covers 15 rows. The low six
            // bits are then cleared.
            const int mx = (int)((o.sx4 - 4 * sh.alpha - 7 * sh.beta) & ~63);
            // The vertical pass starts at output row -4 and column -4 relative to the centre,
            // hence four steps of both gamma and delta.
            const int my = (int)((o.sy4 - 4 * sh.gamma - 4 * sh.delta) & ~63);
            // Points at the sample four rows and columns before the centre, so the window the
            // kernel reads runs from 3 before this pointer to 11 after it in both directions.
            const pixel *src = &px[(size_t)(o.iy4 - 4) * W + (size_t)(o.ix4 - 4)];
            const ptrdiff_t ss = (ptrdiff_t)(W * sizeof(pixel));
            if (!compound) {
                Guarded<pixel> dst(8, 8, 3, (pixel)0x44);
                k.warp_affine_8x8(dst.origin(), dst.byte_stride(), src, ss, abcd, mx, my, bdmax(bd));
                for (int i = 0; i < 8; i++)
                    for (int j = 0; j < 8; j++)
                        ASSERT_EQ(dst.at(j, i), av1::Clip1(pred[(size_t)i * 8 + j], bd))
                            << "warp " << bd << "-bit abcd " << sh.alpha << " " << sh.beta << " "
                            << sh.gamma << " " << sh.delta << " at " << j << "," << i;
                ASSERT_TRUE(dst.margins_intact());
            } else {
                Guarded<int16_t> tmp(8, 8, 5, (int16_t)0x4444);
                // The intermediate variant takes its destination stride in int16_t elements,
                // unlike the pixel variant, which takes bytes.
                k.warp_affine_8x8t(tmp.origin(), tmp.stride, src, ss, abcd, mx, my, bdmax(bd));
                for (int i = 0; i < 8; i++)
                    for (int j = 0; j < 8; j++)
                        ASSERT_EQ(tmp.at(j, i) + prep_bias(bd), pred[(size_t)i * 8 + j])
                            << "warp8x8t " << bd << "-bit at " << j << "," << i;
                ASSERT_TRUE(tmp.margins_intact());
            }
        }
        // Reached once both the pixel and the intermediate variant have matched for this model.
        done++;
    }
    // Without this, a validity test that rejected nearly all models would let the test pass while
    // comparing next to nothing.
    ASSERT_EQ(done, 400) << "too few valid warp models drawn";
}

TEST(McWarp, AffineModelsMatchBlockWarp) {
    REQUIRE_REF_TABLES();
    std::mt19937 rng(401);
    check_warp<uint8_t>(8, rng);
    if (HasFatalFailure()) return;
    check_warp<uint16_t>(10, rng);
    if (HasFatalFailure()) return;
    check_warp<uint16_t>(12, rng);
}

// ---- edge emulation -------------------------------------------------------------

template <typename pixel> static void check_emu_edge(std::mt19937 &rng) {
    const McKernels<pixel> &k = kernels<pixel>();
    for (int it = 0; it < 3000; it++) {
        // Planes may be as small as one sample, where all columns or rows of the block repeat the
        // same edge.
        const int iw = 1 + (int)(rng() % 40), ih = 1 + (int)(rng() % 40);
        const int bw = 1 + (int)(rng() % 48), bh = 1 + (int)(rng() % 48);
        // positions from wholly left/above to wholly right/below the plane
        const int x = (int)(rng() % (unsigned)(iw + 2 * bw + 10)) - bw - 5;
        // Runs from -bh - 5 to ih + bh + 4, so the block can miss the plane by several rows on
        // either side.
        const int y = (int)(rng() % (unsigned)(ih + 2 * bh + 10)) - bh - 5;
        // the plane allocation is exactly iw x ih: any read outside it is
        // out of bounds
        const int ref_stride = iw + (int)(rng() % 3);
        // The last row carries no stride padding: a width of 10, a stride of 12 and 3 rows need 34
        // elements. A checker for memory errors can then notice a read past the final sample.
        std::vector<pixel> plane((size_t)ref_stride * (ih - 1) + iw);
        // Ten random bits per sample; the 8-bit instantiation keeps the low eight of them.
        for (auto &v : plane) v = (pixel)(rng() & 0x3ff);
        Guarded<pixel> dst(bw, bh, 2, (pixel)0x99);
        k.emu_edge(bw, bh, iw, ih, x, y, dst.origin(), dst.byte_stride(), plane.data(),
                   (ptrdiff_t)(ref_stride * sizeof(pixel)));
        for (int r = 0; r < bh; r++)
            for (int c = 0; c < bw; c++) {
                // Both coordinates are clamped into the plane: with x = -7, output columns 0 to 7
                // all repeat plane column 0.
                const int64_t sy = av1::Clip3(0, ih - 1, y + r), sx = av1::Clip3(0, iw - 1, x + c);
                ASSERT_EQ(dst.at(c, r), plane[(size_t)(sy * ref_stride + sx)])
                    << "emu_edge block " << bw << "x" << bh << " at " << x << "," << y << " plane "
                    << iw << "x" << ih << " sample " << c << "," << r;
            }
        ASSERT_TRUE(dst.margins_intact());
    }
}

TEST(McEmuEdge, MatchesClampedReferenceInsideAndOutsidePlane) {
    // No reference table is needed, since the expected block is a plain copy with clamped
    // coordinates.
    std::mt19937 rng(501);
    check_emu_edge<uint8_t>(rng);
    if (HasFatalFailure()) return;
    check_emu_edge<uint16_t>(rng);
}

// ---- super-resolution resize ------------------------------------------------------

// The upscaling process of one plane row set, plane 0.
template <typename pixel> static void check_resize(const int bd, std::mt19937 &rng) {
    const McKernels<pixel> &k = kernels<pixel>();
    const auto &Upscale_Filter = ref_tables().upscale;
    // Positions carry 14 fraction bits; dropping the low eight leaves the six that select one of
    // the 64 filter phases.
    const int SUPERRES_SCALE_BITS = 14, SUPERRES_EXTRA_BITS = 8;
    const int SUPERRES_SCALE_MASK = (1 << 14) - 1;
    for (int it = 0; it < 120; it++) {
        const int UpscaledWidth = 16 + (int)(rng() % 300);
        // Denominators 9 to 16 over a fixed numerator of 8, so the source is between 8/9 and half
        // of the upscaled width.
        const int denom = 9 + (int)(rng() % 8);
        // Rounded to nearest: an upscaled width of 100 with denominator 16 gives (800 + 8) / 16 =
        // 50.
        const int FrameWidth = (UpscaledWidth * 8 + denom / 2) / denom;
        if (UpscaledWidth <= FrameWidth) continue;
        // Counts 4-sample units, rounded up to an even number: a width of 50 gives 14 units, or 56
        // columns.
        const int MiCols = 2 * ((FrameWidth + 7) >> 3);
        const int downscaledPlaneW = FrameWidth, upscaledPlaneW = UpscaledWidth;
        // Source distance per output sample, rounded to nearest. For 50 to 100 it is 819250 / 100
        // = 8192, half a sample.
        const int stepX = ((downscaledPlaneW << SUPERRES_SCALE_BITS) + (upscaledPlaneW / 2)) / upscaledPlaneW;
        // The rounding error of stepX summed over a whole row; taking half of it off the start
        // position spreads it over both ends.
        const int err = (upscaledPlaneW * stepX) - (downscaledPlaneW << SUPERRES_SCALE_BITS);
        int initialSubpelX =
            (-((upscaledPlaneW - downscaledPlaneW) << (SUPERRES_SCALE_BITS - 1)) + upscaledPlaneW / 2) /
                upscaledPlaneW +
            (1 << (SUPERRES_EXTRA_BITS - 1)) - err / 2;
        // The start is negative for these widths, and masking adds one whole sample, which srcX
        // below takes off again. For 50 to 100 it is -4095 + 128 = -3967, masked to 12417.
        initialSubpelX &= SUPERRES_SCALE_MASK;
        const int miW = MiCols;
        // Clamping happens at the end of the 4-sample units, not at FrameWidth, so the columns in
        // between take part in filtering and must hold data.
        const int minX = 0, maxX = miW * 4 - 1;
        const int planeH = 1 + (int)(rng() % 4);
        const int src_w = maxX + 1;
        const std::vector<int> frame = random_plane(rng, src_w, planeH, bd);
        const std::vector<pixel> px = to_pixels<pixel>(frame);
        Guarded<pixel> dst(upscaledPlaneW, planeH, 1, (pixel)0x5c);
        k.resize(dst.origin(), dst.byte_stride(), px.data(), (ptrdiff_t)(src_w * sizeof(pixel)),
                 upscaledPlaneW, planeH, src_w, stepX, initialSubpelX, bdmax(bd));
        for (int y = 0; y < planeH; y++)
            for (int x = 0; x < upscaledPlaneW; x++) {
                // In the 50 to 100 example the first output sample is at -16384 + 12417 = -3967,
                // about a quarter of a sample left of column 0.
                const int64_t srcX = -(1 << SUPERRES_SCALE_BITS) + initialSubpelX + (int64_t)x * stepX;
                // The shift rounds down, so -3967 belongs to column -1, and the phase next to it
                // stays positive: 12417 >> 8 = 48 of 64.
                const int64_t srcXPx = srcX >> SUPERRES_SCALE_BITS;
                const int64_t srcXSubpel = (srcX & SUPERRES_SCALE_MASK) >> SUPERRES_EXTRA_BITS;
                int64_t sum = 0;
                for (int kk = 0; kk < 8; kk++) {
                    // Taps past either edge repeat the edge column. With srcXPx = -1 the taps
                    // cover -4 to 3, and the first four all read column 0.
                    const int64_t sampleX = av1::Clip3(minX, maxX, srcXPx + (kk - 3));
                    sum += frame[(size_t)(y * src_w + sampleX)] * Upscale_Filter[srcXSubpel][kk];
                }
                // The taps of a phase add up to 128, so a shift of seven restores pixel scale;
                // negative taps can overshoot, hence the clip.
                ASSERT_EQ(dst.at(x, y), av1::Clip1(av1::Round2(sum, 7), bd))
                    << "resize " << bd << "-bit " << FrameWidth << "->" << UpscaledWidth << " at " << x;
            }
        ASSERT_TRUE(dst.margins_intact());
    }
}

TEST(McResize, MatchesUpscalingProcess) {
    REQUIRE_REF_TABLES();
    std::mt19937 rng(601);
    check_resize<uint8_t>(8, rng);
    if (HasFatalFailure()) return;
    check_resize<uint16_t>(10, rng);
    if (HasFatalFailure()) return;
    check_resize<uint16_t>(12, rng);
}

// ---- table ------------------------------------------------------------------------

template <typename pixel> static void expect_all_slots_filled(const McKernels<pixel> &k) {
    // Views the kernel struct as a flat array of function pointers. This works as long as the
    // struct holds nothing else; a data member would be misread as a slot.
    void (*const *slot)() = reinterpret_cast<void (*const *)()>(&k);
    // Uses a non-fatal check, so one run reports all empty slots and the caller still gets to
    // restore its globals.
    for (size_t i = 0; i < sizeof(k) / sizeof(*slot); i++) EXPECT_NE(slot[i], nullptr) << "slot " << i;
}

// Every slot is filled whatever the processor allows (every level reported
// present, the mask choosing).
TEST(McTable, EverySlotFilledAtEveryCpuLevel) {
    // Both values are process-wide and other tests build their tables from them, so they are put
    // back at the end.
    const unsigned saved = quolt_cpu_flags_mask, saved_flags = quolt_cpu_flags;
    quolt_cpu_flags = CPU_FLAG_SSE2 | CPU_FLAG_SSSE3 | CPU_FLAG_SSE41;
    // From no level at all up to all three low bits; 5 leaves out the middle bit, a combination in
    // which a level is present without the one before it.
    for (const unsigned mask : {0u, 1u, 3u, 7u, 5u}) {
        quolt_cpu_flags_mask = mask;
        McKernels<uint8_t> k8;
        McKernels<uint16_t> k16;
        // Cleared first, so a slot that no initialiser writes reads as null and not as stack
        // garbage.
        memset(&k8, 0, sizeof(k8));
        memset(&k16, 0, sizeof(k16));
        quolt_mc_dsp_init_8bpc(&k8);
        quolt_mc_dsp_init_16bpc(&k16);
        expect_all_slots_filled(k8);
        expect_all_slots_filled(k16);
    }
    quolt_cpu_flags_mask = saved;
    quolt_cpu_flags = saved_flags;
}

}  // namespace
