// Header bit reader: plain reads against a bit-by-bit model, overruns, and the
// variable-length codes (leb128, uvlc, ns, su, subexp).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "getbits.h"

namespace {

// Bit-by-bit model of the reader: bit i of the stream, zero past the end.
struct BitModel {
    const std::vector<uint8_t> &d;
    size_t pos = 0;
    // The position moves on past the end too, so the caller can tell from it that a read overran.
    // Reading 3 bits of 0xA5 gives 101, that is 5.
    uint64_t bits(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; i++, pos++) {
            const unsigned bit = pos / 8 < d.size() ? (d[pos / 8] >> (7 - pos % 8)) & 1 : 0;
            v = v << 1 | bit;
        }
        return v;
    }
};

// Writes bits MSB first, for building code words.
struct BitWriter {
    std::vector<uint8_t> d;
    size_t pos = 0;
    // A zero byte is appended when the position enters a new one, so only set bits need writing.
    // On an empty writer, put(5, 3) leaves 0xA0; a width of 0 writes nothing.
    void put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; i--, pos++) {
            if (pos / 8 >= d.size()) d.push_back(0);
            if ((v >> i) & 1) d[pos / 8] |= 0x80 >> (pos % 8);
        }
    }
};

TEST(GetBits, RandomReadsMatchBitModel) {
    std::mt19937 rng(1234);
    for (int iter = 0; iter < 200; iter++) {
        std::vector<uint8_t> buf(rng() % 40);
        for (auto &b : buf) b = (uint8_t)rng();
        BitReader c;
        quolt_init_get_bits(&c, buf.data(), buf.size());
        BitModel m{buf};
        for (int k = 0; k < 30; k++) {
            const int kind = rng() % 3;
            // Unsigned widths run from 0 to 32, signed ones from 1 to 33. A signed 33 is skipped
            // before the model moves, which keeps model and reader in step.
            const int n = kind == 0 ? 1 : (int)(rng() % 33) + (kind == 2);
            if (kind == 2 && n > 32) continue;
            const size_t total = buf.size() * 8;
            const bool overruns = m.pos + n > total;
            const uint64_t want = m.bits(n);
            if (kind == 0) {
                ASSERT_EQ(quolt_get_bit(&c), want);
            } else if (kind == 1) {
                ASSERT_EQ(quolt_get_bits(&c, n), want) << "n=" << n;
            } else {
                // Sign extension by an arithmetic shift: 101 in 3 bits gives -3. A width of 0
                // would shift by 64, which is undefined, so signed widths start at 1.
                const int64_t s = (int64_t)(want << (64 - n)) >> (64 - n);
                ASSERT_EQ(quolt_get_sbits(&c, n), s) << "n=" << n;
            }
            // The error is sticky: once the model is past the end, later reads, even of width 0,
            // must still find it set. Positions are compared only without an error.
            if (overruns || m.pos > total) {
                ASSERT_EQ(c.error, 1);
            } else {
                ASSERT_EQ(c.error, 0);
                ASSERT_EQ(quolt_get_bits_pos(&c), (int64_t)m.pos);
            }
        }
    }
}

TEST(GetBits, EmptyBufferYieldsZeroAndError) {
    BitReader c;
    quolt_init_get_bits(&c, nullptr, 0);
    EXPECT_EQ(quolt_get_bits(&c, 0), 0u);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(quolt_get_bit(&c), 0u);
    EXPECT_EQ(c.error, 1);
    EXPECT_EQ(quolt_get_bits(&c, 32), 0u);
    EXPECT_EQ(quolt_get_sbits(&c, 7), 0);
    EXPECT_EQ(quolt_get_uleb128(&c), 0u);
    EXPECT_EQ(quolt_get_uniform(&c, 100), 0u);
    EXPECT_EQ(quolt_get_vlc(&c), 0xFFFFFFFFu);
    EXPECT_EQ(c.error, 1);
}

TEST(GetBits, ZeroWidthReadsDoNotMove) {
    const uint8_t d[2] = {0xA5, 0x5A};
    BitReader c;
    quolt_init_get_bits(&c, d, 2);
    quolt_get_bits(&c, 3);
    EXPECT_EQ(quolt_get_bits(&c, 0), 0u);
    EXPECT_EQ(quolt_get_uniform(&c, 1), 0u);
    EXPECT_EQ(quolt_get_bits_pos(&c), 3);
    // Also with all buffered bits consumed (bits_left 0, window 0).
    quolt_get_bits(&c, 5);
    EXPECT_EQ(quolt_get_bits(&c, 0), 0u);
    EXPECT_EQ(quolt_get_bits_pos(&c), 8);
    EXPECT_EQ(c.error, 0);
}

