// Kernel checker: film grain (the luma and chroma grain templates, and the
// grain of one strip of luma or chroma) at 8, 10 and 12 bits.
//
// Templates: every lag, auto-regressive shift and grain scale shift, random
// seeds and coefficients (and all -128 or all 127), chroma of both planes
// with and without luma points, into a buffer with a sentinel row above and
// below; every entry the portable generator does not write must stay as it
// was. The luma template a chroma generator reads and the parameter record
// end at inaccessible pages.
//
// Appliers: widths around the 16-sample steps and the 32-sample blocks,
// every strip height, strip numbers 0, 1 and around 256, overlap, clipping,
// the identity matrix, chroma from luma, multipliers and offsets at their
// extremes, samples at 0 and at the largest value, scaling tables of 0 and
// 255. The output rows may be written up to the width rounded up to 16 and
// nowhere else; the source, luma and output rows are then placed with
// their last row ending at an inaccessible page where the documented reads
// end, with the scaling table and the template there too. Each case also
// runs in place (output rows equal to the source rows).
#include <cstring>
#include <optional>
#include <vector>

#include "checkasm.h"
#include "filmgrain.h"

using quolt::FilmGrainParams;

namespace {

template <typename pixel> using Table = FilmGrainKernels<pixel>;
template <typename pixel> using Entry = typename Table<pixel>::entry;

enum {
    SLOT_Y,
    SLOT_UV420,
    SLOT_UV422,
    SLOT_UV444,
    SLOT_FGY,
    SLOT_FGUV420,
    SLOT_FGUV422,
    SLOT_FGUV444
};

std::string slot_name(const int i) {
    static const char *const names[] = {"generate_grain_y",      "generate_grain_uv_420",
                                        "generate_grain_uv_422", "generate_grain_uv_444",
                                        "fgy_32x32xn",           "fguv_32x32xn_i420",
                                        "fguv_32x32xn_i422",     "fguv_32x32xn_i444"};
    return names[i];
}

int round_up(const int v, const int n) { return (v + n - 1) / n * n; }

// The record in guarded memory: reads past its end fault.
struct Params {
    checkasm::Guarded mem{sizeof(FilmGrainParams)};
    FilmGrainParams *p = reinterpret_cast<FilmGrainParams *>(mem.p);
};

// Coefficient values: random, all -128, all 127, or random extremes.
int8_t coef_value(checkasm::Rng &rng, const int mode) {
    switch (mode) {
    case 1: return -128;
    case 2: return 127;
    case 3: return rng.chance(2) ? -128 : 127;
    default: return (int8_t)rng.range(-128, 127);
    }
}

// A record as the header parser leaves it (unless `stray_luma_coef`: then a
// chroma row without luma points keeps a nonzero luma coefficient, which the
// parser never stores and which both generators must ignore).
void random_params(checkasm::Rng &rng, FilmGrainParams *const p, const int lag, const int ar_shift,
                   const int scale_shift, const int coef_mode, const bool stray_luma_coef) {
    memset(p, 0, sizeof(*p));
    p->grain_seed = rng.chance(8) ? 0 : (uint32_t)rng.below(65536);
    p->num_y_points = rng.chance(3) ? 0 : rng.range(1, 14);
    p->ar_coeff_lag = lag;
    p->ar_coeff_shift = (uint64_t)ar_shift;
    p->grain_scale_shift = scale_shift;
    p->scaling_shift = rng.range(8, 11);
    const int n = 2 * lag * (lag + 1);
    for (int i = 0; i < 24; i++) p->ar_coeffs_y[i] = i < n ? coef_value(rng, coef_mode) : 0;
    for (int uv = 0; uv < 2; uv++) {
        for (int i = 0; i < 28; i++)
            p->ar_coeffs_uv[uv][i] = i <= n ? coef_value(rng, coef_mode) : 0;
        if (!p->num_y_points && !stray_luma_coef) p->ar_coeffs_uv[uv][n] = 0;
    }
}

// ---- templates ------------------------------------------------------------------

// A template buffer with a sentinel row above and below the 74 rows the
// callers provide.
template <typename entry> struct TemplateBuf {
    entry rows[76][GRAIN_WIDTH];
    entry (*buf())[GRAIN_WIDTH] { return rows + 1; }
    void fill(const entry v) {
        for (auto &r : rows)
            for (entry &e : r) e = v;
    }
};

template <typename pixel>
bool check_template(const checkasm::Slot<Table<pixel>> &s, const FilmGrainParams *p,
                    const Entry<pixel> (*buf_y)[GRAIN_WIDTH], const int uv) {
    using entry = Entry<pixel>;
    const int bdmax = (1 << s.bitdepth) - 1;
    static TemplateBuf<entry> ref, tst;
    ref.fill((entry)checkasm::sentinel<entry>());
    tst.fill((entry)checkasm::sentinel<entry>());
    if (s.index == SLOT_Y) {
        s.ref.generate_grain_y(ref.buf(), p, bdmax);
        checkasm::call([&] { s.tst.generate_grain_y(tst.buf(), p, bdmax); });
    } else {
        s.ref.generate_grain_uv[s.index - 1](ref.buf(), buf_y, p, uv, bdmax);
        checkasm::call(
            [&] { s.tst.generate_grain_uv[s.index - 1](tst.buf(), buf_y, p, uv, bdmax); });
    }
    const ::testing::AssertionResult same =
        checkasm::same_array(&tst.rows[0][0], &ref.rows[0][0], sizeof(ref.rows) / sizeof(entry),
                             "template (row-major from the row above it, 82 per row)");
    EXPECT_TRUE(same) << slot_name(s.index) << " lag " << p->ar_coeff_lag << " shift "
                      << p->ar_coeff_shift << " scale shift " << p->grain_scale_shift << " seed "
                      << p->grain_seed << " luma points " << p->num_y_points << " plane " << uv;
    return (bool)same;
}

template <typename pixel> void check_templates(const checkasm::Slot<Table<pixel>> &s) {
    using entry = Entry<pixel>;
    const int gmax = (1 << (s.bitdepth - 1)) - 1, gmin = -gmax - 1;
    Params params;
    // The finished luma template a chroma generator reads: 73 rows that end
    // at an inaccessible page.
    checkasm::Guarded luma_mem(sizeof(entry) * GRAIN_HEIGHT * GRAIN_WIDTH);
    entry(*const buf_y)[GRAIN_WIDTH] = reinterpret_cast<entry(*)[GRAIN_WIDTH]>(luma_mem.p);
    static entry luma_full[74][GRAIN_WIDTH];

    for (int lag = 0; lag < 4; lag++)
        for (int ar_shift = 6; ar_shift <= 9; ar_shift++)
            for (int scale_shift = 0; scale_shift < 4; scale_shift++) {
                const int runs = s.index == SLOT_Y ? 2 : 3;
                for (int r = 0; r < runs; r++) {
                    const int coef_mode = r == 0 ? 0 : s.rng.below(4);
                    const bool stray = s.rng.chance(6);
                    random_params(s.rng, params.p, lag, ar_shift, scale_shift, coef_mode, stray);
                    if (s.index != SLOT_Y) {
                        // The luma template of the same record, or random
                        // values across the grain range.
                        if (s.rng.chance(2)) {
                            s.ref.generate_grain_y(luma_full, params.p, (1 << s.bitdepth) - 1);
                            memcpy(buf_y, luma_full, sizeof(entry) * GRAIN_HEIGHT * GRAIN_WIDTH);
                        } else {
                            const bool extremes = s.rng.chance(2);
                            for (int y = 0; y < GRAIN_HEIGHT; y++)
                                for (int x = 0; x < GRAIN_WIDTH; x++)
                                    buf_y[y][x] = (entry)(extremes ? (s.rng.chance(2) ? gmin : gmax)
                                                                   : s.rng.range(gmin, gmax));
                        }
                    }
                    if (!check_template<pixel>(s, params.p, buf_y, r & 1)) return;
                }
            }
}

// ---- appliers -------------------------------------------------------------------

struct ApplyCase {
    int pw, bh, row_num;
};

// Sample values of one picture area: random, 0 or the largest value at
// random, all the largest value, all 0.
template <typename pixel> pixel sample(checkasm::Rng &rng, const int mode, const int maxv) {
    switch (mode) {
    case 1: return (pixel)(rng.chance(2) ? maxv : 0);
    case 2: return (pixel)maxv;
    case 3: return 0;
    default: return (pixel)rng.range(0, maxv);
    }
}

template <typename pixel> pixel *row_of(uint8_t *base, const ptrdiff_t stride, const int y) {
    return (pixel *)(base + (ptrdiff_t)y * stride);
}

template <typename pixel>
bool check_apply(const checkasm::Slot<Table<pixel>> &s, const ApplyCase &c) {
    using entry = Entry<pixel>;
    const int bpp = (int)sizeof(pixel), maxv = (1 << s.bitdepth) - 1;
    const int gmax = (maxv + 1) / 2 - 1, gmin = -gmax - 1;
    const bool chroma = s.index != SLOT_FGY;
    const int layout = chroma ? s.index - SLOT_FGY : 0;
    const int sx = layout == 1 || layout == 2, sy = layout == 1;
    const int reach = round_up(c.pw, 16); // samples read and written per row
    checkasm::Rng &rng = s.rng;

    Params params;
    FilmGrainParams *const p = params.p;
    const int lag = rng.below(4), ar_shift = rng.range(6, 9), scale_shift = rng.below(4);
    random_params(rng, p, lag, ar_shift, scale_shift, rng.below(4), false);
    p->overlap_flag = rng.chance(3) ? 0 : 1;
    p->clip_to_restricted_range = rng.chance(2);
    p->chroma_scaling_from_luma = chroma && rng.chance(3);
    const int uv = rng.below(2), is_id = rng.below(2);
    const int mult_mode = rng.below(3);
    for (int k = 0; k < 2; k++) {
        const auto pick = [&](const int lo, const int hi) {
            return mult_mode == 0   ? rng.range(lo, hi)
                   : mult_mode == 1 ? (rng.chance(2) ? lo : hi)
                                    : hi;
        };
        p->uv_mult[k] = pick(-128, 127);
        p->uv_luma_mult[k] = pick(-128, 127);
        p->uv_offset[k] = pick(-256, 255);
    }
    if (mult_mode == 2 && rng.chance(2)) { // both multipliers -128
        p->uv_mult[uv] = p->uv_luma_mult[uv] = -128;
        p->uv_offset[uv] = -256;
    }

    // The template: generated from the record, or values across the grain
    // range (extremes half the time), in guarded memory of exactly the rows
    // the plane's template has.
    const int lut_rows = layout == 1 ? 38 : GRAIN_HEIGHT;
    checkasm::Guarded lut_mem(sizeof(entry) * (size_t)lut_rows * GRAIN_WIDTH);
    entry(*const lut)[GRAIN_WIDTH] = reinterpret_cast<entry(*)[GRAIN_WIDTH]>(lut_mem.p);
    const int lut_mode = rng.below(3);
    if (lut_mode == 0) {
        static entry planes[3][74][GRAIN_WIDTH];
        s.ref.generate_grain_y(planes[0], p, maxv);
        if (chroma) s.ref.generate_grain_uv[layout - 1](planes[1], planes[0], p, uv, maxv);
        memcpy(lut, planes[chroma], sizeof(entry) * (size_t)lut_rows * GRAIN_WIDTH);
    } else {
        for (int y = 0; y < lut_rows; y++)
            for (int x = 0; x < GRAIN_WIDTH; x++)
                lut[y][x] = (entry)(lut_mode == 1   ? rng.range(gmin, gmax)
                                    : rng.chance(2) ? gmin
                                                    : gmax);
    }

    // The scaling table, exactly 1 << bitdepth entries.
    checkasm::Guarded scaling_mem((size_t)maxv + 1);
    uint8_t *const scaling = scaling_mem.p;
    const int sc_mode = rng.below(4);
    for (int i = 0; i <= maxv; i++)
        scaling[i] = (uint8_t)(sc_mode == 1   ? 255
                               : sc_mode == 2 ? 0
                               : sc_mode == 3 ? (rng.chance(2) ? 255 : 0)
                                              : rng.below(256));

    // Pictures with margins. Luma covers the rows and columns the chroma
    // samples use.
    const int data_mode = rng.below(4), luma_mode = rng.below(4);
    checkasm::Canvas<pixel> src, ref, tst, luma;
    src.init(c.pw, c.bh, 32);
    for (int y = -src.top; y < src.rows - src.top; y++)
        for (int x = -src.left; x < src.w + src.left; x++)
            src.at(x, y) = sample<pixel>(rng, data_mode, maxv);
    ref.init(c.pw, c.bh, 32);
    tst.init(c.pw, c.bh, 32);
    ref.fill(checkasm::sentinel<pixel>());
    tst.fill(checkasm::sentinel<pixel>());
    if (chroma) {
        luma.init(c.pw << sx, c.bh << sy, 32);
        for (int y = -luma.top; y < luma.rows - luma.top; y++)
            for (int x = -luma.left; x < luma.w + luma.left; x++)
                luma.at(x, y) = sample<pixel>(rng, luma_mode, maxv);
    }
    const ptrdiff_t S = src.stride, LS = chroma ? luma.stride : 0;

    const auto run = [&](const typename Table<pixel>::fgy_fn fy,
                         const typename Table<pixel>::fguv_fn fuv, pixel *dst, const pixel *from,
                         const pixel *l) {
        if (!chroma)
            fy(dst, from, S, p, (size_t)c.pw, scaling, lut, c.bh, c.row_num, maxv);
        else
            fuv(dst, from, S, p, (size_t)c.pw, scaling, lut, c.bh, c.row_num, l, LS, uv, is_id,
                maxv);
    };
    const auto fy_ref = s.ref.fgy_32x32xn, fy_tst = s.tst.fgy_32x32xn;
    const auto fuv_ref = chroma ? s.ref.fguv_32x32xn[layout - 1] : nullptr;
    const auto fuv_tst = chroma ? s.tst.fguv_32x32xn[layout - 1] : nullptr;
    const auto describe = [&] {
        return ::testing::Message()
               << slot_name(s.index) << " pw " << c.pw << " bh " << c.bh << " row " << c.row_num
               << " overlap " << p->overlap_flag << " restricted " << p->clip_to_restricted_range
               << " from luma " << p->chroma_scaling_from_luma << " is_id " << is_id << " plane "
               << uv << " shift " << p->scaling_shift << " seed " << p->grain_seed << " data "
               << data_mode << "/" << luma_mode << " scaling " << sc_mode << " template "
               << lut_mode << " multipliers " << p->uv_luma_mult[uv] << "," << p->uv_mult[uv] << ","
               << p->uv_offset[uv];
    };

    run(fy_ref, fuv_ref, ref.block(), src.block(), chroma ? luma.block() : nullptr);
    checkasm::call(
        [&] { run(fy_tst, fuv_tst, tst.block(), src.block(), chroma ? luma.block() : nullptr); });
    ::testing::AssertionResult same = checkasm::same(tst, ref, reach - c.pw);
    EXPECT_TRUE(same) << describe();
    if (!same) return false;

    // In place: the output rows are the source rows.
    checkasm::Canvas<pixel> ref_in, tst_in;
    ref_in.init(c.pw, c.bh, 32);
    tst_in.init(c.pw, c.bh, 32);
    ref_in.copy_from(src);
    tst_in.copy_from(src);
    run(fy_ref, fuv_ref, ref_in.block(), ref_in.block(), chroma ? luma.block() : nullptr);
    checkasm::call([&] {
        run(fy_tst, fuv_tst, tst_in.block(), tst_in.block(), chroma ? luma.block() : nullptr);
    });
    same = checkasm::same(tst_in, ref_in, reach - c.pw);
    EXPECT_TRUE(same) << "in place: " << describe();
    if (!same) return false;

    // The last source, output and luma rows end at an inaccessible page where
    // the documented reach ends.
    checkasm::Guarded src_g((size_t)((c.bh - 1) * S + reach * bpp)), dst_g(src_g.size);
    for (int y = 0; y < c.bh; y++)
        memcpy(row_of<pixel>(src_g.p, S, y), src.row(y), (size_t)reach * bpp);
    std::optional<checkasm::Guarded> luma_g;
    pixel *lg = nullptr;
    if (chroma) {
        const int lrows = ((c.bh - 1) << sy) + 1, lreach = reach << sx;
        luma_g.emplace((size_t)((lrows - 1) * LS + lreach * bpp));
        for (int y = 0; y < lrows; y++)
            memcpy(row_of<pixel>(luma_g->p, LS, y), luma.row(y), (size_t)lreach * bpp);
        lg = (pixel *)luma_g->p;
    }
    checkasm::call([&] { run(fy_tst, fuv_tst, (pixel *)dst_g.p, (const pixel *)src_g.p, lg); });
    for (int y = 0; y < c.bh; y++) {
        same = checkasm::same_array(row_of<pixel>(dst_g.p, S, y), ref.row(y), (size_t)c.pw, "row");
        EXPECT_TRUE(same) << "at the page edges, row " << y << ": " << describe();
        if (!same) return false;
    }
    return true;
}

// 16-bit samples above bitdepth_max (decoding makes none, but a picture
// handed to quolt_apply_grain may hold them): outside the exactness domain,
// but the scaling lookups stay inside the table (which ends at an
// inaccessible page) and the output inside the sample range.
bool check_wild_samples(const checkasm::Slot<Table<uint16_t>> &s) {
    const int maxv = (1 << s.bitdepth) - 1, layout = s.index - SLOT_FGY;
    const int sx = layout == 1 || layout == 2, sy = layout == 1;
    const int pw = s.rng.range(1, 100), bh = s.rng.range(1, sy ? 16 : 32);
    Params params;
    random_params(s.rng, params.p, 0, 6, 0, 0, false);
    params.p->overlap_flag = 1;
    params.p->chroma_scaling_from_luma = s.rng.chance(2);
    checkasm::Guarded scaling((size_t)maxv + 1);
    memset(scaling.p, 255, scaling.size);
    static int16_t lut[74][GRAIN_WIDTH];
    for (auto &row : lut)
        for (int16_t &e : row) e = (int16_t)s.rng.range(-(maxv + 1) / 2, (maxv - 1) / 2);
    checkasm::Canvas<uint16_t> src, dst, luma;
    src.init(pw, bh, 32), dst.init(pw, bh, 32), luma.init(pw << sx, bh << sy, 32);
    const auto wild = [&] {
        return (uint16_t)(s.rng.chance(2) ? 0xffff : s.rng.range(maxv + 1, 0xffff));
    };
    src.fill_random(wild), luma.fill_random(wild);
    checkasm::call([&] {
        if (layout == 0)
            s.tst.fgy_32x32xn(dst.block(), src.block(), src.stride, params.p, (size_t)pw, scaling.p,
                              lut, bh, 1, maxv);
        else
            s.tst.fguv_32x32xn[layout - 1](dst.block(), src.block(), src.stride, params.p,
                                           (size_t)pw, scaling.p, lut, bh, 1, luma.block(),
                                           luma.stride, 0, 0, maxv);
    });
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < pw; x++)
            if (dst.at(x, y) > maxv) {
                ADD_FAILURE() << slot_name(s.index) << " sample (" << x << ", " << y
                              << ") out of range: " << dst.at(x, y);
                return false;
            }
    return true;
}

