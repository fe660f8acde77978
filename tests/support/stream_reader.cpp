// Test stream and manifest readers.
#include "stream_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Hands the caller a malloc'd buffer to free; the outputs are written only on success. An empty
// file succeeds with size 0 and a one-byte buffer, so a null buffer can only mean that allocation
// failed.
static int load_file(const char *const path, uint8_t **data, size_t *sz) {
    FILE *const f = fopen(path, "rb");
    if (!f) return -1;
    fseek(f, 0, SEEK_END);
    const long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t *const buf = (uint8_t *)malloc(n > 0 ? (size_t)n : 1);
    // The test for n < 0 (ftell failed) comes first, because the casts to size_t would turn a
    // negative n into a huge count.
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
    // Zeroing first leaves file null when the load fails, so closing the reader afterwards has
    // nothing to free.
    memset(r, 0, sizeof(*r));
    // Only the suffix decides: a path with neither extension is read as a raw OBU stream.
    r->format = ends_with(path, ".ivf") ? STREAM_IVF : ends_with(path, ".annexb") ? STREAM_ANNEXB : STREAM_OBU;
    if (load_file(path, &r->file, &r->file_size) < 0) return -1;
    if (r->format == STREAM_IVF) {
        IvfHeader h;
        if (!quolt_ivf_header(r->file, r->file_size, &h)) {
            quolt_stream_close(r);
            return -1;
        }
        // The header's own size field is used when it is at least the standard size and lies
        // within the file; otherwise frames are taken to start right after a standard header.
        r->pos = h.header_size >= QUOLT_IVF_HEADER_SIZE && h.header_size <= r->file_size
                     ? h.header_size
                     : QUOLT_IVF_HEADER_SIZE;
    }
    return 0;
}

// Size of the OBU (header, size field, payload) at `p`, or 0 when it has no
// size field or is malformed.
static size_t obu_total_size(const uint8_t *const p, const size_t left) {
    // Bit 1 of the first byte is the OBU header's has-size flag: 0x12 (type 2) has it set, 0x10
    // does not.
    if (left < 1 || !(p[0] & 2)) return 0;
    uint64_t len;
    const size_t h = quolt_obu_sized_header(p, left, &len);
    // Comparing len with left - h, rather than h + len with left, keeps a huge 64-bit length from
    // wrapping around and passing.
    return !h || len > left - h ? 0 : h + (size_t)len;
}

int quolt_stream_next(StreamReader *const r, const uint8_t **const data, size_t *const sz) {
    const size_t left = r->file_size - r->pos;
    switch (r->format) {
    case STREAM_IVF: {
        if (!left) return 0;
        if (left < QUOLT_IVF_FRAME_HEADER_SIZE) return -1;
        const uint32_t n = quolt_ivf_frame_size(r->file + r->pos);
        // The check above guarantees that left covers the frame header, so this subtraction cannot
        // wrap.
        if (n > left - QUOLT_IVF_FRAME_HEADER_SIZE) return -1;
        *data = r->file + r->pos + QUOLT_IVF_FRAME_HEADER_SIZE;
        *sz = n;
        r->pos += QUOLT_IVF_FRAME_HEADER_SIZE + (size_t)n;
        return 1;
    }
    case STREAM_OBU: {
        if (!left) return 0;
        // One temporal unit: OBUs up to the next temporal delimiter.
        size_t end = r->pos;
        // The first OBU is taken before any type is tested, so the delimiter that opens a unit
        // does not also end it. With OBUs of 2, 12 and 100 bytes before the next delimiter, the
        // chunk is 114 bytes. On an error pos stays put, so a repeated call fails the same way.
        do {
            const size_t n = obu_total_size(r->file + end, r->file_size - end);
            if (!n) return -1;
            end += n;
        } while (end < r->file_size && quolt_obu_type(r->file[end]) != 2);
        *data = r->file + r->pos;
        *sz = end - r->pos;
        r->pos = end;
        return 1;
    }
    case STREAM_ANNEXB:
        // Temporal units hold frame units, which hold OBUs, each with a
        // LEB128 length in front; r->pos is past the unit being walked.
        // Empty units are skipped.
        for (;;) {
            // An OBU or an error goes straight to the caller; 0 means the current unit is used up
            // and the next length must be read.
            const int res = quolt_annexb_next_obu(&r->unit, data, sz);
            if (res) return res;
            if (r->pos == r->file_size) return 0;
            uint64_t tu;
            const int l = quolt_leb128_read(r->file + r->pos, r->file_size - r->pos, &tu);
            if (l < 0 || tu > r->file_size - r->pos - l) return -1;
            // For a one-byte length of 20 at position 0, pos becomes 1, the unit covers bytes 1 to
            // 20, and pos ends at 21.
            r->pos += l;
            quolt_annexb_unit_init(&r->unit, r->file + r->pos, (size_t)tu);
            r->pos += (size_t)tu;
        }
    }
    return -1;
}

