// Header bit reader.
#include "getbits.h"

#include "common.h"

void quolt_init_get_bits(BitReader *const c, const uint8_t *const data, const size_t sz) {
    c->window = 0;
    c->bits_left = 0;
    c->error = 0;
    c->cur = c->start = data;
    c->end = data + sz;
}

unsigned quolt_get_bit(BitReader *const c) {
    if (!c->bits_left) {
        if (c->cur >= c->end) {
            c->error = 1;
            c->bits_left = -1;
            return 0;
        }
        const unsigned byte = *c->cur++;
        c->bits_left = 7;
        c->window = (uint64_t)byte << 57;
        return byte >> 7;
    }
    const unsigned bit = (unsigned)(c->window >> 63);
    c->window <<= 1;
    c->bits_left--;
    return bit;
}

// Makes at least n bits valid when the buffer still holds them. A negative
// bits_left compares as a huge unsigned number, so after an overrun nothing
// is fetched any more and reads deliver the zeros left in the window. Fetches
// at most four bytes: bits_left starts at 0..7 and n is at most 32.
static inline void refill(BitReader *const c, const int n) {
    if ((unsigned)n <= (unsigned)c->bits_left) return;
    uint32_t acc = 0;
    int bits = c->bits_left;
    do {
        if (c->cur >= c->end) {
            c->error = 1;
            break;
        }
        acc = (acc << 8) | *c->cur++;
        bits += 8;
    } while (n > bits);
    // acc != 0 implies at least one byte was taken, so 25 <= 64 - bits <= 63.
    if (acc) c->window |= (uint64_t)acc << (64 - bits);
    c->bits_left = bits;
}

unsigned quolt_get_bits(BitReader *const c, const int n) {
    if (!n) return 0; // a shift by 64 below would be undefined
    refill(c, n);
    const unsigned v = (unsigned)(c->window >> (64 - n));
    c->window <<= n;
    c->bits_left -= n;
    return v;
}

int quolt_get_sbits(BitReader *const c, const int n) {
    refill(c, n);
    const int v = (int)((int64_t)c->window >> (64 - n));
    c->window <<= n;
    c->bits_left -= n;
    return v;
}

unsigned quolt_get_uleb128(BitReader *const c) {
    uint64_t val = 0;
    int more;
    int i = 0;
    do {
        const unsigned byte = quolt_get_bits(c, 8);
        more = byte & 0x80;
        val |= (uint64_t)(byte & 0x7F) << (i * 7);
    } while (more && ++i < 8);
    if (more || (val >> 32)) {
        c->error = 1;
        return 0;
    }
    return (unsigned)val;
}

unsigned quolt_get_uniform(BitReader *const c, const unsigned n) {
    if (n <= 1) return 0;
    const int l = ulog2(n);
    const unsigned m = (unsigned)((2ull << l) - n);
    const unsigned v = quolt_get_bits(c, l);
    return v < m ? v : (v << 1) - m + quolt_get_bit(c);
}

unsigned quolt_get_vlc(BitReader *const c) {
    int n_zeros = 0;
    while (!quolt_get_bit(c))
        if (++n_zeros == 32) return 0xFFFFFFFFu;
    return (unsigned)((1ull << n_zeros) - 1) + quolt_get_bits(c, n_zeros);
}

// Subexponential code with k = 3 over n_syms values.
static unsigned get_subexp(BitReader *const c, const unsigned n_syms) {
    unsigned mk = 0;
    for (int i = 0;; i++) {
        const int b2 = i ? 3 + i - 1 : 3;
        const unsigned a = 1u << b2;
        if (n_syms <= mk + 3 * a) return quolt_get_uniform(c, n_syms - mk) + mk;
        if (!quolt_get_bit(c)) return quolt_get_bits(c, b2) + mk;
        mk += a;
    }
}

static int inverse_recenter(const int r, const int v) {
    if (v > 2 * r) return v;
    return (v & 1) ? r - ((v + 1) >> 1) : r + (v >> 1);
}

int quolt_get_bits_subexp(BitReader *const c, const int ref, const unsigned n) {
    // low = -2^n, high = 2^n + 1: the unsigned code spans 2^(n+1) + 1 values.
    const int mx = (2 << n) + 1;
    const int r = ref + (1 << n);
    const int v = (int)get_subexp(c, (unsigned)mx);
    const int x = 2 * r <= mx ? inverse_recenter(r, v) : mx - 1 - inverse_recenter(mx - 1 - r, v);
    return x - (1 << n);
}

void quolt_bytealign_get_bits(BitReader *const c) {
    c->window = 0;
    c->bits_left = 0;
}
