// SSSE3 intra prediction for 16-bit samples (10 and 12 bits): every filled
// slot of the 16-bit intra table but zone 2, which stays portable.
//
// Samples are words, 8 to a vector, at most 4095; sums that can pass 16 bits
// are formed in 32-bit lanes, and each routine says why the others cannot
// overflow. The edge is read only at the samples the portable kernel reads
// (ipred.h); zones 1 and 3 first copy it into stack buffers padded on both
// sides. Nothing needs any alignment.
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ipred.h"
#include "tables.h"
#include "simd_levels.h"

// The routines read the tables below with whole-vector loads: 16 taps a
// load, four weight pairs a load.
static_assert(sizeof(quolt_filter_intra_taps[0]) == 64, "filter-intra taps: four 16-byte groups");
static_assert(sizeof(quolt_smooth_weights_1d_16bpc) == 256 && sizeof(quolt_smooth_weights_2d_16bpc) == 512 &&
                  sizeof(quolt_smooth_weights_2d_16bpc[0]) == 4,
              "16-bit smooth weights: 128 words, 128 word pairs");

namespace {

using u16 = uint16_t;

// ---- loads and stores (p: samples) -------------------------------------------

inline __m128i load4px(const u16 *const p) { return _mm_loadl_epi64((const __m128i *)p); }
inline __m128i load8px(const u16 *const p) { return _mm_loadu_si128((const __m128i *)p); }
inline void store4px(u16 *const p, const __m128i v) { _mm_storel_epi64((__m128i *)p, v); }
inline void store4px_hi(u16 *const p, const __m128i v) { store4px(p, _mm_unpackhi_epi64(v, v)); }
inline void store8px(u16 *const p, const __m128i v) { _mm_storeu_si128((__m128i *)p, v); }

inline u16 *next_row(u16 *const p, const ptrdiff_t stride) {
    return (u16 *)((uint8_t *)p + stride);
}

// Four rows of four samples: the halves of a, then of b. Returns the row
// after them.
inline u16 *store4px_rows(u16 *dst, const ptrdiff_t stride, const __m128i a, const __m128i b) {
    store4px(dst, a);
    dst = next_row(dst, stride);
    store4px_hi(dst, a);
    dst = next_row(dst, stride);
    store4px(dst, b);
    dst = next_row(dst, stride);
    store4px_hi(dst, b);
    return next_row(dst, stride);
}

// Copies n samples (a multiple of 4), reading exactly src[0 .. n - 1].
inline void copy_px(u16 *const dst, const u16 *const src, const int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) store8px(dst + i, load8px(src + i));
    if (i < n) store4px(dst + i, load4px(src + i));
}

// dst[k] = src_end[-1 - k] for k < n (a multiple of 4), reading exactly
// src_end[-n .. -1].
inline void copy_px_reversed(u16 *const dst, const u16 *const src_end, const int n) {
    const __m128i rev8 = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    const __m128i rev4 = _mm_setr_epi8(6, 7, 4, 5, 2, 3, 0, 1, 6, 7, 4, 5, 2, 3, 0, 1);
    int i = 0;
    for (; i + 8 <= n; i += 8) store8px(dst + i, _mm_shuffle_epi8(load8px(src_end - i - 8), rev8));
    if (i < n) store4px(dst + i, _mm_shuffle_epi8(load4px(src_end - i - 4), rev4));
}

// Writes v (a broadcast sample) into n >= 1 samples from p, whole vectors, so
// up to 7 samples more.
inline void pad_px(u16 *const p, const int n, const __m128i v) {
    for (int i = 0; i < n; i += 8) store8px(p + i, v);
}

inline __m128i splat16(const int v) { return _mm_set1_epi16((int16_t)v); }

// ---- rows of a block ------------------------------------------------------------

template <int W>
inline void fill_rows(u16 *dst, const ptrdiff_t stride, const int h, const __m128i *const row) {
    for (int y = 0; y < h; y += 4) {
        for (int r = 0; r < 4; r++, dst = next_row(dst, stride)) {
            if constexpr (W == 4) {
                store4px(dst, row[0]);
            } else {
                for (int i = 0; i < W / 8; i++) store8px(dst + 8 * i, row[i]);
            }
        }
    }
}

inline void fill_block(u16 *const dst, const ptrdiff_t stride, const int w, const int h,
                       const __m128i *const row) {
    switch (w) {
    case 4: fill_rows<4>(dst, stride, h, row); break;
    case 8: fill_rows<8>(dst, stride, h, row); break;
    case 16: fill_rows<16>(dst, stride, h, row); break;
    case 32: fill_rows<32>(dst, stride, h, row); break;
    default: fill_rows<64>(dst, stride, h, row); break;
    }
}

inline void splat_block(u16 *const dst, const ptrdiff_t stride, const int w, const int h,
                        const int v) {
    const __m128i s = splat16(v);
    const __m128i row[8] = {s, s, s, s, s, s, s, s};
    fill_block(dst, stride, w, h, row);
}

// ---- DC values ------------------------------------------------------------------

// The sum of n samples (4 .. 64) from p in 32-bit lanes: word lanes added
// first (at most 8 samples of 4095 a lane), then paired into dwords.
inline __m128i sum_px(const u16 *const p, const int n) {
    const __m128i ones = splat16(1);
    if (n == 4) return _mm_madd_epi16(load4px(p), ones);
    __m128i s = load8px(p);
    for (int i = 8; i < n; i += 8) s = _mm_add_epi16(s, load8px(p + i));
    return _mm_madd_epi16(s, ones);
}

inline unsigned fold_sum(const __m128i s) {
    const __m128i t = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
    return (unsigned)_mm_cvtsi128_si32(_mm_add_epi32(t, _mm_srli_si128(t, 4)));
}

// (sum of both edges + (w + h) / 2) / (w + h) as the portable kernel: a shift
// by the power-of-two part of w + h, then for 2:1 and 4:1 blocks the
// reciprocal multiply by 0xAAAB or 0x6667 and the shift by 17 (the shifted
// sum is at most 5 x 4095, the product fits 32 bits).
inline unsigned dc_both(const u16 *const tl, const int w, const int h) {
    const unsigned s = fold_sum(_mm_add_epi32(sum_px(tl + 1, w), sum_px(tl - h, h)));
    unsigned dc = (s + (unsigned)((w + h) >> 1)) >> __builtin_ctz((unsigned)(w + h));
    if (w != h) dc = (dc * (w > 2 * h || h > 2 * w ? 0x6667u : 0xAAABu)) >> 17;
    return dc;
}

inline unsigned dc_one(const u16 *const p, const int n) {
    return (fold_sum(sum_px(p, n)) + (unsigned)(n >> 1)) >> __builtin_ctz((unsigned)n);
}

// ---- smooth ---------------------------------------------------------------------

