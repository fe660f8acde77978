// SSSE3 deblocking walkers for 8-bit samples: four edge units (sixteen
// positions along the edge) per pass, every test and filter evaluated per lane
// and the results chosen with lane masks.
//
// Same results as the portable walkers for every call the drivers make (no
// mask bit at or beyond w). The pieces below are exact for these reasons:
// - limits: L <= 63 and the shift is 0..2, so after a 64-bit shift of the
//   whole vector an AND with 63 drops exactly the bits that came from the next
//   byte; E = 2 (L + 2) + I <= 193 never wraps a byte;
// - distances are unsigned saturating differences ORed together, and the
//   saturating sum 2 |p0 - q0| + |p1 - q1| / 2 compares with E <= 193 as the
//   true sum does;
// - the narrow filter's chain of signed saturating additions equals the
//   clipped sums (every partial sum saturates only in the direction of the
//   term added, and clipping to [-128, 127] is what the filter asks);
// - the wide filters' weighted sums stay below 16 * 255 = 4080, so pmaddubsw
//   never saturates and pmulhrsw by 2^(15 - n) is the exact rounding shift.
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "loopfilter.h"

namespace {

#define LF_INLINE inline __attribute__((always_inline))

LF_INLINE __m128i bytes(const int v) { return _mm_set1_epi8((char)v); }
// pmaddubsw coefficient pair (a, b) for interleaved bytes (x, y): a x + b y.
LF_INLINE __m128i taps(const int a, const int b) {
    return _mm_set1_epi16((short)((b << 8) | (a & 0xff)));
}

LF_INLINE __m128i absdiff(const __m128i a, const __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
// Lanes where x <= lim (unsigned bytes).
LF_INLINE __m128i at_most(const __m128i x, const __m128i lim) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(x, lim), _mm_setzero_si128());
}
LF_INLINE __m128i max8(const __m128i a, const __m128i b) { return _mm_max_epu8(a, b); }
// m ? nw : old, per byte.
LF_INLINE __m128i pick(const __m128i old, const __m128i nw, const __m128i m) {
    return _mm_or_si128(_mm_and_si128(m, nw), _mm_andnot_si128(m, old));
}
LF_INLINE bool any(const __m128i m) { return _mm_movemask_epi8(m) != 0; }

// Arithmetic shift right by 3 of signed bytes: the top five bits moved down
// (the AND keeps bits from crossing bytes), then sign-extended from bit 4.
LF_INLINE __m128i sra3(const __m128i x) {
    const __m128i t = _mm_srli_epi16(_mm_and_si128(x, bytes(0xf8)), 3);
    return _mm_sub_epi8(_mm_xor_si128(t, bytes(16)), bytes(16));
}

// Weighted sums of pixel pairs in 16-bit lanes, low and high halves.
struct Sum {
    __m128i lo, hi;
};
LF_INLINE Sum pair(const __m128i a, const __m128i b, const __m128i k) {
    return {_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), k),
            _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), k)};
}
LF_INLINE Sum operator+(const Sum a, const Sum b) {
    return {_mm_add_epi16(a.lo, b.lo), _mm_add_epi16(a.hi, b.hi)};
}
// (s + 2^(n-1)) >> n through pmulhrsw with 2^(15 - n), packed back to bytes.
LF_INLINE __m128i round_pack(const Sum s, const __m128i k) {
    return _mm_packus_epi16(_mm_mulhrs_epi16(s.lo, k), _mm_mulhrs_epi16(s.hi, k));
}

// What one call shares between its groups: the broadcast mask words (any
// class, 8- or 16-wide, 16-wide; chroma: any, 6-wide in `wide`), the level
// shift and the interior-limit cap.
struct CallState {
    __m128i any, wide, w16;
    __m128i shift, cap;
};

