// Adaptive CDF sets: the default sets, their adaptation into a frame's output
// set, and the handles that share sets between frames (records and entry
// format in cdf_types.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "cdf_types.h"
#include "quolt/quolt.h"

// Read-only defaults. The mode part and the motion-vector defaults are the
// same for every quantiser class; the coefficient part has one table per
// class (see quolt_cdf_qcat).
extern const ModeCdfs quolt_default_mode_cdf;
extern const uint16_t quolt_default_kf_y_mode_cdf[5][5][16];
extern const CoefCdfs quolt_default_coef_cdf[4];
extern const MvComponentCdfs quolt_default_mv_component_cdf;
extern const uint16_t quolt_default_mv_joint_cdf[4];

// Quantiser class 0..3 of a base quantiser index.
static inline int quolt_cdf_qcat(const int base_q_idx) {
    return base_q_idx <= 20 ? 0 : base_q_idx <= 60 ? 1 : base_q_idx <= 120 ? 2 : 3;
}

// Fills dst with default set number qcat (0..3).
void quolt_cdf_init_default(CdfSet *dst, int qcat);

// Builds a frame's output set from the adapted set of its context-update
// tile: copies what the frame kind can have adapted, with zeroed counters,
// and leaves everything else of dst as it is. frame_type is the frame
// header's type: odd values (inter, switch) carry the inter members and the
// motion-vector set, even values (key, intra only) intrabc and the intra
// block copy vector arrays.
void quolt_cdf_update_set(CdfSet *dst, const CdfSet *src, int frame_type);

// Names default set quolt_cdf_qcat(base_q_idx); `progress` is left as it is.
void quolt_cdf_thread_init_static(CdfHandle *h, int base_q_idx);
// Takes a set buffer (one CdfSet followed by its progress word) from the
// decoder's CDF pool. With have_frame_mt the progress word is published in
// `progress` and set to 0; without it `progress` is left as it is.
// 0, or -ENOMEM with h->ref null.
int quolt_cdf_thread_alloc(quolt::DecoderContext *c, CdfHandle *h, int have_frame_mt);
// Copies the handle; takes a reference when it names a pooled set.
void quolt_cdf_thread_ref(CdfHandle *dst, const CdfHandle *src);
// Drops the handle's reference (if any) and clears all three words.
void quolt_cdf_thread_unref(CdfHandle *h);
// The whole set the handle names, counters and padding included.
void quolt_cdf_thread_copy(CdfSet *dst, const CdfHandle *src);
// quolt_cdf_update_set() for the frame kind of hdr->frame_type.
void quolt_cdf_thread_update(const quolt::FrameHeader *hdr, CdfSet *dst, const CdfSet *src);
