// Inverse transform and add, per slot and CPU level: the portable kernel
// ("c") beside each SIMD routine, named itx/<slot>/<depth>bpc/<level>, with
// dconly:0 for a fully coded block (eob at the last position) and dconly:1
// for a DCT_DCT block with eob 0. Each iteration takes the next of 16 random
// coefficient blocks (copied in first, since the kernels clear the block; the
// DC-only case copies its one coefficient) and adds it to one of 4 blocks of
// samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cpu.h"
#include "itx.h"
#include "levels.h"

namespace {

// Times one inverse transform kernel per benchmark, chosen by transform size and type.
// Registration takes the function pointer out of each level's table, and bm_itx prepares
// coefficients and samples before its loop, then alternates between refilling the coefficient
// block and calling the kernel. The sample blocks are not reset between calls, so residuals keep
// adding up on them. Both dimension arrays are indexed by the transform size, squares first and
// then rectangles; entry 7, for example, is 8x16.
const int kTxW[N_RECT_TX_SIZES] = {4,  8,  16, 32, 64, 4, 8,  8, 16, 16,
                                   32, 32, 64, 4,  16, 8, 32, 16, 64};
const int kTxH[N_RECT_TX_SIZES] = {4,  8,  16, 32, 64, 8,  4, 16, 8, 32,
                                   16, 64, 32, 16, 4,  32, 8, 64, 16};

void init8(ItxKernels<uint8_t> *t, int bpc) { quolt_itx_dsp_init_8bpc(t, bpc); }
void init8_c(ItxKernels<uint8_t> *t, int) { quolt_itx_dsp_init_c_8bpc(t); }
void init16(ItxKernels<uint16_t> *t, int bpc) { quolt_itx_dsp_init_16bpc(t, bpc); }
void init16_c(ItxKernels<uint16_t> *t, int) { quolt_itx_dsp_init_c_16bpc(t); }

std::string slot_name(const int sz, const int type) {
    static std::string names[N_RECT_TX_SIZES][N_TX_TYPES_PLUS_LL];
    // The table is filled on the first call, and a non-empty first entry marks it as done. The
    // macro builds each name from its row, column and size arguments, such as
    // inv_txfm_add_dct_dct_4x4; WHT is added by hand after the list.
    if (names[0][0].empty()) {
#define QUOLT_ITX_NAME(row, col, type, has_dconly, size, w, h, shift) \
    names[size][type] = "inv_txfm_add_" #row "_" #col "_" #w "x" #h;
        QUOLT_ITX_SLOTS(QUOLT_ITX_NAME)
#undef QUOLT_ITX_NAME
        names[TX_4X4][WHT_WHT] = "inv_txfm_add_wht_wht_4x4";
    }
    return names[sz][type];
}

constexpr int kBlocks = 16, kCanvases = 4;

template <typename pixel>
void bm_itx(benchmark::State &state, const InvTxfmAddFn<pixel> fn, const int sz) {
    using coef = coef_t<pixel>;
    const int dc_only = (int)state.range(0);
    const int bitdepth_max = sizeof(pixel) == 1 ? 255 : 1023;
    const int w = kTxW[sz], h = kTxH[sz];
    // At most 32 coefficients a side are coded, so a 64x64 block has 1024 and a 64x16 block 512.
    const int n = (w < 32 ? w : 32) * (h < 32 ? h : 32);
    const size_t bytes = sizeof(coef) * (size_t)n;

    // Sized for the largest block and shared by all runs of one sample type; each run refills the
    // part of src it uses.
    alignas(64) static coef src[kBlocks][32 * 32], coeff[32 * 32];
    alignas(64) static pixel dst[kCanvases][64 * 64];
    uint32_t s = 0x2545F491u;
    for (int b = 0; b < kBlocks; b++)
        for (int i = 0; i < n; i++) {
            // The generator restarts from the same value in every run and also advances for
            // coefficients that are zeroed, so all levels get the same data and the DC values
            // match between both dconly settings.
            s = s * 1664525u + 1013904223u;
            const int v = (int)(s >> 24) - 128;
            // The first 16 coefficients are eight times larger, -1024 to 1016 against -128 to 127
            // for the rest. With dconly, everything after the first is zero.
            src[b][i] = (coef)(dc_only && i ? 0 : i < 16 ? v * 8 : v);
        }
    // Samples start between 64 and 191, away from both ends of the 8-bit range.
    for (int c = 0; c < kCanvases; c++)
        for (int i = 0; i < 64 * 64; i++) dst[c][i] = (pixel)(((i * 7 + c * 13) & 127) + 64);
    const int eob = dc_only ? 0 : n - 1;
    const ptrdiff_t stride = w * (ptrdiff_t)sizeof(pixel);

    int i = 0;
    for (auto _ : state) {
        // The refill is part of the measured time. One store is enough for the DC case, since the
        // other coefficients are zero.
        if (dc_only)
            coeff[0] = src[i % kBlocks][0];
        else
            memcpy(coeff, src[i % kBlocks], bytes);
        // Four canvases divide 16 blocks evenly, so canvas 0 always receives blocks 0, 4, 8 and
        // 12.
        fn(dst[i % kCanvases], stride, coeff, eob, bitdepth_max);
        benchmark::ClobberMemory();
        i++;
    }
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}

template <typename pixel>
void register_slot(void (*init)(ItxKernels<pixel> *, int), void (*init_c)(ItxKernels<pixel> *, int),
                   const int bpc, const int sz, const int type) {
    // Flattens the two indices of inv_txfm_add into one position, size by size, matching how the
    // array lies in memory.
    const size_t slot = (size_t)(sz * N_TX_TYPES_PLUS_LL + type);
    bench::for_each_level<ItxKernels<pixel>>(
        init, init_c, bpc, slot, [&](const char *level, const ItxKernels<pixel> &t) {
            const InvTxfmAddFn<pixel> fn = t.inv_txfm_add[sz][type];
            auto *b = benchmark::RegisterBenchmark(
                bench::name("itx", slot_name(sz, type), bpc, level).c_str(),
                [fn, sz](benchmark::State &st) { bm_itx<pixel>(st, fn, sz); });
            b->ArgName("dconly")->Arg(0);
            // Only DCT_DCT gets the second run, with eob 0; the other types are timed fully coded.
            if (type == DCT_DCT) b->Arg(1);
        });
}

void register_all() {
    for (int sz = 0; sz < N_RECT_TX_SIZES; sz++) {
        register_slot<uint8_t>(init8, init8_c, 8, sz, DCT_DCT);
        register_slot<uint16_t>(init16, init16_c, 10, sz, DCT_DCT);
    }
    // A selection of other types, without DCT_DCT because the loop above has already registered it
    // for every size.
    const struct {
        int sz, type;
    } others[] = {{TX_4X4, ADST_ADST},   {TX_4X4, IDTX},          {TX_8X8, ADST_ADST},
                  {TX_8X8, FLIPADST_DCT}, {TX_8X8, IDTX},          {TX_16X16, ADST_ADST},
                  {TX_16X16, V_DCT},      {RTX_4X8, ADST_FLIPADST}, {RTX_8X4, FLIPADST_ADST},
                  {RTX_8X16, ADST_ADST},  {RTX_16X8, FLIPADST_DCT}, {RTX_4X16, H_ADST},
                  {RTX_16X4, V_FLIPADST}, {TX_32X32, IDTX},         {RTX_16X32, IDTX},
                  {RTX_32X16, IDTX},      {RTX_8X32, IDTX},         {RTX_32X8, IDTX},
                  {TX_4X4, WHT_WHT}};
    for (const auto &o : others) {
        register_slot<uint8_t>(init8, init8_c, 8, o.sz, o.type);
        register_slot<uint16_t>(init16, init16_c, 10, o.sz, o.type);
    }
}

} // namespace

QUOLT_BENCH_MAIN(register_all)
