// Film-grain kernels against a direct transcription of the AV1 film grain
// synthesis process (random numbers, grain generation with auto-regression,
// scaling lookup, noise stripes with overlap and noise blending), at 8, 10
// and 12 bits, for 4:0:0, 4:2:0, 4:2:2 and 4:4:4.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filmgrain.h"
#include "tables.h"

namespace {

struct Rng {
    uint32_t s;
    explicit Rng(uint32_t seed) : s(seed ? seed : 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int range(int lo, int hi) { return lo + (int)(next() % (uint32_t)(hi - lo + 1)); }
};

static int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
static int Round2(int x, int n) { return n ? (x + (1 << (n - 1))) >> n : x; }

// The syntax elements of the film grain parameters, as the bitstream codes
// them (with their +128 / +256 biases).
struct GrainSyntax {
    unsigned grain_seed;
    int num_y_points, point_y_value[14], point_y_scaling[14];
    int chroma_scaling_from_luma;
    int num_cb_points, point_cb_value[10], point_cb_scaling[10];
    int num_cr_points, point_cr_value[10], point_cr_scaling[10];
    int grain_scaling_minus_8, ar_coeff_lag;
    int ar_coeffs_y_plus_128[24], ar_coeffs_cb_plus_128[25], ar_coeffs_cr_plus_128[25];
    int ar_coeff_shift_minus_6, grain_scale_shift;
    int cb_mult, cb_luma_mult, cb_offset, cr_mult, cr_luma_mult, cr_offset;
    int overlap_flag, clip_to_restricted_range;
};

struct Frame {
    int w, h, subX, subY, mono, BitDepth, matrix_is_identity;
    std::vector<int> Y, U, V; // rows of w and of (w + subX) >> subX
    int cw() const { return (w + subX) >> subX; }
    int ch() const { return (h + subY) >> subY; }
};

// ---- reference: the AV1 film grain synthesis process ---------------------
struct RefGrain {
    const GrainSyntax &g;
    Frame &f;
    unsigned RandomRegister = 0;
    int GrainCenter = 0, GrainMin = 0, GrainMax = 0;
    int LumaGrain[73][82] = {}, CbGrain[38 + 35][82] = {}, CrGrain[38 + 35][82] = {};
    int ScalingLut[3][256] = {};

    int get_random_number(int bits) {
        unsigned r = RandomRegister;
        const unsigned bit = ((r >> 0) ^ (r >> 1) ^ (r >> 3) ^ (r >> 12)) & 1;
        r = (r >> 1) | (bit << 15);
        const int result = (int)((r >> (16 - bits)) & ((1u << bits) - 1));
        RandomRegister = r;
        return result;
    }

