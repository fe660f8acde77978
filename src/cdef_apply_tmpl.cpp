// CDEF driver: filters a range of 8x8 block rows in place after deblocking,
// saving beforehand the unfiltered rows and columns that neighbouring blocks
// still read.
//
// Picture and line-buffer rows are addressed by row index from their plane
// base; pointers are formed only for rows that are read or written.
#include <cstring>

#include "common.h"
#include "frame_types.h"
#include "internal.h"
#include "kernel_context.h"
#include "postfilter.h"

// Walks the block rows top to bottom and the 8x8 blocks left to right, filtering each selected
// block in place with the kernels' direction search and filters. In-place writes destroy samples
// that later blocks need, so two saves run ahead of them: the last two rows of a block row go into
// one of two line sets picked by the toggle, and the last two columns of a block go into one half
// of a small column buffer. The next row or block then reads its top or left from the saved copy,
// while right and usually bottom samples come straight from the picture.
template <typename pixel>
static void cdef_brow(FrameDecodeContext *const f, int *const toggle,
                      const LoopFilterMasks *const masks, const int by_start, const int by_end,
                      const int sbrow_start, const int sby) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::CdefParams *const cp = &hdr->cdef_params;
    const CdefKernels<pixel> *const k = &quolt_kernel_tables<pixel>(f->kernels)->cdef;
    const int bdmax = f->bitdepth_max;
    const int bd8 = bd_bits<pixel>(bdmax) - 8;
    const int damping = cp->cdef_damping + bd8;
    const int layout = f->cur.chroma_layout;
    const int sy = layout == LAYOUT_I420, sx = layout == LAYOUT_I420 || layout == LAYOUT_I422;
    const int threaded = f->decoder->n_workers > 1;
    const int resize = hdr->frame_width[0] != hdr->frame_width[1];
    const int sb128 = f->seq_hdr->use_128x128_superblock;
    const int BW = f->frame_bw, BH = f->frame_bh, U = f->sb128w;
    const ptrdiff_t ys = f->cur.stride[0], uvs = f->cur.stride[1];
    // With several workers each superblock row saves into its own slot; otherwise slot 0 is reused
    // and only the toggle separates the two sets.
    const int slot = threaded ? sby : 0;
    const int n_planes = layout == LAYOUT_I400 ? 1 : 3;
    static const uint8_t uv_dir_422[8] = {7, 0, 2, 4, 5, 6, 6, 6};

    // Saved rows: line-buffer row r of plane pl in set s.
    auto line_row = [&](const int s, const int pl, const int r) -> pixel * {
        return pl ? pixel_row<pixel>(f->cdef_line[s][pl], uvs, 8 * slot + r)
                  : pixel_row<pixel>(f->cdef_line[s][0], ys, 4 * slot + r);
    };
    // Row widths in samples (the coded width rounded up to 8 luma samples).
    const int row_w[2] = {4 * BW, (4 * BW) >> sx};

    // Indexed by half, plane, row and sample. Half `counter` holds the left samples of the current
    // block and the other half receives its right columns for the next block. Without a left
    // neighbour the contents are stale or unset, and the cleared left flag keeps the kernel from
    // using them.
    pixel lr_bak[2][3][8][2];
    int counter = 0;
    unsigned edges = EDGE_HAVE_BOTTOM | (by_start > 0 ? (unsigned)EDGE_HAVE_TOP : 0u);

    for (int by = by_start; by < by_end; by += 2) {
        const int t = *toggle;
        const int py = 4 * by, cpy = py >> sy;  // first picture row of the block row
        const int bh = 8 >> sy;                 // chroma rows per block row
        if (by + 2 >= BH) edges &= ~(unsigned)EDGE_HAVE_BOTTOM;

        // The rows must be saved before the filters below overwrite them. The last row of a
        // threaded range that does not start its superblock row saves nothing, as the next
        // superblock row takes its top from the restoration or CDEF line buffers instead.
        if ((edges & EDGE_HAVE_BOTTOM) && (!threaded || sbrow_start || by + 2 < by_end)) {
            for (int i = 0; i < 2; i++) {
                memcpy(line_row(1 - t, 0, i), pixel_row<pixel>(f->plane[0], ys, py + 6 + i),
                       (size_t)row_w[0] * sizeof(pixel));
                for (int pl = 1; pl < n_planes; pl++)
                    memcpy(line_row(1 - t, pl, i), pixel_row<pixel>(f->plane[pl], uvs, cpy + bh - 2 + i),
                           (size_t)row_w[1] * sizeof(pixel));
            }
        }

        // Top and bottom rows of the block row, per plane.
        const pixel *top[3], *bottom[3];
        for (int pl = 0; pl < n_planes; pl++) {
            const ptrdiff_t st = pl ? uvs : ys;
            const int r0 = pl ? cpy : py, n8 = pl ? bh : 8;
            const int lr_base = 4 + sby * (4 << sb128);
            top[pl] = line_row(t, pl, 0);
            // Without the bottom flag the kernel reads no bottom row (and the
            // rows below the last block row may lie past the plane).
            bottom[pl] = (edges & EDGE_HAVE_BOTTOM) ? pixel_row<pixel>(f->plane[pl], st, r0 + n8) : top[pl];
            if (!threaded) continue;
            // With super-resolution the restoration rows are upscaled, so CDEF
            // keeps rows of its own at the coded width.
            const int own = resize && f->cdef_lpf_line[pl];
            // Slots are per superblock row, so the first block row cannot find its top in its own
            // line set. With 64-pixel superblocks and sby 2, lr_base is 12, so the top is at row 8
            // and the bottom at row 14 of lpf_line; in the buffer of CDEF's own rows they are at 4
            // and 10.
            if (sbrow_start && by == by_start) {
                top[pl] = own ? pixel_row<pixel>(f->cdef_lpf_line[pl], st, 4 * (sby - 1))
                              : pixel_row<pixel>(f->lpf_line[pl], st, lr_base - 4);
            } else if (!sbrow_start && by + 2 >= by_end && (edges & EDGE_HAVE_BOTTOM)) {
                bottom[pl] = own ? pixel_row<pixel>(f->cdef_lpf_line[pl], st, 4 * sby + 2)
                                 : pixel_row<pixel>(f->lpf_line[pl], st, lr_base + 4 * sb128 + 2);
            }
        }

        edges &= ~(unsigned)EDGE_HAVE_LEFT;
        edges |= EDGE_HAVE_RIGHT;
        int after_skip = 1, last_planes = 0;
        // The left flag is set in the loop steps, so it also comes on after a skipped unit or
        // block: skipped samples still exist and may be read.
        for (int sbx = 0; sbx < 2 * U; sbx++, edges |= EDGE_HAVE_LEFT) {
            const LoopFilterMasks *const m = &masks[sbx >> 1];
            // One index per 64x64 quarter of the 128x128 mask: by 20 and sbx 3 give 2 + 1 = 3. The
            // test for -1 has to come first, because idx then indexes the strength arrays.
            const int idx = m->cdef_index[((by & 16) >> 3) + (sbx & 1)];
            if (idx == -1 || (!cp->cdef_y_strength[idx] && !cp->cdef_uv_strength[idx])) {
                after_skip = 1;
                continue;
            }
            const int ystr = cp->cdef_y_strength[idx], uvstr = cp->cdef_uv_strength[idx];
            const int flag = (ystr != 0) + 2 * (uvstr != 0);
            // The upper bits are the primary strength and the low two the secondary, where 3 means
            // 4. A value of 23 gives primary 5 and secondary 4, or 20 and 16 at 10 bits.
            const int l_pri = (ystr >> 2) << bd8;
            const int l_sec = ((ystr & 3) + ((ystr & 3) == 3)) << bd8;
            const int c_pri = (uvstr >> 2) << bd8;
            const int c_sec = ((uvstr & 3) + ((uvstr & 3) == 3)) << bd8;
            const uint32_t noskip = m->noskip_mask[(by & 30) >> 1][0] |
                                    (uint32_t)m->noskip_mask[(by & 30) >> 1][1] << 16;
            const int bx_end = imin(16 * sbx + 16, BW);
            for (int bx = 16 * sbx; bx < bx_end; bx += 2, edges |= EDGE_HAVE_LEFT) {
                if (bx + 2 >= BW) edges &= ~(unsigned)EDGE_HAVE_RIGHT;
                // Two mask bits cover the two 4x4 columns of the block; it is left alone only if
                // both are clear.
                if (!(noskip & (3u << (bx & 30)))) {
                    after_skip = 1;
                    continue;
                }
                const int px = 4 * bx, cpx = px >> sx, cw = 8 >> sx;
                pixel *const yblk = pixel_row<pixel>(f->plane[0], ys, py) + px;
                pixel *uvblk[3] = {nullptr, nullptr, nullptr};
                for (int pl = 1; pl < n_planes; pl++)
                    uvblk[pl] = pixel_row<pixel>(f->plane[pl], uvs, cpy) + cpx;

                // The left samples are fetched from the picture only for planes the previous block
                // did not save. After a skip that is each plane in use; at a change of strengths,
                // flag 3 after last_planes 1 leaves 2, so chroma alone is fetched. Those picture
                // samples are still unfiltered because the previous block did not filter that
                // plane.
                const int left_planes = after_skip ? flag : flag & ~last_planes;
                last_planes = flag;
                if (left_planes && (edges & EDGE_HAVE_LEFT)) {
                    if (left_planes & 1)
                        for (int y = 0; y < 8; y++)
                            memcpy(lr_bak[counter][0][y], pixel_row<pixel>(yblk, ys, y) - 2,
                                   2 * sizeof(pixel));
                    if ((left_planes & 2) && n_planes > 1)
                        for (int pl = 1; pl < 3; pl++)
                            for (int y = 0; y < bh; y++)
                                memcpy(lr_bak[counter][pl][y], pixel_row<pixel>(uvblk[pl], uvs, y) - 2,
                                       2 * sizeof(pixel));
                }
                // Must precede the filter calls, which overwrite these two columns.
                if (edges & EDGE_HAVE_RIGHT) {
                    if (flag & 1)
                        for (int y = 0; y < 8; y++)
                            memcpy(lr_bak[1 - counter][0][y], pixel_row<pixel>(yblk, ys, y) + 6,
                                   2 * sizeof(pixel));
                    if ((flag & 2) && n_planes > 1)
                        for (int pl = 1; pl < 3; pl++)
                            for (int y = 0; y < bh; y++)
                                memcpy(lr_bak[1 - counter][pl][y],
                                       pixel_row<pixel>(uvblk[pl], uvs, y) + cw - 2, 2 * sizeof(pixel));
                }

                int dir = 0;
                unsigned variance = 0;
                // The search reads luma before it is filtered, and chroma reuses the result.
                // Secondary-only filtering uses direction 0, so no search is needed then.
                if (l_pri || c_pri) dir = k->cdef_dir(yblk, ys, &variance, bdmax);

                const FilterEdgeFlags fe = (FilterEdgeFlags)edges;
                if (l_pri) {
                    // Luma primary strength grows with the directional variance: strength 4 and
                    // variance 1024 give v6 16, i 4 and (4 * 8 + 8) >> 4 = 2. At i = 12 the full
                    // strength is kept, and a variance of 0 gives 0. The result can also round to
                    // 0, hence the test below: the kernel needs one non-zero strength.
                    int adj = 0;
                    if (variance) {
                        const unsigned v6 = variance >> 6;
                        const int i = v6 ? imin(ulog2(v6), 12) : 0;
                        adj = (l_pri * (4 + i) + 8) >> 4;
                    }
                    if (adj || l_sec)
                        k->cdef_filter[0](yblk, ys, lr_bak[counter][0], top[0] + px, bottom[0] + px,
                                          adj, l_sec, dir, damping, fe, bdmax);
                } else if (l_sec) {
                    k->cdef_filter[0](yblk, ys, lr_bak[counter][0], top[0] + px, bottom[0] + px, 0,
                                      l_sec, 0, damping, fe, bdmax);
                }
                // Chroma takes its primary strength unadjusted and a damping one lower. In 4:2:2
                // the luma direction is remapped because chroma is halved only horizontally.
                if (uvstr && n_planes > 1) {
                    const int cdir = c_pri ? (layout == LAYOUT_I422 ? uv_dir_422[dir] : dir) : 0;
                    for (int pl = 1; pl < 3; pl++)
                        k->cdef_filter[3 - layout](uvblk[pl], uvs, lr_bak[counter][pl],
                                                   top[pl] + cpx, bottom[pl] + cpx, c_pri, c_sec,
                                                   cdir, damping - 1, fe, bdmax);
                }
                counter ^= 1;
                after_skip = 0;
            }
        }
        *toggle ^= 1;
        edges |= EDGE_HAVE_TOP;
    }
}

// The toggle lives in the worker context and outlasts the call. Without threads, the first block
// row of a call reads the rows saved by the last row of the previous call, so ranges have to be
// run in order from top to bottom on the same context.
void quolt_cdef_brow_8bpc(TileWorkerContext *tc, const LoopFilterMasks *masks, int by_start,
                          int by_end, int sbrow_start, int sby) {
    cdef_brow<uint8_t>(tc->frame, &tc->cdef_line_toggle, masks, by_start, by_end, sbrow_start, sby);
}
void quolt_cdef_brow_16bpc(TileWorkerContext *tc, const LoopFilterMasks *masks, int by_start,
                           int by_end, int sbrow_start, int sby) {
    cdef_brow<uint16_t>(tc->frame, &tc->cdef_line_toggle, masks, by_start, by_end, sbrow_start, sby);
}
