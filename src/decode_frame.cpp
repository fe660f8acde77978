// Frame layer: the frame decode driver and the frame side of submission.
//
// The per-frame buffers, the tile states with their CDF sets and symbol
// decoders, the frame loop of a single worker and the end of a frame; and the
// frame side of submission (kernels, references, CDF sets, pictures,
// motion-vector and segmentation maps) with the table of frame work the
// scheduler runs.
#include "decode_frame.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cdf.h"
#include "common.h"
#include "data.h"
#include "decode_block.h"
#include "decode_tile.h"
#include "frame_types.h"
#include "internal.h"
#include "kernel_context.h"
#include "lf_mask.h"
#include "log.h"
#include "mem.h"
#include "msac.h"
#include "picture.h"
#include "postfilter.h"
#include "qm.h"
#include "recon.h"
#include "ref.h"
#include "refmvs.h"
#include "thread_task.h"
#include "trace.h"
#include "warpmv.h"

// ===========================================================================
// Per-frame buffers.

// Replaces a buffer that grew or shrank: frees the old one and allocates the
// new size (never copied). On failure the recorded size becomes 0.
static int realloc_buffer(void **const buf, size_t *const recorded, const size_t size,
                          const size_t align) {
    if (*recorded != size || !*buf) {
        quolt_free_aligned(*buf);
        *buf = nullptr;
        *recorded = 0;
        if (size) {
            void *const p = quolt_alloc_aligned(align, size);
            if (!p) return -ENOMEM;
            *buf = p;
            *recorded = size;
        }
    }
    return 0;
}

// Makes *buf an array of n records when it holds another count (contents
// not kept): `Align`-byte aligned when Align is non-zero, else from
// quolt_malloc, which only a record of no more than the fundamental alignment
// may come from. The count is 0 while the array is missing, so a failure
// leaves the pair consistent for the next frame.
template <size_t Align, typename T>
static int resize_array(T **const buf, int *const count, const int n) {
    static_assert(Align ? Align >= alignof(T) : alignof(T) <= alignof(std::max_align_t),
                  "the array must be allocated at its records' alignment");
    if (n == *count) return 0;
    if (Align) quolt_free_aligned(*buf);
    else quolt_free(*buf);
    *count = 0;
    const size_t size = (size_t)n * sizeof(T);
    *buf = (T *)(Align ? quolt_alloc_aligned(Align, size) : quolt_malloc(size));
    if (!*buf) return -ENOMEM;
    *count = n;
    return 0;
}

// ===========================================================================
// Frame decode driver.

// Quarter samples per luma sample of the coefficient buffer (m0) and of the
// palette-index buffer (m1) by chroma layout.
static const uint8_t layout_mult[4][2] = {{4, 4}, {6, 5}, {8, 6}, {12, 8}};

// A line-buffer plane span of n rows starting at byte p: row 0 lies at the far
// end when the stride is negative.
static inline uint8_t *span_row0(uint8_t *const p, const ptrdiff_t stride, const int n) {
    return stride >= 0 ? p : p + (ptrdiff_t)(n - 1) * -stride;
}

// The tile-row starts, the tile states and the above contexts (a set per
// pass when several workers run the two passes).
static int alloc_tile_buffers(FrameDecodeContext *const f) {
    const quolt::DecoderContext *const c = f->decoder;
    const quolt::TilingParams *const tp = &f->frame_hdr->tiling_params;
    const int n_tiles = tp->tile_cols * tp->tile_rows;
    if (f->sb_rows > f->tile_row_start_size) {
        quolt_free(f->tile_row_start);
        f->tile_row_start = (uint8_t *)quolt_malloc((size_t)f->sb_rows);
        f->tile_row_start_size = 0;
        if (!f->tile_row_start) return -ENOMEM;
        f->tile_row_start_size = f->sb_rows;
    }
    memset(f->tile_row_start, 0, (size_t)f->sb_rows);
    for (int r = 0; r < tp->tile_rows; r++)
        if (tp->row_start_sb[r] < f->sb_rows) f->tile_row_start[tp->row_start_sb[r]] = (uint8_t)r;

    if (n_tiles != f->n_tile_states) {
        if (resize_array<64>(&f->tile_states, &f->n_tile_states, n_tiles)) return -ENOMEM;
        memset((void *)f->tile_states, 0, (size_t)n_tiles * sizeof(TileDecodeState));
    }

    const int several_workers = c->n_workers > 1 && c->n_frame_contexts > 1;
    const int n_above = tp->tile_rows * f->sb128w * (several_workers ? 2 : 1);
    return resize_array<32>(&f->above_ctx, &f->n_above_ctx, n_above);
}

// What the two passes of frame threading hand over (several frame contexts
// only): each tile's offset into the coefficient and palette-index buffers,
// the lowest referenced rows, the coefficients and, with screen content
// tools, the palettes.
static int alloc_frame_thread_buffers(FrameDecodeContext *const f) {
    if (f->decoder->n_frame_contexts == 1) return 0;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::TilingParams *const tp = &hdr->tiling_params;
    const int n_tiles = tp->tile_cols * tp->tile_rows;
    const int hbd = f->seq_hdr->high_bitdepth_level > 0;
    const int layout = f->cur.chroma_layout;
    const size_t N = (size_t)f->sb128w * f->sb128h;
    // Tile offsets depend on the tiling of this frame, so they are
    // recomputed every frame.
    if (resize_array<0>(&f->tile_coef_offsets, &f->n_tile_coef_offsets, n_tiles)) return -ENOMEM;
    for (int r = 0, k = 0; r < tp->tile_rows; r++) {
        const int h = (tp->row_start_sb[r + 1] - tp->row_start_sb[r]) * f->sb_step;
        for (int col = 0; col < tp->tile_cols; col++, k++)
            f->tile_coef_offsets[k] = tp->row_start_sb[r] * f->sb_step * f->sb128w * 512 +
                                      tp->col_start_sb[col] * f->sb_step * h * 16;
    }
    const int n_low = tp->tile_cols * f->sb_rows;
    if (resize_array<0>(&f->lowest_rows, &f->n_lowest_rows, n_low)) return -ENOMEM;
    // The coefficient buffer starts zeroed, and the reconstruction pass
    // leaves what it reads zeroed again. Its zero pages come from the system
    // as a frame first writes them: a frame stores coefficients only for its
    // coded blocks, a fraction of the buffer, which is neither cleared nor
    // paged in beyond that.
    const size_t coef_sz = layout_mult[layout][0] * N * 8192 * (hbd ? 2 : 1);
    if (coef_sz != f->coefficients_size || !f->coefficients) {
        quolt_free_zeroed(f->coefficients, f->coefficients_size);
        f->coefficients_size = 0;
        f->coefficients = quolt_alloc_zeroed(coef_sz);
        if (!f->coefficients) return -ENOMEM;
        f->coefficients_size = coef_sz;
    }
    if (hdr->allow_screen_content_tools) {
        if (realloc_buffer((void **)&f->palette_colors, &f->palette_colors_size, N * 12288, 64))
            return -ENOMEM;
        // The index buffer's size depends on the chroma layout as well.
        if (realloc_buffer((void **)&f->palette_indices, &f->palette_indices_size,
                           layout_mult[layout][1] * N * 4096, 64))
            return -ENOMEM;
    } else {
        realloc_buffer((void **)&f->palette_colors, &f->palette_colors_size, 0, 64);
        realloc_buffer((void **)&f->palette_indices, &f->palette_indices_size, 0, 64);
    }
    return 0;
}

