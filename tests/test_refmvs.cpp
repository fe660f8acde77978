// Motion-vector prediction against the AV1 decoding process transcribed in
// its own shape (frame-wide arrays of block sizes, modes, references and
// vectors): the candidate search of every block of randomly partitioned
// frames, the temporal projection of random reference maps and the saving of
// the frame's own vectors, all through the library's row buffers, pointer
// exchanges and kernels, superblock row by superblock row.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common.h"
#include "cpu.h"
#include "refmvs.h"
#include "support/av1_text.h"
#include "support/inter_ref.h"
#include "tables.h"

using quolt::FrameHeader;
using quolt::SequenceHeader;

namespace {

// Searches for the block size with these dimensions, given in units of 4 samples. A shape that is
// not in the table gives -1, which must not be used as an index.
int shape_of(const int w4, const int h4) {
    for (int bs = 0; bs < N_BS_SIZES; bs++)
        if (quolt_block_dimensions[bs][0] == w4 && quolt_block_dimensions[bs][1] == h4) return bs;
    return -1;
}

// ---- the AV1 processes, transcribed ----------------------------------------

namespace av1 {

// NONE and INTRA_FRAME lie below the real references 1 to 7, so a test for > INTRA_FRAME selects
// exactly those. The two MAX_OFFSET limits count 8x8 blocks: a projected vector may leave its
// 64-sample column group by 8 blocks, but not its row group.
enum {
    INTRA_FRAME = 0, NONE = -1, LAST_FRAME = 1, LAST2_FRAME = 2, GOLDEN_FRAME = 4,
    BWDREF_FRAME = 5, ALTREF2_FRAME = 6, ALTREF_FRAME = 7,
    MAX_REF_MV_STACK_SIZE = 8, REF_CAT_LEVEL = 640, MV_BORDER = 128, MAX_FRAME_DISTANCE = 31,
    MFMV_STACK_SIZE = 3, MAX_OFFSET_WIDTH = 8, MAX_OFFSET_HEIGHT = 0, REFMVS_LIMIT = (1 << 12) - 1,
    WARPEDMODEL_PREC_BITS = 16, MI_SIZE = 4, MI_SIZE_LOG2 = 2,
};
// The order matters: > TRANSLATION selects ROTZOOM and AFFINE. setup_header copies the library's
// type numbers straight into GmType, so both enums have to number the models alike.
enum { IDENTITY, TRANSLATION, ROTZOOM, AFFINE };
// The compound modes run on from the single ones, so NEWMV is 16 and NEW_NEWMV 24. These numbers
// stay in the transcription's cells; write_block gives the library flags instead of a mode.
enum {
    DC_PRED = 0, NEARESTMV = 13, NEARMV, GLOBALMV, NEWMV, NEAREST_NEARESTMV, NEAR_NEARMV,
    NEAREST_NEWMV, NEW_NEARESTMV, NEAR_NEWMV, NEW_NEARMV, GLOBAL_GLOBALMV, NEW_NEWMV,
};

// Entry d is 2^14 / d rounded down, for example 16384 / 3 = 5461, so a division by a frame
// distance becomes a multiplication and a shift by 14. Entry 0 is a placeholder, as projection
// rejects distances that are not positive.
static const int Div_Mult[32] = {0,    16384, 8192, 5461, 4096, 3276, 2730, 2340, 2048, 1820, 1638,
                                 1489, 1365,  1260, 1170, 1092, 1024, 963,  910,  862,  819,  780,
                                 744,  712,   682,  655,  630,  606,  585,  564,  546,  528};

using quolt_test::av1::Clip3;
using quolt_test::av1::Round2;
using quolt_test::av1::Round2Signed;
static int Min(int a, int b) { return a < b ? a : b; }
static int Max(int a, int b) { return a > b ? a : b; }
static int Abs(int a) { return a < 0 ? -a : a; }

// What the search needs to know about one 4x4 position. A block is stored by copying its cell to
// each position it covers. Vectors are {row, column} in eighths of a sample, and written tells
// decoded positions from those still to come.
struct Cell {
    int size = 0, is_inter = 0, mode = 0;
    int ref[2] = {0, -1};
    int mv[2][2] = {{0, 0}, {0, 0}};
    bool written = false;
};

// Parameters, saved reference data and search state live together as members, which the processes
// below read and overwrite. A caller sets MiRow, MiCol, MiSize, RefFrame and the tile bounds,
// calls find_mv_stack, and reads the results before the next call replaces them.
struct Frame {
    int MiRows, MiCols;
    int MiRowStart, MiRowEnd, MiColStart, MiColEnd;
    std::vector<Cell> cells;
    int allow_high_precision_mv, force_integer_mv, use_ref_frame_mvs;
    // Arrays with one entry per reference use the reference number, 1 to 7, as index. The
    // library's arrays start at 0 for LAST, hence the i + 1 wherever the simulation copies between
    // the two.
    int GmType[8];
    int gm_params[8][6];
    int RefFrameSignBias[8];
    int OrderHintBits, OrderHint, OrderHints[8];
    // Saved data of the references, per 8x8 (only odd 4x4 positions count).
    bool ref_valid[8];
    std::vector<int> SavedRefFrames[8];
    std::vector<std::array<int, 2>> SavedMvs[8];
    int SavedOrderHints[8][8];
    // Row-major per 8x8 block with a row length of MiCols / 2. A row component of -1 << 15 means
    // that no vector was projected there; projected values are clipped to +-16383 and can't
    // collide with it.
    std::vector<std::array<int, 2>> MotionFieldMvs[8];

    // Row first, then column, with no range check: the searches call is_inside before they come
    // here.
    Cell &at(int r, int c) { return cells[(size_t)r * MiCols + c]; }

    // Signed distance from b to a on the wrapping order-hint counter. With 3 bits, a = 1 and b = 7
    // give -6, whose low two bits are 2 and whose bit 2 is clear, so the result is 2: hint 1 comes
    // two after 7. Without order hints all distances are 0.
    int get_relative_dist(int a, int b) const {
        if (!OrderHintBits) return 0;
        int diff = a - b;
        const int m = 1 << (OrderHintBits - 1);
        diff = (diff & (m - 1)) - (diff & m);
        return diff;
    }

    // Candidate search state.
    int MiRow, MiCol, MiSize, RefFrame[2];
    int NumMvFound, NewMvCount, FoundMatch, CloseMatches, TotalMatches;
    int RefStackMv[MAX_REF_MV_STACK_SIZE + 1][2][2], WeightStack[MAX_REF_MV_STACK_SIZE + 1];
    int GlobalMvs[2][2];
    int ZeroMvContext, NewMvContext, RefMvContext;
    int RefIdCount[2], RefDiffCount[2], RefIdMvs[2][2][2], RefDiffMvs[2][2][2];

    int bw4() const { return quolt_block_dimensions[MiSize][0]; }
    int bh4() const { return quolt_block_dimensions[MiSize][1]; }

    // Tests against the tile, not the frame, so candidates of another tile are ignored. The
    // simulation cuts the tile ends to the frame before a search, which makes this enough to
    // protect at() too.
    bool is_inside(int r, int c) const {
        return c >= MiColStart && c < MiColEnd && r >= MiRowStart && r < MiRowEnd;
    }

    // Rounds a vector to the precision of the frame. Whole-sample mode rounds the magnitude to a
    // multiple of 8, with halves going toward zero: 5 becomes 8, 4 becomes 0 and -5 becomes -8.
    // Otherwise an odd value moves one step toward zero, so 7 becomes 6 and -7 becomes -6.
    void lower_mv_precision(int *candMv) const {
        if (allow_high_precision_mv) return;
        for (int i = 0; i < 2; i++) {
            if (force_integer_mv) {
                const int a = Abs(candMv[i]);
                const int aInt = (a + 3) >> 3;
                if (candMv[i] > 0) candMv[i] = aInt << 3;
                else candMv[i] = -(aInt << 3);
            } else if (candMv[i] & 1) {
                if (candMv[i] > 0) candMv[i]--;
                else candMv[i]++;
            }
        }
    }

    // Derives the vector that the frame's global motion gives at the centre of the current block.
    // It depends on MiRow, MiCol and MiSize, so it has to be computed again for each block.
    void setup_global_mv(int refList, int *mv) {
        const int ref = RefFrame[refList];
        int typ = IDENTITY;
        if (ref != INTRA_FRAME) typ = GmType[ref];
        const int bw = 4 * bw4(), bh = 4 * bh4();
        if (ref == INTRA_FRAME || typ == IDENTITY) {
            mv[0] = 0;
            mv[1] = 0;
        } else if (typ == TRANSLATION) {
            // Shifting 16 fraction bits down by 13 leaves eighths of a sample. Parameter 0 gives
            // the row here, whereas in the warped branch the row gets its offset from parameter 1,
            // so the two can't be exchanged.
            mv[0] = gm_params[ref][0] >> (WARPEDMODEL_PREC_BITS - 3);
            mv[1] = gm_params[ref][1] >> (WARPEDMODEL_PREC_BITS - 3);
        } else {
            // Position of the block centre in samples: an 8-wide block at MiCol 2 gives 8 + 4 - 1
            // = 11. The 64-bit type also widens the products below, which can exceed 32 bits
            // before they are scaled down.
            const int64_t x = MiCol * MI_SIZE + bw / 2 - 1;
            const int64_t y = MiRow * MI_SIZE + bh / 2 - 1;
            // Subtracting 1 << 16 removes the identity part of the matrix, so xc and yc are
            // displacements rather than positions.
            const int64_t xc = (gm_params[ref][2] - (1 << WARPEDMODEL_PREC_BITS)) * x +
                               gm_params[ref][3] * y + gm_params[ref][0];
            const int64_t yc = gm_params[ref][4] * x +
                               (gm_params[ref][5] - (1 << WARPEDMODEL_PREC_BITS)) * y +
                               gm_params[ref][1];
            if (allow_high_precision_mv) {
                mv[0] = (int)Round2Signed(yc, WARPEDMODEL_PREC_BITS - 3);
                mv[1] = (int)Round2Signed(xc, WARPEDMODEL_PREC_BITS - 3);
            } else {
                // Rounding by one more bit and doubling gives even values, that is quarter
                // samples. This differs from rounding to eighths and then clearing the odd bit.
                mv[0] = (int)Round2Signed(yc, WARPEDMODEL_PREC_BITS - 2) * 2;
                mv[1] = (int)Round2Signed(xc, WARPEDMODEL_PREC_BITS - 2) * 2;
            }
        }
        lower_mv_precision(mv);
    }

    // A compound mode counts as new when at least one of its two vectors is new. write_block sets
    // MV_FLAG_NEW for compound blocks with the same test.
    static bool has_newmv(int mode) {
        return mode == NEWMV || mode == NEW_NEWMV || mode == NEAR_NEWMV || mode == NEW_NEARMV ||
               mode == NEAREST_NEWMV || mode == NEW_NEARESTMV;
    }

    // Adds one vector of a matching neighbour to the single-reference stack. An equal vector
    // already there gains the weight instead of taking a second entry, and a new one is dropped
    // when eight entries exist.
    void search_stack(int mvRow, int mvCol, int candList, int weight) {
        Cell &c = at(mvRow, mvCol);
        const int candMode = c.mode, candSize = c.size;
        // A neighbour coded with global motion hands over the current block's global vector, but
        // only if it is at least 8 samples on both sides. Smaller ones contribute the vector they
        // stored.
        const bool large = Min(4 * quolt_block_dimensions[candSize][0], 4 * quolt_block_dimensions[candSize][1]) >= 8;
        int candMv[2];
        if ((candMode == GLOBALMV || candMode == GLOBAL_GLOBALMV) && GmType[RefFrame[0]] > TRANSLATION && large) {
            candMv[0] = GlobalMvs[0][0];
            candMv[1] = GlobalMvs[0][1];
        } else {
            candMv[0] = c.mv[candList][0];
            candMv[1] = c.mv[candList][1];
        }
        // Precision is lowered before the comparison, so vectors that differ only in the dropped
        // bits merge into one entry.
        lower_mv_precision(candMv);
        // Counted even if the vector turns out to be a duplicate or the stack is full, because the
        // contexts depend on the neighbours and not on the entries they left.
        if (has_newmv(candMode)) NewMvCount++;
        FoundMatch = 1;
        int idx;
        for (idx = 0; idx < NumMvFound; idx++)
            if (candMv[0] == RefStackMv[idx][0][0] && candMv[1] == RefStackMv[idx][0][1]) break;
        if (idx < NumMvFound) {
            WeightStack[idx] += weight;
        } else if (NumMvFound < MAX_REF_MV_STACK_SIZE) {
            RefStackMv[NumMvFound][0][0] = candMv[0];
            RefStackMv[NumMvFound][0][1] = candMv[1];
            WeightStack[NumMvFound] = weight;
            NumMvFound++;
        }
    }

