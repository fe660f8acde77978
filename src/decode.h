// Per-frame decode records, per-tile state, per-worker tile contexts, the
// block record and the neighbour contexts, and the frame-level entry points
// the decoder core calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cdf.h"
#include "intra_edge.h"
#include "internal.h"
#include "kernel_context.h"
#include "levels.h"
#include "msac.h"
#include "refmvs.h"

using quolt::WmParams;

struct TileDecodeState;

// Deblocking edge masks and CDEF side information of one 128x128 area of the
// frame (block decoding fills them, the post-filters read them).
struct LoopFilterMasks {
    // [d][p][class][half]: d 0 vertical edges (p the 4x4 column, bits count
    // 4x4 rows), d 1 horizontal edges (p the 4x4 row, bits count columns);
    // classes 0, 1, 2 = filter widths 4, 8, 16; bit b of half h is position
    // 16h + b.
    uint16_t luma_edges[2][32][3][2];
    // The same in chroma 4x4 units, classes 0, 1 = widths 4, 6; along a
    // subsampled direction halves split at 8.
    uint16_t chroma_edges[2][32][2][2];
    int8_t cdef_index[4];        // per 64x64 quadrant, column + 2 x row; -1 none
    uint16_t noskip_mask[16][2]; // [8-pixel row][half]: columns with residual
};
static_assert(sizeof(LoopFilterMasks) == 1348, "loop-filter masks layout");

// Deblocking levels 0..63 by [segment][0 luma vertical, 1 luma horizontal,
// 2 U, 3 V][reference: 0 intra, 1..7][mode class: 0 global motion, 1 other].
typedef uint8_t FilterLevelTable[8][4][8][2];

// ---------------------------------------------------------------------------
// Neighbour contexts.

// The state of the blocks along one edge of a 128-pixel stretch: one entry per
// 4x4 column (above context) or 4x4 row (left context), `partition_ctx` one
// per 8x8. Reset values in brackets.
struct alignas(16) NeighbourContext {
    uint8_t mode[32];               // luma intra mode or inter mode [0]
    uint8_t luma_coef_ctx[32];      // coefficient context bytes [0x40]
    uint8_t chroma_coef_ctx[2][32]; // U, V [0x40]
    uint8_t segment_pred[32];       // [0]
    uint8_t skip[32];               // [0]
    uint8_t skip_mode[32];          // [0]
    uint8_t intra[32];              // [1 in intra frames, else 0]
    uint8_t compound_type[32];      // [0, inter frames]
    int8_t ref_frame[2][32];        // [-1, inter frames]
    uint8_t interp_filter[2][32];   // per direction; 3 = none [3]
    int8_t intra_tx_log2[32];       // [-1]
    int8_t tx_log2[32];             // [4]
    uint8_t luma_lf_tx[32];         // deblocking class of the far-side luma transform [2]
    uint8_t chroma_lf_tx[32];       // [1]
    uint8_t partition_ctx[16];      // one per 8x8 [0]
    uint8_t chroma_mode[32];        // per chroma 4x4 [0]
    uint8_t palette_size[32];       // luma palette size [0]
};

// ---------------------------------------------------------------------------
// Loop restoration units.

// Ten bytes: the loop-restoration parameters of one unit.
struct RestorationUnitParams {
    uint8_t type;        // 0 none, 2 Wiener, 3 self-guided
    int8_t wiener_h[3];  // horizontal taps 0..2
    int8_t wiener_v[3];  // vertical taps 0..2
    uint8_t sgr_set;     // 0..15
    int8_t sgr_xqd[2];   // projection weights
};
static_assert(sizeof(RestorationUnitParams) == 10, "restoration unit layout");

// Per 128x128 area of the upscaled frame: [plane][unit], units numbered over
// the area's 64x64 quarters as 2 x (lower half) + (right half). 120 bytes.
struct RestorationUnitArea {
    RestorationUnitParams lr[3][4];
};
static_assert(sizeof(RestorationUnitArea) == 120, "restoration unit area layout");

// ---------------------------------------------------------------------------
// Block record.

struct BlockMv {
    int16_t y, x;
};

// Whether the frame codes a luma deblocking level in either direction.
static inline int frame_has_deblocking(const quolt::FrameHeader *const hdr) {
    return hdr->loop_filter_params.loop_filter_level[0] || hdr->loop_filter_params.loop_filter_level[1];
}

