// OBU stream parsing: OBU framing, the operating-point filter, sequence and
// frame headers, tile-group bookkeeping, metadata, and the hand-over of a
// complete frame to frame submission.
//
// Input is hostile. The bit reader is bounded by the input buffer and never
// fails; every syntax structure is checked for reader overruns and for bits
// consumed beyond its OBU once it has been read. Every loop is bounded by the
// syntax (at most 64 tile columns and rows, 32 operating points, 8 segments),
// and header fields used as bit widths are at most 32 by construction.
#include "obu.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "data.h"
#include "frame_types.h"
#include "getbits.h"
#include "instance.h"
#include "internal.h"
#include "levels.h"
#include "log.h"
#include "mem.h"
#include "picture.h"
#include "ref.h"
#include "tables.h"

using namespace quolt;

// Frame header held by reference slot `slot`, or null for an empty slot.
static const FrameHeader *slot_frame_hdr(const DecoderContext *const c, const int slot) {
    return c->refs[slot].picture.p.frame_hdr;
}

// Smallest k with blk << k >= target.
static int tile_log2(const int blk, const int target) {
    // With blk 64 and target 100, 64 is too small and 128 is enough, so k is 1. A target not above
    // blk gives 0. blk must be positive, or doubling it would never reach the target.
    int k = 0;
    while ((blk << k) < target) k++;
    return k;
}

// ---- sequence header -------------------------------------------------------

// Parses a sequence header payload into `hdr` (zero-filled first). The
// operating point chosen by the settings is returned through `op_idc` and
// `spatial_id`; the caller commits them only when it installs the header, so
// a rejected or overrun header leaves the decoder's selection as it was.
static int read_sequence_header(DecoderContext *const c, BitReader *const gb,
                                SequenceHeader *const hdr, int *const op_idc,
                                int *const spatial_id) {
// Logs and leaves the function at once, so the caller has nothing to undo after a rejection but
// the release of the header object it passed in.
#define fail()                                                                    \
    do {                                                                          \
        quolt_log(c, "Error parsing sequence header\n");                         \
        return -EINVAL;                                                           \
    } while (0)
    // install_sequence_header() compares headers with memcmp, so padding bytes and fields that
    // this stream does not code must hold the same bytes each time. The zero fill also supplies
    // the value of every flag that is skipped below.
    memset(hdr, 0, sizeof(*hdr));
    hdr->seq_profile = (int)quolt_get_bits(gb, 3);
    // The colour configuration relies on this bound: the default case of its profile switch then
    // means profile 2 exactly.
    if (hdr->seq_profile > 2) fail();
    hdr->still_picture = (int)quolt_get_bit(gb);
    hdr->reduced_still_picture_header = (int)quolt_get_bit(gb);
    if (hdr->reduced_still_picture_header && !hdr->still_picture) fail();

    if (hdr->reduced_still_picture_header) {
        hdr->operating_points_cnt = 1;
        // The level takes five bits, three for the major number counted from 2 and two for the
        // minor one: 010 followed by 01 is level 4.1.
        hdr->operating_points[0].major_level = (int)quolt_get_bits(gb, 3) + 2;
        hdr->operating_points[0].minor_level = (int)quolt_get_bits(gb, 2);
        hdr->operating_points[0].initial_display_delay = 10;
    } else {
        hdr->timing_info_present = (int)quolt_get_bit(gb);
        if (hdr->timing_info_present) {
            hdr->num_units_in_display_tick = quolt_get_bits(gb, 32);
            hdr->time_scale = quolt_get_bits(gb, 32);
            hdr->equal_picture_interval = (int)quolt_get_bit(gb);
            if (hdr->equal_picture_interval) {
                const unsigned v = quolt_get_vlc(gb);
                // All ones is refused because the + 1 below would wrap it to zero ticks per
                // picture.
                if (v == 0xFFFFFFFFu) fail();
                hdr->num_ticks_per_picture = v + 1;
            }
            hdr->decoder_model_info_present = (int)quolt_get_bit(gb);
            if (hdr->decoder_model_info_present) {
                // Five bits plus 1 give field widths of 1 to 32. The three lengths read in this
                // block are not values themselves but the bit counts with which delays and times
                // are read later, here and in the frame header.
                hdr->buffer_delay_length = (int)quolt_get_bits(gb, 5) + 1;
                hdr->num_units_in_decoding_tick = quolt_get_bits(gb, 32);
                hdr->buffer_removal_time_length = (int)quolt_get_bits(gb, 5) + 1;
                hdr->frame_presentation_time_length = (int)quolt_get_bits(gb, 5) + 1;
            }
        }
        hdr->initial_display_delay_present = (int)quolt_get_bit(gb);
        hdr->operating_points_cnt = (int)quolt_get_bits(gb, 5) + 1;
        for (int i = 0; i < hdr->operating_points_cnt; i++) {
            OperatingPoint *const op = &hdr->operating_points[i];
            op->idc = (int)quolt_get_bits(gb, 12);
            // A nonzero idc must select at least one temporal layer in bits 0 to 7 and at least
            // one spatial layer in bits 8 to 11. 0x103 passes, with temporal layers 0 and 1 of
            // spatial layer 0, while 0x003 fails. Zero means that no layer is filtered out.
            if (op->idc && (!(op->idc & 0xFF) || !(op->idc & 0xF00))) fail();
            op->major_level = (int)quolt_get_bits(gb, 3) + 2;
            op->minor_level = (int)quolt_get_bits(gb, 2);
            // The tier bit is coded only from major level 4 upwards. Below that, tier keeps the
            // zero of the initial fill.
            if (op->major_level > 3) op->tier = (int)quolt_get_bit(gb);
            if (hdr->decoder_model_info_present) {
                op->decoder_model_param_present = (int)quolt_get_bit(gb);
                if (op->decoder_model_param_present) {
                    quolt::OperatingParameterInfo *const opi = &hdr->operating_parameter_info[i];
                    opi->decoder_buffer_delay = quolt_get_bits(gb, hdr->buffer_delay_length);
                    opi->encoder_buffer_delay = quolt_get_bits(gb, hdr->buffer_delay_length);
                    opi->low_delay_mode = (int)quolt_get_bit(gb);
                }
            }
            if (hdr->initial_display_delay_present) {
                op->display_model_param_present = (int)quolt_get_bit(gb);
                if (op->display_model_param_present)
                    op->initial_display_delay = (int)quolt_get_bits(gb, 4) + 1;
            }
            // Covers both ways of not coding a delay: the sequence-wide flag is off, or this
            // operating point's own flag is.
            if (!op->display_model_param_present) op->initial_display_delay = 10;
        }
    }

    // An operating point that the stream does not have falls back to point 0. For an idc of 0x301
    // the spatial mask is 3, so the highest selected spatial layer is 1. An idc of 0 gives spatial
    // layer 0.
    const int op = c->operating_point < hdr->operating_points_cnt ? c->operating_point : 0;
    *op_idc = hdr->operating_points[op].idc;
    const unsigned spatial_mask = (unsigned)*op_idc >> 8;
    *spatial_id = spatial_mask ? ulog2(spatial_mask) : 0;

    // These two are bit counts of 1 to 16. They serve for the maximum size right below and again
    // in read_frame_dimensions(), when a frame overrides its size, so no dimension exceeds 65536.
    hdr->frame_width_bits = (int)quolt_get_bits(gb, 4) + 1;
    hdr->frame_height_bits = (int)quolt_get_bits(gb, 4) + 1;
    hdr->max_frame_width = (int)quolt_get_bits(gb, hdr->frame_width_bits) + 1;
    hdr->max_frame_height = (int)quolt_get_bits(gb, hdr->frame_height_bits) + 1;
    if (!hdr->reduced_still_picture_header) {
        hdr->frame_id_numbers_present = (int)quolt_get_bit(gb);
        if (hdr->frame_id_numbers_present) {
            // A delta is 2 to 17 bits wide and the id is 1 to 8 bits wider, so an id takes at most
            // 25 bits. parse_frame_hdr() can therefore compute 1 << frame_id_length in an int, and
            // a delta is always smaller than the id range.
            hdr->delta_frame_id_length = (int)quolt_get_bits(gb, 4) + 2;
            hdr->frame_id_length = (int)quolt_get_bits(gb, 3) + 1 + hdr->delta_frame_id_length;
        }
    }

    hdr->use_128x128_superblock = (int)quolt_get_bit(gb);
    hdr->enable_filter_intra = (int)quolt_get_bit(gb);
    hdr->enable_intra_edge_filter = (int)quolt_get_bit(gb);
    if (hdr->reduced_still_picture_header) {
        // 2 leaves the choice to each frame header, which then codes its own bit. 0 and 1 settle
        // it for the whole sequence.
        hdr->seq_force_screen_content_tools = 2;
        hdr->seq_force_integer_mv = 2;
    } else {
        hdr->enable_interintra_compound = (int)quolt_get_bit(gb);
        hdr->enable_masked_compound = (int)quolt_get_bit(gb);
        hdr->enable_warped_motion = (int)quolt_get_bit(gb);
        hdr->enable_dual_filter = (int)quolt_get_bit(gb);
        hdr->enable_order_hint = (int)quolt_get_bit(gb);
        if (hdr->enable_order_hint) {
            hdr->enable_jnt_comp = (int)quolt_get_bit(gb);
            hdr->enable_ref_frame_mvs = (int)quolt_get_bit(gb);
        }
        hdr->seq_force_screen_content_tools = quolt_get_bit(gb) ? 2 : (int)quolt_get_bit(gb);
        // The integer motion vector choice is coded only where screen content tools can be on. The
        // 2 stored otherwise causes no extra bit in the frame header, since parse_frame_hdr()
        // looks at it only when the frame allows those tools.
        if (hdr->seq_force_screen_content_tools)
            hdr->seq_force_integer_mv = quolt_get_bit(gb) ? 2 : (int)quolt_get_bit(gb);
        else
            hdr->seq_force_integer_mv = 2;
        // One to eight bits. set_frame_refs() shifts by this count minus one, so it may run only
        // when order hints are enabled.
        if (hdr->enable_order_hint) hdr->order_hint_bits = (int)quolt_get_bits(gb, 3) + 1;
    }
    hdr->enable_superres = (int)quolt_get_bit(gb);
    hdr->enable_cdef = (int)quolt_get_bit(gb);
    hdr->enable_restoration = (int)quolt_get_bit(gb);

    // Colour configuration.
    const int high_bitdepth = (int)quolt_get_bit(gb);
    // Ends as 0, 1 or 2, which AV1 uses for 8, 10 and 12 bits per sample. The second bit is coded
    // only in profile 2.
    hdr->high_bitdepth_level = high_bitdepth;
    if (hdr->seq_profile == 2 && high_bitdepth) hdr->high_bitdepth_level += (int)quolt_get_bit(gb);
    hdr->mono_chrome = hdr->seq_profile != 1 ? (int)quolt_get_bit(gb) : 0;
    hdr->color_description_present = (int)quolt_get_bit(gb);
    if (hdr->color_description_present) {
        hdr->color_primaries = (int)quolt_get_bits(gb, 8);
        hdr->transfer_characteristics = (int)quolt_get_bits(gb, 8);
        hdr->matrix_coefficients = (int)quolt_get_bits(gb, 8);
    } else {
        // 2 is the code for "unspecified" in all three fields. An undescribed stream therefore
        // cannot match the sRGB test below, which needs 1, 13 and 0.
        hdr->color_primaries = hdr->transfer_characteristics = hdr->matrix_coefficients = 2;
    }
    // A monochrome stream is marked as subsampled both ways although it has no chroma planes. Code
    // that wants to know whether chroma exists must test mono_chrome and not the subsampling
    // flags.
    if (hdr->mono_chrome) {
        hdr->color_range = (int)quolt_get_bit(gb);
        hdr->chroma_layout = LAYOUT_I400;
        hdr->subsampling_x = hdr->subsampling_y = 1;
        hdr->chroma_sample_position = 0;
    } else if (hdr->color_primaries == 1 && hdr->transfer_characteristics == 13 &&
               hdr->matrix_coefficients == 0) {
        // sRGB: 4:4:4 only, which profile 0 cannot carry.
        hdr->chroma_layout = LAYOUT_I444;
        hdr->color_range = 1;
        if (!(hdr->seq_profile == 1 || (hdr->seq_profile == 2 && hdr->high_bitdepth_level == 2)))
            fail();
    } else {
        hdr->color_range = (int)quolt_get_bit(gb);
        // Subsampling flags that a case does not set stay 0 from the initial fill. Profile 2 codes
        // them only at 12 bits; at 8 or 10 bits it is fixed to 4:2:2, halved in x and full in y.
        switch (hdr->seq_profile) {
        case 0:
            hdr->chroma_layout = LAYOUT_I420;
            hdr->subsampling_x = hdr->subsampling_y = 1;
            break;
        case 1:
            hdr->chroma_layout = LAYOUT_I444;
            break;
        default:
            if (hdr->high_bitdepth_level == 2) {
                hdr->subsampling_x = (int)quolt_get_bit(gb);
                if (hdr->subsampling_x) hdr->subsampling_y = (int)quolt_get_bit(gb);
            } else {
                hdr->subsampling_x = 1;
            }
            hdr->chroma_layout = hdr->subsampling_x
                                     ? (hdr->subsampling_y ? LAYOUT_I420 : LAYOUT_I422)
                                     : LAYOUT_I444;
            break;
        }
        // The position of chroma samples is coded only where chroma is halved in both directions.
        if (hdr->subsampling_x && hdr->subsampling_y)
            hdr->chroma_sample_position = (int)quolt_get_bits(gb, 2);
    }
    // Matrix code 0 is the identity matrix, where the planes carry the colour components
    // themselves, so strict mode accepts it only with three full-size planes.
    if (c->strict_conformance && hdr->matrix_coefficients == 0 &&
        hdr->chroma_layout != LAYOUT_I444)
        fail();
    if (!hdr->mono_chrome) hdr->separate_uv_delta_q = (int)quolt_get_bit(gb);
    hdr->film_grain_params_present = (int)quolt_get_bit(gb);
    // Read so that the overrun check made by the caller counts this mandatory bit as part of the
    // payload.
    quolt_get_bit(gb); // first trailing bit
    return 0;
#undef fail
}

