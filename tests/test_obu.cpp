// OBU stream parsing: the headers of every conformance stream, OBU framing,
// hand-built headers for the rejections and inheritance rules, and a
// deterministic mutation run over the header OBUs of the corpus.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data.h"
#include "internal.h"
#include "obu.h"
#include "support/av1_text.h"
#include "support/decoder_fixture.h"
#include "support/stream_reader.h"
#include "support/symbol_encoder.h"

using namespace quolt;

namespace {


// ---- a decoder instance that records its log ---------------------------------

struct Decoder {
    DecoderContext *c = nullptr;
    std::string log;

    static void log_cb(void *opaque, const char *fmt, va_list ap) {
        char buf[512];
        vsnprintf(buf, sizeof(buf), fmt, ap);
        static_cast<Decoder *>(opaque)->log += buf;
    }
    explicit Decoder(int operating_point = 0, int strict = 0, unsigned max_area = 0,
                     int frame_types = QUOLT_DECODEFRAMETYPE_ALL) {
        DecoderSettings s;
        quolt_default_settings(&s);
        s.n_threads = 1;
        s.max_frame_delay = 1;
        s.operating_point = operating_point;
        s.strict_conformance = strict;
        s.max_frame_area = max_area;
        s.decode_frame_type = frame_types;
        s.log_sink.opaque = this;
        s.log_sink.log_callback = log_cb;
        EXPECT_EQ(quolt_open(&c, &s), 0);
    }
    ~Decoder() { quolt_close(&c); }
    // Parses one OBU from the front of `d`.
    int parse(const uint8_t *d, size_t sz, int global = 0) {
        DataBuffer buf = {};
        buf.data = d;
        buf.sz = sz;
        quolt_data_props_set_defaults(&buf.props);
        return quolt_parse_obus(c, &buf, global);
    }
    int parse(const std::vector<uint8_t> &v, int global = 0) { return parse(v.data(), v.size(), global); }
};

// ---- OBU helpers ----------------------------------------------------------------

struct ObuSpan {
    size_t offset, size; // whole OBU within its chunk
    int type;
    size_t header_size;  // OBU header and size field
};

// Splits a chunk into OBUs (the last may run to the end without a size field).
std::vector<ObuSpan> split_obus(const uint8_t *d, size_t sz) {
    std::vector<ObuSpan> out;
    size_t pos = 0;
    while (pos < sz) {
        const uint8_t h = d[pos];
        const int type = (h >> 3) & 15;
        size_t hs = 1 + ((h >> 2) & 1);
        size_t len;
        if (h & 2) {
            uint64_t v = 0;
            for (int i = 0;; i++) {
                if (pos + hs >= sz || i == 8) return out;
                const uint8_t b = d[pos + hs++];
                v |= (uint64_t)(b & 0x7F) << (7 * i);
                if (!(b & 0x80)) break;
            }
            len = (size_t)v;
        } else {
            len = sz - pos - hs;
        }
        if (len > sz - pos - hs) return out;
        out.push_back({pos, hs + len, type, hs});
        pos += hs + len;
    }
    return out;
}

// The leading OBUs of a stream up to its first frame header or frame OBU,
// with that OBU turned into a frame header OBU (type 3, size field kept):
// parsing it stops after the header, and its trailing bit lies inside the
// former tile data. Annex B OBUs are given size fields. Empty on failure.
std::vector<std::vector<uint8_t>> header_obus(const std::string &file) {
    std::vector<std::vector<uint8_t>> out;
    StreamReader r;
    if (quolt_stream_open(&r, quolt_test::conformance_path(file).c_str()) < 0) return out;
    const uint8_t *d;
    size_t sz;
    bool done = false;
    while (!done && quolt_stream_next(&r, &d, &sz) == 1) {
        for (const ObuSpan &o : split_obus(d, sz)) {
            std::vector<uint8_t> obu = quolt_test::with_size_field(d + o.offset, o.size);
            if (o.type == 6) obu[0] = (uint8_t)((obu[0] & ~0x78) | (3 << 3));
            out.push_back(obu);
            if (o.type == 3 || o.type == 6) {
                done = true;
                break;
            }
        }
    }
    quolt_stream_close(&r);
    if (!done) out.clear();
    return out;
}

std::vector<ManifestEntry> manifest() {
    ManifestEntry *e = nullptr;
    const int n = quolt_manifest_read(quolt_test::conformance_path("manifest.tsv").c_str(), &e);
    std::vector<ManifestEntry> v;
    if (n > 0) v.assign(e, e + n);
    free(e);
    return v;
}

#define NEED_CORPUS(m)                                                                   \
    if ((m).empty()) GTEST_SKIP() << "conformance streams not found in " << quolt_test::conformance_path("")

int layout_of(const char *s) {
    if (!strcmp(s, "mono")) return 0;
    if (!strcmp(s, "420")) return 1;
    if (!strcmp(s, "422")) return 2;
    return 3;
}

// Invariants every parsed frame header keeps.
void check_frame_header(const SequenceHeader *seq, const FrameHeader *fh) {
    EXPECT_GE(fh->frame_width[1], fh->frame_width[0]);
    EXPECT_GE(fh->frame_width[0], 1);
    const TilingParams &t = fh->tiling_params;
    ASSERT_GE(t.tile_cols, 1);
    ASSERT_LE(t.tile_cols, 64);
    ASSERT_GE(t.tile_rows, 1);
    ASSERT_LE(t.tile_rows, 64);
    const int s = 6 + seq->use_128x128_superblock;
    EXPECT_EQ(t.col_start_sb[t.tile_cols], (fh->frame_width[0] + (1 << s) - 1) >> s);
    EXPECT_EQ(t.row_start_sb[t.tile_rows], (fh->frame_height + (1 << s) - 1) >> s);
    for (int i = 0; i < t.tile_cols; i++) EXPECT_LT(t.col_start_sb[i], t.col_start_sb[i + 1]);
    for (int i = 0; i < t.tile_rows; i++) EXPECT_LT(t.row_start_sb[i], t.row_start_sb[i + 1]);
    EXPECT_LT(t.context_update_tile_id, t.tile_cols * t.tile_rows);
    int all = 1;
    for (int i = 0; i < 8; i++) {
        EXPECT_GE(fh->segmentation_params.qidx[i], 0);
        EXPECT_LE(fh->segmentation_params.qidx[i], 255);
        all &= fh->segmentation_params.lossless[i];
    }
    EXPECT_EQ(fh->coded_lossless, all);
    if (!(fh->frame_type & 1)) {
        EXPECT_EQ(fh->force_integer_mv, 1);
        EXPECT_EQ(fh->allow_high_precision_mv, 0);
        for (int i = 0; i < 7; i++) EXPECT_EQ(fh->global_motion[i].type, QUOLT_WM_TYPE_IDENTITY);
    }
    if (!fh->superres_params.superres_enabled) {
        EXPECT_EQ(fh->superres_params.width_scale_denominator, 8);
        EXPECT_EQ(fh->frame_width[0], fh->frame_width[1]);
    }
}

// ---- conformance corpus ------------------------------------------------------------

TEST(ObuCorpus, SequenceHeadersMatchManifest) {
    const auto m = manifest();
    NEED_CORPUS(m);
    for (const ManifestEntry &e : m) {
        SCOPED_TRACE(e.name);
        // The first chunk that holds a sequence header (Annex B chunks are
        // single OBUs).
        SequenceHeader seq;
        StreamReader r;
        ASSERT_EQ(quolt_stream_open(&r, quolt_test::conformance_path(e.file).c_str()), 0);
        const uint8_t *d;
        size_t sz;
        int rc = -ENOENT;
        for (int i = 0; i < 4 && rc == -ENOENT && quolt_stream_next(&r, &d, &sz) == 1; i++)
            rc = quolt_parse_sequence_header(&seq, d, sz);
        quolt_stream_close(&r);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(8 + 2 * seq.high_bitdepth_level, e.bits);
        EXPECT_EQ(seq.chroma_layout, layout_of(e.layout));
        EXPECT_GE(seq.max_frame_width, e.width);
        EXPECT_GE(seq.max_frame_height, e.height);
        EXPECT_GE(seq.operating_points_cnt, 1);
        if (strstr(e.features, "sb128")) {
            EXPECT_EQ(seq.use_128x128_superblock, 1);
        }
        if (strstr(e.features, "reduced-header")) {
            EXPECT_EQ(seq.reduced_still_picture_header, 1);
        }
        if (strstr(e.features, "filmgrain")) {
            EXPECT_EQ(seq.film_grain_params_present, 1);
        }
        if (strstr(e.features, "superres")) {
            EXPECT_EQ(seq.enable_superres, 1);
        }
    }
}

TEST(ObuCorpus, FirstFrameHeaderParses) {
    const auto m = manifest();
    NEED_CORPUS(m);
    for (const ManifestEntry &e : m) {
        SCOPED_TRACE(e.name);
        const auto obus = header_obus(e.file);
        ASSERT_FALSE(obus.empty());
        Decoder dec;
        for (const auto &obu : obus) ASSERT_EQ(dec.parse(obu), (int)obu.size()) << dec.log;
        EXPECT_EQ(dec.log, "");
        const FrameHeader *fh = dec.c->frame_hdr;
        ASSERT_NE(fh, nullptr);
        ASSERT_NE(dec.c->seq_hdr, nullptr);
        EXPECT_EQ(fh->frame_type, QUOLT_FRAME_TYPE_KEY);
        EXPECT_EQ(fh->show_existing_frame, 0);
        if (fh->show_frame) {
            EXPECT_EQ(fh->refresh_frame_flags, 0xFF);
        }
        check_frame_header(dec.c->seq_hdr, fh);
        EXPECT_LE(fh->frame_width[1], dec.c->seq_hdr->max_frame_width);
        EXPECT_LE(fh->frame_height, dec.c->seq_hdr->max_frame_height);
        if (strstr(e.features, "tiles")) {
            EXPECT_GT(fh->tiling_params.tile_cols * fh->tiling_params.tile_rows, 1);
        }
        if (strstr(e.features, "qm")) {
            EXPECT_EQ(fh->quant_params.using_qmatrix, 1);
        }
        // The manifest gives the largest frame size; these streams start smaller.
        if (!strstr(e.features, "scaled-references") && !strstr(e.features, "superres") &&
            !strstr(e.features, "frame-size-change")) {
            EXPECT_EQ(fh->frame_width[1], e.width);
            EXPECT_EQ(fh->frame_height, e.height);
        }
    }
}

// Frames are not decoded by these tests, so they keep the reference slots
// themselves: each parsed header is copied into the slots its
// refresh_frame_flags name (a shown existing key frame refreshes them all),
// which is all that later headers read of their references.
struct SlotKeeper {
    FrameHeader slots[8];
    DecoderContext *c;
    explicit SlotKeeper(DecoderContext *ctx) : c(ctx) { memset(slots, 0, sizeof(slots)); }
    ~SlotKeeper() {
        for (int i = 0; i < 8; i++) c->refs[i].picture.p.frame_hdr = nullptr;
    }
    void refresh(const FrameHeader &fh, unsigned mask) {
        for (int i = 0; i < 8; i++)
            if (mask & (1u << i)) {
                slots[i] = fh;
                c->refs[i].picture.p.frame_hdr = &slots[i];
            }
    }
};

// Walks the frame header OBUs of a stream (frame OBUs turned into frame
// header OBUs, tile groups dropped). `fn(obu, index)` parses each one that is
// not a shown existing frame and returns the header it left, or null; shown
// existing frames are counted and applied to the slots here. Returns the
// number of frames output, or -1 when the stream cannot be read.
template <typename Fn>
int walk_frame_headers(const ManifestEntry &e, Decoder &dec, SlotKeeper &keep, Fn fn) {
    StreamReader r;
    if (quolt_stream_open(&r, quolt_test::conformance_path(e.file).c_str()) < 0) return -1;
    const uint8_t *d;
    size_t sz;
    int shown = 0, n_hdrs = 0;
    while (quolt_stream_next(&r, &d, &sz) == 1) {
        for (const ObuSpan &o : split_obus(d, sz)) {
            if (o.type == 4) continue;
            std::vector<uint8_t> obu(d + o.offset, d + o.offset + o.size);
            const bool frame = o.type == 3 || o.type == 6;
            if (o.type == 6) obu[0] = (uint8_t)((obu[0] & ~0x78) | (3 << 3));
            if (!frame) {
                EXPECT_EQ(dec.parse(obu), (int)obu.size()) << dec.log;
                continue;
            }
            if (!dec.c->seq_hdr) break;
            if (!dec.c->seq_hdr->reduced_still_picture_header && (obu[o.header_size] & 0x80)) {
                const int idx = (obu[o.header_size] >> 4) & 7;
                EXPECT_NE(dec.c->refs[idx].picture.p.frame_hdr, nullptr);
                if (keep.slots[idx].frame_type == QUOLT_FRAME_TYPE_KEY) keep.refresh(keep.slots[idx], 0xFF);
                shown++;
                continue;
            }
            const FrameHeader *fh = fn(obu, n_hdrs++);
            if (!fh) break;
            shown += fh->show_frame;
            keep.refresh(*fh, (unsigned)fh->refresh_frame_flags);
        }
    }
    quolt_stream_close(&r);
    return shown;
}

// Every frame header of every stream parses, and the shown frames and shown
// existing frames add up to the manifest's count.
TEST(ObuCorpus, EveryFrameHeaderParses) {
    const auto m = manifest();
    NEED_CORPUS(m);
    for (const ManifestEntry &e : m) {
        SCOPED_TRACE(e.name);
        Decoder dec;
        SlotKeeper keep(dec.c);
        const int shown = walk_frame_headers(e, dec, keep, [&](const std::vector<uint8_t> &obu, int n) {
            const int rc = dec.parse(obu);
            EXPECT_EQ(rc, (int)obu.size()) << dec.log << " frame " << n;
            const FrameHeader *fh = rc > 0 ? dec.c->frame_hdr : nullptr;
            if (fh) check_frame_header(dec.c->seq_hdr, fh);
            return fh;
        });
        EXPECT_EQ(dec.log, "");
        // A row with decoder options (one layer of a layered stream) counts
        // the pictures of those options, not the frames shown.
        if (!strcmp(e.options, "-")) {
            EXPECT_EQ(shown, e.frames);
        }
    }
}

// Truncations and bit flips of the first few inter frame headers of each
// stream, parsed against the stream's real reference state, fail cleanly.
TEST(ObuCorpus, MutatedInterHeadersFailCleanly) {
    const auto m = manifest();
    NEED_CORPUS(m);
    uint32_t rng = 777;
    auto next = [&rng]() { return rng = rng * 1664525u + 1013904223u; };
    for (const ManifestEntry &e : m) {
        if (strstr(e.features, "bench")) continue;
        SCOPED_TRACE(e.name);
        Decoder dec;
        SlotKeeper keep(dec.c);
        walk_frame_headers(e, dec, keep, [&](const std::vector<uint8_t> &obu, int n) {
            if (n >= 1 && n <= 3) {
                const size_t limit = std::min<size_t>(obu.size(), 64);
                for (int k = 0; k < 400; k++) {
                    std::vector<uint8_t> v = obu;
                    if (k < (int)limit) {
                        v.resize(k);
                    } else {
                        for (int f = 0; f < 1 + k % 3; f++) {
                            const size_t bit = 8 + next() % ((limit - 1) * 8); // keep the OBU header
                            v[bit >> 3] ^= (uint8_t)(0x80 >> (bit & 7));
                        }
                    }
                    dec.log.clear();
                    const int rc = dec.parse(v);
                    if (rc < 0) {
                        EXPECT_TRUE(rc == -EINVAL || rc == -ERANGE) << rc;
                        EXPECT_NE(dec.log, "");
                    } else if (dec.c->frame_hdr) {
                        check_frame_header(dec.c->seq_hdr, dec.c->frame_hdr);
                    }
                }
            }
            dec.log.clear();
            return dec.parse(obu) == (int)obu.size() ? dec.c->frame_hdr : nullptr;
        });
    }
}

// Every OBU of every stream frames correctly: in header-only mode each call
// consumes a whole OBU and the calls add up to the chunk.
TEST(ObuCorpus, FramingOfEveryStream) {
    const auto m = manifest();
    NEED_CORPUS(m);
    for (const ManifestEntry &e : m) {
        SCOPED_TRACE(e.name);
        Decoder dec;
        StreamReader r;
        ASSERT_EQ(quolt_stream_open(&r, quolt_test::conformance_path(e.file).c_str()), 0);
        const uint8_t *d;
        size_t sz;
        int rc, n_chunks = 0, n_frames = 0;
        while ((rc = quolt_stream_next(&r, &d, &sz)) == 1) {
            n_chunks++;
            const auto spans = split_obus(d, sz);
            size_t pos = 0;
            for (const ObuSpan &o : spans) {
                const int n = dec.parse(d + pos, sz - pos, 1);
                ASSERT_EQ(n, (int)o.size) << "chunk " << n_chunks;
                n_frames += o.type == 3 || o.type == 6;
                pos += (size_t)n;
            }
            ASSERT_EQ(pos, sz);
        }
        EXPECT_EQ(rc, 0);
        EXPECT_GT(n_frames, 0);
        EXPECT_EQ(dec.log, "");
        quolt_stream_close(&r);
    }
}

// Truncations and bit flips of the header OBUs never crash, hang or leak, and
// every failure is reported with an error code and a log line.
TEST(ObuCorpus, MutatedHeadersFailCleanly) {
    const auto m = manifest();
    NEED_CORPUS(m);
    uint32_t rng = 12345;
    auto next = [&rng]() { return rng = rng * 1664525u + 1013904223u; };
    for (const ManifestEntry &e : m) {
        if (strstr(e.features, "bench")) continue; // same header shapes as the others
        SCOPED_TRACE(e.name);
        const auto obus = header_obus(e.file);
        ASSERT_FALSE(obus.empty());
        Decoder dec;
        auto run = [&](const std::vector<std::vector<uint8_t>> &seq) {
            quolt_flush(dec.c);
            for (const auto &obu : seq) {
                dec.log.clear();
                const int n = dec.parse(obu);
                if (n < 0) {
                    EXPECT_TRUE(n == -EINVAL || n == -ERANGE || n == -ENOMEM) << n;
                    EXPECT_NE(dec.log, "") << "silent failure";
                    return;
                }
                EXPECT_LE((size_t)n, obu.size());
                if (dec.c->frame_hdr) check_frame_header(dec.c->seq_hdr, dec.c->frame_hdr);
            }
        };
        for (size_t k = 0; k < obus.size(); k++) {
            if (obus[k][0] >> 3 != 1 && obus[k][0] >> 3 != 3) continue; // sequence and frame headers
            const size_t limit = obus[k].size() < 96 ? obus[k].size() : 96;
            // Truncations: the OBU cut short, with and without a fixed size field.
            for (size_t cut = 0; cut < limit; cut++) {
                auto seq = obus;
                seq[k].resize(cut);
                run(seq);
            }
            // Single and double bit flips over the header bytes.
            for (size_t bit = 0; bit < limit * 8; bit++) {
                auto seq = obus;
                seq[k][bit >> 3] ^= (uint8_t)(0x80 >> (bit & 7));
                run(seq);
                const size_t other = next() % (limit * 8);
                seq[k][other >> 3] ^= (uint8_t)(0x80 >> (other & 7));
                run(seq);
            }
        }
    }
}

// ---- hand-built OBUs ------------------------------------------------------------------

struct BitWriter {
    std::vector<uint8_t> d;
    size_t pos = 0;
    BitWriter &put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; i--, pos++) {
            if (pos / 8 >= d.size()) d.push_back(0);
            if ((v >> i) & 1) d[pos / 8] |= (uint8_t)(0x80 >> (pos % 8));
        }
        return *this;
    }
    BitWriter &trailing() {
        put(1, 1);
        while (pos & 7) put(0, 1);
        return *this;
    }
    // uvlc(): v + 1 in binary, after as many zeros as it has bits less one.
    BitWriter &uvlc(uint32_t v) {
        const uint64_t x = v + 1ull;
        int n = 0;
        while (x >> (n + 1)) n++;
        return put(0, n).put(x, n + 1);
    }
};

