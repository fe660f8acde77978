// Kernel checker: the inverse transforms and add, every size and type of the
// 8-bit and 10-bit tables and the lossless slot of the 12-bit one.
//
// A case is a coefficient block consistent with its eob (non-zero values only
// at scan positions up to eob, the one at eob non-zero unless eob is 0, where
// a zero DC is a case too) whose AV1 inverse transform stays inside the
// conformance ranges: random blocks are scaled down until the range-checked
// model accepts them, so many lie just inside the ranges. eob runs over 0
// (the DC-only path of DCT_DCT), small, random and full blocks, and both sides
// of every scan position where a new strip of 4 rows, column of 8 or 8x8 tile
// starts (where the routines switch their reduced paths); DCT_DCT also runs
// a sweep of DC-only blocks. The samples sit in a canvas with sentinel
// margins; the coefficient buffer ends at a guard page (any reach past it
// faults) or starts at an address that is 16-byte but not 32-byte aligned,
// between sentinels. Checks: the samples and margins equal the
// portable kernel's, and every coefficient reads zero.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "checkasm.h"
#include "itx.h"
#include "scan.h"
#include "../support/itx_reference.h"
#include "tables.h"

namespace {

const int kTxW[N_RECT_TX_SIZES] = {4,  8,  16, 32, 64, 4, 8,  8, 16, 16,
                                   32, 32, 64, 4,  16, 8, 32, 16, 64};
const int kTxH[N_RECT_TX_SIZES] = {4,  8,  16, 32, 64, 8,  4, 16, 8, 32,
                                   16, 64, 32, 16, 4,  32, 8, 64, 16};

constexpr int kTypes = N_TX_TYPES_PLUS_LL;

void init8(ItxKernels<uint8_t> *const t, const int bpc) { quolt_itx_dsp_init_8bpc(t, bpc); }
void init8_c(ItxKernels<uint8_t> *const t, int) { quolt_itx_dsp_init_c_8bpc(t); }
void init16(ItxKernels<uint16_t> *const t, const int bpc) { quolt_itx_dsp_init_16bpc(t, bpc); }
void init16_c(ItxKernels<uint16_t> *const t, int) { quolt_itx_dsp_init_c_16bpc(t); }

std::string slot_name(const int i) {
    static std::string names[N_RECT_TX_SIZES][kTypes];
    if (names[0][0].empty()) {
#define QUOLT_ITX_NAME(row, col, type, has_dconly, size, w, h, shift) \
    names[size][type] = "inv_txfm_add_" #row "_" #col "_" #w "x" #h;
        QUOLT_ITX_SLOTS(QUOLT_ITX_NAME)
#undef QUOLT_ITX_NAME
        names[TX_4X4][WHT_WHT] = "inv_txfm_add_wht_wht_4x4";
        for (auto &row : names)
            for (std::string &n : row)
                if (n.empty()) n = "empty";
    }
    return names[i / kTypes][i % kTypes];
}

// The intermediate rounding shift of a size, from the slot list.
int size_shift(const int sz) {
    static int shifts[N_RECT_TX_SIZES];
    static bool filled = false;
    if (!filled) {
#define QUOLT_ITX_SHIFT(row, col, type, has_dconly, size, w, h, shift) shifts[size] = shift;
        QUOLT_ITX_SLOTS(QUOLT_ITX_SHIFT)
#undef QUOLT_ITX_SHIFT
        filled = true;
    }
    return shifts[sz];
}

// Coefficient positions in coding order: the size's scan for 2-D types,
// column by column for horizontal-class types, row by row for vertical ones.
std::vector<int> coding_order(const int sz, const int type) {
    const int sw = kTxW[sz] < 32 ? kTxW[sz] : 32, sh = kTxH[sz] < 32 ? kTxH[sz] : 32;
    std::vector<int> order((size_t)(sw * sh));
    for (int k = 0; k < sw * sh; k++) {
        const int tx_class = type == WHT_WHT ? (int)TX_CLASS_2D : (int)quolt_tx_type_class[type];
        switch (tx_class) {
        case TX_CLASS_2D: order[(size_t)k] = quolt_scans[sz][k]; break;
        case TX_CLASS_H: order[(size_t)k] = k; break;
        default: order[(size_t)k] = (k % sw) * sh + k / sw; break;
        }
    }
    return order;
}

// The eobs of one slot: 0, 1, small, random and full blocks, and both sides
// of each position where the coding order first reaches row 4, 8, ..., 28
// (the routines work in strips of 4 or 8 rows), column 8, 16 or 24, and each
// 8x8 tile (the identity routines of the 32-point sizes work by tiles), and
// of the thresholds the 8-bit identity routines of 16x32 use.
std::vector<int> eob_cases(const int sz, const int type, const std::vector<int> &order,
                           checkasm::Rng &rng) {
    const int n = (int)order.size(), sh = kTxH[sz] < 32 ? kTxH[sz] : 32;
    const int sw = n / sh;
    std::vector<int> eobs = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, n - 1, n - 1, n - 1, n - 1};
    for (int i = 0; i < 16; i++) eobs.push_back(rng.range(1, n < 24 ? n - 1 : 23));
    for (int i = 0; i < 24; i++) eobs.push_back(rng.range(1, n - 1));
    std::vector<int> firsts;
    for (int lim = 4; lim < 32; lim += 4) {
        int first_row = -1, first_col = -1;
        for (int k = 0; k < n; k++) {
            if (first_row < 0 && order[(size_t)k] % sh >= lim) first_row = k;
            if (first_col < 0 && lim % 8 == 0 && order[(size_t)k] / sh >= lim) first_col = k;
        }
        firsts.push_back(first_row), firsts.push_back(first_col);
    }
    if (sw >= 32 || sh >= 32) {
        for (int ty = 0; ty < sh; ty += 8)
            for (int tx = 0; tx < sw; tx += 8)
                for (int k = 0; k < n; k++) {
                    const int pos = order[(size_t)k], x = pos / sh, y = pos % sh;
                    if (x >= tx && x < tx + 8 && y >= ty && y < ty + 8) {
                        firsts.push_back(k);
                        break;
                    }
                }
    }
    if (sz == RTX_16X32 && type == IDTX)
        for (const int t : {43, 150, 278}) firsts.push_back(t);
    std::sort(firsts.begin(), firsts.end());
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
    for (const int t : firsts)
        if (t > 0) eobs.push_back(t - 1), eobs.push_back(t);
    return eobs;
}

