// MD5 (RFC 1321).
#include "md5.h"

#include <cstdio>
#include <cstring>

// Computes a 128-bit digest piece by piece: md5_init sets the state, md5_update takes data in any
// sizes, and md5_final pads, appends the length and writes the hex text. Data is mixed into the
// four state words in 64-byte blocks; an incomplete block waits in the context, and fill, its
// size, is below 64 between calls. md5_final sends its padding through md5_update and so alters
// the context, which needs md5_init before another message.
static const uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Rotation per step, four counts repeated through each round.
static const uint8_t R[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9, 14, 20, 5, 9, 14, 20,
    5, 9, 14, 20, 5, 9, 14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// n must be 1 to 31, as a shift by 32 is undefined; the counts in R run from 4 to 23.
static inline uint32_t rotl(const uint32_t v, const int n) { return (v << n) | (v >> (32 - n)); }

// One step of a round: a += F(b, c, d) + word + constant, rotated, plus b.
#define MD5_STEP(F, a, b, c, d, i, g)                                     \
    a = b + rotl(a + F(b, c, d) + K[i] + w[g], R[i])

// Bitwise choice: c where b has a 1, d where it has a 0. MD5_G chooses in the same way, with d
// picking b or c.
#define MD5_F(b, c, d) (d ^ (b & (c ^ d)))
#define MD5_G(b, c, d) (c ^ (d & (b ^ c)))
#define MD5_H(b, c, d) (b ^ c ^ d)
#define MD5_I(b, c, d) (c ^ (b | ~d))

// The four rounds of 16 steps, each with its own function and word order,
// written out so that the compiler keeps the state in registers.
static void md5_block(Md5 *m, const uint8_t *p) {
    uint32_t w[16];
    // Assembles little-endian words by shifts, so host byte order and the alignment of p don't
    // matter: bytes 01 02 03 04 give 0x04030201.
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)p[4 * i] | (uint32_t)p[4 * i + 1] << 8 | (uint32_t)p[4 * i + 2] << 16 |
               (uint32_t)p[4 * i + 3] << 24;
    uint32_t a = m->state[0], b = m->state[1], c = m->state[2], d = m->state[3];
    // The variables swap roles instead of values. After four steps the names line up again, hence
    // the stride of 4.
    for (int i = 0; i < 16; i += 4) {
        MD5_STEP(MD5_F, a, b, c, d, i, i);
        MD5_STEP(MD5_F, d, a, b, c, i + 1, i + 1);
        MD5_STEP(MD5_F, c, d, a, b, i + 2, i + 2);
        MD5_STEP(MD5_F, b, c, d, a, i + 3, i + 3);
    }
    // Word order steps by 5 modulo 16: 1, 6, 11, 0 for the first four.
    for (int i = 16; i < 32; i += 4) {
        MD5_STEP(MD5_G, a, b, c, d, i, (5 * i + 1) & 15);
        MD5_STEP(MD5_G, d, a, b, c, i + 1, (5 * i + 6) & 15);
        MD5_STEP(MD5_G, c, d, a, b, i + 2, (5 * i + 11) & 15);
        MD5_STEP(MD5_G, b, c, d, a, i + 3, (5 * i + 16) & 15);
    }
    // Steps by 3: 5, 8, 11, 14 first.
    for (int i = 32; i < 48; i += 4) {
        MD5_STEP(MD5_H, a, b, c, d, i, (3 * i + 5) & 15);
        MD5_STEP(MD5_H, d, a, b, c, i + 1, (3 * i + 8) & 15);
        MD5_STEP(MD5_H, c, d, a, b, i + 2, (3 * i + 11) & 15);
        MD5_STEP(MD5_H, b, c, d, a, i + 3, (3 * i + 14) & 15);
    }
    // Steps by 7: 0, 7, 14, 5 first.
    for (int i = 48; i < 64; i += 4) {
        MD5_STEP(MD5_I, a, b, c, d, i, (7 * i) & 15);
        MD5_STEP(MD5_I, d, a, b, c, i + 1, (7 * i + 7) & 15);
        MD5_STEP(MD5_I, c, d, a, b, i + 2, (7 * i + 14) & 15);
        MD5_STEP(MD5_I, b, c, d, a, i + 3, (7 * i + 21) & 15);
    }
    m->state[0] += a;
    m->state[1] += b;
    m->state[2] += c;
    m->state[3] += d;
}

void md5_init(Md5 *m) {
    m->state[0] = 0x67452301;
    m->state[1] = 0xefcdab89;
    m->state[2] = 0x98badcfe;
    m->state[3] = 0x10325476;
    m->length = 0;
    m->fill = 0;
}

void md5_update(Md5 *m, const uint8_t *data, size_t len) {
    m->length += len;
    if (m->fill) {
        // Tops up the waiting block first: with fill 60 and len 10, 4 bytes complete it and 6 go
        // on below.
        const size_t n = len < 64 - m->fill ? len : 64 - m->fill;
        memcpy(m->block + m->fill, data, n);
        m->fill += (unsigned)n;
        data += n;
        len -= n;
        // Returning here keeps the tail copy below from overwriting the incomplete block.
        if (m->fill < 64) return;
        md5_block(m, m->block);
        m->fill = 0;
    }
    for (; len >= 64; data += 64, len -= 64) md5_block(m, data);
    memcpy(m->block, data, len);
    m->fill = (unsigned)len;
}

void md5_final(Md5 *m, char hex[33]) {
    // Taken before padding, which md5_update also adds to length.
    const uint64_t bits = m->length * 8;
    static const uint8_t pad[64] = {0x80};
    // Pads to 56 modulo 64, leaving 8 bytes for the length, and by at least the 0x80 byte: fill 55
    // takes 1, fill 56 takes 64.
    const size_t padlen = m->fill < 56 ? 56 - m->fill : 120 - m->fill;
    md5_update(m, pad, padlen);
    uint8_t len[8];
    for (int i = 0; i < 8; i++) len[i] = (uint8_t)(bits >> (8 * i));
    // Completes the last block, so the state is final from here on.
    md5_update(m, len, 8);
    // Prints each word low byte first: 0x67452301 gives "01234567". Each call's terminator is
    // overwritten by the next pair.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) snprintf(hex + 8 * i + 2 * j, 3, "%02x", (m->state[i] >> (8 * j)) & 0xff);
    hex[32] = 0;
}
