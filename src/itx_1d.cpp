// One-dimensional inverse transforms: DCT of 4 to 64 points, ADST of 4, 8 and
// 16 points with their flipped forms, identity scalings and the lossless
// Walsh-Hadamard butterfly.
//
// Arithmetic. Every product sum is rounded as (v + 2048) >> 12 and evaluated in
// 32 bits. The helpers below choose forms whose multipliers add up to less than
// 4096 in magnitude, so with operands of magnitude up to 2^19 (the widest clamp
// range, 12-bit rows) nothing overflows: a multiplier m near +-4096 is applied
// as +-x outside the rounding and m -+ 4096 inside it, which gives exactly the
// rounding of the plain product sum since the split-off part is a multiple of
// 4096. Every rotation reads either line inputs or clamped butterfly sums, so
// its operands stay within that magnitude.
//
// Clamping. Both results of every butterfly sum/difference step are clamped to
// [min, max]; rotation results are not clamped.
//
// Half-input mode (DCT bodies): only the first N / 2 inputs are read and the
// others are taken as zero, so each first-stage rotation that pairs an input
// with a zero collapses into single rounded products. The 64-point DCT runs
// its 32-point even half this way.
#include "itx_1d.h"

#include "common.h"

// Rounded x * m / 4096 for |m| < 4096; the products by +-2896 are taken as
// +-181 / 256, the same rounding with a smaller factor.
template <int m>
static QUOLT_ALWAYS_INLINE int32_t mul(const int32_t x) {
    // Both bounds are strict because the product is formed in 32 bits. With x at 2^19 and m at
    // 4095 the sum reaches 2146961408, just under the limit of 2147483647, while 4096 would
    // overflow.
    static_assert(m > -4096 && m < 4096, "Q12 multiplier out of range");
    if constexpr (m == 2896 || m == -2896) {
        // 2896 is 16 * 181, so dividing multiplier, rounding term and divisor by 16 changes no
        // result. For x = 64 this gives (11584 + 128) >> 8 = 45, and the full form (185344 + 2048)
        // >> 12 gives 45 as well.
        return (x * (m / 16) + 128) >> 8;
    } else {
        // The shift rounds down, so adding 2048 first rounds to nearest and sends exact halves
        // upward for either sign. A negative multiplier therefore differs from negating the
        // result: mul<-2276>(512) is -284.5 rounded to -284, whereas -mul<2276>(512) would be
        // -285. This is why the callers keep the sign in the template argument.
        return (x * m + 2048) >> 12;
    }
}

// Rounded (a * ma + b * mb) / 4096. Either both multipliers are +-2896 (the
// 45-degree rotation: one product by 181 / 256 of the signed sum), or the
// larger one is split so the multipliers inside the rounding sum to
// 4096 - |larger| + |smaller| < 4096.
template <int ma, int mb>
static QUOLT_ALWAYS_INLINE int32_t mac(const int32_t a, const int32_t b) {
    // Magnitudes are taken at compile time, so each instantiation keeps just one of the three
    // forms below and pays nothing for the choice.
    constexpr int abs_a = ma < 0 ? -ma : ma, abs_b = mb < 0 ? -mb : mb;
    static_assert(abs_a <= 4096 && abs_b <= 4096, "Q12 multiplier out of range");
    if constexpr (abs_a == abs_b) {
        static_assert(abs_a == 2896, "equal multipliers other than 2896");
        // The signs are applied before the addition so that a single product suffices. Two
        // operands of 2^19 add up to 2^20, and 2^20 * 181 is far below the 32-bit limit. Rounding
        // the two products separately and adding them could differ by one.
        return (((ma > 0 ? a : -a) + (mb > 0 ? b : -b)) * 181 + 128) >> 8;
    } else if constexpr (abs_a > abs_b) {
        constexpr int s = ma > 0 ? 1 : -1;
        // Worked for mac<3784, 1567>(1000, 500): s is 1, the inner sum is 1000 * -312 + 500 * 1567
        // + 2048 = 473548, the shift gives 115 and the result is 1115, as from the plain sum
        // 4569548 >> 12. The plain multipliers add up to 5351, which at operands of 2^19 would
        // pass the 32-bit limit; the split ones add up to 1879.
        return s * a + ((a * (ma - s * 4096) + b * mb + 2048) >> 12);
    } else {
        constexpr int s = mb > 0 ? 1 : -1;
        // The same split with b carrying the larger multiplier. For mac<799, -4017>, s is -1 and
        // the multiplier of b becomes -4017 + 4096 = 79, so the result is -b + ((799 * a + 79 * b
        // + 2048) >> 12).
        return s * b + ((a * ma + b * (mb - s * 4096) + 2048) >> 12);
    }
}

// ---- DCT ---------------------------------------------------------------------
// An N-point body first transforms the even-numbered values in place as an
// N / 2-point DCT (stride doubled), then builds the odd half from the
// odd-numbered values and combines: output i is the clamped sum and output
// N - 1 - i the clamped difference of even result i and odd result i.

static QUOLT_ALWAYS_INLINE void inv_dct4_1d_internal_c(int32_t *const c, const ptrdiff_t stride,
                                                       const int min, const int max,
                                                       const int half) {
    // Inputs are copied to locals because the outputs are written over the same positions.
    const int32_t in0 = c[0 * stride], in1 = c[1 * stride];
    int32_t t0, t1, t2, t3;
    // The callers pass half down as a literal 0 or 1, so once the bodies are inlined the test can
    // be resolved at compile time. In half mode positions 2 and 3 are not read and may hold
    // anything, yet all four positions are written at the end.
    if (half) {
        // With in2 taken as zero, the sum and the difference of the full form are the same value.
        // The results equal those of the full branch run with zeros in positions 2 and 3, so the
        // two modes can be checked against each other.
        t0 = t1 = mul<2896>(in0);
        t2 = mul<1567>(in1);
        t3 = mul<3784>(in1);
    } else {
        const int32_t in2 = c[2 * stride], in3 = c[3 * stride];
        t0 = mac<2896, 2896>(in0, in2);
        t1 = mac<2896, -2896>(in0, in2);
        t2 = mac<1567, -3784>(in1, in3);
        t3 = mac<3784, 1567>(in1, in3);
    }
    // A lone first input spreads evenly: in0 = 64 gives t0 = t1 = 45 and t2 = t3 = 0, so all four
    // outputs are 45. That is a gain of about 0.707 per sample, which the larger sizes inherit
    // because their even path ends here.
    c[0 * stride] = iclip(t0 + t3, min, max);
    c[1 * stride] = iclip(t1 + t2, min, max);
    c[2 * stride] = iclip(t1 - t2, min, max);
    c[3 * stride] = iclip(t0 - t3, min, max);
}

// Works in place on 8 values spaced stride apart. The even positions are finished first by the
// 4-point body, and the odd ones then go through rotate, butterfly, rotate before the two halves
// meet in the output butterflies.
static QUOLT_ALWAYS_INLINE void inv_dct8_1d_internal_c(int32_t *const c, const ptrdiff_t stride,
                                                       const int min, const int max,
                                                       const int half) {
    // Doubling the stride makes positions 0, 2, 4 and 6 the four inputs of the smaller transform.
    // It writes back to those same positions only, so the odd inputs are still intact when they
    // are read below.
    inv_dct4_1d_internal_c(c, stride << 1, min, max, half);

    const int32_t in1 = c[1 * stride], in3 = c[3 * stride];
    int32_t t4, t7, t5, t6;
    // The full form pairs inputs whose numbers add up to 8: 1 with 7 and 5 with 3. In half mode 5
    // and 7 are zero, so each pair keeps its lower-numbered input, which is the second operand for
    // t5 and t6.
    if (half) {
        t4 = mul<799>(in1);
        t7 = mul<4017>(in1);
        t5 = mul<-2276>(in3);
        t6 = mul<3406>(in3);
    } else {
        const int32_t in5 = c[5 * stride], in7 = c[7 * stride];
        t4 = mac<799, -4017>(in1, in7);
        t7 = mac<4017, 799>(in1, in7);
        t5 = mac<3406, -2276>(in5, in3);
        t6 = mac<2276, 3406>(in5, in3);
    }

    // The rotation results entering here are unclamped and can be about 1.41 times as large as
    // their inputs. Clamping each sum and difference brings the values back within the range the
    // next rotation is built for, so the clamps cannot be postponed to the end.
    const int32_t t4a = iclip(t4 + t5, min, max);
    const int32_t t5a = iclip(t4 - t5, min, max);
    const int32_t t7a = iclip(t7 + t6, min, max);
    const int32_t t6a = iclip(t7 - t6, min, max);
    // The 45-degree rotation comes after the clamp of t5a and t6a. t4a and t7a skip it and go
    // straight to the output step.
    const int32_t t6b = mac<2896, 2896>(t6a, t5a);
    const int32_t t5b = mac<2896, -2896>(t6a, t5a);

    // The even results lie in positions 0, 2, 4 and 6. All must be copied before the first output
    // is stored, since the output butterflies overwrite positions such as 6 and 2 that still hold
    // even results.
    const int32_t t0 = c[0 * stride], t1 = c[2 * stride], t2 = c[4 * stride];
    const int32_t t3 = c[6 * stride];
    // The odd results are used in descending order, t7a with output 0 down to t4a with output 3.
    // For an input that is 100 at position 1 and zero elsewhere, they are 98, 83, 55 and 20, so
    // the outputs are 98, 83, 55, 20, -20, -55, -83, -98.
    c[0 * stride] = iclip(t0 + t7a, min, max);
    c[7 * stride] = iclip(t0 - t7a, min, max);
    c[1 * stride] = iclip(t1 + t6b, min, max);
    c[6 * stride] = iclip(t1 - t6b, min, max);
    c[2 * stride] = iclip(t2 + t5b, min, max);
    c[5 * stride] = iclip(t2 - t5b, min, max);
    c[3 * stride] = iclip(t3 + t4a, min, max);
    c[4 * stride] = iclip(t3 - t4a, min, max);
}

