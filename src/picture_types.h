// Records of pictures inside the library: the picture with its frame-threading
// state, its flags, and the holder of a picture's T.35 messages.
#pragma once

#include <atomic>
#include <cstddef>

#include "quolt/quolt.h"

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
    quolt::Picture p;
    int visible;                   // the frame's show_frame
    int showable;                  // the frame's showable_frame
    unsigned event_bits;           // PictureFlags taken at allocation
    std::atomic<unsigned> *progress; // [0] rows parsed, [1] rows reconstructed; or null
};

// The T.35 messages of a picture, owned through Picture::itut_t35_ref (see
// quolt_picture_free_itut_t35).
struct ItuT35Holder {
    quolt::ItuT35Entry *entries;
    size_t n;
};
