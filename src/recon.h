// Block reconstruction: coefficient reading and dequantisation, intra-edge
// preparation and backup, intra and inter reconstruction of one block, and the parse
// half of frame threading. Every routine exists twice, `_8bpc` (8-bit
// samples, int16 coefficients) and `_16bpc` (10- and 12-bit streams, 16-bit
// samples, int32 coefficients).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cdf_types.h"
#include "frame_types.h"
#include "msac.h"
#include "quolt/quolt.h"

// End-of-block positions and transform types of one 4x4 position, written by
// the parse pass of frame threading at the top-left 4x4 of each transform
// block (for chroma, at the luma 4x4 the chroma transform starts on) and read
// back by the reconstruction pass. Rows of FrameDecodeContext::map_stride.
struct CodedBlockInfo {
    int16_t eob[3];     // per plane: scan index of the last non-zero coefficient, -1 for none
    uint8_t tx_type[3]; // per plane: TransformType
};
static_assert(sizeof(CodedBlockInfo) == 10, "coded block info layout");

// ---------------------------------------------------------------------------
// Coefficient reader.

// What the coefficient reader needs of the tile and the frame.
struct CoefReaderEnv {
    MsacState *msac;
    CdfSet *cdf;
    uint8_t *levels;                     // scratch of at least 36 * 32 bytes
    const quolt::FrameHeader *hdr;       // segmentation lossless/qidx, reduced_tx_set
    const uint16_t (*dequant)[3][2];     // [segment][plane][0 DC, 1 AC]
    const uint8_t *const (*qm)[3];       // [TransformSize][plane], null entries: no matrix
    int layout;                          // ChromaLayoutValue
    int bpc;                             // 8, 10 or 12
};

// Coefficient context byte: bits 0-5 the cumulative level of the transform
// block capped at 63, bits 6-7 the DC category (0 negative, 1 zero, 2
// positive). QUOLT_COEF_CTX_NONE (nothing coded) is neutral in every context
// derivation, so context entries past the frame edge may be read as long as
// they hold it.
enum { QUOLT_COEF_CTX_NONE = 0x40 };

// Reads and dequantises one transform block of `plane` (0 Y, 1 U, 2 V).
// above/left point at the plane's coefficient context bytes at the
// transform's first column/row; tx is the TransformSize, bs the block's
// BlockShape; b supplies segment_id and, for intra blocks, y_mode, uv_mode and
// y_angle. cf receives the dequantised coefficients column by column over the
// coded area (min(w, 32) x min(h, 32)) and must be zero over that area on
// entry; only visited positions are written. *txtp: on entry, for the chroma of
// an inter block, the luma type where the chroma transform starts; on return
// the type used. *ctx_out receives the context byte. Returns the scan index of
// the last non-zero coefficient, or -1 for an all-zero block (cf untouched).
// Never fails: malformed data yields bounded values.
int quolt_read_tx_coefs_8bpc(const CoefReaderEnv *env, const uint8_t *above, const uint8_t *left,
                             int tx, int bs, const BlockRecord *b, int intra, int plane,
                             int16_t *cf, uint8_t *txtp, uint8_t *ctx_out);
int quolt_read_tx_coefs_16bpc(const CoefReaderEnv *env, const uint8_t *above, const uint8_t *left,
                              int tx, int bs, const BlockRecord *b, int intra, int plane,
                              int32_t *cf, uint8_t *txtp, uint8_t *ctx_out);

// ---------------------------------------------------------------------------
// Intra edges.

// Gathers the edge samples the intra kernel of one transform block reads into
// the edge array around `topleft` (top[i] = topleft[1 + i] up to 2w samples,
// left[i] = topleft[-1 - i] up to 2h samples) and returns the IntraKernelMode
// to run. x, y: the transform's position in 4x4 units of the plane; have_left,
// have_top: whether the column to the left / row above is decoded and in the
// tile; x_end, y_end: the tile's exclusive right and bottom bounds in 4x4 units
// of the plane; edge_flags: bit 0 above-right decoded, bit 3 below-left
// decoded; dst, stride: the transform's first sample in the picture and the
// byte stride; top_sb_edge: the saved unfiltered row above the superblock row
// (sample 0 of the frame row) when the transform's top is on a superblock
// boundary, else null; mode: the coded IntraMode (13 filter intra); *angle:
// the angle delta -3..3 on entry, the angle in degrees on return for modes
// 1..8; tw, th: the transform size in 4x4 units; filter_edge: the sequence's
// intra edge filter flag. Fill values where nothing is available are
// 2^(bd-1) + 1 (left), 2^(bd-1) - 1 (top) and 2^(bd-1) (corner).
int quolt_prepare_intra_edges_8bpc(int x, int have_left, int y, int have_top, int x_end,
                                   int y_end, int edge_flags, const uint8_t *dst,
                                   ptrdiff_t stride, const uint8_t *top_sb_edge, int mode,
                                   int *angle, int tw, int th, int filter_edge, uint8_t *topleft,
                                   int bitdepth_max);