template <bool luma> LF_INLINE CallState setup(const uint32_t *const mask, const FilterLimitLut *lut) {
    CallState c;
    if (luma) {
        const __m128i m = _mm_loadu_si128((const __m128i *)mask); // words 0..3 (3 is 0)
        const __m128i w0 = _mm_shuffle_epi32(m, 0x00), w1 = _mm_shuffle_epi32(m, 0x55);
        const __m128i w2 = _mm_shuffle_epi32(m, 0xaa);
        c.w16 = w2;
        c.wide = _mm_or_si128(w1, w2);
        c.any = _mm_or_si128(c.wide, w0);
    } else {
        const __m128i m = _mm_loadl_epi64((const __m128i *)mask); // words 0, 1
        const __m128i w0 = _mm_shuffle_epi32(m, 0x00), w1 = _mm_shuffle_epi32(m, 0x55);
        c.wide = w1;
        c.w16 = _mm_setzero_si128();
        c.any = _mm_or_si128(w0, w1);
    }
    // The shift word as a 64-bit count, the cap's low byte in every lane.
    const __m128i words = _mm_load_si128((const __m128i *)lut->sharp);
    c.shift = words;
    c.cap = _mm_shuffle_epi8(words, bytes(8));
    return c;
}

// Lanes of the units of the group whose bit is set in the broadcast word m;
// sel holds each unit's bit in its dword.
LF_INLINE __m128i units_in(const __m128i m, const __m128i sel) {
    return _mm_cmpeq_epi32(_mm_and_si128(m, sel), sel);
}

// Per-lane level of the group: the unit's own level byte or, when it is 0,
// the fallback record's byte, spread to the unit's four lanes.
LF_INLINE __m128i spread_levels(const __m128i own, const __m128i fallback) {
    const __m128i l = _mm_or_si128(own, _mm_and_si128(_mm_cmpeq_epi8(own, _mm_setzero_si128()), fallback));
    return _mm_shuffle_epi8(l, _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
}
// Row edges: four records from lvl, the four above them (16 bytes each).
LF_INLINE __m128i levels_row(const uint8_t *const lvl, const ptrdiff_t b4_stride) {
    return spread_levels(_mm_loadu_si128((const __m128i *)lvl),
                         _mm_loadu_si128((const __m128i *)(lvl - 4 * b4_stride)));
}
// Column edges: per unit row the left record and the unit's own (8 bytes).
LF_INLINE __m128i levels_col(const uint8_t *const lvl, const ptrdiff_t b4_stride) {
    const ptrdiff_t s = 4 * b4_stride;
    const __m128i r0 = _mm_loadl_epi64((const __m128i *)(lvl - 4));
    const __m128i r1 = _mm_loadl_epi64((const __m128i *)(lvl - 4 + s));
    const __m128i r2 = _mm_loadl_epi64((const __m128i *)(lvl - 4 + 2 * s));
    const __m128i r3 = _mm_loadl_epi64((const __m128i *)(lvl - 4 + 3 * s));
    const __m128 a = _mm_castsi128_ps(_mm_unpacklo_epi64(r0, r1)); // left0 own0 left1 own1
    const __m128 b = _mm_castsi128_ps(_mm_unpacklo_epi64(r2, r3));
    const __m128i own = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i left = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    return spread_levels(own, left);
}

// The samples across the edges of one group: p[k] = pk, q[k] = qk, one
// vector of sixteen lanes each (only the ones the path reads are set).
struct Lines {
    __m128i p[8], q[8];
};

// The narrow filter on p1..q1 in lanes `n` (nothev: lanes without high edge
// variance). Lanes outside n get f = 0 and keep their values.
LF_INLINE void narrow(__m128i &p1, __m128i &p0, __m128i &q0, __m128i &q1, const __m128i nothev,
                      const __m128i n) {
    const __m128i k80 = bytes(0x80);
    const __m128i ps1 = _mm_xor_si128(p1, k80), ps0 = _mm_xor_si128(p0, k80);
    const __m128i qs0 = _mm_xor_si128(q0, k80), qs1 = _mm_xor_si128(q1, k80);
    __m128i f = _mm_andnot_si128(nothev, _mm_subs_epi8(ps1, qs1));
    const __m128i d = _mm_subs_epi8(qs0, ps0);
    f = _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(f, d), d), d);
    f = _mm_and_si128(f, n);
    const __m128i f2 = sra3(_mm_adds_epi8(f, bytes(3)));
    const __m128i f1 = sra3(_mm_adds_epi8(f, bytes(4)));
    p0 = _mm_xor_si128(_mm_adds_epi8(ps0, f2), k80);
    q0 = _mm_xor_si128(_mm_subs_epi8(qs0, f1), k80);
    // (f1 + 1) >> 1: pavgb of f1 + 128 with 0 is ((f1 + 1) >> 1) + 64.
    __m128i f3 = _mm_sub_epi8(_mm_avg_epu8(_mm_xor_si128(f1, k80), _mm_setzero_si128()), bytes(64));
    f3 = _mm_and_si128(f3, nothev);
    p1 = _mm_xor_si128(_mm_adds_epi8(ps1, f3), k80);
    q1 = _mm_xor_si128(_mm_subs_epi8(qs1, f3), k80);
}

