// SSE4.1 inverse transforms and add, 16-bit samples at 10 bits: the 155 slots
// of the 16-bit table other than the lossless one.
//
// Every routine is a row pass on 32-bit lanes, strip by strip (four rows of
// the block, one vector per coded column), the intermediate rounding by the
// size's shift, a pack to 16 bits with signed saturation, a transpose, and a
// column pass on 16-bit lanes in the word kernels of itx_kernels.h (eight
// columns per vector; four columns, two rows per vector, for 4-wide blocks)
// that rounds by (x + 8) >> 4 and adds to the samples, clamped to [0, 1023].
//
// Why this gives the portable kernel's samples at 10 bits (and only there,
// which is why the table installs the routines for 10-bit streams alone):
// - the row pass computes the portable values: every product sum in full 32
//   bits rounded by (x + 2048) >> 12 (the portable split and 181/256 forms
//   round the same sums), the butterfly sums clamped to [-131072, 131071]
//   where the portable transform clamps them. The clamp of the last stage is
//   left out: after the shift of 0 to 2 the saturating pack maps a clamped
//   and an unclamped value to the same word. Coefficients of 10-bit streams
//   fit in 18 bits, so no product sum leaves 32 bits;
// - the pack is the portable clamp of the intermediate to [-32768, 32767],
//   the 10-bit column range, so the saturating word arithmetic of the column
//   pass is the portable column clamp. A column rotation result beyond 16
//   bits would saturate here and not in the portable kernel: the blocks of
//   conforming 10-bit streams have none;
// - a saturated identity column output, or ADST product of a saturated sum,
//   is at least 23170 in magnitude, a residual of at least 1448, which
//   clamps every 10-bit sample to 0 or 1023 in both kernels.
// DCT_DCT blocks with eob 0 take the DC-only path. eob tells which strips of
// four rows can hold non-zero coefficients: the others are not read (they
// are zero) and enter the column pass as zero rows, whose DCT columns then
// use the reduced kernels that skip them. Coefficients are cleared as they
// are read.
#include <smmintrin.h>

#include <cstddef>
#include <cstdint>

#include "itx.h"
#include "x86/itx_kernels.h"
#include "x86/simd_levels.h"

