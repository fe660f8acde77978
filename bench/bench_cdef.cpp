// CDEF kernels at every CPU level: the direction search and the three block
// filters, 8-bit and 10-bit, named cdef/<slot>/<depth>bpc/<level>. Each
// iteration takes the next block of a 512x128 area of textured samples and,
// for the filters, the next entry of a table of strengths, directions,
// dampings and edge flags; blocks per second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "cdef.h"
#include "cpu.h"
#include "levels.h"

namespace {

constexpr int W = 512, H = 128, N_PARAMS = 256;

void init8(CdefKernels<uint8_t> *const k, int) { quolt_cdef_dsp_init_8bpc(k); }
void init8_c(CdefKernels<uint8_t> *const k, int) { quolt_cdef_dsp_init_c_8bpc(k); }
void init16(CdefKernels<uint16_t> *const k, int) { quolt_cdef_dsp_init_16bpc(k); }
void init16_c(CdefKernels<uint16_t> *const k, int) { quolt_cdef_dsp_init_c_16bpc(k); }

struct Params {
    int pri, sec, dir, damping;
    FilterEdgeFlags edges;
};

// An area of smooth gradients, edges and noise (rows 16-byte aligned), and a
// table of filter arguments as a decoder passes them: mostly both strengths,
// some one-kind calls, mostly interior blocks.
template <typename pixel> struct Area {
    std::vector<pixel> buf;
    pixel *origin;
    ptrdiff_t stride; // bytes
    Params params[N_PARAMS];
    pixel left[8][2];

    explicit Area(const int bitdepth) : buf((size_t)(W + 16) * (H + 8) + 16) {
        std::mt19937 rng(7);
        const int max = (1 << bitdepth) - 1, bd8 = bitdepth - 8;
        stride = (ptrdiff_t)((W + 16) * sizeof(pixel));
        uintptr_t a = (uintptr_t)buf.data();
        origin = (pixel *)((a + 15) / 16 * 16) + 4 * (W + 16) + 8;
        for (int y = -4; y < H + 4; y++)
            for (int x = -8; x < W + 8; x++) {
                int v = 128 + ((x * 3 + y * 5) % 97) + (int)(rng() % 9) - 4;
                if (((x / 24) + (y / 16)) & 1) v = 255 - v / 2;
                v = v < 0 ? 0 : v > 255 ? 255 : v;
                row(y)[x] = (pixel)((v << bd8) + (int)(rng() % (1u << bd8)));
            }
        for (Params &p : params) {
            const int kind = (int)(rng() % 8);
            p.pri = kind == 0 ? 0 : (int)(1 + rng() % 15) << bd8;
            p.sec = kind == 1 ? 0 : (int)(1u << (rng() % 3)) << bd8;
            p.dir = (int)(rng() % 8);
            p.damping = (int)(3 + rng() % 4) + bd8;
            p.edges = (FilterEdgeFlags)(rng() % 8 ? 15u : (unsigned)(rng() % 16));
        }
        for (auto &l : left)
            l[0] = l[1] = (pixel)(max / 2);
    }
    pixel *row(const int y) { return (pixel *)((char *)origin + y * stride); }
    // Block i: 8x8 positions over the area, row-major.
    pixel *block(const int i, const int h) {
        const int per_row = W / 8, n = per_row * (H / h);
        const int j = i % n;
        return row(j / per_row * h) + j % per_row * 8;
    }
};

template <typename pixel>
void register_depth(const int bitdepth, void (*init)(CdefKernels<pixel> *, int),
                    void (*init_c)(CdefKernels<pixel> *, int)) {
    using Table = CdefKernels<pixel>;
    const int max = (1 << bitdepth) - 1;
    bench::for_each_level<Table>(
        init, init_c, bitdepth, offsetof(Table, cdef_dir) / sizeof(void (*)()),
        [=](const char *level, const Table &t) {
            benchmark::RegisterBenchmark(
                bench::name("cdef", "cdef_dir", bitdepth, level).c_str(),
                [fn = t.cdef_dir, bitdepth, max](benchmark::State &state) {
                    static Area<pixel> area(bitdepth);
                    int i = 0;
                    for (auto _ : state) {
                        unsigned var;
                        benchmark::DoNotOptimize(fn(area.block(i++, 8), area.stride, &var, max));
                        benchmark::DoNotOptimize(var);
                    }
                    state.SetItemsProcessed(state.iterations());
                });
        });
    static const char *const names[3] = {"cdef_filter_8x8", "cdef_filter_4x8", "cdef_filter_4x4"};
    for (int size = 0; size < 3; size++) {
        const int h = size == 2 ? 4 : 8;
        bench::for_each_level<Table>(
            init, init_c, bitdepth, offsetof(Table, cdef_filter) / sizeof(void (*)()) + size,
            [=](const char *level, const Table &t) {
                benchmark::RegisterBenchmark(
                    bench::name("cdef", names[size], bitdepth, level).c_str(),
                    [fn = t.cdef_filter[size], bitdepth, max, h](benchmark::State &state) {
                        static Area<pixel> area(bitdepth);
                        int i = 0;
                        for (auto _ : state) {
                            const Params &p = area.params[i % N_PARAMS];
                            pixel *const b = area.block(i++, h);
                            // The rows above and below come from the area too.
                            fn(b, area.stride, area.left, (pixel *)((char *)b - 2 * area.stride),
                               (pixel *)((char *)b + h * area.stride), p.pri, p.sec, p.dir,
                               p.damping, p.edges, max);
                        }
                        benchmark::ClobberMemory();
                        state.SetItemsProcessed(state.iterations());
                    });
            });
    }
}

void register_all() {
    register_depth<uint8_t>(8, init8, init8_c);
    register_depth<uint16_t>(10, init16, init16_c);
}

} // namespace

QUOLT_BENCH_MAIN(register_all)
