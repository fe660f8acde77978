// The decoder instance record and the records it holds by value.
//
// One DecoderContext per quolt_open(): it owns the frame and worker contexts
// (frame_types.h), the parsed headers, the queued input, the output slots, the
// eight reference slots, the memory pools, the kernel contexts and a copy of
// the settings.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cdf_types.h"
#include "intra_edge.h"
#include "kernel_context.h"
#include "picture_types.h"
#include "quolt/quolt.h"
#include "refmvs.h"
#include "task_types.h"

struct FrameDecodeContext;
struct MemPool;
struct TileWorkerContext;

// One received tile group: a reference to the input covering the tile data
// (from the first byte after the tile-group header to the end of the OBU) and
// the first and last tile it carries.
struct TileGroupEntry {
    quolt::DataBuffer data;
    int tg_start, tg_end;
};

// One of the eight reference slots. The slot's CDF set is `cdf`[i] of the
// instance.
struct ReferenceSlot {
    ThreadPicture picture;         // may carry headers without planes
    quolt::RefObject *segmap_ref;  // its SegmentationMap, or null
    quolt::RefObject *refmvs_ref;  // its TemporalMvMap, or null
    uint32_t ref_order_hint[7];    // order hints of that frame's seven references
};

namespace quolt {
struct DecoderContext {
    FrameDecodeContext *frame_contexts; // F records, 32-byte aligned
    unsigned n_frame_contexts;          // F, the frame delay
    TileWorkerContext *workers;         // T records, 64-byte aligned; with F = 1 and T > 1
                                        // one more, the submitting thread's
    unsigned n_workers;                 // T

    // Tile groups of the frame being assembled.
    TileGroupEntry *tile_groups;
    int tile_group_capacity;
    int n_tile_groups;
    int n_tiles_received;

    // Headers.
    MemPool *seq_hdr_pool;
    quolt::RefObject *seq_hdr_ref;
    quolt::SequenceHeader *seq_hdr;     // null before the first one
    MemPool *frame_hdr_pool;
    quolt::RefObject *frame_hdr_ref;    // kept and reused until submission takes it
    quolt::FrameHeader *frame_hdr;      // null between frames

    // Metadata: content light and mastering display go to every picture
    // allocated afterwards; the T.35 messages to the next one only.
    quolt::RefObject *content_light_ref;
    quolt::ContentLightLevel *content_light;
    quolt::RefObject *mastering_display_ref;
    quolt::MasteringDisplay *mastering_display;
    quolt::RefObject *itut_t35_ref;
    quolt::ItuT35Entry *itut_t35;
    size_t n_itut_t35;

    quolt::DataBuffer in;               // the unparsed rest of the input
    int in_unit_started;                // a temporal delimiter of `in` has started a temporal unit
    ThreadPicture out;                  // output slot
    ThreadPicture cache;                // spatial-layer cache
    std::atomic<int> flush_word;        // 1 while quolt_flush tears down frame work
    std::atomic<int> *flush;            // points at flush_word

    ThreadPicture *delayed_out;         // F > 1: the picture each frame context yields
    unsigned next_delayed;              // oldest frame context

    TaskScheduler scheduler;

    MemPool *segmap_pool;
    MemPool *tmv_pool;
    ReferenceSlot refs[8];
    MemPool *cdf_pool;
    CdfHandle cdf[8];                   // the CDF set kept with each reference slot

    KernelContext kernels[3];           // 8, 10 and 12 bits
    RefMvKernels refmv_kernels;

    // Block-edge availability trees: [0] 128x128 superblocks, [1] 64x64.
    EdgeTreeNode *edge_tree_root[2];
    EdgeTreeNode edge_branches_sb128[QUOLT_EDGE_BRANCHES_SB128];
    EdgeTreeNode edge_branches_sb64[QUOLT_EDGE_BRANCHES_SB64];
    EdgeTreeLeaf edge_leaves_sb128[QUOLT_EDGE_LEAVES_SB128];
    EdgeTreeLeaf edge_leaves_sb64[QUOLT_EDGE_LEAVES_SB64];

    // Settings.
    quolt::PictureAllocator allocator;  // built-in: opaque is picture_pool
    int apply_film_grain;
    int operating_point;
    int operating_point_idc;            // set by the sequence-header parse
    int output_all_layers;
    int max_spatial_id;                 // set by the sequence-header parse
    unsigned frame_size_limit;
    int strict_conformance;
    int output_hidden_frames;
    int filter_enable_mask;
    int decode_frame_type;

    int drain;                          // the last call was quolt_get_picture
    unsigned pending_frame_flags;       // PictureFlags for the next picture output
    unsigned event_flags;               // reported by quolt_get_event_flags
    quolt::DataProps cached_error_props; // props of the input whose frame failed last
    int cached_error;                   // returned once by quolt_get_picture

    quolt::LogSink log_sink;
    MemPool *picture_pool;              // built-in allocator only
#ifdef QUOLT_TRACE
    int traced;                         // counted among the trace's open decoders (trace.h)
    // The caller's last run in the trace: its submissions and its waits for
    // a frame context form one chain.
    uint32_t trace_caller_last;
#endif
};
} // namespace quolt

// The kernel context of bit depth `bpc` (8, 10 or 12).
static inline KernelContext *quolt_kernel_context(quolt::DecoderContext *const c, const int bpc) {
    return &c->kernels[(bpc - 8) >> 1];
}