// Four weights (w << 7) of the 1-D table from index i, each as a dword of two
// copies: dword k for index i + k.
inline __m128i weights4(const int i) {
    const __m128i w = load4px(&quolt_smooth_weights_1d_16bpc[i]);
    return _mm_unpacklo_epi16(w, w);
}

inline __m128i dword_bcast(const __m128i v, const int k) {
    switch (k) {
    case 0: return _mm_shuffle_epi32(v, 0x00);
    case 1: return _mm_shuffle_epi32(v, 0x55);
    case 2: return _mm_shuffle_epi32(v, 0xaa);
    default: return _mm_shuffle_epi32(v, 0xff);
    }
}

// out = bottom + mulhrs(top - bottom, w_y << 7) = bottom + (((top - bottom)
// w_y + 128) >> 8), the portable (w_y top + (256 - w_y) bottom + 128) >> 8
// (256 bottom divides exactly); top - bottom fits a word.
template <int W>
void smooth_v_w(u16 *dst, const ptrdiff_t stride, const u16 *const tl, const int h) {
    const __m128i bottom = splat16(tl[-h]);
    constexpr int N = W >= 8 ? W / 8 : 1;
    __m128i d[N];
    if constexpr (W == 4) {
        const __m128i t = _mm_sub_epi16(load4px(tl + 1), bottom);
        d[0] = _mm_unpacklo_epi64(t, t);
    } else {
        for (int i = 0; i < N; i++) d[i] = _mm_sub_epi16(load8px(tl + 1 + 8 * i), bottom);
    }
    for (int y = 0; y < h; y += 4) {
        const __m128i w2 = weights4(h + y);
        if constexpr (W == 4) {
            const __m128i r01 = _mm_add_epi16(bottom, _mm_mulhrs_epi16(d[0], _mm_unpacklo_epi32(w2, w2)));
            const __m128i r23 = _mm_add_epi16(bottom, _mm_mulhrs_epi16(d[0], _mm_unpackhi_epi32(w2, w2)));
            dst = store4px_rows(dst, stride, r01, r23);
        } else {
            for (int r = 0; r < 4; r++, dst = next_row(dst, stride)) {
                const __m128i wr = dword_bcast(w2, r);
                for (int i = 0; i < N; i++)
                    store8px(dst + 8 * i, _mm_add_epi16(bottom, _mm_mulhrs_epi16(d[i], wr)));
            }
        }
    }
}

// out = right + mulhrs(left - right, w_x << 7).
template <int W>
void smooth_h_w(u16 *dst, const ptrdiff_t stride, const u16 *const tl, const int h) {
    const __m128i right = splat16(tl[W]);
    constexpr int N = W >= 8 ? W / 8 : 1;
    __m128i wx[N];
    if constexpr (W == 4) {
        const __m128i t = load4px(&quolt_smooth_weights_1d_16bpc[4]);
        wx[0] = _mm_unpacklo_epi64(t, t);
    } else {
        for (int i = 0; i < N; i++) wx[i] = load8px(&quolt_smooth_weights_1d_16bpc[W + 8 * i]);
    }
    for (int y = 0; y < h; y += 4) {
        // Lanes 0..3: left[y + 3] .. left[y], less right; dword k: lane k twice.
        const __m128i l = _mm_sub_epi16(load4px(tl - 4 - y), right);
        const __m128i l2 = _mm_unpacklo_epi16(l, l);
        if constexpr (W == 4) {
            const __m128i r01 = _mm_add_epi16(right, _mm_mulhrs_epi16(_mm_shuffle_epi32(l2, 0xaf), wx[0]));
            const __m128i r23 = _mm_add_epi16(right, _mm_mulhrs_epi16(_mm_shuffle_epi32(l2, 0x05), wx[0]));
            dst = store4px_rows(dst, stride, r01, r23);
        } else {
            for (int r = 0; r < 4; r++, dst = next_row(dst, stride)) {
                const __m128i dr = dword_bcast(l2, 3 - r);
                for (int i = 0; i < N; i++)
                    store8px(dst + 8 * i, _mm_add_epi16(right, _mm_mulhrs_epi16(dr, wx[i])));
            }
        }
    }
}

// Both directions in 32-bit lanes: the multiply-adds of (top, bottom) with
// (w_y, 256 - w_y) and of (left, right) with (w_x, 256 - w_x) give s = w_y top
// + (256 - w_y) bottom + w_x left + (256 - w_x) right (at most 512 x 4095);
// out = ((s >> 8) + 1) >> 1 = (s + 256) >> 9, the last step a rounding
// average with zero after the pack (s >> 8 is at most 8190).
template <int W>
void smooth_w(u16 *dst, const ptrdiff_t stride, const u16 *const tl, const int h) {
    const __m128i z = _mm_setzero_si128();
    const __m128i bottom = splat16(tl[-h]), right = splat16(tl[W]);
    // Per group of four columns: (top, bottom) pairs and the (w_x, 256 - w_x)
    // pairs.
    constexpr int N = W / 4;
    __m128i tb[N], wx[N];
    for (int i = 0; i < N; i++) {
        tb[i] = _mm_unpacklo_epi16(load4px(tl + 1 + 4 * i), bottom);
        wx[i] = _mm_loadu_si128((const __m128i *)quolt_smooth_weights_2d_16bpc[W + 4 * i]);
    }
    for (int y = 0; y < h; y += 4) {
        // Four rows: their (w_y, 256 - w_y) pairs (dword k: row y + k) and
        // (left, right) pairs (dword k: row y + 3 - k).
        const __m128i wy4 = _mm_loadu_si128((const __m128i *)quolt_smooth_weights_2d_16bpc[h + y]);
        const __m128i lr4 = _mm_unpacklo_epi16(load4px(tl - 4 - y), right);
        for (int r = 0; r < 4; r++, dst = next_row(dst, stride)) {
            const __m128i wy = dword_bcast(wy4, r), lr = dword_bcast(lr4, 3 - r);
            for (int i = 0; i < N; i += 2) {
                const __m128i s0 = _mm_add_epi32(_mm_madd_epi16(tb[i], wy), _mm_madd_epi16(lr, wx[i]));
                if constexpr (W == 4) {
                    const __m128i o = _mm_srli_epi32(s0, 8);
                    store4px(dst, _mm_avg_epu16(_mm_packs_epi32(o, o), z));
                } else {
                    const __m128i s1 =
                        _mm_add_epi32(_mm_madd_epi16(tb[i + 1], wy), _mm_madd_epi16(lr, wx[i + 1]));
                    const __m128i o = _mm_packs_epi32(_mm_srli_epi32(s0, 8), _mm_srli_epi32(s1, 8));
                    store8px(dst + 4 * i, _mm_avg_epu16(o, z));
                }
            }
        }
    }
}

// ---- Paeth ------------------------------------------------------------------------