// ---- frame header ----------------------------------------------------------

// Coded width from the upscaled width: super-resolution parameters.
static void read_superres(const SequenceHeader *const seq, FrameHeader *const hdr,
                          BitReader *const gb) {
    // The caller sets frame_width[1], the upscaled width. frame_width[0], the coded width, is
    // derived from it here, so this must run after the size is known.
    const int up = hdr->frame_width[1];
    if (seq->enable_superres && quolt_get_bit(gb)) {
        hdr->superres_params.superres_enabled = 1;
        // The denominator runs from 9 to 16 over a fixed 8. With up 1920, d 16 gives (15360 + 8) /
        // 16 = 960 and d 9 gives 1707. The result is never below 16, or below the full width where
        // that is smaller than 16.
        const int d = (int)quolt_get_bits(gb, 3) + 9;
        hdr->superres_params.width_scale_denominator = d;
        hdr->frame_width[0] = imax((up * 8 + d / 2) / d, imin(16, up));
    } else {
        hdr->superres_params.superres_enabled = 0;
        hdr->superres_params.width_scale_denominator = 8;
        hdr->frame_width[0] = up;
    }
}

// Frame size, super-resolution and render size. -1 when the reference named
// by the first set found_ref flag has no header.
static int read_frame_dimensions(DecoderContext *const c, BitReader *const gb,
                                 const int use_refs) {
    const SequenceHeader *const seq = c->seq_hdr;
    FrameHeader *const hdr = c->frame_hdr;
    if (use_refs) {
        for (int i = 0; i < 7; i++) {
            if (!quolt_get_bit(gb)) continue;
            // Only the first set flag is coded: the size follows from it.
            const FrameHeader *const ref = slot_frame_hdr(c, hdr->ref_frame_idx[i]);
            if (!ref) return -1;
            // The upscaled and render sizes are inherited, but the super-resolution bits are coded
            // afresh for this frame, so its coded width may differ from that of the reference.
            hdr->frame_width[1] = ref->frame_width[1];
            hdr->frame_height = ref->frame_height;
            hdr->render_width = ref->render_width;
            hdr->render_height = ref->render_height;
            read_superres(seq, hdr, gb);
            return 0;
        }
    }
    if (hdr->frame_size_override_flag) {
        // An override may be smaller or larger than the sequence's maximum as far as the bit count
        // allows; nothing here compares the two.
        hdr->frame_width[1] = (int)quolt_get_bits(gb, seq->frame_width_bits) + 1;
        hdr->frame_height = (int)quolt_get_bits(gb, seq->frame_height_bits) + 1;
    } else {
        hdr->frame_width[1] = seq->max_frame_width;
        hdr->frame_height = seq->max_frame_height;
    }
    read_superres(seq, hdr, gb);
    hdr->render_and_frame_size_different = (int)quolt_get_bit(gb);
    if (hdr->render_and_frame_size_different) {
        hdr->render_width = (int)quolt_get_bits(gb, 16) + 1;
        hdr->render_height = (int)quolt_get_bits(gb, 16) + 1;
    } else {
        hdr->render_width = hdr->frame_width[1];
        hdr->render_height = hdr->frame_height;
    }
    return 0;
}

// LAST and GOLDEN are coded; the other five references are chosen from the
// order hints of the eight slots, as the AV1 decoding process prescribes.
static int set_frame_refs(DecoderContext *const c, FrameHeader *const hdr, const int last,
                          const int gold) {
    // Needs at least one order hint bit because of the shift below. The caller guarantees it,
    // since short signalling is read only when the sequence enables order hints.
    const int bits = c->seq_hdr->order_hint_bits;
    int shifted[8], used[8] = {0};
    const int cur = 1 << (bits - 1);
    for (int i = 0; i < 8; i++) {
        const FrameHeader *const ref = slot_frame_hdr(c, i);
        if (!ref) return -1;
        // Order hints wrap, so slots are compared by their signed distance from the current frame,
        // moved up to centre on cur. With 7 bits cur is 64: a reference two frames earlier gets 62
        // and one three frames later gets 67. An equal hint gives 64 and counts as backward.
        shifted[i] = cur + order_hint_dist(bits, ref->order_hint, hdr->order_hint);
    }
    for (int i = 0; i < 7; i++) hdr->ref_frame_idx[i] = -1;
    hdr->ref_frame_idx[0] = last;
    hdr->ref_frame_idx[3] = gold;
    // The searches below pass over used slots, so the two coded references are not picked a second
    // time. last and gold may name the same slot.
    used[last] = used[gold] = 1;

    // ALTREF: latest backward reference.
    int ref = -1, hint = 0;
    // On a tie >= lets the later slot win, while the strict < of the next search keeps the earlier
    // one. The choice must match the encoder's exactly, or prediction would use the wrong picture.
    for (int i = 0; i < 8; i++)
        if (!used[i] && shifted[i] >= cur && (ref < 0 || shifted[i] >= hint)) ref = i, hint = shifted[i];
    if (ref >= 0) hdr->ref_frame_idx[6] = ref, used[ref] = 1;
    // BWDREF, then ALTREF2: earliest backward references.
    for (const int slot : {4, 5}) {
        ref = -1;
        for (int i = 0; i < 8; i++)
            if (!used[i] && shifted[i] >= cur && (ref < 0 || shifted[i] < hint)) ref = i, hint = shifted[i];
        if (ref >= 0) hdr->ref_frame_idx[slot] = ref, used[ref] = 1;
    }
    // LAST2, LAST3, BWDREF, ALTREF2, ALTREF still unset: latest forward ones.
    for (const int slot : {1, 2, 4, 5, 6}) {
        // BWDREF, ALTREF2 and ALTREF are visited again because there may have been fewer than
        // three backward slots. Names that already have a slot are left alone.
        if (hdr->ref_frame_idx[slot] >= 0) continue;
        ref = -1;
        for (int i = 0; i < 8; i++)
            if (!used[i] && shifted[i] < cur && (ref < 0 || shifted[i] >= hint)) ref = i, hint = shifted[i];
        if (ref >= 0) hdr->ref_frame_idx[slot] = ref, used[ref] = 1;
    }
    // Anything left: the slot with the smallest order hint.
    ref = -1;
    // This search ignores the used marks, so one slot may end up serving several names. The first
    // slot is always accepted, so ref is valid and no index stays at -1.
    for (int i = 0; i < 8; i++)
        if (ref < 0 || shifted[i] < hint) ref = i, hint = shifted[i];
    for (int i = 0; i < 7; i++)
        if (hdr->ref_frame_idx[i] < 0) hdr->ref_frame_idx[i] = ref;
    return 0;
}