// Adds eight odd values, t8 to t15, to the 8-point body. They pass through three rotation steps,
// separated by clamped butterflies. A rotation joins two names whose numbers add up to 23, such as
// t14 and t9.
static QUOLT_ALWAYS_INLINE void inv_dct16_1d_internal_c(int32_t *const c, const ptrdiff_t stride,
                                                        const int min, const int max,
                                                        const int half) {
    // The half flag is handed down unchanged: if the upper 8 of the 16 inputs are zero, then the
    // upper 4 of the 8 even-numbered ones are zero too.
    inv_dct8_1d_internal_c(c, stride << 1, min, max, half);

    const int32_t in1 = c[1 * stride], in3 = c[3 * stride], in5 = c[5 * stride];
    const int32_t in7 = c[7 * stride];
    int32_t t8, t15, t9, t14, t10, t13, t11, t12;
    // Rotation partners add up to 16, so each pair has one input below 8 and one above. Half mode
    // keeps the lower one: in1 and in5 were first operands, in7 and in3 second operands. That is
    // why the negative multipliers appear with in7 and in3.
    if (half) {
        t8 = mul<401>(in1);
        t15 = mul<4076>(in1);
        t9 = mul<-2598>(in7);
        t14 = mul<3166>(in7);
        t10 = mul<1931>(in5);
        t13 = mul<3612>(in5);
        t11 = mul<-1189>(in3);
        t12 = mul<3920>(in3);
    } else {
        const int32_t in9 = c[9 * stride], in11 = c[11 * stride], in13 = c[13 * stride];
        const int32_t in15 = c[15 * stride];
        // The squares of the two multipliers of a rotation add up to about 4096 squared, so the
        // pair (t8, t15) keeps the length of (in1, in15). When editing, change the multipliers of
        // both lines together, or the pair stops being a rotation.
        t8 = mac<401, -4076>(in1, in15);
        t15 = mac<4076, 401>(in1, in15);
        t9 = mac<3166, -2598>(in9, in7);
        t14 = mac<2598, 3166>(in9, in7);
        t10 = mac<1931, -3612>(in5, in11);
        t13 = mac<3612, 1931>(in5, in11);
        t11 = mac<3920, -1189>(in13, in3);
        t12 = mac<1189, 3920>(in13, in3);
    }

    const int32_t t8a = iclip(t8 + t9, min, max);
    const int32_t t9a = iclip(t8 - t9, min, max);
    // The operands are in the opposite order to the t8 and t9 pair: the difference is t11 - t10,
    // not t10 - t11. The rotations of t10a and t13a below depend on that sign.
    const int32_t t11a = iclip(t11 + t10, min, max);
    const int32_t t10a = iclip(t11 - t10, min, max);
    const int32_t t12a = iclip(t12 + t13, min, max);
    const int32_t t13a = iclip(t12 - t13, min, max);
    const int32_t t15a = iclip(t15 + t14, min, max);
    const int32_t t14a = iclip(t15 - t14, min, max);
    const int32_t t14b = mac<3784, 1567>(t14a, t9a);
    const int32_t t9b = mac<1567, -3784>(t14a, t9a);
    const int32_t t13b = mac<1567, -3784>(t13a, t10a);
    // Both multipliers are negative and are applied inside the rounding. Computing the positive
    // sum and negating it afterwards would give a different value on exact halves.
    const int32_t t10b = mac<-3784, -1567>(t13a, t10a);
    // Here the two groups of four merge: t8 to t11 among themselves and t12 to t15 among
    // themselves. Sums go directly to the output step, as t8b, t9c, t14c and t15b, while the four
    // differences need one more rotation.
    const int32_t t8b = iclip(t8a + t11a, min, max);
    const int32_t t11b = iclip(t8a - t11a, min, max);
    const int32_t t9c = iclip(t9b + t10b, min, max);
    const int32_t t10c = iclip(t9b - t10b, min, max);
    const int32_t t15b = iclip(t15a + t12a, min, max);
    const int32_t t12b = iclip(t15a - t12a, min, max);
    const int32_t t14c = iclip(t14b + t13b, min, max);
    const int32_t t13c = iclip(t14b - t13b, min, max);
    // The last rotation leaves t10d to t13d unclamped. They are added to the even results right
    // away, and those output sums are clamped.
    const int32_t t13d = mac<2896, 2896>(t13c, t10c);
    const int32_t t10d = mac<2896, -2896>(t13c, t10c);
    const int32_t t12c = mac<2896, 2896>(t12b, t11b);
    const int32_t t11c = mac<2896, -2896>(t12b, t11b);

    // Even result i sits at position 2 * i after the nested call. The copies must precede the
    // stores for the same reason as in the 8-point body.
    const int32_t t0 = c[0 * stride], t1 = c[2 * stride], t2 = c[4 * stride];
    const int32_t t3 = c[6 * stride], t4 = c[8 * stride], t5 = c[10 * stride];
    const int32_t t6 = c[12 * stride], t7 = c[14 * stride];
    // The name of the odd result and the output number add up to 15: output 0 takes t15b and
    // output 7 takes t8b. This is a quick check when lines are reordered.
    c[0 * stride] = iclip(t0 + t15b, min, max);
    c[15 * stride] = iclip(t0 - t15b, min, max);
    c[1 * stride] = iclip(t1 + t14c, min, max);
    c[14 * stride] = iclip(t1 - t14c, min, max);
    c[2 * stride] = iclip(t2 + t13d, min, max);
    c[13 * stride] = iclip(t2 - t13d, min, max);
    c[3 * stride] = iclip(t3 + t12c, min, max);
    c[12 * stride] = iclip(t3 - t12c, min, max);
    c[4 * stride] = iclip(t4 + t11c, min, max);
    c[11 * stride] = iclip(t4 - t11c, min, max);
    c[5 * stride] = iclip(t5 + t10d, min, max);
    c[10 * stride] = iclip(t5 - t10d, min, max);
    c[6 * stride] = iclip(t6 + t9c, min, max);
    c[9 * stride] = iclip(t6 - t9c, min, max);
    c[7 * stride] = iclip(t7 + t8b, min, max);
    c[8 * stride] = iclip(t7 - t8b, min, max);
}

