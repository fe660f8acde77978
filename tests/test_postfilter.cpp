// The superblock-row post-filter sequence (deblocking drivers with their
// tile-boundary patching, line-buffer copy, CDEF driver, super-resolution
// row step and loop-restoration driver) against a direct whole-frame
// transcription of the AV1 loop filter, CDEF, upscaling and loop restoration
// processes, on random block layouts, tilings, frame sizes, chroma layouts,
// superblock sizes and bit depths, with one worker context (whole-row step)
// and with several (single steps run step by step over all rows).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame_types.h"
#include "internal.h"
#include "kernel_context.h"
#include "lf_mask.h"
#include "postfilter.h"
#include "support/cdef_reference.h"
#include "support/lf_layout.h"
#include "support/records.h"
#include "tables.h"

using quolt::Picture;

using namespace quolt_test;

namespace {

int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
// Adds half of the divisor before an arithmetic shift, so halves round towards plus infinity:
// Round2(3, 1) is 2 and Round2(-3, 1) is -1. The n == 0 branch is needed because box_filter passes
// bd - 8, which is 0 at 8 bits, and a shift by n - 1 would then be undefined.
int Round2(int64_t x, int n) { return n ? (int)((x + ((int64_t)1 << (n - 1))) >> n) : (int)x; }
// Needs a non-zero argument, since __builtin_clz(0) is undefined. Both callers guard it: constrain
// returns early on a zero threshold, and ref_cdef tests var >> 6 first.
int FloorLog2(unsigned v) { return 31 - __builtin_clz(v); }

// A plane of ints for the reference.
struct Plane {
    // Rows are packed with no padding, so w is also the stride, and at() does no bounds check.
    // Callers clamp or test coordinates themselves.
    int w = 0, h = 0;
    std::vector<int> px;
    int &at(int y, int x) { return px[(size_t)y * w + x]; }
    int at(int y, int x) const { return px[(size_t)y * w + x]; }
};
typedef std::vector<Plane> Frame;

// ---------------------------------------------------------------------------
// Frame description.

struct Config {
    int width, upscaled_width, height; // coded, upscaled, pixels
    int layout, bpc, sb128, n_workers;
    // Two zero luma levels turn deblocking off for chroma as well. A zero U or V level turns off
    // just that plane.
    int lf_level[4];       // luma vertical, luma horizontal, U, V
    int sharpness;
    int enable_cdef;
    // Each strength packs two numbers: the value above the low two bits is the primary strength,
    // and the low two bits are the secondary strength, with 3 standing for 4. For example 39 gives
    // primary 9 and secondary 4.
    int cdef_damping, cdef_bits, cdef_y[8], cdef_uv[8];
    int lr_type[3];        // 0 none, else restored (unit types random)
    // Log2 of the restoration unit size in samples of the plane itself: entry 0 for luma, entry 1
    // shared by both chroma planes.
    int lr_shift[2];
    int filter_mask;
};

struct LrUnit {
    int type;              // 0 none, 2 Wiener, 3 self-guided
    // Just the three outer taps of a symmetric 7-tap filter. The middle tap is derived as 128
    // minus twice their sum, so {3, -7, 15} gives 128 - 22 = 106.
    int wv[3], wh[3];      // vertical, horizontal taps
    int set, xqd[2];
};

struct Scene {
    Config cfg;
    Layout L;
    // An index of -1 means that CDEF leaves the whole 64x64 block untouched. Other values select
    // an entry of cdef_y and cdef_uv.
    std::vector<int> cdef_idx;                  // per 64x64, row-major
    int cdef_cols = 0;
    // Stays empty for a plane whose lr_type is 0, so it must be indexed only after that check.
    std::vector<std::vector<LrUnit>> units[3];  // [plane][row][col]
    Frame input;                                // coded frame before filtering
};

int num_planes(const Config &c) { return c.layout == LAYOUT_I400 ? 1 : 3; }
int ssx(const Config &c, int pl) { return pl && c.layout != LAYOUT_I444; }
int ssy(const Config &c, int pl) { return pl && c.layout == LAYOUT_I420; }

// ---------------------------------------------------------------------------
// Reference: deblocking over the whole frame, from the block layout.

void ref_deblock(const Scene &S, Frame &F) {
    const Config &c = S.cfg;
    const Layout &L = S.L;
    const int bdmax = (1 << c.bpc) - 1;
    // The level test looks at the two luma levels alone, so chroma is left unfiltered too when
    // both are 0, whatever its own levels are.
    if (!(c.filter_mask & QUOLT_FILTER_DEBLOCK) || (!c.lf_level[0] && !c.lf_level[1])) return;
    const int shift = c.sharpness > 4 ? 2 : c.sharpness > 0 ? 1 : 0;
    for (int plane = 0; plane < num_planes(c); plane++) {
        if (plane && !c.lf_level[1 + plane]) continue;
        const int sx = ssx(c, plane), sy = ssy(c, plane);
        // Pass 0 filters the vertical edges of the whole plane and pass 1 the horizontal ones. The
        // passes cannot be merged, because the second reads samples that the first has already
        // changed on both sides of its edges.
        for (int pass = 0; pass < 2; pass++) {
            const int rowStep = plane ? 1 << sy : 1, colStep = plane ? 1 << sx : 1;
            for (int row = 0; row < L.mi_rows; row += rowStep)
                for (int col = 0; col < L.mi_cols; col += colStep) {
                    // A negative class means there is no transform edge to filter here. Classes 0,
                    // 1 and 2 select the filter width further down.
                    const int cls = ref_edge(L, plane, pass, row, col);
                    if (cls < 0) continue;
                    // With subsampling, one chroma unit covers two luma units in that direction,
                    // and the odd one supplies the block. For 4:2:0, row 4 and column 6 look up
                    // the block at row 5 and column 7.
                    const int r = row | sy, cc = col | sx;
                    // Index into the level table in the order of lf_level: luma uses the pass
                    // number (0 or 1), U uses 2 and V uses 3.
                    const int i = plane ? plane + 1 : pass;
                    const Block &b = block_at(L, r, cc);
                    int lvl = L.table[b.seg][i][b.ref][b.mode];
                    if (!lvl) {
                        // A block with level 0 borrows the level from the other side of the edge.
                        // The lookup goes back one unit of this plane, across columns in pass 0
                        // and rows in pass 1: with horizontal subsampling, column 5 becomes column
                        // 3. Only when both sides are 0 is the edge skipped.
                        const Block &pb = block_at(L, r - (pass << sy), cc - ((1 - pass) << sx));
                        lvl = L.table[pb.seg][i][pb.ref][pb.mode];
                    }
                    if (!lvl) continue;
                    // Higher sharpness lowers the limit, which never falls below 1. With sharpness
                    // 3 and level 40, the shift is 1, 40 >> 1 is 20, and the clip to 9 - 3 leaves
                    // 6. The next line then gives blimit 2 * 42 + 6 = 90 and thresh 40 >> 4 = 2.
                    const int limit = c.sharpness > 0 ? Clip3(1, 9 - c.sharpness, lvl >> shift)
                                                      : std::max(1, lvl >> shift);
                    const int blimit = 2 * (lvl + 2) + limit, thresh = lvl >> 4;
                    // Luma classes 0, 1 and 2 map to widths 4, 8 and 16. Chroma has just two
                    // widths, 4 for class 0 and 6 for anything above.
                    const int fw = plane ? (cls ? 6 : 4) : (cls == 2 ? 16 : cls == 1 ? 8 : 4);
                    // Sample filter of the 4 lines of this edge (the portable
                    // edge filter, itself checked against the AV1 sample filter).
                    Plane &P = F[plane];
                    // The row and column count 4-sample luma units, so they are scaled to luma
                    // samples first and then shifted down to the samples of this plane.
                    const int xP = (col * 4) >> sx, yP = (row * 4) >> sy;
                    if (c.bpc == 8) {
                        // Four lines of 16 samples with the edge between columns 7 and 8. Pass 1
                        // is transposed while copying, so the kernel can be called with the same
                        // steps, 16 from line to line and 1 across the edge, for both directions.
                        std::vector<uint8_t> tmp(16 * 4);
                        for (int l = 0; l < 4; l++)
                            for (int k = -8; k < 8; k++) {
                                const int y = pass ? yP + k : yP + l, x = pass ? xP + l : xP + k;
                                // Positions outside the plane are read as 0 and skipped again on
                                // the way back, so an edge near the border needs no padding in the
                                // plane.
                                tmp[l * 16 + 8 + k] =
                                    (y >= 0 && x >= 0 && y < P.h && x < P.w) ? (uint8_t)P.at(y, x) : 0;
                            }
                        quolt_lpf_edge_4px_8bpc_c(&tmp[8], blimit, limit, thresh, 16, 1, fw, 255);
                        for (int l = 0; l < 4; l++)
                            for (int k = -8; k < 8; k++) {
                                const int y = pass ? yP + k : yP + l, x = pass ? xP + l : xP + k;
                                // All 16 samples go back, including those the filter left alone.
                                // That is harmless because they still hold the values copied in
                                // before the call.
                                if (y >= 0 && x >= 0 && y < P.h && x < P.w) P.at(y, x) = tmp[l * 16 + 8 + k];
                            }
                    } else {
                        // Same steps as the 8-bit branch with wider samples. The real maximum
                        // value is passed here, since 10-bit and 12-bit content share this kernel.
                        std::vector<uint16_t> tmp(16 * 4);
                        for (int l = 0; l < 4; l++)
                            for (int k = -8; k < 8; k++) {
                                const int y = pass ? yP + k : yP + l, x = pass ? xP + l : xP + k;
                                tmp[l * 16 + 8 + k] =
                                    (y >= 0 && x >= 0 && y < P.h && x < P.w) ? (uint16_t)P.at(y, x) : 0;
                            }
                        quolt_lpf_edge_4px_16bpc_c(&tmp[8], blimit, limit, thresh, 16, 1, fw, bdmax);
                        for (int l = 0; l < 4; l++)
                            for (int k = -8; k < 8; k++) {
                                const int y = pass ? yP + k : yP + l, x = pass ? xP + l : xP + k;
                                if (y >= 0 && x >= 0 && y < P.h && x < P.w) P.at(y, x) = tmp[l * 16 + 8 + k];
                            }
                    }
                }
        }
    }
}

// ---------------------------------------------------------------------------
// Reference: CDEF.

const int Cdef_Uv_Dir[2][2][8] = {{{0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 2, 2, 3, 4, 6, 0}},
                                  {{7, 0, 2, 4, 5, 6, 6, 6}, {0, 1, 2, 3, 4, 5, 6, 7}}};
// Row and column offsets of the near and far tap for each of the eight directions. Only one side
// is stored; cdef_filter negates the offsets to reach the opposite side.
const int Cdef_Directions[8][2][2] = {{{-1, 1}, {-2, 2}}, {{0, 1}, {-1, 2}}, {{0, 1}, {0, 2}},
                                      {{0, 1}, {1, 2}},   {{1, 1}, {2, 2}},  {{1, 0}, {2, 1}},
                                      {{1, 0}, {2, 0}},   {{1, 0}, {2, -1}}};

// Direction and variance always come from the 8x8 luma block, and chroma reuses the result. The
// coordinates are in 4x4 units, hence the shift by 2.
void cdef_direction(const Frame &C, int r, int c, int bd, int *yDir, int *var) {
    int block[8][8];
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) block[i][j] = C[0].at((r << 2) + i, (c << 2) + j);
    quolt_test::cdef_direction_reference(block, bd, yDir, var);
}

