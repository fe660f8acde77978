// Deblocking kernels against a direct transcription of the AV1 sample
// filtering process (filter masks, narrow and wide filters) and of the
// edge-by-edge level selection, at 8, 10 and 12 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "loopfilter.h"
#include "support/rng.h"

namespace {

using quolt_test::Rng;

static int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
static int Round2(int x, int n) { return n ? (x + (1 << (n - 1))) >> n : x; }

// ---- reference: the AV1 sample filtering process, on a plane of ints ------
struct RefPlane {
    std::vector<int> px;
    int stride;
    int &at(int y, int x) { return px[(size_t)y * stride + x]; }
};

struct RefFilter {
    RefPlane &CurrFrame;
    int BitDepth;

    void filter_mask(int x, int y, int plane, int limit, int blimit, int thresh, int dx, int dy,
                     int filterSize, int &hevMask, int &filterMask, int &flatMask, int &flatMask2) {
        auto S = [&](int k) { return CurrFrame.at(y + dy * k, x + dx * k); };
        const int q0 = S(0), q1 = S(1), q2 = S(2), q3 = S(3);
        const int p0 = S(-1), p1 = S(-2), p2 = S(-3), p3 = S(-4);
        hevMask = 0;
        const int threshBd = thresh << (BitDepth - 8);
        hevMask |= (abs(p1 - p0) > threshBd);
        hevMask |= (abs(q1 - q0) > threshBd);
        int filterLen;
        if (filterSize == 4) filterLen = 4;
        else if (plane != 0) filterLen = 6;
        else if (filterSize == 8) filterLen = 8;
        else filterLen = 16;
        const int limitBd = limit << (BitDepth - 8);
        const int blimitBd = blimit << (BitDepth - 8);
        int mask = 0;
        mask |= (abs(p1 - p0) > limitBd);
        mask |= (abs(q1 - q0) > limitBd);
        mask |= (abs(p0 - q0) * 2 + abs(p1 - q1) / 2 > blimitBd);
        if (filterLen >= 6) {
            mask |= (abs(p2 - p1) > limitBd);
            mask |= (abs(q2 - q1) > limitBd);
        }
        if (filterLen >= 8) {
            mask |= (abs(p3 - p2) > limitBd);
            mask |= (abs(q3 - q2) > limitBd);
        }
        filterMask = (mask == 0);
        const int thresholdBd = 1 << (BitDepth - 8);
        flatMask = flatMask2 = 0;
        if (filterSize >= 8) {
            mask = 0;
            mask |= (abs(p1 - p0) > thresholdBd);
            mask |= (abs(q1 - q0) > thresholdBd);
            mask |= (abs(p2 - p0) > thresholdBd);
            mask |= (abs(q2 - q0) > thresholdBd);
            if (filterLen >= 8) {
                mask |= (abs(p3 - p0) > thresholdBd);
                mask |= (abs(q3 - q0) > thresholdBd);
            }
            flatMask = (mask == 0);
        }
        if (filterSize >= 16) {
            const int q4 = S(4), q5 = S(5), q6 = S(6), p4 = S(-5), p5 = S(-6), p6 = S(-7);
            mask = 0;
            mask |= (abs(p6 - p0) > thresholdBd);
            mask |= (abs(q6 - q0) > thresholdBd);
            mask |= (abs(p5 - p0) > thresholdBd);
            mask |= (abs(q5 - q0) > thresholdBd);
            mask |= (abs(p4 - p0) > thresholdBd);
            mask |= (abs(q4 - q0) > thresholdBd);
            flatMask2 = (mask == 0);
        }
    }

    int filter4_clamp(int value) {
        return Clip3(-(1 << (BitDepth - 1)), (1 << (BitDepth - 1)) - 1, value);
    }

    void narrow_filter(int hevMask, int x, int y, int dx, int dy) {
        int &q0 = CurrFrame.at(y, x), &q1 = CurrFrame.at(y + dy, x + dx);
        int &p0 = CurrFrame.at(y - dy, x - dx), &p1 = CurrFrame.at(y - dy * 2, x - dx * 2);
        const int off = 0x80 << (BitDepth - 8);
        const int ps1 = p1 - off, ps0 = p0 - off, qs0 = q0 - off, qs1 = q1 - off;
        int filter = hevMask ? filter4_clamp(ps1 - qs1) : 0;
        filter = filter4_clamp(filter + 3 * (qs0 - ps0));
        const int filter1 = filter4_clamp(filter + 4) >> 3;
        const int filter2 = filter4_clamp(filter + 3) >> 3;
        q0 = filter4_clamp(qs0 - filter1) + off;
        p0 = filter4_clamp(ps0 + filter2) + off;
        if (!hevMask) {
            filter = Round2(filter1, 1);
            q1 = filter4_clamp(qs1 - filter) + off;
            p1 = filter4_clamp(ps1 + filter) + off;
        }
    }

