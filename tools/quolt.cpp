// quolt: decodes an AV1 stream (IVF, raw OBUs or Annex B) to Y4M, raw YUV,
// the MD5 of the raw output or one MD5 per picture.
//
// Damaged input: on the first input or decoding error the tool stops reading,
// drains the decoder and writes every picture of the temporal units before the
// one where the damage was detected, then names the problem and where, and
// exits with status 1. The pictures written do not depend on the thread count:
// each picture carries the index of its temporal unit (in its input
// properties), the pictures of a temporal unit are held back until a later
// unit's picture shows that the unit is complete, and whatever belongs to the
// damaged unit or a later one is dropped.
#include <getopt.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "info.h"
#include "input.h"
#include "messages.h"
#include "output.h"
#include "quolt/quolt.h"

namespace {

struct Options {
    const char *in = nullptr, *out = nullptr;
    const char *format = nullptr; // y4m or yuv, else from the output name
    bool md5 = false, framemd5 = false, info = false, quiet = false, progress = false;
    uint64_t limit = 0;           // 0: no limit
    long long cpumask = -1;       // -1: every level the processor has
};

void usage(FILE *f) {
    fprintf(f,
            "Usage: quolt [options] IN [-o OUT]\n"
            "  IN, -i, --input IN   IVF, raw OBU or Annex B stream ('-': standard input)\n"
            "  -o, --output OUT     .y4m (Y4M), any other name raw planes ('-': standard output)\n"
            "      --format F       y4m or yuv: the output format, whatever the name of OUT\n"
            "                       (without -o: to standard output)\n"
            "      --md5            print the MD5 of the output instead of writing it (not with\n"
            "                       -o): of the raw planes, or of the Y4M file with --format y4m\n"
            "      --framemd5       print one line per picture: its MD5, index and size\n"
            "      --info           print what the container and the sequence header say, and stop\n"
            "      --limit N        stop after N pictures (0, the default: no limit)\n"
            "      --quiet          no progress line or summary\n"
            "      --progress       show the progress line also when standard error is not a\n"
            "                       terminal\n"
            "      --threads N      worker threads, 0 to 256 (0: one per processor)\n"
            "      --framedelay N   frames decoded at once, 0 to 256 (0: automatic)\n"
            "      --filmgrain 0|1  apply film grain to output pictures (default 1)\n"
            "      --oppoint N      operating point, 0 to 31\n"
            "      --alllayers 0|1  output every spatial layer (default 1)\n"
            "      --sizelimit N    largest frame area in pixels (0: the largest, 8192x8192)\n"
            "      --strict         treat tolerable conformance violations as errors\n"
            "      --hidden         also output frames that are not shown\n"
            "      --filter MASK    in-loop filters, 0 to 7: 1 deblocking, 2 CDEF, 4 restoration\n"
            "      --frametype T    all, refresh, intra or key\n"
            "      --cpumask MASK   CPU levels to allow, 0 to 7: 1 SSE2, 2 SSSE3, 4 SSE4.1\n"
            "      --version        print the library version\n"
            "  -h, --help           print this help\n"
            "Numbers are plain decimal digits.\n");
}

// A number from 0 to hi in plain decimal digits: no sign, blanks, base
// prefix or octal reading ("010" is ten), and no value past hi.
bool parse_number(const char *s, const long long hi, long long *v) {
    long long x = 0;
    if (!*s) return false;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return false;
        const int digit = *s - '0';
        if (digit > hi || x > (hi - digit) / 10) return false; // x * 10 + digit > hi
        x = x * 10 + digit;
    }
    *v = x;
    return true;
}

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

bool ends_with_nocase(const char *s, const char *suffix) {
    const size_t n = strlen(s), m = strlen(suffix);
    return n > m && !strcasecmp(s + n - m, suffix);
}

// ---- one decoding run -----------------------------------------------------

constexpr unsigned HOLD = 16; // pictures of one temporal unit held back