// Limits how much one neighbour can pull on a sample, fading out as the difference grows. With
// threshold 4 and damping 5 the shift is 5 - 2 = 3: a difference of 10 contributes 4 - (10 >> 3) =
// 3, while a difference of 40 gives 4 - 5 = -1, which clips to 0.
int constrain(int diff, int threshold, int damping) {
    if (!threshold) return 0;
    const int dampingAdj = std::max(0, damping - FloorLog2(threshold));
    const int sign = diff < 0 ? -1 : 1;
    return sign * Clip3(0, abs(diff), threshold - (abs(diff) >> dampingAdj));
}

// Reads from Cur and writes to Out, which must be different frames. If they were the same, blocks
// filtered earlier would change the taps of later ones and the result would depend on block order.
void cdef_filter(const Scene &S, const Frame &Cur, Frame &Out, int plane, int r, int c, int priStr,
                 int secStr, int damping, int dir) {
    const Layout &L = S.L;
    const int coeffShift = S.cfg.bpc - 8;
    const int subX = ssx(S.cfg, plane), subY = ssy(S.cfg, plane);
    // One 8x8 luma area seen in this plane: 4x4 samples for 4:2:0 chroma, 4 wide and 8 high for
    // 4:2:2, and 8x8 for 4:4:4 and luma.
    const int x0 = (c * 4) >> subX, y0 = (r * 4) >> subY, w = 8 >> subX, h = 8 >> subY;
    // The row is chosen by the lowest bit of the primary strength at 8-bit scale. For the
    // secondary taps both rows are equal, so that choice changes nothing.
    static const int Pri[2][2] = {{4, 2}, {3, 3}}, Sec[2][2] = {{2, 1}, {2, 1}};
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            int sum = 0;
            const int x = Cur[plane].at(y0 + i, x0 + j);
            int mx = x, mn = x;
            for (int k = 0; k < 2; k++)
                for (int sign = -1; sign <= 1; sign += 2) {
                    auto get = [&](int d, int *avail) {
                        const int y = y0 + i + sign * Cdef_Directions[d][k][0];
                        const int xx = x0 + j + sign * Cdef_Directions[d][k][1];
                        // Converts the tap position back to luma 4x4 units, so that the test runs
                        // against the coded frame size. Tile and superblock borders do not limit
                        // the taps, only the frame edges do.
                        const int cr = (y << subY) >> 2, cc = (xx << subX) >> 2;
                        *avail = y >= 0 && xx >= 0 && cr < L.mi_rows && cc < L.mi_cols;
                        // The 0 is a placeholder. Callers must look at the flag first, otherwise
                        // it would drag the minimum down to 0 and widen the clipping range.
                        return *avail ? Cur[plane].at(y, xx) : 0;
                    };
                    int av;
                    const int p = get(dir, &av);
                    if (av) {
                        sum += Pri[(priStr >> coeffShift) & 1][k] * constrain(p - x, priStr, damping);
                        mx = std::max(p, mx), mn = std::min(p, mn);
                    }
                    // Secondary taps lie two directions to either side of the primary one. The
                    // mask wraps around the eight directions: direction 1 with offset -2 becomes
                    // 7.
                    for (int off = -2; off <= 2; off += 4) {
                        const int s = get((dir + off) & 7, &av);
                        if (av) {
                            sum += Sec[(priStr >> coeffShift) & 1][k] * constrain(s - x, secStr, damping);
                            mx = std::max(s, mx), mn = std::min(s, mn);
                        }
                    }
                }
            // Subtracting 1 for negative sums makes the rounding symmetric around zero: a sum of 8
            // gives 1, -8 gives -1, and 7 or -7 gives 0. The final clip keeps the result between
            // the smallest and largest samples that took part, counting the centre sample.
            Out[plane].at(y0 + i, x0 + j) = Clip3(mn, mx, x + ((8 + sum - (sum < 0)) >> 4));
        }
}

void ref_cdef(const Scene &S, const Frame &Cur, Frame &Out) {
    const Config &cf = S.cfg;
    const Layout &L = S.L;
    // Starting from a full copy lets the early return and the skipped blocks below pass their
    // samples through unchanged.
    Out = Cur;
    if (!cf.enable_cdef || !(cf.filter_mask & QUOLT_FILTER_CDEF)) return;
    const int coeffShift = cf.bpc - 8;
    for (int r = 0; r < L.mi_rows; r += 2)
        for (int c = 0; c < L.mi_cols; c += 2) {
            const int idx = S.cdef_idx[(size_t)(r >> 4) * S.cdef_cols + (c >> 4)];
            if (idx == -1) continue;
            // An 8x8 block is left out only when all four of its 4x4 units are skip units. One
            // coded unit is enough to filter the whole block.
            const int skip = block_at(L, r, c).skip && block_at(L, r + 1, c).skip &&
                             block_at(L, r, c + 1).skip && block_at(L, r + 1, c + 1).skip;
            if (skip) continue;
            int yDir, var;
            cdef_direction(Cur, r, c, cf.bpc, &yDir, &var);
            const int ys = cf.cdef_y[idx], uvs = cf.cdef_uv[idx];
            // Strengths are defined at 8-bit scale and shifted up for deeper samples. For 10 bits,
            // a packed value of 39 gives primary 9 << 2 = 36 and secondary 4 << 2 = 16.
            int priStr = (ys >> 2) << coeffShift;
            int secStr = ((ys & 3) == 3 ? 4 : ys & 3) << coeffShift;
            // Taken before the variance adjustment below, so a block whose strength only drops to
            // 0 there still keeps its measured direction for the secondary taps.
            int dir = priStr == 0 ? 0 : yDir;
            // Scales the luma primary strength by block variance. With variance 1000, 1000 >> 6 is
            // 15 and its log is 3, so strength 8 becomes (8 * 7 + 8) >> 4 = 4. The cap of 12 gives
            // a factor of 16/16, so the strength is never raised, and a variance of 0 turns the
            // primary filter off.
            const int varStr = (var >> 6) ? std::min(FloorLog2(var >> 6), 12) : 0;
            priStr = var ? (priStr * (4 + varStr) + 8) >> 4 : 0;
            const int damping = cf.cdef_damping + coeffShift;
            cdef_filter(S, Cur, Out, 0, r, c, priStr, secStr, damping, dir);
            if (num_planes(cf) == 1) continue;
            priStr = (uvs >> 2) << coeffShift;
            secStr = ((uvs & 3) == 3 ? 4 : uvs & 3) << coeffShift;
            // The direction was measured on luma samples, so it needs remapping when chroma is
            // subsampled in one direction only. For 4:2:2, luma direction 0 becomes 7. The 4:2:0
            // and 4:4:4 rows leave it as it is.
            dir = priStr == 0 ? 0 : Cdef_Uv_Dir[ssx(cf, 1)][ssy(cf, 1)][yDir];
            // Chroma uses its own strengths without the variance scaling and a damping one lower
            // than luma.
            cdef_filter(S, Cur, Out, 1, r, c, priStr, secStr, damping - 1, dir);
            cdef_filter(S, Cur, Out, 2, r, c, priStr, secStr, damping - 1, dir);
        }
}