TEST(GetBits, WideReadOverrunKeepsBitsThatWereThere) {
    const uint8_t d[2] = {0xBE, 0xEF};
    BitReader c;
    quolt_init_get_bits(&c, d, 2);
    // Sixteen bits exist and sixteen are missing. The missing ones read as zeros at the low end,
    // and bits_left becomes 16 - 32 = -16.
    EXPECT_EQ(quolt_get_bits(&c, 32), 0xBEEF0000u);
    EXPECT_EQ(c.error, 1);
    EXPECT_EQ(c.bits_left, -16);
    EXPECT_EQ(quolt_get_bits(&c, 8), 0u);
    // Byte alignment resets the position bookkeeping but not the error.
    quolt_bytealign_get_bits(&c);
    EXPECT_EQ(quolt_get_bits_pos(&c), 16);
    EXPECT_EQ(c.error, 1);
}

TEST(GetBits, ByteAlignDropsPartialByte) {
    const uint8_t d[3] = {0xFF, 0x12, 0x34};
    BitReader c;
    quolt_init_get_bits(&c, d, 3);
    quolt_get_bits(&c, 3);
    quolt_bytealign_get_bits(&c);
    EXPECT_EQ(quolt_get_bits_pos(&c), 8);
    EXPECT_EQ(quolt_get_bits(&c, 16), 0x1234u);
    quolt_bytealign_get_bits(&c); // already aligned: no-op
    EXPECT_EQ(quolt_get_bits_pos(&c), 24);
}

// Each byte carries 7 value bits, lowest group first, and its top bit announces another byte: E5
// 8E 26 is 0x65 + (0x0E << 7) + (0x26 << 14) = 624485. A truncated code keeps the bits it had,
// here 5, with the error set.
TEST(GetBits, Leb128) {
    struct Case {
        std::vector<uint8_t> bytes;
        unsigned value;
        int error;
        int64_t end_pos;
    } cases[] = {
        {{0x00}, 0, 0, 8},
        {{0x7F, 0xFF}, 127, 0, 8},
        {{0xE5, 0x8E, 0x26}, 624485, 0, 24},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFFu, 0, 40},
        {{0x80, 0x80, 0x80, 0x80, 0x10}, 0, 1, 40},                    // 2^32
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, 1, 64}, // ninth byte
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, 0, 64},  // padded zero
        {{0x85}, 5, 1, 16},                                            // truncated
    };
    for (const auto &t : cases) {
        BitReader c;
        quolt_init_get_bits(&c, t.bytes.data(), t.bytes.size());
        EXPECT_EQ(quolt_get_uleb128(&c), t.value);
        EXPECT_EQ(c.error, t.error);
        if (!t.error) {
            EXPECT_EQ(quolt_get_bits_pos(&c), t.end_pos);
        }
    }
    // Not byte aligned: groups are read from the current bit position.
    const uint8_t d[3] = {0x1F, 0x80, 0x80};
    BitReader c;
    quolt_init_get_bits(&c, d, 3);
    quolt_get_bits(&c, 4);                 // 0x1
    EXPECT_EQ(quolt_get_uleb128(&c), 0x78u + (0x08u << 7)); // 0xF8 then 0x08
    EXPECT_EQ(c.error, 0);
}

// A code is z zeros, a 1 and z more bits, worth 2^z - 1 + extra: z = 3 with extra 5 gives 12. The
// 3-bit marker behind it shows that exactly the code was consumed.
TEST(GetBits, Uvlc) {
    std::mt19937 rng(77);
    for (int z = 0; z < 32; z++) {
        const uint64_t extra = z ? rng() & ((1ull << z) - 1) : 0;
        BitWriter w;
        w.put(0, z);
        w.put(1, 1);
        w.put(extra, z);
        w.put(0x5, 3);
        BitReader c;
        quolt_init_get_bits(&c, w.d.data(), w.d.size());
        EXPECT_EQ(quolt_get_vlc(&c), (uint32_t)((1ull << z) - 1 + extra)) << z;
        EXPECT_EQ(quolt_get_bits(&c, 3), 5u);
        EXPECT_EQ(c.error, 0);
    }
    const uint8_t zeros[5] = {0, 0, 0, 0, 0xFF};
    BitReader c;
    quolt_init_get_bits(&c, zeros, 5);
    // Thirty-two zeros end the code without an error and without touching the fifth byte.
    EXPECT_EQ(quolt_get_vlc(&c), 0xFFFFFFFFu);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(quolt_get_bits_pos(&c), 32);
}

