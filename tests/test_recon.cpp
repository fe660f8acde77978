// Coefficient reader: against a direct transcription of the AV1 coefficient
// syntax, its CDF selection and the dequantisation of the reconstruction
// process (tables from the AV1 reference text), on random tile bytes. Both
// readers decode from their own copy of the same symbol decoder and CDF set;
// they must agree on the coefficients, the end of block, the transform type,
// the context byte, every adapted CDF and the final decoder position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdf.h"
#include "dequant_tables.h"
#include "msac.h"
#include "qm.h"
#include "recon.h"
#include "support/av1_text.h"
#include "support/decoder_fixture.h"
#include "tables.h"
#include "kernel_context.h"
#include "ipred.h"
#include "itx.h"
#include "support/records.h"
#include "support/rng.h"
#include "support/symbol_encoder.h"

namespace {

using Rng = quolt_test::SplitMix;

// ---- tables of the AV1 reference text ---------------------------------------

struct Av1Tables {
    // Indexed by transform size. Sizes with a 64-sample side keep empty vectors here, and the row
    // and column scans are filled in for sizes up to 16x16, so get_scan() must redirect or avoid
    // the others.
    std::vector<int> scan_default[19], scan_mrow[19], scan_mcol[19];
    std::vector<int> tx_w, tx_h, tx_wl, tx_hl, sqr, sqr_up, adjusted;
    std::vector<int> base_ctx_offset, sig_ref, mag_ref;
    std::vector<int> intra_inv1, intra_inv2, inter_inv1, inter_inv2, inter_inv3;
    std::vector<int> in_set_intra, in_set_inter, mode_to_txfm, filter_to_dir;
    std::vector<int> qm, qm_offset;
    bool ok = false;
};

bool load(const char *name, std::vector<int> *v) { return quolt_test_av1_table(name, v); }

// Loads everything on the first call and returns the same object afterwards. The flag is set
// before loading, so a failed load is remembered too and not tried again; callers must check ok
// before they index any table. The && chain stops at the first table that does not load, leaving
// the later ones empty.
const Av1Tables &av1_tables() {
    static Av1Tables T;
    static bool tried = false;
    if (tried) return T;
    tried = true;
    bool ok = load("Tx_Width", &T.tx_w) && load("Tx_Height", &T.tx_h) &&
              load("Tx_Width_Log2", &T.tx_wl) && load("Tx_Height_Log2", &T.tx_hl) &&
              load("Tx_Size_Sqr", &T.sqr) && load("Tx_Size_Sqr_Up", &T.sqr_up) &&
              load("Adjusted_Tx_Size", &T.adjusted) &&
              load("Coeff_Base_Ctx_Offset", &T.base_ctx_offset) &&
              load("Sig_Ref_Diff_Offset", &T.sig_ref) &&
              load("Mag_Ref_Offset_With_Tx_Class", &T.mag_ref) &&
              load("Tx_Type_Intra_Inv_Set1", &T.intra_inv1) &&
              load("Tx_Type_Intra_Inv_Set2", &T.intra_inv2) &&
              load("Tx_Type_Inter_Inv_Set1", &T.inter_inv1) &&
              load("Tx_Type_Inter_Inv_Set2", &T.inter_inv2) &&
              load("Tx_Type_Inter_Inv_Set3", &T.inter_inv3) &&
              load("Tx_Type_In_Set_Intra", &T.in_set_intra) &&
              load("Tx_Type_In_Set_Inter", &T.in_set_inter) &&
              load("Mode_To_Txfm", &T.mode_to_txfm) &&
              load("Filter_Intra_Mode_To_Intra_Dir", &T.filter_to_dir) &&
              load("Quantizer_Matrix", &T.qm) && load("Qm_Offset", &T.qm_offset);
    // Scans by transform size, as get_scan() picks them.
    static const char *const dims[19] = {"4x4",   "8x8",   "16x16", "32x32", "64x64",
                                         "4x8",   "8x4",   "8x16",  "16x8",  "16x32",
                                         "32x16", "32x64", "64x32", "4x16",  "16x4",
                                         "8x32",  "32x8",  "16x64", "64x16"};
    for (int t = 0; ok && t < 19; t++) {
        char name[64];
        const int w = T.tx_w[t], h = T.tx_h[t];
        if (w == 64 || h == 64) continue; // resolved in get_scan()
        snprintf(name, sizeof name, "Default_Scan_%s", dims[t]);
        ok = load(name, &T.scan_default[t]);
        // Row and column scans serve the one-dimensional transform types. With a 32-sample side
        // get_tx_set() leaves either DCT alone or the two-type inter set 3, so those sizes need
        // just the default scan.
        if (ok && w <= 16 && h <= 16) {
            snprintf(name, sizeof name, "Mrow_Scan_%s", dims[t]);
            ok = load(name, &T.scan_mrow[t]);
            snprintf(name, sizeof name, "Mcol_Scan_%s", dims[t]);
            ok = ok && load(name, &T.scan_mcol[t]);
        }
    }
    T.ok = ok;
    return T;
}

// ---- the AV1 coefficient syntax, transcribed --------------------------------

enum { REF_TX_32X32 = 3, REF_TX_16X16 = 2, REF_IDTX = 9 };
// Intra and inter sets share the numbers 1 and 2 but mean different type lists, so a set number is
// meaningful only together with is_inter. Zero means that no type is read.
enum { TX_SET_DCTONLY = 0, TX_SET_INTRA_1 = 1, TX_SET_INTRA_2 = 2, TX_SET_INTER_1 = 1,
       TX_SET_INTER_2 = 2, TX_SET_INTER_3 = 3 };

// Decodes one transform block. The caller fills the inputs, including all sixteen entries of the
// four context arrays, which have no initial value, then calls coeffs() and reads the outputs. The
// decoder and CDF set are borrowed and changed in place, so consecutive blocks continue from the
// same state when given the same pointers.
struct RefCoefs {
    const Av1Tables &T;
    MsacState *ms;
    CdfSet *cdf;

    // Inputs.
    int plane = 0, txSz = 0, is_inter = 0, subsampling_x = 0, subsampling_y = 0;
    int Lossless = 0, qindex = 0, reduced_tx_set = 0;
    int YMode = 0, use_filter_intra = 0, filter_intra_mode = 0, UVMode = 0;
    int luma_tx_type = 0;            // TxTypes[] where an inter chroma transform starts
    int bw = 0, bh = 0;              // MiSize in samples
    // Entries at or past these counts are ignored by the context functions whatever they hold. The
    // counts may exceed the transform size, since the loops are also bounded by the transform.
    int inside_w4 = 16, inside_h4 = 16; // entries of the context arrays before maxX4 / maxY4
    // Levels are the capped sums of an earlier block (culLevel). The DC entries are 0 for no DC
    // coefficient, 1 for a negative one and 2 for a positive one, the same coding as dcCategory.
    int AboveLevel[16], AboveDc[16], LeftLevel[16], LeftDc[16];
    int dcQ = 0, acQ = 0, qmLevel = 15, BitDepth = 8;

    // Outputs.
    int64_t Quant[1024];
    int64_t Dequant[32][32];
    int culLevel = 0, dcCategory = 0, TxType = 0, PlaneTxType = 0;
    // Number of zero bits before the terminating one in the longest prefix read, capped at 32.
    // Tests use it to confirm that the intended case was really reached.
    int longest_golomb = 0;

    RefCoefs(const Av1Tables &t, MsacState *m, CdfSet *c) : T(t), ms(m), cdf(c) {}

    // nsyms is the number of symbols, while the multi-symbol decoder takes one less than that.
    // Two-symbol CDFs go through the separate boolean routine. Both may adapt c, so a wrong
    // context shows up in the final CDF comparison even if the decoded value happened to match.
    unsigned S(uint16_t *c, int nsyms) {
        return nsyms == 2 ? quolt_msac_decode_bool_adapt_c(ms, c)
                          : quolt_msac_decode_symbol_adapt_c(ms, c, (size_t)(nsyms - 1));
    }
    unsigned L1() { return quolt_msac_decode_bool_equi_c(ms); }

    // The order of the tests matters. For 16x32 the smaller square is 16x16 and the larger 32x32:
    // the larger decides first, giving set 3 for inter and DCT only for intra. For 8x16 the
    // smaller square is 8x8 and the larger 16x16, which gives set 1 either way unless the reduced
    // set is on.
    int get_tx_set(int t) const {
        const int sq = T.sqr[t], up = T.sqr_up[t];
        if (up > REF_TX_32X32) return TX_SET_DCTONLY;
        if (is_inter) {
            if (reduced_tx_set || up == REF_TX_32X32) return TX_SET_INTER_3;
            if (sq == REF_TX_16X16) return TX_SET_INTER_2;
            return TX_SET_INTER_1;
        }
        if (up == REF_TX_32X32) return TX_SET_DCTONLY;
        if (reduced_tx_set) return TX_SET_INTRA_2;
        if (sq == REF_TX_16X16) return TX_SET_INTRA_2;
        return TX_SET_INTRA_1;
    }
    int is_tx_type_in_set(int set, int type) const {
        return is_inter ? T.in_set_inter[set * 16 + type] : T.in_set_intra[set * 16 + type];
    }
    // Reads the luma type. The symbol is an index within the set, which the inverse table turns
    // into a type number. With qindex 0 or a DCT-only size nothing is consumed from the bitstream,
    // so reading here by mistake would shift every later symbol.
    void transform_type() {
        const int set = get_tx_set(txSz);
        if (set > 0 && qindex > 0) {
            const int sq = T.sqr[txSz];
            if (is_inter) {
                if (set == TX_SET_INTER_1)
                    TxType = T.inter_inv1[S(cdf->mode.inter_tx_type_set1[sq], 16)];
                else if (set == TX_SET_INTER_2)
                    TxType = T.inter_inv2[S(cdf->mode.inter_tx_type_set2, 12)];
                else
                    TxType = T.inter_inv3[S(cdf->mode.inter_tx_type_set3[sq], 2)];
            } else {
                // The CDF is chosen by a prediction direction. Filter intra has no direction of
                // its own in YMode, so its filter mode is mapped to one first.
                const int intraDir = use_filter_intra ? T.filter_to_dir[filter_intra_mode] : YMode;
                // Intra set 1 is reached with a smaller square of 4x4 or 8x8, so sq is 0 or 1
                // there; set 2 can see sq from 0 to 2.
                if (set == TX_SET_INTRA_1)
                    TxType = T.intra_inv1[S(cdf->mode.intra_tx_type_set1[sq][intraDir], 7)];
                else
                    TxType = T.intra_inv2[S(cdf->mode.intra_tx_type_set2[sq][intraDir], 5)];
            }
        } else {
            TxType = 0;
        }
    }
    // Gives the type really used in this plane. Luma takes the type just read, inter chroma takes
    // the co-located luma type and intra chroma derives one from its mode. A derived type that the
    // chroma size's own set does not contain falls back to 0. Lossless also returns 0 here; the
    // tests substitute WHT_WHT when they compare types.
    int compute_tx_type() const {
        if (Lossless || T.sqr_up[txSz] > REF_TX_32X32) return 0;
        const int txSet = get_tx_set(txSz);
        if (plane == 0) return TxType;
        const int t = is_inter ? luma_tx_type : T.mode_to_txfm[UVMode];
        return is_tx_type_in_set(txSet, t) ? t : 0;
    }
    // The class number also selects the row group in the neighbour offset tables, so these values
    // must not be renumbered. Type 9, the identity transform, belongs to class 0 like the
    // two-dimensional types.
    static int get_tx_class(int t) {
        if (t == 10 || t == 12 || t == 14) return 2; // TX_CLASS_VERT
        if (t == 11 || t == 13 || t == 15) return 1; // TX_CLASS_HORIZ
        return 0;
    }
    // The two 16x64 shapes must be tested before the general 64 case: their larger square is 64x64
    // as well, but their coefficients fill 16x32 or 32x16 and not 32x32. The last two lookups of
    // row and column scans rely on the type being absent from sets for sizes above 16.
    const int *get_scan() const {
        static std::vector<int> dummy;
        if (txSz == 17) return T.scan_default[9].data();  // TX_16X64: 16x32
        if (txSz == 18) return T.scan_default[10].data(); // TX_64X16: 32x16
        if (T.sqr_up[txSz] == 4) return T.scan_default[3].data();
        if (PlaneTxType == REF_IDTX) return T.scan_default[txSz].data();
        const int preferRow = PlaneTxType == 10 || PlaneTxType == 12 || PlaneTxType == 14;
        const int preferCol = PlaneTxType == 11 || PlaneTxType == 13 || PlaneTxType == 15;
        if (preferRow) return T.scan_mrow[txSz].data();
        if (preferCol) return T.scan_mcol[txSz].data();
        return T.scan_default[txSz].data();
    }