    // The two-reference form of search_stack: an entry is a pair, and the pair counts as a
    // duplicate only if both vectors agree. No size test is needed for global motion, as compound
    // blocks are at least 8x8.
    void compound_search_stack(int mvRow, int mvCol, int weight) {
        Cell &c = at(mvRow, mvCol);
        int candMvs[2][2] = {{c.mv[0][0], c.mv[0][1]}, {c.mv[1][0], c.mv[1][1]}};
        const int candMode = c.mode;
        // The replacement is decided per reference, so a pair can mix a global vector for a warped
        // reference with the stored vector for the other one.
        if (candMode == GLOBAL_GLOBALMV)
            for (int refList = 0; refList < 2; refList++)
                if (GmType[RefFrame[refList]] > TRANSLATION) {
                    candMvs[refList][0] = GlobalMvs[refList][0];
                    candMvs[refList][1] = GlobalMvs[refList][1];
                }
        for (int i = 0; i < 2; i++) lower_mv_precision(candMvs[i]);
        FoundMatch = 1;
        int idx;
        for (idx = 0; idx < NumMvFound; idx++)
            if (candMvs[0][0] == RefStackMv[idx][0][0] && candMvs[0][1] == RefStackMv[idx][0][1] &&
                candMvs[1][0] == RefStackMv[idx][1][0] && candMvs[1][1] == RefStackMv[idx][1][1])
                break;
        if (idx < NumMvFound) {
            WeightStack[idx] += weight;
        } else if (NumMvFound < MAX_REF_MV_STACK_SIZE) {
            for (int i = 0; i < 2; i++) {
                RefStackMv[NumMvFound][i][0] = candMvs[i][0];
                RefStackMv[NumMvFound][i][1] = candMvs[i][1];
            }
            WeightStack[NumMvFound] = weight;
            NumMvFound++;
        }
        if (has_newmv(candMode)) NewMvCount++;
    }

    void add_ref_mv_candidate(int mvRow, int mvCol, int isCompound, int weight) {
        Cell &c = at(mvRow, mvCol);
        // An intra cell carries ref[0] = 0, the same number that an intra-block-copy search looks
        // for. Without this return such cells would be taken for matches.
        if (!c.is_inter) return;
        if (!isCompound) {
            // Both lists are tried because a compound neighbour may use the wanted reference as
            // its second one. A compound search, by contrast, needs the same pair in the same
            // order.
            for (int candList = 0; candList < 2; candList++)
                if (c.ref[candList] == RefFrame[0]) search_stack(mvRow, mvCol, candList, weight);
        } else if (c.ref[0] == RefFrame[0] && c.ref[1] == RefFrame[1]) {
            compound_search_stack(mvRow, mvCol, weight);
        }
    }

    // Walks along one row above the block, one neighbour at a time, and weights each by the width
    // it shares with the block. find_mv_stack calls it with -1 for the adjacent row and with -3
    // and -5 for the farther ones.
    void scan_row(int deltaRow, int isCompound) {
        const int bw4_ = bw4();
        // At most 64 samples are scanned, and nothing beyond the right frame edge.
        const int end4 = Min(Min(bw4_, MiCols - MiCol), 16);
        int deltaCol = 0;
        const int useStep16 = bw4_ >= 16;
        // Far rows are sampled at odd rows and columns, the positions that stand for an 8x8 block.
        // MiRow 8 with -3 reads row 5, and MiRow 7 reads 7 - 2 = 5 as well. The library depends on
        // this, since it keeps just the odd rows above a superblock.
        if (Abs(deltaRow) > 1) {
            deltaRow += MiRow & 1;
            deltaCol = 1 - (MiCol & 1);
        }
        int i = 0;
        while (i < end4) {
            const int mvRow = MiRow + deltaRow;
            const int mvCol = MiCol + deltaCol + i;
            // The row stays fixed and the columns grow, so once a position is outside the tile no
            // later one can be inside.
            if (!is_inside(mvRow, mvCol)) break;
            int len = Min(bw4_, quolt_block_dimensions[at(mvRow, mvCol).size][0]);
            // A minimum step of 8 samples on far rows, and of 16 for blocks at least 64 wide,
            // limits the number of visits. The weight follows the step: a 4-wide neighbour on a
            // far row advances by 2 and weighs 4.
            if (Abs(deltaRow) > 1) len = Max(2, len);
            if (useStep16) len = Max(4, len);
            const int weight = len * 2;
            add_ref_mv_candidate(mvRow, mvCol, isCompound, weight);
            i += len;
        }
    }

    // The counterpart of scan_row for a column to the left: rows and columns change places, and
    // neighbour heights give the steps and weights.
    void scan_col(int deltaCol, int isCompound) {
        const int bh4_ = bh4();
        const int end4 = Min(Min(bh4_, MiRows - MiRow), 16);
        int deltaRow = 0;
        const int useStep16 = bh4_ >= 16;
        if (Abs(deltaCol) > 1) {
            deltaRow = 1 - (MiRow & 1);
            deltaCol += MiCol & 1;
        }
        int i = 0;
        while (i < end4) {
            const int mvRow = MiRow + deltaRow + i;
            const int mvCol = MiCol + deltaCol;
            if (!is_inside(mvRow, mvCol)) break;
            int len = Min(bh4_, quolt_block_dimensions[at(mvRow, mvCol).size][1]);
            if (Abs(deltaCol) > 1) len = Max(2, len);
            if (useStep16) len = Max(4, len);
            const int weight = len * 2;
            add_ref_mv_candidate(mvRow, mvCol, isCompound, weight);
            i += len;
        }
    }

    // Looks at a single corner position. The block above and to the right may come later in decode
    // order, so being inside the tile is not enough and written has to be checked as well.
    void scan_point(int deltaRow, int deltaCol, int isCompound) {
        const int mvRow = MiRow + deltaRow, mvCol = MiCol + deltaCol;
        if (is_inside(mvRow, mvCol) && at(mvRow, mvCol).written)
            add_ref_mv_candidate(mvRow, mvCol, isCompound, 4);
    }

    // Adds the projected motion of one 8x8 block as a candidate of weight 2. The offsets are moved
    // to the odd position of the 8x8 block, and the tile test applies to that position.
    void add_tpl_ref_mv(int deltaRow, int deltaCol, int isCompound) {
        const int mvRow = (MiRow + deltaRow) | 1;
        const int mvCol = (MiCol + deltaCol) | 1;
        if (!is_inside(mvRow, mvCol)) return;
        const int x8 = mvCol >> 1, y8 = mvRow >> 1;
        const int w8 = MiCols >> 1;
        // Set before the validity check below, so a block whose own position has no projected
        // motion still ends with context 1. The later comparison can lower it to 0.
        if (deltaRow == 0 && deltaCol == 0) ZeroMvContext = 1;
        if (!isCompound) {
            int candMv[2] = {MotionFieldMvs[RefFrame[0]][y8 * w8 + x8][0],
                             MotionFieldMvs[RefFrame[0]][y8 * w8 + x8][1]};
            if (candMv[0] == -1 << 15) return;
            lower_mv_precision(candMv);
            if (deltaRow == 0 && deltaCol == 0) {
                // The limit of 16 eighths is two samples: projected motion this far from the
                // global vector in either component sets the context.
                if (Abs(candMv[0] - GlobalMvs[0][0]) >= 16 || Abs(candMv[1] - GlobalMvs[0][1]) >= 16)
                    ZeroMvContext = 1;
                else
                    ZeroMvContext = 0;
            }
            int idx;
            for (idx = 0; idx < NumMvFound; idx++)
                if (candMv[0] == RefStackMv[idx][0][0] && candMv[1] == RefStackMv[idx][0][1]) break;
            if (idx < NumMvFound) {
                WeightStack[idx] += 2;
            } else if (NumMvFound < MAX_REF_MV_STACK_SIZE) {
                RefStackMv[NumMvFound][0][0] = candMv[0];
                RefStackMv[NumMvFound][0][1] = candMv[1];
                WeightStack[NumMvFound] = 2;
                NumMvFound++;
            }
        } else {
            // Both references need a projected vector here; with one missing the pair is dropped
            // as a whole.
            int candMv0[2] = {MotionFieldMvs[RefFrame[0]][y8 * w8 + x8][0],
                              MotionFieldMvs[RefFrame[0]][y8 * w8 + x8][1]};
            if (candMv0[0] == -1 << 15) return;
            int candMv1[2] = {MotionFieldMvs[RefFrame[1]][y8 * w8 + x8][0],
                              MotionFieldMvs[RefFrame[1]][y8 * w8 + x8][1]};
            if (candMv1[0] == -1 << 15) return;
            lower_mv_precision(candMv0);
            lower_mv_precision(candMv1);
            if (deltaRow == 0 && deltaCol == 0) {
                if (Abs(candMv0[0] - GlobalMvs[0][0]) >= 16 || Abs(candMv0[1] - GlobalMvs[0][1]) >= 16 ||
                    Abs(candMv1[0] - GlobalMvs[1][0]) >= 16 || Abs(candMv1[1] - GlobalMvs[1][1]) >= 16)
                    ZeroMvContext = 1;
                else
                    ZeroMvContext = 0;
            }
            int idx;
            for (idx = 0; idx < NumMvFound; idx++)
                if (candMv0[0] == RefStackMv[idx][0][0] && candMv0[1] == RefStackMv[idx][0][1] &&
                    candMv1[0] == RefStackMv[idx][1][0] && candMv1[1] == RefStackMv[idx][1][1])
                    break;
            if (idx < NumMvFound) {
                WeightStack[idx] += 2;
            } else if (NumMvFound < MAX_REF_MV_STACK_SIZE) {
                RefStackMv[NumMvFound][0][0] = candMv0[0];
                RefStackMv[NumMvFound][0][1] = candMv0[1];
                RefStackMv[NumMvFound][1][0] = candMv1[0];
                RefStackMv[NumMvFound][1][1] = candMv1[1];
                WeightStack[NumMvFound] = 2;
                NumMvFound++;
            }
        }
    }

    // Tells whether a position lies in the same 64x64 area as the block. With MiCol & 15 equal to
    // 12 and a block 4 units wide, the position to the right is column 16 and is refused.
    bool check_sb_border(int deltaRow, int deltaCol) const {
        const int row = (MiRow & 15) + deltaRow, col = (MiCol & 15) + deltaCol;
        return row >= 0 && row < 16 && col >= 0 && col < 16;
    }

    // Samples the projected motion over the block, then at up to three positions outside it. The
    // sample at offset (0, 0) comes first and is the one that sets ZeroMvContext.
    void temporal_scan(int isCompound) {
        const int bw4_ = bw4(), bh4_ = bh4();
        // Steps of 8 samples, or 16 along a side of 64 or more. A 64x64 block is sampled at 4 x 4
        // positions and a 16x8 block at 2 x 1.
        const int stepW4 = bw4_ >= 16 ? 4 : 2, stepH4 = bh4_ >= 16 ? 4 : 2;
        for (int deltaRow = 0; deltaRow < Min(bh4_, 16); deltaRow += stepH4)
            for (int deltaCol = 0; deltaCol < Min(bw4_, 16); deltaCol += stepW4)
                add_tpl_ref_mv(deltaRow, deltaCol, isCompound);
        const bool allowExtension = bh4_ >= 2 && bh4_ < 16 && bw4_ >= 2 && bw4_ < 16;
        if (allowExtension) {
            // Below left, below right, and right of the last 8x8 row. They apply only when both
            // sides are from 8 to 32 samples long.
            const int tplSamplePos[3][2] = {{bh4_, -2}, {bh4_, bw4_}, {bh4_ - 2, bw4_}};
            for (int i = 0; i < 3; i++)
                if (check_sb_border(tplSamplePos[i][0], tplSamplePos[i][1]))
                    add_tpl_ref_mv(tplSamplePos[i][0], tplSamplePos[i][1], isCompound);
        }
    }

    void swap_stack(int i, int j, int isCompound) {
        std::swap(WeightStack[i], WeightStack[j]);
        for (int list = 0; list < 1 + isCompound; list++)
            for (int comp = 0; comp < 2; comp++) std::swap(RefStackMv[i][list][comp], RefStackMv[j][list][comp]);
    }