template <typename coef> struct Block {
    std::vector<coef> c;  // the kernel's layout, column by column
    int64_t dq[64][64];   // dq[row][column], for the model
};

// Fills positions 0..eob of the coding order (about one in `1 + sparse` set;
// the one at eob always non-zero) with values up to 2^mag in magnitude, then
// scales the block down until the model accepts it. Returns false if even
// the smallest block is refused.
template <typename coef>
bool make_block(Block<coef> &b, const int sz, const int type, const std::vector<int> &order,
                const int eob, const int bitdepth, checkasm::Rng &rng) {
    const int sh = kTxH[sz] < 32 ? kTxH[sz] : 32;
    const int lim = 1 << (7 + bitdepth);
    const int mag = rng.range(2, 7 + bitdepth);
    const int sparse = rng.below(4);
    std::vector<int> v((size_t)eob + 1);
    for (int k = 0; k <= eob; k++) {
        if (k < eob && rng.below(1 + sparse)) continue;
        int x = rng.range(-(1 << mag), (1 << mag) - 1);
        if (rng.chance(8)) x = rng.chance(2) ? -lim : lim - 1;
        v[(size_t)k] = x;
    }
    if (eob == 0 && rng.chance(3)) {
        // DC values at the limits and at 0.
        const int pick = rng.below(3);
        v[0] = pick == 0 ? -lim : pick == 1 ? lim - 1 : 0;
    }
    if (eob > 0 && !v[(size_t)eob]) v[(size_t)eob] = 1;
    static int64_t pred[64 * 64];
    for (int tries = 0;; tries++) {
        b.c.assign(order.size(), 0);
        memset(b.dq, 0, sizeof(b.dq));
        for (int k = 0; k <= eob; k++) {
            const int pos = order[(size_t)k];
            b.c[(size_t)pos] = (coef)v[(size_t)k];
            b.dq[pos % sh][pos / sh] = v[(size_t)k];
        }
        if (quolt_test::itx_reference(b.dq, sz, type, bitdepth, pred)) return true;
        if (tries == 64) return false;
        for (int k = 0; k <= eob; k++) v[(size_t)k] = v[(size_t)k] * 3 / 4;
        if (eob > 0 && !v[(size_t)eob]) v[(size_t)eob] = 1;
    }
}

