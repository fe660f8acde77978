// The AV1 film grain synthesis process, transcribed statement by statement.
#include "film_grain_reference.h"

#include <algorithm>
#include <cstring>

#include "tables.h"

namespace quolt_test {

namespace {

int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
// Halves round up, also below zero: Round2(3, 1) is 2 and Round2(-3, 1) is -1. A shift of 0 needs
// its own case, since 1 << -1 is undefined.
int Round2(int x, int n) { return n ? (x + (1 << (n - 1))) >> n : x; }

// The state of one synthesis run. The steps must go in the order start, generate_grain,
// scaling_lookup_init, add_noise: start seeds the register and sets the grain limits, the next two
// build the templates and scaling curves, and add_noise reads both and changes the frame in place.
// g and f are references, so they must outlive the object. scale_lut needs nothing but the curves
// and the bit depth.
struct Process {
    const GrainSyntax &g;
    GrainFrame &f;
    unsigned RandomRegister = 0;
    int GrainCenter = 0, GrainMin = 0, GrainMax = 0;
    int LumaGrain[73][82] = {}, CbGrain[73][82] = {}, CrGrain[73][82] = {};
    int ScalingLut[3][256] = {};

    // A 16-bit shift register: the parity of bits 0, 1, 3 and 12 enters at bit 15, and the top
    // bits are the result. From register 1 the parity is 1, the register becomes 0x8000, and an
    // 8-bit draw gives 128. The order and number of calls decide each later value.
    int get_random_number(int bits) {
        unsigned r = RandomRegister;
        const unsigned bit = ((r >> 0) ^ (r >> 1) ^ (r >> 3) ^ (r >> 12)) & 1;
        r = (r >> 1) | (bit << 15);
        const int result = (int)((r >> (16 - bits)) & ((1u << bits) - 1));
        RandomRegister = r;
        return result;
    }