    // Bubble sort of the entries from start up to but not including end, highest weight first. The
    // strict comparison keeps equal weights in the order they were found. Each pass ends at the
    // last swap of the one before: 4, 2, 6 becomes 4, 6, 2 with end 2, then 6, 4, 2.
    void sort(int start, int end, int isCompound) {
        while (end > start) {
            int newEnd = start;
            for (int idx = start + 1; idx < end; idx++)
                if (WeightStack[idx - 1] < WeightStack[idx]) {
                    swap_stack(idx - 1, idx, isCompound);
                    newEnd = idx;
                }
            end = newEnd;
        }
    }

    // Takes vectors from neighbours whatever reference they use. A single search appends them to
    // the stack directly. A compound search only collects up to two vectors per list for the same
    // reference and two for others, which extra_search combines afterwards.
    void add_extra_mv_candidate(int mvRow, int mvCol, int isCompound) {
        Cell &c = at(mvRow, mvCol);
        if (isCompound) {
            for (int candList = 0; candList < 2; candList++) {
                const int candRef = c.ref[candList];
                if (candRef > INTRA_FRAME)
                    for (int list = 0; list < 2; list++) {
                        int candMv[2] = {c.mv[candList][0], c.mv[candList][1]};
                        // Once two same-reference vectors are held, a further one falls through to
                        // the second group; its sign is unchanged there, as both references are
                        // the same.
                        if (candRef == RefFrame[list] && RefIdCount[list] < 2) {
                            RefIdMvs[list][RefIdCount[list]][0] = candMv[0];
                            RefIdMvs[list][RefIdCount[list]][1] = candMv[1];
                            RefIdCount[list]++;
                        } else if (RefDiffCount[list] < 2) {
                            // A reference on the other side of the current frame in time implies
                            // the opposite motion, so (8, -4) is taken as (-8, 4).
                            if (RefFrameSignBias[candRef] != RefFrameSignBias[RefFrame[list]]) {
                                candMv[0] *= -1;
                                candMv[1] *= -1;
                            }
                            RefDiffMvs[list][RefDiffCount[list]][0] = candMv[0];
                            RefDiffMvs[list][RefDiffCount[list]][1] = candMv[1];
                            RefDiffCount[list]++;
                        }
                    }
            }
        } else {
            for (int candList = 0; candList < 2; candList++) {
                const int candRef = c.ref[candList];
                if (candRef > INTRA_FRAME) {
                    int candMv[2] = {c.mv[candList][0], c.mv[candList][1]};
                    if (RefFrameSignBias[candRef] != RefFrameSignBias[RefFrame[0]]) {
                        candMv[0] *= -1;
                        candMv[1] *= -1;
                    }
                    int idx;
                    for (idx = 0; idx < NumMvFound; idx++)
                        if (candMv[0] == RefStackMv[idx][0][0] && candMv[1] == RefStackMv[idx][0][1]) break;
                    // There is no capacity test here. The search stops as soon as two entries
                    // exist and one neighbour adds at most two, so the stack never grows past
                    // three this way.
                    if (idx == NumMvFound) {
                        RefStackMv[idx][0][0] = candMv[0];
                        RefStackMv[idx][0][1] = candMv[1];
                        WeightStack[idx] = 2;
                        NumMvFound++;
                    }
                }
            }
        }
    }

    // Fallback for a stack with fewer than two entries: first the row above, then the column to
    // the left, then global vectors. The caller must not enter it with two or more entries,
    // because the compound part appends on the assumption of zero or one.
    void extra_search(int isCompound) {
        for (int list = 0; list < 2; list++) RefIdCount[list] = RefDiffCount[list] = 0;
        int w4 = Min(16, bw4()), h4 = Min(16, bh4());
        w4 = Min(w4, MiCols - MiCol);
        h4 = Min(h4, MiRows - MiRow);
        const int num4x4 = Min(w4, h4);
        for (int pass = 0; pass < 2; pass++) {
            int idx = 0;
            // A single search stops when the stack reaches two. For a compound one NumMvFound does
            // not change in this loop, so both passes run to their end and only the collected
            // groups grow.
            while (idx < num4x4 && NumMvFound < 2) {
                int mvRow, mvCol;
                if (pass == 0) {
                    mvRow = MiRow - 1;
                    mvCol = MiCol + idx;
                } else {
                    mvRow = MiRow + idx;
                    mvCol = MiCol - 1;
                }
                if (!is_inside(mvRow, mvCol)) break;
                add_extra_mv_candidate(mvRow, mvCol, isCompound);
                if (pass == 0) idx += quolt_block_dimensions[at(mvRow, mvCol).size][0];
                else idx += quolt_block_dimensions[at(mvRow, mvCol).size][1];
            }
        }
        if (isCompound) {
            int combinedMvs[2][2][2];
            // Builds two pairs, list by list, from same-reference vectors first, then the others,
            // then the global vector. The lists are filled independently, so a pair can join
            // vectors of different neighbours.
            for (int list = 0; list < 2; list++) {
                int compCount = 0;
                for (int idx = 0; idx < RefIdCount[list]; idx++) {
                    combinedMvs[compCount][list][0] = RefIdMvs[list][idx][0];
                    combinedMvs[compCount][list][1] = RefIdMvs[list][idx][1];
                    compCount++;
                }
                for (int idx = 0; idx < RefDiffCount[list] && compCount < 2; idx++) {
                    combinedMvs[compCount][list][0] = RefDiffMvs[list][idx][0];
                    combinedMvs[compCount][list][1] = RefDiffMvs[list][idx][1];
                    compCount++;
                }
                while (compCount < 2) {
                    combinedMvs[compCount][list][0] = GlobalMvs[list][0];
                    combinedMvs[compCount][list][1] = GlobalMvs[list][1];
                    compCount++;
                }
            }
            const auto eq = [](const int *a, const int *b) { return a[0] == b[0] && a[1] == b[1]; };
            // With one entry present, the first combined pair is added unless it repeats that
            // entry, and then the second is taken without further comparison. With none present
            // both are added, even if they are equal.
            if (NumMvFound == 1) {
                const int k = eq(combinedMvs[0][0], RefStackMv[0][0]) && eq(combinedMvs[0][1], RefStackMv[0][1]) ? 1 : 0;
                for (int l = 0; l < 2; l++)
                    for (int c = 0; c < 2; c++) RefStackMv[NumMvFound][l][c] = combinedMvs[k][l][c];
                WeightStack[NumMvFound] = 2;
                NumMvFound++;
            } else {
                for (int idx = 0; idx < 2; idx++) {
                    for (int l = 0; l < 2; l++)
                        for (int c = 0; c < 2; c++) RefStackMv[NumMvFound][l][c] = combinedMvs[idx][l][c];
                    WeightStack[NumMvFound] = 2;
                    NumMvFound++;
                }
            }
        } else {
            // The global vector fills the free slots without raising NumMvFound. These slots
            // therefore have no weight and are not clamped afterwards, which query allows for when
            // it compares them.
            for (int idx = NumMvFound; idx < 2; idx++) {
                RefStackMv[idx][0][0] = GlobalMvs[0][0];
                RefStackMv[idx][0][1] = GlobalMvs[0][1];
            }
        }
    }

    // Limits the entries to the surroundings of the frame and turns the match counts into
    // contexts. It runs last, so clamping can't influence which vectors were seen as equal.
    void context_and_clamping(int isCompound, int numNew) {
        const int bw = 4 * bw4(), bh = 4 * bh4();
        const int numLists = isCompound ? 2 : 1;
        for (int list = 0; list < numLists; list++)
            for (int idx = 0; idx < NumMvFound; idx++) {
                int *refMv = RefStackMv[idx][list];
                {
                    // Distances to the frame edges in eighths of a sample. A vector may move the
                    // block past an edge by its own size plus 16 samples: an 8-high block at row 0
                    // is limited to -(128 + 64) = -192.
                    const int mbToTopEdge = -((MiRow * MI_SIZE) * 8);
                    const int mbToBottomEdge = ((MiRows - bh4() - MiRow) * MI_SIZE) * 8;
                    refMv[0] = (int)Clip3(mbToTopEdge - (MV_BORDER + bh * 8), mbToBottomEdge + MV_BORDER + bh * 8, refMv[0]);
                }
                {
                    const int mbToLeftEdge = -((MiCol * MI_SIZE) * 8);
                    const int mbToRightEdge = ((MiCols - bw4() - MiCol) * MI_SIZE) * 8;
                    refMv[1] = (int)Clip3(mbToLeftEdge - (MV_BORDER + bw * 8), mbToRightEdge + MV_BORDER + bw * 8, refMv[1]);
                }
            }
        // The adjacent matches choose the range and the other counts a value in it: NewMvContext
        // is 0 to 1, 2 to 3 or 4 to 5. For example, a match above with a new vector and a left
        // match found only farther away give NewMvContext 2 and RefMvContext 4.
        if (CloseMatches == 0) {
            NewMvContext = Min(TotalMatches, 1);
            RefMvContext = TotalMatches;
        } else if (CloseMatches == 1) {
            NewMvContext = 3 - Min(numNew, 1);
            RefMvContext = 2 + TotalMatches;
        } else {
            NewMvContext = 5 - Min(numNew, 1);
            RefMvContext = 5;
        }
    }

    // Runs the whole search for the current block. The order of the scans is part of the result,
    // since it decides ties between equal weights and which vectors still fit into the stack.
    void find_mv_stack(int isCompound) {
        const int bw4_ = bw4(), bh4_ = bh4();
        NumMvFound = 0;
        NewMvCount = 0;
        GlobalMvs[1][0] = GlobalMvs[1][1] = 0;
        setup_global_mv(0, GlobalMvs[0]);
        if (isCompound) setup_global_mv(1, GlobalMvs[1]);
        FoundMatch = 0;
        scan_row(-1, isCompound);
        int foundAboveMatch = FoundMatch;
        // FoundMatch is cleared between scans so that each hit can be credited to the side above
        // or to the left.
        FoundMatch = 0;
        scan_col(-1, isCompound);
        int foundLeftMatch = FoundMatch;
        FoundMatch = 0;
        // Blocks wider or taller than 64 samples skip the corner above right. A hit there counts
        // as one above.
        if (Max(bw4_, bh4_) <= 16) scan_point(-1, bw4_, isCompound);
        if (FoundMatch == 1) foundAboveMatch = 1;
        CloseMatches = foundAboveMatch + foundLeftMatch;
        // Frozen here: entries found so far form the nearest group, and farther neighbours no
        // longer affect the count of new vectors used for the contexts.
        const int numNearest = NumMvFound, numNew = NewMvCount;
        // The bonus marks the nearest group. Later scans can still raise the weight of its entries
        // by finding the same vector again.
        for (int idx = 0; idx < numNearest; idx++) WeightStack[idx] += REF_CAT_LEVEL;
        ZeroMvContext = 0;
        if (use_ref_frame_mvs == 1) temporal_scan(isCompound);
        // FoundMatch still holds the result of the corner above right, which does no harm: if it
        // was 1, foundAboveMatch has been set from it already.
        scan_point(-1, -1, isCompound);
        if (FoundMatch == 1) foundAboveMatch = 1;
        FoundMatch = 0;
        scan_row(-3, isCompound);
        if (FoundMatch == 1) foundAboveMatch = 1;
        FoundMatch = 0;
        scan_col(-3, isCompound);
        if (FoundMatch == 1) foundLeftMatch = 1;
        FoundMatch = 0;
        if (bh4_ > 1) scan_row(-5, isCompound);
        if (FoundMatch == 1) foundAboveMatch = 1;
        FoundMatch = 0;
        if (bw4_ > 1) scan_col(-5, isCompound);
        if (FoundMatch == 1) foundLeftMatch = 1;
        TotalMatches = foundAboveMatch + foundLeftMatch;
        // The two groups are sorted separately, so a nearest entry stays ahead of the rest
        // whatever weights the later scans have piled up.
        sort(0, numNearest, isCompound);
        sort(numNearest, NumMvFound, isCompound);
        if (NumMvFound < 2) extra_search(isCompound);
        context_and_clamping(isCompound, numNew);
    }

    // Motion field estimation over the whole frame.
    void get_mv_projection(const int *mv, int numerator, int denominator, int *projMv) const {
        // Scales a vector by numerator / denominator using the reciprocal table. A row component
        // of 64 with 1 / 2 gives 64 * 8192 / 16384 = 32. Distances are cut to 31 to stay inside
        // the table, and the denominator has to be positive.
        const int clippedDenominator = Min(MAX_FRAME_DISTANCE, denominator);
        const int clippedNumerator = (int)Clip3(-MAX_FRAME_DISTANCE, MAX_FRAME_DISTANCE, numerator);
        for (int i = 0; i < 2; i++) {
            const int64_t scaled = Round2Signed((int64_t)mv[i] * clippedNumerator * Div_Mult[clippedDenominator], 14);
            projMv[i] = (int)Clip3(-(1 << 14) + 1, (1 << 14) - 1, scaled);
        }
    }

