// Motion-compensation kernel table: sub-sample interpolation into pixels
// (put) or into the 16-bit intermediate format (prep), unscaled and scaled,
// compound averaging and masking, blending, the 8x8 affine warp, reference
// edge emulation and super-resolution resize.
//
// Conventions shared by every slot:
// - `pixel` is uint8_t in the 8-bit table and uint16_t in the 16-bit table
//   (10 and 12 bits). Kernels that clip take a trailing `bitdepth_max` (the
//   largest sample value: 255, 1023 or 4095) in both instances; the 8-bit
//   instance ignores it. blend, blend_v, blend_h and emu_edge take none.
// - Pixel strides are signed byte counts (even in the 16-bit table).
// - Intermediate format (prep output, compound input, warp_affine_8x8t output):
//   int16 values with `intermediate_shift` more fractional bits than the
//   pixels, minus `intermediate_bias`: shift 4, bias 0 at 8 bits; shift 4,
//   bias 8192 at 10 bits; shift 2, bias 8192 at 12 bits. Prep output and the
//   compound inputs are dense (row pitch w).
// - Unscaled mx, my are sixteenths (0..15); scaled mx, my are 1/1024 (0..1023)
//   with steps dx, dy in 1/1024 (dy <= 2048).
// - w, h are 1..128 for interpolation, 4..128 for the compound kernels, in the
//   portable kernels. The callers pass w a power of two (put 2..128, prep
//   4..128) and h even, which is all the SIMD routines accept.
// Kernels check nothing; the caller makes every sample they read exist.
#pragma once

#include <cstddef>
#include <cstdint>

#include "levels.h"

// Intermediate-format constants of the prep kernels.
#define QUOLT_PREP_BIAS_16BPC 8192

template <typename pixel> struct McKernels {
    using put_fn = void (*)(pixel *dst, ptrdiff_t dst_stride, const pixel *src,
                            ptrdiff_t src_stride, int w, int h, int mx, int my, int bitdepth_max);
    using put_scaled_fn = void (*)(pixel *dst, ptrdiff_t dst_stride, const pixel *src,
                                   ptrdiff_t src_stride, int w, int h, int mx, int my, int dx,
                                   int dy, int bitdepth_max);
    using prep_fn = void (*)(int16_t *tmp, const pixel *src, ptrdiff_t src_stride, int w, int h,
                             int mx, int my, int bitdepth_max);
    using prep_scaled_fn = void (*)(int16_t *tmp, const pixel *src, ptrdiff_t src_stride, int w,
                                    int h, int mx, int my, int dx, int dy, int bitdepth_max);
    using avg_fn = void (*)(pixel *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                            const int16_t *tmp2, int w, int h, int bitdepth_max);
    using w_avg_fn = void (*)(pixel *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                              const int16_t *tmp2, int w, int h, int weight, int bitdepth_max);
    using mask_fn = void (*)(pixel *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                             const int16_t *tmp2, int w, int h, const uint8_t *mask,
                             int bitdepth_max);
    using w_mask_fn = void (*)(pixel *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                               const int16_t *tmp2, int w, int h, uint8_t *mask, int sign,
                               int bitdepth_max);
    using blend_fn = void (*)(pixel *dst, ptrdiff_t dst_stride, const pixel *tmp, int w, int h,
                              const uint8_t *mask);
    using blend_dir_fn = void (*)(pixel *dst, ptrdiff_t dst_stride, const pixel *tmp, int w,
                                  int h);
    using warp8x8_fn = void (*)(pixel *dst, ptrdiff_t dst_stride, const pixel *src,
                                ptrdiff_t src_stride, const int16_t *abcd, int mx, int my,
                                int bitdepth_max);
    using warp8x8t_fn = void (*)(int16_t *tmp, ptrdiff_t tmp_stride, const pixel *src,
                                 ptrdiff_t src_stride, const int16_t *abcd, int mx, int my,
                                 int bitdepth_max);
    using emu_edge_fn = void (*)(intptr_t bw, intptr_t bh, intptr_t iw, intptr_t ih, intptr_t x,
                                 intptr_t y, pixel *dst, ptrdiff_t dst_stride, const pixel *ref,
                                 ptrdiff_t ref_stride);
    using resize_fn = void (*)(pixel *dst, ptrdiff_t dst_stride, const pixel *src,
                               ptrdiff_t src_stride, int dst_w, int h, int src_w, int dx, int mx0,
                               int bitdepth_max);

    put_fn put[N_2D_FILTERS];                 // slots 0-9, by FilterPair
    put_scaled_fn put_scaled[N_2D_FILTERS];   // slots 10-19
    prep_fn prep[N_2D_FILTERS];               // slots 20-29
    prep_scaled_fn prep_scaled[N_2D_FILTERS]; // slots 30-39
    avg_fn avg;                               // 40
    w_avg_fn w_avg;                           // 41: weight of tmp1 in sixteenths
    mask_fn mask;                             // 42: weight of tmp1 in 64ths, dense rows of w
    w_mask_fn w_mask[3];                      // 43-45: 4:4:4, 4:2:2, 4:2:0 mask output
    blend_fn blend;                           // 46
    blend_dir_fn blend_v;                     // 47: neighbour on the left, w in 2..32
    blend_dir_fn blend_h;                     // 48: neighbour above, h in 2..32
    warp8x8_fn warp_affine_8x8;               // 49
    warp8x8t_fn warp_affine_8x8t;             // 50: tmp_stride in int16 elements
    emu_edge_fn emu_edge;                     // 51
    resize_fn resize;                         // 52
};

