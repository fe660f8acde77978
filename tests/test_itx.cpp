// Inverse transforms: the 1-D transforms and every filled kernel-table slot,
// checked against a reference model of the AV1 inverse transform process
// written in its own shape (permutations, butterfly steps, row and column
// passes) with 64-bit arithmetic, over seeded random inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/rng.h"
#include "cpu.h"
#include "itx.h"
#include "itx_1d.h"
#include "levels.h"
#include "scan.h"
#include "tables.h"

namespace {

// ---- reference model ------------------------------------------------------------

int64_t round2(const int64_t x, const int n) {
    if (n == 0) return x;
    return (x + ((int64_t)1 << (n - 1))) >> n;
}

int64_t clip3(const int64_t lo, const int64_t hi, const int64_t v) {
    return v < lo ? lo : v > hi ? hi : v;
}

int brev(const int num_bits, const int x) {
    int t = 0;
    for (int i = 0; i < num_bits; i++) t += ((x >> i) & 1) << (num_bits - 1 - i);
    return t;
}

const int kCos128Lookup[65] = {
    4096, 4095, 4091, 4085, 4076, 4065, 4052, 4036, 4017, 3996, 3973, 3948, 3920,
    3889, 3857, 3822, 3784, 3745, 3703, 3659, 3612, 3564, 3513, 3461, 3406, 3349,
    3290, 3229, 3166, 3102, 3035, 2967, 2896, 2824, 2751, 2675, 2598, 2520, 2440,
    2359, 2276, 2191, 2106, 2019, 1931, 1842, 1751, 1660, 1567, 1474, 1380, 1285,
    1189, 1092, 995,  897,  799,  700,  601,  501,  401,  301,  201,  101,  0,
};

int cos128(const int angle) {
    const int a = angle & 255;
    if (a <= 64) return kCos128Lookup[a];
    if (a <= 128) return -kCos128Lookup[128 - a];
    if (a <= 192) return -kCos128Lookup[a - 128];
    return kCos128Lookup[256 - a];
}
int sin128(const int angle) { return cos128(angle - 64); }

// The array the 1-D processes work on.
struct Ref {
    int64_t T[64];

