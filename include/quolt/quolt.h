// quolt: an AV1 video decoder library.
//
// The one public header: the settings, data, picture and header records, the
// error values, the QUOLT_ constants and the exported functions. The record
// types and the decoder instance live in namespace quolt; the exported
// functions have C linkage.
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

// Upper bounds of the two thread settings.
#define QUOLT_MAX_THREADS 256
#define QUOLT_MAX_FRAME_DELAY 256
// Largest frame area in pixels (8192 x 8192); also the default limit.
#define QUOLT_MAX_FRAME_AREA 67108864u

// Bits of DecoderSettings::filter_enable_mask.
#define QUOLT_FILTER_DEBLOCK 1
#define QUOLT_FILTER_CDEF 2
#define QUOLT_FILTER_RESTORATION 4
#define QUOLT_FILTER_ALL 7

// Values of DecoderSettings::decode_frame_type.
#define QUOLT_DECODEFRAMETYPE_ALL 0
#define QUOLT_DECODEFRAMETYPE_REFRESHING 1
#define QUOLT_DECODEFRAMETYPE_KEY_AND_INTRA 2
#define QUOLT_DECODEFRAMETYPE_KEY 3

// Bits reported by quolt_get_event_flags().
#define QUOLT_EVENT_SEQUENCE_CHANGED 1u
#define QUOLT_EVENT_OP_PARAMS_CHANGED 2u

// Chroma layouts of Picture::chroma_layout.
#define QUOLT_CHROMA_LAYOUT_400 0
#define QUOLT_CHROMA_LAYOUT_420 1
#define QUOLT_CHROMA_LAYOUT_422 2
#define QUOLT_CHROMA_LAYOUT_444 3

// Results are 0 or a negated errno value; QUOLT_ERR(EAGAIN) is what
// quolt_send_data and quolt_get_picture return when the other half of the
// pair must be called first.
#define QUOLT_ERR(e) (-(e))

// A reference-counted owner of shared memory (opaque to callers).
struct RefObject;

// The caller's user data attached to an input buffer, and the reference that
// releases it.
struct UserDataRef {
    const uint8_t *data;
    RefObject *ref;
};

// Properties of one input buffer; they travel with the data into every
// picture decoded from it. Defaults: timestamp INT64_MIN, duration 0,
// offset -1, size 0, no user data.
struct DataProps {
    int64_t timestamp;
    int64_t duration;
    int64_t offset;
    size_t size;
    UserDataRef user_data;
};

// One input buffer: the unparsed bytes, their owner and their properties.
// An empty record has null `data` and `ref`.
struct DataBuffer {
    const uint8_t *data;
    size_t sz;
    RefObject *ref;
    DataProps props;
};

// Content light level metadata.
struct ContentLightLevel {
    int max_content_light_level;
    int max_frame_average_light_level;
};

// Mastering display colour volume metadata.
struct MasteringDisplay {
    uint16_t primaries[3][2];  // x, y of each primary (0.16 fixed point)
    uint16_t white_point[2];   // x, y (0.16 fixed point)
    uint32_t max_luminance;    // 24.8 fixed point
    uint32_t min_luminance;    // 18.14 fixed point
};

// One ITU-T T.35 message.
struct ItuT35Entry {
    uint8_t country_code;
    uint8_t country_code_extension_byte;  // only meaningful with country_code 0xFF
    size_t payload_size;
    uint8_t *payload;
};

// A decoded picture. Everything it points at is kept alive by the references
// it holds; the caller releases them with quolt_picture_unref(). A picture is
// empty when data[0] is null.
struct Picture {
    SequenceHeader *seq_hdr;
    FrameHeader *frame_hdr;
    void *data[3];          // Y, U, V; U and V null for 4:0:0
    ptrdiff_t stride[2];    // bytes per row: [0] luma, [1] both chroma planes
    int width, height;      // luma samples
    int chroma_layout;      // QUOLT_CHROMA_LAYOUT_*
    int bpc;                // 8, 10 or 12 (16-bit samples above 8)
    DataProps props;
    ContentLightLevel *content_light;
    MasteringDisplay *mastering_display;
    ItuT35Entry *itut_t35;
    size_t n_itut_t35;
    uintptr_t reserved[3];
    RefObject *frame_hdr_ref;
    RefObject *seq_hdr_ref;
    RefObject *content_light_ref;
    RefObject *mastering_display_ref;
    RefObject *itut_t35_ref;
    uintptr_t reserved_ref[4];
    RefObject *buffer_ref;  // the plane storage
    void *alloc_handle;     // the allocator's own per-picture handle
};

