// SSE2 CDEF filters of 8-bit blocks: the baseline of the 8-bit filter slots,
// installed without a processor test.
#include "cdef_filter_sse.h"
#include "simd_levels.h"

QUOLT_CDEF_FILTERS_8BPC(sse2)

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_cdef_filter_4x4_8bpc_sse2);
    QUOLT_SIMD_LEVEL(quolt_cdef_filter_4x8_8bpc_sse2);
    QUOLT_SIMD_LEVEL(quolt_cdef_filter_8x8_8bpc_sse2);
}
