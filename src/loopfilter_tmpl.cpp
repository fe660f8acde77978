// Portable deblocking kernels for 8-bit and 16-bit samples.
#include "loopfilter.h"

#include <cstdlib>

#include "common.h"
#include "cpu.h"

// Filters the 4 lines of one edge segment. Every output of the 6-, 8- and
// 16-wide filters is a weighted mean of samples (weights sum to a power of two),
// so only the narrow filter needs clipping.
template <typename pixel>
static inline void lpf_edge_4px(pixel *dst, int E, int I, int H, const ptrdiff_t stridea,
                                const ptrdiff_t strideb, const int fw, const int bitdepth_max) {
    // The scale depends on this maximum: 1023 gives s = 9 - 7 = 2 and 4095 gives s = 11 - 7 = 4,
    // so 8-bit-scale limits grow by 4 or 16 to match the sample range. 8-bit samples use s = 0 and
    // keep the limits as passed.
    const int bdm = bd_max<pixel>(bitdepth_max);
    const int s = sizeof(pixel) == 1 ? 0 : ulog2((unsigned)bdm) - 7;
    const int F = 1 << s;
    E <<= s;
    I <<= s;
    H <<= s;
    // Signed range of the narrow filter's correction: -128..127 at 8 bits, -512..511 at 10 bits.
    const int dmin = -(128 << s), dmax = (128 << s) - 1;

    for (int i = 0; i < 4; i++, dst += stridea) {
        const int p0 = dst[-1 * strideb], q0 = dst[0];
        const int p1 = dst[-2 * strideb], q1 = dst[1 * strideb];
        // Samples outside the chosen width are not read. The zeros standing in for them have no
        // effect, because the tests and filters below use these values only under the same width
        // conditions.
        const int p2 = fw >= 6 ? dst[-3 * strideb] : 0, q2 = fw >= 6 ? dst[2 * strideb] : 0;
        const int p3 = fw >= 8 ? dst[-4 * strideb] : 0, q3 = fw >= 8 ? dst[3 * strideb] : 0;

        // Each line is judged on its own. For p1 = p0 = 100 and q0 = q1 = 110 the step measure is
        // 10 * 2 + (10 >> 1) = 25, so the line is filtered only if E is at least 25.
        bool ok = abs(p1 - p0) <= I && abs(q1 - q0) <= I &&
                  abs(p0 - q0) * 2 + (abs(p1 - q1) >> 1) <= E;
        if (fw >= 6) ok = ok && abs(p2 - p1) <= I && abs(q2 - q1) <= I;
        if (fw >= 8) ok = ok && abs(p3 - p2) <= I && abs(q3 - q2) <= I;
        if (!ok) continue;

        bool flat_inner = false, flat_outer = false;
        if (fw >= 6) {
            // Flat means within F of the edge sample on the same side; the step across the edge is
            // not tested here. Width 4 never gets here and so ends in the narrow filter.
            flat_inner = abs(p2 - p0) <= F && abs(p1 - p0) <= F && abs(q1 - q0) <= F &&
                         abs(q2 - q0) <= F;
            if (fw >= 8) flat_inner = flat_inner && abs(p3 - p0) <= F && abs(q3 - q0) <= F;
        }

        // The three outer samples per side are read only once the inner ones are flat. If they
        // fail the outer test, control falls through to the 8-wide filter.
        if (fw == 16 && flat_inner) {
            const int p6 = dst[-7 * strideb], p5 = dst[-6 * strideb], p4 = dst[-5 * strideb];
            const int q4 = dst[4 * strideb], q5 = dst[5 * strideb], q6 = dst[6 * strideb];
            flat_outer = abs(p6 - p0) <= F && abs(p5 - p0) <= F && abs(p4 - p0) <= F &&
                         abs(q4 - q0) <= F && abs(q5 - q0) <= F && abs(q6 - q0) <= F;
            if (flat_outer) {
                // Weights total 16, here 7 + 2 + 2 + 5 * 1, and 8 rounds to nearest. All inputs
                // are already in locals, so these writes cannot disturb later outputs. p6 and q6
                // are read but stay unchanged.
                dst[-6 * strideb] = (pixel)((p6 * 7 + p5 * 2 + p4 * 2 + p3 + p2 + p1 + p0 + q0 + 8) >> 4);
                dst[-5 * strideb] = (pixel)((p6 * 5 + p5 * 2 + p4 * 2 + p3 * 2 + p2 + p1 + p0 + q0 + q1 + 8) >> 4);
                dst[-4 * strideb] = (pixel)((p6 * 4 + p5 + p4 * 2 + p3 * 2 + p2 * 2 + p1 + p0 + q0 + q1 + q2 + 8) >> 4);
                dst[-3 * strideb] = (pixel)((p6 * 3 + p5 + p4 + p3 * 2 + p2 * 2 + p1 * 2 + p0 + q0 + q1 + q2 + q3 + 8) >> 4);
                dst[-2 * strideb] = (pixel)((p6 * 2 + p5 + p4 + p3 + p2 * 2 + p1 * 2 + p0 * 2 + q0 + q1 + q2 + q3 + q4 + 8) >> 4);
                dst[-1 * strideb] = (pixel)((p6 + p5 + p4 + p3 + p2 + p1 * 2 + p0 * 2 + q0 * 2 + q1 + q2 + q3 + q4 + q5 + 8) >> 4);
                dst[0 * strideb] = (pixel)((p5 + p4 + p3 + p2 + p1 + p0 * 2 + q0 * 2 + q1 * 2 + q2 + q3 + q4 + q5 + q6 + 8) >> 4);
                dst[1 * strideb] = (pixel)((p4 + p3 + p2 + p1 + p0 + q0 * 2 + q1 * 2 + q2 * 2 + q3 + q4 + q5 + q6 * 2 + 8) >> 4);
                dst[2 * strideb] = (pixel)((p3 + p2 + p1 + p0 + q0 + q1 * 2 + q2 * 2 + q3 * 2 + q4 + q5 + q6 * 3 + 8) >> 4);
                dst[3 * strideb] = (pixel)((p2 + p1 + p0 + q0 + q1 + q2 * 2 + q3 * 2 + q4 * 2 + q5 + q6 * 4 + 8) >> 4);
                dst[4 * strideb] = (pixel)((p1 + p0 + q0 + q1 + q2 + q3 * 2 + q4 * 2 + q5 * 2 + q6 * 5 + 8) >> 4);
                dst[5 * strideb] = (pixel)((p0 + q0 + q1 + q2 + q3 + q4 * 2 + q5 * 2 + q6 * 7 + 8) >> 4);
                continue;
            }
        }
        if (fw >= 8 && flat_inner) {
            // With all p at 100 and all q at 108 the six outputs are 101, 102, 103, 105, 106, 107:
            // the step becomes a ramp. p3 and q3 keep their values.
            dst[-3 * strideb] = (pixel)((p3 * 3 + p2 * 2 + p1 + p0 + q0 + 4) >> 3);
            dst[-2 * strideb] = (pixel)((p3 * 2 + p2 + p1 * 2 + p0 + q0 + q1 + 4) >> 3);
            dst[-1 * strideb] = (pixel)((p3 + p2 + p1 + p0 * 2 + q0 + q1 + q2 + 4) >> 3);
            dst[0 * strideb] = (pixel)((p2 + p1 + p0 + q0 * 2 + q1 + q2 + q3 + 4) >> 3);
            dst[1 * strideb] = (pixel)((p1 + p0 + q0 + q1 * 2 + q2 + q3 * 2 + 4) >> 3);
            dst[2 * strideb] = (pixel)((p0 + q0 + q1 + q2 * 2 + q3 * 3 + 4) >> 3);
        } else if (fw == 6 && flat_inner) {
            // The same 100/108 step gives 101, 103, 105, 107 here, with p2 and q2 unchanged.
            dst[-2 * strideb] = (pixel)((p2 * 3 + p1 * 2 + p0 * 2 + q0 + 4) >> 3);
            dst[-1 * strideb] = (pixel)((p2 + p1 * 2 + p0 * 2 + q0 * 2 + q1 + 4) >> 3);
            dst[0 * strideb] = (pixel)((p1 + p0 * 2 + q0 * 2 + q1 * 2 + q2 + 4) >> 3);
            dst[1 * strideb] = (pixel)((p0 + q0 * 2 + q1 * 2 + q2 * 3 + 4) >> 3);
        } else {
            // A difference above H next to the edge suggests real detail: the outer difference p1
            // - q1 then joins the correction, and p1 and q1 are left alone further down.
            const bool hev = abs(p1 - p0) > H || abs(q1 - q0) > H;
            int f = hev ? iclip(p1 - q1, dmin, dmax) : 0;
            f = iclip(3 * (q0 - p0) + f, dmin, dmax);
            // f >= dmin, so only the upper bound can be exceeded by the offsets.
            const int f1 = imin(f + 4, dmax) >> 3;
            // The two roundings differ so that a tie moves one side only: f = 4 gives f1 = 1 but
            // f2 = 0. For the 100/108 step, f = 24 and both are 3, giving p0 = 103 and q0 = 105.
            const int f2 = imin(f + 3, dmax) >> 3;
            dst[-1 * strideb] = iclip_pixel<pixel>(p0 + f2, bitdepth_max);
            dst[0] = iclip_pixel<pixel>(q0 - f1, bitdepth_max);
            if (!hev) {
                // Half of f1, rounded up: f1 = 3 gives 2, so p1 goes from 100 to 102 and q1 from
                // 108 to 106.
                const int f3 = (f1 + 1) >> 1;
                dst[-2 * strideb] = iclip_pixel<pixel>(p1 + f3, bitdepth_max);
                dst[1 * strideb] = iclip_pixel<pixel>(q1 - f3, bitdepth_max);
            }
        }
    }
}

