// Picture sinks of the decoding tool.
#include "output.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "messages.h"

namespace {

const char *y4m_colorspace(const int layout, const int bpc) {
    static const char *const names[4][3] = {
        {"mono", "mono10", "mono12"},
        {"420jpeg", "420p10", "420p12"},
        {"422", "422p10", "422p12"},
        {"444", "444p10", "444p12"},
    };
    return names[layout & 3][bpc == 8 ? 0 : bpc == 10 ? 1 : 2];
}

// The colour space tag of the Y4M header. 8-bit 4:2:0 names the chroma
// siting too: between two rows (vertical) is MPEG-2's, on the top-left luma
// sample (colocated) PAL DV's; unknown keeps the JPEG tag. The 10- and
// 12-bit tags have no siting variants.
const char *y4m_header_colorspace(const quolt::Picture *p) {
    if (p->chroma_layout == QUOLT_CHROMA_LAYOUT_420 && p->bpc == 8 && p->seq_hdr) {
        if (p->seq_hdr->chroma_sample_position == 1) return "420mpeg2";
        if (p->seq_hdr->chroma_sample_position == 2) return "420paldv";
    }
    return y4m_colorspace(p->chroma_layout, p->bpc);
}

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The Y4M frame rate: the sequence header's timing information when it has
// some (time_scale over the display ticks of one picture, or of one tick
// when the interval between pictures varies), else the container's, else
// 25:1; reduced, and only where both terms stay within 31 bits, which Y4M
// readers parse as int.
void frame_rate(const quolt::SequenceHeader *seq, const unsigned container_num, const unsigned container_den,
                uint64_t *num, uint64_t *den) {
    uint64_t n[3] = {0, container_num, 25}, d[3] = {0, container_den ? container_den : 1u, 1};
    if (seq && seq->timing_info_present) {
        n[0] = seq->time_scale;
        d[0] = (uint64_t)seq->num_units_in_display_tick *
               (seq->equal_picture_interval ? seq->num_ticks_per_picture : 1u);
    }
    for (int i = 0;; i++) {
        if (!n[i] || !d[i]) continue;
        const uint64_t g = gcd(n[i], d[i]);
        *num = n[i] / g;
        *den = d[i] / g;
        if (i == 2 || (*num <= INT32_MAX && *den <= INT32_MAX)) return;
    }
}

int write_error() { return errno ? -errno : -EIO; }

// The output's bytes: to the file, and into the MD5 of the output.
int emit(OutputFile *o, const void *data, const size_t n) {
    if (o->f && fwrite(data, 1, n, o->f) != n) return write_error();
    if (o->cfg.md5) md5_update(&o->md5, (const uint8_t *)data, n);
    return 0;
}

// Writes and hashes one picture: its planes Y, U, V, rows top to bottom,
// visible samples only (16-bit samples little-endian, as they are in memory),
// in Y4M after the file header and a FRAME line.
int write_picture(OutputFile *o, const quolt::Picture *p, const uint64_t index) {
    errno = 0;
    int res;
    if (o->cfg.kind == OUTPUT_Y4M) {
        if (!o->header_written) {
            uint64_t num, den;
            frame_rate(p->seq_hdr, o->cfg.fps_num, o->cfg.fps_den, &num, &den);
            char header[160];
            const int n = snprintf(header, sizeof(header),
                                   "YUV4MPEG2 W%d H%d F%" PRIu64 ":%" PRIu64 " Ip A0:0 C%s%s\n", p->width,
                                   p->height, num, den, y4m_header_colorspace(p),
                                   p->seq_hdr && p->seq_hdr->color_range ? " XCOLORRANGE=FULL" : "");
            if (n < 0 || (size_t)n >= sizeof(header)) return -EINVAL;
            if ((res = emit(o, header, (size_t)n)) < 0) return res;
            o->header_written = true;
        }
        if ((res = emit(o, "FRAME\n", 6)) < 0) return res;
    }
    Md5 frame;
    if (o->cfg.framemd5) md5_init(&frame);
    const int bytes = p->bpc > 8 ? 2 : 1;
    const int ss_x = p->chroma_layout == QUOLT_CHROMA_LAYOUT_420 || p->chroma_layout == QUOLT_CHROMA_LAYOUT_422;
    const int ss_y = p->chroma_layout == QUOLT_CHROMA_LAYOUT_420;
    const int planes = p->chroma_layout == QUOLT_CHROMA_LAYOUT_400 ? 1 : 3;
    for (int pl = 0; pl < planes; pl++) {
        const int w = pl ? (p->width + ss_x) >> ss_x : p->width;
        const int h = pl ? (p->height + ss_y) >> ss_y : p->height;
        const uint8_t *row = (const uint8_t *)p->data[pl];
        const ptrdiff_t stride = p->stride[pl ? 1 : 0];
        const size_t n = (size_t)w * bytes;
        for (int y = 0; y < h; y++, row += stride) {
            if ((res = emit(o, row, n)) < 0) return res;
            if (o->cfg.framemd5) md5_update(&frame, row, n);
        }
    }
    if (o->cfg.framemd5) {
        char hex[33];
        md5_final(&frame, hex);
        errno = 0;
        if (!tool_result("%s  %" PRIu64 " %dx%d", hex, index, p->width, p->height)) return write_error();
    }
    return 0;
}

void *writer_main(void *arg) {
    OutputFile *const o = (OutputFile *)arg;
    uint64_t index = 0;
    pthread_mutex_lock(&o->lock);
    for (;;) {
        while (!o->count && !o->closing) pthread_cond_wait(&o->cond, &o->lock);
        if (!o->count) break;
        quolt::Picture p = o->queue[o->head];
        const int failed = o->error;
        pthread_mutex_unlock(&o->lock);
        const int res = failed ? 0 : write_picture(o, &p, index);
        index++;
        quolt_picture_unref(&p);
        pthread_mutex_lock(&o->lock);
        if (res < 0 && !o->error) o->error = res;
        o->head = (o->head + 1) % OUTPUT_QUEUE;
        o->count--;
        pthread_cond_broadcast(&o->cond);
    }
    pthread_mutex_unlock(&o->lock);
    return nullptr;
}

// Starts the writer thread: 0 or an errno.
int start_writer(OutputFile *o) {
    int err = pthread_mutex_init(&o->lock, nullptr);
    if (err) return err;
    if ((err = pthread_cond_init(&o->cond, nullptr))) {
        pthread_mutex_destroy(&o->lock);
        return err;
    }
    if ((err = pthread_create(&o->thread, nullptr, writer_main, o))) {
        pthread_cond_destroy(&o->cond);
        pthread_mutex_destroy(&o->lock);
        return err;
    }
    o->threaded = true;
    return 0;
}

// Lets the writer finish what is queued and joins it.
void stop_writer(OutputFile *o) {
    if (!o->threaded) return;
    pthread_mutex_lock(&o->lock);
    o->closing = true;
    pthread_cond_broadcast(&o->cond);
    pthread_mutex_unlock(&o->lock);
    pthread_join(o->thread, nullptr);
    pthread_cond_destroy(&o->cond);
    pthread_mutex_destroy(&o->lock);
    o->threaded = false;
}

} // namespace

