// Portable CDEF kernels for 8-bit and 16-bit samples.
#include "cdef.h"

#include <cstdlib>

#include "common.h"
#include "cpu.h"
#include "tables.h"

// Samples outside the available sides. For every strength and damping the
// driver passes, |sample - px| >> shift then exceeds the strength, so a filled
// tap constrains to 0; read as unsigned it never lowers the minimum and read
// as signed it never raises the maximum.
static constexpr int16_t CDEF_FILL = INT16_MIN;
// The widest block, 8, plus 2 border samples on each side. The offsets in quolt_cdef_directions
// are added directly to pointers into this buffer, so the stride is the same for 4-wide blocks and
// must agree with that table.
enum { TMP_STRIDE = 12 };

// Limits a tap's difference to the strength and fades it out as it grows, keeping its sign. With
// strength 4 and shift 2, a difference of 3 stays 3, -10 becomes -2 and 16 becomes 0. The shift
// must not be negative.
static inline int constrain(const int diff, const int strength, const int shift) {
    const int adiff = abs(diff);
    return apply_sign(imin(adiff, imax(0, strength - (adiff >> shift))), diff);
}

// Copies the block and its 2-sample border into tmp (rows TMP_STRIDE apart,
// tmp pointing at the block's first sample), filling missing sides.
template <typename pixel>
static void padding(int16_t *tmp, const pixel *src, const ptrdiff_t src_stride,
                    const pixel (*left)[2], const pixel *top, const pixel *bottom, const int w,
                    const int h, const FilterEdgeFlags edges) {
    // The bounds shrink with each missing side, so the copy loops further down never touch samples
    // that do not exist.
    int x_start = -2, x_end = w + 2, y_start = -2, y_end = h + 2;
    if (!(edges & EDGE_HAVE_TOP)) {
        for (int y = -2; y < 0; y++)
            for (int x = -2; x < w + 2; x++) tmp[y * TMP_STRIDE + x] = CDEF_FILL;
        y_start = 0;
    }
    if (!(edges & EDGE_HAVE_BOTTOM)) {
        for (int y = h; y < h + 2; y++)
            for (int x = -2; x < w + 2; x++) tmp[y * TMP_STRIDE + x] = CDEF_FILL;
        y_end = h;
    }
    // Only the rows still within bounds are filled here; missing top and bottom rows were already
    // filled over the full width, corners included.
    if (!(edges & EDGE_HAVE_LEFT)) {
        for (int y = y_start; y < y_end; y++)
            for (int x = -2; x < 0; x++) tmp[y * TMP_STRIDE + x] = CDEF_FILL;
        x_start = 0;
    }
    if (!(edges & EDGE_HAVE_RIGHT)) {
        for (int y = y_start; y < y_end; y++)
            for (int x = w; x < w + 2; x++) tmp[y * TMP_STRIDE + x] = CDEF_FILL;
        x_end = w;
    }
    for (int y = y_start; y < 0; y++) {
        const pixel *row = top + (y + 2) * src_stride;
        for (int x = x_start; x < x_end; x++) tmp[y * TMP_STRIDE + x] = (int16_t)row[x];
    }
    // The left border comes from the saved columns, since the picture there may already hold
    // filtered samples. With no left side x_start is 0 and nothing is read.
    for (int y = 0; y < h; y++)
        for (int x = x_start; x < 0; x++) tmp[y * TMP_STRIDE + x] = (int16_t)left[y][2 + x];
    for (int y = 0; y < h; y++) {
        const pixel *row = src + y * src_stride;
        for (int x = 0; x < x_end; x++) tmp[y * TMP_STRIDE + x] = (int16_t)row[x];
    }
    for (int y = h; y < y_end; y++) {
        const pixel *row = bottom + (y - h) * src_stride;
        for (int x = x_start; x < x_end; x++) tmp[y * TMP_STRIDE + x] = (int16_t)row[x];
    }
}

