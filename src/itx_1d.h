// One-dimensional inverse transforms on int32 lines.
//
// Every function transforms the N values c[0], c[stride], ..., c[(N - 1) * stride]
// in place (stride counts int32 elements). Butterfly sums and differences are
// clamped to [min, max]; rotation results are not. ADST4, the identity
// transforms and the Walsh-Hadamard butterfly ignore the range. The arithmetic
// stays inside 32 bits for inputs of magnitude up to 2^19, the widest range a
// 12-bit stream can produce.
//
// The 64-point DCT reads inputs 0 to 31 only (positions 32 to 63 are treated as
// zero whatever they hold) and writes all 64 positions.
#pragma once

#include <cstddef>
#include <cstdint>

using Itx1dFn = void (*)(int32_t *c, ptrdiff_t stride, int min, int max);

void quolt_inv_dct4_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);
void quolt_inv_dct8_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);
void quolt_inv_dct16_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);
void quolt_inv_dct32_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);
void quolt_inv_dct64_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);

void quolt_inv_adst4_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);
void quolt_inv_adst8_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);
void quolt_inv_adst16_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);

// The ADST with its outputs in reverse order: output N - 1 - i is the ADST's
// output i.
void quolt_inv_flipadst4_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);
void quolt_inv_flipadst8_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);
void quolt_inv_flipadst16_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);

// Scaling by sqrt(2), 2, 2 * sqrt(2) and 4 (Q12).
void quolt_inv_identity4_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);
void quolt_inv_identity8_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);
void quolt_inv_identity16_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);
void quolt_inv_identity32_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);

// The lossless Walsh-Hadamard butterfly, without any input scaling.
void quolt_inv_wht4_1d_c(int32_t *c, ptrdiff_t stride, int min, int max);
