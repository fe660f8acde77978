// Kernel checker: the deblocking walkers (vertical and horizontal edges, luma
// and chroma), 8-bit and 16-bit at 10 and 12 bits.
//
// Each call filters one line of edge units in a buffer that holds exactly
// the samples the routine may read (guard pages around it): the rows or
// columns the widest filter of the call reaches across the edge, along the
// edge the whole groups of units the SIMD routines work on. Level map, mask
// words and limit table are guarded the same way at their documented reach.
// After the call the whole buffer must equal the portable walker's, so the
// rewrite of the units past w (and of the lanes no filter changes) must leave
// their values as they were.

#include <cstring>
#include <vector>

#include "checkasm.h"
#include "lf_mask.h"
#include "loopfilter.h"

namespace {

template <typename pixel> using Table = LoopFilterKernels<pixel>;
template <typename pixel> using Fn = typename Table<pixel>::sb_fn;

void init8(Table<uint8_t> *const t, int) { quolt_loop_filter_dsp_init_8bpc(t); }
void init16(Table<uint16_t> *const t, int) { quolt_loop_filter_dsp_init_16bpc(t); }

const char *const slot_names[] = {"lpf_h_sb_y", "lpf_v_sb_y", "lpf_h_sb_uv", "lpf_v_sb_uv"};
std::string slot_name(const int i) { return slot_names[i]; }

template <typename pixel> Fn<pixel> slot_fn(const Table<pixel> &t, const int i) {
    switch (i) {
    case 0: return t.lpf_h_sb_y;
    case 1: return t.lpf_v_sb_y;
    case 2: return t.lpf_h_sb_uv;
    default: return t.lpf_v_sb_uv;
    }
}

// ---- what a case varies -------------------------------------------------------

enum Levels {
    LV_RANDOM,   // 0..63, a third of them 0
    LV_FALLBACK, // own level mostly 0: the fallback record decides, often 0 too
    LV_HIGH,     // 48..63 (the largest limits)
};
enum Content {
    PX_MIXED,     // each line one of the kinds below
    PX_FLAT,      // within the flatness bound of p0 / q0 (the wide filters)
    PX_THRESHOLD, // differences right at the limits E, I, H and the flatness bound
    PX_EXTREME,   // samples at 0 and the maximum, or next to them
    PX_FLAT_HIGH, // flat next to the maximum (the largest wide-filter sums)
    PX_RANDOM,
    PX_CLIP,      // p1 - p0 and q0 - q1 at I, the same sign: p1 - q1 reaches the
                  // narrow filter's difference clip
};
enum Width { W_RANDOM = 0, W_EVERY = -1 };

struct Case {
    const char *what;
    int w;          // units: W_RANDOM (1 .. most), W_EVERY (each of 1 .. most in turn) or fixed
    int classes;    // bit c: units may take filter class c (luma 4, 8, 16; chroma 4, 6); 0: no bits
    int layout;     // 1 4:2:0, 2 4:2:2, 3 4:4:4: how long a chroma line can be (luma
                    // runs the 4:4:4 cases only)
    Levels levels;
    Content content;
    int sharpness;  // -1: random; 8: each of 0..7 in turn
    int calls;
};

const Case cases[] = {
    {"random", W_RANDOM, 7, 3, LV_RANDOM, PX_MIXED, -1, 120},
    {"every line length", W_EVERY, 7, 3, LV_RANDOM, PX_MIXED, -1, 0},
    {"4:2:0 chroma", W_RANDOM, 7, 1, LV_RANDOM, PX_MIXED, -1, 40},
    {"4:2:2 chroma", W_RANDOM, 7, 2, LV_RANDOM, PX_MIXED, -1, 40},
    {"4-wide filter only", W_RANDOM, 1, 3, LV_RANDOM, PX_MIXED, -1, 40},
    {"8-wide (chroma 6-wide) filter only", W_RANDOM, 2, 3, LV_RANDOM, PX_FLAT, -1, 40},
    {"16-wide filter only", W_RANDOM, 4, 3, LV_RANDOM, PX_FLAT, -1, 40},
    {"flat content, every filter", W_RANDOM, 7, 3, LV_RANDOM, PX_FLAT, -1, 60},
    {"thresholds at every sharpness", W_RANDOM, 7, 3, LV_RANDOM, PX_THRESHOLD, 8, 20},
    {"level 0 falls back to the neighbour", W_RANDOM, 7, 3, LV_FALLBACK, PX_MIXED, -1, 60},
    {"largest levels", W_RANDOM, 7, 3, LV_HIGH, PX_MIXED, 0, 30},
    {"samples at 0 and the maximum", W_RANDOM, 7, 3, LV_RANDOM, PX_EXTREME, -1, 60},
    {"flat next to the maximum", W_RANDOM, 7, 3, LV_HIGH, PX_FLAT_HIGH, -1, 40},
    {"no mask bit", W_RANDOM, 0, 3, LV_RANDOM, PX_RANDOM, -1, 10},
    {"narrow filter at its difference clip", W_RANDOM, 1, 3, LV_HIGH, PX_CLIP, 0, 60},
};

// ---- sample lines ---------------------------------------------------------------

// The limits of one unit at the sample scale.
struct Limits {
    int E, I, H, F, maxv;
};

int clip(const int v, const int maxv) { return v < 0 ? 0 : v > maxv ? maxv : v; }

// A line across the edge: v[7 - k] = pk, v[8 + k] = qk.
void make_line(checkasm::Rng &r, Content kind, const Limits &t, int v[16]) {
    if (kind == PX_MIXED) kind = (Content)(1 + r.below(6));
    const int F = t.F, maxv = t.maxv;
    auto pm = [&](const int x) { return r.below(2) ? x : -x; };
    switch (kind) {
    case PX_FLAT:
    case PX_FLAT_HIGH: {
        const int p0 = kind == PX_FLAT ? r.range(0, maxv) : maxv - r.range(0, 2 * F);
        const int q0 = p0 + r.range(-t.E / 3, t.E / 3);
        for (int k = 0; k < 8; k++) {
            v[7 - k] = p0 + (k ? r.range(-F, F) : 0);
            v[8 + k] = q0 + (k ? r.range(-F, F) : 0);
        }
        if (r.chance(4)) v[r.below(16)] += pm(F + 1); // one sample just past flat
        break;
    }
    case PX_THRESHOLD: {
        const int crit[] = {0, 1, F - 1, F, F + 1, t.I - 1, t.I, t.I + 1, t.H, t.H + 1};
        const int n = (int)(sizeof(crit) / sizeof(crit[0]));
        int dp[8] = {0}, dq[8] = {0}; // offsets from p0 and q0
        for (int k = 1; k < 8; k++) {
            const int c = pm(crit[r.below(n)]);
            dp[k] = (r.chance(3) ? 0 : dp[k - 1]) + c;
            const int e = pm(crit[r.below(n)]);
            dq[k] = (r.chance(3) ? 0 : dq[k - 1]) + e;
        }
        // p0 - q0 = -d such that 2 |d| + |p1 - q1| / 2 is E - 1, E or E + 1
        // when some d nearby gives it.
        const int T = t.E + r.range(-1, 1), c = dp[1] - dq[1];
        int d = T * 2 / 5;
        bool found = false;
        const int guesses[] = {T * 2 / 5, T / 2, (T - (c < 0 ? -c : c) / 2) / 2};
        for (const int g : guesses)
            for (int dd = g - 3; dd <= g + 3 && !found; dd++)
                for (const int sgn : {1, -1}) {
                    const int x = sgn * dd, pq1 = c - x;
                    if (2 * (x < 0 ? -x : x) + (pq1 < 0 ? -pq1 : pq1) / 2 == T) {
                        d = x, found = true;
                        break;
                    }
                }
        const int p0 = r.range(0, maxv), q0 = p0 + d;
        for (int k = 0; k < 8; k++) v[7 - k] = p0 + dp[k], v[8 + k] = q0 + dq[k];
        break;
    }
    case PX_EXTREME: {
        const int pattern = r.below(3);
        const int lo = r.below(2), base = lo ? r.range(0, 3) : maxv - r.range(0, 3);
        for (int i = 0; i < 16; i++) {
            if (pattern == 0) v[i] = r.below(2) ? r.range(0, 1) : maxv - r.range(0, 1);
            else if (pattern == 1) v[i] = (i < 8) == (lo != 0) ? 0 : maxv; // hard edge
            else v[i] = base + (i >= 8 ? pm(r.range(0, t.E / 2 + 1)) : r.range(-F, F));
        }
        break;
    }
    case PX_CLIP: {
        // p0 - q0 = sg d, p1 - p0 = q0 - q1 = sg I, the outer samples within
        // I of their neighbours: p1 - q1 = sg (2 I + d).
        const int sg = r.below(2) ? 1 : -1, d = r.range(0, 12 * F);
        const int span = 4 * t.I + d;
        const int lo = r.range(0, maxv > span ? maxv - span : 0);
        const int p0 = sg > 0 ? lo + 2 * t.I + d : lo + 2 * t.I, q0 = p0 - sg * d;
        v[7] = p0, v[8] = q0, v[6] = p0 + sg * t.I, v[9] = q0 - sg * t.I;
        for (int k = 2; k < 8; k++) {
            v[7 - k] = v[8 - k] + sg * r.range(0, t.I / 4);
            v[8 + k] = v[7 + k] - sg * r.range(0, t.I / 4);
        }
        break;
    }
    default:
        for (int i = 0; i < 16; i++) v[i] = r.range(0, maxv);
        break;
    }
    for (int i = 0; i < 16; i++) v[i] = clip(v[i], maxv);
}

// ---- one call ---------------------------------------------------------------------

// Samples read on each side of the edge by the path of a widest class.
struct Reach {
    int before, after;
};
Reach reach(const bool col, const bool luma, const int cls, const bool hbd) {
    const int width = luma ? (cls == 2 ? 16 : cls == 1 ? 8 : 4) : (cls == 1 ? 6 : 4);
    switch (width) {
    case 16: return col ? Reach{8, 8} : Reach{7, 7};
    case 8: return {4, 4};
    case 6: return col ? (hbd ? Reach{4, 4} : Reach{3, 5}) : Reach{3, 3};
    default: return {2, 2};
    }
}

template <typename pixel>
void run_call(const checkasm::Slot<Table<pixel>> &s, const Case &c, const int w, const int sharpness) {
    checkasm::Rng &r = s.rng;
    const bool col = s.index == 0 || s.index == 2, luma = s.index < 2;
    const bool hbd = sizeof(pixel) == 2;
    const int bitdepth = s.bitdepth, maxv = (1 << bitdepth) - 1, sh = bitdepth - 8;
    const int U = hbd ? 2 : 4; // units per group
    const int groups = (w + U - 1) / U, units = groups * U;
    const int n_classes = luma ? 3 : 2;

    // Mask bits: a class per unit below w, or none; now and then bits in
    // lower words too (the widest counts).
    uint32_t words[4] = {0, 0, 0, 0};
    int widest[16];
    for (int g = 0; g < groups; g++) widest[g] = -1;
    for (int k = 0; k < w; k++) {
        if (!c.classes || r.chance(5)) continue;
        int cls;
        do cls = r.below(n_classes);
        while (!(c.classes & (1 << cls)));
        words[cls] |= 1u << k;
        for (int lower = 0; lower < cls; lower++)
            if (r.chance(12)) words[lower] |= 1u << k;
        if (cls > widest[k / U]) widest[k / U] = cls;
    }
    Reach rc{1, 1};
    for (int g = 0; g < groups; g++)
        if (widest[g] >= 0) {
            const Reach x = reach(col, luma, widest[g], hbd);
            if (x.before > rc.before) rc.before = x.before;
            if (x.after > rc.after) rc.after = x.after;
        }

    // Limits.
    FilterLimitLut lut_v;
    quolt_calc_eih(&lut_v, sharpness);
    checkasm::Guarded lut(sizeof(FilterLimitLut));
    memcpy(lut.p, &lut_v, sizeof(lut_v));

    // Level map: row edges a row of records and the row above it; column
    // edges a column of records and the one on their left. The routines read
    // only the level byte of each unit and of its fallback: the map holds
    // exactly the bytes from unit 0's fallback to the last unit's own byte,
    // every byte a level (0..63).
    const ptrdiff_t b4 = col ? r.range(2, 6) : units + r.range(0, 8);
    const ptrdiff_t unit_step = col ? 4 * b4 : 4, back = col ? 4 : 4 * b4;
    const size_t own0 = (size_t)back; // offset of unit 0's level byte
    const size_t map_size = own0 + (size_t)(units - 1) * unit_step + 1;
    std::vector<uint8_t> map(map_size);
    for (size_t i = 0; i < map_size; i++) {
        uint8_t v = (uint8_t)r.range(1, 63);
        if (c.levels == LV_RANDOM && r.chance(3)) v = 0;
        if (c.levels == LV_FALLBACK && r.chance(2)) v = 0;
        if (c.levels == LV_HIGH) v = (uint8_t)r.range(48, 63);
        map[i] = v;
    }
    if (c.levels == LV_FALLBACK)
        for (int k = 0; k < units; k++) map[own0 + k * unit_step] = r.chance(4) ? (uint8_t)r.range(1, 63) : 0;

    // Masks, readable exactly as far as the routine reads them.
    const size_t mask_bytes = luma ? (hbd ? 12 : 16) : 8;
    checkasm::Guarded mask(mask_bytes);
    memcpy(mask.p, words, mask_bytes);

    // Samples: rows (row edges) or columns (column edges) -before .. after - 1
    // across the edge, whole groups along it.
    const int along = units * 4, across = rc.before + rc.after;
    const ptrdiff_t stride = col ? (ptrdiff_t)(across * sizeof(pixel)) + 2 * r.range(0, 20)
                                 : (ptrdiff_t)(along * sizeof(pixel)) + 16 * r.range(0, 3);
    const int lines_n = col ? along : across; // rows of the buffer
    const size_t row_bytes = (size_t)(col ? across : along) * sizeof(pixel);
    const size_t size = (size_t)(lines_n - 1) * stride + row_bytes;
    std::vector<uint8_t> init(size);
    auto sample = [&](uint8_t *base, const int along_i, const int across_i) -> pixel * {
        // across_i: -before .. after - 1 (0 is q0)
        const int x = col ? across_i + rc.before : along_i, y = col ? along_i : across_i + rc.before;
        return (pixel *)(base + (size_t)y * stride) + x;
    };
    for (size_t i = 0; i + sizeof(pixel) <= size; i += sizeof(pixel)) {
        const pixel v = (pixel)r.range(0, maxv);
        memcpy(&init[i], &v, sizeof(pixel));
    }
    for (int k = 0; k < units; k++) {
        int L = map[own0 + k * unit_step];
        if (!L) L = map[own0 + k * unit_step - back];
        if (!L) L = r.range(1, 63); // not filtered: any content
        const Limits t{lut_v.edge_limit[L] << sh, lut_v.interior_limit[L] << sh, (L >> 4) << sh,
                       1 << sh, maxv};
        for (int i = 0; i < 4; i++) {
            int v[16];
            make_line(r, c.content, t, v);
            for (int j = -rc.before; j < rc.after; j++)
                if (j >= -8 && j < 8) *sample(init.data(), 4 * k + i, j) = (pixel)v[8 + j];
        }
    }
    std::vector<uint8_t> ref = init;
    const Fn<pixel> fn = slot_fn(s.tst, s.index);
    slot_fn(s.ref, s.index)(sample(ref.data(), 0, 0), stride, words,
                            (const uint8_t (*)[4])(map.data() + own0), b4, &lut_v, w, maxv);

    // The routine under test twice: with samples and level map ending right
    // before a guard page, then starting right after one.
    for (const bool at_start : {false, true}) {
        checkasm::Guarded buf(size, at_start);
        checkasm::Guarded lvl(map_size, at_start);
        memcpy(buf.p, init.data(), size);
        memcpy(lvl.p, map.data(), map_size);
        checkasm::call([&] {
            fn(sample(buf.p, 0, 0), stride, (const uint32_t *)mask.p,
               (const uint8_t (*)[4])(lvl.p + own0), b4, (const FilterLimitLut *)lut.p, w, maxv);
        });
        for (size_t i = 0; i < size; i += sizeof(pixel)) {
            pixel g, e;
            memcpy(&g, buf.p + i, sizeof(pixel));
            memcpy(&e, ref.data() + i, sizeof(pixel));
            if (g == e) continue;
            const int y = (int)(i / (size_t)stride), x = (int)(i % (size_t)stride / sizeof(pixel));
            const int along_i = col ? y : x, across_i = (col ? x : y) - rc.before;
            ADD_FAILURE() << c.what << ": w " << w << ", sharpness " << sharpness << ", masks "
                          << std::hex << words[0] << " " << words[1] << " " << words[2]
                          << std::dec << ": sample " << along_i << " along the edge (unit "
                          << along_i / 4 << "), " << across_i << " across: got " << (int)g
                          << ", expected " << (int)e;
            return;
        }
        if (memcmp(lvl.p, map.data(), map_size)) {
            ADD_FAILURE() << c.what << ": the level map was written";
            return;
        }
    }
}

template <typename pixel> void check(const checkasm::Slot<Table<pixel>> &s) {
    const bool col = s.index == 0 || s.index == 2, luma = s.index < 2;
    for (const Case &c : cases) {
        if (luma && c.layout != 3) continue; // the chroma layouts are for chroma
        if (c.classes && !(c.classes & (luma ? 7 : 3))) continue; // 16-wide: luma only
        // Longest line: 32 units, or 16 for subsampled chroma along a subsampled
        // direction (4:2:0 both, 4:2:2 along rows).
        const int most = luma || c.layout == 3 || (c.layout == 2 && col) ? 32 : 16;
        const int n = c.w == W_EVERY ? most : c.sharpness == 8 ? 8 * c.calls : c.calls;
        for (int i = 0; i < n; i++) {
            const int w = c.w == W_EVERY ? i + 1 : c.w ? c.w : s.rng.range(1, most);
            const int sharp = c.sharpness == 8 ? i % 8 : c.sharpness < 0 ? s.rng.below(8) : c.sharpness;
            run_call<pixel>(s, c, w, sharp);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

} // namespace

CHECKASM_FAMILY(loopfilter8, "loopfilter", LoopFilterKernels<uint8_t>, 8, init8, nullptr, slot_name,
                check<uint8_t>);
CHECKASM_FAMILY(loopfilter10, "loopfilter", LoopFilterKernels<uint16_t>, 10, init16, nullptr,
                slot_name, check<uint16_t>);
CHECKASM_FAMILY(loopfilter12, "loopfilter", LoopFilterKernels<uint16_t>, 12, init16, nullptr,
                slot_name, check<uint16_t>);