    // Luma returns 0 to 6 from the largest neighbouring levels, chroma returns 7 to 12 from
    // whether either side has anything coded. The comparison with the block size is made in the
    // plane's own samples.
    int all_zero_ctx() const {
        const int w = T.tx_w[txSz], h = T.tx_h[txSz], w4 = w >> 2, h4 = h >> 2;
        int pbw = bw, pbh = bh;
        // A 4-sample luma side still has a 4-sample chroma side after subsampling, because one
        // chroma block then covers several luma blocks.
        if (plane > 0) pbw = std::max(4, bw >> subsampling_x), pbh = std::max(4, bh >> subsampling_y);
        if (plane == 0) {
            int top = 0, left = 0;
            for (int k = 0; k < w4; k++)
                if (k < inside_w4) top = std::max(top, AboveLevel[k]);
            for (int k = 0; k < h4; k++)
                if (k < inside_h4) left = std::max(left, LeftLevel[k]);
            top = std::min(top, 255);
            left = std::min(left, 255);
            // A transform that covers the whole block uses context 0 and ignores its neighbours.
            // Otherwise level 3 is the threshold: top 5 and left 2 give 5, top 0 and left 5 give
            // 3, and top 4 and left 9 give 6.
            if (pbw == w && pbh == h) return 0;
            if (top == 0 && left == 0) return 1;
            if (top == 0 || left == 0) return 2 + (std::max(top, left) > 3);
            if (std::max(top, left) <= 3) return 4;
            if (std::min(top, left) <= 3) return 5;
            return 6;
        }
        // For chroma only the presence of coefficients counts. Level and DC entries are merged,
        // and a transform smaller than its block moves to the second group of three: with one side
        // coded that is 7 + 1 + 3 = 11.
        int above = 0, left = 0;
        for (int i = 0; i < w4; i++)
            if (i < inside_w4) above |= AboveLevel[i] | AboveDc[i];
        for (int i = 0; i < h4; i++)
            if (i < inside_h4) left |= LeftLevel[i] | LeftDc[i];
        int ctx = 7 + (above != 0) + (left != 0);
        if (pbw * pbh > w * h) ctx += 3;
        return ctx;
    }

    int get_coeff_base_ctx(int pos, int c, int isEob) const {
        const int adj = T.adjusted[txSz];
        const int bwl = T.tx_wl[adj], width = 1 << bwl, height = T.tx_h[adj];
        const int txType = PlaneTxType;
        // The last coefficient is classed by its scan index c, not by its position. In an 8x8
        // transform, index 0 gives 38, 1 to 8 give 39, 9 to 16 give 40 and higher ones 41;
        // coeffs() subtracts 38 to obtain rows 0 to 3.
        if (isEob) {
            if (c == 0) return 42 - 4;
            if (c <= (height << bwl) / 8) return 42 - 3;
            if (c <= (height << bwl) / 4) return 42 - 2;
            return 42 - 1;
        }
        const int txClass = get_tx_class(txType);
        const int row = pos >> bwl, col = pos - (row << bwl);
        int mag = 0;
        // Sums up to five neighbours, each capped at 3. Neighbours outside the transform are
        // skipped, and those not coded count as zero because Quant was cleared beforehand. Levels
        // 3, 2 and 1 sum to 6 and give (6 + 1) >> 1 = 3.
        for (int idx = 0; idx < 5; idx++) {
            const int refRow = row + T.sig_ref[(txClass * 5 + idx) * 2 + 0];
            const int refCol = col + T.sig_ref[(txClass * 5 + idx) * 2 + 1];
            if (refRow >= 0 && refCol >= 0 && refRow < height && refCol < width)
                mag += (int)std::min<int64_t>(std::llabs(Quant[(refRow << bwl) + refCol]), 3);
        }
        const int ctx = std::min((mag + 1) >> 1, 4);
        if (txClass == 0) {
            if (row == 0 && col == 0) return 0;
            // Two-dimensional types add an offset by position; rows and columns from 4 onward
            // share the last entry. The offset table is indexed by the real transform size, while
            // the geometry above uses the size clamped to 32.
            return ctx + T.base_ctx_offset[(txSz * 5 + std::min(row, 4)) * 5 + std::min(col, 4)];
        }
        const int idx = txClass == 2 ? row : col;
        // One-dimensional types depend on the distance along a single axis. Each of the three
        // groups spans five contexts, so distance 1 with ctx 3 gives 34, and all distances from 2
        // up start at 36.
        static const int pos_offset[3] = {26, 31, 36};
        return ctx + pos_offset[std::min(idx, 2)];
    }

    // Context for the level increments. Three neighbours capped at 15 are summed and halved to 0
    // to 6, then moved by 7 or 14 depending on position. In class 0, neighbours 3, 4 and 0 at row
    // 1, column 1 give (7 + 1) >> 1 = 4, plus 7 is 11. Position 0 is tested before the class and
    // has its own group.
    int br_ctx(int pos) const {
        const int adj = T.adjusted[txSz];
        const int bwl = T.tx_wl[adj], txw = T.tx_w[adj], txh = T.tx_h[adj];
        const int row = pos >> bwl, col = pos - (row << bwl);
        int mag = 0;
        const int txClass = get_tx_class(PlaneTxType);
        for (int idx = 0; idx < 3; idx++) {
            const int refRow = row + T.mag_ref[(txClass * 3 + idx) * 2 + 0];
            const int refCol = col + T.mag_ref[(txClass * 3 + idx) * 2 + 1];
            if (refRow >= 0 && refCol >= 0 && refRow < txh && refCol < (1 << bwl))
                mag += (int)std::min<int64_t>(Quant[refRow * txw + refCol], 15);
        }
        mag = std::min((mag + 1) >> 1, 6);
        if (pos == 0) return mag;
        if (txClass == 0) return (row < 2 && col < 2) ? mag + 7 : mag + 14;
        if (txClass == 1) return col == 0 ? mag + 7 : mag + 14;
        return row == 0 ? mag + 7 : mag + 14;
    }

    // Each neighbour votes with the sign of its DC coefficient and the majority selects the
    // context: 1 for mostly negative, 2 for mostly positive, 0 for a tie or no votes. Two
    // negatives and one positive sum to -1 and give 1.
    int dc_sign_ctx() const {
        const int w4 = T.tx_w[txSz] >> 2, h4 = T.tx_h[txSz] >> 2;
        int dcSign = 0;
        for (int k = 0; k < w4; k++)
            if (k < inside_w4) dcSign += AboveDc[k] == 1 ? -1 : AboveDc[k] == 2 ? 1 : 0;
        for (int k = 0; k < h4; k++)
            if (k < inside_h4) dcSign += LeftDc[k] == 1 ? -1 : LeftDc[k] == 2 ? 1 : 0;
        return dcSign < 0 ? 1 : dcSign > 0 ? 2 : 0;
    }