    void generate_grain() {
        const int BitDepth = f.BitDepth;
        int shift = 12 - BitDepth + g.grain_scale_shift;
        for (int y = 0; y < 73; y++)
            for (int x = 0; x < 82; x++) {
                int v = 0;
                if (g.num_y_points > 0) v = quolt_gaussian_sequence[get_random_number(11)];
                LumaGrain[y][x] = Round2(v, shift);
            }
        shift = g.ar_coeff_shift_minus_6 + 6;
        for (int y = 3; y < 73; y++)
            for (int x = 3; x < 82 - 3; x++) {
                int s = 0, pos = 0;
                for (int deltaRow = -g.ar_coeff_lag; deltaRow <= 0; deltaRow++)
                    for (int deltaCol = -g.ar_coeff_lag; deltaCol <= g.ar_coeff_lag; deltaCol++) {
                        if (deltaRow == 0 && deltaCol == 0) break;
                        const int c = g.ar_coeffs_y_plus_128[pos] - 128;
                        s += LumaGrain[y + deltaRow][x + deltaCol] * c;
                        pos++;
                    }
                LumaGrain[y][x] = Clip3(GrainMin, GrainMax, LumaGrain[y][x] + Round2(s, shift));
            }
        if (f.mono) return;
        const int chromaW = f.subX ? 44 : 82, chromaH = f.subY ? 38 : 73;
        shift = 12 - BitDepth + g.grain_scale_shift;
        RandomRegister = g.grain_seed ^ 0xb524;
        for (int y = 0; y < chromaH; y++)
            for (int x = 0; x < chromaW; x++) {
                int v = 0;
                if (g.num_cb_points > 0 || g.chroma_scaling_from_luma)
                    v = quolt_gaussian_sequence[get_random_number(11)];
                CbGrain[y][x] = Round2(v, shift);
            }
        RandomRegister = g.grain_seed ^ 0x49d8;
        for (int y = 0; y < chromaH; y++)
            for (int x = 0; x < chromaW; x++) {
                int v = 0;
                if (g.num_cr_points > 0 || g.chroma_scaling_from_luma)
                    v = quolt_gaussian_sequence[get_random_number(11)];
                CrGrain[y][x] = Round2(v, shift);
            }
        shift = g.ar_coeff_shift_minus_6 + 6;
        for (int y = 3; y < chromaH; y++)
            for (int x = 3; x < chromaW - 3; x++) {
                int s0 = 0, s1 = 0, pos = 0;
                for (int deltaRow = -g.ar_coeff_lag; deltaRow <= 0; deltaRow++)
                    for (int deltaCol = -g.ar_coeff_lag; deltaCol <= g.ar_coeff_lag; deltaCol++) {
                        const int c0 = g.ar_coeffs_cb_plus_128[pos] - 128;
                        const int c1 = g.ar_coeffs_cr_plus_128[pos] - 128;
                        if (deltaRow == 0 && deltaCol == 0) {
                            if (g.num_y_points > 0) {
                                int luma = 0;
                                const int lumaX = ((x - 3) << f.subX) + 3;
                                const int lumaY = ((y - 3) << f.subY) + 3;
                                for (int i = 0; i <= f.subY; i++)
                                    for (int j = 0; j <= f.subX; j++) luma += LumaGrain[lumaY + i][lumaX + j];
                                luma = Round2(luma, f.subX + f.subY);
                                s0 += luma * c0;
                                s1 += luma * c1;
                            }
                            break;
                        }
                        s0 += CbGrain[y + deltaRow][x + deltaCol] * c0;
                        s1 += CrGrain[y + deltaRow][x + deltaCol] * c1;
                        pos++;
                    }
                CbGrain[y][x] = Clip3(GrainMin, GrainMax, CbGrain[y][x] + Round2(s0, shift));
                CrGrain[y][x] = Clip3(GrainMin, GrainMax, CrGrain[y][x] + Round2(s1, shift));
            }
    }

    int get_x(int plane, int i) const {
        if (plane == 0 || g.chroma_scaling_from_luma) return g.point_y_value[i];
        return plane == 1 ? g.point_cb_value[i] : g.point_cr_value[i];
    }
    int get_y(int plane, int i) const {
        if (plane == 0 || g.chroma_scaling_from_luma) return g.point_y_scaling[i];
        return plane == 1 ? g.point_cb_scaling[i] : g.point_cr_scaling[i];
    }

    void scaling_lookup_init() {
        for (int plane = 0; plane < (f.mono ? 1 : 3); plane++) {
            int numPoints;
            if (plane == 0 || g.chroma_scaling_from_luma) numPoints = g.num_y_points;
            else if (plane == 1) numPoints = g.num_cb_points;
            else numPoints = g.num_cr_points;
            if (numPoints == 0) {
                for (int x = 0; x < 256; x++) ScalingLut[plane][x] = 0;
            } else {
                for (int x = 0; x < get_x(plane, 0); x++) ScalingLut[plane][x] = get_y(plane, 0);
                for (int i = 0; i < numPoints - 1; i++) {
                    const int deltaY = get_y(plane, i + 1) - get_y(plane, i);
                    const int deltaX = get_x(plane, i + 1) - get_x(plane, i);
                    const int delta = deltaY * ((65536 + (deltaX >> 1)) / deltaX);
                    for (int x = 0; x < deltaX; x++) {
                        const int v = get_y(plane, i) + ((x * delta + 32768) >> 16);
                        ScalingLut[plane][get_x(plane, i) + x] = v;
                    }
                }
                for (int x = get_x(plane, numPoints - 1); x < 256; x++)
                    ScalingLut[plane][x] = get_y(plane, numPoints - 1);
            }
        }
    }

    int scale_lut(int plane, int index) const {
        const int shift = f.BitDepth - 8;
        const int x = index >> shift;
        const int rem = index - (x << shift);
        if (f.BitDepth == 8 || x == 255) return ScalingLut[plane][x];
        const int start = ScalingLut[plane][x], end = ScalingLut[plane][x + 1];
        return start + Round2((end - start) * rem, shift);
    }