struct Run {
    const Options *o;
    quolt::DecoderContext *c;
    OutputFile out;
    quolt::Picture held[HOLD];
    unsigned n_held;
    int64_t held_unit;
    uint64_t delivered;    // pictures taken from the decoder and kept
    uint64_t written;      // pictures handed to the output
    int64_t fail_unit;     // the first damaged temporal unit (INT64_MAX: none)
    char fail_msg[320];    // what went wrong there
    bool stop;             // --limit reached or the output failed
    bool output_failed;    // the output stopped: it cannot hold a picture, or a write failed
    bool write_failed;     // a write failed: the output may end inside a picture
    int64_t last_unit;     // the last unit sent
    double t0, last_report;
    bool size_refused;     // the decoder refused a frame for its size:
    int refused_w, refused_h; // that size
    unsigned size_limit;   // and the limit it exceeds
};

// The decoder's log line that refuses a frame for its area.
constexpr char FRAME_SIZE_LOG[] = "Frame size %dx%d exceeds limit %u\n";

// The decoder's log callback: its lines go out with the tool's prefix, but
// for the line that refuses a frame for its area, whose size and limit are
// kept for the tool's own error message instead.
void log_callback(void *opaque, const char *format, va_list ap) {
    if (!strcmp(format, FRAME_SIZE_LOG)) {
        Run *const r = (Run *)opaque;
        r->refused_w = va_arg(ap, int);
        r->refused_h = va_arg(ap, int);
        r->size_limit = va_arg(ap, unsigned);
        r->size_refused = true;
        return;
    }
    tool_log_callback(nullptr, format, ap);
}