// 8-wide flat filter: outputs p2..q2 into o[0..5], from p3..q3.
LF_INLINE void flat8(const Lines &x, __m128i o[6]) {
    const __m128i p3 = x.p[3], p2 = x.p[2], p1 = x.p[1], p0 = x.p[0];
    const __m128i q0 = x.q[0], q1 = x.q[1], q2 = x.q[2], q3 = x.q[3];
    const __m128i step = taps(-1, 1);
    const __m128i k = _mm_set1_epi16(1 << 12); // (s + 4) >> 3
    // p2: 3 p3 + 2 p2 + p1 + p0 + q0
    Sum s = pair(p3, p1, taps(3, 1)) + pair(p2, p0, taps(2, 1)) + pair(q0, q0, taps(1, 0));
    o[0] = round_pack(s, k);
    const Sum p2q1 = pair(p2, q1, step), p1q2 = pair(p1, q2, step);
    s = s + pair(p3, p1, step) + p2q1; // p1: - p3 - p2 + p1 + q1
    o[1] = round_pack(s, k);
    s = s + pair(p3, p0, step) + p1q2; // p0: - p3 - p1 + p0 + q2
    o[2] = round_pack(s, k);
    s = s + pair(p3, q0, step) + pair(p0, q3, step); // q0: - p3 - p0 + q0 + q3
    o[3] = round_pack(s, k);
    s = s + p2q1 + pair(q0, q3, step); // q1: - p2 - q0 + q1 + q3
    o[4] = round_pack(s, k);
    s = s + p1q2 + pair(q1, q3, step); // q2: - p1 - q1 + q2 + q3
    o[5] = round_pack(s, k);
}

// 16-wide (13-tap) flat filter: outputs p5..q5 into o[0..11], from p6..q6.
LF_INLINE void flat16(const Lines &x, __m128i o[12]) {
    const __m128i p6 = x.p[6], p5 = x.p[5], p4 = x.p[4], p3 = x.p[3], p2 = x.p[2], p1 = x.p[1],
                  p0 = x.p[0];
    const __m128i q0 = x.q[0], q1 = x.q[1], q2 = x.q[2], q3 = x.q[3], q4 = x.q[4], q5 = x.q[5],
                  q6 = x.q[6];
    const __m128i step = taps(-1, 1), ones = taps(1, 1);
    const __m128i k = _mm_set1_epi16(1 << 11); // (s + 8) >> 4
    // p5: 7 p6 + 2 p5 + 2 p4 + p3 + p2 + p1 + p0 + q0
    Sum s = pair(p6, p3, taps(7, 1)) + pair(p5, p4, taps(2, 2)) + pair(p2, p1, ones) +
            pair(p0, q0, ones);
    o[0] = round_pack(s, k);
    // The pairs each used by two steps.
    const Sum p6q1 = pair(p6, q1, step), p5q2 = pair(p5, q2, step), p4q3 = pair(p4, q3, step);
    const Sum p3q4 = pair(p3, q4, step), p2q5 = pair(p2, q5, step), p1q6 = pair(p1, q6, step);
    s = s + pair(p6, p3, step) + p6q1; // p4
    o[1] = round_pack(s, k);
    s = s + pair(p6, p2, step) + p5q2; // p3
    o[2] = round_pack(s, k);
    s = s + pair(p6, p1, step) + p4q3; // p2
    o[3] = round_pack(s, k);
    s = s + pair(p6, p0, step) + p3q4; // p1
    o[4] = round_pack(s, k);
    s = s + pair(p6, q0, step) + p2q5; // p0
    o[5] = round_pack(s, k);
    s = s + p6q1 + p1q6; // q0
    o[6] = round_pack(s, k);
    s = s + p5q2 + pair(p0, q6, step); // q1
    o[7] = round_pack(s, k);
    s = s + p4q3 + pair(q0, q6, step); // q2
    o[8] = round_pack(s, k);
    s = s + p3q4 + pair(q1, q6, step); // q3
    o[9] = round_pack(s, k);
    s = s + p2q5 + pair(q2, q6, step); // q4
    o[10] = round_pack(s, k);
    s = s + p1q6 + pair(q3, q6, step); // q5
    o[11] = round_pack(s, k);
}

