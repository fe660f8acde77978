// The AV1 inverse transform process, written in its own shape (permutations,
// butterfly steps, row and column passes) with 64-bit arithmetic, and the
// reconstruction's clipped addition. It also tells whether a block stays
// inside the ranges the AV1 conformance rules set for the intermediate values:
// every rotation result within the clamp range of its pass, the 4-point ADST's
// products and sums within it plus 12 bits (its first difference within it
// plus 1), and a lossless block's residual within 1 + bit depth bits. Shared
// by the portable kernels' tests and the kernel checker.
#pragma once

#include <cstdint>

namespace quolt_test {

// The array T the 1-D processes work on, and whether every value so far was
// inside the conformance ranges.
struct ItxModel {
    int64_t T[64];
    bool in_range = true;

    void dct(int n, int r);    // 2^n points, clamp range r bits
    void adst(int n, int r);   // 2^n = 4, 8 or 16 points
    void identity(int n);      // 2^n = 4 to 32 points
    void wht(int shift);       // 4 points, inputs shifted right by `shift` first
    void check(int64_t v, int bits);

  private:
    int r_cur = 16;
    void B(int a, int b, int angle, int flip);
    void H(int a, int b, int flip, int r);
    void dct_permutation(int n);
    void adst_input_permutation(int n);
    void adst_output_permutation(int n);
    void adst4(int r);
    void adst8(int r);
    void adst16(int r);
};

// Reconstructs one transform block of TransformSize tx_sz and TransformType
// type (WHT_WHT for lossless): dequant[i][j] is the coefficient of row i,
// column j; pred (row-major, row length w) receives clip(pred + residual).
// Returns whether the block stayed inside the conformance ranges.
bool itx_reference(const int64_t dequant[64][64], int tx_sz, int type, int bit_depth,
                   int64_t *pred);

} // namespace quolt_test
