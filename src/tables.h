// Constant tables shared by the block decoder and the kernels. The contents
// are generated (scripts/gen_tables.py); this header states how each table is
// arranged and indexed.
#pragma once

#include <cstdint>

#include "levels.h"
#include "quolt/quolt.h"

// Interpolation filter sets of quolt_mc_subpel_filters.
enum SubpelFilterSetValue : uint8_t {
    SUBPEL_FILTER_REGULAR, SUBPEL_FILTER_SMOOTH, SUBPEL_FILTER_SHARP,
    SUBPEL_FILTER_REGULAR_4TAP, SUBPEL_FILTER_SMOOTH_4TAP, SUBPEL_FILTER_BILINEAR,
    N_SUBPEL_FILTER_SETS,
};

// ---- block, transform and coefficient tables ---------------------------------

// Width and height of a block in 4x4 units, then their log2, by BlockShape.
extern const uint8_t quolt_block_dimensions[N_BS_SIZES][4];

// Geometry of a transform size; sizes in 4x4 units.
struct TxfmDimensions {
    uint8_t w, h;      // width and height
    uint8_t lw, lh;    // their log2
    uint8_t min, max;  // the smaller and the larger log2: square sizes inside and around
    uint8_t sub;       // TransformSize of one step of transform splitting
    uint8_t ctx;       // coefficient context class, (min + max + 1) >> 1
};
extern const TxfmDimensions quolt_txfm_dimensions[N_RECT_TX_SIZES];

// Largest transform by BlockShape: [0] luma, [1] 4:2:0 chroma, [2] 4:2:2
// chroma, [3] 4:4:4 chroma (chroma at most 32x32). Block sizes that cannot be
// coded in 4:2:2 hold 0 there.
extern const uint8_t quolt_max_txfm_size_for_bs[N_BS_SIZES][4];

// BlockShapes a partition produces, by level and kind: [0] the first (or only)
// size, [1] for the three-block kinds the other size; 0 where unused.
extern const uint8_t quolt_block_sizes[N_BL_LEVELS][N_PARTITIONS][2];

// The largest partition symbol by level.
extern const uint8_t quolt_partition_type_count[N_BL_LEVELS];

// Partition context values a partition leaves in the above [0] and left [1]
// context: bit 4 - k is set when the blocks along that edge are narrower
// (above) or shorter (left) than the blocks of level k; 255 for partitions
// that cannot occur.
extern const uint8_t quolt_al_part_ctx[2][N_BL_LEVELS][N_PARTITIONS];

// Luma mode CDF context by BlockShape.
extern const uint8_t quolt_ymode_size_context[N_BS_SIZES];

// Key-frame mode context by neighbouring intra mode.
extern const uint8_t quolt_intra_mode_context[N_INTRA_PRED_MODES];

// Wedge-index CDF context by BlockShape (0 for sizes without wedges).
extern const uint8_t quolt_wedge_ctx_lut[N_BS_SIZES];

// The single modes (InterPredModeValue) of both vectors of a compound mode.
extern const uint8_t quolt_comp_inter_pred_modes[N_COMP_INTER_PRED_MODES][2];

// FilterPair slot by [horizontal][vertical] filter type.
extern const uint8_t quolt_filter_2d[4][4];

// (vertical, horizontal) filter types of each FilterPair slot.
extern const uint8_t quolt_filter_dir[N_2D_FILTERS][2];

// TxClassValue of each transform type.
extern const uint8_t quolt_tx_type_class[N_TX_TYPES_PLUS_LL];

// Transform types of each transform set in symbol order: [0, 5) the five-type
// intra set (its first two the two-type inter set), [5, 12) the seven-type
// intra set, [12, 24) the twelve-type and [24, 40) the sixteen-type inter set.
extern const uint8_t quolt_tx_types_per_set[40];

// Transform type implied by a chroma intra mode (CFL included).
extern const uint8_t quolt_txtp_from_uvmode[N_UV_INTRA_PRED_MODES];

// Intra mode a filter-intra mode counts as.
extern const uint8_t quolt_filter_mode_to_y_mode[N_FILTER_INTRA_PRED_MODES];

// All-zero context of a luma transform block smaller than its block, by
// (top, left) neighbour levels limited to 4.
extern const uint8_t quolt_skip_ctx[5][5];

// Base-level context offsets by [square, wide, tall][row][column], both
// limited to 4.
extern const uint8_t quolt_lo_ctx_offsets[3][5][5];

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

// The identity warp model: matrix {0, 0, 1 << 16, 0, 0, 1 << 16}, no shear.
extern const quolt::WmParams quolt_default_wm_params;