// 6-wide flat filter (chroma): outputs p1..q1 into o[0..3], from p2..q2.
LF_INLINE void flat6(const Lines &x, __m128i o[4]) {
    const __m128i p2 = x.p[2], p1 = x.p[1], p0 = x.p[0], q0 = x.q[0], q1 = x.q[1], q2 = x.q[2];
    const __m128i step = taps(-1, 1);
    const __m128i k = _mm_set1_epi16(1 << 12); // (s + 4) >> 3
    // p1: 3 p2 + 2 p1 + 2 p0 + q0
    const Sum p0p1 = pair(p0, p1, taps(2, 2));
    Sum s = pair(p2, q0, taps(3, 1)) + p0p1;
    o[0] = round_pack(s, k);
    const Sum p2q1 = pair(p2, q1, step), p1q2 = pair(p1, q2, step);
    s = s + pair(p2, q0, step) + p2q1; // p0: - 2 p2 + q0 + q1
    o[1] = round_pack(s, k);
    s = s + p2q1 + p1q2; // q0: - p2 - p1 + q1 + q2
    o[2] = round_pack(s, k);
    s = s + pair(p1, q2, taps(-1, 2)) + pair(p0, p1, taps(-1, 0)); // q1: - p1 - p0 + 2 q2
    o[3] = round_pack(s, k);
}

