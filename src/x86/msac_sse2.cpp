// SSE2 routines of the adaptive symbol decoder.
//
// They return the same symbols and leave the same decoder state and the same
// CDF entries 0..n as the portable routines. The multi-symbol routines load,
// adapt and store whole padded arrays: padding entries past the counter are
// rewritten with values that mean nothing, and no decision depends on them,
// because lane n (the counter, at most 32, so its split value is 0) always
// satisfies the search first.
#include <emmintrin.h>

#include <cstring>

#include "common.h"
#include "msac.h"
#include "simd_levels.h"

namespace {

// Split-value offsets 4 * (15 - i), then values for lanes past the last
// symbol, then 32 (the offsets of a 16-entry array's second half are those
// of its first half less 32).
alignas(16) const uint16_t msac_table[32] = {
    60,     56,     52,     48,     44,     40,     36,     32,     28,     24,     20,
    16,     12,     8,      4,      0,      0xFF00, 0xFF00, 0xFF00, 0xFF00, 0xFF00, 0xFF00,
    0xFF00, 0xFF00, 32,     32,     32,     32,     32,     32,     32,     32,
};

// bit_count is negative (-15..-1) on entry: the next byte goes at shift
// c = 8 - bit_count (9..23), and 2 or 3 bytes fit. With four bytes left they
// are read as one big-endian word; no byte at or past `end` is ever read.
inline void refill(MsacState *const s) {
    const uint8_t *const pos = s->pos;
    const int b = s->bit_count;
    int c = 8 - b;
    if (s->end - pos >= 4) {
        uint32_t w;
        memcpy(&w, pos, 4);
        w = __builtin_bswap32(w);
        const int k = (c >> 3) + 1;
        s->window ^= (w >> (32 - 8 * k)) << (c - 8 * (k - 1));
        s->pos = pos + k;
        s->bit_count = b + 8 * k;
        return;
    }
    const uint8_t *p = pos;
    uint32_t window = s->window;
    while (c >= 0 && p < s->end) {
        window ^= (uint32_t)*p++ << c;
        c -= 8;
    }
    s->window = window;
    s->pos = p;
    s->bit_count = 8 - c;
}

inline void norm_by(MsacState *const s, const unsigned window, const unsigned rng, const int d) {
    const int old = s->bit_count;
    s->range = rng << d;
    s->window = ((window + 1) << d) - 1;
    s->bit_count = old - d;
    if ((unsigned)old < (unsigned)d) refill(s);
}

inline void norm(MsacState *const s, const unsigned window, const unsigned rng) {
    norm_by(s, window, rng, clz(rng) - 16);
}

// Adapts the loaded lanes: lanes whose split value exceeds the decoder value
// (the symbols before the decoded one) move towards 32768, the others
// towards 0, in the portable routine's arithmetic: for x < 32768,
// (32768 - x) >> rate, and (rate ones - x) >> rate (arithmetic), which is
// -(x >> rate).
inline __m128i adapt(const __m128i x, const __m128i sat, const int rate) {
    const __m128i up = _mm_andnot_si128(sat, _mm_set1_epi16((short)0x8000));
    const __m128i down = _mm_and_si128(sat, _mm_set1_epi16((short)((1 << rate) - 1)));
    const __m128i t = _mm_sub_epi16(_mm_or_si128(up, down), x);
    return _mm_add_epi16(x, _mm_sra_epi16(t, _mm_cvtsi32_si128(rate)));
}

// Split values v(i) = ((r * (x >> 6)) >> 1) + offset(i) of one vector:
// (range & 0xFF00) times (x >> 6) << 7, high half.
inline __m128i splits(const __m128i x, const __m128i rng, const uint16_t *const offsets) {
    const __m128i p = _mm_slli_epi16(_mm_srli_epi16(x, 6), 7);
    return _mm_add_epi16(_mm_mulhi_epu16(p, rng), _mm_loadu_si128((const __m128i *)offsets));
}

// Lanes with v(i) <= c (unsigned).
inline __m128i satisfied(const __m128i v, const __m128i c) {
    return _mm_cmpeq_epi16(_mm_subs_epu16(v, c), _mm_setzero_si128());
}

template <bool WIDE> inline unsigned decode_symbol(MsacState *const s, uint16_t *const cdf, const size_t n) {
    // The 4-entry form needs lanes 0..3 only: lane 4 (split value 0 when
    // n = 4) is satisfied whatever the other lanes hold, and lanes past n
    // never decide. The window's high half is lane 1 of its word pair.
    const __m128i rng = WIDE ? _mm_set1_epi16((short)(s->range & 0xFF00))
                             : _mm_shufflelo_epi16(_mm_cvtsi32_si128((int)(s->range & 0xFF00)), 0);
    const __m128i c = WIDE ? _mm_set1_epi16((short)(s->window >> 16))
                           : _mm_shufflelo_epi16(_mm_cvtsi32_si128((int)s->window), 0x55);
    const __m128i x = WIDE ? _mm_load_si128((const __m128i *)cdf) : _mm_loadl_epi64((const __m128i *)cdf);
    const __m128i v = splits(x, rng, msac_table + 15 - n);
    const __m128i sat = satisfied(v, c);
    alignas(16) uint16_t vbuf[8];
    _mm_store_si128((__m128i *)vbuf, v);
    const unsigned sym = (unsigned)ctz((unsigned)_mm_movemask_epi8(sat)) >> 1;
    const unsigned u = sym ? vbuf[sym - 1] : s->range, vs = vbuf[sym];
    if (s->allow_update) {
        const unsigned count = cdf[n];
        const int rate = 4 + (int)(count >> 4) + (n >= 3);
        const __m128i y = adapt(x, sat, rate);
        if (WIDE)
            _mm_store_si128((__m128i *)cdf, y);
        else
            _mm_storel_epi64((__m128i *)cdf, y);
        cdf[n] = (uint16_t)(count + (count < 32));
    }
    norm(s, s->window - ((uint32_t)vs << 16), u - vs);
    return sym;
}

inline unsigned decode_bool_v(MsacState *const s, const unsigned v) {
    const unsigned r = s->range;
    const uint32_t vw = (uint32_t)v << 16;
    const unsigned bit = s->window < vw;
    if (bit)
        norm(s, s->window, v);
    else
        norm(s, s->window - vw, r - v);
    return bit;
}

}  // namespace

