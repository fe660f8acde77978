// Sending data and getting pictures: the send/get protocol, queued input,
// output slots, spatial-layer selection, draining of frame contexts, saved
// errors and their properties, film grain on output and the small exports.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data.h"
#include "frame_types.h"
#include "picture.h"
#include "support/decoder_fixture.h"
#include "support/pictures.h"
#include "support/stream_reader.h"

using quolt::DataBuffer;
using quolt::DataProps;
using quolt::DecoderSettings;
using quolt_test::TestHeaders;
using quolt_test::make_picture;

using quolt_test::check_message;

namespace {


// A temporal delimiter OBU with a size field.
const uint8_t temporal_delimiter[2] = {0x12, 0x00};

struct Counter {
    int n = 0;
    static void release(const uint8_t *, void *cookie) { ((Counter *)cookie)->n++; }
};

struct Decoder {
    quolt::DecoderContext *c = nullptr;
    TestHeaders h;
    explicit Decoder(const int n_threads = 1, const int max_frame_delay = 0,
                     const std::function<void(DecoderSettings &)> &change = {}) {
        DecoderSettings s;
        quolt_default_settings(&s);
        s.n_threads = n_threads;
        s.max_frame_delay = max_frame_delay;
        if (change) change(s);
        EXPECT_EQ(quolt_open(&c, &s), 0);
        EXPECT_EQ(h.create(16, 16, QUOLT_CHROMA_LAYOUT_420, 8), 0);
    }
    ~Decoder() {
        h.release();
        quolt_close(&c);
    }
    // A decoded picture in `slot`, as frame submission would leave it, with
    // a frame header of its own that starts as a copy of h.frame.
    void put(ThreadPicture *const slot, const int spatial_id = 0, const unsigned event_bits = 0) {
        TestHeaders own;
        ASSERT_EQ(own.create(16, 16, QUOLT_CHROMA_LAYOUT_420, 8), 0);
        memcpy((void *)own.frame, (const void *)h.frame, sizeof(*own.frame));
        own.frame->spatial_id = spatial_id;
        ASSERT_EQ(make_picture(c, own, slot), 0);
        own.release();
        slot->event_bits = event_bits;
    }
};

void wrap(DataBuffer *const buf, Counter *const counter) {
    ASSERT_EQ(quolt_data_wrap(buf, temporal_delimiter, 2, Counter::release, counter), 0);
}

TEST(SendGet, GetPictureRightAfterOpenNeedsData) {
    for (const int threads : {1, 3}) {
        Decoder d(threads, 2);
        quolt::Picture p = {};
        EXPECT_EQ(quolt_get_picture(d.c, &p), -EAGAIN);
        EXPECT_EQ(quolt_get_picture(d.c, &p), -EAGAIN);  // drains nothing
        EXPECT_EQ(p.data[0], nullptr);
    }
}

TEST(SendGet, ArgumentChecks) {
    Decoder d;
    DataBuffer buf = {};
    quolt::Picture pic = {};
    unsigned flags;
    DataProps props;
    quolt_data_props_set_defaults(&props);
    struct Case { std::function<int()> call; const char *condition, *function; };
    const Case cases[] = {
        {[&] { return quolt_send_data(nullptr, &buf); }, "c != NULL", "quolt_send_data"},
        {[&] { return quolt_send_data(d.c, nullptr); }, "in != NULL", "quolt_send_data"},
        {[&] { buf.data = temporal_delimiter; buf.sz = 0; return quolt_send_data(d.c, &buf); },
         "in->data == NULL || in->sz", "quolt_send_data"},
        {[&] { buf.data = nullptr; buf.sz = 5; return quolt_send_data(d.c, &buf); },
         "in->data != NULL || in->sz == 0", "quolt_send_data"},
        {[&] { return quolt_get_picture(nullptr, &pic); }, "c != NULL", "quolt_get_picture"},
        {[&] { return quolt_get_picture(d.c, nullptr); }, "out != NULL", "quolt_get_picture"},
        {[&] { return quolt_apply_grain(nullptr, &pic, &pic); }, "c != NULL", "quolt_apply_grain"},
        {[&] { return quolt_apply_grain(d.c, nullptr, &pic); }, "out != NULL", "quolt_apply_grain"},
        {[&] { return quolt_apply_grain(d.c, &pic, nullptr); }, "in != NULL", "quolt_apply_grain"},
        {[&] { return quolt_parse_sequence_header(nullptr, temporal_delimiter, 2); },
         "out != NULL", "quolt_parse_sequence_header"},
        {[&] { return quolt_get_event_flags(nullptr, &flags); }, "c != NULL", "quolt_get_event_flags"},
        {[&] { return quolt_get_event_flags(d.c, nullptr); }, "flags != NULL", "quolt_get_event_flags"},
        {[&] { return quolt_get_decode_error_data_props(nullptr, &props); }, "c != NULL",
         "quolt_get_decode_error_data_props"},
        {[&] { return quolt_get_decode_error_data_props(d.c, nullptr); }, "out != NULL",
         "quolt_get_decode_error_data_props"},
    };
    for (const Case &k : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(k.call(), -EINVAL) << k.condition;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), check_message(k.condition, k.function));
    }
}

