// Film-grain application on whole pictures: against a transcription of the
// AV1 film grain synthesis process through quolt_apply_grain and the output
// path, strips in any order and on several threads, planes without grain
// shared with the decoded picture, pictures whose strides differ, the
// scaling tables, the parameter checks of quolt_apply_grain, and a grain
// stream of the conformance folder decoded with and without grain.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "cpu.h"
#include "fg_apply.h"
#include "picture.h"
#include "support/decoder_fixture.h"
#include "support/film_grain_reference.h"
#include "support/stream_reader.h"

using quolt::DecoderSettings;
using quolt::FilmGrainParams;
using quolt::Picture;
using quolt_test::GrainFrame;
using quolt_test::Rng;
using quolt_test::GrainSyntax;
using quolt_test::TestHeaders;

namespace {

int layout_of(const GrainFrame &f) { return f.mono ? 0 : f.subX ? (f.subY ? 1 : 2) : 3; }

struct Decoder {
    quolt::DecoderContext *c = nullptr;
    explicit Decoder(const int n_threads = 1, const quolt::PictureAllocator *alloc = nullptr) {
        DecoderSettings s;
        quolt_default_settings(&s);
        s.n_threads = n_threads;
        if (alloc) s.allocator = *alloc;
        EXPECT_EQ(quolt_open(&c, &s), 0);
    }
    ~Decoder() { quolt_close(&c); }
};

// Sample access in the picture's own sample type.
int sample(const Picture &p, const int plane, const int x, const int y) {
    const uint8_t *const row = (const uint8_t *)p.data[plane] + (ptrdiff_t)y * p.stride[plane > 0];
    return p.bpc == 8 ? row[x] : ((const uint16_t *)row)[x];
}
void set_sample(const Picture &p, const int plane, const int x, const int y, const int v) {
    uint8_t *const row = (uint8_t *)p.data[plane] + (ptrdiff_t)y * p.stride[plane > 0];
    if (p.bpc == 8) row[x] = (uint8_t)v;
    else ((uint16_t *)row)[x] = (uint16_t)v;
}

// The luma sample right of the picture, in the row padding: reconstruction
// may leave data there, which grain must not change.
int padding_value(const int y) { return 3 + y % 7; }

void write_frame(const Picture &p, const GrainFrame &f) {
    for (int y = 0; y < f.h; y++) {
        for (int x = 0; x < f.w; x++) set_sample(p, 0, x, y, f.Y[(size_t)y * f.w + x]);
        set_sample(p, 0, f.w, y, padding_value(y));
    }
    if (f.mono) return;
    for (int y = 0; y < f.ch(); y++)
        for (int x = 0; x < f.cw(); x++) {
            set_sample(p, 1, x, y, f.U[(size_t)y * f.cw() + x]);
            set_sample(p, 2, x, y, f.V[(size_t)y * f.cw() + x]);
        }
}

// Empty string when the visible samples of p equal f, else where they differ.
std::string compare(const Picture &p, const GrainFrame &f) {
    char where[96];
    for (int pl = 0; pl < (f.mono ? 1 : 3); pl++) {
        const int w = pl ? f.cw() : f.w, h = pl ? f.ch() : f.h;
        const std::vector<int> &v = pl == 0 ? f.Y : pl == 1 ? f.U : f.V;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (sample(p, pl, x, y) != v[(size_t)y * w + x]) {
                    snprintf(where, sizeof where, "plane %d (%d, %d): %d, expected %d", pl, x, y,
                             sample(p, pl, x, y), v[(size_t)y * w + x]);
                    return where;
                }
    }
    return "";
}

// A decoded picture of f's size, layout and bit depth, holding f's samples,
// with g as its film-grain parameters.
struct SourcePicture {
    TestHeaders h;
    ThreadPicture tp = {};
    void make(quolt::DecoderContext *const c, const GrainFrame &f, const GrainSyntax &g) {
        ASSERT_EQ(h.create(f.w, f.h, layout_of(f), f.BitDepth), 0);
        h.seq->matrix_coefficients = f.matrix_is_identity ? 0 : 1;
        h.frame->film_grain_params = quolt_test::grain_params_of(g);
        h.frame->apply_grain = 1;
        ASSERT_EQ(quolt_test::make_picture(c, h, &tp), 0);
        write_frame(tp.p, f);
    }
    ~SourcePicture() {
        if (tp.p.frame_hdr) quolt_thread_picture_unref(&tp);
        h.release();
    }
};

// Overrides that make sure each case meets the configurations that matter,
// and walks through every lag and every shift.
GrainSyntax grain_case(Rng &r, const int layout, const int n) {
    GrainSyntax g = quolt_test::random_grain_syntax(r, layout);
    g.ar_coeff_lag = n & 3;
    g.ar_coeff_shift_minus_6 = (n >> 2) & 3;
    g.grain_scaling_minus_8 = (n + 1) & 3;
    g.grain_scale_shift = (n >> 1) & 3;
    const bool chroma = layout != 0;
    auto give_chroma_points = [&] {
        g.chroma_scaling_from_luma = 0;
        g.num_cb_points = r.range(1, 10);
        g.num_cr_points = layout == 1 ? r.range(1, 10) : r.range(0, 10);
        quolt_test::random_grain_points(r, g.num_cb_points, g.point_cb_value, g.point_cb_scaling);
        quolt_test::random_grain_points(r, g.num_cr_points, g.point_cr_value, g.point_cr_scaling);
    };
    auto ensure_luma_points = [&] {
        if (g.num_y_points) return;
        g.num_y_points = r.range(1, 14);
        quolt_test::random_grain_points(r, g.num_y_points, g.point_y_value, g.point_y_scaling);
    };
    switch (n % 6) {
    case 1: // chroma grain without luma grain (4:2:0 then codes no chroma points)
        g.num_y_points = 0;
        if (chroma && layout != 1) give_chroma_points();
        else if (layout == 1) g.chroma_scaling_from_luma = 1, g.num_cb_points = g.num_cr_points = 0;
        break;
    case 2: // chroma from luma without luma points: zero noise, clipping only
        if (!chroma) break;
        g.num_y_points = 0;
        g.chroma_scaling_from_luma = 1;
        g.num_cb_points = g.num_cr_points = 0;
        g.clip_to_restricted_range = 1;
        break;
    case 3: // chroma from luma
        if (!chroma) break;
        ensure_luma_points();
        g.chroma_scaling_from_luma = 1;
        g.num_cb_points = g.num_cr_points = 0;
        break;
    case 4: // overlap and restricted range
        g.overlap_flag = 1;
        g.clip_to_restricted_range = 1;
        if (chroma && !g.chroma_scaling_from_luma && !g.num_cb_points) give_chroma_points();
        break;
    case 5: // luma only
        ensure_luma_points();
        g.chroma_scaling_from_luma = 0;
        g.num_cb_points = g.num_cr_points = 0;
        break;
    }
    return g;
}

struct PictureCase {
    int bits, layout, w, h;
};

// Several 32x32 blocks and strips, partial last blocks and strips, a last
// block one luma column wide (33), odd widths and heights with subsampled
// chroma, one-row and one-sample pictures.
const PictureCase picture_cases[] = {
    {8, 1, 64, 64},  {8, 1, 33, 65}, {8, 2, 97, 40}, {8, 3, 50, 33},  {8, 0, 70, 70},
    {8, 1, 131, 67}, {8, 1, 1, 1},   {8, 2, 35, 1},  {10, 1, 65, 47}, {10, 2, 33, 96},
    {10, 3, 40, 20}, {10, 0, 31, 33}, {12, 1, 77, 70}, {12, 2, 64, 33}, {12, 3, 33, 64},
    {12, 1, 3, 3},
};

// The n-th grain case on a random picture of pc's kind: the decoded picture
// and what the AV1 process makes of it.
struct GrainInput {
    GrainFrame f, want;
    SourcePicture src;
    void make(quolt::DecoderContext *const c, Rng &r, const PictureCase &pc, const int n) {
        f = quolt_test::random_grain_frame(r, pc.w, pc.h, pc.layout, pc.bits);
        const GrainSyntax g = grain_case(r, pc.layout, n);
        src.make(c, f, g);
        want = f;
        quolt_test::reference_film_grain(g, want);
    }
};

// The grain of the AV1 process, through the exported function, over sizes,
// layouts and bit depths, every lag and shift, with and without overlap and
// clipping, chroma from luma and one-sided grain. The decoded picture keeps
// its samples.
TEST(ApplyGrain, WholePictureMatchesAv1Process) {
    Decoder d;
    Rng r(7110);
    int n = 0;
    for (const PictureCase &pc : picture_cases)
        for (int it = 0; it < 12; it++, n++) {
            SCOPED_TRACE(testing::Message() << "case " << n << ": " << pc.bits << "-bit layout "
                                            << pc.layout << " " << pc.w << "x" << pc.h);
            GrainInput in;
            in.make(d.c, r, pc, n);
            if (testing::Test::HasFatalFailure()) return;
            const GrainFrame &f = in.f, &want = in.want;
            SourcePicture &src = in.src;

            quolt::Picture out = {};
            ASSERT_EQ(quolt_apply_grain(d.c, &out, &src.tp.p), 0);
            ASSERT_EQ(compare(out, want), "");
            EXPECT_EQ(out.width, f.w);
            EXPECT_EQ(out.frame_hdr, src.tp.p.frame_hdr);
            ASSERT_EQ(compare(src.tp.p, f), "") << "the decoded picture changed";
            for (int y = 0; y < f.h; y++)
                ASSERT_EQ(sample(src.tp.p, 0, f.w, y), padding_value(y)) << "luma padding, row " << y;
            quolt_picture_unref(&out);
        }
}

// Samples of two pictures' visible areas: empty when equal.
std::string compare_pictures(const Picture &a, const Picture &b) {
    char where[96];
    for (int pl = 0; pl < (a.chroma_layout ? 3 : 1); pl++) {
        const int ss_x = pl && a.chroma_layout != QUOLT_CHROMA_LAYOUT_444;
        const int ss_y = pl && a.chroma_layout == QUOLT_CHROMA_LAYOUT_420;
        const int w = (a.width + ss_x) >> ss_x, h = (a.height + ss_y) >> ss_y;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (sample(a, pl, x, y) != sample(b, pl, x, y)) {
                    snprintf(where, sizeof where, "plane %d (%d, %d): %d, expected %d", pl, x, y,
                             sample(a, pl, x, y), sample(b, pl, x, y));
                    return where;
                }
    }
    return "";
}

// The kernel tables of the processor's levels (SIMD where it has SSSE3) and
// the portable ones give the same grain through quolt_apply_grain, on one
// thread and with workers, over the picture cases, every lag and shift,
// overlap, clipping, chroma from luma, and pictures at the largest sample
// value. A decoder fills its film-grain tables on first use, at the CPU mask
// of that moment.
TEST(ApplyGrain, SimdTablesEqualPortableTables) {
    const unsigned saved = quolt_cpu_flags_mask;
    Rng r(1616);
    int n = 0;
    for (const int threads : {1, 3}) {
        quolt_set_cpu_flags_mask(0);
        Decoder portable(threads);
        quolt_set_cpu_flags_mask(saved);
        Decoder simd(threads);
        for (const PictureCase &pc : picture_cases)
            for (int it = 0; it < 6; it++, n++) {
                GrainFrame f = quolt_test::random_grain_frame(r, pc.w, pc.h, pc.layout, pc.bits);
                if (it == 5) { // the largest value and 0, at random
                    const int maxv = (1 << pc.bits) - 1;
                    for (std::vector<int> *v : {&f.Y, &f.U, &f.V})
                        for (int &x : *v) x = r.range(0, 3) ? maxv : 0;
                }
                const GrainSyntax g = grain_case(r, pc.layout, n);
                SCOPED_TRACE(testing::Message() << "case " << n << ": " << pc.bits << "-bit layout " << pc.layout
                                                << " " << pc.w << "x" << pc.h << ", " << threads << " threads");
                SourcePicture src;
                src.make(simd.c, f, g);
                ASSERT_FALSE(testing::Test::HasFatalFailure());
                quolt::Picture a = {}, b = {};
                quolt_set_cpu_flags_mask(0);
                const int ra = quolt_apply_grain(portable.c, &a, &src.tp.p);
                quolt_set_cpu_flags_mask(saved);
                ASSERT_EQ(ra, 0);
                ASSERT_EQ(quolt_apply_grain(simd.c, &b, &src.tp.p), 0);
                EXPECT_EQ(compare_pictures(b, a), "");
                quolt_picture_unref(&a);
                quolt_picture_unref(&b);
            }
    }
}

// quolt_get_picture hands out a grain copy, on one thread and with workers,
// and the decoded picture, kept as a reference, stays without grain.
TEST(ApplyGrain, OutputPathAppliesGrain) {
    Rng r(61);
    for (const int threads : {1, 3}) {
        Decoder d(threads);
        const GrainFrame f = quolt_test::random_grain_frame(r, 80, 72, 1, 10);
        const GrainSyntax g = grain_case(r, 1, 4);
        SourcePicture src;
        src.make(d.c, f, g);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        quolt_thread_picture_ref(&d.c->out, &src.tp);
        GrainFrame want = f;
        quolt_test::reference_film_grain(g, want);
        quolt::Picture out = {};
        ASSERT_EQ(quolt_get_picture(d.c, &out), 0);
        EXPECT_EQ(compare(out, want), "");
        EXPECT_NE(out.data[0], src.tp.p.data[0]);
        EXPECT_EQ(compare(src.tp.p, f), "");
        EXPECT_EQ(d.c->out.p.data[0], nullptr);
        quolt_picture_unref(&out);
    }
}

template <typename pixel> struct Tables {
    using entry = typename FilmGrainKernels<pixel>::entry;
    alignas(64) entry grain_lut[3][GRAIN_LUT_ROWS][GRAIN_WIDTH];
    alignas(64) uint8_t scaling[3][sizeof(pixel) == 1 ? 256 : 4096];
};

template <typename pixel> void prep(const FilmGrainKernels<pixel> *k, Picture *out, const Picture *in, Tables<pixel> *t) {
    if constexpr (sizeof(pixel) == 1) quolt_prep_grain_8bpc(k, out, in, t->scaling, t->grain_lut);
    else quolt_prep_grain_16bpc(k, out, in, t->scaling, t->grain_lut);
}
template <typename pixel> void row(const FilmGrainKernels<pixel> *k, Picture *out, const Picture *in, const Tables<pixel> *t, int r) {
    if constexpr (sizeof(pixel) == 1) quolt_apply_grain_row_8bpc(k, out, in, t->scaling, t->grain_lut, r);
    else quolt_apply_grain_row_16bpc(k, out, in, t->scaling, t->grain_lut, r);
}
template <typename pixel> void whole(const FilmGrainKernels<pixel> *k, Picture *out, const Picture *in) {
    if constexpr (sizeof(pixel) == 1) quolt_apply_grain_8bpc(k, out, in);
    else quolt_apply_grain_16bpc(k, out, in);
}

// The strips of prep may run in any order and on several threads at once:
// the result is that of the whole-picture function.
template <typename pixel>
void check_strip_orders(quolt::DecoderContext *const c, const int layout, const int bits) {
    FilmGrainKernels<pixel> k;
    if constexpr (sizeof(pixel) == 1) quolt_film_grain_dsp_init_8bpc(&k);
    else quolt_film_grain_dsp_init_16bpc(&k);
    Rng r((uint32_t)(layout * 100 + bits));
    const GrainFrame f = quolt_test::random_grain_frame(r, 99, 200, layout, bits);
    GrainSyntax g = grain_case(r, layout, 4);
    SourcePicture src;
    src.make(c, f, g);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const Picture *const in = &src.tp.p;
    quolt::Picture ref = {};
    ASSERT_EQ(quolt_picture_alloc_copy(c, &ref, in->width, in), 0);
    whole<pixel>(&k, &ref, in);
    GrainFrame want = f;
    quolt_test::reference_film_grain(g, want);
    ASSERT_EQ(compare(ref, want), "");

    const int strips = (in->height + 31) >> 5;
    Tables<pixel> *const t = new Tables<pixel>;
    for (const int mode : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << bits << "-bit layout " << layout << " mode " << mode);
        quolt::Picture out = {};
        ASSERT_EQ(quolt_picture_alloc_copy(c, &out, in->width, in), 0);
        prep<pixel>(&k, &out, in, t);
        if (mode == 0) {
            for (int s = strips - 1; s >= 0; s--) row<pixel>(&k, &out, in, t, s);
        } else if (mode == 1) {
            std::vector<int> order;
            for (int s = 0; s < strips; s++) order.push_back(s);
            for (int s = strips - 1; s > 0; s--) std::swap(order[(size_t)s], order[(size_t)r.range(0, s)]);
            for (const int s : order) row<pixel>(&k, &out, in, t, s);
        } else {
            std::atomic<int> next{0};
            auto worker = [&] {
                for (int s; (s = next.fetch_add(1)) < strips;) row<pixel>(&k, &out, in, t, s);
            };
            std::thread a(worker), b(worker), cc(worker);
            a.join(), b.join(), cc.join();
        }
        EXPECT_EQ(compare(out, want), "");
        quolt_picture_unref(&out);
    }
    delete t;
    quolt_picture_unref(&ref);
}

