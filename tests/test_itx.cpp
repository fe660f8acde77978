// Inverse transforms: the 1-D transforms and every filled kernel-table slot,
// checked against a reference model of the AV1 inverse transform process
// written in its own shape (permutations, butterfly steps, row and column
// passes) with 64-bit arithmetic, over seeded random inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/itx_reference.h"
#include "support/rng.h"
#include "cpu.h"
#include "itx.h"
#include "itx_1d.h"
#include "levels.h"
#include "scan.h"
#include "tables.h"

namespace {


const int kTxWidthLog2[N_RECT_TX_SIZES] = {2, 3, 4, 5, 6, 2, 3, 3, 4, 4, 5, 5, 6, 2, 4, 3, 5, 4, 6};
const int kTxHeightLog2[N_RECT_TX_SIZES] = {2, 3, 4, 5, 6, 3, 2, 4, 3, 5,
                                            4, 6, 5, 4, 2, 5, 3, 6, 4};

// ---- test inputs ----------------------------------------------------------------

using Rng = quolt_test::Xorshift64;

// Coefficient values: mostly realistic magnitudes, some anywhere in the coded
// range, some at its limits.
int random_coef(Rng &rng, const int bit_depth, const int magnitude_class) {
    const int lim = 1 << (7 + bit_depth);
    switch (magnitude_class) {
    case 0: return rng.range(-(1 << (bit_depth - 1)), 1 << (bit_depth - 1));
    case 1: return rng.range(-(1 << (bit_depth + 3)), 1 << (bit_depth + 3));
    default: {
        const uint32_t pick = rng.next() % 4;
        return pick == 0 ? -lim : pick == 1 ? lim - 1 : rng.range(-lim, lim - 1);
    }
    }
}

bool slot_present(const int tx_sz, const int type) {
    const int w = 1 << kTxWidthLog2[tx_sz], h = 1 << kTxHeightLog2[tx_sz];
    const int longest = w > h ? w : h;
    if (type == WHT_WHT) return tx_sz == TX_4X4;
    if (longest == 64) return type == DCT_DCT;
    if (longest == 32) return type == DCT_DCT || type == IDTX;
    if (w == 16 && h == 16) return type <= H_DCT;
    return true;
}

template <typename pixel>
void init_table(ItxKernels<pixel> *t, int bpc);
template <>
void init_table<uint8_t>(ItxKernels<uint8_t> *t, int bpc) {
    quolt_itx_dsp_init_8bpc(t, bpc);
}
template <>
void init_table<uint16_t>(ItxKernels<uint16_t> *t, int bpc) {
    quolt_itx_dsp_init_16bpc(t, bpc);
}

void init_portable(ItxKernels<uint8_t> *t) { quolt_itx_dsp_init_c_8bpc(t); }
void init_portable(ItxKernels<uint16_t> *t) { quolt_itx_dsp_init_c_16bpc(t); }

// Fill with the CPU flags masked by `mask`, restoring the mask afterwards.
template <typename pixel>
void init_masked(ItxKernels<pixel> *t, const int bpc, const unsigned mask) {
    const unsigned saved = quolt_cpu_flags_mask;
    quolt_cpu_flags_mask = mask;
    init_table<pixel>(t, bpc);
    quolt_cpu_flags_mask = saved;
}

// The table a decoder uses on this processor: its detected levels, all
// allowed. (Nothing here opens a decoder, which would detect them.)
template <typename pixel>
void init_detected(ItxKernels<pixel> *t, const int bpc) {
    quolt_init_cpu();
    init_masked<pixel>(t, bpc, ~0u);
}

// Sentinel samples around the block on every side. The block starts 16-byte
// aligned and rows are a multiple of 16 bytes apart, as in a picture (the
// SIMD routines access rows of 16 bytes or more with aligned loads).
constexpr int kMargin = 16;

// Runs `trials` random blocks of one slot through `fn` and the reference model.
// Also checks that the coefficient block is left zero, that coefficients past
// the coded region and samples outside the block are untouched.
template <typename pixel>
void check_slot(const InvTxfmAddFn<pixel> fn, const int tx_sz, const int type, const int bit_depth,
                Rng &rng, const int trials, const bool conforming_only) {
    using coef = coef_t<pixel>;
    const int w = 1 << kTxWidthLog2[tx_sz], h = 1 << kTxHeightLog2[tx_sz];
    const int sw = w < 32 ? w : 32, sh = h < 32 ? h : 32;
    const int n_coded = sw * sh;
    const int bitdepth_max = (1 << bit_depth) - 1;
    constexpr int kStride = 64 + 2 * kMargin;
    constexpr int kRows = 64 + 2 * kMargin;
    constexpr int kCoefSentinel = 0x1234;
    constexpr int kCoefSpare = 64;

    alignas(16) static coef coeff[32 * 32 + kCoefSpare];
    alignas(64) static pixel buf[kRows * kStride], orig[kRows * kStride];
    static int64_t dequant[64][64], expect[64 * 64];

    // Coefficient positions in coding order, as the coefficient reader visits
    // them: the default scan of the size for 2-D types, column by column for
    // horizontal-class types, row by row for vertical-class ones.
    int scan[32 * 32];
    for (int k = 0; k < n_coded; k++) {
        switch (quolt_tx_type_class[type]) {
        case TX_CLASS_2D: scan[k] = quolt_scans[tx_sz][k]; break;
        case TX_CLASS_H: scan[k] = k; break;
        default: scan[k] = (k % sw) * sh + k / sw; break;
        }
    }

    for (int trial = 0; trial < trials; trial++) {
        // eob: DC only, a few coefficients, anywhere, or the whole block.
        int eob;
        switch (trial % 4) {
        case 0: eob = 0; break;
        case 1: eob = rng.range(1, n_coded < 8 ? n_coded - 1 : 7); break;
        case 2: eob = rng.range(0, n_coded - 1); break;
        default: eob = n_coded - 1; break;
        }
        const int magnitude_class = (trial / 4) % 3;
        const int density =
            rng.range(1, 4);  // about density/4 of the coefficients up to eob are set

        for (int i = 0; i < n_coded; i++) coeff[i] = 0;
        for (int i = n_coded; i < n_coded + kCoefSpare; i++) coeff[i] = (coef)kCoefSentinel;
        memset(dequant, 0, sizeof(dequant));
        for (int k = 0; k <= eob; k++) {
            int v = 0;
            if (k == eob || (int)(rng.next() % 4) < density)
                v = random_coef(rng, bit_depth, magnitude_class);
            if (k == eob && v == 0) v = 1;
            coeff[scan[k]] = (coef)v;
            dequant[scan[k] % sh][scan[k] / sh] = v;
        }

        for (int i = 0; i < kRows * kStride; i++)
            orig[i] = buf[i] = (pixel)rng.range(0, bitdepth_max);
        pixel *const dst = buf + kMargin * kStride + kMargin;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) expect[y * w + x] = dst[y * kStride + x];

        const bool conforming = quolt_test::itx_reference(dequant, tx_sz, type, bit_depth, expect);
        fn(dst, kStride * (ptrdiff_t)sizeof(pixel), coeff, eob, bitdepth_max);

        int bad_samples = 0, first_x = 0, first_y = 0;
        for (int y = 0; y < h && (conforming || !conforming_only); y++)
            for (int x = 0; x < w; x++)
                if (dst[y * kStride + x] != expect[y * w + x] && !bad_samples++) {
                    first_x = x;
                    first_y = y;
                }
        ASSERT_EQ(bad_samples, 0) << "size " << tx_sz << " type " << type << " bit depth "
                                  << bit_depth << " trial " << trial << " eob " << eob
                                  << ": first at (" << first_x << ", " << first_y << ") got "
                                  << (int)dst[first_y * kStride + first_x] << " want "
                                  << expect[first_y * w + first_x];
        for (int r = 0; r < kRows; r++)
            for (int x = 0; x < kStride; x++) {
                const int bx = x - kMargin, by = r - kMargin;
                if (bx >= 0 && bx < w && by >= 0 && by < h) continue;
                ASSERT_EQ(buf[r * kStride + x], orig[r * kStride + x])
                    << "size " << tx_sz << " type " << type
                    << ": sample outside the block written at (" << bx << ", " << by << ")";
            }
        for (int i = 0; i < n_coded; i++)
            ASSERT_EQ(coeff[i], 0)
                << "size " << tx_sz << " type " << type << ": coefficient " << i << " left nonzero";
        for (int i = n_coded; i < n_coded + kCoefSpare; i++)
            ASSERT_EQ(coeff[i], (coef)kCoefSentinel)
                << "size " << tx_sz << " type " << type << ": coefficient " << i
                << " past the block written";
    }
}