TEST(SendGet, SendTakesTheBufferOnSuccess) {
    Decoder d;
    Counter bytes;
    DataBuffer buf;
    wrap(&buf, &bytes);
    d.c->drain = 1;
    ASSERT_EQ(quolt_send_data(d.c, &buf), 0);
    EXPECT_EQ(buf.data, nullptr);
    EXPECT_EQ(buf.ref, nullptr);
    EXPECT_EQ(bytes.n, 1);  // parsed to the end and released
    EXPECT_EQ(d.c->in.data, nullptr);
    EXPECT_EQ(d.c->drain, 0);
}

TEST(SendGet, EmptyBufferIsTakenWithItsUserData) {
    Decoder d;
    Counter user;
    DataBuffer buf;
    memset(&buf, 0, sizeof(buf));
    quolt_data_props_set_defaults(&buf.props);
    ASSERT_EQ(quolt_data_wrap_user_data(&buf, nullptr, Counter::release, &user), 0);
    d.c->drain = 1;
    ASSERT_EQ(quolt_send_data(d.c, &buf), 0);
    EXPECT_EQ(user.n, 1);
    EXPECT_EQ(buf.props.user_data.ref, nullptr);
    EXPECT_EQ(d.c->in.props.user_data.ref, nullptr);
    EXPECT_EQ(d.c->drain, 1);  // no data: the drain state stays
}

TEST(SendGet, SecondSendWaitsForPendingOutput) {
    Decoder d;
    d.put(&d.c->out);
    void *const planes = d.c->out.p.data[0];
    Counter first, second;
    DataBuffer a, b;
    wrap(&a, &first);
    wrap(&b, &second);
    // A picture is pending: the input is queued unparsed and taken.
    ASSERT_EQ(quolt_send_data(d.c, &a), 0);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_NE(d.c->in.data, nullptr);
    EXPECT_EQ(first.n, 0);
    // Earlier input still queued: refused, the caller keeps its buffer.
    EXPECT_EQ(quolt_send_data(d.c, &b), -EAGAIN);
    EXPECT_EQ(b.data, temporal_delimiter);
    EXPECT_EQ(b.ref->ref_count.load(), 1);
    quolt::Picture p = {};
    ASSERT_EQ(quolt_get_picture(d.c, &p), 0);
    EXPECT_EQ(p.data[0], planes);
    // A full picture is refused.
    testing::internal::CaptureStderr();
    EXPECT_EQ(quolt_get_picture(d.c, &p), -EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              check_message("out->data[0] == NULL", "quolt_get_picture"));
    quolt_picture_unref(&p);
    EXPECT_EQ(quolt_get_picture(d.c, &p), -EAGAIN);  // parses the queued input
    EXPECT_EQ(first.n, 1);
    ASSERT_EQ(quolt_send_data(d.c, &b), 0);
    EXPECT_EQ(second.n, 1);
}