int output_open(OutputFile *o, const OutputConfig *cfg) {
    memset(o, 0, sizeof(*o));
    o->cfg = *cfg;
    if (cfg->md5) md5_init(&o->md5);
    if (!cfg->path && !cfg->md5 && !cfg->framemd5) return 0;
    // The thread first: when it cannot start, no file has been created or
    // truncated.
    const int err = start_writer(o);
    if (err) {
        snprintf(o->msg, sizeof(o->msg), "cannot start the output thread: %s", strerror(err));
        return -err;
    }
    if (cfg->path) {
        o->f = strcmp(cfg->path, "-") ? fopen(cfg->path, "wb") : stdout;
        if (!o->f) {
            const int open_err = errno ? errno : EIO;
            stop_writer(o);
            snprintf(o->msg, sizeof(o->msg), "cannot open '%s' for writing: %s", cfg->path, strerror(open_err));
            return -open_err;
        }
    }
    return 0;
}

bool output_accepts(OutputFile *o, const quolt::Picture *p, char *msg, const size_t msg_size) {
    if (!o->have_format) {
        o->have_format = true;
        o->width = p->width;
        o->height = p->height;
        o->layout = p->chroma_layout;
        o->bpc = p->bpc;
        return true;
    }
    if (o->cfg.kind != OUTPUT_Y4M) return true;
    if (p->width == o->width && p->height == o->height && p->chroma_layout == o->layout && p->bpc == o->bpc)
        return true;
    snprintf(msg, msg_size,
             "picture %" PRIu64 " is %dx%d %s, but the Y4M output holds %dx%d %s pictures: a Y4M file "
             "has one picture size and format; write a .yuv file to keep every size",
             o->accepted, p->width, p->height, y4m_colorspace(p->chroma_layout, p->bpc), o->width, o->height,
             y4m_colorspace(o->layout, o->bpc));
    return false;
}

int output_push(OutputFile *o, quolt::Picture *p) {
    o->accepted++;
    if (!o->threaded) {
        quolt_picture_unref(p);
        return 0;
    }
    pthread_mutex_lock(&o->lock);
    while (o->count == OUTPUT_QUEUE && !o->error) pthread_cond_wait(&o->cond, &o->lock);
    const int error = o->error;
    if (!error) {
        o->queue[(o->head + o->count) % OUTPUT_QUEUE] = *p;
        memset(p, 0, sizeof(*p));
        o->count++;
        pthread_cond_broadcast(&o->cond);
    }
    pthread_mutex_unlock(&o->lock);
    if (error) quolt_picture_unref(p);
    return error;
}

int output_close(OutputFile *o, char hex[33]) {
    stop_writer(o);
    int res = o->error; // the writer's, 0 when there was none
    if (o->cfg.md5) md5_final(&o->md5, hex);
    if (o->f) {
        errno = 0;
        const int closed = o->f != stdout ? fclose(o->f) : fflush(o->f);
        if (closed && !res) res = write_error();
        o->f = nullptr;
    }
    return res;
}
