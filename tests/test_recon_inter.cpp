// Inter block prediction against a direct transcription of the AV1 decoding
// process (motion vector scaling, block inter prediction with its rounding
// variables, overlapped motion compensation, block warp with setup shear),
// through the reconstruction module's prediction routines over random cases
// with fixed seeds: every filter pair, plane widths 2 to 128, 8/10/12 bits,
// all layouts, unscaled, intra-block-copy and scaled references (1x along
// one axis, 2x, downscaled), positions inside, straddling and far outside the
// reference plane. Reference planes are allocated at their exact size, so
// any read outside them shows under the address sanitiser; outputs carry
// sentinel margins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame_types.h"
#include "kernel_context.h"
#include "recon.h"
#include "tables.h"
#include "support/av1_text.h"
#include "support/inter_ref.h"
#include "wedge.h"

using quolt::Picture;
using quolt::WmParams;

namespace {

// ---- tables from the AV1 reference text -------------------------------------

// The inter-intra weights, beside the tables the shared transcription reads.
struct RefTables {
    // Stays false unless both tables below load completely; the tests look at it through
    // REQUIRE_REF_TABLES before any weight is read.
    bool ok = false;
    // One falling curve shared by all block sizes: check_interintra walks it in steps of 128
    // divided by the longer side, so a side of 32 reads every fourth entry and a side of 4 every
    // 32nd.
    int ii_weights[128];
    // Row l holds 1 << l weights, so the 4-sample side uses row 2 with four entries and the rest
    // of that row stays zero from static initialisation.
    int sm_weights[7][64]; // by log2 of the side, 2..6
};

// Loads on the first call and hands out the same object afterwards. The loaded flag is set before
// the attempt, so a failed load is not retried and later callers keep seeing ok as false.
const RefTables &ref_tables() {
    static RefTables t;
    static bool loaded = false;
    if (loaded) return t;
    loaded = true;
    bool ok = quolt_test::load_av1_table("Ii_Weights_1d", t.ii_weights, 128);
    // The ok term in the condition stops at the first missing table. For l = 3 the name built is
    // Sm_Weights_Tx_8x8 and eight values are requested.
    for (int l = 2; ok && l <= 6; l++) {
        const std::string n = "Sm_Weights_Tx_" + std::to_string(1 << l) + "x" + std::to_string(1 << l);
        ok = quolt_test::load_av1_table(n.c_str(), t.sm_weights[l], (size_t)1 << l);
    }
    t.ok = ok;
    return t;
}

// Opens the tests that compare with the transcription, adding this file's own tables to the shared
// table check. The stored residual test does without it, because its expected picture comes from
// the library's own prediction and inverse transforms.
#define REQUIRE_REF_TABLES() QUOLT_REQUIRE_INTER_REF_TABLES(ref_tables().ok)

// ---- the decoding process, transcribed ---------------------------------------

namespace av1 {

using namespace quolt_test::av1;

// Motion vector scaling: mv[0] vertical, mv[1] horizontal, 1/8 luma sample.
struct Scaled {
    // Positions in 1/1024 sample of the reference plane; the steps below use the same unit, so
    // 1024 advances one reference sample per output sample.
    int64_t startX, startY;
    int stepX, stepY;
};
// Maps the plane position (x, y) plus a vector into the reference plane. Worked case without
// scaling or subsampling: x = 8 and a horizontal vector of 4 (half a sample) give origX = 128 + 8
// + 8 = 144, baseX = 136 << 14, and startX = 136 * 64 + 32 = 8736, which is 8.5 samples plus the
// 32 offset.
Scaled motion_vector_scaling(const int subX, const int subY, const int x, const int y,
                             const int mv[2], const int RefUpscaledWidth, const int RefFrameHeight,
                             const int FrameWidth, const int FrameHeight) {
    // Size ratio with 14 fractional bits, rounded to nearest: 150 over 100 gives 24576 (1.5x) and
    // equal sizes give exactly 16384. The 64-bit type leaves room for the products with origX and
    // origY below.
    const int64_t xScale = (((int64_t)RefUpscaledWidth << 14) + (FrameWidth / 2)) / FrameWidth;
    const int64_t yScale = (((int64_t)RefFrameHeight << 14) + (FrameHeight / 2)) / FrameHeight;
    // Half a sample in the 1/16 units of origX and origY. It is added before the multiplication
    // and taken off after it, so that sample centres, not corners, are what the scale maps onto
    // each other.
    const int halfSample = 1 << 3;
    // Doubling turns 1/8 sample into 1/16, and the shift then converts luma distance to distance
    // in a subsampled plane. The doubled value is even, so the shift by 0 or 1 loses nothing: a
    // vector of 3 becomes 3 sixteenths of a chroma sample.
    const int64_t origX = ((int64_t)x << 4) + ((2 * mv[1]) >> subX) + halfSample;
    const int64_t origY = ((int64_t)y << 4) + ((2 * mv[0]) >> subY) + halfSample;
    const int64_t baseX = origX * xScale - ((int64_t)halfSample << 14);
    const int64_t baseY = origY * yScale - ((int64_t)halfSample << 14);
    // Evaluates to 32, half of a 1/16-sample filter step of 64 units, so that dropping the low six
    // bits later picks the nearest filter phase.
    const int off = (1 << (10 - 4)) / 2;
    Scaled s;
    // The base has 4 + 14 fractional bits; shifting out 8 leaves the 10 that the start position
    // carries. The signed rounding treats positions left of or above the plane symmetrically with
    // those inside.
    s.startX = Round2Signed(baseX, 14 + 4 - 10) + off;
    s.startY = Round2Signed(baseY, 14 + 4 - 10) + off;
    // The 14-bit ratio loses four bits to reach 1/1024 units: 16384 becomes 1024 and a 2x
    // reference's 32768 becomes 2048.
    s.stepX = (int)Round2Signed(xScale, 14 - 10);
    s.stepY = (int)Round2Signed(yScale, 14 - 10);
    return s;
}

} // namespace av1

// ---- fixture ------------------------------------------------------------------

// Horizontal and vertical filter types of each FilterPair slot.
const int kPairTypes[10][2] = {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1},
                               {2, 2}, {1, 0}, {1, 1}, {1, 2}, {3, 3}};
// Block width and height in 4x4 units by BlockShape.
const int kShapeDims[22][2] = {{32, 32}, {32, 16}, {16, 32}, {16, 16}, {16, 8}, {16, 4},
                               {8, 16},  {8, 8},   {8, 4},   {8, 2},   {4, 16}, {4, 8},
                               {4, 4},   {4, 2},   {4, 1},   {2, 8},   {2, 4},  {2, 2},
                               {2, 1},   {1, 4},   {1, 2},   {1, 1}};

// Rounds down, and gives 0 for 1 and anything below it. The callers pass block sides, which are
// powers of two, so the result is exact for them.
int log2i(int v) {
    int s = 0;
    while (v > 1) v >>= 1, s++;
    return s;
}

// A picture with exact-size planes of random samples (ints for the
// transcription, pixels for the library).
template <typename pixel> struct TestPicture {
    // The size the picture declares; the allocated planes may be larger, and their true sizes are
    // in pw and ph.
    int w, h, layout, bitdepth;
    // The same samples as px in a wider type. Library code writes through pointers into px, so
    // ints also preserves the picture as it was at construction.
    std::vector<int> ints[3];
    std::vector<pixel> px[3];
    // Filled for existing planes only. With I400 just entry 0 is set, which is why loops over
    // planes stop at one for that layout.
    int pw[3], ph[3];
    Picture pic;
    // An allocation size of 0 means the declared size. Passing a larger one gives planes that
    // reach beyond the declared picture, as block copy and blocks overhanging the frame need.
    TestPicture(std::mt19937 &rng, const int w_, const int h_, const int layout_,
                const int bitdepth_, const int alloc_w = 0, const int alloc_h = 0)
        : w(w_), h(h_), layout(layout_), bitdepth(bitdepth_) {
        // Leaves the chroma pointers null for I400, where the loop below fills in plane 0 alone.
        memset(&pic, 0, sizeof(pic));
        const int ss_hor = layout != LAYOUT_I444, ss_ver = layout == LAYOUT_I420;
        const int aw = alloc_w ? alloc_w : w, ah = alloc_h ? alloc_h : h;
        const int np = layout == LAYOUT_I400 ? 1 : 3;
        const int mx = (1 << bitdepth) - 1;
        // About one picture in three consists solely of 0 and the maximum value, which pushes the
        // filters to strong overshoot and undershoot and so exercises the clipping.
        const bool extremes = rng() % 3 == 0;
        for (int p = 0; p < np; p++) {
            // Odd sizes round up in subsampled planes: a height of 41 gives 21 chroma rows in
            // 4:2:0.
            pw[p] = p ? (aw + ss_hor) >> ss_hor : aw;
            ph[p] = p ? (ah + ss_ver) >> ss_ver : ah;
            ints[p].resize((size_t)pw[p] * ph[p]);
            for (auto &v : ints[p]) v = extremes ? (rng() & 1 ? mx : 0) : (int)(rng() % (unsigned)(mx + 1));
            px[p].assign(ints[p].begin(), ints[p].end());
            // Points into this object's own vector, so a copied TestPicture would still refer to
            // the samples of the one it was copied from. The sets of references hold their
            // pictures by pointer.
            pic.data[p] = px[p].data();
        }
        // Strides count bytes, not samples: a 100-sample luma row takes 200 bytes at 10 or 12
        // bits. Both chroma planes share stride[1].
        pic.stride[0] = (ptrdiff_t)(pw[0] * sizeof(pixel));
        pic.stride[1] = np > 1 ? (ptrdiff_t)(pw[1] * sizeof(pixel)) : 0;
        pic.width = w;
        pic.height = h;
        pic.chroma_layout = layout;
        pic.bpc = bitdepth;
    }
    // A view without ownership, bounded by the allocated size, so it must not outlive the picture.
    av1::Plane plane(const int p) const { return av1::Plane{ints[p].data(), pw[p], ph[p]}; }
};

// Frame, tile and worker records around the prediction routines: the
// current frame is cur_w x cur_h luma samples; motion rows are frame-wide
// and every row pointer of the worker is valid.
struct Fixture {
    // Columns of motion records per row, in 4x4 units. It has to exceed the widest column a test
    // touches; check_obmc caps its row of neighbours at this value.
    static constexpr int kRowStride = 96;
    std::unique_ptr<KernelContext> kc{new KernelContext()};
    std::unique_ptr<FrameDecodeContext> f{new FrameDecodeContext()};
    std::unique_ptr<TileDecodeState> ts{new TileDecodeState()};
    std::unique_ptr<TileWorkerContext> t{new TileWorkerContext()};
    std::unique_ptr<NeighbourContext> above{new NeighbourContext()};
    std::unique_ptr<quolt::FrameHeader> hdr{new quolt::FrameHeader()};
    // Enough rows for mi(): up to 5 before the 32-row window plus the 32 inside it.
    std::vector<MvBlockInfo> rows = std::vector<MvBlockInfo>(37 * kRowStride);
    std::vector<uint8_t> cur_dummy = std::vector<uint8_t>(64);

