// SSSE3 inverse transforms and add, 8-bit samples: the 155 slots of the 8-bit
// table other than the lossless one.
//
// Every routine is a row pass (the lanes carry rows, one 1-D transform per
// lane), the intermediate rounding, a transpose, and a column pass (the lanes
// carry columns) that rounds by (x + 8) >> 4 and adds to the samples with
// unsigned saturation. The word kernels (itx_kernels.h) give the AV1 values
// exactly for conforming blocks; the steps here are chosen so that nothing
// saturates that the AV1 process does not clamp:
// - row passes use the exact (32-bit) last stage of the ADSTs, and identity
//   rows fold the intermediate rounding into forms that cannot overflow;
// - column passes may saturate only values whose residual is at least 1448 in
//   magnitude, which clips the sample to 0 or 255 either way.
// DCT_DCT blocks with eob 0 take the DC-only path; the sizes with a 32- or
// 64-point side skip the rows (columns) from 16 on that eob shows to be zero.
// Coefficients are cleared as they are read; coefficients that eob shows to
// be zero are not read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "itx.h"
#include "x86/itx_kernels.h"
#include "x86/simd_levels.h"

namespace {

// ---- loads, stores and the add to the samples -----------------------------------

QUOLT_ITX_AI V ld(const int16_t *const p) { return _mm_load_si128((const V *)p); }
QUOLT_ITX_AI void zero(int16_t *const p) { _mm_store_si128((V *)p, _mm_setzero_si128()); }
QUOLT_ITX_AI V ld_zero(int16_t *const p) {
    const V v = ld(p);
    zero(p);
    return v;
}

QUOLT_ITX_AI V load4(const uint8_t *const p) {
    int32_t w;
    memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(w);
}
QUOLT_ITX_AI void store4(uint8_t *const p, const V v) {
    const int32_t w = _mm_cvtsi128_si32(v);
    memcpy(p, &w, 4);
}

// Residual (row 0 | row 1) added to two rows of 4 samples.
QUOLT_ITX_AI void add_4x2(uint8_t *const dst, const ptrdiff_t stride, const V r) {
    const V z = _mm_setzero_si128();
    const V p = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load4(dst), load4(dst + stride)), z);
    const V s = _mm_packus_epi16(_mm_add_epi16(p, r), z);
    store4(dst, s);
    store4(dst + stride, _mm_srli_si128(s, 4));
}
// Residual row r added to 8 samples.
QUOLT_ITX_AI void add_8(uint8_t *const dst, const V r) {
    const V z = _mm_setzero_si128();
    const V p = _mm_unpacklo_epi8(_mm_loadl_epi64((const V *)dst), z);
    _mm_storel_epi64((V *)dst, _mm_packus_epi16(_mm_add_epi16(p, r), z));
}
// Residual (lo, hi) added to 16 samples at a 16-byte aligned address.
QUOLT_ITX_AI void add_16(uint8_t *const dst, const V lo, const V hi) {
    const V z = _mm_setzero_si128();
    const V p = _mm_load_si128((const V *)dst);
    const V a = _mm_add_epi16(_mm_unpacklo_epi8(p, z), lo);
    const V b = _mm_add_epi16(_mm_unpackhi_epi8(p, z), hi);
    _mm_store_si128((V *)dst, _mm_packus_epi16(a, b));
}

// ---- DC-only path --------------------------------------------------------------