// In word lanes (every difference within 2 x 4095): with tc = t - c (given),
// dl = |t - c| (given), b = tc + l: dtl = |b - c| = |t + l - 2c|, dt = |b - t| =
// |l - c|; m = min(dtl, dt); the top where dt == m else the corner, and the
// left where dl <= m.
inline __m128i paeth16(const __m128i t, const __m128i tc, const __m128i dl, const __m128i l,
                       const __m128i c) {
    const __m128i b = _mm_add_epi16(tc, l);
    const __m128i dtl = _mm_abs_epi16(_mm_sub_epi16(b, c));
    const __m128i dt = _mm_abs_epi16(_mm_sub_epi16(b, t));
    const __m128i m = _mm_min_epi16(dtl, dt);
    const __m128i is_t = _mm_cmpeq_epi16(dt, m);
    const __m128i cand = _mm_or_si128(_mm_and_si128(is_t, t), _mm_andnot_si128(is_t, c));
    const __m128i not_l = _mm_cmpgt_epi16(dl, m);
    return _mm_or_si128(_mm_and_si128(not_l, cand), _mm_andnot_si128(not_l, l));
}

template <int W>
void paeth_w(u16 *dst, const ptrdiff_t stride, const u16 *const tl, const int h) {
    const __m128i c = splat16(tl[0]);
    if constexpr (W == 4) {
        // Two rows a vector: row y in lanes 0..3, row y + 1 in lanes 4..7.
        const __m128i t4 = load4px(tl + 1);
        const __m128i t = _mm_unpacklo_epi64(t4, t4);
        const __m128i tc = _mm_sub_epi16(t, c), dl = _mm_abs_epi16(tc);
        for (int y = 0; y < h; y += 2) {
            const __m128i l = _mm_unpacklo_epi64(splat16(tl[-1 - y]), splat16(tl[-2 - y]));
            const __m128i p = paeth16(t, tc, dl, l, c);
            store4px(dst, p);
            dst = next_row(dst, stride);
            store4px_hi(dst, p);
            dst = next_row(dst, stride);
        }
    } else {
        constexpr int N = W / 8;
        __m128i t[N], tc[N], dl[N];
        for (int i = 0; i < N; i++) {
            t[i] = load8px(tl + 1 + 8 * i);
            tc[i] = _mm_sub_epi16(t[i], c);
            dl[i] = _mm_abs_epi16(tc[i]);
        }
        for (int y = 0; y < h; y++, dst = next_row(dst, stride)) {
            const __m128i l = splat16(tl[-1 - y]);
            for (int i = 0; i < N; i++) store8px(dst + 8 * i, paeth16(t[i], tc[i], dl[i], l, c));
        }
    }
}

// ---- filter intra -------------------------------------------------------------------

// Taps of one mode as words, regrouped as in the 8-bit routine so that only
// the pair taken from the previous cell's outputs (left 0, left 1) waits on
// that cell. Each dword lane holds the two taps of one output; lo: outputs
// 0..3 (row 0), hi: outputs 4..7 (row 1).
struct FilterTaps {
    __m128i g0[2], g1[2], t4[2], t56[2];
};

inline __m128i sign_extend_lo(const __m128i b) {
    return _mm_srai_epi16(_mm_unpacklo_epi8(_mm_setzero_si128(), b), 8);
}
inline __m128i sign_extend_hi(const __m128i b) {
    return _mm_srai_epi16(_mm_unpackhi_epi8(_mm_setzero_si128(), b), 8);
}

inline FilterTaps filter_taps(const int8_t *const taps) {
    FilterTaps k;
    const __m128i b0 = _mm_loadu_si128((const __m128i *)taps);
    const __m128i b1 = _mm_loadu_si128((const __m128i *)(taps + 16));
    const __m128i b2 = _mm_loadu_si128((const __m128i *)(taps + 32));
    const __m128i b3 = _mm_loadu_si128((const __m128i *)(taps + 48));
    const __m128i lo_word = _mm_set1_epi32(0xffff);
    for (int i = 0; i < 2; i++) {
        const __m128i g2 = i ? sign_extend_hi(b2) : sign_extend_lo(b2);
        const __m128i g3 = i ? sign_extend_hi(b3) : sign_extend_lo(b3);
        k.g0[i] = i ? sign_extend_hi(b0) : sign_extend_lo(b0);
        k.g1[i] = i ? sign_extend_hi(b1) : sign_extend_lo(b1);
        k.t4[i] = _mm_and_si128(g2, lo_word);
        k.t56[i] = _mm_or_si128(_mm_srli_epi32(g2, 16), _mm_slli_epi32(g3, 16));
    }
    return k;
}

// The cell's eight outputs (row 0 then row 1) from the above words (dwords
// 0..2: (top-left, top 0), (top 1, top 2), (top 3, x)) and the left pair in
// every dword. The sums are far inside 32 bits (4095 times at most 40 in
// magnitude) and (sum + 8) >> 4 inside 16 bits; then the clip to the samples.
inline __m128i filter_cell(const FilterTaps &k, const __m128i above, const __m128i left,
                           const __m128i rnd, const __m128i vmax) {
    const __m128i a0 = _mm_shuffle_epi32(above, 0x00), a1 = _mm_shuffle_epi32(above, 0x55);
    const __m128i a2 = _mm_shuffle_epi32(above, 0xaa);
    __m128i s[2];
    for (int i = 0; i < 2; i++) {
        const __m128i up = _mm_add_epi32(
            _mm_add_epi32(_mm_madd_epi16(a0, k.g0[i]), _mm_madd_epi16(a1, k.g1[i])),
            _mm_add_epi32(_mm_madd_epi16(a2, k.t4[i]), rnd));
        s[i] = _mm_srai_epi32(_mm_add_epi32(up, _mm_madd_epi16(left, k.t56[i])), 4);
    }
    const __m128i o = _mm_packs_epi32(s[0], s[1]);
    return _mm_min_epi16(_mm_max_epi16(o, _mm_setzero_si128()), vmax);
}