TEST(ApplyGrain, StripsInAnyOrderEqualWholePicture) {
    Decoder d;
    check_strip_orders<uint8_t>(d.c, 1, 8);
    check_strip_orders<uint8_t>(d.c, 2, 8);
    check_strip_orders<uint16_t>(d.c, 1, 10);
    check_strip_orders<uint16_t>(d.c, 3, 12);
}

// A plane that receives no grain is the decoded picture's own storage, kept
// alive by the grain copy; a plane with grain is the copy's own.
TEST(ApplyGrain, PlanesWithoutGrainAreShared) {
    struct Case {
        int layout, y_points, cb_points, cr_points, from_luma;
        bool shared[3];
    };
    const Case cases[] = {
        {1, 0, 0, 0, 1, {true, false, false}},   // chroma from luma: chroma rewritten
        {2, 0, 3, 0, 0, {true, false, true}},    // Cb only
        {3, 0, 0, 2, 0, {true, true, false}},    // Cr only
        {1, 4, 0, 0, 0, {false, true, true}},    // luma only
        {1, 4, 0, 0, 1, {false, false, false}},
        {0, 4, 0, 0, 0, {false, false, false}},  // 4:0:0: one plane
    };
    Decoder d;
    Rng r(3);
    for (const Case &tc : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << tc.layout << " points " << tc.y_points
                                        << "/" << tc.cb_points << "/" << tc.cr_points);
        const GrainFrame f = quolt_test::random_grain_frame(r, 40, 36, tc.layout, 8);
        GrainSyntax g = quolt_test::random_grain_syntax(r, tc.layout);
        g.num_y_points = tc.y_points, g.num_cb_points = tc.cb_points, g.num_cr_points = tc.cr_points;
        g.chroma_scaling_from_luma = tc.from_luma;
        g.clip_to_restricted_range = 1;
        quolt_test::random_grain_points(r, g.num_y_points, g.point_y_value, g.point_y_scaling);
        quolt_test::random_grain_points(r, g.num_cb_points, g.point_cb_value, g.point_cb_scaling);
        quolt_test::random_grain_points(r, g.num_cr_points, g.point_cr_value, g.point_cr_scaling);
        GrainFrame want = f;
        quolt_test::reference_film_grain(g, want);

        quolt::Picture out = {};
        {
            SourcePicture src;
            src.make(d.c, f, g);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            ASSERT_EQ(quolt_apply_grain(d.c, &out, &src.tp.p), 0);
            for (int pl = 0; pl < (tc.layout ? 3 : 1); pl++)
                EXPECT_EQ(out.data[pl] == src.tp.p.data[pl], tc.shared[pl]) << "plane " << pl;
        }
        // The decoded picture is gone; its shared planes live on in the copy.
        EXPECT_EQ(compare(out, want), "");
        quolt_picture_unref(&out);
    }
}

