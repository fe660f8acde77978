// Portable routines of the adaptive symbol decoder.
#include "msac.h"

#include "common.h"

// Loads whole bytes into the window below the loaded bits while they fit.
// bit_count is negative on entry. Past the end nothing is loaded: the window
// keeps its ones (zero bits) and bit_count stays negative from then on.
static inline void msac_refill(MsacState *const s) {
    const uint8_t *pos = s->pos;
    const uint8_t *const end = s->end;
    int c = 8 - s->bit_count;  // shift of the next byte: 8..23 here
    uint32_t window = s->window;
    while (c >= 0 && pos < end) {
        window ^= (uint32_t)*pos++ << c;
        c -= 8;
    }
    s->window = window;
    s->pos = pos;
    s->bit_count = 8 - c;
}

// Takes the new range (1..0xFFFF) and the window with the chosen symbol's
// lower bound already subtracted, and scales both back to 16-bit range.
static inline void msac_norm(MsacState *const s, const unsigned window, const unsigned rng) {
    const int d = clz(rng) - 16;  // 15 - floor(log2(rng))
    const int old = s->bit_count;
    s->range = rng << d;
    // The vacated low bits take ones: unloaded bits read as 1.
    s->window = ((window + 1) << d) - 1;
    s->bit_count = old - d;
    // Unsigned compare: once bit_count is negative no refill is tried again.
    if ((unsigned)old < (unsigned)d) msac_refill(s);
}

void quolt_msac_init(MsacState *const s, const uint8_t *const data, const size_t size,
                     const int disable_update) {
    s->pos = data;
    s->end = data + size;
    s->window = 0x7FFFFFFF;
    s->range = 0x8000;
    s->bit_count = -15;
    s->allow_update = !disable_update;
    msac_refill(s);
}

// Decides a bool of split value v (below the range): 1 when the window lies
// below it.
static inline unsigned msac_decode_bool_v(MsacState *const s, const unsigned v) {
    const unsigned r = s->range;
    const uint32_t vw = (uint32_t)v << 16;
    const unsigned bit = s->window < vw;
    if (bit)
        msac_norm(s, s->window, v);
    else
        msac_norm(s, s->window - vw, r - v);
    return bit;
}

static inline unsigned msac_decode_bool_f(MsacState *const s, const unsigned f) {
    return msac_decode_bool_v(s, ((s->range >> 8) * (f >> 6) >> 1) + MSAC_MIN_PROB);
}

unsigned quolt_msac_decode_bool_equi_c(MsacState *const s) {
    return msac_decode_bool_v(s, ((s->range >> 8) << 7) + MSAC_MIN_PROB);
}

unsigned quolt_msac_decode_bool_c(MsacState *const s, const unsigned f) {
    return msac_decode_bool_f(s, f);
}

unsigned quolt_msac_decode_bool_adapt_c(MsacState *const s, uint16_t *const cdf) {
    const unsigned bit = msac_decode_bool_f(s, cdf[0]);
    if (s->allow_update) {
        const unsigned count = cdf[1];
        const int rate = 4 + (count >> 4);
        if (bit)
            cdf[0] += (32768 - cdf[0]) >> rate;
        else
            cdf[0] -= cdf[0] >> rate;
        cdf[1] = (uint16_t)(count + (count < 32));
    }
    return bit;
}

unsigned quolt_msac_decode_symbol_adapt_c(MsacState *const s, uint16_t *const cdf, const size_t n) {
    const unsigned c = s->window >> 16, r = s->range >> 8;
    unsigned u, v = s->range, val = (unsigned)-1;
    // Split values fall along the array; the last one (the counter entry,
    // at most 32) is 0, so the search always ends at val <= n.
    do {
        val++;
        u = v;
        v = (r * (unsigned)(cdf[val] >> 6) >> 1) + MSAC_MIN_PROB * (unsigned)(n - val);
    } while (c < v);

    msac_norm(s, s->window - ((uint32_t)v << 16), u - v);

    if (s->allow_update) {
        const unsigned count = cdf[n];
        const int rate = 4 + (count >> 4) + (n >= 3);
        unsigned i = 0;
        for (; i < val; i++) cdf[i] += (32768 - cdf[i]) >> rate;
        for (; i < n; i++) cdf[i] -= cdf[i] >> rate;
        cdf[n] = (uint16_t)(count + (count < 32));
    }
    return val;
}

unsigned quolt_msac_decode_hi_tok_c(MsacState *const s, uint16_t *const cdf) {
    unsigned tok = 3;
    for (int i = 0; i < 4; i++) {
        const unsigned t = quolt_msac_decode_symbol_adapt_c(s, cdf, 3);
        tok += t;
        if (t < 3) break;
    }
    return tok;
}

static inline int inverse_recenter(const int r, const unsigned v) {
    if (v > (unsigned)(r << 1))
        return (int)v;
    else if (v & 1)
        return r - (int)((v + 1) >> 1);
    else
        return r + (int)(v >> 1);
}

int quolt_msac_decode_subexp(MsacState *const s, const int ref, const int n, unsigned k) {
    unsigned v;
    if (!quolt_msac_decode_bool_equi_c(s)) {
        v = quolt_msac_decode_bools(s, k);
    } else if (!quolt_msac_decode_bool_equi_c(s)) {
        v = (1u << k) + quolt_msac_decode_bools(s, k);
    } else {
        k += 1 + quolt_msac_decode_bool_equi_c(s);
        v = (1u << k) + quolt_msac_decode_bools(s, k);
    }
    return ref * 2 <= n ? inverse_recenter(ref, v) : n - 1 - inverse_recenter(n - 1 - ref, v);
}
