// Segment ids of inter frames: the temporal prediction of the id from the
// previous segmentation map (seg_id_predicted, its context, the minimum of
// the map over the visible part of the block, before and after the skip
// flag), and the map kept from the primary reference when the frame does not
// update it, all zeros where that reference has another grid or no map.
//
// Blocks are decoded one at a time from tile data built with a small AV1
// arithmetic encoder over the AV1 text's CDFs; the symbols coded, their
// contexts and the expected ids come from a transcription of the AV1 text's
// segment-id syntax. The CDF set and the neighbour state carry over from
// block to block as in a tile.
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
#include "support/av1_text.h"
#include "support/decoder_fixture.h"
#include "support/records.h"
#include "support/symbol_encoder.h"
#include "tables.h"

namespace {

using quolt_test::Records;

// The frame of every case: 36x20 pixels, a 10x6 grid of 4x4 blocks (MiCols,
// MiRows: whole 8x8 blocks), of which 9x5 hold pixels.
constexpr int kWidth = 36, kHeight = 20, kMiCols = 10, kMiRows = 6;
constexpr int kStride = 32, kRows = 32; // map layout: one 128x128 unit

// The previous map of the cases, over its MiRows x MiCols: 7 but for one
// smaller id per block of the partition below, in a corner or on the last
// visible row or column. Outside that grid the buffers hold 0, as blocks
// running past the frame edge leave them: only the visible part may count.
uint8_t previous_id(const int row, const int col) {
    if (row >= kMiRows || col >= kMiCols) return 0;
    if (row == 3 && col == 3) return 3; // B0: bottom-right corner
    if (row == 2 && col == 6) return 5; // B1
    if (row == 5 && col == 0) return 4; // B2: last visible row
    if (row == 5 && col == 9) return 2; // B4: last visible row and column, beyond the pixels
    return 7;                           // B3: 7 throughout
}

// The blocks of every case, in decoding order: the frame's one superblock
// split, its top-left 32x32 split in four 16x16, the 32x32 beside it split
// vertically. B2 to B4 run past the bottom or right edge of the grid.
struct Block {
    int w4, h4, col, row; // 4x4 units
};
const Block kBlocks[5] = {{4, 4, 0, 0}, {4, 4, 4, 0}, {4, 4, 0, 4}, {4, 4, 4, 4}, {4, 8, 8, 0}};
// The minimum of the previous map over the visible part of each.
const int kVisibleMinimum[5] = {3, 5, 4, 7, 2};

// ---- the AV1 text's CDFs and a symbol encoder over them ----------------------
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
    for (const auto &t : tables) {
        std::vector<int> v;
        if (!quolt_test_av1_table(t.name, &v) || v.size() != t.n) return false;
        for (size_t i = 0; i < t.n; i++) t.dst[i] = (uint16_t)v[i];
    }
    return true;
}

// Codes symbols as the AV1 symbol decoder reads them, adapting the CDF as the
// AV1 text does after each symbol.
using TextEncoder = quolt_test::TextCdfEncoder;

// ---- the AV1 text's segment-id syntax of inter frames, transcribed ----------

// The values a block's coded symbols take (where the syntax codes them),
// with the id the AV1 text gives it, worked out by hand.
struct Step {
    int skip;             // skip, where coded
    int seg_id_predicted; // where coded
    int coded_id;         // the id coded with segment_id, where coded
    int want;             // segment_id
};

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

// The syntax of the AV1 text over its own arrays; block() codes a block's
// symbols (with the step's values) and works out its id.
struct Av1Syntax {
    // Frame state.
    int segmentation_update_map = 1, segmentation_temporal_update = 0;
    int SegIdPreSkip = 0, LastActiveSegId = 7;
    int FeatureSkip[8] = {}; // FeatureEnabled[ i ][ SEG_LVL_SKIP ]
    uint8_t PrevSegmentIds[kRows][kStride] = {};
    uint8_t SegmentIds[kRows][kStride] = {};
    uint8_t AboveSegPredContext[kStride] = {}, LeftSegPredContext[kRows] = {};
    uint8_t Skips[kRows][kStride] = {};
    TextCdfs cdf;
    // Block state.
    TextEncoder *enc = nullptr;
    const Step *step = nullptr;
    int MiRow = 0, MiCol = 0, bw4 = 0, bh4 = 0;
    int skip = 0, seg_id_predicted = 0, segment_id = 0;