// Adds sixteen odd values, t16 to t31, to the 16-point body. It is called in full mode for
// 32-point transforms and in half mode as the even half of the 64-point one. Letter suffixes count
// how often a value was rewritten, not the stage: t29d and t28c belong to the same step because
// t28 skipped an earlier rotation.
static QUOLT_ALWAYS_INLINE void inv_dct32_1d_internal_c(int32_t *const c, const ptrdiff_t stride,
                                                        const int min, const int max,
                                                        const int half) {
    // Must run before the odd part: it turns the even positions into the sixteen even results that
    // are read back near the end. It leaves the odd positions alone.
    inv_dct16_1d_internal_c(c, stride << 1, min, max, half);

    const int32_t in1 = c[1 * stride], in3 = c[3 * stride], in5 = c[5 * stride];
    const int32_t in7 = c[7 * stride], in9 = c[9 * stride], in11 = c[11 * stride];
    const int32_t in13 = c[13 * stride], in15 = c[15 * stride];
    int32_t t16, t31, t17, t30, t18, t29, t19, t28, t20, t27, t21, t26, t22, t25, t23, t24;
    // Partners add up to 32, so for instance t17 and t30 depend on in15 alone once in17 is zero.
    // Odd positions from 17 up are not read in this branch; the output step still overwrites them.
    if (half) {
        t16 = mul<201>(in1);
        t31 = mul<4091>(in1);
        t17 = mul<-2751>(in15);
        t30 = mul<3035>(in15);
        t18 = mul<1751>(in9);
        t29 = mul<3703>(in9);
        t19 = mul<-1380>(in7);
        t28 = mul<3857>(in7);
        t20 = mul<995>(in5);
        t27 = mul<3973>(in5);
        t21 = mul<-2106>(in11);
        t26 = mul<3513>(in11);
        t22 = mul<2440>(in13);
        t25 = mul<3290>(in13);
        t23 = mul<-601>(in3);
        t24 = mul<4052>(in3);
    } else {
        const int32_t in17 = c[17 * stride], in19 = c[19 * stride], in21 = c[21 * stride];
        const int32_t in23 = c[23 * stride], in25 = c[25 * stride], in27 = c[27 * stride];
        const int32_t in29 = c[29 * stride], in31 = c[31 * stride];
        // Odd inputs are taken in the order 1, 17, 9, 25, 5, 21, 13, 29, each with its partner
        // from the other end. This order makes neighbouring results the ones that combine in the
        // next step.
        t16 = mac<201, -4091>(in1, in31);
        t31 = mac<4091, 201>(in1, in31);
        t17 = mac<3035, -2751>(in17, in15);
        t30 = mac<2751, 3035>(in17, in15);
        t18 = mac<1751, -3703>(in9, in23);
        t29 = mac<3703, 1751>(in9, in23);
        t19 = mac<3857, -1380>(in25, in7);
        t28 = mac<1380, 3857>(in25, in7);
        t20 = mac<995, -3973>(in5, in27);
        t27 = mac<3973, 995>(in5, in27);
        t21 = mac<3513, -2106>(in21, in11);
        t26 = mac<2106, 3513>(in21, in11);
        t22 = mac<2440, -3290>(in13, in19);
        t25 = mac<3290, 2440>(in13, in19);
        t23 = mac<4052, -601>(in29, in3);
        t24 = mac<601, 4052>(in29, in3);
    }

    // First butterfly step, on neighbours. The pairs alternate in direction: t16 - t17 but t19 -
    // t18, t20 - t21 but t23 - t22. The rotations below expect these signs.
    const int32_t t16a = iclip(t16 + t17, min, max);
    const int32_t t17a = iclip(t16 - t17, min, max);
    const int32_t t19a = iclip(t19 + t18, min, max);
    const int32_t t18a = iclip(t19 - t18, min, max);
    const int32_t t20a = iclip(t20 + t21, min, max);
    const int32_t t21a = iclip(t20 - t21, min, max);
    const int32_t t23a = iclip(t23 + t22, min, max);
    const int32_t t22a = iclip(t23 - t22, min, max);
    const int32_t t24a = iclip(t24 + t25, min, max);
    const int32_t t25a = iclip(t24 - t25, min, max);
    const int32_t t27a = iclip(t27 + t26, min, max);
    const int32_t t26a = iclip(t27 - t26, min, max);
    const int32_t t28a = iclip(t28 + t29, min, max);
    const int32_t t29a = iclip(t28 - t29, min, max);
    const int32_t t31a = iclip(t31 + t30, min, max);
    const int32_t t30a = iclip(t31 - t30, min, max);
    // Only the differences are rotated, and their names add up to 47: 30 with 17, 29 with 18, 26
    // with 21, 25 with 22. The eight sums wait unchanged for the next butterfly step.
    const int32_t t30b = mac<4017, 799>(t30a, t17a);
    const int32_t t17b = mac<799, -4017>(t30a, t17a);
    const int32_t t29b = mac<799, -4017>(t29a, t18a);
    const int32_t t18b = mac<-4017, -799>(t29a, t18a);
    const int32_t t26b = mac<2276, 3406>(t26a, t21a);
    const int32_t t21b = mac<3406, -2276>(t26a, t21a);
    const int32_t t25b = mac<3406, -2276>(t25a, t22a);
    const int32_t t22b = mac<-2276, -3406>(t25a, t22a);
    // Groups of four merge here, rotated values with rotated ones and waiting sums with waiting
    // sums, so both operands have passed through the same number of steps.
    const int32_t t16b = iclip(t16a + t19a, min, max);
    const int32_t t19b = iclip(t16a - t19a, min, max);
    const int32_t t17c = iclip(t17b + t18b, min, max);
    const int32_t t18c = iclip(t17b - t18b, min, max);
    const int32_t t23b = iclip(t23a + t20a, min, max);
    const int32_t t20b = iclip(t23a - t20a, min, max);
    const int32_t t22c = iclip(t22b + t21b, min, max);
    const int32_t t21c = iclip(t22b - t21b, min, max);
    const int32_t t24b = iclip(t24a + t27a, min, max);
    const int32_t t27b = iclip(t24a - t27a, min, max);
    const int32_t t25c = iclip(t25b + t26b, min, max);
    const int32_t t26c = iclip(t25b - t26b, min, max);
    const int32_t t31b = iclip(t31a + t28a, min, max);
    const int32_t t28b = iclip(t31a - t28a, min, max);
    const int32_t t30c = iclip(t30b + t29b, min, max);
    const int32_t t29c = iclip(t30b - t29b, min, max);
    // Again just the differences of the step above are rotated. The pairs holding t18 and t19 use
    // the multipliers 3784 and 1567 directly; those holding t20 and t21 use the turned form with
    // two negative multipliers for the lower name.
    const int32_t t29d = mac<3784, 1567>(t29c, t18c);
    const int32_t t18d = mac<1567, -3784>(t29c, t18c);
    const int32_t t28c = mac<3784, 1567>(t28b, t19b);
    const int32_t t19c = mac<1567, -3784>(t28b, t19b);
    const int32_t t27c = mac<1567, -3784>(t27b, t20b);
    const int32_t t20c = mac<-3784, -1567>(t27b, t20b);
    const int32_t t26d = mac<1567, -3784>(t26c, t21c);
    const int32_t t21d = mac<-3784, -1567>(t26c, t21c);
    // Groups of eight merge: t16 to t19 with t23 to t20, and t31 to t28 with t24 to t27. The sums
    // are final odd results; the differences, t20 to t27, need the 45-degree rotation.
    const int32_t t16c = iclip(t16b + t23b, min, max);
    const int32_t t23c = iclip(t16b - t23b, min, max);
    const int32_t t17d = iclip(t17c + t22c, min, max);
    const int32_t t22d = iclip(t17c - t22c, min, max);
    const int32_t t18e = iclip(t18d + t21d, min, max);
    const int32_t t21e = iclip(t18d - t21d, min, max);
    const int32_t t19d = iclip(t19c + t20c, min, max);
    const int32_t t20d = iclip(t19c - t20c, min, max);
    const int32_t t31c = iclip(t31b + t24b, min, max);
    const int32_t t24c = iclip(t31b - t24b, min, max);
    const int32_t t30d = iclip(t30c + t25c, min, max);
    const int32_t t25d = iclip(t30c - t25c, min, max);
    const int32_t t29e = iclip(t29d + t26d, min, max);
    const int32_t t26e = iclip(t29d - t26d, min, max);
    const int32_t t28d = iclip(t28c + t27c, min, max);
    const int32_t t27d = iclip(t28c - t27c, min, max);
    const int32_t t27e = mac<2896, 2896>(t27d, t20d);
    const int32_t t20e = mac<2896, -2896>(t27d, t20d);
    const int32_t t26f = mac<2896, 2896>(t26e, t21e);
    const int32_t t21f = mac<2896, -2896>(t26e, t21e);
    const int32_t t25e = mac<2896, 2896>(t25d, t22d);
    const int32_t t22e = mac<2896, -2896>(t25d, t22d);
    const int32_t t24d = mac<2896, 2896>(t24c, t23c);
    const int32_t t23d = mac<2896, -2896>(t24c, t23c);

    // After the nested call the even positions hold results, not coefficients. They are all saved
    // first because the stores below run inwards from both ends and reach positions not yet
    // consumed.
    const int32_t t0 = c[0 * stride], t1 = c[2 * stride], t2 = c[4 * stride];
    const int32_t t3 = c[6 * stride], t4 = c[8 * stride], t5 = c[10 * stride];
    const int32_t t6 = c[12 * stride], t7 = c[14 * stride], t8 = c[16 * stride];
    const int32_t t9 = c[18 * stride], t10 = c[20 * stride], t11 = c[22 * stride];
    const int32_t t12 = c[24 * stride], t13 = c[26 * stride], t14 = c[28 * stride];
    const int32_t t15 = c[30 * stride];
    // Output i uses the odd result named 31 - i, added for position i and subtracted for position
    // 31 - i. Thus t26f goes to outputs 5 and 26.
    c[0 * stride] = iclip(t0 + t31c, min, max);
    c[31 * stride] = iclip(t0 - t31c, min, max);
    c[1 * stride] = iclip(t1 + t30d, min, max);
    c[30 * stride] = iclip(t1 - t30d, min, max);
    c[2 * stride] = iclip(t2 + t29e, min, max);
    c[29 * stride] = iclip(t2 - t29e, min, max);
    c[3 * stride] = iclip(t3 + t28d, min, max);
    c[28 * stride] = iclip(t3 - t28d, min, max);
    c[4 * stride] = iclip(t4 + t27e, min, max);
    c[27 * stride] = iclip(t4 - t27e, min, max);
    c[5 * stride] = iclip(t5 + t26f, min, max);
    c[26 * stride] = iclip(t5 - t26f, min, max);
    c[6 * stride] = iclip(t6 + t25e, min, max);
    c[25 * stride] = iclip(t6 - t25e, min, max);
    c[7 * stride] = iclip(t7 + t24d, min, max);
    c[24 * stride] = iclip(t7 - t24d, min, max);
    c[8 * stride] = iclip(t8 + t23d, min, max);
    c[23 * stride] = iclip(t8 - t23d, min, max);
    c[9 * stride] = iclip(t9 + t22e, min, max);
    c[22 * stride] = iclip(t9 - t22e, min, max);
    c[10 * stride] = iclip(t10 + t21f, min, max);
    c[21 * stride] = iclip(t10 - t21f, min, max);
    c[11 * stride] = iclip(t11 + t20e, min, max);
    c[20 * stride] = iclip(t11 - t20e, min, max);
    c[12 * stride] = iclip(t12 + t19d, min, max);
    c[19 * stride] = iclip(t12 - t19d, min, max);
    c[13 * stride] = iclip(t13 + t18e, min, max);
    c[18 * stride] = iclip(t13 - t18e, min, max);
    c[14 * stride] = iclip(t14 + t17d, min, max);
    c[17 * stride] = iclip(t14 - t17d, min, max);
    c[15 * stride] = iclip(t15 + t16c, min, max);
    c[16 * stride] = iclip(t15 - t16c, min, max);
}

