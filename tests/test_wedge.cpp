// Wedge and inter-intra masks against the AV1 mask processes, written in the
// shape of the AV1 text with its tables read from the reference folder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/av1_text.h"
#include "wedge.h"

namespace {

// Each test calls this itself, so any of them can run alone, while the flag keeps the tables from
// being built again within one process.
void init_once() {
    static bool done = false;
    if (!done) {
        quolt_init_interintra_masks();
        quolt_init_wedge_masks();
        done = true;
    }
}

// BlockShape of a width and height in pixels (-1 if none).
int shape_of(int w, int h) {
    // The position in this list is the returned value, and the tests use it to index the quolt
    // tables. The order must therefore match the BS_ enumerators.
    static const int dims[N_BS_SIZES][2] = {
        {128, 128}, {128, 64}, {64, 128}, {64, 64}, {64, 32}, {64, 16}, {32, 64}, {32, 32},
        {32, 16},   {32, 8},   {16, 64},  {16, 32}, {16, 16}, {16, 8},  {16, 4}, {8, 32},
        {8, 16},    {8, 8},    {8, 4},    {4, 16},  {4, 8},   {4, 4}};
    for (int bs = 0; bs < N_BS_SIZES; bs++)
        if (dims[bs][0] == w && dims[bs][1] == h) return bs;
    return -1;
}

int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

struct Av1Wedges {
    // These arrays are indexed by the AV1 block size number, not by the BS_ value; the test
    // converts through shape_of. Masks stay empty for sizes whose wedge_bits is 0.
    int bw[22], bh[22], wedge_bits[22];
    // WedgeMasks[bsize][flipSign][wedge][i][j], for the wedge sizes.
    std::vector<uint8_t> masks[22][2][16];
};

// initialise_wedge_mask_table()
bool build_av1_wedges(Av1Wedges *o) {
    std::vector<int> odd, even, vert, cb, bits, wide, high;
    // The sizes are checked along with the reads because the loops below index without bounds
    // checks. The codebook holds 3 block shapes of 16 wedges, each with a direction, an x offset
    // and a y offset.
    if (!quolt_test_av1_table("Wedge_Master_Oblique_Odd", &odd) || odd.size() != 64 ||
        !quolt_test_av1_table("Wedge_Master_Oblique_Even", &even) || even.size() != 64 ||
        !quolt_test_av1_table("Wedge_Master_Vertical", &vert) || vert.size() != 64 ||
        !quolt_test_av1_table("Wedge_Codebook", &cb) || cb.size() != 3 * 16 * 3 ||
        !quolt_test_av1_table("Wedge_Bits", &bits) || bits.size() != 22 ||
        !quolt_test_av1_table("Num_4x4_Blocks_Wide", &wide) || wide.size() != 22 ||
        !quolt_test_av1_table("Num_4x4_Blocks_High", &high) || high.size() != 22)
        return false;
    // The direction numbers come from the text because the codebook entries index MasterMask by
    // the same numbers.
    int H, V, O27, O63, O117, O153, b8x8;
    if (!quolt_test_av1_symbol("WEDGE_HORIZONTAL", &H) || !quolt_test_av1_symbol("WEDGE_VERTICAL", &V) ||
        !quolt_test_av1_symbol("WEDGE_OBLIQUE27", &O27) || !quolt_test_av1_symbol("WEDGE_OBLIQUE63", &O63) ||
        !quolt_test_av1_symbol("WEDGE_OBLIQUE117", &O117) || !quolt_test_av1_symbol("WEDGE_OBLIQUE153", &O153) ||
        !quolt_test_av1_symbol("BLOCK_8X8", &b8x8))
        return false;
    static int MasterMask[6][64][64];
    const int MASK_MASTER_SIZE = 64;
    int w = MASK_MASTER_SIZE, h = MASK_MASTER_SIZE;
    for (int j = 0; j < w; j++) {
        // The shift starts at 16 and drops by one every two rows, which slants the edge by one
        // column per two rows. Row 0 reads even[j - 16], rows 1 and 2 read odd[j - 15] and even[j
        // - 15]. Clipping repeats the end values of the profile outside 0..63.
        int shift = MASK_MASTER_SIZE / 4;
        for (int i = 0; i < h; i += 2) {
            MasterMask[O63][i][j] = even[clip3(0, MASK_MASTER_SIZE - 1, j - shift)];
            shift -= 1;
            MasterMask[O63][i + 1][j] = odd[clip3(0, MASK_MASTER_SIZE - 1, j - shift)];
            MasterMask[V][i][j] = vert[j];
            MasterMask[V][i + 1][j] = vert[j];
        }
    }
    // The other four directions come from the two finished ones: transposing gives the 27 degree
    // and horizontal masks, while mirroring and taking 64 minus the weight gives 117 and 153. The
    // second pass is needed because a transposed write uses the complete source mask.
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            const int msk = MasterMask[O63][i][j];
            MasterMask[O27][j][i] = msk;
            MasterMask[O117][i][w - 1 - j] = 64 - msk;
            MasterMask[O153][w - 1 - j][i] = 64 - msk;
            MasterMask[H][j][i] = MasterMask[V][i][j];
        }
    for (int bsize = 0; bsize < 22; bsize++) {
        o->bw[bsize] = wide[bsize] * 4, o->bh[bsize] = high[bsize] * 4, o->wedge_bits[bsize] = bits[bsize];
    }
    for (int bsize = b8x8; bsize < 22; bsize++) {
        if (bits[bsize] == 0) continue;
        w = o->bw[bsize], h = o->bh[bsize];
        // Selects the codebook part: 0 for tall blocks, 1 for wide ones, 2 for square ones.
        const int shape = high[bsize] > wide[bsize] ? 0 : high[bsize] < wide[bsize] ? 1 : 2;
        for (int wedge = 0; wedge < 16; wedge++) {
            const int *e = &cb[(shape * 16 + wedge) * 3];
            const int dir = e[0];
            // Codebook offsets are in eighths of the block size and place the block's window
            // inside the 64x64 master. For a width of 32, an offset of 4 gives 32 - 16 = 16, so
            // the window covers columns 16 to 47.
            const int xoff = MASK_MASTER_SIZE / 2 - ((e[1] * w) >> 3);
            const int yoff = MASK_MASTER_SIZE / 2 - ((e[2] * h) >> 3);
            int sum = 0;
            // Sums the top row and the left column. The second loop starts at 1 so the shared
            // corner counts once, which makes w + h - 1 samples: 15 for an 8x8 block.
            for (int i = 0; i < w; i++) sum += MasterMask[dir][yoff][xoff + i];
            for (int i = 1; i < h; i++) sum += MasterMask[dir][yoff + i][xoff];
            const int avg = (sum + (w + h - 1) / 2) / (w + h - 1);
            // A border average below 32 files the master window under sign 1 and its complement
            // under sign 0. Sign 0 thus gets the variant that weighs more along the top and left
            // edges.
            const int flipSign = avg < 32;
            o->masks[bsize][flipSign][wedge].resize(w * h);
            o->masks[bsize][!flipSign][wedge].resize(w * h);
            for (int i = 0; i < h; i++)
                for (int j = 0; j < w; j++) {
                    o->masks[bsize][flipSign][wedge][i * w + j] = (uint8_t)MasterMask[dir][yoff + i][xoff + j];
                    o->masks[bsize][!flipSign][wedge][i * w + j] = (uint8_t)(64 - MasterMask[dir][yoff + i][xoff + j]);
                }
        }
    }
    return true;
}