// An allocator that adds its own padding to every stride, by allocation:
// (luma, chroma) extra bytes from a list that it cycles through.
struct PaddingAllocator {
    int calls = 0;
    ptrdiff_t extra[4][2] = {{0, 0}, {64, 0}, {0, 32}, {16, 48}};
    static int alloc(Picture *p, void *opaque) {
        PaddingAllocator *const a = (PaddingAllocator *)opaque;
        const int k = a->calls++ & 3;
        const int bytes = p->bpc > 8 ? 2 : 1;
        const int ss_x = p->chroma_layout != QUOLT_CHROMA_LAYOUT_444;
        const int ss_y = p->chroma_layout == QUOLT_CHROMA_LAYOUT_420;
        const int aw = (p->width + 127) & ~127, ah = (p->height + 127) & ~127;
        p->stride[0] = (ptrdiff_t)aw * bytes + a->extra[k][0];
        p->stride[1] = p->chroma_layout ? ((ptrdiff_t)(aw >> ss_x) * bytes + a->extra[k][1]) : 0;
        const size_t ysz = (size_t)p->stride[0] * ah, csz = (size_t)p->stride[1] * (ah >> ss_y);
        void *mem = nullptr;
        if (posix_memalign(&mem, 64, ysz + 2 * csz + 64)) return -ENOMEM;
        p->alloc_handle = mem;
        p->data[0] = mem;
        p->data[1] = p->chroma_layout ? (uint8_t *)mem + ysz : nullptr;
        p->data[2] = p->chroma_layout ? (uint8_t *)mem + ysz + csz : nullptr;
        return 0;
    }
    static void release(Picture *p, void *) { free(p->alloc_handle); }
};

