// Segment ids of inter frames: the temporal prediction of the id from the
// previous segmentation map (seg_id_predicted, its context, the minimum of
// the map over the visible part of the block, before and after the skip
// flag), the spatial prediction from the neighbours of a coded id, the
// prediction flags starting afresh in every tile and superblock row, the
// reference and mode of a block whose segment has the skip or global-motion
// feature, and the map kept from the primary reference when the frame does
// not update it, all zeros where that reference has another grid or no map.
//
// Blocks are decoded one at a time from tile data built with a small AV1
// arithmetic encoder over the AV1 text's CDFs; the symbols coded, their
// contexts and the expected results come from a transcription of the AV1
// text's syntax. The CDF sets and the neighbour state carry over from block
// to block as in a tile, and the contexts are reset with the library's own
// functions where its tile decoder resets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cdf.h"
#include "data.h"
#include "decode_block.h"
#include "decode_frame.h"
#include "decode_tile.h"
#include "frame_types.h"
#include "internal.h"
#include "levels.h"
#include "mem.h"
#include "msac.h"
#include "ref.h"
#include "refmvs.h"
#include "support/av1_text.h"
#include "support/decoder_fixture.h"
#include "support/records.h"
#include "support/symbol_encoder.h"
#include "tables.h"

namespace {

using quolt_test::Records;

// Maps of every frame here: one 128x128 unit (frames up to 128x128 pixels).
constexpr int kStride = 32, kRows = 32;

// A frame of 64x64 superblocks: its size, and tiles side by side, uniformly
// spaced as the AV1 text lays them out (one tile row).
struct FrameShape {
    int width, height, tile_cols;
    int mi_cols() const { return ((width + 7) >> 3) * 2; } // whole 8x8 blocks
    int mi_rows() const { return ((height + 7) >> 3) * 2; }
    int sb_cols() const { return (mi_cols() + 15) >> 4; }
    int sb_rows() const { return (mi_rows() + 15) >> 4; }
    // First superblock column of tile i; i = tile_cols gives the frame's end.
    int tile_start_sb(const int i) const {
        const int w = (sb_cols() + tile_cols - 1) / tile_cols;
        return std::min(i * w, sb_cols());
    }
    int tile_of(const int col) const {
        int k = 0;
        while (k + 1 < tile_cols && col >= tile_start_sb(k + 1) << 4) k++;
        return k;
    }
};

// A block of a frame and the partition node that produces it (its level and
// partition kind), in 4x4 units.
struct Block {
    int w4, h4, col, row;
    int level, kind;
};

// A frame's blocks in the library's decoding order: superblock row by
// superblock row, each row across the tiles.
struct Layout {
    FrameShape shape;
    const Block *blocks;
    int n;
};

// The small frame: 36x20 pixels, a 10x6 grid of 4x4 blocks (MiCols,
// MiRows), of which 9x5 hold pixels, in one superblock and one tile. The
// superblock's bottom half lies outside the grid: it is split; the 32x32 at
// column 0 is split in four 16x16, of which the two at row 4 (their bottom
// halves outside) are split horizontally, leaving one 16x8 each; the 32x32
// at column 8 (its right half outside) is split vertically, leaving one
// 16x32 that runs past the right and bottom edges of the grid.
constexpr int kWidth = 36, kHeight = 20, kMiCols = 10, kMiRows = 6;
const Block kBlocks[5] = {
    {4, 4, 0, 0, BL_16X16, PARTITION_NONE}, // B0
    {4, 4, 4, 0, BL_16X16, PARTITION_NONE}, // B1
    {4, 2, 0, 4, BL_16X16, PARTITION_H},    // B2
    {4, 2, 4, 4, BL_16X16, PARTITION_H},    // B3
    {4, 8, 8, 0, BL_32X32, PARTITION_V},    // B4
};
const Layout kSmallFrame = {{kWidth, kHeight, 1}, kBlocks, 5};

// The previous map of the small frame, over its MiRows x MiCols: 7 but for
// one smaller id per block, in a corner or on the last row or column of the
// grid. Outside that grid the buffers hold 0, as blocks running past the
// frame edge leave them: only the visible part may count.
uint8_t previous_id(const int row, const int col) {
    if (row >= kMiRows || col >= kMiCols) return 0;
    if (row == 3 && col == 3) return 3; // B0: bottom-right corner
    if (row == 2 && col == 6) return 5; // B1
    if (row == 5 && col == 0) return 4; // B2: the grid's last row, beyond the pixels
    if (row == 5 && col == 9) return 2; // B4: last row and column of the grid
    return 7;                           // B3: 7 throughout
}
// The minimum of the previous map over the visible part of each block.
const int kVisibleMinimum[5] = {3, 5, 4, 7, 2};

// The two-tile frame: 120x120 pixels, a 30x30 grid, two superblock columns
// (a tile each) and two superblock rows; every superblock split in four
// 32x32 blocks, those at column or row 24 running 2 past the grid.
const Block kTileBlocks[16] = {
    // Superblock row 0: tile 0 (T0a..T0d), then tile 1 (T1a..T1d).
    {8, 8, 0, 0, BL_32X32, PARTITION_NONE},
    {8, 8, 8, 0, BL_32X32, PARTITION_NONE},
    {8, 8, 0, 8, BL_32X32, PARTITION_NONE},
    {8, 8, 8, 8, BL_32X32, PARTITION_NONE},
    {8, 8, 16, 0, BL_32X32, PARTITION_NONE},
    {8, 8, 24, 0, BL_32X32, PARTITION_NONE},
    {8, 8, 16, 8, BL_32X32, PARTITION_NONE},
    {8, 8, 24, 8, BL_32X32, PARTITION_NONE},
    // Superblock row 1: tile 0 (T2a..T2d), then tile 1 (T3a..T3d).
    {8, 8, 0, 16, BL_32X32, PARTITION_NONE},
    {8, 8, 8, 16, BL_32X32, PARTITION_NONE},
    {8, 8, 0, 24, BL_32X32, PARTITION_NONE},
    {8, 8, 8, 24, BL_32X32, PARTITION_NONE},
    {8, 8, 16, 16, BL_32X32, PARTITION_NONE},
    {8, 8, 24, 16, BL_32X32, PARTITION_NONE},
    {8, 8, 16, 24, BL_32X32, PARTITION_NONE},
    {8, 8, 24, 24, BL_32X32, PARTITION_NONE},
};
const Layout kTwoTileFrame = {{120, 120, 2}, kTileBlocks, 16};

// Its previous map: one id per 32x32 area, and a smaller one on the last
// visible row or column of three blocks that run past the grid.
uint8_t previous_tile_frame_id(const int row, const int col) {
    if (row >= 30 || col >= 30) return 0;
    if ((row == 7 && col == 29) || (row == 29 && col == 7) || (row == 29 && col == 29))
        return row == 7 ? 4 : 2;
    return (uint8_t)(1 + ((row >> 3) + 2 * (col >> 3)) % 7);
}

// ---- the AV1 text's CDFs -------------------------------------------------------
// CDFs in the text's form: N cumulative values ending in 32768, then the
// counter.

struct TextCdfs {
    uint16_t seg_pred[3][3];
    uint16_t segment_id[3][9];
    uint16_t skip[3][3];
    uint16_t is_inter[4][3];
};

bool load_cdfs(TextCdfs *c) {
    const struct {
        const char *name;
        uint16_t *dst;
        size_t n;
    } tables[] = {
        {"Default_Segment_Id_Predicted_Cdf", &c->seg_pred[0][0], 9},
        {"Default_Segment_Id_Cdf", &c->segment_id[0][0], 27},
        {"Default_Skip_Cdf", &c->skip[0][0], 9},
        {"Default_Is_Inter_Cdf", &c->is_inter[0][0], 12},
    };
    for (const auto &t : tables)
        if (!quolt_test_av1_cdf(t.name, t.dst, t.n)) return false;
    return true;
}

// Codes symbols as the AV1 symbol decoder reads them, adapting the CDF as the
// AV1 text does after each symbol.
using TextEncoder = quolt_test::TextCdfEncoder;

// ---- the AV1 text's mode-info syntax of inter frames, transcribed -------------

// The values a block's coded symbols take (where the syntax codes them),
// with the id the AV1 text gives it, worked out by hand.
struct Step {
    int skip;             // skip, where coded
    int seg_id_predicted; // where coded
    int coded_id;         // the id coded with segment_id, where coded
    int want;             // segment_id
    int is_inter;         // where coded
};

// The segmentation of a frame. The skip and global-motion features (bit i:
// segment i) are among those that make the AV1 text read the id before the
// skip flag (SegIdPreSkip).
struct Segmentation {
    int update_map, temporal_update;
    unsigned skip_segments, globalmv_segments;
    int preskip() const { return (skip_segments | globalmv_segments) != 0; }
};
constexpr unsigned kSegment7 = 1u << 7;

int neg_deinterleave(const int diff, const int ref, const int max) {
    if (!ref) return diff;
    if (ref >= (max - 1)) return max - diff - 1;
    if (2 * ref < max) {
        if (diff <= 2 * ref) {
            if (diff & 1)
                return ref + ((diff + 1) >> 1);
            else
                return ref - (diff >> 1);
        }
        return diff;
    } else {
        if (diff <= 2 * (max - ref - 1)) {
            if (diff & 1)
                return ref + ((diff + 1) >> 1);
            else
                return ref - (diff >> 1);
        }
        return max - (diff + 1);
    }
}

// Reference frames and the y mode of the AV1 text.
enum { NONE_FRAME = -1, INTRA_FRAME = 0, LAST_FRAME = 1 };
constexpr int kAv1GlobalMv = 15; // GLOBALMV among the text's y modes
constexpr int kWarpedModelPrecBits = 16;

// The global motion of every frame here, as the AV1 text's gm_params of
// LAST_FRAME and LAST2_FRAME: TRANSLATION by (row, column) = (5, -3) and
// (-6, 2) in 1/8 sample (allow_high_precision_mv); the other references
// have none.
const int kGmTranslation[2][2] = {{5 << 13, -3 << 13}, {-6 << 13, 2 << 13}};

// The frame state of the AV1 syntax.
struct Av1Frame {
    int MiRows = 0, MiCols = 0;
    int segmentation_update_map = 1, segmentation_temporal_update = 0;
    int SegIdPreSkip = 0, LastActiveSegId = 7;
    int FeatureSkip[8] = {};     // FeatureEnabled[ i ][ SEG_LVL_SKIP ]
    int FeatureGlobalMv[8] = {}; // FeatureEnabled[ i ][ SEG_LVL_GLOBALMV ]
    uint8_t PrevSegmentIds[kRows][kStride] = {};
    uint8_t SegmentIds[kRows][kStride] = {};
    uint8_t Skips[kRows][kStride] = {};
    int8_t RefFrames0[kRows][kStride] = {}; // RefFrames[ row ][ col ][ 0 ]
};

// One tile of the syntax: its bounds, CDFs and segment-prediction contexts,
// and block() coding a block's symbols (with the step's values) and working
// out its id, reference and mode. The AV1 text decodes the tiles one after
// another and clears its one above context at each tile's start; each tile
// here has an above context of its own instead, which holds the same values
// while the tiles interleave by superblock row as the library decodes them.
struct Av1Tile {
    Av1Frame *fr = nullptr;
    int MiRowStart = 0, MiRowEnd = 0, MiColStart = 0, MiColEnd = 0;
    TextCdfs cdf;
    uint8_t AboveSegPredContext[kStride] = {}, LeftSegPredContext[kRows] = {};
    // Block state.
    TextEncoder *enc = nullptr;
    const Step *step = nullptr;
    int MiRow = 0, MiCol = 0, bw4 = 0, bh4 = 0;
    int skip = 0, seg_id_predicted = 0, segment_id = 0, is_inter = 0;
    int RefFrame[2] = {}, YMode = 0, Mv[2] = {};