TEST(SendGet, SavedErrorIsReportedOnceWithItsProps) {
    Decoder d;
    Counter user, old_user;
    d.c->cached_error = -EINVAL;
    d.c->cached_error_props.timestamp = 9;
    d.c->cached_error_props.user_data.ref = quolt_ref_wrap(nullptr, Counter::release, &user);
    d.put(&d.c->out);  // the error comes before any picture
    quolt::Picture p = {};
    EXPECT_EQ(quolt_get_picture(d.c, &p), -EINVAL);
    EXPECT_EQ(p.data[0], nullptr);
    EXPECT_EQ(quolt_get_picture(d.c, &p), 0);
    quolt_picture_unref(&p);

    DataProps props;
    quolt_data_props_set_defaults(&props);
    props.user_data.ref = quolt_ref_wrap(nullptr, Counter::release, &old_user);
    ASSERT_EQ(quolt_get_decode_error_data_props(d.c, &props), 0);
    EXPECT_EQ(old_user.n, 1);  // what *out held is released
    EXPECT_EQ(props.timestamp, 9);
    EXPECT_EQ(user.n, 0);      // the reference moved with the props
    ASSERT_EQ(quolt_get_decode_error_data_props(d.c, &props), 0);
    EXPECT_EQ(user.n, 1);
    EXPECT_EQ(props.timestamp, INT64_MIN);
    EXPECT_EQ(props.user_data.ref, nullptr);
}

TEST(SendGet, EventFlagsAreTakenOnce) {
    Decoder d;
    d.c->event_flags = QUOLT_EVENT_SEQUENCE_CHANGED | QUOLT_EVENT_OP_PARAMS_CHANGED;
    unsigned flags = 0;
    ASSERT_EQ(quolt_get_event_flags(d.c, &flags), 0);
    EXPECT_EQ(flags, 3u);
    ASSERT_EQ(quolt_get_event_flags(d.c, &flags), 0);
    EXPECT_EQ(flags, 0u);
}

TEST(SendGet, HighestSpatialLayerIsSelected) {
    auto layers_off = [](DecoderSettings &s) { s.output_all_layers = 0; };
    quolt::Picture p = {};
    {
        // Two layers of one temporal unit: only the higher one comes out.
        Decoder d(1, 0, layers_off);
        d.c->max_spatial_id = 1;
        d.put(&d.c->out, 0);
        Counter td;
        DataBuffer buf;
        wrap(&buf, &td);
        ASSERT_EQ(quolt_send_data(d.c, &buf), 0);  // the lower layer moves to the cache
        EXPECT_EQ(d.c->out.p.data[0], nullptr);
        ASSERT_NE(d.c->cache.p.data[0], nullptr);
        d.put(&d.c->out, 1);
        void *const upper = d.c->out.p.data[0];
        ASSERT_EQ(quolt_get_picture(d.c, &p), 0);
        EXPECT_EQ(p.data[0], upper);
        EXPECT_EQ(p.frame_hdr->spatial_id, 1);
        quolt_picture_unref(&p);
        EXPECT_EQ(quolt_get_picture(d.c, &p), -EAGAIN);
    }
    {
        // A lone lower layer comes out when the next temporal unit starts.
        Decoder d(1, 0, layers_off);
        d.c->max_spatial_id = 1;
        d.put(&d.c->cache, 0);
        void *const lower = d.c->cache.p.data[0];
        d.put(&d.c->out, 0, PICTURE_FLAG_NEW_TEMPORAL_UNIT);
        void *const next = d.c->out.p.data[0];
        ASSERT_EQ(quolt_get_picture(d.c, &p), 0);
        EXPECT_EQ(p.data[0], lower);
        quolt_picture_unref(&p);
        EXPECT_EQ(d.c->cache.p.data[0], next);  // the new unit waits in the cache
        // ... or when draining.
        ASSERT_EQ(quolt_get_picture(d.c, &p), 0);
        EXPECT_EQ(p.data[0], next);
        quolt_picture_unref(&p);
    }
    {
        // Every layer is returned with output_all_layers.
        Decoder d(1, 0);
        d.c->max_spatial_id = 1;
        d.put(&d.c->out, 0);
        ASSERT_EQ(quolt_get_picture(d.c, &p), 0);
        EXPECT_EQ(p.frame_hdr->spatial_id, 0);
        quolt_picture_unref(&p);
    }
}