// Full mode reads all four positions, so a position without a coefficient must hold zero. The
// transform is in place and returns values within [min, max].
void quolt_inv_dct4_1d_c(int32_t *const c, const ptrdiff_t stride, const int min, const int max) {
    inv_dct4_1d_internal_c(c, stride, min, max, 0);
}

void quolt_inv_dct8_1d_c(int32_t *const c, const ptrdiff_t stride, const int min, const int max) {
    inv_dct8_1d_internal_c(c, stride, min, max, 0);
}

void quolt_inv_dct16_1d_c(int32_t *const c, const ptrdiff_t stride, const int min, const int max) {
    inv_dct16_1d_internal_c(c, stride, min, max, 0);
}

// Unlike the 64-point entry below, this one reads all 32 positions and relies on the caller for
// zeros wherever nothing was coded.
void quolt_inv_dct32_1d_c(int32_t *const c, const ptrdiff_t stride, const int min, const int max) {
    inv_dct32_1d_internal_c(c, stride, min, max, 0);
}

// Inputs 32 to 63 are never coded, so the odd half needs only inputs 1 to 31
// and the even half runs in half-input mode.
void quolt_inv_dct64_1d_c(int32_t *const c, const ptrdiff_t stride, const int min, const int max) {
    // The 32-point body reads positions 0, 2, ..., 30 here. Passed down the nesting, half mode
    // makes the 4-point body read 0 and 16, the 8-point one 8 and 24, the 16-point one 4, 12, 20
    // and 28, and the 32-point one the rest. All 32 even positions are written, including those
    // from 32 up.
    inv_dct32_1d_internal_c(c, stride << 1, min, max, 1);

    // Odd positions from 33 to 63 are not read, so stale values there do no harm. They are
    // overwritten by the output step, and the buffer must therefore have room for all 64 values.
    const int32_t in1 = c[1 * stride], in3 = c[3 * stride], in5 = c[5 * stride];
    const int32_t in7 = c[7 * stride], in9 = c[9 * stride], in11 = c[11 * stride];
    const int32_t in13 = c[13 * stride], in15 = c[15 * stride], in17 = c[17 * stride];
    const int32_t in19 = c[19 * stride], in21 = c[21 * stride], in23 = c[23 * stride];
    const int32_t in25 = c[25 * stride], in27 = c[27 * stride], in29 = c[29 * stride];
    const int32_t in31 = c[31 * stride];
    // Each odd input feeds two values whose names add up to 95. Its missing partner is the input
    // numbered 64 minus its own: in1 would pair with input 63, in31 with input 33.
    const int32_t t32 = mul<101>(in1);
    const int32_t t63 = mul<4095>(in1);
    // For inputs that would be the second operand of their pair, the lower name takes the negative
    // multiplier, just as in the half branches of the smaller bodies.
    const int32_t t33 = mul<-2824>(in31);
    const int32_t t62 = mul<2967>(in31);
    const int32_t t34 = mul<1660>(in17);
    const int32_t t61 = mul<3745>(in17);
    const int32_t t35 = mul<-1474>(in15);
    const int32_t t60 = mul<3822>(in15);
    const int32_t t36 = mul<897>(in9);
    const int32_t t59 = mul<3996>(in9);
    const int32_t t37 = mul<-2191>(in23);
    const int32_t t58 = mul<3461>(in23);
    const int32_t t38 = mul<2359>(in25);
    const int32_t t57 = mul<3349>(in25);
    const int32_t t39 = mul<-700>(in7);
    const int32_t t56 = mul<4036>(in7);
    const int32_t t40 = mul<501>(in5);
    const int32_t t55 = mul<4065>(in5);
    const int32_t t41 = mul<-2520>(in27);
    const int32_t t54 = mul<3229>(in27);
    const int32_t t42 = mul<2019>(in21);
    const int32_t t53 = mul<3564>(in21);
    const int32_t t43 = mul<-1092>(in11);
    const int32_t t52 = mul<3948>(in11);
    const int32_t t44 = mul<1285>(in13);
    const int32_t t51 = mul<3889>(in13);
    const int32_t t45 = mul<-1842>(in19);
    const int32_t t50 = mul<3659>(in19);
    const int32_t t46 = mul<2675>(in29);
    const int32_t t49 = mul<3102>(in29);
    const int32_t t47 = mul<-301>(in3);
    const int32_t t48 = mul<4085>(in3);
    // First of five butterfly steps before the output step. As in the smaller bodies, every second
    // pair subtracts the other way round (t35 - t34 after t32 - t33), which fixes the signs that
    // the rotations below use.
    const int32_t t32a = iclip(t32 + t33, min, max);
    const int32_t t33a = iclip(t32 - t33, min, max);
    const int32_t t35a = iclip(t35 + t34, min, max);
    const int32_t t34a = iclip(t35 - t34, min, max);
    const int32_t t36a = iclip(t36 + t37, min, max);
    const int32_t t37a = iclip(t36 - t37, min, max);
    const int32_t t39a = iclip(t39 + t38, min, max);
    const int32_t t38a = iclip(t39 - t38, min, max);
    const int32_t t40a = iclip(t40 + t41, min, max);
    const int32_t t41a = iclip(t40 - t41, min, max);
    const int32_t t43a = iclip(t43 + t42, min, max);
    const int32_t t42a = iclip(t43 - t42, min, max);
    const int32_t t44a = iclip(t44 + t45, min, max);
    const int32_t t45a = iclip(t44 - t45, min, max);
    const int32_t t47a = iclip(t47 + t46, min, max);
    const int32_t t46a = iclip(t47 - t46, min, max);
    const int32_t t48a = iclip(t48 + t49, min, max);
    const int32_t t49a = iclip(t48 - t49, min, max);
    const int32_t t51a = iclip(t51 + t50, min, max);
    const int32_t t50a = iclip(t51 - t50, min, max);
    const int32_t t52a = iclip(t52 + t53, min, max);
    const int32_t t53a = iclip(t52 - t53, min, max);
    const int32_t t55a = iclip(t55 + t54, min, max);
    const int32_t t54a = iclip(t55 - t54, min, max);
    const int32_t t56a = iclip(t56 + t57, min, max);
    const int32_t t57a = iclip(t56 - t57, min, max);
    const int32_t t59a = iclip(t59 + t58, min, max);
    const int32_t t58a = iclip(t59 - t58, min, max);
    const int32_t t60a = iclip(t60 + t61, min, max);
    const int32_t t61a = iclip(t60 - t61, min, max);
    const int32_t t63a = iclip(t63 + t62, min, max);
    const int32_t t62a = iclip(t63 - t62, min, max);
    // The rotations from here on take operands whose names add up to 95, such as t62 with t33 and
    // t61 with t34. Values not listed in a rotation block are carried over unchanged to the next
    // butterfly step.
    const int32_t t62b = mac<4076, 401>(t62a, t33a);
    const int32_t t33b = mac<401, -4076>(t62a, t33a);
    const int32_t t61b = mac<401, -4076>(t61a, t34a);
    const int32_t t34b = mac<-4076, -401>(t61a, t34a);
    const int32_t t58b = mac<2598, 3166>(t58a, t37a);
    const int32_t t37b = mac<3166, -2598>(t58a, t37a);
    const int32_t t57b = mac<3166, -2598>(t57a, t38a);
    const int32_t t38b = mac<-2598, -3166>(t57a, t38a);
    const int32_t t54b = mac<3612, 1931>(t54a, t41a);
    const int32_t t41b = mac<1931, -3612>(t54a, t41a);
    const int32_t t53b = mac<1931, -3612>(t53a, t42a);
    const int32_t t42b = mac<-3612, -1931>(t53a, t42a);
    const int32_t t50b = mac<1189, 3920>(t50a, t45a);
    const int32_t t45b = mac<3920, -1189>(t50a, t45a);
    const int32_t t49b = mac<3920, -1189>(t49a, t46a);
    const int32_t t46b = mac<-1189, -3920>(t49a, t46a);
    // Merges within groups of four, t32 to t35 up to t60 to t63. The inner two of each group have
    // just been rotated, the outer two have not, and each is combined with its own kind.
    const int32_t t32b = iclip(t32a + t35a, min, max);
    const int32_t t35b = iclip(t32a - t35a, min, max);
    const int32_t t33c = iclip(t33b + t34b, min, max);
    const int32_t t34c = iclip(t33b - t34b, min, max);
    const int32_t t39b = iclip(t39a + t36a, min, max);
    const int32_t t36b = iclip(t39a - t36a, min, max);
    const int32_t t38c = iclip(t38b + t37b, min, max);
    const int32_t t37c = iclip(t38b - t37b, min, max);
    const int32_t t40b = iclip(t40a + t43a, min, max);
    const int32_t t43b = iclip(t40a - t43a, min, max);
    const int32_t t41c = iclip(t41b + t42b, min, max);
    const int32_t t42c = iclip(t41b - t42b, min, max);
    const int32_t t47b = iclip(t47a + t44a, min, max);
    const int32_t t44b = iclip(t47a - t44a, min, max);
    const int32_t t46c = iclip(t46b + t45b, min, max);
    const int32_t t45c = iclip(t46b - t45b, min, max);
    const int32_t t48b = iclip(t48a + t51a, min, max);
    const int32_t t51b = iclip(t48a - t51a, min, max);
    const int32_t t49c = iclip(t49b + t50b, min, max);
    const int32_t t50c = iclip(t49b - t50b, min, max);
    const int32_t t55b = iclip(t55a + t52a, min, max);
    const int32_t t52b = iclip(t55a - t52a, min, max);
    const int32_t t54c = iclip(t54b + t53b, min, max);
    const int32_t t53c = iclip(t54b - t53b, min, max);
    const int32_t t56b = iclip(t56a + t59a, min, max);
    const int32_t t59b = iclip(t56a - t59a, min, max);
    const int32_t t57c = iclip(t57b + t58b, min, max);
    const int32_t t58c = iclip(t57b - t58b, min, max);
    const int32_t t63b = iclip(t63a + t60a, min, max);
    const int32_t t60b = iclip(t63a - t60a, min, max);
    const int32_t t62c = iclip(t62b + t61b, min, max);
    const int32_t t61c = iclip(t62b - t61b, min, max);
    // The differences of the groups of four are rotated. Two pairs in a row share a rotation,
    // because both differences of a group need the same angle.
    const int32_t t61d = mac<4017, 799>(t61c, t34c);
    const int32_t t34d = mac<799, -4017>(t61c, t34c);
    const int32_t t60c = mac<4017, 799>(t60b, t35b);
    const int32_t t35c = mac<799, -4017>(t60b, t35b);
    const int32_t t59c = mac<799, -4017>(t59b, t36b);
    const int32_t t36c = mac<-4017, -799>(t59b, t36b);
    const int32_t t58d = mac<799, -4017>(t58c, t37c);
    const int32_t t37d = mac<-4017, -799>(t58c, t37c);
    const int32_t t53d = mac<2276, 3406>(t53c, t42c);
    const int32_t t42d = mac<3406, -2276>(t53c, t42c);
    const int32_t t52c = mac<2276, 3406>(t52b, t43b);
    const int32_t t43c = mac<3406, -2276>(t52b, t43b);
    const int32_t t51c = mac<3406, -2276>(t51b, t44b);
    const int32_t t44c = mac<-2276, -3406>(t51b, t44b);
    const int32_t t50d = mac<3406, -2276>(t50c, t45c);
    const int32_t t45d = mac<-2276, -3406>(t50c, t45c);
    // Merges groups of four into groups of eight: t32 to t35 with t39 to t36, t47 to t44 with t40
    // to t43, and likewise in the upper half. The order of the operands decides the sign of the
    // differences t36 to t43 and t52 to t59.
    const int32_t t32c = iclip(t32b + t39b, min, max);
    const int32_t t39c = iclip(t32b - t39b, min, max);
    const int32_t t33d = iclip(t33c + t38c, min, max);
    const int32_t t38d = iclip(t33c - t38c, min, max);
    const int32_t t34e = iclip(t34d + t37d, min, max);
    const int32_t t37e = iclip(t34d - t37d, min, max);
    const int32_t t35d = iclip(t35c + t36c, min, max);
    const int32_t t36d = iclip(t35c - t36c, min, max);
    const int32_t t47c = iclip(t47b + t40b, min, max);
    const int32_t t40c = iclip(t47b - t40b, min, max);
    const int32_t t46d = iclip(t46c + t41c, min, max);
    const int32_t t41d = iclip(t46c - t41c, min, max);
    const int32_t t45e = iclip(t45d + t42d, min, max);
    const int32_t t42e = iclip(t45d - t42d, min, max);
    const int32_t t44d = iclip(t44c + t43c, min, max);
    const int32_t t43d = iclip(t44c - t43c, min, max);
    const int32_t t48c = iclip(t48b + t55b, min, max);
    const int32_t t55c = iclip(t48b - t55b, min, max);
    const int32_t t49d = iclip(t49c + t54c, min, max);
    const int32_t t54d = iclip(t49c - t54c, min, max);
    const int32_t t50e = iclip(t50d + t53d, min, max);
    const int32_t t53e = iclip(t50d - t53d, min, max);
    const int32_t t51d = iclip(t51c + t52c, min, max);
    const int32_t t52d = iclip(t51c - t52c, min, max);
    const int32_t t63c = iclip(t63b + t56b, min, max);
    const int32_t t56c = iclip(t63b - t56b, min, max);
    const int32_t t62d = iclip(t62c + t57c, min, max);
    const int32_t t57d = iclip(t62c - t57c, min, max);
    const int32_t t61e = iclip(t61d + t58d, min, max);
    const int32_t t58e = iclip(t61d - t58d, min, max);
    const int32_t t60d = iclip(t60c + t59c, min, max);
    const int32_t t59d = iclip(t60c - t59c, min, max);
    // Sixteen differences are rotated by one angle. The first four pairs use it directly, the last
    // four in the turned form, as in the 32-point body.
    const int32_t t59e = mac<3784, 1567>(t59d, t36d);
    const int32_t t36e = mac<1567, -3784>(t59d, t36d);
    const int32_t t58f = mac<3784, 1567>(t58e, t37e);
    const int32_t t37f = mac<1567, -3784>(t58e, t37e);
    const int32_t t57e = mac<3784, 1567>(t57d, t38d);
    const int32_t t38e = mac<1567, -3784>(t57d, t38d);
    const int32_t t56d = mac<3784, 1567>(t56c, t39c);
    const int32_t t39d = mac<1567, -3784>(t56c, t39c);
    const int32_t t55d = mac<1567, -3784>(t55c, t40c);
    const int32_t t40d = mac<-3784, -1567>(t55c, t40c);
    const int32_t t54e = mac<1567, -3784>(t54d, t41d);
    const int32_t t41e = mac<-3784, -1567>(t54d, t41d);
    const int32_t t53f = mac<1567, -3784>(t53e, t42e);
    const int32_t t42f = mac<-3784, -1567>(t53e, t42e);
    const int32_t t52e = mac<1567, -3784>(t52d, t43d);
    const int32_t t43e = mac<-3784, -1567>(t52d, t43d);
    // The last merge joins groups of eight. t32 to t39 and t56 to t63 are then complete, while t40
    // to t55 hold differences and still need the 45-degree rotation.
    const int32_t t32d = iclip(t32c + t47c, min, max);
    const int32_t t47d = iclip(t32c - t47c, min, max);
    const int32_t t63d = iclip(t63c + t48c, min, max);
    const int32_t t48d = iclip(t63c - t48c, min, max);
    const int32_t t33e = iclip(t33d + t46d, min, max);
    const int32_t t46e = iclip(t33d - t46d, min, max);
    const int32_t t62e = iclip(t62d + t49d, min, max);
    const int32_t t49e = iclip(t62d - t49d, min, max);
    const int32_t t34f = iclip(t34e + t45e, min, max);
    const int32_t t45f = iclip(t34e - t45e, min, max);
    const int32_t t61f = iclip(t61e + t50e, min, max);
    const int32_t t50f = iclip(t61e - t50e, min, max);
    const int32_t t35e = iclip(t35d + t44d, min, max);
    const int32_t t44e = iclip(t35d - t44d, min, max);
    const int32_t t60e = iclip(t60d + t51d, min, max);
    const int32_t t51e = iclip(t60d - t51d, min, max);
    const int32_t t36f = iclip(t36e + t43e, min, max);
    const int32_t t43f = iclip(t36e - t43e, min, max);
    const int32_t t59f = iclip(t59e + t52e, min, max);
    const int32_t t52f = iclip(t59e - t52e, min, max);
    const int32_t t37g = iclip(t37f + t42f, min, max);
    const int32_t t42g = iclip(t37f - t42f, min, max);
    const int32_t t58g = iclip(t58f + t53f, min, max);
    const int32_t t53g = iclip(t58f - t53f, min, max);
    const int32_t t38f = iclip(t38e + t41e, min, max);
    const int32_t t41f = iclip(t38e - t41e, min, max);
    const int32_t t57f = iclip(t57e + t54e, min, max);
    const int32_t t54f = iclip(t57e - t54e, min, max);
    const int32_t t39e = iclip(t39d + t40d, min, max);
    const int32_t t40e = iclip(t39d - t40d, min, max);
    const int32_t t56e = iclip(t56d + t55d, min, max);
    const int32_t t55e = iclip(t56d - t55d, min, max);
    // One shared angle for all eight pairs. The rotation results are left unclamped, since they go
    // directly into the clamped output sums.
    const int32_t t55f = mac<2896, 2896>(t55e, t40e);
    const int32_t t40f = mac<2896, -2896>(t55e, t40e);
    const int32_t t54g = mac<2896, 2896>(t54f, t41f);
    const int32_t t41g = mac<2896, -2896>(t54f, t41f);
    const int32_t t53h = mac<2896, 2896>(t53g, t42g);
    const int32_t t42h = mac<2896, -2896>(t53g, t42g);
    const int32_t t52g = mac<2896, 2896>(t52f, t43f);
    const int32_t t43g = mac<2896, -2896>(t52f, t43f);
    const int32_t t51f = mac<2896, 2896>(t51e, t44e);
    const int32_t t44f = mac<2896, -2896>(t51e, t44e);
    const int32_t t50g = mac<2896, 2896>(t50f, t45f);
    const int32_t t45g = mac<2896, -2896>(t50f, t45f);
    const int32_t t49f = mac<2896, 2896>(t49e, t46e);
    const int32_t t46f = mac<2896, -2896>(t49e, t46e);
    const int32_t t48e = mac<2896, 2896>(t48d, t47d);
    const int32_t t47e = mac<2896, -2896>(t48d, t47d);
    // Even result i is read from position 2 * i, up to t31 at position 62. As the first output
    // stores already hit positions 62 and 2, no load may move below them.
    const int32_t t0 = c[0 * stride], t1 = c[2 * stride], t2 = c[4 * stride];
    const int32_t t3 = c[6 * stride], t4 = c[8 * stride], t5 = c[10 * stride];
    const int32_t t6 = c[12 * stride], t7 = c[14 * stride], t8 = c[16 * stride];
    const int32_t t9 = c[18 * stride], t10 = c[20 * stride], t11 = c[22 * stride];
    const int32_t t12 = c[24 * stride], t13 = c[26 * stride], t14 = c[28 * stride];
    const int32_t t15 = c[30 * stride], t16 = c[32 * stride], t17 = c[34 * stride];
    const int32_t t18 = c[36 * stride], t19 = c[38 * stride], t20 = c[40 * stride];
    const int32_t t21 = c[42 * stride], t22 = c[44 * stride], t23 = c[46 * stride];
    const int32_t t24 = c[48 * stride], t25 = c[50 * stride], t26 = c[52 * stride];
    const int32_t t27 = c[54 * stride], t28 = c[56 * stride], t29 = c[58 * stride];
    const int32_t t30 = c[60 * stride], t31 = c[62 * stride];
    // Output i combines even result i with the odd result named 63 - i: outputs 5 and 58 are t5
    // plus and minus t58g.
    c[0 * stride] = iclip(t0 + t63d, min, max);
    c[63 * stride] = iclip(t0 - t63d, min, max);
    c[1 * stride] = iclip(t1 + t62e, min, max);
    c[62 * stride] = iclip(t1 - t62e, min, max);
    c[2 * stride] = iclip(t2 + t61f, min, max);
    c[61 * stride] = iclip(t2 - t61f, min, max);
    c[3 * stride] = iclip(t3 + t60e, min, max);
    c[60 * stride] = iclip(t3 - t60e, min, max);
    c[4 * stride] = iclip(t4 + t59f, min, max);
    c[59 * stride] = iclip(t4 - t59f, min, max);
    c[5 * stride] = iclip(t5 + t58g, min, max);
    c[58 * stride] = iclip(t5 - t58g, min, max);
    c[6 * stride] = iclip(t6 + t57f, min, max);
    c[57 * stride] = iclip(t6 - t57f, min, max);
    c[7 * stride] = iclip(t7 + t56e, min, max);
    c[56 * stride] = iclip(t7 - t56e, min, max);
    c[8 * stride] = iclip(t8 + t55f, min, max);
    c[55 * stride] = iclip(t8 - t55f, min, max);
    c[9 * stride] = iclip(t9 + t54g, min, max);
    c[54 * stride] = iclip(t9 - t54g, min, max);
    c[10 * stride] = iclip(t10 + t53h, min, max);
    c[53 * stride] = iclip(t10 - t53h, min, max);
    c[11 * stride] = iclip(t11 + t52g, min, max);
    c[52 * stride] = iclip(t11 - t52g, min, max);
    c[12 * stride] = iclip(t12 + t51f, min, max);
    c[51 * stride] = iclip(t12 - t51f, min, max);
    c[13 * stride] = iclip(t13 + t50g, min, max);
    c[50 * stride] = iclip(t13 - t50g, min, max);
    c[14 * stride] = iclip(t14 + t49f, min, max);
    c[49 * stride] = iclip(t14 - t49f, min, max);
    c[15 * stride] = iclip(t15 + t48e, min, max);
    c[48 * stride] = iclip(t15 - t48e, min, max);
    c[16 * stride] = iclip(t16 + t47e, min, max);
    c[47 * stride] = iclip(t16 - t47e, min, max);
    c[17 * stride] = iclip(t17 + t46f, min, max);
    c[46 * stride] = iclip(t17 - t46f, min, max);
    c[18 * stride] = iclip(t18 + t45g, min, max);
    c[45 * stride] = iclip(t18 - t45g, min, max);
    c[19 * stride] = iclip(t19 + t44f, min, max);
    c[44 * stride] = iclip(t19 - t44f, min, max);
    c[20 * stride] = iclip(t20 + t43g, min, max);
    c[43 * stride] = iclip(t20 - t43g, min, max);
    c[21 * stride] = iclip(t21 + t42h, min, max);
    c[42 * stride] = iclip(t21 - t42h, min, max);
    c[22 * stride] = iclip(t22 + t41g, min, max);
    c[41 * stride] = iclip(t22 - t41g, min, max);
    c[23 * stride] = iclip(t23 + t40f, min, max);
    c[40 * stride] = iclip(t23 - t40f, min, max);
    c[24 * stride] = iclip(t24 + t39e, min, max);
    c[39 * stride] = iclip(t24 - t39e, min, max);
    c[25 * stride] = iclip(t25 + t38f, min, max);
    c[38 * stride] = iclip(t25 - t38f, min, max);
    c[26 * stride] = iclip(t26 + t37g, min, max);
    c[37 * stride] = iclip(t26 - t37g, min, max);
    c[27 * stride] = iclip(t27 + t36f, min, max);
    c[36 * stride] = iclip(t27 - t36f, min, max);
    c[28 * stride] = iclip(t28 + t35e, min, max);
    c[35 * stride] = iclip(t28 - t35e, min, max);
    c[29 * stride] = iclip(t29 + t34f, min, max);
    c[34 * stride] = iclip(t29 - t34f, min, max);
    c[30 * stride] = iclip(t30 + t33e, min, max);
    c[33 * stride] = iclip(t30 - t33e, min, max);
    // The innermost pair, outputs 31 and 32, closes the mirror: by now all 64 positions have been
    // written once by the output step.
    c[31 * stride] = iclip(t31 + t32d, min, max);
    c[32 * stride] = iclip(t31 - t32d, min, max);
}