// CDEF's line buffer at the coded strides: two sets of unfiltered rows per
// plane and, when several workers filter a super-resolved frame, CDEF's own
// copy of the deblocked rows.
static int alloc_cdef_lines(FrameDecodeContext *const f) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const ptrdiff_t ys = f->cur.stride[0], uvs = f->cur.stride[1];
    const ptrdiff_t y_span = ys * f->sb_rows * 4, uv_span = uvs * f->sb_rows * 8;
    // CDEF keeps deblocked rows of its own at the coded width when several
    // workers filter a super-resolved frame.
    const int need_copy = f->decoder->n_workers > 1 && hdr->frame_width[0] != hdr->frame_width[1];
    if (y_span != f->cdef_line_sz[0] || uv_span != f->cdef_line_sz[1] ||
        f->sb_rows != f->cdef_line_rows || !f->cdef_line_buf ||
        need_copy != f->cdef_needs_line_copy) {
        f->cdef_needs_line_copy = need_copy;
        quolt_free_aligned(f->cdef_line_buf);
        f->cdef_line_buf = nullptr;
        f->cdef_line_sz[0] = f->cdef_line_sz[1] = 0;
        f->cdef_line_rows = 0;
        const size_t ay = (size_t)(y_span < 0 ? -y_span : y_span);
        const size_t auv = (size_t)(uv_span < 0 ? -uv_span : uv_span);
        const size_t sz = (ay + auv) * (need_copy ? 2 : 1) + 64;
        uint8_t *const buf = (uint8_t *)quolt_alloc_aligned(32, sz);
        if (!buf) return -ENOMEM;
        f->cdef_line_buf = buf;
        f->cdef_line_sz[0] = y_span;
        f->cdef_line_sz[1] = uv_span;
        f->cdef_line_rows = f->sb_rows;
        uint8_t *p = buf + 32;
        uint8_t *const y0 = span_row0(p, ys, f->sb_rows * 4);
        f->cdef_line[0][0] = y0;
        f->cdef_line[1][0] = y0 + 2 * ys;
        p += ay;
        uint8_t *const c0 = span_row0(p, uvs, f->sb_rows * 8);
        f->cdef_line[0][1] = c0;
        f->cdef_line[0][2] = c0 + 2 * uvs;
        f->cdef_line[1][1] = c0 + 4 * uvs;
        f->cdef_line[1][2] = c0 + 6 * uvs;
        p += auv;
        if (need_copy) {
            f->cdef_lpf_line[0] = span_row0(p, ys, f->sb_rows * 4);
            p += ay;
            const size_t auv4 = auv / 2;
            f->cdef_lpf_line[1] = span_row0(p, uvs, f->sb_rows * 4);
            p += auv4;
            f->cdef_lpf_line[2] = span_row0(p, uvs, f->sb_rows * 4);
        } else {
            f->cdef_lpf_line[0] = f->cdef_lpf_line[1] = f->cdef_lpf_line[2] = nullptr;
        }
    }
    return 0;
}

// The deblocked rows that CDEF and loop restoration read across row
// boundaries, at the upscaled strides (quolt_lpf_line_rows gives the layout).
static int alloc_lpf_lines(FrameDecodeContext *const f) {
    const ptrdiff_t uys = f->upscaled_pic.p.stride[0], uuvs = f->upscaled_pic.p.stride[1];
    const int n = quolt_lpf_line_rows(f->decoder->n_workers > 1, f->sb_rows,
                                      f->seq_hdr->use_128x128_superblock);
    const ptrdiff_t ly = uys * n, luv = uuvs * n * 2;
    // The row pointers depend on the stride and the row count, not only
    // on their product (row 0 lies at the end with a negative stride).
    if (ly != f->lpf_line_sz[0] || luv != f->lpf_line_sz[1] || n != f->lpf_line_rows ||
        !f->lpf_line_buf) {
        quolt_free_aligned(f->lpf_line_buf);
        f->lpf_line_buf = nullptr;
        f->lpf_line_sz[0] = f->lpf_line_sz[1] = 0;
        const size_t ay = (size_t)(ly < 0 ? -ly : ly), auv = (size_t)(luv < 0 ? -luv : luv);
        uint8_t *const buf = (uint8_t *)quolt_alloc_aligned(64, ay + auv + 128);
        if (!buf) return -ENOMEM;
        f->lpf_line_buf = buf;
        f->lpf_line_sz[0] = ly;
        f->lpf_line_sz[1] = luv;
        f->lpf_line_rows = n;
        uint8_t *p = buf + 64;
        f->lpf_line[0] = span_row0(p, uys, n);
        p += ay;
        f->lpf_line[1] = span_row0(p, uuvs, n);
        p += auv / 2;
        f->lpf_line[2] = span_row0(p, uuvs, n);
    }
    return 0;
}

