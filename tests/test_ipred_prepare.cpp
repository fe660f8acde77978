// Intra edge preparation: the edge array and the kernel choice against the
// AV1 rules for the above row, the left column and the corner (availability,
// replacement of missing samples, limits at the frame and tile edges, the
// corner filter), on a table of cases and on random positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame_types.h"
#include "ipred.h"
#include "levels.h"
#include "recon.h"
#include "support/rng.h"

namespace {

using Rng = quolt_test::SplitMix;

// One transform to predict, in 4x4 units of its plane.
struct EdgeCase {
    const char *name;
    int bits;                    // 8, 10 or 12
    int x, y, tw, th;            // transform position and size
    int col_start, row_start;    // the tile's first column and row
    int x_end, y_end;            // the tile's ends (clipped to the frame)
    int top_right, bottom_left;  // the neighbours there are decoded
    int mode, delta;             // coded IntraMode and angle delta
    int sb_row;                  // the top is a superblock boundary: the saved row
    int filter_edge;
    int kernel;                  // expected IntraKernelMode
};

// Mode_To_Angle of the AV1 text for VERT_PRED .. VERT_LEFT_PRED.
const int mode_to_angle[9] = {0, 90, 180, 45, 135, 113, 157, 203, 67};

// The picture (or saved row) as the AV1 process reads it: CurrFrame before
// the loop filters.
struct Plane {
    int w, h; // samples
    std::vector<uint16_t> px;
    uint16_t at(int x, int y) const { return px[(size_t)y * w + x]; }
};

// AboveRow[-1 .. w + h - 1] and LeftCol[-1 .. w + h - 1] of the AV1 intra
// prediction process, corner filter included.
struct RefEdges {
    std::vector<int> above, left; // index i + 1
    int A(int i) const { return above[(size_t)(i + 1)]; }
    int L(int i) const { return left[(size_t)(i + 1)]; }
};

RefEdges ref_edges(const Plane &cur, const EdgeCase &c, int haveLeft, int haveAbove) {
    const int w = 4 * c.tw, h = 4 * c.th, x = 4 * c.x, y = 4 * c.y;
    const int maxX = 4 * c.x_end - 1, maxY = 4 * c.y_end - 1;
    const int haveAboveRight = c.top_right && c.x + c.tw < c.x_end;
    const int haveBelowLeft = c.bottom_left && c.y + c.th < c.y_end;
    const int BitDepth = c.bits;
    RefEdges e;
    e.above.assign((size_t)(w + h + 1), 0);
    e.left.assign((size_t)(w + h + 1), 0);
    for (int i = 0; i < w + h; i++) {
        int v;
        if (!haveAbove && haveLeft)
            v = cur.at(x - 1, y);
        else if (!haveAbove && !haveLeft)
            v = (1 << (BitDepth - 1)) - 1;
        else {
            const int aboveLimit = std::min(maxX, x + (haveAboveRight ? 2 * w : w) - 1);
            v = cur.at(std::min(aboveLimit, x + i), y - 1);
        }
        e.above[(size_t)i + 1] = v;
    }
    for (int i = 0; i < w + h; i++) {
        int v;
        if (!haveLeft && haveAbove)
            v = cur.at(x, y - 1);
        else if (!haveLeft && !haveAbove)
            v = (1 << (BitDepth - 1)) + 1;
        else {
            const int leftLimit = std::min(maxY, y + (haveBelowLeft ? 2 * h : h) - 1);
            v = cur.at(x - 1, std::min(leftLimit, y + i));
        }
        e.left[(size_t)i + 1] = v;
    }
    int corner;
    if (haveAbove && haveLeft)
        corner = cur.at(x - 1, y - 1);
    else if (haveAbove)
        corner = cur.at(x, y - 1);
    else if (haveLeft)
        corner = cur.at(x - 1, y);
    else
        corner = 1 << (BitDepth - 1);
    if (c.mode >= VERT_PRED && c.mode <= VERT_LEFT_PRED && c.filter_edge) {
        const int pAngle = mode_to_angle[c.mode] + 3 * c.delta;
        if (pAngle > 90 && pAngle < 180 && w + h >= 24)
            corner = (e.left[1] * 5 + corner * 6 + e.above[1] * 5 + 8) >> 4;
    }
    e.above[0] = e.left[0] = corner;
    return e;
}

// The edges each kernel reads.
struct Needs {
    int left, top, topleft, topright, bottomleft;
};
Needs needs_of(int kernel) {
    switch (kernel) {
    case IPRED_DC: case IPRED_SMOOTH: case IPRED_SMOOTH_V: case IPRED_SMOOTH_H: return {1, 1, 0, 0, 0};
    case IPRED_V: case IPRED_DC_TOP: return {0, 1, 0, 0, 0};
    case IPRED_H: case IPRED_DC_LEFT: return {1, 0, 0, 0, 0};
    case IPRED_Z1: return {0, 1, 1, 1, 0};
    case IPRED_Z2: case IPRED_PAETH: case IPRED_FILTER: return {1, 1, 1, 0, 0};
    case IPRED_Z3: return {1, 0, 1, 0, 1};
    default: return {0, 0, 0, 0, 0};
    }
}

template <typename pixel> int prepare(const EdgeCase &c, const pixel *dst, ptrdiff_t stride,
                                      const pixel *top_sb, int *angle, pixel *topleft) {
    const int bitdepth_max = (1 << c.bits) - 1;
    const int flags = (c.top_right ? 1 : 0) | (c.bottom_left ? 8 : 0);
    if constexpr (sizeof(pixel) == 1)
        return quolt_prepare_intra_edges_8bpc(c.x, c.x > c.col_start, c.y, c.y > c.row_start,
                                              c.x_end, c.y_end, flags, dst, stride, top_sb, c.mode,
                                              angle, c.tw, c.th, c.filter_edge, topleft, bitdepth_max);
    else
        return quolt_prepare_intra_edges_16bpc(c.x, c.x > c.col_start, c.y, c.y > c.row_start,
                                               c.x_end, c.y_end, flags, dst, stride, top_sb, c.mode,
                                               angle, c.tw, c.th, c.filter_edge, topleft,
                                               bitdepth_max);
}

// Runs one case on a random picture; the picture row above a superblock
// boundary holds different ("filtered") samples than the saved row. Returns
// the kernel chosen; checks every edge sample the kernel reads.
template <typename pixel> int check_case(const EdgeCase &c, Rng &r) {
    const int pw = 4 * c.x_end + 64, ph = 4 * c.y_end + 64;
    const int maxv = (1 << c.bits) - 1;
    std::vector<pixel> pic((size_t)pw * ph);
    for (auto &v : pic) v = (pixel)r.below(maxv + 1);
    std::vector<pixel> saved((size_t)pw);
    for (auto &v : saved) v = (pixel)r.below(maxv + 1);
    const ptrdiff_t stride = (ptrdiff_t)(pw * sizeof(pixel));
    const pixel *const dst = &pic[(size_t)(4 * c.y) * pw + 4 * c.x];
    const int have_left = c.x > c.col_start, have_top = c.y > c.row_start;
    const pixel *const top_sb = c.sb_row && have_top ? saved.data() : nullptr;

    // What the AV1 process reads: the picture, with the saved row in place of
    // the row above a superblock boundary.
    Plane cur{pw, ph, {}};
    cur.px.assign(pic.begin(), pic.end());
    if (top_sb)
        for (int i = 0; i < pw; i++) cur.px[(size_t)(4 * c.y - 1) * pw + i] = saved[(size_t)i];
    const RefEdges e = ref_edges(cur, c, have_left, have_top);

    alignas(16) pixel buf[257 + 64];
    const pixel fill = (pixel)(maxv - 3);
    for (auto &v : buf) v = fill;
    pixel *const topleft = buf + 128;
    int angle = c.delta;
    const int kernel = prepare<pixel>(c, dst, stride, top_sb, &angle, topleft);
    if (c.mode >= VERT_PRED && c.mode <= VERT_LEFT_PRED) {
        EXPECT_EQ(angle, mode_to_angle[c.mode] + 3 * c.delta) << c.name;
    }

    const int w = 4 * c.tw, h = 4 * c.th;
    const Needs n = needs_of(kernel);
    for (int i = 0; n.top && i < w; i++) EXPECT_EQ(topleft[1 + i], e.A(i)) << c.name << " top " << i;
    for (int i = w; n.topright && i < w + std::min(w, h); i++)
        EXPECT_EQ(topleft[1 + i], e.A(i)) << c.name << " above-right " << i;
    for (int i = 0; n.left && i < h; i++) EXPECT_EQ(topleft[-1 - i], e.L(i)) << c.name << " left " << i;
    for (int i = h; n.bottomleft && i < h + std::min(w, h); i++)
        EXPECT_EQ(topleft[-1 - i], e.L(i)) << c.name << " below-left " << i;
    if (n.topleft) {
        EXPECT_EQ(topleft[0], e.A(-1)) << c.name << " top-left";
    }
    if (kernel == IPRED_DC_128) { // needs nothing: the array stays untouched
        for (size_t i = 0; i < sizeof buf / sizeof buf[0]; i++) EXPECT_EQ(buf[i], fill) << c.name;
    }
    return kernel;
}

// Tile: columns 16..48, rows 16..48 (4x4 units) unless noted; 8-bit.
const EdgeCase kCases[] = {
    // name                                 bits  x   y  tw th  cs  rs  xe  ye tr bl mode                 d  sb fe kernel
    {"paeth at the tile's top-left corner", 8, 16, 16, 2, 2, 16, 16, 48, 48, 1, 1, PAETH_PRED, 0, 0, 1, IPRED_DC_128},
    {"paeth without left",                  8, 16, 20, 2, 2, 16, 16, 48, 48, 1, 1, PAETH_PRED, 0, 0, 1, IPRED_V},
    {"paeth without top",                   8, 20, 16, 2, 2, 16, 16, 48, 48, 1, 1, PAETH_PRED, 0, 0, 1, IPRED_H},
    {"paeth with both",                     8, 20, 20, 2, 2, 16, 16, 48, 48, 1, 1, PAETH_PRED, 0, 0, 1, IPRED_PAETH},
    {"dc without edges",                    8, 16, 16, 4, 4, 16, 16, 48, 48, 0, 0, DC_PRED, 0, 0, 1, IPRED_DC_128},
    {"dc top only",                         8, 16, 20, 4, 2, 16, 16, 48, 48, 0, 0, DC_PRED, 0, 0, 1, IPRED_DC_TOP},
    {"dc left only",                        8, 20, 16, 1, 4, 16, 16, 48, 48, 0, 0, DC_PRED, 0, 0, 1, IPRED_DC_LEFT},
    {"dc both",                             8, 20, 20, 8, 8, 16, 16, 48, 48, 0, 0, DC_PRED, 0, 0, 1, IPRED_DC},
    {"87 degrees with a top row",           8, 20, 20, 2, 2, 16, 16, 48, 48, 1, 0, VERT_PRED, -1, 0, 1, IPRED_Z1},
    {"87 degrees without a top row",        8, 20, 16, 2, 2, 16, 16, 48, 48, 1, 0, VERT_PRED, -1, 0, 1, IPRED_V},
    {"93 degrees",                          8, 20, 20, 2, 2, 16, 16, 48, 48, 1, 0, VERT_PRED, 1, 0, 1, IPRED_Z2},
    {"203 degrees without left",            8, 16, 20, 2, 2, 16, 16, 48, 48, 0, 1, HOR_UP_PRED, 0, 0, 1, IPRED_H},
    {"203 degrees without left or top",     8, 16, 16, 2, 2, 16, 16, 48, 48, 0, 1, HOR_UP_PRED, 0, 0, 1, IPRED_H},
    {"203 degrees with a below-left",       8, 20, 20, 2, 2, 16, 16, 48, 48, 0, 1, HOR_UP_PRED, 0, 0, 1, IPRED_Z3},
    {"below-left cut at the tile bottom",   8, 20, 44, 2, 2, 16, 16, 48, 47, 0, 1, HOR_UP_PRED, 0, 0, 1, IPRED_Z3},
    {"below-left not decoded",              8, 20, 20, 4, 4, 16, 16, 48, 48, 0, 0, HOR_UP_PRED, 2, 0, 1, IPRED_Z3},
    {"180 degrees",                         8, 20, 20, 2, 2, 16, 16, 48, 48, 0, 0, HOR_PRED, 0, 0, 1, IPRED_H},
    {"above-right at the tile right edge",  8, 44, 20, 4, 4, 16, 16, 48, 48, 1, 0, DIAG_DOWN_LEFT_PRED, 0, 0, 1, IPRED_Z1},
    {"above-right cut by the frame edge",   8, 40, 20, 4, 4, 16, 16, 46, 48, 1, 0, DIAG_DOWN_LEFT_PRED, 0, 0, 1, IPRED_Z1},
    {"top row ends at the frame edge",      8, 40, 20, 4, 4, 16, 16, 42, 48, 1, 0, DIAG_DOWN_LEFT_PRED, 1, 0, 1, IPRED_Z1},
    {"above-right not decoded",             8, 20, 20, 4, 2, 16, 16, 48, 48, 0, 0, VERT_LEFT_PRED, 0, 0, 1, IPRED_Z1},
    {"left column ends at the frame edge",  8, 20, 44, 4, 4, 16, 16, 48, 46, 0, 0, SMOOTH_PRED, 0, 0, 1, IPRED_SMOOTH},
    {"top from the saved row",              8, 20, 32, 4, 4, 16, 16, 48, 48, 1, 1, VERT_LEFT_PRED, -2, 1, 1, IPRED_Z1},
    {"z2 from the saved row",               8, 20, 32, 2, 4, 16, 16, 48, 48, 1, 1, DIAG_DOWN_RIGHT_PRED, 0, 1, 1, IPRED_Z2},
    {"corner filter 8x16",                  8, 20, 20, 2, 4, 16, 16, 48, 48, 0, 0, DIAG_DOWN_RIGHT_PRED, 0, 0, 1, IPRED_Z2},
    {"corner filter 16x8",                  8, 20, 20, 4, 2, 16, 16, 48, 48, 0, 0, VERT_RIGHT_PRED, 0, 0, 1, IPRED_Z2},
    {"no corner filter 4x16",               8, 20, 20, 1, 4, 16, 16, 48, 48, 0, 0, HOR_DOWN_PRED, 0, 0, 1, IPRED_Z2},
    {"no corner filter 16x4",               8, 20, 20, 4, 1, 16, 16, 48, 48, 0, 0, HOR_DOWN_PRED, 0, 0, 1, IPRED_Z2},
    {"no corner filter 8x8",                8, 20, 20, 2, 2, 16, 16, 48, 48, 0, 0, HOR_DOWN_PRED, 0, 0, 1, IPRED_Z2},
    {"no corner filter when disabled",      8, 20, 20, 4, 4, 16, 16, 48, 48, 0, 0, DIAG_DOWN_RIGHT_PRED, 0, 0, 0, IPRED_Z2},
    {"filter intra",                        8, 20, 20, 4, 4, 16, 16, 48, 48, 1, 1, 13, 3, 0, 1, IPRED_FILTER},
    {"10-bit without neighbours",           10, 16, 16, 2, 2, 16, 16, 48, 48, 0, 0, DIAG_DOWN_RIGHT_PRED, 0, 0, 1, IPRED_Z2},
    {"12-bit without neighbours",           12, 16, 16, 4, 4, 16, 16, 48, 48, 0, 0, SMOOTH_V_PRED, 0, 0, 1, IPRED_SMOOTH_V},
    {"12-bit paeth without left",           12, 16, 20, 4, 4, 16, 16, 48, 48, 0, 0, PAETH_PRED, 0, 0, 1, IPRED_V},
    // Chroma of 4:2:0 and 4:2:2 frames: plane units, ends halved (an odd
    // number of 4x4 columns when the luma width in 8x8 blocks is odd).
    {"4:2:0 chroma at the right frame edge", 8, 4, 4, 2, 2, 0, 0, 5, 6, 1, 1, DIAG_DOWN_LEFT_PRED, 0, 0, 1, IPRED_Z1},
    {"4:2:0 chroma at the bottom frame edge", 10, 4, 6, 2, 2, 0, 0, 8, 7, 1, 1, HOR_UP_PRED, 0, 0, 1, IPRED_Z3},
    {"4:2:2 chroma, tall, next tile column", 8, 8, 8, 2, 4, 8, 0, 13, 20, 1, 1, DIAG_DOWN_LEFT_PRED, 0, 0, 1, IPRED_Z1},
};

template <typename pixel> void run_table(int bits_lo, int bits_hi) {
    Rng r(0xED6E);
    for (const EdgeCase &c : kCases) {
        if (c.bits < bits_lo || c.bits > bits_hi) continue;
        const int kernel = check_case<pixel>(c, r);
        EXPECT_EQ(kernel, c.kernel) << c.name;
    }
}

} // namespace

