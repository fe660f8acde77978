// Portable motion-compensation kernels, written once over the sample type and
// instantiated for 8-bit and 16-bit samples, and the table initialisers.
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "cpu.h"
#include "mc.h"
#include "tables.h"
#if defined(__x86_64__) || defined(__i386__)
#include "x86/mc16.h"
#endif

// ---- shared helpers ---------------------------------------------------------

// Rounding right shift; n may be 0.
static inline int rshift(const int v, const int n) { return (v + ((1 << n) >> 1)) >> n; }

// Extra fractional bits of the intermediate format: 4 at 8 and 10 bits, 2 at
// 12 bits. The 8-bit instance folds it to a constant.
template <typename pixel> static inline int intermediate_shift(const int bitdepth_max) {
    // Samples shifted left by this amount fill 14 bits at the higher depths: 1023 << 4 is 16368 at
    // 10 bits and 4095 << 2 is 16380 at 12 bits. Every prep kernel leaves this many extra bits in
    // its output and every compound kernel shifts them out again, so both sides must take the
    // value from here.
    if constexpr (sizeof(pixel) == 1) {
        (void)bitdepth_max;
        return 4;
    } else {
        return 14 - bd_bits<pixel>(bitdepth_max);
    }
}
// Offset the prep kernels subtract from each intermediate value. The compound kernels add it back
// inside their rounding constant, once per unit of weight, so a change here must reach both sides.
// For 8-bit samples it is 0 and drops out.
template <typename pixel> static inline int intermediate_bias() {
    return sizeof(pixel) == 1 ? 0 : QUOLT_PREP_BIAS_16BPC;
}

// Row pitch of the intermediate arrays, in values, whatever the block width.
static constexpr int MID_STRIDE = 128;

// Taps for sub-sample position m (sixteenths) of filter type `type`
// (0 regular, 1 smooth, 2 sharp) along a block side of `size` samples; null
// when m is 0 (no filtering in that direction). Sides of 4 or less take the
// 4-tap sets: regular and sharp share the regular one.
static inline const int8_t *subpel_taps(const int m, const int size, const int type) {
    // Callers test the null result to choose a copy or a single-pass path, so it must not be
    // passed on to filter8.
    if (!m) return nullptr;
    // With 4-tap sets, type & 1 maps regular (0) and sharp (2) to 0 and smooth (1) to 1, so the
    // smooth 4-tap set has to follow the regular one directly in the table. The choice is made per
    // direction: a 4x16 block takes a 4-tap set horizontally and the full set of its type
    // vertically.
    const int set = size > 4 ? type : SUBPEL_FILTER_REGULAR_4TAP + (type & 1);
    // The table holds no row for position 0, so positions 1..15 sit at indices 0..14.
    return quolt_mc_subpel_filters[set][m - 1];
}

// Eight-tap sum around src[0], taps at offsets -3..+4 of `step` elements.
template <typename pixel>
static inline int filter8(const int8_t *const f, const pixel *const src, const ptrdiff_t step) {
    // step is 1 for a horizontal filter and the row pitch in elements for a vertical one. Three
    // elements before src and four after it must be readable in that direction, whatever the tap
    // values are, since all eight products are formed.
    return f[0] * src[-3 * step] + f[1] * src[-2 * step] + f[2] * src[-1 * step] +
           f[3] * src[0] + f[4] * src[step] + f[5] * src[2 * step] + f[6] * src[3 * step] +
           f[7] * src[4 * step];
}

// ---- unscaled interpolation -------------------------------------------------

template <typename pixel>
static void put_c(pixel *dst, const ptrdiff_t dst_stride, const pixel *src,
                  const ptrdiff_t src_stride, const int w, const int h) {
    for (int y = 0; y < h; y++) {
        // The strides reach this function unconverted and go through pxstride here. Callers must
        // therefore hand over their original strides, not ones they have already turned into
        // sample counts.
        memcpy(dst, src, (size_t)w * sizeof(pixel));
        dst += pxstride<pixel>(dst_stride);
        src += pxstride<pixel>(src_stride);
    }
}

// Copy case of prep: no filtering, only the change to the intermediate format. Its scale has to
// equal that of the filtered paths, because a compound kernel may combine a copied block with a
// filtered one.
template <typename pixel>
static void prep_c(int16_t *tmp, const pixel *src, const ptrdiff_t src_stride, const int w,
                   const int h, const int bitdepth_max) {
    const int ib = intermediate_shift<pixel>(bitdepth_max);
    const int bias = intermediate_bias<pixel>();
    for (int y = 0; y < h; y++) {
        // At 8 bits a sample of 100 becomes 100 << 4 = 1600.
        for (int x = 0; x < w; x++) tmp[x] = (int16_t)((src[x] << ib) - bias);
        // Intermediate blocks are packed, with a row pitch of exactly w values; the compound
        // kernels step through tmp1 and tmp2 in the same way.
        tmp += w;
        src += pxstride<pixel>(src_stride);
    }
}

// Horizontal pass of both-direction filtering: rows -3 .. h + 3 of src into
// mid (row r holds source row r - 3), scaled to the intermediate precision.
template <typename pixel>
static void filter_h_rows(int16_t *mid, const pixel *src, const ptrdiff_t src_stride, const int w,
                          const int h, const int8_t *const fh, const int ib) {
    // src_stride is already in samples here. The vertical taps of the first output row reach three
    // rows up, so the pass starts there.
    src -= 3 * src_stride;
    // Three rows above the block plus four below it make the 7 extra rows that an 8-tap vertical
    // pass needs.
    for (int r = 0; r < h + 7; r++) {
        // The full gain of the taps is 6 bits. Shifting by only 6 - ib keeps ib fractional bits
        // for the second pass: 2 is shifted out when ib is 4, and 4 when ib is 2.
        for (int x = 0; x < w; x++) mid[x] = (int16_t)rshift(filter8(fh, src + x, 1), 6 - ib);
        mid += MID_STRIDE;
        src += src_stride;
    }
}

