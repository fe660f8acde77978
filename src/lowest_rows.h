// Lowest referenced rows: for every inter block of the entropy pass (several
// frame contexts), the lowest row of each reference picture that the block's
// prediction will read, luma and chroma apart, kept as the maximum per
// reference over each superblock row of each tile (LowestRowRecord). The
// scheduler starts a reconstruction row only once its references have
// reconstructed that far.
//
// Rows are plane rows (chroma rows for index 1); every function raises
// *dst to max(*dst, row) and never lowers it. A record starts each row at
// INT_MIN (not read).
#pragma once

#include <cstdint>

#include "frame_types.h"
#include "quolt/quolt.h"

// One translational prediction of a block at 4x4 row `by`, `bh4` 4x4 rows
// high, vertical vector `mvy` (1/8 luma sample), in a plane subsampled
// vertically by `ss_ver`, from a reference of vertical scale `s`.
void quolt_lowest_row_translational(int32_t *dst, int by, int bh4, int mvy, int ss_ver,
                                    const RefScale *s);
// Warped prediction of the worker's block (at t->bx, t->by) with model wm;
// dims is the block's quolt_block_dimensions entry.
void quolt_lowest_row_warped_luma(const TileWorkerContext *t, int32_t *dst, const uint8_t dims[4],
                                  const quolt::WmParams *wm);
void quolt_lowest_row_warped_chroma(const TileWorkerContext *t, int32_t *dst,
                                    const uint8_t dims[4], const quolt::WmParams *wm);
// The neighbours' predictions that overlapped block motion compensation
// blends in (w4 x h4: the block's visible size in 4x4 units).
void quolt_lowest_row_obmc(const TileWorkerContext *t, int32_t rec[7][2], int is_chroma,
                           const uint8_t dims[4], int w4, int h4);
// Raises the tile's record of the current superblock row for one inter block
// (entropy pass of an inter or switch frame): its references, warps, OBMC
// neighbours and, for subsampled 4-pixel chroma, the neighbours it borrows
// vectors from. bs is the BlockShape, w4/h4 the block's visible size.
void quolt_lowest_rows_block(const TileWorkerContext *t, const BlockRecord *b, int bs,
                             int has_chroma, int w4, int h4);
