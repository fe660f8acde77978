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
// 10 bits only.
void quolt_itx_dsp_init_8bpc(ItxKernels<uint8_t> *c, int bpc);
void quolt_itx_dsp_init_16bpc(ItxKernels<uint16_t> *c, int bpc);
