// Intra-prediction kernels checked against a transcription of the AV1 intra
// prediction processes (DC, smooth, Paeth, directional with edge filter and
// upsampling, recursive filter intra, palette, chroma from luma), written in
// the shape of the AV1 text with wide arithmetic, at 8, 10 and 12 bits over
// random edges with fixed seeds.
//
// Every kernel runs through the table at each CPU level that fills it
// differently, writes into a block framed by sentinel samples, and reads an
// edge array allocated to exactly the samples its contract lists, so that
// sanitizer builds catch reads beyond it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/rng.h"
#include "common.h"
#include "cpu.h"
#include "ipred.h"
#include "levels.h"
#include "quolt/quolt.h"

namespace {

// ---- AV1 constants, in the layout of the AV1 text ------------------------------

const int Sm_Weights_Tx_4x4[4] = { 255, 149, 85, 64 };
// Weights are shares of 256 given to the edge sample nearest in the fading direction; av1_smooth
// gives the remaining 256 - weight to the far corner sample. The first entry is 255, so the line
// next to the edge nearly copies it.
const int Sm_Weights_Tx_8x8[8] = { 255, 197, 146, 105, 73, 50, 37, 32 };
const int Sm_Weights_Tx_16x16[16] = { 255, 225, 196, 170, 145, 123, 102, 84,
                                      68,  54,  43,  33,  26,  20,  17,  16 };
const int Sm_Weights_Tx_32x32[32] = { 255, 240, 225, 210, 196, 182, 169, 157, 145, 133, 122,
                                      111, 101, 92,  83,  74,  66,  59,  52,  45,  39,  34,
                                      29,  25,  21,  17,  14,  12,  10,  9,   8,   8 };
const int Sm_Weights_Tx_64x64[64] = {
    255, 248, 240, 233, 225, 218, 210, 203, 196, 189, 182, 176, 169, 163, 156, 150,
    144, 138, 133, 127, 121, 116, 111, 106, 101, 96,  91,  86,  82,  77,  73,  69,
    65,  61,  57,  54,  50,  47,  44,  41,  38,  35,  32,  29,  27,  25,  22,  20,
    18,  16,  15,  13,  12,  10,  9,   8,   7,   6,   6,   5,   5,   4,   4,   4,
};

// check_directional adds delta * 3 with delta from -3 to 3, so the angles it tests run from 45 - 9
// = 36 to 203 + 9 = 212 degrees.
const int Mode_To_Angle[13] = { 0, 90, 180, 45, 135, 113, 157, 203, 67, 0, 0, 0, 0 };

// Indexed by an angle in degrees, giving the step along the edge for each row or column in 1/64
// sample units: entry 45 is 64, one whole sample per row. Zeros mark angles that no base angle
// plus a multiple of 3 reaches, so a zero step for a slanted angle means the index was derived
// wrongly.
const int Dr_Intra_Derivative[90] = {
    0,   0,  0,  1023, 0,  0,  547, 0,  0,   372, 0,  0,  0,  0,  273, 0,  0,  215,
    0,   0,  178, 0,   0,  151, 0,   0,  132, 0,   0,  116, 0,  0,  102, 0,  0,  0,
    90,  0,  0,  80,   0,  0,  71,  0,  0,   64,  0,  0,  57, 0,  0,   51, 0,  0,
    45,  0,  0,  0,    40, 0,  0,   35, 0,   0,   31, 0,  0,  27, 0,   0,  23, 0,
    0,   19, 0,  0,    15, 0,  0,   0,  0,   11,  0,  0,  7,  0,  0,   3,  0,  0,
};

// Indexed by filter mode, then by position in the 4x2 cell in raster order, then by neighbour:
// top-left, four above, two to the left. Each row of seven taps sums to 16, which matches the
// shift by 4 in av1_recursive, so a flat edge predicts its own value.
const int Intra_Filter_Taps[5][8][7] = {
    {
        { -6, 10, 0, 0, 0, 12, 0 },
        { -5, 2, 10, 0, 0, 9, 0 },
        { -3, 1, 1, 10, 0, 7, 0 },
        { -3, 1, 1, 2, 10, 5, 0 },
        { -4, 6, 0, 0, 0, 2, 12 },
        { -3, 2, 6, 0, 0, 2, 9 },
        { -3, 2, 2, 6, 0, 2, 7 },
        { -3, 1, 2, 2, 6, 3, 5 },
    },
    {
        { -10, 16, 0, 0, 0, 10, 0 },
        { -6, 0, 16, 0, 0, 6, 0 },
        { -4, 0, 0, 16, 0, 4, 0 },
        { -2, 0, 0, 0, 16, 2, 0 },
        { -10, 16, 0, 0, 0, 0, 10 },
        { -6, 0, 16, 0, 0, 0, 6 },
        { -4, 0, 0, 16, 0, 0, 4 },
        { -2, 0, 0, 0, 16, 0, 2 },
    },
    {
        { -8, 8, 0, 0, 0, 16, 0 },
        { -8, 0, 8, 0, 0, 16, 0 },
        { -8, 0, 0, 8, 0, 16, 0 },
        { -8, 0, 0, 0, 8, 16, 0 },
        { -4, 4, 0, 0, 0, 0, 16 },
        { -4, 0, 4, 0, 0, 0, 16 },
        { -4, 0, 0, 4, 0, 0, 16 },
        { -4, 0, 0, 0, 4, 0, 16 },
    },
    {
        { -2, 8, 0, 0, 0, 10, 0 },
        { -1, 3, 8, 0, 0, 6, 0 },
        { -1, 2, 3, 8, 0, 4, 0 },
        { 0, 1, 2, 3, 8, 2, 0 },
        { -1, 4, 0, 0, 0, 3, 10 },
        { -1, 3, 4, 0, 0, 4, 6 },
        { -1, 2, 3, 4, 0, 4, 4 },
        { -1, 2, 2, 3, 4, 3, 3 },
    },
    {
        { -12, 14, 0, 0, 0, 14, 0 },
        { -10, 0, 14, 0, 0, 12, 0 },
        { -9, 0, 0, 14, 0, 11, 0 },
        { -8, 0, 0, 0, 14, 10, 0 },
        { -10, 12, 0, 0, 0, 0, 14 },
        { -9, 1, 12, 0, 0, 0, 12 },
        { -8, 0, 0, 12, 0, 1, 11 },
        { -7, 0, 0, 1, 12, 1, 9 },
    },
};

// Row strength - 1 is the five-tap smoothing kernel for that strength. Every row sums to 16, so
// the (v + 8) >> 4 in av1_edge_filter keeps a flat edge flat.
const int Intra_Edge_Kernel[3][5] = {
    { 0, 4, 8, 4, 0 },
    { 0, 5, 6, 5, 0 },
    { 2, 4, 4, 4, 2 },
};

// Takes the log2 of a block side, not the side itself. The default case serves 6, the log2 of 64,
// and would also catch any value outside 2 to 5.
const int *sm_weights_of(const int log2) {
    switch (log2) {
    case 2: return Sm_Weights_Tx_4x4;
    case 3: return Sm_Weights_Tx_8x8;
    case 4: return Sm_Weights_Tx_16x16;
    case 5: return Sm_Weights_Tx_32x32;
    default: return Sm_Weights_Tx_64x64;
    }
}

// Rounds halves upwards, also for negative x: Round2(-24, 4) is (-24 + 8) >> 4 = -1. The early
// return for n == 0 avoids a shift by -1, which is undefined.
int64_t Round2(const int64_t x, const int n) {
    if (n == 0) return x;
    return (x + ((int64_t)1 << (n - 1))) >> n;
}
// Rounds halves away from zero by working on the magnitude: -24 with n = 4 becomes -Round2(24, 4)
// = -2, where plain Round2 gives -1. Filter intra and chroma from luma need this form because
// their sums can be negative.
int64_t Round2Signed(const int64_t x, const int n) { return x >= 0 ? Round2(x, n) : -Round2(-x, n); }
int64_t Clip3(const int64_t lo, const int64_t hi, const int64_t v) { return v < lo ? lo : v > hi ? hi : v; }
int Min(const int a, const int b) { return a < b ? a : b; }
int Abs(const int a) { return a < 0 ? -a : a; }
// Exact for the powers of two used as block sides (64 gives 6); other values round down, and
// anything up to 1 gives 0.
int FloorLog2(int v) {
    int n = 0;
    while (v > 1) v >>= 1, n++;
    return n;
}

// ---- the AV1 intra prediction process of one transform block ------------------

// Entries of AboveRow and LeftCol that the process never defines hold this, so
// any use of one shows up as a wrong prediction.
const int kUndefined = 1 << 24;

// State of one block for the reference processes. av1_init sets the size, depth and filter
// switches, then av1_fill_edges sets the edges, availability and frame limits; both must run
// before a process, which writes its result to pred. av1_directional also changes the edge arrays
// in place, so a second process needs the edges filled again.
struct Av1Intra {
    int BitDepth;
    int w, h, log2W, log2H;
    int haveLeft, haveAbove;
    int enable_intra_edge_filter, filterType;
    int x, y, maxX, maxY;
    // The offset of 8 leaves room for negative positions: the corner sits at -1, and upsampling
    // moves it to -2. The furthest sample filled is w + h - 1 = 127 for a 64x64 block, well inside
    // the 300 entries.
    int64_t above[300], left[300];  // index i + 8
    // Indexed by row, then column, while DstBlock::at takes the column first.
    int64_t pred[64][64];

