// Wiener restoration with SIMD: the row schedule shared by every sample type
// and level, and the 8-bit row passes (SSE2 multiplies, or SSSE3 byte-pair
// multiply-adds). Included by the SSE2 and SSSE3 files, each building its own
// copy: everything here has internal linkage.
//
// Picture and line-buffer rows are read and written with unaligned accesses:
// callers give 16-byte aligned rows, but nothing here depends on it.
#pragma once

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "looprestoration.h"

namespace {

#define LR_INLINE inline __attribute__((always_inline))

// Where the columns left of column 0 of a source row come from.
enum LeftFrom {
    LEFT_PAD,   // no left neighbour: copies of column 0
    LEFT_ENTRY, // a picture row: the row's entry of `left` (columns -4 .. -1)
    LEFT_ROW,   // a line-buffer row: its own samples
};

// 16 bytes of a row from byte `at`, reading no byte from `end` on (the rest
// of the vector is zero; the callers replace those lanes). At the right edge
// of the frame a row may be followed at once by the next row, which other
// workers filter at the same time, so the reads stop at the row's last sample
// there; elsewhere `end` is INT_MAX and this is a plain load.
LR_INLINE __m128i lr_load16(const void *const row, const int at, const int end) {
    const uint8_t *const p = (const uint8_t *)row;
    if (at + 16 <= end) return _mm_loadu_si128((const __m128i *)(p + at));
    alignas(16) uint8_t b[16] = {};
    if (end > at) memcpy(b, p + at, (size_t)(end - at));
    return _mm_load_si128((const __m128i *)b);
}
// The end of the readable bytes of a row of w samples for lr_load16.
template <typename pixel> LR_INLINE int lr_row_end(const int w, const unsigned edges) {
    return (edges & EDGE_HAVE_RIGHT) ? INT_MAX : w * (int)sizeof(pixel);
}

template <typename pixel> LR_INLINE pixel *lr_row(pixel *p, ptrdiff_t stride, int y) {
    return (pixel *)((char *)p + (ptrdiff_t)y * stride);
}
template <typename pixel> LR_INLINE const pixel *lr_row(const pixel *p, ptrdiff_t stride, int y) {
    return (const pixel *)((const char *)p + (ptrdiff_t)y * stride);
}

// The source row that stands at stripe row k (-3 .. h + 2): rows above the
// stripe are the saved rows (row -3 repeating row -2) with the top flag and
// copies of row 0 without it; rows below likewise from the saved rows below
// (h + 2 repeating h + 1) or row h - 1. Keys grow by 0 or 1 with k.
LR_INLINE int lr_row_key(const int k, const int h, const unsigned edges) {
    if (k < 0) return (edges & EDGE_HAVE_TOP) ? (k < -2 ? -2 : k) : 0;
    if (k >= h) return (edges & EDGE_HAVE_BOTTOM) ? (k > h + 1 ? h + 1 : k) : h - 1;
    return k;
}

template <typename pixel> struct LrSource {
    const pixel *row;
    const pixel *left; // LEFT_ENTRY: the row's 4 samples left of column 0
    LeftFrom from;
};

template <typename pixel>
LR_INLINE LrSource<pixel> lr_source(pixel *const dst, const ptrdiff_t stride,
                                    const pixel (*const left)[4], const pixel *const lpf,
                                    const int h, const int key, const unsigned edges) {
    const bool have_left = edges & EDGE_HAVE_LEFT;
    if (key < 0 || key >= h) {
        const int r = key == -2 ? 0 : key == -1 ? 1 : key == h ? 6 : 7;
        return {lr_row(lpf, stride, r), nullptr, have_left ? LEFT_ROW : LEFT_PAD};
    }
    return {lr_row((const pixel *)dst, stride, key), have_left ? left[key] : nullptr,
            have_left ? LEFT_ENTRY : LEFT_PAD};
}

// The row schedule of one stripe. Every source row is filtered horizontally
// once, into a ring of TAPS - 1 rows; output row y is written once source row
// y + TAPS / 2 has been read, fused with that row's horizontal pass (K::hv_row)
// or, where the rows below are copies, from the ring alone (K::v_row). Rows
// that stand in several tap positions (the copies at the top and bottom)
// share one ring row. The new row goes into a ring row that no later output
// needs; it may be the one the current output reads as its oldest row, which
// hv_row reads before it stores at the same columns.
template <typename pixel, int TAPS, class K>
LR_INLINE void wiener_run(pixel *const dst, const ptrdiff_t stride, const pixel (*const left)[4],
                          const pixel *const lpf, const int h, const unsigned edges, const K &k) {
    constexpr int R = TAPS / 2, NRING = TAPS - 1;
    alignas(16) int16_t ring[NRING][384];
    int held[NRING]; // key of the row each ring row holds
    for (int i = 0; i < NRING; i++) held[i] = INT_MIN;

    auto slot_of = [&](const int key) -> int16_t * {
        for (int i = 0; i < NRING; i++)
            if (held[i] == key) return ring[i];
        return ring[0]; // not reached: every key asked for is held
    };
    // A ring row that holds none of the keys lo .. hi (the rows still needed).
    auto free_slot = [&](const int lo, const int hi) -> int {
        for (int i = 0; i < NRING; i++)
            if (held[i] < lo || held[i] > hi) return i;
        return 0; // not reached: at most NRING - 1 keys are live
    };

    int last = INT_MIN;
    for (int r = -R; r < R; r++) {
        const int key = lr_row_key(r, h, edges);
        if (key == last) continue;
        const int i = free_slot(lr_row_key(-R, h, edges), last);
        const LrSource<pixel> s = lr_source(dst, stride, left, lpf, h, key, edges);
        k.h_row(ring[i], s);
        held[i] = key;
        last = key;
    }
    for (int y = 0; y < h; y++) {
        const int16_t *t[TAPS];
        for (int i = 0; i < TAPS - 1; i++) t[i] = slot_of(lr_row_key(y - R + i, h, edges));
        pixel *const out = lr_row(dst, stride, y);
        const int key = lr_row_key(y + R, h, edges);
        if (key != last) {
            const int i = free_slot(lr_row_key(y - R + 1, h, edges), lr_row_key(y + R - 1, h, edges));
            const LrSource<pixel> s = lr_source(dst, stride, left, lpf, h, key, edges);
            k.hv_row(out, t, ring[i], s);
            held[i] = key;
            last = key;
        } else {
            t[TAPS - 1] = slot_of(key);
            k.v_row(out, t);
        }
    }
}

// The vertical operands of eight columns: sums of the rows that share a tap,
// paired as (a, b) against the first tap pair and (c, d) against the second;
// ld(i) loads ring row i, nw is the newest row.
template <int TAPS, class Ld>
LR_INLINE void wiener_v_pairs(const Ld &ld, const __m128i nw, __m128i &a, __m128i &b, __m128i &c,
                              __m128i &d) {
    a = _mm_add_epi16(ld(0), nw);
    if (TAPS == 7) {
        b = _mm_add_epi16(ld(1), ld(5));
        c = _mm_add_epi16(ld(2), ld(4));
        d = ld(3);
    } else { // rows y - 2 .. y + 2: (t0 + t4, t1 + t3) and (t2, 0)
        b = _mm_add_epi16(ld(1), ld(3));
        c = ld(2);
        d = _mm_setzero_si128();
    }
}

// (a, b) . pa + (c, d) . pb in 32 bits, words 0 .. 3 (lo) and 4 .. 7 (hi).
LR_INLINE void lr_dot2(const __m128i a, const __m128i b, const __m128i c, const __m128i d,
                       const __m128i pa, const __m128i pb, __m128i &lo, __m128i &hi) {
    lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), pa), _mm_madd_epi16(_mm_unpacklo_epi16(c, d), pb));
    hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), pa), _mm_madd_epi16(_mm_unpackhi_epi16(c, d), pb));
}

