// Deblocking walkers, per slot, bit depth and CPU level: one call filters a
// line of 32 edge units (a 128-sample column or row of edges) with a mix of
// filter classes, levels and content (flat areas that take the wide filters,
// texture that takes the narrow one, hard edges that fail the filter mask).
// Two mixes: sparse:0, an edge on 9 units in 10; sparse:1, on one unit in 7
// and most lines without any, as in bench-1080p-8. Each iteration filters the
// 64 different lines in turn and is timed by hand (a pause of the benchmark's
// own timer costs more than a short call); the filtered samples are put back
// after it, outside the timing. Times are per iteration (64 calls); items are
// edge units.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "levels.h"
#include "lf_mask.h"
#include "loopfilter.h"

namespace {

template <typename pixel> using Table = LoopFilterKernels<pixel>;

constexpr int kLines = 64;         // distinct inputs, used in turn
constexpr int kUnits = 32;         // edge units per call
constexpr int kAlong = 4 * kUnits; // samples along the edge
constexpr int kAcross = 16;        // samples across it (the edge between 7 and 8)

const char *const slot_names[] = {"lpf_h_sb_y", "lpf_v_sb_y", "lpf_h_sb_uv", "lpf_v_sb_uv"};

template <typename pixel> typename Table<pixel>::sb_fn slot_fn(const Table<pixel> &t, const int i) {
    switch (i) {
    case 0: return t.lpf_h_sb_y;
    case 1: return t.lpf_v_sb_y;
    case 2: return t.lpf_h_sb_uv;
    default: return t.lpf_v_sb_uv;
    }
}

void init8(Table<uint8_t> *t, int) { quolt_loop_filter_dsp_init_8bpc(t); }
void init16(Table<uint16_t> *t, int) { quolt_loop_filter_dsp_init_16bpc(t); }

// kLines inputs of one slot: samples (rows of edges: kAcross rows of kAlong;
// columns: kAlong rows of kAcross), masks and a level map of two record rows
// (row edges) or columns (column edges).
template <typename pixel> struct Inputs {
    bool col, luma;
    int maxv;
    ptrdiff_t stride; // bytes
    size_t plane;     // samples per input
    std::vector<pixel> pristine, work;
    uint32_t mask[kLines][4];
    std::vector<uint8_t> levels; // per input: 2 x (kUnits + 4) records
    ptrdiff_t b4;
    FilterLimitLut lut;

    Inputs(const int slot, const int bitdepth, const bool sparse) {
        col = slot == 0 || slot == 2, luma = slot < 2;
        maxv = (1 << bitdepth) - 1;
        const int w = col ? kAcross : kAlong, h = col ? kAlong : kAcross;
        stride = (ptrdiff_t)(w * sizeof(pixel));
        plane = (size_t)w * h;
        pristine.resize(plane * kLines + 16);
        std::mt19937 r(7 + slot);
        const int s = bitdepth - 8;
        quolt_calc_eih(&lut, 0);
        b4 = col ? 2 : kUnits + 4;
        levels.assign((size_t)kLines * (col ? 2 * kUnits + 2 : 2 * b4) * 4 + 16, 0);
        for (int n = 0; n < kLines; n++) {
            pixel *const px = base(pristine, n);
            uint32_t *const m = mask[n];
            m[0] = m[1] = m[2] = m[3] = 0;
            // Edges come in aligned runs (a transform's side), each with one
            // class, level and kind of content: 1, 2, 4 or 8 units, in the
            // sparse mix 4, 8 or 16 (the large transforms of bench-1080p-8,
            // whose lines have edges on 3.9 units of a group of 4 on average).
            for (int k = 0; k < kUnits;) {
                int len = sparse ? 4 << (r() % 3) : 1 << (r() % 4);
                while (k % len) len >>= 1;
                const unsigned c = r() % 10, kind = r() % 10;
                // Dense: luma 4 / 8 / 16 wide in 3 / 3 / 3 runs of 10, chroma
                // 4 / 6 in 4 / 5, one without an edge. Sparse: a run in 7 has
                // an edge, 9 in 10 of them of the widest class.
                const bool edge = sparse ? r() % 7 == 0 : c != 0;
                const int widest = luma ? 2 : 1;
                const int cls = sparse ? (c ? widest : (int)(r() % (unsigned)widest))
                                       : luma ? (c < 4 ? 0 : c < 7 ? 1 : 2) : (c < 5 ? 0 : 1);
                const uint8_t lvl = (uint8_t)(8 + r() % 40);
                for (int e = k + len; k < e; k++) {
                    if (!edge) continue;
                    m[cls] |= 1u << k;
                    uint8_t *const lv = level(n, k);
                    lv[0] = lv[1] = lv[2] = lv[3] = lvl;
                    for (int i = 0; i < 4; i++) {
                        // Flat (wide filters), texture (narrow filter) or a
                        // hard edge (no filter).
                        const int b = (int)(r() % (unsigned)(maxv - 64 * (1 << s))) + 32 * (1 << s);
                        const int step = kind < 8 ? (int)(r() % 5) - 2 : 40;
                        for (int j = 0; j < kAcross; j++) {
                            int v = b + (j >= 8 ? step << s : 0);
                            if (kind < 4) v += (int)(r() % 2) << s;          // flat
                            else if (kind < 8) v += (int)(r() % 7 - 3) << s; // texture
                            *sample(px, 4 * k + i, j) = (pixel)(v < 0 ? 0 : v > maxv ? maxv : v);
                        }
                    }
                }
            }
        }
        work = pristine;
    }
    pixel *base(std::vector<pixel> &v, const int n) {
        // 16-byte aligned rows (row edges need them).
        pixel *p = v.data();
        while ((uintptr_t)p % 16) p++;
        return p + (size_t)n * plane;
    }
    pixel *sample(pixel *const px, const int along, const int across) {
        return col ? px + (size_t)along * kAcross + across : px + (size_t)across * kAlong + along;
    }
    // Unit k's record of input n (its fallback is 4 bytes before it for
    // columns, one record row before it for rows).
    uint8_t *level(const int n, const int k) {
        uint8_t *const m = levels.data() + (size_t)n * (col ? 2 * kUnits + 2 : 2 * b4) * 4;
        return col ? m + 4 + (size_t)k * 4 * b4 : m + 4 * b4 + (size_t)k * 4;
    }
    void run(const typename Table<pixel>::sb_fn fn, const int n) {
        pixel *const dst = sample(base(work, n), 0, 8);
        fn(dst, stride, mask[n], (const uint8_t (*)[4])level(n, 0), b4, &lut, kUnits, maxv);
    }
};

template <typename pixel>
void register_slot(void (*init)(Table<pixel> *, int), const int bitdepth, const int slot) {
    bench::for_each_level<Table<pixel>>(
        init, nullptr, bitdepth, (size_t)slot, [&](const char *level, const Table<pixel> &t) {
            const auto fn = slot_fn(t, slot);
            benchmark::RegisterBenchmark(
                bench::name("loopfilter", slot_names[slot], bitdepth, level).c_str(),
                [fn, slot, bitdepth](benchmark::State &state) {
                    Inputs<pixel> in(slot, bitdepth, state.range(0) != 0);
                    for (auto _ : state) {
                        const auto t0 = std::chrono::steady_clock::now();
                        for (int n = 0; n < kLines; n++) in.run(fn, n);
                        const auto t1 = std::chrono::steady_clock::now();
                        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
                        in.work = in.pristine;
                    }
                    state.SetItemsProcessed(state.iterations() * kLines * kUnits);
                })
                ->UseManualTime()
                ->ArgName("sparse")
                ->Arg(0)
                ->Arg(1);
        });
}

void register_all() {
    for (int slot = 0; slot < 4; slot++) register_slot<uint8_t>(init8, 8, slot);
    for (int slot = 0; slot < 4; slot++) register_slot<uint16_t>(init16, 10, slot);
}

} // namespace

QUOLT_BENCH_MAIN(register_all)