// Output and decoded pictures with different strides: nothing is shared or
// addressed with the other picture's stride, and the grain is the same.
TEST(ApplyGrain, DifferentStridesAreCopied) {
    PaddingAllocator pa;
    const quolt::PictureAllocator alloc = {&pa, PaddingAllocator::alloc, PaddingAllocator::release};
    Decoder d(1, &alloc);
    Rng r(99);
    int n = 0;
    for (const PictureCase pc : {PictureCase{8, 1, 67, 45}, PictureCase{10, 2, 33, 70},
                                 PictureCase{12, 3, 40, 33}, PictureCase{8, 0, 50, 40}})
        for (int it = 0; it < 6; it++, n++) {
            SCOPED_TRACE(testing::Message() << "case " << n);
            // Sources take the first entry of the cycle, copies one of the others.
            pa.calls = 0;
            pa.extra[1][0] = it & 1 ? 64 : 0;
            pa.extra[1][1] = it & 2 ? 32 : 0;
            if (it >= 4) pa.extra[1][0] = 64, pa.extra[1][1] = 32;
            GrainInput in;
            in.make(d.c, r, pc, n);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            const GrainFrame &f = in.f, &want = in.want;
            SourcePicture &src = in.src;
            quolt::Picture out = {};
            ASSERT_EQ(quolt_apply_grain(d.c, &out, &src.tp.p), 0);
            if (out.buffer_ref != src.tp.p.buffer_ref) {  // a grain copy
                for (int pl = 0; pl < (pc.layout ? 3 : 1); pl++)
                    if (out.stride[pl > 0] != src.tp.p.stride[pl > 0]) {
                        EXPECT_NE(out.data[pl], src.tp.p.data[pl]) << "plane " << pl;
                    }
            }
            EXPECT_EQ(compare(out, want), "");
            EXPECT_EQ(compare(src.tp.p, f), "");
            quolt_picture_unref(&out);
        }
}

