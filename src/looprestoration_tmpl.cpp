// Portable loop-restoration kernels (Wiener and self-guided) for 8-bit and
// 16-bit samples.
//
// Both filters stream over the stripe: padded rows are built one at a time
// into a small ring, and the intermediate rows (Wiener horizontal results,
// self-guided box coefficients) live in rings of 2 to 8 rows. A kernel call
// therefore needs about 25 KiB of stack whatever the stripe size, allocates
// nothing, and filters in place: every picture row is copied into the ring
// before the row it feeds is written.
#include "looprestoration.h"

#include "common.h"
#include "cpu.h"
#include "tables.h"

enum {
    LR_MAX_W = 384,
    LR_PAD_W = LR_MAX_W + 6, // 3 samples of border on each side
    LR_RING = 8,             // padded rows kept: a window of at most 7
};

// Builds row r (-3 .. h + 2) of the padded work block: out[i + 3] is the
// sample of stripe column i for i = -3 .. w + 2.
// - Rows above the stripe: with the top flag the saved rows (row -3 repeats
//   row -2), otherwise stripe row 0.
// - Rows below: with the bottom flag the saved rows (row h + 2 repeats h + 1),
//   otherwise stripe row h - 1.
// - Columns left of the stripe: from the saved rows themselves, from `left`
//   for rows taken from the picture, or replicated from column 0 without the
//   left flag; right of it from the picture (or the saved rows), replicated
//   from column w - 1 without the right flag.
template <typename pixel>
static void lr_pad_row(pixel *const out, const pixel *const p, const ptrdiff_t pstride,
                       const pixel (*const left)[4], const pixel *const lpf, const int w,
                       const int h, const int r, const FilterEdgeFlags edges) {
    const int L = (edges & EDGE_HAVE_LEFT) ? 3 : 0, R = (edges & EDGE_HAVE_RIGHT) ? 3 : 0;
    const pixel *src;
    int left_row = -1; // row of `left` for rows taken from the picture
    if (r < 0) {
        if (edges & EDGE_HAVE_TOP) src = lpf + (r == -1 ? pstride : 0);
        else src = p, left_row = 0;
    } else if (r >= h) {
        if (edges & EDGE_HAVE_BOTTOM) src = lpf + (r == h ? 6 : 7) * pstride;
        else src = p + (h - 1) * pstride, left_row = h - 1;
    } else {
        src = p + r * pstride, left_row = r;
    }
    if (left_row >= 0) {
        memcpy(out + 3, src, (size_t)(w + R) * sizeof(pixel));
        if (L)
            for (int i = 0; i < 3; i++) out[i] = left[left_row][1 + i];
    } else {
        memcpy(out + 3 - L, src - L, (size_t)(w + L + R) * sizeof(pixel));
    }
    if (!R)
        for (int i = 0; i < 3; i++) out[w + 3 + i] = out[w + 2];
    if (!L)
        for (int i = 0; i < 3; i++) out[i] = out[3];
}

template <typename pixel>
static void wiener_c(pixel *const p, const ptrdiff_t stride, const pixel (*const left)[4],
                     const pixel *const lpf, const int w, const int h,
                     const RestorationFilterParams *const params, const FilterEdgeFlags edges,
                     const int bitdepth_max) {
    const ptrdiff_t pstride = pxstride<pixel>(stride);
    const int bdmax = bd_max<pixel>(bitdepth_max);
    const int bd = sizeof(pixel) == 1 ? 8 : bd_bits<pixel>(bitdepth_max);
    const int rh = bd == 12 ? 5 : 3, rv = bd == 12 ? 9 : 11;
    const int h_offset = 1 << (bd + 6), h_round = 1 << (rh - 1);
    const int h_max = (1 << (bd + 8 - rh)) - 1;
    const int v_offset = -(1 << (bd + rv - 1)), v_round = 1 << (rv - 1);
    const int16_t *const fh = params->taps[0], *const fv = params->taps[1];

    pixel row[LR_PAD_W];
    uint16_t mid[LR_RING][LR_MAX_W];

    // Horizontal pass of padded row r into the ring.
    auto hfilter = [&](const int r) {
        lr_pad_row<pixel>(row, p, pstride, left, lpf, w, h, r, edges);
        uint16_t *const m = mid[(r + 3) & (LR_RING - 1)];
        for (int i = 0; i < w; i++) {
            int sum = h_offset;
            for (int k = 0; k < 7; k++) sum += row[i + k] * fh[k];
            if constexpr (sizeof(pixel) == 1) sum += 128 * row[i + 3];
            m[i] = (uint16_t)iclip((sum + h_round) >> rh, 0, h_max);
        }
    };

    for (int r = -3; r < 3; r++) hfilter(r);
    pixel *dst = p;
    for (int j = 0; j < h; j++, dst += pstride) {
        hfilter(j + 3);
        const uint16_t *m[7];
        for (int k = 0; k < 7; k++) m[k] = mid[(j + k) & (LR_RING - 1)];
        for (int i = 0; i < w; i++) {
            int sum = v_offset;
            for (int k = 0; k < 7; k++) sum += m[k][i] * fv[k];
            dst[i] = (pixel)iclip((sum + v_round) >> rv, 0, bdmax);
        }
    }
}

