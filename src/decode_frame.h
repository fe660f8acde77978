// The frame decode driver and the frame side of frame submission.
#pragma once

#include "frame_types.h"
#include "picture_types.h"
#include "quolt/quolt.h"
#include "task_types.h"

// The frame side of frame submission (the instance side, which chooses the
// frame context and refreshes the reference slots, calls these under the
// scheduler mutex when there are several frame contexts). out_delayed is the
// delay-line entry of the frame context with several frame contexts, null
// with one.
//
// Sets up the frame decode of the instance's completed frame in `f`: its
// headers and tile groups move over; kernels, references, CDF sets,
// pictures, geometry, temporal motion vectors and segmentation map are set,
// and the output picture is the instance's next output (one frame context)
// or waits in out_delayed. 0, or a negated errno with the frame context left
// free and the failing input's properties saved.
int quolt_prepare_frame(quolt::DecoderContext *c, FrameDecodeContext *f,
                        ThreadPicture *out_delayed);
// Decodes the prepared frame at once (one frame context) or queues it for
// the workers (several; 0). On failure the frame context is left as a failed
// preparation leaves it.
int quolt_start_frame(quolt::DecoderContext *c, FrameDecodeContext *f, ThreadPicture *out_delayed);

// The scheduler's entry points into the frame layer (TaskScheduler::frame_tasks).
extern const FrameTaskFunctions quolt_frame_task_functions;

// The frame decode driver. Initialisation allocates the per-frame buffers
// and derives the frame's tables (0 or -ENOMEM); CDF initialisation sets up
// every tile's state from the tile groups (0 or -EINVAL for tile data that
// is too short); the main loop decodes and filters the frame on one worker
// (0 or -EINVAL); quolt_decode_frame runs the three, with the workers in
// place of the main loop when there are several, and then the exit.
int quolt_decode_frame_init(FrameDecodeContext *f);
int quolt_decode_frame_init_cdf(FrameDecodeContext *f);
int quolt_decode_frame_main(FrameDecodeContext *f);
// Ends a frame's decode: releases its references, pictures and tile data
// (which frees the frame context: `n_tile_groups` becomes 0) and
// stores `result`.
void quolt_decode_frame_exit(FrameDecodeContext *f, int result);
int quolt_decode_frame(FrameDecodeContext *f);

// Frees the per-frame buffers a frame context keeps between frames (called
// once per frame context when the instance is destroyed).
void quolt_free_frame_buffers(FrameDecodeContext *f);

// Test hook, null in normal operation: called by quolt_decode_frame after the
// tiles of a frame have been decoded (result 0) or have failed, while the
// tile states and the tile data are still in place.
extern void (*quolt_decode_frame_hook)(const FrameDecodeContext *f, int result);