// An allocator whose pictures sit on pages of their own, so that a test can
// make a decoded picture read-only.
struct PageAllocator {
    struct Block {
        void *mem;
        size_t size;
    };
    static int alloc(Picture *p, void *) {
        const int bytes = p->bpc > 8 ? 2 : 1;
        const int ss_x = p->chroma_layout != QUOLT_CHROMA_LAYOUT_444;
        const int ss_y = p->chroma_layout == QUOLT_CHROMA_LAYOUT_420;
        const int aw = (p->width + 127) & ~127, ah = (p->height + 127) & ~127;
        p->stride[0] = (ptrdiff_t)aw * bytes;
        p->stride[1] = p->chroma_layout ? (ptrdiff_t)(aw >> ss_x) * bytes : 0;
        const size_t ysz = (size_t)p->stride[0] * ah, csz = (size_t)p->stride[1] * (ah >> ss_y);
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        Block *const b = new Block{nullptr, (ysz + 2 * csz + 64 + page - 1) / page * page};
        b->mem = mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (b->mem == MAP_FAILED) {
            delete b;
            return -ENOMEM;
        }
        p->alloc_handle = b;
        p->data[0] = b->mem;
        p->data[1] = p->chroma_layout ? (uint8_t *)b->mem + ysz : nullptr;
        p->data[2] = p->chroma_layout ? (uint8_t *)b->mem + ysz + csz : nullptr;
        return 0;
    }
    static void release(Picture *p, void *) {
        Block *const b = (Block *)p->alloc_handle;
        munmap(b->mem, b->size);
        delete b;
    }
    static void protect(const Picture &p, const int prot) {
        const Block *const b = (const Block *)p.alloc_handle;
        ASSERT_EQ(mprotect(b->mem, b->size, prot), 0);
    }
};

