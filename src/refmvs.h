// Motion-vector prediction: the motion records of decoded blocks, the
// temporal motion vectors kept with every frame, their projection onto the
// frame being decoded, and the candidate-list search of one block.
//
// Positions are in 4x4 units (bx4, by4) or 8x8 units (x8, y8), frame
// absolute. Vectors are in 1/8 sample.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "intra_edge.h"
#include "levels.h"
#include "quolt/quolt.h"

// A motion vector: vertical component first. Compared and copied as one
// 32-bit word (`n`, y in the low half).
union Mv {
    struct {
        int16_t y, x;
    };
    uint32_t n;
};
static_assert(sizeof(Mv) == 4, "Mv layout");

// "No vector": intra blocks, empty projection entries, unused global vectors.
#define QUOLT_INVALID_MV 0x80008000u

// Two references handled as one 16-bit value (ref0 in the low byte). In
// motion records: ref0 0 intra or intra block copy, else reference index + 1
// (1..7); ref1 -1 none, 0 inter-intra, else reference index + 1.
union RefPair {
    struct {
        int8_t ref0, ref1;
    };
    int8_t ref[2];
    uint16_t pair;
};
static_assert(sizeof(RefPair) == 2, "RefPair layout");

// Motion record of one 4x4 position, written over a block's whole area.
enum MvBlockFlags : uint8_t {
    MV_FLAG_GLOBAL = 1, // GLOBALMV (blocks at least 8x8) or GLOBAL_GLOBALMV
    MV_FLAG_NEW = 2,    // NEWMV or a compound mode with a NEW part
};
struct MvBlockInfo {
    Mv mv[2];
    RefPair ref;
    uint8_t bs;    // BlockShape
    uint8_t flags; // MvBlockFlags
};
static_assert(sizeof(MvBlockInfo) == 12, "MvBlockInfo layout");

// One 8x8 entry of a temporal map or of the projection area, 5 bytes. In a
// map, `ref` is the reference index + 1 of the saved vector (0: none, and the
// vector is 0); in the projection area, `mv` is the reference's saved vector
// (INVALID when the entry is empty) and `ref` the order-hint distance that
// vector spans (1..31).
struct __attribute__((packed)) TemporalMv {
    Mv mv;
    int8_t ref;
};
static_assert(sizeof(TemporalMv) == 5, "TemporalMv layout");

// One entry of a candidate list.
struct MvCandidate {
    Mv mv[2];
    int weight;
};
static_assert(sizeof(MvCandidate) == 12, "MvCandidate layout");

// Motion-vector prediction state of one frame context.
struct RefMvFrameState {
    const quolt::FrameHeader *frame_hdr;
    int iw4, ih4;       // frame size in 4x4 units (2 x iw8, 2 x ih8)
    int iw8, ih8;       // (coded width + 7) >> 3, (height + 7) >> 3
    int sb_size4;       // 16, or 32 with 128x128 superblocks
    int temporal_enabled;
    uint8_t sign_bias[7];     // reference lies after the current frame
    uint8_t proj_sign[7];     // reference lies before the current frame
    int8_t order_dist[7];     // current minus reference, clipped to -31..31
    uint8_t proj_ref[3];      // reference indices (0..6) to project, in order
    int32_t proj_ref2cur[3];  // scaling distance, INT_MIN when too far
    int32_t proj_ref2ref[3][7]; // distance to each of its references, 0 unusable
    int n_proj_refs;
    TemporalMv *tmv_map;                   // the frame's own map
    const TemporalMv *const *ref_tmv_maps; // 7 entries, null: no vectors
    TemporalMv *proj_area;  // 16 rows of tmv_stride per tile row
    int tmv_stride;
    MvBlockInfo *r;         // 35 rows of r_stride per tile row (and pass)
    int r_stride;
    int n_tile_rows;
    int n_tile_workers;
    int n_frame_ctxs;
};

// Motion-vector prediction state of one worker for one superblock row.
// r[5 + j] is 4x4 row base + j of the superblock row, base being its first
// row rounded down to a multiple of 32; the rows 5, 3 and 1 above the
// superblock row are r[off], r[off + 2], r[off + 4] (off 16 for the odd
// superblock rows of 64x64 superblocks, else 0).
struct RefMvTileState {
    const RefMvFrameState *rf;
    MvBlockInfo *r[37];
    TemporalMv *proj_area; // first row of the tile row's projection area
    int tile_col_start, tile_col_end; // 4x4 columns, end clipped to iw4
    int tile_row_start, tile_row_end; // 4x4 rows, end clipped to ih4
};

