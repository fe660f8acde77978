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

} // namespace quolt_test