// Lays the superblock grid over the coded frame and reads either an even split or explicit tile
// sizes. The start arrays receive one entry per tile plus a closing entry at the end of the grid,
// so tile column i spans col_start_sb[i] up to col_start_sb[i + 1], and rows likewise. The loop
// conditions hold both counts at 64 or below.
static void read_tiling(const SequenceHeader *const seq, FrameHeader *const hdr,
                        BitReader *const gb) {
    TilingParams *const t = &hdr->tiling_params;
    // s is the log2 of the superblock size, 6 or 7, and partial superblocks at the edges count in
    // full. A 1920x1080 frame with 64-pixel superblocks is a grid of 30 by 17.
    const int s = 6 + seq->use_128x128_superblock;
    const int sbw = (hdr->frame_width[0] + (1 << s) - 1) >> s;
    const int sbh = (hdr->frame_height + (1 << s) - 1) >> s;
    const int max_tile_width_sb = 4096 >> s;
    const int max_tile_area_sb = 9437184 >> (2 * s);
    // A tile may be at most 4096 pixels wide. A frame 7680 wide has 120 superblocks of 64 pixels
    // against a limit of 64, so the smallest allowed column log2 is 1.
    t->min_log2_tile_cols = tile_log2(max_tile_width_sb, sbw);
    t->max_log2_tile_cols = tile_log2(1, imin(sbw, 64));
    t->max_log2_tile_rows = tile_log2(1, imin(sbh, 64));
    // The area limit gives a lower bound for the log2 of the total tile count. Whatever part of it
    // the columns do not cover is demanded of the rows further down.
    const int min_log2_tiles = imax(t->min_log2_tile_cols, tile_log2(max_tile_area_sb, sbw * sbh));

    t->uniform_tile_spacing = (int)quolt_get_bit(gb);
    if (t->uniform_tile_spacing) {
        // The log2 starts at its smallest legal value, and each one bit raises it by one. At the
        // maximum no closing zero bit is coded, so the bound must be tested before a bit is read.
        t->tile_cols_log2 = t->min_log2_tile_cols;
        while (t->tile_cols_log2 < t->max_log2_tile_cols && quolt_get_bit(gb)) t->tile_cols_log2++;
        // A division rounded up. 30 superblocks at log2 2 give w = 8 and starts 0, 8, 16 and 24.
        // The real count may be less than the log2 suggests: 5 superblocks at log2 2 give w = 2
        // and only three tiles.
        const int w = ((sbw - 1) >> t->tile_cols_log2) + 1;
        t->tile_cols = 0;
        for (int start = 0; start < sbw && t->tile_cols < 64; start += w)
            t->col_start_sb[t->tile_cols++] = (uint16_t)start;
        // With min_log2_tiles 3 and four columns (log2 2), the rows must supply at least log2 1.
        // Once the columns alone suffice, the bound is 0.
        t->min_log2_tile_rows = imax(min_log2_tiles - t->tile_cols_log2, 0);
        t->tile_rows_log2 = t->min_log2_tile_rows;
        while (t->tile_rows_log2 < t->max_log2_tile_rows && quolt_get_bit(gb)) t->tile_rows_log2++;
        const int h = ((sbh - 1) >> t->tile_rows_log2) + 1;
        t->tile_rows = 0;
        for (int start = 0; start < sbh && t->tile_rows < 64; start += h)
            t->row_start_sb[t->tile_rows++] = (uint16_t)start;
    } else {
        int widest = 0;
        t->tile_cols = 0;
        for (int start = 0; start < sbw && t->tile_cols < 64; t->tile_cols++) {
            t->col_start_sb[t->tile_cols] = (uint16_t)start;
            // A size is coded only when more than one value is possible, so a single remaining
            // superblock costs no bits. Every size is at least 1, which keeps start moving
            // forward.
            const int max_w = imin(sbw - start, max_tile_width_sb);
            const int size = max_w > 1 ? (int)quolt_get_uniform(gb, (unsigned)max_w) + 1 : 1;
            widest = imax(widest, size);
            start += size;
        }
        t->tile_cols_log2 = tile_log2(1, t->tile_cols);
        // The height limit comes from the widest column, since that one makes the largest tile. A
        // 7680x4320 frame is 120 by 68 superblocks with min_log2_tiles 2, so area is 8160 >> 3 =
        // 1020, and a widest column of 60 allows rows of 17.
        const int area = min_log2_tiles > 0 ? (sbw * sbh) >> (min_log2_tiles + 1) : sbw * sbh;
        const int max_h = imax(area / widest, 1);
        t->tile_rows = 0;
        for (int start = 0; start < sbh && t->tile_rows < 64; t->tile_rows++) {
            t->row_start_sb[t->tile_rows] = (uint16_t)start;
            const int mh = imin(sbh - start, max_h);
            start += mh > 1 ? (int)quolt_get_uniform(gb, (unsigned)mh) + 1 : 1;
        }
        t->tile_rows_log2 = tile_log2(1, t->tile_rows);
    }
    t->col_start_sb[t->tile_cols] = (uint16_t)sbw;
    t->row_start_sb[t->tile_rows] = (uint16_t)sbh;
    if (t->tile_cols_log2 || t->tile_rows_log2) {
        // The bit count can express more tiles than the frame has, for instance with three columns
        // at log2 2, so parse_frame_hdr() checks the id against the real count after this function
        // returns.
        t->context_update_tile_id = (int)quolt_get_bits(gb, t->tile_cols_log2 + t->tile_rows_log2);
        t->tile_size_bytes = (int)quolt_get_bits(gb, 2) + 1;
    } else {
        t->context_update_tile_id = 0;
        t->tile_size_bytes = 0;
    }
}

// A cleared flag bit stands for a delta of zero, with no value coded after it.
static int read_delta_q(BitReader *const gb) {
    return quolt_get_bit(gb) ? quolt_get_sbits(gb, 7) : 0;
}

// Starting point for frames that have no primary reference to inherit from. The first array holds
// the mode deltas and the second the reference deltas.
static void set_default_lf_deltas(LoopFilterDeltas *const d) {
    static const LoopFilterDeltas def = {{0, 0}, {1, 0, 0, 0, -1, 0, -1, -1}};
    *d = def;
}

// Film-grain parameters. -1 on a rejected value.
static int read_film_grain(DecoderContext *const c, FrameHeader *const hdr,
                           BitReader *const gb) {
    const SequenceHeader *const seq = c->seq_hdr;
    FilmGrainParams *const fg = &hdr->film_grain_params;
    // The order of the tests matters: the last one consumes a bit, and that bit exists only when
    // the sequence carries grain and the frame can be shown at some time. Without grain the
    // parameters are cleared, so a later frame that inherits them gets zeros.
    if (!seq->film_grain_params_present || !(hdr->show_frame || hdr->showable_frame) ||
        !quolt_get_bit(gb)) {
        memset(fg, 0, sizeof(*fg));
        hdr->apply_grain = 0;
        return 0;
    }
    hdr->apply_grain = 1;
    // The seed is coded ahead of update_grain and held in a local, because copying a reference's
    // parameters overwrites the whole structure. Stored earlier, this frame's seed would be lost.
    const unsigned seed = quolt_get_bits(gb, 16);
    hdr->update_grain = hdr->frame_type == QUOLT_FRAME_TYPE_INTER ? (int)quolt_get_bit(gb) : 1;
    if (!hdr->update_grain) {
        const int idx = (int)quolt_get_bits(gb, 3);
        int found = 0;
        // The index names one of the eight slots, but it is valid only when that slot is also
        // among this frame's seven references.
        for (int i = 0; i < 7; i++) found |= hdr->ref_frame_idx[i] == idx;
        const FrameHeader *const ref = slot_frame_hdr(c, idx);
        if (!found || !ref) return -1;
        *fg = ref->film_grain_params;
        fg->grain_seed = seed;
        return 0;
    }
    fg->grain_seed = seed;
    fg->num_y_points = (int)quolt_get_bits(gb, 4);
    if (fg->num_y_points > 14) return -1;
    for (int i = 0; i < fg->num_y_points; i++) {
        fg->point_y[i][0] = (uint8_t)quolt_get_bits(gb, 8);
        // Strictly increasing positions keep each segment of the piecewise linear scaling curve
        // longer than zero.
        if (i && fg->point_y[i - 1][0] >= fg->point_y[i][0]) return -1;
        fg->point_y[i][1] = (uint8_t)quolt_get_bits(gb, 8);
    }
    fg->chroma_scaling_from_luma = seq->mono_chrome ? 0 : (int)quolt_get_bit(gb);
    // Chroma points are not coded when there is no chroma, when chroma uses the luma curve, or in
    // 4:2:0 without luma points. The test must match the syntax, since a wrong answer would shift
    // every later field.
    if (seq->mono_chrome || fg->chroma_scaling_from_luma ||
        (seq->subsampling_x && seq->subsampling_y && !fg->num_y_points)) {
        fg->num_uv_points[0] = fg->num_uv_points[1] = 0;
    } else {
        for (int pl = 0; pl < 2; pl++) {
            fg->num_uv_points[pl] = (int)quolt_get_bits(gb, 4);
            if (fg->num_uv_points[pl] > 10) return -1;
            for (int i = 0; i < fg->num_uv_points[pl]; i++) {
                fg->point_uv[pl][i][0] = (uint8_t)quolt_get_bits(gb, 8);
                if (i && fg->point_uv[pl][i - 1][0] >= fg->point_uv[pl][i][0]) return -1;
                fg->point_uv[pl][i][1] = (uint8_t)quolt_get_bits(gb, 8);
            }
        }
        // In 4:2:0 either both chroma planes have points or neither has.
        if (seq->subsampling_x && seq->subsampling_y &&
            !!fg->num_uv_points[0] != !!fg->num_uv_points[1])
            return -1;
    }
    fg->scaling_shift = (int)quolt_get_bits(gb, 2) + 8;
    fg->ar_coeff_lag = (int)quolt_get_bits(gb, 2);
    // The filter covers lag rows above the sample, 2 * lag + 1 samples each, and lag samples to
    // its left. Lag 3 gives 3 * 7 + 3 = 24, the same as 2 * 3 * 4.
    const int num_pos_luma = 2 * fg->ar_coeff_lag * (fg->ar_coeff_lag + 1);
    int num_pos_uv = num_pos_luma;
    if (fg->num_y_points) {
        // Chroma gets one more coefficient, applied to the luma grain at the same place, so it is
        // coded only when luma has grain.
        num_pos_uv++;
        for (int i = 0; i < num_pos_luma; i++)
            fg->ar_coeffs_y[i] = (int8_t)((int)quolt_get_bits(gb, 8) - 128);
    }
    for (int pl = 0; pl < 2; pl++) {
        if (!fg->chroma_scaling_from_luma && !fg->num_uv_points[pl]) continue;
        for (int i = 0; i < num_pos_uv; i++)
            fg->ar_coeffs_uv[pl][i] = (int8_t)((int)quolt_get_bits(gb, 8) - 128);
        // num_pos_uv was not raised without luma points, so this index is the slot of the luma
        // coefficient that the loop did not fill. Zero makes it have no effect.
        if (!fg->num_y_points) fg->ar_coeffs_uv[pl][num_pos_uv] = 0;
    }
    fg->ar_coeff_shift = quolt_get_bits(gb, 2) + 6;
    fg->grain_scale_shift = (int)quolt_get_bits(gb, 2);
    for (int pl = 0; pl < 2; pl++) {
        if (!fg->num_uv_points[pl]) continue;
        // The multipliers and the offset are stored with their coding bias removed: -128 to 127
        // for the two multipliers and -256 to 255 for the offset.
        fg->uv_mult[pl] = (int)quolt_get_bits(gb, 8) - 128;
        fg->uv_luma_mult[pl] = (int)quolt_get_bits(gb, 8) - 128;
        fg->uv_offset[pl] = (int)quolt_get_bits(gb, 9) - 256;
    }
    fg->overlap_flag = (int)quolt_get_bit(gb);
    fg->clip_to_restricted_range = (int)quolt_get_bit(gb);
    return 0;
}