// The per-superblock maps: deblocking masks (cleared every frame) and
// levels, with several frame contexts the block records and coded-block
// information the passes hand over, and the restoration units of the
// upscaled frame.
static int alloc_superblock_maps(FrameDecodeContext *const f) {
    const size_t N = (size_t)f->sb128w * f->sb128h;
    const int several_fc = f->decoder->n_frame_contexts > 1;
    if ((int)N != f->n_lf_masks) {
        quolt_free_aligned(f->lf_masks);
        quolt_free_aligned(f->lf_level_map);
        quolt_free_aligned(f->block_records);
        quolt_free_aligned(f->coded_block_info);
        f->lf_masks = nullptr;
        f->lf_level_map = nullptr;
        f->block_records = nullptr;
        f->coded_block_info = nullptr;
        f->n_lf_masks = 0;
        f->lf_masks = (LoopFilterMasks *)quolt_alloc_aligned(32, N * sizeof(LoopFilterMasks));
        f->lf_level_map = (uint8_t(*)[4])quolt_alloc_aligned(64, N * 4096 + 3);
        if (!f->lf_masks || !f->lf_level_map) return -ENOMEM;
        if (several_fc) {
            f->block_records = (BlockRecord *)quolt_alloc_aligned(64, N * 1024 * sizeof(BlockRecord));
            f->coded_block_info = quolt_alloc_aligned(64, N * 10240);
            if (!f->block_records || !f->coded_block_info) return -ENOMEM;
        }
        f->n_lf_masks = (int)N;
    } else if (several_fc && !f->block_records) {
        // The buffers of frame threading come with the first frame that needs them.
        f->block_records = (BlockRecord *)quolt_alloc_aligned(64, N * 1024 * sizeof(BlockRecord));
        f->coded_block_info = quolt_alloc_aligned(64, N * 10240);
        if (!f->block_records || !f->coded_block_info) {
            f->n_lf_masks = 0; // retried as a whole next frame
            return -ENOMEM;
        }
    }
    memset((void *)f->lf_masks, 0, N * sizeof(LoopFilterMasks));

    f->upscaled_sb128w = (f->frame_hdr->frame_width[1] + 127) >> 7;
    const int n_lr = f->upscaled_sb128w * f->sb128h;
    return resize_array<64>(&f->lr_units, &f->n_lr_units, n_lr);
}

// The intra-edge rows kept between superblock rows, and the transform sizes
// along each tile's right edge.
static int alloc_edge_buffers(FrameDecodeContext *const f) {
    const int hbd = f->seq_hdr->high_bitdepth_level > 0;
    const int edge_size = f->sb_rows * f->sb128w * (hbd ? 2 : 1);
    if (edge_size != f->ipred_edge_size || !f->ipred_edge_buf) {
        quolt_free_aligned(f->ipred_edge_buf);
        f->ipred_edge_size = 0;
        f->ipred_edge_buf = quolt_alloc_aligned(64, (size_t)3 * 128 * edge_size);
        if (!f->ipred_edge_buf) return -ENOMEM;
        f->ipred_edge_size = edge_size;
    }
    for (int p = 0; p < 3; p++)
        f->ipred_edge[p] = (uint8_t *)f->ipred_edge_buf + (size_t)p * 128 * f->ipred_edge_size;

    const int edge_tx = f->sb128h * f->frame_hdr->tiling_params.tile_cols * 64;
    return resize_array<0>(&f->tile_edge_tx, &f->tile_edge_tx_size, edge_tx);
}

// What the frame derives from its headers: the restored planes, the
// deblocking limits and levels, the motion-vector state, the dequantisers
// and quantiser matrices, the compound distance weights and the plane
// origins of the post-filters. 0, or -ENOMEM from the motion-vector state.
static int init_frame_tables(FrameDecodeContext *const f) {
    const quolt::DecoderContext *const c = f->decoder;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SequenceHeader *const seq = f->seq_hdr;
    const int layout = f->cur.chroma_layout;
    const quolt::RestorationParams *const rp = &hdr->restoration_params;
    f->restore_planes = (rp->lr_type[0] != 0) + 2 * (rp->lr_type[1] != 0) + 4 * (rp->lr_type[2] != 0);

    if (hdr->loop_filter_params.loop_filter_sharpness != f->last_sharpness) {
        f->last_sharpness = hdr->loop_filter_params.loop_filter_sharpness;
        quolt_calc_eih(&f->limit_lut, f->last_sharpness);
    }
    {
        static const int8_t zero[4] = {0, 0, 0, 0};
        quolt_calc_lf_values(f->lf_level_table, hdr, zero);
    }

    if (is_inter_frame(hdr) || hdr->allow_intrabc) {
        if (quolt_refmvs_init_frame(&f->refmvs_frame, seq, hdr, f->ref_order_hint,
                                    (TemporalMv *)f->tmv, f->ref_ref_order_hint,
                                    (const TemporalMv *const *)f->ref_tmv, (int)c->n_workers,
                                    (int)c->n_frame_contexts))
            return -ENOMEM;
    }

    quolt_build_dequant_tables(f->dequant, seq->high_bitdepth_level, hdr,
                               hdr->quant_params.base_q_idx);
    const quolt::QuantParams *const qp = &hdr->quant_params;
    for (int t = 0; t < N_RECT_TX_SIZES; t++) {
        if (qp->using_qmatrix) {
            f->qm_matrices[t][0] = quolt_qm_tbl[qp->qm_y][0][t];
            f->qm_matrices[t][1] = quolt_qm_tbl[qp->qm_u][1][t];
            f->qm_matrices[t][2] = quolt_qm_tbl[qp->qm_v][1][t];
        } else {
            f->qm_matrices[t][0] = f->qm_matrices[t][1] = f->qm_matrices[t][2] = nullptr;
        }
    }

    if (hdr->reference_select) {
        // Distance weights of distance-weighted compound prediction.
        static const uint8_t weight[3][2] = {{2, 3}, {2, 5}, {2, 7}};
        static const uint8_t lookup[4][2] = {{9, 7}, {11, 5}, {12, 4}, {13, 3}};
        const int bits = seq->order_hint_bits;
        for (int i = 0; i < 7; i++) {
            for (int j = i + 1; j < 7; j++) {
                const int d1 = imin(abs(order_hint_dist(bits, f->ref_order_hint[i], hdr->order_hint)), 31);
                const int d0 = imin(abs(order_hint_dist(bits, f->ref_order_hint[j], hdr->order_hint)), 31);
                const int order = d0 <= d1;
                int k = 0;
                for (; k < 3; k++) {
                    const int c0 = weight[k][order], c1 = weight[k][!order];
                    if (d0 > d1 ? d0 * c0 < d1 * c1 : d0 * c0 > d1 * c1) break;
                }
                f->distance_weights[i][j] = lookup[k][order];
            }
        }
    }

    for (int p = 0; p < 3; p++) {
        const int pp = layout == LAYOUT_I400 ? 0 : p;
        f->plane[p] = f->cur.data[pp];
        f->sr_plane[p] = f->upscaled_pic.p.data[pp];
    }
    return 0;
}

