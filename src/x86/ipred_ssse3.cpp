// SSSE3 intra prediction for 8-bit samples: every filled slot of the 8-bit
// intra table (DC and its variants, V, H, smooth, Paeth, filter intra, the
// three directional zones, chroma from luma and palette).
//
// Samples are unsigned bytes, 16 to a vector; products and sums are formed in
// 16-bit lanes, and each routine says why they cannot overflow. The edge is
// read only at the samples the portable kernel reads (ipred.h); the
// directional routines first copy it into stack buffers padded on both sides,
// so that whole vectors can be read around it. Nothing needs any alignment.
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ipred.h"
#include "tables.h"
#include "simd_levels.h"

// The routines read the tables below with whole-vector loads.
static_assert(sizeof(quolt_filter_intra_taps[0]) == 64, "filter-intra taps: four 16-byte groups");
static_assert(sizeof(quolt_sm_weights) == 128, "smooth weights: 128 bytes");

namespace {

using u8 = uint8_t;

// ---- loads and stores ---------------------------------------------------------

inline __m128i load4(const void *const p) {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline __m128i load8(const void *const p) { return _mm_loadl_epi64((const __m128i *)p); }
inline __m128i load16(const void *const p) { return _mm_loadu_si128((const __m128i *)p); }
inline void store4(void *const p, const __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
}
inline void store8(void *const p, const __m128i v) { _mm_storel_epi64((__m128i *)p, v); }
inline void store8_hi(void *const p, const __m128i v) { store8(p, _mm_unpackhi_epi64(v, v)); }
inline void store16(void *const p, const __m128i v) { _mm_storeu_si128((__m128i *)p, v); }

// The four dwords of v into four rows.
inline void store4_rows(u8 *const dst, const ptrdiff_t stride, const __m128i v) {
    store4(dst, v);
    store4(dst + stride, _mm_srli_si128(v, 4));
    store4(dst + 2 * stride, _mm_srli_si128(v, 8));
    store4(dst + 3 * stride, _mm_srli_si128(v, 12));
}

// Dword k of v in every dword.
inline __m128i dword_bcast(const __m128i v, const int k) {
    switch (k) {
    case 0: return _mm_shuffle_epi32(v, 0x00);
    case 1: return _mm_shuffle_epi32(v, 0x55);
    case 2: return _mm_shuffle_epi32(v, 0xaa);
    default: return _mm_shuffle_epi32(v, 0xff);
    }
}

// Copies n bytes (a multiple of 4), reading exactly src[0 .. n - 1].
inline void copy_bytes(u8 *const dst, const u8 *const src, const int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) store16(dst + i, load16(src + i));
    if (n - i >= 8) store8(dst + i, load8(src + i)), i += 8;
    if (n - i >= 4) store4(dst + i, load4(src + i));
}

// dst[k] = src_end[-1 - k] for k < n (a multiple of 4): the left column in
// the order of its samples, reading exactly src_end[-n .. -1].
inline void copy_bytes_reversed(u8 *const dst, const u8 *const src_end, const int n) {
    alignas(16) static const u8 rev16[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    alignas(16) static const u8 rev12[16] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0};
    alignas(16) static const u8 rev8[16] = {7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    alignas(16) static const u8 rev4[16] = {3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int i = 0;
    for (; i + 16 <= n; i += 16)
        store16(dst + i, _mm_shuffle_epi8(load16(src_end - i - 16), load16(rev16)));
    switch (n - i) {
    case 12: {
        const __m128i v = _mm_unpacklo_epi64(load8(src_end - i - 12), load4(src_end - i - 4));
        store16(dst + i, _mm_shuffle_epi8(v, load16(rev12)));
        break;
    }
    case 8: store8(dst + i, _mm_shuffle_epi8(load8(src_end - i - 8), load16(rev8))); break;
    case 4: store4(dst + i, _mm_shuffle_epi8(load4(src_end - i - 4), load16(rev4))); break;
    default: break;
    }
}

// Writes v (broadcast byte) into n >= 1 bytes from p, whole vectors, so up to
// 15 bytes more.
inline void pad_bytes(u8 *const p, const int n, const __m128i v) {
    for (int i = 0; i < n; i += 16) store16(p + i, v);
}

inline __m128i splat8(const int v) { return _mm_set1_epi8((char)v); }

// ---- rows of a block ------------------------------------------------------------

// Stores the first W bytes of row[] into h rows (h a multiple of 4).
template <int W>
inline void fill_rows(u8 *dst, const ptrdiff_t stride, const int h, const __m128i *const row) {
    for (int y = 0; y < h; y += 4) {
        for (int r = 0; r < 4; r++, dst += stride) {
            if constexpr (W == 4) {
                store4(dst, row[0]);
            } else if constexpr (W == 8) {
                store8(dst, row[0]);
            } else {
                for (int i = 0; i < W / 16; i++) store16(dst + 16 * i, row[i]);
            }
        }
    }
}

inline void fill_block(u8 *const dst, const ptrdiff_t stride, const int w, const int h,
                       const __m128i *const row) {
    switch (w) {
    case 4: fill_rows<4>(dst, stride, h, row); break;
    case 8: fill_rows<8>(dst, stride, h, row); break;
    case 16: fill_rows<16>(dst, stride, h, row); break;
    case 32: fill_rows<32>(dst, stride, h, row); break;
    default: fill_rows<64>(dst, stride, h, row); break;
    }
}

inline void splat_block(u8 *const dst, const ptrdiff_t stride, const int w, const int h,
                        const int v) {
    const __m128i s = splat8(v);
    const __m128i row[4] = {s, s, s, s};
    fill_block(dst, stride, w, h, row);
}

// ---- DC values ------------------------------------------------------------------

// The sum of n bytes (4 .. 64) from p, in the two 64-bit halves (psadbw against
// zero: exact, at most 64 x 255 per half).
inline __m128i sum_bytes(const u8 *const p, const int n) {
    const __m128i z = _mm_setzero_si128();
    switch (n) {
    case 4: return _mm_sad_epu8(load4(p), z);
    case 8: return _mm_sad_epu8(load8(p), z);
    case 16: return _mm_sad_epu8(load16(p), z);
    case 32: return _mm_add_epi64(_mm_sad_epu8(load16(p), z), _mm_sad_epu8(load16(p + 16), z));
    default: {
        const __m128i a = _mm_add_epi64(_mm_sad_epu8(load16(p), z), _mm_sad_epu8(load16(p + 16), z));
        const __m128i b =
            _mm_add_epi64(_mm_sad_epu8(load16(p + 32), z), _mm_sad_epu8(load16(p + 48), z));
        return _mm_add_epi64(a, b);
    }
    }
}

inline unsigned fold_sum(const __m128i s) {
    return (unsigned)_mm_cvtsi128_si32(_mm_add_epi32(s, _mm_unpackhi_epi64(s, s)));
}

// (sum of both edges + (w + h) / 2) / (w + h): a shift by the power-of-two part
// of w + h, then for 2:1 and 4:1 blocks the reciprocal of 3 or 5 as a 16-bit
// multiply-high (the shifted sum is below 2^14, the product exact in 32 bits).
inline unsigned dc_both(const u8 *const tl, const int w, const int h) {
    const unsigned s = fold_sum(_mm_add_epi64(sum_bytes(tl + 1, w), sum_bytes(tl - h, h)));
    unsigned dc = (s + (unsigned)((w + h) >> 1)) >> __builtin_ctz((unsigned)(w + h));
    if (w != h) dc = (dc * (w > 2 * h || h > 2 * w ? 0x3334u : 0x5556u)) >> 16;
    return dc;
}

inline unsigned dc_one(const u8 *const p, const int n) {
    return (fold_sum(sum_bytes(p, n)) + (unsigned)(n >> 1)) >> __builtin_ctz((unsigned)n);
}

// ---- smooth ---------------------------------------------------------------------

// Weight w of index i as the rounding multiply-high factor w << 7 in word
// lanes: mulhrs(d, w << 7) = (d w + 128) >> 8 for any int16 d.
inline __m128i weight_words4(const u8 *const wts) {
    return _mm_slli_epi16(_mm_unpacklo_epi8(load4(wts), _mm_setzero_si128()), 7);
}
inline __m128i weight_words8(const u8 *const wts) {
    return _mm_slli_epi16(_mm_unpacklo_epi8(load8(wts), _mm_setzero_si128()), 7);
}

// Byte pairs (w - 128, 127 - w) of 8 weights at wts as signed bytes: a
// multiply-add with the pixel pair (p, q) gives p (w - 128) + q (127 - w),
// which lies in [-124 x 255 - 255, 127 x 255] (weights are 4 .. 255), so it
// never saturates; adding 128 p + 129 q makes it w p + (256 - w) q.
inline __m128i weight_pairs(const __m128i wts8) {
    const __m128i s = _mm_xor_si128(wts8, splat8(0x80));
    return _mm_unpacklo_epi8(s, _mm_xor_si128(s, _mm_set1_epi8(-1)));
}

// out = bottom + ((top - bottom) w_y + 128) >> 8, which is the portable
// (w_y top + (256 - w_y) bottom + 128) >> 8 (256 bottom divides exactly).
template <int W>
void smooth_v_w(u8 *dst, const ptrdiff_t stride, const u8 *const tl, const int h) {
    const u8 *const wts = &quolt_sm_weights[h];
    const __m128i z = _mm_setzero_si128();
    const __m128i bottom = _mm_set1_epi16(tl[-h]);
    constexpr int N = W >= 16 ? W / 8 : 1;
    __m128i d[N];
    if constexpr (W == 4) {
        const __m128i t = _mm_sub_epi16(_mm_unpacklo_epi8(load4(tl + 1), z), bottom);
        d[0] = _mm_unpacklo_epi64(t, t);
    } else if constexpr (W == 8) {
        d[0] = _mm_sub_epi16(_mm_unpacklo_epi8(load8(tl + 1), z), bottom);
    } else {
        for (int i = 0; i < W / 16; i++) {
            const __m128i t = load16(tl + 1 + 16 * i);
            d[2 * i] = _mm_sub_epi16(_mm_unpacklo_epi8(t, z), bottom);
            d[2 * i + 1] = _mm_sub_epi16(_mm_unpackhi_epi8(t, z), bottom);
        }
    }
    for (int y = 0; y < h; y += 4) {
        const __m128i wv = weight_words4(wts + y);
        const __m128i w2 = _mm_unpacklo_epi16(wv, wv); // w0 w0 w1 w1 w2 w2 w3 w3
        if constexpr (W == 4) {
            const __m128i r01 = _mm_add_epi16(bottom, _mm_mulhrs_epi16(d[0], _mm_unpacklo_epi32(w2, w2)));
            const __m128i r23 = _mm_add_epi16(bottom, _mm_mulhrs_epi16(d[0], _mm_unpackhi_epi32(w2, w2)));
            const __m128i p = _mm_packus_epi16(r01, r23);
            store4_rows(dst, stride, p);
            dst += 4 * stride;
        } else {
            for (int r = 0; r < 4; r++, dst += stride) {
                const __m128i wr = dword_bcast(w2, r);
                if constexpr (W == 8) {
                    const __m128i o = _mm_add_epi16(bottom, _mm_mulhrs_epi16(d[0], wr));
                    store8(dst, _mm_packus_epi16(o, o));
                } else {
                    for (int i = 0; i < W / 16; i++) {
                        const __m128i lo = _mm_add_epi16(bottom, _mm_mulhrs_epi16(d[2 * i], wr));
                        const __m128i hi =
                            _mm_add_epi16(bottom, _mm_mulhrs_epi16(d[2 * i + 1], wr));
                        store16(dst + 16 * i, _mm_packus_epi16(lo, hi));
                    }
                }
            }
        }
    }
}

// out = right + ((left - right) w_x + 128) >> 8: per row one broadcast
// difference, per column the weight.
template <int W>
void smooth_h_w(u8 *dst, const ptrdiff_t stride, const u8 *const tl, const int h) {
    const u8 *const wts = &quolt_sm_weights[W];
    const __m128i z = _mm_setzero_si128();
    const __m128i right = _mm_set1_epi16(tl[W]);
    constexpr int N = W >= 8 ? W / 8 : 1;
    __m128i wx[N];
    if constexpr (W == 4) {
        const __m128i t = weight_words4(wts);
        wx[0] = _mm_unpacklo_epi64(t, t);
    } else {
        for (int i = 0; i < N; i++) wx[i] = weight_words8(wts + 8 * i);
    }
    for (int y = 0; y < h; y += 4) {
        // Lanes 0..3: left[y + 3] .. left[y].
        const __m128i l = _mm_sub_epi16(_mm_unpacklo_epi8(load4(tl - 4 - y), z), right);
        const __m128i l2 = _mm_unpacklo_epi16(l, l);
        if constexpr (W == 4) {
            const __m128i d01 = _mm_shuffle_epi32(l2, 0xaf); // rows y (lanes 0-3), y + 1
            const __m128i d23 = _mm_shuffle_epi32(l2, 0x05);
            const __m128i r01 = _mm_add_epi16(right, _mm_mulhrs_epi16(d01, wx[0]));
            const __m128i r23 = _mm_add_epi16(right, _mm_mulhrs_epi16(d23, wx[0]));
            const __m128i p = _mm_packus_epi16(r01, r23);
            store4_rows(dst, stride, p);
            dst += 4 * stride;
        } else {
            for (int r = 0; r < 4; r++, dst += stride) {
                const __m128i dr = dword_bcast(l2, 3 - r);
                if constexpr (W == 8) {
                    const __m128i o = _mm_add_epi16(right, _mm_mulhrs_epi16(dr, wx[0]));
                    store8(dst, _mm_packus_epi16(o, o));
                } else {
                    for (int i = 0; i < W / 16; i++) {
                        const __m128i lo = _mm_add_epi16(right, _mm_mulhrs_epi16(dr, wx[2 * i]));
                        const __m128i hi =
                            _mm_add_epi16(right, _mm_mulhrs_epi16(dr, wx[2 * i + 1]));
                        store16(dst + 16 * i, _mm_packus_epi16(lo, hi));
                    }
                }
            }
        }
    }
}

// Both directions: V = w_y top + (256 - w_y) bottom + 255 and H = w_x left +
// (256 - w_x) right, each at most 65535 as an unsigned word, from the
// (w - 128, 127 - w) multiply-adds; the rounding average (V + H + 1) >> 1 is
// formed in 17 bits, and >> 8 gives (V' + H + 256) >> 9 with V' = V - 255.
template <int W>
void smooth_w(u8 *dst, const ptrdiff_t stride, const u8 *const tl, const int h) {
    const u8 *const wts_v = &quolt_sm_weights[h];
    const u8 *const wts_h = &quolt_sm_weights[W];
    const __m128i z = _mm_setzero_si128();
    const int bottom = tl[-h], right = tl[W];
    const __m128i bot8 = splat8(bottom);
    // Per column: the pairs (top, bottom), 128 top + 129 bottom + 255, and
    // the weight pairs of w_x. W = 4 keeps two rows per vector.
    constexpr int N = W >= 8 ? W / 8 : 1;
    __m128i tb[N], vbase[N], wxp[N];
    if constexpr (W == 4) {
        const __m128i t = load4(tl + 1);
        const __m128i p = _mm_unpacklo_epi8(t, bot8);
        tb[0] = _mm_unpacklo_epi64(p, p);
        const __m128i b = _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(t, z), 7),
                                        _mm_set1_epi16((int16_t)(129 * bottom + 255)));
        vbase[0] = _mm_unpacklo_epi64(b, b);
        const __m128i wp = weight_pairs(load4(wts_h));
        wxp[0] = _mm_unpacklo_epi64(wp, wp);
    } else {
        for (int i = 0; i < N; i++) {
            const __m128i t = load8(tl + 1 + 8 * i);
            tb[i] = _mm_unpacklo_epi8(t, bot8);
            vbase[i] = _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(t, z), 7),
                                     _mm_set1_epi16((int16_t)(129 * bottom + 255)));
            wxp[i] = weight_pairs(load8(wts_h + 8 * i));
        }
    }
    const __m128i right8 = splat8(right);
    const __m128i right129 = _mm_set1_epi16((int16_t)(129 * right));
    for (int y = 0; y < h; y += 4) {
        // Row words for rows y + 3 .. y in lanes 0..3 (left) and rows y ..
        // y + 3 (weights).
        const __m128i lb = load4(tl - 4 - y);
        const __m128i lr = _mm_unpacklo_epi8(lb, right8);
        const __m128i hbase =
            _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(lb, z), 7), right129);
        const __m128i wyp = weight_pairs(load4(wts_v + y));
        const __m128i lr2 = _mm_unpacklo_epi16(lr, lr);
        const __m128i hb2 = _mm_unpacklo_epi16(hbase, hbase);
        const __m128i wy2 = _mm_unpacklo_epi16(wyp, wyp);
        if constexpr (W == 4) {
            for (int r = 0; r < 4; r += 2, dst += 2 * stride) {
                // Rows r (lanes 0-3) and r + 1 (lanes 4-7).
                const __m128i lrr = r == 0 ? _mm_shuffle_epi32(lr2, 0xaf) : _mm_shuffle_epi32(lr2, 0x05);
                const __m128i hbr = r == 0 ? _mm_shuffle_epi32(hb2, 0xaf) : _mm_shuffle_epi32(hb2, 0x05);
                const __m128i wyr = r == 0 ? _mm_shuffle_epi32(wy2, 0x50) : _mm_shuffle_epi32(wy2, 0xfa);
                const __m128i v = _mm_add_epi16(_mm_maddubs_epi16(tb[0], wyr), vbase[0]);
                const __m128i hh = _mm_add_epi16(_mm_maddubs_epi16(lrr, wxp[0]), hbr);
                const __m128i o = _mm_srli_epi16(_mm_avg_epu16(v, hh), 8);
                const __m128i p = _mm_packus_epi16(o, o);
                store4(dst, p);
                store4(dst + stride, _mm_srli_si128(p, 4));
            }
        } else {
            for (int r = 0; r < 4; r++, dst += stride) {
                const __m128i lrr = dword_bcast(lr2, 3 - r), hbr = dword_bcast(hb2, 3 - r);
                const __m128i wyr = dword_bcast(wy2, r);
                __m128i o[N];
                for (int i = 0; i < N; i++) {
                    const __m128i v = _mm_add_epi16(_mm_maddubs_epi16(tb[i], wyr), vbase[i]);
                    const __m128i hh = _mm_add_epi16(_mm_maddubs_epi16(lrr, wxp[i]), hbr);
                    o[i] = _mm_srli_epi16(_mm_avg_epu16(v, hh), 8);
                }
                if constexpr (W == 8) {
                    store8(dst, _mm_packus_epi16(o[0], o[0]));
                } else {
                    for (int i = 0; i < W / 16; i++)
                        store16(dst + 16 * i, _mm_packus_epi16(o[2 * i], o[2 * i + 1]));
                }
            }
        }
    }
}