// Parses the uncompressed header into c->frame_hdr, which the caller has
// zero-filled and given the OBU's temporal and spatial ids. -1 on rejection;
// overruns are left to the caller.
static int parse_frame_hdr(DecoderContext *const c, BitReader *const gb) {
    const SequenceHeader *const seq = c->seq_hdr;
    FrameHeader *const hdr = c->frame_hdr;

    // A reduced still picture codes none of these fields. show_existing_frame keeps the 0 from the
    // caller's zero fill, so the full header is always read in this case.
    if (seq->reduced_still_picture_header) {
        hdr->frame_type = QUOLT_FRAME_TYPE_KEY;
        hdr->show_frame = 1;
    } else {
        hdr->show_existing_frame = (int)quolt_get_bit(gb);
        if (hdr->show_existing_frame) {
            hdr->frame_to_show_map_idx = (int)quolt_get_bits(gb, 3);
            if (seq->decoder_model_info_present && !seq->equal_picture_interval)
                hdr->frame_presentation_time =
                    (int)quolt_get_bits(gb, seq->frame_presentation_time_length);
            if (seq->frame_id_numbers_present) {
                hdr->frame_id = (int)quolt_get_bits(gb, seq->frame_id_length);
                // The coded id must match the stored frame's, which catches a slot that holds
                // another frame than the encoder meant, for instance after data was lost.
                const FrameHeader *const ref = slot_frame_hdr(c, hdr->frame_to_show_map_idx);
                if (!ref || ref->frame_id != hdr->frame_id) return -1;
            }
            // A frame shown again has no further header fields. quolt_parse_obus() acts on
            // frame_to_show_map_idx once the OBU has passed its overrun check.
            return 0;
        }
        hdr->frame_type = (quolt::FrameKind)quolt_get_bits(gb, 2);
        hdr->show_frame = (int)quolt_get_bit(gb);
    }
    // Bit 0 of the type marks frames predicted from others: it is clear for key and intra-only
    // frames and set for inter and switch frames.
    const int intra = !(hdr->frame_type & 1);
    if (hdr->show_frame && seq->decoder_model_info_present && !seq->equal_picture_interval)
        hdr->frame_presentation_time = (int)quolt_get_bits(gb, seq->frame_presentation_time_length);
    // A frame shown right away may be shown again unless it is a key frame, and no bit is coded
    // for that. A hidden frame says so itself.
    hdr->showable_frame = hdr->show_frame ? hdr->frame_type != QUOLT_FRAME_TYPE_KEY
                                          : (int)quolt_get_bit(gb);
    if (hdr->frame_type == QUOLT_FRAME_TYPE_SWITCH ||
        (hdr->frame_type == QUOLT_FRAME_TYPE_KEY && hdr->show_frame))
        hdr->error_resilient_mode = 1;
    else
        hdr->error_resilient_mode = (int)quolt_get_bit(gb);
    hdr->disable_cdf_update = (int)quolt_get_bit(gb);
    hdr->allow_screen_content_tools = seq->seq_force_screen_content_tools == 2
                                          ? (int)quolt_get_bit(gb)
                                          : seq->seq_force_screen_content_tools;
    if (hdr->allow_screen_content_tools)
        hdr->force_integer_mv =
            seq->seq_force_integer_mv == 2 ? (int)quolt_get_bit(gb) : seq->seq_force_integer_mv;
    // Replaces whatever was chosen above for intra frames. For an inter frame without screen
    // content tools the field keeps its initial 0.
    if (intra) hdr->force_integer_mv = 1;
    if (seq->frame_id_numbers_present)
        hdr->frame_id = (int)quolt_get_bits(gb, seq->frame_id_length);

    if (seq->reduced_still_picture_header)
        hdr->frame_size_override_flag = 0;
    else if (hdr->frame_type == QUOLT_FRAME_TYPE_SWITCH)
        hdr->frame_size_override_flag = 1;
    else
        hdr->frame_size_override_flag = (int)quolt_get_bit(gb);
    hdr->order_hint = (int)quolt_get_bits(gb, seq->order_hint_bits);
    // Without a primary reference nothing is inherited: segmentation data is coded in full, and
    // loop filter deltas and global motion start from their defaults.
    hdr->primary_ref_frame = intra || hdr->error_resilient_mode ? PRIMARY_REF_NONE
                                                                 : (int)quolt_get_bits(gb, 3);

    if (seq->decoder_model_info_present) {
        hdr->buffer_removal_time_present = (int)quolt_get_bit(gb);
        if (hdr->buffer_removal_time_present) {
            // A removal time is coded only for operating points that contain this frame's layers.
            // With idc 0x103, temporal layer 1 of spatial layer 0 qualifies and temporal layer 2
            // does not. Points that are passed over have no bits, so this test decides where all
            // later fields begin.
            for (int i = 0; i < seq->operating_points_cnt; i++) {
                const OperatingPoint *const op = &seq->operating_points[i];
                if (!op->decoder_model_param_present) continue;
                const int in_t = (op->idc >> hdr->temporal_id) & 1;
                const int in_s = (op->idc >> (hdr->spatial_id + 8)) & 1;
                if (!op->idc || (in_t && in_s))
                    hdr->buffer_removal_time[i] = quolt_get_bits(gb, seq->buffer_removal_time_length);
            }
        }
    }

    if (intra) {
        hdr->refresh_frame_flags =
            hdr->frame_type == QUOLT_FRAME_TYPE_KEY && hdr->show_frame ? 0xFF
                                                                      : (int)quolt_get_bits(gb, 8);
        // The eight order hints are consumed and dropped. They lie ahead of the frame size, so the
        // reader has to step over them even though nothing uses their values here.
        if (hdr->refresh_frame_flags != 0xFF && hdr->error_resilient_mode && seq->enable_order_hint)
            for (int i = 0; i < 8; i++) quolt_get_bits(gb, seq->order_hint_bits);
        // Strict mode refuses an intra-only frame that refreshes all eight slots; otherwise it is
        // decoded as coded.
        if (c->strict_conformance && hdr->frame_type == QUOLT_FRAME_TYPE_INTRA &&
            hdr->refresh_frame_flags == 0xFF)
            return -1;
        if (read_frame_dimensions(c, gb, 0) < 0) return -1;
        // Intra block copy needs the coded and upscaled widths to agree.
        if (hdr->allow_screen_content_tools && hdr->frame_width[0] == hdr->frame_width[1])
            hdr->allow_intrabc = (int)quolt_get_bit(gb);
    } else {
        hdr->refresh_frame_flags =
            hdr->frame_type == QUOLT_FRAME_TYPE_SWITCH ? 0xFF : (int)quolt_get_bits(gb, 8);
        if (hdr->error_resilient_mode && seq->enable_order_hint)
            for (int i = 0; i < 8; i++) quolt_get_bits(gb, seq->order_hint_bits);
        hdr->frame_refs_short_signaling = seq->enable_order_hint ? (int)quolt_get_bit(gb) : 0;
        if (hdr->frame_refs_short_signaling) {
            // Short signalling codes LAST and GOLDEN only. The loop below then reads no slot
            // indices, but it still reads an id delta for each of the seven references where the
            // sequence has frame ids.
            const int last = (int)quolt_get_bits(gb, 3);
            const int gold = (int)quolt_get_bits(gb, 3);
            if (set_frame_refs(c, hdr, last, gold) < 0) return -1;
        }
        for (int i = 0; i < 7; i++) {
            if (!hdr->frame_refs_short_signaling) hdr->ref_frame_idx[i] = (int)quolt_get_bits(gb, 3);
            if (seq->frame_id_numbers_present) {
                const int delta = (int)quolt_get_bits(gb, seq->delta_frame_id_length);
                const int len = seq->frame_id_length;
                // The delta is coded minus one and ids wrap at len bits. With len 4, frame id 2
                // and a coded delta of 4, the reference must have id (2 + 16 - 4 - 1) & 15 = 13.
                // Adding 1 << len keeps the sum from going negative.
                const int ref_id = (hdr->frame_id + (1 << len) - delta - 1) & ((1 << len) - 1);
                const FrameHeader *const ref = slot_frame_hdr(c, hdr->ref_frame_idx[i]);
                if (!ref || ref->frame_id != ref_id) return -1;
            }
        }
        // The size is taken from a reference only with the override flag set and error resilience
        // off. An error resilient frame codes its size itself, so the size does not depend on what
        // the slots hold.
        if (read_frame_dimensions(c, gb, hdr->frame_size_override_flag && !hdr->error_resilient_mode) < 0)
            return -1;
        hdr->allow_high_precision_mv = hdr->force_integer_mv ? 0 : (int)quolt_get_bit(gb);
        hdr->interpolation_filter = quolt_get_bit(gb) ? QUOLT_INTERP_SWITCHABLE
                                                      : (quolt::InterpFilter)quolt_get_bits(gb, 2);
        hdr->is_motion_mode_switchable = (int)quolt_get_bit(gb);
        hdr->use_ref_frame_mvs = !hdr->error_resilient_mode && seq->enable_ref_frame_mvs &&
                                         seq->enable_order_hint
                                     ? (int)quolt_get_bit(gb)
                                     : 0;
    }
    // The coded bit switches the update off, hence the inversion. Where no bit is coded the update
    // is off as well.
    hdr->refresh_context = seq->reduced_still_picture_header || hdr->disable_cdf_update
                               ? 0
                               : !quolt_get_bit(gb);

    // The header of the primary reference frame, for inherited parameters.
    const FrameHeader *const pri_ref = hdr->primary_ref_frame == PRIMARY_REF_NONE
                                           ? nullptr
                                           : slot_frame_hdr(c, hdr->ref_frame_idx[hdr->primary_ref_frame]);

    read_tiling(seq, hdr, gb);
    if (hdr->tiling_params.context_update_tile_id >=
        hdr->tiling_params.tile_cols * hdr->tiling_params.tile_rows)
        return -1;

    // Quantisation.
    quolt::QuantParams *const q = &hdr->quant_params;
    q->base_q_idx = (int)quolt_get_bits(gb, 8);
    q->delta_q_y_dc = read_delta_q(gb);
    if (!seq->mono_chrome) {
        const int diff_uv_delta = seq->separate_uv_delta_q ? (int)quolt_get_bit(gb) : 0;
        q->delta_q_u_dc = read_delta_q(gb);
        q->delta_q_u_ac = read_delta_q(gb);
        if (diff_uv_delta) {
            q->delta_q_v_dc = read_delta_q(gb);
            q->delta_q_v_ac = read_delta_q(gb);
        } else {
            // V takes U's deltas when they are not coded separately, so the lossless test further
            // down can look at all five values in every case. A monochrome frame keeps its chroma
            // deltas at 0.
            q->delta_q_v_dc = q->delta_q_u_dc;
            q->delta_q_v_ac = q->delta_q_u_ac;
        }
    }
    q->using_qmatrix = (int)quolt_get_bit(gb);
    if (q->using_qmatrix) {
        q->qm_y = (int)quolt_get_bits(gb, 4);
        q->qm_u = (int)quolt_get_bits(gb, 4);
        q->qm_v = seq->separate_uv_delta_q ? (int)quolt_get_bits(gb, 4) : q->qm_u;
    }

    // Segmentation.
    quolt::SegmentationParams *const seg = &hdr->segmentation_params;
    SegmentFeatureTable *const sd = &seg->seg_data;
    seg->segmentation_enabled = (int)quolt_get_bit(gb);
    if (seg->segmentation_enabled) {
        // With no primary reference there is no earlier map or data to keep, so both updates are
        // implied and none of the three flags is coded.
        if (hdr->primary_ref_frame == PRIMARY_REF_NONE) {
            seg->segmentation_update_map = 1;
            seg->segmentation_temporal_update = 0;
            seg->segmentation_update_data = 1;
        } else {
            seg->segmentation_update_map = (int)quolt_get_bit(gb);
            seg->segmentation_temporal_update =
                seg->segmentation_update_map ? (int)quolt_get_bit(gb) : 0;
            seg->segmentation_update_data = (int)quolt_get_bit(gb);
        }
        if (seg->segmentation_update_data) {
            // preskip is set when a segment fixes the reference, skip or global motion, because a
            // block's segment id must then be known before its skip flag is read.
            // last_active_seg_id ends as the highest segment with any feature, or -1 when none has
            // one.
            sd->preskip = 0;
            sd->last_active_seg_id = -1;
            for (int i = 0; i < 8; i++) {
                quolt::SegmentFeatureValues *const f = &sd->features[i];
                int any = 0;
                if (quolt_get_bit(gb)) f->delta_q = iclip(quolt_get_sbits(gb, 9), -255, 255), any = 1;
                int *const lf[4] = {&f->delta_lf_y_v, &f->delta_lf_y_h, &f->delta_lf_u, &f->delta_lf_v};
                for (int j = 0; j < 4; j++)
                    if (quolt_get_bit(gb)) *lf[j] = iclip(quolt_get_sbits(gb, 7), -63, 63), any = 1;
                // 0 is a valid coded value for the reference, so "not set" needs its own marker.
                // The other features need none, since their initial zero already means no effect.
                f->ref_frame = -1;
                int pre = 0;
                if (quolt_get_bit(gb)) f->ref_frame = (int)quolt_get_bits(gb, 3), pre = 1;
                if (quolt_get_bit(gb)) f->skip = 1, pre = 1;
                if (quolt_get_bit(gb)) f->globalmv = 1, pre = 1;
                if (any || pre) sd->last_active_seg_id = i;
                if (pre) sd->preskip = 1;
            }
        } else {
            // pri_ref is null when the primary reference names an empty slot. This rejects the
            // frame only where something is really inherited: here, for the loop filter deltas and
            // for global motion.
            if (!pri_ref) return -1;
            *sd = pri_ref->segmentation_params.seg_data;
        }
    } else {
        // Sets the same marker with segmentation off, so the table never appears to force
        // reference 0, which the zero fill alone would do.
        for (int i = 0; i < 8; i++) sd->features[i].ref_frame = -1;
    }

    // Delta coding of quantiser and loop-filter levels.
    quolt::DeltaParams *const dp = &hdr->delta_params;
    // With a base index of 0 no quantiser deltas are coded per block, and loop filter deltas in
    // turn are coded only on top of quantiser deltas.
    if (q->base_q_idx) {
        dp->delta_q_present = (int)quolt_get_bit(gb);
        if (dp->delta_q_present) dp->delta_q_res_log2 = (int)quolt_get_bits(gb, 2);
    }
    if (dp->delta_q_present && !hdr->allow_intrabc) {
        dp->delta_lf_present = (int)quolt_get_bit(gb);
        if (dp->delta_lf_present) {
            dp->delta_lf_res_log2 = (int)quolt_get_bits(gb, 2);
            dp->delta_lf_multi = (int)quolt_get_bit(gb);
        }
    }

    // Lossless segments.
    const int deltas_zero = !q->delta_q_y_dc && !q->delta_q_u_dc && !q->delta_q_u_ac &&
                            !q->delta_q_v_dc && !q->delta_q_v_ac;
    hdr->coded_lossless = 1;
    for (int i = 0; i < 8; i++) {
        // A base of 20 and a segment delta of -30 give -10, clipped to 0, and that segment is
        // lossless if the five plane deltas are zero too. With segmentation off, all eight entries
        // follow the base index. coded_lossless holds only if all eight are lossless, whether
        // blocks use them or not.
        const int qi = seg->segmentation_enabled ? q->base_q_idx + sd->features[i].delta_q
                                                 : q->base_q_idx;
        seg->qidx[i] = iclip(qi, 0, 255);
        seg->lossless[i] = !seg->qidx[i] && deltas_zero;
        hdr->coded_lossless &= seg->lossless[i];
    }

    // Loop filter.
    quolt::LoopFilterParams *const lf = &hdr->loop_filter_params;
    // No loop filter fields are coded here, and the levels keep their initial zeros. The default
    // deltas are stored all the same, because a later frame may take this header as its primary
    // reference and copy them.
    if (hdr->coded_lossless || hdr->allow_intrabc) {
        lf->loop_filter_delta_enabled = 1;
        lf->loop_filter_delta_update = 1;
        set_default_lf_deltas(&lf->loop_filter_deltas);
    } else {
        lf->loop_filter_level[0] = (int)quolt_get_bits(gb, 6);
        lf->loop_filter_level[1] = (int)quolt_get_bits(gb, 6);
        // Chroma levels are coded only when at least one luma level is nonzero; otherwise they
        // stay 0.
        if (!seq->mono_chrome && (lf->loop_filter_level[0] || lf->loop_filter_level[1])) {
            lf->loop_filter_level_u = (int)quolt_get_bits(gb, 6);
            lf->loop_filter_level_v = (int)quolt_get_bits(gb, 6);
        }
        lf->loop_filter_sharpness = (int)quolt_get_bits(gb, 3);
        if (hdr->primary_ref_frame == PRIMARY_REF_NONE) {
            set_default_lf_deltas(&lf->loop_filter_deltas);
        } else {
            if (!pri_ref) return -1;
            // The inherited deltas are the base, and each flag below replaces a single entry. The
            // copy must therefore come first, and entries without a set flag keep the reference's
            // value.
            lf->loop_filter_deltas = pri_ref->loop_filter_params.loop_filter_deltas;
        }
        lf->loop_filter_delta_enabled = (int)quolt_get_bit(gb);
        if (lf->loop_filter_delta_enabled) {
            lf->loop_filter_delta_update = (int)quolt_get_bit(gb);
            if (lf->loop_filter_delta_update) {
                for (int i = 0; i < 8; i++)
                    if (quolt_get_bit(gb))
                        lf->loop_filter_deltas.ref_deltas[i] = quolt_get_sbits(gb, 7);
                for (int i = 0; i < 2; i++)
                    if (quolt_get_bit(gb))
                        lf->loop_filter_deltas.mode_deltas[i] = quolt_get_sbits(gb, 7);
            }
        }
    }

    // CDEF.
    CdefParams *const cdef = &hdr->cdef_params;
    if (!hdr->coded_lossless && !hdr->allow_intrabc && seq->enable_cdef) {
        cdef->cdef_damping = (int)quolt_get_bits(gb, 2) + 3;
        cdef->cdef_bits = (int)quolt_get_bits(gb, 2);
        // cdef_bits is 0 to 3, which gives 1, 2, 4 or 8 strength entries.
        for (int i = 0; i < (1 << cdef->cdef_bits); i++) {
            cdef->cdef_y_strength[i] = (int)quolt_get_bits(gb, 6);
            if (!seq->mono_chrome) cdef->cdef_uv_strength[i] = (int)quolt_get_bits(gb, 6);
        }
    } else {
        // The strengths and cdef_bits stay 0 from the zero fill, which leaves one entry of zero
        // strength.
        cdef->cdef_damping = 3;
    }

    // Loop restoration: off when every segment is lossless at full width.
    quolt::RestorationParams *const lr = &hdr->restoration_params;
    const int all_lossless = hdr->coded_lossless && hdr->frame_width[0] == hdr->frame_width[1];
    if (!all_lossless && !hdr->allow_intrabc && seq->enable_restoration) {
        lr->lr_type[0] = (int)quolt_get_bits(gb, 2);
        if (!seq->mono_chrome) {
            lr->lr_type[1] = (int)quolt_get_bits(gb, 2);
            lr->lr_type[2] = (int)quolt_get_bits(gb, 2);
        }
        if (lr->lr_type[0] || lr->lr_type[1] || lr->lr_type[2]) {
            // The shift is the log2 of the unit size: 64, 128 or 256 pixels. With 128-pixel
            // superblocks a unit cannot be smaller than one of them, and a single bit picks 7 or
            // 8. Otherwise the codes 0, 10 and 11 give 6, 7 and 8.
            int shift;
            if (seq->use_128x128_superblock) {
                shift = 7 + (int)quolt_get_bit(gb);
            } else {
                shift = 6 + (int)quolt_get_bit(gb);
                if (shift == 7) shift += (int)quolt_get_bit(gb);
            }
            lr->lr_unit_shift[0] = shift;
            lr->lr_unit_shift[1] = shift;
            // Chroma units may be half as large as luma units, but only in 4:2:0 and when at least
            // one chroma plane is restored. In all other cases no bit is coded and the sizes are
            // equal.
            if (seq->subsampling_x && seq->subsampling_y && (lr->lr_type[1] || lr->lr_type[2]))
                lr->lr_unit_shift[1] -= (int)quolt_get_bit(gb);
        } else {
            lr->lr_unit_shift[0] = 8;
        }
    }

    // A lossless frame codes no bit and gets 0, since lossless coding uses the 4x4 transform
    // alone. Otherwise a set bit gives 2 and a clear one gives 1.
    hdr->tx_mode = hdr->coded_lossless ? 0 : quolt_get_bit(gb) ? 2 : 1;
    hdr->reference_select = intra ? 0 : (int)quolt_get_bit(gb);

    // Skip mode: the nearest forward and backward references, or the two
    // nearest forward ones.
    if (hdr->reference_select && !intra && seq->enable_order_hint) {
        // Hints are compared by wrapped distance, never directly. fwd ends as the closest
        // reference before this frame and bwd as the closest after it. The strict comparisons keep
        // the lowest index among equal hints, and a reference with the frame's own hint counts for
        // neither side.
        const int bits = seq->order_hint_bits, poc = hdr->order_hint;
        int fwd = -1, bwd = -1, fwd_hint = 0, bwd_hint = 0;
        int hints[7];
        for (int i = 0; i < 7; i++) {
            const FrameHeader *const ref = slot_frame_hdr(c, hdr->ref_frame_idx[i]);
            if (!ref) return -1;
            const int h = hints[i] = ref->order_hint;
            const int d = order_hint_dist(bits, h, poc);
            if (d < 0) {
                if (fwd < 0 || order_hint_dist(bits, h, fwd_hint) > 0) fwd = i, fwd_hint = h;
            } else if (d > 0) {
                if (bwd < 0 || order_hint_dist(bits, h, bwd_hint) < 0) bwd = i, bwd_hint = h;
            }
        }
        if (fwd >= 0 && bwd >= 0) {
            hdr->skip_mode_allowed = 1;
            hdr->skip_mode_frame[0] = imin(fwd, bwd);
            hdr->skip_mode_frame[1] = imax(fwd, bwd);
        } else if (fwd >= 0) {
            // With no backward reference, the second one is the closest that lies strictly before
            // fwd. For a frame at hint 8 with references at 4, 6 and 7, the pair is 7 and 6; a
            // further reference at 12 would have given 7 and 12 above. Both branches store the
            // lower index first.
            int sec = -1, sec_hint = 0;
            for (int i = 0; i < 7; i++) {
                const int h = hints[i];
                if (order_hint_dist(bits, h, fwd_hint) < 0 &&
                    (sec < 0 || order_hint_dist(bits, h, sec_hint) > 0))
                    sec = i, sec_hint = h;
            }
            if (sec >= 0) {
                hdr->skip_mode_allowed = 1;
                hdr->skip_mode_frame[0] = imin(fwd, sec);
                hdr->skip_mode_frame[1] = imax(fwd, sec);
            }
        }
    }
    hdr->skip_mode_present = hdr->skip_mode_allowed ? (int)quolt_get_bit(gb) : 0;

    hdr->allow_warped_motion = !hdr->error_resilient_mode && !intra && seq->enable_warped_motion
                                   ? (int)quolt_get_bit(gb)
                                   : 0;
    hdr->reduced_tx_set = (int)quolt_get_bit(gb);

    // Global motion, coded relative to the primary reference's parameters.
    for (int i = 0; i < 7; i++) hdr->global_motion[i] = quolt_default_wm_params;
    if (!intra) {
        for (int i = 0; i < 7; i++) {
            WmParams *const gm = &hdr->global_motion[i];
            // The model takes one to three bits: 0 keeps the default, 11 is ROTZOOM, 101 is
            // TRANSLATION and 100 is AFFINE.
            if (!quolt_get_bit(gb)) continue;
            quolt::WarpModel type;
            if (quolt_get_bit(gb)) type = QUOLT_WM_TYPE_ROTZOOM;
            else type = quolt_get_bit(gb) ? QUOLT_WM_TYPE_TRANSLATION : QUOLT_WM_TYPE_AFFINE;
            gm->type = type;
            const WmParams *prev = &quolt_default_wm_params;
            if (hdr->primary_ref_frame != PRIMARY_REF_NONE) {
                if (!pri_ref) return -1;
                prev = &pri_ref->global_motion[i];
            }
            const int32_t *const p = prev->matrix;
            int32_t *const m = gm->matrix;
            if (type >= QUOLT_WM_TYPE_ROTZOOM) {
                // 65536 is 1.0 in this fixed-point format. The two diagonal terms are coded
                // relative to it, and all matrix terms are coded at half resolution, which is why
                // the prediction is halved and the result doubled.
                m[2] = 2 * quolt_get_bits_subexp(gb, (p[2] - 65536) >> 1, 12) + 65536;
                m[3] = 2 * quolt_get_bits_subexp(gb, p[3] >> 1, 12);
                if (type == QUOLT_WM_TYPE_AFFINE) {
                    m[4] = 2 * quolt_get_bits_subexp(gb, p[4] >> 1, 12);
                    m[5] = 2 * quolt_get_bits_subexp(gb, (p[5] - 65536) >> 1, 12) + 65536;
                } else {
                    // Rotation with zoom has two free values only, so the second row follows from
                    // the first and takes no bits.
                    m[4] = -m[3];
                    m[5] = m[2];
                }
            }
            // b is the size argument of the reader and d the number of low bits that are not
            // coded. A pure translation uses 9 and 13 with high precision vectors and 8 and 14
            // without; the other models use 12 and 10. Multiplying by 1 << d below also works for
            // negative values, where a left shift was not always defined in C++.
            const int b = type == QUOLT_WM_TYPE_TRANSLATION ? 8 + hdr->allow_high_precision_mv : 12;
            const int d = type == QUOLT_WM_TYPE_TRANSLATION ? 14 - hdr->allow_high_precision_mv : 10;
            m[0] = quolt_get_bits_subexp(gb, p[0] >> d, (unsigned)b) * (1 << d);
            m[1] = quolt_get_bits_subexp(gb, p[1] >> d, (unsigned)b) * (1 << d);
        }
    }

    return read_film_grain(c, hdr, gb);
}