namespace {

// ---- the constant block ---------------------------------------------------------
// The 32-bit lane constants of the row passes and the pixel maximum; the word
// constants of the column passes are those of the word kernels' table.

struct Itx16Row {
    int32_t d[4];
};
constexpr Itx16Row dw(const int a) { return {{a, a, a, a}}; }
constexpr Itx16Row words(const int a) {
    const int32_t x = (int32_t)((uint32_t)(uint16_t)a * 0x10001u);
    return {{x, x, x, x}};
}

constexpr Itx16Row kItx16Rows[] = {
    // Q12 cosines cos128(2k), k = 1 to 31, and the negated ones that the
    // single products of the reduced first stages need
    dw(201), dw(401), dw(601), dw(-601), dw(799), dw(995), dw(1189), dw(-1189), dw(1380),
    dw(-1380), dw(1567), dw(1751), dw(1931), dw(2106), dw(-2106), dw(2276), dw(-2276), dw(2440),
    dw(2598), dw(-2598), dw(2751), dw(-2751), dw(2896), dw(3035), dw(3166), dw(3290), dw(3406),
    dw(3513), dw(3612), dw(3703), dw(3784), dw(3857), dw(3920), dw(3973), dw(4017), dw(4052),
    dw(4076), dw(4091),
    // intermediate roundings of the shifts 1 and 2
    dw(1), dw(2),
    // ADST4 sines and the product rounding
    dw(1321), dw(2482), dw(-3344), dw(2048), dw(3803),
    // identity scales (identity4 x 4096, identity16 x 4096) and the product
    // roundings fused with the shifts 1 and 2
    dw(5793), dw(6144), dw(10240), dw(11586),
    // the pixel maximum, and the clamp range of the row butterflies
    words(1023), dw(-131072), dw(131071)};
constexpr int kItx16RowCount = (int)(sizeof(kItx16Rows) / sizeof(kItx16Rows[0]));

struct Itx16ConstantBlock {
    alignas(16) Itx16Row r[kItx16RowCount];
};
static_assert(sizeof(Itx16ConstantBlock) == 16 * kItx16RowCount, "rows of 16 bytes");
static_assert(alignof(Itx16ConstantBlock) == 16, "16-byte aligned rows");

constexpr Itx16ConstantBlock itx16_table() {
    Itx16ConstantBlock t{};
    for (int i = 0; i < kItx16RowCount; i++) t.r[i] = kItx16Rows[i];
    return t;
}
constexpr Itx16ConstantBlock itx16_constant_block = itx16_table();

// The odd-input multipliers of the 64-point IDCT, 12 per group of four odd
// inputs (a, b, c, d): k0 to k7 the first-stage products (b0 = a k0,
// a0 = a k1, b1 = b k2, a1 = b k3, ...), (k8, k9) and (k10, k11) the two
// rotations that follow.
constexpr int itx16_idct64_multipliers[4][12] = {
    {4095, 101, 2967, -2824, 3745, 1660, 3822, -1474, 401, 4076, 799, 4017},      // 1, 31, 17, 15
    {-700, 4036, 2359, 3349, -2191, 3461, 897, 3996, -2598, -3166, -4017, -799},  // 7, 25, 23, 9
    {4065, 501, 3229, -2520, 3564, 2019, 3948, -1092, 1931, 3612, 3406, 2276},    // 5, 27, 21, 11
    {-301, 4085, 2675, 3102, -1842, 3659, 1285, 3889, -1189, -3920, -2276, -3406}, // 3, 29, 19, 13
};
constexpr int kIdct64GroupInputs[4][4] = {{1, 31, 17, 15}, {7, 25, 23, 9}, {5, 27, 21, 11},
                                          {3, 29, 19, 13}};

// Eob strip tables: entry k is the smallest eob at which rows 4k to 4k + 3
// of the block can hold a non-zero coefficient, for the coding orders of a
// size: its scan (two-dimensional types and identity-identity), column by
// column (a dct or adst row transform with an identity column transform),
// row by row (an identity row transform with another column transform).
enum StripTable {
    st_4x16_2d, st_4x16_v, st_h, st_8x16_2d, st_8x16_v, st_16x16_2d, st_16x16_v, st_count
};
constexpr uint8_t itx16_eob_strip_thresholds[st_count][4] = {
    {0, 13, 29, 45}, {0, 16, 32, 48}, {0, 4, 8, 12}, {0, 14, 30, 46},
    {0, 32, 64, 96}, {0, 10, 36, 78}, {0, 64, 128, 192}};
// The same for the eight strips of the sizes with a 32-point side (the
// 64-point sizes use those of their coded 32-point region).
constexpr int16_t itx16_eob_thresholds_8x32[8] = {0, 14, 43, 75, 107, 139, 171, 203};
constexpr int16_t itx16_eob_thresholds_16x32[8] = {0, 14, 44, 90, 151, 215, 279, 343};
constexpr int16_t itx16_eob_thresholds_32x32[8] = {0, 10, 36, 78, 136, 210, 300, 406};

// Index of a row in the block, -1 if it lacks it. Named only in constant
// expressions (template arguments and constexpr variables), so it never runs;
// constexpr rather than consteval, since clang 14 rejects a consteval call
// with a template parameter in its arguments outside a template argument.
constexpr int itx16_row_of(const Itx16Row r) {
    for (int i = 0; i < kItx16RowCount; i++) {
        bool same = true;
        for (int j = 0; j < 4; j++) same &= kItx16Rows[i].d[j] == r.d[j];
        if (same) return i;
    }
    return -1;
}
template <int i> QUOLT_ITX_AI V k16row() {
    static_assert(i >= 0, "the constant block lacks this row");
    return _mm_load_si128((const V *)itx16_constant_block.r[i].d);
}
// The 32-bit c in every lane.
template <int c> QUOLT_ITX_AI V kd() { return k16row<itx16_row_of(dw(c))>(); }
QUOLT_ITX_AI V kpixel_max() { return k16row<itx16_row_of(words(1023))>(); }
// Whether the block has the row of the 32-bit c.
template <int c> constexpr bool has_dw = itx16_row_of(dw(c)) >= 0;

// ---- 32-bit lane arithmetic -------------------------------------------------------

QUOLT_ITX_AI V dadd(const V a, const V b) { return _mm_add_epi32(a, b); }
QUOLT_ITX_AI V dsub(const V a, const V b) { return _mm_sub_epi32(a, b); }
template <int c> QUOLT_ITX_AI V dmul(const V x) { return _mm_mullo_epi32(x, kd<c>()); }
// Clamp to the 10-bit row range.
QUOLT_ITX_AI V dclip(const V x) {
    return _mm_min_epi32(_mm_max_epi32(x, kd<-131072>()), kd<131071>());
}
// (p + 2048) >> 12
QUOLT_ITX_AI V dround(const V p) { return _mm_srai_epi32(dadd(p, kd<2048>()), 12); }
// (-p + 2048) >> 12
QUOLT_ITX_AI V dround_neg(const V p) { return _mm_srai_epi32(dsub(kd<2048>(), p), 12); }
// (x * c + 2048) >> 12: a rotation one of whose inputs is zero.
template <int c> QUOLT_ITX_AI V dsingle(const V x) {
    if constexpr (c > 0 || has_dw<c>) {
        return dround(dmul<c>(x));
    } else {
        return dround_neg(dmul<-c>(x));
    }
}
// (a * c1 + b * c2 + 2048) >> 12, from the products by |c1| and |c2|.
template <int c1, int c2> QUOLT_ITX_AI V drot(const V a, const V b) {
    constexpr int m1 = c1 < 0 ? -c1 : c1, m2 = c2 < 0 ? -c2 : c2;
    const V pa = dmul<m1>(a), pb = dmul<m2>(b);
    if constexpr (c1 >= 0 && c2 >= 0) {
        return dround(dadd(pa, pb));
    } else if constexpr (c1 >= 0) {
        return dround(dsub(pa, pb));
    } else if constexpr (c2 >= 0) {
        return dround(dsub(pb, pa));
    } else {
        return dround_neg(dadd(pa, pb));
    }
}
// The 45-degree rotation: ((a + b) * 2896 + 2048) >> 12 and the same of
// a - b, from the two products.
QUOLT_ITX_AI void drot2896(const V a, const V b, V &sum, V &diff) {
    const V pa = dmul<2896>(a), pb = dmul<2896>(b);
    sum = dround(dadd(pa, pb)), diff = dround(dsub(pa, pb));
}
// A clamped butterfly: sum = clip(a + b), diff = clip(a - b).
QUOLT_ITX_AI void dbfly(const V a, const V b, V &sum, V &diff) {
    const V s = dclip(dadd(a, b)), d = dclip(dsub(a, b));
    sum = s, diff = d;
}
// 2:1 pre-scale: (x * 2896 + 2048) >> 12 = (x * 181 + 128) >> 8.
QUOLT_ITX_AI V drect2(const V x) { return dround(dmul<2896>(x)); }

// (x + rnd) >> shift with rnd = (1 << shift) >> 1, and the same of -x.
template <int shift> QUOLT_ITX_AI V dshift(const V x) {
    if constexpr (shift == 0) {
        return x;
    } else {
        return _mm_srai_epi32(dadd(x, kd<1 << (shift - 1)>()), shift);
    }
}
template <int shift> QUOLT_ITX_AI V dshift_neg(const V x) {
    if constexpr (shift == 0) {
        return dsub(_mm_setzero_si128(), x);
    } else {
        return _mm_srai_epi32(dsub(kd<1 << (shift - 1)>(), x), shift);
    }
}
// A last-stage product p by 2896 rounded and shifted in one step,
// (p + 2048 + (rnd << 12)) >> (12 + shift), which is round(p) then
// (x + rnd) >> shift; the negated output from ~p = -p - 1, since
// (~p + 2048) >> 12 = -((p + 2048) >> 12).
template <int shift> QUOLT_ITX_AI V dprod_out(const V p) {
    constexpr int k = 2048 + (((1 << shift) >> 1) << 12);
    return _mm_srai_epi32(dadd(p, kd<k>()), 12 + shift);
}
template <int shift> QUOLT_ITX_AI V dprod_out_neg(const V p) {
    return dprod_out<shift>(_mm_xor_si128(p, _mm_set1_epi32(-1)));
}

// ---- IDCT on 32-bit lanes ---------------------------------------------------------

// The N-point IDCT (N = 4 to 64) of the inputs in(0) .. in(nz - 1), those
// from nz on zero (nz = N, or N / 2: the even half of the 64-point IDCT, and
// the 64-point one itself with nz = 32), up to its last butterfly: output k
// is e[k] + o[k] and output N - 1 - k is e[k] - o[k], k < N / 2. The even
// values are the clamped outputs of the N / 2-point IDCT of the even inputs;
// the last butterflies are left to the caller, which clamps them (the even
// half of a larger IDCT) or rounds them for the intermediate.
template <int N, int nz, typename In> QUOLT_ITX_AI void idct_d(V *e, V *o, In &&in);

// All N outputs of the IDCT, clamped.
template <int N, int nz, typename In> QUOLT_ITX_AI void idct_d_clamped(V *const out, In &&in) {
    V e[N / 2], o[N / 2];
    idct_d<N, nz>(e, o, in);
    for (int k = 0; k < N / 2; k++) dbfly(e[k], o[k], out[k], out[N - 1 - k]);
}

// Odd half of the 64-point IDCT, inputs 33 to 63 zero: the first stages of
// the four groups of odd inputs (kIdct64GroupInputs) give eight values each,
// g[8 * group + m]; the last stages join them. Out: o[k] is the value that
// output k takes as sum and output 63 - k as difference, o[k] = g[31 - k].
template <typename In> QUOLT_ITX_AI void idct64_odd_d(V *const o, In &&in) {
    V g[32];
    for (int grp = 0; grp < 4; grp++) {
        const int *const k = itx16_idct64_multipliers[grp];
        const V a = in(kIdct64GroupInputs[grp][0]), b = in(kIdct64GroupInputs[grp][1]);
        const V c = in(kIdct64GroupInputs[grp][2]), d = in(kIdct64GroupInputs[grp][3]);
        auto mul = [](const V x, const int m) __attribute__((always_inline)) {
            return dround(_mm_mullo_epi32(x, _mm_set1_epi32(m)));
        };
        const V a0 = mul(a, k[1]), a1 = mul(b, k[3]), a2 = mul(c, k[5]), a3 = mul(d, k[7]);
        const V b0 = mul(a, k[0]), b1 = mul(b, k[2]), b2 = mul(c, k[4]), b3 = mul(d, k[6]);
        V s0, da, s1, dc, s2, dd, s3, db;
        dbfly(a0, a1, s0, da);
        dbfly(a3, a2, s1, dc);
        dbfly(b3, b2, s2, dd);
        dbfly(b0, b1, s3, db);
        const V k8 = _mm_set1_epi32(k[8]), k9 = _mm_set1_epi32(k[9]);
        const V p0 = dround(dsub(_mm_mullo_epi32(db, k8), _mm_mullo_epi32(da, k9)));
        const V p1 = dround(dadd(_mm_mullo_epi32(da, k8), _mm_mullo_epi32(db, k9)));
        const V q0 = dround_neg(dadd(_mm_mullo_epi32(dc, k8), _mm_mullo_epi32(dd, k9)));
        const V q1 = dround(dsub(_mm_mullo_epi32(dd, k8), _mm_mullo_epi32(dc, k9)));
        V *const m = g + 8 * grp;
        V l1, l2, l3, l4;
        dbfly(s0, s1, m[0], l1);
        dbfly(p0, q0, m[1], l3);
        dbfly(p1, q1, m[6], l4);
        dbfly(s3, s2, m[7], l2);
        const V k10 = _mm_set1_epi32(k[10]), k11 = _mm_set1_epi32(k[11]);
        m[2] = dround(dsub(_mm_mullo_epi32(l4, k10), _mm_mullo_epi32(l3, k11)));
        m[3] = dround(dsub(_mm_mullo_epi32(l2, k10), _mm_mullo_epi32(l1, k11)));
        m[4] = dround(dadd(_mm_mullo_epi32(l1, k10), _mm_mullo_epi32(l2, k11)));
        m[5] = dround(dadd(_mm_mullo_epi32(l3, k10), _mm_mullo_epi32(l4, k11)));
    }
    V *const g0 = g, *const g1 = g + 8, *const g2 = g + 16, *const g3 = g + 24;
    for (int i = 0; i < 4; i++) {
        V u0, t0, u1, t1, u2, t2, u3, t3;
        dbfly(g0[i], g1[7 - i], u0, t0);
        dbfly(g0[7 - i], g1[i], u1, t1);
        dbfly(g3[7 - i], g2[i], u2, t2);
        dbfly(g3[i], g2[7 - i], u3, t3);
        const V v0 = drot<-3784, 1567>(t0, t1), v1 = drot<1567, 3784>(t0, t1);
        const V w0 = drot<-1567, -3784>(t2, t3), w1 = drot<-3784, 1567>(t2, t3);
        V x, y, z, dv;
        dbfly(u0, u2, g0[i], y);
        dbfly(v0, w0, g0[7 - i], dv);
        dbfly(v1, w1, g3[i], z);
        dbfly(u1, u3, g3[7 - i], x);
        drot2896(x, y, g2[i], g1[7 - i]);
        drot2896(z, dv, g2[7 - i], g1[i]);
    }
    for (int k = 0; k < 32; k++) o[k] = g[31 - k];
}


// The odd half of the N-point IDCT (N = 8 to 64) from the odd inputs, as
// idct_d gives it: o[k] is added to the even output k for output k and
// subtracted from it for output N - 1 - k.
template <int N, int nz, typename In> QUOLT_ITX_AI void idct_odd_d(V *const o, In &&in) {
    if constexpr (N == 8) {
        const V in1 = in(1), in3 = in(3);
        V t4a, t5a, t6a, t7a;
        if constexpr (nz == 8) {
            const V in5 = in(5), in7 = in(7);
            t4a = drot<799, -4017>(in1, in7), t7a = drot<4017, 799>(in1, in7);
            t5a = drot<3406, -2276>(in5, in3), t6a = drot<2276, 3406>(in5, in3);
        } else {
            t4a = dsingle<799>(in1), t7a = dsingle<4017>(in1);
            t5a = dsingle<-2276>(in3), t6a = dsingle<3406>(in3);
        }
        V t4, t5, t6, t7, d5, d6;
        dbfly(t4a, t5a, t4, d5);
        dbfly(t7a, t6a, t7, d6);
        drot2896(d6, d5, t6, t5);
        o[0] = t7, o[1] = t6, o[2] = t5, o[3] = t4;
    } else if constexpr (N == 16) {
        const V in1 = in(1), in3 = in(3), in5 = in(5), in7 = in(7);
        V t8, t9, t10, t11, t12, t13, t14, t15;
        if constexpr (nz == 16) {
            const V in9 = in(9), in11 = in(11), in13 = in(13), in15 = in(15);
            t8 = drot<401, -4076>(in1, in15), t15 = drot<4076, 401>(in1, in15);
            t9 = drot<3166, -2598>(in9, in7), t14 = drot<2598, 3166>(in9, in7);
            t10 = drot<1931, -3612>(in5, in11), t13 = drot<3612, 1931>(in5, in11);
            t11 = drot<3920, -1189>(in13, in3), t12 = drot<1189, 3920>(in13, in3);
        } else {
            t8 = dsingle<401>(in1), t15 = dsingle<4076>(in1);
            t9 = dsingle<-2598>(in7), t14 = dsingle<3166>(in7);
            t10 = dsingle<1931>(in5), t13 = dsingle<3612>(in5);
            t11 = dsingle<-1189>(in3), t12 = dsingle<3920>(in3);
        }
        V t8a, t9a, t10a, t11a, t12a, t13a, t14a, t15a;
        dbfly(t8, t9, t8a, t9a);
        dbfly(t11, t10, t11a, t10a);
        dbfly(t12, t13, t12a, t13a);
        dbfly(t15, t14, t15a, t14a);
        const V t14b = drot<3784, 1567>(t14a, t9a), t9b = drot<1567, -3784>(t14a, t9a);
        const V t13b = drot<1567, -3784>(t13a, t10a), t10b = drot<-3784, -1567>(t13a, t10a);
        V t8b, t11b, t9c, t10c, t15b, t12b, t14c, t13c;
        dbfly(t8a, t11a, t8b, t11b);
        dbfly(t9b, t10b, t9c, t10c);
        dbfly(t15a, t12a, t15b, t12b);
        dbfly(t14b, t13b, t14c, t13c);
        V t13d, t10d, t12c, t11c;
        drot2896(t13c, t10c, t13d, t10d);
        drot2896(t12b, t11b, t12c, t11c);
        o[0] = t15b, o[1] = t14c, o[2] = t13d, o[3] = t12c;
        o[4] = t11c, o[5] = t10d, o[6] = t9c, o[7] = t8b;
    } else if constexpr (N == 32) {
        // Stage A: the odd inputs in pairs, values 16 to 31 (t[j] is value
        // 16 + j).
        V t[16];
        const V in1 = in(1), in3 = in(3), in5 = in(5), in7 = in(7), in9 = in(9);
        const V in11 = in(11), in13 = in(13), in15 = in(15);
        if constexpr (nz == 32) {
            const V in17 = in(17), in19 = in(19), in21 = in(21), in23 = in(23), in25 = in(25);
            const V in27 = in(27), in29 = in(29), in31 = in(31);
            t[0] = drot<201, -4091>(in1, in31), t[15] = drot<4091, 201>(in1, in31);
            t[1] = drot<3035, -2751>(in17, in15), t[14] = drot<2751, 3035>(in17, in15);
            t[2] = drot<1751, -3703>(in9, in23), t[13] = drot<3703, 1751>(in9, in23);
            t[3] = drot<3857, -1380>(in25, in7), t[12] = drot<1380, 3857>(in25, in7);
            t[4] = drot<995, -3973>(in5, in27), t[11] = drot<3973, 995>(in5, in27);
            t[5] = drot<3513, -2106>(in21, in11), t[10] = drot<2106, 3513>(in21, in11);
            t[6] = drot<2440, -3290>(in13, in19), t[9] = drot<3290, 2440>(in13, in19);
            t[7] = drot<4052, -601>(in29, in3), t[8] = drot<601, 4052>(in29, in3);
        } else {
            t[0] = dsingle<201>(in1), t[15] = dsingle<4091>(in1);
            t[1] = dsingle<-2751>(in15), t[14] = dsingle<3035>(in15);
            t[2] = dsingle<1751>(in9), t[13] = dsingle<3703>(in9);
            t[3] = dsingle<-1380>(in7), t[12] = dsingle<3857>(in7);
            t[4] = dsingle<995>(in5), t[11] = dsingle<3973>(in5);
            t[5] = dsingle<-2106>(in11), t[10] = dsingle<3513>(in11);
            t[6] = dsingle<2440>(in13), t[9] = dsingle<3290>(in13);
            t[7] = dsingle<-601>(in3), t[8] = dsingle<4052>(in3);
        }
        // Stage B.
        V a[16];
        dbfly(t[0], t[1], a[0], a[1]);
        dbfly(t[3], t[2], a[3], a[2]);
        dbfly(t[4], t[5], a[4], a[5]);
        dbfly(t[7], t[6], a[7], a[6]);
        dbfly(t[8], t[9], a[8], a[9]);
        dbfly(t[11], t[10], a[11], a[10]);
        dbfly(t[12], t[13], a[12], a[13]);
        dbfly(t[15], t[14], a[15], a[14]);
        // Stage C.
        const V b14 = drot<4017, 799>(a[14], a[1]), b1 = drot<799, -4017>(a[14], a[1]);
        const V b13 = drot<799, -4017>(a[13], a[2]), b2 = drot<-4017, -799>(a[13], a[2]);
        const V b10 = drot<2276, 3406>(a[10], a[5]), b5 = drot<3406, -2276>(a[10], a[5]);
        const V b9 = drot<3406, -2276>(a[9], a[6]), b6 = drot<-2276, -3406>(a[9], a[6]);
        // Stage D.
        V c[16];
        dbfly(a[0], a[3], c[0], c[3]);
        dbfly(b1, b2, c[1], c[2]);
        dbfly(a[7], a[4], c[7], c[4]);
        dbfly(b6, b5, c[6], c[5]);
        dbfly(a[8], a[11], c[8], c[11]);
        dbfly(b9, b10, c[9], c[10]);
        dbfly(a[15], a[12], c[15], c[12]);
        dbfly(b14, b13, c[14], c[13]);
        // Stage E.
        const V d13 = drot<3784, 1567>(c[13], c[2]), d2 = drot<1567, -3784>(c[13], c[2]);
        const V d12 = drot<3784, 1567>(c[12], c[3]), d3 = drot<1567, -3784>(c[12], c[3]);
        const V d11 = drot<1567, -3784>(c[11], c[4]), d4 = drot<-3784, -1567>(c[11], c[4]);
        const V d10 = drot<1567, -3784>(c[10], c[5]), d5 = drot<-3784, -1567>(c[10], c[5]);
        // Stage F.
        V f[16];
        dbfly(c[0], c[7], f[0], f[7]);
        dbfly(c[1], c[6], f[1], f[6]);
        dbfly(d2, d5, f[2], f[5]);
        dbfly(d3, d4, f[3], f[4]);
        dbfly(c[15], c[8], f[15], f[8]);
        dbfly(c[14], c[9], f[14], f[9]);
        dbfly(d13, d10, f[13], f[10]);
        dbfly(d12, d11, f[12], f[11]);
        // Stage G.
        for (int j = 4; j < 8; j++) drot2896(f[15 - j], f[j], f[15 - j], f[j]);
        for (int k = 0; k < 16; k++) o[k] = f[15 - k];
    } else {
        idct64_odd_d(o, in);
    }
}

template <int N, int nz, typename In> QUOLT_ITX_AI void idct_d(V *const e, V *const o, In &&in) {
    static_assert(nz == N || nz == N / 2, "all inputs, or the first half");
    static_assert(N < 64 || nz == 32, "64-point inputs 32 to 63 are zero");
    if constexpr (N == 4) {
        const V in0 = in(0), in1 = in(1);
        if constexpr (nz == 4) {
            const V in2 = in(2), in3 = in(3);
            drot2896(in0, in2, e[0], e[1]);
            o[0] = drot<3784, 1567>(in1, in3), o[1] = drot<1567, -3784>(in1, in3);
        } else {
            e[0] = e[1] = dsingle<2896>(in0);
            o[0] = dsingle<3784>(in1), o[1] = dsingle<1567>(in1);
        }
    } else {
        idct_d_clamped<N / 2, nz / 2>(e, [&](const int k) __attribute__((always_inline)) {
            return in(2 * k);
        });
        idct_odd_d<N, nz>(o, in);
    }
}

// The intermediate of an IDCT row pass: outputs (e[k] + rnd + o[k]) >> shift
// and (e[k] + rnd - o[k]) >> shift, the rounding added once to the even value.
template <int N, int shift> QUOLT_ITX_AI void dct_out(const V *const e, const V *const o,
                                                      V *const out) {
    for (int k = 0; k < N / 2; k++) {
        V a = e[k];
        if constexpr (shift > 0) a = dadd(a, kd<1 << (shift - 1)>());
        out[k] = _mm_srai_epi32(dadd(a, o[k]), shift);
        out[N - 1 - k] = _mm_srai_epi32(dsub(a, o[k]), shift);
    }
}

// ---- ADST on 32-bit lanes, with the intermediate rounding ---------------------------

// ADST4 of in(0..3): out[k] = output k, each one exact sum rounded by
// (x + 2048) >> 12, then rounded by the shift.
template <int shift, typename In> QUOLT_ITX_AI void adst4_d(V *const out, In &&in) {
    const V in0 = in(0), in1 = in(1), in2 = in(2), in3 = in(3);
    const V m1 = dmul<-3344>(in1);
    const V s0 = dadd(dsub(dmul<1321>(in0), m1), dadd(dmul<3803>(in2), dmul<2482>(in3)));
    const V s1 = dsub(dsub(dmul<2482>(in0), m1), dadd(dmul<1321>(in2), dmul<3803>(in3)));
    const V s3 = dadd(dadd(dmul<3803>(in0), m1), dsub(dmul<2482>(in2), dmul<1321>(in3)));
    const V s2 = dmul<-3344>(dadd(dsub(in0, in2), in3));
    out[0] = dshift<shift>(dround(s0));
    out[1] = dshift<shift>(dround(s1));
    out[2] = dshift<shift>(dround_neg(s2));
    out[3] = dshift<shift>(dround(s3));
}

// ADST8 of in(0..7), rounded by the shift: the odd outputs are negated
// values, outputs 2 to 5 products by 2896, both fused with the rounding.
template <int shift, typename In> QUOLT_ITX_AI void adst8_d(V *const out, In &&in) {
    const V in0 = in(0), in1 = in(1), in2 = in(2), in3 = in(3), in4 = in(4), in5 = in(5);
    const V in6 = in(6), in7 = in(7);
    const V t0 = drot<4076, 401>(in7, in0), t1 = drot<401, -4076>(in7, in0);
    const V t2 = drot<3612, 1931>(in5, in2), t3 = drot<1931, -3612>(in5, in2);
    const V t4 = drot<2598, 3166>(in3, in4), t5 = drot<3166, -2598>(in3, in4);
    const V t6 = drot<1189, 3920>(in1, in6), t7 = drot<3920, -1189>(in1, in6);
    V t0a, t1a, t2a, t3a, t4a, t5a, t6a, t7a;
    dbfly(t0, t4, t0a, t4a);
    dbfly(t1, t5, t1a, t5a);
    dbfly(t2, t6, t2a, t6a);
    dbfly(t3, t7, t3a, t7a);
    const V t4b = drot<3784, 1567>(t4a, t5a), t5b = drot<1567, -3784>(t4a, t5a);
    const V t7b = drot<1567, 3784>(t7a, t6a), t6b = drot<3784, -1567>(t7a, t6a);
    // Outputs 0, 1, 6 and 7 need no clamp (see the file comment); the
    // values that feed the products do.
    const V t0b = dadd(t0a, t2a), t4c = dadd(t4b, t6b);
    const V t1b = dadd(t1a, t3a), t5c = dadd(t5b, t7b);
    const V t2b = dclip(dsub(t0a, t2a)), t6c = dclip(dsub(t4b, t6b));
    const V t3b = dclip(dsub(t1a, t3a)), t7c = dclip(dsub(t5b, t7b));
    const V p2 = dmul<2896>(t2b), p3 = dmul<2896>(t3b);
    const V p6 = dmul<2896>(t6c), p7 = dmul<2896>(t7c);
    out[0] = dshift<shift>(t0b);
    out[1] = dshift_neg<shift>(t4c);
    out[2] = dprod_out<shift>(dadd(p6, p7));
    out[3] = dprod_out_neg<shift>(dadd(p2, p3));
    out[4] = dprod_out<shift>(dsub(p2, p3));
    out[5] = dprod_out_neg<shift>(dsub(p6, p7));
    out[6] = dshift<shift>(t5c);
    out[7] = dshift_neg<shift>(t1b);
}

// ADST16 of in(0..15), rounded by the shift, as ADST8.
template <int shift, typename In> QUOLT_ITX_AI void adst16_d(V *const out, In &&in) {
    V x[16];
    for (int k = 0; k < 16; k++) x[k] = in(k);
    const V t0 = drot<4091, 201>(x[15], x[0]), t1 = drot<201, -4091>(x[15], x[0]);
    const V t2 = drot<3973, 995>(x[13], x[2]), t3 = drot<995, -3973>(x[13], x[2]);
    const V t4 = drot<3703, 1751>(x[11], x[4]), t5 = drot<1751, -3703>(x[11], x[4]);
    const V t6 = drot<3290, 2440>(x[9], x[6]), t7 = drot<2440, -3290>(x[9], x[6]);
    const V t8 = drot<2751, 3035>(x[7], x[8]), t9 = drot<3035, -2751>(x[7], x[8]);
    const V t10 = drot<2106, 3513>(x[5], x[10]), t11 = drot<3513, -2106>(x[5], x[10]);
    const V t12 = drot<1380, 3857>(x[3], x[12]), t13 = drot<3857, -1380>(x[3], x[12]);
    const V t14 = drot<601, 4052>(x[1], x[14]), t15 = drot<4052, -601>(x[1], x[14]);
    V t0a, t1a, t2a, t3a, t4a, t5a, t6a, t7a, t8a, t9a, t10a, t11a, t12a, t13a, t14a, t15a;
    dbfly(t0, t8, t0a, t8a);
    dbfly(t1, t9, t1a, t9a);
    dbfly(t2, t10, t2a, t10a);
    dbfly(t3, t11, t3a, t11a);
    dbfly(t4, t12, t4a, t12a);
    dbfly(t5, t13, t5a, t13a);
    dbfly(t6, t14, t6a, t14a);
    dbfly(t7, t15, t7a, t15a);
    const V t8b = drot<4017, 799>(t8a, t9a), t9b = drot<799, -4017>(t8a, t9a);
    const V t13b = drot<799, 4017>(t13a, t12a), t12b = drot<4017, -799>(t13a, t12a);
    const V t10b = drot<2276, 3406>(t10a, t11a), t11b = drot<3406, -2276>(t10a, t11a);
    const V t15b = drot<3406, 2276>(t15a, t14a), t14b = drot<2276, -3406>(t15a, t14a);
    V t0b, t1b, t2b, t3b, t4b, t5b, t6b, t7b, t8c, t9c, t10c, t11c, t12c, t13c, t14c, t15c;
    dbfly(t0a, t4a, t0b, t4b);
    dbfly(t8b, t12b, t8c, t12c);
    dbfly(t1a, t5a, t1b, t5b);
    dbfly(t9b, t13b, t9c, t13c);
    dbfly(t2a, t6a, t2b, t6b);
    dbfly(t10b, t14b, t10c, t14c);
    dbfly(t3a, t7a, t3b, t7b);
    dbfly(t11b, t15b, t11c, t15c);
    const V t4c = drot<3784, 1567>(t4b, t5b), t5c = drot<1567, -3784>(t4b, t5b);
    const V t12d = drot<3784, 1567>(t12c, t13c), t13d = drot<1567, -3784>(t12c, t13c);
    const V t7c = drot<1567, 3784>(t7b, t6b), t6c = drot<3784, -1567>(t7b, t6b);
    const V t15d = drot<1567, 3784>(t15c, t14c), t14d = drot<3784, -1567>(t15c, t14c);
    // Outputs 0 to 3 and 12 to 15 need no clamp; the values of the products do.
    const V t0c = dadd(t0b, t2b), t4d = dadd(t4c, t6c), t8d = dadd(t8c, t10c);
    const V t12e = dadd(t12d, t14d), t1c = dadd(t1b, t3b), t5d = dadd(t5c, t7c);
    const V t9d = dadd(t9c, t11c), t13e = dadd(t13d, t15d);
    const V p2 = dmul<2896>(dclip(dsub(t0b, t2b))), p3 = dmul<2896>(dclip(dsub(t1b, t3b)));
    const V p6 = dmul<2896>(dclip(dsub(t4c, t6c))), p7 = dmul<2896>(dclip(dsub(t5c, t7c)));
    const V p10 = dmul<2896>(dclip(dsub(t8c, t10c))), p11 = dmul<2896>(dclip(dsub(t9c, t11c)));
    const V p14 = dmul<2896>(dclip(dsub(t12d, t14d)));
    const V p15 = dmul<2896>(dclip(dsub(t13d, t15d)));
    out[0] = dshift<shift>(t0c);
    out[1] = dshift_neg<shift>(t8d);
    out[2] = dshift<shift>(t12e);
    out[3] = dshift_neg<shift>(t4d);
    out[4] = dprod_out<shift>(dadd(p6, p7));
    out[5] = dprod_out_neg<shift>(dadd(p14, p15));
    out[6] = dprod_out<shift>(dadd(p10, p11));
    out[7] = dprod_out_neg<shift>(dadd(p2, p3));
    out[8] = dprod_out<shift>(dsub(p2, p3));
    out[9] = dprod_out_neg<shift>(dsub(p10, p11));
    out[10] = dprod_out<shift>(dsub(p14, p15));
    out[11] = dprod_out_neg<shift>(dsub(p6, p7));
    out[12] = dshift<shift>(t5d);
    out[13] = dshift_neg<shift>(t13e);
    out[14] = dshift<shift>(t9d);
    out[15] = dshift_neg<shift>(t1c);
}

// ---- the row pass of one strip ------------------------------------------------------

// Row transform of four rows (the lanes): in(k) gives column k of the strip
// (the 2:1 pre-scale done), k < min(W, 32); out[k] = column k of the
// intermediate before the pack, rounded by the shift. Identity rows scale
// and round in one product.
template <int W, Kind R, int shift, typename In> QUOLT_ITX_AI void row_1d_d(V *const out, In &&in) {
    if constexpr (R == k_dct) {
        V e[W / 2], o[W / 2];
        idct_d<W, (W < 32 ? W : 32)>(e, o, in);
        dct_out<W, shift>(e, o, out);
    } else if constexpr (R == k_identity) {
        static_assert(W <= 16, "identity rows of 4 to 16 points");
        for (int k = 0; k < W; k++) {
            const V x = in(k);
            if constexpr (W == 4) {
                // x + ((x * 1697 + 2048) >> 12) = (x * 5793 + 2048) >> 12
                out[k] = dprod_out<shift>(dmul<5793>(x));
            } else if constexpr (W == 8) {
                out[k] = shift ? x : dadd(x, x);  // (2x + 1) >> 1 = x
            } else {
                // 2x + ((x * 1697 + 1024) >> 11) = (x * 11586 + 2048) >> 12
                out[k] = dprod_out<shift>(dmul<11586>(x));
            }
        }
    } else {
        V a[W];
        if constexpr (W == 4) {
            adst4_d<shift>(a, in);
        } else if constexpr (W == 8) {
            adst8_d<shift>(a, in);
        } else {
            static_assert(W == 16, "ADSTs of 4, 8 or 16 points");
            adst16_d<shift>(a, in);
        }
        for (int k = 0; k < W; k++) out[k] = a[R == k_flipadst ? W - 1 - k : k];
    }
}

QUOLT_ITX_AI V ld(const int32_t *const p) { return _mm_load_si128((const V *)p); }
QUOLT_ITX_AI void zero(int32_t *const p) { _mm_store_si128((V *)p, _mm_setzero_si128()); }
QUOLT_ITX_AI V ld_zero(int32_t *const p) {
    const V v = ld(p);
    zero(p);
    return v;
}

// Strip s of a W x H block, W >= 8: reads and clears its coefficients (column
// k at coeff + k * hc + 4s, hc = min(H, 32)), pre-scales them for 2:1 sizes,
// transforms, rounds, packs and transposes into rows 4s to 4s + 3 of the
// intermediate: group g (columns 8g to 8g + 7) at t + g * hc.
template <int W, int H, Kind R>
QUOLT_NOINLINE void row_strip(int32_t *const coeff, const int s, V *const t) {
    constexpr int hc = imin_c(H, 32);
    alignas(16) V out[W];
    row_1d_d<W, R, size_shift(W, H)>(out, [&](const int k) __attribute__((always_inline)) {
        const V x = ld_zero(coeff + k * hc + 4 * s);
        return size_rect2(W, H) ? drect2(x) : x;
    });
    for (int g = 0; g < W / 8; g++) {
        V w[4];
        for (int i = 0; i < 4; i++) w[i] = pack(out[8 * g + 2 * i], out[8 * g + 2 * i + 1]);
        transpose_8x4(w);
        for (int i = 0; i < 4; i++) t[g * hc + 4 * s + i] = w[i];
    }
}

// ---- samples ---------------------------------------------------------------------

QUOLT_ITX_AI uint16_t *px_row(uint16_t *const dst, const ptrdiff_t stride, const int y) {
    return (uint16_t *)((char *)dst + y * stride);
}
// clip(p + r, 0, 1023): a residual of a 10-bit sample cannot wrap the sum.
QUOLT_ITX_AI V add_clamp(const V p, const V r) {
    return _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(p, r), _mm_setzero_si128()), kpixel_max());
}
// Residual added to 8 samples at a 16-byte aligned address.
QUOLT_ITX_AI void add_8(uint16_t *const dst, const V r) {
    _mm_store_si128((V *)dst, add_clamp(_mm_load_si128((const V *)dst), r));
}
// Residual (row 0 | row 1) added to two rows of 4 samples.
QUOLT_ITX_AI void add_4x2(uint16_t *const d0, uint16_t *const d1, const V r) {
    const V p = _mm_unpacklo_epi64(_mm_loadl_epi64((const V *)d0), _mm_loadl_epi64((const V *)d1));
    const V s = add_clamp(p, r);
    _mm_storel_epi64((V *)d0, s);
    _mm_storel_epi64((V *)d1, _mm_unpackhi_epi64(s, s));
}

