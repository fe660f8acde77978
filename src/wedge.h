// Wedge and inter-intra blend masks, built once per process.
#pragma once

#include <cstdint>

#include "levels.h"

// Layout classes of the mask tables.
enum MaskLayoutClass : uint8_t {
    MASK_LAYOUT_FULL = 0,  // luma, and chroma of 4:4:4
    MASK_LAYOUT_I422 = 1,  // (W/2) x H
    MASK_LAYOUT_I420 = 2,  // (W/2) x (H/2)
};

// Wedge masks (weights 0..64, rows of the mask width) by [BlockShape][layout
// class][sign][wedge index]. Full-resolution masks ignore the sign (both
// point at the sign-0 mask, the decoder swaps the predictions for sign 1);
// a chroma mask at [class][r] is the subsampled sign-0 mask with rounding
// bit r, i.e. for sign 1 it is 64 minus the subsampled sign-1 mask. Only the
// nine wedge sizes (8x8 to 32x32, no 4:1 shapes) are set; others are null.
// Null until quolt_init_wedge_masks has run.
extern const uint8_t *quolt_wedge_masks[N_BS_SIZES][3][2][16];

// Smooth inter-intra masks by [BlockShape][layout class][inter-intra mode],
// read with a stride of the (plane) block width over the block height; set
// for 8x8, 8x16, 16x8, 16x16, 16x32, 32x16 and 32x32, null elsewhere. The
// pointers are constant; the masks hold their values once
// quolt_init_interintra_masks has run.
extern const uint8_t *const quolt_ii_masks[N_BS_SIZES][3][N_INTER_INTRA_PRED_MODES];

// Fill the masks; each must run once per process before any decoding.
void quolt_init_wedge_masks();
void quolt_init_interintra_masks();
