// Container and stream readers of the decoding tool.
#include "input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "container.h"

static int read_leb128_file(FILE *f, uint64_t *v, int *len) {
    *v = 0;
    for (int i = 0; i < 8; i++) {
        const int c = fgetc(f);
        if (c == EOF) return i == 0 ? 0 : -EINVAL;
        *v |= (uint64_t)(c & 0x7f) << (7 * i);
        if (len) *len = i + 1;
        if (!(c & 0x80)) return 1;
    }
    return -EINVAL;
}

static bool valid_obu_type(const int t) { return (t >= 1 && t <= 8) || t == 15; }

static int grow(uint8_t **buf, size_t *cap, const size_t need) {
    if (need <= *cap) return 0;
    size_t n = *cap ? *cap : 4096;
    while (n < need) {
        if (n > SIZE_MAX / 2) return -ENOMEM;
        n *= 2;
    }
    uint8_t *b = (uint8_t *)realloc(*buf, n);
    if (!b) return -ENOMEM;
    *buf = b;
    *cap = n;
    return 0;
}

// Checks that the bytes look like a stream of OBUs with size fields.
static bool probe_obu(const uint8_t *p, const size_t n) {
    size_t pos = 0;
    int seen = 0;
    while (pos < n && seen < 4) {
        const uint8_t h = p[pos];
        if ((h & 0x80) || !valid_obu_type(quolt_obu_type(h)) || !(h & 2)) return false;
        uint64_t sz;
        const size_t hl = quolt_obu_sized_header(p + pos, n - pos, &sz);
        if (!hl) return seen > 0;
        pos += hl + sz;
        seen++;
    }
    return seen > 0;
}

// Checks that the bytes look like one Annex B temporal unit.
static bool probe_annexb(const uint8_t *p, const size_t n) {
    uint64_t tu;
    const int l = quolt_leb128_read(p, n, &tu);
    if (l < 0 || tu == 0) return false;
    if (tu > n - l) return false; // the probe buffer holds the first unit in full
    AnnexbUnit u;
    quolt_annexb_unit_init(&u, p + l, (size_t)tu);
    const uint8_t *obu;
    size_t ol;
    int res;
    while ((res = quolt_annexb_next_obu(&u, &obu, &ol)) > 0)
        if ((obu[0] & 0x80) || !valid_obu_type(quolt_obu_type(obu[0]))) return false;
    return res == 0;
}

int input_open(InputFile *in, const char *path) {
    memset(in, 0, sizeof(*in));
    in->f = strcmp(path, "-") ? fopen(path, "rb") : stdin;
    if (!in->f) return -errno;
    uint8_t hdr[QUOLT_IVF_HEADER_SIZE];
    const size_t n = fread(hdr, 1, sizeof(hdr), in->f);
    IvfHeader ivf;
    if (quolt_ivf_header(hdr, n, &ivf)) {
        in->format = INPUT_IVF;
        in->width = ivf.width;
        in->height = ivf.height;
        in->fps_num = ivf.fps_num;
        in->fps_den = ivf.fps_den;
        if (ivf.header_size > QUOLT_IVF_HEADER_SIZE && fseek(in->f, ivf.header_size, SEEK_SET))
            return -EINVAL;
        return 0;
    }
    // Not IVF: probe a larger prefix, then rewind.
    static uint8_t probe[1 << 16];
    memcpy(probe, hdr, n);
    const size_t m = n + fread(probe + n, 1, sizeof(probe) - n, in->f);
    if (fseek(in->f, 0, SEEK_SET)) return -EINVAL; // stdin must be IVF
    if (probe_obu(probe, m)) in->format = INPUT_OBU;
    else if (probe_annexb(probe, m)) in->format = INPUT_ANNEXB;
    else return -EINVAL;
    return 0;
}