// ---- DC-only path ------------------------------------------------------------------

// DCT_DCT with eob 0: every residual is one value, from coefficient 0 by the
// portable kernel's chain: the 2:1 pre-scale (x * 181 + 128) >> 8, the DC
// gain of the row DCT and the intermediate rounding in one step,
// (x * 181 + 128 + (rnd << 8)) >> (8 + shift), and the gain of the column DCT
// with the final rounding, (x * 181 + 2176) >> 12 = (x * 2896 + 34816) >> 16.
// From an 18-bit coefficient the value fits in 13 bits.
template <int W, int H> QUOLT_ITX_AI void dc_only(uint16_t *dst, const ptrdiff_t stride,
                                                  int32_t *const coeff) {
    int dc = coeff[0];
    coeff[0] = 0;
    constexpr int shift = size_shift(W, H);
    if constexpr (size_rect2(W, H)) dc = (dc * 181 + 128) >> 8;
    dc = (dc * 181 + 128 + (((1 << shift) >> 1) << 8)) >> (8 + shift);
    dc = (dc * 2896 + 34816) >> 16;
    const V r = _mm_set1_epi16((int16_t)dc);
    for (int y = 0; y < H; y += W == 4 ? 2 : 1) {
        uint16_t *const d = px_row(dst, stride, y);
        if constexpr (W == 4) {
            add_4x2(d, px_row(dst, stride, y + 1), r);
        } else {
            for (int x = 0; x < W; x += 8) add_8(d + x, r);
        }
    }
}