template <int W>
void filter_w(u16 *dst, const ptrdiff_t stride, const u16 *const tl, const int h, const int mode,
              const int bitdepth_max) {
    constexpr int NC = W / 4;
    const FilterTaps k = filter_taps(quolt_filter_intra_taps[mode]);
    const __m128i rnd = _mm_set1_epi32(8), vmax = splat16(bitdepth_max);
    // Above words: word 3 top-left, words 4..7 top 0 .. 3.
    const __m128i sh_above = _mm_setr_epi8(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 14, 15, -1, -1, -1, -1);
    // Column 3 of both rows of a cell, in every dword.
    const __m128i sh_left = _mm_setr_epi8(6, 7, 14, 15, 6, 7, 14, 15, 6, 7, 14, 15, 6, 7, 14, 15);
    __m128i prev[NC] = {}, cur[NC];
    for (int y = 0; y < h; y += 2) {
        const __m128i left0 = _mm_set1_epi32((int)(tl[-1 - y] | (uint32_t)tl[-2 - y] << 16));
        for (int j = 0; j < NC; j++) {
            __m128i src;
            if (y == 0)
                src = load8px(tl + 4 * j - 3);
            else if (j == 0)
                src = _mm_unpackhi_epi64(splat16(tl[-y]), prev[0]);
            else
                src = _mm_unpackhi_epi64(prev[j - 1], prev[j]);
            const __m128i left = j == 0 ? left0 : _mm_shuffle_epi8(cur[j - 1], sh_left);
            cur[j] = filter_cell(k, _mm_shuffle_epi8(src, sh_above), left, rnd, vmax);
        }
        u16 *const row1 = next_row(dst, stride);
        if constexpr (W == 4) {
            store4px(dst, cur[0]);
            store4px_hi(row1, cur[0]);
        } else {
            for (int j = 0; j < NC; j += 2) {
                store8px(dst + 4 * j, _mm_unpacklo_epi64(cur[j], cur[j + 1]));
                store8px(row1 + 4 * j, _mm_unpackhi_epi64(cur[j], cur[j + 1]));
            }
        }
        dst = next_row(row1, stride);
        for (int j = 0; j < NC; j++) prev[j] = cur[j];
    }
}

// ---- directional prediction ---------------------------------------------------------

// Edge buffers: position 0 at kFront samples into the array.
constexpr int kFront = 16;
constexpr int kEdgeBuf = kFront + 128 + 96;

// Filters n positions of E (E[-2 .. n + 9] readable: the corner repeated
// below 0, the last sample repeated above) into out[0 .. n - 1] (up to 7
// more written). As unsigned words: (k1 (a + c) + k2 b + 8) >> 4 for (4, 8, 4)
// and (5, 6, 5), (2 (E[-2] + E[2]) + 4 (a + b + c) + 8) >> 4 for (2, 4, 4, 4, 2);
// every sum is at most 16 x 4095 + 8 < 65536.
void filter_edge(u16 *const out, const u16 *const E, const int n, const int strength) {
    const __m128i rnd = splat16(8);
    const __m128i k1 = splat16(strength == 1 ? 4 : 5), k2 = splat16(strength == 1 ? 8 : 6);
    for (int i = 0; i < n; i += 8) {
        const __m128i m1 = load8px(E + i - 1), c = load8px(E + i), p1 = load8px(E + i + 1);
        __m128i s;
        if (strength < 3) {
            s = _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(m1, p1), k1),
                              _mm_add_epi16(_mm_mullo_epi16(c, k2), rnd));
        } else {
            const __m128i o = _mm_add_epi16(load8px(E + i - 2), load8px(E + i + 2));
            const __m128i in = _mm_add_epi16(_mm_add_epi16(m1, p1), c);
            s = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(o, 1), _mm_slli_epi16(in, 2)), rnd);
        }
        store8px(out + i, _mm_srli_epi16(s, 4));
    }
}

// Doubles the first hsz <= 16 positions of E (E[-1 .. 17] readable):
// U[2i] = E[i], U[2i + 1] = clip((9 (E[i] + E[i + 1]) - (E[i - 1] + E[i + 2])
// + 8) >> 4, 0, max). With s2 = E[i] + E[i + 1] and u = E[i - 1] + E[i + 2]:
// v = s2 + ((s2 - u) >> 3) lies within [-1024, 9213], and (max(v, 0) + 1) >> 1
// (the rounding average with 0) is the rounded value: floor((8 s2 + (s2 - u)
// + 8) / 16) = floor((s2 + 1 + floor((s2 - u) / 8)) / 2). Writes U[0 .. 31].
void upsample_edge(u16 *const U, const u16 *const E, const int bitdepth_max) {
    const __m128i z = _mm_setzero_si128(), vmax = splat16(bitdepth_max);
    for (int i = 0; i < 16; i += 8) {
        const __m128i c = load8px(E + i);
        const __m128i s2 = _mm_add_epi16(c, load8px(E + i + 1));
        const __m128i u = _mm_add_epi16(load8px(E + i - 1), load8px(E + i + 2));
        const __m128i v = _mm_add_epi16(s2, _mm_srai_epi16(_mm_sub_epi16(s2, u), 3));
        const __m128i odd = _mm_min_epi16(_mm_avg_epu16(_mm_max_epi16(v, z), z), vmax);
        store8px(U + 2 * i, _mm_unpacklo_epi16(c, odd));
        store8px(U + 2 * i + 8, _mm_unpackhi_epi16(c, odd));
    }
}

// a + mulhrs(b - a, frac << 9) = a + (((b - a) frac + 32) >> 6), the portable
// (a (64 - frac) + b frac + 32) >> 6 (64 a divides exactly); b - a fits a
// word.
inline __m128i interp(const __m128i a, const __m128i b, const __m128i f9) {
    return _mm_add_epi16(a, _mm_mulhrs_epi16(_mm_sub_epi16(b, a), f9));
}

// As the 8-bit rows: row y interpolates B at base + x, base = pos >> 6, pos =
// (y + 1) step; B holds B[last] repeated for at least W + 8 samples past
// last, so lanes past the end give B[last]; rows past it are filled with it.
template <int W>
void dir_rows(u16 *dst, const ptrdiff_t stride, const u16 *const B, const int last,
              const int step, const int count) {
    int y = 0;
    for (int pos = step; y < count; y++, pos += step, dst = next_row(dst, stride)) {
        const int base = pos >> 6;
        if (base >= last) break;
        const __m128i f9 = splat16((pos & 62) << 9);
        const u16 *const b = B + base;
        if constexpr (W == 4) {
            store4px(dst, interp(load4px(b), load4px(b + 1), f9));
        } else {
            for (int x = 0; x < W; x += 8) store8px(dst + x, interp(load8px(b + x), load8px(b + x + 1), f9));
        }
    }
    if (y < count) {
        const __m128i v = splat16(B[last]);
        for (; y < count; y++, dst = next_row(dst, stride)) {
            if constexpr (W == 4)
                store4px(dst, v);
            else
                for (int x = 0; x < W; x += 8) store8px(dst + x, v);
        }
    }
}

// Eight consecutive samples split into the four at even and the four at odd
// positions.
alignas(16) const uint8_t ipred16_z_upsample_shuf[16] = {0, 1, 4, 5, 8, 9, 12, 13,
                                                         2, 3, 6, 7, 10, 11, 14, 15};