static int read_ivf_unit(InputFile *in, uint8_t **buf, size_t *cap, size_t *sz) {
    uint8_t fh[QUOLT_IVF_FRAME_HEADER_SIZE];
    const size_t n = fread(fh, 1, sizeof(fh), in->f);
    if (n == 0) return 0;
    if (n != sizeof(fh)) return -EINVAL;
    const size_t len = quolt_ivf_frame_size(fh);
    int res = grow(buf, cap, len ? len : 1);
    if (res < 0) return res;
    if (fread(*buf, 1, len, in->f) != len) return -EINVAL;
    *sz = len;
    return 1;
}

static int read_obu_unit(InputFile *in, uint8_t **buf, size_t *cap, size_t *sz) {
    *sz = 0;
    for (;;) {
        const long start = ftell(in->f);
        const int h = fgetc(in->f);
        if (h == EOF) return *sz ? 1 : 0;
        const int type = quolt_obu_type((uint8_t)h);
        if (!(h & 2)) return -EINVAL; // cannot delimit an OBU without a size field
        if (type == 2 && *sz) {        // a temporal delimiter starts the next unit
            if (fseek(in->f, start, SEEK_SET)) return -EINVAL;
            return 1;
        }
        uint8_t hb[2] = {(uint8_t)h, 0};
        int hl = 1;
        if (h & 4) {
            const int e = fgetc(in->f);
            if (e == EOF) return -EINVAL;
            hb[hl++] = (uint8_t)e;
        }
        uint64_t osz;
        int ll;
        if (read_leb128_file(in->f, &osz, &ll) != 1) return -EINVAL;
        if (osz > (1u << 30)) return -EINVAL;
        int res = grow(buf, cap, *sz + hl + 8 + osz);
        if (res < 0) return res;
        memcpy(*buf + *sz, hb, hl);
        *sz += hl;
        *sz += quolt_leb128_write(*buf + *sz, osz);
        if (fread(*buf + *sz, 1, osz, in->f) != osz) return -EINVAL;
        *sz += osz;
    }
}

// Annex B: rewrites the unit's OBUs with size fields, so the decoder receives
// the same form as for the other containers.
static int read_annexb_unit(InputFile *in, uint8_t **buf, size_t *cap, size_t *sz) {
    uint64_t tu;
    int res = read_leb128_file(in->f, &tu, nullptr);
    if (res <= 0) return res;
    if (tu > (1u << 30)) return -EINVAL;
    uint8_t *raw = (uint8_t *)malloc(tu ? tu : 1);
    if (!raw) return -ENOMEM;
    if (fread(raw, 1, tu, in->f) != tu) {
        free(raw);
        return -EINVAL;
    }
    *sz = 0;
    AnnexbUnit u;
    quolt_annexb_unit_init(&u, raw, (size_t)tu);
    const uint8_t *obu;
    size_t ol;
    res = 1;
    for (int more; (more = quolt_annexb_next_obu(&u, &obu, &ol)) != 0;) {
        if (more < 0) { res = -EINVAL; break; }
        if (grow(buf, cap, *sz + ol + 10) < 0) { res = -ENOMEM; break; }
        const size_t n = quolt_obu_write_sized(*buf + *sz, obu, ol);
        if (!n) { res = -EINVAL; break; }
        *sz += n;
    }
    free(raw);
    return res;
}

int input_read_unit(InputFile *in, uint8_t **buf, size_t *cap, size_t *sz) {
    int res;
    switch (in->format) {
    case INPUT_IVF: res = read_ivf_unit(in, buf, cap, sz); break;
    case INPUT_OBU: res = read_obu_unit(in, buf, cap, sz); break;
    default: res = read_annexb_unit(in, buf, cap, sz); break;
    }
    if (res > 0) in->units++;
    return res;
}

void input_close(InputFile *in) {
    if (in->f && in->f != stdin) fclose(in->f);
    in->f = nullptr;
}

const char *input_format_name(const InputFormat f) {
    return f == INPUT_IVF ? "ivf" : f == INPUT_OBU ? "obu" : "annexb";
}
