// Deblocking side information gathered while blocks are decoded: the edge
// masks and per-4x4 levels of each block (LoopFilterMasks, level map), the
// level table of a frame or tile and the sharpness-dependent filter limits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loopfilter.h"       // FilterLimitLut
#include "postfilter_types.h" // LoopFilterMasks, FilterLevelTable
#include "quolt/quolt.h"

// Records the deblocking edges, levels and edge-class context of one intra
// block (one transform size per plane).
// - masks: the LoopFilterMasks of the 128x128 area holding the block;
// - level_map / level_stride: the frame's level map (four bytes per 4x4:
//   luma vertical, luma horizontal, U, V) and its row stride in entries;
// - levels: the block's slice of a FilterLevelTable, levels[d][0][0] being the
//   level of plane/direction d (block decoding passes
//   &table[segment][0][reference][mode class] cast to this type);
// - bx, by: block position in 4x4 units; frame_w4, frame_h4: the exact frame
//   size in 4x4 units ((width + 3) >> 2, not rounded to 8x8: the deblocking
//   walkers filter every recorded edge); only the part of the block inside
//   the frame is recorded;
// - shape: BlockShape; luma_tx, chroma_tx: TransformSize; layout: ChromaLayout;
// - above_y, left_y: the luma_lf_tx context bytes at the block's first 4x4
//   column and row; above_uv, left_uv: the chroma_lf_tx bytes at its first
//   chroma 4x4 column and row, or null when the block carries no chroma.
void quolt_create_lf_mask_intra(LoopFilterMasks *masks, uint8_t (*level_map)[4],
                                ptrdiff_t level_stride, const uint8_t (*levels)[8][2], int bx,
                                int by, int frame_w4, int frame_h4, int shape, int luma_tx,
                                int chroma_tx, int layout, uint8_t *above_y, uint8_t *left_y,
                                uint8_t *above_uv, uint8_t *left_uv);

// The same for an inter block: skip is non-zero when the block has no coded
// residual (then only its outer edges are recorded), luma_tx is the largest
// luma transform of the block and tx_split the split bits of transform-tree
// depths 0 and 1 (bit 4 x row + column of the transform at that depth).
void quolt_create_lf_mask_inter(LoopFilterMasks *masks, uint8_t (*level_map)[4],
                                ptrdiff_t level_stride, const uint8_t (*levels)[8][2], int bx,
                                int by, int frame_w4, int frame_h4, int skip, int shape,
                                int luma_tx, const uint16_t tx_split[2], int chroma_tx, int layout,
                                uint8_t *above_y, uint8_t *left_y, uint8_t *above_uv,
                                uint8_t *left_uv);

// Fills the level table from the frame header's loop-filter parameters, the
// segment features and the four delta-lf values (luma vertical, luma
// horizontal, U, V): all 8 segments when segmentation is enabled, else
// segment 0 only. Every level is 0..63.
void quolt_calc_lf_values(FilterLevelTable out, const quolt::FrameHeader *hdr,
                          const int8_t delta_lf[4]);

// Fills the edge and interior limits of every level for a sharpness of 0..7,
// and the two words the SIMD walkers derive them from: sharp[0] the level
// shift (sharpness + 3) >> 2, sharp[1] the interior-limit cap (9 - sharpness,
// or 255 when the sharpness is 0).
void quolt_calc_eih(FilterLimitLut *lut, int sharpness);
