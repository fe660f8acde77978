// SSSE3 deblocking walkers for 10- and 12-bit samples: two edge units (eight
// positions along the edge) per pass in 16-bit lanes, every test and filter
// evaluated per lane and the results chosen with lane masks.
//
// Same results as the portable walkers for every call the drivers make (no
// mask bit at or beyond w, bitdepth_max 1023 or 4095). Every value fits a
// signed 16-bit lane: samples <= 4095, scaled limits <= 193 << 4 = 3088, the
// edge sum 2 |p0 - q0| + |p1 - q1| / 2 <= 10237, the narrow filter's
// f + 3 (q0 - p0) <= 2047 + 12285, the 6- and 8-wide sums <= 8 * 4095. The
// 16-wide sums reach 16 * 4095 + 8 = 65528: they are formed modulo 2^16 and
// read unsigned by the logical shift, exact since every true sum lies in
// 0..65535.
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "loopfilter.h"
#include "x86/loopfilter_sse.h"
#include "x86/simd_levels.h"

namespace {

LF_INLINE __m128i words(const int v) { return _mm_set1_epi16((short)v); }
LF_INLINE __m128i absdiff(const __m128i a, const __m128i b) {
    return _mm_abs_epi16(_mm_sub_epi16(a, b));
}
LF_INLINE __m128i clamp(const __m128i x, const __m128i lo, const __m128i hi) {
    return _mm_min_epi16(_mm_max_epi16(x, lo), hi);
}

// What one call shares between its groups.
struct CallState {
    __m128i any, wide, w16; // broadcast mask words (chroma: any, 6-wide in `wide`)
    __m128i shift, cap;     // level shift (64-bit count), interior-limit cap
    __m128i scale;          // bitdepth - 8, as a shift count
    __m128i flat_bound;     // 1 << (bitdepth - 8)
    __m128i hi, lo, pmax;   // narrow-filter difference bounds, sample maximum
};

template <bool luma>
LF_INLINE CallState setup(const uint32_t *const mask, const FilterLimitLut *lut, const int bitdepth_max) {
    CallState c;
    const __m128i w0 = _mm_set1_epi32((int)mask[0]), w1 = _mm_set1_epi32((int)mask[1]);
    if (luma) {
        const __m128i w2 = _mm_set1_epi32((int)mask[2]);
        c.w16 = w2;
        c.wide = _mm_or_si128(w1, w2);
        c.any = _mm_or_si128(c.wide, w0);
    } else {
        c.w16 = _mm_setzero_si128();
        c.wide = w1;
        c.any = _mm_or_si128(w0, w1);
    }
    const __m128i sharp = _mm_load_si128((const __m128i *)lut->sharp);
    c.shift = sharp;
    c.cap = _mm_shuffle_epi8(sharp, _mm_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 8, 9, 8, 9, 8, 9, 8, 9));
    // 2 at 10 bits (1023 >> 11 == 0), 4 at 12 bits (4095 >> 11 == 1).
    const int s = 2 + 2 * ((bitdepth_max >> 11) & 1);
    c.scale = _mm_cvtsi32_si128(s);
    c.flat_bound = words(1 << s);
    c.hi = words(bitdepth_max >> 1);
    c.lo = words(~(bitdepth_max >> 1));
    c.pmax = words(bitdepth_max);
    return c;
}

