// The AV1 inverse transform process, written in its own shape (permutations,
// butterfly steps, row and column passes) with 64-bit arithmetic, with a
// record of whether a block stays inside the conformance ranges.
#include "itx_reference.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "levels.h"

namespace quolt_test {

namespace {

// Computes the residual of one transform block and adds it to a prediction, while noting whether
// intermediate values stay in range. itx_reference loads each row, then each column, into the
// model's working vector T, runs one 1-D transform in place and copies the result out. The DCT and
// the longer ADSTs are built from rotations (B) and clamped sum and difference steps (H) between
// reorderings of T. B checks against r_cur, so dct or adst has to set that first. A failed check
// clears in_range for the rest of the block.
int64_t round2(const int64_t x, const int n) {
    if (n == 0) return x;
    return (x + ((int64_t)1 << (n - 1))) >> n;
}

int64_t clip3(const int64_t lo, const int64_t hi, const int64_t v) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Reverses the low num_bits bits of x: brev(3, 1) is 4 and brev(4, 3) is 12.
int brev(const int num_bits, const int x) {
    int t = 0;
    for (int i = 0; i < num_bits; i++) t += ((x >> i) & 1) << (num_bits - 1 - i);
    return t;
}

// A quarter turn of the cosine in steps of 1/256 turn, with 4096 standing for 1; this is why
// products with it are rounded by 12 bits.
const int kCos128Lookup[65] = {
    4096, 4095, 4091, 4085, 4076, 4065, 4052, 4036, 4017, 3996, 3973, 3948, 3920,
    3889, 3857, 3822, 3784, 3745, 3703, 3659, 3612, 3564, 3513, 3461, 3406, 3349,
    3290, 3229, 3166, 3102, 3035, 2967, 2896, 2824, 2751, 2675, 2598, 2520, 2440,
    2359, 2276, 2191, 2106, 2019, 1931, 1842, 1751, 1660, 1567, 1474, 1380, 1285,
    1189, 1092, 995,  897,  799,  700,  601,  501,  401,  301,  201,  101,  0,
};

int cos128(const int angle) {
    // The mask wraps negative angles too, which sin128 relies on: sin128(32) asks for angle -32,
    // which becomes 224 and reads entry 256 - 224 = 32, giving 2896.
    const int a = angle & 255;
    if (a <= 64) return kCos128Lookup[a];
    if (a <= 128) return -kCos128Lookup[128 - a];
    if (a <= 192) return -kCos128Lookup[a - 128];
    return kCos128Lookup[256 - a];
}
int sin128(const int angle) { return cos128(angle - 64); }

} // namespace

// Values outside a signed range of `bits` bits take the block outside what a
// conforming stream can give.
void ItxModel::check(const int64_t v, const int bits) {
    // The value itself is left as it is; the flag is merely cleared, so later good values cannot
    // hide an earlier overflow.
    if (v < -((int64_t)1 << (bits - 1)) || v >= ((int64_t)1 << (bits - 1))) in_range = false;
}

void ItxModel::B(const int a, const int b, const int angle, const int flip) {
    // Rotates the pair (T[a], T[b]) by the angle. Both products use the old values, so neither
    // entry may be stored before x and y are known. With both at 100 and angle 32 the results are
    // 0 and 141.
    const int64_t x = T[a] * cos128(angle) - T[b] * sin128(angle);
    const int64_t y = T[a] * sin128(angle) + T[b] * cos128(angle);
    T[a] = round2(x, 12);
    T[b] = round2(y, 12);
    check(T[a], r_cur);
    check(T[b], r_cur);
    // Swapping the results here lets the following steps keep a regular index pattern.
    if (flip) {
        const int64_t t = T[a];
        T[a] = T[b];
        T[b] = t;
    }
}
// Stores the sum in T[a] and the difference in T[b]. With flip the roles change: T[b] gets the sum
// and T[a] gets T[b] - T[a]. Overflow is clamped to r bits and does not clear in_range, unlike in
// B.
void ItxModel::H(int a, int b, const int flip, const int r) {
    if (flip) {
        const int t = a;
        a = b;
        b = t;
    }
    const int64_t x = T[a], y = T[b];
    const int64_t lo = -((int64_t)1 << (r - 1)), hi = ((int64_t)1 << (r - 1)) - 1;
    T[a] = clip3(lo, hi, x + y);
    T[b] = clip3(lo, hi, x - y);
}

void ItxModel::dct_permutation(const int n) {
    // The reordering reads entries that the loop has already overwritten, so it works from a copy.
    // Entries from 1 << n on keep their values.
    int64_t copy[64];
    memcpy(copy, T, sizeof(copy));
    for (int i = 0; i < (1 << n); i++) T[i] = copy[brev(n, i)];
}

// Inverse DCT of 1 << n points, n from 2 to 6. Each size contains the next smaller one in its
// lower half: entries 0-3 are the 4-point core, and 4-7, 8-15, 16-31 and 32-63 join at n = 3, 4, 5
// and 6. Steps of different sizes are interleaved, but those on the same entries must keep their
// order.
void ItxModel::dct(const int n, const int r) {
    r_cur = r;
    dct_permutation(n);
    // The first rotations of the 64-point part pair entries from both ends inward: (32, 63) at
    // angle 63, then (33, 62) at 63 - 4 * 8 = 31.
    if (n == 6)
        for (int i = 0; i < 16; i++) B(32 + i, 63 - i, 63 - 4 * brev(4, i), 0);
    if (n >= 5)
        for (int i = 0; i < 8; i++) B(16 + i, 31 - i, 6 + (brev(3, 7 - i) << 3), 0);
    if (n == 6)
        for (int i = 0; i < 16; i++) H(32 + i * 2, 33 + i * 2, i & 1, r);
    if (n >= 4)
        for (int i = 0; i < 4; i++) B(8 + i, 15 - i, 12 + (brev(2, 3 - i) << 4), 0);
    if (n >= 5)
        for (int i = 0; i < 8; i++) H(16 + 2 * i, 17 + 2 * i, i & 1, r);
    // Flipped rotations with the higher index first; j = 1 adds a quarter turn. The first pairs
    // are (62, 33) at angle 60 and (61, 34) at 124.
    if (n == 6)
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 2; j++)
                B(62 - i * 4 - j, 33 + i * 4 + j, 60 - 16 * brev(2, i) + 64 * j, 1);
    if (n >= 3)
        for (int i = 0; i < 2; i++) B(4 + i, 7 - i, 56 - 32 * i, 0);
    if (n >= 4)
        for (int i = 0; i < 4; i++) H(8 + 2 * i, 9 + 2 * i, i & 1, r);
    if (n >= 5)
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++)
                B(30 - 4 * i - j, 17 + 4 * i + j, 24 + (j << 6) + ((1 - i) << 5), 1);
    if (n == 6)
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 2; j++) H(32 + i * 4 + j, 35 + i * 4 - j, i & 1, r);
    // The 4-point core runs at every size: (0, 1) at angle 32 with its results swapped, and (2, 3)
    // at 48 without.
    for (int i = 0; i < 2; i++) B(2 * i, 2 * i + 1, 32 + 16 * i, 1 - i);
    if (n >= 3)
        for (int i = 0; i < 2; i++) H(4 + 2 * i, 5 + 2 * i, i, r);
    if (n >= 4)
        for (int i = 0; i < 2; i++) B(14 - i, 9 + i, 48 + 64 * i, 1);
    if (n >= 5)
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 2; j++) H(16 + 4 * i + j, 19 + 4 * i - j, i & 1, r);
    if (n == 6)
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 4; j++)
                B(61 - i * 8 - j, 34 + i * 8 + j, 56 - i * 32 + (j >> 1) * 64, 1);
    // Finishes the 4-point core. The matching steps below for 8, 16, 32 and 64 points each add the
    // mirrored upper half to the finished lower half, so they have to follow both.
    for (int i = 0; i < 2; i++) H(i, 3 - i, 0, r);
    if (n >= 3) B(6, 5, 32, 1);
    if (n >= 4)
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) H(8 + 4 * i + j, 11 + 4 * i - j, i, r);
    if (n >= 5)
        for (int i = 0; i < 4; i++) B(29 - i, 18 + i, 48 + (i >> 1) * 64, 1);
    if (n == 6)
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) H(32 + 8 * i + j, 39 + 8 * i - j, i & 1, r);
    if (n >= 3)
        for (int i = 0; i < 4; i++) H(i, 7 - i, 0, r);
    if (n >= 4)
        for (int i = 0; i < 2; i++) B(13 - i, 10 + i, 32, 1);
    if (n >= 5)
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 4; j++) H(16 + i * 8 + j, 23 + i * 8 - j, i, r);
    // The eight pairs are two groups of four, the second a quarter turn further on: 48 + 64 = 112.
    if (n == 6)
        for (int i = 0; i < 8; i++) B(59 - i, 36 + i, i < 4 ? 48 : 112, 1);
    if (n >= 4)
        for (int i = 0; i < 8; i++) H(i, 15 - i, 0, r);
    if (n >= 5)
        for (int i = 0; i < 4; i++) B(27 - i, 20 + i, 32, 1);
    if (n == 6)
        for (int i = 0; i < 8; i++) {
            H(32 + i, 47 - i, 0, r);
            // The flip puts the sums at the high end, so entries 32-39 and 56-63 hold sums and the
            // middle ones differences, which the rotation by 32 below then combines.
            H(48 + i, 63 - i, 1, r);
        }
    if (n >= 5)
        for (int i = 0; i < 16; i++) H(i, 31 - i, 0, r);
    if (n == 6)
        for (int i = 0; i < 8; i++) B(55 - i, 40 + i, 32, 1);
    if (n == 6)
        for (int i = 0; i < 32; i++) H(i, 63 - i, 0, r);
}

