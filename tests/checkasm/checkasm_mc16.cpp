// Kernel checker: every slot of the 16-bit motion-compensation table at 10
// and at 12 bits, with samples up to the largest value.
//
// Sources are read from guarded memory that starts right at the first column
// a slot may read in its first row or ends right after the last column it
// may read in its last row, so any read beyond faults; the portable kernel
// reads an identical copy with room around it. Outputs are compared whole, margins
// included, allowing only each slot's documented over-write to the right.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "checkasm.h"
#include "checkasm_mc.h"

namespace {

using Mc = McKernels<uint16_t>;
using checkasm::Rng;
using namespace checkasm_mc;

const int kPut0 = CHECKASM_SLOT(Mc, put[0]), kPutScaled0 = CHECKASM_SLOT(Mc, put_scaled[0]);
const int kPrep0 = CHECKASM_SLOT(Mc, prep[0]), kPrepScaled0 = CHECKASM_SLOT(Mc, prep_scaled[0]);

// ---- outputs --------------------------------------------------------------------------------

// A put destination (checkasm_mc.h: rows of 8 pixels or more on 16-byte
// boundaries), filled with the sentinel.
void fresh_dst(Rng &rng, const int w, const int h, checkasm::Canvas<uint16_t> &got,
               checkasm::Canvas<uint16_t> &exp) {
    init_dst(rng, w, h, got, exp);
    got.fill(checkasm::sentinel<uint16_t>());
    exp.fill(checkasm::sentinel<uint16_t>());
}

// ---- unscaled interpolation -------------------------------------------------------------------

// The reach of an unscaled put or prep: the copy reads the block; bilinear
// column w (3 at w = 2) and row h; 8-tap rows -3 .. h + 3 with a vertical
// fraction, columns -1 .. 6 at w <= 4 (w = 4 two-pass: -3 .. 8) and
// -3 .. w + 4 otherwise with a horizontal one.
Reach interp_reach(const bool bilin, const int w, const int h, const int mx, const int my) {
    if (bilin) {
        const int last_col = !mx ? w - 1 : w == 2 ? 3 : w;
        return {0, my ? h : h - 1, last_col, 0};
    }
    const int first = my ? -3 : 0, last = my ? h + 3 : h - 1;
    if (!mx) return {first, last, w - 1, 0};
    if (w == 2 || (w == 4 && !my)) return {first, last, 6, -1};
    return {first, last, w + 4, -3};
}

// A guard for a source: the end with rows downward or upward, or the start.
Guard any_guard(Rng &rng) {
    const int g = rng.below(8);
    return g == 0 ? Guard::kEndNegative : g < 3 ? Guard::kStart : Guard::kEnd;
}
const char *guard_name(const Guard g) {
    return g == Guard::kEndNegative ? " negative stride" : g == Guard::kStart ? " start guarded" : "";
}

// Runs put(table, dst, dst_stride, src, src_stride), or prep(table, tmp,
// src, src_stride), of both tables on the area's source and compares the
// outputs whole.
template <typename Put, typename Prep>
void compare_interp(const checkasm::Slot<Mc> &s, const bool prep, const int w, const int h,
                    const Area<uint16_t> &a, const Reach &reach, const Guard guard,
                    const char *const what, const Put &put, const Prep &prp) {
    with_source<uint16_t>(
        a, reach, guard, [&](const uint16_t *gs, const uint16_t *ps, const ptrdiff_t ss) {
            if (!prep) {
                checkasm::Canvas<uint16_t> got, exp;
                fresh_dst(s.rng, w, h, got, exp);
                put(s.ref, exp.block(), exp.stride, ps, ss);
                checkasm::call([&] { put(s.tst, got.block(), got.stride, gs, ss); });
                ASSERT_TRUE(checkasm::same(got, exp)) << what;
            } else {
                Dense<int16_t> got, exp;
                got.init((size_t)w * h), exp.init((size_t)w * h);
                prp(s.ref, exp.block(), ps, ss);
                checkasm::call([&] { prp(s.tst, got.block(), gs, ss); });
                ASSERT_TRUE(same_dense(got, exp)) << what;
            }
        });
}

void interp_case(const checkasm::Slot<Mc> &s, const bool prep, const int w, const int h,
                 const int mx, const int my) {
    const int pair = s.index - (prep ? kPrep0 : kPut0);
    const int maxv = (1 << s.bitdepth) - 1;
    const Reach reach = interp_reach(pair == FILTER_2D_BILINEAR, w, h, mx, my);
    // The portable kernels read rows -3 .. h + 4 and columns -3 .. w + 4.
    Area<uint16_t> a;
    const int left = 3 + s.rng.below(8);
    a.init(-3, h + 4, left, left + w + 8 + s.rng.below(40));
    fill_area(a, s.rng, taps_of(pair_types[pair][0], mx, w), taps_of(pair_types[pair][1], my, h),
              maxv);
    const Guard guard = any_guard(s.rng);
    char what[96];
    snprintf(what, sizeof(what), "%dx%d mx %d my %d stride %d%s", w, h, mx, my, (int)a.stride,
             guard_name(guard));
    compare_interp(
        s, prep, w, h, a, reach, guard, what,
        [&](const Mc &k, uint16_t *d, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss) {
            k.put[pair](d, ds, src, ss, w, h, mx, my, maxv);
        },
        [&](const Mc &k, int16_t *t, const uint16_t *src, ptrdiff_t ss) {
            k.prep[pair](t, src, ss, w, h, mx, my, maxv);
        });
}

// The heights callers pass: powers of two, and 6, 12 and 24 from overlapped
// prediction (put only; compound blocks are at least 4 high).
const int kPutHeights[] = {2, 4, 6, 8, 12, 16, 24, 32, 64, 128};
const int kPrepHeights[] = {4, 8, 16, 32, 64, 128};

// Calls f(w, h, k) for every width of put (from 2) or prep (from 4), every
// height callers pass and k from 0 to n - 1, until a fatal failure.
template <typename F> void every_size(const bool prep, const int n, F &&f) {
    const int *const hs = prep ? kPrepHeights : kPutHeights;
    const int n_h = prep ? 6 : 10;
    for (int w = prep ? 4 : 2; w <= 128; w *= 2)
        for (int i = 0; i < n_h; i++)
            for (int k = 0; k < n; k++) {
                f(w, hs[i], k);
                if (::testing::Test::HasFatalFailure()) return;
            }
}

void check_interp(const checkasm::Slot<Mc> &s, const bool prep) {
    const int min_w = prep ? 4 : 2;
    // Every width at every height, on the copy, horizontal, vertical and
    // two-pass paths.
    every_size(prep, 4, [&](const int w, const int h, const int path) {
        const int mx = path & 1 ? s.rng.range(1, 15) : 0;
        const int my = path & 2 ? s.rng.range(1, 15) : 0;
        interp_case(s, prep, w, h, mx, my);
    });
    if (::testing::Test::HasFatalFailure()) return;
    // Every pair of positions at the widths with code of their own (2, 4 and
    // 8 on) and at one wider block, on heights around the switch from the
    // 4-tap to the 8-tap vertical sets.
    for (int mx = 0; mx < 16; mx++)
        for (int my = 0; my < 16; my++)
            for (const int w : {2, 4, 8, 16 << s.rng.below(4)}) {
                if (w < min_w) continue;
                const int h = prep ? 4 * (1 + s.rng.below(2)) : 2 + 2 * s.rng.below(4);
                interp_case(s, prep, w, h, mx, my);
                if (::testing::Test::HasFatalFailure()) return;
            }
}

// ---- scaled interpolation ---------------------------------------------------------------------

// The reach of a scaled put or prep: rows -3 .. (((h - 1) dy + my) >> 10) + 4;
// columns -3 .. off(w - 1) + 4 at w >= 8, -1 .. 6 at w = 2 and -1 ..
// off(2) + 6 at w = 4 (off(x) = (mx + x dx) >> 10).
Reach scaled_reach(const int w, const int h, const int mx, const int my, const int dx,
                   const int dy) {
    const int last = (((h - 1) * dy + my) >> 10) + 4;
    if (w == 2) return {-3, last, 6, -1};
    if (w == 4) return {-3, last, std::max(6, ((mx + 2 * dx) >> 10) + 6), -1};
    return {-3, last, ((mx + (w - 1) * dx) >> 10) + 4, -3};
}

void scaled_case(const checkasm::Slot<Mc> &s, const bool prep, const int w, const int h,
                 const int mx, const int my, const int dx, const int dy) {
    const int pair = s.index - (prep ? kPrepScaled0 : kPutScaled0);
    const int maxv = (1 << s.bitdepth) - 1;
    const Reach reach = scaled_reach(w, h, mx, my, dx, dy);
    // The portable kernels read columns -3 .. off(w - 1) + 4 whatever the width.
    const int cols = std::max(reach.last_col, ((mx + (w - 1) * dx) >> 10) + 4);
    Area<uint16_t> a;
    const int left = 3 + s.rng.below(8);
    a.init(-3, reach.last + 1 + s.rng.below(3), left, left + cols + 1 + s.rng.below(24));
    // Extremes for unit steps at phase 8; otherwise any pattern.
    fill_area(a, s.rng, taps_of(pair_types[pair][0], 8, w), taps_of(pair_types[pair][1], 8, h),
              maxv, 2 + s.rng.below(7));
    const Guard guard = any_guard(s.rng);
    char what[128];
    snprintf(what, sizeof(what), "%dx%d mx %d my %d dx %d dy %d%s", w, h, mx, my, dx, dy,
             guard_name(guard));
    compare_interp(
        s, prep, w, h, a, reach, guard, what,
        [&](const Mc &k, uint16_t *d, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss) {
            k.put_scaled[pair](d, ds, src, ss, w, h, mx, my, dx, dy, maxv);
        },
        [&](const Mc &k, int16_t *t, const uint16_t *src, ptrdiff_t ss) {
            k.prep_scaled[pair](t, src, ss, w, h, mx, my, dx, dy, maxv);
        });
}

void check_scaled(const checkasm::Slot<Mc> &s, const bool prep) {
    const int min_w = prep ? 4 : 2;
    // Every width at every height with the unit, the double and other
    // vertical steps.
    every_size(prep, 3, [&](const int w, const int h, const int k) {
        scaled_case(s, prep, w, h, fraction(s.rng), fraction(s.rng), step(s.rng), vstep(s.rng, k));
    });
    if (::testing::Test::HasFatalFailure()) return;
    // Every horizontal and vertical phase at every width, on the heights
    // around the switch between the 4-tap and 8-tap vertical sets; steps
    // that keep a phase (multiples of 1024) and phase 0 (the identity).
    for (int w = min_w; w <= 128; w *= 2)
        for (int p = 0; p < 16; p++) {
            const int h = prep ? 4 * (1 + s.rng.below(2)) : 2 + 2 * s.rng.below(4);
            const int fx = 64 * p + s.rng.below(64), fy = 64 * ((p * 7) & 15) + s.rng.below(64);
            const int dx = s.rng.chance(2) ? 1024 * s.rng.range(1, 2) : step(s.rng);
            scaled_case(s, prep, w, h, fx, fy, dx, s.rng.chance(2) ? 1024 : step(s.rng));
            if (::testing::Test::HasFatalFailure()) return;
        }
    // The widest reach: w = 128 at 2:1 from the last fraction.
    scaled_case(s, prep, 128, 32, 1023, 1023, 2048, 2048);
}

// ---- compound -----------------------------------------------------------------------------------

// Two intermediates: prep values (samples scaled, with the filters' over-
// and undershoot, less 8192), the whole int16 range, or equal values.
void compound_inputs(Rng &rng, int16_t *const t1, int16_t *const t2, const size_t n) {
    const int kind = rng.below(6);
    const int lo = -28794, hi = 28791; // the range of prep results
    for (size_t i = 0; i < n; i++) {
        int a, b;
        switch (kind) {
        case 0: a = rng.range(-32768, 32767), b = rng.range(-32768, 32767); break;
        case 1: a = rng.chance(2) ? 32767 : -32768, b = rng.chance(2) ? 32767 : -32768; break;
        case 2: a = b = rng.range(lo, hi); break;
        case 3: a = rng.range(lo, hi), b = a + rng.range(-1200, 1200); break;
        default: a = rng.range(lo, hi), b = rng.range(lo, hi);
        }
        t1[i] = (int16_t)a, t2[i] = (int16_t)std::clamp(b, -32768, 32767);
    }
}

// Block sizes of compound prediction: luma 8 .. 128, chroma from 4 (4 x 4
// blocks are 4 rows at least).
void compound_sizes(const std::function<void(int, int)> &f) {
    for (int w = 4; w <= 128; w *= 2)
        for (int h = 4; h <= 128; h *= 2)
            if (w / h <= 4 && h / w <= 4) f(w, h);
}

void check_avg(const checkasm::Slot<Mc> &s) {
    const int maxv = (1 << s.bitdepth) - 1;
    const int kind = s.index - CHECKASM_SLOT(Mc, avg); // 0 avg, 1 w_avg, 2 mask
    compound_sizes([&](const int w, const int h) {
        for (int iter = 0; iter < 6 && !::testing::Test::HasFatalFailure(); iter++) {
            const size_t n = (size_t)w * h;
            Dense<int16_t> t1, t2;
            t1.init(n), t2.init(n);
            compound_inputs(s.rng, t1.block(), t2.block(), n);
            // A mask at any alignment.
            std::vector<uint8_t> mask(n + 16);
            uint8_t *const m = mask.data() + s.rng.below(16);
            fill_mask(s.rng, m, n);
            const int weight = s.rng.range(0, 16);
            checkasm::Canvas<uint16_t> got, exp;
            fresh_dst(s.rng, w, h, got, exp);
            const auto run = [&](const Mc &k, checkasm::Canvas<uint16_t> &c) {
                const int16_t *const a = t1.block(), *const b = t2.block();
                if (kind == 0) k.avg(c.block(), c.stride, a, b, w, h, maxv);
                if (kind == 1) k.w_avg(c.block(), c.stride, a, b, w, h, weight, maxv);
                if (kind == 2) k.mask(c.block(), c.stride, a, b, w, h, m, maxv);
            };
            run(s.ref, exp);
            checkasm::call([&] { run(s.tst, got); });
            ASSERT_TRUE(checkasm::same(got, exp)) << w << "x" << h << " weight " << weight;
        }
    });
}

void check_w_mask(const checkasm::Slot<Mc> &s) {
    const int maxv = (1 << s.bitdepth) - 1;
    const int ss = s.index - CHECKASM_SLOT(Mc, w_mask[0]); // 0 4:4:4, 1 4:2:2, 2 4:2:0
    compound_sizes([&](const int w, const int h) {
        for (int iter = 0; iter < 4 && !::testing::Test::HasFatalFailure(); iter++) {
            const size_t n = (size_t)w * h;
            Dense<int16_t> t1, t2;
            t1.init(n), t2.init(n);
            compound_inputs(s.rng, t1.block(), t2.block(), n);
            // Differences around the weight steps (991/992 for 38/39, 26591/
            // 26592 for 63/64) now and then.
            if (iter == 3)
                for (size_t i = 0; i < n; i++) {
                    const int d = s.rng.chance(2) ? 991 + s.rng.below(2) : 26591 + s.rng.below(2);
                    const int a = t1.block()[i];
                    t2.block()[i] = (int16_t)(a > 0 ? a - d : a + d);
                }
            // The mask on a 16-byte boundary with 16 bytes of margin on each side.
            const size_t mn = n >> (ss ? 1 : 0) >> (ss == 2 ? 1 : 0);
            Dense<uint8_t> gm, em;
            gm.init(mn, 16), em.init(mn, 16);
            const int sign = s.rng.below(2);
            checkasm::Canvas<uint16_t> got, exp;
            fresh_dst(s.rng, w, h, got, exp);
            const int16_t *const a = t1.block(), *const b = t2.block();
            s.ref.w_mask[ss](exp.block(), exp.stride, a, b, w, h, em.block(), sign, maxv);
            checkasm::call([&] {
                s.tst.w_mask[ss](got.block(), got.stride, a, b, w, h, gm.block(), sign, maxv);
            });
            ASSERT_TRUE(checkasm::same(got, exp)) << w << "x" << h << " sign " << sign;
            ASSERT_TRUE(same_dense(gm, em, "mask output")) << w << "x" << h << " sign " << sign;
        }
    });
}

// ---- blends -----------------------------------------------------------------------------------

void check_blend(const checkasm::Slot<Mc> &s) {
    const int maxv = (1 << s.bitdepth) - 1;
    const int kind = s.index - CHECKASM_SLOT(Mc, blend); // 0 blend, 1 blend_v, 2 blend_h
    const int wmax = kind == 2 ? 128 : 32, wmin = kind == 0 ? 4 : 2;
    for (int w = wmin; w <= wmax; w *= 2)
        for (int h = 2; h <= 128; h *= 2) {
            // blend: inter-intra blocks up to 32 x 32 (h a multiple of 4 at
            // w = 4); blend_h: heights up to 32.
            if (kind == 0 && (h > 32 || h < 4 || w / h > 4 || h / w > 4)) continue;
            if (kind == 2 && h > 32) continue;
            for (int iter = 0; iter < 4 && !::testing::Test::HasFatalFailure(); iter++) {
                const size_t n = (size_t)w * h;
                Dense<uint16_t> tv;
                Dense<uint8_t> mv;
                tv.init(n), mv.init(n);
                uint16_t *const tmp = tv.block();
                uint8_t *const m = mv.block();
                const int mode = iter;
                for (size_t i = 0; i < n; i++)
                    tmp[i] = (uint16_t)(mode == 1 ? maxv * s.rng.below(2) : s.rng.range(0, maxv));
                fill_mask(s.rng, m, n);
                checkasm::Canvas<uint16_t> got, exp;
                fresh_dst(s.rng, w, h, got, exp);
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++)
                        exp.at(x, y) =
                            (uint16_t)(mode == 1 ? maxv - tmp[y * w + x] : s.rng.range(0, maxv));
                got.copy_from(exp);
                const auto run = [&](const Mc &k, checkasm::Canvas<uint16_t> &c) {
                    if (kind == 0) k.blend(c.block(), c.stride, tmp, w, h, m);
                    if (kind == 1) k.blend_v(c.block(), c.stride, tmp, w, h);
                    if (kind == 2) k.blend_h(c.block(), c.stride, tmp, w, h);
                };
                run(s.ref, exp);
                checkasm::call([&] { run(s.tst, got); });
                ASSERT_TRUE(checkasm::same(got, exp)) << w << "x" << h;
            }
        }
}

