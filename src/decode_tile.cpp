// Tile layer: the superblock rows of one tile.
//
// The resets of the neighbour contexts, the partition walk of a superblock, the
// loop-restoration units that start in it, and one superblock row of one tile
// in each pass.
#include "decode_tile.h"

#include <climits>
#include <cstring>

#include "common.h"
#include "decode_block.h"
#include "frame_types.h"
#include "internal.h"
#include "intra_edge.h"
#include "msac.h"
#include "refmvs.h"
#include "tables.h"

// ===========================================================================
// Neighbour contexts.

void quolt_reset_neighbour_context(NeighbourContext *const ctx, const int intra_frame) {
    // The parsing state that neighbours outside the tile present. memset fills bytes, so -1 sets
    // every bit and reads back as -1 in signed elements of any width.
    memset(ctx->partition_ctx, 0, sizeof(ctx->partition_ctx));
    memset(ctx->skip, 0, sizeof(ctx->skip));
    memset(ctx->skip_mode, 0, sizeof(ctx->skip_mode));
    memset(ctx->luma_lf_tx, 2, sizeof(ctx->luma_lf_tx));
    memset(ctx->chroma_lf_tx, 1, sizeof(ctx->chroma_lf_tx));
    memset(ctx->intra_tx_log2, -1, sizeof(ctx->intra_tx_log2));
    memset(ctx->tx_log2, 4, sizeof(ctx->tx_log2));
    // In intra frames the luma modes are left alone here and cleared by reset_pass_fields instead,
    // so a caller that needs a full reset runs both. Both callers in this module do so.
    if (!intra_frame) {
        memset(ctx->ref_frame, -1, sizeof(ctx->ref_frame));
        memset(ctx->compound_type, 0, sizeof(ctx->compound_type));
        memset(ctx->mode, 0, sizeof(ctx->mode));
    }
    memset(ctx->luma_coef_ctx, 0x40, sizeof(ctx->luma_coef_ctx));
    memset(ctx->chroma_coef_ctx, 0x40, sizeof(ctx->chroma_coef_ctx));
    memset(ctx->interp_filter, 3, sizeof(ctx->interp_filter));
    memset(ctx->segment_pred, 0, sizeof(ctx->segment_pred));
    memset(ctx->palette_size, 0, sizeof(ctx->palette_size));
}

// The fields every pass resets itself (intra flags, chroma modes and, in
// intra frames, luma modes).
static void reset_pass_fields(NeighbourContext *const ctx, const int intra_frame) {
    // The neighbour flag equals the frame type: in an intra frame missing neighbours count as
    // intra (1), in an inter frame as not intra (0).
    memset(ctx->intra, intra_frame, sizeof(ctx->intra));
    memset(ctx->chroma_mode, 0, sizeof(ctx->chroma_mode));
    if (intra_frame) memset(ctx->mode, 0, sizeof(ctx->mode));
}

// One set holds sb128w contexts, one per 128 luma columns, for each tile row, so tiles in
// different rows do not disturb each other. The sets lie one after another: with 2 tile rows and
// sb128w 15, a set is 30 contexts and the second set starts at index 30.
void quolt_reset_above_contexts(FrameDecodeContext *const f, const int n_sets) {
    const int intra_frame = !is_inter_frame(f->frame_hdr);
    const int n = f->frame_hdr->tiling_params.tile_rows * f->sb128w;
    for (int i = 0; i < n * n_sets; i++) reset_pass_fields(&f->above_ctx[i], intra_frame);
    // Pass 2 takes its partitions from the block records instead of from contexts, so its own set
    // does without the parsing fields.
    for (int i = 0; i < n; i++) quolt_reset_neighbour_context(&f->above_ctx[i], intra_frame);
}

// ===========================================================================
// Partitions.

