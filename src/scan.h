// Coefficient scan orders.
#pragma once

#include <cstdint>

#include "levels.h"

// Scan order by TransformSize: the coefficient positions in coding order, each
// stored as column x height + row (coefficients are kept column by column).
// The 64-point sizes use the array of the size clipped to 32, since only
// their top-left 32x32 coefficients are coded.
extern const uint16_t *const quolt_scans[N_RECT_TX_SIZES];