std::vector<uint8_t> obu(int type, const std::vector<uint8_t> &payload, int ext = -1) {
    std::vector<uint8_t> v;
    v.push_back((uint8_t)(type << 3 | 2 | (ext >= 0 ? 4 : 0)));
    if (ext >= 0) v.push_back((uint8_t)ext);
    size_t l = payload.size();
    do {
        v.push_back((uint8_t)((l & 0x7F) | (l > 0x7F ? 0x80 : 0)));
        l >>= 7;
    } while (l);
    v.insert(v.end(), payload.begin(), payload.end());
    return v;
}

struct SeqParams {
    int profile = 0;
    std::vector<int> idc = {0};
    int width = 352, height = 288;
    int order_hint_bits = 0; // 0: no order hints
    int superres = 0;
    int primaries = -1, transfer = 0, matrix = 0; // -1: no colour description
    int decoder_model = 0;        // timing info with decoder model info
    uint32_t buffer_delay = 0;
    int timing_info = 0;          // timing info without decoder model info
    int equal_interval = 0;       // equal_picture_interval (num_ticks_per_picture 3)
    int removal_length = 5;       // buffer_removal_time_length
    int presentation_length = 5;  // frame_presentation_time_length
    std::vector<int> model_for_op; // decoder_model_present_for_this_op; empty: every point
    int frame_id_length = 0;      // 3 to 18 with frame ids; 0: none
    int reduced = 0;
    int reduced_level = 0;
    int film_grain = 0; // film_grain_params_present
};

