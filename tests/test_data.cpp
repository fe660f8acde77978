// Input data buffers and their properties: creation, wrapping, user data,
// copies and release order.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <functional>
#include <vector>

#include "data.h"
#include "support/decoder_fixture.h"

using quolt::DataBuffer;
using quolt::DataProps;

using quolt_test::check_message;

namespace {


// Records which release functions ran, in order.
struct Releases {
    // The entries show both how often a callback ran and in which order, so a double release would
    // appear as a second entry.
    std::vector<std::string> log;
};
// The three callbacks differ in the word they log; the cookie passed at wrap time carries the log,
// and the data pointer is ignored.
void release_bytes(const uint8_t *, void *cookie) { ((Releases *)cookie)->log.push_back("bytes"); }
void release_user(const uint8_t *, void *cookie) { ((Releases *)cookie)->log.push_back("user"); }
void release_other(const uint8_t *, void *cookie) { ((Releases *)cookie)->log.push_back("other"); }

// INT64_MIN and -1 stand for an unset timestamp and offset. The size defaults to 0, the value
// after a release; a filled buffer has its byte count there.
void expect_default_props(const DataProps &p, const size_t size = 0) {
    EXPECT_EQ(p.timestamp, INT64_MIN);
    EXPECT_EQ(p.duration, 0);
    EXPECT_EQ(p.offset, -1);
    EXPECT_EQ(p.size, size);
    EXPECT_EQ(p.user_data.data, nullptr);
    EXPECT_EQ(p.user_data.ref, nullptr);
}

void expect_empty(const DataBuffer &b) {
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.sz, 0u);
    EXPECT_EQ(b.ref, nullptr);
    expect_default_props(b.props);
}

TEST(Data, CreateGivesWritableBytesAndDefaultProps) {
    for (const size_t sz : {size_t(0), size_t(1), size_t(1000)}) {
        DataBuffer b;
        // The record starts as garbage, so creation has to set each checked field itself and may
        // not rely on a cleared buffer.
        memset(&b, 0x77, sizeof(b));
        uint8_t *const p = quolt_data_create(&b, sz);
        // This holds for size 0 as well: an empty buffer still gets a pointer and a reference,
        // which sets it apart from a failed creation.
        ASSERT_NE(p, nullptr) << sz;
        EXPECT_EQ(b.data, p);
        EXPECT_EQ(b.sz, sz);
        EXPECT_NE(b.ref, nullptr);
        expect_default_props(b.props, sz);
        memset(p, 0xAB, sz);
        quolt_data_unref(&b);
        expect_empty(b);
    }
}

