// Pictures inside the library, the picture allocator and the operations that
// allocate, share and release pictures.
#pragma once

#include <atomic>
#include <cstdint>

#include "quolt/quolt.h"
#include "ref.h"

using quolt::ContentLightLevel;
using quolt::DataProps;
using quolt::ItuT35Entry;
using quolt::MasteringDisplay;
using quolt::Picture;
using quolt::PictureAllocator;

struct DecoderContext;
struct FrameDecodeContext;

// Bits of ThreadPicture::event_bits and DecoderContext::pending_frame_flags.
enum PictureFlags : unsigned {
    PICTURE_FLAG_NEW_SEQUENCE = 1,
    PICTURE_FLAG_NEW_OP_PARAMS_INFO = 2,
    PICTURE_FLAG_NEW_TEMPORAL_UNIT = 4,
};

// Index of the two progress words of a frame-threaded picture.
enum { PLANE_TYPE_ENTROPY = 0, PLANE_TYPE_RECON = 1 };

// A picture as it travels inside the library.
struct ThreadPicture {
    Picture p;
    int visible;                   // the frame's show_frame
    int showable;                  // the frame's showable_frame
    unsigned event_bits;           // PictureFlags taken at allocation
    std::atomic<unsigned> *progress; // [0] rows parsed, [1] rows reconstructed; or null
};

// Built-in allocator; `opaque` is the instance's picture pool.
int quolt_default_picture_alloc(Picture *p, void *opaque);
void quolt_default_picture_release(Picture *p, void *opaque);

// Bytes between the planes of a built-in picture buffer and its end, so that
// the planes plus the pool trailer take 64 bytes beyond the planes.
size_t quolt_default_picture_padding(void);

// Allocates the frame context's output picture (upscaled_pic) at the frame
// header's upscaled width and height, with the instance's metadata and the
// properties of the frame's first tile group.
int quolt_thread_picture_alloc(DecoderContext *c, FrameDecodeContext *f, int bpc);
// Gives `p` the instance's current metadata and `props`, and hands it the
// pending T.35 messages (each message goes to exactly one picture).
void quolt_picture_attach_metadata(DecoderContext *c, quolt::Picture *p, const quolt::DataProps *props);
// A new picture of `width` with src's height, headers, bit depth, allocator,
// properties and metadata.
int quolt_picture_alloc_copy(DecoderContext *c, Picture *dst, int width, const Picture *src);
// Replaces the picture's properties and metadata, taking new references.
void quolt_picture_copy_props(Picture *p, ContentLightLevel *content_light,
                              RefObject *content_light_ref, MasteringDisplay *mastering_display,
                              RefObject *mastering_display_ref, ItuT35Entry *itut_t35,
                              RefObject *itut_t35_ref, size_t n_itut_t35, const DataProps *props);

void quolt_picture_ref(Picture *dst, const Picture *src);
// Makes plane `plane` (0..2) of dst use src's storage: dst drops its
// reference on its own storage of that plane, takes one on src's, and its
// plane pointer becomes src's. Both pictures come from the library's
// allocation functions; dst's stride of that plane must equal src's.
void quolt_picture_share_plane(Picture *dst, const Picture *src, int plane);
void quolt_picture_move_ref(Picture *dst, Picture *src);
void quolt_picture_unref_internal(Picture *p);
void quolt_thread_picture_ref(ThreadPicture *dst, const ThreadPicture *src);
void quolt_thread_picture_move_ref(ThreadPicture *dst, ThreadPicture *src);
void quolt_thread_picture_unref(ThreadPicture *p);

// event_bits without the internal new-temporal-unit bit.
unsigned quolt_picture_get_event_flags(const ThreadPicture *p);

// Release function of the T.35 entry array: `user_data` is a holder of
// (array pointer, entry count) that is freed with every payload and the array.
void quolt_picture_free_itut_t35(const uint8_t *data, void *user_data);
struct ItuT35Holder {
    ItuT35Entry *entries;
    size_t n;
};