// ---- self-guided ----------------------------------------------------------

enum { SGR_AB_W = LR_MAX_W + 2 }; // coefficient columns -1 .. w, at index + 1

// Box coefficients of one row for radius `r`: `rows` are the 2r + 1 padded
// rows centred on it. A gets the weighted box sum x * S * r_n (the "b" term of
// the output), B the factor x applied to the centre sample.
template <typename pixel>
static void sgr_box_row(int32_t *const A, int32_t *const B, const pixel *const *const rows,
                        const int r, const int w, const unsigned s, const int bitdepth_max) {
    const int d = sizeof(pixel) == 1 ? 0 : bd_bits<pixel>(bitdepth_max) - 8;
    const int n = (2 * r + 1) * (2 * r + 1);
    const unsigned one_by_n = n == 25 ? 164 : 455;
    int32_t vs[LR_PAD_W], vq[LR_PAD_W];
    // Vertical sums over the columns the boxes of -1 .. w reach.
    const int c0 = 2 - r, c1 = w + 4 + r; // padded columns, c1 exclusive
    for (int c = c0; c < c1; c++) {
        int32_t sum = 0, sq = 0;
        for (int k = 0; k < 2 * r + 1; k++) {
            const int v = rows[k][c];
            sum += v;
            sq += v * v;
        }
        vs[c] = sum;
        vq[c] = sq;
    }
    for (int i = -1; i <= w; i++) {
        int32_t S = 0, Q = 0;
        for (int k = -r; k <= r; k++) {
            S += vs[i + 3 + k];
            Q += vq[i + 3 + k];
        }
        const int a = (Q + ((1 << (2 * d)) >> 1)) >> (2 * d);
        const int b = (S + ((1 << d) >> 1)) >> d;
        const unsigned pp = (unsigned)imax(a * n - b * b, 0);
        const unsigned z = umin((pp * s + (1u << 19)) >> 20, 255);
        const unsigned x = quolt_sgr_x_by_x[z];
        A[i + 1] = (int32_t)((x * (unsigned)S * one_by_n + (1u << 11)) >> 12);
        B[i + 1] = (int32_t)x;
    }
}

template <typename pixel, bool use5, bool use3>
static void sgr_c(pixel *const p, const ptrdiff_t stride, const pixel (*const left)[4],
                  const pixel *const lpf, const int w, const int h,
                  const RestorationFilterParams *const params, const FilterEdgeFlags edges,
                  const int bitdepth_max) {
    const ptrdiff_t pstride = pxstride<pixel>(stride);
    const int bdmax = bd_max<pixel>(bitdepth_max);
    const int w0 = use5 ? params->sgr.w0 : 0, w1 = use3 ? params->sgr.w1 : 0;

    pixel rows[LR_RING][LR_PAD_W];
    // Radius 2: rows -1, 1, 3, ... alternate between two slots.
    int32_t A5[2][SGR_AB_W], B5[2][SGR_AB_W];
    // Radius 1: every row, three slots.
    int32_t A3[3][SGR_AB_W], B3[3][SGR_AB_W];

    int next_row = -3;
    auto ensure = [&](const int upto) {
        const int last = imin(upto, h + 2);
        for (; next_row <= last; next_row++)
            lr_pad_row<pixel>(rows[(next_row + 3) & (LR_RING - 1)], p, pstride, left, lpf, w, h,
                              next_row, edges);
    };
    auto row = [&](const int k) -> const pixel * { return rows[(k + 3) & (LR_RING - 1)]; };
    auto box5 = [&](const int k) {
        const pixel *rr[5] = {row(k - 2), row(k - 1), row(k), row(k + 1), row(k + 2)};
        const int slot = ((k + 1) >> 1) & 1;
        sgr_box_row<pixel>(A5[slot], B5[slot], rr, 2, w, params->sgr.s0, bitdepth_max);
    };
    auto box3 = [&](const int k) {
        const pixel *rr[3] = {row(k - 1), row(k), row(k + 1)};
        const int slot = (k + 1) % 3;
        sgr_box_row<pixel>(A3[slot], B3[slot], rr, 1, w, params->sgr.s1, bitdepth_max);
    };

    ensure(1);
    if (use5) box5(-1);
    if (use3) box3(-1), box3(0);

    pixel *dst = p;
    for (int j = 0; j < h; j++, dst += pstride) {
        // Everything row j needs is in the ring before row j is written.
        ensure(j + 3);
        if (use5 && !(j & 1)) box5(j + 1);
        if (use3) box3(j + 1);
        const pixel *const X = row(j) + 3;

        const int32_t *a5u = nullptr, *b5u = nullptr, *a5d = nullptr, *b5d = nullptr;
        if (use5) {
            const int su = ((j + (j & 1)) >> 1) & 1; // row j - 1 (even j) or j (odd j)
            a5u = A5[su] + 1, b5u = B5[su] + 1;
            a5d = A5[su ^ 1] + 1, b5d = B5[su ^ 1] + 1; // row j + 1 (even j)
        }
        const int32_t *a3[3] = {}, *b3[3] = {};
        if (use3)
            for (int k = 0; k < 3; k++) {
                const int slot = (j + k) % 3; // rows j - 1, j, j + 1
                a3[k] = A3[slot] + 1, b3[k] = B3[slot] + 1;
            }

        for (int i = 0; i < w; i++) {
            const int x = X[i];
            int v = 0;
            if (use5) {
                int d;
                if (!(j & 1)) {
                    const int a = 6 * (b5u[i] + b5d[i]) + 5 * (b5u[i - 1] + b5u[i + 1] + b5d[i - 1] + b5d[i + 1]);
                    const int b = 6 * (a5u[i] + a5d[i]) + 5 * (a5u[i - 1] + a5u[i + 1] + a5d[i - 1] + a5d[i + 1]);
                    d = (b - a * x + (1 << 8)) >> 9;
                } else {
                    const int a = 6 * b5u[i] + 5 * (b5u[i - 1] + b5u[i + 1]);
                    const int b = 6 * a5u[i] + 5 * (a5u[i - 1] + a5u[i + 1]);
                    d = (b - a * x + (1 << 7)) >> 8;
                }
                v += w0 * d;
            }
            if (use3) {
                const int a = 4 * (b3[1][i] + b3[1][i - 1] + b3[1][i + 1] + b3[0][i] + b3[2][i]) +
                              3 * (b3[0][i - 1] + b3[0][i + 1] + b3[2][i - 1] + b3[2][i + 1]);
                const int b = 4 * (a3[1][i] + a3[1][i - 1] + a3[1][i + 1] + a3[0][i] + a3[2][i]) +
                              3 * (a3[0][i - 1] + a3[0][i + 1] + a3[2][i - 1] + a3[2][i + 1]);
                v += w1 * ((b - a * x + (1 << 8)) >> 9);
            }
            dst[i] = (pixel)iclip(x + ((v + (1 << 10)) >> 11), 0, bdmax);
        }
    }
}

