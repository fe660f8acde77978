// The palette cache of intra blocks: the above and left neighbours' palettes
// merged into the ascending list of colours a block may reuse (the above left
// out at the top of a 64-pixel row), for luma and U, with the reuse flags and
// new colours coded around it, the V colours, the colour-index maps, and the
// palettes and sizes a palette block leaves for its neighbours.
//
// Blocks of a key frame with screen content tools are decoded one at a time
// in the entropy pass, each from tile data of its own built with a small AV1
// arithmetic encoder over the AV1 text's default CDFs, reset before every
// block on both sides, so that only the neighbour state carries over from
// block to block. The symbols coded and the palettes and index maps expected
// come from a transcription of the AV1 text's palette_mode_info,
// get_palette_cache and palette_tokens. Each block's symbols run to the end
// of its colour-index maps, whose contexts are transcribed too; coefficients
// are not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdf.h"
#include "decode_block.h"
#include "decode_tile.h"
#include "frame_types.h"
#include "levels.h"
#include "msac.h"
#include "support/av1_text.h"
#include "support/decoder_fixture.h"
#include "support/records.h"
#include "support/symbol_encoder.h"
#include "tables.h"

namespace {

using quolt_test::Records;

// The frame: 32x80 pixels, 8 columns and 20 rows of 4x4 blocks, two rows of
// 64x64 superblocks (the second cut by the bottom edge).
constexpr int kWidth = 32, kHeight = 80, kMiCols = 8, kMiRows = 20;
constexpr int kStride = 32, kRows = 32; // map layout: one 128x128 unit

// A palette in 8-bit colours (scaled for other bit depths, see colour()).
struct Colours {
    int n;
    int c[8];
};

// A block with the palettes it is coded with; u and v count only where the
// block carries chroma, and v is coded as deltas or as plain values.
struct PaletteBlock {
    const char *name;
    int col, row, w4, h4; // 4x4 units
    Colours y, u, v;
    bool v_delta;
};

// The blocks in decoding order. The first superblock splits into 32x32
// quadrants, of which only the left two are inside the frame; each splits
// into four 16x16: A, B, C (four 16x4, C1 to C4) and D; E (two 16x8), F, G1
// and G2. The second superblock row holds T0 and T1. Where a block reuses
// colours, its comment names its neighbours (above, left) and the cache the
// AV1 text forms from them at 8 bits in 4:2:0 (in 4:4:4 the 16x4 blocks of
// even rows carry chroma too, and the U caches change with them).
const PaletteBlock kBlocks[] = {
    {"A", 0, 0, 4, 4, {3, {20, 60, 120}}, {3, {100, 100, 140}}, {3, {30, 90, 200}}, false},
    // Left A: Y cache 20 60 120 (120 not taken), U cache 100 140 (from 100
    // 100 140). V: 5, then 250 as the delta -11.
    {"B", 4, 0, 4, 4, {4, {20, 60, 75, 230}}, {2, {60, 140}}, {2, {5, 250}}, true},
    // Above A (in the 64-pixel row); no chroma at an even row in 4:2:0.
    {"C1", 0, 4, 4, 1, {5, {10, 60, 180, 181, 240}}, {2, {100, 170}}, {2, {7, 8}}, false},
    // Above C1: Y cache 10 60 180 181 240; U none in 4:2:0 (C1 has no
    // chroma), two equal U colours.
    {"C2", 0, 5, 4, 1, {3, {10, 35, 240}}, {3, {45, 45, 170}}, {3, {9, 9, 9}}, false},
    {"C3", 0, 6, 4, 1, {2, {0, 255}}, {0, {}}, {0, {}}, false},
    // V: 255, then 0 as the delta +1 (wrapping).
    {"C4", 0, 7, 4, 1, {2, {128, 129}}, {2, {200, 210}}, {2, {255, 0}}, true},
    // Above B, left C1 (row 4; rows 5 to 7 of the left column are C2 to
    // C4): Y cache 10 20 60 75 180 181 230 240 (the left's 10 lower than the
    // above's first, 60 in both, 240 above the above's last), 20 75 181
    // reused, 250 new; U cache 60 140 (left none).
    {"D", 4, 4, 4, 4, {4, {20, 75, 181, 250}}, {3, {60, 61, 62}}, {3, {1, 2, 3}}, false},
    // Above C4: the whole Y cache reused; U cache 200 210, 62 and 215 new.
    {"E1", 0, 8, 4, 2, {2, {128, 129}}, {4, {62, 200, 210, 215}}, {4, {100, 90, 110, 100}}, true},
    {"E2", 0, 10, 4, 2, {3, {3, 128, 200}}, {0, {}}, {0, {}}, false},
    // Above D, left E1: Y cache 20 75 128 129 181 250, full after 128 (no
    // flags for the last three); U cache 60 61 62 200 210 215 (62 in both).
    {"F", 4, 8, 4, 4, {2, {75, 128}}, {3, {61, 205, 255}}, {3, {0, 128, 255}}, false},
    // Above E2 (no U palette): eight colours, two reused.
    {"G1", 0, 12, 4, 4, {8, {3, 50, 200, 201, 202, 203, 204, 205}}, {2, {10, 20}}, {2, {40, 41}},
     false},
    // Above F, left G1: a Y cache of ten, U cache 10 20 61 205 255.
    {"G2", 4, 12, 4, 4, {3, {75, 205, 206}}, {2, {20, 255}}, {2, {60, 70}}, true},
    // At the top of the second 64-pixel row: the above (G1, G2) does not
    // count. T0 has no cache; T1 only T0's colours.
    {"T0", 0, 16, 4, 4, {2, {3, 50}}, {2, {10, 20}}, {2, {11, 12}}, false},
    {"T1", 4, 16, 4, 4, {3, {50, 75, 206}}, {2, {20, 255}}, {2, {13, 14}}, false},
};

// The colour-index map coded for plane type p of block `blk` at (r, c).
int target_index(const int blk, const int p, const int r, const int c, const int n) {
    return (r / 2 + c / 3 + blk + p) % n;
}

int floor_log2(unsigned x) {
    int n = 0;
    while (x > 1) x >>= 1, n++;
    return n;
}

// ---- the AV1 text's CDFs ------------------------------------------------------
// In the text's form: N cumulative values ending in 32768, then the counter.

struct TextCdfs {
    uint16_t skip[3][3];
    uint16_t y_mode[5][5][14];      // intra frames
    uint16_t uv_mode[13][15];       // chroma from luma allowed
    uint16_t has_palette_y[7][3][3];
    uint16_t has_palette_uv[2][3];
    uint16_t palette_size[2][7][8]; // Y, UV
    uint16_t color[2][7][5][9];     // Y, UV; palette size - 2; context
};

bool load_cdfs(TextCdfs *c, std::vector<int> *color_context) {
    const struct {
        const char *name;
        uint16_t *dst;
        size_t n;
    } tables[] = {
        {"Default_Skip_Cdf", &c->skip[0][0], 9},
        {"Default_Intra_Frame_Y_Mode_Cdf", &c->y_mode[0][0][0], 350},
        {"Default_Uv_Mode_Cfl_Allowed_Cdf", &c->uv_mode[0][0], 195},
        {"Default_Palette_Y_Mode_Cdf", &c->has_palette_y[0][0][0], 63},
        {"Default_Palette_Uv_Mode_Cdf", &c->has_palette_uv[0][0], 6},
        {"Default_Palette_Y_Size_Cdf", &c->palette_size[0][0][0], 56},
        {"Default_Palette_Uv_Size_Cdf", &c->palette_size[1][0][0], 56},
    };
    for (const auto &t : tables)
        if (!quolt_test_av1_cdf(t.name, t.dst, t.n)) return false;
    std::vector<int> v;
    for (int p = 0; p < 2; p++)
        for (int n = 2; n <= 8; n++) {
            char name[48];
            snprintf(name, sizeof(name), "Default_Palette_Size_%d_%s_Color_Cdf", n, p ? "Uv" : "Y");
            if (!quolt_test_av1_table(name, &v) || v.size() != (size_t)(5 * (n + 1))) return false;
            for (int ctx = 0; ctx < 5; ctx++)
                for (int i = 0; i <= n; i++)
                    c->color[p][n - 2][ctx][i] = (uint16_t)v[ctx * (n + 1) + i];
        }
    return quolt_test_av1_table("Palette_Color_Context", color_context) &&
           color_context->size() == 9;
}

using TextEncoder = quolt_test::TextCdfEncoder;

// ---- the AV1 text's palette syntax, transcribed -------------------------------

// The syntax of an intra frame's blocks over the AV1 text's arrays: block()
// codes a block's symbols up to the end of palette_tokens, choosing them so
// that the palettes come out as the block's table entry, and works out its
// palettes and index maps from them as the text does.
struct Av1Syntax {
    // Frame state.
    int BitDepth = 8, subsampling_x = 1, subsampling_y = 1;
    TextCdfs defaults, cdf;
    std::vector<int> Palette_Color_Context;
    uint8_t PaletteSizes[2][kMiRows][kMiCols] = {};
    uint16_t PaletteColors[2][kMiRows][kMiCols][8] = {};
    // Block state.
    TextEncoder *enc = nullptr;
    const PaletteBlock *blk = nullptr;
    int blk_index = 0;
    int MiRow = 0, MiCol = 0, bw4 = 0, bh4 = 0, HasChroma = 0, AvailU = 0, AvailL = 0;
    int PaletteSizeY = 0, PaletteSizeUV = 0;
    uint16_t palette_colors_y[8] = {}, palette_colors_u[8] = {}, palette_colors_v[8] = {};
    uint16_t PaletteCache[16] = {};
    uint8_t ColorMapY[64][64] = {}, ColorMapUV[64][64] = {};
    int ColorOrder[8] = {}, ColorContextHash = 0;

