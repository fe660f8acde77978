// Kernel checker: what the files that check motion-compensation slots share
// (each registers the slots it covers with the initialisers and names here):
// guarded source areas, source patterns, the filters a block size takes,
// dense outputs, destinations, warp models within the ranges the callers
// keep, scaled steps, edge positions and super-resolution steps.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "checkasm.h"
#include "mc.h"
#include "tables.h"

namespace checkasm_mc {

inline void init_8bpc(McKernels<uint8_t> *const k, int) { quolt_mc_dsp_init_8bpc(k); }
inline void init_portable_8bpc(McKernels<uint8_t> *const k, int) { quolt_mc_dsp_init_c_8bpc(k); }
inline void init_16bpc(McKernels<uint16_t> *const k, int) { quolt_mc_dsp_init_16bpc(k); }
inline void init_portable_16bpc(McKernels<uint16_t> *const k, int) { quolt_mc_dsp_init_c_16bpc(k); }

// The table's member names: put_8tap_regular .. put_bilin, put_8tap_scaled_regular ..
// put_bilin_scaled, the same for prep, then avg .. resize.
inline std::string slot_name(const int i) {
    static const char *const pairs[10] = {"8tap_regular",        "8tap_regular_smooth",
                                          "8tap_regular_sharp",  "8tap_sharp_regular",
                                          "8tap_sharp_smooth",   "8tap_sharp",
                                          "8tap_smooth_regular", "8tap_smooth",
                                          "8tap_smooth_sharp",   "bilin"};
    static const char *const others[13] = {
        "avg",   "w_avg",   "mask",    "w_mask_444",      "w_mask_422",       "w_mask_420",
        "blend", "blend_v", "blend_h", "warp_affine_8x8", "warp_affine_8x8t", "emu_edge",
        "resize"};
    if (i >= 40) return others[i - 40];
    const std::string kind = i < 20 ? "put_" : "prep_";
    const std::string pair = pairs[i % 10];
    if ((i / 10) % 2 == 0) return kind + pair;
    // Scaled: put_8tap_scaled_regular, put_bilin_scaled.
    return i % 10 == 9 ? kind + "bilin_scaled" : kind + "8tap_scaled_" + pair.substr(5);
}

// ---- reference areas ----------------------------------------------------------------

// Source samples around a block: rows top .. bottom, columns -left .. stride -
// left - 1, sample (x, y) at (y - top) * stride + left + x.
template <typename pixel> struct Area {
    int top = 0, bottom = 0, left = 0;
    ptrdiff_t stride = 0; // samples
    std::vector<pixel> px;
    void init(const int top_, const int bottom_, const int left_, const ptrdiff_t stride_) {
        top = top_, bottom = bottom_, left = left_, stride = stride_;
        px.assign((size_t)(bottom - top + 1) * (size_t)stride, 0);
    }
    pixel &at(const int x, const int y) { return px[(size_t)((y - top) * stride + left + x)]; }
    int right() const { return (int)stride - left - 1; }
};

// How a call may read its source: rows first .. last, in the last row no
// column past last_col and, where first_col is known, in the first row no
// column before it (the rows between are within the area anyway).
struct Reach {
    int first, last, last_col;
    int first_col = INT_MIN;
};

// Where the guarded copy of a source ends: right after column last_col of the
// row at the highest address (rows downward, or upward with a negative
// stride), or, with kStart, right before column first_col of the first row.
enum class Guard { kEnd, kEndNegative, kStart };

// Calls f(guarded, plain, stride): the area's rows first .. last in guarded
// memory that ends (or starts) exactly at the reach, and the whole area in
// plain memory, both with the same layout (stride in bytes).
template <typename pixel, typename F>
void with_source(const Area<pixel> &a, const Reach &r, const Guard guard, F &&f) {
    const ptrdiff_t s = a.stride, sb = s * (ptrdiff_t)sizeof(pixel);
    const bool negative = guard == Guard::kEndNegative;
    std::vector<pixel> plain(a.px.size());
    for (int y = a.top; y <= a.bottom; y++) {
        const int to = negative ? a.bottom - y : y - a.top;
        memcpy(&plain[(size_t)(to * s)], &a.px[(size_t)((y - a.top) * s)], (size_t)sb);
    }
    if (guard == Guard::kStart) {
        // From column first_col of row first to column last_col of row last.
        const size_t from = (size_t)((r.first - a.top) * s + a.left + r.first_col);
        const size_t n = (size_t)((r.last - r.first) * s + r.last_col - r.first_col + 1);
        checkasm::Guarded g(n * sizeof(pixel), true);
        if (!g.p) return;
        pixel *const gp = (pixel *)g.p;
        memcpy(gp, &a.px[from], n * sizeof(pixel));
        f(gp - r.first * s - r.first_col, &plain[(size_t)(-a.top * s + a.left)], sb);
        return;
    }
    const size_t n = (size_t)((r.last - r.first) * s + a.left + r.last_col + 1);
    checkasm::Guarded g(n * sizeof(pixel));
    if (!g.p) return;
    pixel *const gp = (pixel *)g.p;
    for (int y = r.first; y <= r.last; y++) {
        const pixel *const row = &a.px[(size_t)((y - a.top) * s)];
        const size_t off = (size_t)((negative ? r.last - y : y - r.first) * s);
        memcpy(gp + off, row, (size_t)std::min<ptrdiff_t>(s, (ptrdiff_t)(n - off)) * sizeof(pixel));
    }
    if (negative)
        f(gp + r.last * s + a.left, &plain[(size_t)(a.bottom * s + a.left)], -sb);
    else
        f(gp - r.first * s + a.left, &plain[(size_t)(-a.top * s + a.left)], sb);
}

// Fills the area with samples up to maxv: uniform or 0/maxv noise, a
// constant, columns alternating 0 and maxv, or the pattern that drives a
// filter to its extremes (maxv where the horizontal and vertical taps over a
// sample have the same sign, for the outputs on a grid of `step` from a
// random origin; either polarity).
template <typename pixel>
void fill_area(Area<pixel> &a, checkasm::Rng &rng, const int8_t *const fh, const int8_t *const fv,
               const int maxv = 255, const int step = 8) {
    const int kind = rng.below(12);
    const int ox = rng.below(step), oy = rng.below(step), flip = rng.below(2);
    const int c = rng.range(0, maxv);
    for (int y = a.top; y <= a.bottom; y++)
        for (int x = -a.left; x <= a.right(); x++) {
            int v;
            if (kind < 5)
                v = rng.range(0, maxv);
            else if (kind < 8)
                v = rng.below(2) * maxv;
            else if (kind == 8)
                v = c;
            else if (kind == 9)
                v = ((x + ox) & 1) * maxv;
            else {
                const int ph = ((x + 3 + ox) % step + step) % step;
                const int pv = ((y + 3 + oy) % step + step) % step;
                const bool sh = !fh || fh[ph] > 0;
                const bool sv = !fv || fv[pv] > 0;
                v = ((sh == sv) != (flip != 0)) ? maxv : 0;
            }
            a.at(x, y) = (pixel)v;
        }
}

// Filter types of each FilterPair (horizontal, vertical): 0 regular, 1
// smooth, 2 sharp, 3 bilinear.
inline constexpr int pair_types[N_2D_FILTERS][2] = {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1},
                                                    {2, 2}, {1, 0}, {1, 1}, {1, 2}, {3, 3}};

