// Container and stream readers of the decoding tool.
#include "input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

static int read_leb128_mem(const uint8_t *p, size_t n, uint64_t *v) {
    *v = 0;
    for (size_t i = 0; i < n && i < 8; i++) {
        *v |= (uint64_t)(p[i] & 0x7f) << (7 * i);
        if (!(p[i] & 0x80)) return (int)i + 1;
    }
    return -1;
}

static int write_leb128(uint8_t *p, uint64_t v) {
    int n = 0;
    do {
        uint8_t b = v & 0x7f;
        v >>= 7;
        if (v) b |= 0x80;
        p[n++] = b;
    } while (v);
    return n;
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
        if ((h & 0x80) || !valid_obu_type((h >> 3) & 15) || !(h & 2)) return false;
        const size_t hl = 1 + ((h >> 2) & 1);
        if (pos + hl > n) return seen > 0;
        uint64_t sz;
        const int l = read_leb128_mem(p + pos + hl, n - pos - hl, &sz);
        if (l < 0) return seen > 0;
        pos += hl + l + sz;
        seen++;
    }
    return seen > 0;
}

// Checks that the bytes look like one Annex B temporal unit.
static bool probe_annexb(const uint8_t *p, const size_t n) {
    uint64_t tu;
    int l = read_leb128_mem(p, n, &tu);
    if (l < 0 || tu == 0) return false;
    size_t pos = l;
    const size_t tu_end = pos + tu;
    if (tu_end > n) return false; // the probe buffer holds the first unit in full
    while (pos < tu_end) {
        uint64_t fu;
        l = read_leb128_mem(p + pos, tu_end - pos, &fu);
        if (l < 0) return false;
        pos += l;
        const size_t fu_end = pos + fu;
        if (fu_end > tu_end) return false;
        while (pos < fu_end) {
            uint64_t ol;
            l = read_leb128_mem(p + pos, fu_end - pos, &ol);
            if (l < 0 || ol == 0) return false;
            pos += l;
            if (pos + ol > fu_end) return false;
            const uint8_t h = p[pos];
            if ((h & 0x80) || !valid_obu_type((h >> 3) & 15)) return false;
            pos += ol;
        }
    }
    return true;
}

int input_open(InputFile *in, const char *path) {
    memset(in, 0, sizeof(*in));
    in->f = strcmp(path, "-") ? fopen(path, "rb") : stdin;
    if (!in->f) return -errno;
    uint8_t hdr[32];
    const size_t n = fread(hdr, 1, sizeof(hdr), in->f);
    if (n == 32 && !memcmp(hdr, "DKIF", 4)) {
        const unsigned hl = hdr[6] | hdr[7] << 8;
        in->format = INPUT_IVF;
        in->width = hdr[12] | hdr[13] << 8;
        in->height = hdr[14] | hdr[15] << 8;
        in->fps_num = hdr[16] | hdr[17] << 8 | hdr[18] << 16 | (unsigned)hdr[19] << 24;
        in->fps_den = hdr[20] | hdr[21] << 8 | hdr[22] << 16 | (unsigned)hdr[23] << 24;
        if (hl > 32 && fseek(in->f, hl, SEEK_SET)) return -EINVAL;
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
    uint8_t fh[12];
    const size_t n = fread(fh, 1, 12, in->f);
    if (n == 0) return 0;
    if (n != 12) return -EINVAL;
    const size_t len = fh[0] | fh[1] << 8 | fh[2] << 16 | (size_t)fh[3] << 24;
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
        const int type = (h >> 3) & 15;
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
        *sz += write_leb128(*buf + *sz, osz);
        if (fread(*buf + *sz, 1, osz, in->f) != osz) return -EINVAL;
        *sz += osz;
    }
}

// Annex B: rewrites the unit's OBUs with size fields, so the decoder receives
// the same form as for the other containers.
static int read_annexb_unit(InputFile *in, uint8_t **buf, size_t *cap, size_t *sz) {
    uint64_t tu;
    int l, res = read_leb128_file(in->f, &tu, &l);
    if (res <= 0) return res;
    if (tu > (1u << 30)) return -EINVAL;
    uint8_t *raw = (uint8_t *)malloc(tu ? tu : 1);
    if (!raw) return -ENOMEM;
    if (fread(raw, 1, tu, in->f) != tu) {
        free(raw);
        return -EINVAL;
    }
    *sz = 0;
    size_t pos = 0;
    res = 1;
    while (pos < tu && res > 0) {
        uint64_t fu;
        l = read_leb128_mem(raw + pos, tu - pos, &fu);
        if (l < 0 || fu > tu - pos - l) { res = -EINVAL; break; }
        pos += l;
        const size_t fu_end = pos + fu;
        while (pos < fu_end) {
            uint64_t ol;
            l = read_leb128_mem(raw + pos, fu_end - pos, &ol);
            if (l < 0 || ol == 0 || ol > fu_end - pos - l) { res = -EINVAL; break; }
            pos += l;
            const uint8_t h = raw[pos];
            const size_t hl = 1 + ((h >> 2) & 1);
            if (hl > ol) { res = -EINVAL; break; }
            size_t payload = ol - hl;
            if (h & 2) { // already has a size field: keep the OBU as it is
                if (grow(buf, cap, *sz + ol) < 0) { res = -ENOMEM; break; }
                memcpy(*buf + *sz, raw + pos, ol);
                *sz += ol;
            } else {
                if (grow(buf, cap, *sz + ol + 8) < 0) { res = -ENOMEM; break; }
                (*buf)[*sz] = h | 2;
                if (hl == 2) (*buf)[*sz + 1] = raw[pos + 1];
                *sz += hl;
                *sz += write_leb128(*buf + *sz, payload);
                memcpy(*buf + *sz, raw + pos + hl, payload);
                *sz += payload;
            }
            pos += ol;
        }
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
