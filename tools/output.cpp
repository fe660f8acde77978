// Picture sinks of the decoding tool.
#include "output.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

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

int write_error() { return errno ? -errno : -EIO; }

// Writes and hashes one picture: its planes Y, U, V, rows top to bottom,
// visible samples only (16-bit samples little-endian, as they are in memory).
int write_picture(OutputFile *o, const quolt::Picture *p, const uint64_t index) {
    errno = 0;
    if (o->f && o->cfg.kind == OUTPUT_Y4M) {
        if (!o->header_written) {
            if (fprintf(o->f, "YUV4MPEG2 W%d H%d F%u:%u Ip A0:0 C%s\n", p->width, p->height,
                        o->cfg.fps_num, o->cfg.fps_den, y4m_colorspace(p->chroma_layout, p->bpc)) < 0)
                return write_error();
            o->header_written = true;
        }
        if (fputs("FRAME\n", o->f) < 0) return write_error();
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
            if (o->f && fwrite(row, 1, n, o->f) != n) return write_error();
            if (o->cfg.md5) md5_update(&o->md5, row, n);
            if (o->cfg.framemd5) md5_update(&frame, row, n);
        }
    }
    if (o->cfg.framemd5) {
        char hex[33];
        md5_final(&frame, hex);
        printf("%s  %" PRIu64 " %dx%d\n", hex, index, p->width, p->height);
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

} // namespace

int output_open(OutputFile *o, const OutputConfig *cfg) {
    memset(o, 0, sizeof(*o));
    o->cfg = *cfg;
    if (!o->cfg.fps_num) {
        o->cfg.fps_num = 25;
        o->cfg.fps_den = 1;
    } else if (!o->cfg.fps_den) {
        o->cfg.fps_den = 1;
    }
    if (cfg->md5) md5_init(&o->md5);
    if (cfg->kind != OUTPUT_NONE) {
        o->f = strcmp(cfg->path, "-") ? fopen(cfg->path, "wb") : stdout;
        if (!o->f) return -errno;
    }
    if (cfg->kind == OUTPUT_NONE && !cfg->md5 && !cfg->framemd5) return 0;
    if (pthread_mutex_init(&o->lock, nullptr)) return -ENOMEM;
    if (pthread_cond_init(&o->cond, nullptr)) {
        pthread_mutex_destroy(&o->lock);
        return -ENOMEM;
    }
    if (pthread_create(&o->thread, nullptr, writer_main, o)) {
        pthread_cond_destroy(&o->cond);
        pthread_mutex_destroy(&o->lock);
        return -EAGAIN;
    }
    o->threaded = true;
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
    int res = 0;
    if (o->threaded) {
        pthread_mutex_lock(&o->lock);
        o->closing = true;
        pthread_cond_broadcast(&o->cond);
        pthread_mutex_unlock(&o->lock);
        pthread_join(o->thread, nullptr);
        pthread_cond_destroy(&o->cond);
        pthread_mutex_destroy(&o->lock);
        o->threaded = false;
        res = o->error;
    }
    if (o->cfg.md5) md5_final(&o->md5, hex);
    if (o->f) {
        errno = 0;
        const int closed = o->f != stdout ? fclose(o->f) : fflush(o->f);
        if (closed && !res) res = write_error();
        o->f = nullptr;
    }
    if (o->cfg.framemd5 && fflush(stdout) && !res) res = write_error();
    return res;
}
