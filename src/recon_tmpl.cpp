// Block reconstruction: the coefficient reader, the luma transform tree, the
// parse pass of frame threading, intra reconstruction and the intra-edge
// backup. Written once over the sample type; instantiated for 8 and 16 bits
// at the end of the file.
#include <cstring>

#include "common.h"
#include "ipred.h"
#include "itx.h"
#include "kernel_context.h"
#include "levels.h"
#include "msac.h"
#include "recon.h"
#include "scan.h"
#include "tables.h"

namespace {

// ---------------------------------------------------------------------------
// Context byte helpers. Context spans are 1, 2, 4, 8 or 16 bytes.

inline unsigned or_bytes(const uint8_t *const p, const int n) {
    unsigned v = 0;
    for (int i = 0; i < n; i++) v |= p[i];
    return v;
}

inline int any_coded(const uint8_t *const p, const int n) {
    for (int i = 0; i < n; i++)
        if (p[i] != QUOLT_COEF_CTX_NONE) return 1;
    return 0;
}

// Sum of the DC categories (0, 1, 2) of n bytes minus n: the balance of
// negative against positive neighbouring DC coefficients.
inline int dc_balance(const uint8_t *const p, const int n) {
    int s = 0;
    for (int i = 0; i < n; i++) s += p[i] >> 6;
    return s - n;
}

// Level of a coefficient whose token is 15: an Exp-Golomb extension with a
// prefix of at most 32 zero bits (33 bits read at most), kept to 20 bits.
inline unsigned read_golomb(MsacState *const ms) {
    int len = 0;
    while (!quolt_msac_decode_bool_equi(ms) && ++len < 33) {
    }
    if (len > 32) len = 32;
    const uint64_t x = ((uint64_t)1 << len) | quolt_msac_decode_bools(ms, (unsigned)len);
    return (unsigned)((x - 1 + 15) & 0xFFFFF);
}

// Level byte of a token: bits 0-5 the token, bits 6-7 min(token, 3).
inline uint8_t level_byte(const unsigned level) {
    return (uint8_t)(level > 2 ? 0xC0 + level : level * 0x41);
}

// ---------------------------------------------------------------------------
// Coefficient reader.

template <typename coef>
int decode_coefs(const CoefReaderEnv *const env, const uint8_t *const a, const uint8_t *const l,
                 const int tx, const int bs, const BlockRecord *const b, const int intra,
                 const int plane, coef *const cf, uint8_t *const txtp, uint8_t *const ctx_out) {
    MsacState *const ms = env->msac;
    CdfSet *const cdf = env->cdf;
    CoefCdfs *const cc = &cdf->coef;
    const TxfmDimensions *const t_dim = &quolt_txfm_dimensions[tx];
    const int tctx = t_dim->ctx;
    const int chroma = plane != 0;
    const int seg = b->segment_id;
    const quolt::SegmentationParams *const sp = &env->hdr->segmentation_params;
    const int lossless = sp->lossless[seg];
    const int reduced = env->hdr->reduced_tx_set;

    // All-zero flag.
    int ctx;
    const uint8_t *const bdim = quolt_block_dimensions[bs];
    if (!chroma) {
        if (bdim[2] == t_dim->lw && bdim[3] == t_dim->lh) {
            ctx = 0;
        } else {
            const unsigned top = or_bytes(a, t_dim->w) & 63, left = or_bytes(l, t_dim->h) & 63;
            ctx = quolt_skip_ctx[umin(top, 4)][umin(left, 4)];
        }
    } else {
        const int ss_hor = env->layout != LAYOUT_I444, ss_ver = env->layout == LAYOUT_I420;
        const int not_one = (bdim[2] - (bdim[2] > 0 && ss_hor)) > t_dim->lw ||
                            (bdim[3] - (bdim[3] > 0 && ss_ver)) > t_dim->lh;
        ctx = 7 + 3 * not_one + any_coded(a, t_dim->w) + any_coded(l, t_dim->h);
    }
    if (quolt_msac_decode_bool_adapt(ms, cc->txb_skip[tctx][ctx])) {
        *ctx_out = QUOLT_COEF_CTX_NONE;
        *txtp = lossless ? WHT_WHT : DCT_DCT;
        return -1;
    }

    // Transform type.
    int type;
    if (lossless) {
        type = WHT_WHT;
    } else if (t_dim->max + intra >= 4) {
        type = DCT_DCT;
    } else if (chroma) {
        if (intra) {
            type = quolt_txtp_from_uvmode[b->uv_mode];
        } else {
            type = *txtp;
            if (((t_dim->max == 3 || reduced) && type != IDTX) ||
                (t_dim->min == 2 && type >= V_ADST && type <= H_FLIPADST))
                type = DCT_DCT;
        }
    } else if (!sp->qidx[seg]) {
        type = DCT_DCT;
    } else if (intra) {
        const int mode =
            b->y_mode == N_INTRA_PRED_MODES ? quolt_filter_mode_to_y_mode[b->y_angle] : b->y_mode;
        if (reduced || t_dim->min == 2) {
            const unsigned s = quolt_msac_decode_symbol_adapt8(
                ms, cdf->mode.intra_tx_type_set2[t_dim->min][mode], 4);
            type = quolt_tx_types_per_set[s];
        } else {
            const unsigned s = quolt_msac_decode_symbol_adapt8(
                ms, cdf->mode.intra_tx_type_set1[t_dim->min][mode], 6);
            type = quolt_tx_types_per_set[5 + s];
        }
    } else {
        if (reduced || t_dim->max == 3) {
            type = quolt_msac_decode_bool_adapt(ms, cdf->mode.inter_tx_type_set3[t_dim->min])
                       ? DCT_DCT
                       : IDTX;
        } else if (t_dim->min == 2) {
            const unsigned s =
                quolt_msac_decode_symbol_adapt16(ms, cdf->mode.inter_tx_type_set2, 11);
            type = quolt_tx_types_per_set[12 + s];
        } else {
            const unsigned s =
                quolt_msac_decode_symbol_adapt16(ms, cdf->mode.inter_tx_type_set1[t_dim->min], 15);
            type = quolt_tx_types_per_set[24 + s];
        }
    }
    *txtp = (uint8_t)type;

    // End of block.
    const int tx_class = quolt_tx_type_class[type];
    const int is_1d = tx_class != TX_CLASS_2D;
    const int pt = chroma;
    int eob_class;
    switch (imin(t_dim->lw, 3) + imin(t_dim->lh, 3)) {
    case 0: eob_class = (int)quolt_msac_decode_symbol_adapt4(ms, cc->eob_pt_16[pt][is_1d], 4); break;
    case 1: eob_class = (int)quolt_msac_decode_symbol_adapt8(ms, cc->eob_pt_32[pt][is_1d], 5); break;
    case 2: eob_class = (int)quolt_msac_decode_symbol_adapt8(ms, cc->eob_pt_64[pt][is_1d], 6); break;
    case 3: eob_class = (int)quolt_msac_decode_symbol_adapt8(ms, cc->eob_pt_128[pt][is_1d], 7); break;
    case 4: eob_class = (int)quolt_msac_decode_symbol_adapt16(ms, cc->eob_pt_256[pt][is_1d], 8); break;
    case 5: eob_class = (int)quolt_msac_decode_symbol_adapt16(ms, cc->eob_pt_512[pt], 9); break;
    default: eob_class = (int)quolt_msac_decode_symbol_adapt16(ms, cc->eob_pt_1024[pt], 10); break;
    }
    int eob = eob_class;
    if (eob_class > 1) {
        const int hi = (int)quolt_msac_decode_bool_adapt(ms, cc->eob_extra[tctx][pt][eob_class]);
        eob = ((2 | hi) << (eob_class - 2)) | (int)quolt_msac_decode_bools(ms, (unsigned)(eob_class - 2));
    }

    // Geometry of the coded area: rows x cols samples, column-major.
    const int lrows = imin(t_dim->lh, 3) + 2, lcols = imin(t_dim->lw, 3) + 2;
    const int rows = 1 << lrows, cols = 1 << lcols;
    const uint16_t *const scan = quolt_scans[tx];
    uint8_t *const levels = env->levels;
    const int shape = t_dim->lw == t_dim->lh ? 0 : t_dim->lw > t_dim->lh ? 1 : 2;
    uint16_t(*const br_cdf)[4] = cc->coeff_br[imin(tctx, 3)][pt];
    uint16_t(*const base_cdf)[4] = cc->coeff_base[tctx][pt];

    // Level bytes: the 2-D class at c * rows + r; the 1-D classes with a
    // pitch of 16 along their coded axis (they occur up to 16x16 only). Two
    // spare columns (rows) past the end read as zero; reads past the last row
    // (column) of a 2-D block land on earlier anti-diagonals, which the
    // reverse scan has not reached yet.
    int lpitch;
    if (tx_class == TX_CLASS_2D) {
        memset(levels, 0, (size_t)((cols + 2) << lrows));
        lpitch = rows;
    } else {
        memset(levels, 0, (size_t)(((tx_class == TX_CLASS_H ? rows : cols) + 2) * 16));
        lpitch = 16;
    }

    // Scan index -> (column, row), coefficient position and level index.
    auto locate = [&](const int i, int *const c, int *const r, int *const rc, int *const li) {
        if (tx_class == TX_CLASS_2D) {
            *rc = scan[i];
            *c = *rc >> lrows;
            *r = *rc & (rows - 1);
            *li = *rc;
        } else if (tx_class == TX_CLASS_H) {
            *rc = i;
            *c = i >> lrows;
            *r = i & (rows - 1);
            *li = *r * 16 + *c;
        } else {
            *r = i >> lcols;
            *c = i & (cols - 1);
            *rc = (*c << lrows) | *r;
            *li = *c * 16 + *r;
        }
    };
    // Neighbour sums at level index li: the first three (hi) and all five.
    auto sums = [&](const int li, unsigned *const hi, unsigned *const mag) {
        const uint8_t *const p = &levels[li];
        if (tx_class == TX_CLASS_2D) {
            *hi = p[1] + p[lpitch] + p[lpitch + 1];
            *mag = *hi + p[2] + p[2 * lpitch];
        } else {
            *hi = p[1] + p[16] + p[2];
            *mag = *hi + p[3] + p[4];
        }
    };
    auto mag_ctx = [](const unsigned mag) -> int { return mag > 512 ? 4 : (int)((mag + 64) >> 7); };
    auto near_origin = [&](const int c, const int r) -> int {
        return tx_class == TX_CLASS_2D ? (c <= 1 && r <= 1) : tx_class == TX_CLASS_H ? c == 0 : r == 0;
    };

    // Last coefficient.
    unsigned dc_level = 0;
    unsigned last = 0;
    {
        int c, r, rc, li;
        locate(eob, &c, &r, &rc, &li);
        const int sw = imin(t_dim->w, 8), sh = imin(t_dim->h, 8);
        const int ectx = eob == 0 ? 0 : 1 + (eob > 2 * sw * sh) + (eob > 4 * sw * sh);
        unsigned level = quolt_msac_decode_symbol_adapt4(ms, cc->coeff_base_eob[tctx][pt][ectx], 2) + 1;
        if (level == 3) {
            const int bctx = eob == 0 ? 0 : near_origin(c, r) ? 7 : 14;
            level = quolt_msac_decode_hi_tok(ms, br_cdf[bctx]);
        }
        if (eob == 0) {
            dc_level = level;
        } else {
            levels[li] = level_byte(level);
            cf[rc] = (coef)(level << 11);
            last = (unsigned)rc;
        }
    }

    if (eob > 0) {
        // Reverse pass over the other coefficients but DC. Each non-zero one
        // is stored as (level << 11) | position of the next non-zero one in
        // scan order, so the forward pass visits only non-zero coefficients.
        for (int i = eob - 1; i > 0; i--) {
            int c, r, rc, li;
            locate(i, &c, &r, &rc, &li);
            unsigned hi, mag;
            sums(li, &hi, &mag);
            int bctx;
            if (tx_class == TX_CLASS_2D)
                bctx = quolt_lo_ctx_offsets[shape][imin(r, 4)][imin(c, 4)];
            else
                bctx = 26 + 5 * imin(tx_class == TX_CLASS_H ? c : r, 2);
            bctx += mag_ctx(mag);
            unsigned level = quolt_msac_decode_symbol_adapt4(ms, base_cdf[bctx], 3);
            if (level == 3) {
                const int brc = (near_origin(c, r) ? 7 : 14) + imin((int)(((hi & 63) + 1) >> 1), 6);
                level = quolt_msac_decode_hi_tok(ms, br_cdf[brc]);
            }
            if (level) {
                levels[li] = level_byte(level);
                cf[rc] = (coef)((level << 11) | last);
                last = (unsigned)rc;
            }
        }
        // DC.
        unsigned hi, mag;
        sums(0, &hi, &mag);
        const int bctx = tx_class == TX_CLASS_2D ? 0 : 26 + mag_ctx(mag);
        dc_level = quolt_msac_decode_symbol_adapt4(ms, base_cdf[bctx], 3);
        if (dc_level == 3)
            dc_level = quolt_msac_decode_hi_tok(ms, br_cdf[imin((int)(((hi & 63) + 1) >> 1), 6)]);
    }

    // Forward pass: signs, Golomb extensions and dequantisation. Products
    // are formed in wrapping unsigned 32 bits: only their low 24 bits count.
    const uint16_t *const dq = env->dequant[seg][plane];
    const int shift = imax(tctx - 2, 0);
    const uint8_t *const qm = type <= FLIPADST_ADST && env->qm ? env->qm[tx][plane] : nullptr;
    const unsigned cf_max = sizeof(coef) == 2 ? 32767u : (1u << (7 + env->bpc)) - 1;
    auto dequant = [&](const unsigned dqv, const unsigned level, const unsigned sign) -> coef {
        unsigned v = ((dqv * level) & 0xFFFFFF) >> shift;
        v = umin(v, cf_max + sign);
        return (coef)(sign ? -(int)v : (int)v);
    };

    unsigned cul = 0;
    int dc_cat = 1;
    if (dc_level) {
        const int s = dc_balance(a, t_dim->w) + dc_balance(l, t_dim->h);
        const int sctx = s == 0 ? 0 : s < 0 ? 1 : 2;
        const unsigned sign = quolt_msac_decode_bool_adapt(ms, cc->dc_sign[pt][sctx]);
        if (dc_level == 15) dc_level = read_golomb(ms);
        cul += dc_level;
        const unsigned dqv = qm ? (qm[0] * dq[0] + 16) >> 5 : dq[0];
        cf[0] = dequant(dqv, dc_level, sign);
        dc_cat = sign ? 0 : 2;
    }
    if (eob > 0) {
        const unsigned ac = dq[1];
        unsigned rc = last;
        for (;;) {
            const unsigned word = (unsigned)(uint16_t)cf[rc];
            const unsigned link = word & 0x3FF;
            unsigned level = word >> 11;
            const unsigned sign = quolt_msac_decode_bool_equi(ms);
            if (level == 15) level = read_golomb(ms);
            cul += level;
            const unsigned dqv = qm ? (qm[rc] * ac + 16) >> 5 : ac;
            cf[rc] = dequant(dqv, level, sign);
            if (!link) break;
            rc = link;
        }
    }
    *ctx_out = (uint8_t)(umin(cul, 63) | (unsigned)(dc_cat << 6));
    return eob;
}

// ---------------------------------------------------------------------------
// Worker-level helpers.

template <typename pixel> inline coef_t<pixel> *coef_scratch(TileWorkerContext *const t) {
    if constexpr (sizeof(pixel) == 1)
        return t->coef_scratch.c16;
    else
        return t->coef_scratch.c32;
}

template <typename pixel> inline coef_t<pixel> *take_coefs(TileWorkerContext *const t, const int n) {
    FrameThreadCursor *const cur = &t->tile->frame_thread[t->pass & 1];
    coef_t<pixel> *const cf = (coef_t<pixel> *)cur->coef;
    cur->coef = cf + n;
    return cf;
}

inline CodedBlockInfo *coded_block_info(const TileWorkerContext *const t) {
    const FrameDecodeContext *const f = t->frame;
    return (CodedBlockInfo *)f->coded_block_info + (ptrdiff_t)t->by * f->map_stride + t->bx;
}

inline CoefReaderEnv reader_env(TileWorkerContext *const t) {
    FrameDecodeContext *const f = t->frame;
    TileDecodeState *const ts = t->tile;
    CoefReaderEnv env;
    env.msac = &ts->msac;
    env.cdf = &ts->cdf;
    env.levels = t->coef_levels;
    env.hdr = f->frame_hdr;
    // The reconstruction pass reads no coefficient syntax; the entropy pass
    // of the same tile may be changing the table in force meanwhile.
    env.dequant = t->pass == 2 ? nullptr : ts->dequant_active;
    env.qm = f->qm_matrices;
    env.layout = f->cur.chroma_layout;
    env.bpc = f->cur.bpc;
    return env;
}

template <typename pixel>
int read_coefs(const CoefReaderEnv *env, const uint8_t *a, const uint8_t *l, int tx, int bs,
               const BlockRecord *b, int intra, int plane, coef_t<pixel> *cf, uint8_t *txtp,
               uint8_t *ctx_out) {
    return decode_coefs<coef_t<pixel>>(env, a, l, tx, bs, b, intra, plane, cf, txtp, ctx_out);
}

template <typename pixel>
inline int prepare_edges(int x, int have_left, int y, int have_top, int x_end, int y_end,
                         int edge_flags, const pixel *dst, ptrdiff_t stride,
                         const pixel *top_sb_edge, int mode, int *angle, int tw, int th,
                         int filter_edge, pixel *topleft, int bitdepth_max) {
    if constexpr (sizeof(pixel) == 1)
        return quolt_prepare_intra_edges_8bpc(x, have_left, y, have_top, x_end, y_end, edge_flags,
                                              dst, stride, top_sb_edge, mode, angle, tw, th,
                                              filter_edge, topleft, bitdepth_max);
    else
        return quolt_prepare_intra_edges_16bpc(x, have_left, y, have_top, x_end, y_end,
                                               edge_flags, dst, stride, top_sb_edge, mode, angle,
                                               tw, th, filter_edge, topleft, bitdepth_max);
}

// The saved unfiltered row above the superblock row of luma 4x4 row `by`
// when `by` starts a superblock row, else null.
template <typename pixel>
inline const pixel *top_sb_edge(const FrameDecodeContext *const f, const int plane, const int by) {
    if (by & (f->sb_step - 1) || by == 0) return nullptr;
    return (const pixel *)f->ipred_edge[plane] +
           (ptrdiff_t)((by >> f->sb_shift) - 1) * f->sb128w * 128;
}

// Edge flags of the edge preparation: above-right and below-left decoded.
constexpr int EDGE_TR = EDGE_I444_TOP_HAS_RIGHT, EDGE_BL = EDGE_I444_LEFT_HAS_BOTTOM;

inline int is_smooth(const int mode) { return mode >= SMOOTH_PRED && mode <= SMOOTH_H_PRED; }

// Stores a context byte over n entries.
inline void set_ctx(uint8_t *const p, const uint8_t v, const int n) { memset(p, v, (size_t)n); }

// ---------------------------------------------------------------------------
// Luma transform tree of inter blocks.

template <typename pixel>
void read_inter_tx_tree(TileWorkerContext *const t, const int bs, const BlockRecord *const b,
                        const CoefReaderEnv *const env, const int tx, const int depth,
                        const uint16_t *const split, const int x_off, const int y_off,
                        pixel *const dst) {
    FrameDecodeContext *const f = t->frame;
    const TxfmDimensions *const t_dim = &quolt_txfm_dimensions[tx];
    const int tw = t_dim->w, th = t_dim->h;

    if (depth < 2 && (split[depth] >> (y_off * 4 + x_off)) & 1) {
        const int sub = t_dim->sub;
        const int sw4 = quolt_txfm_dimensions[sub].w, sh4 = quolt_txfm_dimensions[sub].h;
        const ptrdiff_t px = pxstride<pixel>(f->cur.stride[0]);
        read_inter_tx_tree<pixel>(t, bs, b, env, sub, depth + 1, split, 2 * x_off, 2 * y_off, dst);
        t->bx += sw4;
        if (tw >= th && t->bx < f->frame_bw)
            read_inter_tx_tree<pixel>(t, bs, b, env, sub, depth + 1, split, 2 * x_off + 1,
                                      2 * y_off, dst ? dst + 4 * sw4 : nullptr);
        t->bx -= sw4;
        t->by += sh4;
        if (th >= tw && t->by < f->frame_bh) {
            pixel *const d2 = dst ? dst + 4 * sh4 * px : nullptr;
            read_inter_tx_tree<pixel>(t, bs, b, env, sub, depth + 1, split, 2 * x_off,
                                      2 * y_off + 1, d2);
            // The bottom-right quarter sits one sub-transform to the right.
            t->bx += sw4;
            if (tw >= th && t->bx < f->frame_bw)
                read_inter_tx_tree<pixel>(t, bs, b, env, sub, depth + 1, split, 2 * x_off + 1,
                                          2 * y_off + 1, d2 ? d2 + 4 * sw4 : nullptr);
            t->bx -= sw4;
        }
        t->by -= sh4;
        return;
    }

    const KernelTables<pixel> *const k = quolt_kernel_tables<pixel>(f->kernels);
    const int n = imin(tw, 8) * imin(th, 8) * 16;
    if (t->pass == 2) {
        coef_t<pixel> *const cf = take_coefs<pixel>(t, n);
        const CodedBlockInfo *const cbi = coded_block_info(t);
        if (cbi->eob[0] >= 0)
            k->itx.inv_txfm_add[tx][cbi->tx_type[0]](dst, f->cur.stride[0], cf, cbi->eob[0],
                                                     f->bitdepth_max);
        return;
    }
    coef_t<pixel> *const cf = t->pass == 1 ? take_coefs<pixel>(t, n) : coef_scratch<pixel>(t);
    const int bx4 = t->bx & 31, by4 = t->by & 31;
    uint8_t txtp = 0, cctx;
    const int eob = read_coefs<pixel>(env, &t->above_ctx->luma_coef_ctx[bx4],
                                      &t->left_ctx.luma_coef_ctx[by4], tx, bs, b, 0, 0, cf, &txtp,
                                      &cctx);
    set_ctx(&t->left_ctx.luma_coef_ctx[by4], cctx, imin(th, f->frame_bh - t->by));
    set_ctx(&t->above_ctx->luma_coef_ctx[bx4], cctx, imin(tw, f->frame_bw - t->bx));
    for (int y = 0; y < th; y++) memset(&t->tx_type_map[(by4 + y) * 32 + bx4], txtp, (size_t)tw);
    if (t->pass == 1) {
        CodedBlockInfo *const cbi = coded_block_info(t);
        cbi->eob[0] = (int16_t)eob;
        cbi->tx_type[0] = txtp;
    } else if (eob >= 0) {
        k->itx.inv_txfm_add[tx][txtp](dst, f->cur.stride[0], cf, eob, f->bitdepth_max);
    }
}

// ---------------------------------------------------------------------------
// Parse pass of frame threading.

template <typename pixel>
void read_coef_blocks(TileWorkerContext *const t, const int bs, const BlockRecord *const b) {
    FrameDecodeContext *const f = t->frame;
    const int layout = f->cur.chroma_layout;
    const int ss_hor = layout != LAYOUT_I444, ss_ver = layout == LAYOUT_I420;
    const uint8_t *const bdim = quolt_block_dimensions[bs];
    const int bw4 = bdim[0], bh4 = bdim[1];
    const int bx = t->bx, by = t->by;
    const int bx4 = bx & 31, by4 = by & 31;
    const int cbx4 = bx4 >> ss_hor, cby4 = by4 >> ss_ver;
    const int has_chroma = layout != LAYOUT_I400 && (bw4 > ss_hor || (bx & 1)) &&
                           (bh4 > ss_ver || (by & 1));
    NeighbourContext *const a = t->above_ctx;
    NeighbourContext *const l = &t->left_ctx;

    if (b->skip) {
        set_ctx(&a->luma_coef_ctx[bx4], QUOLT_COEF_CTX_NONE, bw4);
        set_ctx(&l->luma_coef_ctx[by4], QUOLT_COEF_CTX_NONE, bh4);
        if (has_chroma) {
            const int cbw4 = (bw4 + ss_hor) >> ss_hor, cbh4 = (bh4 + ss_ver) >> ss_ver;
            for (int pl = 0; pl < 2; pl++) {
                set_ctx(&a->chroma_coef_ctx[pl][cbx4], QUOLT_COEF_CTX_NONE, cbw4);
                set_ctx(&l->chroma_coef_ctx[pl][cby4], QUOLT_COEF_CTX_NONE, cbh4);
            }
        }
        return;
    }

    const CoefReaderEnv env = reader_env(t);
    const int w4 = imin(bw4, f->frame_bw - bx), h4 = imin(bh4, f->frame_bh - by);
    const int cw4 = (w4 + ss_hor) >> ss_hor, ch4 = (h4 + ss_ver) >> ss_ver;
    const uint16_t split[2] = {(uint16_t)(b->intra ? 0 : b->tx_split0),
                               (uint16_t)(b->intra ? 0 : b->tx_split1)};
    const int ltx = b->intra ? b->tx_size : b->max_luma_tx;
    const TxfmDimensions *const t_dim = &quolt_txfm_dimensions[ltx];
    const int tw = t_dim->w, th = t_dim->h;
    const int uvtx = b->uv_tx_size;
    const TxfmDimensions *const uv_dim = &quolt_txfm_dimensions[uvtx];
    const int utw = uv_dim->w, uth = uv_dim->h;

    for (int init_y = 0; init_y < h4; init_y += 16) {
        const int sub_h4 = imin(h4, init_y + 16);
        for (int init_x = 0; init_x < w4; init_x += 16) {
            const int sub_w4 = imin(w4, init_x + 16);
            int y_off = init_y > 0;
            for (t->by = by + init_y; t->by < by + sub_h4; t->by += th, y_off++) {
                int x_off = init_x > 0;
                for (t->bx = bx + init_x; t->bx < bx + sub_w4; t->bx += tw, x_off++) {
                    if (!b->intra) {
                        read_inter_tx_tree<pixel>(t, bs, b, &env, ltx, 0, split, x_off, y_off,
                                                  nullptr);
                        continue;
                    }
                    coef_t<pixel> *const cf = take_coefs<pixel>(t, imin(tw, 8) * imin(th, 8) * 16);
                    const int tbx4 = t->bx & 31, tby4 = t->by & 31;
                    uint8_t txtp = 0, cctx;
                    const int eob = read_coefs<pixel>(&env, &a->luma_coef_ctx[tbx4],
                                                      &l->luma_coef_ctx[tby4], ltx, bs, b, 1, 0,
                                                      cf, &txtp, &cctx);
                    CodedBlockInfo *const cbi = coded_block_info(t);
                    cbi->eob[0] = (int16_t)eob;
                    cbi->tx_type[0] = txtp;
                    set_ctx(&l->luma_coef_ctx[tby4], cctx, imin(th, f->frame_bh - t->by));
                    set_ctx(&a->luma_coef_ctx[tbx4], cctx, imin(tw, f->frame_bw - t->bx));
                }
            }
            t->bx = bx;
            t->by = by;

            if (!has_chroma) continue;
            const int cy_end = imin(ch4, (init_y + 16) >> ss_ver);
            const int cx_end = imin(cw4, (init_x + 16) >> ss_hor);
            for (int pl = 1; pl <= 2; pl++) {
                for (int y = init_y >> ss_ver; y < cy_end; y += uth) {
                    t->by = by + (y << ss_ver);
                    for (int x = init_x >> ss_hor; x < cx_end; x += utw) {
                        t->bx = bx + (x << ss_hor);
                        uint8_t txtp =
                            b->intra ? 0 : t->tx_type_map[(by4 + (y << ss_ver)) * 32 + bx4 + (x << ss_hor)];
                        uint8_t cctx;
                        coef_t<pixel> *const cf = take_coefs<pixel>(t, utw * uth * 16);
                        const int eob = read_coefs<pixel>(
                            &env, &a->chroma_coef_ctx[pl - 1][cbx4 + x],
                            &l->chroma_coef_ctx[pl - 1][cby4 + y], uvtx, bs, b, b->intra, pl, cf,
                            &txtp, &cctx);
                        CodedBlockInfo *const cbi = coded_block_info(t);
                        cbi->eob[pl] = (int16_t)eob;
                        cbi->tx_type[pl] = txtp;
                        set_ctx(&l->chroma_coef_ctx[pl - 1][cby4 + y], cctx,
                                imin(uth, (f->frame_bh + ss_ver - t->by) >> ss_ver));
                        set_ctx(&a->chroma_coef_ctx[pl - 1][cbx4 + x], cctx,
                                imin(utw, (f->frame_bw + ss_hor - t->bx) >> ss_hor));
                    }
                }
            }
            t->bx = bx;
            t->by = by;
        }
    }
}

// ---------------------------------------------------------------------------
// Intra reconstruction.

template <typename pixel>
void recon_b_intra(TileWorkerContext *const t, const int bs, const EdgeAvailability intra_edge_flags,
                   const BlockRecord *const b) {
    using coef = coef_t<pixel>;
    FrameDecodeContext *const f = t->frame;
    TileDecodeState *const ts = t->tile;
    const Picture *const cur = &f->cur;
    const int layout = cur->chroma_layout;
    const int ss_hor = layout != LAYOUT_I444, ss_ver = layout == LAYOUT_I420;
    const uint8_t *const bdim = quolt_block_dimensions[bs];
    const int bw4 = bdim[0], bh4 = bdim[1];
    const int bx = t->bx, by = t->by;
    const int bx4 = bx & 31, by4 = by & 31;
    const int cbx4 = bx4 >> ss_hor, cby4 = by4 >> ss_ver;
    const int w4 = imin(bw4, f->frame_bw - bx), h4 = imin(bh4, f->frame_bh - by);
    const int cw4 = (w4 + ss_hor) >> ss_hor, ch4 = (h4 + ss_ver) >> ss_ver;
    const int cbw4 = (bw4 + ss_hor) >> ss_hor, cbh4 = (bh4 + ss_ver) >> ss_ver;
    const int has_chroma = layout != LAYOUT_I400 && (bw4 > ss_hor || (bx & 1)) &&
                           (bh4 > ss_ver || (by & 1));
    const int filter_edge = f->seq_hdr->enable_intra_edge_filter;
    const int angle_flag = filter_edge ? ANGLE_USE_EDGE_FILTER_FLAG : 0;
    const KernelTables<pixel> *const k = quolt_kernel_tables<pixel>(f->kernels);
    const int bdmax = f->bitdepth_max;
    NeighbourContext *const a = t->above_ctx;
    NeighbourContext *const l = &t->left_ctx;
    const CoefReaderEnv env = reader_env(t);
    pixel *const edge = (pixel *)t->pred_scratch.intra_edge_buf + 128;

    const int sm_y = ((a->intra[bx4] && is_smooth(a->mode[bx4])) ||
                      (l->intra[by4] && is_smooth(l->mode[by4])))
                         ? ANGLE_SMOOTH_EDGE_FLAG
                         : 0;
    const int sm_uv = has_chroma && (is_smooth(a->chroma_mode[cbx4]) || is_smooth(l->chroma_mode[cby4]))
                          ? ANGLE_SMOOTH_EDGE_FLAG
                          : 0;

    // Palette sources.
    const uint16_t *pal[3] = {nullptr, nullptr, nullptr};
    const uint8_t *pal_idx[2] = {nullptr, nullptr};
    if (b->palette_size[0] || b->palette_size[1]) {
        if (t->pass == 2) {
            const uint16_t(*const entry)[8] =
                f->palette_colors[((by >> 1) + (bx & 1)) * (f->map_stride >> 1) + (bx >> 1) + (by & 1)];
            for (int p = 0; p < 3; p++) pal[p] = entry[p];
            FrameThreadCursor *const c0 = &ts->frame_thread[0];
            if (b->palette_size[0]) {
                pal_idx[0] = c0->palette_index;
                c0->palette_index += bw4 * bh4 * 16;
            }
            if (b->palette_size[1] && has_chroma) {
                pal_idx[1] = c0->palette_index;
                c0->palette_index += cbw4 * cbh4 * 16;
            }
        } else {
            for (int p = 0; p < 3; p++) pal[p] = t->block_palette[p];
            pal_idx[0] = &t->palette_index_scratch[0][0];
            pal_idx[1] = &t->palette_index_scratch[0][0] + bw4 * bh4 * 16;
        }
    }

    pixel *const y_base = (pixel *)cur->data[0];
    const ptrdiff_t ystride = cur->stride[0];
    const ptrdiff_t ypx = pxstride<pixel>(ystride);
    const int ytx = b->tx_size;
    const TxfmDimensions *const t_dim = &quolt_txfm_dimensions[ytx];
    const int tw = t_dim->w, th = t_dim->h;

    const int uvtx = b->uv_tx_size;
    const TxfmDimensions *const uv_dim = &quolt_txfm_dimensions[uvtx];
    const int utw = uv_dim->w, uth = uv_dim->h;
    const ptrdiff_t uvstride = cur->stride[1];
    const ptrdiff_t uvpx = pxstride<pixel>(uvstride);
    const unsigned uv_tr_bit = layout ? EDGE_I444_TOP_HAS_RIGHT << (3 - layout) : 0;
    const unsigned uv_bl_bit = layout ? EDGE_I444_LEFT_HAS_BOTTOM << (3 - layout) : 0;

    for (int init_y = 0; init_y < h4; init_y += 16) {
        const int sub_h4 = imin(h4, init_y + 16);
        for (int init_x = 0; init_x < w4; init_x += 16) {
            const int sub_w4 = imin(w4, init_x + 16);

            // Luma.
            if (b->palette_size[0] && !init_x && !init_y)
                k->intra_pred.pal_pred(y_base + 4 * (by * ypx + bx), ystride, pal[0], pal_idx[0],
                                       bw4 * 4, bh4 * 4);
            const int sb_has_tr = init_x + 16 < w4 ? 1
                                  : init_y         ? 0
                                                   : !!(intra_edge_flags & EDGE_I444_TOP_HAS_RIGHT);
            const int sb_has_bl = init_x              ? 0
                                  : init_y + 16 < h4 ? 1
                                                     : !!(intra_edge_flags & EDGE_I444_LEFT_HAS_BOTTOM);
            for (int y = init_y; y < sub_h4; y += th) {
                t->by = by + y;
                pixel *dst = y_base + 4 * ((ptrdiff_t)t->by * ypx + bx + init_x);
                for (int x = init_x; x < sub_w4; x += tw, dst += 4 * tw) {
                    t->bx = bx + x;
                    if (!b->palette_size[0]) {
                        const int eflags =
                            (((y == init_y && sb_has_tr) || x + tw < sub_w4) ? EDGE_TR : 0) |
                            ((x == init_x && (sb_has_bl || y + th < sub_h4)) ? EDGE_BL : 0);
                        const int have_top = t->by > ts->row_start;
                        const pixel *const top_sb = have_top ? top_sb_edge<pixel>(f, 0, t->by) : nullptr;
                        int angle = b->y_angle;
                        const int m = prepare_edges<pixel>(
                            t->bx, t->bx > ts->col_start, t->by, have_top, ts->col_end,
                            ts->row_end, eflags, dst, ystride, top_sb, b->y_mode, &angle, tw, th,
                            filter_edge, edge, bdmax);
                        k->intra_pred.ipred[m](dst, ystride, edge, 4 * tw, 4 * th,
                                               angle | sm_y | angle_flag,
                                               4 * (f->frame_bw - t->bx), 4 * (f->frame_bh - t->by),
                                               bdmax);
                    }
                    const int tbx4 = t->bx & 31, tby4 = t->by & 31;
                    if (!b->skip) {
                        coef *cf;
                        int eob, txtp;
                        if (t->pass == 2) {
                            cf = take_coefs<pixel>(t, imin(tw, 8) * imin(th, 8) * 16);
                            const CodedBlockInfo *const cbi = coded_block_info(t);
                            eob = cbi->eob[0];
                            txtp = cbi->tx_type[0];
                        } else {
                            cf = coef_scratch<pixel>(t);
                            uint8_t tt = 0, cctx;
                            eob = read_coefs<pixel>(&env, &a->luma_coef_ctx[tbx4],
                                                    &l->luma_coef_ctx[tby4], ytx, bs, b, 1, 0, cf,
                                                    &tt, &cctx);
                            txtp = tt;
                            set_ctx(&l->luma_coef_ctx[tby4], cctx, imin(th, f->frame_bh - t->by));
                            set_ctx(&a->luma_coef_ctx[tbx4], cctx, imin(tw, f->frame_bw - t->bx));
                        }
                        if (eob >= 0) k->itx.inv_txfm_add[ytx][txtp](dst, ystride, cf, eob, bdmax);
                    } else if (t->pass == 0) {
                        set_ctx(&l->luma_coef_ctx[tby4], QUOLT_COEF_CTX_NONE, th);
                        set_ctx(&a->luma_coef_ctx[tbx4], QUOLT_COEF_CTX_NONE, tw);
                    }
                }
            }
            t->bx = bx;
            t->by = by;

            if (!has_chroma) continue;

            // Chroma.
            const ptrdiff_t uv_off = 4 * ((ptrdiff_t)(by >> ss_ver) * uvpx + (bx >> ss_hor));
            if (b->uv_mode == CFL_PRED && !init_x && !init_y) {
                const int furthest_r = ((cw4 << ss_hor) + tw - 1) & ~(tw - 1);
                const int furthest_b = ((ch4 << ss_ver) + th - 1) & ~(th - 1);
                k->intra_pred.cfl_ac[layout - 1](
                    t->cfl_ac_buf, y_base + 4 * ((ptrdiff_t)(by & ~ss_ver) * ypx + (bx & ~ss_hor)),
                    ystride, cbw4 - (furthest_r >> ss_hor), cbh4 - (furthest_b >> ss_ver),
                    4 * cbw4, 4 * cbh4);
                const int xpos = bx >> ss_hor, ypos = by >> ss_ver;
                for (int pl = 0; pl < 2; pl++) {
                    if (!b->cfl_alpha[pl]) continue;
                    pixel *const uv_dst = (pixel *)cur->data[1 + pl] + uv_off;
                    const int have_top = ypos > (ts->row_start >> ss_ver);
                    const pixel *const top_sb =
                        have_top ? top_sb_edge<pixel>(f, 1 + pl, by & ~ss_ver) : nullptr;
                    int angle = 0;
                    const int m = prepare_edges<pixel>(
                        xpos, xpos > (ts->col_start >> ss_hor), ypos, have_top,
                        ts->col_end >> ss_hor, ts->row_end >> ss_ver, 0, uv_dst, uvstride, top_sb,
                        DC_PRED, &angle, utw, uth, 0, edge, bdmax);
                    k->intra_pred.cfl[m](uv_dst, uvstride, edge, 4 * utw, 4 * uth, t->cfl_ac_buf,
                                         b->cfl_alpha[pl], bdmax);
                }
            }
            if (b->palette_size[1] && !init_x && !init_y) {
                for (int pl = 1; pl <= 2; pl++)
                    k->intra_pred.pal_pred((pixel *)cur->data[pl] + uv_off, uvstride, pal[pl],
                                           pal_idx[1], 4 * cbw4, 4 * cbh4);
            }

            const int cy_start = init_y >> ss_ver, cx_first = init_x >> ss_hor;
            const int cy_end = imin(ch4, (init_y + 16) >> ss_ver);
            const int cx_end = imin(cw4, (init_x + 16) >> ss_hor);
            const int uv_tr = ((init_x + 16) >> ss_hor) < cw4 ? 1
                              : init_y                       ? 0
                                                             : !!(intra_edge_flags & uv_tr_bit);
            const int uv_bl = init_x                             ? 0
                              : ((init_y + 16) >> ss_ver) < ch4 ? 1
                                                                : !!(intra_edge_flags & uv_bl_bit);
            for (int pl = 1; pl <= 2; pl++) {
                const int predict = !b->palette_size[1] &&
                                    !(b->uv_mode == CFL_PRED && b->cfl_alpha[pl - 1]);
                const int mode = b->uv_mode == CFL_PRED ? (int)DC_PRED : b->uv_mode;
                pixel *const uv_base = (pixel *)cur->data[pl] + uv_off;
                for (int y = cy_start; y < cy_end; y += uth) {
                    t->by = by + (y << ss_ver);
                    pixel *dst = uv_base + 4 * ((ptrdiff_t)y * uvpx + cx_first);
                    for (int x = cx_first; x < cx_end; x += utw, dst += 4 * utw) {
                        t->bx = bx + (x << ss_hor);
                        if (predict) {
                            const int eflags =
                                (((y == cy_start && uv_tr) || x + utw < cx_end) ? EDGE_TR : 0) |
                                ((x == cx_first && (uv_bl || y + uth < cy_end)) ? EDGE_BL : 0);
                            const int xpos = t->bx >> ss_hor, ypos = t->by >> ss_ver;
                            const int have_top = ypos > (ts->row_start >> ss_ver);
                            const pixel *const top_sb =
                                have_top ? top_sb_edge<pixel>(f, pl, t->by & ~ss_ver) : nullptr;
                            int angle = b->uv_angle;
                            const int m = prepare_edges<pixel>(
                                xpos, xpos > (ts->col_start >> ss_hor), ypos, have_top,
                                ts->col_end >> ss_hor, ts->row_end >> ss_ver, eflags, dst,
                                uvstride, top_sb, mode, &angle, utw, uth, filter_edge, edge,
                                bdmax);
                            k->intra_pred.ipred[m](
                                dst, uvstride, edge, 4 * utw, 4 * uth, angle | angle_flag | sm_uv,
                                (4 * f->frame_bw + ss_hor - 4 * (t->bx & ~ss_hor)) >> ss_hor,
                                (4 * f->frame_bh + ss_ver - 4 * (t->by & ~ss_ver)) >> ss_ver,
                                bdmax);
                        }
                        if (!b->skip) {
                            coef *cf;
                            int eob, txtp;
                            if (t->pass == 2) {
                                cf = take_coefs<pixel>(t, utw * uth * 16);
                                const CodedBlockInfo *const cbi = coded_block_info(t);
                                eob = cbi->eob[pl];
                                txtp = cbi->tx_type[pl];
                            } else {
                                cf = coef_scratch<pixel>(t);
                                uint8_t tt = 0, cctx;
                                eob = read_coefs<pixel>(&env, &a->chroma_coef_ctx[pl - 1][cbx4 + x],
                                                        &l->chroma_coef_ctx[pl - 1][cby4 + y], uvtx,
                                                        bs, b, 1, pl, cf, &tt, &cctx);
                                txtp = tt;
                                set_ctx(&l->chroma_coef_ctx[pl - 1][cby4 + y], cctx,
                                        imin(uth, (f->frame_bh + ss_ver - t->by) >> ss_ver));
                                set_ctx(&a->chroma_coef_ctx[pl - 1][cbx4 + x], cctx,
                                        imin(utw, (f->frame_bw + ss_hor - t->bx) >> ss_hor));
                            }
                            if (eob >= 0)
                                k->itx.inv_txfm_add[uvtx][txtp](dst, uvstride, cf, eob, bdmax);
                        } else if (t->pass == 0) {
                            set_ctx(&l->chroma_coef_ctx[pl - 1][cby4 + y], QUOLT_COEF_CTX_NONE, uth);
                            set_ctx(&a->chroma_coef_ctx[pl - 1][cbx4 + x], QUOLT_COEF_CTX_NONE, utw);
                        }
                    }
                }
            }
            t->bx = bx;
            t->by = by;
        }
    }
}

// ---------------------------------------------------------------------------
// Intra-edge backup.

template <typename pixel> void backup_ipred_edge(TileWorkerContext *const t) {
    const FrameDecodeContext *const f = t->frame;
    const TileDecodeState *const ts = t->tile;
    const Picture *const cur = &f->cur;
    const ptrdiff_t off = (ptrdiff_t)(t->by >> f->sb_shift) * f->sb128w * 128;
    const int x0 = 4 * ts->col_start, n = 4 * (ts->col_end - ts->col_start);
    const int row = 4 * (t->by + f->sb_step);
    memcpy((pixel *)f->ipred_edge[0] + off + x0,
           (const pixel *)cur->data[0] + (ptrdiff_t)(row - 1) * pxstride<pixel>(cur->stride[0]) + x0,
           (size_t)n * sizeof(pixel));
    const int layout = cur->chroma_layout;
    if (layout == LAYOUT_I400) return;
    const int ss_hor = layout != LAYOUT_I444, ss_ver = layout == LAYOUT_I420;
    const ptrdiff_t uvpx = pxstride<pixel>(cur->stride[1]);
    for (int pl = 1; pl <= 2; pl++)
        memcpy((pixel *)f->ipred_edge[pl] + off + (x0 >> ss_hor),
               (const pixel *)cur->data[pl] + (ptrdiff_t)((row >> ss_ver) - 1) * uvpx + (x0 >> ss_hor),
               (size_t)(n >> ss_hor) * sizeof(pixel));
}

} // namespace

