// Quantiser matrices, expanded once per process.
#pragma once

#include <cstdint>

#include "levels.h"

// Weights by [level 0..15][plane type: 0 luma, 1 chroma][TransformSize], each
// matrix column by column (column x, row y at x * height + y, heights and
// widths clipped to 32 as the coefficients are). Level 15 is null: no
// weighting. Null until quolt_init_qm_tables has run.
extern const uint8_t *quolt_qm_tbl[16][2][N_RECT_TX_SIZES];

// Expands the matrices and fills quolt_qm_tbl; runs once per process.
void quolt_init_qm_tables();