    void clear_above_context() { memset(AboveSegPredContext, 0, sizeof(AboveSegPredContext)); }
    void clear_left_context() { memset(LeftSegPredContext, 0, sizeof(LeftSegPredContext)); }

    bool is_inside(const int r, const int c) const {
        return c >= MiColStart && c < MiColEnd && r >= MiRowStart && r < MiRowEnd;
    }
    bool AvailU() const { return is_inside(MiRow - 1, MiCol); }
    bool AvailL() const { return is_inside(MiRow, MiCol - 1); }

    int get_segment_id() const {
        const int xMis = std::min(fr->MiCols - MiCol, bw4);
        const int yMis = std::min(fr->MiRows - MiRow, bh4);
        int seg = 7;
        for (int y = 0; y < yMis; y++)
            for (int x = 0; x < xMis; x++)
                seg = std::min(seg, (int)fr->PrevSegmentIds[MiRow + y][MiCol + x]);
        return seg;
    }

    void read_segment_id() {
        const int prevUL = AvailU() && AvailL() ? fr->SegmentIds[MiRow - 1][MiCol - 1] : -1;
        const int prevU = AvailU() ? fr->SegmentIds[MiRow - 1][MiCol] : -1;
        const int prevL = AvailL() ? fr->SegmentIds[MiRow][MiCol - 1] : -1;
        int pred;
        if (prevU == -1)
            pred = prevL == -1 ? 0 : prevL;
        else if (prevL == -1)
            pred = prevU;
        else
            pred = prevUL == prevU ? prevU : prevL;
        if (skip) {
            segment_id = pred;
            return;
        }
        int ctx;
        if (prevUL < 0)
            ctx = 0;
        else if (prevUL == prevU && prevUL == prevL)
            ctx = 2;
        else if (prevUL == prevU || prevUL == prevL || prevU == prevL)
            ctx = 1;
        else
            ctx = 0;
        // The coded value whose interleaving gives the step's id.
        int diff = 0;
        while (diff < 8 && neg_deinterleave(diff, pred, fr->LastActiveSegId + 1) != step->coded_id)
            diff++;
        ASSERT_LT(diff, 8) << "id " << step->coded_id << " cannot be coded";
        enc->encode(cdf.segment_id[ctx], 8, diff);
        segment_id = neg_deinterleave(diff, pred, fr->LastActiveSegId + 1);
    }