template <typename pixel> void check_appliers(const checkasm::Slot<Table<pixel>> &s) {
    const bool sub_y = s.index == SLOT_FGUV420;
    const int max_bh = sub_y ? 16 : 32;
    // Widths around the steps of 16 and the blocks of 32 (16 in subsampled
    // chroma), each with every strip height in turn.
    const int widths[] = {1,  2,  3,  7,  15, 16, 17, 18, 31, 32, 33, 34,
                          40, 47, 48, 49, 63, 64, 65, 66, 95, 96, 97, 129};
    int k = 0;
    for (const int pw : widths)
        for (int i = 0; i < 3; i++, k++) {
            const int bh = 1 + (k * 7) % max_bh;
            const int row_num = i == 0 ? 0 : i == 1 ? 1 : s.rng.range(2, 300);
            if (!check_apply(s, ApplyCase{pw, bh, row_num})) return;
        }
    // Short strips (vertical overlap over one row), strips 255 and 256 (the
    // same seeds as 255 - 256 and 0), random geometry.
    for (const int bh : {1, 2, 3})
        for (const int row_num : {1, 255, 256}) {
            if (!check_apply(s, ApplyCase{s.rng.range(1, 200), bh, row_num})) return;
        }
    for (int i = 0; i < 60; i++) {
        const ApplyCase c{s.rng.chance(4) ? s.rng.range(1, 40) : s.rng.range(1, 400),
                          s.rng.range(1, max_bh), s.rng.chance(4) ? 0 : s.rng.range(1, 300)};
        if (!check_apply(s, c)) return;
    }
    if constexpr (sizeof(pixel) == 2)
        for (int i = 0; i < 8; i++)
            if (!check_wild_samples(s)) return;
}

template <typename pixel> void check(const checkasm::Slot<Table<pixel>> &s) {
    if (s.index < SLOT_FGY)
        check_templates(s);
    else
        check_appliers(s);
}

void init8(Table<uint8_t> *t, int) { quolt_film_grain_dsp_init_8bpc(t); }
void init16(Table<uint16_t> *t, int) { quolt_film_grain_dsp_init_16bpc(t); }

} // namespace

CHECKASM_FAMILY(fg8, "filmgrain", Table<uint8_t>, 8, init8, nullptr, slot_name, check<uint8_t>);
CHECKASM_FAMILY(fg10, "filmgrain", Table<uint16_t>, 10, init16, nullptr, slot_name,
                check<uint16_t>);
CHECKASM_FAMILY(fg12, "filmgrain", Table<uint16_t>, 12, init16, nullptr, slot_name,
                check<uint16_t>);
