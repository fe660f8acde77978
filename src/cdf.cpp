// CDF sets: default fill and the frame-end update.
#include "cdf.h"

#include <cerrno>
#include <new>
#include <cstring>

#include "internal.h"
#include "levels.h"
#include "ref.h"

// Fills CDF sets from the default tables, carries a tile's adapted set into a frame's output set,
// and manages the handles through which frames share sets. A handle with a null ref names a
// default set by number; otherwise it points into a pooled buffer, and quolt_cdf_thread_copy()
// turns either form into a full private set. The update writes just the members its frame kind
// carries, so dst must already hold valid values for the rest.
static_assert(sizeof(ModeCdfs) % 32 == 0 && sizeof(CoefCdfs) % 32 == 0, "parts padded to 32");
static_assert(sizeof(MvComponentCdfs) % 32 == 0 && sizeof(MvCdfs) % 32 == 0, "parts padded to 32");
static_assert(offsetof(ModeCdfs, inter_tx_type_set2) % 32 == 0, "16-entry arrays on 32 bytes");
static_assert(offsetof(ModeCdfs, intra_tx_type_set1) % 32 == 0, "8-entry arrays follow 16-entry ones");
static_assert(offsetof(ModeCdfs, interp_filter) % 16 == 0, "4-entry arrays follow 8-entry ones");
static_assert(offsetof(ModeCdfs, use_wiener) % 8 == 0, "booleans follow 4-entry arrays");
// The four 8-entry arrays ahead of this one take 64 bytes each, so it starts at byte 256 and stays
// aligned although narrower arrays come first.
static_assert(offsetof(CoefCdfs, eob_pt_256) % 32 == 0, "16-entry arrays on 32 bytes");
static_assert(offsetof(CoefCdfs, coeff_base_eob) % 32 == 0, "4-entry arrays follow 16-entry ones");
static_assert(offsetof(CdfSet, kf_y_mode) % 32 == 0 && offsetof(CdfSet, coef) % 32 == 0 &&
                  offsetof(CdfSet, mv) % 32 == 0 && offsetof(CdfSet, dmv) % 32 == 0,
              "parts on 32 bytes");

void quolt_cdf_init_default(CdfSet *const dst, const int qcat) {
    memcpy(&dst->mode, &quolt_default_mode_cdf, sizeof(dst->mode));
    memcpy(dst->kf_y_mode, quolt_default_kf_y_mode_cdf, sizeof(dst->kf_y_mode));
    // Only the coefficient part depends on qcat, which indexes four tables unchecked and so must
    // be 0..3.
    memcpy(&dst->coef, &quolt_default_coef_cdf[qcat], sizeof(dst->coef));
    // The component record carries its own zero padding.
    memset(&dst->mv, 0, sizeof(dst->mv));
    // mv_joint fills 8 bytes of the record's last 32, so clearing first gives the remaining 24 a
    // defined value when the whole set is copied.
    memset(&dst->dmv, 0, sizeof(dst->dmv));
    // One default record seeds both components of both vector sets; they diverge only through
    // adaptation.
    dst->dmv.comp[1] = quolt_default_mv_component_cdf;
    dst->dmv.comp[0] = dst->dmv.comp[1];
    dst->mv.comp[1] = dst->dmv.comp[1];
    dst->mv.comp[0] = dst->dmv.comp[1];
    memcpy(dst->mv.mv_joint, quolt_default_mv_joint_cdf, sizeof(quolt_default_mv_joint_cdf));
    memcpy(dst->dmv.mv_joint, quolt_default_mv_joint_cdf, sizeof(quolt_default_mv_joint_cdf));
}

// Copies `bytes` of arrays `width` entries wide whole and zeroes the counter
// (entry nsym - 1) of each.
static void update_arrays(uint16_t *const dst, const uint16_t *const src, const size_t bytes,
                          const size_t width, const size_t nsym) {
    // Treats a multi-dimensional member as one flat run. For y_mode, 128 bytes at width 16 give 4
    // arrays, and nsym 13 clears entries 12, 28, 44 and 60. A width other than the member's last
    // dimension would zero probabilities instead of counters.
    memcpy(dst, src, bytes);
    const size_t count = bytes / (width * sizeof(uint16_t));
    for (size_t i = 0; i < count; i++) dst[i * width + nsym - 1] = 0;
}

