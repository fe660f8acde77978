// Throughput of the motion-compensation kernels at every CPU level beside
// the portable kernel (mc/<slot>/<depth>bpc/<level>): every slot of the
// 8-bit table and of the 16-bit table (10-bit inputs).
//
// Inputs change from one iteration to the next: block positions in a
// 1920-wide reference, sub-pixel positions and steps, weights, warp shears,
// compound intermediates and masks, edge positions.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "levels.h"
#include "mc.h"

namespace {

// ---- slots at every level ----------------------------------------------------------

// Per sample type: the table initialisers and the depth that names the
// benchmarks (10 for the 16-bit table).
template <typename pixel> struct Depth;
// The MC initialisers take only the table. The unused int gives these wrappers the two-argument
// form that register_slot hands to for_each_level together with the depth.
template <> struct Depth<uint8_t> {
    static constexpr int bits = 8, max = 255;
    static void init(McKernels<uint8_t> *const k, int) { quolt_mc_dsp_init_8bpc(k); }
    static void init_portable(McKernels<uint8_t> *const k, int) { quolt_mc_dsp_init_c_8bpc(k); }
};
// max must stay one less than a power of two, since plane() and register_compound() use it as a
// bit mask on random numbers.
template <> struct Depth<uint16_t> {
    static constexpr int bits = 10, max = 1023;
    static void init(McKernels<uint16_t> *const k, int) { quolt_mc_dsp_init_16bpc(k); }
    static void init_portable(McKernels<uint16_t> *const k, int) { quolt_mc_dsp_init_c_16bpc(k); }
};

// A 1920 x 320 luma-like plane with 64 samples of row padding.
constexpr int kPlaneW = 1920, kPlaneH = 320, kPlaneStride = kPlaneW + 64;
// Built once per sample type on the first call and then shared read-only by the benchmarks, so its
// contents are the same for every level. The fixed seed repeats them from run to run.
template <typename pixel> const std::vector<pixel> &plane() {
    static const std::vector<pixel> p = [] {
        std::vector<pixel> v((size_t)kPlaneStride * kPlaneH + 64);
        std::mt19937 rng(11);
        for (auto &x : v) x = (pixel)(rng() & (unsigned)Depth<pixel>::max);
        return v;
    }();
    return p;
}
// The kernels are given strides in bytes, while the block offsets in Inputs and the warp models
// count samples. For uint16_t this is 3968 against kPlaneStride = 1984.
template <typename pixel> constexpr ptrdiff_t kPlaneBytes = kPlaneStride *(ptrdiff_t)sizeof(pixel);

// Per-iteration inputs: block origins inside the plane, away from its edges
// by room for a block read at 2:1, and positions 1 .. frac_max - 1 in the
// directions the path filters (path 0: both, 1: horizontal only, 2:
// vertical only).
struct Inputs {
    // Must be a power of two, because the timed loop wraps its index with & (N - 1).
    static constexpr int N = 256;
    int offset[N], mx[N], my[N];
    Inputs(const int w, const int h, const int path, const int frac_max = 16) {
        // The seed depends only on the block size and path, so the levels of one slot are timed on
        // identical positions and their results can be compared.
        std::mt19937 rng((unsigned)(w * 131 + h * 7 + path));
        for (int i = 0; i < N; i++) {
            // The largest x is 1903 - 2 * w, so a block read at 2:1 still ends inside the row. The
            // same sum for y limits the block height: h = 128 leaves 320 - 256 - 24 = 40 possible
            // rows, and from h = 148 the modulus would no longer be positive.
            const int x = 8 + (int)(rng() % (unsigned)(kPlaneW - 2 * w - 24));
            const int y = 8 + (int)(rng() % (unsigned)(kPlaneH - 2 * h - 24));
            offset[i] = y * kPlaneStride + x;
            // Adding 1 keeps the fraction from being zero, which would turn a run meant for both
            // directions into another path. With frac_max = 16 the values are 1 to 15.
            mx[i] = path == 2 ? 0 : 1 + (int)(rng() % (unsigned)(frac_max - 1));
            my[i] = path == 1 ? 0 : 1 + (int)(rng() % (unsigned)(frac_max - 1));
        }
    }
};

// Destination and intermediate blocks of up to 128 x 128 on 64-byte
// boundaries (destination rows of 128 pixels).
template <typename pixel> struct Blocks {
    // The 64 extra elements cover the up to 63 bytes that d() and t() skip when they round the
    // address up to a 64-byte boundary, so a full 128 x 128 block still fits after it.
    std::vector<pixel> dst = std::vector<pixel>((size_t)128 * 128 + 64);
    std::vector<int16_t> tmp = std::vector<int16_t>((size_t)128 * 128 + 64);
    pixel *d() { return (pixel *)(((uintptr_t)dst.data() + 63) & ~(uintptr_t)63); }
    int16_t *t() { return (int16_t *)(((uintptr_t)tmp.data() + 63) & ~(uintptr_t)63); }
    // In bytes, and the same for every block width, so narrow blocks are written with gaps between
    // their rows.
    static constexpr ptrdiff_t stride = 128 * sizeof(pixel);
};

// Indexed by the filter pair number, which also selects the kernel inside the table, so the order
// must match that numbering. register_interp cuts the first five characters, "8tap_", from these
// names, so all but the bilinear entry need that prefix.
const char *const kPairNames[N_2D_FILTERS] = {"8tap_regular",        "8tap_regular_smooth",
                                              "8tap_regular_sharp",  "8tap_sharp_regular",
                                              "8tap_sharp_smooth",   "8tap_sharp",
                                              "8tap_smooth_regular", "8tap_smooth",
                                              "8tap_smooth_sharp",   "bilin"};

// The slot of a member of a table (the table seen as an array of pointers).
template <typename pixel, typename M> size_t slot_of(M McKernels<pixel>::*member) {
    // The object exists only to give the member an address; its null pointers are never called.
    // The byte distance from the start, divided by the size of a function pointer, is the slot,
    // which holds only while the table consists of nothing but such pointers. For an array member
    // the result is the slot of its first element, and callers add the index.
    static const McKernels<pixel> t{};
    return (size_t)((const char *)&(t.*member) - (const char *)&t) / sizeof(void (*)());
}

// Registers body(state, table) as mc/<name>/<depth>bpc/<level> for the
// portable kernel and each level whose routine differs, with these args.
template <typename pixel>
void register_slot(const std::string &name, const size_t slot,
                   const std::vector<std::string> &arg_names,
                   const std::vector<std::vector<int64_t>> &args,
                   const std::function<void(benchmark::State &, const McKernels<pixel> &)> &body) {
    using Mc = McKernels<pixel>;
    bench::for_each_level<Mc>(Depth<pixel>::init, Depth<pixel>::init_portable, Depth<pixel>::bits,
                              slot, [&](const char *level, const Mc &k) {
                                  // The benchmark runs after this function has returned, so the
                                  // lambda owns copies of the table and of body. References to
                                  // either would be dangling.
                                  auto *b = benchmark::RegisterBenchmark(
                                      bench::name("mc", name, Depth<pixel>::bits, level).c_str(),
                                      [k, body](benchmark::State &state) { body(state, k); });
                                  // The warp slots pass no names and no argument sets; they are
                                  // then registered as a single run without arguments.
                                  if (!arg_names.empty()) b->ArgNames(arg_names);
                                  for (const auto &a : args) b->Args(a);
                              });
}

// Args: the width of square blocks, and the path (0: both fractions
// non-zero, 1: horizontal only, 2: vertical only), or for the scaled slots
// the vertical step (1024, 1536 or 2048; the horizontal step 1536).
template <typename pixel, bool prep, bool scaled> void register_interp(const int pair) {
    using Mc = McKernels<pixel>;
    // First slot of the array chosen by the two template flags; adding pair below gives the slot
    // of one filter, so the four arrays must be indexed by the same pair numbers.
    const size_t base = prep ? scaled ? slot_of<pixel>(&Mc::prep_scaled) : slot_of<pixel>(&Mc::prep)
                        : scaled ? slot_of<pixel>(&Mc::put_scaled)
                                 : slot_of<pixel>(&Mc::put);
    std::vector<std::vector<int64_t>> args;
    // Gives every combination of width and second argument: prep starts at width 4 and has 6 x 3 =
    // 18 runs, put starts at 2 and has 7 x 3 = 21.
    for (const int a1 : scaled ? std::vector<int>{1024, 1536, 2048} : std::vector<int>{0, 1, 2})
        for (int w = prep ? 4 : 2; w <= 128; w *= 2) args.push_back({w, a1});
    const std::string kind = prep ? "prep_" : "put_";
    // The scaled names put "scaled" in the middle: "8tap_regular_smooth" without its first five
    // characters gives "put_8tap_scaled_regular_smooth". The bilinear name has no such prefix, and
    // skipping five characters would leave nothing of it, hence its own case.
    const std::string name = !scaled ? kind + kPairNames[pair]
                             : pair == FILTER_2D_BILINEAR
                                 ? kind + "bilin_scaled"
                                 : kind + "8tap_scaled_" + (kPairNames[pair] + 5);
    register_slot<pixel>(
        name, base + pair, {"w", scaled ? "dy" : "path"}, args,
        [pair](benchmark::State &state, const Mc &k) {
            const int w = (int)state.range(0), h = w, a1 = (int)state.range(1), dx = 1536;
            // For scaled slots a1 is a step and not a path, so path 0 is passed to get fractions
            // in both directions, drawn from 1 to 1023 rather than 1 to 15.
            const Inputs in(w, h, scaled ? 0 : a1, scaled ? 1024 : 16);
            const ptrdiff_t ss = kPlaneBytes<pixel>;
            const int maxv = Depth<pixel>::max;
            Blocks<pixel> b;
            int i = 0;
            for (auto _ : state) {
                const int j = i++ & (Inputs::N - 1);
                const pixel *const s = plane<pixel>().data() + in.offset[j];
                const int mx = in.mx[j], my = in.my[j];
                // prep and scaled are template constants, so the choice costs nothing in the timed
                // loop. The prep kernels write 16-bit intermediates and take no destination
                // stride; the put kernels write samples.
                if (prep && scaled)
                    k.prep_scaled[pair](b.t(), s, ss, w, h, mx, my, dx, a1, maxv);
                else if (prep)
                    k.prep[pair](b.t(), s, ss, w, h, mx, my, maxv);
                else if (scaled)
                    k.put_scaled[pair](b.d(), b.stride, s, ss, w, h, mx, my, dx, a1, maxv);
                else
                    k.put[pair](b.d(), b.stride, s, ss, w, h, mx, my, maxv);
                benchmark::ClobberMemory();
            }
            state.SetItemsProcessed(state.iterations() * w * h);
        });
}

// Compound, masks and blends on 16 different inputs. Arg: the width; square
// blocks, but blend_v 32 rows high and blend_h 32 rows of the width.
template <typename pixel> void register_compound() {
    using Mc = McKernels<pixel>;
    // These values are positions in slots[] below and must follow its order. W_MASK covers three
    // entries, 3 to 5, so BLEND is 6, BLEND_V 7 and BLEND_H 8.
    enum { AVG, W_AVG, MASK, W_MASK, BLEND = W_MASK + 3, BLEND_V, BLEND_H };
    const struct {
        const char *name;
        size_t slot;
        int wmin, wmax;
    } slots[] = {{"avg", slot_of<pixel>(&Mc::avg), 4, 128},
                 {"w_avg", slot_of<pixel>(&Mc::w_avg), 4, 128},
                 {"mask", slot_of<pixel>(&Mc::mask), 4, 128},
                 {"w_mask_444", slot_of<pixel>(&Mc::w_mask), 8, 128},
                 {"w_mask_422", slot_of<pixel>(&Mc::w_mask) + 1, 8, 128},
                 {"w_mask_420", slot_of<pixel>(&Mc::w_mask) + 2, 8, 128},
                 {"blend", slot_of<pixel>(&Mc::blend), 4, 32},
                 {"blend_v", slot_of<pixel>(&Mc::blend_v), 2, 32},
                 {"blend_h", slot_of<pixel>(&Mc::blend_h), 2, 128}};
    for (int si = 0; si < 9; si++) {
        std::vector<std::vector<int64_t>> args;
        for (int w = slots[si].wmin; w <= slots[si].wmax; w *= 2) args.push_back({w});
        register_slot<pixel>(
            slots[si].name, slots[si].slot, {"w"}, args,
            [si](benchmark::State &state, const Mc &k) {
                // The two directional blends come last in the enum, so one comparison gives them
                // the fixed height of 32.
                const int w = (int)state.range(0), h = si >= BLEND_V ? 32 : w;
                constexpr int N = 16;
                constexpr size_t kBlock = 128 * 128;
                std::mt19937 rng(3);
                // Sixteen blocks of 128 x 128 plus 8 elements, which are the 16 bytes that
                // rounding the start up to a 16-byte boundary may use.
                std::vector<int16_t> t1(N * kBlock + 8), t2(t1.size());
                std::vector<pixel> px(t1.size());
                std::vector<uint8_t> m(t1.size() + 16), mo(kBlock + 16);
                // Samples in the intermediate scale: 8-bit ones times 16,
                // 10-bit ones times 16 less 8192.
                const int bias = sizeof(pixel) == 1 ? 0 : 8192;
                // The 8-bit range is 0 to 4095. The 16-bit range, 16368 = 1023 * 16, becomes -8192
                // to 8175 after the bias.
                const unsigned range = sizeof(pixel) == 1 ? 4096 : 16368;
                for (size_t i = 0; i < t1.size(); i++) {
                    t1[i] = (int16_t)((int)(rng() % range) - bias);
                    t2[i] = (int16_t)((int)(rng() % range) - bias);
                    px[i] = (pixel)(rng() & (unsigned)Depth<pixel>::max);
                    // Modulo 65 rather than 64, so that the mask weights include both ends, 0 and
                    // 64.
                    m[i] = (uint8_t)(rng() % 65);
                }
                const auto al = [](auto *p) {
                    return (decltype(p))(((uintptr_t)p + 15) & ~(uintptr_t)15);
                };
                Blocks<pixel> b;
                const int maxv = Depth<pixel>::max;
                int i = 0;
                for (auto _ : state) {
                    // Picks one of the 16 inputs. The offset is a multiple of 16384 elements, so
                    // adding it keeps the 16-byte alignment that al() has set up.
                    const size_t o = (size_t)(i++ & (N - 1)) * kBlock;
                    const int16_t *const a = al(t1.data()) + o, *const c = al(t2.data()) + o;
                    const pixel *const p = al(px.data()) + o;
                    switch (si) {
                    case AVG: k.avg(b.d(), b.stride, a, c, w, h, maxv); break;
                    // i has already been incremented here; the weight runs through 5 to 12.
                    case W_AVG: k.w_avg(b.d(), b.stride, a, c, w, h, 5 + (i & 7), maxv); break;
                    case MASK: k.mask(b.d(), b.stride, a, c, w, h, m.data() + o, maxv); break;
                    case BLEND: k.blend(b.d(), b.stride, p, w, h, al(m.data()) + o); break;
                    case BLEND_V: k.blend_v(b.d(), b.stride, p, w, h); break;
                    case BLEND_H: k.blend_h(b.d(), b.stride, p, w, h); break;
                    default:
                        // si 3, 4 and 5 reach this case and become indices 0, 1 and 2, for 444,
                        // 422 and 420. The flag i & 1 alternates from one iteration to the next,
                        // and the mask that is produced goes to mo, apart from the random masks in
                        // m.
                        k.w_mask[si - W_MASK](b.d(), b.stride, a, c, w, h, al(mo.data()), i & 1,
                                              maxv);
                    }
                    benchmark::ClobberMemory();
                }
                state.SetItemsProcessed(state.iterations() * w * h);
            });
    }
}

// Warp models with valid shears at random block positions, and the callers'
// positions (multiples of 64).
template <typename pixel> void register_warp(const bool t) {
    using Mc = McKernels<pixel>;
    const size_t slot =
        t ? slot_of<pixel>(&Mc::warp_affine_8x8t) : slot_of<pixel>(&Mc::warp_affine_8x8);
    register_slot<pixel>(
        t ? "warp_affine_8x8t" : "warp_affine_8x8", slot, {}, {},
        [t](benchmark::State &state, const Mc &k) {
            constexpr int N = 256;
            struct Model {
                int16_t abcd[4];
                int mx, my, offset;
            } m[N];
            std::mt19937 rng(5);
            for (Model &e : m) {
                // Multiples of 64 from -4096 to 4096, which fit the int16_t entries of abcd.
                const int a = ((int)(rng() % 129) - 64) * 64, b = ((int)(rng() % 129) - 64) * 64;
                const int c = ((int)(rng() % 129) - 64) * 64, d = ((int)(rng() % 129) - 64) * 64;
                e.abcd[0] = (int16_t)a, e.abcd[1] = (int16_t)b;
                e.abcd[2] = (int16_t)c, e.abcd[3] = (int16_t)d;
                // Moves a random position back by the shear terms, then clears the low six bits.
                // That rounds down for negative values too: -100 becomes -128.
                e.mx = ((int)(rng() % 65536) - 4 * a - 7 * b) & ~63;
                e.my = ((int)(rng() % 65536) - 4 * c - 4 * d) & ~63;
                // Rows 8 to 303 and columns 8 to 1903, so the 8 x 8 block keeps at least 8 samples
                // of the plane on every side for the filter to read.
                e.offset = (8 + (int)(rng() % (kPlaneH - 24))) * kPlaneStride + 8 +
                           (int)(rng() % (kPlaneW - 24));
            }
            const pixel *const src = plane<pixel>().data();
            alignas(16) pixel dst[8 * 8];
            alignas(16) int16_t tmp[8 * 8];
            int i = 0;
            for (auto _ : state) {
                const Model &e = m[i++ & (N - 1)];
                // The two kernels count the destination stride differently: 8 is in int16_t
                // elements for the intermediate form, while the sample form gets bytes.
                if (t)
                    k.warp_affine_8x8t(tmp, 8, src + e.offset, kPlaneBytes<pixel>, e.abcd, e.mx,
                                       e.my, Depth<pixel>::max);
                else
                    k.warp_affine_8x8(dst, 8 * sizeof(pixel), src + e.offset, kPlaneBytes<pixel>,
                                      e.abcd, e.mx, e.my, Depth<pixel>::max);
                benchmark::ClobberMemory();
            }
            state.SetItemsProcessed(state.iterations() * 64);
        });
}

// Edge emulation of a (w + 7)-sided area over the plane's top-left corner
// (arg w); resize of 8 rows to 1920 samples from 1280 (3:2) and 960 (2:1)
// (arg src_w), the decoder's step and start.
template <typename pixel> void register_edges() {
    using Mc = McKernels<pixel>;
    std::vector<std::vector<int64_t>> args;
    for (int w = 8; w <= 128; w *= 2) args.push_back({w});
    register_slot<pixel>(
        "emu_edge", slot_of<pixel>(&Mc::emu_edge), {"w"}, args,
        [](benchmark::State &state, const Mc &k) {
            // At most 135 on a side, well within the 320 x 263 buffer.
            const int bw = (int)state.range(0) + 7;
            std::vector<pixel> emu((size_t)320 * 263 + 64);
            pixel *const d = (pixel *)(((uintptr_t)emu.data() + 63) & ~(uintptr_t)63);
            int i = 0;
            for (auto _ : state) {
                // o runs from -5 to 2, so the area starts at x = -5 to 2 and y = -7 to 0. The
                // number of columns and rows to be replicated therefore changes between
                // iterations, and at o = 2 nothing lies outside.
                const int o = (i++ & 7) - 5;
                k.emu_edge(bw, bw, kPlaneW, kPlaneH, o, o - 2, d, 320 * sizeof(pixel),
                           plane<pixel>().data(), kPlaneBytes<pixel>);
                benchmark::ClobberMemory();
            }
            state.SetItemsProcessed(state.iterations() * bw * bw);
        });
    register_slot<pixel>(
        "resize", slot_of<pixel>(&Mc::resize), {"src_w"}, {{1280}, {960}},
        [](benchmark::State &state, const Mc &k) {
            const int64_t dw = 1920, sw = state.range(0);
            // Source step per output sample in 1/16384 units, rounded to nearest. For 1280 it is
            // 10923, and err = 1920 * 10923 - (1280 << 14) = 640 is the drift over a whole row;
            // for 960 it is exactly 8192 with err 0.
            const int64_t step = ((sw << 14) + dw / 2) / dw, err = dw * step - (sw << 14);
            // The start comes out negative and the mask keeps its low 14 bits. For 1280: -2730 +
            // 128 - 320 = -2922, which becomes 13462.
            const int mx0 = (int)(((-((dw - sw) << 13) + dw / 2) / dw + 128 - err / 2) & 0x3FFF);
            std::vector<pixel> out((size_t)(1920 + 64) * 8);
            int i = 0;
            for (auto _ : state) {
                // Starts at one of rows 0 to 127, so the 8 rows read stay within the 320 of the
                // plane.
                const pixel *const src = plane<pixel>().data() + (size_t)(i++ & 127) * kPlaneStride;
                k.resize(out.data(), (1920 + 64) * sizeof(pixel), src, kPlaneBytes<pixel>, (int)dw,
                         8, (int)sw, (int)step, mx0, Depth<pixel>::max);
                benchmark::ClobberMemory();
            }
            state.SetItemsProcessed(state.iterations() * dw * 8);
        });
}

// Every slot of the table of one sample type.
template <typename pixel> void register_table() {
    // The same pair number is used for all four variants, so each filter is registered as put and
    // prep, both unscaled and scaled.
    for (int pair = 0; pair < N_2D_FILTERS; pair++) {
        register_interp<pixel, false, false>(pair);
        register_interp<pixel, true, false>(pair);
        register_interp<pixel, false, true>(pair);
        register_interp<pixel, true, true>(pair);
    }
    register_compound<pixel>();
    register_warp<pixel>(false);
    register_warp<pixel>(true);
    register_edges<pixel>();
}

void register_levels() {
    register_table<uint8_t>();
    register_table<uint16_t>();
}

} // namespace

QUOLT_BENCH_MAIN(register_levels)