// ---- Paeth ------------------------------------------------------------------------

inline __m128i absdiff8(const __m128i a, const __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// The AV1 rule in unsigned byte lanes: dl = |t - c| (given), dt = |l - c|,
// dtl = min(|t + l - 2c|, 255): with a = avg(t, l) = (t + l + 1) >> 1 and
// b = (t ^ l) & 1, a - b = floor((t + l) / 2); |t + l - 2c| is 2 (a - b - c) + b
// above c and 2 (c - a) + b below it, doubled with saturation (the clamp at
// 255 decides nothing, dl and dt being at most 255). With m = min(dl, dt):
// left where dl == m and m <= dtl, top where dl > m and m <= dtl, else corner.
inline __m128i paeth8(const __m128i t, const __m128i l, const __m128i c, const __m128i dl) {
    const __m128i one = splat8(1);
    const __m128i dt = absdiff8(l, c);
    const __m128i a = _mm_avg_epu8(t, l);
    const __m128i b = _mm_and_si128(_mm_xor_si128(t, l), one);
    const __m128i d = _mm_or_si128(_mm_subs_epu8(_mm_sub_epi8(a, b), c), _mm_subs_epu8(c, a));
    const __m128i dtl = _mm_or_si128(_mm_adds_epu8(d, d), b);
    const __m128i m = _mm_min_epu8(dl, dt);
    const __m128i le = _mm_cmpeq_epi8(_mm_min_epu8(m, dtl), m);
    const __m128i is_l = _mm_cmpeq_epi8(dl, m);
    const __m128i lt = _mm_or_si128(_mm_and_si128(is_l, l), _mm_andnot_si128(is_l, t));
    return _mm_or_si128(_mm_and_si128(le, lt), _mm_andnot_si128(le, c));
}

alignas(16) const u8 ipred_paeth_shuf_w4[16] = {3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0};
// Four left samples loaded from topleft - 4 - y (byte 3 is left[y]) spread
// over rows y, y + 1 (first) and y + 2, y + 3 (second) of eight lanes.
alignas(16) const u8 shuf_rows_w8[2][16] = {{3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2},
                                            {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}};

template <int W>
void paeth_w(u8 *dst, const ptrdiff_t stride, const u8 *const tl, const int h) {
    const __m128i c = splat8(tl[0]);
    if constexpr (W == 4) {
        const __m128i t = _mm_shuffle_epi32(load4(tl + 1), 0);
        const __m128i dl = absdiff8(t, c);
        const __m128i shuf = load16(ipred_paeth_shuf_w4);
        for (int y = 0; y < h; y += 4, dst += 4 * stride) {
            const __m128i l = _mm_shuffle_epi8(load4(tl - 4 - y), shuf);
            const __m128i p = paeth8(t, l, c, dl);
            store4_rows(dst, stride, p);
        }
    } else if constexpr (W == 8) {
        const __m128i t8 = load8(tl + 1);
        const __m128i t = _mm_unpacklo_epi64(t8, t8);
        const __m128i dl = absdiff8(t, c);
        const __m128i s01 = load16(shuf_rows_w8[0]), s23 = load16(shuf_rows_w8[1]);
        for (int y = 0; y < h; y += 4, dst += 4 * stride) {
            const __m128i lb = load4(tl - 4 - y);
            const __m128i p01 = paeth8(t, _mm_shuffle_epi8(lb, s01), c, dl);
            const __m128i p23 = paeth8(t, _mm_shuffle_epi8(lb, s23), c, dl);
            store8(dst, p01);
            store8_hi(dst + stride, p01);
            store8(dst + 2 * stride, p23);
            store8_hi(dst + 3 * stride, p23);
        }
    } else {
        constexpr int N = W / 16;
        __m128i t[N], dl[N];
        for (int i = 0; i < N; i++) t[i] = load16(tl + 1 + 16 * i), dl[i] = absdiff8(t[i], c);
        for (int y = 0; y < h; y++, dst += stride) {
            const __m128i l = splat8(tl[-1 - y]);
            for (int i = 0; i < N; i++) store16(dst + 16 * i, paeth8(t[i], l, c, dl[i]));
        }
    }
}

// ---- filter intra -------------------------------------------------------------------

// Taps of one mode, regrouped so that only the pair taken from the previous
// cell's outputs (left 0, left 1) waits on that cell: g0 (top-left, top 0),
// g1 (top 1, top 2), t4 (top 3, nothing), t56 (left 0, left 1); each pair of
// a word lane is the taps of one of the cell's eight outputs.
struct FilterTaps {
    __m128i g0, g1, t4, t56, rnd;
};

inline FilterTaps filter_taps(const int8_t *const taps) {
    const __m128i g2 = load16(taps + 32), g3 = load16(taps + 48);
    FilterTaps k;
    k.g0 = load16(taps);
    k.g1 = load16(taps + 16);
    k.t4 = _mm_and_si128(g2, _mm_set1_epi16(0x00ff));
    k.t56 = _mm_or_si128(_mm_srli_epi16(g2, 8), _mm_slli_epi16(g3, 8));
    k.rnd = _mm_set1_epi16(8);
    return k;
}

// The cell's eight outputs (row 0 then row 1, four each) in bytes 0..7 from
// the above pairs (dwords 0..2: (top-left, top 0), (top 1, top 2), (top 3, x),
// each twice) and the left pair broadcast to every word. Unsigned samples
// times signed taps: every pair sum and the total stay far inside int16 (at
// most 255 times 40); clip((sum + 8) >> 4, 0, 255) by the shift and the pack.
inline __m128i filter_cell(const FilterTaps &k, const __m128i above, const __m128i left) {
    __m128i s = _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi32(above, 0x00), k.g0),
                              _mm_maddubs_epi16(_mm_shuffle_epi32(above, 0x55), k.g1));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi32(above, 0xaa), k.t4), k.rnd));
    s = _mm_add_epi16(s, _mm_maddubs_epi16(left, k.t56));
    s = _mm_srai_epi16(s, 4);
    return _mm_packus_epi16(s, s);
}

