// Test helpers: decoder instances with captured log output, and pictures
// allocated through the library's own allocation path.
#pragma once

#include <string>

#include "internal.h"
#include "block_types.h"
#include "picture_types.h"

namespace quolt_test {

// The log line of a failed input-validation check.
std::string check_message(const char *condition, const char *function);

// A release callback for data the test owns.
void no_release(const uint8_t *data, void *cookie);

// The default settings with `n_threads` threads and frame delay
// `max_frame_delay`, the log silenced.
quolt::DecoderSettings quiet_settings(int n_threads, int max_frame_delay);
// A decoder of those settings; a failed open fails the test and gives null.
quolt::DecoderContext *open_quiet(int n_threads, int max_frame_delay);

// Log sink that appends every message to a string.
struct LogCapture {
    std::string text;
    static void callback(void *opaque, const char *format, va_list ap);
    quolt::LogSink sink() { return quolt::LogSink{this, callback}; }
};

// Reference-counted headers for pictures made in tests.
struct TestHeaders {
    quolt::RefObject *seq_ref = nullptr;
    quolt::SequenceHeader *seq = nullptr;
    quolt::RefObject *frame_ref = nullptr;
    quolt::FrameHeader *frame = nullptr;
    // Creates zeroed headers with the given geometry (show_frame 1).
    int create(int width, int height, int chroma_layout, int bpc);
    void release();
};

// Allocates a picture through the frame-picture path of `c` (its first frame
// context) with the given headers, and moves it into *dst.
int make_picture(quolt::DecoderContext *c, const TestHeaders &h, ThreadPicture *dst);

// The block size (BlockSize) of w4 x h4 units of 4x4, -1 where none is.
int block_size_of(int w4, int h4);

// A coefficient reader that reads nothing: blocks decoded for their mode
// info alone.
void no_coefficients(TileWorkerContext *t, int bs, const BlockRecord *b);

// The geometry of a 256x256 frame of 64x64 superblocks in a frame context:
// 64x64 blocks of 4x4, 2x2 units of 128x128, four superblock rows.
void set_frame_geometry_256(FrameDecodeContext *f);

} // namespace quolt_test
