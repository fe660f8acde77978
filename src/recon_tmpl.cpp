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
#include "wedge.h"

namespace {

// ---------------------------------------------------------------------------
// Context byte helpers. Context spans are 1, 2, 4, 8 or 16 bytes; they are
// combined a word at a time.

// The n (1, 2, 4 or 8) bytes at p as one word, the rest zero.
inline uint64_t load_bytes(const uint8_t *const p, const int n) {
    // The word starts at zero so that bytes beyond n stay zero, which the OR folds and the
    // category sum rely on. Copying with memcpy also allows p to have any alignment, since context
    // spans start at arbitrary 4x4 positions.
    uint64_t v = 0;
    memcpy(&v, p, (size_t)n);
    return v;
}

// Folds the bytes of a span with op: the OR of the bytes or the OR of their
// differences from QUOLT_COEF_CTX_NONE.
inline uint64_t span_or(const uint8_t *const p, const int n, const uint64_t x) {
    // A 16-byte span is folded as two full words, because the shift in the general case would be
    // negative for it.
    if (n == 16) return (load_bytes(p, 8) ^ x) | (load_bytes(p + 8, 8) ^ x);
    // The shift trims the repeated pattern to the n bytes that were loaded. For n = 2 it is 48,
    // which leaves 0x4040 of 0x4040404040404040, so the zero bytes above the span do not show up
    // as differences. For n = 8 the shift is 0.
    return load_bytes(p, n) ^ (x >> (64 - 8 * n));
}

// Folds the word onto its lowest byte by halves: 32, 16, then 8 bits. Both fields of a context
// byte get ORed, so a caller that wants the level sums masks the result with 63 to drop the DC
// category in bits 6-7.
inline unsigned or_bytes(const uint8_t *const p, const int n) {
    uint64_t v = span_or(p, n, 0);
    v |= v >> 32;
    v |= v >> 16;
    v |= v >> 8;
    return (unsigned)(v & 0xFF);
}

// 0x40 is the byte of an all-zero transform: level sum 0 and DC category 1. XORing it into each
// byte leaves zero exactly when every neighbour in the span has that value, so the result is 1 as
// soon as one of them differs.
inline int any_coded(const uint8_t *const p, const int n) {
    return span_or(p, n, 0x4040404040404040ull) != 0;
}

// Sum of the DC categories (0, 1, 2) of n bytes minus n: the balance of
// negative against positive neighbouring DC coefficients. The sum of the top
// two bits of up to eight bytes fits one byte of the product.
inline int dc_balance(const uint8_t *const p, const int n) {
    // The mask is needed because shifting the whole word by 6 moves the low bits of each byte into
    // the one below it. Multiplying by ones then adds all bytes into the top byte. That sum is at
    // most 8 * 4 = 32 even for 16 entries, so it cannot overflow.
    const uint64_t ones = 0x0101010101010101ull, m = 0x0303030303030303ull;
    uint64_t s;
    if (n == 16)
        s = ((load_bytes(p, 8) >> 6) & m) + ((load_bytes(p + 8, 8) >> 6) & m);
    else
        s = (load_bytes(p, n) >> 6) & m;
    // Subtracting n makes category 1 (zero DC) neutral, leaving +1 for each positive and -1 for
    // each negative neighbour. Four bytes with categories 2, 1, 1, 0 sum to 4 and give a balance
    // of 0.
    return (int)((s * ones) >> 56) - n;
}

// Level of a coefficient whose token is 15: an Exp-Golomb extension with a
// prefix of at most 32 zero bits (33 bits read at most), kept to 20 bits.
inline unsigned read_golomb(MsacState *const ms) {
    // Counts zero bits up to the first one bit. The increment is tested after each zero, so the
    // loop also ends after 33 zeros with len at 33, which is then brought back to 32.
    int len = 0;
    while (!quolt_msac_decode_bool_equi(ms) && ++len < 33) {
    }
    if (len > 32) len = 32;
    // The implicit leading one is added in 64 bits because len can be 32. With no zero bits x is 1
    // and the level is 15. With two zero bits followed by the bits 01, x is 5 and the level is 5 -
    // 1 + 15 = 19.
    const uint64_t x = ((uint64_t)1 << len) | quolt_msac_decode_bools(ms, (unsigned)len);
    return (unsigned)((x - 1 + 15) & 0xFFFFF);
}

// Level byte of a token: bits 0-5 the token, bits 6-7 min(token, 3).
inline uint8_t level_byte(const unsigned level) {
    // Multiplying by 0x41 copies a level of 0 to 2 into both fields: 2 becomes 0x82. From 3 up the
    // top field stays at 3, so 15 becomes 0xCF. Sums of these bytes then give both the capped and
    // the uncapped magnitude of the neighbours at once.
    return (uint8_t)(level > 2 ? 0xC0 + level : level * 0x41);
}

// ---------------------------------------------------------------------------
// Coefficient reader.

// Level tokens of one transform block, in reverse scan order from the last
// coefficient (scan index eob) down to DC. Non-zero levels other than DC are
// left in cf as (level << 11) | position of the next non-zero coefficient in
// scan order; returns the DC level and, in *first, the position where that
// chain starts (the lowest non-zero scan index above 0).
template <typename coef, int tx_class>
unsigned read_levels(MsacState *const ms, CoefCdfs *const cc, const TxfmDimensions *const t_dim,
                     const int tx, const int tctx, const int pt, const int eob,
                     uint8_t *const levels, coef *const cf, unsigned *const first) {
    // Geometry of the coded area: rows x cols samples, column-major.
    const int lrows = imin(t_dim->lh, 3) + 2, lcols = imin(t_dim->lw, 3) + 2;
    // Both sides are capped at 32 samples by the caps on the logarithms, so a 64-sample side codes
    // only its first 32 positions. This also bounds a coefficient position at 1023, which the
    // 10-bit chain link depends on.
    const int rows = 1 << lrows, cols = 1 << lcols;
    const uint16_t *const scan = quolt_scans[tx];
    // Picks the context offset table for the 2-D class: 0 for square, 1 for wide, 2 for tall
    // transforms.
    const int shape = t_dim->lw == t_dim->lh ? 0 : t_dim->lw > t_dim->lh ? 1 : 2;
    // The high-token models exist for transform contexts 0 to 3, so context 4 shares those of 3.
    // The base models below use tctx unchanged.
    uint16_t(*const br_cdf)[4] = cc->coeff_br[imin(tctx, 3)][pt];
    uint16_t(*const base_cdf)[4] = cc->coeff_base[tctx][pt];

    // Level bytes: the 2-D class at c * rows + r; the 1-D classes with a
    // pitch of 16 along their coded axis (they occur up to 16x16 only). Two
    // spare columns (rows) past the end read as zero; reads past the last row
    // (column) of a 2-D block land on earlier anti-diagonals, which the
    // reverse scan has not reached yet.
    int lpitch;
    // The buffer is shared by successive transforms, so the part this one can read has to be
    // cleared each time. Otherwise old level bytes would enter the neighbour sums and
    // desynchronise the entropy decoder.
    if constexpr (tx_class == TX_CLASS_2D) {
        memset(levels, 0, (size_t)((cols + 2) << lrows));
        lpitch = rows;
    } else {
        memset(levels, 0, (size_t)(((tx_class == TX_CLASS_H ? rows : cols) + 2) * 16));
        lpitch = 16;
    }

    // Scan index -> (column, row), coefficient position and level index.
    auto locate = [&](const int i, int *const c, int *const r, int *const rc, int *const li) {
        // Each class numbers its scan differently. With 8 rows and 8 columns, index 10 of the H
        // class is column 1, row 2, position 10, while in the V class it is row 1, column 2,
        // position 2 * 8 + 1 = 17. Both have level index 2 * 16 + 1 = 33, because the level buffer
        // is laid out along the coded axis and lets both classes share one neighbour pattern.
        if constexpr (tx_class == TX_CLASS_2D) {
            *rc = scan[i];
            *c = *rc >> lrows;
            *r = *rc & (rows - 1);
            *li = *rc;
        } else if constexpr (tx_class == TX_CLASS_H) {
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
        // In the 2-D class p[1] is the next row and p[lpitch] the next column. In the 1-D classes
        // p[1] to p[4] run along the coded axis and p[16] is the next line across it. On a 16-long
        // axis the last entries spill onto the start of the next line, whose scan indices are
        // lower and therefore still zero.
        const uint8_t *const p = &levels[li];
        if constexpr (tx_class == TX_CLASS_2D) {
            *hi = p[1] + p[lpitch] + p[lpitch + 1];
            *mag = *hi + p[2] + p[2 * lpitch];
        } else {
            *hi = p[1] + p[16] + p[2];
            *mag = *hi + p[3] + p[4];
        }
    };
    // Works on the capped fields in bits 6 and up, giving half their sum rounded up, at most 4.
    // Neighbours of 1 and 2 sum to 0x41 + 0x82 = 195, and (195 + 64) >> 7 = 2, which equals (1 + 2
    // + 1) >> 1.
    auto mag_ctx = [](const unsigned mag) -> int { return mag > 512 ? 4 : (int)((mag + 64) >> 7); };
    // Chooses between the two groups of high-token contexts, starting at 7 and 14, for
    // coefficients other than DC.
    auto near_origin = [&](const int c, const int r) -> int {
        return tx_class == TX_CLASS_2D ? (c <= 1 && r <= 1) : tx_class == TX_CLASS_H ? c == 0 : r == 0;
    };

    // Last coefficient.
    unsigned dc_level = 0;
    // Doubles as the end marker of the chain: position 0 is DC, which is never linked, so a link
    // of 0 can only mean that no further coefficient follows.
    unsigned last = 0;
    {
        int c, r, rc, li;
        locate(eob, &c, &r, &rc, &li);
        const int sw = imin(t_dim->w, 8), sh = imin(t_dim->h, 8);
        // The thresholds are an eighth and a quarter of the coded area, which holds 16 * sw * sh
        // coefficients. For an 8x8 transform they are 8 and 16, so eob = 10 gives context 2. A
        // DC-only block has context 0 to itself.
        const int ectx = eob == 0 ? 0 : 1 + (eob > 2 * sw * sh) + (eob > 4 * sw * sh);
        // The last coefficient is non-zero by definition, so the symbol codes level - 1. Level 3
        // is an escape that continues with the high-token reader.
        unsigned level = quolt_msac_decode_symbol_adapt4(ms, cc->coeff_base_eob[tctx][pt][ectx], 2) + 1;
        if (level == 3) {
            // No neighbour has been decoded yet, so the high-token context is just the base of its
            // group, without a magnitude term.
            const int bctx = eob == 0 ? 0 : near_origin(c, r) ? 7 : 14;
            level = quolt_msac_decode_hi_tok(ms, br_cdf[bctx]);
        }
        // DC is handed back instead of being stored, because its sign uses an adaptive model and
        // it has its own quantiser step in the caller.
        if (eob == 0) {
            dc_level = level;
        } else {
            levels[li] = level_byte(level);
            // A link of 0 marks this as the end of the chain. The largest packed word is (15 <<
            // 11) | 1023 = 0x7FFF, so it fits a 16-bit coefficient without touching its sign bit.
            cf[rc] = (coef)(level << 11);
            last = (unsigned)rc;
        }
    }

    // Tokens must be read backwards because each context depends on neighbours at higher
    // frequencies, which have to be in the level buffer already. DC is read last, after the loop.
    if (eob > 0) {
        // Reverse pass over the other coefficients but DC. Each non-zero one
        // is stored as (level << 11) | position of the next non-zero one in
        // scan order, so the forward pass visits only non-zero coefficients.
        for (int i = eob - 1; i > 0; i--) {
            int c, r, rc, li;
            locate(i, &c, &r, &rc, &li);
            unsigned hi, mag;
            sums(li, &hi, &mag);
            // The 2-D offset depends on the position, clamped to 4 in each direction. The 1-D
            // classes start at 26 and have three groups of five along the coded axis, one entry
            // for each of the five magnitude contexts added below, so they reach at most 26 + 10 +
            // 4 = 40.
            int bctx;
            if (tx_class == TX_CLASS_2D)
                bctx = quolt_lo_ctx_offsets[shape][imin(r, 4)][imin(c, 4)];
            else
                bctx = 26 + 5 * imin(tx_class == TX_CLASS_H ? c : r, 2);
            bctx += mag_ctx(mag);
            unsigned level = quolt_msac_decode_symbol_adapt4(ms, base_cdf[bctx], 3);
            if (level == 3) {
                // The low six bits of hi hold the sum of three uncapped tokens, at most 45, so
                // they never carry into the capped fields. Half of that sum, rounded up and capped
                // at 6, selects one of the seven contexts of the group.
                const int brc = (near_origin(c, r) ? 7 : 14) + imin((int)(((hi & 63) + 1) >> 1), 6);
                level = quolt_msac_decode_hi_tok(ms, br_cdf[brc]);
            }
            // A zero level writes nothing. Its level byte was already cleared, and its entry in cf
            // keeps the value it had on entry, so the coefficient buffer has to arrive zeroed.
            if (level) {
                levels[li] = level_byte(level);
                cf[rc] = (coef)((level << 11) | last);
                // Because the pass runs backwards, each new coefficient links to the one found
                // before it, and the final value of last is where the forward pass starts.
                last = (unsigned)rc;
            }
        }
        // DC.
        unsigned hi, mag;
        // In the 2-D class the base context of DC is fixed at 0 and only the high token uses its
        // neighbours. In the 1-D classes DC takes the first group of five like any other
        // coefficient at the start of the axis.
        sums(0, &hi, &mag);
        const int bctx = tx_class == TX_CLASS_2D ? 0 : 26 + mag_ctx(mag);
        dc_level = quolt_msac_decode_symbol_adapt4(ms, base_cdf[bctx], 3);
        if (dc_level == 3)
            dc_level = quolt_msac_decode_hi_tok(ms, br_cdf[imin((int)(((hi & 63) + 1) >> 1), 6)]);
    }

    *first = last;
    return dc_level;
}

// Reads one transform block in bitstream order: all-zero flag, transform type, end of block,
// tokens, then signs and level extensions. Returns the scan index of the last non-zero
// coefficient, so 0 means DC only, or -1 when the block is all zero. txtp is also an input for
// inter chroma, where it carries the luma type. a and l are only read here. The caller spreads
// ctx_out over the transform's edge itself.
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
    // Entries 0 and 1 of a block's dimensions are its width and height in 4x4 units, entries 2 and
    // 3 their base-2 logarithms, which compare directly with lw and lh.
    const uint8_t *const bdim = quolt_block_dimensions[bs];
    if (!chroma) {
        // A transform that covers the whole luma block uses context 0 whatever its neighbours
        // hold.
        if (bdim[2] == t_dim->lw && bdim[3] == t_dim->lh) {
            ctx = 0;
        } else {
            const unsigned top = or_bytes(a, t_dim->w) & 63, left = or_bytes(l, t_dim->h) & 63;
            ctx = quolt_skip_ctx[umin(top, 4)][umin(left, 4)];
        }
    } else {
        const int ss_hor = env->layout != LAYOUT_I444, ss_ver = env->layout == LAYOUT_I420;
        // Tells whether the block's chroma area holds more than one transform. The size is halved
        // only when its logarithm is above 0, since a 4-sample luma side still has a 4-sample
        // chroma side. A 16x16 block in 4:2:0 has logarithm 2 - 1 = 1, so 4x4 chroma transforms
        // set not_one.
        const int not_one = (bdim[2] - (bdim[2] > 0 && ss_hor)) > t_dim->lw ||
                            (bdim[3] - (bdim[3] > 0 && ss_ver)) > t_dim->lh;
        // Chroma uses contexts 7 to 9 for a single transform and 10 to 12 otherwise, adding one
        // for each side on which some neighbour is not all zero.
        ctx = 7 + 3 * not_one + any_coded(a, t_dim->w) + any_coded(l, t_dim->h);
    }
    // Nothing more is coded for this transform. The type is still written, because the luma type
    // is recorded in a map from which inter chroma later takes its own.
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
        // Intra transforms with a 32-sample side and any transform with a 64-sample side allow
        // only DCT, so no type is in the bitstream. Adding intra to the size logarithm tests both
        // limits together: 3 + 1 or 4 + 0.
        type = DCT_DCT;
    } else if (chroma) {
        // Chroma never codes a type. Intra derives it from the chroma prediction mode and inter
        // inherits it from luma.
        if (intra) {
            type = quolt_txtp_from_uvmode[b->uv_mode];
        } else {
            type = *txtp;
            // The inherited luma type may not exist for this chroma size. With a 32-sample side or
            // the reduced set only IDTX survives, and when the shorter side is 16 the
            // one-dimensional ADST types are dropped. Anything refused becomes DCT_DCT.
            if (((t_dim->max == 3 || reduced) && type != IDTX) ||
                (t_dim->min == 2 && type >= V_ADST && type <= H_FLIPADST))
                type = DCT_DCT;
        }
    } else if (!sp->qidx[seg]) {
        // A segment with quantiser index 0 that is not lossless reads no luma type either.
        type = DCT_DCT;
    } else if (intra) {
        // A y_mode equal to N_INTRA_PRED_MODES stands for filter prediction. y_angle then holds
        // the filter's index, which is mapped to a regular mode to select the probability model.
        const int mode =
            b->y_mode == N_INTRA_PRED_MODES ? quolt_filter_mode_to_y_mode[b->y_angle] : b->y_mode;
        if (reduced || t_dim->min == 2) {
            const unsigned s = quolt_msac_decode_symbol_adapt8(
                ms, cdf->mode.intra_tx_type_set2[t_dim->min][mode], 4);
            // The table of types holds the sets one after another: 5 entries here, then 7 from
            // index 5, 12 from 12 and 16 from 24. The last argument of each symbol read is the
            // set's size minus one, so the offset and that argument must change together.
            type = quolt_tx_types_per_set[s];
        } else {
            const unsigned s = quolt_msac_decode_symbol_adapt8(
                ms, cdf->mode.intra_tx_type_set1[t_dim->min][mode], 6);
            type = quolt_tx_types_per_set[5 + s];
        }
    } else {
        if (reduced || t_dim->max == 3) {
            // Only two types are possible here, so one adaptive bit is enough: set for DCT_DCT,
            // clear for IDTX.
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
    // The sum of the capped logarithms is the log2 of the number of coded 4x4 units, so case 0 has
    // 16 coefficients and case 6 has 1024. The two largest tables have no is_1d index because the
    // 1-D classes stop at 16x16, which has 256.
    switch (imin(t_dim->lw, 3) + imin(t_dim->lh, 3)) {
    case 0: eob_class = (int)quolt_msac_decode_symbol_adapt4(ms, cc->eob_pt_16[pt][is_1d], 4); break;
    case 1: eob_class = (int)quolt_msac_decode_symbol_adapt8(ms, cc->eob_pt_32[pt][is_1d], 5); break;
    case 2: eob_class = (int)quolt_msac_decode_symbol_adapt8(ms, cc->eob_pt_64[pt][is_1d], 6); break;
    case 3: eob_class = (int)quolt_msac_decode_symbol_adapt8(ms, cc->eob_pt_128[pt][is_1d], 7); break;
    case 4: eob_class = (int)quolt_msac_decode_symbol_adapt16(ms, cc->eob_pt_256[pt][is_1d], 8); break;
    case 5: eob_class = (int)quolt_msac_decode_symbol_adapt16(ms, cc->eob_pt_512[pt], 9); break;
    default: eob_class = (int)quolt_msac_decode_symbol_adapt16(ms, cc->eob_pt_1024[pt], 10); break;
    }
    // Classes 0 and 1 are the index itself. A class k above 1 covers 2^(k-1) to 2^k - 1: its top
    // bit is implied, the next is adaptive and the rest are plain bits. Class 4 with hi = 1 and
    // the two bits 01 gives (3 << 2) | 1 = 13.
    int eob = eob_class;
    if (eob_class > 1) {
        const int hi = (int)quolt_msac_decode_bool_adapt(ms, cc->eob_extra[tctx][pt][eob_class]);
        eob = ((2 | hi) << (eob_class - 2)) | (int)quolt_msac_decode_bools(ms, (unsigned)(eob_class - 2));
    }

    // Each transform class gets its own instance of the token reader, so the per-coefficient loop
    // has no class test at run time. last receives the start of the chain that the forward pass
    // follows.
    unsigned last = 0, dc_level;
    switch (tx_class) {
    case TX_CLASS_2D:
        dc_level = read_levels<coef, TX_CLASS_2D>(ms, cc, t_dim, tx, tctx, pt, eob, env->levels, cf, &last);
        break;
    case TX_CLASS_H:
        dc_level = read_levels<coef, TX_CLASS_H>(ms, cc, t_dim, tx, tctx, pt, eob, env->levels, cf, &last);
        break;
    default:
        dc_level = read_levels<coef, TX_CLASS_V>(ms, cc, t_dim, tx, tctx, pt, eob, env->levels, cf, &last);
        break;
    }

    // Forward pass: signs, Golomb extensions and dequantisation. Products
    // are formed in wrapping unsigned 32 bits: only their low 24 bits count.
    const uint16_t *const dq = env->dequant[seg][plane];
    // Transform contexts 3 and 4 scale the dequantised value down by 2 and 4, smaller ones not at
    // all.
    const int shift = imax(tctx - 2, 0);
    // The matrix applies only to types up to FLIPADST_ADST, so the test depends on the order of
    // the type enumeration. A null matrix for this size and plane means flat quantisation.
    const uint8_t *const qm = type <= FLIPADST_ADST && env->qm ? env->qm[tx][plane] : nullptr;
    // The bound grows with the bit depth for 32-bit coefficients: 10-bit video gives 2^17 - 1 =
    // 131071. Adding the sign below lets negative values reach one further, so an 8-bit
    // coefficient covers -32768 to 32767.
    const unsigned cf_max = sizeof(coef) == 2 ? 32767u : (1u << (7 + env->bpc)) - 1;
    auto dequant = [&](const unsigned dqv, const unsigned level, const unsigned sign) -> coef {
        // The mask is applied before the shift and the clamp after it. A step of 100, a level of 3
        // and a shift of 1 give 300 >> 1 = 150, or -150 with the sign set.
        unsigned v = ((dqv * level) & 0xFFFFFF) >> shift;
        v = umin(v, cf_max + sign);
        return (coef)(sign ? -(int)v : (int)v);
    };

    // The sum of all levels goes into the low six bits of the context byte, capped at 63. A level
    // has at most 20 bits and there are at most 1024 of them, so the sum cannot wrap.
    unsigned cul = 0;
    // Starts as the category for a zero DC. It becomes 0 for a negative and 2 for a positive one,
    // which is what dc_balance reads back from the context byte for later blocks.
    int dc_cat = 1;
    if (dc_level) {
        // The context reflects which sign dominates among the DC coefficients above and to the
        // left: 0 when balanced, 1 when negative, 2 when positive.
        const int s = dc_balance(a, t_dim->w) + dc_balance(l, t_dim->h);
        const int sctx = s == 0 ? 0 : s < 0 ? 1 : 2;
        const unsigned sign = quolt_msac_decode_bool_adapt(ms, cc->dc_sign[pt][sctx]);
        // The level extension follows the sign in the bitstream, so swapping these two reads would
        // misplace everything after them. The same order holds for the other coefficients.
        if (dc_level == 15) dc_level = read_golomb(ms);
        cul += dc_level;
        // A matrix entry of 32 leaves the step unchanged. An entry of 40 with a step of 100 gives
        // (4000 + 16) >> 5 = 125.
        const unsigned dqv = qm ? (qm[0] * dq[0] + 16) >> 5 : dq[0];
        cf[0] = dequant(dqv, dc_level, sign);
        dc_cat = sign ? 0 : 2;
    }
    if (eob > 0) {
        // Follows the chain in ascending scan order, the order in which the signs are coded. With
        // non-zero coefficients at scan indices 2 and 5, last is the position of index 2, its link
        // is the position of index 5, and that one's link is 0.
        const unsigned ac = dq[1];
        unsigned rc = last;
        for (;;) {
            // The packed word has to be split before the dequantised value overwrites it in the
            // same slot, since the link to the next coefficient would be lost.
            const unsigned word = (unsigned)(uint16_t)cf[rc];
            const unsigned link = word & 0x3FF;
            unsigned level = word >> 11;
            const unsigned sign = quolt_msac_decode_bool_equi(ms);
            if (level == 15) level = read_golomb(ms);
            // Signs of the other coefficients are plain equiprobable bits. Only the DC sign has a
            // context.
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
    // The scratch area has a 16-bit and a 32-bit view. Blocks that are read and reconstructed at
    // once use it, so its content matters only until the inverse transform of the same transform
    // block.
    if constexpr (sizeof(pixel) == 1)
        return t->coef_scratch.c16;
    else
        return t->coef_scratch.c32;
}

// Takes the next n coefficients from the tile's frame-level buffer. Pass 1 parses and advances
// cursor 1, pass 2 reconstructs and advances cursor 0, while pass 0 does both jobs at once and
// uses the scratch area. The two cursors stay in step only if both passes take the same sizes in
// the same order, including for transforms that turn out to be all zero.
template <typename pixel> inline coef_t<pixel> *take_coefs(TileWorkerContext *const t, const int n) {
    FrameThreadCursor *const cur = &t->tile->frame_thread[t->pass & 1];
    coef_t<pixel> *const cf = (coef_t<pixel> *)cur->coef;
    cur->coef = cf + n;
    return cf;
}

// One record per 4x4 unit of the frame, addressed by the worker's current position. Callers must
// therefore have moved bx and by to the transform's top-left unit first. Chroma transforms use
// their luma position and keep their values in entries 1 and 2 of the same record.
inline CodedBlockInfo *coded_block_info(const TileWorkerContext *const t) {
    const FrameDecodeContext *const f = t->frame;
    return (CodedBlockInfo *)f->coded_block_info + (ptrdiff_t)t->by * f->map_stride + t->bx;
}

// Collects what the coefficient reader needs, so that the reader itself does not depend on the
// worker. The pointers refer to live tile state: reading advances the arithmetic decoder and
// adapts the probabilities in place.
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
    // May be null when the frame uses no quantiser matrices, which the reader checks before
    // indexing.
    env.qm = f->qm_matrices;
    env.layout = f->cur.chroma_layout;
    env.bpc = f->cur.bpc;
    return env;
}

template <typename pixel>
int read_coefs(const CoefReaderEnv *env, const uint8_t *a, const uint8_t *l, int tx, int bs,
               const BlockRecord *b, int intra, int plane, coef_t<pixel> *cf, uint8_t *txtp,
               uint8_t *ctx_out) {
    // The coefficient type follows from the sample type, so callers written over pixel cannot pair
    // a sample size with the wrong coefficient width.
    return decode_coefs<coef_t<pixel>>(env, a, l, tx, bs, b, intra, plane, cf, txtp, ctx_out);
}

// Selects the edge preparation for the sample size. It fills the edge buffer around topleft and
// returns the index of the predictor to call, which can differ from mode when neighbours are
// absent. The angle is passed by pointer, so callers hand in a copy and use the value that comes
// back.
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
    // sb_step is a power of two, so the mask tests alignment. Rows inside a superblock row get
    // null, and so does the first row of the frame, which has nothing above it.
    if (by & (f->sb_step - 1) || by == 0) return nullptr;
    return (const pixel *)f->ipred_edge[plane] +
           (ptrdiff_t)((by >> f->sb_shift) - 1) * f->sb128w * 128;
}

// Edge flags of the edge preparation: above-right and below-left decoded.
constexpr int EDGE_TR = EDGE_I444_TOP_HAS_RIGHT, EDGE_BL = EDGE_I444_LEFT_HAS_BOTTOM;

// The range test relies on the smooth modes being consecutive in the enumeration.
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
    // Walks the transform tree of an inter block depth first and handles each leaf according to
    // the pass: pass 0 reads and adds the residual, pass 1 reads and stores it, pass 2 only adds
    // the stored one. dst is null in pass 1, so offsets are applied to it only when it is set. The
    // worker's bx and by track the current node and are back at their entry values on return.
    FrameDecodeContext *const f = t->frame;
    const TxfmDimensions *const t_dim = &quolt_txfm_dimensions[tx];
    const int tw = t_dim->w, th = t_dim->h;

    // Split bits exist for the 4x4 grid positions of depths 0 and 1; a grid
    // of smaller transforms (lossless blocks read 4x4 transforms) never splits.
    if (depth < 2 && x_off < 4 && y_off < 4 && (split[depth] >> (y_off * 4 + x_off)) & 1) {
        // A split halves the longer side, or both sides of a square. The comparisons below follow
        // from that: tw >= th means there is a right-hand part and th >= tw a lower one, so a wide
        // transform gets two children side by side and a square one gets four. Child positions
        // double the offsets, so the lower right child of the first root has offsets 1, 1 and bit
        // 5 at depth 1.
        const int sub = t_dim->sub;
        const int sw4 = quolt_txfm_dimensions[sub].w, sh4 = quolt_txfm_dimensions[sub].h;
        const ptrdiff_t px = pxstride<pixel>(f->cur.stride[0]);
        read_inter_tx_tree<pixel>(t, bs, b, env, sub, depth + 1, split, 2 * x_off, 2 * y_off, dst);
        t->bx += sw4;
        // Parts that start outside the frame are skipped because the bitstream holds nothing for
        // them. Visiting them would consume symbols that belong to the next transform.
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
            // Reached only below a lower part that is inside the frame, so this child needs both
            // of its coordinates inside.
            if (tw >= th && t->bx < f->frame_bw)
                read_inter_tx_tree<pixel>(t, bs, b, env, sub, depth + 1, split, 2 * x_off + 1,
                                          2 * y_off + 1, d2 ? d2 + 4 * sw4 : nullptr);
            t->bx -= sw4;
        }
        t->by -= sh4;
        return;
    }

