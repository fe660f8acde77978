// Word kernels of the SIMD inverse transforms: the 1-D transforms on vectors
// of eight signed 16-bit lanes, the transposes between the passes, and the
// constant rows they read. The 8-bit SSSE3 routines are built from them, and
// so are the second passes of the 16-bit routines (an SSE4.1 object may
// include this header too).
//
// Lane arithmetic; every result below follows from these three rules:
// - rot(a, b; p, q) = (a*p + b*q + 2048) >> 12: interleaved words times a
//   (p, q) pair (pmaddwd), the sum exact in 32 bits, packed back to 16 bits
//   with signed saturation;
// - mh(x, m) = (x*m + 16384) >> 15 (pmulhrsw). With m = 8c it is exactly
//   (x*c + 2048) >> 12, so a rotation with one zero input is one mh, and
//   mh(x, 2048) = (x + 8) >> 4, mh(x, 16384) = (x + 1) >> 1 and so on; a
//   negated multiplier rounds -x the same way;
// - sums and differences saturate to [-32768, 32767] (paddsw, psubsw).
// For the coefficient blocks of conforming streams (every rotation result of
// the AV1 inverse transform within 16 bits, its butterfly sums clamped to 16
// bits) the kernels give the values of the AV1 process exactly.
//
// Everything here has internal linkage, so the copies in objects built for
// different levels never meet; so has the constant table,
// quolt_itx_constants_8bpc, of which each object that uses the kernels holds
// its own copy.
//
// Kernel naming: <transform>_<size>_main is the 1-D kernel that the routines
// of that size (and the larger ones) run; a trailing _fast or _veryfast form
// assumes more of the inputs zero; _pass1_end and _pass2_end finish the
// ADST's last stage for a row pass (exact 32-bit sums) or a column pass
// (saturated sums). Entry and exit states are given beside each kernel.
#pragma once

#include <tmmintrin.h>

#include <cstdint>

namespace {

// One row of the constant table: eight words, 16-byte aligned.
struct ItxConstRow {
    alignas(16) int16_t v[8];
};

constexpr ItxConstRow pw(const int a) { // a in every word
    return {{(int16_t)a, (int16_t)a, (int16_t)a, (int16_t)a, (int16_t)a, (int16_t)a, (int16_t)a,
             (int16_t)a}};
}
constexpr ItxConstRow pp(const int p, const int q) { // (p, q) in every dword
    return {{(int16_t)p, (int16_t)q, (int16_t)p, (int16_t)q, (int16_t)p, (int16_t)q, (int16_t)p,
             (int16_t)q}};
}
constexpr ItxConstRow ph(const int a, const int b) { // a in lanes 0-3, b in lanes 4-7
    return {{(int16_t)a, (int16_t)a, (int16_t)a, (int16_t)a, (int16_t)b, (int16_t)b, (int16_t)b,
             (int16_t)b}};
}
constexpr ItxConstRow pd(const int a) { // the 32-bit a in every dword
    return pp((int16_t)(a & 0xffff), (int16_t)(a >> 16));
}
// Byte shuffle that moves word lane l[i] to lane i.
constexpr ItxConstRow pshuf(const int l0, const int l1, const int l2, const int l3, const int l4,
                            const int l5, const int l6, const int l7) {
    const int l[8] = {l0, l1, l2, l3, l4, l5, l6, l7};
    ItxConstRow r{};
    for (int i = 0; i < 8; i++) r.v[i] = (int16_t)((2 * l[i]) | ((2 * l[i] + 1) << 8));
    return r;
}

// The rows, by role.
constexpr ItxConstRow kItxConstantRows[] = {
    // word shuffles: even lanes first; the two halves interleaved; the same,
    // upper half first
    pshuf(0, 2, 4, 6, 1, 3, 5, 7), pshuf(0, 4, 1, 5, 2, 6, 3, 7), pshuf(4, 0, 5, 1, 6, 2, 7, 3),
    // 4-point ADST pairs
    pp(1321, 3803), pp(2482, -1321), pp(3344, 2482), pp(3344, -3803), pp(3344, -3344),
    pp(0, 3344), pp(-6688, -3803),
    // rotation pairs (c, -s), (s, c) and (-c, -s) of the Q12 cosines
    pp(2896, -2896), pp(2896, 2896), pp(1567, -3784), pp(3784, 1567), pp(799, -4017),
    pp(4017, 799), pp(3406, -2276), pp(2276, 3406), pp(401, -4076), pp(4076, 401),
    pp(1931, -3612), pp(3612, 1931), pp(3166, -2598), pp(2598, 3166), pp(3920, -1189),
    pp(1189, 3920), pp(3784, -1567), pp(1567, 3784), pp(-3784, -1567), pp(995, -3973),
    pp(3973, 995), pp(1751, -3703), pp(3703, 1751), pp(3513, -2106), pp(2106, 3513),
    pp(3857, -1380), pp(1380, 3857), pp(4017, -799), pp(799, 4017), pp(-4017, -799),
    pp(201, -4091), pp(4091, 201), pp(2440, -3290), pp(3290, 2440), pp(3035, -2751),
    pp(2751, 3035), pp(4052, -601), pp(601, 4052), pp(2276, -3406), pp(3406, 2276),
    pp(-2276, -3406), pp(4076, -401), pp(-4076, -401), pp(2598, -3166), pp(-2598, -3166),
    pp(3612, -1931), pp(-3612, -1931), pp(1189, -3920), pp(-1189, -3920),
    // the same pairs with the inputs swapped, for 4-lane ADST16
    pp(4052, 601), pp(-601, 4052), pp(3857, 1380), pp(-1380, 3857), pp(3513, 2106),
    pp(-2106, 3513), pp(3035, 2751), pp(-2751, 3035),
    // rounding addend of rotation products
    pd(2048),
    // rounding-shift multipliers, and their half-negated forms
    pw(2048), pw(-2048), pw(4096), pw(8192), pw(-8192), pw(16384), pw(-16384),
    ph(2048, -2048), ph(-2048, 2048), ph(16384, -16384), ph(-16384, 16384),
    // scale multipliers: 2896 * 8 (the 45-degree product), 1697 * 8 and
    // 1697 * 16 (the fractional parts of the identity scales)
    pw(23168), pw(13576), pw(27152),
    // rounding addend of the 8x32 identity routine
    pw(5),
    // single multipliers 8 * c: first stages with one zero input
    pw(8 * 1567), pw(8 * 3784), pw(8 * 799), pw(8 * 4017), pw(-8 * 2276), pw(8 * 3406),
    pw(8 * 401), pw(8 * 4076), pw(-8 * 2598), pw(8 * 3166), pw(8 * 1931), pw(8 * 3612),
    pw(-8 * 1189), pw(8 * 3920),
    // ... of the 32-point kernel
    pw(8 * 201), pw(8 * 4091), pw(-8 * 2751), pw(8 * 3035), pw(8 * 1751), pw(8 * 3703),
    pw(-8 * 1380), pw(8 * 3857), pw(8 * 995), pw(8 * 3973), pw(-8 * 2106), pw(8 * 3513),
    pw(8 * 2440), pw(8 * 3290), pw(-8 * 601), pw(8 * 4052),
    // ... of the 64-point kernel
    pw(8 * 101), pw(8 * 4095), pw(-8 * 2824), pw(8 * 2967), pw(8 * 1660), pw(8 * 3745),
    pw(-8 * 1474), pw(8 * 3822), pw(8 * 897), pw(8 * 3996), pw(-8 * 2191), pw(8 * 3461),
    pw(8 * 2359), pw(8 * 3349), pw(-8 * 700), pw(8 * 4036), pw(8 * 501), pw(8 * 4065),
    pw(-8 * 2520), pw(8 * 3229), pw(8 * 2019), pw(8 * 3564), pw(-8 * 1092), pw(8 * 3948),
    pw(8 * 1285), pw(8 * 3889), pw(-8 * 1842), pw(8 * 3659), pw(8 * 2675), pw(8 * 3102),
    pw(-8 * 301), pw(8 * 4085)
};
constexpr int kItxConstantRowCount = (int)(sizeof(kItxConstantRows) / sizeof(kItxConstantRows[0]));

struct ItxConstTable {
    ItxConstRow r[kItxConstantRowCount];
};
static_assert(sizeof(ItxConstTable) == 16 * kItxConstantRowCount, "rows of 16 bytes");
static_assert(alignof(ItxConstTable) == 16, "16-byte aligned rows");

constexpr ItxConstTable itx_constant_table() {
    ItxConstTable t{};
    for (int i = 0; i < kItxConstantRowCount; i++) t.r[i] = kItxConstantRows[i];
    return t;
}

// The read-only constants of every 8-bit transform routine and word kernel.
constexpr ItxConstTable quolt_itx_constants_8bpc = itx_constant_table();

#define QUOLT_ITX_AI inline __attribute__((always_inline))

using V = __m128i;

// Index of a row, found when compiling; -1 if the table lacks it.
consteval int itx_row_of(const ItxConstRow r) {
    for (int i = 0; i < kItxConstantRowCount; i++) {
        bool same = true;
        for (int j = 0; j < 8; j++) same &= kItxConstantRows[i].v[j] == r.v[j];
        if (same) return i;
    }
    return -1;
}

template <int i> QUOLT_ITX_AI V krow() {
    static_assert(i >= 0, "the constant table lacks this row");
    return _mm_load_si128((const V *)quolt_itx_constants_8bpc.r[i].v);
}
template <int p, int q> QUOLT_ITX_AI V kp() { return krow<itx_row_of(pp(p, q))>(); }
template <int a> QUOLT_ITX_AI V kw() { return krow<itx_row_of(pw(a))>(); }
template <int a, int b> QUOLT_ITX_AI V kh() { return krow<itx_row_of(ph(a, b))>(); }
QUOLT_ITX_AI V kd2048() { return krow<itx_row_of(pd(2048))>(); }
// Byte shuffles: interleave the two halves (lanes 0,4,1,5,...), the same with
// the upper half first (4,0,5,1,...), even lanes first (0,2,4,6,1,3,5,7).
QUOLT_ITX_AI V kshuf_interleave() { return krow<itx_row_of(pshuf(0, 4, 1, 5, 2, 6, 3, 7))>(); }
QUOLT_ITX_AI V kshuf_interleave_hi() { return krow<itx_row_of(pshuf(4, 0, 5, 1, 6, 2, 7, 3))>(); }
QUOLT_ITX_AI V kshuf_even_first() { return krow<itx_row_of(pshuf(0, 2, 4, 6, 1, 3, 5, 7))>(); }

// ---- lane arithmetic ------------------------------------------------------------

QUOLT_ITX_AI V adds(const V a, const V b) { return _mm_adds_epi16(a, b); }
QUOLT_ITX_AI V subs(const V a, const V b) { return _mm_subs_epi16(a, b); }
template <int m> QUOLT_ITX_AI V mh(const V x) { return _mm_mulhrs_epi16(x, kw<m>()); }
QUOLT_ITX_AI V mhv(const V x, const V m) { return _mm_mulhrs_epi16(x, m); }
// The two halves of a vector exchanged.
QUOLT_ITX_AI V swap_halves(const V x) { return _mm_shuffle_epi32(x, 0x4e); }

// (pairs * k + 2048) >> 12 in four 32-bit lanes: pairs hold interleaved
// (a, b) words, k a (p, q) pair.
QUOLT_ITX_AI V madd_round(const V pairs, const V k) {
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, k), kd2048()), 12);
}
template <int p, int q> QUOLT_ITX_AI V mr(const V pairs) { return madd_round(pairs, kp<p, q>()); }
QUOLT_ITX_AI V pack(const V lo, const V hi) { return _mm_packs_epi32(lo, hi); }