    int64_t &AboveRow(const int i) { return above[i + 8]; }
    int64_t &LeftCol(const int i) { return left[i + 8]; }
    int64_t Clip1(const int64_t v) const { return Clip3(0, (1 << BitDepth) - 1, v); }
};

// Picks the neighbour closest to above + left - corner. With above 100, left 50 and corner 60 the
// base is 90, the distances are 40 for left, 10 for above and 30 for the corner, so the sample is
// 100. Ties prefer left, then above, which the <= comparisons and their order settle.
void av1_basic_paeth(Av1Intra &s) {
    for (int i = 0; i < s.h; i++)
        for (int j = 0; j < s.w; j++) {
            const int64_t base = s.AboveRow(j) + s.LeftCol(i) - s.AboveRow(-1);
            const int64_t pLeft = llabs(base - s.LeftCol(i));
            const int64_t pTop = llabs(base - s.AboveRow(j));
            const int64_t pTopLeft = llabs(base - s.AboveRow(-1));
            if (pLeft <= pTop && pLeft <= pTopLeft)
                s.pred[i][j] = s.LeftCol(i);
            else if (pTop <= pTopLeft)
                s.pred[i][j] = s.AboveRow(j);
            else
                s.pred[i][j] = s.AboveRow(-1);
        }
}

// Predicts the block in 4x2 cells in raster order. Cells away from the top and left edges take
// their neighbours from pred, that is from cells already finished, so the loop order cannot change
// and an error in one cell spreads to the later ones.
void av1_recursive(Av1Intra &s, const int filter_intra_mode) {
    const int w4 = s.w >> 2, h2 = s.h >> 1;
    for (int i2 = 0; i2 < h2; i2++)
        for (int j4 = 0; j4 < w4; j4++) {
            int64_t p[7];
            for (int i = 0; i < 7; i++) {
                // Neighbours 0 to 4 are the corner and the four samples above the cell. In the
                // first row of cells they come from AboveRow, whose position -1 supplies the
                // block's corner. In later rows the leftmost cell has no pred column to its left,
                // so its corner comes from LeftCol: for i2 = 1 that is LeftCol(1).
                if (i < 5) {
                    if (i2 == 0)
                        p[i] = s.AboveRow((j4 << 2) + i - 1);
                    else if (j4 == 0 && i == 0)
                        p[i] = s.LeftCol((i2 << 1) - 1);
                    else
                        p[i] = s.pred[(i2 << 1) - 1][(j4 << 2) + i - 1];
                } else {
                    // Neighbours 5 and 6 are the samples left of the cell's two rows, from the
                    // edge for the first cell and from the last column of the previous cell
                    // otherwise.
                    if (j4 == 0)
                        p[i] = s.LeftCol((i2 << 1) + i - 5);
                    else
                        p[i] = s.pred[(i2 << 1) + i - 5][(j4 << 2) - 1];
                }
            }
            // All eight samples of a cell use the same seven neighbours and not each other, so p
            // is gathered once. Negative taps can push the sum below zero or above the range,
            // hence the signed rounding followed by the clip.
            for (int i1 = 0; i1 < 2; i1++)
                for (int j1 = 0; j1 < 4; j1++) {
                    int64_t pr = 0;
                    for (int i = 0; i < 7; i++)
                        pr += Intra_Filter_Taps[filter_intra_mode][(i1 << 2) + j1][i] * p[i];
                    s.pred[(i2 << 1) + i1][(j4 << 2) + j1] = s.Clip1(Round2Signed(pr, 4));
                }
        }
}

// Weights 5, 6 and 5 sum to 16. With left 100, corner 40 and above 100 the sum is 1240, and (1240
// + 8) >> 4 gives 78. The caller has to store the result in both arrays, since each keeps its own
// copy of the corner.
int av1_filter_corner(Av1Intra &s) {
    const int64_t v = s.LeftCol(0) * 5 + s.AboveRow(-1) * 6 + s.AboveRow(0) * 5;
    return (int)Round2(v, 4);
}

// Returns 0 for no filter or a strength from 1 to 3. delta is the distance of the prediction angle
// from the edge's own direction, 90 for the row above and 180 for the left column, and only its
// magnitude counts. For a 16x8 block at distance 20, w + h is 24, so the strength is 2 with
// filterType 0 and 3 with filterType 1.
int av1_edge_filter_strength(const int w, const int h, const int filterType, const int delta) {
    const int d = Abs(delta);
    const int blkWh = w + h;
    int strength = 0;
    if (filterType == 0) {
        if (blkWh <= 8) {
            if (d >= 56) strength = 1;
        } else if (blkWh <= 12) {
            if (d >= 40) strength = 1;
        } else if (blkWh <= 16) {
            if (d >= 40) strength = 1;
        } else if (blkWh <= 24) {
            // These tests are not exclusive: a later, higher threshold overwrites an earlier one,
            // so they must stay in ascending order.
            if (d >= 8) strength = 1;
            if (d >= 16) strength = 2;
            if (d >= 32) strength = 3;
        } else if (blkWh <= 32) {
            strength = 1;
            if (d >= 4) strength = 2;
            if (d >= 32) strength = 3;
        } else {
            strength = 3;
        }
    } else {
        if (blkWh <= 8) {
            if (d >= 40) strength = 1;
            if (d >= 64) strength = 2;
        } else if (blkWh <= 16) {
            if (d >= 20) strength = 1;
            if (d >= 48) strength = 2;
        } else if (blkWh <= 24) {
            if (d >= 4) strength = 3;
        } else {
            strength = 3;
        }
    }
    return strength;
}

// Upsampling applies to small blocks whose angle is less than 40 degrees from the edge's
// direction, but not equal to it. At the sizes accepted here, av1_edge_filter_strength returns 0
// for every distance below 40, so one edge is never both filtered and upsampled.
int av1_edge_upsample_selection(const int w, const int h, const int filterType, const int delta) {
    const int d = Abs(delta);
    const int blkWh = w + h;
    if (d <= 0 || d >= 40) return 0;
    if (filterType == 0) return blkWh <= 16;
    return blkWh <= 8;
}

// Doubles the edge's resolution in place. Afterwards original sample i is at 2 * i, the value
// halfway between samples i - 1 and i is at 2 * i - 1, and the corner has moved from -1 to -2.
// Indices then count half samples, which the callers account for with their upsampleAbove and
// upsampleLeft shifts.
void av1_edge_upsample(Av1Intra &s, const int numPx, const int dir) {
    int64_t *const buf = dir == 0 ? &s.AboveRow(0) : &s.LeftCol(0);
    int64_t dup[200];
    // The copy is needed because the output overlaps the input. It repeats the corner at the front
    // and the last sample at the back, so the four-tap filter has inputs at both ends; that takes
    // numPx + 3 entries.
    dup[0] = buf[-1];
    for (int i = -1; i < numPx; i++) dup[i + 2] = buf[i];
    dup[numPx + 2] = buf[numPx - 1];
    buf[-2] = dup[0];
    for (int i = 0; i < numPx; i++) {
        // Taps -1, 9, 9, -1 over 16. Across a step 0, 0, 255, 255 the sum is 2040 and the midpoint
        // 128. A peak 0, 255, 255, 0 gives 4590, which rounds to 287 and is clipped to 255 at 8
        // bits.
        int64_t v = -dup[i] + (9 * dup[i + 1]) + (9 * dup[i + 2]) - dup[i + 3];
        v = s.Clip1(Round2(v, 4));
        buf[2 * i - 1] = v;
        buf[2 * i] = dup[i + 2];
    }
}

// sz counts the corner, so edge[0] is position -1 and edge[i] is position i - 1. The samples are
// copied first because each output needs unfiltered neighbours.
void av1_edge_filter(Av1Intra &s, const int sz, const int strength, const int left) {
    if (strength == 0) return;
    int64_t edge[200];
    for (int i = 0; i < sz; i++) edge[i] = left ? s.LeftCol(i - 1) : s.AboveRow(i - 1);
    // Starting at 1 leaves the corner as it is; it only serves as input. Its own smoothing is the
    // separate step in av1_filter_corner.
    for (int i = 1; i < sz; i++) {
        int64_t v = 0;
        for (int j = 0; j < 5; j++) {
            // Taps that reach past either end repeat the end sample. For i = 1 the five positions
            // are -1, 0, 1, 2 and 3, and the first becomes 0, the corner.
            const int k = (int)Clip3(0, sz - 1, i - 2 + j);
            v += Intra_Edge_Kernel[strength - 1][j] * edge[k];
        }
        if (left == 1) s.LeftCol(i - 1) = (v + 8) >> 4;
        if (left == 0) s.AboveRow(i - 1) = (v + 8) >> 4;
    }
}

// Works in a fixed order: smooth the corner, filter the edges, upsample them, then project each
// sample onto an edge along the angle. Each step reads what the previous one stored, so swapping
// any two changes the result. The edges in s are modified, so callers must copy them out
// beforehand.
void av1_directional(Av1Intra &s, const int pAngle) {
    const int w = s.w, h = s.h;
    int upsampleAbove = 0, upsampleLeft = 0;
    if (s.enable_intra_edge_filter == 1) {
        if (pAngle != 90 && pAngle != 180) {
            // Only angles between 90 and 180 draw on both edges around the corner, and only blocks
            // with w + h of at least 24 get the corner smoothed. One value is computed before
            // either store, so both arrays keep the same corner.
            if (pAngle > 90 && pAngle < 180 && (w + h) >= 24) {
                const int c = av1_filter_corner(s);
                s.LeftCol(-1) = c;
                s.AboveRow(-1) = c;
            }
            const int filterType = s.filterType;
            if (s.haveAbove == 1) {
                const int strength = av1_edge_filter_strength(w, h, filterType, pAngle - 90);
                // Counts the samples inside the frame, the extension by h for angles below 90, and
                // the corner. With w = h = 16, only 8 columns left in the frame and an angle of
                // 45, it is 8 + 16 + 1 = 25. Positions beyond that count stay unfiltered.
                const int numPx = Min(w, s.maxX - s.x + 1) + (pAngle < 90 ? h : 0) + 1;
                av1_edge_filter(s, numPx, strength, 0);
            }
            if (s.haveLeft == 1) {
                const int strength = av1_edge_filter_strength(w, h, filterType, pAngle - 180);
                const int numPx = Min(h, s.maxY - s.y + 1) + (pAngle > 180 ? w : 0) + 1;
                av1_edge_filter(s, numPx, strength, 1);
            }
        }
        // No test for 90 and 180 is needed here: the selection returns 0 both for distance 0 and
        // for distance 90, which are the two distances those angles produce.
        upsampleAbove = av1_edge_upsample_selection(w, h, s.filterType, pAngle - 90);
        // Unlike the filter length above, this count ignores the frame edge and leaves out the
        // corner, which av1_edge_upsample reads by itself.
        int numPx = w + (pAngle < 90 ? h : 0);
        if (upsampleAbove) av1_edge_upsample(s, numPx, 0);
        upsampleLeft = av1_edge_upsample_selection(w, h, s.filterType, pAngle - 180);
        numPx = h + (pAngle > 180 ? w : 0);
        if (upsampleLeft) av1_edge_upsample(s, numPx, 1);
    }
    // dx is the horizontal step per row along the row above, dy the vertical step per column along
    // the left column. Angles between 90 and 180 need both, since a sample may land on either
    // edge. Straight angles leave both at zero and simply copy.
    int dx = 0, dy = 0;
    if (pAngle < 90)
        dx = Dr_Intra_Derivative[pAngle];
    else if (pAngle > 90 && pAngle < 180)
        dx = Dr_Intra_Derivative[180 - pAngle];
    if (pAngle > 90 && pAngle < 180)
        dy = Dr_Intra_Derivative[pAngle - 90];
    else if (pAngle > 180)
        dy = Dr_Intra_Derivative[270 - pAngle];

    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            if (pAngle < 90) {
                // idx is the distance along the row above in 1/64 samples. At 67 degrees dx is 27,
                // so in the first row without upsampling base is j and shift is 13, which blends
                // the samples at j and j + 1 with weights 19 and 13 out of 32.
                const int idx = (i + 1) * dx;
                const int base = (idx >> (6 - upsampleAbove)) + (j << upsampleAbove);
                const int shift = ((idx << upsampleAbove) >> 1) & 0x1F;
                // Position of the last edge sample, also after upsampling: with w + h = 8 it is 7,
                // or 14 once doubled, exactly the last entry av1_edge_upsample wrote. Past it the
                // sample is repeated, so nothing beyond the filled edge is read.
                const int maxBaseX = (w + h - 1) << upsampleAbove;
                if (base < maxBaseX)
                    s.pred[i][j] =
                        Round2(s.AboveRow(base) * (32 - shift) + s.AboveRow(base + 1) * shift, 5);
                else
                    s.pred[i][j] = s.AboveRow(maxBaseX);
            } else if (pAngle > 90 && pAngle < 180) {
                // Projects onto the row above first. At 135 degrees dx is 64: sample (0, 0) gets
                // idx -64 and base -1, the corner. In the next row, column 0 gets base -2, which
                // lies beyond the corner, so the left column is used instead.
                int idx = (j << 6) - (i + 1) * dx;
                int base = idx >> (6 - upsampleAbove);
                if (base >= -(1 << upsampleAbove)) {
                    // idx can be negative here, so it is multiplied rather than shifted left, as a
                    // left shift of a negative value was undefined before C++20.
                    const int shift = ((idx * (1 << upsampleAbove)) >> 1) & 0x1F;
                    s.pred[i][j] =
                        Round2(s.AboveRow(base) * (32 - shift) + s.AboveRow(base + 1) * shift, 5);
                } else {
                    // The same projection with rows and columns exchanged. base can be -1 here, or
                    // -2 when upsampled, which is why the left array holds its own copy of the
                    // corner.
                    idx = (i << 6) - (j + 1) * dy;
                    base = idx >> (6 - upsampleLeft);
                    const int shift = ((idx * (1 << upsampleLeft)) >> 1) & 0x1F;
                    s.pred[i][j] =
                        Round2(s.LeftCol(base) * (32 - shift) + s.LeftCol(base + 1) * shift, 5);
                }
            } else if (pAngle > 180) {
                // No upper clamp is needed as it is for angles below 90. The largest dy the tests
                // reach is 40, at 212 degrees, so a 64x64 block reads at most up to 40 + 63 + 1 =
                // 104, within the filled 127.
                const int idx = (j + 1) * dy;
                const int base = (idx >> (6 - upsampleLeft)) + (i << upsampleLeft);
                const int shift = ((idx << upsampleLeft) >> 1) & 0x1F;
                s.pred[i][j] =
                    Round2(s.LeftCol(base) * (32 - shift) + s.LeftCol(base + 1) * shift, 5);
            } else if (pAngle == 90) {
                s.pred[i][j] = s.AboveRow(j);
            } else {
                s.pred[i][j] = s.LeftCol(i);
            }
        }
}

