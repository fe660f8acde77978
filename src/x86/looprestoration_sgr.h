// Self-guided restoration with SSSE3, over the sample type: the radius-2
// filter (5x5 boxes), the radius-1 filter (3x3 boxes) and both combined.
// Included by the 8-bit and the 16-bit SSSE3 files, each building its own
// copy: everything here has internal linkage.
//
// Exactness. Box sums of 25 samples fit a word at 8 and 10 bits (25 x 1023),
// which is why the 16-bit routines serve 10-bit samples only; their variance
// inputs are rounded by the fixed 10-bit amounts (squares by 4 bits, sums by
// 2) and the output is clamped to 1023. P s (P the scaled variance, s the
// strength) stays below 2^32 for every strength of the parameter sets, and
// is formed exactly from 16-bit halves; the index min(z, 255) + 3840 comes
// out of one saturating word addition and a shift (see sgr_coef_row).
//
// Reach (w = unit width): every step covers 8 columns, so output columns up
// to w rounded up to 8 are written; box sums run in steps of 8 centres from
// column -1 while the step starts at or before column w, reading source rows
// up to 15 columns beyond w - 1 with the right flag and none beyond it
// without (the right edge of the frame: see lr_load16); with the left flag
// the line-buffer rows are read from column -3 (radius 2, both) or -2
// (radius 1).
#pragma once

#include <tmmintrin.h>

#include "looprestoration_wiener.h"
#include "tables.h"

