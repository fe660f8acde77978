// The interval coding of a small AV1 arithmetic encoder, for tests that
// build tile data: the decoder's value counts down from the top of the
// current interval, so the symbol between split values u > v occupies
// [top - u, top - v) of the code value (u is the range for the first symbol
// of an array). The low end is kept exactly, as a bit string with carries;
// the stream ends with the low end itself, then zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quolt_test {

struct SymbolEncoder {
    std::vector<uint8_t> bits = std::vector<uint8_t>(15, 0);
    unsigned rng = 1u << 15;

    void add(unsigned x) {
        for (size_t i = bits.size(); x && i-- > 0;) {
            const unsigned t = bits[i] + (x & 1);
            bits[i] = (uint8_t)(t & 1);
            x = (x >> 1) + (t >> 1);
        }
    }
    // Codes the interval between split values u > v of the current range.
    void code(const unsigned u, const unsigned v) {
        add(rng - u);
        rng = u - v;
        while (!(rng & 0x8000)) rng <<= 1, bits.push_back(0);
    }
    // The bytes of the stream, then `zero_bytes` bytes of zeros.
    std::vector<uint8_t> finish(const size_t zero_bytes) const {
        std::vector<uint8_t> out((bits.size() + 7) / 8 + zero_bytes, 0);
        for (size_t i = 0; i < bits.size(); i++) out[i >> 3] |= (uint8_t)(bits[i] << (7 - (i & 7)));
        return out;
    }
};

// The encoder over CDFs in the AV1 text's form (N cumulative values ending
// in 32768, then the adaptation counter): codes symbol s of an N-symbol CDF
// and, with `adapt`, updates the CDF as the AV1 text does after decoding it.
struct TextCdfEncoder {
    SymbolEncoder e;

    unsigned split(const uint16_t *cdf, const int N, const int i) const {
        if (i < 0) return e.rng;
        const unsigned f = 32768u - cdf[i];
        return (((e.rng >> 8) * (f >> 6)) >> 1) + 4u * (unsigned)(N - i - 1);
    }
    void encode(uint16_t *cdf, const int N, const int s, const bool adapt = true) {
        e.code(split(cdf, N, s - 1), split(cdf, N, s));
        if (!adapt) return;
        int log2n = 0; // FloorLog2( N )
        for (int n = N; n > 1; n >>= 1) log2n++;
        const int rate = 3 + (cdf[N] > 15) + (cdf[N] > 31) + (log2n < 2 ? log2n : 2);
        for (int i = 0; i < N - 1; i++) {
            if (i >= s)
                cdf[i] += (uint16_t)((32768 - cdf[i]) >> rate);
            else
                cdf[i] -= (uint16_t)(cdf[i] >> rate);
        }
        cdf[N] += (cdf[N] < 32);
    }
    std::vector<uint8_t> finish(const size_t zero_bytes = 0) const { return e.finish(zero_bytes); }
};

} // namespace quolt_test