// The weight the mask blend process uses for a chroma sample.
int blend_weight(const std::vector<uint8_t> &Mask, int w, int subX, int subY, int y, int x) {
    // Handles subsampled planes only. Horizontal subsampling alone averages a pair, so 31 and 32
    // give 32; with both directions halved, four samples are averaged, so 10, 11, 11 and 12 give
    // 11.
    if (subX && !subY) return (Mask[y * w + 2 * x] + Mask[y * w + 2 * x + 1] + 1) >> 1;
    return (Mask[2 * y * w + 2 * x] + Mask[2 * y * w + 2 * x + 1] + Mask[(2 * y + 1) * w + 2 * x] +
            Mask[(2 * y + 1) * w + 2 * x + 1] + 2) >> 2;
}

}  // namespace

TEST(WedgeMasks, MatchTheAv1WedgeProcess) {
    QUOLT_REQUIRE_AV1_TEXT();
    init_once();
    static Av1Wedges av1;
    ASSERT_TRUE(build_av1_wedges(&av1)) << "wedge tables of the AV1 reference text";
    int sizes = 0;
    bool wedge_shape[N_BS_SIZES] = {};
    for (int b = 0; b < 22; b++) {
        if (!av1.wedge_bits[b]) continue;
        const int w = av1.bw[b], h = av1.bh[b], bs = shape_of(w, h);
        ASSERT_GE(bs, 0);
        wedge_shape[bs] = true;
        sizes++;
        for (int n = 0; n < 16; n++) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " wedge " << n);
            const uint8_t *luma = quolt_wedge_masks[bs][0][0][n];
            ASSERT_NE(luma, nullptr);
            // Both signs share one luma mask, down to the same pointer, so only the sign 0
            // contents need comparing.
            EXPECT_EQ(quolt_wedge_masks[bs][0][1][n], luma);
            EXPECT_EQ(memcmp(luma, av1.masks[b][0][n].data(), w * h), 0) << "luma mask of sign 0";
            // Class 0 is full resolution, class 1 halves the width, class 2 halves both
            // dimensions. The loop starts at 1 because luma was checked above.
            const int sub[3][2] = {{0, 0}, {1, 0}, {1, 1}};
            for (int c = 1; c < 3; c++)
                for (int s = 0; s < 2; s++) {
                    const uint8_t *m = quolt_wedge_masks[bs][c][s][n];
                    ASSERT_NE(m, nullptr);
                    EXPECT_EQ((uintptr_t)m % 16, 0u);
                    const int cw = w >> sub[c][0], ch = h >> sub[c][1];
                    // Mismatches are counted so that a wrong mask gives one failure instead of one
                    // per sample.
                    int bad = 0;
                    for (int y = 0; y < ch; y++)
                        for (int x = 0; x < cw; x++) {
                            // Sign 1 is used with the predictions swapped: 64 minus its weight.
                            const int wt = blend_weight(av1.masks[b][s][n], w, sub[c][0], sub[c][1], y, x);
                            bad += m[y * cw + x] != (s ? 64 - wt : wt);
                        }
                    EXPECT_EQ(bad, 0) << "class " << c << " sign " << s;
                }
        }
    }
    // Guards against a bits table that would let the loop skip sizes and still pass.
    EXPECT_EQ(sizes, 9);
    for (int bs = 0; bs < N_BS_SIZES; bs++)
        for (int c = 0; c < 3; c++)
            for (int s = 0; s < 2; s++)
                for (int n = 0; n < 16; n++)
                    if (!wedge_shape[bs]) {
                        // Shapes without wedges must hold null for every class, sign and wedge
                        // index.
                        EXPECT_EQ(quolt_wedge_masks[bs][c][s][n], nullptr) << bs;
                    }
}

