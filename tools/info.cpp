// The --info report of the decoding tool.
#include "info.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "quolt/quolt.h"

namespace {

// Reads temporal units until one yields a sequence header, then prints its fields, the container's
// own figures and the operating points. Unit 0 is copied on the way, as the read buffer is reused
// for later units, and the copy is decoded last to get the HDR metadata, which hangs on a decoded
// picture and not on the sequence header. Numeric codes become names through small tables. Errors
// go through tool_message and the report through printf, which prints nothing until a header has
// been found.
struct CodeName {
    int code;
    const char *name;
};

// Searches linearly instead of indexing, because the codes have gaps: the primaries skip 3 and
// jump from 12 to 22. A code without an entry gives "reserved", so the result can go straight to
// %s.
const char *lookup(const CodeName *t, const size_t n, const int code) {
    for (size_t i = 0; i < n; i++)
        if (t[i].code == code) return t[i].name;
    return "reserved";
}

const CodeName primaries[] = {
    {1, "BT.709"}, {2, "unspecified"}, {4, "BT.470 M"}, {5, "BT.470 B, G"}, {6, "BT.601"},
    {7, "SMPTE 240"}, {8, "generic film"}, {9, "BT.2020, BT.2100"}, {10, "SMPTE 428 (XYZ)"},
    {11, "SMPTE RP 431-2"}, {12, "SMPTE EG 432-1"}, {22, "EBU Tech. 3213-E"},
};
const CodeName transfers[] = {
    {1, "BT.709"}, {2, "unspecified"}, {4, "BT.470 M"}, {5, "BT.470 B, G"}, {6, "BT.601"},
    {7, "SMPTE 240 M"}, {8, "linear"}, {9, "logarithmic 100:1"}, {10, "logarithmic 316:1"},
    {11, "IEC 61966-2-4"}, {12, "BT.1361"}, {13, "sRGB"}, {14, "BT.2020 10-bit"},
    {15, "BT.2020 12-bit"}, {16, "SMPTE ST 2084 (PQ)"}, {17, "SMPTE ST 428"}, {18, "HLG"},
};
const CodeName matrices[] = {
    {0, "identity"}, {1, "BT.709"}, {2, "unspecified"}, {4, "US FCC 73.628"}, {5, "BT.470 B, G"},
    {6, "BT.601"}, {7, "SMPTE 240 M"}, {8, "YCgCo"}, {9, "BT.2020 non-constant luminance"},
    {10, "BT.2020 constant luminance"}, {11, "SMPTE ST 2085"},
    {12, "chromaticity-derived non-constant luminance"},
    {13, "chromaticity-derived constant luminance"}, {14, "ICtCp"},
};
const CodeName chroma_positions[] = {
    {0, "unknown"}, {1, "vertical"}, {2, "colocated"},
};
// Takes the entry count from the array's type, so `table` has to be an array and not a pointer.
#define LOOKUP(table, code) lookup(table, sizeof(table) / sizeof(table[0]), code)

const char *layout_name(const int l) {
    static const char *const n[4] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
    // The mask keeps the index within the four names, whatever l holds.
    return n[l & 3];
}

// The set bits of `bits` as a list ("0, 1, 2").
void bit_list(char *dst, const size_t n, const unsigned bits) {
    // `at` is the length so far and also decides the separator: 0 means nothing is written yet.
    // Bits 5 gives "0, 2". snprintf returns the length it wanted, so `at` could pass n; the loop
    // test then stops before n - at wraps around.
    size_t at = 0;
    // With no bit set the loop writes nothing, and this leaves an empty string.
    dst[0] = 0;
    for (int i = 0; i < 8 && at < n; i++)
        if (bits >> i & 1) at += snprintf(dst + at, n - at, "%s%d", at ? ", " : "", i);
}

void print_operating_points(const quolt::SequenceHeader &seq) {
    for (int i = 0; i < seq.operating_points_cnt && i < 32; i++) {
        const quolt::OperatingPoint &op = seq.operating_points[i];
        printf("operating point %d: level %d.%d, %s tier, idc 0x%03x", i, op.major_level, op.minor_level,
               op.tier ? "high" : "main", op.idc);
        // An idc of 0 holds no layer masks, so both lists would come out empty.
        if (!op.idc) {
            printf(", every layer\n");
            continue;
        }
        char spatial[32], temporal[32];
        // Bits 8 to 11 of idc are the spatial layers and bits 0 to 7 the temporal ones: 0x103
        // prints spatial "0" and temporal "0, 1". The longest list, all eight bits, takes 23 bytes
        // with its terminator and fits in 32.
        bit_list(spatial, sizeof(spatial), (unsigned)op.idc >> 8 & 15);
        bit_list(temporal, sizeof(temporal), (unsigned)op.idc & 255);
        printf(", spatial layers %s, temporal layers %s\n", spatial, temporal);
    }
}

// The metadata that comes with the first picture of the first temporal unit.
void print_hdr(const uint8_t *unit, const size_t sz) {
    quolt::DecoderSettings s;
    quolt_default_settings(&s);
    s.n_threads = 1;
    s.log_sink.log_callback = nullptr;
    quolt::DecoderContext *c = nullptr;
    // A failure here only leaves the HDR lines out; show_info still returns 0.
    if (quolt_open(&c, &s) < 0) return;
    quolt::DataBuffer buf;
    uint8_t *const dst = quolt_data_create(&buf, sz);
    quolt::Picture p;
    // The loop condition and the metadata tests below read p even when no picture arrives or the
    // allocation fails, so its pointers must start as null.
    memset(&p, 0, sizeof(p));
    if (dst) {
        memcpy(dst, unit, sz);
        if (quolt_send_data(c, &buf) == 0) {
            // Until a picture, an error, or two calls in a row with nothing.
            for (int idle = 0; idle < 2 && !p.data[0];) {
                const int got = quolt_get_picture(c, &p);
                if (got == -EAGAIN) idle++;
                else if (got < 0) break;
            }
        }
        // Reached whether or not the send succeeded, to release what buf still holds.
        quolt_data_unref(&buf);
    }
    if (p.content_light) {
        printf("content light level: maximum %d cd/m2, maximum frame average %d cd/m2\n",
               p.content_light->max_content_light_level, p.content_light->max_frame_average_light_level);
    }
    if (const quolt::MasteringDisplay *m = p.mastering_display) {
        // The raw values are fixed point: chromaticities in 1/65536, minimum luminance in 1/16384
        // and maximum in 1/256. A chromaticity of 32768 prints 0.5000, and a maximum of 256000
        // prints 1000.0000.
        const double u16 = 1.0 / 65536;
        printf("mastering display: primaries red (%.4f, %.4f), green (%.4f, %.4f), blue (%.4f, %.4f), "
               "white point (%.4f, %.4f), luminance minimum %.4f, maximum %.4f cd/m2\n",
               m->primaries[0][0] * u16, m->primaries[0][1] * u16, m->primaries[1][0] * u16,
               m->primaries[1][1] * u16, m->primaries[2][0] * u16, m->primaries[2][1] * u16,
               m->white_point[0] * u16, m->white_point[1] * u16, m->min_luminance / 16384.0,
               m->max_luminance / 256.0);
    }
    // The metadata is reached through the picture, so this comes after the printing.
    quolt_picture_unref(&p);
    quolt_close(&c);
}

} // namespace