// A sequence header OBU with 16-bit frame size fields and every optional
// tool off unless named in `p`.
std::vector<uint8_t> seq_obu(const SeqParams &p) {
    BitWriter w;
    w.put(p.profile, 3).put(p.reduced, 1).put(p.reduced, 1);
    if (p.reduced) {
        w.put(p.reduced_level, 5);
    } else {
        const int timing = p.decoder_model || p.timing_info;
        w.put(timing, 1); // timing_info_present
        if (timing) {
            w.put(1, 32).put(30, 32).put(p.equal_interval, 1); // ticks, scale, equal interval
            if (p.equal_interval) w.uvlc(2); // num_ticks_per_picture_minus_1
            w.put(p.decoder_model, 1);
        }
        if (p.decoder_model) { // buffer delays of 10 bits, one tick per decoding unit
            w.put(9, 5).put(1, 32).put(p.removal_length - 1, 5).put(p.presentation_length - 1, 5);
        }
        w.put(0, 1); // initial_display_delay_present
        w.put(p.idc.size() - 1, 5);
        for (size_t i = 0; i < p.idc.size(); i++) {
            w.put(p.idc[i], 12).put(0, 3).put(0, 2); // level 2.0
            if (p.decoder_model) {
                const int model = i < p.model_for_op.size() ? p.model_for_op[i] : 1;
                w.put(model, 1);
                if (model) w.put(p.buffer_delay, 10).put(7, 10).put(0, 1);
            }
        }
    }
    w.put(15, 4).put(15, 4).put(p.width - 1, 16).put(p.height - 1, 16);
    if (!p.reduced) w.put(p.frame_id_length > 0, 1);
    if (p.frame_id_length) w.put(p.frame_id_length - 3, 4).put(0, 3); // deltas 1 bit shorter
    w.put(0, 1).put(0, 1).put(0, 1); // 128x128, filter intra, intra edge
    if (!p.reduced) {
        w.put(0, 4); // interintra, masked, warped, dual filter
        w.put(p.order_hint_bits > 0, 1);
        if (p.order_hint_bits) w.put(0, 2); // jnt, ref mvs
        w.put(0, 1).put(0, 1); // screen content tools: not chosen, off
        if (p.order_hint_bits) w.put(p.order_hint_bits - 1, 3);
    }
    w.put(p.superres, 1).put(0, 1).put(0, 1); // superres, cdef, restoration
    w.put(0, 1); // 8 bits
    if (p.profile != 1) w.put(0, 1); // mono
    if (p.primaries >= 0) {
        w.put(1, 1).put(p.primaries, 8).put(p.transfer, 8).put(p.matrix, 8);
        if (!(p.primaries == 1 && p.transfer == 13 && p.matrix == 0)) w.put(0, 1); // range
    } else {
        w.put(0, 1).put(0, 1); // no description, range
    }
    if (p.profile == 0 && !(p.primaries == 1 && p.transfer == 13 && p.matrix == 0)) w.put(0, 2);
    w.put(0, 1); // separate uv delta q
    w.put(p.film_grain, 1);
    w.trailing();
    return obu(1, w.d);
}

int tile_log2(int blk, int target) {
    int k = 0;
    while ((blk << k) < target) k++;
    return k;
}

// Uniform tile spacing with the fewest tiles a frame of this size allows.
void min_tiles(BitWriter &w, int width, int height) {
    const int sbw = (width + 63) >> 6, sbh = (height + 63) >> 6;
    const int min_cols = tile_log2(64, sbw);
    const int max_cols = tile_log2(1, sbw < 64 ? sbw : 64);
    const int max_rows = tile_log2(1, sbh < 64 ? sbh : 64);
    const int min_tiles = std::max(min_cols, tile_log2(2304, sbw * sbh));
    const int min_rows = std::max(min_tiles - min_cols, 0);
    w.put(1, 1);
    if (min_cols < max_cols) w.put(0, 1);
    if (min_rows < max_rows) w.put(0, 1);
    if (min_cols || min_rows) w.put(0, min_cols + min_rows).put(0, 2);
}

// The body of a frame header after refresh_context, for a frame of the given
// coded size in a SeqParams sequence: base_q_idx `q`, everything else off.
// With `skip_mode` >= 0 an inter frame allows compound references and codes
// skip_mode_present = skip_mode (the caller knows skip mode is allowed).
void frame_tail(BitWriter &w, int q, bool inter, int width, int height, int skip_mode = -1) {
    min_tiles(w, width, height);
    w.put(q, 8).put(0, 1);    // base_q_idx, no y dc delta
    w.put(0, 1).put(0, 1);    // no u dc, u ac delta
    w.put(0, 1);              // no qmatrix
    w.put(0, 1);              // no segmentation
    if (q) w.put(0, 1);       // no delta q
    if (q) {                  // loop filter: levels 0, sharpness 0, no deltas
        w.put(0, 6).put(0, 6).put(0, 3).put(0, 1);
    }
    if (q) w.put(0, 1);       // tx mode largest
    if (inter) w.put(skip_mode >= 0, 1); // reference_select
    if (inter && skip_mode >= 0) w.put(skip_mode, 1);
    w.put(0, 1);              // reduced tx set
    if (inter)
        for (int i = 0; i < 7; i++) w.put(0, 1); // no global motion
}

// A key frame of the SeqParams sequence.
struct KeyFrame {
    int q = 40;
    int superres_denom = 0;
    void (*grain)(BitWriter &, int) = nullptr; // film grain params (sequences with film grain)
    int grain_arg = 0;
    int shown = 1;              // hidden frames are showable and code refresh_frame_flags
    int refresh = 0xFF;
    int width = 0, height = 0;  // nonzero: frame_size_override_flag with this size
    int order_hint = 0;
    int frame_id = 0;           // sequences with frame ids
    int temporal_id = -1;       // >= 0: an OBU extension header with these ids
    int spatial_id = 0;
    uint32_t presentation = 0;  // frame_presentation_time, where the sequence codes one
    int removal_present = 0;    // buffer_removal_time_present (sequences with a decoder model)
    uint32_t removal[32] = {};  // buffer_removal_time of each operating point
    int render_width = 0, render_height = 0; // nonzero: a render size of its own
    std::vector<uint8_t> tile;  // non-empty: a frame OBU with this data of its one tile
};

// A frame OBU: the header's bits, zeros up to the byte boundary, then the
// data of the frame's one tile.
std::vector<uint8_t> frame_obu(BitWriter w, const std::vector<uint8_t> &tile, int ext = -1) {
    while (w.pos & 7) w.put(0, 1);
    w.d.insert(w.d.end(), tile.begin(), tile.end());
    return obu(6, w.d, ext);
}