TEST(SendGet, DrainReturnsDelayedPicturesInOrder) {
    Decoder d(3, 2);
    ASSERT_EQ(d.c->n_frame_contexts, 2u);
    d.put(&d.c->delayed_out[0], 0, PICTURE_FLAG_NEW_SEQUENCE);
    void *const first = d.c->delayed_out[0].p.data[0];
    d.put(&d.c->delayed_out[1]);
    void *const second = d.c->delayed_out[1].p.data[0];
    quolt::Picture p = {};
    EXPECT_EQ(quolt_get_picture(d.c, &p), -EAGAIN);  // the first call does not drain
    ASSERT_EQ(quolt_get_picture(d.c, &p), 0);
    EXPECT_EQ(p.data[0], first);
    quolt_picture_unref(&p);
    unsigned flags = 0;
    ASSERT_EQ(quolt_get_event_flags(d.c, &flags), 0);
    EXPECT_EQ(flags, QUOLT_EVENT_SEQUENCE_CHANGED);
    ASSERT_EQ(quolt_get_picture(d.c, &p), 0);
    EXPECT_EQ(p.data[0], second);
    quolt_picture_unref(&p);
    EXPECT_EQ(quolt_get_picture(d.c, &p), -EAGAIN);
    EXPECT_EQ(d.c->scheduler.first_frame.load(), 0u);  // advanced twice, wrapped
}

TEST(SendGet, DrainSkipsHiddenAndFailedPicturesAndReportsErrors) {
    Decoder d(3, 3);
    ASSERT_EQ(d.c->n_frame_contexts, 3u);
    d.put(&d.c->delayed_out[0]);
    d.c->delayed_out[0].visible = 0;  // not shown
    d.put(&d.c->delayed_out[1]);
    d.c->delayed_out[1].progress[1].store(QUOLT_FRAME_ERROR);  // failed as a reference
    d.put(&d.c->delayed_out[2]);
    d.c->delayed_out[2].p.props.timestamp = 5;
    d.c->frame_contexts[2].task_thread.frame_result = -EINVAL;
    quolt::Picture p = {};
    EXPECT_EQ(quolt_get_picture(d.c, &p), -EAGAIN);
    EXPECT_EQ(quolt_get_picture(d.c, &p), -EINVAL);
    EXPECT_EQ(p.data[0], nullptr);
    EXPECT_EQ(d.c->delayed_out[2].p.data[0], nullptr);
    EXPECT_EQ(d.c->frame_contexts[2].task_thread.frame_result, 0);
    DataProps props;
    quolt_data_props_set_defaults(&props);
    ASSERT_EQ(quolt_get_decode_error_data_props(d.c, &props), 0);
    EXPECT_EQ(props.timestamp, 5);
    EXPECT_EQ(quolt_get_picture(d.c, &p), -EAGAIN);
}

TEST(SendGet, ApplyGrain) {
    Decoder d;
    ThreadPicture src = {};
    d.put(&src);
    quolt::Picture out = {};
    // No grain parameters: a second reference on the same planes.
    ASSERT_EQ(quolt_apply_grain(d.c, &out, &src.p), 0);
    EXPECT_EQ(out.data[0], src.p.data[0]);
    EXPECT_EQ(out.buffer_ref, src.p.buffer_ref);
    EXPECT_EQ(src.p.buffer_ref->ref_count.load(), 2);
    // Checks of what the call relies on.
    testing::internal::CaptureStderr();
    EXPECT_EQ(quolt_apply_grain(d.c, &out, &src.p), -EINVAL);  // *out not empty
    quolt_picture_unref(&out);
    quolt::Picture bad = src.p;
    bad.bpc = 9;
    EXPECT_EQ(quolt_apply_grain(d.c, &out, &bad), -EINVAL);
    bad = src.p;
    bad.frame_hdr = nullptr;
    EXPECT_EQ(quolt_apply_grain(d.c, &out, &bad), -EINVAL);
    bad = src.p;
    bad.data[0] = nullptr;
    EXPECT_EQ(quolt_apply_grain(d.c, &out, &bad), -EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              check_message("out->data[0] == NULL", "quolt_apply_grain") +
                  check_message("in->bpc == 8 || in->bpc == 10 || in->bpc == 12", "quolt_apply_grain") +
                  check_message("in->frame_hdr != NULL", "quolt_apply_grain") +
                  check_message("in->data[0] != NULL && in->buffer_ref != NULL", "quolt_apply_grain"));
    EXPECT_EQ(out.data[0], nullptr);
    quolt_thread_picture_unref(&src);
}

TEST(SendGet, GrainNotAppliedWhenSwitchedOff) {
    Decoder d(1, 0, [](DecoderSettings &s) { s.apply_film_grain = 0; });
    d.h.frame->film_grain_params.num_y_points = 2;
    d.put(&d.c->out);
    void *const planes = d.c->out.p.data[0];
    quolt::Picture p = {};
    ASSERT_EQ(quolt_get_picture(d.c, &p), 0);
    EXPECT_EQ(p.data[0], planes);  // the decoded picture itself
    quolt_picture_unref(&p);
}

