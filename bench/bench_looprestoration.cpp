// Loop-restoration kernels at every CPU level: one 256 x 64 stripe of a unit
// with neighbours on all four sides, per slot, sample type and level,
// samples per second. Eight stripes of different content are filtered in
// turn, in place.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "levels.h"
#include "looprestoration.h"

namespace {

// The order fixes the slot numbers: 0 and 1 index wiener_filter, 2 to 4 index sgr_filter after
// subtracting 2, so a new name must keep that split.
const char *const slot_names[] = {"wiener_filter7", "wiener_filter5", "sgr_filter_5x5",
                                  "sgr_filter_3x3", "sgr_filter_mix"};

template <typename pixel> struct Stripes {
    enum { W = 256, H = 64, N = 8, STRIDE = W + 64 };
    std::vector<pixel> pic[N], lpf[N];
    pixel left[H][4];
    // The fixed seed gives the same content on each run. The largest picture value stays below
    // maxv + 1 (218 for maxv 255: 127 + 61 + 30), so the modulo never wraps and causes no sudden
    // jumps.
    explicit Stripes(const int maxv) {
        std::mt19937 rng(7);
        for (int i = 0; i < N; i++) {
            pic[i].resize((size_t)STRIDE * (H + 2));
            lpf[i].resize((size_t)STRIDE * 9);
            // Smooth content with noise, as decoded pictures are.
            for (size_t k = 0; k < pic[i].size(); k++)
                pic[i][k] = (pixel)((maxv / 2 + (int)(k % 97) * maxv / 400 + (int)(rng() % 32) * maxv / 256) % (maxv + 1));
            for (pixel &v : lpf[i]) v = (pixel)(rng() % (unsigned)(maxv + 1));
        }
        for (auto &e : left)
            for (pixel &v : e) v = (pixel)(rng() % (unsigned)(maxv + 1));
    }
    // Column 0 of each stripe 64 bytes into its rows (16-byte aligned).
    pixel *p(int i) { return pic[i].data() + 32; }
    // Like p(), skips 32 samples, which keeps room in the buffer to the left of column 0.
    const pixel *l(int i) { return lpf[i].data() + 32; }
};

template <typename pixel> void params_for(const int slot, RestorationFilterParams &params) {
    memset(&params, 0, sizeof(params));
    if (slot < 2) {
        // The centre tap is derived so that the seven taps sum to 128: o = 3 gives 106 and o = 0
        // gives 112, the latter with zero outer taps.
        const int o = slot == 0 ? 3 : 0;
        const int16_t t[7] = {(int16_t)o, -7, 15, (int16_t)(128 - 2 * (o + 8)), 15, -7, (int16_t)o};
        for (int i = 0; i < 7; i++) params.taps[0][i] = params.taps[1][i] = t[i];
        // For 8-bit samples the first row holds its centre tap less 128, so 106 becomes -22 and
        // that row sums to zero; the second row keeps 106.
        if (sizeof(pixel) == 1) params.taps[0][3] -= 128;
    } else {
        // Only rows 14, 10 and 0 of the table are read, so the others stay empty. Row 14 has a
        // zero s1 and row 10 a zero s0.
        const int set = slot == 2 ? 14 : slot == 3 ? 10 : 0; // radius 2 alone, radius 1 alone, both
        static const uint16_t s[16][2] = {{140, 3236}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {0, 2589},
                                          {}, {}, {}, {56, 0}, {}};
        params.sgr.s0 = s[set][0], params.sgr.s1 = s[set][1];
        params.sgr.w0 = -32, params.sgr.w1 = 95;
    }
}

template <typename pixel>
void register_depth(void (*init)(LoopRestorationKernels<pixel> *, int),
                    void (*init_portable)(LoopRestorationKernels<pixel> *, int), const int bd) {
    for (int slot = 0; slot < 5; slot++)
        bench::for_each_level<LoopRestorationKernels<pixel>>(
            init, init_portable, bd, (size_t)slot,
            [&](const char *level, const LoopRestorationKernels<pixel> &k) {
                const auto fn = slot < 2 ? k.wiener_filter[slot] : k.sgr_filter[slot - 2];
                // The lambda runs after registration has returned, so it copies fn, slot and bd; a
                // reference to k or to the loop variable would dangle by then.
                benchmark::RegisterBenchmark(
                    bench::name("looprestoration", slot_names[slot], bd, level).c_str(),
                    [fn, slot, bd](benchmark::State &state) {
                        const int maxv = (1 << bd) - 1;
                        static Stripes<pixel> *st = nullptr;
                        static int st_bd = 0;
                        // The stripes are kept between benchmarks of one sample type and rebuilt
                        // when the depth changes, as from 10 to 12 bits, because their values
                        // depend on maxv. Filtering is in place, so content carries over between
                        // runs.
                        if (!st || st_bd != bd) delete st, st = new Stripes<pixel>(maxv), st_bd = bd;
                        RestorationFilterParams params;
                        params_for<pixel>(slot, params);
                        const ptrdiff_t stride = Stripes<pixel>::STRIDE * sizeof(pixel);
                        int i = 0;
                        for (auto _ : state) {
                            fn(st->p(i), stride, st->left, st->l(i), Stripes<pixel>::W,
                               Stripes<pixel>::H, &params, (FilterEdgeFlags)15, maxv);
                            benchmark::ClobberMemory();
                            i = (i + 1) % Stripes<pixel>::N;
                        }
                        state.SetItemsProcessed(state.iterations() * Stripes<pixel>::W * Stripes<pixel>::H);
                    });
            });
}

void register_all() {
    register_depth<uint8_t>(quolt_loop_restoration_dsp_init_8bpc, quolt_loop_restoration_dsp_init_c_8bpc, 8);
    register_depth<uint16_t>(quolt_loop_restoration_dsp_init_16bpc, nullptr, 10);
    register_depth<uint16_t>(quolt_loop_restoration_dsp_init_16bpc, nullptr, 12);
}

} // namespace

QUOLT_BENCH_MAIN(register_all)