// ---------------------------------------------------------------------------
// Reference: upscaling.

const int Upscale_Filter[64][8] = {
    {0, 0, 0, 128, 0, 0, 0, 0},        {0, 0, -1, 128, 2, -1, 0, 0},
    {0, 1, -3, 127, 4, -2, 1, 0},      {0, 1, -4, 127, 6, -3, 1, 0},
    {0, 2, -6, 126, 8, -3, 1, 0},      {0, 2, -7, 125, 11, -4, 1, 0},
    {-1, 2, -8, 125, 13, -5, 2, 0},    {-1, 3, -9, 124, 15, -6, 2, 0},
    {-1, 3, -10, 123, 18, -6, 2, -1},  {-1, 3, -11, 122, 20, -7, 3, -1},
    {-1, 4, -12, 121, 22, -8, 3, -1},  {-1, 4, -13, 120, 25, -9, 3, -1},
    {-1, 4, -14, 118, 28, -9, 3, -1},  {-1, 4, -15, 117, 30, -10, 4, -1},
    {-1, 5, -16, 116, 32, -11, 4, -1}, {-1, 5, -16, 114, 35, -12, 4, -1},
    {-1, 5, -17, 112, 38, -12, 4, -1}, {-1, 5, -18, 111, 40, -13, 5, -1},
    {-1, 5, -18, 109, 43, -14, 5, -1}, {-1, 6, -19, 107, 45, -14, 5, -1},
    {-1, 6, -19, 105, 48, -15, 5, -1}, {-1, 6, -19, 103, 51, -16, 5, -1},
    {-1, 6, -20, 101, 53, -16, 6, -1}, {-1, 6, -20, 99, 56, -17, 6, -1},
    {-1, 6, -20, 97, 58, -17, 6, -1},  {-1, 6, -20, 95, 61, -18, 6, -1},
    {-2, 7, -20, 93, 64, -18, 6, -2},  {-2, 7, -20, 91, 66, -19, 6, -1},
    {-2, 7, -20, 88, 69, -19, 6, -1},  {-2, 7, -20, 86, 71, -19, 6, -1},
    {-2, 7, -20, 84, 74, -20, 7, -2},  {-2, 7, -20, 81, 76, -20, 7, -1},
    {-2, 7, -20, 79, 79, -20, 7, -2},  {-1, 7, -20, 76, 81, -20, 7, -2},
    {-2, 7, -20, 74, 84, -20, 7, -2},  {-1, 6, -19, 71, 86, -20, 7, -2},
    {-1, 6, -19, 69, 88, -20, 7, -2},  {-1, 6, -19, 66, 91, -20, 7, -2},
    {-2, 6, -18, 64, 93, -20, 7, -2},  {-1, 6, -18, 61, 95, -20, 6, -1},
    {-1, 6, -17, 58, 97, -20, 6, -1},  {-1, 6, -17, 56, 99, -20, 6, -1},
    {-1, 6, -16, 53, 101, -20, 6, -1}, {-1, 5, -16, 51, 103, -19, 6, -1},
    {-1, 5, -15, 48, 105, -19, 6, -1}, {-1, 5, -14, 45, 107, -19, 6, -1},
    {-1, 5, -14, 43, 109, -18, 5, -1}, {-1, 5, -13, 40, 111, -18, 5, -1},
    {-1, 4, -12, 38, 112, -17, 5, -1}, {-1, 4, -12, 35, 114, -16, 5, -1},
    {-1, 4, -11, 32, 116, -16, 5, -1}, {-1, 4, -10, 30, 117, -15, 4, -1},
    {-1, 3, -9, 28, 118, -14, 4, -1},  {-1, 3, -9, 25, 120, -13, 4, -1},
    {-1, 3, -8, 22, 121, -12, 4, -1},  {-1, 3, -7, 20, 122, -11, 3, -1},
    {-1, 2, -6, 18, 123, -10, 3, -1},  {0, 2, -6, 15, 124, -9, 3, -1},
    {0, 2, -5, 13, 125, -8, 2, -1},    {0, 1, -4, 11, 125, -7, 2, 0},
    {0, 1, -3, 8, 126, -6, 2, 0},      {0, 1, -3, 6, 127, -4, 1, 0},
    {0, 1, -2, 4, 127, -3, 1, 0},      {0, 0, -1, 2, 128, -1, 0, 0},
};

// Computes the source step and start position in 1/16384 sample units. For 100 to 200 samples the
// step is 8192 and the start is -4095 + 128 = -3967, which the mask wraps to 12417. The harness
// fills the frame's resize fields from this function too, so both sides work from the same
// positions.
void superres_params(int down, int up, int *stepX, int *initialSubpelX) {
    *stepX = ((down << 14) + (up / 2)) / up;
    // Rounding error of the step accumulated over the whole row. Half of it is taken off the
    // start, which spreads the drift evenly over both ends.
    const int err = up * *stepX - (down << 14);
    *initialSubpelX = ((-((up - down) << 13) + up / 2) / up + (1 << 7) - err / 2) & 0x3fff;
}

Frame ref_upscale(const Scene &S, const Frame &In) {
    const Config &c = S.cfg;
    // Without super-resolution the frame keeps its size rounded up to whole 8x8 blocks, while the
    // upscaled frame below has exactly the visible width.
    if (c.width == c.upscaled_width) return In;
    Frame Out(In.size());
    for (size_t plane = 0; plane < In.size(); plane++) {
        const int subX = ssx(c, (int)plane);
        const int down = (c.width + subX) >> subX, up = (c.upscaled_width + subX) >> subX;
        int stepX, init;
        superres_params(down, up, &stepX, &init);
        // Source columns are clamped to the last column of the rounded-up coded frame, not of the
        // visible one. A coded width of 100 has 26 units of 4 samples, so luma can read up to
        // column 103.
        const int maxX = (S.L.mi_cols >> subX) * 4 - 1;
        Plane &O = Out[plane];
        O.w = up, O.h = In[plane].h;
        O.px.assign((size_t)O.w * O.h, 0);
        for (int y = 0; y < O.h; y++)
            for (int x = 0; x < up; x++) {
                // Takes back the 16384 that the mask in superres_params adds to a negative start.
                // Continuing the 100 to 200 example, output column 0 sits at -16384 + 12417 =
                // -3967, about a quarter sample left of source column 0.
                const int srcX = -(1 << 14) + init + x * stepX;
                // Splits the position into a whole sample and one of 64 filter phases. For -3967
                // the arithmetic shift gives sample -1 and the phase is 12417 >> 8 = 48. Tap 3
                // lies on the whole sample, and columns left of 0 repeat column 0.
                const int px = srcX >> 14, sub = (srcX & 0x3fff) >> 8;
                int sum = 0;
                for (int k = 0; k < 8; k++)
                    sum += In[plane].at(y, Clip3(0, maxX, px + (k - 3))) * Upscale_Filter[sub][k];
                O.at(y, x) = Clip3(0, (1 << c.bpc) - 1, Round2(sum, 7));
            }
    }
    return Out;
}

// ---------------------------------------------------------------------------
// Reference: loop restoration.

const int Sgr_Params[16][4] = {{2, 12, 1, 4},  {2, 15, 1, 6},  {2, 18, 1, 8},  {2, 21, 1, 9},
                               {2, 24, 1, 10}, {2, 29, 1, 11}, {2, 36, 1, 12}, {2, 45, 1, 13},
                               {2, 56, 1, 14}, {2, 68, 1, 15}, {0, 0, 1, 5},   {0, 0, 1, 8},
                               {0, 0, 1, 11},  {0, 0, 1, 14},  {2, 30, 0, 0},  {2, 75, 0, 0}};

struct LrCtx {
    // Restoration needs both frames: samples inside the current stripe come from the CDEF output,
    // samples above or below it from the deblocked frame without CDEF.
    const Frame *cur, *cdef; // UpscaledCurrFrame, UpscaledCdefFrame
    int plane, StripeStartY, StripeEndY, PlaneEndX, PlaneEndY;
    int get(int x, int y) const {
        // Clamping to the plane comes before the stripe tests. At the bottom of the picture a row
        // past the end therefore repeats the last row of the plane, instead of being looked up
        // beyond it as a row below the stripe.
        x = std::max(0, std::min(PlaneEndX, x));
        y = std::max(0, std::min(PlaneEndY, y));
        // At most two rows beyond the stripe are used and further ones repeat the outer row. With
        // a stripe starting at 56, rows 55 and 54 are read as they are and row 53 reads row 54
        // again.
        if (y < StripeStartY) return (*cur)[plane].at(std::max(StripeStartY - 2, y), x);
        if (y > StripeEndY) return (*cur)[plane].at(std::min(StripeEndY + 2, y), x);
        return (*cdef)[plane].at(y, x);
    }
};

