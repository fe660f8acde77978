// Loop-restoration kernels: the Wiener filter and the self-guided filter of
// one stripe (at most 64 rows) of one restoration unit (at most 384 columns).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cdef.h" // FilterEdgeFlags

// Kernel parameters of one restoration unit, read in one of two forms.
union RestorationFilterParams {
    // Wiener: row 0 the horizontal filter, row 1 the vertical one, seven
    // symmetric taps each (entry 7 unused). The vertical centre tap includes
    // 128; the horizontal one includes 128 only for 16-bit samples (the 8-bit
    // kernels add 128 x centre themselves).
    alignas(16) int16_t taps[2][8];
    // Self-guided: strengths of the radius-2 (s0) and radius-1 (s1) passes,
    // 0 for an absent pass, and the weights (1/128) of their corrections.
    struct {
        uint32_t s0, s1;
        int16_t w0, w1;
    } sgr;
};

// Every slot takes (p, stride, left, lpf, w, h, params, edges, bitdepth_max):
// - p: top-left sample of the stripe, filtered in place; stride in bytes;
// - left: per stripe row, elements 1..3 are the 3 samples left of the stripe
//   before restoration (read with the left flag);
// - lpf: column 0 of the saved rows of this stripe at the picture stride: rows
//   0 and 1 are the two rows above the stripe (top flag), rows 6 and 7 the two
//   below it (bottom flag); read from 3 columns left to 3 right of the stripe
//   as the left and right flags allow;
// - w <= 384, h <= 64; bitdepth_max 255 in the 8-bit instance.
template <typename pixel> struct LoopRestorationKernels {
    using lr_fn = void (*)(pixel *p, ptrdiff_t stride, const pixel (*left)[4], const pixel *lpf,
                           int w, int h, const RestorationFilterParams *params,
                           FilterEdgeFlags edges, int bitdepth_max);
    lr_fn wiener_filter[2]; // 7 taps; both outer taps 0
    lr_fn sgr_filter[3];    // radius 2 only; radius 1 only; both
};

// The portable kernels alone (the oracle of the SIMD routines).
void quolt_loop_restoration_dsp_init_c_8bpc(LoopRestorationKernels<uint8_t> *k, int bpc);
void quolt_loop_restoration_dsp_init_c_16bpc(LoopRestorationKernels<uint16_t> *k, int bpc);

// SIMD routines (src/x86). The 8-bit ones ignore bitdepth_max; the 16-bit
// self-guided ones serve 10-bit samples only. Reach beyond the unit: Wiener
// writes up to w rounded up to 16 (8-bit) or 8 (16-bit) and reads 3 columns
// past that; self-guided writes up to w rounded up to 8 and reads up to 15
// columns past w - 1; without the right flag (the frame's right edge, where
// the next row, which other workers filter, may follow at once) no column
// from w on is read; with the left flag the line-buffer rows are read up to
// 4 (Wiener) or 3 (self-guided) columns left of column 0.
#define QUOLT_LR_DECL(name, pixel)                                                             \
    void name(pixel *p, ptrdiff_t stride, const pixel (*left)[4], const pixel *lpf, int w,     \
              int h, const RestorationFilterParams *params, FilterEdgeFlags edges,             \
              int bitdepth_max)
QUOLT_LR_DECL(quolt_wiener_filter7_8bpc_sse2, uint8_t);
QUOLT_LR_DECL(quolt_wiener_filter5_8bpc_sse2, uint8_t);
QUOLT_LR_DECL(quolt_wiener_filter7_8bpc_ssse3, uint8_t);
QUOLT_LR_DECL(quolt_wiener_filter5_8bpc_ssse3, uint8_t);
QUOLT_LR_DECL(quolt_sgr_filter_5x5_8bpc_ssse3, uint8_t);
QUOLT_LR_DECL(quolt_sgr_filter_3x3_8bpc_ssse3, uint8_t);
QUOLT_LR_DECL(quolt_sgr_filter_mix_8bpc_ssse3, uint8_t);
QUOLT_LR_DECL(quolt_wiener_filter7_16bpc_ssse3, uint16_t);
QUOLT_LR_DECL(quolt_wiener_filter5_16bpc_ssse3, uint16_t);
QUOLT_LR_DECL(quolt_sgr_filter_5x5_16bpc_ssse3, uint16_t);
QUOLT_LR_DECL(quolt_sgr_filter_3x3_16bpc_ssse3, uint16_t);
QUOLT_LR_DECL(quolt_sgr_filter_mix_16bpc_ssse3, uint16_t);
#undef QUOLT_LR_DECL

// bpc: the bits per component of the stream, 8 for the 8-bit table, 10 or 12
// for the 16-bit one.
void quolt_loop_restoration_dsp_init_8bpc(LoopRestorationKernels<uint8_t> *k, int bpc);
void quolt_loop_restoration_dsp_init_16bpc(LoopRestorationKernels<uint16_t> *k, int bpc);