    // Fills the kernel table of one pixel size only, so a depth of 8 must be paired with uint8_t
    // routines and 10 or 12 with uint16_t ones. The inverse transforms are not set up here;
    // check_residual does that itself.
    Fixture(const int bitdepth, const int layout, const int cur_w, const int cur_h) {
        // The portable motion-compensation kernels: the cases below go beyond
        // what the decoder passes (compound 2-wide blocks, planes without the
        // readable bytes after their last row that the SIMD routines rely
        // on); the kernel checker compares the SIMD routines with these.
        if (bitdepth == 8) {
            quolt_mc_dsp_init_c_8bpc(&kc->k8.mc);
            quolt_intra_pred_dsp_init_8bpc(&kc->k8.intra_pred);
        } else {
            quolt_mc_dsp_init_c_16bpc(&kc->k16.mc);
            quolt_intra_pred_dsp_init_16bpc(&kc->k16.intra_pred);
        }
        // Superblocks of 64 luma samples in 4x4 units. The step and the shift describe the same
        // size, 16 = 1 << 4, and must change together.
        f->sb_step = 16;
        f->sb_shift = 4;
        f->kernels = kc.get();
        hdr->frame_type = quolt::QUOLT_FRAME_TYPE_INTER;
        f->frame_hdr = hdr.get();
        f->bitdepth_max = (1 << bitdepth) - 1;
        f->cur.width = cur_w;
        f->cur.height = cur_h;
        f->cur.chroma_layout = layout;
        f->cur.bpc = bitdepth;
        f->cur.data[0] = cur_dummy.data(); // never read: not a reference
        // The first pair rounds up to whole 4x4 units, the second to whole 8x8 blocks, though
        // still counted in 4x4 units. A width of 100 gives 25 and 26, a height of 76 gives 19 and
        // 20.
        f->frame_w4 = (cur_w + 3) >> 2;
        f->frame_h4 = (cur_h + 3) >> 2;
        f->frame_bw = ((cur_w + 7) >> 3) * 2;
        f->frame_bh = ((cur_h + 7) >> 3) * 2;
        // Plain pointers link the records together; the fixture owns all the targets, so it has to
        // outlive any use of the worker.
        t->frame = f.get();
        t->tile = ts.get();
        t->above_ctx = above.get();
        ts->col_start = ts->row_start = 0;
        // One tile spans the whole frame by default. check_obmc moves the start values to put a
        // block on a tile edge.
        ts->col_end = f->frame_bw;
        ts->row_end = f->frame_bh;
        // Records start as intra 4x4 blocks (ref0 of 0), so a position that a test does not fill
        // supplies no motion.
        for (auto &m : rows) {
            m.ref.ref0 = 0;
            m.ref.ref1 = -1;
            m.bs = BS_4x4;
        }
        for (int i = 0; i < 37; i++) t->refmvs_tile.r[i] = &rows[(size_t)i * kRowStride];
    }
    // Reference slot i is `pic`; the scale entries follow its size.
    void set_ref(const int i, const Picture &pic) {
        // Takes over the plane pointers, not the samples: the TestPicture behind `pic` must live
        // as long as this fixture predicts from it.
        f->ref_pictures[i].p = pic;
        const int W = f->cur.width, H = f->cur.height;
        if (pic.width == W && pic.height == H) {
            // A zero scale marks a reference of the current frame's size. As soon as one dimension
            // differs, both axes get real entries, the unchanged one being 16384 with step 1024.
            f->ref_scale[i][0] = f->ref_scale[i][1] = RefScale{0, 0};
            return;
        }
        // Same rounding as motion_vector_scaling, so both sides work from identical ratios: 150
        // over 100 gives scale 24576 and step (24576 + 8) >> 4 = 1536.
        const int sx = (int)((((int64_t)pic.width << 14) + W / 2) / W);
        const int sy = (int)((((int64_t)pic.height << 14) + H / 2) / H);
        f->ref_scale[i][0] = RefScale{sx, (sx + 8) >> 4};
        f->ref_scale[i][1] = RefScale{sy, (sy + 8) >> 4};
    }
    // Motion record of luma 4x4 (row, col), rows relative to the block row by.
    MvBlockInfo &mi(const int by, const int row, const int col) {
        // Rows repeat every 32 units and are shifted by 5 so that those just above the block stay
        // at valid indices. With by = 36, row 35 lands at -1 + 4 + 5 = 8; with by = 32 it lands at
        // 4.
        return rows[(size_t)(row - by + (by & 31) + 5) * kRowStride + col];
    }
};

// Output block with sentinel margins.
template <typename T> struct Guarded {
    // Margin in samples on all four sides. Writes that overrun the block by up to this much land
    // inside the buffer, where margins_intact() can find them.
    static constexpr int M = 8;
    int w, h, stride;
    std::vector<T> buf;
    T sentinel;
    Guarded(const int w_, const int h_, const T s)
        : w(w_), h(h_), stride(w_ + 2 * M), buf((size_t)stride * (h_ + 2 * M), s), sentinel(s) {}
    T *origin() { return &buf[(size_t)M * stride + M]; }
    // Coordinates are relative to the block, so values from -M up to the size plus M - 1 are valid
    // and reach into the margins.
    T &at(const int x, const int y) { return buf[(size_t)(y + M) * stride + x + M]; }
    ptrdiff_t byte_stride() const { return (ptrdiff_t)(stride * sizeof(T)); }
    // Visits the whole buffer but skips the block's own samples, since those may legitimately
    // equal the sentinel.
    bool margins_intact() {
        for (int y = -M; y < h + M; y++)
            for (int x = -M; x < w + M; x++)
                if ((x < 0 || x >= w || y < 0 || y >= h) && at(x, y) != sentinel) return false;
        return true;
    }
};

// Above 8 bits the library's intermediates are stored 8192 lower than the transcription's values.
// The comparisons add this back instead of shifting the expected numbers.
int prep_bias(const int bitdepth) { return bitdepth == 8 ? 0 : 8192; }

// Picks the entry point by pixel size at compile time. The caller chooses the kind of output
// through the pointers: `dst` with a null `tmp` gives final pixels, the reverse gives compound
// intermediates.
template <typename pixel>
int predict(TileWorkerContext *t, pixel *dst, int16_t *tmp, ptrdiff_t stride, int bw4, int bh4,
            int bx, int by, int plane, BlockMv mv, const Picture *ref, int ri, int filter) {
    if constexpr (sizeof(pixel) == 1)
        return quolt_predict_inter_ref_8bpc(t, dst, tmp, stride, bw4, bh4, bx, by, plane, mv, ref,
                                            ri, filter);
    else
        return quolt_predict_inter_ref_16bpc(t, dst, tmp, stride, bw4, bh4, bx, by, plane, mv,
                                             ref, ri, filter);
}

const int kDepths[3] = {8, 10, 12};
const int kLayouts[4] = {LAYOUT_I400, LAYOUT_I420, LAYOUT_I422, LAYOUT_I444};

// ---- single-reference prediction ------------------------------------------------

enum RefKind { REF_SAME, REF_INTRABC, REF_WIDER, REF_DOUBLE, REF_SMALLER, N_REF_KINDS };
// Choices for the vector in check_predict: at most two luma samples away, near a frame edge,
// roughly 250 to 1750 samples away, and the two ends of the 16-bit range.
enum Where { INSIDE, STRADDLING, FAR_OUTSIDE, EXTREME_MV, N_WHERE };

// bw4 and bh4 are luma units even when `plane` is a chroma plane; the block in samples is then
// smaller according to the layout.
struct PredCase {
    int bitdepth, layout, plane, pair, bw4, bh4, ref_kind, where, compound;
};

std::string describe(const PredCase &c) {
    char s[200];
    snprintf(s, sizeof(s), "%d-bit layout %d plane %d pair %d %dx%d (4x4 units) ref kind %d "
             "where %d %s", c.bitdepth, c.layout, c.plane, c.pair, c.bw4, c.bh4, c.ref_kind,
             c.where, c.compound ? "prep" : "put");
    return s;
}