// The header OBU of key frame `k`. With a decoder model, a shown frame codes
// its presentation time unless the sequence has an equal picture interval,
// and with `removal_present` the frame codes the removal time of every
// operating point that has decoder model params and an idc of 0 or one that
// holds both the frame's temporal and spatial layer.
std::vector<uint8_t> key_frame_obu(const SeqParams &p, const KeyFrame &k) {
    BitWriter w;
    w.put(0, 1).put(0, 2).put(k.shown, 1); // not existing, key
    if (k.shown && p.decoder_model && !p.equal_interval)
        w.put(k.presentation, p.presentation_length); // temporal_point_info
    if (!k.shown) w.put(1, 1).put(0, 1);   // showable_frame, error_resilient_mode
    w.put(0, 1);                           // disable_cdf_update
    w.put(k.frame_id, p.frame_id_length);  // current_frame_id
    w.put(k.width > 0, 1);                 // frame_size_override_flag
    w.put(k.order_hint, p.order_hint_bits);
    if (p.decoder_model) {
        w.put(k.removal_present, 1);
        const int t = std::max(k.temporal_id, 0), s = k.spatial_id;
        for (size_t i = 0; k.removal_present && i < p.idc.size(); i++) {
            const int idc = p.idc[i];
            const int model = i < p.model_for_op.size() ? p.model_for_op[i] : 1;
            if (model && (!idc || (((idc >> t) & 1) && ((idc >> (s + 8)) & 1))))
                w.put(k.removal[i], p.removal_length);
        }
    }
    if (!k.shown) w.put(k.refresh, 8);
    const int width = k.width ? k.width : p.width, height = k.width ? k.height : p.height;
    if (k.width) w.put(width - 1, 16).put(height - 1, 16);
    if (p.superres) {
        w.put(k.superres_denom > 0, 1);
        if (k.superres_denom) w.put(k.superres_denom - 9, 3);
    }
    w.put(k.render_width > 0, 1); // render_and_frame_size_different
    if (k.render_width) w.put(k.render_width - 1, 16).put(k.render_height - 1, 16);
    w.put(0, 1); // disable_frame_end_update_cdf
    const int denom = k.superres_denom;
    const int coded =
        denom ? std::max((width * 8 + denom / 2) / denom, std::min(16, width)) : width;
    frame_tail(w, k.q, false, coded, height);
    if (k.grain) k.grain(w, k.grain_arg);
    const int ext = k.temporal_id >= 0 ? k.temporal_id << 5 | k.spatial_id << 3 : -1;
    if (!k.tile.empty()) return frame_obu(w, k.tile, ext);
    w.trailing();
    return obu(3, w.d, ext);
}

// A shown key frame header OBU of the SeqParams sequence with every decoder
// model field 0.
std::vector<uint8_t> key_frame_obu(const SeqParams &p, int q, int superres_denom = 0,
                                   void (*grain)(BitWriter &, int) = nullptr, int grain_arg = 0) {
    KeyFrame k;
    k.q = q;
    k.superres_denom = superres_denom;
    k.grain = grain;
    k.grain_arg = grain_arg;
    return key_frame_obu(p, k);
}

// The header OBU that shows slot `idx`: the presentation time is coded as in
// shown frames, display_frame_id in sequences with frame ids.
std::vector<uint8_t> show_existing_obu(const SeqParams &p, int idx, uint32_t presentation,
                                       int frame_id) {
    BitWriter w;
    w.put(1, 1).put(idx, 3);
    if (p.decoder_model && !p.equal_interval) w.put(presentation, p.presentation_length);
    w.put(frame_id, p.frame_id_length);
    w.trailing();
    return obu(3, w.d);
}

TEST(ObuSequenceHeader, OperatingPointSelection) {
    struct Case {
        std::vector<int> idc;
        int setting;
        int want_idc, want_spatial;
    } cases[] = {
        {{0x103, 0x101}, 0, 0x103, 0},
        {{0x103, 0x301, 0x701}, 2, 0x701, 2},
        {{0x103, 0x301, 0x701}, 5, 0x103, 0}, // beyond the count: point 0
        {{0}, 0, 0, 0},
    };
    for (const Case &t : cases) {
        Decoder dec(t.setting);
        SeqParams p;
        p.idc = t.idc;
        const auto o = seq_obu(p);
        ASSERT_EQ(dec.parse(o), (int)o.size()) << dec.log;
        EXPECT_EQ(dec.c->operating_point_idc, t.want_idc);
        EXPECT_EQ(dec.c->max_spatial_id, t.want_spatial);
    }
}

TEST(ObuSequenceHeader, RejectedOrOverrunHeaderKeepsSelection) {
    Decoder dec(1);
    SeqParams good;
    good.idc = {0x103, 0x301};
    const auto o = seq_obu(good);
    ASSERT_EQ(dec.parse(o), (int)o.size());
    ASSERT_EQ(dec.c->operating_point_idc, 0x301);
    const SequenceHeader *const cur = dec.c->seq_hdr;

    SeqParams bad = good;
    bad.idc = {0x707, 0x100}; // 0x100 has no temporal layer
    EXPECT_EQ(dec.parse(seq_obu(bad)), -EINVAL);
    EXPECT_NE(dec.log.find("Error parsing sequence header\n"), std::string::npos);

    SeqParams other = good;
    other.idc = {0x707, 0x703};
    auto cut = seq_obu(other);
    cut.resize(cut.size() - 3);
    cut[1] = (uint8_t)(cut.size() - 2); // size field matches the shorter payload
    dec.log.clear();
    EXPECT_EQ(dec.parse(cut), -EINVAL);
    EXPECT_EQ(dec.log, "Overrun in OBU bit buffer\nError parsing OBU data\n");
    // The same with more bytes after it: the header runs into the next OBU.
    cut.insert(cut.end(), {15 << 3 | 2, 2, 0, 0});
    dec.log.clear();
    EXPECT_EQ(dec.parse(cut), -EINVAL);
    EXPECT_EQ(dec.log, "Overrun in OBU bit buffer into next OBU\nError parsing OBU data\n");

    EXPECT_EQ(dec.c->operating_point_idc, 0x301);
    EXPECT_EQ(dec.c->max_spatial_id, 1);
    EXPECT_EQ(dec.c->seq_hdr, cur);
}

TEST(ObuSequenceHeader, Rejections) {
    struct Case {
        const char *what;
        SeqParams p;
        int strict;
        int ok;
    };
    SeqParams srgb;
    srgb.primaries = 1, srgb.transfer = 13, srgb.matrix = 0;
    SeqParams srgb1 = srgb;
    srgb1.profile = 1;
    SeqParams gbr;
    gbr.primaries = 2, gbr.transfer = 2, gbr.matrix = 0;
    SeqParams reduced;
    reduced.reduced = 1;
    const Case cases[] = {
        {"sRGB in profile 0", srgb, 0, 0},
        {"sRGB in profile 1", srgb1, 0, 1},
        {"matrix 0 with 4:2:0, lenient", gbr, 0, 1},
        {"matrix 0 with 4:2:0, strict", gbr, 1, 0},
        {"reduced still picture", reduced, 0, 1},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.what);
        Decoder dec(0, t.strict);
        const auto o = seq_obu(t.p);
        EXPECT_EQ(dec.parse(o), t.ok ? (int)o.size() : -EINVAL) << dec.log;
    }
    Decoder dec;
    ASSERT_GT(dec.parse(seq_obu(reduced)), 0);
    const OperatingPoint &op = dec.c->seq_hdr->operating_points[0];
    EXPECT_EQ(op.major_level, 2);
    EXPECT_EQ(op.minor_level, 0);
    EXPECT_EQ(op.initial_display_delay, 10);
    EXPECT_EQ(dec.c->seq_hdr->seq_force_screen_content_tools, 2);
}

TEST(ObuSequenceHeader, ChangeDetection) {
    Decoder dec;
    SeqParams p;
    p.decoder_model = 1;
    p.buffer_delay = 100;
    ASSERT_GT(dec.parse(seq_obu(p)), 0);
    EXPECT_EQ(dec.c->pending_frame_flags, 1u);
    dec.c->pending_frame_flags = 0;
    ASSERT_GT(dec.parse(seq_obu(p)), 0);
    EXPECT_EQ(dec.c->pending_frame_flags, 0u);
    p.buffer_delay = 101; // operating parameters only
    ASSERT_GT(dec.parse(seq_obu(p)), 0);
    EXPECT_EQ(dec.c->pending_frame_flags, 2u);
    dec.c->pending_frame_flags = 0;
    p.width = 320; // a new sequence
    ASSERT_GT(dec.parse(seq_obu(p)), 0);
    EXPECT_EQ(dec.c->pending_frame_flags, 1u);
}

TEST(ObuFrameHeader, KeyFrameDefaultsAndLossless) {
    SeqParams p;
    Decoder dec;
    ASSERT_GT(dec.parse(seq_obu(p)), 0);
    const auto k = key_frame_obu(p, 0);
    ASSERT_EQ(dec.parse(k), (int)k.size()) << dec.log;
    const FrameHeader *fh = dec.c->frame_hdr;
    ASSERT_NE(fh, nullptr);
    check_frame_header(dec.c->seq_hdr, fh);
    EXPECT_EQ(fh->coded_lossless, 1);
    EXPECT_EQ(fh->tx_mode, 0);
    EXPECT_EQ(fh->error_resilient_mode, 1);
    EXPECT_EQ(fh->refresh_frame_flags, 0xFF);
    EXPECT_EQ(fh->tiling_params.tile_size_bytes, 0);
    EXPECT_EQ(fh->tiling_params.col_start_sb[1], 6);
    EXPECT_EQ(fh->tiling_params.row_start_sb[1], 5);
    EXPECT_EQ(fh->loop_filter_params.loop_filter_deltas.ref_deltas[0], 1);
    EXPECT_EQ(fh->loop_filter_params.loop_filter_deltas.ref_deltas[4], -1);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(fh->segmentation_params.qidx[i], 0);
        EXPECT_EQ(fh->segmentation_params.seg_data.features[i].ref_frame, -1);
    }
    EXPECT_EQ(fh->segmentation_params.seg_data.last_active_seg_id, 0);

    const auto k2 = key_frame_obu(p, 40);
    ASSERT_EQ(dec.parse(k2), (int)k2.size()) << dec.log;
    EXPECT_EQ(dec.c->frame_hdr->coded_lossless, 0);
    EXPECT_EQ(dec.c->frame_hdr->tx_mode, 1);
    EXPECT_EQ(dec.c->frame_hdr->quant_params.base_q_idx, 40);
}