    // The table's 8-bit colour at BitDepth: the low bits repeat the top ones,
    // which keeps order and equality (255 becomes the largest value).
    int colour(const int c) const {
        const int s = BitDepth - 8;
        return (c << s) | (c >> (8 - s));
    }
    int Clip1(const int x) const { return std::clamp(x, 0, (1 << BitDepth) - 1); }
    static int CeilLog2(const int x) {
        if (x < 2) return 0;
        int i = 1, p = 2;
        while (p < x) i++, p <<= 1;
        return i;
    }

    void S(uint16_t *const c, const int N, const int v) { enc->encode(c, N, v); }
    void L(const int n, const unsigned v) {
        for (int i = n - 1; i >= 0; i--) {
            uint16_t c[3] = {1 << 14, 1 << 15, 0};
            enc->encode(c, 2, (int)((v >> i) & 1), false);
        }
    }
    void NS(const int n, const unsigned v) {
        const int w = floor_log2((unsigned)n) + 1;
        const unsigned m = (1u << w) - (unsigned)n;
        if (v < m) {
            L(w - 1, v);
        } else {
            L(w - 1, (v + m) >> 1);
            L(1, (v + m) & 1);
        }
    }

    int get_palette_cache(const int plane) {
        int aboveN = 0;
        if ((MiRow * 4) % 64) aboveN = PaletteSizes[plane][MiRow - 1][MiCol];
        int leftN = 0;
        if (AvailL) leftN = PaletteSizes[plane][MiRow][MiCol - 1];
        int aboveIdx = 0, leftIdx = 0, n = 0;
        while (aboveIdx < aboveN && leftIdx < leftN) {
            const int aboveC = PaletteColors[plane][MiRow - 1][MiCol][aboveIdx];
            const int leftC = PaletteColors[plane][MiRow][MiCol - 1][leftIdx];
            if (leftC < aboveC) {
                if (n == 0 || leftC != PaletteCache[n - 1]) PaletteCache[n++] = (uint16_t)leftC;
                leftIdx++;
            } else {
                if (n == 0 || aboveC != PaletteCache[n - 1]) PaletteCache[n++] = (uint16_t)aboveC;
                aboveIdx++;
                if (leftC == aboveC) leftIdx++;
            }
        }
        while (aboveIdx < aboveN) {
            const int val = PaletteColors[plane][MiRow - 1][MiCol][aboveIdx++];
            if (n == 0 || val != PaletteCache[n - 1]) PaletteCache[n++] = (uint16_t)val;
        }
        while (leftIdx < leftN) {
            const int val = PaletteColors[plane][MiRow][MiCol - 1][leftIdx++];
            if (n == 0 || val != PaletteCache[n - 1]) PaletteCache[n++] = (uint16_t)val;
        }
        return n;
    }

