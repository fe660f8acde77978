// Decoder lifecycle: open, flush and close, worker threads, allocation
// failures during open.
#include <gtest/gtest.h>

#include <cstring>

#include "support/decoder_fixture.h"
#include "frame_types.h"
#include "internal.h"
#include "cpu.h"
#include "mem.h"
#include "qm.h"
#include "ref.h"
#include "wedge.h"

using quolt::DecoderSettings;

namespace {

// Starts from the library defaults, so a test overrides just the two threading fields.
DecoderSettings settings(const int n_threads, const int max_frame_delay = 0) {
    DecoderSettings s;
    quolt_default_settings(&s);
    s.n_threads = n_threads;
    s.max_frame_delay = max_frame_delay;
    return s;
}

TEST(Lifecycle, SingleThreadCreatesNoThreadsOrLocks) {
    DecoderSettings s = settings(1);
    quolt::DecoderContext *c = nullptr;
    ASSERT_EQ(quolt_open(&c, &s), 0);
    EXPECT_EQ(c->n_workers, 1u);
    EXPECT_EQ(c->n_frame_contexts, 1u);
    EXPECT_EQ(c->scheduler.initialised, 0);
    EXPECT_EQ(c->workers[0].thread_state.started, 0);
    EXPECT_EQ(c->delayed_out, nullptr);
    EXPECT_EQ((uintptr_t)c % 64, 0u);
    EXPECT_EQ((uintptr_t)c->frame_contexts % 32, 0u);
    EXPECT_EQ((uintptr_t)c->workers % 64, 0u);
    EXPECT_EQ(c->workers[0].decoder, c);
    EXPECT_EQ(c->workers[0].frame, c->frame_contexts);
    EXPECT_EQ(c->frame_contexts[0].decoder, c);
    // -1 lies outside the sharpness range 0 to 7, so it cannot match the sharpness of a real
    // frame.
    EXPECT_EQ(c->frame_contexts[0].last_sharpness, -1);
    // Both block-edge trees are built.
    EXPECT_EQ(c->edge_tree_root[0], c->edge_branches_sb128);
    EXPECT_EQ(c->edge_tree_root[1], c->edge_branches_sb64);
    EXPECT_NE(c->edge_tree_root[0]->split[0], nullptr);
    EXPECT_NE(c->edge_tree_root[1]->split[3], nullptr);
    quolt_flush(c);
    // The second flush runs on an instance that is already empty and must be harmless.
    quolt_flush(c);
    quolt_close(&c);
    EXPECT_EQ(c, nullptr);
}

TEST(Lifecycle, CloseOfNullIsNoOp) {
    // A null instance is accepted silently, while a null pointer to the instance is a caller error
    // that prints the validation message. Capturing stderr separately for each call tells the two
    // apart.
    quolt::DecoderContext *c = nullptr;
    testing::internal::CaptureStderr();
    quolt_close(&c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    quolt_close(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Input validation check 'c_out != ((void *)0)' failed in quolt_close!\n");
}

// Every allocation of quolt_open fails in turn: the open reports ENOMEM with
// a null instance and releases everything it had built (leak checkers
// verify the release), until the open needs no more allocations than that.
TEST(Lifecycle, EveryAllocationFailureOfOpenIsClean) {
    for (const int n_threads : {1, 3}) {
        int k = 1;
        for (;; k++) {
            // Bounds the search, so an open that never succeeds fails the test instead of looping
            // forever.
            ASSERT_LT(k, 1000);
            DecoderSettings s = settings(n_threads, 0);
            // A junk non-null value proves that a failing open itself stores null in the caller's
            // pointer.
            quolt::DecoderContext *c = (quolt::DecoderContext *)0x1234;
            quolt_mem_fail_countdown = k;
            const int res = quolt_open(&c, &s);
            // The counter reaches 0 only when the k-th allocation was made and refused, so it has
            // to be read before the next line resets it. A value still above 0 means the open
            // needed fewer than k allocations.
            const bool failure_hit = quolt_mem_fail_countdown.load() == 0;
            // Disarms the counter so that the close and later allocations are not made to fail.
            quolt_mem_fail_countdown = 0;
            if (res == 0) {
                // Success after a refused allocation would mean that the open had swallowed the
                // error.
                EXPECT_FALSE(failure_hit) << k;
                quolt_close(&c);
                break;
            }
            EXPECT_EQ(res, -ENOMEM) << k;
            EXPECT_EQ(c, nullptr) << k;
        }
        EXPECT_GT(k, 8) << n_threads;  // the pools, arrays and records were all tried
    }
}

TEST(Lifecycle, FlushResetsStateAndKeepsFrameHeaderBuffer) {
    DecoderSettings s = settings(1);
    quolt::DecoderContext *c = nullptr;
    ASSERT_EQ(quolt_open(&c, &s), 0);
    quolt_test::TestHeaders h;
    ASSERT_EQ(h.create(64, 64, QUOLT_CHROMA_LAYOUT_420, 8), 0);
    // Fill the state a stream would leave: headers, a reference slot,
    // metadata, output, queued input and saved error properties.
    ASSERT_EQ(quolt_test::make_picture(c, h, &c->refs[3].picture), 0);
    ASSERT_EQ(quolt_test::make_picture(c, h, &c->out), 0);
    c->refs[3].segmap_ref = quolt_ref_create(16);
    c->seq_hdr_ref = h.seq_ref;
    // The instance needs its own reference to each header, because the flush or close drops one
    // and h.release() drops another.
    quolt_ref_inc(h.seq_ref);
    c->seq_hdr = h.seq;
    c->frame_hdr_ref = h.frame_ref;
    quolt_ref_inc(h.frame_ref);
    c->frame_hdr = h.frame;
    c->content_light_ref = quolt_ref_create(sizeof(quolt::ContentLightLevel));
    c->content_light = (quolt::ContentLightLevel *)c->content_light_ref->data;
    uint8_t *bytes = quolt_data_create(&c->in, 10);
    ASSERT_NE(bytes, nullptr);
    c->drain = 1;
    c->cached_error = -EINVAL;
    c->cached_error_props.user_data.ref = quolt_ref_create(1);

    quolt_flush(c);
    EXPECT_EQ(c->in.data, nullptr);
    EXPECT_EQ(c->out.p.data[0], nullptr);
    EXPECT_EQ(c->refs[3].picture.p.data[0], nullptr);
    EXPECT_EQ(c->refs[3].segmap_ref, nullptr);
    EXPECT_EQ(c->seq_hdr, nullptr);
    EXPECT_EQ(c->seq_hdr_ref, nullptr);
    EXPECT_EQ(c->frame_hdr, nullptr);
    // Only the frame_hdr pointer is cleared. The buffer keeps its reference, which is why the
    // instance must still be closed after h.release().
    EXPECT_EQ(c->frame_hdr_ref, h.frame_ref);  // reused by the next frame header
    EXPECT_EQ(c->content_light, nullptr);
    EXPECT_EQ(c->content_light_ref, nullptr);
    EXPECT_EQ(c->drain, 0);
    EXPECT_EQ(c->cached_error, 0);
    EXPECT_EQ(c->cached_error_props.user_data.ref, nullptr);
    EXPECT_EQ(c->cached_error_props.timestamp, INT64_MIN);
    h.release();
    quolt_close(&c);  // releases the kept frame header buffer
}

TEST(Lifecycle, CloseReleasesStateLeftInInstance) {
    for (const int n_threads : {1, 4}) {
        DecoderSettings s = settings(n_threads, 2);
        quolt::DecoderContext *c = nullptr;
        ASSERT_EQ(quolt_open(&c, &s), 0);
        quolt_test::TestHeaders h;
        ASSERT_EQ(h.create(32, 16, QUOLT_CHROMA_LAYOUT_444, 10), 0);
        // Fills slots 0, 3 and 6, leaving empty ones between them, so the close has to cope with
        // both kinds.
        for (int i = 0; i < 8; i += 3) ASSERT_EQ(quolt_test::make_picture(c, h, &c->refs[i].picture), 0);
        ASSERT_EQ(quolt_test::make_picture(c, h, &c->cache), 0);
        // With one thread there is no delayed output array, so this part applies only to the
        // threaded run, where a frame delay of 2 makes index 1 valid.
        if (c->delayed_out) {
            ASSERT_EQ(quolt_test::make_picture(c, h, &c->delayed_out[1]), 0);
        }
        // The instance takes over this array. It has room for two entries but counts one, and
        // calloc leaves the unused entry zeroed.
        c->tile_groups = (TileGroupEntry *)calloc(2, sizeof(TileGroupEntry));
        c->tile_group_capacity = 2;
        c->n_tile_groups = 1;
        ASSERT_NE(quolt_data_create(&c->tile_groups[0].data, 4), nullptr);
        // Dropping the test's own header references first leaves the instance's pictures as the
        // holders, so the close has to release the headers through them.
        h.release();
        quolt_close(&c);  // everything above is released (leak checkers verify)
    }
}

} // namespace

namespace {

// The first open runs the process-wide start-up: the shared tables are set.
TEST(Lifecycle, OpenRunsTheOneTimeInitialisation) {
    DecoderSettings s = settings(1);
    quolt::DecoderContext *c = nullptr;
    ASSERT_EQ(quolt_open(&c, &s), 0);
    // These checks also hold if an earlier test has already opened a decoder, since the tables are
    // shared by the whole process.
    EXPECT_NE(quolt_qm_tbl[0][0][0], nullptr);
    EXPECT_NE(quolt_wedge_masks[BS_8x8][0][0][0], nullptr);
    // Only the three lowest flag bits may be set; none at all is also accepted, so the test does
    // not depend on the processor.
    EXPECT_EQ(quolt_cpu_flags & ~7u, 0u);
    quolt_close(&c);
}

} // namespace