// Film grain params of a 4:2:0 key frame with chroma scaled from luma: lag
// from the argument's low 2 bits, luma points when bit 2 is set. Chroma
// coefficients are coded as 200 + i (72 + i once the bias is removed).
void grain_params(BitWriter &w, const int arg) {
    const int lag = arg & 3, luma = (arg >> 2) & 1, n = 2 * lag * (lag + 1);
    w.put(1, 1).put(0xBEEF, 16);  // apply_grain, grain_seed
    w.put(luma, 4);               // num_y_points
    if (luma) w.put(40, 8).put(90, 8);
    w.put(1, 1);                  // chroma_scaling_from_luma
    w.put(2, 2).put(lag, 2);      // grain_scaling_minus_8, ar_coeff_lag
    for (int i = 0; i < n * luma; i++) w.put(130 + i, 8);
    for (int pl = 0; pl < 2; pl++)
        for (int i = 0; i < n + luma; i++) w.put(200 + i, 8);
    w.put(3, 2).put(1, 2);        // ar_coeff_shift_minus_6, grain_scale_shift
    w.put(1, 1).put(0, 1);        // overlap, no clipping
}

// Without luma points no luma coefficient is coded, and the chroma rows hold
// 0 in its place (the entry after the spatial ones): the grain kernels may
// apply that entry unconditionally. With luma points it is the coded one.
TEST(ObuFrameHeader, FilmGrainLumaCoefficientWithoutLumaPoints) {
    SeqParams p;
    p.film_grain = 1;
    for (int arg = 0; arg < 8; arg++) {
        const int lag = arg & 3, luma = arg >> 2, n = 2 * lag * (lag + 1);
        SCOPED_TRACE(testing::Message() << "lag " << lag << (luma ? ", luma points" : ", no luma points"));
        Decoder dec;
        ASSERT_GT(dec.parse(seq_obu(p)), 0);
        const auto k = key_frame_obu(p, 40, 0, grain_params, arg);
        ASSERT_EQ(dec.parse(k), (int)k.size()) << dec.log;
        const quolt::FilmGrainParams &fg = dec.c->frame_hdr->film_grain_params;
        ASSERT_EQ(dec.c->frame_hdr->apply_grain, 1);
        EXPECT_EQ(fg.grain_seed, 0xBEEFu);
        EXPECT_EQ(fg.num_y_points, luma);
        EXPECT_EQ(fg.chroma_scaling_from_luma, 1);
        EXPECT_EQ(fg.ar_coeff_lag, lag);
        for (int pl = 0; pl < 2; pl++) {
            for (int i = 0; i < n; i++) EXPECT_EQ(fg.ar_coeffs_uv[pl][i], 72 + i) << "plane " << pl << " entry " << i;
            EXPECT_EQ(fg.ar_coeffs_uv[pl][n], luma ? 72 + n : 0) << "plane " << pl << ": luma coefficient";
        }
        for (int i = 0; i < n * luma; i++) EXPECT_EQ(fg.ar_coeffs_y[i], 2 + i);
        EXPECT_EQ(fg.ar_coeff_shift, 9u);
        EXPECT_EQ(fg.grain_scale_shift, 1);
        EXPECT_EQ(fg.overlap_flag, 1);
        EXPECT_EQ(fg.clip_to_restricted_range, 0);
    }
}

// The coded width of a super-resolved frame, and its render size: the
// upscaled width and the height unless render_and_frame_size_different codes
// one (render_size() of the AV1 text).
TEST(ObuFrameHeader, SuperresCodedWidthAndRenderSize) {
    struct Case {
        int width, denom, coded;
        int render_width, render_height; // 0: render_and_frame_size_different = 0
    } cases[] = {
        {16, 16, 16, 0, 0},  {1000, 9, 889, 0, 0}, {352, 16, 176, 0, 0},
        {20, 16, 16, 0, 0},  {352, 16, 176, 176, 288}, {1000, 9, 889, 1000, 77},
        {352, 11, 256, 300, 1000},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(testing::Message() << t.width << "/" << t.denom << ", render "
                                        << t.render_width << "x" << t.render_height);
        SeqParams p;
        p.superres = 1;
        p.width = t.width;
        Decoder dec;
        ASSERT_GT(dec.parse(seq_obu(p)), 0);
        BitWriter w; // key frame with superres, tile bits depend on the size
        w.put(0, 1).put(0, 2).put(1, 1).put(0, 1).put(0, 1);
        w.put(1, 1).put(t.denom - 9, 3);
        w.put(t.render_width > 0, 1); // render_and_frame_size_different
        if (t.render_width) w.put(t.render_width - 1, 16).put(t.render_height - 1, 16);
        w.put(0, 1);
        frame_tail(w, 10, false, t.coded, p.height);
        w.trailing();
        const auto o = obu(3, w.d);
        ASSERT_EQ(dec.parse(o), (int)o.size()) << dec.log;
        const FrameHeader *fh = dec.c->frame_hdr;
        EXPECT_EQ(fh->superres_params.superres_enabled, 1);
        EXPECT_EQ(fh->frame_width[1], t.width);
        EXPECT_EQ(fh->frame_width[0], t.coded);
        EXPECT_EQ(fh->render_and_frame_size_different, t.render_width > 0);
        EXPECT_EQ(fh->render_width, t.render_width ? t.render_width : t.width);
        EXPECT_EQ(fh->render_height, t.render_width ? t.render_height : p.height);
    }
}

TEST(ObuFrameHeader, FrameSizeLimit) {
    struct Case {
        int w, h;
        unsigned limit;
        int ok;
    } cases[] = {{8192, 8192, 0, 1}, {8192, 8193, 0, 0}, {352, 288, 352 * 288, 1}, {352, 288, 352 * 288 - 1, 0}};
    for (const Case &t : cases) {
        SeqParams p;
        p.width = t.w, p.height = t.h;
        Decoder dec(0, 0, t.limit);
        ASSERT_GT(dec.parse(seq_obu(p)), 0);
        const auto k = key_frame_obu(p, 40);
        const int n = dec.parse(k);
        if (t.ok) {
            EXPECT_NE(n, -ERANGE);
        } else {
            EXPECT_EQ(n, -ERANGE);
            char msg[96];
            snprintf(msg, sizeof(msg), "Frame size %dx%d exceeds limit %u\n", t.w, t.h,
                     t.limit ? t.limit : 67108864u);
            EXPECT_NE(dec.log.find(msg), std::string::npos) << dec.log;
            EXPECT_EQ(dec.c->frame_hdr, nullptr);
        }
    }
}

// An inter frame whose size comes from a reference: its upscaled width,
// height and render size are those of the reference named by the first set
// found_ref flag (frame_size_with_refs() of the AV1 text), reading stops at
// that flag, and the fields after it stay in step.
TEST(ObuFrameHeader, FrameSizeFromFirstFoundRef) {
    SeqParams p;
    Decoder dec;
    ASSERT_GT(dec.parse(seq_obu(p)), 0);
    // Reference slots with headers of three different sizes.
    static FrameHeader refs[8];
    for (int i = 0; i < 8; i++) {
        memset(&refs[i], 0, sizeof(refs[i]));
        refs[i].frame_width[0] = refs[i].frame_width[1] = 64 + 16 * i;
        refs[i].frame_height = 48 + 8 * i;
        refs[i].render_width = 10 + i;
        refs[i].render_height = 20 + i;
        dec.c->refs[i].picture.p.frame_hdr = &refs[i];
    }
    BitWriter w;
    w.put(0, 1).put(1, 2).put(1, 1); // inter, shown
    w.put(0, 1).put(0, 1);           // error resilience off, cdf update on
    w.put(1, 1);                     // frame_size_override_flag
    w.put(7, 3);                     // primary_ref_frame none
    w.put(0x01, 8);                  // refresh slot 0
    const int idx[7] = {5, 3, 2, 1, 0, 4, 6};
    for (int i = 0; i < 7; i++) w.put(idx[i], 3);
    w.put(0, 1).put(1, 1); // found_ref: the second reference, slot 3
    w.put(1, 1);           // allow_high_precision_mv
    w.put(0, 1).put(2, 2); // interpolation filter 2
    w.put(1, 1);           // is_motion_mode_switchable
    w.put(0, 1);           // disable_frame_end_update_cdf
    frame_tail(w, 77, true, refs[3].frame_width[0], refs[3].frame_height);
    w.trailing();
    const auto o = obu(3, w.d);
    ASSERT_EQ(dec.parse(o), (int)o.size()) << dec.log;
    const FrameHeader *fh = dec.c->frame_hdr;
    EXPECT_EQ(fh->frame_width[1], refs[3].frame_width[1]);
    EXPECT_EQ(fh->frame_height, refs[3].frame_height);
    EXPECT_EQ(fh->render_width, refs[3].render_width);
    EXPECT_EQ(fh->render_height, refs[3].render_height);
    EXPECT_EQ(fh->allow_high_precision_mv, 1);
    EXPECT_EQ(fh->interpolation_filter, QUOLT_INTERP_EIGHTTAP_SHARP);
    EXPECT_EQ(fh->is_motion_mode_switchable, 1);
    EXPECT_EQ(fh->quant_params.base_q_idx, 77);
    EXPECT_EQ(fh->refresh_context, 1);
    for (int i = 0; i < 8; i++) dec.c->refs[i].picture.p.frame_hdr = nullptr;
}