TEST(WedgeMasks, RoundingHalvesDifferOnlyOnOddPairs) {
    init_once();
    const int w = 16, h = 8;
    for (int n = 0; n < 16; n++) {
        const uint8_t *l = quolt_wedge_masks[BS_16x8][0][0][n];
        const uint8_t *r0 = quolt_wedge_masks[BS_16x8][1][0][n], *r1 = quolt_wedge_masks[BS_16x8][1][1][n];
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w / 2; x++) {
                // Class 1 of a 16x8 block is 8x8, so each entry covers one horizontal luma pair.
                // For the pair 31 and 32, sign 0 rounds up to 32. Sign 1 averages the complements
                // 33 and 32 to 33 and stores 64 - 33 = 31. An even sum halves exactly, and the two
                // tables agree.
                const bool odd = (l[y * w + 2 * x] + l[y * w + 2 * x + 1]) & 1;
                EXPECT_EQ(r0[y * (w / 2) + x] != r1[y * (w / 2) + x], odd) << n << " " << y << " " << x;
            }
    }
}

TEST(InterIntraMasks, MatchTheAv1IntraVariantProcess) {
    init_once();
    // Sizes with inter-intra: BLOCK_8X8 .. BLOCK_32X32 of AV1.
    const int sizes[7][2] = {{8, 8}, {8, 16}, {16, 8}, {16, 16}, {16, 32}, {32, 16}, {32, 32}};
    bool has[N_BS_SIZES] = {};
    for (const auto &sz : sizes) has[shape_of(sz[0], sz[1])] = true;
    for (int bs = 0; bs < N_BS_SIZES; bs++)
        for (int c = 0; c < 3; c++)
            for (int m = 0; m < N_INTER_INTRA_PRED_MODES; m++)
                if (!has[bs]) {
                    EXPECT_EQ(quolt_ii_masks[bs][c][m], nullptr) << bs;
                }
    // The 16x8 block's 4:2:0 V mask (8x4 read from an 8x8 mask).
    const uint8_t rows[4] = {60, 34, 19, 11};
    // The vertical mask is constant along a row, so the first column is enough, at a stride of 8.
    // This check needs no reference text and therefore comes before the requirement below.
    for (int y = 0; y < 4; y++) EXPECT_EQ(quolt_ii_masks[BS_16x8][2][II_VERT_PRED][y * 8], rows[y]);
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> Ii_Weights_1d;
    QUOLT_AV1_TABLE("Ii_Weights_1d", Ii_Weights_1d, 128);
    const int MAX_SB_SIZE = 128;
    const int sub[3][2] = {{0, 0}, {1, 0}, {1, 1}};
    for (const auto &sz : sizes) {
        const int bs = shape_of(sz[0], sz[1]);
        for (int c = 0; c < 3; c++) {
            const int w = sz[0] >> sub[c][0], h = sz[1] >> sub[c][1];
            for (int interintra_mode = 0; interintra_mode < N_INTER_INTRA_PRED_MODES; interintra_mode++) {
                const uint8_t *mask = quolt_ii_masks[bs][c][interintra_mode];
                ASSERT_NE(mask, nullptr);
                // Stretches the 128-entry weight curve over the longer side of the plane. An 8x4
                // plane has a scale of 16, so its four rows read entries 0, 16, 32 and 48.
                const int sizeScale = MAX_SB_SIZE / std::max(h, w);
                int bad = 0;
                for (int i = 0; i < h; i++)
                    for (int j = 0; j < w; j++) {
                        int want;
                        if (interintra_mode == II_VERT_PRED)
                            want = Ii_Weights_1d[i * sizeScale];
                        else if (interintra_mode == II_HOR_PRED)
                            want = Ii_Weights_1d[j * sizeScale];
                        else if (interintra_mode == II_SMOOTH_PRED)
                            want = Ii_Weights_1d[std::min(i, j) * sizeScale];
                        else
                            want = 32;
                        // The mask rows are packed at the plane width, with no padding.
                        bad += mask[i * w + j] != want;
                    }
                EXPECT_EQ(bad, 0) << sz[0] << "x" << sz[1] << " class " << c << " mode " << interintra_mode;
            }
        }
    }
}