// Uses the mean of whichever edges are available and fills the block with it.
void av1_dc(Av1Intra &s) {
    const int w = s.w, h = s.h;
    int64_t v;
    if (s.haveLeft == 1 && s.haveAbove == 1) {
        int64_t sum = 0;
        for (int k = 0; k < h; k++) sum += s.LeftCol(k);
        for (int k = 0; k < w; k++) sum += s.AboveRow(k);
        // Half the divisor is added for rounding. For rectangular blocks w + h is not a power of
        // two (4x8 gives 12), so this needs a true division, while a single edge needs only a
        // shift by its log2.
        sum += (w + h) >> 1;
        v = sum / (w + h);
    } else if (s.haveLeft == 1) {
        int64_t sum = 0;
        for (int k = 0; k < h; k++) sum += s.LeftCol(k);
        v = s.Clip1((sum + (h >> 1)) >> s.log2H);
    } else if (s.haveAbove == 1) {
        int64_t sum = 0;
        for (int k = 0; k < w; k++) sum += s.AboveRow(k);
        v = s.Clip1((sum + (w >> 1)) >> s.log2W);
    } else {
        // With no edge at all the value is the middle of the range, 128 at 8 bits.
        v = 1 << (s.BitDepth - 1);
    }
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) s.pred[i][j] = v;
}