    // The colours of plane 0 (Y) or 1 (U) after the size, as palette_mode_info
    // reads them: the cache colours of `want` are reused, the others coded.
    void palette_colors(const int plane, const Colours &want, const int size, uint16_t *const out) {
        std::vector<int> rest;
        for (int i = 0; i < want.n; i++) rest.push_back(colour(want.c[i]));
        const int cacheN = get_palette_cache(plane);
        int idx = 0;
        for (int i = 0; i < cacheN && idx < size; i++) {
            const auto it = std::find(rest.begin(), rest.end(), (int)PaletteCache[i]);
            const int use_palette_color_cache = it != rest.end();
            L(1, (unsigned)use_palette_color_cache);
            if (use_palette_color_cache) {
                out[idx++] = PaletteCache[i];
                rest.erase(it);
            }
        }
        std::sort(rest.begin(), rest.end());
        if (idx < size) {
            out[idx++] = (uint16_t)rest[0];
            L(BitDepth, (unsigned)rest[0]);
        }
        if (idx < size) {
            // The fewest extra bits that code every step of the rest.
            const int minBits = BitDepth - 3;
            int extra = 0;
            for (; extra < 4; extra++) {
                int bits = minBits + extra, fits = 1;
                for (size_t k = 1; k < rest.size(); k++) {
                    const int delta = rest[k] - rest[k - 1] - (plane == 0);
                    fits &= delta >= 0 && delta < (1 << bits);
                    bits = std::min(bits, CeilLog2((1 << BitDepth) - rest[k] - (plane == 0)));
                }
                if (fits) break;
            }
            ASSERT_LT(extra, 4) << blk->name << ": plane " << plane << " colours cannot be coded";
            L(2, (unsigned)extra);
            int paletteBits = minBits + extra;
            for (size_t k = 1; idx < size; k++) {
                int palette_delta = rest[k] - out[idx - 1] - (plane == 0);
                L(paletteBits, (unsigned)palette_delta);
                if (plane == 0) palette_delta++;
                out[idx] = (uint16_t)Clip1(out[idx - 1] + palette_delta);
                const int range = (1 << BitDepth) - out[idx] - (plane == 0);
                paletteBits = std::min(paletteBits, CeilLog2(range));
                idx++;
            }
        }
        std::sort(out, out + size);
    }