    void write_seg_pred_context() {
        for (int i = 0; i < bw4; i++) AboveSegPredContext[MiCol + i] = (uint8_t)seg_id_predicted;
        for (int i = 0; i < bh4; i++) LeftSegPredContext[MiRow + i] = (uint8_t)seg_id_predicted;
    }

    void inter_segment_id(const int preSkip) {
        const int predictedSegmentId = get_segment_id();
        if (fr->segmentation_update_map) {
            if (preSkip && !fr->SegIdPreSkip) {
                segment_id = 0;
                return;
            }
            if (!preSkip) {
                if (skip) {
                    seg_id_predicted = 0;
                    write_seg_pred_context();
                    read_segment_id();
                    return;
                }
            }
            if (fr->segmentation_temporal_update == 1) {
                const int ctx = LeftSegPredContext[MiRow] + AboveSegPredContext[MiCol];
                seg_id_predicted = step->seg_id_predicted;
                enc->encode(cdf.seg_pred[ctx], 2, seg_id_predicted);
                if (seg_id_predicted)
                    segment_id = predictedSegmentId;
                else
                    read_segment_id();
                write_seg_pred_context();
            } else {
                read_segment_id();
            }
        } else {
            segment_id = predictedSegmentId;
        }
    }

    // No skip mode and no reference feature in these frames.
    void read_is_inter() {
        if (fr->FeatureGlobalMv[segment_id]) {
            is_inter = 1;
            return;
        }
        const int LeftIntra = !AvailL() || fr->RefFrames0[MiRow][MiCol - 1] <= INTRA_FRAME;
        const int AboveIntra = !AvailU() || fr->RefFrames0[MiRow - 1][MiCol] <= INTRA_FRAME;
        int ctx;
        if (AvailU() && AvailL())
            ctx = LeftIntra && AboveIntra ? 3 : LeftIntra || AboveIntra;
        else if (AvailU() || AvailL())
            ctx = 2 * (AvailU() ? AboveIntra : LeftIntra);
        else
            ctx = 0;
        is_inter = step->is_inter;
        enc->encode(cdf.is_inter[ctx], 2, is_inter);
    }

    // The setup global MV process for refList 0, GmType[ ref ] being
    // TRANSLATION; with allow_high_precision_mv the lower precision process
    // leaves the vector as it is.
    void setup_global_mv() {
        for (int i = 0; i < 2; i++)
            Mv[i] = kGmTranslation[RefFrame[0] - 1][i] >> (kWarpedModelPrecBits - 3);
    }

    // inter_block_mode_info() of a block whose segment has the skip or the
    // global-motion feature: no symbol in these frames (single reference,
    // no inter-intra, motion mode not switchable, the frame's filter).
    void inter_block_mode_info() {
        ASSERT_TRUE(fr->FeatureSkip[segment_id] || fr->FeatureGlobalMv[segment_id])
            << "the transcription codes no references";
        RefFrame[0] = LAST_FRAME; // read_ref_frames( )
        RefFrame[1] = NONE_FRAME;
        YMode = kAv1GlobalMv;
        setup_global_mv(); // assign_mv( 0 ) with GLOBALMV
    }

    // inter_frame_mode_info() as far as these frames code symbols (no skip
    // mode; CDEF and delta syntax without symbols; intra modes not coded,
    // nor the residual), then the block's map writes.
    void block(const Block &blk, const Step &s, TextEncoder *e) {
        enc = e;
        step = &s;
        MiRow = blk.row;
        MiCol = blk.col;
        bw4 = blk.w4;
        bh4 = blk.h4;
        skip = 0;
        seg_id_predicted = 0;
        RefFrame[0] = INTRA_FRAME;
        RefFrame[1] = NONE_FRAME;
        inter_segment_id(1);
        if (fr->SegIdPreSkip && fr->FeatureSkip[segment_id]) { // read_skip( )
            skip = 1;
        } else {
            const int ctx = (AvailU() ? fr->Skips[MiRow - 1][MiCol] : 0) +
                            (AvailL() ? fr->Skips[MiRow][MiCol - 1] : 0);
            skip = s.skip;
            enc->encode(cdf.skip[ctx], 2, skip);
        }
        if (!fr->SegIdPreSkip) inter_segment_id(0);
        read_is_inter();
        if (is_inter) inter_block_mode_info();
        for (int y = 0; y < bh4; y++)
            for (int x = 0; x < bw4; x++) {
                fr->SegmentIds[MiRow + y][MiCol + x] = (uint8_t)segment_id;
                fr->Skips[MiRow + y][MiCol + x] = (uint8_t)skip;
                fr->RefFrames0[MiRow + y][MiCol + x] = (int8_t)RefFrame[0];
            }
    }
};

// The model's frame state for a frame: its geometry, its segmentation and
// previous map (null: all zeros).
void set_up_model(Av1Frame *m, const FrameShape &shape, const Segmentation &sg,
                  const uint8_t *prev_map) {
    m->MiRows = shape.mi_rows();
    m->MiCols = shape.mi_cols();
    m->segmentation_update_map = sg.update_map;
    m->segmentation_temporal_update = sg.temporal_update;
    m->SegIdPreSkip = sg.preskip();
    for (int i = 0; i < 8; i++) {
        m->FeatureSkip[i] = (sg.skip_segments >> i) & 1;
        m->FeatureGlobalMv[i] = (sg.globalmv_segments >> i) & 1;
    }
    for (int r = 0; r < kRows; r++)
        for (int c = 0; c < kStride; c++)
            m->PrevSegmentIds[r][c] = prev_map ? prev_map[r * kStride + c] : 0;
}

// ---- the library's block decoder on a hand-built frame ----------------------

// An inter frame of the given shape, decoded in the entropy pass (mode info
// kept in the block records, coefficients not read), its segmentation maps
// given by the caller at each frame's start. Frames decoded one after
// another share the frame context and the worker, as a one-worker decoder's
// frames do.
struct BlockDecoder {
    quolt::DecoderContext *c = nullptr; // motion-vector kernels
    FrameShape shape;
    Records<FrameDecodeContext> f = quolt_test::zeroed_record<FrameDecodeContext>();
    Records<TileWorkerContext> t = quolt_test::zeroed_record<TileWorkerContext>();
    Records<TileDecodeState[]> tiles;
    Records<NeighbourContext[]> above;
    Records<LoopFilterMasks[]> lf;
    Records<BlockRecord[]> records = quolt_test::zeroed_array<BlockRecord>(kStride * kRows);
    quolt::SequenceHeader seq;
    quolt::FrameHeader hdr;
    std::vector<uint8_t> data;

