/*
 * Builds the blending masks for wedge and inter-intra prediction in static buffers, and the tables
 * through which they are looked up by block shape. quolt_init_wedge_masks draws six 64x64 edge
 * templates, cuts a window out of them for each size and wedge, derives the chroma masks and fills
 * the pointer table as it goes. quolt_init_interintra_masks only fills buffers, because its table
 * is constant and already holds their addresses. The two do not depend on each other, but each
 * must have run before its masks are read.
 */
#include "wedge.h"

#include <cstring>

#include "wedge_data.h"

// Indexed by block shape, layout (0 full size, 1 4:2:2, 2 4:2:0), rounding variant and wedge
// number. Shapes without wedge masks keep null pointers.
const uint8_t *quolt_wedge_masks[N_BS_SIZES][3][2][16];

// ---- wedge masks ---------------------------------------------------------------

enum { WEDGE_HORIZONTAL, WEDGE_VERTICAL, WEDGE_OBLIQUE27, WEDGE_OBLIQUE63, WEDGE_OBLIQUE117, WEDGE_OBLIQUE153 };

// Per wedge size: 32 full-resolution masks (16 cuts, then their inversions),
// 32 masks of 4:2:2 and 32 of 4:2:0 chroma (half 0, then half 1).
#define WEDGE_STORAGE(w, h)                                                 \
    alignas(16) static uint8_t wedge_full_##w##x##h[32 * w * h];            \
    alignas(16) static uint8_t wedge_i422_##w##x##h[32 * (w / 2) * h];      \
    alignas(16) static uint8_t wedge_i420_##w##x##h[32 * (w / 2) * (h / 2)];
// Each size here needs a matching BUILD line in quolt_init_wedge_masks. For 32x32 the three
// buffers take 32768, 16384 and 8192 bytes.
WEDGE_STORAGE(32, 32)
WEDGE_STORAGE(32, 16)
WEDGE_STORAGE(32, 8)
WEDGE_STORAGE(16, 32)
WEDGE_STORAGE(16, 16)
WEDGE_STORAGE(16, 8)
WEDGE_STORAGE(8, 32)
WEDGE_STORAGE(8, 16)
WEDGE_STORAGE(8, 8)
#undef WEDGE_STORAGE

// c - 4 zeros, the transition, then 64s (c in 4..60).
static void fill_master_line(uint8_t *row, const uint8_t *transition, int centre) {
    // The three parts add up to 64 bytes: centre 32 gives 28 zeros, 8 transition bytes and 28
    // bytes of 64. A centre outside the range would make one of the lengths negative.
    memset(row, 0, centre - 4);
    memcpy(row + centre - 4, transition, 8);
    memset(row + centre + 4, 64, 60 - centre);
}

// Averages 2 samples, or 4 with ss_ver, into a packed mask of width w / 2. Halves round up when
// rounding is 0 and down when it is 1: 10 and 11 give 11 or 10. So a mask made with one value and
// its inversion made with the other still add up to 64 (11 and 53).
static void subsample_mask(uint8_t *dst, const uint8_t *src, int rounding, int w, int h, int ss_ver) {
    const int ow = w >> 1;
    for (int y = 0; y < h; y += 1 + ss_ver, src += w << ss_ver) {
        for (int x = 0; x < ow; x++) {
            int sum = src[2 * x] + src[2 * x + 1] + 1;
            // The second + 1 raises the rounding term to 2, half of the divisor 4.
            if (ss_ver) sum += src[w + 2 * x] + src[w + 2 * x + 1] + 1;
            *dst++ = (uint8_t)((sum - rounding) >> (1 + ss_ver));
        }
    }
}