// Short reference signalling picks the other five references from the slots'
// order hints; skip mode pairs the nearest forward and backward references.
TEST(ObuFrameHeader, ShortSignalingAndSkipMode) {
    SeqParams p;
    p.order_hint_bits = 7;
    Decoder dec;
    ASSERT_GT(dec.parse(seq_obu(p)), 0) << dec.log;
    static FrameHeader refs[8];
    const int hints[8] = {9, 5, 12, 3, 15, 8, 11, 1};
    for (int i = 0; i < 8; i++) {
        memset(&refs[i], 0, sizeof(refs[i]));
        refs[i].order_hint = hints[i];
        refs[i].frame_width[0] = refs[i].frame_width[1] = 352;
        refs[i].frame_height = 288;
        dec.c->refs[i].picture.p.frame_hdr = &refs[i];
    }
    BitWriter w;
    w.put(0, 1).put(1, 2).put(1, 1); // inter, shown
    w.put(0, 1).put(0, 1);           // error resilience off, cdf update on
    w.put(0, 1);                     // no frame size override
    w.put(10, 7);                    // order hint
    w.put(7, 3);                     // primary_ref_frame none
    w.put(0x02, 8);                  // refresh slot 1
    w.put(1, 1).put(0, 3).put(3, 3); // short signalling: LAST slot 0, GOLDEN slot 3
    w.put(0, 1);                     // render size equal
    w.put(0, 1).put(1, 1);           // no high precision mv, switchable filter
    w.put(0, 1);                     // is_motion_mode_switchable
    w.put(0, 1);                     // disable_frame_end_update_cdf
    frame_tail(w, 30, true, 352, 288, 1);
    w.trailing();
    const auto o = obu(3, w.d);
    ASSERT_EQ(dec.parse(o), (int)o.size()) << dec.log;
    const FrameHeader *fh = dec.c->frame_hdr;
    // Backward: ALTREF the latest (15), BWDREF the earliest (11), ALTREF2
    // the next (12); LAST2 and LAST3 the latest forward ones (8, 5).
    const int want[7] = {0, 5, 1, 3, 6, 2, 4};
    for (int i = 0; i < 7; i++) EXPECT_EQ(fh->ref_frame_idx[i], want[i]) << i;
    EXPECT_EQ(fh->skip_mode_allowed, 1);
    EXPECT_EQ(fh->skip_mode_present, 1);
    EXPECT_EQ(fh->skip_mode_frame[0], 0); // LAST, hint 9
    EXPECT_EQ(fh->skip_mode_frame[1], 4); // BWDREF, hint 11
    EXPECT_EQ(fh->reference_select, 1);
    for (int i = 0; i < 8; i++) dec.c->refs[i].picture.p.frame_hdr = nullptr;
}

// A frame that the decode_frame_type setting skips still leaves its headers,
// without a picture, in the slots it refreshes; showing such a slot later is
// skipped as well.
TEST(ObuFrameHeader, SkippedFrameKeepsHeaders) {
    SeqParams p;
    DecoderSettings s;
    quolt_default_settings(&s);
    s.n_threads = 1;
    s.decode_frame_type = QUOLT_DECODEFRAMETYPE_KEY;
    s.log_sink.log_callback = nullptr;
    DecoderContext *c = nullptr;
    ASSERT_EQ(quolt_open(&c, &s), 0);
    DataBuffer buf = {};
    auto parse = [&](const std::vector<uint8_t> &v) {
        buf.data = v.data();
        buf.sz = v.size();
        quolt_data_props_set_defaults(&buf.props);
        return quolt_parse_obus(c, &buf, 0);
    };
    const auto seq = seq_obu(p);
    ASSERT_EQ(parse(seq), (int)seq.size());
    // An intra-only frame OBU with its single tile.
    BitWriter w;
    w.put(0, 1).put(2, 2).put(1, 1); // intra only, shown
    w.put(0, 1).put(0, 1).put(0, 1); // error resilience, cdf update, size override
    w.put(0x24, 8);                  // refresh slots 2 and 5
    w.put(0, 1).put(0, 1);           // render size, disable_frame_end_update_cdf
    frame_tail(w, 40, false, 352, 288);
    while (w.pos & 7) w.put(0, 1);
    w.put(0xAB, 8).put(0xCD, 8);     // tile data
    const auto f = obu(6, w.d);
    ASSERT_EQ(parse(f), (int)f.size());
    EXPECT_EQ(c->frame_hdr, nullptr);
    EXPECT_EQ(c->n_tiles_received, 0);
    for (int i = 0; i < 8; i++) {
        const Picture &pic = c->refs[i].picture.p;
        if (i == 2 || i == 5) {
            ASSERT_NE(pic.frame_hdr, nullptr);
            EXPECT_EQ(pic.frame_hdr->frame_type, QUOLT_FRAME_TYPE_INTRA);
            EXPECT_EQ(pic.seq_hdr, c->seq_hdr);
            EXPECT_EQ(pic.data[0], nullptr);
        } else {
            EXPECT_EQ(pic.frame_hdr, nullptr);
        }
    }
    BitWriter sh;
    sh.put(1, 1).put(5, 3).trailing(); // show_existing_frame of slot 5
    const auto show = obu(3, sh.d);
    EXPECT_EQ(parse(show), (int)show.size());
    EXPECT_EQ(c->out.p.data[0], nullptr);
    EXPECT_EQ(c->frame_hdr, nullptr);
    quolt_close(&c);
}

// Field values of `n` bits with the top and bottom bits set, so a read one
// bit short or long changes them; `salt` varies them between fields.
uint32_t field_value(int n, uint32_t salt) {
    const uint32_t v = 0x9E3779B9u * (salt + 1) | 1u | 1u << (n - 1);
    return n == 32 ? v : v & ((1u << n) - 1);
}

// The decoder-model fields of key frame headers: the presentation time of a
// shown frame, and the removal times of the operating points whose layers
// hold the frame (from its OBU extension header), each as long as the
// sequence header says, with the fields after them in step. Which times are
// coded is worked out by hand from the AV1 text for each case.
TEST(ObuFrameHeader, DecoderModelTimes) {
    // The layered sequence's points. The decoder takes point 0, which holds
    // every layer the cases use; point 5 has no decoder model params.
    const std::vector<int> layered_idc = {0x707, 0, 0x303, 0x103, 0x301, 0x303, 0x502};
    const std::vector<int> layered_model = {1, 1, 1, 1, 1, 0, 1};
    struct Case {
        const char *what;
        int layered;                // the points above; else one point, idc 0
        int removal_length, presentation_length, equal_interval;
        int temporal_id, spatial_id; // temporal_id -1: no extension header
        int shown, removal_present;
        unsigned want_removal;      // bit i: the removal time of point i is coded
        int want_presentation;
    } cases[] = {
        {"one point, shown", 0, 5, 5, 0, -1, 0, 1, 1, 0x1, 1},
        {"one point, hidden", 0, 1, 1, 0, -1, 0, 0, 1, 0x1, 0},
        {"one point, shown, 32-bit times", 0, 32, 32, 0, -1, 0, 1, 1, 0x1, 1},
        {"one point, no removal times", 0, 32, 7, 0, -1, 0, 1, 0, 0, 1},
        {"one point, layers 2/1, idc 0", 0, 12, 3, 0, 2, 1, 1, 1, 0x1, 1},
        {"equal interval, shown", 0, 9, 11, 1, -1, 0, 1, 1, 0x1, 0},
        {"equal interval, hidden", 0, 9, 11, 1, -1, 0, 0, 1, 0x1, 0},
        // Point 1 (idc 0) always; 2 to 4 and 6 by their layer bits; 5 never.
        {"layers, no extension", 1, 24, 7, 0, -1, 0, 1, 1, 0x1F, 1},
        {"layers 0/0", 1, 32, 16, 0, 0, 0, 0, 1, 0x1F, 0},
        {"layers 1/1", 1, 1, 32, 0, 1, 1, 1, 1, 0x07, 1},
        {"layers 1/1, hidden", 1, 6, 2, 0, 1, 1, 0, 1, 0x07, 0},
        {"layers 1/2", 1, 17, 5, 0, 1, 2, 0, 1, 0x43, 0},
        {"layers 1/2, shown", 1, 3, 31, 0, 1, 2, 1, 1, 0x43, 1},
        {"layers 2/0, equal interval", 1, 8, 9, 1, 2, 0, 1, 1, 0x03, 0},
        {"layers 0/1", 1, 13, 3, 0, 0, 1, 1, 1, 0x17, 1},
        {"layers 0/1, equal interval", 1, 2, 3, 1, 0, 1, 1, 1, 0x17, 0},
        {"layers 1/1, no removal times", 1, 20, 6, 0, 1, 1, 1, 0, 0, 1},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.what);
        SeqParams p;
        p.decoder_model = 1;
        p.buffer_delay = 300;
        p.order_hint_bits = 7;
        p.equal_interval = t.equal_interval;
        p.removal_length = t.removal_length;
        p.presentation_length = t.presentation_length;
        if (t.layered) {
            p.idc = layered_idc;
            p.model_for_op = layered_model;
        }
        Decoder dec;
        const auto seq = seq_obu(p);
        ASSERT_EQ(dec.parse(seq), (int)seq.size()) << dec.log;
        ASSERT_EQ(dec.c->seq_hdr->num_ticks_per_picture, t.equal_interval ? 3u : 0u);
        KeyFrame k;
        k.q = 97;
        k.shown = t.shown;
        k.refresh = 0x5A;
        k.width = 200, k.height = 136;
        k.order_hint = 0x5B;
        k.temporal_id = t.temporal_id;
        k.spatial_id = t.spatial_id;
        k.presentation = field_value(t.presentation_length, 100);
        k.removal_present = t.removal_present;
        for (int i = 0; i < 32; i++) k.removal[i] = field_value(t.removal_length, (uint32_t)i);
        const auto o = key_frame_obu(p, k);
        ASSERT_EQ(dec.parse(o), (int)o.size()) << dec.log;
        const FrameHeader *fh = dec.c->frame_hdr;
        ASSERT_NE(fh, nullptr);
        EXPECT_EQ(fh->temporal_id, std::max(t.temporal_id, 0));
        EXPECT_EQ(fh->spatial_id, t.spatial_id);
        EXPECT_EQ(fh->show_frame, t.shown);
        EXPECT_EQ((uint32_t)fh->frame_presentation_time, t.want_presentation ? k.presentation : 0);
        EXPECT_EQ(fh->showable_frame, !t.shown);
        EXPECT_EQ(fh->error_resilient_mode, t.shown);
        EXPECT_EQ(fh->disable_cdf_update, 0);
        EXPECT_EQ(fh->frame_size_override_flag, 1);
        EXPECT_EQ(fh->order_hint, 0x5B);
        EXPECT_EQ(fh->buffer_removal_time_present, t.removal_present);
        for (int i = 0; i < 32; i++)
            EXPECT_EQ(fh->buffer_removal_time[i], (t.want_removal >> i) & 1 ? k.removal[i] : 0)
                << "point " << i;
        EXPECT_EQ(fh->refresh_frame_flags, t.shown ? 0xFF : 0x5A);
        EXPECT_EQ(fh->frame_width[1], 200);
        EXPECT_EQ(fh->frame_height, 136);
        EXPECT_EQ(fh->quant_params.base_q_idx, 97);
        check_frame_header(dec.c->seq_hdr, fh);
    }
}