namespace {

enum { SGR_W = 400 }; // columns -1 .. 398 at index + 1

// SgrBoxRows: the horizontal box sums of one source row (sums, squares),
// centre c at index c + 1.
struct SgrBoxRow {
    alignas(16) int16_t s[SGR_W];
    alignas(16) int32_t q[SGR_W];
};
// SgrCoefRows: a row of factors x (words) and offsets B + 8 (dwords); raw
// coefficients at index c + 1, weighted sums of output column c at index c.
struct SgrCoefRow {
    alignas(16) int16_t x[SGR_W];
    alignas(16) int32_t b[SGR_W];
};

alignas(16) const int8_t lr_pad_left_3[16] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
alignas(16) const int8_t lr_pad_left_2[16] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
alignas(16) const int8_t lr16_pad_left_3[16] = {0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
alignas(16) const int8_t lr16_pad_left_2[16] = {0, 1, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
alignas(16) const int8_t lr_byte_ramp[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
alignas(16) const int16_t lr16_word_ramp[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Word pairs (1/n in Q12, 3840 x 16 + 8): the low word gives R b by pmaddwd
// of (b, 0) pairs, the high word turns P s into the table index.
alignas(16) const uint16_t lr_sgr_recip25[8] = {164, 61448, 164, 61448, 164, 61448, 164, 61448};
alignas(16) const uint16_t lr_sgr_recip9[8] = {455, 61448, 455, 61448, 455, 61448, 455, 61448};
// Offset rounding 2048 plus the bias 8 x 4096.
alignas(16) const int32_t lr_sgr_b_round[4] = {34816, 34816, 34816, 34816};

static_assert(sizeof(SgrBoxRow) == 2400 && sizeof(SgrCoefRow) == 2400, "row layout");
static_assert(offsetof(SgrBoxRow, q) % 16 == 0 && offsetof(SgrCoefRow, b) % 16 == 0, "row layout");

// 32-bit a times 16-bit m (in both words of each dword), modulo 2^32.
LR_INLINE __m128i sgr_mul32x16(const __m128i a, const __m128i m) {
    return _mm_add_epi32(_mm_mullo_epi16(a, m), _mm_slli_epi32(_mm_mulhi_epu16(a, m), 16));
}

LR_INLINE __m128i sgr_sq(const __m128i a, const __m128i b) { return _mm_madd_epi16(a, b); }

// The 16 samples from column `start` as words (lo: start .. start + 7, hi:
// start + 8 .. start + 15), with the substitutions at the edges: columns
// left of 0 from `left`, the row itself or copies of column 0; without the
// right flag, every column from w on a copy of column w - 1. O is the first
// centre's distance from start (the largest radius). The first step has
// start = -1 - O.
template <int O> struct SgrLoad {
    static LR_INLINE void run(const LrSource<uint8_t> &s, const int start, const int w,
                              const unsigned edges, __m128i &lo, __m128i &hi) {
        const uint8_t *const p = s.row;
        const int end = lr_row_end<uint8_t>(w, edges);
        __m128i v;
        if (start < 0 && s.from != LEFT_ROW) {
            const __m128i c = lr_load16(p, 0, end);
            if (s.from == LEFT_ENTRY) {
                uint32_t l;
                memcpy(&l, s.left, 4);
                v = _mm_or_si128(_mm_slli_si128(c, 1 + O), _mm_srli_si128(_mm_cvtsi32_si128((int)l), 3 - O));
            } else {
                v = _mm_shuffle_epi8(c, *(const __m128i *)(O == 2 ? lr_pad_left_3 : lr_pad_left_2));
            }
        } else {
            v = lr_load16(p, start, end);
        }
        if (!(edges & EDGE_HAVE_RIGHT) && start + 16 > w) {
            const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8((char)(w - start)), *(const __m128i *)lr_byte_ramp);
            const __m128i last = _mm_set1_epi8((char)p[w - 1]);
            v = _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, last));
        }
        const __m128i zero = _mm_setzero_si128();
        lo = _mm_unpacklo_epi8(v, zero);
        hi = _mm_unpackhi_epi8(v, zero);
    }
    static LR_INLINE void run(const LrSource<uint16_t> &s, const int start, const int w,
                              const unsigned edges, __m128i &lo, __m128i &hi) {
        const uint16_t *const p = s.row;
        const int end = lr_row_end<uint16_t>(w, edges);
        if (start < 0 && s.from != LEFT_ROW) {
            const __m128i c = lr_load16(p, 0, end);
            if (s.from == LEFT_ENTRY) {
                const __m128i l = _mm_loadl_epi64((const __m128i *)s.left);
                lo = _mm_or_si128(_mm_slli_si128(c, 2 * (1 + O)), _mm_srli_si128(l, 2 * (3 - O)));
            } else {
                lo = _mm_shuffle_epi8(c, *(const __m128i *)(O == 2 ? lr16_pad_left_3 : lr16_pad_left_2));
            }
        } else {
            lo = lr_load16(p, 2 * start, end);
        }
        hi = lr_load16(p, 2 * (start + 8), end);
        if (!(edges & EDGE_HAVE_RIGHT) && start + 16 > w) {
            const __m128i n = _mm_set1_epi16((short)(w - start));
            const __m128i keep_lo = _mm_cmpgt_epi16(n, *(const __m128i *)lr16_word_ramp);
            const __m128i keep_hi = _mm_cmpgt_epi16(n, *(const __m128i *)(lr16_word_ramp + 8));
            const __m128i last = _mm_set1_epi16((short)p[w - 1]);
            lo = _mm_or_si128(_mm_and_si128(keep_lo, lo), _mm_andnot_si128(keep_lo, last));
            hi = _mm_or_si128(_mm_and_si128(keep_hi, hi), _mm_andnot_si128(keep_hi, last));
        }
    }
};

// sgr_box_sums_row: one source row's horizontal box sums for radius 1 (b3)
// and/or radius 2 (b5), eight centres per step; the radius-2 sums reuse the
// radius-1 ones.
template <typename pixel, bool U5, bool U3>
LR_INLINE void sgr_box_sums_row(SgrBoxRow *const b5, SgrBoxRow *const b3, const LrSource<pixel> &s,
                                const int w, const unsigned edges, const int nsteps) {
    constexpr int O = U5 ? 2 : 1;
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < nsteps; k++) {
        const int i = 8 * k, start = i - 1 - O;
        __m128i lo, hi;
        SgrLoad<O>::run(s, start, w, edges, lo, hi);
        // Columns c - 1, c, c + 1 of the eight centres c (and c - 2, c + 2).
        const __m128i m1 = _mm_alignr_epi8(hi, lo, 2 * (O - 1));
        const __m128i m0 = _mm_alignr_epi8(hi, lo, 2 * O);
        const __m128i p1 = _mm_alignr_epi8(hi, lo, 2 * (O + 1));
        const __m128i s3 = _mm_add_epi16(_mm_add_epi16(m1, m0), p1);
        const __m128i a = _mm_unpacklo_epi16(m1, m0), b = _mm_unpackhi_epi16(m1, m0);
        const __m128i c = _mm_unpacklo_epi16(p1, zero), d = _mm_unpackhi_epi16(p1, zero);
        const __m128i q3lo = _mm_add_epi32(sgr_sq(a, a), sgr_sq(c, c));
        const __m128i q3hi = _mm_add_epi32(sgr_sq(b, b), sgr_sq(d, d));
        if (U3) {
            _mm_store_si128((__m128i *)(b3->s + i), s3);
            _mm_store_si128((__m128i *)(b3->q + i), q3lo);
            _mm_store_si128((__m128i *)(b3->q + i + 4), q3hi);
        }
        if (U5) {
            const __m128i m2 = lo, p2 = _mm_alignr_epi8(hi, lo, 8);
            const __m128i e = _mm_unpacklo_epi16(m2, p2), f = _mm_unpackhi_epi16(m2, p2);
            _mm_store_si128((__m128i *)(b5->s + i), _mm_add_epi16(s3, _mm_add_epi16(m2, p2)));
            _mm_store_si128((__m128i *)(b5->q + i), _mm_add_epi32(q3lo, sgr_sq(e, e)));
            _mm_store_si128((__m128i *)(b5->q + i + 4), _mm_add_epi32(q3hi, sgr_sq(f, f)));
        }
    }
}

// sgr_coef_row: completes the vertical box of radius R from the 2R + 1 box
// rows and writes the raw coefficients (x, B + 8) of nsteps x 8 centres.
//   P = n a - b b (10 bits: a, b rounded first, P floored at 0);
//   z = min((P s + 2^19) >> 20, 255), x = quolt_sgr_x_by_x[z];
//   B = (x b R + 2048) >> 12, R = 164 (n = 25) or 455 (n = 9).
template <typename pixel, int R>
LR_INLINE void sgr_coef_row(SgrCoefRow *const out, const SgrBoxRow *const *const rows,
                            const int nsteps, const unsigned strength) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i sv = _mm_set1_epi16((short)(strength & 0xffff));
    const __m128i recip = _mm_load_si128((const __m128i *)(R == 2 ? lr_sgr_recip25 : lr_sgr_recip9));
    const __m128i bround = _mm_load_si128((const __m128i *)lr_sgr_b_round);
    for (int k = 0; k < nsteps; k++) {
        const int i = 8 * k;
        __m128i b = _mm_load_si128((const __m128i *)(rows[0]->s + i));
        __m128i alo = _mm_load_si128((const __m128i *)(rows[0]->q + i));
        __m128i ahi = _mm_load_si128((const __m128i *)(rows[0]->q + i + 4));
        for (int r = 1; r < 2 * R + 1; r++) {
            b = _mm_add_epi16(b, _mm_load_si128((const __m128i *)(rows[r]->s + i)));
            alo = _mm_add_epi32(alo, _mm_load_si128((const __m128i *)(rows[r]->q + i)));
            ahi = _mm_add_epi32(ahi, _mm_load_si128((const __m128i *)(rows[r]->q + i + 4)));
        }
        __m128i bb = b; // b as it enters the variance
        auto na = [&](__m128i a) {
            if (sizeof(pixel) == 2) {
                if (R == 2) { // (a + 8) with the low 4 bits cleared is 16 a'
                    const __m128i a16 = _mm_and_si128(_mm_add_epi32(a, _mm_set1_epi32(8)), _mm_set1_epi32(-16));
                    const __m128i a1 = _mm_srli_epi32(a16, 4);
                    return _mm_add_epi32(_mm_add_epi32(a1, a16), _mm_slli_epi32(a1, 3));
                }
                const __m128i a1 = _mm_srli_epi32(_mm_add_epi32(a, _mm_set1_epi32(8)), 4);
                return _mm_add_epi32(a1, _mm_slli_epi32(a1, 3));
            }
            if (R == 2) return _mm_add_epi32(_mm_add_epi32(a, _mm_slli_epi32(a, 3)), _mm_slli_epi32(a, 4));
            return _mm_add_epi32(a, _mm_slli_epi32(a, 3));
        };
        if (sizeof(pixel) == 2) bb = _mm_avg_epu16(_mm_srli_epi16(b, 1), zero); // (b + 2) >> 2
        const __m128i blo = _mm_unpacklo_epi16(bb, zero), bhi = _mm_unpackhi_epi16(bb, zero);
        __m128i plo = _mm_sub_epi32(na(alo), sgr_sq(blo, blo));
        __m128i phi = _mm_sub_epi32(na(ahi), sgr_sq(bhi, bhi));
        if (sizeof(pixel) == 2) { // rounded inputs can give a negative difference
            plo = _mm_and_si128(plo, _mm_cmpgt_epi32(plo, zero));
            phi = _mm_and_si128(phi, _mm_cmpgt_epi32(phi, zero));
        }
        // P s in the high word plus 61448 = 3840 x 16 + 8, saturated at
        // 65535: shifted right by 20 this is 3840 + min(z, 255) (the low
        // word never carries into the high one).
        const __m128i zlo = _mm_srli_epi32(_mm_adds_epu16(sgr_mul32x16(plo, sv), recip), 20);
        const __m128i zhi = _mm_srli_epi32(_mm_adds_epu16(sgr_mul32x16(phi, sv), recip), 20);
        alignas(16) uint16_t z[8];
        _mm_store_si128((__m128i *)z, _mm_sub_epi16(_mm_packs_epi32(zlo, zhi), _mm_set1_epi16(3840)));
        const uint8_t *const t = quolt_sgr_x_by_x;
        const __m128i x = _mm_setr_epi16(t[z[0]], t[z[1]], t[z[2]], t[z[3]], t[z[4]], t[z[5]], t[z[6]], t[z[7]]);
        // R b from the unrounded sum, times x (below 2^31), rounded.
        const __m128i rblo = _mm_madd_epi16(_mm_unpacklo_epi16(b, zero), recip);
        const __m128i rbhi = _mm_madd_epi16(_mm_unpackhi_epi16(b, zero), recip);
        const __m128i olo = _mm_srli_epi32(_mm_add_epi32(sgr_mul32x16(rblo, _mm_unpacklo_epi16(x, x)), bround), 12);
        const __m128i ohi = _mm_srli_epi32(_mm_add_epi32(sgr_mul32x16(rbhi, _mm_unpackhi_epi16(x, x)), bround), 12);
        _mm_store_si128((__m128i *)(out->x + i), x);
        _mm_store_si128((__m128i *)(out->b + i), olo);
        _mm_store_si128((__m128i *)(out->b + i + 4), ohi);
    }
}

