// SSE4.1 affine warp, 8-bit: the SSSE3 filter with the row pairs merged by a
// word blend and the pixel output packed unsigned from 32 bits.
#include <smmintrin.h>

#include "mc.h"
#include "mc_warp.h"
#include "simd_levels.h"

namespace {

struct WarpSse4 {
    static QUOLT_ALWAYS_INLINE void half_sums(const __m128i w, const __m128i f01, const __m128i f23,
                                              const __m128i f45, const __m128i f67, __m128i &e0123,
                                              __m128i &e4567) {
        WarpSsse3Common::half_sums(w, f01, f23, f45, f67, e0123, e4567);
    }
    // The odd 16-bit lanes (upper halves) from the new row.
    static QUOLT_ALWAYS_INLINE __m128i merge(const __m128i pair, const __m128i row, __m128i) {
        return _mm_blend_epi16(_mm_srli_epi32(pair, 16), row, 0xaa);
    }
    // S >> 10 packed unsigned (negative values become 0, which the clip gives
    // anyway), then pavgw with zero: ((S >> 10) + 1) >> 1.
    static QUOLT_ALWAYS_INLINE __m128i out8x8(const __m128i t0lo, const __m128i t0hi,
                                              const __m128i t1lo, const __m128i t1hi) {
        const __m128i z = _mm_setzero_si128();
        const __m128i a =
            _mm_avg_epu16(_mm_packus_epi32(_mm_srai_epi32(t0lo, 18), _mm_srai_epi32(t0hi, 18)), z);
        const __m128i b =
            _mm_avg_epu16(_mm_packus_epi32(_mm_srai_epi32(t1lo, 18), _mm_srai_epi32(t1hi, 18)), z);
        return _mm_packus_epi16(a, b);
    }
    static QUOLT_ALWAYS_INLINE __m128i out8x8t(const __m128i lo, const __m128i hi) {
        return WarpSsse3Common::out8x8t(lo, hi);
    }
};

} // namespace

QUOLT_MC_WARP_ENTRIES(sse4, WarpSse4)

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_warp_affine_8x8_8bpc_sse4);
    QUOLT_SIMD_LEVEL(quolt_warp_affine_8x8t_8bpc_sse4);
}