TEST(Data, CreateRejectsHugeSizesSilently) {
    DataBuffer b = {};
    // An oversized request returns null without printing, whereas the null buffer below is a
    // failed argument check and does print.
    testing::internal::CaptureStderr();
    EXPECT_EQ(quolt_data_create(&b, SIZE_MAX / 2 + 1), nullptr);
    EXPECT_EQ(quolt_data_create(&b, SIZE_MAX), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(quolt_data_create(nullptr, 4), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              check_message("buf != NULL", "quolt_data_create_internal"));
}

TEST(Data, ArgumentChecks) {
    static const uint8_t bytes[4] = {};
    DataBuffer b = {};
    struct Case { std::function<int()> call; const char *message; };
    const Case cases[] = {
        {[&] { return quolt_data_wrap(nullptr, bytes, 4, release_bytes, nullptr); },
         "buf != NULL' failed in quolt_data_wrap_internal"},
        {[&] { return quolt_data_wrap(&b, nullptr, 4, release_bytes, nullptr); },
         "ptr != NULL' failed in quolt_data_wrap_internal"},
        {[&] { return quolt_data_wrap(&b, bytes, 4, nullptr, nullptr); },
         "free_callback != NULL' failed in quolt_data_wrap_internal"},
        {[&] { return quolt_data_wrap_user_data(nullptr, bytes, release_user, nullptr); },
         "buf != NULL' failed in quolt_data_wrap_user_data_internal"},
        {[&] { return quolt_data_wrap_user_data(&b, bytes, nullptr, nullptr); },
         "free_callback != NULL' failed in quolt_data_wrap_user_data_internal"},
    };
    for (const Case &c : cases) {
        // Each call gets its own capture, so its message is compared alone.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), -EINVAL);
        const std::string err = testing::internal::GetCapturedStderr();
        // The table holds the middle of the message, from the condition up to the function name;
        // the opening quote and the final exclamation mark are added here.
        EXPECT_EQ(err, std::string("Input validation check '") + c.message + "!\n");
    }
    testing::internal::CaptureStderr();
    // Both calls share one capture, so the expected text joins the two messages in call order. The
    // condition is spelled ((void *)0) here and NULL above, and the comparison depends on that
    // spelling.
    quolt_data_unref(nullptr);
    quolt_data_props_unref(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              check_message("buf != ((void *)0)", "quolt_data_unref_internal") +
                  check_message("props != ((void *)0)", "quolt_data_props_unref_internal"));
}

TEST(Data, WrapReleasesBytesWithCookieWhenLastCopyGoes) {
    static const uint8_t bytes[3] = {1, 2, 3};
    Releases r;
    DataBuffer src;
    ASSERT_EQ(quolt_data_wrap(&src, bytes, 3, release_bytes, &r), 0);
    EXPECT_EQ(src.data, bytes);
    EXPECT_EQ(src.sz, 3u);
    expect_default_props(src.props, 3);
    DataBuffer copy;
    // quolt_data_ref requires a destination whose data pointer is null, so the copy has to be
    // cleared first.
    memset(&copy, 0, sizeof(copy));
    quolt_data_ref(&copy, &src);
    EXPECT_EQ(copy.data, bytes);
    quolt_data_unref(&src);
    EXPECT_TRUE(r.log.empty());  // the copy still holds the bytes
    quolt_data_unref(&copy);
    EXPECT_EQ(r.log, std::vector<std::string>{"bytes"});
}

TEST(Data, UserDataOutlivesBytesAndIsReleasedLast) {
    static const uint8_t bytes[2] = {}, user[1] = {};
    Releases r;
    DataBuffer b;
    ASSERT_EQ(quolt_data_wrap(&b, bytes, 2, release_bytes, &r), 0);
    ASSERT_EQ(quolt_data_wrap_user_data(&b, user, release_user, &r), 0);
    EXPECT_EQ(b.props.user_data.data, user);
    DataProps kept;
    // Copying properties releases the user data already held by the destination, so it must hold
    // valid defaults and not stack garbage.
    quolt_data_props_set_defaults(&kept);
    quolt_data_props_copy(&kept, &b.props);  // e.g. a picture's props
    quolt_data_unref(&b);
    // The bytes go with the buffer, while the user data has its own reference count and is kept by
    // the copied properties.
    EXPECT_EQ(r.log, std::vector<std::string>{"bytes"});
    quolt_data_props_unref(&kept);
    EXPECT_EQ(r.log, (std::vector<std::string>{"bytes", "user"}));
    expect_default_props(kept);
    quolt_data_props_unref(&kept);  // nothing left to release
    EXPECT_EQ(r.log.size(), 2u);

    // Without other copies, unref releases the bytes first, then the user data.
    r.log.clear();
    ASSERT_EQ(quolt_data_wrap(&b, bytes, 2, release_bytes, &r), 0);
    // The release callback runs even though the user pointer is null, so the log still receives
    // "user".
    ASSERT_EQ(quolt_data_wrap_user_data(&b, nullptr, release_user, &r), 0);  // null user data is allowed
    quolt_data_unref(&b);
    EXPECT_EQ(r.log, (std::vector<std::string>{"bytes", "user"}));
    expect_empty(b);
}

TEST(Data, PropsCopyReplacesAndSharesUserData) {
    Releases r;
    DataBuffer a, b;
    ASSERT_NE(quolt_data_create(&a, 1), nullptr);
    ASSERT_NE(quolt_data_create(&b, 1), nullptr);
    ASSERT_EQ(quolt_data_wrap_user_data(&a, nullptr, release_user, &r), 0);
    ASSERT_EQ(quolt_data_wrap_user_data(&b, nullptr, release_other, &r), 0);
    a.props.timestamp = 42;
    // The destination's old user data had one holder, so it is released during the copy. From here
    // on both buffers share the data of a.
    quolt_data_props_copy(&b.props, &a.props);  // b's own user data goes
    EXPECT_EQ(r.log, std::vector<std::string>{"other"});
    EXPECT_EQ(b.props.timestamp, 42);
    // If the old reference were dropped before the new one was taken, the count could reach zero
    // in between and "user" would be logged too early.
    quolt_data_props_copy(&b.props, &b.props);  // a self-copy keeps it alive
    EXPECT_EQ(r.log.size(), 1u);
    // Logs nothing: b still holds the user data, and the bytes came from quolt_data_create, which
    // has no logging callback.
    quolt_data_unref(&a);
    EXPECT_EQ(r.log.size(), 1u);
    quolt_data_unref(&b);
    EXPECT_EQ(r.log, (std::vector<std::string>{"other", "user"}));
}

TEST(Data, EmptyRecordUnrefIsQuiet) {
    DataBuffer b;
    memset(&b, 0, sizeof(b));
    testing::internal::CaptureStderr();
    // An all-zero record is not yet in the default state, as its timestamp is 0 and not INT64_MIN.
    // Releasing it has to set the defaults without a message.
    quolt_data_unref(&b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    expect_empty(b);
}

TEST(Data, RefChecksLeaveDestinationAlone) {
    DataBuffer src, dst;
    ASSERT_NE(quolt_data_create(&src, 4), nullptr);
    ASSERT_NE(quolt_data_create(&dst, 4), nullptr);
    // A plain struct copy that takes no reference; it serves for the byte comparison and must not
    // be released.
    const DataBuffer before = dst;
    testing::internal::CaptureStderr();
    quolt_data_ref(&dst, &src);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              check_message("dst->data == ((void *)0)", "quolt_data_ref"));
    EXPECT_EQ(memcmp(&dst, &before, sizeof(dst)), 0);
    // The rejected call must not have taken a reference, or the bytes of src would outlive the
    // release below.
    EXPECT_EQ(src.ref->ref_count.load(), 1);
    quolt_data_unref(&src);
    quolt_data_unref(&dst);
}

} // namespace