// Draws a reference, a position and a vector, predicts with the transcription and with the
// library, and compares sample by sample. The order of the random draws is part of the test:
// adding one changes the cases that follow from the same seed.
template <typename pixel> void check_predict(const PredCase &c, std::mt19937 &rng) {
    const int cur_w = 100, cur_h = 76; // frame_bw 26, frame_bh 20: 104 x 80 for block copy
    Fixture fx(c.bitdepth, c.layout, cur_w, cur_h);
    int rw = cur_w, rh = cur_h;
    switch (c.ref_kind) {
    case REF_WIDER: rw = 150; break;               // horizontal 1.5x, vertical 1x
    case REF_DOUBLE: rw = 200, rh = 152; break;    // 2x both ways
    case REF_SMALLER: rw = 56, rh = 41; break;
    default: break;
    }
    const bool ibc = c.ref_kind == REF_INTRABC;
    // Block copy may read the current frame up to its size rounded to 8 samples, so its planes are
    // allocated at 104 x 80, while other references get exactly their declared size.
    TestPicture<pixel> ref(rng, rw, rh, c.layout, c.bitdepth, ibc ? 104 : 0, ibc ? 80 : 0);
    const Picture *refp;
    const int ri = (int)(rng() % 7);
    if (ibc) {
        // For block copy the current frame is itself the reference, so its placeholder planes are
        // replaced by the random ones and no reference slot is filled.
        for (int p = 0; p < 3; p++) fx.f->cur.data[p] = ref.pic.data[p];
        fx.f->cur.stride[0] = ref.pic.stride[0];
        fx.f->cur.stride[1] = ref.pic.stride[1];
        refp = &fx.f->cur;
    } else {
        fx.set_ref(ri, ref.pic);
        refp = &fx.f->ref_pictures[ri].p;
    }
    const int ss_hor = c.plane && c.layout != LAYOUT_I444;
    const int ss_ver = c.plane && c.layout == LAYOUT_I420;
    // A 4x4 unit covers 4 >> 1 = 2 samples along a subsampled axis, so bw4 = 1 gives a 2-wide
    // chroma block and bw4 = 32 a 64-wide one.
    const int w = c.bw4 * (4 >> ss_hor), h = c.bh4 * (4 >> ss_ver);
    // On a subsampled axis the lowest bit is cleared, so the chroma block starts on a multiple of
    // 4 samples: bx = 7 becomes 6 and x becomes 12. When the shift is 0 the mask keeps the
    // position as drawn.
    const int bx = (int)(rng() % 26) & ~ss_hor, by = (int)(rng() % 20) & ~ss_ver;
    int mv[2]; // [0] vertical, [1] horizontal, 1/8 luma sample
    auto pick = [&](const int dim, const int pos) -> int {
        switch (c.where) {
        case INSIDE: return (int)(rng() % 33) - 16;
        case STRADDLING: // put the block edge within a few samples of a plane edge
            // Distance from the block to a frame edge, in samples, then times 8 for vector units.
            // With dim 100, pos 10, no jitter and no block side taken off, it is 100 - 40 = 60
            // samples, or 480, and the block starts right at the far edge. The last term adds a
            // random fraction of a sample.
            return ((rng() & 1 ? dim : 0) - pos * 4 + (int)(rng() % 17) - 8 -
                    (rng() & 1 ? (int)(c.bw4 * 4) : 0)) * 8 + (int)(rng() % 8);
        case FAR_OUTSIDE: return (rng() & 1 ? 1 : -1) * (int)(2000 + rng() % 12000);
        default: return rng() & 1 ? 32767 : -32768;
        }
    };
    mv[1] = pick(cur_w, bx);
    mv[0] = pick(cur_h, by);
    mv[0] = std::max(-32768, std::min(32767, mv[0]));
    mv[1] = std::max(-32768, std::min(32767, mv[1]));
    // Clearing the low three bits rounds towards minus infinity: 32767 becomes 32760 and -13
    // becomes -16. An odd whole luma distance is still half a sample in subsampled chroma, so the
    // filter continues to matter there.
    if (ibc) mv[0] &= ~7, mv[1] &= ~7; // block copy vectors are whole samples
    BlockMv bmv;
    bmv.y = (int16_t)mv[0];
    bmv.x = (int16_t)mv[1];

    // The transcription.
    const int x = (bx * 4) >> ss_hor, y = (by * 4) >> ss_ver;
    // Block copy passes the current size as the reference size, which makes the ratio exactly
    // 16384 although its planes are allocated larger.
    const av1::Scaled s = av1::motion_vector_scaling(ss_hor, ss_ver, x, y, mv, ibc ? cur_w : rw,
                                                     ibc ? cur_h : rh, cur_w, cur_h);
    av1::Plane plane = ref.plane(c.plane);
    // A separate reference is bounded by its own size rounded up for subsampling; block copy keeps
    // the bounds of the padded 104 x 80 area.
    if (!ibc) {
        plane.W = (rw + ss_hor) >> ss_hor;
        plane.H = (rh + ss_ver) >> ss_ver;
    }
    // The table lists horizontal before vertical, while the transcription takes vertical first.
    // Pair 1, {0, 1}, thus becomes {1, 0}; leaving out the swap would go unnoticed on pairs whose
    // two types are equal.
    const int filters[2] = {kPairTypes[c.pair][1], kPairTypes[c.pair][0]};
    const auto pred = av1::block_inter_prediction(plane, s.startX, s.startY, s.stepX, s.stepY, w,
                                                  h, filters,
                                                  av1::rounding_variables(c.compound, c.bitdepth));

    if (!c.compound) {
        // Pixel output goes to a block with margins, and the expected values are clipped to the
        // bit depth before comparing, since the transcription returns them unclipped.
        Guarded<pixel> dst(w, h, (pixel)0xa5);
        ASSERT_EQ(predict<pixel>(fx.t.get(), dst.origin(), nullptr, dst.byte_stride(), c.bw4,
                                 c.bh4, bx, by, c.plane, bmv, refp, ri, c.pair),
                  0);
        for (int i = 0; i < h; i++)
            for (int j = 0; j < w; j++)
                ASSERT_EQ(dst.at(j, i), av1::Clip1(pred[(size_t)i * w + j], c.bitdepth))
                    << describe(c) << " at " << j << "," << i << " bx " << bx << " by " << by
                    << " mv " << mv[0] << "," << mv[1];
        ASSERT_TRUE(dst.margins_intact()) << describe(c);
    } else {
        // Intermediates are packed at the block width, hence a stride argument of 0. The 32 values
        // kept before and after them serve as sentinels.
        std::vector<int16_t> tmp((size_t)w * h + 64, 0x5a5a);
        ASSERT_EQ(predict<pixel>(fx.t.get(), nullptr, tmp.data() + 32, 0, c.bw4, c.bh4, bx, by,
                                 c.plane, bmv, refp, ri, c.pair),
                  0);
        // Compared without clipping, because compound prediction needs the full range, including
        // values that would not be valid pixels.
        for (int i = 0; i < w * h; i++)
            ASSERT_EQ(tmp[(size_t)32 + i] + prep_bias(c.bitdepth), pred[(size_t)i])
                << describe(c) << " at " << i % w << "," << i / w << " mv " << mv[0] << ","
                << mv[1];
        for (int i = 0; i < 32; i++)
            ASSERT_TRUE(tmp[(size_t)i] == 0x5a5a && tmp[(size_t)32 + w * h + i] == 0x5a5a)
                << describe(c);
    }
}

// Chooses the pixel type; 10 and 12 bits share the 16-bit path and differ only through the depth
// stored in the case.
void run_predict(const PredCase &c, std::mt19937 &rng) {
    if (c.bitdepth == 8) check_predict<uint8_t>(c, rng);
    else check_predict<uint16_t>(c, rng);
}

// Plane block sizes in 4x4 luma units for a plane: luma sides 4..128 map to
// chroma sides 2..64 under subsampling.
const int kSides4[] = {1, 2, 4, 8, 16, 32};

TEST(InterPredictRef, EveryPairLayoutAndPlacementMatchesReference) {
    REQUIRE_REF_TABLES();
    // A constant seed makes a failure repeatable, as all random choices in this test come from
    // this one generator in a fixed order.
    std::mt19937 rng(0x1e7e5);
    for (const int bd : kDepths)
        for (const int layout : kLayouts)
            for (int plane = 0; plane < (layout == LAYOUT_I400 ? 1 : 3); plane++)
                for (int pair = 0; pair < 10; pair++)
                    for (int where = 0; where < N_WHERE; where++) {
                        PredCase c;
                        c.bitdepth = bd, c.layout = layout, c.plane = plane, c.pair = pair;
                        // Takes the first four sides only, up to 32 luma samples; the next test
                        // sweeps the sizes up to 128.
                        c.bw4 = kSides4[rng() % 4], c.bh4 = kSides4[rng() % 4];
                        c.ref_kind = (int)(rng() % N_REF_KINDS);
                        c.where = where;
                        c.compound = (int)(rng() & 1);
                        // Replaces the pair of the loop, so such an iteration checks placement
                        // with the bilinear filter rather than the pair being visited.
                        if (c.ref_kind == REF_INTRABC) c.pair = 9; // block copy is bilinear
                        run_predict(c, rng);
                        // A failed ASSERT inside a helper returns from that helper alone. Without
                        // this check the loops would carry on and bury the first mismatch under
                        // later ones.
                        if (HasFatalFailure()) return;
                    }
}

TEST(InterPredictRef, EveryReferenceKindAndSizeMatchesReference) {
    REQUIRE_REF_TABLES();
    std::mt19937 rng(0xb10c);
    for (const int bd : kDepths)
        for (int kind = 0; kind < N_REF_KINDS; kind++)
            for (const int bw4 : kSides4)
                for (const int bh4 : kSides4)
                    for (int compound = 0; compound < 2; compound++) {
                        // Roughly two in three cases with a 128-sample side are dropped. The short
                        // circuit draws a random number for those sizes alone.
                        if ((bw4 == 32 || bh4 == 32) && rng() % 3) continue; // keep it quick
                        PredCase c;
                        c.bitdepth = bd;
                        c.layout = kLayouts[rng() % 4];
                        c.plane = c.layout == LAYOUT_I400 ? 0 : (int)(rng() % 3);
                        c.pair = kind == REF_INTRABC ? 9 : (int)(rng() % 10);
                        c.bw4 = bw4, c.bh4 = bh4, c.ref_kind = kind;
                        c.where = (int)(rng() % N_WHERE);
                        c.compound = compound;
                        run_predict(c, rng);
                        if (HasFatalFailure()) return;
                    }
}

// ---- overlapped prediction --------------------------------------------------------

template <typename pixel>
int obmc(TileWorkerContext *t, pixel *dst, ptrdiff_t stride, const uint8_t *b_dim, int plane,
         int bx4, int by4, int w4, int h4) {
    if constexpr (sizeof(pixel) == 1)
        return quolt_overlapped_predict_8bpc(t, dst, stride, b_dim, plane, bx4, by4, w4, h4);
    else
        return quolt_overlapped_predict_16bpc(t, dst, stride, b_dim, plane, bx4, by4, w4, h4);
}

// Shapes with both sides at least 8 luma samples (those that can use OBMC).
std::vector<int> obmc_shapes() {
    // Indices into kShapeDims, so shape 0 is 128x128. The warp test starts from the same list and
    // then drops planes that subsampling makes too small.
    std::vector<int> v;
    for (int bs = 0; bs < 22; bs++)
        if (kShapeDims[bs][0] >= 2 && kShapeDims[bs][1] >= 2) v.push_back(bs);
    return v;
}

// References of mixed sizes, so that neighbours hit the scaled path too.
const int kObmcRefSizes[7][2] = {{232, 200}, {232, 200}, {300, 200}, {464, 400},
                                 {232, 200}, {150, 120}, {232, 260}};
// Slot i belongs to row i of kObmcRefSizes. One set serves all the blocks of a depth and layout,
// which avoids making seven pictures for each case.
template <typename pixel> using RefSet = std::vector<std::unique_ptr<TestPicture<pixel>>>;

