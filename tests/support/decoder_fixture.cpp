// Test helpers: decoder instances and pictures.
#include "decoder_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame_types.h"
#include "picture.h"
#include "ref.h"
#include "tables.h"

namespace quolt_test {

std::string check_message(const char *condition, const char *function) {
    return std::string("Input validation check '") + condition + "' failed in " + function + "!\n";
}

void no_release(const uint8_t *, void *) {}

quolt::DecoderSettings quiet_settings(const int n_threads, const int max_frame_delay) {
    quolt::DecoderSettings s;
    quolt_default_settings(&s);
    s.n_threads = n_threads;
    s.max_frame_delay = max_frame_delay;
    s.log_sink.log_callback = nullptr;
    return s;
}

quolt::DecoderContext *open_quiet(const int n_threads, const int max_frame_delay) {
    const quolt::DecoderSettings s = quiet_settings(n_threads, max_frame_delay);
    quolt::DecoderContext *c = nullptr;
    // EXPECT_EQ, because the ASSERT macros work only in functions that return void.
    EXPECT_EQ(quolt_open(&c, &s), 0);
    return c;
}

void LogCapture::callback(void *const opaque, const char *const format, va_list ap) {
    // A message longer than 1023 characters is cut, not overrun.
    char line[1024];
    vsnprintf(line, sizeof(line), format, ap);
    ((LogCapture *)opaque)->text += line;
}

int TestHeaders::create(const int width, const int height, const int chroma_layout,
                        const int bpc) {
    seq_ref = quolt_ref_create(sizeof(quolt::SequenceHeader));
    frame_ref = quolt_ref_create(sizeof(quolt::FrameHeader));
    if (!seq_ref || !frame_ref) return -ENOMEM;
    seq = (quolt::SequenceHeader *)seq_ref->data;
    frame = (quolt::FrameHeader *)frame_ref->data;
    // Fields not set below read as zero.
    memset((void *)seq, 0, sizeof(*seq));
    memset((void *)frame, 0, sizeof(*frame));
    seq->chroma_layout = chroma_layout;
    // Levels 0, 1 and 2 stand for 8, 10 and 12 bits; make_picture turns them back with 8 + 2 *
    // level.
    seq->high_bitdepth_level = (bpc - 8) >> 1;
    frame->frame_width[0] = frame->frame_width[1] = width;
    frame->frame_height = height;
    frame->show_frame = 1;
    return 0;
}

// seq and frame point into the data of the two references, so they are cleared along with them.
void TestHeaders::release() {
    quolt_ref_dec(&seq_ref);
    quolt_ref_dec(&frame_ref);
    seq = nullptr;
    frame = nullptr;
}

// Lends the headers to the first frame context for the length of the allocation, without taking
// references here. On failure the error code is returned and *dst is left alone.
int make_picture(quolt::DecoderContext *const c, const TestHeaders &h, ThreadPicture *const dst) {
    FrameDecodeContext *const f = &c->frame_contexts[0];
    f->seq_hdr = h.seq;
    f->seq_hdr_ref = h.seq_ref;
    f->frame_hdr = h.frame;
    f->frame_hdr_ref = h.frame_ref;
    const int res = quolt_thread_picture_alloc(c, f, 8 + 2 * h.seq->high_bitdepth_level);
    // Cleared before the result is checked, so neither outcome leaves the context pointing at
    // headers that the caller will release.
    f->seq_hdr = nullptr;
    f->seq_hdr_ref = nullptr;
    f->frame_hdr = nullptr;
    f->frame_hdr_ref = nullptr;
    if (res) return res;
    quolt_thread_picture_move_ref(dst, &f->upscaled_pic);
    return 0;
}

// Both sizes are in units of 4 samples: 64x64 is asked for as 16, 16.
int block_size_of(const int w4, const int h4) {
    for (int s = 0; s < N_BS_SIZES; s++)
        if (quolt_block_dimensions[s][0] == w4 && quolt_block_dimensions[s][1] == h4) return s;
    return -1;
}

void no_coefficients(TileWorkerContext *, int, const BlockRecord *) {}

// The fields must agree with each other: 256 / 4 = 64 units across, 1 << 4 = 16 units per
// superblock, and 64 / 16 = 4 rows. Other fields of the context keep their values.
void set_frame_geometry_256(FrameDecodeContext *const f) {
    f->frame_bw = f->frame_bh = 64;
    f->sb128w = f->sb128h = 2;
    f->map_stride = 64;
    f->sb_shift = 4;
    f->sb_step = 16;
    f->sb_rows = 4;
}

} // namespace quolt_test