// Fades from the real edges towards two single samples: LeftCol(h - 1) stands in for the row below
// the block and AboveRow(w - 1) for the column to its right.
void av1_smooth(Av1Intra &s, const int mode) {
    const int w = s.w, h = s.h;
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            if (mode == SMOOTH_PRED) {
                const int *const smWeightsX = sm_weights_of(s.log2W);
                const int *const smWeightsY = sm_weights_of(s.log2H);
                // Sums a vertical and a horizontal blend whose weights total 256 each, so 512
                // altogether and a shift by 9. The one-way modes have one blend and shift by 8.
                const int64_t smoothPred = smWeightsY[i] * s.AboveRow(j) +
                                           (256 - smWeightsY[i]) * s.LeftCol(h - 1) +
                                           smWeightsX[j] * s.LeftCol(i) +
                                           (256 - smWeightsX[j]) * s.AboveRow(w - 1);
                s.pred[i][j] = Round2(smoothPred, 9);
            } else if (mode == SMOOTH_V_PRED) {
                const int *const smWeights = sm_weights_of(s.log2H);
                // In the last row of a 4x4 block the weight is 64, so above 200 and bottom-left
                // 100 give (12800 + 19200 + 128) >> 8 = 125.
                const int64_t smoothPred =
                    smWeights[i] * s.AboveRow(j) + (256 - smWeights[i]) * s.LeftCol(h - 1);
                s.pred[i][j] = Round2(smoothPred, 8);
            } else {
                const int *const smWeights = sm_weights_of(s.log2W);
                const int64_t smoothPred =
                    smWeights[j] * s.LeftCol(i) + (256 - smWeights[j]) * s.AboveRow(w - 1);
                s.pred[i][j] = Round2(smoothPred, 8);
            }
        }
}

// ---- test inputs -----------------------------------------------------------------

using Rng = quolt_test::Xorshift64;
// The generator of a test seed.
Rng seeded(const uint64_t seed) { return Rng{seed * 0x9E3779B97F4A7C15ull + 1}; }

// Sample generators: uniform over the range, only the two extremes (the
// largest overshoot in filters and upsampling), a narrow band (ties).
enum { STYLE_UNIFORM, STYLE_EXTREMES, STYLE_NARROW, N_STYLES };

// Draws one sample per call. Narrow style gives four neighbouring values starting at band_lo, so
// that close or equal candidates are common, as in the Paeth comparison.
struct SampleGen {
    int bitdepth_max, style, band_lo;
    int operator()(Rng &r) const {
        switch (style) {
        case STYLE_EXTREMES: return r.below(2) ? bitdepth_max : 0;
        case STYLE_NARROW: return band_lo + r.below(4);
        default: return r.below(bitdepth_max + 1);
        }
    }
};
// band_lo is drawn for every style, even where it is not used, so this function takes the same
// number of draws from the generator whatever the style.
SampleGen make_gen(Rng &r, const int bitdepth_max, const int style) {
    return SampleGen{ bitdepth_max, style, r.below(bitdepth_max - 3) };
}

struct Size {
    int w, h;
};
// The dimensions of the 19 transform sizes, which are also every block size
// that the kernels serve.
const Size kSizes[] = {
    { 4, 4 },   { 8, 8 },   { 16, 16 }, { 32, 32 }, { 64, 64 }, { 4, 8 },  { 8, 4 },
    { 8, 16 },  { 16, 8 },  { 16, 32 }, { 32, 16 }, { 32, 64 }, { 64, 32 }, { 4, 16 },
    { 16, 4 },  { 8, 32 },  { 32, 8 },  { 16, 64 }, { 64, 16 },
};

// Availability and frame edges of one transform block at x = y = 0.
struct EdgeSetup {
    // Each is 0 or 1. The above-right and below-left flags only matter when the matching main edge
    // is available.
    int haveLeft, haveAbove, haveAboveRight, haveBelowLeft;
    // May be smaller than the block itself, in which case part of the block lies outside the
    // frame.
    int max_width, max_height;  // samples to the frame's right and bottom edges
};

// Fills AboveRow[-1 .. w+h-1] and LeftCol[-1 .. w+h-1] from random picture
// samples as the AV1 process derives them: samples beyond the frame edge and
// the available extension replicated, missing edges replaced.
void av1_fill_edges(Av1Intra &s, Rng &r, const SampleGen &gen, const EdgeSetup &e) {
    // Clears both arrays completely, so nothing filtered or upsampled for the previous block
    // survives into this one.
    for (int i = 0; i < 300; i++) s.above[i] = s.left[i] = kUndefined;
    int64_t topPix[128], leftPix[128];
    // All 128 samples per edge and the corner are drawn whatever the setup, and 128 is enough for
    // twice the largest side.
    for (int i = 0; i < 128; i++) topPix[i] = gen(r), leftPix[i] = gen(r);
    const int64_t corner = gen(r);
    const int64_t base = 1 << (s.BitDepth - 1);
    // Index of the last real sample. With w = 16, 8 columns left in the frame and above-right
    // available it is Min(8, 32) - 1 = 7, so positions 8 and up repeat sample 7.
    const int aboveLimit = Min(e.max_width, e.haveAboveRight ? 2 * s.w : s.w) - 1;
    const int leftLimit = Min(e.max_height, e.haveBelowLeft ? 2 * s.h : s.h) - 1;
    for (int i = 0; i < s.w + s.h; i++) {
        // A missing row above takes the first left sample if there is one, and base - 1 otherwise.
        // The left column mirrors this but falls back to base + 1, so at 8 bits the defaults are
        // 127 and 129, and mixing up the two edges shows in the result.
        if (!e.haveAbove && e.haveLeft)
            s.AboveRow(i) = leftPix[0];
        else if (!e.haveAbove)
            s.AboveRow(i) = base - 1;
        else
            s.AboveRow(i) = topPix[Min(aboveLimit, i)];
        if (!e.haveLeft && e.haveAbove)
            s.LeftCol(i) = topPix[0];
        else if (!e.haveLeft)
            s.LeftCol(i) = base + 1;
        else
            s.LeftCol(i) = leftPix[Min(leftLimit, i)];
    }
    // A real corner exists only when both edges do. Otherwise it copies the first sample of the
    // one that is available, or takes the middle value.
    if (e.haveAbove && e.haveLeft)
        s.AboveRow(-1) = corner;
    else if (e.haveAbove)
        s.AboveRow(-1) = topPix[0];
    else if (e.haveLeft)
        s.AboveRow(-1) = leftPix[0];
    else
        s.AboveRow(-1) = base;
    // Both arrays carry the corner because the processes read it through either one.
    s.LeftCol(-1) = s.AboveRow(-1);
    s.haveLeft = e.haveLeft;
    s.haveAbove = e.haveAbove;
    s.x = s.y = 0;
    // The block is at the origin, so maxX - x + 1 in av1_directional comes back to max_width; the
    // same holds for the height.
    s.maxX = e.max_width - 1;
    s.maxY = e.max_height - 1;
}

// Turns the edge filter off, so a directional test has to set the two filter fields after this
// call. Availability and edges are left for av1_fill_edges.
void av1_init(Av1Intra &s, const int bitdepth, const int w, const int h) {
    s.BitDepth = bitdepth;
    s.w = w, s.h = h;
    s.log2W = FloorLog2(w), s.log2H = FloorLog2(h);
    s.enable_intra_edge_filter = 0;
    s.filterType = 0;
}

// An edge array holding exactly left[0 .. n_left-1], the corner and
// top[0 .. n_top-1], in its own allocation.
template <typename pixel> struct EdgeArray {
    // Start of the allocation, kept for free, since topleft points into its middle.
    pixel *mem = nullptr;
    pixel *topleft = nullptr;
    EdgeArray(const int n_left, const int n_top) {
        // The heap block has no spare samples on either side, so an address sanitizer reports a
        // read one sample too far. With both counts at zero it still holds the corner.
        mem = (pixel *)malloc(sizeof(pixel) * (size_t)(n_left + 1 + n_top));
        // left[j] is at topleft[-1 - j] and top[i] at topleft[1 + i], so the left column runs
        // backwards in memory and its last sample is mem[0].
        topleft = mem + n_left;
    }
    ~EdgeArray() { free(mem); }
    // The object owns mem, so a copy would free it twice.
    EdgeArray(const EdgeArray &) = delete;
    EdgeArray &operator=(const EdgeArray &) = delete;
};