// ---- the OBU layer -----------------------------------------------------------

// Releases every tile group received for the frame being assembled.
static void drop_tile_groups(DecoderContext *const c) {
    // Only the references to the input data are given up. The array and its capacity stay for the
    // next frame, and with no groups present the call merely zeroes the counters.
    for (int i = 0; i < c->n_tile_groups; i++) quolt_data_unref_internal(&c->tile_groups[i].data);
    c->n_tile_groups = 0;
    c->n_tiles_received = 0;
}

// After a syntax structure: 0, or -1 with its message when the reader ran
// past the buffer or the structure ran past its OBU.
static int check_overrun(DecoderContext *const c, const BitReader *const gb,
                         const int64_t payload_bit_pos, const size_t len) {
    if (gb->error) {
        quolt_log(c, "Overrun in OBU bit buffer\n");
        return -1;
    }
    // The reader is bounded by the whole input buffer, not by this OBU, so it can run into the
    // next OBU without raising its error flag. Positions count bits: with len 10, a structure that
    // used 81 bits fails here.
    if (quolt_get_bits_pos(gb) - payload_bit_pos > (int64_t)len * 8) {
        quolt_log(c, "Overrun in OBU bit buffer into next OBU\n");
        return -1;
    }
    return 0;
}

// A parsed and checked sequence header replaces the current one.
static void install_sequence_header(DecoderContext *const c, RefObject *const ref,
                                    SequenceHeader *const seq_hdr, const int op_idc,
                                    const int spatial_id) {
    // Fields declared ahead of operating_parameter_info decide whether a new sequence begins. A
    // change in that array alone raises a milder flag and keeps all references. Moving a field
    // across this member changes which streams reset the decoder.
    const size_t main_span = offsetof(SequenceHeader, operating_parameter_info);
    if (!c->seq_hdr) {
        c->frame_hdr = nullptr;
        c->pending_frame_flags |= PICTURE_FLAG_NEW_SEQUENCE;
    } else if (memcmp(seq_hdr, c->seq_hdr, main_span)) {
        // A new sequence: nothing decoded so far can be referenced.
        c->frame_hdr = nullptr;
        // These plain pointers refer into the counted objects released below, so each pair must be
        // cleared together.
        c->content_light = nullptr;
        c->mastering_display = nullptr;
        quolt_ref_dec(&c->content_light_ref);
        quolt_ref_dec(&c->mastering_display_ref);
        for (int i = 0; i < 8; i++) quolt_release_reference_slot(c, i);
        c->pending_frame_flags |= PICTURE_FLAG_NEW_SEQUENCE;
    } else if (memcmp(seq_hdr->operating_parameter_info, c->seq_hdr->operating_parameter_info,
                      sizeof(seq_hdr->operating_parameter_info))) {
        c->pending_frame_flags |= PICTURE_FLAG_NEW_OP_PARAMS_INFO;
    }
    // The old header can be let go only now, because the comparisons above still read it.
    quolt_ref_dec(&c->seq_hdr_ref);
    c->seq_hdr_ref = ref;
    c->seq_hdr = seq_hdr;
    c->operating_point_idc = op_idc;
    c->max_spatial_id = spatial_id;
}