int quolt_decode_frame_init(FrameDecodeContext *const f) {
    if (alloc_tile_buffers(f) || alloc_frame_thread_buffers(f) || alloc_cdef_lines(f) ||
        alloc_lpf_lines(f) || alloc_superblock_maps(f) || alloc_edge_buffers(f))
        return -ENOMEM;
    return init_frame_tables(f);
}

// The reference units of the delta coding of the restoration coefficients
// of tile `ts`: per restored plane, the unit where the tile's first unit
// lies, holding the default coefficients.
static void init_lr_refs(FrameDecodeContext *const f, TileDecodeState *const ts) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const int layout = f->cur.chroma_layout;
    for (int p = 0; p < 3; p++) {
        ts->lr_ref[p] = nullptr;
        if (!((f->restore_planes >> p) & 1)) continue;
        RestorationUnitParams *u;
        if (hdr->frame_width[0] == hdr->frame_width[1]) {
            u = frame_lr_unit(f, p, ts->row_start, 4 * ts->col_start);
        } else {
            const int ss_hor = p && layout != LAYOUT_I444;
            const int s = hdr->restoration_params.lr_unit_shift[p > 0];
            const int x =
                (ts->col_start * 4 * hdr->superres_params.width_scale_denominator) >> ss_hor;
            const int X = (((x + (8 << s) - 1) >> (s + 3)) << s) << ss_hor;
            if ((X >> 7) >= f->upscaled_sb128w) continue;
            u = frame_lr_unit(f, p, ts->row_start, X);
        }
        u->type = 0;
        u->wiener_v[0] = u->wiener_h[0] = 3;
        u->wiener_v[1] = u->wiener_h[1] = -7;
        u->wiener_v[2] = u->wiener_h[2] = 15;
        u->sgr_set = 0;
        u->sgr_xqd[0] = -32;
        u->sgr_xqd[1] = 31;
        ts->lr_ref[p] = u;
    }
}

// The state of tile k, whose data are the `size` bytes at `data`: its
// cursors into the frame-threading buffers, its CDF set and symbol decoder,
// its bounds, lowest-row records, row progress and restoration references.
static void init_tile_state(FrameDecodeContext *const f, const int k, const uint8_t *const data,
                            const size_t size) {
    const quolt::DecoderContext *const c = f->decoder;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::TilingParams *const tp = &hdr->tiling_params;
    const int several_fc = c->n_frame_contexts > 1;
    const int layout = f->cur.chroma_layout;
    const int hbd = f->seq_hdr->high_bitdepth_level > 0;
    TileDecodeState *const ts = &f->tile_states[k];
    const int col = k % tp->tile_cols, row = k / tp->tile_cols;
    const int o = several_fc ? f->tile_coef_offsets[k] : 0;
    for (int p = 0; p < 2; p++) {
        ts->frame_thread[p].palette_index =
            f->palette_indices ? f->palette_indices + (size_t)layout_mult[layout][1] * o / 4
                               : nullptr;
        ts->frame_thread[p].coef =
            f->coefficients ? (uint8_t *)f->coefficients +
                                  (hbd ? (size_t)layout_mult[layout][0] * o
                                       : (size_t)layout_mult[layout][0] * o / 2)
                            : nullptr;
    }
    quolt_cdf_thread_copy(&ts->cdf, &f->in_cdf);
    ts->last_qidx = hdr->quant_params.base_q_idx;
    memset(ts->last_delta_lf, 0, sizeof(ts->last_delta_lf));
    ts->dequant_active = f->dequant;
    ts->lf_levels_active = f->lf_level_table;
    quolt_msac_init(&ts->msac, data, size, hdr->disable_cdf_update);
    ts->tile_row = row;
    ts->tile_col = col;
    ts->col_start = tp->col_start_sb[col] << f->sb_shift;
    ts->col_end = imin(tp->col_start_sb[col + 1] << f->sb_shift, f->frame_bw);
    ts->row_start = tp->row_start_sb[row] << f->sb_shift;
    ts->row_end = imin(tp->row_start_sb[row + 1] << f->sb_shift, f->frame_bh);
    // One record per superblock row of the tile, tiles in raster order.
    ts->lowest_rows = f->lowest_rows && several_fc
                          ? f->lowest_rows + (size_t)tp->tile_cols * tp->row_start_sb[row] +
                                (size_t)col * (tp->row_start_sb[row + 1] - tp->row_start_sb[row])
                          : nullptr;
    ts->row_progress[0].store(tp->row_start_sb[row], std::memory_order_relaxed);
    ts->row_progress[1].store(tp->row_start_sb[row], std::memory_order_relaxed);
#ifdef QUOLT_TRACE
    for (int p = 0; p < 2; p++)
        quolt_trace_key(&ts->row_progress[p], (uint32_t)tp->row_start_sb[row], TRACE_KEY_ROW_PROGRESS,
                        f->task_thread.trace_frame, 2 * k + p);
#endif
    init_lr_refs(f, ts);
}

