// The tests' random sources: a 32-bit and a 64-bit xorshift generator and a
// 64-bit splitmix generator, so that a fixed seed gives the same inputs on
// every target.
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

// 64-bit xorshift (13, 7, 17) handing out bits 16..47; the state must not be
// zero.
struct Xorshift64 {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (uint32_t)(s >> 16);
    }
    int range(int lo, int hi) { return lo + (int)(next() % (uint32_t)(hi - lo + 1)); } // inclusive
    int below(int n) { return (int)(next() % (uint32_t)n); }                           // n > 0
};

// Splitmix64: every seed (0 included) gives a full-period sequence.
struct SplitMix {
    uint64_t s;
    explicit SplitMix(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return (int)(next() % (uint64_t)n); } // 0 .. n - 1, n > 0
};

} // namespace quolt_test