// conforming_only: compare the samples only for blocks that stay inside the
// conformance ranges (the SIMD routines' contract); the portable kernels
// match the model everywhere.
template <typename pixel>
void check_all_slots(const ItxKernels<pixel> &table, const int bit_depth,
                     const bool conforming_only) {
    Rng rng{0x9E3779B97F4A7C15ull ^ (uint64_t)bit_depth};
    for (int sz = 0; sz < N_RECT_TX_SIZES; sz++)
        for (int type = 0; type < N_TX_TYPES_PLUS_LL; type++) {
            if (!slot_present(sz, type)) continue;
            const InvTxfmAddFn<pixel> fn = table.inv_txfm_add[sz][type];
            ASSERT_NE(fn, nullptr) << "size " << sz << " type " << type;
            const int area = (1 << kTxWidthLog2[sz]) * (1 << kTxHeightLog2[sz]);
            check_slot<pixel>(fn, sz, type, bit_depth, rng, area >= 1024 ? 24 : 48,
                              conforming_only);
            if (::testing::Test::HasFatalFailure()) return;
        }
}

template <typename pixel>
bool tables_differ(const ItxKernels<pixel> &a, const ItxKernels<pixel> &b) {
    return memcmp(&a, &b, sizeof(a)) != 0;
}

// Every present slot of the portable table, and of the table the detected CPU
// flags give where it differs, matches the reference model (the latter on
// conforming blocks).
template <typename pixel>
void check_tables_at(const int bit_depth) {
    static ItxKernels<pixel> portable, detected;
    init_portable(&portable);
    init_detected<pixel>(&detected, bit_depth);
    check_all_slots<pixel>(portable, bit_depth, false);
    if (::testing::Test::HasFatalFailure()) return;
    if (tables_differ(portable, detected)) check_all_slots<pixel>(detected, bit_depth, true);
}

