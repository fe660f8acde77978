// Reading AV1 test streams from disk: IVF files, raw OBU streams (.obu) and
// the length-delimited Annex B form (.annexb), plus the conformance manifest.
//
// The reader hands out chunks that are each a valid input buffer for the
// decoder: an IVF frame (one temporal unit), one temporal unit of a raw OBU
// stream (from one temporal delimiter up to the next), or one OBU of an
// Annex B stream (those OBUs carry no size field, so each must be its own
// buffer).
#pragma once

#include <cstddef>
#include <cstdint>

#include <string>
#include <vector>

#include "container.h"

enum StreamFormat { STREAM_IVF, STREAM_OBU, STREAM_ANNEXB };

struct StreamReader {
    uint8_t *file;     // whole file
    size_t file_size;
    size_t pos;        // next unread byte
    StreamFormat format;
    AnnexbUnit unit;   // Annex B: the temporal unit being walked
};

// Loads the file; the format follows from the extension. 0, or -1 when the
// file cannot be read or its IVF header is bad.
int quolt_stream_open(StreamReader *r, const char *path);
// The next chunk: 1 with *data/*sz set (pointing into the file), 0 at the
// end, -1 on a framing error (truncated chunk, bad length).
int quolt_stream_next(StreamReader *r, const uint8_t **data, size_t *sz);
// The next temporal unit as the decoding tool sends it, one buffer per unit:
// an IVF frame or raw temporal unit as quolt_stream_next gives it, or every
// OBU of an Annex B temporal unit, each given a size field. 1 with *unit
// filled, 0 at the end, -1 on a framing error. Do not mix with
// quolt_stream_next on one reader.
int quolt_stream_next_unit(StreamReader *r, std::vector<uint8_t> *unit);
void quolt_stream_close(StreamReader *r);

// One line of the conformance manifest.
struct ManifestEntry {
    char name[64];
    char file[64];
    int frames, width, height, bits;
    char layout[8];    // 420, 422, 444 or mono
    char options[64];
    char features[160];
};

// Reads `path` (a tab-separated manifest with a header line) into a malloc'd
// array; returns the number of entries, or -1. Free with free().
int quolt_manifest_read(const char *path, ManifestEntry **entries);

namespace quolt_test {

// The path of `file` in the conformance folder.
std::string conformance_path(const std::string &file);
// Appends every chunk of conformance stream `file` to *out; false when the
// file is absent or badly framed.
bool load_conformance_chunks(const std::string &file, std::vector<std::vector<uint8_t>> *out);
// The same for the stream at `path`.
bool load_stream_chunks(const std::string &path, std::vector<std::vector<uint8_t>> *out);
// The same with one whole temporal unit per entry (quolt_stream_next_unit).
bool load_conformance_units(const std::string &file, std::vector<std::vector<uint8_t>> *out);
// The OBU at obu (sz bytes, with or without a size field) with a size field.
std::vector<uint8_t> with_size_field(const uint8_t *obu, size_t sz);

} // namespace quolt_test

// Loads a conformance stream's chunks, or skips the test when the stream is
// not available.
#define QUOLT_REQUIRE_STREAM(file, chunks)                                                \
    do {                                                                                  \
        if (!quolt_test::load_conformance_chunks(file, &(chunks)))                        \
            GTEST_SKIP() << "conformance stream " << (file) << " is not available";       \
    } while (0)
// The same for whole temporal units (load_conformance_units).
#define QUOLT_REQUIRE_STREAM_UNITS(file, units)                                          \
    do {                                                                                  \
        if (!quolt_test::load_conformance_units(file, &(units)))                          \
            GTEST_SKIP() << "conformance stream " << (file) << " is not available";       \
    } while (0)