    BlockDecoder(quolt::DecoderContext *dec, const FrameShape &fs, const Segmentation &sg)
        : c(dec), shape(fs) {
        memset((void *)&seq, 0, sizeof(seq));
        memset((void *)&hdr, 0, sizeof(hdr));
        seq.chroma_layout = QUOLT_CHROMA_LAYOUT_420;
        hdr.frame_type = quolt::QUOLT_FRAME_TYPE_INTER;
        hdr.frame_width[0] = hdr.frame_width[1] = shape.width;
        hdr.frame_height = shape.height;
        hdr.primary_ref_frame = 0;
        hdr.quant_params.base_q_idx = 100;
        hdr.tx_mode = 1;
        hdr.allow_high_precision_mv = 1;
        hdr.interpolation_filter = quolt::QUOLT_INTERP_EIGHTTAP;
        for (int r = 0; r < 2; r++) {
            hdr.global_motion[r].type = quolt::QUOLT_WM_TYPE_TRANSLATION;
            hdr.global_motion[r].matrix[0] = kGmTranslation[r][0];
            hdr.global_motion[r].matrix[1] = kGmTranslation[r][1];
        }
        quolt::TilingParams *const tp = &hdr.tiling_params;
        tp->tile_cols = shape.tile_cols;
        tp->tile_rows = 1;
        for (int i = 0; i <= shape.tile_cols; i++)
            tp->col_start_sb[i] = (uint16_t)shape.tile_start_sb(i);
        tp->row_start_sb[1] = (uint16_t)shape.sb_rows();
        quolt::SegmentationParams *const sp = &hdr.segmentation_params;
        sp->segmentation_enabled = 1;
        sp->segmentation_update_map = sg.update_map;
        sp->segmentation_temporal_update = sg.temporal_update;
        for (int i = 0; i < 8; i++) {
            sp->seg_data.features[i].ref_frame = -1;
            sp->seg_data.features[i].skip = (sg.skip_segments >> i) & 1;
            sp->seg_data.features[i].globalmv = (sg.globalmv_segments >> i) & 1;
            sp->qidx[i] = 100;
        }
        // Segment 7 has a feature either way, so every id can be coded.
        if (!((sg.skip_segments | sg.globalmv_segments) & kSegment7))
            sp->seg_data.features[7].delta_q = -20;
        sp->seg_data.preskip = sg.preskip();
        sp->seg_data.last_active_seg_id = 7;

        FrameDecodeContext *const fc = f.get();
        fc->seq_hdr = &seq;
        fc->frame_hdr = &hdr;
        fc->decoder = c;
        fc->cur.chroma_layout = LAYOUT_I420;
        fc->cur.bpc = 8;
        fc->frame_w4 = (shape.width + 3) >> 2;
        fc->frame_h4 = (shape.height + 3) >> 2;
        fc->frame_bw = shape.mi_cols();
        fc->frame_bh = shape.mi_rows();
        fc->map_stride = kStride;
        fc->sb128w = (shape.sb_cols() + 1) >> 1;
        fc->sb128h = (shape.sb_rows() + 1) >> 1;
        fc->sb_shift = 4;
        fc->sb_step = 16;
        fc->sb_rows = shape.sb_rows();
        fc->block_records = records.get();
        fc->recon.read_coef_blocks = quolt_test::no_coefficients;
        // One above context per 128 columns of the tile row, one masks
        // record per 128x128 unit.
        above = quolt_test::zeroed_array<NeighbourContext>((size_t)fc->sb128w);
        fc->above_ctx = above.get();
        fc->n_above_ctx = fc->sb128w;
        lf = quolt_test::zeroed_array<LoopFilterMasks>((size_t)fc->sb128w * fc->sb128h);
        fc->lf_masks = lf.get();
        fc->n_lf_masks = fc->sb128w * fc->sb128h;
        // The motion-vector rows of the candidate search (no order hints, no
        // temporal vectors).
        const uint32_t ref_order[7] = {}, ref_ref_order[7][7] = {};
        EXPECT_EQ(quolt_refmvs_init_frame(&fc->refmvs_frame, &seq, &hdr, ref_order, nullptr,
                                          ref_ref_order, nullptr, 1, 1),
                  0);
        tiles = quolt_test::zeroed_array<TileDecodeState>((size_t)shape.tile_cols);

        TileWorkerContext *const w = t.get();
        w->decoder = c;
        w->frame = fc;
        w->pass = 1;
    }
    ~BlockDecoder() { quolt_refmvs_clear(&f->refmvs_frame); }

    TileDecodeState &tile(const int k) { return tiles[(size_t)k]; }

    // The frame's start: its maps, each tile's state as the frame's tile set-up
    // leaves it (the default CDFs), and the above contexts reset.
    void begin_frame(const uint8_t *prev_map, uint8_t *cur_map) {
        FrameDecodeContext *const fc = f.get();
        fc->prev_segmap = prev_map;
        fc->cur_segmap = cur_map;
        const quolt::TilingParams *const tp = &hdr.tiling_params;
        for (int k = 0; k < shape.tile_cols; k++) {
            TileDecodeState *const ts = &tile(k);
            quolt_cdf_init_default(&ts->cdf, quolt_cdf_qcat(hdr.quant_params.base_q_idx));
            ts->last_qidx = hdr.quant_params.base_q_idx;
            memset(ts->last_delta_lf, 0, sizeof(ts->last_delta_lf));
            ts->tile_row = 0;
            ts->tile_col = k;
            ts->col_start = tp->col_start_sb[k] << fc->sb_shift;
            ts->col_end = std::min(tp->col_start_sb[k + 1] << fc->sb_shift, fc->frame_bw);
            ts->row_start = 0;
            ts->row_end = std::min(tp->row_start_sb[1] << fc->sb_shift, fc->frame_bh);
        }
        quolt_reset_above_contexts(fc, 1);
    }

    // The start of superblock row sby of tile k, as the tile decoder makes it:
    // the motion-vector rows, then the worker's left context (the fields the
    // pass resets itself, then the parsing ones).
    void begin_tile_sbrow(const int k, const int sby) {
        FrameDecodeContext *const fc = f.get();
        TileWorkerContext *const w = t.get();
        TileDecodeState *const ts = &tile(k);
        w->tile = ts;
        w->by = sby << fc->sb_shift;
        quolt_refmvs_tile_sbrow_init(&w->refmvs_tile, &fc->refmvs_frame, ts->col_start,
                                     ts->col_end, ts->row_start, ts->row_end, sby, ts->tile_row,
                                     w->pass);
        memset(w->left_ctx.intra, 0, sizeof(w->left_ctx.intra));
        memset(w->left_ctx.chroma_mode, 0, sizeof(w->left_ctx.chroma_mode));
        quolt_reset_neighbour_context(&w->left_ctx, 0);
        memset(w->chroma_palette_size[1], 0, sizeof(w->chroma_palette_size[1]));
    }

    // The start of the superblock at 4x4 column bx of the current row: its
    // above context, masks record and CDEF index.
    void begin_superblock(const int bx) {
        FrameDecodeContext *const fc = f.get();
        TileWorkerContext *const w = t.get();
        const int by = w->by & ~15;
        w->above_ctx = fc->above_ctx + w->tile->tile_row * fc->sb128w + (bx >> 5);
        w->lf_mask = fc->lf_masks + (size_t)(by >> 5) * fc->sb128w + (bx >> 5);
        w->cdef_index = &w->lf_mask->cdef_index[((bx >> 4) & 1) | ((by >> 3) & 2)];
        w->cdef_index[0] = -1;
    }