// Weighted sums of a raw coefficient row for output columns 0 .. 8 nout - 1:
// radius 2: 5-6-5 (into w565); radius 1: 4-4-4 (w444) and 3-4-3 (w343).
template <int R>
LR_INLINE void sgr_weights_row(SgrCoefRow *const w565_or_444, SgrCoefRow *const w343,
                               const SgrCoefRow &raw, const int nout) {
    for (int c = 0; c < 8 * nout; c += 8) {
        const __m128i xa = _mm_loadu_si128((const __m128i *)(raw.x + c));
        const __m128i xb = _mm_loadu_si128((const __m128i *)(raw.x + c + 1));
        const __m128i xc = _mm_loadu_si128((const __m128i *)(raw.x + c + 2));
        const __m128i x3 = _mm_add_epi16(_mm_add_epi16(xa, xb), xc);
        __m128i b3[2], ba[2], bc[2], bb[2];
        for (int hlf = 0; hlf < 2; hlf++) {
            ba[hlf] = _mm_loadu_si128((const __m128i *)(raw.b + c + 4 * hlf));
            bb[hlf] = _mm_loadu_si128((const __m128i *)(raw.b + c + 4 * hlf + 1));
            bc[hlf] = _mm_loadu_si128((const __m128i *)(raw.b + c + 4 * hlf + 2));
            b3[hlf] = _mm_add_epi32(_mm_add_epi32(ba[hlf], bb[hlf]), bc[hlf]);
        }
        if (R == 2) { // 5 (a + b + c) + b
            _mm_store_si128((__m128i *)(w565_or_444->x + c),
                            _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(x3, 2), x3), xb));
            for (int hlf = 0; hlf < 2; hlf++)
                _mm_store_si128((__m128i *)(w565_or_444->b + c + 4 * hlf),
                                _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(b3[hlf], 2), b3[hlf]), bb[hlf]));
        } else { // 4 (a + b + c), and that less a + c
            const __m128i x4 = _mm_slli_epi16(x3, 2);
            _mm_store_si128((__m128i *)(w565_or_444->x + c), x4);
            _mm_store_si128((__m128i *)(w343->x + c), _mm_sub_epi16(x4, _mm_add_epi16(xa, xc)));
            for (int hlf = 0; hlf < 2; hlf++) {
                const __m128i b4 = _mm_slli_epi32(b3[hlf], 2);
                _mm_store_si128((__m128i *)(w565_or_444->b + c + 4 * hlf), b4);
                _mm_store_si128((__m128i *)(w343->b + c + 4 * hlf),
                                _mm_sub_epi32(b4, _mm_add_epi32(ba[hlf], bc[hlf])));
            }
        }
    }
}

