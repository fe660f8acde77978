// Worker threads: they start with the instance, park when there is no work,
// take part in a flush, and end and are joined on close.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decode_frame.h"
#include "frame_types.h"
#include "internal.h"
#include "mem.h"
#include "picture.h"
#include "thread_task.h"
#include "support/decoder_fixture.h"
#include "support/pictures.h"
#include "support/stream_reader.h"
#include "support/watchdog.h"

using namespace quolt;
using quolt_test::CountingAllocator;
using quolt_test::no_release;
using quolt_test::picture_hash;

namespace {

// Waits (yielding, without a time limit of its own) until every worker has
// parked on the scheduler's condition variable.
void wait_all_parked(DecoderContext *c) {
    for (;;) {
        pthread_mutex_lock(&c->scheduler.lock);
        unsigned parked = 0;
        for (unsigned i = 0; i < c->n_workers; i++) parked += c->workers[i].thread_state.parked;
        pthread_mutex_unlock(&c->scheduler.lock);
        if (parked == c->n_workers) return;
        sched_yield();
    }
}

TEST(Workers, StartParkFlushAndJoin) {
    const int configs[][2] = {{2, 1}, {2, 0}, {4, 0}, {5, 1}, {5, 0}, {6, 3}};
    for (const auto &cfg : configs) {
        const int n = cfg[0], delay = cfg[1];
        SCOPED_TRACE(testing::Message() << n << " threads, delay " << delay);
        DecoderContext *c = quolt_test::open_quiet(n, delay);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->n_workers, (unsigned)n);
        EXPECT_EQ(c->scheduler.initialised, 1);
        EXPECT_EQ(c->scheduler.frame_cursor, c->n_frame_contexts);
        EXPECT_EQ(c->scheduler.reset_request.load(), ~0u);
        for (unsigned i = 0; i < c->n_workers; i++) {
            EXPECT_TRUE(c->workers[i].thread_state.started);
            EXPECT_EQ(c->workers[i].thread_state.scheduler_ptr, &c->scheduler);
        }
        for (unsigned i = 0; i < c->n_frame_contexts; i++)
            EXPECT_EQ(c->frame_contexts[i].task_thread.scheduler_ptr, &c->scheduler);
        EXPECT_EQ(c->delayed_out != nullptr, c->n_frame_contexts > 1);
        wait_all_parked(c);
        // A wake-up with nothing to do: the workers look and park again.
        quolt_task_wake_workers(&c->scheduler, n);
        wait_all_parked(c);
        // Flush waits for every worker to park; afterwards the scheduler
        // is back at its start state and the workers are still there.
        quolt_flush(c);
        EXPECT_EQ(c->flush_word.load(), 0);
        EXPECT_EQ(c->scheduler.first_frame.load(), 0u);
        EXPECT_EQ(c->scheduler.frame_cursor, c->n_frame_contexts);
        EXPECT_EQ(c->scheduler.reset_request.load(), ~0u);
        EXPECT_EQ(c->next_delayed, 0u);
        quolt_flush(c);
        wait_all_parked(c);
        quolt_close(&c); // joins every worker
        EXPECT_EQ(c, nullptr);
    }
}

// Workers that are woken while a flush is under way park again instead of
// looking for work, and a flush issued right after open (workers possibly not
// yet parked) still returns.
TEST(Workers, FlushRightAfterOpen) {
    for (int i = 0; i < 20; i++) {
        DecoderContext *c = quolt_test::open_quiet(3, 2);
        ASSERT_NE(c, nullptr);
        quolt_flush(c);
        quolt_close(&c);
    }
}

