// SIMD level of the processor: 0, SSE2, SSE2+SSSE3 or SSE2+SSSE3+SSE4.1.
#include "cpu.h"

unsigned quolt_get_cpu_flags_x86(void) {
    unsigned r[4]; // EAX, EBX, EDX, ECX
    quolt_cpu_cpuid(r, 0, 0);
    if (!r[0]) return 0;
    quolt_cpu_cpuid(r, 1, 0);
    const unsigned edx = r[2], ecx = r[3];
    const unsigned base = (1u << 15) | (1u << 25) | (1u << 26); // CMOV, SSE, SSE2
    if ((edx & base) != base) return 0;
    unsigned flags = CPU_FLAG_SSE2;
    const unsigned ssse3 = (1u << 0) | (1u << 9); // SSE3, SSSE3
    if ((ecx & ssse3) != ssse3) return flags;
    flags |= CPU_FLAG_SSSE3;
    if (ecx & (1u << 19)) flags |= CPU_FLAG_SSE41;
    return flags;
}