// Filters a w x h block straight to pixels. mx and my are sixteenths of a sample, and there are
// four paths: copy, both directions through mid, horizontal only and vertical only. The
// single-direction paths skip mid but must give the result that the two-pass form would give.
template <typename pixel>
static void put_8tap_c(pixel *dst, ptrdiff_t dst_stride, const pixel *src, ptrdiff_t src_stride,
                       const int w, const int h, const int mx, const int my,
                       const int filter_code, const int bitdepth_max) {
    const int ib = intermediate_shift<pixel>(bitdepth_max);
    // The low two bits select the horizontal type and the rest the vertical one: code 6 is 2 + 4 *
    // 1, sharp across and smooth down. Each direction uses its own block side to decide on the
    // 4-tap sets.
    const int8_t *const fh = subpel_taps(mx, w, filter_code & 3);
    const int8_t *const fv = subpel_taps(my, h, filter_code >> 2);
    // This has to come before the strides are converted below, because put_c converts them itself.
    if (!fh && !fv) return put_c(dst, dst_stride, src, src_stride, w, h);
    dst_stride = pxstride<pixel>(dst_stride);
    src_stride = pxstride<pixel>(src_stride);
    if (fh && fv) {
        // Room for 135 rows of 128 values, 34560 bytes of stack. Neither w nor h may exceed 128.
        int16_t mid[(128 + 7) * MID_STRIDE];
        filter_h_rows(mid, src, src_stride, w, h, fh, ib);
        // Row 3 of mid holds source row 0, so the taps at -3..+4 around m stay within the h + 7
        // rows that were written.
        const int16_t *m = mid + 3 * MID_STRIDE;
        for (int y = 0; y < h; y++) {
            // The shift of 6 + ib completes the 6 - ib of the first pass: 12 bits in total, 6 for
            // each filter. Clipping waits until here because the taps may overshoot the sample
            // range.
            for (int x = 0; x < w; x++)
                dst[x] = iclip_pixel<pixel>(rshift(filter8(fv, m + x, MID_STRIDE), 6 + ib),
                                            bitdepth_max);
            m += MID_STRIDE;
            dst += dst_stride;
        }
    } else if (fh) {
        // Both roundings of the two-pass form folded into one shift by 6.
        const int rnd = 32 + ((1 << (6 - ib)) >> 1);
        // rnd is 34 when ib is 4 and 40 when it is 2. For example, a filter sum of 30 at 8 bits
        // gives (30 + 34) >> 6 = 1, as two passes would: (30 + 2) >> 2 = 8, then (8 + 8) >> 4 = 1.
        // Plain rounding with 32 would give 0 and differ from the two-pass result.
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                dst[x] = iclip_pixel<pixel>((filter8(fh, src + x, 1) + rnd) >> 6, bitdepth_max);
            dst += dst_stride;
            src += src_stride;
        }
    } else {
        // Plain rounding is right for this direction: without a horizontal filter the first pass
        // would be an exact shift left by ib, so only the final rounding remains.
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                dst[x] = iclip_pixel<pixel>((filter8(fv, src + x, src_stride) + 32) >> 6,
                                            bitdepth_max);
            dst += dst_stride;
            src += src_stride;
        }
    }
}

// Same path selection as put_8tap_c, but the result stays in the biased intermediate format,
// unclipped and packed at pitch w, ready for the compound kernels.
template <typename pixel>
static void prep_8tap_c(int16_t *tmp, const pixel *src, ptrdiff_t src_stride, const int w,
                        const int h, const int mx, const int my, const int filter_code,
                        const int bitdepth_max) {
    const int ib = intermediate_shift<pixel>(bitdepth_max);
    const int bias = intermediate_bias<pixel>();
    const int8_t *const fh = subpel_taps(mx, w, filter_code & 3);
    const int8_t *const fv = subpel_taps(my, h, filter_code >> 2);
    // prep_c converts the stride itself, so it must receive the one passed in, before the
    // conversion on the next line.
    if (!fh && !fv) return prep_c(tmp, src, src_stride, w, h, bitdepth_max);
    src_stride = pxstride<pixel>(src_stride);
    if (fh && fv) {
        int16_t mid[(128 + 7) * MID_STRIDE];
        filter_h_rows(mid, src, src_stride, w, h, fh, ib);
        const int16_t *m = mid + 3 * MID_STRIDE;
        // Only 6 bits are shifted out after the second pass, not 6 + ib, so the ib extra bits from
        // the first pass stay in the output.
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                tmp[x] = (int16_t)(rshift(filter8(fv, m + x, MID_STRIDE), 6) - bias);
            m += MID_STRIDE;
            tmp += w;
        }
    } else {
        // One filter is left, and the step decides its direction: neighbouring samples for fh,
        // rows for fv. No separate rounding constant is needed as in put_8tap_c, since prep stops
        // after the first rounding.
        const int8_t *const f = fh ? fh : fv;
        const ptrdiff_t step = fh ? 1 : src_stride;
        // The scale matches prep_c: a flat 8-bit area of 100 sums to 6400, and (6400 + 2) >> 2 =
        // 1600, the same as 100 << 4.
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                tmp[x] = (int16_t)(rshift(filter8(f, src + x, step), 6 - ib) - bias);
            tmp += w;
            src += src_stride;
        }
    }
}

// Bilinear weights 16 - f and f between a sample and its neighbour `step` on.
template <typename T>
static inline int bilin(const T *const s, const ptrdiff_t step, const int f) {
    // The result carries a gain of 16. With samples 10 and 26 and f = 4 it is 160 + 4 * 16 = 224,
    // which is 14 after division by 16. The neighbour is part of the expression even when f is 0,
    // so s[step] must be readable.
    return 16 * s[0] + f * (s[step] - s[0]);
}

// Bilinear counterpart of put_8tap_c with the same four paths. Each filter has a gain of 4 bits
// instead of 6 and looks at one following sample or row, so no lead-in rows are needed.
template <typename pixel>
static void put_bilin_c(pixel *dst, ptrdiff_t dst_stride, const pixel *src, ptrdiff_t src_stride,
                        const int w, const int h, const int mx, const int my,
                        const int bitdepth_max) {
    const int ib = intermediate_shift<pixel>(bitdepth_max);
    // put_c wants the unconverted strides, hence its place ahead of the conversion.
    if (!mx && !my) return put_c(dst, dst_stride, src, src_stride, w, h);
    dst_stride = pxstride<pixel>(dst_stride);
    src_stride = pxstride<pixel>(src_stride);
    if (mx && my) {
        // One row more than the tallest block of 128, for the lower neighbour of the last output
        // row.
        int16_t mid[(128 + 1) * MID_STRIDE];
        int16_t *m = mid;
        for (int r = 0; r < h + 1; r++) {
            // With ib = 4 the shift is 0 and the full product is kept, at most 16 * 255 = 4080 at
            // 8 bits. With ib = 2 two bits are rounded off, which keeps 12-bit values within
            // int16_t: 65520 becomes 16380.
            for (int x = 0; x < w; x++) m[x] = (int16_t)rshift(bilin(src + x, 1, mx), 4 - ib);
            m += MID_STRIDE;
            src += src_stride;
        }
        // The fill loop left m past the last row, so it goes back to the top for the vertical
        // pass.
        m = mid;
        for (int y = 0; y < h; y++) {
            // The shifts of the two passes, 4 - ib and 4 + ib, add up to 8, which removes both
            // gains of 16.
            for (int x = 0; x < w; x++)
                dst[x] = iclip_pixel<pixel>(rshift(bilin(m + x, MID_STRIDE, my), 4 + ib),
                                            bitdepth_max);
            m += MID_STRIDE;
            dst += dst_stride;
        }
    } else if (mx) {
        // The two nested shifts repeat the rounding of the two-pass form. When ib is 4 the inner
        // one does nothing, but when ib is 2 they differ from a single rounding: a value of 6
        // gives (6 + 2) >> 2 = 2 and then (2 + 2) >> 2 = 1, while (6 + 8) >> 4 is 0.
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                dst[x] = iclip_pixel<pixel>(rshift(rshift(bilin(src + x, 1, mx), 4 - ib), ib),
                                            bitdepth_max);
            dst += dst_stride;
            src += src_stride;
        }
    } else {
        // A vertical filter alone would start from exactly shifted samples, so one rounding by 4
        // already equals the two-pass result.
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                dst[x] = iclip_pixel<pixel>(rshift(bilin(src + x, src_stride, my), 4),
                                            bitdepth_max);
            dst += dst_stride;
            src += src_stride;
        }
    }
}

