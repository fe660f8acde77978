// Records of the adaptive CDF sets: every probability table of the
// entropy-coded syntax, and the handle that shares a set between frames.
//
// Entry format (see msac.h): an array for N symbols holds N - 1 values, each
// 32768 minus the cumulative probability, then the adaptation counter (entry
// N - 1), then padding up to the array's width (2, 4, 8 or 16 entries).
// Padding is zero in the default sets; vector decoding routines may rewrite
// it, and no decision ever depends on it.
//
// Alignment: 16-entry arrays start on 32-byte boundaries, 8-entry arrays on
// 16-byte, 4-entry arrays on 8-byte and booleans on 4-byte boundaries. Each
// part is ordered from the widest arrays to the narrowest, so the alignment
// follows from the part's own 32-byte alignment without gaps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quolt/quolt.h"

// Mode syntax. Index conventions that differ from the AV1 tables:
//   partition [PartitionLevel: 128, 64, 32, 16, 8][context]
//   uv_mode [cfl allowed][y mode]; palette_size/palette_color [plane type]
//   palette_color [plane type][palette size - 2][color context]
//   tx_depth [largest tx size: 8x8, 16x16, 32x32, 64x64][context]
//   motion_mode, use_obmc, use_filter_intra [BlockShape]
//   wedge_index, compound_type, wedge_inter_intra [wedge size context]
//   y_mode, inter_intra, inter_intra_mode [size group]; size group 0 of the
//     inter-intra arrays is never read
//   delta_lf [0] single, [1 + i] per loop-filter component i
//   single_ref, comp_ref, comp_bwd_ref, uni_comp_ref [which ref][context]
//   interp_filter [direction][context]; txfm_split [ctx / 3][ctx % 3]
struct alignas(32) ModeCdfs {
    uint16_t y_mode[4][16];
    uint16_t uv_mode[2][13][16];
    uint16_t wedge_index[9][16];
    uint16_t partition[5][4][16];
    uint16_t cfl_alpha[6][16];
    uint16_t inter_tx_type_set1[2][16];
    uint16_t inter_tx_type_set2[16];
    uint16_t intra_tx_type_set1[2][13][8];
    uint16_t intra_tx_type_set2[3][13][8];
    uint16_t cfl_sign[8];
    uint16_t angle_delta[8][8];
    uint16_t filter_intra_mode[8];
    uint16_t compound_mode[8][8];
    uint16_t segment_id[3][8];
    uint16_t palette_size[2][7][8];
    uint16_t palette_color[2][7][5][8];
    uint16_t interp_filter[2][8][4];
    uint16_t tx_depth[4][3][4];
    uint16_t motion_mode[22][4];
    uint16_t delta_q[4];
    uint16_t delta_lf[5][4];
    uint16_t inter_intra_mode[4][4];
    uint16_t restoration_type[4];
    uint16_t use_wiener[2];
    uint16_t use_sgrproj[2];
    uint16_t inter_intra[7][2];
    uint16_t wedge_inter_intra[7][2];
    uint16_t inter_tx_type_set3[4][2];
    uint16_t use_filter_intra[22][2];
    uint16_t new_mv[6][2];
    uint16_t zero_mv[2][2];
    uint16_t ref_mv[6][2];
    uint16_t drl_mode[3][2];
    uint16_t is_inter[4][2];
    uint16_t comp_mode[5][2];
    uint16_t comp_ref_type[5][2];
    uint16_t compound_idx[6][2];
    uint16_t comp_group_idx[6][2];
    uint16_t compound_type[9][2];
    uint16_t single_ref[6][3][2];
    uint16_t comp_ref[3][3][2];
    uint16_t comp_bwd_ref[2][3][2];
    uint16_t uni_comp_ref[3][3][2];
    uint16_t txfm_split[7][3][2];
    uint16_t skip[3][2];
    uint16_t skip_mode[3][2];
    uint16_t segment_id_predicted[3][2];
    uint16_t use_obmc[22][2];
    uint16_t palette_y_mode[7][3][2];
    uint16_t palette_uv_mode[2][2];
    uint16_t intrabc[2];
};

// Coefficient syntax; tx is the transform-size context 0..4, pt the plane
// type (0 luma, 1 chroma). coeff_br has transform-size contexts 0..3 only;
// eob_extra is indexed by the end-of-block class 2..10 (0 and 1 never read).
struct alignas(32) CoefCdfs {
    uint16_t eob_pt_16[2][2][8];
    uint16_t eob_pt_32[2][2][8];
    uint16_t eob_pt_64[2][2][8];
    uint16_t eob_pt_128[2][2][8];
    uint16_t eob_pt_256[2][2][16];
    uint16_t eob_pt_512[2][16];
    uint16_t eob_pt_1024[2][16];
    uint16_t coeff_base_eob[5][2][4][4];
    uint16_t coeff_base[5][2][41][4];
    uint16_t coeff_br[4][2][21][4];
    uint16_t eob_extra[5][2][11][2];
    uint16_t txb_skip[5][13][2];
    uint16_t dc_sign[2][3][2];
};

struct alignas(32) MvComponentCdfs {
    uint16_t mv_class[16];
    uint16_t mv_class0_fr[2][4];
    uint16_t mv_fr[4];
    uint16_t mv_class0_hp[2];
    uint16_t mv_hp[2];
    uint16_t mv_class0_bit[2];
    uint16_t mv_bit[10][2];
    uint16_t mv_sign[2];
};

struct alignas(32) MvCdfs {
    MvComponentCdfs comp[2];
    uint16_t mv_joint[4];
};

struct alignas(32) CdfSet {
    ModeCdfs mode;
    uint16_t kf_y_mode[5][5][16];  // [above context][left context]
    CoefCdfs coef;
    MvCdfs mv;   // ordinary motion vectors
    MvCdfs dmv;  // intra block copy vectors
};

// A shared CDF set, or one of the four default sets.
struct CdfHandle {
    quolt::RefObject *ref;  // the pooled buffer of the set, or null for a default set
    union {
        CdfSet *cdf;             // with ref: the set in that buffer
        uintptr_t default_set;   // without ref: default set number 0..3
    };
    // The set's progress word (frame threading only), or null: 0 while the
    // set is being adapted, 1 when complete, TILE_ERROR when its frame failed.
    std::atomic<unsigned> *progress;
};