// ---- ADST --------------------------------------------------------------------
// The bodies read all N inputs before writing the first output, so the output
// may alias the input; the flipped forms write through the last position with
// a negated stride. Odd-numbered outputs are negated after their clamp, so such
// an output can be max + 1 when the clamped value was min = -max - 1.

static QUOLT_ALWAYS_INLINE void inv_adst4_1d_internal_c(const int32_t *const in,
                                                        const ptrdiff_t in_s, const int min,
                                                        const int max, int32_t *const out,
                                                        const ptrdiff_t out_s) {
    (void)min;
    (void)max;
    // All four inputs are read before any store, as three of the outputs use all of them and the
    // output may lie on top of the input.
    const int32_t in0 = in[0 * in_s], in1 = in[1 * in_s], in2 = in[2 * in_s], in3 = in[3 * in_s];
    // Multipliers 1321, 2482, 3344 and 3803; the last three are applied as
    // 4096 - 1614, 4096 - 752 and 4096 - 293, and 3344 alone as 209 / 256.
    out[0 * out_s] =
        in1 + in2 + in3 + ((in0 * 1321 - in1 * 752 - in2 * 293 - in3 * 1614 + 2048) >> 12);
    // In plain form this is (2482 * in0 + 3344 * in1 - 1321 * in2 - 3803 * in3) / 4096, rounded
    // once. The multipliers left inside the rounding add up to 3980, so operands of 2^19 still fit
    // in 32 bits. Nothing is clamped here: the first output can reach about 2.7 times the largest
    // input, and the caller has to allow for that.
    out[1 * out_s] =
        in0 + in1 - in3 + ((in3 * 293 - in0 * 1614 - in1 * 752 - in2 * 1321 + 2048) >> 12);
    // 3344 is 16 * 209, so 209 / 256 is the same factor, and in1 does not contribute. With in0 =
    // 100 and the other inputs zero, the four outputs are 32, 61, 82 and 93.
    out[2 * out_s] = ((in0 - in2 + in3) * 209 + 128) >> 8;
    out[3 * out_s] =
        in0 - in1 + in2 + ((in1 * 752 - in0 * 293 - in2 * 1614 - in3 * 1321 + 2048) >> 12);
}