// Must run before av1_directional, which filters and upsamples the edges of s in place; the kernel
// has to receive the unfiltered samples. The counts may not exceed w + h, the range av1_fill_edges
// defines.
template <typename pixel> void copy_edges(EdgeArray<pixel> &e, Av1Intra &s, int n_left, int n_top) {
    for (int i = 0; i < n_top; i++) e.topleft[1 + i] = (pixel)s.AboveRow(i);
    for (int j = 0; j < n_left; j++) e.topleft[-1 - j] = (pixel)s.LeftCol(j);
    e.topleft[0] = (pixel)s.AboveRow(-1);
}

// A destination block framed by sentinel samples. With `dense`, rows are
// exactly `w` samples apart (the inter-intra temporary block) and only the
// rows before and after are framed.
template <typename pixel> struct DstBlock {
    static constexpr int M = 8;
    // The cast keeps the low byte for 8-bit samples, giving 0xA5.
    static constexpr pixel kSentinel = (pixel)0xA5A5;
    // Sized for a 64x64 block with a margin of 8 on all sides. Smaller blocks use the front part,
    // and the rest keeps the sentinel and is checked as well.
    pixel mem[(64 + 2 * M) * (64 + 2 * M)];
    int w, h;
    ptrdiff_t stride_px;
    pixel *dst;

    // Has to be called before each kernel run, as it restores the sentinels that the previous
    // block overwrote and sets the geometry the other methods rely on. A dense block starts 8 rows
    // of w samples into mem and has no side margins.
    void reset(const int w_, const int h_, const bool dense) {
        w = w_, h = h_;
        stride_px = dense ? w : w + 2 * M;
        for (size_t i = 0; i < sizeof(mem) / sizeof(mem[0]); i++) mem[i] = kSentinel;
        dst = mem + M * stride_px + (dense ? 0 : M);
    }
    // In bytes, the unit the kernels are given, while stride_px counts samples for indexing here.
    ptrdiff_t stride() const { return stride_px * (ptrdiff_t)sizeof(pixel); }
    pixel at(const int x, const int y) const { return dst[y * stride_px + x]; }
    // Scans all of mem and skips only the block's own samples. For a framed 4x4 block the stride
    // is 20, so offsets 0 to 3 from dst are inside and offset 4 must still be the sentinel. The p
    // >= dst test comes first so that the remainder is taken only of offsets that are not
    // negative.
    bool frame_intact() const {
        const pixel *const end = dst + (h - 1) * stride_px + w;
        for (const pixel *p = mem; p < mem + sizeof(mem) / sizeof(mem[0]); p++) {
            const ptrdiff_t off = p - dst;
            const bool inside = p >= dst && p < end && off % stride_px < w;
            if (!inside && *p != kSentinel) return false;
        }
        return true;
    }
};

// Checks the frame first, then compares sample by sample and reports the first difference with its
// column and row.
template <typename pixel>
::testing::AssertionResult matches_pred(const DstBlock<pixel> &d, const Av1Intra &s,
                                        const char *what) {
    if (!d.frame_intact())
        return ::testing::AssertionFailure() << what << ": wrote outside the block";
    for (int i = 0; i < s.h; i++)
        for (int j = 0; j < s.w; j++)
            if (d.at(j, i) != s.pred[i][j])
                return ::testing::AssertionFailure()
                       << what << ": sample (" << j << ", " << i << ") is " << (int)d.at(j, i)
                       << ", AV1 gives " << s.pred[i][j];
    return ::testing::AssertionSuccess();
}

// ---- tables at each CPU level ------------------------------------------------------

void init_table(IntraPredKernels<uint8_t> *t) { quolt_intra_pred_dsp_init_8bpc(t); }
void init_table(IntraPredKernels<uint16_t> *t) { quolt_intra_pred_dsp_init_16bpc(t); }

// The table with every SIMD level masked off and the table at the detected
// level; the second only when it differs from the first.
template <typename pixel> struct LevelTables {
    IntraPredKernels<pixel> t[2];
    int n;
    LevelTables() {
        // Detection runs before the mask is saved and the tables are filled, so the second table
        // reflects this machine.
        quolt_init_cpu();
        const unsigned saved = quolt_cpu_flags_mask;
        // Unfilled slots must hold equal bytes in both tables, because memcmp below compares the
        // whole structures.
        memset(t, 0, sizeof(t));
        quolt_set_cpu_flags_mask(0);
        init_table(&t[0]);
        quolt_set_cpu_flags_mask(saved);
        init_table(&t[1]);
        // With one level, the loops over lv.n skip the second table instead of running the same
        // kernels twice.
        n = memcmp(&t[0], &t[1], sizeof(t[0])) ? 2 : 1;
    }
};

const char *level_name(const int level) { return level ? "detected CPU level" : "portable"; }

struct Case {
    char text[160];
};
// Returns the text by value, so it stays valid while the assertion uses it. snprintf cuts off
// whatever does not fit in the 160 bytes.
template <typename... A> Case describe(const char *fmt, A... a) {
    Case c;
    snprintf(c.text, sizeof(c.text), fmt, a...);
    return c;
}

// ---- non-directional prediction ---------------------------------------------------

template <typename pixel> void check_non_directional(const int bitdepth) {
    const int bitdepth_max = (1 << bitdepth) - 1;
    LevelTables<pixel> lv;
    // Static objects keep the large arrays off the stack. The 10-bit and 12-bit runs share one
    // instance, so each case must set it up afresh with av1_init and av1_fill_edges, and d with
    // reset.
    static Av1Intra s;
    static DstBlock<pixel> d;
    Rng r = seeded(1000 + bitdepth);
    // (coded mode, haveLeft, haveAbove, kernel slot)
    struct ModeCase {
        int mode, have_left, have_top, slot;
    };
    // Only DC has separate kernels for missing edges. The other modes are tested with both edges
    // present, though their edge arrays still come from the same setup code.
    const ModeCase modes[] = {
        { DC_PRED, 1, 1, IPRED_DC },         { DC_PRED, 1, 0, IPRED_DC_LEFT },
        { DC_PRED, 0, 1, IPRED_DC_TOP },     { DC_PRED, 0, 0, IPRED_DC_128 },
        { VERT_PRED, 1, 1, IPRED_V },        { HOR_PRED, 1, 1, IPRED_H },
        { SMOOTH_PRED, 1, 1, IPRED_SMOOTH }, { SMOOTH_V_PRED, 1, 1, IPRED_SMOOTH_V },
        { SMOOTH_H_PRED, 1, 1, IPRED_SMOOTH_H }, { PAETH_PRED, 1, 1, IPRED_PAETH },
    };
    for (const Size &sz : kSizes)
        for (const ModeCase &m : modes)
            for (int style = 0; style < N_STYLES; style++)
                for (int level = 0; level < lv.n; level++) {
                    av1_init(s, bitdepth, sz.w, sz.h);
                    // The frame limits lie 64 samples beyond the block, so none of the block's own
                    // edge samples are replaced by replication.
                    const EdgeSetup e = { m.have_left, m.have_top, r.below(2), r.below(2),
                                          sz.w + 64, sz.h + 64 };
                    av1_fill_edges(s, r, make_gen(r, bitdepth_max, style), e);
                    // Each kernel gets only the samples its contract lists.
                    const int n_left = m.have_left ? sz.h : 0, n_top = m.have_top ? sz.w : 0;
                    EdgeArray<pixel> edge(n_left, n_top);
                    copy_edges(edge, s, n_left, n_top);
                    if (m.mode == DC_PRED)
                        av1_dc(s);
                    else if (m.mode == VERT_PRED)
                        av1_directional(s, 90);
                    else if (m.mode == HOR_PRED)
                        av1_directional(s, 180);
                    else if (m.mode == PAETH_PRED)
                        av1_basic_paeth(s);
                    else
                        av1_smooth(s, m.mode);
                    // Tying the dense stride to one style covers both layouts at every size and
                    // mode without another loop.
                    const bool dense = style == STYLE_NARROW;
                    d.reset(sz.w, sz.h, dense);
                    // The angle and the two size arguments are random because the expected block
                    // does not depend on them; a kernel that used them here would fail the
                    // comparison.
                    lv.t[level].ipred[m.slot](d.dst, d.stride(), edge.topleft, sz.w, sz.h,
                                              r.below(2048), r.below(128), r.below(128),
                                              bitdepth_max);
                    const Case c = describe("%s, slot %d, %dx%d, %d bits, style %d%s",
                                            level_name(level), m.slot, sz.w, sz.h, bitdepth,
                                            style, dense ? ", dense stride" : "");
                    ASSERT_TRUE(matches_pred(d, s, c.text));
                }
}