// rot(a, b; p, q) on eight lanes.
template <int p, int q> QUOLT_ITX_AI V rot(const V a, const V b) {
    return pack(mr<p, q>(_mm_unpacklo_epi16(a, b)), mr<p, q>(_mm_unpackhi_epi16(a, b)));
}

// ---- transposes ------------------------------------------------------------------

// The 8x8 words of v[0..7] transposed in place: lane j of vector k becomes lane
// k of vector j.
QUOLT_ITX_AI void idct_8x8_pass1_end3(V *const v) {
    const V a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const V a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    const V a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    const V a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const V b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const V b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const V b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const V b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4), v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5), v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6), v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7), v[7] = _mm_unpackhi_epi64(b3, b7);
}

// Four eight-lane vectors o0..o3 (lane r: row r) into (row 0 | row 1),
// (row 2 | row 3), (row 4 | row 5), (row 6 | row 7), each row the four values
// o0..o3 of that lane.
QUOLT_ITX_AI void iadst_4x8_pass1_end(V *const v) {
    const V a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const V a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    v[0] = _mm_unpacklo_epi32(a0, a2), v[1] = _mm_unpackhi_epi32(a0, a2);
    v[2] = _mm_unpacklo_epi32(a1, a3), v[3] = _mm_unpackhi_epi32(a1, a3);
}

// Four vectors (c0 | c1), (c2 | c3), (c4 | c5), (c6 | c7), each column four
// values (lanes: rows 0-3), into rows 0 to 3 of eight values each.
QUOLT_ITX_AI void transpose_8x4(V *const v) {
    const V a = _mm_unpacklo_epi16(v[0], v[1]), b = _mm_unpackhi_epi16(v[0], v[1]);
    const V c = _mm_unpacklo_epi16(v[2], v[3]), d = _mm_unpackhi_epi16(v[2], v[3]);
    const V e = _mm_unpacklo_epi16(a, b), f = _mm_unpackhi_epi16(a, b);
    const V g = _mm_unpacklo_epi16(c, d), h = _mm_unpackhi_epi16(c, d);
    v[0] = _mm_unpacklo_epi64(e, g), v[1] = _mm_unpackhi_epi64(e, g);
    v[2] = _mm_unpacklo_epi64(f, h), v[3] = _mm_unpackhi_epi64(f, h);
}

// ---- 4-point kernels ---------------------------------------------------------------

// IDCT4 on eight lanes: v[0..3] = i0..i3 in, o0..o3 out.
QUOLT_ITX_AI void idct_8x4_main(V *const v) {
    const V t0 = rot<2896, 2896>(v[0], v[2]), t1 = rot<2896, -2896>(v[0], v[2]);
    const V t2 = rot<1567, -3784>(v[1], v[3]), t3 = rot<3784, 1567>(v[1], v[3]);
    v[0] = adds(t0, t3), v[1] = adds(t1, t2), v[2] = subs(t1, t2), v[3] = subs(t0, t3);
}

// The four ADST4 sums of four lanes, rounded, in 32 bits: p02 holds (i0, i2)
// pairs, p13 (i1, i3) pairs. Each output is one exact sum of products.
QUOLT_ITX_AI void adst4_sums(const V p02, const V p13, V *const s) {
    const V rnd = kd2048();
    const V a0 = _mm_madd_epi16(p02, kp<1321, 3803>()), b0 = _mm_madd_epi16(p13, kp<3344, 2482>());
    const V a1 = _mm_madd_epi16(p02, kp<2482, -1321>());
    const V b1 = _mm_madd_epi16(p13, kp<3344, -3803>());
    const V a2 = _mm_madd_epi16(p02, kp<3344, -3344>()), b2 = _mm_madd_epi16(p13, kp<0, 3344>());
    const V b3 = _mm_madd_epi16(p13, kp<-6688, -3803>());
    const V s0 = _mm_add_epi32(a0, b0);
    // o3 = 3803 i0 - 3344 i1 + 2482 i2 - 1321 i3: the o0 sum, the (i0, i2) part
    // of o1 and (-6688, -3803) (i1, i3).
    const V s3 = _mm_add_epi32(_mm_add_epi32(s0, a1), b3);
    s[0] = _mm_srai_epi32(_mm_add_epi32(s0, rnd), 12);
    s[1] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a1, b1), rnd), 12);
    s[2] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a2, b2), rnd), 12);
    s[3] = _mm_srai_epi32(_mm_add_epi32(s3, rnd), 12);
}

// ADST4 on eight lanes: v[0..3] = i0..i3 in, o0..o3 out.
QUOLT_ITX_AI void iadst_8x4_main(V *const v) {
    V lo[4], hi[4];
    adst4_sums(_mm_unpacklo_epi16(v[0], v[2]), _mm_unpacklo_epi16(v[1], v[3]), lo);
    adst4_sums(_mm_unpackhi_epi16(v[0], v[2]), _mm_unpackhi_epi16(v[1], v[3]), hi);
    for (int i = 0; i < 4; i++) v[i] = pack(lo[i], hi[i]);
}

// ADST4 on four lanes: (i0 | i1), (i2 | i3) in; (o0 | o1), (o2 | o3) out.
QUOLT_ITX_AI void iadst_4x4_main(V *const v) {
    V s[4];
    adst4_sums(_mm_unpacklo_epi16(v[0], v[1]), _mm_unpackhi_epi16(v[0], v[1]), s);
    v[0] = pack(s[0], s[1]), v[1] = pack(s[2], s[3]);
}