// Fills the buffers of one size in two passes: first the 16 wedges and their inversions, then the
// chroma masks and pointers, which are derived from those.
static void build_wedge_masks_for_size(uint8_t *full, int w, int h, int shape, const uint8_t (*templates)[64][64],
                                       const uint8_t (*codebook)[3], uint8_t *i422, uint8_t *i420, unsigned signs) {
    const int sz = w * h;
    for (int n = 0; n < 16; n++) {
        const uint8_t *cb = codebook[n];
        // Places the template's centre at cb[1] eighths of the width and cb[2] eighths of the
        // height. For w = 32 and cb[1] = 4, x0 is 16, so the window covers columns 16 to 47 and
        // the centre falls on column 16 of the block.
        const int x0 = 32 - ((w * cb[1]) >> 3), y0 = 32 - ((h * cb[2]) >> 3);
        uint8_t *k = full + n * sz, *inv = full + (16 + n) * sz;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                k[y * w + x] = templates[cb[0]][y0 + y][x0 + x];
                inv[y * w + x] = (uint8_t)(64 - k[y * w + x]);
            }
    }
    const int sz422 = sz >> 1, sz420 = sz >> 2;
    for (int n = 0; n < 16; n++) {
        // A set bit makes the inverted mask the base one for this wedge, for luma and chroma
        // alike.
        const unsigned s = (signs >> n) & 1;
        const uint8_t *luma = full + (s ? 16 + n : n) * sz;
        // Full-size masks are not averaged, so both variants share one pointer.
        quolt_wedge_masks[shape][0][0][n] = luma;
        quolt_wedge_masks[shape][0][1][n] = luma;
        for (int r = 0; r < 2; r++) {
            // r selects the rounding and the table entry; s only swaps the half of the buffer
            // used. For 8x8, n = 3 and s = 1, r = 0 is stored at (16 + 3) * 32 = 608.
            uint8_t *m422 = i422 + ((r ^ s) * 16 + n) * sz422;
            uint8_t *m420 = i420 + ((r ^ s) * 16 + n) * sz420;
            subsample_mask(m422, luma, r, w, h, 0);
            subsample_mask(m420, luma, r, w, h, 1);
            quolt_wedge_masks[shape][1][r][n] = m422;
            quolt_wedge_masks[shape][2][r][n] = m420;
        }
    }
}

void quolt_init_wedge_masks() {
    uint8_t templates[6][64][64];
    const uint8_t *odd = wedge_master_transitions[0], *even = wedge_master_transitions[1];
    for (int y = 0; y < 64; y++) fill_master_line(templates[WEDGE_VERTICAL][y], wedge_master_transitions[2], 32);
    // The edge moves left one column every two rows, from 48 in row 0 to 16 in row 63. Rows 1 and
    // 2 both have centre 47 but use different transitions, which supplies the half-column step
    // between them.
    for (int k = 0; k < 32; k++) {
        fill_master_line(templates[WEDGE_OBLIQUE63][2 * k], even, 48 - k);
        fill_master_line(templates[WEDGE_OBLIQUE63][2 * k + 1], odd, 47 - k);
    }
    // The other directions are transposes or mirror images of the two templates drawn above, which
    // must be complete by now.
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            templates[WEDGE_OBLIQUE27][y][x] = templates[WEDGE_OBLIQUE63][x][y];
            templates[WEDGE_HORIZONTAL][y][x] = templates[WEDGE_VERTICAL][x][y];
            templates[WEDGE_OBLIQUE117][y][x] = templates[WEDGE_OBLIQUE63][y][63 - x];
        }
    // Needs its own loop: it mirrors WEDGE_OBLIQUE27, and in the loop above column 63 - x of the
    // row would not be written yet for x below 32.
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) templates[WEDGE_OBLIQUE153][y][x] = templates[WEDGE_OBLIQUE27][y][63 - x];

    // Codebooks of the data: [0] taller than wide, [1] wider than tall, [2] square.
    const uint8_t (*tall)[3] = wedge_codebook[0], (*wide)[3] = wedge_codebook[1], (*square)[3] = wedge_codebook[2];
// Pasting w and h into the names keeps buffers, shape and dimensions in step; cb and i must be
// matched to the size by hand.
#define BUILD(w, h, cb, i)                                                                                  \
    build_wedge_masks_for_size(wedge_full_##w##x##h, w, h, BS_##w##x##h, templates, cb, wedge_i422_##w##x##h, \
                               wedge_i420_##w##x##h, wedge_signs[i])
    BUILD(32, 32, square, 0);
    BUILD(32, 16, wide, 1);
    BUILD(32, 8, wide, 2);
    BUILD(16, 32, tall, 3);
    BUILD(16, 16, square, 4);
    BUILD(16, 8, wide, 5);
    BUILD(8, 32, tall, 6);
    BUILD(8, 16, tall, 7);
    BUILD(8, 8, square, 8);
#undef BUILD
}