// Per-lane level from the two units' levels (words 0 and 4): the own level
// or, when it is 0, the fallback's, spread to the unit's four lanes.
LF_INLINE __m128i spread_levels(const __m128i own, const __m128i fallback) {
    const __m128i l =
        _mm_or_si128(own, _mm_and_si128(_mm_cmpeq_epi16(own, _mm_setzero_si128()), fallback));
    return _mm_shuffle_epi8(l, _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9));
}
// The selected level byte of two records, step bytes apart, in words 0 and
// 4 (where the widened records would lie). Byte by byte: the other bytes of
// a record (the other planes' or direction's levels) can be written meanwhile
// by the decoding of other rows, and the drivers order only these.
LF_INLINE __m128i level_words(const uint8_t *const p, const ptrdiff_t step) {
    return _mm_insert_epi16(_mm_cvtsi32_si128(p[0]), p[step], 4);
}
// The narrow filter on p1..q1 in lanes n (hev: lanes with high edge
// variance). Lanes outside n get f = 0 and keep their values.
LF_INLINE void narrow(__m128i &p1, __m128i &p0, __m128i &q0, __m128i &q1, const __m128i hev,
                      const __m128i n, const CallState &c) {
    const __m128i z = _mm_setzero_si128();
    __m128i f = _mm_and_si128(clamp(_mm_sub_epi16(p1, q1), c.lo, c.hi), hev);
    const __m128i d = _mm_sub_epi16(q0, p0);
    f = clamp(_mm_add_epi16(f, _mm_add_epi16(_mm_add_epi16(d, d), d)), c.lo, c.hi);
    f = _mm_and_si128(f, n);
    const __m128i f2 = _mm_srai_epi16(_mm_min_epi16(_mm_add_epi16(f, words(3)), c.hi), 3);
    const __m128i f1 = _mm_srai_epi16(_mm_min_epi16(_mm_add_epi16(f, words(4)), c.hi), 3);
    p0 = clamp(_mm_add_epi16(p0, f2), z, c.pmax);
    q0 = clamp(_mm_sub_epi16(q0, f1), z, c.pmax);
    const __m128i f3 = _mm_andnot_si128(hev, _mm_srai_epi16(_mm_add_epi16(f1, words(1)), 1));
    p1 = clamp(_mm_add_epi16(p1, f3), z, c.pmax);
    q1 = clamp(_mm_sub_epi16(q1, f3), z, c.pmax);
}

LF_INLINE __m128i add(const __m128i a, const __m128i b) { return _mm_add_epi16(a, b); }
LF_INLINE __m128i sub(const __m128i a, const __m128i b) { return _mm_sub_epi16(a, b); }
// s + (in1 + in2) - (out1 + out2): the next output's sum of a running filter.
LF_INLINE __m128i slide(const __m128i s, const __m128i out1, const __m128i out2, const __m128i in1,
                        const __m128i in2) {
    return add(s, sub(add(in1, in2), add(out1, out2)));
}

// 8-wide flat filter: outputs p2..q2 into o[0..5], each (s + 4) >> 3.
LF_INLINE void flat8(const Lines &x, __m128i o[6]) {
    const __m128i p3 = x.p[3], p2 = x.p[2], p1 = x.p[1], p0 = x.p[0];
    const __m128i q0 = x.q[0], q1 = x.q[1], q2 = x.q[2], q3 = x.q[3];
    const __m128i k = words(1 << 12);
    // p2: 3 p3 + 2 p2 + p1 + p0 + q0
    __m128i s = add(add(add(p3, p3), add(p3, p2)), add(add(p2, p1), add(p0, q0)));
    o[0] = _mm_mulhrs_epi16(s, k);
    s = slide(s, p3, p2, p1, q1);
    o[1] = _mm_mulhrs_epi16(s, k);
    s = slide(s, p3, p1, p0, q2);
    o[2] = _mm_mulhrs_epi16(s, k);
    s = slide(s, p3, p0, q0, q3);
    o[3] = _mm_mulhrs_epi16(s, k);
    s = slide(s, p2, q0, q1, q3);
    o[4] = _mm_mulhrs_epi16(s, k);
    s = slide(s, p1, q1, q2, q3);
    o[5] = _mm_mulhrs_epi16(s, k);
}

