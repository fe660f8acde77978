// Warped-motion models: shear derivation with its validity test, the
// translation that moves a block's centre by its vector, and the least-squares
// fit of a block's local model to its neighbours' sample points.
#pragma once

#include <cstdint>

#include "quolt/quolt.h"
#include "refmvs.h"

// Div_Lut of the AV1 decoding process: 257 entries, 16384 down to 8192.
extern const uint16_t quolt_div_lut[257];

// Derives alpha, beta, gamma and delta from the matrix (unless matrix[2] <= 0).
// 0 when the model can be used for warping, 1 when not.
int quolt_get_shear_params(quolt::WmParams *wm);

// Sets matrix[0] and matrix[1] so that the centre of the block at (bx4, by4)
// of bw4 x bh4 (4x4 units) moves by `mv` (1/8 sample).
void quolt_set_affine_mv2d(int bw4, int bh4, Mv mv, quolt::WmParams *wm, int bx4, int by4);

// Fits matrix[0..5] to np (at most 8) sample points: pts[i][0] is a
// neighbour's point and pts[i][1] that point moved by the neighbour's vector,
// (x, y) in 1/8 sample relative to the block's top-left corner. 0 on success,
// 1 when there is no fit (the record is left untouched). `type` is not
// written.
int quolt_find_affine_int(const int (*pts)[2][2], int np, int bw4, int bh4, Mv mv,
                          quolt::WmParams *wm, int bx4, int by4);