// The motion-vector kernels.
typedef void (*ProjectTmvsFn)(const RefMvFrameState *rf, int tile_row_idx, int col_start8,
                              int col_end8, int row_start8, int row_end8);
typedef void (*SaveTmvsFn)(TemporalMv *tmv_map, ptrdiff_t stride, MvBlockInfo *const *rows,
                           const uint8_t *ref_sign, int col_end8, int row_end8, int col_start8,
                           int row_start8);
typedef void (*SplatMvFn)(MvBlockInfo **rows, const MvBlockInfo *rec, int bx4, int bw4, int bh4);

struct RefMvKernels {
    ProjectTmvsFn project_tmvs;
    SaveTmvsFn save_tmvs;
    SplatMvFn splat_mv;
};

// Zeroes the buffer pointers and sizes. Returns 0.
int quolt_refmvs_init(RefMvFrameState *rf);
// Frees the buffers.
void quolt_refmvs_clear(RefMvFrameState *rf);
// Per-frame set-up: geometry, buffers (kept while their sizes stay), order
// distances and the projection references. 0, or -ENOMEM (the frame fails;
// the next frame allocates again).
int quolt_refmvs_init_frame(RefMvFrameState *rf, const quolt::SequenceHeader *seq,
                            const quolt::FrameHeader *hdr, const uint32_t ref_order[7],
                            TemporalMv *tmv_map, const uint32_t ref_ref_order[7][7],
                            const TemporalMv *const *ref_tmv_maps, int n_tile_workers,
                            int n_frame_ctxs);
// Sets the row pointers, the projection area and the tile bounds for
// superblock row `sby` of a tile; pass 0 single, 1 entropy, 2 reconstruction.
void quolt_refmvs_tile_sbrow_init(RefMvTileState *rt, const RefMvFrameState *rf, int col_start4,
                                  int col_end4, int row_start4, int row_end4, int sby,
                                  int tile_row_idx, int pass);
// Drops the precision the frame does not code: whole samples with
// force_integer_mv (halves toward zero), else even values without high
// precision. Idempotent.
void quolt_lower_mv_precision(Mv *mv, const quolt::FrameHeader *hdr);
// The vector the global motion of reference `r` (1..7) gives the centre of a
// block of bw4 x bh4 4x4 units at 4x4 position (bx4, by4), at the frame's
// precision.
Mv quolt_global_mv(const quolt::FrameHeader *hdr, int r, int bw4, int bh4, int bx4, int by4);
// Candidate list of one block for `ref` (ref1 -1: single; ref0 0: intra
// block copy). On return *count is 0..8 (at least 2 for compound requests),
// entries 0 and 1 hold usable vectors and *ctx the mode context: single
// (refmv << 4) | (globalmv << 3) | newmv, compound the compound-mode context.
void quolt_refmvs_find(const RefMvTileState *rt, MvCandidate list[8], int *count, int *ctx,
                       RefPair ref, int bs, EdgeAvailability edge_flags, int by4, int bx4);

void quolt_refmvs_dsp_init(RefMvKernels *k);

// Portable kernels (also the reference of the SIMD ones).
void quolt_project_tmvs_c(const RefMvFrameState *rf, int tile_row_idx, int col_start8,
                          int col_end8, int row_start8, int row_end8);
void quolt_save_tmvs_c(TemporalMv *tmv_map, ptrdiff_t stride, MvBlockInfo *const *rows,
                       const uint8_t *ref_sign, int col_end8, int row_end8, int col_start8,
                       int row_start8);
void quolt_splat_mv_c(MvBlockInfo **rows, const MvBlockInfo *rec, int bx4, int bw4, int bh4);
#if defined(__x86_64__) || defined(__i386__)
void quolt_splat_mv_sse2(MvBlockInfo **rows, const MvBlockInfo *rec, int bx4, int bw4, int bh4);
void quolt_save_tmvs_ssse3(TemporalMv *tmv_map, ptrdiff_t stride, MvBlockInfo *const *rows,
                           const uint8_t *ref_sign, int col_end8, int row_end8, int col_start8,
                           int row_start8);
#endif

// Div_Mult of the AV1 decoding process: 16384 / d, entry 0 being 0.
extern const uint16_t quolt_div_mult[32];

// Test-only allocation-failure hook of quolt_refmvs_init_frame: a non-zero
// answer makes the next allocation fail. Null in normal operation.
extern int (*quolt_refmvs_alloc_fail_hook)(void);
