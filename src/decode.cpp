// Frame submission, the frame decode driver, tile superblock rows, the
// partition walk and the mode info of intra blocks.
#include "decode.h"
#include "postfilter.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "cdf.h"
#include "data.h"
#include "dequant_tables.h"
#include "internal.h"
#include "log.h"
#include "lowest_rows.h"
#include "mem.h"
#include "picture.h"
#include "qm.h"
#include "recon.h"
#include "ref.h"
#include "lf_mask.h"
#include "tables.h"
#include "thread_task.h"
#include "warpmv.h"

// ===========================================================================
// Small helpers.

// Fills n (1..32, or 0) bytes with v. Extents in the block code are 1, 2, 4,
// 8, 16 or 32 entries.
static inline void fill8(void *const dst, const int v, const int n) { memset(dst, v, (size_t)n); }

// Callers pass computed widths, and read_palette_colors can arrive at 0 once no further step is
// possible, so 0 must remain a legal count.
static inline unsigned read_bits(MsacState *const s, const int n) {
    return quolt_msac_decode_bools(s, (unsigned)n);
}

// Replaces a buffer that grew or shrank: frees the old one and allocates the
// new size (never copied). On failure the recorded size becomes 0.
static int realloc_buffer(void **const buf, size_t *const recorded, const size_t size,
                          const size_t align, const int zero) {
    // Tests for a different size, not a larger one, so the recorded size is exactly the size
    // allocated; quolt_decode_frame_exit relies on that when it clears the coefficients. A buffer
    // of unchanged size keeps its contents and is not zeroed again.
    if (*recorded != size || !*buf) {
        quolt_free_aligned(*buf);
        *buf = nullptr;
        *recorded = 0;
        // Size 0 just frees and counts as success. quolt_decode_frame_init uses this to drop the
        // palette buffers of frames without screen content tools.
        if (size) {
            void *const p = quolt_alloc_aligned(align, size);
            if (!p) return -ENOMEM;
            *buf = p;
            *recorded = size;
            if (zero) memset(p, 0, size);
        }
    }
    return 0;
}

// Odd frame types take the inter paths throughout this code; even ones are treated as intra
// frames.
static inline int is_inter_frame(const quolt::FrameHeader *const hdr) {
    return hdr->frame_type & 1;
}

// ===========================================================================
// Neighbour contexts.

void quolt_reset_neighbour_context(NeighbourContext *const ctx, const int intra_frame) {
    // These values stand for an absent neighbour. The -1 in intra_tx_log2 is below every transform
    // size, so it adds nothing to the depth context in read_intra_mode_info, which tests for at
    // least as large. The 4 in tx_log2 is the largest size, so it adds nothing to the split
    // context in read_tx_split_tree, which tests for smaller.
    memset(ctx->partition_ctx, 0, sizeof(ctx->partition_ctx));
    memset(ctx->skip, 0, sizeof(ctx->skip));
    memset(ctx->skip_mode, 0, sizeof(ctx->skip_mode));
    memset(ctx->luma_lf_tx, 2, sizeof(ctx->luma_lf_tx));
    memset(ctx->chroma_lf_tx, 1, sizeof(ctx->chroma_lf_tx));
    memset(ctx->intra_tx_log2, -1, sizeof(ctx->intra_tx_log2));
    memset(ctx->tx_log2, 4, sizeof(ctx->tx_log2));
    // These three are read for inter syntax. A reference of -1 becomes 0, meaning intra, in
    // ref_neighbours. In intra frames the luma modes are cleared by reset_pass_fields instead.
    if (!intra_frame) {
        memset(ctx->ref_frame, -1, sizeof(ctx->ref_frame));
        memset(ctx->compound_type, 0, sizeof(ctx->compound_type));
        memset(ctx->mode, 0, sizeof(ctx->mode));
    }
    memset(ctx->luma_coef_ctx, 0x40, sizeof(ctx->luma_coef_ctx));
    memset(ctx->chroma_coef_ctx, 0x40, sizeof(ctx->chroma_coef_ctx));
    // 3 is the value filter_ctx uses for a neighbour without a usable filter.
    memset(ctx->interp_filter, 3, sizeof(ctx->interp_filter));
    memset(ctx->segment_pred, 0, sizeof(ctx->segment_pred));
    memset(ctx->palette_size, 0, sizeof(ctx->palette_size));
}

// The fields every pass resets itself (intra flags, chroma modes and, in
// intra frames, luma modes).
static void reset_pass_fields(NeighbourContext *const ctx, const int intra_frame) {
    // The flag itself is the fill byte: neighbours start out as intra in intra frames and as inter
    // in inter frames. These fields are kept apart because the reconstruction pass maintains them
    // too, on its own set of above contexts.
    memset(ctx->intra, intra_frame, sizeof(ctx->intra));
    memset(ctx->chroma_mode, 0, sizeof(ctx->chroma_mode));
    if (intra_frame) memset(ctx->mode, 0, sizeof(ctx->mode));
}

// ===========================================================================
// Dequantisers.