// Above pairs from 8 bytes whose bytes 3..7 are top-left, top 0 .. top 3.
alignas(16) const u8 filter_shuf_edge[16] = {3, 4, 3, 4, 5, 6, 5, 6, 7, 7, 7, 7,
                                                    0x80, 0x80, 0x80, 0x80};
// Above pairs from the previous row pair's cells j - 1 (bytes 0..7) and j
// (bytes 8..15): top-left is byte 7, top 0 .. 3 bytes 12..15.
alignas(16) const u8 filter_shuf_above[16] = {7, 12, 7, 12, 13, 14, 13, 14, 15, 15, 15, 15,
                                                   0x80, 0x80, 0x80, 0x80};
// The same for the first cell, the top-left in byte 0.
alignas(16) const u8 filter_shuf_above_first[16] = {0, 12, 0, 12, 13, 14, 13, 14, 15, 15, 15, 15,
                                                   0x80, 0x80, 0x80, 0x80};
// The left pair (column 3 of both rows) of a cell's outputs, in every word.
alignas(16) const u8 filter_shuf_left[16] = {3, 7, 3, 7, 3, 7, 3, 7, 3, 7, 3, 7, 3, 7, 3, 7};

template <int W>
void filter_w(u8 *dst, const ptrdiff_t stride, const u8 *const tl, const int h, const int mode) {
    constexpr int NC = W / 4;
    const FilterTaps k = filter_taps(quolt_filter_intra_taps[mode]);
    const __m128i sh_first = load16(filter_shuf_edge);
    const __m128i sh_next = load16(filter_shuf_above);
    const __m128i sh_next0 = load16(filter_shuf_above_first);
    const __m128i sh_left = load16(filter_shuf_left);
    __m128i prev[NC] = {}, cur[NC];
    for (int y = 0; y < h; y += 2, dst += 2 * stride) {
        // Left pair of the first cell: left[y], left[y + 1].
        const __m128i left0 = _mm_set1_epi16((int16_t)(tl[-1 - y] | tl[-2 - y] << 8));
        for (int j = 0; j < NC; j++) {
            __m128i above;
            if (y == 0) {
                above = _mm_shuffle_epi8(load8(tl + 4 * j - 3), sh_first);
            } else if (j == 0) {
                above = _mm_shuffle_epi8(_mm_unpacklo_epi64(_mm_cvtsi32_si128(tl[-y]), prev[0]),
                                         sh_next0);
            } else {
                above = _mm_shuffle_epi8(_mm_unpacklo_epi64(prev[j - 1], prev[j]), sh_next);
            }
            const __m128i left = j == 0 ? left0 : _mm_shuffle_epi8(cur[j - 1], sh_left);
            cur[j] = filter_cell(k, above, left);
        }
        if constexpr (W == 4) {
            store4(dst, cur[0]);
            store4(dst + stride, _mm_srli_si128(cur[0], 4));
        } else {
            if constexpr (W == 8) {
                const __m128i q = _mm_unpacklo_epi32(cur[0], cur[1]);
                store8(dst, q);
                store8_hi(dst + stride, q);
            } else {
                for (int j = 0; j < NC; j += 4) {
                    const __m128i q01 = _mm_unpacklo_epi32(cur[j], cur[j + 1]);
                    const __m128i q23 = _mm_unpacklo_epi32(cur[j + 2], cur[j + 3]);
                    store16(dst + 4 * j, _mm_unpacklo_epi64(q01, q23));
                    store16(dst + stride + 4 * j, _mm_unpackhi_epi64(q01, q23));
                }
            }
        }
        for (int j = 0; j < NC; j++) prev[j] = cur[j];
    }
}

