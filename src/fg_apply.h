// Film-grain application: grain templates and scaling tables for one output
// picture, and the grain of one 32-row strip or of the whole picture, written
// into a new picture while the decoded one stays intact.
#pragma once

#include <cstdint>

#include "filmgrain.h"
#include "quolt/quolt.h"

// Grain templates: one per plane (luma, Cb, Cr), rows of GRAIN_WIDTH entries.
enum { GRAIN_LUT_ROWS = 74 };

// `in` is a decoded picture with film-grain parameters in its frame header;
// `out` was allocated with in's size, layout, bit depth and headers. Strides
// may differ between the two: a plane is shared only where its strides agree,
// and is copied otherwise.
//
// prep: fills the templates and the scaling tables (indexed by sample value)
// for in's parameters, and makes out share in's storage for every plane that
// receives no grain (out's reference on its own storage for that plane is
// dropped). Run it once per output picture, before any strip.
//
// row: strip `row` covers luma rows 32 * row .. 32 * row + 31 and the matching
// chroma rows. Strips read the tables only and write disjoint rows of out, so
// they may run in any order and on several threads. With horizontally
// subsampled chroma and an odd width, a strip lends itself one sample of in's
// row padding per chroma row (luma column `width` repeats column `width` - 1
// while its chroma grain is applied, as the chroma kernels average two luma
// samples) and restores it before it returns: in's storage is written, but
// ends as it was.
//
// apply: prep and every strip in order on the calling thread, with the tables
// on the stack (about 19 KB for 8-bit and 48 KB for 16-bit samples).
void quolt_prep_grain_8bpc(const FilmGrainKernels<uint8_t> *dsp, quolt::Picture *out,
                           const quolt::Picture *in, uint8_t scaling[3][256],
                           int8_t grain_lut[3][GRAIN_LUT_ROWS][GRAIN_WIDTH]);
void quolt_apply_grain_row_8bpc(const FilmGrainKernels<uint8_t> *dsp, quolt::Picture *out,
                                const quolt::Picture *in, const uint8_t scaling[3][256],
                                const int8_t grain_lut[3][GRAIN_LUT_ROWS][GRAIN_WIDTH], int row);
void quolt_apply_grain_8bpc(const FilmGrainKernels<uint8_t> *dsp, quolt::Picture *out,
                            const quolt::Picture *in);

// 10- and 12-bit pictures: scaling tables of 4096 entries (1 << bits used).
void quolt_prep_grain_16bpc(const FilmGrainKernels<uint16_t> *dsp, quolt::Picture *out,
                            const quolt::Picture *in, uint8_t scaling[3][4096],
                            int16_t grain_lut[3][GRAIN_LUT_ROWS][GRAIN_WIDTH]);
void quolt_apply_grain_row_16bpc(const FilmGrainKernels<uint16_t> *dsp, quolt::Picture *out,
                                 const quolt::Picture *in, const uint8_t scaling[3][4096],
                                 const int16_t grain_lut[3][GRAIN_LUT_ROWS][GRAIN_WIDTH], int row);
void quolt_apply_grain_16bpc(const FilmGrainKernels<uint16_t> *dsp, quolt::Picture *out,
                             const quolt::Picture *in);

// The scaling table of `n` points (value, scaling) with strictly increasing
// values, for samples of `bits` bits (8, 10 or 12): 1 << bits entries. Values
// below the first point and from the last point on take that point's scaling;
// in between, the 8-bit table interpolates linearly, and above 8 bits each
// 8-bit entry is spread over 1 << (bits - 8) entries with the ones in between
// interpolated towards the next entry, rounded. No points: all zero.
void quolt_build_scaling_lut(const uint8_t points[][2], int n, int bits, uint8_t *scaling);

// Whether `in` is a picture the grain functions above can work on: its
// sequence header is present and agrees with its layout, its size is at least
// 1x1, its chroma planes exist unless it is 4:0:0, and every grain parameter
// lies in the range the bitstream can code (point counts, strictly increasing
// point values, shifts, lag, chroma multipliers and offsets).
int quolt_grain_picture_is_valid(const quolt::Picture *in);