// Filters from a padded copy, so writes to dst cannot feed into the taps of later samples. Each
// tap adds a weighted, constrained difference from the centre sample, and the sum is divided by 16
// with rounding.
template <typename pixel>
static void cdef_filter_block_c(pixel *dst, const ptrdiff_t stride, const pixel (*left)[2],
                                const pixel *top, const pixel *bottom, const int pri_strength,
                                const int sec_strength, const int dir, const int damping,
                                const FilterEdgeFlags edges, const int w, const int h,
                                const int bitdepth_max) {
    const ptrdiff_t pstride = pxstride<pixel>(stride);
    int16_t tmp_buf[TMP_STRIDE * 12];
    int16_t *const tmp = tmp_buf + 2 * TMP_STRIDE + 2;
    padding<pixel>(tmp, dst, pstride, left, top, bottom, w, h, edges);

    // The bit depth minus 8: a maximum of 1023 has log2 9, which gives 2.
    const int bd8 = sizeof(pixel) == 1 ? 0 : ulog2((unsigned)bd_max<pixel>(bitdepth_max)) - 7;
    // A strength's log2 is only taken when the strength is non-zero.
    const int pri_shift = pri_strength ? imax(0, damping - ulog2((unsigned)pri_strength)) : 0;
    // Needs no clamp within the ranges of cdef.h: the smallest damping, 2, with the largest 8-bit
    // strength, 4, gives 0. Primary strength 15 has log2 3 and would give -1, hence the clamp
    // above.
    const int sec_shift = sec_strength ? damping - ulog2((unsigned)sec_strength) : 0;
    // The parity of the strength at 8-bit scale picks the weights: even gives 4 and 2, odd gives 3
    // and 3. Over both sides of the sample they add up to 12 in either case.
    const int pri_tap0 = 4 - ((pri_strength >> bd8) & 1);
    const int pri_tap1 = (pri_tap0 & 3) | 2;
    // The table index is offset by 2, so the secondary directions two steps to either side need no
    // wrap-around. Directions 0 to 7 reach entries 0 to 11.
    const int8_t *const pri_off = quolt_cdef_directions[dir + 2];
    const int8_t *const sec_off0 = quolt_cdef_directions[dir + 4];
    const int8_t *const sec_off1 = quolt_cdef_directions[dir];

    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const int16_t *const t = tmp + y * TMP_STRIDE + x;
            const int px = t[0];
            int sum = 0;
            // Only this case needs clamping. One strength alone has weights totalling 12 of 16, so
            // the result cannot pass the most distant sample; both together total 24 and could
            // overshoot. The minimum and maximum cover the centre and the samples tapped.
            if (pri_strength && sec_strength) {
                int max = px, min = px;
                for (int k = 0; k < 2; k++) {
                    const int tap = k ? pri_tap1 : pri_tap0;
                    const int p0 = t[pri_off[k]], p1 = t[-pri_off[k]];
                    sum += tap * constrain(p0 - px, pri_strength, pri_shift);
                    sum += tap * constrain(p1 - px, pri_strength, pri_shift);
                    const int s0 = t[sec_off0[k]], s1 = t[-sec_off0[k]];
                    const int s2 = t[sec_off1[k]], s3 = t[-sec_off1[k]];
                    const int stap = 2 - k;
                    sum += stap * constrain(s0 - px, sec_strength, sec_shift);
                    sum += stap * constrain(s1 - px, sec_strength, sec_shift);
                    sum += stap * constrain(s2 - px, sec_strength, sec_shift);
                    sum += stap * constrain(s3 - px, sec_strength, sec_shift);
                    max = imax(max, imax(imax(p0, p1), imax(imax(s0, s1), imax(s2, s3))));
                    min = imin(min, imin(imin((uint16_t)p0, (uint16_t)p1),
                                         imin(imin((uint16_t)s0, (uint16_t)s1),
                                              imin((uint16_t)s2, (uint16_t)s3))));
                }
                // Rounds to nearest with halves away from zero, equally for both signs: 8 gives 1,
                // -8 gives -1, and 7 and -7 give 0.
                dst[x] = (pixel)iclip(px + ((sum - (sum < 0) + 8) >> 4), min, max);
            } else if (pri_strength) {
                for (int k = 0; k < 2; k++) {
                    const int tap = k ? pri_tap1 : pri_tap0;
                    sum += tap * constrain(t[pri_off[k]] - px, pri_strength, pri_shift);
                    sum += tap * constrain(t[-pri_off[k]] - px, pri_strength, pri_shift);
                }
                dst[x] = (pixel)(px + ((sum - (sum < 0) + 8) >> 4));
            } else {
                for (int k = 0; k < 2; k++) {
                    const int stap = 2 - k;
                    sum += stap * constrain(t[sec_off0[k]] - px, sec_strength, sec_shift);
                    sum += stap * constrain(t[-sec_off0[k]] - px, sec_strength, sec_shift);
                    sum += stap * constrain(t[sec_off1[k]] - px, sec_strength, sec_shift);
                    sum += stap * constrain(t[-sec_off1[k]] - px, sec_strength, sec_shift);
                }
                dst[x] = (pixel)(px + ((sum - (sum < 0) + 8) >> 4));
            }
        }
        dst += pstride;
    }
}