    // Moves an 8x8 coordinate along a projected vector. An 8x8 block spans 64 eighths of a sample,
    // hence the shift by 6. Starting at 5 with delta 130 and dstSign -1, the offset is 2 and the
    // result 3.
    static int project(int v8, int delta, int dstSign, int max8, int maxOff8, bool *posValid) {
        const int base8 = (v8 >> 3) << 3;
        int offset8;
        if (delta >= 0) offset8 = delta >> (3 + 1 + MI_SIZE_LOG2);
        else offset8 = -((-delta) >> (3 + 1 + MI_SIZE_LOG2));
        v8 += dstSign * offset8;
        // The target must stay in the frame and near the group of eight blocks it started from.
        // The flag is only ever cleared, so the caller can pass it through both coordinates and
        // keep an earlier refusal.
        if (v8 < 0 || v8 >= max8 || v8 < base8 - maxOff8 || v8 >= base8 + 8 + maxOff8) *posValid = false;
        return v8;
    }

    // Projects the saved vectors of one reference onto the current frame. The result tells whether
    // that reference has saved motion at all, and stays 1 even if no single vector finds a valid
    // target.
    int projection(int src, int dstSign) {
        const int w8 = MiCols >> 1, h8 = MiRows >> 1;
        if (!ref_valid[src]) return 0;
        for (int y8 = 0; y8 < h8; y8++)
            for (int x8 = 0; x8 < w8; x8++) {
                const int srcRef = SavedRefFrames[src][(size_t)y8 * w8 + x8];
                if (srcRef > INTRA_FRAME) {
                    const int refToCur = get_relative_dist(OrderHints[src], OrderHint);
                    const int refOffset = get_relative_dist(OrderHints[src], SavedOrderHints[src][srcRef]);
                    // The vector must point back in time as seen from its own frame, which also
                    // makes refOffset a valid divisor. Both distances are limited to 31 frames.
                    bool posValid = Abs(refToCur) <= MAX_FRAME_DISTANCE && Abs(refOffset) <= MAX_FRAME_DISTANCE && refOffset > 0;
                    if (posValid) {
                        const int *mv = SavedMvs[src][(size_t)y8 * w8 + x8].data();
                        int projMv[2];
                        get_mv_projection(mv, refToCur * dstSign, refOffset, projMv);
                        const int PosY8 = project(y8, projMv[0], dstSign, MiRows >> 1, MAX_OFFSET_HEIGHT, &posValid);
                        const int PosX8 = project(x8, projMv[1], dstSign, MiCols >> 1, MAX_OFFSET_WIDTH, &posValid);
                        if (posValid)
                            for (int dst = LAST_FRAME; dst <= ALTREF_FRAME; dst++) {
                                // The original vector is scaled for each destination reference
                                // instead of scaling projMv further, which would add a second
                                // rounding. A later source writes over an earlier one at the same
                                // position.
                                const int refToDst = get_relative_dist(OrderHint, OrderHints[dst]);
                                get_mv_projection(mv, refToDst, refOffset, projMv);
                                MotionFieldMvs[dst][(size_t)PosY8 * w8 + PosX8] = {projMv[0], projMv[1]};
                            }
                    }
                }
            }
        return 1;
    }

    // Clears the field, then projects up to three references in a fixed order. The order matters
    // because later projections replace earlier ones where they meet.
    void motion_field_estimation() {
        const int w8 = MiCols >> 1, h8 = MiRows >> 1;
        for (int ref = LAST_FRAME; ref <= ALTREF_FRAME; ref++)
            MotionFieldMvs[ref].assign((size_t)w8 * h8, {-1 << 15, -1 << 15});
        // lastIdx's saved ALTREF order hint against the current GOLDEN.
        const int lastAltOrderHint = SavedOrderHints[LAST_FRAME][ALTREF_FRAME];
        const int curGoldOrderHint = OrderHints[GOLDEN_FRAME];
        // LAST is left out if its own ALTREF has the order hint of the current GOLDEN. Its
        // projection is not charged to refStamp.
        if (lastAltOrderHint != curGoldOrderHint) projection(LAST_FRAME, -1);
        // Starts at 1, which allows two more projections. If BWDREF and ALTREF2 both succeed it
        // falls to -1, and neither ALTREF nor LAST2 follows. The first two need no check of it,
        // since one success leaves it at 0.
        int refStamp = MFMV_STACK_SIZE - 2;
        if (get_relative_dist(OrderHints[BWDREF_FRAME], OrderHint) > 0)
            if (projection(BWDREF_FRAME, 1)) refStamp--;
        if (get_relative_dist(OrderHints[ALTREF2_FRAME], OrderHint) > 0)
            if (projection(ALTREF2_FRAME, 1)) refStamp--;
        if (get_relative_dist(OrderHints[ALTREF_FRAME], OrderHint) > 0 && refStamp >= 0)
            if (projection(ALTREF_FRAME, 1)) refStamp--;
        if (refStamp >= 0) projection(LAST2_FRAME, -1);
    }
};

} // namespace av1

// ---- random frames -----------------------------------------------------------

struct Block {
    // Position in units of 4 samples and an index into quolt_block_dimensions.
    int bx4, by4, bs;
};

// Appends the blocks of one partition node in decode order; nodes crossing
// the frame edge split (an 8x8 node never crosses it).
void partition(std::mt19937 &rng, const int bx4, const int by4, const int s, const int mi_cols,
               const int mi_rows, std::vector<Block> *out) {
    // Quarters of a split node may lie wholly outside the frame and produce no block.
    if (bx4 >= mi_cols || by4 >= mi_rows) return;
    const int h = s / 2, q = s / 4;
    const auto add = [&](int x, int y, int w, int hh) { out->push_back({bx4 + x, by4 + y, shape_of(w, hh)}); };
    const bool inside = bx4 + s <= mi_cols && by4 + s <= mi_rows;
    int kind = inside ? (int)(rng() % 10) : 3;
    // An 8x8 node can't be divided into the shapes of kinds 4 to 9, so a new draw picks from the
    // first four.
    if (s == 2 && kind > 3) kind = rng() % 4;
    // AV1 has no 128x32 or 32x128 blocks, so the four-strip kinds become one whole block at the
    // largest size.
    if (s == 32 && kind >= 8) kind = 0;
    if (s >= 8 && kind == 0 && rng() % 3) kind = 3; // keep large frames busy
    switch (kind) {
    case 0: add(0, 0, s, s); break;
    case 1: add(0, 0, s, h), add(0, h, s, h); break;
    case 2: add(0, 0, h, s), add(h, 0, h, s); break;
    case 3:
        // The recursion ends here with four 4x4 blocks in decode order. The larger nodes below
        // visit their quarters in the same order, which the written flags depend on.
        if (s == 2) {
            add(0, 0, 1, 1), add(1, 0, 1, 1), add(0, 1, 1, 1), add(1, 1, 1, 1);
        } else {
            partition(rng, bx4, by4, h, mi_cols, mi_rows, out);
            partition(rng, bx4 + h, by4, h, mi_cols, mi_rows, out);
            partition(rng, bx4, by4 + h, h, mi_cols, mi_rows, out);
            partition(rng, bx4 + h, by4 + h, h, mi_cols, mi_rows, out);
        }
        break;
    case 4: add(0, 0, h, h), add(h, 0, h, h), add(0, h, s, h); break;
    case 5: add(0, 0, s, h), add(0, h, h, h), add(h, h, h, h); break;
    case 6: add(0, 0, h, h), add(0, h, h, h), add(h, 0, h, s); break;
    case 7: add(0, 0, h, s), add(h, 0, h, h), add(h, h, h, h); break;
    case 8: for (int i = 0; i < 4; i++) add(0, i * q, s, q); break;
    default: for (int i = 0; i < 4; i++) add(i * q, 0, q, s); break;
    }
}

struct Config {
    uint32_t seed;
    int sb128;
    int n_tc;       // worker contexts: 1 shares one buffer, 2 gives each tile row its own
    int intrabc;    // intra frame with intra block copy
    int order_bits; // 0: no order hints
};

// Counts of differences for the three comparisons, each with a description of its first one.
// Queries are counted so that a run which compared almost nothing can be noticed.
struct Mismatches {
    int find = 0, project = 0, save = 0, queries = 0, temporal_hits = 0;
    std::string first_find, first_project, first_save;
};

// One frame decoded block by block through the library's buffers, with the
// transcription kept alongside.
class Simulation {
  public:
    // One generator supplies the header, the reference maps, the partitions and the vectors. A
    // seed thus replays the same frame, but one draw more or less changes all that follows it.
    explicit Simulation(const Config &cfg) : cfg_(cfg), rng_(cfg.seed) {}

    Mismatches run();

  private:
    // Gives 0 to n - 1; n must not be zero.
    int rnd(int n) { return (int)(rng_() % (unsigned)n); }
    int rnd_range(int lo, int hi) { return lo + rnd(hi - lo + 1); }
    int mv_component();
    void setup_header();
    void setup_references();
    void query(const Block &b, const RefMvTileState &rt);
    void write_block(const Block &b, MvBlockInfo **rows);
    void check_projection(const TemporalMv *area, int row_start8, int row_end8, int col_start8,
                          int col_end8);
    void check_saved();

