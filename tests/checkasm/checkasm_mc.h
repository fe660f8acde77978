// Kernel checker: the 8-bit motion-compensation table, shared by the files
// that check its slots (each registers the slots it covers with
// CHECKASM_FAMILY_SLOTS and these initialisers and names).
#pragma once

#include <algorithm>
#include <climits>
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

// Source pixels around a block: rows top .. bottom, columns -left .. stride -
// left - 1, pixel (x, y) at (y - top) * stride + left + x.
struct Area {
    int top = 0, bottom = 0, left = 0;
    ptrdiff_t stride = 0;
    std::vector<uint8_t> px;
    void init(const int top_, const int bottom_, const int left_, const ptrdiff_t stride_) {
        top = top_, bottom = bottom_, left = left_, stride = stride_;
        px.assign((size_t)(bottom - top + 1) * (size_t)stride, 0);
    }
    uint8_t &at(const int x, const int y) { return px[(size_t)((y - top) * stride + left + x)]; }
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
// plain memory, both with the same layout.
inline void with_source(const Area &a, const Reach &r, const Guard guard,
                        const std::function<void(const uint8_t *, const uint8_t *, ptrdiff_t)> &f) {
    const ptrdiff_t s = a.stride;
    const bool negative = guard == Guard::kEndNegative;
    std::vector<uint8_t> plain(a.px.size());
    for (int y = a.top; y <= a.bottom; y++) {
        const int to = negative ? a.bottom - y : y - a.top;
        memcpy(&plain[(size_t)(to * s)], &a.px[(size_t)((y - a.top) * s)], (size_t)s);
    }
    if (guard == Guard::kStart) {
        // From column first_col of row first to column last_col of row last.
        const size_t from = (size_t)((r.first - a.top) * s + a.left + r.first_col);
        const size_t n = (size_t)((r.last - r.first) * s + r.last_col - r.first_col + 1);
        checkasm::Guarded g(n, true);
        if (!g.p) return;
        memcpy(g.p, &a.px[from], n);
        f(g.p - r.first * s - r.first_col, &plain[(size_t)(-a.top * s + a.left)], s);
        return;
    }
    const size_t n = (size_t)((r.last - r.first) * s + a.left + r.last_col + 1);
    checkasm::Guarded g(n);
    if (!g.p) return;
    for (int y = r.first; y <= r.last; y++) {
        const uint8_t *const row = &a.px[(size_t)((y - a.top) * s)];
        const size_t off = (size_t)((negative ? r.last - y : y - r.first) * s);
        memcpy(g.p + off, row, (size_t)std::min<ptrdiff_t>(s, (ptrdiff_t)(n - off)));
    }
    if (negative)
        f(g.p + r.last * s + a.left, &plain[(size_t)(a.bottom * s + a.left)], -s);
    else
        f(g.p - r.first * s + a.left, &plain[(size_t)(-a.top * s + a.left)], s);
}

// Fills the area: uniform or 0/255 noise, a constant, columns alternating 0
// and 255, or the pattern that drives a filter to its extremes (255 where the
// horizontal and vertical taps over a pixel have the same sign, for the
// outputs every 8 columns and rows from a random origin; either polarity).
inline void fill_area(Area &a, checkasm::Rng &rng, const int8_t *const fh,
                      const int8_t *const fv) {
    const int kind = rng.below(12);
    const int ox = rng.below(8), oy = rng.below(8), flip = rng.below(2), c = rng.below(256);
    for (int y = a.top; y <= a.bottom; y++)
        for (int x = -a.left; x <= a.right(); x++) {
            int v;
            if (kind < 5)
                v = rng.below(256);
            else if (kind < 8)
                v = rng.below(2) * 255;
            else if (kind == 8)
                v = c;
            else if (kind == 9)
                v = ((x + ox) & 1) * 255;
            else {
                const bool ph = !fh || fh[(x + 3 + ox) & 7] > 0;
                const bool pv = !fv || fv[(y + 3 + oy) & 7] > 0;
                v = ((ph == pv) != (flip != 0)) ? 255 : 0;
            }
            a.at(x, y) = (uint8_t)v;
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

} // namespace checkasm_mc