// IDCT4 on four lanes: (i0 | i1), (i2 | i3) in; (o0 | o1), (o3 | o2) out.
QUOLT_ITX_AI void idct_4x4_main(V *const v) {
    const V p02 = _mm_unpacklo_epi16(v[0], v[1]), p13 = _mm_unpackhi_epi16(v[0], v[1]);
    const V e1 = pack(mr<2896, 2896>(p02), mr<2896, -2896>(p02));  // (t0 | t1)
    const V e2 = pack(mr<3784, 1567>(p13), mr<1567, -3784>(p13));  // (t3 | t2)
    v[0] = adds(e1, e2), v[1] = subs(e1, e2);
}

// ---- 8-point kernels ---------------------------------------------------------------

// The last stages of IDCT8 on four lanes, from the rounded first-stage
// products: e1 = (t0 | t1), e2 = (t3 | t2) of the even half, o1 = (t4a | t7a),
// o2 = (t5a | t6a). Writes (o0 | o1), (o3 | o2), (o4 | o5), (o7 | o6).
QUOLT_ITX_AI void idct8_4lane_tail(const V e1, const V e2, const V o1, const V o2, V *const v) {
    const V e01 = adds(e1, e2), e32 = subs(e1, e2);  // (e0 | e1), (e3 | e2)
    const V t47 = adds(o1, o2), d56 = subs(o1, o2);  // (t4 | t7), (d5 | d6)
    const V p65 = _mm_shuffle_epi8(d56, kshuf_interleave_hi());
    const V t56 = pack(mr<2896, -2896>(p65), mr<2896, 2896>(p65));
    const V t76 = _mm_unpackhi_epi64(t47, t56), t45 = _mm_unpacklo_epi64(t47, t56);
    v[0] = adds(e01, t76), v[1] = adds(e32, t45), v[2] = subs(e32, t45), v[3] = subs(e01, t76);
}

// IDCT8 on four lanes: (i0 | i1), (i2 | i3), (i4 | i5), (i6 | i7) in;
// (o0 | o1), (o3 | o2), (o4 | o5), (o7 | o6) out.
QUOLT_ITX_AI void idct_4x8_main(V *const v) {
    const V a = _mm_unpacklo_epi16(v[0], v[2]), b = _mm_unpacklo_epi16(v[1], v[3]);
    const V c = _mm_unpackhi_epi16(v[0], v[3]), d = _mm_unpackhi_epi16(v[2], v[1]);
    idct8_4lane_tail(pack(mr<2896, 2896>(a), mr<2896, -2896>(a)),
                     pack(mr<3784, 1567>(b), mr<1567, -3784>(b)),
                     pack(mr<799, -4017>(c), mr<4017, 799>(c)),
                     pack(mr<3406, -2276>(d), mr<2276, 3406>(d)), v);
}

// ADST8 on four lanes: (i1 | i0), (i3 | i2), (i4 | i5), (i6 | i7) in;
// (o0 | -o1), (o2 | -o3), (o4 | -o5), (o6 | -o7) out. The last stage has
// exact 32-bit sums.
QUOLT_ITX_AI void iadst_4x8_main(V *const v) {
    const V p70 = _mm_unpackhi_epi16(v[3], v[0]), p52 = _mm_unpackhi_epi16(v[2], v[1]);
    const V p34 = _mm_unpacklo_epi16(v[1], v[2]), p16 = _mm_unpacklo_epi16(v[0], v[3]);
    const V x = pack(mr<4076, 401>(p70), mr<401, -4076>(p70));    // (t0a | t1a)
    const V z = pack(mr<3612, 1931>(p52), mr<1931, -3612>(p52));  // (t2a | t3a)
    const V y = pack(mr<2598, 3166>(p34), mr<3166, -2598>(p34));  // (t4a | t5a)
    const V w = pack(mr<1189, 3920>(p16), mr<3920, -1189>(p16));  // (t6a | t7a)
    const V t01 = adds(x, y), t45 = subs(x, y), t23 = adds(z, w), t67 = subs(z, w);
    const V q45 = _mm_shuffle_epi8(t45, kshuf_interleave());
    const V q76 = _mm_shuffle_epi8(t67, kshuf_interleave_hi());
    const V u45 = pack(mr<3784, 1567>(q45), mr<1567, -3784>(q45));
    const V u67 = pack(mr<3784, -1567>(q76), mr<1567, 3784>(q76));
    const V a = adds(t01, t23), m23 = subs(t01, t23);  // (o0 | -o7), (m2 | m3)
    const V b = adds(u45, u67), m67 = subs(u45, u67);  // (-o1 | o6), (m6 | m7)
    const V r67 = _mm_shuffle_epi8(m67, kshuf_interleave());
    const V r23 = _mm_shuffle_epi8(m23, kshuf_interleave());
    v[0] = _mm_unpacklo_epi64(a, b);
    v[1] = pack(mr<2896, 2896>(r67), mr<2896, 2896>(r23));    // (o2 | -o3)
    v[2] = pack(mr<2896, -2896>(r23), mr<2896, -2896>(r67));  // (o4 | -o5)
    v[3] = _mm_unpackhi_epi64(b, a);
}

// IDCT8 on eight lanes: v[k] = ik in, v[k] = ok out. nz: how many leading
// inputs may be non-zero (8, 4 or 2); the others are not read. A rotation
// with a zero input is formed as single products, which gives the same
// values.
template <int nz = 8> QUOLT_ITX_AI void idct8(V *const v) {
    static_assert(nz == 8 || nz == 4 || nz == 2, "8, 4 or 2 inputs");
    V e0, e1, e2, e3, t4a, t5a, t6a, t7a;
    if constexpr (nz == 8) {
        V e[4] = {v[0], v[2], v[4], v[6]};
        idct_8x4_main(e);
        e0 = e[0], e1 = e[1], e2 = e[2], e3 = e[3];
        t4a = rot<799, -4017>(v[1], v[7]), t7a = rot<4017, 799>(v[1], v[7]);
        t5a = rot<3406, -2276>(v[5], v[3]), t6a = rot<2276, 3406>(v[5], v[3]);
    } else {
        const V t0 = mh<23168>(v[0]);
        if constexpr (nz == 4) {
            const V t2 = mh<8 * 1567>(v[2]), t3 = mh<8 * 3784>(v[2]);
            e0 = adds(t0, t3), e1 = adds(t0, t2), e2 = subs(t0, t2), e3 = subs(t0, t3);
            t5a = mh<-8 * 2276>(v[3]), t6a = mh<8 * 3406>(v[3]);
        } else {
            e0 = e1 = e2 = e3 = t0;
            t5a = t6a = _mm_setzero_si128();
        }
        t4a = mh<8 * 799>(v[1]), t7a = mh<8 * 4017>(v[1]);
    }
    const V t4 = adds(t4a, t5a), d5 = subs(t4a, t5a), t7 = adds(t7a, t6a), d6 = subs(t7a, t6a);
    const V t5 = rot<2896, -2896>(d6, d5), t6 = rot<2896, 2896>(d6, d5);
    v[0] = adds(e0, t7), v[1] = adds(e1, t6), v[2] = adds(e2, t5), v[3] = adds(e3, t4);
    v[4] = subs(e3, t4), v[5] = subs(e2, t5), v[6] = subs(e1, t6), v[7] = subs(e0, t7);
}
QUOLT_ITX_AI void idct_8x8_main(V *const v) { idct8<8>(v); }

