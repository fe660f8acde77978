// Block layer: the syntax of one block of a tile.
//
// The mode info of one block (segment id, skip, CDEF index and deltas, intra
// modes and palettes, intra block copy, inter references, modes and motion
// vectors, compound type, motion mode, filters, transform partition), its
// hand-over to reconstruction and its writes to the neighbour contexts, motion
// rows and filter masks.
#include "decode_block.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "dequant_tables.h"
#include "frame_types.h"
#include "internal.h"
#include "lf_mask.h"
#include "lowest_rows.h"
#include "msac.h"
#include "refmvs.h"
#include "tables.h"
#include "warpmv.h"

// ===========================================================================
// Small helpers.

// Fills n (1..32, or 0) bytes with v. Extents in the block code are 1, 2, 4,
// 8, 16 or 32 entries.
static inline void fill8(void *const dst, const int v, const int n) { memset(dst, v, (size_t)n); }

// Equiprobable bits from the arithmetic decoder, used for the literal fields of the block syntax.
// No CDF is read or adapted, unlike the symbol and bool calls around it.
static inline unsigned read_bits(MsacState *const s, const int n) {
    return quolt_msac_decode_bools(s, (unsigned)n);
}

// ===========================================================================
// Dequantisers.

void quolt_build_dequant_tables(uint16_t dq[8][3][2], const int high_bitdepth_level,
                                const quolt::FrameHeader *const hdr, const int qidx) {
    const quolt::QuantParams *const qp = &hdr->quant_params;
    const quolt::SegmentationParams *const sp = &hdr->segmentation_params;
    const uint16_t(*const tbl)[2] = quolt_dq_tbl[high_bitdepth_level];
    // Without segmentation only row 0 is filled and the other seven rows keep what they held. That
    // is enough because quolt_decode_block zeroes the record and the segment id then stays 0.
    const int n = sp->segmentation_enabled ? 8 : 1;
    for (int s = 0; s < n; s++) {
        // The segment delta is clipped first and the plane offsets are added to the clipped value.
        // With qidx 250, a segment delta of 20 and a luma DC offset of -5, yac is 255 and ydc is
        // 250; adding everything before one clip would give 255 instead.
        const int yac = sp->segmentation_enabled
                            ? iclip(qidx + sp->seg_data.features[s].delta_q, 0, 255)
                            : qidx;
        const int ydc = iclip(yac + qp->delta_q_y_dc, 0, 255);
        const int udc = iclip(yac + qp->delta_q_u_dc, 0, 255);
        const int uac = iclip(yac + qp->delta_q_u_ac, 0, 255);
        const int vdc = iclip(yac + qp->delta_q_v_dc, 0, 255);
        const int vac = iclip(yac + qp->delta_q_v_ac, 0, 255);
        // Column 0 of the lookup table holds DC steps and column 1 AC steps. Luma AC has no offset
        // of its own, so yac indexes it directly, while the other five entries each use their own
        // clipped index.
        dq[s][0][0] = tbl[ydc][0];
        dq[s][0][1] = tbl[yac][1];
        dq[s][1][0] = tbl[udc][0];
        dq[s][1][1] = tbl[uac][1];
        dq[s][2][0] = tbl[vdc][0];
        dq[s][2][1] = tbl[vac][1];
    }
}

// ===========================================================================
// Block syntax helpers.

// Segment id from the coded difference and its prediction (inverse of the
// encoder's interleaving around `ref`), `max` ids in use.
static int deinterleave_segment_id(const int diff, const int ref, const int max) {
    // A prediction of 0 leaves nothing below it to interleave with, so the coded difference
    // already is the id.
    if (!ref) return diff;
    // With the prediction at the top id, differences count downwards: max 8 and ref 7 turn diff 0
    // into 7 and diff 2 into 5. A diff beyond max gives a negative result here, which
    // read_coded_segment_id turns into 0.
    if (ref >= max - 1) return max - diff - 1;
    // Prediction in the lower half: odd differences step up and even ones step down until the ids
    // below ref run out, then the rest follow in order. With ref 2 and max 8, diffs 0 to 5 give 2,
    // 3, 1, 4, 0, 5.
    if (2 * ref < max) {
        if (diff <= 2 * ref) return diff & 1 ? ref + ((diff + 1) >> 1) : ref - (diff >> 1);
        return diff;
    }
    // Prediction in the upper half: the ids above ref run out first and the remaining ones count
    // down to 0. With ref 5 and max 8, diffs 1 to 4 give 6, 4, 7, 3 and diffs 5 to 7 give 2, 1, 0.
    if (diff <= 2 * (max - ref - 1))
        return diff & 1 ? ref + ((diff + 1) >> 1) : ref - (diff >> 1);
    return max - (diff + 1);
}

// Palette of plane pl (0 luma, 1 U) into dst[8]; sets b->palette_size[pl].
static void read_palette_colors(TileWorkerContext *const t, BlockRecord *const b, const int pl,
                                const int size_ctx, const int bx4, const int by4,
                                uint16_t *const dst) {
    TileDecodeState *const ts = t->tile;
    MsacState *const s = &ts->msac;
    // The symbol 0..6 stands for 2 to 8 colours. A palette_size of 0 means no palette, so the size
    // is stored only once the palette flag has been read as set by the caller.
    const int size = 2 + (int)quolt_msac_decode_symbol_adapt8(
                             s, ts->cdf.mode.palette_size[pl][size_ctx], 6);
    b->palette_size[pl] = (uint8_t)size;

    // Luma counts live in the neighbour contexts, chroma counts in the worker's own array, where
    // [0] is the above edge and [1] the left edge. Both are indexed in luma 4x4 units, chroma
    // included.
    const int n_left = pl ? t->chroma_palette_size[1][by4] : t->left_ctx.palette_size[by4];
    // A block at the top of a 64x64 row takes no colours from above: by4 & 15 is 0 there, so the
    // above list counts as empty even when the block above used a palette.
    const int n_above = !(by4 & 15) ? 0
                        : pl        ? t->chroma_palette_size[0][bx4]
                                    : t->above_ctx->palette_size[bx4];
    const uint16_t *const lc = t->neighbour_palette[1][by4][pl];
    const uint16_t *const ac = t->neighbour_palette[0][bx4][pl];
    // Merges the two ascending neighbour palettes into one ascending list without duplicates, 8 +
    // 8 entries at most. Left {10, 20} and above {10, 30} give {10, 20, 30}. The test against the
    // last cached entry also drops repeats inside a single list.
    uint16_t cache[16];
    int n = 0, li = 0, ai = 0;
    while (li < n_left && ai < n_above) {
        const int l = lc[li], a = ac[ai];
        int v;
        if (l < a) {
            v = l;
            li++;
        } else {
            v = a;
            ai++;
            // On equal colours both lists advance, so a colour shared by the two neighbours costs
            // one reuse flag in the bitstream rather than two.
            if (l == a) li++;
        }
        if (!n || v != cache[n - 1]) cache[n++] = (uint16_t)v;
    }
    for (; li < n_left; li++)
        if (!n || lc[li] != cache[n - 1]) cache[n++] = lc[li];
    for (; ai < n_above; ai++)
        if (!n || ac[ai] != cache[n - 1]) cache[n++] = ac[ai];

    // One flag per cached colour until the palette is full. The cache ascends, so the reused
    // colours do too, which the merge at the end relies on. That merge keeps equal values from
    // both lists, so dst receives exactly `size` colours.
    uint16_t used[8];
    int n_used = 0;
    for (int i = 0; i < n && n_used < size; i++)
        if (quolt_msac_decode_bool_equi(s)) used[n_used++] = cache[i];

    uint16_t fresh[8];
    int n_fresh = 0;
    if (n_used < size) {
        const int bpc = t->frame->cur.bpc;
        const int max = (1 << bpc) - 1;
        // Luma colours are coded as the step minus one, since a further new colour equal to the
        // last would be useless; U steps may be 0. The same p is taken off the remaining range
        // below.
        const int p = pl == 0;
        int v = (int)read_bits(s, bpc);
        fresh[n_fresh++] = (uint16_t)v;
        if (n_used + n_fresh < size) {
            // The step width starts between bpc - 3 and bpc bits and is read once, and only when
            // at least one more new colour follows the first.
            int bits = bpc - 3 + (int)read_bits(s, 2);
            while (n_used + n_fresh < size) {
                v = imin(v + (int)read_bits(s, bits) + p, max);
                fresh[n_fresh++] = (uint16_t)v;
                const int range = max - v - p; // bits needed for the largest further step
                // The width shrinks as the colours approach the maximum. For 8-bit luma at v = 250
                // the range is 255 - 250 - 1 = 4, so 3 bits are enough. Once no room is left the
                // width becomes 0 and further colours come from p and the clamp alone.
                bits = imin(bits, range > 0 ? ulog2((unsigned)range) + 1 : 0);
            }
        }
    }
    // Both lists ascend; merge them.
    int i = 0, j = 0, k = 0;
    while (i < n_used && j < n_fresh) dst[k++] = used[i] <= fresh[j] ? used[i++] : fresh[j++];
    while (i < n_used) dst[k++] = used[i++];
    while (j < n_fresh) dst[k++] = fresh[j++];
}