// Expects pointers named d and s in scope. sizeof covers all dimensions left unindexed, so one
// call handles every context of a member that shares a symbol count.
#define UPDATE(member, width, nsym)                                                              \
    update_arrays((uint16_t *)&(d->member), (const uint16_t *)&(s->member), sizeof(d->member), \
                  width, nsym)

static void update_mv_component(MvComponentCdfs *const d, const MvComponentCdfs *const s,
                                const int with_fractions) {
    UPDATE(mv_class, 16, 11);
    UPDATE(mv_class0_bit, 2, 2);
    UPDATE(mv_bit, 2, 2);
    UPDATE(mv_sign, 2, 2);
    // When this is skipped, the four arrays in d keep their previous contents.
    if (with_fractions) {
        UPDATE(mv_class0_fr, 4, 4);
        UPDATE(mv_fr, 4, 4);
        UPDATE(mv_class0_hp, 2, 2);
        UPDATE(mv_hp, 2, 2);
    }
}

// dst and src must be different sets, because the arrays are copied with memcpy.
void quolt_cdf_update_set(CdfSet *const dst, const CdfSet *const src, const int frame_type) {
    {
        ModeCdfs *const d = &dst->mode;
        const ModeCdfs *const s = &src->mode;
        // Members every frame kind can adapt.
        UPDATE(uv_mode[0], 16, 13);
        // Allowing cfl adds a symbol, which moves the counter from entry 12 to 13, so the two
        // halves can't share one call.
        UPDATE(uv_mode[1], 16, 14);
        // The symbol count varies by level: the counter sits at entry 7 for 128x128, 9 for the
        // middle three and 3 for 8x8, all within 16-entry arrays.
        UPDATE(partition[BL_128X128], 16, 8);
        for (int l = BL_64X64; l <= BL_16X16; l++) UPDATE(partition[l], 16, 10);
        UPDATE(partition[BL_8X8], 16, 4);
        UPDATE(cfl_alpha, 16, 16);
        UPDATE(inter_tx_type_set1, 16, 16);
        UPDATE(inter_tx_type_set2, 16, 12);
        UPDATE(intra_tx_type_set1, 8, 7);
        UPDATE(intra_tx_type_set2, 8, 5);
        UPDATE(cfl_sign, 8, 8);
        UPDATE(angle_delta, 8, 7);
        UPDATE(filter_intra_mode, 8, 5);
        UPDATE(segment_id, 8, 8);
        UPDATE(palette_size, 8, 7);
        // Index k stands for palette size k + 2, which is also the symbol count: size 2 has its
        // counter at entry 1, size 8 at entry 7, the last of the array.
        for (int pl = 0; pl < 2; pl++)
            for (int k = 0; k < 7; k++) UPDATE(palette_color[pl][k], 8, (size_t)k + 2);
        // The smallest size class has two symbols and the others three, so the counter is at entry
        // 1 here and at entry 2 below.
        UPDATE(tx_depth[0], 4, 2);
        for (int t = 1; t < 4; t++) UPDATE(tx_depth[t], 4, 3);
        UPDATE(delta_q, 4, 4);
        UPDATE(delta_lf, 4, 4);
        UPDATE(restoration_type, 4, 3);
        UPDATE(use_wiener, 2, 2);
        UPDATE(use_sgrproj, 2, 2);
        UPDATE(inter_tx_type_set3, 2, 2);
        UPDATE(use_filter_intra, 2, 2);
        UPDATE(txfm_split, 2, 2);
        UPDATE(skip, 2, 2);
        UPDATE(palette_y_mode, 2, 2);
        UPDATE(palette_uv_mode, 2, 2);

        if (frame_type & 1) {
            UPDATE(y_mode, 16, 13);
            UPDATE(wedge_index, 16, 16);
            UPDATE(compound_mode, 8, 8);
            UPDATE(interp_filter, 4, 3);
            UPDATE(motion_mode, 4, 3);
            UPDATE(inter_intra_mode, 4, 4);
            // Size groups 0..3 only; 4..6 are never read nor carried.
            update_arrays(&d->inter_intra[0][0], &s->inter_intra[0][0], sizeof(d->inter_intra[0]) * 4,
                          2, 2);
            UPDATE(wedge_inter_intra, 2, 2);
            UPDATE(new_mv, 2, 2);
            UPDATE(zero_mv, 2, 2);
            UPDATE(ref_mv, 2, 2);
            UPDATE(drl_mode, 2, 2);
            UPDATE(is_inter, 2, 2);
            UPDATE(comp_mode, 2, 2);
            UPDATE(comp_ref_type, 2, 2);
            UPDATE(compound_idx, 2, 2);
            UPDATE(comp_group_idx, 2, 2);
            UPDATE(compound_type, 2, 2);
            UPDATE(single_ref, 2, 2);
            UPDATE(comp_ref, 2, 2);
            UPDATE(comp_bwd_ref, 2, 2);
            UPDATE(uni_comp_ref, 2, 2);
            UPDATE(skip_mode, 2, 2);
            UPDATE(segment_id_predicted, 2, 2);
            UPDATE(use_obmc, 2, 2);
        } else {
            UPDATE(intrabc, 2, 2);
        }
    }
    {
        CoefCdfs *const d = &dst->coef;
        const CoefCdfs *const s = &src->coef;
        UPDATE(eob_pt_16, 8, 5);
        UPDATE(eob_pt_32, 8, 6);
        UPDATE(eob_pt_64, 8, 7);
        UPDATE(eob_pt_128, 8, 8);
        // Each doubling of the block adds one symbol. The 8 symbols of eob_pt_128 still fit 8
        // entries, but 9 need the 16-entry width.
        UPDATE(eob_pt_256, 16, 9);
        UPDATE(eob_pt_512, 16, 10);
        UPDATE(eob_pt_1024, 16, 11);
        UPDATE(coeff_base_eob, 4, 3);
        UPDATE(coeff_base, 4, 4);
        UPDATE(coeff_br, 4, 4);
        UPDATE(eob_extra, 2, 2);
        UPDATE(txb_skip, 2, 2);
        UPDATE(dc_sign, 2, 2);
    }
    // kf_y_mode is never carried: key and intra-only frames start from its
    // default every time.
    const int inter = frame_type & 1;
    // Just one of the two vector sets is written; the other keeps what dst held.
    MvCdfs *const d = inter ? &dst->mv : &dst->dmv;
    const MvCdfs *const s = inter ? &src->mv : &src->dmv;
    UPDATE(mv_joint, 4, 4);
    // Intra block copy vectors are whole-sample: their fraction and
    // high-precision arrays are never read.
    for (int c = 0; c < 2; c++) update_mv_component(&d->comp[c], &s->comp[c], inter);
}