template <typename pixel>
void check_obmc(const int bitdepth, const int layout, const int plane, const int bs,
                const RefSet<pixel> &refs, std::mt19937 &rng, const int trial) {
    const int cur_w = 232, cur_h = 200; // frame_bw 58, frame_bh 50
    Fixture fx(bitdepth, layout, cur_w, cur_h);
    const auto &sizes = kObmcRefSizes;
    // Only pointers and scales go into the fixture; the pictures stay with the calling test.
    for (int i = 0; i < 7; i++) fx.set_ref(i, refs[i]->pic);
    const int bw4 = kShapeDims[bs][0], bh4 = kShapeDims[bs][1];
    // Block position: aligned to its size; sometimes overhanging the frame's
    // right or bottom edge, sometimes on the tile's first row or column.
    const int bx = ((int)(rng() % 58) / bw4) * bw4;
    // Division and multiplication round down to a multiple of the height: 37 with bh4 = 8 gives
    // 32. A 128-high block at 32 reaches row 64, beyond the frame's 50.
    const int by = ((int)(rng() % 50) / bh4) * bh4;
    fx.t->bx = bx;
    fx.t->by = by;
    // Moving the tile start onto the block takes away its left neighbours in one trial of five and
    // its upper neighbours in another, so that pass must be skipped.
    fx.ts->col_start = trial % 5 == 1 ? bx : 0;
    fx.ts->row_start = trial % 5 == 2 ? by : 0;
    // Neighbours: runs of random shapes along the row above and the column
    // to the left, each with a random reference (intra among them), vector
    // and filter pair.
    // A neighbour starting at 4x4 position `pos` along the edge: a shape
    // whose side along the edge (`dir` 0 width, 1 height) is aligned there,
    // as a partition would place it.
    auto fill_neighbour = [&](MvBlockInfo &m, const int pos, const int dir) {
        // One neighbour in eight is intra. Otherwise ref0 is 1 to 7, the reference slot plus one.
        const int kind = (int)(rng() % 8);
        m.ref.ref0 = (int8_t)(kind == 0 ? 0 : kind);
        m.ref.ref1 = -1;
        int bs;
        // Draws again until the side along the edge divides the position. At 12, sides of 4, 2 and
        // 1 are accepted while 8, 16 and 32 are not. Shapes with a side of 1 fit anywhere, so an
        // acceptable draw exists for any position.
        do bs = (int)(rng() % 22);
        while (pos % kShapeDims[bs][dir]);
        m.bs = (uint8_t)bs;
        m.mv[0].y = (int16_t)((int)(rng() % 801) - 400);
        m.mv[0].x = (int16_t)((int)(rng() % 801) - 400);
        m.mv[1].n = 0;
    };
    // Context row 0 holds the vertical type and row 1 the horizontal one, the reverse of
    // kPairTypes and the same order the transcription expects.
    auto set_filter = [&](NeighbourContext *ctx, const int i, const int pair) {
        ctx->interp_filter[0][i] = (uint8_t)kPairTypes[pair][1];
        ctx->interp_filter[1][i] = (uint8_t)kPairTypes[pair][0];
    };
    // Continues 16 units past the block so that records right of it are filled too, and ends at
    // the width of the record rows.
    for (int col = bx; col < bx + bw4 + 16 && col < Fixture::kRowStride;) {
        MvBlockInfo m;
        fill_neighbour(m, col, 0);
        const int run = kShapeDims[m.bs][0], pair = (int)(rng() % 10);
        // Copies one record to all units the neighbour covers, as later lookups can hit any column
        // of it.
        for (int k = 0; k < run && col < Fixture::kRowStride; k++, col++) {
            fx.mi(by, by - 1, col) = m;
            // Context indices wrap every 32 units, so a column beyond the block can overwrite the
            // entry of an earlier one. The transcription reads its filters from this same context,
            // which keeps both sides in agreement.
            set_filter(fx.above.get(), col & 31, pair);
        }
    }
    for (int row = by; row < by + bh4;) {
        MvBlockInfo m;
        fill_neighbour(m, row, 1);
        const int run = kShapeDims[m.bs][1], pair = (int)(rng() % 10);
        for (int k = 0; k < run && row < by + bh4; k++, row++) {
            // At bx = 0 there is no left column and the records go to column 0 instead. They do no
            // harm, as the left pass requires bx to be past the tile start.
            fx.mi(by, row, bx - 1 >= 0 ? bx - 1 : 0) = m;
            set_filter(&fx.t->left_ctx, row & 31, pair);
        }
    }

    const int ss_hor = plane && layout != LAYOUT_I444, ss_ver = plane && layout == LAYOUT_I420;
    const int w = (bw4 * 4) >> ss_hor, h = (bh4 * 4) >> ss_ver;
    // Part of the block inside the frame, in 4x4 units: a 16-unit block at column 48 of 58 leaves
    // w4 = 10.
    const int w4 = std::min(bw4, fx.f->frame_bw - bx), h4 = std::min(bh4, fx.f->frame_bh - by);
    const int mxv = (1 << bitdepth) - 1;
    // The block's own prediction is replaced by random samples, given to both sides alike, so that
    // the overlap step is checked in isolation.
    std::vector<int64_t> cur((size_t)w * h);
    for (auto &v : cur) v = (int64_t)(rng() % (unsigned)(mxv + 1));
    Guarded<pixel> dst(w, h, (pixel)0x3c);
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) dst.at(j, i) = (pixel)cur[(size_t)i * w + j];

    // The transcription of the overlapped motion compensation process.
    const int MiCols = fx.f->frame_bw, MiRows = fx.f->frame_bh;
    const av1::Rounding rv = av1::rounding_variables(0, bitdepth);
    // Predicts a strip of the block with a neighbour's vector, reference and filters, and blends
    // it into `cur` in place. Because of that, the left pass works on the output of the above
    // pass, and swapping them would change the result.
    auto predict_overlap = [&](const MvBlockInfo &n, const NeighbourContext *ctx, const int ci,
                               const int x4, const int y4, const int predW, const int predH,
                               const int pass, const int *mask) {
        const int mv[2] = {n.mv[0].y, n.mv[0].x};
        // Turns the stored value, where 0 means intra, into a slot number; the callers have
        // already ruled out 0.
        const int r = n.ref.ref0 - 1;
        const int predX = (x4 * 4) >> ss_hor, predY = (y4 * 4) >> ss_ver;
        const av1::Scaled s = av1::motion_vector_scaling(ss_hor, ss_ver, predX, predY, mv,
                                                         sizes[r][0], sizes[r][1], cur_w, cur_h);
        av1::Plane p = refs[r]->plane(plane);
        const int filters[2] = {ctx->interp_filter[0][ci], ctx->interp_filter[1][ci]};
        const auto o = av1::block_inter_prediction(p, s.startX, s.startY, s.stepX, s.stepY,
                                                   predW, predH, filters, rv);
        // The strip's position within the block, in plane samples, since `cur` holds just this
        // block.
        const int ox = predX - ((bx * 4) >> ss_hor), oy = predY - ((by * 4) >> ss_ver);
        for (int i = 0; i < predH; i++)
            for (int j = 0; j < predW; j++) {
                // Weights change with distance from the shared edge: by row for the neighbour
                // above, by column for the one on the left.
                const int m = pass == 0 ? mask[i] : mask[j];
                int64_t &c = cur[(size_t)(oy + i) * w + ox + j];
                // The weights sum to 64. With m = 48, an own sample of 100 and an overlapping one
                // of 20 give (4800 + 320) / 64 = 80. The overlap is clipped to pixel range before
                // the blend.
                c = av1::Round2(m * c + (64 - m) * av1::Clip1(o[(size_t)i * predW + j], bitdepth),
                                6);
            }
    };
    // The masks are indexed by strip length, and lengths over 16 share entry 32, the longest a
    // strip can be.
    auto obmc_mask = [](const int len) { return quolt_test::inter_ref_tables().obmc[len <= 16 ? len : 32]; };
    // Governs the above pass only. An 8x8 luma block in 4:2:0 has 4x4 chroma, which therefore
    // receives overlap from the left but not from above.
    const bool res8x8 = !((w == 4 && h == 4) || (w == 4 && h == 8) || (w == 8 && h == 4));
    if (by > fx.ts->row_start && res8x8) {
        int x4 = bx, nCount = 0;
        // The number of inter neighbours that may contribute grows with the block: one for a side
        // of 8 samples, two for 16, three for 32, four from 64 on. Intra neighbours are passed
        // over without using up the limit.
        const int nLimit = std::min(4, log2i(bw4));
        while (nCount < nLimit && x4 < std::min(MiCols, bx + bw4)) {
            // The lookup uses the odd column of the 8-sample pair, so of two 4-wide neighbours the
            // second one supplies the motion.
            const MvBlockInfo &n = fx.mi(by, by - 1, x4 | 1);
            // Advances by 8 to 64 samples: a 4-wide neighbour still moves on by 2 units, and a
            // 128-wide one is visited in steps of 16.
            const int step4 = std::max(2, std::min(16, kShapeDims[n.bs][0]));
            if (n.ref.ref0 > 0) {
                nCount++;
                const int predW = std::min(w, (step4 * 4) >> ss_hor);
                // The strip covers the upper half of the block, but no more than 32 luma rows,
                // which is 16 rows in 4:2:0 chroma.
                const int predH = std::min(h >> 1, 32 >> ss_ver);
                predict_overlap(n, fx.above.get(), (x4 | 1) & 31, x4, by, predW, predH, 0,
                                obmc_mask(predH));
            }
            x4 += step4;
        }
    }
    // Mirror of the pass above with rows and columns exchanged, and without the size condition.
    if (bx > fx.ts->col_start) {
        int y4 = by, nCount = 0;
        const int nLimit = std::min(4, log2i(bh4));
        while (nCount < nLimit && y4 < std::min(MiRows, by + bh4)) {
            const MvBlockInfo &n = fx.mi(by, y4 | 1, bx - 1);
            const int step4 = std::max(2, std::min(16, kShapeDims[n.bs][1]));
            if (n.ref.ref0 > 0) {
                nCount++;
                const int predW = std::min(w >> 1, 32 >> ss_hor);
                const int predH = std::min(h, (step4 * 4) >> ss_ver);
                predict_overlap(n, &fx.t->left_ctx, (y4 | 1) & 31, bx, y4, predW, predH, 1,
                                obmc_mask(predW));
            }
            y4 += step4;
        }
    }

    const uint8_t b_dim[4] = {(uint8_t)bw4, (uint8_t)bh4, (uint8_t)log2i(bw4),
                              (uint8_t)log2i(bh4)};
    // The library receives positions within the 32-unit context window, while the absolute ones
    // come from the worker's bx and by set earlier.
    ASSERT_EQ(obmc<pixel>(fx.t.get(), dst.origin(), dst.byte_stride(), b_dim, plane, bx & 31,
                          by & 31, w4, h4),
              0);
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++)
            ASSERT_EQ(dst.at(j, i), cur[(size_t)i * w + j])
                << bitdepth << "-bit layout " << layout << " plane " << plane << " shape " << bs
                << " at " << j << "," << i << " block " << bx << "," << by << " trial " << trial;
    ASSERT_TRUE(dst.margins_intact());
}

TEST(InterOverlapped, EveryShapeLayoutAndTileEdgeMatchesReference) {
    REQUIRE_REF_TABLES();
    std::mt19937 rng(0x0b3c);
    int trial = 0;
    for (const int bd : kDepths)
        for (const int layout : kLayouts) {
            RefSet<uint8_t> r8;
            RefSet<uint16_t> r16;
            for (int i = 0; i < 7; i++) {
                const int w = kObmcRefSizes[i][0], h = kObmcRefSizes[i][1];
                if (bd == 8) r8.emplace_back(new TestPicture<uint8_t>(rng, w, h, layout, bd));
                else r16.emplace_back(new TestPicture<uint16_t>(rng, w, h, layout, bd));
            }
            for (const int bs : obmc_shapes())
                for (int plane = 0; plane < (layout == LAYOUT_I400 ? 1 : 3); plane++, trial++) {
                    if (plane == 2 && rng() % 2) continue;
                    if (bd == 8) check_obmc<uint8_t>(bd, layout, plane, bs, r8, rng, trial);
                    else check_obmc<uint16_t>(bd, layout, plane, bs, r16, rng, trial);
                    if (HasFatalFailure()) return;
                }
        }
}

// ---- warped prediction ----------------------------------------------------------

template <typename pixel>
int warp(TileWorkerContext *t, pixel *dst, int16_t *tmp, ptrdiff_t stride, const uint8_t *b_dim,
         int plane, const Picture *ref, const WmParams *p) {
    if constexpr (sizeof(pixel) == 1)
        return quolt_warp_predict_block_8bpc(t, dst, tmp, stride, b_dim, plane, ref, p);
    else
        return quolt_warp_predict_block_16bpc(t, dst, tmp, stride, b_dim, plane, ref, p);
}

