// Tile superblock rows: one superblock row of one tile in a worker's pass,
// and the resets of the neighbour contexts the rows start from.
#pragma once

#include "block_types.h"
#include "frame_types.h"

// One superblock row of one tile in the worker's pass: 0, or 1 on a bitstream
// error, a failed block or a flush request.
int quolt_decode_tile_sbrow(TileWorkerContext *t);

// Resets the fields of a neighbour context that the parsing passes use.
void quolt_reset_neighbour_context(NeighbourContext *ctx, int intra_frame);
// The above contexts of every tile row at the start of a frame: the fields
// every pass resets itself in each of the first n_sets sets (one per pass
// with its own contexts), the parsing fields in the first set.
void quolt_reset_above_contexts(FrameDecodeContext *f, int n_sets);

// Stores the temporal vectors of the superblock row at t->by between 8x8
// columns col_start8 and col_end8, for frames of a sequence whose later
// frames may project them.
void quolt_save_sbrow_tmvs(TileWorkerContext *t, int col_start8, int col_end8);
