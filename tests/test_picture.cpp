// Pictures: the built-in allocator's geometry, the allocator contract,
// metadata and event flags, sharing and release.
#include <gtest/gtest.h>

#include <cstring>

#include "frame_types.h"
#include "mem.h"
#include "picture.h"
#include "support/decoder_fixture.h"

using quolt::DecoderSettings;
using quolt_test::LogCapture;
using quolt_test::TestHeaders;
using quolt_test::make_picture;

namespace {

// Returns null when quolt_open reports a nonzero result, so each test can assert on the pointer
// before using it. The caller owns the context and ends it with quolt_close.
quolt::DecoderContext *open_decoder(const DecoderSettings &s) {
    quolt::DecoderContext *c = nullptr;
    if (quolt_open(&c, &s)) return nullptr;
    return c;
}

// Defaults with a single thread. This gives one frame context, so pictures carry no progress
// words; tests that need other values change the copy before opening, since quolt_open receives
// the settings.
DecoderSettings settings() {
    DecoderSettings s;
    quolt_default_settings(&s);
    s.n_threads = 1;
    return s;
}

// Checks strides, plane placement and total buffer size for several layouts and bit depths. Width
// and height are rounded up to 128, and samples deeper than 8 bits take two bytes: 100 wide at 12
// bits becomes 128 samples, or 256 bytes per luma row.
TEST(Picture, BuiltInAllocatorGeometry) {
    struct Case {
        int w, h, layout, bpc;
        ptrdiff_t y_stride, uv_stride;
        size_t planes;  // bytes of the three planes
    };
    // Where the aligned row would be a multiple of 1024 bytes, the expected stride is 64 larger:
    // 1024 becomes 1088 and 4096 becomes 4160. Luma and chroma are judged separately, so the
    // 1024-wide case keeps a chroma stride of 512, while the 4096-wide one pads 2048 to 2112.
    const Case cases[] = {
        {1920, 1080, QUOLT_CHROMA_LAYOUT_420, 8, 1920, 960, 1920 * 1152 + 2 * 960 * 576},
        {1024, 64, QUOLT_CHROMA_LAYOUT_420, 8, 1088, 512, 1088 * 128 + 2 * 512 * 64},
        {2048, 16, QUOLT_CHROMA_LAYOUT_444, 10, 4160, 4160, 3 * 4160 * 128},
        {100, 100, QUOLT_CHROMA_LAYOUT_422, 12, 256, 128, 256 * 128 + 2 * 128 * 128},
        {16, 200, QUOLT_CHROMA_LAYOUT_400, 8, 128, 0, 128 * 256},
        {4096, 8, QUOLT_CHROMA_LAYOUT_420, 8, 4160, 2112, 4160 * 128 + 2 * 2112 * 64},
    };
    DecoderSettings s = settings();
    quolt::DecoderContext *c = open_decoder(s);
    ASSERT_NE(c, nullptr);
    // All cases run on one context, and no two have the same total size, so the pool must hand out
    // a buffer of the right size after each change of geometry.
    for (const Case &k : cases) {
        TestHeaders h;
        ASSERT_EQ(h.create(k.w, k.h, k.layout, k.bpc), 0);
        ThreadPicture p = {};
        ASSERT_EQ(make_picture(c, h, &p), 0);
        EXPECT_EQ(p.p.width, k.w);
        EXPECT_EQ(p.p.height, k.h);
        EXPECT_EQ(p.p.bpc, k.bpc);
        EXPECT_EQ(p.p.chroma_layout, k.layout);
        EXPECT_EQ(p.p.stride[0], k.y_stride) << k.w;
        EXPECT_EQ(p.p.stride[1], k.uv_stride) << k.w;
        EXPECT_EQ((uintptr_t)p.p.data[0] % 64, 0u);
        // For built-in allocations the handle points to the pool buffer's trailer, whose data
        // pointer is also the start of the luma plane.
        const PoolBufferTrailer *const buf = (const PoolBufferTrailer *)p.p.alloc_handle;
        EXPECT_EQ(buf->data, p.p.data[0]);
        // Planes, then padding so that planes and trailer take 64 bytes more.
        EXPECT_EQ(quolt_mem_pool_buffer_size(buf) + sizeof(PoolBufferTrailer), k.planes + 64);
        if (k.layout == QUOLT_CHROMA_LAYOUT_400) {
            EXPECT_EQ(p.p.data[1], nullptr);
            EXPECT_EQ(p.p.data[2], nullptr);
        } else {
            // Luma takes its stride times the height rounded up to 128. The two chroma planes
            // share the rest equally: for 100x100 4:2:2 that is 65536 - 32768 = 32768 bytes, so
            // the third plane starts 16384 bytes after the second.
            const size_t y_sz = (size_t)k.y_stride * ((k.h + 127) & ~127);
            EXPECT_EQ((uint8_t *)p.p.data[1], (uint8_t *)p.p.data[0] + y_sz);
            EXPECT_EQ((uint8_t *)p.p.data[2] - (uint8_t *)p.p.data[1], (ptrdiff_t)(k.planes - y_sz) / 2);
            EXPECT_EQ((uintptr_t)p.p.data[1] % 64, 0u);
        }
        // Every byte of the planes is ours to write.
        memset(p.p.data[0], 0x11, k.planes);
        quolt_thread_picture_unref(&p);
        h.release();
    }
    quolt_close(&c);
}

TEST(Picture, BuiltInAllocatorRefusesSizesBeyondTheAddressSpace) {
    // The skip comes before the context is opened, so nothing has to be released on this path.
    if (sizeof(size_t) > 4) GTEST_SKIP() << "only a 32-bit target can overflow here";
    DecoderSettings s = settings();
    quolt::DecoderContext *c = open_decoder(s);
    ASSERT_NE(c, nullptr);
    TestHeaders h;
    // At two bytes per sample one plane needs at least 131072 * 65536 bytes, which is 2^33 and
    // already beyond a 32-bit size_t. The allocation must then fail with -ENOMEM and leave the
    // picture empty, not wrap to a small size.
    ASSERT_EQ(h.create(65536, 65536, QUOLT_CHROMA_LAYOUT_444, 12), 0);
    ThreadPicture p = {};
    EXPECT_EQ(make_picture(c, h, &p), -ENOMEM);
    EXPECT_EQ(p.p.data[0], nullptr);
    h.release();
    quolt_close(&c);
}

TEST(Picture, PooledBufferIsReusedForSameGeometry) {
    DecoderSettings s = settings();
    quolt::DecoderContext *c = open_decoder(s);
    ASSERT_NE(c, nullptr);
    TestHeaders h;
    ASSERT_EQ(h.create(320, 240, QUOLT_CHROMA_LAYOUT_420, 8), 0);
    ThreadPicture a = {}, b = {};
    ASSERT_EQ(make_picture(c, h, &a), 0);
    void *const planes = a.p.data[0];
    // Dropping the only reference gives the buffer back to the pool, so the next request of the
    // same size should receive the same address.
    quolt_thread_picture_unref(&a);
    ASSERT_EQ(make_picture(c, h, &b), 0);
    EXPECT_EQ(b.p.data[0], planes);
    // The caller may keep a picture past quolt_close: the ended pool lives on.
    quolt_close(&c);
    // Writes one luma row after the context is closed, to show that the memory is still mapped
    // while b holds it. The unref below is then the last use of the buffer.
    memset(b.p.data[0], 0, 320);
    quolt_thread_picture_unref(&b);
    h.release();
}

// A caller allocator that records what it is given.
struct TestAllocator {
    // allocs counts successful calls only, so comparing it with releases tells whether each set of
    // planes handed out has come back. A nonzero fail_with is returned as the callback's result.
    int allocs = 0, releases = 0, fail_with = 0;
    quolt::Picture seen_alloc = {}, seen_release = {};
    void *seen_opaque = nullptr;
    // Each successful call returns this same storage, so pictures alive together share planes.
    // That is enough here because the tests compare pointers and counts and write no pixels to it.
    alignas(64) uint8_t storage[3][4096];