// ---- 4-wide blocks ----------------------------------------------------------------

// Strip s of a 4 x H block: rows (4s | 4s + 1) and (4s + 2 | 4s + 3) of the
// intermediate, four columns each.
template <int H, Kind R> QUOLT_ITX_AI void row_strip_4(int32_t *const coeff, const int s,
                                                       V *const v) {
    V out[4];
    row_1d_d<4, R, size_shift(4, H)>(out, [&](const int k) __attribute__((always_inline)) {
        const V x = ld_zero(coeff + k * H + 4 * s);
        return size_rect2(4, H) ? drect2(x) : x;
    });
    const V a = pack(out[0], out[1]), b = pack(out[2], out[3]);  // (c0 | c1), (c2 | c3)
    const V lo = _mm_unpacklo_epi16(a, b), hi = _mm_unpackhi_epi16(a, b);
    v[0] = _mm_unpacklo_epi16(lo, hi), v[1] = _mm_unpackhi_epi16(lo, hi);
}

// ---- eob: strips of four rows ---------------------------------------------------------

// How many strips of four rows, from the top, can hold non-zero coefficients.
template <int n, typename T> QUOLT_ITX_AI int strips_by(const T (&thr)[n], const int eob) {
    int k = n - 1;
    while (k > 0 && thr[k] > eob) k--;
    return k + 1;
}
template <int W, int H, Kind R, Kind C> QUOLT_ITX_AI int strip_count(const int eob) {
    // The coding order: the scan, column by column, or row by row.
    constexpr bool by_column = R != k_identity && C == k_identity;
    constexpr bool by_row = R == k_identity && C != k_identity;
    if constexpr (H == 4) {
        (void)eob;
        return 1;
    } else if constexpr (H == 8) {
        if constexpr (W == 8 && R == k_identity) {
            (void)eob;
            return 2;
        } else {
            constexpr int first = W == 4 ? (by_column ? 4 : by_row ? 16 : 13) : by_column ? 4 : 10;
            return eob >= first ? 2 : 1;
        }
    } else if constexpr (H == 16) {
        constexpr StripTable tab = by_column ? st_h
                                   : W == 4  ? (by_row ? st_4x16_v : st_4x16_2d)
                                   : W == 8  ? (by_row ? st_8x16_v : st_8x16_2d)
                                             : (by_row ? st_16x16_v : st_16x16_2d);
        return strips_by(itx16_eob_strip_thresholds[tab], eob);
    } else {
        static_assert(R == k_dct && C == k_dct, "the dct_dct slots of the 32- and 64-point sizes");
        return strips_by(W == 8    ? itx16_eob_thresholds_8x32
                         : W == 16 ? itx16_eob_thresholds_16x32
                                   : itx16_eob_thresholds_32x32,
                         eob);
    }
}

