// Per-frame decode records and per-worker tile contexts, and the frame-level
// entry points the decoder core calls.
//
// Only the fields in use so far are present; the frame decoding modules add
// theirs.
#pragma once

#include <cstdint>

#include "internal.h"

struct TileDecodeState;

// Motion-vector prediction state of one frame.
struct RefMvFrameState {
    void *unfilled; // placeholder until the motion-vector module lands
};

struct alignas(32) FrameDecodeContext {
    RefObject *seq_hdr_ref;
    SequenceHeader *seq_hdr;
    RefObject *frame_hdr_ref;
    FrameHeader *frame_hdr;
    ThreadPicture ref_pictures[7];     // LAST .. ALTREF
    Picture cur;                       // coded width: the decode target
    ThreadPicture upscaled_pic;        // upscaled width: output and future reference

    TileGroupEntry *tile_groups;
    int tile_group_capacity;
    int n_tile_groups;                 // > 0 while the frame is being decoded

    DecoderContext *decoder;
    RefMvFrameState refmvs_frame;
    int last_sharpness;                // -1: filter limits not computed yet

    FrameTaskState task_thread;
};

struct alignas(64) TileWorkerContext {
    DecoderContext *decoder;
    FrameDecodeContext *frame;
    TileDecodeState *tile;
    int bx, by;
    alignas(64) union {
        int16_t c16[32 * 32];
        int32_t c32[32 * 32];
    } coef_scratch;                    // coefficients of the current block
    int pass;                          // 0 single pass, 1 entropy, 2 reconstruction
    WorkerThreadState thread_state;
};

// Frame submission: turns the completed frame of the instance into a frame
// decode. 0 or a negated errno.
int quolt_submit_frame(DecoderContext *c);
// Ends a frame's decode: releases its references, pictures and tile data and
// stores `result`.
void quolt_decode_frame_exit(FrameDecodeContext *f, int result);

// Motion-vector state of a frame context and the motion-vector kernels.
int quolt_refmvs_init(RefMvFrameState *rf);
void quolt_refmvs_clear(RefMvFrameState *rf);
void quolt_refmvs_dsp_init(RefMvKernels *k);