// The same on an upsampled edge (W = 4 or 8): lane x takes U[base + 2x] and
// U[base + 2x + 1], split from consecutive samples by a byte shuffle.
template <int W>
void dir_rows_up(u16 *dst, const ptrdiff_t stride, const u16 *const U, const int last,
                 const int step, const int count) {
    const __m128i split = _mm_loadu_si128((const __m128i *)ipred16_z_upsample_shuf);
    int y = 0;
    for (int pos = step; y < count; y++, pos += step, dst = next_row(dst, stride)) {
        const int base = pos >> 6;
        if (base >= last) break;
        const __m128i f9 = splat16((pos & 62) << 9);
        const __m128i p = _mm_shuffle_epi8(load8px(U + base), split);
        if constexpr (W == 4) {
            store4px(dst, interp(p, _mm_unpackhi_epi64(p, p), f9));
        } else {
            const __m128i q = _mm_shuffle_epi8(load8px(U + base + 8), split);
            store8px(dst, interp(_mm_unpacklo_epi64(p, q), _mm_unpackhi_epi64(p, q), f9));
        }
    }
    const __m128i v = splat16(U[last]);
    for (; y < count; y++, dst = next_row(dst, stride)) {
        if constexpr (W == 4)
            store4px(dst, v);
        else
            store8px(dst, v);
    }
}

inline void dir_rows_any(u16 *const dst, const ptrdiff_t stride, const u16 *const B,
                         const int last, const int step, const int count, const int w) {
    switch (w) {
    case 4: dir_rows<4>(dst, stride, B, last, step, count); break;
    case 8: dir_rows<8>(dst, stride, B, last, step, count); break;
    case 16: dir_rows<16>(dst, stride, B, last, step, count); break;
    case 32: dir_rows<32>(dst, stride, B, last, step, count); break;
    default: dir_rows<64>(dst, stride, B, last, step, count); break;
    }
}

struct PreparedEdge {
    const u16 *buf;
    int last;
    bool up;
};

// As the 8-bit routine: the n samples at E[0 .. n - 1] upsampled, filtered
// or used as they are. E has kFront samples before it and room for 96 past
// the largest n.
PreparedEdge prepare_edge(u16 *const E, const int n, const int corner, const int w, const int h,
                          const int d, const int angle, const int bitdepth_max, u16 *const e_up,
                          u16 *const e_filt) {
    const int wh = w + h;
    const int is_sm = (angle & ANGLE_SMOOTH_EDGE_FLAG) != 0;
    const int filt = (angle & ANGLE_USE_EDGE_FILTER_FLAG) != 0;
    store8px(E - 8, splat16(corner));
    // Interpolation reads up to n - 1 + 64 + 8, filtering up to wh + 9.
    const int pad = wh - n + 10 > 72 ? wh - n + 10 : 72;
    pad_px(E + n, pad, splat16(E[n - 1]));
    if (filt && use_upsample(wh, d, is_sm)) {
        u16 *const U = e_up + kFront;
        upsample_edge(U, E, bitdepth_max);
        const int last = 2 * wh - 2;
        pad_px(U + last + 1, 16, splat16(U[last]));
        return {U, last, true};
    }
    const int strength = filt ? get_filter_strength(wh, d, is_sm) : 0;
    if (strength) {
        u16 *const F = e_filt + kFront;
        filter_edge(F, E, wh, strength);
        pad_px(F + wh, 72, splat16(F[wh - 1]));
        return {F, wh - 1, false};
    }
    return {E, n - 1, false};
}

// Transposes a block held column by column (column x at T + x h) into the
// w x h block at dst: 4 x 4 and 4 x 8 word tiles for the 4-wide shapes, 8 x 8
// tiles otherwise.
void transpose_block(u16 *const dst, const ptrdiff_t stride, const u16 *const T, const int w,
                     const int h) {
    const auto row = [&](const int y) { return (u16 *)((uint8_t *)dst + y * stride); };
    if (h == 4) {
        for (int x = 0; x < w; x += 4) {
            const __m128i a = load8px(T + 4 * x), b = load8px(T + 4 * x + 8);
            const __m128i t0 = _mm_unpacklo_epi16(a, b), t1 = _mm_unpackhi_epi16(a, b);
            const __m128i r01 = _mm_unpacklo_epi16(t0, t1), r23 = _mm_unpackhi_epi16(t0, t1);
            store4px(row(0) + x, r01);
            store4px_hi(row(1) + x, r01);
            store4px(row(2) + x, r23);
            store4px_hi(row(3) + x, r23);
        }
    } else if (w == 4) {
        for (int y = 0; y < h; y += 8) {
            const __m128i c0 = load8px(T + y), c1 = load8px(T + h + y);
            const __m128i c2 = load8px(T + 2 * h + y), c3 = load8px(T + 3 * h + y);
            const __m128i t0 = _mm_unpacklo_epi16(c0, c1), t1 = _mm_unpacklo_epi16(c2, c3);
            const __m128i t2 = _mm_unpackhi_epi16(c0, c1), t3 = _mm_unpackhi_epi16(c2, c3);
            const __m128i r[4] = {_mm_unpacklo_epi32(t0, t1), _mm_unpackhi_epi32(t0, t1),
                                  _mm_unpacklo_epi32(t2, t3), _mm_unpackhi_epi32(t2, t3)};
            for (int i = 0; i < 4; i++) {
                store4px(row(y + 2 * i), r[i]);
                store4px_hi(row(y + 2 * i + 1), r[i]);
            }
        }
    } else {
        for (int x = 0; x < w; x += 8)
            for (int y = 0; y < h; y += 8) {
                __m128i c[8], t[8], u[8];
                for (int i = 0; i < 8; i++) c[i] = load8px(T + (x + i) * h + y);
                for (int i = 0; i < 4; i++) {
                    t[2 * i] = _mm_unpacklo_epi16(c[2 * i], c[2 * i + 1]);
                    t[2 * i + 1] = _mm_unpackhi_epi16(c[2 * i], c[2 * i + 1]);
                }
                for (int i = 0; i < 2; i++) {
                    u[4 * i] = _mm_unpacklo_epi32(t[4 * i], t[4 * i + 2]);
                    u[4 * i + 1] = _mm_unpackhi_epi32(t[4 * i], t[4 * i + 2]);
                    u[4 * i + 2] = _mm_unpacklo_epi32(t[4 * i + 1], t[4 * i + 3]);
                    u[4 * i + 3] = _mm_unpackhi_epi32(t[4 * i + 1], t[4 * i + 3]);
                }
                for (int i = 0; i < 4; i++) {
                    store8px(row(y + 2 * i) + x, _mm_unpacklo_epi64(u[i], u[i + 4]));
                    store8px(row(y + 2 * i + 1) + x, _mm_unpackhi_epi64(u[i], u[i + 4]));
                }
            }
    }
}

} // namespace

// ---- DC, V, H ------------------------------------------------------------------------

void quolt_ipred_dc_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                                const uint16_t *const topleft, const int width, const int height,
                                int, int, int, int) {
    splat_block(dst, stride, width, height, (int)dc_both(topleft, width, height));
}