// The picture allocator. alloc_picture_callback receives a picture whose
// width, height, chroma_layout, bpc and headers are set; it fills data,
// stride and alloc_handle (plane pointers and strides multiples of 16 bytes;
// rows are written in whole 16-byte vectors) and returns 0 or a negative
// error, which the decoding call then returns. Blocks at the right and bottom
// edges are decoded whole, so every plane must hold the picture's width and
// height rounded up to multiples of 128 luma samples (subsampled for chroma),
// as the built-in allocator does. Prediction from a reference picture may
// read (and ignores) up to 15 bytes past the end of a plane's last row (14
// with 16-bit samples), so those bytes must be readable memory too (the
// built-in allocator's are).
//
// Threads: alloc_picture_callback runs on the caller's thread, inside
// quolt_send_data, quolt_get_picture or quolt_apply_grain; with several
// frame contexts it runs while the decoder holds its scheduling lock, so it
// must not call back into the decoder. release_picture_callback receives the
// picture as it was filled, on whatever thread drops the last reference on
// its planes: the caller's, a worker thread, or the caller's own threads that
// release pictures; several may run at the same time. Pictures may outlive
// the decoder: the allocator must stay usable until the last one is
// released.
struct PictureAllocator {
    void *opaque;
    int (*alloc_picture_callback)(Picture *pic, void *opaque);
    void (*release_picture_callback)(Picture *pic, void *opaque);
};

// The logger: log_callback receives opaque, a printf format and its
// arguments, one line ending in a newline per call, on the thread that is
// inside a library call. A null log_callback turns the decoder's messages
// off. The message of a failed argument check ("Input validation check
// '<condition>' failed in <function>!") does not go through the logger: it is
// written to the standard error stream, whatever the settings.
struct LogSink {
    void *opaque;
    void (*log_callback)(void *opaque, const char *format, va_list ap);
};

// Decoder configuration; quolt_default_settings() fills in the defaults.
struct DecoderSettings {
    int n_threads;              // 0..QUOLT_MAX_THREADS; 0: number of online processors
    int max_frame_delay;        // 0..QUOLT_MAX_FRAME_DELAY; 0: automatic
    int apply_film_grain;       // default 1
    int operating_point;        // 0..31
    int output_all_layers;      // default 1; 0: one picture per temporal unit, its highest layer
    unsigned max_frame_area;    // pixels; 0 or above QUOLT_MAX_FRAME_AREA: QUOLT_MAX_FRAME_AREA
    PictureAllocator allocator; // default: the built-in pooled allocator
    LogSink log_sink;           // default: standard error
    int strict_conformance;
    int output_hidden_frames;
    int filter_enable_mask;     // QUOLT_FILTER_* bits; default QUOLT_FILTER_ALL
    int decode_frame_type;      // QUOLT_DECODEFRAMETYPE_*
    uint8_t reserved[16];       // never read or written by the library
};

// One decoder instance, opened by quolt_open and closed by quolt_close
// (opaque to callers). The calls on one context must come from one thread
// at a time (any thread, one after the other); separate contexts are
// independent.
struct DecoderContext;

} // namespace quolt

// The library's version string.
QUOLT_API const char *quolt_version(void);
// Stores the defaults into every field of *s (s is not checked).
QUOLT_API void quolt_default_settings(quolt::DecoderSettings *s);
// Number of frames decoded at once that quolt_open would choose for *s
// (1..256), or QUOLT_ERR(EINVAL).
QUOLT_API int quolt_get_frame_delay(const quolt::DecoderSettings *s);
// Opens a decoder: 0 and the instance in *c_out; QUOLT_ERR(EINVAL) for bad
// settings (*c_out untouched); QUOLT_ERR(ENOMEM) when an allocation or a
// thread fails, or for an allocator that mixes a built-in callback with one
// of the caller's (the built-in pair goes with a null opaque).
QUOLT_API int quolt_open(quolt::DecoderContext **c_out, const quolt::DecoderSettings *s);
// Drops queued input, pending output and all frame state, as for a seek: the
// next data must bring a sequence header and a key frame. Pictures the
// caller holds stay valid.
QUOLT_API void quolt_flush(quolt::DecoderContext *c);
// Flushes and destroys *c_out (a null *c_out is a no-op); *c_out becomes
// null. Pictures the caller holds stay valid until quolt_picture_unref.
QUOLT_API void quolt_close(quolt::DecoderContext **c_out);

