// Kernel checker: the intra predictors (DC and its variants, V, H, smooth,
// Paeth, filter intra, the directional zones), chroma from luma (AC build and
// prediction) and palette, at 8, 10 and 12 bits.
//
// Every routine reads only the samples the portable kernel of its slot reads
// (ipred.h): the edge is placed once with its last top sample and once with
// its last left sample against an inaccessible page, the luma rows with
// their last visible sample and the palette indices with their last one, so
// any read beyond faults. Destinations are framed by sentinels and compared
// whole, with any stride and alignment.
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "checkasm.h"
#include "ipred.h"

namespace {

template <typename pixel> using Table = IntraPredKernels<pixel>;

void init8(Table<uint8_t> *const t, int) { quolt_intra_pred_dsp_init_8bpc(t); }
void init16(Table<uint16_t> *const t, int) { quolt_intra_pred_dsp_init_16bpc(t); }

constexpr int kCflAc = N_IPRED_KERNEL_MODES;  // cfl_ac[0 .. 2]
constexpr int kCfl = kCflAc + 3;              // cfl[0 .. 5]
constexpr int kPal = kCfl + 6;                // pal_pred

std::string slot_name(const int i) {
    static const char *const ipred[N_IPRED_KERNEL_MODES] = {
        "dc", "v", "h", "dc_left", "dc_top", "dc_128", "z1", "z2", "z3",
        "smooth", "smooth_v", "smooth_h", "paeth", "filter"};
    static const char *const cfl[6] = {"cfl", "cfl_1", "cfl_2", "cfl_left", "cfl_top", "cfl_128"};
    static const char *const ac[3] = {"cfl_ac_420", "cfl_ac_422", "cfl_ac_444"};
    if (i < kCflAc) return ipred[i];
    if (i < kCfl) return ac[i - kCflAc];
    if (i < kPal) return cfl[i - kCfl];
    return "pal_pred";
}

struct Shape {
    int w, h;
};
const Shape kShapes[] = {{4, 4},   {4, 8},   {8, 4},   {8, 8},   {4, 16},  {16, 4},  {8, 16},
                         {16, 8},  {16, 16}, {8, 32},  {32, 8},  {16, 32}, {32, 16}, {32, 32},
                         {16, 64}, {64, 16}, {32, 64}, {64, 32}, {64, 64}};

// ---- samples ------------------------------------------------------------------

// Styles of sample values: random over the range, all at the maximum, each
// zero or the maximum (extremes of every sum and of the upsampling clip),
// within 3 of a random value (ties of the Paeth distances and runs of equal
// samples), and within 15 of the maximum.
enum Style { RANDOM, ALL_MAX, ZERO_OR_MAX, NARROW, NEAR_MAX, N_STYLES };

struct SampleGen {
    checkasm::Rng *rng;
    int max, style, base;
    int operator()() const {
        switch (style) {
        case ALL_MAX: return max;
        case ZERO_OR_MAX: return rng->below(2) ? max : 0;
        case NARROW: return base + rng->below(4);
        case NEAR_MAX: return max - rng->below(16);
        default: return rng->range(0, max);
        }
    }
};

SampleGen sample_gen(checkasm::Rng &rng, const int max, const int style) {
    return {&rng, max, style, rng.range(0, max - 3)};
}

// ---- edges ------------------------------------------------------------------------

// One page holding an edge of n_left left samples, the corner and n_top top
// samples, placed against its start (left end guarded) or its end (top end
// guarded); the rest of the page holds random samples.
template <typename pixel> struct EdgePage {
    checkasm::Guarded page;
    EdgePage() : page((size_t)sysconf(_SC_PAGESIZE)) {}
    pixel *place(const int n_left, const int n_top, const bool guard_top, const SampleGen &gen,
                 checkasm::Rng &rng) {
        pixel *const p = (pixel *)page.p;
        const int n = (int)(page.size / sizeof(pixel));
        for (int i = 0; i < n; i++) p[i] = (pixel)rng.range(0, gen.max);
        pixel *const tl = guard_top ? p + n - 1 - n_top : p + n_left;
        for (int i = -n_left; i <= n_top; i++) tl[i] = (pixel)gen();
        return tl;
    }
};

// Samples of the edge each slot reads: (left, top) besides the corner.
void edge_reach(const int mode, const int w, const int h, int &n_left, int &n_top) {
    n_left = h, n_top = w;
    switch (mode) {
    case IPRED_V:
    case IPRED_DC_TOP: n_left = 0; break;
    case IPRED_H:
    case IPRED_DC_LEFT: n_top = 0; break;
    case IPRED_DC_128: n_left = n_top = 0; break;
    case IPRED_Z1: n_left = 0, n_top = w + (w < h ? w : h); break;
    case IPRED_Z3: n_top = 0, n_left = h + (w < h ? w : h); break;
    default: break;
    }
}

// ---- destinations -------------------------------------------------------------------

// Two canvases of one random geometry, filled with the sentinel: margins, a
// stride padded by 0 to 3 vectors plus 0 to 7 samples, a block 0 to 15 bytes
// past a 64-byte boundary; `dense`: rows exactly w samples apart.
template <typename pixel> struct Dst {
    checkasm::Canvas<pixel> ref, tst;
    void init(const int w, const int h, const bool dense, checkasm::Rng &rng) {
        const int misalign = (int)sizeof(pixel) * rng.below(16 / (int)sizeof(pixel));
        const int extra = 16 * rng.below(4) + (int)sizeof(pixel) * rng.below(8);
        for (checkasm::Canvas<pixel> *const c : {&ref, &tst}) {
            if (dense)
                c->init(w, h, 0, (int)sizeof(pixel), 0, misalign);
            else
                c->init(w, h, 8, 16, extra, misalign);
            c->fill(checkasm::sentinel<pixel>());
        }
    }
};

// ---- the ipred slots ------------------------------------------------------------------

int bd_max(const int bitdepth) { return (1 << bitdepth) - 1; }

template <typename pixel>
::testing::AssertionResult run_ipred(const checkasm::Slot<Table<pixel>> &s, EdgePage<pixel> &page,
                                     Dst<pixel> &d, const int mode, const int w, const int h,
                                     const int angle, const int max_w, const int max_h,
                                     const int style) {
    const int mx = bd_max(s.bitdepth);
    int n_left, n_top;
    edge_reach(mode, w, h, n_left, n_top);
    // Inter-intra predicts into rows exactly w samples apart.
    const bool dense = s.rng.chance(8);
    for (const bool guard_top : {false, true}) {
        const SampleGen gen = sample_gen(s.rng, mx, style);
        const pixel *const tl = page.place(n_left, n_top, guard_top, gen, s.rng);
        d.init(w, h, dense, s.rng);
        s.ref.ipred[mode](d.ref.block(), d.ref.stride, tl, w, h, angle, max_w, max_h, mx);
        checkasm::call([&] {
            s.tst.ipred[mode](d.tst.block(), d.tst.stride, tl, w, h, angle, max_w, max_h, mx);
        });
        const ::testing::AssertionResult r = checkasm::same(d.tst, d.ref);
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

// The angles of the bitstream in a zone: the base angle of every directional
// mode plus each of its deltas (3 degrees each), V and H excepted.
std::vector<int> zone_angles(const int mode) {
    static const int base[] = {45, 67, 90, 113, 135, 157, 180, 203};
    std::vector<int> out;
    for (const int b : base)
        for (int d = -3; d <= 3; d++) {
            const int a = b + 3 * d;
            const bool in = mode == IPRED_Z1 ? a < 90 : mode == IPRED_Z2 ? a > 90 && a < 180 : a > 180;
            if (in) out.push_back(a);
        }
    return out;
}

template <typename pixel> void check_ipred(const checkasm::Slot<Table<pixel>> &s) {
    const int mode = s.index;
    EdgePage<pixel> page;
    Dst<pixel> d;
    const bool directional = mode == IPRED_Z1 || mode == IPRED_Z2 || mode == IPRED_Z3;
    for (const Shape &sh : kShapes) {
        const int w = sh.w, h = sh.h;
        if (mode == IPRED_FILTER && (w > 32 || h > 32)) continue;
        if (!directional) {
            // Every style; the angle word, max_width and max_height at random
            // (only the filter-intra mode in its low byte means anything).
            for (int style = 0; style < N_STYLES; style++)
                for (int rep = 0; rep < 2; rep++) {
                    const int flags = s.rng.below(4) << 9;
                    const int angle = mode == IPRED_FILTER ? s.rng.below(5) | flags : s.rng.below(2048);
                    ASSERT_TRUE(run_ipred(s, page, d, mode, w, h, angle, s.rng.range(1, 128),
                                          s.rng.range(1, 128), style))
                        << w << "x" << h << ", angle word " << angle << ", style " << style;
                }
            continue;
        }
        for (const int a : zone_angles(mode))
            for (int flags = 0; flags < 4; flags++) {
                const int angle = a | (flags & 1 ? ANGLE_SMOOTH_EDGE_FLAG : 0) |
                                  (flags & 2 ? ANGLE_USE_EDGE_FILTER_FLAG : 0);
                // Zone 2 filters only up to the frame's right and bottom
                // edges: often inside the block.
                int max_w = w + 4 * s.rng.below(32), max_h = h + 4 * s.rng.below(32);
                if (s.rng.below(2)) max_w = 4 * s.rng.range(1, w / 4);
                if (s.rng.below(2)) max_h = 4 * s.rng.range(1, h / 4);
                const int style = s.rng.below(4) ? RANDOM : s.rng.below(N_STYLES);
                ASSERT_TRUE(run_ipred(s, page, d, mode, w, h, angle, max_w, max_h, style))
                    << w << "x" << h << ", angle " << a << ", smooth " << (flags & 1)
                    << ", edge filter " << (flags >> 1) << ", max " << max_w << "x" << max_h
                    << ", style " << style;
            }
    }
}

// ---- chroma from luma ---------------------------------------------------------------

const Shape kCflShapes[] = {{4, 4},   {4, 8},   {8, 4},   {8, 8},  {4, 16},
                            {16, 4},  {8, 16},  {16, 8},  {16, 16}, {8, 32},
                            {32, 8},  {16, 32}, {32, 16}, {32, 32}};

// The luma of one chroma block: rows `stride` bytes apart, the last luma
// sample with reconstructed luma behind it (the last read) at the end of a
// guarded block.
template <typename pixel> struct Luma {
    checkasm::Guarded mem;
    const pixel *first = nullptr;
    ptrdiff_t stride = 0;
    Luma(const int wl, const int hl, const ptrdiff_t stride_, const SampleGen &gen,
         checkasm::Rng &rng)
        : mem((size_t)(hl - 1) * stride_ + (size_t)wl * sizeof(pixel)), stride(stride_) {
        // The rows start at a sample boundary: the block's size is a multiple
        // of the sample size.
        pixel *const p = (pixel *)mem.p;
        const size_t n = mem.size / sizeof(pixel);
        for (size_t i = 0; i < n; i++) p[i] = (pixel)rng.range(0, gen.max);
        for (int y = 0; y < hl; y++) {
            pixel *const row = (pixel *)(mem.p + (size_t)y * stride);
            for (int x = 0; x < wl; x++) row[x] = (pixel)gen();
        }
        first = p;
    }
};

template <typename pixel> void check_cfl_ac(const checkasm::Slot<Table<pixel>> &s) {
    const int layout = s.index - kCflAc; // 0 4:2:0, 1 4:2:2, 2 4:4:4
    const int ss_hor = layout < 2, ss_ver = layout == 0;
    const int mx = bd_max(s.bitdepth);
    for (const Shape &sh : kCflShapes)
        for (int w_pad = 0; w_pad < sh.w / 4; w_pad++)
            for (int h_pad = 0; h_pad < sh.h / 4; h_pad++) {
                const int style = s.rng.below(3) ? RANDOM : s.rng.below(N_STYLES);
                const int wl = (sh.w - 4 * w_pad) << ss_hor, hl = (sh.h - 4 * h_pad) << ss_ver;
                const ptrdiff_t stride =
                    (ptrdiff_t)sizeof(pixel) * ((sh.w << ss_hor) + 8 * s.rng.below(8));
                const Luma<pixel> luma(wl, hl, stride, sample_gen(s.rng, mx, style), s.rng);
                const size_t n = (size_t)sh.w * sh.h;
                std::vector<int16_t> ref(n + 32, 0x5a5a), tst(n + 32, 0x5a5a);
                // Any alignment of the AC buffer.
                const int off = s.rng.below(8);
                s.ref.cfl_ac[layout](ref.data() + off, luma.first, luma.stride, w_pad, h_pad, sh.w,
                                     sh.h);
                checkasm::call([&] {
                    s.tst.cfl_ac[layout](tst.data() + off, luma.first, luma.stride, w_pad, h_pad,
                                         sh.w, sh.h);
                });
                ASSERT_TRUE(checkasm::same_array(tst.data(), ref.data(), ref.size(), "AC buffer"))
                    << sh.w << "x" << sh.h << ", pad " << w_pad << "/" << h_pad << ", style "
                    << style;
            }
}

template <typename pixel> void check_cfl(const checkasm::Slot<Table<pixel>> &s) {
    const int variant = s.index - kCfl; // IPRED_DC, _DC_LEFT, _DC_TOP, _DC_128
    const int mx = bd_max(s.bitdepth);
    EdgePage<pixel> page;
    Dst<pixel> d;
    std::vector<int16_t> ac(32 * 32 + 8);
    for (const Shape &sh : kCflShapes)
        for (int k = 0; k < 8; k++) {
            const int w = sh.w, h = sh.h;
            // Alpha at both ends first, then at random; AC values anywhere in
            // the range a luma average can leave (the maxima included).
            const int alpha = k == 0 ? 16 : k == 1 ? -16 : k == 2 ? 0 : s.rng.range(-16, 16);
            const int amax = 8 * mx;
            int16_t *const a = ac.data() + s.rng.below(8);
            for (int i = 0; i < w * h; i++) {
                const int r = s.rng.below(8);
                a[i] = (int16_t)(r == 0 ? amax : r == 1 ? -amax : s.rng.range(-amax, amax));
            }
            int n_left, n_top;
            edge_reach(variant, w, h, n_left, n_top);
            const int style = k < 4 ? RANDOM : s.rng.below(N_STYLES);
            for (const bool guard_top : {false, true}) {
                const pixel *const tl =
                    page.place(n_left, n_top, guard_top, sample_gen(s.rng, mx, style), s.rng);
                d.init(w, h, false, s.rng);
                s.ref.cfl[variant](d.ref.block(), d.ref.stride, tl, w, h, a, alpha, mx);
                checkasm::call([&] {
                    s.tst.cfl[variant](d.tst.block(), d.tst.stride, tl, w, h, a, alpha, mx);
                });
                ASSERT_TRUE(checkasm::same(d.tst, d.ref))
                    << w << "x" << h << ", alpha " << alpha << ", style " << style;
            }
        }
}

// ---- palette ------------------------------------------------------------------------

template <typename pixel> void check_pal(const checkasm::Slot<Table<pixel>> &s) {
    const int mx = bd_max(s.bitdepth);
    Dst<pixel> d;
    for (const Shape &sh : kShapes)
        for (int n_colours = 2; n_colours <= 8; n_colours++) {
            const int w = sh.w, h = sh.h;
            checkasm::Guarded idx_mem((size_t)(w * h));
            checkasm::Guarded pal_mem(8 * sizeof(uint16_t));
            uint16_t *const pal = (uint16_t *)pal_mem.p;
            const int style = s.rng.below(N_STYLES);
            const SampleGen gen = sample_gen(s.rng, mx, style);
            for (int i = 0; i < 8; i++) pal[i] = (uint16_t)(i < n_colours ? gen() : s.rng.range(0, mx));
            for (int i = 0; i < w * h; i++) idx_mem.p[i] = (uint8_t)s.rng.below(n_colours);
            d.init(w, h, false, s.rng);
            s.ref.pal_pred(d.ref.block(), d.ref.stride, pal, idx_mem.p, w, h);
            checkasm::call(
                [&] { s.tst.pal_pred(d.tst.block(), d.tst.stride, pal, idx_mem.p, w, h); });
            ASSERT_TRUE(checkasm::same(d.tst, d.ref)) << w << "x" << h << ", " << n_colours
                                                      << " colours";
        }
}

template <typename pixel> void check(const checkasm::Slot<Table<pixel>> &s) {
    if (s.index < kCflAc)
        check_ipred(s);
    else if (s.index < kCfl)
        check_cfl_ac(s);
    else if (s.index < kPal)
        check_cfl(s);
    else
        check_pal(s);
}

} // namespace

CHECKASM_FAMILY(ipred8, "ipred", IntraPredKernels<uint8_t>, 8, init8, nullptr, slot_name,
                check<uint8_t>);
CHECKASM_FAMILY(ipred10, "ipred", IntraPredKernels<uint16_t>, 10, init16, nullptr, slot_name,
                check<uint16_t>);
CHECKASM_FAMILY(ipred12, "ipred", IntraPredKernels<uint16_t>, 12, init16, nullptr, slot_name,
                check<uint16_t>);
