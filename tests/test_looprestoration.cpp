// Loop-restoration kernels against a direct transcription of the AV1 loop
// restoration process (Wiener filter, self-guided box filters, and the source
// sample selection around stripes and picture edges), at 8, 10 and 12 bits.
//
// Each case places one stripe of one restoration unit in a small plane with
// two versions, the deblocked picture (CurrFrame) and the CDEF output
// (CdefFrame). The kernel gets what the restoration driver hands it: the CDEF
// output in place for the stripe rows (everything else in its buffer is a
// sentinel, since neighbours may already be restored), the saved rows around
// the stripe and the left columns.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "looprestoration.h"
#include "support/rng.h"

namespace {

using quolt_test::Rng;

static int64_t Clip3(int64_t lo, int64_t hi, int64_t v) { return v < lo ? lo : v > hi ? hi : v; }
static int64_t Round2(int64_t x, int n) { return n ? (x + ((int64_t)1 << (n - 1))) >> n : x; }

struct Plane {
    int W, H;
    std::vector<int> curr, cdef; // CurrFrame, CdefFrame
};

struct Stripe {
    int x, y, w, h;              // the unit's columns and the stripe's rows
    int StripeStartY, StripeEndY; // nominal stripe extent
};

// ---- reference: get source sample process -----------------------------
static int get_source_sample(const Plane &pl, const Stripe &st, int x, int y) {
    const int PlaneEndX = pl.W - 1, PlaneEndY = pl.H - 1;
    x = std::min(PlaneEndX, x);
    x = std::max(0, x);
    y = std::min(PlaneEndY, y);
    y = std::max(0, y);
    if (y < st.StripeStartY) {
        y = std::max(st.StripeStartY - 2, y);
        return pl.curr[(size_t)y * pl.W + x];
    } else if (y > st.StripeEndY) {
        y = std::min(st.StripeEndY + 2, y);
        return pl.curr[(size_t)y * pl.W + x];
    }
    return pl.cdef[(size_t)y * pl.W + x];
}

// ---- reference: Wiener filter process ------------------------------------
static void ref_wiener(const Plane &pl, const Stripe &st, int BitDepth, const int coeffV[3],
                       const int coeffH[3], std::vector<int> &out) {
    int vfilter[7], hfilter[7];
    auto coeffs = [](const int coeff[3], int filter[7]) {
        filter[3] = 128;
        for (int i = 0; i < 3; i++) {
            const int c = coeff[i];
            filter[i] = c;
            filter[6 - i] = c;
            filter[3] -= 2 * c;
        }
    };
    coeffs(coeffV, vfilter);
    coeffs(coeffH, hfilter);
    const int InterRound0 = BitDepth == 12 ? 5 : 3;
    const int InterRound1 = BitDepth == 12 ? 9 : 11;
    const int FILTER_BITS = 7;
    const int offset = 1 << (BitDepth + FILTER_BITS - InterRound0 - 1);
    const int limit = (1 << (BitDepth + 1 + FILTER_BITS - InterRound0)) - 1;
    const int w = st.w, h = st.h, x = st.x, y = st.y;
    std::vector<int> intermediate((size_t)(h + 6) * w);
    for (int r = 0; r < h + 6; r++)
        for (int c = 0; c < w; c++) {
            int64_t s = 0;
            for (int t = 0; t < 7; t++) s += hfilter[t] * get_source_sample(pl, st, x + c + t - 3, y + r - 3);
            const int64_t v = Round2(s, InterRound0);
            intermediate[(size_t)r * w + c] = (int)Clip3(-offset, limit - offset, v);
        }
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            int64_t s = 0;
            for (int t = 0; t < 7; t++) s += vfilter[t] * intermediate[(size_t)(r + t) * w + c];
            const int64_t v = Round2(s, InterRound1);
            out[(size_t)(y + r) * pl.W + x + c] = (int)Clip3(0, (1 << BitDepth) - 1, v);
        }
}

