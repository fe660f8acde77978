// Lowest referenced rows: translational and warped predictions against the
// rows the AV1 prediction processes read, and the chroma of subsampled
// 4-pixel blocks that borrows its neighbours' vectors.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "lowest_rows.h"
#include "support/records.h"
#include "tables.h"

using quolt::WmParams;

namespace {

int64_t round2signed(const int64_t x, const int n) {
    return x >= 0 ? (x + ((int64_t)1 << (n - 1))) >> n : -((-x + ((int64_t)1 << (n - 1))) >> n);
}

// The last reference row the AV1 block inter prediction reads for a block of
// h plane rows at plane row y with vector mvy: the motion vector scaling
// process gives startY and yStep, output row r filters around reference row
// (startY + r * yStep) >> 10 with the eight taps -3..+4 (unscaled prediction
// at a whole-sample position uses the centre tap alone).
int av1_last_row(const int y, const int h, const int mvy, const int sub_y, const int ref_h,
                 const int cur_h) {
    const int y_scale = ((ref_h << 14) + cur_h / 2) / cur_h;
    const int64_t orig = ((int64_t)y << 4) + ((2 * mvy) >> sub_y) + 8;
    const int64_t base = orig * y_scale - ((int64_t)8 << 14);
    const int64_t start = round2signed(base, 8) + 32;
    const int64_t step = round2signed(y_scale, 4);
    int last = INT_MIN;
    for (int r = 0; r < h; r++) {
        const int64_t p = start + r * step;
        const int frac = (int)((p >> 6) & 15);
        const int reach = ref_h == cur_h && !frac ? 0 : 4;
        last = std::max(last, (int)(p >> 10) + reach);
    }
    return last;
}

TEST(LowestRows, TranslationalCoversTheRowsTheInterpolationReads) {
    // Worked values: one row up without a fraction, and with one.
    RefScale unscaled = {0, 0};
    int32_t v = INT_MIN;
    quolt_lowest_row_translational(&v, 4, 4, -8, 0, &unscaled);
    EXPECT_EQ(v, 31);
    v = INT_MIN;
    quolt_lowest_row_translational(&v, 4, 4, -7, 0, &unscaled);
    EXPECT_EQ(v, 35);

    std::mt19937 rng(2110);
    for (int it = 0; it < 20000; it++) {
        const int ss_ver = (int)(rng() & 1);
        const int by = (int)(rng() % 64), bh4 = 1 << (rng() % 6);
        const int mvy = (int)(rng() % 4096) - 2048;
        const int cur_h = 64 + (int)(rng() % 1000);
        // Unscaled half the time; otherwise any height the frame may have
        // against its reference (half to sixteen times).
        const int ref_h = (rng() & 1) ? cur_h : cur_h / 2 + (int)(rng() % (cur_h * 15 / 2 + 1));
        RefScale s = {0, 0};
        if (ref_h != cur_h) {
            s.scale = ((ref_h << 14) + cur_h / 2) / cur_h;
            s.step = (s.scale + 8) >> 4;
        }
        const int v_mul = 4 >> ss_ver;
        int32_t row = INT_MIN;
        quolt_lowest_row_translational(&row, by, bh4, mvy, ss_ver, &s);
        const int want = av1_last_row(by * v_mul, bh4 * v_mul, mvy, ss_ver, ref_h, cur_h) + 1;
        ASSERT_EQ(row, want) << "by " << by << " bh4 " << bh4 << " mvy " << mvy << " ss_ver "
                             << ss_ver << " heights " << cur_h << "/" << ref_h;
        // Rows only rise.
        int32_t high = want + 100;
        quolt_lowest_row_translational(&high, by, bh4, mvy, ss_ver, &s);
        ASSERT_EQ(high, want + 100);
    }
}

struct Fixture {
    quolt_test::Records<TileWorkerContext> t = quolt_test::zeroed_record<TileWorkerContext>();
    FrameDecodeContext f;
    TileDecodeState ts;
    quolt::FrameHeader hdr;
    LowestRowRecord rec[2];
    MvBlockInfo rows[37][64];
    Fixture(const int layout) {
        memset((void *)&f, 0, sizeof(f));
        memset((void *)&ts, 0, sizeof(ts));
        memset((void *)&hdr, 0, sizeof(hdr));
        memset((void *)rows, 0, sizeof(rows));
        f.frame_hdr = &hdr;
        f.cur.chroma_layout = layout;
        f.sb_shift = 4;
        t->frame = &f;
        t->tile = &ts;
        ts.lowest_rows = rec;
        for (int i = 0; i < 37; i++) t->refmvs_tile.r[i] = rows[i];
        for (auto &r : rec)
            for (auto &l : r.lowest) l[0] = l[1] = INT_MIN;
    }
};

// The AV1 warp reads, for each 8x8 block, the reference rows -7..+8 around
// the block centre's warped position.
int av1_warp_last_row(const WmParams &wm, const int bx, const int by, const int w, const int h,
                      const int sub_x, const int sub_y) {
    int last = INT_MIN;
    for (int i = 0; i < h; i += 8)
        for (int j = 0; j < w; j += 8) {
            const int64_t src_x = (bx * 4 >> sub_x) + j + 4, src_y = (by * 4 >> sub_y) + i + 4;
            const int64_t dst_y = (int64_t)wm.matrix[4] * (src_x << sub_x) +
                                  (int64_t)wm.matrix[5] * (src_y << sub_y) + wm.matrix[1];
            last = std::max(last, (int)((dst_y >> sub_y) >> 16) + 8);
        }
    return last;
}

TEST(LowestRows, WarpedCoversTheRowsOfEveryBlock) {
    std::mt19937 rng(7);
    for (const int layout : {LAYOUT_I420, LAYOUT_I422, LAYOUT_I444}) {
        Fixture fx(layout);
        const int sub_x = layout != LAYOUT_I444, sub_y = layout == LAYOUT_I420;
        for (int it = 0; it < 3000; it++) {
            WmParams wm;
            memset(&wm, 0, sizeof(wm));
            wm.type = quolt::QUOLT_WM_TYPE_AFFINE;
            wm.matrix[0] = (int)(rng() % 200000) - 100000;
            wm.matrix[1] = (int)(rng() % 200000) - 100000;
            wm.matrix[2] = 65536 + (int)(rng() % 16384) - 8192;
            wm.matrix[3] = (int)(rng() % 16384) - 8192;
            wm.matrix[4] = (int)(rng() % 16384) - 8192;
            wm.matrix[5] = 65536 + (int)(rng() % 16384) - 8192;
            const int bs = BS_64x64 + (int)(rng() % (BS_8x8 - BS_64x64 + 1));
            const uint8_t *const dims = quolt_block_dimensions[bs];
            if (dims[0] < 2 || dims[1] < 2) continue; // warps need 8x8 blocks
            fx.t->bx = (int)(rng() % 64) & ~(dims[0] - 1);
            fx.t->by = (int)(rng() % 64) & ~(dims[1] - 1);
            int32_t luma = INT_MIN, chroma = INT_MIN;
            quolt_lowest_row_warped_luma(fx.t.get(), &luma, dims, &wm);
            ASSERT_EQ(luma, av1_warp_last_row(wm, fx.t->bx, fx.t->by, dims[0] * 4, dims[1] * 4, 0, 0)) << bs << " " << fx.t->bx << "," << fx.t->by << " m4 " << wm.matrix[4] << " m5 " << wm.matrix[5];
            if ((dims[0] * 4 >> sub_x) < 8 || (dims[1] * 4 >> sub_y) < 8) continue;
            quolt_lowest_row_warped_chroma(fx.t.get(), &chroma, dims, &wm);
            ASSERT_EQ(chroma, av1_warp_last_row(wm, fx.t->bx, fx.t->by, dims[0] * 4 >> sub_x,
                                                dims[1] * 4 >> sub_y, sub_x, sub_y))
                << "layout " << layout << " shape " << bs;
        }
    }
}

// A 4x4 block in 4:2:0 at an odd position predicts its chroma with the
// vectors of the three blocks of its 8x8 when all of them are inter, each
// from its own reference; with an intra neighbour it predicts the whole 8x8
// chroma block from its own vector.
TEST(LowestRows, SubsampledChromaBorrowsInterNeighbours) {
    for (const int intra_neighbour : {0, 1}) {
        Fixture fx(LAYOUT_I420);
        TileWorkerContext *const t = fx.t.get();
        t->bx = 5;
        t->by = 3;
        const auto set = [&](const int y, const int x, const int ref0, const int mvy) {
            MvBlockInfo *const m = &t->refmvs_tile.r[(y & 31) + 5][x];
            m->ref.ref0 = (int8_t)ref0;
            m->mv[0].y = (int16_t)mvy;
            m->bs = BS_4x4;
        };
        set(2, 4, 1, 8);                        // above-left: LAST, one row down
        set(3, 4, intra_neighbour ? 0 : 2, 0);  // left: LAST2
        set(2, 5, 3, 16);                       // above: LAST3
        BlockRecord b;
        memset(&b, 0, sizeof(b));
        b.ref_frame[0] = 3; // GOLDEN
        b.ref_frame[1] = -1;
        b.inter_mode = NEWMV;
        b.mv[0].y = -16;
        quolt_lowest_rows_block(t, &b, BS_4x4, 1, 1, 1);
        const int32_t(*const rec)[2] = fx.rec[0].lowest;
        EXPECT_EQ(rec[3][0], (3 + 1) * 4 - 2); // luma: two rows up, whole sample
        if (!intra_neighbour) {
            // Chroma rows: (row + 1) * 2 + mvy >> 4 for each block's own row.
            EXPECT_EQ(rec[0][1], (2 + 1) * 2 + 0 + 4); // half-sample vector: filter reach
            EXPECT_EQ(rec[1][1], (3 + 1) * 2);
            EXPECT_EQ(rec[2][1], (2 + 1) * 2 + 1);
            EXPECT_EQ(rec[3][1], (3 + 1) * 2 - 1);
        } else {
            for (int r = 0; r < 3; r++) EXPECT_EQ(rec[r][1], INT_MIN) << r;
            // Rounded down to the 8x8's first row, twice as high.
            EXPECT_EQ(rec[3][1], (2 + 2) * 2 - 1);
        }
        for (int r = 4; r < 7; r++) EXPECT_EQ(rec[r][0], INT_MIN);
    }
}

} // namespace