void quolt_ipred_dc_top_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                                    const uint16_t *const topleft, const int width,
                                    const int height, int, int, int, int) {
    splat_block(dst, stride, width, height, (int)dc_one(topleft + 1, width));
}

void quolt_ipred_dc_left_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                                     const uint16_t *const topleft, const int width,
                                     const int height, int, int, int, int) {
    splat_block(dst, stride, width, height, (int)dc_one(topleft - height, height));
}

// (bitdepth_max + 1) >> 1: 512 at 10 bits, 2048 at 12.
void quolt_ipred_dc_128_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride, const uint16_t *,
                                    const int width, const int height, int, int, int,
                                    const int bitdepth_max) {
    splat_block(dst, stride, width, height, (bitdepth_max + 1) >> 1);
}

void quolt_ipred_v_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                               const uint16_t *const topleft, const int width, const int height,
                               int, int, int, int) {
    __m128i row[8];
    if (width == 4)
        row[0] = load4px(topleft + 1);
    else
        for (int i = 0; i < width / 8; i++) row[i] = load8px(topleft + 1 + 8 * i);
    fill_block(dst, stride, width, height, row);
}

// Four rows per step from four left samples (loaded from topleft - 4 - y:
// sample 3 is left[y]), each spread over a vector.
template <int W> static void h_w(uint16_t *dst, const ptrdiff_t stride, const uint16_t *tl, int h) {
    for (int y = 0; y < h; y += 4) {
        const __m128i l = load4px(tl - 4 - y);
        const __m128i l2 = _mm_unpacklo_epi16(l, l);
        for (int r = 0; r < 4; r++, dst = next_row(dst, stride)) {
            const __m128i v = dword_bcast(l2, 3 - r);
            if constexpr (W == 4)
                store4px(dst, v);
            else
                for (int x = 0; x < W; x += 8) store8px(dst + x, v);
        }
    }
}

#define QUOLT_IPRED_BY_WIDTH(fn, ...)                                                              \
    switch (width) {                                                                               \
    case 4: fn<4>(__VA_ARGS__); break;                                                             \
    case 8: fn<8>(__VA_ARGS__); break;                                                             \
    case 16: fn<16>(__VA_ARGS__); break;                                                           \
    case 32: fn<32>(__VA_ARGS__); break;                                                           \
    default: fn<64>(__VA_ARGS__); break;                                                           \
    }

void quolt_ipred_h_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                               const uint16_t *const topleft, const int width, const int height,
                               int, int, int, int) {
    QUOLT_IPRED_BY_WIDTH(h_w, dst, stride, topleft, height)
}

// ---- smooth, Paeth, filter intra -------------------------------------------------------

void quolt_ipred_smooth_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                                    const uint16_t *const topleft, const int width,
                                    const int height, int, int, int, int) {
    QUOLT_IPRED_BY_WIDTH(smooth_w, dst, stride, topleft, height)
}

void quolt_ipred_smooth_v_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                                      const uint16_t *const topleft, const int width,
                                      const int height, int, int, int, int) {
    QUOLT_IPRED_BY_WIDTH(smooth_v_w, dst, stride, topleft, height)
}

void quolt_ipred_smooth_h_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                                      const uint16_t *const topleft, const int width,
                                      const int height, int, int, int, int) {
    QUOLT_IPRED_BY_WIDTH(smooth_h_w, dst, stride, topleft, height)
}

void quolt_ipred_paeth_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                                   const uint16_t *const topleft, const int width,
                                   const int height, int, int, int, int) {
    QUOLT_IPRED_BY_WIDTH(paeth_w, dst, stride, topleft, height)
}

void quolt_ipred_filter_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                                    const uint16_t *const topleft, const int width,
                                    const int height, const int angle, int, int,
                                    const int bitdepth_max) {
    const int mode = angle & 0xff;
    switch (width) {
    case 4: filter_w<4>(dst, stride, topleft, height, mode, bitdepth_max); break;
    case 8: filter_w<8>(dst, stride, topleft, height, mode, bitdepth_max); break;
    case 16: filter_w<16>(dst, stride, topleft, height, mode, bitdepth_max); break;
    case 32: filter_w<32>(dst, stride, topleft, height, mode, bitdepth_max); break;
    default: filter_w<64>(dst, stride, topleft, height, mode, bitdepth_max); break;
    }
}

// ---- directional ------------------------------------------------------------------------

// Zone 1: rows interpolate along top[0 .. w + min(w, h) - 1], the corner below.
void quolt_ipred_z1_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                                const uint16_t *const topleft, const int width, const int height,
                                const int angle, int, int, const int bitdepth_max) {
    const int a = angle & ANGLE_VALUE_MASK;
    const int n = width + (width < height ? width : height);
    alignas(16) u16 e[kEdgeBuf], e_up[kEdgeBuf], e_filt[kEdgeBuf];
    u16 *const E = e + kFront;
    copy_px(E, topleft + 1, n);
    const PreparedEdge p =
        prepare_edge(E, n, topleft[0], width, height, 90 - a, angle, bitdepth_max, e_up, e_filt);
    const int dx = quolt_dr_intra_derivative[a >> 1];
    if (p.up) {
        if (width == 4)
            dir_rows_up<4>(dst, stride, p.buf, p.last, 2 * dx, height);
        else
            dir_rows_up<8>(dst, stride, p.buf, p.last, 2 * dx, height);
    } else {
        dir_rows_any(dst, stride, p.buf, p.last, dx, height, width);
    }
}

// Zone 3: columns interpolate down left[0 .. h + min(w, h) - 1], built as rows
// of a transposed block.
void quolt_ipred_z3_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                                const uint16_t *const topleft, const int width, const int height,
                                const int angle, int, int, const int bitdepth_max) {
    const int a = angle & ANGLE_VALUE_MASK;
    const int n = height + (width < height ? width : height);
    alignas(16) u16 e[kEdgeBuf], e_up[kEdgeBuf], e_filt[kEdgeBuf];
    alignas(16) u16 t[64 * 64];
    u16 *const E = e + kFront;
    copy_px_reversed(E, topleft, n);
    const PreparedEdge p =
        prepare_edge(E, n, topleft[0], width, height, a - 180, angle, bitdepth_max, e_up, e_filt);
    const int dy = quolt_dr_intra_derivative[(270 - a) >> 1];
    const ptrdiff_t col_stride = height * (ptrdiff_t)sizeof(u16);
    if (p.up) {
        if (height == 4)
            dir_rows_up<4>(t, col_stride, p.buf, p.last, 2 * dy, width);
        else
            dir_rows_up<8>(t, col_stride, p.buf, p.last, 2 * dy, width);
    } else {
        dir_rows_any(t, col_stride, p.buf, p.last, dy, width, height);
    }
    transpose_block(dst, stride, t, width, height);
}

// ---- chroma from luma ---------------------------------------------------------------------

