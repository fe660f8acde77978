// Inverse transform and add: the kernels of the table the detected CPU flags
// give, one block per iteration (the coefficient block is refilled each time,
// since the kernels clear it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "cpu.h"
#include "itx.h"
#include "levels.h"

namespace {

const int kTxW[N_RECT_TX_SIZES] = {4,  8,  16, 32, 64, 4, 8,  8,  16, 16,
                                   32, 32, 64, 4,  16, 8, 32, 16, 64};
const int kTxH[N_RECT_TX_SIZES] = {4,  8,  16, 32, 64, 8,  4, 16, 8, 32,
                                   16, 64, 32, 16, 4,  32, 8, 64, 16};

template <typename pixel>
void init_table(ItxKernels<pixel> *t, int bpc);
template <>
void init_table<uint8_t>(ItxKernels<uint8_t> *t, int bpc) {
    quolt_itx_dsp_init_8bpc(t, bpc);
}
template <>
void init_table<uint16_t>(ItxKernels<uint16_t> *t, int bpc) {
    quolt_itx_dsp_init_16bpc(t, bpc);
}

// state.range(0): transform size, (1): transform type, (2): 1 for a DC-only
// block (eob 0), 0 for a fully coded one.
template <typename pixel>
void bm_itx(benchmark::State &state) {
    using coef = coef_t<pixel>;
    const int sz = (int)state.range(0), type = (int)state.range(1), dc_only = (int)state.range(2);
    const int bpc = sizeof(pixel) == 1 ? 8 : 10, bitdepth_max = (1 << bpc) - 1;
    quolt_init_cpu();
    static ItxKernels<pixel> table;
    init_table<pixel>(&table, bpc);
    const InvTxfmAddFn<pixel> fn = table.inv_txfm_add[sz][type];
    const int w = kTxW[sz], h = kTxH[sz];
    const int n = (w < 32 ? w : 32) * (h < 32 ? h : 32);

    alignas(64) static coef src[32 * 32], coeff[32 * 32];
    alignas(64) static pixel dst[64 * 64];
    uint32_t s = 0x2545F491u;
    for (int i = 0; i < n; i++) {
        s = s * 1664525u + 1013904223u;
        src[i] = dc_only && i ? 0 : (coef)((int)(s >> 24) - 128) * (i < 16 ? 8 : 1);
    }
    for (int i = 0; i < 64 * 64; i++) dst[i] = (pixel)(bitdepth_max / 2);
    const int eob = dc_only ? 0 : n - 1;
    const size_t bytes = sizeof(coef) * (size_t)(dc_only ? 1 : n);

    for (auto _ : state) {
        memcpy(coeff, src, bytes);
        fn(dst, w * (ptrdiff_t)sizeof(pixel), coeff, eob, bitdepth_max);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}

void itx_args(benchmark::internal::Benchmark *b) {
    for (const int sz : {TX_4X4, TX_8X8, TX_16X16, TX_32X32, TX_64X64}) b->Args({sz, DCT_DCT, 0});
    for (const int sz : {TX_8X8, TX_32X32, TX_64X64}) b->Args({sz, DCT_DCT, 1});
    for (const int sz : {TX_4X4, TX_8X8, TX_16X16}) b->Args({sz, ADST_ADST, 0});
    for (const int sz : {TX_8X8, RTX_16X8}) b->Args({sz, FLIPADST_DCT, 0});
    for (const int sz : {TX_8X8, TX_32X32}) b->Args({sz, IDTX, 0});
    b->Args({TX_4X4, WHT_WHT, 0});
    b->ArgNames({"size", "type", "dc_only"});
}

BENCHMARK(bm_itx<uint8_t>)->Name("itx_8bpc")->Apply(itx_args);
BENCHMARK(bm_itx<uint16_t>)->Name("itx_16bpc")->Apply(itx_args);

}  // namespace

BENCHMARK_MAIN();
