// Intra edge preparation: builds the edge array an intra kernel reads and
// picks the kernel that the available edges allow.
#include <cstring>

#include "common.h"
#include "ipred.h"
#include "levels.h"
#include "recon.h"

namespace {

// Edges each kernel reads.
enum EdgeNeeds : uint8_t {
    // The two extension flags are tested only inside the NEED_LEFT and NEED_TOP branches, so an
    // entry with NEED_BOTTOMLEFT or NEED_TOPRIGHT must also carry the matching base flag.
    NEED_LEFT = 1,
    NEED_TOP = 2,
    NEED_TOPLEFT = 4,
    NEED_TOPRIGHT = 8,
    NEED_BOTTOMLEFT = 16,
};

const uint8_t intra_edge_needs[N_IPRED_KERNEL_MODES] = {
    /* DC */ NEED_LEFT | NEED_TOP,
    /* V */ NEED_TOP,
    /* H */ NEED_LEFT,
    /* DC_LEFT */ NEED_LEFT,
    /* DC_TOP */ NEED_TOP,
    /* DC_128 */ 0,
    /* Z1 */ NEED_TOP | NEED_TOPLEFT | NEED_TOPRIGHT,
    /* Z2 */ NEED_LEFT | NEED_TOP | NEED_TOPLEFT,
    /* Z3 */ NEED_LEFT | NEED_TOPLEFT | NEED_BOTTOMLEFT,
    /* SMOOTH */ NEED_LEFT | NEED_TOP,
    /* SMOOTH_V */ NEED_LEFT | NEED_TOP,
    /* SMOOTH_H */ NEED_LEFT | NEED_TOP,
    /* PAETH */ NEED_LEFT | NEED_TOP | NEED_TOPLEFT,
    /* FILTER */ NEED_LEFT | NEED_TOP | NEED_TOPLEFT,
};

// Base angle of the directional modes VERT_PRED .. VERT_LEFT_PRED.
const uint8_t mode_base_angle[8] = {90, 180, 45, 135, 113, 157, 203, 67};

// DC and Paeth by [have_left][have_top].
const uint8_t dc_remap[2][2] = {{IPRED_DC_128, IPRED_DC_TOP}, {IPRED_DC_LEFT, IPRED_DC}};
// With one edge missing, Paeth over the substituted samples would pick the remaining edge
// everywhere, so the plain V or H copy gives the same block.
const uint8_t paeth_remap[2][2] = {{IPRED_DC_128, IPRED_V}, {IPRED_H, IPRED_PAETH}};

// Positions, ends, tw and th count units of 4 samples, while stride is in bytes. The array around
// topleft is written in place: up to 8 * th samples before the corner and 8 * tw after it. Returns
// the slot to call, and rewrites *angle for directional modes only.
template <typename pixel>
int prepare_intra_edges(const int x, const int have_left, const int y, const int have_top,
                        const int x_end, const int y_end, const int edge_flags,
                        const pixel *const dst, const ptrdiff_t stride,
                        const pixel *const top_sb_edge, const int mode, int *const angle,
                        const int tw, const int th, const int filter_edge, pixel *const topleft,
                        const int bitdepth_max) {
    const int bits = bd_bits<pixel>(bitdepth_max);
    const int mid = 1 << (bits - 1);
    const ptrdiff_t px_stride = pxstride<pixel>(stride);

    int kernel;
    if (mode == DC_PRED) {
        kernel = dc_remap[!!have_left][!!have_top];
    } else if (mode == PAETH_PRED) {
        kernel = paeth_remap[!!have_left][!!have_top];
    } else if (mode >= VERT_PRED && mode <= VERT_LEFT_PRED) {
        // On entry *angle is a signed step count, on return it is degrees: base 45 with step 2
        // becomes 51, which selects zone 1.
        const int a = mode_base_angle[mode - VERT_PRED] + 3 * *angle;
        *angle = a;
        // Zones 1 and 3 read a single edge; when that edge is missing its substitute is constant,
        // so V or H suffices. Zone 2 is kept whatever is available and relies on the substitutes
        // below.
        if (a < 90)
            kernel = have_top ? IPRED_Z1 : IPRED_V;
        else if (a == 90)
            kernel = IPRED_V;
        else if (a < 180)
            kernel = IPRED_Z2;
        else if (a == 180)
            kernel = IPRED_H;
        else
            kernel = have_left ? IPRED_Z3 : IPRED_H;
    } else {
        kernel = mode; // SMOOTH .. PAETH share their numbers; 13 is FILTER
    }

    const unsigned needs = intra_edge_needs[kernel];
    // Only IPRED_DC_128 needs nothing; topleft is then left unwritten.
    if (!needs) return kernel;

    // The row above: the saved unfiltered row on superblock boundaries.
    const pixel *const top = top_sb_edge ? top_sb_edge + 4 * x : dst - px_stride;

    if (needs & NEED_LEFT) {
        const int sz = 4 * th;
        pixel *const left = topleft - sz; // left[sz - 1 - i] is row i
        if (have_left) {
            // Rows past y_end hold no picture data. With th = 4 and two units left, n is 8 and
            // rows 8 to 15 repeat row 7, which is topleft[-8].
            const int n = imin(sz, 4 * (y_end - y));
            for (int i = 0; i < n; i++) topleft[-1 - i] = dst[i * px_stride - 1];
            if (n < sz) pixel_set(left, topleft[-n], sz - n);
        } else {
            // At 8 bits a block with neither neighbour gets 129 on the left and 127 above.
            pixel_set(left, have_top ? *top : mid + 1, sz);
        }
        if (needs & NEED_BOTTOMLEFT) {
            pixel *const bl = topleft - 2 * sz;
            // When y + th < y_end the left column above was copied in full, so this run continues
            // it without a gap. Only the 4:4:4 bit is examined, whatever the plane.
            if (have_left && y + th < y_end && (edge_flags & EDGE_I444_LEFT_HAS_BOTTOM)) {
                const int m = imin(sz, 4 * (y_end - y - th));
                for (int i = 0; i < m; i++)
                    topleft[-sz - 1 - i] = dst[(sz + i) * px_stride - 1];
                // The column is stored downwards in memory, so the missing far rows are the lowest
                // addresses, starting at bl.
                if (m < sz) pixel_set(bl, topleft[-sz - m], sz - m);
            } else {
                pixel_set(bl, topleft[-sz], sz);
            }
        }
    }

    if (needs & NEED_TOP) {
        const int sz = 4 * tw;
        if (have_top) {
            const int n = imin(sz, 4 * (x_end - x));
            memcpy(topleft + 1, top, (size_t)n * sizeof(pixel));
            // topleft[n] is the last sample copied, because the row starts at topleft[1].
            if (n < sz) pixel_set(topleft + 1 + n, topleft[n], sz - n);
        } else {
            pixel_set(topleft + 1, have_left ? dst[-1] : mid - 1, sz);
        }
        if (needs & NEED_TOPRIGHT) {
            // Above-right samples must lie inside the frame and already be decoded; otherwise the
            // last sample of the row above is repeated.
            if (have_top && x + tw < x_end && (edge_flags & EDGE_I444_TOP_HAS_RIGHT)) {
                const int m = imin(sz, 4 * (x_end - x - tw));
                memcpy(topleft + 1 + sz, top + sz, (size_t)m * sizeof(pixel));
                if (m < sz) pixel_set(topleft + 1 + sz + m, topleft[sz + m], sz - m);
            } else {
                pixel_set(topleft + 1 + sz, topleft[sz], sz);
            }
        }
    }

    // The corner comes last because its zone-2 smoothing reads topleft[-1] and topleft[1], which
    // the branches above fill.
    if (needs & NEED_TOPLEFT) {
        if (have_left)
            *topleft = have_top ? top[-1] : dst[-1];
        else
            *topleft = have_top ? *top : (pixel)mid;
        // Applies from width + height = 24 samples: 16x8 qualifies, 4x16 does not. The weights 5,
        // 6, 5 sum to 16, so left 100, corner 90 and top 120 give 1648 >> 4 = 103.
        if (kernel == IPRED_Z2 && tw + th > 5 && filter_edge)
            *topleft = (pixel)((5 * (topleft[-1] + topleft[1]) + 6 * *topleft + 8) >> 4);
    }
    return kernel;
}

} // namespace