// ---- 4x4, 4x8, 4x16 -----------------------------------------------------------------

template <int H, Kind R, Kind C>
QUOLT_ITX_AI void itx_4xh(uint16_t *const dst, const ptrdiff_t stride, int32_t *const coeff,
                          const int eob) {
    alignas(16) V v[H / 2];
    const int strips = strip_count<4, H, R, C>(eob);
    for (int s = 0; s < H / 4; s++) {
        if (s < strips) {
            row_strip_4<H, R>(coeff, s, v + 2 * s);
        } else {
            v[2 * s] = v[2 * s + 1] = _mm_setzero_si128();
        }
    }
    V r[H / 2];
    if constexpr (H == 4) {
        tx4_4lane<C>(v);
        r[0] = mh<2048>(v[0]), r[1] = mh<2048>(v[1]);
    } else if constexpr (H == 8) {
        col_8_4lane<C>(v, r);
    } else {
        tx16_4lane<C, 2048, false>(v);
        for (int j = 0; j < 8; j++) r[j] = v[j];
    }
    for (int j = 0; j < H / 2; j++)
        add_4x2(px_row(dst, stride, 2 * j), px_row(dst, stride, 2 * j + 1), r[j]);
}

// ---- blocks 8 wide and more ------------------------------------------------------------