// Draws an affine model, lets the transcription derive the shear and predict from it, and hands
// the same model with its shear values to the library.
template <typename pixel> void check_warp(const int bitdepth, const int layout, const int plane,
                                          const int bs, const int compound, std::mt19937 &rng) {
    const int cur_w = 160, cur_h = 136;
    Fixture fx(bitdepth, layout, cur_w, cur_h);
    TestPicture<pixel> ref(rng, cur_w, cur_h, layout, bitdepth);
    // The reference has the current frame's size, so its slot is marked unscaled and the warp
    // alone moves the samples.
    fx.set_ref(3, ref.pic);
    const int bw4 = kShapeDims[bs][0], bh4 = kShapeDims[bs][1];
    const int bx = ((int)(rng() % 40) / bw4) * bw4, by = ((int)(rng() % 34) / bh4) * bh4;
    fx.t->bx = bx;
    fx.t->by = by;
    // A random model with valid shears; translations from small to far out.
    int64_t params[6];
    av1::Shear sh;
    // Redraws the whole model until the shear is usable. The diagonal terms stay within 6000 /
    // 65536, about 9 percent, of 1.0 and the cross terms within the same distance of 0.
    do {
        params[2] = 65536 + (int)(rng() % 12001) - 6000;
        params[3] = (int)(rng() % 12001) - 6000;
        params[4] = (int)(rng() % 12001) - 6000;
        params[5] = 65536 + (int)(rng() % 12001) - 6000;
        // Largest translation in whole samples: one draw in three can go out to 400, well beyond
        // the 160 x 136 picture, so blocks made up of repeated edge samples occur as well.
        const int reach = rng() % 3 == 0 ? 400 : 24;
        // A whole number of samples in 1/65536 units plus a random fraction. Even 400 * 65536 +
        // 65535 = 26279935 fits the 32-bit matrix entry it is copied to.
        params[0] = (int64_t)((int)(rng() % (2 * reach + 1)) - reach) * 65536 + (int)(rng() % 65536);
        params[1] = (int64_t)((int)(rng() % (2 * reach + 1)) - reach) * 65536 + (int)(rng() % 65536);
        sh = av1::setup_shear(params);
    } while (!sh.warpValid);
    WmParams wm;
    memset(&wm, 0, sizeof(wm));
    wm.type = quolt::QUOLT_WM_TYPE_AFFINE;
    for (int i = 0; i < 6; i++) wm.matrix[i] = (int32_t)params[i];
    // The library takes the shear from the record, so these have to belong to the matrix above;
    // changing one without the other would compare two different warps.
    wm.alpha = (int16_t)sh.alpha, wm.beta = (int16_t)sh.beta;
    wm.gamma = (int16_t)sh.gamma, wm.delta = (int16_t)sh.delta;

    const int ss_hor = plane && layout != LAYOUT_I444, ss_ver = plane && layout == LAYOUT_I420;
    const int w = (bw4 * 4) >> ss_hor, h = (bh4 * 4) >> ss_ver;
    const auto pred = av1::block_warp(ref.plane(plane), params, (bx * 4) >> ss_hor,
                                      (by * 4) >> ss_ver, w, h, ss_hor, ss_ver,
                                      av1::rounding_variables(compound, bitdepth));
    const uint8_t b_dim[4] = {(uint8_t)bw4, (uint8_t)bh4, (uint8_t)log2i(bw4),
                              (uint8_t)log2i(bh4)};
    const char *what = compound ? "intermediates" : "pixels";
    if (!compound) {
        Guarded<pixel> dst(w, h, (pixel)0x5c);
        ASSERT_EQ(warp<pixel>(fx.t.get(), dst.origin(), nullptr, dst.byte_stride(), b_dim, plane,
                              &fx.f->ref_pictures[3].p, &wm),
                  0);
        for (int i = 0; i < h; i++)
            for (int j = 0; j < w; j++)
                ASSERT_EQ(dst.at(j, i), av1::Clip1(pred[(size_t)i * w + j], bitdepth))
                    << what << " " << bitdepth << "-bit layout " << layout << " plane " << plane
                    << " shape " << bs << " at " << j << "," << i;
        ASSERT_TRUE(dst.margins_intact());
    } else {
        std::vector<int16_t> tmp((size_t)w * h + 64, 0x5a5a);
        // The intermediates are checked as packed rows, so the stride passed here is the block
        // width w. The pixel path above passes a stride in bytes.
        ASSERT_EQ(warp<pixel>(fx.t.get(), nullptr, tmp.data() + 32, w, b_dim, plane,
                              &fx.f->ref_pictures[3].p, &wm),
                  0);
        for (int i = 0; i < w * h; i++)
            ASSERT_EQ(tmp[(size_t)32 + i] + prep_bias(bitdepth), pred[(size_t)i])
                << what << " " << bitdepth << "-bit layout " << layout << " plane " << plane
                << " shape " << bs << " at " << i % w << "," << i / w;
        for (int i = 0; i < 32; i++)
            ASSERT_TRUE(tmp[(size_t)i] == 0x5a5a && tmp[(size_t)32 + w * h + i] == 0x5a5a);
    }
}

TEST(InterWarp, BlocksOfEveryLayoutMatchBlockWarp) {
    REQUIRE_REF_TABLES();
    std::mt19937 rng(0x3a7f);
    for (const int bd : kDepths)
        for (const int layout : kLayouts)
            for (const int bs : obmc_shapes())
                for (int plane = 0; plane < (layout == LAYOUT_I400 ? 1 : 3); plane++) {
                    const int ss_hor = plane && layout != LAYOUT_I444;
                    const int ss_ver = plane && layout == LAYOUT_I420;
                    // Warped planes have both sides at least 8 samples.
                    if (((kShapeDims[bs][0] * 4) >> ss_hor) < 8 ||
                        ((kShapeDims[bs][1] * 4) >> ss_ver) < 8)
                        continue;
                    // U stands for both chroma planes, and a random half of the remaining
                    // combinations is dropped to limit the running time.
                    if (plane == 2 || rng() % 2) continue;
                    if (bd == 8) check_warp<uint8_t>(bd, layout, plane, bs, (int)(rng() & 1), rng);
                    else check_warp<uint16_t>(bd, layout, plane, bs, (int)(rng() & 1), rng);
                    if (HasFatalFailure()) return;
                }
}

// ---- whole inter blocks ------------------------------------------------------------

template <typename pixel> int recon_inter(TileWorkerContext *t, int bs, const BlockRecord *b) {
    if constexpr (sizeof(pixel) == 1) return quolt_recon_b_inter_8bpc(t, bs, b);
    else return quolt_recon_b_inter_16bpc(t, bs, b);
}

// A current picture and seven references (slot 5 scaled horizontally) around
// one block; the transcription predicts from the same samples.
template <typename pixel> struct BlockRig {
    // A multiple of 8 both ways, so the frame is exactly 40 x 36 units of 4x4.
    static constexpr int W = 160, H = 144;
    int bitdepth, layout, ss_hor, ss_ver;
    Fixture fx;
    // The library writes into this picture's pixel planes, while its ints still hold the samples
    // from before the block. Expected results and intra edges are taken from those.
    TestPicture<pixel> cur;
    std::vector<std::unique_ptr<TestPicture<pixel>>> refs;
    // The 160 x 144 frame gets planes of 256 x 256, so a 128x128 block at (128, 128) can be
    // written in full although most of it lies outside the frame.
    BlockRig(std::mt19937 &rng, const int bitdepth_, const int layout_)
        : bitdepth(bitdepth_), layout(layout_), ss_hor(layout_ != LAYOUT_I444),
          ss_ver(layout_ == LAYOUT_I420), fx(bitdepth_, layout_, W, H),
          cur(rng, W, H, layout_, bitdepth_, 256, 256) { // planes on the 128 grid
        for (int p = 0; p < 3; p++) fx.f->cur.data[p] = cur.pic.data[p];
        fx.f->cur.stride[0] = cur.pic.stride[0];
        fx.f->cur.stride[1] = cur.pic.stride[1];
        for (int i = 0; i < 7; i++) {
            // Slot 5 is 240 wide against 160, a 1.5x horizontal scale with the vertical axis
            // unchanged; tests that draw a random slot reach the scaled path through it.
            refs.emplace_back(new TestPicture<pixel>(rng, i == 5 ? 240 : W, H, layout, bitdepth));
            fx.set_ref(i, refs[i]->pic);
        }
        fx.t->left_ctx = NeighbourContext();
        // Starts the left context from zero, so the 0x40 that check_skip_contexts looks for must
        // have been written by the block.
        memset(fx.t->left_ctx.luma_coef_ctx, 0, sizeof(fx.t->left_ctx.luma_coef_ctx));
    }
    int sx(const int plane) const { return plane ? ss_hor : 0; }
    int sy(const int plane) const { return plane ? ss_ver : 0; }
    // Translation prediction of the w x h rectangle at plane sample (x, y).
    std::vector<int64_t> pred(const int r, const int plane, const int x, const int y, const int w,
                              const int h, const int mv[2], const int pair, const int compound) {
        // The scale uses the declared size of the reference, not its plane size, which would
        // already be halved for chroma.
        const TestPicture<pixel> &ref = *refs[r];
        const av1::Scaled s = av1::motion_vector_scaling(sx(plane), sy(plane), x, y, mv, ref.w,
                                                         ref.h, W, H);
        const int filters[2] = {kPairTypes[pair][1], kPairTypes[pair][0]};
        return av1::block_inter_prediction(ref.plane(plane), s.startX, s.startY, s.stepX,
                                           s.stepY, w, h, filters,
                                           av1::rounding_variables(compound, bitdepth));
    }
    // Reads the picture from before the block, so it returns the same value however often the
    // library has written to the planes.
    int sample(const int plane, const int x, const int y) const {
        return cur.ints[plane][(size_t)y * cur.pw[plane] + x];
    }
    // Compares every plane with `expect` (the picture before the block with
    // the block's samples replaced).
    void compare(const std::vector<int> expect[3], const char *what) {
        // Goes over the complete allocated planes, not just the block, so a stray write elsewhere
        // in the picture is reported too.
        for (int p = 0; p < (layout == LAYOUT_I400 ? 1 : 3); p++)
            for (int y = 0; y < cur.ph[p]; y++)
                for (int x = 0; x < cur.pw[p]; x++)
                    ASSERT_EQ((int)cur.px[p][(size_t)y * cur.pw[p] + x],
                              expect[p][(size_t)y * cur.pw[p] + x])
                        << what << " " << bitdepth << "-bit layout " << layout << " plane " << p
                        << " at " << x << "," << y;
    }
};

// Zeroed record for a skipped block with a single reference; -1 in ref_frame[1] says there is no
// second one. Callers then set only what their case needs.
BlockRecord inter_record(const int bs) {
    BlockRecord b;
    memset(&b, 0, sizeof(b));
    b.shape = (uint8_t)bs;
    b.skip = 1;
    b.ref_frame[1] = -1;
    return b;
}

// Skipped blocks leave "nothing coded" over their whole size in every
// coefficient context they cover.
template <typename pixel>
void check_skip_contexts(BlockRig<pixel> &rig, const int bs, const int bx, const int by,
                         const int has_chroma) {
    const int bw4 = kShapeDims[bs][0], bh4 = kShapeDims[bs][1];
    const NeighbourContext *a = rig.fx.above.get(), *l = &rig.fx.t->left_ctx;
    // The context arrays cover 32 units, so the frame position is reduced to its place in that
    // window.
    for (int i = 0; i < bw4; i++) ASSERT_EQ(a->luma_coef_ctx[(bx & 31) + i], 0x40);
    for (int i = 0; i < bh4; i++) ASSERT_EQ(l->luma_coef_ctx[(by & 31) + i], 0x40);
    if (!has_chroma) return;
    // Rounds up, so a block one unit wide still owns one chroma unit under subsampling.
    const int cbw4 = (bw4 + rig.ss_hor) >> rig.ss_hor, cbh4 = (bh4 + rig.ss_ver) >> rig.ss_ver;
    for (int pl = 0; pl < 2; pl++) {
        for (int i = 0; i < cbw4; i++)
            ASSERT_EQ(a->chroma_coef_ctx[pl][((bx & 31) >> rig.ss_hor) + i], 0x40);
        for (int i = 0; i < cbh4; i++)
            ASSERT_EQ(l->chroma_coef_ctx[pl][((by & 31) >> rig.ss_ver) + i], 0x40);
    }
}

