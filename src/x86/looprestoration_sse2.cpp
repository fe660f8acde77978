// SSE2 Wiener restoration of 8-bit stripes: the baseline of the 8-bit table,
// installed without a processor test.
//
// Reach (w = unit width): writes columns w .. w rounded up to 16 of every
// stripe row; reads source columns up to 3 beyond w rounded up to 16 (none
// from w on without the right flag) and, with the left flag, 4 left of
// column 0 in the line-buffer rows.
#include "looprestoration_wiener.h"
#include "simd_levels.h"

void quolt_wiener_filter7_8bpc_sse2(uint8_t *p, ptrdiff_t stride, const uint8_t (*left)[4],
                                    const uint8_t *lpf, int w, int h,
                                    const RestorationFilterParams *params, FilterEdgeFlags edges,
                                    int) {
    wiener8<7, false>(p, stride, left, lpf, w, h, params, edges);
}

// Both outer taps 0.
void quolt_wiener_filter5_8bpc_sse2(uint8_t *p, ptrdiff_t stride, const uint8_t (*left)[4],
                                    const uint8_t *lpf, int w, int h,
                                    const RestorationFilterParams *params, FilterEdgeFlags edges,
                                    int) {
    wiener8<5, false>(p, stride, left, lpf, w, h, params, edges);
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_wiener_filter7_8bpc_sse2);
    QUOLT_SIMD_LEVEL(quolt_wiener_filter5_8bpc_sse2);
}
