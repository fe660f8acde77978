// Kernel benchmarks at every CPU level: one benchmark per slot and level,
// named <family>/<slot>/<depth>bpc/<level>, so that a filter lists the
// portable kernel ("c") and each SIMD routine of a slot side by side.
//
//     bench::for_each_level<McKernels<uint8_t>>(init, init_portable, 8, slot,
//         [&](const char *level, const McKernels<uint8_t> &t) { ...register... });
//
// Call quolt_init_cpu() first (QUOLT_BENCH_MAIN does).
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>

#include "cpu.h"

namespace bench {

// Calls reg(level, table) with the portable table ("c") and with the table of
// each level the processor has ("base": the SSE2 routines that go in without
// a test, "sse2", "ssse3", "sse4") whose slot `slot` (the table seen as an
// array of function pointers) holds another routine than the previous one.
// init_portable may be null where the table at mask 0 is all portable.
template <typename Table>
void for_each_level(void (*init)(Table *, int), void (*init_portable)(Table *, int),
                    const int bitdepth, const size_t slot,
                    const std::function<void(const char *, const Table &)> &reg) {
    static const struct {
        const char *name;
        int mask; // -1: portable
    } levels[] = {{"c", -1}, {"base", 0}, {"sse2", 1}, {"ssse3", 3}, {"sse4", 7}};
    const void *last = nullptr;
    const unsigned saved = quolt_cpu_flags_mask;
    for (const auto &l : levels) {
        if (l.mask > 0 && (quolt_cpu_flags & (unsigned)l.mask) != (unsigned)l.mask) break;
        Table t;
        memset(&t, 0, sizeof(t));
        if (l.mask < 0 && init_portable) {
            init_portable(&t, bitdepth);
        } else {
            quolt_cpu_flags_mask = l.mask < 0 ? 0u : (unsigned)l.mask;
            init(&t, bitdepth);
        }
        quolt_cpu_flags_mask = saved;
        const void *p;
        memcpy(&p, (const char *)&t + slot * sizeof(void (*)()), sizeof(p));
        if (!p || p == last) continue;
        last = p;
        reg(l.name, t);
    }
}

// The name <family>/<slot>/<depth>bpc/<level> (no depth when 0).
inline std::string name(const char *family, const std::string &slot, int bitdepth,
                        const char *level) {
    return std::string(family) + "/" + slot + "/" +
           (bitdepth ? std::to_string(bitdepth) + "bpc/" : "") + level;
}

} // namespace bench

// main() of a benchmark program whose benchmarks register_all() registers.
#define QUOLT_BENCH_MAIN(register_all)                                                       \
    int main(int argc, char **argv) {                                                        \
        quolt_init_cpu();                                                                    \
        register_all();                                                                      \
        ::benchmark::Initialize(&argc, argv);                                                \
        if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                  \
        ::benchmark::RunSpecifiedBenchmarks();                                               \
        ::benchmark::Shutdown();                                                             \
        return 0;                                                                            \
    }