// Filters one group in place. width: the path (16, 8 or 4 for luma, 6 or 4
// for chroma), the widest class among the group's units; the lines it reads
// are p[0 .. r-1] and q[0 .. r-1] with r = 7, 4, 3 or 2. Returns 0 when no
// sample changed, 2 when the 16-wide filter changed some of p5..q5, else 1
// (changes within p2..q2).
template <int width>
LF_INLINE int filter_group(Lines &x, const __m128i L, const __m128i sel, const CallState &c) {
    const __m128i one = bytes(1);
    // Lanes of the units with a mask bit and a level (level 0: not filtered).
    const __m128i filtered =
        _mm_andnot_si128(_mm_cmpeq_epi8(L, _mm_setzero_si128()), units_in(c.any, sel));
    __m128i I = _mm_and_si128(_mm_srl_epi64(L, c.shift), bytes(63));
    I = _mm_max_epu8(_mm_min_epu8(I, c.cap), one);
    const __m128i H = _mm_srli_epi16(_mm_and_si128(L, bytes(0xf0)), 4);
    const __m128i E = _mm_add_epi8(_mm_add_epi8(_mm_add_epi8(L, L), bytes(4)), I);

    const __m128i p0 = x.p[0], p1 = x.p[1], q0 = x.q[0], q1 = x.q[1];
    const __m128i m1 = max8(absdiff(p1, p0), absdiff(q1, q0));
    const __m128i nothev = at_most(m1, H);
    __m128i inner = m1;
    __m128i in_wide = _mm_setzero_si128();
    if (width != 4) {
        // Only the units of the wide classes test p2/p3 (the 4-wide ones
        // of the group ignore them).
        in_wide = units_in(c.wide, sel);
        __m128i d = max8(absdiff(x.p[2], p1), absdiff(x.q[2], q1));
        if (width != 6) d = max8(d, max8(absdiff(x.p[3], x.p[2]), absdiff(x.q[3], x.q[2])));
        inner = max8(inner, _mm_and_si128(d, in_wide));
    }
    const __m128i pq0 = absdiff(p0, q0);
    const __m128i half_pq1 = _mm_srli_epi16(_mm_and_si128(absdiff(p1, q1), bytes(0xfe)), 1);
    const __m128i edge = _mm_adds_epu8(_mm_adds_epu8(pq0, pq0), half_pq1);
    const __m128i fm = _mm_and_si128(_mm_and_si128(at_most(inner, I), at_most(edge, E)), filtered);
    // No lane to filter: the group keeps its samples and is not stored.
    if (!any(fm)) return 0;

    __m128i flat = _mm_setzero_si128(); // lanes of the 6- or 8-wide filter
    __m128i flat_out = _mm_setzero_si128(); // lanes of the 16-wide filter
    if (width != 4) {
        __m128i d = max8(m1, max8(absdiff(x.p[2], p0), absdiff(x.q[2], q0)));
        if (width != 6) d = max8(d, max8(absdiff(x.p[3], p0), absdiff(x.q[3], q0)));
        flat = _mm_and_si128(_mm_and_si128(at_most(d, one), fm), in_wide);
    }
    if (width == 16 && any(flat)) {
        const __m128i d = max8(max8(max8(absdiff(x.p[4], p0), absdiff(x.p[5], p0)), absdiff(x.p[6], p0)),
                               max8(max8(absdiff(x.q[4], q0), absdiff(x.q[5], q0)), absdiff(x.q[6], q0)));
        flat_out = _mm_and_si128(_mm_and_si128(at_most(d, one), flat), units_in(c.w16, sel));
        flat = _mm_andnot_si128(flat_out, flat);
    }
    const __m128i n = _mm_andnot_si128(_mm_or_si128(flat, flat_out), fm);

    // The wide filters read the unfiltered lines; their lanes are disjoint
    // from the narrow filter's, which leaves them unchanged.
    const Lines in = x;
    if (any(n)) narrow(x.p[1], x.p[0], x.q[0], x.q[1], nothev, n);
    int changed = 1;
    if (width == 16 && any(flat_out)) {
        changed = 2;
        __m128i o[12];
        flat16(in, o);
        for (int k = 0; k < 6; k++) {
            x.p[5 - k] = pick(x.p[5 - k], o[k], flat_out);
            x.q[k] = pick(x.q[k], o[6 + k], flat_out);
        }
    }
    if ((width == 16 || width == 8) && any(flat)) {
        __m128i o[6];
        flat8(in, o);
        for (int k = 0; k < 3; k++) {
            x.p[2 - k] = pick(x.p[2 - k], o[k], flat);
            x.q[k] = pick(x.q[k], o[3 + k], flat);
        }
    }
    if (width == 6 && any(flat)) {
        __m128i o[4];
        flat6(in, o);
        for (int k = 0; k < 2; k++) {
            x.p[1 - k] = pick(x.p[1 - k], o[k], flat);
            x.q[k] = pick(x.q[k], o[2 + k], flat);
        }
    }
    return changed;
}

// Lines each path reads on either side of the edge, and rewrites unless the
// 16-wide filter changed some of p5..q5.
constexpr int reach(const int width) { return width == 16 ? 7 : width == 8 ? 4 : width == 6 ? 3 : 2; }
constexpr int written(const int width) { return width == 16 || width == 8 ? 3 : 2; }

// ---- row edges: each vector is 16 samples of one pixel row ---------------

template <int width>
LF_INLINE void row_group(uint8_t *const dst, const ptrdiff_t stride, const __m128i L,
                         const __m128i sel, const CallState &c) {
    Lines x = {};
    for (int k = 0; k < reach(width); k++) {
        x.p[k] = _mm_load_si128((const __m128i *)(dst - (k + 1) * stride));
        x.q[k] = _mm_load_si128((const __m128i *)(dst + k * stride));
    }
    const int changed = filter_group<width>(x, L, sel, c);
    if (!changed) return;
    for (int k = 0; k < (changed == 2 ? 6 : written(width)); k++) {
        _mm_store_si128((__m128i *)(dst - (k + 1) * stride), x.p[k]);
        _mm_store_si128((__m128i *)(dst + k * stride), x.q[k]);
    }
}

