// Self-guided restoration with SSSE3, over the sample type: the radius-2
// filter (5x5 boxes), the radius-1 filter (3x3 boxes) and both combined.
// Included by the 8-bit and the 16-bit SSSE3 files, each building its own
// copy: everything here has internal linkage.
//
// Exactness. Box sums of 25 samples fit a word at 8 and 10 bits (25 x 1023),
// which is why the 16-bit routines serve 10-bit samples only; their variance
// inputs are rounded by the fixed 10-bit amounts (squares by 4 bits, sums by
// 2) and the output is clamped to 1023. The scaled variance P, the index z,
// the factor x and the offset B are formed exactly from 16-bit products (see
// sgr_coef_row), and x is read from byte shuffles (sgr_x_lookup).
//
// Reach (w = unit width): output columns up to w rounded up to 8 are
// written; box sums run in steps of 8 centres from column -1 while the step
// starts at or before column w, reading source rows up to 15 columns beyond
// w - 1 with the right flag and none beyond it without (the right edge of
// the frame: see lr_load16); with the left flag the line-buffer rows are
// read from column -3 (radius 2, both) or -2 (radius 1).
#pragma once

#include <tmmintrin.h>

#include "looprestoration_wiener.h"

namespace {

enum { SGR_W = 400 }; // columns -1 .. 398 at index + 1

// A row of SgrBoxRows: the horizontal box sums of one source row (sums,
// squares), centre c at index c + 1.
struct SgrBoxRow {
    alignas(16) int16_t s[SGR_W];
    alignas(16) int32_t q[SGR_W];
};
// A row of SgrCoefRows: factors x (words) and offsets B + 8 (dwords); raw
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

static_assert(sizeof(SgrBoxRow) == 2400 && sizeof(SgrCoefRow) == 2400, "row layout");
static_assert(offsetof(SgrBoxRow, q) % 16 == 0 && offsetof(SgrCoefRow, b) % 16 == 0, "row layout");

// The factor table of the self-guided filter, x(z) = 256 / (z + 1) rounded
// (no ties occur) for z = 1 .. 254, x(0) = 255, x(255) = 0: the values of
// quolt_sgr_x_by_x. It is 5 at z = 46 and 47, and from z = 48 on it drops by
// one at most once in each block of 16 indexes. So
//   x(z) = low(min(z, 47)) + base(z >> 4) - (z > last(z >> 4)),
// with low(z) = x(z) - 5, base the value at the start of a block from 48 on
// (5 below), last the block's last index before its drop (255 for none).
// low is read from three 16-entry shuffles chained by XOR: shuffle t takes
// the index less 16 t, which has its top bit set (reads 0) below the
// table's start and above it reads the entry of the same low 4 bits.
constexpr int sgr_x_of(const int z) {
    return z == 0 ? 255 : z == 255 ? 0 : (512 + z + 1) / (2 * z + 2);
}
struct SgrXLut {
    alignas(16) uint8_t low[3][16]; // low(16 t + i) XOR low(16 t - 16 + i)
    alignas(16) uint8_t base[16];
    alignas(16) uint8_t last[16];   // XOR 0x80, for a signed comparison
};
constexpr SgrXLut sgr_make_x_lut() {
    SgrXLut t{};
    for (int i = 0; i < 48; i++) {
        const int cur = sgr_x_of(i) - 5, prev = i < 16 ? 0 : sgr_x_of(i - 16) - 5;
        t.low[i >> 4][i & 15] = (uint8_t)(cur ^ prev);
    }
    for (int blk = 0; blk < 16; blk++) {
        int last = 255;
        for (int z = 16 * blk + 1; blk >= 3 && z < 16 * blk + 16; z++)
            if (sgr_x_of(z) != sgr_x_of(z - 1)) last = z - 1;
        t.base[blk] = (uint8_t)(blk < 3 ? 5 : sgr_x_of(16 * blk));
        t.last[blk] = (uint8_t)(last ^ 0x80);
    }
    return t;
}
alignas(16) constexpr SgrXLut lr_sgr_x_lut = sgr_make_x_lut();
// The lookup below, evaluated for every index (this also checks that no
// block has two drops).
constexpr bool sgr_x_lut_exact() {
    for (int z = 0; z < 256; z++) {
        const SgrXLut &t = lr_sgr_x_lut;
        const int zi = z < 47 ? z : 47;
        int low = 0;
        for (int k = 0; k <= zi >> 4; k++) low ^= t.low[k][zi & 15];
        if (low + t.base[z >> 4] - (z > (t.last[z >> 4] ^ 0x80)) != sgr_x_of(z)) return false;
    }
    return true;
}
static_assert(sgr_x_lut_exact(), "factor lookup");
static_assert(sgr_x_of(1) == 128 && sgr_x_of(45) == 6 && sgr_x_of(170) == 1, "factor table");

// x(z) of 16 indexes z (bytes).
LR_INLINE __m128i sgr_x_lookup(const __m128i z) {
    const SgrXLut &t = lr_sgr_x_lut;
    const __m128i zi = _mm_min_epu8(z, _mm_set1_epi8(47));
    __m128i low = _mm_shuffle_epi8(_mm_load_si128((const __m128i *)t.low[0]), zi);
    low = _mm_xor_si128(low, _mm_shuffle_epi8(_mm_load_si128((const __m128i *)t.low[1]),
                                              _mm_sub_epi8(zi, _mm_set1_epi8(16))));
    low = _mm_xor_si128(low, _mm_shuffle_epi8(_mm_load_si128((const __m128i *)t.low[2]),
                                              _mm_sub_epi8(zi, _mm_set1_epi8(32))));
    const __m128i blk = _mm_and_si128(_mm_srli_epi16(z, 4), _mm_set1_epi8(15));
    const __m128i base = _mm_shuffle_epi8(_mm_load_si128((const __m128i *)t.base), blk);
    const __m128i last = _mm_shuffle_epi8(_mm_load_si128((const __m128i *)t.last), blk);
    const __m128i drop = _mm_cmpgt_epi8(_mm_xor_si128(z, _mm_set1_epi8((char)0x80)), last); // -1 or 0
    return _mm_add_epi8(_mm_add_epi8(low, base), drop);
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

// Eight centres of one source row's horizontal box sums for radius 1 (b3)
// and/or radius 2 (b5) at index i, from the 16 columns lo, hi whose first is
// centre i - 1 less the largest radius; the radius-2 sums reuse the radius-1
// ones.
template <bool U5, bool U3>
LR_INLINE void sgr_box_sums_step(SgrBoxRow *const b5, SgrBoxRow *const b3, const int i, const __m128i lo,
                                 const __m128i hi) {
    constexpr int O = U5 ? 2 : 1;
    const __m128i zero = _mm_setzero_si128();
    // Columns c - 1, c, c + 1 of the eight centres c (and c - 2, c + 2).
    const __m128i m1 = O == 1 ? lo : _mm_alignr_epi8(hi, lo, 2 * (O - 1));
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

// 16 columns of a row from column `start` (0 or more) as words, read as
// they stand.
LR_INLINE void sgr_load_plain(const uint8_t *const p, const int start, __m128i &lo, __m128i &hi) {
    const __m128i v = _mm_loadu_si128((const __m128i *)(p + start));
    lo = _mm_unpacklo_epi8(v, _mm_setzero_si128());
    hi = _mm_unpackhi_epi8(v, _mm_setzero_si128());
}
LR_INLINE void sgr_load_plain(const uint16_t *const p, const int start, __m128i &lo, __m128i &hi) {
    lo = _mm_loadu_si128((const __m128i *)(p + start));
    hi = _mm_loadu_si128((const __m128i *)(p + start + 8));
}

// sgr_box_sums_row: one source row's horizontal box sums, eight centres per
// step. Only the first step (columns left of 0) and, without the right
// flag, the steps whose 16 columns reach column w need the substitutions.
template <typename pixel, bool U5, bool U3>
LR_INLINE void sgr_box_sums_row(SgrBoxRow *const b5, SgrBoxRow *const b3, const LrSource<pixel> &s,
                                const int w, const unsigned edges, const int nsteps) {
    constexpr int O = U5 ? 2 : 1;
    // Step k reads columns 8k - 1 - O .. 8k + 14 - O.
    int plain_end = (edges & EDGE_HAVE_RIGHT) ? nsteps : (w - 15 + O) / 8 + 1;
    if (plain_end > nsteps) plain_end = nsteps;
    if (plain_end < 1) plain_end = 1;
    __m128i lo, hi;
    SgrLoad<O>::run(s, -1 - O, w, edges, lo, hi);
    sgr_box_sums_step<U5, U3>(b5, b3, 0, lo, hi);
    for (int k = 1; k < plain_end; k++) {
        sgr_load_plain(s.row, 8 * k - 1 - O, lo, hi);
        sgr_box_sums_step<U5, U3>(b5, b3, 8 * k, lo, hi);
    }
    for (int k = plain_end; k < nsteps; k++) {
        SgrLoad<O>::run(s, 8 * k - 1 - O, w, edges, lo, hi);
        sgr_box_sums_step<U5, U3>(b5, b3, 8 * k, lo, hi);
    }
}

// The raw coefficients of eight centres from their box sums b (words) and
// a (dwords lo, hi), for radius R:
//   P = n a - b b (10 bits: a, b rounded first, P floored at 0);
//   z = min((P s + 2^19) >> 20, 255), x = x(z);
//   B = (x b R + 2048) >> 12, R = 164 (n = 25) or 455 (n = 9).
// sgr_z8 gives z before the clamp at 255, which the packing to bytes does.
// With P = Ph 2^16 + Pl (the words of a dword), z = (v + 8) >> 4 for
// v = Ph s + (Pl s >> 16) (the dropped low bits never carry): pmaddwd of P
// with (0, s) gives Ph s, pmulhuw with (s, 0) the second term. Ph s < 2^16:
// P < 20 x 2^16 for radius 1 (strengths up to 3236), P < 156 x 2^16 for
// radius 2 (strengths up to 140). Packed with signed saturation, a v above
// 32767 still gives z > 255, and pmulhrsw by 2048 is (v + 8) >> 4. A
// negative P (10 bits, rounded inputs: -6405 at the least) has Ph = -1 and
// gives a v of -114 .. -1, so z <= 0, which the byte packing turns into 0,
// as for P = 0. sgr_put_xb stores x and
//   B + 8 = 16 x Bh + ((x Bl >> 11) + 17) >> 1, with b R = Bh 2^16 + Bl,
// where x Bh < 2^15 (Bh < 64) and (32 x) Bl >> 16 is x Bl >> 11.
struct SgrCoefConsts {
    __m128i s_hi, s_lo, recip;
};
template <int R> LR_INLINE SgrCoefConsts sgr_coef_consts(const unsigned strength) {
    __m128i recip = _mm_set1_epi16(R == 2 ? 164 : 455);
    __asm__("" : "+x"(recip)); // one pmullw, not the shifts and adds of a known factor
    const int s = (int)(strength & 0xffff);
    return {_mm_set1_epi32(s << 16), _mm_set1_epi32(s), recip};
}

template <typename pixel, int R>
LR_INLINE __m128i sgr_z8(const __m128i b, const __m128i alo, const __m128i ahi, const SgrCoefConsts &k) {
    const __m128i zero = _mm_setzero_si128();
    auto na = [&](const __m128i a) {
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
    auto v = [&](const __m128i p) {
        return _mm_add_epi32(_mm_madd_epi16(p, k.s_hi), _mm_mulhi_epu16(p, k.s_lo));
    };
    // b as it enters the variance: (b + 2) >> 2 at 10 bits
    const __m128i bb = sizeof(pixel) == 2 ? _mm_avg_epu16(_mm_srli_epi16(b, 1), zero) : b;
    const __m128i blo = _mm_unpacklo_epi16(bb, zero), bhi = _mm_unpackhi_epi16(bb, zero);
    const __m128i plo = _mm_sub_epi32(na(alo), sgr_sq(blo, blo));
    const __m128i phi = _mm_sub_epi32(na(ahi), sgr_sq(bhi, bhi));
    return _mm_mulhrs_epi16(_mm_packs_epi32(v(plo), v(phi)), _mm_set1_epi16(2048));
}

// x (eight words) and b the unrounded box sums.
LR_INLINE void sgr_put_xb(SgrCoefRow *const out, const int i, const __m128i x, const __m128i b,
                          const SgrCoefConsts &k) {
    const __m128i bh = _mm_mulhi_epu16(b, k.recip), bl = _mm_mullo_epi16(b, k.recip);
    const __m128i xh = _mm_mullo_epi16(x, bh);
    const __m128i xl = _mm_avg_epu16(_mm_mulhi_epu16(_mm_slli_epi16(x, 5), bl), _mm_set1_epi16(16));
    const __m128i w16_1 = _mm_set1_epi32(0x00010010); // word pairs (16, 1)
    _mm_store_si128((__m128i *)(out->x + i), x);
    _mm_store_si128((__m128i *)(out->b + i), _mm_madd_epi16(_mm_unpacklo_epi16(xh, xl), w16_1));
    _mm_store_si128((__m128i *)(out->b + i + 4), _mm_madd_epi16(_mm_unpackhi_epi16(xh, xl), w16_1));
}

// Sums of box rows at index i: words and two dword halves.
struct SgrBox {
    __m128i s, qlo, qhi;
};
LR_INLINE SgrBox sgr_box_at(const SgrBoxRow *const r, const int i) {
    return {_mm_load_si128((const __m128i *)(r->s + i)), _mm_load_si128((const __m128i *)(r->q + i)),
            _mm_load_si128((const __m128i *)(r->q + i + 4))};
}
LR_INLINE SgrBox sgr_box_add(const SgrBox &a, const SgrBoxRow *const r, const int i) {
    return {_mm_add_epi16(a.s, _mm_load_si128((const __m128i *)(r->s + i))),
            _mm_add_epi32(a.qlo, _mm_load_si128((const __m128i *)(r->q + i))),
            _mm_add_epi32(a.qhi, _mm_load_si128((const __m128i *)(r->q + i + 4)))};
}

// The coefficient loop of sgr_coef_row and sgr_coef_rows3, software-
// pipelined: the lookup and the offsets of one step follow the indexes of
// the next, two independent chains per iteration. zstep(i, sa, sb) gives
// the 16 indexes of step i (bytes) and their two box sums; the low eight
// go to outa at i, the high eight to outb at i + boff.
template <class ZStep>
LR_INLINE void sgr_coef_loop(SgrCoefRow *const outa, SgrCoefRow *const outb, const int boff, const int end,
                             const int step, const SgrCoefConsts &k, const ZStep &zstep) {
    auto finish = [&](const int i, const __m128i z, const __m128i sa,
                      const __m128i sb) __attribute__((always_inline)) {
        const __m128i x8 = sgr_x_lookup(z);
        sgr_put_xb(outa, i, _mm_unpacklo_epi8(x8, _mm_setzero_si128()), sa, k);
        sgr_put_xb(outb, i + boff, _mm_unpackhi_epi8(x8, _mm_setzero_si128()), sb, k);
    };
    __m128i sa, sb, z = zstep(0, sa, sb);
    for (int i = step; i < end; i += step) {
        __m128i na, nb;
        const __m128i nz = zstep(i, na, nb);
        finish(i - step, z, sa, sb);
        z = nz, sa = na, sb = nb;
    }
    finish(end - step, z, sa, sb);
}

// sgr_coef_row: completes the vertical box of radius R from the 2R + 1 box
// rows and writes the raw coefficients of n16 x 16 centres (one lookup per
// 16).
template <typename pixel, int R>
LR_INLINE void sgr_coef_row(SgrCoefRow *const out, const SgrBoxRow *const *const rows,
                            const int n16, const unsigned strength) {
    const SgrCoefConsts k = sgr_coef_consts<R>(strength);
    auto zstep = [&](const int i, __m128i &sa, __m128i &sb) __attribute__((always_inline)) {
        SgrBox a = sgr_box_at(rows[0], i), b = sgr_box_at(rows[0], i + 8);
        for (int r = 1; r < 2 * R + 1; r++) a = sgr_box_add(a, rows[r], i), b = sgr_box_add(b, rows[r], i + 8);
        sa = a.s, sb = b.s;
        return _mm_packus_epi16(sgr_z8<pixel, R>(a.s, a.qlo, a.qhi, k), sgr_z8<pixel, R>(b.s, b.qlo, b.qhi, k));
    };
    sgr_coef_loop(out, out, 8, 16 * n16, 16, k, zstep);
}

// sgr_coef_rows3: two consecutive radius-1 coefficient rows (into outa,
// outb) of nsteps x 8 centres from the four box rows they span; the middle
// pair is summed once, and each lookup serves both rows.
template <typename pixel>
LR_INLINE void sgr_coef_rows3(SgrCoefRow *const outa, SgrCoefRow *const outb,
                              const SgrBoxRow *const *const rows, const int nsteps,
                              const unsigned strength) {
    const SgrCoefConsts k = sgr_coef_consts<1>(strength);
    auto zstep = [&](const int i, __m128i &sa, __m128i &sb) __attribute__((always_inline)) {
        const SgrBox mid = sgr_box_add(sgr_box_at(rows[1], i), rows[2], i);
        const SgrBox a = sgr_box_add(mid, rows[0], i), b = sgr_box_add(mid, rows[3], i);
        sa = a.s, sb = b.s;
        return _mm_packus_epi16(sgr_z8<pixel, 1>(a.s, a.qlo, a.qhi, k), sgr_z8<pixel, 1>(b.s, b.qlo, b.qhi, k));
    };
    sgr_coef_loop(outa, outb, 0, 8 * nsteps, 8, k, zstep);
}

// Eight entries of a row: words and two dword halves.
struct SgrSum {
    __m128i x, blo, bhi;
};
LR_INLINE SgrSum sgr_at(const SgrCoefRow &r, const int c) {
    return {_mm_load_si128((const __m128i *)(r.x + c)), _mm_load_si128((const __m128i *)(r.b + c)),
            _mm_load_si128((const __m128i *)(r.b + c + 4))};
}
LR_INLINE SgrSum sgr_atu(const SgrCoefRow &r, const int c) {
    return {_mm_loadu_si128((const __m128i *)(r.x + c)), _mm_loadu_si128((const __m128i *)(r.b + c)),
            _mm_loadu_si128((const __m128i *)(r.b + c + 4))};
}
LR_INLINE void sgr_put(SgrCoefRow &r, const int c, const SgrSum &v) {
    _mm_store_si128((__m128i *)(r.x + c), v.x);
    _mm_store_si128((__m128i *)(r.b + c), v.blo);
    _mm_store_si128((__m128i *)(r.b + c + 4), v.bhi);
}
LR_INLINE SgrSum sgr_add(const SgrSum &a, const SgrSum &b) {
    return {_mm_add_epi16(a.x, b.x), _mm_add_epi32(a.blo, b.blo), _mm_add_epi32(a.bhi, b.bhi)};
}
LR_INLINE SgrSum sgr_sub(const SgrSum &a, const SgrSum &b) {
    return {_mm_sub_epi16(a.x, b.x), _mm_sub_epi32(a.blo, b.blo), _mm_sub_epi32(a.bhi, b.bhi)};
}
LR_INLINE SgrSum sgr_shl2(const SgrSum &a) {
    return {_mm_slli_epi16(a.x, 2), _mm_slli_epi32(a.blo, 2), _mm_slli_epi32(a.bhi, 2)};
}

// Weighted sums of a raw coefficient row for output columns c .. c + 7
// (raw centres c - 1 .. c + 8): 5-6-5, or 4-4-4 and 3-4-3. The factor sums
// stay below 2^13 (at most 16 x 255 per row).
LR_INLINE SgrSum sgr_w565(const SgrCoefRow &raw, const int c) {
    const SgrSum a = sgr_atu(raw, c), b = sgr_atu(raw, c + 1), d = sgr_atu(raw, c + 2);
    const SgrSum s3 = sgr_add(sgr_add(a, d), b);
    return sgr_add(sgr_add(sgr_shl2(s3), s3), b);
}
LR_INLINE void sgr_w3(const SgrCoefRow &raw, const int c, SgrSum &w444, SgrSum &w343) {
    const SgrSum a = sgr_atu(raw, c), b = sgr_atu(raw, c + 1), d = sgr_atu(raw, c + 2);
    const SgrSum ad = sgr_add(a, d);
    w444 = sgr_shl2(sgr_add(ad, b));
    w343 = sgr_sub(w444, ad);
}

// The filtered difference t = (SB - Sx q) >> SHIFT of eight pixels q; Sx q
// stays below 2^23 (Sx < 2^13, q <= 1023).
template <int SHIFT> LR_INLINE __m128i sgr_diff(const SgrSum &s, const __m128i q) {
    const __m128i lo = _mm_mullo_epi16(s.x, q), hi = _mm_mulhi_epu16(s.x, q);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(s.blo, _mm_unpacklo_epi16(lo, hi)), SHIFT),
                           _mm_srai_epi32(_mm_sub_epi32(s.bhi, _mm_unpackhi_epi16(lo, hi)), SHIFT));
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

// The weights of the output sum: wsingle = the one radius's weight times 16
// (pmulhrsw by it is (wgt t + 1024) >> 11), wpair = (4 w0, 4 w1) pairs.
struct SgrWeights {
    __m128i wsingle, wpair;
};

// Eight output pixels from the source pixels q and the filtered differences.
template <typename pixel, bool U5, bool U3>
LR_INLINE void sgr_put_out(pixel *const out, const __m128i q, const __m128i t5, const __m128i t3,
                           const SgrWeights &wt) {
    __m128i v;
    if (U5 && U3) { // (w0 t5 + w1 t3 + 1024) >> 11
        const __m128i round13 = _mm_set1_epi32(4096);
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(t5, t3), wt.wpair);
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(t5, t3), wt.wpair);
        v = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round13), 13),
                            _mm_srai_epi32(_mm_add_epi32(hi, round13), 13));
    } else { // (wgt t + 1024) >> 11
        v = _mm_mulhrs_epi16(U5 ? t5 : t3, wt.wsingle);
    }
    sgr_store_px(out, _mm_add_epi16(q, v));
}