// DCT_DCT with eob 0: one value for the whole block, from coefficient 0 by
// the DC gains of both DCTs and the roundings; coefficients 0 and 1 cleared
// (1 is zero already). Each multiply-high of the chain (by 2896 * 8, then by
// 16384 or 8192, by 2896 * 8 and by 2048) is exact as the integer form used
// here, (x * 181 + 128) >> 8, (x + 1) >> 1 or (x + 2) >> 2, and the last two
// together (x * 181 + 2176) >> 12; nested roundings by powers of two merge
// into one. clip(p + dc, 0, 255) is formed as two unsigned saturating byte
// steps by clip(dc, 0, 255) and clip(-dc, 0, 255), one of them zero. Rows of
// 16 samples and more as aligned vectors.
template <int W, int H> QUOLT_ITX_AI void dc_only(uint8_t *dst, const ptrdiff_t stride,
                                                  int16_t *const coeff) {
    int dc = coeff[0];
    const int32_t z = 0;
    memcpy(coeff, &z, 4);
    constexpr int shift = size_shift(W, H);
    if constexpr (size_rect2(W, H)) dc = (dc * 181 + 128) >> 8;
    // (x * 181 + 128) >> 8, then (x + rnd) >> shift, in one rounding.
    dc = (dc * 181 + 128 + (((1 << shift) >> 1) << 8)) >> (8 + shift);
    dc = (dc * 181 + 128 + 2048) >> 12;
    const V w = _mm_set1_epi16((int16_t)dc);
    const V up = _mm_packus_epi16(w, w);
    const V neg = _mm_sub_epi16(_mm_setzero_si128(), w);
    const V down = _mm_packus_epi16(neg, neg);
    auto add = [&](const V p) { return _mm_subs_epu8(_mm_adds_epu8(p, up), down); };
    if constexpr (W == 4) {
        for (int y = 0; y < H; y += 4, dst += 4 * stride) {
            const V p01 = _mm_unpacklo_epi32(load4(dst), load4(dst + stride));
            const V p23 = _mm_unpacklo_epi32(load4(dst + 2 * stride), load4(dst + 3 * stride));
            const V r = add(_mm_unpacklo_epi64(p01, p23));
            store4(dst, r);
            store4(dst + stride, _mm_srli_si128(r, 4));
            store4(dst + 2 * stride, _mm_srli_si128(r, 8));
            store4(dst + 3 * stride, _mm_srli_si128(r, 12));
        }
    } else if constexpr (W == 8) {
        for (int y = 0; y < H; y += 2, dst += 2 * stride) {
            const V r = add(_mm_unpacklo_epi64(_mm_loadl_epi64((const V *)dst),
                                               _mm_loadl_epi64((const V *)(dst + stride))));
            _mm_storel_epi64((V *)dst, r);
            _mm_storel_epi64((V *)(dst + stride), _mm_unpackhi_epi64(r, r));
        }
    } else {
        for (int y = 0; y < H; y++, dst += stride)
            for (int x = 0; x < W; x += 16)
                _mm_store_si128((V *)(dst + x), add(_mm_load_si128((const V *)(dst + x))));
    }
}

// ---- the 4x16 identity row pass ---------------------------------------------------

// The 4x16 identity row pass with its shift of 1: (IDENTITY4(x) + 1) >> 1 as
// the average of x and t = (x * 1697 + 2048) >> 12, which never saturates:
// the unsigned average of the two patterns is the signed one when x and t
// share a sign, which fails only for x = -1 (t = 0), whose result is 0.
QUOLT_ITX_AI V identity4_shift1(const V x) {
    const V t = mh<13576>(x);
    const V minus1 = _mm_cmpeq_epi16(x, _mm_set1_epi16(-1));
    return _mm_andnot_si128(minus1, _mm_avg_epu16(x, t));
}

// ---- 4x4, 4x8, 8x4, 4x16, 16x4 ------------------------------------------------------

template <Kind R, Kind C> QUOLT_ITX_AI void itx_4x4(uint8_t *dst, const ptrdiff_t stride,
                                                    int16_t *const coeff) {
    V v[2] = {ld_zero(coeff), ld_zero(coeff + 8)};
    tx4_4lane<R>(v);  // (o0 | o1), (o2 | o3): output k is column k, lanes rows
    const V a = _mm_unpacklo_epi16(v[0], v[1]), b = _mm_unpackhi_epi16(v[0], v[1]);
    v[0] = _mm_unpacklo_epi16(a, b), v[1] = _mm_unpackhi_epi16(a, b);
    tx4_4lane<C>(v);
    add_4x2(dst, stride, mh<2048>(v[0]));
    add_4x2(dst + 2 * stride, stride, mh<2048>(v[1]));
}