// Not built from a smaller transform: three rounds of rotations alternate with clamped butterflies
// at distance 4 and then 2. Input and output have separate pointers and strides so that one body
// serves the plain and the flipped form.
static QUOLT_ALWAYS_INLINE void inv_adst8_1d_internal_c(const int32_t *const in,
                                                        const ptrdiff_t in_s, const int min,
                                                        const int max, int32_t *const out,
                                                        const ptrdiff_t out_s) {
    const int32_t in0 = in[0 * in_s], in1 = in[1 * in_s], in2 = in[2 * in_s];
    const int32_t in3 = in[3 * in_s], in4 = in[4 * in_s], in5 = in[5 * in_s];
    const int32_t in6 = in[6 * in_s], in7 = in[7 * in_s];

    // Partners add up to 7, with the odd-numbered input as the first operand. Each pair gives two
    // neighbouring values, and t0 to t7 then combine at distance 4.
    const int32_t t0 = mac<4076, 401>(in7, in0);
    const int32_t t1 = mac<401, -4076>(in7, in0);
    const int32_t t2 = mac<3612, 1931>(in5, in2);
    const int32_t t3 = mac<1931, -3612>(in5, in2);
    const int32_t t4 = mac<2598, 3166>(in3, in4);
    const int32_t t5 = mac<3166, -2598>(in3, in4);
    const int32_t t6 = mac<1189, 3920>(in1, in6);
    const int32_t t7 = mac<3920, -1189>(in1, in6);
    const int32_t t0a = iclip(t0 + t4, min, max);
    const int32_t t4a = iclip(t0 - t4, min, max);
    const int32_t t1a = iclip(t1 + t5, min, max);
    const int32_t t5a = iclip(t1 - t5, min, max);
    const int32_t t2a = iclip(t2 + t6, min, max);
    const int32_t t6a = iclip(t2 - t6, min, max);
    const int32_t t3a = iclip(t3 + t7, min, max);
    const int32_t t7a = iclip(t3 - t7, min, max);
    const int32_t t4b = mac<3784, 1567>(t4a, t5a);
    const int32_t t5b = mac<1567, -3784>(t4a, t5a);
    // t6a and t7a are rotated with their operands swapped compared with t4a and t5a. For t7a =
    // 1000 and t6a = 0, t7b is 383 and t6b is 924. Using the form of the lines above would change
    // the sign of one result.
    const int32_t t7b = mac<1567, 3784>(t7a, t6a);
    const int32_t t6b = mac<3784, -1567>(t7a, t6a);
    const int32_t t0b = iclip(t0a + t2a, min, max);
    const int32_t t2b = iclip(t0a - t2a, min, max);
    const int32_t t4c = iclip(t4b + t6b, min, max);
    const int32_t t6c = iclip(t4b - t6b, min, max);
    const int32_t t1b = iclip(t1a + t3a, min, max);
    const int32_t t3b = iclip(t1a - t3a, min, max);
    const int32_t t5c = iclip(t5b + t7b, min, max);
    const int32_t t7c = iclip(t5b - t7b, min, max);
    // This rotation follows the last clamp, so its results may leave [min, max]: with both
    // operands at 32767, t2c is 46335.
    const int32_t t2c = mac<2896, 2896>(t2b, t3b);
    const int32_t t3c = mac<2896, -2896>(t2b, t3b);
    const int32_t t6d = mac<2896, 2896>(t6c, t7c);
    const int32_t t7d = mac<2896, -2896>(t6c, t7c);

    // Outputs 0, 1, 6 and 7 come from clamped sums, but outputs 2 to 5 come straight from the
    // 45-degree rotation. A caller that needs all values within a range must clamp them itself.
    // Outputs i and 7 - i take neighbouring names, t0 and t1, t4 and t5, t6 and t7, t2 and t3.
    out[0 * out_s] = t0b;
    out[1 * out_s] = -t4c;
    out[2 * out_s] = t6d;
    out[3 * out_s] = -t2c;
    out[4 * out_s] = t3c;
    out[5 * out_s] = -t7d;
    out[6 * out_s] = t5c;
    out[7 * out_s] = -t1b;
}