    bool AvailU() const { return MiRow > 0; }
    bool AvailL() const { return MiCol > 0; }

    int get_segment_id() const {
        const int xMis = std::min(kMiCols - MiCol, bw4), yMis = std::min(kMiRows - MiRow, bh4);
        int seg = 7;
        for (int y = 0; y < yMis; y++)
            for (int x = 0; x < xMis; x++)
                seg = std::min(seg, (int)PrevSegmentIds[MiRow + y][MiCol + x]);
        return seg;
    }

    void read_segment_id() {
        const int prevUL = AvailU() && AvailL() ? SegmentIds[MiRow - 1][MiCol - 1] : -1;
        const int prevU = AvailU() ? SegmentIds[MiRow - 1][MiCol] : -1;
        const int prevL = AvailL() ? SegmentIds[MiRow][MiCol - 1] : -1;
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
        while (diff < 8 && neg_deinterleave(diff, pred, LastActiveSegId + 1) != step->coded_id)
            diff++;
        ASSERT_LT(diff, 8) << "id " << step->coded_id << " cannot be coded";
        enc->encode(cdf.segment_id[ctx], 8, diff);
        segment_id = neg_deinterleave(diff, pred, LastActiveSegId + 1);
    }

    void write_seg_pred_context() {
        for (int i = 0; i < bw4; i++) AboveSegPredContext[MiCol + i] = (uint8_t)seg_id_predicted;
        for (int i = 0; i < bh4; i++) LeftSegPredContext[MiRow + i] = (uint8_t)seg_id_predicted;
    }