int quolt_prepare_intra_edges_16bpc(int x, int have_left, int y, int have_top, int x_end,
                                    int y_end, int edge_flags, const uint16_t *dst,
                                    ptrdiff_t stride, const uint16_t *top_sb_edge, int mode,
                                    int *angle, int tw, int th, int filter_edge,
                                    uint16_t *topleft, int bitdepth_max);

// Saves the last (unfiltered) sample row of the worker's superblock row, over
// the columns of its tile, into the frame's intra-edge rows; `by` of the
// worker is the first 4x4 row of that superblock row.
void quolt_backup_ipred_edge_8bpc(TileWorkerContext *t);
void quolt_backup_ipred_edge_16bpc(TileWorkerContext *t);

// ---------------------------------------------------------------------------
// Block reconstruction (ReconFunctions slots).

// Predicts and reconstructs one intra block at the worker's bx, by. Pass 0
// reads its coefficients on the way; pass 2 takes what pass 1 stored.
void quolt_recon_b_intra_8bpc(TileWorkerContext *t, int bs, EdgeAvailability edge_flags,
                              const BlockRecord *b);
void quolt_recon_b_intra_16bpc(TileWorkerContext *t, int bs, EdgeAvailability edge_flags,
                               const BlockRecord *b);

// Predicts and reconstructs one inter block, or in key and intra-only frames
// one intra-block-copy block, at the worker's bx, by: translation, global or
// local warp, OBMC, the four compound kinds and inter-intra, then the
// residual (read in pass 0, taken from the parse pass in pass 2). Returns 0.
// Needs the frame's ref_pictures, ref_scale, gmv_warp_allowed and
// distance_weights, the worker's warp_params, motion rows and neighbour
// contexts. bx and by are moved during the residual walk and restored.
int quolt_recon_b_inter_8bpc(TileWorkerContext *t, int bs, const BlockRecord *b);
int quolt_recon_b_inter_16bpc(TileWorkerContext *t, int bs, const BlockRecord *b);

// The prediction steps of inter reconstruction, exposed for tests.
//
// Single-reference prediction of the bw4 x bh4 (luma 4x4 units) rectangle at
// (bx, by) of `plane` from `ref` with vector mv (1/8 luma sample) and
// FilterPair `filter`: pixels into dst (byte stride dst_stride), or, with dst
// null, prep intermediates into tmp (row pitch = the predicted width). A
// reference whose size differs from the frame's goes through the scaled
// kernels with ref_scale[ref_index]; `ref` being the frame's own picture
// (same luma plane) is intra block copy. Windows reaching outside the
// reference plane are edge-emulated in the worker's emu_edge_buf. Returns 0.
int quolt_predict_inter_ref_8bpc(TileWorkerContext *t, uint8_t *dst, int16_t *tmp,
                                 ptrdiff_t dst_stride, int bw4, int bh4, int bx, int by, int plane,
                                 BlockMv mv, const quolt::Picture *ref, int ref_index, int filter);
int quolt_predict_inter_ref_16bpc(TileWorkerContext *t, uint16_t *dst, int16_t *tmp,
                                  ptrdiff_t dst_stride, int bw4, int bh4, int bx, int by,
                                  int plane, BlockMv mv, const quolt::Picture *ref, int ref_index,
                                  int filter);
// Overlapped-block prediction of one plane of the block at the worker's bx,
// by, whose own prediction is at dst: blends in the predictions of the inter
// neighbours above (from the motion row above, filters from the above
// context) and then to the left. b_dim: quolt_block_dimensions entry; bx4,
// by4: bx & 31, by & 31; w4, h4: the block's extent inside the frame.
int quolt_overlapped_predict_8bpc(TileWorkerContext *t, uint8_t *dst, ptrdiff_t dst_stride,
                                  const uint8_t *b_dim, int plane, int bx4, int by4, int w4,
                                  int h4);
int quolt_overlapped_predict_16bpc(TileWorkerContext *t, uint16_t *dst, ptrdiff_t dst_stride,
                                   const uint8_t *b_dim, int plane, int bx4, int by4, int w4,
                                   int h4);
// Warped prediction of one plane of the block at the worker's bx, by (plane
// block dimensions multiples of 8) with `params` (shears set): pixels into
// dst (byte stride) or, with dst null, intermediates into tmp (dst_stride in
// int16 elements). Returns 0.
int quolt_warp_predict_block_8bpc(TileWorkerContext *t, uint8_t *dst, int16_t *tmp,
                                  ptrdiff_t dst_stride, const uint8_t *b_dim, int plane,
                                  const quolt::Picture *ref, const quolt::WmParams *params);
int quolt_warp_predict_block_16bpc(TileWorkerContext *t, uint16_t *dst, int16_t *tmp,
                                   ptrdiff_t dst_stride, const uint8_t *b_dim, int plane,
                                   const quolt::Picture *ref, const quolt::WmParams *params);

// Parse pass of frame threading: reads every transform block of the block in
// the order the reconstruction pass consumes them, storing coefficients at
// the tile's cursor and eob/type in the frame's CodedBlockInfo map, and
// updates the coefficient contexts.
void quolt_read_coef_blocks_8bpc(TileWorkerContext *t, int bs, const BlockRecord *b);
void quolt_read_coef_blocks_16bpc(TileWorkerContext *t, int bs, const BlockRecord *b);