// ---- directional prediction ---------------------------------------------------------

// Edge buffers: position 0 at kFront bytes into the array, whose bytes before
// and after the positions in use hold copies of the ends.
constexpr int kFront = 32;

// (64 - frac, frac) as the byte pair of every word.
inline __m128i frac_pair(const int frac) { return _mm_set1_epi16((int16_t)(frac << 8 | (64 - frac))); }

// (a (64 - f) + b f + 32) >> 6 of the byte pairs (a, b) in words: the
// multiply-add is at most 64 x 255 and mulhrs by 512 adds 32 and shifts by 6.
inline __m128i interp(const __m128i pairs, const __m128i f) {
    return _mm_mulhrs_epi16(_mm_maddubs_epi16(pairs, f), _mm_set1_epi16(512));
}

// Filters n positions of the edge E (E[-2 .. n + 17] readable: the corner
// repeated below 0, the last sample repeated above) into out[0 .. n - 1] (up
// to 15 more written), with the kernel of `strength`; positions from `limit`
// on keep their sample. In 16-bit lanes: (k1 (a + c) + k2 b + 8) >> 4 for the
// 3-tap kernels (4, 8, 4) and (5, 6, 5), and (2 (E[-2] + E[2]) + 4 (a + b + c)
// + 8) >> 4 for (2, 4, 4, 4, 2); every sum is at most 16 x 255 + 8.
void filter_edge(u8 *const out, const u8 *const E, const int n, const int strength,
                 const int limit) {
    const __m128i z = _mm_setzero_si128();
    const __m128i rnd = _mm_set1_epi16(8);
    const __m128i k1 = _mm_set1_epi16(strength == 1 ? 4 : 5);
    const __m128i k2 = _mm_set1_epi16(strength == 1 ? 8 : 6);
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int i = 0; i < n; i += 16) {
        const __m128i m1 = load16(E + i - 1), c = load16(E + i), p1 = load16(E + i + 1);
        __m128i lo, hi;
        if (strength < 3) {
            const __m128i sl = _mm_add_epi16(_mm_unpacklo_epi8(m1, z), _mm_unpacklo_epi8(p1, z));
            const __m128i sh = _mm_add_epi16(_mm_unpackhi_epi8(m1, z), _mm_unpackhi_epi8(p1, z));
            lo = _mm_add_epi16(_mm_mullo_epi16(sl, k1),
                               _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c, z), k2), rnd));
            hi = _mm_add_epi16(_mm_mullo_epi16(sh, k1),
                               _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c, z), k2), rnd));
        } else {
            const __m128i m2 = load16(E + i - 2), p2 = load16(E + i + 2);
            const __m128i ol = _mm_add_epi16(_mm_unpacklo_epi8(m2, z), _mm_unpacklo_epi8(p2, z));
            const __m128i oh = _mm_add_epi16(_mm_unpackhi_epi8(m2, z), _mm_unpackhi_epi8(p2, z));
            const __m128i il = _mm_add_epi16(
                _mm_add_epi16(_mm_unpacklo_epi8(m1, z), _mm_unpacklo_epi8(p1, z)),
                _mm_unpacklo_epi8(c, z));
            const __m128i ih = _mm_add_epi16(
                _mm_add_epi16(_mm_unpackhi_epi8(m1, z), _mm_unpackhi_epi8(p1, z)),
                _mm_unpackhi_epi8(c, z));
            lo = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(ol, 1), _mm_slli_epi16(il, 2)), rnd);
            hi = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(oh, 1), _mm_slli_epi16(ih, 2)), rnd);
        }
        __m128i r = _mm_packus_epi16(_mm_srli_epi16(lo, 4), _mm_srli_epi16(hi, 4));
        if (i + 16 > limit) {
            // Lanes at or beyond the limit keep the unfiltered sample.
            const __m128i keep = _mm_cmpgt_epi8(_mm_add_epi8(lane, splat8(i)), splat8(limit - 1));
            r = _mm_or_si128(_mm_andnot_si128(keep, r), _mm_and_si128(keep, c));
        }
        store16(out + i, r);
    }
}

// Doubles the first hsz <= 16 positions of the edge E (E[-1 .. 17] readable,
// ends repeated): U[2i] = E[i], U[2i + 1] = clip((9 (E[i] + E[i + 1]) - E[i - 1]
// - E[i + 2] + 8) >> 4, 0, 255), in words (between -510 and 4590), the clip by
// the pack. Writes U[0 .. 31].
void upsample_edge(u8 *const U, const u8 *const E) {
    const __m128i z = _mm_setzero_si128();
    const __m128i nine = _mm_set1_epi16(9), rnd = _mm_set1_epi16(8);
    const __m128i m1 = load16(E - 1), c = load16(E), p1 = load16(E + 1), p2 = load16(E + 2);
    const __m128i il = _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(p1, z));
    const __m128i ih = _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(p1, z));
    const __m128i ol = _mm_add_epi16(_mm_unpacklo_epi8(m1, z), _mm_unpacklo_epi8(p2, z));
    const __m128i oh = _mm_add_epi16(_mm_unpackhi_epi8(m1, z), _mm_unpackhi_epi8(p2, z));
    const __m128i lo = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_mullo_epi16(il, nine), ol), rnd), 4);
    const __m128i hi = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_mullo_epi16(ih, nine), oh), rnd), 4);
    const __m128i odd = _mm_packus_epi16(lo, hi);
    store16(U, _mm_unpacklo_epi8(c, odd));
    store16(U + 16, _mm_unpackhi_epi8(c, odd));
}

// Row y of a zone-1 style prediction interpolates the edge B at positions
// base + x with base = pos >> 6, pos = (y + 1) step, frac = pos & 62. B holds
// its last position `last` repeated beyond it for at least W + 16 bytes, so a
// lane past the end interpolates two copies of B[last], which is B[last] as
// the portable kernel writes; rows whose base is at or past `last` are filled
// with it directly. Writes `count` rows of W samples `stride` bytes apart.
template <int W>
void dir_rows(u8 *dst, const ptrdiff_t stride, const u8 *const B, const int last, const int step,
              const int count) {
    int y = 0;
    for (int pos = step; y < count; y++, pos += step, dst += stride) {
        const int base = pos >> 6;
        if (base >= last) break;
        const __m128i f = frac_pair(pos & 62);
        const u8 *const b = B + base;
        if constexpr (W <= 8) {
            const __m128i p = _mm_unpacklo_epi8(load8(b), load8(b + 1));
            const __m128i o = interp(p, f);
            if constexpr (W == 4)
                store4(dst, _mm_packus_epi16(o, o));
            else
                store8(dst, _mm_packus_epi16(o, o));
        } else {
            for (int x = 0; x < W; x += 16) {
                const __m128i a = load16(b + x), c = load16(b + x + 1);
                const __m128i lo = interp(_mm_unpacklo_epi8(a, c), f);
                const __m128i hi = interp(_mm_unpackhi_epi8(a, c), f);
                store16(dst + x, _mm_packus_epi16(lo, hi));
            }
        }
    }
    if (y < count) {
        const __m128i v = splat8(B[last]);
        for (; y < count; y++, dst += stride) {
            if constexpr (W == 4)
                store4(dst, v);
            else if constexpr (W == 8)
                store8(dst, v);
            else
                for (int x = 0; x < W; x += 16) store16(dst + x, v);
        }
    }
}

// The same on an upsampled edge U (W = 4 or 8): lane x takes the pair
// U[base + 2x], U[base + 2x + 1], adjacent bytes.
template <int W>
void dir_rows_up(u8 *dst, const ptrdiff_t stride, const u8 *const U, const int last,
                 const int step, const int count) {
    int y = 0;
    for (int pos = step; y < count; y++, pos += step, dst += stride) {
        const int base = pos >> 6;
        if (base >= last) break;
        const __m128i f = frac_pair(pos & 62);
        if constexpr (W == 4) {
            const __m128i o = interp(load8(U + base), f);
            store4(dst, _mm_packus_epi16(o, o));
        } else {
            const __m128i o = interp(load16(U + base), f);
            store8(dst, _mm_packus_epi16(o, o));
        }
    }
    const __m128i v = splat8(U[last]);
    for (; y < count; y++, dst += stride) {
        if constexpr (W == 4)
            store4(dst, v);
        else
            store8(dst, v);
    }
}