    void B(const int a, const int b, const int angle, const int flip) {
        const int64_t x = T[a] * cos128(angle) - T[b] * sin128(angle);
        const int64_t y = T[a] * sin128(angle) + T[b] * cos128(angle);
        T[a] = round2(x, 12);
        T[b] = round2(y, 12);
        if (flip) {
            const int64_t t = T[a];
            T[a] = T[b];
            T[b] = t;
        }
    }
    void H(int a, int b, const int flip, const int r) {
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

    void dct_permutation(const int n) {
        int64_t copy[64];
        memcpy(copy, T, sizeof(copy));
        for (int i = 0; i < (1 << n); i++) T[i] = copy[brev(n, i)];
    }

    void dct(const int n, const int r) {
        dct_permutation(n);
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
        if (n == 6)
            for (int i = 0; i < 8; i++) B(59 - i, 36 + i, i < 4 ? 48 : 112, 1);
        if (n >= 4)
            for (int i = 0; i < 8; i++) H(i, 15 - i, 0, r);
        if (n >= 5)
            for (int i = 0; i < 4; i++) B(27 - i, 20 + i, 32, 1);
        if (n == 6)
            for (int i = 0; i < 8; i++) {
                H(32 + i, 47 - i, 0, r);
                H(48 + i, 63 - i, 1, r);
            }
        if (n >= 5)
            for (int i = 0; i < 16; i++) H(i, 31 - i, 0, r);
        if (n == 6)
            for (int i = 0; i < 8; i++) B(55 - i, 40 + i, 32, 1);
        if (n == 6)
            for (int i = 0; i < 32; i++) H(i, 63 - i, 0, r);
    }

    void adst_input_permutation(const int n) {
        const int n0 = 1 << n;
        int64_t copy[64];
        memcpy(copy, T, sizeof(copy));
        for (int i = 0; i < n0; i++) T[i] = copy[(i & 1) ? (i - 1) : (n0 - i - 1)];
    }

    void adst_output_permutation(const int n) {
        const int n0 = 1 << n;
        int64_t copy[64];
        memcpy(copy, T, sizeof(copy));
        for (int i = 0; i < n0; i++) {
            const int a = (i >> 3) & 1;
            const int b = ((i >> 2) & 1) ^ ((i >> 3) & 1);
            const int c = ((i >> 1) & 1) ^ ((i >> 2) & 1);
            const int d = (i & 1) ^ ((i >> 1) & 1);
            const int idx = ((d << 3) | (c << 2) | (b << 1) | a) >> (4 - n);
            T[i] = (i & 1) ? -copy[idx] : copy[idx];
        }
    }

    void adst4() {
        const int64_t SINPI_1_9 = 1321, SINPI_2_9 = 2482, SINPI_3_9 = 3344, SINPI_4_9 = 3803;
        int64_t s[7], x[4];
        s[0] = SINPI_1_9 * T[0];
        s[1] = SINPI_2_9 * T[0];
        s[2] = SINPI_3_9 * T[1];
        s[3] = SINPI_4_9 * T[2];
        s[4] = SINPI_1_9 * T[2];
        s[5] = SINPI_2_9 * T[3];
        s[6] = SINPI_4_9 * T[3];
        const int64_t a7 = T[0] - T[2];
        const int64_t b7 = a7 + T[3];
        s[0] = s[0] + s[3];
        s[1] = s[1] - s[4];
        s[3] = s[2];
        s[2] = SINPI_3_9 * b7;
        s[0] = s[0] + s[5];
        s[1] = s[1] - s[6];
        x[0] = s[0] + s[3];
        x[1] = s[1] + s[3];
        x[2] = s[2];
        x[3] = s[0] + s[1];
        x[3] = x[3] - s[3];
        for (int i = 0; i < 4; i++) T[i] = round2(x[i], 12);
    }

    void adst8(const int r) {
        adst_input_permutation(3);
        for (int i = 0; i < 4; i++) B(2 * i, 2 * i + 1, 60 - 16 * i, 1);
        for (int i = 0; i < 4; i++) H(i, 4 + i, 0, r);
        for (int i = 0; i < 2; i++) B(4 + 3 * i, 5 + i, 48 - 32 * i, 1);
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) H(4 * j + i, 2 + 4 * j + i, 0, r);
        for (int i = 0; i < 2; i++) B(2 + 4 * i, 3 + 4 * i, 32, 1);
        adst_output_permutation(3);
    }