// Releases every reference the picture holds and empties it.
QUOLT_API void quolt_picture_unref(quolt::Picture *p);

// Allocates sz bytes owned by *buf (previous content overwritten, not
// released); returns the bytes, or null when buf is null, sz is above half
// the address space or the allocation fails.
QUOLT_API uint8_t *quolt_data_create(quolt::DataBuffer *buf, size_t sz);
// Wraps caller-owned bytes into *buf: 0, QUOLT_ERR(EINVAL) when buf, ptr or
// free_callback is null, QUOLT_ERR(ENOMEM). free_callback(ptr, cookie) runs
// when the last reference goes, on whatever thread drops it (a worker thread
// too, possibly while the caller is in another library call).
QUOLT_API int quolt_data_wrap(quolt::DataBuffer *buf, const uint8_t *ptr, size_t sz,
                              void (*free_callback)(const uint8_t *buf, void *cookie),
                              void *cookie);
// Attaches user data to buf's properties: 0, QUOLT_ERR(EINVAL) when buf or
// free_callback is null (user_data may be null), QUOLT_ERR(ENOMEM). A user
// data reference already there is overwritten, not released: attach once per
// buffer. free_callback(user_data, cookie) runs when the last copy of the
// properties is released: the properties travel into every picture decoded
// from the buffer, so that can be long after the data, on any thread.
QUOLT_API int quolt_data_wrap_user_data(quolt::DataBuffer *buf, const uint8_t *user_data,
                                        void (*free_callback)(const uint8_t *user_data,
                                                              void *cookie),
                                        void *cookie);
// Releases the bytes and the user data and empties the record.
QUOLT_API void quolt_data_unref(quolt::DataBuffer *buf);
// Releases the user data and resets the properties to their defaults.
QUOLT_API void quolt_data_props_unref(quolt::DataProps *props);

// Process-wide mask applied to the detected CPU flags by every kernel table
// filled afterwards.
QUOLT_API void quolt_set_cpu_flags_mask(unsigned mask);

// Sending data and getting pictures.
//
// Decoding is driven by two calls on one context. quolt_send_data gives the
// decoder an input buffer (one temporal unit, or part of one, in whole OBUs)
// and parses it until it is used up, an error occurs or a picture is ready;
// quolt_get_picture parses what is left of it and returns the next picture
// in output order.
//
// Frames in flight. With several frame contexts (more than one worker
// thread; quolt_get_frame_delay gives their number F) frames are decoded F at
// a time, and a picture comes out when its frame context is needed again, F
// frames later, or when the caller drains. A quolt_get_picture that follows
// another quolt_get_picture, with no data sent in between, drains: it waits
// for the oldest frame in flight and returns its picture (or its error). So:
//  - during the stream, call quolt_get_picture once after each
//    quolt_send_data and again whenever the send returns EAGAIN: that call
//    never waits, and the frames stay in flight. Draining after every send
//    waits for each frame before the next is sent, so frames no longer
//    overlap;
//  - at the end of the stream, call quolt_get_picture until two calls in a
//    row return QUOLT_ERR(EAGAIN): the second one found no frame in flight,
//    so every picture is out. Stopping at the first EAGAIN after the last
//    send loses the frames still in flight. With one frame context a picture
//    is ready as soon as its frame is decoded, and the first EAGAIN already
//    means nothing is left; two are never wrong.
//
//     for each input buffer buf:
//         for (;;) {
//             int sent = quolt_send_data(c, &buf);
//             quolt::Picture p = {};
//             int got = quolt_get_picture(c, &p);
//             if (got == 0) use_and_unref(&p);
//             else if (got != QUOLT_ERR(EAGAIN)) report(got);  // a frame failed
//             if (sent == 0) break;                              // taken
//             if (sent != QUOLT_ERR(EAGAIN)) { report(sent); quolt_data_unref(&buf); break; }
//         }
//     for (int idle = 0; idle < 2;)  // the end: drain
//         { quolt::Picture p = {}; int got = quolt_get_picture(c, &p);
//           if (got == 0) use_and_unref(&p); else if (got != QUOLT_ERR(EAGAIN)) report(got);
//           idle = got == QUOLT_ERR(EAGAIN) ? idle + 1 : 0; }
//
// Errors are negated errno values:
//   EAGAIN       the other call of the pair must come first (above);
//   EINVAL       an invalid argument (with the argument-check message on the
//                standard error stream), or corrupt or inconsistent data;
//   ENOMEM       an allocation failed, the decoder's or the picture
//                allocator's (whose own error is returned as it is);
//   ERANGE       a frame larger than DecoderSettings::max_frame_area;
//   ENOENT       quolt_parse_sequence_header found no sequence header;
//   ENOPROTOOPT  a bit depth the library has no kernels for.
// An OBU or header that does not parse is reported by the call that parsed
// it (quolt_send_data, or quolt_get_picture for the rest of a queued
// buffer), and the rest of that buffer is dropped. A frame that fails while
// it is decoded is reported once: with one frame context by the call that
// parsed its last tile, with several by a later quolt_get_picture, at the
// frame's place in output order. No picture comes out for a failed frame,
// and frames that refer to it fail as well. quolt_get_decode_error_data_props
// then gives the input properties of the failing data (not for ENOMEM and
// ERANGE). Decoding goes on after an error: the context stays usable, the
// following data is decoded, and a key frame ends the damage.