    const BlockRecord &decode(const Block &s, std::vector<uint8_t> bytes) {
        data = std::move(bytes);
        TileWorkerContext *const w = t.get();
        w->bx = s.col;
        w->by = s.row;
        quolt_msac_init(&w->tile->msac, data.data(), data.size(), 0);
        EXPECT_EQ(quolt_decode_block(w, s.level, quolt_test::block_size_of(s.w4, s.h4), s.kind, 0), 0);
        return records[(size_t)s.row * kStride + s.col];
    }

    uint8_t above_seg_pred(const int col) const {
        return f->above_ctx[col >> 5].segment_pred[col & 31];
    }
    uint8_t left_seg_pred(const int row) const { return t->left_ctx.segment_pred[row & 31]; }
};

// A library CDF (inverted values, then the counter) against the text's form.
void expect_cdf(const uint16_t *lib, const uint16_t *text, const int N, const char *what,
                const int ctx) {
    for (int i = 0; i < N - 1; i++)
        EXPECT_EQ(lib[i], 32768 - text[i]) << what << "[" << ctx << "] value " << i;
    EXPECT_EQ(lib[N - 1], text[N]) << what << "[" << ctx << "] counter";
}

// The CDFs of the symbols coded here, every context.
void expect_cdfs(const CdfSet &lib, const TextCdfs &text) {
    for (int ctx = 0; ctx < 3; ctx++) {
        expect_cdf(lib.mode.segment_id_predicted[ctx], text.seg_pred[ctx], 2,
                   "SegmentIdPredictedCdf", ctx);
        expect_cdf(lib.mode.segment_id[ctx], text.segment_id[ctx], 8, "SegmentIdCdf", ctx);
        expect_cdf(lib.mode.skip[ctx], text.skip[ctx], 2, "SkipCdf", ctx);
    }
    for (int ctx = 0; ctx < 4; ctx++)
        expect_cdf(lib.mode.is_inter[ctx], text.is_inter[ctx], 2, "IsInterCdf", ctx);
}

// Decodes one frame of the layout with the library, with the values of the
// steps, and checks each block against the AV1 syntax: its id, the map it
// writes, the prediction flags it leaves for its neighbours, the CDFs its
// symbols adapted (which show the contexts they were read with) and, for an
// inter block, its reference, mode and vector and the motion record it
// leaves for the candidate search. The frame has begun
// (BlockDecoder::begin_frame); prev_ids is the AV1 text's PrevSegmentIds
// (null: all zeros). Each tile starts from the same CDFs.
void run_frame(const char *what, BlockDecoder *d, const TextCdfs &defaults, const Layout &lay,
               const Segmentation &sg, const uint8_t *prev_ids, const Step *steps) {
    const FrameShape &shape = lay.shape;
    const uint8_t *const cur_map = d->f->cur_segmap;
    auto fr = std::make_unique<Av1Frame>();
    set_up_model(fr.get(), shape, sg, prev_ids);
    std::vector<std::unique_ptr<Av1Tile>> tiles;
    for (int k = 0; k < shape.tile_cols; k++) {
        auto m = std::make_unique<Av1Tile>();
        m->fr = fr.get();
        m->MiColStart = shape.tile_start_sb(k) << 4;
        m->MiColEnd = std::min(shape.tile_start_sb(k + 1) << 4, fr->MiCols);
        m->MiRowEnd = fr->MiRows;
        m->cdf = defaults;
        m->clear_above_context();
        CdfSet &cdf = d->tile(k).cdf;
        expect_cdfs(cdf, m->cdf);
        ASSERT_FALSE(testing::Test::HasFailure())
            << "the library's default CDFs differ from the AV1 text";
        // is_inter as a long run of intra blocks leaves it, 0 as likely as
        // adaptation makes it: a decoder that loses its place in the symbol
        // stream most likely still reads intra blocks, whose mode syntax the
        // hand-built frame follows to the end, and fails the checks below.
        for (int ctx = 0; ctx < 4; ctx++) {
            m->cdf.is_inter[ctx][0] = 32705;
            m->cdf.is_inter[ctx][2] = 32;
            cdf.mode.is_inter[ctx][0] = 32768 - 32705;
            cdf.mode.is_inter[ctx][1] = 32;
        }
        // seg_id_predicted as earlier frames may leave it: 1 likely in
        // contexts 0 and 2, unlikely in context 1, so that a flag read with
        // another context than the AV1 text's most likely decodes another
        // value.
        for (int ctx = 0; ctx < 3; ctx++) {
            const uint16_t p0 = ctx == 1 ? 28672 : 4096;
            m->cdf.seg_pred[ctx][0] = p0;
            m->cdf.seg_pred[ctx][2] = 32;
            cdf.mode.segment_id_predicted[ctx][0] = (uint16_t)(32768 - p0);
            cdf.mode.segment_id_predicted[ctx][1] = 32;
        }
        tiles.push_back(std::move(m));
    }
    int tile = -1, sby = -1, sbx = -1;
    for (int i = 0; i < lay.n; i++) {
        const Block &blk = lay.blocks[i];
        const Step &st = steps[i];
        SCOPED_TRACE(testing::Message() << what << ", block " << i << " (" << blk.w4 * 4 << "x"
                                        << blk.h4 * 4 << " at 4x4 column " << blk.col << ", row "
                                        << blk.row << ")");
        const int k = shape.tile_of(blk.col);
        Av1Tile &m = *tiles[(size_t)k];
        if (k != tile || blk.row >> 4 != sby) {
            tile = k;
            sby = blk.row >> 4;
            sbx = -1;
            m.clear_left_context();
            d->begin_tile_sbrow(k, sby);
        }
        if (blk.col >> 4 != sbx) {
            sbx = blk.col >> 4;
            d->begin_superblock(sbx << 4);
        }
        TextEncoder e;
        m.block(blk, st, &e);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        ASSERT_EQ(m.segment_id, st.want) << "the case table disagrees with the AV1 syntax";
        const BlockRecord &b = d->decode(blk, e.finish(64));
        EXPECT_EQ((int)b.segment_id, st.want) << "segment_id";
        EXPECT_EQ((int)b.skip, m.skip) << "skip";
        EXPECT_EQ((int)b.intra, !m.is_inter) << "is_inter";
        if (m.is_inter && !b.intra) {
            EXPECT_EQ((int)b.ref_frame[0], m.RefFrame[0] - 1) << "RefFrame[ 0 ] (LAST_FRAME)";
            EXPECT_EQ((int)b.ref_frame[1], -1) << "RefFrame[ 1 ] (NONE)";
            EXPECT_EQ((int)b.compound_type, 0) << "single reference";
            EXPECT_EQ(m.YMode, kAv1GlobalMv);
            EXPECT_EQ((int)b.inter_mode, (int)GLOBALMV) << "YMode (GLOBALMV)";
            EXPECT_EQ((int)b.mv[0].y, m.Mv[0]) << "Mv[ 0 ][ 0 ]";
            EXPECT_EQ((int)b.mv[0].x, m.Mv[1]) << "Mv[ 0 ][ 1 ]";
            const MvBlockInfo &rec = d->t->refmvs_tile.r[(blk.row & 31) + 5][blk.col];
            EXPECT_EQ((int)rec.ref.ref0, m.RefFrame[0]) << "the motion record's reference";
            EXPECT_EQ((int)rec.mv[0].y, m.Mv[0]) << "the motion record's vector";
            EXPECT_EQ((int)rec.mv[0].x, m.Mv[1]) << "the motion record's vector";
        }
        if (sg.update_map) {
            const int xMis = std::min(shape.mi_cols() - blk.col, blk.w4);
            const int yMis = std::min(shape.mi_rows() - blk.row, blk.h4);
            for (int y = 0; y < yMis; y++)
                for (int x = 0; x < xMis; x++)
                    ASSERT_EQ((int)cur_map[(blk.row + y) * kStride + blk.col + x], st.want)
                        << "map at 4x4 row " << blk.row + y << ", column " << blk.col + x;
        }
        for (int x = 0; x < blk.w4; x++)
            EXPECT_EQ((int)d->above_seg_pred(blk.col + x), (int)m.AboveSegPredContext[blk.col + x])
                << "AboveSegPredContext[" << blk.col + x << "]";
        for (int y = 0; y < blk.h4; y++)
            EXPECT_EQ((int)d->left_seg_pred(blk.row + y), (int)m.LeftSegPredContext[blk.row + y])
                << "LeftSegPredContext[" << blk.row + y << "]";
        expect_cdfs(d->tile(k).cdf, m.cdf);
        if (testing::Test::HasFailure()) return;
    }
}

struct CloseDecoder {
    void operator()(quolt::DecoderContext *c) const { quolt_close(&c); }
};
using Decoder = std::unique_ptr<quolt::DecoderContext, CloseDecoder>;

Decoder open_decoder() { return Decoder(quolt_test::open_quiet(1, 1)); }

struct BlockCase {
    const char *what;
    Segmentation seg;
    bool previous_map; // false: the primary reference left none (all zeros)
    Step steps[5];
};

// Steps of B0 to B4: skip, seg_id_predicted, coded id, expected id.
const BlockCase kBlockCases[] = {
    {"ids after skip: predicted, skipped, coded",
     {1, 1, 0, 0},
     true,
     {{0, 1, 0, 3},   // predicted: min over 16x16 (context 0)
      {1, 0, 0, 3},   // skipped: no flag, the spatial prediction (left), flag 0 written
      {0, 0, 6, 6},   // flag 0 (context 1, above), coded with the prediction from above
      {0, 1, 0, 7},   // predicted over the 16x8 (context 0)
      {0, 1, 0, 2}}}, // predicted over 2 columns, 6 rows (context 0: B1 cleared the left flag)
    {"ids after skip: contexts 1 and 2",
     {1, 1, 0, 0},
     true,
     {{0, 1, 0, 3},
      {0, 1, 0, 5},   // context 1 from the left flag
      {0, 1, 0, 4},   // context 1 from the above flag
      {0, 0, 2, 2},   // context 2; coded around the prediction 4 (left: above 5 would give 3)
      {0, 1, 0, 2}}}, // context 1 from B1's flag
    {"ids before skip (segment 7 skips)",
     {1, 1, kSegment7, 0},
     true,
     {{1, 1, 0, 3},   // predicted before a skip flag of 1
      {0, 0, 7, 7},   // coded 7: skip follows from the segment
      {0, 1, 0, 4},
      {0, 1, 0, 7},   // predicted 7: skip follows from the segment
      {0, 1, 0, 2}}},
    {"predicted without a previous map",
     {1, 1, 0, 0},
     false,
     {{0, 1, 0, 0},
      {0, 0, 5, 5},
      {0, 1, 0, 0},
      {0, 1, 0, 0},
      {1, 0, 0, 5}}}, // skipped: the spatial prediction from B1
    // A coded map without temporal prediction: no seg_id_predicted at all
    // (the ids differ from the previous map's). B3's neighbours all differ
    // (left 4, above 5, above-left 1): the prediction is the left one, and
    // the above one would decode its code as 3.
    {"map coded without temporal prediction",
     {1, 0, 0, 0},
     true,
     {{0, 0, 1, 1},   // no neighbours: coded around 0
      {0, 0, 5, 5},   // around the left 1
      {0, 0, 4, 4},   // around the above 1
      {0, 0, 2, 2},   // context 0, around the left 4
      {1, 0, 0, 5}}}, // skipped: the left 5
    {"map coded before skip without temporal prediction (segment 7 skips)",
     {1, 0, kSegment7, 0},
     true,
     {{1, 0, 1, 1},
      {0, 0, 7, 7},   // skip follows from the segment
      {0, 0, 4, 4},
      {0, 0, 2, 2},   // around the left 4 (above 7, above-left 1: the above one gives 3)
      {0, 0, 6, 6}}}, // around the left 7
    {"map not updated: ids from the previous map",
     {0, 0, kSegment7, 0},
     true,
     {{0, 0, 0, 3},
      {1, 0, 0, 5},
      {0, 0, 0, 4},
      {0, 0, 0, 7},   // skip follows from the segment
      {0, 0, 0, 2}}},
    {"map not updated, no previous map",
     {0, 0, 0, 0},
     false,
     {{0, 0, 0, 0},
      {1, 0, 0, 0},
      {0, 0, 0, 0},
      {0, 0, 0, 0},
      {0, 0, 0, 0}}},
};

// The previous map of a layout's frame, filled by id().
std::vector<uint8_t> previous_map(uint8_t (*id)(int, int)) {
    std::vector<uint8_t> prev(kStride * kRows);
    for (int r = 0; r < kRows; r++)
        for (int col = 0; col < kStride; col++) prev[r * kStride + col] = id(r, col);
    return prev;
}

} // namespace

