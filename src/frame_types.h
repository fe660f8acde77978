// Records of a frame decode: the per-tile state, the frame's table of
// bit-depth operations, the frame context (headers, references, per-frame
// buffers, post-filter and task state) and the worker context that decodes
// superblock rows of one tile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "block_types.h"
#include "cdf_types.h"
#include "intra_edge.h"
#include "levels.h"
#include "loopfilter.h"
#include "msac.h"
#include "picture_types.h"
#include "postfilter_types.h"
#include "quolt/quolt.h"
#include "refmvs.h"
#include "task_types.h"

struct KernelContext;
struct TileGroupEntry;
struct TileWorkerContext;
struct FrameDecodeContext;

// Whether the frame is an inter or a switch frame (odd frame types).
static inline int is_inter_frame(const quolt::FrameHeader *const hdr) {
    return hdr->frame_type & 1;
}

// Where a pass reads or writes palette indices and coefficients (frame
// threading; null in the single pass). Each pass moves its own cursor block
// by block, on its own worker, so each has a cache line of its own.
struct alignas(64) FrameThreadCursor {
    uint8_t *palette_index;
    void *coef; // int16_t at 8 bits, int32_t above
};

struct LowestRowRecord {
    int32_t lowest[7][2]; // per reference: luma row, chroma row
};

// With frame threading the two passes of a tile run at once on different
// workers: what one pass writes block by block (the entropy pass's CDFs and
// symbol decoder, each pass's cursor) does not share a cache line with what
// the other reads block by block (the bounds), so each stays in the cache of
// the worker that uses it. The array is 64-byte aligned for that.
struct alignas(64) TileDecodeState {
    CdfSet cdf;
    MsacState msac;
    alignas(64) int col_start;
    int col_end, row_start, row_end; // 4x4 units, as col_start; ends clipped to the frame
    int tile_col, tile_row;
    std::atomic<int32_t> row_progress[2];
    FrameThreadCursor frame_thread[2]; // by pass & 1
    LowestRowRecord *lowest_rows;
    uint16_t dequant[8][3][2];                    // the tile's own, after a delta-q
    const uint16_t (*dequant_active)[3][2];       // the table in force
    int last_qidx;
    int8_t last_delta_lf[4];
    FilterLevelTable lf_levels;                       // the tile's own, after a delta-lf
    const uint8_t (*lf_levels_active)[4][8][2];   // the table in force
    RestorationUnitParams *lr_ref[3];             // reference unit of each plane
};

// The frame's table of bit-depth-specific operations.
struct ReconFunctions {
    void (*recon_b_intra)(TileWorkerContext *t, int shape, EdgeAvailability edge_flags,
                          const BlockRecord *b);
    int (*recon_b_inter)(TileWorkerContext *t, int shape, const BlockRecord *b);
    void (*filter_sbrow)(TileWorkerContext *t, int sby);
    void (*filter_sbrow_deblock_cols)(FrameDecodeContext *f, int sby);
    void (*filter_sbrow_deblock_rows)(FrameDecodeContext *f, int sby);
    void (*filter_sbrow_cdef)(TileWorkerContext *t, int sby);
    void (*filter_sbrow_resize)(FrameDecodeContext *f, int sby);
    void (*filter_sbrow_lr)(FrameDecodeContext *f, int sby);
    void (*backup_ipred_edge)(TileWorkerContext *t);
    void (*read_coef_blocks)(TileWorkerContext *t, int shape, const BlockRecord *b);
};

struct RefScale {
    int scale, step;
};

struct alignas(32) FrameDecodeContext {
    quolt::RefObject *seq_hdr_ref;
    quolt::SequenceHeader *seq_hdr;
    quolt::RefObject *frame_hdr_ref;
    quolt::FrameHeader *frame_hdr;
    ThreadPicture ref_pictures[7];     // LAST .. ALTREF
    quolt::Picture cur;                // coded width: the decode target
    ThreadPicture upscaled_pic;        // upscaled width: output and future reference
    quolt::RefObject *tmv_ref;
    void *tmv;                         // TemporalMvMap
    void *ref_tmv[7];
    quolt::RefObject *ref_tmv_ref[7];
    quolt::RefObject *cur_segmap_ref, *prev_segmap_ref;
    uint8_t *cur_segmap;
    const uint8_t *prev_segmap;
    uint32_t ref_order_hint[7];
    uint32_t ref_ref_order_hint[7][7];
    uint8_t gmv_warp_allowed[7];
    CdfHandle in_cdf, out_cdf;

    TileGroupEntry *tile_groups;
    int tile_group_capacity;
    int n_tile_groups;                 // > 0 while the frame is being decoded

    RefScale ref_scale[7][2];
    int resize_step[2], resize_start[2];

    quolt::DecoderContext *decoder;
    TileDecodeState *tile_states;
    int n_tile_states;
    KernelContext *kernels;
    ReconFunctions recon;
    int ipred_edge_size;
    void *ipred_edge_buf;              // one block, 3 x 128 x ipred_edge_size bytes
    void *ipred_edge[3];               // plane starts inside it