static int decode_partition(TileWorkerContext *const t, int level, const EdgeTreeNode *node) {
    // Walks one square block: finds its partition, then decodes its blocks or calls itself for the
    // quadrants. Returns 1 at the first failure, else 0. Positions and hsz count units of 4 luma
    // samples. The start position must lie inside the frame; the recursive calls keep to this by
    // visiting a right or lower quadrant only after has_cols or has_rows has shown that it starts
    // inside.
    FrameDecodeContext *const f = t->frame;
    TileDecodeState *const ts = t->tile;
    const int bx = t->bx, by = t->by;
    int hsz;
    int has_cols, has_rows;
    // Levels at which neither the right nor the lower half starts inside the frame are split
    // without reading a symbol. For example, 8 units short of both frame edges, level 0 (hsz 16)
    // and level 1 (hsz 8) are passed over, and level 2 (hsz 4) is the first with a choice.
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
    // Index into the partition contexts, which have one entry per 8 luma samples within 128: bx 38
    // gives (38 & 31) >> 1 = 3.
    const int bx8 = (bx & 31) >> 1, by8 = (by & 31) >> 1;
    uint16_t *pcdf = nullptr;
    if (t->pass != 2) {
        // Each context byte holds one bit per level, bit 4 for level 0 down to bit 0 for level 4.
        // The bit from above counts 1 and the bit from the left counts 2, which gives a context
        // from 0 to 3.
        const int ctx = ((t->above_ctx->partition_ctx[bx8] >> (4 - level)) & 1) +
                        2 * ((t->left_ctx.partition_ctx[by8] >> (4 - level)) & 1);
        pcdf = ts->cdf.mode.partition[level][ctx];
    }
    // Pass 2 reads no bits. It repeats the walk from the record that parsing left at the block's
    // top-left position.
    const BlockRecord *const rec =
        t->pass == 2 ? &f->block_records[(size_t)by * f->map_stride + bx] : nullptr;

// Moves the worker to the sub-block for the call and puts the position back before testing the
// result, so t->bx and t->by are unchanged on failure too. The return leaves decode_partition
// itself.
#define BLOCK(dx, dy, shape, k, edge)                                                     \
    do {                                                                                  \
        t->bx = bx + (dx);                                                                \
        t->by = by + (dy);                                                                \
        const int r_ = quolt_decode_block(t, level, (shape), (k), (edge));                 \
        t->bx = bx;                                                                       \
        t->by = by;                                                                       \
        if (r_) return 1;                                                                 \
    } while (0)
// Same handling of the position as BLOCK, but one level further down, with the child node of the
// edge tree.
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
        // A record made at this level names the partition directly. Another level means that the
        // top-left block came from a deeper split, so this level was split.
        if (t->pass == 2)
            kind = rec->level == level ? (int)rec->partition : (int)PARTITION_SPLIT;
        else
            kind = (int)quolt_msac_decode_symbol_adapt16(&ts->msac, pcdf,
                                                         quolt_partition_type_count[level]);
        // The mask has bits 2, 6, 7 and 9 set: a partition kind with one of these numbers is a
        // bitstream error in 4:2:2. The branch for the right frame edge refuses its vertical pair
        // in the same way.
        if (is422 && ((0x2C4u >> kind) & 1)) return 1;
        // Kinds that mix two block sizes use b0 for the blocks that come first and b1 for the
        // rest; uniform kinds use b0 alone.
        const int b0 = quolt_block_sizes[level][kind][0], b1 = quolt_block_sizes[level][kind][1];
        // A quarter of the block's side, the step between the strips of the four-way kinds.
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
                // The fourth 4x4 block has to see the filter as the first one left it, so the
                // value is kept across the second and third blocks, whatever they store there.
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
            // has_rows proves that the third strip starts inside the frame, but not the fourth.
            // With hsz 8, q 4, by 0 and frame_bh 12, the third starts at row 8 and is decoded; the
            // fourth would start at 12 and is skipped.
            if (by + 3 * q < f->frame_bh) BLOCK(0, 3 * q, b0, kind, node->horz_4[3]);
            break;
        case PARTITION_V4:
            BLOCK(0, 0, b0, kind, node->vert_4[0]);
            BLOCK(q, 0, b0, kind, node->vert_4[1]);
            BLOCK(2 * q, 0, b0, kind, node->vert_4[2]);
            // The same test for columns: has_cols covers the strip at 2 * q, and the last one
            // needs its own check.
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
            // No partition symbol is coded here, only one split flag. Its probability is gathered
            // from the partition CDF, whose entries fall along the array, so differences are the
            // weights of symbols: c[1] - c[4] covers symbols 2 to 4, c[5] - c[7] covers 6 and 7,
            // and c[8] adds 9. Level 0 leaves out the last two entries. The CDF is read but not
            // adapted.
            const uint16_t *const c = pcdf;
            const unsigned p = (unsigned)(c[1] - c[4]) + c[5] + (level ? (unsigned)(c[8] - c[7]) : 0u);
            split = (int)quolt_msac_decode_bool(&ts->msac, p);
        }
        if (split) {
            kind = PARTITION_SPLIT;
            PART(0, 0, node->split[0]);
            PART(hsz, 0, node->split[1]);
        } else {
            kind = PARTITION_H;
            // The second block of the pair would start below the frame, so the first stands alone.
            BLOCK(0, 0, quolt_block_sizes[level][PARTITION_H][0], kind, EDGE(horz[0]));
        }
    } else {
        // The right half lies outside: split, or a vertical pair.
        int split;
        if (t->pass == 2) {
            split = rec->level != level;
        } else {
            // The counterpart for the right edge: c[0] - c[1] is the weight of symbol 1, c[2] -
            // c[6] that of symbols 3 to 6, and c[7] - c[8] that of symbol 8.
            const uint16_t *const c = pcdf;
            const unsigned q = (unsigned)(c[0] - c[1]) + (unsigned)(c[2] - c[6]) +
                               (level ? (unsigned)(c[7] - c[8]) : 0u);
            split = (int)quolt_msac_decode_bool(&ts->msac, q);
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

    // After a split the deeper calls have already stored their own, finer contexts, which must not
    // be overwritten. A split at the 8x8 level makes no deeper call, so it is stored here.
    if (t->pass != 2 && (kind != PARTITION_SPLIT || level == BL_8X8)) {
        // The block spans 2 * hsz units of 4 samples, which is hsz entries of 8 samples: a 64x64
        // block (hsz 8) fills 8 entries above and 8 to the left.
        memset(&t->above_ctx->partition_ctx[bx8], quolt_al_part_ctx[0][level][kind], (size_t)hsz);
        memset(&t->left_ctx.partition_ctx[by8], quolt_al_part_ctx[1][level][kind], (size_t)hsz);
    }
    return 0;
}

// ===========================================================================
// Loop-restoration units.

static void read_restoration_unit(TileDecodeState *const ts, RestorationUnitParams *const lr,
                                  const int plane, const int frame_type) {
    // Reads the type of one unit and its coefficients, which are coded relative to the last
    // filtered unit of the same plane in this tile.
    MsacState *const s = &ts->msac;
    RestorationUnitParams *const ref = ts->lr_ref[plane];
    int type;
    if (frame_type == 1) {
        // Symbols 0, 1 and 2 become types 0, 2 and 3, the same numbers the two single-filter
        // branches produce.
        const int v = (int)quolt_msac_decode_symbol_adapt4(s, ts->cdf.mode.restoration_type, 2);
        type = v ? v + 1 : 0;
    } else if (frame_type == 2) {
        type = quolt_msac_decode_bool_adapt(s, ts->cdf.mode.use_wiener) ? 2 : 0;
    } else {
        type = quolt_msac_decode_bool_adapt(s, ts->cdf.mode.use_sgrproj) ? 3 : 0;
    }
    lr->type = (uint8_t)type;
    // An unfiltered unit leaves lr_ref as it is, so the next filtered unit is still predicted from
    // the one before.
    if (!type) return;
    if (type == 2) {
        // The offset makes the reference non-negative for the subexponential code and is taken off
        // afterwards: 16 values with offset 5 give -5 to 10. For chroma no bits are read and this
        // coefficient is 0.
        lr->wiener_v[0] =
            (int8_t)(plane ? 0 : quolt_msac_decode_subexp(s, ref->wiener_v[0] + 5, 16, 1) - 5);
        lr->wiener_v[1] = (int8_t)(quolt_msac_decode_subexp(s, ref->wiener_v[1] + 23, 32, 2) - 23);
        lr->wiener_v[2] = (int8_t)(quolt_msac_decode_subexp(s, ref->wiener_v[2] + 17, 64, 3) - 17);
        lr->wiener_h[0] =
            (int8_t)(plane ? 0 : quolt_msac_decode_subexp(s, ref->wiener_h[0] + 5, 16, 1) - 5);
        lr->wiener_h[1] = (int8_t)(quolt_msac_decode_subexp(s, ref->wiener_h[1] + 23, 32, 2) - 23);
        lr->wiener_h[2] = (int8_t)(quolt_msac_decode_subexp(s, ref->wiener_h[2] + 17, 64, 3) - 17);
        // The parameters of the other filter are carried along, because this unit becomes the
        // reference and the next one may use that filter.
        lr->sgr_xqd[0] = ref->sgr_xqd[0];
        lr->sgr_xqd[1] = ref->sgr_xqd[1];
        lr->sgr_set = ref->sgr_set;
    } else {
        const int set = (int)quolt_msac_decode_bools(s, 4);
        lr->sgr_set = (uint8_t)set;
        // A zero in the parameter set means that the weight is not coded: the first becomes 0, the
        // second 95, which is the top of its coded range of -32 to 95.
        lr->sgr_xqd[0] = (int8_t)(quolt_sgr_params[set][0]
                                      ? quolt_msac_decode_subexp(s, ref->sgr_xqd[0] + 96, 128, 4) - 96
                                      : 0);
        lr->sgr_xqd[1] = (int8_t)(quolt_sgr_params[set][1]
                                      ? quolt_msac_decode_subexp(s, ref->sgr_xqd[1] + 32, 128, 4) - 32
                                      : 95);
        memcpy(lr->wiener_h, ref->wiener_h, 3);
        memcpy(lr->wiener_v, ref->wiener_v, 3);
    }
    // The reference is a pointer to the unit itself, not a copy, so the unit must keep its values
    // while later units of the tile are read.
    ts->lr_ref[plane] = lr;
}

// Restoration units that start in the superblock at (t->bx, t->by).
static void read_superblock_lr(TileWorkerContext *const t) {
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const int layout = f->cur.chroma_layout;
    const int bx = t->bx, by = t->by;
    for (int p = 0; p < 3; p++) {
        if (!((f->restore_planes >> p) & 1)) continue;
        const int ss_ver = p && layout == LAYOUT_I420, ss_hor = p && layout != LAYOUT_I444;
        const int shift = hdr->restoration_params.lr_unit_shift[p > 0];
        const int unit = 1 << shift, half = unit >> 1;
        const int y = (4 * by) >> ss_ver;
        const int ph = (f->cur.height + ss_ver) >> ss_ver;
        // A unit is read with the superblock that holds its top-left corner: with 256-sample
        // units, the superblock at y 128 reads nothing.
        if (y & (unit - 1)) continue;
        // A remainder of less than half a unit belongs to the unit before it. With 64-sample units
        // and a plane height of 150, y 128 is skipped as 128 + 32 > 150; at height 160 it is a
        // unit of its own. The first unit exists at any size.
        if (y && y + half > ph) continue;
        const int t_type = hdr->restoration_params.lr_type[p];
        if (hdr->frame_width[0] == hdr->frame_width[1]) {
            const int x = (4 * bx) >> ss_hor;
            const int pw = (f->cur.width + ss_hor) >> ss_hor;
            if (x & (unit - 1)) continue;
            if (x && x + half > pw) continue;
            read_restoration_unit(t->tile, frame_lr_unit(f, p, by, 4 * bx), p, t_type);
        } else {
            // With super-resolution, units are laid out on the upscaled width, so one superblock
            // may start none, one or several of them.
            const int d = hdr->superres_params.width_scale_denominator;
            const int upw = (f->upscaled_pic.p.width + ss_hor) >> ss_hor;
            // Number of units across, with the same half-unit rule and at least one.
            const int n = imax(1, (upw + half) >> shift);
            // Scales the superblock's edges by d / 8 and rounds up to whole units. With 64-sample
            // luma units, d 16, bx 16 and sb_step 16, x0 is 1535 >> 9 = 2 and x1 is 2559 >> 9 = 4:
            // units 2 and 3 start at upscaled columns 128 and 192.
            const int x0 = (((4 * bx * d) >> ss_hor) + 8 * unit - 1) >> (shift + 3);
            const int x1 = (((4 * (bx + f->sb_step) * d) >> ss_hor) + 8 * unit - 1) >> (shift + 3);
            for (int x = x0; x < imin(x1, n); x++) {
                const int px = x << (shift + ss_hor);
                read_restoration_unit(t->tile, frame_lr_unit(f, p, by, px), p, t_type);
            }
        }
    }
}

// ===========================================================================
// Tile superblock rows.

void quolt_save_sbrow_tmvs(TileWorkerContext *const t, const int col_start8, const int col_end8) {
    const FrameDecodeContext *const f = t->frame;
    if (!f->seq_hdr->enable_ref_frame_mvs) return;
    const RefMvFrameState *const rf = &f->refmvs_frame;
    const int by = t->by;
    // Rows and columns count 8x8 blocks, and the ends are clipped to the frame: by 16 with sb_step
    // 16 covers rows 8 to 15, or 8 to 12 when ih8 is 13.
    t->decoder->refmv_kernels.save_tmvs(rf->tmv_map + (ptrdiff_t)(by >> 1) * rf->tmv_stride,
                                        rf->tmv_stride, &t->refmvs_tile.r[6], rf->proj_sign,
                                        imin(col_end8, rf->iw8), imin((by + f->sb_step) >> 1, rf->ih8),
                                        col_start8, by >> 1);
}

// Pass 2 reconstructs from stored records, pass 1 parses, and the remaining pass does both at
// once. The caller sets t->tile, t->pass and t->by first. The parsing passes must take a tile's
// rows from top to bottom, as the arithmetic decoder and the above contexts carry on from row to
// row.
int quolt_decode_tile_sbrow(TileWorkerContext *const t) {
    FrameDecodeContext *const f = t->frame;
    quolt::DecoderContext *const c = f->decoder;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SequenceHeader *const seq = f->seq_hdr;
    TileDecodeState *const ts = t->tile;
    const int sb128 = seq->use_128x128_superblock;
    const int root = sb128 ? BL_128X128 : BL_64X64;
    const int intra_frame = !is_inter_frame(hdr);
    const int tile_rows = hdr->tiling_params.tile_rows;
    // Tile start in units of 128 luma samples: with 64x64 superblocks, column 6 becomes 3.
    const int csb = hdr->tiling_params.col_start_sb[ts->tile_col] >> !sb128;
    const EdgeTreeNode *const tree = c->edge_tree_root[root];

    if (!intra_frame || hdr->allow_intrabc)
        quolt_refmvs_tile_sbrow_init(&t->refmvs_tile, &f->refmvs_frame, ts->col_start, ts->col_end,
                                     ts->row_start, ts->row_end, t->by >> f->sb_shift,
                                     ts->tile_row, t->pass);

    reset_pass_fields(&t->left_ctx, intra_frame);

    // With several workers parsing may be rows ahead, so reconstruction uses the second set of
    // above contexts, placed after the tile_rows * sb128w of the first.
    if (t->pass == 2) {
        t->above_ctx = f->above_ctx + ts->tile_row * f->sb128w + csb +
                       (c->n_workers > 1 ? f->sb128w * tile_rows : 0);
        for (t->bx = ts->col_start; t->bx < ts->col_end; t->bx += f->sb_step) {
            if (c->flush->load(std::memory_order_acquire)) return 1;
            if (decode_partition(t, root, tree)) return 1;
            // One context spans 128 samples. With 64x64 superblocks it is left after the
            // right-hand one: bx 0 stays, bx 16 moves on.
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
        // Any real row is greater than INT_MIN, so the first reference found replaces it, and a
        // picture that is not referenced keeps it.
        int32_t(*const low)[2] = ts->lowest_rows[(t->by - ts->row_start) >> f->sb_shift].lowest;
        for (int i = 0; i < 7; i++) low[i][0] = low[i][1] = INT_MIN;
    }
    memset(t->chroma_palette_size[1], 0, sizeof(t->chroma_palette_size[1]));

    t->above_ctx = f->above_ctx + ts->tile_row * f->sb128w + csb;
    LoopFilterMasks *mask = f->lf_masks + (size_t)(t->by >> 5) * f->sb128w + csb;
    for (t->bx = ts->col_start; t->bx < ts->col_end; t->bx += f->sb_step) {
        if (c->flush->load(std::memory_order_acquire)) return 1;
        t->lf_mask = mask;
        if (sb128) {
            t->cdef_index = mask->cdef_index;
            memset(mask->cdef_index, -1, 4);
        } else {
            // Each 64x64 superblock has its own entry among the four of its 128x128 mask: bx 16
            // and by 16 give 1 | 2 = 3. Only that entry is reset, since the others may already
            // hold values of their neighbours.
            t->cdef_index = &mask->cdef_index[((t->bx >> 4) & 1) | ((t->by >> 3) & 2)];
            t->cdef_index[0] = -1;
        }
        // Restoration units come before the superblock's partitions in the bitstream, so the order
        // of these two calls is fixed.
        if (f->restore_planes) read_superblock_lr(t);
        if (decode_partition(t, root, tree)) return 1;
        if ((t->bx & 16) || sb128) {
            t->above_ctx++;
            mask++;
        }
    }
    // The parse-only pass has no reconstructed samples to keep.
    if (t->pass != 1) f->recon.backup_ipred_edge(t);
    // The vectors are saved once the whole row has been parsed. With one worker this function
    // leaves the saving to its caller.
    if (!intra_frame && c->n_workers > 1)
        quolt_save_sbrow_tmvs(t, ts->col_start >> 1, ts->col_end >> 1);

    // Transform sizes along the tile's right edge, for deblocking the next tile.
    const int h = (f->frame_bh + 31) & ~31;
    const int ss = f->cur.chroma_layout == LAYOUT_I420;
    uint8_t *const luma = f->tile_edge_tx;
    uint8_t *const chroma = f->tile_edge_tx + (size_t)f->sb128h * hdr->tiling_params.tile_cols * 32;
    // Each tile column owns h entries. The left context covers 32 rows, so a 64x64 superblock row
    // in the lower half copies from entry 16: with h 96, tile column 1 and by 16, entries 16 to 31
    // go to 112 onwards.
    memcpy(&luma[(size_t)ts->tile_col * h + t->by], &t->left_ctx.luma_lf_tx[t->by & 16],
           (size_t)f->sb_step);
    // The chroma part follows the luma part for all tile columns. In 4:2:0 offsets and lengths are
    // halved: the same example copies 8 entries from 8 to 48 + 8 = 56.
    memcpy(&chroma[(size_t)ts->tile_col * (h >> ss) + (t->by >> ss)],
           &t->left_ctx.chroma_lf_tx[(t->by & 16) >> ss], (size_t)(f->sb_step >> ss));
    return 0;
}