// Queues an input buffer and parses it. 0: the decoder took the data (it
// holds its own reference) and emptied *in. QUOLT_ERR(EAGAIN): data sent
// earlier is still queued; *in is untouched and still the caller's: call
// quolt_get_picture, then send it again. Any other error: the data failed
// (see above) and *in is still the caller's, to release. A buffer with null
// data and size 0 is taken and parses nothing.
// A buffer holds whole OBUs: one temporal unit (an IVF frame, an Annex B
// temporal unit), or part of one. Only its first temporal delimiter starts a
// temporal unit, so a unit's extra delimiters do not split it, and a buffer
// that holds several units counts as one for output_all_layers 0.
QUOLT_API int quolt_send_data(quolt::DecoderContext *c, quolt::DataBuffer *in);
// Returns the next picture in output order in *out, which must be empty; the
// caller owns it until quolt_picture_unref. QUOLT_ERR(EAGAIN) when no picture
// is ready without more data; a call that follows another quolt_get_picture
// with no data sent in between drains (above). A decoding error is returned
// once, in place of the failed frame's picture.
QUOLT_API int quolt_get_picture(quolt::DecoderContext *c, quolt::Picture *out);
// Makes *out (empty) a copy of the decoded picture *in with film grain
// applied, *in left intact; a second reference on *in when it has no grain
// parameters. 0; QUOLT_ERR(EINVAL) for a null argument, a non-empty *out,
// an *in without planes or frame header or not of 8, 10 or 12 bits, or
// invalid grain parameters; or the allocator's error (ENOMEM). With worker
// threads the workers apply the grain.
QUOLT_API int quolt_apply_grain(quolt::DecoderContext *c, quolt::Picture *out,
                                const quolt::Picture *in);
// Copies the first sequence header in ptr[0..sz) into *out, without a
// decoder context. Parsing stops at it: the bytes after it may be anything
// (the rest of a file, container framing), while OBUs before it must parse.
// 0; QUOLT_ERR(ENOENT) when the buffer holds none (also for null ptr or sz
// 0); QUOLT_ERR(EINVAL) for a null out or a malformed OBU or sequence header
// before or at it; QUOLT_ERR(ENOMEM).
QUOLT_API int quolt_parse_sequence_header(quolt::SequenceHeader *out, const uint8_t *ptr,
                                          size_t sz);
// Stores the QUOLT_EVENT_* flags accumulated since the last call in *flags
// and clears them; they are raised when the first picture decoded under a
// new sequence header (or new operating parameters) is returned. 0, or
// QUOLT_ERR(EINVAL) for a null argument.
QUOLT_API int quolt_get_event_flags(quolt::DecoderContext *c, unsigned *flags);
// Moves the properties of the input whose data failed last into *out (whose
// own properties are released first) and resets the saved ones: the defaults
// when nothing failed since the last call. 0, or QUOLT_ERR(EINVAL) for a
// null argument.
QUOLT_API int quolt_get_decode_error_data_props(quolt::DecoderContext *c,
                                                quolt::DataProps *out);

#endif // QUOLT_QUOLT_H