// Compound blocks: averaging, distance weights, wedge and difference masks,
// with the chroma planes masked as the mask blend process subsamples.
template <typename pixel>
void check_compound(std::mt19937 &rng, const int bitdepth, const int layout, const int bs,
                    const int ctype) {
    // Builds the expected picture plane by plane from two unclipped predictions and a blend chosen
    // by `ctype`, then runs the library on the same block and compares the whole picture.
    BlockRig<pixel> rig(rng, bitdepth, layout);
    const int bw4 = kShapeDims[bs][0], bh4 = kShapeDims[bs][1];
    const int bx = 4 + ((int)(rng() % 4)) * bw4 % 24, by = 4 + ((int)(rng() % 3)) * bh4 % 16;
    // Block sides are powers of two, so masking moves the position down to a multiple of the side.
    // With bw4 = 8 a drawn 20 becomes 16.
    const int bxa = bx & ~(bw4 - 1), bya = by & ~(bh4 - 1);
    BlockRecord b = inter_record(bs);
    b.compound_type = (uint8_t)ctype;
    b.inter_mode = NEWMV_NEWMV;
    b.ref_frame[0] = (int8_t)(rng() % 7);
    b.ref_frame[1] = (int8_t)(rng() % 7);
    b.filter_pair = (uint8_t)(rng() % 10);
    b.mask_sign = (uint8_t)(rng() & 1);
    b.wedge_index = (uint8_t)(rng() % 16);
    int mv[2][2];
    for (int i = 0; i < 2; i++) {
        mv[i][0] = (int)(rng() % 1201) - 600;
        mv[i][1] = (int)(rng() % 1201) - 600;
        b.mv[i].y = (int16_t)mv[i][0];
        b.mv[i].x = (int16_t)mv[i][1];
    }
    // Weight of the first prediction out of 16; the second gets the remainder, so 0 and 16 reduce
    // the blend to one of the two. The table entry is selected by the ordered pair of references.
    const int fwd = (int)(rng() % 17);
    rig.fx.f->distance_weights[b.ref_frame[0]][b.ref_frame[1]] = (uint8_t)fwd;
    rig.fx.t->bx = bxa;
    rig.fx.t->by = bya;

    std::vector<int> expect[3];
    for (int p = 0; p < 3; p++) expect[p] = rig.cur.ints[p];
    const av1::Rounding rv = av1::rounding_variables(1, bitdepth);
    const int lw = bw4 * 4, lh = bh4 * 4;
    // Kept at luma resolution and filled while p is 0, then reused for both chroma planes; the
    // planes therefore have to be visited in this order.
    std::vector<int> Mask;
    for (int p = 0; p < (layout == LAYOUT_I400 ? 1 : 3); p++) {
        const int subX = rig.sx(p), subY = rig.sy(p);
        const int x = (bxa * 4) >> subX, y = (bya * 4) >> subY, w = lw >> subX, h = lh >> subY;
        std::vector<int64_t> preds[2];
        for (int i = 0; i < 2; i++)
            preds[i] = rig.pred(b.ref_frame[i], p, x, y, w, h, mv[i], b.filter_pair, 1);
        if (p == 0) {
            if (ctype == COMP_INTER_WEDGE) {
                // Reads the mask for sign 0 and derives the other sign as 64 - m0, so the
                // library's flipped mask is not taken as its own proof.
                const uint8_t *const m0 = quolt_wedge_masks[bs][0][0][b.wedge_index];
                Mask.resize((size_t)lw * lh);
                for (int i = 0; i < lw * lh; i++) Mask[(size_t)i] = b.mask_sign ? 64 - m0[i] : m0[i];
            } else if (ctype == COMP_INTER_SEG) {
                Mask.resize((size_t)lw * lh);
                for (int i = 0; i < lw * lh; i++) {
                    // The difference is first brought down to an 8-bit pixel scale. A scaled
                    // difference of 100 then gives 38 + 6 = 44, and from 416 on the mask is held
                    // at 64. With the sign set, 44 turns into 20.
                    int64_t diff = std::llabs(preds[0][(size_t)i] - preds[1][(size_t)i]);
                    diff = av1::Round2(diff, (bitdepth - 8) + rv.InterPostRound);
                    const int m = (int)av1::Clip3(0, 64, 38 + diff / 16);
                    Mask[(size_t)i] = b.mask_sign ? 64 - m : m;
                }
            }
        }
        for (int i = 0; i < h; i++)
            for (int j = 0; j < w; j++) {
                const int64_t p0 = preds[0][(size_t)i * w + j], p1 = preds[1][(size_t)i * w + j];
                int64_t v;
                if (ctype == COMP_INTER_AVG) {
                    // The extra bit of shift is the division by two; the rest removes the
                    // precision that compound intermediates carry.
                    v = av1::Round2(p0 + p1, 1 + rv.InterPostRound);
                } else if (ctype == COMP_INTER_WEIGHTED_AVG) {
                    // The weights sum to 16, hence four more bits of shift. With fwd = 16 the
                    // result is the first prediction alone.
                    v = av1::Round2(fwd * p0 + (16 - fwd) * p1, 4 + rv.InterPostRound);
                } else {
                    int64_t m;
                    // Without subsampling the luma mask applies as it is; 4:2:2 averages two
                    // horizontal neighbours and 4:2:0 a 2x2 square. Values 64, 64, 32 and 32 give
                    // (192 + 2) >> 2 = 48.
                    if (!subX && !subY) m = Mask[(size_t)i * lw + j];
                    else if (subX && !subY)
                        m = av1::Round2(Mask[(size_t)i * lw + 2 * j] + Mask[(size_t)i * lw + 2 * j + 1], 1);
                    else
                        m = av1::Round2(Mask[(size_t)(2 * i) * lw + 2 * j] +
                                            Mask[(size_t)(2 * i) * lw + 2 * j + 1] +
                                            Mask[(size_t)(2 * i + 1) * lw + 2 * j] +
                                            Mask[(size_t)(2 * i + 1) * lw + 2 * j + 1],
                                        2);
                    // Mask weights sum to 64, which accounts for the six extra bits. Rounding once
                    // after the blend matters, since rounding both predictions first would give
                    // other pixels.
                    v = av1::Round2(m * p0 + (64 - m) * p1, 6 + rv.InterPostRound);
                }
                expect[p][(size_t)(y + i) * rig.cur.pw[p] + x + j] = (int)av1::Clip1(v, bitdepth);
            }
    }
    ASSERT_EQ(recon_inter<pixel>(rig.fx.t.get(), bs, &b), 0);
    char what[80];
    snprintf(what, sizeof(what), "compound type %d shape %d sign %d", ctype, bs, b.mask_sign);
    rig.compare(expect, what);
    check_skip_contexts(rig, bs, bxa, bya, layout != LAYOUT_I400);
    // The worker's position must be back where it was, because reconstruction code may move it
    // while going over parts of a block.
    ASSERT_EQ(rig.fx.t->bx, bxa);
    ASSERT_EQ(rig.fx.t->by, bya);
}

// Shapes with wedge masks: 8x8 to 32x32 without the 4:1 ones.
const int kWedgeShapes[] = {BS_32x32, BS_32x16, BS_32x8, BS_16x32, BS_16x16, BS_16x8,
                            BS_8x32,  BS_8x16,  BS_8x8};

TEST(InterBlock, CompoundKindsMatchReference) {
    REQUIRE_REF_TABLES();
    // The masks have to be built before the loops, as both the expected results and the library
    // read them.
    quolt_init_wedge_masks();
    std::mt19937 rng(0xc0b0);
    for (const int bd : kDepths)
        for (const int layout : kLayouts)
            for (int ctype = COMP_INTER_WEIGHTED_AVG; ctype <= COMP_INTER_WEDGE; ctype++)
                for (int k = 0; k < 3; k++) {
                    int bs = kWedgeShapes[rng() % 9];
                    // About a quarter of the cases without a wedge use 64x64, a shape outside the
                    // wedge list.
                    if (ctype != COMP_INTER_WEDGE && rng() % 4 == 0) bs = BS_64x64;
                    if (ctype == COMP_INTER_WEDGE && !quolt_wedge_masks[bs][0][0][0]) continue;
                    if (bd == 8) check_compound<uint8_t>(rng, bd, layout, bs, ctype);
                    else check_compound<uint16_t>(rng, bd, layout, bs, ctype);
                    if (HasFatalFailure()) return;
                }
}

