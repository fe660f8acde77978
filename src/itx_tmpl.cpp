// Portable inverse-transform-and-add kernels and the table initialisers,
// written once over the sample type.
#include <cstring>

#include "cpu.h"
#include "itx.h"
#include "itx_1d.h"

// Clamp ranges of the two passes: bit depth + 8 bits for the row transforms,
// max(bit depth + 6, 16) bits for the intermediate values and the columns.
template <typename pixel>
static inline int row_clamp_max(const int bitdepth_max) {
    if constexpr (sizeof(pixel) == 1) {
        (void)bitdepth_max;
        return 32767;
    } else {
        return (bitdepth_max + 1) * 128 - 1;
    }
}
template <typename pixel>
static inline int col_clamp_max(const int bitdepth_max) {
    if constexpr (sizeof(pixel) == 1) {
        (void)bitdepth_max;
        return 32767;
    } else {
        return (bitdepth_max + 1) * 32 - 1;
    }
}

// The body shared by all kernels but the lossless one: row transforms over the
// coded rows, rounding by `shift` and clamping, column transforms, then
// (v + 8) >> 4 added to the samples. The working array is row-major with row
// length w; for w or h of 64 only the first 32 inputs of each line are filled,
// which is all the 64-point DCT reads.
//
// DCT_DCT blocks with eob 0 hold at most a DC coefficient, for which every
// output of both passes is the same value: that chain of roundings is applied
// once. No clamp of the full path can take effect for a DC value within the
// row range except where the sample saturates anyway, so the result is the
// full path's.
template <typename pixel>
static QUOLT_NOINLINE void inv_txfm_add_c(pixel *dst, const ptrdiff_t stride,
                                          coef_t<pixel> *const coeff, const int eob, const int w,
                                          const int h, const int shift, const Itx1dFn row_fn,
                                          const Itx1dFn col_fn, const int has_dconly,
                                          const int bitdepth_max) {
    const int is_rect2 = w * 2 == h || h * 2 == w;
    const int rnd = (1 << shift) >> 1;

    if (eob < has_dconly) {
        int dc = coeff[0];
        coeff[0] = 0;
        if (is_rect2) dc = (dc * 181 + 128) >> 8;
        dc = (dc * 181 + 128) >> 8;
        dc = (dc + rnd) >> shift;
        dc = (dc * 181 + 128 + 2048) >> 12;
        for (int y = 0; y < h; y++, dst += pxstride<pixel>(stride))
            for (int x = 0; x < w; x++) dst[x] = iclip_pixel<pixel>(dst[x] + dc, bitdepth_max);
        return;
    }

    const int sw = imin(w, 32), sh = imin(h, 32);
    const int row_max = row_clamp_max<pixel>(bitdepth_max), row_min = -row_max - 1;
    const int col_max = col_clamp_max<pixel>(bitdepth_max), col_min = -col_max - 1;

    int32_t tmp[64 * 64];
    int32_t *c = tmp;
    for (int y = 0; y < sh; y++, c += w) {
        if (is_rect2) {
            for (int x = 0; x < sw; x++) c[x] = (coeff[x * sh + y] * 181 + 128) >> 8;
        } else {
            for (int x = 0; x < sw; x++) c[x] = coeff[x * sh + y];
        }
        row_fn(c, 1, row_min, row_max);
    }

    memset(coeff, 0, sizeof(*coeff) * (size_t)(sw * sh));
    for (int i = 0; i < w * sh; i++) tmp[i] = iclip((tmp[i] + rnd) >> shift, col_min, col_max);

    for (int x = 0; x < w; x++) col_fn(&tmp[x], w, col_min, col_max);

    c = tmp;
    for (int y = 0; y < h; y++, dst += pxstride<pixel>(stride))
        for (int x = 0; x < w; x++)
            dst[x] = iclip_pixel<pixel>(dst[x] + ((*c++ + 8) >> 4), bitdepth_max);
}

// Lossless 4x4: every coefficient scaled down by 4, the Walsh-Hadamard
// butterfly over the rows, the intermediate values clamped to the column
// range, the butterfly over the columns, and the result added unrounded.
// eob is not read.
template <typename pixel>
static void inv_txfm_add_wht_wht_4x4_c(pixel *dst, const ptrdiff_t stride,
                                       coef_t<pixel> *const coeff, const int eob,
                                       const int bitdepth_max) {
    (void)eob;
    const int col_max = col_clamp_max<pixel>(bitdepth_max), col_min = -col_max - 1;
    int32_t tmp[4 * 4];
    for (int y = 0; y < 4; y++) {
        int32_t *const c = &tmp[y * 4];
        for (int x = 0; x < 4; x++) c[x] = coeff[x * 4 + y] >> 2;
        quolt_inv_wht4_1d_c(c, 1, col_min, col_max);
        for (int x = 0; x < 4; x++) c[x] = iclip(c[x], col_min, col_max);
    }
    memset(coeff, 0, sizeof(*coeff) * 16);
    for (int x = 0; x < 4; x++) quolt_inv_wht4_1d_c(&tmp[x], 4, col_min, col_max);
    const int32_t *c = tmp;
    for (int y = 0; y < 4; y++, dst += pxstride<pixel>(stride))
        for (int x = 0; x < 4; x++) dst[x] = iclip_pixel<pixel>(dst[x] + *c++, bitdepth_max);
}

