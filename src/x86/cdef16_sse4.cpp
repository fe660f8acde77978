// SSE4.1 CDEF direction search of 16-bit blocks (10 and 12 bits): the samples
// reduced to 8 bits, then the 8-bit search.
#include "cdef_dir_sse.h"

QUOLT_CDEF_DIR_DECL(quolt_cdef_dir_16bpc_sse4, uint16_t) {
    return cdef_dir_16bpc(src, stride, variance, bitdepth_max);
}
