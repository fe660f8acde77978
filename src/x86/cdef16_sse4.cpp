// SSE4.1 CDEF direction search of 16-bit blocks (10 and 12 bits): the samples
// reduced to 8 bits, then the 8-bit search.
#include "cdef_dir_sse.h"
#include "simd_levels.h"

QUOLT_CDEF_DIR_DECL(quolt_cdef_dir_16bpc_sse4, uint16_t) {
    return cdef_dir_16bpc(src, stride, variance, bitdepth_max);
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_cdef_dir_16bpc_sse4);
}