// A failed ASSERT returns only from the helper it is in, so the remaining bit depths still run and
// report.
TEST(IntraPredNonDirectional, MatchesAv1AtEverySizeAndBitDepth) {
    check_non_directional<uint8_t>(8);
    check_non_directional<uint16_t>(10);
    check_non_directional<uint16_t>(12);
}

// The rectangular DC value divides by 3 or 5 with a reciprocal multiply; check
// it against the exact quotient near the largest sums the range allows (where
// the reciprocal's error is largest) and at random sums.
template <typename pixel> void check_dc_division(const int bitdepth) {
    const int bitdepth_max = (1 << bitdepth) - 1;
    IntraPredKernels<pixel> t;
    memset(&t, 0, sizeof(t));
    init_table(&t);
    static DstBlock<pixel> d;
    Rng r = seeded(77 + bitdepth);
    for (const Size &sz : kSizes) {
        // For square blocks w + h is a power of two, so there is no division to check.
        if (sz.w == sz.h) continue;
        const int n = sz.w + sz.h;
        EdgeArray<pixel> edge(sz.h, sz.w);
        const int max_sum = n * bitdepth_max;
        for (int k = 0; k < 2000; k++) {
            // The first 1000 rounds walk down from the largest sum: for 4x8 at 8 bits that is 12 *
            // 255 = 3060 down to 2061. The rest are random over the whole range.
            const int sum = k < 1000 ? max_sum - k : r.below(max_sum + 1);
            // Spread the sum over the edge samples.
            int rest = sum;
            // Fills the row above first and then the left column, each sample taking as much as it
            // can. A sum of 300 at 8 bits becomes 255, 45 and then zeros. As sum never exceeds n *
            // bitdepth_max, nothing is left over at the end.
            for (int i = 0; i < n; i++) {
                const int v = imin(rest, bitdepth_max);
                if (i < sz.w)
                    edge.topleft[1 + i] = (pixel)v;
                else
                    edge.topleft[-1 - (i - sz.w)] = (pixel)v;
                rest -= v;
            }
            d.reset(sz.w, sz.h, false);
            t.ipred[IPRED_DC](d.dst, d.stride(), edge.topleft, sz.w, sz.h, 0, 0, 0,
                              bitdepth_max);
            // Rounded quotient in plain integers: 3060 over 12 samples gives (3060 + 6) / 12 =
            // 255.
            const int expect = (sum + n / 2) / n;
            // One sample is enough here, since MatchesAv1AtEverySizeAndBitDepth compares whole DC
            // blocks.
            ASSERT_EQ(d.at(sz.w - 1, sz.h - 1), expect)
                << sz.w << "x" << sz.h << ", " << bitdepth << " bits, sum " << sum;
        }
    }
}

TEST(IntraPredNonDirectional, RectangularDcIsTheExactQuotient) {
    check_dc_division<uint8_t>(8);
    check_dc_division<uint16_t>(10);
    check_dc_division<uint16_t>(12);
}

// ---- directional prediction ---------------------------------------------------------

int zone_slot(const int pAngle) {
    // Angles below 90 read only the row above, those above 180 only the left column, and those
    // between need both. Exactly 90 and 180 go to the plain copy kernels: 90 + 3 = 93 is zone 2,
    // 90 - 3 = 87 is zone 1.
    return pAngle < 90 ? IPRED_Z1 : pAngle == 90 ? IPRED_V : pAngle < 180 ? IPRED_Z2
                                  : pAngle == 180 ? IPRED_H : IPRED_Z3;
}

template <typename pixel> void check_directional(const int bitdepth) {
    const int bitdepth_max = (1 << bitdepth) - 1;
    LevelTables<pixel> lv;
    static Av1Intra s;
    static DstBlock<pixel> d;
    Rng r = seeded(2000 + bitdepth);
    for (const Size &sz : kSizes)
        for (int mode = VERT_PRED; mode <= VERT_LEFT_PRED; mode++)
            for (int delta = -3; delta <= 3; delta++)
                for (int filter = 0; filter < 2; filter++)
                    for (int smooth = 0; smooth < 2; smooth++)
                        for (int level = 0; level < lv.n; level++) {
                            const int w = sz.w, h = sz.h;
                            // Built in the same way as a coded angle: the base angle of the mode
                            // plus a step of 3 degrees.
                            const int pAngle = Mode_To_Angle[mode] + delta * 3;
                            const int slot = zone_slot(pAngle);
                            av1_init(s, bitdepth, w, h);
                            // Set after av1_init, which clears both. With the filter off the
                            // reference never reads filterType, so those cases also check that the
                            // smooth flag alone changes nothing.
                            s.enable_intra_edge_filter = filter;
                            s.filterType = smooth;
                            // Mostly both edges; a block at the frame's right or
                            // bottom edge one time in three (multiples of 4).
                            EdgeSetup e;
                            e.haveLeft = r.below(6) != 0;
                            e.haveAbove = r.below(6) != 0;
                            e.haveAboveRight = r.below(2);
                            e.haveBelowLeft = r.below(2);
                            // For w = 16 the short case gives 4, 8, 12 or 16 columns inside the
                            // frame, which shortens both the real samples and the filtered length.
                            e.max_width = r.below(3) ? w + 4 * r.below(32) : 4 + 4 * r.below(w / 4);
                            e.max_height = r.below(3) ? h + 4 * r.below(32) : 4 + 4 * r.below(h / 4);
                            const int style = r.below(N_STYLES);
                            av1_fill_edges(s, r, make_gen(r, bitdepth_max, style), e);

                            // The samples each kernel's contract lists.
                            int n_left = 0, n_top = 0;
                            switch (slot) {
                            // The reference may use edge positions up to w + h - 1, but
                            // av1_fill_edges repeats the last sample from 2 * w on. Zone 1
                            // therefore needs just w + min(w, h) samples: 8 for a 4x16 block,
                            // since the rest are copies. Zone 3 does the same with the left
                            // column.
                            case IPRED_Z1: n_top = w + imin(w, h); break;
                            case IPRED_Z3: n_left = h + imin(w, h); break;
                            case IPRED_Z2: n_left = h, n_top = w; break;
                            case IPRED_V: n_top = w; break;
                            default: n_left = h; break;
                            }
                            EdgeArray<pixel> edge(n_left, n_top);
                            // Copies the raw edges, and the corner override that follows uses them
                            // too. Both must come before av1_directional, which overwrites the
                            // corner and edges in s.
                            copy_edges(edge, s, n_left, n_top);
                            // Block reconstruction smooths the corner for zone 2.
                            if (slot == IPRED_Z2 && filter && w + h >= 24)
                                edge.topleft[0] = (pixel)av1_filter_corner(s);

                            // Runs after the edge array is complete and leaves its result in
                            // s.pred for the comparison.
                            av1_directional(s, pAngle);
                            // The flags share one word with the angle, so the kernel is told about
                            // edge filtering only through these bits, in step with
                            // enable_intra_edge_filter and filterType of the reference.
                            const int angle = pAngle | (smooth ? ANGLE_SMOOTH_EDGE_FLAG : 0) |
                                              (filter ? ANGLE_USE_EDGE_FILTER_FLAG : 0);
                            const bool dense = r.below(8) == 0;
                            d.reset(w, h, dense);
                            // The frame limits passed here are the ones the reference used for
                            // maxX and maxY, so both sides filter the same number of edge samples.
                            lv.t[level].ipred[slot](d.dst, d.stride(), edge.topleft, w, h, angle,
                                                    e.max_width, e.max_height, bitdepth_max);
                            const Case c = describe(
                                "%s, angle %d, %dx%d, %d bits, filter %d, smooth %d, max %dx%d, "
                                "have left %d top %d, style %d",
                                level_name(level), pAngle, w, h, bitdepth, filter, smooth,
                                e.max_width, e.max_height, e.haveLeft, e.haveAbove, style);
                            ASSERT_TRUE(matches_pred(d, s, c.text));
                        }
}

TEST(IntraPredDirectional, EveryAngleMatchesAv1WithAndWithoutEdgeFilter) {
    check_directional<uint8_t>(8);
    check_directional<uint16_t>(10);
    check_directional<uint16_t>(12);
}

// ---- filter intra ---------------------------------------------------------------------