// Fixes the block size at compile time so that the function has the signature of the filter slots.
template <typename pixel, int w, int h>
static void cdef_filter_c(pixel *dst, const ptrdiff_t stride, const pixel (*left)[2],
                          const pixel *top, const pixel *bottom, const int pri_strength,
                          const int sec_strength, const int dir, const int damping,
                          const FilterEdgeFlags edges, const int bitdepth_max) {
    cdef_filter_block_c<pixel>(dst, stride, left, top, bottom, pri_strength, sec_strength, dir,
                               damping, edges, w, h, bitdepth_max);
}

// Sums the samples along the lines of each of 8 directions and scores a direction by its squared
// line sums divided by line length. The total energy is the same for all directions, so the
// highest score marks the one whose lines are most uniform.
template <typename pixel>
static int cdef_dir_c(const pixel *src, const ptrdiff_t stride, unsigned *const variance,
                      const int bitdepth_max) {
    const ptrdiff_t pstride = pxstride<pixel>(stride);
    const int bd8 = sizeof(pixel) == 1 ? 0 : ulog2((unsigned)bd_max<pixel>(bitdepth_max)) - 7;
    int partial_sum_hv[2][8] = {};
    // The diagonals x + y run from 0 to 14, giving 15 lines; the half-slope lines y + (x >> 1) run
    // from 0 to 10, giving 11.
    int partial_sum_diag[2][15] = {};
    int partial_sum_alt[4][11] = {};

    for (int y = 0; y < 8; y++, src += pstride) {
        for (int x = 0; x < 8; x++) {
            // Reducing to 8 bits and centring on zero keeps the scores in range. With every v at
            // -128 a direction scores 64 * 840 * 16384 = 880803840, which fits in 32 bits.
            const int v = (src[x] >> bd8) - 128;
            partial_sum_diag[0][y + x] += v;       // direction 0 (i + j)
            partial_sum_alt[0][y + (x >> 1)] += v; // direction 1
            partial_sum_hv[0][y] += v;             // direction 2
            partial_sum_alt[1][3 + y - (x >> 1)] += v; // direction 3
            partial_sum_diag[1][7 + y - x] += v;   // direction 4
            partial_sum_alt[2][3 - (y >> 1) + x] += v; // direction 5
            partial_sum_hv[1][x] += v;             // direction 6
            partial_sum_alt[3][(y >> 1) + x] += v; // direction 7
        }
    }

    unsigned cost[8] = {};
    for (int n = 0; n < 8; n++) {
        cost[2] += (unsigned)(partial_sum_hv[0][n] * partial_sum_hv[0][n]);
        cost[6] += (unsigned)(partial_sum_hv[1][n] * partial_sum_hv[1][n]);
    }
    // Scores are scaled by 840, so a line of 8 samples weighs 840 / 8 = 105.
    cost[2] *= 105;
    cost[6] *= 105;

    // Indexed by line length, each entry being 840 divided by it. 840 is a multiple of 1 to 8, so
    // lines of different length compare without rounding.
    static const uint16_t div_table[9] = {0, 840, 420, 280, 210, 168, 140, 120, 105};
    for (int n = 0; n < 7; n++) {
        const int d = div_table[n + 1];
        cost[0] += (unsigned)((partial_sum_diag[0][n] * partial_sum_diag[0][n] +
                               partial_sum_diag[0][14 - n] * partial_sum_diag[0][14 - n]) * d);
        cost[4] += (unsigned)((partial_sum_diag[1][n] * partial_sum_diag[1][n] +
                               partial_sum_diag[1][14 - n] * partial_sum_diag[1][14 - n]) * d);
    }
    cost[0] += (unsigned)(partial_sum_diag[0][7] * partial_sum_diag[0][7] * 105);
    cost[4] += (unsigned)(partial_sum_diag[1][7] * partial_sum_diag[1][7] * 105);

    // The odd directions have five full lines of 8 samples, 3 to 7, between outer pairs of 2, 4
    // and 6 samples. The factor 105 must be applied before the outer lines are added, as those
    // carry weights of their own.
    for (int n = 0; n < 4; n++) {
        unsigned *const c = &cost[n * 2 + 1];
        for (int m = 0; m < 5; m++) c[0] += (unsigned)(partial_sum_alt[n][3 + m] * partial_sum_alt[n][3 + m]);
        c[0] *= 105;
        for (int m = 0; m < 3; m++) {
            const int d = div_table[2 * m + 2];
            c[0] += (unsigned)((partial_sum_alt[n][m] * partial_sum_alt[n][m] +
                                partial_sum_alt[n][10 - m] * partial_sum_alt[n][10 - m]) * d);
        }
    }

    // The strict comparison keeps the lowest direction on a tie. The variance is the lead over the
    // perpendicular direction, four steps away, scaled down by 1024. A flat block scores the same
    // everywhere and gives direction 0 and variance 0, which makes the driver drop the luma
    // primary strength.
    int best_dir = 0;
    unsigned best_cost = cost[0];
    for (int d = 1; d < 8; d++) {
        if (cost[d] > best_cost) {
            best_cost = cost[d];
            best_dir = d;
        }
    }
    *variance = (best_cost - cost[best_dir ^ 4]) >> 10;
    return best_dir;
}