// ADST8 on eight lanes up to its last stage: v[k] = ik in; out v[0] = o0,
// v[1] = -o1, v[6] = o6, v[7] = -o7, and (m6, m3, m2, m7) of the last stage
// in v[2..5], for one of the two ends below.
QUOLT_ITX_AI void iadst_8x8_main(V *const v) {
    const V t0a = rot<4076, 401>(v[7], v[0]), t1a = rot<401, -4076>(v[7], v[0]);
    const V t2a = rot<3612, 1931>(v[5], v[2]), t3a = rot<1931, -3612>(v[5], v[2]);
    const V t4a = rot<2598, 3166>(v[3], v[4]), t5a = rot<3166, -2598>(v[3], v[4]);
    const V t6a = rot<1189, 3920>(v[1], v[6]), t7a = rot<3920, -1189>(v[1], v[6]);
    const V t0 = adds(t0a, t4a), t4 = subs(t0a, t4a), t1 = adds(t1a, t5a), t5 = subs(t1a, t5a);
    const V t2 = adds(t2a, t6a), t6 = subs(t2a, t6a), t3 = adds(t3a, t7a), t7 = subs(t3a, t7a);
    const V u4 = rot<3784, 1567>(t4, t5), u5 = rot<1567, -3784>(t4, t5);
    const V u6 = rot<3784, -1567>(t7, t6), u7 = rot<1567, 3784>(t7, t6);
    v[0] = adds(t0, t2), v[7] = adds(t1, t3), v[1] = adds(u4, u6), v[6] = adds(u5, u7);
    v[3] = subs(t0, t2), v[4] = subs(t1, t3);  // m2, m3
    v[2] = subs(u4, u6), v[5] = subs(u5, u7);  // m6, m7
}
// Last stage, exact 32-bit sums (rows): v[k] = (-1)^k ok for every k.
QUOLT_ITX_AI void iadst_8x8_main_pass1_end(V *const v) {
    const V m6 = v[2], m7 = v[5], m2 = v[3], m3 = v[4];
    v[2] = rot<2896, 2896>(m6, m7), v[5] = rot<2896, -2896>(m6, m7);
    v[3] = rot<2896, 2896>(m2, m3), v[4] = rot<2896, -2896>(m2, m3);
}
// Last stage, sums saturated before the product (columns): only an output
// beyond about 23170 in magnitude can differ from the exact form, and its
// residual clips the pixel either way.
QUOLT_ITX_AI void iadst_8x8_main_pass2_end(V *const v) {
    const V m6 = v[2], m7 = v[5], m2 = v[3], m3 = v[4];
    v[2] = mh<23168>(adds(m6, m7)), v[5] = mh<23168>(subs(m6, m7));
    v[3] = mh<23168>(adds(m2, m3)), v[4] = mh<23168>(subs(m2, m3));
}

// ---- 16-point kernels --------------------------------------------------------------

// Odd half and final butterflies of IDCT16 on eight lanes. In: e[0..7] the
// IDCT8 outputs of the even inputs i0, i2, ..., i14; o[k] = i(2k + 1). Out:
// e[k] = ok, o[k] = o(8 + k). nz: how many leading odd inputs may be non-zero
// (8, 4 or 2).
template <int nz = 8> QUOLT_ITX_AI void idct16_odd(V *const e, V *const o) {
    static_assert(nz == 8 || nz == 4 || nz == 2, "8, 4 or 2 inputs");
    V t8a, t9a, t10a, t11a, t12a, t13a, t14a, t15a;
    if constexpr (nz == 8) {
        t8a = rot<401, -4076>(o[0], o[7]), t15a = rot<4076, 401>(o[0], o[7]);
        t9a = rot<3166, -2598>(o[4], o[3]), t14a = rot<2598, 3166>(o[4], o[3]);
        t10a = rot<1931, -3612>(o[2], o[5]), t13a = rot<3612, 1931>(o[2], o[5]);
        t11a = rot<3920, -1189>(o[6], o[1]), t12a = rot<1189, 3920>(o[6], o[1]);
    } else {
        t8a = mh<8 * 401>(o[0]), t15a = mh<8 * 4076>(o[0]);
        t11a = mh<-8 * 1189>(o[1]), t12a = mh<8 * 3920>(o[1]);
        if constexpr (nz == 4) {
            t9a = mh<-8 * 2598>(o[3]), t14a = mh<8 * 3166>(o[3]);
            t10a = mh<8 * 1931>(o[2]), t13a = mh<8 * 3612>(o[2]);
        } else {
            t9a = t14a = t10a = t13a = _mm_setzero_si128();
        }
    }
    const V t8 = adds(t8a, t9a), t9 = subs(t8a, t9a), t10 = subs(t11a, t10a);
    const V t11 = adds(t11a, t10a), t12 = adds(t12a, t13a), t13 = subs(t12a, t13a);
    const V t14 = subs(t15a, t14a), t15 = adds(t15a, t14a);
    const V u9 = rot<1567, -3784>(t14, t9), u14 = rot<3784, 1567>(t14, t9);
    const V u10 = rot<-3784, -1567>(t13, t10), u13 = rot<1567, -3784>(t13, t10);
    const V s8 = adds(t8, t11), s11 = subs(t8, t11), s9 = adds(u9, u10), s10 = subs(u9, u10);
    const V s12 = subs(t15, t12), s15 = adds(t15, t12), s13 = subs(u14, u13), s14 = adds(u14, u13);
    const V w10 = rot<2896, -2896>(s13, s10), w13 = rot<2896, 2896>(s13, s10);
    const V w11 = rot<2896, -2896>(s12, s11), w12 = rot<2896, 2896>(s12, s11);
    const V r[8] = {s15, s14, w13, w12, w11, w10, s9, s8};
    for (int k = 0; k < 8; k++) {
        const V ek = e[k];
        e[k] = adds(ek, r[k]);
        o[7 - k] = subs(ek, r[k]);
    }
}
QUOLT_ITX_AI void idct_16x8_main(V *const e, V *const o) { idct16_odd<8>(e, o); }

// ADST16 on eight lanes up to its last stage: v[k] = ik in; out v[k] =
// (-1)^k ok for k = 0, 1, 2, 3, 12, 13, 14, 15 and the last stage's pairs
// (g2, g3), (g6, g7), (g10, g11), (g14, g15) in (v7, v8), (v4, v11), (v6, v9),
// (v5, v10), for one of the two ends below.
QUOLT_ITX_AI void iadst_16x8_main(V *const v) {
    const V t0 = rot<4091, 201>(v[15], v[0]), t1 = rot<201, -4091>(v[15], v[0]);
    const V t2 = rot<3973, 995>(v[13], v[2]), t3 = rot<995, -3973>(v[13], v[2]);
    const V t4 = rot<3703, 1751>(v[11], v[4]), t5 = rot<1751, -3703>(v[11], v[4]);
    const V t6 = rot<3290, 2440>(v[9], v[6]), t7 = rot<2440, -3290>(v[9], v[6]);
    const V t8 = rot<2751, 3035>(v[7], v[8]), t9 = rot<3035, -2751>(v[7], v[8]);
    const V t10 = rot<2106, 3513>(v[5], v[10]), t11 = rot<3513, -2106>(v[5], v[10]);
    const V t12 = rot<1380, 3857>(v[3], v[12]), t13 = rot<3857, -1380>(v[3], v[12]);
    const V t14 = rot<601, 4052>(v[1], v[14]), t15 = rot<4052, -601>(v[1], v[14]);
    const V a0 = adds(t0, t8), b0 = subs(t0, t8), a1 = adds(t1, t9), b1 = subs(t1, t9);
    const V a2 = adds(t2, t10), b2 = subs(t2, t10), a3 = adds(t3, t11), b3 = subs(t3, t11);
    const V a4 = adds(t4, t12), b4 = subs(t4, t12), a5 = adds(t5, t13), b5 = subs(t5, t13);
    const V a6 = adds(t6, t14), b6 = subs(t6, t14), a7 = adds(t7, t15), b7 = subs(t7, t15);
    const V c8 = rot<4017, 799>(b0, b1), c9 = rot<799, -4017>(b0, b1);
    const V c10 = rot<2276, 3406>(b2, b3), c11 = rot<3406, -2276>(b2, b3);
    const V c12 = rot<4017, -799>(b5, b4), c13 = rot<799, 4017>(b5, b4);
    const V c14 = rot<2276, -3406>(b7, b6), c15 = rot<3406, 2276>(b7, b6);
    const V d0 = adds(a0, a4), d4 = subs(a0, a4), d1 = adds(a1, a5), d5 = subs(a1, a5);
    const V d2 = adds(a2, a6), d6 = subs(a2, a6), d3 = adds(a3, a7), d7 = subs(a3, a7);
    const V d8 = adds(c8, c12), d12 = subs(c8, c12), d9 = adds(c9, c13), d13 = subs(c9, c13);
    const V d10 = adds(c10, c14), d14 = subs(c10, c14), d11 = adds(c11, c15);
    const V d15 = subs(c11, c15);
    const V f4 = rot<3784, 1567>(d4, d5), f5 = rot<1567, -3784>(d4, d5);
    const V f6 = rot<3784, -1567>(d7, d6), f7 = rot<1567, 3784>(d7, d6);
    const V f12 = rot<3784, 1567>(d12, d13), f13 = rot<1567, -3784>(d12, d13);
    const V f14 = rot<3784, -1567>(d15, d14), f15 = rot<1567, 3784>(d15, d14);
    v[0] = adds(d0, d2), v[15] = adds(d1, d3), v[7] = subs(d0, d2), v[8] = subs(d1, d3);
    v[3] = adds(f4, f6), v[12] = adds(f5, f7), v[4] = subs(f4, f6), v[11] = subs(f5, f7);
    v[1] = adds(d8, d10), v[14] = adds(d9, d11), v[6] = subs(d8, d10), v[9] = subs(d9, d11);
    v[2] = adds(f12, f14), v[13] = adds(f13, f15), v[5] = subs(f12, f14), v[10] = subs(f13, f15);
}
// Last stage, exact 32-bit sums (rows): v[k] = (-1)^k ok for every k.
QUOLT_ITX_AI void iadst_16x8_main_pass1_end(V *const v) {
    const int lo[4] = {7, 4, 6, 5}, hi[4] = {8, 11, 9, 10};
    for (int i = 0; i < 4; i++) {
        const V g0 = v[lo[i]], g1 = v[hi[i]];
        v[lo[i]] = rot<2896, 2896>(g0, g1), v[hi[i]] = rot<2896, -2896>(g0, g1);
    }
}
// Last stage, sums saturated before the product (columns).
QUOLT_ITX_AI void iadst_16x8_main_pass2_end(V *const v) {
    const int lo[4] = {7, 4, 6, 5}, hi[4] = {8, 11, 9, 10};
    for (int i = 0; i < 4; i++) {
        const V g0 = v[lo[i]], g1 = v[hi[i]];
        v[lo[i]] = mh<23168>(adds(g0, g1)), v[hi[i]] = mh<23168>(subs(g0, g1));
    }
}

