// Film-grain kernels: grain template generation (luma and the three chroma
// layouts) and the application of grain to one strip of up to 32 luma rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "quolt/quolt.h"

// Grain templates have rows of 82 entries: 73 rows for luma and unsubsampled
// chroma, 38 rows of 44 used entries for 4:2:0 chroma, 73 x 44 for 4:2:2.
enum { GRAIN_WIDTH = 82, GRAIN_HEIGHT = 73 };

// FilmGrainParams as the kernels read it: uv_mult, uv_luma_mult and uv_offset
// are stored less 128, 128 and 256; the auto-regression coefficients less 128.
template <typename pixel> struct FilmGrainKernels {
    // int8 entries for 8-bit samples, int16 for 16-bit.
    using entry = typename std::conditional<sizeof(pixel) == 1, int8_t, int16_t>::type;
    using grain_y_fn = void (*)(entry buf[][GRAIN_WIDTH], const quolt::FilmGrainParams *p,
                                int bitdepth_max);
    // uv: 0 for Cb, 1 for Cr; buf_y is the finished luma template.
    using grain_uv_fn = void (*)(entry buf[][GRAIN_WIDTH], const entry buf_y[][GRAIN_WIDTH],
                                 const quolt::FilmGrainParams *p, int uv, int bitdepth_max);
    // One strip: dst_row / src_row are its first rows in the output and input
    // pictures (one stride, in bytes, for both); pw its width, bh its height
    // (1..32), row_num its index; scaling is indexed by sample value.
    // dst_row may equal src_row (grain applied in place, for pictures whose
    // strides differ): every sample must be read before it is written.
    using fgy_fn = void (*)(pixel *dst_row, const pixel *src_row, ptrdiff_t stride,
                            const quolt::FilmGrainParams *p, size_t pw, const uint8_t scaling[],
                            const entry grain_lut[][GRAIN_WIDTH], int bh, int row_num,
                            int bitdepth_max);
    // The same for a chroma plane (pw, bh in chroma samples); luma_row is the
    // input's first luma row of the strip. With horizontal subsampling and an
    // odd luma width, the luma sample at column w must repeat column w - 1.
    // is_id: matrix coefficients are the identity.
    using fguv_fn = void (*)(pixel *dst_row, const pixel *src_row, ptrdiff_t stride,
                             const quolt::FilmGrainParams *p, size_t pw, const uint8_t scaling[],
                             const entry grain_lut[][GRAIN_WIDTH], int bh, int row_num,
                             const pixel *luma_row, ptrdiff_t luma_stride, int uv, int is_id,
                             int bitdepth_max);
    grain_y_fn generate_grain_y;
    grain_uv_fn generate_grain_uv[3]; // by ChromaLayout - 1: 4:2:0, 4:2:2, 4:4:4
    fgy_fn fgy_32x32xn;
    fguv_fn fguv_32x32xn[3];
};

void quolt_film_grain_dsp_init_8bpc(FilmGrainKernels<uint8_t> *t);
void quolt_film_grain_dsp_init_16bpc(FilmGrainKernels<uint16_t> *t);

// SSSE3 routines (src/x86), all eight slots of each sample type. The 8-bit
// ones ignore bitdepth_max. They write exactly the template the portable
// generators write. The appliers process whole steps of 16 samples: each row
// of the strip is read and written up to pw rounded up to 16 (the picture
// rows' padding), the luma rows of the chroma appliers read up to twice that
// (4:2:0, 4:2:2) or up to it (4:4:4).
#define QUOLT_FG_DECL(bpc, pixel, entry)                                                           \
    void quolt_generate_grain_y_##bpc##_ssse3(entry buf[][GRAIN_WIDTH],                            \
                                              const quolt::FilmGrainParams *p, int bitdepth_max);  \
    void quolt_generate_grain_uv_420_##bpc##_ssse3(                                                \
        entry buf[][GRAIN_WIDTH], const entry buf_y[][GRAIN_WIDTH],                                \
        const quolt::FilmGrainParams *p, int uv, int bitdepth_max);                                \
    void quolt_generate_grain_uv_422_##bpc##_ssse3(                                                \
        entry buf[][GRAIN_WIDTH], const entry buf_y[][GRAIN_WIDTH],                                \
        const quolt::FilmGrainParams *p, int uv, int bitdepth_max);                                \
    void quolt_generate_grain_uv_444_##bpc##_ssse3(                                                \
        entry buf[][GRAIN_WIDTH], const entry buf_y[][GRAIN_WIDTH],                                \
        const quolt::FilmGrainParams *p, int uv, int bitdepth_max);                                \
    void quolt_fgy_32x32xn_##bpc##_ssse3(                                                          \
        pixel *dst_row, const pixel *src_row, ptrdiff_t stride, const quolt::FilmGrainParams *p,   \
        size_t pw, const uint8_t scaling[], const entry grain_lut[][GRAIN_WIDTH], int bh,          \
        int row_num, int bitdepth_max);                                                            \
    void quolt_fguv_32x32xn_i420_##bpc##_ssse3(                                                    \
        pixel *dst_row, const pixel *src_row, ptrdiff_t stride, const quolt::FilmGrainParams *p,   \
        size_t pw, const uint8_t scaling[], const entry grain_lut[][GRAIN_WIDTH], int bh,          \
        int row_num, const pixel *luma_row, ptrdiff_t luma_stride, int uv, int is_id,              \
        int bitdepth_max);                                                                         \
    void quolt_fguv_32x32xn_i422_##bpc##_ssse3(                                                    \
        pixel *dst_row, const pixel *src_row, ptrdiff_t stride, const quolt::FilmGrainParams *p,   \
        size_t pw, const uint8_t scaling[], const entry grain_lut[][GRAIN_WIDTH], int bh,          \
        int row_num, const pixel *luma_row, ptrdiff_t luma_stride, int uv, int is_id,              \
        int bitdepth_max);                                                                         \
    void quolt_fguv_32x32xn_i444_##bpc##_ssse3(                                                    \
        pixel *dst_row, const pixel *src_row, ptrdiff_t stride, const quolt::FilmGrainParams *p,   \
        size_t pw, const uint8_t scaling[], const entry grain_lut[][GRAIN_WIDTH], int bh,          \
        int row_num, const pixel *luma_row, ptrdiff_t luma_stride, int uv, int is_id,              \
        int bitdepth_max)
QUOLT_FG_DECL(8bpc, uint8_t, int8_t);
QUOLT_FG_DECL(16bpc, uint16_t, int16_t);
#undef QUOLT_FG_DECL
