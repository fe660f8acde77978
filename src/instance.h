// The decoder instance's frame bookkeeping: its eight reference slots, the
// delay line of frame contexts, and frame submission, which hands each
// completed frame to the frame driver.
#pragma once

#include <cstdint>

#include "cdf_types.h"
#include "frame_types.h"
#include "internal.h"
#include "picture_types.h"
#include "quolt/quolt.h"

// Empties reference slot i: its picture (or the headers a skipped frame left),
// segmentation map, temporal motion vectors and CDF set.
void quolt_release_reference_slot(quolt::DecoderContext *c, int i);
// Makes reference slot i hold `pic` with the CDF set `cdf`, the segmentation
// map `segmap_ref` and the temporal motion vectors `tmv_ref` (either may be
// null), and the order hints of the picture's seven references. The sources
// are not slot i's own.
void quolt_refresh_reference_slot(quolt::DecoderContext *c, int i, const ThreadPicture *pic,
                                  const CdfHandle *cdf, quolt::RefObject *segmap_ref,
                                  quolt::RefObject *tmv_ref, const uint32_t ref_order_hint[7]);
// The slots the current frame header refreshes keep the instance's headers
// without planes: what a frame that decode_frame_type skips leaves in them.
void quolt_refresh_reference_headers(quolt::DecoderContext *c);

// Several frame contexts, scheduler mutex held: waits until frame context f
// is free (its frame has ended).
void quolt_wait_frame_context(quolt::DecoderContext *c, FrameDecodeContext *f);
// Several frame contexts, scheduler mutex held, `f` finished: settles the
// delayed-output entry of the frame context that `next_delayed` has just
// moved past, before the context is used again. Advances the scheduler's
// first frame with next_delayed (the two always name the same context); the
// frame's stored error becomes the instance's cached error, or else a
// visible picture that did not fail becomes `out`; the entry is emptied.
void quolt_settle_delayed_output(quolt::DecoderContext *c, FrameDecodeContext *f,
                                 ThreadPicture *out_delayed);
// Several frame contexts, scheduler mutex held: the frame context at
// next_delayed, which moves on, once it is free and the picture it left is
// settled; *out_delayed is its delay-line entry, now empty.
FrameDecodeContext *quolt_take_frame_context(quolt::DecoderContext *c, ThreadPicture **out_delayed);

// Frame submission: turns the completed frame of the instance into a frame
// decode in the next frame context, and refreshes the reference slots with
// it. 0 or a negated errno.
int quolt_submit_frame(quolt::DecoderContext *c);