// Rounds to the nearest count, so a remainder below half a unit is absorbed by the last unit. With
// unit size 64, a size of 90 gives 1 unit and 100 gives 2. The result is at least 1, even for tiny
// planes.
int count_units(int unitSize, int size) { return std::max((size + (unitSize >> 1)) / unitSize, 1); }

// Self-guided filter for one block: first a blend factor and a weighted mean per position from the
// box around it, then a 3x3 weighting of those applied to the CDEF samples. Results carry 4
// fraction bits.
void box_filter(const LrCtx &g, int bd, int x, int y, int w, int h, int set, int pass,
                std::vector<int> &F) {
    const int r = Sgr_Params[set][pass * 2];
    // A radius of 0 means the set does not use this pass. F then stays empty, so ref_lr has to
    // check the radius before indexing it.
    if (!r) return;
    const int eps = Sgr_Params[set][pass * 2 + 1];
    const int n = (2 * r + 1) * (2 * r + 1), n2e = n * n * eps;
    // Fixed-point reciprocal with 20 fraction bits, rounded. For radius 2 and eps 12, n is 25, n2e
    // is 625 * 12 = 7500 and s becomes 140.
    const int s = ((1 << 20) + n2e / 2) / n2e;
    // One extra position on each side, because the 3x3 weighting in the second half also reads the
    // neighbours of the block's border samples.
    const int W = w + 2;
    std::vector<int> A((size_t)(h + 2) * W), B((size_t)(h + 2) * W);
    for (int i = -1; i < h + 1; i++)
        for (int j = -1; j < w + 1; j++) {
            int64_t a = 0;
            int b = 0;
            for (int dy = -r; dy <= r; dy++)
                for (int dx = -r; dx <= r; dx++) {
                    const int c = g.get(x + j + dx, y + i + dy);
                    a += c * c;
                    b += c;
                }
            // Brings the sums to 8-bit scale so that one set of parameters serves all depths.
            // Squares grow with twice the extra bits, hence the doubled shift.
            a = Round2(a, 2 * (bd - 8));
            const int d = Round2(b, bd - 8);
            // The two sums are rounded separately at higher depths, so the difference can come out
            // slightly negative for flat areas. It must not, as z is derived from it.
            const int64_t p = std::max<int64_t>(0, a * n - (int64_t)d * d);
            const int z = Round2(p * s, 20);
            // Maps the scaled variance to a blend factor from 1 to 256; z = 1 gives 256 / 2 = 128.
            // High values keep the sample itself, low values favour the box mean, which is
            // weighted with 256 - a2 below.
            const int a2 = z >= 255 ? 256 : z == 0 ? 1 : ((z << 8) + z / 2) / (z + 1);
            const int oneOverN = ((1 << 12) + n / 2) / n;
            // Uses the full-depth sum b, not the reduced d, so the mean stays at the depth of the
            // samples it is later mixed with. The 64-bit type is needed for the product.
            const int64_t b2 = (int64_t)((1 << 8) - a2) * b * oneOverN;
            A[(size_t)(i + 1) * W + j + 1] = a2;
            B[(size_t)(i + 1) * W + j + 1] = Round2(b2, 12);
        }
    F.assign((size_t)w * h, 0);
    for (int i = 0; i < h; i++) {
        // In pass 0 only odd rows of A and B carry weight. An odd output row sees one such row
        // with weights 5 + 6 + 5 = 16, an even one sees two that total 32, so the shift differs by
        // one. Pass 1 weights always total 32.
        const int shift = (pass == 0 && (i & 1)) ? 4 : 5;
        for (int j = 0; j < w; j++) {
            int64_t a = 0, b = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int weight;
                    if (pass == 0)
                        weight = ((i + dy) & 1) ? (dx == 0 ? 6 : 5) : 0;
                    else
                        weight = (dx == 0 || dy == 0) ? 4 : 3;
                    a += weight * A[(size_t)(i + dy + 1) * W + j + dx + 1];
                    b += weight * B[(size_t)(i + dy + 1) * W + j + dx + 1];
                }
            const int64_t v = a * (*g.cdef)[g.plane].at(y + i, x + j) + b;
            // Removes the 8 bits of the blend factor and the weight total, but keeps 4 fraction
            // bits. ref_lr scales the unfiltered sample by 16 to match.
            F[(size_t)i * w + j] = Round2(v, 8 + shift - 4);
        }
    }
}

void ref_lr(const Scene &S, const Frame &UpCur, const Frame &UpCdef, Frame &Out) {
    const Config &c = S.cfg;
    // Planes without restoration and units of type 0 keep the CDEF output through this copy.
    Out = UpCdef;
    if (!(c.filter_mask & QUOLT_FILTER_RESTORATION)) return;
    const int bd = c.bpc, bdmax = (1 << bd) - 1;
    for (int y4 = 0; y4 < c.height; y4 += 4)
        for (int x4 = 0; x4 < c.upscaled_width; x4 += 4)
            for (int plane = 0; plane < num_planes(c); plane++) {
                if (!c.lr_type[plane]) continue;
                const int row = y4 >> 2, col = x4 >> 2;
                const int subX = ssx(c, plane), subY = ssy(c, plane);
                // Stripes are 64 luma rows high but shifted up by 8, so the first covers only rows
                // 0 to 55. Row 52 gives stripe 0, starting at -8, and row 56 gives stripe 1,
                // starting at 56.
                const int lumaY = row * 4, stripeNum = (lumaY + 8) / 64;
                LrCtx g{&UpCur, &UpCdef, plane, 0, 0, 0, 0};
                g.StripeStartY = (-8 + stripeNum * 64) >> subY;
                g.StripeEndY = g.StripeStartY + (64 >> subY) - 1;
                const int unitSize = 1 << c.lr_shift[plane > 0];
                const int unitRows = count_units(unitSize, (c.height + subY) >> subY);
                const int unitCols = count_units(unitSize, (c.upscaled_width + subX) >> subX);
                // The row lookup carries the same 8-row shift as the stripes, so units change at
                // stripe borders. Columns have no shift. The minimum assigns any leftover rows or
                // columns to the last unit.
                const int unitRow = std::min(unitRows - 1, ((row * 4 + 8) >> subY) / unitSize);
                const int unitCol = std::min(unitCols - 1, ((col * 4) >> subX) / unitSize);
                g.PlaneEndX = ((c.upscaled_width + subX) >> subX) - 1;
                g.PlaneEndY = ((c.height + subY) >> subY) - 1;
                const int x = (col * 4) >> subX, y = (row * 4) >> subY;
                // Trims the block at an odd picture edge. With a width of 17 in 4:2:0, the last
                // chroma block starts at column 8 and is 1 sample wide instead of 2.
                const int w = std::min(4 >> subX, g.PlaneEndX - x + 1);
                const int h = std::min(4 >> subY, g.PlaneEndY - y + 1);
                const int bw = w, bh = h;
                const LrUnit &u = S.units[plane][unitRow][unitCol];
                if (u.type == 2) {
                    // The two rounding shifts add up to 14, the 7 bits of gain of each pass. At 12
                    // bits more is removed after the first pass to keep the intermediate values
                    // small.
                    const int r0 = bd == 12 ? 5 : 3, r1 = bd == 12 ? 9 : 11;
                    int vf[7], hf[7];
                    vf[3] = hf[3] = 128;
                    for (int i = 0; i < 3; i++) {
                        vf[i] = vf[6 - i] = u.wv[i], vf[3] -= 2 * u.wv[i];
                        hf[i] = hf[6 - i] = u.wh[i], hf[3] -= 2 * u.wh[i];
                    }
                    // Range for the intermediate values, which may be negative. At 8 bits, r0 is
                    // 3, offset is 2048 and limit is 8191, so they are clipped to -2048..6143.
                    const int offset = 1 << (bd + 7 - r0 - 1);
                    const int limit = (1 << (bd + 1 + 7 - r0)) - 1;
                    // Six additional rows, three above and three below, feed the 7-tap vertical
                    // pass. They are read through g.get, so the stripe rules apply to them as
                    // well.
                    std::vector<int> inter((size_t)(bh + 6) * bw);
                    for (int r = 0; r < bh + 6; r++)
                        for (int cc = 0; cc < bw; cc++) {
                            int s = 0;
                            for (int t = 0; t < 7; t++) s += hf[t] * g.get(x + cc + t - 3, y + r - 3);
                            inter[(size_t)r * bw + cc] = Clip3(-offset, limit - offset, Round2(s, r0));
                        }
                    for (int r = 0; r < bh; r++)
                        for (int cc = 0; cc < bw; cc++) {
                            int s = 0;
                            for (int t = 0; t < 7; t++) s += vf[t] * inter[(size_t)(r + t) * bw + cc];
                            Out[plane].at(y + r, x + cc) = Clip3(0, bdmax, Round2(s, r1));
                        }
                } else if (u.type == 3) {
                    std::vector<int> flt0, flt1;
                    box_filter(g, bd, x, y, bw, bh, u.set, 0, flt0);
                    box_filter(g, bd, x, y, bw, bh, u.set, 1, flt1);
                    // The weights total 128, so a flat area keeps its value. w1 belongs to the
                    // unfiltered sample, w0 to the first pass and w2 to the second.
                    const int w0 = u.xqd[0], w1 = u.xqd[1], w2 = 128 - w0 - w1;
                    const int r0 = Sgr_Params[u.set][0], r1 = Sgr_Params[u.set][2];
                    for (int i = 0; i < bh; i++)
                        for (int j = 0; j < bw; j++) {
                            const int uu = UpCdef[plane].at(y + i, x + j) << 4;
                            int v = w1 * uu;
                            // When a pass is unused its weight goes to the unfiltered sample,
                            // which keeps the total at 128 and avoids indexing the empty result.
                            v += r0 ? w0 * flt0[(size_t)i * bw + j] : w0 * uu;
                            v += r1 ? w2 * flt1[(size_t)i * bw + j] : w2 * uu;
                            Out[plane].at(y + i, x + j) = Clip3(0, bdmax, Round2(v, 4 + 7));
                        }
                }
            }
}