void quolt_build_dequant_tables(uint16_t dq[8][3][2], const int high_bitdepth_level,
                                const quolt::FrameHeader *const hdr, const int qidx) {
    const quolt::QuantParams *const qp = &hdr->quant_params;
    const quolt::SegmentationParams *const sp = &hdr->segmentation_params;
    const uint16_t(*const tbl)[2] = quolt_dq_tbl[high_bitdepth_level];
    // Without segmentation just entry 0 is built, which is enough because every block then keeps
    // segment id 0.
    const int n = sp->segmentation_enabled ? 8 : 1;
    for (int s = 0; s < n; s++) {
        // The index is clipped after the segment delta and again after each plane delta. With qidx
        // 250, a segment delta of 10 and a plane delta of -3, yac is 255 and the plane's index
        // 252; one clip at the end would give 255.
        const int yac = sp->segmentation_enabled
                            ? iclip(qidx + sp->seg_data.features[s].delta_q, 0, 255)
                            : qidx;
        const int ydc = iclip(yac + qp->delta_q_y_dc, 0, 255);
        const int udc = iclip(yac + qp->delta_q_u_dc, 0, 255);
        const int uac = iclip(yac + qp->delta_q_u_ac, 0, 255);
        const int vdc = iclip(yac + qp->delta_q_v_dc, 0, 255);
        const int vac = iclip(yac + qp->delta_q_v_ac, 0, 255);
        // The last index selects DC (0) or AC (1), in the result as in the lookup table. Luma AC
        // has no delta of its own and uses yac directly.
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
    // With prediction 0 the difference is the id itself; with the highest id as prediction it
    // counts down from the top. In between, small differences alternate around the prediction and
    // the rest run on along the side that still has ids left.
    if (!ref) return diff;
    if (ref >= max - 1) return max - diff - 1;
    // Prediction in the lower half. With ref 2 and max 8, differences 0 to 4 give ids 2, 3, 1, 4,
    // 0, after which the ids below the prediction are used up and 5 to 7 stand for themselves.
    if (2 * ref < max) {
        if (diff <= 2 * ref) return diff & 1 ? ref + ((diff + 1) >> 1) : ref - (diff >> 1);
        return diff;
    }
    // Prediction in the upper half. With ref 5 and max 8, differences 0 to 4 give ids 5, 6, 4, 7,
    // 3, and the remaining 5, 6, 7 give 2, 1, 0.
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
    // The symbol runs from 0 to 6, so a palette has 2 to 8 colours and 0 is left to mean no
    // palette.
    const int size = 2 + (int)quolt_msac_decode_symbol_adapt8(
                             s, ts->cdf.mode.palette_size[pl][size_ctx], 6);
    b->palette_size[pl] = (uint8_t)size;

    const int n_left = pl ? t->chroma_palette_size[1][by4] : t->left_ctx.palette_size[by4];
    // On the first row of a 64x64 area the palette above is ignored, whatever the arrays still
    // hold, so chroma_palette_size[0] needs no reset at the start of a superblock row.
    const int n_above = !(by4 & 15) ? 0
                        : pl        ? t->chroma_palette_size[0][bx4]
                                    : t->above_ctx->palette_size[bx4];
    const uint16_t *const lc = t->neighbour_palette[1][by4][pl];
    const uint16_t *const ac = t->neighbour_palette[0][bx4][pl];
    uint16_t cache[16];
    int n = 0, li = 0, ai = 0;
    // Merges the two ascending neighbour palettes into one ascending list without repeats. Left
    // {10, 20} and above {10, 15} give 10, 15, 20: the equal pair advances both sides and is
    // stored once. Eight colours from each side fill the cache of 16 at most.
    while (li < n_left && ai < n_above) {
        const int l = lc[li], a = ac[ai];
        int v;
        if (l < a) {
            v = l;
            li++;
        } else {
            v = a;
            ai++;
            if (l == a) li++;
        }
        if (!n || v != cache[n - 1]) cache[n++] = (uint16_t)v;
    }
    for (; li < n_left; li++)
        if (!n || lc[li] != cache[n - 1]) cache[n++] = lc[li];
    for (; ai < n_above; ai++)
        if (!n || ac[ai] != cache[n - 1]) cache[n++] = ac[ai];

    uint16_t used[8];
    int n_used = 0;
    // One flag per cached colour, stopping as soon as the palette is full, so fewer flags than
    // cache entries may be coded. The colours taken stay in ascending order.
    for (int i = 0; i < n && n_used < size; i++)
        if (quolt_msac_decode_bool_equi(s)) used[n_used++] = cache[i];

    uint16_t fresh[8];
    int n_fresh = 0;
    if (n_used < size) {
        const int bpc = t->frame->cur.bpc;
        const int max = (1 << bpc) - 1;
        // A luma step has 1 added, so luma colours differ unless they are capped at the maximum; U
        // colours may repeat, as their step can be 0.
        const int p = pl == 0;
        int v = (int)read_bits(s, bpc);
        fresh[n_fresh++] = (uint16_t)v;
        if (n_used + n_fresh < size) {
            int bits = bpc - 3 + (int)read_bits(s, 2);
            while (n_used + n_fresh < size) {
                v = imin(v + (int)read_bits(s, bits) + p, max);
                fresh[n_fresh++] = (uint16_t)v;
                const int range = max - v - p; // bits needed for the largest further step
                // The width shrinks as the room above the last colour does. For 8-bit luma with v
                // at 250, range is 4 and 3 bits are enough. With no room left the width becomes 0,
                // no more bits are spent, and the remaining colours are limited to max.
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
        // Uniform code with two lengths. For n = 5, l is 3 and m is 3: the 2-bit values 0, 1 and 2
        // are final, while 3 takes one more bit and becomes 3 * 2 - 3 + bit, so 3 or 4.
        const int l = ulog2((unsigned)n) + 1, m = (1 << l) - n;
        int v = (int)read_bits(s, l - 1);
        if (v >= m) v = (v << 1) - m + (int)read_bits(s, 1);
        dst[0] = (uint8_t)v;
    }
    // The CDFs are chosen by palette size, and n is at least 2, so the index starts at 0.
    uint16_t(*const cdfs)[8] = ts->cdf.mode.palette_color[pl][n - 2];
    static const uint8_t ctx_of_hash[9] = {0, 0, 0, 0, 0, 4, 3, 2, 1};
    // Goes along the anti-diagonals x + y = i, from upper right to lower left. The left, top-left
    // and top neighbours of a pixel lie on the two diagonals before it, so they are already
    // decoded when its scores are built.
    for (int i = 1; i < w + h - 1; i++) {
        for (int x = imin(i, w - 1); x >= imax(0, i - h + 1); x--) {
            const int y = i - x;
            uint8_t *const p = &dst[y * stride + x];
            // Left and top weigh 2 and top-left 1; neighbours of the same colour add up. At most
            // three colours can have a score above 0.
            int score[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            uint8_t order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
            if (x > 0) score[p[-1]] += 2;
            if (x > 0 && y > 0) score[p[-stride - 1]] += 1;
            if (y > 0) score[p[-stride]] += 2;
            // Moves the best three colours to the front, which suffices because no others have a
            // score. The strict comparison lets the lower index win a tie, and the shift keeps the
            // rest in order. Both matter, since the coded symbol is a position in this list.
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
            // The sum tells the patterns of the three neighbours apart. All equal gives 5 and
            // context 4; left and top equal with a different top-left gives 4 + 2 * 1 = 6 and
            // context 3; a single neighbour at the edge gives 2 and context 0.
            const int hash = score[0] + 2 * score[1] + 2 * score[2];
            const int ctx = ctx_of_hash[hash];
            const unsigned k = quolt_msac_decode_symbol_adapt8(s, cdfs[ctx], (size_t)(n - 1));
            *p = order[k];
        }
    }
    // Only the visible part is coded. The rest of the block repeats the last visible column and
    // then the last visible row, so the whole block has valid indices.
    if (stride > w)
        for (int y = 0; y < h; y++) memset(&dst[y * stride + w], dst[y * stride + w - 1], (size_t)(stride - w));
    // Runs after the columns are padded, so the copied row is already complete.
    for (int y = h; y < 4 * bh4; y++) memcpy(&dst[y * stride], &dst[(h - 1) * stride], (size_t)stride);
}

// ===========================================================================
// Intra block mode info.

struct BlockGeom {
    // Sizes and positions count 4x4 units, lw and lh being the log2 of the sizes. These are the
    // full extents, even where the block hangs over the frame edge.
    int bw4, bh4, lw, lh;
    // Positions within a 128x128 area, used as indices into the 32-entry neighbour arrays; the
    // names with c are the same in chroma units.
    int bx4, by4, cbx4, cby4, cbw4, cbh4;
    int ss_hor, ss_ver;
    // The visible extents, cut at the right and bottom frame edges. Neighbour scans and palette
    // index coding use these, while the context and map writes use the full extents.
    int w4, h4;
    // The neighbour flags are limited by the tile, not the frame, so no syntax depends on another
    // tile.
    int have_left, have_top, has_chroma;
};

static void read_intra_mode_info(TileWorkerContext *const t, BlockRecord *const b, const int bs,
                                 const BlockGeom *const g, const int lossless) {
    // The reads follow the order of the bitstream, and several depend on values read just before:
    // the palette on the DC modes, filter intra on the absence of a luma palette, the transform
    // depth on the block size. No read can be moved without losing sync.
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SequenceHeader *const seq = f->seq_hdr;
    TileDecodeState *const ts = t->tile;
    MsacState *const s = &ts->msac;
    CdfSet *const cdf = &ts->cdf;
    const int layout = f->cur.chroma_layout;

    uint16_t *ymode_cdf;
    // In intra frames the neighbours' modes select the CDF, reduced to context classes; in inter
    // frames just the block size does.
    if (!is_inter_frame(hdr)) {
        const int a = quolt_intra_mode_context[t->above_ctx->mode[g->bx4]];
        const int l = quolt_intra_mode_context[t->left_ctx.mode[g->by4]];
        ymode_cdf = cdf->kf_y_mode[a][l];
    } else {
        ymode_cdf = cdf->mode.y_mode[quolt_ymode_size_context[bs]];
    }
    b->y_mode = (uint8_t)quolt_msac_decode_symbol_adapt16(s, ymode_cdf, 12);
    b->y_angle = 0;
    // The smallest shapes, 4x4, 4x8 and 8x4, carry no angle. Elsewhere the symbol 0 to 6 is
    // shifted to -3 to 3.
    const int angle_ok = g->lw + g->lh > 1;
    if (angle_ok && b->y_mode >= VERT_PRED && b->y_mode <= VERT_LEFT_PRED)
        b->y_angle = (int8_t)((int)quolt_msac_decode_symbol_adapt8(
                                  s, cdf->mode.angle_delta[b->y_mode - VERT_PRED], 6) -
                              3);

    b->uv_mode = DC_PRED;
    b->uv_angle = 0;
    b->cfl_alpha[0] = b->cfl_alpha[1] = 0;
    if (g->has_chroma) {
        // Decides both the CDF and the alphabet: where CFL is allowed there is one more chroma
        // mode to code. A lossless block needs a chroma block of a single 4x4, other blocks may be
        // up to 32x32.
        const int cfl_allowed =
            lossless ? g->cbw4 == 1 && g->cbh4 == 1 : g->bw4 <= 8 && g->bh4 <= 8;
        b->uv_mode = (uint8_t)quolt_msac_decode_symbol_adapt16(
            s, cdf->mode.uv_mode[cfl_allowed][b->y_mode], (size_t)(12 + cfl_allowed));
        if (b->uv_mode == CFL_PRED) {
            // One symbol carries both signs as base 3 digits. The added 1 leaves out the pair
            // where both are zero, and the multiplication is a division by 3 for 1 to 8. For sgn
            // 5, sign_u is 1 and sign_v is 2: U negative, V positive.
            const int sgn = (int)quolt_msac_decode_symbol_adapt8(s, cdf->mode.cfl_sign, 7) + 1;
            const int sign_u = (sgn * 86) >> 8, sign_v = sgn - 3 * sign_u;
            if (sign_u) {
                // The context joins this plane's sign with the other plane's, giving 0 to 5. A
                // zero sign codes no magnitude, so the alpha keeps the 0 set above.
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
    // The entropy pass writes palettes into the frame's store, because reconstruction runs later
    // and needs them; the single pass uses the worker's scratch palette, which is overwritten by
    // the next block.
    uint16_t(*pal)[8] = t->block_palette;
    // The frame's palette store exists only when screen content tools are on.
    if (t->pass == 1 && hdr->allow_screen_content_tools) {
        pal = frame_palette_entry(f, t->bx, t->by);
    }
    // Palettes exist for blocks up to 64x64, except 4x4, 4x8 and 8x4.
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
                uint16_t *const v = pal[2];
                // V colours need no order. They are coded as signed differences that wrap at the
                // bit depth, so with 8 bits 250 followed by +10 gives 4, or else as plain values.
                // A zero difference has no sign bit.
                if (quolt_msac_decode_bool_equi(s)) {
                    const int bits = bpc - 4 + (int)read_bits(s, 2);
                    const int mask = (1 << bpc) - 1;
                    v[0] = (uint16_t)read_bits(s, bpc);
                    for (int i = 1; i < n; i++) {
                        int d = bits ? (int)read_bits(s, bits) : 0;
                        if (d && quolt_msac_decode_bool_equi(s)) d = -d;
                        v[i] = (uint16_t)((v[i - 1] + d) & mask);
                    }
                } else {
                    for (int i = 0; i < n; i++) v[i] = (uint16_t)read_bits(s, bpc);
                }
            }
        }
    }

    // Filter intra is offered for plain DC blocks up to 32x32 without a luma palette.
    if (b->y_mode == DC_PRED && !b->palette_size[0] && imax(g->lw, g->lh) < 4 &&
        seq->enable_filter_intra) {
        if (quolt_msac_decode_bool_adapt(s, cdf->mode.use_filter_intra[bs])) {
            // 13 marks filter intra in the stored mode, and y_angle then holds the filter number
            // instead of an angle. Code that uses the mode as a neighbour context must turn 13
            // back into DC_PRED, as context_writes_intra does.
            b->y_mode = 13;
            b->y_angle = (int8_t)quolt_msac_decode_symbol_adapt8(s, cdf->mode.filter_intra_mode, 4);
        }
    }

    if (b->palette_size[0]) {
        uint8_t *dst = t->palette_index_scratch[0];
        // In the entropy pass the map goes to the tile's stretch of the frame buffer, and the
        // cursor moves on by the whole block, not its visible part, because read_palette_index_map
        // fills the padding as well.
        if (t->pass == 1) {
            dst = ts->frame_thread[1].palette_index;
            ts->frame_thread[1].palette_index += g->bw4 * g->bh4 * 16;
        }
        read_palette_index_map(t, dst, 0, b->palette_size[0], g->w4, g->h4, g->bw4, g->bh4);
    }
    // Chroma has one index map for U and V together; the visible size is rounded up when halved,
    // so an odd luma extent still covers its last chroma column or row.
    if (g->has_chroma && b->palette_size[1]) {
        uint8_t *dst = t->palette_index_scratch[1];
        if (t->pass == 1) {
            dst = ts->frame_thread[1].palette_index;
            ts->frame_thread[1].palette_index += g->cbw4 * g->cbh4 * 16;
        }
        read_palette_index_map(t, dst, 1, b->palette_size[1], (g->w4 + g->ss_hor) >> g->ss_hor,
                               (g->h4 + g->ss_ver) >> g->ss_ver, g->cbw4, g->cbh4);
    }

    if (lossless) {
        b->tx_size = b->uv_tx_size = TX_4X4;
    } else {
        int tx = quolt_max_txfm_size_for_bs[bs][0];
        // The chroma transform follows from the block size and layout alone; the coded depth below
        // changes luma only.
        b->uv_tx_size = quolt_max_txfm_size_for_bs[bs][layout];
        const TxfmDimensions *const d = &quolt_txfm_dimensions[tx];
        const int m = imax(d->lw, d->lh);
        // No depth is coded when the largest transform is 4x4, for then m is 0. The context counts
        // the neighbours whose transform is at least as large as this one. At most two steps down
        // are possible, so a 64x64 transform can get as small as 16x16.
        if (hdr->tx_mode == 2 && m) {
            const int ctx = (t->above_ctx->intra_tx_log2[g->bx4] >= (int)d->lw) +
                            (t->left_ctx.intra_tx_log2[g->by4] >= (int)d->lh);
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
    // The reads run sign, class, integer bits, fraction, high-precision bit. Class 0 covers the
    // integers 0 and 1 with a single bit; a class cl above it covers 1 << cl up to (2 << cl) - 1,
    // its low bits coded from the least significant up.
    const int sign = (int)quolt_msac_decode_bool_adapt(s, mc->mv_sign);
    const int cl = (int)quolt_msac_decode_symbol_adapt16(s, mc->mv_class, 10);
    int u;
    if (!cl) {
        u = (int)quolt_msac_decode_bool_adapt(s, mc->mv_class0_bit);
    } else {
        u = 1 << cl;
        for (int i = 0; i < cl; i++) u |= (int)quolt_msac_decode_bool_adapt(s, mc->mv_bit[i]) << i;
    }
    // The fraction and high-precision CDFs of class 0 are its own.
    int fr = 3, hp = 1;
    if (have_fp) {
        // For class 0 the fraction's CDF also depends on the integer bit u, which is 0 or 1 here.
        fr = (int)quolt_msac_decode_symbol_adapt4(s, cl ? mc->mv_fr : mc->mv_class0_fr[u], 3);
        if (hdr->allow_high_precision_mv)
            hp = (int)quolt_msac_decode_bool_adapt(s, cl ? mc->mv_hp : mc->mv_class0_hp);
    }
    // The added 1 means a coded component is never zero. With u = 5, fr = 1 and hp = 0 the
    // magnitude is 43 eighths. With no fraction coded, the defaults 3 and 1 fill the low bits, so
    // u = 5 gives 48, exactly 6 samples.
    const int mag = ((u << 3) | (fr << 1) | hp) + 1;
    return sign ? -mag : mag;
}

// Adds the coded residual to (*y, *x). The joint symbol comes from the same
// set as the components: intra block copy has its own joint probabilities.
static void read_mv_delta(TileWorkerContext *const t, int16_t *const y, int16_t *const x,
                          MvCdfs *const mvc, const int have_fp) {
    MsacState *const s = &t->tile->msac;
    const quolt::FrameHeader *const hdr = t->frame->frame_hdr;
    // Bit 1 of the joint symbol says the vertical part is coded and bit 0 the horizontal one, in
    // that order. A joint of 0 leaves the predicted vector unchanged.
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
    // The position comes from t->bx and t->by, which the recursion moves and puts back. A caller
    // gets them back as they were.
    const int bx4 = t->bx & 31, by4 = t->by & 31;
    int split = 0;
    // The tree has two levels of splitting at most, and a 4x4 transform has nothing to split into.
    if (depth < 2 && from != TX_4X4) {
        // Sizes and depths share one table of categories: a 32x32 at depth 0 gives 2, and a 16x16
        // below it at depth 1 gives 3. The context counts the neighbours with a smaller transform
        // than this one.
        const int cat = 2 * (4 - d->max) - depth;
        const int ctx = (t->above_ctx->tx_log2[bx4] < (int)d->lw) +
                        (t->left_ctx.tx_log2[by4] < (int)d->lh);
        split = (int)quolt_msac_decode_bool_adapt(&t->tile->msac,
                                                   t->tile->cdf.mode.txfm_split[cat][ctx]);
        if (split) masks[depth] |= (uint16_t)(1u << (y_off * 4 + x_off));
    }
    // A split 8x8 ends here as well: its 4x4 parts cannot split again, so it goes to the context
    // writes below with size 0.
    if (split && d->max > TX_8X8) {
        const int sub = d->sub;
        const int sw = quolt_txfm_dimensions[sub].w, sh = quolt_txfm_dimensions[sub].h;
        read_tx_split_tree(t, sub, depth + 1, masks, 2 * x_off, 2 * y_off);
        t->bx += sw;
        // Units that start outside the frame are not coded. A transform taller than wide has no
        // right-hand unit, and one wider than tall no lower one.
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
        // Written at the leaves of the tree, so the next unit in the same block already sees them
        // as neighbours. This is why the units must be visited in coding order.
        fill8(&t->left_ctx.tx_log2[by4], split ? 0 : d->lh, d->h);
        fill8(&t->above_ctx->tx_log2[bx4], split ? 0 : d->lw, d->w);
    }
}

static void read_inter_tx_partition(TileWorkerContext *const t, BlockRecord *const b,
                                    const int bs, const int bx4, const int by4) {
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const uint8_t *const dim = quolt_block_dimensions[bs];
    const int bw4 = dim[0], bh4 = dim[1];
    const int layout = f->cur.chroma_layout;
    // One mask per tree level; units outside the frame leave their bits at 0.
    uint16_t masks[2] = {0, 0};
    b->max_luma_tx = quolt_max_txfm_size_for_bs[bs][0];
    const int lossless = hdr->segmentation_params.lossless[b->segment_id];
    // A coded block limited to 4x4 transforms has no tree. Its neighbours must still see size 0,
    // but the array is read only in the switchable mode 2, so it is written just then.
    if (!b->skip && (lossless || b->max_luma_tx == TX_4X4)) {
        b->max_luma_tx = b->uv_tx_size = TX_4X4;
        if (hdr->tx_mode == 2) {
            fill8(&t->left_ctx.tx_log2[by4], 0, bh4);
            fill8(&t->above_ctx->tx_log2[bx4], 0, bw4);
        }
    } else if (hdr->tx_mode != 2 || b->skip) {
        if (hdr->tx_mode == 2) {
            fill8(&t->left_ctx.tx_log2[by4], dim[3], bh4);
            fill8(&t->above_ctx->tx_log2[bx4], dim[2], bw4);
        }
        b->uv_tx_size = quolt_max_txfm_size_for_bs[bs][layout];
    } else {
        const TxfmDimensions *const d = &quolt_txfm_dimensions[b->max_luma_tx];
        const int bx = t->bx, by = t->by;
        // One tree for each transform of the largest size; a 128x128 block has four. The position
        // is moved for the calls and restored afterwards, because the rest of the block code reads
        // t->bx and t->by.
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
    // Depth 0 offsets are at most 1, which gives bits 0, 1, 4 and 5, so 8 bits hold the first
    // mask. At depth 1 the offsets double and reach 3, bit 15, so the second mask needs all 16.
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
    ref.ref0 = 0;
    ref.ref1 = -1;
    quolt_refmvs_find(&t->refmvs_tile, stack, &count, &ctx, ref, bs, edge_flags, t->by, t->bx);
    Mv mv;
    // A candidate with a zero vector is passed over, as it points at the block itself. When
    // neither of the first two serves, a default displacement is used.
    if (count > 0 && stack[0].mv[0].n)
        mv = stack[0].mv[0];
    else if (count > 1 && stack[1].mv[0].n)
        mv = stack[1].mv[0];
    else if (t->by - (16 << sb128) < ts->row_start) {
        // There is no superblock row above in the tile, so the default goes left: with 64x64
        // superblocks -2560 eighths, or 320 samples. In the other case it is one superblock up, 64
        // samples.
        mv.y = 0;
        mv.x = (int16_t)(-(512 << sb128) - 2048);
    } else {
        mv.y = (int16_t)-(512 << sb128);
        mv.x = 0;
    }
    // Passing 0 for the fraction makes the coded difference a whole number of samples; a fraction
    // left in the prediction is dropped by the shifts below.
    read_mv_delta(t, &mv.y, &mv.x, &ts->cdf.dmv, 0);

    // Whole pixels.
    int border_left = ts->col_start * 4, border_top = ts->row_start * 4;
    // The chroma block of a luma block one unit wide or high also covers the unit before it, so
    // the source must stay 4 luma samples further inside the tile.
    if (g->has_chroma) {
        if (g->bw4 < 2 && g->ss_hor) border_left += 4;
        if (g->bh4 < 2 && g->ss_ver) border_top += 4;
    }
    int left = t->bx * 4 + (mv.x >> 3), top = t->by * 4 + (mv.y >> 3);
    const int w = g->bw4 * 4, h = g->bh4 * 4;
    // The tile's end is rounded up to a multiple of the block width: with col_end 26 and bw4 8 the
    // limit is 32 units, or 128 samples.
    const int border_right = ((ts->col_end + g->bw4 - 1) / g->bw4) * g->bw4 * 4;
    if (left < border_left)
        left = border_left;
    else if (left + w > border_right)
        left = border_right - w;
    if (top < border_top) top = border_top;
    const int sb = 6 + sb128, size = 1 << sb;
    const int sbx = (t->bx >> (sb - 2)) << sb, sby = (t->by >> (sb - 2)) << sb;
    // The source overlaps the current superblock or what follows it. It is moved up if there is
    // room above for that, else left if there is room there, else it stays and is caught by the
    // last test.
    if (top + h > sby && left + w > sbx) {
        if (top - border_top >= top + h - sby)
            top = sby - h;
        else if (left - border_left >= left + w - sbx)
            left = sbx - w;
    }
    // A source reaching below the current superblock row is pulled up to end with it; everything
    // under that row is still undecoded. The overlap test has to come after this move, since the
    // move can create an overlap.
    if (top + h > sby + size) top = sby + size - h;
    if (top + h > sby && left + w > sbx) return -1;
    // Stored back in eighths as a multiple of 8, with the clamping included, so later blocks
    // predict from the vector really used.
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
    g->bx4 = t->bx & 31;
    g->by4 = t->by & 31;
    // Chroma is halved horizontally in all layouts but 4:4:4, and vertically in 4:2:0 only.
    g->ss_hor = layout != LAYOUT_I444;
    g->ss_ver = layout == LAYOUT_I420;
    g->cbx4 = g->bx4 >> g->ss_hor;
    g->cby4 = g->by4 >> g->ss_ver;
    // Rounds up, so a block one unit wide still has a chroma width of one unit.
    g->cbw4 = (g->bw4 + g->ss_hor) >> g->ss_hor;
    g->cbh4 = (g->bh4 + g->ss_ver) >> g->ss_ver;
    g->w4 = imin(g->bw4, f->frame_bw - t->bx);
    g->h4 = imin(g->bh4, f->frame_bh - t->by);
    g->have_left = t->bx > ts->col_start;
    g->have_top = t->by > ts->row_start;
    g->has_chroma = block_has_chroma(layout, g->bw4, g->bh4, t->bx, t->by);
}

// Lowest byte of the previous segmentation map over the visible block.
static int prev_segment_id(const FrameDecodeContext *const f, const int bx, const int by,
                           const int w4, const int h4) {
    // No map from an earlier frame counts as a map of zeros.
    if (!f->prev_segmap) return 0;
    const uint8_t *p = f->prev_segmap + (size_t)by * f->map_stride + bx;
    // Starts above every id, since ids run from 0 to 7. A 0 ends the search early because nothing
    // can be lower.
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
    // Reads the current map around the block, which block_tail fills block by block. Segment ids
    // must therefore be written before the next block is parsed.
    const uint8_t *const p = f->cur_segmap + (size_t)by * f->map_stride + bx;
    const ptrdiff_t st = f->map_stride;
    // Context 2 means all three neighbours agree, 1 that two of them do, 0 that none do. The
    // prediction is the id above when it equals the one above left, else the left one: left 3,
    // above 5 and above left 5 predict 5 with context 1.
    if (g->have_top && g->have_left) {
        const int l = p[-1], a = p[-st], al = p[-st - 1];
        if (l == a && a == al) {
            *ctx = 2;
            return a;
        }
        *ctx = (l == a || a == al || l == al) ? 1 : 0;
        return a == al ? a : l;
    }
    *ctx = 0;
    if (g->have_left) return p[-1];
    if (g->have_top) return p[-st];
    return 0;
}

static int read_coded_segment_id(TileWorkerContext *const t, const BlockGeom *const g,
                                 const int skip) {
    FrameDecodeContext *const f = t->frame;
    const quolt::SegmentFeatureTable *const sd = &f->frame_hdr->segmentation_params.seg_data;
    int ctx;
    const int pred = spatial_segment_pred(f, g, t->bx, t->by, &ctx);
    // A skipped block codes nothing and takes the prediction. The computed context is then unused.
    if (skip) return pred;
    const int diff = (int)quolt_msac_decode_symbol_adapt8(&t->tile->msac,
                                                          t->tile->cdf.mode.segment_id[ctx], 7);
    const int last = sd->last_active_seg_id;
    const int id = deinterleave_segment_id(diff, pred, last + 1);
    // An id past the last active segment, or outside the range, falls back to 0, since the id goes
    // on to index tables of eight entries.
    return id > last || id >= 8 || id < 0 ? 0 : id;
}

// Magnitudes up to 2 are coded directly and 3 is an escape: n then runs from 1 to 8, and n = 1
// covers 3 and 4, n = 2 covers 5 to 8, so the ranges join without gaps. A sign follows nonzero
// values only.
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
    // The levels of the block's segment, from the table in force for the current superblock: the
    // frame's own, or the tile's when loop filter deltas are active.
    const uint8_t(*const levels)[8][2] =
        (const uint8_t(*)[8][2])t->tile->lf_levels_active[b->segment_id];
    // Lossless blocks are masked with 4x4 transforms whatever the record says. The chroma contexts
    // are passed as null for a block that carries no chroma. The luma and chroma context arrays
    // are handed over for update, which is why neither context writer touches them.
    quolt_create_lf_mask_intra(
        t->lf_mask, f->lf_level_map, f->map_stride, levels, t->bx, t->by, f->frame_w4,
        f->frame_h4, bs, lossless ? (int)TX_4X4 : b->tx_size,
        lossless ? (int)TX_4X4 : b->uv_tx_size, f->cur.chroma_layout,
        &t->above_ctx->luma_lf_tx[g->bx4], &t->left_ctx.luma_lf_tx[g->by4],
        g->has_chroma ? &t->above_ctx->chroma_lf_tx[g->cbx4] : nullptr,
        g->has_chroma ? &t->left_ctx.chroma_lf_tx[g->cby4] : nullptr);
}

static void context_writes_intra(TileWorkerContext *const t, const BlockRecord *const b,
                                 const BlockGeom *const g, const int seg_pred,
                                 const uint16_t (*const pal)[8]) {
    const FrameDecodeContext *const f = t->frame;
    // Full block extents are written, even past the frame edge. Blocks are aligned to their size,
    // so the writes stay within the 32 entries.
    NeighbourContext *const a = t->above_ctx, *const l = &t->left_ctx;
    const TxfmDimensions *const d = &quolt_txfm_dimensions[b->tx_size];
    const int bx4 = g->bx4, by4 = g->by4, bw4 = g->bw4, bh4 = g->bh4;
    // Two transform contexts are kept: one for the depth of intra blocks and one for the split
    // trees of inter blocks. An intra block feeds both, because its neighbours may be of either
    // kind.
    fill8(&a->intra_tx_log2[bx4], d->lw, bw4);
    fill8(&l->intra_tx_log2[by4], d->lh, bh4);
    fill8(&a->tx_log2[bx4], d->lw, bw4);
    fill8(&l->tx_log2[by4], d->lh, bh4);
    // Filter intra counts as DC for the neighbours' mode context, which has no entry of its own
    // for 13.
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
    // Kept in luma units and outside the neighbour contexts. A block without chroma writes 0, so a
    // stale count from earlier is not read with the wrong colours.
    const int cps = g->has_chroma ? b->palette_size[1] : 0;
    fill8(&t->chroma_palette_size[0][bx4], cps, bw4);
    fill8(&t->chroma_palette_size[1][by4], cps, bh4);
    // Intra frames never read these. In inter frames an intra block has to show no reference and
    // no filter to the inter blocks after it.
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
    // The colours are copied only when there is a palette; with a size of 0 the old ones stay and
    // are not read. 16 bytes are the 8 luma colours.
    if (b->palette_size[0]) {
        for (int x = 0; x < bw4; x++) memcpy(t->neighbour_palette[0][bx4 + x][0], pal[0], 16);
        for (int y = 0; y < bh4; y++) memcpy(t->neighbour_palette[1][by4 + y][0], pal[0], 16);
    }
    if (g->has_chroma) {
        fill8(&a->chroma_mode[g->cbx4], b->uv_mode, g->cbw4);
        fill8(&l->chroma_mode[g->cby4], b->uv_mode, g->cbh4);
        if (b->palette_size[1]) {
            // 32 bytes starting at plane 1 take U and V in one copy.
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
    // Written only if the frame codes its own map. Otherwise cur_segmap may be the very buffer of
    // the reference frame, shared by take_segmentation_map, and must not be changed.
    if (sp->segmentation_enabled && (sp->segmentation_update_map || !is_inter_frame(hdr))) {
        uint8_t *p = f->cur_segmap + (size_t)t->by * f->map_stride + t->bx;
        for (int y = 0; y < g->bh4; y++, p += f->map_stride) memset(p, b->segment_id, (size_t)g->bw4);
    }
    if (!b->skip) {
        // The masks have one row for each 8 luma rows and one bit for each 4x4 column. Bits are
        // only ever set here, so quolt_decode_frame_init must clear the masks for each frame.
        uint16_t(*const noskip)[2] = t->lf_mask->noskip_mask;
        // 16 bits per half; a block 16 or 32 wide fills whole halves.
        const unsigned m = g->bw4 >= 16 ? 0xFFFFu : ((1u << g->bw4) - 1) << (g->bx4 & 15);
        // Selects the left or right 64 columns. A block of 4 units at bx4 20 sets 0xF0 in half 1.
        // A 128 wide block starts at 0 and sets the second half separately.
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
    // The failure is passed up as a decoding error: the source cannot be brought into the decoded
    // area.
    if (read_intrabc_mv(t, b, bs, edge_flags, g)) return -1;
    read_inter_tx_partition(t, b, bs, g->bx4, g->by4);
    // Reference 0 here and bilinear filtering are fixed for this kind of block, nothing of them is
    // coded. In the motion records below, 0 in the first slot and -1 in the second name the
    // current frame as the single reference.
    b->ref_frame[0] = 0;
    b->ref_frame[1] = -1;
    b->filter_pair = FILTER_2D_BILINEAR;
    // The entropy pass only stores coefficients; the record already holds what reconstruction
    // needs. In the single pass the block is rebuilt at once, since following blocks may copy from
    // it.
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
    // The row table is indexed by the row within 128 luma rows plus 5; the entries before that
    // serve as the rows above, which neighbour scans reach with negative offsets. Later blocks
    // find this vector there as a prediction.
    f->decoder->refmv_kernels.splat_mv(&t->refmvs_tile.r[(by & 31) + 5], &rec, bx, g->bw4, g->bh4);

    NeighbourContext *const a = t->above_ctx, *const l = &t->left_ctx;
    // The block size stands in for the transform size here. The tx_log2 context is not touched
    // because read_inter_tx_partition has already written it.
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
    // Counts as not intra, unlike the other blocks of the frame, while its mode is given as DC for
    // the mode contexts.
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

static void ref_neighbours(RefNeighbours *const n, const TileWorkerContext *const t,
                           const BlockGeom *const g) {
    n->have_top = g->have_top;
    n->have_left = g->have_left;
    for (int i = 0; i < 2; i++) {
        // Stored references run from -1 to 6, so adding 1 makes intra 0. An absent neighbour
        // becomes 0 and -1, which looks like a single intra neighbour; the have flags keep the two
        // cases apart where it matters.
        n->a[i] = g->have_top ? t->above_ctx->ref_frame[i][g->bx4] + 1 : -i;
        n->l[i] = g->have_left ? t->left_ctx.ref_frame[i][g->by4] + 1 : -i;
    }
}

// Counts both slots of both neighbours, 0 to 4 in all. Callers ask for references from 1 up, so
// intra and unused slots do not match.
static inline int count_refs(const RefNeighbours *const n, const int r) {
    int c = 0;
    if (n->have_top) c += (n->a[0] == r) + (n->a[1] == r);
    if (n->have_left) c += (n->l[0] == r) + (n->l[1] == r);
    return c;
}

// 0 when the first count is smaller, 1 when they are equal, 2 when it is larger. Every reference
// tree context below is this comparison over different groups.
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

// References 5 to 7 are the backward group; intra and absent slots are 0 or less and fall outside
// it.
static inline int is_backward(const int r) { return r >= 5 && r <= 7; }

// Two single neighbours give 0 or 1 by whether just one of them is backward; one single and one
// compound give 2 or 3, where an intra neighbour counts like a backward one; two compounds give 4.
// With no neighbour at all the context is 1.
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

static int comp_ref_type_ctx(const RefNeighbours *const n) {
    const int a0 = n->a[0], a1 = n->a[1], l0 = n->l[0], l1 = n->l[1];
    const int a_intra = a0 <= 0, l_intra = l0 <= 0;
    // Two references point the same way when both are 5 or more, or both below. A compound
    // neighbour with such a pair is unidirectional.
    const auto samedir = [](const int r0, const int r1) { return (r0 >= 5) == (r1 >= 5); };
    const int a_comp = n->have_top && !a_intra && a1 > 0;
    const int l_comp = n->have_left && !l_intra && l1 > 0;
    const int a_uni = a_comp && samedir(a0, a1);
    const int l_uni = l_comp && samedir(l0, l1);
    // Both neighbours are inter. The more they lean to unidirectional prediction, the higher the
    // context: two bidirectional compounds give 0, two unidirectional ones 3 or 4.
    if (n->have_top && !a_intra && n->have_left && !l_intra) {
        const int same = samedir(a0, l0);
        if (!a_comp && !l_comp) return 1 + 2 * same;
        if (!a_comp) return l_uni ? 3 + same : 1;
        if (!l_comp) return a_uni ? 3 + same : 1;
        if (!a_uni && !l_uni) return 0;
        if (!a_uni || !l_uni) return 2;
        return 3 + ((a0 == 5) == (l0 == 5));
    }
    // Here at least one neighbour is intra, so at most one of the two tests can hold. Two intra
    // neighbours give the neutral 2.
    if (n->have_top && n->have_left) {
        if (a_comp) return 1 + 2 * a_uni;
        if (l_comp) return 1 + 2 * l_uni;
        return 2;
    }
    // One neighbour at most. Compound gives 0 or 4, anything else the neutral 2.
    if (a_comp) return 4 * a_uni;
    if (l_comp) return 4 * l_uni;
    return 2;
}

static inline BlockMv lower_mv(Mv v, const quolt::FrameHeader *const hdr) {
    quolt_lower_mv_precision(&v, hdr);
    return BlockMv{v.y, v.x};
}

// The vector the global motion of reference r (0..6) gives the centre of the
// block.
static BlockMv global_block_mv(const quolt::FrameHeader *const hdr, const int r, const int bx,
                               const int by, const int bw4, const int bh4) {
    // The library call counts references from 1, the block record from 0.
    const Mv v = quolt_global_mv(hdr, r + 1, bw4, bh4, bx, by);
    return BlockMv{v.y, v.x};
}

// Context of the dynamic-reference-list bit at stack position i.
static inline int drl_ctx(const MvCandidate *const st, const int i) {
    // Compares the weights of the candidate and the one after it with 640: 0 when both reach it, 1
    // when only the first does, 2 when the first falls short. Entry i + 1 must exist, which
    // read_drl makes sure of.
    return st[i].weight >= 640 ? st[i + 1].weight < 640 : 2;
}

// Index into the candidate stack after the DRL bits of a NEWMV-coded
// (first = 0) or NEARMV-coded (first = 1) block with n candidates.
static int read_drl(TileWorkerContext *const t, const MvCandidate *const st, const int n,
                    const int first) {
    // Each set bit moves one candidate further, at most two times. For NEARMV with n = 3 the loop
    // starts at 1, reads one bit for candidate 1 against 2, and stops because there is no
    // candidate 3; the result is 1 or 2.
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
    // Scans the row above, the column to the left, then the two upper corners. The order counts:
    // scanning ends at eight samples, so an earlier neighbour can crowd out a later one.
    const RefMvTileState *const rt = &t->refmvs_tile;
    const int bx = t->bx, by = t->by, bw4 = g->bw4, bh4 = g->bh4;
    MvBlockInfo *const *const rows = &rt->r[(by & 31) + 5];
    const int ref0 = b->ref_frame[0] + 1;
    // The tolerance grows with the block: an 8x8 block allows a total difference of 16 eighths, a
    // 128x128 block 112.
    const int thresh = 4 * iclip(imax(bw4, bh4), 4, 28);
    int scanned = 0, kept = 0;
    // One neighbour 4x4 at (dy, dx) relative to the block's top-left.
    const auto add = [&](const int dy, const int dx) {
        if (scanned >= 8) return;
        const MvBlockInfo *const c = &rows[dy][bx + dx];
        // Only neighbours with the same single reference fit the model. An inter-intra neighbour
        // has 0 in its second slot and is left out as well. The size test keeps the table lookup
        // below in range.
        if (c->ref.ref0 != ref0 || c->ref.ref1 != -1 || c->bs >= N_BS_SIZES) return;
        const int cw = quolt_block_dimensions[c->bs][0], ch = quolt_block_dimensions[c->bs][1];
        // The neighbour's top-left, relative to the block, in 4x4 units.
        const int cx = ((bx + dx) & ~(cw - 1)) - bx, cy = ((by + dy) & ~(ch - 1)) - by;
        // One 4x4 unit is 32 eighths, so 16 * cw is half the neighbour's width; the 8 taken off is
        // one sample. An 8x8 neighbour straight above the block has cx 0, cy -2 and gives (24,
        // -40).
        const int sx = 32 * cx + 16 * cw - 8, sy = 32 * cy + 16 * ch - 8;
        const int valid = abs(c->mv[0].y - b->mv[0].y) + abs(c->mv[0].x - b->mv[0].x) <= thresh;
        scanned++;
        // The first sample is stored even if its vector is too far off, but kept is not raised, so
        // the next good one overwrites it. It remains in slot 0 as a fallback when no good sample
        // follows.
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
        // One neighbour spans the whole top edge. If it starts left of the block it covers the
        // top-left corner too, and if it ends beyond the right edge the top-right one, so those
        // corners are not sampled twice.
        if (bw4 <= aw) {
            // The distance from the block back to the neighbour's left edge. With bx 6 and aw 4 it
            // is -2; for bw4 2 the neighbour ends level with the block, so the top-right corner is
            // still scanned.
            const int off = -(bx & (aw - 1));
            if (off < 0) do_top_left = 0;
            if (off + aw > bw4) do_top_right = 0;
            add(-1, 0);
        } else {
            // Several narrower neighbours: one sample each, stepping by their width and only over
            // the visible part of the edge.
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
        // The same for the left edge. A neighbour that begins above the block already covers the
        // top-left corner.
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
    // The top-right corner is read only if it is inside the tile and already decoded, which the
    // edge flag tells, and not for blocks over 64 samples in either direction.
    if (do_top_right && g->have_top && imax(bw4, bh4) <= 16 && bx + bw4 < t->tile->col_end &&
        (edge_flags & EDGE_I444_TOP_HAS_RIGHT))
        add(-1, bw4);
    // With samples scanned but none close enough, the one fallback pair in slot 0 is reported.
    return kept ? kept : scanned ? 1 : 0;
}

// Whether a neighbour above or to the left (at 8x8 steps) is an inter block.
static int has_overlappable_candidates(const TileWorkerContext *const t, const BlockGeom *const g) {
    // Starting at 1 and stepping by 2 tests the second 4x4 of each 8x8, within the visible extent.
    // The caller asks only for blocks of at least 8x8, so there is such an entry.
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
    // A neighbour's filter counts only if one of its references is this block's first reference.
    // Otherwise it stands at 3, meaning unknown.
    const int r = b->ref_frame[0];
    int at = 3, lt = 3;
    if (g->have_top && (a->ref_frame[0][g->bx4] == r || a->ref_frame[1][g->bx4] == r))
        at = a->interp_filter[d][g->bx4];
    if (g->have_left && (l->ref_frame[0][g->by4] == r || l->ref_frame[1][g->by4] == r))
        lt = l->interp_filter[d][g->by4];
    // Agreement, or a single known filter, gives that filter as context; two different known
    // filters give 3.
    return at == lt ? at : lt == 3 ? at : at == 3 ? lt : 3;
}

// Deblocking masks of an inter block.
static void create_lf_mask_inter(TileWorkerContext *const t, const BlockRecord *const b,
                                 const int bs, const BlockGeom *const g) {
    FrameDecodeContext *const f = t->frame;
    const int lossless = f->frame_hdr->segmentation_params.lossless[b->segment_id];
    // Global motion has a filter level of its own. Compound and single blocks name that mode
    // differently, hence the choice of constant.
    const int global = b->inter_mode == (b->compound_type ? (int)GLOBALMV_GLOBALMV : (int)GLOBALMV);
    // The pointer is set to this block's reference and mode inside the first table, so that
    // levels[k][0][0] is the same entry in the k-th table.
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
    // Motion records count references from 1 and leave 0 for intra, one more than the block
    // record.
    rec.ref.ref0 = (int8_t)(b->ref_frame[0] + 1);
    if (b->compound_type) {
        const int m = b->inter_mode;
        rec.mv[1].y = b->mv[1].y;
        rec.mv[1].x = b->mv[1].x;
        rec.ref.ref1 = (int8_t)(b->ref_frame[1] + 1);
        rec.flags = (uint8_t)((m == GLOBALMV_GLOBALMV ? MV_FLAG_GLOBAL : 0) |
                              (m >= NEARESTMV_NEWMV && m != GLOBALMV_GLOBALMV ? MV_FLAG_NEW : 0));
    } else {
        rec.mv[1].n = 0;
        // Inter-intra shows as second reference 0 and a plain single reference as -1.
        // find_warp_samples depends on the difference.
        rec.ref.ref1 = (int8_t)(b->interintra_kind ? 0 : -1);
        // The global flag needs a block of at least 8x8. A smaller block in GLOBALMV mode is
        // recorded without a flag.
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
    // The calls run in this order and stop at the first failure, each returning nonzero for one:
    // no samples, no fit, or a model whose shear is not usable all end in IDENTITY.
    if (np && !quolt_find_affine_int(pts, np, g->bw4, g->bh4, mv, wp, t->bx, t->by) &&
        !quolt_get_shear_params(wp)) {
        wp->type = quolt::QUOLT_WM_TYPE_AFFINE;
    } else {
        wp->type = quolt::QUOLT_WM_TYPE_IDENTITY;
    }
    if (t->pass == 1) {
        if (wp->type == quolt::QUOLT_WM_TYPE_AFFINE) {
            // Only the four coefficients of the linear part are kept. The diagonal ones lie around
            // 65536, which stands for 1, so that amount is taken off to fit 16 bits: 66000 is
            // stored as 464.
            b->warp_matrix[0] = (int16_t)(wp->matrix[2] - 65536);
            b->warp_matrix[1] = (int16_t)wp->matrix[3];
            b->warp_matrix[2] = (int16_t)wp->matrix[4];
            b->warp_matrix[3] = (int16_t)(wp->matrix[5] - 65536);
        } else {
            // Marks a block without a usable warp; restore_local_warp tests for the same value.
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
    // The stored record lacks the translation and the shear values, so both are worked out again
    // from the vector and the four coefficients. The shear result is not tested because
    // set_local_warp stored only models that passed.
    Mv mv;
    mv.y = b->mv0_warp.y;
    mv.x = b->mv0_warp.x;
    quolt_set_affine_mv2d(g->bw4, g->bh4, mv, wp, t->bx, t->by);
    quolt_get_shear_params(wp);
}

// Mode info of an inter block (passes 0 and 1), after its skip, segment,
// CDEF and delta syntax: references, modes and vectors, inter-intra,
// compound type, motion mode, filters, transform partition; then
// reconstruction (or the coefficients in the entropy pass), masks, contexts
// and motion records. 0, or -1 when reconstruction fails.
static int decode_inter_block(TileWorkerContext *const t, BlockRecord *const b, const int bs,
                              const EdgeAvailability edge_flags, const BlockGeom *const g,
                              const quolt::SegmentFeatureValues *const feat, const int seg_pred) {
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SequenceHeader *const seq = f->seq_hdr;
    TileDecodeState *const ts = t->tile;
    MsacState *const s = &ts->msac;
    ModeCdfs *const mc = &ts->cdf.mode;
    const int bw4 = g->bw4, bh4 = g->bh4, bx = t->bx, by = t->by;
    RefNeighbours nb;
    // Taken once, before anything is written for this block, since the reference and compound
    // contexts below all read from it.
    ref_neighbours(&nb, t, g);
    // -1 means the segment does not fix a reference. A segment reference of 0 means intra and does
    // not get here.
    const int seg_ref = feat ? feat->ref_frame : -1;
    const int seg_global = feat && (feat->skip || feat->globalmv);
    MvCandidate st[8];
    int n = 0, ctx = 0;
    int filter_needed = 1;
    RefPair pair;

    // Skip mode takes everything from the frame header and the best candidate: two fixed
    // references, nearest vectors, plain averaging. No bits are read for any of it, nor for the
    // filters.
    if (b->skip_mode) {
        b->ref_frame[0] = (int8_t)hdr->skip_mode_frame[0];
        b->ref_frame[1] = (int8_t)hdr->skip_mode_frame[1];
        b->compound_type = COMP_INTER_AVG;
        b->inter_mode = NEARESTMV_NEARESTMV;
        b->drl_index = 0;
        pair.ref0 = (int8_t)(b->ref_frame[0] + 1);
        pair.ref1 = (int8_t)(b->ref_frame[1] + 1);
        quolt_refmvs_find(&t->refmvs_tile, st, &n, &ctx, pair, bs, edge_flags, by, bx);
        b->mv[0] = lower_mv(st[0].mv[0], hdr);
        b->mv[1] = lower_mv(st[0].mv[1], hdr);
        filter_needed = 0;
    } else {
        int compound = 0;
        // Compound prediction is coded only if the segment leaves the choice open, the frame
        // allows it and both sides are at least 8 samples.
        if (seg_ref == -1 && !seg_global && hdr->reference_select && imin(bw4, bh4) > 1)
            compound = (int)quolt_msac_decode_bool_adapt(s, mc->comp_mode[comp_mode_ctx(&nb)]);
        if (compound) {
            // A set bit means one reference from each direction, a clear one two from the same
            // side. The trees differ, but the record holds 0 to 6 in every case, one less than the
            // numbers used by the contexts.
            const int type = (int)quolt_msac_decode_bool_adapt(s, mc->comp_ref_type[comp_ref_type_ctx(&nb)]);
            if (type) { // bidirectional
                if (quolt_msac_decode_bool_adapt(s, mc->comp_ref[0][ctx_last12_last3gold(&nb)]))
                    b->ref_frame[0] = (int8_t)(2 + quolt_msac_decode_bool_adapt(s, mc->comp_ref[2][ctx_pair(&nb, 3, 4)]));
                else
                    b->ref_frame[0] = (int8_t)quolt_msac_decode_bool_adapt(s, mc->comp_ref[1][ctx_pair(&nb, 1, 2)]);
                if (quolt_msac_decode_bool_adapt(s, mc->comp_bwd_ref[0][ctx_bwd_alt2_alt(&nb)]))
                    b->ref_frame[1] = 6;
                else
                    b->ref_frame[1] = (int8_t)(4 + quolt_msac_decode_bool_adapt(s, mc->comp_bwd_ref[1][ctx_pair(&nb, 5, 6)]));
            } else if (quolt_msac_decode_bool_adapt(s, mc->uni_comp_ref[0][ctx_fwd_bwd(&nb)])) {
                // The one backward pair. The forward pairs below join reference 0 with 1, 2 or 3.
                b->ref_frame[0] = 4;
                b->ref_frame[1] = 6;
            } else {
                b->ref_frame[0] = 0;
                const int last2_ctx = ref_count_ctx(count_refs(&nb, 2), count_refs(&nb, 3) + count_refs(&nb, 4));
                // Two bits at most: a first 0 gives reference 1; after a 1, the second bit chooses
                // between 2 and 3.
                int r = 1 + (int)quolt_msac_decode_bool_adapt(s, mc->uni_comp_ref[1][last2_ctx]);
                if (r == 2) r += (int)quolt_msac_decode_bool_adapt(s, mc->uni_comp_ref[2][ctx_pair(&nb, 3, 4)]);
                b->ref_frame[1] = (int8_t)r;
            }
            b->compound_type = COMP_INTER_AVG; // settled by the compound type below
        } else {
            // A segment's fixed reference comes first, then the segment flags that imply reference
            // 0; only without either is the tree read. The first bit separates the backward
            // references 4 to 6 from the forward ones 0 to 3.
            if (seg_ref > 0) {
                b->ref_frame[0] = (int8_t)(seg_ref - 1);
            } else if (seg_global) {
                b->ref_frame[0] = 0;
            } else if (quolt_msac_decode_bool_adapt(s, mc->single_ref[0][ctx_fwd_bwd(&nb)])) {
                if (quolt_msac_decode_bool_adapt(s, mc->single_ref[1][ctx_bwd_alt2_alt(&nb)]))
                    b->ref_frame[0] = 6;
                else
                    b->ref_frame[0] = (int8_t)(4 + quolt_msac_decode_bool_adapt(s, mc->single_ref[5][ctx_pair(&nb, 5, 6)]));
            } else if (quolt_msac_decode_bool_adapt(s, mc->single_ref[2][ctx_last12_last3gold(&nb)])) {
                b->ref_frame[0] = (int8_t)(2 + quolt_msac_decode_bool_adapt(s, mc->single_ref[4][ctx_pair(&nb, 3, 4)]));
            } else {
                b->ref_frame[0] = (int8_t)quolt_msac_decode_bool_adapt(s, mc->single_ref[3][ctx_pair(&nb, 1, 2)]);
            }
            b->ref_frame[1] = -1;
            b->compound_type = 0;
        }

        pair.ref0 = (int8_t)(b->ref_frame[0] + 1);
        // For a single reference the search gets -1 in the second slot.
        pair.ref1 = (int8_t)(compound ? b->ref_frame[1] + 1 : -1);
        quolt_refmvs_find(&t->refmvs_tile, st, &n, &ctx, pair, bs, edge_flags, by, bx);

        if (!compound) {
            int mode;
            // A segment that skips or forces global motion codes no mode. Otherwise up to three
            // bits are read, where a clear bit picks the mode asked for. Their contexts are packed
            // in ctx: bits 0 to 2, bit 3, and bits 4 to 7.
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
                b->mv[0] = global_block_mv(hdr, r0, bx, by, bw4, bh4);
                // A global motion that goes beyond translation is applied as a warp to blocks of
                // at least 8x8, and no interpolation filter is coded for them.
                const int large = imin(bw4, bh4) >= 2;
                filter_needed = !large || hdr->global_motion[r0].type == quolt::QUOLT_WM_TYPE_TRANSLATION;
            } else {
                // The comparison gives the first index: 1 for NEARMV, as candidate 0 is what
                // NEARESTMV means, and 0 for NEWMV.
                const int idx = mode == NEARESTMV ? 0 : read_drl(t, st, n, mode == NEARMV);
                b->drl_index = (uint8_t)idx;
                // The candidate's precision is lowered before the difference is added, so both
                // have the precision the frame allows.
                b->mv[0] = lower_mv(st[mode == NEWMV && n <= 1 ? 0 : idx].mv[0], hdr);
                if (mode == NEWMV)
                    read_mv_delta(t, &b->mv[0].y, &b->mv[0].x, &ts->cdf.mv, !hdr->force_integer_mv);
            }
        } else {
            const int mode = (int)quolt_msac_decode_symbol_adapt8(s, mc->compound_mode[ctx], 7);
            b->inter_mode = (uint8_t)mode;
            // A compound mode is a pair of single modes, one per reference, looked up here so each
            // vector can be handled like a single one.
            const int m0 = quolt_comp_inter_pred_modes[mode][0], m1 = quolt_comp_inter_pred_modes[mode][1];
            int idx = 0;
            // Modes with a NEARMV half skip candidate 0 like the single mode does. Pairs made of
            // nearest, new and global otherwise read no index, except two new vectors.
            if (mode == NEWMV_NEWMV)
                idx = read_drl(t, st, n, 0);
            else if (m0 == NEARMV || m1 == NEARMV)
                idx = read_drl(t, st, n, 1);
            b->drl_index = (uint8_t)idx;
            filter_needed = mode != GLOBALMV_GLOBALMV;
            // The differences are read in reference order, and both vectors use the same candidate
            // index. In a global pair a filter is still coded if either motion is a plain
            // translation.
            for (int i = 0; i < 2; i++) {
                const int m = i ? m1 : m0;
                if (m == GLOBALMV) {
                    b->mv[i] = global_block_mv(hdr, b->ref_frame[i], bx, by, bw4, bh4);
                    filter_needed |= hdr->global_motion[b->ref_frame[i]].type ==
                                     quolt::QUOLT_WM_TYPE_TRANSLATION;
                } else {
                    b->mv[i] = lower_mv(st[m == NEARESTMV ? 0 : idx].mv[i], hdr);
                    if (m == NEWMV)
                        read_mv_delta(t, &b->mv[i].y, &b->mv[i].x, &ts->cdf.mv, !hdr->force_integer_mv);
                }
            }
        }

        if (!compound) {
            // Inter-intra.
            b->interintra_kind = INTER_INTRA_NONE;
            // Read only for single references. The wedge index follows only when the wedge variant
            // is chosen, as the other kind blends without one.
            if (seq->enable_interintra_compound && has_interintra(bs)) {
                const int sg = quolt_ymode_size_context[bs];
                if (quolt_msac_decode_bool_adapt(s, mc->inter_intra[sg])) {
                    b->interintra_mode = (uint8_t)quolt_msac_decode_symbol_adapt4(s, mc->inter_intra_mode[sg], 3);
                    const int w = quolt_wedge_ctx_lut[bs];
                    // The bit is shifted by 1 so that 0 remains the value for no inter-intra.
                    b->interintra_kind =
                        (uint8_t)(1 + quolt_msac_decode_bool_adapt(s, mc->wedge_inter_intra[w]));
                    if (b->interintra_kind == INTER_INTRA_WEDGE)
                        b->wedge_index = (uint8_t)quolt_msac_decode_symbol_adapt16(s, mc->wedge_index[w], 15);
                }
            }
            // Motion mode.
            b->motion_mode = MM_TRANSLATION;
            const int r0 = b->ref_frame[0];
            // The motion mode is coded only where it can matter: at least 8x8, no inter-intra, not
            // already warped by global motion, and with an inter neighbour to overlap with.
            // Otherwise it stays translation with no bit read.
            if (hdr->is_motion_mode_switchable && !b->interintra_kind && imin(bw4, bh4) >= 2 &&
                !(!hdr->force_integer_mv && b->inter_mode == GLOBALMV &&
                  hdr->global_motion[r0].type > quolt::QUOLT_WM_TYPE_TRANSLATION) &&
                has_overlappable_candidates(t, g)) {
                int pts[8][2][2];
                const int np = find_warp_samples(t, b, g, edge_flags, pts);
                // A scale of 0 is how take_references marks a reference of the frame's own size.
                const int unscaled = !f->ref_scale[r0][0].scale && !f->ref_scale[r0][1].scale;
                // If a local warp is ruled out, one bit chooses between translation and overlap;
                // else a symbol with three values is read. Choosing the wrong form would put the
                // decoder out of step with the bitstream.
                if (hdr->force_integer_mv || !np || !hdr->allow_warped_motion || !unscaled)
                    b->motion_mode = (uint8_t)quolt_msac_decode_bool_adapt(s, mc->use_obmc[bs]);
                else
                    b->motion_mode = (uint8_t)quolt_msac_decode_symbol_adapt4(s, mc->motion_mode[bs], 2);
                if (b->motion_mode == MM_WARP) {
                    // The warp has its own filtering, so no filter is read. The model is computed
                    // at once because the vector is final here.
                    filter_needed = 0;
                    set_local_warp(t, b, g, pts, np);
                }
            }
        } else {
            // Compound type.
            int masked = 0;
            if (seq->enable_masked_compound) {
                // A compound neighbour adds 1 if it is masked, a single one adds 3 if it uses
                // reference 7. Two of the latter would give 6, which is held to 5.
                int c = 0;
                if (g->have_top)
                    c += nb.a[1] > 0 ? t->above_ctx->compound_type[g->bx4] >= COMP_INTER_SEG
                                     : 3 * (nb.a[0] == 7);
                if (g->have_left)
                    c += nb.l[1] > 0 ? t->left_ctx.compound_type[g->by4] >= COMP_INTER_SEG
                                     : 3 * (nb.l[0] == 7);
                masked = (int)quolt_msac_decode_bool_adapt(s, mc->comp_group_idx[imin(c, 5)]);
            }
            if (masked) {
                const int w = quolt_wedge_ctx_lut[bs];
                b->compound_type = COMP_INTER_SEG;
                // The choice between wedge and segment mask is coded only for shapes that have
                // wedges; the others use the segment mask. The sign bit follows for both.
                if (has_wedge(bs) && !quolt_msac_decode_bool_adapt(s, mc->compound_type[w])) {
                    b->compound_type = COMP_INTER_WEDGE;
                    b->wedge_index = (uint8_t)quolt_msac_decode_symbol_adapt16(s, mc->wedge_index[w], 15);
                }
                b->mask_sign = (uint8_t)quolt_msac_decode_bool_equi(s);
            } else if (seq->enable_jnt_comp) {
                // Equal distances of the two references to this frame move the context from 0 to
                // 3, and each neighbour then adds at most 1, which gives 0 to 5.
                const int bits = seq->order_hint_bits;
                const int fwd = abs(order_hint_dist(bits, f->ref_order_hint[b->ref_frame[0]], hdr->order_hint));
                const int bck = abs(order_hint_dist(bits, f->ref_order_hint[b->ref_frame[1]], hdr->order_hint));
                int c = fwd == bck ? 3 : 0;
                if (g->have_top)
                    c += nb.a[1] > 0 ? t->above_ctx->compound_type[g->bx4] >= COMP_INTER_AVG : nb.a[0] == 7;
                if (g->have_left)
                    c += nb.l[1] > 0 ? t->left_ctx.compound_type[g->by4] >= COMP_INTER_AVG : nb.l[0] == 7;
                // The bit gives type 1 or 2, never 0, because compound_type 0 means a single
                // reference throughout this code.
                b->compound_type = (uint8_t)(1 + quolt_msac_decode_bool_adapt(s, mc->compound_idx[c]));
            } else {
                b->compound_type = COMP_INTER_AVG;
            }
        }
    }

    // Interpolation filters: f0 vertical, f1 horizontal.
    int f0, f1;
    if (hdr->interpolation_filter == quolt::QUOLT_INTERP_SWITCHABLE) {
        if (filter_needed) {
            // Compound blocks use the second group of four contexts.
            const int comp = b->compound_type ? 4 : 0;
            f0 = (int)quolt_msac_decode_symbol_adapt4(s, mc->interp_filter[0][comp + filter_ctx(t, g, b, 0)], 2);
            // Without dual filters the one symbol read serves both directions.
            f1 = seq->enable_dual_filter
                     ? (int)quolt_msac_decode_symbol_adapt4(s, mc->interp_filter[1][comp + filter_ctx(t, g, b, 1)], 2)
                     : f0;
        } else {
            // Filters that need not be coded are taken as regular, both for prediction and for the
            // contexts of later blocks.
            f0 = f1 = quolt::QUOLT_INTERP_EIGHTTAP;
        }
    } else {
        f0 = f1 = hdr->interpolation_filter;
    }
    // The pair is stored as one value with the second filter as first index; recon_inter_record
    // takes it apart again with quolt_filter_dir.
    b->filter_pair = quolt_filter_2d[f1][f0];

    read_inter_tx_partition(t, b, bs, g->bx4, g->by4);

    // The entropy pass parses the coefficients for later, the single pass rebuilds the block right
    // away. The return comes before any context is written, as the whole row is given up then.
    if (t->pass == 1)
        f->recon.read_coef_blocks(t, bs, b);
    else if (f->recon.recon_b_inter(t, bs, b))
        return -1;

    if (frame_has_deblocking(hdr))
        create_lf_mask_inter(t, b, bs, g);

    splat_inter_record(t, b, bs, g);
    // Entropy pass of frame threading: the reference rows the block reads, so
    // that the reconstruction of its row waits for just those rows.
    if (t->pass == 1 && ts->lowest_rows) quolt_lowest_rows_block(t, b, bs, g->has_chroma, g->w4, g->h4);

    NeighbourContext *const a = t->above_ctx, *const l = &t->left_ctx;
    const int bx4 = g->bx4, by4 = g->by4;
    // These writes replace entries this block has just read as its own contexts, so they come
    // after its last syntax element. tx_log2 is absent because read_inter_tx_partition fills it
    // unit by unit.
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
    fill8(&a->intra_tx_log2[bx4], g->lw, bw4);
    fill8(&l->intra_tx_log2[by4], g->lh, bh4);
    fill8(&a->compound_type[bx4], b->compound_type, bw4);
    fill8(&l->compound_type[by4], b->compound_type, bh4);
    fill8(&a->interp_filter[0][bx4], f0, bw4);
    fill8(&l->interp_filter[0][by4], f0, bh4);
    fill8(&a->interp_filter[1][bx4], f1, bw4);
    fill8(&l->interp_filter[1][by4], f1, bh4);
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
        // A null record stands for an intra block and gives reference 0. The vector is then left
        // as it was, because there is none to give.
        r->ref.ref0 = (int8_t)(b ? b->ref_frame[0] + 1 : 0);
        r->bs = (uint8_t)bs;
        if (b) {
            r->mv[0].y = b->mv[0].y;
            r->mv[0].x = b->mv[0].x;
        }
    };
    // The bottom row includes the corner, so the right column stops one short of it.
    for (int x = 0; x < g->bw4; x++) set(&rows[g->bh4 - 1][t->bx + x]);
    for (int y = 0; y < g->bh4 - 1; y++) set(&rows[y][t->bx + g->bw4 - 1]);
}

// An inter record of the reconstruction pass.
static int recon_inter_record(TileWorkerContext *const t, const BlockRecord *const b, const int bs,
                              const BlockGeom *const g) {
    FrameDecodeContext *const f = t->frame;
    const int inter_frame = is_inter_frame(f->frame_hdr);
    // The model must be in the worker's warp_params before the block is rebuilt. Intra block copy
    // in intra frames has no motion mode and is left out by the first test.
    if (inter_frame && !b->compound_type && b->motion_mode == MM_WARP) restore_local_warp(t, b, g);
    if (f->recon.recon_b_inter(t, bs, b)) return -1;
    NeighbourContext *const a = t->above_ctx, *const l = &t->left_ctx;
    // Only the contexts that reconstruction itself needs are kept up in this pass; the parsing
    // contexts belong to the entropy pass.
    for (int d = 0; d < 2; d++) {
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

// Handles one block in one of three passes: 0 parses and rebuilds, 1 parses and stores the record
// with its coefficients, 2 rebuilds from the stored record and reads no bits. In passes 0 and 1
// the order is segment, skip, CDEF index, deltas, then the intra or inter part. Returns 0, or
// nonzero to stop the tile row.
static int decode_block(TileWorkerContext *const t, const int level, const int bs,
                        const int kind, const EdgeAvailability edge_flags) {
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SequenceHeader *const seq = f->seq_hdr;
    TileDecodeState *const ts = t->tile;
    BlockGeom g;
    geom_init(&g, t, bs);
    const int bx = t->bx, by = t->by;
    const int inter_frame = is_inter_frame(hdr);

    if (t->pass == 2) {
        // The record lies at the block's top-left 4x4 position, where pass 1 wrote it, so both
        // passes must walk through the same positions.
        const BlockRecord *const b = &f->block_records[(size_t)by * f->map_stride + bx];
        if (!b->intra) return recon_inter_record(t, b, bs, &g);
        f->recon.recon_b_intra(t, bs, edge_flags, b);
        // Intra blocks leave records too, so that overlapped prediction of later blocks does not
        // take an old vector for a neighbour's.
        if (inter_frame) set_edge_records(t, &g, bs, nullptr);
        const int mode = b->y_mode == 13 ? (int)DC_PRED : (int)b->y_mode;
        fill8(&t->above_ctx->mode[g.bx4], mode, g.bw4);
        fill8(&t->left_ctx.mode[g.by4], mode, g.bh4);
        fill8(&t->above_ctx->intra[g.bx4], 1, g.bw4);
        fill8(&t->left_ctx.intra[g.by4], 1, g.bh4);
        if (g.has_chroma) {
            fill8(&t->above_ctx->chroma_mode[g.cbx4], b->uv_mode, g.cbw4);
            fill8(&t->left_ctx.chroma_mode[g.cby4], b->uv_mode, g.cbh4);
        }
        return 0;
    }

    BlockRecord local;
    // The single pass has no use for the record after this block, so a local one will do.
    BlockRecord *const b =
        t->pass == 1 ? &f->block_records[(size_t)by * f->map_stride + bx] : &local;
    // Fields that are not coded must read as 0: the segment id without segmentation, the palette
    // sizes and the compound type among them.
    memset(b, 0, sizeof(*b));
    b->level = (uint8_t)level;
    b->shape = (uint8_t)bs;
    b->partition = (uint8_t)kind;
    MsacState *const s = &ts->msac;
    CdfSet *const cdf = &ts->cdf;

    const quolt::SegmentationParams *const sp = &hdr->segmentation_params;
    // In intra frames the id is always coded (the map is always updated and
    // never predicted from the previous frame).
    const int seg_update = sp->segmentation_update_map || !inter_frame;
    const int seg_temporal = sp->segmentation_temporal_update && inter_frame;
    int seg_pred = 0, seg_known = 0;
    // The segment id is known before the skip flag in three cases: no segmentation, a map kept
    // from the reference, or features that must be known early. Otherwise it is read after the
    // skip flag, because a skipped block then takes the predicted id.
    if (!sp->segmentation_enabled) {
        seg_known = 1;
    } else if (!seg_update) {
        b->segment_id = (uint8_t)prev_segment_id(f, bx, by, g.w4, g.h4);
        seg_known = 1;
    } else if (sp->seg_data.preskip) {
        if (seg_temporal) {
            const int ctx = t->above_ctx->segment_pred[g.bx4] + t->left_ctx.segment_pred[g.by4];
            seg_pred = (int)quolt_msac_decode_bool_adapt(s, cdf->mode.segment_id_predicted[ctx]);
        }
        // With temporal prediction one bit can take the id from the previous map; otherwise the id
        // is coded against its neighbours in this frame.
        b->segment_id = (uint8_t)(seg_pred ? prev_segment_id(f, bx, by, g.w4, g.h4)
                                           : read_coded_segment_id(t, &g, 0));
        seg_known = 1;
    }
    // Stays null while the id is unknown, so skip mode and skip below are decided without segment
    // features.
    const quolt::SegmentFeatureValues *feat =
        sp->segmentation_enabled && seg_known ? &sp->seg_data.features[b->segment_id] : nullptr;

    // Skip mode (inter frames only in practice).
    if (hdr->skip_mode_present && imin(g.bw4, g.bh4) > 1 &&
        (!feat || (feat->ref_frame == -1 && !feat->skip && !feat->globalmv))) {
        const int ctx = t->above_ctx->skip_mode[g.bx4] + t->left_ctx.skip_mode[g.by4];
        b->skip_mode = (uint8_t)quolt_msac_decode_bool_adapt(s, cdf->mode.skip_mode[ctx]);
    }
    // Skip mode and a skipping segment both imply skip, and no skip bit is read.
    if (b->skip_mode || (feat && feat->skip)) {
        b->skip = 1;
    } else {
        const int ctx = t->above_ctx->skip[g.bx4] + t->left_ctx.skip[g.by4];
        b->skip = (uint8_t)quolt_msac_decode_bool_adapt(s, cdf->mode.skip[ctx]);
    }
    if (sp->segmentation_enabled && seg_update && !sp->seg_data.preskip) {
        // No prediction bit for a skipped block: read_coded_segment_id returns the spatial
        // prediction without reading anything.
        if (!b->skip && seg_temporal) {
            const int ctx = t->above_ctx->segment_pred[g.bx4] + t->left_ctx.segment_pred[g.by4];
            seg_pred = (int)quolt_msac_decode_bool_adapt(s, cdf->mode.segment_id_predicted[ctx]);
        }
        b->segment_id = (uint8_t)(seg_pred ? prev_segment_id(f, bx, by, g.w4, g.h4)
                                           : read_coded_segment_id(t, &g, b->skip));
        // The features become known here and hold for the rest of the block, including the choice
        // between intra and inter.
        feat = &sp->seg_data.features[b->segment_id];
    }

    // CDEF index.
    if (!b->skip) {
        // One index for each 64x64 area, four in a 128x128 superblock: bx 16 and by 48 give 1 | 2
        // = 3.
        const int i = seq->use_128x128_superblock ? ((by >> 3) & 2) | ((bx >> 4) & 1) : 0;
        int8_t *const ci = t->cdef_index;
        // The index is read with the first block of the area that is not skipped; -1 marks it as
        // still unread. A block wider or higher than 64 samples covers further areas, which get
        // the same value so that it is not read again.
        if (ci[i] == -1) {
            const int v = (int)read_bits(s, hdr->cdef_params.cdef_bits);
            ci[i] = (int8_t)v;
            if (g.bw4 > 16) ci[i + 1] = (int8_t)v;
            if (g.bh4 > 16) ci[i + 2] = (int8_t)v;
            if (g.bw4 == 32 && g.bh4 == 32) ci[i + 3] = (int8_t)v;
        }
    }

    // Quantiser and loop-filter deltas at the superblock's first block.
    const int sb_mask = seq->use_128x128_superblock ? 31 : 15;
    // True for the first block of a superblock only, and that block may be of any size.
    if (!(bx & sb_mask) && !(by & sb_mask)) {
        const int prev_qidx = ts->last_qidx;
        int8_t prev_lf[4];
        memcpy(prev_lf, ts->last_delta_lf, 4);
        const int sb_shape = seq->use_128x128_superblock ? BS_128x128 : BS_64x64;
        const quolt::DeltaParams *const dp = &hdr->delta_params;
        // No deltas are coded when one skipped block fills the superblock, since there is nothing
        // to quantise.
        if (dp->delta_q_present && !(bs == sb_shape && b->skip)) {
            const int v = read_delta_value(s, cdf->mode.delta_q);
            // Deltas add up from superblock to superblock within the tile. The lower limit is 1,
            // so a delta cannot reach index 0.
            if (v) ts->last_qidx = iclip(ts->last_qidx + v * (1 << dp->delta_q_res_log2), 1, 255);
            if (dp->delta_lf_present) {
                const int n = !dp->delta_lf_multi ? 1 : f->cur.chroma_layout == LAYOUT_I400 ? 2 : 4;
                for (int i = 0; i < n; i++) {
                    // A common delta uses CDF 0; separate ones use CDFs 1 to 4. There are four of
                    // them, or two without chroma.
                    const int d = read_delta_value(s, cdf->mode.delta_lf[i + dp->delta_lf_multi]);
                    if (d)
                        ts->last_delta_lf[i] = (int8_t)iclip(
                            ts->last_delta_lf[i] + d * (1 << dp->delta_lf_res_log2), -63, 63);
                }
            }
        }
        // The frame's table serves as long as the index is the base value. Otherwise the tile's
        // own table is rebuilt if the index changed or the frame's table was in use, for then the
        // tile's table may be out of date. An unchanged index costs nothing.
        if (ts->last_qidx == hdr->quant_params.base_q_idx) {
            ts->dequant_active = f->dequant;
        } else if (ts->last_qidx != prev_qidx || ts->dequant_active == f->dequant) {
            quolt_build_dequant_tables(ts->dequant, seq->high_bitdepth_level, hdr, ts->last_qidx);
            ts->dequant_active = ts->dequant;
        }
        // The same scheme for the loop filter levels: all deltas zero means the frame's table,
        // else the tile's copy is recomputed when needed.
        if (!(ts->last_delta_lf[0] | ts->last_delta_lf[1] | ts->last_delta_lf[2] |
              ts->last_delta_lf[3])) {
            ts->lf_levels_active = f->lf_level_table;
        } else if (memcmp(prev_lf, ts->last_delta_lf, 4) ||
                   ts->lf_levels_active == f->lf_level_table) {
            quolt_calc_lf_values(ts->lf_levels, hdr, ts->last_delta_lf);
            ts->lf_levels_active = ts->lf_levels;
        }
    }

    // Intra or inter.
    if (b->skip_mode) {
        b->intra = 0;
    } else if (inter_frame) {
        // A segment that fixes the reference or global motion settles this without a bit:
        // reference 0 is intra, and global motion with no fixed reference gives -1 and so inter.
        if (feat && (feat->ref_frame >= 0 || feat->globalmv)) {
            b->intra = feat->ref_frame == 0;
        } else {
            const uint8_t *const ai = t->above_ctx->intra, *const li = t->left_ctx.intra;
            int ctx;
            if (g.have_top && g.have_left) {
                const int ia = ai[g.bx4], il = li[g.by4];
                // Both neighbours intra give 3, one gives 1, none gives 0. With only one neighbour
                // present, intra gives 2.
                ctx = ia && il ? 3 : ia || il ? 1 : 0;
            } else if (g.have_top || g.have_left) {
                ctx = 2 * (g.have_top ? ai[g.bx4] : li[g.by4]);
            } else {
                ctx = 0;
            }
            b->intra = !quolt_msac_decode_bool_adapt(s, cdf->mode.is_inter[ctx]);
        }
    } else if (hdr->allow_intrabc) {
        // In these frames an unset intra flag means intra block copy, which the branch below sends
        // to its own function.
        b->intra = !quolt_msac_decode_bool_adapt(s, cdf->mode.intrabc);
    } else {
        b->intra = 1;
    }
    if (!b->intra) {
        if (inter_frame) return decode_inter_block(t, b, bs, edge_flags, &g, feat, seg_pred);
        return decode_intrabc_block(t, b, bs, edge_flags, &g, seg_pred);
    }

    const int lossless = hdr->segmentation_params.lossless[b->segment_id];
    read_intra_mode_info(t, b, bs, &g, lossless);

    const uint16_t(*pal)[8] = t->block_palette;
    // Must point where read_intra_mode_info stored the colours, since context_writes_intra copies
    // them from there for the neighbours.
    if (t->pass == 1) {
        if (hdr->allow_screen_content_tools)
            pal = frame_palette_entry(f, bx, by);
        f->recon.read_coef_blocks(t, bs, b);
    } else {
        f->recon.recon_b_intra(t, bs, edge_flags, b);
    }

    if (frame_has_deblocking(hdr))
        create_lf_mask_intra(t, b, bs, &g);

    if (inter_frame || hdr->allow_intrabc) {
        MvBlockInfo rec;
        // The invalid vector and reference 0 tell later motion searches that there is nothing to
        // use here. Plain intra frames have no motion records, so nothing is written for them.
        rec.mv[0].n = QUOLT_INVALID_MV;
        rec.mv[1].n = 0;
        rec.ref.ref0 = 0;
        rec.ref.ref1 = -1;
        rec.bs = (uint8_t)bs;
        rec.flags = 0;
        f->decoder->refmv_kernels.splat_mv(&t->refmvs_tile.r[(by & 31) + 5], &rec, bx, g.bw4, g.bh4);
    }
    // Comes after reconstruction and the masks, and overwrites the entries this block was
    // predicted from.
    context_writes_intra(t, b, &g, seg_pred, pal);

    block_tail(t, b, &g);
    return 0;
}

// ===========================================================================
// Partitions.

static int decode_partition(TileWorkerContext *const t, int level, const EdgeTreeNode *node) {
    // Reads or replays one node of the partition tree and decodes its blocks in coding order.
    // t->bx and t->by give the node's corner and are the same again on return. The result is 0, or
    // 1 as soon as a block fails.
    FrameDecodeContext *const f = t->frame;
    TileDecodeState *const ts = t->tile;
    const int bx = t->bx, by = t->by;
    int hsz;
    int has_cols, has_rows;
    // Goes down without reading a bit while only the top-left quadrant is in the frame; such a
    // split is implied. Level and node must go together, because the edge flags and CDFs belong to
    // the level.
    for (;;) {
        hsz = 16 >> level;
        has_cols = bx + hsz < f->frame_bw;
        has_rows = by + hsz < f->frame_bh;
        if (has_cols || has_rows) break;
        // Only the top-left quadrant lies inside the frame.
        node = node->split[0];
        level++;
    }
    const int is422 = f->cur.chroma_layout == LAYOUT_I422;
    const int bx8 = (bx & 31) >> 1, by8 = (by & 31) >> 1;
    uint16_t *pcdf = nullptr;
    if (t->pass != 2) {
        // Each level has its own bit in the stored context bytes; the bits from above and left
        // form a context of 0 to 3.
        const int ctx = ((t->above_ctx->partition_ctx[bx8] >> (4 - level)) & 1) +
                        2 * ((t->left_ctx.partition_ctx[by8] >> (4 - level)) & 1);
        pcdf = ts->cdf.mode.partition[level][ctx];
    }
    const BlockRecord *const rec =
        t->pass == 2 ? &f->block_records[(size_t)by * f->map_stride + bx] : nullptr;

// Places the worker at the sub-block and puts it back before checking the result, so all offsets
// in the switch start from the same corner.
#define BLOCK(dx, dy, shape, k, edge)                                                     \
    do {                                                                                  \
        t->bx = bx + (dx);                                                                \
        t->by = by + (dy);                                                                \
        const int r_ = decode_block(t, level, (shape), (k), (edge));                      \
        t->bx = bx;                                                                       \
        t->by = by;                                                                       \
        if (r_) return 1;                                                                 \
    } while (0)
// The same for a quadrant one level down.
#define PART(dx, dy, child)                                                               \
    do {                                                                                  \
        t->bx = bx + (dx);                                                                \
        t->by = by + (dy);                                                                \
        const int r_ = decode_partition(t, level + 1, (child));                           \
        t->bx = bx;                                                                       \
        t->by = by;                                                                       \
        if (r_) return 1;                                                                 \
    } while (0)

    // At the 8x8 level the node is a leaf record: its head (none, horz,
    // vert) reads the same, but only through its own type.
    const EdgeTreeLeaf *const leaf = level == BL_8X8 ? quolt_edge_leaf(node) : nullptr;
#define EDGE(field) (leaf ? leaf->field : node->field)
    int kind;
    if (has_cols && has_rows) {
        // Pass 2 recovers the decision from the record at the corner: a record made at a deeper
        // level means that this node was split.
        if (t->pass == 2)
            kind = rec->level == level ? (int)rec->partition : (int)PARTITION_SPLIT;
        else
            kind = (int)quolt_msac_decode_symbol_adapt16(&ts->msac, pcdf,
                                                         quolt_partition_type_count[level]);
        // In 4:2:2 the kinds whose bit is set in the mask, 2, 6, 7 and 9, are refused as errors.
        if (is422 && ((0x2C4u >> kind) & 1)) return 1;
        const int b0 = quolt_block_sizes[level][kind][0], b1 = quolt_block_sizes[level][kind][1];
        // A quarter of the node's size, for the partitions into four strips.
        const int q = hsz >> 1;
        switch (kind) {
        case PARTITION_NONE: BLOCK(0, 0, b0, kind, EDGE(none)); break;
        case PARTITION_H:
            BLOCK(0, 0, b0, kind, EDGE(horz[0]));
            BLOCK(0, hsz, b0, kind, EDGE(horz[1]));
            break;
        case PARTITION_V:
            BLOCK(0, 0, b0, kind, EDGE(vert[0]));
            BLOCK(hsz, 0, b0, kind, EDGE(vert[1]));
            break;
        case PARTITION_SPLIT:
            if (level == BL_8X8) {
                BLOCK(0, 0, BS_4x4, kind, leaf->split[0]);
                // The filter is saved after the top-left 4x4 block and put back before the
                // bottom-right one, as the two blocks in between may change it.
                const int filter = t->split_4x4_filter;
                BLOCK(1, 0, BS_4x4, kind, leaf->split[1]);
                BLOCK(0, 1, BS_4x4, kind, leaf->split[2]);
                t->split_4x4_filter = filter;
                BLOCK(1, 1, BS_4x4, kind, leaf->split[3]);
            } else {
                PART(0, 0, node->split[0]);
                PART(hsz, 0, node->split[1]);
                PART(0, hsz, node->split[2]);
                PART(hsz, hsz, node->split[3]);
            }
            break;
        case PARTITION_T_TOP_SPLIT:
            BLOCK(0, 0, b0, kind, node->horz_a[0]);
            BLOCK(hsz, 0, b0, kind, node->horz_a[1]);
            BLOCK(0, hsz, b1, kind, node->horz_a[2]);
            break;
        case PARTITION_T_BOTTOM_SPLIT:
            BLOCK(0, 0, b0, kind, node->horz_b[0]);
            BLOCK(0, hsz, b1, kind, node->horz_b[1]);
            BLOCK(hsz, hsz, b1, kind, node->horz_b[2]);
            break;
        case PARTITION_T_LEFT_SPLIT:
            BLOCK(0, 0, b0, kind, node->vert_a[0]);
            BLOCK(0, hsz, b0, kind, node->vert_a[1]);
            BLOCK(hsz, 0, b1, kind, node->vert_a[2]);
            break;
        case PARTITION_T_RIGHT_SPLIT:
            BLOCK(0, 0, b0, kind, node->vert_b[0]);
            BLOCK(hsz, 0, b1, kind, node->vert_b[1]);
            BLOCK(hsz, hsz, b1, kind, node->vert_b[2]);
            break;
        case PARTITION_H4:
            BLOCK(0, 0, b0, kind, node->horz_4[0]);
            BLOCK(0, q, b0, kind, node->horz_4[1]);
            BLOCK(0, 2 * q, b0, kind, node->horz_4[2]);
            // The fourth strip can lie wholly outside the frame even though the lower half begins
            // inside it. The first three always begin inside, because has_rows holds.
            if (by + 3 * q < f->frame_bh) BLOCK(0, 3 * q, b0, kind, node->horz_4[3]);
            break;
        case PARTITION_V4:
            BLOCK(0, 0, b0, kind, node->vert_4[0]);
            BLOCK(q, 0, b0, kind, node->vert_4[1]);
            BLOCK(2 * q, 0, b0, kind, node->vert_4[2]);
            if (bx + 3 * q < f->frame_bw) BLOCK(3 * q, 0, b0, kind, node->vert_4[3]);
            break;
        default: return 1;
        }
    } else if (has_cols) {
        // The bottom half lies outside: split, or a horizontal pair.
        int split;
        if (t->pass == 2) {
            split = rec->level != level;
        } else {
            const uint16_t *const c = pcdf;
            // Only split or not is coded, so the probabilities of all kinds that count as a split
            // here are added up from differences of CDF entries. At level 0 the last term is left
            // out.
            const unsigned p = (unsigned)(c[1] - c[4]) + c[5] + (level ? (unsigned)(c[8] - c[7]) : 0u);
            split = (int)quolt_msac_decode_bool(&ts->msac, p);
        }
        // Nodes at the 8x8 level do not get here: the frame size in 4x4 units is even, so an 8x8
        // is inside as a whole. node can therefore be used as an inner node.
        if (split) {
            kind = PARTITION_SPLIT;
            PART(0, 0, node->split[0]);
            PART(hsz, 0, node->split[1]);
        } else {
            kind = PARTITION_H;
            BLOCK(0, 0, quolt_block_sizes[level][PARTITION_H][0], kind, EDGE(horz[0]));
        }
    } else {
        // The right half lies outside: split, or a vertical pair.
        int split;
        if (t->pass == 2) {
            split = rec->level != level;
        } else {
            const uint16_t *const c = pcdf;
            // The counterpart for the right edge, with the kinds that divide the node horizontally
            // added up.
            const unsigned q = (unsigned)(c[0] - c[1]) + (unsigned)(c[2] - c[6]) +
                               (level ? (unsigned)(c[7] - c[8]) : 0u);
            split = (int)quolt_msac_decode_bool(&ts->msac, q);
            // The vertical pair left over is not allowed in 4:2:2. Pass 2 needs no test, as a
            // stream that fails here has no second pass for this block.
            if (is422 && !split) return 1;
        }
        if (split) {
            kind = PARTITION_SPLIT;
            PART(0, 0, node->split[0]);
            PART(0, hsz, node->split[2]);
        } else {
            kind = PARTITION_V;
            BLOCK(0, 0, quolt_block_sizes[level][PARTITION_V][0], kind, EDGE(vert[0]));
        }
    }
#undef BLOCK
#undef PART
#undef EDGE

    // Written by nodes that end in blocks; a split node leaves it to its children. An 8x8 split
    // has no child nodes and writes its own. hsz entries cover the node, because this context
    // counts 8x8 units.
    if (t->pass != 2 && (kind != PARTITION_SPLIT || level == BL_8X8)) {
        memset(&t->above_ctx->partition_ctx[bx8], quolt_al_part_ctx[0][level][kind], (size_t)hsz);
        memset(&t->left_ctx.partition_ctx[by8], quolt_al_part_ctx[1][level][kind], (size_t)hsz);
    }
    return 0;
}

// ===========================================================================
// Loop-restoration units.

// The restoration unit of plane p that starts in the 64x64 luma area of 4x4
// row by4 and luma column px (of the upscaled frame).
static inline RestorationUnitParams *lr_unit_at(const FrameDecodeContext *const f, const int p,
                                                const int by4, const int px) {
    // Each area covers 128x128 upscaled samples and has four units per plane. With by4 48 and px
    // 200 this is area row 1, column 1, and entry 2 | 1 = 3.
    return &f->lr_units[(size_t)(by4 >> 5) * f->upscaled_sb128w + (px >> 7)]
                .lr[p][((by4 & 16) >> 3) | ((px >> 6) & 1)];
}

static void read_restoration_unit(TileDecodeState *const ts, RestorationUnitParams *const lr,
                                  const int plane, const int frame_type) {
    MsacState *const s = &ts->msac;
    // The last unit of this plane in the tile that had a filter, or the start values set by
    // quolt_decode_frame_init_cdf. Coefficients are coded relative to it.
    RestorationUnitParams *const ref = ts->lr_ref[plane];
    int type;
    // Frame type 1 lets each unit choose; the symbols 0, 1, 2 become types 0, 2, 3. The other
    // frame types permit one filter, which a single bit turns on or off.
    if (frame_type == 1) {
        const int v = (int)quolt_msac_decode_symbol_adapt4(s, ts->cdf.mode.restoration_type, 2);
        type = v ? v + 1 : 0;
    } else if (frame_type == 2) {
        type = quolt_msac_decode_bool_adapt(s, ts->cdf.mode.use_wiener) ? 2 : 0;
    } else {
        type = quolt_msac_decode_bool_adapt(s, ts->cdf.mode.use_sgrproj) ? 3 : 0;
    }
    lr->type = (uint8_t)type;
    // A unit without a filter does not become the reference for the next one.
    if (!type) return;
    if (type == 2) {
        // The offsets make the range start at 0 for the code and are taken off again: the first
        // tap covers -5 to 10. Chroma has no first tap, so it is 0 and nothing is read.
        lr->wiener_v[0] =
            (int8_t)(plane ? 0 : quolt_msac_decode_subexp(s, ref->wiener_v[0] + 5, 16, 1) - 5);
        lr->wiener_v[1] = (int8_t)(quolt_msac_decode_subexp(s, ref->wiener_v[1] + 23, 32, 2) - 23);
        lr->wiener_v[2] = (int8_t)(quolt_msac_decode_subexp(s, ref->wiener_v[2] + 17, 64, 3) - 17);
        lr->wiener_h[0] =
            (int8_t)(plane ? 0 : quolt_msac_decode_subexp(s, ref->wiener_h[0] + 5, 16, 1) - 5);
        lr->wiener_h[1] = (int8_t)(quolt_msac_decode_subexp(s, ref->wiener_h[1] + 23, 32, 2) - 23);
        lr->wiener_h[2] = (int8_t)(quolt_msac_decode_subexp(s, ref->wiener_h[2] + 17, 64, 3) - 17);
        // The parameters of the other filter are passed along unchanged, so the next unit of that
        // type still finds the last ones coded in the tile.
        lr->sgr_xqd[0] = ref->sgr_xqd[0];
        lr->sgr_xqd[1] = ref->sgr_xqd[1];
        lr->sgr_set = ref->sgr_set;
    } else {
        const int set = (int)read_bits(s, 4);
        lr->sgr_set = (uint8_t)set;
        // A parameter set may lack one of the two passes. Its weight is then fixed, at 0 or 95,
        // and not read.
        lr->sgr_xqd[0] = (int8_t)(quolt_sgr_params[set][0]
                                      ? quolt_msac_decode_subexp(s, ref->sgr_xqd[0] + 96, 128, 4) - 96
                                      : 0);
        lr->sgr_xqd[1] = (int8_t)(quolt_sgr_params[set][1]
                                      ? quolt_msac_decode_subexp(s, ref->sgr_xqd[1] + 32, 128, 4) - 32
                                      : 95);
        memcpy(lr->wiener_h, ref->wiener_h, 3);
        memcpy(lr->wiener_v, ref->wiener_v, 3);
    }
    ts->lr_ref[plane] = lr;
}

// Restoration units that start in the superblock at (t->bx, t->by).
static void read_superblock_lr(TileWorkerContext *const t) {
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const int layout = f->cur.chroma_layout;
    const int bx = t->bx, by = t->by;
    for (int p = 0; p < 3; p++) {
        // One bit for each plane that uses restoration, set in quolt_decode_frame_init.
        if (!((f->restore_planes >> p) & 1)) continue;
        const int ss_ver = p && layout == LAYOUT_I420, ss_hor = p && layout != LAYOUT_I444;
        const int shift = hdr->restoration_params.lr_unit_shift[p > 0];
        const int unit = 1 << shift, half = unit >> 1;
        const int y = (4 * by) >> ss_ver;
        const int ph = (f->cur.height + ss_ver) >> ss_ver;
        // Parameters are read in the superblock where a unit begins, so each unit is read once.
        if (y & (unit - 1)) continue;
        // A last unit of less than half size does not exist; the unit before it is extended. With
        // units of 64 and a height of 150, units start at 0 and 64, but not at 128, as 128 + 32 is
        // over 150.
        if (y && y + half > ph) continue;
        const int t_type = hdr->restoration_params.lr_type[p];
        if (hdr->frame_width[0] == hdr->frame_width[1]) {
            const int x = (4 * bx) >> ss_hor;
            const int pw = (f->cur.width + ss_hor) >> ss_hor;
            if (x & (unit - 1)) continue;
            if (x && x + half > pw) continue;
            read_restoration_unit(t->tile, lr_unit_at(f, p, by, 4 * bx), p, t_type);
        } else {
            const int d = hdr->superres_params.width_scale_denominator;
            const int upw = (f->upscaled_pic.p.width + ss_hor) >> ss_hor;
            // The same rounding as above, now as a count of units over the upscaled width, and at
            // least one.
            const int n = imax(1, (upw + half) >> shift);
            // With super-resolution the units lie on the upscaled picture, so one superblock can
            // start none or several. The scale is d / 8, hence the 3 extra bits of shift. For
            // units of 64, d 16 and 64x64 superblocks, the one at bx 16 gives x0 = 2 and x1 = 4,
            // so units 2 and 3.
            const int x0 = (((4 * bx * d) >> ss_hor) + 8 * unit - 1) >> (shift + 3);
            const int x1 = (((4 * (bx + f->sb_step) * d) >> ss_hor) + 8 * unit - 1) >> (shift + 3);
            for (int x = x0; x < imin(x1, n); x++) {
                const int px = x << (shift + ss_hor);
                read_restoration_unit(t->tile, lr_unit_at(f, p, by, px), p, t_type);
            }
        }
    }
}

// ===========================================================================
// Tile superblock rows.

// Stores the temporal vectors of the superblock row at t->by between 8x8
// columns col_start8 and col_end8, for frames of a sequence whose later
// frames may project them.
static void save_sbrow_tmvs(TileWorkerContext *const t, const int col_start8, const int col_end8) {
    const FrameDecodeContext *const f = t->frame;
    if (!f->seq_hdr->enable_ref_frame_mvs) return;
    const RefMvFrameState *const rf = &f->refmvs_frame;
    const int by = t->by;
    // Works on 8x8 units, so rows and columns are halved and limited to the size of the map.
    t->decoder->refmv_kernels.save_tmvs(rf->tmv_map + (ptrdiff_t)(by >> 1) * rf->tmv_stride,
                                        rf->tmv_stride, &t->refmvs_tile.r[6], rf->proj_sign,
                                        imin(col_end8, rf->iw8), imin((by + f->sb_step) >> 1, rf->ih8),
                                        col_start8, by >> 1);
}

// Decodes one superblock row of one tile in the pass given by t->pass; t->tile and t->by must be
// set by the caller. The rows of a tile must come in order, since the entropy state and the above
// contexts carry over. Returns 0, or 1 on an error or a flush.
int quolt_decode_tile_sbrow(TileWorkerContext *const t) {
    FrameDecodeContext *const f = t->frame;
    DecoderContext *const c = f->decoder;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SequenceHeader *const seq = f->seq_hdr;
    TileDecodeState *const ts = t->tile;
    const int sb128 = seq->use_128x128_superblock;
    const int root = sb128 ? BL_128X128 : BL_64X64;
    const int intra_frame = !is_inter_frame(hdr);
    const int tile_rows = hdr->tiling_params.tile_rows;
    // The tile's first column in 128x128 units, the unit of the above contexts and filter masks.
    // With 64x64 superblocks the number is halved.
    const int csb = hdr->tiling_params.col_start_sb[ts->tile_col] >> !sb128;
    const EdgeTreeNode *const tree = c->edge_tree_root[root];

    if (!intra_frame || hdr->allow_intrabc)
        quolt_refmvs_tile_sbrow_init(&t->refmvs_tile, &f->refmvs_frame, ts->col_start, ts->col_end,
                                     ts->row_start, ts->row_end, t->by >> f->sb_shift,
                                     ts->tile_row, t->pass);

    // The left context starts afresh in each superblock row, in every pass.
    reset_pass_fields(&t->left_ctx, intra_frame);

    if (t->pass == 2) {
        // With several workers the two passes may be at work in the same tile at once, so
        // reconstruction uses a second set of above contexts behind the first.
        t->above_ctx = f->above_ctx + ts->tile_row * f->sb128w + csb +
                       (c->n_workers > 1 ? f->sb128w * tile_rows : 0);
        for (t->bx = ts->col_start; t->bx < ts->col_end; t->bx += f->sb_step) {
            if (c->flush->load(std::memory_order_acquire)) return 1;
            if (decode_partition(t, root, tree)) return 1;
            // A context covers 128 columns. With 64x64 superblocks it moves on after the second
            // one of each pair.
            if ((t->bx & 16) || sb128) t->above_ctx++;
        }
        f->recon.backup_ipred_edge(t);
        return 0;
    }

    quolt_reset_neighbour_context(&t->left_ctx, intra_frame);
    if (ts->msac.bit_count < -15) return 1;
    // Inter frames with several workers: the temporal vectors of this row of
    // the tile are projected here (one worker: by the frame driver), and the
    // entropy pass of frame threading starts the row's lowest referenced
    // rows afresh.
    if (!intra_frame && c->n_workers > 1 && hdr->use_ref_frame_mvs)
        c->refmv_kernels.project_tmvs(&f->refmvs_frame, ts->tile_row, ts->col_start >> 1,
                                      ts->col_end >> 1, t->by >> 1, (t->by + f->sb_step) >> 1);
    if (!intra_frame && t->pass == 1 && ts->lowest_rows) {
        int32_t(*const low)[2] = ts->lowest_rows[(t->by - ts->row_start) >> f->sb_shift].lowest;
        // The lowest possible value, so that any row a block refers to replaces it.
        for (int i = 0; i < 7; i++) low[i][0] = low[i][1] = INT_MIN;
    }
    // The left chroma palette sizes lie outside the neighbour context, so its reset does not reach
    // them. The ones above need no reset, as read_palette_colors ignores them on the first row.
    memset(t->chroma_palette_size[1], 0, sizeof(t->chroma_palette_size[1]));

    t->above_ctx = f->above_ctx + ts->tile_row * f->sb128w + csb;
    LoopFilterMasks *mask = f->lf_masks + (size_t)(t->by >> 5) * f->sb128w + csb;
    for (t->bx = ts->col_start; t->bx < ts->col_end; t->bx += f->sb_step) {
        // Checked for each superblock so that a flush ends the row early.
        if (c->flush->load(std::memory_order_acquire)) return 1;
        t->lf_mask = mask;
        // Marks the CDEF indices as unread before the blocks of the superblock are parsed. A
        // 128x128 superblock owns all four, a 64x64 one just its own, and must not touch those its
        // neighbours have set.
        if (sb128) {
            t->cdef_index = mask->cdef_index;
            memset(mask->cdef_index, -1, 4);
        } else {
            t->cdef_index = &mask->cdef_index[((t->bx >> 4) & 1) | ((t->by >> 3) & 2)];
            t->cdef_index[0] = -1;
        }
        // Comes before the partition tree because the restoration syntax precedes it in the
        // bitstream.
        if (f->restore_planes) read_superblock_lr(t);
        if (decode_partition(t, root, tree)) return 1;
        if ((t->bx & 16) || sb128) {
            t->above_ctx++;
            mask++;
        }
    }
    // The entropy pass has produced no pixels to save.
    if (t->pass != 1) f->recon.backup_ipred_edge(t);
    // With one worker quolt_decode_frame_main saves the vectors of the whole row after its last
    // tile instead.
    if (!intra_frame && c->n_workers > 1) save_sbrow_tmvs(t, ts->col_start >> 1, ts->col_end >> 1);

    // Transform sizes along the tile's right edge, for deblocking the next tile.
    const int h = (f->frame_bh + 31) & ~31;
    const int ss = f->cur.chroma_layout == LAYOUT_I420;
    uint8_t *const luma = f->tile_edge_tx;
    uint8_t *const chroma = f->tile_edge_tx + (size_t)f->sb128h * hdr->tiling_params.tile_cols * 32;
    memcpy(&luma[(size_t)ts->tile_col * h + t->by], &t->left_ctx.luma_lf_tx[t->by & 16],
           (size_t)f->sb_step);
    memcpy(&chroma[(size_t)ts->tile_col * (h >> ss) + (t->by >> ss)],
           &t->left_ctx.chroma_lf_tx[(t->by & 16) >> ss], (size_t)(f->sb_step >> ss));
    return 0;
}

// ===========================================================================
// Frame decode driver.

// Quarter samples per luma sample of the coefficient buffer (m0) and of the
// palette-index buffer (m1) by chroma layout.
static const uint8_t layout_mult[4][2] = {{4, 4}, {6, 5}, {8, 6}, {12, 8}};

// A line-buffer plane span of n rows starting at byte p: row 0 lies at the far
// end when the stride is negative.
static inline uint8_t *span_row0(uint8_t *const p, const ptrdiff_t stride, const int n) {
    // With a stride of -64 and 4 rows, row 0 starts at p + 192 and row 3 at p, so all rows stay
    // within the span.
    return stride >= 0 ? p : p + (ptrdiff_t)(n - 1) * -stride;
}

// Prepares the buffers and tables for the frame. Buffers are kept between frames and replaced only
// when a size changes. The recorded size is mostly cleared before a new allocation, so that after
// a failure the next frame tries again. Needs the geometry and pictures from quolt_prepare_frame.
// Returns 0 or -ENOMEM.
int quolt_decode_frame_init(FrameDecodeContext *const f) {
    DecoderContext *const c = f->decoder;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SequenceHeader *const seq = f->seq_hdr;
    const quolt::TilingParams *const tp = &hdr->tiling_params;
    const int n_tiles = tp->tile_cols * tp->tile_rows;
    const int several_fc = c->n_frame_contexts > 1;
    // Only then can both passes run side by side and need separate above contexts.
    const int several_workers = c->n_workers > 1 && several_fc;
    const int hbd = seq->high_bitdepth_level > 0;
    const int layout = f->cur.chroma_layout;
    const size_t N = (size_t)f->sb128w * f->sb128h;

    // Superblock rows at which a tile row starts.
    if (f->sb_rows > f->tile_row_start_size) {
        quolt_free(f->tile_row_start);
        f->tile_row_start = (uint8_t *)quolt_malloc((size_t)f->sb_rows);
        f->tile_row_start_size = 0;
        if (!f->tile_row_start) return -ENOMEM;
        f->tile_row_start_size = f->sb_rows;
    }
    // Cleared for each frame, as the tiling may change while the number of rows does not.
    memset(f->tile_row_start, 0, (size_t)f->sb_rows);
    for (int r = 0; r < tp->tile_rows; r++)
        if (tp->row_start_sb[r] < f->sb_rows) f->tile_row_start[tp->row_start_sb[r]] = (uint8_t)r;

    if (n_tiles != f->n_tile_states) {
        quolt_free_aligned(f->tile_states);
        f->n_tile_states = 0;
        f->tile_states =
            (TileDecodeState *)quolt_alloc_aligned(32, (size_t)n_tiles * sizeof(TileDecodeState));
        if (!f->tile_states) return -ENOMEM;
        // Zeroed because the states are not constructed; quolt_decode_frame_init_cdf sets each one
        // up before use.
        memset((void *)f->tile_states, 0, (size_t)n_tiles * sizeof(TileDecodeState));
        f->n_tile_states = n_tiles;
    }

    const int n_above = tp->tile_rows * f->sb128w * (several_workers ? 2 : 1);
    if (n_above != f->n_above_ctx) {
        quolt_free_aligned(f->above_ctx);
        f->n_above_ctx = 0;
        f->above_ctx = (NeighbourContext *)quolt_alloc_aligned(
            32, (size_t)n_above * sizeof(NeighbourContext));
        if (!f->above_ctx) return -ENOMEM;
        f->n_above_ctx = n_above;
    }

    if (several_fc) {
        // Tile offsets depend on the tiling of this frame, so they are
        // recomputed every frame.
        if (n_tiles != f->n_tile_coef_offsets) {
            quolt_free(f->tile_coef_offsets);
            f->n_tile_coef_offsets = 0;
            f->tile_coef_offsets = (int32_t *)quolt_malloc((size_t)n_tiles * sizeof(int32_t));
            if (!f->tile_coef_offsets) return -ENOMEM;
            f->n_tile_coef_offsets = n_tiles;
        }
        // The tiles' parts must not overlap, as they are filled independently. The offset counts
        // luma samples: all full-width tile rows above, then the tiles to the left at this row's
        // height. 512 is 4 rows of 128 samples per 128 column, and 16 the samples of a 4x4.
        for (int r = 0, k = 0; r < tp->tile_rows; r++) {
            const int h = (tp->row_start_sb[r + 1] - tp->row_start_sb[r]) * f->sb_step;
            for (int col = 0; col < tp->tile_cols; col++, k++)
                f->tile_coef_offsets[k] = tp->row_start_sb[r] * f->sb_step * f->sb128w * 512 +
                                          tp->col_start_sb[col] * f->sb_step * h * 16;
        }
        // One record for every superblock row of every tile column, so each tile row of the frame
        // can keep its own.
        const int n_low = tp->tile_cols * f->sb_rows;
        if (n_low != f->n_lowest_rows) {
            quolt_free(f->lowest_rows);
            f->n_lowest_rows = 0;
            f->lowest_rows = (LowestRowRecord *)quolt_malloc((size_t)n_low * sizeof(LowestRowRecord));
            if (!f->lowest_rows) return -ENOMEM;
            f->n_lowest_rows = n_low;
        }
        // Sized for the worst case where every sample has a coefficient, doubled for high bit
        // depth. It starts zeroed, and quolt_decode_frame_exit restores that after a failed frame.
        const size_t coef_sz = layout_mult[layout][0] * N * 8192 * (hbd ? 2 : 1);
        if (realloc_buffer(&f->coefficients, &f->coefficients_size, coef_sz, 64, 1)) return -ENOMEM;
        if (hdr->allow_screen_content_tools) {
            if (realloc_buffer((void **)&f->palette_colors, &f->palette_colors_size, N * 12288, 64, 0))
                return -ENOMEM;
            // The index buffer's size depends on the chroma layout as well.
            if (realloc_buffer((void **)&f->palette_indices, &f->palette_indices_size,
                               layout_mult[layout][1] * N * 4096, 64, 0))
                return -ENOMEM;
        } else {
            // A frame without screen content tools gives the memory back. The pointers become
            // null, which quolt_decode_frame_init_cdf tests.
            realloc_buffer((void **)&f->palette_colors, &f->palette_colors_size, 0, 64, 0);
            realloc_buffer((void **)&f->palette_indices, &f->palette_indices_size, 0, 64, 0);
        }
    }

    // Line buffers of CDEF and loop restoration.
    {
        // Strides can be negative. The spans keep the sign, so a change of direction is noticed
        // even if the size stays the same.
        const ptrdiff_t ys = f->cur.stride[0], uvs = f->cur.stride[1];
        const ptrdiff_t y_span = ys * f->sb_rows * 4, uv_span = uvs * f->sb_rows * 8;
        // CDEF keeps deblocked rows of its own at the coded width when several
        // workers filter a super-resolved frame.
        const int need_copy = c->n_workers > 1 && hdr->frame_width[0] != hdr->frame_width[1];
        // The row count is compared as well as the products, because the row pointers depend on
        // both: twice the stride with half the rows gives the same span but other positions.
        if (y_span != f->cdef_line_sz[0] || uv_span != f->cdef_line_sz[1] ||
            f->sb_rows != f->cdef_line_rows || !f->cdef_line_buf ||
            need_copy != f->cdef_needs_line_copy) {
            f->cdef_needs_line_copy = need_copy;
            quolt_free_aligned(f->cdef_line_buf);
            f->cdef_line_buf = nullptr;
            f->cdef_line_sz[0] = f->cdef_line_sz[1] = 0;
            f->cdef_line_rows = 0;
            const size_t ay = (size_t)(y_span < 0 ? -y_span : y_span);
            const size_t auv = (size_t)(uv_span < 0 ? -uv_span : uv_span);
            // 32 bytes are left free in front and 32 behind the lines.
            const size_t sz = (ay + auv) * (need_copy ? 2 : 1) + 64;
            uint8_t *const buf = (uint8_t *)quolt_alloc_aligned(32, sz);
            if (!buf) return -ENOMEM;
            f->cdef_line_buf = buf;
            f->cdef_line_sz[0] = y_span;
            f->cdef_line_sz[1] = uv_span;
            f->cdef_line_rows = f->sb_rows;
            uint8_t *p = buf + 32;
            uint8_t *const y0 = span_row0(p, ys, f->sb_rows * 4);
            // The two sets of line pointers interleave: the second luma set begins two rows after
            // the first. The chroma span has twice the rows, with U and V of set 0 followed by U
            // and V of set 1, two rows apart.
            f->cdef_line[0][0] = y0;
            f->cdef_line[1][0] = y0 + 2 * ys;
            p += ay;
            uint8_t *const c0 = span_row0(p, uvs, f->sb_rows * 8);
            f->cdef_line[0][1] = c0;
            f->cdef_line[0][2] = c0 + 2 * uvs;
            f->cdef_line[1][1] = c0 + 4 * uvs;
            f->cdef_line[1][2] = c0 + 6 * uvs;
            p += auv;
            if (need_copy) {
                f->cdef_lpf_line[0] = span_row0(p, ys, f->sb_rows * 4);
                p += ay;
                // The chroma span holds 8 rows per superblock row for both planes together, so one
                // plane takes half of it.
                const size_t auv4 = auv / 2;
                f->cdef_lpf_line[1] = span_row0(p, uvs, f->sb_rows * 4);
                p += auv4;
                f->cdef_lpf_line[2] = span_row0(p, uvs, f->sb_rows * 4);
            } else {
                // Null pointers show that there is no copy, rather than leaving old addresses to
                // freed memory.
                f->cdef_lpf_line[0] = f->cdef_lpf_line[1] = f->cdef_lpf_line[2] = nullptr;
            }
        }
        const ptrdiff_t uys = f->upscaled_pic.p.stride[0], uuvs = f->upscaled_pic.p.stride[1];
        const int n = quolt_lpf_line_rows(c->n_workers > 1, f->sb_rows, seq->use_128x128_superblock);
        const ptrdiff_t ly = uys * n, luv = uuvs * n * 2;
        // The row pointers depend on the stride and the row count, not only
        // on their product (row 0 lies at the end with a negative stride).
        if (ly != f->lpf_line_sz[0] || luv != f->lpf_line_sz[1] || n != f->lpf_line_rows ||
            !f->lpf_line_buf) {
            quolt_free_aligned(f->lpf_line_buf);
            f->lpf_line_buf = nullptr;
            f->lpf_line_sz[0] = f->lpf_line_sz[1] = 0;
            const size_t ay = (size_t)(ly < 0 ? -ly : ly), auv = (size_t)(luv < 0 ? -luv : luv);
            uint8_t *const buf = (uint8_t *)quolt_alloc_aligned(64, ay + auv + 128);
            if (!buf) return -ENOMEM;
            f->lpf_line_buf = buf;
            f->lpf_line_sz[0] = ly;
            f->lpf_line_sz[1] = luv;
            f->lpf_line_rows = n;
            uint8_t *p = buf + 64;
            f->lpf_line[0] = span_row0(p, uys, n);
            p += ay;
            f->lpf_line[1] = span_row0(p, uuvs, n);
            p += auv / 2;
            f->lpf_line[2] = span_row0(p, uuvs, n);
        }
    }

    // Per-superblock maps.
    if ((int)N != f->n_lf_masks) {
        // These buffers depend on the same number of 128x128 areas and are replaced together. The
        // count is written last, so a partial failure leaves 0 and all are allocated anew next
        // time.
        quolt_free_aligned(f->lf_masks);
        quolt_free_aligned(f->lf_level_map);
        quolt_free_aligned(f->block_records);
        quolt_free_aligned(f->coded_block_info);
        f->lf_masks = nullptr;
        f->lf_level_map = nullptr;
        f->block_records = nullptr;
        f->coded_block_info = nullptr;
        f->n_lf_masks = 0;
        f->lf_masks = (LoopFilterMasks *)quolt_alloc_aligned(32, N * sizeof(LoopFilterMasks));
        f->lf_level_map = (uint8_t(*)[4])quolt_alloc_aligned(64, N * 4096 + 3);
        if (!f->lf_masks || !f->lf_level_map) return -ENOMEM;
        if (several_fc) {
            f->block_records = (BlockRecord *)quolt_alloc_aligned(64, N * 1024 * sizeof(BlockRecord));
            f->coded_block_info = quolt_alloc_aligned(64, N * 10240);
            if (!f->block_records || !f->coded_block_info) return -ENOMEM;
        }
        f->n_lf_masks = (int)N;
    } else if (several_fc && !f->block_records) {
        // The buffers of frame threading come with the first frame that needs them.
        f->block_records = (BlockRecord *)quolt_alloc_aligned(64, N * 1024 * sizeof(BlockRecord));
        f->coded_block_info = quolt_alloc_aligned(64, N * 10240);
        if (!f->block_records || !f->coded_block_info) {
            f->n_lf_masks = 0; // retried as a whole next frame
            return -ENOMEM;
        }
    }
    // The masks are cleared for each frame, kept buffer or not, because the block code only adds
    // bits to them.
    memset((void *)f->lf_masks, 0, N * sizeof(LoopFilterMasks));

    // Restoration areas lie on the upscaled picture, so their width is counted apart from sb128w.
    f->upscaled_sb128w = (hdr->frame_width[1] + 127) >> 7;
    const int n_lr = f->upscaled_sb128w * f->sb128h;
    if (n_lr != f->n_lr_units) {
        quolt_free_aligned(f->lr_units);
        f->n_lr_units = 0;
        f->lr_units = (RestorationUnitArea *)quolt_alloc_aligned(
            64, (size_t)n_lr * sizeof(RestorationUnitArea));
        if (!f->lr_units) return -ENOMEM;
        f->n_lr_units = n_lr;
    }

    const int edge_size = f->sb_rows * f->sb128w * (hbd ? 2 : 1);
    if (edge_size != f->ipred_edge_size || !f->ipred_edge_buf) {
        quolt_free_aligned(f->ipred_edge_buf);
        f->ipred_edge_size = 0;
        f->ipred_edge_buf = quolt_alloc_aligned(64, (size_t)3 * 128 * edge_size);
        if (!f->ipred_edge_buf) return -ENOMEM;
        f->ipred_edge_size = edge_size;
    }
    // Set for each frame: the three planes have equal parts of 128 bytes for each unit of the
    // recorded size.
    for (int p = 0; p < 3; p++)
        f->ipred_edge[p] = (uint8_t *)f->ipred_edge_buf + (size_t)p * 128 * f->ipred_edge_size;

    // Luma takes the first half and chroma the second; quolt_decode_tile_sbrow places the chroma
    // part at 32 entries per 128 rows and tile column.
    const int edge_tx = f->sb128h * tp->tile_cols * 64;
    if (edge_tx != f->tile_edge_tx_size) {
        quolt_free(f->tile_edge_tx);
        f->tile_edge_tx_size = 0;
        f->tile_edge_tx = (uint8_t *)quolt_malloc((size_t)edge_tx);
        if (!f->tile_edge_tx) return -ENOMEM;
        f->tile_edge_tx_size = edge_tx;
    }

    const quolt::RestorationParams *const rp = &hdr->restoration_params;
    f->restore_planes = (rp->lr_type[0] != 0) + 2 * (rp->lr_type[1] != 0) + 4 * (rp->lr_type[2] != 0);

    // The limits depend on the sharpness alone, so the table is rebuilt only when that changes.
    if (hdr->loop_filter_params.loop_filter_sharpness != f->last_sharpness) {
        f->last_sharpness = hdr->loop_filter_params.loop_filter_sharpness;
        quolt_calc_eih(&f->limit_lut, f->last_sharpness);
    }
    {
        static const int8_t zero[4] = {0, 0, 0, 0};
        // The levels with no deltas. Blocks use this table until a tile has a nonzero loop filter
        // delta.
        quolt_calc_lf_values(f->lf_level_table, hdr, zero);
    }

    // Intra block copy predicts its vectors through the same search, so such intra frames need the
    // state too.
    if (is_inter_frame(hdr) || hdr->allow_intrabc) {
        if (quolt_refmvs_init_frame(&f->refmvs_frame, seq, hdr, f->ref_order_hint,
                                    (TemporalMv *)f->tmv, f->ref_ref_order_hint,
                                    (const TemporalMv *const *)f->ref_tmv, (int)c->n_workers,
                                    (int)c->n_frame_contexts))
            return -ENOMEM;
    }

    quolt_build_dequant_tables(f->dequant, seq->high_bitdepth_level, hdr,
                               hdr->quant_params.base_q_idx);
    const quolt::QuantParams *const qp = &hdr->quant_params;
    for (int t = 0; t < N_RECT_TX_SIZES; t++) {
        // Both chroma planes use the chroma half of the table, each with its own level. Null means
        // no matrix.
        if (qp->using_qmatrix) {
            f->qm_matrices[t][0] = quolt_qm_tbl[qp->qm_y][0][t];
            f->qm_matrices[t][1] = quolt_qm_tbl[qp->qm_u][1][t];
            f->qm_matrices[t][2] = quolt_qm_tbl[qp->qm_v][1][t];
        } else {
            f->qm_matrices[t][0] = f->qm_matrices[t][1] = f->qm_matrices[t][2] = nullptr;
        }
    }

    // Computed for each pair with i below j, for i and j from 0 to 6.
    if (hdr->reference_select) {
        // Distance weights of distance-weighted compound prediction.
        static const uint8_t weight[3][2] = {{2, 3}, {2, 5}, {2, 7}};
        static const uint8_t lookup[4][2] = {{9, 7}, {11, 5}, {12, 4}, {13, 3}};
        const int bits = seq->order_hint_bits;
        for (int i = 0; i < 7; i++) {
            for (int j = i + 1; j < 7; j++) {
                const int d1 = imin(abs(order_hint_dist(bits, f->ref_order_hint[i], hdr->order_hint)), 31);
                const int d0 = imin(abs(order_hint_dist(bits, f->ref_order_hint[j], hdr->order_hint)), 31);
                // The nearer reference gets the larger weight. With d1 = 1 and d0 = 2, order is 0;
                // k = 0 fails as 4 < 3 is false, k = 1 holds as 4 < 5, so the weight is 11. Equal
                // distances of 1 break at k = 0 with order 1 and give 7.
                const int order = d0 <= d1;
                int k = 0;
                for (; k < 3; k++) {
                    const int c0 = weight[k][order], c1 = weight[k][!order];
                    if (d0 > d1 ? d0 * c0 < d1 * c1 : d0 * c0 > d1 * c1) break;
                }
                f->distance_weights[i][j] = lookup[k][order];
            }
        }
    }

    for (int p = 0; p < 3; p++) {
        // Without chroma all three entries point at luma, so none is left over from an earlier
        // frame.
        const int pp = layout == LAYOUT_I400 ? 0 : p;
        f->plane[p] = f->cur.data[pp];
        f->sr_plane[p] = f->upscaled_pic.p.data[pp];
    }
    return 0;
}

// Splits the tile groups into tiles and gives each tile state its data, CDFs, limits and start
// values. It has to run after quolt_decode_frame_init, whose buffers and tables the states point
// into. Returns 0, or -EINVAL when the groups or sizes do not add up.
int quolt_decode_frame_init_cdf(FrameDecodeContext *const f) {
    DecoderContext *const c = f->decoder;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SequenceHeader *const seq = f->seq_hdr;
    const quolt::TilingParams *const tp = &hdr->tiling_params;
    const int n_tiles = tp->tile_cols * tp->tile_rows;
    const int several_fc = c->n_frame_contexts > 1;
    const int layout = f->cur.chroma_layout;
    const int hbd = seq->high_bitdepth_level > 0;

    // The saved set starts as a copy of the incoming one; the tile chosen for the update replaces
    // it after a successful frame.
    if (hdr->refresh_context) quolt_cdf_thread_copy(f->out_cdf.cdf, &f->in_cdf);
    f->task_thread.cdf_update_set = 0;

    // The groups must carry every tile of the frame exactly once, in order.
    int expect = 0;
    for (int g = 0; g < f->n_tile_groups; g++) {
        const TileGroupEntry *const tg = &f->tile_groups[g];
        // expect is the first tile not yet seen, so a gap, a repeat, an empty group or a tile
        // number beyond the frame ends here. This keeps the index into tile_states below in range.
        if (tg->tg_start != expect || tg->tg_end < tg->tg_start || tg->tg_end >= n_tiles)
            return -EINVAL;
        expect = tg->tg_end + 1;
    }
    if (expect != n_tiles) return -EINVAL;

    for (int g = 0; g < f->n_tile_groups; g++) {
        const TileGroupEntry *const tg = &f->tile_groups[g];
        const uint8_t *data = tg->data.data;
        uint64_t left = tg->data.sz;
        for (int k = tg->tg_start; k <= tg->tg_end; k++) {
            uint64_t size;
            // The last tile of a group has no size field and takes all that is left.
            if (k == tg->tg_end) {
                size = left;
            } else {
                const unsigned nb = (unsigned)tp->tile_size_bytes;
                if (left < nb) return -EINVAL;
                uint64_t v = 0;
                // Little endian, holding the size less one: the bytes 0x10 0x01 stand for 0x110 +
                // 1 = 273.
                for (unsigned i = 0; i < nb; i++) v |= (uint64_t)data[i] << (8 * i);
                data += nb;
                left -= nb;
                size = v + 1; // 64-bit: a 4-byte size of 0xFFFFFFFF must not wrap to 0
                if (size > left) return -EINVAL;
            }
            TileDecodeState *const ts = &f->tile_states[k];
            const int col = k % tp->tile_cols, row = k / tp->tile_cols;
            const int o = several_fc ? f->tile_coef_offsets[k] : 0;
            for (int p = 0; p < 2; p++) {
                // The cursors of both passes start at the same place. Pass 1 writes and pass 2
                // reads, each moving its own, so both must advance by equal amounts per block.
                ts->frame_thread[p].palette_index =
                    f->palette_indices ? f->palette_indices + (size_t)layout_mult[layout][1] * o / 4
                                       : nullptr;
                ts->frame_thread[p].coef =
                    f->coefficients
                        ? (uint8_t *)f->coefficients +
                              (hbd ? (size_t)layout_mult[layout][0] * o
                                   : (size_t)layout_mult[layout][0] * o / 2)
                        : nullptr;
            }
            // Each tile gets a private copy, since the CDFs adapt while it is decoded and tiles do
            // not depend on each other.
            quolt_cdf_thread_copy(&ts->cdf, &f->in_cdf);
            // Deltas start from the frame's base, and the tables are the frame's until a delta
            // needs the tile's own.
            ts->last_qidx = hdr->quant_params.base_q_idx;
            memset(ts->last_delta_lf, 0, sizeof(ts->last_delta_lf));
            ts->dequant_active = f->dequant;
            ts->lf_levels_active = f->lf_level_table;
            quolt_msac_init(&ts->msac, data, (size_t)size, hdr->disable_cdf_update);
            ts->tile_row = row;
            ts->tile_col = col;
            ts->col_start = tp->col_start_sb[col] << f->sb_shift;
            // The end is cut at the frame edge, because the last superblock may reach past it.
            ts->col_end = imin(tp->col_start_sb[col + 1] << f->sb_shift, f->frame_bw);
            ts->row_start = tp->row_start_sb[row] << f->sb_shift;
            ts->row_end = imin(tp->row_start_sb[row + 1] << f->sb_shift, f->frame_bh);
            // One record per superblock row of the tile, tiles in raster order.
            ts->lowest_rows =
                f->lowest_rows && several_fc
                    ? f->lowest_rows + (size_t)tp->tile_cols * tp->row_start_sb[row] +
                          (size_t)col * (tp->row_start_sb[row + 1] - tp->row_start_sb[row])
                    : nullptr;
            // Both passes start at the tile's first row. Relaxed order is enough for the stores
            // themselves, as nothing is read through them here.
            ts->row_progress[0].store(tp->row_start_sb[row], std::memory_order_relaxed);
            ts->row_progress[1].store(tp->row_start_sb[row], std::memory_order_relaxed);

            // Reference units of the delta coding of restoration coefficients.
            for (int p = 0; p < 3; p++) {
                // Null stays for planes without restoration, for which no unit is read.
                ts->lr_ref[p] = nullptr;
                if (!((f->restore_planes >> p) & 1)) continue;
                RestorationUnitParams *u;
                if (hdr->frame_width[0] == hdr->frame_width[1]) {
                    u = lr_unit_at(f, p, ts->row_start, 4 * ts->col_start);
                } else {
                    const int ss_hor = p && layout != LAYOUT_I444;
                    const int s = hdr->restoration_params.lr_unit_shift[p > 0];
                    // Finds the first unit that starts in the tile, with the same rounding as
                    // read_superblock_lr. If it lies beyond the upscaled picture, the tile starts
                    // no unit and needs no reference.
                    const int x = (ts->col_start * 4 * hdr->superres_params.width_scale_denominator) >> ss_hor;
                    const int X = (((x + (8 << s) - 1) >> (s + 3)) << s) << ss_hor;
                    if ((X >> 7) >= f->upscaled_sb128w) continue;
                    u = lr_unit_at(f, p, ts->row_start, X);
                }
                // The start values are written into the tile's first unit itself. When that unit
                // is read, reference and result are the same object, so each value is taken before
                // it is replaced.
                u->type = 0;
                u->wiener_v[0] = u->wiener_h[0] = 3;
                u->wiener_v[1] = u->wiener_h[1] = -7;
                u->wiener_v[2] = u->wiener_h[2] = 15;
                u->sgr_set = 0;
                u->sgr_xqd[0] = -32;
                u->sgr_xqd[1] = 31;
                ts->lr_ref[p] = u;
            }
            // Noted only if the tile that provides the saved CDFs is in the frame; otherwise the
            // copy made above remains.
            if (k == tp->context_update_tile_id && hdr->refresh_context)
                f->task_thread.cdf_update_set = 1;
            // The position moves on only after the tile is set up. For the last tile of the group
            // left becomes 0.
            data += size;
            left -= size;
        }
    }

    // With several workers the tile tasks start on fresh above contexts
    // (both sets with two passes; the parsing fields of the first only).
    if (c->n_workers > 1) {
        // With one worker quolt_decode_frame_main does this reset.
        const int intra_frame = !is_inter_frame(hdr);
        const int n = tp->tile_rows * f->sb128w;
        for (int i = 0; i < n * (several_fc ? 2 : 1); i++) reset_pass_fields(&f->above_ctx[i], intra_frame);
        for (int i = 0; i < n; i++) quolt_reset_neighbour_context(&f->above_ctx[i], intra_frame);
    }
    return 0;
}

// The path for one worker: parses and rebuilds all tiles of a superblock row from left to right,
// then filters that row. Filtering can thus rely on the whole width being decoded. Returns 0 or
// -EINVAL.
int quolt_decode_frame_main(FrameDecodeContext *const f) {
    DecoderContext *const c = f->decoder;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::TilingParams *const tp = &hdr->tiling_params;
    const int intra_frame = !is_inter_frame(hdr);
    // A frame context and its worker have the same index.
    TileWorkerContext *const t = &c->workers[f - c->frame_contexts];
    t->frame = f;
    t->pass = 0;
    for (int i = 0; i < tp->tile_rows * f->sb128w; i++) {
        reset_pass_fields(&f->above_ctx[i], intra_frame);
        quolt_reset_neighbour_context(&f->above_ctx[i], intra_frame);
    }
    for (int r = 0; r < tp->tile_rows; r++) {
        // The last tile row may be given as ending past the frame, so the end is limited to the
        // real rows.
        const int end = imin(tp->row_start_sb[r + 1], f->sb_rows);
        for (int sby = tp->row_start_sb[r]; sby < end; sby++) {
            const int by = sby << f->sb_shift;
            // The projected vectors of this row must be ready before its first block is parsed;
            // they are computed for the whole width at once.
            if (hdr->use_ref_frame_mvs)
                c->refmv_kernels.project_tmvs(&f->refmvs_frame, r, 0, f->frame_bw >> 1, by >> 1,
                                              (by + f->sb_step) >> 1);
            for (int col = 0; col < tp->tile_cols; col++) {
                t->by = by;
                t->tile = &f->tile_states[r * tp->tile_cols + col];
                if (quolt_decode_tile_sbrow(t)) return -EINVAL;
            }
            // Saved before filtering and after all tiles of the row, since a tile's records are
            // reused by the rows that follow.
            if (!intra_frame) save_sbrow_tmvs(t, 0, f->frame_bw >> 1);
            f->recon.filter_sbrow(t, sby);
        }
    }
    return 0;
}

// Drops every reference a frame context holds for its frame: reference
// pictures and their motion vectors, its own pictures, maps, headers and the
// tile data, which leaves the context free (`n_tile_groups` 0). Shared by the
// end of a frame and a failed submission.
static void release_frame_state(FrameDecodeContext *const f) {
    for (int i = 0; i < 7; i++) {
        // Slots that were never filled, as in an intra frame or after a failed check, have no
        // header and are passed over.
        if (f->ref_pictures[i].p.frame_hdr) quolt_thread_picture_unref(&f->ref_pictures[i]);
        quolt_ref_dec(&f->ref_tmv_ref[i]);
        f->ref_tmv[i] = nullptr;
    }
    quolt_picture_unref_internal(&f->cur);
    quolt_thread_picture_unref(&f->upscaled_pic);
    // Both maps can be the same buffer, but each pointer holds its own reference, so both are
    // released.
    quolt_ref_dec(&f->cur_segmap_ref);
    f->cur_segmap = nullptr;
    quolt_ref_dec(&f->prev_segmap_ref);
    f->prev_segmap = nullptr;
    quolt_ref_dec(&f->tmv_ref);
    f->tmv = nullptr;
    quolt_ref_dec(&f->seq_hdr_ref);
    quolt_ref_dec(&f->frame_hdr_ref);
    f->seq_hdr = nullptr;
    f->frame_hdr = nullptr;
    // Runs up to the number of groups in use, which is then set to 0. A second call therefore
    // releases no tile data again.
    for (int i = 0; i < f->n_tile_groups; i++) quolt_data_unref_internal(&f->tile_groups[i].data);
    f->n_tile_groups = 0;
}

void quolt_decode_frame_exit(FrameDecodeContext *const f, const int result) {
    DecoderContext *const c = f->decoder;
    // Only when the frame has a picture: the word is cleared for the next use of the context.
    if (f->upscaled_pic.p.data[0]) f->task_thread.error_word.store(0, std::memory_order_seq_cst);
    // The passes of frame threading rely on a zeroed coefficient buffer; clear
    // what exists of it (the size recorded is the size allocated).
    if (c->n_frame_contexts > 1 && result && f->coefficients)
        memset(f->coefficients, 0, f->coefficients_size);
    quolt_cdf_thread_unref(&f->in_cdf);
    // The frame header is still needed here, so the CDFs come before release_frame_state, which
    // drops it.
    if (f->frame_hdr && f->frame_hdr->refresh_context) {
        // Frames waiting for these CDFs are woken in either case, and the value tells them whether
        // the set can be used.
        if (f->out_cdf.progress)
            f->out_cdf.progress->store(result ? QUOLT_TILE_ERROR : 1u, std::memory_order_seq_cst);
        quolt_cdf_thread_unref(&f->out_cdf);
    }
    release_frame_state(f);
    f->task_thread.frame_result = result;
}

// When set, it is called after decoding and before the frame's state is released, so it can still
// look at all of it.
void (*quolt_decode_frame_hook)(const FrameDecodeContext *f, int result);

// Runs a frame from start to end and returns its result. The exit step is taken after success and
// failure alike, so the context has given up its references when this returns.
int quolt_decode_frame(FrameDecodeContext *const f) {
    int res = quolt_decode_frame_init(f);
    if (!res) res = quolt_decode_frame_init_cdf(f);
    if (!res && f->decoder->n_workers > 1) {
        // The workers decode the tiles and update the output CDFs.
        res = quolt_task_decode_frame(f);
        if (quolt_decode_frame_hook) quolt_decode_frame_hook(f, res);
    } else if (!res) {
        res = quolt_decode_frame_main(f);
        if (quolt_decode_frame_hook) quolt_decode_frame_hook(f, res);
        // The adapted CDFs are kept only from a complete frame in which the chosen tile was found.
        // This must come before the exit step, which signals the set as ready and drops the
        // header.
        if (!res && f->frame_hdr->refresh_context && f->task_thread.cdf_update_set)
            quolt_cdf_thread_update(f->frame_hdr, f->out_cdf.cdf,
                                    &f->tile_states[f->frame_hdr->tiling_params.context_update_tile_id].cdf);
    }
    quolt_decode_frame_exit(f, res);
    return res;
}

// Counterpart of the allocations in quolt_decode_frame_init. Each pointer goes to the free
// function that matches its allocation, plain or aligned. The pointers are not reset, so the
// context cannot be decoded with afterwards.
void quolt_free_frame_buffers(FrameDecodeContext *const f) {
    quolt_free(f->tile_row_start);
    quolt_free_aligned(f->tile_states);
    quolt_free_aligned(f->above_ctx);
    quolt_free(f->tile_coef_offsets);
    quolt_free(f->lowest_rows);
    quolt_free_aligned(f->coefficients);
    quolt_free_aligned(f->palette_colors);
    quolt_free_aligned(f->palette_indices);
    quolt_free_aligned(f->cdef_line_buf);
    quolt_free_aligned(f->lpf_line_buf);
    quolt_free_aligned(f->lf_masks);
    quolt_free_aligned(f->lf_level_map);
    quolt_free_aligned(f->block_records);
    quolt_free_aligned(f->coded_block_info);
    quolt_free_aligned(f->lr_units);
    quolt_free_aligned(f->ipred_edge_buf);
    quolt_free(f->tile_edge_tx);
}

// ===========================================================================
// Frame submission.

static void set_recon_functions(ReconFunctions *const r, const int hbd) {
    // The table is all of one kind, since the functions of one frame share pixel and coefficient
    // formats. 10 and 12 bits use the same set.
    if (!hbd) {
        r->recon_b_intra = quolt_recon_b_intra_8bpc;
        r->recon_b_inter = quolt_recon_b_inter_8bpc;
        r->filter_sbrow = quolt_filter_sbrow_8bpc;
        r->filter_sbrow_deblock_cols = quolt_filter_sbrow_deblock_cols_8bpc;
        r->filter_sbrow_deblock_rows = quolt_filter_sbrow_deblock_rows_8bpc;
        r->filter_sbrow_cdef = quolt_filter_sbrow_cdef_8bpc;
        r->filter_sbrow_resize = quolt_filter_sbrow_resize_8bpc;
        r->filter_sbrow_lr = quolt_filter_sbrow_lr_8bpc;
        r->backup_ipred_edge = quolt_backup_ipred_edge_8bpc;
        r->read_coef_blocks = quolt_read_coef_blocks_8bpc;
    } else {
        r->recon_b_intra = quolt_recon_b_intra_16bpc;
        r->recon_b_inter = quolt_recon_b_inter_16bpc;
        r->filter_sbrow = quolt_filter_sbrow_16bpc;
        r->filter_sbrow_deblock_cols = quolt_filter_sbrow_deblock_cols_16bpc;
        r->filter_sbrow_deblock_rows = quolt_filter_sbrow_deblock_rows_16bpc;
        r->filter_sbrow_cdef = quolt_filter_sbrow_cdef_16bpc;
        r->filter_sbrow_resize = quolt_filter_sbrow_resize_16bpc;
        r->filter_sbrow_lr = quolt_filter_sbrow_lr_16bpc;
        r->backup_ipred_edge = quolt_backup_ipred_edge_16bpc;
        r->read_coef_blocks = quolt_read_coef_blocks_16bpc;
    }
}

// Takes and checks the references of an inter or switch frame, with their
// scale factors and whether their global motion may be applied as a warp.
static int take_references(DecoderContext *const c, FrameDecodeContext *const f) {
    quolt::FrameHeader *const hdr = f->frame_hdr;
    // The frame whose CDFs are inherited must exist. Tested first, before a reference is taken, so
    // there is nothing to undo.
    if (hdr->primary_ref_frame != PRIMARY_REF_NONE &&
        !c->refs[hdr->ref_frame_idx[hdr->primary_ref_frame]].picture.p.data[0])
        return -EINVAL;
    const int w = hdr->frame_width[0], h = hdr->frame_height;
    for (int i = 0; i < 7; i++) {
        const ThreadPicture *const ref = &c->refs[hdr->ref_frame_idx[i]].picture;
        const int rw = ref->p.width, rh = ref->p.height;
        // A reference may be at most twice as large and at most 16 times smaller in each
        // direction, with the same chroma layout and bit depth. Beyond that the scaled prediction
        // is not defined.
        if (!ref->p.data[0] || 2 * w < rw || 2 * h < rh || w > 16 * rw || h > 16 * rh ||
            ref->p.chroma_layout != f->seq_hdr->chroma_layout ||
            ref->p.bpc != 8 + 2 * f->seq_hdr->high_bitdepth_level) {
            // Gives back the references taken so far in this loop.
            for (int j = 0; j < i; j++) quolt_thread_picture_unref(&f->ref_pictures[j]);
            return -EINVAL;
        }
        quolt_thread_picture_ref(&f->ref_pictures[i], ref);
        if (rw == w && rh == h) {
            // 0 stands for no scaling; the motion mode syntax and the warp test below check for
            // it.
            f->ref_scale[i][0].scale = f->ref_scale[i][0].step = 0;
            f->ref_scale[i][1].scale = f->ref_scale[i][1].step = 0;
        } else {
            // Fixed point with 14 fraction bits, rounded: a reference twice as wide gives 32768,
            // and the step with 4 bits fewer is 2048. The 64-bit type keeps the shift from
            // overflowing.
            f->ref_scale[i][0].scale = (int)((((int64_t)rw << 14) + w / 2) / w);
            f->ref_scale[i][0].step = (f->ref_scale[i][0].scale + 8) >> 4;
            f->ref_scale[i][1].scale = (int)((((int64_t)rh << 14) + h / 2) / h);
            f->ref_scale[i][1].step = (f->ref_scale[i][1].scale + 8) >> 4;
        }
        quolt::WmParams *const gm = &hdr->global_motion[i];
        // A warp is allowed only if the motion goes beyond translation, vectors are not limited to
        // integers, the shear is usable and the reference is unscaled. quolt_get_shear_params runs
        // only if the first two hold.
        f->gmv_warp_allowed[i] = gm->type > quolt::QUOLT_WM_TYPE_TRANSLATION &&
                                 !hdr->force_integer_mv && !quolt_get_shear_params(gm) &&
                                 !f->ref_scale[i][0].scale;
    }
    return 0;
}

// The frame's headers: a new reference to the sequence header; the frame
// header and its reference move over from the instance.
static void take_headers(DecoderContext *const c, FrameDecodeContext *const f) {
    f->seq_hdr = c->seq_hdr;
    f->seq_hdr_ref = c->seq_hdr_ref;
    // The sequence header goes on serving later frames, so it is shared and counted.
    if (f->seq_hdr_ref) quolt_ref_inc(f->seq_hdr_ref);
    f->frame_hdr = c->frame_hdr;
    f->frame_hdr_ref = c->frame_hdr_ref;
    // Clearing the instance's pointers completes the move; the header now has one owner and is not
    // released twice.
    c->frame_hdr = nullptr;
    c->frame_hdr_ref = nullptr;
}

// The CDF sets the frame starts from and, with refresh_context, the one it
// saves (with a progress word when several frame contexts can wait on it).
static int take_cdfs(DecoderContext *const c, FrameDecodeContext *const f) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    if (hdr->primary_ref_frame == PRIMARY_REF_NONE)
        quolt_cdf_thread_init_static(&f->in_cdf, hdr->quant_params.base_q_idx);
    else
        quolt_cdf_thread_ref(&f->in_cdf, &c->cdf[hdr->ref_frame_idx[hdr->primary_ref_frame]]);
    // The output set is then left as it is; without refresh_context no other code here reads it.
    if (!hdr->refresh_context) return 0;
    return quolt_cdf_thread_alloc(c, &f->out_cdf, c->n_frame_contexts > 1);
}

// The instance's tile groups move into the frame context, whose array grows
// when it is too small.
static int take_tile_groups(DecoderContext *const c, FrameDecodeContext *const f) {
    if (f->tile_group_capacity < c->n_tile_groups) {
        // The old array holds no live entries, as the context was released before, so nothing is
        // copied over.
        quolt_free(f->tile_groups);
        f->tile_groups = (TileGroupEntry *)quolt_malloc((size_t)c->n_tile_groups * sizeof(TileGroupEntry));
        if (!f->tile_groups) {
            f->tile_group_capacity = 0;
            return -ENOMEM;
        }
        f->tile_group_capacity = c->n_tile_groups;
    }
    memcpy(f->tile_groups, c->tile_groups, (size_t)c->n_tile_groups * sizeof(TileGroupEntry));
    // The entries hold data references. Zeroing the originals after the copy turns it into a move,
    // so each reference keeps a single owner.
    memset(c->tile_groups, 0, (size_t)c->n_tile_groups * sizeof(TileGroupEntry));
    f->n_tile_groups = c->n_tile_groups;
    c->n_tile_groups = 0;
    return 0;
}

// The output picture at the upscaled width and, with super-resolution, the
// decode target at the coded width with the upscaling steps of luma and
// chroma; without it the decode target is the output picture.
static int allocate_pictures(DecoderContext *const c, FrameDecodeContext *const f, const int bpc) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    // The shown picture is allocated at the upscaled width and also serves as the source of
    // properties for the decode target.
    int res = quolt_thread_picture_alloc(c, f, bpc);
    if (res < 0) return res;
    if (hdr->frame_width[0] == hdr->frame_width[1]) {
        quolt_picture_ref(&f->cur, &f->upscaled_pic.p);
        return 0;
    }
    res = quolt_picture_alloc_copy(c, &f->cur, hdr->frame_width[0], &f->upscaled_pic.p);
    if (res < 0) return res;
    const int ss_hor = f->cur.chroma_layout != LAYOUT_I444 && f->cur.chroma_layout != LAYOUT_I400;
    for (int p = 0; p < 2; p++) {
        const int sh = p ? ss_hor : 0;
        const int64_t d = (hdr->frame_width[0] + sh) >> sh, u = (hdr->frame_width[1] + sh) >> sh;
        // Coded samples per output sample with 14 fraction bits, rounded: 960 coded for 1920 shown
        // gives 8192. The division is by u, the upscaled width.
        const int64_t step = ((d << 14) + u / 2) / u;
        // The rounding error summed up over the whole width; half of it is taken off the start, so
        // the drift is spread evenly to both sides.
        const int64_t err = u * step - (d << 14);
        f->resize_step[p] = (int)step;
        // The mask keeps just the fraction. For 960 and 1920 the value before it is -4095 + 128 =
        // -3967, which becomes 12417.
        f->resize_start[p] = (int)(((-((u - d) << 13) + u / 2) / u + 128 - err / 2) & 0x3FFF);
    }
    return 0;
}

// The frame's geometry in 4x4 units and superblocks, and a fresh task state:
// no error, and a task counter of every tile and row chain of its passes.
static void set_geometry(FrameDecodeContext *const f, const int bpc, const int n_passes) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SequenceHeader *const seq = f->seq_hdr;
    const int w = hdr->frame_width[0], h = hdr->frame_height;
    f->frame_w4 = (w + 3) >> 2;
    f->frame_h4 = (h + 3) >> 2;
    // Sizes in 4x4 units rounded up to whole 8x8 blocks, unlike frame_w4. A width of 100 gives
    // frame_w4 25 but frame_bw 26, with sb128w 1 and map_stride 32. The partition code depends on
    // the even number.
    f->frame_bw = ((w + 7) >> 3) * 2;
    f->frame_bh = ((h + 7) >> 3) * 2;
    f->sb128w = (f->frame_bw + 31) >> 5;
    f->sb128h = (f->frame_bh + 31) >> 5;
    // Full 128 areas per row, so that blocks reaching over the frame edge can be written without a
    // check.
    f->map_stride = (f->frame_bw + 31) & ~31;
    f->sb_shift = 4 + seq->use_128x128_superblock;
    f->sb_step = 16 << seq->use_128x128_superblock;
    f->sb_rows = (f->frame_bh + f->sb_step - 1) >> f->sb_shift;
    f->bitdepth_max = (1 << bpc) - 1;
    f->task_thread.error_word.store(0, std::memory_order_seq_cst);
    const int n_tiles = hdr->tiling_params.tile_cols * hdr->tiling_params.tile_rows;
    // Counted once per pass, so frames with two passes start with twice the number.
    f->task_thread.task_counter.store((n_tiles + f->sb_rows) * n_passes, std::memory_order_seq_cst);
}

// The frame's own temporal motion vectors (inter frames, and intra frames
// with intra block copy) and the order hints of its references, with the
// references' vectors that projection may use.
static int take_temporal_mvs(DecoderContext *const c, FrameDecodeContext *const f) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    // Other intra frames have no motion records and need neither map nor hints.
    if (!is_inter_frame(hdr) && !hdr->allow_intrabc) return 0;
    // Half the map stride is the number of 8x8 columns, rows covering whole 128 areas.
    f->tmv_ref = quolt_ref_create_using_pool(c->tmv_pool, (size_t)(f->map_stride / 2) * f->sb128h * 80);
    if (!f->tmv_ref) return -ENOMEM;
    f->tmv = f->tmv_ref->data;
    if (!is_inter_frame(hdr)) {
        // Such a frame refers to no other picture, so the hints are cleared rather than left from
        // an earlier frame.
        memset(f->ref_order_hint, 0, sizeof(f->ref_order_hint));
        return 0;
    }
    for (int i = 0; i < 7; i++) {
        const ReferenceSlot *const slot = &c->refs[hdr->ref_frame_idx[i]];
        const quolt::FrameHeader *const rh = slot->picture.p.frame_hdr;
        f->ref_order_hint[i] = (uint32_t)rh->order_hint;
        f->ref_tmv[i] = nullptr;
        if (!hdr->use_ref_frame_mvs) continue;
        // Vectors can be projected only from a reference whose size in 8x8 blocks matches.
        // Otherwise ref_tmv stays null and that reference is not used for it.
        if (slot->refmvs_ref && ((rh->frame_width[0] + 7) >> 3) * 2 == f->frame_bw &&
            ((slot->picture.p.height + 7) >> 3) * 2 == f->frame_bh) {
            f->ref_tmv_ref[i] = slot->refmvs_ref;
            quolt_ref_inc(f->ref_tmv_ref[i]);
            f->ref_tmv[i] = slot->refmvs_ref->data;
        }
        memcpy(f->ref_ref_order_hint[i], slot->ref_order_hint, sizeof(slot->ref_order_hint));
    }
    return 0;
}

// The segmentation map of a frame with segmentation: the primary
// reference's map when it is predicted from or kept, and the frame's own.
static int take_segmentation_map(DecoderContext *const c, FrameDecodeContext *const f) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SegmentationParams *const sp = &hdr->segmentation_params;
    if (!sp->segmentation_enabled) return 0;
    // One byte for each 4x4, over whole 128 areas.
    const size_t map_size = (size_t)f->map_stride * f->sb128h * 32;
    if ((sp->segmentation_temporal_update || !sp->segmentation_update_map) &&
        hdr->primary_ref_frame != PRIMARY_REF_NONE) {
        const ReferenceSlot *const slot = &c->refs[hdr->ref_frame_idx[hdr->primary_ref_frame]];
        const quolt::FrameHeader *const rh = slot->picture.p.frame_hdr;
        // A map of another size cannot be used position by position; prev_segmap then stays null
        // and prev_segment_id reads zeros.
        if (slot->segmap_ref && rh && ((rh->frame_width[0] + 7) >> 3) * 2 == f->frame_bw &&
            ((rh->frame_height + 7) >> 3) * 2 == f->frame_bh) {
            f->prev_segmap_ref = slot->segmap_ref;
            quolt_ref_inc(f->prev_segmap_ref);
            f->prev_segmap = (const uint8_t *)f->prev_segmap_ref->data;
        }
    }
    // A coded map gets a buffer of its own; a map kept from the reference is
    // shared, or all zeros without one.
    const int coded = sp->segmentation_update_map || !is_inter_frame(hdr);
    // Sharing is possible because block_tail leaves the map alone in exactly the frames that do
    // not code it. Two references are held, one for each pointer.
    if (!coded && f->prev_segmap_ref) {
        f->cur_segmap_ref = f->prev_segmap_ref;
        quolt_ref_inc(f->cur_segmap_ref);
    } else {
        f->cur_segmap_ref = quolt_ref_create_using_pool(c->segmap_pool, map_size);
        if (!f->cur_segmap_ref) return -ENOMEM;
        // A coded map is left unset, because every block writes its own area before it is read as
        // a neighbour.
        if (!coded) memset(f->cur_segmap_ref->data, 0, map_size);
    }
    f->cur_segmap = (uint8_t *)f->cur_segmap_ref->data;
    return 0;
}

// A submission that fails: the frame context is left free, its error word
// set, and the properties of the failing input are saved. The failure is
// returned by the submitting call, not again when the context comes round.
static void fail_submission(DecoderContext *const c, FrameDecodeContext *const f,
                            ThreadPicture *const out_delayed) {
    f->task_thread.error_word.store(1, std::memory_order_seq_cst);
    quolt_cdf_thread_unref(&f->in_cdf);
    quolt_cdf_thread_unref(&f->out_cdf);
    // The picture was handed out early, either to the delay line or as the instance's next output,
    // and is taken back here.
    quolt_thread_picture_unref(out_delayed ? out_delayed : &c->out);
    release_frame_state(f);
    quolt_data_props_copy(&c->cached_error_props, &c->in.props);
    // Cleared so that the context does not report the same failure again when it is used next.
    f->task_thread.frame_result = 0;
}

// Moves a parsed frame from the instance into a free frame context: headers, references, CDFs,
// tile data, pictures and maps. out_delayed is the slot in the delay line, or null with one frame
// context. On failure everything taken so far is released, and the error is returned.
int quolt_prepare_frame(DecoderContext *const c, FrameDecodeContext *const f,
                        ThreadPicture *const out_delayed) {
    // First, because all the steps after it read the headers from the frame context.
    take_headers(c, f);
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const int hbd_level = f->seq_hdr->high_bitdepth_level;
    const int bpc = 8 + 2 * hbd_level;
    int res;
    // Levels 0, 1 and 2 mean 8, 10 and 12 bits. The check comes before the level is used as an
    // index into the kernels.
    if (hbd_level < 0 || hbd_level > 2) {
        quolt_log(c, "Compiled without support for %d-bit decoding\n", bpc);
        res = -ENOPROTOOPT;
        goto error;
    }
    f->kernels = &c->kernels[hbd_level];
    // Filled on the first frame of a bit depth and reused after that.
    if (!quolt_kernel_context_filled(f->kernels, bpc)) quolt_kernel_context_fill(f->kernels, bpc);
    set_recon_functions(&f->recon, hbd_level > 0);

    // The order follows what each step needs: references are checked before memory is taken, and
    // the pictures must exist before the geometry-based maps are sized from them and the layout.
    if (is_inter_frame(hdr) && (res = take_references(c, f)) < 0) goto error;
    if ((res = take_cdfs(c, f)) < 0) goto error;
    if ((res = take_tile_groups(c, f)) < 0) goto error;
    if ((res = allocate_pictures(c, f, bpc)) < 0) goto error;

    // Output: with one frame context a shown frame's picture is the next
    // output; with several every picture waits in the delay line.
    if (!out_delayed) {
        // A hidden frame yields no output unless asked for, but its picture is still decoded and
        // can serve as a reference.
        if (hdr->show_frame || c->output_hidden_frames) {
            quolt_thread_picture_ref(&c->out, &f->upscaled_pic);
            c->event_flags |= quolt_picture_get_event_flags(&f->upscaled_pic);
        }
    } else {
        quolt_thread_picture_ref(out_delayed, &f->upscaled_pic);
    }

    // Frame threading uses two passes, parsing and reconstruction.
    set_geometry(f, bpc, out_delayed ? 2 : 1);
    if ((res = take_temporal_mvs(c, f)) < 0) goto error;
    if ((res = take_segmentation_map(c, f)) < 0) goto error;
    return 0;

error:
    // Every failure above ends here, at whatever step it happened, so the clean-up has to cope
    // with parts that were not taken yet.
    fail_submission(c, f, out_delayed);
    return res;
}

// Starts decoding a frame that quolt_prepare_frame accepted. With one frame context it is decoded
// completely before the call returns, and its error is returned directly.
int quolt_start_frame(DecoderContext *const c, FrameDecodeContext *const f,
                      ThreadPicture *const out_delayed) {
    // With several frame contexts the workers take the frame from its init
    // task on, and its result is reported when the context's picture leaves
    // the delay line.
    if (out_delayed) {
        quolt_task_frame_init(f);
        return 0;
    }
    const int res = quolt_decode_frame(f);
    // The frame was already set up and perhaps its picture given out, so the output and the
    // properties of the input are dealt with as for a failed preparation.
    if (res < 0) fail_submission(c, f, nullptr);
    return res;
}

const FrameTaskFunctions quolt_frame_task_functions = {
    quolt_decode_frame_init,
    quolt_decode_frame_init_cdf,
    quolt_decode_tile_sbrow,
    quolt_decode_frame_exit,
};
