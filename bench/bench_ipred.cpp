// Throughput of the intra-prediction kernels: every slot of both tables at
// every CPU level beside the portable kernel, at the square sizes 4 to 64
// (and 16x64, 64x16), named ipred/<slot>_<w>x<h>/<depth>bpc/<level> (16-bit
// slots with 10-bit samples). Items processed are predicted samples.
//
// Inputs change from one iteration to the next: the edge (one of 16 random
// ones), the angle (every angle of the zone in turn, edge filter on, the
// smooth-neighbour flag alternating), the filter-intra mode, alpha, the luma
// block and the palette indices.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ipred.h"
#include "levels.h"

namespace {

// Crosses every kernel slot with block sizes and CPU levels, and drives each through a timing loop
// for its kind of kernel. The loops share one Inputs object per sample type, built on first use
// and kept for the whole run; an iteration counter picks the variant of each input. Most kernels
// write to its dst buffer, but the CfL AC kernels write to ac, which the CfL predictors read, so
// those work on whatever was stored there last. The two init_table overloads let the templates
// pick the right table filler from the sample type.
void init_table(IntraPredKernels<uint8_t> *t, int) { quolt_intra_pred_dsp_init_8bpc(t); }
void init_table(IntraPredKernels<uint16_t> *t, int) { quolt_intra_pred_dsp_init_16bpc(t); }

template <typename pixel> constexpr int bitdepth_max() { return sizeof(pixel) == 1 ? 255 : 1023; }
// Gives the depth used for names and table setup, which is 16 for two-byte samples; the kernels
// themselves are told 1023 by bitdepth_max.
template <typename pixel> constexpr int depth() { return sizeof(pixel) == 1 ? 8 : 16; }

constexpr int kVariants = 16;   // input sets cycled through
constexpr int kStridePx = 128;  // destination and luma stride in samples

// Edges of 128 samples each way from the corner (smooth ramps with noise, as
// picture edges are), luma planes and palette indices.
template <typename pixel> struct Inputs {
    std::vector<pixel> edges[kVariants];
    std::vector<pixel> luma[kVariants];
    std::vector<uint8_t> idx[kVariants];
    std::vector<int16_t> ac;
    std::vector<pixel> dst;
    uint16_t pal[8];
    // The ac buffer holds the largest CfL block, 32x32, and dst has 64 rows for the tallest block
    // in kSizes.
    Inputs() : ac(32 * 32), dst((size_t)kStridePx * 64) {
        // The fixed seed makes the inputs the same for each level and each run, so timings can be
        // compared.
        std::mt19937 rng(3);
        const int mx = bitdepth_max<pixel>();
        for (int v = 0; v < kVariants; v++) {
            // topleft points at index 128: 128 samples lie before the corner and 128 after it,
            // enough for width plus height of a 64x64 block, with 32 more at the end as slack.
            edges[v].resize(257 + 32);
            int x = (int)(rng() % (unsigned)(mx + 1));
            for (auto &e : edges[v]) {
                // A random walk with steps of -8 to 8, clamped to the sample range so that the
                // edge never wraps.
                x += (int)(rng() % 17) - 8;
                x = x < 0 ? 0 : x > mx ? mx : x;
                e = (pixel)x;
            }
            luma[v].resize((size_t)kStridePx * 64);
            for (auto &l : luma[v]) l = (pixel)(rng() % (unsigned)(mx + 1));
            idx[v].resize(64 * 64);
            // Indices stay within 0 to 7 because pal has eight entries.
            for (auto &i : idx[v]) i = (uint8_t)(rng() % 8);
        }
        for (auto &a : ac) a = (int16_t)((int)(rng() % 4001) - 2000);
        // Spreads the palette evenly over the range; at 8 bits it is 0, 36, 72, 109, 145, 182,
        // 218, 255.
        for (int i = 0; i < 8; i++) pal[i] = (uint16_t)(i * mx / 7);
    }
    const pixel *topleft(const int v) const { return edges[v].data() + 128; }
};

template <typename pixel> Inputs<pixel> &inputs() {
    static Inputs<pixel> in;
    return in;
}

// Indexed by kernel mode, as is the ipred array, so the order here must follow the mode values.
const char *const kIpredNames[N_IPRED_KERNEL_MODES] = {
    "dc", "v", "h", "dc_left", "dc_top", "dc_128", "z1", "z2", "z3",
    "smooth", "smooth_v", "smooth_h", "paeth", "filter"};

// The angles of a directional slot, every delta of every mode of the zone.
std::vector<int> zone_angles(const int mode) {
    static const int base[] = {45, 67, 90, 113, 135, 157, 180, 203};
    std::vector<int> out;
    for (const int b : base)
        for (int d = -3; d <= 3; d++) {
            const int a = b + 3 * d;
            // Exactly 90 and 180 belong to no zone and are dropped. Zone 1 keeps 17 angles: 36 to
            // 54 around 45, 58 to 76 around 67, and 81, 84 and 87 from the base of 90.
            if (mode == IPRED_Z1 ? a < 90 : mode == IPRED_Z2 ? a > 90 && a < 180 : a > 180)
                out.push_back(a);
        }
    return out;
}

template <typename pixel>
void bench_ipred(benchmark::State &state, const IntraPredFn<pixel> fn, const int mode, const int w,
                 const int h) {
    Inputs<pixel> &in = inputs<pixel>();
    std::vector<int> angles;
    // Other modes leave the list empty, and the loop uses that to tell them apart.
    if (mode == IPRED_Z1 || mode == IPRED_Z2 || mode == IPRED_Z3) angles = zone_angles(mode);
    unsigned i = 0;
    for (auto _ : state) {
        int angle = 0;
        // The flags are combined with the angle in one integer. As zone 1 has an odd number of
        // angles, each of them meets both states of the smooth flag within 34 iterations. The
        // filter slot receives a mode from 0 to 4 in the same argument, and the remaining modes
        // receive 0.
        if (!angles.empty())
            angle = angles[i % angles.size()] | ANGLE_USE_EDGE_FILTER_FLAG |
                    (i & 1 ? ANGLE_SMOOTH_EDGE_FLAG : 0);
        else if (mode == IPRED_FILTER)
            angle = (int)(i % 5);
        fn(in.dst.data(), kStridePx * (ptrdiff_t)sizeof(pixel), in.topleft((int)(i % kVariants)), w,
           h, angle, w, h, bitdepth_max<pixel>());
        benchmark::ClobberMemory();
        i++;
    }
    state.SetItemsProcessed((int64_t)state.iterations() * w * h);
}

template <typename pixel>
void bench_cfl_ac(benchmark::State &state, const CflAcFn<pixel> fn, const int w, const int h) {
    Inputs<pixel> &in = inputs<pixel>();
    unsigned i = 0;
    for (auto _ : state) {
        // A 32x32 block in 4:2:0 covers 64x64 luma samples, which fits the luma plane of 128x64.
        // The result replaces the contents of in.ac.
        fn(in.ac.data(), in.luma[i % kVariants].data(), kStridePx * (ptrdiff_t)sizeof(pixel), 0, 0,
           w, h);
        benchmark::ClobberMemory();
        i++;
    }
    state.SetItemsProcessed((int64_t)state.iterations() * w * h);
}

template <typename pixel>
void bench_cfl(benchmark::State &state, const CflPredFn<pixel> fn, const int w, const int h) {
    Inputs<pixel> &in = inputs<pixel>();
    unsigned i = 0;
    for (auto _ : state) {
        // Alpha runs from -16 to 16, zero included. Its cycle of 33 and the 16 edges have no
        // common factor, so a pairing repeats only after 528 iterations.
        fn(in.dst.data(), kStridePx * (ptrdiff_t)sizeof(pixel), in.topleft((int)(i % kVariants)), w,
           h, in.ac.data(), (int)(i % 33) - 16, bitdepth_max<pixel>());
        benchmark::ClobberMemory();
        i++;
    }
    state.SetItemsProcessed((int64_t)state.iterations() * w * h);
}

template <typename pixel>
void bench_pal(benchmark::State &state, const PalPredFn<pixel> fn, const int w, const int h) {
    Inputs<pixel> &in = inputs<pixel>();
    unsigned i = 0;
    for (auto _ : state) {
        // The indices are one byte per sample and fill a 64x64 array, enough for the largest
        // block.
        fn(in.dst.data(), kStridePx * (ptrdiff_t)sizeof(pixel), in.pal, in.idx[i % kVariants].data(),
           w, h);
        benchmark::ClobberMemory();
        i++;
    }
    state.SetItemsProcessed((int64_t)state.iterations() * w * h);
}

struct Size {
    int w, h;
};
const Size kSizes[] = {{4, 4}, {8, 8}, {16, 16}, {32, 32}, {64, 64}, {16, 64}, {64, 16}};
// CfL stops at 32x32, the limit that the ac buffer is sized for.
const Size kCflSizes[] = {{4, 4}, {8, 8}, {16, 16}, {32, 32}};

std::string sized(const std::string &slot, const Size &s) {
    return slot + "_" + std::to_string(s.w) + "x" + std::to_string(s.h);
}

template <typename pixel> void register_depth() {
    using Table = IntraPredKernels<pixel>;
    const int bpc = depth<pixel>();
    // Registers one slot at all its levels. The slot is a position counted in function pointers
    // from the start of the table, so callers divide a byte offset by fn_size and add the index
    // within the array.
    const auto levels = [&](const size_t slot, const std::string &name,
                            const std::function<void(benchmark::State &, const Table &)> &run) {
        bench::for_each_level<Table>(init_table, nullptr, bpc, slot,
                                     [&](const char *level, const Table &t) {
                                         // The benchmark runs after this callback has returned, so
                                         // its closure holds its own copies of the table and of
                                         // run.
                                         const Table table = t;
                                         benchmark::RegisterBenchmark(
                                             bench::name("ipred", name, bpc, level).c_str(),
                                             [table, run](benchmark::State &st) { run(st, table); });
                                     });
    };
    const size_t fn_size = sizeof(void (*)());
    for (int mode = 0; mode < N_IPRED_KERNEL_MODES; mode++)
        for (const Size &s : kSizes) {
            // Filter intra exists only up to 32 samples a side, so 64x64, 16x64 and 64x16 are
            // skipped and four sizes remain.
            if (mode == IPRED_FILTER && (s.w > 32 || s.h > 32)) continue;
            levels(offsetof(Table, ipred) / fn_size + (size_t)mode, sized(kIpredNames[mode], s),
                   [mode, s](benchmark::State &st, const Table &t) {
                       bench_ipred<pixel>(st, t.ipred[mode], mode, s.w, s.h);
                   });
        }
    static const char *const ac_names[3] = {"cfl_ac_420", "cfl_ac_422", "cfl_ac_444"};
    for (int l = 0; l < 3; l++)
        for (const Size &s : kCflSizes)
            levels(offsetof(Table, cfl_ac) / fn_size + (size_t)l, sized(ac_names[l], s),
                   [l, s](benchmark::State &st, const Table &t) {
                       bench_cfl_ac<pixel>(st, t.cfl_ac[l], s.w, s.h);
                   });
    // The cfl array is indexed by the DC mode values, so each name is paired with its index and
    // not with its position in this list.
    static const struct {
        int index;
        const char *name;
    } cfls[] = {{IPRED_DC, "cfl"}, {IPRED_DC_LEFT, "cfl_left"}, {IPRED_DC_TOP, "cfl_top"},
                {IPRED_DC_128, "cfl_128"}};
    for (const auto &c : cfls)
        for (const Size &s : kCflSizes) {
            const int index = c.index;
            levels(offsetof(Table, cfl) / fn_size + (size_t)index, sized(c.name, s),
                   [index, s](benchmark::State &st, const Table &t) {
                       bench_cfl<pixel>(st, t.cfl[index], s.w, s.h);
                   });
        }
    for (const Size &s : kSizes)
        levels(offsetof(Table, pal_pred) / fn_size, sized("pal_pred", s),
               [s](benchmark::State &st, const Table &t) { bench_pal<pixel>(st, t.pal_pred, s.w, s.h); });
}

void register_all() {
    register_depth<uint8_t>();
    register_depth<uint16_t>();
}

} // namespace

QUOLT_BENCH_MAIN(register_all)
