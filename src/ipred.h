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

// ---- edge decisions of the directional kernels -------------------------------
// Shared by the portable and the SIMD directional kernels (internal linkage,
// so that a copy compiled with SIMD flags is never merged with these).

// Intra edge filter strength (0..3) for a block of wh = width + height samples
// at angle distance d from the edge's own direction; `smooth`: a neighbour is
// predicted with a smooth mode.
static inline int get_filter_strength(const int wh, const int d, const int smooth) {
    if (smooth) {
        if (wh <= 8) {
            if (d >= 64) return 2;
            if (d >= 40) return 1;
        } else if (wh <= 16) {
            if (d >= 48) return 2;
            if (d >= 20) return 1;
        } else if (wh <= 24) {
            if (d >= 4) return 3;
        } else {
            return 3;
        }
    } else {
        if (wh <= 8) {
            if (d >= 56) return 1;
        } else if (wh <= 16) {
            if (d >= 40) return 1;
        } else if (wh <= 24) {
            if (d >= 32) return 3;
            if (d >= 16) return 2;
            if (d >= 8) return 1;
        } else if (wh <= 32) {
            if (d >= 32) return 3;
            if (d >= 4) return 2;
            return 1;
        } else {
            return 3;
        }
    }
    return 0;
}

// Whether an edge is doubled in resolution: small blocks, angles near the
// edge's direction.
static inline int use_upsample(const int wh, const int d, const int smooth) {
    return d > 0 && d < 40 && wh <= (smooth ? 8 : 16);
}

// ---- x86 routines (src/x86/ipred_ssse3.cpp, ipred16_ssse3.cpp) ----------------
// Each has the arguments of its slot (the 8-bit ones take the unused
// bitdepth_max too) and writes exactly the samples of the portable kernel.
// Shared contract, stricter than the slots': no pointer needs any alignment;
// the edge is read only at the samples the portable kernel of the slot reads
// (w top and h left samples for DC, smooth, Paeth and filter intra, the corner
// where the kernel uses it, top[0 .. w + min(w, h) - 1] for zone 1,
// left[0 .. h + min(w, h) - 1] for zone 3); luma, AC, palette and index
// buffers only inside the block; nothing is written outside the block or the
// AC buffer.

#define QUOLT_IPRED_DECLARE(pixel, depth, name)                                                   \
    void quolt_ipred_##name##_##depth##_ssse3(pixel *dst, ptrdiff_t stride, const pixel *topleft, \
                                              int width, int height, int angle, int max_width,    \
                                              int max_height, int bitdepth_max);
#define QUOLT_IPRED_DECLARE_CFL(pixel, depth, name)                                               \
    void quolt_ipred_##name##_##depth##_ssse3(pixel *dst, ptrdiff_t stride, const pixel *topleft, \
                                              int width, int height, const int16_t *ac,           \
                                              int alpha, int bitdepth_max);
#define QUOLT_IPRED_DECLARE_AC(pixel, depth, layout)                                              \
    void quolt_ipred_cfl_ac_##layout##_##depth##_ssse3(int16_t *ac, const pixel *luma,            \
                                                       ptrdiff_t stride, int w_pad, int h_pad,    \
                                                       int width, int height);
#define QUOLT_IPRED_DECLARE_ALL(pixel, depth)                                                     \
    QUOLT_IPRED_DECLARE(pixel, depth, dc)                                                         \
    QUOLT_IPRED_DECLARE(pixel, depth, v)                                                          \
    QUOLT_IPRED_DECLARE(pixel, depth, h)                                                          \
    QUOLT_IPRED_DECLARE(pixel, depth, dc_left)                                                    \
    QUOLT_IPRED_DECLARE(pixel, depth, dc_top)                                                     \
    QUOLT_IPRED_DECLARE(pixel, depth, dc_128)                                                     \
    QUOLT_IPRED_DECLARE(pixel, depth, z1)                                                         \
    QUOLT_IPRED_DECLARE(pixel, depth, z3)                                                         \
    QUOLT_IPRED_DECLARE(pixel, depth, smooth)                                                     \
    QUOLT_IPRED_DECLARE(pixel, depth, smooth_v)                                                   \
    QUOLT_IPRED_DECLARE(pixel, depth, smooth_h)                                                   \
    QUOLT_IPRED_DECLARE(pixel, depth, paeth)                                                      \
    QUOLT_IPRED_DECLARE(pixel, depth, filter)                                                     \
    QUOLT_IPRED_DECLARE_CFL(pixel, depth, cfl)                                                    \
    QUOLT_IPRED_DECLARE_CFL(pixel, depth, cfl_left)                                               \
    QUOLT_IPRED_DECLARE_CFL(pixel, depth, cfl_top)                                                \
    QUOLT_IPRED_DECLARE_CFL(pixel, depth, cfl_128)                                                \
    QUOLT_IPRED_DECLARE_AC(pixel, depth, 420)                                                     \
    QUOLT_IPRED_DECLARE_AC(pixel, depth, 422)                                                     \
    QUOLT_IPRED_DECLARE_AC(pixel, depth, 444)                                                     \
    void quolt_pal_pred_##depth##_ssse3(pixel *dst, ptrdiff_t stride, const uint16_t *pal,        \
                                        const uint8_t *idx, int width, int height);

QUOLT_IPRED_DECLARE_ALL(uint8_t, 8bpc)
QUOLT_IPRED_DECLARE_ALL(uint16_t, 16bpc)
// Zone 2 has an SSSE3 routine at 8 bits only.
QUOLT_IPRED_DECLARE(uint8_t, 8bpc, z2)

// The 16-bit smooth weights (src/x86/ipred16_avx2.cpp): entry i of the 1-D
// table is quolt_sm_weights[i] << 7 (a rounding multiply-high factor), pair i
// of the 2-D table is (quolt_sm_weights[i], 256 - quolt_sm_weights[i]); the
// weights of a block dimension n are at n .. 2n - 1, entries 0 and 1 are
// (0, 256).
extern const uint16_t quolt_smooth_weights_1d_16bpc[128];
extern const uint16_t quolt_smooth_weights_2d_16bpc[128][2];