// One or two rows of the coded region, a few random positions each, with
// values anywhere in the coefficient range: sums of such products reach the
// clamps of the butterflies of both passes while the rotations stay inside
// the ranges, which scaled-down blocks seldom do. The eob is the last set
// position in the coding order. Returns false if no try gave a conforming
// block.
template <typename coef>
bool make_row_block(Block<coef> &b, const int sz, const int type, const std::vector<int> &order,
                    const int bitdepth, checkasm::Rng &rng, int *const eob) {
    const int n = (int)order.size(), sh = kTxH[sz] < 32 ? kTxH[sz] : 32, sw = n / sh;
    const int lim = 1 << (7 + bitdepth);
    std::vector<int> rank((size_t)n);
    for (int k = 0; k < n; k++) rank[(size_t)order[(size_t)k]] = k;
    static int64_t pred[64 * 64];
    for (int tries = 0; tries < 16; tries++) {
        b.c.assign(order.size(), 0);
        memset(b.dq, 0, sizeof(b.dq));
        *eob = 0;
        const int rows = rng.range(1, 2);
        for (int r = 0; r < rows; r++) {
            const int y = rng.below(sh), count = rng.range(1, sw);
            for (int i = 0; i < count; i++) {
                const int x = rng.below(sw), pos = x * sh + y;
                const int v = rng.chance(4) ? (rng.chance(2) ? -lim : lim - 1)
                                            : rng.range(-lim, lim - 1);
                b.c[(size_t)pos] = (coef)v;
                b.dq[y][x] = v;
                if (v && rank[(size_t)pos] > *eob) *eob = rank[(size_t)pos];
            }
        }
        if (quolt_test::itx_reference(b.dq, sz, type, bitdepth, pred)) return true;
    }
    return false;
}