inline void dir_rows_any(u8 *const dst, const ptrdiff_t stride, const u8 *const B, const int last,
                         const int step, const int count, const int w) {
    switch (w) {
    case 4: dir_rows<4>(dst, stride, B, last, step, count); break;
    case 8: dir_rows<8>(dst, stride, B, last, step, count); break;
    case 16: dir_rows<16>(dst, stride, B, last, step, count); break;
    case 32: dir_rows<32>(dst, stride, B, last, step, count); break;
    default: dir_rows<64>(dst, stride, B, last, step, count); break;
    }
}

// An edge of n samples at E[0 .. n - 1] made ready for zone 1 or 3: upsampled,
// filtered or left as it is, as the angle word asks. Returns the buffer to
// interpolate and sets its last position and whether it is upsampled. E has
// kFront bytes before it and room for 160 more past n; e_up and e_filt have
// the size of an edge buffer.
struct PreparedEdge {
    const u8 *buf;
    int last;
    bool up;
};

PreparedEdge prepare_edge(u8 *const E, const int n, const int corner, const int w, const int h,
                          const int d, const int angle, u8 *const e_up, u8 *const e_filt) {
    const int wh = w + h;
    const int is_sm = (angle & ANGLE_SMOOTH_EDGE_FLAG) != 0;
    const int filt = (angle & ANGLE_USE_EDGE_FILTER_FLAG) != 0;
    store16(E - 16, splat8(corner));
    // Interpolation reads up to n - 1 + 64 + 16, filtering up to wh + 17.
    const int pad = (wh - n + 18 > 80 ? wh - n + 18 : 80);
    pad_bytes(E + n, pad, splat8(E[n - 1]));
    if (filt && use_upsample(wh, d, is_sm)) {
        u8 *const U = e_up + kFront;
        upsample_edge(U, E);
        const int last = 2 * wh - 2;
        pad_bytes(U + last + 1, 32, splat8(U[last]));
        return {U, last, true};
    }
    const int strength = filt ? get_filter_strength(wh, d, is_sm) : 0;
    if (strength) {
        u8 *const F = e_filt + kFront;
        filter_edge(F, E, wh, strength, wh);
        pad_bytes(F + wh, 80, splat8(F[wh - 1]));
        return {F, wh - 1, false};
    }
    return {E, n - 1, false};
}

// Edge buffer size: kFront, up to 128 positions, padding.
constexpr int kEdgeBuf = kFront + 128 + 96;
// Zone 2's left edge is read up to 63 positions before its corner (by lanes
// that are overwritten).
constexpr int kFrontLeft = 64;

// Transposes a block held column by column (column x at T + x h, h bytes) into
// the w x h block at dst.
void transpose_block(u8 *const dst, const ptrdiff_t stride, const u8 *const T, const int w,
                     const int h) {
    if (h == 4) {
        const __m128i s = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        for (int x = 0; x < w; x += 4) {
            const __m128i v = _mm_shuffle_epi8(load16(T + 4 * x), s);
            store4_rows(dst + x, stride, v);
        }
    } else if (w == 4) {
        for (int y = 0; y < h; y += 8) {
            const __m128i a = _mm_unpacklo_epi8(load8(T + y), load8(T + h + y));
            const __m128i b = _mm_unpacklo_epi8(load8(T + 2 * h + y), load8(T + 3 * h + y));
            const __m128i lo = _mm_unpacklo_epi16(a, b), hi = _mm_unpackhi_epi16(a, b);
            u8 *const d = dst + y * stride;
            store4_rows(d, stride, lo);
            store4_rows(d + 4 * stride, stride, hi);
        }
    } else if (w == 8 || h == 8) {
        for (int x = 0; x < w; x += 8)
            for (int y = 0; y < h; y += 8) {
                const u8 *const s = T + x * h + y;
                const __m128i b0 = _mm_unpacklo_epi8(load8(s), load8(s + h));
                const __m128i b1 = _mm_unpacklo_epi8(load8(s + 2 * h), load8(s + 3 * h));
                const __m128i b2 = _mm_unpacklo_epi8(load8(s + 4 * h), load8(s + 5 * h));
                const __m128i b3 = _mm_unpacklo_epi8(load8(s + 6 * h), load8(s + 7 * h));
                const __m128i d0 = _mm_unpacklo_epi16(b0, b1), d1 = _mm_unpackhi_epi16(b0, b1);
                const __m128i d2 = _mm_unpacklo_epi16(b2, b3), d3 = _mm_unpackhi_epi16(b2, b3);
                const __m128i r01 = _mm_unpacklo_epi32(d0, d2), r23 = _mm_unpackhi_epi32(d0, d2);
                const __m128i r45 = _mm_unpacklo_epi32(d1, d3), r67 = _mm_unpackhi_epi32(d1, d3);
                u8 *const d = dst + y * stride + x;
                store8(d, r01);
                store8_hi(d + stride, r01);
                store8(d + 2 * stride, r23);
                store8_hi(d + 3 * stride, r23);
                store8(d + 4 * stride, r45);
                store8_hi(d + 5 * stride, r45);
                store8(d + 6 * stride, r67);
                store8_hi(d + 7 * stride, r67);
            }
    } else {
        // 16 x 16 tiles: four rounds of byte interleaves pairing vectors i and
        // i + 8 move the vector index into the byte index and back.
        for (int x = 0; x < w; x += 16)
            for (int y = 0; y < h; y += 16) {
                __m128i r[16], n[16];
                for (int i = 0; i < 16; i++) r[i] = load16(T + (x + i) * h + y);
                for (int round = 0; round < 4; round++) {
                    for (int i = 0; i < 8; i++) {
                        n[2 * i] = _mm_unpacklo_epi8(r[i], r[i + 8]);
                        n[2 * i + 1] = _mm_unpackhi_epi8(r[i], r[i + 8]);
                    }
                    for (int i = 0; i < 16; i++) r[i] = n[i];
                }
                u8 *const d = dst + y * stride + x;
                for (int i = 0; i < 16; i++) store16(d + i * stride, r[i]);
            }
    }
}

} // namespace

// ---- DC, V, H ------------------------------------------------------------------------

void quolt_ipred_dc_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride, const uint8_t *const topleft,
                               const int width, const int height, int, int, int, int) {
    splat_block(dst, stride, width, height, (int)dc_both(topleft, width, height));
}

void quolt_ipred_dc_top_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride,
                                   const uint8_t *const topleft, const int width,
                                   const int height, int, int, int, int) {
    splat_block(dst, stride, width, height, (int)dc_one(topleft + 1, width));
}

void quolt_ipred_dc_left_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride,
                                    const uint8_t *const topleft, const int width,
                                    const int height, int, int, int, int) {
    splat_block(dst, stride, width, height, (int)dc_one(topleft - height, height));
}

void quolt_ipred_dc_128_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride, const uint8_t *,
                                   const int width, const int height, int, int, int, int) {
    splat_block(dst, stride, width, height, 128);
}

void quolt_ipred_v_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride, const uint8_t *const topleft,
                              const int width, const int height, int, int, int, int) {
    __m128i row[4];
    switch (width) {
    case 4: row[0] = load4(topleft + 1); break;
    case 8: row[0] = load8(topleft + 1); break;
    default:
        for (int i = 0; i < width / 16; i++) row[i] = load16(topleft + 1 + 16 * i);
        break;
    }
    fill_block(dst, stride, width, height, row);
}

// Four rows per step from four left samples (loaded from topleft - 4 - y:
// byte 3 is left[y]), each broadcast by a byte shuffle.
template <int W> static void h_w(uint8_t *dst, const ptrdiff_t stride, const uint8_t *tl, int h) {
    const __m128i s3 = splat8(3), s2 = splat8(2), s1 = splat8(1), s0 = _mm_setzero_si128();
    for (int y = 0; y < h; y += 4) {
        const __m128i l = load4(tl - 4 - y);
        if constexpr (W == 4) {
            const __m128i v = _mm_shuffle_epi8(l, load16(ipred_paeth_shuf_w4));
            store4_rows(dst, stride, v);
            dst += 4 * stride;
        } else if constexpr (W == 8) {
            const __m128i a = _mm_shuffle_epi8(l, load16(shuf_rows_w8[0]));
            const __m128i b = _mm_shuffle_epi8(l, load16(shuf_rows_w8[1]));
            store8(dst, a);
            store8_hi(dst + stride, a);
            store8(dst + 2 * stride, b);
            store8_hi(dst + 3 * stride, b);
            dst += 4 * stride;
        } else {
            const __m128i v[4] = {_mm_shuffle_epi8(l, s3), _mm_shuffle_epi8(l, s2),
                                  _mm_shuffle_epi8(l, s1), _mm_shuffle_epi8(l, s0)};
            for (int r = 0; r < 4; r++, dst += stride)
                for (int x = 0; x < W; x += 16) store16(dst + x, v[r]);
        }
    }
}

void quolt_ipred_h_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride, const uint8_t *const topleft,
                              const int width, const int height, int, int, int, int) {
    switch (width) {
    case 4: h_w<4>(dst, stride, topleft, height); break;
    case 8: h_w<8>(dst, stride, topleft, height); break;
    case 16: h_w<16>(dst, stride, topleft, height); break;
    case 32: h_w<32>(dst, stride, topleft, height); break;
    default: h_w<64>(dst, stride, topleft, height); break;
    }
}