// ---------------------------------------------------------------------------
// Scene generation.

Scene make_scene(Rng &rng, const Config &cfg, int n_tile_cols, int n_tile_rows) {
    Scene S;
    S.cfg = cfg;
    LayoutParams P{cfg.width, cfg.height, cfg.layout, cfg.sb128, rng.range(0, 1), 0, {}, {}};
    const int sb = cfg.sb128 ? 32 : 16;
    // Rounds up to whole 8x8 blocks and then counts 4x4 units, so both are even. A width of 17
    // gives 3 blocks and 6 units.
    const int mi_cols = ((cfg.width + 7) >> 3) * 2, mi_rows = ((cfg.height + 7) >> 3) * 2;
    const int sb_cols = (mi_cols + sb - 1) / sb, sb_rows = (mi_rows + sb - 1) / sb;
    // Tiles: random distinct starts.
    auto starts = [&](int n, int count) {
        // Returns the start of each tile followed by the end n, so there is one entry more than
        // tiles. Starts advance by 1 or 2 superblocks, and small frames yield fewer tiles than
        // asked: n = 3 with count 4 gives {0, 1, 2, 3}, three tiles.
        std::vector<int> v{0};
        for (int i = 1; i < count; i++) {
            const int s = v.back() + 1 + (rng.range(0, 3) == 0);
            if (s >= n) break;
            v.push_back(s);
        }
        v.push_back(n);
        return v;
    };
    P.tile_col_sb = starts(sb_cols, n_tile_cols);
    P.tile_row_sb = starts(sb_rows, n_tile_rows);
    // The level table follows the header: a plane whose level is 0 has only
    // zero levels.
    for (int d = 0; d < 4; d++) P.zero_levels |= (cfg.lf_level[d] == 0) << d;
    build_layout(S.L, rng, P);

    S.cdef_cols = (mi_cols + 15) >> 4;
    S.cdef_idx.resize((size_t)S.cdef_cols * ((mi_rows + 15) >> 4));
    // A zero draw switches the block off with -1; otherwise the index stays within the 1 <<
    // cdef_bits strengths that the header declares.
    for (int &i : S.cdef_idx) i = rng.range(0, 5) ? rng.range(0, (1 << cfg.cdef_bits) - 1) : -1;

    for (int pl = 0; pl < num_planes(cfg); pl++) {
        if (!cfg.lr_type[pl]) continue;
        const int unit = 1 << cfg.lr_shift[pl > 0];
        // Must use the same count as ref_lr, which indexes these tables without a bounds check.
        const int rows = count_units(unit, (cfg.height + ssy(cfg, pl)) >> ssy(cfg, pl));
        const int cols = count_units(unit, (cfg.upscaled_width + ssx(cfg, pl)) >> ssx(cfg, pl));
        S.units[pl].assign(rows, std::vector<LrUnit>(cols));
        for (auto &r : S.units[pl])
            for (LrUnit &u : r) {
                const int k = rng.range(0, 4);
                u.type = k == 0 ? 0 : k <= 2 ? 2 : 3;
                // Chroma units have an outer tap of 0, which shortens their filter to 5 taps. The
                // next line gives some luma units the same shape.
                u.wv[0] = pl ? 0 : rng.range(-5, 10), u.wh[0] = pl ? 0 : rng.range(-5, 10);
                if (rng.range(0, 3) == 0) u.wv[0] = u.wh[0] = 0;
                u.wv[1] = rng.range(-23, 8), u.wh[1] = rng.range(-23, 8);
                u.wv[2] = rng.range(-17, 46), u.wh[2] = rng.range(-17, 46);
                u.set = rng.range(0, 15);
                u.xqd[0] = Sgr_Params[u.set][0] ? rng.range(-96, 31) : 0;
                // A set without the second pass takes 128 - xqd[0] clipped to the allowed range.
                // For xqd[0] = 31 that is 97, clipped to 95, so w2 is still 2 and ref_lr applies
                // it to the unfiltered sample.
                u.xqd[1] = Sgr_Params[u.set][2] ? rng.range(-32, 95) : Clip3(-32, 95, 128 - u.xqd[0]);
            }
    }

    // A blocky, mostly smooth picture, so that every filter has work.
    const int bdmax = (1 << cfg.bpc) - 1;
    S.input.resize(num_planes(cfg));
    for (int pl = 0; pl < num_planes(cfg); pl++) {
        Plane &p = S.input[pl];
        // Whole 4x4 units up to the 8x8-rounded size, which CDEF reads.
        p.w = (mi_cols * 4) >> ssx(cfg, pl), p.h = (mi_rows * 4) >> ssy(cfg, pl);
        p.px.resize((size_t)p.w * p.h);
        const int base = rng.range(60, 190);
        std::vector<int> off((size_t)(p.h / 4 + 1) * (p.w / 4 + 1));
        for (int &o : off) o = rng.range(-12, 12);
        for (int y = 0; y < p.h; y++)
            for (int x = 0; x < p.w; x++) {
                // A gentle gradient, a random step per 4x4 block and a little noise. At 8-bit
                // scale the sum stays between 45 and 244, so the picture is not flattened by
                // clipping.
                const int v = base + ((x * 3 + y * 2) >> 3) % 40 + off[(size_t)(y / 4) * (p.w / 4 + 1) + x / 4] +
                              rng.range(-3, 3);
                // At higher depths the added low bits are random, so rounding of the extra bits is
                // exercised too. At 8 bits there are none and the value is v itself.
                p.at(y, x) = Clip3(0, bdmax, v << (cfg.bpc - 8) | rng.range(0, (1 << (cfg.bpc - 8)) - 1));
            }
    }
    return S;
}

// ---------------------------------------------------------------------------
// Buffer checks: wrappers around the CDEF and restoration kernels verify that
// every row pointer the drivers hand over, and every saved row the kernel
// reads under the edge flags, lies inside a picture plane or a line buffer.

struct Ranges {
    std::vector<std::pair<const uint8_t *, const uint8_t *>> r;
    std::string fault;
    void add(const void *p, size_t n) { r.push_back({(const uint8_t *)p, (const uint8_t *)p + n}); }
    // Bytes [p, p + n) inside one range.
    void check(const void *p, size_t n, const char *what) {
        const uint8_t *const b = (const uint8_t *)p;
        for (auto &x : r)
            if (b >= x.first && b + n <= x.second) return;
        // Keeps the first fault only and reports it after the run. The wrappers still call the
        // original kernel, so filtering goes on as usual.
        if (fault.empty()) fault = what;
    }
};
// Global because the kernels are plain function pointers with no room for a context.
// Harness::setup resets it before registering buffers, so only one harness can be in use at a
// time.
Ranges g_ranges;