void ItxModel::adst_input_permutation(const int n) {
    const int n0 = 1 << n;
    int64_t copy[64];
    memcpy(copy, T, sizeof(copy));
    // Interleaves the input from both ends: for 8 points the new order is 7, 0, 5, 2, 3, 4, 1, 6.
    for (int i = 0; i < n0; i++) T[i] = copy[(i & 1) ? (i - 1) : (n0 - i - 1)];
}

void ItxModel::adst_output_permutation(const int n) {
    const int n0 = 1 << n;
    int64_t copy[64];
    memcpy(copy, T, sizeof(copy));
    for (int i = 0; i < n0; i++) {
        // The source index is the Gray code of i with its bits reversed, cut to n bits by the
        // shift; odd outputs are negated. For n = 3, output 1 is -copy[4] and output 2 is copy[6].
        const int a = (i >> 3) & 1;
        const int b = ((i >> 2) & 1) ^ ((i >> 3) & 1);
        const int c = ((i >> 1) & 1) ^ ((i >> 2) & 1);
        const int d = (i & 1) ^ ((i >> 1) & 1);
        const int idx = ((d << 3) | (c << 2) | (b << 1) | a) >> (4 - n);
        T[i] = (i & 1) ? -copy[idx] : copy[idx];
    }
}

// Works with direct products instead of B, so it does its own range checks, 12 bits wider for
// values not yet rounded. An input of 100, 0, 0, 0 gives 32, 61, 82, 93.
void ItxModel::adst4(const int r) {
    const int64_t SINPI_1_9 = 1321, SINPI_2_9 = 2482, SINPI_3_9 = 3344, SINPI_4_9 = 3803;
    int64_t s[7], x[4];
    s[0] = SINPI_1_9 * T[0];
    s[1] = SINPI_2_9 * T[0];
    s[2] = SINPI_3_9 * T[1];
    s[3] = SINPI_4_9 * T[2];
    s[4] = SINPI_1_9 * T[2];
    s[5] = SINPI_2_9 * T[3];
    s[6] = SINPI_4_9 * T[3];
    for (int i = 0; i < 7; i++) check(s[i], r + 12);
    const int64_t a7 = T[0] - T[2];
    const int64_t b7 = a7 + T[3];
    check(a7, r + 1);
    check(b7, r);
    s[0] = s[0] + s[3];
    s[1] = s[1] - s[4];
    // s[2] is about to be reused, so its product moves to s[3], whose own old value has just been
    // added to s[0].
    s[3] = s[2];
    s[2] = SINPI_3_9 * b7;
    s[0] = s[0] + s[5];
    s[1] = s[1] - s[6];
    x[0] = s[0] + s[3];
    x[1] = s[1] + s[3];
    x[2] = s[2];
    x[3] = s[0] + s[1];
    x[3] = x[3] - s[3];
    for (int i = 0; i < 7; i++) check(s[i], r + 12);
    for (int i = 0; i < 4; i++) check(x[i], r + 12);
    for (int i = 0; i < 4; i++) T[i] = round2(x[i], 12);
}

