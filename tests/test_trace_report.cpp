// The pipeline trace report over a small synthetic trace whose figures are
// worked out by hand: ready times from queuing and from the stores that
// satisfied each readiness check, waits and the part of them spent with a
// worker parked, per-worker time, the critical path and the CDF chain.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "trace_report.h"

namespace {

using namespace trace_report;

// Times in the fixture are in milliseconds; the trace counts nanoseconds.
std::string ms_lines(const char *text) {
    std::string out;
    for (const char *p = text; *p;) {
        const char *e = p;
        while (*e && *e != '\n') e++;
        std::string line(p, e);
        // Every token that ends in "ms" becomes nanoseconds.
        std::string conv;
        size_t i = 0;
        while (i < line.size()) {
            size_t j = line.find(' ', i);
            if (j == std::string::npos) j = line.size();
            std::string tok = line.substr(i, j - i);
            if (tok.size() > 2 && tok.compare(tok.size() - 2, 2, "ms") == 0)
                tok = std::to_string(std::stoull(tok.substr(0, tok.size() - 2)) * 1000000ull + 1000000000ull);
            conv += tok;
            if (j < line.size()) conv += ' ';
            i = j + 1;
        }
        out += conv + "\n";
        p = *e ? e + 1 : e;
    }
    return out;
}

bool parse_text(const std::string &text, Trace *t, std::string *error) {
    FILE *const f = fmemopen((void *)text.data(), text.size(), "r");
    if (!f) return false;
    const bool ok = parse(f, t, error);
    fclose(f);
    return ok;
}

// A frame submitted on the caller's thread, initialised on worker 0, its one
// tile's two entropy rows on worker 1, and the chain task of row 0 on worker
// 0 after a long park; row progress key a0, the frame's CDFs key b0.
const char kTrace[] =
    "# quolt-trace 1\n"
    "Q 1 0 0ms\n"
    "T 1 13 0 -1 0 -1 0ms 10ms\n"
    "K b0 0 8ms 6 0 0 1\n"
    "Q 2 1 5ms\n"
    "T 2 0 0 -1 0 0 20ms 50ms\n"
    "Q 3 2 50ms\n"
    "T 3 1 0 -1 0 0 50ms 60ms\n"
    "K a0 0 55ms 0 0 0 3\n"
    "Q 4 3 58ms\n"
    "D 4 a0 0 65ms\n"
    "T 4 2 0 0 0 1 70ms 170ms\n"
    "P a0 1 165ms 4\n"
    "Q 5 4 166ms\n"
    "D 5 a0 1 167ms\n"
    "T 5 2 0 0 1 1 170ms 260ms\n"
    "P b0 1 255ms 5\n"
    "Q 6 0 60ms\n"
    "W 0 100ms 295ms\n"
    "D 6 a0 1 296ms\n"
    "T 6 3 0 -1 0 0 300ms 310ms\n"
    "L 0 298ms 299ms\n"
    "U 0 300ms\n"
    "S 0 299ms 3 1\n";

TEST(TraceReport, SyntheticFrame) {
    Trace t;
    std::string error;
    ASSERT_TRUE(parse_text(ms_lines(kTrace), &t, &error)) << error;
    ASSERT_EQ(t.runs.size(), 6u);
    const Report r = analyse(&t);

    EXPECT_DOUBLE_EQ(r.span_ms, 310);
    EXPECT_EQ(r.workers, 2);
    EXPECT_EQ(r.frames, 1);
    EXPECT_DOUBLE_EQ(r.busy_ms, 30 + 10 + 100 + 90 + 10);
    EXPECT_DOUBLE_EQ(r.caller_ms, 10);

    // Init was queued at 5 and started at 20; the first row was ready at its
    // queuing (58, after the reset at 55), the second at its queuing (166,
    // after the store at 165); the chain task at the store of 165, and it
    // waited until 300, 130 ms of that while worker 0 was parked.
    EXPECT_DOUBLE_EQ(r.kinds[KIND_INIT].wait_ms, 15);
    EXPECT_DOUBLE_EQ(r.kinds[KIND_TILE_ENTROPY].wait_ms, 12 + 4);
    EXPECT_DOUBLE_EQ(r.kinds[KIND_ENTROPY_DONE].wait_ms, 135);
    EXPECT_DOUBLE_EQ(r.kinds[KIND_ENTROPY_DONE].idle_wait_ms, 130);
    EXPECT_DOUBLE_EQ(r.kinds[KIND_TILE_ENTROPY].busy_ms, 190);

    // The longest chain: submission, init, CDF init, both rows, each run as
    // early as the event it waited for allows (an event 2 ms before its
    // run's end counts 2 ms earlier): ends at 10, 35, 45, 143, 229. Each run
    // counts on the path up to the event the next one waited for.
    EXPECT_DOUBLE_EQ(r.critical_ms, 229);
    ASSERT_EQ(r.critical_path.size(), 5u);
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(r.critical_path[i], i + 1);
    EXPECT_DOUBLE_EQ(r.critical_kind_ms[KIND_SUBMIT], 5);      // to the queuing of init
    EXPECT_DOUBLE_EQ(r.critical_kind_ms[KIND_INIT], 30);
    EXPECT_DOUBLE_EQ(r.critical_kind_ms[KIND_INIT_CDF], 8);    // to the queuing of row 0
    EXPECT_DOUBLE_EQ(r.critical_kind_ms[KIND_TILE_ENTROPY], 96 + 90);

    // Workers: 1 ran the rows; 0 ran init, CDF init and the chain task,
    // parked 195 ms, held the mutex 1 ms after waiting 1 ms for it.
    ASSERT_EQ(r.per_worker.size(), 3u); // workers 0 and 1, then the caller
    const WorkerStats &w0 = r.per_worker[0], &w1 = r.per_worker[1];
    EXPECT_EQ(w0.worker, 0);
    EXPECT_EQ(w0.runs, 3);
    EXPECT_DOUBLE_EQ(w0.busy_ms, 50);
    EXPECT_DOUBLE_EQ(w0.parked_ms, 195);
    EXPECT_DOUBLE_EQ(w0.lock_wait_ms, 1);
    EXPECT_DOUBLE_EQ(w0.lock_hold_ms, 1);
    EXPECT_EQ(w0.wakeups, 1);
    EXPECT_EQ(w0.futile_wakeups, 0);
    EXPECT_EQ(w1.worker, 1);
    EXPECT_DOUBLE_EQ(w1.busy_ms, 190);
    EXPECT_EQ(r.per_worker[2].worker, -1);
    EXPECT_EQ(r.scans, 1);
    EXPECT_DOUBLE_EQ(r.scan_examined_mean, 3);

    // The frame's CDFs: ready for its CDF init at 50, saved at 255 by the
    // last row; the chain work is the CDF init and that tile's rows.
    ASSERT_EQ(r.cdf_chain.size(), 1u);
    EXPECT_DOUBLE_EQ(r.cdf_chain[0].in_ready_ms, 50);
    EXPECT_DOUBLE_EQ(r.cdf_chain[0].out_ms, 255);
    EXPECT_DOUBLE_EQ(r.cdf_chain[0].work_ms, 10 + 190);

    // The report prints without failing, with its optional parts.
    FILE *const sink = fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    print(r, sink, true, true);
    fclose(sink);
}

// A readiness check that read a store a moment before the store's own record
// still finds it, and a word that started afresh (a new frame in the same
// context) hides the stores of the frame before.
TEST(TraceReport, StoresBeforeAndAfterTheCheck) {
    const char text[] =
        "Q 1 0 0ms\n"
        "P a0 3 1ms 0\n"
        "K a0 0 10ms 0 1 0 0\n"
        "Q 2 0 11ms\n"
        "D 2 a0 1 20ms\n"
        "P a0 1 21ms 1\n"
        "T 1 2 1 0 0 0 12ms 21ms\n"
        "T 2 2 1 0 1 0 22ms 30ms\n";
    Trace t;
    std::string error;
    ASSERT_TRUE(parse_text(ms_lines(text), &t, &error)) << error;
    const Report r = analyse(&t);
    // Run 2 waited for the store of 21 (not the older 3 of another frame),
    // which its check saw at 20: ready at 20, and it follows run 1.
    EXPECT_DOUBLE_EQ(r.kinds[KIND_TILE_ENTROPY].wait_ms, 12 + 2);
    ASSERT_EQ(r.critical_path.size(), 2u);
    EXPECT_EQ(r.critical_path[0], 1u);
    EXPECT_EQ(r.critical_path[1], 2u);
}

// A submission that waits for its frame context (the key the frame's end
// stores, named as a frame end) is on the critical path through that wait,
// and the path without the delay line leaves the wait out.
TEST(TraceReport, DelayLine) {
    const char text[] =
        "Q 1 0 0ms\n"
        "T 1 13 0 -1 0 -1 0ms 1ms\n"
        "K c0 0 0ms 7 0 0 1\n"
        "Q 2 1 1ms\n"
        "T 2 2 0 0 0 0 2ms 50ms\n"
        "P c0 1 50ms 2\n"
        "Q 3 1 1ms\n"
        "D 3 c0 1 51ms\n"
        "T 3 13 1 -1 0 -1 51ms 52ms\n"
        "Q 4 3 52ms\n"
        "T 4 2 1 0 0 0 52ms 80ms\n";
    Trace t;
    std::string error;
    ASSERT_TRUE(parse_text(ms_lines(text), &t, &error)) << error;
    const Report r = analyse(&t);
    // Frame 0's row ends at 1 + 48 = 49 at best; the second submission
    // follows, then frame 1's row: 49 + 1 + 28.
    EXPECT_DOUBLE_EQ(r.critical_ms, 78);
    // Without the wait, frame 1 follows its submission at once: the longest
    // chain is frame 0's.
    EXPECT_DOUBLE_EQ(r.critical_no_delay_ms, 49);
}

// A decoder without worker threads (one thread: every run on the caller's
// thread) is reported as such: the caller's busy time against the span and
// as the work bound, and no scheduler mutex.
TEST(TraceReport, NoWorkers) {
    const char text[] =
        "# quolt-trace 1\n"
        "Q 1 0 0ms\n"
        "T 1 13 0 -1 0 -1 0ms 1ms\n"
        "Q 2 1 1ms\n"
        "T 2 4 0 0 0 -1 1ms 11ms\n"
        "Q 3 0 12ms\n"
        "T 3 13 1 -1 0 -1 12ms 13ms\n"
        "Q 4 3 13ms\n"
        "T 4 4 1 0 0 -1 13ms 26ms\n";
    Trace t;
    std::string error;
    ASSERT_TRUE(parse_text(ms_lines(text), &t, &error)) << error;
    const Report r = analyse(&t);
    EXPECT_EQ(r.workers, 0);
    EXPECT_EQ(r.frames, 2);
    EXPECT_DOUBLE_EQ(r.busy_ms, 0);
    EXPECT_DOUBLE_EQ(r.caller_ms, 25);

    char *buf = nullptr;
    size_t len = 0;
    FILE *const f = open_memstream(&buf, &len);
    ASSERT_NE(f, nullptr);
    print(r, f, false, false);
    fclose(f);
    const std::string text_out(buf, len);
    free(buf);
    const std::string first = text_out.substr(0, text_out.find('\n'));
    EXPECT_EQ(first, "span 26.00 ms, 2 frames, no workers: every run on the caller's thread, busy 25.00 ms (96% of the span)");
    EXPECT_NE(text_out.find("\nwork bound (the caller's busy time) 25.00 ms; critical path "), std::string::npos)
        << text_out;
    EXPECT_EQ(text_out.find("scheduler mutex"), std::string::npos) << text_out;
}

TEST(TraceReport, MalformedLineIsNamed) {
    Trace t;
    std::string error;
    EXPECT_FALSE(parse_text("Q 1 0 5\nT 1 2 x\n", &t, &error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

} // namespace