// Bilinear counterpart of prep_8tap_c; its output has the same scale, bias and packing, so the
// compound kernels need not know which filter made a block.
template <typename pixel>
static void prep_bilin_c(int16_t *tmp, const pixel *src, ptrdiff_t src_stride, const int w,
                         const int h, const int mx, const int my, const int bitdepth_max) {
    const int ib = intermediate_shift<pixel>(bitdepth_max);
    const int bias = intermediate_bias<pixel>();
    // As in the other kernels, the copy path takes the stride before conversion.
    if (!mx && !my) return prep_c(tmp, src, src_stride, w, h, bitdepth_max);
    src_stride = pxstride<pixel>(src_stride);
    if (mx && my) {
        int16_t mid[(128 + 1) * MID_STRIDE];
        int16_t *m = mid;
        // h + 1 rows, because output row y mixes intermediate rows y and y + 1.
        for (int r = 0; r < h + 1; r++) {
            for (int x = 0; x < w; x++) m[x] = (int16_t)rshift(bilin(src + x, 1, mx), 4 - ib);
            m += MID_STRIDE;
            src += src_stride;
        }
        m = mid;
        // Shifting by 4 removes only the gain of the vertical weights and leaves the ib extra bits
        // in place.
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                tmp[x] = (int16_t)(rshift(bilin(m + x, MID_STRIDE, my), 4) - bias);
            m += MID_STRIDE;
            tmp += w;
        }
    } else {
        // At most one of mx and my is non-zero here, so a single loop serves both directions
        // through the step and the weight.
        const ptrdiff_t step = mx ? 1 : src_stride;
        const int f = mx ? mx : my;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                tmp[x] = (int16_t)(rshift(bilin(src + x, step, f), 4 - ib) - bias);
            tmp += w;
            src += src_stride;
        }
    }
}

// ---- scaled interpolation ---------------------------------------------------

// Horizontal pass of the scaled 8-tap kernels: n_rows rows starting 3 above
// src. Column positions advance by additions only: fraction in 1/1024,
// integer offset accumulated from the carries.
template <typename pixel>
static void scaled_h_rows(int16_t *mid, const pixel *src, const ptrdiff_t src_stride,
                          const int w, const int n_rows, const int mx, const int dx,
                          const int type, const int ib) {
    // Unlike in the unscaled kernels there is no copy shortcut: both passes run at every position,
    // and the three lead rows are read even if no vertical taps turn out to be needed.
    src -= 3 * src_stride;
    for (int r = 0; r < n_rows; r++) {
        // Each row starts again from mx, so all rows sample the same columns and the vertical pass
        // can filter straight down.
        int frac = mx, off = 0;
        for (int x = 0; x < w; x++) {
            // The top four bits of the 10-bit fraction pick the tap position: 700 >> 6 is 10, that
            // is 10/16. Fractions below 64 give 0 and a null filter, so the taps have to be looked
            // up again for each column.
            const int8_t *const f = subpel_taps(frac >> 6, w, type);
            // An unfiltered sample is shifted up by ib so that it has the same scale as its
            // filtered neighbours in the row.
            mid[x] = (int16_t)(f ? rshift(filter8(f, src + off, 1), 6 - ib) : src[off] << ib);
            // A step of 1024 is one whole sample. With frac = 900 and dx = 1500 the sum is 2400:
            // off moves on by 2 and frac becomes 352. The carry must be taken before the mask
            // removes it.
            frac += dx;
            off += frac >> 10;
            frac &= 1023;
        }
        mid += MID_STRIDE;
        src += src_stride;
    }
}

// Largest intermediate height: ((128 - 1) * 2048 + 1023) >> 10 rows plus the
// filter's 7, rounded up.
static constexpr int SCALED_MID_ROWS = 256 + 7;

// Scaled put: resamples columns into mid, then walks down mid in steps of dy. Here mx, my, dx and
// dy are in 1/1024 of a sample, not the sixteenths of the unscaled kernels.
template <typename pixel>
static void put_8tap_scaled_c(pixel *dst, ptrdiff_t dst_stride, const pixel *src,
                              ptrdiff_t src_stride, const int w, const int h, const int mx,
                              const int my, const int dx, const int dy, const int filter_code,
                              const int bitdepth_max) {
    const int ib = intermediate_shift<pixel>(bitdepth_max);
    // The shifted term is the source row of the last output row; 8 adds that row itself, three
    // above and four below. With h = 8, dy = 2048 and my = 512 it is 14848 >> 10 = 14, so 22 rows.
    const int n_rows = (((h - 1) * dy + my) >> 10) + 8;
    // About 66 KiB of stack. With h = 128, dy = 2048 and my = 1023 the pass writes 254 + 8 = 262
    // rows, which fits; a larger step at that height would run past the array.
    int16_t mid[SCALED_MID_ROWS * MID_STRIDE];
    dst_stride = pxstride<pixel>(dst_stride);
    src_stride = pxstride<pixel>(src_stride);
    scaled_h_rows(mid, src, src_stride, w, n_rows, mx, dx, filter_code & 3, ib);
    // Skips the three lead rows so that m stands on source row 0.
    const int16_t *m = mid + 3 * MID_STRIDE;
    int frac = my;
    for (int y = 0; y < h; y++) {
        // The vertical phase is constant along a row, so one lookup per output row is enough. When
        // it is null the row only loses its ib extra bits, with rounding.
        const int8_t *const f = subpel_taps(frac >> 6, h, filter_code >> 2);
        for (int x = 0; x < w; x++)
            dst[x] = iclip_pixel<pixel>(f ? rshift(filter8(f, m + x, MID_STRIDE), 6 + ib)
                                          : rshift(m[x], ib),
                                        bitdepth_max);
        frac += dy;
        // The carry can be 0, 1 or more rows. With dy = 512 and my = 0 the pointer moves only
        // after every second output row, and the rows between differ by their phase.
        m += (frac >> 10) * MID_STRIDE;
        frac &= 1023;
        dst += dst_stride;
    }
}

