// CDEF kernels against a direct transcription of the AV1 CDEF direction and
// filter processes, at 8, 10 and 12 bits, for every block size and every
// combination of available sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cdef.h"
#include "support/cdef_reference.h"
#include "support/kernels.h"
#include "support/rng.h"

namespace {

using quolt_test::cdef_direction_reference;
using quolt_test::Rng;

static int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
static int FloorLog2(int x) {
    int s = 0;
    while (x > 1) x >>= 1, s++;
    return s;
}

// ---- reference: AV1 CDEF filter process --------------------------------
// The block is at (y0, x0) of CurrFrame, w x h; `avail` says whether a sample
// position lies inside the filter region (here: the block, plus the sides the
// edge flags make available, corners needing both of their sides).
struct RefCdefFilter {
    const std::vector<int> &CurrFrame;
    int stride, y0, x0, w, h;
    unsigned edges;
    int CdefAvailable = 0;

    bool inside(int y, int x) const {
        const bool row_ok = (y >= y0 && y < y0 + h) || (y < y0 && (edges & EDGE_HAVE_TOP)) ||
                            (y >= y0 + h && (edges & EDGE_HAVE_BOTTOM));
        const bool col_ok = (x >= x0 && x < x0 + w) || (x < x0 && (edges & EDGE_HAVE_LEFT)) ||
                            (x >= x0 + w && (edges & EDGE_HAVE_RIGHT));
        return row_ok && col_ok;
    }

    int cdef_get_at(int i, int j, int dir, int k, int sign) {
        static const int Cdef_Directions[8][2][2] = {
            {{-1, 1}, {-2, 2}}, {{0, 1}, {-1, 2}}, {{0, 1}, {0, 2}}, {{0, 1}, {1, 2}},
            {{1, 1}, {2, 2}},   {{1, 0}, {2, 1}},  {{1, 0}, {2, 0}}, {{1, 0}, {2, -1}}};
        const int y = y0 + i + sign * Cdef_Directions[dir][k][0];
        const int x = x0 + j + sign * Cdef_Directions[dir][k][1];
        if (inside(y, x)) {
            CdefAvailable = 1;
            return CurrFrame[(size_t)y * stride + x];
        }
        CdefAvailable = 0;
        return 0;
    }

    static int constrain(int diff, int threshold, int damping) {
        if (!threshold) return 0;
        const int dampingAdj = std::max(0, damping - FloorLog2(threshold));
        const int sign = (diff < 0) ? -1 : 1;
        return sign * Clip3(0, abs(diff), threshold - (abs(diff) >> dampingAdj));
    }

    void filter(std::vector<int> &CdefFrame, int priStr, int secStr, int damping, int dir, int BitDepth) {
        static const int Cdef_Pri_Taps[2][2] = {{4, 2}, {3, 3}};
        static const int Cdef_Sec_Taps[2][2] = {{2, 1}, {2, 1}};
        const int coeffShift = BitDepth - 8;
        for (int i = 0; i < h; i++) {
            for (int j = 0; j < w; j++) {
                int sum = 0;
                const int x = CurrFrame[(size_t)(y0 + i) * stride + x0 + j];
                int max = x, min = x;
                for (int k = 0; k < 2; k++) {
                    for (int sign = -1; sign <= 1; sign += 2) {
                        const int p = cdef_get_at(i, j, dir, k, sign);
                        if (CdefAvailable) {
                            sum += Cdef_Pri_Taps[(priStr >> coeffShift) & 1][k] * constrain(p - x, priStr, damping);
                            max = std::max(p, max);
                            min = std::min(p, min);
                        }
                        for (int dirOff = -2; dirOff <= 2; dirOff += 4) {
                            const int s = cdef_get_at(i, j, (dir + dirOff) & 7, k, sign);
                            if (CdefAvailable) {
                                sum += Cdef_Sec_Taps[(priStr >> coeffShift) & 1][k] * constrain(s - x, secStr, damping);
                                max = std::max(s, max);
                                min = std::min(s, min);
                            }
                        }
                    }
                }
                CdefFrame[(size_t)(y0 + i) * stride + x0 + j] = Clip3(min, max, x + ((8 + sum - (sum < 0)) >> 4));
            }
        }
    }
};

// Picture content with local structure: a gradient along a random direction,
// steps and noise of a random amplitude, so that constrain() sees small and
// large differences alike.
static void fill_area(Rng &r, std::vector<int> &px, int W, int H, int bitdepth) {
    const int maxv = (1 << bitdepth) - 1, s = bitdepth - 8;
    const int base = r.range(0, maxv), gx = r.range(-6, 6), gy = r.range(-6, 6);
    const int noise = 1 << r.range(0, 5), step = r.range(0, 2) ? 0 : r.range(-60, 60);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int v = base + ((gx * x + gy * y) << s) + (x + y > W ? step << s : 0) +
                          (r.range(-noise, noise) << s >> 1);
            px[(size_t)y * W + x] = r.range(0, 40) ? Clip3(0, maxv, v) : r.range(0, maxv);
        }
}

// The portable kernels: the SIMD routines are checked against them in the
// kernel checker.
template <typename pixel> static const CdefKernels<pixel> &kernels() {
    if constexpr (sizeof(pixel) == 1) return quolt_test_kernels(quolt_cdef_dsp_init_c_8bpc);
    else return quolt_test_kernels(quolt_cdef_dsp_init_c_16bpc);
}

