// The built-in picture allocator and the operations that allocate, share and
// release pictures (records in picture_types.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "picture_types.h"
#include "quolt/quolt.h"
#include "ref.h"

struct FrameDecodeContext;

// Built-in allocator; `opaque` is the instance's picture pool.
int quolt_default_picture_alloc(quolt::Picture *p, void *opaque);
void quolt_default_picture_release(quolt::Picture *p, void *opaque);

// Bytes between the planes of a built-in picture buffer and its end, so that
// the planes plus the pool trailer take 64 bytes beyond the planes.
size_t quolt_default_picture_padding(void);

// Allocates the frame context's output picture (upscaled_pic) at the frame
// header's upscaled width and height, with the instance's metadata and the
// properties of the frame's first tile group.
int quolt_thread_picture_alloc(quolt::DecoderContext *c, FrameDecodeContext *f, int bpc);
// Gives `p` the instance's current metadata and `props`, and hands it the
// pending T.35 messages (each message goes to exactly one picture).
void quolt_picture_attach_metadata(quolt::DecoderContext *c, quolt::Picture *p,
                                   const quolt::DataProps *props);
// A new picture of `width` with src's height, headers, bit depth, allocator,
// properties and metadata.
int quolt_picture_alloc_copy(quolt::DecoderContext *c, quolt::Picture *dst, int width,
                             const quolt::Picture *src);
// Replaces the picture's properties and metadata, taking new references.
void quolt_picture_copy_props(quolt::Picture *p, quolt::ContentLightLevel *content_light,
                              quolt::RefObject *content_light_ref,
                              quolt::MasteringDisplay *mastering_display,
                              quolt::RefObject *mastering_display_ref, quolt::ItuT35Entry *itut_t35,
                              quolt::RefObject *itut_t35_ref, size_t n_itut_t35,
                              const quolt::DataProps *props);

void quolt_picture_ref(quolt::Picture *dst, const quolt::Picture *src);
// Makes plane `plane` (0..2) of dst use src's storage: dst drops its
// reference on its own storage of that plane, takes one on src's, and its
// plane pointer becomes src's. Both pictures come from the library's
// allocation functions; dst's stride of that plane must equal src's.
void quolt_picture_share_plane(quolt::Picture *dst, const quolt::Picture *src, int plane);
void quolt_picture_move_ref(quolt::Picture *dst, quolt::Picture *src);
void quolt_picture_unref_internal(quolt::Picture *p);
void quolt_thread_picture_ref(ThreadPicture *dst, const ThreadPicture *src);
void quolt_thread_picture_move_ref(ThreadPicture *dst, ThreadPicture *src);
void quolt_thread_picture_unref(ThreadPicture *p);

// event_bits without the internal new-temporal-unit bit.
unsigned quolt_picture_get_event_flags(const ThreadPicture *p);

// Release function of the T.35 entry array: `user_data` is a holder of
// (array pointer, entry count) that is freed with every payload and the array.
void quolt_picture_free_itut_t35(const uint8_t *data, void *user_data);