    Config cfg_;
    std::mt19937 rng_;
    av1::Frame a_;
    SequenceHeader seq_{};
    FrameHeader hdr_{};
    RefMvFrameState rf_{};
    RefMvKernels k_{};
    // From here on the arrays in the library's form start at 0 for LAST. A null in ref_map_ptrs_
    // stands for a reference without saved motion, although its vector in ref_maps_ stays
    // allocated.
    uint32_t ref_order_[7] = {};
    uint32_t ref_ref_order_[7][7] = {};
    std::vector<TemporalMv> ref_maps_[7];
    const TemporalMv *ref_map_ptrs_[7] = {};
    std::vector<TemporalMv> own_map_;
    Mismatches mm_;
};

// Draws one vector component. It reads the precision from the header, so setup_header has to run
// first.
int Simulation::mv_component() {
    int v;
    switch (rnd(8)) {
    case 0: v = rnd_range(-16383, 16383); break; // far: clamping
    case 1: v = rnd_range(-600, 600); break;
    default: v = rnd_range(-6, 6) * 4 + rnd(3); break; // few distinct values: matches
    }
    // Stored vectors keep the precision of the frame, as decoded ones would: 13 becomes 8 in
    // whole-sample mode, and otherwise the lowest bit is cleared unless high precision is allowed.
    if (hdr_.force_integer_mv) v = v / 8 * 8;
    else if (!hdr_.allow_high_precision_mv) v &= ~1;
    return v;
}

// Draws the frame size, coding tools, global motion and tiles, and gives the transcription the
// same values. It comes before setup_references, which needs the size and the order hint.
void Simulation::setup_header() {
    const int w = rnd_range(8, 420), h = rnd_range(8, 300);
    hdr_.frame_width[0] = hdr_.frame_width[1] = w;
    hdr_.frame_height = h;
    seq_.use_128x128_superblock = cfg_.sb128;
    seq_.order_hint_bits = cfg_.order_bits;
    seq_.enable_order_hint = cfg_.order_bits > 0;
    hdr_.frame_type = cfg_.intrabc ? quolt::QUOLT_FRAME_TYPE_INTRA : quolt::QUOLT_FRAME_TYPE_INTER;
    hdr_.allow_intrabc = cfg_.intrabc;
    hdr_.force_integer_mv = cfg_.intrabc ? 1 : rnd(4) == 0;
    // High precision is off whenever whole-sample vectors are forced, and temporal candidates need
    // order hints. lower_mv_precision tests high precision first and so depends on this
    // combination.
    hdr_.allow_high_precision_mv = hdr_.force_integer_mv ? 0 : rnd(2);
    hdr_.use_ref_frame_mvs = cfg_.intrabc || !cfg_.order_bits ? 0 : rnd(5) != 0;
    hdr_.order_hint = cfg_.order_bits ? rnd(1 << cfg_.order_bits) : 0;
    for (int i = 0; i < 7; i++) {
        quolt::WmParams &g = hdr_.global_motion[i];
        g = quolt_default_wm_params;
        if (cfg_.intrabc) continue;
        g.type = (quolt::WarpModel)rnd(4);
        if (g.type == quolt::QUOLT_WM_TYPE_TRANSLATION) {
            // Parameters are multiples of one eighth of a sample, or of a quarter without high
            // precision, so the shift by 13 in setup_global_mv loses nothing. They are scaled by
            // multiplication because the drawn value can be negative.
            const int sh = 13 + !hdr_.allow_high_precision_mv;
            g.matrix[0] = rnd_range(-512, 512) * (1 << sh);
            g.matrix[1] = rnd_range(-512, 512) * (1 << sh);
        } else if (g.type >= quolt::QUOLT_WM_TYPE_ROTZOOM) {
            g.matrix[0] = rnd_range(-4096, 4096) * 1024;
            g.matrix[1] = rnd_range(-4096, 4096) * 1024;
            // The matrix stays within an eighth of identity: 65536 is 1.0 and the largest change
            // is 8192.
            g.matrix[2] = 65536 + rnd_range(-4096, 4096) * 2;
            g.matrix[3] = rnd_range(-4096, 4096) * 2;
            if (g.type == quolt::QUOLT_WM_TYPE_ROTZOOM) {
                // Rotation with zoom has two free values; the lower row of the matrix repeats the
                // upper one, with the sign of one value changed.
                g.matrix[4] = -g.matrix[3];
                g.matrix[5] = g.matrix[2];
            } else {
                g.matrix[4] = rnd_range(-4096, 4096) * 2;
                g.matrix[5] = 65536 + rnd_range(-4096, 4096) * 2;
            }
        }
    }
    // Tiles: up to two columns and two rows on superblock boundaries.
    const int sb4 = 16 << cfg_.sb128;
    // The size is rounded up to whole 8x8 blocks but counted in units of 4, so it is always even.
    // A width of 9 gives 4 units.
    const int mi_cols = 2 * ((w + 7) >> 3), mi_rows = 2 * ((h + 7) >> 3);
    const int sbw = (mi_cols + sb4 - 1) / sb4, sbh = (mi_rows + sb4 - 1) / sb4;
    quolt::TilingParams &t = hdr_.tiling_params;
    t.tile_cols = sbw > 1 && rnd(2) ? 2 : 1;
    t.tile_rows = sbh > 1 && rnd(2) ? 2 : 1;
    t.col_start_sb[0] = 0;
    // With two columns the boundary lies from 1 to sbw - 1, which leaves no tile empty. With one
    // column this slot is also the end of the tile, and the next line stores the same value again.
    t.col_start_sb[1] = (uint16_t)(t.tile_cols == 2 ? rnd_range(1, sbw - 1) : sbw);
    t.col_start_sb[t.tile_cols] = (uint16_t)sbw;
    t.row_start_sb[0] = 0;
    t.row_start_sb[1] = (uint16_t)(t.tile_rows == 2 ? rnd_range(1, sbh - 1) : sbh);
    t.row_start_sb[t.tile_rows] = (uint16_t)sbh;

    a_.MiCols = mi_cols;
    a_.MiRows = mi_rows;
    a_.cells.assign((size_t)mi_cols * mi_rows, av1::Cell());
    a_.allow_high_precision_mv = hdr_.allow_high_precision_mv;
    a_.force_integer_mv = hdr_.force_integer_mv;
    a_.use_ref_frame_mvs = hdr_.use_ref_frame_mvs;
    a_.OrderHintBits = cfg_.order_bits;
    a_.OrderHint = hdr_.order_hint;
    for (int i = 0; i < 7; i++) {
        a_.GmType[i + 1] = hdr_.global_motion[i].type;
        for (int j = 0; j < 6; j++) a_.gm_params[i + 1][j] = hdr_.global_motion[i].matrix[j];
    }
}

// Fills each reference twice with the same content: in the library's map and in the
// transcription's arrays.
void Simulation::setup_references() {
    const int bits = cfg_.order_bits;
    const int mask = bits ? (1 << bits) - 1 : 0;
    const int w8 = a_.MiCols >> 1, h8 = a_.MiRows >> 1;
    // Has to give the same row length as the library's tmv_stride, since the library reads these
    // maps and fills own_map_ with it. A width of 390 gives 517 >> 2 = 129, then 128, then 64.
    const int stride = (((hdr_.frame_width[0] + 127) >> 2) & ~31) >> 1;
    for (int i = 0; i < 7; i++) {
        // Offsets reach 40 so that some references lie beyond the projection limit of 31. The mask
        // wraps the hints as the counter does.
        ref_order_[i] = cfg_.intrabc ? 0 : (uint32_t)((hdr_.order_hint + rnd_range(-40, 40)) & mask);
        for (int j = 0; j < 7; j++)
            ref_ref_order_[i][j] = (uint32_t)((ref_order_[i] + rnd_range(-40, 40)) & mask);
    }
    if (rnd(6) == 0) ref_ref_order_[0][6] = ref_order_[3]; // LAST not projected
    for (int i = 0; i < 7; i++) {
        a_.OrderHints[i + 1] = (int)ref_order_[i];
        for (int j = 0; j < 7; j++) a_.SavedOrderHints[i + 1][j + 1] = (int)ref_ref_order_[i][j];
        // About one reference in five has no saved motion, which exercises the choice of
        // replacements in motion_field_estimation.
        const bool valid = rnd(5) != 0;
        a_.ref_valid[i + 1] = valid;
        a_.SavedRefFrames[i + 1].assign((size_t)w8 * h8, av1::NONE);
        a_.SavedMvs[i + 1].assign((size_t)w8 * h8, {0, 0});
        ref_maps_[i].assign((size_t)stride * ((h8 + 15) & ~15), TemporalMv{});
        ref_map_ptrs_[i] = valid ? ref_maps_[i].data() : nullptr;
        // Runs of equal entries, some far vectors.
        for (int y = 0; y < h8; y++)
            for (int x = 0; x < w8;) {
                const int len = rnd_range(1, 9);
                const int r = rnd(4) == 0 ? 0 : rnd_range(1, 7);
                int my = 0, mx = 0;
                if (r) {
                    const int range = rnd(3) == 0 ? 4095 : 300;
                    my = rnd_range(-range, range);
                    mx = rnd_range(-range, range);
                }
                for (int j = 0; j < len && x < w8; j++, x++) {
                    TemporalMv &e = ref_maps_[i][(size_t)y * stride + x];
                    e.mv.y = (int16_t)my;
                    e.mv.x = (int16_t)mx;
                    e.ref = (int8_t)r;
                    // No reference is 0 in the library's map and NONE in the transcription. Both
                    // sides treat these as nothing to project.
                    a_.SavedRefFrames[i + 1][(size_t)y * w8 + x] = r ? r : av1::NONE;
                    a_.SavedMvs[i + 1][(size_t)y * w8 + x] = {my, mx};
                }
            }
    }
    for (int i = 0; i < 7; i++)
        a_.RefFrameSignBias[i + 1] = bits ? a_.get_relative_dist((int)ref_order_[i], hdr_.order_hint) > 0 : 0;
    // Rows are rounded up to a multiple of 16, matching the reference maps.
    own_map_.assign((size_t)stride * ((h8 + 15) & ~15), TemporalMv{});
}

// Searches candidates for one block with a random reference request in both implementations and
// compares count, context, vectors and weights. It must run before the block is written, with the
// tile bounds already set in a_.
void Simulation::query(const Block &b, const RefMvTileState &rt) {
    const int bw4 = quolt_block_dimensions[b.bs][0], bh4 = quolt_block_dimensions[b.bs][1];
    RefPair ref;
    if (cfg_.intrabc) {
        ref.ref0 = 0;
        ref.ref1 = -1;
    } else {
        // The first three references are favoured here and in write_block, so that neighbours
        // often match.
        ref.ref0 = (int8_t)(rnd(3) ? rnd_range(1, 3) : rnd_range(1, 7));
        ref.ref1 = -1;
        if (imin(bw4, bh4) >= 2 && rnd(3) == 0) {
            ref.ref1 = (int8_t)(rnd(2) ? rnd_range(4, 7) : rnd_range(1, 7));
            if (ref.ref1 == ref.ref0) ref.ref1 = -1;
        }
    }
    const bool compound = ref.ref1 > 0;
    a_.MiRow = b.by4;
    a_.MiCol = b.bx4;
    a_.MiSize = b.bs;
    a_.RefFrame[0] = ref.ref0;
    a_.RefFrame[1] = compound ? (int)ref.ref1 : (int)av1::NONE;
    a_.find_mv_stack(compound);

    const int tr_x = b.bx4 + bw4, tr_y = b.by4 - 1;
    // The library is told that the block above right exists, while scan_point reads written
    // itself. The flag says nothing about tiles: a decoded cell beyond the tile's right edge sets
    // it too.
    const EdgeAvailability edges =
        tr_y >= 0 && tr_x < a_.MiCols && a_.at(tr_y, tr_x).written ? (EdgeAvailability)EDGE_I444_TOP_HAS_RIGHT : 0u;
    MvCandidate list[8];
    // Unlikely values show up as a mismatch if the library fails to write an entry that is
    // compared.
    for (MvCandidate &c : list) c.mv[0].n = c.mv[1].n = 0x12345678, c.weight = -7;
    int count = -1, ctx = -1;
    quolt_refmvs_find(&rt, list, &count, &ctx, ref, b.bs, edges, b.by4, b.bx4);

    int want_ctx;
    if (compound) {
        // Folds the two contexts of a compound block into one of eight. RefMvContext 4 and
        // NewMvContext 3 give map[2][3] = 6.
        static const int map[3][5] = {{0, 1, 1, 1, 1}, {1, 2, 3, 4, 4}, {4, 4, 5, 6, 7}};
        want_ctx = map[a_.RefMvContext >> 1][imin(a_.NewMvContext, 4)];
    } else {
        // Single contexts are packed into bit fields: RefMvContext 3, ZeroMvContext 1 and
        // NewMvContext 2 give 48 + 8 + 2 = 58.
        want_ctx = (a_.RefMvContext << 4) | (a_.ZeroMvContext << 3) | a_.NewMvContext;
    }
    mm_.queries++;
    bool ok = count == a_.NumMvFound && ctx == want_ctx;
    // The first two vectors are compared even when fewer were found, because the library must fill
    // them with the global vector. Their weights are compared only up to the count.
    const int n_check = imax(count < 0 ? 0 : count, 2);
    for (int i = 0; ok && i < imin(n_check, 8); i++) {
        const bool counted = i < a_.NumMvFound;
        ok = list[i].mv[0].y == a_.RefStackMv[i][0][0] && list[i].mv[0].x == a_.RefStackMv[i][0][1];
        if (ok && compound)
            ok = list[i].mv[1].y == a_.RefStackMv[i][1][0] && list[i].mv[1].x == a_.RefStackMv[i][1][1];
        if (ok && counted) ok = list[i].weight == a_.WeightStack[i];
    }
    // The counter rises with each mismatch, but the text is built for the first one only.
    if (!ok && !mm_.find++) {
        char buf[512];
        snprintf(buf, sizeof(buf),
                 "block %dx%d at (%d, %d) ref (%d, %d): count %d want %d, ctx %d want %d; "
                 "entry 0 (%d, %d) w %d want (%d, %d) w %d",
                 bw4 * 4, bh4 * 4, b.bx4, b.by4, ref.ref0, ref.ref1, count, a_.NumMvFound, ctx,
                 want_ctx, list[0].mv[0].y, list[0].mv[0].x, list[0].weight, a_.RefStackMv[0][0][0],
                 a_.RefStackMv[0][0][1], a_.WeightStack[0]);
        mm_.first_find = buf;
    }
}

// Invents the coding result of one block and stores it as a cell for the transcription and as a
// record in the library's rows. The two must say the same, or later searches differ for no fault
// of the search.
void Simulation::write_block(const Block &b, MvBlockInfo **rows) {
    const int bw4 = quolt_block_dimensions[b.bs][0], bh4 = quolt_block_dimensions[b.bs][1];
    av1::Cell c;
    c.size = b.bs;
    MvBlockInfo rec;
    memset(&rec, 0, sizeof(rec));
    rec.bs = (uint8_t)b.bs;
    const int kind = rnd(8);
    if (kind == 0) { // intra
        c.is_inter = 0;
        c.mode = av1::DC_PRED;
        // Intra blocks and intra block copy have the same references in the record, 0 and -1. The
        // invalid vector is what sets an intra block apart.
        rec.mv[0].n = QUOLT_INVALID_MV;
        rec.ref.ref0 = 0;
        rec.ref.ref1 = -1;
    } else if (cfg_.intrabc) {
        c.is_inter = 1;
        c.mode = av1::DC_PRED;
        c.ref[0] = av1::INTRA_FRAME;
        c.ref[1] = av1::NONE;
        // Multiples of 8 are whole samples, the precision that intra block copy requires.
        c.mv[0][0] = rnd_range(-20, 0) * 8;
        c.mv[0][1] = rnd_range(-20, 4) * 8;
        rec.mv[0].y = (int16_t)c.mv[0][0];
        rec.mv[0].x = (int16_t)c.mv[0][1];
        rec.ref.ref0 = 0;
        rec.ref.ref1 = -1;
    } else if (imin(bw4, bh4) >= 2 && kind <= 3) { // compound
        static const int modes[] = {av1::NEAREST_NEARESTMV, av1::NEAR_NEARMV, av1::NEAREST_NEWMV,
                                    av1::NEW_NEARESTMV, av1::NEAR_NEWMV, av1::NEW_NEARMV,
                                    av1::GLOBAL_GLOBALMV, av1::NEW_NEWMV};
        c.is_inter = 1;
        c.mode = modes[rnd(8)];
        c.ref[0] = rnd_range(1, 4);
        // The second reference is drawn above the first, so the two always differ and a single
        // search can't match both lists of one neighbour.
        c.ref[1] = rnd_range(c.ref[0] + 1, 7);
        for (int l = 0; l < 2; l++) c.mv[l][0] = mv_component(), c.mv[l][1] = mv_component();
        rec.flags = (uint8_t)((c.mode == av1::GLOBAL_GLOBALMV ? MV_FLAG_GLOBAL : 0) |
                              (av1::Frame::has_newmv(c.mode) ? MV_FLAG_NEW : 0));
        rec.ref.ref0 = (int8_t)c.ref[0];
        rec.ref.ref1 = (int8_t)c.ref[1];
    } else { // single, sometimes inter-intra
        static const int modes[] = {av1::NEARESTMV, av1::NEARMV, av1::GLOBALMV, av1::NEWMV};
        c.is_inter = 1;
        c.mode = modes[rnd(4)];
        c.ref[0] = rnd(3) ? rnd_range(1, 3) : rnd_range(1, 7);
        // An inter-intra block has INTRA_FRAME as its second reference. It is not a compound
        // block, so every test for a second vector asks for a value above 0.
        c.ref[1] = rnd(8) == 0 ? av1::INTRA_FRAME : av1::NONE;
        c.mv[0][0] = mv_component();
        c.mv[0][1] = mv_component();
        // The global flag depends on the block size in the same way as large in search_stack; a
        // small GLOBALMV block is recorded as having an ordinary vector.
        rec.flags = (uint8_t)((c.mode == av1::GLOBALMV && imin(bw4, bh4) >= 2 ? MV_FLAG_GLOBAL : 0) |
                              (c.mode == av1::NEWMV ? MV_FLAG_NEW : 0));
        rec.ref.ref0 = (int8_t)c.ref[0];
        rec.ref.ref1 = (int8_t)c.ref[1];
    }
    if (c.is_inter && !(cfg_.intrabc)) {
        rec.mv[0].y = (int16_t)c.mv[0][0];
        rec.mv[0].x = (int16_t)c.mv[0][1];
        if (c.ref[1] > 0) {
            rec.mv[1].y = (int16_t)c.mv[1][0];
            rec.mv[1].x = (int16_t)c.mv[1][1];
        }
    }
    c.written = true;
    // No clipping is needed, because partition splits a node that crosses the frame edge until its
    // blocks fit.
    for (int y = 0; y < bh4; y++)
        for (int x = 0; x < bw4; x++) a_.at(b.by4 + y, b.bx4 + x) = c;
    k_.splat_mv(rows, &rec, b.bx4, bw4, bh4);
}

// The library keeps one unscaled vector per 8x8 block with its frame distance in ref. Scaling it
// here for each of the seven references has to reproduce the transcription's field.
void Simulation::check_projection(const TemporalMv *const area, const int row_start8,
                                  const int row_end8, const int col_start8, const int col_end8) {
    const int w8 = a_.MiCols >> 1;
    for (int y = row_start8; y < imin(row_end8, a_.MiRows >> 1); y++)
        for (int x = col_start8; x < col_end8; x++) {
            // The area holds 16 rows of 8x8 blocks, one 128-sample superblock row, and is used
            // again for the next. It must therefore be checked before the next projection.
            const TemporalMv &e = area[(y & 15) * rf_.tmv_stride + x];
            for (int dst = 1; dst <= 7; dst++) {
                const std::array<int, 2> &want = a_.MotionFieldMvs[dst][(size_t)y * w8 + x];
                int got[2] = {-1 << 15, -1 << 15};
                if (e.mv.n != QUOLT_INVALID_MV) {
                    const int mv[2] = {e.mv.y, e.mv.x};
                    a_.get_mv_projection(mv, a_.get_relative_dist(a_.OrderHint, a_.OrderHints[dst]), e.ref, got);
                }
                if ((got[0] != want[0] || got[1] != want[1]) && !mm_.project++) {
                    char buf[256];
                    snprintf(buf, sizeof(buf), "8x8 (%d, %d) reference %d: (%d, %d) want (%d, %d)", x, y,
                             dst, got[0], got[1], want[0], want[1]);
                    mm_.first_project = buf;
                }
            }
        }
}

// Applies the storage rules to the transcription's cells and compares the result with the map that
// save_tmvs filled during the run.
void Simulation::check_saved() {
    const int w8 = a_.MiCols >> 1, h8 = a_.MiRows >> 1;
    for (int y8 = 0; y8 < h8; y8++)
        for (int x8 = 0; x8 < w8; x8++) {
            // The storage process at the odd position of the 8x8 block.
            const av1::Cell &c = a_.at(2 * y8 + 1, 2 * x8 + 1);
            int MfRefFrames = av1::NONE, MfMvs[2] = {0, 0};
            // The second list comes later and replaces the first, so its vector wins if both
            // qualify.
            for (int list = 0; list < 2; list++) {
                const int r = c.ref[list];
                if (r > av1::INTRA_FRAME) {
                    const int dist = a_.get_relative_dist(a_.OrderHints[r], a_.OrderHint);
                    // Only references that precede the current frame are kept. Without order hints
                    // the distance is 0 and nothing is stored.
                    if (dist < 0) {
                        const int mvRow = c.mv[list][0], mvCol = c.mv[list][1];
                        // One component beyond 4095 discards the vector; an earlier accepted one
                        // from the first list then remains.
                        if (abs(mvRow) <= av1::REFMVS_LIMIT && abs(mvCol) <= av1::REFMVS_LIMIT) {
                            MfRefFrames = r;
                            MfMvs[0] = mvRow;
                            MfMvs[1] = mvCol;
                        }
                    }
                }
            }
            const TemporalMv &e = own_map_[(size_t)y8 * rf_.tmv_stride + x8];
            const int want_ref = MfRefFrames == av1::NONE ? 0 : MfRefFrames;
            if ((e.ref != want_ref || e.mv.y != MfMvs[0] || e.mv.x != MfMvs[1]) && !mm_.save++) {
                char buf[256];
                snprintf(buf, sizeof(buf), "8x8 (%d, %d): ref %d (%d, %d) want %d (%d, %d)", x8, y8,
                         e.ref, e.mv.y, e.mv.x, want_ref, MfMvs[0], MfMvs[1]);
                mm_.first_save = buf;
            }
        }
}

// Decodes one frame: set up both sides, then for each superblock row project, search and write its
// blocks, and save the vectors. The rows are shared by successive superblock rows, so these steps
// can't be collected and run at the end.
Mismatches Simulation::run() {
    quolt_refmvs_dsp_init(&k_);
    setup_header();
    setup_references();
    if (hdr_.use_ref_frame_mvs) a_.motion_field_estimation();
    quolt_refmvs_init(&rf_);
    const int rc = quolt_refmvs_init_frame(&rf_, &seq_, &hdr_, ref_order_, own_map_.data(),
                                           ref_ref_order_, ref_map_ptrs_, cfg_.n_tc, 1);
    EXPECT_EQ(rc, 0);
    // ASSERT can't be used in a function that returns a value, so failure is reported above and
    // left here.
    if (rc) return mm_;
    const int sb4 = 16 << cfg_.sb128;
    const quolt::TilingParams &t = hdr_.tiling_params;
    const ptrdiff_t stride = rf_.tmv_stride;
    RefMvTileState rt;
    memset(&rt, 0, sizeof(rt));
    for (int tr = 0; tr < t.tile_rows; tr++)
        for (int sby = t.row_start_sb[tr]; sby < t.row_start_sb[tr + 1]; sby++) {
            // Bounds of the superblock row in 8x8 blocks: 8 of them for 64-sample superblocks and
            // 16 for 128.
            const int row_start8 = sby * sb4 / 2, row_end8 = (sby + 1) * sb4 / 2;
            // With one worker the tiles share one projection area, so the full width is projected
            // once. With more, each tile projects its own columns below, after the tile state has
            // been pointed at the area of its tile row.
            if (cfg_.n_tc == 1 && hdr_.use_ref_frame_mvs) {
                k_.project_tmvs(&rf_, tr, 0, rf_.iw8, row_start8, row_end8);
                check_projection(rf_.proj_area, row_start8, row_end8, 0, rf_.iw8);
            }
            for (int tc = 0; tc < t.tile_cols; tc++) {
                const int cs4 = t.col_start_sb[tc] * sb4, ce4 = t.col_start_sb[tc + 1] * sb4;
                const int rs4 = t.row_start_sb[tr] * sb4, re4 = t.row_start_sb[tr + 1] * sb4;
                quolt_refmvs_tile_sbrow_init(&rt, &rf_, cs4, ce4, rs4, re4, sby, tr, 0);
                const int col_end8 = imin(ce4 >> 1, rf_.iw8);
                if (cfg_.n_tc > 1 && hdr_.use_ref_frame_mvs) {
                    k_.project_tmvs(&rf_, tr, cs4 >> 1, ce4 >> 1, row_start8, row_end8);
                    check_projection(rt.proj_area, row_start8, row_end8, cs4 >> 1, col_end8);
                }
                a_.MiRowStart = rs4;
                // Tile bounds come from superblock counts and can pass the frame edge; the
                // transcription needs them cut, as is_inside is its only guard.
                a_.MiRowEnd = imin(re4, a_.MiRows);
                a_.MiColStart = cs4;
                a_.MiColEnd = imin(ce4, a_.MiCols);
                std::vector<Block> blocks;
                // The superblocks of this tile are divided in advance; the blocks are then
                // searched and written in the same decode order.
                for (int sbx = t.col_start_sb[tc]; sbx < t.col_start_sb[tc + 1]; sbx++)
                    partition(rng_, sbx * sb4, sby * sb4, sb4, a_.MiCols, a_.MiRows, &blocks);
                for (const Block &b : blocks) {
                    // Two searches with different random requests see the same neighbours. Both
                    // come before the write, when the block itself is not decoded yet.
                    query(b, rt);
                    query(b, rt);
                    // The first five pointers are for rows above the superblock row, so the
                    // block's own rows begin at index 5 plus its row within the group of 32.
                    write_block(b, &rt.r[(b.by4 & 31) + 5]);
                }
                // Saving starts at pointer 6, which is row 1 of the group: odd rows represent the
                // 8x8 blocks. It has to be done before a later superblock row writes over these
                // rows. Intra-block-copy frames have no motion to save.
                if (!cfg_.intrabc)
                    k_.save_tmvs(own_map_.data() + row_start8 * stride, stride, &rt.r[6], rf_.proj_sign,
                                 col_end8, imin(row_end8, rf_.ih8), cs4 >> 1, row_start8);
            }
        }
    if (!cfg_.intrabc) check_saved();
    quolt_refmvs_clear(&rf_);
    return mm_;
}

// Runs `n` random frames of each configuration and reports the first
// mismatch of the kind `what` selects.
void run_frames(const int n, const char *const what) {
    static const Config configs[] = {
        // seed, 128x128, workers, intra block copy, order-hint bits
        {1, 0, 1, 0, 7}, {2, 1, 1, 0, 7}, {3, 0, 2, 0, 5}, {4, 1, 2, 0, 3},
        {5, 0, 1, 0, 0}, {6, 0, 1, 1, 7}, {7, 1, 2, 1, 0}, {8, 0, 1, 0, 2},
    };
    int queries = 0;
    for (const Config &base : configs)
        for (int i = 0; i < n; i++) {
            // The seed combines configuration and frame number: frame 12 of the third
            // configuration uses 3012. A failure message that names it identifies the frame.
            Config cfg = base;
            cfg.seed = base.seed * 1000 + (uint32_t)i;
            Simulation sim(cfg);
            const Mismatches m = sim.run();
            queries += m.queries;
            const std::string where = "seed " + std::to_string(cfg.seed) + ": ";
            if (!strcmp(what, "find")) {
                ASSERT_EQ(m.find, 0) << where << m.first_find;
            } else if (!strcmp(what, "project")) {
                ASSERT_EQ(m.project, 0) << where << m.first_project;
            } else {
                // Any other value of what selects the saved map.
                ASSERT_EQ(m.save, 0) << where << m.first_save;
            }
        }
    // Guards against a pass in which hardly any block was searched.
    EXPECT_GT(queries, 1000);
}

} // namespace