// The filtered difference t = (SB - Sx q) >> shift of eight pixels q.
LR_INLINE __m128i sgr_diff(const __m128i sx, const __m128i sblo, const __m128i sbhi, const __m128i q,
                           const __m128i shift) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(sx, zero), _mm_unpacklo_epi16(q, zero));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(sx, zero), _mm_unpackhi_epi16(q, zero));
    return _mm_packs_epi32(_mm_sra_epi32(_mm_sub_epi32(sblo, lo), shift),
                           _mm_sra_epi32(_mm_sub_epi32(sbhi, hi), shift));
}

LR_INLINE __m128i sgr_load_px(const uint8_t *const p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)p), _mm_setzero_si128());
}
LR_INLINE __m128i sgr_load_px(const uint16_t *const p) { return _mm_loadu_si128((const __m128i *)p); }
LR_INLINE void sgr_store_px(uint8_t *const p, const __m128i v) {
    _mm_storel_epi64((__m128i *)p, _mm_packus_epi16(v, v));
}
LR_INLINE void sgr_store_px(uint16_t *const p, const __m128i v) {
    _mm_storeu_si128((__m128i *)p, _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(1023)));
}

// Sum of two or three weighted rows at column c: words and two dword halves.
struct SgrSum {
    __m128i x, blo, bhi;
};
LR_INLINE SgrSum sgr_at(const SgrCoefRow &r, const int c) {
    return {_mm_load_si128((const __m128i *)(r.x + c)), _mm_load_si128((const __m128i *)(r.b + c)),
            _mm_load_si128((const __m128i *)(r.b + c + 4))};
}
LR_INLINE SgrSum sgr_add(const SgrSum a, const SgrSum b) {
    return {_mm_add_epi16(a.x, b.x), _mm_add_epi32(a.blo, b.blo), _mm_add_epi32(a.bhi, b.bhi)};
}