// ---- reference: self-guided filter and box filter processes --------------
static const int Sgr_Params[16][4] = {
    {2, 12, 1, 4},  {2, 15, 1, 6},  {2, 18, 1, 8},  {2, 21, 1, 9},
    {2, 24, 1, 10}, {2, 29, 1, 11}, {2, 36, 1, 12}, {2, 45, 1, 13},
    {2, 56, 1, 14}, {2, 68, 1, 15}, {0, 0, 1, 5},   {0, 0, 1, 8},
    {0, 0, 1, 11},  {0, 0, 1, 14},  {2, 30, 0, 0},  {2, 75, 0, 0}};

static int sgr_s(int r, int eps) {
    const int n = (2 * r + 1) * (2 * r + 1);
    const int n2e = n * n * eps;
    return ((1 << 20) + n2e / 2) / n2e;
}

static void ref_box_filter(const Plane &pl, const Stripe &st, int BitDepth, int set, int pass,
                           std::vector<int64_t> &F) {
    const int r = Sgr_Params[set][pass * 2 + 0];
    if (r == 0) return;
    const int eps = Sgr_Params[set][pass * 2 + 1];
    const int w = st.w, h = st.h, x = st.x, y = st.y;
    const int SGRPROJ_MTABLE_BITS = 20, SGRPROJ_SGR_BITS = 8, SGRPROJ_RECIP_BITS = 12, SGRPROJ_RST_BITS = 4;
    const int n = (2 * r + 1) * (2 * r + 1);
    const int64_t n2e = (int64_t)n * n * eps;
    const int64_t s = (((int64_t)1 << SGRPROJ_MTABLE_BITS) + n2e / 2) / n2e;
    const int AW = w + 2;
    std::vector<int64_t> A((size_t)(h + 2) * AW), B((size_t)(h + 2) * AW);
    auto at = [&](std::vector<int64_t> &v, int i, int j) -> int64_t & { return v[(size_t)(i + 1) * AW + j + 1]; };
    for (int i = -1; i < h + 1; i++)
        for (int j = -1; j < w + 1; j++) {
            int64_t a = 0, b = 0;
            for (int dy = -r; dy <= r; dy++)
                for (int dx = -r; dx <= r; dx++) {
                    const int64_t c = get_source_sample(pl, st, x + j + dx, y + i + dy);
                    a += c * c;
                    b += c;
                }
            a = Round2(a, 2 * (BitDepth - 8));
            const int64_t d = Round2(b, BitDepth - 8);
            const int64_t p = std::max<int64_t>(0, a * n - d * d);
            const int64_t z = Round2(p * s, SGRPROJ_MTABLE_BITS);
            int64_t a2;
            if (z >= 255) a2 = 256;
            else if (z == 0) a2 = 1;
            else a2 = ((z << SGRPROJ_SGR_BITS) + (z / 2)) / (z + 1);
            const int64_t oneOverN = ((1 << SGRPROJ_RECIP_BITS) + (n / 2)) / n;
            const int64_t b2 = ((1 << SGRPROJ_SGR_BITS) - a2) * b * oneOverN;
            at(A, i, j) = a2;
            at(B, i, j) = Round2(b2, SGRPROJ_RECIP_BITS);
        }
    for (int i = 0; i < h; i++) {
        int shift = 5;
        if (pass == 0 && (i & 1)) shift = 4;
        for (int j = 0; j < w; j++) {
            int64_t a = 0, b = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int weight;
                    if (pass == 0) {
                        if ((i + dy) & 1) weight = (dx == 0) ? 6 : 5;
                        else weight = 0;
                    } else {
                        weight = (dx == 0 || dy == 0) ? 4 : 3;
                    }
                    a += weight * at(A, i + dy, j + dx);
                    b += weight * at(B, i + dy, j + dx);
                }
            const int64_t v = a * pl.cdef[(size_t)(y + i) * pl.W + x + j] + b;
            F[(size_t)i * w + j] = Round2(v, SGRPROJ_SGR_BITS + shift - SGRPROJ_RST_BITS);
        }
    }
}