// IDCT16 on four lanes: v[k] = (i2k | i2k+1) in; out (o0 | o1), (o3 | o2),
// (o4 | o5), (o7 | o6), (o8 | o9), (o11 | o10), (o12 | o13), (o15 | o14).
QUOLT_ITX_AI void idct_16x4_main(V *const v) {
    // First stage of the even half (IDCT8 of i0, i2, ..., i14: its inputs jk
    // = i2k sit in the low halves) and of the odd half (the high halves).
    const V a = _mm_unpacklo_epi16(v[0], v[4]), b = _mm_unpacklo_epi16(v[2], v[6]);
    const V c = _mm_unpacklo_epi16(v[1], v[7]), d = _mm_unpacklo_epi16(v[5], v[3]);
    V e[4];
    idct8_4lane_tail(pack(mr<2896, 2896>(a), mr<2896, -2896>(a)),
                     pack(mr<3784, 1567>(b), mr<1567, -3784>(b)),
                     pack(mr<799, -4017>(c), mr<4017, 799>(c)),
                     pack(mr<3406, -2276>(d), mr<2276, 3406>(d)), e);
    // e = (e0 | e1), (e3 | e2), (e4 | e5), (e7 | e6).
    const V p1 = _mm_unpackhi_epi16(v[0], v[7]), p9 = _mm_unpackhi_epi16(v[4], v[3]);
    const V p5 = _mm_unpackhi_epi16(v[2], v[5]), p13 = _mm_unpackhi_epi16(v[6], v[1]);
    const V x1 = pack(mr<401, -4076>(p1), mr<4076, 401>(p1));      // (t8a | t15a)
    const V x2 = pack(mr<3166, -2598>(p9), mr<2598, 3166>(p9));    // (t9a | t14a)
    const V x3 = pack(mr<3920, -1189>(p13), mr<1189, 3920>(p13));  // (t11a | t12a)
    const V x4 = pack(mr<1931, -3612>(p5), mr<3612, 1931>(p5));    // (t10a | t13a)
    const V t815 = adds(x1, x2), t914 = subs(x1, x2), t1112 = adds(x3, x4), t1013 = subs(x3, x4);
    const V q149 = _mm_shuffle_epi8(t914, kshuf_interleave_hi());
    const V q1310 = _mm_shuffle_epi8(t1013, kshuf_interleave_hi());
    const V u914 = pack(mr<1567, -3784>(q149), mr<3784, 1567>(q149));
    const V u1013 = pack(mr<-3784, -1567>(q1310), mr<1567, -3784>(q1310));
    const V s815 = adds(t815, t1112), s1112 = subs(t815, t1112);  // (s8 | s15), (s11 | s12)
    const V s914 = adds(u914, u1013), s1013 = subs(u914, u1013);  // (s9 | s14), (s10 | s13)
    const V r1310 = _mm_shuffle_epi8(s1013, kshuf_interleave_hi());
    const V r1211 = _mm_shuffle_epi8(s1112, kshuf_interleave_hi());
    const V w1213 = pack(mr<2896, 2896>(r1211), mr<2896, 2896>(r1310));
    const V w1110 = pack(mr<2896, -2896>(r1211), mr<2896, -2896>(r1310));
    const V s1514 = _mm_unpackhi_epi64(s815, s914), s89 = _mm_unpacklo_epi64(s815, s914);
    v[0] = adds(e[0], s1514), v[7] = subs(e[0], s1514);
    v[1] = adds(e[1], w1213), v[6] = subs(e[1], w1213);
    v[2] = adds(e[2], w1110), v[5] = subs(e[2], w1110);
    v[3] = adds(e[3], s89), v[4] = subs(e[3], s89);
}

// ADST16 on four lanes up to its last stage: v[k] = (i2k | i2k+1) in; out
// v[k] = ((-1)^k ok | (-1)^(k+1) o(15 - k)) for k = 0 to 3, and the last
// stage's (g2 | g3), (g6 | g7), (g10 | g11), (g14 | g15) in v[7], v[4], v[6],
// v[5], for one of the two ends below.
QUOLT_ITX_AI void iadst_16x4_main(V *const v) {
    // Each first-stage pair takes a high half and a low half: swapping the
    // halves of v[4..7] lines them up, (i15, i0) below and (i14, i1) above.
    const V s7 = swap_halves(v[7]), s6 = swap_halves(v[6]);
    const V s5 = swap_halves(v[5]), s4 = swap_halves(v[4]);
    const V l0 = _mm_unpacklo_epi16(s7, v[0]), h0 = _mm_unpackhi_epi16(s7, v[0]);
    const V l1 = _mm_unpacklo_epi16(s6, v[1]), h1 = _mm_unpackhi_epi16(s6, v[1]);
    const V l2 = _mm_unpacklo_epi16(s5, v[2]), h2 = _mm_unpackhi_epi16(s5, v[2]);
    const V l3 = _mm_unpacklo_epi16(s4, v[3]), h3 = _mm_unpackhi_epi16(s4, v[3]);
    const V t01 = pack(mr<4091, 201>(l0), mr<201, -4091>(l0));
    const V t1415 = pack(mr<4052, 601>(h0), mr<-601, 4052>(h0));
    const V t23 = pack(mr<3973, 995>(l1), mr<995, -3973>(l1));
    const V t1213 = pack(mr<3857, 1380>(h1), mr<-1380, 3857>(h1));
    const V t45 = pack(mr<3703, 1751>(l2), mr<1751, -3703>(l2));
    const V t1011 = pack(mr<3513, 2106>(h2), mr<-2106, 3513>(h2));
    const V t67 = pack(mr<3290, 2440>(l3), mr<2440, -3290>(l3));
    const V t89 = pack(mr<3035, 2751>(h3), mr<-2751, 3035>(h3));
    const V a01 = adds(t01, t89), b01 = subs(t01, t89), a23 = adds(t23, t1011);
    const V b23 = subs(t23, t1011), a45 = adds(t45, t1213), b45 = subs(t45, t1213);
    const V a67 = adds(t67, t1415), b67 = subs(t67, t1415);
    const V q01 = _mm_shuffle_epi8(b01, kshuf_interleave());
    const V q23 = _mm_shuffle_epi8(b23, kshuf_interleave());
    const V q54 = _mm_shuffle_epi8(b45, kshuf_interleave_hi());
    const V q76 = _mm_shuffle_epi8(b67, kshuf_interleave_hi());
    const V c89 = pack(mr<4017, 799>(q01), mr<799, -4017>(q01));
    const V c1011 = pack(mr<2276, 3406>(q23), mr<3406, -2276>(q23));
    const V c1213 = pack(mr<4017, -799>(q54), mr<799, 4017>(q54));
    const V c1415 = pack(mr<2276, -3406>(q76), mr<3406, 2276>(q76));
    const V d01 = adds(a01, a45), d45 = subs(a01, a45), d23 = adds(a23, a67);
    const V d67 = subs(a23, a67), d89 = adds(c89, c1213), d1213 = subs(c89, c1213);
    const V d1011 = adds(c1011, c1415), d1415 = subs(c1011, c1415);
    const V r45 = _mm_shuffle_epi8(d45, kshuf_interleave());
    const V r76 = _mm_shuffle_epi8(d67, kshuf_interleave_hi());
    const V r1213 = _mm_shuffle_epi8(d1213, kshuf_interleave());
    const V r1514 = _mm_shuffle_epi8(d1415, kshuf_interleave_hi());
    const V f45 = pack(mr<3784, 1567>(r45), mr<1567, -3784>(r45));
    const V f67 = pack(mr<3784, -1567>(r76), mr<1567, 3784>(r76));
    const V f1213 = pack(mr<3784, 1567>(r1213), mr<1567, -3784>(r1213));
    const V f1415 = pack(mr<3784, -1567>(r1514), mr<1567, 3784>(r1514));
    v[0] = adds(d01, d23), v[7] = subs(d01, d23);        // (o0 | -o15), (g2 | g3)
    v[3] = adds(f45, f67), v[4] = subs(f45, f67);        // (-o3 | o12), (g6 | g7)
    v[1] = adds(d89, d1011), v[6] = subs(d89, d1011);    // (-o1 | o14), (g10 | g11)
    v[2] = adds(f1213, f1415), v[5] = subs(f1213, f1415); // (o2 | -o13), (g14 | g15)
}
// Last stage, exact 32-bit sums (rows): v[4] = (o4 | -o11), v[5] = (-o5 | o10),
// v[6] = (o6 | -o9), v[7] = (-o7 | o8).
QUOLT_ITX_AI void iadst_16x4_main_pass1_end(V *const v) {
    const V g23 = _mm_shuffle_epi8(v[7], kshuf_interleave());
    const V g67 = _mm_shuffle_epi8(v[4], kshuf_interleave());
    const V g1011 = _mm_shuffle_epi8(v[6], kshuf_interleave());
    const V g1415 = _mm_shuffle_epi8(v[5], kshuf_interleave());
    v[7] = pack(mr<2896, 2896>(g23), mr<2896, -2896>(g23));
    v[4] = pack(mr<2896, 2896>(g67), mr<2896, -2896>(g67));
    v[6] = pack(mr<2896, 2896>(g1011), mr<2896, -2896>(g1011));
    v[5] = pack(mr<2896, 2896>(g1415), mr<2896, -2896>(g1415));
}
// Last stage, sums saturated before the product (columns); same places.
QUOLT_ITX_AI void iadst_16x4_main_pass2_end(V *const v) {
    for (int i = 4; i < 8; i++) {
        const V g = v[i], s = swap_halves(g);  // (ga | gb), (gb | ga)
        v[i] = mh<23168>(_mm_unpacklo_epi64(adds(g, s), subs(g, s)));
    }
}