// The taps a direction of `size` samples filters with at phase pos
// (sixteenths), null when pos is 0: blocks of 4 or less take the 4-tap sets.
inline const int8_t *taps_of(const int type, const int pos, const int size) {
    if (!pos) return nullptr;
    const int set = type == 3   ? SUBPEL_FILTER_BILINEAR
                    : size > 4  ? type
                    : type == 1 ? SUBPEL_FILTER_SMOOTH_4TAP
                                : SUBPEL_FILTER_REGULAR_4TAP;
    return quolt_mc_subpel_filters[set][pos - 1];
}

// ---- outputs ------------------------------------------------------------------------

// A dense block of n values on a 16-byte boundary with `margin` values of
// sentinel before and after it: the prep outputs, the compound inputs and
// the derived masks.
template <typename T> struct Dense {
    std::vector<T> mem;
    size_t at = 0, n = 0, margin = 0;
    void init(const size_t n_, const size_t margin_ = 64) {
        n = n_, margin = margin_;
        mem.assign(n + 2 * margin + 16 / sizeof(T), checkasm::sentinel<T>());
        at = margin + (16 - (uintptr_t)&mem[margin] % 16) % 16 / sizeof(T);
    }
    void reset() { std::fill(mem.begin(), mem.end(), checkasm::sentinel<T>()); }
    T *block() { return &mem[at]; }
    const T *block() const { return &mem[at]; }
};
// The block and both margins of two dense buffers.
template <typename T>
::testing::AssertionResult same_dense(const Dense<T> &got, const Dense<T> &exp,
                                      const char *what = "block") {
    ::testing::AssertionResult r = checkasm::same_array(got.block(), exp.block(), got.n, what);
    if (!r) return r;
    r = checkasm::same_array(got.block() - got.margin, exp.block() - exp.margin, got.margin,
                             "margin before the block");
    if (!r) return r;
    return checkasm::same_array(got.block() + got.n, exp.block() + exp.n, got.margin,
                                "margin after the block");
}

