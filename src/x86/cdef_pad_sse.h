// The padded block of the CDEF filters, for 8-bit and 16-bit samples: the
// block and its two-sample border as 16-bit elements, with a sentinel where a
// side is missing. Built with the level of the file that includes it;
// everything here has internal linkage.
#pragma once

#include "cdef_sse.h"

namespace {

// 16 elements (32 bytes) per row, column 0 of every row 16-byte aligned.
// Columns -2 and -1 of a row are elements 14 and 15 of the row above, which
// no row uses: columns run from -2 to at most 9, and taps reach 2 rows and 2
// columns out.
constexpr int PITCH = 16;
// Elements of the padded block of an h-row block (rows -2..h+1, with room for
// column -2 of row -2 and column 9 of row h + 1), and the position of row 0,
// column 0 in it.
constexpr int cdef_pad_elements(const int h) { return (h + 4) * PITCH + 8; }
constexpr int CDEF_PAD_ORIGIN = 2 * PITCH + 8;
static_assert(CDEF_PAD_ORIGIN % 8 == 0 && CDEF_PAD_ORIGIN - 2 * PITCH - 2 >= 0,
              "row 0 aligned, column -2 of row -2 inside");
static_assert(CDEF_PAD_ORIGIN + 9 * PITCH + 9 < cdef_pad_elements(8) &&
                  CDEF_PAD_ORIGIN + 5 * PITCH + 5 < cdef_pad_elements(4),
              "column w + 1 of row h + 1 inside");

// Whether every tap offset (in units of `unit` bytes: 1 for element offsets,
// 2 for byte offsets) is PITCH dy + dx with |dy| and |dx| at most 2: inside the
// border the padded block holds.
template <int n>
constexpr bool cdef_pad_offsets_inside(const int8_t (&offsets)[n][2], const int unit) {
    for (const auto &pair : offsets)
        for (const int o : pair) {
            bool found = false;
            for (int dy = -2; dy <= 2; dy++)
                for (int dx = -2; dx <= 2; dx++)
                    found |= o == unit * (PITCH * dy + dx);
            if (!found) return false;
        }
    return true;
}

template <typename pixel>
CDEF_INLINE const pixel *cdef_pad_row(const pixel *const p, const ptrdiff_t stride, const int y) {
    return (const pixel *)((const char *)p + y * stride);
}

// Columns 0..w-1 of a padded row from w samples: 8-bit samples zero-extended,
// 16-bit ones copied (8-wide rows of 16-bit samples with aligned loads).
template <int w> CDEF_INLINE void cdef_pad_put_row(int16_t *const t, const uint8_t *const s) {
    __m128i v;
    if (w == 8) {
        v = _mm_loadl_epi64((const __m128i *)s);
    } else {
        uint32_t u;
        memcpy(&u, s, 4);
        v = _mm_cvtsi32_si128((int)u);
    }
#if defined(__SSE4_1__)
    v = _mm_cvtepu8_epi16(v);
#else
    v = _mm_unpacklo_epi8(v, _mm_setzero_si128());
#endif
    if (w == 8) _mm_store_si128((__m128i *)t, v);
    else _mm_storel_epi64((__m128i *)t, v);
}
template <int w> CDEF_INLINE void cdef_pad_put_row(int16_t *const t, const uint16_t *const s) {
    if (w == 8) _mm_store_si128((__m128i *)t, _mm_load_si128((const __m128i *)s));
    else _mm_storel_epi64((__m128i *)t, _mm_loadl_epi64((const __m128i *)s));
}

// Two columns from two samples, or the sentinel.
CDEF_INLINE void cdef_pad_put_pair(int16_t *const t, const uint8_t *const s) {
    const uint32_t v = s[0] | (uint32_t)s[1] << 16;
    memcpy(t, &v, 4);
}
CDEF_INLINE void cdef_pad_put_pair(int16_t *const t, const uint16_t *const s) { memcpy(t, s, 4); }
template <uint16_t sentinel> CDEF_INLINE void cdef_pad_put_missing(int16_t *const t) {
    const uint32_t v = sentinel | (uint32_t)sentinel << 16;
    memcpy(t, &v, 4);
}

// Rows -2, -1 (or h, h + 1) from s and s + stride, or the sentinel in columns
// -2..w+1 when that side is missing.
template <int w, uint16_t sentinel, typename pixel>
CDEF_INLINE void cdef_pad_border(int16_t *const t, const pixel *const s, const ptrdiff_t stride,
                                 const bool have, const unsigned edges) {
    if (!have) {
        const __m128i v = _mm_set1_epi16((short)sentinel);
        for (int y = 0; y < 2; y++) {
            _mm_storeu_si128((__m128i *)(t + y * PITCH - 2), v);
            if (w == 8) _mm_storeu_si128((__m128i *)(t + y * PITCH + 2), v);
        }
        return;
    }
    for (int y = 0; y < 2; y++) {
        int16_t *const r = t + y * PITCH;
        const pixel *const row = cdef_pad_row(s, stride, y);
        cdef_pad_put_row<w>(r, row);
        if (edges & EDGE_HAVE_LEFT) cdef_pad_put_pair(r - 2, row - 2);
        else cdef_pad_put_missing<sentinel>(r - 2);
        if (edges & EDGE_HAVE_RIGHT) cdef_pad_put_pair(r + w, row + w);
        else cdef_pad_put_missing<sentinel>(r + w);
    }
}

// Fills the padded block (t at row 0, column 0) with the block, its left
// pairs, the samples right of it and the top and bottom rows, each where the
// edge flags make them available and the sentinel elsewhere. Reads nothing
// else: no sample of a missing side, no pointer of a missing side.
template <int w, int h, uint16_t sentinel, typename pixel>
CDEF_INLINE void cdef_pad(int16_t *const t, const pixel *const dst, const ptrdiff_t stride,
                          const pixel (*const left)[2], const pixel *const top,
                          const pixel *const bottom, const unsigned edges) {
    for (int y = 0; y < h; y++) {
        int16_t *const r = t + y * PITCH;
        const pixel *const row = cdef_pad_row(dst, stride, y);
        cdef_pad_put_row<w>(r, row);
        if (edges & EDGE_HAVE_LEFT) cdef_pad_put_pair(r - 2, left[y]);
        else cdef_pad_put_missing<sentinel>(r - 2);
        if (edges & EDGE_HAVE_RIGHT) cdef_pad_put_pair(r + w, row + w);
        else cdef_pad_put_missing<sentinel>(r + w);
    }
    cdef_pad_border<w, sentinel>(t - 2 * PITCH, top, stride, edges & EDGE_HAVE_TOP, edges);
    cdef_pad_border<w, sentinel>(t + h * PITCH, bottom, stride, edges & EDGE_HAVE_BOTTOM, edges);
}

} // namespace
