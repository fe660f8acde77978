// Adaptive symbol decoder: against a direct transcription of the AV1 symbol
// decoding process, and on data from a small AV1 arithmetic encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "msac.h"
#include "support/rng.h"
#include "support/symbol_encoder.h"

namespace {

using Rng = quolt_test::SplitMix;

// ---- the AV1 symbol decoder, transcribed in the reference text's shape ----
// CDFs here are in the reference text's form: N + 1 entries, increasing
// cumulative probabilities ending in 32768, then the counter.
struct RefDecoder {
    enum { EC_PROB_SHIFT = 6, EC_MIN_PROB = 4 };
    const uint8_t *data = nullptr;
    size_t bitPos = 0;
    int SymbolValue = 0, SymbolRange = 0, SymbolMaxBits = 0;
    int disable_cdf_update = 0;

    // Reads n bits, most significant bit first, and advances bitPos. There is no bounds check
    // here, so callers must clamp n to the bits left in the tile. With n = 0 it returns 0 and does
    // not touch data, which is what makes an empty tile workable.
    unsigned f(int n) {
        unsigned x = 0;
        for (int i = 0; i < n; i++, bitPos++) x = 2 * x + ((data[bitPos >> 3] >> (7 - (bitPos & 7))) & 1);
        return x;
    }
    size_t get_position() const { return bitPos; }
    static int FloorLog2(unsigned x) {
        int s = 0;
        while (x > 1) x >>= 1, s++;
        return s;
    }

    // Loads up to 15 bits and keeps their complement. Tiles shorter than two bytes are padded with
    // zero bits, which become ones in SymbolValue. For the single byte 0xC3, buf is 195, paddedBuf
    // is 24960 and SymbolValue is 7807.
    void init_symbol(const uint8_t *d, int sz) {
        data = d;
        bitPos = 0;
        const int numBits = std::min(sz * 8, 15);
        const unsigned buf = f(numBits);
        const unsigned paddedBuf = buf << (15 - numBits);
        SymbolValue = ((1 << 15) - 1) ^ paddedBuf;
        SymbolRange = 1 << 15;
        // Counts the bits not yet taken from the tile. It starts negative for tiles under two
        // bytes, for example -15 for size 0 and -7 for size 1, and keeps falling once the data has
        // run out.
        SymbolMaxBits = 8 * sz - 15;
    }