// dc + sign(alpha ac) ((|alpha ac| + 32) >> 6) clipped to [0, max]: with m =
// |alpha| << 9, mulhrs(|ac|, m) = (|ac| |alpha| + 32) >> 6 (|ac| <= 8 x 4095,
// so the result is at most 8190 and dc plus or minus it fits a word).
static void cfl_splat(uint16_t *dst, const ptrdiff_t stride, const int w, const int h,
                      const int16_t *ac, const int alpha, const int dc, const int bitdepth_max) {
    const __m128i va = splat16(alpha), m = splat16(abs(alpha) << 9), vdc = splat16(dc);
    const __m128i z = _mm_setzero_si128(), vmax = splat16(bitdepth_max);
    const auto pred = [&](const int16_t *const p) {
        const __m128i a = _mm_loadu_si128((const __m128i *)p);
        const __m128i t = _mm_mulhrs_epi16(_mm_abs_epi16(a), m);
        const __m128i o = _mm_add_epi16(vdc, _mm_sign_epi16(t, _mm_sign_epi16(a, va)));
        return _mm_min_epi16(_mm_max_epi16(o, z), vmax);
    };
    if (w == 4) {
        for (int y = 0; y < h; y += 2, ac += 8) {
            const __m128i p = pred(ac);
            store4px(dst, p);
            dst = next_row(dst, stride);
            store4px_hi(dst, p);
            dst = next_row(dst, stride);
        }
    } else {
        for (int y = 0; y < h; y++, dst = next_row(dst, stride))
            for (int x = 0; x < w; x += 8, ac += 8) store8px(dst + x, pred(ac));
    }
}

void quolt_ipred_cfl_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                                 const uint16_t *const topleft, const int width, const int height,
                                 const int16_t *const ac, const int alpha, const int bitdepth_max) {
    cfl_splat(dst, stride, width, height, ac, alpha, (int)dc_both(topleft, width, height),
              bitdepth_max);
}

void quolt_ipred_cfl_left_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                                      const uint16_t *const topleft, const int width,
                                      const int height, const int16_t *const ac, const int alpha,
                                      const int bitdepth_max) {
    cfl_splat(dst, stride, width, height, ac, alpha, (int)dc_one(topleft - height, height),
              bitdepth_max);
}

void quolt_ipred_cfl_top_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride,
                                     const uint16_t *const topleft, const int width,
                                     const int height, const int16_t *const ac, const int alpha,
                                     const int bitdepth_max) {
    cfl_splat(dst, stride, width, height, ac, alpha, (int)dc_one(topleft + 1, width),
              bitdepth_max);
}

void quolt_ipred_cfl_128_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride, const uint16_t *,
                                     const int width, const int height, const int16_t *const ac,
                                     const int alpha, const int bitdepth_max) {
    cfl_splat(dst, stride, width, height, ac, alpha, (bitdepth_max + 1) >> 1, bitdepth_max);
}

// The AC buffer, one chroma row at a time from the luma of the columns with
// luma behind them (4-column granules: 8 luma samples per row at 4:2:0 and
// 4:2:2, 4 at 4:4:4), padded columns repeating the last such value and
// padded rows the last computed row. Values: 4:2:0 adds the two rows (at most
// 8190 a lane) and adds horizontal pairs (phaddw, at most 16380), doubled;
// 4:2:2 adds the pairs of one row, times 4; 4:4:4 shifts by 3: at most 32760.
template <int SS_HOR, int SS_VER, int CW>
static void cfl_ac16_w(int16_t *const ac, const uint16_t *luma, const ptrdiff_t stride,
                       const int w_pad, const int h_pad, const int ch) {
    constexpr int NV = CW >= 8 ? CW / 8 : 1;
    const __m128i z = _mm_setzero_si128(), ones = splat16(1);
    const int wl = CW - 4 * w_pad, hl = ch - 4 * h_pad;
    const ptrdiff_t luma_step = stride << SS_VER;
    const auto luma_at = [&](const uint16_t *const row, const int x) {
        return _mm_loadu_si128((const __m128i *)(row + x));
    };
    // Chroma columns c .. c + 3 (lanes 0..3, `four`) or c .. c + 7.
    const auto values = [&](const uint16_t *const row, const int c, const bool four) -> __m128i {
        if (SS_HOR) {
            const uint16_t *const row1 = next_row((uint16_t *)row, stride);
            __m128i a = luma_at(row, 2 * c);
            if (SS_VER) a = _mm_add_epi16(a, luma_at(row1, 2 * c));
            __m128i b = z;
            if (!four) {
                b = luma_at(row, 2 * c + 8);
                if (SS_VER) b = _mm_add_epi16(b, luma_at(row1, 2 * c + 8));
            }
            return _mm_slli_epi16(_mm_hadd_epi16(a, b), SS_VER ? 1 : 2);
        }
        return _mm_slli_epi16(four ? load4px(row + c) : luma_at(row, c), 3);
    };
    __m128i v[NV];
    for (int i = 0; i < NV; i++) v[i] = z;
    int16_t *out = ac;
    const int log2n = __builtin_ctz((unsigned)CW) + __builtin_ctz((unsigned)ch);
    if (!w_pad) {
        // The mean first, from the luma itself: the values sum to 8 >> (number
        // of subsampled directions) times the luma samples, and the padded
        // rows repeat the last row. Then one pass writes the final values.
        constexpr int LW = CW << SS_HOR; // luma samples a row: 4 .. 64
        const auto row_sum = [&](const uint16_t *const r) -> __m128i {
            if constexpr (LW == 4) {
                return _mm_madd_epi16(load4px(r), ones);
            } else {
                __m128i t = luma_at(r, 0);
                for (int i = 8; i < LW; i += 8) t = _mm_add_epi16(t, luma_at(r, i));
                return _mm_madd_epi16(t, ones);
            }
        };
        __m128i total = z;
        const uint16_t *l = luma;
        for (int y = 0; y < hl << SS_VER; y++, l = next_row((uint16_t *)l, stride))
            total = _mm_add_epi32(total, row_sum(l));
        const uint16_t *const lr = (const uint16_t *)((const uint8_t *)luma + (hl - 1) * luma_step);
        const __m128i last_row =
            SS_VER ? _mm_add_epi32(row_sum(lr), row_sum(next_row((uint16_t *)lr, stride))) : row_sum(lr);
        const unsigned luma_sum = fold_sum(total) + (unsigned)(ch - hl) * fold_sum(last_row);
        const unsigned sum = luma_sum << (3 - SS_HOR - SS_VER);
        const __m128i vm = splat16((int)((sum + (1u << (log2n - 1))) >> log2n));
        for (int y = 0; y < hl; y++, out += CW) {
            if constexpr (CW == 4) {
                v[0] = _mm_sub_epi16(values(luma, 0, true), vm);
                _mm_storel_epi64((__m128i *)out, v[0]);
            } else {
                for (int i = 0; i < NV; i++) {
                    v[i] = _mm_sub_epi16(values(luma, 8 * i, false), vm);
                    _mm_storeu_si128((__m128i *)(out + 8 * i), v[i]);
                }
            }
            luma = (const uint16_t *)((const uint8_t *)luma + luma_step);
        }
        for (int y = hl; y < ch; y++, out += CW) {
            if constexpr (CW == 4)
                _mm_storel_epi64((__m128i *)out, v[0]);
            else
                for (int i = 0; i < NV; i++) _mm_storeu_si128((__m128i *)(out + 8 * i), v[i]);
        }
        return;
    }
    // Padded columns (CW >= 8): column `last` spread over the padded lanes;
    // the values summed in 32-bit lanes, the mean subtracted afterwards.
    const int last = wl - 1, gl = last / 8;
    __m128i sum = z;
    for (int y = 0; y < hl; y++, out += CW) {
        for (int i = 0; i < gl; i++) v[i] = values(luma, 8 * i, false);
        __m128i b;
        if (last % 8 == 3) {
            const __m128i g = values(luma, 8 * gl, true);
            b = _mm_shufflelo_epi16(g, 0xff);
            b = _mm_unpacklo_epi64(b, b);
            v[gl] = _mm_unpacklo_epi64(g, b);
        } else {
            v[gl] = values(luma, 8 * gl, false);
            b = _mm_shufflehi_epi16(v[gl], 0xff);
            b = _mm_unpackhi_epi64(b, b);
        }
        for (int i = gl + 1; i < NV; i++) v[i] = b;
        for (int i = 0; i < NV; i++) {
            _mm_storeu_si128((__m128i *)(out + 8 * i), v[i]);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(v[i], ones));
        }
        luma = (const uint16_t *)((const uint8_t *)luma + luma_step);
    }
    const int np = ch - hl;
    if (np) {
        for (int y = 0; y < np; y++, out += CW)
            for (int i = 0; i < NV; i++) _mm_storeu_si128((__m128i *)(out + 8 * i), v[i]);
        const __m128i n = splat16(np);
        for (int i = 0; i < NV; i++) sum = _mm_add_epi32(sum, _mm_madd_epi16(v[i], n));
    }
    const unsigned total = fold_sum(sum);
    const __m128i vm = splat16((int)((total + (1u << (log2n - 1))) >> log2n));
    const int n = CW * ch;
    for (int i = 0; i < n; i += 8) {
        __m128i *const p = (__m128i *)(ac + i);
        _mm_storeu_si128(p, _mm_sub_epi16(_mm_loadu_si128(p), vm));
    }
}