// A shown existing frame codes its presentation time under the rule of shown
// frames, between the slot index and display_frame_id: the header holds the
// time written, and the id after it, which is checked against the slot's
// header, reads in step. The slot holds a picture of an inter frame, which
// is output; the decoder keeps the shown header's record for the next header.
TEST(ObuFrameHeader, ShowExistingPresentationTime) {
    struct Case {
        const char *what;
        int decoder_model, timing_info, equal_interval, presentation_length;
        int coded; // presentation time coded, by the AV1 text
    } cases[] = {
        {"decoder model", 1, 0, 0, 5, 1},
        {"decoder model, 1-bit time", 1, 0, 0, 1, 1},
        {"decoder model, 32-bit time", 1, 0, 0, 32, 1},
        {"decoder model, equal interval", 1, 0, 1, 11, 0},
        {"timing info without decoder model", 0, 1, 0, 5, 0},
    };
    const int id = 0x9C3;
    for (const Case &t : cases) {
        SCOPED_TRACE(t.what);
        SeqParams p;
        p.decoder_model = t.decoder_model;
        p.timing_info = t.timing_info;
        p.equal_interval = t.equal_interval;
        p.presentation_length = t.presentation_length;
        p.frame_id_length = 12;
        Decoder dec;
        const auto seq = seq_obu(p);
        ASSERT_EQ(dec.parse(seq), (int)seq.size()) << dec.log;
        quolt_test::TestHeaders h;
        ASSERT_EQ(h.create(352, 288, QUOLT_CHROMA_LAYOUT_420, 8), 0);
        h.frame->frame_type = QUOLT_FRAME_TYPE_INTER;
        h.frame->frame_id = id;
        h.frame->showable_frame = 1;
        ASSERT_EQ(quolt_test::make_picture(dec.c, h, &dec.c->refs[5].picture), 0);
        h.release();
        const uint32_t time = field_value(t.presentation_length, 7);
        const auto o = show_existing_obu(p, 5, time, id);
        // 4 bits, the time, a 12-bit id and the trailing bit.
        EXPECT_EQ(o.size(), 2 + (17 + t.coded * t.presentation_length + 7) / 8u);
        ASSERT_EQ(dec.parse(o), (int)o.size()) << dec.log;
        EXPECT_EQ(dec.log, "");
        EXPECT_EQ(dec.c->out.p.data[0], dec.c->refs[5].picture.p.data[0]);
        ASSERT_NE(dec.c->frame_hdr_ref, nullptr);
        const FrameHeader *fh = (const FrameHeader *)dec.c->frame_hdr_ref->data;
        EXPECT_EQ(fh->show_existing_frame, 1);
        EXPECT_EQ(fh->frame_to_show_map_idx, 5);
        EXPECT_EQ((uint32_t)fh->frame_presentation_time, t.coded ? time : 0u);
        EXPECT_EQ(fh->frame_id, id);
        // The id is checked: another one fails the header.
        const auto other = show_existing_obu(p, 5, time, id ^ 1);
        EXPECT_EQ(dec.parse(other), -EINVAL);
        EXPECT_NE(dec.log.find("Error parsing frame header\n"), std::string::npos) << dec.log;
    }
}

// The tile of a 4:2:0 frame coded 16x16 in 64x64 superblocks: its one 16x16
// block (PARTITION_NONE; the partition is read since the frame holds both
// halves of the block), skipped, DC_PRED in luma and chroma; an inter frame
// codes it as an intra block. Each symbol is coded with the AV1 text's
// default CDF of its context: 0 without neighbours, DC_PRED above and left
// for the key frame's luma mode, the DC_PRED luma mode with chroma from luma
// allowed for the chroma mode. Without neighbours DC_PRED predicts
// 1 << (BitDepth - 1), and with no residual every sample of the frame is 128,
// after super-resolution too (the upscaling taps sum to 128). Empty when a
// table is missing from the AV1 text.
std::vector<uint8_t> flat_tile(const bool inter) {
    std::vector<int> size_group;
    int b16 = 0;
    if (!quolt_test_av1_table("Size_Group", &size_group) ||
        !quolt_test_av1_symbol("BLOCK_16X16", &b16) || (size_t)b16 >= size_group.size())
        return {};
    // Row `row` of a table of CDFs of n entries (N values, then the counter).
    auto cdf = [](const char *name, const int row, const int n, std::vector<uint16_t> *out) {
        std::vector<int> v;
        if (!quolt_test_av1_table(name, &v) || v.size() < (size_t)(row + 1) * n) return false;
        out->assign(v.begin() + row * n, v.begin() + (row + 1) * n);
        return true;
    };
    struct Symbol {
        const char *cdf;
        int row, n, value;
    };
    std::vector<Symbol> symbols = {
        {"Default_Partition_W16_Cdf", 0, 11, 0}, // PARTITION_NONE
        {"Default_Skip_Cdf", 0, 3, 1},
    };
    if (inter) {
        symbols.push_back({"Default_Is_Inter_Cdf", 0, 3, 0});
        symbols.push_back({"Default_Y_Mode_Cdf", size_group[(size_t)b16], 14, 0}); // DC_PRED
    } else {
        symbols.push_back({"Default_Intra_Frame_Y_Mode_Cdf", 0, 14, 0}); // DC_PRED
    }
    symbols.push_back({"Default_Uv_Mode_Cfl_Allowed_Cdf", 0, 15, 0}); // DC_PRED
    quolt_test::TextCdfEncoder e;
    for (const Symbol &s : symbols) {
        std::vector<uint16_t> c;
        if (!cdf(s.cdf, s.row, s.n, &c)) return {};
        e.encode(c.data(), s.n - 1, s.value);
    }
    return e.finish(4);
}

// Pictures carry their render size in their frame header: a super-resolved
// key frame without a render size of its own has the upscaled width and the
// height, one with it the size it codes, and an inter frame whose size comes
// from a reference (found_ref) that reference's render size, with
// super-resolution read after it (frame_size(), superres_params(),
// render_size() and frame_size_with_refs() of the AV1 text). Every frame is
// coded 16x16 and upscaled to 32x16.
TEST(ObuFrameHeader, RenderSizeOfDecodedPictures) {
    QUOLT_REQUIRE_AV1_TEXT();
    const auto key_tile = flat_tile(false), inter_tile = flat_tile(true);
    ASSERT_FALSE(key_tile.empty());
    ASSERT_FALSE(inter_tile.empty());
    SeqParams p;
    p.width = 32, p.height = 16;
    p.superres = 1;
    KeyFrame plain;
    plain.superres_denom = 16;
    plain.tile = key_tile;
    KeyFrame rendered = plain;
    rendered.render_width = 23, rendered.render_height = 9;
    BitWriter w;
    w.put(0, 1).put(1, 2).put(1, 1); // inter, shown
    w.put(0, 1).put(0, 1);           // error resilience off, cdf update on
    w.put(1, 1);                     // frame_size_override_flag
    w.put(7, 3);                     // primary_ref_frame none
    w.put(0, 8);                     // refresh no slot
    for (int i = 0; i < 7; i++) w.put(i, 3);
    w.put(1, 1);                     // found_ref: LAST, slot 0
    w.put(1, 1).put(16 - 9, 3);      // use_superres, denominator 16
    w.put(0, 1).put(1, 1);           // no high precision mv, switchable filter
    w.put(0, 1);                     // is_motion_mode_switchable
    w.put(0, 1);                     // disable_frame_end_update_cdf
    frame_tail(w, 40, true, 16, 16);
    struct Step {
        const char *what;
        std::vector<uint8_t> obu;
        int render_width, render_height;
    } steps[] = {
        {"key frame", key_frame_obu(p, plain), 32, 16},
        {"key frame with a render size", key_frame_obu(p, rendered), 23, 9},
        {"inter frame of the reference's size", frame_obu(w, inter_tile), 23, 9},
    };
    Decoder dec;
    ASSERT_GT(dec.parse(seq_obu(p)), 0);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(dec.parse(s.obu), (int)s.obu.size()) << dec.log;
        Picture pic;
        memset(&pic, 0, sizeof(pic));
        ASSERT_EQ(quolt_get_picture(dec.c, &pic), 0) << dec.log;
        EXPECT_EQ(pic.width, 32);
        EXPECT_EQ(pic.height, 16);
        const FrameHeader *fh = pic.frame_hdr;
        ASSERT_NE(fh, nullptr);
        EXPECT_EQ(fh->superres_params.superres_enabled, 1);
        EXPECT_EQ(fh->frame_width[0], 16);
        EXPECT_EQ(fh->frame_width[1], 32);
        EXPECT_EQ(fh->frame_height, 16);
        EXPECT_EQ(fh->render_width, s.render_width);
        EXPECT_EQ(fh->render_height, s.render_height);
        int off = 0; // samples that are not 128
        for (int pl = 0; pl < 3; pl++) {
            const uint8_t *row = (const uint8_t *)pic.data[pl];
            const ptrdiff_t stride = pic.stride[pl > 0];
            for (int y = 0; y < (pl ? 8 : 16); y++, row += stride)
                for (int x = 0; x < (pl ? 16 : 32); x++) off += row[x] != 128;
        }
        EXPECT_EQ(off, 0);
        quolt_picture_unref(&pic);
    }
    EXPECT_EQ(dec.log, "");
}

