// quolt: decodes an AV1 stream (IVF, raw OBUs or Annex B) to Y4M, raw YUV or
// an MD5 of the raw output.
#include <getopt.h>
#include <sys/resource.h>
#include <time.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input.h"
#include "output.h"
#include "quolt/quolt.h"

namespace {

struct Options {
    const char *in = nullptr, *out = nullptr;
    bool md5 = false, info = false, quiet = false;
    unsigned limit = 0;
    long long cpumask = -1;
};

void usage(FILE *f) {
    fprintf(f,
            "Usage: quolt -i IN [-o OUT] [options]\n"
            "  -i, --input IN       IVF, raw OBU or Annex B stream ('-' for standard input, IVF only)\n"
            "  -o, --output OUT     .y4m (Y4M), .yuv (raw planes) or '-' (raw planes to standard output)\n"
            "      --md5            print the MD5 of the raw output instead of writing it\n"
            "      --info           print the stream's sequence header and stop\n"
            "      --limit N        stop after N pictures\n"
            "      --quiet          no progress line or summary\n"
            "      --threads N      worker threads (0: one per processor)\n"
            "      --framedelay N   frames decoded at once (0: automatic)\n"
            "      --filmgrain 0|1  apply film grain to output pictures\n"
            "      --oppoint N      operating point (0..31)\n"
            "      --alllayers 0|1  output every spatial layer\n"
            "      --sizelimit N    largest frame area in pixels (0: the largest, 8192x8192)\n"
            "      --strict         treat tolerable conformance violations as errors\n"
            "      --hidden         also output frames that are not shown\n"
            "      --filter MASK    in-loop filters: 1 deblocking, 2 CDEF, 4 restoration\n"
            "      --frametype T    all, refresh, intra or key\n"
            "      --cpumask MASK   CPU flags to allow: 1 SSE2, 2 SSSE3, 4 SSE4.1\n"
            "      --version        print the library version\n");
}

// 64-bit bounds: `long` is 32 bits on 32-bit x86, too small for the
// unsigned 32-bit options.
bool parse_int(const char *s, long long lo, long long hi, long long *v) {
    char *end;
    errno = 0;
    const long long x = strtoll(s, &end, 0);
    if (errno || end == s || *end || x < lo || x > hi) return false;
    *v = x;
    return true;
}

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

const char *layout_name(const int l) {
    static const char *const n[4] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
    return n[l & 3];
}

int show_info(InputFile *in) {
    uint8_t *buf = nullptr;
    size_t cap = 0, sz = 0;
    int res;
    while ((res = input_read_unit(in, &buf, &cap, &sz)) > 0) {
        quolt::SequenceHeader seq;
        const int r = quolt_parse_sequence_header(&seq, buf, sz);
        if (r == -ENOENT) continue;
        free(buf);
        if (r < 0) {
            fprintf(stderr, "quolt: error parsing the sequence header: %s\n", strerror(-r));
            return r;
        }
        printf("format %s, profile %d, %dx%d, %d bits, %s, %d operating point%s%s\n",
               input_format_name(in->format), seq.seq_profile, seq.max_frame_width, seq.max_frame_height,
               8 + 2 * seq.high_bitdepth_level, layout_name(seq.chroma_layout), seq.operating_points_cnt,
               seq.operating_points_cnt == 1 ? "" : "s", seq.still_picture ? ", still picture" : "");
        return 0;
    }
    free(buf);
    if (res < 0) {
        fprintf(stderr, "quolt: error reading the input: %s\n", strerror(-res));
        return res;
    }
    fprintf(stderr, "quolt: no sequence header found\n");
    return -ENOENT;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    quolt::DecoderSettings s;
    quolt_default_settings(&s);

    enum {
        ARG_MD5 = 256, ARG_INFO, ARG_LIMIT, ARG_QUIET, ARG_THREADS, ARG_FRAMEDELAY, ARG_FILMGRAIN,
        ARG_OPPOINT, ARG_ALLLAYERS, ARG_SIZELIMIT, ARG_STRICT, ARG_HIDDEN, ARG_FILTER, ARG_FRAMETYPE,
        ARG_CPUMASK, ARG_VERSION, ARG_HELP,
    };
    static const option longopts[] = {
        {"input", required_argument, nullptr, 'i'},
        {"output", required_argument, nullptr, 'o'},
        {"md5", no_argument, nullptr, ARG_MD5},
        {"info", no_argument, nullptr, ARG_INFO},
        {"limit", required_argument, nullptr, ARG_LIMIT},
        {"quiet", no_argument, nullptr, ARG_QUIET},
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
    int ch, li;
    long long v;
    while ((li = -1, ch = getopt_long(argc, argv, "i:o:h", longopts, &li)) != -1) {
        bool ok = true;
        switch (ch) {
        case 'i': o.in = optarg; break;
        case 'o': o.out = optarg; break;
        case ARG_MD5: o.md5 = true; break;
        case ARG_INFO: o.info = true; break;
        case ARG_QUIET: o.quiet = true; break;
        case ARG_STRICT: s.strict_conformance = 1; break;
        case ARG_HIDDEN: s.output_hidden_frames = 1; break;
        case ARG_LIMIT: ok = parse_int(optarg, 0, INT32_MAX, &v) && (o.limit = (unsigned)v, true); break;
        case ARG_THREADS: ok = parse_int(optarg, 0, 256, &v) && (s.n_threads = (int)v, true); break;
        case ARG_FRAMEDELAY: ok = parse_int(optarg, 0, 256, &v) && (s.max_frame_delay = (int)v, true); break;
        case ARG_FILMGRAIN: ok = parse_int(optarg, 0, 1, &v) && (s.apply_film_grain = (int)v, true); break;
        case ARG_OPPOINT: ok = parse_int(optarg, 0, 31, &v) && (s.operating_point = (int)v, true); break;
        case ARG_ALLLAYERS: ok = parse_int(optarg, 0, 1, &v) && (s.output_all_layers = (int)v, true); break;
        case ARG_SIZELIMIT:
            ok = parse_int(optarg, 0, UINT32_MAX, &v) && (s.max_frame_area = (unsigned)v, true);
            break;
        case ARG_FILTER: ok = parse_int(optarg, 0, 7, &v) && (s.filter_enable_mask = (int)v, true); break;
        case ARG_CPUMASK: ok = parse_int(optarg, 0, UINT32_MAX, &v) && (o.cpumask = v, true); break;
        case ARG_FRAMETYPE:
            if (!strcmp(optarg, "all")) s.decode_frame_type = QUOLT_DECODEFRAMETYPE_ALL;
            else if (!strcmp(optarg, "refresh")) s.decode_frame_type = QUOLT_DECODEFRAMETYPE_REFRESHING;
            else if (!strcmp(optarg, "intra")) s.decode_frame_type = QUOLT_DECODEFRAMETYPE_KEY_AND_INTRA;
            else if (!strcmp(optarg, "key")) s.decode_frame_type = QUOLT_DECODEFRAMETYPE_KEY;
            else ok = false;
            break;
        case ARG_VERSION: printf("quolt %s\n", quolt_version()); return 0;
        case 'h':
        case ARG_HELP: usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
        if (!ok) {
            fprintf(stderr, "quolt: invalid value '%s' for option --%s\n", optarg,
                    li >= 0 ? longopts[li].name : "?");
            return 2;
        }
    }
    if (!o.in || optind != argc) {
        usage(stderr);
        return 2;
    }
    if (o.cpumask >= 0) quolt_set_cpu_flags_mask((unsigned)o.cpumask);

    InputFile in;
    int res = input_open(&in, o.in);
    if (res < 0) {
        fprintf(stderr, "quolt: cannot read '%s': %s\n", o.in, res == -EINVAL ? "unknown format" : strerror(-res));
        return 1;
    }
    if (o.info) {
        res = show_info(&in);
        input_close(&in);
        return res < 0 ? 1 : 0;
    }

    OutputKind kind = OUTPUT_NONE;
    if (o.md5) kind = OUTPUT_MD5;
    else if (o.out) {
        const size_t n = strlen(o.out);
        if (n > 4 && !strcmp(o.out + n - 4, ".y4m")) kind = OUTPUT_Y4M;
        else kind = OUTPUT_YUV; // .yuv, '-' and anything else: raw planes
    }
    OutputFile out;
    res = output_open(&out, kind, o.out ? o.out : "-", in.fps_num, in.fps_den);
    if (res < 0) {
        fprintf(stderr, "quolt: cannot write '%s': %s\n", o.out, strerror(-res));
        input_close(&in);
        return 1;
    }

    DecoderContext *c = nullptr;
    res = quolt_open(&c, &s);
    if (res < 0) {
        fprintf(stderr, "quolt: cannot open the decoder: %s\n", strerror(-res));
        input_close(&in);
        return 1;
    }

    uint8_t *unit = nullptr;
    size_t cap = 0, sz = 0;
    unsigned frames = 0;
    const double t0 = now_seconds();
    double last_report = t0;
    int err = 0;
    bool done = false;
    auto take_picture = [&](quolt::Picture *p) {
        const int r = output_write(&out, p);
        quolt_picture_unref(p);
        frames++;
        if (r < 0) {
            fprintf(stderr, "quolt: error writing the output: %s\n", strerror(-r));
            err = r;
        }
        if (o.limit && frames >= o.limit) done = true;
        const double t = now_seconds();
        if (!o.quiet && t - last_report >= 0.5) {
            fprintf(stderr, "\rquolt: %u frames, %.2f fps", frames, frames / (t - t0));
            last_report = t;
        }
    };

    while (!err && !done) {
        res = input_read_unit(&in, &unit, &cap, &sz);
        if (res < 0) {
            fprintf(stderr, "quolt: error reading the input: %s\n", strerror(-res));
            err = res;
            break;
        }
        if (res == 0) break;
        quolt::DataBuffer buf;
        uint8_t *dst = quolt_data_create(&buf, sz);
        if (!dst) {
            err = -ENOMEM;
            break;
        }
        memcpy(dst, unit, sz);
        do {
            res = quolt_send_data(c, &buf);
            if (res < 0 && res != -EAGAIN) {
                fprintf(stderr, "quolt: error decoding temporal unit %" PRIu64 ": %s\n", in.units,
                        strerror(-res));
                err = res;
                break;
            }
            quolt::Picture p;
            memset(&p, 0, sizeof(p));
            const int r = quolt_get_picture(c, &p);
            if (r == 0) take_picture(&p);
            else if (r != -EAGAIN) {
                fprintf(stderr, "quolt: error decoding: %s\n", strerror(-r));
                err = r;
            }
        } while (!err && !done && buf.sz > 0);
        if (buf.sz > 0) quolt_data_unref(&buf);
    }
    // Drain the pictures still in flight.
    while (!err && !done) {
        quolt::Picture p;
        memset(&p, 0, sizeof(p));
        const int r = quolt_get_picture(c, &p);
        if (r == -EAGAIN) break;
        if (r < 0) {
            fprintf(stderr, "quolt: error decoding: %s\n", strerror(-r));
            err = r;
            break;
        }
        take_picture(&p);
    }
    const double elapsed = now_seconds() - t0;
    quolt_close(&c);
    free(unit);
    input_close(&in);
    char hex[33] = {0};
    const int cres = output_close(&out, hex);
    if (cres < 0 && !err) {
        fprintf(stderr, "quolt: error writing the output: %s\n", strerror(-cres));
        err = cres;
    }
    if (o.md5 && !err) printf("%s\n", hex);
    if (!o.quiet) {
        rusage ru;
        const long peak_kib = getrusage(RUSAGE_SELF, &ru) ? 0 : ru.ru_maxrss;
        fprintf(stderr, "%squolt: decoded %u frames in %.3f s (%.2f fps), peak memory %.1f MiB\n",
                frames ? "\r" : "", frames, elapsed, elapsed > 0 ? frames / elapsed : 0.0, peak_kib / 1024.0);
    }
    return err ? 1 : 0;
}