    // Finds the interval that holds SymbolValue, shrinks the range to it, renormalises, then
    // adapts the CDF in place. cdf must hold N + 1 entries with cdf[N - 1] equal to 32768, because
    // that entry makes the last threshold 0 and so guarantees that the search loop ends.
    int read_symbol(uint16_t *cdf, const int N) {
        int cur = SymbolRange, prev, symbol = -1;
        do {
            symbol++;
            prev = cur;
            // This local f hides the bit reader f() inside the loop only; the call after the loop
            // reaches the method again.
            const int f = (1 << 15) - cdf[symbol];
            // With range 32768, N = 2 and cdf[0] = 16384, this gives (128 * 256) >> 1 = 16384, and
            // the next line adds 4. Values from 16388 up therefore decode as symbol 0 and lower
            // ones as symbol 1.
            cur = ((SymbolRange >> 8) * (f >> EC_PROB_SHIFT)) >> (7 - EC_PROB_SHIFT);
            // Keeps neighbouring thresholds at least 4 apart even where two CDF entries are equal.
            // Without it a symbol could get an empty interval, and the range left after decoding
            // it would be zero.
            cur += EC_MIN_PROB * (N - symbol - 1);
        } while (SymbolValue < cur);
        SymbolRange = prev - cur;
        SymbolValue = SymbolValue - cur;
        // Shifts the range back into 32768..65535. In the even split above, symbol 0 leaves 16380
        // and needs 2 bits, giving 65520, while symbol 1 leaves 16388 and needs 1 bit, giving
        // 32776.
        const int bits = 15 - FloorLog2((unsigned)SymbolRange);
        SymbolRange = SymbolRange << bits;
        // Past the end of the data SymbolMaxBits is zero or negative, so no bits are read and the
        // shift below supplies zeros instead.
        const int numBits = std::min(bits, std::max(0, SymbolMaxBits));
        const unsigned newData = f(numBits);
        const unsigned paddedData = newData << (bits - numBits);
        // Adding 1, shifting and subtracting 1 moves ones into the low bits, and the XOR then
        // stores the new data complemented, the same form init_symbol sets up.
        SymbolValue = (int)(paddedData ^ ((((unsigned)SymbolValue + 1) << bits) - 1));
        SymbolMaxBits = SymbolMaxBits - bits;
        if (disable_cdf_update == 0) {
            // Adaptation slows as the counter grows. For N = 2 the rate goes 4, 5, 6 as the
            // counter passes 15 and 31; for N of 4 or more it goes 5, 6, 7.
            const int rate = 3 + (cdf[N] > 15) + (cdf[N] > 31) + std::min(FloorLog2((unsigned)N), 2);
            int tmp = 0;
            for (int i = 0; i < N - 1; i++) {
                // Entries before the decoded symbol are pulled towards 0 and those from it onwards
                // towards 32768. With N = 2, cdf[0] = 16384 and a zero counter, symbol 0 moves the
                // entry to 17408 and symbol 1 moves it to 15360.
                tmp = (i == symbol) ? (1 << 15) : tmp;
                if (tmp < cdf[i])
                    cdf[i] -= (uint16_t)((cdf[i] - tmp) >> rate);
                else
                    cdf[i] += (uint16_t)((tmp - cdf[i]) >> rate);
            }
            // The counter saturates at 32, the first value that selects the slowest rate.
            cdf[N] += (cdf[N] < 32);
        }
        return symbol;
    }

    // The CDF is rebuilt on each call, so any adaptation done by read_symbol is discarded and the
    // odds stay even.
    int read_bool() {
        uint16_t cdf[3] = {1 << 14, 1 << 15, 0};
        return read_symbol(cdf, 2);
    }
    unsigned read_literal(int n) {
        unsigned x = 0;
        for (int i = 0; i < n; i++) x = 2 * x + (unsigned)read_bool();
        return x;
    }
    // Returns the trailing-bit and padding-end positions.
    void exit_symbol(size_t *trailingBitPosition, size_t *paddingEndPosition) {
        *trailingBitPosition = get_position() - (size_t)std::min(15, SymbolMaxBits + 15);
        // Skips what is left of the tile. If SymbolMaxBits is already negative, bitPos stands at
        // the end of the data and must not move. This changes the read position, so no symbol can
        // be decoded afterwards.
        bitPos += (size_t)std::max(0, SymbolMaxBits);
        *paddingEndPosition = get_position();
    }