// One stripe. U5: radius 2 (coefficients on odd stripe rows -1, 1, 3 ...),
// U3: radius 1 (every row -1 .. h). Each source row's box sums are formed
// once, before the first output row that depends on it is written, so the
// in-place update never overwrites a sample still to be read.
template <typename pixel, bool U5, bool U3>
LR_INLINE void sgr_run(pixel *const dst, const ptrdiff_t stride, const pixel (*const left)[4],
                       const pixel *const lpf, const int w, const int h,
                       const RestorationFilterParams *const params, const unsigned edges) {
    constexpr int RMAX = U5 ? 2 : 1;
    const int nsteps = (w + 1) / 8 + 1, nout = (w + 7) / 8;
    // Box-sum rings keyed by source row (keys -2 .. h + 1, consecutive):
    // radius 2 keeps 5 rows, radius 1 keeps 4 (one ahead when both run).
    SgrBoxRow box5[U5 ? 5 : 1], box3[U3 ? 4 : 1];
    SgrCoefRow raw, w565[U5 ? 2 : 1], w444[U3 ? 3 : 1], w343[U3 ? 3 : 1];
    // The weighted sums of the last step read two raw entries past the
    // centres the box sums cover (they feed only columns from w on).
    for (int i = 8 * nsteps; i < 8 * nout + 8 && i < SGR_W; i++) raw.x[i] = 0, raw.b[i] = 0;

    auto key = [&](const int k) { return lr_row_key(k, h, edges); };
    int last = key(-1 - RMAX) - 1;
    auto sums_upto = [&](const int hi) {
        while (last < hi) {
            ++last;
            const LrSource<pixel> s = lr_source(dst, stride, left, lpf, h, last, edges);
            sgr_box_sums_row<pixel, U5, U3>(U5 ? &box5[(last + 2) % 5] : box5,
                                            U3 ? &box3[(last + 2) & 3] : box3, s, w, edges, nsteps);
        }
    };
    auto coef5 = [&](const int i) {
        sums_upto(key(i + 2));
        const SgrBoxRow *rows[5];
        for (int r = 0; r < 5; r++) rows[r] = &box5[(key(i - 2 + r) + 2) % 5];
        sgr_coef_row<pixel, 2>(&raw, rows, nsteps, params->sgr.s0);
        sgr_weights_row<2>(&w565[((i + 1) >> 1) & 1], nullptr, raw, nout);
    };
    auto coef3 = [&](const int i) {
        sums_upto(key(i + 1));
        const SgrBoxRow *rows[3];
        for (int r = 0; r < 3; r++) rows[r] = &box3[(key(i - 1 + r) + 2) & 3];
        sgr_coef_row<pixel, 1>(&raw, rows, nsteps, params->sgr.s1);
        sgr_weights_row<1>(&w444[(i + 1) % 3], &w343[(i + 1) % 3], raw, nout);
    };

    const int wt0 = params->sgr.w0, wt1 = params->sgr.w1;
    const __m128i wsingle = _mm_set1_epi16((short)((U5 ? wt0 : wt1) * 16));
    const __m128i wpair = _mm_set1_epi32((int)(((unsigned)(wt1 * 4) << 16) | ((unsigned)(wt0 * 4) & 0xffff)));
    const __m128i round13 = _mm_set1_epi32(4096);
    const __m128i shift8 = _mm_cvtsi32_si128(8), shift9 = _mm_cvtsi32_si128(9);

    if (U5) coef5(-1);
    if (U3) coef3(-1), coef3(0);
    for (int j = 0; j < h; j++) {
        if (U5 && !(j & 1)) coef5(j + 1);
        if (U3) coef3(j + 1);
        pixel *const out = lr_row(dst, stride, j);
        const SgrCoefRow &a5 = w565[U5 ? (j >> 1) & 1 : 0], &b5 = w565[U5 ? ((j >> 1) + 1) & 1 : 0];
        const SgrCoefRow &u3 = w343[U3 ? j % 3 : 0], &m3 = w444[U3 ? (j + 1) % 3 : 0];
        const SgrCoefRow &d3 = w343[U3 ? (j + 2) % 3 : 0];
        for (int c = 0; c < 8 * nout; c += 8) {
            const __m128i q = sgr_load_px(out + c);
            __m128i t5 = _mm_setzero_si128(), t3 = t5;
            if (U5) {
                // Even rows: rows j - 1 (a5) and j + 1 (b5), 32 weights; odd: row j (b5), 16.
                const SgrSum s = (j & 1) ? sgr_at(b5, c) : sgr_add(sgr_at(a5, c), sgr_at(b5, c));
                t5 = sgr_diff(s.x, s.blo, s.bhi, q, (j & 1) ? shift8 : shift9);
            }
            if (U3) {
                const SgrSum s = sgr_add(sgr_add(sgr_at(u3, c), sgr_at(m3, c)), sgr_at(d3, c));
                t3 = sgr_diff(s.x, s.blo, s.bhi, q, shift9);
            }
            __m128i v;
            if (U5 && U3) { // (w0 t5 + w1 t3 + 1024) >> 11
                const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(t5, t3), wpair);
                const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(t5, t3), wpair);
                v = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round13), 13),
                                    _mm_srai_epi32(_mm_add_epi32(hi, round13), 13));
            } else { // (wgt t + 1024) >> 11
                v = _mm_mulhrs_epi16(U5 ? t5 : t3, wsingle);
            }
            sgr_store_px(out + c, _mm_add_epi16(q, v));
        }
    }
}

} // namespace