    void palette_colors_v_syntax() {
        const Colours &want = blk->v;
        if (blk->v_delta) {
            L(1, 1);
            const int minBits = BitDepth - 4, maxVal = 1 << BitDepth;
            // Each step taken the short way round.
            std::vector<int> d;
            for (int i = 1; i < PaletteSizeUV; i++) {
                int s = (colour(want.c[i]) - colour(want.c[i - 1]) + maxVal) % maxVal;
                d.push_back(s > maxVal / 2 ? s - maxVal : s);
            }
            int extra = 0;
            while (extra < 4 && std::any_of(d.begin(), d.end(), [&](const int x) {
                       return std::abs(x) >= (1 << (minBits + extra));
                   }))
                extra++;
            ASSERT_LT(extra, 4) << blk->name << ": V colours cannot be coded as deltas";
            L(2, (unsigned)extra);
            const int paletteBits = minBits + extra;
            palette_colors_v[0] = (uint16_t)colour(want.c[0]);
            L(BitDepth, palette_colors_v[0]);
            for (int idx = 1; idx < PaletteSizeUV; idx++) {
                int palette_delta_v = std::abs(d[idx - 1]);
                L(paletteBits, (unsigned)palette_delta_v);
                if (palette_delta_v) {
                    L(1, d[idx - 1] < 0);
                    if (d[idx - 1] < 0) palette_delta_v = -palette_delta_v;
                }
                int val = palette_colors_v[idx - 1] + palette_delta_v;
                if (val < 0) val += maxVal;
                if (val >= maxVal) val -= maxVal;
                palette_colors_v[idx] = (uint16_t)Clip1(val);
            }
        } else {
            L(1, 0);
            for (int idx = 0; idx < PaletteSizeUV; idx++) {
                palette_colors_v[idx] = (uint16_t)colour(want.c[idx]);
                L(BitDepth, palette_colors_v[idx]);
            }
        }
    }

    void palette_mode_info() {
        const int bsizeCtx = floor_log2((unsigned)bw4) + floor_log2((unsigned)bh4) - 2;
        // YMode is DC_PRED.
        {
            const int ctx = (AvailU && PaletteSizes[0][MiRow - 1][MiCol] > 0) +
                            (AvailL && PaletteSizes[0][MiRow][MiCol - 1] > 0);
            const int has_palette_y = blk->y.n > 0;
            S(cdf.has_palette_y[bsizeCtx][ctx], 2, has_palette_y);
            if (has_palette_y) {
                S(cdf.palette_size[0][bsizeCtx], 7, blk->y.n - 2);
                PaletteSizeY = blk->y.n;
                palette_colors(0, blk->y, PaletteSizeY, palette_colors_y);
            }
        }
        // UVMode is DC_PRED.
        if (HasChroma) {
            const int has_palette_uv = blk->u.n > 0;
            S(cdf.has_palette_uv[PaletteSizeY > 0], 2, has_palette_uv);
            if (has_palette_uv) {
                S(cdf.palette_size[1][bsizeCtx], 7, blk->u.n - 2);
                PaletteSizeUV = blk->u.n;
                palette_colors(1, blk->u, PaletteSizeUV, palette_colors_u);
                palette_colors_v_syntax();
            }
        }
    }

