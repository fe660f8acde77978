// The tests' random source: a 32-bit xorshift generator, so that a fixed seed
// gives the same inputs on every target.
#pragma once

#include <cstdint>

namespace quolt_test {

struct Rng {
    uint32_t s;
    explicit Rng(uint32_t seed) : s(seed ? seed : 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int range(int lo, int hi) { return lo + (int)(next() % (uint32_t)(hi - lo + 1)); }
};

} // namespace quolt_test
