/*
 * Sums an 8x8 block along the parallel lines of eight directions and picks the direction whose
 * lines have the largest weighted sum of squares. Lines shorter than eight samples get a larger
 * weight, so that directions with different line lengths compare fairly.
 */
#include "cdef_reference.h"

namespace quolt_test {

void cdef_direction_reference(const int block[8][8], const int BitDepth, int *const dir,
                              int *const var) {
    // Entry n is 840 / n for a line of n samples, such as 840 / 8 = 105; entry 0 is not used.
    static const int Div_Table[9] = {0, 840, 420, 280, 210, 168, 140, 120, 105};
    int cost[8], partial[8][15];
    for (int i = 0; i < 8; i++) {
        cost[i] = 0;
        for (int j = 0; j < 15; j++) partial[i][j] = 0;
    }
    int bestCost = 0;
    int yDir = 0;
    for (int i = 0; i < 8; i++) {
        for (int j = 0; j < 8; j++) {
            // Reduced to 8 bits and centred, giving -128..127 at each bit depth.
            const int x = (block[i][j] >> (BitDepth - 8)) - 128;
            partial[0][i + j] += x;
            partial[1][i + j / 2] += x;
            partial[2][i] += x;
            partial[3][3 + i - j / 2] += x;
            partial[4][7 + i - j] += x;
            partial[5][3 - i / 2 + j] += x;
            partial[6][j] += x;
            partial[7][i / 2 + j] += x;
        }
    }
    for (int i = 0; i < 8; i++) {
        cost[2] += partial[2][i] * partial[2][i];
        cost[6] += partial[6][i] * partial[6][i];
    }
    cost[2] *= Div_Table[8];
    cost[6] *= Div_Table[8];
    // Diagonals i and 14 - i both hold i + 1 samples; the full one, 7, is added after the loop.
    for (int i = 0; i < 7; i++) {
        cost[0] += (partial[0][i] * partial[0][i] + partial[0][14 - i] * partial[0][14 - i]) * Div_Table[i + 1];
        cost[4] += (partial[4][i] * partial[4][i] + partial[4][14 - i] * partial[4][14 - i]) * Div_Table[i + 1];
    }
    cost[0] += partial[0][7] * partial[0][7] * Div_Table[8];
    cost[4] += partial[4][7] * partial[4][7] * Div_Table[8];
    for (int i = 1; i < 8; i += 2) {
        for (int j = 0; j < 4 + 1; j++) cost[i] += partial[i][3 + j] * partial[i][3 + j];
        cost[i] *= Div_Table[8];
        for (int j = 0; j < 4 - 1; j++)
            cost[i] += (partial[i][j] * partial[i][j] + partial[i][10 - j] * partial[i][10 - j]) * Div_Table[2 * j + 2];
    }
    for (int i = 0; i < 8; i++) {
        // The strict comparison keeps the lowest direction on a tie; a flat block of mid grey
        // gives 0.
        if (cost[i] > bestCost) {
            bestCost = cost[i];
            yDir = i;
        }
    }
    *dir = yDir;
    *var = (bestCost - cost[(yDir + 4) & 7]) >> 10;
}

} // namespace quolt_test