// ---- 8-bit row passes -------------------------------------------------------

// Right-edge keep masks: 16 bytes read at offset 21 - r (window A) or 29 - r
// (window B), r = 1 .. 18 columns left in the step; 0xFF keeps a column left
// of w - 1. The zeros run on to 48 bytes so that every offset reads inside.
alignas(16) const uint8_t lr_right_ext_mask[48] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

#if defined(__SSSE3__)
alignas(16) const int8_t lr_wiener_pairs_outer[16] = {1, 7, 2, 8, 3, 9, 4, 10, 5, 11, 6, 12, 7, 13, 8, 14};
alignas(16) const int8_t lr_wiener_pairs_left[16] = {2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10};
alignas(16) const int8_t lr_wiener_pairs_right[16] = {6, 5, 7, 6, 8, 7, 9, 8, 10, 9, 11, 10, 12, 11, 13, 12};
alignas(16) const int8_t lr_wiener_centre[16] = {4, -1, 5, -1, 6, -1, 7, -1, 8, -1, 9, -1, 10, -1, 11, -1};
alignas(16) const int8_t lr_pad_left_4[16] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
#endif

// Bytes k .. k + 7 of v as words.
template <int K> LR_INLINE __m128i lr_words_at(const __m128i v) {
    return _mm_unpacklo_epi8(_mm_srli_si128(v, K), _mm_setzero_si128());
}