static_assert(N_2D_FILTERS == 10, "ten filter pairs per interpolation family");
static_assert(sizeof(McKernels<uint8_t>) == 53 * sizeof(void (*)()), "53 slots");

// Fill every slot: the portable kernels first, then the SIMD routines that
// the effective CPU flags allow. Cannot fail.
void quolt_mc_dsp_init_8bpc(McKernels<uint8_t> *c);
void quolt_mc_dsp_init_16bpc(McKernels<uint16_t> *c);
// The portable kernels alone, in every slot: the oracle of the SIMD routines
// (the 8-bit prep and warp slots hold SSE2 routines at every CPU mask).
void quolt_mc_dsp_init_c_8bpc(McKernels<uint8_t> *c);
void quolt_mc_dsp_init_c_16bpc(McKernels<uint16_t> *c);

// ---- x86 routines of the 8-bit table (src/x86/mc_*.cpp) ----------------------
// Each has its slot's arguments; the trailing int is bitdepth_max, unused at 8
// bits. Their contracts (alignment, reads past the block) are beside them.

// The nine 8-tap filter pairs in FilterPair order: X(name, slot, horizontal
// type, vertical type), each type as the suffix of FILTER_8TAP_REGULAR,
// FILTER_8TAP_SMOOTH or FILTER_8TAP_SHARP.
#define QUOLT_MC_8TAP_PAIRS(X)                                                                   \
    X(regular, FILTER_2D_8TAP_REGULAR, REGULAR, REGULAR)                                         \
    X(regular_smooth, FILTER_2D_8TAP_REGULAR_SMOOTH, REGULAR, SMOOTH)                            \
    X(regular_sharp, FILTER_2D_8TAP_REGULAR_SHARP, REGULAR, SHARP)                               \
    X(sharp_regular, FILTER_2D_8TAP_SHARP_REGULAR, SHARP, REGULAR)                               \
    X(sharp_smooth, FILTER_2D_8TAP_SHARP_SMOOTH, SHARP, SMOOTH)                                  \
    X(sharp, FILTER_2D_8TAP_SHARP, SHARP, SHARP)                                                 \
    X(smooth_regular, FILTER_2D_8TAP_SMOOTH_REGULAR, SMOOTH, REGULAR)                            \
    X(smooth, FILTER_2D_8TAP_SMOOTH, SMOOTH, SMOOTH)                                             \
    X(smooth_sharp, FILTER_2D_8TAP_SMOOTH_SHARP, SMOOTH, SHARP)

#define QUOLT_MC_DECLARE_PUT(name)                                                               \
    void name(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,      \
              int w, int h, int mx, int my, int bitdepth_max);
#define QUOLT_MC_DECLARE_PREP(name)                                                              \
    void name(int16_t *tmp, const uint8_t *src, ptrdiff_t src_stride, int w, int h, int mx,      \
              int my, int bitdepth_max);
#define QUOLT_MC_DECLARE_WARP(level)                                                             \
    void quolt_warp_affine_8x8_8bpc_##level(uint8_t *dst, ptrdiff_t dst_stride,                  \
                                            const uint8_t *src, ptrdiff_t src_stride,            \
                                            const int16_t *abcd, int mx, int my,                 \
                                            int bitdepth_max);                                   \
    void quolt_warp_affine_8x8t_8bpc_##level(int16_t *tmp, ptrdiff_t tmp_stride,                 \
                                             const uint8_t *src, ptrdiff_t src_stride,           \
                                             const int16_t *abcd, int mx, int my,                \
                                             int bitdepth_max);