    // coeffs(): returns eob (the number of coefficients up to the last).
    int coeffs() {
        CoefCdfs *const cc = &cdf->coef;
        // The rounded-up mean of the two square size indices. 4x16 has squares 0 and 2 and gives
        // 1; 8x16 has 1 and 2 and gives 2; 64x64 gives 4.
        const int txSzCtx = (T.sqr[txSz] + T.sqr_up[txSz] + 1) >> 1;
        const int ptype = plane > 0;
        // Clearing is part of the algorithm: the context functions look at neighbours that may lie
        // past the end of block, and reconstruct_dequant() reads the whole transform.
        for (int c = 0; c < 1024; c++) Quant[c] = 0;
        memset(Dequant, 0, sizeof Dequant);
        int eob = 0;
        culLevel = 0;
        dcCategory = 0;
        const int all_zero = (int)S(cc->txb_skip[txSzCtx][all_zero_ctx()], 2);
        if (all_zero) {
            // An empty luma block must record type 0, because the residual reader stores TxType
            // for inter chroma blocks to look up later.
            if (plane == 0) TxType = 0;
            PlaneTxType = compute_tx_type();
        } else {
            // The type comes before the end of block since its class selects the end-of-block CDF
            // and the scan. Chroma reads no type and derives it in compute_tx_type().
            if (plane == 0) transform_type();
            PlaneTxType = compute_tx_type();
            const int *const scan = get_scan();
            // Picks the CDF by the number of coefficients. 4x4 gives 2 + 2 - 4 = 0 for 16
            // coefficients, 8x16 gives 3, and 64x64 is clamped to 5 + 5 - 4 = 6 for 1024.
            const int eobMultisize = std::min(T.tx_wl[txSz], 5) + std::min(T.tx_hl[txSz], 5) - 4;
            const int ctx = get_tx_class(PlaneTxType) == 0 ? 0 : 1;
            int eobPt;
            switch (eobMultisize) {
            case 0: eobPt = (int)S(cc->eob_pt_16[ptype][ctx], 5) + 1; break;
            case 1: eobPt = (int)S(cc->eob_pt_32[ptype][ctx], 6) + 1; break;
            case 2: eobPt = (int)S(cc->eob_pt_64[ptype][ctx], 7) + 1; break;
            case 3: eobPt = (int)S(cc->eob_pt_128[ptype][ctx], 8) + 1; break;
            case 4: eobPt = (int)S(cc->eob_pt_256[ptype][ctx], 9) + 1; break;
            case 5: eobPt = (int)S(cc->eob_pt_512[ptype], 10) + 1; break;
            default: eobPt = (int)S(cc->eob_pt_1024[ptype], 11) + 1; break;
            }
            // eobPt names a range and the extra bits a place inside it. For eobPt 5 the base is 9;
            // the adaptive bit adds 4 and two plain bits add 2 and 1, so the range is 9 to 16.
            // Values 1 and 2 are exact and read no extra bits.
            eob = eobPt < 2 ? eobPt : (1 << (eobPt - 2)) + 1;
            int eobShift = std::max(-1, eobPt - 3);
            if (eobShift >= 0) {
                // The library's eob_extra rows are numbered by eobPt - 1.
                if (S(cc->eob_extra[txSzCtx][ptype][eobPt - 3 + 2], 2)) eob += 1 << eobShift;
                for (int i = 1; i < std::max(0, eobPt - 2); i++) {
                    eobShift = std::max(0, eobPt - 2) - 1 - i;
                    if (L1()) eob += 1 << eobShift;
                }
            }
            // Magnitudes are read from the last coefficient back to the first, so that the
            // neighbours used by the contexts are already known.
            for (int c = eob - 1; c >= 0; c--) {
                const int pos = scan[c];
                int level;
                // The last coefficient cannot be zero, so its symbol has three values for levels 1
                // to 3. The other positions use four values and may be zero.
                if (c == eob - 1)
                    level = (int)S(cc->coeff_base_eob[txSzCtx][ptype][get_coeff_base_ctx(pos, c, 1) - 42 + 4], 3) + 1;
                else
                    level = (int)S(cc->coeff_base[txSzCtx][ptype][get_coeff_base_ctx(pos, c, 0)], 4);
                if (level > 2) {
                    // At most four increments of up to 3 are read, and one below 3 ends the run.
                    // Starting from 3, the level therefore stops at 15, which is also the value
                    // that announces a Golomb extension.
                    for (int idx = 0; idx < 12 / 3; idx++) {
                        const int br = (int)S(cc->coeff_br[std::min(txSzCtx, 3)][ptype][br_ctx(pos)], 4);
                        level += br;
                        if (br < 3) break;
                    }
                }
                Quant[pos] = level;
            }
            // Signs and extensions form a second pass in forward scan order. Mixing them into the
            // first pass would change both the bit order and the contexts, which must see
            // magnitudes of at most 15.
            for (int c = 0; c < eob; c++) {
                const int pos = scan[c];
                int sign = 0;
                // Zero coefficients have no sign bit. The sign at scan index 0 is coded with an
                // adaptive CDF and a neighbour context, all others as plain bits.
                if (Quant[pos] != 0) sign = c == 0 ? (int)S(cc->dc_sign[ptype][dc_sign_ctx()], 2) : (int)L1();
                if (Quant[pos] > 14) {
                    // The prefix is limited to 32 zeros (33 bits read at most).
                    int length = 0, bit;
                    do {
                        length++;
                        bit = (int)L1();
                    } while (!bit && length < 33);
                    longest_golomb = std::max(longest_golomb, length - 1);
                    // The terminating one bit is the top bit of x and is followed by as many bits
                    // as there were zeros. Bits 0 0 1 0 1 give x = 5 and a level of 5 + 14 = 19.
                    // The shortest code, a single 1, leaves the level at 15. With 32 suffix bits x
                    // needs 33 bits, hence the 64-bit type.
                    uint64_t x = 1;
                    for (int i = length - 2; i >= 0; i--) x = (x << 1) | L1();
                    Quant[pos] = (int64_t)x + 12 + 2;
                }
                // This must precede the mask below: a long extension may have its low 20 bits all
                // zero, and the DC category still records the coded sign.
                if (pos == 0 && Quant[pos] > 0) dcCategory = sign ? 1 : 2;
                Quant[pos] &= 0xFFFFF;
                // Sums magnitudes, so it has to run before the sign is applied. 1024 levels below
                // 2^20 stay under 2^30, so the int cannot overflow before the cap at 63.
                culLevel += (int)Quant[pos];
                if (sign) Quant[pos] = -Quant[pos];
            }
            culLevel = std::min(63, culLevel);
        }
        // Also runs for an empty block, where it yields zeros everywhere.
        reconstruct_dequant();
        return eob;
    }

