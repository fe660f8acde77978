// Processor SIMD level detection and the caller's mask.
#pragma once

enum CpuFlags : unsigned {
    CPU_FLAG_SSE2 = 1u << 0,
    CPU_FLAG_SSSE3 = 1u << 1,
    CPU_FLAG_SSE41 = 1u << 2,
};

// Detected flags, stored once by quolt_init_cpu() in the one-time start-up.
extern unsigned quolt_cpu_flags;
// Mask set by quolt_set_cpu_flags_mask(); all ones by default.
extern unsigned quolt_cpu_flags_mask;

void quolt_init_cpu(void);
unsigned quolt_get_cpu_flags_x86(void);
void quolt_cpu_cpuid(unsigned regs[4], unsigned leaf, unsigned subleaf);

// Flags every kernel-table initialiser uses: detected AND mask, read now.
static inline unsigned effective_cpu_flags(void) {
    return quolt_cpu_flags & quolt_cpu_flags_mask;
}