// Candidate lists, weights and contexts of every block of random frames
// (single, compound and intra-block-copy requests; tiles; both superblock
// sizes; shared and per-tile-row buffers; with and without order hints).
TEST(RefMvsFind, MatchesTheAv1Process) { run_frames(40, "find"); }

// The projection area of every superblock row, scaled to each reference,
// equals the motion field of the AV1 estimation process.
TEST(RefMvsProjection, MatchesMotionFieldEstimation) { run_frames(40, "project"); }

// The frame's saved map equals the AV1 storage process.
TEST(RefMvsSave, MatchesMotionVectorStorage) { run_frames(40, "save"); }

namespace {

MvBlockInfo record(const int bs, const int ref0, const int ref1, const int y0, const int x0,
                   const int y1 = 0, const int x1 = 0) {
    MvBlockInfo r;
    // Clearing the whole record defines the flags and any padding too, which allows records to be
    // compared byte by byte.
    memset(&r, 0, sizeof(r));
    r.bs = (uint8_t)bs;
    r.ref.ref0 = (int8_t)ref0;
    r.ref.ref1 = (int8_t)ref1;
    r.mv[0].y = (int16_t)y0;
    r.mv[0].x = (int16_t)x0;
    r.mv[1].y = (int16_t)y1;
    r.mv[1].x = (int16_t)x1;
    return r;
}


} // namespace

