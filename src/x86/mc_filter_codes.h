// The filter codes the motion-compensation routines of both sample types take
// for each direction.
//
// Internal linkage only (unnamed namespace): every SIMD file compiles its own
// copy.
#pragma once

#include <cstdint>

#include "tables.h"

namespace {

// A filter code names the two sets of quolt_mc_subpel_filters one direction
// may use: byte 0 is 15 x the set of blocks of 4 or less in that direction,
// byte 2 is 15 x the set of the others; bytes 1 and 3 are zero. A row index
// n = base + phase (phase 1..15) names the taps that start 8 (n - 1) bytes
// into the table.
constexpr uint32_t filter_code(const unsigned small_set, const unsigned set) {
    return 15u * small_set | (15u * set) << 16;
}
constexpr uint32_t FILTER_CODE_REGULAR =
    filter_code(SUBPEL_FILTER_REGULAR_4TAP, SUBPEL_FILTER_REGULAR);
constexpr uint32_t FILTER_CODE_SMOOTH =
    filter_code(SUBPEL_FILTER_SMOOTH_4TAP, SUBPEL_FILTER_SMOOTH);
// There is no sharp 4-tap set: small blocks take the regular one.
constexpr uint32_t FILTER_CODE_SHARP = filter_code(SUBPEL_FILTER_REGULAR_4TAP, SUBPEL_FILTER_SHARP);
constexpr uint32_t FILTER_CODE_BILINEAR =
    filter_code(SUBPEL_FILTER_BILINEAR, SUBPEL_FILTER_BILINEAR);
static_assert(FILTER_CODE_REGULAR == 0x00002D && FILTER_CODE_SMOOTH == 0x0F003C &&
                  FILTER_CODE_SHARP == 0x1E002D && FILTER_CODE_BILINEAR == 0x4B004B,
              "filter codes");
// Row n (from 1) of the table read as 90 rows of 8 taps is at byte 8 (n - 1).
static_assert(sizeof(quolt_mc_subpel_filters) == 90 * 8, "six sets of 15 rows of 8 taps");

} // namespace