int quolt_stream_next_unit(StreamReader *const r, std::vector<uint8_t> *const unit) {
    unit->clear();
    if (r->format != STREAM_ANNEXB) {
        const uint8_t *d;
        size_t sz;
        const int res = quolt_stream_next(r, &d, &sz);
        // The bytes are copied, so the unit stays valid after the reader is closed.
        if (res == 1) unit->assign(d, d + sz);
        return res;
    }
    // Units without OBUs are skipped, as quolt_stream_next skips them.
    while (unit->empty()) {
        if (r->pos == r->file_size) return 0;
        uint64_t tu;
        const int l = quolt_leb128_read(r->file + r->pos, r->file_size - r->pos, &tu);
        if (l < 0 || tu > r->file_size - r->pos - l) return -1;
        // The walk uses a local unit and leaves r->unit alone. After a quolt_stream_next call pos
        // is already past the unit it is walking, so switching to this function would drop that
        // unit's remaining OBUs.
        AnnexbUnit u;
        quolt_annexb_unit_init(&u, r->file + r->pos + l, (size_t)tu);
        r->pos += l + (size_t)tu;
        const uint8_t *obu;
        size_t sz;
        int res;
        while ((res = quolt_annexb_next_obu(&u, &obu, &sz)) == 1) {
            const std::vector<uint8_t> v = quolt_test::with_size_field(obu, sz);
            if (v.empty()) return -1;
            unit->insert(unit->end(), v.begin(), v.end());
        }
        // On this return *unit may already hold the OBUs that came before the bad one.
        if (res < 0) return -1;
    }
    return 1;
}

void quolt_stream_close(StreamReader *const r) {
    free(r->file);
    // Clears the freed pointer, so a second close frees null, which does nothing.
    memset(r, 0, sizeof(*r));
}

static void copy_field(char *const dst, const size_t cap, const char *const src) {
    // Text too long for the field is cut to cap - 1 characters and still terminated.
    snprintf(dst, cap, "%s", src);
}

int quolt_manifest_read(const char *const path, ManifestEntry **const out) {
    uint8_t *text;
    size_t sz;
    if (load_file(path, &text, &sz) < 0) return -1;
    // Makes room for the terminator that the string functions below rely on. A failed realloc
    // leaves the old block allocated, hence the free of text.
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
    // strtok_r skips empty lines, so the header is the first line that is not empty.
    for (char *line = strtok_r(s, "\n", &save_line); line; line = strtok_r(nullptr, "\n", &save_line)) {
        if (first) { // header line
            first = 0;
            continue;
        }
        char *fields[10];
        int nf = 0;
        // Splits with strchr because strtok_r would merge adjacent tabs and shift the columns
        // after an empty field. A tab after the tenth field is cut too, which drops further
        // columns.
        for (char *p = line; nf < 10;) {
            fields[nf++] = p;
            char *const tab = strchr(p, '\t');
            if (!tab) break;
            *tab = 0;
            p = tab + 1;
        }
        // Lines with fewer than ten fields are skipped without an error.
        if (nf < 10) continue;
        if (n == cap) {
            // Capacity goes 0, 32, 64, 128; realloc of the initial null pointer acts as malloc.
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
        // The third column, fields[2], is not stored. atoi turns text that is not a number into 0.
        e->frames = atoi(fields[3]);
        e->width = atoi(fields[4]);
        e->height = atoi(fields[5]);
        e->bits = atoi(fields[6]);
        copy_field(e->layout, sizeof(e->layout), fields[7]);
        copy_field(e->options, sizeof(e->options), fields[8]);
        copy_field(e->features, sizeof(e->features), fields[9]);
    }
    // The entries hold copies, so the text can go. With no usable rows *out is null and the result
    // is 0.
    free(s);
    *out = entries;
    return n;
}

namespace quolt_test {

std::string conformance_path(const std::string &file) {
    return std::string(QUOLT_SHARED_DIR) + "/conformance/" + file;
}

bool load_conformance_chunks(const std::string &file, std::vector<std::vector<uint8_t>> *out) {
    return load_stream_chunks(conformance_path(file), out);
}

// Each chunk is copied out before the close frees the file. Chunks read ahead of a framing error
// stay in *out even though the result is false.
bool load_stream_chunks(const std::string &path, std::vector<std::vector<uint8_t>> *out) {
    StreamReader r;
    if (quolt_stream_open(&r, path.c_str()) < 0) return false;
    const uint8_t *d;
    size_t sz;
    int res;
    while ((res = quolt_stream_next(&r, &d, &sz)) == 1) out->emplace_back(d, d + sz);
    quolt_stream_close(&r);
    return res == 0;
}

bool load_conformance_units(const std::string &file, std::vector<std::vector<uint8_t>> *out) {
    StreamReader r;
    if (quolt_stream_open(&r, conformance_path(file).c_str()) < 0) return false;
    std::vector<uint8_t> unit;
    int res;
    while ((res = quolt_stream_next_unit(&r, &unit)) == 1) out->push_back(unit);
    quolt_stream_close(&r);
    return res == 0;
}

std::vector<uint8_t> with_size_field(const uint8_t *const obu, const size_t sz) {
    std::vector<uint8_t> v(sz + 10);
    // Trims the vector to the length actually written. A length of 0 gives an empty vector, which
    // quolt_stream_next_unit treats as a framing error.
    v.resize(quolt_obu_write_sized(v.data(), obu, sz));
    return v;
}

} // namespace quolt_test