TEST(IntraEdges, TableOfCases8bpc) { run_table<uint8_t>(8, 8); }
TEST(IntraEdges, TableOfCases16bpc) { run_table<uint16_t>(10, 12); }

// Random positions, sizes, tile and frame ends, availability and modes, with
// the edge values checked against the AV1 derivation.
TEST(IntraEdges, RandomPositionsMatchTheAv1Edges) {
    Rng r(0x1A7E);
    static const int sizes[][2] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {16, 16}, {1, 2}, {2, 1},
                                   {2, 4}, {4, 2}, {4, 8},  {8, 4}, {1, 4},  {4, 1}, {2, 8},
                                   {8, 2}, {4, 16}, {16, 4}, {8, 16}, {16, 8}};
    for (int k = 0; k < 4000; k++) {
        EdgeCase c{};
        c.name = "random";
        static const int bits[3] = {8, 10, 12};
        c.bits = bits[r.below(3)];
        const int *s = sizes[r.below(19)];
        c.tw = s[0];
        c.th = s[1];
        c.col_start = 16 * r.below(3);
        c.row_start = 16 * r.below(3);
        c.x = c.col_start + c.tw * r.below(32 / c.tw);
        c.y = c.row_start + c.th * r.below(32 / c.th);
        c.x_end = c.x + 1 + r.below(40);
        c.y_end = c.y + 1 + r.below(40);
        c.top_right = r.below(2);
        c.bottom_left = r.below(2);
        c.mode = r.below(14);
        c.delta = c.mode == 13 ? r.below(5) : r.below(7) - 3;
        c.sb_row = r.below(3) == 0;
        c.filter_edge = r.below(2);
        if (c.bits == 8)
            check_case<uint8_t>(c, r);
        else
            check_case<uint16_t>(c, r);
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "case " << k << ": x " << c.x << " y " << c.y << " " << 4 * c.tw << "x"
                          << 4 * c.th << " ends " << c.x_end << "," << c.y_end << " mode "
                          << c.mode << " delta " << c.delta;
            return;
        }
    }
}