template <typename pixel> struct Checked {
    // Slots 0 and 1 hold the Wiener kernels, 2 to 4 the self-guided ones. The template argument k
    // of each wrapper is its slot, which is how a wrapper finds its original.
    static inline typename LoopRestorationKernels<pixel>::lr_fn lr_orig[5];
    static inline typename CdefKernels<pixel>::filter_fn cdef_orig[3];

    template <int k>
    static void lr(pixel *p, ptrdiff_t stride, const pixel (*left)[4], const pixel *lpf, int w, int h,
                   const RestorationFilterParams *params, FilterEdgeFlags edges, int bdmax) {
        const ptrdiff_t ps = stride / (ptrdiff_t)sizeof(pixel);
        // The pointers themselves must lie in a known buffer even when the edge flags say that
        // nothing is read through them.
        g_ranges.check(p, sizeof(pixel), "restoration stripe pointer");
        g_ranges.check(lpf, sizeof(pixel), "restoration saved-row pointer");
        const int L = (edges & EDGE_HAVE_LEFT) ? 3 : 0, R = (edges & EDGE_HAVE_RIGHT) ? 3 : 0;
        for (int r = 0; r < 8; r++) {
            // Rows 0 and 1 are the saved rows above the stripe, rows 6 and 7 those below it. Rows
            // 2 to 5 are not checked, and each pair counts only when its edge flag is set.
            if (r < 2 ? !(edges & EDGE_HAVE_TOP) : r < 6 || !(edges & EDGE_HAVE_BOTTOM)) continue;
            g_ranges.check(lpf + r * ps - L, (size_t)(w + L + R) * sizeof(pixel), "restoration saved rows");
        }
        lr_orig[k](p, stride, left, lpf, w, h, params, edges, bdmax);
    }
    template <int k>
    static void cdef(pixel *dst, ptrdiff_t stride, const pixel (*left)[2], const pixel *top,
                     const pixel *bottom, int pri, int sec, int dir, int damping, FilterEdgeFlags edges,
                     int bdmax) {
        const ptrdiff_t ps = stride / (ptrdiff_t)sizeof(pixel);
        // Kernel 0 is the 8-wide one and the other two are 4 wide. The width decides how many
        // bytes of the rows above and below are checked, plus 2 samples on each side that has a
        // neighbour.
        const int w = k == 0 ? 8 : 4;
        const int L = (edges & EDGE_HAVE_LEFT) ? 2 : 0, R = (edges & EDGE_HAVE_RIGHT) ? 2 : 0;
        g_ranges.check(top, sizeof(pixel), "CDEF top pointer");
        g_ranges.check(bottom, sizeof(pixel), "CDEF bottom pointer");
        for (int r = 0; r < 2; r++) {
            if (edges & EDGE_HAVE_TOP)
                g_ranges.check(top + r * ps - L, (size_t)(w + L + R) * sizeof(pixel), "CDEF top rows");
            if (edges & EDGE_HAVE_BOTTOM)
                g_ranges.check(bottom + r * ps - L, (size_t)(w + L + R) * sizeof(pixel), "CDEF bottom rows");
        }
        cdef_orig[k](dst, stride, left, top, bottom, pri, sec, dir, damping, edges, bdmax);
    }
    // Saves the originals before replacing them, so it has to run on freshly initialised tables.
    // On tables that are already wrapped, a wrapper would save itself as the original and recurse
    // without end.
    static void install(KernelTables<pixel> *kt) {
        for (int i = 0; i < 2; i++) lr_orig[i] = kt->loop_restoration.wiener_filter[i];
        for (int i = 0; i < 3; i++) lr_orig[2 + i] = kt->loop_restoration.sgr_filter[i];
        kt->loop_restoration.wiener_filter[0] = lr<0>;
        kt->loop_restoration.wiener_filter[1] = lr<1>;
        kt->loop_restoration.sgr_filter[0] = lr<2>;
        kt->loop_restoration.sgr_filter[1] = lr<3>;
        kt->loop_restoration.sgr_filter[2] = lr<4>;
        for (int i = 0; i < 3; i++) cdef_orig[i] = kt->cdef.cdef_filter[i];
        kt->cdef.cdef_filter[0] = cdef<0>;
        kt->cdef.cdef_filter[1] = cdef<1>;
        kt->cdef.cdef_filter[2] = cdef<2>;
    }
};

// ---------------------------------------------------------------------------
// The library side: a decoder, frame and worker context holding just what the
// post-filters read.

