// Film-grain kernels at every CPU level: each template generator (lag 3,
// the costliest filter) and each applier on one strip of a 1920-sample-wide
// picture (32 luma rows, overlap on, the chroma scaling index combined from
// luma and chroma), per slot, sample type and level. Eight source strips of
// different content are used in turn; samples per second for the appliers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "filmgrain.h"
#include "levels.h"

using quolt::FilmGrainParams;

namespace {

// Times one kernel table slot at a time, with a single slot number choosing the name, the table
// entry and the form of the call: 0 is the luma generator, 1 to 3 the chroma generators, 4 the
// luma applier and 5 to 7 the chroma appliers. The names must therefore stay in table order.
// Source strips, scaling table and grain templates come from a Strips object built with the
// portable kernels, so every level of a depth reads identical input. It is kept between benchmarks
// and rebuilt only when the depth changes.
const char *const slot_names[] = {
    "generate_grain_y", "generate_grain_uv_420", "generate_grain_uv_422", "generate_grain_uv_444",
    "fgy_32x32xn",      "fguv_32x32xn_i420",     "fguv_32x32xn_i422",     "fguv_32x32xn_i444"};

FilmGrainParams bench_params(const int seed) {
    FilmGrainParams p;
    memset(&p, 0, sizeof(p));
    // Seeds 0 to 7 give 2718 to 3397, so the mask to 16 bits changes nothing for them.
    p.grain_seed = (uint32_t)(2718 + 97 * seed) & 0xffff;
    p.num_y_points = 3;
    p.scaling_shift = 10, p.ar_coeff_lag = 3, p.ar_coeff_shift = 7, p.grain_scale_shift = 0;
    // Adding seed shifts the sequence, so each parameter set has a different filter while the
    // values stay within -6 to 6: the first coefficient is -6 for seed 0 and 1 for seed 1.
    for (int i = 0; i < 24; i++) p.ar_coeffs_y[i] = (int8_t)((i + seed) * 7 % 13 - 6);
    for (int i = 0; i < 25; i++)
        p.ar_coeffs_uv[0][i] = p.ar_coeffs_uv[1][i] = (int8_t)((i + seed) * 5 % 11 - 5);
    for (int uv = 0; uv < 2; uv++)
        p.uv_mult[uv] = 12, p.uv_luma_mult[uv] = -20, p.uv_offset[uv] = 5;
    p.overlap_flag = 1;
    return p;
}

template <typename pixel> struct Strips {
    using entry = typename FilmGrainKernels<pixel>::entry;
    // STRIDE counts samples, not bytes; callers multiply it by the sample size before passing it
    // to a kernel.
    enum { W = 1920, H = 32, N = 8, STRIDE = 2048 + 64 };
    std::vector<pixel> src[N], dst;
    uint8_t scaling[4096];
    alignas(16) entry lut[3][74][GRAIN_WIDTH];
    explicit Strips(const FilmGrainKernels<pixel> &portable, const int maxv) {
        std::mt19937 rng(11);
        for (auto &s : src) {
            s.resize((size_t)STRIDE * H + 64);
            // A repeating ramp plus noise around mid-range. The remainder keeps the sum legal: at
            // 8 bits the largest is 127 + 74 + 62 = 263, which wraps to 7.
            for (size_t k = 0; k < s.size(); k++)
                s[k] = (pixel)((maxv / 2 + (int)(k % 89) * maxv / 300 +
                                (int)(rng() % 64) * maxv / 256) %
                               (maxv + 1));
        }
        dst.resize((size_t)STRIDE * H + 64);
        for (uint8_t &v : scaling) v = (uint8_t)(40 + rng() % 60);
        const FilmGrainParams p = bench_params(0);
        // The luma template has to be generated first, because both chroma calls take lut[0] as
        // input.
        portable.generate_grain_y(lut[0], &p, maxv);
        portable.generate_grain_uv[0](lut[1], lut[0], &p, 0, maxv);
        portable.generate_grain_uv[0](lut[2], lut[0], &p, 1, maxv);
    }
    // 16-byte aligned rows (vector storage is at least 16-byte aligned).
    pixel *s(int i) { return src[i].data(); }
};

template <typename pixel>
void register_depth(void (*init)(FilmGrainKernels<pixel> *, int), const int bd) {
    for (int slot = 0; slot < 8; slot++)
        bench::for_each_level<FilmGrainKernels<pixel>>(
            init, nullptr, bd, (size_t)slot,
            [&](const char *level, const FilmGrainKernels<pixel> &k) {
                // The closure captures by value, since it runs after this loop and the level
                // callback have ended. It keeps init as well, to build a portable table of its
                // own.
                benchmark::RegisterBenchmark(
                    bench::name("filmgrain", slot_names[slot], bd, level).c_str(),
                    [k, slot, bd, init](benchmark::State &state) {
                        using entry = typename FilmGrainKernels<pixel>::entry;
                        const int maxv = (1 << bd) - 1;
                        FilmGrainKernels<pixel> portable;
                        memset(&portable, 0, sizeof(portable));
                        const unsigned saved = quolt_cpu_flags_mask;
                        // With the mask at 0, init sees no CPU features and leaves the portable
                        // kernels in the table. The saved mask goes back straight afterwards, so
                        // later code sees the real one.
                        quolt_cpu_flags_mask = 0;
                        init(&portable, bd);
                        quolt_cpu_flags_mask = saved;
                        // These statics exist once per sample type, so the 10-bit and 12-bit runs
                        // share them. st_bd notices the change: the first 12-bit run after a
                        // 10-bit one rebuilds the strips, as maxv goes from 1023 to 4095.
                        static Strips<pixel> *st = nullptr;
                        static int st_bd = 0;
                        if (!st || st_bd != bd)
                            delete st, st = new Strips<pixel>(portable, maxv), st_bd = bd;
                        FilmGrainParams params[8];
                        for (int i = 0; i < 8; i++) params[i] = bench_params(i);
                        alignas(16) static entry buf[74][GRAIN_WIDTH];
                        const ptrdiff_t stride = Strips<pixel>::STRIDE * (ptrdiff_t)sizeof(pixel);
                        // For the chroma appliers layout is 1 for 4:2:0, 2 for 4:2:2 and 3 for
                        // 4:4:4; otherwise it is 0, which leaves the strip at full size.
                        const int layout = slot >= 5 ? slot - 4 : 0;
                        const int sx = layout == 1 || layout == 2, sy = layout == 1;
                        // The strip shrinks with the subsampling: 960x16 for 4:2:0, 960x32 for
                        // 4:2:2, and 1920x32 for 4:4:4 and luma.
                        const int pw = Strips<pixel>::W >> sx, bh = Strips<pixel>::H >> sy;
                        int i = 0;
                        for (auto _ : state) {
                            const FilmGrainParams *const p = &params[i];
                            if (slot == 0) {
                                k.generate_grain_y(buf, p, maxv);
                            } else if (slot < 4) {
                                // The low bit of i alternates between the two chroma planes, which
                                // have separate coefficient sets in the parameters.
                                k.generate_grain_uv[slot - 1](buf, st->lut[0], p, i & 1, maxv);
                            } else if (slot == 4) {
                                k.fgy_32x32xn(st->dst.data(), st->s(i), stride, p, (size_t)pw,
                                              st->scaling, st->lut[0], bh, 1 + i, maxv);
                            } else {
                                // The luma input is the strip after the chroma source, wrapping
                                // from 7 to 0, so the two never share a buffer.
                                k.fguv_32x32xn[layout - 1](st->dst.data(), st->s(i), stride, p,
                                                           (size_t)pw, st->scaling, st->lut[1], bh,
                                                           1 + i, st->s((i + 1) % 8), stride, i & 1,
                                                           0, maxv);
                            }
                            benchmark::ClobberMemory();
                            i = (i + 1) % 8;
                        }
                        // Generators report time only. An applier counts the samples of its own
                        // plane, for example 960 * 16 = 15360 for 4:2:0 chroma.
                        if (slot >= 4) state.SetItemsProcessed(state.iterations() * pw * bh);
                    })
                    ->Unit(slot < 4 ? benchmark::kMicrosecond : benchmark::kNanosecond);
            });
}

void init8(FilmGrainKernels<uint8_t> *t, int) { quolt_film_grain_dsp_init_8bpc(t); }
void init16(FilmGrainKernels<uint16_t> *t, int) { quolt_film_grain_dsp_init_16bpc(t); }

void register_all() {
    register_depth<uint8_t>(init8, 8);
    register_depth<uint16_t>(init16, 10);
    register_depth<uint16_t>(init16, 12);
}

} // namespace

QUOLT_BENCH_MAIN(register_all)