    void inter_segment_id(const int preSkip) {
        const int predictedSegmentId = get_segment_id();
        if (segmentation_update_map) {
            if (preSkip && !SegIdPreSkip) {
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
            if (segmentation_temporal_update == 1) {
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

    // The start of inter_frame_mode_info() of an intra block (no skip mode,
    // CDEF and delta syntax without symbols), then the block's map writes.
    void block(const Block &blk, const Step &s, TextEncoder *e) {
        enc = e;
        step = &s;
        MiRow = blk.row;
        MiCol = blk.col;
        bw4 = blk.w4;
        bh4 = blk.h4;
        skip = 0;
        seg_id_predicted = 0;
        inter_segment_id(1);
        if (SegIdPreSkip && FeatureSkip[segment_id]) {
            skip = 1;
        } else {
            const int ctx = (AvailU() ? Skips[MiRow - 1][MiCol] : 0) +
                            (AvailL() ? Skips[MiRow][MiCol - 1] : 0);
            skip = s.skip;
            enc->encode(cdf.skip[ctx], 2, skip);
        }
        if (!SegIdPreSkip) inter_segment_id(0);
        // is_inter 0; every decoded neighbour is intra.
        const int ctx = AvailU() && AvailL() ? 3 : AvailU() || AvailL() ? 2 : 0;
        enc->encode(cdf.is_inter[ctx], 2, 0);
        for (int y = 0; y < bh4; y++)
            for (int x = 0; x < bw4; x++) {
                SegmentIds[MiRow + y][MiCol + x] = (uint8_t)segment_id;
                Skips[MiRow + y][MiCol + x] = (uint8_t)skip;
            }
    }
};

// ---- the library's block decoder on a hand-built frame ----------------------

void no_coefficients(TileWorkerContext *, int, const BlockRecord *) {}

int shape_of(const int w4, const int h4) {
    for (int s = 0; s < N_BS_SIZES; s++)
        if (quolt_block_dimensions[s][0] == w4 && quolt_block_dimensions[s][1] == h4) return s;
    return -1;
}

// The segmentation of a case's inter frame.
struct Segmentation {
    int update_map, temporal_update, preskip;
};

// An inter frame of kWidth x kHeight in one tile, decoded in the entropy pass
// (mode info kept in the block records, coefficients not read), its
// segmentation maps given by the caller.
struct BlockDecoder {
    quolt::DecoderContext *c = nullptr; // motion-vector kernels
    Records<FrameDecodeContext> f = quolt_test::zeroed_record<FrameDecodeContext>();
    Records<TileWorkerContext> t = quolt_test::zeroed_record<TileWorkerContext>();
    Records<TileDecodeState> ts = quolt_test::zeroed_record<TileDecodeState>();
    Records<NeighbourContext> above = quolt_test::zeroed_record<NeighbourContext>();
    Records<LoopFilterMasks> lf = quolt_test::zeroed_record<LoopFilterMasks>();
    Records<BlockRecord[]> records = quolt_test::zeroed_array<BlockRecord>(kStride * kRows);
    Records<MvBlockInfo[]> mv_rows = quolt_test::zeroed_array<MvBlockInfo>(37 * kStride);
    quolt::SequenceHeader seq;
    quolt::FrameHeader hdr;
    int8_t cdef_index[4];
    std::vector<uint8_t> data;

    BlockDecoder(quolt::DecoderContext *dec, const Segmentation &sg, const uint8_t *prev_map,
                 uint8_t *cur_map)
        : c(dec) {
        memset((void *)&seq, 0, sizeof(seq));
        memset((void *)&hdr, 0, sizeof(hdr));
        seq.chroma_layout = QUOLT_CHROMA_LAYOUT_420;
        hdr.frame_type = quolt::QUOLT_FRAME_TYPE_INTER;
        hdr.frame_width[0] = hdr.frame_width[1] = kWidth;
        hdr.frame_height = kHeight;
        hdr.primary_ref_frame = 0;
        hdr.quant_params.base_q_idx = 100;
        hdr.tx_mode = 1;
        quolt::SegmentationParams *const sp = &hdr.segmentation_params;
        sp->segmentation_enabled = 1;
        sp->segmentation_update_map = sg.update_map;
        sp->segmentation_temporal_update = sg.temporal_update;
        for (int i = 0; i < 8; i++) {
            sp->seg_data.features[i].ref_frame = -1;
            sp->qidx[i] = 100;
        }
        // Segment 7 has a feature either way, so every id can be coded: the
        // skip feature (ids come before the skip flag) or a quantiser delta.
        if (sg.preskip)
            sp->seg_data.features[7].skip = 1;
        else
            sp->seg_data.features[7].delta_q = -20;
        sp->seg_data.preskip = sg.preskip;
        sp->seg_data.last_active_seg_id = 7;

        FrameDecodeContext *const fc = f.get();
        fc->seq_hdr = &seq;
        fc->frame_hdr = &hdr;
        fc->decoder = c;
        fc->cur.chroma_layout = LAYOUT_I420;
        fc->cur.bpc = 8;
        fc->frame_w4 = (kWidth + 3) >> 2;
        fc->frame_h4 = (kHeight + 3) >> 2;
        fc->frame_bw = kMiCols;
        fc->frame_bh = kMiRows;
        fc->map_stride = kStride;
        fc->sb128w = fc->sb128h = 1;
        fc->sb_shift = 4;
        fc->sb_step = 16;
        fc->sb_rows = 1;
        fc->block_records = records.get();
        fc->recon.read_coef_blocks = no_coefficients;
        fc->prev_segmap = prev_map;
        fc->cur_segmap = cur_map;

        TileDecodeState *const tile = ts.get();
        tile->col_end = kMiCols;
        tile->row_end = kMiRows;
        tile->last_qidx = hdr.quant_params.base_q_idx;
        quolt_cdf_init_default(&tile->cdf, quolt_cdf_qcat(hdr.quant_params.base_q_idx));

        TileWorkerContext *const w = t.get();
        w->decoder = c;
        w->frame = fc;
        w->tile = tile;
        w->above_ctx = above.get();
        w->lf_mask = lf.get();
        memset(cdef_index, -1, sizeof(cdef_index));
        w->cdef_index = cdef_index;
        w->pass = 1;
        for (int i = 0; i < 37; i++) w->refmvs_tile.r[i] = mv_rows.get() + i * kStride;
        // The tile start of an inter frame.
        quolt_reset_neighbour_context(above.get(), 0);
        quolt_reset_neighbour_context(&w->left_ctx, 0);
        memset(above->intra, 0, sizeof(above->intra));
        memset(w->left_ctx.intra, 0, sizeof(w->left_ctx.intra));
    }

    const BlockRecord &decode(const Block &s, std::vector<uint8_t> bytes) {
        data = std::move(bytes);
        TileWorkerContext *const w = t.get();
        w->bx = s.col;
        w->by = s.row;
        quolt_msac_init(&ts->msac, data.data(), data.size(), 0);
        const int bs = shape_of(s.w4, s.h4);
        // The 16x16 blocks are whole partitions of their level, the 16x32
        // one half of a vertical split of a 32x32.
        const int square = s.w4 == s.h4;
        EXPECT_EQ(quolt_decode_block(w, square ? BL_16X16 : BL_32X32, bs,
                                     square ? PARTITION_NONE : PARTITION_V, 0),
                  0);
        return records[(size_t)s.row * kStride + s.col];
    }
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

// Decodes the blocks with the library, with the values of the steps, and
// checks each against the AV1 syntax: its id, the map it writes, the
// prediction flags it leaves for its neighbours and the CDFs its symbols
// adapted (which show the contexts they were read with).
void run_steps(const char *what, BlockDecoder *d, Av1Syntax *m, const Step steps[5]) {
    CdfSet &cdf = d->ts->cdf;
    expect_cdfs(cdf, m->cdf);
    ASSERT_FALSE(testing::Test::HasFailure())
        << "the library's default CDFs differ from the AV1 text";
    // is_inter as a long run of intra blocks leaves it, 0 as likely as
    // adaptation makes it: a decoder that loses its place in the symbol
    // stream still reads intra blocks, which the hand-built frame can decode
    // (it has no references for inter blocks), and fails the checks below.
    for (int ctx = 0; ctx < 4; ctx++) {
        m->cdf.is_inter[ctx][0] = 32705;
        m->cdf.is_inter[ctx][2] = 32;
        cdf.mode.is_inter[ctx][0] = 32768 - 32705;
        cdf.mode.is_inter[ctx][1] = 32;
    }
    for (int i = 0; i < 5; i++) {
        const Block &blk = kBlocks[i];
        const Step &st = steps[i];
        SCOPED_TRACE(testing::Message() << what << ", block B" << i << " (" << blk.w4 * 4 << "x"
                                        << blk.h4 * 4 << " at 4x4 column " << blk.col << ", row "
                                        << blk.row << ")");
        TextEncoder e;
        m->block(blk, st, &e);
        ASSERT_EQ(m->segment_id, st.want) << "the case table disagrees with the AV1 syntax";
        const BlockRecord &b = d->decode(blk, e.finish(64));
        EXPECT_EQ((int)b.segment_id, st.want) << "segment_id";
        EXPECT_EQ((int)b.skip, m->skip) << "skip";
        EXPECT_EQ((int)b.intra, 1) << "is_inter";
        const quolt::SegmentationParams &sp = d->hdr.segmentation_params;
        if (sp.segmentation_update_map) {
            const int xMis = std::min(kMiCols - blk.col, blk.w4);
            const int yMis = std::min(kMiRows - blk.row, blk.h4);
            for (int y = 0; y < yMis; y++)
                for (int x = 0; x < xMis; x++)
                    ASSERT_EQ((int)d->f->cur_segmap[(blk.row + y) * kStride + blk.col + x], st.want)
                        << "map at 4x4 row " << blk.row + y << ", column " << blk.col + x;
        }
        for (int x = 0; x < blk.w4; x++)
            EXPECT_EQ((int)d->above->segment_pred[blk.col + x],
                      (int)m->AboveSegPredContext[blk.col + x])
                << "AboveSegPredContext[" << blk.col + x << "]";
        for (int y = 0; y < blk.h4; y++)
            EXPECT_EQ((int)d->t->left_ctx.segment_pred[blk.row + y],
                      (int)m->LeftSegPredContext[blk.row + y])
                << "LeftSegPredContext[" << blk.row + y << "]";
        expect_cdfs(cdf, m->cdf);
        if (testing::Test::HasFailure()) return;
    }
}

// The model's frame state for a case: its segmentation and previous map
// (null: all zeros).
void set_up_model(Av1Syntax *m, const Segmentation &sg, const uint8_t *prev_map) {
    m->segmentation_update_map = sg.update_map;
    m->segmentation_temporal_update = sg.temporal_update;
    m->SegIdPreSkip = sg.preskip;
    m->FeatureSkip[7] = sg.preskip;
    for (int r = 0; r < kRows; r++)
        for (int c = 0; c < kStride; c++)
            m->PrevSegmentIds[r][c] = prev_map ? prev_map[r * kStride + c] : 0;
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
     {1, 1, 0},
     true,
     {{0, 1, 0, 3},   // predicted: min over 16x16 (context 0)
      {1, 0, 0, 3},   // skipped: no flag, the spatial prediction (left), flag 0 written
      {0, 0, 6, 6},   // flag 0 (context 1, above), coded with the prediction from above
      {0, 1, 0, 7},   // predicted over the 2 visible rows (context 0)
      {0, 1, 0, 2}}}, // predicted over 2 columns, 6 rows (context 0: B1 cleared the left flag)
    {"ids after skip: contexts 1 and 2",
     {1, 1, 0},
     true,
     {{0, 1, 0, 3},
      {0, 1, 0, 5},   // context 1 from the left flag
      {0, 1, 0, 4},   // context 1 from the above flag
      {0, 0, 1, 1},   // context 2; coded around the prediction 4 (left)
      {0, 1, 0, 2}}}, // context 1 from B1's flag
    {"ids before skip (segment 7 skips)",
     {1, 1, 1},
     true,
     {{1, 1, 0, 3},   // predicted before a skip flag of 1
      {0, 0, 7, 7},   // coded 7: skip follows from the segment
      {0, 1, 0, 4},
      {0, 1, 0, 7},   // predicted 7: skip follows from the segment
      {0, 1, 0, 2}}},
    {"predicted without a previous map",
     {1, 1, 0},
     false,
     {{0, 1, 0, 0},
      {0, 0, 5, 5},
      {0, 1, 0, 0},
      {0, 1, 0, 0},
      {1, 0, 0, 5}}}, // skipped: the spatial prediction from B1
    {"map not updated: ids from the previous map",
     {0, 0, 1},
     true,
     {{0, 0, 0, 3},
      {1, 0, 0, 5},
      {0, 0, 0, 4},
      {0, 0, 0, 7},   // skip follows from the segment
      {0, 0, 0, 2}}},
    {"map not updated, no previous map",
     {0, 0, 0},
     false,
     {{0, 0, 0, 0},
      {1, 0, 0, 0},
      {0, 0, 0, 0},
      {0, 0, 0, 0},
      {0, 0, 0, 0}}},
};

} // namespace

TEST(InterSegmentId, FollowsTheAv1Syntax) {
    QUOLT_REQUIRE_AV1_TEXT();
    TextCdfs defaults;
    ASSERT_TRUE(load_cdfs(&defaults)) << "segment, skip and is_inter CDFs of the AV1 text";
    const Decoder c = open_decoder();
    ASSERT_NE(c, nullptr);
    std::vector<uint8_t> prev(kStride * kRows);
    for (int r = 0; r < kRows; r++)
        for (int col = 0; col < kStride; col++) prev[r * kStride + col] = previous_id(r, col);
    for (const BlockCase &bc : kBlockCases) {
        const uint8_t *const prev_map = bc.previous_map ? prev.data() : nullptr;
        // An updated map starts as garbage (nothing may read a block not yet
        // decoded); a map that is not updated is the previous one.
        std::vector<uint8_t> cur(kStride * kRows, 0xEE);
        if (!bc.seg.update_map)
            for (size_t i = 0; i < cur.size(); i++) cur[i] = prev_map ? prev_map[i] : 0;
        const std::vector<uint8_t> kept = cur;
        Av1Syntax m;
        m.cdf = defaults;
        set_up_model(&m, bc.seg, prev_map);
        BlockDecoder d(c.get(), bc.seg, prev_map, cur.data());
        run_steps(bc.what, &d, &m, bc.steps);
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
    const Segmentation kept_map = {0, 0, 1}, predicted_map = {1, 1, 0};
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
            Step steps[5];
            for (int i = 0; i < 5; i++) {
                steps[i].skip = !sg.update_map && i == 1;
                steps[i].seg_id_predicted = sg.update_map;
                steps[i].coded_id = 0;
                steps[i].want = g.kept ? kVisibleMinimum[i] : 0;
            }
            Av1Syntax m;
            m.cdf = defaults;
            set_up_model(&m, sg, prev_ids.data());
            {
                BlockDecoder d(c, sg, f->prev_segmap, f->cur_segmap);
                run_steps(g.what, &d, &m, steps);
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