// The destination of a block w wide: rows of 16 bytes or more on 16-byte
// boundaries (pointer and stride), the others at any sample address.
template <typename pixel>
void init_dst(checkasm::Rng &rng, const int w, const int h, checkasm::Canvas<pixel> &got,
              checkasm::Canvas<pixel> &exp) {
    const int sz = (int)sizeof(pixel);
    const bool aligned = w * sz >= 16;
    const int extra = aligned ? 16 * rng.below(3) : sz * rng.below(24 / sz);
    const int misalign = aligned ? 0 : sz * rng.below(16 / sz);
    got.init(w, h, 16, 16, extra, misalign);
    exp.init(w, h, 16, 16, extra, misalign);
}

// Blend weights 0..64: uniform, only the extremes, or one value.
inline void fill_mask(checkasm::Rng &rng, uint8_t *const m, const size_t n) {
    const int kind = rng.below(4), c = rng.range(0, 64);
    for (size_t i = 0; i < n; i++)
        m[i] = (uint8_t)(kind == 0 ? c : kind == 1 ? 64 * rng.below(2) : rng.range(0, 64));
}

// ---- scaled steps -------------------------------------------------------------------

// A position fraction: often an extreme (phase 0 with and without low bits,
// phase 1, phase 15 at both ends).
inline int fraction(checkasm::Rng &rng) {
    static const int special[] = {0, 1, 63, 64, 511, 512, 960, 1023};
    return rng.chance(3) ? special[rng.below(8)] : rng.below(1024);
}
// A step of 64 .. 2048 (the reference at most twice and at least a sixteenth
// of the current size), often an extreme or a whole number of samples.
inline int step(checkasm::Rng &rng) {
    static const int special[] = {64, 65, 1023, 1024, 1025, 2047, 2048};
    return rng.chance(3) ? special[rng.below(7)] : rng.range(64, 2048);
}
// A vertical step for path k: 1024, 2048, or any other.
inline int vstep(checkasm::Rng &rng, const int k) {
    if (k < 2) return 1024 << k;
    static const int special[] = {64, 65, 1023, 1025, 1536, 2047};
    if (rng.chance(2)) return special[rng.below(6)];
    int v;
    do v = rng.range(64, 2047);
    while (v == 1024);
    return v;
}

// ---- edge emulation -----------------------------------------------------------------

// A block position along a side: wholly before the plane, across its start,
// inside, across its end, wholly past it (b the block's size, i the plane's).
inline int emu_pos(checkasm::Rng &rng, const int kind, const int b, const int i) {
    switch (kind) {
    case 0:
        return -b - rng.below(8);
    case 1:
        return -rng.range(1, std::max(1, b - 1));
    case 2:
        return i >= b ? rng.range(0, i - b) : rng.range(i - b, 0);
    case 3:
        return i - b + rng.range(1, std::max(1, b - 1));
    default:
        return i + rng.below(8);
    }
}

// ---- super-resolution ---------------------------------------------------------------

// The steps and start positions of super-resolution as the frame set-up
// derives them from the coded width d and the upscaled width u of a plane.
struct Superres {
    int dx, mx0;
};
inline Superres superres(const int d, const int u) {
    const int64_t step = (((int64_t)d << 14) + u / 2) / u;
    const int64_t err = u * step - ((int64_t)d << 14);
    const int64_t mx0 = ((-(((int64_t)u - d) << 13) + u / 2) / u + 128 - err / 2) & 0x3FFF;
    return {(int)step, (int)mx0};
}

