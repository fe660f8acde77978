// A direct transcription of the AV1 CDEF direction process, shared by the
// kernel tests and the whole-frame post-filter tests.
#pragma once

namespace quolt_test {

// Direction (0..7) and variance of one 8x8 block; block[i][j] is the sample
// of row i, column j at the given bit depth.
void cdef_direction_reference(const int block[8][8], int bitdepth, int *dir, int *var);

} // namespace quolt_test