// 16-wide (13-tap) flat filter: outputs p5..q5 into o[0..11], each
// (s + 8) >> 4 with the 8 carried in the running sum (modulo 2^16). Each
// step adds one tap entering on the q side and drops one leaving on the p
// side twice; six of these differences serve two steps each.
LF_INLINE void flat16(const Lines &x, __m128i o[12]) {
    const __m128i p6 = x.p[6], p5 = x.p[5], p4 = x.p[4], p3 = x.p[3], p2 = x.p[2], p1 = x.p[1],
                  p0 = x.p[0];
    const __m128i q0 = x.q[0], q1 = x.q[1], q2 = x.q[2], q3 = x.q[3], q4 = x.q[4], q5 = x.q[5],
                  q6 = x.q[6];
    // p5: 7 p6 + 2 p5 + 2 p4 + p3 + p2 + p1 + p0 + q0 + 8
    __m128i s = sub(add(_mm_slli_epi16(p6, 3), words(8)), p6);
    s = add(s, add(_mm_slli_epi16(add(p5, p4), 1), add(p3, p2)));
    s = add(s, add(add(p1, p0), q0));
    o[0] = _mm_srli_epi16(s, 4);
    const __m128i d61 = sub(q1, p6), d52 = sub(q2, p5), d43 = sub(q3, p4);
    const __m128i d34 = sub(q4, p3), d25 = sub(q5, p2), d16 = sub(q6, p1);
    s = add(s, add(sub(p3, p6), d61)); // p4
    o[1] = _mm_srli_epi16(s, 4);
    s = add(s, add(sub(p2, p6), d52)); // p3
    o[2] = _mm_srli_epi16(s, 4);
    s = add(s, add(sub(p1, p6), d43)); // p2
    o[3] = _mm_srli_epi16(s, 4);
    s = add(s, add(sub(p0, p6), d34)); // p1
    o[4] = _mm_srli_epi16(s, 4);
    s = add(s, add(sub(q0, p6), d25)); // p0
    o[5] = _mm_srli_epi16(s, 4);
    s = add(s, add(d61, d16)); // q0
    o[6] = _mm_srli_epi16(s, 4);
    s = add(s, add(d52, sub(q6, p0))); // q1
    o[7] = _mm_srli_epi16(s, 4);
    s = add(s, add(d43, sub(q6, q0))); // q2
    o[8] = _mm_srli_epi16(s, 4);
    s = add(s, add(d34, sub(q6, q1))); // q3
    o[9] = _mm_srli_epi16(s, 4);
    s = add(s, add(d25, sub(q6, q2))); // q4
    o[10] = _mm_srli_epi16(s, 4);
    s = add(s, add(d16, sub(q6, q3))); // q5
    o[11] = _mm_srli_epi16(s, 4);
}

// 6-wide flat filter (chroma): outputs p1..q1 into o[0..3], each (s + 4) >> 3.
LF_INLINE void flat6(const Lines &x, __m128i o[4]) {
    const __m128i p2 = x.p[2], p1 = x.p[1], p0 = x.p[0], q0 = x.q[0], q1 = x.q[1], q2 = x.q[2];
    const __m128i k = words(1 << 12);
    // p1: 3 p2 + 2 p1 + 2 p0 + q0; then q1 - p2 and q2 - p1 serve two steps.
    __m128i s = add(add(add(p2, p2), add(p2, q0)), _mm_slli_epi16(add(p1, p0), 1));
    o[0] = _mm_mulhrs_epi16(s, k);
    const __m128i d21 = sub(q1, p2), d12 = sub(q2, p1);
    s = add(s, add(sub(q0, p2), d21)); // p0
    o[1] = _mm_mulhrs_epi16(s, k);
    s = add(s, add(d21, d12)); // q0
    o[2] = _mm_mulhrs_epi16(s, k);
    s = add(s, add(d12, sub(q2, p0))); // q1
    o[3] = _mm_mulhrs_epi16(s, k);
}