int quolt_decode_frame_init_cdf(FrameDecodeContext *const f) {
    quolt::DecoderContext *const c = f->decoder;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::TilingParams *const tp = &hdr->tiling_params;
    const int n_tiles = tp->tile_cols * tp->tile_rows;

    if (hdr->refresh_context) quolt_cdf_thread_copy(f->out_cdf.cdf, &f->in_cdf);
    f->task_thread.cdf_update_set = 0;

    // The groups must carry every tile of the frame exactly once, in order.
    int expect = 0;
    for (int g = 0; g < f->n_tile_groups; g++) {
        const TileGroupEntry *const tg = &f->tile_groups[g];
        if (tg->tg_start != expect || tg->tg_end < tg->tg_start || tg->tg_end >= n_tiles)
            return -EINVAL;
        expect = tg->tg_end + 1;
    }
    if (expect != n_tiles) return -EINVAL;

    // Every tile but the last of a group is preceded by its size in bytes,
    // less one; the last takes the rest of the group.
    for (int g = 0; g < f->n_tile_groups; g++) {
        const TileGroupEntry *const tg = &f->tile_groups[g];
        const uint8_t *data = tg->data.data;
        uint64_t left = tg->data.sz;
        for (int k = tg->tg_start; k <= tg->tg_end; k++) {
            uint64_t size;
            if (k == tg->tg_end) {
                size = left;
            } else {
                const unsigned nb = (unsigned)tp->tile_size_bytes;
                if (left < nb) return -EINVAL;
                uint64_t v = 0;
                for (unsigned i = 0; i < nb; i++) v |= (uint64_t)data[i] << (8 * i);
                data += nb;
                left -= nb;
                size = v + 1; // 64-bit: a 4-byte size of 0xFFFFFFFF must not wrap to 0
                if (size > left) return -EINVAL;
            }
            init_tile_state(f, k, data, (size_t)size);
            if (k == tp->context_update_tile_id && hdr->refresh_context)
                f->task_thread.cdf_update_set = 1;
            data += size;
            left -= size;
        }
    }

    // With several workers the tile tasks start on fresh above contexts
    // (both sets with two passes; the parsing fields of the first only).
    if (c->n_workers > 1) quolt_reset_above_contexts(f, c->n_frame_contexts > 1 ? 2 : 1);
    return 0;
}

// One worker: each tile row and each row's post-filters are traced as the
// tasks that do the same work with several workers.
static void trace_main_run(const FrameDecodeContext *const f, const int kind, const int tile,
                           const int row) {
#ifdef QUOLT_TRACE
    const uint32_t id = quolt_trace_new_id();
    quolt_trace_queue(id, quolt_trace_current());
    quolt_trace_run(id, kind, f->task_thread.trace_frame, tile, row);
#else
    (void)f;
    (void)kind;
    (void)tile;
    (void)row;
#endif
}

int quolt_decode_frame_main(FrameDecodeContext *const f) {
    quolt::DecoderContext *const c = f->decoder;
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::TilingParams *const tp = &hdr->tiling_params;
    const int intra_frame = !is_inter_frame(hdr);
    TileWorkerContext *const t = &c->workers[f - c->frame_contexts];
    t->frame = f;
    t->pass = 0;
    quolt_reset_above_contexts(f, 1);
    for (int r = 0; r < tp->tile_rows; r++) {
        const int end = imin(tp->row_start_sb[r + 1], f->sb_rows);
        for (int sby = tp->row_start_sb[r]; sby < end; sby++) {
            const int by = sby << f->sb_shift;
            trace_main_run(f, TASK_TILE_RECON, r * tp->tile_cols, sby);
            if (hdr->use_ref_frame_mvs)
                c->refmv_kernels.project_tmvs(&f->refmvs_frame, r, 0, f->frame_bw >> 1, by >> 1,
                                              (by + f->sb_step) >> 1);
            for (int col = 0; col < tp->tile_cols; col++) {
                if (col) trace_main_run(f, TASK_TILE_RECON, r * tp->tile_cols + col, sby);
                t->by = by;
                t->tile = &f->tile_states[r * tp->tile_cols + col];
                if (quolt_decode_tile_sbrow(t)) return -EINVAL;
            }
            if (!intra_frame) quolt_save_sbrow_tmvs(t, 0, f->frame_bw >> 1);
            trace_main_run(f, TASK_DEBLOCK_COLS, -1, sby);
            f->recon.filter_sbrow(t, sby);
        }
    }
    return 0;
}

// Drops every reference a frame context holds for its frame: reference
// pictures and their motion vectors, its own pictures, maps, headers and the
// tile data, which leaves the context free (`n_tile_groups` 0). Shared by the
// end of a frame and a failed submission.
static void release_frame_state(FrameDecodeContext *const f) {
    for (int i = 0; i < 7; i++) {
        if (f->ref_pictures[i].p.frame_hdr) quolt_thread_picture_unref(&f->ref_pictures[i]);
        quolt_ref_dec(&f->ref_tmv_ref[i]);
        f->ref_tmv[i] = nullptr;
    }
    quolt_picture_unref_internal(&f->cur);
    quolt_thread_picture_unref(&f->upscaled_pic);
    quolt_ref_dec(&f->cur_segmap_ref);
    f->cur_segmap = nullptr;
    quolt_ref_dec(&f->prev_segmap_ref);
    f->prev_segmap = nullptr;
    quolt_ref_dec(&f->tmv_ref);
    f->tmv = nullptr;
    quolt_ref_dec(&f->seq_hdr_ref);
    quolt_ref_dec(&f->frame_hdr_ref);
    f->seq_hdr = nullptr;
    f->frame_hdr = nullptr;
    for (int i = 0; i < f->n_tile_groups; i++) quolt_data_unref_internal(&f->tile_groups[i].data);
    f->n_tile_groups = 0;
}

void quolt_decode_frame_exit(FrameDecodeContext *const f, const int result) {
    quolt::DecoderContext *const c = f->decoder;
    if (f->upscaled_pic.p.data[0]) f->task_thread.error_word.store(0, std::memory_order_seq_cst);
    // The passes of frame threading rely on a zeroed coefficient buffer, and
    // a frame that failed may leave coefficients in it. Rather than clearing
    // it, which would page in all of it, it is given back: the next frame
    // gets fresh zero pages. A context without a frame (a flush of an idle
    // context) has nothing to clear.
    if (c->n_frame_contexts > 1 && result && f->coefficients && f->frame_hdr) {
        quolt_free_zeroed(f->coefficients, f->coefficients_size);
        f->coefficients = nullptr;
        f->coefficients_size = 0;
    }
    quolt_cdf_thread_unref(&f->in_cdf);
    if (f->frame_hdr && f->frame_hdr->refresh_context) {
        if (f->out_cdf.progress) {
            f->out_cdf.progress->store(result ? QUOLT_TILE_ERROR : 1u, std::memory_order_seq_cst);
            QUOLT_TRACE_DO(quolt_trace_publish(f->out_cdf.progress, result ? QUOLT_TILE_ERROR : 1u));
        }
        quolt_cdf_thread_unref(&f->out_cdf);
    }
    release_frame_state(f);
    f->task_thread.frame_result = result;
}

void (*quolt_decode_frame_hook)(const FrameDecodeContext *f, int result);

// One frame context and several workers: the caller's thread initialises
// the frame (traced as the frame's init and CDF-init tasks).
static void trace_caller_run(const FrameDecodeContext *const f, const int kind) {
    if (f->decoder->n_workers > 1) trace_main_run(f, kind, -1, 0);
}