template <typename pixel> static void loop_restoration_dsp_init_c(LoopRestorationKernels<pixel> *const k) {
    k->wiener_filter[0] = wiener_c<pixel>;
    k->wiener_filter[1] = wiener_c<pixel>;
    k->sgr_filter[0] = sgr_c<pixel, true, false>;
    k->sgr_filter[1] = sgr_c<pixel, false, true>;
    k->sgr_filter[2] = sgr_c<pixel, true, true>;
}

template <typename pixel>
static void loop_restoration_dsp_init(LoopRestorationKernels<pixel> *const k, const int bpc) {
    loop_restoration_dsp_init_c(k);
    (void)bpc;
#if defined(__i386__) || defined(__x86_64__)
    const unsigned flags = effective_cpu_flags();
    if constexpr (sizeof(pixel) == 1) {
        // The SSE2 Wiener routines are the 8-bit baseline: no flag test.
        k->wiener_filter[0] = quolt_wiener_filter7_8bpc_sse2;
        k->wiener_filter[1] = quolt_wiener_filter5_8bpc_sse2;
    }
    if (flags & CPU_FLAG_SSSE3) {
        if constexpr (sizeof(pixel) == 1) {
            k->wiener_filter[0] = quolt_wiener_filter7_8bpc_ssse3;
            k->wiener_filter[1] = quolt_wiener_filter5_8bpc_ssse3;
            k->sgr_filter[0] = quolt_sgr_filter_5x5_8bpc_ssse3;
            k->sgr_filter[1] = quolt_sgr_filter_3x3_8bpc_ssse3;
            k->sgr_filter[2] = quolt_sgr_filter_mix_8bpc_ssse3;
        } else {
            k->wiener_filter[0] = quolt_wiener_filter7_16bpc_ssse3;
            k->wiener_filter[1] = quolt_wiener_filter5_16bpc_ssse3;
            // Word box sums and the fixed rounding serve 10 bits only.
            if (bpc == 10) {
                k->sgr_filter[0] = quolt_sgr_filter_5x5_16bpc_ssse3;
                k->sgr_filter[1] = quolt_sgr_filter_3x3_16bpc_ssse3;
                k->sgr_filter[2] = quolt_sgr_filter_mix_16bpc_ssse3;
            }
        }
    }
    if (flags & CPU_FLAG_SSE41) {
        // No SSE4.1 loop-restoration routines.
    }
#endif
}

void quolt_loop_restoration_dsp_init_c_8bpc(LoopRestorationKernels<uint8_t> *k, int) {
    loop_restoration_dsp_init_c(k);
}
void quolt_loop_restoration_dsp_init_c_16bpc(LoopRestorationKernels<uint16_t> *k, int) {
    loop_restoration_dsp_init_c(k);
}
void quolt_loop_restoration_dsp_init_8bpc(LoopRestorationKernels<uint8_t> *k, int bpc) {
    loop_restoration_dsp_init(k, bpc);
}
void quolt_loop_restoration_dsp_init_16bpc(LoopRestorationKernels<uint16_t> *k, int bpc) {
    loop_restoration_dsp_init(k, bpc);
}