TEST(RefMvsTables, DivMultMatchesReference) {
    QUOLT_REQUIRE_AV1_TEXT();
    std::vector<int> t;
    QUOLT_AV1_TABLE("Div_Mult", t, 32);
    // This compares the library's table; the copy used by the transcription takes no part.
    for (int i = 0; i < 32; i++) EXPECT_EQ(quolt_div_mult[i], t[i]) << i;
}

// One 8x8 row of blocks: which vector is kept, the magnitude limit, and
// whole blocks written past the end column.
TEST(RefMvsSave, KeepsOnlyBackwardVectorsBelowTheLimit) {
    // The index is the reference number less one. A nonzero entry allows vectors of that reference
    // to be saved.
    const uint8_t ref_sign[8] = {1, 1, 0, 0, 1, 0, 0, 0}; // LAST, LAST2, BWDREF lie behind
    struct Case {
        MvBlockInfo rec;
        int ref, y, x; // expected entry
    };
    const Case cases[] = {
        {record(BS_8x8, 1, 2, 10, 20, 30, 40), 2, 30, 40},     // second vector first
        {record(BS_8x8, 1, 3, 10, 20, 30, 40), 1, 10, 20},     // second one ahead: first
        {record(BS_8x8, 3, 4, 10, 20, 30, 40), 0, 0, 0},       // both ahead
        {record(BS_8x8, 1, -1, 4095, -4095), 1, 4095, -4095},  // at the limit
        {record(BS_8x8, 1, -1, 4096, 0), 0, 0, 0},
        {record(BS_8x8, 1, -1, 0, -32768), 0, 0, 0},
        {record(BS_8x8, 2, 5, 1, 1, 4096, 0), 2, 1, 1},        // second too far: first
        {record(BS_8x8, 0, -1, -32768, -32768), 0, 0, 0},      // intra
        {record(BS_8x8, 5, 0, 7, 9), 5, 7, 9},                 // inter-intra
    };
    const int n = (int)(sizeof(cases) / sizeof(cases[0]));
    const int stride = 32;
    std::vector<MvBlockInfo> row((size_t)2 * stride);
    MvBlockInfo *rows[32] = {};
    // All pointers name the same row, as one row of 8x8 blocks is saved and it makes no difference
    // which row is read.
    for (int i = 0; i < 32; i++) rows[i] = row.data();
    // An 8x8 block covers two records, so case i ends up in entry i of the map.
    for (int i = 0; i < n; i++) row[2 * i] = row[2 * i + 1] = cases[i].rec;
    for (int i = 2 * n; i < 48; i++) row[i] = record(BS_4x4, 0, -1, -32768, -32768);
    // A 64-wide block from column 24, cut by the end column 28.
    for (int i = 48; i < 64; i++) row[i] = record(BS_64x64, 1, -1, 3, 3);
    std::vector<TemporalMv> map(stride + 8);
    // A mark in each entry, including the eight past the row, makes missing and surplus writes
    // visible.
    for (TemporalMv &e : map) e.mv.n = 0xdeadbeef, e.ref = 99;
    RefMvKernels k;
    quolt_refmvs_dsp_init(&k);
    k.save_tmvs(map.data(), stride, rows, ref_sign, 28, 1, 0, 0);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(map[i].ref, cases[i].ref) << i;
        EXPECT_EQ(map[i].mv.y, cases[i].y) << i;
        EXPECT_EQ(map[i].mv.x, cases[i].x) << i;
    }
    // The 64-wide block covers entries 24 to 31. All of them are expected although the end column
    // is 28, because a block is stored whole.
    for (int i = 24; i < 32; i++) EXPECT_EQ(map[i].ref, 1) << i;
    for (int i = n; i < 24; i++) EXPECT_EQ(map[i].ref, 0) << i;
    EXPECT_EQ(map[32].ref, 99) << "written past the block";
}

// The SIMD splat writes exactly the block, like the portable one.
TEST(RefMvsSplat, WritesExactlyTheBlock) {
    std::mt19937 rng(77);
    const int stride = 128;
    // 32 rows plus one above and one below, so that a write outside the block in either direction
    // changes a byte that is compared.
    std::vector<MvBlockInfo> a((size_t)stride * 34), b((size_t)stride * 34);
    MvBlockInfo *ra[32], *rb[32];
    for (int w : {1, 2, 4, 8, 16, 32})
        for (int h : {1, 2, 3, 8, 32}) {
            for (size_t i = 0; i < a.size(); i++) memset(&a[i], 0xA5, sizeof(MvBlockInfo)), b[i] = a[i];
            // The column is a multiple of the width and never 0. With width 32 it is 32, 64 or 96,
            // which leaves room for the block and a margin to its left.
            const int bx4 = (int)(rng() % (stride / w - 1)) * w + w;
            for (int i = 0; i < 32; i++) ra[i] = &a[(size_t)(i + 1) * stride], rb[i] = &b[(size_t)(i + 1) * stride];
            MvBlockInfo rec = record((int)(rng() % N_BS_SIZES), 3, 5, (int)rng() % 999, -7, 11, 13);
            rec.flags = 3;
            quolt_splat_mv_c(ra, &rec, bx4, w, h);
#if defined(__x86_64__) || defined(__i386__)
            quolt_splat_mv_sse2(rb, &rec, bx4, w, h);
#else
            quolt_splat_mv_c(rb, &rec, bx4, w, h);
#endif
            ASSERT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(MvBlockInfo)), 0) << w << "x" << h;
            // Equal buffers could both be wrong, so the records are also counted. The fill pattern
            // can't equal the record, whose references are 3 and 5.
            int written = 0;
            for (const MvBlockInfo &m : a) written += !memcmp(&m, &rec, sizeof(rec));
            EXPECT_EQ(written, w * h) << w << "x" << h;
        }
}

namespace {

int g_alloc_calls, g_fail_at;
// Makes the allocation with number g_fail_at fail. The count is raised first, so it is at least 1
// and a g_fail_at of 0 means no failure.
int count_and_fail() { return ++g_alloc_calls == g_fail_at; }

// Keeps one RefMvFrameState over several frames, so that a test can see which buffers survive a
// change of size.
struct InitFrameFixture {
    SequenceHeader seq{};
    FrameHeader hdr{};
    RefMvFrameState rf{};
    uint32_t order[7] = {};
    uint32_t ref_order[7][7] = {};
    const TemporalMv *maps[7] = {};
    InitFrameFixture() {
        seq.order_hint_bits = 7;
        hdr.frame_height = 64;
        hdr.tiling_params.tile_rows = 1;
        quolt_refmvs_init(&rf);
    }
    // Also removes the hook, which is global and would otherwise stay installed for other tests.
    ~InitFrameFixture() {
        quolt_refmvs_clear(&rf);
        quolt_refmvs_alloc_fail_hook = nullptr;
    }
    // Allocations asked for (the hook counts them), or -1 on failure.
    int frame(const int width, const int tile_rows, const int fail_at = 0) {
        hdr.frame_width[0] = width;
        hdr.tiling_params.tile_rows = tile_rows;
        g_alloc_calls = 0;
        g_fail_at = fail_at;
        quolt_refmvs_alloc_fail_hook = count_and_fail;
        const int rc = quolt_refmvs_init_frame(&rf, &seq, &hdr, order, nullptr, ref_order, maps, 2, 1);
        // Removed before the result is examined, so the early return below can't leave it in
        // place.
        quolt_refmvs_alloc_fail_hook = nullptr;
        if (rc) {
            EXPECT_EQ(rc, -ENOMEM);
            return -1;
        }
        EXPECT_TRUE(rf.r && rf.proj_area);
        return g_alloc_calls;
    }
};

} // namespace

// Buffers follow the superblock-rounded width and the tile rows.
TEST(RefMvsInitFrame, KeepsBuffersWhileTheGeometryStays) {
    InitFrameFixture f;
    // The two allocations are the motion rows and the projection area. Width 300 rounds to (300 +
    // 127) / 128 = 3 columns, as does 260, while 390 gives 4.
    EXPECT_EQ(f.frame(300, 1), 2);
    EXPECT_EQ(f.frame(260, 1), 0) << "same number of 128-sample columns";
    EXPECT_EQ(f.frame(390, 1), 2) << "one more column";
    EXPECT_EQ(f.frame(390, 2), 2) << "more tile rows";
    // Four columns of 32 units give 128, and half of that in 8x8 blocks.
    EXPECT_EQ(f.rf.r_stride, 128);
    EXPECT_EQ(f.rf.tmv_stride, 64);
}

// A failed allocation leaves no stale size behind: whatever comes next
// allocates both buffers again, sized for its own geometry.
TEST(RefMvsInitFrame, RecoversFromAFailedAllocation) {
    struct Case {
        int fail_at;
        int tile_rows_failed;
    };
    // Either allocation fails, with the same or a smaller number of tile rows than before, so that
    // the failing frame may have replaced one buffer with a larger or a smaller one.
    for (const Case c : {Case{1, 1}, Case{2, 1}, Case{1, 4}, Case{2, 4}}) {
        InitFrameFixture f;
        ASSERT_EQ(f.frame(300, 4), 2);
        EXPECT_EQ(f.frame(600, c.tile_rows_failed, c.fail_at), -1);
        // A stride of 0 can't match any frame, which forces the next call to allocate both
        // buffers.
        EXPECT_EQ(f.rf.r_stride, 0);
        EXPECT_EQ(f.rf.tmv_stride, 0);
        // The same geometry as before the failure must not keep a buffer
        // that the failed frame resized.
        EXPECT_EQ(f.frame(300, 4), 2) << "fail at " << c.fail_at;
        EXPECT_EQ(f.frame(300, 4), 0);
    }
}