template <typename pixel>
void check_itx(const checkasm::Slot<ItxKernels<pixel>> &s) {
    using coef = coef_t<pixel>;
    const int sz = s.index / kTypes, type = s.index % kTypes;
    const InvTxfmAddFn<pixel> tst = s.tst.inv_txfm_add[sz][type];
    const InvTxfmAddFn<pixel> ref = s.ref.inv_txfm_add[sz][type];
    const int w = kTxW[sz], h = kTxH[sz];
    const int bitdepth_max = (1 << s.bitdepth) - 1;
    const std::vector<int> order = coding_order(sz, type);
    const size_t n = order.size(), bytes = n * sizeof(coef);

    // The coefficients under test: ending at a guard page, or 16 bytes past
    // a 32-byte boundary with 64 sentinel bytes on either side.
    checkasm::Guarded guarded(bytes);
    std::vector<uint8_t> padded(bytes + 256);
    const size_t lead = (size_t)((64 - (uintptr_t)padded.data() % 64) % 64) + 64 + 16;
    ASSERT_TRUE(guarded.p != nullptr);

    std::vector<coef> ref_coeff;
    int ran = 0;
    const std::vector<int> eobs = eob_cases(sz, type, order, s.rng);
    constexpr int kRowCases = 24;  // blocks of make_row_block after the eob cases
    const size_t cases = eobs.size() + (type == WHT_WHT ? 0 : kRowCases);
    for (size_t ci = 0; ci < cases; ci++) {
        Block<coef> b;
        int eob;
        if (ci >= eobs.size()) {
            if (!make_row_block(b, sz, type, order, s.bitdepth, s.rng, &eob)) continue;
        } else {
            eob = type == WHT_WHT ? (int)ci % 16 : eobs[ci];
            const int block_eob = type == WHT_WHT ? 15 : eob;
            if (!make_block(b, sz, type, order, block_eob, s.bitdepth, s.rng)) continue;
        }

        checkasm::Canvas<pixel> exp, got;
        const int stride_extra = 16 * s.rng.below(3);
        exp.init(w, h, 16, 16, stride_extra);
        got.init(w, h, 16, 16, stride_extra);
        exp.fill(checkasm::sentinel<pixel>());
        const int kind = s.rng.below(4);  // random samples, or all at one end
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                exp.at(x, y) = (pixel)(kind == 0 ? 0 : kind == 1 ? bitdepth_max
                                                               : s.rng.range(0, bitdepth_max));
        got.copy_from(exp);

        const bool at_guard = ci & 1;
        coef *const c = at_guard ? (coef *)guarded.p : (coef *)(padded.data() + lead);
        memset(padded.data(), 0x5a, padded.size());
        memcpy(c, b.c.data(), bytes);
        ref_coeff = b.c;
        ref(exp.block(), exp.stride, ref_coeff.data(), eob, bitdepth_max);
        checkasm::call([&] { tst(got.block(), got.stride, c, eob, bitdepth_max); });

        ASSERT_TRUE(checkasm::same(got, exp)) << "eob " << eob << ", case " << ci;
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(c[i], 0) << "coefficient " << i << " left non-zero, eob " << eob;
        if (!at_guard) {
            for (size_t i = 0; i < padded.size(); i++) {
                if (i >= lead && i < lead + bytes) continue;
                ASSERT_EQ(padded[i], 0x5a) << "wrote " << (long)i - (long)lead
                                           << " bytes from the coefficients, eob " << eob;
            }
        }
        ran++;
    }
    // The generator must not degenerate into refused blocks.
    EXPECT_GE(2 * ran, (int)cases) << "too few conforming blocks";

    // DC-only blocks in numbers: the DC path chains two or three roundings
    // whose rare residues a few random values would miss. A lone DC
    // coefficient of any value of the range keeps the block conforming.
    // After the extremes and random values, at the square and 2:1 wide sizes
    // up to 16x16 (which between them take every combination of 2:1
    // pre-scale and intermediate shift), a run of DCs around 0 in steps
    // small enough that the value entering the last rounding, (x * 181 +
    // 2176) >> 12, never skips one: x, which moves by 181/256 per DC (twice
    // with the pre-scale) over 2^shift, then takes every residue modulo 4096,
    // while the residuals stay small enough to leave samples unclamped.
    if (type != DCT_DCT) return;
    checkasm::Canvas<pixel> base, exp, got;
    base.init(w, h), exp.init(w, h), got.init(w, h);
    base.fill(checkasm::sentinel<pixel>());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) base.at(x, y) = (pixel)s.rng.range(0, bitdepth_max);
    const int lim = 1 << (7 + s.bitdepth);
    coef *const c = (coef *)guarded.p;
    constexpr int kRandom = 512;
    const double per_x = std::ldexp(std::pow(256.0 / 181.0, 1 + (w == 2 * h || h == 2 * w)),
                                    size_shift(sz));
    const int step = std::max(1, (int)(0.7 * per_x));
    const int run = w <= 16 && (w == h || w == 2 * h) ? (int)(4096 * per_x / step) + 2 : 0;
    for (int i = 0; i < kRandom + run; i++) {
        const int dc = i < 3         ? (i - 1) * lim + (i == 2 ? -1 : 0)
                       : i >= kRandom ? (i - kRandom - run / 2) * step
                       : i & 1        ? s.rng.range(-lim, lim - 1)
                                      : s.rng.range(-4096, 4095);
        exp.copy_from(base), got.copy_from(base);
        ref_coeff.assign(n, 0);
        ref_coeff[0] = (coef)dc;
        memset(c, 0, bytes);
        c[0] = (coef)dc;
        ref(exp.block(), exp.stride, ref_coeff.data(), 0, bitdepth_max);
        checkasm::call([&] { tst(got.block(), got.stride, c, 0, bitdepth_max); });
        ASSERT_TRUE(checkasm::same(got, exp)) << "DC " << dc;
        ASSERT_EQ(c[0], 0) << "DC " << dc << " left in place";
    }
}

} // namespace

CHECKASM_FAMILY(itx8, "itx", ItxKernels<uint8_t>, 8, init8, init8_c, slot_name,
                check_itx<uint8_t>);
CHECKASM_FAMILY(itx10, "itx", ItxKernels<uint16_t>, 10, init16, init16_c, slot_name,
                check_itx<uint16_t>);
CHECKASM_FAMILY(itx12, "itx", ItxKernels<uint16_t>, 12, init16, init16_c, slot_name,
                check_itx<uint16_t>);