TEST(InterSegmentId, FollowsTheAv1Syntax) {
    QUOLT_REQUIRE_AV1_TEXT();
    TextCdfs defaults;
    ASSERT_TRUE(load_cdfs(&defaults)) << "segment, skip and is_inter CDFs of the AV1 text";
    const Decoder c = open_decoder();
    ASSERT_NE(c, nullptr);
    const std::vector<uint8_t> prev = previous_map(previous_id);
    for (const BlockCase &bc : kBlockCases) {
        const uint8_t *const prev_map = bc.previous_map ? prev.data() : nullptr;
        // An updated map starts as garbage (nothing may read a block not yet
        // decoded); a map that is not updated is the previous one.
        std::vector<uint8_t> cur(kStride * kRows, 0xEE);
        if (!bc.seg.update_map)
            for (size_t i = 0; i < cur.size(); i++) cur[i] = prev_map ? prev_map[i] : 0;
        const std::vector<uint8_t> kept = cur;
        {
            BlockDecoder d(c.get(), kSmallFrame.shape, bc.seg);
            d.begin_frame(prev_map, cur.data());
            run_frame(bc.what, &d, defaults, kSmallFrame, bc.seg, prev_map, bc.steps);
        }
        if (!bc.seg.update_map) {
            for (int r = 0; r < kMiRows; r++)
                for (int col = 0; col < kMiCols; col++)
                    EXPECT_EQ((int)cur[r * kStride + col], (int)kept[r * kStride + col])
                        << bc.what << ": the kept map changed at 4x4 row " << r << ", column "
                        << col;
        }
        if (HasFailure()) break;
    }
}