// Scaled prep: the same walk as put_8tap_scaled_c, with output in the biased intermediate format.
// The step limits that keep mid large enough are the same too.
template <typename pixel>
static void prep_8tap_scaled_c(int16_t *tmp, const pixel *src, ptrdiff_t src_stride, const int w,
                               const int h, const int mx, const int my, const int dx,
                               const int dy, const int filter_code, const int bitdepth_max) {
    const int ib = intermediate_shift<pixel>(bitdepth_max);
    const int bias = intermediate_bias<pixel>();
    const int n_rows = (((h - 1) * dy + my) >> 10) + 8;
    int16_t mid[SCALED_MID_ROWS * MID_STRIDE];
    src_stride = pxstride<pixel>(src_stride);
    scaled_h_rows(mid, src, src_stride, w, n_rows, mx, dx, filter_code & 3, ib);
    const int16_t *m = mid + 3 * MID_STRIDE;
    int frac = my;
    for (int y = 0; y < h; y++) {
        // A null filter means m[x] can be used as it stands, because the horizontal pass has
        // already given it the intermediate scale; only the bias is still to be subtracted.
        const int8_t *const f = subpel_taps(frac >> 6, h, filter_code >> 2);
        for (int x = 0; x < w; x++)
            tmp[x] = (int16_t)((f ? rshift(filter8(f, m + x, MID_STRIDE), 6) : m[x]) - bias);
        frac += dy;
        // Whole rows go into the pointer before the mask keeps just the fraction for the next
        // lookup.
        m += (frac >> 10) * MID_STRIDE;
        frac &= 1023;
        tmp += w;
    }
}

// For 128 output rows at a step of 2048 the last source row is at most 254, and with its lower
// neighbour that makes 256 rows, one fewer than the array has.
static constexpr int SCALED_BILIN_MID_ROWS = 256 + 1;

// Horizontal pass of the scaled bilinear kernels. It starts at src itself, since no row above is
// needed, and steps through the columns as scaled_h_rows does.
template <typename pixel>
static void scaled_bilin_h_rows(int16_t *mid, const pixel *src, const ptrdiff_t src_stride,
                                const int w, const int n_rows, const int mx, const int dx,
                                const int ib) {
    for (int r = 0; r < n_rows; r++) {
        int frac = mx, off = 0;
        for (int x = 0; x < w; x++) {
            // A phase of 0 needs no branch: the weight is then 0 and bilin returns 16 times the
            // sample, which the shift brings to the common scale. The column after it still has to
            // be readable.
            mid[x] = (int16_t)rshift(bilin(src + off, 1, frac >> 6), 4 - ib);
            frac += dx;
            off += frac >> 10;
            frac &= 1023;
        }
        mid += MID_STRIDE;
        src += src_stride;
    }
}

template <typename pixel>
static void put_bilin_scaled_c(pixel *dst, ptrdiff_t dst_stride, const pixel *src,
                               ptrdiff_t src_stride, const int w, const int h, const int mx,
                               const int my, const int dx, const int dy, const int bitdepth_max) {
    const int ib = intermediate_shift<pixel>(bitdepth_max);
    // The 2 counts the last source row and the one below it, both of which the final bilin call
    // touches.
    const int n_rows = (((h - 1) * dy + my) >> 10) + 2;
    int16_t mid[SCALED_BILIN_MID_ROWS * MID_STRIDE];
    dst_stride = pxstride<pixel>(dst_stride);
    src_stride = pxstride<pixel>(src_stride);
    scaled_bilin_h_rows(mid, src, src_stride, w, n_rows, mx, dx, ib);
    // Row 0 of mid is source row 0 here, so there is no lead to skip as in the 8-tap version.
    const int16_t *m = mid;
    int frac = my;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            dst[x] = iclip_pixel<pixel>(rshift(bilin(m + x, MID_STRIDE, frac >> 6), 4 + ib),
                                        bitdepth_max);
        frac += dy;
        // The pointer takes the whole rows and frac keeps the rest, so frac >> 6 stays a weight of
        // 0..15 as long as my starts below 1024.
        m += (frac >> 10) * MID_STRIDE;
        frac &= 1023;
        dst += dst_stride;
    }
}

template <typename pixel>
static void prep_bilin_scaled_c(int16_t *tmp, const pixel *src, ptrdiff_t src_stride,
                                const int w, const int h, const int mx, const int my,
                                const int dx, const int dy, const int bitdepth_max) {
    const int ib = intermediate_shift<pixel>(bitdepth_max);
    const int bias = intermediate_bias<pixel>();
    // Same row count as in put_bilin_scaled_c, with mid covering the same range of heights and
    // steps.
    const int n_rows = (((h - 1) * dy + my) >> 10) + 2;
    int16_t mid[SCALED_BILIN_MID_ROWS * MID_STRIDE];
    src_stride = pxstride<pixel>(src_stride);
    scaled_bilin_h_rows(mid, src, src_stride, w, n_rows, mx, dx, ib);
    const int16_t *m = mid;
    int frac = my;
    // The final shift is 4 rather than 4 + ib, which keeps the extra bits that avg_c and the other
    // compound kernels expect.
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            tmp[x] = (int16_t)(rshift(bilin(m + x, MID_STRIDE, frac >> 6), 4) - bias);
        frac += dy;
        m += (frac >> 10) * MID_STRIDE;
        frac &= 1023;
        tmp += w;
    }
}

// ---- per-pair wrappers ------------------------------------------------------

// filter_code = horizontal type + 4 * vertical type (0 regular, 1 smooth, 2 sharp).
#define QUOLT_MC_PAIR_CODE(hf, vf) (FILTER_8TAP_##hf + 4 * FILTER_8TAP_##vf)
// Generates the four 8-tap entry points of one filter pair, with the pair's code fixed as a
// constant. This gives each pair functions without a filter_code parameter, the same shape as the
// bilinear ones, so both kinds fit the same table slots. slot is unused here; it is a parameter
// because the pair list passes the same four arguments to whichever macro it is given.
#define QUOLT_MC_PAIR_WRAPPERS(name, slot, hf, vf)                                               \
    template <typename pixel>                                                                    \
    static void put_8tap_##name##_c(pixel *dst, ptrdiff_t dst_stride, const pixel *src,          \
                                    ptrdiff_t src_stride, int w, int h, int mx, int my,          \
                                    int bitdepth_max) {                                          \
        put_8tap_c(dst, dst_stride, src, src_stride, w, h, mx, my, QUOLT_MC_PAIR_CODE(hf, vf),   \
                   bitdepth_max);                                                                \
    }                                                                                            \
    template <typename pixel>                                                                    \
    static void put_8tap_scaled_##name##_c(pixel *dst, ptrdiff_t dst_stride, const pixel *src,   \
                                           ptrdiff_t src_stride, int w, int h, int mx, int my,   \
                                           int dx, int dy, int bitdepth_max) {                   \
        put_8tap_scaled_c(dst, dst_stride, src, src_stride, w, h, mx, my, dx, dy,                \
                          QUOLT_MC_PAIR_CODE(hf, vf),                                            \
                          bitdepth_max);                                                         \
    }                                                                                            \
    template <typename pixel>                                                                    \
    static void prep_8tap_##name##_c(int16_t *tmp, const pixel *src, ptrdiff_t src_stride,       \
                                     int w, int h, int mx, int my, int bitdepth_max) {           \
        prep_8tap_c(tmp, src, src_stride, w, h, mx, my, QUOLT_MC_PAIR_CODE(hf, vf),              \
                    bitdepth_max);                                                               \
    }                                                                                            \
    template <typename pixel>                                                                    \
    static void prep_8tap_scaled_##name##_c(int16_t *tmp, const pixel *src,                      \
                                            ptrdiff_t src_stride, int w, int h, int mx, int my,  \
                                            int dx, int dy, int bitdepth_max) {                  \
        prep_8tap_scaled_c(tmp, src, src_stride, w, h, mx, my, dx, dy,                           \
                           QUOLT_MC_PAIR_CODE(hf, vf), bitdepth_max);                            \
    }