template <Kind R, Kind C> QUOLT_ITX_AI void itx_4x8(uint8_t *dst, const ptrdiff_t stride,
                                                    int16_t *const coeff) {
    V v[4];
    for (int i = 0; i < 4; i++) v[i] = mh<23168>(ld_zero(coeff + 8 * i));
    tx4_8lane<R>(v);
    iadst_4x8_pass1_end(v);  // (row 0 | row 1) to (row 6 | row 7)
    V r[4];
    col_8_4lane<C>(v, r);
    for (int i = 0; i < 4; i++) add_4x2(dst + 2 * i * stride, stride, r[i]);
}

template <Kind R, Kind C> QUOLT_ITX_AI void itx_8x4(uint8_t *dst, const ptrdiff_t stride,
                                                    int16_t *const coeff) {
    V v[4];  // (column 2i | column 2i + 1), four rows each
    for (int i = 0; i < 4; i++) v[i] = mh<23168>(ld_zero(coeff + 8 * i));
    if constexpr (R == k_dct) {
        idct_4x8_main(v);
        v[1] = swap_halves(v[1]), v[3] = swap_halves(v[3]);
    } else if constexpr (R == k_identity) {
        for (int i = 0; i < 4; i++) v[i] = adds(v[i], v[i]);
    } else {
        v[0] = swap_halves(v[0]), v[1] = swap_halves(v[1]);
        iadst_4x8_main(v);
        // The odd outputs come negated and no rounding follows: 0 - x.
        const V z = _mm_setzero_si128();
        for (int i = 0; i < 4; i++)
            v[i] = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(subs(z, v[i])),
                                                _mm_castsi128_pd(v[i])));
        if constexpr (R == k_flipadst) {
            const V a = swap_halves(v[3]), b = swap_halves(v[2]);
            const V c = swap_halves(v[1]), d = swap_halves(v[0]);
            v[0] = a, v[1] = b, v[2] = c, v[3] = d;
        }
    }
    transpose_8x4(v);  // rows 0 to 3
    tx4_8lane<C>(v);
    for (int i = 0; i < 4; i++) add_8(dst + i * stride, mh<2048>(v[i]));
}

// 4x16 and 16x4 run a first pass per row transform and a second pass per
// column transform, with the intermediate in eight vectors between them.
template <Kind R> QUOLT_NOINLINE void itx_4x16_pass1(int16_t *const coeff, V *const v) {
    // v[k] = (row 2k | row 2k + 1)
    for (int h = 0; h < 2; h++) {
        V c[4];
        for (int x = 0; x < 4; x++) c[x] = ld_zero(coeff + 16 * x + 8 * h);
        if constexpr (R == k_identity) {
            for (int x = 0; x < 4; x++) c[x] = identity4_shift1(c[x]);
        } else {
            tx4_8lane<R>(c);
            for (int x = 0; x < 4; x++) c[x] = mh<16384>(c[x]);
        }
        iadst_4x8_pass1_end(c);
        for (int j = 0; j < 4; j++) v[4 * h + j] = c[j];
    }
}
template <Kind C> QUOLT_NOINLINE void itx_4x16_pass2(V *const v, uint8_t *dst,
                                                     const ptrdiff_t stride) {
    tx16_4lane<C, 2048, false>(v);
    for (int j = 0; j < 8; j++) add_4x2(dst + 2 * j * stride, stride, v[j]);
}
template <Kind R, Kind C> QUOLT_ITX_AI void itx_4x16(uint8_t *dst, const ptrdiff_t stride,
                                                     int16_t *const coeff) {
    alignas(16) V v[8];
    itx_4x16_pass1<R>(coeff, v);
    itx_4x16_pass2<C>(v, dst, stride);
}

template <Kind R> QUOLT_NOINLINE void itx_16x4_pass1(int16_t *const coeff, V *const v) {
    // (column 2k | column 2k + 1), four rows each, into rows 0 to 3 of
    // columns 0 to 7 (v[0..3]) and of columns 8 to 15 (v[4..7])
    for (int k = 0; k < 8; k++) v[k] = ld_zero(coeff + 8 * k);
    tx16_4lane<R, 16384, true>(v);
    transpose_8x4(v);
    transpose_8x4(v + 4);
}
template <Kind C> QUOLT_NOINLINE void itx_16x4_pass2(V *const v, uint8_t *dst,
                                                     const ptrdiff_t stride) {
    tx4_8lane<C>(v);
    tx4_8lane<C>(v + 4);
    for (int i = 0; i < 4; i++) add_16(dst + i * stride, mh<2048>(v[i]), mh<2048>(v[4 + i]));
}
template <Kind R, Kind C> QUOLT_ITX_AI void itx_16x4(uint8_t *dst, const ptrdiff_t stride,
                                                     int16_t *const coeff) {
    alignas(16) V v[8];
    itx_16x4_pass1<R>(coeff, v);
    itx_16x4_pass2<C>(v, dst, stride);
}

