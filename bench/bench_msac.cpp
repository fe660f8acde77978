// Symbol-decoding throughput over random tile data: items per second are
// decoded symbols per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "msac.h"

namespace {

enum { DATA_SIZE = 1 << 20, BATCH = 4096 };

struct Input {
    uint8_t *data;
    Input() : data((uint8_t *)malloc(DATA_SIZE)) {
        uint32_t x = 0x12345678;
        for (int i = 0; i < DATA_SIZE; i++) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            data[i] = (uint8_t)x;
        }
    }
    ~Input() { free(data); }
};
const Input input;

// A falling array of n values with a zero counter, like a default set.
void make_cdf(uint16_t *cdf, const int n, const int width) {
    memset(cdf, 0, (size_t)width * sizeof(*cdf));
    for (int i = 0; i < n; i++) cdf[i] = (uint16_t)(32768 - 32768 * (i + 1) / (n + 1));
}

// Restarts the decoder before it runs out of data, so every symbol is decoded
// from real bits rather than from the zero padding past the end.
inline void keep_fed(MsacState *s) {
    if (s->end - s->pos < 64) quolt_msac_init(s, input.data, DATA_SIZE, 0);
}

using SymbolFn = unsigned (*)(MsacState *, uint16_t *, size_t);
using BoolAdaptFn = unsigned (*)(MsacState *, uint16_t *);
using BoolFn = unsigned (*)(MsacState *, unsigned);
using BoolEquiFn = unsigned (*)(MsacState *);

template <int N, int WIDTH, SymbolFn decode> void BM_symbol_adapt(benchmark::State &state) {
    alignas(32) uint16_t cdf[8][WIDTH];
    for (auto &c : cdf) make_cdf(c, N, WIDTH);
    MsacState s;
    quolt_msac_init(&s, input.data, DATA_SIZE, 0);
    unsigned acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) {
            acc += decode(&s, cdf[i & 7], N);
        }
        keep_fed(&s);
        // Keep the counters from saturating forever so both rates are timed.
        if ((acc & 63) == 0)
            for (auto &c : cdf) c[N] = 0;
    }
    benchmark::DoNotOptimize(acc);
    state.SetItemsProcessed(state.iterations() * BATCH);
}

// Reads of eight adapted arrays of N values in WIDTH entries that take no
// symbol count (bools, coefficient tokens).
template <int N, int WIDTH, BoolAdaptFn decode> void adapted_reads(benchmark::State &state) {
    alignas(2 * WIDTH) uint16_t cdf[8][WIDTH];
    for (auto &c : cdf) make_cdf(c, N, WIDTH);
    MsacState s;
    quolt_msac_init(&s, input.data, DATA_SIZE, 0);
    unsigned acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) acc += decode(&s, cdf[i & 7]);
        keep_fed(&s);
    }
    benchmark::DoNotOptimize(acc);
    state.SetItemsProcessed(state.iterations() * BATCH);
}

template <BoolAdaptFn decode> void BM_bool_adapt(benchmark::State &state) {
    adapted_reads<1, 2, decode>(state);
}

template <BoolEquiFn decode> void BM_bool_equi(benchmark::State &state) {
    MsacState s;
    quolt_msac_init(&s, input.data, DATA_SIZE, 0);
    unsigned acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) acc += decode(&s);
        keep_fed(&s);
    }
    benchmark::DoNotOptimize(acc);
    state.SetItemsProcessed(state.iterations() * BATCH);
}

template <BoolFn decode> void BM_bool(benchmark::State &state) {
    MsacState s;
    quolt_msac_init(&s, input.data, DATA_SIZE, 0);
    unsigned acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) acc += decode(&s, 4096u + 3000u * (unsigned)(i & 7));
        keep_fed(&s);
    }
    benchmark::DoNotOptimize(acc);
    state.SetItemsProcessed(state.iterations() * BATCH);
}

template <BoolAdaptFn decode> void BM_hi_tok(benchmark::State &state) {
    adapted_reads<3, 4, decode>(state);
}

// Portable routines.
BENCHMARK_TEMPLATE(BM_symbol_adapt, 3, 4, quolt_msac_decode_symbol_adapt_c);
BENCHMARK_TEMPLATE(BM_symbol_adapt, 7, 8, quolt_msac_decode_symbol_adapt_c);
BENCHMARK_TEMPLATE(BM_symbol_adapt, 12, 16, quolt_msac_decode_symbol_adapt_c);
BENCHMARK_TEMPLATE(BM_bool_adapt, quolt_msac_decode_bool_adapt_c);
BENCHMARK_TEMPLATE(BM_bool, quolt_msac_decode_bool_c);
BENCHMARK_TEMPLATE(BM_bool_equi, quolt_msac_decode_bool_equi_c);
BENCHMARK_TEMPLATE(BM_hi_tok, quolt_msac_decode_hi_tok_c);  // items: tokens
#if defined(QUOLT_MSAC_HAVE_SSE2)
BENCHMARK_TEMPLATE(BM_symbol_adapt, 3, 4, quolt_msac_decode_symbol_adapt4_sse2);
BENCHMARK_TEMPLATE(BM_symbol_adapt, 4, 8, quolt_msac_decode_symbol_adapt4_sse2);
BENCHMARK_TEMPLATE(BM_symbol_adapt, 7, 8, quolt_msac_decode_symbol_adapt8_sse2);
BENCHMARK_TEMPLATE(BM_symbol_adapt, 12, 16, quolt_msac_decode_symbol_adapt16_sse2);
BENCHMARK_TEMPLATE(BM_symbol_adapt, 15, 16, quolt_msac_decode_symbol_adapt16_sse2);
BENCHMARK_TEMPLATE(BM_bool_adapt, quolt_msac_decode_bool_adapt_sse2);
BENCHMARK_TEMPLATE(BM_bool, quolt_msac_decode_bool_sse2);
BENCHMARK_TEMPLATE(BM_bool_equi, quolt_msac_decode_bool_equi_sse2);
BENCHMARK_TEMPLATE(BM_hi_tok, quolt_msac_decode_hi_tok_sse2);  // items: tokens
#endif

}  // namespace

BENCHMARK_MAIN();
