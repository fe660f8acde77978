// Fuzz harness: an input is a settings prefix and a stream, decoded through
// the public calls with those settings and again on one thread, with the
// same calls and the same CPU mask; when neither run reports an error, both
// must give the same pictures. The CPU mask (quolt_set_cpu_flags_mask, set
// before each quolt_open) chooses which kernels hostile data reaches: the
// portable ones (0; with the SSE2 routines that need no CPU test), up to
// SSE2 (1), SSSE3 (3), SSE4.1 (7), or all the processor has (the default).
// Built as a libFuzzer target (build.sh) or, for the corpus replay that CI
// runs, with a main() of its own (replay.cpp).
//
// Prefix (kPrefixSize bytes; a shorter input is ignored):
//   0  worker threads: 1 + (b & 7)
//   1  frame delay: b % 5 (0: automatic)
//   2  bit 0 output hidden frames, 1 apply film grain, 2 output all layers,
//      3 quolt_apply_grain on every picture, 4 drain after every unit (a
//      second quolt_get_picture), 5 strict conformance, 6 Annex B stream
//   3  operating point: b & 31
//   4  bits 0-2 in-loop filter mask, 3-4 frame types decoded, 5-6 how units
//      are sent: 0 whole, 1 one OBU per buffer, 2 slices of the slice
//      length, 3 unit by unit in turn
//   5  bits 0-2 frame size limit: kAreaLimits[b & 7], 3-5 CPU mask:
//      kCpuMasks[(b >> 3) & 7]
//   6  quolt_flush after this unit, then the stream again from its start
//      (255: no flush)
//   7  slice length: 1 + b
// Stream: an IVF file (its frames are the temporal units), an Annex B
// stream when bit 6 of byte 2 says so, else a raw OBU stream split into
// units at its temporal delimiters.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "container.h"
#include "quolt/quolt.h"

using namespace quolt;