static void ref_self_guided(const Plane &pl, const Stripe &st, int BitDepth, int set,
                            const int xqd[2], std::vector<int> &out) {
    const int w = st.w, h = st.h;
    std::vector<int64_t> flt0((size_t)w * h), flt1((size_t)w * h);
    ref_box_filter(pl, st, BitDepth, set, 0, flt0);
    ref_box_filter(pl, st, BitDepth, set, 1, flt1);
    const int SGRPROJ_RST_BITS = 4, SGRPROJ_PRJ_BITS = 7;
    const int w0 = xqd[0], w1 = xqd[1], w2 = (1 << SGRPROJ_PRJ_BITS) - w0 - w1;
    const int r0 = Sgr_Params[set][0], r1 = Sgr_Params[set][2];
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            const int64_t u = (int64_t)pl.cdef[(size_t)(st.y + i) * pl.W + st.x + j] << SGRPROJ_RST_BITS;
            int64_t v = w1 * u;
            if (r0) v += w0 * flt0[(size_t)i * w + j];
            else v += w0 * u;
            if (r1) v += w2 * flt1[(size_t)i * w + j];
            else v += w2 * u;
            const int64_t s = Round2(v, SGRPROJ_RST_BITS + SGRPROJ_PRJ_BITS);
            out[(size_t)(st.y + i) * pl.W + st.x + j] = (int)Clip3(0, (1 << BitDepth) - 1, s);
        }
}

// ---- fixtures --------------------------------------------------------------

// Content: smooth areas with noise of a random amplitude, occasional
// full-range noise (large variances and sums), and a CDEF output that differs
// from the deblocked picture by small amounts.
static void fill_plane(Rng &r, Plane &pl, int bitdepth) {
    const int maxv = (1 << bitdepth) - 1, s = bitdepth - 8;
    const int kind = r.range(0, 3);
    const int base = r.range(0, maxv), gx = r.range(-3, 3), gy = r.range(-3, 3);
    const int noise = 1 << r.range(0, 6);
    pl.curr.resize((size_t)pl.W * pl.H);
    pl.cdef.resize((size_t)pl.W * pl.H);
    for (int y = 0; y < pl.H; y++)
        for (int x = 0; x < pl.W; x++) {
            int v;
            if (kind == 0) v = r.range(0, 1) ? maxv : 0; // extreme variance
            else if (kind == 1) v = r.range(0, maxv);
            else v = base + ((gx * x + gy * y) << s) + (r.range(-noise, noise) << s >> 1);
            v = (int)Clip3(0, maxv, v);
            pl.curr[(size_t)y * pl.W + x] = v;
            pl.cdef[(size_t)y * pl.W + x] = (int)Clip3(0, maxv, v + (r.range(-2, 2) << s));
        }
}

struct Geometry {
    Plane pl;
    Stripe st;
    unsigned edges;
};

// A stripe of height h at row y0 of a unit of width w, with the unit at the
// left edge, the right edge, both or neither, and the stripe at the top of
// the picture, at its bottom, both or neither.
static Geometry make_geometry(Rng &r, int bitdepth, int w, int h, bool first_unit, bool last_unit,
                              bool first_stripe, bool last_stripe) {
    Geometry g;
    const int lpad = first_unit ? 0 : r.range(3, 9), rpad = last_unit ? 0 : r.range(3, 9);
    g.pl.W = lpad + w + rpad;
    const int y0 = first_stripe ? 0 : 2 * r.range(1, 4);
    // Nominal stripe: 64 rows (56 for the first); the picture ends inside the
    // stripe when it is the last one, otherwise at least 2 rows after it.
    const int nominal = first_stripe ? 56 : 64;
    g.st.x = lpad;
    g.st.y = y0;
    g.st.w = w;
    if (last_stripe) {
        g.st.h = std::min(h, nominal);
        g.pl.H = y0 + g.st.h;
        g.st.StripeStartY = y0;
        g.st.StripeEndY = y0 + nominal - 1;
    } else {
        g.st.h = nominal;
        g.pl.H = y0 + nominal + r.range(1, 4); // may cut the second row below
        g.st.StripeStartY = y0;
        g.st.StripeEndY = y0 + nominal - 1;
    }
    g.edges = (first_unit ? 0u : (unsigned)EDGE_HAVE_LEFT) | (last_unit ? 0u : (unsigned)EDGE_HAVE_RIGHT) |
              (first_stripe ? 0u : (unsigned)EDGE_HAVE_TOP) | (last_stripe ? 0u : (unsigned)EDGE_HAVE_BOTTOM);
    fill_plane(r, g.pl, bitdepth);
    return g;
}