// The sample operations of filter_group for 16-bit lanes: distances with
// psubw and pabsw, signed comparisons (exact: samples <= 4095, scaled limits
// <= 3088), limits recomputed from the level and scaled by 1 << (bitdepth - 8).
struct Px16 {
    using State = CallState;
    struct Limits {
        __m128i filtered, E, I, H;
    };
    static LF_INLINE Limits limits(const __m128i L, const __m128i sel, const CallState &c) {
        Limits t;
        t.filtered = _mm_andnot_si128(_mm_cmpeq_epi16(L, _mm_setzero_si128()), units_in(c.any, sel));
        const __m128i I = _mm_max_epi16(_mm_min_epi16(_mm_srl_epi16(L, c.shift), c.cap), words(1));
        t.H = _mm_sll_epi16(_mm_srli_epi16(L, 4), c.scale);
        t.E = _mm_sll_epi16(add(add(add(L, L), words(4)), I), c.scale);
        t.I = _mm_sll_epi16(I, c.scale);
        return t;
    }
    static LF_INLINE __m128i absdiff(const __m128i a, const __m128i b) { return ::absdiff(a, b); }
    static LF_INLINE __m128i max(const __m128i a, const __m128i b) { return _mm_max_epi16(a, b); }
    static LF_INLINE __m128i within(const __m128i x, const __m128i lim, const __m128i m) {
        return _mm_andnot_si128(_mm_cmpgt_epi16(x, lim), m);
    }
    static LF_INLINE __m128i edge(const __m128i p1, const __m128i p0, const __m128i q0, const __m128i q1) {
        const __m128i pq0 = absdiff(p0, q0);
        return add(add(pq0, pq0), _mm_srli_epi16(absdiff(p1, q1), 1));
    }
    static LF_INLINE __m128i hev_state(const __m128i m1, const __m128i H) { return _mm_cmpgt_epi16(m1, H); }
    static LF_INLINE __m128i flat_bound(const CallState &c) { return c.flat_bound; }
    static LF_INLINE void narrow(__m128i &p1, __m128i &p0, __m128i &q0, __m128i &q1, const __m128i hev,
                                 const __m128i n, const CallState &c) {
        ::narrow(p1, p0, q0, q1, hev, n, c);
    }
    static LF_INLINE void flat16(const Lines &x, __m128i o[12]) { ::flat16(x, o); }
    static LF_INLINE void flat8(const Lines &x, __m128i o[6]) { ::flat8(x, o); }
    static LF_INLINE void flat6(const Lines &x, __m128i o[4]) { ::flat6(x, o); }
    static constexpr int level_bits = 0x0101;
    static LF_INLINE __m128i load_levels(const uint8_t *const p, const ptrdiff_t step) { return level_words(p, step); }
    static LF_INLINE __m128i zero_levels(const __m128i own) { return _mm_cmpeq_epi16(own, _mm_setzero_si128()); }
    static LF_INLINE __m128i spread_levels(const __m128i own, const __m128i fallback) {
        return ::spread_levels(own, fallback);
    }
    static LF_INLINE void load_p1q1(const Rows<8> &rows, __m128i v[4]);
    static LF_INLINE void store_p1q1(const Rows<8> &rows, const __m128i o[4]);
};

LF_INLINE uint8_t *at(uint16_t *const p, const ptrdiff_t bytes) { return (uint8_t *)p + bytes; }

// ---- row edges: each vector is 8 samples of one pixel row ----------------

template <int width>
LF_INLINE void row_group(uint16_t *const dst, const ptrdiff_t stride, const __m128i L,
                         const __m128i sel, const CallState &c) {
    Lines x = {};
    for (int k = 0; k < reach(width); k++) {
        x.p[k] = _mm_load_si128((const __m128i *)at(dst, -(k + 1) * stride));
        x.q[k] = _mm_load_si128((const __m128i *)at(dst, k * stride));
    }
    const int changed = filter_group<width, Px16>(x, L, sel, c, [](Lines &) {});
    if (!changed) return;
    for (int k = 0; k < (changed == 2 ? 6 : written(width)); k++) {
        _mm_store_si128((__m128i *)at(dst, -(k + 1) * stride), x.p[k]);
        _mm_store_si128((__m128i *)at(dst, k * stride), x.q[k]);
    }
}

