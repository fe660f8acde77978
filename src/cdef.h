// CDEF kernels: the direction search of an 8x8 luma block and the
// constrained directional filter of one 8x8, 4x8 or 4x4 block.
#pragma once

#include <cstddef>
#include <cstdint>

// Which sides of a block have real neighbouring samples (CDEF and loop
// restoration kernels). A missing side is treated as having no samples.
enum FilterEdgeFlags : unsigned {
    EDGE_HAVE_LEFT = 1,
    EDGE_HAVE_RIGHT = 2,
    EDGE_HAVE_TOP = 4,
    EDGE_HAVE_BOTTOM = 8,
};

template <typename pixel> struct CdefKernels {
    // Reads the 8x8 block at src (stride in bytes); returns the direction 0..7
    // and stores the directional variance.
    using dir_fn = int (*)(const pixel *src, ptrdiff_t stride, unsigned *variance, int bitdepth_max);
    // Filters the block at dst in place. left holds the 2 unfiltered samples
    // left of each block row; top and bottom point at the two unfiltered rows
    // above and below the block, at its first column, with dst's stride, and
    // are read from 2 columns left to 2 columns right of the block. Strengths
    // and damping are at the sample scale: primary 0..15 << (bits - 8),
    // secondary {0, 1, 2, 4} << (bits - 8), damping 2..6 + bits - 8. At least
    // one strength is non-zero.
    using filter_fn = void (*)(pixel *dst, ptrdiff_t stride, const pixel (*left)[2],
                               const pixel *top, const pixel *bottom, int pri_strength,
                               int sec_strength, int dir, int damping, FilterEdgeFlags edges,
                               int bitdepth_max);
    dir_fn cdef_dir;
    filter_fn cdef_filter[3]; // 8x8 (luma, 4:4:4 chroma), 4x8 (4:2:2), 4x4 (4:2:0)
};

// The tables at the masked CPU level: the 8-bit filter slots hold the SSE2
// routines at every level (the baseline, installed without a test).
void quolt_cdef_dsp_init_8bpc(CdefKernels<uint8_t> *t);
void quolt_cdef_dsp_init_16bpc(CdefKernels<uint16_t> *t);
// The portable kernels alone (the oracle of the SIMD routines).
void quolt_cdef_dsp_init_c_8bpc(CdefKernels<uint8_t> *t);
void quolt_cdef_dsp_init_c_16bpc(CdefKernels<uint16_t> *t);

// SIMD routines (src/x86). Contracts beyond the slot's:
// - 8-bit direction searches read exactly 8 bytes of each of the 8 rows, at
//   any alignment and stride.
// - 16-bit direction searches read each row with one aligned 16-byte load:
//   src and stride are multiples of 16 bytes.
// - Filters read only the samples the edge flags make available (those the
//   portable filter reads) and write only the w x h block. The 16-bit 8x8
//   filter reads and writes its block, top and bottom rows with aligned
//   16-byte accesses: dst, top, bottom and stride are multiples of 16 bytes;
//   the other filters take any alignment.
#define QUOLT_CDEF_DIR_DECL(name, pixel)                                                          \
    int name(const pixel *src, ptrdiff_t stride, unsigned *variance, int bitdepth_max)
#define QUOLT_CDEF_FILTER_DECL(name, pixel)                                                       \
    void name(pixel *dst, ptrdiff_t stride, const pixel (*left)[2], const pixel *top,          \
              const pixel *bottom, int pri_strength, int sec_strength, int dir, int damping,     \
              FilterEdgeFlags edges, int bitdepth_max)
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_8x8_8bpc_sse2, uint8_t);
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_4x8_8bpc_sse2, uint8_t);
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_4x4_8bpc_sse2, uint8_t);
QUOLT_CDEF_DIR_DECL(quolt_cdef_dir_8bpc_ssse3, uint8_t);
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_8x8_8bpc_ssse3, uint8_t);
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_4x8_8bpc_ssse3, uint8_t);
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_4x4_8bpc_ssse3, uint8_t);
QUOLT_CDEF_DIR_DECL(quolt_cdef_dir_8bpc_sse4, uint8_t);
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_8x8_8bpc_sse4, uint8_t);
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_4x8_8bpc_sse4, uint8_t);
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_4x4_8bpc_sse4, uint8_t);
QUOLT_CDEF_DIR_DECL(quolt_cdef_dir_16bpc_ssse3, uint16_t);
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_8x8_16bpc_ssse3, uint16_t);
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_4x8_16bpc_ssse3, uint16_t);
QUOLT_CDEF_FILTER_DECL(quolt_cdef_filter_4x4_16bpc_ssse3, uint16_t);
QUOLT_CDEF_DIR_DECL(quolt_cdef_dir_16bpc_sse4, uint16_t);