// The portable kernels: the SIMD routines, which may write past w up to the
// picture's padding, are checked against these by the kernel checker.
template <typename pixel> struct Tables {
    LoopRestorationKernels<pixel> k;
    explicit Tables(int bpc) {
        if constexpr (sizeof(pixel) == 1) quolt_loop_restoration_dsp_init_c_8bpc(&k, bpc);
        else quolt_loop_restoration_dsp_init_c_16bpc(&k, bpc);
    }
};

static const int SENTINEL_MARGIN = 4;

// Runs one kernel the way the driver would and compares the whole buffer:
// the stripe with the reference, every other sample with its sentinel.
template <typename pixel>
static void run_kernel(const Geometry &g, int bitdepth, typename LoopRestorationKernels<pixel>::lr_fn fn,
                       const RestorationFilterParams &params, const std::vector<int> &want,
                       const char *what, int it) {
    const Plane &pl = g.pl;
    const Stripe &st = g.st;
    const int M = SENTINEL_MARGIN;
    const int BW = pl.W + 2 * M, BH = pl.H + 2 * M;
    const pixel sentinel = (pixel)((1 << bitdepth) - 1 - 3);
    std::vector<pixel> buf((size_t)BW * BH, sentinel);
    auto B = [&](int y, int x) -> pixel & { return buf[(size_t)(y + M) * BW + x + M]; };
    // The stripe rows from the unit's first column to the picture's right edge
    // (the right neighbour is not restored yet); the left neighbour and the
    // rows above and below may be restored already, so they are sentinels.
    for (int y = st.y; y < st.y + st.h; y++)
        for (int x = st.x; x < pl.W; x++) B(y, x) = (pixel)pl.cdef[(size_t)y * pl.W + x];

    pixel left[64][4];
    for (int j = 0; j < st.h; j++) {
        left[j][0] = sentinel;
        for (int k = 1; k < 4; k++)
            left[j][k] = st.x - 4 + k >= 0 ? (pixel)pl.cdef[(size_t)(st.y + j) * pl.W + st.x - 4 + k] : sentinel;
    }
    // Saved rows: 8 rows at the picture's stride, starting 3 columns left of
    // the stripe.
    const int LW = BW;
    std::vector<pixel> lpf((size_t)8 * LW, sentinel);
    const int srow[4] = {st.StripeStartY - 2, st.StripeStartY - 1, st.StripeEndY + 1, st.StripeEndY + 2};
    const int drow[4] = {0, 1, 6, 7};
    for (int k = 0; k < 4; k++) {
        if ((k < 2 && !(g.edges & EDGE_HAVE_TOP)) || (k >= 2 && !(g.edges & EDGE_HAVE_BOTTOM))) continue;
        for (int c = -3; c < st.w + 3; c++) {
            const int x = st.x + c;
            if (x < 0 || x >= pl.W) continue; // never read: no left / right flag
            lpf[(size_t)drow[k] * LW + c + 3] = (pixel)get_source_sample(pl, st, x, srow[k]);
        }
    }

    fn(&B(st.y, st.x), (ptrdiff_t)(BW * sizeof(pixel)), left, lpf.data() + 3, st.w, st.h, &params,
       (FilterEdgeFlags)g.edges, (1 << bitdepth) - 1);

    for (int y = -M; y < pl.H + M; y++)
        for (int x = -M; x < pl.W + M; x++) {
            const bool in_stripe = y >= st.y && y < st.y + st.h && x >= st.x && x < st.x + st.w;
            const bool in_right = y >= st.y && y < st.y + st.h && x >= st.x + st.w && x < pl.W;
            const int expect = in_stripe ? want[(size_t)y * pl.W + x]
                               : in_right ? pl.cdef[(size_t)y * pl.W + x]
                                          : sentinel;
            ASSERT_EQ((int)B(y, x), expect)
                << what << " bd " << bitdepth << " it " << it << " at (" << x - st.x << ","
                << y - st.y << ") w " << st.w << " h " << st.h << " edges " << g.edges;
        }
}

