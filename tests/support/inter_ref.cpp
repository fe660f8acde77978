// The AV1 inter prediction process for the tests (see inter_ref.h).
#include "inter_ref.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "av1_text.h"

namespace quolt_test {

// Supplies the tests with prediction values worked out step by step in 64-bit arithmetic, to
// compare other prediction code against. The filter and division tables are parsed from the
// reference text once and kept in a static that the functions below read, so a caller has to see
// ok set before trusting a result. Translation goes through block_inter_prediction; warping goes
// through block_warp, which takes its shear from setup_shear and its sample positions from
// warp_position. Both filter horizontally into a taller intermediate array, then vertically, with
// the shifts from rounding_variables.
bool load_av1_table(const char *name, int *out, const size_t n) {
    std::vector<int> v;
    if (!quolt_test_av1_table(name, &v) || v.size() != n) return false;
    std::copy(v.begin(), v.end(), out);
    return true;
}

const InterRefTables &inter_ref_tables() {
    static InterRefTables t;
    static bool loaded = false;
    if (loaded) return t;
    // Set before the attempt, so a missing or unreadable table is not retried on later calls; ok
    // stays false and the static's unread tables stay zero.
    loaded = true;
    if (!quolt_test_av1_text_available()) return t;
    bool ok = load_av1_table("Subpel_Filters", &t.subpel[0][0][0], 6 * 16 * 8) &&
              load_av1_table("Warped_Filters", &t.warped[0][0], 193 * 8) &&
              load_av1_table("Div_Lut", t.div_lut, 257);
    // Lengths 2, 4, 8, 16 and 32 land in the row of their own number; the other rows stay zero.
    // The first failed load ends the loop.
    for (int len = 2; ok && len <= 32; len <<= 1)
        ok = load_av1_table(("Obmc_Mask_" + std::to_string(len)).c_str(), t.obmc[len], (size_t)len);
    t.ok = ok;
    return t;
}

namespace av1 {

// The two filter passes gain 14 bits, and InterPostRound is what they leave for the caller to
// remove. At 8 bits a compound block shifts by 3 + 7 and leaves 4, a single one by 3 + 11 and
// leaves 0; at 12 bits these become 5 + 7 leaving 2, and 5 + 9 leaving 0.
Rounding rounding_variables(const int isCompound, const int BitDepth) {
    Rounding r;
    r.InterRound0 = 3;
    r.InterRound1 = isCompound ? 7 : 11;
    if (BitDepth == 12) r.InterRound0 += 2;
    if (BitDepth == 12 && !isCompound) r.InterRound1 -= 2;
    r.InterPostRound = 2 * 7 - (r.InterRound0 + r.InterRound1);
    return r;
}

std::vector<int64_t> block_inter_prediction(const Plane &ref, const int64_t x, const int64_t y,
                                            const int xStep, const int yStep, const int w,
                                            const int h, const int interpFilterIn[2],
                                            const Rounding &rv) {
    const auto &F = inter_ref_tables().subpel;
    // The 1023 allows for the largest fraction y can have, and the 8 for the vertical taps. With h
    // = 8 and yStep = 1024 this is (7168 + 1023 >> 10) + 8 = 15 rows.
    const int intermediateHeight = (int)((((int64_t)(h - 1) * yStep + (1 << 10) - 1) >> 10) + 8);
    std::vector<int64_t> intermediate((size_t)intermediateHeight * w), pred((size_t)w * h);
    int interpFilter = interpFilterIn[1];
    // Narrow blocks switch to the short filters in table rows 4 and 5; bilinear (3) keeps its row.
    // The vertical pass makes the same choice from h, so a 4x16 block may use a short filter in
    // one direction alone.
    if (w <= 4) {
        if (interpFilter == 0 || interpFilter == 2) interpFilter = 4;
        else if (interpFilter == 1) interpFilter = 5;
    }
    for (int r = 0; r < intermediateHeight; r++)
        for (int c = 0; c < w; c++) {
            int64_t s = 0;
            // Positions count 1/1024 samples: the bits from 10 up pick the sample and bits 6 to 9
            // one of 16 filter phases. Tap 3 sits on the integer position, and ref.at repeats edge
            // samples for taps outside the plane.
            const int64_t p = x + (int64_t)xStep * c;
            for (int t = 0; t < 8; t++)
                s += F[interpFilter][(p >> 6) & 15][t] *
                     ref.at((y >> 10) + r - 3, (p >> 10) + t - 3);
            intermediate[(size_t)r * w + c] = Round2(s, rv.InterRound0);
        }
    interpFilter = interpFilterIn[0];
    if (h <= 4) {
        if (interpFilter == 0 || interpFilter == 2) interpFilter = 4;
        else if (interpFilter == 1) interpFilter = 5;
    }
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            int64_t s = 0;
            // Just the fraction of y is kept, since row 0 of intermediate already lies 3 rows
            // above the block's integer row; hence no -3 in the row index below.
            const int64_t p = (y & 1023) + (int64_t)yStep * r;
            for (int t = 0; t < 8; t++)
                s += F[interpFilter][(p >> 6) & 15][t] *
                     intermediate[(size_t)((p >> 10) + t) * w + c];
            pred[(size_t)r * w + c] = Round2(s, rv.InterRound1);
        }
    return pred;
}

// Gives 1 / d as divFactor / 2^divShift. For d = 65536, n is 16, the index is 0 and the shift is
// 30. d must not be 0, which would make the index negative.
void resolve_divisor(const int64_t d, int *divShift, int64_t *divFactor) {
    const int *const Div_Lut = inter_ref_tables().div_lut;
    const int DIV_LUT_BITS = 8, DIV_LUT_PREC_BITS = 14;
    const int n = FloorLog2((uint64_t)(d < 0 ? -d : d));
    const int64_t e = (d < 0 ? -d : d) - ((int64_t)1 << n);
    // Rounding can carry the index up to 256, as for d = 1023 (n = 9, e = 511), so the table needs
    // 257 entries.
    const int64_t f = n > DIV_LUT_BITS ? Round2(e, n - DIV_LUT_BITS) : e << (DIV_LUT_BITS - n);
    *divShift = n + DIV_LUT_PREC_BITS;
    *divFactor = d < 0 ? -Div_Lut[f] : Div_Lut[f];
}

// Splits the affine matrix into a horizontal shear (alpha, beta) and a vertical one (gamma,
// delta), whose terms divide by warpParams[2]; that entry must therefore be nonzero.
Shear setup_shear(const int64_t warpParams[6]) {
    const int WARPEDMODEL_PREC_BITS = 16, WARP_PARAM_REDUCE_BITS = 6;
    const int64_t alpha0 = Clip3(-32768, 32767, warpParams[2] - (1 << WARPEDMODEL_PREC_BITS));
    const int64_t beta0 = Clip3(-32768, 32767, warpParams[3]);
    int divShift;
    int64_t divFactor;
    resolve_divisor(warpParams[2], &divShift, &divFactor);
    const int64_t v = warpParams[4] << WARPEDMODEL_PREC_BITS;
    const int64_t gamma0 = Clip3(-32768, 32767, Round2Signed(v * divFactor, divShift));
    const int64_t w = warpParams[3] * warpParams[4];
    const int64_t delta0 = Clip3(-32768, 32767,
                                 warpParams[5] - Round2Signed(w * divFactor, divShift) -
                                     (1 << WARPEDMODEL_PREC_BITS));
    Shear s;
    // Rounds to a multiple of 64, so 100 becomes 128. Round2Signed treats both signs alike.
    s.alpha = (int)(Round2Signed(alpha0, WARP_PARAM_REDUCE_BITS) * (1 << WARP_PARAM_REDUCE_BITS));
    s.beta = (int)(Round2Signed(beta0, WARP_PARAM_REDUCE_BITS) * (1 << WARP_PARAM_REDUCE_BITS));
    s.gamma = (int)(Round2Signed(gamma0, WARP_PARAM_REDUCE_BITS) * (1 << WARP_PARAM_REDUCE_BITS));
    s.delta = (int)(Round2Signed(delta0, WARP_PARAM_REDUCE_BITS) * (1 << WARP_PARAM_REDUCE_BITS));
    s.warpValid = 1;
    // These limits keep the filter index of block_warp within 0..192: offsets from the section
    // centre reach 4 columns and 7 rows in the first pass, 4 and 4 in the second. block_warp does
    // not test warpValid itself.
    if (4 * std::abs(s.alpha) + 7 * std::abs(s.beta) >= (1 << WARPEDMODEL_PREC_BITS)) s.warpValid = 0;
    if (4 * std::abs(s.gamma) + 4 * std::abs(s.delta) >= (1 << WARPEDMODEL_PREC_BITS)) s.warpValid = 0;
    return s;
}

WarpPosition warp_position(const int64_t warpParams[6], const int x, const int y, const int i8,
                           const int j8, const int subX, const int subY) {
    const int WARPEDMODEL_PREC_BITS = 16;
    // The model works in luma units, so the section's centre is scaled up, warped and scaled back.
    // With an identity matrix, x = 16, j8 = 1 and subX = 1, srcX is 28 << 1 = 56 and ix4 comes
    // back as 28.
    const int64_t srcX = (int64_t)(x + j8 * 8 + 4) << subX;
    const int64_t srcY = (int64_t)(y + i8 * 8 + 4) << subY;
    const int64_t dstX = warpParams[2] * srcX + warpParams[3] * srcY + warpParams[0];
    const int64_t dstY = warpParams[4] * srcX + warpParams[5] * srcY + warpParams[1];
    const int64_t x4 = dstX >> subX;
    const int64_t y4 = dstY >> subY;
    WarpPosition p;
    p.ix4 = x4 >> WARPEDMODEL_PREC_BITS;
    p.sx4 = x4 & ((1 << WARPEDMODEL_PREC_BITS) - 1);
    p.iy4 = y4 >> WARPEDMODEL_PREC_BITS;
    p.sy4 = y4 & ((1 << WARPEDMODEL_PREC_BITS) - 1);
    return p;
}

std::vector<int64_t> block_warp(const Plane &ref, const int64_t warpParams[6], const int x,
                                const int y, const int w, const int h, const int subX,
                                const int subY, const Rounding &rv) {
    const auto &Warped_Filters = inter_ref_tables().warped;
    const int WARPEDDIFF_PREC_BITS = 10, WARPEDPIXEL_PREC_SHIFTS = 64;
    const Shear sh = setup_shear(warpParams);
    const int64_t alpha = sh.alpha, beta = sh.beta, gamma = sh.gamma, delta = sh.delta;
    std::vector<int64_t> pred((size_t)w * h);
    for (int i8 = 0; i8 <= (h - 1) >> 3; i8++)
        for (int j8 = 0; j8 <= (w - 1) >> 3; j8++) {
            const WarpPosition p = warp_position(warpParams, x, y, i8, j8, subX, subY);
            int64_t intermediate[15][8];
            // Fifteen rows, -7 to 7, feed the 8 vertical taps of 8 output rows.
            for (int i1 = -7; i1 < 8; i1++)
                for (int i2 = -4; i2 < 4; i2++) {
                    // The filter phase changes with each sample: alpha moves it along a row, beta
                    // from row to row. Adding 64 makes the index of a negative offset start at 0.
                    const int64_t sx = p.sx4 + alpha * i2 + beta * i1;
                    const int64_t offs = Round2(sx, WARPEDDIFF_PREC_BITS) + WARPEDPIXEL_PREC_SHIFTS;
                    int64_t s = 0;
                    for (int i3 = 0; i3 < 8; i3++)
                        s += Warped_Filters[offs][i3] * ref.at(p.iy4 + i1, p.ix4 + i2 - 3 + i3);
                    intermediate[i1 + 7][i2 + 4] = Round2(s, rv.InterRound0);
                }
            // The bounds crop the last section when the block is not a multiple of 8; for h = 4
            // rows -4 to -1 are written.
            for (int i1 = -4; i1 < std::min(4, h - i8 * 8 - 4); i1++)
                for (int i2 = -4; i2 < std::min(4, w - j8 * 8 - 4); i2++) {
                    const int64_t sy = p.sy4 + gamma * i2 + delta * i1;
                    const int64_t offs = Round2(sy, WARPEDDIFF_PREC_BITS) + WARPEDPIXEL_PREC_SHIFTS;
                    int64_t s = 0;
                    for (int i3 = 0; i3 < 8; i3++)
                        s += Warped_Filters[offs][i3] * intermediate[i1 + i3 + 4][i2 + 4];
                    pred[(size_t)(i8 * 8 + i1 + 4) * w + j8 * 8 + i2 + 4] = Round2(s, rv.InterRound1);
                }
        }
    return pred;
}

} // namespace av1
} // namespace quolt_test