// The wrappers must exist before mc_dsp_init_c, which expands the same list to take their
// addresses.
QUOLT_MC_8TAP_PAIRS(QUOLT_MC_PAIR_WRAPPERS)
#undef QUOLT_MC_PAIR_WRAPPERS
#undef QUOLT_MC_PAIR_CODE

// ---- compound prediction ----------------------------------------------------

template <typename pixel>
static void avg_c(pixel *dst, const ptrdiff_t dst_stride, const int16_t *tmp1,
                  const int16_t *tmp2, const int w, const int h, const int bitdepth_max) {
    // The sum of two intermediates has one bit more than a single one, hence the shift by s + 1
    // below.
    const int s = intermediate_shift<pixel>(bitdepth_max);
    // The first term is half of the divisor, the second restores the bias of both inputs. At 8
    // bits, 1600 and 1632 (pixels 100 and 102) give (3232 + 16) >> 5 = 101.
    const int rnd = (1 << s) + 2 * intermediate_bias<pixel>();
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            dst[x] = iclip_pixel<pixel>((tmp1[x] + tmp2[x] + rnd) >> (s + 1), bitdepth_max);
        tmp1 += w;
        tmp2 += w;
        dst += pxstride<pixel>(dst_stride);
    }
}

// Weighted mean in sixteenths: weight applies to tmp1 and 16 - weight to tmp2.
template <typename pixel>
static void w_avg_c(pixel *dst, const ptrdiff_t dst_stride, const int16_t *tmp1,
                    const int16_t *tmp2, const int w, const int h, const int weight,
                    const int bitdepth_max) {
    const int s = intermediate_shift<pixel>(bitdepth_max);
    // The weights add up to 16, so the bias comes back 16 times whatever the split. At 8 bits with
    // weight 12, inputs 1600 and 3200 give (32000 + 128) >> 8 = 125, the weighted mean of pixels
    // 100 and 200.
    const int rnd = (8 << s) + 16 * intermediate_bias<pixel>();
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            dst[x] = iclip_pixel<pixel>(
                (tmp1[x] * weight + tmp2[x] * (16 - weight) + rnd) >> (s + 4), bitdepth_max);
        tmp1 += w;
        tmp2 += w;
        dst += pxstride<pixel>(dst_stride);
    }
}

// Blend with a weight per pixel in 64ths. A mask value of 64 takes tmp1 alone and 0 takes tmp2
// alone.
template <typename pixel>
static void mask_c(pixel *dst, const ptrdiff_t dst_stride, const int16_t *tmp1,
                   const int16_t *tmp2, const int w, const int h, const uint8_t *mask,
                   const int bitdepth_max) {
    const int s = intermediate_shift<pixel>(bitdepth_max);
    // Each pair of weights sums to 64, which is why one constant can restore the bias for every
    // mask value.
    const int rnd = (32 << s) + 64 * intermediate_bias<pixel>();
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            dst[x] = iclip_pixel<pixel>(
                (tmp1[x] * mask[x] + tmp2[x] * (64 - mask[x]) + rnd) >> (s + 6), bitdepth_max);
        tmp1 += w;
        tmp2 += w;
        // The mask is packed at w entries per row, like the two inputs.
        mask += w;
        dst += pxstride<pixel>(dst_stride);
    }
}

// Difference-weighted blend. ss_hor/ss_ver give the resolution of the mask
// written out (the chroma planes'); w is even. A 4:2:0 mask row holds the
// unrounded sum of the first row of each pair until the second row
// completes it, so no other storage is needed.
template <typename pixel>
static inline int w_mask_px(pixel *const dst, const int t1, const int t2, const int s,
                            const int rnd, const int t, const int r, const int bitdepth_max) {
    // The bias cancels in the difference, so it needs no correction here. Equal inputs give m =
    // 38, and larger differences shift more weight to t1, up to 64. At 8 bits, 1600 against 3200
    // gives (1600 + 8) >> 8 = 6 and so m = 44.
    const int m = imin(38 + ((abs(t1 - t2) + r) >> t), 64);
    *dst = iclip_pixel<pixel>((t1 * m + t2 * (64 - m) + rnd) >> (s + 6), bitdepth_max);
    // The weight goes back to the caller because the mask it stores may be averaged over two or
    // four pixels, while the blend itself uses the full-resolution value.
    return m;
}

template <typename pixel>
static void w_mask_c(pixel *dst, const ptrdiff_t dst_stride, const int16_t *tmp1,
                     const int16_t *tmp2, const int w, const int h, uint8_t *mask,
                     const int sign, const int ss_hor, const int ss_ver,
                     const int bitdepth_max) {
    const int s = intermediate_shift<pixel>(bitdepth_max);
    const int rnd = (32 << s) + 64 * intermediate_bias<pixel>();
    // |tmp1 - tmp2| is brought to a 10-bit-pixel scale: t = 8 at 8 bits,
    // 10 at 10 and 12 bits.
    const int t = bd_bits<pixel>(bitdepth_max) + s - 4;
    // Half a unit of a shift by t - 4, not of the whole shift by t. It folds two steps into one: a
    // rounded shift by t - 4, then a truncating shift by 4. At 8 bits r is 8, so a difference
    // needs 248 to raise the weight by one.
    const int r = 1 << (t - 5);
    for (int y = 0; y < h; y++) {
        if (!ss_hor) {
            for (int x = 0; x < w; x++)
                mask[x] = (uint8_t)w_mask_px(dst + x, tmp1[x], tmp2[x], s, rnd, t, r,
                                             bitdepth_max);
        } else {
            // Two pixels are blended per step and their weights are added for one mask entry.
            for (int x = 0; x < w; x += 2) {
                const int sum =
                    w_mask_px(dst + x, tmp1[x], tmp2[x], s, rnd, t, r, bitdepth_max) +
                    w_mask_px(dst + x + 1, tmp1[x + 1], tmp2[x + 1], s, rnd, t, r,
                              bitdepth_max);
                // The stored value depends on the layout. With horizontal halving alone two
                // weights are averaged; with both, four. sign lowers the rounding term by one: a
                // sum of 77 over two pixels becomes 39 with sign 0 and 38 with sign 1. The
                // even-row sum is at most 2 * 64 = 128, so it fits in the uint8_t until the odd
                // row reads it.
                uint8_t *const mk = &mask[x >> 1];
                if (!ss_ver)
                    *mk = (uint8_t)((sum + 1 - sign) >> 1);
                else if (y & 1)
                    *mk = (uint8_t)((sum + *mk + 2 - sign) >> 2);
                else
                    *mk = (uint8_t)sum;
            }
        }
        tmp1 += w;
        tmp2 += w;
        dst += pxstride<pixel>(dst_stride);
        // With vertical halving the mask pointer stays put after an even row, so that the odd row
        // finds the sums to complete. h must be even in that case, or the last mask row would be
        // left holding sums instead of averages.
        if (!ss_ver || (y & 1)) mask += w >> ss_hor;
    }
}