// A frame context's second frame of the same size allocates nothing: frame
// init (the task arrays' companions, the frame-threading block records and
// coefficients, the maps and line buffers) and the task creation of both
// passes reuse what the first frame left, so an allocation that fails now
// is never reached. The workers are held off by a flush meanwhile.
TEST(Tasks, SecondFrameOfTheSameSizeAllocatesNothing) {
    DecoderContext *c = quolt_test::open_quiet(2, 2);
    ASSERT_NE(c, nullptr);
    c->flush_word.store(1);
    wait_all_parked(c);
    FrameDecodeContext *const f = &c->frame_contexts[0];
    FrameTaskState *const ft = &f->task_thread;
    SequenceHeader seq;
    FrameHeader hdr;
    memset((void *)&seq, 0, sizeof(seq));
    memset((void *)&hdr, 0, sizeof(hdr));
    seq.chroma_layout = QUOLT_CHROMA_LAYOUT_420;
    seq.enable_cdef = 1;
    hdr.frame_width[0] = hdr.frame_width[1] = 256;
    hdr.frame_height = 256;
    hdr.tiling_params.tile_cols = 2;
    hdr.tiling_params.tile_rows = 1;
    const uint16_t col_start[3] = {0, 2, 4}, row_start[2] = {0, 4};
    memcpy(hdr.tiling_params.col_start_sb, col_start, sizeof(col_start));
    memcpy(hdr.tiling_params.row_start_sb, row_start, sizeof(row_start));
    f->seq_hdr = &seq;
    f->frame_hdr = &hdr;
    f->cur.chroma_layout = QUOLT_CHROMA_LAYOUT_420;
    quolt_test::set_frame_geometry_256(f);
    f->cur.stride[0] = f->upscaled_pic.p.stride[0] = 320;
    f->cur.stride[1] = f->upscaled_pic.p.stride[1] = 160;
    auto one_frame = [&]() {
        ASSERT_EQ(quolt_decode_frame_init(f), 0);
        ASSERT_EQ(quolt_task_create_tile_sbrow(f, 1), 0);
        ASSERT_EQ(quolt_task_create_tile_sbrow(f, 2), 0);
        // What the workers would merge: dropped, the frame is not decoded.
        ft->pending_head = ft->pending_tail = nullptr;
        ft->pending_merge.store(0);
    };
    one_frame();
    const void *const before[] = {ft->tasks, ft->tile_tasks[0], ft->row_done_bits, f->tile_states,
                                  f->above_ctx, f->block_records, f->coded_block_info,
                                  f->coefficients, f->lf_masks, f->lf_level_map, f->lr_units,
                                  f->lowest_rows, f->cdef_line_buf, f->lpf_line_buf,
                                  f->ipred_edge_buf, f->tile_edge_tx};
    for (const void *p : before) ASSERT_NE(p, nullptr);
    quolt_mem_fail_countdown.store(1); // the next allocation would fail
    one_frame();
    EXPECT_EQ(quolt_mem_fail_countdown.load(), 1) << "the second frame allocated";
    quolt_mem_fail_countdown.store(0);
    const void *const after[] = {ft->tasks, ft->tile_tasks[0], ft->row_done_bits, f->tile_states,
                                 f->above_ctx, f->block_records, f->coded_block_info,
                                 f->coefficients, f->lf_masks, f->lf_level_map, f->lr_units,
                                 f->lowest_rows, f->cdef_line_buf, f->lpf_line_buf,
                                 f->ipred_edge_buf, f->tile_edge_tx};
    for (size_t i = 0; i < sizeof(before) / sizeof(before[0]); i++) EXPECT_EQ(after[i], before[i]) << i;
    f->seq_hdr = nullptr;
    f->frame_hdr = nullptr;
    c->flush_word.store(0);
    quolt_close(&c);
}

} // namespace

// ---------------------------------------------------------------------------
// Whole streams on the workers: flushes between temporal units, closing with
// frames in flight, and failing frames.