TEST(SendGet, ParseSequenceHeaderWithoutOne) {
    quolt::SequenceHeader seq;
    EXPECT_EQ(quolt_parse_sequence_header(&seq, nullptr, 0), -ENOENT);
    EXPECT_EQ(quolt_parse_sequence_header(&seq, temporal_delimiter, 0), -ENOENT);
    EXPECT_EQ(quolt_parse_sequence_header(&seq, temporal_delimiter, 2), -ENOENT);
}

// The first sequence header is returned whatever follows it: the rest of a
// file with its container framing, or bytes that are no OBU at all. Broken
// bytes before it still fail the call.
TEST(SendGet, ParseSequenceHeaderReadsNoFurtherThanTheFirstOne) {
    std::vector<std::vector<uint8_t>> chunks;
    QUOLT_REQUIRE_STREAM("filmgrain-8.ivf", chunks);
    const std::vector<uint8_t> &first = chunks[0];
    quolt::SequenceHeader alone, seq;
    ASSERT_EQ(quolt_parse_sequence_header(&alone, first.data(), first.size()), 0);

    std::vector<uint8_t> file;
    {
        FILE *const f = fopen(quolt_test::conformance_path("filmgrain-8.ivf").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint8_t b[4096];
        for (size_t n; (n = fread(b, 1, sizeof(b), f)) > 0;) file.insert(file.end(), b, b + n);
        fclose(f);
    }
    // A sequence header OBU whose size field runs past the end of the buffer.
    const uint8_t overrun[2] = {0x0A, 0x7F};
    std::vector<uint8_t> trailing = first;
    trailing.insert(trailing.end(), overrun, overrun + 2);
    const std::vector<uint8_t> after_ivf_header(file.begin() + 32 + 12, file.end());
    const std::vector<uint8_t> *const followed[] = {&trailing, &after_ivf_header};
    for (const std::vector<uint8_t> *buf : followed) {
        memset(&seq, 0xA5, sizeof(seq));
        EXPECT_EQ(quolt_parse_sequence_header(&seq, buf->data(), buf->size()), 0);
        EXPECT_EQ(memcmp(&seq, &alone, sizeof(seq)), 0);
    }
    // A sequence header of profile 7, which does not exist.
    const uint8_t bad_profile[3] = {0x0A, 0x01, 0xE0};
    std::vector<uint8_t> leading(temporal_delimiter, temporal_delimiter + 2);
    leading.insert(leading.end(), bad_profile, bad_profile + 3);
    leading.insert(leading.end(), first.begin(), first.end());
    EXPECT_EQ(quolt_parse_sequence_header(&seq, leading.data(), leading.size()), -EINVAL);
}

// Whole streams through the public calls, as a player would drive them:
// whatever each call returns, every input buffer and its user data are
// released exactly once, by the library when it took them and by the caller
// when it kept them.
TEST(SendGet, StreamsKeepBufferOwnershipContract) {
    for (const char *file : {"switch-8.ivf", "420-12.ivf"}) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(file) + " threads " + std::to_string(threads));
            StreamReader r;
            if (quolt_stream_open(&r, quolt_test::conformance_path(file).c_str()) < 0)
                GTEST_SKIP() << "conformance stream " << quolt_test::conformance_path(file)
                             << " not available";
            const DecoderSettings s = quolt_test::quiet_settings(threads, threads > 1 ? 2 : 0);
            quolt::DecoderContext *c = nullptr;
            ASSERT_EQ(quolt_open(&c, &s), 0);
            Counter bytes, user;
            int chunks = 0;
            const uint8_t *d;
            size_t sz;
            auto get_all = [&] {
                for (int i = 0; i < 64; i++) {
                    quolt::Picture p = {};
                    const int res = quolt_get_picture(c, &p);
                    if (res == -EAGAIN) return;
                    if (res == 0) quolt_picture_unref(&p);
                }
            };
            while (quolt_stream_next(&r, &d, &sz) == 1) {
                chunks++;
                DataBuffer buf;
                ASSERT_EQ(quolt_data_wrap(&buf, d, sz, Counter::release, &bytes), 0);
                ASSERT_EQ(quolt_data_wrap_user_data(&buf, d, Counter::release, &user), 0);
                buf.props.offset = chunks;
                for (int tries = 0;; tries++) {
                    ASSERT_LT(tries, 64);
                    const int res = quolt_send_data(c, &buf);
                    if (res == 0) {
                        EXPECT_EQ(buf.data, nullptr);
                        EXPECT_EQ(buf.ref, nullptr);
                        EXPECT_EQ(buf.props.user_data.ref, nullptr);
                        break;
                    }
                    // Refused or failed: the buffer is still the caller's.
                    EXPECT_EQ(buf.data, d);
                    ASSERT_NE(buf.ref, nullptr);
                    ASSERT_NE(buf.props.user_data.ref, nullptr);
                    if (res != -EAGAIN) {
                        quolt_data_unref(&buf);
                        break;
                    }
                    get_all();
                }
                get_all();
            }
            get_all();
            get_all();  // the second call in a row drains
            quolt_stream_close(&r);
            quolt_close(&c);
            EXPECT_EQ(bytes.n, chunks);
            EXPECT_EQ(user.n, chunks);
        }
    }
}

