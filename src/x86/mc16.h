// The SSSE3 routines of the 16-bit motion-compensation table, one per slot
// with the slot's arguments (src/x86/mc16_ssse3.cpp, mc16_scaled_ssse3.cpp).
// quolt_mc_dsp_init_16bpc installs all 53 together when the processor has
// SSSE3; the same routines serve 10 and 12 bits, told apart by bitdepth_max.
// Each routine's reads and writes around its block are stated beside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc.h"


// Declares the SSSE3 entry points for motion compensation of 16-bit pixels, mostly through macros
// that stamp out one prototype shape per name. The put forms write pixels straight to dst, while
// prep writes signed 16-bit intermediates that avg, w_avg, mask and w_mask combine in pairs into
// pixels. Pixel strides are in bytes.
#define QUOLT_MC16_DECLARE_PUT(name)                                                               \
    void name(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *src, ptrdiff_t src_stride,      \
              int w, int h, int mx, int my, int bitdepth_max);
#define QUOLT_MC16_DECLARE_PUT_SCALED(name)                                                        \
    void name(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *src, ptrdiff_t src_stride,      \
              int w, int h, int mx, int my, int dx, int dy, int bitdepth_max);
// No tmp stride: rows lie w values apart, and aligned stores need a 16-byte aligned tmp. Values
// carry a -8192 offset, so a 10-bit sample 1023 copies to 1023 * 16 - 8192 = 8176.
#define QUOLT_MC16_DECLARE_PREP(name)                                                              \
    void name(int16_t *tmp, const uint16_t *src, ptrdiff_t src_stride, int w, int h, int mx,       \
              int my, int bitdepth_max);
// Width 2 must not be passed: that path stores through dst, which is null for prep.
#define QUOLT_MC16_DECLARE_PREP_SCALED(name)                                                       \
    void name(int16_t *tmp, const uint16_t *src, ptrdiff_t src_stride, int w, int h, int mx,       \
              int my, int dx, int dy, int bitdepth_max);

// slot, hf and vf go unused here, but the pair list passes four arguments to whichever macro it is
// given.
#define QUOLT_MC16_DECLARE_PAIR(pair, slot, hf, vf)                                                \
    QUOLT_MC16_DECLARE_PUT(quolt_put_8tap_##pair##_16bpc_ssse3)                                    \
    QUOLT_MC16_DECLARE_PUT_SCALED(quolt_put_8tap_scaled_##pair##_16bpc_ssse3)                      \
    QUOLT_MC16_DECLARE_PREP(quolt_prep_8tap_##pair##_16bpc_ssse3)                                  \
    QUOLT_MC16_DECLARE_PREP_SCALED(quolt_prep_8tap_scaled_##pair##_16bpc_ssse3)

QUOLT_MC_8TAP_PAIRS(QUOLT_MC16_DECLARE_PAIR)
QUOLT_MC16_DECLARE_PUT(quolt_put_bilin_16bpc_ssse3)
QUOLT_MC16_DECLARE_PUT_SCALED(quolt_put_bilin_scaled_16bpc_ssse3)
QUOLT_MC16_DECLARE_PREP(quolt_prep_bilin_16bpc_ssse3)
QUOLT_MC16_DECLARE_PREP_SCALED(quolt_prep_bilin_scaled_16bpc_ssse3)

void quolt_avg_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                           const int16_t *tmp2, int w, int h, int bitdepth_max);
// weight applies to tmp1 and 16 - weight to tmp2. At 10 bits, weight 12 with 1408 (pixel 600) and
// -4992 (pixel 200) gives (-3072 + 131200) >> 8 = 500.
void quolt_w_avg_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                             const int16_t *tmp2, int w, int h, int weight, int bitdepth_max);
void quolt_mask_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                            const int16_t *tmp2, int w, int h, const uint8_t *mask,
                            int bitdepth_max);
// mask is an output here. sign lowers the rounding of the subsampled means: in 4:2:0, weights
// summing to 154 give 39 with sign 0 and 38 with sign 1. The 4:4:4 form ignores it.
#define QUOLT_MC16_DECLARE_W_MASK(ss)                                                              \
    void quolt_w_mask_##ss##_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const int16_t *tmp1, \
                                         const int16_t *tmp2, int w, int h, uint8_t *mask,         \
                                         int sign, int bitdepth_max);
QUOLT_MC16_DECLARE_W_MASK(444)
QUOLT_MC16_DECLARE_W_MASK(422)
QUOLT_MC16_DECLARE_W_MASK(420)
void quolt_blend_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *tmp, int w, int h,
                             const uint8_t *mask);
void quolt_blend_v_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *tmp, int w,
                               int h);
// Weights are chosen by h and change per row; at h = 8 rows 6 and 7 stay untouched.
void quolt_blend_h_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *tmp, int w,
                               int h);
void quolt_warp_affine_8x8_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *src,
                                       ptrdiff_t src_stride, const int16_t *abcd, int mx, int my,
                                       int bitdepth_max);
// Unlike dst_stride, tmp_stride counts int16_t elements.
void quolt_warp_affine_8x8t_16bpc_ssse3(int16_t *tmp, ptrdiff_t tmp_stride, const uint16_t *src,
                                        ptrdiff_t src_stride, const int16_t *abcd, int mx, int my,
                                        int bitdepth_max);
// ref is the picture origin and x, y the block's position, possibly outside it: bw = 16, iw = 100,
// x = -3 gives 3 replicated columns, then 13 copied.
void quolt_emu_edge_16bpc_ssse3(intptr_t bw, intptr_t bh, intptr_t iw, intptr_t ih, intptr_t x,
                                intptr_t y, uint16_t *dst, ptrdiff_t dst_stride,
                                const uint16_t *ref, ptrdiff_t ref_stride);
// dx and mx0 are in 1/16384 sample, so dx = 8192 doubles the width.
void quolt_resize_16bpc_ssse3(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *src,
                              ptrdiff_t src_stride, int dst_w, int h, int src_w, int dx, int mx0,
                              int bitdepth_max);
