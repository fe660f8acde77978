// Framing of compressed AV1 input: LEB128 lengths, OBU headers with size
// fields, the IVF file and frame headers and the nesting of Annex B temporal
// units. Shared by the decoding tool's input reader and the test stream
// reader, which read the same three forms.
#pragma once

#include <cstddef>
#include <cstdint>

// OBU type (1..8, 15) and header size (1 or 2 bytes) from the first header byte.
static inline int quolt_obu_type(const uint8_t h) { return (h >> 3) & 15; }
static inline size_t quolt_obu_header_size(const uint8_t h) { return 1 + ((h >> 2) & 1); }

// The LEB128 value at p (at most 8 bytes, within n): its length in bytes, or
// -1 when it runs past n or past 8 bytes.
int quolt_leb128_read(const uint8_t *p, size_t n, uint64_t *v);

// Writes v as LEB128 (1 to 10 bytes) at p and returns its length.
int quolt_leb128_write(uint8_t *p, uint64_t v);

// Header and size field of the OBU at p (within `left` bytes), whose header
// byte says it has a size field: the bytes they take, with the payload size
// in *payload; 0 when they run past `left`. The payload is not checked
// against `left`.
size_t quolt_obu_sized_header(const uint8_t *p, size_t left, uint64_t *payload);

// Writes the OBU at obu (sz bytes, from its header to the end of its payload)
// to dst with a size field: as it is when it has one, else with the header's
// size-field flag set and the payload size inserted. dst has room for sz + 10
// bytes. Returns the bytes written, or 0 when sz is shorter than the header.
size_t quolt_obu_write_sized(uint8_t *dst, const uint8_t *obu, size_t sz);

struct IvfHeader {
    unsigned header_size;   // bytes from the file start to the first frame
    unsigned width, height;
    unsigned fps_num, fps_den;
    unsigned n_frames;      // as the muxer wrote it
};
constexpr unsigned QUOLT_IVF_HEADER_SIZE = 32, QUOLT_IVF_FRAME_HEADER_SIZE = 12;

// The IVF file header at p: false when n is below 32 bytes or the signature
// is not "DKIF".
bool quolt_ivf_header(const uint8_t *p, size_t n, IvfHeader *h);
// Payload size of the 12-byte IVF frame header at p.
uint32_t quolt_ivf_frame_size(const uint8_t *p);

// One Annex B temporal unit being walked: frame units, each a LEB128 size
// and OBUs, each led by a LEB128 size.
struct AnnexbUnit {
    const uint8_t *p;
    size_t pos, fu_end, end;
};

// Starts the walk of the n bytes of a temporal unit at p (after its size).
void quolt_annexb_unit_init(AnnexbUnit *u, const uint8_t *p, size_t n);
// The next OBU of the unit, without its size: 1 with *obu and *sz set, 0 at
// the end of the unit, -1 when a size is malformed, runs past its frame unit
// or unit, or (for an OBU) is zero. Empty frame units are skipped.
int quolt_annexb_next_obu(AnnexbUnit *u, const uint8_t **obu, size_t *sz);