    void get_palette_color_context(uint8_t (*const colorMap)[64], const int r, const int c,
                                   const int n) {
        int scores[8];
        for (int i = 0; i < 8; i++) {
            scores[i] = 0;
            ColorOrder[i] = i;
        }
        if (c > 0) scores[colorMap[r][c - 1]] += 2;
        if (r > 0 && c > 0) scores[colorMap[r - 1][c - 1]] += 1;
        if (r > 0) scores[colorMap[r - 1][c]] += 2;
        for (int i = 0; i < 3; i++) {
            int maxScore = scores[i], maxIdx = i;
            for (int j = i + 1; j < n; j++)
                if (scores[j] > maxScore) {
                    maxScore = scores[j];
                    maxIdx = j;
                }
            if (maxIdx != i) {
                maxScore = scores[maxIdx];
                const int maxColorOrder = ColorOrder[maxIdx];
                for (int k = maxIdx; k > i; k--) {
                    scores[k] = scores[k - 1];
                    ColorOrder[k] = ColorOrder[k - 1];
                }
                scores[i] = maxScore;
                ColorOrder[i] = maxColorOrder;
            }
        }
        static const int multipliers[3] = {1, 2, 2}; // Palette_Color_Hash_Multipliers
        ColorContextHash = 0;
        for (int i = 0; i < 3; i++) ColorContextHash += scores[i] * multipliers[i];
    }

    // One plane's part of palette_tokens, coding target_index().
    void color_map(const int plane, uint8_t (*const map)[64], const int n, const int blockWidth,
                   const int blockHeight, const int onscreenWidth, const int onscreenHeight) {
        map[0][0] = (uint8_t)target_index(blk_index, plane, 0, 0, n);
        NS(n, map[0][0]);
        for (int i = 1; i < onscreenHeight + onscreenWidth - 1; i++)
            for (int j = std::min(i, onscreenWidth - 1); j >= std::max(0, i - onscreenHeight + 1);
                 j--) {
                get_palette_color_context(map, i - j, j, n);
                const int want = target_index(blk_index, plane, i - j, j, n);
                int idx = 0;
                while (ColorOrder[idx] != want) idx++;
                S(cdf.color[plane][n - 2][Palette_Color_Context[ColorContextHash]], n, idx);
                map[i - j][j] = (uint8_t)ColorOrder[idx];
            }
        for (int i = 0; i < onscreenHeight; i++)
            for (int j = onscreenWidth; j < blockWidth; j++) map[i][j] = map[i][onscreenWidth - 1];
        for (int i = onscreenHeight; i < blockHeight; i++)
            for (int j = 0; j < blockWidth; j++) map[i][j] = map[onscreenHeight - 1][j];
    }

    void palette_tokens() {
        int blockHeight = bh4 * 4, blockWidth = bw4 * 4;
        int onscreenHeight = std::min(blockHeight, (kMiRows - MiRow) * 4);
        int onscreenWidth = std::min(blockWidth, (kMiCols - MiCol) * 4);
        if (PaletteSizeY)
            color_map(0, ColorMapY, PaletteSizeY, blockWidth, blockHeight, onscreenWidth,
                      onscreenHeight);
        if (PaletteSizeUV) {
            blockHeight >>= subsampling_y;
            blockWidth >>= subsampling_x;
            onscreenHeight >>= subsampling_y;
            onscreenWidth >>= subsampling_x;
            if (blockWidth < 4) blockWidth += 2, onscreenWidth += 2;
            if (blockHeight < 4) blockHeight += 2, onscreenHeight += 2;
            color_map(1, ColorMapUV, PaletteSizeUV, blockWidth, blockHeight, onscreenWidth,
                      onscreenHeight);
        }
    }