// ---- smooth ---------------------------------------------------------------------------

#define QUOLT_IPRED_BY_WIDTH(fn, ...)                                                              \
    switch (width) {                                                                               \
    case 4: fn<4>(__VA_ARGS__); break;                                                             \
    case 8: fn<8>(__VA_ARGS__); break;                                                             \
    case 16: fn<16>(__VA_ARGS__); break;                                                           \
    case 32: fn<32>(__VA_ARGS__); break;                                                           \
    default: fn<64>(__VA_ARGS__); break;                                                           \
    }

void quolt_ipred_smooth_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride,
                                   const uint8_t *const topleft, const int width,
                                   const int height, int, int, int, int) {
    QUOLT_IPRED_BY_WIDTH(smooth_w, dst, stride, topleft, height)
}

void quolt_ipred_smooth_v_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride,
                                     const uint8_t *const topleft, const int width,
                                     const int height, int, int, int, int) {
    QUOLT_IPRED_BY_WIDTH(smooth_v_w, dst, stride, topleft, height)
}

void quolt_ipred_smooth_h_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride,
                                     const uint8_t *const topleft, const int width,
                                     const int height, int, int, int, int) {
    QUOLT_IPRED_BY_WIDTH(smooth_h_w, dst, stride, topleft, height)
}

// ---- Paeth, filter intra --------------------------------------------------------------

void quolt_ipred_paeth_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride,
                                  const uint8_t *const topleft, const int width,
                                  const int height, int, int, int, int) {
    QUOLT_IPRED_BY_WIDTH(paeth_w, dst, stride, topleft, height)
}

void quolt_ipred_filter_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride,
                                   const uint8_t *const topleft, const int width,
                                   const int height, const int angle, int, int, int) {
    const int mode = angle & 0xff;
    switch (width) {
    case 4: filter_w<4>(dst, stride, topleft, height, mode); break;
    case 8: filter_w<8>(dst, stride, topleft, height, mode); break;
    case 16: filter_w<16>(dst, stride, topleft, height, mode); break;
    case 32: filter_w<32>(dst, stride, topleft, height, mode); break;
    default: filter_w<64>(dst, stride, topleft, height, mode); break;
    }
}

// ---- directional ------------------------------------------------------------------------

// Zone 1: rows interpolate along the top edge top[0 .. w + min(w, h) - 1],
// the corner below it.
void quolt_ipred_z1_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride, const uint8_t *const topleft,
                               const int width, const int height, const int angle, int, int,
                               int) {
    const int a = angle & ANGLE_VALUE_MASK;
    const int n = width + (width < height ? width : height);
    alignas(16) u8 e[kEdgeBuf], e_up[kEdgeBuf], e_filt[kEdgeBuf];
    u8 *const E = e + kFront;
    copy_bytes(E, topleft + 1, n);
    const PreparedEdge p = prepare_edge(E, n, topleft[0], width, height, 90 - a, angle, e_up, e_filt);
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

// Zone 3: columns interpolate down the left edge left[0 .. h + min(w, h) - 1],
// the corner above it; the columns are built as rows of a transposed block.
void quolt_ipred_z3_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride, const uint8_t *const topleft,
                               const int width, const int height, const int angle, int, int,
                               int) {
    const int a = angle & ANGLE_VALUE_MASK;
    const int n = height + (width < height ? width : height);
    alignas(16) u8 e[kEdgeBuf], e_up[kEdgeBuf], e_filt[kEdgeBuf];
    alignas(16) u8 t[64 * 64];
    u8 *const E = e + kFront;
    copy_bytes_reversed(E, topleft, n);
    const PreparedEdge p = prepare_edge(E, n, topleft[0], width, height, a - 180, angle, e_up, e_filt);
    const int dy = quolt_dr_intra_derivative[(270 - a) >> 1];
    if (p.up) {
        if (height == 4)
            dir_rows_up<4>(t, 4, p.buf, p.last, 2 * dy, width);
        else
            dir_rows_up<8>(t, 8, p.buf, p.last, 2 * dy, width);
    } else {
        dir_rows_any(t, height, p.buf, p.last, dy, width, height);
    }
    transpose_block(dst, stride, t, width, height);
}

// Zone 2: the number of leading samples of a row (xpos the row's top
// position) that lie left of the top edge and take the left one, at most w.
static inline int z2_left_count(const int xpos, const int up_top, const int w) {
    const int base_x0 = xpos >> 6;
    const int nl = base_x0 >= 0 ? 0 : (-base_x0 + up_top) >> up_top;
    return nl < w ? nl : w;
}

// Zone 2, the left samples: column x (x < ncols) of a block of height H
// interpolates the left edge LA at consecutive positions (every other one
// when upsampled) from 1 + up + ((-(x + 1) dy) >> 6), with the fraction
// (-(x + 1) dy) & 62; written column by column into t.
template <int H, bool UP>
static void z2_left_cols(u8 *const t, const u8 *const LA, const int dy, const int ncols) {
    for (int x = 0; x < ncols; x++) {
        const int c = -dy * (x + 1);
        const u8 *const s = LA + (UP ? 2 : 1) + (c >> 6);
        const __m128i f = frac_pair(c & 62);
        u8 *const col = t + x * H;
        if constexpr (UP) {
            const __m128i o = H == 4 ? interp(load8(s), f) : interp(load16(s), f);
            if constexpr (H == 4)
                store4(col, _mm_packus_epi16(o, o));
            else
                store8(col, _mm_packus_epi16(o, o));
        } else if constexpr (H <= 8) {
            const __m128i o = interp(_mm_unpacklo_epi8(load8(s), load8(s + 1)), f);
            if constexpr (H == 4)
                store4(col, _mm_packus_epi16(o, o));
            else
                store8(col, _mm_packus_epi16(o, o));
        } else {
            for (int y = 0; y < H; y += 16) {
                const __m128i p = load16(s + y), q = load16(s + y + 1);
                store16(col + y, _mm_packus_epi16(interp(_mm_unpacklo_epi8(p, q), f),
                                                  interp(_mm_unpackhi_epi8(p, q), f)));
            }
        }
    }
}

// Zone 2, the top samples, row by row over the left ones already in dst:
// row y interpolates the top edge TA at (xpos >> 6) + x (1 + up) with
// xpos = (1 + up) 64 - (y + 1) dx; the lanes below the row's left count keep
// dst. The count grows with y: once a row is all left, so are the rest.
template <int W, bool UP>
static void z2_top_rows(u8 *dst, const ptrdiff_t stride, const u8 *const TA, const int dx,
                        const int h) {
    constexpr int GW = W < 16 ? W : 16; // lanes per group
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    int xpos = ((UP ? 2 : 1) << 6) - dx;
    for (int y = 0; y < h; y++, dst += stride, xpos -= dx) {
        const int nl = z2_left_count(xpos, UP, W);
        if (nl >= W) break;
        const int base_x0 = xpos >> 6;
        const __m128i f = frac_pair(xpos & 62);
        for (int x = 0; x < W; x += GW) {
            if (x + GW <= nl) continue; // all left
            __m128i r;
            if constexpr (UP) {
                // Lane k takes TA[base_x0 + 2 k] and the next: adjacent bytes.
                const __m128i o = W == 4 ? interp(load8(TA + base_x0), f) : interp(load16(TA + base_x0), f);
                r = _mm_packus_epi16(o, o);
            } else if constexpr (GW < 16) {
                const u8 *const s = TA + base_x0 + x;
                const __m128i o = interp(_mm_unpacklo_epi8(load8(s), load8(s + 1)), f);
                r = _mm_packus_epi16(o, o);
            } else {
                const u8 *const s = TA + base_x0 + x;
                const __m128i p = load16(s), q = load16(s + 1);
                r = _mm_packus_epi16(interp(_mm_unpacklo_epi8(p, q), f),
                                     interp(_mm_unpackhi_epi8(p, q), f));
            }
            if (x < nl) {
                const __m128i old = GW == 4 ? load4(dst + x) : GW == 8 ? load8(dst + x) : load16(dst + x);
                const __m128i is_left = _mm_cmpgt_epi8(splat8(nl - x), lane);
                r = _mm_or_si128(_mm_and_si128(is_left, old), _mm_andnot_si128(is_left, r));
            }
            if constexpr (GW == 4)
                store4(dst + x, r);
            else if constexpr (GW == 8)
                store8(dst + x, r);
            else
                store16(dst + x, r);
        }
    }
}