// Grain never writes to the decoded picture, which other frames may be
// reading as a reference at the same time; odd widths with subsampled
// chroma, whose chroma kernels need luma padded by one column, included.
// The decoded picture is read-only memory while grain is applied, on one
// thread and with workers.
TEST(ApplyGrain, DecodedPictureIsOnlyRead) {
    const quolt::PictureAllocator alloc = {nullptr, PageAllocator::alloc, PageAllocator::release};
    Rng r(5150);
    int n = 0;
    for (const int threads : {1, 3}) {
        Decoder d(threads, &alloc);
        for (const PictureCase pc : {PictureCase{8, 1, 33, 65}, PictureCase{8, 2, 97, 40},
                                     PictureCase{10, 1, 65, 47}, PictureCase{12, 2, 35, 33},
                                     PictureCase{8, 3, 33, 33}, PictureCase{8, 1, 64, 36}})
            for (int it = 0; it < 6; it++, n++) {
                SCOPED_TRACE(testing::Message() << "case " << n << ": " << pc.bits << "-bit layout "
                                                << pc.layout << " " << pc.w << "x" << pc.h << ", "
                                                << threads << " threads");
                GrainInput in;
                in.make(d.c, r, pc, n);
                ASSERT_FALSE(testing::Test::HasFatalFailure());
                PageAllocator::protect(in.src.tp.p, PROT_READ);
                quolt::Picture out = {};
                const int res = quolt_apply_grain(d.c, &out, &in.src.tp.p);
                PageAllocator::protect(in.src.tp.p, PROT_READ | PROT_WRITE);
                ASSERT_EQ(res, 0);
                EXPECT_EQ(compare(out, in.want), "");
                quolt_picture_unref(&out);
            }
    }
}

