// Small helpers shared by every module: integer operations, alignment and the
// sample-type traits that the sample-generic (_tmpl) modules are written over.
//
// Everything here has internal linkage (static inline, or static templates),
// so the copies compiled into SIMD translation units with higher instruction
// set flags can never be merged with the baseline ones by the linker.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <time.h>

#define QUOLT_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define QUOLT_NOINLINE __attribute__((noinline))
#define QUOLT_ALWAYS_INLINE inline __attribute__((always_inline))

static inline int imin(const int a, const int b) { return a < b ? a : b; }
static inline int imax(const int a, const int b) { return a > b ? a : b; }
static inline unsigned umin(const unsigned a, const unsigned b) { return a < b ? a : b; }
static inline int iclip(const int v, const int lo, const int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
static inline int apply_sign(const int v, const int s) { return s < 0 ? -v : v; }

// The monotonic clock, in nanoseconds.
static inline uint64_t monotonic_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

// log2 of a non-zero value, rounded down.
static inline int ulog2(const unsigned v) { return 31 - __builtin_clz(v); }
static inline int u64log2(const uint64_t v) { return 63 - __builtin_clzll(v); }
static inline int ctz(const unsigned v) { return __builtin_ctz(v); }
static inline int clz(const unsigned v) { return __builtin_clz(v); }

// Signed distance a - b of two order hints of `bits` bits (0 to 8); 0 when
// the stream has no order hints.
static inline int order_hint_dist(const int bits, const unsigned a, const unsigned b) {
    if (!bits) return 0;
    const unsigned m = 1u << (bits - 1), diff = a - b;
    return (int)(diff & (m - 1)) - (int)(diff & m);
}

// Round v up to a multiple of the power of two a.
static inline size_t align_up(const size_t v, const size_t a) { return (v + a - 1) & ~(a - 1); }

// ---- sample types ----------------------------------------------------------
// The 8-bit instance works on uint8_t samples with int16_t coefficients, the
// 16-bit instance (10 and 12 bits) on uint16_t samples with int32_t
// coefficients. Kernels of the 16-bit instance get the largest sample value
// (1023 or 4095) as `bitdepth_max`; the 8-bit instance passes 255.
template <typename Pixel> struct PixelTraits;
template <> struct PixelTraits<uint8_t> {
    using coef = int16_t;
};
template <> struct PixelTraits<uint16_t> {
    using coef = int32_t;
};
template <typename Pixel> using coef_t = typename PixelTraits<Pixel>::coef;

// The effective largest sample value: a constant 255 in the 8-bit instance, so
// the 8-bit kernels fold it away.
template <typename Pixel> static inline int bd_max(const int bitdepth_max) {
    if constexpr (sizeof(Pixel) == 1) {
        (void)bitdepth_max;
        return 255;
    } else {
        return bitdepth_max;
    }
}
template <typename Pixel> static inline int bd_bits(const int bitdepth_max) {
    return 32 - __builtin_clz((unsigned)bd_max<Pixel>(bitdepth_max));
}
template <typename Pixel> static inline Pixel iclip_pixel(const int v, const int bitdepth_max) {
    return (Pixel)iclip(v, 0, bd_max<Pixel>(bitdepth_max));
}
// Byte strides to element strides.
template <typename Pixel> static inline ptrdiff_t pxstride(const ptrdiff_t stride) {
    return stride / (ptrdiff_t)sizeof(Pixel);
}
template <typename Pixel> static inline void pixel_set(Pixel *dst, const int v, const int n) {
    if constexpr (sizeof(Pixel) == 1) {
        memset(dst, v, (size_t)n);
    } else {
        for (int i = 0; i < n; i++) dst[i] = (Pixel)v;
    }
}

// Row `row` of a plane of samples whose rows lie `stride` bytes apart.
template <typename pixel>
static inline pixel *pixel_row(void *const base, const ptrdiff_t stride, const int row) {
    return (pixel *)((uint8_t *)base + (ptrdiff_t)row * stride);
}
template <typename pixel>
static inline const pixel *pixel_row(const void *const base, const ptrdiff_t stride, const int row) {
    return (const pixel *)((const uint8_t *)base + (ptrdiff_t)row * stride);
}
