// Enumerations of the decoding process shared by many modules. Values follow
// the AV1 syntax where it defines them; block shapes run largest first.
#pragma once

#include <cstdint>

enum ChromaLayoutValue : uint8_t { LAYOUT_I400 = 0, LAYOUT_I420 = 1, LAYOUT_I422 = 2, LAYOUT_I444 = 3 };

enum ObuTypeValue : uint8_t {
    OBU_SEQUENCE_HEADER = 1,
    OBU_TEMPORAL_DELIMITER = 2,
    OBU_FRAME_HEADER = 3,
    OBU_TILE_GROUP = 4,
    OBU_METADATA = 5,
    OBU_FRAME = 6,
    OBU_REDUNDANT_FRAME_HEADER = 7,
    OBU_TILE_LIST = 8,
    OBU_PADDING = 15,
};

enum FrameTypeValue : uint8_t { FRAME_TYPE_KEY = 0, FRAME_TYPE_INTER = 1, FRAME_TYPE_INTRA = 2, FRAME_TYPE_SWITCH = 3 };

// BlockShape: the 22 block sizes, largest first.
enum BlockShapeValue : uint8_t {
    BS_128x128, BS_128x64, BS_64x128, BS_64x64, BS_64x32, BS_64x16, BS_32x64, BS_32x32,
    BS_32x16, BS_32x8, BS_16x64, BS_16x32, BS_16x16, BS_16x8, BS_16x4, BS_8x32,
    BS_8x16, BS_8x8, BS_8x4, BS_4x16, BS_4x8, BS_4x4,
    N_BS_SIZES,
};

// TransformSize, in the AV1 order.
enum TransformSizeValue : uint8_t {
    TX_4X4, TX_8X8, TX_16X16, TX_32X32, TX_64X64,
    RTX_4X8, RTX_8X4, RTX_8X16, RTX_16X8, RTX_16X32, RTX_32X16, RTX_32X64, RTX_64X32,
    RTX_4X16, RTX_16X4, RTX_8X32, RTX_32X8, RTX_16X64, RTX_64X16,
    N_RECT_TX_SIZES,
};
enum { N_TX_SIZES = 5 };

// TransformType, in the AV1 order, with the lossless Walsh-Hadamard type as 16.
// The first word names the vertical (column) transform, as in AV1.
enum TransformTypeValue : uint8_t {
    DCT_DCT, ADST_DCT, DCT_ADST, ADST_ADST, FLIPADST_DCT, DCT_FLIPADST, FLIPADST_FLIPADST,
    ADST_FLIPADST, FLIPADST_ADST, IDTX, V_DCT, H_DCT, V_ADST, H_ADST, V_FLIPADST, H_FLIPADST,
    WHT_WHT,
    N_TX_TYPES_PLUS_LL,
};
enum { N_TX_TYPES = 16 };

enum TxClassValue : uint8_t { TX_CLASS_2D = 0, TX_CLASS_H = 1, TX_CLASS_V = 2 };

enum PartitionLevelValue : uint8_t { BL_128X128, BL_64X64, BL_32X32, BL_16X16, BL_8X8, N_BL_LEVELS };

enum PartitionKindValue : uint8_t {
    PARTITION_NONE, PARTITION_H, PARTITION_V, PARTITION_SPLIT, PARTITION_T_TOP_SPLIT,
    PARTITION_T_BOTTOM_SPLIT, PARTITION_T_LEFT_SPLIT, PARTITION_T_RIGHT_SPLIT, PARTITION_H4,
    PARTITION_V4,
    N_PARTITIONS,
};

// Luma intra modes (AV1 order), and the chroma-only CfL mode.
enum IntraModeValue : uint8_t {
    DC_PRED, VERT_PRED, HOR_PRED, DIAG_DOWN_LEFT_PRED, DIAG_DOWN_RIGHT_PRED, VERT_RIGHT_PRED,
    HOR_DOWN_PRED, HOR_UP_PRED, VERT_LEFT_PRED, SMOOTH_PRED, SMOOTH_V_PRED, SMOOTH_H_PRED,
    PAETH_PRED,
    N_INTRA_PRED_MODES,
    CFL_PRED = N_INTRA_PRED_MODES,
    N_UV_INTRA_PRED_MODES,
};

enum FilterIntraModeValue : uint8_t {
    FILTER_DC_PRED, FILTER_V_PRED, FILTER_H_PRED, FILTER_D157_PRED, FILTER_PAETH_PRED,
    N_FILTER_INTRA_PRED_MODES,
};

// Interpolation filter types as coded (0 regular, 1 smooth, 2 sharp, 3 bilinear, 4 switchable).
enum InterpFilterValue : uint8_t {
    FILTER_8TAP_REGULAR, FILTER_8TAP_SMOOTH, FILTER_8TAP_SHARP, FILTER_BILINEAR, FILTER_SWITCHABLE,
    N_SWITCHABLE_FILTERS = 3,
};

// FilterPair slots of the motion-compensation tables; the first word names the
// horizontal filter.
enum FilterPairValue : uint8_t {
    FILTER_2D_8TAP_REGULAR, FILTER_2D_8TAP_REGULAR_SMOOTH, FILTER_2D_8TAP_REGULAR_SHARP,
    FILTER_2D_8TAP_SHARP_REGULAR, FILTER_2D_8TAP_SHARP_SMOOTH, FILTER_2D_8TAP_SHARP,
    FILTER_2D_8TAP_SMOOTH_REGULAR, FILTER_2D_8TAP_SMOOTH, FILTER_2D_8TAP_SMOOTH_SHARP,
    FILTER_2D_BILINEAR,
    N_2D_FILTERS,
};

enum WarpedMotionTypeValue : uint8_t { WM_TYPE_IDENTITY, WM_TYPE_TRANSLATION, WM_TYPE_ROT_ZOOM, WM_TYPE_AFFINE };

enum RestorationTypeValue : uint8_t { RESTORATION_NONE, RESTORATION_WIENER, RESTORATION_SGRPROJ, RESTORATION_SWITCHABLE };

enum MotionModeValue : uint8_t { MM_TRANSLATION, MM_OBMC, MM_WARP };

enum CompInterTypeValue : uint8_t { COMP_INTER_NONE, COMP_INTER_WEIGHTED_AVG, COMP_INTER_AVG, COMP_INTER_SEG, COMP_INTER_WEDGE };

enum InterIntraTypeValue : uint8_t { INTER_INTRA_NONE, INTER_INTRA_BLEND, INTER_INTRA_WEDGE };

enum InterIntraPredModeValue : uint8_t { II_DC_PRED, II_VERT_PRED, II_HOR_PRED, II_SMOOTH_PRED, N_INTER_INTRA_PRED_MODES };

enum InterPredModeValue : uint8_t { NEARESTMV, NEARMV, GLOBALMV, NEWMV, N_INTER_PRED_MODES };

enum CompInterPredModeValue : uint8_t {
    NEARESTMV_NEARESTMV, NEARMV_NEARMV, NEARESTMV_NEWMV, NEWMV_NEARESTMV, NEARMV_NEWMV,
    NEWMV_NEARMV, GLOBALMV_GLOBALMV, NEWMV_NEWMV,
    N_COMP_INTER_PRED_MODES,
};

enum { MAX_SEGMENTS = 8, NUM_REF_FRAMES = 8, REFS_PER_FRAME = 7, PRIMARY_REF_NONE = 7 };