void quolt_lpf_edge_4px_8bpc_c(uint8_t *dst, int E, int I, int H, ptrdiff_t stridea,
                               ptrdiff_t strideb, int fw, int bitdepth_max) {
    lpf_edge_4px<uint8_t>(dst, E, I, H, stridea, strideb, fw, bitdepth_max);
}
void quolt_lpf_edge_4px_16bpc_c(uint16_t *dst, int E, int I, int H, ptrdiff_t stridea,
                                ptrdiff_t strideb, int fw, int bitdepth_max) {
    // bitdepth_max must be the stream's real maximum, since it sets both the limit scale and the
    // output clipping.
    lpf_edge_4px<uint16_t>(dst, E, I, H, stridea, strideb, fw, bitdepth_max);
}

// One walker body: `vert_edges` selects filtering across vertical edges
// (segments step down by 4 rows, the fallback level is the entry to the left),
// `luma` selects the 4/8/16 widths over the 4/6 ones.
template <typename pixel, bool vert_edges, bool luma>
static void lpf_sb_c(pixel *dst, const ptrdiff_t stride, const uint32_t *const mask,
                     const uint8_t (*lvl)[4], const ptrdiff_t level_stride,
                     const FilterLimitLut *const lut, const int w, const int bitdepth_max) {
    (void)w;
    const ptrdiff_t pstride = pxstride<pixel>(stride);
    const ptrdiff_t stridea = vert_edges ? pstride : 1, strideb = vert_edges ? 1 : pstride;
    // Distance in level-map entries to the block on the other side of the edge: one entry left, or
    // one row up.
    const ptrdiff_t back = vert_edges ? 1 : level_stride;
    const ptrdiff_t lvl_step = vert_edges ? level_stride : 1;
    const uint32_t m0 = mask[0], m1 = mask[1], m2 = luma ? mask[2] : 0;
    const uint32_t all = m0 | m1 | m2;

    // Runs until no marked segment remains at or above the current bit: all = 5 visits bits 0, 1
    // and 2. Shifting past bit 31 yields 0 and also ends the loop.
    for (uint32_t bit = 1; bit && (all & ~(bit - 1)); bit <<= 1) {
        if (all & bit) {
            int L = (*lvl)[0];
            // The neighbour's entry is read only when the segment's own level is 0, so it must
            // exist in that case. If both are 0 the segment stays unfiltered despite its mask bit.
            if (!L) L = (*(lvl - back))[0];
            if (L) {
                // L indexes 64-entry tables, so levels must stay within 0..63; L = 32 gives H = 2.
                const int H = L >> 4, E = lut->edge_limit[L], I = lut->interior_limit[L];
                // If a segment is marked in several class words, the widest one wins.
                const int fw = luma ? ((m2 & bit) ? 16 : (m1 & bit) ? 8 : 4) : ((m1 & bit) ? 6 : 4);
                lpf_edge_4px<pixel>(dst, E, I, H, stridea, strideb, fw, bitdepth_max);
            }
        }
        // Both pointers advance for unmarked segments too, keeping them in step with the bit.
        dst += 4 * stridea;
        lvl += lvl_step;
    }
}

