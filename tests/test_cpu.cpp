// CPU level detection and masking.
#include <gtest/gtest.h>

#include "cpu.h"
#include "quolt/quolt.h"

TEST(Cpu, DetectedLevelIsCumulative) {
    const unsigned f = quolt_get_cpu_flags_x86();
    EXPECT_TRUE(f == 0 || f == 1 || f == 3 || f == 7) << f;
}

TEST(Cpu, MaskLimitsEffectiveFlags) {
    const unsigned saved_flags = quolt_cpu_flags, saved_mask = quolt_cpu_flags_mask;
    quolt_cpu_flags = 7;
    quolt_set_cpu_flags_mask(1);
    EXPECT_EQ(effective_cpu_flags(), 1u);
    quolt_set_cpu_flags_mask(0);
    EXPECT_EQ(effective_cpu_flags(), 0u);
    quolt_cpu_flags = saved_flags;
    quolt_cpu_flags_mask = saved_mask;
}