// The scaling table equals the AV1 scaling function at every sample value.
TEST(ScalingTable, MatchesAv1ScalingFunction) {
    // At 10 bits, points (100, 50) and (101, 60) put 50 and 60 at entries 400
    // and 404 and 53, 55, 58 in between; falling, 58, 55, 53; the table stays
    // at the last point's scaling from there on.
    uint8_t t[4096];
    const uint8_t rising[2][2] = {{100, 50}, {101, 60}}, falling[2][2] = {{100, 60}, {101, 50}};
    quolt_build_scaling_lut(rising, 2, 10, t);
    EXPECT_EQ(std::vector<int>(t + 399, t + 406), (std::vector<int>{50, 50, 53, 55, 58, 60, 60}));
    EXPECT_EQ(t[1023], 60);
    quolt_build_scaling_lut(falling, 2, 10, t);
    EXPECT_EQ(std::vector<int>(t + 399, t + 406), (std::vector<int>{60, 60, 58, 55, 53, 50, 50}));

    Rng r(256);
    for (const int bits : {8, 10, 12})
        for (int it = 0; it < 60; it++) {
            GrainSyntax g{};
            g.num_y_points = it < 15 ? it : r.range(0, 14);
            quolt_test::random_grain_points(r, g.num_y_points, g.point_y_value, g.point_y_scaling);
            if (it == 20) g.num_y_points = 1, g.point_y_value[0] = 255;
            if (it == 21) g.num_y_points = 2, g.point_y_value[0] = 0, g.point_y_value[1] = 255;
            uint8_t points[14][2];
            for (int i = 0; i < g.num_y_points; i++)
                points[i][0] = (uint8_t)g.point_y_value[i], points[i][1] = (uint8_t)g.point_y_scaling[i];
            memset(t, 0xcc, sizeof t);
            quolt_build_scaling_lut(points, g.num_y_points, bits, t);
            const std::vector<int> want = quolt_test::reference_scale_lut(g, bits, 0);
            for (int i = 0; i < (1 << bits); i++)
                ASSERT_EQ(t[i], want[(size_t)i]) << bits << "-bit table " << it << ", entry " << i;
        }
}

// Parameters outside what a bitstream can code are refused before any
// kernel sees them; the output picture stays empty.
TEST(ApplyGrain, RejectsParametersOutOfRange) {
    struct Case {
        const char *what;
        void (*change)(FilmGrainParams *p, quolt::SequenceHeader *seq);
    };
    const Case cases[] = {
        {"15 luma points", [](FilmGrainParams *p, quolt::SequenceHeader *) { p->num_y_points = 15; }},
        {"11 Cb points", [](FilmGrainParams *p, quolt::SequenceHeader *) { p->num_uv_points[0] = 11; }},
        {"repeated point value", [](FilmGrainParams *p, quolt::SequenceHeader *) { p->point_y[1][0] = p->point_y[0][0]; }},
        {"falling Cr point values", [](FilmGrainParams *p, quolt::SequenceHeader *) {
             p->num_uv_points[1] = 2, p->point_uv[1][0][0] = 9, p->point_uv[1][1][0] = 8; }},
        {"scaling shift 7", [](FilmGrainParams *p, quolt::SequenceHeader *) { p->scaling_shift = 7; }},
        {"scaling shift 12", [](FilmGrainParams *p, quolt::SequenceHeader *) { p->scaling_shift = 12; }},
        {"lag 4", [](FilmGrainParams *p, quolt::SequenceHeader *) { p->ar_coeff_lag = 4; }},
        {"AR shift 10", [](FilmGrainParams *p, quolt::SequenceHeader *) { p->ar_coeff_shift = 10; }},
        {"grain scale shift 4", [](FilmGrainParams *p, quolt::SequenceHeader *) { p->grain_scale_shift = 4; }},
        {"Cb offset 256", [](FilmGrainParams *p, quolt::SequenceHeader *) { p->uv_offset[0] = 256; }},
        {"Cr multiplier -129", [](FilmGrainParams *p, quolt::SequenceHeader *) { p->uv_mult[1] = -129; }},
        {"layout differs from the sequence", [](FilmGrainParams *, quolt::SequenceHeader *s) { s->chroma_layout = 3; }},
    };
    Decoder d;
    Rng r(5);
    const GrainFrame f = quolt_test::random_grain_frame(r, 16, 16, 1, 8);
    GrainSyntax g = grain_case(r, 1, 4);
    g.num_y_points = 2, g.point_y_value[0] = 10, g.point_y_value[1] = 20;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        SourcePicture src;
        src.make(d.c, f, g);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        tc.change(&src.h.frame->film_grain_params, src.h.seq);
        quolt::Picture out = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(quolt_apply_grain(d.c, &out, &src.tp.p), -EINVAL);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Input validation check 'quolt_grain_picture_is_valid(in)' failed in quolt_apply_grain!\n");
        EXPECT_EQ(out.data[0], nullptr);
    }
}