// The three wrappers fix the subsampling flags of w_mask_c so that they share one signature and
// can stand in the w_mask slots. This one writes a mask entry for every pixel.
template <typename pixel>
static void w_mask_444_c(pixel *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                         const int16_t *tmp2, int w, int h, uint8_t *mask, int sign,
                         int bitdepth_max) {
    w_mask_c(dst, dst_stride, tmp1, tmp2, w, h, mask, sign, 0, 0, bitdepth_max);
}
// Mask at half width and full height.
template <typename pixel>
static void w_mask_422_c(pixel *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                         const int16_t *tmp2, int w, int h, uint8_t *mask, int sign,
                         int bitdepth_max) {
    w_mask_c(dst, dst_stride, tmp1, tmp2, w, h, mask, sign, 1, 0, bitdepth_max);
}
// Mask at half width and half height, the one case that uses the mask buffer for partial sums.
template <typename pixel>
static void w_mask_420_c(pixel *dst, ptrdiff_t dst_stride, const int16_t *tmp1,
                         const int16_t *tmp2, int w, int h, uint8_t *mask, int sign,
                         int bitdepth_max) {
    w_mask_c(dst, dst_stride, tmp1, tmp2, w, h, mask, sign, 1, 1, bitdepth_max);
}

// ---- blends -----------------------------------------------------------------
// A 6-bit weighted mean of two valid pixels is a valid pixel: nothing to clip.

template <typename pixel> static inline pixel blend_px(const int a, const int b, const int m) {
    // m is the weight of b, in 64ths. With a = 100, b = 200 and m = 16 the result is (4800 + 3200
    // + 32) >> 6 = 125. The range argument holds only for m from 0 to 64.
    return (pixel)((a * (64 - m) + b * m + 32) >> 6);
}

// Blends tmp into dst in place, so dst must already hold the first prediction. Both inputs are
// finished pixels, not intermediates, so there is no bias or extra precision to remove.
template <typename pixel>
static void blend_c(pixel *dst, const ptrdiff_t dst_stride, const pixel *tmp, const int w,
                    const int h, const uint8_t *mask) {
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) dst[x] = blend_px<pixel>(dst[x], tmp[x], mask[x]);
        dst += pxstride<pixel>(dst_stride);
        tmp += w;
        mask += w;
    }
}

// The OBMC weights of an overlap of n pixels are the n entries at index n;
// only the first three quarters are non-zero, so only those are blended.
template <typename pixel>
static void blend_v_c(pixel *dst, const ptrdiff_t dst_stride, const pixel *tmp, const int w,
                      const int h) {
    // Weights change along x and are the same in every row. Because a set starts at the index
    // equal to its size, the width alone locates it.
    const uint8_t *const m = &quolt_obmc_masks[w];
    // For w = 16 this is 12 columns; the last 4 keep what dst already holds.
    const int n = (3 * w) >> 2;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < n; x++) dst[x] = blend_px<pixel>(dst[x], tmp[x], m[x]);
        dst += pxstride<pixel>(dst_stride);
        // tmp has a pitch of the full w, although only its first n columns are read.
        tmp += w;
    }
}

// The same overlap turned by 90 degrees: the set is chosen by the height and one weight serves a
// whole row.
template <typename pixel>
static void blend_h_c(pixel *dst, const ptrdiff_t dst_stride, const pixel *tmp, const int w,
                      const int h) {
    const uint8_t *const m = &quolt_obmc_masks[h];
    // Rows from n on are not visited at all, so dst stays unchanged there.
    const int n = (3 * h) >> 2;
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < w; x++) dst[x] = blend_px<pixel>(dst[x], tmp[x], m[y]);
        dst += pxstride<pixel>(dst_stride);
        tmp += w;
    }
}

// ---- affine warp ------------------------------------------------------------

// Filter of phase p (1/65536 sample): rows 0..192 cover offsets -1..+2.
static inline const int8_t *warp_taps(const int p) {
    // Adding 512 rounds the phase to the nearest 1/64, and 64 moves the range to start at row 0.
    // Phase -65536 gives row 0, phase 0 row 64 and phase 131072 row 192. The phase is not clamped,
    // so callers must keep it within -66048..131583, and negative phases rely on an arithmetic
    // right shift.
    return quolt_mc_warp_filter[64 + ((p + 512) >> 10)];
}

// Horizontal pass: 15 rows from 3 above src, 8 columns, into mid.
template <typename pixel>
static void warp_h(int16_t (*mid)[8], const pixel *src, const ptrdiff_t src_stride,
                   const int16_t *const abcd, const int mx, const int ib) {
    // src_stride is in samples here. The 15 rows are the 8 output rows with three above and four
    // below for the vertical taps.
    src -= 3 * src_stride;
    // Warp taps have a gain of 7 bits, one more than the sub-sample filters, so 7 - ib leaves the
    // usual ib extra bits.
    const int sh = 7 - ib;
    for (int r = 0; r < 15; r++) {
        // r counts from the top of mid, so mx is the phase of the row three above src, not of src
        // itself. abcd[1] is the phase change per row and abcd[0] the change per column.
        const int pr = mx + r * abcd[1];
        for (int x = 0; x < 8; x++)
            mid[r][x] = (int16_t)rshift(filter8(warp_taps(pr + x * abcd[0]), src + x, 1), sh);
        src += src_stride;
    }
}

// Warps one 8x8 block to pixels. Every pixel has its own phase in both passes, so taps are looked
// up per pixel rather than per row or block.
template <typename pixel>
static void warp_affine_8x8_c(pixel *dst, ptrdiff_t dst_stride, const pixel *src,
                              ptrdiff_t src_stride, const int16_t *abcd, int mx, int my,
                              int bitdepth_max) {
    const int ib = intermediate_shift<pixel>(bitdepth_max);
    int16_t mid[15][8];
    warp_h(mid, src, pxstride<pixel>(src_stride), abcd, mx, ib);
    for (int y = 0; y < 8; y++) {
        // my is the phase of output row 0, column 0; abcd[3] is added per row and abcd[2] per
        // column.
        const int qr = my + y * abcd[3];
        // mid has 8 columns, so a step of 8 moves down one row. Output rows 0 and 7 use mid rows
        // 0..7 and 7..14, which is all 15. The shifts of both passes add up to 14, twice the 7-bit
        // gain.
        for (int x = 0; x < 8; x++)
            dst[x] = iclip_pixel<pixel>(
                rshift(filter8(warp_taps(qr + x * abcd[2]), &mid[y + 3][x], 8), 7 + ib),
                bitdepth_max);
        dst += pxstride<pixel>(dst_stride);
    }
}