// ---- inter-intra masks ----------------------------------------------------------

alignas(16) static uint8_t ii_dc_mask[32 * 32];
// There is no DC buffer per size: that mask is constant, so the one 32x32 buffer serves them all.
#define II_STORAGE(w, h)                                       \
    alignas(16) static uint8_t ii_v_mask_##w##x##h[w * h];     \
    alignas(16) static uint8_t ii_h_mask_##w##x##h[w * h];     \
    alignas(16) static uint8_t ii_smooth_mask_##w##x##h[w * h];
II_STORAGE(32, 32)
II_STORAGE(16, 32)
II_STORAGE(16, 16)
II_STORAGE(8, 32)
II_STORAGE(8, 16)
II_STORAGE(8, 8)
II_STORAGE(4, 16)
II_STORAGE(4, 8)
II_STORAGE(4, 4)
#undef II_STORAGE

#define II_SET(w, h) { ii_dc_mask, ii_v_mask_##w##x##h, ii_h_mask_##w##x##h, ii_smooth_mask_##w##x##h }
#define II_NONE { {}, {}, {} }
// By BlockShape, largest first; positional, as each row is one BlockShape.
const uint8_t *const quolt_ii_masks[N_BS_SIZES][3][N_INTER_INTRA_PRED_MODES] = {
    II_NONE, II_NONE, II_NONE, II_NONE, II_NONE, II_NONE, II_NONE,  // 128x128 .. 32x64
    { II_SET(32, 32), II_SET(16, 32), II_SET(16, 16) },             // 32x32
    { II_SET(32, 32), II_SET(16, 16), II_SET(16, 16) },             // 32x16
    II_NONE, II_NONE,                                               // 32x8, 16x64
    { II_SET(16, 32), II_SET(8, 32), II_SET(8, 16) },               // 16x32
    { II_SET(16, 16), II_SET(8, 16), II_SET(8, 8) },                // 16x16
    { II_SET(16, 16), II_SET(8, 8), II_SET(8, 8) },                 // 16x8
    II_NONE, II_NONE,                                               // 16x4, 8x32
    { II_SET(8, 16), II_SET(4, 16), II_SET(4, 8) },                 // 8x16
    { II_SET(8, 8), II_SET(4, 8), II_SET(4, 4) },                   // 8x8
    II_NONE, II_NONE, II_NONE, II_NONE,                             // 8x4 .. 4x4
};
// The table's rows are positional, so a change in the BlockShape order would silently attach masks
// to the wrong shapes. Blocks wider than tall use the square mask of their width and need just its
// first rows.
static_assert(BS_32x32 == 7 && BS_16x32 == 11 && BS_8x16 == 16 && N_BS_SIZES == 22, "row order");
#undef II_NONE
#undef II_SET

// v fades down the rows, h along the columns, and smooth follows the nearer of the top and left
// edges. With step 4, the sample at x = 5, y = 2 takes weights 8, 20 and 8.
static void build_ii_masks_for_size(uint8_t *v, uint8_t *h, uint8_t *smooth, int w, int hgt, int step) {
    for (int y = 0; y < hgt; y++)
        for (int x = 0; x < w; x++) {
            v[y * w + x] = ii_weights[y * step];
            h[y * w + x] = ii_weights[x * step];
            smooth[y * w + x] = ii_weights[(x < y ? x : y) * step];
        }
}

void quolt_init_interintra_masks() {
    memset(ii_dc_mask, 32, sizeof(ii_dc_mask));
#define BUILD(w, h, step) build_ii_masks_for_size(ii_v_mask_##w##x##h, ii_h_mask_##w##x##h, ii_smooth_mask_##w##x##h, w, h, step)
    // The step is 32 divided by the longer side, so each size spans the same weight curve: 16x16
    // reads entries 0, 2, up to 30, and 4x4 reads 0, 8, 16 and 24.
    BUILD(32, 32, 1);
    BUILD(16, 32, 1);
    BUILD(16, 16, 2);
    BUILD(8, 32, 1);
    BUILD(8, 16, 2);
    BUILD(8, 8, 4);
    BUILD(4, 16, 2);
    BUILD(4, 8, 4);
    BUILD(4, 4, 8);
#undef BUILD
}
