// Intra-prediction kernels through the table at the detected CPU level, for a
// few modes and sizes at 8 and 16 bits (10-bit samples for the latter).
// Items processed are predicted samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "common.h"
#include "cpu.h"
#include "ipred.h"

namespace {

void init_table(IntraPredKernels<uint8_t> *t) { quolt_intra_pred_dsp_init_8bpc(t); }
void init_table(IntraPredKernels<uint16_t> *t) { quolt_intra_pred_dsp_init_16bpc(t); }

template <typename pixel> const IntraPredKernels<pixel> &table() {
    static IntraPredKernels<pixel> t;
    static bool done = false;
    if (!done) {
        quolt_init_cpu();
        memset(&t, 0, sizeof(t));
        init_table(&t);
        done = true;
    }
    return t;
}

template <typename pixel> int bitdepth_max_of() { return sizeof(pixel) == 1 ? 255 : 1023; }

// An edge of 128 samples each way around the corner, filled with a smooth
// ramp plus noise, and a 64x64 destination with a picture-like stride.
template <typename pixel> struct Bufs {
    pixel edge[257];
    pixel dst[64 * 128];
    int16_t ac[32 * 32];
    uint8_t idx[64 * 64];
    uint16_t pal[8];
    pixel luma[64 * 128];
    Bufs() {
        const int mx = bitdepth_max_of<pixel>();
        uint32_t s = 12345;
        for (int i = 0; i < 257; i++) {
            s = s * 1103515245u + 12345u;
            edge[i] = (pixel)iclip(i * mx / 257 + (int)((s >> 16) % 32) - 16, 0, mx);
        }
        for (int i = 0; i < 64 * 128; i++) {
            s = s * 1103515245u + 12345u;
            luma[i] = (pixel)((s >> 16) % (unsigned)(mx + 1));
        }
        for (int i = 0; i < 64 * 64; i++) idx[i] = (uint8_t)(i * 7 % 8);
        for (int i = 0; i < 8; i++) pal[i] = (uint16_t)(i * mx / 7);
        memset(ac, 0, sizeof(ac));
    }
};

const ptrdiff_t kStridePx = 128;

template <typename pixel> void BM_ipred(benchmark::State &state) {
    const int slot = (int)state.range(0), w = (int)state.range(1), h = (int)state.range(2);
    const int angle = (int)state.range(3);
    static Bufs<pixel> b;
    const IntraPredFn<pixel> fn = table<pixel>().ipred[slot];
    for (auto _ : state) {
        fn(b.dst, kStridePx * (ptrdiff_t)sizeof(pixel), &b.edge[128], w, h, angle, w, h,
           bitdepth_max_of<pixel>());
        benchmark::DoNotOptimize(b.dst);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

template <typename pixel> void BM_cfl(benchmark::State &state) {
    const int w = (int)state.range(0), h = (int)state.range(1);
    static Bufs<pixel> b;
    const IntraPredKernels<pixel> &t = table<pixel>();
    for (auto _ : state) {
        t.cfl_ac[0](b.ac, b.luma, kStridePx * (ptrdiff_t)sizeof(pixel), 0, 0, w, h);
        t.cfl[IPRED_DC](b.dst, kStridePx * (ptrdiff_t)sizeof(pixel), &b.edge[128], w, h, b.ac, 5,
                        bitdepth_max_of<pixel>());
        benchmark::DoNotOptimize(b.dst);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

template <typename pixel> void BM_pal(benchmark::State &state) {
    const int w = (int)state.range(0), h = (int)state.range(1);
    static Bufs<pixel> b;
    const PalPredFn<pixel> fn = table<pixel>().pal_pred;
    for (auto _ : state) {
        fn(b.dst, kStridePx * (ptrdiff_t)sizeof(pixel), b.pal, b.idx, w, h);
        benchmark::DoNotOptimize(b.dst);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

// (slot, width, height, angle word)
void ipred_args(benchmark::internal::Benchmark *b) {
    b->ArgNames({ "slot", "w", "h", "angle" });
    const int filt = ANGLE_USE_EDGE_FILTER_FLAG;
    for (const int sz : { 4, 16, 64 }) {
        b->Args({ IPRED_DC, sz, sz, 0 });
        b->Args({ IPRED_SMOOTH, sz, sz, 0 });
        b->Args({ IPRED_PAETH, sz, sz, 0 });
        b->Args({ IPRED_Z1, sz, sz, 67 | filt });
        b->Args({ IPRED_Z2, sz, sz, 135 | filt });
        b->Args({ IPRED_Z3, sz, sz, 203 | filt });
    }
    b->Args({ IPRED_FILTER, 4, 4, 0 });
    b->Args({ IPRED_FILTER, 32, 32, 0 });
}

void cfl_args(benchmark::internal::Benchmark *b) {
    b->ArgNames({ "w", "h" });
    b->Args({ 4, 4 });
    b->Args({ 16, 16 });
    b->Args({ 32, 32 });
}

void pal_args(benchmark::internal::Benchmark *b) {
    b->ArgNames({ "w", "h" });
    b->Args({ 8, 8 });
    b->Args({ 64, 64 });
}

BENCHMARK_TEMPLATE(BM_ipred, uint8_t)->Name("ipred_8bpc")->Apply(ipred_args);
BENCHMARK_TEMPLATE(BM_ipred, uint16_t)->Name("ipred_16bpc")->Apply(ipred_args);
BENCHMARK_TEMPLATE(BM_cfl, uint8_t)->Name("cfl_420_8bpc")->Apply(cfl_args);
BENCHMARK_TEMPLATE(BM_cfl, uint16_t)->Name("cfl_420_16bpc")->Apply(cfl_args);
BENCHMARK_TEMPLATE(BM_pal, uint8_t)->Name("pal_8bpc")->Apply(pal_args);
BENCHMARK_TEMPLATE(BM_pal, uint16_t)->Name("pal_16bpc")->Apply(pal_args);

}  // namespace

BENCHMARK_MAIN();