TEST(ItxKernels, MatchReferenceModel8bpc) { check_tables_at<uint8_t>(8); }
TEST(ItxKernels, MatchReferenceModel10bpc) { check_tables_at<uint16_t>(10); }
TEST(ItxKernels, MatchReferenceModel12bpc) { check_tables_at<uint16_t>(12); }

// A DCT_DCT block with only a DC coefficient gives the same samples through the
// eob-0 shortcut as through the full transform (forced by passing eob 1).
template <typename pixel>
void check_dc_only(const int bit_depth) {
    using coef = coef_t<pixel>;
    static ItxKernels<pixel> table;
    init_detected<pixel>(&table, bit_depth);
    const int bitdepth_max = (1 << bit_depth) - 1, lim = 1 << (7 + bit_depth);
    Rng rng{12345u + (uint64_t)bit_depth};
    alignas(16) static coef coeff[32 * 32];
    static pixel a[64 * 64], b[64 * 64];
    for (int sz = 0; sz < N_RECT_TX_SIZES; sz++) {
        const int w = 1 << kTxWidthLog2[sz], h = 1 << kTxHeightLog2[sz];
        const ptrdiff_t stride = w * (ptrdiff_t)sizeof(pixel);
        for (int trial = 0; trial < 40; trial++) {
            const int dc = trial == 0   ? -lim
                           : trial == 1 ? lim - 1
                           : trial < 20 ? rng.range(-lim, lim - 1)
                                        : rng.range(-2000, 2000);
            const int base = rng.range(0, bitdepth_max);
            for (int i = 0; i < w * h; i++)
                a[i] = b[i] = (pixel)(trial & 1 ? rng.range(0, bitdepth_max) : base);
            coeff[0] = (coef)dc;
            table.inv_txfm_add[sz][DCT_DCT](a, stride, coeff, 0, bitdepth_max);
            ASSERT_EQ(coeff[0], 0);
            coeff[0] = (coef)dc;
            table.inv_txfm_add[sz][DCT_DCT](b, stride, coeff, 1, bitdepth_max);
            ASSERT_EQ(memcmp(a, b, sizeof(pixel) * (size_t)(w * h)), 0)
                << "size " << sz << " bit depth " << bit_depth << " dc " << dc;
        }
    }
}

TEST(ItxKernels, DcOnlyPathEqualsFullPath) {
    check_dc_only<uint8_t>(8);
    check_dc_only<uint16_t>(10);
    check_dc_only<uint16_t>(12);
}

// The fill leaves every present slot set and every other slot null, whatever
// the table held before and whichever SIMD levels are allowed.
template <typename pixel>
void check_fill(const int bpc) {
    const unsigned saved_flags = quolt_cpu_flags;
    quolt_cpu_flags = CPU_FLAG_SSE2 | CPU_FLAG_SSSE3 | CPU_FLAG_SSE41;
    for (const unsigned mask : {0u, 1u, 3u, 7u}) {
        static ItxKernels<pixel> table;
        memset(&table, 0xA5, sizeof(table));
        init_masked<pixel>(&table, bpc, mask);
        for (int sz = 0; sz < N_RECT_TX_SIZES; sz++)
            for (int type = 0; type < N_TX_TYPES_PLUS_LL; type++) {
                if (slot_present(sz, type))
                    EXPECT_NE(table.inv_txfm_add[sz][type], nullptr)
                        << "bpc " << bpc << " mask " << mask << " size " << sz << " type " << type;
                else
                    EXPECT_EQ(table.inv_txfm_add[sz][type], nullptr)
                        << "bpc " << bpc << " mask " << mask << " size " << sz << " type " << type;
            }
    }
    quolt_cpu_flags = saved_flags;
}