namespace {

using Chunks = std::vector<std::vector<uint8_t>>;

// Errors of quolt_send_data are recorded as the error minus this.
const int kSendError = 1000;

// What a decode yielded, in output order: picture hashes and errors (as
// negative numbers in the same sequence).
using Output = std::vector<int64_t>;


void collect(DecoderContext *c, Output *out) {
    for (;;) {
        Picture p;
        memset(&p, 0, sizeof(p));
        const int res = quolt_get_picture(c, &p);
        if (res == -EAGAIN) return;
        if (res < 0) {
            out->push_back(res);
            continue;
        }
        out->push_back((int64_t)(picture_hash(p) >> 1));
        quolt_picture_unref(&p);
    }
}

// Sends one temporal unit (its bytes stay the caller's) and, when `get` is
// set, takes every picture it makes available. Errors of quolt_send_data go
// into the output too.
void send_tu(DecoderContext *c, const std::vector<uint8_t> &tu, Output *out, bool get = true) {
    DataBuffer buf;
    memset(&buf, 0, sizeof(buf));
    ASSERT_EQ(quolt_data_wrap(&buf, tu.data(), tu.size(), no_release, nullptr), 0);
    while (buf.sz) {
        const int res = quolt_send_data(c, &buf);
        if (res < 0 && res != -EAGAIN) {
            out->push_back(res - kSendError);
            break;
        }
        if (res == -EAGAIN || get) {
            // Output is pending (or wanted): take what is there.
            Picture p;
            memset(&p, 0, sizeof(p));
            const int r = quolt_get_picture(c, &p);
            if (r == 0) {
                out->push_back((int64_t)(picture_hash(p) >> 1));
                quolt_picture_unref(&p);
            } else if (r != -EAGAIN) {
                out->push_back(r);
            }
            if (get) collect(c, out);
        }
    }
    quolt_data_unref(&buf);
}

Output decode_all(DecoderContext *c, const Chunks &tus) {
    Output out;
    for (const auto &tu : tus) send_tu(c, tu, &out);
    collect(c, &out);
    return out;
}

struct Config {
    int threads, delay;
};
const Config kConfigs[] = {{2, 1}, {4, 2}, {8, 3}, {13, 0}};

DecoderContext *open_stream_decoder(const Config &cfg, CountingAllocator *alloc = nullptr) {
    DecoderSettings s;
    quolt_default_settings(&s);
    s.n_threads = cfg.threads;
    s.max_frame_delay = cfg.delay;
    s.log_sink.log_callback = nullptr;
    if (alloc) {
        s.allocator.opaque = alloc;
        s.allocator.alloc_picture_callback = CountingAllocator::alloc;
        s.allocator.release_picture_callback = CountingAllocator::release;
    }
    DecoderContext *c = nullptr;
    EXPECT_EQ(quolt_open(&c, &s), 0);
    return c;
}

const char *const kStreams[] = {"intra-nofilter-8.ivf", "intra-nofilter-10.ivf"};

// After a flush at any point of a stream, the whole stream decodes again to
// the same pictures as on one thread.
TEST(ThreadedStreams, FlushAfterEachTemporalUnit) {
    for (const char *file : kStreams) {
        Chunks tus;
        QUOLT_REQUIRE_STREAM(file, tus);
        DecoderContext *ref = open_stream_decoder({1, 1});
        const Output want = decode_all(ref, tus);
        quolt_close(&ref);
        ASSERT_FALSE(want.empty());
        for (const Config &cfg : kConfigs) {
            DecoderContext *c = open_stream_decoder(cfg);
            ASSERT_NE(c, nullptr);
            for (size_t k = 0; k < tus.size(); k++) {
                SCOPED_TRACE(testing::Message() << file << ", " << cfg.threads << " threads, delay "
                                                << cfg.delay << ", flush after unit " << k);
                Output ignored;
                // Half the time the pictures are left undrained in flight.
                for (size_t i = 0; i <= k; i++) send_tu(c, tus[i], &ignored, k & 1);
                quolt_flush(c);
                EXPECT_EQ(decode_all(c, tus), want);
                quolt_flush(c);
            }
            quolt_close(&c);
        }
    }
}

// Closing with frames still being decoded ends every task and releases every
// picture.
TEST(ThreadedStreams, CloseWithFramesInFlight) {
    Chunks tus;
    QUOLT_REQUIRE_STREAM("intra-nofilter-8.ivf", tus);
    for (const Config &cfg : kConfigs) {
        for (size_t k = 1; k <= tus.size(); k++) {
            SCOPED_TRACE(testing::Message() << cfg.threads << " threads, delay " << cfg.delay
                                            << ", " << k << " units sent");
            CountingAllocator alloc;
            DecoderContext *c = open_stream_decoder(cfg, &alloc);
            ASSERT_NE(c, nullptr);
            Output ignored;
            for (size_t i = 0; i < k; i++) send_tu(c, tus[i], &ignored, false);
            quolt_close(&c);
            EXPECT_EQ(alloc.live.load(), 0);
        }
    }
}

// Cuts the first frame (or tile-group) OBU of a temporal unit to a quarter of
// its payload, so the frame's tile data runs out and the frame fails.
std::vector<uint8_t> damage_tile_data(const std::vector<uint8_t> &tu) {
    size_t pos = 0;
    while (pos < tu.size()) {
        const int type = (tu[pos] >> 3) & 15;
        const int ext = (tu[pos] >> 2) & 1;
        size_t p = pos + 1 + (size_t)ext, size = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t b = tu[p++];
            size |= (size_t)(b & 127) << shift;
            if (!(b & 128)) break;
        }
        if (type == 6 || type == 4) { // frame, tile group
            const size_t keep = size / 4;
            std::vector<uint8_t> out(tu.begin(), tu.begin() + (long)pos + 1 + ext);
            size_t v = keep;
            do {
                uint8_t b = v & 127;
                v >>= 7;
                if (v) b |= 128;
                out.push_back(b);
            } while (v);
            out.insert(out.end(), tu.begin() + (long)p, tu.begin() + (long)(p + keep));
            out.insert(out.end(), tu.begin() + (long)(p + size), tu.end());
            return out;
        }
        pos = p + size;
    }
    return tu;
}

