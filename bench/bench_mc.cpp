// Throughput of the motion-compensation kernels reached through the tables
// (portable kernels, or SIMD routines where the processor allows).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mc.h"

namespace {

template <typename pixel> static const McKernels<pixel> &kernels() {
    static McKernels<pixel> k;
    static bool init = false;
    if (!init) {
        if constexpr (sizeof(pixel) == 1) quolt_mc_dsp_init_8bpc(&k);
        else quolt_mc_dsp_init_16bpc(&k);
        init = true;
    }
    return k;
}

template <typename pixel> static int bitdepth_max() { return sizeof(pixel) == 1 ? 255 : 1023; }

// A reference area with room for the filter taps around a 128x128 block.
constexpr int kRefStride = 192;
template <typename pixel> static std::vector<pixel> reference() {
    std::vector<pixel> ref((size_t)kRefStride * (128 + 16));
    std::mt19937 rng(7);
    for (auto &v : ref) v = (pixel)(rng() & (unsigned)bitdepth_max<pixel>());
    return ref;
}

// Sub-sample offsets in both directions: the two-pass path.
template <typename pixel> static void BM_put_8tap_regular(benchmark::State &state) {
    const int w = (int)state.range(0), h = w;
    const auto ref = reference<pixel>();
    std::vector<pixel> dst((size_t)128 * 128);
    const pixel *src = &ref[(size_t)8 * kRefStride + 8];
    const auto &k = kernels<pixel>();
    for (auto _ : state) {
        k.put[FILTER_2D_8TAP_REGULAR](dst.data(), 128 * sizeof(pixel), src,
                                      kRefStride * sizeof(pixel), w, h, 5, 11,
                                      bitdepth_max<pixel>());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

template <typename pixel> static void BM_prep_8tap_regular(benchmark::State &state) {
    const int w = (int)state.range(0), h = w;
    const auto ref = reference<pixel>();
    std::vector<int16_t> tmp((size_t)128 * 128);
    const pixel *src = &ref[(size_t)8 * kRefStride + 8];
    const auto &k = kernels<pixel>();
    for (auto _ : state) {
        k.prep[FILTER_2D_8TAP_REGULAR](tmp.data(), src, kRefStride * sizeof(pixel), w, h, 5, 11,
                                       bitdepth_max<pixel>());
        benchmark::DoNotOptimize(tmp.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

template <typename pixel> static void BM_avg(benchmark::State &state) {
    const int w = (int)state.range(0), h = w;
    std::vector<int16_t> t1((size_t)w * h), t2((size_t)w * h);
    std::mt19937 rng(9);
    for (size_t i = 0; i < t1.size(); i++) t1[i] = (int16_t)(rng() & 4095), t2[i] = (int16_t)(rng() & 4095);
    std::vector<pixel> dst((size_t)128 * 128);
    const auto &k = kernels<pixel>();
    for (auto _ : state) {
        k.avg(dst.data(), 128 * sizeof(pixel), t1.data(), t2.data(), w, h, bitdepth_max<pixel>());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

template <typename pixel> static void BM_warp_affine_8x8(benchmark::State &state) {
    const auto ref = reference<pixel>();
    std::vector<pixel> dst(8 * 8);
    const pixel *src = &ref[(size_t)8 * kRefStride + 8];
    const int16_t abcd[4] = {1024, -640, 448, 1984};
    const auto &k = kernels<pixel>();
    for (auto _ : state) {
        k.warp_affine_8x8(dst.data(), 8 * sizeof(pixel), src, kRefStride * sizeof(pixel), abcd,
                          -8192, 12288, bitdepth_max<pixel>());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

BENCHMARK_TEMPLATE(BM_put_8tap_regular, uint8_t)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_TEMPLATE(BM_put_8tap_regular, uint16_t)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_TEMPLATE(BM_prep_8tap_regular, uint8_t)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_TEMPLATE(BM_prep_8tap_regular, uint16_t)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_TEMPLATE(BM_avg, uint8_t)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_TEMPLATE(BM_avg, uint16_t)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_TEMPLATE(BM_warp_affine_8x8, uint8_t);
BENCHMARK_TEMPLATE(BM_warp_affine_8x8, uint16_t);

}  // namespace

BENCHMARK_MAIN();