// The coefficient rows of a stripe, in one record so that every access is
// its base plus a scaled column: the raw coefficients of radius-2 row j + 1
// (raw5) and radius-1 rows j + 1, j + 2 (raw3a, raw3b), and the weighted
// sums carried from one pair of output rows to the next, before output row j
// (j even): the 5-6-5 sums of radius-2 row j - 1 (w565); the 3-4-3 sums of
// radius-1 row j (w343) and those of row j - 1 plus the 4-4-4 sums of row j
// (wpair), all that rows j - 1 and j give output row j.
struct SgrCoefRows {
    SgrCoefRow raw5, raw3a, raw3b, w565, w343, wpair;
};

// Output rows j and j + 1 (j even), eight pixels of each per step, fused
// with the weighted sums of the new raw coefficient rows (radius 2: row j
// takes the 5-6-5 sums of row j + 1 with those of row j - 1, 32 weights,
// row j + 1 those of row j + 1 alone, 16 weights). The carried rows move on
// by two rows, each entry once read. Row j is stored before the sums of
// row j + 1 are formed, which keeps fewer vectors live.
template <typename pixel, bool U5, bool U3>
LR_INLINE void sgr_out_rows(pixel *const out0, pixel *const out1, SgrCoefRows &r, const int nout,
                            const SgrWeights &wt) {
    for (int c = 0; c < 8 * nout; c += 8) {
        const __m128i q0 = sgr_load_px(out0 + c);
        __m128i t5a = _mm_setzero_si128(), t3a = t5a;
        SgrSum n565, a444, a343;
        if (U5) {
            n565 = sgr_w565(r.raw5, c);
            t5a = sgr_diff<9>(sgr_add(n565, sgr_at(r.w565, c)), q0);
        }
        if (U3) {
            sgr_w3(r.raw3a, c, a444, a343);
            t3a = sgr_diff<9>(sgr_add(sgr_at(r.wpair, c), a343), q0);
        }
        sgr_put_out<pixel, U5, U3>(out0 + c, q0, t5a, t3a, wt);
        const __m128i q1 = sgr_load_px(out1 + c);
        __m128i t5b = _mm_setzero_si128(), t3b = t5b;
        if (U5) {
            t5b = sgr_diff<8>(n565, q1);
            sgr_put(r.w565, c, n565);
        }
        if (U3) {
            SgrSum b444, b343;
            const SgrSum up = sgr_add(sgr_at(r.w343, c), a444); // rows j, j + 1
            sgr_w3(r.raw3b, c, b444, b343);
            t3b = sgr_diff<9>(sgr_add(up, b343), q1);
            sgr_put(r.wpair, c, sgr_add(a343, b444));
            sgr_put(r.w343, c, b343);
        }
        sgr_put_out<pixel, U5, U3>(out1 + c, q1, t5b, t3b, wt);
    }
}