    void adst16(const int r) {
        adst_input_permutation(4);
        for (int i = 0; i < 8; i++) B(2 * i, 2 * i + 1, 62 - 8 * i, 1);
        for (int i = 0; i < 8; i++) H(i, 8 + i, 0, r);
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

    void adst(const int n, const int r) {
        if (n == 2)
            adst4();
        else if (n == 3)
            adst8(r);
        else
            adst16(r);
    }

    void wht(const int shift) {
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

    void identity(const int n) {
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
};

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

// 2-D inverse transform of Dequant[i][j] (row i, column j) into residual[i][j],
// then the reconstruction's flipped, clipped addition into pred (row-major,
// row length w).
void ref_reconstruct(const int64_t dequant[64][64], const int tx_sz, const int type,
                     const int bit_depth, int64_t *const pred) {
    const bool lossless = type == WHT_WHT;
    const int log2w = kTxWidthLog2[tx_sz], log2h = kTxHeightLog2[tx_sz];
    const int w = 1 << log2w, h = 1 << log2h;
    const int row_shift = lossless ? 0 : kTransformRowShift[tx_sz];
    const int col_shift = lossless ? 0 : 4;
    const int row_clamp_range = bit_depth + 8;
    const int col_clamp_range = bit_depth + 6 > 16 ? bit_depth + 6 : 16;
    static int64_t residual[64][64];
    Ref t;

    for (int i = 0; i < h; i++) {
        for (int j = 0; j < w; j++) t.T[j] = (i < 32 && j < 32) ? dequant[i][j] : 0;
        if (abs(log2w - log2h) == 1)
            for (int j = 0; j < w; j++) t.T[j] = round2(t.T[j] * 2896, 12);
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

    const bool flip_ud =
        is_one_of(type, {FLIPADST_DCT, FLIPADST_ADST, V_FLIPADST, FLIPADST_FLIPADST});
    const bool flip_lr =
        is_one_of(type, {DCT_FLIPADST, ADST_FLIPADST, H_FLIPADST, FLIPADST_FLIPADST});
    const int64_t pixel_max = ((int64_t)1 << bit_depth) - 1;
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            const int xx = flip_lr ? w - j - 1 : j, yy = flip_ud ? h - i - 1 : i;
            int64_t &p = pred[yy * w + xx];
            p = clip3(0, pixel_max, p + residual[i][j]);
        }
}

// ---- test inputs ----------------------------------------------------------------

using Rng = quolt_test::Xorshift64;

// Coefficient values: mostly realistic magnitudes, some anywhere in the coded
// range, some at its limits.
int random_coef(Rng &rng, const int bit_depth, const int magnitude_class) {
    const int lim = 1 << (7 + bit_depth);
    switch (magnitude_class) {
    case 0: return rng.range(-(1 << (bit_depth - 1)), 1 << (bit_depth - 1));
    case 1: return rng.range(-(1 << (bit_depth + 3)), 1 << (bit_depth + 3));
    default: {
        const uint32_t pick = rng.next() % 4;
        return pick == 0 ? -lim : pick == 1 ? lim - 1 : rng.range(-lim, lim - 1);
    }
    }
}

bool slot_present(const int tx_sz, const int type) {
    const int w = 1 << kTxWidthLog2[tx_sz], h = 1 << kTxHeightLog2[tx_sz];
    const int longest = w > h ? w : h;
    if (type == WHT_WHT) return tx_sz == TX_4X4;
    if (longest == 64) return type == DCT_DCT;
    if (longest == 32) return type == DCT_DCT || type == IDTX;
    if (w == 16 && h == 16) return type <= H_DCT;
    return true;
}

template <typename pixel>
struct Tables {
    ItxKernels<pixel> portable, detected;
};

template <typename pixel>
void init_table(ItxKernels<pixel> *t, int bpc);
template <>
void init_table<uint8_t>(ItxKernels<uint8_t> *t, int bpc) {
    quolt_itx_dsp_init_8bpc(t, bpc);
}
template <>
void init_table<uint16_t>(ItxKernels<uint16_t> *t, int bpc) {
    quolt_itx_dsp_init_16bpc(t, bpc);
}

// Fill with the CPU flags masked by `mask`, restoring the mask afterwards.
template <typename pixel>
void init_masked(ItxKernels<pixel> *t, const int bpc, const unsigned mask) {
    const unsigned saved = quolt_cpu_flags_mask;
    quolt_cpu_flags_mask = mask;
    init_table<pixel>(t, bpc);
    quolt_cpu_flags_mask = saved;
}

constexpr int kMargin = 8;  // sentinel samples around the block on every side

// Runs `trials` random blocks of one slot through `fn` and the reference model.
// Also checks that the coefficient block is left zero, that coefficients past
// the coded region and samples outside the block are untouched.
template <typename pixel>
void check_slot(const InvTxfmAddFn<pixel> fn, const int tx_sz, const int type, const int bit_depth,
                Rng &rng, const int trials) {
    using coef = coef_t<pixel>;
    const int w = 1 << kTxWidthLog2[tx_sz], h = 1 << kTxHeightLog2[tx_sz];
    const int sw = w < 32 ? w : 32, sh = h < 32 ? h : 32;
    const int n_coded = sw * sh;
    const int bitdepth_max = (1 << bit_depth) - 1;
    constexpr int kStride = 64 + 2 * kMargin;
    constexpr int kRows = 64 + 2 * kMargin;
    constexpr int kCoefSentinel = 0x1234;
    constexpr int kCoefSpare = 64;

    alignas(16) static coef coeff[32 * 32 + kCoefSpare];
    static pixel buf[kRows * kStride], orig[kRows * kStride];
    static int64_t dequant[64][64], expect[64 * 64];

    // Coefficient positions in coding order, as the coefficient reader visits
    // them: the default scan of the size for 2-D types, column by column for
    // horizontal-class types, row by row for vertical-class ones.
    int scan[32 * 32];
    for (int k = 0; k < n_coded; k++) {
        switch (quolt_tx_type_class[type]) {
        case TX_CLASS_2D: scan[k] = quolt_scans[tx_sz][k]; break;
        case TX_CLASS_H: scan[k] = k; break;
        default: scan[k] = (k % sw) * sh + k / sw; break;
        }
    }

    for (int trial = 0; trial < trials; trial++) {
        // eob: DC only, a few coefficients, anywhere, or the whole block.
        int eob;
        switch (trial % 4) {
        case 0: eob = 0; break;
        case 1: eob = rng.range(1, n_coded < 8 ? n_coded - 1 : 7); break;
        case 2: eob = rng.range(0, n_coded - 1); break;
        default: eob = n_coded - 1; break;
        }
        const int magnitude_class = (trial / 4) % 3;
        const int density =
            rng.range(1, 4);  // about density/4 of the coefficients up to eob are set

        for (int i = 0; i < n_coded; i++) coeff[i] = 0;
        for (int i = n_coded; i < n_coded + kCoefSpare; i++) coeff[i] = (coef)kCoefSentinel;
        memset(dequant, 0, sizeof(dequant));
        for (int k = 0; k <= eob; k++) {
            int v = 0;
            if (k == eob || (int)(rng.next() % 4) < density)
                v = random_coef(rng, bit_depth, magnitude_class);
            if (k == eob && v == 0) v = 1;
            coeff[scan[k]] = (coef)v;
            dequant[scan[k] % sh][scan[k] / sh] = v;
        }

        for (int i = 0; i < kRows * kStride; i++)
            orig[i] = buf[i] = (pixel)rng.range(0, bitdepth_max);
        pixel *const dst = buf + kMargin * kStride + kMargin;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) expect[y * w + x] = dst[y * kStride + x];

        ref_reconstruct(dequant, tx_sz, type, bit_depth, expect);
        fn(dst, kStride * (ptrdiff_t)sizeof(pixel), coeff, eob, bitdepth_max);

        int bad_samples = 0, first_x = 0, first_y = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (dst[y * kStride + x] != expect[y * w + x] && !bad_samples++) {
                    first_x = x;
                    first_y = y;
                }
        ASSERT_EQ(bad_samples, 0) << "size " << tx_sz << " type " << type << " bit depth "
                                  << bit_depth << " trial " << trial << " eob " << eob
                                  << ": first at (" << first_x << ", " << first_y << ") got "
                                  << (int)dst[first_y * kStride + first_x] << " want "
                                  << expect[first_y * w + first_x];
        for (int r = 0; r < kRows; r++)
            for (int x = 0; x < kStride; x++) {
                const int bx = x - kMargin, by = r - kMargin;
                if (bx >= 0 && bx < w && by >= 0 && by < h) continue;
                ASSERT_EQ(buf[r * kStride + x], orig[r * kStride + x])
                    << "size " << tx_sz << " type " << type
                    << ": sample outside the block written at (" << bx << ", " << by << ")";
            }
        for (int i = 0; i < n_coded; i++)
            ASSERT_EQ(coeff[i], 0)
                << "size " << tx_sz << " type " << type << ": coefficient " << i << " left nonzero";
        for (int i = n_coded; i < n_coded + kCoefSpare; i++)
            ASSERT_EQ(coeff[i], (coef)kCoefSentinel)
                << "size " << tx_sz << " type " << type << ": coefficient " << i
                << " past the block written";
    }
}

template <typename pixel>
void check_all_slots(const ItxKernels<pixel> &table, const int bit_depth) {
    Rng rng{0x9E3779B97F4A7C15ull ^ (uint64_t)bit_depth};
    for (int sz = 0; sz < N_RECT_TX_SIZES; sz++)
        for (int type = 0; type < N_TX_TYPES_PLUS_LL; type++) {
            if (!slot_present(sz, type)) continue;
            const InvTxfmAddFn<pixel> fn = table.inv_txfm_add[sz][type];
            ASSERT_NE(fn, nullptr) << "size " << sz << " type " << type;
            const int area = (1 << kTxWidthLog2[sz]) * (1 << kTxHeightLog2[sz]);
            check_slot<pixel>(fn, sz, type, bit_depth, rng, area >= 1024 ? 24 : 48);
            if (::testing::Test::HasFatalFailure()) return;
        }
}

template <typename pixel>
bool tables_differ(const ItxKernels<pixel> &a, const ItxKernels<pixel> &b) {
    return memcmp(&a, &b, sizeof(a)) != 0;
}

// Every present slot of the portable table, and of the table the detected CPU
// flags give where it differs, matches the reference model.
template <typename pixel>
void check_tables_at(const int bit_depth) {
    static ItxKernels<pixel> portable, detected;
    init_masked<pixel>(&portable, bit_depth, 0);
    init_masked<pixel>(&detected, bit_depth, ~0u);
    check_all_slots<pixel>(portable, bit_depth);
    if (::testing::Test::HasFatalFailure()) return;
    if (tables_differ(portable, detected)) check_all_slots<pixel>(detected, bit_depth);
}

TEST(ItxKernels, MatchReferenceModel8bpc) { check_tables_at<uint8_t>(8); }
TEST(ItxKernels, MatchReferenceModel10bpc) { check_tables_at<uint16_t>(10); }
TEST(ItxKernels, MatchReferenceModel12bpc) { check_tables_at<uint16_t>(12); }

// A DCT_DCT block with only a DC coefficient gives the same samples through the
// eob-0 shortcut as through the full transform (forced by passing eob 1).
template <typename pixel>
void check_dc_only(const int bit_depth) {
    using coef = coef_t<pixel>;
    static ItxKernels<pixel> table;
    init_masked<pixel>(&table, bit_depth, ~0u);
    const int bitdepth_max = (1 << bit_depth) - 1, lim = 1 << (7 + bit_depth);
    Rng rng{12345u + (uint64_t)bit_depth};
    alignas(16) static coef coeff[32 * 32];
    static pixel a[64 * 64], b[64 * 64];
    for (int sz = 0; sz < N_RECT_TX_SIZES; sz++) {
        const int w = 1 << kTxWidthLog2[sz], h = 1 << kTxHeightLog2[sz];
        const ptrdiff_t stride = w * (ptrdiff_t)sizeof(pixel);
        for (int trial = 0; trial < 40; trial++) {
            const int dc = trial == 0   ? -lim
                           : trial == 1 ? lim - 1
                           : trial < 20 ? rng.range(-lim, lim - 1)
                                        : rng.range(-2000, 2000);
            const int base = rng.range(0, bitdepth_max);
            for (int i = 0; i < w * h; i++)
                a[i] = b[i] = (pixel)(trial & 1 ? rng.range(0, bitdepth_max) : base);
            coeff[0] = (coef)dc;
            table.inv_txfm_add[sz][DCT_DCT](a, stride, coeff, 0, bitdepth_max);
            ASSERT_EQ(coeff[0], 0);
            coeff[0] = (coef)dc;
            table.inv_txfm_add[sz][DCT_DCT](b, stride, coeff, 1, bitdepth_max);
            ASSERT_EQ(memcmp(a, b, sizeof(pixel) * (size_t)(w * h)), 0)
                << "size " << sz << " bit depth " << bit_depth << " dc " << dc;
        }
    }
}

TEST(ItxKernels, DcOnlyPathEqualsFullPath) {
    check_dc_only<uint8_t>(8);
    check_dc_only<uint16_t>(10);
    check_dc_only<uint16_t>(12);
}

// The fill leaves every present slot set and every other slot null, whatever
// the table held before and whichever SIMD levels are allowed.
template <typename pixel>
void check_fill(const int bpc) {
    const unsigned saved_flags = quolt_cpu_flags;
    quolt_cpu_flags = CPU_FLAG_SSE2 | CPU_FLAG_SSSE3 | CPU_FLAG_SSE41;
    for (const unsigned mask : {0u, 1u, 3u, 7u}) {
        static ItxKernels<pixel> table;
        memset(&table, 0xA5, sizeof(table));
        init_masked<pixel>(&table, bpc, mask);
        for (int sz = 0; sz < N_RECT_TX_SIZES; sz++)
            for (int type = 0; type < N_TX_TYPES_PLUS_LL; type++) {
                if (slot_present(sz, type))
                    EXPECT_NE(table.inv_txfm_add[sz][type], nullptr)
                        << "bpc " << bpc << " mask " << mask << " size " << sz << " type " << type;
                else
                    EXPECT_EQ(table.inv_txfm_add[sz][type], nullptr)
                        << "bpc " << bpc << " mask " << mask << " size " << sz << " type " << type;
            }
    }
    quolt_cpu_flags = saved_flags;
}

TEST(ItxKernels, FillSetsExactlyThePresentSlots) {
    check_fill<uint8_t>(8);
    check_fill<uint16_t>(10);
    check_fill<uint16_t>(12);
}

// ---- 1-D transforms ------------------------------------------------------------

enum Kind { KIND_DCT, KIND_ADST, KIND_FLIPADST, KIND_IDENTITY, KIND_WHT };
struct OneD {
    const char *name;
    Itx1dFn fn;
    Kind kind;
    int log2n;
};
const OneD kOneD[] = {
    {"dct4", quolt_inv_dct4_1d_c, KIND_DCT, 2},
    {"dct8", quolt_inv_dct8_1d_c, KIND_DCT, 3},
    {"dct16", quolt_inv_dct16_1d_c, KIND_DCT, 4},
    {"dct32", quolt_inv_dct32_1d_c, KIND_DCT, 5},
    {"dct64", quolt_inv_dct64_1d_c, KIND_DCT, 6},
    {"adst4", quolt_inv_adst4_1d_c, KIND_ADST, 2},
    {"adst8", quolt_inv_adst8_1d_c, KIND_ADST, 3},
    {"adst16", quolt_inv_adst16_1d_c, KIND_ADST, 4},
    {"flipadst4", quolt_inv_flipadst4_1d_c, KIND_FLIPADST, 2},
    {"flipadst8", quolt_inv_flipadst8_1d_c, KIND_FLIPADST, 3},
    {"flipadst16", quolt_inv_flipadst16_1d_c, KIND_FLIPADST, 4},
    {"identity4", quolt_inv_identity4_1d_c, KIND_IDENTITY, 2},
    {"identity8", quolt_inv_identity8_1d_c, KIND_IDENTITY, 3},
    {"identity16", quolt_inv_identity16_1d_c, KIND_IDENTITY, 4},
    {"identity32", quolt_inv_identity32_1d_c, KIND_IDENTITY, 5},
    {"wht4", quolt_inv_wht4_1d_c, KIND_WHT, 2},
};

// Every 1-D transform against the reference model, at the clamp ranges of the
// three bit depths (16, 18 and 20 bits) with inputs up to 2^19 in magnitude,
// over strides other than 1. The 64-point DCT must ignore whatever inputs 32
// to 63 hold; elements between the strided positions must stay untouched.
TEST(Itx1d, MatchReferenceModel) {
    Rng rng{0xC0FFEEu};
    static int32_t line[64 * 5];
    static int32_t orig[64 * 5];
    for (const OneD &t : kOneD) {
        const int n = 1 << t.log2n;
        for (const int r : {16, 18, 20}) {
            const int max = (1 << (r - 1)) - 1, min = -max - 1;
            for (int trial = 0; trial < 300; trial++) {
                const ptrdiff_t stride = trial % 3 == 0 ? 1 : trial % 3 == 1 ? 2 : 5;
                const int mag = trial % 3 == 0 ? 1 << 19 : trial % 3 == 1 ? max : 1 << (r - 6);
                for (int i = 0; i < 64 * 5; i++) orig[i] = line[i] = (int32_t)rng.next();
                Ref ref;
                memset(ref.T, 0, sizeof(ref.T));
                const int coded = t.kind == KIND_DCT && n == 64 ? 32 : n;
                for (int i = 0; i < n; i++) {
                    const int32_t v = rng.range(-mag, mag);
                    if (i < coded) {
                        line[i * stride] = orig[i * stride] = v;
                        ref.T[i] = v;
                    }
                }
                switch (t.kind) {
                case KIND_DCT: ref.dct(t.log2n, r); break;
                case KIND_ADST:
                case KIND_FLIPADST: ref.adst(t.log2n, r); break;
                case KIND_IDENTITY: ref.identity(t.log2n); break;
                case KIND_WHT: ref.wht(0); break;
                }
                t.fn(line, stride, min, max);
                for (int i = 0; i < n; i++) {
                    const int64_t want = t.kind == KIND_FLIPADST ? ref.T[n - 1 - i] : ref.T[i];
                    ASSERT_EQ(line[i * stride], want)
                        << t.name << " r " << r << " trial " << trial << " output " << i;
                }
                for (int i = 0; i < 64 * 5; i++) {
                    if (i % stride != 0 || i / stride >= n) {
                        ASSERT_EQ(line[i], orig[i])
                            << t.name << ": wrote between the line's positions";
                    }
                }
            }
        }
    }
}

}  // namespace