// ---- 32- and 64-point kernels ------------------------------------------------------
// They work on slots: s[0..31] (32-point) or s[0..63] (64-point) vectors of
// the caller, eight lanes each. Odd inputs enter in a fixed order: slot 16 + m
// (32-point) or slot 32 + 2m (64-point) holds input kItxOdd32[m].
constexpr int kItxOdd32[16] = {1, 15, 9, 7, 5, 11, 13, 3, 29, 19, 21, 27, 25, 23, 17, 31};

// Butterfly stage of span n on s[base .. base + count - 1]: groups of 2n
// values; in even-numbered groups the lower value of each pair (j, 2n - 1 - j)
// becomes lower + upper and the upper lower - upper; in odd-numbered groups
// the lower becomes upper - lower and the upper upper + lower.
template <int base, int n, int count> QUOLT_ITX_AI void butterflies(V *const s) {
    for (int g = 0; g < count / (2 * n); g++)
        for (int j = 0; j < n; j++) {
            const int lo = base + 2 * n * g + j, hi = base + 2 * n * g + 2 * n - 1 - j;
            const V a = s[lo], b = s[hi];
            if (g & 1) {
                s[lo] = subs(b, a), s[hi] = adds(b, a);
            } else {
                s[lo] = adds(a, b), s[hi] = subs(a, b);
            }
        }
}
// Pair (lo, hi) becomes (rot(x_hi, x_lo; p1, q1), rot(x_hi, x_lo; p2, q2)).
template <int p1, int q1, int p2, int q2>
QUOLT_ITX_AI void rot_pair(V *const s, const int lo, const int hi) {
    const V a = s[hi], b = s[lo];
    s[lo] = rot<p1, q1>(a, b), s[hi] = rot<p2, q2>(a, b);
}
// Stage-1 rotation with one zero input: x = m(a, c1), y = m(a, c2).
template <int c1, int c2>
QUOLT_ITX_AI void single_pair(V *const s, const int lo, const int hi, const V a) {
    s[lo] = mh<c1>(a), s[hi] = mh<c2>(a);
}

// Odd half and final butterflies of IDCT32 on eight lanes. In: s[0..15] = e0..e15,
// the IDCT16 outputs of the even inputs; s[16..31] the odd inputs (kItxOdd32).
// Out: s[k] = ok. nz: how many leading odd inputs may be non-zero: 16 (all),
// 8 (in17..in31 zero, slots 24..31 not read) or 4 (in9..in31 zero: only
// slots 16, 19, 20 and 23 read).
template <int nz> QUOLT_ITX_AI void idct32_odd(V *const s) {
    static_assert(nz == 16 || nz == 8 || nz == 4, "16, 8 or 4 odd inputs");
    if constexpr (nz == 16) {
        // Stage 1: x(16 + j) = rot(a, b; c, -s), x(31 - j) = rot(a, b; s, c).
        const V in1 = s[16], in15 = s[17], in9 = s[18], in7 = s[19], in5 = s[20], in11 = s[21];
        const V in13 = s[22], in3 = s[23], in29 = s[24], in19 = s[25], in21 = s[26];
        const V in27 = s[27], in25 = s[28], in23 = s[29], in17 = s[30], in31 = s[31];
        s[16] = rot<201, -4091>(in1, in31), s[31] = rot<4091, 201>(in1, in31);
        s[17] = rot<3035, -2751>(in17, in15), s[30] = rot<2751, 3035>(in17, in15);
        s[18] = rot<1751, -3703>(in9, in23), s[29] = rot<3703, 1751>(in9, in23);
        s[19] = rot<3857, -1380>(in25, in7), s[28] = rot<1380, 3857>(in25, in7);
        s[20] = rot<995, -3973>(in5, in27), s[27] = rot<3973, 995>(in5, in27);
        s[21] = rot<3513, -2106>(in21, in11), s[26] = rot<2106, 3513>(in21, in11);
        s[22] = rot<2440, -3290>(in13, in19), s[25] = rot<3290, 2440>(in13, in19);
        s[23] = rot<4052, -601>(in29, in3), s[24] = rot<601, 4052>(in29, in3);
        butterflies<16, 1, 16>(s);
    } else if constexpr (nz == 8) {
        const V in1 = s[16], in15 = s[17], in9 = s[18], in7 = s[19], in5 = s[20], in11 = s[21];
        const V in13 = s[22], in3 = s[23];
        single_pair<8 * 201, 8 * 4091>(s, 16, 31, in1);
        single_pair<-8 * 2751, 8 * 3035>(s, 17, 30, in15);
        single_pair<8 * 1751, 8 * 3703>(s, 18, 29, in9);
        single_pair<-8 * 1380, 8 * 3857>(s, 19, 28, in7);
        single_pair<8 * 995, 8 * 3973>(s, 20, 27, in5);
        single_pair<-8 * 2106, 8 * 3513>(s, 21, 26, in11);
        single_pair<8 * 2440, 8 * 3290>(s, 22, 25, in13);
        single_pair<-8 * 601, 8 * 4052>(s, 23, 24, in3);
        butterflies<16, 1, 16>(s);
    } else {
        const V in1 = s[16], in7 = s[19], in5 = s[20], in3 = s[23];
        // Stage 1 leaves one value of each stage-2 pair zero: stage 2 copies.
        s[16] = s[17] = mh<8 * 201>(in1), s[31] = s[30] = mh<8 * 4091>(in1);
        s[19] = s[18] = mh<-8 * 1380>(in7), s[28] = s[29] = mh<8 * 3857>(in7);
        s[20] = s[21] = mh<8 * 995>(in5), s[27] = s[26] = mh<8 * 3973>(in5);
        s[23] = s[22] = mh<-8 * 601>(in3), s[24] = s[25] = mh<8 * 4052>(in3);
    }
    rot_pair<799, -4017, 4017, 799>(s, 17, 30);
    rot_pair<-4017, -799, 799, -4017>(s, 18, 29);
    rot_pair<3406, -2276, 2276, 3406>(s, 21, 26);
    rot_pair<-2276, -3406, 3406, -2276>(s, 22, 25);
    butterflies<16, 2, 16>(s);
    rot_pair<1567, -3784, 3784, 1567>(s, 18, 29);
    rot_pair<1567, -3784, 3784, 1567>(s, 19, 28);
    rot_pair<-3784, -1567, 1567, -3784>(s, 20, 27);
    rot_pair<-3784, -1567, 1567, -3784>(s, 21, 26);
    butterflies<16, 4, 16>(s);
    for (int lo = 20; lo < 24; lo++) rot_pair<2896, -2896, 2896, 2896>(s, lo, 47 - lo);
    for (int k = 0; k < 16; k++) {
        const V e = s[k], x = s[31 - k];
        s[k] = adds(e, x), s[31 - k] = subs(e, x);
    }
}
QUOLT_ITX_AI void idct_8x32_main(V *const s) { idct32_odd<16>(s); }
QUOLT_ITX_AI void idct_8x32_main_fast(V *const s) { idct32_odd<8>(s); }
QUOLT_ITX_AI void idct_8x32_main_veryfast(V *const s) { idct32_odd<4>(s); }