// A frame shown again belongs to the temporal unit it is shown in: it starts
// that unit exactly when it is the first picture output since the unit's
// delimiter, whatever the unit of its first showing was.
static void take_temporal_unit_start(DecoderContext *const c, ThreadPicture *const p) {
    // Replaces just this one bit and keeps the picture's other event bits. The pending flag is
    // then cleared so that the next picture output does not claim the same start again.
    p->event_bits = (p->event_bits & ~PICTURE_FLAG_NEW_TEMPORAL_UNIT) |
                    (c->pending_frame_flags & PICTURE_FLAG_NEW_TEMPORAL_UNIT);
    c->pending_frame_flags &= ~PICTURE_FLAG_NEW_TEMPORAL_UNIT;
}

// show_existing_frame with several frame contexts: the shown picture takes the
// place of the oldest frame context's output, which becomes the next output.
static void show_existing_delayed(DecoderContext *const c, ReferenceSlot *const slot,
                                  const DataBuffer *const in) {
    TaskScheduler *const ts = &c->scheduler;
    // The lock covers both taking the frame context and filling its output picture, so a thread
    // that takes the lock never finds the output half replaced.
    pthread_mutex_lock(&ts->lock);
    ThreadPicture *delayed;
    quolt_take_frame_context(c, &delayed);
    quolt_thread_picture_ref(delayed, &slot->picture);
    delayed->visible = 1;
    take_temporal_unit_start(c, delayed);
    quolt_picture_attach_metadata(c, &delayed->p, &in->props);
    pthread_mutex_unlock(&ts->lock);
}

