// CPU flag state and the caller's mask.
#include "cpu.h"

#include "quolt/quolt.h"

unsigned quolt_cpu_flags = 0;
unsigned quolt_cpu_flags_mask = ~0u;

void quolt_init_cpu(void) { quolt_cpu_flags = quolt_get_cpu_flags_x86(); }

QUOLT_API void quolt_set_cpu_flags_mask(const unsigned mask) { quolt_cpu_flags_mask = mask; }