template <bool luma>
LF_INLINE void lpf_v_sb(uint8_t *const dst, const ptrdiff_t stride, const uint32_t *const mask,
                        const uint8_t (*const lvl4)[4], const ptrdiff_t b4_stride,
                        const FilterLimitLut *const lut, const int w) {
    const uint32_t m0 = mask[0], m1 = mask[1], m2 = luma ? mask[2] : 0;
    if (!(m0 | m1 | m2)) return;
    const CallState c = setup<luma>(mask, lut);
    const uint8_t *const lvl = (const uint8_t *)lvl4;
    // The groups that have a mask bit, lowest first; none at or beyond w.
    for (uint32_t todo = m0 | m1 | m2; todo;) {
        const int u = __builtin_ctz(todo) & ~3; // the group's first unit
        if (u >= w) break;
        const uint32_t bits = 15u << u;
        todo &= ~bits;
        const __m128i sel = _mm_sll_epi32(_mm_setr_epi32(1, 2, 4, 8), _mm_cvtsi32_si128(u));
        const __m128i L = levels_row(lvl + 4 * u, b4_stride);
        uint8_t *const d = dst + 4 * u;
        if (luma && (m2 & bits)) row_group<16>(d, stride, L, sel, c);
        else if (luma && (m1 & bits)) row_group<8>(d, stride, L, sel, c);
        else if (!luma && (m1 & bits)) row_group<6>(d, stride, L, sel, c);
        else if (m0 & bits) row_group<4>(d, stride, L, sel, c);
    }
}

// ---- column edges: rows are transposed so that each vector holds one
// pixel column of the group's sixteen rows -------------------------------

// 16 x 16 bytes: four rounds of interleaving vector k with vector k + 8.
// Each round moves one bit of the row index into the lane index and one of
// the lane index out, so four rounds transpose; the same code transposes back.
LF_INLINE void transpose16(__m128i v[16]) {
    for (int round = 0; round < 4; round++) {
        __m128i t[16];
        for (int k = 0; k < 8; k++) {
            t[2 * k] = _mm_unpacklo_epi8(v[k], v[k + 8]);
            t[2 * k + 1] = _mm_unpackhi_epi8(v[k], v[k + 8]);
        }
        for (int k = 0; k < 16; k++) v[k] = t[k];
    }
}

