// Throughput of the motion-compensation kernels: the 8-bit unscaled put and
// prep slots and the two warps at every CPU level beside the portable kernel
// (mc/<slot>/8bpc/<level>), and, through the filled tables, the 16-bit
// interpolation and the compound average.
//
// Inputs change from one iteration to the next: block positions in a
// 1920-wide reference, sub-pixel positions, warp shears.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "levels.h"
#include "mc.h"

namespace {

template <typename pixel> const McKernels<pixel> &kernels() {
    static McKernels<pixel> k;
    static bool init = false;
    if (!init) {
        if constexpr (sizeof(pixel) == 1)
            quolt_mc_dsp_init_8bpc(&k);
        else
            quolt_mc_dsp_init_16bpc(&k);
        init = true;
    }
    return k;
}

template <typename pixel> int bitdepth_max() { return sizeof(pixel) == 1 ? 255 : 1023; }

// A reference area with room for the filter taps around 128x128 blocks.
constexpr int kRefStride = 192;
template <typename pixel> std::vector<pixel> reference() {
    std::vector<pixel> ref((size_t)kRefStride * (128 + 16));
    std::mt19937 rng(7);
    for (auto &v : ref) v = (pixel)(rng() & (unsigned)bitdepth_max<pixel>());
    return ref;
}

// ---- 8-bit slots at every level ---------------------------------------------------

// A 1920 x 272 luma-like plane with 64 bytes of row padding.
constexpr int kPlaneW = 1920, kPlaneH = 272, kPlaneStride = kPlaneW + 64;
const std::vector<uint8_t> &plane8() {
    static const std::vector<uint8_t> p = [] {
        std::vector<uint8_t> v((size_t)kPlaneStride * kPlaneH + 64);
        std::mt19937 rng(11);
        for (auto &x : v) x = (uint8_t)rng();
        return v;
    }();
    return p;
}

// Per-iteration inputs: block origins inside the plane (away from its
// edges) and sub-pixel positions 1..15 in the directions the path filters
// (path 0: both, 1: horizontal only, 2: vertical only).
struct Inputs {
    static constexpr int N = 256;
    int offset[N], mx[N], my[N];
    Inputs(const int w, const int h, const int path) {
        std::mt19937 rng((unsigned)(w * 131 + h * 7 + path));
        for (int i = 0; i < N; i++) {
            const int x = 8 + (int)(rng() % (unsigned)(kPlaneW - w - 16));
            const int y = 8 + (int)(rng() % (unsigned)(kPlaneH - h - 16));
            offset[i] = y * kPlaneStride + x;
            mx[i] = path == 2 ? 0 : 1 + (int)(rng() % 15);
            my[i] = path == 1 ? 0 : 1 + (int)(rng() % 15);
        }
    }
};

void init8(McKernels<uint8_t> *const k, int) { quolt_mc_dsp_init_8bpc(k); }
void init8_portable(McKernels<uint8_t> *const k, int) { quolt_mc_dsp_init_c_8bpc(k); }

const char *const kPairNames[N_2D_FILTERS] = {"8tap_regular",        "8tap_regular_smooth",
                                              "8tap_regular_sharp",  "8tap_sharp_regular",
                                              "8tap_sharp_smooth",   "8tap_sharp",
                                              "8tap_smooth_regular", "8tap_smooth",
                                              "8tap_smooth_sharp",   "bilin"};

// Args: the width of square blocks, and the path (0: both fractions
// non-zero, 1: horizontal only, 2: vertical only).
template <bool prep> void register_interp(const int pair) {
    using Mc = McKernels<uint8_t>;
    const size_t slot = (prep ? offsetof(Mc, prep) : offsetof(Mc, put)) / sizeof(void (*)()) + pair;
    const std::string name = std::string(prep ? "prep_" : "put_") + kPairNames[pair];
    bench::for_each_level<Mc>(init8, init8_portable, 8, slot, [&](const char *level, const Mc &k) {
        auto *b = benchmark::RegisterBenchmark(
            bench::name("mc", name, 8, level).c_str(),
            [put = k.put[pair], prp = k.prep[pair]](benchmark::State &state) {
                const int w = (int)state.range(0), h = w;
                const Inputs in(w, h, (int)state.range(1));
                const uint8_t *const src = plane8().data();
                std::vector<uint8_t> dst((size_t)128 * 128 + 64);
                std::vector<int16_t> tmp((size_t)128 * 128 + 32);
                uint8_t *const d = dst.data() + (64 - (uintptr_t)dst.data() % 64) % 64;
                int16_t *const t = (int16_t *)(((uintptr_t)tmp.data() + 15) & ~(uintptr_t)15);
                int i = 0;
                for (auto _ : state) {
                    const int j = i++ & (Inputs::N - 1);
                    if (prep)
                        prp(t, src + in.offset[j], kPlaneStride, w, h, in.mx[j], in.my[j], 255);
                    else
                        put(d, 128, src + in.offset[j], kPlaneStride, w, h, in.mx[j], in.my[j],
                            255);
                    benchmark::ClobberMemory();
                }
                state.SetItemsProcessed(state.iterations() * w * h);
            });
        b->ArgNames({"w", "path"});
        for (const int path : {0, 1, 2})
            for (int w = prep ? 4 : 2; w <= 128; w *= 2) b->Args({w, path});
    });
}

// Warp models with valid shears at random block positions, and the callers'
// positions (multiples of 64).
void register_warp(const bool t) {
    using Mc = McKernels<uint8_t>;
    const size_t slot =
        (t ? offsetof(Mc, warp_affine_8x8t) : offsetof(Mc, warp_affine_8x8)) / sizeof(void (*)());
    bench::for_each_level<Mc>(init8, init8_portable, 8, slot, [&](const char *level, const Mc &k) {
        benchmark::RegisterBenchmark(
            bench::name("mc", t ? "warp_affine_8x8t" : "warp_affine_8x8", 8, level).c_str(),
            [w8 = k.warp_affine_8x8, w8t = k.warp_affine_8x8t, t](benchmark::State &state) {
                constexpr int N = 256;
                struct Model {
                    int16_t abcd[4];
                    int mx, my, offset;
                } m[N];
                std::mt19937 rng(5);
                for (Model &e : m) {
                    const int a = ((int)(rng() % 129) - 64) * 64,
                              b = ((int)(rng() % 129) - 64) * 64;
                    const int c = ((int)(rng() % 129) - 64) * 64,
                              d = ((int)(rng() % 129) - 64) * 64;
                    e.abcd[0] = (int16_t)a, e.abcd[1] = (int16_t)b;
                    e.abcd[2] = (int16_t)c, e.abcd[3] = (int16_t)d;
                    e.mx = ((int)(rng() % 65536) - 4 * a - 7 * b) & ~63;
                    e.my = ((int)(rng() % 65536) - 4 * c - 4 * d) & ~63;
                    e.offset = (8 + (int)(rng() % (kPlaneH - 24))) * kPlaneStride + 8 +
                               (int)(rng() % (kPlaneW - 24));
                }
                const uint8_t *const src = plane8().data();
                alignas(16) uint8_t dst[8 * 8];
                alignas(16) int16_t tmp[8 * 8];
                int i = 0;
                for (auto _ : state) {
                    const Model &e = m[i++ & (N - 1)];
                    if (t)
                        w8t(tmp, 8, src + e.offset, kPlaneStride, e.abcd, e.mx, e.my, 255);
                    else
                        w8(dst, 8, src + e.offset, kPlaneStride, e.abcd, e.mx, e.my, 255);
                    benchmark::ClobberMemory();
                }
                state.SetItemsProcessed(state.iterations() * 64);
            });
    });
}

void register_levels() {
    for (int pair = 0; pair < N_2D_FILTERS; pair++) register_interp<false>(pair);
    for (int pair = 0; pair < N_2D_FILTERS; pair++) register_interp<true>(pair);
    register_warp(false);
    register_warp(true);
}

// ---- through the tables -------------------------------------------------------------

// Sub-sample offsets in both directions: the two-pass path.
template <typename pixel> void BM_put_8tap_regular(benchmark::State &state) {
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

template <typename pixel> void BM_prep_8tap_regular(benchmark::State &state) {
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

template <typename pixel> void BM_avg(benchmark::State &state) {
    const int w = (int)state.range(0), h = w;
    std::vector<int16_t> t1((size_t)w * h), t2((size_t)w * h);
    std::mt19937 rng(9);
    for (size_t i = 0; i < t1.size(); i++)
        t1[i] = (int16_t)(rng() & 4095), t2[i] = (int16_t)(rng() & 4095);
    std::vector<pixel> dst((size_t)128 * 128);
    const auto &k = kernels<pixel>();
    for (auto _ : state) {
        k.avg(dst.data(), 128 * sizeof(pixel), t1.data(), t2.data(), w, h, bitdepth_max<pixel>());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

template <typename pixel> void BM_warp_affine_8x8(benchmark::State &state) {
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

BENCHMARK_TEMPLATE(BM_put_8tap_regular, uint16_t)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_TEMPLATE(BM_prep_8tap_regular, uint16_t)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_TEMPLATE(BM_avg, uint8_t)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_TEMPLATE(BM_avg, uint16_t)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_TEMPLATE(BM_warp_affine_8x8, uint16_t);

} // namespace

QUOLT_BENCH_MAIN(register_levels)