// Zone 2: samples right of the projection line interpolate the top edge TA
// (TA[0] the corner, TA[1 + i] top[i]; doubled when upsampled), the others
// the left edge LA (LA[0] the corner, LA[1 + j] left[j]). Row y takes the top
// at xpos = (1 + up_top) 64 - (y + 1) dx, base_x = (xpos >> 6) + x (1 +
// up_top); pixels with base_x < 0 take the left at ypos = (y << (6 + up_left))
// - (x + 1) dy, which for one column x is a run of consecutive (every other
// when upsampled) left positions with one fraction: those columns are built
// like zone 3 and transposed into dst first, and each row then writes its top
// samples over them. A left sample's position is never below the corner and a
// top sample's pair never past top[w - 1] (the AV1 geometry); the lanes that
// are overwritten may read the buffers' padding.
void quolt_ipred_z2_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride, const uint8_t *const topleft,
                               const int width, const int height, const int angle,
                               const int max_width, const int max_height, int) {
    const int a = angle & ANGLE_VALUE_MASK;
    const int is_sm = (angle & ANGLE_SMOOTH_EDGE_FLAG) != 0;
    const int filt = (angle & ANGLE_USE_EDGE_FILTER_FLAG) != 0;
    const int wh = width + height;
    const int corner = topleft[0];
    const int up_left = filt ? use_upsample(wh, 180 - a, is_sm) : 0;
    const int up_top = filt ? use_upsample(wh, a - 90, is_sm) : 0;
    const int dy = quolt_dr_intra_derivative[(a - 90) >> 1] << up_left;
    const int dx = quolt_dr_intra_derivative[(180 - a) >> 1] << up_top;

    // Both edges. E: the raw edge with the corner at E[-2], E[-1] and the last
    // sample repeated (for filtering and upsampling).
    alignas(16) u8 e[kEdgeBuf], ta_buf[kEdgeBuf], la_buf[kFrontLeft - kFront + kEdgeBuf];
    u8 *const E = e + kFront;
    u8 *const TA = ta_buf + kFront;
    u8 *const LA = la_buf + kFrontLeft;
    const __m128i vc = splat8(corner);
    for (int side = 0; side < 2; side++) {
        const int n = side == 0 ? width : height;
        const int d = side == 0 ? a - 90 : 180 - a;
        const int up = side == 0 ? up_top : up_left;
        const int limit = side == 0 ? max_width : max_height;
        u8 *const out = side == 0 ? TA : LA;
        u8 *const out_buf = side == 0 ? ta_buf : la_buf;
        const int front = side == 0 ? kFront : kFrontLeft;
        if (side == 0)
            copy_bytes(E, topleft + 1, n);
        else
            copy_bytes_reversed(E, topleft, n);
        store16(E - 16, vc);
        pad_bytes(E + n, 32, splat8(E[n - 1]));
        // The padding before position 0 is read only by lanes that are
        // overwritten; it is filled so that no byte read is uninitialised.
        pad_bytes(out_buf, front, vc);
        if (up) {
            // Upsampling runs over the corner and the n samples: E - 1.
            upsample_edge(out, E - 1);
            pad_bytes(out + 2 * n + 1, 32, splat8(out[2 * n]));
        } else {
            const int strength = filt ? get_filter_strength(wh, d, is_sm) : 0;
            if (strength)
                filter_edge(out + 1, E, n, strength, limit);
            else
                copy_bytes(out + 1, E, n);
            out[0] = (u8)corner;
            pad_bytes(out + n + 1, 32, splat8(out[n]));
        }
    }

    // The columns that take left samples in some row (most in the last row),
    // rounded up to the transposition's tile width; the columns added by the
    // rounding are all top samples.
    const int nl_max = z2_left_count(((1 + up_top) << 6) - dx * height, up_top, width);
    if (nl_max > 0) {
        const int tile = height == 4 || nl_max <= 4 ? 4 : height == 8 || nl_max <= 8 ? 8 : 16;
        const int ncols = (nl_max + tile - 1) / tile * tile;
        alignas(16) u8 t[64 * 64];
        for (int x = nl_max; x < ncols; x++) memset(t + x * height, 0, (size_t)height);
        if (up_left) {
            if (height == 4)
                z2_left_cols<4, true>(t, LA, dy, nl_max);
            else
                z2_left_cols<8, true>(t, LA, dy, nl_max);
        } else {
            switch (height) {
            case 4: z2_left_cols<4, false>(t, LA, dy, nl_max); break;
            case 8: z2_left_cols<8, false>(t, LA, dy, nl_max); break;
            case 16: z2_left_cols<16, false>(t, LA, dy, nl_max); break;
            case 32: z2_left_cols<32, false>(t, LA, dy, nl_max); break;
            default: z2_left_cols<64, false>(t, LA, dy, nl_max); break;
            }
        }
        transpose_block(dst, stride, t, ncols, height);
    }
    if (up_top) {
        if (width == 4)
            z2_top_rows<4, true>(dst, stride, TA, dx, height);
        else
            z2_top_rows<8, true>(dst, stride, TA, dx, height);
    } else {
        switch (width) {
        case 4: z2_top_rows<4, false>(dst, stride, TA, dx, height); break;
        case 8: z2_top_rows<8, false>(dst, stride, TA, dx, height); break;
        case 16: z2_top_rows<16, false>(dst, stride, TA, dx, height); break;
        case 32: z2_top_rows<32, false>(dst, stride, TA, dx, height); break;
        default: z2_top_rows<64, false>(dst, stride, TA, dx, height); break;
        }
    }
}

// ---- chroma from luma ---------------------------------------------------------------------

// dc + sign(alpha ac) ((|alpha ac| + 32) >> 6), clipped by the pack: with
// m = |alpha| << 9 (at most 8192) mulhrs(|ac|, m) = (|ac| |alpha| + 32) >> 6
// (|ac| <= 2040 for 8-bit luma); the two sign operations give it the sign of
// ac times alpha, or 0.
static void cfl_splat(uint8_t *dst, const ptrdiff_t stride, const int w, const int h,
                      const int16_t *ac, const int alpha, const int dc) {
    const __m128i va = _mm_set1_epi16((int16_t)alpha);
    const __m128i m = _mm_set1_epi16((int16_t)(abs(alpha) << 9));
    const __m128i vdc = _mm_set1_epi16((int16_t)dc);
    const auto pred = [&](const int16_t *const p) {
        const __m128i a = load16(p);
        const __m128i t = _mm_mulhrs_epi16(_mm_abs_epi16(a), m);
        return _mm_add_epi16(vdc, _mm_sign_epi16(t, _mm_sign_epi16(a, va)));
    };
    switch (w) {
    case 4:
        for (int y = 0; y < h; y += 4, ac += 16, dst += 4 * stride) {
            const __m128i p = _mm_packus_epi16(pred(ac), pred(ac + 8));
            store4_rows(dst, stride, p);
        }
        break;
    case 8:
        for (int y = 0; y < h; y += 2, ac += 16, dst += 2 * stride) {
            const __m128i p = _mm_packus_epi16(pred(ac), pred(ac + 8));
            store8(dst, p);
            store8_hi(dst + stride, p);
        }
        break;
    default:
        for (int y = 0; y < h; y++, dst += stride)
            for (int x = 0; x < w; x += 16, ac += 16)
                store16(dst + x, _mm_packus_epi16(pred(ac), pred(ac + 8)));
        break;
    }
}

void quolt_ipred_cfl_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride, const uint8_t *const topleft,
                                const int width, const int height, const int16_t *const ac,
                                const int alpha, int) {
    cfl_splat(dst, stride, width, height, ac, alpha, (int)dc_both(topleft, width, height));
}

void quolt_ipred_cfl_left_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride,
                                     const uint8_t *const topleft, const int width,
                                     const int height, const int16_t *const ac, const int alpha,
                                     int) {
    cfl_splat(dst, stride, width, height, ac, alpha, (int)dc_one(topleft - height, height));
}

void quolt_ipred_cfl_top_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride,
                                    const uint8_t *const topleft, const int width,
                                    const int height, const int16_t *const ac, const int alpha,
                                    int) {
    cfl_splat(dst, stride, width, height, ac, alpha, (int)dc_one(topleft + 1, width));
}

void quolt_ipred_cfl_128_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride, const uint8_t *,
                                    const int width, const int height, const int16_t *const ac,
                                    const int alpha, int) {
    cfl_splat(dst, stride, width, height, ac, alpha, 128);
}