// A plane's widths under super-resolution with denominator den (9..16) of
// the upscaled luma width u, with the horizontal subsampling sh: the output
// width, the source width the callers pass (the coded width rounded up to 8)
// and the plane's step and start. False when the coded width is u itself.
struct SuperresPlane {
    int dst_w, src_w;
    Superres sr;
};
inline bool superres_plane(const int u, const int den, const int sh, SuperresPlane &p) {
    const int d = std::max((u * 8 + den / 2) / den, std::min(16, u));
    if (d == u) return false;
    p.dst_w = (u + sh) >> sh;
    p.src_w = (((d + 7) & ~7) + sh) >> sh;
    p.sr = superres((d + sh) >> sh, p.dst_w);
    return true;
}

// ---- warps --------------------------------------------------------------------------

struct WarpModel {
    int16_t abcd[4];
    int mx, my;
};

// A multiple of 64 in -max .. max (shears are reduced to multiples of 64).
inline int shear(checkasm::Rng &rng, const int max, const bool at_max) {
    const int m = max / 64;
    const int v = at_max ? m : rng.range(0, m);
    return (rng.below(2) ? -v : v) * 64;
}

// Kind 1: no shear, position 0; kind 2: no shear at filter row 93
// (-2, 8, -22, 87, 72, -21, 8, -2) in both passes; otherwise shears that
// the warp setup accepts (4 |alpha| + 7 |beta| and 4 (|gamma| + |delta|)
// below 65536), often at their limits, and the callers' positions: the
// fraction of the block's centre less 4 alpha + 7 beta (4 gamma + 4 delta),
// down to a multiple of 64.
inline WarpModel warp_model(checkasm::Rng &rng, const int kind) {
    WarpModel m{{0, 0, 0, 0}, 0, 0};
    if (kind == 1) return m;
    if (kind == 2) {
        m.mx = m.my = 29 * 1024;
        return m;
    }
    const int a = rng.chance(4) ? 0 : shear(rng, 16320, rng.chance(8));
    const int b = shear(rng, (65535 - 4 * abs(a)) / 7, rng.chance(3));
    const int c = rng.chance(4) ? 0 : shear(rng, 16320, rng.chance(8));
    const int d = shear(rng, 16383 - abs(c), rng.chance(3));
    m.abcd[0] = (int16_t)a, m.abcd[1] = (int16_t)b, m.abcd[2] = (int16_t)c, m.abcd[3] = (int16_t)d;
    const int fx = rng.chance(8) ? 65535 * rng.below(2) : rng.below(65536);
    const int fy = rng.chance(8) ? 65535 * rng.below(2) : rng.below(65536);
    m.mx = (fx - 4 * a - 7 * b) & ~63;
    m.my = (fy - 4 * c - 4 * d) & ~63;
    return m;
}

// The filter index of a position (1/65536 sample).
inline int warp_index(const int pos) { return 64 + ((pos + 512) >> 10); }

// Whether every index the model's block uses lies inside the table; widens
// [lowest, highest] to them.
inline ::testing::AssertionResult warp_indices_inside(const WarpModel &m, int &lowest,
                                                      int &highest) {
    for (int x = 0; x < 8; x++) {
        for (int r = 0; r < 23; r++) {
            // Rows 0 .. 14 horizontally, 0 .. 7 vertically (r - 15).
            const int i = r < 15 ? warp_index(m.mx + r * m.abcd[1] + x * m.abcd[0])
                                 : warp_index(m.my + (r - 15) * m.abcd[3] + x * m.abcd[2]);
            if (i < 0 || i > 192)
                return ::testing::AssertionFailure()
                       << (r < 15 ? "horizontal" : "vertical") << " index " << i;
            lowest = std::min(lowest, i), highest = std::max(highest, i);
        }
    }
    return ::testing::AssertionSuccess();
}