// Three rounds of rotations with sums at distance 4, then 2, between them. It relies on r_cur, so
// it has to be entered through adst.
void ItxModel::adst8(const int r) {
    adst_input_permutation(3);
    for (int i = 0; i < 4; i++) B(2 * i, 2 * i + 1, 60 - 16 * i, 1);
    for (int i = 0; i < 4; i++) H(i, 4 + i, 0, r);
    // The second pair is given in reverse order: (4, 5) at angle 48, then (7, 6) at 16.
    for (int i = 0; i < 2; i++) B(4 + 3 * i, 5 + i, 48 - 32 * i, 1);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) H(4 * j + i, 2 + 4 * j + i, 0, r);
    for (int i = 0; i < 2; i++) B(2 + 4 * i, 3 + 4 * i, 32, 1);
    adst_output_permutation(3);
}

void ItxModel::adst16(const int r) {
    adst_input_permutation(4);
    for (int i = 0; i < 8; i++) B(2 * i, 2 * i + 1, 62 - 8 * i, 1);
    for (int i = 0; i < 8; i++) H(i, 8 + i, 0, r);
    // Entries 8-15 alone are rotated here. Pairs (13, 12) and (15, 14) have their indices
    // reversed, at angles 8 and 40.
    for (int i = 0; i < 2; i++) {
        B(8 + 2 * i, 9 + 2 * i, 56 - 32 * i, 1);
        B(13 + 2 * i, 12 + 2 * i, 8 + 32 * i, 1);
    }
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 2; j++) H(8 * j + i, 4 + 8 * j + i, 0, r);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) B(4 + 8 * j + 3 * i, 5 + 8 * j + i, 48 - 32 * i, 1);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 4; j++) H(4 * j + i, 2 + 4 * j + i, 0, r);
    for (int i = 0; i < 4; i++) B(2 + 4 * i, 3 + 4 * i, 32, 1);
    adst_output_permutation(4);
}