// The AC buffer: one row of chroma values at a time, in words, from the luma
// of the columns with luma behind them (4-column granules: 8 luma bytes per
// row at 4:2:0 and 4:2:2, 4 at 4:4:4), the padded columns repeating the last
// such value; padded rows repeat the last computed row. Values: 4:2:0 adds
// the multiply-adds of two rows' byte pairs by 2 (2 x the four samples),
// 4:2:2 multiplies one row's pairs by 4, 4:4:4 widens each sample and shifts
// it by 3: at most 2040. Each lane of a row is summed over the rows in a word
// (at most 32 x 2040 = 65280, unsigned), the lanes in 32 bits at the end.
template <int SS_HOR, int SS_VER, int CW>
static void cfl_ac_w(int16_t *const ac, const uint8_t *luma, const ptrdiff_t stride,
                     const int w_pad, const int h_pad, const int ch) {
    constexpr int NV = CW >= 8 ? CW / 8 : 1; // word vectors per row (CW = 4: half of one)
    const __m128i z = _mm_setzero_si128();
    const __m128i k = splat8(SS_VER ? 2 : 4);
    const int wl = CW - 4 * w_pad, hl = ch - 4 * h_pad;
    // Chroma columns c .. c + 3 (lanes 0..3) or c .. c + 7.
    const auto granule = [&](const uint8_t *const row, const int c) -> __m128i {
        if (SS_HOR) {
            __m128i v = _mm_maddubs_epi16(load8(row + 2 * c), k);
            if (SS_VER) v = _mm_add_epi16(v, _mm_maddubs_epi16(load8(row + stride + 2 * c), k));
            return v;
        }
        return _mm_slli_epi16(_mm_unpacklo_epi8(load4(row + c), z), 3);
    };
    const auto group = [&](const uint8_t *const row, const int c) -> __m128i {
        if (SS_HOR) {
            __m128i v = _mm_maddubs_epi16(load16(row + 2 * c), k);
            if (SS_VER) v = _mm_add_epi16(v, _mm_maddubs_epi16(load16(row + stride + 2 * c), k));
            return v;
        }
        return _mm_slli_epi16(_mm_unpacklo_epi8(load8(row + c), z), 3);
    };
    __m128i acc[NV], v[NV];
    for (int i = 0; i < NV; i++) acc[i] = v[i] = z;
    int16_t *out = ac;
    const ptrdiff_t luma_step = stride << SS_VER;
    if (!w_pad) {
        // The mean first, from the luma itself: the values sum to 8 >> (number
        // of subsampled directions) times the luma samples, and the padded
        // rows repeat the last row. Then one pass writes the final values.
        constexpr int LW = CW << SS_HOR; // luma bytes a row: 4 .. 64
        const auto row_sum = [&](const uint8_t *const r) -> __m128i {
            if constexpr (LW == 4) return _mm_sad_epu8(load4(r), z);
            else if constexpr (LW == 8) return _mm_sad_epu8(load8(r), z);
            else {
                __m128i t = _mm_sad_epu8(load16(r), z);
                for (int i = 16; i < LW; i += 16) t = _mm_add_epi64(t, _mm_sad_epu8(load16(r + i), z));
                return t;
            }
        };
        __m128i total = z;
        const uint8_t *l = luma;
        for (int y = 0; y < hl << SS_VER; y++, l += stride) total = _mm_add_epi64(total, row_sum(l));
        const uint8_t *const lr = luma + (hl - 1) * luma_step;
        const __m128i last_row = SS_VER ? _mm_add_epi64(row_sum(lr), row_sum(lr + stride)) : row_sum(lr);
        const unsigned luma_sum = fold_sum(total) + (unsigned)(ch - hl) * fold_sum(last_row);
        const int log2n = __builtin_ctz((unsigned)CW) + __builtin_ctz((unsigned)ch);
        const unsigned sum = luma_sum << (3 - SS_HOR - SS_VER);
        const __m128i vm = _mm_set1_epi16((int16_t)((sum + (1u << (log2n - 1))) >> log2n));
        for (int y = 0; y < hl; y++, luma += luma_step, out += CW) {
            if constexpr (CW == 4) {
                v[0] = _mm_sub_epi16(granule(luma, 0), vm);
                store8(out, v[0]);
            } else if constexpr (!SS_HOR && CW >= 16) {
                for (int i = 0; i < NV; i += 2) {
                    const __m128i lb = load16(luma + 8 * i);
                    v[i] = _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(lb, z), 3), vm);
                    v[i + 1] = _mm_sub_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(lb, z), 3), vm);
                }
                for (int i = 0; i < NV; i++) store16(out + 8 * i, v[i]);
            } else {
                for (int i = 0; i < NV; i++)
                    store16(out + 8 * i, v[i] = _mm_sub_epi16(group(luma, 8 * i), vm));
            }
        }
        for (int y = hl; y < ch; y++, out += CW) {
            if constexpr (CW == 4)
                store8(out, v[0]);
            else
                for (int i = 0; i < NV; i++) store16(out + 8 * i, v[i]);
        }
        return;
    }
    // Padded columns (CW >= 8): column `last` spread over the padded lanes; the
    // lanes summed over the rows, the mean subtracted afterwards.
    const int last = wl - 1, gl = last / 8;
    for (int y = 0; y < hl; y++, luma += luma_step, out += CW) {
        for (int i = 0; i < gl; i++) v[i] = group(luma, 8 * i);
        __m128i b;
        if (last % 8 == 3) {
            const __m128i g = granule(luma, 8 * gl);
            b = _mm_shufflelo_epi16(g, 0xff);
            b = _mm_unpacklo_epi64(b, b);
            v[gl] = _mm_unpacklo_epi64(g, b);
        } else {
            v[gl] = group(luma, 8 * gl);
            b = _mm_shufflehi_epi16(v[gl], 0xff);
            b = _mm_unpackhi_epi64(b, b);
        }
        for (int i = gl + 1; i < NV; i++) v[i] = b;
        for (int i = 0; i < NV; i++) {
            store16(out + 8 * i, v[i]);
            acc[i] = _mm_add_epi16(acc[i], v[i]);
        }
    }
    // Padded rows: the last row again.
    const int np = ch - hl;
    if (np) {
        for (int y = 0; y < np; y++, out += CW) {
            if constexpr (CW == 4)
                store8(out, v[0]);
            else
                for (int i = 0; i < NV; i++) store16(out + 8 * i, v[i]);
        }
        const __m128i n = _mm_set1_epi16((int16_t)np);
        for (int i = 0; i < NV; i++) acc[i] = _mm_add_epi16(acc[i], _mm_mullo_epi16(v[i], n));
    }
    // Mean: (total + n / 2) >> log2 n, subtracted from every value.
    __m128i sum = z;
    for (int i = 0; i < NV; i++) {
        const __m128i a = CW == 4 ? _mm_unpacklo_epi64(acc[i], z) : acc[i];
        sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_unpacklo_epi16(a, z), _mm_unpackhi_epi16(a, z)));
    }
    const int log2n = __builtin_ctz((unsigned)CW) + __builtin_ctz((unsigned)ch);
    const unsigned total = fold_sum(_mm_add_epi32(sum, _mm_srli_si128(sum, 4)));
    const __m128i vm = _mm_set1_epi16((int16_t)((total + (1u << (log2n - 1))) >> log2n));
    const int n = CW * ch;
    for (int i = 0; i < n; i += 16) {
        store16(ac + i, _mm_sub_epi16(load16(ac + i), vm));
        store16(ac + i + 8, _mm_sub_epi16(load16(ac + i + 8), vm));
    }
}

template <int SS_HOR, int SS_VER>
static void cfl_ac(int16_t *const ac, const uint8_t *luma, const ptrdiff_t stride, const int w_pad,
                   const int h_pad, const int cw, const int ch) {
    switch (cw) {
    case 4: cfl_ac_w<SS_HOR, SS_VER, 4>(ac, luma, stride, w_pad, h_pad, ch); break;
    case 8: cfl_ac_w<SS_HOR, SS_VER, 8>(ac, luma, stride, w_pad, h_pad, ch); break;
    case 16: cfl_ac_w<SS_HOR, SS_VER, 16>(ac, luma, stride, w_pad, h_pad, ch); break;
    default: cfl_ac_w<SS_HOR, SS_VER, 32>(ac, luma, stride, w_pad, h_pad, ch); break;
    }
}

void quolt_ipred_cfl_ac_420_8bpc_ssse3(int16_t *ac, const uint8_t *luma, const ptrdiff_t stride,
                                       const int w_pad, const int h_pad, const int width,
                                       const int height) {
    cfl_ac<1, 1>(ac, luma, stride, w_pad, h_pad, width, height);
}

void quolt_ipred_cfl_ac_422_8bpc_ssse3(int16_t *ac, const uint8_t *luma, const ptrdiff_t stride,
                                       const int w_pad, const int h_pad, const int width,
                                       const int height) {
    cfl_ac<1, 0>(ac, luma, stride, w_pad, h_pad, width, height);
}

void quolt_ipred_cfl_ac_444_8bpc_ssse3(int16_t *ac, const uint8_t *luma, const ptrdiff_t stride,
                                       const int w_pad, const int h_pad, const int width,
                                       const int height) {
    cfl_ac<0, 0>(ac, luma, stride, w_pad, h_pad, width, height);
}

// ---- palette ------------------------------------------------------------------------------

// The eight colours narrowed to their low bytes (8-bit colours), each vector
// of 16 indices (0 .. 7) a byte shuffle of them.
void quolt_pal_pred_8bpc_ssse3(uint8_t *dst, const ptrdiff_t stride, const uint16_t *const pal,
                               const uint8_t *idx, const int width, const int height) {
    const __m128i p16 = _mm_and_si128(load16(pal), _mm_set1_epi16(0xff));
    const __m128i p = _mm_packus_epi16(p16, p16);
    switch (width) {
    case 4:
        for (int y = 0; y < height; y += 4, idx += 16, dst += 4 * stride) {
            const __m128i v = _mm_shuffle_epi8(p, load16(idx));
            store4_rows(dst, stride, v);
        }
        break;
    case 8:
        for (int y = 0; y < height; y += 2, idx += 16, dst += 2 * stride) {
            const __m128i v = _mm_shuffle_epi8(p, load16(idx));
            store8(dst, v);
            store8_hi(dst + stride, v);
        }
        break;
    default:
        for (int y = 0; y < height; y++, dst += stride)
            for (int x = 0; x < width; x += 16, idx += 16)
                store16(dst + x, _mm_shuffle_epi8(p, load16(idx)));
        break;
    }
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_ipred_dc_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_dc_top_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_dc_left_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_dc_128_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_v_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_h_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_smooth_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_smooth_v_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_smooth_h_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_paeth_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_filter_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_z1_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_z3_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_z2_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_left_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_top_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_128_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_ac_420_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_ac_422_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_ipred_cfl_ac_444_8bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_pal_pred_8bpc_ssse3);
}
