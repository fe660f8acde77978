// Block syntax: the decoding of one block of a partition, and the
// dequantisers of a quantiser index.
#pragma once

#include <cstdint>

#include "frame_types.h"
#include "intra_edge.h"
#include "quolt/quolt.h"

// Decodes the block of BlockShape bs at the worker's bx, by, a leaf of a
// partition of PartitionKind `kind` at PartitionLevel `level`, in the
// worker's pass: its mode info (passes 0 and 1, stored in pass 1), its
// reconstruction (passes 0 and 2) or its coefficients (pass 1), and its
// writes to the neighbour contexts. 0, or nonzero when the block fails (its
// reconstruction fails or its intra-block-copy vector cannot be placed).
int quolt_decode_block(TileWorkerContext *t, int level, int bs, int kind,
                       EdgeAvailability edge_flags);

// Fills dq[segment][plane][DC, AC] for quantiser index qidx.
void quolt_build_dequant_tables(uint16_t dq[8][3][2], int high_bitdepth_level,
                                const quolt::FrameHeader *hdr, int qidx);
