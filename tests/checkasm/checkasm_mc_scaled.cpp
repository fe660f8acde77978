// Kernel checker: the 8-bit scaled interpolation slots (put and prep of the
// ten filter pairs, references of another size).
//
// Every width at every height the callers pass, for each of the three
// vertical-step paths (dy 1024, 2048 and any other step), with positions and
// steps at their extremes and at random. Sources are read from guarded
// memory that ends (or starts) exactly where the routines' reads may end (or
// start): rows -3 .. (((h - 1) dy + my) >> 10) + 4; columns -1 .. 6 at w = 2,
// -1 .. 14 at w = 4, and from 3 before to 4 after each column's integer
// position otherwise. Outputs are compared whole, margins included.
#include <algorithm>
#include <cstdio>

#include "checkasm.h"
#include "checkasm_mc.h"

namespace {

using Mc = McKernels<uint8_t>;
using checkasm::Rng;
using namespace checkasm_mc;

const int kPut0 = CHECKASM_SLOT(Mc, put_scaled[0]), kPrep0 = CHECKASM_SLOT(Mc, prep_scaled[0]);

bool covers(const int i) {
    return (i >= kPut0 && i < kPut0 + N_2D_FILTERS) || (i >= kPrep0 && i < kPrep0 + N_2D_FILTERS);
}

struct Case {
    int w, h, mx, my, dx, dy;
};

// The reach of a scaled slot, rows and columns relative to the block's
// top-left integer source position.
Reach scaled_reach(const Case &c) {
    const int last_row = (((c.h - 1) * c.dy + c.my) >> 10) + 4;
    const int last_off = (c.mx + (c.w - 1) * c.dx) >> 10;
    const int last_col = c.w == 2 ? 6 : c.w == 4 ? 14 : last_off + 4;
    Reach r{-3, last_row, last_col};
    r.first_col = c.w <= 4 ? -1 : -3;
    return r;
}

void scaled_case(const checkasm::Slot<Mc> &s, const bool prep, const Case &c) {
    const int pair = s.index - (prep ? kPrep0 : kPut0);
    const Reach reach = scaled_reach(c);
    // The portable kernels read columns -3 .. last offset + 4 whatever the width.
    const int cols = std::max(reach.last_col, ((c.mx + (c.w - 1) * c.dx) >> 10) + 4);
    Area<uint8_t> a;
    const int left = 3 + s.rng.below(8);
    a.init(-3, reach.last + 1 + s.rng.below(3), left, left + cols + 1 + s.rng.below(40));
    const int *const types = pair_types[pair];
    fill_area(a, s.rng, taps_of(types[0], (c.mx >> 6) & 15, c.w),
                           taps_of(types[1], (c.my >> 6) & 15, c.h));
    const int g = s.rng.below(8);
    const Guard guard = g == 0 ? Guard::kEndNegative : g < 3 ? Guard::kStart : Guard::kEnd;
    char what[128];
    snprintf(what, sizeof(what), "%dx%d mx %d my %d dx %d dy %d stride %s%d%s", c.w, c.h, c.mx,
             c.my, c.dx, c.dy, guard == Guard::kEndNegative ? "-" : "", (int)a.stride,
             guard == Guard::kStart ? " (start guarded)" : "");
    if (!prep) {
        // No alignment: any stride, any offset.
        checkasm::Canvas<uint8_t> got, exp;
        const int extra = s.rng.below(24), misalign = s.rng.below(16);
        got.init(c.w, c.h, 16, 1, extra, misalign);
        exp.init(c.w, c.h, 16, 1, extra, misalign);
        with_source(
            a, reach, guard, [&](const uint8_t *gs, const uint8_t *ps, ptrdiff_t ss) {
                got.fill(checkasm::sentinel<uint8_t>());
                exp.fill(checkasm::sentinel<uint8_t>());
                s.ref.put_scaled[pair](exp.block(), exp.stride, ps, ss, c.w, c.h, c.mx, c.my, c.dx,
                                       c.dy, 255);
                checkasm::call([&] {
                    s.tst.put_scaled[pair](got.block(), got.stride, gs, ss, c.w, c.h, c.mx, c.my,
                                           c.dx, c.dy, 255);
                });
                ASSERT_TRUE(checkasm::same(got, exp)) << what;
            });
    } else {
        Dense<int16_t> got, exp;
        got.init((size_t)c.w * c.h);
        exp.init((size_t)c.w * c.h);
        with_source(
            a, reach, guard, [&](const uint8_t *gs, const uint8_t *ps, ptrdiff_t ss) {
                got.reset();
                exp.reset();
                s.ref.prep_scaled[pair](exp.block(), ps, ss, c.w, c.h, c.mx, c.my, c.dx, c.dy,
                                        255);
                checkasm::call([&] {
                    s.tst.prep_scaled[pair](got.block(), gs, ss, c.w, c.h, c.mx, c.my, c.dx, c.dy,
                                            255);
                });
                ASSERT_TRUE(same_dense(got, exp)) << what;
            });
    }
}

// The heights callers pass: even, 6, 12 and 24 from overlapped prediction.
const int kHeights[] = {2, 4, 6, 8, 12, 16, 24, 32, 64, 128};

void check(const checkasm::Slot<Mc> &s) {
    const bool prep = s.index >= kPrep0;
    const int min_w = prep ? 4 : 2;
    const auto run = [&](const Case &c) {
        scaled_case(s, prep, c);
        return !::testing::Test::HasFatalFailure();
    };
    // Every width at every height on each path.
    for (int w = min_w; w <= 128; w *= 2)
        for (const int h : kHeights)
            for (int k = 0; k < 3; k++)
                if (!run({w, h, fraction(s.rng), fraction(s.rng), step(s.rng), vstep(s.rng, k)}))
                    return;
    // Odd heights (not 5, whose vertical set the portable kernels choose by
    // h > 4) at widths of 8 and more, which produce one row per turn.
    for (int w = 8; w <= 128; w *= 2)
        for (const int h : {1, 3, 7, 9, 15})
            for (int k = 0; k < 3; k++)
                if (!run({w, h, fraction(s.rng), fraction(s.rng), step(s.rng), vstep(s.rng, k)}))
                    return;
    // The extremes of the column gathers at w = 2 and 4 (the last column's
    // offset 2 or 6), unit columns everywhere (mx 0, dx 1024), rows that keep
    // their window (dy 64), and the last phase at every width.
    for (int w = min_w; w <= 128; w *= 2)
        for (int k = 0; k < 3; k++) {
            const int h = kHeights[s.rng.below(10)];
            if (!run({w, h, 1023, fraction(s.rng), 2048, vstep(s.rng, k)})) return;
            if (!run({w, h, 0, 0, 1024, k == 2 ? 1023 : 1024 << k})) return;
            if (!run({w, h, 960 + s.rng.below(64), 960 + s.rng.below(64), step(s.rng),
                      vstep(s.rng, k)}))
                return;
            if (!run({w, std::max(h, 16), fraction(s.rng), fraction(s.rng), step(s.rng), 64}))
                return;
        }
    // The tallest blocks at the largest step read the most rows.
    for (int w = min_w; w <= 128; w *= 4)
        if (!run({w, 128, 1023, 1023, step(s.rng), 2047})) return;
}

} // namespace

CHECKASM_FAMILY_SLOTS(mc8_scaled, "mc", McKernels<uint8_t>, 8, init_8bpc,
                      init_portable_8bpc, slot_name, check, covers);