// ---- layered streams ---------------------------------------------------------

// One output picture: its samples, size, spatial layer and the index of the
// input buffer it came from (carried in the buffer's offset property).
struct Out {
    uint64_t hash;
    int width, height, spatial_id;
    int64_t buffer;
    bool operator==(const Out &o) const {
        return hash == o.hash && width == o.width && height == o.height &&
               spatial_id == o.spatial_id && buffer == o.buffer;
    }
};

void PrintTo(const Out &o, std::ostream *os) {
    *os << o.width << "x" << o.height << " layer " << o.spatial_id << " from buffer " << o.buffer
        << " hash " << std::hex << o.hash << std::dec;
}

struct LayerConfig {
    int operating_point, all_layers, threads, frame_delay;
};

std::string describe(const LayerConfig &k) {
    return "operating point " + std::to_string(k.operating_point) + ", all layers " +
           std::to_string(k.all_layers) + ", " + std::to_string(k.threads) + " threads, delay " +
           std::to_string(k.frame_delay);
}

// Decodes the buffers as the decoding tool does: each buffer is sent, with
// one quolt_get_picture after every send, then the decoder is drained.
std::vector<Out> decode_buffers(const std::vector<std::vector<uint8_t>> &buffers,
                                const LayerConfig &k) {
    std::vector<Out> out;
    DecoderSettings s;
    quolt_default_settings(&s);
    s.operating_point = k.operating_point;
    s.output_all_layers = k.all_layers;
    s.n_threads = k.threads;
    s.max_frame_delay = k.frame_delay;
    quolt::DecoderContext *c = nullptr;
    EXPECT_EQ(quolt_open(&c, &s), 0);
    if (!c) return out;
    // false once the decoder has nothing more to give for now.
    auto take = [&]() {
        quolt::Picture p = {};
        const int res = quolt_get_picture(c, &p);
        if (res == -EAGAIN) return false;
        EXPECT_EQ(res, 0);
        if (res) return false;
        out.push_back({quolt_test::picture_hash(p), p.width, p.height, p.frame_hdr->spatial_id,
                       p.props.offset});
        quolt_picture_unref(&p);
        return true;
    };
    for (size_t i = 0; i < buffers.size(); i++) {
        DataBuffer buf;
        uint8_t *const d = quolt_data_create(&buf, buffers[i].size());
        EXPECT_NE(d, nullptr);
        if (!d) break;
        memcpy(d, buffers[i].data(), buffers[i].size());
        buf.props.offset = (int64_t)i;
        int res;
        do {
            res = quolt_send_data(c, &buf);
            EXPECT_TRUE(res == 0 || res == -EAGAIN) << res << " at buffer " << i;
            take();
        } while (res == -EAGAIN);
        if (res) quolt_data_unref(&buf);
    }
    while (take()) {
    }
    quolt_close(&c);
    return out;
}

// The OBUs of a buffer whose OBUs all carry size fields.
std::vector<std::vector<uint8_t>> split_sized_obus(const std::vector<uint8_t> &buf) {
    std::vector<std::vector<uint8_t>> obus;
    for (size_t pos = 0; pos < buf.size();) {
        uint64_t payload;
        const size_t h = quolt_obu_sized_header(buf.data() + pos, buf.size() - pos, &payload);
        if (!h || payload > buf.size() - pos - h) {
            ADD_FAILURE() << "malformed OBU at " << pos;
            break;
        }
        obus.emplace_back(buf.begin() + (ptrdiff_t)pos, buf.begin() + (ptrdiff_t)(pos + h + payload));
        pos += h + (size_t)payload;
    }
    return obus;
}