    void wide_filter(int x, int y, int plane, int dx, int dy, int log2Size) {
        int n;
        if (log2Size == 4) n = 6;
        else if (plane == 0) n = 3;
        else n = 2;
        const int n2 = (log2Size == 3 && plane == 0) ? 0 : 1;
        int F[16];
        for (int i = -n; i < n; i++) {
            int t = 0;
            for (int j = -n; j <= n; j++) {
                const int p = Clip3(-(n + 1), n, i + j);
                const int tap = (abs(j) <= n2) ? 2 : 1;
                t += CurrFrame.at(y + p * dy, x + p * dx) * tap;
            }
            F[i + n] = Round2(t, log2Size);
        }
        for (int i = -n; i < n; i++) CurrFrame.at(y + i * dy, x + i * dx) = F[i + n];
    }

    void sample_filter(int x, int y, int plane, int limit, int blimit, int thresh, int dx, int dy,
                       int filterSize) {
        int hevMask, filterMask, flatMask, flatMask2;
        filter_mask(x, y, plane, limit, blimit, thresh, dx, dy, filterSize, hevMask, filterMask,
                    flatMask, flatMask2);
        if (!filterMask) return;
        if (filterSize == 4 || !flatMask) narrow_filter(hevMask, x, y, dx, dy);
        else if (filterSize == 8 || !flatMask2) wide_filter(x, y, plane, dx, dy, 3);
        else wide_filter(x, y, plane, dx, dy, 4);
    }
};

// The limits of the adaptive filter strength process for every level.
static FilterLimitLut make_lut(int sharpness) {
    FilterLimitLut lut{};
    const int shift = sharpness > 4 ? 2 : sharpness > 0 ? 1 : 0;
    for (int lvl = 0; lvl < 64; lvl++) {
        const int limit = sharpness > 0 ? Clip3(1, 9 - sharpness, lvl >> shift) : std::max(1, lvl >> shift);
        lut.interior_limit[lvl] = (uint8_t)limit;
        lut.edge_limit[lvl] = (uint8_t)(2 * (lvl + 2) + limit);
    }
    lut.sharp[0] = (uint64_t)((sharpness + 3) >> 2);
    lut.sharp[1] = sharpness ? (uint64_t)(9 - sharpness) : 0xff;
    return lut;
}

// Lines across an edge that reach every branch: flat runs (differences within
// the flatness threshold), smooth steps, and rough noise.
static void fill_line(Rng &r, int *line, int n, int bitdepth) {
    const int s = bitdepth - 8, maxv = (1 << bitdepth) - 1;
    const int kind = r.range(0, 5);
    const int base = r.range(0, maxv);
    for (int i = 0; i < n; i++) {
        int v;
        switch (kind) {
        case 0: v = base + r.range(-(1 << s), 1 << s); break;           // flat
        case 1: v = base + r.range(0, 1 << s) * (i >= n / 2 ? 1 : -1); break; // flat, tiny step
        case 2: v = base + (i >= n / 2 ? r.range(-12, 12) << s : 0) + r.range(-1, 1); break;
        case 3: v = base + r.range(-4 << s, 4 << s); break;
        case 4: v = (i >= n / 2 ? base : maxv - base) + r.range(-2, 2); break; // strong edge
        default: v = r.range(0, maxv); break;
        }
        line[i] = Clip3(0, maxv, v);
    }
}

template <typename pixel> struct Walkers {
    LoopFilterKernels<pixel> k;
    Walkers() {
        if constexpr (sizeof(pixel) == 1) quolt_loop_filter_dsp_init_8bpc(&k);
        else quolt_loop_filter_dsp_init_16bpc(&k);
    }
};

// One 4-sample column (vertical edges) or row (horizontal edges) of a 128x128
// unit with sentinel margins all round. The reference plane and the kernel's
// buffer start identical; after filtering the whole buffer, margins included,
// must agree.
template <typename pixel>
static void run_walker_case(int bitdepth, bool vert_edges, bool luma, int sharpness, uint32_t seed) {
    Rng r(seed);
    const int maxv = (1 << bitdepth) - 1;
    const int nseg = luma ? 32 : 16 + 16 * r.range(0, 1); // chroma columns: 16 (4:2:0) or 32
    const int margin = 12;
    // The unit spans `along` samples along the edge and 7 + 7 across it.
    const int along = nseg * 4, across = 16;
    const int W = (vert_edges ? across : along) + 2 * margin;
    const int H = (vert_edges ? along : across) + 2 * margin;
    const int ex = margin + (vert_edges ? 8 : 0), ey = margin + (vert_edges ? 0 : 8); // edge at q0

    RefPlane ref{std::vector<int>((size_t)W * H), W};
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) ref.at(y, x) = r.range(0, maxv);
    // Lines crossing the edge get structured content.
    for (int l = 0; l < along; l++) {
        int line[16];
        fill_line(r, line, 16, bitdepth);
        for (int k = 0; k < 16; k++) {
            if (vert_edges) ref.at(ey + l, ex - 8 + k) = line[k];
            else ref.at(ey - 8 + k, ex + l) = line[k];
        }
    }

