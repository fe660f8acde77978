// Motion-vector prediction throughput on a 1920x1080 inter frame with random
// motion records and reference maps: candidate searches per second, projected
// and saved superblock rows per second, splatted blocks per second.
#include <benchmark/benchmark.h>

#include <cstddef>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "cpu.h"
#include "levels.h"
#include "refmvs.h"
#include "tables.h"

namespace {

// Builds the motion-vector state of one inter frame from a fixed random seed and times the search,
// projection, save and splat routines over it. The benchmarks share a single instance through
// frame(), so what one of them writes is still there for the next. Construction order matters: the
// frame and tile set-up calls come before the records are filled through rf.r, and one projection
// runs last so that searches have projected vectors to read. Search and projection are registered
// statically, the two kernels with SIMD forms from main() once the CPU is known.
struct Frame {
    quolt::SequenceHeader seq{};
    quolt::FrameHeader hdr{};
    RefMvFrameState rf{};
    std::vector<TemporalMv> maps[7], own;
    const TemporalMv *map_ptrs[7];
    RefMvTileState rt{};

    Frame() {
        std::mt19937 rng(1);
        seq.order_hint_bits = 7;
        seq.use_128x128_superblock = 1;
        hdr.frame_width[0] = hdr.frame_width[1] = 1920;
        hdr.frame_height = 1080;
        hdr.order_hint = 20;
        hdr.use_ref_frame_mvs = 1;
        hdr.allow_high_precision_mv = 1;
        hdr.tiling_params.tile_rows = 1;
        for (auto &g : hdr.global_motion) g = quolt_default_wm_params;
        // Four references precede the frame's order hint of 20 and three follow it, so projection
        // meets both directions.
        const uint32_t order[7] = {19, 18, 17, 16, 21, 22, 24};
        uint32_t ref_order[7][7];
        // Reference i itself refers to the seven frames just before it: for order 16 these are 15
        // down to 9, so the subtraction does not wrap.
        for (int i = 0; i < 7; i++)
            for (int j = 0; j < 7; j++) ref_order[i][j] = order[i] - 1 - (uint32_t)j;
        // One entry covers 8x8 samples: 1920 / 8 = 240 columns, and 1080 / 8 = 135 rows, rounded
        // up to 144, a multiple of 16.
        const int stride = 240, rows = 144;
        for (int i = 0; i < 7; i++) {
            maps[i].resize((size_t)stride * rows);
            for (TemporalMv &e : maps[i]) {
                // The unsigned subtraction wraps for small remainders and the cast to int16_t
                // brings it back: 30 becomes -70. The range is -100 to 99.
                e.mv.y = (int16_t)(rng() % 200 - 100);
                e.mv.x = (int16_t)(rng() % 200 - 100);
                e.ref = (int8_t)(rng() % 8);
            }
            map_ptrs[i] = maps[i].data();
        }
        own.resize((size_t)stride * rows);
        quolt_refmvs_init(&rf);
        quolt_refmvs_init_frame(&rf, &seq, &hdr, order, own.data(), ref_order, map_ptrs, 1, 1);
        quolt_refmvs_tile_sbrow_init(&rt, &rf, 0, 480, 0, 272, 1, 0, 0);
        // 16x16 blocks of random single and compound records everywhere.
        for (int i = 0; i < 35; i++)
            for (int x = 0; x < rf.r_stride; x++) {
                MvBlockInfo &m = rf.r[(size_t)i * rf.r_stride + x];
                m.mv[0].y = (int16_t)(rng() % 64 - 32);
                m.mv[0].x = (int16_t)(rng() % 64 - 32);
                m.mv[1].n = 0;
                m.ref.ref0 = (int8_t)(1 + rng() % 3);
                // About a third of the records are compound with second reference 5, the pair that
                // the compound search looks for when ref0 is 1; -1 marks a single reference.
                m.ref.ref1 = (int8_t)(rng() % 3 == 0 ? 5 : -1);
                m.bs = BS_16x16;
                m.flags = (uint8_t)(rng() & 2);
            }
        quolt_project_tmvs_c(&rf, 0, 0, rf.iw8, 16, 32);
    }
    ~Frame() { quolt_refmvs_clear(&rf); }
};

Frame &frame() {
    // Built at the first call, which comes from a running benchmark and thus after main() has
    // initialised the CPU flags. The calls stand before the timed loops, so the set-up is not
    // measured.
    static Frame f;
    return f;
}

void BM_find(benchmark::State &state) {
    Frame &f = frame();
    const bool compound = state.range(0);
    RefPair ref;
    ref.ref0 = 1;
    ref.ref1 = compound ? 5 : -1;
    int i = 0;
    for (auto _ : state) {
        MvCandidate list[8];
        int count, ctx;
        // Visits 600 positions before repeating: columns 4 to 400 and rows 36 to 56, in steps of
        // 4. For i = 250 that is column 204, row 44.
        const int bx4 = 4 + 4 * (i % 100), by4 = 36 + 4 * ((i / 100) % 6);
        quolt_refmvs_find(&f.rt, list, &count, &ctx, ref, BS_16x16, 1, by4, bx4);
        benchmark::DoNotOptimize(list);
        i++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_find)->Arg(0)->Arg(1);

void BM_project_tmvs(benchmark::State &state) {
    Frame &f = frame();
    for (auto _ : state) quolt_project_tmvs_c(&f.rf, 0, 0, f.rf.iw8, 16, 32);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_project_tmvs);

// The two motion-vector kernels with SIMD forms, at every level.
void init(RefMvKernels *const k, int) { quolt_refmvs_dsp_init(k); }
void init_portable(RefMvKernels *const k, int) {
    k->project_tmvs = quolt_project_tmvs_c;
    k->save_tmvs = quolt_save_tmvs_c;
    k->splat_mv = quolt_splat_mv_c;
}

void register_levels() {
    // The slot number is the member's byte offset divided by the size of a function pointer, since
    // for_each_level sees the table as an array of them.
    bench::for_each_level<RefMvKernels>(
        init, init_portable, 0, offsetof(RefMvKernels, save_tmvs) / sizeof(void (*)()),
        [](const char *level, const RefMvKernels &k) {
            // The routine is captured by value because the table is a local of for_each_level and
            // is gone when the benchmark runs.
            benchmark::RegisterBenchmark(
                bench::name("refmvs", "save_tmvs", 0, level).c_str(),
                [fn = k.save_tmvs](benchmark::State &state) {
                    Frame &f = frame();
                    for (auto _ : state)
                        fn(f.own.data() + 16 * f.rf.tmv_stride, f.rf.tmv_stride, &f.rt.r[6],
                           f.rf.proj_sign, f.rf.iw8, 32, 0, 16);
                    state.SetItemsProcessed(state.iterations());
                });
        });
    bench::for_each_level<RefMvKernels>(
        init, init_portable, 0, offsetof(RefMvKernels, splat_mv) / sizeof(void (*)()),
        [](const char *level, const RefMvKernels &k) {
            benchmark::RegisterBenchmark(
                bench::name("refmvs", "splat_mv", 0, level).c_str(),
                [fn = k.splat_mv](benchmark::State &state) {
                    Frame &f = frame();
                    const int w = (int)state.range(0);
                    // Copied, so that the source stays the same whatever the splats write into the
                    // shared records.
                    MvBlockInfo rec = f.rf.r[0];
                    int i = 0;
                    for (auto _ : state) {
                        // The widths 1, 4 and 16 divide 448, so a block ends at column 448 at the
                        // latest, inside the 480 columns of the tile.
                        fn(&f.rt.r[5], &rec, (i * w) % 448, w, w);
                        i++;
                    }
                    state.SetItemsProcessed(state.iterations());
                })
                ->Arg(1)
                ->Arg(4)
                ->Arg(16);
        });
}

} // namespace

QUOLT_BENCH_MAIN(register_levels)
