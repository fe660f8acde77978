// Kernel checker: loop restoration (Wiener with 7 and 5 taps, self-guided
// with radius 2, radius 1 and both) at 8, 10 and 12 bits.
//
// Every case runs the routine twice against the portable kernel: once on a
// picture with margins (every sample outside the block but the documented
// over-write to the right must stay as it was) with the line-buffer rows and
// the left columns ending at an inaccessible page exactly where the
// documented reads end, and once with the picture's last row ending there
// (rounded up to 16 bytes, the row alignment) and the line-buffer rows
// starting at a page exactly where the reads to the left begin.
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "checkasm.h"
#include "looprestoration.h"
#include "tables.h"

namespace {

template <typename pixel> using Table = LoopRestorationKernels<pixel>;
template <typename pixel> using Fn = typename Table<pixel>::lr_fn;

enum { SLOT_W7, SLOT_W5, SLOT_SGR5, SLOT_SGR3, SLOT_MIX };

std::string slot_name(const int i) {
    static const char *const names[] = {"wiener_filter7", "wiener_filter5", "sgr_filter_5x5",
                                        "sgr_filter_3x3", "sgr_filter_mix"};
    return names[i];
}

template <typename pixel> Fn<pixel> slot_fn(const Table<pixel> &t, const int i) {
    Fn<pixel> f;
    memcpy(&f, (const char *)&t + (size_t)i * sizeof(f), sizeof(f));
    return f;
}

int round_up(const int v, const int n) { return (v + n - 1) / n * n; }

// Documented reach of a slot: columns written beyond w, the end (exclusive)
// of the columns read in each row, and the columns read left of column 0 in
// the line-buffer rows with the left flag.
struct Reach {
    int over_write, right, left;
};
template <typename pixel> Reach reach_of(const int slot, const int w) {
    if (slot <= SLOT_W5) {
        const int r = round_up(w, sizeof(pixel) == 1 ? 16 : 8);
        return {r - w, r + 4, 4};
    }
    return {round_up(w, 8) - w, w + 15, slot == SLOT_SGR3 ? 2 : 3};
}

struct Case {
    int w, h;
    unsigned edges;
    RestorationFilterParams params;
    int data; // 0 random, 1 random extremes, 2 alternating extremes, 3 flat
};

// Samples of one case, by position, so that every buffer layout gets the same.
template <typename pixel> struct Samples {
    int maxv, mode;
    uint64_t seed;
    pixel at(const int kind, const int y, const int x) const { // kind: 0 picture, 1 line buffer, 2 left
        uint64_t z = seed ^ ((uint64_t)kind << 60) ^ ((uint64_t)(y + 64) << 32) ^ (uint64_t)(x + 64);
        z = (z ^ (z >> 31)) * 0x9E3779B97F4A7C15ull;
        z ^= z >> 29;
        switch (mode) {
        case 1: return (pixel)((z >> 7) & 1 ? maxv : 0);
        case 2: return (pixel)(((x + y) & 1) ? maxv : 0);
        case 3: return (pixel)(kind == 0 ? maxv / 3 : (int)((z >> 8) % (uint64_t)(maxv + 1)));
        default: return (pixel)((z >> 8) % (uint64_t)(maxv + 1));
        }
    }
};

template <typename pixel> pixel *px_row(uint8_t *base, ptrdiff_t stride, int y) {
    return (pixel *)(base + (ptrdiff_t)y * stride);
}

// Runs one case; returns false after a reported failure.
template <typename pixel>
bool run_case(const checkasm::Slot<Table<pixel>> &s, const Case &c, const bool guarded) {
    const int maxv = (1 << s.bitdepth) - 1, bpp = (int)sizeof(pixel);
    const Reach re = reach_of<pixel>(s.index, c.w);
    const int L = (c.edges & EDGE_HAVE_LEFT) ? re.left : 0;
    const Samples<pixel> smp{maxv, c.data, s.rng.next64()};
    const Fn<pixel> ref_fn = slot_fn(s.ref, s.index), tst_fn = slot_fn(s.tst, s.index);

    checkasm::Canvas<pixel> ref, tst;
    ref.init(c.w, c.h, 32);
    for (int y = -ref.top; y < ref.rows - ref.top; y++)
        for (int x = -ref.left; x < ref.w + ref.left; x++) ref.at(x, y) = smp.at(0, y, x);
    tst.init(c.w, c.h, 32);
    tst.copy_from(ref);
    const ptrdiff_t S = ref.stride;

    // Line-buffer rows 0 .. 7 (the driver uses 0, 1, 6, 7) and left columns.
    const size_t lpf_bytes = (size_t)(7 * S + (4 + re.right) * bpp);
    std::vector<uint8_t> lpf_plain, left_plain;
    std::optional<checkasm::Guarded> lpf_g, left_g;
    uint8_t *lpf_base, *left_base;
    const size_t left_bytes = (size_t)c.h * 4 * bpp;
    if (guarded) {
        lpf_g.emplace(lpf_bytes);
        left_g.emplace(left_bytes);
        lpf_base = lpf_g->p, left_base = left_g->p;
    } else {
        lpf_plain.resize(lpf_bytes), left_plain.resize(left_bytes);
        lpf_base = lpf_plain.data(), left_base = left_plain.data();
    }
    pixel *const lpf = (pixel *)(lpf_base + 4 * bpp);
    for (int r = 0; r < 8; r++)
        for (int x = -4; x < re.right; x++) px_row<pixel>((uint8_t *)lpf, S, r)[x] = smp.at(1, r, x);
    pixel(*const left)[4] = (pixel(*)[4])left_base;
    for (int y = 0; y < c.h; y++)
        for (int x = 0; x < 4; x++) left[y][x] = smp.at(2, y, x);

    ref_fn(ref.block(), S, left, lpf, c.w, c.h, &c.params, (FilterEdgeFlags)c.edges, maxv);
    checkasm::call([&] {
        tst_fn(tst.block(), S, left, lpf, c.w, c.h, &c.params, (FilterEdgeFlags)c.edges, maxv);
    });
    const auto describe = [&] {
        return ::testing::Message() << slot_name(s.index) << " " << c.w << "x" << c.h << " edges "
                                    << c.edges << " data " << c.data << " taps/params "
                                    << c.params.taps[0][0] << "," << c.params.taps[0][1] << ","
                                    << c.params.taps[0][2] << "," << c.params.taps[0][3] << " | "
                                    << c.params.taps[1][0] << "," << c.params.taps[1][1] << ","
                                    << c.params.taps[1][2] << "," << c.params.taps[1][3];
    };
    const ::testing::AssertionResult same = checkasm::same(tst, ref, re.over_write);
    EXPECT_TRUE(same) << describe();
    if (!same || !guarded) return (bool)same;

    // The picture's last row and the line buffer's first row at page edges.
    const long page = sysconf(_SC_PAGESIZE);
    checkasm::Guarded pic_g((size_t)((c.h - 1) * S + round_up(re.right * bpp, 16)));
    for (int y = 0; y < c.h; y++)
        for (int x = 0; x < re.right; x++) px_row<pixel>(pic_g.p, S, y)[x] = smp.at(0, y, x);
    const size_t need = (size_t)(7 * S + (L + re.right) * bpp);
    checkasm::Guarded lpf2_g((need + (size_t)page - 1) / (size_t)page * (size_t)page);
    pixel *const lpf2 = (pixel *)(lpf2_g.p + L * bpp);
    for (int r = 0; r < 8; r++)
        for (int x = -L; x < re.right; x++) px_row<pixel>((uint8_t *)lpf2, S, r)[x] = smp.at(1, r, x);
    checkasm::call([&] {
        tst_fn((pixel *)pic_g.p, S, left, lpf2, c.w, c.h, &c.params, (FilterEdgeFlags)c.edges, maxv);
    });
    for (int y = 0; y < c.h; y++) {
        const ::testing::AssertionResult row =
            checkasm::same_array(px_row<pixel>(pic_g.p, S, y), ref.row(y), (size_t)c.w, "row");
        EXPECT_TRUE(row) << "at the page edges, row " << y << ": " << describe();
        if (!row) return false;
    }
    return true;
}

// ---- parameters ---------------------------------------------------------------

// Legal coded taps: outer -5 .. 10, second -23 .. 8, third -17 .. 46.
const int tap_lo[3] = {-5, -23, -17}, tap_hi[3] = {10, 8, 46};

template <typename pixel> void set_taps(RestorationFilterParams &p, const int row, const int t[3]) {
    const int sum = t[0] + t[1] + t[2];
    const int centre = (row == 1 || sizeof(pixel) == 2 ? 128 : 0) - 2 * sum;
    const int16_t v[8] = {(int16_t)t[0], (int16_t)t[1], (int16_t)t[2], (int16_t)centre,
                          (int16_t)t[2], (int16_t)t[1], (int16_t)t[0], (int16_t)0x5a5a};
    memcpy(p.taps[row], v, sizeof(v)); // entry 7 is never written by the driver
}

void random_taps(checkasm::Rng &rng, const bool five, int t[3]) {
    for (int k = 0; k < 3; k++) {
        const int mode = rng.below(4); // extremes often
        t[k] = mode == 0 ? tap_lo[k] : mode == 1 ? tap_hi[k] : rng.range(tap_lo[k], tap_hi[k]);
    }
    if (five) t[0] = 0;
}

// Strength sets usable by the slot: those whose strengths for its radii are
// nonzero (the single-radius routines read only their own strength).
bool set_fits(const int slot, const int set) {
    const uint16_t *const st = quolt_sgr_params[set];
    if (slot == SLOT_SGR5) return st[0] != 0;
    if (slot == SLOT_SGR3) return st[1] != 0;
    return st[0] != 0 && st[1] != 0;
}

void set_sgr(RestorationFilterParams &p, checkasm::Rng &rng, const int set) {
    memset(&p, 0x5a, sizeof(p)); // the bytes after w1 are never written by the driver
    p.sgr.s0 = quolt_sgr_params[set][0];
    p.sgr.s1 = quolt_sgr_params[set][1];
    const int mode = rng.below(4);
    const int x0 = mode == 0 ? -96 : mode == 1 ? 31 : rng.range(-96, 31);
    const int x1 = mode == 0 ? 95 : mode == 1 ? -32 : rng.range(-32, 95);
    p.sgr.w0 = (int16_t)x0;
    p.sgr.w1 = (int16_t)(128 - x0 - x1);
}

// Edge flags as the driver can set them: a right neighbour only for a width
// that is a multiple of 16; the bottom flag only on even stripes of 28 rows
// or more.
void legal_geometry(Case &c) {
    if (c.w % 16) c.edges &= ~(unsigned)EDGE_HAVE_RIGHT;
    if ((c.edges & EDGE_HAVE_BOTTOM) && (c.h < 28 || (c.h & 1))) {
        c.h = c.h < 28 ? 28 + 2 * (c.h % 19) : c.h & ~1;
    }
}

template <typename pixel> void random_params(const checkasm::Slot<Table<pixel>> &s, Case &c, int set) {
    if (s.index <= SLOT_W5) {
        int t[3];
        random_taps(s.rng, s.index == SLOT_W5, t);
        set_taps<pixel>(c.params, 0, t);
        random_taps(s.rng, s.index == SLOT_W5, t);
        set_taps<pixel>(c.params, 1, t);
    } else {
        while (set < 0 || !set_fits(s.index, set)) set = s.rng.below(16);
        set_sgr(c.params, s.rng, set);
    }
}

// ---- the cases ------------------------------------------------------------------

// Every legal tap set of one direction (with random taps in the other) on
// small stripes of extreme samples, no right neighbour, no rows below. The
// inputs are built once per stripe and copied for each tap set.
template <typename pixel> bool sweep_taps(const checkasm::Slot<Table<pixel>> &s, const int dir) {
    const bool five = s.index == SLOT_W5;
    const int maxv = (1 << s.bitdepth) - 1;
    const Fn<pixel> ref_fn = slot_fn(s.ref, s.index), tst_fn = slot_fn(s.tst, s.index);
    for (int t0 = five ? 0 : tap_lo[0]; t0 <= (five ? 0 : tap_hi[0]); t0++)
        for (int t1 = tap_lo[1]; t1 <= tap_hi[1]; t1++) {
            const int w = s.rng.range(1, 32), h = s.rng.range(1, 4);
            const unsigned edges = (unsigned)s.rng.below(16) & ~(unsigned)(EDGE_HAVE_RIGHT | EDGE_HAVE_BOTTOM);
            const Samples<pixel> smp{maxv, 1 + s.rng.below(2), s.rng.next64()};
            checkasm::Canvas<pixel> base, ref, tst;
            base.init(w, h, 24);
            for (int y = -base.top; y < base.rows - base.top; y++)
                for (int x = -base.left; x < base.w + base.left; x++) base.at(x, y) = smp.at(0, y, x);
            ref.init(w, h, 24);
            tst.init(w, h, 24);
            std::vector<pixel> lpf_buf((size_t)(8 * base.stride) / sizeof(pixel) + 64);
            pixel *const lpf = lpf_buf.data() + 8;
            for (int r = 0; r < 8; r++)
                for (int x = -4; x < w + 24; x++)
                    px_row<pixel>((uint8_t *)lpf, base.stride, r)[x] = smp.at(1, r, x);
            pixel left[4][4];
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++) left[y][x] = smp.at(2, y, x);
            const Reach re = reach_of<pixel>(s.index, w);
            for (int t2 = tap_lo[2]; t2 <= tap_hi[2]; t2++) {
                RestorationFilterParams p;
                const int t[3] = {t0, t1, t2};
                int o[3];
                random_taps(s.rng, five, o);
                set_taps<pixel>(p, dir, t);
                set_taps<pixel>(p, 1 - dir, o);
                ref.copy_from(base);
                tst.copy_from(base);
                ref_fn(ref.block(), base.stride, left, lpf, w, h, &p, (FilterEdgeFlags)edges, maxv);
                checkasm::call([&] {
                    tst_fn(tst.block(), base.stride, left, lpf, w, h, &p, (FilterEdgeFlags)edges, maxv);
                });
                const ::testing::AssertionResult same = checkasm::same(tst, ref, re.over_write);
                EXPECT_TRUE(same) << slot_name(s.index) << " " << w << "x" << h << " edges " << edges
                                  << (dir ? " vertical" : " horizontal") << " taps " << t0 << ","
                                  << t1 << "," << t2 << " other " << o[0] << "," << o[1] << "," << o[2];
                if (!same) return false;
            }
        }
    return true;
}