// The segment-prediction flags of the neighbours (the context of
// seg_id_predicted) start at 0 in every tile and, on the left, in every
// superblock row: the AV1 text clears the above flags at each tile's start
// and the left ones at each superblock row's. The library resets the above
// contexts, one set per tile row, at the frame's start, and the worker's
// left context at every superblock row of a tile. Two tiles side by side of
// two superblock rows each, decoded in the library's order (a superblock row
// across both tiles, then the next), twice on one frame context as two frames
// of one size: each reset meets flags of 1 left by the blocks before it (on
// the left within the frame, above from the frame before), and a kept flag
// reads seg_id_predicted with another context.
TEST(InterSegmentId, PredictionFlagsStartAtZeroInEachTileAndSuperblockRow) {
    QUOLT_REQUIRE_AV1_TEXT();
    TextCdfs defaults;
    ASSERT_TRUE(load_cdfs(&defaults)) << "segment, skip and is_inter CDFs of the AV1 text";
    const Decoder c = open_decoder();
    ASSERT_NE(c, nullptr);
    const std::vector<uint8_t> prev = previous_map(previous_tile_frame_id);
    const Segmentation sg = {1, 1, 0, 0};
    // Steps of the blocks in order, with the flags the AV1 text reads
    // (above + left = context) and, at a reset, the flag a kept one would be.
    const Step steps[16] = {
        {0, 1, 0, 1}, // T0a: 0 + 0 (the frame before leaves 1 above and 1 on the left)
        {0, 1, 0, 3}, // T0b: 0 + 1 (1 above from the frame before)
        {0, 0, 6, 6}, // T0c: 1 + 0; coded around the above 1
        {0, 1, 0, 4}, // T0d: 1 + 0
        {0, 1, 0, 5}, // T1a: 0 + 0 (T0b leaves 1 on the left; 1 above from the frame before)
        {0, 1, 0, 4}, // T1b: 0 + 1 (1 above from the frame before); 4 on the last column
        {0, 0, 2, 2}, // T1c: 1 + 0 (T0d leaves 1 on the left); coded around the above 5
        {1, 0, 0, 2}, // T1d: skipped, the left 2 (above 4, above-left 5)
        {0, 0, 0, 0}, // T2a: 0 + 0 (the frame before leaves 1 on the left); around the above 6
        {0, 1, 0, 5}, // T2b: 1 + 0
        {0, 1, 0, 2}, // T2c: 0 + 0 (the frame before leaves 1 on the left); 2 on the last row
        {0, 1, 0, 6}, // T2d: 1 + 1
        {0, 0, 7, 7}, // T3a: 0 + 0 (T2b leaves 1 on the left); coded around the above 2
        {0, 1, 0, 2}, // T3b: 0 + 0
        {0, 1, 0, 1}, // T3c: 0 + 0 (T2d leaves 1 on the left)
        {0, 1, 0, 2}, // T3d: 1 + 1; 2 at the last row and column
    };
    BlockDecoder d(c.get(), kTwoTileFrame.shape, sg);
    for (int frame = 0; frame < 2; frame++) {
        std::vector<uint8_t> cur(kStride * kRows, 0xEE);
        d.begin_frame(prev.data(), cur.data());
        run_frame(frame ? "frame 2" : "frame 1", &d, defaults, kTwoTileFrame, sg, prev.data(),
                  steps);
        if (HasFailure()) return;
    }
}

// A block whose segment has the skip or the global-motion feature (and no
// reference feature) is inter with LAST_FRAME and GLOBALMV, and reads
// neither its references nor its mode: the skip feature still leaves
// is_inter coded, the global-motion feature makes the block inter without
// it and leaves its skip flag coded. The vector is LAST's global motion,
// which differs from LAST2's.
TEST(InterSegmentId, SkipAndGlobalMotionSegmentsPredictFromLast) {
    QUOLT_REQUIRE_AV1_TEXT();
    TextCdfs defaults;
    ASSERT_TRUE(load_cdfs(&defaults)) << "segment, skip and is_inter CDFs of the AV1 text";
    const Decoder c = open_decoder();
    ASSERT_NE(c, nullptr);
    // Segment 7 skips, segment 6 has global motion; ids coded before skip.
    const Segmentation sg = {1, 0, kSegment7, 1u << 6};
    // skip, seg_id_predicted, coded id, expected id, is_inter.
    const Step steps[5] = {
        {0, 0, 7, 7, 1}, // skip from the segment, is_inter coded 1: LAST, GLOBALMV
        {0, 0, 6, 6, 0}, // skip coded 0, is_inter from the segment: LAST, GLOBALMV
        {0, 0, 7, 7, 0}, // skip from the segment, is_inter coded 0: intra
        {1, 0, 6, 6, 0}, // skip coded 1, is_inter from the segment: LAST, GLOBALMV
        {0, 0, 0, 0, 0}, // no feature: skip and is_inter coded
    };
    std::vector<uint8_t> cur(kStride * kRows, 0xEE);
    BlockDecoder d(c.get(), kSmallFrame.shape, sg);
    d.begin_frame(nullptr, cur.data());
    run_frame("segment features", &d, defaults, kSmallFrame, sg, nullptr, steps);
}

namespace {

// The primary reference of the frame-level cases, as its header and slot
// leave it: the grid (MiCols x MiRows) of its coded size decides whether the
// AV1 text loads its map.
struct RefGrid {
    const char *what;
    int coded_width, upscaled_width, height;
    bool map;  // the slot holds a map (its frame had segmentation)
    bool kept; // the AV1 text takes the map: same MiCols and MiRows
};

const RefGrid kRefGrids[] = {
    {"the same size", 36, 36, 20, true, true},
    {"4 pixels wider, the same 8x8 columns", 40, 40, 20, true, true},
    {"4 pixels taller, the same 8x8 rows", 36, 36, 24, true, true},
    {"one 8x8 column more", 44, 44, 20, true, false},
    {"one 8x8 row more", 36, 36, 28, true, false},
    {"no map", 36, 36, 20, false, false},
    {"coded at the same 8x8 columns, upscaled to 48", 36, 48, 20, true, true},
    {"coded one 8x8 column narrower, upscaled to the frame's width", 28, 36, 20, true, false},
};

// The frame's references: ref_frame_idx[ primary_ref_frame ] is slot 5; the
// other slots hold frames of the same size whose maps are all 1.
constexpr int kPrimaryRefFrame = 2, kPrimarySlot = 5;
const int kRefFrameIdx[7] = {3, 4, 5, 6, 7, 0, 1};

// Puts a reference of the grid in slot i of c, with its map filled by id().
void set_reference(quolt::DecoderContext *c, const int i, const RefGrid &g,
                   uint8_t (*id)(int, int)) {
    quolt_test::TestHeaders h;
    ASSERT_EQ(h.create(g.upscaled_width, g.height, QUOLT_CHROMA_LAYOUT_420, 8), 0);
    h.frame->frame_width[0] = g.coded_width;
    h.frame->frame_type = quolt::QUOLT_FRAME_TYPE_INTER;
    const int res = quolt_test::make_picture(c, h, &c->refs[i].picture);
    h.release();
    ASSERT_EQ(res, 0);
    if (!g.map) return;
    const int mi_cols = ((g.coded_width + 7) >> 3) * 2, mi_rows = ((g.height + 7) >> 3) * 2;
    const int stride = (mi_cols + 31) & ~31, rows = ((mi_rows + 31) >> 5) * 32;
    quolt::RefObject *const map =
        quolt_ref_create_using_pool(c->segmap_pool, (size_t)stride * rows);
    ASSERT_NE(map, nullptr);
    uint8_t *const p = (uint8_t *)map->data;
    for (int r = 0; r < rows; r++)
        for (int col = 0; col < stride; col++)
            p[r * stride + col] = r < mi_rows && col < mi_cols ? id(r, col) : 0;
    c->refs[i].segmap_ref = map;
}

uint8_t all_ones(int, int) { return 1; }

} // namespace

