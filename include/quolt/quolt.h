// quolt: an AV1 video decoder library.
//
// The one public header: the settings, data, picture and header records, the
// error values, the QUOLT_ constants and the exported functions. Record types
// live in namespace quolt; the exported functions have C linkage.
#ifndef QUOLT_QUOLT_H
#define QUOLT_QUOLT_H

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if defined(QUOLT_BUILDING_LIBRARY)
#define QUOLT_API extern "C" __attribute__((visibility("default")))
#else
#define QUOLT_API extern "C"
#endif

namespace quolt {

// ---- sequence and frame header records begin ----
// Sequence header (shared by reference with frames and pictures). Fields are
// named after the AV1 syntax elements; flags are 0 or 1.
struct OperatingPoint {
    int major_level;           // seq_level_idx >> 2, plus 2
    int minor_level;           // seq_level_idx & 3
    int initial_display_delay; // initial_display_delay_minus_1 + 1; 10 when not coded
    int idc;                   // operating_point_idc (12 bits)
    int tier;                  // seq_tier, 0 when major_level <= 3
    int decoder_model_param_present;
    int display_model_param_present;
};

struct OperatingParameterInfo {
    uint32_t decoder_buffer_delay;
    uint32_t encoder_buffer_delay;
    int low_delay_mode;
};

struct SequenceHeader {
    int seq_profile;       // 0, 1 or 2
    int max_frame_width;   // max_frame_width_minus_1 + 1
    int max_frame_height;  // max_frame_height_minus_1 + 1
    int chroma_layout;     // 0 4:0:0, 1 4:2:0, 2 4:2:2, 3 4:4:4
    int color_primaries, transfer_characteristics, matrix_coefficients; // 2 when not coded
    int chroma_sample_position; // coded only for 4:2:0, else 0
    int high_bitdepth_level;    // 0, 1, 2: bits per component = 8 + 2 * value
    int color_range;
    int operating_points_cnt;   // 1 to 32
    OperatingPoint operating_points[32];
    int still_picture;
    int reduced_still_picture_header;
    int timing_info_present;
    uint32_t num_units_in_display_tick;
    uint32_t time_scale;
    int equal_picture_interval;
    uint32_t num_ticks_per_picture; // num_ticks_per_picture_minus_1 + 1
    int decoder_model_info_present;
    int buffer_delay_length;        // buffer_delay_length_minus_1 + 1
    uint32_t num_units_in_decoding_tick;
    int buffer_removal_time_length;     // coded value + 1
    int frame_presentation_time_length; // coded value + 1
    int initial_display_delay_present;
    int frame_width_bits, frame_height_bits; // coded values + 1
    int frame_id_numbers_present;
    int delta_frame_id_length; // delta_frame_id_length_minus_2 + 2
    int frame_id_length;       // additional_frame_id_length_minus_1 + 1 + delta_frame_id_length
    int use_128x128_superblock;
    int enable_filter_intra;
    int enable_intra_edge_filter;
    int enable_interintra_compound;
    int enable_masked_compound;
    int enable_warped_motion;
    int enable_dual_filter;
    int enable_order_hint;
    int enable_jnt_comp;
    int enable_ref_frame_mvs;
    int seq_force_screen_content_tools; // 0, 1, or 2 (chosen per frame)
    int seq_force_integer_mv;           // 0, 1, or 2 (chosen per frame)
    int order_hint_bits;                // 0 without order hints
    int enable_superres;
    int enable_cdef;
    int enable_restoration;
    int subsampling_x, subsampling_y;
    int mono_chrome;
    int color_description_present;
    int separate_uv_delta_q;
    int film_grain_params_present;
    OperatingParameterInfo operating_parameter_info[32];
};

enum FrameKind : int {
    QUOLT_FRAME_TYPE_KEY = 0,
    QUOLT_FRAME_TYPE_INTER = 1,
    QUOLT_FRAME_TYPE_INTRA = 2,
    QUOLT_FRAME_TYPE_SWITCH = 3,
};

enum InterpFilter : int {
    QUOLT_INTERP_EIGHTTAP = 0,
    QUOLT_INTERP_EIGHTTAP_SMOOTH = 1,
    QUOLT_INTERP_EIGHTTAP_SHARP = 2,
    QUOLT_INTERP_BILINEAR = 3,
    QUOLT_INTERP_SWITCHABLE = 4,
};

enum WarpModel : int {
    QUOLT_WM_TYPE_IDENTITY = 0,
    QUOLT_WM_TYPE_TRANSLATION = 1,
    QUOLT_WM_TYPE_ROTZOOM = 2,
    QUOLT_WM_TYPE_AFFINE = 3,
};

// A warped-motion model. The four shears are contiguous so the warp kernels
// can take them as one int16 array of four.
struct WmParams {
    WarpModel type;
    int32_t matrix[6]; // gm_params, in 1/65536
    int16_t alpha, beta, gamma, delta;
};

// Film-grain parameters. The SIMD grain kernels read this record at fixed
// offsets: it starts on a 16-byte boundary, has no gaps, and ar_coeff_shift is
// 64 bits wide (used directly as a shift count) on an 8-byte boundary.
struct alignas(16) FilmGrainParams {
    uint32_t grain_seed;
    int num_y_points;           // 0 to 14
    uint8_t point_y[14][2];     // value, scaling
    int chroma_scaling_from_luma;
    int num_uv_points[2];       // 0 to 10 each
    uint8_t point_uv[2][10][2];
    int scaling_shift;          // 8 to 11
    int ar_coeff_lag;           // 0 to 3
    int8_t ar_coeffs_y[24];
    int8_t ar_coeffs_uv[2][28];
    uint64_t ar_coeff_shift;    // 6 to 9
    int grain_scale_shift;      // 0 to 3
    int uv_mult[2];
    int uv_luma_mult[2];
    int uv_offset[2];
    int overlap_flag;
    int clip_to_restricted_range;
};
static_assert(offsetof(FilmGrainParams, ar_coeffs_y) == 96, "film-grain layout");
static_assert(offsetof(FilmGrainParams, ar_coeff_shift) == 176, "film-grain layout");
static_assert(offsetof(FilmGrainParams, clip_to_restricted_range) == 216, "film-grain layout");

struct SuperresParams {
    int width_scale_denominator; // 9 to 16, or 8 when off
    int superres_enabled;
};

struct TilingParams {
    int uniform_tile_spacing;
    int tile_size_bytes;        // 1 to 4, or 0 for a single tile
    int min_log2_tile_cols, max_log2_tile_cols, tile_cols_log2, tile_cols;
    int min_log2_tile_rows, max_log2_tile_rows, tile_rows_log2, tile_rows;
    uint16_t col_start_sb[65];  // [tile_cols] is the frame width in superblocks
    uint16_t row_start_sb[65];  // [tile_rows] is the frame height in superblocks
    int context_update_tile_id;
};

struct QuantParams {
    int base_q_idx;
    int delta_q_y_dc;
    int delta_q_u_dc, delta_q_u_ac;
    int delta_q_v_dc, delta_q_v_ac;
    int using_qmatrix;
    int qm_y, qm_u, qm_v;
};

struct SegmentFeatureValues {
    int delta_q;                // 9-bit signed
    int delta_lf_y_v, delta_lf_y_h, delta_lf_u, delta_lf_v; // 7-bit signed
    int ref_frame;              // 0 to 7, -1 when off
    int skip;
    int globalmv;
};

struct SegmentFeatureTable {
    SegmentFeatureValues features[8];
    int preskip;                // some segment uses a feature of index 5 or above
    int last_active_seg_id;     // -1 when coded with none enabled
};

struct SegmentationParams {
    int segmentation_enabled;
    int segmentation_update_map;
    int segmentation_temporal_update;
    int segmentation_update_data;
    SegmentFeatureTable seg_data;
    int lossless[8];
    int qidx[8];
};

struct DeltaParams {
    int delta_q_present;
    int delta_q_res_log2;
    int delta_lf_present;
    int delta_lf_res_log2;
    int delta_lf_multi;
};

struct LoopFilterDeltas {
    int mode_deltas[2];
    int ref_deltas[8]; // INTRA, LAST, LAST2, LAST3, GOLDEN, BWDREF, ALTREF2, ALTREF
};

struct LoopFilterParams {
    int loop_filter_level[2]; // luma vertical edges, luma horizontal edges
    int loop_filter_level_u;
    int loop_filter_level_v;
    int loop_filter_delta_enabled;
    int loop_filter_delta_update;
    LoopFilterDeltas loop_filter_deltas;
    int loop_filter_sharpness;
};

struct CdefParams {
    int cdef_damping;         // 3 to 6
    int cdef_bits;            // 0 to 3
    int cdef_y_strength[8];   // primary << 2 | secondary code
    int cdef_uv_strength[8];
};

struct RestorationParams {
    int lr_type[3];           // coded: 0 none, 1 switchable, 2 Wiener, 3 self-guided
    int lr_unit_shift[2];     // log2 unit size, luma and chroma
};

// Uncompressed header of one frame (shared by reference with pictures).
struct FrameHeader {
    FilmGrainParams film_grain_params;
    int apply_grain;
    int update_grain;
    FrameKind frame_type;
    int frame_width[2];       // [0] coded width, [1] upscaled width
    int frame_height;
    int order_hint;
    int temporal_id, spatial_id;
    int show_existing_frame;
    int frame_to_show_map_idx;
    int frame_id;
    int frame_presentation_time;
    int show_frame;
    int showable_frame;
    int error_resilient_mode;
    int disable_cdf_update;
    int allow_screen_content_tools;
    int force_integer_mv;
    int frame_size_override_flag;
    int primary_ref_frame;    // 7: none
    int buffer_removal_time_present;
    uint32_t buffer_removal_time[32];
    int refresh_frame_flags;
    int render_width, render_height;
    SuperresParams superres_params;
    int render_and_frame_size_different;
    int allow_intrabc;
    int frame_refs_short_signaling;
    int ref_frame_idx[7];
    int allow_high_precision_mv;
    InterpFilter interpolation_filter;
    int is_motion_mode_switchable;
    int use_ref_frame_mvs;
    int refresh_context;
    TilingParams tiling_params;
    QuantParams quant_params;
    SegmentationParams segmentation_params;
    DeltaParams delta_params;
    int coded_lossless;
    LoopFilterParams loop_filter_params;
    CdefParams cdef_params;
    RestorationParams restoration_params;
    int tx_mode;              // 0 only 4x4, 1 largest, 2 per block
    int reference_select;
    int skip_mode_allowed, skip_mode_present;
    int skip_mode_frame[2];
    int allow_warped_motion;
    int reduced_tx_set;
    WmParams global_motion[7];
};
// ---- sequence and frame header records end ----

// ---- data, picture and settings records begin ----
// ---- data, picture and settings records end ----

} // namespace quolt

// ---- exported functions: version, settings, lifecycle, data, pictures, CPU begin ----
QUOLT_API void quolt_set_cpu_flags_mask(unsigned mask);
// ---- exported functions: version, settings, lifecycle, data, pictures, CPU end ----

// ---- exported functions: decoding begin ----
// ---- exported functions: decoding end ----

#endif // QUOLT_QUOLT_H