int quolt_decode_frame(FrameDecodeContext *const f) {
    trace_caller_run(f, TASK_INIT);
    int res = quolt_decode_frame_init(f);
    trace_caller_run(f, TASK_INIT_CDF);
    if (!res) res = quolt_decode_frame_init_cdf(f);
    if (!res && f->decoder->n_workers > 1) {
        // The workers decode the tiles and update the output CDFs.
        res = quolt_task_decode_frame(f);
        if (quolt_decode_frame_hook) quolt_decode_frame_hook(f, res);
    } else if (!res) {
        res = quolt_decode_frame_main(f);
        if (quolt_decode_frame_hook) quolt_decode_frame_hook(f, res);
        if (!res && f->frame_hdr->refresh_context && f->task_thread.cdf_update_set)
            quolt_cdf_thread_update(f->frame_hdr, f->out_cdf.cdf,
                                    &f->tile_states[f->frame_hdr->tiling_params.context_update_tile_id].cdf);
    }
    quolt_decode_frame_exit(f, res);
    // The frame context is free for the next submission.
    QUOLT_TRACE_DO(quolt_trace_publish(&f->task_thread.frame_cond, 1));
    QUOLT_TRACE_DO(quolt_trace_run_end());
    return res;
}

void quolt_free_frame_buffers(FrameDecodeContext *const f) {
    quolt_free(f->tile_row_start);
    quolt_free_aligned(f->tile_states);
    quolt_free_aligned(f->above_ctx);
    quolt_free(f->tile_coef_offsets);
    quolt_free(f->lowest_rows);
    quolt_free_zeroed(f->coefficients, f->coefficients_size);
    quolt_free_aligned(f->palette_colors);
    quolt_free_aligned(f->palette_indices);
    quolt_free_aligned(f->cdef_line_buf);
    quolt_free_aligned(f->lpf_line_buf);
    quolt_free_aligned(f->lf_masks);
    quolt_free_aligned(f->lf_level_map);
    quolt_free_aligned(f->block_records);
    quolt_free_aligned(f->coded_block_info);
    quolt_free_aligned(f->lr_units);
    quolt_free_aligned(f->ipred_edge_buf);
    quolt_free(f->tile_edge_tx);
}

// ===========================================================================
// Frame submission.

static void set_recon_functions(ReconFunctions *const r, const int hbd) {
    if (!hbd) {
        r->recon_b_intra = quolt_recon_b_intra_8bpc;
        r->recon_b_inter = quolt_recon_b_inter_8bpc;
        r->filter_sbrow = quolt_filter_sbrow_8bpc;
        r->filter_sbrow_deblock_cols = quolt_filter_sbrow_deblock_cols_8bpc;
        r->filter_sbrow_deblock_rows = quolt_filter_sbrow_deblock_rows_8bpc;
        r->filter_sbrow_cdef = quolt_filter_sbrow_cdef_8bpc;
        r->filter_sbrow_resize = quolt_filter_sbrow_resize_8bpc;
        r->filter_sbrow_lr = quolt_filter_sbrow_lr_8bpc;
        r->backup_ipred_edge = quolt_backup_ipred_edge_8bpc;
        r->read_coef_blocks = quolt_read_coef_blocks_8bpc;
    } else {
        r->recon_b_intra = quolt_recon_b_intra_16bpc;
        r->recon_b_inter = quolt_recon_b_inter_16bpc;
        r->filter_sbrow = quolt_filter_sbrow_16bpc;
        r->filter_sbrow_deblock_cols = quolt_filter_sbrow_deblock_cols_16bpc;
        r->filter_sbrow_deblock_rows = quolt_filter_sbrow_deblock_rows_16bpc;
        r->filter_sbrow_cdef = quolt_filter_sbrow_cdef_16bpc;
        r->filter_sbrow_resize = quolt_filter_sbrow_resize_16bpc;
        r->filter_sbrow_lr = quolt_filter_sbrow_lr_16bpc;
        r->backup_ipred_edge = quolt_backup_ipred_edge_16bpc;
        r->read_coef_blocks = quolt_read_coef_blocks_16bpc;
    }
}

// Takes and checks the references of an inter or switch frame, with their
// scale factors and whether their global motion may be applied as a warp.
static int take_references(quolt::DecoderContext *const c, FrameDecodeContext *const f) {
    quolt::FrameHeader *const hdr = f->frame_hdr;
    if (hdr->primary_ref_frame != PRIMARY_REF_NONE &&
        !c->refs[hdr->ref_frame_idx[hdr->primary_ref_frame]].picture.p.data[0])
        return -EINVAL;
    const int w = hdr->frame_width[0], h = hdr->frame_height;
    for (int i = 0; i < 7; i++) {
        const ThreadPicture *const ref = &c->refs[hdr->ref_frame_idx[i]].picture;
        const int rw = ref->p.width, rh = ref->p.height;
        if (!ref->p.data[0] || 2 * w < rw || 2 * h < rh || w > 16 * rw || h > 16 * rh ||
            ref->p.chroma_layout != f->seq_hdr->chroma_layout ||
            ref->p.bpc != 8 + 2 * f->seq_hdr->high_bitdepth_level) {
            for (int j = 0; j < i; j++) quolt_thread_picture_unref(&f->ref_pictures[j]);
            return -EINVAL;
        }
        quolt_thread_picture_ref(&f->ref_pictures[i], ref);
        if (rw == w && rh == h) {
            f->ref_scale[i][0].scale = f->ref_scale[i][0].step = 0;
            f->ref_scale[i][1].scale = f->ref_scale[i][1].step = 0;
        } else {
            f->ref_scale[i][0].scale = (int)((((int64_t)rw << 14) + w / 2) / w);
            f->ref_scale[i][0].step = (f->ref_scale[i][0].scale + 8) >> 4;
            f->ref_scale[i][1].scale = (int)((((int64_t)rh << 14) + h / 2) / h);
            f->ref_scale[i][1].step = (f->ref_scale[i][1].scale + 8) >> 4;
        }
        quolt::WmParams *const gm = &hdr->global_motion[i];
        f->gmv_warp_allowed[i] = gm->type > quolt::QUOLT_WM_TYPE_TRANSLATION &&
                                 !hdr->force_integer_mv && !quolt_get_shear_params(gm) &&
                                 !f->ref_scale[i][0].scale;
    }
    return 0;
}