    // Turns the signed levels into the values the library should store. The step size is weighted
    // first, then the product is masked, divided by the size factor and clamped; changing that
    // order changes the result for large levels.
    void reconstruct_dequant() {
        const int t = txSz;
        // Large transforms carry a scale factor: 2 for 32x32, 16x32, 16x64 and their transposes, 4
        // for 64x64, 32x64 and 64x32.
        const int dqDenom = (t == 3 || t == 9 || t == 10 || t == 17 || t == 18) ? 2
                            : (t == 4 || t == 11 || t == 12)                       ? 4
                                                                                    : 1;
        const int tw = std::min(32, T.tx_w[t]), th = std::min(32, T.tx_h[t]);
        for (int i = 0; i < th; i++)
            for (int j = 0; j < tw; j++) {
                const int64_t q = (i == 0 && j == 0) ? dcQ : acQ;
                int64_t q2 = q;
                // The matrix is skipped for the identity and one-dimensional types, which are
                // numbered from 9. A weight of 32 is neutral; a step of 100 with weight 43 becomes
                // (4300 + 16) >> 5 = 134.
                if (qmLevel < 15 && PlaneTxType < REF_IDTX)
                    q2 = (q * T.qm[(qmLevel * 2 + (plane > 0)) * 3344 + T.qm_offset[t] + i * tw + j] + 16) >> 5;
                const int64_t dq = Quant[i * tw + j] * q2;
                const int64_t sign = dq < 0 ? -1 : 1;
                // The mask acts on the magnitude, not on the two's complement value, and the
                // division rounds towards zero: -7 with a factor of 2 gives -3.
                const int64_t dq2 = sign * ((dq < 0 ? -dq : dq) & 0xFFFFFF) / dqDenom;
                // The range is that of a signed value of BitDepth + 8 bits: -32768 to 32767 for 8
                // bits, which just fits the int16_t coefficients of that reader.
                const int64_t lim = (int64_t)1 << (7 + BitDepth);
                Dequant[i][j] = std::min(std::max(dq2, -lim), lim - 1);
            }
    }
};

// ---- test driver -----------------------------------------------------------

// Zeroes the padding of CDF arrays (the vector decoding routines may rewrite
// it) so that two sets can be compared whole.
void clear_padding(uint16_t *p, int count, int width, int nsym) {
    for (int i = 0; i < count; i++)
        for (int e = nsym; e < width; e++) p[i * width + e] = 0;
}
// Has to be applied to both sets after decoding and before memcmp. The counts are the products of
// the leading dimensions, for example 5 * 2 * 4 rows for the size, plane type and context of
// coeff_base_eob. A change to the shape of one of these arrays must be repeated here.
void clear_padding(CdfSet *s) {
    CoefCdfs *c = &s->coef;
    clear_padding(&c->eob_pt_16[0][0][0], 4, 8, 5);
    clear_padding(&c->eob_pt_32[0][0][0], 4, 8, 6);
    clear_padding(&c->eob_pt_64[0][0][0], 4, 8, 7);
    clear_padding(&c->eob_pt_256[0][0][0], 4, 16, 9);
    clear_padding(&c->eob_pt_512[0][0], 2, 16, 10);
    clear_padding(&c->eob_pt_1024[0][0], 2, 16, 11);
    clear_padding(&c->coeff_base_eob[0][0][0][0], 5 * 2 * 4, 4, 3);
    ModeCdfs *m = &s->mode;
    clear_padding(&m->intra_tx_type_set1[0][0][0], 2 * 13, 8, 7);
    clear_padding(&m->intra_tx_type_set2[0][0][0], 3 * 13, 8, 5);
    clear_padding(&m->inter_tx_type_set2[0], 1, 16, 12);
}

// Everything one transform block needs, in the library's own terms; run_case() translates it for
// the reference. Layout 1 halves chroma in both directions, 2 only horizontally, and 3 not at all.
struct CoefCase {
    int tx, bs, plane, intra, layout, bpc;
    int lossless, qidx, reduced;
    // y_mode 13 selects filter intra, and y_angle then holds the filter mode 0 to 4 instead of an
    // angle of -3 to 3.
    int y_mode, y_angle, uv_mode, luma_type;
    int qm_level;                  // 15: none
    int dc_q, ac_q;
    int inside_w4, inside_h4;      // context entries inside the frame
    // The low six bits of a context byte are the level and the top two the DC sign: 0 negative, 1
    // none, 2 positive.
    uint8_t above[16], left[16];   // library context bytes
    int garbage_above[16], garbage_left[16]; // what the reference sees past the frame edge
};

// A random case: a transform that fits its block in the plane.
CoefCase random_case(Rng &r, int high_bitdepth) {
    CoefCase c{};
    // Draws until the transform fits the block in its plane. The table dimensions are in units of
    // 4 samples, so the products are compared in samples and a chroma width above 8 units means
    // 64.
    for (;;) {
        c.bs = r.below(N_BS_SIZES);
        c.layout = 1 + r.below(3);
        c.plane = r.below(3);
        c.tx = r.below(N_RECT_TX_SIZES);
        const int bw = 4 * quolt_block_dimensions[c.bs][0], bh = 4 * quolt_block_dimensions[c.bs][1];
        const TxfmDimensions &d = quolt_txfm_dimensions[c.tx];
        const int ssx = c.layout != 3, ssy = c.layout == 1;
        const int pbw = c.plane ? std::max(4, bw >> ssx) : bw;
        const int pbh = c.plane ? std::max(4, bh >> ssy) : bh;
        if (4 * d.w > pbw || 4 * d.h > pbh) continue;
        if (c.plane && (d.w > 8 || d.h > 8)) continue; // chroma transforms stop at 32
        break;
    }
    c.bpc = high_bitdepth ? (r.below(2) ? 10 : 12) : 8;
    c.intra = r.below(2);
    c.lossless = r.below(16) == 0;
    // Lossless forces qidx 0. One in eight lossy cases also has qidx 0, which checks that the
    // transform type is not read although the block is not lossless.
    c.qidx = c.lossless ? 0 : (r.below(8) == 0 ? 0 : 1 + r.below(255));
    c.reduced = r.below(4) == 0;
    c.y_mode = r.below(14);
    c.y_angle = c.y_mode == 13 ? r.below(5) : r.below(7) - 3;
    c.uv_mode = r.below(14);
    c.luma_type = r.below(16);
    // About one lossy case in three uses a matrix; lossless cases never do.
    c.qm_level = (c.lossless || r.below(3)) ? 15 : r.below(15);
    const int q = r.below(256), bd = c.bpc == 8 ? 0 : c.bpc == 10 ? 1 : 2;
    c.dc_q = quolt_dq_tbl[bd][q][0];
    c.ac_q = quolt_dq_tbl[bd][q][1];
    // Steps anywhere in the 16-bit range, beyond real table entries in many cases, exercise the
    // 24-bit mask and the clamp together with large levels.
    if (r.below(8) == 0) c.dc_q = 1 + r.below(65535), c.ac_q = 1 + r.below(65535); // extremes
    const int w4 = quolt_txfm_dimensions[c.tx].w, h4 = quolt_txfm_dimensions[c.tx].h;
    // In one case out of four the transform may cross the frame edge. At least one entry stays
    // inside.
    c.inside_w4 = r.below(4) ? w4 : 1 + r.below(w4);
    c.inside_h4 = r.below(4) ? h4 : 1 + r.below(h4);
    const int sparse = r.below(3); // 0: all none, 1: mixed, 2: all coded
    for (int i = 0; i < 16; i++) {
        for (int side = 0; side < 2; side++) {
            uint8_t v = QUOLT_COEF_CTX_NONE;
            // Levels are drawn below 4 in two cases out of three, so that both sides of the
            // threshold of 3 in the all-zero context are met often.
            if (sparse == 2 || (sparse == 1 && r.below(2)))
                v = (uint8_t)((r.below(3) << 6) | (r.below(3) ? r.below(4) : r.below(64)));
            (side ? c.left : c.above)[i] = v;
            const int g = (r.below(3) << 6) | r.below(64);
            (side ? c.garbage_left : c.garbage_above)[i] = g;
        }
    }
    return c;
}

// The coefficient type chooses the reader. The library is given no count of entries inside the
// frame, so the bytes past the edge are filled with the empty context. The reference gets
// arbitrary values there plus the count; equal results show that the two ways of handling the edge
// agree.
template <typename coef>
int lib_read(const CoefReaderEnv *env, const CoefCase &c, const BlockRecord *b, coef *cf,
             uint8_t *txtp, uint8_t *ctx) {
    uint8_t above[16], left[16];
    for (int i = 0; i < 16; i++) {
        above[i] = i < c.inside_w4 ? c.above[i] : (uint8_t)QUOLT_COEF_CTX_NONE;
        left[i] = i < c.inside_h4 ? c.left[i] : (uint8_t)QUOLT_COEF_CTX_NONE;
    }
    if constexpr (sizeof(coef) == 2)
        return quolt_read_tx_coefs_8bpc(env, above, left, c.tx, c.bs, b, c.intra, c.plane, cf, txtp, ctx);
    else
        return quolt_read_tx_coefs_16bpc(env, above, left, c.tx, c.bs, b, c.intra, c.plane, cf, txtp, ctx);
}

// Decodes case c from the same data and CDFs with both readers and compares
// everything. `golomb` receives the longest Golomb prefix the reference read.
template <typename coef>
void run_case(const CoefCase &c, const uint8_t *data, size_t size, const CdfSet &cdf0,
              int disable_update, const char *what, int *golomb = nullptr) {
    const Av1Tables &T = av1_tables();
    // Static and overwritten from cdf0 on each call, so no adaptation carries over from one case
    // to the next.
    static CdfSet lib_cdf, ref_cdf;
    lib_cdf = cdf0;
    ref_cdf = cdf0;
    MsacState lib_ms, ref_ms;
    quolt_msac_init(&lib_ms, data, size, disable_update);
    // Copied after initialisation, so both decoders start at the same position in the same buffer.
    // The final memcmp covers the whole state and depends on that shared buffer.
    ref_ms = lib_ms;

    quolt::FrameHeader hdr{};
    // A nonzero segment, with just the entries for this segment and plane filled in. A reader that
    // used another segment or plane would find zero steps and fail.
    const int seg = 3;
    hdr.segmentation_params.lossless[seg] = c.lossless;
    hdr.segmentation_params.qidx[seg] = c.qidx;
    hdr.reduced_tx_set = c.reduced;
    uint16_t dq[8][3][2] = {};
    dq[seg][c.plane][0] = (uint16_t)c.dc_q;
    dq[seg][c.plane][1] = (uint16_t)c.ac_q;
    // Null entries mean no matrix. Both chroma planes take the second set of the level.
    const uint8_t *qm[N_RECT_TX_SIZES][3] = {};
    if (c.qm_level < 15)
        for (int t = 0; t < N_RECT_TX_SIZES; t++)
            for (int p = 0; p < 3; p++) qm[t][p] = quolt_qm_tbl[c.qm_level][p > 0][t];
    alignas(16) uint8_t levels[36 * 32];
    const CoefReaderEnv env = {&lib_ms, &lib_cdf, levels, &hdr, dq, qm, c.layout, c.bpc};
    BlockRecord b{};
    b.segment_id = seg;
    b.intra = (uint8_t)c.intra;
    b.y_mode = (uint8_t)c.y_mode;
    b.y_angle = (int8_t)c.y_angle;
    b.uv_mode = (uint8_t)c.uv_mode;
    alignas(16) coef cf[32 * 32];
    // The comparison below also covers zero coefficients and everything past the transform, so the
    // buffer must start out cleared.
    memset(cf, 0, sizeof cf);
    // txtp goes both ways: it enters with the luma type, which inter chroma needs, and leaves with
    // the type used.
    uint8_t txtp = (uint8_t)c.luma_type, ctx = 0;
    const int eob = lib_read<coef>(&env, c, &b, cf, &txtp, &ctx);

    RefCoefs s(T, &ref_ms, &ref_cdf);
    s.plane = c.plane;
    s.txSz = c.tx;
    s.is_inter = !c.intra;
    s.subsampling_x = c.layout != 3;
    s.subsampling_y = c.layout == 1;
    s.Lossless = c.lossless;
    s.qindex = c.qidx;
    s.reduced_tx_set = c.reduced;
    s.use_filter_intra = c.y_mode == 13;
    // For filter intra the reference expects mode 0 and finds the direction through
    // filter_intra_mode, while the library reads both facts from y_mode and y_angle.
    s.YMode = c.y_mode == 13 ? 0 : c.y_mode;
    s.filter_intra_mode = c.y_angle;
    s.UVMode = c.uv_mode;
    s.luma_tx_type = c.luma_type;
    s.bw = 4 * quolt_block_dimensions[c.bs][0];
    s.bh = 4 * quolt_block_dimensions[c.bs][1];
    s.inside_w4 = c.inside_w4;
    s.inside_h4 = c.inside_h4;
    for (int i = 0; i < 16; i++) {
        // Unpacks the library's byte for the reference. 0x85 is level 5 with a positive DC, so
        // AboveLevel is 5 and AboveDc 2; 0x05 has the same level with a negative DC, code 1.
        const int a = i < c.inside_w4 ? c.above[i] : c.garbage_above[i];
        const int l = i < c.inside_h4 ? c.left[i] : c.garbage_left[i];
        s.AboveLevel[i] = a & 63;
        s.AboveDc[i] = (a >> 6) == 0 ? 1 : (a >> 6) == 2 ? 2 : 0;
        s.LeftLevel[i] = l & 63;
        s.LeftDc[i] = (l >> 6) == 0 ? 1 : (l >> 6) == 2 ? 2 : 0;
    }
    s.dcQ = c.dc_q;
    s.acQ = c.ac_q;
    s.qmLevel = c.qm_level;
    s.BitDepth = c.bpc;
    const int ref_eob = s.coeffs();
    if (golomb) *golomb = s.longest_golomb;

    SCOPED_TRACE(testing::Message() << what << ": tx " << c.tx << " bs " << c.bs << " plane "
                                    << c.plane << " intra " << c.intra << " layout " << c.layout
                                    << " bpc " << c.bpc << " lossless " << c.lossless << " qidx "
                                    << c.qidx << " reduced " << c.reduced);
    // The library returns the index of the last coefficient, -1 for an empty block, and the
    // reference the count.
    ASSERT_EQ(eob, ref_eob - 1);
    // The library reports the Walsh-Hadamard type for lossless blocks even when they are empty, so
    // that test comes first. An empty lossy block must report DCT whatever type chroma would have
    // derived.
    const int expect_type = c.lossless ? WHT_WHT : ref_eob == 0 ? DCT_DCT : s.PlaneTxType;
    ASSERT_EQ(txtp, expect_type);
    // Translates the reference's category back into the two top bits. culLevel is at most 63 and
    // cannot spill into them.
    const int cat = s.dcCategory == 1 ? 0 : s.dcCategory == 2 ? 2 : 1;
    ASSERT_EQ(ctx, s.culLevel | (cat << 6));
    const int tw = std::min(32, 4 * quolt_txfm_dimensions[c.tx].w);
    const int th = std::min(32, 4 * quolt_txfm_dimensions[c.tx].h);
    for (int idx = 0; idx < 32 * 32; idx++) {
        // The library stores columns one after another. With a height of 4, index 6 is row 2 of
        // column 1. Past the transform, all the way to 1024 entries, nothing may have been
        // written.
        const int64_t want = idx < tw * th ? s.Dequant[idx % th][idx / th] : 0;
        ASSERT_EQ((int64_t)cf[idx], want) << "row " << idx % th << " column " << idx / th;
    }
    clear_padding(&lib_cdf);
    clear_padding(&ref_cdf);
    ASSERT_EQ(memcmp(&lib_cdf, &ref_cdf, sizeof lib_cdf), 0) << "adapted CDFs differ";
    ASSERT_EQ(memcmp(&lib_ms, &ref_ms, sizeof lib_ms), 0) << "decoder positions differ";
}

// Each case draws everything from one generator, so seed and case number identify a failure. The
// generator order is part of that: an extra draw changes all later cases.
template <typename coef> void random_cases(uint64_t seed, int n, int high_bitdepth) {
    QUOLT_REQUIRE_AV1_TEXT();
    ASSERT_TRUE(av1_tables().ok) << "tables of the AV1 reference text";
    quolt_init_qm_tables();
    Rng r(seed);
    static CdfSet cdf;
    std::vector<uint8_t> data(512);
    for (int k = 0; k < n; k++) {
        const CoefCase c = random_case(r, high_bitdepth);
        quolt_cdf_init_default(&cdf, r.below(4));
        // Random bytes, sometimes biased towards long runs of equal bits so
        // that large levels and long Golomb prefixes occur.
        const int kind = r.below(4);
        // Kind 0 is uniform, kinds 1 and 2 are mostly 0x00 or 0xFF bytes, and kind 3 sets each bit
        // with probability one quarter.
        for (auto &v : data) v = (uint8_t)(kind == 0 ? r.below(256) : kind == 1 ? (r.below(8) ? 0 : r.below(256)) : kind == 2 ? (r.below(8) ? 0xFF : r.below(256)) : r.below(256) & r.below(256));
        // Sizes from 1 to 512 bytes. Short inputs end in the middle of a block, and both readers
        // must then continue past the end in the same way.
        const size_t size = 1 + (size_t)r.below((int)data.size());
        run_case<coef>(c, data.data(), size, cdf, r.below(8) == 0, "random");
        // A failed ASSERT in run_case() returns from that function alone, so the loop has to test
        // for it and stop.
        if (testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "seed " << seed << " case " << k;
            return;
        }
    }
}

} // namespace

TEST(CoefficientReader, MatchesTheAv1Syntax8bpc) { random_cases<int16_t>(0x5eed0001, 6000, 0); }

// Covers both 10 and 12 bits, chosen per case, with 32-bit coefficients.
TEST(CoefficientReader, MatchesTheAv1Syntax16bpc) { random_cases<int32_t>(0x5eed0002, 6000, 1); }