    // decode_block() of an intra frame up to palette_tokens(), then the
    // block's writes of PaletteSizes and PaletteColors.
    void block(const PaletteBlock &b, const int index, TextEncoder *const e) {
        enc = e;
        blk = &b;
        blk_index = index;
        cdf = defaults;
        MiRow = b.row;
        MiCol = b.col;
        bw4 = b.w4;
        bh4 = b.h4;
        if (bh4 == 1 && subsampling_y && (MiRow & 1) == 0)
            HasChroma = 0;
        else if (bw4 == 1 && subsampling_x && (MiCol & 1) == 0)
            HasChroma = 0;
        else
            HasChroma = 1;
        AvailU = MiRow > 0; // the frame is one tile
        AvailL = MiCol > 0;
        // intra_frame_mode_info(): no segmentation, skip 0 (every block codes
        // 0, so its context is 0), no CDEF bits, no deltas, no intra block
        // copy; every block is DC_PRED, so Intra_Mode_Context gives 0 above
        // and left; no angles for DC_PRED; chroma from luma is allowed (no
        // block is larger than 32x32), and UVMode is DC_PRED.
        S(cdf.skip[0], 2, 0);
        S(cdf.y_mode[0][0], 13, 0);
        if (HasChroma) S(cdf.uv_mode[0], 14, 0);
        PaletteSizeY = PaletteSizeUV = 0;
        palette_mode_info(); // every block is at least 8x8 and at most 64x64
        if (testing::Test::HasFatalFailure()) return;
        // filter_intra_mode_info(): filter intra is off in the sequence.
        palette_tokens();
        // read_block_tx_size(): TX_MODE_LARGEST codes nothing; the residual
        // follows (not coded).
        for (int y = 0; y < bh4; y++)
            for (int x = 0; x < bw4; x++) {
                PaletteSizes[0][MiRow + y][MiCol + x] = (uint8_t)PaletteSizeY;
                PaletteSizes[1][MiRow + y][MiCol + x] = (uint8_t)PaletteSizeUV;
                for (int i = 0; i < PaletteSizeY; i++)
                    PaletteColors[0][MiRow + y][MiCol + x][i] = palette_colors_y[i];
                for (int i = 0; i < PaletteSizeUV; i++)
                    PaletteColors[1][MiRow + y][MiCol + x][i] = palette_colors_u[i];
            }
    }
};

// ---- the library's block decoder on a hand-built key frame -------------------

// A key frame of kWidth x kHeight with screen content tools, in one tile,
// decoded in the entropy pass: the mode info kept in the block records, the
// palettes in the frame's palette store, the colour-index maps where the
// pass's cursor points (one block's worth, rewound for every block).
struct BlockDecoder {
    Records<FrameDecodeContext> f = quolt_test::zeroed_record<FrameDecodeContext>();
    Records<TileWorkerContext> t = quolt_test::zeroed_record<TileWorkerContext>();
    Records<TileDecodeState> ts = quolt_test::zeroed_record<TileDecodeState>();
    Records<NeighbourContext> above = quolt_test::zeroed_record<NeighbourContext>();
    Records<LoopFilterMasks> lf = quolt_test::zeroed_record<LoopFilterMasks>();
    Records<BlockRecord[]> records = quolt_test::zeroed_array<BlockRecord>(kStride * kRows);
    std::vector<uint16_t> palettes = std::vector<uint16_t>((size_t)kStride * kRows * 24);
    std::vector<uint8_t> indices = std::vector<uint8_t>(2 * 64 * 64);
    quolt::SequenceHeader seq;
    quolt::FrameHeader hdr;
    int8_t cdef_index[4];
    std::vector<uint8_t> data;
    int sb_row = -1;

    BlockDecoder(const int bpc, const int layout) {
        memset((void *)&seq, 0, sizeof(seq));
        memset((void *)&hdr, 0, sizeof(hdr));
        seq.chroma_layout =
            layout == LAYOUT_I444 ? QUOLT_CHROMA_LAYOUT_444 : QUOLT_CHROMA_LAYOUT_420;
        seq.high_bitdepth_level = (bpc - 8) >> 1;
        hdr.frame_type = quolt::QUOLT_FRAME_TYPE_KEY;
        hdr.frame_width[0] = hdr.frame_width[1] = kWidth;
        hdr.frame_height = kHeight;
        hdr.allow_screen_content_tools = 1;
        hdr.quant_params.base_q_idx = 100;
        hdr.tx_mode = 1; // the largest transform

        FrameDecodeContext *const fc = f.get();
        fc->seq_hdr = &seq;
        fc->frame_hdr = &hdr;
        fc->cur.chroma_layout = layout;
        fc->cur.bpc = bpc;
        fc->frame_w4 = kWidth >> 2;
        fc->frame_h4 = kHeight >> 2;
        fc->frame_bw = kMiCols;
        fc->frame_bh = kMiRows;
        fc->map_stride = kStride;
        fc->sb128w = 1;
        fc->sb128h = 1;
        fc->sb_shift = 4;
        fc->sb_step = 16;
        fc->sb_rows = 2;
        fc->block_records = records.get();
        fc->palette_colors = (uint16_t(*)[3][8])palettes.data();
        fc->recon.read_coef_blocks = quolt_test::no_coefficients;

        TileDecodeState *const tile = ts.get();
        tile->col_end = kMiCols;
        tile->row_end = kMiRows;
        tile->last_qidx = hdr.quant_params.base_q_idx;

        TileWorkerContext *const w = t.get();
        w->frame = fc;
        w->tile = tile;
        w->above_ctx = above.get();
        w->lf_mask = lf.get();
        w->cdef_index = cdef_index;
        w->pass = 1;
        // The tile start of an intra frame.
        quolt_reset_neighbour_context(above.get(), 1);
        memset(above->mode, 0, sizeof(above->mode));
        memset(above->intra, 1, sizeof(above->intra));
    }