    // Geometry, in 4x4 units unless noted. frame_bw/frame_bh are rounded up
    // to whole 8x8 blocks; frame_w4/frame_h4 are the exact sizes.
    int map_stride;
    int frame_w4, frame_h4;
    int frame_bw, frame_bh;
    int sb128w, sb128h;
    int sb_rows, sb_shift, sb_step;
    int upscaled_sb128w;

    uint16_t dequant[8][3][2];         // [segment][plane][DC, AC]
    const uint8_t *qm_matrices[N_RECT_TX_SIZES][3];
    NeighbourContext *above_ctx;
    int n_above_ctx;
    RefMvFrameState refmvs_frame;
    uint8_t distance_weights[7][7];
    int bitdepth_max;

    // Frame-thread buffers (several frame contexts only).
    BlockRecord *block_records;
    void *coded_block_info;
    uint16_t (*palette_colors)[3][8];
    uint8_t *palette_indices;
    void *coefficients;
    size_t palette_colors_size, palette_indices_size, coefficients_size;
    int32_t *tile_coef_offsets;
    int n_tile_coef_offsets;

    // Post-filter state.
    uint8_t (*lf_level_map)[4];
    LoopFilterMasks *lf_masks;
    RestorationUnitArea *lr_units;
    int n_lf_masks;                    // N = sb128w x sb128h of the buffers above
    int n_lr_units;
    ptrdiff_t cdef_line_sz[2];
    int cdef_line_rows;
    int lpf_line_rows;
    ptrdiff_t lpf_line_sz[2];
    FilterLimitLut limit_lut;
    int last_sharpness;                // -1: filter limits not computed yet
    FilterLevelTable lf_level_table;
    uint8_t *tile_edge_tx;             // luma half, then chroma half
    int tile_edge_tx_size;
    void *cdef_line_buf;
    void *cdef_line[2][3];
    void *cdef_lpf_line[3];
    void *lpf_line_buf;
    void *lpf_line[3];
    uint8_t *tile_row_start;
    int tile_row_start_size;
    int cdef_needs_line_copy;
    void *plane[3];
    void *sr_plane[3];
    int restore_planes;                // bit p: plane p has loop restoration

    FrameTaskState task_thread;

    LowestRowRecord *lowest_rows;
    int n_lowest_rows;
};

// The palette colours stored for the block at 4x4 position (bx, by)
// (several frame contexts, screen content tools): one entry per 8x8 area.
static inline auto frame_palette_entry(const FrameDecodeContext *const f, const int bx, const int by) {
    return f->palette_colors[((by >> 1) + (bx & 1)) * (f->map_stride >> 1) + (bx >> 1) + (by & 1)];
}

// The restoration unit of plane p that starts in the 64x64 luma area of 4x4
// row by4 and luma column px (of the upscaled frame).
static inline RestorationUnitParams *frame_lr_unit(const FrameDecodeContext *const f, const int p,
                                                   const int by4, const int px) {
    return &f->lr_units[(size_t)(by4 >> 5) * f->upscaled_sb128w + (px >> 7)]
                .lr[p][((by4 & 16) >> 3) | ((px >> 6) & 1)];
}

struct alignas(64) TileWorkerContext {
    quolt::DecoderContext *decoder;
    FrameDecodeContext *frame;
    TileDecodeState *tile;
    int bx, by;                        // current block, 4x4 units of the frame
    NeighbourContext left_ctx;         // rows of the current superblock
    NeighbourContext *above_ctx;       // above context of the current superblock column
    LoopFilterMasks *lf_mask;          // masks record of the current superblock
    int8_t *cdef_index;                // its cdef_index entries
    RefMvTileState refmvs_tile;
    int pass;                          // 0 single pass, 1 entropy, 2 reconstruction
    int split_4x4_filter;              // filter of the first 4x4 of a split 8x8
    int cdef_line_toggle;

    uint8_t chroma_palette_size[2][32];       // [0] above, [1] left; luma positions
    uint16_t neighbour_palette[2][32][3][8];  // [0] above, [1] left; per luma 4x4
    alignas(16) uint16_t block_palette[3][8]; // current block (pass 0)
    quolt::WmParams warp_params;

    // Scratch of block reconstruction, sized for the largest block.
    alignas(64) union {
        int16_t c16[32 * 32];
        int32_t c32[32 * 32];
    } coef_scratch;                    // coefficients of the current block, kept zeroed
    alignas(64) uint8_t palette_index_scratch[2][64 * 64]; // luma, then chroma
    alignas(64) uint8_t tx_type_map[32 * 32];  // luma TransformType per 4x4, (y & 31) * 32 + (x & 31)
    alignas(64) uint8_t coef_levels[36 * 32];
    alignas(64) int16_t cfl_ac_buf[32 * 32];
    alignas(64) union {
        struct {
            union {
                int16_t compound_tmp[2][128 * 128];
                uint8_t obmc_tmp[64 * 64 * 2 * 2];
            };
            uint8_t compound_mask[128 * 128];
        };
        struct {
            uint16_t interintra_buf[64 * 64];   // pixels (8-bit use the low half)
            uint16_t intra_edge_buf[257 + 31];  // pixels; top-left at index 128
        };
    } pred_scratch;
    alignas(64) uint16_t emu_edge_buf[320 * 263];

    WorkerThreadState thread_state;
};
