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

template <int N, int WIDTH> void BM_symbol_adapt(benchmark::State &state) {
    alignas(32) uint16_t cdf[8][WIDTH];
    for (auto &c : cdf) make_cdf(c, N, WIDTH);
    MsacState s;
    quolt_msac_init(&s, input.data, DATA_SIZE, 0);
    unsigned acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) {
            uint16_t *c = cdf[i & 7];
            if constexpr (WIDTH == 4)
                acc += quolt_msac_decode_symbol_adapt4(&s, c, N);
            else if constexpr (WIDTH == 8)
                acc += quolt_msac_decode_symbol_adapt8(&s, c, N);
            else
                acc += quolt_msac_decode_symbol_adapt16(&s, c, N);
        }
        keep_fed(&s);
        // Keep the counters from saturating forever so both rates are timed.
        if ((acc & 63) == 0)
            for (auto &c : cdf) c[N] = 0;
    }
    benchmark::DoNotOptimize(acc);
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_bool_adapt(benchmark::State &state) {
    alignas(4) uint16_t cdf[8][2];
    for (auto &c : cdf) make_cdf(c, 1, 2);
    MsacState s;
    quolt_msac_init(&s, input.data, DATA_SIZE, 0);
    unsigned acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) acc += quolt_msac_decode_bool_adapt(&s, cdf[i & 7]);
        keep_fed(&s);
    }
    benchmark::DoNotOptimize(acc);
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_bool_equi(benchmark::State &state) {
    MsacState s;
    quolt_msac_init(&s, input.data, DATA_SIZE, 0);
    unsigned acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) acc += quolt_msac_decode_bool_equi(&s);
        keep_fed(&s);
    }
    benchmark::DoNotOptimize(acc);
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_bool(benchmark::State &state) {
    MsacState s;
    quolt_msac_init(&s, input.data, DATA_SIZE, 0);
    unsigned acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) acc += quolt_msac_decode_bool(&s, 4096u + 3000u * (unsigned)(i & 7));
        keep_fed(&s);
    }
    benchmark::DoNotOptimize(acc);
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_hi_tok(benchmark::State &state) {
    alignas(8) uint16_t cdf[8][4];
    for (auto &c : cdf) make_cdf(c, 3, 4);
    MsacState s;
    quolt_msac_init(&s, input.data, DATA_SIZE, 0);
    unsigned acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) acc += quolt_msac_decode_hi_tok(&s, cdf[i & 7]);
        keep_fed(&s);
    }
    benchmark::DoNotOptimize(acc);
    state.SetItemsProcessed(state.iterations() * BATCH);
}

BENCHMARK_TEMPLATE(BM_symbol_adapt, 3, 4);
BENCHMARK_TEMPLATE(BM_symbol_adapt, 4, 8);
BENCHMARK_TEMPLATE(BM_symbol_adapt, 7, 8);
BENCHMARK_TEMPLATE(BM_symbol_adapt, 12, 16);
BENCHMARK_TEMPLATE(BM_symbol_adapt, 15, 16);
BENCHMARK(BM_bool_adapt);
BENCHMARK(BM_bool);
BENCHMARK(BM_bool_equi);
BENCHMARK(BM_hi_tok);

}  // namespace

BENCHMARK_MAIN();
