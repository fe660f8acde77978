// In-loop post-filters of one superblock row: the deblocking drivers, the
// line-buffer copy, the CDEF driver, the loop-restoration driver and the row
// steps that sequence them (deblock columns, deblock rows with the line copy,
// CDEF, super-resolution, restoration).
//
// Geometry conventions (FrameDecodeContext): frame_w4/frame_h4 are the exact
// picture sizes in 4x4 units, frame_bw/frame_bh the same rounded up to whole
// 8x8 blocks; map_stride is the level map's row stride in entries.
//
// Line buffers (allocated by frame initialisation):
// - lpf_line[p] (restoration rows, upscaled width, output-picture strides):
//   with one worker context 12 rows; with several, 4 + sb_rows x
//   (4 << sb128) rows, superblock row sby owning the rows from
//   4 + sby x (4 << sb128) (the 4 leading rows are never read: they keep every
//   stripe's saved-row pointer inside the buffer).
// - cdef_line[set][p] (CDEF's unfiltered rows, coded strides): slot s of a
//   set at 4 x s rows (luma) or 8 x s rows (chroma) from the set pointer.
// - cdef_lpf_line[p] (several worker contexts with super-resolution only):
//   4 rows per superblock row at the coded strides.
// Every buffer row k of a plane is addressed as base + k x stride, so a
// negative stride places the base at the far end of the plane's area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_types.h"
#include "postfilter_types.h"

// Rows of lpf_line per plane for a frame: the layout above.
static inline int quolt_lpf_line_rows(const int several_workers, const int sb_rows,
                                      const int sb128) {
    return several_workers ? 4 + ((4 * sb_rows) << sb128) : 12;
}

// Deblocking of superblock row sby: vertical edges (after patching the masks
// along tile boundaries), then horizontal edges. p: the plane pointers at the
// row's first pixel row; masks: the first LoopFilterMasks of the 128-row
// strip holding the row; start_of_tile_row: the tile_row_start byte of sby.
void quolt_loopfilter_sbrow_cols_8bpc(FrameDecodeContext *f, uint8_t *const p[3],
                                      LoopFilterMasks *masks, int sby, int start_of_tile_row);
void quolt_loopfilter_sbrow_cols_16bpc(FrameDecodeContext *f, uint16_t *const p[3],
                                       LoopFilterMasks *masks, int sby, int start_of_tile_row);
void quolt_loopfilter_sbrow_rows_8bpc(FrameDecodeContext *f, uint8_t *const p[3],
                                      LoopFilterMasks *masks, int sby);
void quolt_loopfilter_sbrow_rows_16bpc(FrameDecodeContext *f, uint16_t *const p[3],
                                       LoopFilterMasks *masks, int sby);

// Saves the deblocked rows around the restoration stripe boundaries of
// superblock row sby (and, with several worker contexts and
// super-resolution, CDEF's rows). The planes are addressed by row index
// from the frame's plane origins.
void quolt_copy_lpf_8bpc(FrameDecodeContext *f, int sby);
void quolt_copy_lpf_16bpc(FrameDecodeContext *f, int sby);

// CDEF of the 8x8 block rows by_start, by_start + 2, ... < by_end (4x4 rows,
// even), addressed by row index from the frame's plane origins. masks: the
// first LoopFilterMasks of the strip holding by_start; sbrow_start: 1 when the
// call covers the previous superblock row's last block row in row sby's task.
void quolt_cdef_brow_8bpc(TileWorkerContext *tc, const LoopFilterMasks *masks, int by_start,
                          int by_end, int sbrow_start, int sby);
void quolt_cdef_brow_16bpc(TileWorkerContext *tc, const LoopFilterMasks *masks, int by_start,
                           int by_end, int sbrow_start, int sby);

// Loop restoration of superblock row sby, 8 luma rows behind its bottom
// (except in the last row), in the upscaled picture, addressed by row index.
void quolt_lr_sbrow_8bpc(FrameDecodeContext *f, int sby);
void quolt_lr_sbrow_16bpc(FrameDecodeContext *f, int sby);

// The row steps (slots of ReconFunctions). The whole-row step runs every step
// of superblock row sby of the worker's frame, CDEF with the worker's own
// line state; the CDEF step likewise takes the worker that runs it.
void quolt_filter_sbrow_8bpc(TileWorkerContext *t, int sby);
void quolt_filter_sbrow_16bpc(TileWorkerContext *t, int sby);
void quolt_filter_sbrow_deblock_cols_8bpc(FrameDecodeContext *f, int sby);
void quolt_filter_sbrow_deblock_cols_16bpc(FrameDecodeContext *f, int sby);
void quolt_filter_sbrow_deblock_rows_8bpc(FrameDecodeContext *f, int sby);
void quolt_filter_sbrow_deblock_rows_16bpc(FrameDecodeContext *f, int sby);
void quolt_filter_sbrow_cdef_8bpc(TileWorkerContext *tc, int sby);
void quolt_filter_sbrow_cdef_16bpc(TileWorkerContext *tc, int sby);
void quolt_filter_sbrow_resize_8bpc(FrameDecodeContext *f, int sby);
void quolt_filter_sbrow_resize_16bpc(FrameDecodeContext *f, int sby);
void quolt_filter_sbrow_lr_8bpc(FrameDecodeContext *f, int sby);
void quolt_filter_sbrow_lr_16bpc(FrameDecodeContext *f, int sby);