    static int alloc(quolt::Picture *p, void *opaque) {
        TestAllocator *const a = (TestAllocator *)opaque;
        // Recorded before the failure check and before the planes are filled in, so it shows the
        // picture exactly as the callback received it, even for a call that fails.
        a->seen_alloc = *p;
        if (a->fail_with) return a->fail_with;
        a->allocs++;
        p->data[0] = a->storage[0];
        p->data[1] = a->storage[1];
        p->data[2] = a->storage[2];
        p->stride[0] = 64;
        p->stride[1] = 32;
        // An address that differs from every plane pointer, so the release check can tell that the
        // handle itself was carried through unchanged.
        p->alloc_handle = &a->storage[0][7];
        return 0;
    }
    static void release(quolt::Picture *p, void *opaque) {
        TestAllocator *const a = (TestAllocator *)opaque;
        a->releases++;
        a->seen_release = *p;
        a->seen_opaque = opaque;
    }
    // The returned struct holds a raw pointer to this object, so the object must outlive each
    // picture allocated through it. The tests declare it ahead of the context and drop their
    // pictures before it goes out of scope.
    quolt::PictureAllocator allocator() { return {this, alloc, release}; }
};

TEST(Picture, CallerAllocatorContract) {
    TestAllocator ta;
    DecoderSettings s = settings();
    s.allocator = ta.allocator();
    quolt::DecoderContext *c = open_decoder(s);
    ASSERT_NE(c, nullptr);
    TestHeaders h;
    ASSERT_EQ(h.create(40, 30, QUOLT_CHROMA_LAYOUT_420, 10), 0);
    ThreadPicture p = {};
    ASSERT_EQ(make_picture(c, h, &p), 0);
    // The callback saw the geometry and headers, default props and no planes.
    EXPECT_EQ(ta.seen_alloc.width, 40);
    EXPECT_EQ(ta.seen_alloc.height, 30);
    EXPECT_EQ(ta.seen_alloc.bpc, 10);
    EXPECT_EQ(ta.seen_alloc.chroma_layout, QUOLT_CHROMA_LAYOUT_420);
    // Compares pointers, not contents: the callback sees the very headers the test created.
    EXPECT_EQ(ta.seen_alloc.seq_hdr, h.seq);
    EXPECT_EQ(ta.seen_alloc.frame_hdr, h.frame);
    EXPECT_EQ(ta.seen_alloc.data[0], nullptr);
    EXPECT_EQ(ta.seen_alloc.props.timestamp, INT64_MIN);
    EXPECT_EQ(ta.seen_alloc.props.offset, -1);

    // Copies share the planes; the release comes with the last of them.
    quolt::Picture copy = {}, copy2 = {};
    // Three references now exist: p, copy and copy2. The next two unrefs leave one, so releases
    // must still be 0 until copy2 goes.
    quolt_picture_ref(&copy, &p.p);
    quolt_picture_ref(&copy2, &copy);
    quolt_thread_picture_unref(&p);
    quolt_picture_unref(&copy);
    EXPECT_EQ(ta.releases, 0);
    h.release();  // the picture keeps its own header references
    quolt_picture_unref(&copy2);
    EXPECT_EQ(ta.releases, 1);
    EXPECT_EQ(ta.seen_release.data[0], ta.storage[0]);
    EXPECT_EQ(ta.seen_release.data[2], ta.storage[2]);
    EXPECT_EQ(ta.seen_release.stride[1], 32);
    EXPECT_EQ(ta.seen_release.alloc_handle, &ta.storage[0][7]);
    EXPECT_EQ(ta.seen_opaque, &ta);

    // A failing callback: its result, nothing kept, no release.
    ASSERT_EQ(h.create(40, 30, QUOLT_CHROMA_LAYOUT_420, 10), 0);
    ta.fail_with = -EIO;
    // p can be reused because its unref left it empty. The release count below stays at 1, left
    // over from the first picture, since a failed callback has handed out nothing to give back.
    EXPECT_EQ(make_picture(c, h, &p), -EIO);
    EXPECT_EQ(p.p.data[0], nullptr);
    EXPECT_EQ(ta.releases, 1);
    h.release();
    quolt_close(&c);
}

TEST(Picture, AllocationFailuresReleaseThePlanes) {
    TestAllocator ta;
    LogCapture log;
    DecoderSettings s = settings();
    s.allocator = ta.allocator();
    s.log_sink = log.sink();
    quolt::DecoderContext *c = open_decoder(s);
    ASSERT_NE(c, nullptr);
    TestHeaders h;
    ASSERT_EQ(h.create(16, 16, QUOLT_CHROMA_LAYOUT_444, 8), 0);
    // Holder, buffer wrap, allocator holder, plane wrap: each may fail.
    for (int k = 1; k <= 4; k++) {
        ThreadPicture p = {};
        quolt_mem_fail_countdown = k;
        const int res = make_picture(c, h, &p);
        // Cleared before the assertions and teardown, so that a countdown which has not run out
        // cannot strike an allocation outside the call under test.
        quolt_mem_fail_countdown = 0;
        EXPECT_EQ(res, -ENOMEM) << k;
        EXPECT_EQ(ta.allocs, ta.releases) << k;  // planes handed back when they were taken
    }
    // The log gathers the messages of all four rounds, so each text only has to appear somewhere
    // in it.
    EXPECT_NE(log.text.find("Failed to wrap picture: "), std::string::npos);
    EXPECT_NE(log.text.find("Failed to wrap picture plane: "), std::string::npos);
    h.release();
    quolt_close(&c);
}

// Calls quolt_thread_picture_alloc directly on a frame context, whose upscaled_pic is the
// destination. The second call must return -1 and leave the first picture in place for the unref
// below.
TEST(Picture, AllocatingIntoFullPictureFails) {
    LogCapture log;
    DecoderSettings s = settings();
    s.log_sink = log.sink();
    quolt::DecoderContext *c = open_decoder(s);
    ASSERT_NE(c, nullptr);
    TestHeaders h;
    ASSERT_EQ(h.create(16, 16, QUOLT_CHROMA_LAYOUT_420, 8), 0);
    FrameDecodeContext *const f = &c->frame_contexts[0];
    f->seq_hdr = h.seq;
    f->frame_hdr = h.frame;
    ASSERT_EQ(quolt_thread_picture_alloc(c, f, 8), 0);
    EXPECT_EQ(quolt_thread_picture_alloc(c, f, 8), -1);
    // An exact match also proves that the first, successful allocation logged nothing.
    EXPECT_EQ(log.text, "Picture already allocated!\n");
    quolt_thread_picture_unref(&f->upscaled_pic);
    // The headers were lent to the frame context as plain pointers without taking a reference.
    // Clear them before h releases its own, so that closing the context does not meet stale
    // pointers.
    f->seq_hdr = nullptr;
    f->frame_hdr = nullptr;
    h.release();
    quolt_close(&c);
}

// Places a one-entry T.35 message in the context. The payload bytes stay unset because the test
// reads only the country code.
struct T35Payload {
    static void add(quolt::DecoderContext *c, uint8_t country) {
        ItuT35Holder *holder = (ItuT35Holder *)malloc(sizeof(ItuT35Holder));
        holder->entries = (quolt::ItuT35Entry *)calloc(1, sizeof(quolt::ItuT35Entry));
        holder->n = 1;
        holder->entries[0].country_code = country;
        holder->entries[0].payload_size = 3;
        holder->entries[0].payload = (uint8_t *)malloc(3);
        // The reference wraps the entry array and passes the holder to the free callback, so from
        // here on it owns the holder, the array and the payload. The itut_t35 pointer set below is
        // only a view and must not be freed by itself.
        c->itut_t35_ref = quolt_ref_wrap((const uint8_t *)holder->entries,
                                         quolt_picture_free_itut_t35, holder);
        c->itut_t35 = holder->entries;
        c->n_itut_t35 = 1;
    }
};

TEST(Picture, MetadataAndPropsAttachment) {
    DecoderSettings s = settings();
    quolt::DecoderContext *c = open_decoder(s);
    ASSERT_NE(c, nullptr);
    TestHeaders h;
    ASSERT_EQ(h.create(16, 16, QUOLT_CHROMA_LAYOUT_420, 8), 0);
    // The context keeps this reference for as long as the test runs, which is why the count is 1
    // before any picture exists.
    c->content_light_ref = quolt_ref_create(sizeof(quolt::ContentLightLevel));
    c->content_light = (quolt::ContentLightLevel *)c->content_light_ref->data;
    c->content_light->max_content_light_level = 1000;
    T35Payload::add(c, 0xB5);
    ASSERT_NE(quolt_data_create(&c->in, 1), nullptr);
    c->in.props.timestamp = 77;

    ThreadPicture a = {}, b = {};
    ASSERT_EQ(make_picture(c, h, &a), 0);
    ASSERT_EQ(make_picture(c, h, &b), 0);
    // The T.35 message goes to the first picture only; the content light
    // level to both; each carries the input's props.
    ASSERT_EQ(a.p.n_itut_t35, 1u);
    EXPECT_EQ(a.p.itut_t35[0].country_code, 0xB5);
    EXPECT_EQ(b.p.n_itut_t35, 0u);
    EXPECT_EQ(b.p.itut_t35, nullptr);
    // The message reference was moved into the first picture, not shared, so the context has
    // nothing left to attach to the second.
    EXPECT_EQ(c->itut_t35_ref, nullptr);
    EXPECT_EQ(a.p.content_light->max_content_light_level, 1000);
    EXPECT_EQ(b.p.content_light, c->content_light);
    EXPECT_EQ(a.p.props.timestamp, 77);
    EXPECT_EQ(b.p.props.timestamp, 77);
    // One reference belongs to the context and one to each picture. After both unrefs only the
    // context's remains.
    EXPECT_EQ(c->content_light_ref->ref_count.load(), 3);
    quolt_thread_picture_unref(&a);  // frees the T.35 payload and array
    quolt_thread_picture_unref(&b);
    EXPECT_EQ(c->content_light_ref->ref_count.load(), 1);
    h.release();
    quolt_close(&c);
}

TEST(Picture, EventFlagsReachNextShownPicture) {
    // pending is what the context holds before the allocation and left what it holds afterwards;
    // bits is the picture's raw event_bits and flags the value callers get from
    // quolt_picture_get_event_flags.
    struct Case { int show_frame, output_hidden; unsigned pending, bits, flags, left; };
    const Case cases[] = {
        {1, 0, 7, 7, 3, 0},
        {0, 0, 7, 7, 3, 7},  // not output: the events and the unit start wait
        {0, 1, 7, 7, 3, 0},
        {1, 0, 4, 4, 0, 0},  // the temporal-unit bit is internal
        {0, 0, 4, 4, 0, 4},
    };
    // Each case opens its own context, because the hidden-frame setting goes in through quolt_open
    // and leftover pending flags must not reach the next case.
    for (const Case &k : cases) {
        DecoderSettings s = settings();
        s.output_hidden_frames = k.output_hidden;
        quolt::DecoderContext *c = open_decoder(s);
        ASSERT_NE(c, nullptr);
        TestHeaders h;
        ASSERT_EQ(h.create(8, 8, QUOLT_CHROMA_LAYOUT_420, 8), 0);
        h.frame->show_frame = k.show_frame;
        h.frame->showable_frame = 1;
        c->pending_frame_flags = k.pending;
        ThreadPicture p = {};
        ASSERT_EQ(make_picture(c, h, &p), 0);
        // The picture takes the pending bits even when it will not be output; only the clearing in
        // the context depends on that. In the second case both sides therefore end up with 7.
        EXPECT_EQ(p.event_bits, k.bits);
        // Only the low two bits are reported: 7 gives 3, and 4 gives 0.
        EXPECT_EQ(quolt_picture_get_event_flags(&p), k.flags);
        EXPECT_EQ(c->pending_frame_flags, k.left);
        EXPECT_EQ(p.visible, k.show_frame);
        EXPECT_EQ(p.showable, 1);
        EXPECT_EQ(p.progress, nullptr);  // one frame context: no progress words
        quolt_thread_picture_unref(&p);
        h.release();
        quolt_close(&c);
    }
}

TEST(Picture, FrameThreadedPicturesCarryProgressWords) {
    DecoderSettings s = settings();
    // Two threads with a frame delay of two give more than one frame context, which makes the
    // allocation attach progress words.
    s.n_threads = 2;
    s.max_frame_delay = 2;
    quolt::DecoderContext *c = open_decoder(s);
    ASSERT_NE(c, nullptr);
    TestHeaders h;
    ASSERT_EQ(h.create(8, 8, QUOLT_CHROMA_LAYOUT_400, 8), 0);
    ThreadPicture p = {}, q = {};
    ASSERT_EQ(make_picture(c, h, &p), 0);
    ASSERT_NE(p.progress, nullptr);
    EXPECT_EQ(p.progress[0].load(), 0u);
    EXPECT_EQ(p.progress[1].load(), 0u);
    EXPECT_EQ((uintptr_t)p.progress % alignof(std::atomic<unsigned>), 0u);
    // Stored through p and read back through q after p is gone, which shows that both pictures use
    // the same words and that q's reference alone keeps them alive.
    p.progress[1].store(QUOLT_FRAME_COMPLETE);
    quolt_thread_picture_ref(&q, &p);
    EXPECT_EQ(q.progress, p.progress);
    quolt_thread_picture_unref(&p);
    EXPECT_EQ(p.progress, nullptr);
    EXPECT_EQ(q.progress[1].load(), QUOLT_FRAME_COMPLETE);  // lives with the planes
    quolt_thread_picture_unref(&q);
    h.release();
    quolt_close(&c);
}

TEST(Picture, CopyUsesTheAllocatorOfItsSource) {
    TestAllocator first, second;
    DecoderSettings s = settings();
    s.allocator = first.allocator();
    quolt::DecoderContext *c = open_decoder(s);
    ASSERT_NE(c, nullptr);
    TestHeaders h;
    ASSERT_EQ(h.create(64, 32, QUOLT_CHROMA_LAYOUT_420, 8), 0);
    ThreadPicture src = {};
    ASSERT_EQ(make_picture(c, h, &src), 0);
    // Set on the source after its allocation, so the value found in the copy can only have come
    // from the source and not from the context's input.
    src.p.props.duration = 5;
    // Swapping the context's allocator separates the two possible origins: the copy must go to
    // first, which made the source, and second must see no call. Releases must go back to first as
    // well.
    c->allocator = second.allocator();
    quolt::Picture dst = {};
    // The width is given by the caller, while height, headers and props come from the source.
    ASSERT_EQ(quolt_picture_alloc_copy(c, &dst, 48, &src.p), 0);
    EXPECT_EQ(first.allocs, 2);
    EXPECT_EQ(second.allocs, 0);
    EXPECT_EQ(dst.width, 48);
    EXPECT_EQ(dst.height, 32);
    EXPECT_EQ(dst.frame_hdr, h.frame);
    EXPECT_EQ(dst.props.duration, 5);
    quolt_picture_unref(&dst);
    quolt_thread_picture_unref(&src);
    EXPECT_EQ(first.releases, 2);
    h.release();
    quolt_close(&c);
}

TEST(Picture, RefMoveUnrefSemantics) {
    DecoderSettings s = settings();
    quolt::DecoderContext *c = open_decoder(s);
    ASSERT_NE(c, nullptr);
    TestHeaders h;
    ASSERT_EQ(h.create(8, 8, QUOLT_CHROMA_LAYOUT_420, 8), 0);
    ThreadPicture a = {}, b = {};
    ASSERT_EQ(make_picture(c, h, &a), 0);
    a.visible = 1;
    a.event_bits = 2;
    // A move hands over the planes together with visible and event_bits and clears the source, so
    // a needs no unref afterwards.
    quolt_thread_picture_move_ref(&b, &a);
    EXPECT_EQ(a.p.data[0], nullptr);
    EXPECT_EQ(a.visible, 0);
    EXPECT_EQ(b.visible, 1);
    EXPECT_EQ(b.event_bits, 2u);

    // Checks: a full destination is refused and left as it was.
    quolt::Picture full = {};
    quolt_picture_ref(&full, &b.p);
    // A plain struct copy that takes no reference. It serves only for the comparison below and
    // must not be unreferenced.
    const quolt::Picture before = full;
    testing::internal::CaptureStderr();
    quolt_picture_ref(&full, &b.p);
    quolt_picture_move_ref(&full, &b.p);
    // The whole text is compared, so each refused call must print exactly one line, with the
    // failed condition and the function's own name. Reading the capture also ends it, so the next
    // check starts a new one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Input validation check 'dst->data[0] == ((void *)0)' failed in quolt_picture_ref!\n"
              "Input validation check 'dst->data[0] == ((void *)0)' failed in quolt_picture_move_ref!\n");
    EXPECT_EQ(memcmp(&full, &before, sizeof(full)), 0);
    quolt_picture_unref(&full);

    // Unref of an empty picture is quiet and leaves default props.
    quolt::Picture empty = {};
    testing::internal::CaptureStderr();
    quolt_picture_unref(&empty);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(empty.props.timestamp, INT64_MIN);
    EXPECT_EQ(empty.props.offset, -1);
    // b still owns its reference because the refused move did not take it; this unref drops the
    // last one.
    quolt_thread_picture_unref(&b);
    h.release();
    quolt_close(&c);
}

} // namespace