// Output row j alone (the last row of an odd stripe, j even).
template <typename pixel, bool U5, bool U3>
LR_INLINE void sgr_out_row(pixel *const out, const SgrCoefRows &r, const int nout, const SgrWeights &wt) {
    for (int c = 0; c < 8 * nout; c += 8) {
        const __m128i q = sgr_load_px(out + c);
        __m128i t5 = _mm_setzero_si128(), t3 = t5;
        if (U5) t5 = sgr_diff<9>(sgr_add(sgr_w565(r.raw5, c), sgr_at(r.w565, c)), q);
        if (U3) {
            SgrSum n444, n343;
            sgr_w3(r.raw3a, c, n444, n343);
            t3 = sgr_diff<9>(sgr_add(sgr_at(r.wpair, c), n343), q);
        }
        sgr_put_out<pixel, U5, U3>(out + c, q, t5, t3, wt);
    }
}

// One stripe. U5: radius 2 (coefficients on odd stripe rows -1, 1, 3 ...),
// U3: radius 1 (every row -1 .. h). Output rows go in pairs (an odd stripe
// ends with one row alone). Each source row's box sums are formed once,
// before the first output row that depends on it is written, so the
// in-place update never overwrites a sample still to be read.
template <typename pixel, bool U5, bool U3>
LR_INLINE void sgr_run(pixel *const dst, const ptrdiff_t stride, const pixel (*const left)[4],
                       const pixel *const lpf, const int w, const int h,
                       const RestorationFilterParams *const params, const unsigned edges) {
    constexpr int RMAX = U5 ? 2 : 1;
    const int nsteps = (w + 1) / 8 + 1, n16 = (nsteps + 1) / 2, nout = (w + 7) / 8;
    // Box-sum rings keyed by source row (keys -2 .. h + 1, consecutive):
    // radius 2 keeps 5 rows, radius 1 keeps 4.
    SgrBoxRow box5[U5 ? 5 : 1], box3[U3 ? 4 : 1];
    SgrCoefRows cr;
    // The radius-2 coefficients run in steps of 16 centres: the last one may
    // read 8 centres past the box sums. The weighted sums of the last step
    // read up to two raw entries past the centres the coefficients cover.
    // Those entries only feed columns from w on.
    if (U5) {
        for (int i = 8 * nsteps; i < 16 * n16; i++)
            for (SgrBoxRow &r : box5) r.s[i] = 0, r.q[i] = 0;
        for (int i = 16 * n16; i < 8 * nout + 8; i++) cr.raw5.x[i] = 0, cr.raw5.b[i] = 0;
    }
    if (U3)
        for (int i = 8 * nsteps; i < 8 * nout + 8; i++)
            cr.raw3a.x[i] = cr.raw3b.x[i] = 0, cr.raw3a.b[i] = cr.raw3b.b[i] = 0;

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
    auto coef5 = [&](const int i) { // row i
        sums_upto(key(i + 2));
        const SgrBoxRow *rows[5];
        for (int r = 0; r < 5; r++) rows[r] = &box5[(key(i - 2 + r) + 2) % 5];
        sgr_coef_row<pixel, 2>(&cr.raw5, rows, n16, params->sgr.s0);
    };
    auto coef3 = [&](const int i) { // rows i and i + 1
        sums_upto(key(i + 2));
        const SgrBoxRow *rows[4];
        for (int r = 0; r < 4; r++) rows[r] = &box3[(key(i - 1 + r) + 2) & 3];
        sgr_coef_rows3<pixel>(&cr.raw3a, &cr.raw3b, rows, nsteps, params->sgr.s1);
    };

    const int wt0 = params->sgr.w0, wt1 = params->sgr.w1;
    const SgrWeights wt = {_mm_set1_epi16((short)((U5 ? wt0 : wt1) * 16)),
                           _mm_set1_epi32((int)(((unsigned)(wt1 * 4) << 16) | ((unsigned)(wt0 * 4) & 0xffff)))};

    // The weighted sums of row -1 (both radii) and row 0 (radius 1).
    if (U5) {
        coef5(-1);
        for (int c = 0; c < 8 * nout; c += 8) sgr_put(cr.w565, c, sgr_w565(cr.raw5, c));
    }
    if (U3) {
        coef3(-1);
        for (int c = 0; c < 8 * nout; c += 8) {
            SgrSum a444, a343, b444, b343;
            sgr_w3(cr.raw3a, c, a444, a343);
            sgr_w3(cr.raw3b, c, b444, b343);
            sgr_put(cr.wpair, c, sgr_add(a343, b444));
            sgr_put(cr.w343, c, b343);
        }
    }
    int j = 0;
    for (; j + 1 < h; j += 2) {
        if (U5) coef5(j + 1);
        if (U3) coef3(j + 1);
        sgr_out_rows<pixel, U5, U3>(lr_row(dst, stride, j), lr_row(dst, stride, j + 1), cr, nout, wt);
    }
    if (j < h) {
        if (U5) coef5(j + 1);
        if (U3) coef3(j + 1); // rows j + 1 and j + 2 (the latter unused)
        sgr_out_row<pixel, U5, U3>(lr_row(dst, stride, j), cr, nout, wt);
    }
}

} // namespace