// The same scheme as the 8-point body with one more round: butterflies at distance 8, 4 and 2, and
// a rotation before each and after the last.
static QUOLT_ALWAYS_INLINE void inv_adst16_1d_internal_c(const int32_t *const in,
                                                         const ptrdiff_t in_s, const int min,
                                                         const int max, int32_t *const out,
                                                         const ptrdiff_t out_s) {
    const int32_t in0 = in[0 * in_s], in1 = in[1 * in_s], in2 = in[2 * in_s];
    const int32_t in3 = in[3 * in_s], in4 = in[4 * in_s], in5 = in[5 * in_s];
    const int32_t in6 = in[6 * in_s], in7 = in[7 * in_s], in8 = in[8 * in_s];
    const int32_t in9 = in[9 * in_s], in10 = in[10 * in_s], in11 = in[11 * in_s];
    const int32_t in12 = in[12 * in_s], in13 = in[13 * in_s], in14 = in[14 * in_s];
    const int32_t in15 = in[15 * in_s];

    // Partners add up to 15, again with the odd-numbered input first, so the list runs 15 with 0,
    // 13 with 2, down to 1 with 14.
    const int32_t t0 = mac<4091, 201>(in15, in0);
    const int32_t t1 = mac<201, -4091>(in15, in0);
    const int32_t t2 = mac<3973, 995>(in13, in2);
    const int32_t t3 = mac<995, -3973>(in13, in2);
    const int32_t t4 = mac<3703, 1751>(in11, in4);
    const int32_t t5 = mac<1751, -3703>(in11, in4);
    const int32_t t6 = mac<3290, 2440>(in9, in6);
    const int32_t t7 = mac<2440, -3290>(in9, in6);
    const int32_t t8 = mac<2751, 3035>(in7, in8);
    const int32_t t9 = mac<3035, -2751>(in7, in8);
    const int32_t t10 = mac<2106, 3513>(in5, in10);
    const int32_t t11 = mac<3513, -2106>(in5, in10);
    const int32_t t12 = mac<1380, 3857>(in3, in12);
    const int32_t t13 = mac<3857, -1380>(in3, in12);
    const int32_t t14 = mac<601, 4052>(in1, in14);
    const int32_t t15 = mac<4052, -601>(in1, in14);
    const int32_t t0a = iclip(t0 + t8, min, max);
    const int32_t t8a = iclip(t0 - t8, min, max);
    const int32_t t1a = iclip(t1 + t9, min, max);
    const int32_t t9a = iclip(t1 - t9, min, max);
    const int32_t t2a = iclip(t2 + t10, min, max);
    const int32_t t10a = iclip(t2 - t10, min, max);
    const int32_t t3a = iclip(t3 + t11, min, max);
    const int32_t t11a = iclip(t3 - t11, min, max);
    const int32_t t4a = iclip(t4 + t12, min, max);
    const int32_t t12a = iclip(t4 - t12, min, max);
    const int32_t t5a = iclip(t5 + t13, min, max);
    const int32_t t13a = iclip(t5 - t13, min, max);
    const int32_t t6a = iclip(t6 + t14, min, max);
    const int32_t t14a = iclip(t6 - t14, min, max);
    const int32_t t7a = iclip(t7 + t15, min, max);
    const int32_t t15a = iclip(t7 - t15, min, max);
    // Only t8 to t15, the differences at distance 8, are rotated. The pairs t12/t13 and t14/t15
    // put the higher name first and change a sign, as t6 and t7 do in the 8-point body.
    const int32_t t8b = mac<4017, 799>(t8a, t9a);
    const int32_t t9b = mac<799, -4017>(t8a, t9a);
    const int32_t t13b = mac<799, 4017>(t13a, t12a);
    const int32_t t12b = mac<4017, -799>(t13a, t12a);
    const int32_t t10b = mac<2276, 3406>(t10a, t11a);
    const int32_t t11b = mac<3406, -2276>(t10a, t11a);
    const int32_t t15b = mac<3406, 2276>(t15a, t14a);
    const int32_t t14b = mac<2276, -3406>(t15a, t14a);
    // Distance 4 within each half, so t0 to t7 and t8 to t15 do not mix from here on. Each half
    // goes through the remaining steps of the 8-point body.
    const int32_t t0b = iclip(t0a + t4a, min, max);
    const int32_t t4b = iclip(t0a - t4a, min, max);
    const int32_t t8c = iclip(t8b + t12b, min, max);
    const int32_t t12c = iclip(t8b - t12b, min, max);
    const int32_t t1b = iclip(t1a + t5a, min, max);
    const int32_t t5b = iclip(t1a - t5a, min, max);
    const int32_t t9c = iclip(t9b + t13b, min, max);
    const int32_t t13c = iclip(t9b - t13b, min, max);
    const int32_t t2b = iclip(t2a + t6a, min, max);
    const int32_t t6b = iclip(t2a - t6a, min, max);
    const int32_t t10c = iclip(t10b + t14b, min, max);
    const int32_t t14c = iclip(t10b - t14b, min, max);
    const int32_t t3b = iclip(t3a + t7a, min, max);
    const int32_t t7b = iclip(t3a - t7a, min, max);
    const int32_t t11c = iclip(t11b + t15b, min, max);
    const int32_t t15c = iclip(t11b - t15b, min, max);
    const int32_t t4c = mac<3784, 1567>(t4b, t5b);
    const int32_t t5c = mac<1567, -3784>(t4b, t5b);
    const int32_t t12d = mac<3784, 1567>(t12c, t13c);
    const int32_t t13d = mac<1567, -3784>(t12c, t13c);
    const int32_t t7c = mac<1567, 3784>(t7b, t6b);
    const int32_t t6c = mac<3784, -1567>(t7b, t6b);
    const int32_t t15d = mac<1567, 3784>(t15c, t14c);
    const int32_t t14d = mac<3784, -1567>(t15c, t14c);
    const int32_t t0c = iclip(t0b + t2b, min, max);
    const int32_t t2c = iclip(t0b - t2b, min, max);
    const int32_t t4d = iclip(t4c + t6c, min, max);
    const int32_t t6d = iclip(t4c - t6c, min, max);
    const int32_t t8d = iclip(t8c + t10c, min, max);
    const int32_t t10d = iclip(t8c - t10c, min, max);
    const int32_t t12e = iclip(t12d + t14d, min, max);
    const int32_t t14e = iclip(t12d - t14d, min, max);
    const int32_t t1c = iclip(t1b + t3b, min, max);
    const int32_t t3c = iclip(t1b - t3b, min, max);
    const int32_t t5d = iclip(t5c + t7c, min, max);
    const int32_t t7d = iclip(t5c - t7c, min, max);
    const int32_t t9d = iclip(t9c + t11c, min, max);
    const int32_t t11d = iclip(t9c - t11c, min, max);
    const int32_t t13e = iclip(t13d + t15d, min, max);
    const int32_t t15e = iclip(t13d - t15d, min, max);
    // Four unclamped 45-degree rotations on the differences of the last step; the eight sums of
    // that step go to the output unrotated.
    const int32_t t2d = mac<2896, 2896>(t2c, t3c);
    const int32_t t3d = mac<2896, -2896>(t2c, t3c);
    const int32_t t6e = mac<2896, 2896>(t6d, t7d);
    const int32_t t7e = mac<2896, -2896>(t6d, t7d);
    const int32_t t10e = mac<2896, 2896>(t10d, t11d);
    const int32_t t11e = mac<2896, -2896>(t10d, t11d);
    const int32_t t14f = mac<2896, 2896>(t14e, t15e);
    const int32_t t15f = mac<2896, -2896>(t14e, t15e);

    // Outputs 0 to 3 and 12 to 15 come from clamped values, outputs 4 to 11 from the unclamped
    // rotations above. Outputs i and 15 - i again take neighbouring names: 0 and 15 use t0c and
    // t1c, 5 and 10 use t14f and t15f.
    out[0 * out_s] = t0c;
    out[1 * out_s] = -t8d;
    out[2 * out_s] = t12e;
    out[3 * out_s] = -t4d;
    out[4 * out_s] = t6e;
    out[5 * out_s] = -t14f;
    out[6 * out_s] = t10e;
    out[7 * out_s] = -t2d;
    out[8 * out_s] = t3d;
    out[9 * out_s] = -t11e;
    out[10 * out_s] = t15f;
    out[11 * out_s] = -t7e;
    out[12 * out_s] = t5d;
    out[13 * out_s] = -t13e;
    out[14 * out_s] = t9d;
    out[15 * out_s] = -t1c;
}

