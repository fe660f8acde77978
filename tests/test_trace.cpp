// The pipeline trace with several decoders on several threads (QUOLT_TRACE
// builds; elsewhere every test skips): the file is written when the last open
// decoder closes, holds each decoder of its span whole and no decoder opened
// without the trace, and a decoder opened while it is written begins the next
// trace. A trace is whole when its frame submissions are numbered 0 to F-1,
// once each, and every run it holds was queued in it; a trace that lost its
// first events, or mixed two spans, is not. The random delays come from
// QUOLT_TRACE_TEST_SEED (printed).
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/decoder_fixture.h"
#include "support/pictures.h"
#include "support/rng.h"
#include "support/stream_reader.h"
#include "support/watchdog.h"
#include "trace_report.h"

namespace {

using Units = std::vector<std::vector<uint8_t>>;

#ifndef QUOLT_TRACE
#define REQUIRE_TRACE_BUILD() GTEST_SKIP() << "not a QUOLT_TRACE build"
#else
#define REQUIRE_TRACE_BUILD() \
    do {                      \
    } while (0)
#endif

struct TraceSummary {
    bool exists = false;
    int submissions = 0; // frames submitted
    int runs = 0;        // runs of tasks, submissions and waits
    int events = 0;      // lines after the header: events of every kind
    std::string fault;   // empty when the trace is whole
};

TraceSummary read_trace(const std::string &path) {
    TraceSummary s;
    FILE *const f = fopen(path.c_str(), "r");
    if (!f) return s;
    s.exists = true;
    char first[64] = "";
    trace_report::Trace t;
    std::string error;
    const bool headed = fgets(first, sizeof(first), f) && !strcmp(first, "# quolt-trace 1\n");
    const bool parsed = trace_report::parse(f, &t, &error);
    rewind(f);
    for (int ch; (ch = fgetc(f)) != EOF;) s.events += ch == '\n';
    s.events--;
    fclose(f);
    if (!headed) s.fault = "no header line";
    else if (!parsed) s.fault = error;
    else if (t.dropped) s.fault = "events dropped";
    if (!s.fault.empty()) return s;
    std::map<int, int> frames; // frame number: submissions
    for (const trace_report::Run &r : t.runs)
        if (r.kind == trace_report::KIND_SUBMIT) frames[r.frame]++;
    s.submissions = (int)frames.size();
    s.runs = (int)t.runs.size();
    int n = 0;
    for (const auto &[frame, count] : frames)
        if (frame != n++ || count != 1) s.fault = "frame " + std::to_string(frame) + " submitted out of order or twice";
    for (const trace_report::Run &r : t.runs) {
        if (!t.queued.count(r.id)) s.fault = "run " + std::to_string(r.id) + " was never queued";
        if (r.frame >= s.submissions) s.fault = "a run of frame " + std::to_string(r.frame) + ", never submitted";
    }
    return s;
}

using quolt_test::no_release;
using quolt_test::open_quiet;

// Decodes every unit and drains the pictures; the number of pictures, or -1.
int decode(quolt::DecoderContext *const c, const Units &units) {
    int pictures = 0;
    quolt::Picture p;
    for (const std::vector<uint8_t> &u : units) {
        quolt::DataBuffer buf;
        memset(&buf, 0, sizeof(buf));
        if (quolt_data_wrap(&buf, u.data(), u.size(), no_release, nullptr)) return -1;
        while (buf.sz) {
            const int res = quolt_send_data(c, &buf);
            if (res < 0 && res != -EAGAIN) {
                quolt_data_unref(&buf);
                return -1;
            }
            memset(&p, 0, sizeof(p));
            while (quolt_get_picture(c, &p) == 0) {
                pictures++;
                quolt_picture_unref(&p);
            }
        }
        quolt_data_unref(&buf);
    }
    for (;;) {
        memset(&p, 0, sizeof(p));
        const int res = quolt_get_picture(c, &p);
        if (res == -EAGAIN) return pictures;
        if (res) return -1;
        pictures++;
        quolt_picture_unref(&p);
    }
}

// Opens a decoder, decodes `units` and closes it; false when any step fails.
bool decode_stream(const Units &units, const int threads, const int delay) {
    quolt::DecoderContext *c = open_quiet(threads, delay);
    if (!c) return false;
    const bool ok = decode(c, units) > 0;
    quolt_close(&c);
    return ok;
}

uint64_t seed() {
    static const uint64_t s = [] {
        const char *const v = getenv("QUOLT_TRACE_TEST_SEED");
        const uint64_t x = v ? strtoull(v, nullptr, 0) : 0x7ace;
        printf("QUOLT_TRACE_TEST_SEED=%llu\n", (unsigned long long)x);
        return x;
    }();
    return s;
}

// Points QUOLT_TRACE at a file of the test's own for its life.
struct TraceFile {
    std::string path;
    TraceFile() {
        const char *const dir = getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/quolt-trace-test-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        unlink(path.c_str());
        setenv("QUOLT_TRACE", path.c_str(), 1);
    }
    ~TraceFile() {
        unsetenv("QUOLT_TRACE");
        unlink(path.c_str());
    }
};

// The trace of one decoder alone decoding `units`.
TraceSummary trace_alone(const TraceFile &trace, const Units &units, const int threads, const int delay) {
    if (!decode_stream(units, threads, delay)) return TraceSummary();
    const TraceSummary s = read_trace(trace.path);
    EXPECT_TRUE(s.exists && s.fault.empty()) << s.fault;
    unlink(trace.path.c_str());
    return s;
}

// The frames one decoder alone submits for `units`, from its own trace.
int submissions_alone(const TraceFile &trace, const Units &units, const int threads, const int delay) {
    const TraceSummary s = trace_alone(trace, units, threads, delay);
    return s.exists ? s.submissions : -1;
}

// Decoders whose lives overlap share one trace, written by the last to close
// whichever opened first: nothing is written before it closes, and the file
// then holds both, the second opened before the first decodes or after it
// has decoded (a trace begun afresh at the second open loses the first's
// frames).
TEST(Trace, TheLastOfOverlappingDecodersWritesThemAll) {
    REQUIRE_TRACE_BUILD();
    Units a_units, b_units;
    QUOLT_REQUIRE_STREAM_UNITS("intra-8.ivf", a_units);
    QUOLT_REQUIRE_STREAM_UNITS("still-8.ivf", b_units);
    TraceFile trace;
    const int a_frames = submissions_alone(trace, a_units, 1, 1);
    const int b_frames = submissions_alone(trace, b_units, 2, 1);
    ASSERT_GT(a_frames, 0);
    ASSERT_GT(b_frames, 0);
    for (const bool b_opens_late : {false, true})
        for (const bool a_closes_first : {true, false}) {
            SCOPED_TRACE(std::string(b_opens_late ? "the second opened after the first decoded"
                                                  : "both opened before either decodes") +
                         (a_closes_first ? ", the first opened closes first" : ", the first opened closes last"));
            quolt::DecoderContext *a = open_quiet(1, 1);
            ASSERT_NE(a, nullptr);
            if (b_opens_late) {
                ASSERT_GT(decode(a, a_units), 0);
            }
            quolt::DecoderContext *b = open_quiet(2, 1);
            ASSERT_NE(b, nullptr);
            if (!b_opens_late) {
                ASSERT_GT(decode(a, a_units), 0);
            }
            ASSERT_GT(decode(b, b_units), 0);
            quolt_close(a_closes_first ? &a : &b);
            EXPECT_FALSE(read_trace(trace.path).exists) << "written while a decoder was still open";
            quolt_close(a_closes_first ? &b : &a);
            const TraceSummary s = read_trace(trace.path);
            ASSERT_TRUE(s.exists);
            EXPECT_EQ(s.fault, "");
            EXPECT_EQ(s.submissions, a_frames + b_frames);
            unlink(trace.path.c_str());
        }
}

// A decoder opened while QUOLT_TRACE is unset records nothing, not even into
// the trace that counted decoders share while it decodes: each trace holds
// the counted decoders' frames alone, whole, whether the uncounted decoder
// opened before them or while one of them was open. ThreadSanitizer sees the
// uncounted decoder's workers write into a buffer that a counted close
// writes out and frees.
TEST(Trace, ADecoderOpenedWithoutTheTraceStaysOutOfIt) {
    REQUIRE_TRACE_BUILD();
    Units a_units, b_units;
    QUOLT_REQUIRE_STREAM_UNITS("intra-8.ivf", a_units);
    QUOLT_REQUIRE_STREAM_UNITS("still-8.ivf", b_units);
    TraceFile trace;
    const int a_frames = submissions_alone(trace, a_units, 4, 4);
    // One worker: the caller's thread records the same events at every run.
    const TraceSummary b_alone = trace_alone(trace, b_units, 1, 1);
    const int b_frames = b_alone.submissions;
    ASSERT_GT(a_frames, 0);
    ASSERT_GT(b_frames, 0);
    quolt_test::watchdog().arm("a decoder without the trace beside traced ones", 600);

    // Opened first and uncounted, decoding throughout while counted decoders
    // open, decode and close, each its own trace.
    unsetenv("QUOLT_TRACE");
    quolt::DecoderContext *a = open_quiet(4, 4);
    setenv("QUOLT_TRACE", trace.path.c_str(), 1);
    ASSERT_NE(a, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0}, failed{0};
    std::thread worker([&] {
        while (!stop) {
            if (decode(a, a_units) > 0) passes++;
            else failed++;
        }
    });
    // A failure ends the rounds rather than the test, so that the decoding
    // thread is always stopped and joined.
    for (int round = 0; round < 6 || (passes < 2 && !failed); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool decoded = decode_stream(b_units, 1, 1);
        EXPECT_TRUE(decoded);
        const TraceSummary s = read_trace(trace.path);
        EXPECT_TRUE(s.exists);
        EXPECT_EQ(s.fault, "");
        EXPECT_EQ(s.submissions, b_frames);
        EXPECT_EQ(s.events, b_alone.events);
        unlink(trace.path.c_str());
        if (!decoded || !s.exists) break;
    }
    stop = true;
    worker.join();
    EXPECT_EQ(failed.load(), 0);
    quolt_close(&a);
    EXPECT_FALSE(read_trace(trace.path).exists) << "the uncounted decoder wrote a trace";

    // Opened uncounted while a counted decoder is open, both decoding at once.
    a = open_quiet(4, 4);
    ASSERT_NE(a, nullptr);
    unsetenv("QUOLT_TRACE");
    quolt::DecoderContext *b = open_quiet(1, 1);
    setenv("QUOLT_TRACE", trace.path.c_str(), 1);
    ASSERT_NE(b, nullptr);
    int a_pictures = 0;
    std::thread counted([&] { a_pictures = decode(a, a_units); });
    const int b_pictures = decode(b, b_units);
    counted.join();
    EXPECT_GT(a_pictures, 0);
    EXPECT_GT(b_pictures, 0);
    quolt_close(&b);
    EXPECT_FALSE(read_trace(trace.path).exists) << "written while the counted decoder was open";
    quolt_close(&a);
    const TraceSummary s = read_trace(trace.path);
    ASSERT_TRUE(s.exists);
    EXPECT_EQ(s.fault, "");
    EXPECT_EQ(s.submissions, a_frames);
    quolt_test::watchdog().disarm();
}

// A decoder the trace counts, whose picture allocator (called on the
// caller's thread in the middle of a frame's submission) decodes a stream on
// a decoder opened without the trace: the trace holds the counted decoder's
// runs as it records them alone, the submission around the nested calls
// whole, and nothing of the other decoder.
struct NestedDecode {
    quolt_test::CountingAllocator alloc;
    quolt::DecoderContext *uncounted = nullptr;
    const Units *units = nullptr;
    int nested = 0; // pictures the nested decodes gave, -1 on a failure