namespace {

// A small AV1 arithmetic encoder over CDFs in the library's inverted form,
// without adaptation.
struct Encoder {
    quolt_test::SymbolEncoder e;
    // Gives the lower boundary of symbol i in the current range; the inverted CDF falls to 0 at
    // the last symbol. The added term leaves room for each remaining symbol, even one of zero
    // probability. With a range of 32768 and an even two-way CDF, the boundary after symbol 0 is
    // 16384 + 4 = 16388.
    unsigned split(const uint16_t *cdf, int N, int i) const {
        if (i < 0) return e.rng;
        return (((e.rng >> 8) * ((unsigned)cdf[i] >> 6)) >> 1) + 4u * (unsigned)(N - i - 1);
    }
    // Symbol s occupies the range between the boundaries of s - 1 and s; for symbol 0 the upper
    // one is the full range.
    void symbol(const uint16_t *cdf, int N, int s) { e.code(split(cdf, N, s - 1), split(cdf, N, s)); }
    void bit(int b) {
        static const uint16_t half[2] = {16384, 0};
        symbol(half, 2, b);
    }
    std::vector<uint8_t> finish() const { return e.finish(8); }
};

} // namespace

// A 4x4 DC coefficient of level 15 with Golomb extensions of growing prefix
// length, up to and past the 32-zero limit: the masked level times the
// largest step sizes is far beyond 32 bits; the result must keep the low 24
// bits of the product, shift and clamp exactly as the reference does.
TEST(CoefficientReader, LongGolombExtensionsStayInRange) {
    QUOLT_REQUIRE_AV1_TEXT();
    ASSERT_TRUE(av1_tables().ok);
    static CdfSet cdf;
    quolt_cdf_init_default(&cdf, 3);
    Rng r(0x601048);
    int seen_capped = 0;
    // Around 19 zeros the value reaches the 20-bit level mask: 19 zeros give a 20-bit number, 20
    // give 21 bits. 31, 32 and 33 surround the prefix limit.
    for (int zeros : {0, 5, 17, 18, 19, 20, 24, 31, 32, 33, 40}) {
        for (int bpc : {8, 10, 12}) {
            for (int sign = 0; sign < 2; sign++) {
                // Luma 4x4 in an 8x8 block with qidx 0: no transform type is read.
                CoefCase c{};
                c.tx = TX_4X4;
                c.bs = BS_8x8;
                c.intra = 1;
                c.layout = 1;
                c.bpc = bpc;
                c.qm_level = 15;
                c.dc_q = c.ac_q = bpc == 8 ? 1336 : bpc == 10 ? 5347 : 21387;
                c.inside_w4 = c.inside_h4 = 1;
                memset(c.above, QUOLT_COEF_CTX_NONE, 16);
                memset(c.left, QUOLT_COEF_CTX_NONE, 16);
                const int above_ctx = 1; // all-zero context of a 4x4 in an 8x8 with no neighbours
                Encoder e;
                // Written in reading order: not all zero, end-of-block symbol 0 for a single
                // coefficient, last-coefficient symbol 2 for level 3, then four increments of 3 to
                // reach 15. That is the level at which the reader goes on to a Golomb code.
                e.symbol(cdf.coef.txb_skip[0][above_ctx], 2, 0);
                e.symbol(cdf.coef.eob_pt_16[0][0], 5, 0);
                e.symbol(cdf.coef.coeff_base_eob[0][0][0], 3, 2);
                for (int k = 0; k < 4; k++) e.symbol(cdf.coef.coeff_br[0][0][0], 4, 3);
                e.symbol(cdf.coef.dc_sign[0][0], 2, sign);
                for (int k = 0; k < zeros; k++) e.bit(0);
                // With 33 or more zeros the reader has already stopped its prefix, so the zeros
                // left over and this bit become part of the suffix.
                e.bit(1);
                // The suffix has as many bits as the capped prefix has zeros; eight more keep
                // meaningful data behind it.
                for (int k = 0; k < std::min(zeros, 32) + 8; k++) e.bit(r.below(4) != 0);
                const std::vector<uint8_t> data = e.finish();
                int golomb = -1;
                // Updates are disabled because the encoder used the unadapted CDFs, notably for
                // four symbols from the same coeff_br context.
                if (bpc == 8)
                    run_case<int16_t>(c, data.data(), data.size(), cdf, 1, "golomb", &golomb);
                else
                    run_case<int32_t>(c, data.data(), data.size(), cdf, 1, "golomb", &golomb);
                if (testing::Test::HasFatalFailure()) return;
                EXPECT_EQ(golomb, std::min(zeros, 32)) << "prefix of " << zeros << " zeros";
                seen_capped |= golomb == 32;
            }
        }
    }
    EXPECT_TRUE(seen_capped);
}

// ---- intra reconstruction: single pass against parse pass + reconstruction ----