template <typename pixel> void check_filter_intra(const int bitdepth) {
    const int bitdepth_max = (1 << bitdepth) - 1;
    LevelTables<pixel> lv;
    static Av1Intra s;
    static DstBlock<pixel> d;
    Rng r = seeded(3000 + bitdepth);
    for (const Size &sz : kSizes)
        for (int mode = 0; mode < N_FILTER_INTRA_PRED_MODES; mode++)
            for (int style = 0; style < N_STYLES; style++)
                for (int level = 0; level < lv.n; level++) {
                    av1_init(s, bitdepth, sz.w, sz.h);
                    // Both edges are present in every case, since av1_recursive reads the row
                    // above, the left column and the corner without testing availability.
                    const EdgeSetup e = { 1, 1, r.below(2), r.below(2), sz.w + 64, sz.h + 64 };
                    av1_fill_edges(s, r, make_gen(r, bitdepth_max, style), e);
                    EdgeArray<pixel> edge(sz.h, sz.w);
                    copy_edges(edge, s, sz.h, sz.w);
                    av1_recursive(s, mode);
                    // The flag bits of the angle word do not change the result.
                    const int angle = mode | (r.below(2) ? ANGLE_SMOOTH_EDGE_FLAG |
                                                           ANGLE_USE_EDGE_FILTER_FLAG : 0);
                    d.reset(sz.w, sz.h, style == STYLE_NARROW);
                    lv.t[level].ipred[IPRED_FILTER](d.dst, d.stride(), edge.topleft, sz.w, sz.h,
                                                    angle, 0, 0, bitdepth_max);
                    const Case c = describe("%s, filter mode %d, %dx%d, %d bits, style %d",
                                            level_name(level), mode, sz.w, sz.h, bitdepth,
                                            style);
                    ASSERT_TRUE(matches_pred(d, s, c.text));
                }
}

TEST(IntraPredFilter, RecursiveCellsMatchAv1) {
    check_filter_intra<uint8_t>(8);
    check_filter_intra<uint16_t>(10);
    check_filter_intra<uint16_t>(12);
}

// ---- chroma from luma -------------------------------------------------------------------

// One chroma block's luma: (w << ss_x) x (h << ss_y) random samples of which
// only the columns and rows outside the padding are reconstructed; the rest
// holds garbage that must not reach the result.
template <typename pixel> struct LumaBlock {
    // Eight samples wider than the largest luma block, so a kernel that steps by the width instead
    // of the stride reads the wrong samples.
    static constexpr int kStride = 64 + 8;
    pixel px[64 * kStride];
    int visible_w, visible_h;  // luma samples with reconstruction behind them
};

// The AV1 subsampled luma L[i][j] minus its rounded average, with luma
// positions clamped to the reconstructed area.
template <typename pixel>
void av1_cfl_ac(const LumaBlock<pixel> &l, const int w, const int h, const int subX,
                const int subY, int64_t ac[32][32]) {
    int64_t L[32][32];
    int64_t lumaAvg = 0;
    const int MaxLumaW = l.visible_w, MaxLumaH = l.visible_h;
    for (int i = 0; i < h; i++) {
        int lumaY = i << subY;
        // Stops at the last complete group of luma samples. For 4:2:0 with 8 visible columns the
        // limit is 6, so chroma columns 4 and up all use luma columns 6 and 7, as column 3 does.
        lumaY = Min(lumaY, MaxLumaH - (1 << subY));
        for (int j = 0; j < w; j++) {
            int lumaX = j << subX;
            lumaX = Min(lumaX, MaxLumaW - (1 << subX));
            int64_t t = 0;
            for (int dy = 0; dy <= subY; dy += 1)
                for (int dx = 0; dx <= subX; dx += 1) t += l.px[(lumaY + dy) * l.kStride + lumaX + dx];
            // Scales the sum to eight times the mean luma in each layout. A flat area of 100 gives
            // 400 << 1, 200 << 2 or 100 << 3, each 800. At 12 bits the maximum is 4095 * 8 =
            // 32760, which still fits the kernel's int16_t.
            const int64_t v = t << (3 - subX - subY);
            L[i][j] = v;
            lumaAvg += v;
        }
    }
    // The block has w * h values, a power of two, so the mean is a rounded shift. For 8x4 the
    // shift is 3 + 2 = 5.
    lumaAvg = Round2(lumaAvg, FloorLog2(w) + FloorLog2(h));
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) ac[i][j] = L[i][j] - lumaAvg;
}

// Sides stop at 32, which is what the 32x32 reference arrays and the kernel's AC buffer can hold.
const Size kCflSizes[] = {
    { 4, 4 },  { 8, 8 },  { 16, 16 }, { 32, 32 }, { 4, 8 },  { 8, 4 },  { 8, 16 },
    { 16, 8 }, { 16, 32 }, { 32, 16 }, { 4, 16 }, { 16, 4 }, { 8, 32 }, { 32, 8 },
};

template <typename pixel>
void fill_luma(LumaBlock<pixel> &l, Rng &r, const SampleGen &gen, const int w, const int h,
               const int w_pad, const int h_pad, const int ss_x, const int ss_y) {
    // Fills the whole plane, including the samples beyond the visible area, so a kernel that fails
    // to clamp picks up unrelated values.
    for (int i = 0; i < 64 * l.kStride; i++) l.px[i] = (pixel)gen(r);
    // Padding counts units of 4 chroma samples: a width of 16 with w_pad = 1 and horizontal
    // subsampling leaves (16 - 4) << 1 = 24 visible luma columns.
    l.visible_w = (w - 4 * w_pad) << ss_x;
    l.visible_h = (h - 4 * h_pad) << ss_y;
}

template <typename pixel> void check_cfl_ac(const int bitdepth) {
    const int bitdepth_max = (1 << bitdepth) - 1;
    LevelTables<pixel> lv;
    static LumaBlock<pixel> luma;
    int64_t expect[32][32];
    // The 16 extra entries are a guard, so even a 32x32 block leaves something to check behind it.
    int16_t ac[32 * 32 + 16];
    Rng r = seeded(4000 + bitdepth);
    for (int layout = LAYOUT_I420; layout <= LAYOUT_I444; layout++) {
        // Subsampled horizontally except in 4:4:4, and vertically only in 4:2:0.
        const int ss_x = layout != LAYOUT_I444, ss_y = layout == LAYOUT_I420;
        for (const Size &sz : kCflSizes)
            for (int w_pad = 0; w_pad < sz.w / 4; w_pad++)
                for (int h_pad = 0; h_pad < sz.h / 4; h_pad++)
                    for (int level = 0; level < lv.n; level++) {
                        fill_luma(luma, r, make_gen(r, bitdepth_max, r.below(N_STYLES)), sz.w,
                                  sz.h, w_pad, h_pad, ss_x, ss_y);
                        av1_cfl_ac(luma, sz.w, sz.h, ss_x, ss_y, expect);
                        for (int16_t &v : ac) v = 0x5A5A;
                        lv.t[level].cfl_ac[layout - 1](ac, luma.px,
                                                       luma.kStride * (ptrdiff_t)sizeof(pixel),
                                                       w_pad, h_pad, sz.w, sz.h);
                        // The guard starts right after w * h values, because the block is packed
                        // with no gap between rows, as the index i * sz.w + j below assumes.
                        for (int i = sz.w * sz.h; i < (int)QUOLT_ARRAY_SIZE(ac); i++)
                            ASSERT_EQ(ac[i], 0x5A5A) << "wrote past the AC block";
                        for (int i = 0; i < sz.h; i++)
                            for (int j = 0; j < sz.w; j++)
                                ASSERT_EQ(ac[i * sz.w + j], expect[i][j])
                                    << level_name(level) << ", layout " << layout << ", "
                                    << sz.w << "x" << sz.h << ", pad " << w_pad << "/" << h_pad
                                    << ", " << bitdepth << " bits, at (" << j << ", " << i
                                    << ")";
                    }
    }
}

TEST(IntraPredCfl, AcBufferMatchesAv1ForEveryLayoutAndPadding) {
    check_cfl_ac<uint8_t>(8);
    check_cfl_ac<uint16_t>(10);
    check_cfl_ac<uint16_t>(12);
}

