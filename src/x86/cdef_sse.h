// What every CDEF SIMD file shares: the intrinsics of the level it is built
// with, the slot declarations and the attribute of its internal helpers.
#pragma once

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cdef.h"

#define CDEF_INLINE inline __attribute__((always_inline))
