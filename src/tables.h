// Constant tables shared by the block decoder and the kernels. The contents
// are generated (scripts/gen_tables.py); this header states how each table is
// arranged and indexed.
#pragma once

#include <cstdint>

#include "levels.h"

// Interpolation filter sets of quolt_mc_subpel_filters.
enum SubpelFilterSetValue : uint8_t {
    SUBPEL_FILTER_REGULAR, SUBPEL_FILTER_SMOOTH, SUBPEL_FILTER_SHARP,
    SUBPEL_FILTER_REGULAR_4TAP, SUBPEL_FILTER_SMOOTH_4TAP, SUBPEL_FILTER_BILINEAR,
    N_SUBPEL_FILTER_SETS,
};

// ---- prediction and filter tables ------------------------------------------

// Film-grain Gaussian noise, indexed by an 11-bit random value.
extern const int16_t quolt_gaussian_sequence[2048];

// Overlapped-block weights of the neighbour's prediction: for n = 2, 4, 8, 16,
// 32 the n weights at [n, 2n); [0] and [1] are 0.
extern const uint8_t quolt_obmc_masks[64];

// Filter-intra taps by mode: four groups of 16 bytes; group g holds, for each
// of the 8 outputs of a 4x2 cell in order, the taps of neighbours 2g and
// 2g + 1 (0 top-left, 1..4 above, 5..6 left, 7 unused and 0).
extern const int8_t quolt_filter_intra_taps[N_FILTER_INTRA_PRED_MODES][64];

// Directional-prediction step per two degrees: index with angle >> 1.
extern const uint16_t quolt_dr_intra_derivative[44];

// Smooth-prediction weights of size n at [n, 2n) for n = 2, 4, ..., 64.
extern const uint8_t quolt_sm_weights[128];

// Super-resolution filters by phase, taps negated (each row sums to -128).
extern const int8_t quolt_resize_filter[64][8];

// Warp filters by offset (each row sums to 128).
extern const int8_t quolt_mc_warp_filter[193][8];

// Sub-pixel filters by SubpelFilterSet and position 1..15 (at [pos - 1]),
// taps halved (each row sums to 64); tap k weighs the sample k - 3 away.
extern const int8_t quolt_mc_subpel_filters[N_SUBPEL_FILTER_SETS][15][8];

// Self-guided filter: 256 minus the A coefficient for each z in 0..255.
extern const uint8_t quolt_sgr_x_by_x[256];

// Self-guided strengths by parameter set: [0] the 5x5 pass, [1] the 3x3 pass,
// 0 where the pass is skipped.
extern const uint16_t quolt_sgr_params[16][2];

// CDEF tap offsets (distance 1, 2) for a buffer with rows of 12 elements; the
// entry for direction d is [d + 2], so d - 2 and d + 2 need no wrapping.
extern const int8_t quolt_cdef_directions[12][2];