#define QUOLT_MC_DECLARE_PUT_SSSE3(pair, slot, hf, vf)                                           \
    QUOLT_MC_DECLARE_PUT(quolt_put_8tap_##pair##_8bpc_ssse3)
#define QUOLT_MC_DECLARE_PREP_SSE2(pair, slot, hf, vf)                                           \
    QUOLT_MC_DECLARE_PREP(quolt_prep_8tap_##pair##_8bpc_sse2)
#define QUOLT_MC_DECLARE_PREP_SSSE3(pair, slot, hf, vf)                                          \
    QUOLT_MC_DECLARE_PREP(quolt_prep_8tap_##pair##_8bpc_ssse3)

QUOLT_MC_8TAP_PAIRS(QUOLT_MC_DECLARE_PREP_SSE2)
QUOLT_MC_DECLARE_PREP(quolt_prep_bilin_8bpc_sse2)
QUOLT_MC_DECLARE_WARP(sse2)
QUOLT_MC_8TAP_PAIRS(QUOLT_MC_DECLARE_PUT_SSSE3)
QUOLT_MC_DECLARE_PUT(quolt_put_bilin_8bpc_ssse3)
QUOLT_MC_8TAP_PAIRS(QUOLT_MC_DECLARE_PREP_SSSE3)
QUOLT_MC_DECLARE_PREP(quolt_prep_bilin_8bpc_ssse3)
QUOLT_MC_DECLARE_WARP(ssse3)
QUOLT_MC_DECLARE_WARP(sse4)

// Scaled interpolation (mc_scaled_ssse3.cpp).
#define QUOLT_MC_DECLARE_PUT_SCALED(name)                                                        \
    void name(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,      \
              int w, int h, int mx, int my, int dx, int dy, int bitdepth_max);
#define QUOLT_MC_DECLARE_PREP_SCALED(name)                                                       \
    void name(int16_t *tmp, const uint8_t *src, ptrdiff_t src_stride, int w, int h, int mx,      \
              int my, int dx, int dy, int bitdepth_max);
#define QUOLT_MC_DECLARE_SCALED_SSSE3(pair, slot, hf, vf)                                        \
    QUOLT_MC_DECLARE_PUT_SCALED(quolt_put_8tap_scaled_##pair##_8bpc_ssse3)                       \
    QUOLT_MC_DECLARE_PREP_SCALED(quolt_prep_8tap_scaled_##pair##_8bpc_ssse3)
QUOLT_MC_8TAP_PAIRS(QUOLT_MC_DECLARE_SCALED_SSSE3)
QUOLT_MC_DECLARE_PUT_SCALED(quolt_put_bilin_scaled_8bpc_ssse3)
QUOLT_MC_DECLARE_PREP_SCALED(quolt_prep_bilin_scaled_8bpc_ssse3)

// Compound prediction, blends, edge emulation and resize (mc_comp_ssse3.cpp).
void quolt_avg_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                          const int16_t *tmp2, int w, int h, int bitdepth_max);
void quolt_w_avg_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                            const int16_t *tmp2, int w, int h, int weight, int bitdepth_max);
void quolt_mask_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                           const int16_t *tmp2, int w, int h, const uint8_t *mask,
                           int bitdepth_max);
#define QUOLT_MC_DECLARE_W_MASK(name)                                                            \
    void name(uint8_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1, const int16_t *tmp2,      \
              int w, int h, uint8_t *mask, int sign, int bitdepth_max);
QUOLT_MC_DECLARE_W_MASK(quolt_w_mask_444_8bpc_ssse3)
QUOLT_MC_DECLARE_W_MASK(quolt_w_mask_422_8bpc_ssse3)
QUOLT_MC_DECLARE_W_MASK(quolt_w_mask_420_8bpc_ssse3)
void quolt_blend_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *tmp, int w, int h,
                            const uint8_t *mask);
void quolt_blend_v_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *tmp, int w,
                              int h);
void quolt_blend_h_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *tmp, int w,
                              int h);
void quolt_emu_edge_8bpc_ssse3(intptr_t bw, intptr_t bh, intptr_t iw, intptr_t ih, intptr_t x,
                               intptr_t y, uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *ref,
                               ptrdiff_t ref_stride);
void quolt_resize_8bpc_ssse3(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                             ptrdiff_t src_stride, int dst_w, int h, int src_w, int dx, int mx0,
                             int bitdepth_max);
