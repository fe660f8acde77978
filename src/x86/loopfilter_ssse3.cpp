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
#include "x86/loopfilter_sse.h"
#include "x86/simd_levels.h"

namespace {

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

// Per-lane level of the group: the unit's own level byte or, when it is 0,
// the fallback record's byte, spread to the unit's four lanes.
LF_INLINE __m128i spread_levels(const __m128i own, const __m128i fallback) {
    const __m128i l = _mm_or_si128(own, _mm_and_si128(_mm_cmpeq_epi8(own, _mm_setzero_si128()), fallback));
    return _mm_shuffle_epi8(l, _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
}
// The selected level byte of four records, step bytes apart, at bytes 0, 4,
// 8 and 12 (where the records would lie). Byte by byte: the other bytes of a
// record (the other planes' or direction's levels) can be written meanwhile
// by the decoding of other rows, and the drivers order only these.
LF_INLINE __m128i level_bytes(const uint8_t *const p, const ptrdiff_t step) {
    __m128i v = _mm_cvtsi32_si128(p[0]);
    v = _mm_insert_epi16(v, p[step], 2);
    v = _mm_insert_epi16(v, p[2 * step], 4);
    return _mm_insert_epi16(v, p[3 * step], 6);
}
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

// The sample operations of filter_group for bytes. Limits: L <= 63 and the
// shift is 0..2, so after a 64-bit shift of the whole vector an AND with 63
// drops exactly the bits that came from the next byte; E = 2 (L + 2) + I is
// at most 193 and never wraps a byte. Tests are unsigned: x <= lim is
// x -us lim == 0. The edge sum saturates at 255, which compares with E <= 193
// as the true sum does.
struct Px8 {
    using State = CallState;
    struct Limits {
        __m128i filtered, E, I, H;
    };
    static LF_INLINE Limits limits(const __m128i L, const __m128i sel, const CallState &c) {
        Limits t;
        t.filtered = _mm_andnot_si128(_mm_cmpeq_epi8(L, _mm_setzero_si128()), units_in(c.any, sel));
        const __m128i I = _mm_and_si128(_mm_srl_epi64(L, c.shift), bytes(63));
        t.I = _mm_max_epu8(_mm_min_epu8(I, c.cap), bytes(1));
        t.H = _mm_srli_epi16(_mm_and_si128(L, bytes(0xf0)), 4);
        t.E = _mm_add_epi8(_mm_add_epi8(_mm_add_epi8(L, L), bytes(4)), t.I);
        return t;
    }
    static LF_INLINE __m128i absdiff(const __m128i a, const __m128i b) { return ::absdiff(a, b); }
    static LF_INLINE __m128i max(const __m128i a, const __m128i b) { return _mm_max_epu8(a, b); }
    static LF_INLINE __m128i within(const __m128i x, const __m128i lim, const __m128i m) {
        return _mm_and_si128(at_most(x, lim), m);
    }
    static LF_INLINE __m128i edge(const __m128i p1, const __m128i p0, const __m128i q0, const __m128i q1) {
        const __m128i pq0 = absdiff(p0, q0);
        const __m128i half_pq1 = _mm_srli_epi16(_mm_and_si128(absdiff(p1, q1), bytes(0xfe)), 1);
        return _mm_adds_epu8(_mm_adds_epu8(pq0, pq0), half_pq1);
    }
    static LF_INLINE __m128i hev_state(const __m128i m1, const __m128i H) { return at_most(m1, H); }
    static LF_INLINE __m128i flat_bound(const CallState &) { return bytes(1); }
    static LF_INLINE void narrow(__m128i &p1, __m128i &p0, __m128i &q0, __m128i &q1,
                                 const __m128i nothev, const __m128i n, const CallState &) {
        ::narrow(p1, p0, q0, q1, nothev, n);
    }
    static LF_INLINE void flat16(const Lines &x, __m128i o[12]) { ::flat16(x, o); }
    static LF_INLINE void flat8(const Lines &x, __m128i o[6]) { ::flat8(x, o); }
    static LF_INLINE void flat6(const Lines &x, __m128i o[4]) { ::flat6(x, o); }
    static constexpr int level_bits = 0x1111;
    static LF_INLINE __m128i load_levels(const uint8_t *const p, const ptrdiff_t step) { return level_bytes(p, step); }
    static LF_INLINE __m128i zero_levels(const __m128i own) { return _mm_cmpeq_epi8(own, _mm_setzero_si128()); }
    static LF_INLINE __m128i spread_levels(const __m128i own, const __m128i fallback) {
        return ::spread_levels(own, fallback);
    }
    static LF_INLINE void load_p1q1(const Rows<16> &rows, __m128i v[4]);
    static LF_INLINE void store_p1q1(const Rows<16> &rows, const __m128i o[4]);
};

// ---- row edges: each vector is 16 samples of one pixel row ---------------

template <int width>
LF_INLINE void row_group(uint8_t *const dst, const ptrdiff_t stride, const __m128i L,
                         const __m128i sel, const CallState &c) {
    Lines x = {};
    for (int k = 0; k < reach(width); k++) {
        x.p[k] = _mm_load_si128((const __m128i *)(dst - (k + 1) * stride));
        x.q[k] = _mm_load_si128((const __m128i *)(dst + k * stride));
    }
    const int changed = filter_group<width, Px8>(x, L, sel, c, [](Lines &) {});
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
    const uint8_t *const lvl = (const uint8_t *)lvl4;
    walk<4, luma>(
        mask, w, [&] { return setup<luma>(mask, lut); },
        [&](const int u) { return levels_row<Px8>(lvl + 4 * u, b4_stride); },
        [&](auto path, const int u, const __m128i sel, const __m128i L, const CallState &c) {
            row_group<decltype(path)::value>(dst + 4 * u, stride, L, sel, c);
        });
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

// 8 columns of 16 rows back to 16 rows of 8 bytes at byte dx.
LF_INLINE void store16x8(const Rows<16> &rows, const ptrdiff_t dx, const __m128i c[8]) {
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
LF_INLINE void load16x4(const Rows<16> &rows, const ptrdiff_t dx, __m128i c[4]) {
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
LF_INLINE void store16x4(const Rows<16> &rows, const ptrdiff_t dx, const __m128i c[4]) {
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

// Columns -2..1 (p1..q1) of a column group, for the 4-wide path.
LF_INLINE void Px8::load_p1q1(const Rows<16> &rows, __m128i v[4]) { load16x4(rows, -2, v); }
LF_INLINE void Px8::store_p1q1(const Rows<16> &rows, const __m128i o[4]) { store16x4(rows, -2, o); }

template <int width>
LF_INLINE void col_group(const Rows<16> &rows, const __m128i L, const __m128i sel, const CallState &c) {
    Lines x = {};
    if (width == 16) { // columns -8..7, all sixteen rewritten
        __m128i v[16];
        for (int r = 0; r < 16; r++) v[r] = _mm_loadu_si128((const __m128i *)rows.at(r, -8));
        transpose16(v);
        for (int k = 0; k < 8; k++) x.p[k] = v[7 - k], x.q[k] = v[8 + k];
        if (!filter_group<16, Px8>(x, L, sel, c, [](Lines &) {})) return;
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
        if (!filter_group<width, Px8>(x, L, sel, c, [](Lines &) {})) return;
        if (width == 8) {
            for (int k = 0; k < 4; k++) v[3 - k] = x.p[k], v[4 + k] = x.q[k];
            store16x8(rows, -4, v);
        } else {
            const __m128i o[4] = {x.p[1], x.p[0], x.q[0], x.q[1]};
            Px8::store_p1q1(rows, o);
        }
    } else {
        col_group4<Px8>(rows, L, sel, c);
    }
}

template <bool luma>
LF_INLINE void lpf_h_sb(uint8_t *const dst, const ptrdiff_t stride, const uint32_t *const mask,
                        const uint8_t (*const lvl4)[4], const ptrdiff_t b4_stride,
                        const FilterLimitLut *const lut, const int w) {
    const uint8_t *const lvl = (const uint8_t *)lvl4;
    const ptrdiff_t s3 = 3 * stride;
    walk<4, luma>(
        mask, w, [&] { return setup<luma>(mask, lut); },
        [&](const int u) { return levels_col<Px8>(lvl + 4 * u * b4_stride, b4_stride); },
        [&](auto path, const int u, const __m128i sel, const __m128i L, const CallState &c) {
            col_group<decltype(path)::value>(Rows<16>(dst + 4 * u * stride, stride, s3), L, sel, c);
        });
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

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_lpf_h_sb_y_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_lpf_v_sb_y_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_lpf_h_sb_uv_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_lpf_v_sb_uv_8bpc_ssse3);
}
