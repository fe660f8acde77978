// Throughput of the motion-compensation kernels: every 8-bit slot at every
// CPU level beside the portable kernel (mc/<slot>/8bpc/<level>), and,
// through the filled tables, the 16-bit interpolation and the compound
// average.
//
// Inputs change from one iteration to the next: block positions in a
// 1920-wide reference, sub-pixel positions and steps, warp shears, compound
// intermediates and masks, edge positions, super-resolution denominators.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// 1920-wide luma-like planes of random pixels with 64 bytes of row padding.
constexpr int kPlaneW = 1920, kPlaneH = 272, kPlaneStride = kPlaneW + 64;
std::vector<uint8_t> random_plane8(const int rows, const unsigned seed) {
    std::vector<uint8_t> v((size_t)kPlaneStride * rows + 64);
    std::mt19937 rng(seed);
    for (auto &x : v) x = (uint8_t)rng();
    return v;
}
const std::vector<uint8_t> &plane8() {
    static const std::vector<uint8_t> p = random_plane8(kPlaneH, 11);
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

using Mc8 = McKernels<uint8_t>;
constexpr size_t slot_of(const size_t offset) { return offset / sizeof(void (*)()); }

// Registers fn(level, table) for every level of the slot at `offset` under
// mc/<name>/8bpc/<level>, with the arguments `args` (one list per run).
void register_slot(const size_t offset, const std::string &name,
                   const std::vector<std::vector<int64_t>> &args,
                   const std::vector<std::string> &arg_names,
                   const std::function<void(benchmark::State &, const Mc8 &)> &fn) {
    bench::for_each_level<Mc8>(init8, init8_portable, 8, slot_of(offset),
                               [&](const char *level, const Mc8 &k) {
                                   auto *b = benchmark::RegisterBenchmark(
                                       bench::name("mc", name, 8, level).c_str(),
                                       [fn, k](benchmark::State &st) { fn(st, k); });
                                   b->ArgNames(arg_names);
                                   for (const auto &a : args) b->Args(a);
                               });
}

// A plane as plane8() but tall enough for 128 rows at twice the size.
constexpr int kTallH = 560;
const std::vector<uint8_t> &tall_plane8() {
    static const std::vector<uint8_t> p = random_plane8(kTallH, 13);
    return p;
}

// Scaled prediction: Args w (square blocks) and the vertical step (0: dy
// 1024, 1: 2048, 2: another step); the horizontal steps and positions vary,
// dx from 512 (a reference half the size) to 2048 (twice the size).
struct ScaledInputs {
    static constexpr int N = 256;
    int offset[N], mx[N], my[N], dx[N], dy[N];
    ScaledInputs(const int w, const int h, const int path) {
        std::mt19937 rng((unsigned)(w * 17 + path));
        for (int i = 0; i < N; i++) {
            dx[i] = 512 + (int)(rng() % 1537);
            dy[i] = path == 0 ? 1024 : path == 1 ? 2048 : 600 + (int)(rng() % 1400);
            if (path == 2 && dy[i] == 1024) dy[i]++;
            mx[i] = (int)(rng() % 1024), my[i] = (int)(rng() % 1024);
            const int sw = ((mx[i] + (w - 1) * 2048) >> 10) + 8;
            const int sh = (((h - 1) * dy[i] + my[i]) >> 10) + 8;
            const int x = 8 + (int)(rng() % (unsigned)(kPlaneW - sw - 16));
            const int y = 8 + (int)(rng() % (unsigned)(kTallH - sh - 16));
            offset[i] = y * kPlaneStride + x;
        }
    }
};

template <bool prep> void register_scaled(const int pair) {
    const size_t off = (prep ? offsetof(Mc8, prep_scaled) : offsetof(Mc8, put_scaled)) +
                       pair * sizeof(void (*)());
    std::string name = std::string(prep ? "prep_" : "put_") + kPairNames[pair];
    name = pair == FILTER_2D_BILINEAR ? name + "_scaled" : name.insert(name.find("8tap") + 4, "_scaled");
    std::vector<std::vector<int64_t>> args;
    for (const int path : {0, 1, 2})
        for (int w = prep ? 4 : 2; w <= 128; w *= 2) args.push_back({w, path});
    register_slot(off, name, args, {"w", "dy"}, [pair](benchmark::State &state, const Mc8 &k) {
        const int w = (int)state.range(0), h = w;
        const ScaledInputs in(w, h, (int)state.range(1));
        const uint8_t *const src = tall_plane8().data();
        alignas(16) static uint8_t dst[128 * 128];
        alignas(16) static int16_t tmp[128 * 128];
        int i = 0;
        for (auto _ : state) {
            const int j = i++ & (ScaledInputs::N - 1);
            if (prep)
                k.prep_scaled[pair](tmp, src + in.offset[j], kPlaneStride, w, h, in.mx[j],
                                    in.my[j], in.dx[j], in.dy[j], 255);
            else
                k.put_scaled[pair](dst, 128, src + in.offset[j], kPlaneStride, w, h, in.mx[j],
                                   in.my[j], in.dx[j], in.dy[j], 255);
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * w * h);
    });
}

// Eight pairs of compound intermediates (8-bit samples times 16, the second
// near the first) and masks, used in turn.
struct CompoundInputs {
    static constexpr int N = 8;
    std::vector<int16_t> t[2];
    std::vector<uint8_t> mask;
    CompoundInputs() {
        std::mt19937 rng(3);
        for (auto &v : t) v.resize((size_t)N * 128 * 128);
        mask.resize((size_t)N * 128 * 128);
        for (size_t i = 0; i < t[0].size(); i++) {
            const int a = 16 * (int)(rng() % 256);
            t[0][i] = (int16_t)a;
            t[1][i] = (int16_t)(a + (int)(rng() % 1601) - 800);
            mask[i] = (uint8_t)(rng() % 65);
        }
    }
    static const CompoundInputs &get() {
        static const CompoundInputs in;
        return in;
    }
};

// avg, w_avg, mask, w_mask_444/422/420: Args w (square blocks); w_avg cycles
// through the weights, w_mask through both signs.
void register_compound() {
    const struct {
        size_t off;
        const char *name;
    } slots[] = {{offsetof(Mc8, avg), "avg"},
                 {offsetof(Mc8, w_avg), "w_avg"},
                 {offsetof(Mc8, mask), "mask"},
                 {offsetof(Mc8, w_mask), "w_mask_444"},
                 {offsetof(Mc8, w_mask) + sizeof(void (*)()), "w_mask_422"},
                 {offsetof(Mc8, w_mask) + 2 * sizeof(void (*)()), "w_mask_420"}};
    for (const auto &sl : slots) {
        const int which = (int)(&sl - slots);
        std::vector<std::vector<int64_t>> args;
        for (int w = which >= 3 ? 8 : 4; w <= 128; w *= 2) args.push_back({w});
        register_slot(sl.off, sl.name, args, {"w"}, [which](benchmark::State &state, const Mc8 &k) {
            const int w = (int)state.range(0), h = w;
            const CompoundInputs &in = CompoundInputs::get();
            alignas(16) static uint8_t dst[128 * 128], mask[128 * 128];
            // Eight sets in turn, two for the largest blocks (which would not
            // stay in the cache otherwise, as the callers' buffers do).
            const int sets = w * h > 64 * 64 ? 2 : CompoundInputs::N;
            int i = 0;
            for (auto _ : state) {
                const size_t o = (size_t)(i % sets) * 128 * 128;
                const int16_t *const a = &in.t[0][o], *const b = &in.t[1][o];
                switch (which) {
                case 0:
                    k.avg(dst, 128, a, b, w, h, 255);
                    break;
                case 1:
                    k.w_avg(dst, 128, a, b, w, h, 1 + i % 15, 255);
                    break;
                case 2:
                    k.mask(dst, 128, a, b, w, h, &in.mask[o], 255);
                    break;
                default:
                    k.w_mask[which - 3](dst, 128, a, b, w, h, mask, i & 1, 255);
                    break;
                }
                i++;
                benchmark::ClobberMemory();
            }
            state.SetItemsProcessed(state.iterations() * w * h);
        });
    }
}

// blend (Args w, square), blend_v (w, h = 2w capped at 64), blend_h (w, h =
// w / 2 capped at 32); the pictures' blocks vary.
void register_blends() {
    const struct {
        size_t off;
        const char *name;
        int w0, w1;
    } slots[] = {{offsetof(Mc8, blend), "blend", 4, 32},
                 {offsetof(Mc8, blend_v), "blend_v", 2, 32},
                 {offsetof(Mc8, blend_h), "blend_h", 4, 64}};
    for (const auto &sl : slots) {
        const int which = (int)(&sl - slots);
        std::vector<std::vector<int64_t>> args;
        for (int w = sl.w0; w <= sl.w1; w *= 2) args.push_back({w});
        register_slot(sl.off, sl.name, args, {"w"}, [which](benchmark::State &state, const Mc8 &k) {
            const int w = (int)state.range(0);
            const int h = which == 0 ? w : which == 1 ? std::min(2 * w, 64) : std::max(std::min(w / 2, 32), 2);
            const CompoundInputs &in = CompoundInputs::get();
            static std::vector<uint8_t> pic((size_t)kPlaneStride * kPlaneH + 64);
            uint8_t *const base = pic.data() + (64 - (uintptr_t)pic.data() % 64) % 64;
            const uint8_t *const tmp = (const uint8_t *)in.t[0].data();
            int i = 0;
            for (auto _ : state) {
                const int j = i++ & 63;
                uint8_t *const d = base + (size_t)(j * 3 % 64) * kPlaneStride + 64 * (j % 16);
                const uint8_t *const t = tmp + 4096 * (j & 7);
                if (which == 0)
                    k.blend(d, kPlaneStride, t, w, h, &in.mask[4096 * (j & 7)]);
                else if (which == 1)
                    k.blend_v(d, kPlaneStride, t, w, h);
                else
                    k.blend_h(d, kPlaneStride, t, w, h);
                benchmark::ClobberMemory();
            }
            state.SetItemsProcessed(state.iterations() * w * h);
        });
    }
}

// emu_edge: the windows of unscaled w x w blocks with 8-tap margins ((w + 7)
// squared, stride 192) across the picture's corners and sides.
void register_emu_edge() {
    std::vector<std::vector<int64_t>> args;
    for (int w = 4; w <= 128; w *= 2) args.push_back({w});
    register_slot(offsetof(Mc8, emu_edge), "emu_edge", args, {"w"},
                  [](benchmark::State &state, const Mc8 &k) {
                      const int bw = (int)state.range(0) + 7;
                      const uint8_t *const ref = plane8().data();
                      alignas(64) static uint8_t buf[192 * 263];
                      std::mt19937 rng(1);
                      int xs[64], ys[64];
                      for (int i = 0; i < 64; i++) {
                          const int side = i % 4;
                          xs[i] = side == 0 ? -(int)(rng() % bw) : side == 1 ? kPlaneW - (int)(rng() % bw)
                                                                             : (int)(rng() % (kPlaneW - bw));
                          ys[i] = side == 2 ? -(int)(rng() % bw) : side == 3 ? kPlaneH - (int)(rng() % bw)
                                                                             : (int)(rng() % (kPlaneH - bw));
                      }
                      int i = 0;
                      for (auto _ : state) {
                          const int j = i++ & 63;
                          k.emu_edge(bw, bw, kPlaneW, kPlaneH, xs[j], ys[j], buf, 192, ref,
                                     kPlaneStride);
                          benchmark::ClobberMemory();
                      }
                      state.SetItemsProcessed(state.iterations() * bw * bw);
                  });
}

// resize: 8 rows upscaled to 1920 pixels from the coded widths of the
// denominators 9 to 16 in turn (what a superblock row's luma asks).
void register_resize() {
    register_slot(
        offsetof(Mc8, resize), "resize", {{1920}}, {"w"}, [](benchmark::State &state, const Mc8 &k) {
            const int u = (int)state.range(0);
            int dx[8], mx0[8], src_w[8];
            for (int n = 0; n < 8; n++) {
                const int den = 9 + n, d = (u * 8 + den / 2) / den;
                const int64_t step = (((int64_t)d << 14) + u / 2) / u;
                const int64_t err = u * step - ((int64_t)d << 14);
                dx[n] = (int)step;
                mx0[n] = (int)(((-(((int64_t)u - d) << 13) + u / 2) / u + 128 - err / 2) & 0x3FFF);
                src_w[n] = (d + 7) & ~7;
            }
            static std::vector<uint8_t> dst((size_t)kPlaneStride * 8);
            const uint8_t *const src = plane8().data();
            int i = 0;
            for (auto _ : state) {
                const int n = i++ & 7;
                k.resize(dst.data(), kPlaneStride, src + (size_t)(8 * (i & 15)) * kPlaneStride,
                         kPlaneStride, u, 8, src_w[n], dx[n], mx0[n], 255);
                benchmark::ClobberMemory();
            }
            state.SetItemsProcessed(state.iterations() * u * 8);
        });
}

void register_levels() {
    for (int pair = 0; pair < N_2D_FILTERS; pair++) register_interp<false>(pair);
    for (int pair = 0; pair < N_2D_FILTERS; pair++) register_interp<true>(pair);
    for (int pair = 0; pair < N_2D_FILTERS; pair++) register_scaled<false>(pair);
    for (int pair = 0; pair < N_2D_FILTERS; pair++) register_scaled<true>(pair);
    register_warp(false);
    register_warp(true);
    register_compound();
    register_blends();
    register_emu_edge();
    register_resize();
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