// Inter-intra blocks: the DC, vertical, horizontal and smooth intra halves
// over the block's own neighbouring samples, with the smooth masks of the intra mode
// and with wedge masks.
template <typename pixel>
void check_interintra(std::mt19937 &rng, const int bitdepth, const int layout, const int bs,
                      const int kind, const int ii_mode) {
    // Expected pixels come from three pieces: an intra half taken from the untouched neighbouring
    // samples, a clipped single-reference prediction, and a mask from either the intra mode or a
    // wedge.
    BlockRig<pixel> rig(rng, bitdepth, layout);
    const int bw4 = kShapeDims[bs][0], bh4 = kShapeDims[bs][1];
    // Inside the tile, not on a superblock's first row (no saved edge row).
    const int bxa = bw4 * (1 + (int)(rng() % 3));
    int bya = bh4 * (1 + (int)(rng() % 2));
    // Moves down one block when the position would be a superblock's first row: a height of 8
    // units drawn at 16 ends up at 24, which still fits the frame's 36 units.
    if ((bya & 15) == 0) bya += bh4;
    BlockRecord b = inter_record(bs);
    b.inter_mode = NEWMV;
    b.ref_frame[0] = (int8_t)(rng() % 7);
    b.filter_pair = (uint8_t)(rng() % 10);
    b.interintra_kind = (uint8_t)kind;
    b.interintra_mode = (uint8_t)ii_mode;
    b.wedge_index = (uint8_t)(rng() % 16);
    const int mv[2] = {(int)(rng() % 801) - 400, (int)(rng() % 801) - 400};
    b.mv[0].y = (int16_t)mv[0];
    b.mv[0].x = (int16_t)mv[1];
    rig.fx.t->bx = bxa;
    rig.fx.t->by = bya;

    std::vector<int> expect[3];
    for (int p = 0; p < 3; p++) expect[p] = rig.cur.ints[p];
    const int lw = bw4 * 4, lh = bh4 * 4;
    // The mask for sign 0 is used as it stands, since this kind of block does not flip it here.
    const uint8_t *const wedge = quolt_wedge_masks[bs][0][0][b.wedge_index];
    for (int p = 0; p < (layout == LAYOUT_I400 ? 1 : 3); p++) {
        const int subX = rig.sx(p), subY = rig.sy(p);
        const int x = (bxa * 4) >> subX, y = (bya * 4) >> subY, w = lw >> subX, h = lh >> subY;
        const auto inter = rig.pred(b.ref_frame[0], p, x, y, w, h, mv, b.filter_pair, 0);
        // Mean of the row above and the column on the left, rounded to nearest. An 8x4 block sums
        // 12 samples, adds 6 and divides by 12, an exact division even where the count is not a
        // power of two.
        int64_t dc = 0;
        for (int j = 0; j < w; j++) dc += rig.sample(p, x + j, y - 1);
        for (int i = 0; i < h; i++) dc += rig.sample(p, x - 1, y + i);
        dc = (dc + ((w + h) >> 1)) / (w + h);
        // Spreads the 128 weights over the longer side: 8x4 gives 16, so eight columns read
        // entries 0, 16 and so on up to 112.
        const int sizeScale = 128 / std::max(h, w);
        const int *const ii = ref_tables().ii_weights;
        // Side lengths run from 4, the chroma of an 8x8 block in 4:2:0, to 32, and so pick rows 2
        // to 5 of the table.
        const int *const smX = ref_tables().sm_weights[log2i(w)];
        const int *const smY = ref_tables().sm_weights[log2i(h)];
        for (int i = 0; i < h; i++)
            for (int j = 0; j < w; j++) {
                const int64_t above = rig.sample(p, x + j, y - 1), left = rig.sample(p, x - 1, y + i);
                int64_t intra;
                switch (ii_mode) {
                case II_DC_PRED: intra = dc; break;
                case II_VERT_PRED: intra = above; break;
                case II_HOR_PRED: intra = left; break;
                default:
                    // Blends above with the bottom-left sample and left with the top-right one.
                    // Each pair of weights sums to 256, both together to 512, which the shift by 9
                    // divides out.
                    intra = av1::Round2(smY[i] * above + (256 - smY[i]) * rig.sample(p, x - 1, y + h - 1) +
                                            smX[j] * left + (256 - smX[j]) * rig.sample(p, x + w - 1, y - 1),
                                        9);
                    break;
                }
                int64_t m;
                if (kind == INTER_INTRA_BLEND) {
                    // The intra share falls with distance from the edge it came from: by row for
                    // vertical, by column for horizontal, by the nearer of the two for smooth. DC
                    // has no direction and gets an even 32 of 64.
                    m = ii_mode == II_VERT_PRED    ? ii[i * sizeScale]
                        : ii_mode == II_HOR_PRED   ? ii[j * sizeScale]
                        : ii_mode == II_SMOOTH_PRED ? ii[std::min(i, j) * sizeScale]
                                                   : 32;
                } else if (!subX && !subY) {
                    m = wedge[i * lw + j];
                } else if (subX && !subY) {
                    m = av1::Round2(wedge[i * lw + 2 * j] + wedge[i * lw + 2 * j + 1], 1);
                } else {
                    m = av1::Round2(wedge[(2 * i) * lw + 2 * j] + wedge[(2 * i) * lw + 2 * j + 1] +
                                        wedge[(2 * i + 1) * lw + 2 * j] +
                                        wedge[(2 * i + 1) * lw + 2 * j + 1],
                                    2);
                }
                // Unlike compound prediction, the inter half is reduced to a valid pixel before
                // blending, so overshoot from the filter does not reach the mix.
                const int64_t pred0 = av1::Clip1(inter[(size_t)i * w + j], bitdepth);
                expect[p][(size_t)(y + i) * rig.cur.pw[p] + x + j] =
                    (int)av1::Round2(m * intra + (64 - m) * pred0, 6);
            }
    }
    ASSERT_EQ(recon_inter<pixel>(rig.fx.t.get(), bs, &b), 0);
    char what[80];
    snprintf(what, sizeof(what), "inter-intra kind %d mode %d shape %d", kind, ii_mode, bs);
    rig.compare(expect, what);
    // The filter pair must be left behind in the worker, where a later sub-8x8 block finds the
    // filter of its above-left neighbour; check_sub8x8 relies on the same field.
    ASSERT_EQ(rig.fx.t->split_4x4_filter, b.filter_pair);
}

const int kInterIntraShapes[] = {BS_32x32, BS_32x16, BS_16x32, BS_16x16,
                                 BS_16x8,  BS_8x16,  BS_8x8};

TEST(InterBlock, InterIntraMatchesReference) {
    REQUIRE_REF_TABLES();
    quolt_init_wedge_masks();
    // Needed by the library's smooth blending; the test works out those weights from the reference
    // table instead.
    quolt_init_interintra_masks();
    std::mt19937 rng(0x11a);
    for (const int bd : kDepths)
        for (const int layout : kLayouts)
            for (int kind = INTER_INTRA_BLEND; kind <= INTER_INTRA_WEDGE; kind++)
                for (int mode = II_DC_PRED; mode <= II_SMOOTH_PRED; mode++) {
                    const int bs = kInterIntraShapes[rng() % 7];
                    if (bd == 8) check_interintra<uint8_t>(rng, bd, layout, bs, kind, mode);
                    else check_interintra<uint16_t>(rng, bd, layout, bs, kind, mode);
                    if (HasFatalFailure()) return;
                }
}

// Blocks narrower or shorter than 8 luma samples with subsampled chroma:
// the chroma of the 8x8 area comes from the parts of every block it covers
// when all of them are inter, else from the block's own vector.
struct Neighbour {
    int ref0; // 0 intra, else reference + 1
    // Vertical component first, as in the other vectors passed to the transcription.
    int mv[2];
    int pair;
};

template <typename pixel>
void check_sub8x8(std::mt19937 &rng, const int bitdepth, const int layout, const int bs,
                  const bool with_intra) {
    BlockRig<pixel> rig(rng, bitdepth, layout);
    const int bw4 = kShapeDims[bs][0], bh4 = kShapeDims[bs][1];
    // An odd position where it completes the 8x8 area.
    const int bx = 2 * (1 + (int)(rng() % 8)) + (bw4 == 1 ? 1 : 0);
    // Rows start on a multiple of 4 units, and a block one unit high moves to the odd row. There
    // it completes the 8x8 area and carries the chroma for it.
    const int by = 4 * (1 + (int)(rng() % 6)) + (bh4 == 1 ? 1 : 0);
    BlockRecord b = inter_record(bs);
    b.inter_mode = NEWMV;
    b.ref_frame[0] = (int8_t)(rng() % 7);
    b.filter_pair = (uint8_t)(rng() % 10);
    const int mv[2] = {(int)(rng() % 801) - 400, (int)(rng() % 801) - 400};
    b.mv[0].y = (int16_t)mv[0];
    b.mv[0].x = (int16_t)mv[1];
    Fixture &fx = rig.fx;
    fx.t->bx = bx;
    fx.t->by = by;

    // Neighbours of the 8x8 area: [0] above-left, [1] left, [2] above.
    Neighbour nb[3];
    for (int i = 0; i < 3; i++) {
        nb[i].ref0 = 1 + (int)(rng() % 7);
        nb[i].mv[0] = (int)(rng() % 801) - 400;
        nb[i].mv[1] = (int)(rng() % 801) - 400;
        nb[i].pair = (int)(rng() % 10);
    }
    // The neighbour made intra may lie outside the area the block shares. For a 4x8 block only the
    // left one counts, so with one of the others intra the chroma is still put together from
    // parts.
    if (with_intra) nb[rng() % 3].ref0 = 0;
    const int pos[3][2] = {{by - 1, bx - 1}, {by, bx - 1}, {by - 1, bx}}; // row, col
    for (int i = 0; i < 3; i++) {
        MvBlockInfo &m = fx.mi(by, pos[i][0], pos[i][1]);
        m.ref.ref0 = (int8_t)nb[i].ref0;
        m.mv[0].y = (int16_t)nb[i].mv[0];
        m.mv[0].x = (int16_t)nb[i].mv[1];
        m.bs = (uint8_t)bs;
    }
    // The three filters come from different places: above-left from the worker's field, left and
    // above from their contexts at the block's own row and column.
    fx.t->split_4x4_filter = nb[0].pair;
    fx.t->left_ctx.interp_filter[0][by & 31] = (uint8_t)kPairTypes[nb[1].pair][1];
    fx.t->left_ctx.interp_filter[1][by & 31] = (uint8_t)kPairTypes[nb[1].pair][0];
    fx.above->interp_filter[0][bx & 31] = (uint8_t)kPairTypes[nb[2].pair][1];
    fx.above->interp_filter[1][bx & 31] = (uint8_t)kPairTypes[nb[2].pair][0];

    // The transcription's view: 4x4 (row, col) -> motion of the area.
    auto motion = [&](const int row, const int col, int *ref0, const int **v, int *pair) {
        // Positions that match none of the three neighbours belong to the block itself. Its
        // ref_frame counts from 0, so one is added to match Neighbour, where 0 is kept for intra.
        for (int i = 0; i < 3; i++)
            if (row == pos[i][0] && col == pos[i][1]) {
                *ref0 = nb[i].ref0, *v = nb[i].mv, *pair = nb[i].pair;
                return;
            }
        *ref0 = b.ref_frame[0] + 1, *v = mv, *pair = b.filter_pair;
    };
    std::vector<int> expect[3];
    for (int p = 0; p < 3; p++) expect[p] = rig.cur.ints[p];
    for (int p = 0; p < (layout == LAYOUT_I400 ? 1 : 3); p++) {
        const int subX = rig.sx(p), subY = rig.sy(p);
        // Chroma block of the area: at least 4x4 samples.
        const int n4w = p ? std::max(1, bw4 >> subX) : bw4, n4h = p ? std::max(1, bh4 >> subY) : bh4;
        // Start of the chroma area in plane samples. A 4x4 block at bx = 5 in 4:2:0 gives (5 >> 1)
        // * 4 = 8, the same start its neighbour at column 4 has.
        const int baseX = (bx >> subX) * 4, baseY = (by >> subY) * 4;
        // First luma unit of the shared area: column 5 goes back to 4 with horizontal subsampling
        // and stays 5 without it.
        int candRow = (by >> subY) << subY, candCol = (bx >> subX) << subX;
        // Size of one contributing part. For a 4x4 block in 4:2:0 this is 2x2, so four parts fill
        // the 4x4 chroma block; in 4:4:4 one part already fills it.
        int predW = (bw4 * 4) >> subX, predH = (bh4 * 4) >> subY;
        bool someUseIntra = false;
        // Looks at the whole covered area before anything is predicted, because a single intra
        // part changes how all the others are handled.
        for (int r = 0; r < (n4h << subY); r++)
            for (int c = 0; c < (n4w << subX); c++) {
                int ref0, pair;
                const int *v;
                motion(candRow + r, candCol + c, &ref0, &v, &pair);
                if (ref0 == 0) someUseIntra = true;
            }
        // Falls back to one prediction of the full chroma size with the block's own motion, so the
        // loops below run once.
        if (someUseIntra) {
            predW = n4w * 4, predH = n4h * 4;
            candRow = by, candCol = bx;
        }
        for (int y = 0, r = 0; y < n4h * 4; y += predH, r++)
            for (int x = 0, c = 0; x < n4w * 4; x += predW, c++) {
                int ref0, pair;
                const int *v;
                if (someUseIntra) ref0 = b.ref_frame[0] + 1, v = mv, pair = b.filter_pair;
                else motion(candRow + r, candCol + c, &ref0, &v, &pair);
                // Each part is predicted at its own place in the plane with its owner's vector,
                // reference and filters, and clipped to pixels separately.
                const auto pr = rig.pred(ref0 - 1, p, baseX + x, baseY + y, predW, predH, v, pair, 0);
                for (int i = 0; i < predH; i++)
                    for (int j = 0; j < predW; j++)
                        expect[p][(size_t)(baseY + y + i) * rig.cur.pw[p] + baseX + x + j] =
                            (int)av1::Clip1(pr[(size_t)i * predW + j], bitdepth);
            }
    }
    ASSERT_EQ(recon_inter<pixel>(fx.t.get(), bs, &b), 0);
    char what[80];
    snprintf(what, sizeof(what), "sub-8x8 shape %d at %d,%d%s", bs, bx, by,
             with_intra ? " with an intra neighbour" : "");
    rig.compare(expect, what);
    check_skip_contexts(rig, bs, bx, by, layout != LAYOUT_I400);
    // The field held the above-left neighbour's pair on entry. It must now hold this block's, so
    // it may be replaced only after the chroma parts have used it.
    ASSERT_EQ(fx.t->split_4x4_filter, b.filter_pair);
}

