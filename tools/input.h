// Compressed input for the decoding tool: IVF files, raw OBU streams (OBUs
// with size fields, temporal units split at temporal delimiters) and Annex B
// length-delimited streams, detected from the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum InputFormat { INPUT_IVF, INPUT_OBU, INPUT_ANNEXB };

struct InputFile {
    FILE *f;
    InputFormat format;
    unsigned fps_num, fps_den; // frame rate (IVF header), 0 when unknown
    unsigned width, height;    // IVF header size, 0 when unknown
    uint64_t units;            // temporal units read so far
};

// Opens and detects the format. Returns 0 or a negative errno.
int input_open(InputFile *in, const char *path);
// Reads the next temporal unit into *buf (grown with realloc as needed) as
// OBUs that all carry size fields except possibly the last one of an IVF unit.
// Returns 1 with a unit, 0 at the end of the stream, negative on error.
int input_read_unit(InputFile *in, uint8_t **buf, size_t *cap, size_t *sz);
void input_close(InputFile *in);
const char *input_format_name(InputFormat f);