    std::vector<pixel> buf((size_t)W * H);
    for (size_t i = 0; i < buf.size(); i++) buf[i] = (pixel)ref.px[i];

    // Masks: every segment gets a random class or none; levels a random byte
    // (often 0, so that the fallback to the neighbour across the edge shows).
    uint32_t mask[4] = {0, 0, 0, 0};
    const int nclass = luma ? 3 : 2;
    for (int n = 0; n < nseg; n++) {
        const int c = r.range(-1, nclass - 1);
        if (c >= 0) mask[c] |= 1u << n;
    }
    // Level map: row `lvl_row` is the unit's, the row/column before it the
    // neighbour across the edge. Entries are 4 bytes; byte `lb` is used.
    const int lb = luma ? (vert_edges ? 0 : 1) : r.range(2, 3);
    const ptrdiff_t level_stride = 40;
    std::vector<uint8_t> lv((size_t)level_stride * 40 * 4);
    for (auto &b : lv) b = r.range(0, 2) ? (uint8_t)r.range(0, 63) : 0;
    const int origin_row = 2, origin_col = 2;
    const uint8_t(*lvl)[4] = (const uint8_t(*)[4])lv.data() + origin_row * level_stride + origin_col;
    auto level_of = [&](int row, int col) { return lv[((size_t)row * level_stride + col) * 4 + lb]; };

    const FilterLimitLut lut = make_lut(sharpness);

    // Reference: every marked segment, its level or, when 0, that of the block
    // on the other side of the edge; the filter size from the class.
    RefFilter rf{ref, bitdepth};
    for (int n = 0; n < nseg; n++) {
        const uint32_t bit = 1u << n;
        if (!((mask[0] | mask[1] | mask[2]) & bit)) continue;
        const int row = origin_row + (vert_edges ? n : 0), col = origin_col + (vert_edges ? 0 : n);
        int lvl_v = level_of(row, col);
        if (!lvl_v) lvl_v = vert_edges ? level_of(row, col - 1) : level_of(row - 1, col);
        if (!lvl_v) continue;
        int filterSize, plane = luma ? 0 : 1;
        if (luma) filterSize = (mask[2] & bit) ? 16 : (mask[1] & bit) ? 8 : 4;
        else filterSize = (mask[1] & bit) ? 8 : 4;
        const int dx = vert_edges ? 1 : 0, dy = vert_edges ? 0 : 1;
        for (int i = 0; i < 4; i++) {
            const int x = ex + (vert_edges ? 0 : 4 * n + i), y = ey + (vert_edges ? 4 * n + i : 0);
            rf.sample_filter(x, y, plane, lut.interior_limit[lvl_v], lut.edge_limit[lvl_v],
                             lvl_v >> 4, dx, dy, filterSize);
        }
    }

    static const Walkers<pixel> w;
    auto fn = luma ? (vert_edges ? w.k.lpf_h_sb_y : w.k.lpf_v_sb_y)
                   : (vert_edges ? w.k.lpf_h_sb_uv : w.k.lpf_v_sb_uv);
    const ptrdiff_t stride = (ptrdiff_t)(W * sizeof(pixel));
    fn(buf.data() + (size_t)ey * W + ex, stride, mask, (const uint8_t(*)[4])((const uint8_t *)lvl + lb),
       level_stride, &lut, nseg, maxv);

    int bad = 0;
    for (int y = 0; y < H && bad < 5; y++)
        for (int x = 0; x < W && bad < 5; x++)
            if (buf[(size_t)y * W + x] != ref.at(y, x)) {
                ADD_FAILURE() << "bd " << bitdepth << (vert_edges ? " vertical" : " horizontal")
                              << (luma ? " luma" : " chroma") << " sharp " << sharpness << " seed "
                              << seed << ": (" << x - ex << "," << y - ey << ") got "
                              << (int)buf[(size_t)y * W + x] << " want " << ref.at(y, x);
                bad++;
            }
}