// A frame whose tiles fail, in the middle of a threaded stream: every
// failure is reported once, by quolt_get_picture, and every other picture is
// the one a single-threaded decoder yields for the same damaged stream.
TEST(ThreadedStreams, FailedFrameIsReportedOnceAndTheStreamGoesOn) {
    Chunks tus;
    QUOLT_REQUIRE_STREAM("intra-nofilter-8.ivf", tus);
    DecoderContext *ref = open_stream_decoder({1, 1});
    const Output clean = decode_all(ref, tus);
    quolt_close(&ref);
    for (size_t k = 1; k + 1 < tus.size(); k++) {
        Chunks bad = tus;
        bad[k] = damage_tile_data(tus[k]);
        DecoderContext *one = open_stream_decoder({1, 1});
        Output want = decode_all(one, bad);
        quolt_close(&one);
        // One frame context: the failure comes back from quolt_send_data.
        ASSERT_EQ(std::count(want.begin(), want.end(), -EINVAL - kSendError), 1) << "unit " << k;
        const Output single = want;
        // The frames before the damaged one are unaffected, and the stream
        // recovers: the last picture is the clean stream's.
        ASSERT_TRUE(std::equal(want.begin(), want.begin() + (long)k, clean.begin()));
        ASSERT_EQ(want.back(), clean.back());
        // Several frame contexts: the same failure, reported by
        // quolt_get_picture instead.
        std::replace(want.begin(), want.end(), (int64_t)(-EINVAL - kSendError), (int64_t)-EINVAL);
        for (const Config &cfg : kConfigs) {
            SCOPED_TRACE(testing::Message() << cfg.threads << " threads, delay " << cfg.delay
                                            << ", unit " << k << " damaged");
            CountingAllocator alloc;
            DecoderContext *c = open_stream_decoder(cfg, &alloc);
            EXPECT_EQ(decode_all(c, bad), cfg.delay == 1 ? single : want);
            quolt_close(&c);
            EXPECT_EQ(alloc.live.load(), 0);
        }
    }
}

// The call loop of a player that drains in the middle of the stream: each
// unit is sent (on EAGAIN one quolt_get_picture, then the same data again),
// then quolt_get_picture is called twice, so the second call drains the
// frames in flight while the stream goes on; at the end quolt_get_picture
// is called until nothing is left.
Output decode_draining(DecoderContext *c, const Chunks &chunks) {
    Output out;
    // The scheduler scans the frames in flight from its oldest one on; the
    // frames go into the frame contexts in next_delayed order, so that is
    // where the oldest one must stay whatever the calls drain.
    bool order_kept = true;
    auto check_order = [&] {
        if (c->n_frame_contexts > 1 && c->scheduler.first_frame.load() != c->next_delayed)
            order_kept = false;
    };
    auto get = [&] {
        Picture p;
        memset(&p, 0, sizeof(p));
        const int res = quolt_get_picture(c, &p);
        if (res == 0) {
            out.push_back((int64_t)(picture_hash(p) >> 1));
            quolt_picture_unref(&p);
        } else if (res != -EAGAIN) {
            out.push_back(res);
        }
        check_order();
        return res;
    };
    for (const auto &chunk : chunks) {
        DataBuffer buf;
        memset(&buf, 0, sizeof(buf));
        EXPECT_EQ(quolt_data_wrap(&buf, chunk.data(), chunk.size(), no_release, nullptr), 0);
        while (buf.sz) {
            const int res = quolt_send_data(c, &buf);
            check_order();
            if (res == -EAGAIN) {
                get();
            } else if (res < 0) {
                out.push_back(res - kSendError);
                break;
            }
        }
        quolt_data_unref(&buf);
        get();
        get();
    }
    while (get() != -EAGAIN) {
    }
    EXPECT_TRUE(order_kept) << "the scheduler's first frame left the context of the oldest frame";
    return out;
}