// Order-hint tables and the choice of projection references.
TEST(RefMvsInitFrame, ChoosesProjectionReferences) {
    InitFrameFixture f;
    TemporalMv dummy{};
    for (int i = 0; i < 7; i++) f.maps[i] = &dummy;
    f.hdr.order_hint = 10;
    f.hdr.use_ref_frame_mvs = 1;
    // LAST 9, LAST2 8, LAST3 7, GOLDEN 4, BWDREF 12, ALTREF2 11, ALTREF 16.
    const uint32_t order[7] = {9, 8, 7, 4, 12, 11, 16};
    memcpy(f.order, order, sizeof(order));
    // Each reference's own references lie one frame before it, so no distance prevents a
    // projection in the first cases.
    for (int i = 0; i < 7; i++)
        for (int j = 0; j < 7; j++) f.ref_order[i][j] = order[i] - 1;
    struct Case {
        const char *what;
        int last_alt;          // LAST's ALTREF order hint
        int null_map;          // reference without a map, or -1
        int n;
        uint8_t refs[3];
    };
    const Case cases[] = {
        {"LAST, BWDREF, ALTREF2", 0, -1, 3, {0, 4, 5}},
        {"LAST's ALTREF is our GOLDEN", 4, -1, 2, {4, 5}},
        {"no BWDREF map: ALTREF follows", 4, 4, 2, {5, 6}},
        {"no LAST map", 0, 0, 2, {4, 5}},
    };
    for (const Case &c : cases) {
        for (int i = 0; i < 7; i++) f.maps[i] = i == c.null_map ? nullptr : &dummy;
        f.ref_order[0][6] = (uint32_t)c.last_alt;
        // The buffers are allocated for the first case and kept for the others: the comparison is
        // 1 only for the first element.
        ASSERT_EQ(f.frame(200, 1), 2 * (&c == cases));
        EXPECT_EQ(f.rf.temporal_enabled, 1) << c.what;
        ASSERT_EQ(f.rf.n_proj_refs, c.n) << c.what;
        for (int i = 0; i < c.n; i++) EXPECT_EQ(f.rf.proj_ref[i], c.refs[i]) << c.what;
    }
    // BWDREF at 12 lies ahead of frame 10, so its sign bias is set; GOLDEN at 4 lies behind, so
    // its vectors may be saved. Distances are current minus reference: 10 - 4 = 6 and 10 - 16 =
    // -6.
    EXPECT_EQ(f.rf.sign_bias[4], 1);
    EXPECT_EQ(f.rf.proj_sign[3], 1);
    EXPECT_EQ(f.rf.order_dist[3], 6);
    EXPECT_EQ(f.rf.order_dist[6], -6);

    // Too far for projection, and references' own references out of range.
    f.order[4] = 10 + 40;
    // Two unusable distances for ALTREF2 at 11: 11 - 16 = -5 is not positive, and 11 - (-21) = 32
    // is one above the limit. Both are stored as 0.
    f.ref_order[5][0] = 11 + 5; // ALTREF2's LAST lies after it
    f.ref_order[5][1] = 11 - 32;
    for (int i = 0; i < 7; i++) f.maps[i] = i == 0 ? nullptr : &dummy;
    ASSERT_EQ(f.frame(200, 1), 0);
    ASSERT_EQ(f.rf.n_proj_refs, 2);
    // BWDREF is 40 frames away. It still takes its place in the list but is marked with INT_MIN,
    // while ALTREF2 has the distance 11 - 10 = 1.
    EXPECT_EQ(f.rf.proj_ref2cur[0], INT_MIN);
    EXPECT_EQ(f.rf.proj_ref2cur[1], 1);
    EXPECT_EQ(f.rf.proj_ref2ref[1][0], 0);
    EXPECT_EQ(f.rf.proj_ref2ref[1][1], 0);
    EXPECT_EQ(f.rf.proj_ref2ref[1][2], 1);

    f.hdr.use_ref_frame_mvs = 0;
    ASSERT_EQ(f.frame(200, 1), 0);
    EXPECT_EQ(f.rf.temporal_enabled, 0);
    EXPECT_EQ(f.rf.sign_bias[4], 1) << "tables are set without temporal candidates";
    f.seq.order_hint_bits = 0;
    f.hdr.use_ref_frame_mvs = 1;
    ASSERT_EQ(f.frame(200, 1), 0);
    EXPECT_EQ(f.rf.temporal_enabled, 0);
    // Without order hints the tables are all zero, even though the header asks for temporal
    // candidates.
    for (int i = 0; i < 7; i++) EXPECT_EQ(f.rf.sign_bias[i] | f.rf.proj_sign[i] | f.rf.order_dist[i], 0);
}

// Garbage in the motion rows and the projection area (records no block
// wrote, corrupt references and shapes, vectors far outside) gives bounded
// lists and never reads outside the buffers.
TEST(RefMvsFind, CorruptNeighboursGiveBoundedResults) {
    std::mt19937 rng(5);
    SequenceHeader seq{};
    FrameHeader hdr{};
    seq.order_hint_bits = 7;
    seq.use_128x128_superblock = 1;
    hdr.frame_width[0] = 256;
    hdr.frame_height = 256;
    hdr.use_ref_frame_mvs = 1;
    hdr.tiling_params.tile_rows = 1;
    for (int i = 0; i < 7; i++) hdr.global_motion[i] = quolt_default_wm_params;
    // One reference with a warped model makes the search replace neighbour vectors with the global
    // one, depending on the random flags.
    hdr.global_motion[2].type = quolt::QUOLT_WM_TYPE_AFFINE;
    hdr.global_motion[2].matrix[0] = 1 << 22;
    std::vector<TemporalMv> map(64 * 32);
    const TemporalMv *maps[7];
    for (int i = 0; i < 7; i++) maps[i] = map.data();
    const uint32_t order[7] = {1, 2, 3, 4, 9, 10, 11};
    uint32_t ref_order[7][7] = {};
    RefMvFrameState rf;
    quolt_refmvs_init(&rf);
    hdr.order_hint = 5;
    ASSERT_EQ(quolt_refmvs_init_frame(&rf, &seq, &hdr, order, map.data(), ref_order, maps, 1, 1), 0);
    ASSERT_EQ(rf.temporal_enabled, 1);
    uint8_t *const bytes = (uint8_t *)rf.r;
    // All 35 rows of the single set are filled, the three spare ones included, since superblock
    // row 0 takes the rows above it from there.
    for (size_t i = 0; i < (size_t)35 * rf.r_stride * sizeof(MvBlockInfo); i++) bytes[i] = (uint8_t)rng();
    uint8_t *const pbytes = (uint8_t *)rf.proj_area;
    for (size_t i = 0; i < (size_t)16 * rf.tmv_stride * sizeof(TemporalMv); i++) pbytes[i] = (uint8_t)rng();
    RefMvTileState rt;
    for (int q = 0; q < 3000; q++) {
        const int bs = (int)(rng() % N_BS_SIZES);
        const int bw4 = quolt_block_dimensions[bs][0], bh4 = quolt_block_dimensions[bs][1];
        const int sby = (int)(rng() % 2);
        // Blocks lie on a multiple of their own size and inside the 64 x 64 units of the frame, so
        // the request is valid and only the neighbours are random.
        const int bx4 = (int)(rng() % (64 / bw4)) * bw4;
        const int by4 = sby * 32 + (int)(rng() % (32 / bh4)) * bh4;
        quolt_refmvs_tile_sbrow_init(&rt, &rf, 0, 64, 0, 64, sby, 0, 0);
        RefPair ref;
        ref.ref0 = (int8_t)(1 + rng() % 7);
        ref.ref1 = (int8_t)(rng() % 2 ? -1 : 1 + rng() % 7);
        if (ref.ref1 == ref.ref0) ref.ref1 = -1;
        MvCandidate list[8];
        int count = -1, ctx = -1;
        quolt_refmvs_find(&rt, list, &count, &ctx, ref, bs, rng() & 1, by4, bx4);
        // A compound search fills up to two pairs and counts them; a single one may count none.
        ASSERT_GE(count, ref.ref1 > 0 ? 2 : 0);
        ASSERT_LE(count, 8);
        ASSERT_GE(ctx, 0);
        if (ref.ref1 > 0) {
            ASSERT_LT(ctx, 8);
        } else {
            // RefMvContext sits above bit 4 and NewMvContext in the lowest three bits, and neither
            // exceeds 5.
            ASSERT_LE(ctx >> 4, 5);
            ASSERT_LE(ctx & 7, 5);
        }
        for (int i = 0; i < count; i++)
            for (int l = 0; l < (ref.ref1 > 0 ? 2 : 1); l++) {
                // The clamp written in units of 4 samples, that is 32 eighths. For bx4 = 8 and a
                // width of 2 it is -(8 + 2 + 4) * 32 = -448. At the other edge the width cancels
                // out and leaves (64 - 8 + 4) * 32 = 1920.
                EXPECT_GE(list[i].mv[l].x, -(bx4 + bw4 + 4) * 32);
                EXPECT_LE(list[i].mv[l].x, (64 - bx4 + 4) * 32);
                EXPECT_GE(list[i].mv[l].y, -(by4 + bh4 + 4) * 32);
                EXPECT_LE(list[i].mv[l].y, (64 - by4 + 4) * 32);
            }
    }
    quolt_refmvs_clear(&rf);
}


// Row pointers: each tile row (with several workers) and the reconstruction
// pass of frame threading have their own rows; odd superblock rows read the
// even row's last odd rows and write theirs to the spare rows.
TEST(RefMvsTileState, RowsOfTileRowsPassesAndSuperblockRows) {
    struct Case {
        int sb128, n_tc, n_fc, tile_row, pass, sby;
        // The sets of the first pass come first, one per tile row, followed by those of the second
        // pass. Tile row 1 in pass 2 is therefore set 2 + 1 = 3; a single worker uses set 0.
        int set;     // which set of 35 rows, in order of the buffer
        int off;     // index of the row 5 above
        int above[3]; // buffer rows of the rows 5, 3 and 1 above
    };
    const Case cases[] = {
        {1, 1, 1, 1, 0, 0, 0, 0, {32, 33, 34}}, // one worker: one set
        {1, 1, 1, 0, 0, 1, 0, 0, {27, 29, 31}},
        {1, 2, 1, 1, 1, 2, 1, 0, {32, 33, 34}},
        {1, 2, 2, 1, 2, 3, 3, 0, {27, 29, 31}}, // second pass after both tile rows
        {1, 2, 2, 0, 1, 3, 0, 0, {27, 29, 31}},
        {0, 1, 1, 0, 0, 0, 0, 0, {16, 17, 18}},
        {0, 1, 1, 0, 0, 1, 0, 16, {11, 13, 15}},
        {0, 2, 2, 1, 2, 5, 3, 16, {11, 13, 15}},
    };
    for (const Case &c : cases) {
        SequenceHeader seq{};
        FrameHeader hdr{};
        seq.use_128x128_superblock = c.sb128;
        hdr.frame_width[0] = 500;
        hdr.frame_height = 1100;
        hdr.tiling_params.tile_rows = 2;
        uint32_t order[7] = {}, ref_order[7][7] = {};
        RefMvFrameState rf;
        quolt_refmvs_init(&rf);
        ASSERT_EQ(quolt_refmvs_init_frame(&rf, &seq, &hdr, order, nullptr, ref_order, nullptr, c.n_tc, c.n_fc), 0);
        RefMvTileState rt;
        quolt_refmvs_tile_sbrow_init(&rt, &rf, 0, 128, 0, 256, c.sby, c.tile_row, c.pass);
        const MvBlockInfo *const set = rf.r + (ptrdiff_t)35 * rf.r_stride * c.set;
        // Two 64-sample superblock rows share the 32 pointers, so an odd one starts at 16. With
        // 128-sample superblocks the start is always 0.
        const int sbsz = 16 << c.sb128, first = (c.sby * sbsz) & 31;
        const auto row_of = [&](const MvBlockInfo *p) { return (int)((p - set) / rf.r_stride); };
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(rt.r[c.off + 2 * i] != nullptr);
            EXPECT_EQ(row_of(rt.r[c.off + 2 * i]), c.above[i]) << "case " << (&c - cases) << " above " << i;
        }
        // The rows 4 and 2 above have no pointer, because the search reads just odd rows beyond
        // the superblock.
        EXPECT_EQ(rt.r[c.off + 1], nullptr);
        EXPECT_EQ(rt.r[c.off + 3], nullptr);
        for (int i = 0; i < sbsz; i++) {
            int want = i;
            // An odd superblock row still reads rows 27, 29 and 31 of the even row before it. Its
            // own rows with these numbers go to 32, 33 and 34 instead, where the next even row
            // finds them. With 64-sample superblocks the rows are 11, 13 and 15, and 16 to 18.
            if (c.sby & 1)
                for (int k = 0; k < 3; k++)
                    if (i == sbsz - 5 + 2 * k) want = sbsz + k; // written to the spare rows
            EXPECT_EQ(row_of(rt.r[first + 5 + i]), want) << "case " << (&c - cases) << " row " << i;
        }
        // Each tile row has 16 rows of the projection area if there are several workers. The pass
        // makes no difference, unlike for the motion rows.
        EXPECT_EQ(rt.proj_area, rf.proj_area + (ptrdiff_t)16 * rf.tmv_stride * (c.n_tc > 1 ? c.tile_row : 0));
        // The requested end column 128 is cut to the frame: a width of 500 gives 126 units. The
        // end row stays at 256, as the frame has 276.
        EXPECT_EQ(rt.tile_col_end, rf.iw4);
        EXPECT_EQ(rt.tile_row_end, 256);
        quolt_refmvs_clear(&rf);
    }
}
