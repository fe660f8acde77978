// Pieces shared by the 8-bit motion-compensation routines of every level:
// the decoding of the filter codes (mc_filter_codes.h), narrow loads and
// stores, the prep copy, and the filter loops whose arithmetic needs SSE2
// only (the one-pass vertical strips over a level's own row sum, the
// two-pass vertical stage).
//
// Everything here has internal linkage (unnamed namespace, inline): each SIMD
// file compiles its own copy with its own level's flags, and no copy can be
// merged with another level's by the linker.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common.h"
#include "mc_filter_codes.h"
#include "tables.h"

namespace {

// The selector of one direction of an unscaled block: position (0..15) times
// 0x10101 plus the code. No byte carries into the next, so byte 1 is the
// position itself, byte 0 the row number in the small-block set (at most
// 75 + 15 = 90, seven bits) and bits 16 up the row number in the other set.
QUOLT_ALWAYS_INLINE uint32_t filter_selector(const int pos, const uint32_t code) {
    return (uint32_t)pos * 0x10101u + code;
}
// Whether the direction has a fraction, so is filtered at all.
QUOLT_ALWAYS_INLINE bool selector_filters(const uint32_t sel) { return (sel & 0xf00) != 0; }
// The eight taps the selector names, from the small-block set or the other.
QUOLT_ALWAYS_INLINE const int8_t *selector_taps(const uint32_t sel, const bool small) {
    const unsigned n = small ? sel & 0x7f : sel >> 16;
    return reinterpret_cast<const int8_t *>(quolt_mc_subpel_filters) + 8 * (n - 1);
}

// ---- width dispatch -------------------------------------------------------------

// Calls f(W) with W = w as a std::integral_constant, for the powers of two
// Lo .. Hi a routine accepts (2 to 128 at most); other widths do nothing.
// Each width gets its own loop: the switch on log2 w is the only dispatch.
template <int Lo, int Hi, typename F> QUOLT_ALWAYS_INLINE void with_width(const int w, F &&f) {
    const auto at = [&](const auto n) {
        if constexpr (decltype(n)::value >= Lo && decltype(n)::value <= Hi) f(n);
    };
    switch (ctz((unsigned)w)) {
    case 1:
        return at(std::integral_constant<int, 2>{});
    case 2:
        return at(std::integral_constant<int, 4>{});
    case 3:
        return at(std::integral_constant<int, 8>{});
    case 4:
        return at(std::integral_constant<int, 16>{});
    case 5:
        return at(std::integral_constant<int, 32>{});
    case 6:
        return at(std::integral_constant<int, 64>{});
    case 7:
        return at(std::integral_constant<int, 128>{});
    default:
        return;
    }
}

// ---- loads and stores ---------------------------------------------------------
// Narrow accesses go through memcpy: no alignment is assumed.

QUOLT_ALWAYS_INLINE __m128i load2(const uint8_t *const p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return _mm_cvtsi32_si128(v);
}
QUOLT_ALWAYS_INLINE __m128i load4(const void *const p) {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
QUOLT_ALWAYS_INLINE __m128i loadl(const void *const p) {
    return _mm_loadl_epi64((const __m128i *)p);
}
QUOLT_ALWAYS_INLINE __m128i loadu(const void *const p) {
    return _mm_loadu_si128((const __m128i *)p);
}
QUOLT_ALWAYS_INLINE void store2(void *const p, const __m128i v) {
    const uint16_t x = (uint16_t)_mm_cvtsi128_si32(v);
    memcpy(p, &x, 2);
}
QUOLT_ALWAYS_INLINE void store4(void *const p, const __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
}
QUOLT_ALWAYS_INLINE void storel(void *const p, const __m128i v) {
    _mm_storel_epi64((__m128i *)p, v);
}
QUOLT_ALWAYS_INLINE void storeh(void *const p, const __m128i v) {
    _mm_storel_epi64((__m128i *)p, _mm_unpackhi_epi64(v, v));
}
// Aligned 16-byte store.
QUOLT_ALWAYS_INLINE void storea(void *const p, const __m128i v) {
    _mm_store_si128((__m128i *)p, v);
}
// The upper 8 bytes of v in its lower half.
QUOLT_ALWAYS_INLINE __m128i high64(const __m128i v) { return _mm_unpackhi_epi64(v, v); }

// The 8 taps at f sign-extended to 16-bit lanes.
QUOLT_ALWAYS_INLINE __m128i taps16(const int8_t *const f) {
    const __m128i v = loadl(f);
    return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
}

// ---- prep copy ----------------------------------------------------------------

// Whole-pixel prep: every pixel of the w x h block times 16 (0..4080). Reads
// exactly the block; writes exactly its 2wh bytes, with aligned 16-byte
// stores (tmp 16-byte aligned). w is 4 to 128; at w = 4 one store holds two
// rows, so h is even there.
QUOLT_NOINLINE inline void prep_copy_8bpc_sse2(int16_t *tmp, const uint8_t *src,
                                               const ptrdiff_t src_stride, const int w,
                                               const int h) {
    const __m128i z = _mm_setzero_si128();
    switch (ctz((unsigned)w)) {
    case 2:
        for (int y = 0; y < h; y += 2) {
            const uint8_t *const sp = src + y * src_stride;
            const __m128i v = _mm_unpacklo_epi32(load4(sp), load4(sp + src_stride));
            storea(tmp + 4 * y, _mm_slli_epi16(_mm_unpacklo_epi8(v, z), 4));
        }
        break;
    case 3:
        for (int y = 0; y < h; y++)
            storea(tmp + 8 * y,
                   _mm_slli_epi16(_mm_unpacklo_epi8(loadl(src + y * src_stride), z), 4));
        break;
    case 4:
        for (int y = 0; y < h; y++) {
            const __m128i v = loadu(src + y * src_stride);
            storea(tmp + 16 * y, _mm_slli_epi16(_mm_unpacklo_epi8(v, z), 4));
            storea(tmp + 16 * y + 8, _mm_slli_epi16(_mm_unpackhi_epi8(v, z), 4));
        }
        break;
    default:
        for (int y = 0; y < h; y++) {
            const uint8_t *const sp = src + y * src_stride;
            int16_t *const tp = tmp + y * w;
            for (int x = 0; x < w; x += 32) {
                const __m128i a = loadu(sp + x), b = loadu(sp + x + 16);
                storea(tp + x, _mm_slli_epi16(_mm_unpacklo_epi8(a, z), 4));
                storea(tp + x + 8, _mm_slli_epi16(_mm_unpackhi_epi8(a, z), 4));
                storea(tp + x + 16, _mm_slli_epi16(_mm_unpacklo_epi8(b, z), 4));
                storea(tp + x + 24, _mm_slli_epi16(_mm_unpackhi_epi8(b, z), 4));
            }
        }
        break;
    }
}

// ---- one-pass vertical strips -----------------------------------------------------
// A row-pair vector interleaves the bytes of two consecutive source rows, so
// that each 16-bit lane holds the two pixels one pair of taps weighs. A
// level's `sum(p0, p1, p2, p3)` returns, per 16-bit lane, the 8-tap sum of
// the pair vectors weighted by the tap pairs (g0, g1) .. (g6, g7): exact in
// 16 bits (-7140 .. 23460). `out(y, s)` takes the sums of output row y (8
// columns), or of rows y and y + 1 (4 columns each) in the 4-column strip.
// Both read the source rows -3 .. h + 3 of their columns only; h is even.

// Eight columns, from 8-byte loads: two output rows per turn.
template <typename Sum, typename Out>
QUOLT_ALWAYS_INLINE void v_strip8(const uint8_t *src, const ptrdiff_t ss, const int h, Sum &&sum,
                                  Out &&out) {
    const __m128i r0 = loadl(src - 3 * ss), r1 = loadl(src - 2 * ss), r2 = loadl(src - ss);
    const __m128i r3 = loadl(src), r4 = loadl(src + ss), r5 = loadl(src + 2 * ss);
    __m128i last = loadl(src + 3 * ss);
    // p_k pairs the source rows k - 3 and k - 2 around output row y.
    __m128i p0 = _mm_unpacklo_epi8(r0, r1), p1 = _mm_unpacklo_epi8(r1, r2);
    __m128i p2 = _mm_unpacklo_epi8(r2, r3), p3 = _mm_unpacklo_epi8(r3, r4);
    __m128i p4 = _mm_unpacklo_epi8(r4, r5), p5 = _mm_unpacklo_epi8(r5, last);
    for (int y = 0; y < h; y += 2) {
        const __m128i a = loadl(src + (y + 4) * ss), b = loadl(src + (y + 5) * ss);
        const __m128i p6 = _mm_unpacklo_epi8(last, a), p7 = _mm_unpacklo_epi8(a, b);
        out(y, sum(p0, p2, p4, p6));
        out(y + 1, sum(p1, p3, p5, p7));
        p0 = p2, p1 = p3, p2 = p4, p3 = p5, p4 = p6, p5 = p7, last = b;
    }
}

// The byte pairs of four columns of the rows (r0, r1) in the low half and
// (r1, r2) in the high half, from rows held in the low 4 bytes.
QUOLT_ALWAYS_INLINE __m128i row_pairs4(const __m128i r0, const __m128i r1, const __m128i r2) {
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(r0, r1), _mm_unpacklo_epi32(r1, r2));
}

// Four columns, from 4-byte loads; each pair vector carries the pairs of
// output row y in its low half and of row y + 1 in its high half.
template <typename Sum, typename Out>
QUOLT_ALWAYS_INLINE void v_strip4(const uint8_t *src, const ptrdiff_t ss, const int h, Sum &&sum,
                                  Out &&out) {
    const __m128i r0 = load4(src - 3 * ss), r1 = load4(src - 2 * ss), r2 = load4(src - ss);
    const __m128i r3 = load4(src), r4 = load4(src + ss), r5 = load4(src + 2 * ss);
    __m128i last = load4(src + 3 * ss);
    // v_k pairs the source rows 2k - 3, 2k - 2 (row y) and 2k - 2, 2k - 1 (y + 1).
    __m128i v0 = row_pairs4(r0, r1, r2), v1 = row_pairs4(r2, r3, r4), v2 = row_pairs4(r4, r5, last);
    for (int y = 0; y < h; y += 2) {
        const __m128i a = load4(src + (y + 4) * ss), b = load4(src + (y + 5) * ss);
        const __m128i v3 = row_pairs4(last, a, b);
        out(y, sum(v0, v1, v2, v3));
        v0 = v1, v1 = v2, v2 = v3, last = b;
    }
}

// ---- two-pass vertical stage ------------------------------------------------------
// The horizontal pass leaves 16-bit intermediates m (-1785 .. 5865); the
// vertical pass multiplies-adds pairs (m[j][x], m[j + 1][x]) with 16-bit tap
// pairs into 32-bit sums (|sum| < 2^22, exact).

// The vertical tap pairs (g0, g1) .. (g6, g7) as 16-bit pairs in every
// 32-bit lane.
struct VTaps16 {
    __m128i g01, g23, g45, g67;
};
QUOLT_ALWAYS_INLINE VTaps16 vtaps16(const int8_t *const g) {
    const __m128i t = taps16(g);
    return {_mm_shuffle_epi32(t, 0x00), _mm_shuffle_epi32(t, 0x55), _mm_shuffle_epi32(t, 0xaa),
            _mm_shuffle_epi32(t, 0xff)};
}
// 32-bit sums of one output row from the pair vectors of the row pairs
// (y - 3, y - 2), (y - 1, y), (y + 1, y + 2), (y + 3, y + 4).
QUOLT_ALWAYS_INLINE __m128i vsum32(const __m128i q0, const __m128i q1, const __m128i q2,
                                   const __m128i q3, const VTaps16 &g) {
    return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(q0, g.g01), _mm_madd_epi16(q1, g.g23)),
                         _mm_add_epi32(_mm_madd_epi16(q2, g.g45), _mm_madd_epi16(q3, g.g67)));
}

