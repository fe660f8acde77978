// Deblocking kernels: the edge filter and the superblock walkers that apply it
// along one 4-sample column (or row) of a 128x128 unit.
#pragma once

#include <cstddef>
#include <cstdint>

// Limits by filter level, built per frame from the sharpness. The two trailing
// words (the sharpness shift and the interior-limit cap) are there for the
// SIMD walkers, which read them as one aligned 16-byte vector at byte 128 (the
// shift as a 64-bit shift count, the cap's low byte or word) and recompute
// the limits from the level; the portable walkers read only the byte tables.
struct alignas(16) FilterLimitLut {
    uint8_t edge_limit[64];
    uint8_t interior_limit[64];
    uint64_t sharp[2];
};
static_assert(offsetof(FilterLimitLut, edge_limit) == 0, "FilterLimitLut layout");
static_assert(offsetof(FilterLimitLut, interior_limit) == 64, "FilterLimitLut layout");
static_assert(offsetof(FilterLimitLut, sharp) == 128, "FilterLimitLut layout");
static_assert(offsetof(FilterLimitLut, sharp) + sizeof(uint64_t) == 136, "FilterLimitLut layout");
static_assert(sizeof(FilterLimitLut) == 144, "FilterLimitLut layout");
static_assert(alignof(FilterLimitLut) == 16, "FilterLimitLut layout");

// Every walker takes (dst, stride, mask, lvl, level_stride, lut, w, bitdepth_max):
// - dst: first sample on the far side of the first edge segment (right of a
//   vertical edge, below a horizontal one); stride in bytes;
// - mask: the class words (3 for luma: widths 4, 8, 16; 2 for chroma: widths
//   4, 6) followed by a zero word; bit n marks the n-th 4-sample segment;
// - lvl: the level byte of segment 0 inside the 4-byte level-map entries;
//   level_stride: the map's row stride in entries;
// - w: 4x4 units along the edge (the portable walkers stop at the highest
//   mask bit instead);
// - bitdepth_max: 255 in the 8-bit instance (ignored), 1023 or 4095.
template <typename pixel> struct LoopFilterKernels {
    using sb_fn = void (*)(pixel *dst, ptrdiff_t stride, const uint32_t *mask,
                           const uint8_t (*lvl)[4], ptrdiff_t level_stride,
                           const FilterLimitLut *lut, int w, int bitdepth_max);
    sb_fn lpf_h_sb_y;  // luma, across vertical edges
    sb_fn lpf_v_sb_y;  // luma, across horizontal edges
    sb_fn lpf_h_sb_uv; // chroma, across vertical edges
    sb_fn lpf_v_sb_uv; // chroma, across horizontal edges
};

void quolt_loop_filter_dsp_init_8bpc(LoopFilterKernels<uint8_t> *t);
void quolt_loop_filter_dsp_init_16bpc(LoopFilterKernels<uint16_t> *t);

// SSSE3 walkers, the same results as the portable ones for every call whose
// mask has no bit at or beyond w (w >= 1). They filter whole groups of units
// (4 at 8 bits, 2 at 16 bits: 16 or 8 samples along the edge): a group with a
// mask bit reads and rewrites, with unchanged values where no filter applies,
// all samples of its units, also past unit w - 1; a group without one touches
// nothing. For such a group they also read the level byte of all its units
// and of their fallbacks (the record above for row edges, on the left for
// column edges), and no other byte of the level map. Luma reads mask words
// 0..3 (8 bits; word 3 is not used) or 0..2 (16 bits), chroma words 0..1; the
// limit table's 16 bytes at byte 128 (the lut must be 16-byte aligned).
// Samples read / written across the edge, by the widest class in a group:
//   row edges (dst and stride multiples of 16 bytes): 16-wide rows -7..6 /
//     -6..5, 8-wide -4..3 / -3..2, 6-wide -3..2 / -2..1, 4-wide -2..1 / -2..1;
//   column edges (no alignment): 16-wide columns -8..7 / -8..7, 8-wide
//     -4..3 / -4..3, 6-wide -3..4 (8 bits) or -4..3 (16 bits) / -2..1,
//     4-wide -2..1 / -2..1.
void quolt_lpf_h_sb_y_8bpc_ssse3(uint8_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                 const uint8_t (*lvl)[4], ptrdiff_t level_stride,
                                 const FilterLimitLut *lut, int w, int bitdepth_max);
void quolt_lpf_v_sb_y_8bpc_ssse3(uint8_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                 const uint8_t (*lvl)[4], ptrdiff_t level_stride,
                                 const FilterLimitLut *lut, int w, int bitdepth_max);
void quolt_lpf_h_sb_uv_8bpc_ssse3(uint8_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                  const uint8_t (*lvl)[4], ptrdiff_t level_stride,
                                  const FilterLimitLut *lut, int w, int bitdepth_max);
void quolt_lpf_v_sb_uv_8bpc_ssse3(uint8_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                  const uint8_t (*lvl)[4], ptrdiff_t level_stride,
                                  const FilterLimitLut *lut, int w, int bitdepth_max);
void quolt_lpf_h_sb_y_16bpc_ssse3(uint16_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                  const uint8_t (*lvl)[4], ptrdiff_t level_stride,
                                  const FilterLimitLut *lut, int w, int bitdepth_max);
void quolt_lpf_v_sb_y_16bpc_ssse3(uint16_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                  const uint8_t (*lvl)[4], ptrdiff_t level_stride,
                                  const FilterLimitLut *lut, int w, int bitdepth_max);
void quolt_lpf_h_sb_uv_16bpc_ssse3(uint16_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                   const uint8_t (*lvl)[4], ptrdiff_t level_stride,
                                   const FilterLimitLut *lut, int w, int bitdepth_max);
void quolt_lpf_v_sb_uv_16bpc_ssse3(uint16_t *dst, ptrdiff_t stride, const uint32_t *mask,
                                   const uint8_t (*lvl)[4], ptrdiff_t level_stride,
                                   const FilterLimitLut *lut, int w, int bitdepth_max);

// The edge filter the portable walkers share: filters the 4 lines of one edge
// segment. dst is the first sample past the edge (q0 of line 0); stridea steps
// along the edge, strideb across it, both in samples. fw is 4, 6, 8 or 16; E, I
// and H are the limits at the 8-bit scale.
void quolt_lpf_edge_4px_8bpc_c(uint8_t *dst, int E, int I, int H, ptrdiff_t stridea,
                               ptrdiff_t strideb, int fw, int bitdepth_max);
void quolt_lpf_edge_4px_16bpc_c(uint16_t *dst, int E, int I, int H, ptrdiff_t stridea,
                                ptrdiff_t strideb, int fw, int bitdepth_max);