#define QUOLT_ITX_DEFINE(row, col, type, has_dconly, size, w, h, shift)                        \
    template <typename pixel>                                                                  \
    static void inv_txfm_add_##row##_##col##_##w##x##h##_c(                                    \
        pixel *dst, const ptrdiff_t stride, coef_t<pixel> *const coeff, const int eob,         \
        const int bitdepth_max) {                                                              \
        inv_txfm_add_c<pixel>(dst, stride, coeff, eob, w, h, shift, quolt_inv_##row##w##_1d_c, \
                              quolt_inv_##col##h##_1d_c, has_dconly, bitdepth_max);            \
    }
QUOLT_ITX_SLOTS(QUOLT_ITX_DEFINE)
#undef QUOLT_ITX_DEFINE

template <typename pixel>
static void itx_dsp_init(ItxKernels<pixel> *const c) {
    memset(c, 0, sizeof(*c));
#define QUOLT_ITX_STORE(row, col, type, has_dconly, size, w, h, shift) \
    c->inv_txfm_add[size][type] = inv_txfm_add_##row##_##col##_##w##x##h##_c<pixel>;
    QUOLT_ITX_SLOTS(QUOLT_ITX_STORE)
#undef QUOLT_ITX_STORE
    c->inv_txfm_add[TX_4X4][WHT_WHT] = inv_txfm_add_wht_wht_4x4_c<pixel>;
}

void quolt_itx_dsp_init_c_8bpc(ItxKernels<uint8_t> *const c) { itx_dsp_init(c); }
void quolt_itx_dsp_init_c_16bpc(ItxKernels<uint16_t> *const c) { itx_dsp_init(c); }

void quolt_itx_dsp_init_8bpc(ItxKernels<uint8_t> *const c, const int bpc) {
    (void)bpc;
    itx_dsp_init(c);
#if defined(__x86_64__) || defined(__i386__)
    // SSE2 is the baseline: the lossless 4x4 routine goes in without a test,
    // in place of the portable one.
    c->inv_txfm_add[TX_4X4][WHT_WHT] = quolt_inv_txfm_add_wht_wht_4x4_8bpc_sse2;
    const unsigned flags = effective_cpu_flags();
    if (flags & CPU_FLAG_SSSE3) {
        // Every transform slot but the lossless one.
#define QUOLT_ITX_STORE_SSSE3(row, col, type, has_dconly, size, w, h, shift) \
    c->inv_txfm_add[size][type] = quolt_inv_txfm_add_##row##_##col##_##w##x##h##_8bpc_ssse3;
        QUOLT_ITX_SLOTS(QUOLT_ITX_STORE_SSSE3)
#undef QUOLT_ITX_STORE_SSSE3
    }
#endif
}

void quolt_itx_dsp_init_16bpc(ItxKernels<uint16_t> *const c, const int bpc) {
    itx_dsp_init(c);
#if defined(__x86_64__) || defined(__i386__)
    // The lossless 4x4 SSE2 routine serves 10 and 12 bits, without a test.
    c->inv_txfm_add[TX_4X4][WHT_WHT] = quolt_inv_txfm_add_wht_wht_4x4_16bpc_sse2;
    // The other 16-bit routines clip to 10 bits and need both SSSE3 and
    // SSE4.1, so 12-bit tables keep the portable kernels.
    const unsigned flags = effective_cpu_flags();
    if ((flags & CPU_FLAG_SSSE3) && (flags & CPU_FLAG_SSE41) && bpc == 10) {
        // Every transform slot but the lossless one.
#define QUOLT_ITX_STORE_SSE4(row, col, type, has_dconly, size, w, h, shift) \
    c->inv_txfm_add[size][type] = quolt_inv_txfm_add_##row##_##col##_##w##x##h##_16bpc_sse4;
        QUOLT_ITX_SLOTS(QUOLT_ITX_STORE_SSE4)
#undef QUOLT_ITX_STORE_SSE4
    }
#else
    (void)bpc;
#endif
}