    static int alloc_picture(quolt::Picture *p, void *opaque) {
        NestedDecode *const n = (NestedDecode *)opaque;
        if (n->nested >= 0) {
            const int pictures = decode(n->uncounted, *n->units);
            n->nested = pictures > 0 ? n->nested + pictures : -1;
        }
        return quolt_test::CountingAllocator::alloc(p, &n->alloc);
    }
    static void release_picture(quolt::Picture *p, void *opaque) {
        quolt_test::CountingAllocator::release(p, &((NestedDecode *)opaque)->alloc);
    }
};

TEST(Trace, CallsOnAnUncountedDecoderNestedInACountedOne) {
    REQUIRE_TRACE_BUILD();
    Units a_units, b_units;
    QUOLT_REQUIRE_STREAM_UNITS("intra-8.ivf", a_units);
    QUOLT_REQUIRE_STREAM_UNITS("still-8.ivf", b_units);
    TraceFile trace;
    ASSERT_TRUE(decode_stream(a_units, 1, 1));
    const TraceSummary alone = read_trace(trace.path);
    ASSERT_TRUE(alone.exists && alone.fault.empty()) << alone.fault;
    unlink(trace.path.c_str());

    NestedDecode n;
    n.units = &b_units;
    unsetenv("QUOLT_TRACE");
    n.uncounted = open_quiet(2, 1);
    setenv("QUOLT_TRACE", trace.path.c_str(), 1);
    ASSERT_NE(n.uncounted, nullptr);
    quolt::DecoderSettings s = quolt_test::quiet_settings(1, 1);
    s.allocator.opaque = &n;
    s.allocator.alloc_picture_callback = NestedDecode::alloc_picture;
    s.allocator.release_picture_callback = NestedDecode::release_picture;
    quolt::DecoderContext *a = nullptr;
    ASSERT_EQ(quolt_open(&a, &s), 0);
    EXPECT_GT(decode(a, a_units), 0);
    quolt_close(&a);
    EXPECT_GT(n.nested, 0) << "the nested decodes";
    quolt_close(&n.uncounted);
    const TraceSummary nested = read_trace(trace.path);
    ASSERT_TRUE(nested.exists);
    EXPECT_EQ(nested.fault, "");
    EXPECT_EQ(nested.submissions, alone.submissions);
    EXPECT_EQ(nested.runs, alone.runs);
    EXPECT_EQ(nested.events, alone.events);
}

// Four threads open decoders at the same moment, round after round: one
// buffer for the span (the sanitizer builds see a second one leak or race),
// and a whole trace of however many of them the last span held.
TEST(Trace, DecodersOpenedAtOnceOnSeveralThreads) {
    REQUIRE_TRACE_BUILD();
    Units units;
    QUOLT_REQUIRE_STREAM_UNITS("still-8.ivf", units);
    TraceFile trace;
    const int frames = submissions_alone(trace, units, 2, 1);
    ASSERT_GT(frames, 0);
    constexpr int n = 4;
    quolt_test::watchdog().arm("decoders opened at once with a trace", 600);
    for (int round = 0; round < 6; round++) {
        pthread_barrier_t barrier;
        pthread_barrier_init(&barrier, nullptr, n);
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < n; i++)
            threads.emplace_back([&] {
                pthread_barrier_wait(&barrier);
                if (!decode_stream(units, 2, 1)) failed++;
            });
        for (std::thread &t : threads) t.join();
        pthread_barrier_destroy(&barrier);
        ASSERT_EQ(failed.load(), 0);
        const TraceSummary s = read_trace(trace.path);
        ASSERT_TRUE(s.exists) << "round " << round;
        EXPECT_EQ(s.fault, "") << "round " << round;
        EXPECT_EQ(s.submissions % frames, 0) << "round " << round;
        EXPECT_GE(s.submissions, frames) << "round " << round;
        EXPECT_LE(s.submissions, n * frames) << "round " << round;
        unlink(trace.path.c_str());
    }
    quolt_test::watchdog().disarm();
}