// The frame's headers: a new reference to the sequence header; the frame
// header and its reference move over from the instance.
static void take_headers(quolt::DecoderContext *const c, FrameDecodeContext *const f) {
    f->seq_hdr = c->seq_hdr;
    f->seq_hdr_ref = c->seq_hdr_ref;
    if (f->seq_hdr_ref) quolt_ref_inc(f->seq_hdr_ref);
    f->frame_hdr = c->frame_hdr;
    f->frame_hdr_ref = c->frame_hdr_ref;
    c->frame_hdr = nullptr;
    c->frame_hdr_ref = nullptr;
}

// The CDF sets the frame starts from and, with refresh_context, the one it
// saves (with a progress word when several frame contexts can wait on it).
static int take_cdfs(quolt::DecoderContext *const c, FrameDecodeContext *const f) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    if (hdr->primary_ref_frame == PRIMARY_REF_NONE)
        quolt_cdf_thread_init_static(&f->in_cdf, hdr->quant_params.base_q_idx);
    else
        quolt_cdf_thread_ref(&f->in_cdf, &c->cdf[hdr->ref_frame_idx[hdr->primary_ref_frame]]);
    if (!hdr->refresh_context) return 0;
    return quolt_cdf_thread_alloc(c, &f->out_cdf, c->n_frame_contexts > 1);
}

// The instance's tile groups move into the frame context, whose array grows
// when it is too small.
static int take_tile_groups(quolt::DecoderContext *const c, FrameDecodeContext *const f) {
    if (f->tile_group_capacity < c->n_tile_groups) {
        quolt_free(f->tile_groups);
        f->tile_groups = (TileGroupEntry *)quolt_malloc((size_t)c->n_tile_groups * sizeof(TileGroupEntry));
        if (!f->tile_groups) {
            f->tile_group_capacity = 0;
            return -ENOMEM;
        }
        f->tile_group_capacity = c->n_tile_groups;
    }
    memcpy(f->tile_groups, c->tile_groups, (size_t)c->n_tile_groups * sizeof(TileGroupEntry));
    memset(c->tile_groups, 0, (size_t)c->n_tile_groups * sizeof(TileGroupEntry));
    f->n_tile_groups = c->n_tile_groups;
    c->n_tile_groups = 0;
    return 0;
}

// The output picture at the upscaled width and, with super-resolution, the
// decode target at the coded width with the upscaling steps of luma and
// chroma; without it the decode target is the output picture.
static int allocate_pictures(quolt::DecoderContext *const c, FrameDecodeContext *const f,
                             const int bpc) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    int res = quolt_thread_picture_alloc(c, f, bpc);
    if (res < 0) return res;
    if (hdr->frame_width[0] == hdr->frame_width[1]) {
        quolt_picture_ref(&f->cur, &f->upscaled_pic.p);
        return 0;
    }
    res = quolt_picture_alloc_copy(c, &f->cur, hdr->frame_width[0], &f->upscaled_pic.p);
    if (res < 0) return res;
    const int ss_hor = f->cur.chroma_layout != LAYOUT_I444 && f->cur.chroma_layout != LAYOUT_I400;
    for (int p = 0; p < 2; p++) {
        const int sh = p ? ss_hor : 0;
        const int64_t d = (hdr->frame_width[0] + sh) >> sh, u = (hdr->frame_width[1] + sh) >> sh;
        const int64_t step = ((d << 14) + u / 2) / u;
        const int64_t err = u * step - (d << 14);
        f->resize_step[p] = (int)step;
        f->resize_start[p] = (int)(((-((u - d) << 13) + u / 2) / u + 128 - err / 2) & 0x3FFF);
    }
    return 0;
}

// The frame's geometry in 4x4 units and superblocks, and a fresh task state:
// no error, and a task counter of every tile and row chain of its passes.
static void set_geometry(FrameDecodeContext *const f, const int bpc, const int n_passes) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SequenceHeader *const seq = f->seq_hdr;
    const int w = hdr->frame_width[0], h = hdr->frame_height;
    f->frame_w4 = (w + 3) >> 2;
    f->frame_h4 = (h + 3) >> 2;
    f->frame_bw = ((w + 7) >> 3) * 2;
    f->frame_bh = ((h + 7) >> 3) * 2;
    f->sb128w = (f->frame_bw + 31) >> 5;
    f->sb128h = (f->frame_bh + 31) >> 5;
    f->map_stride = (f->frame_bw + 31) & ~31;
    f->sb_shift = 4 + seq->use_128x128_superblock;
    f->sb_step = 16 << seq->use_128x128_superblock;
    f->sb_rows = (f->frame_bh + f->sb_step - 1) >> f->sb_shift;
    f->bitdepth_max = (1 << bpc) - 1;
    f->task_thread.error_word.store(0, std::memory_order_seq_cst);
    const int n_tiles = hdr->tiling_params.tile_cols * hdr->tiling_params.tile_rows;
    f->task_thread.task_counter.store((n_tiles + f->sb_rows) * n_passes, std::memory_order_seq_cst);
}

// The frame's own temporal motion vectors (inter frames, and intra frames
// with intra block copy) and the order hints of its references, with the
// references' vectors that projection may use.
static int take_temporal_mvs(quolt::DecoderContext *const c, FrameDecodeContext *const f) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    if (!is_inter_frame(hdr) && !hdr->allow_intrabc) return 0;
    f->tmv_ref =
        quolt_ref_create_using_pool(c->tmv_pool, (size_t)(f->map_stride / 2) * f->sb128h * 80);
    if (!f->tmv_ref) return -ENOMEM;
    f->tmv = f->tmv_ref->data;
    if (!is_inter_frame(hdr)) {
        memset(f->ref_order_hint, 0, sizeof(f->ref_order_hint));
        return 0;
    }
    for (int i = 0; i < 7; i++) {
        const ReferenceSlot *const slot = &c->refs[hdr->ref_frame_idx[i]];
        const quolt::FrameHeader *const rh = slot->picture.p.frame_hdr;
        f->ref_order_hint[i] = (uint32_t)rh->order_hint;
        f->ref_tmv[i] = nullptr;
        if (!hdr->use_ref_frame_mvs) continue;
        if (slot->refmvs_ref && ((rh->frame_width[0] + 7) >> 3) * 2 == f->frame_bw &&
            ((slot->picture.p.height + 7) >> 3) * 2 == f->frame_bh) {
            f->ref_tmv_ref[i] = slot->refmvs_ref;
            quolt_ref_inc(f->ref_tmv_ref[i]);
            f->ref_tmv[i] = slot->refmvs_ref->data;
        }
        memcpy(f->ref_ref_order_hint[i], slot->ref_order_hint, sizeof(slot->ref_order_hint));
    }
    return 0;
}