    // Loop-restoration sub-exponential coding, as the reference text reads it.
    unsigned ns(unsigned n) {
        // Reads a value in 0..n-1 using w - 1 or w bits, the shorter codes going to the smaller
        // values. For n = 5, w is 3 and m is 3: two-bit values 0 to 2 are returned as they are,
        // and 3 takes one more bit to become 3 or 4.
        const int w = FloorLog2(n) + 1;
        const unsigned m = (1u << w) - n;
        const unsigned v = read_literal(w - 1);
        if (v < m) return v;
        return (v << 1) - m + read_literal(1);
    }
    // Walks through buckets of size 2^k, 2^k, 2^(k+1) and so on, with one bit per step saying
    // whether to go on. Once at most three bucket sizes remain, ns() codes the rest. With numSyms
    // = 16 and k = 1, two "go on" bits bring mk to 4 and a to 4, and since 16 <= 4 + 12 the result
    // is ns(12) + 4.
    unsigned decode_subexp_bool(unsigned numSyms, unsigned k) {
        unsigned i = 0, mk = 0;
        while (1) {
            const unsigned b2 = i ? k + i - 1 : k;
            const unsigned a = 1u << b2;
            if (numSyms <= mk + 3 * a) return ns(numSyms - mk) + mk;
            if (read_literal(1)) {
                i++;
                mk += a;
            } else {
                return read_literal((int)b2) + mk;
            }
        }
    }
    // Undoes an interleaving of values around r, so that small v means close to r. For r = 3, v =
    // 0, 1, 2, 3, 4, 5, 6 gives 3, 2, 4, 1, 5, 0, 6, and larger v is returned unchanged.
    static int inverse_recenter(int r, int v) {
        if (v > 2 * r) return v;
        if (v & 1) return r - ((v + 1) >> 1);
        return r + (v >> 1);
    }
    int decode_unsigned_subexp_with_ref_bool(int mx, unsigned k, int r) {
        const int v = (int)decode_subexp_bool((unsigned)mx, k);
        // A reference in the upper half is mirrored, so that the longer side of the range is the
        // one coded without interleaving. With mx = 16, r = 14 and v = 1, the mirrored reference
        // is 1, the recentred value is 0 and the result is 15.
        if ((r << 1) <= mx) return inverse_recenter(r, v);
        return mx - 1 - inverse_recenter(mx - 1 - r, v);
    }
};

// One CDF held in both forms, with sentinel padding in the library copy.
struct DualCdf {
    enum { PAD = 0xA5A5 };
    int N = 0, width = 0;
    // Sized for the largest case, N = 16: sixteen cumulative entries plus the counter. The library
    // form drops the final 32768, so it fits in 16 slots.
    uint16_t ref_cdf[17];
    alignas(32) uint16_t lib[16];