// The whole chroma-from-luma prediction: the DC prediction of the available
// edges plus the alpha-scaled luma AC, against the AV1 process.
template <typename pixel> void check_cfl_pred(const int bitdepth) {
    const int bitdepth_max = (1 << bitdepth) - 1;
    LevelTables<pixel> lv;
    static LumaBlock<pixel> luma;
    static Av1Intra s;
    static DstBlock<pixel> d;
    int64_t ac_expect[32][32];
    int16_t ac[32 * 32];
    Rng r = seeded(5000 + bitdepth);
    // Columns are haveLeft, haveAbove and the DC slot that goes with them. The same slot number
    // selects the entry in the cfl table.
    const int dc_slots[4][3] = { { 1, 1, IPRED_DC },
                                 { 1, 0, IPRED_DC_LEFT },
                                 { 0, 1, IPRED_DC_TOP },
                                 { 0, 0, IPRED_DC_128 } };
    for (int layout = LAYOUT_I420; layout <= LAYOUT_I444; layout++) {
        const int ss_x = layout != LAYOUT_I444, ss_y = layout == LAYOUT_I420;
        for (const Size &sz : kCflSizes)
            for (const auto &dcs : dc_slots)
                for (int k = 0; k < 3; k++)
                    for (int level = 0; level < lv.n; level++) {
                        const int w_pad = r.below(sz.w / 4), h_pad = r.below(sz.h / 4);
                        const int style = r.below(N_STYLES);
                        fill_luma(luma, r, make_gen(r, bitdepth_max, style), sz.w, sz.h, w_pad,
                                  h_pad, ss_x, ss_y);
                        av1_cfl_ac(luma, sz.w, sz.h, ss_x, ss_y, ac_expect);
                        av1_init(s, bitdepth, sz.w, sz.h);
                        // No extension is available and the limits are 64, above every size in
                        // kCflSizes, so the edges hold exactly w and h real samples.
                        const EdgeSetup e = { dcs[0], dcs[1], 0, 0, 64, 64 };
                        av1_fill_edges(s, r, make_gen(r, bitdepth_max, style), e);
                        const int n_left = dcs[0] ? sz.h : 0, n_top = dcs[1] ? sz.w : 0;
                        EdgeArray<pixel> edge(n_left, n_top);
                        copy_edges(edge, s, n_left, n_top);
                        // The extremes of alpha at the first try, random after.
                        const int alpha = k == 0 ? 16 : k == 1 ? -16 : r.below(33) - 16;
                        // Gives the DC value per sample in s.pred; the loop below then adds the
                        // scaled luma to it in place.
                        av1_dc(s);
                        for (int i = 0; i < sz.h; i++)
                            for (int j = 0; j < sz.w; j++) {
                                const int64_t dc = s.pred[i][j];
                                // alpha counts eighths and the AC values carry a factor of 8, so
                                // the product is divided by 64. With alpha 16 and AC 40 the result
                                // is 640 / 64 = 10. Rounding on the magnitude treats alpha and
                                // -alpha alike.
                                const int64_t scaledLuma = Round2Signed(alpha * ac_expect[i][j], 6);
                                s.pred[i][j] = s.Clip1(dc + scaledLuma);
                            }
                        // The prediction kernel gets the AC buffer made by the same table's
                        // cfl_ac, not the reference values, so the two are tested as a chain.
                        lv.t[level].cfl_ac[layout - 1](ac, luma.px,
                                                       luma.kStride * (ptrdiff_t)sizeof(pixel),
                                                       w_pad, h_pad, sz.w, sz.h);
                        d.reset(sz.w, sz.h, false);
                        lv.t[level].cfl[dcs[2]](d.dst, d.stride(), edge.topleft, sz.w, sz.h, ac,
                                                alpha, bitdepth_max);
                        const Case c = describe("%s, cfl slot %d, layout %d, %dx%d, %d bits, "
                                                "alpha %d",
                                                level_name(level), dcs[2], layout, sz.w, sz.h,
                                                bitdepth, alpha);
                        ASSERT_TRUE(matches_pred(d, s, c.text));
                    }
    }
}

TEST(IntraPredCfl, PredictionMatchesAv1ForEveryDcVariant) {
    check_cfl_pred<uint8_t>(8);
    check_cfl_pred<uint16_t>(10);
    check_cfl_pred<uint16_t>(12);
}

// ---- palette ------------------------------------------------------------------------------

template <typename pixel> void check_palette(const int bitdepth) {
    const int bitdepth_max = (1 << bitdepth) - 1;
    LevelTables<pixel> lv;
    static DstBlock<pixel> d;
    static uint8_t idx[64 * 64];
    Rng r = seeded(6000 + bitdepth);
    for (const Size &sz : kSizes)
        for (int n_colors = 2; n_colors <= 8; n_colors += 3)
            for (int level = 0; level < lv.n; level++) {
                uint16_t pal[8];
                // All eight entries are filled whatever n_colors is, and the palette is 16 bits
                // wide even for 8-bit samples.
                for (uint16_t &c : pal) c = (uint16_t)r.below(bitdepth_max + 1);
                // One byte per sample, packed w to a row without padding.
                for (int i = 0; i < sz.w * sz.h; i++) idx[i] = (uint8_t)r.below(n_colors);
                d.reset(sz.w, sz.h, n_colors == 5);
                lv.t[level].pal_pred(d.dst, d.stride(), pal, idx, sz.w, sz.h);
                // Checked separately because this test compares with the palette directly instead
                // of going through matches_pred.
                ASSERT_TRUE(d.frame_intact()) << sz.w << "x" << sz.h;
                for (int i = 0; i < sz.h; i++)
                    for (int j = 0; j < sz.w; j++)
                        ASSERT_EQ(d.at(j, i), pal[idx[i * sz.w + j]])
                            << level_name(level) << ", " << sz.w << "x" << sz.h << ", "
                            << bitdepth << " bits, at (" << j << ", " << i << ")";
            }
}

TEST(IntraPredPalette, EverySampleTakesItsIndexedColour) {
    check_palette<uint8_t>(8);
    check_palette<uint16_t>(10);
    check_palette<uint16_t>(12);
}

// ---- the table -----------------------------------------------------------------------------

template <typename pixel> void check_table_fill(const unsigned mask) {
    IntraPredKernels<pixel> t, again, portable;
    // Both globals are changed below and restored before any expectation runs, so later tests see
    // the machine's real settings.
    const unsigned saved_flags = quolt_cpu_flags, saved_mask = quolt_cpu_flags_mask;
    // Pretends that all three flag bits are present, so the test covers each level on any x86
    // machine. That works because only the pointers are inspected and no kernel is called.
    quolt_cpu_flags = 7;
    quolt_set_cpu_flags_mask(0);
    // Zeroing all three tables makes unfilled slots null and allows whole tables to be compared
    // with memcmp.
    memset(&portable, 0, sizeof(portable));
    init_table(&portable);
    quolt_set_cpu_flags_mask(mask);
    memset(&t, 0, sizeof(t));
    init_table(&t);
    memset(&again, 0, sizeof(again));
    // Filled twice on purpose: the comparison with t shows whether a second fill over a finished
    // table gives the same pointers.
    init_table(&again);
    init_table(&again);
    quolt_cpu_flags = saved_flags;
    quolt_cpu_flags_mask = saved_mask;

    for (int i = 0; i < N_IPRED_KERNEL_MODES; i++) EXPECT_NE(t.ipred[i], nullptr) << "ipred " << i;
    for (int i = 0; i < 3; i++) EXPECT_NE(t.cfl_ac[i], nullptr) << "cfl_ac " << i;
    // The cfl table is indexed by the DC slot numbers, so entries 1 and 2, which belong to no DC
    // variant, must remain null as memset left them.
    for (const int i : { IPRED_DC, IPRED_DC_LEFT, IPRED_DC_TOP, IPRED_DC_128 })
        EXPECT_NE(t.cfl[i], nullptr) << "cfl " << i;
    EXPECT_EQ(t.cfl[1], nullptr);
    EXPECT_EQ(t.cfl[2], nullptr);
    EXPECT_NE(t.pal_pred, nullptr);
    EXPECT_EQ(memcmp(&t, &again, sizeof(t)), 0) << "a second fill changed the table";
    // Without the SSSE3 bit the table must equal the portable one slot for slot, so lower levels
    // add no routines of their own.
    if (!(mask & CPU_FLAG_SSSE3)) {
        EXPECT_EQ(memcmp(&t, &portable, sizeof(t)), 0) << "a SIMD routine below SSSE3";
    }
    // Applies only to 16-bit samples; the 8-bit table may have its own zone 2 routine.
    if constexpr (sizeof(pixel) == 2) {
        EXPECT_EQ(t.ipred[IPRED_Z2], portable.ipred[IPRED_Z2]) << "16-bit zone 2 stays portable";
    }
}

TEST(IntraPredTable, EveryCpuLevelFillsEverySlot) {
    // Each mask adds one more bit to the previous one, from no SIMD level to all three. The trace
    // puts the mask into any failure message.
    for (const unsigned mask : { 0u, 1u, 3u, 7u }) {
        SCOPED_TRACE(mask);
        check_table_fill<uint8_t>(mask);
        check_table_fill<uint16_t>(mask);
    }
}

}  // namespace