template <typename pixel> void check(const checkasm::Slot<Table<pixel>> &s) {
    // Every width 1 .. 384 with every height 1 .. 64 and every edge flag in
    // turn, guarded.
    for (int w = 1; w <= 384; w++) {
        Case c{};
        c.w = w;
        c.h = 1 + (w * 37) % 64;
        c.edges = (unsigned)(w * 7) & 15;
        c.data = w % 4;
        random_params(s, c, -1);
        legal_geometry(c);
        if (!run_case(s, c, true)) return;
    }
    // Short stripes and right-neighbour units at every edge combination.
    for (int e = 0; e < 16; e++)
        for (const int h : {1, 2, 3, 4, 5, 28, 30, 64}) {
            Case c{};
            c.w = (e & EDGE_HAVE_RIGHT) ? 16 * s.rng.range(1, 24) : s.rng.range(1, 384);
            c.h = h;
            c.edges = (unsigned)e;
            c.data = s.rng.below(4);
            random_params(s, c, -1);
            legal_geometry(c);
            if (!run_case(s, c, true)) return;
        }
    if (s.index <= SLOT_W5) {
        for (int dir = 0; dir < 2; dir++)
            if (!sweep_taps(s, dir)) return;
    } else {
        // Every strength set the slot takes, on every edge combination and
        // on extreme samples (P s close to 2^32 at the largest strengths).
        for (int set = 0; set < 16; set++) {
            if (!set_fits(s.index, set)) continue;
            for (int i = 0; i < 24; i++) {
                Case c{};
                c.w = s.rng.chance(3) ? 8 * s.rng.range(0, 47) + 7 : s.rng.range(1, 384);
                c.h = s.rng.chance(2) ? s.rng.range(1, 8) : s.rng.range(1, 64);
                c.edges = (unsigned)i & 15;
                c.data = i % 4;
                random_params(s, c, set);
                legal_geometry(c);
                if (!run_case(s, c, true)) return;
            }
        }
    }
}

void init8(Table<uint8_t> *t, int bd) { quolt_loop_restoration_dsp_init_8bpc(t, bd); }
void init8_c(Table<uint8_t> *t, int bd) { quolt_loop_restoration_dsp_init_c_8bpc(t, bd); }
void init16(Table<uint16_t> *t, int bd) { quolt_loop_restoration_dsp_init_16bpc(t, bd); }

} // namespace

CHECKASM_FAMILY(lr8, "looprestoration", Table<uint8_t>, 8, init8, init8_c, slot_name, check<uint8_t>);
CHECKASM_FAMILY(lr10, "looprestoration", Table<uint16_t>, 10, init16, nullptr, slot_name, check<uint16_t>);
CHECKASM_FAMILY(lr12, "looprestoration", Table<uint16_t>, 12, init16, nullptr, slot_name, check<uint16_t>);