    // The start of a superblock row: the left context and left chroma
    // palette sizes afresh, CDEF indices unread.
    void start_sb_row() {
        TileWorkerContext *const w = t.get();
        quolt_reset_neighbour_context(&w->left_ctx, 1);
        memset(w->left_ctx.mode, 0, sizeof(w->left_ctx.mode));
        memset(w->left_ctx.intra, 1, sizeof(w->left_ctx.intra));
        memset(w->left_ctx.chroma_mode, 0, sizeof(w->left_ctx.chroma_mode));
        memset(w->chroma_palette_size[1], 0, sizeof(w->chroma_palette_size[1]));
        memset(cdef_index, -1, sizeof(cdef_index));
    }

    const BlockRecord &decode(const PaletteBlock &blk, std::vector<uint8_t> bytes) {
        TileWorkerContext *const w = t.get();
        if (blk.row >> 4 != sb_row) {
            sb_row = blk.row >> 4;
            start_sb_row();
        }
        data = std::move(bytes);
        w->bx = blk.col;
        w->by = blk.row;
        quolt_cdf_init_default(&ts->cdf, quolt_cdf_qcat(hdr.quant_params.base_q_idx));
        quolt_msac_init(&ts->msac, data.data(), data.size(), 0);
        ts->frame_thread[1].palette_index = indices.data();
        // Every block is a 16x16 or a part of one split horizontally.
        const int kind = blk.w4 == blk.h4       ? PARTITION_NONE
                         : blk.w4 == 2 * blk.h4 ? PARTITION_H
                                                : PARTITION_H4;
        EXPECT_EQ(quolt_decode_block(w, BL_16X16, quolt_test::block_size_of(blk.w4, blk.h4), kind, 0), 0);
        return records[(size_t)blk.row * kStride + blk.col];
    }
};

// One map of the decoder (rows of `stride` bytes) against the AV1 text's.
void expect_map(const uint8_t *lib, const int stride, const int rows,
                const uint8_t (*text)[64], const char *what) {
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < stride; c++)
            if (lib[r * stride + c] != text[r][c]) {
                ADD_FAILURE() << what << "[ " << r << " ][ " << c << " ] is "
                              << (int)lib[r * stride + c] << ", the AV1 text gives "
                              << (int)text[r][c];
                return;
            }
}

// The first n colours of a palette of the decoder against the AV1 text's.
void expect_colours(const uint16_t *lib, const uint16_t *text, const int n, const char *what) {
    for (int i = 0; i < n; i++)
        EXPECT_EQ((int)lib[i], (int)text[i]) << what << "[ " << i << " ]";
}

struct Config {
    const char *what;
    int bpc, layout;
};

const Config kConfigs[] = {
    {"8-bit 4:2:0", 8, LAYOUT_I420},
    {"8-bit 4:4:4", 8, LAYOUT_I444},
    {"10-bit 4:2:0", 10, LAYOUT_I420},
};

} // namespace

