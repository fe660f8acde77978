// Settings: defaults, checks with their messages, frame delay and thread
// counts, allocator pairing and the frame size limit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/decoder_fixture.h"
#include "internal.h"
#include "lib.h"
#include "log.h"
#include "picture.h"

using quolt::DecoderSettings;
using quolt_test::LogCapture;

using quolt_test::check_message;

namespace {

// The 0xEE fill gives a field that quolt_default_settings misses a junk value instead of a lucky
// zero, so a lost default tends to show up in the tests that start from here. Callers get a copy
// and change only the fields their case is about.
DecoderSettings defaults() {
    DecoderSettings s;
    memset(&s, 0xEE, sizeof(s));
    quolt_default_settings(&s);
    s.n_threads = 1;  // deterministic unless a test says otherwise
    return s;
}


// The pairing test expects quolt_open to succeed with this callback although it refuses every
// request, so opening a decoder must not depend on getting a picture from the application.
int dummy_alloc(quolt::Picture *, void *) { return -ENOMEM; }
void dummy_release(quolt::Picture *, void *) {}

TEST(Settings, Defaults) {
    // The setup repeats defaults() instead of calling it because that helper sets n_threads to 1,
    // which would hide the default of 0 checked below.
    DecoderSettings s;
    memset(&s, 0xEE, sizeof(s));
    quolt_default_settings(&s);
    EXPECT_EQ(s.n_threads, 0);
    EXPECT_EQ(s.max_frame_delay, 0);
    EXPECT_EQ(s.apply_film_grain, 1);
    EXPECT_EQ(s.operating_point, 0);
    EXPECT_EQ(s.output_all_layers, 1);
    EXPECT_EQ(s.max_frame_area, 0u);
    EXPECT_EQ(s.allocator.opaque, nullptr);
    EXPECT_EQ(s.allocator.alloc_picture_callback, quolt_default_picture_alloc);
    EXPECT_EQ(s.allocator.release_picture_callback, quolt_default_picture_release);
    EXPECT_EQ(s.log_sink.opaque, nullptr);
    EXPECT_EQ(s.log_sink.log_callback, quolt_log_default_callback);
    EXPECT_EQ(s.strict_conformance, 0);
    EXPECT_EQ(s.output_hidden_frames, 0);
    EXPECT_EQ(s.filter_enable_mask, 7);
    EXPECT_EQ(s.decode_frame_type, QUOLT_DECODEFRAMETYPE_ALL);
    for (uint8_t b : s.reserved) EXPECT_EQ(b, 0xEE);  // left untouched
}

// The cases fix these rules: a thread count of 0 takes the CPU count, held to 1..256, and a delay
// of 0 becomes the square root of the threads, rounded up and at most 8. An explicit delay is
// limited only by the thread count, so 256 threads with delay 256 keep 256, while 8 threads with
// delay 256 get 8.
TEST(Settings, ThreadAndFrameCounts) {
    struct Case { int n_threads, max_frame_delay, n_cpus; unsigned t, f; };
    // Several rows sit on both sides of a square, where a rounding mistake would show: 9 threads
    // give 3 frames and 10 give 4, 49 give 7 and 50 give 8. The CPU counts 0 and -4 stand for a
    // failed query and must still give one thread.
    const Case cases[] = {
        {0, 0, 1000, 256, 8}, {0, 0, 0, 1, 1},  {0, 0, -4, 1, 1},   {0, 0, 6, 6, 3},
        {1, 0, 64, 1, 1},     {2, 0, 1, 2, 2},  {4, 0, 1, 4, 2},    {5, 0, 1, 5, 3},
        {9, 0, 1, 9, 3},      {10, 0, 1, 10, 4}, {16, 0, 1, 16, 4}, {17, 0, 1, 17, 5},
        {36, 0, 1, 36, 6},    {37, 0, 1, 37, 7}, {49, 0, 1, 49, 7}, {50, 0, 1, 50, 8},
        {256, 0, 1, 256, 8},  {2, 3, 1, 2, 2},  {8, 1, 1, 8, 1},    {8, 256, 1, 8, 8},
        {256, 256, 1, 256, 256},
    };
    for (const Case &c : cases) {
        unsigned t = 0, f = 0;
        quolt_decide_thread_counts(c.n_threads, c.max_frame_delay, c.n_cpus, &t, &f);
        EXPECT_EQ(t, c.t) << c.n_threads << " " << c.max_frame_delay << " " << c.n_cpus;
        EXPECT_EQ(f, c.f) << c.n_threads << " " << c.max_frame_delay << " " << c.n_cpus;
    }
}

// An application can ask for the delay before it opens a decoder, so both paths must reach the
// same number. The rows with 0 threads depend on the machine running the test, which is why the
// two results are compared with each other and not with a constant.
TEST(Settings, FrameDelayAgreesWithOpen) {
    const int thread_settings[][2] = {{1, 0}, {3, 0}, {5, 0}, {4, 3}, {0, 0}, {0, 2}};
    for (const auto &ts : thread_settings) {
        DecoderSettings s = defaults();
        s.n_threads = ts[0];
        s.max_frame_delay = ts[1];
        const int delay = quolt_get_frame_delay(&s);
        quolt::DecoderContext *c = nullptr;
        ASSERT_EQ(quolt_open(&c, &s), 0);
        // A negative error code from quolt_get_frame_delay would turn into a huge unsigned value
        // here and fail the comparison, so it needs no check of its own.
        EXPECT_EQ((unsigned)delay, c->n_frame_contexts) << ts[0] << " " << ts[1];
        quolt_close(&c);
    }
}

TEST(Settings, FrameDelayChecks) {
    struct Case { std::function<void(DecoderSettings &)> change; const char *condition; };
    const Case cases[] = {
        {[](DecoderSettings &s) { s.n_threads = -1; },
         "s->n_threads >= 0 && s->n_threads <= QUOLT_MAX_THREADS"},
        {[](DecoderSettings &s) { s.n_threads = 257; },
         "s->n_threads >= 0 && s->n_threads <= QUOLT_MAX_THREADS"},
        {[](DecoderSettings &s) { s.max_frame_delay = 257; },
         "s->max_frame_delay >= 0 && s->max_frame_delay <= QUOLT_MAX_FRAME_DELAY"},
    };
    // Capturing starts right before the call and ends right after it, because googletest allows
    // one stderr capture at a time and the text must hold this failure alone.
    for (const Case &c : cases) {
        DecoderSettings s = defaults();
        c.change(s);
        testing::internal::CaptureStderr();
        EXPECT_EQ(quolt_get_frame_delay(&s), -EINVAL);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  check_message(c.condition, "quolt_get_frame_delay"));
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(quolt_get_frame_delay(nullptr), -EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              check_message("s != NULL", "quolt_get_frame_delay"));
    // Only the thread settings are checked.
    DecoderSettings s = defaults();
    // An operating point of 99 and a missing allocation callback would each make quolt_open fail.
    // The result is 1 because defaults() asks for a single thread, which leaves one frame context.
    s.operating_point = 99;
    s.allocator.alloc_picture_callback = nullptr;
    EXPECT_EQ(quolt_get_frame_delay(&s), 1);
}

// Failed argument checks report the text of the condition itself, so rewording a condition in
// quolt_open means changing the strings here too.
TEST(Settings, OpenChecksInOrderAndLeavesPointerUntouched) {
    struct Case { std::function<void(DecoderSettings &)> change; const char *condition; };
    // The first row breaks two settings at once, and the expected message names only the thread
    // count. That fixes the thread check ahead of the operating point check; the other rows break
    // one setting each.
    const Case cases[] = {
        {[](DecoderSettings &s) { s.n_threads = -1; s.operating_point = 32; },
         "s->n_threads >= 0 && s->n_threads <= QUOLT_MAX_THREADS"},
        {[](DecoderSettings &s) { s.n_threads = 257; },
         "s->n_threads >= 0 && s->n_threads <= QUOLT_MAX_THREADS"},
        {[](DecoderSettings &s) { s.max_frame_delay = -1; },
         "s->max_frame_delay >= 0 && s->max_frame_delay <= QUOLT_MAX_FRAME_DELAY"},
        {[](DecoderSettings &s) { s.allocator.alloc_picture_callback = nullptr; },
         "s->allocator.alloc_picture_callback != NULL"},
        {[](DecoderSettings &s) { s.allocator.release_picture_callback = nullptr; },
         "s->allocator.release_picture_callback != NULL"},
        {[](DecoderSettings &s) { s.operating_point = 32; },
         "s->operating_point >= 0 && s->operating_point <= 31"},
        {[](DecoderSettings &s) { s.operating_point = -1; },
         "s->operating_point >= 0 && s->operating_point <= 31"},
        {[](DecoderSettings &s) { s.decode_frame_type = 4; },
         "s->decode_frame_type >= QUOLT_DECODEFRAMETYPE_ALL && "
         "s->decode_frame_type <= QUOLT_DECODEFRAMETYPE_KEY"},
        {[](DecoderSettings &s) { s.decode_frame_type = -1; },
         "s->decode_frame_type >= QUOLT_DECODEFRAMETYPE_ALL && "
         "s->decode_frame_type <= QUOLT_DECODEFRAMETYPE_KEY"},
    };
    for (const Case &c : cases) {
        DecoderSettings s = defaults();
        c.change(s);
        // The made-up address is only compared, never followed. It is not null so that a
        // quolt_open that clears the pointer on a failed check would be noticed as well.
        quolt::DecoderContext *const sentinel = (quolt::DecoderContext *)0x1234;
        quolt::DecoderContext *ctx = sentinel;
        testing::internal::CaptureStderr();
        EXPECT_EQ(quolt_open(&ctx, &s), -EINVAL);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), check_message(c.condition, "quolt_open"));
        EXPECT_EQ(ctx, sentinel);
    }
    DecoderSettings s = defaults();
    testing::internal::CaptureStderr();
    EXPECT_EQ(quolt_open(nullptr, &s), -EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), check_message("c_out != NULL", "quolt_open"));
    quolt::DecoderContext *ctx = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(quolt_open(&ctx, nullptr), -EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), check_message("s != NULL", "quolt_open"));
}