// ---- OBU framing and tile groups ---------------------------------------------------

TEST(ObuFraming, SizesAndOperatingPointFilter) {
    SeqParams p;
    p.idc = {0x103};
    Decoder dec;
    ASSERT_GT(dec.parse(seq_obu(p)), 0);
    // Padding OBUs: with a size field, without (runs to the end), and too big.
    const uint8_t pad[] = {15 << 3 | 2, 2, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(dec.parse(pad, sizeof(pad)), 4);
    const uint8_t pad_nosize[] = {15 << 3, 1, 2, 3};
    EXPECT_EQ(dec.parse(pad_nosize, sizeof(pad_nosize)), 4);
    const uint8_t pad_big[] = {15 << 3 | 2, 9, 0};
    dec.log.clear();
    EXPECT_EQ(dec.parse(pad_big, sizeof(pad_big)), -EINVAL);
    EXPECT_EQ(dec.log, "Error parsing OBU data\n");
    // A tile group without a frame header fails, unless the operating point
    // drops it first: temporal id 2 and spatial id 1 are not in 0x103.
    const uint8_t tg[] = {4 << 3 | 2, 1, 0};
    EXPECT_EQ(dec.parse(tg, sizeof(tg)), -EINVAL);
    const auto tg_t2 = obu(4, {0}, 2 << 5);
    EXPECT_EQ(dec.parse(tg_t2), (int)tg_t2.size());
    const auto tg_s1 = obu(4, {0}, 1 << 3);
    EXPECT_EQ(dec.parse(tg_s1), (int)tg_s1.size());
    const auto tg_t1 = obu(4, {0}, 1 << 5);
    EXPECT_EQ(dec.parse(tg_t1), -EINVAL);
    // Unknown types are logged and skipped.
    dec.log.clear();
    const uint8_t unk[] = {9 << 3 | 2, 1, 0};
    EXPECT_EQ(dec.parse(unk, sizeof(unk)), 3);
    EXPECT_EQ(dec.log, "Unknown OBU type 9 of size 1\n");
}

// Tile groups of a frame with 2x2 tiles: ranges must continue where the last
// group ended and stay inside the frame's tiles.
TEST(ObuFraming, TileGroupRanges) {
    SeqParams p;
    p.width = 256, p.height = 256; // 4x4 superblocks
    auto frame_hdr = [&]() {
        BitWriter w;
        w.put(0, 1).put(0, 2).put(1, 1).put(0, 1).put(0, 1).put(0, 1).put(0, 1);
        w.put(1, 1).put(1, 1).put(0, 1); // uniform: cols log2 1 (max 2)
        w.put(1, 1).put(0, 1);           // rows log2 1
        w.put(0, 2).put(0, 2);           // context_update_tile_id 0, tile_size_bytes 1
        w.put(40, 8).put(0, 3).put(0, 1).put(0, 1).put(0, 1);
        w.put(0, 6).put(0, 6).put(0, 3).put(0, 1).put(0, 1).put(0, 1);
        w.trailing();
        return obu(3, w.d);
    };
    auto tile_group = [](int start, int end) {
        BitWriter w;
        w.put(1, 1).put(start, 2).put(end, 2);
        while (w.pos & 7) w.put(0, 1);
        w.put(0x55, 8).put(0xAA, 8);
        return obu(4, w.d);
    };
    Decoder dec;
    ASSERT_GT(dec.parse(seq_obu(p)), 0);
    const auto fh = frame_hdr();
    ASSERT_EQ(dec.parse(fh), (int)fh.size()) << dec.log;
    ASSERT_EQ(dec.c->frame_hdr->tiling_params.tile_cols, 2);
    ASSERT_EQ(dec.c->frame_hdr->tiling_params.tile_rows, 2);

    const auto g01 = tile_group(0, 1);
    ASSERT_EQ(dec.parse(g01), (int)g01.size()) << dec.log;
    EXPECT_EQ(dec.c->n_tiles_received, 2);
    ASSERT_EQ(dec.c->n_tile_groups, 1);
    EXPECT_EQ(dec.c->tile_groups[0].data.sz, 2u);
    EXPECT_EQ(dec.c->tile_groups[0].data.data[0], 0x55);
    // A gap, a reversed range: every group of the frame is dropped.
    EXPECT_EQ(dec.parse(tile_group(3, 3)), -EINVAL);
    EXPECT_EQ(dec.c->n_tile_groups, 0);
    EXPECT_EQ(dec.c->n_tiles_received, 0);
    ASSERT_GT(dec.parse(g01), 0);
    EXPECT_EQ(dec.parse(tile_group(2, 1)), -EINVAL);
    EXPECT_EQ(dec.c->n_tile_groups, 0);
    // A range beyond the frame's four tiles (2 bits can name tile 3 at most,
    // so widen the frame to 3x2 tiles whose 3 bits can name tiles 6 and 7).
    SeqParams wide = p;
    wide.width = 320; // 5 superblock columns: cols log2 up to 3
    Decoder dec2;
    ASSERT_GT(dec2.parse(seq_obu(wide)), 0);
    BitWriter w;
    w.put(0, 1).put(0, 2).put(1, 1).put(0, 1).put(0, 1).put(0, 1).put(0, 1);
    w.put(1, 1).put(1, 1).put(1, 1).put(0, 1); // cols log2 2: width 2 sb -> 3 columns
    w.put(0, 1);                               // rows log2 0
    w.put(0, 2).put(0, 2);
    w.put(40, 8).put(0, 3).put(0, 1).put(0, 1).put(0, 1);
    w.put(0, 6).put(0, 6).put(0, 3).put(0, 1).put(0, 1).put(0, 1);
    w.trailing();
    const auto fh2 = obu(3, w.d);
    ASSERT_EQ(dec2.parse(fh2), (int)fh2.size()) << dec2.log;
    ASSERT_EQ(dec2.c->frame_hdr->tiling_params.tile_cols, 3);
    ASSERT_EQ(dec2.c->frame_hdr->tiling_params.tile_rows, 1);
    BitWriter g;
    g.put(1, 1).put(0, 2).put(3, 2); // tiles 0..3 of a 3-tile frame
    while (g.pos & 7) g.put(0, 1);
    g.put(0, 8);
    EXPECT_EQ(dec2.parse(obu(4, g.d)), -EINVAL);
    EXPECT_EQ(dec2.c->n_tile_groups, 0);
    EXPECT_EQ(dec2.c->n_tiles_received, 0);
}

TEST(ObuFraming, Metadata) {
    Decoder dec;
    // Content light level and mastering display.
    BitWriter cll;
    cll.put(1, 8).put(1000, 16).put(400, 16).trailing();
    const auto o1 = obu(5, cll.d);
    ASSERT_EQ(dec.parse(o1), (int)o1.size()) << dec.log;
    ASSERT_NE(dec.c->content_light, nullptr);
    EXPECT_EQ(dec.c->content_light->max_content_light_level, 1000);
    EXPECT_EQ(dec.c->content_light->max_frame_average_light_level, 400);
    auto short_cll = o1;
    short_cll.resize(short_cll.size() - 2);
    short_cll[1] = (uint8_t)(short_cll.size() - 2);
    EXPECT_EQ(dec.parse(short_cll), -EINVAL);
    EXPECT_EQ(dec.c->content_light->max_content_light_level, 1000);

    // T.35: country code, payload, trailing byte.
    const auto t35 = obu(5, {4, 0xB5, 0x11, 0x22, 0x33, 0x80});
    ASSERT_EQ(dec.parse(t35), (int)t35.size());
    const auto t35_ext = obu(5, {4, 0xFF, 0x07, 0x44, 0x80, 0x00});
    ASSERT_EQ(dec.parse(t35_ext), (int)t35_ext.size());
    ASSERT_EQ(dec.c->n_itut_t35, 2u);
    EXPECT_EQ(dec.c->itut_t35[0].country_code, 0xB5);
    ASSERT_EQ(dec.c->itut_t35[0].payload_size, 3u);
    EXPECT_EQ(dec.c->itut_t35[0].payload[2], 0x33);
    EXPECT_EQ(dec.c->itut_t35[1].country_code_extension_byte, 0x07);
    ASSERT_EQ(dec.c->itut_t35[1].payload_size, 1u);
    EXPECT_EQ(dec.c->itut_t35[1].payload[0], 0x44);
    dec.log.clear();
    const auto malformed = obu(5, {4, 0xB5, 0x80});
    EXPECT_EQ(dec.parse(malformed), (int)malformed.size());
    EXPECT_EQ(dec.log, "Malformed ITU-T T.35 metadata message format\n");
    EXPECT_EQ(dec.c->n_itut_t35, 2u);
    dec.log.clear();
    const auto unknown = obu(5, {9, 0x80});
    EXPECT_EQ(dec.parse(unknown), (int)unknown.size());
    EXPECT_EQ(dec.log, "Unknown Metadata OBU type 9\n");
}

} // namespace
