// SSSE3 restoration of 8-bit stripes: Wiener (byte-pair multiply-adds in the
// horizontal pass) and self-guided with radius 2, radius 1 or both.
//
// Reach (w = unit width): Wiener writes columns w .. w rounded up to 16 and
// reads up to 3 columns beyond that; self-guided writes up to w rounded up
// to 8 and reads up to 15 columns beyond w - 1 (see looprestoration_sgr.h).
// Without the right flag no source column from w on is read.
#include "looprestoration_sgr.h"
#include "looprestoration_wiener.h"
#include "simd_levels.h"

void quolt_wiener_filter7_8bpc_ssse3(uint8_t *p, ptrdiff_t stride, const uint8_t (*left)[4],
                                     const uint8_t *lpf, int w, int h,
                                     const RestorationFilterParams *params, FilterEdgeFlags edges,
                                     int) {
    wiener8<7, true>(p, stride, left, lpf, w, h, params, edges);
}

// Both outer taps 0.
void quolt_wiener_filter5_8bpc_ssse3(uint8_t *p, ptrdiff_t stride, const uint8_t (*left)[4],
                                     const uint8_t *lpf, int w, int h,
                                     const RestorationFilterParams *params, FilterEdgeFlags edges,
                                     int) {
    wiener8<5, true>(p, stride, left, lpf, w, h, params, edges);
}

void quolt_sgr_filter_5x5_8bpc_ssse3(uint8_t *p, ptrdiff_t stride, const uint8_t (*left)[4],
                                     const uint8_t *lpf, int w, int h,
                                     const RestorationFilterParams *params, FilterEdgeFlags edges,
                                     int) {
    sgr_run<uint8_t, true, false>(p, stride, left, lpf, w, h, params, edges);
}

void quolt_sgr_filter_3x3_8bpc_ssse3(uint8_t *p, ptrdiff_t stride, const uint8_t (*left)[4],
                                     const uint8_t *lpf, int w, int h,
                                     const RestorationFilterParams *params, FilterEdgeFlags edges,
                                     int) {
    sgr_run<uint8_t, false, true>(p, stride, left, lpf, w, h, params, edges);
}

void quolt_sgr_filter_mix_8bpc_ssse3(uint8_t *p, ptrdiff_t stride, const uint8_t (*left)[4],
                                     const uint8_t *lpf, int w, int h,
                                     const RestorationFilterParams *params, FilterEdgeFlags edges,
                                     int) {
    sgr_run<uint8_t, true, true>(p, stride, left, lpf, w, h, params, edges);
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_wiener_filter7_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_wiener_filter5_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_sgr_filter_5x5_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_sgr_filter_3x3_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_sgr_filter_mix_8bpc_ssse3);
}