// Column pass of one group of eight columns: rows[r] for r < nr (the others
// zero), transformed, rounded and added to the group's samples.
template <int H, Kind C, int nr>
QUOLT_NOINLINE void col_group(const V *const rows, uint16_t *const dst, const ptrdiff_t stride) {
    V v[H];
    if constexpr (H == 4) {
        for (int r = 0; r < 4; r++) v[r] = rows[r];
        tx4_8lane<C>(v);
        for (int r = 0; r < 4; r++) v[r] = mh<2048>(v[r]);
    } else {
        col_1d<H, C, nr>(v, [&](const int r) __attribute__((always_inline)) { return rows[r]; });
    }
    for (int r = 0; r < H; r++) add_8(px_row(dst, stride, r), v[r]);
}

template <int W, int H, Kind C, int nr>
QUOLT_ITX_AI void col_pass(V *const t, const int rows, uint16_t *const dst,
                           const ptrdiff_t stride) {
    constexpr int hc = imin_c(H, 32);
    for (int g = 0; g < W / 8; g++) {
        for (int r = rows; r < nr; r++) t[g * hc + r] = _mm_setzero_si128();
        col_group<H, C, nr>(t + g * hc, dst + 8 * g, stride);
    }
}

template <int W, int H, Kind R, Kind C>
QUOLT_ITX_AI void itx_2d(uint16_t *const dst, const ptrdiff_t stride, int32_t *const coeff,
                         const int eob) {
    constexpr int hc = imin_c(H, 32);
    alignas(16) V t[W / 8 * hc];
    const int strips = strip_count<W, H, R, C>(eob);
    for (int s = strips - 1; s >= 0; s--) row_strip<W, H, R>(coeff, s, t);
    const int rows = 4 * strips;
    // DCT columns: the smallest reduced kernel that reads every computed row
    // (8: 4 or 8 rows; 16: 4, 8 or 16; 32: 8, 16 or 32; 64: 16 or 32).
    if constexpr (C == k_dct && H >= 8) {
        constexpr int a = H == 8 ? 4 : H == 64 ? 16 : H / 4, b = H == 64 ? 32 : H / 2;
        if (rows <= a) return col_pass<W, H, C, a>(t, rows, dst, stride);
        if (rows <= b) return col_pass<W, H, C, b>(t, rows, dst, stride);
    }
    col_pass<W, H, C, hc>(t, rows, dst, stride);
}

