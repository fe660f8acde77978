// Inverse-transform kernel table.
//
// One kernel per transform size (TransformSize, 19) and transform type
// (TransformType, 16, plus WHT_WHT = 16 for lossless 4x4 blocks). Slot
// [size][type] is named after its row (horizontal) transform first: the
// DCT-row, ADST-column kernel serves ADST_DCT. 156 slots are filled; the
// others, size-and-type pairs that no block can have, stay null.
//
// Kernel contract:
// - adds the inverse transform of the coefficient block to the w x h samples
//   at dst (rows `stride` bytes apart), clipping to [0, bitdepth_max]
//   (the 8-bit kernels receive 255 and clip to it);
// - the stride is a multiple of 16 bytes, and a block whose rows are 16 bytes
//   or more starts on a 16-byte boundary, as blocks of a picture do: the SIMD
//   routines may access such rows with aligned 16-byte loads and stores;
// - coefficients are stored column by column, min(h, 32) per column, for the
//   first min(w, 32) columns: coefficient (x, y) at coeff[x * min(h, 32) + y].
//   The block starts on a 16-byte boundary;
// - eob is the scan position of the last nonzero coefficient (0: only the DC
//   coefficient may be nonzero) and is never negative: blocks without nonzero
//   coefficients are not passed. Kernels use it only to skip work;
// - on return every coefficient of the block is zero;
// - nothing else is touched, so kernels for different blocks may run at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common.h"
#include "levels.h"

template <typename pixel>
using InvTxfmAddFn = void (*)(pixel *dst, ptrdiff_t stride, coef_t<pixel> *coeff, int eob,
                              int bitdepth_max);

template <typename pixel>
struct ItxKernels {
    InvTxfmAddFn<pixel> inv_txfm_add[N_RECT_TX_SIZES][N_TX_TYPES_PLUS_LL];
};

// Fill the table: clear it, store the portable kernels, then the SIMD routines
// that effective_cpu_flags() allows. `bpc` is the stream's bit depth (8 for the
// 8-bit table, 10 or 12 for a 16-bit table); the 16-bit SIMD routines serve
// 10 bits only. The lossless 4x4 slot holds its SSE2 routine at every CPU
// mask.
void quolt_itx_dsp_init_8bpc(ItxKernels<uint8_t> *c, int bpc);
void quolt_itx_dsp_init_16bpc(ItxKernels<uint16_t> *c, int bpc);
// The portable kernels alone, in every filled slot: the oracle of the SIMD
// routines.
void quolt_itx_dsp_init_c_8bpc(ItxKernels<uint8_t> *c);
void quolt_itx_dsp_init_c_16bpc(ItxKernels<uint16_t> *c);

// ---- the filled slots -------------------------------------------------------
// X(row, col, type, has_dconly, size, w, h, shift) for every filled slot but
// the lossless one. The type lists follow the transform sets a block of each
// size can use.
#define QUOLT_ITX_TYPES_DCT(X, ...) X(dct, dct, DCT_DCT, 1, __VA_ARGS__)
#define QUOLT_ITX_TYPES_DCT_IDTX(X, ...) \
    QUOLT_ITX_TYPES_DCT(X, __VA_ARGS__)  \
    X(identity, identity, IDTX, 0, __VA_ARGS__)
#define QUOLT_ITX_TYPES_12(X, ...)                           \
    QUOLT_ITX_TYPES_DCT_IDTX(X, __VA_ARGS__)                 \
    X(dct, adst, ADST_DCT, 0, __VA_ARGS__)                   \
    X(adst, dct, DCT_ADST, 0, __VA_ARGS__)                   \
    X(adst, adst, ADST_ADST, 0, __VA_ARGS__)                 \
    X(dct, flipadst, FLIPADST_DCT, 0, __VA_ARGS__)           \
    X(flipadst, dct, DCT_FLIPADST, 0, __VA_ARGS__)           \
    X(flipadst, flipadst, FLIPADST_FLIPADST, 0, __VA_ARGS__) \
    X(flipadst, adst, ADST_FLIPADST, 0, __VA_ARGS__)         \
    X(adst, flipadst, FLIPADST_ADST, 0, __VA_ARGS__)         \
    X(identity, dct, V_DCT, 0, __VA_ARGS__)                  \
    X(dct, identity, H_DCT, 0, __VA_ARGS__)
#define QUOLT_ITX_TYPES_16(X, ...)                    \
    QUOLT_ITX_TYPES_12(X, __VA_ARGS__)                \
    X(identity, adst, V_ADST, 0, __VA_ARGS__)         \
    X(adst, identity, H_ADST, 0, __VA_ARGS__)         \
    X(identity, flipadst, V_FLIPADST, 0, __VA_ARGS__) \
    X(flipadst, identity, H_FLIPADST, 0, __VA_ARGS__)
