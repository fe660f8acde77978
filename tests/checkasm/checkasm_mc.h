// Kernel checker: the 8-bit motion-compensation table, shared by the files
// that check its slots (each registers the slots it covers with
// CHECKASM_FAMILY_SLOTS and these initialisers and names).
#pragma once

#include <string>

#include "mc.h"

namespace checkasm_mc {

inline void init_8bpc(McKernels<uint8_t> *const k, int) { quolt_mc_dsp_init_8bpc(k); }
inline void init_portable_8bpc(McKernels<uint8_t> *const k, int) { quolt_mc_dsp_init_c_8bpc(k); }

// The table's member names: put_8tap_regular .. put_bilin, put_8tap_scaled_regular ..
// put_bilin_scaled, the same for prep, then avg .. resize.
inline std::string slot_name(const int i) {
    static const char *const pairs[10] = {"8tap_regular",        "8tap_regular_smooth",
                                          "8tap_regular_sharp",  "8tap_sharp_regular",
                                          "8tap_sharp_smooth",   "8tap_sharp",
                                          "8tap_smooth_regular", "8tap_smooth",
                                          "8tap_smooth_sharp",   "bilin"};
    static const char *const others[13] = {
        "avg",   "w_avg",   "mask",    "w_mask_444",      "w_mask_422",       "w_mask_420",
        "blend", "blend_v", "blend_h", "warp_affine_8x8", "warp_affine_8x8t", "emu_edge",
        "resize"};
    if (i >= 40) return others[i - 40];
    const std::string kind = i < 20 ? "put_" : "prep_";
    const std::string pair = pairs[i % 10];
    if ((i / 10) % 2 == 0) return kind + pair;
    // Scaled: put_8tap_scaled_regular, put_bilin_scaled.
    return i % 10 == 9 ? kind + "bilin_scaled" : kind + "8tap_scaled_" + pair.substr(5);
}

} // namespace checkasm_mc