    // Fills both forms with the same random distribution. Values lie in 1..32767 and may repeat,
    // which yields symbols of zero nominal probability. Style 0 also pushes about half of the
    // entries to within 64 of either end.
    void randomise(Rng &r, int n_symbols) {
        N = n_symbols;
        width = N <= 2 ? 2 : N <= 4 ? 4 : N <= 8 ? 8 : 16;
        std::vector<uint16_t> v((size_t)N - 1);
        const unsigned style = r.below(4);
        for (auto &x : v) {
            x = (uint16_t)(1 + r.below(32767));
            if (style == 0 && r.below(2)) x = (uint16_t)(r.below(2) ? 1 + r.below(64) : 32767 - r.below(64));
        }
        std::sort(v.begin(), v.end());
        for (int i = 0; i < N - 1; i++) ref_cdf[i] = v[(size_t)i];
        ref_cdf[N - 1] = 32768;
        // Favours the saturated count of 32, so the slowest adaptation rate is exercised often.
        ref_cdf[N] = (uint16_t)(r.below(3) == 0 ? 32 : r.below(33));
        for (int i = 0; i < 16; i++) lib[i] = PAD;
        // The library form stores 32768 minus the cumulative value, with the counter straight
        // after the N - 1 entries. For N = 3, the reference {10000, 25000, 32768, 5} becomes
        // {22768, 7768, 5, PAD}.
        for (int i = 0; i < N - 1; i++) lib[i] = (uint16_t)(32768 - ref_cdf[i]);
        lib[N - 1] = ref_cdf[N];
    }
    // Library entries 0..n equal the reference form, padding untouched.
    ::testing::AssertionResult same() const {
        for (int i = 0; i < N - 1; i++)
            if (lib[i] != 32768 - ref_cdf[i])
                return ::testing::AssertionFailure() << "N=" << N << " entry " << i << ": " << lib[i]
                                                     << " vs " << 32768 - ref_cdf[i];
        if (lib[N - 1] != ref_cdf[N]) return ::testing::AssertionFailure() << "N=" << N << " counter";
        // Covers the slots between the counter and the rounded-up width, for example entries 5 to
        // 7 when N is 5.
        for (int i = N; i < width; i++)
            if (lib[i] != PAD) return ::testing::AssertionFailure() << "N=" << N << " padding " << i;
        return ::testing::AssertionSuccess();
    }
};

// The reference decoder's variables as the library state holds them.
::testing::AssertionResult same_state(const MsacState &s, const RefDecoder &d) {
    // The library loads bytes ahead of need, so the bits left are those counted in bit_count plus
    // the bytes not yet loaded. After init on 4 bytes that is 9 + 8 = 17, the same as 8 * 4 - 15.
    const long maxbits = (long)s.bit_count + 8L * (long)(s.end - s.pos);
    if ((int)(s.window >> 16) != d.SymbolValue || (int)s.range != d.SymbolRange || maxbits != d.SymbolMaxBits)
        return ::testing::AssertionFailure()
               << "value " << (s.window >> 16) << "/" << d.SymbolValue << " range " << s.range << "/"
               << d.SymbolRange << " maxbits " << maxbits << "/" << d.SymbolMaxBits;
    return ::testing::AssertionSuccess();
}

// Exact-size heap copy, so a read at or past the end shows under ASan.
struct TileBytes {
    uint8_t *p;
    size_t n;
    // Allocates at least one byte, so an empty tile still has a pointer of its own. The instance
    // owns p and frees it, so it must not be copied. The source vector may be a temporary, since
    // its bytes are copied here.
    TileBytes(const std::vector<uint8_t> &v) : p((uint8_t *)malloc(v.size() ? v.size() : 1)), n(v.size()) {
        if (n) memcpy(p, v.data(), n);
    }
    ~TileBytes() { free(p); }
};

// Two of the four styles replace about three quarters of the bytes with 0x00 or 0xFF, giving long
// runs of equal bits; the other two leave the bytes uniformly random.
std::vector<uint8_t> random_bytes(Rng &r, size_t n) {
    std::vector<uint8_t> v(n);
    const unsigned style = r.below(4);
    for (auto &b : v) {
        b = (uint8_t)r.next();
        if (style == 0) b = r.below(4) ? 0x00 : b;
        if (style == 1) b = r.below(4) ? 0xFF : b;
    }
    return v;
}

// Expects init to load at most three bytes, complemented, with the first byte's top bit at bit 30
// of the window and ones wherever no data was loaded. bit_count is 8 times the bytes loaded minus
// 15, so sizes 3 and 4 share the same window and count, and the fourth byte stays unread.
TEST(MsacInit, WindowAndBitCountByDataSize) {
    struct Case {
        size_t size;
        int bit_count;
        uint32_t window;
    } cases[] = {
        {0, -15, 0x7FFFFFFF},
        {1, -7, 0x7FFFFFFF ^ (0xC3u << 23)},
        {2, 1, 0x7FFFFFFF ^ (0xC3u << 23) ^ (0x5Au << 15)},
        {3, 9, 0x7FFFFFFF ^ (0xC3u << 23) ^ (0x5Au << 15) ^ (0x81u << 7)},
        {4, 9, 0x7FFFFFFF ^ (0xC3u << 23) ^ (0x5Au << 15) ^ (0x81u << 7)},
    };
    const std::vector<uint8_t> bytes = {0xC3, 0x5A, 0x81, 0x7E};
    for (const Case &c : cases) {
        TileBytes t(std::vector<uint8_t>(bytes.begin(), bytes.begin() + (long)c.size));
        MsacState s;
        quolt_msac_init(&s, t.p, t.n, 0);
        EXPECT_EQ(s.bit_count, c.bit_count) << c.size;
        EXPECT_EQ(s.window, c.window) << c.size;
        EXPECT_EQ(s.range, 0x8000u);
        EXPECT_EQ(s.pos, t.p + std::min<size_t>(c.size, 3));
        EXPECT_EQ(s.allow_update, 1);
        // The last argument disables adaptation, whereas the state stores the opposite sense.
        quolt_msac_init(&s, t.p, t.n, 1);
        EXPECT_EQ(s.allow_update, 0);
    }
}

// Random tiles and random operation sequences, running well past the end of
// the data; every step compares symbol, decoder variables and CDF arrays.
TEST(MsacMatchesReference, RandomTilesAndCdfs) {
    Rng r(0x6D736163);
    // Pairs of range size and k, passed to both subexp decoders; the reference value drawn later
    // must stay below the range size.
    static const int subexp_ranges[4][2] = {{16, 1}, {32, 2}, {64, 3}, {128, 4}};
    long ops_done = 0;
    for (int tile = 0; tile < 1500; tile++) {
        const size_t size = r.below(3) == 0 ? r.below(6) : r.below(300);
        const std::vector<uint8_t> bytes = random_bytes(r, size);
        TileBytes t(bytes);
        const int disable = r.below(5) == 0;
        MsacState s;
        quolt_msac_init(&s, t.p, t.n, disable);
        RefDecoder d;
        d.disable_cdf_update = disable;
        d.init_symbol(t.p, (int)t.n);
        ASSERT_TRUE(same_state(s, d)) << "after init, size " << size;

        DualCdf pool[8], bools[4], tok[2];
        for (auto &c : pool) c.randomise(r, 2 + (int)r.below(15));
        for (auto &c : bools) c.randomise(r, 2);
        for (auto &c : tok) c.randomise(r, 4);
        // The count grows with the tile size, and the constant part lets even an empty tile see at
        // least 20 operations.
        const int nops = 20 + (int)r.below((unsigned)size * 6 + 60);
        for (int op = 0; op < nops; op++, ops_done++) {
            const unsigned kind = r.below(9);
            int got = 0, want = 0;
            DualCdf *c = nullptr;
            switch (kind) {
            case 0:
            case 1:
            case 2:
                c = &pool[r.below(8)];
                // The library takes the index of the last symbol, not the number of symbols.
                got = (int)quolt_msac_decode_symbol_adapt_c(&s, c->lib, (size_t)c->N - 1);
                want = d.read_symbol(c->ref_cdf, c->N);
                break;
            case 3:
                c = &bools[r.below(4)];
                got = (int)quolt_msac_decode_bool_adapt_c(&s, c->lib);
                want = d.read_symbol(c->ref_cdf, 2);
                break;
            case 4: {
                // f is the inverse probability, so the reference CDF entry is 32768 - f. A third
                // of the draws use the extremes 0 and 32767, where one outcome survives almost
                // only through the minimum-probability term.
                const unsigned f = r.below(3) ? r.below(32768) : (r.below(2) ? 32767 : 0);
                got = (int)quolt_msac_decode_bool_c(&s, f);
                uint16_t cdf[3] = {(uint16_t)(32768 - f), 32768, 0};
                const int saved = d.disable_cdf_update;
                // The probability here is fixed, so adaptation is switched off for this one read
                // and the tile's own setting is put back afterwards.
                d.disable_cdf_update = 1;
                want = d.read_symbol(cdf, 2);
                d.disable_cdf_update = saved;
                break;
            }
            case 5:
                got = (int)quolt_msac_decode_bool_equi_c(&s);
                want = d.read_bool();
                break;
            case 6: {
                const unsigned k = r.below(9);
                got = (int)quolt_msac_decode_bools(&s, k);
                want = (int)d.read_literal((int)k);
                break;
            }
            case 7: {
                c = &tok[r.below(2)];
                got = (int)quolt_msac_decode_hi_tok_c(&s, c->lib);
                // A high token is up to four reads from one four-symbol CDF, which adapts between
                // reads. It stops at the first read below 3, so the result runs from 3 to 15:
                // reads of 3, 3, 1 give 10.
                want = 3;
                for (int i = 0; i < 4; i++) {
                    const int br = d.read_symbol(c->ref_cdf, 4);
                    want += br;
                    if (br < 3) break;
                }
                break;
            }
            default: {
                const int *rk = subexp_ranges[r.below(4)];
                const int ref = (int)r.below((unsigned)rk[0]);
                got = quolt_msac_decode_subexp(&s, ref, rk[0], (unsigned)rk[1]);
                want = d.decode_unsigned_subexp_with_ref_bool(rk[0], (unsigned)rk[1], ref);
                break;
            }
            }
            ASSERT_EQ(got, want) << "tile " << tile << " op " << op << " kind " << kind;
            ASSERT_TRUE(same_state(s, d)) << "tile " << tile << " op " << op << " kind " << kind;
            // c stays null for the operations that use no adaptive CDF, so there is no array to
            // compare.
            if (c) {
                ASSERT_TRUE(c->same()) << "tile " << tile << " op " << op << " kind " << kind;
            }
            // same_state() compares only a sum of bit_count and the remaining bytes, in which a
            // pointer beyond the end could be offset by a larger count. This checks the pointer by
            // itself.
            ASSERT_GE((const void *)s.end, (const void *)s.pos);
        }
        // Final position: the trailing-bit and padding-end positions the
        // library state implies are those the reference computes.
        size_t trailing, padding_end;
        const int maxbits = s.bit_count + 8 * (int)(s.end - s.pos);
        // Reduces to the smaller of the tile's bits and those bits minus maxbits, which is the
        // reference's bitPos derived from library state alone. For 10 bytes and maxbits 30, read
        // is 50 and padding_end becomes 80.
        const size_t read = (size_t)std::min<long>(8L * (long)size, 15L + (8L * (long)size - 15 - maxbits));
        d.exit_symbol(&trailing, &padding_end);
        EXPECT_EQ(read - (size_t)std::min(15, maxbits + 15), trailing) << "tile " << tile;
        EXPECT_EQ(read + (size_t)std::max(0, maxbits), padding_end) << "tile " << tile;
    }
    // Guards against a change to the size or count formulas that would leave the loops passing
    // with little work done.
    EXPECT_GT(ops_done, 100000);
}

// ---- a small AV1 arithmetic encoder ----------------------------------------
// Over CDFs in the reference text's form, with the reference adaptation.
using RefEncoder = quolt_test::TextCdfEncoder;

// Encodes a random symbol sequence, then checks that the library decodes it back and ends with the
// same adapted CDFs as the encoder.
TEST(MsacRoundTrip, EncodedSymbolsDecodeBack) {
    Rng r(0x656E63);
    for (int run = 0; run < 40; run++) {
        DualCdf pool[12];
        for (auto &c : pool) c.randomise(r, 2 + (int)r.below(15));
        DualCdf enc_pool[12];
        // The encoder adapts ref_cdf in its own copy while the decoder adapts lib in pool. Both
        // must start from identical distributions, so the copy is made before any encoding.
        memcpy((void *)enc_pool, (const void *)pool, sizeof(pool));
        struct Op {
            int kind, idx, sym;
            unsigned f;
        };
        std::vector<Op> ops;
        RefEncoder e;
        const int n = 200 + (int)r.below(4000);
        for (int i = 0; i < n; i++) {
            Op op{(int)r.below(4), (int)r.below(12), 0, 0};
            if (op.kind <= 1) {
                DualCdf &c = enc_pool[op.idx];
                // Draw roughly by the current probabilities, sometimes uniformly.
                if (r.below(4)) {
                    // Picks the interval that contains x. With entries {8192, 24576, 32768} and x
                    // = 10000, symbol 1 is chosen. Symbols of zero width cannot come up this way;
                    // the uniform branch below reaches them.
                    const unsigned x = r.below(32768);
                    while (op.sym < c.N - 1 && c.ref_cdf[op.sym] <= x) op.sym++;
                } else {
                    op.sym = (int)r.below((unsigned)c.N);
                }
                e.encode(c.ref_cdf, c.N, op.sym, true);
            } else {
                // Kind 3 is decoded with the equiprobable routine, so it has to be encoded at
                // exactly one half.
                op.f = op.kind == 2 ? r.below(32768) : 16384;
                op.sym = (int)r.below(2);
                uint16_t cdf[3] = {(uint16_t)(32768 - op.f), 32768, 0};
                e.encode(cdf, 2, op.sym, false);
            }
            ops.push_back(op);
        }
        TileBytes t(e.finish());
        MsacState s;
        quolt_msac_init(&s, t.p, t.n, 0);
        for (size_t i = 0; i < ops.size(); i++) {
            const Op &op = ops[i];
            unsigned got;
            if (op.kind <= 1) {
                DualCdf &c = pool[op.idx];
                // Two-symbol CDFs go through either the bool or the general routine depending on
                // kind, so both are checked against the same encoder.
                got = c.N == 2 && op.kind == 1 ? quolt_msac_decode_bool_adapt_c(&s, c.lib)
                                               : quolt_msac_decode_symbol_adapt_c(&s, c.lib, (size_t)c.N - 1);
            } else if (op.kind == 2) {
                got = quolt_msac_decode_bool_c(&s, op.f);
            } else {
                got = quolt_msac_decode_bool_equi_c(&s);
            }
            ASSERT_EQ(got, (unsigned)op.sym) << "run " << run << " symbol " << i;
        }
        for (int i = 0; i < 12; i++) {
            // pool's ref_cdf still holds the starting values, because decoding changed only lib.
            // Bringing in the encoder's final values lets same() compare the two adapted results.
            memcpy(pool[i].ref_cdf, enc_pool[i].ref_cdf, sizeof(pool[i].ref_cdf));
            EXPECT_TRUE(pool[i].same()) << "run " << run << " cdf " << i;
        }
        // Every bit the decoder consumed lies inside the coded data.
        EXPECT_GE(s.bit_count + 8 * (int)(s.end - s.pos), 0) << "run " << run;
    }
}

#if defined(QUOLT_MSAC_HAVE_SSE2)
// The SSE2 routines against the portable ones: same symbols, same decoder
// state, same entries 0..n; padding entries may differ and never decide.
struct PairCdf {
    int n = 0, width = 0;
    alignas(32) uint16_t c[16];
    alignas(32) uint16_t v[16];
    // Builds a descending list of n inverse cumulative values followed by the counter, so n may be
    // at most 15. The slots after the counter are random half of the time and zero otherwise, to
    // show whether a vector routine lets them influence its result.
    void randomise(Rng &r, int n_values, int w) {
        n = n_values;
        width = w;
        std::vector<uint16_t> vals((size_t)n);
        for (auto &x : vals) x = (uint16_t)(1 + r.below(32767));
        std::sort(vals.begin(), vals.end(), [](uint16_t a, uint16_t b) { return a > b; });
        const bool garbage = r.below(2);
        for (int i = 0; i < 16; i++) c[i] = garbage ? (uint16_t)r.next() : 0;
        for (int i = 0; i < n; i++) c[i] = vals[(size_t)i];
        c[n] = (uint16_t)(r.below(3) == 0 ? 32 : r.below(33));
        memcpy(v, c, sizeof(c));
    }
    // Compares the n values and the counter only, leaving out the padding.
    bool same() const { return memcmp(c, v, (size_t)(n + 1) * sizeof(uint16_t)) == 0; }
};

::testing::AssertionResult same_state(const MsacState &a, const MsacState &b) {
    if (a.pos != b.pos || a.window != b.window || a.range != b.range || a.bit_count != b.bit_count)
        return ::testing::AssertionFailure() << "pos " << (a.pos - b.pos) << " window " << a.window << "/" << b.window
                                             << " range " << a.range << "/" << b.range << " bit_count "
                                             << a.bit_count << "/" << b.bit_count;
    return ::testing::AssertionSuccess();
}

TEST(MsacSse2, MatchesPortableRoutines) {
    Rng r(0x73736532);
    for (int tile = 0; tile < 3000; tile++) {
        const size_t size = r.below(3) == 0 ? r.below(8) : r.below(200);
        TileBytes t(random_bytes(r, size));
        const int disable = r.below(6) == 0;
        MsacState a, b;
        quolt_msac_init(&a, t.p, t.n, disable);
        // Both states read the same tile buffer, which is what makes their pos pointers
        // comparable.
        b = a;
        PairCdf p4[3], p4n4[2], p8[3], p16[3], pb[2], tok[2];
        for (auto &c : p4) c.randomise(r, 1 + (int)r.below(3), 4);
        // Four values plus the counter take five entries, one more than four 16-bit lanes hold, so
        // this case of the adapt4 routine gets a pool of its own.
        for (auto &c : p4n4) c.randomise(r, 4, 8);
        for (auto &c : p8) c.randomise(r, 1 + (int)r.below(7), 8);
        // The 16-wide routine is tried with 3 to 15 values, so it also runs on CDFs that leave
        // most of the lanes as padding.
        for (auto &c : p16) c.randomise(r, 3 + (int)r.below(13), 16);
        for (auto &c : pb) c.randomise(r, 1, 2);
        for (auto &c : tok) c.randomise(r, 3, 4);
        const int nops = 10 + (int)r.below((unsigned)size * 5 + 40);
        for (int op = 0; op < nops; op++) {
            const unsigned kind = r.below(8);
            unsigned got = 0, want = 0;
            PairCdf *c = nullptr;
            switch (kind) {
            case 0:
                c = &p4[r.below(3)];
                want = quolt_msac_decode_symbol_adapt_c(&a, c->c, (size_t)c->n);
                got = quolt_msac_decode_symbol_adapt4_sse2(&b, c->v, (size_t)c->n);
                break;
            case 1:
                c = &p4n4[r.below(2)];
                want = quolt_msac_decode_symbol_adapt_c(&a, c->c, 4);
                got = quolt_msac_decode_symbol_adapt4_sse2(&b, c->v, 4);
                break;
            case 2:
                c = &p8[r.below(3)];
                want = quolt_msac_decode_symbol_adapt_c(&a, c->c, (size_t)c->n);
                got = quolt_msac_decode_symbol_adapt8_sse2(&b, c->v, (size_t)c->n);
                break;
            case 3:
                c = &p16[r.below(3)];
                want = quolt_msac_decode_symbol_adapt_c(&a, c->c, (size_t)c->n);
                got = quolt_msac_decode_symbol_adapt16_sse2(&b, c->v, (size_t)c->n);
                break;
            case 4:
                c = &pb[r.below(2)];
                want = quolt_msac_decode_bool_adapt_c(&a, c->c);
                got = quolt_msac_decode_bool_adapt_sse2(&b, c->v);
                break;
            case 5: {
                const unsigned f = r.below(32768);
                want = quolt_msac_decode_bool_c(&a, f);
                got = quolt_msac_decode_bool_sse2(&b, f);
                break;
            }
            case 6:
                want = quolt_msac_decode_bool_equi_c(&a);
                got = quolt_msac_decode_bool_equi_sse2(&b);
                break;
            default:
                c = &tok[r.below(2)];
                want = quolt_msac_decode_hi_tok_c(&a, c->c);
                got = quolt_msac_decode_hi_tok_sse2(&b, c->v);
                break;
            }
            ASSERT_EQ(got, want) << "tile " << tile << " op " << op << " kind " << kind;
            // Checked after each operation, because a small difference in window or range might
            // not change a decoded symbol until much later.
            ASSERT_TRUE(same_state(a, b)) << "tile " << tile << " op " << op << " kind " << kind;
            if (c) {
                ASSERT_TRUE(c->same()) << "tile " << tile << " op " << op << " kind " << kind;
            }
        }
    }
}
#endif

}  // namespace