TEST(GetBits, UniformRoundTrip) {
    for (unsigned n : {2u, 3u, 5u, 7u, 8u, 9u, 64u, 100u, 255u, 4096u, 65535u}) {
        // The first m values take l bits, the rest l + 1. For n = 5, l is 2 and m is 3: 0 to 2
        // take two bits, 3 is 110 and 4 is 111.
        const int l = 31 - __builtin_clz(n);
        const unsigned m = (2u << l) - n;
        for (unsigned v = 0; v < n; v += 1 + n / 97) {
            BitWriter w;
            if (v < m) w.put(v, l);
            else w.put(((v - m) >> 1) + m, l), w.put((v - m) & 1, 1);
            BitReader c;
            quolt_init_get_bits(&c, w.d.data(), w.d.size());
            EXPECT_EQ(quolt_get_uniform(&c, n), v) << n;
            EXPECT_EQ(quolt_get_bits_pos(&c), (int64_t)w.pos);
        }
    }
}

// Direct transcription of the AV1 encoding side of the signed subexponential
// code with reference, to produce code words for the decoder.
static int recenter_nonneg(int r, int v) {
    // Values near r get the smallest codes, alternating below and above; past 2r they stay
    // unchanged. With r = 4, the inputs 4, 3, 5, 2, 6 become 0, 1, 2, 3, 4, and 9 stays 9.
    if (v > (r << 1)) return v;
    if (v >= r) return (v - r) << 1;
    return ((r - v) << 1) - 1;
}
// A reference in the upper half is mirrored first, so that recentering works from the nearer end:
// n = 10, r = 8, v = 9 turns into r = 1, v = 0 and gives 1.
static int recenter_finite_nonneg(int n, int r, int v) {
    if ((r << 1) <= n) return recenter_nonneg(r, v);
    return recenter_nonneg(n - 1 - r, n - 1 - v);
}
static void put_ns(BitWriter &w, unsigned n, unsigned v) {
    if (n <= 1) return;
    const int l = 31 - __builtin_clz(n);
    const unsigned m = (2u << l) - n;
    if (v < m) w.put(v, l);
    else w.put(((v - m) >> 1) + m, l), w.put((v - m) & 1, 1);
}
// Walks through ranges of 8, 8, 16, 32 and so on, mk being the start of the current one. A 1 bit
// moves to the next range, a 0 is followed by the offset: v = 20 of 513 gives 1, 1, 0, then 4 in 4
// bits.
static void put_subexp(BitWriter &w, unsigned n_syms, unsigned v) {
    unsigned mk = 0;
    for (int i = 0;; i++) {
        const int b2 = i ? 3 + i - 1 : 3;
        const unsigned a = 1u << b2;
        // The tail goes out as one ns code with no continuation bit. With 513 symbols that happens
        // at mk = 256, leaving 257 values.
        if (n_syms <= mk + 3 * a) {
            put_ns(w, n_syms - mk, v - mk);
            return;
        }
        const bool more = v >= mk + a;
        w.put(more, 1);
        if (!more) {
            w.put(v - mk, b2);
            return;
        }
        mk += a;
    }
}

TEST(GetBits, SignedSubexpWithReference) {
    std::mt19937 rng(5);
    for (unsigned n : {8u, 9u, 12u}) {
        // hi is exclusive: for n = 8 the values run from -256 to 256, 513 in all.
        const int lo = -(1 << n), hi = (1 << n) + 1;
        for (int iter = 0; iter < 300; iter++) {
            const int ref = lo + (int)(rng() % (unsigned)(hi - lo));
            const int val = iter < 4 ? (iter & 1 ? lo : hi - 1) : lo + (int)(rng() % (unsigned)(hi - lo));
            BitWriter w;
            put_subexp(w, hi - lo, recenter_finite_nonneg(hi - lo, ref - lo, val - lo));
            w.put(0x3, 2);
            BitReader c;
            quolt_init_get_bits(&c, w.d.data(), w.d.size());
            ASSERT_EQ(quolt_get_bits_subexp(&c, ref, n), val) << "n=" << n << " ref=" << ref;
            ASSERT_EQ(quolt_get_bits(&c, 2), 3u);
            ASSERT_EQ(c.error, 0);
        }
    }
}

} // namespace
