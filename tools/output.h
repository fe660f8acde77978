// Decoded-picture sinks of the decoding tool: Y4M, raw planes, or an MD5 of
// the raw planes.
#pragma once

#include <cstdio>

#include "md5.h"
#include "quolt/quolt.h"

enum OutputKind { OUTPUT_NONE, OUTPUT_Y4M, OUTPUT_YUV, OUTPUT_MD5 };

struct OutputFile {
    OutputKind kind;
    FILE *f;
    Md5 md5;
    unsigned fps_num, fps_den;
    bool header_written;
};

// kind OUTPUT_Y4M or OUTPUT_YUV write to path ("-" is standard output).
int output_open(OutputFile *o, OutputKind kind, const char *path, unsigned fps_num, unsigned fps_den);
int output_write(OutputFile *o, const quolt::Picture *p);
// Finishes the output; for MD5 writes the digest into hex.
int output_close(OutputFile *o, char hex[33]);