// A frame that decode_frame_type filters out.
static int skip_frame(const DecoderContext *const c, const FrameHeader *const fh) {
    const int refresh = fh->refresh_frame_flags;
    // Nonzero means skip. Key frames always pass. The KEY setting also drops intra-only frames,
    // while inter and switch frames are dropped from KEY_AND_INTRA on, which relies on KEY having
    // the higher value. With the REFRESHING setting a frame is dropped when it refreshes no slot.
    switch (fh->frame_type) {
    case QUOLT_FRAME_TYPE_KEY:
        return 0;
    case QUOLT_FRAME_TYPE_INTRA:
        return c->decode_frame_type == QUOLT_DECODEFRAMETYPE_KEY ||
               (c->decode_frame_type == QUOLT_DECODEFRAMETYPE_REFRESHING && !refresh);
    default:
        return c->decode_frame_type >= QUOLT_DECODEFRAMETYPE_KEY_AND_INTRA ||
               (c->decode_frame_type == QUOLT_DECODEFRAMETYPE_REFRESHING && !refresh);
    }
}

// A skipped frame still leaves its headers in the slots it refreshes.
static void store_skipped_frame_headers(DecoderContext *const c) {
    // The slots take over the current frame header, so it may be released only after this call.
    quolt_refresh_reference_headers(c);
    quolt_ref_dec(&c->frame_hdr_ref);
    c->frame_hdr = nullptr;
    c->n_tiles_received = 0;
}

