// Film-grain kernels against a direct transcription of the AV1 film grain
// synthesis process (random numbers, grain generation with auto-regression,
// scaling lookup, noise stripes with overlap and noise blending), at 8, 10
// and 12 bits, for 4:0:0, 4:2:0, 4:2:2 and 4:4:4.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu.h"
#include "filmgrain.h"
#include "support/film_grain_reference.h"
#include "support/kernels.h"

using quolt::FilmGrainParams;

namespace {

using quolt_test::GrainFrame;
using quolt_test::Rng;
using quolt_test::GrainSyntax;
using quolt_test::GrainTemplates;
using quolt_test::grain_params_of;
using quolt_test::random_grain_coefficients;
using quolt_test::random_grain_frame;
using quolt_test::random_grain_points;
using quolt_test::reference_film_grain;

// ---- fixtures ---------------------------------------------------------------

// The kernels' own parameter draws: unlike random_grain_syntax, 4:2:0 may get
// one chroma point set without the other.
static GrainSyntax random_syntax(Rng &r, bool mono) {
    GrainSyntax g{};
    g.grain_seed = (unsigned)r.range(0, 65535);
    g.num_y_points = r.range(0, 4) ? r.range(1, 14) : 0;
    random_grain_points(r, g.num_y_points, g.point_y_value, g.point_y_scaling, 60);
    g.chroma_scaling_from_luma = mono ? 0 : r.range(0, 3) == 0;
    if (!mono && !g.chroma_scaling_from_luma) {
        g.num_cb_points = r.range(0, 3) ? r.range(1, 10) : 0;
        g.num_cr_points = r.range(0, 3) ? r.range(1, 10) : 0;
        random_grain_points(r, g.num_cb_points, g.point_cb_value, g.point_cb_scaling, 60);
        random_grain_points(r, g.num_cr_points, g.point_cr_value, g.point_cr_scaling, 60);
    }
    random_grain_coefficients(r, &g);
    return g;
}

// Scaling table by sample value: the 256-entry table, and at higher bit
// depths each entry spread to 1 << (bits - 8) entries, those in between
// interpolated with rounding and an arithmetic shift (at 10 bits, entries
// 400 = 50 and 404 = 60 give 53, 55, 58 in between).
static void build_scaling(const int lut256[256], int bitdepth, uint8_t *out) {
    const int shift = bitdepth - 8;
    for (int x = 0; x < 256; x++)
        for (int m = 0; m < (1 << shift); m++) {
            const int e = (x << shift) + m;
            if (x == 255 || !shift) {
                out[e] = (uint8_t)lut256[x];
            } else {
                const int range = lut256[x + 1] - lut256[x];
                out[e] = (uint8_t)(lut256[x] + ((((1 << shift) >> 1) + m * range) >> shift));
            }
        }
}

// The portable kernels (the table at CPU mask 0): the SIMD routines, which
// may write past the width up to the picture's padding, are checked against
// these by the kernel checker.
template <typename pixel> static void init_portable(FilmGrainKernels<pixel> *t) {
    const unsigned saved = quolt_cpu_flags_mask;
    quolt_cpu_flags_mask = 0;
    if constexpr (sizeof(pixel) == 1) quolt_film_grain_dsp_init_8bpc(t);
    else quolt_film_grain_dsp_init_16bpc(t);
    quolt_cpu_flags_mask = saved;
}
template <typename pixel> static const FilmGrainKernels<pixel> &kernels() {
    return quolt_test_kernels(init_portable<pixel>);
}

// Applies grain to a whole frame through the kernels, strip by strip, the way
// the application driver does, into separate output planes with sentinel
// margins, and compares templates and planes with the reference.
template <typename pixel>
static void check_frame(const GrainSyntax &g, const GrainFrame &in, const char *what) {
    using entry = typename FilmGrainKernels<pixel>::entry;
    const FilmGrainKernels<pixel> &k = kernels<pixel>();
    const int bitdepth_max = (1 << in.BitDepth) - 1;
    const FilmGrainParams p = grain_params_of(g);
    const int layout = in.mono ? 0 : in.subX ? (in.subY ? 1 : 2) : 3;

    GrainFrame want = in;
    GrainTemplates ref;
    reference_film_grain(g, want, &ref);

    // Templates. The reference's arrays must equal them where they are used.
    static entry grain[3][74][GRAIN_WIDTH];
    memset(grain, 0, sizeof grain);
    k.generate_grain_y(grain[0], &p, bitdepth_max);
    if (g.num_y_points) {
        for (int y = 0; y < 73; y++)
            for (int x = 0; x < 82; x++)
                ASSERT_EQ(grain[0][y][x], ref.LumaGrain[y][x]) << what << " luma template (" << x << "," << y << ")";
    }
    const int chromaW = in.subX ? 44 : 82, chromaH = in.subY ? 38 : 73;
    for (int uv = 0; uv < 2 && layout; uv++) {
        k.generate_grain_uv[layout - 1](grain[1 + uv], grain[0], &p, uv, bitdepth_max);
        const int num = uv ? g.num_cr_points : g.num_cb_points;
        if (!(num || g.chroma_scaling_from_luma)) continue;
        for (int y = 0; y < chromaH; y++)
            for (int x = 0; x < chromaW; x++)
                ASSERT_EQ(grain[1 + uv][y][x], uv ? ref.CrGrain[y][x] : ref.CbGrain[y][x])
                    << what << " chroma template " << uv << " (" << x << "," << y << ")";
    }

    std::vector<uint8_t> scaling[3];
    for (int pl = 0; pl < 3; pl++) {
        scaling[pl].resize((size_t)1 << in.BitDepth);
        build_scaling(ref.ScalingLut[pl], in.BitDepth, scaling[pl].data());
    }

    // Pictures: luma rows of stride LS, chroma of CS, with a margin column
    // right of the picture (the odd-width padding goes there) and sentinels.
    const int M = 8;
    const int LS = in.w + 2 * M, CS = in.cw() + 2 * M;
    const pixel sentinel = (pixel)(bitdepth_max - 5);
    std::vector<pixel> src_y((size_t)LS * (in.h + 2 * M), sentinel), dst_y = src_y;
    std::vector<pixel> src_c[2], dst_c[2];
    for (int y = 0; y < in.h; y++)
        for (int x = 0; x < in.w; x++) src_y[(size_t)(y + M) * LS + x + M] = (pixel)in.Y[(size_t)y * in.w + x];
    for (int c = 0; c < 2 && layout; c++) {
        src_c[c].assign((size_t)CS * (in.ch() + 2 * M), sentinel);
        dst_c[c] = src_c[c];
        const std::vector<int> &plane = c ? in.V : in.U;
        for (int y = 0; y < in.ch(); y++)
            for (int x = 0; x < in.cw(); x++)
                src_c[c][(size_t)(y + M) * CS + x + M] = (pixel)plane[(size_t)y * in.cw() + x];
    }
    // Planes that get no grain are copies of the input.
    if (!g.num_y_points) dst_y = src_y;
    for (int c = 0; c < 2 && layout; c++) {
        if (!((c ? g.num_cr_points : g.num_cb_points) || g.chroma_scaling_from_luma)) dst_c[c] = src_c[c];
    }

    pixel *const y0 = src_y.data() + (size_t)M * LS + M, *const dy0 = dst_y.data() + (size_t)M * LS + M;
    const ptrdiff_t lstride = (ptrdiff_t)(LS * sizeof(pixel)), cstride = (ptrdiff_t)(CS * sizeof(pixel));
    for (int row = 0; row * 32 < in.h; row++) {
        const int bh = std::min(32, in.h - 32 * row);
        if (g.num_y_points)
            k.fgy_32x32xn(dy0 + (size_t)32 * row * LS, y0 + (size_t)32 * row * LS, lstride, &p,
                          (size_t)in.w, scaling[0].data(), grain[0], bh, row, bitdepth_max);
        if (!layout) continue;
        const int crows = (bh + in.subY) >> in.subY;
        if ((in.w & 1) && in.subX)
            for (int kk = 0; kk < crows; kk++) {
                pixel *const l = y0 + (size_t)(32 * row + (kk << in.subY)) * LS;
                l[in.w] = l[in.w - 1];
            }
        for (int c = 0; c < 2; c++) {
            const int num = c ? g.num_cr_points : g.num_cb_points;
            if (!(num || g.chroma_scaling_from_luma)) continue;
            const size_t off = (size_t)M * CS + M + (size_t)((32 * row) >> in.subY) * CS;
            k.fguv_32x32xn[layout - 1](dst_c[c].data() + off, src_c[c].data() + off, cstride, &p,
                                       (size_t)in.cw(),
                                       scaling[g.chroma_scaling_from_luma ? 0 : 1 + c].data(), grain[1 + c],
                                       crows, row, y0 + (size_t)32 * row * LS, lstride, c,
                                       in.matrix_is_identity, bitdepth_max);
        }
    }

    for (int y = -M; y < in.h + M; y++)
        for (int x = -M; x < in.w + M; x++) {
            const bool inside = y >= 0 && y < in.h && x >= 0 && x < in.w;
            const int expect = inside ? want.Y[(size_t)y * in.w + x] : sentinel;
            ASSERT_EQ((int)dst_y[(size_t)(y + M) * LS + x + M], expect) << what << " luma (" << x << "," << y << ")";
        }
    for (int c = 0; c < 2 && layout; c++)
        for (int y = -M; y < in.ch() + M; y++)
            for (int x = -M; x < in.cw() + M; x++) {
                const bool inside = y >= 0 && y < in.ch() && x >= 0 && x < in.cw();
                const int expect = inside ? (c ? want.V : want.U)[(size_t)y * in.cw() + x] : sentinel;
                ASSERT_EQ((int)dst_c[c][(size_t)(y + M) * CS + x + M], expect)
                    << what << " chroma " << c << " (" << x << "," << y << ")";
            }
}

struct FrameCase {
    int bitdepth, layout, w, h;
};

TEST(FilmGrain, FramesMatchReference) {
    // Sizes: partial blocks and strips, a last block one column wide (33),
    // odd widths with subsampled chroma, a single row.
    const FrameCase cases[] = {
        {8, 1, 64, 64},  {8, 1, 33, 65}, {8, 2, 97, 40},  {8, 3, 50, 33},  {8, 0, 70, 70},
        {8, 1, 1, 1},    {10, 1, 65, 47}, {10, 2, 33, 96}, {10, 3, 40, 20}, {10, 0, 31, 33},
        {12, 1, 77, 70}, {12, 2, 64, 33}, {12, 3, 33, 64}, {12, 1, 2, 3},
    };
    Rng r(2024);
    int n = 0;
    for (const FrameCase &c : cases)
        for (int it = 0; it < 30; it++, n++) {
            const GrainFrame f = random_grain_frame(r, c.w, c.h, c.layout, c.bitdepth);
            const GrainSyntax g = random_syntax(r, c.layout == 0);
            char what[96];
            snprintf(what, sizeof what, "case %d: %d-bit layout %d %dx%d", n, c.bitdepth, c.layout, c.w, c.h);
            if (c.bitdepth == 8) check_frame<uint8_t>(g, f, what);
            else check_frame<uint16_t>(g, f, what);
            if (::testing::Test::HasFatalFailure()) return;
        }
}

// A 10- or 12-bit sample above the largest value (decoding never makes one,
// but a picture handed to quolt_apply_grain may hold one) still indexes the
// scaling table inside its 1 << bits entries; here the table ends at an
// inaccessible page. The output stays clipped to the sample range.
TEST(FilmGrain, SamplesAboveTheMaximumIndexInsideTheScalingTable) {
    const FilmGrainKernels<uint16_t> &k = kernels<uint16_t>();
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    uint8_t *const map = (uint8_t *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
    Rng r(4095);
    static int16_t grain[3][74][GRAIN_WIDTH];
    for (const int bits : {10, 12})
        for (const int layout : {1, 3}) {
            SCOPED_TRACE(testing::Message() << bits << "-bit layout " << layout);
            const int maxv = (1 << bits) - 1, ss = layout == 1;
            uint8_t *const scaling = map + page - ((size_t)1 << bits);
            memset(scaling, 200, (size_t)1 << bits);
            GrainSyntax g = random_syntax(r, false);
            g.chroma_scaling_from_luma = 1; // chroma indexed by the luma mean
            const FilmGrainParams p = grain_params_of(g);
            k.generate_grain_y(grain[0], &p, maxv);
            k.generate_grain_uv[layout - 1](grain[1], grain[0], &p, 0, maxv);
            const int w = 40, h = 32, stride = 64;
            std::vector<uint16_t> src((size_t)stride * h), dst(src.size());
            for (size_t i = 0; i < src.size(); i++) src[i] = (uint16_t)(i & 1 ? 0xffff : maxv + 1 + r.range(0, 60000 - maxv));
            const ptrdiff_t bstride = stride * 2;
            k.fgy_32x32xn(dst.data(), src.data(), bstride, &p, (size_t)w, scaling, grain[0], h, 1, maxv);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) ASSERT_LE(dst[(size_t)y * stride + x], maxv) << "luma (" << x << "," << y << ")";
            k.fguv_32x32xn[layout - 1](dst.data(), src.data(), bstride, &p, (size_t)(w >> ss), scaling, grain[1],
                                       h >> ss, 1, src.data(), bstride, 0, 0, maxv);
            for (int y = 0; y < h >> ss; y++)
                for (int x = 0; x < w >> ss; x++)
                    ASSERT_LE(dst[(size_t)y * stride + x], maxv) << "chroma (" << x << "," << y << ")";
        }
    munmap(map, 2 * page);
}

} // namespace
