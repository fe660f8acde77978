// Bit reader for the uncompressed parts of the bitstream (OBU headers,
// sequence and frame headers, tile-group headers, metadata), most
// significant bit first.
//
// The reader never fails: a read past the end sets the sticky `error` flag and
// delivers zero bits. Callers test `error`, and the position against the end
// of their syntax structure, once the structure has been read.
#pragma once

#include <cstddef>
#include <cstdint>

struct BitReader {
    uint64_t window;    // fetched bits not yet consumed, left-aligned (next bit is bit 63)
    int32_t bits_left;  // valid bits in window: 0..7 between calls, negative after an overrun
    int32_t error;      // 1 once a read needed a bit beyond `end`
    const uint8_t *cur; // next byte not yet fetched
    const uint8_t *start;
    const uint8_t *end;
};

void quolt_init_get_bits(BitReader *c, const uint8_t *data, size_t sz);
unsigned quolt_get_bit(BitReader *c);
// n in 0..32; n = 0 reads nothing and yields 0.
unsigned quolt_get_bits(BitReader *c, int n);
// n in 1..32; the n bits as a two's-complement value.
int quolt_get_sbits(BitReader *c, int n);
// Unsigned LEB128 of at most 8 bytes; 0 with `error` set when the value does
// not fit in 32 bits or the eighth byte still continues.
unsigned quolt_get_uleb128(BitReader *c);
// A value in [0, n), n >= 1, in the AV1 ns(n) code.
unsigned quolt_get_uniform(BitReader *c, unsigned n);
// The AV1 uvlc() value; 0xFFFFFFFF after 32 leading zeros.
unsigned quolt_get_vlc(BitReader *c);
// A value in [-2^n, 2^n] in the AV1 signed subexponential code with reference
// `ref` (which must lie in that range).
int quolt_get_bits_subexp(BitReader *c, int ref, unsigned n);
// Drops the bits left in the current byte.
void quolt_bytealign_get_bits(BitReader *c);

// Bit position counted from `start`; may exceed the buffer after an overrun.
static inline int64_t quolt_get_bits_pos(const BitReader *c) {
    return (int64_t)(c->cur - c->start) * 8 - c->bits_left;
}