// Warp to the intermediate format for compound prediction: same two passes, but the last shift
// keeps the ib extra bits and the bias is subtracted.
template <typename pixel>
static void warp_affine_8x8t_c(int16_t *tmp, ptrdiff_t tmp_stride, const pixel *src,
                               ptrdiff_t src_stride, const int16_t *abcd, int mx, int my,
                               int bitdepth_max) {
    const int ib = intermediate_shift<pixel>(bitdepth_max);
    const int bias = intermediate_bias<pixel>();
    int16_t mid[15][8];
    warp_h(mid, src, pxstride<pixel>(src_stride), abcd, mx, ib);
    for (int y = 0; y < 8; y++) {
        const int qr = my + y * abcd[3];
        for (int x = 0; x < 8; x++)
            tmp[x] = (int16_t)(rshift(filter8(warp_taps(qr + x * abcd[2]), &mid[y + 3][x], 8),
                                      7) -
                               bias);
        // tmp_stride counts int16_t values and is used as given, unlike the pixel strides, which
        // go through pxstride.
        tmp += tmp_stride;
    }
}

// ---- edge emulation and resize ----------------------------------------------

template <typename pixel>
static void emu_edge_c(const intptr_t bw, const intptr_t bh, const intptr_t iw,
                       const intptr_t ih, const intptr_t x, const intptr_t y, pixel *dst,
                       ptrdiff_t dst_stride, const pixel *ref, ptrdiff_t ref_stride) {
    // Builds a bw x bh block at position (x, y) of an iw x ih plane, repeating the border samples
    // wherever the block lies outside. The part inside is copied first, then widened to both
    // sides, then extended up and down.
    dst_stride = pxstride<pixel>(dst_stride);
    ref_stride = pxstride<pixel>(ref_stride);
    // Only samples inside the plane are read: start at the clamped corner.
    ref += (y < 0 ? 0 : y >= ih ? ih - 1 : y) * ref_stride + (x < 0 ? 0 : x >= iw ? iw - 1 : x);
    // Limiting each margin to one less than the block side keeps at least one real row and column
    // to repeat, even if the block lies wholly outside the plane.
    const auto clip = [](const intptr_t v, const intptr_t hi) -> intptr_t {
        return v < 0 ? 0 : v > hi ? hi : v;
    };
    // With x = -3, bw = 8 and a wide plane, left is 3 and right is 0, so plane columns 0..4 land
    // in block columns 3..7. Both margins can be non-zero when the plane is narrower than the
    // block.
    const intptr_t left = clip(-x, bw - 1), right = clip(x + bw - iw, bw - 1);
    const intptr_t top = clip(-y, bh - 1), bottom = clip(y + bh - ih, bh - 1);
    const intptr_t cw = bw - left - right, ch = bh - top - bottom;

    pixel *row = dst + top * dst_stride;
    for (intptr_t r = 0; r < ch; r++) {
        memcpy(row + left, ref, (size_t)cw * sizeof(pixel));
        // Each side repeats the nearest copied sample of its own row, so the memcpy has to come
        // first.
        for (intptr_t c = 0; c < left; c++) row[c] = row[left];
        for (intptr_t c = left + cw; c < bw; c++) row[c] = row[left + cw - 1];
        ref += ref_stride;
        row += dst_stride;
    }
    // Whole rows are copied from here on, sides included, so the corners take the corner sample.
    // That works only because the loop above has already widened these rows.
    const pixel *const first = dst + top * dst_stride;
    for (intptr_t r = 0; r < top; r++)
        memcpy(dst + r * dst_stride, first, (size_t)bw * sizeof(pixel));
    // The bottom margin repeats the last row that was filled from the plane.
    const pixel *const last = dst + (top + ch - 1) * dst_stride;
    for (intptr_t r = top + ch; r < bh; r++)
        memcpy(dst + r * dst_stride, last, (size_t)bw * sizeof(pixel));
}

// Output x interpolates at source position -1 + (mx0 + x * dx) / 16384
// (14-bit fixed point); reads clamp to columns 0 .. src_w - 1.
template <typename pixel>
static void resize_c(pixel *dst, ptrdiff_t dst_stride, const pixel *src, ptrdiff_t src_stride,
                     const int dst_w, const int h, const int src_w, const int dx,
                     const int mx0, const int bitdepth_max) {
    for (int y = 0; y < h; y++) {
        // Every row starts again at the same position, so the columns line up from row to row. mx0
        // must lie in 0..16383, because it selects a filter row before any masking takes place.
        int mx = mx0, sx = -1;
        for (int x = 0; x < dst_w; x++) {
            // The top 6 of the 14 fraction bits choose one of 64 phases.
            const int8_t *const f = quolt_resize_filter[mx >> 8];
            int sum = 0;
            // The taps cover sx - 3 .. sx + 4. The clamp is applied to each tap because the window
            // extends past the row at both ends; the first output already starts from column -1 or
            // so.
            for (int k = 0; k < 8; k++) sum += f[k] * src[iclip(sx - 3 + k, 0, src_w - 1)];
            // The sum is subtracted, so the table has to hold its taps with the sign reversed: a
            // flat row of value v needs a sum of -128 * v to come out as v. 64 is half of the
            // divisor 128.
            dst[x] = iclip_pixel<pixel>((64 - sum) >> 7, bitdepth_max);
            // A dx of 8192 doubles the width. From mx = 12000 the sum is 20192, so sx moves on by
            // one sample and mx becomes 3808.
            mx += dx;
            sx += mx >> 14;
            mx &= 16383;
        }
        dst += pxstride<pixel>(dst_stride);
        src += pxstride<pixel>(src_stride);
    }
}

// ---- table initialisers -----------------------------------------------------

template <typename pixel> static void mc_dsp_init_c(McKernels<pixel> *const c) {
// Fills the four 8-tap slots of one pair. Here hf and vf are unused, as the wrapper chosen by name
// already carries the filter types.
#define QUOLT_MC_ASSIGN(name, slot, hf, vf)                                                      \
    c->put[slot] = put_8tap_##name##_c<pixel>;                                                   \
    c->put_scaled[slot] = put_8tap_scaled_##name##_c<pixel>;                                     \
    c->prep[slot] = prep_8tap_##name##_c<pixel>;                                                 \
    c->prep_scaled[slot] = prep_8tap_scaled_##name##_c<pixel>;
    // Together with the bilinear entries below this sets the whole table, so the other
    // initialisers can replace single slots afterwards and leave none empty.
    QUOLT_MC_8TAP_PAIRS(QUOLT_MC_ASSIGN)
#undef QUOLT_MC_ASSIGN
    c->put[FILTER_2D_BILINEAR] = put_bilin_c<pixel>;
    c->put_scaled[FILTER_2D_BILINEAR] = put_bilin_scaled_c<pixel>;
    c->prep[FILTER_2D_BILINEAR] = prep_bilin_c<pixel>;
    c->prep_scaled[FILTER_2D_BILINEAR] = prep_bilin_scaled_c<pixel>;
    c->avg = avg_c<pixel>;
    c->w_avg = w_avg_c<pixel>;
    c->mask = mask_c<pixel>;
    // The index is the number of directions in which the mask is halved: 0 for 4:4:4, 1 for 4:2:2
    // and 2 for 4:2:0.
    c->w_mask[0] = w_mask_444_c<pixel>;
    c->w_mask[1] = w_mask_422_c<pixel>;
    c->w_mask[2] = w_mask_420_c<pixel>;
    c->blend = blend_c<pixel>;
    c->blend_v = blend_v_c<pixel>;
    c->blend_h = blend_h_c<pixel>;
    c->warp_affine_8x8 = warp_affine_8x8_c<pixel>;
    c->warp_affine_8x8t = warp_affine_8x8t_c<pixel>;
    c->emu_edge = emu_edge_c<pixel>;
    c->resize = resize_c<pixel>;
}