// The 8-bit Wiener passes. The ring holds H(x) = clip(Round2(s, 3), -2048,
// 6143) + 8 for the horizontal sum s (taps plus 128 x centre): the offset 8
// is the vertical rounding 1024 over the vertical tap sum 128, so an output
// is floor(sum of g_k H_k / 2048) clipped to 0 .. 255. Every step covers 16
// columns: the last one stores up to w rounded up to 16 in the ring and in
// the picture, and reads source columns up to 3 beyond that with the right
// flag (none beyond w - 1 without it: see lr_load16).
template <int TAPS, bool SSSE3> struct Wiener8 {
    int w;
    unsigned edges;
    __m128i h0, h1, h2, h3; // SSE2: taps as words; SSSE3: h0 bytes, (h1, h2) byte pairs, h3 words
    __m128i g01, g23;       // vertical taps times 32 as word pairs

    LR_INLINE Wiener8(const RestorationFilterParams *const p, const int w_, const unsigned e)
        : w(w_), edges(e) {
        const int16_t *const th = p->taps[0], *const tv = p->taps[1];
        if (SSSE3) {
            h0 = _mm_set1_epi8((char)th[0]);
            h1 = _mm_set1_epi16((short)((th[1] & 0xff) | (th[2] << 8)));
            h2 = h1;
        } else {
            h0 = _mm_set1_epi16(th[0]);
            h1 = _mm_set1_epi16(th[1]);
            h2 = _mm_set1_epi16(th[2]);
        }
        h3 = _mm_set1_epi16(th[3]);
        auto pair = [](int a, int b) {
            return _mm_set1_epi32((int)(((unsigned)(b * 32) << 16) | ((unsigned)(a * 32) & 0xffff)));
        };
        if (TAPS == 7) {
            g01 = pair(tv[0], tv[1]);
            g23 = pair(tv[2], tv[3]);
        } else { // rows y - 2 .. y + 2: (t0 + t4, t1 + t3) and (t2, 0)
            g01 = pair(tv[1], tv[2]);
            g23 = pair(tv[3], 0);
        }
    }

    // Eight outputs from a window whose byte 4 is the first output's column.
    LR_INLINE __m128i h8(const __m128i win) const {
        __m128i sum, c;
#if defined(__SSSE3__)
        if (SSSE3) {
            c = _mm_shuffle_epi8(win, *(const __m128i *)lr_wiener_centre);
            sum = _mm_add_epi16(
                _mm_maddubs_epi16(_mm_shuffle_epi8(win, *(const __m128i *)lr_wiener_pairs_left), h1),
                _mm_maddubs_epi16(_mm_shuffle_epi8(win, *(const __m128i *)lr_wiener_pairs_right), h1));
            if (TAPS == 7)
                sum = _mm_add_epi16(sum, _mm_maddubs_epi16(
                                             _mm_shuffle_epi8(win, *(const __m128i *)lr_wiener_pairs_outer), h0));
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(c, h3));
        } else
#endif
        {
            c = lr_words_at<4>(win);
            sum = _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(lr_words_at<2>(win), lr_words_at<6>(win)), h1),
                                _mm_mullo_epi16(_mm_add_epi16(lr_words_at<3>(win), lr_words_at<5>(win)), h2));
            if (TAPS == 7)
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_add_epi16(lr_words_at<1>(win), lr_words_at<7>(win)), h0));
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(c, h3));
        }
        // The tap part lies within +-32640, so the wrapping sums are exact;
        // s - 16380 = (s + 4) - 16384 saturates exactly where Round2(s, 3)
        // leaves -2048 .. 6143.
        sum = _mm_adds_epi16(sum, _mm_add_epi16(_mm_slli_epi16(c, 7), _mm_set1_epi16(-16380)));
        return _mm_add_epi16(_mm_srai_epi16(sum, 3), _mm_set1_epi16(2056));
    }

    // The two windows of the step at column x: A = x - 4 .. x + 11, B = x + 4 .. x + 19.
    LR_INLINE void windows(const LrSource<uint8_t> &s, const int x, __m128i &a, __m128i &b) const {
        const uint8_t *const p = s.row;
        const int end = lr_row_end<uint8_t>(w, edges);
        if (x == 0) {
            const __m128i v = lr_load16(p, 0, end);
            if (s.from == LEFT_ROW) {
                a = lr_load16(p, -4, end);
            } else if (s.from == LEFT_ENTRY) {
                uint32_t l;
                memcpy(&l, s.left, 4);
                a = _mm_or_si128(_mm_slli_si128(v, 4), _mm_cvtsi32_si128((int)l));
            } else {
#if defined(__SSSE3__)
                if (SSSE3) a = _mm_shuffle_epi8(v, *(const __m128i *)lr_pad_left_4);
                else
#endif
                    a = _mm_or_si128(_mm_slli_si128(v, 4), _mm_cvtsi32_si128((int)(p[0] * 0x01010101u)));
            }
        } else {
            a = lr_load16(p, x - 4, end);
        }
        b = lr_load16(p, x + 4, end);
        const int r = w - x;
        if (!(edges & EDGE_HAVE_RIGHT) && r <= (TAPS == 7 ? 18 : 17)) {
            // Every column from w - 1 on reads as column w - 1.
            const __m128i last = _mm_set1_epi8((char)p[w - 1]);
            const __m128i ma = _mm_loadu_si128((const __m128i *)(lr_right_ext_mask + 21 - r));
            const __m128i mb = _mm_loadu_si128((const __m128i *)(lr_right_ext_mask + 29 - r));
            a = _mm_or_si128(_mm_and_si128(a, ma), _mm_andnot_si128(ma, last));
            b = _mm_or_si128(_mm_and_si128(b, mb), _mm_andnot_si128(mb, last));
        }
    }

    LR_INLINE void h_row(int16_t *const out, const LrSource<uint8_t> &s) const {
        for (int x = 0; x < w; x += 16) {
            __m128i a, b;
            windows(s, x, a, b);
            _mm_store_si128((__m128i *)(out + x), h8(a));
            _mm_store_si128((__m128i *)(out + x + 8), h8(b));
        }
    }

    // Sixteen outputs at column x from ring rows t[0 .. TAPS - 1] (newest last,
    // given as vectors n0, n1 for the newest one).
    LR_INLINE __m128i v16(const int16_t *const *t, const int x, const __m128i n0, const __m128i n1) const {
        __m128i s[4];
        for (int half = 0; half < 2; half++) {
            const int c = x + 8 * half;
            auto ld = [&](int i) { return _mm_load_si128((const __m128i *)(t[i] + c)); };
            __m128i a, b, cc, d;
            wiener_v_pairs<TAPS>(ld, half ? n1 : n0, a, b, cc, d);
            lr_dot2(a, b, cc, d, g01, g23, s[2 * half], s[2 * half + 1]);
        }
        // s = 32 x the vertical sum: its upper word is floor(sum / 2048).
        // Packing the dwords as words keeps that word saturated to 0 .. 255
        // in the upper byte of each pair.
        const __m128i lo = _mm_srli_epi16(_mm_packus_epi16(s[0], s[1]), 8);
        const __m128i hi = _mm_srli_epi16(_mm_packus_epi16(s[2], s[3]), 8);
        return _mm_packus_epi16(lo, hi);
    }

    LR_INLINE void v_row(uint8_t *const dst, const int16_t *const *t) const {
        for (int x = 0; x < w; x += 16) {
            const __m128i n0 = _mm_load_si128((const __m128i *)(t[TAPS - 1] + x));
            const __m128i n1 = _mm_load_si128((const __m128i *)(t[TAPS - 1] + x + 8));
            _mm_storeu_si128((__m128i *)(dst + x), v16(t, x, n0, n1));
        }
    }

    LR_INLINE void hv_row(uint8_t *const dst, const int16_t *const *t, int16_t *const out,
                          const LrSource<uint8_t> &s) const {
        for (int x = 0; x < w; x += 16) {
            __m128i a, b;
            windows(s, x, a, b);
            const __m128i n0 = h8(a), n1 = h8(b);
            const __m128i o = v16(t, x, n0, n1); // reads t[0] before the store below
            _mm_store_si128((__m128i *)(out + x), n0);
            _mm_store_si128((__m128i *)(out + x + 8), n1);
            _mm_storeu_si128((__m128i *)(dst + x), o);
        }
    }
};

template <int TAPS, bool SSSE3>
LR_INLINE void wiener8(uint8_t *const dst, const ptrdiff_t stride, const uint8_t (*const left)[4],
                       const uint8_t *const lpf, const int w, const int h,
                       const RestorationFilterParams *const params, const unsigned edges) {
    const Wiener8<TAPS, SSSE3> k(params, w, edges);
    wiener_run<uint8_t, TAPS>(dst, stride, left, lpf, h, edges, k);
}

} // namespace