// Whether the block of bw4 x bh4 4x4 units at (bx, by) carries chroma: the
// last block of a subsampled 8x8 area carries the chroma of all of it.
static inline int block_has_chroma(const int layout, const int bw4, const int bh4, const int bx,
                                   const int by) {
    if (layout == LAYOUT_I400) return 0;
    const int ss_hor = layout != LAYOUT_I444, ss_ver = layout == LAYOUT_I420;
    return (bw4 > ss_hor || (bx & 1)) && (bh4 > ss_ver || (by & 1));
}

// Mode info of one block (passes 0 and 1 fill it, passes 0 and 2 read it).
struct BlockRecord {
    uint8_t level;      // PartitionLevel
    uint8_t shape;      // BlockShape
    uint8_t partition;  // PartitionKind
    uint8_t intra;      // 1 intra (palette, filter intra); 0 inter and intra block copy
    uint8_t segment_id;
    uint8_t skip_mode;
    uint8_t skip;
    uint8_t uv_tx_size; // TransformSize of chroma
    union {
        struct { // intra
            uint8_t y_mode;          // IntraMode; 13 marks filter intra
            uint8_t uv_mode;         // IntraMode; 13 is chroma from luma
            uint8_t tx_size;         // TransformSize of luma
            uint8_t palette_size[2]; // 0 or 2..8
            int8_t y_angle;          // -3..3; FilterIntraMode for filter intra
            int8_t uv_angle;         // -3..3
            int8_t cfl_alpha[2];     // -16..16
        };
        struct { // inter and intra block copy
            union {
                struct {
                    BlockMv mv[2];
                    uint8_t wedge_index;
                    uint8_t mask_sign;
                    uint8_t interintra_mode;
                };
                struct {
                    BlockMv mv0_warp;     // same storage as mv[0]
                    int16_t warp_matrix[4]; // local warp (entropy pass only)
                };
            };
            uint8_t compound_type;   // CompoundPredType; 0 single reference
            uint8_t inter_mode;
            uint8_t motion_mode;
            uint8_t drl_index;
            int8_t ref_frame[2];     // 0..6; [1] -1 for single reference
            uint8_t max_luma_tx;
            uint8_t filter_pair;
            uint8_t interintra_kind;
            uint8_t tx_split0;
            uint16_t tx_split1;
        };
    };
};
static_assert(offsetof(BlockRecord, mv0_warp) == offsetof(BlockRecord, mv), "warp overlay");

// ---------------------------------------------------------------------------
// Tile state.

// Where a pass reads or writes palette indices and coefficients (frame
// threading; null in the single pass).
struct FrameThreadCursor {
    uint8_t *palette_index;
    void *coef; // int16_t at 8 bits, int32_t above
};

struct LowestRowRecord {
    int32_t lowest[7][2]; // per reference: luma row, chroma row
};

struct alignas(32) TileDecodeState {
    CdfSet cdf;
    MsacState msac;
    int col_start, col_end, row_start, row_end; // 4x4 units; ends clipped to the frame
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

// ---------------------------------------------------------------------------
// Frame context.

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
    RefObject *seq_hdr_ref;
    SequenceHeader *seq_hdr;
    RefObject *frame_hdr_ref;
    FrameHeader *frame_hdr;
    ThreadPicture ref_pictures[7];     // LAST .. ALTREF
    Picture cur;                       // coded width: the decode target
    ThreadPicture upscaled_pic;        // upscaled width: output and future reference
    RefObject *tmv_ref;
    void *tmv;                         // TemporalMvMap
    void *ref_tmv[7];
    RefObject *ref_tmv_ref[7];
    RefObject *cur_segmap_ref, *prev_segmap_ref;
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

    DecoderContext *decoder;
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

// ---------------------------------------------------------------------------
// Worker context.

struct alignas(64) TileWorkerContext {
    DecoderContext *decoder;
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
    WmParams warp_params;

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

// ---------------------------------------------------------------------------
// Entry points.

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
                                  const CdfHandle *cdf, RefObject *segmap_ref, RefObject *tmv_ref,
                                  const uint32_t ref_order_hint[7]);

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
                                const FrameHeader *hdr, int qidx);

// Frees the per-frame buffers a frame context keeps between frames (called
// once per frame context when the instance is destroyed).
void quolt_free_frame_buffers(FrameDecodeContext *f);

// Test hook, null in normal operation: called by quolt_decode_frame after the
// tiles of a frame have been decoded (result 0) or have failed, while the
// tile states and the tile data are still in place.
extern void (*quolt_decode_frame_hook)(const FrameDecodeContext *f, int result);