    const KernelTables<pixel> *const k = quolt_kernel_tables<pixel>(f->kernels);
    // The storage for one transform is capped at 32x32 coefficients, as the reader codes no more:
    // a 64x64 transform takes 8 * 8 * 16 = 1024.
    const int n = imin(tw, 8) * imin(th, 8) * 16;
    // The coefficients are taken before looking at eob, since pass 1 reserved room for this
    // transform even if it was all zero. Taking them only when needed would shift all later
    // transforms.
    if (t->pass == 2) {
        coef_t<pixel> *const cf = take_coefs<pixel>(t, n);
        const CodedBlockInfo *const cbi = coded_block_info(t);
        if (cbi->eob[0] >= 0)
            k->itx.inv_txfm_add[tx][cbi->tx_type[0]](dst, f->cur.stride[0], cf, cbi->eob[0],
                                                     f->bitdepth_max);
        return;
    }
    // Pass 1 writes into the frame-level buffer that pass 2 will read, pass 0 into the scratch
    // area that the transform below consumes at once.
    coef_t<pixel> *const cf = t->pass == 1 ? take_coefs<pixel>(t, n) : coef_scratch<pixel>(t);
    // Contexts cover one 128x128 area, which is 32 units of 4 samples, so positions are taken
    // modulo 32.
    const int bx4 = t->bx & 31, by4 = t->by & 31;
    uint8_t txtp = 0, cctx;
    const int eob = read_coefs<pixel>(env, &t->above_ctx->luma_coef_ctx[bx4],
                                      &t->left_ctx.luma_coef_ctx[by4], tx, bs, b, 0, 0, cf, &txtp,
                                      &cctx);
    // Context entries are written only for the part of the transform inside the frame.
    set_ctx(&t->left_ctx.luma_coef_ctx[by4], cctx, imin(th, f->frame_bh - t->by));
    set_ctx(&t->above_ctx->luma_coef_ctx[bx4], cctx, imin(tw, f->frame_bw - t->bx));
    // Fills the whole transform in a map of 32 units per row. The chroma transforms of the same
    // block look up their inherited type there, so luma has to be read first.
    for (int y = 0; y < th; y++) memset(&t->tx_type_map[(by4 + y) * 32 + bx4], txtp, (size_t)tw);
    if (t->pass == 1) {
        CodedBlockInfo *const cbi = coded_block_info(t);
        // An eob of -1 is stored as well, and is how pass 2 learns that there is nothing to add.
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
    // Parses all coefficients of one block without touching pixels. The order is luma, then U,
    // then V, inside each 64x64 region. Reconstruction visits the transforms in exactly this order
    // with the same sizes, because the coefficient buffer carries no index of its own.
    FrameDecodeContext *const f = t->frame;
    const int layout = f->cur.chroma_layout;
    const int ss_hor = layout != LAYOUT_I444, ss_ver = layout == LAYOUT_I420;
    const uint8_t *const bdim = quolt_block_dimensions[bs];
    const int bw4 = bdim[0], bh4 = bdim[1];
    const int bx = t->bx, by = t->by;
    const int bx4 = bx & 31, by4 = by & 31;
    const int cbx4 = bx4 >> ss_hor, cby4 = by4 >> ss_ver;
    const int has_chroma = block_has_chroma(layout, bw4, bh4, bx, by);
    NeighbourContext *const a = t->above_ctx;
    NeighbourContext *const l = &t->left_ctx;

    // A skipped block has no coefficients in the bitstream and takes none from the buffer. Its
    // contexts must still be reset, or later blocks would see the values of whichever block was
    // there before.
    if (b->skip) {
        set_ctx(&a->luma_coef_ctx[bx4], QUOLT_COEF_CTX_NONE, bw4);
        set_ctx(&l->luma_coef_ctx[by4], QUOLT_COEF_CTX_NONE, bh4);
        if (has_chroma) {
            // Rounds up, so that a block one unit wide still covers one chroma unit.
            const int cbw4 = (bw4 + ss_hor) >> ss_hor, cbh4 = (bh4 + ss_ver) >> ss_ver;
            for (int pl = 0; pl < 2; pl++) {
                set_ctx(&a->chroma_coef_ctx[pl][cbx4], QUOLT_COEF_CTX_NONE, cbw4);
                set_ctx(&l->chroma_coef_ctx[pl][cby4], QUOLT_COEF_CTX_NONE, cbh4);
            }
        }
        return;
    }

    const CoefReaderEnv env = reader_env(t);
    // Transforms are visited only if they start inside the frame, so the loop limits use the
    // clipped size, while the contexts of a skipped block use the full one.
    const int w4 = imin(bw4, f->frame_bw - bx), h4 = imin(bh4, f->frame_bh - by);
    const int cw4 = (w4 + ss_hor) >> ss_hor, ch4 = (h4 + ss_ver) >> ss_ver;
    // Intra blocks use one transform size throughout and have no split tree. Inter blocks start
    // from the largest luma transform and apply the split bits.
    const uint16_t split[2] = {(uint16_t)(b->intra ? 0 : b->tx_split0),
                               (uint16_t)(b->intra ? 0 : b->tx_split1)};
    const int ltx = b->intra ? b->tx_size : b->max_luma_tx;
    const TxfmDimensions *const t_dim = &quolt_txfm_dimensions[ltx];
    const int tw = t_dim->w, th = t_dim->h;
    const int uvtx = b->uv_tx_size;
    const TxfmDimensions *const uv_dim = &quolt_txfm_dimensions[uvtx];
    const int utw = uv_dim->w, uth = uv_dim->h;

    // 16 units are 64 samples. Blocks larger than that interleave luma and chroma region by
    // region, so a 128x128 block codes the luma and chroma of its first 64x64 region before the
    // luma of the second.
    for (int init_y = 0; init_y < h4; init_y += 16) {
        const int sub_h4 = imin(h4, init_y + 16);
        for (int init_x = 0; init_x < w4; init_x += 16) {
            const int sub_w4 = imin(w4, init_x + 16);
            // The offsets count root transforms across the whole block, so a second region
            // continues at 1. In a 128-wide block with 64-wide transforms, the region at init_x =
            // 16 has x_off = 1 and uses the second split bit.
            int y_off = init_y > 0;
            for (t->by = by + init_y; t->by < by + sub_h4; t->by += th, y_off++) {
                int x_off = init_x > 0;
                for (t->bx = bx + init_x; t->bx < bx + sub_w4; t->bx += tw, x_off++) {
                    if (!b->intra) {
                        read_inter_tx_tree<pixel>(t, bs, b, &env, ltx, 0, split, x_off, y_off,
                                                  nullptr);
                        continue;
                    }
                    // Room is taken before the transform is known to hold anything, so that the
                    // position of the following ones does not depend on the outcome.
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
            // The loops leave the position past the last transform. It has to be restored before
            // chroma is addressed and before the next region starts.
            t->bx = bx;
            t->by = by;

            if (!has_chroma) continue;
            const int cy_end = imin(ch4, (init_y + 16) >> ss_ver);
            const int cx_end = imin(cw4, (init_x + 16) >> ss_hor);
            for (int pl = 1; pl <= 2; pl++) {
                for (int y = init_y >> ss_ver; y < cy_end; y += uth) {
                    // Chroma loops count in chroma units, but the worker's position stays in luma
                    // units, because both the record lookup and the frame limits are expressed
                    // that way.
                    t->by = by + (y << ss_ver);
                    for (int x = init_x >> ss_hor; x < cx_end; x += utw) {
                        t->bx = bx + (x << ss_hor);
                        // For inter blocks this passes in the luma type at the transform's
                        // top-left corner, which the reader keeps or replaces. Intra ignores it
                        // and uses the chroma mode.
                        uint8_t txtp =
                            b->intra ? 0 : t->tx_type_map[(by4 + (y << ss_ver)) * 32 + bx4 + (x << ss_hor)];
                        uint8_t cctx;
                        // Unlike luma, the size is used without a cap at 32 samples.
                        // Reconstruction takes chroma coefficients with the same formula, and the
                        // two have to agree.
                        coef_t<pixel> *const cf = take_coefs<pixel>(t, utw * uth * 16);
                        const int eob = read_coefs<pixel>(
                            &env, &a->chroma_coef_ctx[pl - 1][cbx4 + x],
                            &l->chroma_coef_ctx[pl - 1][cby4 + y], uvtx, bs, b, b->intra, pl, cf,
                            &txtp, &cctx);
                        CodedBlockInfo *const cbi = coded_block_info(t);
                        cbi->eob[pl] = (int16_t)eob;
                        cbi->tx_type[pl] = txtp;
                        // The remaining frame size is converted to chroma units rounding up. With
                        // 35 rows and the transform at row 32 in 4:2:0, (35 + 1 - 32) >> 1 = 2
                        // entries are written, covering the odd last row.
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
    // Reconstructs an intra block in pass 0, reading coefficients as it goes, or in pass 2 from
    // what the parse pass stored. Prediction and residual alternate transform by transform,
    // because each prediction uses the finished pixels of the transforms before it. Predicting the
    // whole block first would give different results.
    FrameDecodeContext *const f = t->frame;
    TileDecodeState *const ts = t->tile;
    const quolt::Picture *const cur = &f->cur;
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
    const int has_chroma = block_has_chroma(layout, bw4, bh4, bx, by);
    const int filter_edge = f->seq_hdr->enable_intra_edge_filter;
    const int angle_flag = filter_edge ? ANGLE_USE_EDGE_FILTER_FLAG : 0;
    const KernelTables<pixel> *const k = quolt_kernel_tables<pixel>(f->kernels);
    const int bdmax = f->bitdepth_max;
    NeighbourContext *const a = t->above_ctx;
    NeighbourContext *const l = &t->left_ctx;
    const CoefReaderEnv env = reader_env(t);
    // The pointer is set inside the buffer so that edge samples can be stored on both sides of the
    // top-left one.
    pixel *const edge = (pixel *)t->pred_scratch.intra_edge_buf + 128;

    // The luma mode of a neighbour is considered only if that neighbour is intra, since the mode
    // entry has another meaning otherwise. A smooth neighbour above or to the left changes how the
    // edge is filtered for directional prediction.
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
        // With separate passes the worker's own palette scratch may already belong to another
        // block, so pass 2 takes the colours from the frame-level entry and the indices from the
        // tile's buffer.
        if (t->pass == 2) {
            const uint16_t(*const entry)[8] = frame_palette_entry(f, bx, by);
            for (int p = 0; p < 3; p++) pal[p] = entry[p];
            FrameThreadCursor *const c0 = &ts->frame_thread[0];
            if (b->palette_size[0]) {
                // Indices are consumed luma first, then chroma, one byte per sample of the full
                // block and not just of its visible part. The cursor must advance even for samples
                // outside the frame to stay aligned with the next palette block.
                pal_idx[0] = c0->palette_index;
                c0->palette_index += bw4 * bh4 * 16;
            }
            if (b->palette_size[1] && has_chroma) {
                pal_idx[1] = c0->palette_index;
                c0->palette_index += cbw4 * cbh4 * 16;
            }
        } else {
            for (int p = 0; p < 3; p++) pal[p] = t->block_palette[p];
            pal_idx[0] = t->palette_index_scratch[0];
            pal_idx[1] = t->palette_index_scratch[1];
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
    // The flag for a subsampled layout is the 4:4:4 bit moved up by 3 - layout, because whether
    // the chroma neighbours above right and below left are decoded can differ from luma. Without
    // chroma no bit is selected.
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
            // The area above and to the right of a 64x64 region is decoded if the block continues
            // to the right, either as the row above the block or as an earlier region. For the
            // rightmost region it depends on the block's own flag in the first row, and is not
            // available in later rows.
            const int sb_has_tr = init_x + 16 < w4 ? 1
                                  : init_y         ? 0
                                                   : !!(intra_edge_flags & EDGE_I444_TOP_HAS_RIGHT);
            // Below left is inside this block and not decoded yet for regions that are not
            // leftmost. A leftmost region with more of the block below it has a decoded left
            // neighbour there, and the last one depends on the block's own flag.
            const int sb_has_bl = init_x              ? 0
                                  : init_y + 16 < h4 ? 1
                                                     : !!(intra_edge_flags & EDGE_I444_LEFT_HAS_BOTTOM);
            for (int y = init_y; y < sub_h4; y += th) {
                t->by = by + y;
                pixel *dst = y_base + 4 * ((ptrdiff_t)t->by * ypx + bx + init_x);
                for (int x = init_x; x < sub_w4; x += tw, dst += 4 * tw) {
                    t->bx = bx + x;
                    if (!b->palette_size[0]) {
                        // Within a region, above right is available in the first row if the region
                        // has it, and in any row as long as another transform follows to the
                        // right. Below left exists only for the first column, where it lies in the
                        // left neighbour, and in the last row it again depends on the region.
                        const int eflags =
                            (((y == init_y && sb_has_tr) || x + tw < sub_w4) ? EDGE_TR : 0) |
                            ((x == init_x && (sb_has_bl || y + th < sub_h4)) ? EDGE_BL : 0);
                        // Prediction does not cross the tile's upper limit, so availability is
                        // tested against the tile and not against the frame.
                        const int have_top = t->by > ts->row_start;
                        const pixel *const top_sb = have_top ? top_sb_edge<pixel>(f, 0, t->by) : nullptr;
                        // A fresh copy for each transform, because edge preparation can change the
                        // angle and the next transform must start from the block's value.
                        int angle = b->y_angle;
                        const int m = prepare_edges<pixel>(
                            t->bx, t->bx > ts->col_start, t->by, have_top, ts->col_end,
                            ts->row_end, eflags, dst, ystride, top_sb, b->y_mode, &angle, tw, th,
                            filter_edge, edge, bdmax);
                        // The last sizes are the distances in samples from this transform to the
                        // right and lower frame limits, for predictors that depend on how much of
                        // the block is visible.
                        k->intra_pred.ipred[m](dst, ystride, edge, 4 * tw, 4 * th,
                                               angle | sm_y | angle_flag,
                                               4 * (f->frame_bw - t->bx), 4 * (f->frame_bh - t->by),
                                               bdmax);
                    }
                    const int tbx4 = t->bx & 31, tby4 = t->by & 31;
                    // The residual is added right after the prediction, since the next transform
                    // takes its edges from these pixels.
                    if (!b->skip) {
                        coef *cf;
                        int eob, txtp;
                        if (t->pass == 2) {
                            // Must match the size taken in the parse pass and happens even when
                            // eob is -1, so that the cursor stays on the right transform.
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
                        // An eob of -1 means all zero and leaves the prediction as the final
                        // result.
                        if (eob >= 0) k->itx.inv_txfm_add[ytx][txtp](dst, ystride, cf, eob, bdmax);
                    } else if (t->pass == 0) {
                        // Only pass 0 resets contexts here. In frame threading the parse pass has
                        // already done so, and contexts belong to it by the time pass 2 runs.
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
                // Rounds the visible luma size up to whole transforms, which is as far as luma
                // pixels have been reconstructed. In 4:2:0 with cw4 = 3 and 16-sample transforms,
                // 6 units become (6 + 3) & ~3 = 8. The rest of the chroma block has no luma behind
                // it and is passed on as padding, in units of 4 chroma samples.
                const int furthest_r = ((cw4 << ss_hor) + tw - 1) & ~(tw - 1);
                const int furthest_b = ((ch4 << ss_ver) + th - 1) & ~(th - 1);
                // Runs after the luma loop because it averages reconstructed luma. The source
                // starts at the even unit so that a block one unit wide or high also includes the
                // luma of the neighbour that shares its chroma area.
                k->intra_pred.cfl_ac[layout - 1](
                    t->cfl_ac_buf, y_base + 4 * ((ptrdiff_t)(by & ~ss_ver) * ypx + (bx & ~ss_hor)),
                    ystride, cbw4 - (furthest_r >> ss_hor), cbh4 - (furthest_b >> ss_ver),
                    4 * cbw4, 4 * cbh4);
                const int xpos = bx >> ss_hor, ypos = by >> ss_ver;
                for (int pl = 0; pl < 2; pl++) {
                    // A plane with a zero factor is left out here and gets an ordinary DC
                    // prediction in the transform loop below.
                    if (!b->cfl_alpha[pl]) continue;
                    pixel *const uv_dst = (pixel *)cur->data[1 + pl] + uv_off;
                    const int have_top = ypos > (ts->row_start >> ss_ver);
                    const pixel *const top_sb =
                        have_top ? top_sb_edge<pixel>(f, 1 + pl, by & ~ss_ver) : nullptr;
                    int angle = 0;
                    // Edges are prepared with no corner flags and no edge filter, because only a
                    // DC value is needed. The returned index selects the DC variant that fits the
                    // available sides.
                    const int m = prepare_edges<pixel>(
                        xpos, xpos > (ts->col_start >> ss_hor), ypos, have_top,
                        ts->col_end >> ss_hor, ts->row_end >> ss_ver, 0, uv_dst, uvstride, top_sb,
                        DC_PRED, &angle, utw, uth, 0, edge, bdmax);
                    k->intra_pred.cfl[m](uv_dst, uvstride, edge, 4 * utw, 4 * uth, t->cfl_ac_buf,
                                         b->cfl_alpha[pl], bdmax);
                }
            }
            // Both chroma planes share one index map and differ only in their colours, so this can
            // be done for the whole block at once.
            if (b->palette_size[1] && !init_x && !init_y) {
                for (int pl = 1; pl <= 2; pl++)
                    k->intra_pred.pal_pred((pixel *)cur->data[pl] + uv_off, uvstride, pal[pl],
                                           pal_idx[1], 4 * cbw4, 4 * cbh4);
            }

            const int cy_start = init_y >> ss_ver, cx_first = init_x >> ss_hor;
            const int cy_end = imin(ch4, (init_y + 16) >> ss_ver);
            const int cx_end = imin(cw4, (init_x + 16) >> ss_hor);
            // Same rule as for luma, but comparing in chroma units and using the block flag of the
            // chroma layout.
            const int uv_tr = ((init_x + 16) >> ss_hor) < cw4 ? 1
                              : init_y                       ? 0
                                                             : !!(intra_edge_flags & uv_tr_bit);
            const int uv_bl = init_x                             ? 0
                              : ((init_y + 16) >> ss_ver) < ch4 ? 1
                                                                : !!(intra_edge_flags & uv_bl_bit);
            for (int pl = 1; pl <= 2; pl++) {
                // Palette and chroma-from-luma with a non-zero factor have already filled the
                // plane, and predicting again would overwrite them. Only the residual is added in
                // that case.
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
                            // Availability is judged in the plane's own units, so both the
                            // position and the tile limits are shifted down.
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
                            // The visible size is measured from the even luma unit and rounded up,
                            // so an odd frame limit still counts its last chroma samples.
                            k->intra_pred.ipred[m](
                                dst, uvstride, edge, 4 * utw, 4 * uth, angle | angle_flag | sm_uv,
                                (4 * f->frame_bw + ss_hor - 4 * (t->bx & ~ss_hor)) >> ss_hor,
                                (4 * f->frame_bh + ss_ver - 4 * (t->by & ~ss_ver)) >> ss_ver,
                                bdmax);
                        }
                        // As in luma, reconstruction must finish this transform before the next
                        // one in the same plane is predicted.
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
                                // Intra is passed as 1, so the type comes from the chroma mode and
                                // the value in tt on entry is not used.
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
    // Saves the last pixel row of the current superblock row, for the columns of this tile, in
    // luma and chroma. Intra prediction of the next superblock row reads it through top_sb_edge.
    // The worker's by has to be at the start of the superblock row, and the call must come before
    // later filtering changes these pixels.
    const FrameDecodeContext *const f = t->frame;
    const TileDecodeState *const ts = t->tile;
    const quolt::Picture *const cur = &f->cur;
    // Line number equals the index of the superblock row, which matches the reader's step of one
    // line back.
    const ptrdiff_t off = (ptrdiff_t)(t->by >> f->sb_shift) * f->sb128w * 128;
    // Each tile copies only its own columns, so tiles next to each other write separate parts of
    // the same line.
    const int x0 = 4 * ts->col_start, n = 4 * (ts->col_end - ts->col_start);
    const int row = 4 * (t->by + f->sb_step);
    memcpy((pixel *)f->ipred_edge[0] + off + x0,
           (const pixel *)cur->data[0] + (ptrdiff_t)(row - 1) * pxstride<pixel>(cur->stride[0]) + x0,
           (size_t)n * sizeof(pixel));
    const int layout = cur->chroma_layout;
    // Without chroma there are no further planes to copy.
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
    // 8-bit samples pair with 16-bit coefficients, higher bit depths with 32-bit ones. A caller
    // must pass a buffer of the width that belongs to the instance it calls.
    return decode_coefs<int16_t>(env, above, left, tx, bs, b, intra, plane, cf, txtp, ctx_out);
}
int quolt_read_tx_coefs_16bpc(const CoefReaderEnv *env, const uint8_t *above, const uint8_t *left,
                              int tx, int bs, const BlockRecord *b, int intra, int plane,
                              int32_t *cf, uint8_t *txtp, uint8_t *ctx_out) {
    return decode_coefs<int32_t>(env, above, left, tx, bs, b, intra, plane, cf, txtp, ctx_out);
}

// This strong definition takes the place of the empty weak one with the same name when both are
// linked, and so do the intra and coefficient-block entry points below.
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


// ===========================================================================
// Inter reconstruction: single-reference prediction (unscaled and scaled
// references, edge emulation, intra block copy), overlapped and warped
// prediction, compound and inter-intra prediction, and the inter residual.
// ===========================================================================

namespace {

// Subsampling of `plane` (0 luma) in a picture of `layout`.
inline void plane_subsampling(const int layout, const int plane, int *const ss_hor,
                              int *const ss_ver) {
    *ss_hor = plane && layout != LAYOUT_I444;
    *ss_ver = plane && layout == LAYOUT_I420;
}

// Row pitches of the emulated-edge windows, in pixels: the unscaled window is
// at most 135 x 135 (128 + 7), the scaled one at most 263 x 263 at 2:1.
constexpr int EMU_STRIDE_UNSCALED = 192, EMU_STRIDE_SCALED = 320, EMU_STRIDE_WARP = 32;

// Predicts the bw4 x bh4 (luma 4x4 units) rectangle at (bx, by) of `plane`
// from `ref` with vector `mv` (1/8 luma sample) through FilterPair `filter`:
// pixels into dst (byte stride dst_stride) or, when dst is null, intermediates
// into tmp (row pitch = predicted width). Every sample read lies inside the
// reference plane: windows that reach outside are edge-emulated first, so any
// vector, however far out, gives a bounded result. ref_index selects the
// reference's scale entry (read only when the sizes differ).
template <typename pixel>
int predict_inter_ref(TileWorkerContext *const t, pixel *const dst, int16_t *const tmp,
                      const ptrdiff_t dst_stride, const int bw4, const int bh4, const int bx,
                      const int by, const int plane, const BlockMv mv,
                      const quolt::Picture *const ref, const int ref_index, const int filter) {
    // Chooses between two paths by picture size. The unscaled one uses whole-sample offsets with
    // an optional fraction, the scaled one computes a start position and a step per sample. Both
    // return 0, and callers pass any other result on.
    const FrameDecodeContext *const f = t->frame;
    const quolt::Picture *const cur = &f->cur;
    int ss_hor, ss_ver;
    plane_subsampling(cur->chroma_layout, plane, &ss_hor, &ss_ver);
    // Samples per 4x4 luma unit in this plane: 4 in luma, 2 along a subsampled chroma direction.
    const int h_mul = 4 >> ss_hor, v_mul = 4 >> ss_ver;
    const int w = bw4 * h_mul, h = bh4 * v_mul;
    const ptrdiff_t ref_stride = ref->stride[plane > 0];
    const pixel *const ref_plane = (const pixel *)ref->data[plane];
    const McKernels<pixel> *const mc = &quolt_kernel_tables<pixel>(f->kernels)->mc;
    const int bdmax = f->bitdepth_max;
    pixel *const emu = (pixel *)t->emu_edge_buf;

    if (ref->width == cur->width && ref->height == cur->height) {
        // The vector has 3 fraction bits in luma and 4 along a subsampled direction. The
        // arithmetic shift rounds down, so a luma value of -5 gives -1 whole sample with a
        // fraction of 3, and -8 + 3 = -5.
        const int x0 = bx * h_mul + (mv.x >> (3 + ss_hor));
        const int y0 = by * v_mul + (mv.y >> (3 + ss_ver));
        const int fx = mv.x & ((8 << ss_hor) - 1), fy = mv.y & ((8 << ss_ver) - 1);
        int W, H;
        // Sharing the first plane with the current picture identifies intra block copy.
        if (ref->data[0] == cur->data[0]) {
            // Intra block copy reads up to the 8-pixel aligned frame size.
            W = (f->frame_bw * 4) >> ss_hor;
            H = (f->frame_bh * 4) >> ss_ver;
        } else {
            W = (cur->width + ss_hor) >> ss_hor;
            H = (cur->height + ss_ver) >> ss_ver;
        }
        // The interpolation filter needs 3 samples before and 4 after, but only in a direction
        // with a fraction. Leaving them out for whole-sample vectors avoids needless edge
        // emulation at the frame border.
        const int before_x = fx ? 3 : 0, before_y = fy ? 3 : 0;
        const int after_x = fx ? 4 : 0, after_y = fy ? 4 : 0;
        const pixel *src;
        ptrdiff_t src_stride;
        // The window including its filter margin is compared with the plane. If any side sticks
        // out, the whole window is built in the scratch buffer.
        if (x0 < before_x || y0 < before_y || x0 + w + after_x > W || y0 + h + after_y > H) {
            src_stride = EMU_STRIDE_UNSCALED * (ptrdiff_t)sizeof(pixel);
            mc->emu_edge(w + before_x + after_x, h + before_y + after_y, W, H, x0 - before_x,
                         y0 - before_y, emu, src_stride, ref_plane, ref_stride);
            // The source skips the margin, so the filter can read before it just as it would in
            // the plane.
            src = emu + before_y * EMU_STRIDE_UNSCALED + before_x;
        } else {
            src_stride = ref_stride;
            src = ref_plane + (ptrdiff_t)y0 * pxstride<pixel>(ref_stride) + x0;
        }
        // The kernels expect fractions in sixteenths. Luma fractions are in eighths and get
        // doubled, those of a subsampled direction are already in sixteenths.
        const int mx = fx << (1 - ss_hor), my = fy << (1 - ss_ver);
        if (dst)
            mc->put[filter](dst, dst_stride, src, src_stride, w, h, mx, my, bdmax);
        else
            mc->prep[filter](tmp, src, src_stride, w, h, mx, my, bdmax);
        return 0;
    }

    // Scaled reference: positions in 1/1024 sample of the reference plane.
    const RefScale *const rs = f->ref_scale[ref_index];
    // Position in sixteenths of a sample. The vector is doubled in luma, where it is in eighths,
    // and used as it is along a subsampled direction. 64 bits are needed because the next step
    // multiplies by the scale.
    const int64_t ox = ((int64_t)(bx * h_mul) << 4) + mv.x * (2 - ss_hor);
    const int64_t oy = ((int64_t)(by * v_mul) << 4) + mv.y * (2 - ss_ver);
    const auto scale_pos = [](const int64_t o, const int scale) -> int {
        // Scales the position, with a correction of half a sample so that sample centres and not
        // corners are mapped. The magnitude is rounded separately from the sign, so negative
        // positions round symmetrically. At a scale of 16384 the correction vanishes and 16, one
        // whole sample, becomes 16 * 16384 >> 8 = 1024, plus the offset of 32.
        const int64_t v = o * scale + (int64_t)(scale - 16384) * 8;
        const int64_t m = ((v < 0 ? -v : v) + 128) >> 8;
        return (int)(v < 0 ? -m : m) + 32;
    };
    const int pos_x = scale_pos(ox, rs[0].scale), pos_y = scale_pos(oy, rs[1].scale);
    const int step_x = rs[0].step, step_y = rs[1].step;
    const int left = pos_x >> 10, top = pos_y >> 10;
    // One past the last source sample that a destination sample maps to. With pos_x = 1056, w = 8
    // and a step of 2048, the last position is 15392, which is sample 15, so right is 16.
    const int right = ((pos_x + (w - 1) * step_x) >> 10) + 1;
    const int bottom = ((pos_y + (h - 1) * step_y) >> 10) + 1;
    const int W = (ref->width + ss_hor) >> ss_hor, H = (ref->height + ss_ver) >> ss_ver;
    const pixel *src;
    ptrdiff_t src_stride;
    // The scaled filter can have a different fraction at each sample, so the margin of 3 and 4 is
    // always assumed here.
    if (left < 3 || top < 3 || right + 4 > W || bottom + 4 > H) {
        src_stride = EMU_STRIDE_SCALED * (ptrdiff_t)sizeof(pixel);
        mc->emu_edge(right - left + 7, bottom - top + 7, W, H, left - 3, top - 3, emu, src_stride,
                     ref_plane, ref_stride);
        src = emu + 3 * EMU_STRIDE_SCALED + 3;
    } else {
        src_stride = ref_stride;
        src = ref_plane + (ptrdiff_t)top * pxstride<pixel>(ref_stride) + left;
    }
    // The whole part of the position is already in src, so the kernels get only the 10-bit
    // fraction and the steps.
    if (dst)
        mc->put_scaled[filter](dst, dst_stride, src, src_stride, w, h, pos_x & 1023, pos_y & 1023,
                               step_x, step_y, bdmax);
    else
        mc->prep_scaled[filter](tmp, src, src_stride, w, h, pos_x & 1023, pos_y & 1023, step_x,
                                step_y, bdmax);
    return 0;
}

// Reference slot 0..6 of a record's reference (out-of-range values, which
// the block syntax never produces, fall back to slot 0).
inline int ref_slot(const int ref) { return (unsigned)ref < 7 ? ref : 0; }

inline BlockMv block_mv(const Mv m) {
    BlockMv v;
    v.y = m.y;
    v.x = m.x;
    return v;
}

// FilterPair of a neighbour from its per-direction filter types in a
// neighbour context ([0] vertical, [1] horizontal).
inline int ctx_filter_pair(const NeighbourContext *const c, const int i) {
    // The table is indexed by the horizontal type first. The masks keep both indices within its
    // four entries.
    return quolt_filter_2d[c->interp_filter[1][i] & 3][c->interp_filter[0][i] & 3];
}

// Overlapped-block prediction of one plane: the block's own prediction at
// dst is blended with the predictions of up to four inter neighbours above
// and four to the left (above first). b_dim: the block's dimensions entry;
// bx4, by4: the block's position in its 128x128 area; w4, h4: its extent
// inside the frame (luma 4x4 units).
template <typename pixel>
int overlapped_predict(TileWorkerContext *const t, pixel *const dst, const ptrdiff_t dst_stride,
                       const uint8_t *const b_dim, const int plane, const int bx4, const int by4,
                       const int w4, const int h4) {
    // Runs after the block's own prediction and modifies it in place. Neighbours to the left are
    // blended over the result of those above, so the order of the two parts affects the output.
    FrameDecodeContext *const f = t->frame;
    const TileDecodeState *const ts = t->tile;
    const McKernels<pixel> *const mc = &quolt_kernel_tables<pixel>(f->kernels)->mc;
    int ss_hor, ss_ver;
    plane_subsampling(f->cur.chroma_layout, plane, &ss_hor, &ss_ver);
    const int h_mul = 4 >> ss_hor, v_mul = 4 >> ss_ver;
    pixel *const lap = (pixel *)t->pred_scratch.obmc_tmp;
    // The table of motion rows has its row for the current position at offset 5 within the 32-row
    // window, so row - 1 is the one just above the block.
    const int row = (t->by & 31) + 5;

    // Chroma takes neighbours from above only if the plane block's width and height add up to at
    // least 16 samples. In 4:2:0 an 8x8 block has 4 + 4 = 8 and is left out, a 16x16 block has 8 +
    // 8 = 16 and is included. The left side has no such condition.
    if (t->by > ts->row_start && (!plane || b_dim[0] * h_mul + b_dim[1] * v_mul >= 16)) {
        const MvBlockInfo *const above = t->refmvs_tile.r[row - 1];
        // The number of neighbours used grows with the width: 1 for 8 samples, 2 for 16, 3 for 32
        // and 4 from 64 up.
        const int limit = imin(b_dim[2], 4);
        for (int i = 0, x = 0; x < w4 && i < limit;) {
            // Looks at the second unit of each step, so where two 4-wide blocks share an 8-sample
            // step the right one supplies the vector. The filter context is read at the same
            // offset.
            const MvBlockInfo *const n = &above[t->bx + x + 1];
            const int step4 = iclip(quolt_block_dimensions[n->bs][0], 2, 16);
            // Intra neighbours are stepped over without being counted, so they do not use up the
            // limit.
            if (n->ref.ref0 > 0) {
                // The overlap is half the block height, counting at most 64 samples of it. Only
                // three quarters of those rows are predicted: for a block of 8 units oh4 is 4 and
                // 3 units are fetched. The blend still gets the full overlap height.
                const int ow4 = imin(step4, b_dim[0]), oh4 = imin(b_dim[1], 16) >> 1;
                const int r = n->ref.ref0 - 1;
                const int res = predict_inter_ref<pixel>(
                    t, lap, nullptr, ow4 * h_mul * (ptrdiff_t)sizeof(pixel), ow4,
                    (oh4 * 3 + 3) >> 2, t->bx + x, t->by, plane, block_mv(n->mv[0]),
                    &f->ref_pictures[r].p, r, ctx_filter_pair(t->above_ctx, bx4 + x + 1));
                if (res) return res;
                mc->blend_h(dst + x * h_mul, dst_stride, lap, ow4 * h_mul, oh4 * v_mul);
                i++;
            }
            x += step4;
        }
    }

    if (t->bx > ts->col_start) {
        const int limit = imin(b_dim[3], 4);
        for (int i = 0, y = 0; y < h4 && i < limit;) {
            const MvBlockInfo *const n = &t->refmvs_tile.r[row + y + 1][t->bx - 1];
            const int step4 = iclip(quolt_block_dimensions[n->bs][1], 2, 16);
            if (n->ref.ref0 > 0) {
                // Here the overlap is half the block width, with the same cap, and the neighbour's
                // height limits how far down it reaches.
                const int ow4 = imin(b_dim[0], 16) >> 1, oh4 = imin(step4, b_dim[1]);
                const int r = n->ref.ref0 - 1;
                const int res = predict_inter_ref<pixel>(
                    t, lap, nullptr, ow4 * h_mul * (ptrdiff_t)sizeof(pixel), ow4, oh4, t->bx,
                    t->by + y, plane, block_mv(n->mv[0]), &f->ref_pictures[r].p, r,
                    ctx_filter_pair(&t->left_ctx, by4 + y + 1));
                if (res) return res;
                mc->blend_v(dst + y * v_mul * pxstride<pixel>(dst_stride), dst_stride, lap,
                            ow4 * h_mul, oh4 * v_mul);
                i++;
            }
            y += step4;
        }
    }
    return 0;
}

// Warped prediction of the whole block in `plane` (both plane dimensions
// multiples of 8), one 8x8 at a time: pixels into dst (byte stride
// dst_stride) or, when dst is null, intermediates into tmp (dst_stride then
// in int16 elements). Windows that reach outside the reference plane are
// edge-emulated.
template <typename pixel>
int warp_predict_block(TileWorkerContext *const t, pixel *dst, int16_t *tmp,
                       const ptrdiff_t dst_stride, const uint8_t *const b_dim, const int plane,
                       const quolt::Picture *const ref, const quolt::WmParams *const wmp) {
    // Maps the centre of each 8x8 through the affine matrix to find its source window, and leaves
    // the change of the filter phase within the 8x8 to the kernel. Products are kept in 64 bits
    // because matrix entries with 16 fraction bits are multiplied by frame positions.
    const FrameDecodeContext *const f = t->frame;
    const McKernels<pixel> *const mc = &quolt_kernel_tables<pixel>(f->kernels)->mc;
    int ss_hor, ss_ver;
    plane_subsampling(f->cur.chroma_layout, plane, &ss_hor, &ss_ver);
    const int h_mul = 4 >> ss_hor, v_mul = 4 >> ss_ver;
    const int W = (ref->width + ss_hor) >> ss_hor, H = (ref->height + ss_ver) >> ss_ver;
    const ptrdiff_t ref_stride = ref->stride[plane > 0];
    const pixel *const ref_plane = (const pixel *)ref->data[plane];
    pixel *const emu = (pixel *)t->emu_edge_buf;
    const int32_t *const mat = wmp->matrix;
    const int16_t *const abcd = &wmp->alpha;
    const int bdmax = f->bitdepth_max;
    const int bw = b_dim[0] * h_mul, bh = b_dim[1] * v_mul;

    for (int y = 0; y < bh; y += 8) {
        // The centre is computed in luma samples, since the matrix describes luma motion. The
        // result is shifted back down to the plane afterwards.
        const int64_t src_y = 4 * (int64_t)t->by + ((y + 4) << ss_ver);
        const int64_t row_x = (int64_t)mat[3] * src_y + mat[0];
        const int64_t row_y = (int64_t)mat[5] * src_y + mat[1];
        for (int x = 0; x < bw; x += 8) {
            const int64_t src_x = 4 * (int64_t)t->bx + ((x + 4) << ss_hor);
            const int64_t mvx = ((int64_t)mat[2] * src_x + row_x) >> ss_hor;
            const int64_t mvy = ((int64_t)mat[4] * src_x + row_y) >> ss_ver;
            // Moves from the mapped centre to the top-left sample of the 8x8.
            const int dx = (int)(mvx >> 16) - 4, dy = (int)(mvy >> 16) - 4;
            // Starts from the fraction at the centre and moves it back to the first filtered
            // sample, using the change per column and per row. The low 6 bits are dropped so that
            // the phase lies on the grid used by the filter.
            const int mx = (((int)(mvx & 0xffff)) - wmp->alpha * 4 - wmp->beta * 7) & ~63;
            const int my = (((int)(mvy & 0xffff)) - wmp->gamma * 4 - wmp->delta * 4) & ~63;
            const pixel *src;
            ptrdiff_t src_stride;
            // The kernel reads 3 samples before and 4 after the 8, a window of 15x15 from dx - 3
            // to dx + 11.
            if (dx < 3 || dx + 12 > W || dy < 3 || dy + 12 > H) {
                src_stride = EMU_STRIDE_WARP * (ptrdiff_t)sizeof(pixel);
                mc->emu_edge(15, 15, W, H, dx - 3, dy - 3, emu, src_stride, ref_plane, ref_stride);
                src = emu + 3 * EMU_STRIDE_WARP + 3;
            } else {
                src_stride = ref_stride;
                src = ref_plane + (ptrdiff_t)dy * pxstride<pixel>(ref_stride) + dx;
            }
            if (dst)
                mc->warp_affine_8x8(dst + x, dst_stride, src, src_stride, abcd, mx, my, bdmax);
            else
                mc->warp_affine_8x8t(tmp + x, dst_stride, src, src_stride, abcd, mx, my, bdmax);
        }
        // dst has a pitch in bytes and tmp one in elements, so they advance differently.
        if (dst)
            dst += 8 * pxstride<pixel>(dst_stride);
        else
            tmp += 8 * dst_stride;
    }
    return 0;
}

// Mask layout class of the chroma planes.
inline int mask_layout(const int layout) {
    // Any layout other than 4:2:0 and 4:2:2 uses the full-resolution masks.
    return layout == LAYOUT_I420 ? MASK_LAYOUT_I420 : layout == LAYOUT_I422 ? MASK_LAYOUT_I422
                                                                             : MASK_LAYOUT_FULL;
}

// The intra half of inter-intra for one plane: predicts into interintra_buf
// and blends it over the inter prediction at dst. x, y: the plane position in
// its own 4x4 units; w4, h4: the plane block size in 4x4 units.
template <typename pixel>
void interintra_blend(TileWorkerContext *const t, const BlockRecord *const b, const int bs,
                      const int plane, pixel *const dst, const ptrdiff_t stride, const int x,
                      const int y, const int w4, const int h4, const int ss_hor,
                      const int ss_ver, const int layout_class) {
    // Inter-intra has four modes of its own, listed here in their order and translated to the
    // general intra modes.
    static const uint8_t ii_to_intra[N_INTER_INTRA_PRED_MODES] = {DC_PRED, VERT_PRED, HOR_PRED,
                                                                  SMOOTH_PRED};
    const FrameDecodeContext *const f = t->frame;
    const TileDecodeState *const ts = t->tile;
    const KernelTables<pixel> *const k = quolt_kernel_tables<pixel>(f->kernels);
    const int bdmax = f->bitdepth_max;
    pixel *const ii = (pixel *)t->pred_scratch.interintra_buf;
    pixel *const edge = (pixel *)t->pred_scratch.intra_edge_buf + 128;
    const int ii_mode = b->interintra_mode & 3;
    const int have_top = y > (ts->row_start >> ss_ver);
    const pixel *const top_sb = have_top ? top_sb_edge<pixel>(f, plane, t->by & ~ss_ver) : nullptr;
    int angle = 0;
    // The edges come from the picture around dst, outside the block, so it does not matter that
    // the inter prediction already sits at dst. The intra result goes to a separate buffer because
    // the blend needs both.
    const int m = prepare_edges<pixel>(x, x > (ts->col_start >> ss_hor), y, have_top,
                                       ts->col_end >> ss_hor, ts->row_end >> ss_ver, 0, dst,
                                       stride, top_sb, ii_to_intra[ii_mode], &angle, w4, h4, 0,
                                       edge, bdmax);
    k->intra_pred.ipred[m](ii, 4 * w4 * (ptrdiff_t)sizeof(pixel), edge, 4 * w4, 4 * h4, 0, 0, 0,
                           bdmax);
    // A wedge uses the mask with sign 0 for this block size and index. The other kind uses a
    // smooth mask that depends on the intra mode.
    const uint8_t *const mask = b->interintra_kind == INTER_INTRA_WEDGE
                                    ? quolt_wedge_masks[bs][layout_class][0][b->wedge_index & 15]
                                    : quolt_ii_masks[bs][layout_class][ii_mode];
    k->mc.blend(dst, stride, ii, 4 * w4, 4 * h4, mask);
}

template <typename pixel>
int recon_b_inter(TileWorkerContext *const t, const int bs, const BlockRecord *const b) {
    // Predicts the whole block first, then adds the residual transform by transform. This works
    // for inter blocks because their prediction does not depend on the block's own reconstructed
    // pixels. The prediction takes one of three routes: intra block copy, a single reference, or a
    // compound of two.
    FrameDecodeContext *const f = t->frame;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    quolt::Picture *const cur = &f->cur;
    const int layout = cur->chroma_layout;
    const int ss_hor = layout != LAYOUT_I444, ss_ver = layout == LAYOUT_I420;
    const uint8_t *const bdim = quolt_block_dimensions[bs];
    const int bw4 = bdim[0], bh4 = bdim[1];
    const int bx = t->bx, by = t->by;
    const int bx4 = bx & 31, by4 = by & 31;
    const int cbx4 = bx4 >> ss_hor, cby4 = by4 >> ss_ver;
    const int w4 = imin(bw4, f->frame_bw - bx), h4 = imin(bh4, f->frame_bh - by);
    const int cbw4 = (bw4 + ss_hor) >> ss_hor, cbh4 = (bh4 + ss_ver) >> ss_ver;
    const int has_chroma = block_has_chroma(layout, bw4, bh4, bx, by);
    const int lclass = mask_layout(layout);
    const KernelTables<pixel> *const k = quolt_kernel_tables<pixel>(f->kernels);
    const int bdmax = f->bitdepth_max;
    NeighbourContext *const a = t->above_ctx;
    NeighbourContext *const l = &t->left_ctx;

    const ptrdiff_t ystride = cur->stride[0], uvstride = cur->stride[1];
    const ptrdiff_t ypx = pxstride<pixel>(ystride), uvpx = pxstride<pixel>(uvstride);
    pixel *const ydst = (pixel *)cur->data[0] + 4 * ((ptrdiff_t)by * ypx + bx);
    // Remains null for pictures without chroma, where block_has_chroma keeps the pointers from
    // being used.
    pixel *uvdst[2] = {nullptr, nullptr};
    if (layout != LAYOUT_I400)
        for (int pl = 0; pl < 2; pl++)
            uvdst[pl] = (pixel *)cur->data[1 + pl] +
                        4 * ((ptrdiff_t)(by >> ss_ver) * uvpx + (bx >> ss_hor));
    // Chroma of a block that completes an 8x8 luma area covers the whole area.
    const int cpw4 = bw4 << (bw4 == ss_hor), cph4 = bh4 << (bh4 == ss_ver);
    int res;

    // Even frame types are the intra-only ones, in which an inter block can only be a copy from
    // the current picture.
    if (!(hdr->frame_type & 1)) {
        // Intra block copy from the picture being decoded.
        res = predict_inter_ref<pixel>(t, ydst, nullptr, ystride, bw4, bh4, bx, by, 0, b->mv[0],
                                       cur, 0, FILTER_2D_BILINEAR);
        if (res) return res;
        if (has_chroma)
            for (int pl = 0; pl < 2; pl++) {
                // A block one unit wide in a subsampled layout is widened to two units and starts
                // at the even one, so its 4 chroma samples cover the whole 8-sample luma area.
                // Larger blocks are passed unchanged.
                res = predict_inter_ref<pixel>(t, uvdst[pl], nullptr, uvstride, cpw4, cph4,
                                               bx & ~ss_hor, by & ~ss_ver, 1 + pl, b->mv[0], cur,
                                               0, FILTER_2D_BILINEAR);
                if (res) return res;
            }
    } else if (b->compound_type == COMP_INTER_NONE) {
        const int r = ref_slot(b->ref_frame[0]);
        const quolt::Picture *const refp = &f->ref_pictures[r].p;
        const int filter = b->filter_pair % N_2D_FILTERS;
        const int local = b->motion_mode == MM_WARP;
        const quolt::WmParams *const wmp = local ? &t->warp_params : &hdr->global_motion[r];
        // Warping needs either the global mode with a usable model for this reference, or a local
        // model that is more than a translation. Otherwise the block's vector is used.
        const int warp = (b->inter_mode == GLOBALMV && f->gmv_warp_allowed[r]) ||
                         (local && t->warp_params.type > quolt::QUOLT_WM_TYPE_TRANSLATION);

        // Warping works in 8x8 units, so a block with a 4-sample side falls back to plain
        // translation.
        if (imin(bw4, bh4) >= 2 && warp)
            res = warp_predict_block<pixel>(t, ydst, nullptr, ystride, bdim, 0, refp, wmp);
        else
            res = predict_inter_ref<pixel>(t, ydst, nullptr, ystride, bw4, bh4, bx, by, 0,
                                           b->mv[0], refp, r, filter);
        if (res) return res;
        // Overlap and inter-intra both modify the finished prediction in dst, so they have to
        // follow it.
        if (b->motion_mode == MM_OBMC) {
            res = overlapped_predict<pixel>(t, ydst, ystride, bdim, 0, bx4, by4, w4, h4);
            if (res) return res;
        }
        if (b->interintra_kind)
            interintra_blend<pixel>(t, b, bs, 0, ydst, ystride, bx, by, bw4, bh4, 0, 0,
                                    MASK_LAYOUT_FULL);

        if (has_chroma) {
            int sub8x8 = bw4 == ss_hor || bh4 == ss_ver;
            // Row offset 5 holds the current position and 4 the row above it, the same layout the
            // overlapped prediction uses.
            const MvBlockInfo *const mv_row = t->refmvs_tile.r[by4 + 5];
            const MvBlockInfo *const mv_above = t->refmvs_tile.r[by4 + 4];
            if (sub8x8) {
                // Assembling chroma from parts needs a valid vector for each part. If one of the
                // neighbours involved is not inter, the whole chroma area is predicted with this
                // block's own vector.
                if (bw4 == 1) sub8x8 &= mv_row[bx - 1].ref.ref0 > 0;
                if (bh4 == ss_ver) {
                    sub8x8 &= mv_above[bx].ref.ref0 > 0;
                    if (bw4 == 1) sub8x8 &= mv_above[bx - 1].ref.ref0 > 0;
                }
            }
            if (sub8x8) {
                // Assemble the chroma of the 8x8 luma area from the parts of
                // the blocks it covers, each with its own vector and filter.
                const BlockRecord *const map =
                    t->pass == 2 ? f->block_records : nullptr;
                // Pass 2 gets the neighbours' filters from the stored block records, because the
                // neighbour contexts belong to the parse pass. Pass 0 has no map and reads the
                // contexts.
                const auto map_filter = [&](const int x, const int y) {
                    return map[(size_t)y * f->map_stride + x].filter_pair % N_2D_FILTERS;
                };
                // Destination offsets of the parts, growing as the parts to the left and above are
                // written. A 4x4 block in 4:2:0 fills four 2x2 quarters in the order top left,
                // bottom left, top right, bottom right. A 4x8 block has only a left and a right
                // part.
                ptrdiff_t h_off = 0, v_off = 0;
                if (bw4 == 1 && bh4 == ss_ver) {
                    const MvBlockInfo *const n = &mv_above[bx - 1];
                    const int nr = n->ref.ref0 - 1;
                    // The contexts no longer describe the block above and to the left, so pass 0
                    // takes its filter from a value saved in the worker.
                    const int nf = map ? map_filter(bx - 1, by - 1) : t->split_4x4_filter;
                    for (int pl = 0; pl < 2; pl++) {
                        res = predict_inter_ref<pixel>(t, uvdst[pl], nullptr, uvstride, bw4, bh4,
                                                       bx - 1, by - 1, 1 + pl, block_mv(n->mv[0]),
                                                       &f->ref_pictures[nr].p, nr, nf);
                        if (res) return res;
                    }
                    v_off = 2 * uvpx;
                    h_off = 2;
                }
                // If there was a part above, v_off already points 2 rows down, so this part lands
                // in the lower left quarter.
                if (bw4 == 1) {
                    const MvBlockInfo *const n = &mv_row[bx - 1];
                    const int nr = n->ref.ref0 - 1;
                    const int nf = map ? map_filter(bx - 1, by) : ctx_filter_pair(l, by4);
                    for (int pl = 0; pl < 2; pl++) {
                        res = predict_inter_ref<pixel>(t, uvdst[pl] + v_off, nullptr, uvstride,
                                                       bw4, bh4, bx - 1, by, 1 + pl,
                                                       block_mv(n->mv[0]), &f->ref_pictures[nr].p,
                                                       nr, nf);
                        if (res) return res;
                    }
                    h_off = 2;
                }
                // h_off is 2 if there is a part to the left, which puts this one in the upper
                // right quarter. Without a left part it starts at the first column.
                if (bh4 == ss_ver) {
                    const MvBlockInfo *const n = &mv_above[bx];
                    const int nr = n->ref.ref0 - 1;
                    const int nf = map ? map_filter(bx, by - 1) : ctx_filter_pair(a, bx4);
                    for (int pl = 0; pl < 2; pl++) {
                        res = predict_inter_ref<pixel>(t, uvdst[pl] + h_off, nullptr, uvstride,
                                                       bw4, bh4, bx, by - 1, 1 + pl,
                                                       block_mv(n->mv[0]), &f->ref_pictures[nr].p,
                                                       nr, nf);
                        if (res) return res;
                    }
                    v_off = 2 * uvpx;
                }
                // The block's own part comes last, to the right of and below whatever the
                // neighbours filled.
                for (int pl = 0; pl < 2; pl++) {
                    res = predict_inter_ref<pixel>(t, uvdst[pl] + h_off + v_off, nullptr, uvstride,
                                                   bw4, bh4, bx, by, 1 + pl, b->mv[0], refp, r,
                                                   filter);
                    if (res) return res;
                }
            } else {
                // The size test is repeated in chroma units: an 8x8 luma block can be warped while
                // its 4x4 chroma cannot.
                if (imin(cbw4, cbh4) >= 2 && warp) {
                    for (int pl = 0; pl < 2; pl++) {
                        res = warp_predict_block<pixel>(t, uvdst[pl], nullptr, uvstride, bdim,
                                                        1 + pl, refp, wmp);
                        if (res) return res;
                    }
                } else {
                    for (int pl = 0; pl < 2; pl++) {
                        res = predict_inter_ref<pixel>(t, uvdst[pl], nullptr, uvstride, cpw4, cph4,
                                                       bx & ~ss_hor, by & ~ss_ver, 1 + pl,
                                                       b->mv[0], refp, r, filter);
                        if (res) return res;
                        if (b->motion_mode == MM_OBMC) {
                            res = overlapped_predict<pixel>(t, uvdst[pl], uvstride, bdim, 1 + pl,
                                                            bx4, by4, w4, h4);
                            if (res) return res;
                        }
                    }
                }
                if (b->interintra_kind)
                    for (int pl = 0; pl < 2; pl++)
                        interintra_blend<pixel>(t, b, bs, 1 + pl, uvdst[pl], uvstride,
                                                bx >> ss_hor, by >> ss_ver, cbw4, cbh4, ss_hor,
                                                ss_ver, lclass);
            }
        }
        // Kept for a later 4x4 block, whose top-left chroma quarter is predicted with it in pass
        // 0.
        t->split_4x4_filter = b->filter_pair;
    } else {
        // Both references are predicted into 16-bit intermediates of higher precision and combined
        // afterwards, so rounding happens only once.
        int16_t *const P[2] = {t->pred_scratch.compound_tmp[0], t->pred_scratch.compound_tmp[1]};
        const int filter = b->filter_pair % N_2D_FILTERS;
        const int r[2] = {ref_slot(b->ref_frame[0]), ref_slot(b->ref_frame[1])};
        const int global = b->inter_mode == GLOBALMV_GLOBALMV;
        const int sign = b->mask_sign & 1;
        const int wi = b->wedge_index & 15;
        const uint8_t *cmask = nullptr;

        for (int i = 0; i < 2; i++) {
            const quolt::Picture *const refp = &f->ref_pictures[r[i]].p;
            // The warp writes with a pitch of bw4 * 4 elements, which equals the packed rows of
            // the translational prediction, so the combining kernels can take either.
            if (global && f->gmv_warp_allowed[r[i]])
                res = warp_predict_block<pixel>(t, nullptr, P[i], bw4 * 4, bdim, 0, refp,
                                                &hdr->global_motion[r[i]]);
            else
                res = predict_inter_ref<pixel>(t, nullptr, P[i], 0, bw4, bh4, bx, by, 0, b->mv[i],
                                               refp, r[i], filter);
            if (res) return res;
        }
        const int w = bw4 * 4, h = bh4 * 4;
        switch (b->compound_type) {
        case COMP_INTER_WEIGHTED_AVG:
            // The weight depends on the pair of references, in this order.
            k->mc.w_avg(ydst, ystride, P[0], P[1], w, h, f->distance_weights[r[0]][r[1]], bdmax);
            break;
        case COMP_INTER_AVG:
            k->mc.avg(ydst, ystride, P[0], P[1], w, h, bdmax);
            break;
        case COMP_INTER_SEG:
            // Derives the mask from the difference of the two predictions and stores it at chroma
            // resolution while writing luma. The chroma loop needs that mask, so luma has to be
            // combined first.
            k->mc.w_mask[lclass](ydst, ystride, P[sign], P[1 - sign], w, h,
                                 t->pred_scratch.compound_mask, sign, bdmax);
            cmask = t->pred_scratch.compound_mask;
            break;
        default:
            // Luma always uses the mask with sign 0 and swaps the two predictions instead. Chroma
            // swaps them as well and picks its mask by sign.
            k->mc.mask(ydst, ystride, P[sign], P[1 - sign], w, h,
                       quolt_wedge_masks[bs][MASK_LAYOUT_FULL][0][wi], bdmax);
            cmask = quolt_wedge_masks[bs][lclass][sign][wi];
            break;
        }

        if (has_chroma) {
            const int cw = w >> ss_hor, ch = h >> ss_ver;
            for (int pl = 0; pl < 2; pl++) {
                // The intermediates are reused for each chroma plane, so every plane is combined
                // before the next one is predicted.
                for (int i = 0; i < 2; i++) {
                    const quolt::Picture *const refp = &f->ref_pictures[r[i]].p;
                    if (global && imin(cbw4, cbh4) >= 2 && f->gmv_warp_allowed[r[i]])
                        res = warp_predict_block<pixel>(t, nullptr, P[i], cw, bdim, 1 + pl, refp,
                                                        &hdr->global_motion[r[i]]);
                    else
                        res = predict_inter_ref<pixel>(t, nullptr, P[i], 0, bw4, bh4, bx, by,
                                                       1 + pl, b->mv[i], refp, r[i], filter);
                    if (res) return res;
                }
                switch (b->compound_type) {
                case COMP_INTER_WEIGHTED_AVG:
                    k->mc.w_avg(uvdst[pl], uvstride, P[0], P[1], cw, ch,
                                f->distance_weights[r[0]][r[1]], bdmax);
                    break;
                case COMP_INTER_AVG:
                    k->mc.avg(uvdst[pl], uvstride, P[0], P[1], cw, ch, bdmax);
                    break;
                default:
                    // Covers both the derived mask and the wedge, as cmask was set to the right
                    // one in the luma step.
                    k->mc.mask(uvdst[pl], uvstride, P[sign], P[1 - sign], cw, ch, cmask, bdmax);
                    break;
                }
            }
        }
    }

    // Residual.
    if (b->skip) {
        // Marks the whole block as having no coefficients, so that neighbours decoded later pick
        // the matching contexts.
        set_ctx(&a->luma_coef_ctx[bx4], QUOLT_COEF_CTX_NONE, bw4);
        set_ctx(&l->luma_coef_ctx[by4], QUOLT_COEF_CTX_NONE, bh4);
        if (has_chroma)
            for (int pl = 0; pl < 2; pl++) {
                set_ctx(&a->chroma_coef_ctx[pl][cbx4], QUOLT_COEF_CTX_NONE, cbw4);
                set_ctx(&l->chroma_coef_ctx[pl][cby4], QUOLT_COEF_CTX_NONE, cbh4);
            }
        return 0;
    }

    // Created only for blocks with a residual. Its quantiser table is null in pass 2, where no
    // coefficients are read.
    const CoefReaderEnv env = reader_env(t);
    const int ltx = b->max_luma_tx;
    const TxfmDimensions *const t_dim = &quolt_txfm_dimensions[ltx];
    const int tw = t_dim->w, th = t_dim->h;
    const int uvtx = b->uv_tx_size;
    const TxfmDimensions *const uv_dim = &quolt_txfm_dimensions[uvtx];
    const int uw = uv_dim->w, uh = uv_dim->h;
    const uint16_t split[2] = {b->tx_split0, b->tx_split1};
    const int cw4 = (w4 + ss_hor) >> ss_hor, ch4 = (h4 + ss_ver) >> ss_ver;
    pixel *const ybase = (pixel *)cur->data[0];

    // Follows the same order of regions, planes and transforms as the parse pass, which is what
    // keeps the coefficient cursor correct in pass 2.
    for (int init_y = 0; init_y < bh4; init_y += 16) {
        for (int init_x = 0; init_x < bw4; init_x += 16) {
            int y_off = init_y > 0;
            for (int y = init_y; y < imin(h4, init_y + 16); y += th, y_off++) {
                int x_off = init_x > 0;
                for (int x = init_x; x < imin(w4, init_x + 16); x += tw, x_off++) {
                    // The tree walker works from the worker's position, so it is set for each root
                    // transform and restored once the region's luma is done.
                    t->bx = bx + x;
                    t->by = by + y;
                    read_inter_tx_tree<pixel>(t, bs, b, &env, ltx, 0, split, x_off, y_off,
                                              ybase + 4 * ((ptrdiff_t)t->by * ypx + t->bx));
                }
            }
            t->bx = bx;
            t->by = by;

            if (!has_chroma) continue;
            const int cy_end = imin(ch4, (init_y + 16) >> ss_ver);
            const int cx_end = imin(cw4, (init_x + 16) >> ss_hor);
            for (int pl = 0; pl < 2; pl++) {
                for (int y = init_y >> ss_ver; y < cy_end; y += uh) {
                    for (int x = init_x >> ss_hor; x < cx_end; x += uw) {
                        t->bx = bx + (x << ss_hor);
                        t->by = by + (y << ss_ver);
                        coef_t<pixel> *cf;
                        int eob, txtp;
                        if (t->pass == 2) {
                            // Takes the same amount as the parse pass did for this chroma
                            // transform, whether or not it holds coefficients.
                            cf = take_coefs<pixel>(t, uw * uh * 16);
                            const CodedBlockInfo *const cbi = coded_block_info(t);
                            eob = cbi->eob[1 + pl];
                            txtp = cbi->tx_type[1 + pl];
                        } else {
                            cf = coef_scratch<pixel>(t);
                            // Starts from the luma type at the corresponding position. It is valid
                            // because the luma tree of this region has been read before its
                            // chroma.
                            uint8_t tt = t->tx_type_map[(by4 + (y << ss_ver)) * 32 + bx4 + (x << ss_hor)];
                            uint8_t cctx;
                            eob = read_coefs<pixel>(&env, &a->chroma_coef_ctx[pl][cbx4 + x],
                                                    &l->chroma_coef_ctx[pl][cby4 + y], uvtx, bs,
                                                    b, 0, 1 + pl, cf, &tt, &cctx);
                            txtp = tt;
                            set_ctx(&a->chroma_coef_ctx[pl][cbx4 + x], cctx,
                                    imin(uw, (f->frame_bw + ss_hor - t->bx) >> ss_hor));
                            set_ctx(&l->chroma_coef_ctx[pl][cby4 + y], cctx,
                                    imin(uh, (f->frame_bh + ss_ver - t->by) >> ss_ver));
                        }
                        // Prediction is already complete in the picture, so an all-zero transform
                        // needs no work.
                        if (eob >= 0)
                            k->itx.inv_txfm_add[uvtx][txtp](
                                uvdst[pl] + 4 * ((ptrdiff_t)y * uvpx + x), uvstride, cf, eob,
                                bdmax);
                    }
                }
            }
            t->bx = bx;
            t->by = by;
        }
    }
    return 0;
}

} // namespace

int quolt_recon_b_inter_8bpc(TileWorkerContext *t, int bs, const BlockRecord *b) {
    // Like the other entry points below, this fixes the sample type for a non-template caller and
    // passes the result through. The instance has to match the sample size of the frame, since
    // plane pointers are cast without a check.
    return recon_b_inter<uint8_t>(t, bs, b);
}
int quolt_recon_b_inter_16bpc(TileWorkerContext *t, int bs, const BlockRecord *b) {
    return recon_b_inter<uint16_t>(t, bs, b);
}

int quolt_predict_inter_ref_8bpc(TileWorkerContext *t, uint8_t *dst, int16_t *tmp,
                                 ptrdiff_t dst_stride, int bw4, int bh4, int bx, int by, int plane,
                                 BlockMv mv, const quolt::Picture *ref, int ref_index, int filter) {
    // Exactly one of dst and tmp is written: dst takes priority when it is set, so tmp may then be
    // null.
    return predict_inter_ref<uint8_t>(t, dst, tmp, dst_stride, bw4, bh4, bx, by, plane, mv, ref,
                                      ref_index, filter);
}
int quolt_predict_inter_ref_16bpc(TileWorkerContext *t, uint16_t *dst, int16_t *tmp,
                                  ptrdiff_t dst_stride, int bw4, int bh4, int bx, int by,
                                  int plane, BlockMv mv, const quolt::Picture *ref, int ref_index,
                                  int filter) {
    return predict_inter_ref<uint16_t>(t, dst, tmp, dst_stride, bw4, bh4, bx, by, plane, mv, ref,
                                       ref_index, filter);
}
int quolt_overlapped_predict_8bpc(TileWorkerContext *t, uint8_t *dst, ptrdiff_t dst_stride,
                                  const uint8_t *b_dim, int plane, int bx4, int by4, int w4,
                                  int h4) {
    return overlapped_predict<uint8_t>(t, dst, dst_stride, b_dim, plane, bx4, by4, w4, h4);
}
int quolt_overlapped_predict_16bpc(TileWorkerContext *t, uint16_t *dst, ptrdiff_t dst_stride,
                                   const uint8_t *b_dim, int plane, int bx4, int by4, int w4,
                                   int h4) {
    return overlapped_predict<uint16_t>(t, dst, dst_stride, b_dim, plane, bx4, by4, w4, h4);
}
int quolt_warp_predict_block_8bpc(TileWorkerContext *t, uint8_t *dst, int16_t *tmp,
                                  ptrdiff_t dst_stride, const uint8_t *b_dim, int plane,
                                  const quolt::Picture *ref, const quolt::WmParams *params) {
    // The meaning of dst_stride depends on the output: bytes when dst is set, 16-bit elements when
    // the result goes to tmp.
    return warp_predict_block<uint8_t>(t, dst, tmp, dst_stride, b_dim, plane, ref, params);
}
int quolt_warp_predict_block_16bpc(TileWorkerContext *t, uint16_t *dst, int16_t *tmp,
                                   ptrdiff_t dst_stride, const uint8_t *b_dim, int plane,
                                   const quolt::Picture *ref, const quolt::WmParams *params) {
    return warp_predict_block<uint16_t>(t, dst, tmp, dst_stride, b_dim, plane, ref, params);
}