template <typename pixel> static void loop_filter_dsp_init(LoopFilterKernels<pixel> *const t) {
    // The portable walkers go in first, so every slot is valid whatever the CPU supports.
    t->lpf_h_sb_y = lpf_sb_c<pixel, true, true>;
    t->lpf_v_sb_y = lpf_sb_c<pixel, false, true>;
    t->lpf_h_sb_uv = lpf_sb_c<pixel, true, false>;
    t->lpf_v_sb_uv = lpf_sb_c<pixel, false, false>;

#if defined(__x86_64__) || defined(__i386__)
    const unsigned flags = effective_cpu_flags();
    // No SSE2 or SSE4.1 deblocking routines; SSSE3 fills all four slots, at
    // 10 and 12 bits alike.
    if (flags & CPU_FLAG_SSSE3) {
        // The choice must be made at compile time, because the routines of the other sample size
        // do not match the slot's pointer type.
        if constexpr (sizeof(pixel) == 1) {
            t->lpf_h_sb_y = quolt_lpf_h_sb_y_8bpc_ssse3;
            t->lpf_v_sb_y = quolt_lpf_v_sb_y_8bpc_ssse3;
            t->lpf_h_sb_uv = quolt_lpf_h_sb_uv_8bpc_ssse3;
            t->lpf_v_sb_uv = quolt_lpf_v_sb_uv_8bpc_ssse3;
        } else {
            t->lpf_h_sb_y = quolt_lpf_h_sb_y_16bpc_ssse3;
            t->lpf_v_sb_y = quolt_lpf_v_sb_y_16bpc_ssse3;
            t->lpf_h_sb_uv = quolt_lpf_h_sb_uv_16bpc_ssse3;
            t->lpf_v_sb_uv = quolt_lpf_v_sb_uv_16bpc_ssse3;
        }
    }
#endif
}

void quolt_loop_filter_dsp_init_8bpc(LoopFilterKernels<uint8_t> *t) { loop_filter_dsp_init(t); }
void quolt_loop_filter_dsp_init_16bpc(LoopFilterKernels<uint16_t> *t) { loop_filter_dsp_init(t); }