std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>> &obus, size_t from, size_t to) {
    std::vector<uint8_t> v;
    for (size_t i = from; i < to; i++) v.insert(v.end(), obus[i].begin(), obus[i].end());
    return v;
}

// Every operating point of the layered stream (three spatial and two
// temporal layers), each temporal unit in one buffer: every thread count and
// frame delay gives the pictures of one thread, and with output_all_layers 0
// each temporal unit gives exactly one picture, the last (highest) layer that
// the same operating point outputs for it with every layer on.
TEST(LayeredStream, SamePicturesOnEveryThreadCount) {
    std::vector<std::vector<uint8_t>> units;
    QUOLT_REQUIRE_STREAM_UNITS("layers-10.annexb", units);
    const int configs[][2] = {{2, 1}, {2, 2}, {4, 2}, {4, 4}, {8, 3}, {8, 8}};
    for (int op = 0; op < 6; op++) {
        std::vector<Out> every_layer;
        for (const int all_layers : {1, 0}) {
            const LayerConfig one = {op, all_layers, 1, 1};
            const std::vector<Out> want = decode_buffers(units, one);
            SCOPED_TRACE(describe(one));
            if (all_layers) {
                every_layer = want;
                if (op == 0) {
                    EXPECT_EQ(want.size(), 10u);  // the manifest's count
                }
            } else {
                std::vector<Out> top;
                for (const Out &o : every_layer) {
                    if (!top.empty() && top.back().buffer == o.buffer) top.back() = o;
                    else top.push_back(o);
                }
                EXPECT_EQ(want, top);
                if (op == 0) {
                    EXPECT_EQ(want.size(), 4u);
                }
            }
            for (const auto &cfg : configs) {
                const LayerConfig k = {op, all_layers, cfg[0], cfg[1]};
                EXPECT_EQ(decode_buffers(units, k), want) << describe(k);
            }
        }
    }
}

// The stream's first two temporal units, the second of which carries a
// second temporal delimiter (then a sequence header, metadata, a frame of
// layer 1 shown again and a frame of layer 2) after its layer-0 frame. The
// input buffer delimits the temporal unit: inside one buffer the second
// delimiter starts nothing, in a buffer of its own it starts a unit.
TEST(LayeredStream, SecondDelimiterInsideOneBuffer) {
    std::vector<std::vector<uint8_t>> units;
    QUOLT_REQUIRE_STREAM_UNITS("layers-10.annexb", units);
    ASSERT_GE(units.size(), 2u);
    const auto first = split_sized_obus(units[0]), second = split_sized_obus(units[1]);
    ASSERT_GT(second.size(), 1u);
    ASSERT_EQ(quolt_obu_type(second[0][0]), 2);
    size_t td = 1;
    while (td < second.size() && quolt_obu_type(second[td][0]) != 2) td++;
    ASSERT_LT(td, second.size());

    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> buffers;
        std::vector<int> spatial_ids;  // of the pictures output
    };
    std::vector<std::vector<uint8_t>> every_obu = first;
    every_obu.insert(every_obu.end(), second.begin(), second.end());
    const Case cases[] = {
        {"each unit in one buffer", {units[0], units[1]}, {1, 2}},
        {"the second delimiter left out",
         {units[0], join(second, 0, td), join(second, td + 1, second.size())}, {1, 2}},
        {"split at the second delimiter",
         {units[0], join(second, 0, td), join(second, td, second.size())}, {1, 0, 2}},
        {"every OBU in a buffer of its own", every_obu, {1, 0, 2}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<Out> want;
        for (const auto &cfg : {LayerConfig{0, 0, 1, 1}, LayerConfig{0, 0, 3, 2}, LayerConfig{0, 0, 8, 3}}) {
            std::vector<Out> got = decode_buffers(k.buffers, cfg);
            std::vector<int> spatial;
            for (Out &o : got) {
                spatial.push_back(o.spatial_id);
                o.buffer = 0;  // the buffers differ between the cases
            }
            EXPECT_EQ(spatial, k.spatial_ids) << describe(cfg);
            if (want.empty()) {
                want = got;
            } else {
                EXPECT_EQ(got, want) << describe(cfg);
            }
        }
    }
}

} // namespace