template <int SS_HOR, int SS_VER>
static void cfl_ac16(int16_t *const ac, const uint16_t *luma, const ptrdiff_t stride,
                     const int w_pad, const int h_pad, const int cw, const int ch) {
    switch (cw) {
    case 4: cfl_ac16_w<SS_HOR, SS_VER, 4>(ac, luma, stride, w_pad, h_pad, ch); break;
    case 8: cfl_ac16_w<SS_HOR, SS_VER, 8>(ac, luma, stride, w_pad, h_pad, ch); break;
    case 16: cfl_ac16_w<SS_HOR, SS_VER, 16>(ac, luma, stride, w_pad, h_pad, ch); break;
    default: cfl_ac16_w<SS_HOR, SS_VER, 32>(ac, luma, stride, w_pad, h_pad, ch); break;
    }
}

void quolt_ipred_cfl_ac_420_16bpc_ssse3(int16_t *ac, const uint16_t *luma, const ptrdiff_t stride,
                                        const int w_pad, const int h_pad, const int width,
                                        const int height) {
    cfl_ac16<1, 1>(ac, luma, stride, w_pad, h_pad, width, height);
}

void quolt_ipred_cfl_ac_422_16bpc_ssse3(int16_t *ac, const uint16_t *luma, const ptrdiff_t stride,
                                        const int w_pad, const int h_pad, const int width,
                                        const int height) {
    cfl_ac16<1, 0>(ac, luma, stride, w_pad, h_pad, width, height);
}

void quolt_ipred_cfl_ac_444_16bpc_ssse3(int16_t *ac, const uint16_t *luma, const ptrdiff_t stride,
                                        const int w_pad, const int h_pad, const int width,
                                        const int height) {
    cfl_ac16<0, 0>(ac, luma, stride, w_pad, h_pad, width, height);
}

// ---- palette ------------------------------------------------------------------------------

// The low bytes of eight words, then their high bytes.
alignas(16) static const uint8_t ipred16_pal_split_shuf[16] = {0, 2, 4, 6, 8, 10, 12, 14,
                                                               1, 3, 5, 7, 9, 11, 13, 15};

// The eight colours split into their low and high bytes; each vector of 16
// indices shuffles both, and interleaving the two results gives 16 colours.
void quolt_pal_pred_16bpc_ssse3(uint16_t *dst, const ptrdiff_t stride, const uint16_t *const pal,
                                const uint8_t *idx, const int width, const int height) {
    const __m128i split = _mm_loadu_si128((const __m128i *)ipred16_pal_split_shuf);
    const __m128i p = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)pal), split);
    const __m128i lo = p, hi = _mm_unpackhi_epi64(p, p);
    const auto colours = [&](const uint8_t *const i16, __m128i &a, __m128i &b) {
        const __m128i ix = _mm_loadu_si128((const __m128i *)i16);
        const __m128i l = _mm_shuffle_epi8(lo, ix), h = _mm_shuffle_epi8(hi, ix);
        a = _mm_unpacklo_epi8(l, h);
        b = _mm_unpackhi_epi8(l, h);
    };
    __m128i a, b;
    switch (width) {
    case 4:
        for (int y = 0; y < height; y += 4, idx += 16) {
            colours(idx, a, b);
            dst = store4px_rows(dst, stride, a, b);
        }
        break;
    case 8:
        for (int y = 0; y < height; y += 2, idx += 16) {
            colours(idx, a, b);
            store8px(dst, a);
            dst = next_row(dst, stride);
            store8px(dst, b);
            dst = next_row(dst, stride);
        }
        break;
    default:
        for (int y = 0; y < height; y++, dst = next_row(dst, stride))
            for (int x = 0; x < width; x += 16, idx += 16) {
                colours(idx, a, b);
                store8px(dst + x, a);
                store8px(dst + x + 8, b);
            }
        break;
    }
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_ipred_dc_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_dc_top_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_dc_left_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_dc_128_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_v_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_h_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_smooth_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_smooth_v_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_smooth_h_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_paeth_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_filter_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_z1_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_z3_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_left_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_top_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_128_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_ac_420_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_ac_422_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_ac_444_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_pal_pred_16bpc_ssse3);
}
