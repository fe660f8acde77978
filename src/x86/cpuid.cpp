// x86 processor identification.
#include <cpuid.h>

#include "cpu.h"

void quolt_cpu_cpuid(unsigned regs[4], const unsigned leaf, const unsigned subleaf) {
    unsigned a, b, c, d;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    // EDX is stored before ECX, because quolt_get_cpu_flags_x86 reads EDX from r[2] and ECX from
    // r[3].
    regs[2] = d;
    regs[3] = c;
}