namespace {

// Positions are in units of 4 luma samples. The index vectors hold one byte per sample and stay
// empty when the block was not considered for a palette.
struct PassBlock {
    int bs, bx, by;
    EdgeAvailability edges;
    BlockRecord b;
    uint16_t pal[3][8];          // palette colours
    std::vector<uint8_t> idx[2]; // palette indices: luma, chroma
};

// A random partition of one 128x128 superblock, in decoding order, with
// blocks that start outside the frame left out.
void partition(Rng &r, int bx, int by, int size4, int fw4, int fh4, std::vector<PassBlock> *out) {
    if (bx >= fw4 || by >= fh4) return;
    const auto shape = quolt_test::block_size_of;
    const int k = size4 == 1 ? 0 : r.below(size4 > 16 ? 5 : size4 == 4 ? 6 : 4);
    PassBlock p{};
    // Just at 16x16 do choices 4 and 5 mean four strips, side by side for 4 and stacked for 5.
    if (k >= 4 && size4 == 4) { // four 4x16 or four 16x4
        for (int i = 0; i < 4; i++) {
            const int x = bx + (k == 4 ? i : 0), y = by + (k == 4 ? 0 : i);
            if (x >= fw4 || y >= fh4) continue;
            p.bs = k == 4 ? shape(1, 4) : shape(4, 1), p.bx = x, p.by = y;
            out->push_back(p);
        }
    } else if (k == 0 || (size4 == 1)) {
        p.bs = shape(size4, size4), p.bx = bx, p.by = by;
        out->push_back(p);
    } else if (k == 1 && size4 >= 2) { // horizontal halves
        for (int i = 0; i < 2; i++)
            if (by + i * size4 / 2 < fh4) {
                p.bs = shape(size4, size4 / 2), p.bx = bx, p.by = by + i * size4 / 2;
                out->push_back(p);
            }
    } else if (k == 2 && size4 >= 2) { // vertical halves
        for (int i = 0; i < 2; i++)
            if (bx + i * size4 / 2 < fw4) {
                p.bs = shape(size4 / 2, size4), p.bx = bx + i * size4 / 2, p.by = by;
                out->push_back(p);
            }
    } else {
        // Visits the quarters in the order top left, top right, bottom left, bottom right. Each
        // call drops itself if it starts outside the frame.
        for (int i = 0; i < 4; i++)
            partition(r, bx + (i & 1) * size4 / 2, by + (i >> 1) * size4 / 2, size4 / 2, fw4, fh4, out);
    }
}

// Minimal decoder state for one 128x128 superblock. The records are allocated zeroed and freed by
// the destructor, and setup() makes them point at members of this object, so it has to stay in
// place while in use. Call setup() for each frame, then reset_contexts() before each pass over the
// bitstream.
template <typename pixel> struct PassHarness {
    static constexpr int kW = 128 + 64, kH = 128 + 16; // plane storage, samples
    FrameDecodeContext *f;
    TileDecodeState *ts;
    TileWorkerContext *t;
    KernelContext *k;
    NeighbourContext above;
    quolt::FrameHeader hdr{};
    quolt::SequenceHeader seq{};
    uint16_t dq[8][3][2];
    std::vector<pixel> planes[3];
    std::vector<coef_t<pixel>> coefs;
    std::vector<CodedBlockInfo> cbi;

    PassHarness() {
        f = quolt_test::zeroed_records<FrameDecodeContext>();
        ts = quolt_test::zeroed_records<TileDecodeState>();
        t = quolt_test::zeroed_records<TileWorkerContext>();
        k = quolt_test::zeroed_records<KernelContext>();
        // The pixel type decides which half of the kernel table is initialised and fixes the depth
        // at 8 or 10 bits, as setup() does too.
        if constexpr (sizeof(pixel) == 1) {
            quolt_intra_pred_dsp_init_8bpc(&k->k8.intra_pred);
            quolt_itx_dsp_init_8bpc(&k->k8.itx, 8);
        } else {
            quolt_intra_pred_dsp_init_16bpc(&k->k16.intra_pred);
            quolt_itx_dsp_init_16bpc(&k->k16.itx, 10);
        }
    }
    ~PassHarness() {
        free(f);
        free(ts);
        free(t);
        free(k);
    }

    void setup(int layout, int fw, int fh) {
        const int bpc = sizeof(pixel) == 1 ? 8 : 10;
        seq.enable_intra_edge_filter = 1;
        f->seq_hdr = &seq;
        f->frame_hdr = &hdr;
        f->kernels = k;
        // The first pair rounds up to 4 samples, the second to 8 while still counting in units of
        // 4. A width of 12 gives frame_w4 = 3 but frame_bw = 4.
        f->frame_w4 = (fw + 3) >> 2;
        f->frame_h4 = (fh + 3) >> 2;
        f->frame_bw = ((fw + 7) >> 3) * 2;
        f->frame_bh = ((fh + 7) >> 3) * 2;
        f->sb_step = 32;
        f->sb_shift = 5;
        f->sb128w = 1;
        // The stride matches the 32 by 32 cells of coded_block_info, one for each 4x4 luma
        // position.
        f->map_stride = 32;
        f->bitdepth_max = (1 << bpc) - 1;
        f->cur.chroma_layout = layout;
        f->cur.bpc = bpc;
        f->cur.width = fw;
        f->cur.height = fh;
        f->cur.stride[0] = f->cur.stride[1] = (ptrdiff_t)(kW * sizeof(pixel));
        for (int p = 0; p < 3; p++) {
            planes[p].assign((size_t)kW * kH, 0);
            // Layout 0 has no chroma, and its two chroma pointers are null. Chroma otherwise uses
            // the luma stride whatever the subsampling.
            f->cur.data[p] = layout || !p ? planes[p].data() : nullptr;
        }
        cbi.assign(32 * 32, CodedBlockInfo{});
        f->coded_block_info = cbi.data();
        // Room for three full planes of 128x128. The zeros matter: the reconstruction test checks
        // that the buffer is zero again at the end.
        coefs.assign(3 * 128 * 128, 0);
        ts->col_start = ts->row_start = 0;
        ts->col_end = f->frame_bw;
        ts->row_end = f->frame_bh;
        // Steps differ by segment, plane and DC or AC, so a wrong index changes the result.
        // Segment 2, plane 1 has DC 100 + 14 + 1 = 115 and AC 90 + 10 + 1 = 101.
        for (int s = 0; s < 8; s++)
            for (int p = 0; p < 3; p++) dq[s][p][0] = 100 + 7 * s + p, dq[s][p][1] = 90 + 5 * s + p;
        ts->dequant_active = dq;
        t->frame = f;
        t->tile = ts;
        t->above_ctx = &above;
    }
    void reset_contexts() {
        memset(&above, 0, sizeof above);
        memset(&t->left_ctx, 0, sizeof t->left_ctx);
        // The coefficient contexts cannot stay zero, since a zero byte means a negative DC. They
        // get the empty value after the general clearing.
        for (NeighbourContext *c : {&above, &t->left_ctx}) {
            memset(c->luma_coef_ctx, QUOLT_COEF_CTX_NONE, sizeof c->luma_coef_ctx);
            memset(c->chroma_coef_ctx, QUOLT_COEF_CTX_NONE, sizeof c->chroma_coef_ctx);
        }
        // Rewinds both cursors into the coefficient buffer: entry 1 advances in the parse pass and
        // entry 0 in the reconstruction pass.
        for (int i = 0; i < 2; i++) ts->frame_thread[i].coef = coefs.data();
    }
    // The same seed gives the same starting picture. Prediction may use samples no block has
    // written yet, so the two runs can be compared only from equal contents.
    void fill_planes(uint64_t seed) {
        Rng r(seed);
        for (auto &p : planes)
            for (auto &v : p) v = (pixel)r.below(f->bitdepth_max + 1);
    }
};

// Builds one random frame, decodes it in a single pass, saves the outcome, restores the starting
// state and decodes it again in two passes. Everything random is drawn before the first decode, so
// both runs see the same input.
template <typename pixel> void passes_agree(uint64_t seed, int runs) {
    PassHarness<pixel> h;
    Rng r(seed);
    static CdfSet cdf0;
    std::vector<uint8_t> data(6000);
    for (int run = 0; run < runs; run++) {
        const int layout = r.below(4);
        const int fw = 8 + 4 * r.below(31), fh = 8 + 4 * r.below(31); // up to 128
        h.setup(layout, fw, fh);
        h.hdr.reduced_tx_set = r.below(4) == 0;
        for (int s = 0; s < 8; s++) {
            // Segment 7 is the lossless one; its blocks are given 4x4 transforms below in both
            // luma and chroma.
            h.hdr.segmentation_params.lossless[s] = s == 7;
            h.hdr.segmentation_params.qidx[s] = s == 7 ? 0 : 1 + r.below(255);
        }
        std::vector<PassBlock> blocks;
        partition(r, 0, 0, 32, h.f->frame_bw, h.f->frame_bh, &blocks);
        const int ss_hor = layout != 3, ss_ver = layout == 1;
        for (PassBlock &p : blocks) {
            BlockRecord &b = p.b;
            const int bw4 = quolt_block_dimensions[p.bs][0], bh4 = quolt_block_dimensions[p.bs][1];
            b.shape = (uint8_t)p.bs;
            b.intra = 1;
            b.segment_id = (uint8_t)(r.below(6) == 0 ? 7 : r.below(7));
            b.skip = r.below(5) == 0;
            // Filter intra and chroma from luma are chosen for blocks up to 32x32 only.
            const int small = bw4 <= 8 && bh4 <= 8;
            b.y_mode = (uint8_t)(small && r.below(6) == 0 ? 13 : r.below(13));
            b.y_angle = (int8_t)(b.y_mode == 13 ? r.below(5) : r.below(7) - 3);
            b.uv_mode = (uint8_t)(small && r.below(3) == 0 ? CFL_PRED : r.below(13));
            b.uv_angle = (int8_t)(r.below(7) - 3);
            b.cfl_alpha[0] = (int8_t)(r.below(3) ? r.below(33) - 16 : 0);
            b.cfl_alpha[1] = (int8_t)(r.below(3) ? r.below(33) - 16 : 0);
            int tx = quolt_max_txfm_size_for_bs[p.bs][0];
            // Starts from the largest transform of the block and steps down at most twice,
            // stopping at 4x4.
            for (int d = r.below(3); d > 0 && tx != TX_4X4; d--) tx = quolt_txfm_dimensions[tx].sub;
            if (h.hdr.segmentation_params.lossless[b.segment_id]) tx = TX_4X4;
            b.tx_size = (uint8_t)tx;
            b.uv_tx_size = layout ? quolt_max_txfm_size_for_bs[p.bs][layout] : 0;
            if (h.hdr.segmentation_params.lossless[b.segment_id]) b.uv_tx_size = TX_4X4;
            p.edges = (EdgeAvailability)r.below(64);
            // Palettes on some blocks of 8x8 to 64x64.
            const int has_chroma = layout && (bw4 > ss_hor || (p.bx & 1)) && (bh4 > ss_ver || (p.by & 1));
            if (bw4 * bh4 >= 4 && bw4 <= 16 && bh4 <= 16 && r.below(4) == 0) {
                const int cbw4 = (bw4 + ss_hor) >> ss_hor, cbh4 = (bh4 + ss_ver) >> ss_ver;
                b.palette_size[0] = (uint8_t)(r.below(3) ? 2 + r.below(7) : 0);
                b.palette_size[1] = (uint8_t)(has_chroma && r.below(2) ? 2 + r.below(7) : 0);
                for (auto &pl : p.pal)
                    for (auto &c : pl) c = (uint16_t)r.below(h.f->bitdepth_max + 1);
                p.idx[0].resize((size_t)bw4 * bh4 * 16);
                // An unused palette has size 0, so the bound is raised to 1 to keep the random
                // range valid.
                for (auto &v : p.idx[0]) v = (uint8_t)r.below(imax(b.palette_size[0], 1));
                p.idx[1].resize((size_t)cbw4 * cbh4 * 16);
                for (auto &v : p.idx[1]) v = (uint8_t)r.below(imax(b.palette_size[1], 1));
                // A palette replaces the directional prediction, so the mode is set to DC to
                // match.
                if (b.palette_size[0]) b.y_mode = DC_PRED;
                if (b.palette_size[1]) b.uv_mode = DC_PRED;
            }
        }
        // Where pass 2 finds the palettes: the colour map and the index buffer.
        static uint16_t colour_map[16 * 16][3][8];
        h.f->palette_colors = colour_map;
        std::vector<uint8_t> index_buf;
        for (const PassBlock &p : blocks) {
            const BlockRecord &b = p.b;
            if (b.palette_size[0] || b.palette_size[1])
                memcpy(colour_map[((p.by >> 1) + (p.bx & 1)) * (h.f->map_stride >> 1) + (p.bx >> 1) + (p.by & 1)],
                       p.pal, sizeof p.pal);
            // Indices follow each other in block order, luma before chroma, because the
            // reconstruction pass walks through them with a single cursor.
            if (b.palette_size[0]) index_buf.insert(index_buf.end(), p.idx[0].begin(), p.idx[0].end());
            if (b.palette_size[1]) index_buf.insert(index_buf.end(), p.idx[1].begin(), p.idx[1].end());
        }
        // The pointer is taken after the last insertion, as growing the vector may move its
        // storage.
        h.ts->frame_thread[0].palette_index = index_buf.data();
        quolt_cdf_init_default(&cdf0, r.below(4));
        for (auto &v : data) v = (uint8_t)r.below(256);
        const uint64_t pic_seed = r.next();

        // Single pass.
        h.fill_planes(pic_seed);
        h.reset_contexts();
        h.ts->cdf = cdf0;
        quolt_msac_init(&h.ts->msac, data.data(), data.size(), 0);
        // Pass 0 parses and reconstructs together, 1 only parses, and 2 only reconstructs from
        // what was stored.
        h.t->pass = 0;
        for (const PassBlock &p : blocks) {
            h.t->bx = p.bx, h.t->by = p.by;
            // In the single pass the palette comes from the worker's own scratch space, which has
            // to be loaded before each block.
            memcpy(h.t->block_palette, p.pal, sizeof p.pal);
            for (int i = 0; i < 2; i++)
                if (!p.idx[i].empty()) memcpy(h.t->palette_index_scratch[i], p.idx[i].data(), p.idx[i].size());
            if constexpr (sizeof(pixel) == 1)
                quolt_recon_b_intra_8bpc(h.t, p.bs, p.edges, &p.b);
            else
                quolt_recon_b_intra_16bpc(h.t, p.bs, p.edges, &p.b);
            // The block functions must leave the worker's position as they found it.
            ASSERT_EQ(h.t->bx, p.bx);
            ASSERT_EQ(h.t->by, p.by);
        }
        // Copied because the second run overwrites the planes, the decoder state and the contexts.
        std::vector<pixel> single[3] = {h.planes[0], h.planes[1], h.planes[2]};
        const MsacState ms0 = h.ts->msac;
        const NeighbourContext above0 = h.above, left0 = h.t->left_ctx;

        // Parse pass, then reconstruction pass.
        h.fill_planes(pic_seed);
        h.reset_contexts();
        h.ts->cdf = cdf0;
        quolt_msac_init(&h.ts->msac, data.data(), data.size(), 0);
        h.t->pass = 1;
        for (const PassBlock &p : blocks) {
            h.t->bx = p.bx, h.t->by = p.by;
            if constexpr (sizeof(pixel) == 1)
                quolt_read_coef_blocks_8bpc(h.t, p.bs, &p.b);
            else
                quolt_read_coef_blocks_16bpc(h.t, p.bs, &p.b);
        }
        ASSERT_EQ(memcmp(&ms0, &h.ts->msac, sizeof ms0), 0) << "run " << run << ": decoder positions differ";
        // 32 entries cover 128 luma samples. For chroma, 64 bytes are the two planes of 32 entries
        // each.
        ASSERT_EQ(memcmp(above0.luma_coef_ctx, h.above.luma_coef_ctx, 32), 0) << "run " << run;
        ASSERT_EQ(memcmp(left0.luma_coef_ctx, h.t->left_ctx.luma_coef_ctx, 32), 0) << "run " << run;
        ASSERT_EQ(memcmp(above0.chroma_coef_ctx, h.above.chroma_coef_ctx, 64), 0) << "run " << run;
        ASSERT_EQ(memcmp(left0.chroma_coef_ctx, h.t->left_ctx.chroma_coef_ctx, 64), 0) << "run " << run;
        // Where parsing stopped writing. The reconstruction cursor must end at the same place,
        // which shows that it consumed each stored transform with the same size and count.
        const void *const parsed_end = h.ts->frame_thread[1].coef;
        h.t->pass = 2;
        for (const PassBlock &p : blocks) {
            h.t->bx = p.bx, h.t->by = p.by;
            if constexpr (sizeof(pixel) == 1)
                quolt_recon_b_intra_8bpc(h.t, p.bs, p.edges, &p.b);
            else
                quolt_recon_b_intra_16bpc(h.t, p.bs, p.edges, &p.b);
        }
        ASSERT_EQ(h.ts->frame_thread[0].coef, parsed_end) << "run " << run << ": cursors out of step";
        ASSERT_EQ(h.ts->frame_thread[0].palette_index, index_buf.data() + index_buf.size()) << "run " << run;
        for (int pl = 0; pl < 3; pl++)
            ASSERT_TRUE(single[pl] == h.planes[pl]) << "run " << run << " plane " << pl << " layout " << layout
                                                    << " frame " << fw << "x" << fh;
        // Reconstruction has to clear the coefficients it used, so nothing may remain in the
        // buffer.
        for (const auto &c : h.coefs) ASSERT_EQ(c, 0) << "run " << run << ": coefficients left behind";
    }
}

} // namespace