TEST(ItxKernels, FillSetsExactlyThePresentSlots) {
    check_fill<uint8_t>(8);
    check_fill<uint16_t>(10);
    check_fill<uint16_t>(12);
}

// ---- 1-D transforms ------------------------------------------------------------

enum Kind { KIND_DCT, KIND_ADST, KIND_FLIPADST, KIND_IDENTITY, KIND_WHT };
struct OneD {
    const char *name;
    Itx1dFn fn;
    Kind kind;
    int log2n;
};
const OneD kOneD[] = {
    {"dct4", quolt_inv_dct4_1d_c, KIND_DCT, 2},
    {"dct8", quolt_inv_dct8_1d_c, KIND_DCT, 3},
    {"dct16", quolt_inv_dct16_1d_c, KIND_DCT, 4},
    {"dct32", quolt_inv_dct32_1d_c, KIND_DCT, 5},
    {"dct64", quolt_inv_dct64_1d_c, KIND_DCT, 6},
    {"adst4", quolt_inv_adst4_1d_c, KIND_ADST, 2},
    {"adst8", quolt_inv_adst8_1d_c, KIND_ADST, 3},
    {"adst16", quolt_inv_adst16_1d_c, KIND_ADST, 4},
    {"flipadst4", quolt_inv_flipadst4_1d_c, KIND_FLIPADST, 2},
    {"flipadst8", quolt_inv_flipadst8_1d_c, KIND_FLIPADST, 3},
    {"flipadst16", quolt_inv_flipadst16_1d_c, KIND_FLIPADST, 4},
    {"identity4", quolt_inv_identity4_1d_c, KIND_IDENTITY, 2},
    {"identity8", quolt_inv_identity8_1d_c, KIND_IDENTITY, 3},
    {"identity16", quolt_inv_identity16_1d_c, KIND_IDENTITY, 4},
    {"identity32", quolt_inv_identity32_1d_c, KIND_IDENTITY, 5},
    {"wht4", quolt_inv_wht4_1d_c, KIND_WHT, 2},
};

// Every 1-D transform against the reference model, at the clamp ranges of the
// three bit depths (16, 18 and 20 bits) with inputs up to 2^19 in magnitude,
// over strides other than 1. The 64-point DCT must ignore whatever inputs 32
// to 63 hold; elements between the strided positions must stay untouched.
TEST(Itx1d, MatchReferenceModel) {
    Rng rng{0xC0FFEEu};
    static int32_t line[64 * 5];
    static int32_t orig[64 * 5];
    for (const OneD &t : kOneD) {
        const int n = 1 << t.log2n;
        for (const int r : {16, 18, 20}) {
            const int max = (1 << (r - 1)) - 1, min = -max - 1;
            for (int trial = 0; trial < 300; trial++) {
                const ptrdiff_t stride = trial % 3 == 0 ? 1 : trial % 3 == 1 ? 2 : 5;
                const int mag = trial % 3 == 0 ? 1 << 19 : trial % 3 == 1 ? max : 1 << (r - 6);
                for (int i = 0; i < 64 * 5; i++) orig[i] = line[i] = (int32_t)rng.next();
                quolt_test::ItxModel ref;
                memset(ref.T, 0, sizeof(ref.T));
                const int coded = t.kind == KIND_DCT && n == 64 ? 32 : n;
                for (int i = 0; i < n; i++) {
                    const int32_t v = rng.range(-mag, mag);
                    if (i < coded) {
                        line[i * stride] = orig[i * stride] = v;
                        ref.T[i] = v;
                    }
                }
                switch (t.kind) {
                case KIND_DCT: ref.dct(t.log2n, r); break;
                case KIND_ADST:
                case KIND_FLIPADST: ref.adst(t.log2n, r); break;
                case KIND_IDENTITY: ref.identity(t.log2n); break;
                case KIND_WHT: ref.wht(0); break;
                }
                t.fn(line, stride, min, max);
                for (int i = 0; i < n; i++) {
                    const int64_t want = t.kind == KIND_FLIPADST ? ref.T[n - 1 - i] : ref.T[i];
                    ASSERT_EQ(line[i * stride], want)
                        << t.name << " r " << r << " trial " << trial << " output " << i;
                }
                for (int i = 0; i < 64 * 5; i++) {
                    if (i % stride != 0 || i / stride >= n) {
                        ASSERT_EQ(line[i], orig[i])
                            << t.name << ": wrote between the line's positions";
                    }
                }
            }
        }
    }
}

}  // namespace