template <typename pixel> static void check_direction(int bitdepth, int iterations, uint32_t seed) {
    Rng r(seed);
    const int W = 8;
    std::vector<int> px(64);
    pixel buf[64];
    for (int it = 0; it < iterations; it++) {
        if (it % 7 == 0) {
            const int v = r.range(0, (1 << bitdepth) - 1); // flat block
            for (int &p : px) p = v;
        } else {
            fill_area(r, px, W, 8, bitdepth);
        }
        for (int i = 0; i < 64; i++) buf[i] = (pixel)px[i];
        int want_dir, want_var;
        int block[8][8];
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 8; j++) block[i][j] = px[(size_t)i * W + j];
        cdef_direction_reference(block, bitdepth, &want_dir, &want_var);
        unsigned var = ~0u;
        const int dir = kernels<pixel>().cdef_dir(buf, W * sizeof(pixel), &var, (1 << bitdepth) - 1);
        ASSERT_EQ(dir, want_dir) << "bd " << bitdepth << " it " << it;
        ASSERT_EQ(var, (unsigned)want_var) << "bd " << bitdepth << " it " << it;
    }
}

TEST(Cdef, DirectionMatchesReference) {
    check_direction<uint8_t>(8, 3000, 11);
    check_direction<uint16_t>(10, 3000, 12);
    check_direction<uint16_t>(12, 3000, 13);
}

TEST(Cdef, FlatBlockHasDirectionZeroAndNoVariance) {
    uint8_t b[64];
    for (uint8_t &v : b) v = 77;
    unsigned var = 1;
    EXPECT_EQ(kernels<uint8_t>().cdef_dir(b, 8, &var, 255), 0);
    EXPECT_EQ(var, 0u);
}

struct FilterCase {
    int bitdepth;
    int size; // 0: 8x8, 1: 4x8, 2: 4x4
    bool chroma;
};

// One block in the middle of a sentinel-bordered area: left, top and bottom
// come from the area around it, the kernel filters the block in place, and
// everything outside the block must stay as it was.
template <typename pixel> static void check_filter(const FilterCase &c, int iterations, uint32_t seed) {
    Rng r(seed);
    const int w = c.size == 0 ? 8 : 4, h = c.size == 2 ? 4 : 8;
    const int M = 4, W = w + 2 * M, H = h + 2 * M;
    const int bd8 = c.bitdepth - 8;
    std::vector<int> frame((size_t)W * H);
    for (int it = 0; it < iterations; it++) {
        fill_area(r, frame, W, H, c.bitdepth);
        const unsigned edges = (unsigned)r.range(0, 15);
        int pri = r.range(0, 15), sec = r.range(0, 3);
        if (!pri && !sec) pri = 1 + r.range(0, 14);
        sec = (sec == 3 ? 4 : sec) << bd8;
        // Luma primaries are variance-adjusted: any value up to the scaled
        // maximum can arrive; chroma ones are plain codes.
        pri = c.chroma ? pri << bd8 : r.range(0, pri << bd8);
        if (!pri && !sec) sec = 1 << bd8;
        const int damping = (c.chroma ? r.range(2, 5) : r.range(3, 6)) + bd8;
        const int dir = r.range(0, 7);

        std::vector<pixel> buf((size_t)W * H);
        for (size_t i = 0; i < buf.size(); i++) buf[i] = (pixel)frame[i];
        pixel left[8][2];
        for (int y = 0; y < h; y++)
            for (int x = 0; x < 2; x++) left[y][x] = (pixel)frame[(size_t)(M + y) * W + M - 2 + x];

        std::vector<int> want = frame;
        RefCdefFilter rf{frame, W, M, M, w, h, edges};
        rf.filter(want, pri, sec, damping, dir, c.bitdepth);

        const ptrdiff_t stride = (ptrdiff_t)(W * sizeof(pixel));
        pixel *const blk = buf.data() + (size_t)M * W + M;
        kernels<pixel>().cdef_filter[c.size](blk, stride, left, blk - 2 * W, blk + h * W, pri, sec,
                                              dir, damping, (FilterEdgeFlags)edges,
                                              (1 << c.bitdepth) - 1);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ASSERT_EQ((int)buf[(size_t)y * W + x], want[(size_t)y * W + x])
                    << "bd " << c.bitdepth << " " << w << "x" << h << " it " << it << " at (" << x - M
                    << "," << y - M << ") pri " << pri << " sec " << sec << " damping " << damping
                    << " dir " << dir << " edges " << edges;
    }
}

TEST(Cdef, FilterMatchesReference) {
    const FilterCase cases[] = {
        {8, 0, false}, {8, 0, true}, {8, 1, true}, {8, 2, true},
        {10, 0, false}, {10, 1, true}, {10, 2, true},
        {12, 0, false}, {12, 0, true}, {12, 2, true},
    };
    uint32_t seed = 100;
    for (const FilterCase &c : cases) {
        if (c.bitdepth == 8) check_filter<uint8_t>(c, 1500, seed++);
        else check_filter<uint16_t>(c, 1500, seed++);
    }
}

} // namespace
