// SSSE3 CDEF direction search and filters of 8-bit blocks.
#include "cdef_dir_sse.h"
#include "cdef_filter_sse.h"
#include "simd_levels.h"

QUOLT_CDEF_DIR_DECL(quolt_cdef_dir_8bpc_ssse3, uint8_t) {
    (void)bitdepth_max;
    return cdef_dir_8bpc(src, stride, variance);
}

QUOLT_CDEF_FILTERS_8BPC(ssse3)

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_cdef_dir_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_cdef_filter_4x4_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_cdef_filter_4x8_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_cdef_filter_8x8_8bpc_ssse3);
}