// These two give a table of portable kernels alone, without looking at the processor. The kernels
// are static, so other source files reach them only through a table.
void quolt_mc_dsp_init_c_8bpc(McKernels<uint8_t> *const c) { mc_dsp_init_c(c); }
void quolt_mc_dsp_init_c_16bpc(McKernels<uint16_t> *const c) { mc_dsp_init_c(c); }

#if defined(__x86_64__) || defined(__i386__)
// Every slot of either table on SSSE3; pairs expands the 8-tap pair list over
// QUOLT_MC_ASSIGN_PAIR_SSSE3 for the table's depth.
#define QUOLT_MC_ASSIGN_PAIR_SSSE3(name, slot, bpc)                                              \
    c->put[slot] = quolt_put_8tap_##name##_##bpc##_ssse3;                                        \
    c->put_scaled[slot] = quolt_put_8tap_scaled_##name##_##bpc##_ssse3;                          \
    c->prep[slot] = quolt_prep_8tap_##name##_##bpc##_ssse3;                                      \
    c->prep_scaled[slot] = quolt_prep_8tap_scaled_##name##_##bpc##_ssse3;
// pairs arrives as an already expanded list of assignments, because the list macro needs an
// element macro tied to one depth. The body is a run of statements without a final semicolon, so
// it has to be used inside braces and ended by the caller.
#define QUOLT_MC_ASSIGN_SSSE3(bpc, pairs)                                                        \
    pairs                                                                                        \
    c->put[FILTER_2D_BILINEAR] = quolt_put_bilin_##bpc##_ssse3;                                  \
    c->put_scaled[FILTER_2D_BILINEAR] = quolt_put_bilin_scaled_##bpc##_ssse3;                    \
    c->prep[FILTER_2D_BILINEAR] = quolt_prep_bilin_##bpc##_ssse3;                                \
    c->prep_scaled[FILTER_2D_BILINEAR] = quolt_prep_bilin_scaled_##bpc##_ssse3;                  \
    c->avg = quolt_avg_##bpc##_ssse3;                                                            \
    c->w_avg = quolt_w_avg_##bpc##_ssse3;                                                        \
    c->mask = quolt_mask_##bpc##_ssse3;                                                          \
    c->w_mask[0] = quolt_w_mask_444_##bpc##_ssse3;                                               \
    c->w_mask[1] = quolt_w_mask_422_##bpc##_ssse3;                                               \
    c->w_mask[2] = quolt_w_mask_420_##bpc##_ssse3;                                               \
    c->blend = quolt_blend_##bpc##_ssse3;                                                        \
    c->blend_v = quolt_blend_v_##bpc##_ssse3;                                                    \
    c->blend_h = quolt_blend_h_##bpc##_ssse3;                                                    \
    c->warp_affine_8x8 = quolt_warp_affine_8x8_##bpc##_ssse3;                                    \
    c->warp_affine_8x8t = quolt_warp_affine_8x8t_##bpc##_ssse3;                                  \
    c->emu_edge = quolt_emu_edge_##bpc##_ssse3;                                                  \
    c->resize = quolt_resize_##bpc##_ssse3
// Adapters between the pair list, which passes four arguments, and the three-argument macro above:
// they drop the filter types and add the depth.
#define QUOLT_MC_ASSIGN_PAIR_8BPC(name, slot, hf, vf)                                            \
    QUOLT_MC_ASSIGN_PAIR_SSSE3(name, slot, 8bpc)
#define QUOLT_MC_ASSIGN_PAIR_16BPC(name, slot, hf, vf)                                           \
    QUOLT_MC_ASSIGN_PAIR_SSSE3(name, slot, 16bpc)
#endif

// Fills the 8-bit table in layers, each overwriting slots of the one before: portable, SSE2,
// SSSE3, then SSE4.1. The order decides which routine remains.
void quolt_mc_dsp_init_8bpc(McKernels<uint8_t> *const c) {
    mc_dsp_init_c(c);
    // Read on every platform but used only on x86; the cast to void at the end avoids an
    // unused-variable warning elsewhere.
    const unsigned flags = effective_cpu_flags();
#if defined(__x86_64__) || defined(__i386__)
// At this level only the unscaled prep slot of a pair is replaced; put and the scaled kernels stay
// portable until SSSE3.
#define QUOLT_MC_ASSIGN_SSE2(name, slot, hf, vf)                                                 \
    c->prep[slot] = quolt_prep_8tap_##name##_8bpc_sse2;
    // SSE2 is the baseline: the prep (20-29) and warp (49, 50) routines go
    // in without a processor test.
    QUOLT_MC_8TAP_PAIRS(QUOLT_MC_ASSIGN_SSE2)
    c->prep[FILTER_2D_BILINEAR] = quolt_prep_bilin_8bpc_sse2;
    c->warp_affine_8x8 = quolt_warp_affine_8x8_8bpc_sse2;
    c->warp_affine_8x8t = quolt_warp_affine_8x8t_8bpc_sse2;
    // Replaces the SSE2 entries as well, since the macro writes every slot.
    if (flags & CPU_FLAG_SSSE3) {
        QUOLT_MC_ASSIGN_SSSE3(8bpc, QUOLT_MC_8TAP_PAIRS(QUOLT_MC_ASSIGN_PAIR_8BPC));
        if (flags & CPU_FLAG_SSE41) {
            // Must follow the SSSE3 assignments, which set these same two slots. Because the test
            // is nested, the SSE4.1 flag has no effect without the SSSE3 one.
            c->warp_affine_8x8 = quolt_warp_affine_8x8_8bpc_sse4;
            c->warp_affine_8x8t = quolt_warp_affine_8x8t_8bpc_sse4;
        }
    }
#undef QUOLT_MC_ASSIGN_SSE2
#endif
    (void)flags;
}

// The 16-bit table has just two levels: without the SSSE3 flag, or on another architecture, it
// keeps the portable kernels throughout.
void quolt_mc_dsp_init_16bpc(McKernels<uint16_t> *const c) {
    mc_dsp_init_c(c);
    const unsigned flags = effective_cpu_flags();
#if defined(__x86_64__) || defined(__i386__)
    // All 53 slots at once; the same routines at 10 and 12 bits.
    if (flags & CPU_FLAG_SSSE3) {
        QUOLT_MC_ASSIGN_SSSE3(16bpc, QUOLT_MC_8TAP_PAIRS(QUOLT_MC_ASSIGN_PAIR_16BPC));
    }
#undef QUOLT_MC_ASSIGN_PAIR_16BPC
#undef QUOLT_MC_ASSIGN_PAIR_8BPC
#undef QUOLT_MC_ASSIGN_SSSE3
#undef QUOLT_MC_ASSIGN_PAIR_SSSE3
#endif
    (void)flags;
}