// The backup after a superblock row copies the row's last sample row, over
// the tile's columns only, into the saved row of that superblock row, in
// every plane the layout has; nothing else of the saved rows changes.
TEST(IntraEdges, BackupSavesTheLastRowOfTheTile) {
    struct Case {
        int layout, sb_shift, sby, col_start, col_end;
    };
    const Case cases[] = {
        {LAYOUT_I420, 4, 1, 16, 48}, {LAYOUT_I422, 4, 2, 0, 30}, {LAYOUT_I444, 5, 1, 32, 62},
        {LAYOUT_I400, 5, 0, 0, 64},  {LAYOUT_I420, 5, 2, 0, 22},
    };
    static FrameDecodeContext f;
    static TileDecodeState ts;
    static TileWorkerContext t;
    Rng r(0xBAC);
    for (const Case &c : cases) {
        const int W = 256, H = 3 * 128 + 8, sb128w = 2, rows = 3;
        const int ss_hor = c.layout != LAYOUT_I444, ss_ver = c.layout == LAYOUT_I420;
        std::vector<uint16_t> planes[3], saved[3];
        for (int p = 0; p < 3; p++) {
            planes[p].resize((size_t)W * H);
            for (auto &v : planes[p]) v = (uint16_t)r.below(1024);
            saved[p].assign((size_t)rows * sb128w * 128, 7);
            f.cur.data[p] = c.layout || !p ? planes[p].data() : nullptr;
            f.ipred_edge[p] = saved[p].data();
        }
        const std::vector<uint16_t> before[3] = {saved[0], saved[1], saved[2]};
        f.cur.stride[0] = f.cur.stride[1] = W * 2;
        f.cur.chroma_layout = c.layout;
        f.sb_shift = c.sb_shift;
        f.sb_step = 1 << c.sb_shift;
        f.sb128w = sb128w;
        ts.col_start = c.col_start;
        ts.col_end = c.col_end;
        t.frame = &f;
        t.tile = &ts;
        t.by = c.sby << c.sb_shift;
        quolt_backup_ipred_edge_16bpc(&t);
        for (int p = 0; p < 3; p++) {
            const int sh = p ? ss_hor : 0, sv = p ? ss_ver : 0;
            const int row = ((4 * (t.by + f.sb_step)) >> sv) - 1;
            const size_t off = (size_t)c.sby * sb128w * 128;
            for (size_t i = 0; i < saved[p].size(); i++) {
                const int x = (int)(i - off);
                const bool copied = (c.layout || !p) && i >= off && x >= (4 * c.col_start) >> sh &&
                                    x < (4 * c.col_end) >> sh;
                const uint16_t want = copied ? planes[p][(size_t)row * W + x] : before[p][i];
                ASSERT_EQ(saved[p][i], want) << "layout " << c.layout << " plane " << p << " at " << i;
            }
        }
    }
}