#define QUOLT_ITX_SLOTS(X)                            \
    QUOLT_ITX_TYPES_16(X, TX_4X4, 4, 4, 0)            \
    QUOLT_ITX_TYPES_16(X, TX_8X8, 8, 8, 1)            \
    QUOLT_ITX_TYPES_12(X, TX_16X16, 16, 16, 2)        \
    QUOLT_ITX_TYPES_DCT_IDTX(X, TX_32X32, 32, 32, 2)  \
    QUOLT_ITX_TYPES_DCT(X, TX_64X64, 64, 64, 2)       \
    QUOLT_ITX_TYPES_16(X, RTX_4X8, 4, 8, 0)           \
    QUOLT_ITX_TYPES_16(X, RTX_8X4, 8, 4, 0)           \
    QUOLT_ITX_TYPES_16(X, RTX_8X16, 8, 16, 1)         \
    QUOLT_ITX_TYPES_16(X, RTX_16X8, 16, 8, 1)         \
    QUOLT_ITX_TYPES_DCT_IDTX(X, RTX_16X32, 16, 32, 1) \
    QUOLT_ITX_TYPES_DCT_IDTX(X, RTX_32X16, 32, 16, 1) \
    QUOLT_ITX_TYPES_DCT(X, RTX_32X64, 32, 64, 1)      \
    QUOLT_ITX_TYPES_DCT(X, RTX_64X32, 64, 32, 1)      \
    QUOLT_ITX_TYPES_16(X, RTX_4X16, 4, 16, 1)         \
    QUOLT_ITX_TYPES_16(X, RTX_16X4, 16, 4, 1)         \
    QUOLT_ITX_TYPES_DCT_IDTX(X, RTX_8X32, 8, 32, 2)   \
    QUOLT_ITX_TYPES_DCT_IDTX(X, RTX_32X8, 32, 8, 2)   \
    QUOLT_ITX_TYPES_DCT(X, RTX_16X64, 16, 64, 2)      \
    QUOLT_ITX_TYPES_DCT(X, RTX_64X16, 64, 16, 2)

// ---- SIMD routines ----------------------------------------------------------
// quolt_inv_txfm_add_<row>_<col>_<w>x<h>_8bpc_ssse3, one for every slot of
// the list: the slot's arguments (bitdepth_max is not read) and results; the
// coefficient block is read with aligned 16-byte loads; rows of 16 samples
// and more are read and written as aligned 16-byte vectors, so for w >= 16
// dst and stride are multiples of 16. Nothing outside the w x h samples and
// the coefficients of the block is read or written.
#define QUOLT_ITX_DECLARE_SSSE3(row, col, type, has_dconly, size, w, h, shift)               \
    void quolt_inv_txfm_add_##row##_##col##_##w##x##h##_8bpc_ssse3(                            \
        uint8_t *dst, ptrdiff_t stride, int16_t *coeff, int eob, int bitdepth_max);
QUOLT_ITX_SLOTS(QUOLT_ITX_DECLARE_SSSE3)
#undef QUOLT_ITX_DECLARE_SSSE3
// quolt_inv_txfm_add_<row>_<col>_<w>x<h>_16bpc_sse4, one for every slot of
// the list, for 10-bit samples only: the slot's arguments and results at 10
// bits (bitdepth_max is not read; samples clip to [0, 1023]) for blocks whose
// column-pass values fit in 16 bits, as those of conforming 10-bit streams
// do. The coefficient block is read with aligned 16-byte loads; rows of 8
// samples and more are read and written as aligned 16-byte vectors, so for
// w >= 8 dst and stride are multiples of 16. Nothing outside the w x h
// samples and the coefficients of the block is read or written.
#define QUOLT_ITX_DECLARE_SSE4(row, col, type, has_dconly, size, w, h, shift)                \
    void quolt_inv_txfm_add_##row##_##col##_##w##x##h##_16bpc_sse4(                            \
        uint16_t *dst, ptrdiff_t stride, int32_t *coeff, int eob, int bitdepth_max);
QUOLT_ITX_SLOTS(QUOLT_ITX_DECLARE_SSE4)
#undef QUOLT_ITX_DECLARE_SSE4
// The lossless 4x4 slots (eob not read): 16-bit wrapping arithmetic for
// 8-bit samples; 32-bit arithmetic, saturated to 16 bits before the add and
// clipped to [0, bitdepth_max], for 16-bit samples.
void quolt_inv_txfm_add_wht_wht_4x4_8bpc_sse2(uint8_t *dst, ptrdiff_t stride, int16_t *coeff,
                                              int eob, int bitdepth_max);
void quolt_inv_txfm_add_wht_wht_4x4_16bpc_sse2(uint16_t *dst, ptrdiff_t stride, int32_t *coeff,
                                               int eob, int bitdepth_max);