// The settings a manifest entry's MD5 needs, given as options of the
// decoding tool.
void apply_manifest_options(const char *options, DecoderSettings *s) {
    const char *p = options;
    char name[32];
    int value, used;
    while (sscanf(p, " --%31s %d%n", name, &value, &used) == 2) {
        if (!strcmp(name, "alllayers")) s->output_all_layers = value;
        else if (!strcmp(name, "filmgrain")) s->apply_film_grain = value;
        else if (!strcmp(name, "oppoint")) s->operating_point = value;
        else ADD_FAILURE() << "unknown manifest option --" << name;
        p += used;
    }
}

// The conformance streams but the 1080p bench streams, which the
// conformance targets decode on the workers already and which would take
// minutes here under the sanitizers.
std::vector<ManifestEntry> drain_streams() {
    std::vector<ManifestEntry> out;
    ManifestEntry *entries = nullptr;
    const int n = quolt_manifest_read(quolt_test::conformance_path("manifest.tsv").c_str(), &entries);
    for (int i = 0; i < n; i++)
        if (!strstr(entries[i].features, "bench")) out.push_back(entries[i]);
    free(entries);
    return out;
}

class DrainMidStream : public testing::TestWithParam<ManifestEntry> {};

// A conformance stream drained after each unit (each OBU of an Annex B
// stream), with hidden frames output or not: several frame contexts give the
// pictures one thread gives, and no configuration hangs (a decode that does
// not finish aborts the suite through the watchdog). A stream without hidden
// frames decodes the same with them on, so it runs once.
TEST_P(DrainMidStream, SameOutputAsOneThread) {
    const ManifestEntry &m = GetParam();
    Chunks chunks;
    ASSERT_TRUE(quolt_test::load_conformance_chunks(m.file, &chunks)) << m.file;
    const Config configs[] = {{2, 2}, {4, 4}};
    Output without_hidden;
    for (const int hidden : {0, 1}) {
        DecoderSettings s;
        quolt_default_settings(&s);
        s.log_sink.log_callback = nullptr;
        s.output_hidden_frames = hidden;
        if (strcmp(m.options, "-")) apply_manifest_options(m.options, &s);
        s.n_threads = 1;
        s.max_frame_delay = 1;
        const std::string base = std::string(m.name) + ", hidden frames " + std::to_string(hidden);
        DecoderContext *one = nullptr;
        ASSERT_EQ(quolt_open(&one, &s), 0);
        quolt_test::watchdog().arm(base + ", 1 thread", 120);
        const Output want = decode_draining(one, chunks);
        quolt_test::watchdog().disarm();
        quolt_close(&one);
        ASSERT_FALSE(want.empty()) << base;
        if (hidden && want == without_hidden) break;
        without_hidden = want;
        for (const Config &cfg : configs) {
            const std::string what = base + ", " + std::to_string(cfg.threads) + " threads, delay " +
                                     std::to_string(cfg.delay);
            SCOPED_TRACE(what);
            s.n_threads = cfg.threads;
            s.max_frame_delay = cfg.delay;
            DecoderContext *c = nullptr;
            ASSERT_EQ(quolt_open(&c, &s), 0);
            quolt_test::watchdog().arm(what, 120);
            EXPECT_EQ(decode_draining(c, chunks), want);
            quolt_test::watchdog().disarm();
            quolt_close(&c);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Conformance, DrainMidStream, testing::ValuesIn(drain_streams()),
                         [](const testing::TestParamInfo<ManifestEntry> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return name;
                         });
// Without the conformance folder there is nothing to instantiate.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DrainMidStream);

} // namespace

// ---------------------------------------------------------------------------
// Film grain on the workers.

namespace {

// A picture of random samples whose frame header carries grain on every
// plane.
void grain_source(DecoderContext *c, const int w, const int h, const int bpc, const uint32_t seed,
                  ThreadPicture *out) {
    quolt_test::TestHeaders hd;
    ASSERT_EQ(hd.create(w, h, QUOLT_CHROMA_LAYOUT_420, bpc), 0);
    quolt::FilmGrainParams *const g = &hd.frame->film_grain_params;
    g->grain_seed = seed;
    g->num_y_points = 2;
    g->point_y[0][0] = 0, g->point_y[0][1] = 40;
    g->point_y[1][0] = 255, g->point_y[1][1] = 90;
    for (int uv = 0; uv < 2; uv++) {
        g->num_uv_points[uv] = 1;
        g->point_uv[uv][0][0] = 128, g->point_uv[uv][0][1] = 60;
        g->uv_mult[uv] = 100, g->uv_luma_mult[uv] = 60, g->uv_offset[uv] = 10;
    }
    g->scaling_shift = 9;
    g->ar_coeff_lag = 2;
    for (int i = 0; i < 24; i++) g->ar_coeffs_y[i] = (int8_t)((int)(seed * 7 + (unsigned)i * 13) % 19 - 9);
    g->ar_coeff_shift = 7;
    g->overlap_flag = 1;
    ASSERT_EQ(quolt_test::make_picture(c, hd, out), 0);
    hd.release();
    srand(seed);
    for (int pl = 0; pl < 3; pl++) {
        const int pw = pl ? (w + 1) >> 1 : w, ph = pl ? (h + 1) >> 1 : h;
        for (int y = 0; y < ph; y++) {
            uint8_t *row = (uint8_t *)out->p.data[pl] + (ptrdiff_t)y * out->p.stride[pl > 0];
            for (int x = 0; x < pw; x++) {
                if (bpc == 8) row[x] = (uint8_t)rand();
                else ((uint16_t *)row)[x] = (uint16_t)(rand() & ((1 << bpc) - 1));
            }
        }
    }
}

// The workers' strips add up to the grain one thread applies, for heights
// with one strip, a partial last strip and the 34 strips of a 1080-row
// picture.
TEST(DelayedGrain, WorkersApplyTheSameGrainAsOneThread) {
    DecoderContext *one = quolt_test::open_quiet(1, 1);
    DecoderContext *many = quolt_test::open_quiet(8, 1);
    ASSERT_TRUE(one && many);
    const struct { int w, h, bpc; } cases[] = {{64, 20, 8}, {200, 97, 10}, {320, 1080, 8}, {96, 1080, 12}};
    uint32_t seed = 5;
    for (const auto &pc : cases) {
        for (int rep = 0; rep < 3; rep++, seed++) {
            SCOPED_TRACE(testing::Message() << pc.w << "x" << pc.h << ", " << pc.bpc << " bits");
            ThreadPicture src;
            memset((void *)&src, 0, sizeof(src));
            grain_source(one, pc.w, pc.h, pc.bpc, seed, &src);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            Picture a, b;
            memset(&a, 0, sizeof(a));
            memset(&b, 0, sizeof(b));
            ASSERT_EQ(quolt_apply_grain(one, &a, &src.p), 0);
            ASSERT_EQ(quolt_apply_grain(many, &b, &src.p), 0);
            EXPECT_EQ(picture_hash(a), picture_hash(b));
            EXPECT_NE(picture_hash(a), picture_hash(src.p));
            EXPECT_FALSE(many->scheduler.grain_job.active);
            quolt_picture_unref(&a);
            quolt_picture_unref(&b);
            quolt_thread_picture_unref(&src);
        }
    }
    quolt_close(&one);
    quolt_close(&many);
}

} // namespace

// ---------------------------------------------------------------------------
// The count of finished rows.

namespace {

// Runs that end inside a word, at a word end or after the last word, and
// counts that start past words already known to be full. Bits after the
// first clear one never lengthen the run.
TEST(FinishedRows, LeadingRunOfSetBits) {
    const struct {
        std::vector<unsigned> words;
        int from, want;
    } cases[] = {
        {{0u}, 0, 0},
        {{1u}, 0, 1},
        {{5u}, 0, 1},
        {{0x7FFFFFFFu}, 0, 31},
        {{~0u}, 0, 32},
        {{~0u, 0u}, 0, 32},
        {{~0u, 0xFFFFFFFEu}, 0, 32},
        {{~0u, 0xFFu}, 0, 40},
        {{0xFFFFFFF7u, ~0u}, 0, 3},
        {{~0u, ~0u, 3u}, 1, 66},
        {{~0u, ~0u, ~0u}, 2, 96},
        {{~0u, ~0u, 0x80000000u}, 2, 64},
    };
    for (const auto &k : cases) {
        std::vector<std::atomic<unsigned>> words(k.words.size());
        for (size_t i = 0; i < words.size(); i++) words[i].store(k.words[i]);
        EXPECT_EQ(quolt_leading_set_bits(words.data(), (int)words.size(), k.from), k.want)
            << "from word " << k.from << ", first word " << std::hex << k.words[0];
    }
}

// Eight workers finish the rows of a frame at once, as row chains do: each
// sets its row's bit, then counts the leading run under the row lock,
// starting from the count published last. Every count is a run of rows that
// had finished, never less than the one before, and the last is every row.
// (Read twice, a word could fill between the test and the count of its
// trailing ones, which then received 0: clang's UndefinedBehaviorSanitizer
// reports that in most runs of this test.)
TEST(FinishedRows, ManyWorkersFinishingAtOnce) {
    const int rows = 223, n_words = (rows + 31) / 32, n_workers = 8;
    std::vector<std::atomic<unsigned>> bits(n_words);
    std::atomic<int> next_row{0}, bad{0};
    pthread_mutex_t row_lock = PTHREAD_MUTEX_INITIALIZER;
    int published = 0;
    auto worker = [&] {
        for (int row; (row = next_row.fetch_add(1)) < rows;) {
            bits[row >> 5].fetch_or(1u << (row & 31));
            pthread_mutex_lock(&row_lock);
            const int n = quolt_leading_set_bits(bits.data(), n_words, published >> 5);
            if (n < published || n > rows) bad++;
            for (int r = published; r < n && r < rows; r++)
                if (!((bits[r >> 5].load() >> (r & 31)) & 1)) bad++;
            published = n;
            pthread_mutex_unlock(&row_lock);
        }
    };
    for (int round = 0; round < 200; round++) {
        for (auto &w : bits) w.store(0);
        next_row.store(0);
        published = 0;
        std::vector<std::thread> workers;
        for (int i = 0; i < n_workers; i++) workers.emplace_back(worker);
        for (auto &w : workers) w.join();
        ASSERT_EQ(bad.load(), 0) << "round " << round;
        ASSERT_EQ(published, rows) << "round " << round;
    }
}

// A tall still picture of 223 superblock rows of almost no work, whose tile
// data is damaged: with eight workers and one frame context the row chains
// finish together, and every run fails the same way one thread does.
TEST(FinishedRows, TallDamagedStillOnEightWorkers) {
    Chunks tus;
    const std::string path = std::string(QUOLT_SHARED_DIR) + "/repro/tall-still-2x14237.ivf";
    if (!quolt_test::load_stream_chunks(path, &tus)) GTEST_SKIP() << path << " is not available";
    DecoderContext *one = open_stream_decoder({1, 1});
    const Output want = decode_all(one, tus);
    quolt_close(&one);
    ASSERT_FALSE(want.empty());
    for (int run = 0; run < 100; run++) {
        DecoderContext *c = open_stream_decoder({8, 1});
        ASSERT_NE(c, nullptr);
        quolt_test::watchdog().arm("tall still picture, 8 threads, run " + std::to_string(run), 120);
        EXPECT_EQ(decode_all(c, tus), want) << "run " << run;
        quolt_test::watchdog().disarm();
        quolt_close(&c);
    }
}

} // namespace
