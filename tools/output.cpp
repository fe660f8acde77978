// Picture sinks of the decoding tool.
#include "output.h"

#include <cerrno>
#include <cstring>

int output_open(OutputFile *o, const OutputKind kind, const char *path, const unsigned fps_num,
                const unsigned fps_den) {
    memset(o, 0, sizeof(*o));
    o->kind = kind;
    o->fps_num = fps_num ? fps_num : 25;
    o->fps_den = fps_num ? (fps_den ? fps_den : 1) : 1;
    if (kind == OUTPUT_MD5) md5_init(&o->md5);
    if (kind == OUTPUT_Y4M || kind == OUTPUT_YUV) {
        o->f = strcmp(path, "-") ? fopen(path, "wb") : stdout;
        if (!o->f) return -errno;
    }
    return 0;
}

static const char *y4m_colorspace(const int layout, const int bpc) {
    static const char *const names[4][3] = {
        {"mono", "mono10", "mono12"},
        {"420jpeg", "420p10", "420p12"},
        {"422", "422p10", "422p12"},
        {"444", "444p10", "444p12"},
    };
    return names[layout & 3][bpc == 8 ? 0 : bpc == 10 ? 1 : 2];
}

static int emit(OutputFile *o, const void *data, const size_t n) {
    if (o->kind == OUTPUT_MD5) {
        md5_update(&o->md5, (const uint8_t *)data, n);
        return 0;
    }
    return fwrite(data, 1, n, o->f) == n ? 0 : -EIO;
}

int output_write(OutputFile *o, const quolt::Picture *p) {
    if (o->kind == OUTPUT_NONE) return 0;
    if (o->kind == OUTPUT_Y4M) {
        if (!o->header_written) {
            if (fprintf(o->f, "YUV4MPEG2 W%d H%d F%u:%u Ip A0:0 C%s\n", p->width, p->height, o->fps_num,
                        o->fps_den, y4m_colorspace(p->chroma_layout, p->bpc)) < 0)
                return -EIO;
            o->header_written = true;
        }
        if (fputs("FRAME\n", o->f) < 0) return -EIO;
    }
    const int bytes = p->bpc > 8 ? 2 : 1;
    const int ss_x = p->chroma_layout == 1 || p->chroma_layout == 2;
    const int ss_y = p->chroma_layout == 1;
    const int planes = p->chroma_layout ? 3 : 1;
    for (int pl = 0; pl < planes; pl++) {
        const int w = pl ? (p->width + ss_x) >> ss_x : p->width;
        const int h = pl ? (p->height + ss_y) >> ss_y : p->height;
        const uint8_t *row = (const uint8_t *)p->data[pl];
        const ptrdiff_t stride = p->stride[pl ? 1 : 0];
        for (int y = 0; y < h; y++, row += stride) {
            const int res = emit(o, row, (size_t)w * bytes);
            if (res < 0) return res;
        }
    }
    return 0;
}

int output_close(OutputFile *o, char hex[33]) {
    int res = 0;
    if (o->kind == OUTPUT_MD5) md5_final(&o->md5, hex);
    if (o->f && o->f != stdout) {
        if (fclose(o->f)) res = -EIO;
    } else if (o->f) {
        fflush(o->f);
    }
    o->f = nullptr;
    return res;
}
