// Container and stream readers of the decoding tool.
#include "input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "container.h"

namespace {

constexpr size_t PROBE_SIZE = 1 << 16;
// Largest unit or OBU accepted; a size field above it is a damaged stream.
constexpr uint64_t MAX_UNIT = 1u << 30;
// Units are read in pieces of this size, so a lying size field costs memory
// only as far as data really follows.
constexpr size_t READ_PIECE = 1 << 20;

// ---- byte source: the read-ahead bytes first, then the file ----------------

size_t src_read(InputFile *in, uint8_t *dst, size_t n) {
    size_t got = 0;
    if (n && in->pushed >= 0) {
        dst[got++] = (uint8_t)in->pushed;
        in->pushed = -1;
    }
    if (got < n && in->ahead_pos < in->ahead_len) {
        size_t k = in->ahead_len - in->ahead_pos;
        if (k > n - got) k = n - got;
        memcpy(dst + got, in->ahead + in->ahead_pos, k);
        in->ahead_pos += k;
        got += k;
    }
    if (got < n) got += fread(dst + got, 1, n - got, in->f);
    in->pos += got;
    return got;
}

int src_getc(InputFile *in) {
    uint8_t b;
    return src_read(in, &b, 1) == 1 ? b : EOF;
}

void src_unget(InputFile *in, const int b) {
    in->pushed = b;
    in->pos--;
}

bool src_failed(InputFile *in) { return ferror(in->f) != 0; }

// ---- helpers --------------------------------------------------------------

int fail(InputFile *in, const int err, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int fail(InputFile *in, const int err, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(in->msg, sizeof(in->msg), fmt, ap);
    va_end(ap);
    return err;
}

// A short read: a read error of the file, or data that ends early.
int short_read(InputFile *in, const char *what) {
    if (src_failed(in))
        return fail(in, -EIO, "error reading the input at byte %" PRIu64 ": %s", in->pos, strerror(errno));
    return fail(in, -EINVAL, "truncated %s at byte %" PRIu64 ", temporal unit %" PRIu64, what, in->pos,
                in->units);
}

// LEB128 from the input: 1 with the value, 0 at the end of the input before
// its first byte, -1 when it ends inside the value, -2 when it runs past 8 bytes.
int read_leb128(InputFile *in, uint64_t *v, int *len) {
    *v = 0;
    for (int i = 0; i < 8; i++) {
        const int c = src_getc(in);
        if (c == EOF) return i == 0 ? 0 : -1;
        *v |= (uint64_t)(c & 0x7f) << (7 * i);
        if (len) *len = i + 1;
        if (!(c & 0x80)) return 1;
    }
    return -2;
}

bool valid_obu_type(const int t) { return (t >= 1 && t <= 8) || t == 15; }

int grow(uint8_t **buf, size_t *cap, const size_t need) {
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

// Appends n bytes of the input to *buf at *sz, in pieces. 1, or a negative
// errno (in->msg set) when the input ends first.
int read_into(InputFile *in, uint8_t **buf, size_t *cap, size_t *sz, uint64_t n, const char *what) {
    while (n) {
        const size_t piece = n < READ_PIECE ? (size_t)n : READ_PIECE;
        if (grow(buf, cap, *sz + piece) < 0) return fail(in, -ENOMEM, "out of memory reading the input");
        const size_t got = src_read(in, *buf + *sz, piece);
        *sz += got;
        if (got < piece) return short_read(in, what);
        n -= piece;
    }
    return 1;
}

// Checks that the bytes look like a stream of OBUs with size fields.
bool probe_obu(const uint8_t *p, const size_t n) {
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
bool probe_annexb(const uint8_t *p, const size_t n) {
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

// ---- the three forms ------------------------------------------------------

int read_ivf_unit(InputFile *in, uint8_t **buf, size_t *cap, size_t *sz) {
    uint8_t fh[QUOLT_IVF_FRAME_HEADER_SIZE];
    const size_t n = src_read(in, fh, sizeof(fh));
    if (n == 0) return src_failed(in) ? short_read(in, "IVF frame header") : 0;
    if (n != sizeof(fh)) return short_read(in, "IVF frame header");
    *sz = 0;
    return read_into(in, buf, cap, sz, quolt_ivf_frame_size(fh), "IVF frame");
}

int read_obu_unit(InputFile *in, uint8_t **buf, size_t *cap, size_t *sz) {
    *sz = 0;
    for (;;) {
        const uint64_t start = in->pos;
        const int h = src_getc(in);
        if (h == EOF) {
            if (src_failed(in)) return short_read(in, "OBU");
            return *sz ? 1 : 0;
        }
        if (h & 0x80) {
            return fail(in, -EINVAL, "invalid OBU header at byte %" PRIu64 ", temporal unit %" PRIu64, start,
                        in->units);
        }
        if (!(h & 2)) {
            // A raw stream cannot be split into OBUs without their sizes.
            return fail(in, -EINVAL, "OBU without a size field at byte %" PRIu64 ", temporal unit %" PRIu64,
                        start, in->units);
        }
        if (quolt_obu_type((uint8_t)h) == 2 && *sz) { // a temporal delimiter starts the next unit
            src_unget(in, h);
            return 1;
        }
        uint8_t hb[2] = {(uint8_t)h, 0};
        int hl = 1;
        if (h & 4) {
            const int e = src_getc(in);
            if (e == EOF) return short_read(in, "OBU");
            hb[hl++] = (uint8_t)e;
        }
        uint64_t osz;
        int ll;
        const int r = read_leb128(in, &osz, &ll);
        if (r == 0 || r == -1) return short_read(in, "OBU");
        if (r < 0 || osz > MAX_UNIT) {
            return fail(in, -EINVAL, "invalid OBU size at byte %" PRIu64 ", temporal unit %" PRIu64, start,
                        in->units);
        }
        if (grow(buf, cap, *sz + hl + 8) < 0) return fail(in, -ENOMEM, "out of memory reading the input");
        memcpy(*buf + *sz, hb, hl);
        *sz += hl;
        *sz += quolt_leb128_write(*buf + *sz, osz);
        const int res = read_into(in, buf, cap, sz, osz, "OBU");
        if (res < 0) return res;
    }
}

// Annex B: rewrites the unit's OBUs with size fields, so the decoder receives
// the same form as for the other containers.
int read_annexb_unit(InputFile *in, uint8_t **buf, size_t *cap, size_t *sz) {
    const uint64_t start = in->pos;
    uint64_t tu;
    int res = read_leb128(in, &tu, nullptr);
    if (res == 0) return src_failed(in) ? short_read(in, "temporal unit") : 0;
    if (res == -1) return short_read(in, "temporal unit size");
    if (res < 0 || tu > MAX_UNIT) {
        return fail(in, -EINVAL, "invalid temporal unit size at byte %" PRIu64 ", temporal unit %" PRIu64,
                    start, in->units);
    }
    uint8_t *raw = nullptr;
    size_t raw_cap = 0, raw_sz = 0;
    res = read_into(in, &raw, &raw_cap, &raw_sz, tu, "temporal unit");
    if (res < 0) {
        free(raw);
        return res;
    }
    *sz = 0;
    AnnexbUnit u;
    quolt_annexb_unit_init(&u, raw, raw_sz);
    const uint8_t *obu;
    size_t ol;
    res = 1;
    for (int more; (more = quolt_annexb_next_obu(&u, &obu, &ol)) != 0;) {
        if (more > 0 && grow(buf, cap, *sz + ol + 10) < 0) {
            res = fail(in, -ENOMEM, "out of memory reading the input");
            break;
        }
        const size_t n = more > 0 ? quolt_obu_write_sized(*buf + *sz, obu, ol) : 0;
        if (!n) {
            res = fail(in, -EINVAL, "malformed temporal unit at byte %" PRIu64 ", temporal unit %" PRIu64, start,
                       in->units);
            break;
        }
        *sz += n;
    }
    free(raw);
    return res;
}

} // namespace

int input_open(InputFile *in, const char *path) {
    memset(in, 0, sizeof(*in));
    in->pushed = -1;
    const bool is_stdin = !strcmp(path, "-");
    if (!is_stdin) {
        struct stat st;
        if (!stat(path, &st) && S_ISDIR(st.st_mode))
            return fail(in, -EISDIR, "'%s' is a directory, not a stream", path);
        in->f = fopen(path, "rb");
        if (!in->f) return fail(in, -errno, "cannot open '%s': %s", path, strerror(errno));
    } else {
        in->f = stdin;
        path = "standard input";
    }
    in->ahead = (uint8_t *)malloc(PROBE_SIZE);
    if (!in->ahead) return fail(in, -ENOMEM, "out of memory");
    size_t n = fread(in->ahead, 1, QUOLT_IVF_HEADER_SIZE, in->f);
    if (n == 0) {
        if (ferror(in->f)) return fail(in, -EIO, "cannot read '%s': %s", path, strerror(errno));
        return fail(in, -EINVAL, "'%s' is empty", path);
    }
    IvfHeader ivf;
    if (quolt_ivf_header(in->ahead, n, &ivf)) {
        in->format = INPUT_IVF;
        in->width = ivf.width;
        in->height = ivf.height;
        in->fps_num = ivf.fps_num;
        in->fps_den = ivf.fps_den;
        in->n_frames = ivf.n_frames;
        in->pos = QUOLT_IVF_HEADER_SIZE;
        // A longer header: skip the rest by reading, which a pipe allows too.
        for (uint64_t skip = ivf.header_size > n ? ivf.header_size - n : 0; skip;) {
            const size_t k = skip < PROBE_SIZE ? (size_t)skip : PROBE_SIZE;
            if (fread(in->ahead, 1, k, in->f) != k)
                return fail(in, -EINVAL, "'%s': truncated IVF file header", path);
            in->pos += k;
            skip -= k;
        }
        return 0;
    }
    if (n >= 4 && !memcmp(in->ahead, "DKIF", 4))
        return fail(in, -EINVAL, "'%s': truncated IVF file header", path);
    // Not IVF: detect the form from a longer prefix, which is then handed out
    // before the rest of the input.
    n += fread(in->ahead + n, 1, PROBE_SIZE - n, in->f);
    if (ferror(in->f)) return fail(in, -EIO, "cannot read '%s': %s", path, strerror(errno));
    in->ahead_len = n;
    if (probe_obu(in->ahead, n)) in->format = INPUT_OBU;
    else if (probe_annexb(in->ahead, n)) in->format = INPUT_ANNEXB;
    else return fail(in, -EINVAL, "'%s': unknown format (not IVF, a raw OBU stream or Annex B)", path);
    return 0;
}

int input_read_unit(InputFile *in, uint8_t **buf, size_t *cap, size_t *sz) {
    in->msg[0] = 0;
    in->unit_offset = in->pos;
    int res;
    switch (in->format) {
    case INPUT_IVF: res = read_ivf_unit(in, buf, cap, sz); break;
    case INPUT_OBU: res = read_obu_unit(in, buf, cap, sz); break;
    default: res = read_annexb_unit(in, buf, cap, sz); break;
    }
    if (res > 0 && !*sz) {
        // Nothing to decode: a frame header that lies about its size, or a
        // muxer's placeholder. Skipped, so the units around it still decode.
        fail(in, 0, "empty %s at byte %" PRIu64 ", temporal unit %" PRIu64 ": skipped",
             in->format == INPUT_IVF ? "IVF frame" : "temporal unit", in->unit_offset, in->units);
        res = 2;
    }
    if (res > 0) in->unit_index = in->units++;
    return res;
}

void input_close(InputFile *in) {
    if (in->f && in->f != stdin) fclose(in->f);
    in->f = nullptr;
    free(in->ahead);
    in->ahead = nullptr;
}

const char *input_format_name(const InputFormat f) {
    return f == INPUT_IVF ? "ivf" : f == INPUT_OBU ? "obu" : "annexb";
}