// The segmentation map of a frame with segmentation: the primary
// reference's map when it is predicted from or kept, and the frame's own.
static int take_segmentation_map(quolt::DecoderContext *const c, FrameDecodeContext *const f) {
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const quolt::SegmentationParams *const sp = &hdr->segmentation_params;
    if (!sp->segmentation_enabled) return 0;
    const size_t map_size = (size_t)f->map_stride * f->sb128h * 32;
    if ((sp->segmentation_temporal_update || !sp->segmentation_update_map) &&
        hdr->primary_ref_frame != PRIMARY_REF_NONE) {
        const ReferenceSlot *const slot = &c->refs[hdr->ref_frame_idx[hdr->primary_ref_frame]];
        const quolt::FrameHeader *const rh = slot->picture.p.frame_hdr;
        if (slot->segmap_ref && rh && ((rh->frame_width[0] + 7) >> 3) * 2 == f->frame_bw &&
            ((rh->frame_height + 7) >> 3) * 2 == f->frame_bh) {
            f->prev_segmap_ref = slot->segmap_ref;
            quolt_ref_inc(f->prev_segmap_ref);
            f->prev_segmap = (const uint8_t *)f->prev_segmap_ref->data;
        }
    }
    // A coded map gets a buffer of its own; a map kept from the reference is
    // shared, or all zeros without one.
    const int coded = sp->segmentation_update_map || !is_inter_frame(hdr);
    if (!coded && f->prev_segmap_ref) {
        f->cur_segmap_ref = f->prev_segmap_ref;
        quolt_ref_inc(f->cur_segmap_ref);
    } else {
        f->cur_segmap_ref = quolt_ref_create_using_pool(c->segmap_pool, map_size);
        if (!f->cur_segmap_ref) return -ENOMEM;
        if (!coded) memset(f->cur_segmap_ref->data, 0, map_size);
    }
    f->cur_segmap = (uint8_t *)f->cur_segmap_ref->data;
    return 0;
}

// A submission that fails: the frame context is left free, its error word
// set, and the properties of the failing input are saved. The failure is
// returned by the submitting call, not again when the context comes round.
static void fail_submission(quolt::DecoderContext *const c, FrameDecodeContext *const f,
                            ThreadPicture *const out_delayed) {
    f->task_thread.error_word.store(1, std::memory_order_seq_cst);
    quolt_cdf_thread_unref(&f->in_cdf);
    quolt_cdf_thread_unref(&f->out_cdf);
    quolt_thread_picture_unref(out_delayed ? out_delayed : &c->out);
    release_frame_state(f);
    quolt_data_props_copy(&c->cached_error_props, &c->in.props);
    f->task_thread.frame_result = 0;
}

int quolt_prepare_frame(quolt::DecoderContext *const c, FrameDecodeContext *const f,
                        ThreadPicture *const out_delayed) {
    take_headers(c, f);
    const quolt::FrameHeader *const hdr = f->frame_hdr;
    const int hbd_level = f->seq_hdr->high_bitdepth_level;
    const int bpc = 8 + 2 * hbd_level;
    int res;
    if (hbd_level < 0 || hbd_level > 2) {
        quolt_log(c, "Compiled without support for %d-bit decoding\n", bpc);
        res = -ENOPROTOOPT;
        goto error;
    }
    f->kernels = &c->kernels[hbd_level];
    if (!quolt_kernel_context_filled(f->kernels, bpc)) quolt_kernel_context_fill(f->kernels, bpc);
    set_recon_functions(&f->recon, hbd_level > 0);

    if (is_inter_frame(hdr) && (res = take_references(c, f)) < 0) goto error;
    if ((res = take_cdfs(c, f)) < 0) goto error;
    QUOLT_TRACE_DO(if (f->out_cdf.progress) quolt_trace_key(f->out_cdf.progress, 0, TRACE_KEY_CDF,
                                                            f->task_thread.trace_frame, 0));
    if ((res = take_tile_groups(c, f)) < 0) goto error;
    if ((res = allocate_pictures(c, f, bpc)) < 0) goto error;
#ifdef QUOLT_TRACE
    if (f->upscaled_pic.progress) {
        quolt_trace_key(&f->upscaled_pic.progress[0], 0, TRACE_KEY_PICTURE_ENTROPY, f->task_thread.trace_frame, 0);
        quolt_trace_key(&f->upscaled_pic.progress[1], 0, TRACE_KEY_PICTURE_RECON, f->task_thread.trace_frame, 0);
    }
#endif

    // Output: with one frame context a shown frame's picture is the next
    // output; with several every picture waits in the delay line.
    if (!out_delayed) {
        if (hdr->show_frame || c->output_hidden_frames) {
            quolt_thread_picture_ref(&c->out, &f->upscaled_pic);
            c->event_flags |= quolt_picture_get_event_flags(&f->upscaled_pic);
        }
    } else {
        quolt_thread_picture_ref(out_delayed, &f->upscaled_pic);
    }

    set_geometry(f, bpc, out_delayed ? 2 : 1);
    if ((res = take_temporal_mvs(c, f)) < 0) goto error;
    if ((res = take_segmentation_map(c, f)) < 0) goto error;
    return 0;

error:
    fail_submission(c, f, out_delayed);
    return res;
}

int quolt_start_frame(quolt::DecoderContext *const c, FrameDecodeContext *const f,
                      ThreadPicture *const out_delayed) {
    // With several frame contexts the workers take the frame from its init
    // task on, and its result is reported when the context's picture leaves
    // the delay line.
    if (out_delayed) {
        quolt_task_frame_init(f);
        return 0;
    }
    const int res = quolt_decode_frame(f);
    if (res < 0) fail_submission(c, f, nullptr);
    return res;
}

const FrameTaskFunctions quolt_frame_task_functions = {
    quolt_decode_frame_init,
    quolt_decode_frame_init_cdf,
    quolt_decode_tile_sbrow,
    quolt_decode_frame_exit,
};
