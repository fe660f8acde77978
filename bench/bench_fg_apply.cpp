// Film grain on a whole 1920x1080 4:2:0 picture (every plane with grain,
// overlap on, lag 3), 8-bit and 10-bit, and the template and table
// preparation alone, with the kernels of each CPU level (the portable ones
// as "c"): fg_apply/<apply|prep>/<depth>bpc/<level>.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fg_apply.h"
#include "levels.h"

using quolt::Picture;

namespace {

// Runs the film-grain entry points on a synthetic 1920x1080 noise picture, either the whole apply
// step or the preparation alone. A GrainPictures owns the sample buffers and headers, and its two
// Picture records point into them, so the object must stay where it was built: a copy would still
// point at the old headers and buffers. Registration copies the kernel table into each benchmark's
// closure, because the benchmarks run only after the level callback has returned. Each run then
// builds its own pictures before the timed loop starts.
struct GrainPictures {
    quolt::SequenceHeader seq{};
    quolt::FrameHeader frame{};
    Picture in{}, out{};
    std::vector<uint8_t> in_buf, out_buf;

    explicit GrainPictures(const int bpc) {
        const int w = 1920, h = 1080, bytes = bpc > 8 ? 2 : 1;
        seq.chroma_layout = QUOLT_CHROMA_LAYOUT_420;
        seq.matrix_coefficients = 1;
        quolt::FilmGrainParams &p = frame.film_grain_params;
        p.grain_seed = 2718;
        p.num_y_points = 3;
        // Each pair is a sample value and the grain scaling at that value; the values must rise,
        // here from 0 to 255.
        const uint8_t py[3][2] = {{0, 40}, {128, 90}, {255, 60}};
        memcpy(p.point_y, py, sizeof py);
        for (int uv = 0; uv < 2; uv++) {
            p.num_uv_points[uv] = 2;
            p.point_uv[uv][0][0] = 16, p.point_uv[uv][0][1] = 50;
            p.point_uv[uv][1][0] = 240, p.point_uv[uv][1][1] = 70;
            p.uv_mult[uv] = 12, p.uv_luma_mult[uv] = -20, p.uv_offset[uv] = 5;
        }
        p.scaling_shift = 10, p.ar_coeff_lag = 3, p.ar_coeff_shift = 7;
        // The remainder is 0 to 12, so the coefficients stay within -6 to 6: i = 1 gives 1, i = 2
        // gives -5. Lag 3 needs 2 * 3 * 4 = 24 luma coefficients; chroma takes a 25th, for the
        // luma contribution.
        for (int i = 0; i < 24; i++) p.ar_coeffs_y[i] = (int8_t)(i * 7 % 13 - 6);
        for (int i = 0; i < 25; i++) p.ar_coeffs_uv[0][i] = p.ar_coeffs_uv[1][i] = (int8_t)(i * 5 % 11 - 5);
        p.overlap_flag = 1;

        // Strides are in bytes and wider than the picture: 2112 for 8-bit luma, 4160 for 16-bit.
        // The 1152 and 576 rows likewise exceed the 1080 and 540 in use.
        const ptrdiff_t ys = (ptrdiff_t)(2048 * bytes + 64), cs = (ptrdiff_t)(1024 * bytes + 64);
        const size_t ysz = (size_t)ys * 1152, csz = (size_t)cs * 576;
        in_buf.resize(ysz + 2 * csz + 64);
        out_buf.resize(in_buf.size());
        const int maxv = (1 << bpc) - 1;
        // Steps by whole samples. Masking with maxv keeps 10-bit samples within 0 to 1023, and
        // memcpy stores the two-byte sample without accessing the byte vector through another
        // type.
        for (size_t i = 0; i < in_buf.size(); i += (size_t)bytes) {
            const int v = (int)((i * 2654435761u) >> 7) & maxv;
            if (bytes == 1) in_buf[i] = (uint8_t)v;
            else memcpy(&in_buf[i], &v, 2);
        }
        for (Picture *const pic : {&in, &out}) {
            uint8_t *const base = (pic == &in ? in_buf : out_buf).data();
            pic->seq_hdr = &seq, pic->frame_hdr = &frame;
            // The three planes lie back to back in one buffer; both chroma planes use stride[1].
            pic->data[0] = base, pic->data[1] = base + ysz, pic->data[2] = base + ysz + csz;
            pic->stride[0] = ys, pic->stride[1] = cs;
            pic->width = w, pic->height = h, pic->chroma_layout = QUOLT_CHROMA_LAYOUT_420, pic->bpc = bpc;
        }
    }
};

template <typename pixel> void apply_grain(const FilmGrainKernels<pixel> k, benchmark::State &state) {
    GrainPictures pics(sizeof(pixel) == 1 ? 8 : 10);
    for (auto _ : state) {
        if constexpr (sizeof(pixel) == 1) quolt_apply_grain_8bpc(&k, &pics.out, &pics.in);
        else quolt_apply_grain_16bpc(&k, &pics.out, &pics.in);
        benchmark::ClobberMemory();
    }
    // Only luma samples are counted, 2,073,600 per iteration, although the chroma planes are
    // processed too.
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

template <typename pixel> void prep_grain(const FilmGrainKernels<pixel> k, benchmark::State &state) {
    using entry = typename FilmGrainKernels<pixel>::entry;
    GrainPictures pics(sizeof(pixel) == 1 ? 8 : 10);
    static entry grain_lut[3][GRAIN_LUT_ROWS][GRAIN_WIDTH];
    // Room for one entry per sample value: 256 at 8 bits, and 4096 for wider samples, more than
    // the 1024 values of the 10-bit pictures used here.
    static uint8_t scaling[3][sizeof(pixel) == 1 ? 256 : 4096];
    for (auto _ : state) {
        if constexpr (sizeof(pixel) == 1) quolt_prep_grain_8bpc(&k, &pics.out, &pics.in, scaling, grain_lut);
        else quolt_prep_grain_16bpc(&k, &pics.out, &pics.in, scaling, grain_lut);
        benchmark::ClobberMemory();
    }
}

void init8(FilmGrainKernels<uint8_t> *t, int) { quolt_film_grain_dsp_init_8bpc(t); }
void init16(FilmGrainKernels<uint16_t> *t, int) { quolt_film_grain_dsp_init_16bpc(t); }

template <typename pixel> void register_depth(void (*init)(FilmGrainKernels<pixel> *, int), const int bd) {
    // Levels at which the luma applier changes (all eight slots change together).
    const size_t slot = offsetof(FilmGrainKernels<pixel>, fgy_32x32xn) / sizeof(void (*)());
    bench::for_each_level<FilmGrainKernels<pixel>>(init, nullptr, bd, slot,
                                                    [&](const char *level, const FilmGrainKernels<pixel> &k) {
        benchmark::RegisterBenchmark(bench::name("fg_apply", "apply", bd, level).c_str(),
                                     [k](benchmark::State &st) { apply_grain<pixel>(k, st); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(bench::name("fg_apply", "prep", bd, level).c_str(),
                                     [k](benchmark::State &st) { prep_grain<pixel>(k, st); })
            ->Unit(benchmark::kMicrosecond);
    });
}

void register_all() {
    // The depths must agree with the 8 or 10 that apply_grain and prep_grain derive from the
    // sample size; the number given here reaches only the name, the init call and the level
    // lookup.
    register_depth<uint8_t>(init8, 8);
    register_depth<uint16_t>(init16, 10);
}

} // namespace

QUOLT_BENCH_MAIN(register_all)
