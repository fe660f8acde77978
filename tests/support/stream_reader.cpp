// Test stream and manifest readers.
#include "stream_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static uint32_t rl32(const uint8_t *const p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int load_file(const char *const path, uint8_t **data, size_t *sz) {
    FILE *const f = fopen(path, "rb");
    if (!f) return -1;
    fseek(f, 0, SEEK_END);
    const long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t *const buf = (uint8_t *)malloc(n > 0 ? (size_t)n : 1);
    if (n < 0 || !buf || fread(buf, 1, (size_t)n, f) != (size_t)n) {
        free(buf);
        fclose(f);
        return -1;
    }
    fclose(f);
    *data = buf;
    *sz = (size_t)n;
    return 0;
}

static int ends_with(const char *const s, const char *const suffix) {
    const size_t a = strlen(s), b = strlen(suffix);
    return a >= b && !strcmp(s + a - b, suffix);
}

int quolt_stream_open(StreamReader *const r, const char *const path) {
    memset(r, 0, sizeof(*r));
    r->format = ends_with(path, ".ivf") ? STREAM_IVF : ends_with(path, ".annexb") ? STREAM_ANNEXB : STREAM_OBU;
    if (load_file(path, &r->file, &r->file_size) < 0) return -1;
    if (r->format == STREAM_IVF) {
        if (r->file_size < 32 || memcmp(r->file, "DKIF", 4)) {
            quolt_stream_close(r);
            return -1;
        }
        const unsigned hdr_len = r->file[6] | r->file[7] << 8;
        r->pos = hdr_len >= 32 && hdr_len <= r->file_size ? hdr_len : 32;
    }
    return 0;
}

// Reads a LEB128 value at r->pos (at most 8 bytes, within `limit` bytes).
static int read_leb128(StreamReader *const r, size_t limit, size_t *const v) {
    uint64_t val = 0;
    for (int i = 0; i < 8; i++) {
        if (!limit-- || r->pos >= r->file_size) return -1;
        const uint8_t b = r->file[r->pos++];
        val |= (uint64_t)(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            *v = (size_t)val;
            return i + 1;
        }
    }
    return -1;
}

// Size of the OBU (header, size field, payload) at `p`, or 0 when it has no
// size field or is malformed.
static size_t obu_total_size(const uint8_t *const p, const size_t left) {
    if (left < 1 || !(p[0] & 2)) return 0;
    size_t h = 1 + ((p[0] >> 2) & 1);
    uint64_t len = 0;
    for (int i = 0;; i++) {
        if (h >= left || i == 8) return 0;
        const uint8_t b = p[h++];
        len |= (uint64_t)(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) break;
    }
    return len > left - h ? 0 : h + (size_t)len;
}

int quolt_stream_next(StreamReader *const r, const uint8_t **const data, size_t *const sz) {
    const size_t left = r->file_size - r->pos;
    if (!left) return 0;
    switch (r->format) {
    case STREAM_IVF: {
        if (left < 12) return -1;
        const uint32_t n = rl32(r->file + r->pos);
        if (n > left - 12) return -1;
        *data = r->file + r->pos + 12;
        *sz = n;
        r->pos += 12 + (size_t)n;
        return 1;
    }
    case STREAM_OBU: {
        // One temporal unit: OBUs up to the next temporal delimiter.
        size_t end = r->pos;
        do {
            const size_t n = obu_total_size(r->file + end, r->file_size - end);
            if (!n) return -1;
            end += n;
        } while (end < r->file_size && ((r->file[end] >> 3) & 15) != 2);
        *data = r->file + r->pos;
        *sz = end - r->pos;
        r->pos = end;
        return 1;
    }
    case STREAM_ANNEXB: {
        // Temporal units hold frame units, which hold OBUs, each with a
        // LEB128 length in front. Empty units are skipped.
        while (!r->fu_left) {
            if (!r->tu_left) {
                if (r->pos == r->file_size) return 0;
                if (read_leb128(r, r->file_size - r->pos, &r->tu_left) < 0 ||
                    r->tu_left > r->file_size - r->pos)
                    return -1;
                continue;
            }
            const size_t p0 = r->pos;
            if (read_leb128(r, r->tu_left, &r->fu_left) < 0) return -1;
            r->tu_left -= r->pos - p0;
            if (r->fu_left > r->tu_left) return -1;
            r->tu_left -= r->fu_left;
        }
        size_t obu_len;
        const size_t p0 = r->pos;
        if (read_leb128(r, r->fu_left, &obu_len) < 0) return -1;
        r->fu_left -= r->pos - p0;
        if (obu_len > r->fu_left || !obu_len) return -1;
        *data = r->file + r->pos;
        *sz = obu_len;
        r->pos += obu_len;
        r->fu_left -= obu_len;
        return 1;
    }
    }
    return -1;
}

void quolt_stream_close(StreamReader *const r) {
    free(r->file);
    memset(r, 0, sizeof(*r));
}

static void copy_field(char *const dst, const size_t cap, const char *const src) {
    snprintf(dst, cap, "%s", src);
}

int quolt_manifest_read(const char *const path, ManifestEntry **const out) {
    uint8_t *text;
    size_t sz;
    if (load_file(path, &text, &sz) < 0) return -1;
    char *const s = (char *)realloc(text, sz + 1);
    if (!s) {
        free(text);
        return -1;
    }
    s[sz] = 0;
    int n = 0, cap = 0;
    ManifestEntry *entries = nullptr;
    char *save_line = nullptr;
    int first = 1;
    for (char *line = strtok_r(s, "\n", &save_line); line; line = strtok_r(nullptr, "\n", &save_line)) {
        if (first) { // header line
            first = 0;
            continue;
        }
        char *fields[10];
        int nf = 0;
        for (char *p = line; nf < 10;) {
            fields[nf++] = p;
            char *const tab = strchr(p, '\t');
            if (!tab) break;
            *tab = 0;
            p = tab + 1;
        }
        if (nf < 10) continue;
        if (n == cap) {
            cap = cap ? 2 * cap : 32;
            ManifestEntry *const e = (ManifestEntry *)realloc(entries, (size_t)cap * sizeof(*e));
            if (!e) {
                free(entries);
                free(s);
                return -1;
            }
            entries = e;
        }
        ManifestEntry *const e = &entries[n++];
        memset(e, 0, sizeof(*e));
        copy_field(e->name, sizeof(e->name), fields[0]);
        copy_field(e->file, sizeof(e->file), fields[1]);
        e->frames = atoi(fields[3]);
        e->width = atoi(fields[4]);
        e->height = atoi(fields[5]);
        e->bits = atoi(fields[6]);
        copy_field(e->layout, sizeof(e->layout), fields[7]);
        copy_field(e->options, sizeof(e->options), fields[8]);
        copy_field(e->features, sizeof(e->features), fields[9]);
    }
    free(s);
    *out = entries;
    return n;
}
