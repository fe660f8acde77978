// libFuzzer entry point: the input is decoded through the public calls.
//
// Input layout: an IVF file (its frames are the input buffers), or any other
// bytes, read as one raw OBU stream cut into buffers at each temporal
// delimiter. The first byte of the file header's reserved area (IVF byte 30)
// or, for raw input, the low bits of the last byte pick the thread setup,
// so one corpus exercises both the single-threaded and the threaded paths.
//
// Not part of the default build: see build.sh.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "quolt/quolt.h"

using namespace quolt;

namespace {

void no_release(const uint8_t *, void *) {}

void drain(DecoderContext *c) {
    for (int i = 0; i < 64; i++) {
        Picture p;
        memset(&p, 0, sizeof(p));
        const int res = quolt_get_picture(c, &p);
        if (res == -EAGAIN) return;
        if (res == 0) {
            // Read the corners of every plane: a short plane shows here.
            const int planes = p.chroma_layout == QUOLT_CHROMA_LAYOUT_400 ? 1 : 3;
            volatile uint8_t sink = 0;
            for (int pl = 0; pl < planes; pl++) {
                const int ssx = pl && p.chroma_layout != QUOLT_CHROMA_LAYOUT_444;
                const int ssy = pl && p.chroma_layout == QUOLT_CHROMA_LAYOUT_420;
                const int w = ((p.width + ssx) >> ssx) * (p.bpc > 8 ? 2 : 1);
                const int h = (p.height + ssy) >> ssy;
                const uint8_t *d = (const uint8_t *)p.data[pl];
                sink = sink + d[0] + d[w - 1] + d[(ptrdiff_t)(h - 1) * p.stride[pl > 0] + w - 1];
            }
            (void)sink;
            quolt_picture_unref(&p);
        }
    }
}

void send(DecoderContext *c, const uint8_t *d, size_t sz) {
    if (!sz) return;
    DataBuffer buf;
    memset(&buf, 0, sizeof(buf));
    if (quolt_data_wrap(&buf, d, sz, no_release, nullptr)) return;
    for (int tries = 0; buf.sz && tries < 1000; tries++) {
        const int res = quolt_send_data(c, &buf);
        if (res < 0 && res != -EAGAIN) break;
        drain(c);
    }
    if (buf.ref) quolt_data_unref(&buf);
    drain(c);
}

// Length of the OBU at d (with its size field), or 0 when it has none or is cut.
size_t obu_length(const uint8_t *d, size_t sz) {
    if (!sz || !(d[0] & 2)) return 0;
    size_t pos = 1 + ((d[0] >> 2) & 1);
    uint64_t len = 0;
    for (int i = 0; i < 8; i++) {
        if (pos >= sz) return 0;
        const uint8_t b = d[pos++];
        len |= (uint64_t)(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) break;
    }
    return len > sz - pos ? 0 : pos + (size_t)len;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const bool ivf = size >= 32 && !memcmp(data, "DKIF", 4);
    const int setup = (ivf ? data[30] : data[size - 1]) & 3;
    static const int kThreads[4][2] = {{1, 1}, {1, 1}, {2, 2}, {4, 3}};
    DecoderSettings s;
    quolt_default_settings(&s);
    s.n_threads = kThreads[setup][0];
    s.max_frame_delay = kThreads[setup][1];
    s.log_sink.log_callback = nullptr;
    s.max_frame_area = 1920 * 1088; // keep single inputs cheap
    DecoderContext *c = nullptr;
    if (quolt_open(&c, &s)) return 0;
    if (ivf) {
        size_t pos = data[6] | (size_t)data[7] << 8;
        while (pos + 12 <= size) {
            size_t len = data[pos] | (size_t)data[pos + 1] << 8 | (size_t)data[pos + 2] << 16 |
                         (size_t)data[pos + 3] << 24;
            pos += 12;
            if (len > size - pos) len = size - pos;
            send(c, data + pos, len);
            pos += len;
        }
    } else {
        // Buffers end before each temporal delimiter OBU (type 2).
        size_t start = 0, pos = 0;
        while (pos < size) {
            const size_t n = obu_length(data + pos, size - pos);
            if (!n) break;
            if (((data[pos] >> 3) & 15) == 2 && pos > start) {
                send(c, data + start, pos - start);
                start = pos;
            }
            pos += n;
        }
        send(c, data + start, size - start);
    }
    drain(c);
    drain(c);
    quolt_close(&c);
    return 0;
}