// Odd half and final butterflies of IDCT64 on eight lanes, inputs 33 to 63
// zero. In: s[0..31] = e0..e31, the IDCT32 outputs of the even inputs; the
// odd inputs in the even slots 32, 34, ..., 62 (kItxOdd32); the odd slots 33
// to 63 are work space. Out: s[k] = ok for k = 0 to 63. nz: 16, or 8 when
// in17..in31 are zero too (slots 48 to 62 not read).
template <int nz> QUOLT_ITX_AI void idct64_odd(V *const s) {
    static_assert(nz == 16 || nz == 8, "16 or 8 odd inputs");
    const V in1 = s[32], in15 = s[34], in9 = s[36], in7 = s[38], in5 = s[40], in11 = s[42];
    const V in13 = s[44], in3 = s[46];
    if constexpr (nz == 16) {
        const V in29 = s[48], in19 = s[50], in21 = s[52], in27 = s[54], in25 = s[56];
        const V in23 = s[58], in17 = s[60], in31 = s[62];
        single_pair<8 * 101, 8 * 4095>(s, 32, 63, in1);
        single_pair<-8 * 2824, 8 * 2967>(s, 33, 62, in31);
        single_pair<8 * 1660, 8 * 3745>(s, 34, 61, in17);
        single_pair<-8 * 1474, 8 * 3822>(s, 35, 60, in15);
        single_pair<8 * 897, 8 * 3996>(s, 36, 59, in9);
        single_pair<-8 * 2191, 8 * 3461>(s, 37, 58, in23);
        single_pair<8 * 2359, 8 * 3349>(s, 38, 57, in25);
        single_pair<-8 * 700, 8 * 4036>(s, 39, 56, in7);
        single_pair<8 * 501, 8 * 4065>(s, 40, 55, in5);
        single_pair<-8 * 2520, 8 * 3229>(s, 41, 54, in27);
        single_pair<8 * 2019, 8 * 3564>(s, 42, 53, in21);
        single_pair<-8 * 1092, 8 * 3948>(s, 43, 52, in11);
        single_pair<8 * 1285, 8 * 3889>(s, 44, 51, in13);
        single_pair<-8 * 1842, 8 * 3659>(s, 45, 50, in19);
        single_pair<8 * 2675, 8 * 3102>(s, 46, 49, in29);
        single_pair<-8 * 301, 8 * 4085>(s, 47, 48, in3);
        butterflies<32, 1, 32>(s);
    } else {
        // Stage 1 leaves one value of each stage-2 pair zero: stage 2 copies.
        s[32] = s[33] = mh<8 * 101>(in1), s[63] = s[62] = mh<8 * 4095>(in1);
        s[35] = s[34] = mh<-8 * 1474>(in15), s[60] = s[61] = mh<8 * 3822>(in15);
        s[36] = s[37] = mh<8 * 897>(in9), s[59] = s[58] = mh<8 * 3996>(in9);
        s[39] = s[38] = mh<-8 * 700>(in7), s[56] = s[57] = mh<8 * 4036>(in7);
        s[40] = s[41] = mh<8 * 501>(in5), s[55] = s[54] = mh<8 * 4065>(in5);
        s[43] = s[42] = mh<-8 * 1092>(in11), s[52] = s[53] = mh<8 * 3948>(in11);
        s[44] = s[45] = mh<8 * 1285>(in13), s[51] = s[50] = mh<8 * 3889>(in13);
        s[47] = s[46] = mh<-8 * 301>(in3), s[48] = s[49] = mh<8 * 4085>(in3);
    }
    rot_pair<401, -4076, 4076, 401>(s, 33, 62);
    rot_pair<-4076, -401, 401, -4076>(s, 34, 61);
    rot_pair<3166, -2598, 2598, 3166>(s, 37, 58);
    rot_pair<-2598, -3166, 3166, -2598>(s, 38, 57);
    rot_pair<1931, -3612, 3612, 1931>(s, 41, 54);
    rot_pair<-3612, -1931, 1931, -3612>(s, 42, 53);
    rot_pair<3920, -1189, 1189, 3920>(s, 45, 50);
    rot_pair<-1189, -3920, 3920, -1189>(s, 46, 49);
    butterflies<32, 2, 32>(s);
    rot_pair<799, -4017, 4017, 799>(s, 34, 61);
    rot_pair<799, -4017, 4017, 799>(s, 35, 60);
    rot_pair<-4017, -799, 799, -4017>(s, 36, 59);
    rot_pair<-4017, -799, 799, -4017>(s, 37, 58);
    rot_pair<3406, -2276, 2276, 3406>(s, 42, 53);
    rot_pair<3406, -2276, 2276, 3406>(s, 43, 52);
    rot_pair<-2276, -3406, 3406, -2276>(s, 44, 51);
    rot_pair<-2276, -3406, 3406, -2276>(s, 45, 50);
    butterflies<32, 4, 32>(s);
    for (int lo = 36; lo < 40; lo++) rot_pair<1567, -3784, 3784, 1567>(s, lo, 95 - lo);
    for (int lo = 40; lo < 44; lo++) rot_pair<-3784, -1567, 1567, -3784>(s, lo, 95 - lo);
    butterflies<32, 8, 32>(s);
    for (int lo = 40; lo < 48; lo++) rot_pair<2896, -2896, 2896, 2896>(s, lo, 95 - lo);
    for (int k = 0; k < 32; k++) {
        const V e = s[k], x = s[63 - k];
        s[k] = adds(e, x), s[63 - k] = subs(e, x);
    }
}
QUOLT_ITX_AI void idct_16x64_main(V *const s) { idct64_odd<16>(s); }
QUOLT_ITX_AI void idct_16x64_main_fast(V *const s) { idct64_odd<8>(s); }

// ---- N-point IDCT on eight lanes ---------------------------------------------------

// The odd inputs (by position m in kItxOdd32) that idct32_odd<nz> reads.
constexpr bool itx_odd32_read(const int m, const int nz) {
    return nz == 16 || (nz == 8 && m < 8) || (nz == 4 && (m == 0 || m == 3 || m == 4 || m == 7));
}

// N-point IDCT (N = 8, 16, 32 or 64) into s[0..N-1] = o0..o(N-1), taking
// input k from in(k), which is called once for each input the transform may
// need: nz, how many leading inputs may be non-zero (N, or fewer for the
// reduced forms; 64-point inputs 32 to 63 are zero). The inputs go straight
// into the kernels' slots.
template <int N, int nz, typename In> QUOLT_ITX_AI void idct_in(V *const s, In &&in) {
    if constexpr (N == 8) {
        for (int k = 0; k < nz; k++) s[k] = in(k);
        idct8<nz>(s);
    } else if constexpr (N == 16) {
        static_assert(nz == 16 || nz == 8 || nz == 4, "16, 8 or 4 inputs");
        for (int k = 0; k < nz / 2; k++) s[k] = in(2 * k), s[8 + k] = in(2 * k + 1);
        idct8<nz / 2>(s);
        idct16_odd<nz / 2>(s, s + 8);
    } else if constexpr (N == 32) {
        idct_in<16, nz / 2>(s, [&](const int k) __attribute__((always_inline)) {
            return in(2 * k);
        });
        for (int m = 0; m < 16; m++)
            if (itx_odd32_read(m, nz / 2)) s[16 + m] = in(kItxOdd32[m]);
        idct32_odd<nz / 2>(s);
    } else {
        static_assert(N == 64 && (nz == 32 || nz == 16), "32 or 16 inputs of 64");
        idct_in<32, nz / 2>(s, [&](const int k) __attribute__((always_inline)) {
            return in(2 * k);
        });
        for (int m = 0; m < nz / 2; m++) s[32 + 2 * m] = in(kItxOdd32[m]);
        idct64_odd<nz / 2>(s);
    }
}