// ---- edge emulation
// -------------------------------------------------------------------------------

// A picture of iw x ih samples whose last row ends 7 samples past its last
// visible sample (the 14 readable bytes after every picture row) and whose
// first row starts at its first sample, both at inaccessible pages; the
// block (bw x bh at x, y) partly or wholly outside. dst rows are 16-byte
// aligned and may be written up to 7 samples past bw.
void check_emu_edge(const checkasm::Slot<Mc> &s) {
    const int maxv = (1 << s.bitdepth) - 1;
    for (int iter = 0; iter < 600; iter++) {
        const int bw = iter % 50 == 0 ? 15 : s.rng.range(1, 142);
        const int bh = iter % 50 == 0 ? 15 : s.rng.range(1, 142);
        const int iw = s.rng.chance(6) ? s.rng.range(1, 8) : s.rng.range(1, 200);
        const int ih = s.rng.chance(6) ? s.rng.range(1, 8) : s.rng.range(1, 200);
        // Positions: inside, across an edge or beyond it on either side.
        const int x = emu_pos(s.rng, s.rng.below(5), bw, iw);
        const int y = emu_pos(s.rng, s.rng.below(5), bh, ih);
        const int stride = iw + 7 + s.rng.below(24);
        const size_t n = (size_t)(ih - 1) * stride + iw + 7;
        checkasm::Guarded g(n * 2);
        ASSERT_TRUE(g.p != nullptr);
        uint16_t *const ref = (uint16_t *)g.p;
        for (size_t i = 0; i < n; i++)
            ref[i] = (uint16_t)(s.rng.chance(4) ? maxv * s.rng.below(2) : s.rng.range(0, maxv));
        checkasm::Canvas<uint16_t> got, exp;
        const int extra = 16 * s.rng.below(3);
        got.init(bw, bh, 16, 16, extra, 0);
        exp.init(bw, bh, 16, 16, extra, 0);
        got.fill(checkasm::sentinel<uint16_t>());
        exp.fill(checkasm::sentinel<uint16_t>());
        s.ref.emu_edge(bw, bh, iw, ih, x, y, exp.block(), exp.stride, ref, stride * 2);
        checkasm::call([&] {
            s.tst.emu_edge(bw, bh, iw, ih, x, y, got.block(), got.stride, ref, stride * 2);
        });
        ASSERT_TRUE(checkasm::same(got, exp, 7))
            << bw << "x" << bh << " at " << x << ", " << y << " of " << iw << "x" << ih;
    }
}