    void add_noise() {
        const int w = f.w, h = f.h, subX = f.subX, subY = f.subY, BitDepth = f.BitDepth;
        const int NumPlanes = f.mono ? 1 : 3;
        const int nstripes = ((h + 1) / 2 + 15) / 16, SW = w + 40;
        // noiseStripe[lumaNum][plane][34][SW]
        std::vector<int> ns((size_t)nstripes * 3 * 34 * SW);
        auto noiseStripe = [&](int l, int p, int i, int x) -> int & {
            return ns[(((size_t)l * 3 + p) * 34 + i) * SW + x];
        };
        int lumaNum = 0;
        for (int y = 0; y < (h + 1) / 2; y += 16) {
            RandomRegister = g.grain_seed;
            RandomRegister ^= ((lumaNum * 37 + 178) & 255) << 8;
            RandomRegister ^= ((lumaNum * 173 + 105) & 255);
            for (int x = 0; x < (w + 1) / 2; x += 16) {
                const int rand = get_random_number(8);
                const int offsetX = rand >> 4, offsetY = rand & 15;
                for (int plane = 0; plane < NumPlanes; plane++) {
                    const int planeSubX = (plane > 0) ? subX : 0, planeSubY = (plane > 0) ? subY : 0;
                    const int planeOffsetX = planeSubX ? 6 + offsetX : 9 + offsetX * 2;
                    const int planeOffsetY = planeSubY ? 6 + offsetY : 9 + offsetY * 2;
                    for (int i = 0; i < (34 >> planeSubY); i++)
                        for (int j = 0; j < (34 >> planeSubX); j++) {
                            int v;
                            if (plane == 0) v = LumaGrain[planeOffsetY + i][planeOffsetX + j];
                            else if (plane == 1) v = CbGrain[planeOffsetY + i][planeOffsetX + j];
                            else v = CrGrain[planeOffsetY + i][planeOffsetX + j];
                            if (planeSubX == 0) {
                                if (j < 2 && g.overlap_flag && x > 0) {
                                    const int old = noiseStripe(lumaNum, plane, i, x * 2 + j);
                                    if (j == 0) v = old * 27 + v * 17;
                                    else v = old * 17 + v * 27;
                                    v = Clip3(GrainMin, GrainMax, Round2(v, 5));
                                }
                                noiseStripe(lumaNum, plane, i, x * 2 + j) = v;
                            } else {
                                if (j == 0 && g.overlap_flag && x > 0) {
                                    const int old = noiseStripe(lumaNum, plane, i, x + j);
                                    v = old * 23 + v * 22;
                                    v = Clip3(GrainMin, GrainMax, Round2(v, 5));
                                }
                                noiseStripe(lumaNum, plane, i, x + j) = v;
                            }
                        }
                }
            }
            lumaNum++;
        }
        std::vector<int> noiseImage[3];
        for (int plane = 0; plane < NumPlanes; plane++) {
            const int planeSubX = (plane > 0) ? subX : 0, planeSubY = (plane > 0) ? subY : 0;
            const int pw = (w + planeSubX) >> planeSubX, ph = (h + planeSubY) >> planeSubY;
            noiseImage[plane].resize((size_t)pw * ph);
            for (int y = 0; y < ph; y++) {
                const int ln = y >> (5 - planeSubY);
                const int i = y - (ln << (5 - planeSubY));
                for (int x = 0; x < pw; x++) {
                    int v = noiseStripe(ln, plane, i, x);
                    if (planeSubY == 0) {
                        if (i < 2 && ln > 0 && g.overlap_flag) {
                            const int old = noiseStripe(ln - 1, plane, i + 32, x);
                            if (i == 0) v = old * 27 + v * 17;
                            else v = old * 17 + v * 27;
                            v = Clip3(GrainMin, GrainMax, Round2(v, 5));
                        }
                    } else {
                        if (i < 1 && ln > 0 && g.overlap_flag) {
                            const int old = noiseStripe(ln - 1, plane, i + 16, x);
                            v = old * 23 + v * 22;
                            v = Clip3(GrainMin, GrainMax, Round2(v, 5));
                        }
                    }
                    noiseImage[plane][(size_t)y * pw + x] = v;
                }
            }
        }
        int minValue, maxLuma, maxChroma;
        if (g.clip_to_restricted_range) {
            minValue = 16 << (BitDepth - 8);
            maxLuma = 235 << (BitDepth - 8);
            maxChroma = f.matrix_is_identity ? maxLuma : 240 << (BitDepth - 8);
        } else {
            minValue = 0;
            maxLuma = (256 << (BitDepth - 8)) - 1;
            maxChroma = maxLuma;
        }
        const int ScalingShift = g.grain_scaling_minus_8 + 8;
        auto Clip1 = [&](int v) { return Clip3(0, (1 << BitDepth) - 1, v); };
        if (!f.mono) {
            const int cw = f.cw();
            for (int y = 0; y < f.ch(); y++)
                for (int x = 0; x < cw; x++) {
                    const int lumaX = x << subX, lumaY = y << subY;
                    const int lumaNextX = std::min(lumaX + 1, w - 1);
                    int averageLuma;
                    if (subX) averageLuma = Round2(f.Y[(size_t)lumaY * w + lumaX] + f.Y[(size_t)lumaY * w + lumaNextX], 1);
                    else averageLuma = f.Y[(size_t)lumaY * w + lumaX];
                    for (int plane = 1; plane <= 2; plane++) {
                        const int num = plane == 1 ? g.num_cb_points : g.num_cr_points;
                        if (!(num > 0 || g.chroma_scaling_from_luma)) continue;
                        std::vector<int> &Out = plane == 1 ? f.U : f.V;
                        const int orig = Out[(size_t)y * cw + x];
                        int merged;
                        if (g.chroma_scaling_from_luma) {
                            merged = averageLuma;
                        } else {
                            const int luma_mult = plane == 1 ? g.cb_luma_mult : g.cr_luma_mult;
                            const int mult = plane == 1 ? g.cb_mult : g.cr_mult;
                            const int offset = plane == 1 ? g.cb_offset : g.cr_offset;
                            const int combined = averageLuma * (luma_mult - 128) + orig * (mult - 128);
                            merged = Clip1((combined >> 6) + ((offset - 256) * (1 << (BitDepth - 8))));
                        }
                        int noise = noiseImage[plane][(size_t)y * cw + x];
                        noise = Round2(scale_lut(plane, merged) * noise, ScalingShift);
                        Out[(size_t)y * cw + x] = Clip3(minValue, maxChroma, orig + noise);
                    }
                }
        }
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const int orig = f.Y[(size_t)y * w + x];
                int noise = noiseImage[0][(size_t)y * w + x];
                noise = Round2(scale_lut(0, orig) * noise, ScalingShift);
                if (g.num_y_points > 0) f.Y[(size_t)y * w + x] = Clip3(minValue, maxLuma, orig + noise);
            }
    }