template <typename pixel> struct Harness {
    const Scene &S;
    quolt::DecoderContext *c = nullptr;
    FrameDecodeContext *f = nullptr;
    TileWorkerContext *workers = nullptr;
    quolt::SequenceHeader seq{};
    quolt::FrameHeader hdr{};
    // These vectors own the samples while the Picture structures only point into them, so they
    // must not be resized after make_picture.
    std::vector<std::vector<pixel>> cur_planes, up_planes;
    std::vector<NeighbourContext> above;
    std::vector<uint8_t> tile_row_start;
    std::vector<RestorationUnitArea> lr_units;
    std::vector<LoopFilterMasks> masks;
    void *cdef_buf = nullptr, *lpf_buf = nullptr;

    explicit Harness(const Scene &s) : S(s) {}
    ~Harness() {
        free(cdef_buf);
        free(lpf_buf);
        free(workers);
        free(f);
        free(c);
    }

    static void make_picture(Picture *pic, std::vector<std::vector<pixel>> &planes, int w, int h,
                             int layout, int bpc) {
        // Both sizes are rounded up to whole 128-sample superblocks, and each row gets 64 further
        // samples. Strides are in bytes, so they are divided by the sample size wherever rows are
        // indexed.
        const int aw = (w + 127) & ~127, ah = (h + 127) & ~127;
        pic->stride[0] = (ptrdiff_t)(aw + 64) * (ptrdiff_t)sizeof(pixel);
        pic->stride[1] = layout == LAYOUT_I400 ? 0 : (ptrdiff_t)((aw >> (layout != LAYOUT_I444)) + 64) * (ptrdiff_t)sizeof(pixel);
        pic->width = w, pic->height = h, pic->chroma_layout = layout, pic->bpc = bpc;
        planes.assign(layout == LAYOUT_I400 ? 1 : 3, {});
        for (size_t p = 0; p < planes.size(); p++) {
            const int rows = p ? ah >> (layout == LAYOUT_I420) : ah;
            planes[p].assign((size_t)rows * (pic->stride[p > 0] / sizeof(pixel)), 0);
            pic->data[p] = planes[p].data();
        }
    }

    void setup() {
        const Config &cf = S.cfg;
        const Layout &L = S.L;
        c = quolt_test::zeroed_records<quolt::DecoderContext>();
        f = quolt_test::zeroed_records<FrameDecodeContext>();
        workers = quolt_test::zeroed_records<TileWorkerContext>((size_t)cf.n_workers);
        c->n_workers = (unsigned)cf.n_workers;
        c->workers = workers;
        c->filter_enable_mask = cf.filter_mask;
        for (int i = 0; i < cf.n_workers; i++) workers[i].decoder = c, workers[i].frame = f;
        f->decoder = c;

        // Kernel tables are kept per depth: 0 for 8 bits, 1 for 10 and 2 for 12.
        const int k = cf.bpc == 8 ? 0 : cf.bpc == 10 ? 1 : 2;
        f->kernels = &c->kernels[k];
        KernelTables<pixel> *const kt = quolt_kernel_tables<pixel>(f->kernels);
        if constexpr (sizeof(pixel) == 1) {
            quolt_loop_filter_dsp_init_8bpc(&kt->loop_filter);
            quolt_cdef_dsp_init_8bpc(&kt->cdef);
            quolt_loop_restoration_dsp_init_8bpc(&kt->loop_restoration, 8);
            quolt_mc_dsp_init_8bpc(&kt->mc);
        } else {
            quolt_loop_filter_dsp_init_16bpc(&kt->loop_filter);
            quolt_cdef_dsp_init_16bpc(&kt->cdef);
            quolt_loop_restoration_dsp_init_16bpc(&kt->loop_restoration, cf.bpc);
            quolt_mc_dsp_init_16bpc(&kt->mc);
        }
        Checked<pixel>::install(kt);
        // Drops the buffers and any fault of the previous case. It has to come before the first
        // g_ranges.add below.
        g_ranges = Ranges{};

        seq.use_128x128_superblock = cf.sb128;
        seq.enable_cdef = cf.enable_cdef;
        hdr.frame_width[0] = cf.width, hdr.frame_width[1] = cf.upscaled_width;
        hdr.frame_height = cf.height;
        hdr.superres_params.superres_enabled = cf.width != cf.upscaled_width;
        quolt::LoopFilterParams &lf = hdr.loop_filter_params;
        lf.loop_filter_level[0] = cf.lf_level[0], lf.loop_filter_level[1] = cf.lf_level[1];
        lf.loop_filter_level_u = cf.lf_level[2], lf.loop_filter_level_v = cf.lf_level[3];
        lf.loop_filter_sharpness = cf.sharpness;
        hdr.cdef_params.cdef_damping = cf.cdef_damping;
        hdr.cdef_params.cdef_bits = cf.cdef_bits;
        for (int i = 0; i < 8; i++)
            hdr.cdef_params.cdef_y_strength[i] = cf.cdef_y[i], hdr.cdef_params.cdef_uv_strength[i] = cf.cdef_uv[i];
        for (int p = 0; p < 3; p++) hdr.restoration_params.lr_type[p] = cf.lr_type[p];
        hdr.restoration_params.lr_unit_shift[0] = cf.lr_shift[0];
        hdr.restoration_params.lr_unit_shift[1] = cf.lr_shift[1];
        quolt::TilingParams &tp = hdr.tiling_params;
        tp.tile_cols = (int)L.tile_col_sb.size() - 1, tp.tile_rows = (int)L.tile_row_sb.size() - 1;
        for (size_t i = 0; i < L.tile_col_sb.size(); i++) tp.col_start_sb[i] = (uint16_t)L.tile_col_sb[i];
        for (size_t i = 0; i < L.tile_row_sb.size(); i++) tp.row_start_sb[i] = (uint16_t)L.tile_row_sb[i];
        f->seq_hdr = &seq;
        f->frame_hdr = &hdr;

        // Geometry.
        f->frame_w4 = L.w4, f->frame_h4 = L.h4, f->frame_bw = L.mi_cols, f->frame_bh = L.mi_rows;
        f->sb128w = L.sb128_cols, f->sb128h = L.sb128_rows;
        f->map_stride = (int)L.level_stride;
        // Superblock size in 4x4 units: 16 units and shift 4 for 64x64, 32 units and shift 5 for
        // 128x128.
        f->sb_shift = 4 + cf.sb128, f->sb_step = 16 << cf.sb128;
        f->sb_rows = (f->frame_bh + f->sb_step - 1) >> f->sb_shift;
        f->bitdepth_max = (1 << cf.bpc) - 1;

        // Pictures: the coded one, and the upscaled one with super-resolution.
        make_picture(&f->cur, cur_planes, cf.width, cf.height, cf.layout, cf.bpc);
        if (cf.width != cf.upscaled_width) {
            make_picture(&f->upscaled_pic.p, up_planes, cf.upscaled_width, cf.height, cf.layout, cf.bpc);
            for (int p = 0; p < 2; p++) {
                const int sh = p && cf.layout != LAYOUT_I444;
                superres_params((cf.width + sh) >> sh, (cf.upscaled_width + sh) >> sh,
                                &f->resize_step[p], &f->resize_start[p]);
            }
        } else {
            // Without super-resolution both pictures share the same samples, so the final output
            // ends up in cur_planes, which is where compare looks for it.
            f->upscaled_pic.p = f->cur;
        }
        for (auto &pl : cur_planes) g_ranges.add(pl.data(), pl.size() * sizeof(pixel));
        for (auto &pl : up_planes) g_ranges.add(pl.data(), pl.size() * sizeof(pixel));
        for (int p = 0; p < 3; p++) {
            // Monochrome frames have no chroma buffers, so the chroma pointers refer to luma
            // rather than being left null.
            const int pp = cf.layout == LAYOUT_I400 ? 0 : p;
            f->plane[p] = f->cur.data[pp];
            f->sr_plane[p] = f->upscaled_pic.p.data[pp];
        }
        for (int p = 0; p < num_planes(cf); p++) {
            const ptrdiff_t st = f->cur.stride[p > 0] / (ptrdiff_t)sizeof(pixel);
            const Plane &in = S.input[p];
            // Copies the full rounded-up area, not just the visible part, because CDEF and
            // upscaling also read samples beyond the visible edge.
            for (int y = 0; y < in.h; y++)
                for (int x = 0; x < in.w; x++) cur_planes[p][(size_t)y * st + x] = (pixel)in.at(y, x);
        }

        // Deblocking records.
        masks = L.masks;
        f->lf_masks = masks.data();
        f->lf_level_map = (uint8_t(*)[4])const_cast<uint8_t *>(L.level_map.data());
        f->tile_edge_tx = const_cast<uint8_t *>(L.tile_edge_tx.data());
        above.assign((size_t)tp.tile_rows * f->sb128w, NeighbourContext{});
        for (int r = 0; r < tp.tile_rows; r++)
            for (int x = 0; x < f->sb128w; x++) {
                NeighbourContext &a = above[(size_t)r * f->sb128w + x];
                for (int i = 0; i < 32; i++) {
                    a.luma_lf_tx[i] = L.tile_bottom_y[r][32 * x + i];
                    const int ci = x * (32 >> L.ss_x) + i;
                    // With subsampled chroma, a 128-wide column has 16 entries of its own, so the
                    // upper half of the array runs into the next column. The bounds test covers
                    // the last one, where nothing follows.
                    a.chroma_lf_tx[i] = ci < (int)L.tile_bottom_uv[r].size() ? L.tile_bottom_uv[r][ci] : 0;
                }
            }
        f->above_ctx = above.data();
        tile_row_start.assign(f->sb_rows, 0);
        // Indexed by superblock row. Only the rows where a later tile row starts get its number;
        // all others stay 0.
        for (int r = 1; r < tp.tile_rows; r++) tile_row_start[tp.row_start_sb[r]] = (uint8_t)r;
        f->tile_row_start = tile_row_start.data();
        quolt_calc_eih(&f->limit_lut, cf.sharpness);

        // CDEF records: strength indices and non-skip columns.
        for (LoopFilterMasks &m : masks) memset(m.cdef_index, -1, 4);
        for (int r = 0; r < L.mi_rows; r += 16)
            for (int cc = 0; cc < L.mi_cols; cc += 16)
                masks[(size_t)(r >> 5) * f->sb128w + (cc >> 5)].cdef_index[((r >> 4) & 1) * 2 + ((cc >> 4) & 1)] =
                    (int8_t)S.cdef_idx[(size_t)(r >> 4) * S.cdef_cols + (cc >> 4)];
        for (int r = 0; r < L.mi_rows; r++)
            for (int cc = 0; cc < L.mi_cols; cc++)
                if (!block_at(L, r, cc).skip) {
                    LoopFilterMasks &m = masks[(size_t)(r >> 5) * f->sb128w + (cc >> 5)];
                    // One bit per 4x4 column, split into two 16-bit halves, with one entry per 8x8
                    // row. Row 5, column 20 sets bit 4 of entry [2][1]. Both 4x4 rows of an 8x8
                    // block are merged by the OR, which matches the all-four-skip test in
                    // ref_cdef.
                    m.noskip_mask[(r & 31) >> 1][(cc & 31) >> 4] |= (uint16_t)(1u << (cc & 15));
                }

        // Restoration units, stored where each unit starts.
        f->restore_planes = (cf.lr_type[0] != 0) | (cf.lr_type[1] != 0) << 1 | (cf.lr_type[2] != 0) << 2;
        f->upscaled_sb128w = (cf.upscaled_width + 127) >> 7;
        lr_units.assign((size_t)f->upscaled_sb128w * f->sb128h, RestorationUnitArea{});
        for (int p = 0; p < 3; p++)
            for (size_t i = 0; i < S.units[p].size(); i++)
                for (size_t j = 0; j < S.units[p][i].size(); j++) {
                    const LrUnit &u = S.units[p][i][j];
                    const int unit = 1 << cf.lr_shift[p > 0];
                    // Unit positions are turned into luma samples to find the 64x64 slot where the
                    // unit starts. In 4:2:0 with chroma units of 32, unit row 1 starts at luma row
                    // 64 and goes into the lower half of the first 128x128 record.
                    const int Y = ((int)i * unit) << ssy(cf, p), X = ((int)j * unit) << ssx(cf, p);
                    RestorationUnitParams &d = lr_units[(size_t)(Y >> 7) * f->upscaled_sb128w + (X >> 7)]
                                                   .lr[p][((Y >> 6) & 1) * 2 + ((X >> 6) & 1)];
                    d.type = (uint8_t)u.type;
                    for (int t = 0; t < 3; t++) d.wiener_v[t] = (int8_t)u.wv[t], d.wiener_h[t] = (int8_t)u.wh[t];
                    d.sgr_set = (uint8_t)u.set;
                    d.sgr_xqd[0] = (int8_t)u.xqd[0], d.sgr_xqd[1] = (int8_t)u.xqd[1];
                }
        f->lr_units = lr_units.data();

        // Line buffers, laid out as frame initialisation lays them out.
        const int several = cf.n_workers > 1, resize = cf.width != cf.upscaled_width;
        {
            const ptrdiff_t ys = f->cur.stride[0], uvs = f->cur.stride[1];
            // Per superblock row, there are 4 luma lines and 8 chroma lines: two sets of 2 lines
            // for each plane. The pointers set below refer to the first superblock row.
            const size_t ay = (size_t)ys * f->sb_rows * 4, auv = (size_t)uvs * f->sb_rows * 8;
            const int need = several && resize;
            // The total is rounded up to a multiple of 32, because aligned_alloc expects the size
            // to be a multiple of the alignment.
            const size_t sz = ((ay + auv) * (need ? 2 : 1) + 64 + 31) & ~(size_t)31;
            cdef_buf = aligned_alloc(32, sz);
            // The rows proper, without the slack around them.
            g_ranges.add((uint8_t *)cdef_buf + 32, (ay + auv) * (need ? 2 : 1));
            uint8_t *p = (uint8_t *)cdef_buf + 32;
            f->cdef_line[0][0] = p;
            f->cdef_line[1][0] = p + 2 * ys;
            p += ay;
            f->cdef_line[0][1] = p;
            f->cdef_line[0][2] = p + 2 * uvs;
            f->cdef_line[1][1] = p + 4 * uvs;
            f->cdef_line[1][2] = p + 6 * uvs;
            p += auv;
            // Several workers combined with super-resolution need a second set of lines, which is
            // why the size is doubled for that case alone.
            if (need) {
                f->cdef_lpf_line[0] = p;
                p += ay;
                f->cdef_lpf_line[1] = p;
                p += auv / 2;
                f->cdef_lpf_line[2] = p;
            }
        }
        {
            const ptrdiff_t uys = f->upscaled_pic.p.stride[0], uuvs = f->upscaled_pic.p.stride[1];
            // The number of saved lines depends on whether several workers are used, so the
            // allocation must follow the same helper as the drivers.
            const int n = quolt_lpf_line_rows(several, f->sb_rows, cf.sb128);
            const size_t ay = (size_t)uys * n, auv = (size_t)uuvs * n * 2;
            lpf_buf = aligned_alloc(64, (ay + auv + 128 + 63) & ~(size_t)63);
            g_ranges.add((uint8_t *)lpf_buf + 64, ay + auv);
            uint8_t *p = (uint8_t *)lpf_buf + 64;
            f->lpf_line[0] = p;
            p += ay;
            f->lpf_line[1] = p;
            p += auv / 2;
            f->lpf_line[2] = p;
        }
    }

    void run() {
        // A single worker runs the combined step row by row, so later rows meet neighbours that
        // are already filtered. That exercises the saved lines in a different order from the
        // step-by-step path below.
        if (S.cfg.n_workers == 1) {
            for (int sby = 0; sby < f->sb_rows; sby++) {
                if constexpr (sizeof(pixel) == 1) quolt_filter_sbrow_8bpc(&workers[0], sby);
                else quolt_filter_sbrow_16bpc(&workers[0], sby);
            }
            return;
        }
        // Several workers: each step over all rows before the next step, an
        // order the row dependencies allow.
        const int sr = hdr.frame_width[0] != hdr.frame_width[1];
        for (int sby = 0; sby < f->sb_rows; sby++) {
            if constexpr (sizeof(pixel) == 1) quolt_filter_sbrow_deblock_cols_8bpc(f, sby);
            else quolt_filter_sbrow_deblock_cols_16bpc(f, sby);
        }
        // Starts only after the column step has finished for all rows, which gives the same order
        // as the two passes in ref_deblock.
        for (int sby = 0; sby < f->sb_rows; sby++) {
            if constexpr (sizeof(pixel) == 1) quolt_filter_sbrow_deblock_rows_8bpc(f, sby);
            else quolt_filter_sbrow_deblock_rows_16bpc(f, sby);
        }
        if (seq.enable_cdef)
            for (int sby = f->sb_rows - 1; sby >= 0; sby--) {
                // Rows in reverse order: each task reads only its own rows and
                // the saved lines.
                TileWorkerContext *const tc = &workers[sby % S.cfg.n_workers];
                if constexpr (sizeof(pixel) == 1) quolt_filter_sbrow_cdef_8bpc(tc, sby);
                else quolt_filter_sbrow_cdef_16bpc(tc, sby);
            }
        // Has to follow CDEF and precede restoration, since restoration works on the upscaled
        // picture.
        if (sr)
            for (int sby = 0; sby < f->sb_rows; sby++) {
                if constexpr (sizeof(pixel) == 1) quolt_filter_sbrow_resize_8bpc(f, sby);
                else quolt_filter_sbrow_resize_16bpc(f, sby);
            }
        if (f->restore_planes)
            for (int sby = f->sb_rows - 1; sby >= 0; sby--) {
                if constexpr (sizeof(pixel) == 1) quolt_filter_sbrow_lr_8bpc(f, sby);
                else quolt_filter_sbrow_lr_16bpc(f, sby);
            }
    }

    // First mismatch of the visible output against the reference, or empty.
    std::string compare(const Frame &want) const {
        const Picture *const out = &f->upscaled_pic.p;
        const auto &planes = S.cfg.width != S.cfg.upscaled_width ? up_planes : cur_planes;
        for (int p = 0; p < num_planes(S.cfg); p++) {
            // Only the visible size is compared, rounded up for subsampled chroma. Samples in the
            // padding up to whole blocks may differ from the reference.
            const int w = (out->width + ssx(S.cfg, p)) >> ssx(S.cfg, p);
            const int h = (out->height + ssy(S.cfg, p)) >> ssy(S.cfg, p);
            const ptrdiff_t st = out->stride[p > 0] / (ptrdiff_t)sizeof(pixel);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const int got = planes[p][(size_t)y * st + x], exp = want[p].at(y, x);
                    if (got != exp)
                        return "plane " + std::to_string(p) + " y " + std::to_string(y) + " x " +
                               std::to_string(x) + ": got " + std::to_string(got) + " want " +
                               std::to_string(exp);
                }
        }
        return "";
    }
};