// ---- resize
// ---------------------------------------------------------------------------------------

// Every super-resolution denominator (9 .. 16 over 8) at upscaled widths
// from 16 and the step and start of the decoder; source rows whose first
// and last samples lie at inaccessible pages (nothing outside a row is read);
// destinations of any even alignment that may be written up to 3 samples
// past dst_w.
void check_resize(const checkasm::Slot<Mc> &s) {
    const int maxv = (1 << s.bitdepth) - 1;
    for (int denom = 9; denom <= 16; denom++)
        for (int iter = 0; iter < 24; iter++) {
            const int sh = iter & 1; // luma or subsampled chroma
            const int up = s.rng.chance(4) ? s.rng.range(16, 40) : s.rng.range(16, 900);
            const int down = std::max((up * 8 + denom / 2) / denom, std::min(16, up));
            const int d = (down + sh) >> sh, u = (up + sh) >> sh;
            if (d < 8) continue;
            const Superres sr = superres(d, u);
            const int dst_w = u, dx = sr.dx, mx0 = sr.mx0;
            // The source width: the coded width, or rounded up to 8 (the
            // row's decoded samples).
            const int src_w = d + (s.rng.chance(2) ? 0 : (8 - d % 8) % 8);
            ASSERT_LE((mx0 + (int64_t)(dst_w - 1) * dx) >> 14, src_w);
            const int h = s.rng.range(1, 8);
            const int ss = src_w + s.rng.below(16);
            const size_t n = (size_t)(h - 1) * ss + src_w;
            checkasm::Guarded g(n * 2);
            ASSERT_TRUE(g.p != nullptr);
            uint16_t *const src = (uint16_t *)g.p;
            const int kind = s.rng.below(3);
            for (size_t i = 0; i < n; i++)
                src[i] = (uint16_t)(kind == 0   ? s.rng.range(0, maxv)
                                    : kind == 1 ? maxv * s.rng.below(2)
                                                : maxv * (int)(i & 1));
            const bool negative = s.rng.chance(4);
            checkasm::Canvas<uint16_t> got, exp;
            const int extra = 2 * s.rng.below(8), misalign = 2 * s.rng.below(8);
            got.init(dst_w, h, 8, 16, extra, misalign);
            exp.init(dst_w, h, 8, 16, extra, misalign);
            got.fill(checkasm::sentinel<uint16_t>());
            exp.fill(checkasm::sentinel<uint16_t>());
            const ptrdiff_t ds = negative ? -got.stride : got.stride;
            uint16_t *const gd = negative ? got.row(h - 1) : got.block();
            uint16_t *const ed = negative ? exp.row(h - 1) : exp.block();
            s.ref.resize(ed, ds, src, ss * 2, dst_w, h, src_w, dx, mx0, maxv);
            checkasm::call(
                [&] { s.tst.resize(gd, ds, src, ss * 2, dst_w, h, src_w, dx, mx0, maxv); });
            ASSERT_TRUE(checkasm::same(got, exp, 3))
                << "denominator " << denom << " " << src_w << " to " << dst_w << " dx " << dx
                << " mx0 " << mx0;
        }
}