int quolt_prepare_intra_edges_8bpc(const int x, const int have_left, const int y,
                                   const int have_top, const int x_end, const int y_end,
                                   const int edge_flags, const uint8_t *const dst,
                                   const ptrdiff_t stride, const uint8_t *const top_sb_edge,
                                   const int mode, int *const angle, const int tw, const int th,
                                   const int filter_edge, uint8_t *const topleft,
                                   const int bitdepth_max) {
    return prepare_intra_edges<uint8_t>(x, have_left, y, have_top, x_end, y_end, edge_flags, dst,
                                        stride, top_sb_edge, mode, angle, tw, th, filter_edge,
                                        topleft, bitdepth_max);
}

// Here bitdepth_max decides the mid-grey used for missing edges: 1023 gives 512 and 4095 gives
// 2048.
int quolt_prepare_intra_edges_16bpc(const int x, const int have_left, const int y,
                                    const int have_top, const int x_end, const int y_end,
                                    const int edge_flags, const uint16_t *const dst,
                                    const ptrdiff_t stride, const uint16_t *const top_sb_edge,
                                    const int mode, int *const angle, const int tw, const int th,
                                    const int filter_edge, uint16_t *const topleft,
                                    const int bitdepth_max) {
    return prepare_intra_edges<uint16_t>(x, have_left, y, have_top, x_end, y_end, edge_flags,
                                         dst, stride, top_sb_edge, mode, angle, tw, th,
                                         filter_edge, topleft, bitdepth_max);
}
