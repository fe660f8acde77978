// Compressed input for the decoding tool: IVF files, raw OBU streams (OBUs
// with size fields, temporal units split at temporal delimiters) and Annex B
// length-delimited streams, detected from the data. Files and pipes are read
// the same way: the bytes read ahead to detect the format are handed out
// again, so the input is never rewound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum InputFormat { INPUT_IVF, INPUT_OBU, INPUT_ANNEXB };

struct InputFile {
    FILE *f;
    InputFormat format;
    // IVF header: frame rate, frame size and frame count, 0 when unknown.
    unsigned fps_num, fps_den;
    unsigned width, height;
    unsigned n_frames;
    uint64_t units;       // container units read so far, the index of the next
    uint64_t unit_index;  // index of the unit last returned (from 0)
    uint64_t unit_offset; // byte offset of the unit last returned
    uint64_t pos;         // bytes consumed from the start of the input
    uint8_t *ahead;       // bytes read ahead for format detection
    size_t ahead_len, ahead_pos;
    int pushed;           // a byte given back by the OBU reader, or -1
    char msg[256];        // what went wrong or was skipped, and where
};

// Opens `path` ("-": standard input) and detects the format. 0, or a negative
// errno with a message in in->msg (missing file, directory, empty input,
// unknown format).
int input_open(InputFile *in, const char *path);
// Reads the next temporal unit into *buf (grown with realloc as needed) as
// OBUs that all carry size fields except possibly the last one of an IVF
// unit. Returns 1 with a unit, 2 when an empty IVF frame was skipped (in->msg
// says where), 0 at the end of the input, or a negative errno with in->msg
// naming the problem and where (a truncated or malformed unit).
int input_read_unit(InputFile *in, uint8_t **buf, size_t *cap, size_t *sz);
void input_close(InputFile *in);
const char *input_format_name(InputFormat f);