// The same in place: v[k] = ik in, v[k] = ok out.
template <int N, int nz = (N < 32 ? N : 32)> QUOLT_ITX_AI void idct_n(V *const v) {
    alignas(16) V s[N];
    idct_in<N, nz>(s, [&](const int k) __attribute__((always_inline)) { return v[k]; });
    for (int k = 0; k < N; k++) v[k] = s[k];
}

// ---- 1-D passes on 16-bit lanes, by transform kind ------------------------------
// The column passes of both sample types (the residual rounded by
// (x + 8) >> 4 for the add) and the row passes of the 8-bit routines.

enum Kind { k_dct, k_adst, k_flipadst, k_identity };

constexpr int imin_c(const int a, const int b) { return a < b ? a : b; }

// Intermediate rounding shift and 2:1 pre-scale of a size (each routine
// checks the shift against the slot list's).
constexpr int size_shift(const int w, const int h) {
    return w * h <= 32 ? 0 : (w * h >= 512 && w != 2 * h && h != 2 * w) || w * h == 256 ? 2 : 1;
}
constexpr bool size_rect2(const int w, const int h) { return w == 2 * h || h == 2 * w; }

// 4-point transform in the four-lane layout: (x0 | x1), (x2 | x3) in,
// (o0 | o1), (o2 | o3) out (reversed for flipadst).
template <Kind K> QUOLT_ITX_AI void tx4_4lane(V *const v) {
    if constexpr (K == k_dct) {
        idct_4x4_main(v);
        v[1] = swap_halves(v[1]);
    } else if constexpr (K == k_identity) {
        v[0] = adds(v[0], mh<13576>(v[0])), v[1] = adds(v[1], mh<13576>(v[1]));
    } else {
        iadst_4x4_main(v);
        if constexpr (K == k_flipadst) {
            const V a = swap_halves(v[1]), b = swap_halves(v[0]);
            v[0] = a, v[1] = b;
        }
    }
}

// 4-point transform on eight lanes: v[0..3] in, out in order (reversed for
// flipadst). Identity: IDENTITY4 with no rounding after it.
template <Kind K> QUOLT_ITX_AI void tx4_8lane(V *const v) {
    if constexpr (K == k_dct) {
        idct_8x4_main(v);
    } else if constexpr (K == k_identity) {
        for (int i = 0; i < 4; i++) v[i] = adds(v[i], mh<13576>(v[i]));
    } else {
        iadst_8x4_main(v);
        if constexpr (K == k_flipadst) {
            V t = v[0];
            v[0] = v[3], v[3] = t;
            t = v[1], v[1] = v[2], v[2] = t;
        }
    }
}

// v[k] = (ok | o(15 - k)), k = 0 to 7, into pairs of outputs in order,
// (o0 | o1) to (o14 | o15), or reversed, (o15 | o14) to (o1 | o0).
template <bool flip> QUOLT_ITX_AI void regroup16(const V *const v, V *const out) {
    for (int j = 0; j < 4; j++) {
        if constexpr (flip) {
            out[j] = _mm_unpackhi_epi64(v[2 * j], v[2 * j + 1]);
            out[4 + j] = _mm_unpacklo_epi64(v[7 - 2 * j], v[6 - 2 * j]);
        } else {
            out[j] = _mm_unpacklo_epi64(v[2 * j], v[2 * j + 1]);
            out[4 + j] = _mm_unpackhi_epi64(v[7 - 2 * j], v[6 - 2 * j]);
        }
    }
}

// 16-point transform on four lanes: v[k] = (i2k | i2k+1) in; out v[j] =
// (o2j | o2j+1) (reversed for flipadst), rounded by the multiplier m
// (negated where an ADST output is held negated). Identity: the row form
// with the shift of 1 folded in (m = 16384) or the column form (m = 2048).
template <Kind K, int m, bool row> QUOLT_ITX_AI void tx16_4lane(V *const v) {
    if constexpr (K == k_dct) {
        idct_16x4_main(v);
        for (int j = 0; j < 8; j++) v[j] = mh<m>(j & 1 ? swap_halves(v[j]) : v[j]);
    } else if constexpr (K == k_identity) {
        for (int j = 0; j < 8; j++) {
            const V x = v[j], t = mh<27152>(x);
            v[j] = row ? adds(x, mh<16384>(t)) : mh<2048>(adds(adds(x, x), t));
        }
    } else {
        iadst_16x4_main(v);
        if constexpr (row) {
            iadst_16x4_main_pass1_end(v);
        } else {
            iadst_16x4_main_pass2_end(v);
        }
        V u[8];
        for (int k = 0; k < 8; k++) u[k] = mhv(v[k], k & 1 ? kh<-m, m>() : kh<m, -m>());
        regroup16<K == k_flipadst>(u, v);
    }
}

// 8-point column transform on four lanes: v[k] = (row 2k | row 2k + 1) in;
// r[k] = the residual of (row 2k | row 2k + 1), rounded by (x + 8) >> 4.
// Identity: IDENTITY8 folded into the rounding, (2x + 8) >> 4 = (x + 4) >> 3.
template <Kind C> QUOLT_ITX_AI void col_8_4lane(V *const v, V *const r) {
    if constexpr (C == k_dct) {
        idct_4x8_main(v);
        for (int i = 0; i < 4; i++) r[i] = mh<2048>(i & 1 ? swap_halves(v[i]) : v[i]);
    } else if constexpr (C == k_identity) {
        for (int i = 0; i < 4; i++) r[i] = mh<4096>(v[i]);
    } else {
        v[0] = swap_halves(v[0]), v[1] = swap_halves(v[1]);
        iadst_4x8_main(v);  // (o0 | -o1), (o2 | -o3), (o4 | -o5), (o6 | -o7)
        for (int i = 0; i < 4; i++)
            r[i] = C == k_flipadst ? mhv(swap_halves(v[3 - i]), kh<-2048, 2048>())
                                   : mhv(v[i], kh<2048, -2048>());
    }
}

// ADST8 or ADST16 on eight lanes: in(k) gives input k; out v[k] = output k
// (or N - 1 - k, flipped) rounded by the multiplier m, negated for the
// outputs the kernels hold negated. The last stage is exact for rows and
// saturating for columns.
template <int N, bool col, bool flip, typename In>
QUOLT_ITX_AI void adst_n(V *const v, In &&in, const V m) {
    static_assert(N == 8 || N == 16, "ADSTs of 8 or 16 points");
    for (int k = 0; k < N; k++) v[k] = in(k);
    if constexpr (N == 8) {
        iadst_8x8_main(v);
        if constexpr (col) iadst_8x8_main_pass2_end(v); else iadst_8x8_main_pass1_end(v);
    } else {
        iadst_16x8_main(v);
        if constexpr (col) iadst_16x8_main_pass2_end(v); else iadst_16x8_main_pass1_end(v);
    }
    const V mneg = _mm_sub_epi16(_mm_setzero_si128(), m);
    V o[N];
    for (int k = 0; k < N; k++) o[k] = mhv(v[k], k & 1 ? mneg : m);
    for (int k = 0; k < N; k++) v[k] = o[flip ? N - 1 - k : k];
}

// Column transform of one group of eight columns (the lanes): in(r) gives row
// r of the intermediate (r < nr, how many leading rows may be non-zero), out
// v[r] = residual of sample row r, rounded.
template <int H, Kind C, int nr, typename In> QUOLT_ITX_AI void col_1d(V *const v, In &&in) {
    if constexpr (C == k_dct) {
        idct_in<H, nr>(v, in);
        for (int r = 0; r < H; r++) v[r] = mh<2048>(v[r]);
    } else if constexpr (C == k_identity) {
        static_assert(H == 8 || H == 16, "identity columns of 8 or 16");
        for (int r = 0; r < H; r++) {
            const V x = in(r);
            v[r] = H == 8 ? mh<4096>(x) : mh<2048>(adds(adds(x, x), mh<27152>(x)));
        }
    } else {
        adst_n<H, true, C == k_flipadst>(v, in, kw<2048>());
    }
}

} // namespace