// Parses a single OBU at the front of `in` and returns the number of bytes it took, so that a
// caller can step to the next one, or a negative errno value. The frame being assembled lives in
// the context between calls and is submitted by the call that brings its last tile. With `global`
// set, frame and tile group OBUs are stepped over.
int quolt_parse_obus(DecoderContext *const c, const DataBuffer *const in, const int global) {
    BitReader gb;
    quolt_init_get_bits(&gb, in->data, in->sz);

    // OBU header.
    quolt_get_bit(&gb); // forbidden bit
    const int type = (int)quolt_get_bits(&gb, 4);
    const int has_extension = (int)quolt_get_bit(&gb);
    const int has_size_field = (int)quolt_get_bit(&gb);
    quolt_get_bit(&gb); // reserved
    int temporal_id = 0, spatial_id = 0;
    if (has_extension) {
        temporal_id = (int)quolt_get_bits(&gb, 3);
        spatial_id = (int)quolt_get_bits(&gb, 2);
        quolt_get_bits(&gb, 3); // reserved
    }
    // Without a size field the OBU takes up the rest of the buffer after its one or two header
    // bytes.
    const size_t len = has_size_field ? quolt_get_uleb128(&gb) : in->sz - 1 - (size_t)has_extension;
    if (gb.error) goto error;

    {
        // Every overrun check below measures from this position. The braces around this part keep
        // its locals out of scope at the error labels, since C++ does not let the goto above jump
        // past their initialisation.
        const int64_t payload_bit_pos = quolt_get_bits_pos(&gb);
        const size_t h = (size_t)(payload_bit_pos >> 3);
        // h <= sz: the reader has not overrun. Without a size field on a
        // buffer shorter than its header, len wraps and fails here too.
        if (in->sz - h < len || h + len > (size_t)INT_MAX) goto error;
        // The limit tested above makes this conversion exact, and the later ones of len to int as
        // well.
        const int consumed = (int)(h + len);

        // With idc 0x101 only temporal layer 0 of spatial layer 0 is kept. An OBU without an
        // extension belongs to no particular layer and passes. A filtered one returns before the
        // completion step, so it leaves the frame being assembled alone.
        if (type != OBU_SEQUENCE_HEADER && type != OBU_TEMPORAL_DELIMITER && has_extension &&
            c->operating_point_idc) {
            const int in_t = (c->operating_point_idc >> temporal_id) & 1;
            const int in_s = (c->operating_point_idc >> (spatial_id + 8)) & 1;
            if (!in_t || !in_s) return consumed;
        }

        switch (type) {
        case OBU_SEQUENCE_HEADER: {
            // The payload is parsed into a new object and not over the current header, so a
            // rejected one leaves the current header in force.
            RefObject *ref = quolt_ref_create_using_pool(c->seq_hdr_pool, sizeof(SequenceHeader));
            if (!ref) return -ENOMEM;
            SequenceHeader *const seq_hdr = (SequenceHeader *)ref->data;
            int op_idc, max_spatial;
            if (read_sequence_header(c, &gb, seq_hdr, &op_idc, &max_spatial) < 0 ||
                check_overrun(c, &gb, payload_bit_pos, len) < 0) {
                quolt_ref_dec(&ref);
                goto error;
            }
            install_sequence_header(c, ref, seq_hdr, op_idc, max_spatial);
            break;
        }
        case OBU_TEMPORAL_DELIMITER:
            // One input buffer holds at most one start of a temporal unit:
            // a container (IVF frame, Annex B temporal unit) delimits the
            // unit, and a further delimiter inside it does not split it.
            if (!c->in_unit_started) {
                c->in_unit_started = 1;
                c->pending_frame_flags |= PICTURE_FLAG_NEW_TEMPORAL_UNIT;
            }
            break;
        case OBU_REDUNDANT_FRAME_HEADER:
            // A redundant header repeats one that is already in hand. If frame_hdr is null, for
            // instance because the first copy was rejected, this copy is parsed in its place.
            if (c->frame_hdr) break;
            [[fallthrough]];
        case OBU_FRAME_HEADER:
        case OBU_FRAME: {
            if (global) break;
            if (!c->seq_hdr) goto error;
            // A header object that the context still holds, such as that of a rejected header, is
            // filled again. frame_hdr alone tells whether its content is valid, so it is set to
            // null on every failure below.
            if (!c->frame_hdr_ref) {
                c->frame_hdr_ref = quolt_ref_create_using_pool(c->frame_hdr_pool, sizeof(FrameHeader));
                if (!c->frame_hdr_ref) return -ENOMEM;
            }
            c->frame_hdr = (FrameHeader *)c->frame_hdr_ref->data;
            memset(c->frame_hdr, 0, sizeof(FrameHeader));
            c->frame_hdr->temporal_id = temporal_id;
            c->frame_hdr->spatial_id = spatial_id;
            if (parse_frame_hdr(c, &gb) < 0) {
                c->frame_hdr = nullptr;
                quolt_log(c, "Error parsing frame header\n");
                goto error;
            }
            // Tiles of an earlier frame that never became complete are given up here, once the new
            // header has parsed.
            drop_tile_groups(c);
            // In an OBU_FRAME the tile group follows directly, so there is no trailing bit at this
            // point. Its overrun check comes after the tile group header below.
            if (type != OBU_FRAME) {
                quolt_get_bit(&gb); // first trailing bit
                if (check_overrun(c, &gb, payload_bit_pos, len) < 0) {
                    c->frame_hdr = nullptr;
                    goto error;
                }
            }
            // A limit of 0 means no limit. Both dimensions can reach 65536, whose product does not
            // fit 32 bits, hence the 64-bit arithmetic. The upscaled width counts, not the coded
            // one. Clearing frame_hdr makes tile groups that follow fail instead of joining a
            // refused frame.
            if (c->frame_size_limit &&
                (int64_t)c->frame_hdr->frame_width[1] * c->frame_hdr->frame_height >
                    (int64_t)c->frame_size_limit) {
                quolt_log(c, "Frame size %dx%d exceeds limit %u\n", c->frame_hdr->frame_width[1],
                          c->frame_hdr->frame_height, c->frame_size_limit);
                c->frame_hdr = nullptr;
                return -ERANGE;
            }
            if (type != OBU_FRAME) break;
            // A combined OBU has to bring tiles, and a header that only shows an existing frame
            // describes none.
            if (c->frame_hdr->show_existing_frame) {
                c->frame_hdr = nullptr;
                goto error;
            }
            quolt_bytealign_get_bits(&gb);
        }
            [[fallthrough]];
        case OBU_TILE_GROUP: {
            if (global) break;
            if (!c->frame_hdr) goto error;
            if (c->n_tile_groups >= c->tile_group_capacity) {
                // Keep the array's byte size within INT_MAX on every target.
                if (c->n_tile_groups > (int)(INT_MAX / sizeof(TileGroupEntry)) - 1) goto error;
                // The array grows by one entry at a time and keeps its largest size for later
                // frames. A failed realloc leaves the old array valid, so the pointer and the
                // capacity are changed only after success.
                TileGroupEntry *const tg = (TileGroupEntry *)quolt_realloc(
                    c->tile_groups, ((size_t)c->n_tile_groups + 1) * sizeof(*tg));
                if (!tg) goto error;
                c->tile_groups = tg;
                memset(&tg[c->n_tile_groups], 0, sizeof(*tg));
                c->tile_group_capacity = c->n_tile_groups + 1;
            }
            const TilingParams *const t = &c->frame_hdr->tiling_params;
            const int n_tiles = t->tile_cols * t->tile_rows;
            int tg_start = 0, tg_end = n_tiles - 1;
            // Without the flag the group covers the whole frame. Otherwise both numbers are coded:
            // with four columns and two rows, each takes 2 + 1 = 3 bits.
            if (n_tiles > 1 && quolt_get_bit(&gb)) {
                const int bits = t->tile_cols_log2 + t->tile_rows_log2;
                tg_start = (int)quolt_get_bits(&gb, bits);
                tg_end = (int)quolt_get_bits(&gb, bits);
            }
            quolt_bytealign_get_bits(&gb);
            if (check_overrun(c, &gb, payload_bit_pos, len) < 0) goto error;
            // The groups must cover the frame's tiles in order, and no group
            // may name a tile the frame does not have.
            if (tg_start > tg_end || tg_start != c->n_tiles_received || tg_end >= n_tiles) {
                // The groups kept so far can no longer make a complete frame. The header stays, so
                // a group that starts again at tile 0 is accepted.
                drop_tile_groups(c);
                goto error;
            }
            const size_t p = (size_t)(quolt_get_bits_pos(&gb) >> 3);
            TileGroupEntry *const e = &c->tile_groups[c->n_tile_groups];
            // The entry shares the input buffer by reference and then narrows its view to the tile
            // data. The overrun check ran after the byte alignment, so p is at most h + len and
            // the size cannot wrap below zero.
            quolt_data_ref(&e->data, in);
            e->data.data += p;
            e->data.sz = h + len - p;
            e->tg_start = tg_start;
            e->tg_end = tg_end;
            c->n_tiles_received = tg_end + 1;
            c->n_tile_groups++;
            break;
        }
        case OBU_METADATA: {
            const unsigned meta_type = quolt_get_uleb128(&gb);
            // Bytes taken by the type code itself, which the T.35 case subtracts to find the
            // length of its message.
            const int meta_type_len = (int)((quolt_get_bits_pos(&gb) - payload_bit_pos) >> 3);
            if (gb.error) goto error;
            switch (meta_type) {
            case 1: { // content light level
                // The values go into a new object, and the old one is released only after the
                // overrun check, so a damaged message leaves the previous light levels in force.
                // The mastering display case works the same way.
                RefObject *ref = quolt_ref_create(sizeof(ContentLightLevel));
                if (!ref) return -ENOMEM;
                ContentLightLevel *const cll = (ContentLightLevel *)ref->data;
                cll->max_content_light_level = (int)quolt_get_bits(&gb, 16);
                cll->max_frame_average_light_level = (int)quolt_get_bits(&gb, 16);
                quolt_get_bit(&gb);
                quolt_bytealign_get_bits(&gb);
                if (check_overrun(c, &gb, payload_bit_pos, len) < 0) {
                    quolt_ref_dec(&ref);
                    goto error;
                }
                quolt_ref_dec(&c->content_light_ref);
                c->content_light = cll;
                c->content_light_ref = ref;
                break;
            }
            case 2: { // mastering display colour volume
                RefObject *ref = quolt_ref_create(sizeof(MasteringDisplay));
                if (!ref) return -ENOMEM;
                MasteringDisplay *const md = (MasteringDisplay *)ref->data;
                for (int i = 0; i < 3; i++) {
                    md->primaries[i][0] = (uint16_t)quolt_get_bits(&gb, 16);
                    md->primaries[i][1] = (uint16_t)quolt_get_bits(&gb, 16);
                }
                md->white_point[0] = (uint16_t)quolt_get_bits(&gb, 16);
                md->white_point[1] = (uint16_t)quolt_get_bits(&gb, 16);
                md->max_luminance = quolt_get_bits(&gb, 32);
                md->min_luminance = quolt_get_bits(&gb, 32);
                quolt_get_bit(&gb);
                quolt_bytealign_get_bits(&gb);
                if (check_overrun(c, &gb, payload_bit_pos, len) < 0) {
                    quolt_ref_dec(&ref);
                    goto error;
                }
                quolt_ref_dec(&c->mastering_display_ref);
                c->mastering_display = md;
                c->mastering_display_ref = ref;
                break;
            }
            case 4: { // ITU-T T.35
                // The message ends before the last nonzero byte of the
                // payload, which carries the trailing one bit.
                const uint8_t *const payload = in->data + h;
                int b = (int)len - 1;
                while (b >= 0 && !payload[b]) b--;
                const int country_code = (int)quolt_get_bits(&gb, 8);
                const int extension = country_code == 0xFF ? (int)quolt_get_bits(&gb, 8) : 0;
                // b is also the number of payload bytes ahead of the trailing one. With len 10, a
                // one-byte type, a one-byte country code and the trailing byte last, b is 9 and
                // the size is 9 - 1 - 1 = 7. An extension byte would make it 6.
                const int size = b - meta_type_len - 1 - (country_code == 0xFF);
                if (size < 1) {
                    quolt_log(c, "Malformed ITU-T T.35 metadata message format\n");
                    break;
                }
                if (c->n_itut_t35 > INT_MAX / sizeof(ItuT35Entry) - 1) goto error;
                ItuT35Entry *const arr = (ItuT35Entry *)quolt_realloc(
                    c->itut_t35, (c->n_itut_t35 + 1) * sizeof(ItuT35Entry));
                if (!arr) goto error;
                // Stored at once, because the old address may no longer be valid even if a later
                // step fails.
                c->itut_t35 = arr;
                memset(&arr[c->n_itut_t35], 0, sizeof(*arr));
                ItuT35Holder *holder;
                // The first message creates the counted reference that owns the array, and later
                // ones find its holder through user_data. The array may have moved, so both the
                // reference and the holder must be given the new address each time.
                if (!c->itut_t35_ref) {
                    holder = (ItuT35Holder *)quolt_malloc(sizeof(*holder));
                    RefObject *const ref =
                        holder ? quolt_ref_wrap((const uint8_t *)arr, quolt_picture_free_itut_t35, holder)
                               : nullptr;
                    if (!ref) {
                        // Nothing owns the array yet: it holds no message.
                        quolt_free(holder);
                        quolt_free(arr);
                        c->itut_t35 = nullptr;
                        c->n_itut_t35 = 0;
                        goto error;
                    }
                    c->itut_t35_ref = ref;
                } else {
                    holder = (ItuT35Holder *)c->itut_t35_ref->user_data;
                    c->itut_t35_ref->const_data = arr;
                }
                holder->entries = arr;
                // The holder counts the new entry before its payload exists. The entry was zeroed,
                // so its payload pointer is null if the allocation below fails. n_itut_t35 rises
                // only at the very end, and the next message then uses the same entry again.
                holder->n = c->n_itut_t35 + 1;
                ItuT35Entry *const e = &arr[c->n_itut_t35];
                e->payload = (uint8_t *)quolt_malloc((size_t)size);
                if (!e->payload) goto error;
                e->country_code = (uint8_t)country_code;
                e->country_code_extension_byte = (uint8_t)extension;
                e->payload_size = (size_t)size;
                // No overrun check is needed: size was derived from b, so these bytes all lie
                // ahead of the trailing byte and inside this OBU.
                for (int i = 0; i < size; i++) e->payload[i] = (uint8_t)quolt_get_bits(&gb, 8);
                c->n_itut_t35++;
                break;
            }
            case 3: // scalability
            case 5: // timecode
                break;
            default:
                quolt_log(c, "Unknown Metadata OBU type %d\n", (int)meta_type);
                break;
            }
            break;
        }
        case OBU_PADDING:
            break;
        default:
            quolt_log(c, "Unknown OBU type %d of size %u\n", type, (unsigned)len);
            break;
        }

        // Frame completion.
        if (!c->seq_hdr || !c->frame_hdr) return consumed;
        FrameHeader *const fh = c->frame_hdr;
        if (fh->show_existing_frame) {
            const int idx = fh->frame_to_show_map_idx;
            ReferenceSlot *const slot = &c->refs[idx];
            const FrameHeader *const shown = slot->picture.p.frame_hdr;
            if (!shown) goto existing_error;
            // Applies the decode_frame_type filter to the stored frame's type, because the current
            // header has none. A filtered frame is no error: its header is released and the OBU
            // counts as consumed.
            if ((shown->frame_type == QUOLT_FRAME_TYPE_INTRA &&
                 c->decode_frame_type > QUOLT_DECODEFRAMETYPE_KEY_AND_INTRA) ||
                ((shown->frame_type & 1) && c->decode_frame_type > QUOLT_DECODEFRAMETYPE_REFRESHING)) {
                quolt_ref_dec(&c->frame_hdr_ref);
                c->frame_hdr = nullptr;
                c->n_tiles_received = 0;
                return consumed;
            }
            // A slot can hold a header without a picture, as a skipped frame leaves it, and then
            // there is nothing to show.
            if (!slot->picture.p.data[0]) goto existing_error;
            if (c->strict_conformance && !slot->picture.showable) goto existing_error;
            // With a single frame context the picture can go out directly. With several, it has to
            // queue behind the frames already in progress, or it would overtake them in the
            // output.
            if (c->n_frame_contexts == 1) {
                quolt_thread_picture_ref(&c->out, &slot->picture);
                take_temporal_unit_start(c, &c->out);
                quolt_picture_attach_metadata(c, &c->out.p, &in->props);
                c->event_flags |= quolt_picture_get_event_flags(&slot->picture);
            } else {
                show_existing_delayed(c, slot, in);
            }
            if (shown->frame_type == QUOLT_FRAME_TYPE_KEY) {
                // Showing a key frame refreshes every slot with it.
                slot->picture.showable = 0;
                for (int i = 0; i < 8; i++) {
                    // Slot idx is the source of the copies and already holds the frame.
                    if (i != idx)
                        quolt_refresh_reference_slot(c, i, &slot->picture, &c->cdf[idx],
                                                     slot->segmap_ref, nullptr, slot->ref_order_hint);
                }
            }
            // Only the pointer is cleared. The header object stays in frame_hdr_ref, where the
            // next frame header finds and refills it.
            c->frame_hdr = nullptr;
            return consumed;
        }
        const TilingParams *const t = &fh->tiling_params;
        // Groups are accepted only in order and without gaps, so equal counts mean that every tile
        // is present.
        if (c->n_tiles_received != t->tile_cols * t->tile_rows) return consumed;
        if (skip_frame(c, fh)) {
            store_skipped_frame_headers(c);
            return consumed;
        }
        if (!c->n_tile_groups) goto error;
        const int res = quolt_submit_frame(c);
        // The frame leaves the decoder either way: a failed frame must not be
        // submitted again by the OBUs that follow.
        c->frame_hdr = nullptr;
        // Whatever groups are still listed after a failed submission are released here, together
        // with the tile count. On success only the count is reset.
        if (res < 0) {
            drop_tile_groups(c);
            return res;
        }
        c->n_tiles_received = 0;
        return consumed;
    }

existing_error:
    // A frame to show that cannot be shown leaves with its header, so the
    // OBUs that follow start afresh instead of failing on it again.
    c->frame_hdr = nullptr;
error:
    // Syntax errors end here, with the properties of the offending input kept for a later report.
    // The direct returns above, such as -ENOMEM for a header object or -ERANGE for the frame size,
    // bypass this and leave those properties as they were.
    quolt_data_props_copy(&c->cached_error_props, &in->props);
    quolt_log(c, "Error parsing OBU data\n");
    return -EINVAL;
}
