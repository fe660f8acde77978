// Coefficient reading and dequantisation throughput over random tile data:
// items per second are transform blocks read (all-zero ones included).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "cdf.h"
#include "dequant_tables.h"
#include "recon.h"

namespace {

// Times the coefficient reader by decoding pseudo-random bytes as one long arithmetic-coded
// stream. A single 1 MiB buffer, filled at program start, feeds both bit depths. The benchmark
// prepares CDFs, dequantisers and a fixed intra block before the timed loop, then reads 256
// transform blocks per iteration. Decoder position and neighbour contexts carry over from call to
// call, so the work per block varies as it would in a real tile.
enum { DATA_SIZE = 1 << 20, BATCH = 256 };

struct Input {
    uint8_t *data;
    Input() : data((uint8_t *)malloc(DATA_SIZE)) {
        uint32_t x = 0x2468ACE1;
        for (int i = 0; i < DATA_SIZE; i++) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            // Mostly small values, like real residuals: many zero bits.
            data[i] = (uint8_t)(x & (x >> 8) & (x >> 16));
        }
    }
    ~Input() { free(data); }
};
const Input input;

template <typename coef>
void BM_read_tx_coefs(benchmark::State &state) {
    const int tx = (int)state.range(0), plane = (int)state.range(1);
    static CdfSet cdf;
    quolt_cdf_init_default(&cdf, 2);
    quolt::FrameHeader hdr{};
    for (int s = 0; s < 8; s++) hdr.segmentation_params.qidx[s] = 100;
    uint16_t dq[8][3][2];
    // The eight segments and three planes share the pair for index 100, in step with the qidx
    // values set above; a 16-bit coef selects table 0, a 32-bit one table 1.
    for (auto &s : dq)
        for (auto &p : s) p[0] = quolt_dq_tbl[sizeof(coef) == 2 ? 0 : 1][100][0], p[1] = quolt_dq_tbl[sizeof(coef) == 2 ? 0 : 1][100][1];
    alignas(16) uint8_t levels[36 * 32];
    MsacState ms;
    quolt_msac_init(&ms, input.data, DATA_SIZE, 0);
    const CoefReaderEnv env = {&ms, &cdf, levels, &hdr, dq, nullptr, LAYOUT_I420, sizeof(coef) == 2 ? 8 : 10};
    BlockRecord b{};
    b.intra = 1;
    b.y_mode = DC_PRED;
    b.uv_mode = DC_PRED;
    alignas(64) coef cf[32 * 32];
    // The memset after a read with eob >= 0 restores this cleared state for the next call.
    memset(cf, 0, sizeof cf);
    uint8_t above[16], left[16];
    memset(above, 0x40, sizeof above);
    memset(left, 0x40, sizeof left);
    const int bs = BS_64x64;
    int eobs = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++) {
            uint8_t txtp = 0, ctx;
            int eob;
            if constexpr (sizeof(coef) == 2)
                eob = quolt_read_tx_coefs_8bpc(&env, above, left, tx, bs, &b, 1, plane, cf, &txtp, &ctx);
            else
                eob = quolt_read_tx_coefs_16bpc(&env, above, left, tx, bs, &b, 1, plane, cf, &txtp, &ctx);
            eobs += eob;
            // Calls walk a 4x4 grid of contexts: i = 6 writes above[2] and left[1]. Entries 4 to
            // 15 keep their initial 0x40.
            above[i & 3] = ctx;
            left[(i >> 2) & 3] = ctx;
            if (eob >= 0) memset(cf, 0, sizeof cf); // what the inverse transform does
        }
        // Tested between batches, so a batch starts with at least 4096 unread bytes, 16 for each
        // of its 256 blocks.
        if (ms.end - ms.pos < 4096) quolt_msac_init(&ms, input.data, DATA_SIZE, 0);
    }
    benchmark::DoNotOptimize(eobs);
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void sizes(benchmark::internal::Benchmark *b) {
    for (int tx : {TX_4X4, TX_8X8, TX_16X16, TX_32X32, RTX_16X8}) b->Args({tx, 0});
    for (int tx : {TX_4X4, TX_8X8, TX_16X16}) b->Args({tx, 1});
    b->ArgNames({"tx", "plane"});
}

} // namespace

BENCHMARK(BM_read_tx_coefs<int16_t>)->Name("recon/read_tx_coefs/8bpc")->Apply(sizes);
BENCHMARK(BM_read_tx_coefs<int32_t>)->Name("recon/read_tx_coefs/16bpc")->Apply(sizes);
BENCHMARK_MAIN();
