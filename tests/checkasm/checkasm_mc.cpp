// Kernel checker: the 8-bit unscaled interpolation slots (put and prep of the
// nine 8-tap filter pairs and bilinear) and the two 8x8 affine warps
// (checkasm_mc.h).
//
// Sources are read from guarded memory whose last row ends exactly where the
// slot's documented reach ends, so any read beyond faults; the portable
// kernel reads an identical copy with room around it. Outputs are compared
// whole, margins included.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "checkasm.h"
#include "checkasm_mc.h"

namespace {

using Mc = McKernels<uint8_t>;
using checkasm_mc::Area;
using checkasm_mc::Guard;
using checkasm_mc::Reach;
using checkasm_mc::fill_area;
using checkasm_mc::pair_types;
using checkasm_mc::taps_of;
using checkasm_mc::with_source;

const int kPut0 = CHECKASM_SLOT(Mc, put[0]), kPrep0 = CHECKASM_SLOT(Mc, prep[0]);
const int kWarp = CHECKASM_SLOT(Mc, warp_affine_8x8), kWarpT = CHECKASM_SLOT(Mc, warp_affine_8x8t);

bool covers(const int i) {
    return (i >= kPut0 && i < kPut0 + N_2D_FILTERS) || (i >= kPrep0 && i < kPrep0 + N_2D_FILTERS) ||
           i == kWarp || i == kWarpT;
}

// ---- interpolation -----------------------------------------------------------------------

// The reach of an unscaled put or prep slot (columns past the block's last
// one: 8-tap up to 5 past the filter's, bilinear up to 7 past the block).
Reach interp_reach(const bool bilin, const int w, const int h, const int mx, const int my) {
    if (!mx && !my) return {0, h - 1, w - 1};
    if (bilin) {
        const int cols = !mx ? w - 1 : w == 2 ? 3 : w == 4 ? 7 : w + 7;
        return {0, my ? h : h - 1, cols};
    }
    const int first = my ? -3 : 0, last = my ? h + 3 : h - 1;
    if (!mx) return {first, last, w <= 4 ? 3 : w - 1};
    if (!my) return {first, last, w <= 4 ? 6 : w + 4};
    return {first, last, w <= 4 ? 6 : w + 8};
}

void interp_case(const checkasm::Slot<Mc> &s, const bool prep, const int w, const int h,
                 const int mx, const int my) {
    const int pair = s.index - (prep ? kPrep0 : kPut0);
    const bool bilin = pair == FILTER_2D_BILINEAR;
    const Reach reach = interp_reach(bilin, w, h, mx, my);
    Area<uint8_t> a;
    const int left = 8 + s.rng.below(8);
    a.init(-3, h + 4, left, left + w + 16 + s.rng.below(48));
    fill_area(a, s.rng, taps_of(pair_types[pair][0], mx, w), taps_of(pair_types[pair][1], my, h));
    const bool negative = s.rng.chance(8);
    const Guard guard = negative ? Guard::kEndNegative : Guard::kEnd;
    char what[96];
    snprintf(what, sizeof(what), "%dx%d mx %d my %d stride %s%d", w, h, mx, my, negative ? "-" : "",
             (int)a.stride);
    if (!prep) {
        // Rows of 16 pixels or more are stored aligned.
        checkasm::Canvas<uint8_t> got, exp;
        const int extra = w >= 16 ? 16 * s.rng.below(3) : s.rng.below(24);
        const int misalign = w >= 16 ? 0 : s.rng.below(16);
        got.init(w, h, 16, 16, extra, misalign);
        exp.init(w, h, 16, 16, extra, misalign);
        with_source(a, reach, guard, [&](const uint8_t *gs, const uint8_t *ps, ptrdiff_t ss) {
            got.fill(checkasm::sentinel<uint8_t>());
            exp.fill(checkasm::sentinel<uint8_t>());
            s.ref.put[pair](exp.block(), exp.stride, ps, ss, w, h, mx, my, 255);
            checkasm::call(
                [&] { s.tst.put[pair](got.block(), got.stride, gs, ss, w, h, mx, my, 255); });
            ASSERT_TRUE(checkasm::same(got, exp)) << what;
        });
    } else {
        // A dense block of w x h values on a 16-byte boundary, margins around.
        checkasm_mc::Dense<int16_t> got, exp;
        got.init((size_t)w * h);
        exp.init((size_t)w * h);
        with_source(a, reach, guard, [&](const uint8_t *gs, const uint8_t *ps, ptrdiff_t ss) {
            got.reset();
            exp.reset();
            s.ref.prep[pair](exp.block(), ps, ss, w, h, mx, my, 255);
            checkasm::call([&] { s.tst.prep[pair](got.block(), gs, ss, w, h, mx, my, 255); });
            ASSERT_TRUE(checkasm_mc::same_dense(got, exp)) << what;
        });
    }
}

// The heights callers pass: even, 6, 12 and 24 from overlapped prediction.
const int kHeights[] = {2, 4, 6, 8, 12, 16, 24, 32, 64, 128};

void check_interp(const checkasm::Slot<Mc> &s, const bool prep) {
    const int min_w = prep ? 4 : 2;
    // Every width at every height, on the copy, horizontal, vertical and
    // two-pass paths.
    for (int w = min_w; w <= 128; w *= 2)
        for (const int h : kHeights)
            for (int path = 0; path < 4; path++) {
                const int mx = path & 1 ? s.rng.range(1, 15) : 0;
                const int my = path & 2 ? s.rng.range(1, 15) : 0;
                interp_case(s, prep, w, h, mx, my);
                if (::testing::Test::HasFatalFailure()) return;
            }
    // Every pair of positions at every width, on heights around the switch
    // from the 4-tap to the 8-tap vertical sets (h < 6).
    for (int w = min_w; w <= 128; w *= 2)
        for (int mx = 0; mx < 16; mx++)
            for (int my = 0; my < 16; my++) {
                interp_case(s, prep, w, 2 + 2 * s.rng.below(4), mx, my);
                if (::testing::Test::HasFatalFailure()) return;
            }
}

void check(const checkasm::Slot<Mc> &s) {
    if (s.index == kWarp || s.index == kWarpT) return checkasm_mc::check_warp<uint8_t>(s, 4000, 7, 12);
    check_interp(s, s.index >= kPrep0);
}

} // namespace

CHECKASM_FAMILY_SLOTS(mc8_interp_warp, "mc", McKernels<uint8_t>, 8, checkasm_mc::init_8bpc,
                      checkasm_mc::init_portable_8bpc, checkasm_mc::slot_name, check, covers);
