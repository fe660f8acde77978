// Records of the per-superblock side information that block decoding fills
// and the post-filters read: deblocking edge masks, CDEF indices and skip
// bits, deblocking levels, and the loop-restoration units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quolt/quolt.h"

// Deblocking edge masks and CDEF side information of one 128x128 area of the
// frame (block decoding fills them, the post-filters read them).
struct LoopFilterMasks {
    // [d][p][class][half]: d 0 vertical edges (p the 4x4 column, bits count
    // 4x4 rows), d 1 horizontal edges (p the 4x4 row, bits count columns);
    // classes 0, 1, 2 = filter widths 4, 8, 16; bit b of half h is position
    // 16h + b.
    uint16_t luma_edges[2][32][3][2];
    // The same in chroma 4x4 units, classes 0, 1 = widths 4, 6; along a
    // subsampled direction halves split at 8.
    uint16_t chroma_edges[2][32][2][2];
    int8_t cdef_index[4];        // per 64x64 quadrant, column + 2 x row; -1 none
    uint16_t noskip_mask[16][2]; // [8-pixel row][half]: columns with residual
};
static_assert(sizeof(LoopFilterMasks) == 1348, "loop-filter masks layout");

// Deblocking levels 0..63 by [segment][0 luma vertical, 1 luma horizontal,
// 2 U, 3 V][reference: 0 intra, 1..7][mode class: 0 global motion, 1 other].
typedef uint8_t FilterLevelTable[8][4][8][2];

// Whether the frame codes a luma deblocking level in either direction.
static inline int frame_has_deblocking(const quolt::FrameHeader *const hdr) {
    return hdr->loop_filter_params.loop_filter_level[0] || hdr->loop_filter_params.loop_filter_level[1];
}

// Ten bytes: the loop-restoration parameters of one unit.
struct RestorationUnitParams {
    uint8_t type;        // 0 none, 2 Wiener, 3 self-guided
    int8_t wiener_h[3];  // horizontal taps 0..2
    int8_t wiener_v[3];  // vertical taps 0..2
    uint8_t sgr_set;     // 0..15
    int8_t sgr_xqd[2];   // projection weights
};
static_assert(sizeof(RestorationUnitParams) == 10, "restoration unit layout");

// Per 128x128 area of the upscaled frame: [plane][unit], units numbered over
// the area's 64x64 quarters as 2 x (lower half) + (right half). 120 bytes.
struct RestorationUnitArea {
    RestorationUnitParams lr[3][4];
};
static_assert(sizeof(RestorationUnitArea) == 120, "restoration unit area layout");
