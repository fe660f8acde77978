// Frame and tile decoding: symbol decoding of every tile ends where the AV1
// exit process puts it, frame initialisation recovers from allocation
// failures, and corrupt tile data fails the frame cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdf.h"
#include "decode_frame.h"
#include "internal.h"
#include "mem.h"
#include "support/decoder_fixture.h"
#include "support/pictures.h"
#include "support/stream_reader.h"

using quolt_test::no_release;
using quolt_test::picture_hash;

namespace {

struct Chunks {
    std::vector<std::vector<uint8_t>> tu;
};

quolt::DecoderContext *open_decoder(int frame_type = QUOLT_DECODEFRAMETYPE_ALL,
                                    bool filters = true) {
    quolt::DecoderSettings s = quolt_test::quiet_settings(1, 1);
    s.decode_frame_type = frame_type;
    if (!filters) {
        s.filter_enable_mask = 0;
        s.apply_film_grain = 0;
    }
    quolt::DecoderContext *c = nullptr;
    EXPECT_EQ(quolt_open(&c, &s), 0);
    return c;
}

quolt::DecoderContext *open_threaded_decoder(int frame_delay) {
    return quolt_test::open_quiet(frame_delay, frame_delay);
}

// Sends one chunk (the caller keeps the bytes alive) and drains the pictures
// it yields. Returns the first error, or 0; *pictures counts the output.
int send_chunk(quolt::DecoderContext *c, const std::vector<uint8_t> &chunk,
               int *pictures = nullptr) {
    quolt::DataBuffer buf;
    memset(&buf, 0, sizeof(buf));
    if (quolt_data_wrap(&buf, chunk.data(), chunk.size(), no_release, nullptr)) return -ENOMEM;
    int err = 0;
    while (buf.sz) {
        const int res = quolt_send_data(c, &buf);
        if (res < 0 && res != -EAGAIN) {
            err = res;
            break;
        }
        quolt::Picture p;
        memset(&p, 0, sizeof(p));
        while (quolt_get_picture(c, &p) == 0) {
            if (pictures) ++*pictures;
            quolt_picture_unref(&p);
        }
    }
    quolt_data_unref(&buf);
    return err;
}

// Sends a chunk and collects the hashes of the pictures it yields, then asks
// for pictures until none is left in flight. Returns the first error.
int send_and_drain(quolt::DecoderContext *c, const std::vector<uint8_t> &chunk,
                   std::vector<uint64_t> *hashes) {
    quolt::DataBuffer buf;
    memset(&buf, 0, sizeof(buf));
    if (quolt_data_wrap(&buf, chunk.data(), chunk.size(), no_release, nullptr)) return -ENOMEM;
    int err = 0;
    quolt::Picture p;
    memset(&p, 0, sizeof(p));
    while (buf.sz) {
        const int res = quolt_send_data(c, &buf);
        if (res < 0 && res != -EAGAIN) {
            err = res;
            break;
        }
        while (quolt_get_picture(c, &p) == 0) {
            hashes->push_back(picture_hash(p));
            quolt_picture_unref(&p);
        }
    }
    quolt_data_unref(&buf);
    // Consecutive requests wait for the frames in flight.
    for (int i = 0; i < 8; i++) {
        const int res = quolt_get_picture(c, &p);
        if (res == 0) {
            hashes->push_back(picture_hash(p));
            quolt_picture_unref(&p);
        } else if (res != -EAGAIN && !err) {
            err = res;
        }
    }
    return err;
}

// ---------------------------------------------------------------------------
// Where symbol decoding ends.

struct ExitCheck {
    int frames = 0, tiles = 0, bad = 0;
    std::string first_bad;
    std::string stream;
};
ExitCheck *g_check;

// The AV1 exit process: with SymbolMaxBits the decoder's remaining bit count,
// the trailing one bit lies 15 + SymbolMaxBits bits before the end of the tile
// data, every bit after it is zero, and SymbolMaxBits >= -14.
void check_tile_ends(const FrameDecodeContext *f, int result) {
    if (result || !g_check) return;
    g_check->frames++;
    for (int k = 0; k < f->n_tile_states; k++) {
        const MsacState *const s = &f->tile_states[k].msac;
        const int64_t smb = 8 * (int64_t)(s->end - s->pos) + s->bit_count;
        g_check->tiles++;
        bool ok = smb >= -14;
        if (ok) {
            const int64_t back = 15 + smb; // bits from the trailing bit to the end, inclusive
            for (int64_t i = 1; i <= back && ok; i++) {
                const uint8_t byte = s->end[-1 - (i - 1) / 8];
                const int bit = (byte >> ((i - 1) % 8)) & 1;
                ok = i == back ? bit == 1 : bit == 0;
            }
        }
        if (!ok && !g_check->bad++)
            g_check->first_bad = g_check->stream + ": frame " + std::to_string(g_check->frames) +
                                 ", tile " + std::to_string(k) + ", SymbolMaxBits " +
                                 std::to_string(smb);
    }
}

TEST(TileSymbolDecoding, EndsAtTheTrailingBitInEveryFrameOfTheCorpus) {
    ManifestEntry *entries = nullptr;
    const int n = quolt_manifest_read(quolt_test::conformance_path("manifest.tsv").c_str(), &entries);
    if (n <= 0) GTEST_SKIP() << "conformance manifest is not available";
    ExitCheck check;
    g_check = &check;
    quolt_decode_frame_hook = check_tile_ends;
    for (int i = 0; i < n; i++) {
#if defined(__SANITIZE_ADDRESS__)
        if (strstr(entries[i].features, "bench")) continue; // large: covered by the other builds
#endif
        // A row with decoder options names a stream another row decodes with
        // the defaults; its picture count is that of the options.
        if (strcmp(entries[i].options, "-")) continue;
        Chunks ch;
        if (!quolt_test::load_conformance_chunks(entries[i].file, &ch.tu)) continue;
        check.stream = entries[i].name;
        // The post-filters do not touch the symbol decoding.
        quolt::DecoderContext *c = open_decoder(QUOLT_DECODEFRAMETYPE_ALL, false);
        ASSERT_NE(c, nullptr);
        // Every frame decodes: a failed frame would go unchecked.
        int pictures = 0, errors = 0;
        for (const auto &tu : ch.tu) errors += send_chunk(c, tu, &pictures) != 0;
        EXPECT_EQ(errors, 0) << check.stream;
        EXPECT_EQ(pictures, entries[i].frames) << check.stream;
        quolt_close(&c);
    }
    quolt_decode_frame_hook = nullptr;
    g_check = nullptr;
    free(entries);
    EXPECT_GT(check.frames, 0);
    printf("checked %d tiles of %d frames\n", check.tiles, check.frames);
    EXPECT_EQ(check.bad, 0) << check.bad << " of " << check.tiles << " tiles; first: " << check.first_bad;
}

// ---------------------------------------------------------------------------
// Allocation failures.

// Fails the k-th allocation made while a key frame is decoded (on one frame
// context, and on two, where frame set-up runs on a worker), then decodes
// the same frame and the next one normally; the sanitizer build checks for
// leaks and stray accesses on every path.
TEST(FrameInit, RecoversFromEveryFailedAllocation) {
    Chunks ch;
    QUOLT_REQUIRE_STREAM("intra-nofilter-8.ivf", ch.tu);
    ASSERT_GE(ch.tu.size(), 2u);
    std::vector<uint64_t> want;
    {
        quolt::DecoderContext *c = open_decoder();
        ASSERT_EQ(send_and_drain(c, ch.tu[0], &want), 0);
        ASSERT_EQ(send_and_drain(c, ch.tu[1], &want), 0);
        quolt_close(&c);
    }
    ASSERT_EQ(want.size(), 2u);
    for (const int delay : {1, 2}) {
        int failures = 0;
        for (int k = 1; k < 200; k++) {
            quolt::DecoderContext *c = open_threaded_decoder(delay);
            ASSERT_NE(c, nullptr);
            std::vector<uint64_t> got;
            quolt_mem_fail_countdown.store(k);
            const int res = send_and_drain(c, ch.tu[0], &got);
            const bool fired = quolt_mem_fail_countdown.load() == 0;
            quolt_mem_fail_countdown.store(0);
            if (!fired) {
                EXPECT_EQ(res, 0);
                quolt_close(&c);
                break;
            }
            if (res) {
                // The OBU parser reports a failed tile-group allocation as
                // corrupt data; every other allocation failure is ENOMEM.
                EXPECT_TRUE(res == -ENOMEM || res == -EINVAL)
                    << "delay " << delay << ", allocation " << k << ": " << res;
                failures++;
            }
            // The same frame again, then the next one: both exactly as
            // without the failure.
            got.clear();
            EXPECT_EQ(send_and_drain(c, ch.tu[0], &got), 0) << "delay " << delay << ", retry " << k;
            EXPECT_EQ(send_and_drain(c, ch.tu[1], &got), 0) << "delay " << delay << ", next " << k;
            EXPECT_EQ(got, want) << "delay " << delay << ", allocation " << k;
            quolt_close(&c);
        }
        EXPECT_GT(failures, 5) << "delay " << delay;
    }
}

// ---------------------------------------------------------------------------
// Corrupt tile data.

// The frame OBU of a temporal unit whose OBUs all carry size fields: offset
// of its header, of its payload and the payload's end.
struct ObuSpan {
    size_t header, payload, end;
};

bool find_frame_obu(const std::vector<uint8_t> &tu, ObuSpan *o) {
    size_t pos = 0;
    while (pos < tu.size()) {
        const int type = (tu[pos] >> 3) & 15, ext = (tu[pos] >> 2) & 1;
        if (!((tu[pos] >> 1) & 1)) return false;
        size_t p = pos + 1 + ext;
        uint64_t len = 0;
        for (int i = 0; i < 8 && p < tu.size(); i++) {
            const uint8_t b = tu[p++];
            len |= (uint64_t)(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
        }
        if (len > tu.size() - p) return false;
        if (type == 6) {
            *o = ObuSpan{pos, p, p + (size_t)len};
            return true;
        }
        pos = p + (size_t)len;
    }
    return false;
}

// The temporal unit up to the frame OBU, whose payload is cut to `keep` bytes
// with its size field rewritten.
std::vector<uint8_t> cut_frame_obu(const std::vector<uint8_t> &tu, const ObuSpan &o, size_t keep) {
    const int ext = (tu[o.header] >> 2) & 1;
    std::vector<uint8_t> out(tu.begin(), tu.begin() + (long)(o.header + 1 + ext));
    uint64_t v = keep;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(b);
    } while (v);
    out.insert(out.end(), tu.begin() + (long)o.payload, tu.begin() + (long)(o.payload + keep));
    return out;
}

TEST(TileData, TruncatedFrameFailsWithEinval) {
    Chunks ch;
    QUOLT_REQUIRE_STREAM("intra-nofilter-8.ivf", ch.tu);
    ObuSpan o;
    ASSERT_TRUE(find_frame_obu(ch.tu[0], &o));
    // The tile data ends early: the symbol decoder runs dry and the frame
    // fails rather than reading past its data.
    for (const size_t keep : {(o.end - o.payload) / 4, (o.end - o.payload) / 2}) {
        quolt::DecoderContext *c = open_decoder();
        EXPECT_EQ(send_chunk(c, cut_frame_obu(ch.tu[0], o, keep)), -EINVAL) << keep;
        // The decoder stays usable.
        EXPECT_EQ(send_chunk(c, ch.tu[0]), 0);
        quolt_close(&c);
    }
}

TEST(TileData, RandomDamageNeverBreaksTheDecoder) {
    Chunks ch;
    QUOLT_REQUIRE_STREAM("intra-nofilter-8.ivf", ch.tu);
    ObuSpan o;
    ASSERT_TRUE(find_frame_obu(ch.tu[0], &o));
    srand(1234);
    const size_t span = o.end - o.payload;
    for (int iter = 0; iter < 40; iter++) {
        std::vector<uint8_t> tu = ch.tu[0];
        // Damage the second half, past the frame header.
        for (int j = 0; j < 8; j++)
            tu[o.payload + span / 2 + (size_t)rand() % (span / 2)] ^= (uint8_t)(1 + rand() % 255);
        // One frame context, and two, where the frame's passes run as tasks.
        for (const int delay : {1, 2}) {
            quolt::DecoderContext *c = open_threaded_decoder(delay);
            std::vector<uint64_t> got;
            const int res = send_and_drain(c, tu, &got);
            EXPECT_TRUE(res == 0 || res == -EINVAL) << res << ", delay " << delay;
            EXPECT_EQ(send_and_drain(c, ch.tu[0], &got), 0) << "delay " << delay;
            quolt_close(&c);
        }
    }
}

// Where the tile data of a unit's frame OBU starts and how it is laid out,
// as frame set-up finds it: the unit is decoded once on one frame context and
// the decode hook looks at the frame.
struct TileLayout {
    int size_bytes = 0; // tile_size_bytes
    int tile_bits = 0;  // TileColsLog2 + TileRowsLog2
    int n_tiles = 0;
    size_t data = 0;    // offset of the first tile in the unit
};

bool probe_tile_layout(const std::vector<uint8_t> &tu, TileLayout *out) {
    static TileLayout *g_layout;
    static const uint8_t *g_base;
    static bool g_seen;
    *out = TileLayout();
    g_layout = out;
    g_base = tu.data();
    g_seen = false;
    quolt_decode_frame_hook = [](const FrameDecodeContext *f, int) {
        if (g_seen) return;
        g_seen = true;
        const quolt::TilingParams &t = f->frame_hdr->tiling_params;
        g_layout->size_bytes = t.tile_size_bytes;
        g_layout->tile_bits = t.tile_cols_log2 + t.tile_rows_log2;
        g_layout->n_tiles = t.tile_cols * t.tile_rows;
        g_layout->data = (size_t)(f->tile_groups[0].data.data - g_base);
    };
    quolt::DecoderContext *c = open_decoder(QUOLT_DECODEFRAMETYPE_KEY);
    send_chunk(c, tu);
    quolt_close(&c);
    quolt_decode_frame_hook = nullptr;
    return g_seen;
}

TEST(TileData, TileSizePastTheGroupEndFailsWithEinval) {
    Chunks ch;
    QUOLT_REQUIRE_STREAM("tiles-8.ivf", ch.tu);
    ObuSpan o;
    ASSERT_TRUE(find_frame_obu(ch.tu[0], &o));
    // Find the key frame's tile size field: decode once to learn where the
    // tile data starts and how wide the size fields are.
    TileLayout l;
    ASSERT_TRUE(probe_tile_layout(ch.tu[0], &l));
    ASSERT_GT(l.size_bytes, 0) << "the key frame of tiles-8 has several tiles";
    for (const uint8_t fill : {0xFF, 0x7F}) {
        std::vector<uint8_t> tu = ch.tu[0];
        for (int i = 0; i < l.size_bytes; i++) tu[l.data + (size_t)i] = fill;
        quolt::DecoderContext *c = open_decoder(QUOLT_DECODEFRAMETYPE_KEY);
        EXPECT_EQ(send_chunk(c, tu), -EINVAL) << (int)fill;
        quolt_close(&c);
    }
}

// The tiles of the frame OBU's one tile group: every tile but the last after
// its size (tile_size_minus_1, little-endian). Empty when they do not fit.
std::vector<std::vector<uint8_t>> split_tiles(const std::vector<uint8_t> &tu, const ObuSpan &o,
                                              const TileLayout &l) {
    std::vector<std::vector<uint8_t>> tiles;
    size_t pos = l.data;
    for (int i = 0; i < l.n_tiles - 1; i++) {
        if (o.end - pos < (size_t)l.size_bytes) return {};
        size_t size = 1;
        for (int b = 0; b < l.size_bytes; b++) size += (size_t)tu[pos++] << (8 * b);
        if (size > o.end - pos) return {};
        tiles.emplace_back(tu.begin() + (long)pos, tu.begin() + (long)(pos + size));
        pos += size;
    }
    tiles.emplace_back(tu.begin() + (long)pos, tu.begin() + (long)o.end);
    return tiles;
}

// A tile group of tiles first..last with tile_start_and_end_present_flag set:
// the flag, tg_start and tg_end, zeros to the byte boundary, then the tiles,
// all but the last after their sizes.
std::vector<uint8_t> tile_group(const TileLayout &l, const std::vector<std::vector<uint8_t>> &tiles,
                                const int first, const int last) {
    const int n = 1 + 2 * l.tile_bits, bytes = (n + 7) / 8;
    const uint32_t v = ((1u << 2 * l.tile_bits) | (uint32_t)first << l.tile_bits | (uint32_t)last)
                       << (8 * bytes - n);
    std::vector<uint8_t> g;
    for (int i = bytes - 1; i >= 0; i--) g.push_back((uint8_t)(v >> (8 * i)));
    for (int t = first; t <= last; t++) {
        const std::vector<uint8_t> &tile = tiles[(size_t)t];
        if (t < last)
            for (int b = 0; b < l.size_bytes; b++) g.push_back((uint8_t)((tile.size() - 1) >> (8 * b)));
        g.insert(g.end(), tile.begin(), tile.end());
    }
    return g;
}

// Appends an OBU: its header byte (and extension byte), a size field, the
// payload.
void append_obu(std::vector<uint8_t> *out, const std::vector<uint8_t> &head,
                const std::vector<uint8_t> &payload) {
    out->insert(out->end(), head.begin(), head.end());
    uint64_t v = payload.size();
    do {
        out->push_back((uint8_t)((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
        v >>= 7;
    } while (v);
    out->insert(out->end(), payload.begin(), payload.end());
}

// A frame whose tile groups stop short never leaves the decoder, and it
// leaves nothing behind: the next frame header drops its groups (without an
// error or a picture), and the whole frame that follows decodes exactly as it
// does alone, in one tile group or in two. The frames are the key frame of
// tiles-8 with its tiles regrouped under tile_start_and_end_present_flag
// (no stream of the corpus has frames of several tile groups).
TEST(TileData, FrameCutShortInItsTileGroupsLeavesNothingBehind) {
    Chunks ch;
    QUOLT_REQUIRE_STREAM("tiles-8.ivf", ch.tu);
    const std::vector<uint8_t> &tu = ch.tu[0];
    ObuSpan o;
    ASSERT_TRUE(find_frame_obu(tu, &o));
    TileLayout l;
    ASSERT_TRUE(probe_tile_layout(tu, &l));
    ASSERT_GT(l.n_tiles, 2) << "the key frame of tiles-8 has several tiles";
    // One tile group of every tile, whose header is the flag 0 alone.
    ASSERT_EQ(tu[l.data - 1], 0);
    const auto tiles = split_tiles(tu, o, l);
    ASSERT_EQ(tiles.size(), (size_t)l.n_tiles);
    // The unit up to its frame OBU; the frame OBU with tiles 0..last; with
    // `rest`, a tile group OBU of the tiles after them.
    const int ext = (tu[o.header] >> 2) & 1;
    const std::vector<uint8_t> frame_head(tu.begin() + (long)o.header,
                                          tu.begin() + (long)(o.header + 1 + ext));
    std::vector<uint8_t> group_head = frame_head;
    group_head[0] = (uint8_t)((group_head[0] & ~0x78) | 4 << 3);
    const auto unit = [&](const int last, const bool rest) {
        std::vector<uint8_t> out(tu.begin(), tu.begin() + (long)o.header);
        std::vector<uint8_t> payload(tu.begin() + (long)o.payload, tu.begin() + (long)l.data - 1);
        const std::vector<uint8_t> g = tile_group(l, tiles, 0, last);
        payload.insert(payload.end(), g.begin(), g.end());
        append_obu(&out, frame_head, payload);
        if (rest) append_obu(&out, group_head, tile_group(l, tiles, last + 1, l.n_tiles - 1));
        return out;
    };
    std::vector<uint64_t> want;
    {
        quolt::DecoderContext *c = open_decoder();
        ASSERT_EQ(send_and_drain(c, tu, &want), 0);
        quolt_close(&c);
    }
    ASSERT_EQ(want.size(), 1u);
    const std::vector<uint8_t> two_groups = unit(l.n_tiles / 2 - 1, true);
    // One frame context, and two, where frames leave the decoder later.
    for (const int delay : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "delay " << delay);
        {
            quolt::DecoderContext *c = open_threaded_decoder(delay);
            std::vector<uint64_t> got;
            EXPECT_EQ(send_and_drain(c, two_groups, &got), 0);
            EXPECT_EQ(got, want) << "the frame in two tile groups";
            quolt_close(&c);
        }
        for (const int last : {0, l.n_tiles - 2}) {
            for (const bool whole_in_two : {false, true}) {
                SCOPED_TRACE(testing::Message() << "cut after tile " << last << ", then the frame in "
                                                << (whole_in_two ? "two tile groups" : "one"));
                quolt::DecoderContext *c = open_threaded_decoder(delay);
                std::vector<uint64_t> got;
                EXPECT_EQ(send_and_drain(c, unit(last, false), &got), 0);
                EXPECT_TRUE(got.empty());
                EXPECT_EQ(send_and_drain(c, whole_in_two ? two_groups : tu, &got), 0);
                EXPECT_EQ(got, want);
                quolt_close(&c);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Corrupt inter frames.

// The first `n` temporal units after the first that carry a frame OBU (and
// have a unit after them).
std::vector<size_t> inter_units(const Chunks &ch, size_t n) {
    std::vector<size_t> out;
    for (size_t k = 1; k + 1 < ch.tu.size() && out.size() < n; k++) {
        ObuSpan o;
        if (find_frame_obu(ch.tu[k], &o)) out.push_back(k);
    }
    return out;
}

// Decodes temporal units 0..last of `ch` with unit `k` replaced by `tu_k`.
// Every result is 0 or EINVAL (ERANGE for a header that asks for an oversized
// frame); afterwards the decoder still decodes the stream's key frame.
void decode_with_damaged_unit(const Chunks &ch, size_t k, const std::vector<uint8_t> &tu_k,
                              size_t last) {
    quolt::DecoderContext *c = open_decoder();
    ASSERT_NE(c, nullptr);
    for (size_t i = 0; i <= last && i < ch.tu.size(); i++) {
        const int res = send_chunk(c, i == k ? tu_k : ch.tu[i]);
        EXPECT_TRUE(res == 0 || res == -EINVAL || res == -ERANGE) << "unit " << i << ": " << res;
    }
    EXPECT_EQ(send_chunk(c, ch.tu[0]), 0);
    quolt_close(&c);
}

// A frame to show from an empty slot fails once; it does not stay behind and
// fail the OBUs that follow.
TEST(ShowExisting, UnshowableFrameDoesNotBlockWhatFollows) {
    Chunks ch;
    QUOLT_REQUIRE_STREAM("full-p3-8.ivf", ch.tu);
    // Unit 0 is a temporal delimiter, the sequence header and the key frame;
    // unit 2 only shows a frame of unit 1.
    ObuSpan key;
    ASSERT_TRUE(find_frame_obu(ch.tu[0], &key));
    const std::vector<uint8_t> seq(ch.tu[0].begin(), ch.tu[0].begin() + (long)key.header);
    quolt::DecoderContext *c = open_decoder();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(send_chunk(c, seq), 0);
    EXPECT_EQ(send_chunk(c, ch.tu[2]), -EINVAL);
    int pictures = 0;
    EXPECT_EQ(send_chunk(c, ch.tu[0], &pictures), 0);
    EXPECT_EQ(pictures, 1);
    quolt_close(&c);
}

// Damaged tile data of inter frames gives random references, modes, motion
// vectors far outside the frame, warps from unusable samples and masks from
// any index: each frame decodes or fails with EINVAL, and so do the frames
// that predict from it (the sanitizer build checks every access).
TEST(InterTileData, RandomDamageNeverBreaksTheDecoder) {
    for (const char *file : {"inter-nofilter-ld-8.ivf", "full-p3-8.ivf"}) {
        Chunks ch;
        QUOLT_REQUIRE_STREAM(file, ch.tu);
        srand(4321);
        const std::vector<size_t> units = inter_units(ch, 4);
        ASSERT_FALSE(units.empty()) << file;
        for (int iter = 0; iter < 16; iter++) {
            const size_t k = units[(size_t)iter % units.size()];
            ObuSpan o;
            find_frame_obu(ch.tu[k], &o);
            std::vector<uint8_t> tu = ch.tu[k];
            // The last three quarters: tile data, past the frame header.
            const size_t span = o.end - o.payload, from = o.payload + span / 4;
            for (int j = 0; j < 1 + iter % 6; j++)
                tu[from + (size_t)rand() % (span - span / 4)] ^= (uint8_t)(1 + rand() % 255);
            SCOPED_TRACE(std::string(file) + " unit " + std::to_string(k) + " iteration " +
                         std::to_string(iter));
            decode_with_damaged_unit(ch, k, tu, k + 1);
        }
    }
}

// Bit flips in the headers of inter frames: references to other slots, frame
// sizes taken from references, filters, global motion that cannot be
// applied as a warp.
TEST(InterTileData, DamagedInterHeadersNeverBreakTheDecoder) {
    Chunks ch;
    QUOLT_REQUIRE_STREAM("full-p3-8.ivf", ch.tu);
    uint32_t rng = 99;
    auto next = [&rng]() { return rng = rng * 1664525u + 1013904223u; };
    const std::vector<size_t> units = inter_units(ch, 3);
    ASSERT_FALSE(units.empty());
    for (int iter = 0; iter < 24; iter++) {
        const size_t k = units[(size_t)iter % units.size()];
        ObuSpan o;
        find_frame_obu(ch.tu[k], &o);
        std::vector<uint8_t> tu = ch.tu[k];
        const size_t bits = 8 * std::min<size_t>(o.end - o.payload, 48);
        for (int j = 0; j < 1 + iter % 3; j++) {
            const size_t bit = next() % bits;
            tu[o.payload + bit / 8] ^= (uint8_t)(0x80 >> (bit % 8));
        }
        SCOPED_TRACE("unit " + std::to_string(k) + " iteration " + std::to_string(iter));
        decode_with_damaged_unit(ch, k, tu, k + 1);
    }
}


// ---------------------------------------------------------------------------
// Frame threading and reference slots.

// With two frame contexts, a frame that fails in its entropy pass leaves
// coefficients behind; they are cleared, so no buffer holds any once the
// frames have ended and the next frame decodes exactly as it does alone.
TEST(FrameThreading, FailedEntropyPassLeavesNoCoefficient) {
    Chunks ch;
    QUOLT_REQUIRE_STREAM("intra-nofilter-8.ivf", ch.tu);
    std::vector<uint64_t> want, got;
    {
        quolt::DecoderContext *c = open_decoder();
        ASSERT_EQ(send_and_drain(c, ch.tu[0], &want), 0);
        quolt_close(&c);
    }
    ASSERT_EQ(want.size(), 1u);
    const quolt::DecoderSettings s = quolt_test::quiet_settings(2, 2);
    quolt::DecoderContext *c = nullptr;
    ASSERT_EQ(quolt_open(&c, &s), 0);
    ASSERT_EQ(c->n_frame_contexts, 2u);
    // The failing frame is the stream's next (intra-only) frame, cut short:
    // it leaves other coefficients behind than the key frame decodes.
    ObuSpan o1;
    ASSERT_TRUE(find_frame_obu(ch.tu[1], &o1));
    EXPECT_EQ(send_and_drain(c, ch.tu[0], &got), 0);
    EXPECT_EQ(send_and_drain(c, cut_frame_obu(ch.tu[1], o1, (o1.end - o1.payload) / 2), &got),
              -EINVAL);
    for (unsigned i = 0; i < c->n_frame_contexts; i++) {
        const FrameDecodeContext *const f = &c->frame_contexts[i];
        const uint8_t *const p = (const uint8_t *)f->coefficients;
        size_t nonzero = 0;
        for (size_t k = 0; p && k < f->coefficients_size; k++) nonzero += p[k] != 0;
        EXPECT_EQ(nonzero, 0u) << "frame context " << i;
    }
    got.clear();
    EXPECT_EQ(send_and_drain(c, ch.tu[0], &got), 0);
    quolt_close(&c);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), want[0]);
}

// A frame that fails while its tiles are decoded empties exactly the slots it
// had refreshed and leaves the others as they were.
TEST(ReferenceSlots, FailedFrameEmptiesTheSlotsItRefreshed) {
    Chunks ch;
    QUOLT_REQUIRE_STREAM("intra-nofilter-8.ivf", ch.tu);
    static int refresh;
    quolt_decode_frame_hook = [](const FrameDecodeContext *f, int) {
        refresh = f->frame_hdr->refresh_frame_flags;
    };
    quolt::DecoderContext *c = open_decoder();
    ASSERT_EQ(send_chunk(c, ch.tu[0]), 0);
    void *key_planes[8];
    for (int i = 0; i < 8; i++) key_planes[i] = c->refs[i].picture.p.data[0];
    ObuSpan o1;
    ASSERT_TRUE(find_frame_obu(ch.tu[1], &o1));
    refresh = -1;
    EXPECT_EQ(send_chunk(c, cut_frame_obu(ch.tu[1], o1, (o1.end - o1.payload) / 2)), -EINVAL);
    quolt_decode_frame_hook = nullptr;
    ASSERT_GT(refresh, 0);
    ASSERT_NE(refresh, 0xFF) << "the intra-only frame keeps some slot";
    for (int i = 0; i < 8; i++) {
        if ((refresh >> i) & 1) {
            EXPECT_EQ(c->refs[i].picture.p.data[0], nullptr) << "slot " << i;
            EXPECT_EQ(c->cdf[i].ref, nullptr) << "slot " << i;
        } else {
            EXPECT_EQ(c->refs[i].picture.p.data[0], key_planes[i]) << "slot " << i;
        }
    }
    quolt_close(&c);
}


// ---------------------------------------------------------------------------
// Tile sizes.

// Splits hand-made tile data into two tiles the way frame set-up does: every
// tile but the last of a group carries a little-endian size, minus 1, of
// tile_size_bytes bytes.
struct TileSplitCase {
    const char *what;
    int size_bytes;
    std::vector<uint8_t> data;
    int groups; // 1: one group of both tiles; 2: a group per tile; 3: only tile 0 arrives
    int want;
    size_t tile1; // size of the second tile when the split succeeds
};

TEST(TileData, TileSizesSplitTheGroupOrFail) {
    // n bytes of tile data starting with the given size field.
    const auto data = [](std::initializer_list<uint8_t> field, size_t n) {
        std::vector<uint8_t> d(n, 0x80);
        std::copy(field.begin(), field.end(), d.begin());
        return d;
    };
    const std::vector<uint8_t> wrap = data({0xFF, 0xFF, 0xFF, 0xFF}, 40);
    const std::vector<uint8_t> ok4 = data({16, 0, 0, 0}, 4 + 17 + 5);
    const std::vector<uint8_t> past = data({40, 0}, 2 + 30);
    const TileSplitCase cases[] = {
        // 2^32 bytes in 64 bits: far past the group; a 32-bit sum would wrap
        // to an empty tile.
        {"4-byte size of 2^32", 4, wrap, 1, -EINVAL, 0},
        {"4-byte size that fits", 4, ok4, 1, 0, 5},
        {"size past the group", 2, past, 1, -EINVAL, 0},
        {"fewer bytes than the size field", 2, data({0x05}, 1), 1, -EINVAL, 0},
        {"a group per tile needs no size", 2, std::vector<uint8_t>(12, 0x80), 2, 0, 6},
        {"a tile missing", 2, std::vector<uint8_t>(12, 0x80), 3, -EINVAL, 0},
    };
    for (const TileSplitCase &tc : cases) {
        quolt::DecoderContext *c = open_decoder();
        ASSERT_NE(c, nullptr);
        FrameDecodeContext *const f = &c->frame_contexts[0];
        quolt::SequenceHeader seq;
        quolt::FrameHeader hdr;
        memset((void *)&seq, 0, sizeof(seq));
        memset((void *)&hdr, 0, sizeof(hdr));
        seq.chroma_layout = QUOLT_CHROMA_LAYOUT_420;
        quolt::TilingParams *const tp = &hdr.tiling_params;
        tp->tile_cols = 2;
        tp->tile_rows = 1;
        tp->tile_size_bytes = tc.size_bytes;
        tp->col_start_sb[1] = 1;
        tp->col_start_sb[2] = 2;
        tp->row_start_sb[1] = 1;
        f->seq_hdr = &seq;
        f->frame_hdr = &hdr;
        f->frame_bw = 32;
        f->frame_bh = 16;
        f->sb_shift = 4;
        f->sb_step = 16;
        f->sb128w = f->sb128h = 1;
        // The decoder frees the array: it comes from the library's allocation.
        f->tile_states = quolt_alloc_records<TileDecodeState>(2);
        ASSERT_NE(f->tile_states, nullptr);
        memset((void *)f->tile_states, 0, 2 * sizeof(TileDecodeState));
        f->n_tile_states = 2;
        quolt_cdf_thread_init_static(&f->in_cdf, 0);
        const int n_groups = tc.groups == 2 ? 2 : 1;
        f->tile_groups = (TileGroupEntry *)quolt_calloc(2, sizeof(TileGroupEntry));
        f->tile_group_capacity = 2;
        const size_t half = tc.data.size() / 2;
        for (int g = 0; g < n_groups; g++) {
            TileGroupEntry *const e = &f->tile_groups[g];
            e->data.data = tc.data.data() + (n_groups == 2 ? g * half : 0);
            e->data.sz = n_groups == 2 ? half : tc.data.size();
            e->tg_start = n_groups == 2 ? g : 0;
            e->tg_end = tc.groups == 1 ? 1 : g;
        }
        f->n_tile_groups = n_groups;
        EXPECT_EQ(quolt_decode_frame_init_cdf(f), tc.want) << tc.what;
        if (!tc.want) {
            const MsacState *const s1 = &f->tile_states[1].msac;
            EXPECT_EQ((size_t)(s1->end - (tc.data.data() + tc.data.size() - tc.tile1)), tc.tile1)
                << tc.what;
            EXPECT_EQ(s1->end, tc.data.data() + tc.data.size()) << tc.what;
        }
        f->n_tile_groups = 0;
        f->seq_hdr = nullptr;
        f->frame_hdr = nullptr;
        quolt_close(&c);
    }
}


// Frame threading's per-frame buffers follow what they depend on: the
// palette-index buffer the chroma layout as well as the superblock count, the
// tile offsets the tiling of every frame.
TEST(FrameInit, BuffersFollowLayoutAndTiling) {
    const quolt::DecoderSettings st = quolt_test::quiet_settings(2, 2);
    quolt::DecoderContext *c = nullptr;
    ASSERT_EQ(quolt_open(&c, &st), 0);
    FrameDecodeContext *const f = &c->frame_contexts[0];
    quolt::SequenceHeader seq;
    quolt::FrameHeader hdr;
    memset((void *)&seq, 0, sizeof(seq));
    memset((void *)&hdr, 0, sizeof(hdr));
    hdr.frame_width[0] = hdr.frame_width[1] = 256;
    hdr.frame_height = 256;
    hdr.allow_screen_content_tools = 1;
    f->seq_hdr = &seq;
    f->frame_hdr = &hdr;
    quolt_test::set_frame_geometry_256(f);
    f->cur.stride[0] = f->cur.stride[1] = f->upscaled_pic.p.stride[0] =
        f->upscaled_pic.p.stride[1] = 512;
    const size_t N = 4;
    struct Frame {
        int layout, cols, rows;
        uint16_t col_start[3], row_start[3];
        int32_t offset1; // the second tile's coefficient offset
        size_t palette_indices, coefficients;
    };
    const Frame frames[] = {
        {QUOLT_CHROMA_LAYOUT_420, 2, 1, {0, 1, 4}, {0, 4, 0}, 1 * 16 * 64 * 16, 5 * N * 4096, 6 * N * 8192},
        // Same superblock count, other layout: both buffers change size.
        {QUOLT_CHROMA_LAYOUT_444, 2, 1, {0, 1, 4}, {0, 4, 0}, 1 * 16 * 64 * 16, 8 * N * 4096, 12 * N * 8192},
        // Same tile count, other tiling: the offsets change.
        {QUOLT_CHROMA_LAYOUT_444, 1, 2, {0, 4, 0}, {0, 3, 4}, 3 * 16 * 2 * 512, 8 * N * 4096, 12 * N * 8192},
    };
    for (const Frame &fr : frames) {
        seq.chroma_layout = f->cur.chroma_layout = fr.layout;
        quolt::TilingParams *const tp = &hdr.tiling_params;
        tp->tile_cols = fr.cols;
        tp->tile_rows = fr.rows;
        memcpy(tp->col_start_sb, fr.col_start, sizeof(fr.col_start));
        memcpy(tp->row_start_sb, fr.row_start, sizeof(fr.row_start));
        ASSERT_EQ(quolt_decode_frame_init(f), 0);
        EXPECT_EQ(f->palette_indices_size, fr.palette_indices) << "layout " << fr.layout;
        EXPECT_EQ(f->coefficients_size, fr.coefficients) << "layout " << fr.layout;
        ASSERT_EQ(f->n_tile_coef_offsets, 2);
        EXPECT_EQ(f->tile_coef_offsets[0], 0);
        EXPECT_EQ(f->tile_coef_offsets[1], fr.offset1) << fr.cols << "x" << fr.rows << " tiles";
    }
    f->seq_hdr = nullptr;
    f->frame_hdr = nullptr;
    quolt_close(&c);
}

} // namespace