int show_info(InputFile *in) {
    // Both buffers are owned here and freed on every way out: buf grows inside input_read_unit,
    // first is the copy of unit 0.
    uint8_t *buf = nullptr, *first = nullptr;
    size_t cap = 0, sz = 0, first_sz = 0;
    int res;
    quolt::SequenceHeader seq;
    bool found = false;
    // `found` is tested before the read, so no unit after the header is consumed. When the loop
    // ends without a header, res tells why: 0 for the end of the input, negative for an error
    // described in in->msg.
    while (!found && (res = input_read_unit(in, &buf, &cap, &sz)) > 0) {
        if (res == 2) {
            tool_warning("%s", in->msg);
            continue;
        }
        // A skipped empty unit also takes an index, so if unit 0 was empty no copy is made and the
        // HDR lines are left out. Units that get here have sz above 0.
        if (!first && in->unit_index == 0) {
            first = (uint8_t *)malloc(sz);
            if (!first) {
                free(buf);
                tool_message("out of memory");
                return 1;
            }
            memcpy(first, buf, sz);
            first_sz = sz;
        }
        const int r = quolt_parse_sequence_header(&seq, buf, sz);
        // -ENOENT means that this unit has no sequence header, and the search goes on with the
        // next one. Any other error ends the report.
        if (r == 0) found = true;
        else if (r != -ENOENT) {
            tool_message("error parsing the sequence header in temporal unit %llu: %s",
                         (unsigned long long)in->unit_index, strerror(-r));
            free(buf);
            free(first);
            return 1;
        }
    }
    free(buf);
    if (!found) {
        if (res < 0) tool_message("%s", in->msg);
        else tool_message("no sequence header found");
        free(first);
        return 1;
    }
    // Depth levels 0, 1 and 2 print as 8, 10 and 12 bits.
    printf("format %s, profile %d, %dx%d, %d bits, %s, %d operating point%s%s\n", input_format_name(in->format),
           seq.seq_profile, seq.max_frame_width, seq.max_frame_height, 8 + 2 * seq.high_bitdepth_level,
           layout_name(seq.chroma_layout), seq.operating_points_cnt, seq.operating_points_cnt == 1 ? "" : "s",
           seq.still_picture ? ", still picture" : "");
    if (in->format == INPUT_IVF) {
        printf("ivf: %ux%u", in->width, in->height);
        // Zero stands for unknown in either field, and a zero fps_den must not reach the division.
        if (in->fps_num && in->fps_den) {
            printf(", frame rate %u/%u (%.3f frames per second)", in->fps_num, in->fps_den,
                   (double)in->fps_num / in->fps_den);
        }
        printf(", %u frames\n", in->n_frames);
    }
    if (seq.timing_info_present) {
        printf("timing: %u/%u ticks per second", seq.time_scale, seq.num_units_in_display_tick);
        // The rate is ticks per second divided by ticks per picture: 60000/1001 with 2 ticks gives
        // 29.970. The cast keeps the fraction.
        if (seq.equal_picture_interval && seq.num_units_in_display_tick) {
            printf(", %u ticks per picture (%.3f frames per second)", seq.num_ticks_per_picture,
                   (double)seq.time_scale / seq.num_units_in_display_tick / seq.num_ticks_per_picture);
        }
        printf("\n");
    }
    printf("colour: primaries %d (%s), transfer %d (%s), matrix %d (%s), %s range, chroma position %d (%s)\n",
           seq.color_primaries, LOOKUP(primaries, seq.color_primaries), seq.transfer_characteristics,
           LOOKUP(transfers, seq.transfer_characteristics), seq.matrix_coefficients,
           LOOKUP(matrices, seq.matrix_coefficients), seq.color_range ? "full" : "limited",
           seq.chroma_sample_position, LOOKUP(chroma_positions, seq.chroma_sample_position));
    print_operating_points(seq);
    // Decodes unit 0 even when the header came from a later unit.
    if (first) print_hdr(first, first_sz);
    free(first);
    return 0;
}