struct Shape {
    int w, h;
};

template <typename pixel> static void wiener_cases(int bitdepth, int iterations, uint32_t seed) {
    Rng r(seed);
    const Tables<pixel> t(bitdepth);
    const Shape shapes[] = {{1, 1}, {3, 5}, {8, 64}, {17, 33}, {64, 64}, {100, 7}, {384, 4}};
    for (int it = 0; it < iterations; it++) {
        const Shape sh = shapes[it % 7];
        Geometry g = make_geometry(r, bitdepth, sh.w, sh.h, r.range(0, 1), r.range(0, 1),
                                   r.range(0, 1), r.range(0, 1));
        // Coefficient ranges of the bitstream; 5-tap filters for some.
        const bool five = r.range(0, 2) == 0;
        int cv[3] = {five ? 0 : r.range(-5, 10), r.range(-23, 8), r.range(-17, 46)};
        int ch[3] = {five ? 0 : r.range(-5, 10), r.range(-23, 8), r.range(-17, 46)};
        if (it % 11 == 0) cv[0] = ch[0] = cv[1] = ch[1] = cv[2] = ch[2] = 0; // identity
        if (it % 13 == 0) ch[0] = 10, ch[1] = -23, ch[2] = 46; // strong horizontal
        RestorationFilterParams params{};
        const int hc = -2 * (ch[0] + ch[1] + ch[2]);
        const int vc = 128 - 2 * (cv[0] + cv[1] + cv[2]);
        const int16_t hrow[7] = {(int16_t)ch[0], (int16_t)ch[1], (int16_t)ch[2],
                                 (int16_t)(sizeof(pixel) == 1 ? hc : hc + 128),
                                 (int16_t)ch[2], (int16_t)ch[1], (int16_t)ch[0]};
        const int16_t vrow[7] = {(int16_t)cv[0], (int16_t)cv[1], (int16_t)cv[2], (int16_t)vc,
                                 (int16_t)cv[2], (int16_t)cv[1], (int16_t)cv[0]};
        for (int k = 0; k < 7; k++) params.taps[0][k] = hrow[k], params.taps[1][k] = vrow[k];

        std::vector<int> want = g.pl.cdef;
        ref_wiener(g.pl, g.st, bitdepth, cv, ch, want);
        const int slot = (cv[0] == 0 && ch[0] == 0) ? 1 : 0;
        run_kernel<pixel>(g, bitdepth, t.k.wiener_filter[slot], params, want, "wiener", it);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(LoopRestoration, WienerMatchesReference) {
    wiener_cases<uint8_t>(8, 150, 1);
    wiener_cases<uint16_t>(10, 150, 2);
    wiener_cases<uint16_t>(12, 150, 3);
}

template <typename pixel> static void sgr_cases(int bitdepth, int iterations, uint32_t seed) {
    Rng r(seed);
    const Tables<pixel> t(bitdepth);
    const Shape shapes[] = {{1, 1}, {2, 3}, {9, 64}, {31, 17}, {64, 64}, {77, 6}, {384, 3}};
    for (int it = 0; it < iterations; it++) {
        const Shape sh = shapes[it % 7];
        Geometry g = make_geometry(r, bitdepth, sh.w, sh.h, r.range(0, 1), r.range(0, 1),
                                   r.range(0, 1), r.range(0, 1));
        const int set = r.range(0, 15);
        const int r0 = Sgr_Params[set][0], r1 = Sgr_Params[set][2];
        // Weights as the bitstream gives them: xqd[0] is 0 without the
        // radius-2 pass, xqd[1] completes 128 without the radius-1 pass.
        int xqd[2];
        xqd[0] = r0 ? r.range(-96, 31) : 0;
        xqd[1] = r1 ? r.range(-32, 95) : std::min(95, std::max(-32, 128 - xqd[0]));
        if (it % 9 == 0 && r0 && r1) xqd[0] = 0; // mix kernel with the radius-2 weight 0
        RestorationFilterParams params{};
        params.sgr.s0 = r0 ? (uint32_t)sgr_s(r0, Sgr_Params[set][1]) : 0;
        params.sgr.s1 = r1 ? (uint32_t)sgr_s(r1, Sgr_Params[set][3]) : 0;
        params.sgr.w0 = (int16_t)xqd[0];
        params.sgr.w1 = (int16_t)(128 - xqd[0] - xqd[1]);

        std::vector<int> want = g.pl.cdef;
        ref_self_guided(g.pl, g.st, bitdepth, set, xqd, want);
        const int slot = (params.sgr.s0 != 0) + 2 * (params.sgr.s1 != 0) - 1;
        run_kernel<pixel>(g, bitdepth, t.k.sgr_filter[slot], params, want, "sgr", it);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(LoopRestoration, SelfGuidedMatchesReference) {
    sgr_cases<uint8_t>(8, 120, 4);
    sgr_cases<uint16_t>(10, 120, 5);
    sgr_cases<uint16_t>(12, 120, 6);
}


// The kernels keep their working rows in small rings, so the largest stripe
// (384 x 64, 12-bit, both self-guided passes) runs on a thread with a small
// stack, such as a caller's worker thread, and gives the same result there.
struct SmallStackJob {
    const LoopRestorationKernels<uint16_t> *k;
    std::vector<uint16_t> *buf;
    int stride, slot;
    const RestorationFilterParams *params;
};

static void run_big_stripe(const SmallStackJob &j) {
    static uint16_t left[64][4];
    uint16_t *const p = j.buf->data() + 8 * j.stride + 8;
    auto fn = j.slot < 2 ? j.k->wiener_filter[j.slot] : j.k->sgr_filter[j.slot - 2];
    fn(p, (ptrdiff_t)(j.stride * sizeof(uint16_t)), left, p - 8 * j.stride, 384, 64, j.params,
       (FilterEdgeFlags)(EDGE_HAVE_TOP | EDGE_HAVE_BOTTOM), 4095);
}

TEST(LoopRestoration, LargestStripeRunsOnASmallStack) {
    const Tables<uint16_t> t(12);
    Rng r(9);
    const int stride = 400, rows = 80;
    RestorationFilterParams sgr{};
    sgr.sgr.s0 = 140, sgr.sgr.s1 = 3236, sgr.sgr.w0 = -20, sgr.sgr.w1 = 60;
    RestorationFilterParams wiener{};
    const int16_t taps[7] = {3, -7, 15, 106, 15, -7, 3};
    for (int k = 0; k < 7; k++) wiener.taps[0][k] = wiener.taps[1][k] = taps[k];
    for (int slot : {0, 4}) {
        std::vector<uint16_t> a((size_t)stride * rows);
        for (uint16_t &v : a) v = (uint16_t)r.range(0, 4095);
        std::vector<uint16_t> b = a;
        const RestorationFilterParams *params = slot == 4 ? &sgr : &wiener;
        run_big_stripe({&t.k, &a, stride, slot, params});

        SmallStackJob job{&t.k, &b, stride, slot, params};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
        pthread_t th;
        ASSERT_EQ(pthread_create(&th, &attr, [](void *arg) -> void * {
            run_big_stripe(*(const SmallStackJob *)arg);
            return nullptr;
        }, &job), 0);
        pthread_join(th, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_TRUE(a == b) << "slot " << slot;
    }
}

} // namespace