// ---- the eight-lane sizes: both sides 8 or more --------------------------------------

// Row transform of one strip of eight rows (the lanes): in(k) gives column k
// of the strip (k < nc, how many leading columns may be non-zero; the 2:1
// pre-scale done), out v[k] = column k of the intermediate, rounded by the
// size's shift of 1 or 2: m = 16384 or 8192 in every lane, mh(x, m) =
// (x + 1) >> 1 or (x + 2) >> 2. k < W.
template <int W, Kind R, int nc, typename In>
QUOLT_ITX_AI void row_1d(V *const v, In &&in, const V m) {
    if constexpr (R == k_dct) {
        idct_in<W, nc>(v, in);
        for (int k = 0; k < W; k++) v[k] = mhv(v[k], m);
    } else if constexpr (R == k_identity) {
        static_assert(W == 8 || W == 16, "identity rows of 8 or 16");
        if constexpr (W == 8) {
            for (int k = 0; k < 8; k++) v[k] = in(k);  // (2x + 1) >> 1 = x
        } else if (_mm_movemask_epi8(_mm_cmpeq_epi16(m, kw<16384>()))) {
            // (2x + t + 1) >> 1, clipped as the intermediate is
            for (int k = 0; k < 16; k++) {
                const V x = in(k);
                v[k] = adds(x, mh<16384>(mh<27152>(x)));
            }
        } else {
            // (2x + t + 2) >> 2, exact as an average (x and t >> 1 share a sign)
            for (int k = 0; k < 16; k++) {
                const V x = in(k);
                v[k] = _mm_avg_epu16(x, _mm_srai_epi16(mh<27152>(x), 1));
            }
        }
    } else {
        adst_n<W, false, R == k_flipadst>(v, in, m);
    }
}

// The intermediate of a block: W / 8 column groups of hc = min(H, 32) rows
// of eight values, group g at t + g * hc.
//
// Row pass of strip s: loads and clears its coded columns (column k at
// coeff + k * hc), pre-scales them for 2:1 blocks, transforms, rounds by m
// (row_1d) and transposes into the intermediate.
template <int W, Kind R, int nc>
QUOLT_ITX_AI void row_strip(int16_t *const coeff, const int hc, const int s, V *const t,
                            const bool rect2, const V m) {
    V v[W];
    row_1d<W, R, nc>(
        v,
        [&](const int k) __attribute__((always_inline)) {
            const V x = ld_zero(coeff + k * hc + 8 * s);
            return rect2 ? mh<23168>(x) : x;
        },
        m);
    for (int g = 0; g < W / 8; g++) {
        idct_8x8_pass1_end3(v + 8 * g);
        for (int i = 0; i < 8; i++) t[g * hc + 8 * s + i] = v[8 * g + i];
    }
}
template <int W, Kind R, int nc>
QUOLT_NOINLINE void row_strip_call(int16_t *const coeff, const int hc, const int s, V *const t,
                                   const bool rect2, const V m) {
    row_strip<W, R, nc>(coeff, hc, s, t, rect2, m);
}

// Column pass of one group: transforms, rounds and adds to its eight columns.
template <int H, Kind C, int nr> QUOLT_ITX_AI void col_group(const V *const rows, uint8_t *dst,
                                                             const ptrdiff_t stride) {
    V v[H];
    col_1d<H, C, nr>(v, [&](const int r) __attribute__((always_inline)) { return rows[r]; });
    for (int r = 0; r < H; r++, dst += stride) add_8(dst, v[r]);
}
template <int H, Kind C, int nr>
QUOLT_NOINLINE void col_group_call(const V *const rows, uint8_t *dst, const ptrdiff_t stride) {
    col_group<H, C, nr>(rows, dst, stride);
}