void check(const checkasm::Slot<Mc> &s) {
    const int i = s.index;
    if (i < kPutScaled0) return check_interp(s, false);
    if (i < kPrep0) return check_scaled(s, false);
    if (i < kPrepScaled0) return check_interp(s, true);
    if (i < CHECKASM_SLOT(Mc, avg)) return check_scaled(s, true);
    if (i < CHECKASM_SLOT(Mc, w_mask[0])) return check_avg(s);
    if (i < CHECKASM_SLOT(Mc, blend)) return check_w_mask(s);
    if (i < CHECKASM_SLOT(Mc, warp_affine_8x8)) return check_blend(s);
    if (i < CHECKASM_SLOT(Mc, emu_edge)) return check_warp<uint16_t>(s, 1500, 0, 11);
    if (i == CHECKASM_SLOT(Mc, emu_edge)) return check_emu_edge(s);
    check_resize(s);
}

} // namespace

CHECKASM_FAMILY(mc10, "mc", Mc, 10, checkasm_mc::init_16bpc, checkasm_mc::init_portable_16bpc,
                checkasm_mc::slot_name, check);
CHECKASM_FAMILY(mc12, "mc", Mc, 12, checkasm_mc::init_16bpc, checkasm_mc::init_portable_16bpc,
                checkasm_mc::slot_name, check);
