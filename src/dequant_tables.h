// Quantiser step sizes.
#pragma once

#include <cstdint>

// Step sizes by [bit depth: 0 for 8, 1 for 10, 2 for 12 bits][quantiser
// index][0 DC, 1 AC].
extern const uint16_t quolt_dq_tbl[3][256][2];