// The filter order is part of the contract: the driver uses slot 0 for luma and picks the chroma
// slot from the layout.
template <typename pixel> static void cdef_dsp_init_c(CdefKernels<pixel> *const t) {
    t->cdef_dir = cdef_dir_c<pixel>;
    t->cdef_filter[0] = cdef_filter_c<pixel, 8, 8>;
    t->cdef_filter[1] = cdef_filter_c<pixel, 4, 8>;
    t->cdef_filter[2] = cdef_filter_c<pixel, 4, 4>;
}

void quolt_cdef_dsp_init_c_8bpc(CdefKernels<uint8_t> *t) { cdef_dsp_init_c(t); }
void quolt_cdef_dsp_init_c_16bpc(CdefKernels<uint16_t> *t) { cdef_dsp_init_c(t); }

// Fills the table from the portable kernels upwards, each supported level overwriting the one
// before. The direction search therefore stays portable until SSSE3 is present, and SSE4.1 is
// considered only together with SSSE3.
void quolt_cdef_dsp_init_8bpc(CdefKernels<uint8_t> *t) {
    cdef_dsp_init_c(t);
    const unsigned flags = effective_cpu_flags();
#if defined(__x86_64__) || defined(__i386__)
    // The SSE2 filters are the 8-bit baseline: they go in without a test.
    t->cdef_filter[0] = quolt_cdef_filter_8x8_8bpc_sse2;
    t->cdef_filter[1] = quolt_cdef_filter_4x8_8bpc_sse2;
    t->cdef_filter[2] = quolt_cdef_filter_4x4_8bpc_sse2;
    if (flags & CPU_FLAG_SSSE3) {
        t->cdef_dir = quolt_cdef_dir_8bpc_ssse3;
        t->cdef_filter[0] = quolt_cdef_filter_8x8_8bpc_ssse3;
        t->cdef_filter[1] = quolt_cdef_filter_4x8_8bpc_ssse3;
        t->cdef_filter[2] = quolt_cdef_filter_4x4_8bpc_ssse3;
        if (flags & CPU_FLAG_SSE41) {
            t->cdef_dir = quolt_cdef_dir_8bpc_sse4;
            t->cdef_filter[0] = quolt_cdef_filter_8x8_8bpc_sse4;
            t->cdef_filter[1] = quolt_cdef_filter_4x8_8bpc_sse4;
            t->cdef_filter[2] = quolt_cdef_filter_4x4_8bpc_sse4;
        }
    }
#endif
    (void)flags;
}

// Unlike the 8-bit table there is no SSE2 step, so below SSSE3 the portable kernels remain. The
// 8x8 filter and the searches installed here rely on 16-byte alignment; the driver's luma blocks
// start at multiples of 8 samples, or 16 bytes, so this holds when the plane base and stride are
// aligned.
void quolt_cdef_dsp_init_16bpc(CdefKernels<uint16_t> *t) {
    cdef_dsp_init_c(t);
    const unsigned flags = effective_cpu_flags();
#if defined(__x86_64__) || defined(__i386__)
    if (flags & CPU_FLAG_SSSE3) {
        t->cdef_dir = quolt_cdef_dir_16bpc_ssse3;
        t->cdef_filter[0] = quolt_cdef_filter_8x8_16bpc_ssse3;
        t->cdef_filter[1] = quolt_cdef_filter_4x8_16bpc_ssse3;
        t->cdef_filter[2] = quolt_cdef_filter_4x4_16bpc_ssse3;
        // The filters have no SSE4.1 forms.
        if (flags & CPU_FLAG_SSE41) t->cdef_dir = quolt_cdef_dir_16bpc_sse4;
    }
#endif
    (void)flags;
}
