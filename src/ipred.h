// Intra-prediction kernels: the table through which block reconstruction
// reaches every intra predictor of one sample width, and its initialisers.
//
// Edge convention shared by every kernel that reads an edge: `topleft` points
// at the corner sample above and to the left of the block; the row above runs
// rightwards from topleft[1] (top[i] = topleft[1 + i]) and the column to the
// left runs downwards from topleft[-1] (left[j] = topleft[-1 - j]). The caller
// builds that array with unavailable samples already replaced; kernels only
// read it. Strides are in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The slot of the intra kernel chosen for a transform block (index of
// IntraPredKernels::ipred). The DC remapping of block reconstruction yields
// IPRED_DC, IPRED_DC_LEFT, IPRED_DC_TOP or IPRED_DC_128, which also index
// IntraPredKernels::cfl.
enum IntraKernelModeValue : uint8_t {
    IPRED_DC = 0,
    IPRED_V = 1,
    IPRED_H = 2,
    IPRED_DC_LEFT = 3,
    IPRED_DC_TOP = 4,
    IPRED_DC_128 = 5,
    IPRED_Z1 = 6,
    IPRED_Z2 = 7,
    IPRED_Z3 = 8,
    IPRED_SMOOTH = 9,
    IPRED_SMOOTH_V = 10,
    IPRED_SMOOTH_H = 11,
    IPRED_PAETH = 12,
    IPRED_FILTER = 13,
    N_IPRED_KERNEL_MODES = 14,
};

// The angle argument of the `ipred` kernels (IntraAngleWord): bits 0-8 the
// prediction angle in degrees (the filter-intra mode for IPRED_FILTER), plus
// these two flags. Kernels other than the directional ones ignore the word.
enum IntraAngleFlags : int {
    ANGLE_VALUE_MASK = 511,
    // The block above or to the left is predicted with a smooth mode.
    ANGLE_SMOOTH_EDGE_FLAG = 1 << 9,
    // The sequence enables the intra edge filter (and edge upsampling).
    ANGLE_USE_EDGE_FILTER_FLAG = 1 << 10,
};

// (dst, stride, topleft, width, height, angle word, max_width, max_height,
// bitdepth_max). width and height are 4, 8, 16, 32 or 64. max_width and
// max_height are the samples of the plane from the block's left (top) edge to
// the frame's right (bottom) edge, the frame size rounded up to 8 luma samples
// and scaled to the plane; only the zone-2 kernel reads them. The 8-bit
// instance ignores bitdepth_max (it is 255).
template <typename pixel>
using IntraPredFn = void (*)(pixel *dst, ptrdiff_t stride, const pixel *topleft, int width,
                             int height, int angle, int max_width, int max_height,
                             int bitdepth_max);

// Chroma-from-luma AC build: (ac, luma, luma stride, w_pad, h_pad, width,
// height). width x height is the chroma block (4..32 each); w_pad and h_pad
// count the 4-sample chroma columns (rows) at the right (bottom) that have no
// luma behind them: they repeat the last computed column (row). Writes
// width * height zero-mean values with three fractional bits, rows of `width`.
template <typename pixel>
using CflAcFn = void (*)(int16_t *ac, const pixel *luma, ptrdiff_t stride, int w_pad, int h_pad,
                         int width, int height);

// Chroma-from-luma prediction: (dst, stride, topleft, width, height, ac,
// alpha, bitdepth_max): the DC value of the slot's variant plus alpha * ac
// (rounded in 1/64, symmetric about zero), clipped to the sample range.
template <typename pixel>
using CflPredFn = void (*)(pixel *dst, ptrdiff_t stride, const pixel *topleft, int width,
                           int height, const int16_t *ac, int alpha, int bitdepth_max);

// Palette prediction: (dst, stride, pal, idx, width, height): each sample is
// pal[idx], the indices in rows of `width`.
template <typename pixel>
using PalPredFn = void (*)(pixel *dst, ptrdiff_t stride, const uint16_t *pal, const uint8_t *idx,
                           int width, int height);

template <typename pixel> struct IntraPredKernels {
    IntraPredFn<pixel> ipred[N_IPRED_KERNEL_MODES];
    // By chroma layout minus 1: 4:2:0, 4:2:2, 4:4:4.
    CflAcFn<pixel> cfl_ac[3];
    // By the DC remapping: [IPRED_DC], [IPRED_DC_LEFT], [IPRED_DC_TOP],
    // [IPRED_DC_128]; entries 1 and 2 are never filled.
    CflPredFn<pixel> cfl[6];
    PalPredFn<pixel> pal_pred;
};

// Fill every slot but cfl[1] and cfl[2] (left untouched) with the portable
// kernels, then with the SIMD routines the effective CPU flags allow. The
// 16-bit table serves 10 and 12 bits alike.
void quolt_intra_pred_dsp_init_8bpc(IntraPredKernels<uint8_t> *c);
void quolt_intra_pred_dsp_init_16bpc(IntraPredKernels<uint16_t> *c);