// n must be 2, 3 or 4, because anything other than 2 and 3 is handled as 16 points.
void ItxModel::adst(const int n, const int r) {
    r_cur = r;
    if (n == 2)
        adst4(r);
    else if (n == 3)
        adst8(r);
    else
        adst16(r);
}

void ItxModel::wht(const int shift) {
    // The inputs are read in the order a, c, d, b, which the steps below depend on. With shift 2,
    // an input of 16, 0, 0, 0 becomes a = 4 and e = 2, and all four outputs are 2.
    int64_t a = T[0] >> shift, c = T[1] >> shift, d = T[2] >> shift, b = T[3] >> shift;
    a += c;
    d -= b;
    const int64_t e = (a - d) >> 1;
    b = e - b;
    c = e - c;
    a -= b;
    d += c;
    T[0] = a;
    T[1] = b;
    T[2] = c;
    T[3] = d;
}

// Scales without mixing entries, by about 1.414, 2, 2.828 and 4 for 4, 8, 16 and 32 points.
// Nothing is clamped or checked here.
void ItxModel::identity(const int n) {
    for (int i = 0; i < (1 << n); i++) {
        if (n == 2)
            T[i] = round2(T[i] * 5793, 12);
        else if (n == 3)
            T[i] = T[i] * 2;
        else if (n == 4)
            T[i] = round2(T[i] * 11586, 12);
        else
            T[i] = T[i] * 4;
    }
}

namespace {

// This table and the two below share the index tx_sz and must keep the same order; entry 5, for
// instance, is 4 wide and 8 high with no row shift.
const int kTxWidthLog2[N_RECT_TX_SIZES] = {2, 3, 4, 5, 6, 2, 3, 3, 4, 4, 5, 5, 6, 2, 4, 3, 5, 4, 6};
const int kTxHeightLog2[N_RECT_TX_SIZES] = {2, 3, 4, 5, 6, 3, 2, 4, 3, 5,
                                            4, 6, 5, 4, 2, 5, 3, 6, 4};
const int kTransformRowShift[N_RECT_TX_SIZES] = {0, 1, 2, 2, 2, 0, 0, 1, 1, 1,
                                                 1, 1, 1, 1, 1, 2, 2, 2, 2};

bool is_one_of(const int t, std::initializer_list<int> set) {
    for (const int v : set)
        if (t == v) return true;
    return false;
}

} // namespace