template <bool luma>
LF_INLINE void lpf_v_sb(uint16_t *const dst, const ptrdiff_t stride, const uint32_t *const mask,
                        const uint8_t (*const lvl4)[4], const ptrdiff_t b4_stride,
                        const FilterLimitLut *const lut, const int w, const int bitdepth_max) {
    const uint8_t *const lvl = (const uint8_t *)lvl4;
    walk<2, luma>(
        mask, w, [&] { return setup<luma>(mask, lut, bitdepth_max); },
        [&](const int u) { return levels_row<Px16>(lvl + 4 * u, b4_stride); },
        [&](auto path, const int u, const __m128i sel, const __m128i L, const CallState &c) {
            row_group<decltype(path)::value>(dst + 4 * u, stride, L, sel, c);
        });
}

// ---- column edges: eight rows transposed into column vectors --------------

// 8 x 8 words; the same code transposes back.
LF_INLINE void transpose8(__m128i v[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4), v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5), v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6), v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7), v[7] = _mm_unpackhi_epi64(b3, b7);
}

// 8 rows of 4 samples (8 bytes each, at byte dx) to 4 columns.
LF_INLINE void load8x4(const Rows<8> &rows, const ptrdiff_t dx, __m128i c[4]) {
    __m128i a[4];
    for (int k = 0; k < 4; k++)
        a[k] = _mm_unpacklo_epi16(_mm_loadl_epi64((const __m128i *)rows.at(2 * k, dx)),
                                  _mm_loadl_epi64((const __m128i *)rows.at(2 * k + 1, dx)));
    const __m128i e = _mm_unpacklo_epi32(a[0], a[1]), f = _mm_unpackhi_epi32(a[0], a[1]);
    const __m128i g = _mm_unpacklo_epi32(a[2], a[3]), h = _mm_unpackhi_epi32(a[2], a[3]);
    c[0] = _mm_unpacklo_epi64(e, g);
    c[1] = _mm_unpackhi_epi64(e, g);
    c[2] = _mm_unpacklo_epi64(f, h);
    c[3] = _mm_unpackhi_epi64(f, h);
}

// 4 columns back to 8 rows of 4 samples at byte dx.
LF_INLINE void store8x4(const Rows<8> &rows, const ptrdiff_t dx, const __m128i c[4]) {
    const __m128i u0 = _mm_unpacklo_epi16(c[0], c[1]), u1 = _mm_unpackhi_epi16(c[0], c[1]);
    const __m128i v0 = _mm_unpacklo_epi16(c[2], c[3]), v1 = _mm_unpackhi_epi16(c[2], c[3]);
    const __m128i r[4] = {_mm_unpacklo_epi32(u0, v0), _mm_unpackhi_epi32(u0, v0),
                          _mm_unpacklo_epi32(u1, v1), _mm_unpackhi_epi32(u1, v1)};
    for (int k = 0; k < 4; k++) {
        _mm_storel_epi64((__m128i *)rows.at(2 * k, dx), r[k]);
        _mm_storeh_pi((__m64 *)rows.at(2 * k + 1, dx), _mm_castsi128_ps(r[k]));
    }
}

// Columns -2..1 (p1..q1) of a column group, for the 4-wide path.
LF_INLINE void Px16::load_p1q1(const Rows<8> &rows, __m128i v[4]) { load8x4(rows, -4, v); }
LF_INLINE void Px16::store_p1q1(const Rows<8> &rows, const __m128i o[4]) { store8x4(rows, -4, o); }

