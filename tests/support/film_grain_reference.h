// A direct transcription of the AV1 film grain synthesis process, in its own
// shape (whole-picture templates, noise stripes, one noise image per plane),
// over the syntax elements as the bitstream codes them, for tests of the
// film-grain code; plus random parameters and pictures to feed both.
#pragma once

#include <cstdint>
#include <vector>

#include "quolt/quolt.h"
#include "rng.h"

namespace quolt_test {

// The film grain syntax elements, with their coded biases (+128, +256).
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

// The output arrays OutY, OutU, OutV: rows of w and of (w + subX) >> subX.
struct GrainFrame {
    int w, h, subX, subY, mono, BitDepth, matrix_is_identity;
    std::vector<int> Y, U, V;
    int cw() const { return (w + subX) >> subX; }
    int ch() const { return (h + subY) >> subY; }
};

// The grain templates and the 256-entry scaling tables the process builds.
struct GrainTemplates {
    int LumaGrain[73][82], CbGrain[73][82], CrGrain[73][82];
    int ScalingLut[3][256];
};

// Adds film grain to f in place, as the AV1 decoding process does on output;
// stores the templates and scaling tables it used in *t when t is not null.
void reference_film_grain(const GrainSyntax &g, GrainFrame &f, GrainTemplates *t = nullptr);

// The scaling function of the process (scale_lut) of `plane` for every
// sample value 0 .. (1 << BitDepth) - 1, from the 256-entry tables the
// process builds from g.
std::vector<int> reference_scale_lut(const GrainSyntax &g, int BitDepth, int plane);

// Random parameters within what a bitstream can code for the layout
// (0 4:0:0 .. 3 4:4:4): every lag, shift and flag, one-sided and missing
// point sets where the syntax allows them.
GrainSyntax random_grain_syntax(Rng &r, int layout);

// n strictly increasing point values in 0..255 with random scalings; each
// value lies 1 to 1 + spread above the one before.
void random_grain_points(Rng &r, int n, int *value, int *scaling, int spread = 70);

// Random scaling shift, lag, auto-regression coefficients and shift, grain
// scale shift, chroma multipliers and offsets, overlap and clipping flags:
// every field of g that random_grain_syntax draws after the point sets.
void random_grain_coefficients(Rng &r, GrainSyntax *g);

// The library's record of g: biases removed, as the header parser stores it.
quolt::FilmGrainParams grain_params_of(const GrainSyntax &g);

// A random picture: smooth areas and outliers across the whole sample range.
GrainFrame random_grain_frame(Rng &r, int w, int h, int layout, int bitdepth);

} // namespace quolt_test