// Fills a warp case's area: flat (kind 0), the extremes of row 93 for output
// (ox, oy) (kind 2: maxv under the positive taps of rows under positive
// taps, and the reverse), or noise.
template <typename pixel>
void fill_warp_area(Area<pixel> &a, checkasm::Rng &rng, const int kind, const int maxv) {
    const int ox = rng.below(8), oy = rng.below(8), flip = rng.below(2);
    const int flat = rng.range(0, maxv), noise = rng.below(3);
    const int8_t *const f93 = quolt_mc_warp_filter[93];
    for (int y = a.top; y <= a.bottom; y++)
        for (int x = -a.left; x <= a.right(); x++) {
            int v;
            if (kind == 0)
                v = flat;
            else if (kind == 2 && x - ox >= -3 && x - ox <= 4 && y - oy >= -3 && y - oy <= 4)
                v = ((f93[x - ox + 3] > 0) == (f93[y - oy + 3] > 0)) != (flip != 0) ? maxv : 0;
            else
                v = noise ? rng.range(0, maxv) : maxv * rng.below(2);
            a.at(x, y) = (pixel)v;
        }
}

// Both warps of a table (the slot under test) against the portable ones on
// `iterations` models: the source rows -3 .. 11, read from guarded memory
// that ends right after column last_col of row 11 or, where the routine
// reads no column before -3 (max_slack 0), starts right at column -3 of row
// -3; the area starts up to max_slack columns before -3. 8x8 rows 16-byte
// aligned for 16-bit pixels and at any alignment for 8-bit ones, 8x8t rows
// 16-byte aligned. The shears at their limits reach both ends of the table.
template <typename pixel>
void check_warp(const checkasm::Slot<McKernels<pixel>> &s, const int iterations,
                const int max_slack, const int last_col) {
    using Mc = McKernels<pixel>;
    const bool t = s.index == CHECKASM_SLOT(Mc, warp_affine_8x8t);
    const int maxv = (1 << s.bitdepth) - 1;
    int lowest = 192, highest = 0;
    for (int iter = 0; iter < iterations; iter++) {
        const int kind = iter % 8;
        const WarpModel m = warp_model(s.rng, kind);
        const int16_t *const abcd = m.abcd;
        const int mx = m.mx, my = m.my;
        ASSERT_TRUE(warp_indices_inside(m, lowest, highest));
        Area<pixel> area;
        const int left = 3 + s.rng.below(max_slack + 1);
        area.init(-3, 11, left, left + last_col + 5 + s.rng.below(32));
        fill_warp_area(area, s.rng, kind, maxv);
        Reach reach{-3, 11, last_col};
        Guard guard = Guard::kEnd;
        if (!max_slack && s.rng.chance(2)) reach.first_col = -3, guard = Guard::kStart;
        char what[128];
        snprintf(what, sizeof(what), "abcd %d %d %d %d mx %d my %d%s", abcd[0], abcd[1], abcd[2],
                 abcd[3], mx, my, guard == Guard::kStart ? " (start guarded)" : "");
        with_source<pixel>(area, reach, guard, [&](const pixel *gs, const pixel *ps, ptrdiff_t ss) {
            if (!t) {
                checkasm::Canvas<pixel> got, exp;
                const bool aligned = sizeof(pixel) == 2;
                const int extra = aligned ? 16 * s.rng.below(3) : s.rng.below(24);
                const int misalign = aligned ? 0 : s.rng.below(16);
                got.init(8, 8, 16, 16, extra, misalign);
                exp.init(8, 8, 16, 16, extra, misalign);
                got.fill(checkasm::sentinel<pixel>());
                exp.fill(checkasm::sentinel<pixel>());
                s.ref.warp_affine_8x8(exp.block(), exp.stride, ps, ss, abcd, mx, my, maxv);
                checkasm::call([&] {
                    s.tst.warp_affine_8x8(got.block(), got.stride, gs, ss, abcd, mx, my, maxv);
                });
                ASSERT_TRUE(checkasm::same(got, exp)) << what;
            } else {
                // The stride a multiple of 8 values.
                checkasm::Canvas<int16_t> got, exp;
                const int extra = 16 * s.rng.below(3);
                got.init(8, 8, 8, 16, extra, 0);
                exp.init(8, 8, 8, 16, extra, 0);
                got.fill(checkasm::sentinel<int16_t>());
                exp.fill(checkasm::sentinel<int16_t>());
                const ptrdiff_t ts = got.stride / 2;
                s.ref.warp_affine_8x8t(exp.block(), ts, ps, ss, abcd, mx, my, maxv);
                checkasm::call(
                    [&] { s.tst.warp_affine_8x8t(got.block(), ts, gs, ss, abcd, mx, my, maxv); });
                ASSERT_TRUE(checkasm::same(got, exp)) << what;
            }
        });
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 192);
}

} // namespace checkasm_mc