    void run() {
        RandomRegister = g.grain_seed;
        GrainCenter = 128 << (f.BitDepth - 8);
        GrainMin = -GrainCenter;
        GrainMax = (256 << (f.BitDepth - 8)) - 1 - GrainCenter;
        generate_grain();
        scaling_lookup_init();
        add_noise();
    }
};

// ---- fixtures ---------------------------------------------------------------

static void random_points(Rng &r, int n, int *value, int *scaling) {
    // n strictly increasing values in 0..255.
    int v = r.range(0, std::min(40, 256 - n));
    for (int i = 0; i < n; i++) {
        value[i] = v;
        scaling[i] = r.range(0, 255);
        const int room = 255 - v - (n - 1 - i);
        v += 1 + (room > 1 ? r.range(0, std::min(room - 1, 60)) : 0);
    }
}

static GrainSyntax random_syntax(Rng &r, bool mono) {
    GrainSyntax g{};
    g.grain_seed = (unsigned)r.range(0, 65535);
    g.num_y_points = r.range(0, 4) ? r.range(1, 14) : 0;
    random_points(r, g.num_y_points, g.point_y_value, g.point_y_scaling);
    g.chroma_scaling_from_luma = mono ? 0 : r.range(0, 3) == 0;
    if (!mono && !g.chroma_scaling_from_luma) {
        g.num_cb_points = r.range(0, 3) ? r.range(1, 10) : 0;
        g.num_cr_points = r.range(0, 3) ? r.range(1, 10) : 0;
        random_points(r, g.num_cb_points, g.point_cb_value, g.point_cb_scaling);
        random_points(r, g.num_cr_points, g.point_cr_value, g.point_cr_scaling);
    }
    g.grain_scaling_minus_8 = r.range(0, 3);
    g.ar_coeff_lag = r.range(0, 3);
    for (int &c : g.ar_coeffs_y_plus_128) c = r.range(0, 255);
    for (int &c : g.ar_coeffs_cb_plus_128) c = r.range(0, 255);
    for (int &c : g.ar_coeffs_cr_plus_128) c = r.range(0, 255);
    g.ar_coeff_shift_minus_6 = r.range(0, 3);
    g.grain_scale_shift = r.range(0, 3);
    g.cb_mult = r.range(0, 255), g.cb_luma_mult = r.range(0, 255), g.cb_offset = r.range(0, 511);
    g.cr_mult = r.range(0, 255), g.cr_luma_mult = r.range(0, 255), g.cr_offset = r.range(0, 511);
    g.overlap_flag = r.range(0, 2) != 0;
    g.clip_to_restricted_range = r.range(0, 1);
    return g;
}

// The library's record: biases removed, as the header parser stores it.
static FilmGrainParams to_params(const GrainSyntax &g) {
    FilmGrainParams p{};
    p.grain_seed = g.grain_seed;
    p.num_y_points = g.num_y_points;
    for (int i = 0; i < g.num_y_points; i++)
        p.point_y[i][0] = (uint8_t)g.point_y_value[i], p.point_y[i][1] = (uint8_t)g.point_y_scaling[i];
    p.chroma_scaling_from_luma = g.chroma_scaling_from_luma;
    p.num_uv_points[0] = g.num_cb_points;
    p.num_uv_points[1] = g.num_cr_points;
    for (int i = 0; i < g.num_cb_points; i++)
        p.point_uv[0][i][0] = (uint8_t)g.point_cb_value[i], p.point_uv[0][i][1] = (uint8_t)g.point_cb_scaling[i];
    for (int i = 0; i < g.num_cr_points; i++)
        p.point_uv[1][i][0] = (uint8_t)g.point_cr_value[i], p.point_uv[1][i][1] = (uint8_t)g.point_cr_scaling[i];
    p.scaling_shift = g.grain_scaling_minus_8 + 8;
    p.ar_coeff_lag = g.ar_coeff_lag;
    for (int i = 0; i < 24; i++) p.ar_coeffs_y[i] = (int8_t)(g.ar_coeffs_y_plus_128[i] - 128);
    for (int i = 0; i < 25; i++) {
        p.ar_coeffs_uv[0][i] = (int8_t)(g.ar_coeffs_cb_plus_128[i] - 128);
        p.ar_coeffs_uv[1][i] = (int8_t)(g.ar_coeffs_cr_plus_128[i] - 128);
    }
    p.ar_coeff_shift = (uint64_t)(g.ar_coeff_shift_minus_6 + 6);
    p.grain_scale_shift = g.grain_scale_shift;
    p.uv_mult[0] = g.cb_mult - 128, p.uv_mult[1] = g.cr_mult - 128;
    p.uv_luma_mult[0] = g.cb_luma_mult - 128, p.uv_luma_mult[1] = g.cr_luma_mult - 128;
    p.uv_offset[0] = g.cb_offset - 256, p.uv_offset[1] = g.cr_offset - 256;
    p.overlap_flag = g.overlap_flag;
    p.clip_to_restricted_range = g.clip_to_restricted_range;
    return p;
}

// Scaling table by sample value: the 256-entry table, and at higher bit
// depths each entry spread to 1 << (bits - 8) entries, those in between
// interpolated with rounding and an arithmetic shift (at 10 bits, entries
// 400 = 50 and 404 = 60 give 53, 55, 58 in between).
static void build_scaling(const int lut256[256], int bitdepth, uint8_t *out) {
    const int shift = bitdepth - 8;
    for (int x = 0; x < 256; x++)
        for (int m = 0; m < (1 << shift); m++) {
            const int e = (x << shift) + m;
            if (x == 255 || !shift) {
                out[e] = (uint8_t)lut256[x];
            } else {
                const int range = lut256[x + 1] - lut256[x];
                out[e] = (uint8_t)(lut256[x] + ((((1 << shift) >> 1) + m * range) >> shift));
            }
        }
}

template <typename pixel> static const FilmGrainKernels<pixel> &kernels() {
    static FilmGrainKernels<pixel> k;
    static bool init = false;
    if (!init) {
        if constexpr (sizeof(pixel) == 1) quolt_film_grain_dsp_init_8bpc(&k);
        else quolt_film_grain_dsp_init_16bpc(&k);
        init = true;
    }
    return k;
}

// Applies grain to a whole frame through the kernels, strip by strip, the way
// the application driver does, into separate output planes with sentinel
// margins, and compares templates and planes with the reference.
template <typename pixel>
static void check_frame(const GrainSyntax &g, const Frame &in, const char *what) {
    using entry = typename FilmGrainKernels<pixel>::entry;
    const FilmGrainKernels<pixel> &k = kernels<pixel>();
    const int bitdepth_max = (1 << in.BitDepth) - 1;
    const FilmGrainParams p = to_params(g);
    const int layout = in.mono ? 0 : in.subX ? (in.subY ? 1 : 2) : 3;

    Frame want = in;
    RefGrain ref{g, want};
    ref.run();

    // Templates. The reference's arrays must equal them where they are used.
    static entry grain[3][74][GRAIN_WIDTH];
    memset(grain, 0, sizeof grain);
    k.generate_grain_y(grain[0], &p, bitdepth_max);
    if (g.num_y_points) {
        for (int y = 0; y < 73; y++)
            for (int x = 0; x < 82; x++)
                ASSERT_EQ(grain[0][y][x], ref.LumaGrain[y][x]) << what << " luma template (" << x << "," << y << ")";
    }
    const int chromaW = in.subX ? 44 : 82, chromaH = in.subY ? 38 : 73;
    for (int uv = 0; uv < 2 && layout; uv++) {
        k.generate_grain_uv[layout - 1](grain[1 + uv], grain[0], &p, uv, bitdepth_max);
        const int num = uv ? g.num_cr_points : g.num_cb_points;
        if (!(num || g.chroma_scaling_from_luma)) continue;
        for (int y = 0; y < chromaH; y++)
            for (int x = 0; x < chromaW; x++)
                ASSERT_EQ(grain[1 + uv][y][x], uv ? ref.CrGrain[y][x] : ref.CbGrain[y][x])
                    << what << " chroma template " << uv << " (" << x << "," << y << ")";
    }

    std::vector<uint8_t> scaling[3];
    for (int pl = 0; pl < 3; pl++) {
        scaling[pl].resize((size_t)1 << in.BitDepth);
        build_scaling(ref.ScalingLut[pl], in.BitDepth, scaling[pl].data());
    }

    // Pictures: luma rows of stride LS, chroma of CS, with a margin column
    // right of the picture (the odd-width padding goes there) and sentinels.
    const int M = 8;
    const int LS = in.w + 2 * M, CS = in.cw() + 2 * M;
    const pixel sentinel = (pixel)(bitdepth_max - 5);
    std::vector<pixel> src_y((size_t)LS * (in.h + 2 * M), sentinel), dst_y = src_y;
    std::vector<pixel> src_c[2], dst_c[2];
    for (int y = 0; y < in.h; y++)
        for (int x = 0; x < in.w; x++) src_y[(size_t)(y + M) * LS + x + M] = (pixel)in.Y[(size_t)y * in.w + x];
    for (int c = 0; c < 2 && layout; c++) {
        src_c[c].assign((size_t)CS * (in.ch() + 2 * M), sentinel);
        dst_c[c] = src_c[c];
        const std::vector<int> &plane = c ? in.V : in.U;
        for (int y = 0; y < in.ch(); y++)
            for (int x = 0; x < in.cw(); x++)
                src_c[c][(size_t)(y + M) * CS + x + M] = (pixel)plane[(size_t)y * in.cw() + x];
    }
    // Planes that get no grain are copies of the input.
    if (!g.num_y_points) dst_y = src_y;
    for (int c = 0; c < 2 && layout; c++) {
        if (!((c ? g.num_cr_points : g.num_cb_points) || g.chroma_scaling_from_luma)) dst_c[c] = src_c[c];
    }

    pixel *const y0 = src_y.data() + (size_t)M * LS + M, *const dy0 = dst_y.data() + (size_t)M * LS + M;
    const ptrdiff_t lstride = (ptrdiff_t)(LS * sizeof(pixel)), cstride = (ptrdiff_t)(CS * sizeof(pixel));
    for (int row = 0; row * 32 < in.h; row++) {
        const int bh = std::min(32, in.h - 32 * row);
        if (g.num_y_points)
            k.fgy_32x32xn(dy0 + (size_t)32 * row * LS, y0 + (size_t)32 * row * LS, lstride, &p,
                          (size_t)in.w, scaling[0].data(), grain[0], bh, row, bitdepth_max);
        if (!layout) continue;
        const int crows = (bh + in.subY) >> in.subY;
        if ((in.w & 1) && in.subX)
            for (int kk = 0; kk < crows; kk++) {
                pixel *const l = y0 + (size_t)(32 * row + (kk << in.subY)) * LS;
                l[in.w] = l[in.w - 1];
            }
        for (int c = 0; c < 2; c++) {
            const int num = c ? g.num_cr_points : g.num_cb_points;
            if (!(num || g.chroma_scaling_from_luma)) continue;
            const size_t off = (size_t)M * CS + M + (size_t)((32 * row) >> in.subY) * CS;
            k.fguv_32x32xn[layout - 1](dst_c[c].data() + off, src_c[c].data() + off, cstride, &p,
                                       (size_t)in.cw(),
                                       scaling[g.chroma_scaling_from_luma ? 0 : 1 + c].data(), grain[1 + c],
                                       crows, row, y0 + (size_t)32 * row * LS, lstride, c,
                                       in.matrix_is_identity, bitdepth_max);
        }
    }

    for (int y = -M; y < in.h + M; y++)
        for (int x = -M; x < in.w + M; x++) {
            const bool inside = y >= 0 && y < in.h && x >= 0 && x < in.w;
            const int expect = inside ? want.Y[(size_t)y * in.w + x] : sentinel;
            ASSERT_EQ((int)dst_y[(size_t)(y + M) * LS + x + M], expect) << what << " luma (" << x << "," << y << ")";
        }
    for (int c = 0; c < 2 && layout; c++)
        for (int y = -M; y < in.ch() + M; y++)
            for (int x = -M; x < in.cw() + M; x++) {
                const bool inside = y >= 0 && y < in.ch() && x >= 0 && x < in.cw();
                const int expect = inside ? (c ? want.V : want.U)[(size_t)y * in.cw() + x] : sentinel;
                ASSERT_EQ((int)dst_c[c][(size_t)(y + M) * CS + x + M], expect)
                    << what << " chroma " << c << " (" << x << "," << y << ")";
            }
}

static Frame random_frame(Rng &r, int w, int h, int layout, int bitdepth) {
    Frame f{};
    f.w = w, f.h = h, f.BitDepth = bitdepth;
    f.mono = layout == 0;
    f.subX = layout == 1 || layout == 2;
    f.subY = layout == 1;
    f.matrix_is_identity = r.range(0, 3) == 0;
    const int maxv = (1 << bitdepth) - 1;
    auto fill = [&](std::vector<int> &v, int n) {
        v.resize((size_t)n);
        const int base = r.range(0, maxv);
        for (int &s : v) s = r.range(0, 5) ? Clip3(0, maxv, base + r.range(-maxv / 8, maxv / 8)) : r.range(0, maxv);
    };
    fill(f.Y, w * h);
    if (!f.mono) fill(f.U, f.cw() * f.ch()), fill(f.V, f.cw() * f.ch());
    return f;
}

struct FrameCase {
    int bitdepth, layout, w, h;
};

TEST(FilmGrain, FramesMatchReference) {
    // Sizes: partial blocks and strips, a last block one column wide (33),
    // odd widths with subsampled chroma, a single row.
    const FrameCase cases[] = {
        {8, 1, 64, 64},  {8, 1, 33, 65}, {8, 2, 97, 40},  {8, 3, 50, 33},  {8, 0, 70, 70},
        {8, 1, 1, 1},    {10, 1, 65, 47}, {10, 2, 33, 96}, {10, 3, 40, 20}, {10, 0, 31, 33},
        {12, 1, 77, 70}, {12, 2, 64, 33}, {12, 3, 33, 64}, {12, 1, 2, 3},
    };
    Rng r(2024);
    int n = 0;
    for (const FrameCase &c : cases)
        for (int it = 0; it < 30; it++, n++) {
            const Frame f = random_frame(r, c.w, c.h, c.layout, c.bitdepth);
            const GrainSyntax g = random_syntax(r, c.layout == 0);
            char what[96];
            snprintf(what, sizeof what, "case %d: %d-bit layout %d %dx%d", n, c.bitdepth, c.layout, c.w, c.h);
            if (c.bitdepth == 8) check_frame<uint8_t>(g, f, what);
            else check_frame<uint16_t>(g, f, what);
            if (::testing::Test::HasFatalFailure()) return;
        }
}

} // namespace