// ---- identity-identity of the sizes with a 32-point side ------------------------------

// Both identity transforms and both roundings are one scaling per
// coefficient. A unit is four rows y0.. of eight columns x0..: its eight
// coefficient vectors packed with saturation (a becomes sat16(a), the
// portable clamp of the intermediate for every size but 8x32 and 16x32,
// where the first rounding precedes it), scaled, cleared, transposed and
// added. The scalings, pmulhrsw by 2^(15 - n) being (x + 2^(n-1)) >> n:
// 8x32 (sat16(a) + 5) >> 3; 32x8 (a + 4) >> 3; 32x32 (a + 2) >> 2; 16x32 the
// pre-scale x, identity16 and its rounding u = x + ((x * 1697 + 1024) >> 11
// + 1) >> 1, then (u + 2) >> 2; 32x16 the pre-scale, u = 2x, v = 2u +
// ((u * 1697 + 1024) >> 11), (v + 8) >> 4. The saturations (of sat16(a) + 5
// from |a| > 32762 on, of v from |a| > 8194 on) leave a residual and the
// portable one both at least 1023 in magnitude, of the same sign.
template <int W, int H>
QUOLT_ITX_AI void identity32_unit(uint16_t *const dst, const ptrdiff_t stride,
                                  int32_t *const coeff, const int x0, const int y0) {
    constexpr int hc = imin_c(H, 32);
    V w[4];
    for (int i = 0; i < 4; i++) {
        int32_t *const c = coeff + (x0 + 2 * i) * hc + y0;
        w[i] = pack(ld_zero(c), ld_zero(c + hc));
    }
    for (int i = 0; i < 4; i++) {
        const V a = w[i];
        if constexpr (W == 8) {
            w[i] = _mm_srai_epi16(adds(a, kw<5>()), 3);
        } else if constexpr (H == 8) {
            w[i] = mh<4096>(a);
        } else if constexpr (W == H) {
            w[i] = mh<8192>(a);
        } else if constexpr (W == 16) {
            const V x = mh<23168>(a);
            w[i] = mh<8192>(adds(x, mh<16384>(mh<27152>(x))));
        } else {
            const V x = mh<23168>(a), u = adds(x, x);
            w[i] = mh<2048>(adds(adds(u, u), mh<27152>(u)));
        }
    }
    transpose_8x4(w);
    for (int i = 0; i < 4; i++) add_8(px_row(dst, stride, y0 + i) + x0, w[i]);
}
template <int W, int H>
QUOLT_ITX_AI void identity32_block(uint16_t *const dst, const ptrdiff_t stride,
                                   int32_t *const coeff, const int x0, const int y0) {
    identity32_unit<W, H>(dst, stride, coeff, x0, y0);
    identity32_unit<W, H>(dst, stride, coeff, x0, y0 + 4);
}