// First eob at which rows (columns) 16 and beyond of a 32-point side may be
// non-zero: the first positions of the size's scan there.
constexpr int first_eob_row16(const int w, const int h) {
    return h < 32 ? 0 : w == 8 ? 107 : w == 16 ? 151 : 136;
}
constexpr int first_eob_col16(const int w, const int h) {
    return w < 32 ? 0 : h == 8 ? 107 : h == 16 ? 151 : 152;
}

// Both passes. 8x8 keeps the intermediate in vectors (one function); larger
// blocks run each strip and each group through a routine shared by the
// sizes and types with the same pass.
template <int W, int H, Kind R, Kind C, int nr, int nc>
QUOLT_ITX_AI void itx_2d_with(uint8_t *dst, const ptrdiff_t stride, int16_t *const coeff) {
    constexpr int hc = imin_c(H, 32);
    constexpr bool rect2 = size_rect2(W, H);
    constexpr int shift = size_shift(W, H);
    alignas(16) V t[W / 8 * hc];
    const V m = shift == 1 ? kw<16384>() : kw<8192>();
    if constexpr (W * H <= 64) {
        row_strip<W, R, nc>(coeff, hc, 0, t, rect2, m);
        col_group<H, C, nr>(t, dst, stride);
    } else {
        for (int s = 0; s < nr / 8; s++) row_strip_call<W, R, nc>(coeff, hc, s, t, rect2, m);
        for (int g = 0; g < W / 8; g++) col_group_call<H, C, nr>(t + g * hc, dst + 8 * g, stride);
    }
}

template <int W, int H, Kind R, Kind C>
QUOLT_ITX_AI void itx_2d(uint8_t *dst, const ptrdiff_t stride, int16_t *const coeff,
                         const int eob) {
    constexpr int hc = imin_c(H, 32), wc = imin_c(W, 32);
    constexpr int r16 = first_eob_row16(W, H), c16 = first_eob_col16(W, H);
    if constexpr (hc == 32 && wc == 32) {
        if (eob < r16)  // r16 < c16: columns 16 on are zero as well
            itx_2d_with<W, H, R, C, 16, 16>(dst, stride, coeff);
        else if (eob < c16)
            itx_2d_with<W, H, R, C, 32, 16>(dst, stride, coeff);
        else
            itx_2d_with<W, H, R, C, 32, 32>(dst, stride, coeff);
    } else if constexpr (hc == 32) {
        if (eob < r16)
            itx_2d_with<W, H, R, C, 16, wc>(dst, stride, coeff);
        else
            itx_2d_with<W, H, R, C, 32, wc>(dst, stride, coeff);
    } else if constexpr (wc == 32) {
        if (eob < c16)
            itx_2d_with<W, H, R, C, hc, 16>(dst, stride, coeff);
        else
            itx_2d_with<W, H, R, C, hc, 32>(dst, stride, coeff);
    } else {
        (void)eob;
        itx_2d_with<W, H, R, C, hc, wc>(dst, stride, coeff);
    }
}

// ---- identity transforms of the sizes with a 32-point side ---------------------------

// Every value on its own: 8x8 tiles of coefficients, each scaled, transposed,
// scaled again and added to the tile of samples at its place. eob decides
// which tiles can hold non-zero coefficients; the others are not touched.
template <int W, int H> QUOLT_ITX_AI void identity_tile(uint8_t *dst, const ptrdiff_t stride,
                                                  int16_t *const coeff, const int g, const int s) {
    constexpr int hc = imin_c(H, 32);
    V v[8];
    for (int k = 0; k < 8; k++) {
        V c = ld_zero(coeff + (8 * g + k) * hc + 8 * s);
        if constexpr (W == 8) {
            c = adds(c, kw<5>());  // 8x32: (c + 5) >> 3
        } else if constexpr (H == 8) {
            c = mh<4096>(c);  // 32x8: (c + 4) >> 3
        } else if constexpr (W == 16) {
            c = mh<23168>(c);  // 16x32: the row identity16 and its (x + 1) >> 1
            c = adds(c, mh<16384>(mh<27152>(c)));
        } else if constexpr (H == 16) {
            c = mh<23168>(c);  // 32x16: row x4 and (x + 1) >> 1
            c = adds(c, c);
        }
        v[k] = c;
    }
    idct_8x8_pass1_end3(v);
    dst += 8 * s * stride + 8 * g;
    for (int i = 0; i < 8; i++, dst += stride) {
        V x = v[i];
        if constexpr (W == 8) {
            x = _mm_srai_epi16(x, 3);
        } else if constexpr (W == 16 || W == H) {
            x = mh<8192>(x);  // column x4 and (x + 8) >> 4: (x + 2) >> 2
        } else if constexpr (H == 16) {
            x = mh<2048>(adds(adds(x, x), mh<27152>(x)));  // column identity16
        }
        add_8(dst, x);
    }
}