// Passing the same pointer and stride for input and output is allowed because the body loads its
// inputs first.
void quolt_inv_adst4_1d_c(int32_t *const c, const ptrdiff_t stride, const int min, const int max) {
    inv_adst4_1d_internal_c(c, stride, min, max, c, stride);
}

void quolt_inv_adst8_1d_c(int32_t *const c, const ptrdiff_t stride, const int min, const int max) {
    inv_adst8_1d_internal_c(c, stride, min, max, c, stride);
}

void quolt_inv_adst16_1d_c(int32_t *const c, const ptrdiff_t stride, const int min, const int max) {
    inv_adst16_1d_internal_c(c, stride, min, max, c, stride);
}

void quolt_inv_flipadst4_1d_c(int32_t *const c, const ptrdiff_t stride, const int min,
                              const int max) {
    // Result k is stored at position 3 - k. The input 100, 0, 0, 0 thus gives 93, 82, 61, 32, the
    // plain result reversed. The stride type must stay signed for the negated step to work.
    inv_adst4_1d_internal_c(c, stride, min, max, c + 3 * stride, -stride);
}

void quolt_inv_flipadst8_1d_c(int32_t *const c, const ptrdiff_t stride, const int min,
                              const int max) {
    inv_adst8_1d_internal_c(c, stride, min, max, c + 7 * stride, -stride);
}

void quolt_inv_flipadst16_1d_c(int32_t *const c, const ptrdiff_t stride, const int min,
                               const int max) {
    // Starts at the last of the 16 positions and steps backwards. Any change that stores an output
    // before the last input is loaded would break this form and the plain one alike.
    inv_adst16_1d_internal_c(c, stride, min, max, c + 15 * stride, -stride);
}

// ---- identity and Walsh-Hadamard --------------------------------------------
// 1697 / 4096 is sqrt(2) - 1 in Q12: x * 5793 / 4096 and x * 11586 / 4096 with
// the integer part taken outside the rounding.

void quolt_inv_identity4_1d_c(int32_t *const c, const ptrdiff_t stride, const int min,
                              const int max) {
    (void)min;
    (void)max;
    for (int i = 0; i < 4; i++) {
        const int32_t x = c[i * stride];
        // For x = 100 the rounded part is (169700 + 2048) >> 12 = 41 and the result is 141.
        // Multiplying by 5793 directly would overflow 32 bits for x near 2^19. The result is not
        // clamped.
        c[i * stride] = x + ((x * 1697 + 2048) >> 12);
    }
}

void quolt_inv_identity8_1d_c(int32_t *const c, const ptrdiff_t stride, const int min,
                              const int max) {
    (void)min;
    (void)max;
    // Exact doubling, with no rounding and no clamp. The identity factors grow with the size as
    // sqrt(N / 2), here 2, which is also the gain of the DCT of the same length, so either can be
    // used in one pass of a block.
    for (int i = 0; i < 8; i++) c[i * stride] *= 2;
}

void quolt_inv_identity16_1d_c(int32_t *const c, const ptrdiff_t stride, const int min,
                               const int max) {
    (void)min;
    (void)max;
    for (int i = 0; i < 16; i++) {
        const int32_t x = c[i * stride];
        // 11586 - 8192 = 3394, and 3394 / 4096 is 1697 / 2048, hence the shift by 11. For x = 100
        // this is 200 + 83 = 283. Doubling the 4-point result would give 282, so the two roundings
        // are not interchangeable.
        c[i * stride] = 2 * x + ((x * 1697 + 1024) >> 11);
    }
}

void quolt_inv_identity32_1d_c(int32_t *const c, const ptrdiff_t stride, const int min,
                               const int max) {
    (void)min;
    (void)max;
    // The factor 4 is exact and unclamped, so an input of 2^19 leaves as 2^21, beyond what the
    // rotations above accept; a following pass needs its input clamped first.
    for (int i = 0; i < 32; i++) c[i * stride] *= 4;
}

// Uses additions, subtractions and one shift, with neither rounding nor clamping. The steps can be
// undone exactly: outputs 0 and 1 add up to a, output 3 minus output 2 is d, and from these e and
// then all four inputs follow, despite the bit lost in the shift.
void quolt_inv_wht4_1d_c(int32_t *const c, const ptrdiff_t stride, const int min, const int max) {
    (void)min;
    (void)max;
    const int32_t in0 = c[0 * stride], in1 = c[1 * stride], in2 = c[2 * stride],
                  in3 = c[3 * stride];
    const int32_t a = in0 + in1, d = in2 - in3;
    // The shift rounds down, for negative values as well, so -1 becomes -1 and not 0. A division
    // by 2 would round towards zero and give other results for odd negative differences.
    const int32_t e = (a - d) >> 1;
    const int32_t b = e - in3, cc = e - in1;
    // Traced for the inputs 5, 3, 2, 1: a = 8, d = 1, e = 3, b = 2 and cc = 0, so the outputs are
    // 6, 2, 0, 1. A lone first input of 4 spreads to 2, 2, 2, 2, while a lone 1 stays in output 0.
    c[0 * stride] = a - b;
    c[1 * stride] = b;
    c[2 * stride] = cc;
    c[3 * stride] = d + cc;
}
