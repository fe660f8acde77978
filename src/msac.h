// Adaptive multi-symbol arithmetic decoder of one tile.
//
// CDF arrays are unsigned 16-bit entries in inverted form: entry i holds 32768
// minus the cumulative probability of symbols 0..i, so the values never
// increase along the array. An array for n + 1 symbols holds n values; entry n
// is the adaptation counter (0..32). Arrays are padded to 2, 4, 8 or 16
// entries (see cdf.h); the portable routines never touch the padding.
//
// Every routine takes n = number of symbols - 1 and returns 0..n. Decoding
// never fails and never reads outside [data, data + size): bits past the end
// of the data decode as zero bits of the bitstream. Over-reading shows in
// `bit_count` (below -15 means bits past the end were consumed).
#pragma once

#include <cstddef>
#include <cstdint>

// Layout is fixed: the vector routines address the fields by position.
struct MsacState {
    const uint8_t *pos;  // next byte of tile data not yet loaded into `window`
    const uint8_t *end;  // one past the last byte of tile data
    // Coming bitstream bits, complemented, most significant first. Bits not
    // loaded yet read as 1. `window >> 16` is the decoder's current value,
    // always below `range`.
    uint32_t window;
    uint32_t range;  // 0x8000..0xFFFF after every renormalisation
    // Loaded bitstream bits below the top 16 bits of `window`. Negative only
    // once the last byte has been loaded; then it equals the number of bits
    // still unread, 8 * size - 15 - bits consumed (negative once padding zero
    // bits are being consumed).
    int32_t bit_count;
    int32_t allow_update;  // non-zero when CDF adaptation is on
};

// Smallest share of the range every symbol keeps, per remaining symbol.
enum { MSAC_MIN_PROB = 4 };

// Ready at the first bit of data[0..size). disable_update != 0 turns CDF
// adaptation off for the whole tile.
void quolt_msac_init(MsacState *s, const uint8_t *data, size_t size, int disable_update);

// Multi-symbol read with adaptation, n = 1..15, any padded width.
unsigned quolt_msac_decode_symbol_adapt_c(MsacState *s, uint16_t *cdf, size_t n);
// Boolean read with adaptation of cdf[0] (value) and cdf[1] (counter).
unsigned quolt_msac_decode_bool_adapt_c(MsacState *s, uint16_t *cdf);
// Boolean read with a fixed probability f = 0..32767 (inverted form: the
// probability of 0 is (32768 - f) / 32768, roughly).
unsigned quolt_msac_decode_bool_c(MsacState *s, unsigned f);
// Equiprobable boolean read (f = 16384).
unsigned quolt_msac_decode_bool_equi_c(MsacState *s);
// Coefficient token 3..15: up to four adapted reads of the same 4-entry array
// (4 symbols), 3 plus their sum, stopping after the first read below 3.
unsigned quolt_msac_decode_hi_tok_c(MsacState *s, uint16_t *cdf);

// Sub-exponential value 0..n-1 recentred around ref (0 <= ref < n), for the
// restoration-unit ranges, which all have n >> k == 8.
int quolt_msac_decode_subexp(MsacState *s, int ref, int n, unsigned k);

// SSE2 routines: the same arguments and results as the portable ones; the
// multi-symbol routines also rewrite the padding entries of the arrays they
// load (values without meaning). _adapt4 takes arrays of at least 4 entries
// (n + 1 when n = 4), n = 1..4; _adapt8 8-entry arrays, 16-byte aligned,
// n = 1..7; _adapt16 16-entry arrays, 16-byte aligned, n = 3..15.
#if defined(__x86_64__) || defined(__i386__)
unsigned quolt_msac_decode_symbol_adapt4_sse2(MsacState *s, uint16_t *cdf, size_t n);
unsigned quolt_msac_decode_symbol_adapt8_sse2(MsacState *s, uint16_t *cdf, size_t n);
unsigned quolt_msac_decode_symbol_adapt16_sse2(MsacState *s, uint16_t *cdf, size_t n);
unsigned quolt_msac_decode_bool_adapt_sse2(MsacState *s, uint16_t *cdf);
unsigned quolt_msac_decode_bool_sse2(MsacState *s, unsigned f);
unsigned quolt_msac_decode_bool_equi_sse2(MsacState *s);
unsigned quolt_msac_decode_hi_tok_sse2(MsacState *s, uint16_t *cdf);
#define QUOLT_MSAC_HAVE_SSE2 1
#endif

// The names block decoding and the coefficient readers call, with the width
// of the array: _adapt4, _adapt8 and _adapt16 as for the SSE2 routines. The
// implementation is chosen when the library is built, never at run time
// (SSE2 is the baseline of the x86 targets); every choice returns the same
// symbols and leaves the same decoder state and CDF entries 0..n.
#if defined(QUOLT_MSAC_HAVE_SSE2) && !defined(QUOLT_MSAC_PORTABLE)
#define quolt_msac_decode_symbol_adapt4 quolt_msac_decode_symbol_adapt4_sse2
#define quolt_msac_decode_symbol_adapt8 quolt_msac_decode_symbol_adapt8_sse2
#define quolt_msac_decode_symbol_adapt16 quolt_msac_decode_symbol_adapt16_sse2
#define quolt_msac_decode_bool_adapt quolt_msac_decode_bool_adapt_sse2
#define quolt_msac_decode_bool quolt_msac_decode_bool_sse2
#define quolt_msac_decode_bool_equi quolt_msac_decode_bool_equi_sse2
#define quolt_msac_decode_hi_tok quolt_msac_decode_hi_tok_sse2
#else
#define quolt_msac_decode_symbol_adapt4 quolt_msac_decode_symbol_adapt_c
#define quolt_msac_decode_symbol_adapt8 quolt_msac_decode_symbol_adapt_c
#define quolt_msac_decode_symbol_adapt16 quolt_msac_decode_symbol_adapt_c
#define quolt_msac_decode_bool_adapt quolt_msac_decode_bool_adapt_c
#define quolt_msac_decode_bool quolt_msac_decode_bool_c
#define quolt_msac_decode_bool_equi quolt_msac_decode_bool_equi_c
#define quolt_msac_decode_hi_tok quolt_msac_decode_hi_tok_c
#endif

// k equiprobable booleans, most significant first; k = 0 gives 0.
static inline unsigned quolt_msac_decode_bools(MsacState *s, unsigned k) {
    unsigned v = 0;
    while (k--) v = (v << 1) | quolt_msac_decode_bool_equi(s);
    return v;
}