    // Fills each template with scaled noise, then runs an autoregressive filter over it in place.
    // Luma has to be finished first, as the chroma filter reads the filtered luma grain.
    void generate_grain() {
        // With grain_scale_shift 0 this is 4 at 8 bits and 0 at 12 bits, where Round2 returns its
        // input.
        int shift = 12 - f.BitDepth + g.grain_scale_shift;
        for (int y = 0; y < 73; y++)
            for (int x = 0; x < 82; x++) {
                int v = 0;
                // Without luma points nothing is drawn and the template is zero.
                if (g.num_y_points > 0) v = quolt_gaussian_sequence[get_random_number(11)];
                LumaGrain[y][x] = Round2(v, shift);
            }
        shift = g.ar_coeff_shift_minus_6 + 6;
        // The lag is at most 3, so a margin of 3 at the top, left and right keeps the neighbours
        // inside the array. The margin keeps its unfiltered noise. Raster order matters: the rows
        // above and the samples to the left are already filtered when read.
        for (int y = 3; y < 73; y++)
            for (int x = 3; x < 82 - 3; x++) {
                int s = 0, pos = 0;
                for (int deltaRow = -g.ar_coeff_lag; deltaRow <= 0; deltaRow++)
                    for (int deltaCol = -g.ar_coeff_lag; deltaCol <= g.ar_coeff_lag; deltaCol++) {
                        // Leaves just the inner loop, but row 0 is the last one, so the sum ends
                        // here. Lag 3 uses 3 * 7 + 3 = 24 coefficients.
                        if (deltaRow == 0 && deltaCol == 0) break;
                        const int c = g.ar_coeffs_y_plus_128[pos] - 128;
                        s += LumaGrain[y + deltaRow][x + deltaCol] * c;
                        pos++;
                    }
                LumaGrain[y][x] = Clip3(GrainMin, GrainMax, LumaGrain[y][x] + Round2(s, shift));
            }
        // The chroma templates stay zero from their initializers.
        if (f.mono) return;

        const int chromaW = f.subX ? 44 : 82, chromaH = f.subY ? 38 : 73;
        shift = 12 - f.BitDepth + g.grain_scale_shift;
        // Each chroma plane starts from its own seed, so its noise does not depend on how many
        // numbers luma or the other plane drew.
        RandomRegister = g.grain_seed ^ 0xb524;
        for (int y = 0; y < chromaH; y++)
            for (int x = 0; x < chromaW; x++) {
                int v = 0;
                // Scaling from luma needs chroma grain even though the chroma planes then have no
                // points of their own.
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
                        // At the centre, pos is one past the neighbour coefficients, so c0 and c1
                        // are the weights of the luma grain: index 24 for lag 3, index 0 for lag
                        // 0.
                        if (deltaRow == 0 && deltaCol == 0) {
                            if (g.num_y_points > 0) {
                                int luma = 0;
                                // Maps past the margin of 3 and back. In a subsampled plane the
                                // last row, 37, gives (34 << 1) + 3 = 71, and with i = 1 row 72,
                                // the last of the luma template.
                                const int lumaX = ((x - 3) << f.subX) + 3;
                                const int lumaY = ((y - 3) << f.subY) + 3;
                                for (int i = 0; i <= f.subY; i++)
                                    for (int j = 0; j <= f.subX; j++)
                                        luma += LumaGrain[lumaY + i][lumaX + j];
                                // The mean of 1, 2 or 4 luma samples, depending on the
                                // subsampling.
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

    // With scaling from luma, the chroma planes use the luma points here and in get_y.
    int get_x(int plane, int i) const {
        if (plane == 0 || g.chroma_scaling_from_luma) return g.point_y_value[i];
        return plane == 1 ? g.point_cb_value[i] : g.point_cr_value[i];
    }
    int get_y(int plane, int i) const {
        if (plane == 0 || g.chroma_scaling_from_luma) return g.point_y_scaling[i];
        return plane == 1 ? g.point_cb_scaling[i] : g.point_cr_scaling[i];
    }

    // Turns the points of each plane into a 256-entry curve: flat up to the first point, straight
    // between points, flat after the last. Point values must strictly increase, because their
    // distance is a divisor.
    void scaling_lookup_init() {
        for (int plane = 0; plane < 3; plane++) {
            int numPoints;
            if (plane == 0 || g.chroma_scaling_from_luma) numPoints = g.num_y_points;
            else if (plane == 1) numPoints = g.num_cb_points;
            else numPoints = g.num_cr_points;
            if (numPoints == 0) {
                // A zero curve scales the noise to nothing; going on would read points that are
                // not set.
                for (int x = 0; x < 256; x++) ScalingLut[plane][x] = 0;
                continue;
            }
            for (int x = 0; x < get_x(plane, 0); x++) ScalingLut[plane][x] = get_y(plane, 0);
            for (int i = 0; i < numPoints - 1; i++) {
                const int deltaY = get_y(plane, i + 1) - get_y(plane, i);
                const int deltaX = get_x(plane, i + 1) - get_x(plane, i);
                // The slope in 1/65536 units. From (0, 10) to (4, 30) it is 20 * 16384 = 327680,
                // so x = 1 gives 10 + ((327680 + 32768) >> 16) = 15.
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

    // Looks up a sample of the frame's bit depth in the 8-bit curve, interpolating between
    // entries. At 10 bits index 513 gives x = 128 and rem = 1; with entries 40 and 48 the result
    // is 40 + Round2(8, 2) = 42.
    int scale_lut(int plane, int index) const {
        const int shift = f.BitDepth - 8;
        const int x = index >> shift;
        const int rem = index - (x << shift);
        // Entry 255 has no successor to interpolate towards.
        if (f.BitDepth == 8 || x == 255) return ScalingLut[plane][x];
        const int start = ScalingLut[plane][x], end = ScalingLut[plane][x + 1];
        return start + Round2((end - start) * rem, shift);
    }

    // Works in three stages: cuts blocks from the templates into horizontal stripes, joins the
    // stripes into one noise image per plane, then scales the noise by the local brightness and
    // adds it to the frame.
    void add_noise() {
        const int w = f.w, h = f.h, subX = f.subX, subY = f.subY, BitDepth = f.BitDepth;
        const int NumPlanes = f.mono ? 1 : 3;
        // noiseStripe[lumaNum][plane][34][SW]: SW covers the samples written
        // past w, which are never read.
        const int nstripes = ((h + 1) / 2 + 15) / 16, SW = w + 48;
        // One stripe covers 32 luma rows: h = 100 gives (50 + 15) / 16 = 4, the number of rounds
        // of the loop below. The 34 rows leave two to overlap the next stripe.
        std::vector<int> stripes((size_t)nstripes * 3 * 34 * SW);
        auto noiseStripe = [&](int l, int p, int i, int x) -> int & {
            return stripes[(((size_t)l * 3 + p) * 34 + i) * SW + x];
        };
        int lumaNum = 0;
        for (int y = 0; y < (h + 1) / 2; y += 16) {
            // Seeded afresh from the stripe number, so a stripe's offsets do not depend on the
            // width or on earlier stripes. Stripe 1 mixes in 215 for the high byte and 22 for the
            // low one.
            RandomRegister = g.grain_seed;
            RandomRegister ^= ((lumaNum * 37 + 178) & 255) << 8;
            RandomRegister ^= ((lumaNum * 173 + 105) & 255);
            for (int x = 0; x < (w + 1) / 2; x += 16) {
                // A single draw places the block in all planes, which keeps luma and chroma grain
                // aligned.
                const int rand = get_random_number(8);
                const int offsetX = rand >> 4, offsetY = rand & 15;
                for (int plane = 0; plane < NumPlanes; plane++) {
                    const int planeSubX = (plane > 0) ? subX : 0, planeSubY = (plane > 0) ? subY : 0;
                    // The largest offset still fits: 9 + 15 * 2 + 33 = 72 for full-size planes and
                    // 6 + 15 + 16 = 37 for subsampled ones, the last rows of their templates.
                    const int planeOffsetX = planeSubX ? 6 + offsetX : 9 + offsetX * 2;
                    const int planeOffsetY = planeSubY ? 6 + offsetY : 9 + offsetY * 2;
                    for (int i = 0; i < (34 >> planeSubY); i++)
                        for (int j = 0; j < (34 >> planeSubX); j++) {
                            int v;
                            if (plane == 0) v = LumaGrain[planeOffsetY + i][planeOffsetX + j];
                            else if (plane == 1) v = CbGrain[planeOffsetY + i][planeOffsetX + j];
                            else v = CrGrain[planeOffsetY + i][planeOffsetX + j];
                            if (planeSubX == 0) {
                                // Blocks are 34 wide but placed 32 apart, so the first two columns
                                // meet the previous block's last two. Without overlap the newer
                                // block simply replaces them.
                                if (j < 2 && g.overlap_flag && x > 0) {
                                    const int old = noiseStripe(lumaNum, plane, i, x * 2 + j);
                                    // The squares of 27 and 17 add up to 1018, close to 32 * 32,
                                    // so the blend keeps about the strength of the grain. The
                                    // weights themselves add up to 44, hence the clip. Old 10 and
                                    // new 20 give 610, which rounds to 19.
                                    if (j == 0) v = old * 27 + v * 17;
                                    else v = old * 17 + v * 27;
                                    v = Clip3(GrainMin, GrainMax, Round2(v, 5));
                                }
                                noiseStripe(lumaNum, plane, i, x * 2 + j) = v;
                            } else {
                                // Subsampled blocks are 17 wide and 16 apart, so a single column
                                // overlaps, with nearly equal weights.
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
                // A stripe is 32 rows high in the image, or 16 in a vertically subsampled plane:
                // luma row 33 is row 1 of stripe 1.
                const int ln = y >> (5 - planeSubY);
                const int i = y - (ln << (5 - planeSubY));
                for (int x = 0; x < pw; x++) {
                    int v = noiseStripe(ln, plane, i, x);
                    if (planeSubY == 0) {
                        // The first two rows blend with rows 32 and 33 of the stripe above, which
                        // were kept for this. The columns are already blended, so where block
                        // corners meet both blends apply.
                        if (i < 2 && ln > 0 && g.overlap_flag) {
                            const int old = noiseStripe(ln - 1, plane, i + 32, x);
                            if (i == 0) v = old * 27 + v * 17;
                            else v = old * 17 + v * 27;
                            v = Clip3(GrainMin, GrainMax, Round2(v, 5));
                        }
                    } else {
                        // Here the stripe above has a single spare row, 16.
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
        // At 10 bits the restricted limits are 64, 940 for luma and 960 for chroma. With an
        // identity matrix the chroma planes take the luma limit.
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
        // Chroma goes before luma, because it is scaled by the luma samples as they were before
        // noise. Swapping the two loops would change the result.
        if (!f.mono) {
            const int cw = f.cw();
            for (int y = 0; y < f.ch(); y++)
                for (int x = 0; x < cw; x++) {
                    const int lumaX = x << subX, lumaY = y << subY;
                    // At an odd width the last column has no right neighbour and is paired with
                    // itself: with w = 5, lumaX = 4 stays at 4. Vertically just the upper luma row
                    // is used.
                    const int lumaNextX = std::min(lumaX + 1, w - 1);
                    int averageLuma;
                    if (subX)
                        averageLuma = Round2(f.Y[(size_t)lumaY * w + lumaX] + f.Y[(size_t)lumaY * w + lumaNextX], 1);
                    else
                        averageLuma = f.Y[(size_t)lumaY * w + lumaX];
                    for (int plane = 1; plane <= 2; plane++) {
                        const int num = plane == 1 ? g.num_cb_points : g.num_cr_points;
                        // A plane without a curve is left as it is, not even clipped.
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
                            // Multipliers are stored with 128 added and count in 1/64. With
                            // luma_mult 128, mult 192 and offset 256, combined is orig * 64 and
                            // merged is orig itself.
                            const int combined = averageLuma * (luma_mult - 128) + orig * (mult - 128);
                            merged = Clip1((combined >> 6) + (offset - 256) * (1 << (BitDepth - 8)));
                        }
                        int noise = noiseImage[plane][(size_t)y * cw + x];
                        // A scale of 80 and grain of 50 with shift 8 give Round2(4000, 8) = 16.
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
                // Without luma points the samples stay untouched, even those outside the
                // restricted range.
                if (g.num_y_points > 0) f.Y[(size_t)y * w + x] = Clip3(minValue, maxLuma, orig + noise);
            }
    }

    void start() {
        RandomRegister = g.grain_seed;
        // The grain range is signed around zero: -128..127 at 8 bits, -512..511 at 10 bits.
        GrainCenter = 128 << (f.BitDepth - 8);
        GrainMin = -GrainCenter;
        GrainMax = (256 << (f.BitDepth - 8)) - 1 - GrainCenter;
    }
};

} // namespace

// Changes f in place. t may be null; otherwise it receives the templates and curves, and its
// arrays must have the layout of those in Process, as they are copied bytewise.
void reference_film_grain(const GrainSyntax &g, GrainFrame &f, GrainTemplates *const t) {
    // On the heap, since the templates and curves take about 75 KB where int has 4 bytes.
    Process *const p = new Process{g, f};
    p->start();
    p->generate_grain();
    p->scaling_lookup_init();
    p->add_noise();
    if (t) {
        memcpy(t->LumaGrain, p->LumaGrain, sizeof(t->LumaGrain));
        memcpy(t->CbGrain, p->CbGrain, sizeof(t->CbGrain));
        memcpy(t->CrGrain, p->CrGrain, sizeof(t->CrGrain));
        memcpy(t->ScalingLut, p->ScalingLut, sizeof(t->ScalingLut));
    }
    delete p;
}

// Returns the scaling for each sample value, 1024 entries at 10 bits. The curves depend on neither
// the seed nor the picture, so a frame with just a bit depth will do and the grain steps are
// skipped.
std::vector<int> reference_scale_lut(const GrainSyntax &g, const int BitDepth, const int plane) {
    GrainFrame f{};
    f.BitDepth = BitDepth;
    Process *const p = new Process{g, f};
    p->scaling_lookup_init();
    std::vector<int> table((size_t)1 << BitDepth);
    for (int i = 0; i < (1 << BitDepth); i++) table[(size_t)i] = p->scale_lut(plane, i);
    delete p;
    return table;
}

void random_grain_points(Rng &r, const int n, int *const value, int *const scaling,
                         const int spread) {
    // n strictly increasing values in 0..255, reaching 255 at times.
    int v = r.range(0, std::min(40, 256 - n));
    for (int i = 0; i < n; i++) {
        value[i] = v;
        scaling[i] = r.range(0, 255);
        // The room left after reserving one value for each later point. With n = 14, i = 0 and v =
        // 40 it is 255 - 40 - 13 = 202. A step is never larger than the room unless the room is
        // below 1, where it is 1, so the last point cannot pass 255.
        const int room = 255 - v - (n - 1 - i);
        v += 1 + (room > 1 ? r.range(0, std::min(room - 1, spread)) : 0);
    }
}

// Layout 0 is monochrome and 1 is 4:2:0. Fields that are skipped stay zero. The order of the draws
// is part of the outcome: moving one changes the syntax a given seed produces.
GrainSyntax random_grain_syntax(Rng &r, const int layout) {
    const bool mono = layout == 0, i420 = layout == 1;
    GrainSyntax g{};
    g.grain_seed = (unsigned)r.range(0, 65535);
    g.num_y_points = r.range(0, 4) ? r.range(1, 14) : 0;
    random_grain_points(r, g.num_y_points, g.point_y_value, g.point_y_scaling);
    g.chroma_scaling_from_luma = mono ? 0 : r.range(0, 3) == 0;
    // Chroma points are left out for monochrome, for scaling from luma, and for 4:2:0 without luma
    // points.
    if (!mono && !g.chroma_scaling_from_luma && !(i420 && !g.num_y_points)) {
        g.num_cb_points = r.range(0, 3) ? r.range(1, 10) : 0;
        g.num_cr_points = r.range(0, 3) ? r.range(1, 10) : 0;
        // 4:2:0 codes both chroma point sets or neither.
        if (i420 && !g.num_cb_points != !g.num_cr_points) g.num_cb_points = g.num_cr_points = 0;
        random_grain_points(r, g.num_cb_points, g.point_cb_value, g.point_cb_scaling);
        random_grain_points(r, g.num_cr_points, g.point_cr_value, g.point_cr_scaling);
    }
    random_grain_coefficients(r, &g);
    return g;
}

// Fills the coefficient arrays whatever the lag, so the number of draws here does not depend on
// it.
void random_grain_coefficients(Rng &r, GrainSyntax *const g) {
    g->grain_scaling_minus_8 = r.range(0, 3);
    g->ar_coeff_lag = r.range(0, 3);
    for (int &c : g->ar_coeffs_y_plus_128) c = r.range(0, 255);
    for (int &c : g->ar_coeffs_cb_plus_128) c = r.range(0, 255);
    for (int &c : g->ar_coeffs_cr_plus_128) c = r.range(0, 255);
    g->ar_coeff_shift_minus_6 = r.range(0, 3);
    g->grain_scale_shift = r.range(0, 3);
    g->cb_mult = r.range(0, 255), g->cb_luma_mult = r.range(0, 255), g->cb_offset = r.range(0, 511);
    g->cr_mult = r.range(0, 255), g->cr_luma_mult = r.range(0, 255), g->cr_offset = r.range(0, 511);
    g->overlap_flag = r.range(0, 2) != 0;
    g->clip_to_restricted_range = r.range(0, 1);
}

// Converts the coded form, with its added offsets, into the signed values of the library's
// structure. Points beyond the counts stay zero.
quolt::FilmGrainParams grain_params_of(const GrainSyntax &g) {
    quolt::FilmGrainParams p{};
    p.grain_seed = g.grain_seed;
    p.num_y_points = g.num_y_points;
    for (int i = 0; i < g.num_y_points; i++) {
        p.point_y[i][0] = (uint8_t)g.point_y_value[i];
        p.point_y[i][1] = (uint8_t)g.point_y_scaling[i];
    }
    p.chroma_scaling_from_luma = g.chroma_scaling_from_luma;
    p.num_uv_points[0] = g.num_cb_points;
    p.num_uv_points[1] = g.num_cr_points;
    for (int i = 0; i < g.num_cb_points; i++) {
        p.point_uv[0][i][0] = (uint8_t)g.point_cb_value[i];
        p.point_uv[0][i][1] = (uint8_t)g.point_cb_scaling[i];
    }
    for (int i = 0; i < g.num_cr_points; i++) {
        p.point_uv[1][i][0] = (uint8_t)g.point_cr_value[i];
        p.point_uv[1][i][1] = (uint8_t)g.point_cr_scaling[i];
    }
    p.scaling_shift = g.grain_scaling_minus_8 + 8;
    p.ar_coeff_lag = g.ar_coeff_lag;
    // Taking off 128 maps 0..255 to -128..127, which just fits int8_t.
    for (int i = 0; i < 24; i++) p.ar_coeffs_y[i] = (int8_t)(g.ar_coeffs_y_plus_128[i] - 128);
    for (int i = 0; i < 25; i++) {
        p.ar_coeffs_uv[0][i] = (int8_t)(g.ar_coeffs_cb_plus_128[i] - 128);
        p.ar_coeffs_uv[1][i] = (int8_t)(g.ar_coeffs_cr_plus_128[i] - 128);
    }
    p.ar_coeff_shift = (uint64_t)(g.ar_coeff_shift_minus_6 + 6);
    p.grain_scale_shift = g.grain_scale_shift;
    p.uv_mult[0] = g.cb_mult - 128, p.uv_mult[1] = g.cr_mult - 128;
    p.uv_luma_mult[0] = g.cb_luma_mult - 128, p.uv_luma_mult[1] = g.cr_luma_mult - 128;
    // Offsets are centred on 256, not 128: 0..511 becomes -256..255.
    p.uv_offset[0] = g.cb_offset - 256, p.uv_offset[1] = g.cr_offset - 256;
    p.overlap_flag = g.overlap_flag;
    p.clip_to_restricted_range = g.clip_to_restricted_range;
    return p;
}

GrainFrame random_grain_frame(Rng &r, const int w, const int h, const int layout,
                              const int bitdepth) {
    GrainFrame f{};
    // Size and subsampling must be set before cw() and ch() are used for the plane sizes below.
    f.w = w, f.h = h, f.BitDepth = bitdepth;
    f.mono = layout == 0;
    f.subX = layout == 1 || layout == 2;
    f.subY = layout == 1;
    f.matrix_is_identity = r.range(0, 3) == 0;
    const int maxv = (1 << bitdepth) - 1;
    auto fill = [&](std::vector<int> &v, int n) {
        v.resize((size_t)n);
        // Most samples stay within an eighth of the range around a base, 31 steps at 8 bits; the
        // others fall anywhere, so that distant parts of the scaling curve are reached too.
        const int base = r.range(0, maxv);
        for (int &s : v)
            s = r.range(0, 5) ? Clip3(0, maxv, base + r.range(-maxv / 8, maxv / 8)) : r.range(0, maxv);
    };
    fill(f.Y, w * h);
    // Monochrome frames keep U and V empty, which add_noise relies on by skipping chroma.
    if (!f.mono) fill(f.U, f.cw() * f.ch()), fill(f.V, f.cw() * f.ch());
    return f;
}

} // namespace quolt_test