namespace {

constexpr size_t kPrefixSize = 8;
// Frame size limits; none above 1080p, so that one input stays cheap.
const unsigned kAreaLimits[8] = {1920 * 1088, 16 * 16, 64 * 64, 176 * 144,
                                 352 * 288,   416 * 240, 640 * 368, 1280 * 720};
// CPU masks: all levels first (field 0, the default), then the portable
// kernels, up to SSE2, up to SSSE3 and up to SSE4.1, and three of them again.
const unsigned kCpuMasks[8] = {~0u, 0, 1, 3, 7, 0, 1, 3};

using Bytes = std::vector<uint8_t>;

// A temporal unit: its bytes as one buffer, and the same OBUs one per
// buffer (an Annex B unit's OBUs keep their own form, without size fields;
// in the other forms a tail that is not a whole OBU with a size field is
// the last piece).
struct Unit {
    Bytes bytes;
    std::vector<Bytes> obus;
};

struct Plan {
    DecoderSettings settings;
    unsigned cpu_mask;
    bool apply_grain, drain, annexb;
    int send_pattern;
    size_t flush_after, slice;
};

void no_release(const uint8_t *, void *) {}

// Length of the OBU at d with its size field, or 0 when it has none or is cut.
size_t sized_obu_length(const uint8_t *d, size_t sz) {
    if (!sz || !(d[0] & 2)) return 0;
    uint64_t payload;
    const size_t head = quolt_obu_sized_header(d, sz, &payload);
    if (!head || payload > sz - head) return 0;
    return head + (size_t)payload;
}

void split_sized_obus(Unit *u) {
    size_t pos = 0;
    while (pos < u->bytes.size()) {
        size_t n = sized_obu_length(u->bytes.data() + pos, u->bytes.size() - pos);
        if (!n) n = u->bytes.size() - pos;
        u->obus.emplace_back(u->bytes.begin() + (long)pos, u->bytes.begin() + (long)(pos + n));
        pos += n;
    }
}

std::vector<Unit> ivf_units(const uint8_t *d, size_t sz) {
    std::vector<Unit> units;
    IvfHeader h;
    if (!quolt_ivf_header(d, sz, &h)) return units;
    for (size_t pos = h.header_size; pos + QUOLT_IVF_FRAME_HEADER_SIZE <= sz;) {
        size_t len = quolt_ivf_frame_size(d + pos);
        pos += QUOLT_IVF_FRAME_HEADER_SIZE;
        if (len > sz - pos) len = sz - pos;
        Unit u;
        u.bytes.assign(d + pos, d + pos + len);
        split_sized_obus(&u);
        units.push_back(std::move(u));
        pos += len;
    }
    return units;
}

// Units end before each temporal delimiter; bytes that are not a sized OBU
// end the stream's last unit.
std::vector<Unit> obu_units(const uint8_t *d, size_t sz) {
    std::vector<Unit> units;
    size_t start = 0, pos = 0;
    auto cut = [&](size_t end) {
        if (end <= start) return;
        Unit u;
        u.bytes.assign(d + start, d + end);
        split_sized_obus(&u);
        units.push_back(std::move(u));
        start = end;
    };
    while (pos < sz) {
        const size_t n = sized_obu_length(d + pos, sz - pos);
        if (!n) break;
        if (quolt_obu_type(d[pos]) == 2) cut(pos);
        pos += n;
    }
    cut(sz);
    return units;
}

// Annex B: temporal units, each led by its size, of frame units of OBUs. The
// unit's buffer carries its OBUs with size fields, as the decoding tool
// sends them.
std::vector<Unit> annexb_units(const uint8_t *d, size_t sz) {
    std::vector<Unit> units;
    for (size_t pos = 0; pos < sz;) {
        uint64_t tu;
        const int l = quolt_leb128_read(d + pos, sz - pos, &tu);
        if (l < 0 || tu > sz - pos - (size_t)l) break;
        AnnexbUnit walk;
        quolt_annexb_unit_init(&walk, d + pos + l, (size_t)tu);
        pos += (size_t)l + (size_t)tu;
        Unit u;
        const uint8_t *obu;
        size_t n;
        while (quolt_annexb_next_obu(&walk, &obu, &n) == 1) {
            u.obus.emplace_back(obu, obu + n);
            const size_t at = u.bytes.size();
            u.bytes.resize(at + n + 10);
            u.bytes.resize(at + quolt_obu_write_sized(u.bytes.data() + at, obu, n));
        }
        if (!u.obus.empty()) units.push_back(std::move(u));
    }
    return units;
}

uint64_t fnv(uint64_t h, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Hash of a picture's geometry and visible samples.
uint64_t picture_hash(const Picture &p) {
    const int geometry[4] = {p.width, p.height, p.bpc, (int)p.chroma_layout};
    uint64_t h = fnv(14695981039346656037ull, (const uint8_t *)geometry, sizeof(geometry));
    const int planes = p.chroma_layout == QUOLT_CHROMA_LAYOUT_400 ? 1 : 3;
    for (int pl = 0; pl < planes; pl++) {
        const int ssx = pl && p.chroma_layout != QUOLT_CHROMA_LAYOUT_444;
        const int ssy = pl && p.chroma_layout == QUOLT_CHROMA_LAYOUT_420;
        const size_t row = (size_t)((p.width + ssx) >> ssx) * (p.bpc > 8 ? 2 : 1);
        const int rows = (p.height + ssy) >> ssy;
        for (int y = 0; y < rows; y++)
            h = fnv(h, (const uint8_t *)p.data[pl] + (ptrdiff_t)y * p.stride[pl > 0], row);
    }
    return h;
}

struct Run {
    std::vector<uint64_t> pictures;
    size_t at_flush = SIZE_MAX; // pictures handed out before the flush
    bool error = false;
};

struct Session {
    DecoderContext *c;
    const Plan *plan;
    Run *run;

    void take(const Picture &p) { run->pictures.push_back(picture_hash(p)); }
    // One quolt_get_picture; its result.
    int get() {
        Picture p;
        memset(&p, 0, sizeof(p));
        const int res = quolt_get_picture(c, &p);
        if (res == -EAGAIN) return res;
        if (res < 0) {
            run->error = true;
            return res;
        }
        take(p);
        if (plan->apply_grain) {
            Picture g;
            memset(&g, 0, sizeof(g));
            if (quolt_apply_grain(c, &g, &p) == 0) {
                take(g);
                quolt_picture_unref(&g);
            } else {
                run->error = true;
            }
        }
        quolt_picture_unref(&p);
        return 0;
    }
    // One buffer; on EAGAIN one quolt_get_picture, then the same data again.
    void send(const uint8_t *d, size_t sz) {
        if (!sz) return;
        DataBuffer buf;
        memset(&buf, 0, sizeof(buf));
        if (quolt_data_wrap(&buf, d, sz, no_release, nullptr)) return;
        while (buf.sz) {
            const int res = quolt_send_data(c, &buf);
            if (res == -EAGAIN) {
                get();
            } else if (res < 0) {
                run->error = true;
                break;
            }
        }
        quolt_data_unref(&buf);
    }
    void send_unit(const Unit &u, size_t index) {
        int pattern = plan->send_pattern;
        if (pattern == 3) pattern = (int)(index % 3);
        if (pattern == 0) {
            send(u.bytes.data(), u.bytes.size());
        } else if (pattern == 1) {
            for (const Bytes &o : u.obus) send(o.data(), o.size());
        } else {
            for (size_t pos = 0; pos < u.bytes.size(); pos += plan->slice)
                send(u.bytes.data() + pos, std::min(plan->slice, u.bytes.size() - pos));
        }
        get();
        if (plan->drain) get();
    }
    void decode(const std::vector<Unit> &units) {
        for (size_t i = 0; i < units.size(); i++) {
            send_unit(units[i], i);
            if (i == plan->flush_after) {
                quolt_flush(c);
                run->at_flush = run->pictures.size();
                break;
            }
        }
        if (run->at_flush != SIZE_MAX)
            for (size_t i = 0; i < units.size(); i++) send_unit(units[i], i);
        while (get() != -EAGAIN) {
        }
    }
};

Run decode(const Plan &plan, const DecoderSettings &s, const std::vector<Unit> &units) {
    Run run;
    DecoderContext *c = nullptr;
    quolt_set_cpu_flags_mask(plan.cpu_mask);
    if (quolt_open(&c, &s)) {
        run.error = true;
        return run;
    }
    Session session{c, &plan, &run};
    session.decode(units);
    quolt_close(&c);
    return run;
}

[[noreturn]] void mismatch(const char *what, size_t i, const Plan &plan) {
    const DecoderSettings &s = plan.settings;
    fprintf(stderr,
            "fuzz_decode: picture %zu%s differs from one thread's (threads %d, delay %d, hidden %d, "
            "grain %d, all layers %d, operating point %d, filters %d, frame types %d, "
            "CPU mask %#x)\n",
            i, what, s.n_threads, s.max_frame_delay, s.output_hidden_frames, s.apply_film_grain,
            s.output_all_layers, s.operating_point, s.filter_enable_mask, s.decode_frame_type,
            plan.cpu_mask);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kPrefixSize + 2) return 0;
    const uint8_t *pre = data;
    data += kPrefixSize;
    size -= kPrefixSize;
    Plan plan;
    DecoderSettings &s = plan.settings;
    quolt_default_settings(&s);
    s.log_sink.log_callback = nullptr;
    s.n_threads = 1 + (pre[0] & 7);
    s.max_frame_delay = pre[1] % 5;
    s.output_hidden_frames = pre[2] & 1;
    s.apply_film_grain = (pre[2] >> 1) & 1;
    s.output_all_layers = (pre[2] >> 2) & 1;
    s.strict_conformance = (pre[2] >> 5) & 1;
    s.operating_point = pre[3] & 31;
    s.filter_enable_mask = pre[4] & 7;
    s.decode_frame_type = (pre[4] >> 3) & 3;
    s.max_frame_area = kAreaLimits[pre[5] & 7];
    plan.cpu_mask = kCpuMasks[(pre[5] >> 3) & 7];
    plan.apply_grain = (pre[2] >> 3) & 1;
    plan.drain = (pre[2] >> 4) & 1;
    plan.annexb = (pre[2] >> 6) & 1;
    plan.send_pattern = (pre[4] >> 5) & 3;
    plan.flush_after = pre[6] == 255 ? SIZE_MAX : pre[6];
    plan.slice = 1 + (size_t)pre[7];

    IvfHeader ivf;
    const std::vector<Unit> units = quolt_ivf_header(data, size, &ivf)      ? ivf_units(data, size)
                                    : plan.annexb                          ? annexb_units(data, size)
                                                                           : obu_units(data, size);
    const Run many = decode(plan, s, units);
    DecoderSettings one = s;
    one.n_threads = 1;
    one.max_frame_delay = 1;
    const Run single = decode(plan, one, units);
    if (many.error || single.error) return 0;
    // Frames still in flight when the flush comes are dropped, so before it
    // the workers may have handed out fewer pictures than one thread did.
    const size_t m0 = many.at_flush == SIZE_MAX ? 0 : many.at_flush;
    const size_t s0 = single.at_flush == SIZE_MAX ? 0 : single.at_flush;
    if (m0 > s0) mismatch(" (count before the flush)", m0, plan);
    for (size_t i = 0; i < m0; i++)
        if (many.pictures[i] != single.pictures[i]) mismatch("", i, plan);
    if (many.pictures.size() - m0 != single.pictures.size() - s0)
        mismatch(" (count)", many.pictures.size(), plan);
    for (size_t i = m0; i < many.pictures.size(); i++)
        if (many.pictures[i] != single.pictures[i - m0 + s0]) mismatch("", i, plan);
    return 0;
}