// The two default callbacks work only as a pair and only with a null opaque pointer, since the
// decoder supplies its own pool for them. A mismatch gives -ENOMEM without a message, while a
// custom pair may use any opaque value, null included.
TEST(Settings, AllocatorPairing) {
    // Only the address is used, as a recognisable non-null pointer, so the variable needs no
    // value.
    int opaque;
    struct Case {
        int (*alloc)(quolt::Picture *, void *);
        void (*release)(quolt::Picture *, void *);
        void *opaque;
        int result;
    };
    const Case cases[] = {
        {quolt_default_picture_alloc, quolt_default_picture_release, nullptr, 0},
        {dummy_alloc, dummy_release, &opaque, 0},
        {dummy_alloc, dummy_release, nullptr, 0},
        {quolt_default_picture_alloc, dummy_release, nullptr, -ENOMEM},
        {dummy_alloc, quolt_default_picture_release, nullptr, -ENOMEM},
        {quolt_default_picture_alloc, quolt_default_picture_release, &opaque, -ENOMEM},
    };
    for (const Case &c : cases) {
        DecoderSettings s = defaults();
        s.allocator = {c.opaque, c.alloc, c.release};
        // Unlike a failed argument check, a rejected pairing must reset the output pointer.
        // Starting from a non-null value proves that quolt_open wrote the null.
        quolt::DecoderContext *ctx = (quolt::DecoderContext *)0x1234;
        testing::internal::CaptureStderr();
        EXPECT_EQ(quolt_open(&ctx, &s), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (c.result) {
            EXPECT_EQ(ctx, nullptr);
            continue;
        }
        ASSERT_NE(ctx, nullptr);
        // With the default pair the context's opaque pointer is replaced by the pool it created.
        // With custom callbacks no pool exists and the caller's pointer must arrive unchanged.
        if (c.alloc == quolt_default_picture_alloc) {
            EXPECT_NE(ctx->picture_pool, nullptr);
            EXPECT_EQ(ctx->allocator.opaque, ctx->picture_pool);
        } else {
            EXPECT_EQ(ctx->picture_pool, nullptr);
            EXPECT_EQ(ctx->allocator.opaque, c.opaque);
        }
        quolt_close(&ctx);
    }
}

// An area of 0 means no request and silently becomes 67108864, which is also the largest limit
// accepted. One more, 67108865, is lowered to it with a message instead of being refused.
TEST(Settings, FrameSizeLimit) {
    struct Case { unsigned area, limit; const char *message; };
    const Case cases[] = {
        {0, 67108864, ""},
        {1, 1, ""},
        {67108864, 67108864, ""},
        {67108865, 67108864, "Frame size limit reduced from 67108865 to 67108864.\n"},
        {100000000, 67108864, "Frame size limit reduced from 100000000 to 67108864.\n"},
    };
    for (const Case &c : cases) {
        // A new capture for each row keeps the message of one case out of the comparison for the
        // next.
        LogCapture log;
        DecoderSettings s = defaults();
        s.max_frame_area = c.area;
        s.log_sink = log.sink();
        quolt::DecoderContext *ctx = nullptr;
        ASSERT_EQ(quolt_open(&ctx, &s), 0);
        EXPECT_EQ(ctx->frame_size_limit, c.limit);
        EXPECT_EQ(log.text, c.message);
        quolt_close(&ctx);
    }
    // A null log callback turns logging off, this message included; the
    // default callback writes to the standard error stream.
    DecoderSettings s = defaults();
    s.max_frame_area = 100000000;
    s.log_sink.log_callback = nullptr;
    quolt::DecoderContext *ctx = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(quolt_open(&ctx, &s), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    quolt_close(&ctx);
    // The same settings open a second decoder, so the only difference from the silent run above is
    // the callback.
    s.log_sink.log_callback = quolt_log_default_callback;
    testing::internal::CaptureStderr();
    ASSERT_EQ(quolt_open(&ctx, &s), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Frame size limit reduced from 100000000 to 67108864.\n");
    quolt_close(&ctx);
}

// The values set here all differ from the defaults, for example mask 2 against 7, so a field that
// quolt_open forgets to copy cannot pass by accident.
TEST(Settings, CopiedIntoInstance) {
    DecoderSettings s = defaults();
    s.apply_film_grain = 0;
    s.operating_point = 5;
    s.output_all_layers = 0;
    s.strict_conformance = 1;
    s.output_hidden_frames = 1;
    s.filter_enable_mask = 2;
    s.decode_frame_type = QUOLT_DECODEFRAMETYPE_KEY;
    quolt::DecoderContext *c = nullptr;
    ASSERT_EQ(quolt_open(&c, &s), 0);
    EXPECT_EQ(c->apply_film_grain, 0);
    EXPECT_EQ(c->operating_point, 5);
    EXPECT_EQ(c->output_all_layers, 0);
    EXPECT_EQ(c->strict_conformance, 1);
    EXPECT_EQ(c->output_hidden_frames, 1);
    EXPECT_EQ(c->filter_enable_mask, 2);
    EXPECT_EQ(c->decode_frame_type, QUOLT_DECODEFRAMETYPE_KEY);
    // The remaining checks concern the starting state of the instance, which does not come from
    // the settings.
    EXPECT_EQ(c->cached_error_props.timestamp, INT64_MIN);
    EXPECT_EQ(c->cached_error_props.offset, -1);
    // The pointer refers to a member of the same instance, so a context copied byte by byte would
    // still point at the word of the one it came from.
    EXPECT_EQ(c->flush, &c->flush_word);
    quolt_close(&c);
}

TEST(Settings, VersionAndLog) {
    ASSERT_NE(quolt_version(), nullptr);
    EXPECT_GT(strlen(quolt_version()), 0u);
    testing::internal::CaptureStderr();
    // A null context fails the argument check before the text is printed, so "x" must not appear
    // in the output. The expected condition spells out the expanded null pointer, unlike the "s !=
    // NULL" of the other checks, and the comparison is exact.
    quolt_log(nullptr, "x\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              check_message("c != ((void *)0)", "quolt_log"));
}

} // namespace
