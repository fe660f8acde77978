// Records of block decoding: the mode info of one block (BlockRecord) and the
// above and left neighbour contexts that the syntax of later blocks, block
// reconstruction and the deblocking driver read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "levels.h"

// The state of the blocks along one edge of a 128-pixel stretch: one entry per
// 4x4 column (above context) or 4x4 row (left context), `partition_ctx` one
// per 8x8. Reset values in brackets.
struct alignas(16) NeighbourContext {
    uint8_t mode[32];               // luma intra mode or inter mode [0]
    uint8_t luma_coef_ctx[32];      // coefficient context bytes [0x40]
    uint8_t chroma_coef_ctx[2][32]; // U, V [0x40]
    uint8_t segment_pred[32];       // [0]
    uint8_t skip[32];               // [0]
    uint8_t skip_mode[32];          // [0]
    uint8_t intra[32];              // [1 in intra frames, else 0]
    uint8_t compound_type[32];      // [0, inter frames]
    int8_t ref_frame[2][32];        // [-1, inter frames]
    uint8_t interp_filter[2][32];   // per direction; 3 = none [3]
    int8_t intra_tx_log2[32];       // [-1]
    int8_t tx_log2[32];             // [4]
    uint8_t luma_lf_tx[32];         // deblocking class of the far-side luma transform [2]
    uint8_t chroma_lf_tx[32];       // [1]
    uint8_t partition_ctx[16];      // one per 8x8 [0]
    uint8_t chroma_mode[32];        // per chroma 4x4 [0]
    uint8_t palette_size[32];       // luma palette size [0]
};

struct BlockMv {
    int16_t y, x;
};

// Whether the block of bw4 x bh4 4x4 units at (bx, by) carries chroma: the
// last block of a subsampled 8x8 area carries the chroma of all of it.
static inline int block_has_chroma(const int layout, const int bw4, const int bh4, const int bx,
                                   const int by) {
    if (layout == LAYOUT_I400) return 0;
    const int ss_hor = layout != LAYOUT_I444, ss_ver = layout == LAYOUT_I420;
    return (bw4 > ss_hor || (bx & 1)) && (bh4 > ss_ver || (by & 1));
}

// Mode info of one block (passes 0 and 1 fill it, passes 0 and 2 read it).
struct BlockRecord {
    uint8_t level;      // PartitionLevel
    uint8_t shape;      // BlockShape
    uint8_t partition;  // PartitionKind
    uint8_t intra;      // 1 intra (palette, filter intra); 0 inter and intra block copy
    uint8_t segment_id;
    uint8_t skip_mode;
    uint8_t skip;
    uint8_t uv_tx_size; // TransformSize of chroma
    union {
        struct { // intra
            uint8_t y_mode;          // IntraMode; 13 marks filter intra
            uint8_t uv_mode;         // IntraMode; 13 is chroma from luma
            uint8_t tx_size;         // TransformSize of luma
            uint8_t palette_size[2]; // 0 or 2..8
            int8_t y_angle;          // -3..3; FilterIntraMode for filter intra
            int8_t uv_angle;         // -3..3
            int8_t cfl_alpha[2];     // -16..16
        };
        struct { // inter and intra block copy
            union {
                struct {
                    BlockMv mv[2];
                    uint8_t wedge_index;
                    uint8_t mask_sign;
                    uint8_t interintra_mode;
                };
                struct {
                    BlockMv mv0_warp;     // same storage as mv[0]
                    int16_t warp_matrix[4]; // local warp (entropy pass only)
                };
            };
            uint8_t compound_type;   // CompoundPredType; 0 single reference
            uint8_t inter_mode;
            uint8_t motion_mode;
            uint8_t drl_index;
            int8_t ref_frame[2];     // 0..6; [1] -1 for single reference
            uint8_t max_luma_tx;
            uint8_t filter_pair;
            uint8_t interintra_kind;
            uint8_t tx_split0;
            uint16_t tx_split1;
        };
    };
};
static_assert(offsetof(BlockRecord, mv0_warp) == offsetof(BlockRecord, mv), "warp overlay");