// dequant is indexed by row, then column, and pred holds w * h samples without gaps between rows.
// pred is updated even when the result is false, which says that a checked value left its range.
bool itx_reference(const int64_t dequant[64][64], const int tx_sz, const int type,
                     const int bit_depth, int64_t *const pred) {
    const bool lossless = type == WHT_WHT;
    const int log2w = kTxWidthLog2[tx_sz], log2h = kTxHeightLog2[tx_sz];
    const int w = 1 << log2w, h = 1 << log2h;
    const int row_shift = lossless ? 0 : kTransformRowShift[tx_sz];
    const int col_shift = lossless ? 0 : 4;
    // At 8, 10 and 12 bits the rows work in 16, 18 and 20 bits, the columns in 16, 16 and 18.
    const int row_clamp_range = bit_depth + 8;
    const int col_clamp_range = bit_depth + 6 > 16 ? bit_depth + 6 : 16;
    // Static storage shared between calls, so two calls must not run at the same time.
    static int64_t residual[64][64];
    ItxModel t;

    for (int i = 0; i < h; i++) {
        // Coefficients past the first 32 rows or columns count as zero whatever dequant holds
        // there, which matters for sizes with a side of 64.
        for (int j = 0; j < w; j++) t.T[j] = (i < 32 && j < 32) ? dequant[i][j] : 0;
        // Blocks with a 2:1 shape are scaled by 2896 / 4096, about 0.707; 4:1 shapes differ by 2
        // in log2 and are not.
        if (abs(log2w - log2h) == 1)
            for (int j = 0; j < w; j++) t.T[j] = round2(t.T[j] * 2896, 12);
        // The second half of a type's name selects the row transform, and the first half the
        // column transform further down. H_ types transform rows alone and V_ types columns alone,
        // with identity in the other direction.
        if (lossless)
            t.wht(2);
        else if (is_one_of(type, {DCT_DCT, ADST_DCT, FLIPADST_DCT, H_DCT}))
            t.dct(log2w, row_clamp_range);
        else if (is_one_of(type, {DCT_ADST, ADST_ADST, DCT_FLIPADST, FLIPADST_FLIPADST,
                                  ADST_FLIPADST, FLIPADST_ADST, H_ADST, H_FLIPADST}))
            t.adst(log2w, row_clamp_range);
        else
            t.identity(log2w);
        for (int j = 0; j < w; j++) residual[i][j] = round2(t.T[j], row_shift);
    }
    const int64_t col_lo = -((int64_t)1 << (col_clamp_range - 1));
    const int64_t col_hi = ((int64_t)1 << (col_clamp_range - 1)) - 1;
    // Row results are clamped to the column range without clearing in_range. All rows have to be
    // done before the first column, which reads one value from each.
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) residual[i][j] = clip3(col_lo, col_hi, residual[i][j]);
    for (int j = 0; j < w; j++) {
        for (int i = 0; i < h; i++) t.T[i] = residual[i][j];
        if (lossless)
            t.wht(0);
        else if (is_one_of(type, {DCT_DCT, DCT_ADST, DCT_FLIPADST, V_DCT}))
            t.dct(log2h, col_clamp_range);
        else if (is_one_of(type, {ADST_DCT, ADST_ADST, FLIPADST_DCT, FLIPADST_FLIPADST,
                                  ADST_FLIPADST, FLIPADST_ADST, V_ADST, V_FLIPADST}))
            t.adst(log2h, col_clamp_range);
        else
            t.identity(log2h);
        for (int i = 0; i < h; i++) residual[i][j] = round2(t.T[i], col_shift);
    }

    // The flipped types use the plain ADST above; the mirroring happens when the residual is
    // added.
    const bool flip_ud =
        is_one_of(type, {FLIPADST_DCT, FLIPADST_ADST, V_FLIPADST, FLIPADST_FLIPADST});
    const bool flip_lr =
        is_one_of(type, {DCT_FLIPADST, ADST_FLIPADST, H_FLIPADST, FLIPADST_FLIPADST});
    // wht makes no checks of its own, so the finished residual is tested here: at 8 bits it must
    // lie in -256..255.
    if (lossless)
        for (int i = 0; i < h; i++)
            for (int j = 0; j < w; j++) t.check(residual[i][j], 1 + bit_depth);
    const int64_t pixel_max = ((int64_t)1 << bit_depth) - 1;
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            // Mirrors the destination, not the source: with flip_lr and w = 8, residual column 0
            // goes to sample column 7.
            const int xx = flip_lr ? w - j - 1 : j, yy = flip_ud ? h - i - 1 : i;
            int64_t &p = pred[yy * w + xx];
            p = clip3(0, pixel_max, p + residual[i][j]);
        }
    return t.in_range;
}

} // namespace quolt_test
