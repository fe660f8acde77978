// Warped-motion parameters.
#include "warpmv.h"

#include <cstdlib>

#include "common.h"

// Entry i is 2^22 / (256 + i), rounded: entry 128 is 4194304 / 384 = 10923. The last entry, 256,
// is needed because the rounding in resolve_divisor can carry the 8-bit fraction up to 256.
const uint16_t quolt_div_lut[257] = {
    16384, 16320, 16257, 16194, 16132, 16070, 16009, 15948, 15888, 15828, 15768,
    15709, 15650, 15592, 15534, 15477, 15420, 15364, 15308, 15252, 15197, 15142,
    15087, 15033, 14980, 14926, 14873, 14821, 14769, 14717, 14665, 14614, 14564,
    14513, 14463, 14413, 14364, 14315, 14266, 14218, 14170, 14122, 14075, 14028,
    13981, 13935, 13888, 13843, 13797, 13752, 13707, 13662, 13618, 13574, 13530,
    13487, 13443, 13400, 13358, 13315, 13273, 13231, 13190, 13148, 13107, 13066,
    13026, 12985, 12945, 12906, 12866, 12827, 12788, 12749, 12710, 12672, 12633,
    12596, 12558, 12520, 12483, 12446, 12409, 12373, 12336, 12300, 12264, 12228,
    12193, 12157, 12122, 12087, 12053, 12018, 11984, 11950, 11916, 11882, 11848,
    11815, 11782, 11749, 11716, 11683, 11651, 11619, 11586, 11555, 11523, 11491,
    11460, 11429, 11398, 11367, 11336, 11305, 11275, 11245, 11215, 11185, 11155,
    11125, 11096, 11067, 11038, 11009, 10980, 10951, 10923, 10894, 10866, 10838,
    10810, 10782, 10755, 10727, 10700, 10673, 10645, 10618, 10592, 10565, 10538,
    10512, 10486, 10460, 10434, 10408, 10382, 10356, 10331, 10305, 10280, 10255,
    10230, 10205, 10180, 10156, 10131, 10107, 10082, 10058, 10034, 10010, 9986,
    9963,  9939,  9916,  9892,  9869,  9846,  9823,  9800,  9777,  9754,  9732,
    9709,  9687,  9664,  9642,  9620,  9598,  9576,  9554,  9533,  9511,  9489,
    9468,  9447,  9425,  9404,  9383,  9362,  9341,  9321,  9300,  9279,  9259,
    9239,  9218,  9198,  9178,  9158,  9138,  9118,  9098,  9079,  9059,  9039,
    9020,  9001,  8981,  8962,  8943,  8924,  8905,  8886,  8867,  8849,  8830,
    8812,  8793,  8775,  8756,  8738,  8720,  8702,  8684,  8666,  8648,  8630,
    8613,  8595,  8577,  8560,  8542,  8525,  8508,  8490,  8473,  8456,  8439,
    8422,  8405,  8389,  8372,  8355,  8339,  8322,  8306,  8289,  8273,  8257,
    8240,  8224,  8208,  8192,
};

// (factor, shift) with d / 2^shift ~ 1 / factor inverse: d * factor >> shift ~ 1.
static void resolve_divisor(const uint64_t d, int *const factor, int *const shift) {
    // d must be above 0, which both callers check first. For d = 3, n is 1, e is 1 and f is 128,
    // so factor is 10923 and shift is 15: 3 * 10923 = 32769, and >> 15 gives 1.
    const int n = u64log2(d);
    const uint64_t e = d - ((uint64_t)1 << n);
    const uint64_t f = n > 8 ? (e + ((uint64_t)1 << (n - 9))) >> (n - 8) : e << (8 - n);
    *factor = quolt_div_lut[f];
    *shift = n + 14;
}

// (a * f + ((1 << shift) >> 1)) >> shift for a < 2^64, f < 2^32, without
// overflow; results of 2^62 and above come back as 2^62.
static uint64_t mul_round_shift(const uint64_t a, const uint32_t f, const int shift) {
    // A shift of 0 needs no rounding term, and shift - 1 would then be negative.
    const uint64_t rnd = shift ? (uint64_t)1 << (shift - 1) : 0;
    const uint64_t lo = (a & 0xffffffffu) * f;
    const uint64_t hi = (a >> 32) * f;
    // This sum can reach bit 32; the carry goes into hi2 before lo2 is masked.
    uint64_t lo2 = (lo & 0xffffffffu) + (rnd & 0xffffffffu);
    const uint64_t hi2 = hi + (lo >> 32) + (rnd >> 32) + (lo2 >> 32);
    lo2 &= 0xffffffffu;
    // The value is hi2 * 2^32 + lo2.
    if (shift >= 32) return hi2 >> (shift - 32);
    // Tested before shifting left, which would otherwise push the high bits of a large value out
    // of the word.
    if (hi2 >> (30 + shift)) return (uint64_t)1 << 62;
    return (hi2 << (32 - shift)) + (lo2 >> shift);
}