// ---- handles -------------------------------------------------------------

void quolt_cdf_thread_init_static(CdfHandle *const h, const int base_q_idx) {
    // Overwrites ref without releasing it, so h must not hold a reference on entry. The null is
    // what tells readers to take the union as a number.
    h->ref = nullptr;
    h->default_set = (uintptr_t)quolt_cdf_qcat(base_q_idx);
}

int quolt_cdf_thread_alloc(quolt::DecoderContext *const c, CdfHandle *const h,
                           const int have_frame_mt) {
    // Pool buffers are 64-byte aligned, so the set keeps its 32-byte alignment.
    quolt::RefObject *const ref =
        quolt_ref_create_using_pool(c->cdf_pool, sizeof(CdfSet) + sizeof(std::atomic<unsigned>));
    // Stored before the check so that a failed allocation leaves a null ref.
    h->ref = ref;
    if (!ref) return -ENOMEM;
    h->cdf = (CdfSet *)ref->data;
    if (have_frame_mt) {
        // The word sits directly behind the set in the same buffer, so the handle's one reference
        // keeps both alive. The set's contents are not initialised here.
        h->progress = new (h->cdf + 1) std::atomic<unsigned>(0);
    }
    return 0;
}

void quolt_cdf_thread_ref(CdfHandle *const dst, const CdfHandle *const src) {
    *dst = *src;
    // Both handles now share one set and one progress word. A default set has no buffer to count,
    // and any reference dst held before is not released.
    if (src->ref) quolt_ref_inc(src->ref);
}

void quolt_cdf_thread_unref(CdfHandle *const h) {
    // This also zeroes the default number sharing the union, so a cleared handle reads as default
    // set 0.
    h->cdf = nullptr;
    h->progress = nullptr;
    quolt_ref_dec(&h->ref);
}

// Does not look at the progress word, so a pooled set must be complete before this is called.
void quolt_cdf_thread_copy(CdfSet *const dst, const CdfHandle *const src) {
    if (src->ref)
        memcpy(dst, src->cdf, sizeof(*dst));
    else
        quolt_cdf_init_default(dst, (int)src->default_set);
}

void quolt_cdf_thread_update(const quolt::FrameHeader *const hdr, CdfSet *const dst, const CdfSet *const src) {
    quolt_cdf_update_set(dst, src, (int)hdr->frame_type);
}
