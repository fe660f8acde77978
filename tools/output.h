// Decoded-picture sinks of the decoding tool: a Y4M or raw-planes file, the
// MD5 of those bytes instead of the file, and one MD5 line per picture. Pictures are written
// and hashed on a thread of their own, fed with picture references, so that
// decoding and writing overlap.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "md5.h"
#include "quolt/quolt.h"

enum OutputKind { OUTPUT_NONE, OUTPUT_Y4M, OUTPUT_YUV };

struct OutputConfig {
    OutputKind kind;    // the form of the output, written to `path` or hashed
    const char *path;   // the file written: "-" standard output, null none
    bool md5;           // the MD5 of the output's bytes, in the form `kind`
    bool framemd5;      // one line per picture on standard output, the MD5 of
                        // its raw planes
    unsigned fps_num, fps_den; // the container's frame rate, 0 when unknown
};

constexpr unsigned OUTPUT_QUEUE = 4; // pictures waiting for the writer

struct OutputFile {
    OutputConfig cfg;
    FILE *f;
    Md5 md5;
    bool header_written;
    bool have_format;            // the first picture's size and format
    int width, height, layout, bpc;
    uint64_t accepted;           // pictures taken so far
    bool threaded;
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    quolt::Picture queue[OUTPUT_QUEUE];
    unsigned head, count;
    bool closing;
    int error;                   // the writer's first error, a negative errno
    char msg[256];               // why output_open failed
};

// 0, or a negative errno with the reason in o->msg: the writer thread could
// not start (the file is then left untouched), or the file could not be
// opened for writing.
int output_open(OutputFile *o, const OutputConfig *cfg);
// Whether the picture fits the output: a Y4M file holds pictures of one size
// and format. False with the reason in msg.
bool output_accepts(OutputFile *o, const quolt::Picture *p, char *msg, size_t msg_size);
// Takes the picture's reference and queues it for the writer (waiting while
// the queue is full). 0, or the writer's first error (the picture is then
// released unwritten).
int output_push(OutputFile *o, quolt::Picture *p);
// Waits for the writer to finish and closes the file; for an MD5 output
// writes the digest into hex. 0, or the first write error.
int output_close(OutputFile *o, char hex[33]);