// Round2Signed(p * factor, shift), saturated far beyond every clip range used.
static int64_t apply_divisor(const int64_t p, const int factor, const int shift) {
    // Negating in unsigned arithmetic is defined even for the smallest int64_t. Rounding the
    // magnitude and restoring the sign afterwards sends halves away from zero on both sides.
    const uint64_t a = p < 0 ? 0 - (uint64_t)p : (uint64_t)p;
    const uint64_t m = mul_round_shift(a, (uint32_t)abs(factor), shift);
    return (p < 0) != (factor < 0) ? -(int64_t)m : (int64_t)m;
}

static inline int64_t clip64(const int64_t v, const int64_t lo, const int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Clip to 16 bits, then round to a multiple of 64, halves away from zero.
static inline int reduce_shear(const int64_t v) {
    // 95 becomes 64, 96 becomes 128 and -96 becomes -128. A value clipped to 32767 rounds up to
    // 32768, so the result needs an int.
    const int w = (int)clip64(v, -32768, 32767);
    const int a = ((abs(w) + 32) >> 6) << 6;
    return w < 0 ? -a : a;
}

// Splits the 2x2 part of the matrix (16.16 fixed point, 65536 being 1) into two shears, replacing
// the divisions by matrix[2] with a table reciprocal. The four results are stored even when the
// final test rejects the model.
int quolt_get_shear_params(quolt::WmParams *const wm) {
    const int32_t *const m = wm->matrix;
    if (m[2] <= 0) return 1;
    const int alpha = reduce_shear((int64_t)m[2] - 65536);
    const int beta = reduce_shear(m[3]);
    int factor, shift;
    resolve_divisor((uint64_t)m[2], &factor, &shift);
    // This is m[4] / m[2] in 16.16: with m[2] = 65536 the factor is 16384 and the shift 30, so
    // m[4] = 640 gives 640.
    const int gamma = reduce_shear(apply_divisor((int64_t)m[4] * 65536, factor, shift));
    const int64_t w = apply_divisor((int64_t)m[3] * m[4], factor, shift);
    const int delta = reduce_shear((int64_t)m[5] - w - 65536);
    wm->alpha = (int16_t)alpha;
    wm->beta = (int16_t)beta;
    wm->gamma = (int16_t)gamma;
    wm->delta = (int16_t)delta;
    // Tests the int values, not the stored 16-bit ones: 32768 does not fit int16_t, but a
    // magnitude of 16384 already fails here for each of the four.
    return 4 * abs(alpha) + 7 * abs(beta) >= 65536 || 4 * abs(gamma) + 4 * abs(delta) >= 65536;
}

// Reads m[2] to m[5], so they must be final before this call. One unit of mv is 1/8 sample, or
// 8192 in 16.16. With mv.x = 8, m[2] = 66560, m[3] = 0 and isux = 7, m[0] is 65536 - 1024 * 7 =
// 58368.
static void set_translation(int32_t *const m, const Mv mv, const int64_t isux, const int64_t isuy) {
    const int64_t vx = (int64_t)mv.x * 8192 - ((m[2] - (int64_t)65536) * isux + (int64_t)m[3] * isuy);
    const int64_t vy = (int64_t)mv.y * 8192 - ((int64_t)m[4] * isux + (m[5] - (int64_t)65536) * isuy);
    m[0] = (int32_t)clip64(vx, -8388608, 8388607);
    m[1] = (int32_t)clip64(vy, -8388608, 8388607);
}

void quolt_set_affine_mv2d(const int bw4, const int bh4, const Mv mv, quolt::WmParams *const wm,
                           const int bx4, const int by4) {
    // The centre is taken in whole luma samples, just left of and above the true middle: an 8
    // sample wide block at bx4 = 2 gives 8 + 4 - 1 = 11.
    set_translation(wm->matrix, mv, 4 * (int64_t)bx4 + 2 * bw4 - 1, 4 * (int64_t)by4 + 2 * bh4 - 1);
}

// Solves two least-squares problems that share one 2x2 system, one for the x row of the matrix and
// one for the y row, by Cramer's rule. Points are taken relative to the block's centre, and moved
// points relative to that centre moved by mv, so the translation drops out and is set last.
int quolt_find_affine_int(const int (*const pts)[2][2], int np, const int bw4, const int bh4,
                          const Mv mv, quolt::WmParams *const wm, const int bx4, const int by4) {
    const int rsux = 2 * bw4 - 1, rsuy = 2 * bh4 - 1;
    const int64_t sux = 8 * rsux, suy = 8 * rsuy;
    const int64_t dux = sux + mv.x, duy = suy + mv.y;
    np = imin(np, 8);
    // Sample points of real neighbours lie within a few hundred samples of
    // the block; points further out than 2048 samples cannot occur and are
    // left out, which keeps every sum inside 32 bits.
    int32_t a00 = 0, a01 = 0, a11 = 0, bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;
    for (int i = 0; i < np; i++) {
        const int64_t sx = pts[i][0][0] - sux, sy = pts[i][0][1] - suy;
        const int64_t dx = pts[i][1][0] - dux, dy = pts[i][1][1] - duy;
        if (llabs(sx) >= 16384 || llabs(sy) >= 16384) continue;
        // The difference equals mv minus the neighbour's own vector, so a neighbour whose motion
        // differs by 32 samples or more on either axis is ignored.
        if (llabs(sx - dx) >= 256 || llabs(sy - dy) >= 256) continue;
        const int isx = (int)sx, isy = (int)sy, idx = (int)dx, idy = (int)dy;
        // Each product is (p + 4) * (q + 4) / 4 with its fraction dropped, plus 4 more in a00,
        // a11, bx0 and by1. For isx = 8, a00 grows by 16 + 16 + 8 = 40.
        a00 += ((isx * isx) >> 2) + 2 * isx + 8;
        a01 += ((isx * isy) >> 2) + isx + isy + 4;
        a11 += ((isy * isy) >> 2) + 2 * isy + 8;
        bx0 += ((isx * idx) >> 2) + isx + idx + 8;
        bx1 += ((isy * idx) >> 2) + isy + idx + 4;
        by0 += ((isx * idy) >> 2) + isx + idy + 4;
        by1 += ((isy * idy) >> 2) + isy + idy + 8;
    }
    const int64_t det = (int64_t)a00 * a11 - (int64_t)a01 * a01;
    // Also covers np = 0 and the case where each point was skipped, as the sums are then still 0.
    // Nothing has been written to wm yet.
    if (det == 0) return 1;

    int factor, shift;
    resolve_divisor(det < 0 ? 0 - (uint64_t)det : (uint64_t)det, &factor, &shift);
    // The table takes a magnitude, so the sign of the determinant travels in factor, where
    // apply_divisor reads it.
    if (det < 0) factor = -factor;
    // Dropping 16 from the shift leaves the quotients in 16.16. It goes below 0 when the
    // determinant's magnitude is under 4: for 1 it is -2, so factor becomes 16384 * 4 = 65536 with
    // shift 0.
    shift -= 16;
    if (shift < 0) {
        factor *= 1 << -shift;
        shift = 0;
    }
    int32_t *const m = wm->matrix;
    // The diagonal terms stay within 8191 of 65536 and the others within 8191 of 0, so matrix[2]
    // is positive, as quolt_get_shear_params requires.
    m[2] = (int32_t)clip64(apply_divisor((int64_t)a11 * bx0 - (int64_t)a01 * bx1, factor, shift), 57345, 73727);
    m[3] = (int32_t)clip64(apply_divisor((int64_t)a00 * bx1 - (int64_t)a01 * bx0, factor, shift), -8191, 8191);
    m[4] = (int32_t)clip64(apply_divisor((int64_t)a11 * by0 - (int64_t)a01 * by1, factor, shift), -8191, 8191);
    m[5] = (int32_t)clip64(apply_divisor((int64_t)a00 * by1 - (int64_t)a01 * by0, factor, shift), 57345, 73727);
    set_translation(m, mv, 4 * (int64_t)bx4 + rsux, 4 * (int64_t)by4 + rsuy);
    return 0;
}
