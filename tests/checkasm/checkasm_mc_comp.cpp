// Kernel checker: the 8-bit compound slots (avg, w_avg, mask, the three
// w_mask), the blends (blend, blend_v, blend_h), edge emulation and the
// super-resolution resize.
//
// Compound inputs are intermediates of 8-bit prediction (-5132 .. 9212),
// drawn to hit the extremes and the thresholds of the derived weights.
// Outputs are compared whole, margins included (the w_mask masks too); edge
// emulation may write 15 bytes past each row and resize up to the next
// multiple of 4 pixels, and no more. Sources are read from guarded memory
// that ends, or starts, exactly at what the routines may read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "checkasm.h"
#include "checkasm_mc.h"

namespace {

using Mc = McKernels<uint8_t>;
using checkasm::Canvas;
using checkasm::Rng;
using checkasm_mc::Dense;
using checkasm_mc::emu_pos;
using checkasm_mc::fill_mask;
using checkasm_mc::init_dst;
using checkasm_mc::SuperresPlane;
using checkasm_mc::superres_plane;

const int kAvg = CHECKASM_SLOT(Mc, avg), kWAvg = CHECKASM_SLOT(Mc, w_avg);
const int kMask = CHECKASM_SLOT(Mc, mask), kWMask0 = CHECKASM_SLOT(Mc, w_mask[0]);
const int kBlend = CHECKASM_SLOT(Mc, blend), kBlendV = CHECKASM_SLOT(Mc, blend_v);
const int kBlendH = CHECKASM_SLOT(Mc, blend_h);
const int kEmu = CHECKASM_SLOT(Mc, emu_edge), kResize = CHECKASM_SLOT(Mc, resize);

bool covers(const int i) {
    return (i >= kAvg && i <= kBlendH) || i == kEmu || i == kResize;
}

// ---- compound ----------------------------------------------------------------------------

constexpr int kMin = -5132, kMax = 9212;

// Two intermediates: uniform, the two extremes, equal values, differences at
// the thresholds of the derived weight (247/248, 6647/6648, 6903/6904) and
// beyond, values around the pixel boundaries (t + 8) >> 4 at 0 and 255.
void fill_pair(Rng &rng, int16_t *const t1, int16_t *const t2, const size_t n) {
    const int kind = rng.below(6);
    static const int diffs[] = {0, 247, 248, 255, 256, 6647, 6648, 6903, 6904, 14344};
    for (size_t i = 0; i < n; i++) {
        int a, b;
        switch (kind) {
        case 0:
            a = rng.range(kMin, kMax), b = rng.range(kMin, kMax);
            break;
        case 1:
            a = rng.below(2) ? kMin : kMax, b = rng.below(2) ? kMin : kMax;
            break;
        case 2:
            a = b = rng.range(kMin, kMax);
            break;
        case 3: {
            const int d = diffs[rng.below(10)] + (rng.chance(4) ? rng.range(-2, 2) : 0);
            a = rng.range(kMin, kMax);
            b = rng.below(2) ? a + d : a - d;
            if (b < kMin || b > kMax) b = a - (b - a);
            b = std::clamp(b, kMin, kMax);
            break;
        }
        case 4:
            a = rng.range(-24, 24) + 4080 * rng.below(2), b = rng.range(-24, 24) + 4080 * rng.below(2);
            break;
        default:
            // Pixels times 16 with a little noise, as most predictions are.
            a = 16 * rng.below(256) + rng.range(-40, 40);
            b = std::clamp(a + rng.range(-600, 600), kMin, kMax);
            break;
        }
        if (rng.below(2)) std::swap(a, b);
        t1[i] = (int16_t)a, t2[i] = (int16_t)b;
    }
}

void compound_case(const checkasm::Slot<Mc> &s, const int w, const int h, const int weight,
                   const int sign) {
    const size_t n = (size_t)w * h;
    Dense<int16_t> t1, t2;
    t1.init(n), t2.init(n);
    fill_pair(s.rng, t1.block(), t2.block(), n);
    Dense<uint8_t> mask;
    mask.init(n);
    if (s.index == kMask) fill_mask(s.rng, mask.block(), n);
    Canvas<uint8_t> got, exp;
    init_dst(s.rng, w, h, got, exp);
    got.fill(checkasm::sentinel<uint8_t>());
    exp.fill(checkasm::sentinel<uint8_t>());
    Dense<uint8_t> mgot, mexp;
    mgot.init(n), mexp.init(n);
    char what[96];
    snprintf(what, sizeof(what), "%dx%d weight %d sign %d", w, h, weight, sign);
    if (s.index == kAvg) {
        s.ref.avg(exp.block(), exp.stride, t1.block(), t2.block(), w, h, 255);
        checkasm::call([&] { s.tst.avg(got.block(), got.stride, t1.block(), t2.block(), w, h, 255); });
    } else if (s.index == kWAvg) {
        s.ref.w_avg(exp.block(), exp.stride, t1.block(), t2.block(), w, h, weight, 255);
        checkasm::call(
            [&] { s.tst.w_avg(got.block(), got.stride, t1.block(), t2.block(), w, h, weight, 255); });
    } else if (s.index == kMask) {
        s.ref.mask(exp.block(), exp.stride, t1.block(), t2.block(), w, h, mask.block(), 255);
        checkasm::call(
            [&] { s.tst.mask(got.block(), got.stride, t1.block(), t2.block(), w, h, mask.block(), 255); });
    } else {
        const int k = s.index - kWMask0;
        s.ref.w_mask[k](exp.block(), exp.stride, t1.block(), t2.block(), w, h, mexp.block(), sign, 255);
        checkasm::call([&] {
            s.tst.w_mask[k](got.block(), got.stride, t1.block(), t2.block(), w, h, mgot.block(), sign, 255);
        });
        ASSERT_TRUE(checkasm_mc::same_dense(mgot, mexp, "mask output")) << what;
    }
    ASSERT_TRUE(checkasm::same(got, exp)) << what;
}

// The rows per turn of the compound routines: h a multiple of 4 at w = 4
// (and at w = 8 for 4:2:2), of 2 at w = 8, at w = 16 for the derived masks and
// everywhere for 4:2:0; any h otherwise.
int compound_rows(const int index, const int w) {
    const bool wm = index >= kWMask0 && index < kWMask0 + 3;
    if (w == 4 || (w == 8 && index == kWMask0 + 1)) return 4;
    if (w == 8 || (w == 16 && wm) || index == kWMask0 + 2) return 2;
    return 1;
}

void check_compound(const checkasm::Slot<Mc> &s) {
    for (int w = 4; w <= 128; w *= 2) {
        const int r = compound_rows(s.index, w);
        std::vector<int> hs = {4, 8, 16, 32, 64, 128};
        if (r <= 2) hs.push_back(2);
        if (r == 1) hs.insert(hs.end(), {1, 3, 6});
        for (const int h : hs) {
            if (s.index == kWAvg) {
                // Every weight, on both sides of the operand swap at 8.
                for (int weight = 0; weight <= 16; weight++) {
                    compound_case(s, w, h, weight, 0);
                    if (::testing::Test::HasFatalFailure()) return;
                }
                continue;
            }
            for (int iter = 0; iter < 4; iter++) {
                compound_case(s, w, h, 0, iter & 1);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// ---- blends ------------------------------------------------------------------------------

void blend_case(const checkasm::Slot<Mc> &s, const int w, const int h) {
    const size_t n = (size_t)w * h;
    Dense<uint8_t> tmp, mask;
    tmp.init(n), mask.init(n);
    const int kind = s.rng.below(4);
    for (size_t i = 0; i < n; i++) tmp.block()[i] = (uint8_t)(kind ? s.rng.below(256) : 255 * s.rng.below(2));
    fill_mask(s.rng, mask.block(), n);
    Canvas<uint8_t> got, exp;
    init_dst(s.rng, w, h, got, exp);
    got.fill_random([&] { return kind ? s.rng.below(256) : 255 * s.rng.below(2); });
    exp.copy_from(got);
    char what[64];
    snprintf(what, sizeof(what), "%dx%d", w, h);
    if (s.index == kBlend) {
        s.ref.blend(exp.block(), exp.stride, tmp.block(), w, h, mask.block());
        checkasm::call([&] { s.tst.blend(got.block(), got.stride, tmp.block(), w, h, mask.block()); });
    } else if (s.index == kBlendV) {
        s.ref.blend_v(exp.block(), exp.stride, tmp.block(), w, h);
        checkasm::call([&] { s.tst.blend_v(got.block(), got.stride, tmp.block(), w, h); });
    } else {
        s.ref.blend_h(exp.block(), exp.stride, tmp.block(), w, h);
        checkasm::call([&] { s.tst.blend_h(got.block(), got.stride, tmp.block(), w, h); });
    }
    ASSERT_TRUE(checkasm::same(got, exp)) << what;
}

void check_blend(const checkasm::Slot<Mc> &s) {
    // blend: inter-intra blocks 4 to 32 wide; blend_v: the left neighbours'
    // overlaps 2 to 32 wide, 2 to 64 (and 128) high; blend_h: the above
    // neighbours' 2 to 128 wide, 2 to 32 high.
    const int w0 = s.index == kBlend ? 4 : 2, w1 = s.index == kBlendH ? 128 : 32;
    const int h1 = s.index == kBlendH ? 32 : s.index == kBlendV ? 128 : 32;
    for (int w = w0; w <= w1; w *= 2)
        for (int h = 2; h <= h1; h *= 2)
            for (int iter = 0; iter < 3; iter++) {
                blend_case(s, w, h);
                if (::testing::Test::HasFatalFailure()) return;
            }
    // Heights that are not powers of two: any even h (any h from w = 16 on).
    if (s.index != kBlendH)
        for (int w = w0; w <= w1; w *= 2)
            for (const int h : {6, 12, 24, 1, 3, 5})
                if (w >= 16 || !(h & 1)) {
                    blend_case(s, w, h);
                    if (::testing::Test::HasFatalFailure()) return;
                }
}

// ---- edge emulation ----------------------------------------------------------------------

// A plane of iw x ih pixels, each row followed by 15 readable bytes (the last
// one's too, and no more), rows stride bytes apart, in guarded memory that
// ends right after the last row's 15 bytes or starts right at pixel (0, 0).
void emu_case(const checkasm::Slot<Mc> &s, const int bw, const int bh, const int iw, const int ih,
              const int x, const int y) {
    const ptrdiff_t stride = iw + 15 + s.rng.below(40);
    const size_t n = (size_t)((ih - 1) * stride + iw + 15);
    const bool at_start = s.rng.below(2);
    checkasm::Guarded plane(n, at_start);
    if (!plane.p) return;
    for (size_t i = 0; i < n; i += 8) {
        const uint64_t v = s.rng.next64();
        memcpy(plane.p + i, &v, std::min<size_t>(8, n - i));
    }
    Canvas<uint8_t> got, exp;
    const int extra = 16 * s.rng.below(3);
    got.init(bw, bh, 16, 16, extra, 0);
    exp.init(bw, bh, 16, 16, extra, 0);
    got.fill(checkasm::sentinel<uint8_t>());
    exp.fill(checkasm::sentinel<uint8_t>());
    s.ref.emu_edge(bw, bh, iw, ih, x, y, exp.block(), exp.stride, plane.p, stride);
    checkasm::call(
        [&] { s.tst.emu_edge(bw, bh, iw, ih, x, y, got.block(), got.stride, plane.p, stride); });
    ASSERT_TRUE(checkasm::same(got, exp, 15))
        << bw << "x" << bh << " at (" << x << ", " << y << ") of a " << iw << "x" << ih
        << " plane" << (at_start ? " (start guarded)" : "");
}

void check_emu(const checkasm::Slot<Mc> &s) {
    // The callers' blocks: unscaled windows (w + 7) x (h + 7) up to 135, scaled
    // ones up to 263, the warp's 15 x 15; on planes from 1 x 1 up.
    for (int iter = 0; iter < 1000; iter++) {
        const int shape = iter % 4;
        int bw, bh;
        if (shape == 0)
            bw = bh = 15;
        else if (shape == 3)
            bw = s.rng.range(8, 263), bh = s.rng.range(8, 263);
        else
            bw = s.rng.range(1, 135), bh = s.rng.range(1, 135);
        const int size = s.rng.below(4);
        const int iw = size == 0 ? s.rng.range(1, 3) : size == 1 ? s.rng.range(1, 40) : s.rng.range(1, 400);
        const int ih = size == 0 ? s.rng.range(1, 3) : size == 1 ? s.rng.range(1, 40) : s.rng.range(1, 300);
        const int kx = (iter / 4) % 5, ky = (iter / 20) % 5;
        emu_case(s, bw, bh, iw, ih, emu_pos(s.rng, kx, bw, iw), emu_pos(s.rng, ky, bh, ih));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// ---- resize --------------------------------------------------------------------------------

// The resize sources in guarded memory, reused across calls: a call's source
// ends exactly at the end of `end` or starts exactly at the start of `start`.
// Filled once with runs of noise, of 0/255 noise and of alternating 0 and 255
// (windows whose filter sum passes the 16-bit range); each call renews the
// bytes on its guarded side.
struct ResizeBuffers {
    static constexpr size_t kSize = 4 * (8192 + 32);
    checkasm::Guarded end{kSize}, start{kSize, true};
    Canvas<uint8_t> got, exp;
    explicit ResizeBuffers(Rng &rng) {
        for (checkasm::Guarded *g : {&end, &start})
            if (g->p)
                for (size_t i = 0; i < kSize; i += 256)
                    refresh(g->p + i, std::min<size_t>(256, kSize - i), rng, (int)(i / 256 % 3));
    }
    // n (a multiple of 8) bytes of noise, of 0/255 noise or of 0, 255, 0, ...
    static void refresh(uint8_t *const p, const size_t n, Rng &rng, const int kind) {
        for (size_t i = 0; i < n; i += 8) {
            uint64_t v = rng.next64();
            if (kind == 1) v = (v & 0x0101010101010101ull) * 255;
            if (kind == 2) v = 0xff00ff00ff00ff00ull;
            memcpy(p + i, &v, 8);
        }
    }
    // The source of a call that reads n bytes, with its guarded side renewed.
    uint8_t *source(const size_t n, const bool at_start, Rng &rng) {
        uint8_t *const src = at_start ? start.p : end.p + kSize - n;
        const size_t r = n >= 16 ? 16 : 8;
        refresh(at_start ? src : src + n - r, r, rng, rng.below(3));
        return src;
    }
};

// One call over h rows: destination rows of dst_w pixels with room up to the
// next multiple of 4 (and no more), source rows of src_w pixels in guarded
// memory that ends right after the last row's, or starts right at the first
// row's first pixel.
void resize_call(const checkasm::Slot<Mc> &s, ResizeBuffers &b, const int dst_w, const int h,
                 const int src_w, const int dx, const int mx0, const bool at_start) {
    const ptrdiff_t ss = src_w + (h > 1 ? s.rng.below(32) : 0);
    const size_t n = (size_t)((h - 1) * ss + src_w);
    if (!b.end.p || !b.start.p || n < 8 || n > ResizeBuffers::kSize) {
        ADD_FAILURE() << "no room for a source of " << n << " bytes";
        return;
    }
    const uint8_t *const src = b.source(n, at_start, s.rng);
    const int extra = s.rng.below(8), misalign = s.rng.below(16);
    b.got.init(dst_w, h, 8, 1, extra, misalign);
    b.exp.init(dst_w, h, 8, 1, extra, misalign);
    b.got.fill(checkasm::sentinel<uint8_t>());
    b.exp.fill(checkasm::sentinel<uint8_t>());
    s.ref.resize(b.exp.block(), b.exp.stride, src, ss, dst_w, h, src_w, dx, mx0, 255);
    checkasm::call([&] {
        s.tst.resize(b.got.block(), b.got.stride, src, ss, dst_w, h, src_w, dx, mx0, 255);
    });
    ASSERT_TRUE(checkasm::same(b.got, b.exp, (4 - dst_w % 4) % 4))
        << "dst_w " << dst_w << " h " << h << " src_w " << src_w << " dx " << dx << " mx0 "
        << mx0 << (at_start ? " (start guarded)" : "");
}

// One row of at most 32 output pixels, in small buffers with 16 bytes of
// sentinel before and after (up to the next multiple of 4 may be written).
void resize_short(const checkasm::Slot<Mc> &s, ResizeBuffers &b, const int dst_w, const int src_w,
                  const int dx, const int mx0, const bool at_start) {
    if (!b.end.p || !b.start.p || dst_w > 32 || src_w < 8) {
        ADD_FAILURE() << "resize_short: " << dst_w << " from " << src_w;
        return;
    }
    const uint8_t *const src = b.source((size_t)src_w, at_start, s.rng);
    uint8_t got[64], exp[64];
    memset(got, checkasm::sentinel<uint8_t>(), sizeof(got));
    memset(exp, checkasm::sentinel<uint8_t>(), sizeof(exp));
    s.ref.resize(exp + 16, 64, src, src_w, dst_w, 1, src_w, dx, mx0, 255);
    checkasm::call([&] { s.tst.resize(got + 16, 64, src, src_w, dst_w, 1, src_w, dx, mx0, 255); });
    const int end = 16 + ((dst_w + 3) & ~3);
    if (!memcmp(got, exp, (size_t)(16 + dst_w)) && !memcmp(got + end, exp + end, (size_t)(64 - end)))
        return;
    int i = 0;
    while (i < 64 && (got[i] == exp[i] || (i >= 16 + dst_w && i < end))) i++;
    ADD_FAILURE() << (i >= 16 && i < 16 + dst_w ? "differs" : "writes outside the row") << " at "
                  << i - 16 << ": got " << (int)got[i] << ", expected " << (int)exp[i] << "; dst_w "
                  << dst_w << " src_w " << src_w << " dx " << dx << " mx0 " << mx0
                  << (at_start ? " (start guarded)" : "");
}

// The first pixels of a row, with the row's true left edge, and its last
// pixels through a window with the same positions relative to the row's end
// (src + k, src_w - k, the fraction of the window's first position), so with
// its true right edge.
void resize_edges(const checkasm::Slot<Mc> &s, ResizeBuffers &b, const int dst_w,
                  const int src_w, const int dx, const int mx0) {
    resize_short(s, b, std::min(dst_w, 12), src_w, dx, mx0, true);
    if (::testing::Test::HasFailure() || dst_w <= 12) return;
    int x0 = dst_w - 12;
    int64_t p = mx0 + (int64_t)x0 * dx;
    while (x0 > 0 && src_w - (int)(p >> 14) < 16) x0--, p -= dx;
    const int k = (int)(p >> 14);
    resize_short(s, b, dst_w - x0, src_w - k, dx, (int)(p & 16383), false);
}

void check_resize(const checkasm::Slot<Mc> &s) {
    ResizeBuffers b(s.rng);
    // Super-resolution of every upscaled width up to 8192 with every
    // denominator, luma and subsampled chroma: the edges of each row the
    // frame set-up can ask for, so every (dx, mx0) it gives.
    for (int u = 17; u <= 8192; u++)
        for (int den = 9; den <= 16; den++)
            for (int sh = 0; sh < 2; sh++) {
                SuperresPlane p;
                if (!superres_plane(u, den, sh, p)) continue;
                resize_edges(s, b, p.dst_w, p.src_w, p.sr.dx, p.sr.mx0);
                if (::testing::Test::HasFailure()) return;
            }
    // Whole rows up to 8192 wide, 1 to 4 rows (the line-buffer copies do 3
    // and 4).
    for (int iter = 0; iter < 48; iter++) {
        const int u = iter < 16 ? 8192 - s.rng.below(4) : s.rng.range(17, 8192);
        SuperresPlane p;
        if (!superres_plane(u, 9 + iter % 8, (iter / 8) & 1, p)) continue;
        resize_call(s, b, p.dst_w, 1 + s.rng.below(4), p.src_w, p.sr.dx, p.sr.mx0,
                    s.rng.below(2));
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Any step and start within the routine's limits: every window stays
    // within 4 pixels past src_w - 8, source rows from 8 pixels wide.
    for (int iter = 0; iter < 400; iter++) {
        const int src_w = iter % 4 ? s.rng.range(8, 200) : 8;
        const int dx = iter % 5 == 0 ? 16384 : s.rng.range(0, 32767);
        const int mx0 = iter % 7 == 0 ? 8192 * s.rng.below(2) : s.rng.range(0, 16383);
        int dst_w = s.rng.range(1, 300);
        while (dst_w > 1 && ((int64_t)mx0 + (int64_t)(dst_w - 1) * dx) >> 14 > src_w) dst_w--;
        resize_call(s, b, dst_w, 1 + s.rng.below(4), src_w, dx, mx0, s.rng.below(2));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

void check(const checkasm::Slot<Mc> &s) {
    if (s.index == kEmu) return check_emu(s);
    if (s.index == kResize) return check_resize(s);
    if (s.index >= kBlend && s.index <= kBlendH) return check_blend(s);
    check_compound(s);
}

} // namespace

CHECKASM_FAMILY_SLOTS(mc8_comp, "mc", McKernels<uint8_t>, 8, checkasm_mc::init_8bpc,
                      checkasm_mc::init_portable_8bpc, checkasm_mc::slot_name, check, covers);
