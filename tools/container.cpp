// Framing of compressed AV1 input.
#include "container.h"

#include <cstring>

// Takes seven bits per byte, lowest group first: 0xAC 0x02 gives 44 + 256 = 300. Returns the bytes
// used, or -1 if no final byte comes within n or 8 bytes.
int quolt_leb128_read(const uint8_t *const p, const size_t n, uint64_t *const v) {
    *v = 0;
    for (size_t i = 0; i < n && i < 8; i++) {
        *v |= (uint64_t)(p[i] & 0x7f) << (7 * i);
        if (!(p[i] & 0x80)) return (int)i + 1;
    }
    return -1;
}

// The do loop makes zero take one byte.
int quolt_leb128_write(uint8_t *const p, uint64_t v) {
    int n = 0;
    do {
        p[n++] = (uint8_t)((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
        v >>= 7;
    } while (v);
    return n;
}

// Returns the length of header plus size field, 0 on failure. left must be at least 1, and
// comparing the payload with the buffer is up to the caller.
size_t quolt_obu_sized_header(const uint8_t *const p, const size_t left, uint64_t *const payload) {
    const size_t hl = quolt_obu_header_size(p[0]);
    if (hl > left) return 0;
    const int l = quolt_leb128_read(p + hl, left - hl, payload);
    return l < 0 ? 0 : hl + (size_t)l;
}

size_t quolt_obu_write_sized(uint8_t *const dst, const uint8_t *const obu, const size_t sz) {
    const size_t hl = quolt_obu_header_size(obu[0]);
    if (hl > sz) return 0;
    if (obu[0] & 2) {
        memcpy(dst, obu, sz);
        return sz;
    }
    // Sets the size bit and puts the size field before the payload: 11 bytes with a 1-byte header
    // become 12. dst needs room for that growth.
    dst[0] = obu[0] | 2;
    if (hl == 2) dst[1] = obu[1];
    const size_t n = hl + (size_t)quolt_leb128_write(dst + hl, sz - hl);
    memcpy(dst + n, obu + hl, sz - hl);
    return n + sz - hl;
}

static unsigned rl16(const uint8_t *const p) { return p[0] | p[1] << 8; }
static uint32_t rl32(const uint8_t *const p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool quolt_ivf_header(const uint8_t *const p, const size_t n, IvfHeader *const h) {
    if (n < QUOLT_IVF_HEADER_SIZE || memcmp(p, "DKIF", 4)) return false;
    h->header_size = rl16(p + 6);
    h->width = rl16(p + 12);
    h->height = rl16(p + 14);
    h->fps_num = rl32(p + 16);
    h->fps_den = rl32(p + 20);
    h->n_frames = rl32(p + 24);
    return true;
}

uint32_t quolt_ivf_frame_size(const uint8_t *const p) { return rl32(p); }

void quolt_annexb_unit_init(AnnexbUnit *const u, const uint8_t *const p, const size_t n) {
    u->p = p;
    // Equal positions make the first call read a frame unit size.
    u->pos = u->fu_end = 0;
    u->end = n;
}

int quolt_annexb_next_obu(AnnexbUnit *const u, const uint8_t **const obu, size_t *const sz) {
    uint64_t v;
    int l;
    // A loop, so empty frame units are skipped.
    while (u->pos == u->fu_end) {
        if (u->pos == u->end) return 0;
        l = quolt_leb128_read(u->p + u->pos, u->end - u->pos, &v);
        if (l < 0 || v > u->end - u->pos - l) return -1;
        u->pos += l;
        u->fu_end = u->pos + (size_t)v;
    }
    l = quolt_leb128_read(u->p + u->pos, u->fu_end - u->pos, &v);
    // An OBU must be non-empty and end within its frame unit.
    if (l < 0 || !v || v > u->fu_end - u->pos - l) return -1;
    u->pos += l;
    *obu = u->p + u->pos;
    *sz = (size_t)v;
    u->pos += (size_t)v;
    return 1;
}