// Every picture of the stream, decoded with or without grain on output, until
// the end or the first decoding error.
std::vector<quolt::Picture> decode_stream(quolt::DecoderContext **c, const std::string &path,
                                          const int grain) {
    std::vector<quolt::Picture> pics;
    DecoderSettings s;
    quolt_default_settings(&s);
    s.n_threads = 1;
    s.apply_film_grain = grain;
    s.log_sink.log_callback = nullptr;
    EXPECT_EQ(quolt_open(c, &s), 0);
    StreamReader r;
    if (quolt_stream_open(&r, path.c_str()) < 0) return pics;
    const uint8_t *data;
    size_t sz;
    int err = 0;
    while (!err && quolt_stream_next(&r, &data, &sz) == 1) {
        quolt::DataBuffer buf = {};
        if (quolt_data_wrap(&buf, data, sz, quolt_test::no_release, nullptr)) break;
        while (buf.sz && !err) {
            const int res = quolt_send_data(*c, &buf);
            if (res < 0 && res != -EAGAIN) err = res;
            quolt::Picture p = {};
            while (quolt_get_picture(*c, &p) == 0) {
                pics.push_back(p);
                p = {};
            }
        }
        quolt_data_unref(&buf);
    }
    quolt_stream_close(&r);
    return pics;
}

// Decoding with grain on output equals decoding without grain and applying
// it afterwards through quolt_apply_grain, for every picture that decodes.
TEST(ApplyGrain, StreamGrainEqualsGrainAppliedAfterwards) {
    const std::string path = quolt_test::conformance_path("filmgrain-8.ivf");
    FILE *const probe = fopen(path.c_str(), "rb");
    if (!probe) GTEST_SKIP() << "conformance stream " << path << " is not available";
    fclose(probe);
    quolt::DecoderContext *plain_c = nullptr, *grain_c = nullptr;
    std::vector<quolt::Picture> plain = decode_stream(&plain_c, path, 0);
    std::vector<quolt::Picture> grain = decode_stream(&grain_c, path, 1);
    ASSERT_EQ(plain.size(), grain.size());
    ASSERT_FALSE(plain.empty()) << "no picture of " << path << " decodes";
    RecordProperty("pictures", (int)plain.size());
    for (size_t i = 0; i < plain.size(); i++) {
        SCOPED_TRACE(testing::Message() << "picture " << i);
        quolt::Picture out = {};
        ASSERT_EQ(quolt_apply_grain(plain_c, &out, &plain[i]), 0);
        const quolt::Picture &g = grain[i];
        ASSERT_EQ(out.width, g.width);
        ASSERT_EQ(out.height, g.height);
        bool differs_from_plain = false;
        for (int pl = 0; pl < (g.chroma_layout ? 3 : 1); pl++) {
            const int ss_x = pl && g.chroma_layout != QUOLT_CHROMA_LAYOUT_444;
            const int ss_y = pl && g.chroma_layout == QUOLT_CHROMA_LAYOUT_420;
            const int w = (g.width + ss_x) >> ss_x, h = (g.height + ss_y) >> ss_y;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    ASSERT_EQ(sample(out, pl, x, y), sample(g, pl, x, y)) << "plane " << pl << " (" << x << ", " << y << ")";
                    differs_from_plain |= sample(g, pl, x, y) != sample(plain[i], pl, x, y);
                }
        }
        EXPECT_TRUE(differs_from_plain) << "the stream's grain left the picture unchanged";
        quolt_picture_unref(&out);
    }
    for (quolt::Picture &p : plain) quolt_picture_unref(&p);
    for (quolt::Picture &p : grain) quolt_picture_unref(&p);
    quolt_close(&plain_c);
    quolt_close(&grain_c);
}

} // namespace
