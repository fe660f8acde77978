// Post-filter kernels: deblocking walkers, CDEF, loop restoration and film
// grain, portable forms as installed by the table initialisers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cdef.h"
#include "filmgrain.h"
#include "loopfilter.h"
#include "looprestoration.h"

using quolt::FilmGrainParams;

namespace {

// Xorshift generator with a fixed start, so each fill() call repeats the same sequence. The state
// must not be zero, since shifts and exclusive ors would then keep it at zero.
struct Rng {
    uint32_t s = 12345;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// Smooth content with small noise, so that filters take their real paths.
template <typename pixel> static void fill(std::vector<pixel> &v, int maxv) {
    Rng r;
    int acc = maxv / 2;
    for (pixel &p : v) {
        // A random walk with steps of -2 to 2. Clamping it to 0..maxv avoids a jump from one end
        // of the range to the other when the value is narrowed to pixel.
        acc += (int)(r.next() % 5) - 2;
        acc = acc < 0 ? 0 : acc > maxv ? maxv : acc;
        p = (pixel)acc;
    }
}

// One 128-row column of luma vertical edges, every segment 16 wide.
template <typename pixel> static void BM_lpf_h_sb_y(benchmark::State &state) {
    LoopFilterKernels<pixel> k;
    // if constexpr is needed here: the initialisers take tables of different sample types, so the
    // branch not chosen would fail to compile.
    if constexpr (sizeof(pixel) == 1) quolt_loop_filter_dsp_init_8bpc(&k);
    else quolt_loop_filter_dsp_init_16bpc(&k);
    const int maxv = sizeof(pixel) == 1 ? 255 : 1023;
    const int W = 32, H = 128;
    // work starts as a copy to get its full size, so the assignment in the timed loop reuses its
    // memory. The cost of that copy is still part of the measured time.
    std::vector<pixel> buf((size_t)W * H), work = buf;
    fill(buf, maxv);
    FilterLimitLut lut{};
    // Level 0 gets an interior limit of 1 instead of 0. Level 32, the one stored throughout lvl,
    // gets 32 and 2 * 34 + 32 = 100; the largest value, 193 at level 63, still fits a byte.
    for (int l = 0; l < 64; l++) lut.interior_limit[l] = (uint8_t)(l ? l : 1), lut.edge_limit[l] = (uint8_t)(2 * (l + 2) + l);
    uint8_t lvl[32][4];
    memset(lvl, 32, sizeof lvl);
    // One bit per four rows, so 32 set bits cover the 128 rows; the items counted below are these
    // 32 segments.
    const uint32_t mask[4] = {0, 0, 0xffffffffu, 0};
    for (auto _ : state) {
        work = buf; // a fresh copy each time, so every line takes the same path
        // The edge lies at column 16 of 32, which leaves 16 samples on both sides of it.
        k.lpf_h_sb_y(work.data() + 16, (ptrdiff_t)(W * sizeof(pixel)), mask, lvl, 1, &lut, 32, maxv);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 32);
}

template <typename pixel> static void BM_cdef_8x8(benchmark::State &state) {
    CdefKernels<pixel> k;
    if constexpr (sizeof(pixel) == 1) quolt_cdef_dsp_init_8bpc(&k);
    else quolt_cdef_dsp_init_16bpc(&k);
    // bd8 is the number of bits above 8. It scales the strengths and raises the damping to match:
    // at 10 bits 8, 2 and 5 become 32, 8 and 7.
    const int maxv = sizeof(pixel) == 1 ? 255 : 1023, bd8 = sizeof(pixel) == 1 ? 0 : 2;
    const int W = 16;
    std::vector<pixel> buf((size_t)W * 12), work = buf;
    fill(buf, maxv);
    pixel left[8][2] = {};
    for (auto _ : state) {
        work = buf;
        // Row 2, column 4 of a 16 x 12 buffer: two rows above and two below the block, which are
        // also passed as its top and bottom neighbours, and four columns on either side.
        pixel *const blk = work.data() + 2 * W + 4;
        unsigned var;
        // The direction must be found first, as the filter takes it. One item is therefore a
        // search plus a filter call.
        const int dir = k.cdef_dir(blk, W * sizeof(pixel), &var, maxv);
        k.cdef_filter[0](blk, W * sizeof(pixel), left, blk - 2 * W, blk + 8 * W, 8 << bd8, 2 << bd8, dir,
                         5 + bd8, (FilterEdgeFlags)15, maxv);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// A 64-row stripe of a 128-wide unit; slot 0 Wiener 7-tap, 4 self-guided mix.
template <typename pixel> static void BM_lr(benchmark::State &state) {
    LoopRestorationKernels<pixel> k;
    if constexpr (sizeof(pixel) == 1) quolt_loop_restoration_dsp_init_8bpc(&k, 8);
    else quolt_loop_restoration_dsp_init_16bpc(&k, 10);
    const int maxv = sizeof(pixel) == 1 ? 255 : 1023;
    const int slot = (int)state.range(0);
    const int W = 128 + 16, H = 64 + 16;
    std::vector<pixel> buf((size_t)W * H), work = buf;
    fill(buf, maxv);
    pixel left[64][4] = {};
    RestorationFilterParams params{};
    if (slot < 2) {
        // The taps sum to 128. For 8-bit samples the first row then has 128 taken off its centre,
        // giving -22.
        const int16_t t[7] = {3, -7, 15, 106, 15, -7, 3};
        for (int i = 0; i < 7; i++) params.taps[0][i] = params.taps[1][i] = t[i];
        if (sizeof(pixel) == 1) params.taps[0][3] -= 128;
    } else {
        params.sgr.s0 = 140, params.sgr.s1 = 3236, params.sgr.w0 = -32, params.sgr.w1 = 95;
    }
    auto fn = slot < 2 ? k.wiener_filter[slot] : k.sgr_filter[slot - 2];
    for (auto _ : state) {
        work = buf;
        // Leaves a border of 8 samples around the 128 x 64 unit. The rows passed as p - 8 * W are
        // the top border of the same buffer.
        pixel *const p = work.data() + 8 * W + 8;
        fn(p, (ptrdiff_t)(W * sizeof(pixel)), left, p - 8 * W, 128, 64, &params, (FilterEdgeFlags)15, maxv);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 128 * 64);
}

template <typename pixel> static void BM_film_grain(benchmark::State &state) {
    using entry = typename FilmGrainKernels<pixel>::entry;
    FilmGrainKernels<pixel> k;
    if constexpr (sizeof(pixel) == 1) quolt_film_grain_dsp_init_8bpc(&k);
    else quolt_film_grain_dsp_init_16bpc(&k);
    const int maxv = sizeof(pixel) == 1 ? 255 : 1023;
    FilmGrainParams p{};
    p.grain_seed = 4321, p.num_y_points = 2, p.scaling_shift = 10, p.ar_coeff_lag = 3;
    // Spreads the 24 coefficients of lag 3 over -6 to 6.
    for (int i = 0; i < 24; i++) p.ar_coeffs_y[i] = (int8_t)(i * 7 % 13 - 6);
    p.ar_coeff_shift = 7, p.overlap_flag = 1;
    // Static, so it starts as zeros and outlives one run: Arg(1) applies the grain left by Arg(0)
    // if that ran before it.
    static entry grain[74][GRAIN_WIDTH];
    // One entry for each sample value, all equal, so the noise strength does not depend on the
    // picture.
    std::vector<uint8_t> scaling((size_t)maxv + 1, 64);
    const int W = 1920;
    std::vector<pixel> src((size_t)W * 32), dst = src;
    fill(src, maxv);
    const bool generate = state.range(0) == 0;
    for (auto _ : state) {
        if (generate) k.generate_grain_y(grain, &p, maxv);
        else k.fgy_32x32xn(dst.data(), src.data(), (ptrdiff_t)(W * sizeof(pixel)), &p, (size_t)W,
                           scaling.data(), grain, 32, 1, maxv);
        benchmark::ClobberMemory();
    }
    // Items are samples in both cases: the 73 x 82 grain block, or 32 rows of 1920.
    state.SetItemsProcessed(state.iterations() * (generate ? 73 * 82 : W * 32));
}

BENCHMARK(BM_lpf_h_sb_y<uint8_t>);
BENCHMARK(BM_lpf_h_sb_y<uint16_t>);
BENCHMARK(BM_cdef_8x8<uint8_t>);
BENCHMARK(BM_cdef_8x8<uint16_t>);
BENCHMARK(BM_lr<uint8_t>)->Arg(0)->Arg(2)->Arg(4);
BENCHMARK(BM_lr<uint16_t>)->Arg(0)->Arg(2)->Arg(4);
BENCHMARK(BM_film_grain<uint8_t>)->Arg(0)->Arg(1);
BENCHMARK(BM_film_grain<uint16_t>)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