// Two passes over a strip of 8 n columns (n = 1 or 2). hrow(p) returns the 8
// intermediates of the source row at p (each row is filtered once per 8
// columns); out(y, c, lo, hi) takes the 32-bit sums of output row y, columns
// c + 0..3 in lo and c + 4..7 in hi. Source rows -3 .. h + 3 are read; h is
// at most 128. The horizontal pass leaves the strip's row pairs in an
// aligned buffer that the vertical pass reads as memory operands: no pair is
// moved or spilled twice.
template <int n, typename HRow, typename Out>
QUOLT_ALWAYS_INLINE void hv_strip8(const uint8_t *src, const ptrdiff_t ss, const int h,
                                   const VTaps16 &g, HRow &&hrow, Out &&out) {
    // Pair j = (m[j], m[j + 1]) for j = -3 .. h + 2 of the columns 8 c ..
    // 8 c + 7, at 2 n (j + 3) + 2 c (columns 0..3) and the next vector
    // (columns 4..7).
    alignas(16) __m128i pairs[2 * n * (128 + 6)];
    __m128i last[n];
    for (int c = 0; c < n; c++) last[c] = hrow(src - 3 * ss + 8 * c);
    for (int j = 0; j < h + 6; j++) {
        const uint8_t *const sp = src + (j - 2) * ss;
        for (int c = 0; c < n; c++) {
            const __m128i m = hrow(sp + 8 * c);
            pairs[2 * n * j + 2 * c] = _mm_unpacklo_epi16(last[c], m);
            pairs[2 * n * j + 2 * c + 1] = _mm_unpackhi_epi16(last[c], m);
            last[c] = m;
        }
    }
    // Output row y takes the pairs y - 3, y - 1, y + 1, y + 3, each loaded
    // afresh: carrying the ones the next rows share in registers (which the
    // compiler would otherwise do) does not fit the 16 registers and spills.
    for (int y = 0; y < h; y++) {
        const __m128i *row = &pairs[2 * n * y];
        __asm__("" : "+r"(row));
        for (int c = 0; c < n; c++) {
            const __m128i *const q = row + 2 * c;
            out(y, 8 * c, vsum32(q[0], q[4 * n], q[8 * n], q[12 * n], g),
                vsum32(q[1], q[4 * n + 1], q[8 * n + 1], q[12 * n + 1], g));
        }
    }
}