template <int W, int H>
QUOLT_NOINLINE void identity32(uint8_t *dst, const ptrdiff_t stride, int16_t *const coeff,
                               const int eob) {
    int groups, strips;
    if constexpr (W == 8) {
        groups = 1, strips = eob < 107 ? 2 : 4;
    } else if constexpr (H == 8) {
        groups = eob < 107 ? 2 : 4, strips = 1;
    } else if constexpr (W == 16) {
        groups = 2, strips = 1 + (eob >= 43) + (eob >= 150) + (eob >= 278);
    } else if constexpr (H == 16) {
        groups = eob < 44 ? 1 : eob < 151 ? 2 : 4, strips = 2;
    } else {
        groups = strips = eob < 136 ? 2 : 4;
    }
    for (int g = 0; g < groups; g++)
        for (int s = 0; s < strips; s++) identity_tile<W, H>(dst, stride, coeff, g, s);
}

// ---- the routine of a slot -----------------------------------------------------------

template <int W, int H, Kind R, Kind C>
QUOLT_ITX_AI void inv_txfm_add(uint8_t *dst, const ptrdiff_t stride, int16_t *const coeff,
                               const int eob) {
    if constexpr (R == k_dct && C == k_dct) {
        if (!eob) return dc_only<W, H>(dst, stride, coeff);
    }
    if constexpr ((W >= 32 || H >= 32) && R == k_identity) {
        identity32<W, H>(dst, stride, coeff, eob);
    } else if constexpr (W == 4 && H == 4) {
        itx_4x4<R, C>(dst, stride, coeff);
    } else if constexpr (W == 4 && H == 8) {
        itx_4x8<R, C>(dst, stride, coeff);
    } else if constexpr (W == 8 && H == 4) {
        itx_8x4<R, C>(dst, stride, coeff);
    } else if constexpr (W == 4 && H == 16) {
        itx_4x16<R, C>(dst, stride, coeff);
    } else if constexpr (W == 16 && H == 4) {
        itx_16x4<R, C>(dst, stride, coeff);
    } else {
        itx_2d<W, H, R, C>(dst, stride, coeff, eob);
    }
}

} // namespace

#define QUOLT_ITX_DEFINE_SSSE3(row, col, type, has_dconly, size, w, h, shift)                   \
    void quolt_inv_txfm_add_##row##_##col##_##w##x##h##_8bpc_ssse3(                               \
        uint8_t *dst, ptrdiff_t stride, int16_t *coeff, int eob, int bitdepth_max) {              \
        (void)bitdepth_max;                                                                       \
        static_assert(size_shift(w, h) == shift, "the portable kernel's rounding");               \
        inv_txfm_add<w, h, k_##row, k_##col>(dst, stride, coeff, eob);                            \
    }
QUOLT_ITX_SLOTS(QUOLT_ITX_DEFINE_SSSE3)
#undef QUOLT_ITX_DEFINE_SSSE3

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
#define QUOLT_ITX_LEVEL(row, col, type, has_dconly, size, w, h, shift) \
    QUOLT_SIMD_LEVEL(quolt_inv_txfm_add_##row##_##col##_##w##x##h##_8bpc_ssse3);
    QUOLT_ITX_SLOTS(QUOLT_ITX_LEVEL)
#undef QUOLT_ITX_LEVEL
}