// Each block's palettes (sizes, the Y, U and V colours in the block record
// and the frame's palette store), its colour-index maps and the palette
// sizes and colours it leaves in the above and left neighbour state, against
// the AV1 text, for blocks whose above and left neighbours both have
// palettes (with the left column's rows holding different ones), and at the
// top of a 64-pixel row, where the text ignores the above.
TEST(PaletteCache, MergesTheAboveAndLeftPalettesAsTheAv1Text) {
    QUOLT_REQUIRE_AV1_TEXT();
    TextCdfs defaults;
    std::vector<int> color_context;
    ASSERT_TRUE(load_cdfs(&defaults, &color_context))
        << "skip, mode and palette CDFs and Palette_Color_Context of the AV1 text";
    for (const Config &cfg : kConfigs) {
        Av1Syntax m;
        m.defaults = defaults;
        m.Palette_Color_Context = color_context;
        m.BitDepth = cfg.bpc;
        m.subsampling_x = m.subsampling_y = cfg.layout == LAYOUT_I420;
        BlockDecoder d(cfg.bpc, cfg.layout);
        for (int bi = 0; bi < (int)(sizeof(kBlocks) / sizeof(kBlocks[0])); bi++) {
            const PaletteBlock &blk = kBlocks[bi];
            SCOPED_TRACE(testing::Message() << cfg.what << ", block " << blk.name << " ("
                                            << blk.w4 * 4 << "x" << blk.h4 * 4 << " at 4x4 column "
                                            << blk.col << ", row " << blk.row << ")");
            TextEncoder e;
            m.block(blk, bi, &e);
            ASSERT_FALSE(HasFatalFailure());
            // The case table's palettes are what the syntax gives.
            ASSERT_EQ(m.PaletteSizeY, blk.y.n);
            for (int i = 0; i < blk.y.n; i++)
                ASSERT_EQ(m.palette_colors_y[i], m.colour(blk.y.c[i])) << "the case table's Y";
            ASSERT_EQ(m.PaletteSizeUV, m.HasChroma ? blk.u.n : 0);
            for (int i = 0; i < m.PaletteSizeUV; i++) {
                ASSERT_EQ(m.palette_colors_u[i], m.colour(blk.u.c[i])) << "the case table's U";
                ASSERT_EQ(m.palette_colors_v[i], m.colour(blk.v.c[i])) << "the case table's V";
            }

            const BlockRecord &b = d.decode(blk, e.finish(64));
            EXPECT_EQ((int)b.intra, 1);
            EXPECT_EQ((int)b.y_mode, 0) << "YMode";
            EXPECT_EQ((int)b.palette_size[0], m.PaletteSizeY) << "PaletteSizeY";
            EXPECT_EQ((int)b.palette_size[1], m.PaletteSizeUV) << "PaletteSizeUV";
            const uint16_t(*const pal)[8] = frame_palette_entry(d.f.get(), blk.col, blk.row);
            expect_colours(pal[0], m.palette_colors_y, m.PaletteSizeY, "palette_colors_y");
            expect_colours(pal[1], m.palette_colors_u, m.PaletteSizeUV, "palette_colors_u");
            expect_colours(pal[2], m.palette_colors_v, m.PaletteSizeUV, "palette_colors_v");
            if (HasFailure()) return;

            // The index maps: luma, then chroma, where the cursor points.
            const int ss_x = m.subsampling_x, ss_y = m.subsampling_y;
            const int cbw4 = (blk.w4 + ss_x) >> ss_x, cbh4 = (blk.h4 + ss_y) >> ss_y;
            const uint8_t *map = d.indices.data();
            if (m.PaletteSizeY) {
                expect_map(map, 4 * blk.w4, 4 * blk.h4, m.ColorMapY, "ColorMapY");
                map += blk.w4 * blk.h4 * 16;
            }
            if (m.PaletteSizeUV) {
                expect_map(map, 4 * cbw4, 4 * cbh4, m.ColorMapUV, "ColorMapUV");
                map += cbw4 * cbh4 * 16;
            }
            EXPECT_EQ(d.ts->frame_thread[1].palette_index, map) << "index cursor";

            // What the block leaves for the blocks below and to the right:
            // the AV1 text's arrays along its bottom row and right column.
            const TileWorkerContext &w = *d.t;
            const int last_row = blk.row + blk.h4 - 1, last_col = blk.col + blk.w4 - 1;
            for (int x = 0; x < blk.w4; x++) {
                const int c = blk.col + x;
                SCOPED_TRACE(testing::Message() << "above state at 4x4 column " << c);
                const int ny = m.PaletteSizes[0][last_row][c];
                const int nuv = m.PaletteSizes[1][last_row][c];
                const uint16_t(*const colours)[8] = w.neighbour_palette[0][c & 31];
                EXPECT_EQ((int)d.above->palette_size[c & 31], ny) << "luma palette size";
                EXPECT_EQ((int)w.chroma_palette_size[0][c & 31], nuv) << "chroma palette size";
                expect_colours(colours[0], m.PaletteColors[0][last_row][c], ny,
                               "PaletteColors[ 0 ]");
                expect_colours(colours[1], m.PaletteColors[1][last_row][c], nuv,
                               "PaletteColors[ 1 ]");
            }
            for (int y = 0; y < blk.h4; y++) {
                const int r = blk.row + y;
                SCOPED_TRACE(testing::Message() << "left state at 4x4 row " << r);
                const int ny = m.PaletteSizes[0][r][last_col];
                const int nuv = m.PaletteSizes[1][r][last_col];
                const uint16_t(*const colours)[8] = w.neighbour_palette[1][r & 31];
                EXPECT_EQ((int)w.left_ctx.palette_size[r & 31], ny) << "luma palette size";
                EXPECT_EQ((int)w.chroma_palette_size[1][r & 31], nuv) << "chroma palette size";
                expect_colours(colours[0], m.PaletteColors[0][r][last_col], ny,
                               "PaletteColors[ 0 ]");
                expect_colours(colours[1], m.PaletteColors[1][r][last_col], nuv,
                               "PaletteColors[ 1 ]");
            }
            if (HasFailure()) return;
        }
    }
}
