// SSE2 CDEF filters of 8-bit blocks: the baseline of the 8-bit filter slots,
// installed without a processor test.
#include "cdef_filter_sse.h"

QUOLT_CDEF_FILTERS_8BPC(sse2)