// Frame threading splits a block's residual into a parse pass (coefficients
// stored in decode order) and a reconstruction pass that consumes them, with
// palettes from the frame's colour map and index buffer: both must produce
// the single pass's picture, contexts and decoder position.
TEST(IntraReconstruction, ParseThenReconstructEqualsSinglePass8bpc) { passes_agree<uint8_t>(0x9a55, 60); }
TEST(IntraReconstruction, ParseThenReconstructEqualsSinglePass16bpc) { passes_agree<uint16_t>(0x9a56, 60); }

// ---- the parse pass against the AV1 residual syntax ----------------------------

namespace {

// One transform as the reference read it. The luma position of the block is kept because a chroma
// transform cannot otherwise be traced to its cell in coded_block_info.
struct RefTx {
    int plane, x4, y4, txSz; // plane 4x4 units
    int bx, by;              // the block's luma position
    int eob, type;
    std::vector<int64_t> coefs; // column-major, as the library stores them
};

// residual(), transform_tree() and transform_block() of the AV1 syntax, for
// the parse pass (no prediction), over frame-wide context arrays.
struct RefResidual {
    const Av1Tables &T;
    MsacState *ms;
    CdfSet *cdf;
    int MiCols = 0, MiRows = 0, ssx = 0, ssy = 0, BitDepth = 8;
    // Indexed by plane and position in 4x4 units of that plane. The arrays are longer than the 32
    // positions of the frame because coeffs() copies sixteen entries from any start and writes
    // back the full transform width.
    int AboveLevel[3][80], AboveDc[3][80], LeftLevel[3][80], LeftDc[3][80];
    int TxTypes[32][32], InterTxSizes[32][32];
    const quolt::FrameHeader *hdr = nullptr;
    const uint16_t (*dq)[3][2] = nullptr;
    std::vector<RefTx> out;

    // The block being read.
    int MiRow = 0, MiCol = 0, bs = 0, is_inter = 0, skip = 0, HasChroma = 0, segment_id = 0;
    int TxSize = 0, uvTx = 0, YMode = 0, UVMode = 0, use_filter_intra = 0, filter_mode = 0;

    RefResidual(const Av1Tables &t, MsacState *m, CdfSet *c) : T(t), ms(m), cdf(c) {
        memset(AboveLevel, 0, sizeof AboveLevel), memset(AboveDc, 0, sizeof AboveDc);
        memset(LeftLevel, 0, sizeof LeftLevel), memset(LeftDc, 0, sizeof LeftDc);
        memset(TxTypes, 0, sizeof TxTypes);
    }

    int find_tx_size(int w, int h) const {
        for (int t = 0; t < 19; t++)
            if (T.tx_w[t] == w && T.tx_h[t] == h) return t;
        return -1;
    }

    void coeffs(int plane, int startX, int startY, int txSz) {
        const int x4 = startX >> 2, y4 = startY >> 2;
        const int w4 = T.tx_w[txSz] >> 2, h4 = T.tx_h[txSz] >> 2;
        const int subX = plane ? ssx : 0, subY = plane ? ssy : 0;
        RefCoefs s(T, ms, cdf);
        s.plane = plane;
        s.txSz = txSz;
        s.is_inter = is_inter;
        s.subsampling_x = ssx;
        s.subsampling_y = ssy;
        s.Lossless = hdr->segmentation_params.lossless[segment_id];
        s.qindex = hdr->segmentation_params.qidx[segment_id];
        s.reduced_tx_set = hdr->reduced_tx_set;
        s.YMode = YMode;
        s.use_filter_intra = use_filter_intra;
        s.filter_intra_mode = filter_mode;
        s.UVMode = UVMode;
        // The luma type is taken where the chroma transform starts, but never before the block
        // itself. In layout 1, a 4x4 block at column 3 has chroma column 1, which maps back to
        // luma column 2; the maximum selects 3, the block's own type.
        s.luma_tx_type = TxTypes[std::max(MiRow, y4 << subY)][std::max(MiCol, x4 << subX)];
        s.bw = 4 * quolt_block_dimensions[bs][0];
        s.bh = 4 * quolt_block_dimensions[bs][1];
        // Distance to the frame edge in the plane's units. It hides entries that an earlier
        // transform wrote beyond the edge.
        s.inside_w4 = (MiCols >> subX) - x4;
        s.inside_h4 = (MiRows >> subY) - y4;
        for (int i = 0; i < 16; i++) {
            s.AboveLevel[i] = AboveLevel[plane][x4 + i], s.AboveDc[i] = AboveDc[plane][x4 + i];
            s.LeftLevel[i] = LeftLevel[plane][y4 + i], s.LeftDc[i] = LeftDc[plane][y4 + i];
        }
        s.dcQ = dq[segment_id][plane][0];
        s.acQ = dq[segment_id][plane][1];
        s.qmLevel = 15;
        s.BitDepth = BitDepth;
        s.TxType = 0;
        const int eob = s.coeffs();
        // Chroma must not write here, since later chroma transforms of inter blocks look up luma
        // types.
        if (plane == 0)
            for (int i = 0; i < w4; i++)
                for (int j = 0; j < h4; j++)
                    if (y4 + j < 32 && x4 + i < 32) TxTypes[y4 + j][x4 + i] = s.TxType;
        for (int i = 0; i < w4; i++) AboveLevel[plane][x4 + i] = s.culLevel, AboveDc[plane][x4 + i] = s.dcCategory;
        for (int i = 0; i < h4; i++) LeftLevel[plane][y4 + i] = s.culLevel, LeftDc[plane][y4 + i] = s.dcCategory;
        // Stored in the library's conventions: index of the last coefficient, WHT for lossless,
        // and DCT for an empty block.
        RefTx r{plane, x4, y4, txSz, MiCol, MiRow, eob - 1,
                 s.Lossless ? (int)WHT_WHT : eob == 0 ? (int)DCT_DCT : s.PlaneTxType, {}};
        const int tw = std::min(32, T.tx_w[txSz]), th = std::min(32, T.tx_h[txSz]);
        r.coefs.resize((size_t)tw * th);
        for (int j = 0; j < tw; j++)
            for (int i = 0; i < th; i++) r.coefs[(size_t)j * th + i] = s.Dequant[i][j];
        out.push_back(r);
    }

    // x and y are offsets in 4x4 units from the base. A transform starting outside the frame is
    // left out altogether and writes no contexts; one that merely crosses the edge is read in
    // full.
    void transform_block(int plane, int baseX, int baseY, int txSz, int x, int y) {
        const int startX = baseX + 4 * x, startY = baseY + 4 * y;
        const int subX = plane ? ssx : 0, subY = plane ? ssy : 0;
        const int maxX = (MiCols * 4) >> subX, maxY = (MiRows * 4) >> subY;
        if (startX >= maxX || startY >= maxY) return;
        if (!skip) coeffs(plane, startX, startY, txSz);
    }

    // Halves the area until it is no larger than the transform recorded at its top left corner. A
    // 64x16 area with 32x16 recorded becomes a left and a right half. A square is split into four,
    // and each part looks up its own size again.
    void transform_tree(int startX, int startY, int w, int h) {
        if (startX >= MiCols * 4 || startY >= MiRows * 4) return;
        const int lumaTxSz = InterTxSizes[startY >> 2][startX >> 2];
        if (w <= T.tx_w[lumaTxSz] && h <= T.tx_h[lumaTxSz]) {
            transform_block(0, startX, startY, find_tx_size(w, h), 0, 0);
        } else if (w > h) {
            transform_tree(startX, startY, w / 2, h);
            transform_tree(startX + w / 2, startY, w / 2, h);
        } else if (w < h) {
            transform_tree(startX, startY, w, h / 2);
            transform_tree(startX, startY + h / 2, w, h / 2);
        } else {
            transform_tree(startX, startY, w / 2, h / 2);
            transform_tree(startX + w / 2, startY, w / 2, h / 2);
            transform_tree(startX, startY + h / 2, w / 2, h / 2);
            transform_tree(startX + w / 2, startY + h / 2, w / 2, h / 2);
        }
    }

    // A skipped block reads nothing but still has to clear its contexts, or later blocks would see
    // values from before it. In layout 1 a 4-sample block at column 3 clears chroma entries from 1
    // up to but excluding 2, exactly one.
    void reset_block_context(int bw4, int bh4) {
        for (int plane = 0; plane < 1 + 2 * HasChroma; plane++) {
            const int subX = plane ? ssx : 0, subY = plane ? ssy : 0;
            for (int i = MiCol >> subX; i < ((MiCol + bw4) >> subX); i++) AboveLevel[plane][i] = AboveDc[plane][i] = 0;
            for (int i = MiRow >> subY; i < ((MiRow + bh4) >> subY); i++) LeftLevel[plane][i] = LeftDc[plane][i] = 0;
        }
    }