template <int width>
LF_INLINE void col_group(const Rows<8> &rows, const __m128i L, const __m128i sel, const CallState &c) {
    Lines x = {};
    if (width == 16 || width == 8 || width == 6) {
        // Columns -4..3 (p3..q3); the 16-wide path also -8..-5 and 4..7 when
        // some lane is flat inside. Luma rewrites columns -4..3, or -8..7
        // when the 16-wide filter changed samples; chroma p1..q1.
        __m128i v[8];
        for (int r = 0; r < 8; r++) v[r] = _mm_loadu_si128((const __m128i *)rows.at(r, -8));
        transpose8(v);
        for (int k = 0; k < 4; k++) x.p[k] = v[3 - k], x.q[k] = v[4 + k];
        const int changed = filter_group<width, Px16>(x, L, sel, c, [&](Lines &y) {
            __m128i o[4];
            load8x4(rows, -16, o); // p7..p4
            for (int k = 0; k < 4; k++) y.p[7 - k] = o[k];
            load8x4(rows, 8, o); // q4..q7
            for (int k = 0; k < 4; k++) y.q[4 + k] = o[k];
        });
        if (!changed) return;
        if (changed == 2) {
            __m128i lo[8], hi[8];
            for (int k = 0; k < 8; k++) lo[7 - k] = x.p[k], hi[k] = x.q[k];
            transpose8(lo);
            transpose8(hi);
            for (int r = 0; r < 8; r++) {
                _mm_storeu_si128((__m128i *)rows.at(r, -16), lo[r]);
                _mm_storeu_si128((__m128i *)rows.at(r, 0), hi[r]);
            }
        } else if (width != 6) {
            for (int k = 0; k < 4; k++) v[3 - k] = x.p[k], v[4 + k] = x.q[k];
            transpose8(v);
            for (int r = 0; r < 8; r++) _mm_storeu_si128((__m128i *)rows.at(r, -8), v[r]);
        } else {
            const __m128i o[4] = {x.p[1], x.p[0], x.q[0], x.q[1]};
            Px16::store_p1q1(rows, o);
        }
    } else {
        col_group4<Px16>(rows, L, sel, c);
    }
}

template <bool luma>
LF_INLINE void lpf_h_sb(uint16_t *const dst, const ptrdiff_t stride, const uint32_t *const mask,
                        const uint8_t (*const lvl4)[4], const ptrdiff_t b4_stride,
                        const FilterLimitLut *const lut, const int w, const int bitdepth_max) {
    const uint8_t *const lvl = (const uint8_t *)lvl4;
    const ptrdiff_t s3 = 3 * stride;
    walk<2, luma>(
        mask, w, [&] { return setup<luma>(mask, lut, bitdepth_max); },
        [&](const int u) { return levels_col<Px16>(lvl + 4 * u * b4_stride, b4_stride); },
        [&](auto path, const int u, const __m128i sel, const __m128i L, const CallState &c) {
            col_group<decltype(path)::value>(Rows<8>(at(dst, 4 * u * stride), stride, s3), L, sel, c);
        });
}

} // namespace

void quolt_lpf_h_sb_y_16bpc_ssse3(uint16_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                  const uint8_t (*lvl)[4], ptrdiff_t b4_stride,
                                  const FilterLimitLut *lut, int w, int bitdepth_max) {
    lpf_h_sb<true>(dst, stride, mask, lvl, b4_stride, lut, w, bitdepth_max);
}
void quolt_lpf_v_sb_y_16bpc_ssse3(uint16_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                  const uint8_t (*lvl)[4], ptrdiff_t b4_stride,
                                  const FilterLimitLut *lut, int w, int bitdepth_max) {
    lpf_v_sb<true>(dst, stride, mask, lvl, b4_stride, lut, w, bitdepth_max);
}
void quolt_lpf_h_sb_uv_16bpc_ssse3(uint16_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                   const uint8_t (*lvl)[4], ptrdiff_t b4_stride,
                                   const FilterLimitLut *lut, int w, int bitdepth_max) {
    lpf_h_sb<false>(dst, stride, mask, lvl, b4_stride, lut, w, bitdepth_max);
}
void quolt_lpf_v_sb_uv_16bpc_ssse3(uint16_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                   const uint8_t (*lvl)[4], ptrdiff_t b4_stride,
                                   const FilterLimitLut *lut, int w, int bitdepth_max) {
    lpf_v_sb<false>(dst, stride, mask, lvl, b4_stride, lut, w, bitdepth_max);
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_lpf_h_sb_y_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_lpf_v_sb_y_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_lpf_h_sb_uv_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_lpf_v_sb_uv_16bpc_ssse3);
}
