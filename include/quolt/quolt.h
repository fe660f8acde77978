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
// ---- sequence and frame header records end ----

// ---- data, picture and settings records begin ----
struct SequenceHeader;
struct FrameHeader;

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
// error. release_picture_callback receives the picture as it was filled, on
// whatever thread drops the last reference on its planes.
struct PictureAllocator {
    void *opaque;
    int (*alloc_picture_callback)(Picture *pic, void *opaque);
    void (*release_picture_callback)(Picture *pic, void *opaque);
};

// The logger: log_callback receives opaque, a printf format and its
// arguments. A null log_callback turns logging off.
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
    int output_all_layers;      // default 1
    unsigned max_frame_area;    // pixels; 0 or above QUOLT_MAX_FRAME_AREA: QUOLT_MAX_FRAME_AREA
    PictureAllocator allocator; // default: the built-in pooled allocator
    LogSink log_sink;           // default: standard error
    int strict_conformance;
    int output_hidden_frames;
    int filter_enable_mask;     // QUOLT_FILTER_* bits; default QUOLT_FILTER_ALL
    int decode_frame_type;      // QUOLT_DECODEFRAMETYPE_*
    uint8_t reserved[16];       // never read or written by the library
};
// ---- data, picture and settings records end ----

} // namespace quolt

// ---- exported functions: version, settings, lifecycle, data, pictures, CPU begin ----
struct DecoderContext;

// The library's version string.
QUOLT_API const char *quolt_version(void);
// Stores the defaults into every field of *s (s is not checked).
QUOLT_API void quolt_default_settings(quolt::DecoderSettings *s);
// Number of frames decoded at once that quolt_open would choose for *s
// (1..256), or QUOLT_ERR(EINVAL).
QUOLT_API int quolt_get_frame_delay(const quolt::DecoderSettings *s);
// Opens a decoder: 0 and the instance in *c_out, QUOLT_ERR(EINVAL) for bad
// settings or QUOLT_ERR(ENOMEM).
QUOLT_API int quolt_open(DecoderContext **c_out, const quolt::DecoderSettings *s);
// Drops queued input, pending output and all frame state.
QUOLT_API void quolt_flush(DecoderContext *c);
// Flushes and destroys *c_out (a null *c_out is a no-op); *c_out becomes null.
QUOLT_API void quolt_close(DecoderContext **c_out);

// Releases every reference the picture holds and empties it.
QUOLT_API void quolt_picture_unref(quolt::Picture *p);

// Allocates sz bytes owned by *buf (previous content overwritten, not
// released); returns the bytes or null.
QUOLT_API uint8_t *quolt_data_create(quolt::DataBuffer *buf, size_t sz);
// Wraps caller-owned bytes; free_callback(ptr, cookie) runs when the last
// reference goes, on whatever thread drops it.
QUOLT_API int quolt_data_wrap(quolt::DataBuffer *buf, const uint8_t *ptr, size_t sz,
                              void (*free_callback)(const uint8_t *buf, void *cookie),
                              void *cookie);
// Attaches user data to buf's properties; free_callback(user_data, cookie)
// runs when the last copy of the properties is released.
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
// ---- exported functions: version, settings, lifecycle, data, pictures, CPU end ----

// ---- exported functions: decoding begin ----
// Queues an input buffer and parses it. 0: the decoder took the data and
// emptied *in. QUOLT_ERR(EAGAIN): earlier input is still queued, call
// quolt_get_picture first. Any other error: *in is still the caller's.
QUOLT_API int quolt_send_data(DecoderContext *c, quolt::DataBuffer *in);
// Returns the next picture in output order in *out, which must be empty.
// QUOLT_ERR(EAGAIN) when more data is needed. Two calls in a row with no
// data sent in between drain the frames still in flight.
QUOLT_API int quolt_get_picture(DecoderContext *c, quolt::Picture *out);
// Makes *out a copy of *in with film grain applied (a second reference on
// *in when it has no grain parameters).
QUOLT_API int quolt_apply_grain(DecoderContext *c, quolt::Picture *out, const quolt::Picture *in);
// Copies the first sequence header found in ptr[0..sz) into *out;
// QUOLT_ERR(ENOENT) when there is none.
QUOLT_API int quolt_parse_sequence_header(quolt::SequenceHeader *out, const uint8_t *ptr,
                                          size_t sz);
// Stores the accumulated QUOLT_EVENT_* flags in *flags and clears them.
QUOLT_API int quolt_get_event_flags(DecoderContext *c, unsigned *flags);
// Moves the properties of the input whose frame failed last into *out.
QUOLT_API int quolt_get_decode_error_data_props(DecoderContext *c, quolt::DataProps *out);
// ---- exported functions: decoding end ----

#endif // QUOLT_QUOLT_H