// ---------------------------------------------------------------------------
// Instances.

int quolt_read_tx_coefs_8bpc(const CoefReaderEnv *env, const uint8_t *above, const uint8_t *left,
                             int tx, int bs, const BlockRecord *b, int intra, int plane,
                             int16_t *cf, uint8_t *txtp, uint8_t *ctx_out) {
    return decode_coefs<int16_t>(env, above, left, tx, bs, b, intra, plane, cf, txtp, ctx_out);
}
int quolt_read_tx_coefs_16bpc(const CoefReaderEnv *env, const uint8_t *above, const uint8_t *left,
                              int tx, int bs, const BlockRecord *b, int intra, int plane,
                              int32_t *cf, uint8_t *txtp, uint8_t *ctx_out) {
    return decode_coefs<int32_t>(env, above, left, tx, bs, b, intra, plane, cf, txtp, ctx_out);
}

void quolt_backup_ipred_edge_8bpc(TileWorkerContext *t) { backup_ipred_edge<uint8_t>(t); }
void quolt_backup_ipred_edge_16bpc(TileWorkerContext *t) { backup_ipred_edge<uint16_t>(t); }

void quolt_recon_b_intra_8bpc(TileWorkerContext *t, int bs, EdgeAvailability edge_flags,
                              const BlockRecord *b) {
    recon_b_intra<uint8_t>(t, bs, edge_flags, b);
}
void quolt_recon_b_intra_16bpc(TileWorkerContext *t, int bs, EdgeAvailability edge_flags,
                               const BlockRecord *b) {
    recon_b_intra<uint16_t>(t, bs, edge_flags, b);
}

void quolt_read_coef_blocks_8bpc(TileWorkerContext *t, int bs, const BlockRecord *b) {
    read_coef_blocks<uint8_t>(t, bs, b);
}
void quolt_read_coef_blocks_16bpc(TileWorkerContext *t, int bs, const BlockRecord *b) {
    read_coef_blocks<uint16_t>(t, bs, b);
}

// Inter reconstruction (prediction from references, intra block copy,
// overlapped and warped prediction) is not built yet; such blocks fail.
int quolt_recon_b_inter_8bpc(TileWorkerContext *t, int bs, const BlockRecord *b) {
    (void)t, (void)bs, (void)b;
    return -1;
}
int quolt_recon_b_inter_16bpc(TileWorkerContext *t, int bs, const BlockRecord *b) {
    (void)t, (void)bs, (void)b;
    return -1;
}