unsigned quolt_msac_decode_symbol_adapt4_sse2(MsacState *const s, uint16_t *const cdf, const size_t n) {
    // n = 4 works too: lane 4 of the loaded vector is zero, so its split
    // value is 0; the counter (entry 4) is read and written on its own.
    return decode_symbol<false>(s, cdf, n);
}

unsigned quolt_msac_decode_symbol_adapt8_sse2(MsacState *const s, uint16_t *const cdf, const size_t n) {
    return decode_symbol<true>(s, cdf, n);
}

unsigned quolt_msac_decode_symbol_adapt16_sse2(MsacState *const s, uint16_t *const cdf, const size_t n) {
    const __m128i rng = _mm_set1_epi16((short)(s->range & 0xFF00));
    const __m128i c = _mm_set1_epi16((short)(s->window >> 16));
    const __m128i x0 = _mm_load_si128((const __m128i *)cdf);
    const __m128i x1 = _mm_load_si128((const __m128i *)(cdf + 8));
    const __m128i v0 = splits(x0, rng, msac_table + 15 - n);
    const __m128i v1 = _mm_sub_epi16(splits(x1, rng, msac_table + 15 - n), _mm_set1_epi16(32));
    const __m128i sat0 = satisfied(v0, c), sat1 = satisfied(v1, c);
    alignas(16) uint16_t vbuf[16];
    _mm_store_si128((__m128i *)vbuf, v0);
    _mm_store_si128((__m128i *)(vbuf + 8), v1);
    const unsigned mask = (unsigned)_mm_movemask_epi8(sat0) | (unsigned)_mm_movemask_epi8(sat1) << 16;
    const unsigned sym = (unsigned)ctz(mask) >> 1;
    const unsigned u = sym ? vbuf[sym - 1] : s->range, vs = vbuf[sym];
    if (s->allow_update) {
        // Only used with n >= 3.
        const unsigned count = cdf[n];
        const int rate = 5 + (int)(count >> 4);
        _mm_store_si128((__m128i *)cdf, adapt(x0, sat0, rate));
        _mm_store_si128((__m128i *)(cdf + 8), adapt(x1, sat1, rate));
        cdf[n] = (uint16_t)(count + (count < 32));
    }
    norm(s, s->window - ((uint32_t)vs << 16), u - vs);
    return sym;
}

unsigned quolt_msac_decode_bool_adapt_sse2(MsacState *const s, uint16_t *const cdf) {
    const unsigned f = cdf[0];
    const unsigned bit = decode_bool_v(s, ((s->range >> 8) * (f >> 6) >> 1) + MSAC_MIN_PROB);
    if (s->allow_update) {
        const unsigned count = cdf[1];
        const int rate = 4 + (int)(count >> 4);
        if (bit)
            cdf[0] = (uint16_t)(f + ((32768 - f) >> rate));
        else
            cdf[0] = (uint16_t)(f - (f >> rate));
        cdf[1] = (uint16_t)(count + (count < 32));
    }
    return bit;
}

unsigned quolt_msac_decode_bool_sse2(MsacState *const s, const unsigned f) {
    return decode_bool_v(s, ((s->range >> 8) * (f >> 6) >> 1) + MSAC_MIN_PROB);
}

unsigned quolt_msac_decode_bool_equi_sse2(MsacState *const s) {
    const unsigned r = s->range;
    const unsigned v = ((r >> 8) << 7) + MSAC_MIN_PROB;
    const uint32_t vw = (uint32_t)v << 16;
    const unsigned bit = s->window < vw;
    const unsigned window = bit ? s->window : s->window - vw;
    const unsigned rng = bit ? v : r - v;
    // The new range is 0x3FFC..0x807B here, where this is the normalising
    // shift without a bit scan.
    norm_by(s, window, rng, (int)((0xBFFF - rng) >> 14));
    return bit;
}

unsigned quolt_msac_decode_hi_tok_sse2(MsacState *const s, uint16_t *const cdf) {
    unsigned tok = 3;
    for (int i = 0; i < 4; i++) {
        const unsigned t = decode_symbol<false>(s, cdf, 3);
        tok += t;
        if (t < 3) break;
    }
    return tok;
}

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
    QUOLT_SIMD_LEVEL(quolt_msac_decode_symbol_adapt4_sse2);
    QUOLT_SIMD_LEVEL(quolt_msac_decode_symbol_adapt8_sse2);
    QUOLT_SIMD_LEVEL(quolt_msac_decode_symbol_adapt16_sse2);
    QUOLT_SIMD_LEVEL(quolt_msac_decode_bool_adapt_sse2);
    QUOLT_SIMD_LEVEL(quolt_msac_decode_bool_sse2);
    QUOLT_SIMD_LEVEL(quolt_msac_decode_bool_equi_sse2);
    QUOLT_SIMD_LEVEL(quolt_msac_decode_hi_tok_sse2);
}
