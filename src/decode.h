// The entry points of frame and tile decoding that the decoder core calls.
#pragma once

#include <cstdint>

#include "cdf_types.h"
#include "frame_types.h"
#include "picture_types.h"
#include "quolt/quolt.h"

struct DecoderContext;

// Frame submission: turns the completed frame of the instance into a frame
// decode. 0 or a negated errno.
int quolt_submit_frame(DecoderContext *c);
// Several frame contexts, scheduler mutex held, `f` finished: settles the
// delayed-output entry of the frame context that `next_delayed` has just
// moved past, before the context is used again. Advances the scheduler's
// first frame with next_delayed (the two always name the same context); the
// frame's stored error becomes the instance's cached error, or else a
// visible picture that did not fail becomes `out`; the entry is emptied.
void quolt_settle_delayed_output(DecoderContext *c, FrameDecodeContext *f, ThreadPicture *out_delayed);
// Empties reference slot i: its picture (or the headers a skipped frame left),
// segmentation map, temporal motion vectors and CDF set.
void quolt_release_reference_slot(DecoderContext *c, int i);
// Makes reference slot i hold `pic` with the CDF set `cdf`, the segmentation
// map `segmap_ref` and the temporal motion vectors `tmv_ref` (either may be
// null), and the order hints of the picture's seven references. The sources
// are not slot i's own.
void quolt_refresh_reference_slot(DecoderContext *c, int i, const ThreadPicture *pic,
                                  const CdfHandle *cdf, quolt::RefObject *segmap_ref,
                                  quolt::RefObject *tmv_ref, const uint32_t ref_order_hint[7]);

// Frame decode driver.
int quolt_decode_frame_init(FrameDecodeContext *f);
int quolt_decode_frame_init_cdf(FrameDecodeContext *f);
int quolt_decode_frame_main(FrameDecodeContext *f);
// Ends a frame's decode: releases its references, pictures and tile data
// (which frees the frame context: `n_tile_groups` becomes 0) and
// stores `result`.
void quolt_decode_frame_exit(FrameDecodeContext *f, int result);
int quolt_decode_frame(FrameDecodeContext *f);

// One superblock row of one tile in the worker's pass: 0, or 1 on a bitstream
// error, a failed block or a flush request.
int quolt_decode_tile_sbrow(TileWorkerContext *t);

// Resets the fields of a neighbour context that the parsing passes use.
void quolt_reset_neighbour_context(NeighbourContext *ctx, int intra_frame);

// Fills dq[segment][plane][DC, AC] for quantiser index qidx.
void quolt_build_dequant_tables(uint16_t dq[8][3][2], int high_bitdepth_level,
                                const quolt::FrameHeader *hdr, int qidx);

// Frees the per-frame buffers a frame context keeps between frames (called
// once per frame context when the instance is destroyed).
void quolt_free_frame_buffers(FrameDecodeContext *f);

// Test hook, null in normal operation: called by quolt_decode_frame after the
// tiles of a frame have been decoded (result 0) or have failed, while the
// tile states and the tile data are still in place.
extern void (*quolt_decode_frame_hook)(const FrameDecodeContext *f, int result);