// An inter frame that predicts its map or keeps it takes the map of its
// primary reference, ref_frame_idx[ primary_ref_frame ], when that frame's
// grid of 4x4 blocks is its own, else a map of zeros; a frame that keeps the
// map leaves it as it is, a frame that codes it writes a map of its own.
TEST(PreviousSegmentIds, ComeFromThePrimaryReferenceOfTheSameGrid) {
    QUOLT_REQUIRE_AV1_TEXT();
    TextCdfs defaults;
    ASSERT_TRUE(load_cdfs(&defaults)) << "segment, skip and is_inter CDFs of the AV1 text";
    // The blocks of a kept map run with the skip feature on segment 7, so
    // that the id is known before the skip flag.
    const Segmentation kept_map = {0, 0, kSegment7, 0}, predicted_map = {1, 1, 0, 0};
    for (const RefGrid &g : kRefGrids) {
        for (const Segmentation &sg : {kept_map, predicted_map}) {
            SCOPED_TRACE(testing::Message() << "primary reference " << g.what << ", "
                                            << (sg.update_map ? "map predicted" : "map kept"));
            const Decoder dec = open_decoder();
            quolt::DecoderContext *const c = dec.get();
            ASSERT_NE(c, nullptr);
            for (int i = 0; i < 8; i++) {
                if (i == kPrimarySlot)
                    set_reference(c, i, g, previous_id);
                else
                    set_reference(c, i, kRefGrids[0], all_ones);
                if (HasFatalFailure()) return;
            }
            quolt_test::TestHeaders cur;
            ASSERT_EQ(cur.create(kWidth, kHeight, QUOLT_CHROMA_LAYOUT_420, 8), 0);
            quolt::FrameHeader *const hdr = cur.frame;
            hdr->frame_type = quolt::QUOLT_FRAME_TYPE_INTER;
            hdr->show_frame = 0;
            hdr->primary_ref_frame = kPrimaryRefFrame;
            memcpy(hdr->ref_frame_idx, kRefFrameIdx, sizeof(kRefFrameIdx));
            hdr->tiling_params.tile_cols = hdr->tiling_params.tile_rows = 1;
            hdr->quant_params.base_q_idx = 100;
            quolt::SegmentationParams *const sp = &hdr->segmentation_params;
            sp->segmentation_enabled = 1;
            sp->segmentation_update_map = sg.update_map;
            sp->segmentation_temporal_update = sg.temporal_update;
            // The instance hands its headers and its one tile group (empty:
            // the frame is never decoded) to the frame.
            c->tile_groups = (TileGroupEntry *)quolt_calloc(1, sizeof(TileGroupEntry));
            ASSERT_NE(c->tile_groups, nullptr);
            quolt_data_props_set_defaults(&c->tile_groups[0].data.props);
            c->tile_group_capacity = c->n_tile_groups = 1;
            quolt_ref_inc(cur.seq_ref);
            quolt_ref_inc(cur.frame_ref);
            c->seq_hdr_ref = cur.seq_ref;
            c->seq_hdr = cur.seq;
            c->frame_hdr_ref = cur.frame_ref;
            c->frame_hdr = cur.frame;
            cur.release();

            FrameDecodeContext *const f = &c->frame_contexts[0];
            ASSERT_EQ(quolt_prepare_frame(c, f, nullptr), 0);
            ASSERT_EQ(f->map_stride, kStride);
            ASSERT_NE(f->cur_segmap, nullptr);
            // PrevSegmentIds, and the map the frame ends with (saved with it).
            for (int r = 0; r < kMiRows; r++)
                for (int col = 0; col < kMiCols; col++) {
                    const int want = g.kept ? previous_id(r, col) : 0;
                    EXPECT_EQ(f->prev_segmap ? f->prev_segmap[r * kStride + col] : 0, want)
                        << "PrevSegmentIds[ " << r << " ][ " << col << " ]";
                    if (!sg.update_map) {
                        EXPECT_EQ((int)f->cur_segmap[r * kStride + col], want)
                            << "SegmentIds[ " << r << " ][ " << col << " ]";
                    }
                }

            // The blocks take their ids from it: the map kept, or every id
            // predicted.
            std::vector<uint8_t> prev_ids(kStride * kRows);
            for (int r = 0; r < kRows; r++)
                for (int col = 0; col < kStride; col++)
                    prev_ids[r * kStride + col] = g.kept ? previous_id(r, col) : 0;
            Step steps[5] = {};
            for (int i = 0; i < 5; i++) {
                steps[i].skip = !sg.update_map && i == 1;
                steps[i].seg_id_predicted = sg.update_map;
                steps[i].coded_id = 0;
                steps[i].want = g.kept ? kVisibleMinimum[i] : 0;
            }
            {
                BlockDecoder d(c, kSmallFrame.shape, sg);
                d.begin_frame(f->prev_segmap, f->cur_segmap);
                run_frame(g.what, &d, defaults, kSmallFrame, sg, prev_ids.data(), steps);
            }
            // Neither the kept map nor, under a coded one, the reference's changed.
            const quolt::RefObject *const ref_map = c->refs[kPrimarySlot].segmap_ref;
            for (int r = 0; r < kMiRows; r++)
                for (int col = 0; col < kMiCols; col++) {
                    if (!sg.update_map) {
                        EXPECT_EQ((int)f->cur_segmap[r * kStride + col],
                                  g.kept ? previous_id(r, col) : 0)
                            << "kept map at 4x4 row " << r << ", column " << col;
                    }
                    if (ref_map && g.kept) {
                        EXPECT_EQ((int)((const uint8_t *)ref_map->data)[r * kStride + col],
                                  (int)previous_id(r, col))
                            << "reference's map at 4x4 row " << r << ", column " << col;
                    }
                }
            quolt_decode_frame_exit(f, 0);
            if (HasFailure()) return;
        }
    }
}