struct WalkerCase {
    int bitdepth;
    int sharpness;
};

TEST(LoopFilter, WalkersMatchReferenceAcrossBitDepths) {
    const WalkerCase cases[] = {{8, 0}, {8, 3}, {8, 7}, {10, 0}, {10, 5}, {12, 0}, {12, 2}};
    uint32_t seed = 1;
    for (const WalkerCase &c : cases)
        for (int kind = 0; kind < 4; kind++)
            for (int it = 0; it < 40; it++, seed++) {
                const bool vert = kind & 1, luma = kind & 2;
                if (c.bitdepth == 8) run_walker_case<uint8_t>(8, vert, luma, c.sharpness, seed);
                else run_walker_case<uint16_t>(c.bitdepth, vert, luma, c.sharpness, seed);
            }
}

// Single lines through the edge filter, checking which samples each filter
// width may change: the narrow filter at most p1..q1, the 6-wide p1..q1, the
// 8-wide p2..q2, the 16-wide p5..q5; p6/q6 and beyond are read-only.
TEST(LoopFilter, EdgeFilterTouchesOnlyItsTaps) {
    Rng r(77);
    const int fws[] = {4, 6, 8, 16};
    const int reach[] = {2, 2, 3, 6};
    for (int bd : {8, 10, 12})
        for (int f = 0; f < 4; f++)
            for (int it = 0; it < 300; it++) {
                int line[24];
                fill_line(r, line, 24, bd);
                const int lvl = r.range(1, 63);
                const FilterLimitLut lut = make_lut(r.range(0, 7));
                // Four copies of the line, one per line of the segment.
                uint16_t blk16[4][24];
                uint8_t blk8[4][24];
                for (int l = 0; l < 4; l++)
                    for (int i = 0; i < 24; i++) blk16[l][i] = (uint16_t)line[i], blk8[l][i] = (uint8_t)line[i];
                if (bd == 8)
                    quolt_lpf_edge_4px_8bpc_c(&blk8[0][12], lut.edge_limit[lvl], lut.interior_limit[lvl],
                                              lvl >> 4, 24, 1, fws[f], 255);
                else
                    quolt_lpf_edge_4px_16bpc_c(&blk16[0][12], lut.edge_limit[lvl], lut.interior_limit[lvl],
                                               lvl >> 4, 24, 1, fws[f], (1 << bd) - 1);
                for (int l = 0; l < 4; l++)
                    for (int i = 0; i < 24; i++) {
                        const int got = bd == 8 ? blk8[l][i] : blk16[l][i];
                        if (i < 12 - reach[f] || i >= 12 + reach[f]) {
                            ASSERT_EQ(got, line[i]) << fws[f] << " " << i;
                        }
                        ASSERT_LE(got, (1 << bd) - 1);
                    }
            }
}

// Hand-made segments for the level selection: a zero level takes the
// neighbour's across the edge, two zeros leave the segment untouched whatever
// its mask says, and segments without a mask bit are never touched.
TEST(LoopFilter, LevelFallbackAndUnmarkedSegments) {
    Walkers<uint8_t> w;
    const FilterLimitLut lut = make_lut(0);
    const int W = 32, H = 32;
    uint8_t px[H][W];
    // A mild vertical edge at column 16 that every level above ~2 filters.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) px[y][x] = x < 16 ? 100 : 106;
    uint8_t lv[2][8][4] = {};
    // Segment 0: own level 20. Segment 1: own 0, left 20. Segment 2: both 0.
    // Segment 3: level 20 but no mask bit.
    lv[1][0][0] = 20;
    lv[0][1][0] = 20;
    lv[1][3][0] = 20;
    uint32_t mask[4] = {0x7, 0, 0, 0};
    // Level map rows are 4x4 rows; entry [row][1] is the unit, [row][0] left.
    uint8_t map[8][2][4] = {};
    for (int s = 0; s < 4; s++) {
        map[s][1][0] = lv[1][s][0];
        map[s][0][0] = lv[0][s][0];
    }
    w.k.lpf_h_sb_y(&px[0][16], W, mask, &map[0][1], 2, &lut, 8, 255);
    for (int s = 0; s < 4; s++) {
        const bool filtered = s < 2;
        for (int y = 4 * s; y < 4 * s + 4; y++) {
            EXPECT_EQ(px[y][15] != 100 || px[y][16] != 106, filtered) << "segment " << s;
        }
    }
    for (int y = 16; y < H; y++)
        for (int x = 0; x < W; x++) EXPECT_EQ(px[y][x], x < 16 ? 100 : 106);
}

} // namespace