// Two passes over a 4-column strip. hrow2(p, q) returns the 4 intermediates
// of the row at p in its low half and of the row at q in its high half;
// out(y, s0, s1) takes the 32-bit sums of output rows y and y + 1. Source
// rows -3 .. h + 3 are read; h even.
template <typename HRow2, typename Out>
QUOLT_ALWAYS_INLINE void hv_strip4(const uint8_t *src, const ptrdiff_t ss, const int h,
                                   const VTaps16 &g, HRow2 &&hrow2, Out &&out) {
    const __m128i a = hrow2(src - 3 * ss, src - 2 * ss), b = hrow2(src - ss, src);
    const __m128i c = hrow2(src + ss, src + 2 * ss);
    __m128i last = hrow2(src + 3 * ss, src + 3 * ss);
    // q_k pairs the intermediate rows k - 3 and k - 2 around row y.
    __m128i q0 = _mm_unpacklo_epi16(a, high64(a)), q1 = _mm_unpacklo_epi16(high64(a), b);
    __m128i q2 = _mm_unpacklo_epi16(b, high64(b)), q3 = _mm_unpacklo_epi16(high64(b), c);
    __m128i q4 = _mm_unpacklo_epi16(c, high64(c)), q5 = _mm_unpacklo_epi16(high64(c), last);
    for (int y = 0; y < h; y += 2) {
        const __m128i n = hrow2(src + (y + 4) * ss, src + (y + 5) * ss);
        const __m128i q6 = _mm_unpacklo_epi16(last, n), q7 = _mm_unpacklo_epi16(n, high64(n));
        out(y, vsum32(q0, q2, q4, q6, g), vsum32(q1, q3, q5, q7, g));
        q0 = q2, q1 = q3, q2 = q4, q3 = q5, q4 = q6, q5 = q7, last = high64(n);
    }
}

// Rounded 32-bit sums (v + 2^(n - 1)) >> n of two vectors, packed to 16 bits.
template <int n> QUOLT_ALWAYS_INLINE __m128i round_pack32(const __m128i a, const __m128i b) {
    const __m128i r = _mm_set1_epi32(1 << (n - 1));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a, r), n),
                           _mm_srai_epi32(_mm_add_epi32(b, r), n));
}

} // namespace