// The 8 x 8 blocks (first row, first column) in order, each with the first
// eob at which it can hold a non-zero coefficient; blocks of one eob step
// are grouped so the lists stay short.
struct IdBlock {
    int8_t y, x;
    int16_t first;
};
constexpr IdBlock kId16x32[] = {{0, 0, 0},    {0, 8, 36},   {8, 0, 36},   {8, 8, 143},
                                {16, 0, 143}, {16, 8, 271}, {24, 0, 271}, {24, 8, 399}};
constexpr IdBlock kId32x16[] = {{0, 0, 0},    {8, 0, 36},   {0, 8, 36},   {8, 8, 143},
                                {0, 16, 143}, {8, 16, 271}, {0, 24, 271}, {8, 24, 399}};
// 32x32: the anti-diagonals d = 0 to 6 of the 4 x 4 blocks, each from its
// rightmost block to its leftmost.
constexpr int16_t kId32x32Diagonal[7] = {0, 36, 136, 300, 535, 755, 911};

template <int W, int H>
QUOLT_NOINLINE void identity32(uint16_t *const dst, const ptrdiff_t stride, int32_t *const coeff,
                               const int eob) {
    if constexpr (W == 8 || H == 8) {
        // Groups of eight rows (8x32) or columns (32x8).
        const int groups = 1 + (eob >= 43) + (eob >= 107) + (eob >= 171);
        for (int g = 0; g < groups; g++) {
            if constexpr (W == 8) {
                identity32_block<W, H>(dst, stride, coeff, 0, 8 * g);
            } else {
                identity32_block<W, H>(dst, stride, coeff, 8 * g, 0);
            }
        }
    } else if constexpr (W == H) {
        for (int d = 0; d < 7 && eob >= kId32x32Diagonal[d]; d++)
            for (int by = d < 4 ? 0 : d - 3; by <= d && by < 4; by++)
                identity32_block<W, H>(dst, stride, coeff, 8 * (d - by), 8 * by);
    } else {
        const IdBlock *const blocks = W == 16 ? kId16x32 : kId32x16;
        for (int i = 0; i < 8 && eob >= blocks[i].first; i++)
            identity32_block<W, H>(dst, stride, coeff, blocks[i].x, blocks[i].y);
    }
}

// ---- the routine of a slot -----------------------------------------------------------

template <int W, int H, Kind R, Kind C>
QUOLT_ITX_AI void inv_txfm_add(uint16_t *const dst, const ptrdiff_t stride, int32_t *const coeff,
                               const int eob) {
    if constexpr (R == k_dct && C == k_dct) {
        if (!eob) return dc_only<W, H>(dst, stride, coeff);
    }
    if constexpr ((W >= 32 || H >= 32) && R == k_identity) {
        identity32<W, H>(dst, stride, coeff, eob);
    } else if constexpr (W == 4) {
        itx_4xh<H, R, C>(dst, stride, coeff, eob);
    } else {
        itx_2d<W, H, R, C>(dst, stride, coeff, eob);
    }
}

} // namespace

#define QUOLT_ITX_DEFINE_SSE4(row, col, type, has_dconly, size, w, h, shift)                      \
    void quolt_inv_txfm_add_##row##_##col##_##w##x##h##_16bpc_sse4(                                \
        uint16_t *dst, ptrdiff_t stride, int32_t *coeff, int eob, int bitdepth_max) {              \
        (void)bitdepth_max;                                                                        \
        static_assert(size_shift(w, h) == shift, "the portable kernel's rounding");                \
        inv_txfm_add<w, h, k_##row, k_##col>(dst, stride, coeff, eob);                             \
    }
QUOLT_ITX_SLOTS(QUOLT_ITX_DEFINE_SSE4)
#undef QUOLT_ITX_DEFINE_SSE4

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
#define QUOLT_ITX_LEVEL(row, col, type, has_dconly, size, w, h, shift) \
    QUOLT_SIMD_LEVEL(quolt_inv_txfm_add_##row##_##col##_##w##x##h##_16bpc_sse4);
    QUOLT_ITX_SLOTS(QUOLT_ITX_LEVEL)
#undef QUOLT_ITX_LEVEL
}