// A decoder opened while the last one is closing, at random delays around
// its write: the final file holds it whole, alone or with the one that was
// closing, never its later events only.
TEST(Trace, ADecoderOpenedWhileTheLastOneCloses) {
    REQUIRE_TRACE_BUILD();
    Units a_units, b_units;
    QUOLT_REQUIRE_STREAM_UNITS("full-p8-8.ivf", a_units);
    QUOLT_REQUIRE_STREAM_UNITS("intra-8.ivf", b_units);
    TraceFile trace;
    const int a_frames = submissions_alone(trace, a_units, 4, 4);
    const int b_frames = submissions_alone(trace, b_units, 2, 2);
    ASSERT_GT(a_frames, 0);
    ASSERT_GT(b_frames, 0);
    quolt_test::SplitMix rng(seed());
    quolt_test::watchdog().arm("a decoder opened while another closes, with a trace", 600);
    for (int round = 0; round < 8; round++) {
        const int delay_us = rng.below(4000);
        SCOPED_TRACE("opened " + std::to_string(delay_us) + " us after the other began to close");
        std::atomic<bool> closing{false};
        bool a_ok = false, b_ok = false;
        std::thread a([&] {
            quolt::DecoderContext *c = open_quiet(4, 4);
            a_ok = c && decode(c, a_units) > 0;
            closing = true;
            if (c) quolt_close(&c);
        });
        std::thread b([&] {
            while (!closing) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            b_ok = decode_stream(b_units, 2, 2);
        });
        a.join();
        b.join();
        ASSERT_TRUE(a_ok && b_ok);
        const TraceSummary s = read_trace(trace.path);
        ASSERT_TRUE(s.exists);
        EXPECT_EQ(s.fault, "");
        EXPECT_TRUE(s.submissions == b_frames || s.submissions == a_frames + b_frames)
            << s.submissions << " frames, want " << b_frames << " or " << a_frames + b_frames;
        unlink(trace.path.c_str());
    }
    quolt_test::watchdog().disarm();
}

} // namespace