TEST(InterBlock, SubEightChromaFromNeighbourPartsMatchesReference) {
    REQUIRE_REF_TABLES();
    std::mt19937 rng(0x5b8);
    const int shapes[] = {BS_4x4, BS_4x8, BS_8x4, BS_4x16, BS_16x4};
    for (const int bd : kDepths)
        for (const int layout : {LAYOUT_I420, LAYOUT_I422, LAYOUT_I444})
            for (const int bs : shapes)
                for (int with_intra = 0; with_intra < 2; with_intra++) {
                    if (bd == 8) check_sub8x8<uint8_t>(rng, bd, layout, bs, with_intra);
                    else check_sub8x8<uint16_t>(rng, bd, layout, bs, with_intra);
                    if (HasFatalFailure()) return;
                }
}

// The residual of a non-skipped block in the reconstruction pass of frame
// threading: every transform block that starts inside the frame takes its
// coefficients from the tile's cursor in stream order (per 64x64 area: luma,
// then U, then V) and its end of block and type from the coded-block map, and
// is added at its own position over the prediction.
template <typename pixel>
void check_residual(std::mt19937 &rng, const int bitdepth, const int layout, const int bs,
                    const int bx, const int by) {
    using coef = coef_t<pixel>;
    // Runs the block twice on one picture: first skipped, to obtain the bare prediction, then with
    // stored coefficients. The second run predicts again from separate references, so it starts
    // from the same samples.
    BlockRig<pixel> rig(rng, bitdepth, layout);
    Fixture &fx = rig.fx;
    // Adds the inverse transforms that the fixture leaves out, in the table matching the pixel
    // size.
    if constexpr (sizeof(pixel) == 1) quolt_itx_dsp_init_8bpc(&fx.kc->k8.itx, 8);
    else quolt_itx_dsp_init_16bpc(&fx.kc->k16.itx, bitdepth);
    const int bw4 = kShapeDims[bs][0], bh4 = kShapeDims[bs][1];
    const int ss_hor = rig.ss_hor, ss_ver = rig.ss_ver;
    const int has_chroma = layout != LAYOUT_I400;
    BlockRecord b = inter_record(bs);
    b.inter_mode = NEWMV;
    b.ref_frame[0] = 2;
    b.filter_pair = (uint8_t)(rng() % 10);
    b.mv[0].y = (int16_t)((int)(rng() % 201) - 100);
    b.mv[0].x = (int16_t)((int)(rng() % 201) - 100);
    b.max_luma_tx = quolt_max_txfm_size_for_bs[bs][0];
    // The largest chroma transform depends on the layout, selected by index 1 for 4:2:0, 2 for
    // 4:2:2 and 3 for 4:4:4. Index 0 is luma.
    b.uv_tx_size = has_chroma ? quolt_max_txfm_size_for_bs[bs][layout == LAYOUT_I420 ? 1 : layout == LAYOUT_I422 ? 2 : 3] : 0;
    const TxfmDimensions &lt = quolt_txfm_dimensions[b.max_luma_tx];
    const TxfmDimensions &ut = quolt_txfm_dimensions[b.uv_tx_size];

    // The prediction alone, from a skipped copy of the block.
    fx.t->bx = bx, fx.t->by = by;
    ASSERT_EQ(recon_inter<pixel>(fx.t.get(), bs, &b), 0);
    std::vector<pixel> expect[3];
    for (int p = 0; p < 3; p++) expect[p] = rig.cur.px[p];

    // Stored coefficients (DC only) and map entries in stream order; the
    // expected picture gets each inverse transform at its position.
    const int fw4 = fx.f->frame_bw, fh4 = fx.f->frame_bh;
    // Transforms starting outside this visible part have no coefficients. A 128x128 block at (32,
    // 32) in the 40 x 36 frame has w4 = 8 and h4 = 4, which leaves a single 64x64 luma transform.
    const int w4 = std::min(bw4, fw4 - bx), h4 = std::min(bh4, fh4 - by);
    std::vector<CodedBlockInfo> map((size_t)fw4 * fh4);
    std::vector<coef> stored, mine;
    const KernelTables<pixel> *k = quolt_kernel_tables<pixel>(fx.kc.get());
    // Steps through areas of 16 units, 64 luma samples, finishing luma, U and V of one before the
    // next. Going through whole planes instead would assign the coefficients to the wrong
    // transforms.
    for (int init_y = 0; init_y < bh4; init_y += 16)
        for (int init_x = 0; init_x < bw4; init_x += 16) {
            for (int y = init_y; y < std::min(h4, init_y + 16); y += lt.h)
                for (int x = init_x; x < std::min(w4, init_x + 16); x += lt.w) {
                    // A transform side over 32 samples stores coefficients for 32 only, so a 64x64
                    // one takes 8 * 8 * 16 = 1024 values.
                    const int n = std::min((int)lt.w, 8) * std::min((int)lt.h, 8) * 16;
                    // Draws -1, 0 or 1. With -1 nothing is added to the picture, yet its
                    // coefficients are still stored, so the cursor has to move past them.
                    const int eob = (int)(rng() % 3) - 1;
                    std::vector<coef> cf((size_t)n, 0);
                    cf[0] = (coef)((int)(rng() % 2001) - 1000);
                    // Copied before the kernel runs, because that gets a writable buffer and may
                    // change what is in it.
                    stored.insert(stored.end(), cf.begin(), cf.end());
                    // The entry sits at the unit where the transform starts, addressed by frame
                    // position with one row per 4x4 row.
                    CodedBlockInfo &e = map[(size_t)(by + y) * fw4 + bx + x];
                    e.eob[0] = (int16_t)eob;
                    e.tx_type[0] = DCT_DCT;
                    // Uses the library's own kernel, so this case checks order, position and
                    // lookup of the residual, not the arithmetic of the transform.
                    if (eob >= 0)
                        k->itx.inv_txfm_add[b.max_luma_tx][DCT_DCT](
                            &expect[0][(size_t)(4 * (by + y)) * rig.cur.pw[0] + 4 * (bx + x)],
                            rig.cur.pic.stride[0], cf.data(), eob, fx.f->bitdepth_max);
                }
            if (!has_chroma) continue;
            // Rounds up, so chroma belonging to a partly visible pair of units still counts as
            // inside.
            const int cw4 = (w4 + ss_hor) >> ss_hor, ch4 = (h4 + ss_ver) >> ss_ver;
            for (int pl = 1; pl <= 2; pl++)
                for (int y = init_y >> ss_ver; y < std::min(ch4, (init_y + 16) >> ss_ver); y += ut.h)
                    for (int x = init_x >> ss_hor; x < std::min(cw4, (init_x + 16) >> ss_hor);
                         x += ut.w) {
                        // No limit per side is needed here, because AV1 keeps chroma transforms to
                        // 32 samples at most.
                        const int n = ut.w * ut.h * 16;
                        const int eob = (int)(rng() % 3) - 1;
                        std::vector<coef> cf((size_t)n, 0);
                        cf[0] = (coef)((int)(rng() % 2001) - 1000);
                        stored.insert(stored.end(), cf.begin(), cf.end());
                        // Chroma entries are stored at the luma unit they correspond to: chroma
                        // column 8 in 4:2:0 is looked up at bx + 16.
                        CodedBlockInfo &e =
                            map[(size_t)(by + (y << ss_ver)) * fw4 + bx + (x << ss_hor)];
                        e.eob[pl] = (int16_t)eob;
                        e.tx_type[pl] = DCT_DCT;
                        const int px = 4 * ((bx >> ss_hor) + x), py = 4 * ((by >> ss_ver) + y);
                        if (eob >= 0)
                            k->itx.inv_txfm_add[b.uv_tx_size][DCT_DCT](
                                &expect[pl][(size_t)py * rig.cur.pw[pl] + px],
                                rig.cur.pic.stride[1], cf.data(), eob, fx.f->bitdepth_max);
                    }
        }

    // From here the same block is coded: pass 2 makes the library read the map and the coefficient
    // cursor instead of parsing.
    b.skip = 0;
    fx.t->pass = 2;
    fx.f->map_stride = fw4;
    fx.f->coded_block_info = map.data();
    // The library works on a copy, as it may alter the buffer, while the size of `stored` still
    // gives the expected end of the cursor.
    mine = stored;
    mine.resize(mine.size() + 64, (coef)0x2222); // what lies past the block's coefficients
    fx.ts->frame_thread[0].coef = mine.data();
    ASSERT_EQ(recon_inter<pixel>(fx.t.get(), bs, &b), 0);
    // EXPECT lets the picture comparison below run even when the count is off, which helps to tell
    // a wrong cursor from a wrong position.
    EXPECT_EQ((coef *)fx.ts->frame_thread[0].coef, mine.data() + stored.size())
        << "coefficients consumed, shape " << bs;
    ASSERT_EQ(fx.t->bx, bx);
    ASSERT_EQ(fx.t->by, by);
    // Covers the whole allocated planes, so a residual added outside the block or for a transform
    // beyond the frame edge shows up as well.
    for (int p = 0; p < (has_chroma ? 3 : 1); p++)
        for (size_t i = 0; i < expect[p].size(); i++)
            ASSERT_EQ(rig.cur.px[p][i], expect[p][i])
                << bitdepth << "-bit layout " << layout << " shape " << bs << " at " << bx << ","
                << by << ": plane " << p << " sample " << i % rig.cur.pw[p] << ","
                << i / rig.cur.pw[p];
}

TEST(InterBlock, StoredResidualIsAddedPerTransformInStreamOrder) {
    std::mt19937 rng(0x7e5);
    struct Case {
        int bs, bx, by;
    };
    // BlockRig frames are 160 x 144 (40 x 36 units): the last cases overhang
    // the right and bottom edges, so only some transforms are inside.
    const Case cases[] = {{BS_128x128, 0, 0},  {BS_64x64, 16, 16}, {BS_64x16, 0, 4},
                          {BS_16x64, 8, 0},   {BS_32x8, 8, 2},    {BS_8x8, 2, 2},
                          {BS_128x128, 32, 32}, {BS_64x32, 32, 24}, {BS_16x16, 36, 32}};
    for (const int bd : kDepths)
        for (const int layout : kLayouts)
            for (const Case &c : cases) {
                // The coefficient type follows the pixel type, so the 8-bit cases also check that
                // the cursor advances in units of that smaller type.
                if (bd == 8) check_residual<uint8_t>(rng, bd, layout, c.bs, c.bx, c.by);
                else check_residual<uint16_t>(rng, bd, layout, c.bs, c.bx, c.by);
                if (HasFatalFailure()) return;
            }
}

} // namespace