// 16 rows of 8 bytes (low halves of r) to 8 columns of 16 rows.
LF_INLINE void transpose16x8(const __m128i r[16], __m128i c[8]) {
    __m128i a[8], b[8];
    for (int k = 0; k < 8; k++) a[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    for (int k = 0; k < 4; k++) { // columns 0..3 and 4..7 of rows 4k .. 4k + 3
        b[k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
        b[4 + k] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
    }
    for (int h = 0; h < 2; h++) { // columns 4h .. 4h + 3
        const __m128i *const e = &b[4 * h];
        const __m128i c01a = _mm_unpacklo_epi32(e[0], e[1]), c23a = _mm_unpackhi_epi32(e[0], e[1]);
        const __m128i c01b = _mm_unpacklo_epi32(e[2], e[3]), c23b = _mm_unpackhi_epi32(e[2], e[3]);
        c[4 * h + 0] = _mm_unpacklo_epi64(c01a, c01b);
        c[4 * h + 1] = _mm_unpackhi_epi64(c01a, c01b);
        c[4 * h + 2] = _mm_unpacklo_epi64(c23a, c23b);
        c[4 * h + 3] = _mm_unpackhi_epi64(c23a, c23b);
    }
}

// The sixteen rows of a column group: row r is row 0, 4, 8 or 12 plus 0..3
// strides, offsets that x86 addressing forms from four pointers and the
// strides, so the group loop keeps no offset per row. dx: a byte offset
// along the row.
struct Rows {
    uint8_t *base[4]; // rows 0, 4, 8, 12
    ptrdiff_t s, s3;  // stride and 3 stride
    LF_INLINE uint8_t *at(const int r, const ptrdiff_t dx) const {
        uint8_t *const b = base[r >> 2] + dx;
        switch (r & 3) {
        case 0: return b;
        case 1: return b + s;
        case 2: return b + 2 * s;
        default: return b + s3;
        }
    }
};

// 8 columns of 16 rows back to 16 rows of 8 bytes at byte dx.
LF_INLINE void store16x8(const Rows &rows, const ptrdiff_t dx, const __m128i c[8]) {
    __m128i lo[4], hi[4];
    for (int j = 0; j < 4; j++) {
        lo[j] = _mm_unpacklo_epi8(c[2 * j], c[2 * j + 1]); // rows 0..7, 2 columns each
        hi[j] = _mm_unpackhi_epi8(c[2 * j], c[2 * j + 1]); // rows 8..15
    }
    for (int h = 0; h < 2; h++) {
        const __m128i *const u = h ? hi : lo;
        const __m128i a0 = _mm_unpacklo_epi16(u[0], u[1]), a1 = _mm_unpackhi_epi16(u[0], u[1]);
        const __m128i b0 = _mm_unpacklo_epi16(u[2], u[3]), b1 = _mm_unpackhi_epi16(u[2], u[3]);
        const __m128i rw[4] = {_mm_unpacklo_epi32(a0, b0), _mm_unpackhi_epi32(a0, b0),
                               _mm_unpacklo_epi32(a1, b1), _mm_unpackhi_epi32(a1, b1)};
        for (int k = 0; k < 4; k++) {
            _mm_storel_epi64((__m128i *)rows.at(8 * h + 2 * k, dx), rw[k]);
            _mm_storeh_pi((__m64 *)rows.at(8 * h + 2 * k + 1, dx), _mm_castsi128_ps(rw[k]));
        }
    }
}

LF_INLINE __m128i load4(const uint8_t *const p) {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
LF_INLINE void store4(uint8_t *const p, const __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
}

// 16 rows of 4 bytes at byte dx to 4 columns.
LF_INLINE void load16x4(const Rows &rows, const ptrdiff_t dx, __m128i c[4]) {
    __m128i a[8], b[4];
    for (int k = 0; k < 8; k++)
        a[k] = _mm_unpacklo_epi8(load4(rows.at(2 * k, dx)), load4(rows.at(2 * k + 1, dx)));
    for (int k = 0; k < 4; k++) b[k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
    const __m128i s0 = _mm_unpacklo_epi32(b[0], b[1]), s1 = _mm_unpackhi_epi32(b[0], b[1]);
    const __m128i s2 = _mm_unpacklo_epi32(b[2], b[3]), s3 = _mm_unpackhi_epi32(b[2], b[3]);
    c[0] = _mm_unpacklo_epi64(s0, s2);
    c[1] = _mm_unpackhi_epi64(s0, s2);
    c[2] = _mm_unpacklo_epi64(s1, s3);
    c[3] = _mm_unpackhi_epi64(s1, s3);
}

// 4 columns back to 16 rows of 4 bytes at byte dx.
LF_INLINE void store16x4(const Rows &rows, const ptrdiff_t dx, const __m128i c[4]) {
    const __m128i a0 = _mm_unpacklo_epi8(c[0], c[1]), a1 = _mm_unpackhi_epi8(c[0], c[1]);
    const __m128i b0 = _mm_unpacklo_epi8(c[2], c[3]), b1 = _mm_unpackhi_epi8(c[2], c[3]);
    const __m128i r[4] = {_mm_unpacklo_epi16(a0, b0), _mm_unpackhi_epi16(a0, b0),
                          _mm_unpacklo_epi16(a1, b1), _mm_unpackhi_epi16(a1, b1)};
    for (int k = 0; k < 4; k++) { // rows 4k .. 4k + 3
        store4(rows.at(4 * k, dx), r[k]);
        store4(rows.at(4 * k + 1, dx), _mm_srli_si128(r[k], 4));
        store4(rows.at(4 * k + 2, dx), _mm_srli_si128(r[k], 8));
        store4(rows.at(4 * k + 3, dx), _mm_srli_si128(r[k], 12));
    }
}

template <int width>
LF_INLINE void col_group(const Rows &rows, const __m128i L, const __m128i sel, const CallState &c) {
    Lines x = {};
    if (width == 16) { // columns -8..7, all sixteen rewritten
        __m128i v[16];
        for (int r = 0; r < 16; r++) v[r] = _mm_loadu_si128((const __m128i *)rows.at(r, -8));
        transpose16(v);
        for (int k = 0; k < 8; k++) x.p[k] = v[7 - k], x.q[k] = v[8 + k];
        if (!filter_group<16>(x, L, sel, c)) return;
        for (int k = 0; k < 8; k++) v[7 - k] = x.p[k], v[8 + k] = x.q[k];
        transpose16(v);
        for (int r = 0; r < 16; r++) _mm_storeu_si128((__m128i *)rows.at(r, -8), v[r]);
    } else if (width == 8 || width == 6) {
        // Luma: columns -4..3, all eight rewritten. Chroma: columns -3..4,
        // then p1..q1 rewritten.
        const int left = width == 8 ? 4 : 3;
        __m128i r[16], v[8];
        for (int k = 0; k < 16; k++) r[k] = _mm_loadl_epi64((const __m128i *)rows.at(k, -left));
        transpose16x8(r, v);
        for (int k = 0; k < left; k++) x.p[k] = v[left - 1 - k];
        for (int k = 0; k < 8 - left; k++) x.q[k] = v[left + k];
        if (!filter_group<width>(x, L, sel, c)) return;
        if (width == 8) {
            for (int k = 0; k < 4; k++) v[3 - k] = x.p[k], v[4 + k] = x.q[k];
            store16x8(rows, -4, v);
        } else {
            const __m128i o[4] = {x.p[1], x.p[0], x.q[0], x.q[1]};
            store16x4(rows, -2, o);
        }
    } else { // columns -2..1
        __m128i v[4];
        load16x4(rows, -2, v);
        x.p[1] = v[0], x.p[0] = v[1], x.q[0] = v[2], x.q[1] = v[3];
        if (!filter_group<4>(x, L, sel, c)) return;
        const __m128i o[4] = {x.p[1], x.p[0], x.q[0], x.q[1]};
        store16x4(rows, -2, o);
    }
}

template <bool luma>
LF_INLINE void lpf_h_sb(uint8_t *const dst, const ptrdiff_t stride, const uint32_t *const mask,
                        const uint8_t (*const lvl4)[4], const ptrdiff_t b4_stride,
                        const FilterLimitLut *const lut, const int w) {
    const uint32_t m0 = mask[0], m1 = mask[1], m2 = luma ? mask[2] : 0;
    if (!(m0 | m1 | m2)) return;
    const CallState c = setup<luma>(mask, lut);
    const uint8_t *const lvl = (const uint8_t *)lvl4;
    const ptrdiff_t s3 = 3 * stride;
    for (uint32_t todo = m0 | m1 | m2; todo;) {
        const int u = __builtin_ctz(todo) & ~3; // the group's first unit
        if (u >= w) break;
        const uint32_t bits = 15u << u;
        todo &= ~bits;
        const __m128i sel = _mm_sll_epi32(_mm_setr_epi32(1, 2, 4, 8), _mm_cvtsi32_si128(u));
        const __m128i L = levels_col(lvl + 4 * u * b4_stride, b4_stride);
        uint8_t *const d = dst + 4 * u * stride;
        const Rows rows{{d, d + 4 * stride, d + 8 * stride, d + 12 * stride}, stride, s3};
        if (luma && (m2 & bits)) col_group<16>(rows, L, sel, c);
        else if (luma && (m1 & bits)) col_group<8>(rows, L, sel, c);
        else if (!luma && (m1 & bits)) col_group<6>(rows, L, sel, c);
        else if (m0 & bits) col_group<4>(rows, L, sel, c);
    }
}

} // namespace

void quolt_lpf_h_sb_y_8bpc_ssse3(uint8_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                 const uint8_t (*lvl)[4], ptrdiff_t b4_stride,
                                 const FilterLimitLut *lut, int w, int) {
    lpf_h_sb<true>(dst, stride, mask, lvl, b4_stride, lut, w);
}
void quolt_lpf_v_sb_y_8bpc_ssse3(uint8_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                 const uint8_t (*lvl)[4], ptrdiff_t b4_stride,
                                 const FilterLimitLut *lut, int w, int) {
    lpf_v_sb<true>(dst, stride, mask, lvl, b4_stride, lut, w);
}
void quolt_lpf_h_sb_uv_8bpc_ssse3(uint8_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                  const uint8_t (*lvl)[4], ptrdiff_t b4_stride,
                                  const FilterLimitLut *lut, int w, int) {
    lpf_h_sb<false>(dst, stride, mask, lvl, b4_stride, lut, w);
}
void quolt_lpf_v_sb_uv_8bpc_ssse3(uint8_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                  const uint8_t (*lvl)[4], ptrdiff_t b4_stride,
                                  const FilterLimitLut *lut, int w, int) {
    lpf_v_sb<false>(dst, stride, mask, lvl, b4_stride, lut, w);
}
