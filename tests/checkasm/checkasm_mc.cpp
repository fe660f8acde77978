// Kernel checker: the 8-bit unscaled interpolation slots (put and prep of the
// nine 8-tap filter pairs and bilinear) and the two 8x8 affine warps.
//
// Sources are read from guarded memory whose last row ends exactly where the
// slot's documented reach ends, so any read beyond faults; the portable
// kernel reads an identical copy with room around it. Outputs are compared
// whole, margins included.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "checkasm.h"
#include "checkasm_mc.h"
#include "tables.h"

namespace {

using Mc = McKernels<uint8_t>;
using checkasm::Rng;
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
    Area a;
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

// ---- warp ----------------------------------------------------------------------------------

// A multiple of 64 in -max .. max (shears are reduced to multiples of 64).
int shear(Rng &rng, const int max, const bool at_max) {
    const int m = max / 64;
    const int v = at_max ? m : rng.range(0, m);
    return (rng.below(2) ? -v : v) * 64;
}

// The filter index of a position (1/65536 pixel).
int warp_index(const int pos) { return 64 + ((pos + 512) >> 10); }

void check_warp(const checkasm::Slot<Mc> &s) {
    const bool t = s.index == kWarpT;
    int lowest = 192, highest = 0;
    for (int iter = 0; iter < 4000; iter++) {
        const int kind = iter % 8;
        int16_t abcd[4] = {0, 0, 0, 0};
        int mx = 0, my = 0;
        if (kind != 1 && kind != 2) {
            // Shears that the warp setup accepts (4 |alpha| + 7 |beta| and
            // 4 (|gamma| + |delta|) below 65536), often at their limits, and
            // the callers' positions: the fraction of the block's centre
            // less 4 alpha + 7 beta (4 gamma + 4 delta), down to a multiple of 64.
            const int a = s.rng.chance(4) ? 0 : shear(s.rng, 16320, s.rng.chance(8));
            const int b = shear(s.rng, (65535 - 4 * abs(a)) / 7, s.rng.chance(3));
            const int c = s.rng.chance(4) ? 0 : shear(s.rng, 16320, s.rng.chance(8));
            const int d = shear(s.rng, 16383 - abs(c), s.rng.chance(3));
            abcd[0] = (int16_t)a, abcd[1] = (int16_t)b, abcd[2] = (int16_t)c, abcd[3] = (int16_t)d;
            const int fx = s.rng.chance(8) ? 65535 * s.rng.below(2) : s.rng.below(65536);
            const int fy = s.rng.chance(8) ? 65535 * s.rng.below(2) : s.rng.below(65536);
            mx = (fx - 4 * a - 7 * b) & ~63;
            my = (fy - 4 * c - 4 * d) & ~63;
        } else if (kind == 2) {
            // No shear at row 93, (-2, 8, -22, 87, 72, -21, 8, -2), in both passes.
            mx = my = 29 * 1024;
        }
        // Every index the call uses is inside the table.
        for (int x = 0; x < 8; x++) {
            for (int r = 0; r < 15; r++) {
                const int i = warp_index(mx + r * abcd[1] + x * abcd[0]);
                ASSERT_TRUE(i >= 0 && i <= 192) << "horizontal index " << i;
                lowest = std::min(lowest, i), highest = std::max(highest, i);
            }
            for (int y = 0; y < 8; y++) {
                const int i = warp_index(my + y * abcd[3] + x * abcd[2]);
                ASSERT_TRUE(i >= 0 && i <= 192) << "vertical index " << i;
                lowest = std::min(lowest, i), highest = std::max(highest, i);
            }
        }
        // 15 rows of columns -3 .. 12 around the block's origin; a flat
        // source, or the extremes of row 93 for output (ox, oy) (255 under
        // the positive taps of rows under positive taps, and the reverse),
        // or noise.
        Area area;
        const int left = 3 + s.rng.below(8);
        area.init(-3, 11, left, left + 16 + s.rng.below(32));
        const int8_t *const f93 = quolt_mc_warp_filter[93];
        const int ox = s.rng.below(8), oy = s.rng.below(8), flip = s.rng.below(2);
        const int flat = s.rng.below(256), noise = s.rng.below(3);
        for (int y = -3; y <= 11; y++)
            for (int x = -left; x <= area.right(); x++) {
                int v;
                if (kind == 0)
                    v = flat;
                else if (kind == 2 && x - ox >= -3 && x - ox <= 4 && y - oy >= -3 && y - oy <= 4)
                    v = ((f93[x - ox + 3] > 0) == (f93[y - oy + 3] > 0)) != (flip != 0) ? 255 : 0;
                else
                    v = noise ? s.rng.below(256) : 255 * s.rng.below(2);
                area.at(x, y) = (uint8_t)v;
            }
        char what[128];
        snprintf(what, sizeof(what), "abcd %d %d %d %d mx %d my %d", abcd[0], abcd[1], abcd[2],
                 abcd[3], mx, my);
        const Reach reach{-3, 11, 12};
        if (!t) {
            checkasm::Canvas<uint8_t> got, exp;
            const int extra = s.rng.below(24), misalign = s.rng.below(16);
            got.init(8, 8, 16, 16, extra, misalign);
            exp.init(8, 8, 16, 16, extra, misalign);
            with_source(
                area, reach, Guard::kEnd, [&](const uint8_t *gs, const uint8_t *ps, ptrdiff_t ss) {
                    got.fill(checkasm::sentinel<uint8_t>());
                    exp.fill(checkasm::sentinel<uint8_t>());
                    s.ref.warp_affine_8x8(exp.block(), exp.stride, ps, ss, abcd, mx, my, 255);
                    checkasm::call([&] {
                        s.tst.warp_affine_8x8(got.block(), got.stride, gs, ss, abcd, mx, my, 255);
                    });
                    ASSERT_TRUE(checkasm::same(got, exp)) << what;
                });
        } else {
            // Rows on 16-byte boundaries, the stride a multiple of 8 values.
            checkasm::Canvas<int16_t> got, exp;
            const int extra = 16 * s.rng.below(3);
            got.init(8, 8, 8, 16, extra, 0);
            exp.init(8, 8, 8, 16, extra, 0);
            const ptrdiff_t ts = got.stride / 2;
            with_source(area, reach, Guard::kEnd,
                        [&](const uint8_t *gs, const uint8_t *ps, ptrdiff_t ss) {
                            got.fill(checkasm::sentinel<int16_t>());
                            exp.fill(checkasm::sentinel<int16_t>());
                            s.ref.warp_affine_8x8t(exp.block(), ts, ps, ss, abcd, mx, my, 255);
                            checkasm::call([&] {
                                s.tst.warp_affine_8x8t(got.block(), ts, gs, ss, abcd, mx, my, 255);
                            });
                            ASSERT_TRUE(checkasm::same(got, exp)) << what;
                        });
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    // The shears at their limits reach both ends of the table.
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 192);
}

void check(const checkasm::Slot<Mc> &s) {
    if (s.index == kWarp || s.index == kWarpT) return check_warp(s);
    check_interp(s, s.index >= kPrep0);
}

} // namespace

CHECKASM_FAMILY_SLOTS(mc8_interp_warp, "mc", McKernels<uint8_t>, 8, checkasm_mc::init_8bpc,
                      checkasm_mc::init_portable_8bpc, checkasm_mc::slot_name, check, covers);