    void residual() {
        const int bw = 4 * quolt_block_dimensions[bs][0], bh = 4 * quolt_block_dimensions[bs][1];
        if (skip) reset_block_context(bw / 4, bh / 4);
        const int widthChunks = std::max(1, bw >> 6), heightChunks = std::max(1, bh >> 6);
        const int chunked = widthChunks > 1 || heightChunks > 1;
        const int Lossless = hdr->segmentation_params.lossless[segment_id];
        // Large blocks are read in 64x64 pieces, with all planes of a piece before the next piece.
        // A 128x64 block gives Y, U, V of the left half, then Y, U, V of the right.
        for (int chunkY = 0; chunkY < heightChunks; chunkY++)
            for (int chunkX = 0; chunkX < widthChunks; chunkX++) {
                const int miRowChunk = MiRow + (chunkY << 4), miColChunk = MiCol + (chunkX << 4);
                for (int plane = 0; plane < 1 + HasChroma * 2; plane++) {
                    const int txSz = Lossless ? 0 : plane ? uvTx : TxSize;
                    const int stepX = T.tx_w[txSz] >> 2, stepY = T.tx_h[txSz] >> 2;
                    const int subX = plane ? ssx : 0, subY = plane ? ssy : 0;
                    const int cw = chunked ? 64 : bw, ch = chunked ? 64 : bh;
                    const int num4x4W = (plane ? std::max(4, cw >> subX) : cw) / 4;
                    const int num4x4H = (plane ? std::max(4, ch >> subY) : ch) / 4;
                    const int baseX = (miColChunk >> subX) * 4, baseY = (miRowChunk >> subY) * 4;
                    // Lossy inter luma follows the recorded split. Intra, chroma and lossless
                    // blocks use a plain grid of one transform size.
                    if (is_inter && !Lossless && !plane) {
                        transform_tree(baseX, baseY, num4x4W * 4, num4x4H * 4);
                    } else {
                        const int baseXBlock = (MiCol >> subX) * 4, baseYBlock = (MiRow >> subY) * 4;
                        for (int y = 0; y < num4x4H; y += stepY)
                            for (int x = 0; x < num4x4W; x += stepX)
                                transform_block(plane, baseXBlock, baseYBlock, txSz,
                                                x + ((chunkX << 4) >> subX), y + ((chunkY << 4) >> subY));
                    }
                }
            }
    }
};

// The variable transform split of an inter block, as read_var_tx_size()
// leaves it (InterTxSizes), and as the split words of a BlockRecord: bit
// y * 4 + x of word d for the transform at grid position (x, y) of depth d.
void var_tx(Rng &r, RefResidual *s, int row, int col, int tx, int depth, int bx, int by,
            uint16_t split[2]) {
    if (row >= s->MiRows || col >= s->MiCols) return;
    const int w4 = quolt_txfm_dimensions[tx].w, h4 = quolt_txfm_dimensions[tx].h;
    // No more than two levels of split are allowed, and 4x4 cannot be split.
    const int do_split = tx != TX_4X4 && depth < 2 && r.below(2);
    if (do_split) {
        split[depth] |= (uint16_t)(1 << (((row - by) / h4) * 4 + (col - bx) / w4));
        const int sub = quolt_txfm_dimensions[tx].sub;
        const int sw = quolt_txfm_dimensions[sub].w, sh = quolt_txfm_dimensions[sub].h;
        for (int i = 0; i < h4; i += sh)
            for (int j = 0; j < w4; j += sw) var_tx(r, s, row + i, col + j, sub, depth + 1, bx, by, split);
    } else {
        for (int i = 0; i < h4; i++)
            for (int j = 0; j < w4; j++)
                if (row + i < 32 && col + j < 32) s->InterTxSizes[row + i][col + j] = tx;
    }
}

// Runs both readers block by block on separate copies of the decoder and CDFs. The decoder state
// is compared after each block to locate an error early; coefficients, types and contexts are
// compared at the end of the frame.
template <typename pixel> void parse_pass_matches(uint64_t seed, int runs) {
    QUOLT_REQUIRE_AV1_TEXT();
    ASSERT_TRUE(av1_tables().ok);
    PassHarness<pixel> h;
    Rng r(seed);
    static CdfSet cdf0, ref_cdf;
    std::vector<uint8_t> data(8000);
    int inter_splits = 0;
    for (int run = 0; run < runs; run++) {
        const int layout = r.below(4);
        const int fw = 8 + 4 * r.below(31), fh = 8 + 4 * r.below(31);
        h.setup(layout, fw, fh);
        h.hdr.reduced_tx_set = r.below(4) == 0;
        for (int s = 0; s < 8; s++) {
            h.hdr.segmentation_params.lossless[s] = s == 7;
            // Segment 6 has qidx 0 without being lossless, so its luma blocks keep large
            // transforms but read no type.
            h.hdr.segmentation_params.qidx[s] = s == 7 ? 0 : s == 6 ? 0 : 1 + r.below(255);
        }
        quolt_cdf_init_default(&cdf0, r.below(4));
        for (auto &v : data) v = (uint8_t)(r.below(256) & r.below(256));
        h.reset_contexts();
        h.ts->cdf = cdf0;
        ref_cdf = cdf0;
        quolt_msac_init(&h.ts->msac, data.data(), data.size(), 0);
        MsacState ref_ms = h.ts->msac;
        h.t->pass = 1;

        RefResidual s(av1_tables(), &ref_ms, &ref_cdf);
        s.MiCols = h.f->frame_bw;
        s.MiRows = h.f->frame_bh;
        s.ssx = layout != 3;
        s.ssy = layout == 1;
        s.hdr = &h.hdr;
        s.dq = h.dq;
        s.BitDepth = h.f->cur.bpc;

        std::vector<PassBlock> blocks;
        partition(r, 0, 0, 32, h.f->frame_bw, h.f->frame_bh, &blocks);
        for (PassBlock &p : blocks) {
            BlockRecord &b = p.b;
            const int bw4 = quolt_block_dimensions[p.bs][0], bh4 = quolt_block_dimensions[p.bs][1];
            b.shape = (uint8_t)p.bs;
            b.intra = (uint8_t)r.below(2);
            b.segment_id = (uint8_t)(r.below(8) == 0 ? 7 : r.below(7));
            const int lossless = h.hdr.segmentation_params.lossless[b.segment_id];
            b.skip = r.below(6) == 0;
            b.uv_tx_size = layout ? quolt_max_txfm_size_for_bs[p.bs][layout] : 0;
            if (lossless) b.uv_tx_size = TX_4X4;
            s.MiRow = p.by, s.MiCol = p.bx, s.bs = p.bs, s.is_inter = !b.intra, s.skip = b.skip;
            s.segment_id = b.segment_id;
            s.HasChroma = layout && (bw4 > s.ssx || (p.bx & 1)) && (bh4 > s.ssy || (p.by & 1));
            s.uvTx = b.uv_tx_size;
            if (b.intra) {
                const int small = bw4 <= 8 && bh4 <= 8;
                b.y_mode = (uint8_t)(small && r.below(6) == 0 ? 13 : r.below(13));
                b.y_angle = (int8_t)(b.y_mode == 13 ? r.below(5) : r.below(7) - 3);
                b.uv_mode = (uint8_t)r.below(14);
                int tx = quolt_max_txfm_size_for_bs[p.bs][0];
                for (int d = r.below(3); d > 0 && tx != TX_4X4; d--) tx = quolt_txfm_dimensions[tx].sub;
                if (lossless) tx = TX_4X4;
                b.tx_size = (uint8_t)tx;
                s.TxSize = tx;
                s.use_filter_intra = b.y_mode == 13;
                s.YMode = b.y_mode == 13 ? 0 : b.y_mode;
                s.filter_mode = b.y_angle;
                s.UVMode = b.uv_mode;
            } else {
                const int max_tx = lossless ? (int)TX_4X4 : quolt_max_txfm_size_for_bs[p.bs][0];
                uint16_t split[2] = {0, 0};
                const int mw = quolt_txfm_dimensions[max_tx].w, mh = quolt_txfm_dimensions[max_tx].h;
                for (int y = 0; y < bh4; y += mh)
                    for (int x = 0; x < bw4; x += mw)
                        if (lossless) {
                            for (int i = 0; i < mh; i++)
                                for (int j = 0; j < mw; j++)
                                    if (p.by + y + i < 32 && p.bx + x + j < 32)
                                        s.InterTxSizes[p.by + y + i][p.bx + x + j] = TX_4X4;
                        } else {
                            var_tx(r, &s, p.by + y, p.bx + x, max_tx, 0, p.bx, p.by, split);
                        }
                inter_splits += split[0] != 0;
                b.max_luma_tx = (uint8_t)max_tx;
                // Eight bits are enough for the first word: a 128x128 block holds two by two
                // transforms of the largest size, which use bits 0, 1, 4 and 5.
                b.tx_split0 = (uint8_t)split[0];
                b.tx_split1 = split[1];
            }
            s.residual();
            h.t->bx = p.bx, h.t->by = p.by;
            if constexpr (sizeof(pixel) == 1)
                quolt_read_coef_blocks_8bpc(h.t, p.bs, &b);
            else
                quolt_read_coef_blocks_16bpc(h.t, p.bs, &b);
            ASSERT_EQ(h.t->bx, p.bx);
            ASSERT_EQ(h.t->by, p.by);
            ASSERT_EQ(memcmp(&h.ts->msac, &ref_ms, sizeof ref_ms), 0)
                << "run " << run << ": decoder positions differ after block at " << p.bx << "," << p.by
                << " shape " << p.bs << (b.intra ? " intra" : " inter");
        }
        // Stored coefficients in decode order, end-of-block positions and types.
        const coef_t<pixel> *cf = h.coefs.data();
        // Transforms are packed without gaps in decoding order. An empty one still takes its full
        // space, at most 32x32, so cf advances by the size and not by the end of block.
        for (const RefTx &x : s.out) {
            SCOPED_TRACE(testing::Message() << "run " << run << " plane " << x.plane << " at " << x.x4
                                            << "," << x.y4 << " tx " << x.txSz);
            for (size_t i = 0; i < x.coefs.size(); i++) ASSERT_EQ((int64_t)cf[i], x.coefs[i]) << "coefficient " << i;
            cf += x.coefs.size();
            const int sx = x.plane ? s.ssx : 0, sy = x.plane ? s.ssy : 0;
            // Finds the luma cell under which the library files a chroma transform. The offset
            // inside the block is scaled up and added to the block position: with subsampling,
            // block column 4 and chroma column 3 give 4 + ((3 - 2) << 1) = 6.
            const int lx = x.plane ? x.bx + ((x.x4 - (x.bx >> sx)) << sx) : x.x4;
            const int ly = x.plane ? x.by + ((x.y4 - (x.by >> sy)) << sy) : x.y4;
            const CodedBlockInfo &c = h.cbi[(size_t)ly * 32 + lx];
            ASSERT_EQ(c.eob[x.plane], x.eob);
            ASSERT_EQ(c.tx_type[x.plane], x.type);
        }
        ASSERT_EQ((const void *)cf, h.ts->frame_thread[1].coef) << "run " << run;
        clear_padding(&ref_cdf);
        clear_padding(&h.ts->cdf);
        ASSERT_EQ(memcmp(&ref_cdf, &h.ts->cdf, sizeof ref_cdf), 0) << "run " << run;
        // Context bytes inside the frame.
        for (int plane = 0; plane < (layout ? 3 : 1); plane++) {
            const int sx = plane ? s.ssx : 0, sy = plane ? s.ssy : 0;
            const uint8_t *a = plane ? h.above.chroma_coef_ctx[plane - 1] : h.above.luma_coef_ctx;
            const uint8_t *l = plane ? h.t->left_ctx.chroma_coef_ctx[plane - 1] : h.t->left_ctx.luma_coef_ctx;
            // Rebuilds the library's byte from the reference's pair. Level 5 with a positive DC
            // gives 5 | 2 << 6 = 0x85.
            auto byte = [](int level, int dc) { return level | ((dc == 1 ? 0 : dc == 2 ? 2 : 1) << 6); };
            for (int i = 0; i < (s.MiCols >> sx); i++)
                ASSERT_EQ(a[i], byte(s.AboveLevel[plane][i], s.AboveDc[plane][i])) << "above plane " << plane << " at " << i;
            for (int i = 0; i < (s.MiRows >> sy); i++)
                ASSERT_EQ(l[i], byte(s.LeftLevel[plane][i], s.LeftDc[plane][i])) << "left plane " << plane << " at " << i;
        }
    }
    // Guards against a generator that hardly splits: the run is of value only if enough inter
    // blocks took the variable transform path.
    EXPECT_GT(inter_splits, 10);
}

} // namespace

// The parse pass of frame threading reads every transform block of intra and
// inter blocks (the latter through their variable transform split) in the
// order and with the contexts of the AV1 residual syntax.
TEST(ParsePass, MatchesTheAv1ResidualSyntax8bpc) { parse_pass_matches<uint8_t>(0x7A55, 80); }
TEST(ParsePass, MatchesTheAv1ResidualSyntax16bpc) { parse_pass_matches<uint16_t>(0x7A56, 40); }