// Records a problem at temporal unit `unit`; the earliest one is reported,
// whichever order the decoder's threads found them in.
void record_failure(Run *r, const int64_t unit, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void record_failure(Run *r, const int64_t unit, const char *fmt, ...) {
    if (unit >= r->fail_unit) return;
    r->fail_unit = unit;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(r->fail_msg, sizeof(r->fail_msg), fmt, ap);
    va_end(ap);
}

// The output stops with the reason `fmt`: on a write error (`write_error`),
// or before a picture it cannot hold, when what it holds is every picture
// before that one.
void output_failure(Run *r, bool write_error, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void output_failure(Run *r, const bool write_error, const char *fmt, ...) {
    r->write_failed = r->write_failed || write_error;
    if (r->output_failed) return;
    r->output_failed = r->stop = true;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(r->fail_msg, sizeof(r->fail_msg), fmt, ap);
    va_end(ap);
}

void write_picture(Run *r, quolt::Picture *p) {
    if (r->output_failed) {
        quolt_picture_unref(p);
        return;
    }
    char why[256];
    if (!output_accepts(&r->out, p, why, sizeof(why))) {
        quolt_picture_unref(p);
        output_failure(r, false, "%s", why);
        return;
    }
    const int res = output_push(&r->out, p);
    if (res < 0) {
        output_failure(r, true, "error writing the output: %s", strerror(-res));
        return;
    }
    r->written++;
    // The first picture shows the line, then it changes twice a second.
    const double t = now_seconds();
    if (r->written == 1 || t - r->last_report >= 0.5) {
        tool_progress("%" PRIu64 " frame%s, %.2f fps", r->written, r->written == 1 ? "" : "s",
                      t > r->t0 ? r->written / (t - r->t0) : 0.0);
        r->last_report = t;
    }
}

// Writes the held pictures of units before `before` and drops the others.
void release_held(Run *r, const int64_t before) {
    for (unsigned i = 0; i < r->n_held; i++) {
        if (r->held[i].props.timestamp < before) write_picture(r, &r->held[i]);
        else quolt_picture_unref(&r->held[i]);
    }
    r->n_held = 0;
}

void take_picture(Run *r, quolt::Picture *p) {
    const int64_t unit = p->props.timestamp;
    if (unit >= r->fail_unit || r->stop) {
        quolt_picture_unref(p);
        return;
    }
    // Pictures come in output order: one of a later unit completes the units
    // before it.
    if (r->n_held && unit != r->held_unit) release_held(r, INT64_MAX);
    if (r->n_held == HOLD) { // more pictures in one unit than held back
        write_picture(r, &r->held[0]);
        memmove(&r->held[0], &r->held[1], (HOLD - 1) * sizeof(r->held[0]));
        r->n_held--;
    }
    r->held[r->n_held++] = *p;
    memset(p, 0, sizeof(*p));
    r->held_unit = unit;
    r->delivered++;
    if (r->o->limit && r->delivered >= r->o->limit) r->stop = true;
}

// A failed send or get: the damaged unit is the one whose data failed, as
// the decoder saved its properties; `unit` and `offset` where it saved none.
void decoding_failure(Run *r, const int err, int64_t unit, int64_t offset) {
    quolt::DataProps props;
    memset(&props, 0, sizeof(props));
    if (quolt_get_decode_error_data_props(r->c, &props) == 0 && props.timestamp != INT64_MIN) {
        unit = props.timestamp;
        offset = props.offset;
    }
    quolt_data_props_unref(&props);
    char why[128];
    if (err == -ERANGE && r->size_refused) {
        snprintf(why, sizeof(why), "frame size %dx%d exceeds the limit of %u pixels (--sizelimit)", r->refused_w,
                 r->refused_h, r->size_limit);
    } else if (err == -ERANGE) {
        snprintf(why, sizeof(why), "a frame exceeds the frame size limit (--sizelimit)");
    } else {
        snprintf(why, sizeof(why), "%s", strerror(-err));
    }
    record_failure(r, unit, "error decoding temporal unit %" PRId64 " (byte %" PRId64 "): %s", unit, offset, why);
}

// One quolt_get_picture: 1 with a picture taken, 0 for EAGAIN, -1 on an error.
int get_one(Run *r, const int64_t unit, const int64_t offset) {
    quolt::Picture p;
    memset(&p, 0, sizeof(p));
    const int res = quolt_get_picture(r->c, &p);
    if (res == 0) {
        take_picture(r, &p);
        return 1;
    }
    if (res == -EAGAIN) return 0;
    decoding_failure(r, res, unit, offset);
    return -1;
}

// Sends one temporal unit. After each send, one get: it never drains, so
// frames stay in flight.
void send_unit(Run *r, const uint8_t *data, const size_t sz, const int64_t unit, const int64_t offset) {
    quolt::DataBuffer buf;
    uint8_t *const dst = quolt_data_create(&buf, sz);
    if (!dst) {
        record_failure(r, unit, "out of memory at temporal unit %" PRId64, unit);
        return;
    }
    memcpy(dst, data, sz);
    r->last_unit = unit;
    buf.props.timestamp = unit;
    buf.props.offset = offset;
    for (;;) {
        const int res = quolt_send_data(r->c, &buf);
        if (res < 0 && res != -EAGAIN) {
            decoding_failure(r, res, unit, offset);
            break;
        }
        // Taken (0) or refused until a picture is taken (EAGAIN).
        if (get_one(r, unit, offset) < 0 || res == 0 || r->stop) break;
    }
    quolt_data_unref(&buf); // nothing left when the decoder took it
}

// Takes every picture still in the decoder: the end of the stream or of the
// pictures before a damaged unit. Everything is out when a get call that
// follows another get call has nothing: two EAGAINs in a row.
void drain(Run *r) {
    for (int idle = 0; idle < 2 && !r->stop;) {
        const int got = get_one(r, r->last_unit, -1);
        idle = got == 0 ? idle + 1 : 0;
    }
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    quolt::DecoderSettings s;
    quolt_default_settings(&s);

    enum {
        ARG_MD5 = 256, ARG_FRAMEMD5, ARG_INFO, ARG_LIMIT, ARG_QUIET, ARG_THREADS, ARG_FRAMEDELAY,
        ARG_FILMGRAIN, ARG_OPPOINT, ARG_ALLLAYERS, ARG_SIZELIMIT, ARG_STRICT, ARG_HIDDEN, ARG_FILTER,
        ARG_FRAMETYPE, ARG_CPUMASK, ARG_FORMAT, ARG_VERSION, ARG_HELP, ARG_PROGRESS, ARG_REFUSED,
    };
    static const option longopts[] = {
        {"input", required_argument, nullptr, 'i'},
        {"output", required_argument, nullptr, 'o'},
        {"format", required_argument, nullptr, ARG_FORMAT},
        {"md5", no_argument, nullptr, ARG_MD5},
        {"framemd5", no_argument, nullptr, ARG_FRAMEMD5},
        {"info", no_argument, nullptr, ARG_INFO},
        {"limit", required_argument, nullptr, ARG_LIMIT},
        {"quiet", no_argument, nullptr, ARG_QUIET},
        {"progress", no_argument, nullptr, ARG_PROGRESS},
        {"threads", required_argument, nullptr, ARG_THREADS},
        {"framedelay", required_argument, nullptr, ARG_FRAMEDELAY},
        {"filmgrain", required_argument, nullptr, ARG_FILMGRAIN},
        {"oppoint", required_argument, nullptr, ARG_OPPOINT},
        {"alllayers", required_argument, nullptr, ARG_ALLLAYERS},
        {"sizelimit", required_argument, nullptr, ARG_SIZELIMIT},
        {"strict", no_argument, nullptr, ARG_STRICT},
        {"hidden", no_argument, nullptr, ARG_HIDDEN},
        {"filter", required_argument, nullptr, ARG_FILTER},
        {"frametype", required_argument, nullptr, ARG_FRAMETYPE},
        {"cpumask", required_argument, nullptr, ARG_CPUMASK},
        {"version", no_argument, nullptr, ARG_VERSION},
        {"help", no_argument, nullptr, ARG_HELP},
        {nullptr, 0, nullptr, 0},
    };
    // The numeric options: each runs from 0 to `hi`, and how the message
    // words that range.
    struct NumericOption {
        int id;
        long long hi;
        const char *range;
    };
    static const NumericOption numeric[] = {
        {ARG_LIMIT, INT64_MAX, "0 (no limit) or a number of pictures"},
        {ARG_THREADS, QUOLT_MAX_THREADS, "0 to 256"},
        {ARG_FRAMEDELAY, QUOLT_MAX_FRAME_DELAY, "0 to 256"},
        {ARG_FILMGRAIN, 1, "0 or 1"},
        {ARG_OPPOINT, 31, "0 to 31"},
        {ARG_ALLLAYERS, 1, "0 or 1"},
        {ARG_SIZELIMIT, UINT32_MAX, "0 to 4294967295"},
        {ARG_FILTER, QUOLT_FILTER_ALL, "0 to 7"},
        {ARG_CPUMASK, 7, "0 to 7"},
    };
    opterr = 0; // the tool words its own messages
    int ch, li;
    long long v = 0;
    while ((li = -1, ch = getopt_long(argc, argv, ":i:o:h", longopts, &li)) != -1) {
        const char *range = nullptr; // the valid values, when the value is refused
        for (const NumericOption &n : numeric) {
            if (n.id == ch && !parse_number(optarg, n.hi, &v)) range = n.range;
        }
        if (range) ch = ARG_REFUSED;
        switch (ch) {
        case 'i': o.in = optarg; break;
        case 'o': o.out = optarg; break;
        case ARG_MD5: o.md5 = true; break;
        case ARG_FRAMEMD5: o.framemd5 = true; break;
        case ARG_INFO: o.info = true; break;
        case ARG_QUIET: o.quiet = true; break;
        case ARG_PROGRESS: o.progress = true; break;
        case ARG_STRICT: s.strict_conformance = 1; break;
        case ARG_HIDDEN: s.output_hidden_frames = 1; break;
        case ARG_LIMIT: o.limit = (uint64_t)v; break;
        case ARG_THREADS: s.n_threads = (int)v; break;
        case ARG_FRAMEDELAY: s.max_frame_delay = (int)v; break;
        case ARG_FILMGRAIN: s.apply_film_grain = (int)v; break;
        case ARG_OPPOINT: s.operating_point = (int)v; break;
        case ARG_ALLLAYERS: s.output_all_layers = (int)v; break;
        case ARG_SIZELIMIT: s.max_frame_area = (unsigned)v; break;
        case ARG_FILTER: s.filter_enable_mask = (int)v; break;
        case ARG_CPUMASK: o.cpumask = v; break;
        case ARG_FRAMETYPE:
            if (!strcmp(optarg, "all")) s.decode_frame_type = QUOLT_DECODEFRAMETYPE_ALL;
            else if (!strcmp(optarg, "refresh")) s.decode_frame_type = QUOLT_DECODEFRAMETYPE_REFRESHING;
            else if (!strcmp(optarg, "intra")) s.decode_frame_type = QUOLT_DECODEFRAMETYPE_KEY_AND_INTRA;
            else if (!strcmp(optarg, "key")) s.decode_frame_type = QUOLT_DECODEFRAMETYPE_KEY;
            else range = "all, refresh, intra or key";
            break;
        case ARG_FORMAT:
            if (!strcasecmp(optarg, "y4m") || !strcasecmp(optarg, "yuv")) o.format = optarg;
            else range = "y4m or yuv";
            break;
        case ARG_REFUSED: break;
        case ARG_VERSION: printf("quolt %s\n", quolt_version()); return 0;
        case 'h':
        case ARG_HELP: usage(stdout); return 0;
        case ':':
            tool_message("option '%s' needs a value (quolt --help lists the options)", argv[optind - 1]);
            return 2;
        default:
            // A short option is named by its letter: within a group ("-xq")
            // the argument before optind is not the one that holds it.
            if (optopt > 0 && optopt <= UCHAR_MAX)
                tool_message("unknown option '-%c' (quolt --help lists the options)", optopt);
            else tool_message("unknown option '%s' (quolt --help lists the options)", argv[optind - 1]);
            return 2;
        }
        if (range) {
            tool_message("invalid value '%s' for option --%s: expected %s", optarg,
                         li >= 0 ? longopts[li].name : "?", range);
            return 2;
        }
    }
    // The input: -i or the one positional argument.
    if (optind < argc) {
        if (o.in || argc - optind > 1) {
            tool_message("one input only: '%s' is a second one", o.in ? argv[optind] : argv[optind + 1]);
            return 2;
        }
        o.in = argv[optind];
    }
    if (!o.in) {
        tool_message("no input given (quolt --help lists the options)");
        return 2;
    }
    if (o.md5 && o.out) {
        tool_message("--md5 prints the MD5 of the output instead of writing it: give it without -o");
        return 2;
    }
    if (o.md5 && o.framemd5) {
        tool_message("--md5 and --framemd5 both print to standard output: give one of them");
        return 2;
    }
    // The output's form: --format, else the name of OUT, else raw planes.
    // --md5 hashes the bytes of that form and writes no file.
    OutputConfig oc;
    memset(&oc, 0, sizeof(oc));
    oc.md5 = o.md5;
    oc.framemd5 = o.framemd5;
    if (o.out || o.format || o.md5) {
        const bool y4m = o.format ? !strcasecmp(o.format, "y4m") : o.out && ends_with_nocase(o.out, ".y4m");
        oc.kind = y4m ? OUTPUT_Y4M : OUTPUT_YUV;
    }
    if (!o.md5 && (o.out || o.format)) oc.path = o.out ? o.out : "-";
    if (o.framemd5 && oc.path && !strcmp(oc.path, "-")) {
        tool_message("--framemd5 and the output both go to standard output: write the output to a file");
        return 2;
    }
    if (o.cpumask >= 0) quolt_set_cpu_flags_mask((unsigned)o.cpumask);

    InputFile in;
    int res = input_open(&in, o.in);
    if (res < 0) {
        tool_message("%s", in.msg);
        input_close(&in);
        return 1;
    }
    if (o.info) {
        res = show_info(&in);
        input_close(&in);
        return res;
    }

    Run r;
    memset(&r, 0, sizeof(r));
    r.o = &o;
    r.fail_unit = INT64_MAX;
    oc.fps_num = in.fps_num;
    oc.fps_den = in.fps_den;
    res = output_open(&r.out, &oc);
    if (res < 0) {
        tool_message("%s", r.out.msg);
        input_close(&in);
        return 1;
    }
    s.log_sink.opaque = &r;
    s.log_sink.log_callback = log_callback;
    // The progress line is for a person watching a terminal.
    tool_progress_enable(!o.quiet && (o.progress || isatty(STDERR_FILENO)));
    res = quolt_open(&r.c, &s);
    if (res < 0) {
        tool_message("cannot open the decoder: %s", strerror(-res));
        char hex[33];
        output_close(&r.out, hex);
        input_close(&in);
        return 1;
    }

    uint8_t *unit = nullptr;
    size_t cap = 0, sz = 0;
    bool seq_checked = false;
    r.t0 = r.last_report = now_seconds();
    while (!r.stop && r.fail_unit == INT64_MAX) {
        res = input_read_unit(&in, &unit, &cap, &sz);
        if (res == 0) break;
        if (res == 2) {
            tool_warning("%s", in.msg);
            continue;
        }
        if (res < 0) {
            // Every unit before this one was sent whole.
            record_failure(&r, (int64_t)in.units, "%s", in.msg);
            break;
        }
        if (!seq_checked) {
            quolt::SequenceHeader seq;
            if (quolt_parse_sequence_header(&seq, unit, sz) == 0) {
                seq_checked = true;
                if (s.operating_point >= seq.operating_points_cnt) {
                    tool_warning("--oppoint %d: the stream has %d operating point%s (0 to %d); operating "
                                 "point 0 is decoded",
                                 s.operating_point, seq.operating_points_cnt,
                                 seq.operating_points_cnt == 1 ? "" : "s", seq.operating_points_cnt - 1);
                }
            }
        }
        send_unit(&r, unit, sz, (int64_t)in.unit_index, (int64_t)in.unit_offset);
    }
    free(unit);
    input_close(&in);
    drain(&r);
    release_held(&r, r.fail_unit);
    quolt_close(&r.c);
    char hex[33] = {0};
    const int cres = output_close(&r.out, hex);
    if (cres < 0) output_failure(&r, true, "error writing the output: %s", strerror(-cres));
    const double elapsed = now_seconds() - r.t0;
    errno = 0;
    // After an input, decoding or picture size error, the MD5 of the pictures
    // written before it; none after a write error.
    if (o.md5 && !r.write_failed && !tool_result("%s", hex))
        output_failure(&r, true, "error writing the output: %s", strerror(errno ? errno : EIO));
    const bool failed = r.output_failed || r.fail_unit != INT64_MAX;
    if (!o.quiet) {
        rusage ru;
        const long peak_kib = getrusage(RUSAGE_SELF, &ru) ? 0 : ru.ru_maxrss;
        tool_summary("decoded %" PRIu64 " frame%s in %.3f s (%.2f fps), peak memory %.1f MiB", r.written,
                     r.written == 1 ? "" : "s", elapsed, elapsed > 0 ? r.written / elapsed : 0.0,
                     peak_kib / 1024.0);
    }
    if (failed) tool_message("%s", r.fail_msg);
    return failed ? 1 : 0;
}
