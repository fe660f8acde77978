// The unscaled 8-tap prep of 8-bit pixels, written once over a level's row
// filters L, a struct of static functions:
//   taps8(f), taps4(f): the horizontal taps of an 8-tap row (type L::HTaps) and
//     the four middle taps of a 4-tap row;
//   h8(p, t): the 16-bit 8-tap sums of the 8 outputs whose first tap is at p
//     (reading 15 or 16 bytes from p);
//   h4x2(a, b, t4): the 4-tap sums of outputs 0..3 of the rows at a (low half)
//     and b (high half), each from its column -1 (reading 7 or 8 bytes);
//   round(v): (v + 2) >> 2, exact for every 16-bit v;
//   vsum(g): the one-pass vertical sum over row-pair vectors (v_strip8, v_strip4).
//
// One pass: (S + 2) >> 2, -1785 .. 5865; two passes: m = (S + 2) >> 2, then
// (sum + 32) >> 6 in 32 bits, -5132 .. 9212. The horizontal pass takes the
// small-block set at w = 4, the vertical one at h < 6 (h is even). tmp is
// 16-byte aligned; exactly its 2wh bytes are written with aligned stores.
#pragma once

#include "mc_common.h"

namespace {

// Horizontal only: reads the rows 0 .. h - 1, columns -1 .. 6 at w = 4 and
// -3 .. w + 4 otherwise at most.
template <typename L>
inline void prep_8tap_h(int16_t *const tmp, const uint8_t *const src, const ptrdiff_t ss,
                        const int w, const int h, const int8_t *const fh) {
    if (w == 4) {
        const __m128i t4 = L::taps4(fh);
        for (int y = 0; y < h; y += 2)
            storea(tmp + 4 * y, L::round(L::h4x2(src + y * ss, src + (y + 1) * ss, t4)));
        return;
    }
    const typename L::HTaps t = L::taps8(fh);
    for (int y = 0; y < h; y++) {
        const uint8_t *const sp = src + y * ss;
        int16_t *const tp = tmp + y * w;
        for (int x = 0; x < w; x += 8) storea(tp + x, L::round(L::h8(sp + x - 3, t)));
    }
}

// Vertical only: reads the rows -3 .. h + 3, columns 0 .. w - 1.
template <typename L>
inline void prep_8tap_v(int16_t *const tmp, const uint8_t *const src, const ptrdiff_t ss,
                        const int w, const int h, const int8_t *const fv) {
    const auto sum = L::vsum(fv);
    if (w == 4) {
        v_strip4(src, ss, h, sum,
                 [&](const int y, const __m128i s) { storea(tmp + y * 4, L::round(s)); });
        return;
    }
    for (int x = 0; x < w; x += 8)
        v_strip8(src + x, ss, h, sum,
                 [&](const int y, const __m128i s) { storea(tmp + y * w + x, L::round(s)); });
}

// Both: reads the rows -3 .. h + 3, columns -1 .. 6 at w = 4 and -3 .. w + 4
// otherwise at most (strips of 8 or 16 columns).
template <typename L>
inline void prep_8tap_hv(int16_t *const tmp, const uint8_t *const src, const ptrdiff_t ss,
                         const int w, const int h, const int8_t *const fh, const int8_t *const fv) {
    const VTaps16 g = vtaps16(fv);
    if (w == 4) {
        const __m128i t4 = L::taps4(fh);
        hv_strip4(
            src, ss, h, g,
            [&](const uint8_t *a, const uint8_t *b) { return L::round(L::h4x2(a, b, t4)); },
            [&](const int y, const __m128i s0, const __m128i s1) {
                storea(tmp + y * 4, round_pack32<6>(s0, s1));
            });
        return;
    }
    const typename L::HTaps t = L::taps8(fh);
    const auto hrow = [&](const uint8_t *p) { return L::round(L::h8(p - 3, t)); };
    if (w == 8) {
        hv_strip8<1>(src, ss, h, g, hrow,
                     [&](const int y, int, const __m128i lo, const __m128i hi) {
                         storea(tmp + y * 8, round_pack32<6>(lo, hi));
                     });
        return;
    }
    for (int x = 0; x < w; x += 16)
        hv_strip8<2>(src + x, ss, h, g, hrow,
                     [&](const int y, const int c, const __m128i lo, const __m128i hi) {
                         storea(tmp + y * w + x + c, round_pack32<6>(lo, hi));
                     });
}

// The shared body of the nine 8-tap prep entry points: the path from the
// selectors (horizontal fraction first), then the path's width dispatch;
// whole pixels go to the prep copy.
template <typename L>
QUOLT_ALWAYS_INLINE void prep_8tap(int16_t *const tmp, const uint8_t *const src, const ptrdiff_t ss,
                                   const int w, const int h, const int mx, const int my,
                                   const uint32_t hcode, const uint32_t vcode) {
    const uint32_t hsel = filter_selector(mx, hcode), vsel = filter_selector(my, vcode);
    if (selector_filters(hsel)) {
        const int8_t *const fh = selector_taps(hsel, w == 4);
        if (selector_filters(vsel))
            return prep_8tap_hv<L>(tmp, src, ss, w, h, fh, selector_taps(vsel, h < 6));
        return prep_8tap_h<L>(tmp, src, ss, w, h, fh);
    }
    if (selector_filters(vsel))
        return prep_8tap_v<L>(tmp, src, ss, w, h, selector_taps(vsel, h < 6));
    prep_copy_8bpc_sse2(tmp, src, ss, w, h);
}

} // namespace

// The nine prep entry points of a level: each hands the level's body its two
// filter codes.
#define QUOLT_MC_PREP_8TAP_ENTRY(level, name, hcode, vcode)                                        \
    void quolt_prep_8tap_##name##_8bpc_##level(int16_t *tmp, const uint8_t *src,                   \
                                               ptrdiff_t src_stride, int w, int h, int mx, int my, \
                                               int) {                                              \
        quolt_prep_8tap_8bpc_##level(tmp, src, src_stride, w, h, mx, my, hcode, vcode);            \
    }