std::string describe(const Config &c, int tc, int tr) {
    char b[400];
    snprintf(b, sizeof(b),
             "%dx%d (upscaled %d) layout %d bpc %d sb128 %d workers %d tiles %dx%d lf %d,%d,%d,%d "
             "sharp %d cdef %d lr %d%d%d shift %d,%d mask %d",
             c.width, c.height, c.upscaled_width, c.layout, c.bpc, c.sb128, c.n_workers, tc, tr,
             c.lf_level[0], c.lf_level[1], c.lf_level[2], c.lf_level[3], c.sharpness, c.enable_cdef,
             c.lr_type[0], c.lr_type[1], c.lr_type[2], c.lr_shift[0], c.lr_shift[1], c.filter_mask);
    return b;
}

Config random_config(Rng &rng, int bpc) {
    Config c{};
    static const int layouts[4] = {LAYOUT_I420, LAYOUT_I422, LAYOUT_I444, LAYOUT_I400};
    c.layout = layouts[rng.range(0, 3)];
    c.bpc = bpc;
    c.sb128 = rng.range(0, 2) == 0;
    c.n_workers = rng.range(0, 1) ? 2 : 1;
    c.width = rng.range(16, 260);
    c.height = rng.range(8, 280);
    c.upscaled_width = c.width;
    if (rng.range(0, 3) == 0) {
        // Super-resolution: the coded width is the upscaled one scaled by 8/d.
        const int d = rng.range(9, 16);
        // For an upscaled width of 200 and d = 12 the coded width is (1600 + 6) / 12 = 133. The
        // lower bound of 16 applies to narrow frames.
        c.upscaled_width = rng.range(24, 300);
        c.width = std::max(16, (c.upscaled_width * 8 + d / 2) / d);
        if (c.width >= c.upscaled_width) c.upscaled_width = c.width + 4;
    }
    for (int i = 0; i < 4; i++) c.lf_level[i] = rng.range(0, 3) ? rng.range(1, 63) : 0;
    c.sharpness = rng.range(0, 7);
    c.enable_cdef = rng.range(0, 3) != 0;
    c.cdef_damping = rng.range(3, 6);
    c.cdef_bits = rng.range(0, 3);
    for (int i = 0; i < 8; i++) {
        c.cdef_y[i] = rng.range(0, 63);
        c.cdef_uv[i] = c.layout == LAYOUT_I400 ? 0 : rng.range(0, 63);
    }
    for (int p = 0; p < 3; p++) c.lr_type[p] = (p && c.layout == LAYOUT_I400) ? 0 : rng.range(0, 2) != 0;
    // Units are at least 64 luma samples, or 128 with 128x128 superblocks, so a unit is never
    // smaller than a superblock. Only 4:2:0 chroma may use units one step smaller.
    c.lr_shift[0] = rng.range(6 + c.sb128, 8);
    c.lr_shift[1] = c.lr_shift[0] - (c.layout == LAYOUT_I420 ? rng.range(0, 1) : 0);
    c.filter_mask = rng.range(0, 4) ? 7 : rng.range(0, 7);
    return c;
}

template <typename pixel> void run_case(Rng &rng, const Config &cfg, int tc, int tr) {
    const Scene S = make_scene(rng, cfg, tc, tr);
    Frame deblocked = S.input;
    ref_deblock(S, deblocked);
    Frame cdef;
    ref_cdef(S, deblocked, cdef);
    // Both the deblocked and the CDEF frame are upscaled, because restoration reads the first
    // outside each stripe and the second inside it.
    const Frame up_dbk = ref_upscale(S, deblocked), up_cdef = ref_upscale(S, cdef);
    Frame want;
    ref_lr(S, up_dbk, up_cdef, want);

    Harness<pixel> H(S);
    H.setup();
    H.run();
    // Checked before the samples, since a pointer outside the buffers explains a mismatch better
    // than the first differing sample does. The tile counts printed are those of the layout, which
    // may be lower than requested.
    ASSERT_EQ(g_ranges.fault, "") << "outside every buffer; "
                                  << describe(cfg, (int)S.L.tile_col_sb.size() - 1,
                                              (int)S.L.tile_row_sb.size() - 1);
    const std::string diff = H.compare(want);
    ASSERT_EQ(diff, "") << describe(cfg, (int)S.L.tile_col_sb.size() - 1, (int)S.L.tile_row_sb.size() - 1);
}

TEST(PostFilter, RandomFramesMatchTheFilterProcesses8Bit) {
    // A fixed seed keeps the cases repeatable. All draws come from this one generator, so adding
    // or removing a draw anywhere in scene creation changes every later case.
    Rng rng(0x5eed0001);
    for (int it = 0; it < 100; it++) {
        const Config c = random_config(rng, 8);
        run_case<uint8_t>(rng, c, rng.range(1, 4), rng.range(1, 3));
        // ASSERT_EQ only returns from run_case, so the loop has to stop itself after the first
        // failing frame.
        if (HasFatalFailure()) return;
    }
}

TEST(PostFilter, RandomFramesMatchTheFilterProcesses16Bit) {
    Rng rng(0x5eed0002);
    for (int it = 0; it < 60; it++) {
        // Even iterations use 10 bits and odd ones 12, so both depths get 30 frames.
        const Config c = random_config(rng, it & 1 ? 12 : 10);
        run_case<uint16_t>(rng, c, rng.range(1, 4), rng.range(1, 3));
        if (HasFatalFailure()) return;
    }
}

} // namespace