// Colour-index map of plane pl, n colours, visible w4 x h4 and block bw4 x bh4
// (4x4 units; chroma blocks narrower than 4 pixels count as 4). Rows of
// 4 * bw4 bytes.
static void read_palette_index_map(TileWorkerContext *const t, uint8_t *const dst, const int pl,
                                   const int n, const int w4, const int h4, const int bw4,
                                   const int bh4) {
    TileDecodeState *const ts = t->tile;
    MsacState *const s = &ts->msac;
    const int stride = 4 * bw4, w = 4 * w4, h = 4 * h4;
    // First index: uniform below n.
    {
        // Truncated binary code. For n = 5, l is 3 and m is 3: two bits give 0, 1 or 2 directly,
        // and the value 3 takes one more bit to become 3 or 4.
        const int l = ulog2((unsigned)n) + 1, m = (1 << l) - n;
        int v = (int)read_bits(s, l - 1);
        if (v >= m) v = (v << 1) - m + (int)read_bits(s, 1);
        dst[0] = (uint8_t)v;
    }
    uint16_t(*const cdfs)[8] = ts->cdf.mode.palette_color[pl][n - 2];
    // Maps the neighbour pattern to a context. A single neighbour on the top or left edge hashes
    // to 2, all three equal to 5, left equal to above only to 6, the corner equal to one of them
    // to 7, and all different to 8. The other hash values do not occur.
    static const uint8_t ctx_of_hash[9] = {0, 0, 0, 0, 0, 4, 3, 2, 1};
    // The map is coded along anti-diagonals, each from its top-right end down to its bottom-left
    // end. The left, above and above-left pixels of a position lie on earlier diagonals, so they
    // are known when it is reached. Only the visible w x h part is coded.
    for (int i = 1; i < w + h - 1; i++) {
        for (int x = imin(i, w - 1); x >= imax(0, i - h + 1); x--) {
            const int y = i - x;
            uint8_t *const p = &dst[y * stride + x];
            // Each neighbour votes for its colour, left and above with weight 2 and the corner
            // with 1. `order` starts as the identity and becomes the ranking that the decoded
            // symbol indexes.
            int score[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            uint8_t order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
            if (x > 0) score[p[-1]] += 2;
            if (x > 0 && y > 0) score[p[-stride - 1]] += 1;
            if (y > 0) score[p[-stride]] += 2;
            // Moves the three best-scored colours to the front and shifts the others back in their
            // old order. Three rounds suffice because at most three colours have votes, and the
            // strict comparison lets the lower index win ties. With n = 4, left and corner 3 and
            // above 1, the ranking becomes 3, 1, 0, 2.
            for (int a = 0; a < 3; a++) {
                int best = score[a], bi = a;
                for (int c = a + 1; c < n; c++)
                    if (score[c] > best) {
                        best = score[c];
                        bi = c;
                    }
                if (bi != a) {
                    const uint8_t o = order[bi];
                    for (int c = bi; c > a; c--) {
                        score[c] = score[c - 1];
                        order[c] = order[c - 1];
                    }
                    score[a] = best;
                    order[a] = o;
                }
            }
            const int hash = score[0] + 2 * score[1] + 2 * score[2];
            const int ctx = ctx_of_hash[hash];
            // The symbol is a rank in `order`, not a colour index. Storing it untranslated would
            // corrupt this pixel and the votes of the later ones that look at it.
            const unsigned k = quolt_msac_decode_symbol_adapt8(s, cdfs[ctx], (size_t)(n - 1));
            *p = order[k];
        }
    }
    // Pixels right of the visible area repeat the last visible column. This has to come before the
    // row copy below, which duplicates whole rows including their padding.
    if (stride > w)
        for (int y = 0; y < h; y++) memset(&dst[y * stride + w], dst[y * stride + w - 1], (size_t)(stride - w));
    // Rows below the visible area repeat the last visible row, so the map is defined over the full
    // block even at the frame's bottom edge.
    for (int y = h; y < 4 * bh4; y++) memcpy(&dst[y * stride], &dst[(h - 1) * stride], (size_t)stride);
}

// ===========================================================================
// Intra block mode info.

struct BlockGeom {
    // Width and height in 4x4 units, and their log2: a 16x8 block has bw4 4, bh4 2, lw 2 and lh 1.
    int bw4, bh4, lw, lh;
    // Position inside the 128x128 area, which indexes the neighbour contexts, then the same
    // position and size in chroma units. They differ from the luma ones only where the layout
    // subsamples.
    int bx4, by4, cbx4, cby4, cbw4, cbh4;
    int ss_hor, ss_ver;
    // The size clipped to the frame. Parsing of index maps, segment prediction and neighbour scans
    // use these, while the context writes use the full size.
    int w4, h4;
    int have_left, have_top, has_chroma;
};

// Reads the mode syntax of an intra block in bitstream order: luma mode and angle, chroma mode,
// palettes, filter intra, index maps, transform size. Later steps test what earlier ones stored in
// the record, so they cannot be reordered. In the entropy pass the palettes and index maps go to
// frame storage, because the reconstruction pass runs without the bitstream.
static void read_intra_mode_info(TileWorkerContext *const t, BlockRecord *const b, const int bs,
                                 const BlockGeom *const g, const int lossless) {
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SequenceHeader *const seq = f->seq_hdr;
    TileDecodeState *const ts = t->tile;
    MsacState *const s = &ts->msac;
    CdfSet *const cdf = &ts->cdf;
    const int layout = f->cur.chroma_layout;

    uint16_t *ymode_cdf;
    // Key and intra-only frames pick the luma mode CDF from the modes above and to the left, and
    // inter frames from the block size. This is why intra block copy blocks have to leave DC_PRED
    // in the mode contexts.
    if (!is_inter_frame(hdr)) {
        const int a = quolt_intra_mode_context[t->above_ctx->mode[g->bx4]];
        const int l = quolt_intra_mode_context[t->left_ctx.mode[g->by4]];
        ymode_cdf = cdf->kf_y_mode[a][l];
    } else {
        ymode_cdf = cdf->mode.y_mode[quolt_ymode_size_context[bs]];
    }
    b->y_mode = (uint8_t)quolt_msac_decode_symbol_adapt16(s, ymode_cdf, 12);
    b->y_angle = 0;
    // Angle deltas exist from 8x8 upwards: 4x4, 4x8 and 8x4 have a log2 sum of at most 1, while
    // 4x16 passes with 2. The symbol 0..6 becomes an angle step of -3..3.
    const int angle_ok = g->lw + g->lh > 1;
    if (angle_ok && b->y_mode >= VERT_PRED && b->y_mode <= VERT_LEFT_PRED)
        b->y_angle = (int8_t)((int)quolt_msac_decode_symbol_adapt8(
                                  s, cdf->mode.angle_delta[b->y_mode - VERT_PRED], 6) -
                              3);

    b->uv_mode = DC_PRED;
    b->uv_angle = 0;
    b->cfl_alpha[0] = b->cfl_alpha[1] = 0;
    if (g->has_chroma) {
        // Chroma from luma is allowed up to 32x32 luma, or in lossless segments only for a 4x4
        // chroma block. The flag also widens the alphabet by one, so CFL_PRED cannot be decoded
        // where it is not allowed.
        const int cfl_allowed =
            lossless ? g->cbw4 == 1 && g->cbh4 == 1 : g->bw4 <= 8 && g->bh4 <= 8;
        b->uv_mode = (uint8_t)quolt_msac_decode_symbol_adapt16(
            s, cdf->mode.uv_mode[cfl_allowed][b->y_mode], (size_t)(12 + cfl_allowed));
        if (b->uv_mode == CFL_PRED) {
            // The joint sign runs from 1 to 8, so both planes being zero cannot be coded. The
            // multiplication by 86 and the shift divide by 3: for 5 it gives sign_u 1 and sign_v
            // 2, a negative U and a positive V alpha.
            const int sgn = (int)quolt_msac_decode_symbol_adapt8(s, cdf->mode.cfl_sign, 7) + 1;
            const int sign_u = (sgn * 86) >> 8, sign_v = sgn - 3 * sign_u;
            if (sign_u) {
                // The context joins this plane's sign with the other's, giving 0 to 5. The
                // magnitude is coded minus one, so a plane with a sign has an alpha of 1 to 16 in
                // size and a plane without one keeps 0.
                const int ctx = (sign_u == 2) * 3 + sign_v;
                const int v = (int)quolt_msac_decode_symbol_adapt16(s, cdf->mode.cfl_alpha[ctx], 15) + 1;
                b->cfl_alpha[0] = (int8_t)(sign_u == 1 ? -v : v);
            }
            if (sign_v) {
                const int ctx = (sign_v == 2) * 3 + sign_u;
                const int v = (int)quolt_msac_decode_symbol_adapt16(s, cdf->mode.cfl_alpha[ctx], 15) + 1;
                b->cfl_alpha[1] = (int8_t)(sign_v == 1 ? -v : v);
            }
        } else if (angle_ok && b->uv_mode >= VERT_PRED && b->uv_mode <= VERT_LEFT_PRED) {
            b->uv_angle = (int8_t)((int)quolt_msac_decode_symbol_adapt8(
                                       s, cdf->mode.angle_delta[b->uv_mode - VERT_PRED], 6) -
                                   3);
        }
    }

    b->palette_size[0] = b->palette_size[1] = 0;
    // Pass 0 reconstructs at once and can use the worker's scratch palette; the entropy pass has
    // to write to the entry of this block position in the frame instead.
    uint16_t(*pal)[8] = t->block_palette;
    // The frame's palette store exists only when screen content tools are on.
    if (t->pass == 1 && hdr->allow_screen_content_tools) {
        pal = frame_palette_entry(f, t->bx, t->by);
    }
    // Palettes need sides of at most 64 pixels and more than three 4x4 units of width plus height:
    // 8x8 and 4x16 qualify, 4x8 does not. The size context then runs from 0 for 8x8 to 6 for
    // 64x64.
    if (hdr->allow_screen_content_tools && imax(g->bw4, g->bh4) <= 16 && g->bw4 + g->bh4 > 3) {
        const int sz_ctx = g->lw + g->lh - 2;
        if (b->y_mode == DC_PRED) {
            const int ctx = (t->above_ctx->palette_size[g->bx4] > 0) +
                            (t->left_ctx.palette_size[g->by4] > 0);
            if (quolt_msac_decode_bool_adapt(s, cdf->mode.palette_y_mode[sz_ctx][ctx]))
                read_palette_colors(t, b, 0, sz_ctx, g->bx4, g->by4, pal[0]);
        }
        if (g->has_chroma && b->uv_mode == DC_PRED) {
            if (quolt_msac_decode_bool_adapt(s, cdf->mode.palette_uv_mode[b->palette_size[0] > 0])) {
                read_palette_colors(t, b, 1, sz_ctx, g->bx4, g->by4, pal[1]);
                const int bpc = f->cur.bpc, n = b->palette_size[1];
                // V colours are neither sorted nor taken from the neighbours, since each one
                // belongs to the U colour of the same index. They are coded as signed steps or as
                // plain values.
                uint16_t *const v = pal[2];
                if (quolt_msac_decode_bool_equi(s)) {
                    const int bits = bpc - 4 + (int)read_bits(s, 2);
                    const int mask = (1 << bpc) - 1;
                    v[0] = (uint16_t)read_bits(s, bpc);
                    for (int i = 1; i < n; i++) {
                        int d = bits ? (int)read_bits(s, bits) : 0;
                        if (d && quolt_msac_decode_bool_equi(s)) d = -d;
                        // The sum wraps instead of saturating. In 8 bits, 250 + 10 becomes 4 and 3
                        // - 5 becomes 254.
                        v[i] = (uint16_t)((v[i - 1] + d) & mask);
                    }
                } else {
                    for (int i = 0; i < n; i++) v[i] = (uint16_t)read_bits(s, bpc);
                }
            }
        }
    }

    if (b->y_mode == DC_PRED && !b->palette_size[0] && imax(g->lw, g->lh) < 4 &&
        seq->enable_filter_intra) {
        if (quolt_msac_decode_bool_adapt(s, cdf->mode.use_filter_intra[bs])) {
            // A luma mode of 13 marks filter intra, and y_angle then carries the filter mode
            // rather than an angle. The code that fills the mode contexts maps 13 back to DC_PRED,
            // since the context tables are indexed by real modes.
            b->y_mode = 13;
            b->y_angle = (int8_t)quolt_msac_decode_symbol_adapt8(s, cdf->mode.filter_intra_mode, 4);
        }
    }

    // Index maps are coded after all palette colours and the filter intra syntax. In the entropy
    // pass each map takes 16 bytes per 4x4 unit from the tile's running buffer, 256 bytes for a
    // 16x16 block, so the reader has to consume the maps in the same order and sizes.
    if (b->palette_size[0]) {
        uint8_t *dst = t->palette_index_scratch[0];
        if (t->pass == 1) {
            dst = ts->frame_thread[1].palette_index;
            ts->frame_thread[1].palette_index += g->bw4 * g->bh4 * 16;
        }
        read_palette_index_map(t, dst, 0, b->palette_size[0], g->w4, g->h4, g->bw4, g->bh4);
    }
    if (g->has_chroma && b->palette_size[1]) {
        uint8_t *dst = t->palette_index_scratch[1];
        if (t->pass == 1) {
            dst = ts->frame_thread[1].palette_index;
            ts->frame_thread[1].palette_index += g->cbw4 * g->cbh4 * 16;
        }
        // The visible chroma size is rounded up, so an odd number of visible luma units still
        // covers the chroma samples they touch.
        read_palette_index_map(t, dst, 1, b->palette_size[1], (g->w4 + g->ss_hor) >> g->ss_hor,
                               (g->h4 + g->ss_ver) >> g->ss_ver, g->cbw4, g->cbh4);
    }

    if (lossless) {
        b->tx_size = b->uv_tx_size = TX_4X4;
    } else {
        // Starts from the largest transform of the block shape. The chroma size comes from the
        // shape and layout alone and is not reduced by the luma depth read below.
        int tx = quolt_max_txfm_size_for_bs[bs][0];
        b->uv_tx_size = quolt_max_txfm_size_for_bs[bs][layout];
        const TxfmDimensions *const d = &quolt_txfm_dimensions[tx];
        const int m = imax(d->lw, d->lh);
        // Only tx_mode 2 codes a depth, and only if the largest transform is not 4x4. The context
        // counts the neighbours whose transform is at least as large in the shared direction.
        if (hdr->tx_mode == 2 && m) {
            const int ctx = (t->above_ctx->intra_tx_log2[g->bx4] >= (int)d->lw) +
                            (t->left_ctx.intra_tx_log2[g->by4] >= (int)d->lh);
            // The depth is at most 2, or 1 when the largest side is 8 pixels. Each step replaces
            // the transform by its `sub` size.
            int depth = (int)quolt_msac_decode_symbol_adapt4(s, cdf->mode.tx_depth[m - 1][ctx],
                                                             (size_t)imin(m, 2));
            while (depth--) tx = quolt_txfm_dimensions[tx].sub;
        }
        b->tx_size = (uint8_t)tx;
    }
}

// ===========================================================================
// Motion-vector residuals and the transform partition of inter blocks.

// One component of a motion-vector residual, in 1/8 sample. have_fp: the
// fraction (and, with high precision allowed, the 1/8 bit) is coded.
static int read_mv_component_delta(const quolt::FrameHeader *const hdr, MsacState *const s,
                                   MvComponentCdfs *const mc, const int have_fp) {
    const int sign = (int)quolt_msac_decode_bool_adapt(s, mc->mv_sign);
    const int cl = (int)quolt_msac_decode_symbol_adapt16(s, mc->mv_class, 10);
    // u is the magnitude in whole samples before the final + 1. Class 0 has one bit, and a higher
    // class has its top bit implied: class 3 with bits 1, 0, 1 read from the lowest up gives 8 + 1
    // + 4 = 13.
    int u;
    if (!cl) {
        u = (int)quolt_msac_decode_bool_adapt(s, mc->mv_class0_bit);
    } else {
        u = 1 << cl;
        for (int i = 0; i < cl; i++) u |= (int)quolt_msac_decode_bool_adapt(s, mc->mv_bit[i]) << i;
    }
    // The fraction and high-precision CDFs of class 0 are its own.
    int fr = 3, hp = 1;
    // Without a coded fraction, fr 3 and hp 1 stay in force. All three low bits are then set and
    // the + 1 below carries them into a whole sample.
    if (have_fp) {
        fr = (int)quolt_msac_decode_symbol_adapt4(s, cl ? mc->mv_fr : mc->mv_class0_fr[u], 3);
        if (hdr->allow_high_precision_mv)
            hp = (int)quolt_msac_decode_bool_adapt(s, cl ? mc->mv_hp : mc->mv_class0_hp);
    }
    // The magnitude is at least 1, since the joint symbol already says which components are zero.
    // With u = 2, fr = 1 and hp = 0 it is 19, or 2 3/8 samples; with u = 2 and no coded fraction
    // it is 24, exactly 3 samples.
    const int mag = ((u << 3) | (fr << 1) | hp) + 1;
    return sign ? -mag : mag;
}

// Adds the coded residual to (*y, *x). The joint symbol comes from the same
// set as the components: intra block copy has its own joint probabilities.
static void read_mv_delta(TileWorkerContext *const t, int16_t *const y, int16_t *const x,
                          MvCdfs *const mvc, const int have_fp) {
    MsacState *const s = &t->tile->msac;
    const quolt::FrameHeader *const hdr = t->frame->frame_hdr;
    // Bit 1 of the joint symbol says that the vertical component has a residual, bit 0 the
    // horizontal one. The vertical residual comes first in the bitstream.
    const int joint = (int)quolt_msac_decode_symbol_adapt4(s, mvc->mv_joint, 3);
    if (joint & 2) *y = (int16_t)(*y + read_mv_component_delta(hdr, s, &mvc->comp[0], have_fp));
    if (joint & 1) *x = (int16_t)(*x + read_mv_component_delta(hdr, s, &mvc->comp[1], have_fp));
}

// Split flags of one transform unit of an inter transform tree at (t->bx,
// t->by); masks[depth] gets bit y_off * 4 + x_off for a split.
static void read_tx_split_tree(TileWorkerContext *const t, const int from, const int depth,
                               uint16_t masks[2], const int x_off, const int y_off) {
    FrameDecodeContext *const f = t->frame;
    const TxfmDimensions *const d = &quolt_txfm_dimensions[from];
    const int bx4 = t->bx & 31, by4 = t->by & 31;
    int split = 0;
    // A tree has at most two levels of split flags, and a 4x4 transform has none. The CDF category
    // depends on size and depth: largest side log2 4 at depth 0 gives 0, log2 3 gives 2 at depth 0
    // and 1 at depth 1.
    if (depth < 2 && from != TX_4X4) {
        const int cat = 2 * (4 - d->max) - depth;
        const int ctx = (t->above_ctx->tx_log2[bx4] < (int)d->lw) +
                        (t->left_ctx.tx_log2[by4] < (int)d->lh);
        split = (int)quolt_msac_decode_bool_adapt(&t->tile->msac,
                                                   t->tile->cdf.mode.txfm_split[cat][ctx]);
        if (split) masks[depth] |= (uint16_t)(1u << (y_off * 4 + x_off));
    }
    // A split of an 8x8 or smaller transform ends here, because its 4x4 parts carry no flags.
    // Larger ones recurse, with offsets that double at each level so that every unit gets its own
    // mask bit.
    if (split && d->max > TX_8X8) {
        const int sub = d->sub;
        const int sw = quolt_txfm_dimensions[sub].w, sh = quolt_txfm_dimensions[sub].h;
        read_tx_split_tree(t, sub, depth + 1, masks, 2 * x_off, 2 * y_off);
        // The position in t is moved because the recursive call takes its context indices from it.
        // Each move is undone afterwards, so the caller sees t->bx and t->by unchanged. Units that
        // start outside the frame have no flags.
        t->bx += sw;
        if (d->lw >= d->lh && t->bx < f->frame_bw)
            read_tx_split_tree(t, sub, depth + 1, masks, 2 * x_off + 1, 2 * y_off);
        t->bx -= sw;
        t->by += sh;
        if (d->lh >= d->lw && t->by < f->frame_bh) {
            read_tx_split_tree(t, sub, depth + 1, masks, 2 * x_off, 2 * y_off + 1);
            t->bx += sw;
            // A tall transform splits into two units only: the right column
            // exists only when the transform is at least as wide as tall.
            if (d->lw >= d->lh && t->bx < f->frame_bw)
                read_tx_split_tree(t, sub, depth + 1, masks, 2 * x_off + 1, 2 * y_off + 1);
            t->bx -= sw;
        }
        t->by -= sh;
    } else {
        // A leaf records its own size for the contexts of later units, and 0 (4x4) if it was
        // split. The writes happen during the walk because the next unit of the same block already
        // reads them.
        fill8(&t->left_ctx.tx_log2[by4], split ? 0 : d->lh, d->h);
        fill8(&t->above_ctx->tx_log2[bx4], split ? 0 : d->lw, d->w);
    }
}

// Sets the luma and chroma transform sizes and the split masks of an inter or intra block copy
// block. The tx_log2 contexts are written here and only in tx_mode 2, the one mode in which
// read_tx_split_tree uses them; context_writes_inter therefore leaves them alone.
static void read_inter_tx_partition(TileWorkerContext *const t, BlockRecord *const b,
                                    const int bs, const int bx4, const int by4) {
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const uint8_t *const dim = quolt_block_dimensions[bs];
    const int bw4 = dim[0], bh4 = dim[1];
    const int layout = f->cur.chroma_layout;
    uint16_t masks[2] = {0, 0};
    b->max_luma_tx = quolt_max_txfm_size_for_bs[bs][0];
    const int lossless = hdr->segmentation_params.lossless[b->segment_id];
    // Lossless or 4x4-only blocks have no split flags. A skipped block does not come here even in
    // a lossless segment: it has no residual and goes to the next branch.
    if (!b->skip && (lossless || b->max_luma_tx == TX_4X4)) {
        b->max_luma_tx = b->uv_tx_size = TX_4X4;
        if (hdr->tx_mode == 2) {
            fill8(&t->left_ctx.tx_log2[by4], 0, bh4);
            fill8(&t->above_ctx->tx_log2[bx4], 0, bw4);
        }
    } else if (hdr->tx_mode != 2 || b->skip) {
        // Nothing is coded, so the neighbours see the whole block size as the transform size,
        // which makes a later split flag less likely to be compared against a small value.
        if (hdr->tx_mode == 2) {
            fill8(&t->left_ctx.tx_log2[by4], dim[3], bh4);
            fill8(&t->above_ctx->tx_log2[bx4], dim[2], bw4);
        }
        b->uv_tx_size = quolt_max_txfm_size_for_bs[bs][layout];
    } else {
        const TxfmDimensions *const d = &quolt_txfm_dimensions[b->max_luma_tx];
        const int bx = t->bx, by = t->by;
        // Walks the largest transforms that tile the block, two by two of 64x64 in a 128x128
        // block. xi and yi count transforms, not 4x4 units, because they form the mask bits.
        for (int y = 0, yi = 0; y < bh4; y += d->h, yi++) {
            for (int x = 0, xi = 0; x < bw4; x += d->w, xi++) {
                t->bx = bx + x;
                t->by = by + y;
                if (t->bx < f->frame_bw && t->by < f->frame_bh)
                    read_tx_split_tree(t, b->max_luma_tx, 0, masks, xi, yi);
            }
        }
        t->bx = bx;
        t->by = by;
        b->uv_tx_size = quolt_max_txfm_size_for_bs[bs][layout];
    }
    // At depth 0 the offsets are at most 1, so the highest bit is 1 * 4 + 1 = 5 and a byte is
    // enough. Depth 1 offsets reach 3, which needs all 16 bits.
    b->tx_split0 = (uint8_t)masks[0];
    b->tx_split1 = masks[1];
}

// ===========================================================================
// Intra block copy.

// The displacement of an intra-block-copy block: predicted, coded residual
// added, then moved into the decoded area of the tile. 0, or -1 when it
// cannot be moved out of the current superblock.
static int read_intrabc_mv(TileWorkerContext *const t, BlockRecord *const b, const int bs,
                           const EdgeAvailability edge_flags, const BlockGeom *const g) {
    FrameDecodeContext *const f = t->frame;
    TileDecodeState *const ts = t->tile;
    const int sb128 = f->seq_hdr->use_128x128_superblock;
    MvCandidate stack[8];
    int count, ctx;
    RefPair ref;
    // Reference 0 with no second one is the pair that decode_intrabc_block stores in the motion
    // rows, so the search finds the displacements of earlier copy blocks.
    ref.ref0 = 0;
    ref.ref1 = -1;
    quolt_refmvs_find(&t->refmvs_tile, stack, &count, &ctx, ref, bs, edge_flags, t->by, t->bx);
    Mv mv;
    // The prediction is the first non-zero candidate of the top two. Failing that it is one
    // superblock up, or, when that would leave the tile, one superblock plus 256 pixels to the
    // left: with 64x64 superblocks (512 + 2048) / 8 = 320 pixels.
    if (count > 0 && stack[0].mv[0].n)
        mv = stack[0].mv[0];
    else if (count > 1 && stack[1].mv[0].n)
        mv = stack[1].mv[0];
    else if (t->by - (16 << sb128) < ts->row_start) {
        mv.y = 0;
        mv.x = (int16_t)(-(512 << sb128) - 2048);
    } else {
        mv.y = (int16_t)-(512 << sb128);
        mv.x = 0;
    }
    // Displacements have their own CDF set, and without a fraction the residual is a multiple of
    // 8, a whole number of pixels.
    read_mv_delta(t, &mv.y, &mv.x, &ts->cdf.dmv, 0);

    // Whole pixels.
    int border_left = ts->col_start * 4, border_top = ts->row_start * 4;
    // The chroma block of a 4-pixel-wide or 4-pixel-high luma block also covers the luma unit
    // before it. The source has to stay 4 pixels further inside the tile, or its chroma would
    // reach across the border.
    if (g->has_chroma) {
        if (g->bw4 < 2 && g->ss_hor) border_left += 4;
        if (g->bh4 < 2 && g->ss_ver) border_top += 4;
    }
    // The shift drops any fraction left in the prediction, rounding towards minus infinity. From
    // here on the position is in absolute luma pixels.
    int left = t->bx * 4 + (mv.x >> 3), top = t->by * 4 + (mv.y >> 3);
    const int w = g->bw4 * 4, h = g->bh4 * 4;
    // The right limit is the tile end rounded up to a multiple of the block width: col_end 30 with
    // bw4 4 gives 32 units, or 128 pixels.
    const int border_right = ((ts->col_end + g->bw4 - 1) / g->bw4) * g->bw4 * 4;
    if (left < border_left)
        left = border_left;
    else if (left + w > border_right)
        left = border_right - w;
    if (top < border_top) top = border_top;
    const int sb = 6 + sb128, size = 1 << sb;
    const int sbx = (t->bx >> (sb - 2)) << sb, sby = (t->by >> (sb - 2)) << sb;
    // The source reaches into the current superblock, part of which is not decoded yet. It moves
    // up by the overlap if that stays inside the tile, otherwise left by the overlap, and stays
    // where it is if neither fits.
    if (top + h > sby && left + w > sbx) {
        if (top - border_top >= top + h - sby)
            top = sby - h;
        else if (left - border_left >= left + w - sbx)
            left = sbx - w;
    }
    // The source may not extend below the current superblock row either. This can bring it back
    // into the superblock, so the overlap is tested again and a remaining one fails the block.
    if (top + h > sby + size) top = sby + size - h;
    if (top + h > sby && left + w > sbx) return -1;
    // Stored in 1/8 sample units relative to the block, the form that the motion records and
    // reconstruction share. The result is a multiple of 8.
    b->mv[0].x = (int16_t)((left - t->bx * 4) * 8);
    b->mv[0].y = (int16_t)((top - t->by * 4) * 8);
    return 0;
}

// ===========================================================================
// decode_block.

static void geom_init(BlockGeom *const g, const TileWorkerContext *const t, const int bs) {
    const FrameDecodeContext *const f = t->frame;
    const TileDecodeState *const ts = t->tile;
    const uint8_t *const dim = quolt_block_dimensions[bs];
    const int layout = f->cur.chroma_layout;
    g->bw4 = dim[0];
    g->bh4 = dim[1];
    g->lw = dim[2];
    g->lh = dim[3];
    // The contexts cover 32 units of 4 pixels, one 128x128 area, so positions wrap at 32 whatever
    // the superblock size is.
    g->bx4 = t->bx & 31;
    g->by4 = t->by & 31;
    g->ss_hor = layout != LAYOUT_I444;
    g->ss_ver = layout == LAYOUT_I420;
    g->cbx4 = g->bx4 >> g->ss_hor;
    g->cby4 = g->by4 >> g->ss_ver;
    // Rounded up so that a 4-pixel-wide luma block still has a chroma width of one unit. Without
    // the rounding the chroma fills would have length 0.
    g->cbw4 = (g->bw4 + g->ss_hor) >> g->ss_hor;
    g->cbh4 = (g->bh4 + g->ss_ver) >> g->ss_ver;
    g->w4 = imin(g->bw4, f->frame_bw - t->bx);
    g->h4 = imin(g->bh4, f->frame_bh - t->by);
    // Neighbours count as available only inside the tile, not the frame, which keeps the parsing
    // of one tile independent of the others.
    g->have_left = t->bx > ts->col_start;
    g->have_top = t->by > ts->row_start;
    g->has_chroma = block_has_chroma(layout, g->bw4, g->bh4, t->bx, t->by);
}

// Lowest byte of the previous segmentation map over the visible block.
static int prev_segment_id(const FrameDecodeContext *const f, const int bx, const int by,
                           const int w4, const int h4) {
    // Without a previous map the prediction is segment 0. The minimum below starts at 8, above any
    // valid id, and the scan stops early once it finds 0, as nothing can be lower.
    if (!f->prev_segmap) return 0;
    const uint8_t *p = f->prev_segmap + (size_t)by * f->map_stride + bx;
    int m = 8;
    for (int y = 0; y < h4; y++, p += f->map_stride) {
        for (int x = 0; x < w4; x++) m = imin(m, p[x]);
        if (!m) break;
    }
    return m;
}

// Spatially predicted segment id and its context.
static int spatial_segment_pred(const FrameDecodeContext *const f, const BlockGeom *const g,
                                const int bx, const int by, int *const ctx) {
    // Reads the map of the current frame, which block_tail fills block by block, so the
    // neighbours' ids have to be written before this block is parsed.
    const uint8_t *const p = f->cur_segmap + (size_t)by * f->map_stride + bx;
    const ptrdiff_t st = f->map_stride;
    if (g->have_top && g->have_left) {
        const int l = p[-1], a = p[-st], al = p[-st - 1];
        if (l == a && a == al) {
            *ctx = 2;
            return a;
        }
        *ctx = (l == a || a == al || l == al) ? 1 : 0;
        // The above id wins when it equals the above-left one, otherwise the left id is used. With
        // left 3, above 1 and above-left 1 the context is 1 and the prediction 1.
        return a == al ? a : l;
    }
    *ctx = 0;
    if (g->have_left) return p[-1];
    if (g->have_top) return p[-st];
    return 0;
}

// Reads a segment id as a difference from its spatial prediction. With `skip` set nothing is read
// and the prediction itself is the id, so the flag must be the final skip value of the block.
static int read_coded_segment_id(TileWorkerContext *const t, const BlockGeom *const g,
                                 const int skip) {
    FrameDecodeContext *const f = t->frame;
    const quolt::SegmentFeatureTable *const sd = &f->frame_hdr->segmentation_params.seg_data;
    int ctx;
    const int pred = spatial_segment_pred(f, g, t->bx, t->by, &ctx);
    if (skip) return pred;
    const int diff = (int)quolt_msac_decode_symbol_adapt8(&t->tile->msac,
                                                          t->tile->cdf.mode.segment_id[ctx], 7);
    const int last = sd->last_active_seg_id;
    const int id = deinterleave_segment_id(diff, pred, last + 1);
    // Corrupt data can yield an id outside the active range, for example negative or above the
    // last active segment. Such an id becomes 0, because ids index tables of eight entries later.
    return id > last || id >= 8 || id < 0 ? 0 : id;
}

// Reads a signed delta for the quantiser or a loop filter level. Values 0 to 2 are direct and 3 is
// an escape: n of 1 to 8 bits follow, offset so that the ranges join without gaps, 3..4 for n = 1
// and 5..8 for n = 2. A sign bit follows only a non-zero value.
static int read_delta_value(MsacState *const s, uint16_t *const cdf) {
    int v = (int)quolt_msac_decode_symbol_adapt4(s, cdf, 3);
    if (v == 3) {
        const int n = 1 + (int)read_bits(s, 3);
        v = (int)read_bits(s, n) + 1 + (1 << n);
    }
    if (v && quolt_msac_decode_bool_equi(s)) v = -v;
    return v;
}

// Deblocking masks of an intra block.
static void create_lf_mask_intra(TileWorkerContext *const t, const BlockRecord *const b,
                                 const int bs, const BlockGeom *const g) {
    FrameDecodeContext *const f = t->frame;
    const int lossless = f->frame_hdr->segmentation_params.lossless[b->segment_id];
    // The levels come from the table that read_deltas made active, the frame's or the tile's own,
    // so the deltas of the superblock must have been read first.
    const uint8_t(*const levels)[8][2] =
        (const uint8_t(*)[8][2])t->tile->lf_levels_active[b->segment_id];
    quolt_create_lf_mask_intra(
        t->lf_mask, f->lf_level_map, f->map_stride, levels, t->bx, t->by, f->frame_w4,
        f->frame_h4, bs, lossless ? (int)TX_4X4 : b->tx_size,
        lossless ? (int)TX_4X4 : b->uv_tx_size, f->cur.chroma_layout,
        &t->above_ctx->luma_lf_tx[g->bx4], &t->left_ctx.luma_lf_tx[g->by4],
        g->has_chroma ? &t->above_ctx->chroma_lf_tx[g->cbx4] : nullptr,
        g->has_chroma ? &t->left_ctx.chroma_lf_tx[g->cby4] : nullptr);
}

// Leaves the intra block's properties along its full width above and full height to the left, for
// the contexts of later blocks. It has to run after the block's own syntax is parsed, since that
// reads the same entries as the neighbours' values.
static void context_writes_intra(TileWorkerContext *const t, const BlockRecord *const b,
                                 const BlockGeom *const g, const int seg_pred,
                                 const uint16_t (*const pal)[8]) {
    const FrameDecodeContext *const f = t->frame;
    NeighbourContext *const a = t->above_ctx, *const l = &t->left_ctx;
    const TxfmDimensions *const d = &quolt_txfm_dimensions[b->tx_size];
    const int bx4 = g->bx4, by4 = g->by4, bw4 = g->bw4, bh4 = g->bh4;
    // Two transform contexts are kept: intra_tx_log2 serves the depth symbol of intra blocks, and
    // tx_log2 the split flags of inter blocks.
    fill8(&a->intra_tx_log2[bx4], d->lw, bw4);
    fill8(&l->intra_tx_log2[by4], d->lh, bh4);
    fill8(&a->tx_log2[bx4], d->lw, bw4);
    fill8(&l->tx_log2[by4], d->lh, bh4);
    const int mode = b->y_mode == 13 ? (int)DC_PRED : (int)b->y_mode;
    fill8(&a->mode[bx4], mode, bw4);
    fill8(&l->mode[by4], mode, bh4);
    fill8(&a->palette_size[bx4], b->palette_size[0], bw4);
    fill8(&l->palette_size[by4], b->palette_size[0], bh4);
    fill8(&a->segment_pred[bx4], seg_pred, bw4);
    fill8(&l->segment_pred[by4], seg_pred, bh4);
    fill8(&a->skip_mode[bx4], 0, bw4);
    fill8(&l->skip_mode[by4], 0, bh4);
    fill8(&a->intra[bx4], 1, bw4);
    fill8(&l->intra[by4], 1, bh4);
    fill8(&a->skip[bx4], b->skip, bw4);
    fill8(&l->skip[by4], b->skip, bh4);
    // A block that carries no chroma records a chroma palette size of 0, so the palette colours of
    // an older block at this position are not picked up.
    const int cps = g->has_chroma ? b->palette_size[1] : 0;
    fill8(&t->chroma_palette_size[0][bx4], cps, bw4);
    fill8(&t->chroma_palette_size[1][by4], cps, bh4);
    // These fields are read only by inter syntax. A reference of -1 turns into 0, intra, in
    // ref_neighbours, and a filter of 3 is what filter_ctx treats as unknown.
    if (is_inter_frame(f->frame_hdr)) {
        fill8(&a->compound_type[bx4], 0, bw4);
        fill8(&l->compound_type[by4], 0, bh4);
        for (int i = 0; i < 2; i++) {
            fill8(&a->ref_frame[i][bx4], -1, bw4);
            fill8(&l->ref_frame[i][by4], -1, bh4);
            fill8(&a->interp_filter[i][bx4], 3, bw4);
            fill8(&l->interp_filter[i][by4], 3, bh4);
        }
    }
    // Colours are copied only if there is a palette. Older colours may stay in place otherwise,
    // which does no harm because readers take the count, 0 in that case, before the colours.
    if (b->palette_size[0]) {
        for (int x = 0; x < bw4; x++) memcpy(t->neighbour_palette[0][bx4 + x][0], pal[0], 16);
        for (int y = 0; y < bh4; y++) memcpy(t->neighbour_palette[1][by4 + y][0], pal[0], 16);
    }
    if (g->has_chroma) {
        fill8(&a->chroma_mode[g->cbx4], b->uv_mode, g->cbw4);
        fill8(&l->chroma_mode[g->cby4], b->uv_mode, g->cbh4);
        if (b->palette_size[1]) {
            // 32 bytes cover two rows of eight 16-bit colours, so this copies U and V together. It
            // relies on the V palette following U directly.
            for (int x = 0; x < bw4; x++) memcpy(t->neighbour_palette[0][bx4 + x][1], pal[1], 32);
            for (int y = 0; y < bh4; y++) memcpy(t->neighbour_palette[1][by4 + y][1], pal[1], 32);
        }
    }
}

// Segmentation map and CDEF skip bits of a decoded block (passes 0 and 1).
static void block_tail(TileWorkerContext *const t, const BlockRecord *const b,
                       const BlockGeom *const g) {
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SegmentationParams *const sp = &hdr->segmentation_params;
    // The map is written only if ids are coded in this frame. The full block area is filled,
    // including any part past the frame edge, so the map needs room for overhanging blocks.
    if (sp->segmentation_enabled && (sp->segmentation_update_map || !is_inter_frame(hdr))) {
        uint8_t *p = f->cur_segmap + (size_t)t->by * f->map_stride + t->bx;
        for (int y = 0; y < g->bh4; y++, p += f->map_stride) memset(p, b->segment_id, (size_t)g->bw4);
    }
    if (!b->skip) {
        // One mask row stands for 8 pixel lines and each of its two 16-bit halves for 64 pixels. A
        // block with bx4 20 and bw4 4 sets 0xF0 in half 1, and a 128-pixel-wide block fills both
        // halves. Skipped blocks leave the bits clear.
        uint16_t(*const noskip)[2] = t->lf_mask->noskip_mask;
        // 16 bits per half; a block 16 or 32 wide fills whole halves.
        const unsigned m = g->bw4 >= 16 ? 0xFFFFu : ((1u << g->bw4) - 1) << (g->bx4 & 15);
        const int half = (g->bx4 & 16) >> 4;
        for (int y = 0; y < g->bh4; y += 2) {
            uint16_t *const row = noskip[(g->by4 >> 1) + (y >> 1)];
            row[half] |= (uint16_t)m;
            if (g->bw4 == 32) row[1] |= (uint16_t)m;
        }
    }
}

// An intra-block-copy block of a key or intra-only frame, after its skip,
// segment, CDEF and delta syntax.
static int decode_intrabc_block(TileWorkerContext *const t, BlockRecord *const b, const int bs,
                                const EdgeAvailability edge_flags, const BlockGeom *const g,
                                const int seg_pred) {
    FrameDecodeContext *const f = t->frame;
    const int bx = t->bx, by = t->by;
    // A displacement that cannot be made valid is a bitstream error, and nothing has been written
    // to the contexts or motion rows for this block by then.
    if (read_intrabc_mv(t, b, bs, edge_flags, g)) return -1;
    read_inter_tx_partition(t, b, bs, g->bx4, g->by4);
    b->ref_frame[0] = 0;
    b->ref_frame[1] = -1;
    // There is no filter syntax for copy blocks, so the filter is fixed here. The displacement is
    // whole in luma pixels but can be half a sample in subsampled chroma.
    b->filter_pair = FILTER_2D_BILINEAR;
    if (t->pass == 1) {
        f->recon.read_coef_blocks(t, bs, b);
    } else if (f->recon.recon_b_inter(t, bs, b)) {
        return -1;
    }
    MvBlockInfo rec;
    rec.mv[0].y = b->mv[0].y;
    rec.mv[0].x = b->mv[0].x;
    rec.mv[1].n = 0;
    rec.ref.ref0 = 0;
    rec.ref.ref1 = -1;
    rec.bs = (uint8_t)bs;
    rec.flags = 0;
    // The row pointers are biased by 5, so rows above the current 128x128 area stay reachable with
    // small negative offsets from this pointer. The other users of the motion rows use the same
    // offset.
    f->decoder->refmv_kernels.splat_mv(&t->refmvs_tile.r[(by & 31) + 5], &rec, bx, g->bw4, g->bh4);

    // To its neighbours a copy block looks like a DC block without palette that is not intra. The
    // inter-only contexts are left out, since this path runs only in frames without inter syntax.
    NeighbourContext *const a = t->above_ctx, *const l = &t->left_ctx;
    fill8(&a->intra_tx_log2[g->bx4], g->lw, g->bw4);
    fill8(&l->intra_tx_log2[g->by4], g->lh, g->bh4);
    fill8(&a->mode[g->bx4], DC_PRED, g->bw4);
    fill8(&l->mode[g->by4], DC_PRED, g->bh4);
    fill8(&a->palette_size[g->bx4], 0, g->bw4);
    fill8(&l->palette_size[g->by4], 0, g->bh4);
    fill8(&t->chroma_palette_size[0][g->bx4], 0, g->bw4);
    fill8(&t->chroma_palette_size[1][g->by4], 0, g->bh4);
    fill8(&a->segment_pred[g->bx4], seg_pred, g->bw4);
    fill8(&l->segment_pred[g->by4], seg_pred, g->bh4);
    fill8(&a->skip_mode[g->bx4], 0, g->bw4);
    fill8(&l->skip_mode[g->by4], 0, g->bh4);
    fill8(&a->intra[g->bx4], 0, g->bw4);
    fill8(&l->intra[g->by4], 0, g->bh4);
    fill8(&a->skip[g->bx4], b->skip, g->bw4);
    fill8(&l->skip[g->by4], b->skip, g->bh4);
    if (g->has_chroma) {
        fill8(&a->chroma_mode[g->cbx4], DC_PRED, g->cbw4);
        fill8(&l->chroma_mode[g->cby4], DC_PRED, g->cbh4);
    }
    block_tail(t, b, g);
    return 0;
}

// ===========================================================================
// Inter blocks: references, modes and motion vectors, inter-intra, compound
// type, motion mode and interpolation filters.

// References of the above and left neighbours in the numbering of the
// reference syntax (0 intra, 1..7 LAST..ALTREF; a second slot of 0 or less
// means single reference), as the reference contexts see them.
struct RefNeighbours {
    int have_top, have_left;
    int a[2], l[2];
};

// Converts the stored references, 0..6 with -1 for none, to the 1-based numbering by adding 1. A
// missing neighbour reads as intra with no second reference, so the contexts need no special
// values for the tile edge.
static void ref_neighbours(RefNeighbours *const n, const TileWorkerContext *const t,
                           const BlockGeom *const g) {
    n->have_top = g->have_top;
    n->have_left = g->have_left;
    for (int i = 0; i < 2; i++) {
        n->a[i] = g->have_top ? t->above_ctx->ref_frame[i][g->bx4] + 1 : -i;
        n->l[i] = g->have_left ? t->left_ctx.ref_frame[i][g->by4] + 1 : -i;
    }
}

// Counts how often reference r, 1 or higher, appears in up to four slots. An intra or empty slot
// holds 0 or less and cannot match.
static inline int count_refs(const RefNeighbours *const n, const int r) {
    int c = 0;
    if (n->have_top) c += (n->a[0] == r) + (n->a[1] == r);
    if (n->have_left) c += (n->l[0] == r) + (n->l[1] == r);
    return c;
}

// Three-way comparison: 0 if the first count is smaller, 1 if equal, 2 if larger. With no
// neighbours both counts are 0 and the context is the neutral 1.
static inline int ref_count_ctx(const int c0, const int c1) { return c0 < c1 ? 0 : c0 == c1 ? 1 : 2; }

// The count comparisons of the reference trees, named by what they compare.
static inline int ctx_fwd_bwd(const RefNeighbours *const n) {
    return ref_count_ctx(count_refs(n, 1) + count_refs(n, 2) + count_refs(n, 3) + count_refs(n, 4),
                         count_refs(n, 5) + count_refs(n, 6) + count_refs(n, 7));
}
static inline int ctx_last12_last3gold(const RefNeighbours *const n) {
    return ref_count_ctx(count_refs(n, 1) + count_refs(n, 2), count_refs(n, 3) + count_refs(n, 4));
}
static inline int ctx_pair(const RefNeighbours *const n, const int r0, const int r1) {
    return ref_count_ctx(count_refs(n, r0), count_refs(n, r1));
}
static inline int ctx_bwd_alt2_alt(const RefNeighbours *const n) {
    return ref_count_ctx(count_refs(n, 5) + count_refs(n, 6), count_refs(n, 7));
}

static inline int is_backward(const int r) { return r >= 5 && r <= 7; }

// Context of the flag that chooses between one and two references. With both neighbours single, it
// tells whether exactly one of them points backward; one compound neighbour gives 2 or 3, two give
// 4. At a tile edge the one neighbour decides alone, and with none the result is 1.
static int comp_mode_ctx(const RefNeighbours *const n) {
    const int a_single = n->a[1] <= 0, l_single = n->l[1] <= 0;
    const int a_intra = n->a[0] <= 0, l_intra = n->l[0] <= 0;
    if (n->have_top && n->have_left) {
        if (a_single && l_single) return is_backward(n->a[0]) ^ is_backward(n->l[0]);
        if (a_single) return 2 + (is_backward(n->a[0]) || a_intra);
        if (l_single) return 2 + (is_backward(n->l[0]) || l_intra);
        return 4;
    }
    if (n->have_top) return a_single ? is_backward(n->a[0]) : 3;
    if (n->have_left) return l_single ? is_backward(n->l[0]) : 3;
    return 1;
}

// Context of the choice between a pair in both time directions and one in a single direction.
// References 1 to 4 count as forward and 5 to 7 as backward, and a pair is unidirectional if both
// fall on the same side.
static int comp_ref_type_ctx(const RefNeighbours *const n) {
    const int a0 = n->a[0], a1 = n->a[1], l0 = n->l[0], l1 = n->l[1];
    const int a_intra = a0 <= 0, l_intra = l0 <= 0;
    const auto samedir = [](const int r0, const int r1) { return (r0 >= 5) == (r1 >= 5); };
    const int a_comp = n->have_top && !a_intra && a1 > 0;
    const int l_comp = n->have_left && !l_intra && l1 > 0;
    const int a_uni = a_comp && samedir(a0, a1);
    const int l_uni = l_comp && samedir(l0, l1);
    // Both neighbours are inter blocks. Agreement on unidirectional pairs pushes the context up to
    // 3 or 4, agreement on bidirectional pairs down to 0, and mixed cases land between.
    if (n->have_top && !a_intra && n->have_left && !l_intra) {
        const int same = samedir(a0, l0);
        if (!a_comp && !l_comp) return 1 + 2 * same;
        if (!a_comp) return l_uni ? 3 + same : 1;
        if (!l_comp) return a_uni ? 3 + same : 1;
        if (!a_uni && !l_uni) return 0;
        if (!a_uni || !l_uni) return 2;
        return 3 + ((a0 == 5) == (l0 == 5));
    }
    // At least one neighbour is intra, so the compound one, if there is one, decides with 1 or 3.
    // The cases after this block have only one neighbour or none, where a compound one gives the
    // extremes 0 or 4.
    if (n->have_top && n->have_left) {
        if (a_comp) return 1 + 2 * a_uni;
        if (l_comp) return 1 + 2 * l_uni;
        return 2;
    }
    if (a_comp) return 4 * a_uni;
    if (l_comp) return 4 * l_uni;
    return 2;
}

// Candidates may carry more precision than the frame allows, so they are reduced before use and
// before a residual is added on top.
static inline BlockMv lower_mv(Mv v, const quolt::FrameHeader *const hdr) {
    quolt_lower_mv_precision(&v, hdr);
    return BlockMv{v.y, v.x};
}

// The vector the global motion of reference r (0..6) gives the centre of the
// block.
static BlockMv global_block_mv(const quolt::FrameHeader *const hdr, const int r, const int bx,
                               const int by, const int bw4, const int bh4) {
    const Mv v = quolt_global_mv(hdr, r + 1, bw4, bh4, bx, by);
    return BlockMv{v.y, v.x};
}

// Context of the dynamic-reference-list bit at stack position i.
static inline int drl_ctx(const MvCandidate *const st, const int i) {
    // 0 when both candidates have a weight of at least 640, 1 when only the first has, 2 when the
    // first is already below. It reads entry i + 1, which read_drl ensures exists before the call.
    return st[i].weight >= 640 ? st[i + 1].weight < 640 : 2;
}

// Index into the candidate stack after the DRL bits of a NEWMV-coded
// (first = 0) or NEARMV-coded (first = 1) block with n candidates.
static int read_drl(TileWorkerContext *const t, const MvCandidate *const st, const int n,
                    const int first) {
    // Each set bit moves one candidate further, for at most two bits, and no bit is read when no
    // later candidate exists. With three candidates and first 0, the bits 1, 1 give index 2; with
    // two candidates and first 1 nothing is read.
    int idx = first;
    for (int i = first; i < first + 2; i++) {
        if (n <= i + 1) break;
        if (!quolt_msac_decode_bool_adapt(&t->tile->msac, t->tile->cdf.mode.drl_mode[drl_ctx(st, i)]))
            break;
        idx = i + 1;
    }
    return idx;
}

// Shapes with wedge masks (compound wedge; inter-intra wedges use the subset
// of 8x8 to 32x32).
static inline int has_wedge(const int bs) {
    return bs == BS_8x8 || bs == BS_8x16 || bs == BS_8x32 || bs == BS_16x8 || bs == BS_16x16 ||
           bs == BS_16x32 || bs == BS_32x8 || bs == BS_32x16 || bs == BS_32x32;
}
static inline int has_interintra(const int bs) {
    return has_wedge(bs) && bs != BS_8x32 && bs != BS_32x8;
}

// The neighbours' records of the motion rows that a local warp may take
// samples from: up to 8 point pairs (x, y in 1/8 sample around the block's
// top-left corner: the neighbour's centre, and that centre moved by its
// vector), those whose vector is close to the block's own first. Returns the
// number of pairs, 0 when no neighbour uses the same single reference.
static int find_warp_samples(const TileWorkerContext *const t, const BlockRecord *const b,
                             const BlockGeom *const g, const EdgeAvailability edge_flags,
                             int pts[8][2][2]) {
    const RefMvTileState *const rt = &t->refmvs_tile;
    const int bx = t->bx, by = t->by, bw4 = g->bw4, bh4 = g->bh4;
    // The row pointer is biased so that index -1 is the row above the block, which lets one helper
    // address above, left and corner neighbours alike.
    MvBlockInfo *const *const rows = &rt->r[(by & 31) + 5];
    const int ref0 = b->ref_frame[0] + 1;
    // The limit on the vector difference grows with the larger block side but is held between 16
    // and 112, in 1/8 sample. A 32x16 block allows a total difference of 32, or 4 samples.
    const int thresh = 4 * iclip(imax(bw4, bh4), 4, 28);
    int scanned = 0, kept = 0;
    // One neighbour 4x4 at (dy, dx) relative to the block's top-left.
    const auto add = [&](const int dy, const int dx) {
        if (scanned >= 8) return;
        const MvBlockInfo *const c = &rows[dy][bx + dx];
        if (c->ref.ref0 != ref0 || c->ref.ref1 != -1 || c->bs >= N_BS_SIZES) return;
        const int cw = quolt_block_dimensions[c->bs][0], ch = quolt_block_dimensions[c->bs][1];
        // The neighbour's top-left, relative to the block, in 4x4 units.
        const int cx = ((bx + dx) & ~(cw - 1)) - bx, cy = ((by + dy) & ~(ch - 1)) - by;
        // 32 is one 4x4 unit in 1/8 sample, 16 * cw is half the width, and 8 takes one sample off.
        // An 8x8 block directly to the left has cx -2, so sx is -64 + 32 - 8 = -40, 5 samples left
        // of the block.
        const int sx = 32 * cx + 16 * cw - 8, sy = 32 * cy + 16 * ch - 8;
        const int valid = abs(c->mv[0].y - b->mv[0].y) + abs(c->mv[0].x - b->mv[0].x) <= thresh;
        scanned++;
        // The first sample is written even if its vector is too far off, but `kept` does not move,
        // so the next close one overwrites it. If none is close, it remains as the single fallback
        // pair that the final return counts.
        if (!valid && scanned > 1) return;
        pts[kept][0][0] = sx;
        pts[kept][0][1] = sy;
        pts[kept][1][0] = sx + c->mv[0].x;
        pts[kept][1][1] = sy + c->mv[0].y;
        kept += valid;
    };
    int do_top_left = 1, do_top_right = 1;
    if (g->have_top) {
        const MvBlockInfo *const a = &rows[-1][bx];
        const int aw = a->bs < N_BS_SIZES ? quolt_block_dimensions[a->bs][0] : 1;
        // One neighbour spans the whole top edge. If it also sticks out to the left or right, the
        // corner on that side belongs to the same block and must not be sampled a second time.
        if (bw4 <= aw) {
            const int off = -(bx & (aw - 1));
            if (off < 0) do_top_left = 0;
            if (off + aw > bw4) do_top_right = 0;
            add(-1, 0);
        } else {
            for (int i = 0, step; i < g->w4; i += step) {
                const MvBlockInfo *const c = &rows[-1][bx + i];
                step = imin(bw4, c->bs < N_BS_SIZES ? quolt_block_dimensions[c->bs][0] : 1);
                add(-1, i);
            }
        }
    }
    if (g->have_left) {
        const MvBlockInfo *const l = &rows[0][bx - 1];
        const int lh = l->bs < N_BS_SIZES ? quolt_block_dimensions[l->bs][1] : 1;
        // The same for the left edge: a tall neighbour that starts above the block already covers
        // the top-left corner.
        if (bh4 <= lh) {
            if (by & (lh - 1)) do_top_left = 0;
            add(0, -1);
        } else {
            for (int i = 0, step; i < g->h4; i += step) {
                const MvBlockInfo *const c = &rows[i][bx - 1];
                step = imin(bh4, c->bs < N_BS_SIZES ? quolt_block_dimensions[c->bs][1] : 1);
                add(i, -1);
            }
        }
    }
    if (do_top_left && g->have_top && g->have_left) add(-1, -1);
    // The top-right neighbour is used only for blocks up to 64 pixels, inside the tile and if the
    // edge flags say that it has already been decoded.
    if (do_top_right && g->have_top && imax(bw4, bh4) <= 16 && bx + bw4 < t->tile->col_end &&
        (edge_flags & EDGE_I444_TOP_HAS_RIGHT))
        add(-1, bw4);
    // Returns the close samples if there are any, else 1 for the fallback pair if something was
    // scanned. 0 means that local warp is not offered for the block.
    return kept ? kept : scanned ? 1 : 0;
}

// Whether a neighbour above or to the left (at 8x8 steps) is an inter block.
static int has_overlappable_candidates(const TileWorkerContext *const t, const BlockGeom *const g) {
    // Steps of two starting at 1 look at the second 4x4 unit of each 8x8, over the visible part
    // only. An intra entry of 0 is enough to make overlapped prediction possible.
    if (g->have_top)
        for (int x = 1; x < g->w4; x += 2)
            if (!t->above_ctx->intra[g->bx4 + x]) return 1;
    if (g->have_left)
        for (int y = 1; y < g->h4; y += 2)
            if (!t->left_ctx.intra[g->by4 + y]) return 1;
    return 0;
}

// Interpolation-filter context of direction d.
static int filter_ctx(const TileWorkerContext *const t, const BlockGeom *const g,
                      const BlockRecord *const b, const int d) {
    const NeighbourContext *const a = t->above_ctx, *const l = &t->left_ctx;
    const int r = b->ref_frame[0];
    // 3 means that the neighbour gives no information: it is missing, intra, or uses neither of
    // its references in common with this block's first one.
    int at = 3, lt = 3;
    if (g->have_top && (a->ref_frame[0][g->bx4] == r || a->ref_frame[1][g->bx4] == r))
        at = a->interp_filter[d][g->bx4];
    if (g->have_left && (l->ref_frame[0][g->by4] == r || l->ref_frame[1][g->by4] == r))
        lt = l->interp_filter[d][g->by4];
    // Equal filters are taken as they are, one known filter wins over an unknown one, and two
    // different known filters give 3.
    return at == lt ? at : lt == 3 ? at : at == 3 ? lt : 3;
}

// Deblocking masks of an inter block.
static void create_lf_mask_inter(TileWorkerContext *const t, const BlockRecord *const b,
                                 const int bs, const BlockGeom *const g) {
    FrameDecodeContext *const f = t->frame;
    const int lossless = f->frame_hdr->segmentation_params.lossless[b->segment_id];
    // Global motion has loop filter levels of its own, so the last index is 0 for a global mode
    // and 1 for the other inter modes. Compound blocks use a different mode number for it.
    const int global = b->inter_mode == (b->compound_type ? (int)GLOBALMV_GLOBALMV : (int)GLOBALMV);
    // The pointer starts at this block's reference and mode within the first level group. Seen as
    // [8][2] groups, levels[k][0][0] is then the same reference and mode in group k.
    const uint8_t(*const levels)[8][2] = (const uint8_t(*)[8][2]) &
        t->tile->lf_levels_active[b->segment_id][0][b->ref_frame[0] + 1][!global];
    const uint16_t split[2] = {b->tx_split0, b->tx_split1};
    quolt_create_lf_mask_inter(
        t->lf_mask, f->lf_level_map, f->map_stride, levels, t->bx, t->by, f->frame_w4,
        f->frame_h4, b->skip, bs, lossless ? (int)TX_4X4 : b->max_luma_tx, split,
        lossless ? (int)TX_4X4 : b->uv_tx_size, f->cur.chroma_layout,
        &t->above_ctx->luma_lf_tx[g->bx4], &t->left_ctx.luma_lf_tx[g->by4],
        g->has_chroma ? &t->above_ctx->chroma_lf_tx[g->cbx4] : nullptr,
        g->has_chroma ? &t->left_ctx.chroma_lf_tx[g->cby4] : nullptr);
}

// The motion record of an inter block, written over its area.
static void splat_inter_record(TileWorkerContext *const t, const BlockRecord *const b,
                               const int bs, const BlockGeom *const g) {
    MvBlockInfo rec;
    rec.mv[0].y = b->mv[0].y;
    rec.mv[0].x = b->mv[0].x;
    rec.bs = (uint8_t)bs;
    rec.ref.ref0 = (int8_t)(b->ref_frame[0] + 1);
    if (b->compound_type) {
        const int m = b->inter_mode;
        rec.mv[1].y = b->mv[1].y;
        rec.mv[1].x = b->mv[1].x;
        rec.ref.ref1 = (int8_t)(b->ref_frame[1] + 1);
        // NEW is set for the compound modes from NEARESTMV_NEWMV onwards except the all-global
        // one, so it relies on the order of the mode numbers.
        rec.flags = (uint8_t)((m == GLOBALMV_GLOBALMV ? MV_FLAG_GLOBAL : 0) |
                              (m >= NEARESTMV_NEWMV && m != GLOBALMV_GLOBALMV ? MV_FLAG_NEW : 0));
    } else {
        rec.mv[1].n = 0;
        // An inter-intra block stores 0, intra, as its second reference instead of -1.
        // find_warp_samples accepts only -1 there, so such blocks are not used as warp samples.
        rec.ref.ref1 = (int8_t)(b->interintra_kind ? 0 : -1);
        // Single global motion is flagged only from 8x8 upwards, the same size limit that
        // read_single_mode_mv applies before it relies on the global warp.
        rec.flags = (uint8_t)(b->inter_mode == GLOBALMV && imin(g->bw4, g->bh4) >= 2 ? MV_FLAG_GLOBAL
                              : b->inter_mode == NEWMV                           ? MV_FLAG_NEW
                                                                                 : 0);
    }
    t->frame->decoder->refmv_kernels.splat_mv(&t->refmvs_tile.r[(t->by & 31) + 5], &rec, t->bx,
                                              g->bw4, g->bh4);
}

// Estimates the local warp of a block from its warp samples into the
// worker's warp_params (stored in the record in the entropy pass): AFFINE, or
// IDENTITY when there is no usable fit.
static void set_local_warp(TileWorkerContext *const t, BlockRecord *const b, const BlockGeom *const g,
                           const int (*const pts)[2][2], const int np) {
    quolt::WmParams *const wp = &t->warp_params;
    Mv mv;
    mv.y = b->mv[0].y;
    mv.x = b->mv[0].x;
    // Both helpers return non-zero on failure. A fit whose shear parameters cannot be used is
    // dropped too, and the block falls back to plain translation although its motion mode says
    // warp.
    if (np && !quolt_find_affine_int(pts, np, g->bw4, g->bh4, mv, wp, t->bx, t->by) &&
        !quolt_get_shear_params(wp)) {
        wp->type = quolt::QUOLT_WM_TYPE_AFFINE;
    } else {
        wp->type = quolt::QUOLT_WM_TYPE_IDENTITY;
    }
    if (t->pass == 1) {
        if (wp->type == quolt::QUOLT_WM_TYPE_AFFINE) {
            // 65536 is 1.0 in the matrix, and the two diagonal entries lie near it. Storing only
            // their distance lets them fit 16 bits: 65836 is kept as 300.
            b->warp_matrix[0] = (int16_t)(wp->matrix[2] - 65536);
            b->warp_matrix[1] = (int16_t)wp->matrix[3];
            b->warp_matrix[2] = (int16_t)wp->matrix[4];
            b->warp_matrix[3] = (int16_t)(wp->matrix[5] - 65536);
        } else {
            // INT16_MIN in the first entry marks a failed fit, which restore_local_warp tests
            // before it touches the other three entries.
            b->warp_matrix[0] = INT16_MIN;
        }
    }
}

// The local warp of a stored record (reconstruction pass).
static void restore_local_warp(TileWorkerContext *const t, const BlockRecord *const b,
                               const BlockGeom *const g) {
    quolt::WmParams *const wp = &t->warp_params;
    if (b->warp_matrix[0] == INT16_MIN) {
        wp->type = quolt::QUOLT_WM_TYPE_IDENTITY;
        return;
    }
    wp->type = quolt::QUOLT_WM_TYPE_AFFINE;
    wp->matrix[2] = b->warp_matrix[0] + 65536;
    wp->matrix[3] = b->warp_matrix[1];
    wp->matrix[4] = b->warp_matrix[2];
    wp->matrix[5] = b->warp_matrix[3] + 65536;
    Mv mv;
    mv.y = b->mv0_warp.y;
    mv.x = b->mv0_warp.x;
    // Only matrix entries 2 to 5 are kept in the record. The part that depends on the vector and
    // the block position, and the shear parameters, are computed again here, in this order because
    // the shear step follows from the complete matrix.
    quolt_set_affine_mv2d(g->bw4, g->bh4, mv, wp, t->bx, t->by);
    quolt_get_shear_params(wp);
}

// The references of a block not in skip mode: a compound pair when the frame
// selects references and the pair is coded, else one reference, which a
// segment's reference feature (or its skip or global-motion feature, LAST)
// gives without syntax. Returns whether the block is compound.
static QUOLT_ALWAYS_INLINE int read_ref_frames(TileWorkerContext *const t, BlockRecord *const b,
                                               const BlockGeom *const g,
                                               const RefNeighbours *const nb,
                                               const quolt::SegmentFeatureValues *const feat) {
    const quolt::FrameHeader *const hdr = t->frame->frame_hdr;
    MsacState *const s = &t->tile->msac;
    ModeCdfs *const mc = &t->tile->cdf.mode;
    const auto bit = [s](uint16_t *const cdf) { return (int)quolt_msac_decode_bool_adapt(s, cdf); };
    // -1 stands for no reference feature, also when there is no segmentation. A value of 0 means
    // intra and has already been handled by read_intra_flag, so only 1 to 7 matter below.
    const int seg_ref = feat ? feat->ref_frame : -1;
    const int seg_global = feat && (feat->skip || feat->globalmv);
    int compound = 0;
    // The compound flag is coded only for blocks of at least 8x8 whose segment leaves the choice
    // open. Otherwise the block has a single reference and no bit is read.
    if (seg_ref == -1 && !seg_global && hdr->reference_select && imin(g->bw4, g->bh4) > 1)
        compound = bit(mc->comp_mode[comp_mode_ctx(nb)]);
    if (compound) {
        if (bit(mc->comp_ref_type[comp_ref_type_ctx(nb)])) { // bidirectional
            // A bidirectional pair takes its first reference from 0..3 and its second from 4..6,
            // with two bits for each unless the second is 6, which needs one.
            if (bit(mc->comp_ref[0][ctx_last12_last3gold(nb)]))
                b->ref_frame[0] = (int8_t)(2 + bit(mc->comp_ref[2][ctx_pair(nb, 3, 4)]));
            else
                b->ref_frame[0] = (int8_t)bit(mc->comp_ref[1][ctx_pair(nb, 1, 2)]);
            if (bit(mc->comp_bwd_ref[0][ctx_bwd_alt2_alt(nb)]))
                b->ref_frame[1] = 6;
            else
                b->ref_frame[1] = (int8_t)(4 + bit(mc->comp_bwd_ref[1][ctx_pair(nb, 5, 6)]));
        } else if (bit(mc->uni_comp_ref[0][ctx_fwd_bwd(nb)])) {
            // The one backward pair in a single direction, 4 with 6. The forward pairs below have
            // 0 as the first reference and 1, 2 or 3 as the second.
            b->ref_frame[0] = 4;
            b->ref_frame[1] = 6;
        } else {
            b->ref_frame[0] = 0;
            const int last2_ctx =
                ref_count_ctx(count_refs(nb, 2), count_refs(nb, 3) + count_refs(nb, 4));
            // r grows by one per set bit: 0 gives 1, then 1, 0 gives 2 and 1, 1 gives 3.
            int r = 1 + bit(mc->uni_comp_ref[1][last2_ctx]);
            if (r == 2) r += bit(mc->uni_comp_ref[2][ctx_pair(nb, 3, 4)]);
            b->ref_frame[1] = (int8_t)r;
        }
        b->compound_type = COMP_INTER_AVG; // settled by the compound type
        return 1;
    }
    if (seg_ref > 0) {
        // The segment feature uses the 1-based numbering and the record the 0-based one.
        b->ref_frame[0] = (int8_t)(seg_ref - 1);
    } else if (seg_global) {
        b->ref_frame[0] = 0;
    } else if (bit(mc->single_ref[0][ctx_fwd_bwd(nb)])) {
        if (bit(mc->single_ref[1][ctx_bwd_alt2_alt(nb)]))
            b->ref_frame[0] = 6;
        else
            b->ref_frame[0] = (int8_t)(4 + bit(mc->single_ref[5][ctx_pair(nb, 5, 6)]));
    } else if (bit(mc->single_ref[2][ctx_last12_last3gold(nb)])) {
        b->ref_frame[0] = (int8_t)(2 + bit(mc->single_ref[4][ctx_pair(nb, 3, 4)]));
    } else {
        b->ref_frame[0] = (int8_t)bit(mc->single_ref[3][ctx_pair(nb, 1, 2)]);
    }
    b->ref_frame[1] = -1;
    b->compound_type = 0;
    return 0;
}

// The inter mode and motion vector of a single-reference block from its
// candidate stack st (n candidates, mode context ctx); seg_global: a segment
// feature forces global motion. Returns whether the interpolation filters
// are coded.
static int read_single_mode_mv(TileWorkerContext *const t, BlockRecord *const b,
                               const BlockGeom *const g, const MvCandidate *const st, const int n,
                               const int ctx, const int seg_global) {
    const quolt::FrameHeader *const hdr = t->frame->frame_hdr;
    TileDecodeState *const ts = t->tile;
    MsacState *const s = &ts->msac;
    ModeCdfs *const mc = &ts->cdf.mode;
    // ctx packs three contexts: bits 0 to 2 for the NEWMV flag, bit 3 for the global flag and bits
    // 4 to 7 for the nearest or near choice. A decoded 0 selects the mode in the first two tests,
    // while in the last one a 1 means NEARMV.
    int mode;
    if (seg_global)
        mode = GLOBALMV;
    else if (!quolt_msac_decode_bool_adapt(s, mc->new_mv[ctx & 7]))
        mode = NEWMV;
    else if (!quolt_msac_decode_bool_adapt(s, mc->zero_mv[(ctx >> 3) & 1]))
        mode = GLOBALMV;
    else
        mode = quolt_msac_decode_bool_adapt(s, mc->ref_mv[(ctx >> 4) & 15]) ? NEARMV : NEARESTMV;
    b->inter_mode = (uint8_t)mode;
    const int r0 = b->ref_frame[0];
    if (mode == GLOBALMV) {
        b->mv[0] = global_block_mv(hdr, r0, t->bx, t->by, g->bw4, g->bh4);
        // A large block with a global model beyond translation is predicted by warping, so its
        // filters are not coded. Small blocks and translational models use ordinary prediction and
        // do need them.
        const int large = imin(g->bw4, g->bh4) >= 2;
        return !large || hdr->global_motion[r0].type == quolt::QUOLT_WM_TYPE_TRANSLATION;
    }
    // NEARESTMV is entry 0 without syntax. NEWMV starts its list search at entry 0 and NEARMV at
    // entry 1, since entry 0 already has a mode of its own.
    const int idx = mode == NEARESTMV ? 0 : read_drl(t, st, n, mode == NEARMV);
    b->drl_index = (uint8_t)idx;
    b->mv[0] = lower_mv(st[mode == NEWMV && n <= 1 ? 0 : idx].mv[0], hdr);
    // The residual is added to the reduced prediction and changes the stored vector in place. If
    // the frame forces integer vectors, no fraction is read.
    if (mode == NEWMV)
        read_mv_delta(t, &b->mv[0].y, &b->mv[0].x, &ts->cdf.mv, !hdr->force_integer_mv);
    return 1;
}

// The compound inter mode and both motion vectors of a compound block.
// Returns whether the interpolation filters are coded.
static int read_compound_mode_mvs(TileWorkerContext *const t, BlockRecord *const b,
                                  const BlockGeom *const g, const MvCandidate *const st,
                                  const int n, const int ctx) {
    const quolt::FrameHeader *const hdr = t->frame->frame_hdr;
    TileDecodeState *const ts = t->tile;
    MsacState *const s = &ts->msac;
    const int mode = (int)quolt_msac_decode_symbol_adapt8(s, ts->cdf.mode.compound_mode[ctx], 7);
    b->inter_mode = (uint8_t)mode;
    const int m0 = quolt_comp_inter_pred_modes[mode][0], m1 = quolt_comp_inter_pred_modes[mode][1];
    int idx = 0;
    // Both vectors share one list index. It is coded if both are new or if either is a NEARMV; the
    // remaining modes use entry 0.
    if (mode == NEWMV_NEWMV)
        idx = read_drl(t, st, n, 0);
    else if (m0 == NEARMV || m1 == NEARMV)
        idx = read_drl(t, st, n, 1);
    b->drl_index = (uint8_t)idx;
    int filter_needed = mode != GLOBALMV_GLOBALMV;
    for (int i = 0; i < 2; i++) {
        const int m = i ? m1 : m0;
        if (m == GLOBALMV) {
            b->mv[i] = global_block_mv(hdr, b->ref_frame[i], t->bx, t->by, g->bw4, g->bh4);
            filter_needed |= hdr->global_motion[b->ref_frame[i]].type ==
                             quolt::QUOLT_WM_TYPE_TRANSLATION;
        } else {
            // A NEARESTMV half stays at entry 0 even when the shared index is larger, while NEARMV
            // and NEWMV halves follow the index. Each half takes its own vector from the
            // candidate.
            b->mv[i] = lower_mv(st[m == NEARESTMV ? 0 : idx].mv[i], hdr);
            if (m == NEWMV)
                read_mv_delta(t, &b->mv[i].y, &b->mv[i].x, &ts->cdf.mv, !hdr->force_integer_mv);
        }
    }
    return filter_needed;
}

// Inter-intra of a single-reference block: its mode and, for a wedge, the
// wedge index.
static void read_interintra_mode(TileWorkerContext *const t, BlockRecord *const b, const int bs) {
    MsacState *const s = &t->tile->msac;
    ModeCdfs *const mc = &t->tile->cdf.mode;
    // Set before the early returns, since read_motion_mode and splat_inter_record test this field
    // for each single-reference block.
    b->interintra_kind = INTER_INTRA_NONE;
    if (!t->frame->seq_hdr->enable_interintra_compound || !has_interintra(bs)) return;
    const int sg = quolt_ymode_size_context[bs];
    if (!quolt_msac_decode_bool_adapt(s, mc->inter_intra[sg])) return;
    b->interintra_mode = (uint8_t)quolt_msac_decode_symbol_adapt4(s, mc->inter_intra_mode[sg], 3);
    const int w = quolt_wedge_ctx_lut[bs];
    // 0 is reserved for no inter-intra, so the decoded bit is offset by one. Only the wedge kind
    // has an index to read.
    b->interintra_kind = (uint8_t)(1 + quolt_msac_decode_bool_adapt(s, mc->wedge_inter_intra[w]));
    if (b->interintra_kind == INTER_INTRA_WEDGE)
        b->wedge_index = (uint8_t)quolt_msac_decode_symbol_adapt16(s, mc->wedge_index[w], 15);
}

// The motion mode of a single-reference block: translation, overlapped
// prediction or, with warp samples among the neighbours, a local warp
// (estimated here; its filters are then not coded: *filter_needed 0).
static QUOLT_ALWAYS_INLINE void read_motion_mode(TileWorkerContext *const t, BlockRecord *const b,
                                                 const int bs, const BlockGeom *const g,
                                                 const EdgeAvailability edge_flags,
                                                 int *const filter_needed) {
    const FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    MsacState *const s = &t->tile->msac;
    ModeCdfs *const mc = &t->tile->cdf.mode;
    b->motion_mode = MM_TRANSLATION;
    const int r0 = b->ref_frame[0];
    // No syntax is read, and translation stays, for frames without switchable motion modes,
    // inter-intra blocks, blocks under 8x8, blocks that global motion already warps, and blocks
    // without an inter neighbour. The last test is the costliest and comes last.
    if (!hdr->is_motion_mode_switchable || b->interintra_kind || imin(g->bw4, g->bh4) < 2 ||
        (!hdr->force_integer_mv && b->inter_mode == GLOBALMV &&
         hdr->global_motion[r0].type > quolt::QUOLT_WM_TYPE_TRANSLATION) ||
        !has_overlappable_candidates(t, g))
        return;
    int pts[8][2][2];
    const int np = find_warp_samples(t, b, g, edge_flags, pts);
    const int unscaled = !f->ref_scale[r0][0].scale && !f->ref_scale[r0][1].scale;
    // Warp is offered only with samples, an unscaled reference, and frame permission. Otherwise a
    // plain flag decides between translation and overlapped prediction; picking the wrong one of
    // the two symbols would desynchronise the tile.
    if (hdr->force_integer_mv || !np || !hdr->allow_warped_motion || !unscaled)
        b->motion_mode = (uint8_t)quolt_msac_decode_bool_adapt(s, mc->use_obmc[bs]);
    else
        b->motion_mode = (uint8_t)quolt_msac_decode_symbol_adapt4(s, mc->motion_mode[bs], 2);
    if (b->motion_mode == MM_WARP) {
        *filter_needed = 0;
        set_local_warp(t, b, g, pts, np);
    }
}

// The compound type of a compound block: a difference mask or a wedge
// (masked compound), distance weights, or the plain average.
static void read_compound_type(TileWorkerContext *const t, BlockRecord *const b, const int bs,
                               const BlockGeom *const g, const RefNeighbours *const nb) {
    const FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SequenceHeader *const seq = f->seq_hdr;
    MsacState *const s = &t->tile->msac;
    ModeCdfs *const mc = &t->tile->cdf.mode;
    int masked = 0;
    if (seq->enable_masked_compound) {
        // Each neighbour adds 1 if it is compound with a mask, or 3 if it is a single-reference
        // block on reference 7. Two such single blocks add up to 6, which is capped at 5.
        int c = 0;
        if (g->have_top)
            c += nb->a[1] > 0 ? t->above_ctx->compound_type[g->bx4] >= COMP_INTER_SEG
                              : 3 * (nb->a[0] == 7);
        if (g->have_left)
            c += nb->l[1] > 0 ? t->left_ctx.compound_type[g->by4] >= COMP_INTER_SEG
                              : 3 * (nb->l[0] == 7);
        masked = (int)quolt_msac_decode_bool_adapt(s, mc->comp_group_idx[imin(c, 5)]);
    }
    if (masked) {
        const int w = quolt_wedge_ctx_lut[bs];
        b->compound_type = COMP_INTER_SEG;
        // Shapes without wedge masks take the difference mask without reading the type. For the
        // others a decoded 0 selects the wedge.
        if (has_wedge(bs) && !quolt_msac_decode_bool_adapt(s, mc->compound_type[w])) {
            b->compound_type = COMP_INTER_WEDGE;
            b->wedge_index = (uint8_t)quolt_msac_decode_symbol_adapt16(s, mc->wedge_index[w], 15);
        }
        b->mask_sign = (uint8_t)quolt_msac_decode_bool_equi(s);
    } else if (seq->enable_jnt_comp) {
        // The two distances are measured in display order from the current frame to each
        // reference. Equal distances move the context from the 0..2 range to 3..5, and each
        // neighbour can add 1.
        const int bits = seq->order_hint_bits;
        const int fwd =
            abs(order_hint_dist(bits, f->ref_order_hint[b->ref_frame[0]], hdr->order_hint));
        const int bck =
            abs(order_hint_dist(bits, f->ref_order_hint[b->ref_frame[1]], hdr->order_hint));
        int c = fwd == bck ? 3 : 0;
        if (g->have_top)
            c += nb->a[1] > 0 ? t->above_ctx->compound_type[g->bx4] >= COMP_INTER_AVG
                              : nb->a[0] == 7;
        if (g->have_left)
            c += nb->l[1] > 0 ? t->left_ctx.compound_type[g->by4] >= COMP_INTER_AVG : nb->l[0] == 7;
        // The offset of 1 keeps 0 free, which in compound_type means a single reference.
        b->compound_type = (uint8_t)(1 + quolt_msac_decode_bool_adapt(s, mc->compound_idx[c]));
    } else {
        b->compound_type = COMP_INTER_AVG;
    }
}

// The interpolation filters, filters[0] vertical and filters[1] horizontal:
// coded with switchable filters where the block needs them, else the
// frame's filter (or the regular 8-tap one).
static void read_interp_filters(TileWorkerContext *const t, BlockRecord *const b,
                                const BlockGeom *const g, const int filter_needed,
                                int filters[2]) {
    const quolt::FrameHeader *const hdr = t->frame->frame_hdr;
    MsacState *const s = &t->tile->msac;
    ModeCdfs *const mc = &t->tile->cdf.mode;
    if (hdr->interpolation_filter != quolt::QUOLT_INTERP_SWITCHABLE) {
        // A fixed frame filter applies in both directions without syntax, and it takes precedence
        // over whether the block needs filters.
        filters[0] = filters[1] = hdr->interpolation_filter;
    } else if (!filter_needed) {
        filters[0] = filters[1] = quolt::QUOLT_INTERP_EIGHTTAP;
    } else {
        // Contexts 0 to 3 serve single and 4 to 7 compound blocks. Without dual filters the one
        // decoded filter serves both directions and the second symbol is absent.
        const int comp = b->compound_type ? 4 : 0;
        filters[0] = (int)quolt_msac_decode_symbol_adapt4(
            s, mc->interp_filter[0][comp + filter_ctx(t, g, b, 0)], 2);
        filters[1] = t->frame->seq_hdr->enable_dual_filter
                         ? (int)quolt_msac_decode_symbol_adapt4(
                               s, mc->interp_filter[1][comp + filter_ctx(t, g, b, 1)], 2)
                         : filters[0];
    }
    // The table is indexed horizontal first and vertical second, the reverse of the order in
    // `filters`.
    b->filter_pair = quolt_filter_2d[filters[1]][filters[0]];
}

// What an inter block leaves in the neighbour contexts.
static void context_writes_inter(TileWorkerContext *const t, const BlockRecord *const b,
                                 const BlockGeom *const g, const int seg_pred,
                                 const int filters[2]) {
    NeighbourContext *const a = t->above_ctx, *const l = &t->left_ctx;
    const int bx4 = g->bx4, by4 = g->by4, bw4 = g->bw4, bh4 = g->bh4;
    fill8(&a->segment_pred[bx4], seg_pred, bw4);
    fill8(&l->segment_pred[by4], seg_pred, bh4);
    fill8(&a->skip_mode[bx4], b->skip_mode, bw4);
    fill8(&l->skip_mode[by4], b->skip_mode, bh4);
    fill8(&a->intra[bx4], 0, bw4);
    fill8(&l->intra[by4], 0, bh4);
    fill8(&a->skip[bx4], b->skip, bw4);
    fill8(&l->skip[by4], b->skip, bh4);
    fill8(&a->palette_size[bx4], 0, bw4);
    fill8(&l->palette_size[by4], 0, bh4);
    fill8(&t->chroma_palette_size[0][bx4], 0, bw4);
    fill8(&t->chroma_palette_size[1][by4], 0, bh4);
    // The depth contexts of intra blocks get the block size here, not the transform size. The
    // split-flag contexts are absent because read_inter_tx_partition has already written them.
    fill8(&a->intra_tx_log2[bx4], g->lw, bw4);
    fill8(&l->intra_tx_log2[by4], g->lh, bh4);
    fill8(&a->compound_type[bx4], b->compound_type, bw4);
    fill8(&l->compound_type[by4], b->compound_type, bh4);
    fill8(&a->interp_filter[0][bx4], filters[0], bw4);
    fill8(&l->interp_filter[0][by4], filters[0], bh4);
    fill8(&a->interp_filter[1][bx4], filters[1], bw4);
    fill8(&l->interp_filter[1][by4], filters[1], bh4);
    fill8(&a->mode[bx4], b->inter_mode, bw4);
    fill8(&l->mode[by4], b->inter_mode, bh4);
    fill8(&a->ref_frame[0][bx4], b->ref_frame[0], bw4);
    fill8(&l->ref_frame[0][by4], b->ref_frame[0], bh4);
    fill8(&a->ref_frame[1][bx4], b->ref_frame[1], bw4);
    fill8(&l->ref_frame[1][by4], b->ref_frame[1], bh4);
    if (g->has_chroma) {
        fill8(&a->chroma_mode[g->cbx4], DC_PRED, g->cbw4);
        fill8(&l->chroma_mode[g->cby4], DC_PRED, g->cbh4);
    }
}

// Mode info of an inter block (passes 0 and 1), after its skip, segment,
// CDEF and delta syntax: references, modes and vectors, inter-intra or
// compound type, motion mode, filters, transform partition; then
// reconstruction (or the coefficients in the entropy pass), masks, motion
// records and contexts. 0, or -1 when reconstruction fails.
static int decode_inter_block(TileWorkerContext *const t, BlockRecord *const b, const int bs,
                              const EdgeAvailability edge_flags, const BlockGeom *const g,
                              const quolt::SegmentFeatureValues *const feat, const int seg_pred) {
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    TileDecodeState *const ts = t->tile;
    RefNeighbours nb;
    // Taken before anything is written for this block, since the reference and compound contexts
    // have to reflect the neighbours only.
    ref_neighbours(&nb, t, g);
    MvCandidate st[8];
    int n = 0, ctx = 0;
    RefPair pair;
    int filter_needed;
    if (b->skip_mode) {
        // Skip mode has no further mode syntax: the frame names both references, the vectors are
        // those of the first candidate, and the compound type is the plain average. filter_needed
        // 0 then gives the regular filter in switchable frames.
        b->ref_frame[0] = (int8_t)hdr->skip_mode_frame[0];
        b->ref_frame[1] = (int8_t)hdr->skip_mode_frame[1];
        b->compound_type = COMP_INTER_AVG;
        b->inter_mode = NEARESTMV_NEARESTMV;
        b->drl_index = 0;
        pair.ref0 = (int8_t)(b->ref_frame[0] + 1);
        pair.ref1 = (int8_t)(b->ref_frame[1] + 1);
        quolt_refmvs_find(&t->refmvs_tile, st, &n, &ctx, pair, bs, edge_flags, t->by, t->bx);
        b->mv[0] = lower_mv(st[0].mv[0], hdr);
        b->mv[1] = lower_mv(st[0].mv[1], hdr);
        filter_needed = 0;
    } else {
        const int compound = read_ref_frames(t, b, g, &nb, feat);
        pair.ref0 = (int8_t)(b->ref_frame[0] + 1);
        pair.ref1 = (int8_t)(compound ? b->ref_frame[1] + 1 : -1);
        // The candidate search depends on the references, so it follows them, and it supplies the
        // mode context, so it precedes the mode.
        quolt_refmvs_find(&t->refmvs_tile, st, &n, &ctx, pair, bs, edge_flags, t->by, t->bx);
        if (!compound) {
            const int seg_global = feat && (feat->skip || feat->globalmv);
            filter_needed = read_single_mode_mv(t, b, g, st, n, ctx, seg_global);
            // Inter-intra has to be known before the motion mode, which is not coded for such
            // blocks. The motion mode in turn may clear filter_needed before the filters are read.
            read_interintra_mode(t, b, bs);
            read_motion_mode(t, b, bs, g, edge_flags, &filter_needed);
        } else {
            filter_needed = read_compound_mode_mvs(t, b, g, st, n, ctx);
            read_compound_type(t, b, bs, g, &nb);
        }
    }
    int filters[2];
    read_interp_filters(t, b, g, filter_needed, filters);
    read_inter_tx_partition(t, b, bs, g->bx4, g->by4);

    if (t->pass == 1)
        f->recon.read_coef_blocks(t, bs, b);
    else if (f->recon.recon_b_inter(t, bs, b))
        return -1;

    if (frame_has_deblocking(hdr))
        create_lf_mask_inter(t, b, bs, g);

    // Stored for the candidate searches and warp samples of later blocks, so it has to be complete
    // before the next block of the tile is parsed.
    splat_inter_record(t, b, bs, g);
    // Entropy pass of frame threading: the reference rows the block reads, so
    // that the reconstruction of its row waits for just those rows.
    if (t->pass == 1 && ts->lowest_rows) quolt_lowest_rows_block(t, b, bs, g->has_chroma, g->w4, g->h4);

    context_writes_inter(t, b, g, seg_pred, filters);
    block_tail(t, b, g);
    return 0;
}

// The motion rows' bottom row and right column of a block rebuilt in the
// reconstruction pass (the entropy pass wrote the whole area into its own
// rows): what overlapped prediction of later blocks reads.
static void set_edge_records(TileWorkerContext *const t, const BlockGeom *const g, const int bs,
                             const BlockRecord *const b) {
    MvBlockInfo *const *const rows = &t->refmvs_tile.r[(t->by & 31) + 5];
    const auto set = [&](MvBlockInfo *const r) {
        // A null record stands for an intra block, which gets reference 0 and leaves the old
        // vector in place.
        r->ref.ref0 = (int8_t)(b ? b->ref_frame[0] + 1 : 0);
        r->bs = (uint8_t)bs;
        if (b) {
            r->mv[0].y = b->mv[0].y;
            r->mv[0].x = b->mv[0].x;
        }
    };
    // The bottom row serves blocks below and the right column blocks to the right. The second loop
    // stops one row early because the corner is already written.
    for (int x = 0; x < g->bw4; x++) set(&rows[g->bh4 - 1][t->bx + x]);
    for (int y = 0; y < g->bh4 - 1; y++) set(&rows[y][t->bx + g->bw4 - 1]);
}

// An inter record of the reconstruction pass.
static int recon_inter_record(TileWorkerContext *const t, const BlockRecord *const b, const int bs,
                              const BlockGeom *const g) {
    FrameDecodeContext *const f = t->frame;
    const int inter_frame = is_inter_frame(f->frame_hdr);
    // The warp is needed before prediction runs. Only single-reference warp blocks of inter frames
    // have a stored matrix, so the other records must not be read as if they had one.
    if (inter_frame && !b->compound_type && b->motion_mode == MM_WARP) restore_local_warp(t, b, g);
    if (f->recon.recon_b_inter(t, bs, b)) return -1;
    NeighbourContext *const a = t->above_ctx, *const l = &t->left_ctx;
    for (int d = 0; d < 2; d++) {
        // The pass has no decoded filter pair at hand, so the per-direction filters are taken back
        // out of the combined filter_pair of the record.
        fill8(&a->interp_filter[d][g->bx4], quolt_filter_dir[b->filter_pair][d], g->bw4);
        fill8(&l->interp_filter[d][g->by4], quolt_filter_dir[b->filter_pair][d], g->bh4);
    }
    fill8(&a->intra[g->bx4], 0, g->bw4);
    fill8(&l->intra[g->by4], 0, g->bh4);
    if (inter_frame) set_edge_records(t, g, bs, b);
    if (g->has_chroma) {
        fill8(&a->chroma_mode[g->cbx4], DC_PRED, g->cbw4);
        fill8(&l->chroma_mode[g->cby4], DC_PRED, g->cbh4);
    }
    return 0;
}

// A block of the reconstruction pass, rebuilt from the record the entropy
// pass stored; the contexts the reconstruction of later blocks reads are
// written again.
static int recon_stored_block(TileWorkerContext *const t, const int bs,
                              const EdgeAvailability edge_flags, const BlockGeom *const g) {
    FrameDecodeContext *const f = t->frame;
    // The entropy pass stored the record at the block's top-left 4x4 position, so both passes must
    // visit the same blocks at the same positions.
    const BlockRecord *const b = &f->block_records[(size_t)t->by * f->map_stride + t->bx];
    if (!b->intra) return recon_inter_record(t, b, bs, g);
    f->recon.recon_b_intra(t, bs, edge_flags, b);
    if (is_inter_frame(f->frame_hdr)) set_edge_records(t, g, bs, nullptr);
    const int mode = b->y_mode == 13 ? (int)DC_PRED : (int)b->y_mode;
    fill8(&t->above_ctx->mode[g->bx4], mode, g->bw4);
    fill8(&t->left_ctx.mode[g->by4], mode, g->bh4);
    fill8(&t->above_ctx->intra[g->bx4], 1, g->bw4);
    fill8(&t->left_ctx.intra[g->by4], 1, g->bh4);
    if (g->has_chroma) {
        fill8(&t->above_ctx->chroma_mode[g->cbx4], b->uv_mode, g->cbw4);
        fill8(&t->left_ctx.chroma_mode[g->cby4], b->uv_mode, g->cbh4);
    }
    return 0;
}

// The segment id (before the skip flag when a segment feature needs it, else
// after), the skip mode and the skip flag. *seg_pred: the id was predicted
// from the previous map. Returns the segment's features, null without
// segmentation.
static const quolt::SegmentFeatureValues *read_segment_and_skip(TileWorkerContext *const t,
                                                                BlockRecord *const b,
                                                                const BlockGeom *const g,
                                                                int *const seg_pred) {
    const FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    MsacState *const s = &t->tile->msac;
    CdfSet *const cdf = &t->tile->cdf;
    const int inter_frame = is_inter_frame(hdr);
    const int bx = t->bx, by = t->by;
    const quolt::SegmentationParams *const sp = &hdr->segmentation_params;
    // In intra frames the id is always coded (the map is always updated and
    // never predicted from the previous frame).
    const int seg_update = sp->segmentation_update_map || !inter_frame;
    const int seg_temporal = sp->segmentation_temporal_update && inter_frame;
    int seg_known = 0;
    if (!sp->segmentation_enabled) {
        // The id stays 0 from the zeroed record.
        seg_known = 1;
    } else if (!seg_update) {
        // The map is not updated in this frame, so the id is inherited from the previous one
        // without any syntax.
        b->segment_id = (uint8_t)prev_segment_id(f, bx, by, g->w4, g->h4);
        seg_known = 1;
    } else if (sp->seg_data.preskip) {
        // The id is coded ahead of the skip flag here, because a feature of the segment may decide
        // skip mode or skip itself. The temporal flag then chooses between the previous map and a
        // coded id.
        if (seg_temporal) {
            const int ctx = t->above_ctx->segment_pred[g->bx4] + t->left_ctx.segment_pred[g->by4];
            *seg_pred = (int)quolt_msac_decode_bool_adapt(s, cdf->mode.segment_id_predicted[ctx]);
        }
        b->segment_id = (uint8_t)(*seg_pred ? prev_segment_id(f, bx, by, g->w4, g->h4)
                                            : read_coded_segment_id(t, g, 0));
        seg_known = 1;
    }
    // Null also while the id is still to come after the skip flag. The features cannot influence
    // the skip syntax in that case.
    const quolt::SegmentFeatureValues *feat =
        sp->segmentation_enabled && seg_known ? &sp->seg_data.features[b->segment_id] : nullptr;

    // Skip mode (inter frames only in practice).
    if (hdr->skip_mode_present && imin(g->bw4, g->bh4) > 1 &&
        (!feat || (feat->ref_frame == -1 && !feat->skip && !feat->globalmv))) {
        // The context is the number of neighbours, 0 to 2, in skip mode. The flag is read only for
        // blocks of at least 8x8 whose segment fixes no reference, skip or global motion.
        const int ctx = t->above_ctx->skip_mode[g->bx4] + t->left_ctx.skip_mode[g->by4];
        b->skip_mode = (uint8_t)quolt_msac_decode_bool_adapt(s, cdf->mode.skip_mode[ctx]);
    }
    // Skip mode or the segment's skip feature implies the skip flag, and no bit is read for it.
    if (b->skip_mode || (feat && feat->skip)) {
        b->skip = 1;
    } else {
        const int ctx = t->above_ctx->skip[g->bx4] + t->left_ctx.skip[g->by4];
        b->skip = (uint8_t)quolt_msac_decode_bool_adapt(s, cdf->mode.skip[ctx]);
    }
    if (sp->segmentation_enabled && seg_update && !sp->seg_data.preskip) {
        // A skipped block reads neither the temporal flag nor an id: *seg_pred stays 0 and
        // read_coded_segment_id returns the spatial prediction.
        if (!b->skip && seg_temporal) {
            const int ctx = t->above_ctx->segment_pred[g->bx4] + t->left_ctx.segment_pred[g->by4];
            *seg_pred = (int)quolt_msac_decode_bool_adapt(s, cdf->mode.segment_id_predicted[ctx]);
        }
        b->segment_id = (uint8_t)(*seg_pred ? prev_segment_id(f, bx, by, g->w4, g->h4)
                                            : read_coded_segment_id(t, g, b->skip));
        // The features are looked up again now that the id is known, since the caller uses them
        // for the intra flag and the references.
        feat = &sp->seg_data.features[b->segment_id];
    }
    return feat;
}

// The CDEF index of the 64x64 area (or areas) the block starts, coded with
// the first block of the area that has residual.
static void read_cdef_index(TileWorkerContext *const t, const BlockRecord *const b,
                            const BlockGeom *const g) {
    if (b->skip) return;
    // With 128x128 superblocks the four 64x64 areas are numbered row by row: bx 16 and by 48 give
    // 2 | 1 = 3. With 64x64 superblocks there is one entry.
    const int i =
        t->frame->seq_hdr->use_128x128_superblock ? ((t->by >> 3) & 2) | ((t->bx >> 4) & 1) : 0;
    int8_t *const ci = t->cdef_index;
    // -1 marks an area whose index has not been read yet. Any other value means an earlier block
    // of the area had residual, and reading again would take bits that are not there.
    if (ci[i] != -1) return;
    const int v = (int)read_bits(&t->tile->msac, t->frame->frame_hdr->cdef_params.cdef_bits);
    ci[i] = (int8_t)v;
    // A block wider or taller than 64 pixels covers further areas. They take the same index, as no
    // later block starts there to read one.
    if (g->bw4 > 16) ci[i + 1] = (int8_t)v;
    if (g->bh4 > 16) ci[i + 2] = (int8_t)v;
    if (g->bw4 == 32 && g->bh4 == 32) ci[i + 3] = (int8_t)v;
}

// The quantiser and loop-filter deltas at the superblock's first block, and
// the dequantisers and deblocking levels in force from there on: the
// frame's own while the deltas are 0, else the tile's, rebuilt when the
// deltas changed.
static void read_deltas(TileWorkerContext *const t, const BlockRecord *const b, const int bs) {
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SequenceHeader *const seq = f->seq_hdr;
    TileDecodeState *const ts = t->tile;
    MsacState *const s = &ts->msac;
    const int sb_mask = seq->use_128x128_superblock ? 31 : 15;
    // Deltas are coded once per superblock, so later blocks return here and keep the tables chosen
    // by the first.
    if ((t->bx & sb_mask) || (t->by & sb_mask)) return;
    const int prev_qidx = ts->last_qidx;
    int8_t prev_lf[4];
    memcpy(prev_lf, ts->last_delta_lf, 4);
    const int sb_shape = seq->use_128x128_superblock ? BS_128x128 : BS_64x64;
    const quolt::DeltaParams *const dp = &hdr->delta_params;
    // A skipped block that fills the whole superblock has no residual to quantise and carries no
    // deltas; the previous values stay in force.
    if (dp->delta_q_present && !(bs == sb_shape && b->skip)) {
        const int v = read_delta_value(s, ts->cdf.mode.delta_q);
        // The delta is scaled by the frame's resolution and accumulates over superblocks. From
        // index 100, a value of -3 with a log2 of 2 gives 88. The result is kept at 1 or above.
        if (v) ts->last_qidx = iclip(ts->last_qidx + v * (1 << dp->delta_q_res_log2), 1, 255);
        if (dp->delta_lf_present) {
            // One shared delta, or one per filter level: two without chroma and four otherwise.
            // CDF 0 belongs to the shared delta and the ones from 1 upwards to the separate
            // deltas.
            const int n = !dp->delta_lf_multi ? 1 : f->cur.chroma_layout == LAYOUT_I400 ? 2 : 4;
            for (int i = 0; i < n; i++) {
                const int d = read_delta_value(s, ts->cdf.mode.delta_lf[i + dp->delta_lf_multi]);
                if (d)
                    ts->last_delta_lf[i] = (int8_t)iclip(
                        ts->last_delta_lf[i] + d * (1 << dp->delta_lf_res_log2), -63, 63);
            }
        }
    }
    if (ts->last_qidx == hdr->quant_params.base_q_idx) {
        ts->dequant_active = f->dequant;
    } else if (ts->last_qidx != prev_qidx || ts->dequant_active == f->dequant) {
        // Rebuilt only if the index changed or the frame's table was still active. The tile's own
        // table is separate from the frame's, which other tiles may be using.
        quolt_build_dequant_tables(ts->dequant, seq->high_bitdepth_level, hdr, ts->last_qidx);
        ts->dequant_active = ts->dequant;
    }
    // The same scheme for the deblocking levels. Or-ing the four deltas is non-zero as soon as one
    // of them is, negative values included.
    if (!(ts->last_delta_lf[0] | ts->last_delta_lf[1] | ts->last_delta_lf[2] |
          ts->last_delta_lf[3])) {
        ts->lf_levels_active = f->lf_level_table;
    } else if (memcmp(prev_lf, ts->last_delta_lf, 4) || ts->lf_levels_active == f->lf_level_table) {
        quolt_calc_lf_values(ts->lf_levels, hdr, ts->last_delta_lf);
        ts->lf_levels_active = ts->lf_levels;
    }
}

// Whether the block is intra: coded in inter frames (unless skip mode or a
// segment's reference or global-motion feature decides it), the intra block
// copy flag in key and intra-only frames that allow it.
static void read_intra_flag(TileWorkerContext *const t, BlockRecord *const b,
                            const BlockGeom *const g,
                            const quolt::SegmentFeatureValues *const feat) {
    const quolt::FrameHeader *const hdr = t->frame->frame_hdr;
    MsacState *const s = &t->tile->msac;
    CdfSet *const cdf = &t->tile->cdf;
    if (b->skip_mode) {
        b->intra = 0;
    } else if (is_inter_frame(hdr)) {
        if (feat && (feat->ref_frame >= 0 || feat->globalmv)) {
            // A reference feature of 0 names intra. With only the global-motion feature ref_frame
            // is -1, which makes the block inter.
            b->intra = feat->ref_frame == 0;
        } else {
            const uint8_t *const ai = t->above_ctx->intra, *const li = t->left_ctx.intra;
            int ctx;
            // Two intra neighbours give 3, one of two gives 1 and none 0. At a tile edge the one
            // available neighbour gives 2 if it is intra and 0 otherwise.
            if (g->have_top && g->have_left) {
                const int ia = ai[g->bx4], il = li[g->by4];
                ctx = ia && il ? 3 : ia || il ? 1 : 0;
            } else if (g->have_top || g->have_left) {
                ctx = 2 * (g->have_top ? ai[g->bx4] : li[g->by4]);
            } else {
                ctx = 0;
            }
            b->intra = !quolt_msac_decode_bool_adapt(s, cdf->mode.is_inter[ctx]);
        }
    } else if (hdr->allow_intrabc) {
        // A set bit means intra block copy, which is stored as not intra. quolt_decode_block then
        // tells it apart from an inter block by the frame type.
        b->intra = !quolt_msac_decode_bool_adapt(s, cdf->mode.intrabc);
    } else {
        b->intra = 1;
    }
}

// An intra block (passes 0 and 1), after its skip, segment, CDEF and delta
// syntax: mode info, then reconstruction (or the coefficients in the entropy
// pass), masks, motion records and contexts.
static int decode_intra_block(TileWorkerContext *const t, BlockRecord *const b, const int bs,
                              const EdgeAvailability edge_flags, const BlockGeom *const g,
                              const int seg_pred) {
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const int lossless = hdr->segmentation_params.lossless[b->segment_id];
    read_intra_mode_info(t, b, bs, g, lossless);

    // Has to name the same palette that read_intra_mode_info filled, scratch or frame store,
    // because context_writes_intra copies the colours from here to the neighbours.
    const uint16_t(*pal)[8] = t->block_palette;
    if (t->pass == 1) {
        if (hdr->allow_screen_content_tools) pal = frame_palette_entry(f, t->bx, t->by);
        f->recon.read_coef_blocks(t, bs, b);
    } else {
        f->recon.recon_b_intra(t, bs, edge_flags, b);
    }

    if (frame_has_deblocking(hdr))
        create_lf_mask_intra(t, b, bs, g);

    // Motion rows are searched only in inter frames and in frames with intra block copy. The
    // invalid vector keeps an intra block apart from a copy block, which uses the same reference
    // pair.
    if (is_inter_frame(hdr) || hdr->allow_intrabc) {
        MvBlockInfo rec;
        rec.mv[0].n = QUOLT_INVALID_MV;
        rec.mv[1].n = 0;
        rec.ref.ref0 = 0;
        rec.ref.ref1 = -1;
        rec.bs = (uint8_t)bs;
        rec.flags = 0;
        f->decoder->refmv_kernels.splat_mv(&t->refmvs_tile.r[(t->by & 31) + 5], &rec, t->bx, g->bw4,
                                           g->bh4);
    }
    context_writes_intra(t, b, g, seg_pred, pal);

    block_tail(t, b, g);
    return 0;
}

// Decodes one block in the way the worker's pass asks for: pass 0 parses and reconstructs
// together, pass 1 only parses and stores a record, pass 2 only reconstructs from that record.
// Returns 0, or -1 for an invalid displacement or failed reconstruction. The worker's position
// t->bx, t->by must be the block's top-left corner.
int quolt_decode_block(TileWorkerContext *const t, const int level, const int bs, const int kind,
                       const EdgeAvailability edge_flags) {
    FrameDecodeContext *const f = t->frame;
    BlockGeom g;
    geom_init(&g, t, bs);
    // The reconstruction pass must not go further, as everything below reads from the arithmetic
    // decoder.
    if (t->pass == 2) return recon_stored_block(t, bs, edge_flags, &g);

    BlockRecord local;
    // In the entropy pass the record has to outlive the call, so it goes into the frame's array at
    // the block's position. In pass 0 a local one is enough.
    BlockRecord *const b =
        t->pass == 1 ? &f->block_records[(size_t)t->by * f->map_stride + t->bx] : &local;
    // Several fields are written only when their syntax is present, among them the segment id and
    // skip_mode, and the code reads 0 for them otherwise. The frame's records are reused, so the
    // old contents have to go.
    memset(b, 0, sizeof(*b));
    b->level = (uint8_t)level;
    b->shape = (uint8_t)bs;
    b->partition = (uint8_t)kind;
    int seg_pred = 0;
    // The calls follow the bitstream order. The CDEF index and the deltas depend on the skip flag,
    // and the intra flag on skip mode and the segment's features, so none of them can move.
    const quolt::SegmentFeatureValues *const feat = read_segment_and_skip(t, b, &g, &seg_pred);
    read_cdef_index(t, b, &g);
    read_deltas(t, b, bs);
    read_intra_flag(t, b, &g, feat);
    if (b->intra) return decode_intra_block(t, b, bs, edge_flags, &g, seg_pred);
    if (is_inter_frame(f->frame_hdr))
        return decode_inter_block(t, b, bs, edge_flags, &g, feat, seg_pred);
    return decode_intrabc_block(t, b, bs, edge_flags, &g, seg_pred);
}

