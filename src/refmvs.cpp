// Motion-vector buffers, temporal projection and saving, and the candidate
// search of one block.
#include "refmvs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "cpu.h"
#include "tables.h"

// Predicts a block's motion vectors from its neighbours and from vectors saved with reference
// frames. quolt_refmvs_init_frame sizes the buffers and picks the references to project, and
// quolt_refmvs_tile_sbrow_init then maps one superblock row of block records into a tile's row
// table. The projection kernel fills proj_area from the saved maps, and quolt_refmvs_find combines
// those entries with the records above and to the left into a weighted list. The splat kernel
// writes a block's record into the rows that later searches read, and the save kernel condenses
// such rows into a map that has the form projection takes as input.
const uint16_t quolt_div_mult[32] = {
    0,    16384, 8192, 5461, 4096, 3276, 2730, 2340, 2048, 1820, 1638,
    1489, 1365,  1260, 1170, 1092, 1024, 963,  910,  862,  819,  780,
    744,  712,   682,  655,  630,  606,  585,  564,  546,  528,
};

// When set and returning nonzero, it makes aligned_alloc64 report failure without allocating,
// which sends quolt_refmvs_init_frame down its -ENOMEM path.
int (*quolt_refmvs_alloc_fail_hook)(void);

// ---- buffers and frame set-up ---------------------------------------------

int quolt_refmvs_init(RefMvFrameState *const rf) {
    // Null pointers with zero sizes make the first quolt_refmvs_init_frame see a changed geometry
    // and allocate; its free() calls on null do nothing.
    rf->r = nullptr;
    rf->r_stride = 0;
    rf->proj_area = nullptr;
    rf->tmv_stride = 0;
    rf->n_tile_rows = 0;
    return 0;
}

// The stored sizes stay as they are, so quolt_refmvs_init must run before the state is used for
// another frame: zero sizes are what trigger the allocation.
void quolt_refmvs_clear(RefMvFrameState *const rf) {
    free(rf->r);
    rf->r = nullptr;
    free(rf->proj_area);
    rf->proj_area = nullptr;
}

// Memory from posix_memalign is released with plain free(), as the callers do. The content is
// uninitialised.
static void *aligned_alloc64(const size_t sz) {
    if (quolt_refmvs_alloc_fail_hook && quolt_refmvs_alloc_fail_hook()) return nullptr;
    void *p;
    if (posix_memalign(&p, 64, sz)) return nullptr;
    return p;
}

// Returns 0, or -ENOMEM when a buffer cannot be allocated. The header and both map pointers are
// stored, not copied, so they must outlive the use of rf for this frame. ref_tmv_maps may be null,
// and so may its entries; such references are not projected.
int quolt_refmvs_init_frame(RefMvFrameState *const rf, const quolt::SequenceHeader *const seq,
                            const quolt::FrameHeader *const hdr, const uint32_t ref_order[7],
                            TemporalMv *const tmv_map, const uint32_t ref_ref_order[7][7],
                            const TemporalMv *const *const ref_tmv_maps, const int n_tc,
                            const int n_fc) {
    // Superblock size in 4-pixel units: 16 or 32.
    rf->sb_size4 = 16 << seq->use_128x128_superblock;
    rf->frame_hdr = hdr;
    // Rounding to 8 pixels first keeps iw4 and ih4 even, so every 8x8 entry has all its 4x4
    // columns and rows. A width of 100 gives iw8 = 13 and iw4 = 26, not 25.
    rf->iw8 = (hdr->frame_width[0] + 7) >> 3;
    rf->ih8 = (hdr->frame_height + 7) >> 3;
    rf->iw4 = rf->iw8 << 1;
    rf->ih4 = rf->ih8 << 1;

    // Width in 4-pixel units rounded up to a multiple of 32, a whole 128-pixel superblock. A width
    // of 1930 gives 2057 >> 2 = 514, then 512.
    const int r_stride = ((hdr->frame_width[0] + 127) >> 2) & ~31;
    // A single worker reuses one set of rows for all tile rows; several workers need one set per
    // tile row so that they do not overwrite each other.
    const int n_tile_rows = n_tc > 1 ? imax(hdr->tiling_params.tile_rows, 1) : 1;
    // The second set holds the records of pass 2, see quolt_refmvs_tile_sbrow_init.
    const int n_sets = n_tc > 1 && n_fc > 1 ? 2 : 1;

    // A failed allocation zeroes every stored size, so that the next frame,
    // whatever its geometry, allocates both buffers again.
    if (r_stride != rf->r_stride || n_tile_rows != rf->n_tile_rows) {
        free(rf->r);
        // 35 rows per tile row: up to 32 for a superblock row and three spare ones that carry odd
        // rows over to the next superblock row.
        const size_t n = (size_t)35 * r_stride * n_tile_rows * n_sets;
        rf->r = (MvBlockInfo *)aligned_alloc64(n * sizeof(MvBlockInfo));
        // rf->r is null here, so a later free() of it does no harm.
        if (!rf->r) goto fail;
        // Records that no block has written read as zero, never as garbage.
        memset(rf->r, 0, n * sizeof(MvBlockInfo));
        rf->r_stride = r_stride;
    }
    {
        // One temporal entry covers 8x8 pixels, hence half the columns of the record rows.
        const int tmv_stride = r_stride >> 1;
        if (tmv_stride != rf->tmv_stride || n_tile_rows != rf->n_tile_rows) {
            free(rf->proj_area);
            // 16 rows of 8 pixels cover the tallest superblock; readers and writers wrap the row
            // with y & 15.
            const size_t n = (size_t)16 * tmv_stride * n_tile_rows;
            rf->proj_area = (TemporalMv *)aligned_alloc64(n * sizeof(TemporalMv));
            if (!rf->proj_area) goto fail;
            memset(rf->proj_area, 0, n * sizeof(TemporalMv));
            rf->tmv_stride = tmv_stride;
        }
    }
    // Stored only after both comparisons, since each needs the previous frame's value.
    rf->n_tile_rows = n_tile_rows;
    rf->n_tile_workers = n_tc;
    rf->n_frame_ctxs = n_fc;
    rf->tmv_map = tmv_map;
    rf->ref_tmv_maps = ref_tmv_maps;

    {
        const unsigned bits = (unsigned)seq->order_hint_bits;
        const uint32_t poc = (uint32_t)hdr->order_hint;
        rf->n_proj_refs = 0;
        // Without order hints there are no distances between frames, so signs and distances become
        // zero and temporal prediction is off.
        if (!bits) {
            memset(rf->sign_bias, 0, sizeof(rf->sign_bias));
            memset(rf->proj_sign, 0, sizeof(rf->proj_sign));
            memset(rf->order_dist, 0, sizeof(rf->order_dist));
            rf->temporal_enabled = 0;
            return 0;
        }
        for (int i = 0; i < 7; i++) {
            // A distance of zero sets neither sign_bias nor proj_sign, so the two arrays are not
            // complements of each other.
            const int d = order_hint_dist(bits, ref_order[i], poc);
            rf->sign_bias[i] = d > 0;
            rf->proj_sign[i] = d < 0;
            // The arguments are swapped against d, so the sign is opposite. The clip bounds the
            // numerator that project_candidate multiplies.
            rf->order_dist[i] = (int8_t)iclip(order_hint_dist(bits, poc, ref_order[i]), -31, 31);
        }
        if (!hdr->use_ref_frame_mvs || !ref_tmv_maps) {
            rf->temporal_enabled = 0;
            return 0;
        }

        // Up to three references, in the order in which later ones take
        // precedence; LAST counts only when its ALTREF is not our GOLDEN.
        int n = 0, limit = 2;
        if (ref_tmv_maps[0] && ref_ref_order[0][6] != ref_order[3]) {
            rf->proj_ref[n++] = 0;
            limit = 3;
        }
        // References 4 and 5 need no limit test: with LAST taken they bring n to at most 3,
        // without it to at most 2, which is the limit in either case.
        if (ref_tmv_maps[4] && order_hint_dist(bits, ref_order[4], poc) > 0) rf->proj_ref[n++] = 4;
        if (ref_tmv_maps[5] && order_hint_dist(bits, ref_order[5], poc) > 0) rf->proj_ref[n++] = 5;
        if (n < limit && ref_tmv_maps[6] && order_hint_dist(bits, ref_order[6], poc) > 0)
            rf->proj_ref[n++] = 6;
        if (n < limit && ref_tmv_maps[1]) rf->proj_ref[n++] = 1;
        rf->n_proj_refs = n;
        if (!n) {
            rf->temporal_enabled = 0;
            return 0;
        }
        for (int i = 0; i < n; i++) {
            const int k = rf->proj_ref[i];
            const uint32_t rpoc = ref_order[k];
            const int d = order_hint_dist(bits, rpoc, poc);
            // INT_MIN marks a reference too far away to project. quolt_project_tmvs_c skips it
            // before it reads proj_ref2ref, which is left unset here.
            if (abs(d) > 31) {
                rf->proj_ref2cur[i] = INT_MIN;
                continue;
            }
            // A reference on its expected side gets a positive distance: d = -3 for LAST and d = 3
            // for reference 4 both store 3. The projection recovers the direction from the
            // reference index.
            rf->proj_ref2cur[i] = k < 4 ? -d : d; // LAST..GOLDEN lie behind us
            for (int j = 0; j < 7; j++) {
                const int rd = order_hint_dist(bits, rpoc, ref_ref_order[k][j]);
                // Zero means unusable and makes the projection skip the entry. Distances of 32 or
                // more would index past quolt_div_mult.
                rf->proj_ref2ref[i][j] = rd < 0 || rd >= 32 ? 0 : rd;
            }
        }
        rf->temporal_enabled = 1;
        return 0;
    }

fail:
    // rf->r may still be a live buffer if the second allocation failed; the zero stride makes the
    // next frame free it before allocating again.
    rf->r_stride = 0;
    rf->tmv_stride = 0;
    rf->n_tile_rows = 0;
    return -ENOMEM;
}

// Points rt->r at the records of superblock row sby: slots off + 5 onwards are its own rows, slots
// off + 0, 2 and 4 the rows 5, 3 and 1 above it. The superblock rows of a tile must be handled in
// order, because each finds the rows above in memory that the one before has filled.
void quolt_refmvs_tile_sbrow_init(RefMvTileState *const rt, const RefMvFrameState *const rf,
                                  const int col_start4, const int col_end4, const int row_start4,
                                  const int row_end4, const int sby, int tile_row_idx,
                                  const int pass) {
    if (rf->n_tile_workers == 1) tile_row_idx = 0;
    rt->proj_area = rf->proj_area + (ptrdiff_t)16 * rf->tmv_stride * tile_row_idx;
    MvBlockInfo *base = rf->r + (ptrdiff_t)35 * rf->r_stride * tile_row_idx;
    // Pass 2 uses the second set of records, which lies behind the rows of all tile rows.
    if (rf->n_tile_workers > 1 && rf->n_frame_ctxs > 1 && pass == 2)
        base += (ptrdiff_t)35 * rf->r_stride * rf->n_tile_rows;
    const int sbsz = rf->sb_size4;
    // With 16-row superblocks the odd ones use the upper half of the table, so by4 & 31 finds the
    // right slot for both sizes: 16 * 3 & 16 is 16, while 32 * 3 & 16 is 0.
    const int off = (sbsz * sby) & 16;
    for (int i = 0; i < sbsz; i++) rt->r[off + 5 + i] = base + (ptrdiff_t)i * rf->r_stride;
    MvBlockInfo *const next = base + (ptrdiff_t)sbsz * rf->r_stride;
    rt->r[off + 0] = next;
    // Rows 4 and 2 above have no storage. quolt_refmvs_find looks at odd rows above the superblock
    // row and so never reaches these slots.
    rt->r[off + 1] = nullptr;
    rt->r[off + 2] = next + rf->r_stride;
    rt->r[off + 3] = nullptr;
    rt->r[off + 4] = next + 2 * rf->r_stride;
    if (sby & 1) {
        // Odd rows read the main rows of the even row before as "above" and
        // write their own last odd rows into the spare rows.
        for (int i = 0; i < 5; i += 2) {
            MvBlockInfo *const t = rt->r[off + i];
            rt->r[off + i] = rt->r[off + sbsz + i];
            rt->r[off + sbsz + i] = t;
        }
    }
    rt->rf = rf;
    rt->tile_row_start = row_start4;
    // Ends are cut to the frame, because the searches use them as the limit of what may be read.
    rt->tile_row_end = imin(row_end4, rf->ih4);
    rt->tile_col_start = col_start4;
    rt->tile_col_end = imin(col_end4, rf->iw4);
}

// ---- kernels ----------------------------------------------------------------

// Scales v by num / den (den 1..31), clamped to the vector range.
static inline int project_component(const int v, const int factor) {
    // factor is num * quolt_div_mult[den], a fraction in units of 1/16384. Rounding works on the
    // magnitude so that it is symmetric: with factor 8192 (one half), 7 gives 4 and -7 gives -4.
    const int64_t p = (int64_t)v * factor;
    const int64_t r = p < 0 ? -((-p + 8192) >> 14) : (p + 8192) >> 14;
    return (int)(r < -16383 ? -16383 : r > 16383 ? 16383 : r);
}

static inline bool tmv_equal(const TemporalMv &a, const TemporalMv &b) {
    return a.mv.n == b.mv.n && a.ref == b.ref;
}

// Works in 8-pixel units on a range of at most 16 rows, since rows wrap with y & 15 and a longer
// range would overwrite itself. The range is first set to INVALID; then each chosen reference is
// laid over it, later ones replacing earlier ones.
void quolt_project_tmvs_c(const RefMvFrameState *const rf, int tile_row_idx,
                          const int col_start8, int col_end8, const int row_start8,
                          int row_end8) {
    if (rf->n_tile_workers == 1) tile_row_idx = 0;
    const ptrdiff_t stride = rf->tmv_stride;
    TemporalMv *const area = rf->proj_area + 16 * stride * tile_row_idx;
    row_end8 = imin(row_end8, rf->ih8);
    col_end8 = imin(col_end8, rf->iw8);
    // Sources reach 8 columns beyond the range on both sides, because an entry there can move into
    // it. Writes stay within col_start8 and col_end8.
    const int col_start8i = imax(col_start8 - 8, 0);
    const int col_end8i = imin(col_end8 + 8, rf->iw8);

    for (int y = row_start8; y < row_end8; y++) {
        TemporalMv *const p = area + (y & 15) * stride;
        for (int x = col_start8; x < col_end8; x++) p[x].mv.n = QUOLT_INVALID_MV;
    }

    for (int n = 0; n < rf->n_proj_refs; n++) {
        const int ref2cur = rf->proj_ref2cur[n];
        if (ref2cur == INT_MIN) continue;
        const int k = rf->proj_ref[n];
        const int ref_sign = k - 4; // negative for the references before us
        const TemporalMv *const src_map = rf->ref_tmv_maps[k];
        if (!src_map) continue;
        for (int y = row_start8; y < row_end8; y++) {
            // An entry may not leave its 64-pixel band vertically: from y = 13 the targets are
            // rows 8 to 15, cut to the given range.
            const int y_lo = imax(y & ~7, row_start8);
            const int y_hi = imin((y & ~7) + 8, row_end8);
            // The saved map covers the whole frame, so y is not wrapped here as it is for the
            // projection area.
            const TemporalMv *const src = src_map + y * stride;
            for (int x = col_start8i; x < col_end8i;) {
                const TemporalMv e = src[x];
                // The subtraction is unsigned, so ref 0 (no vector) becomes a huge number and
                // fails the ri < 7 test.
                const unsigned ri = (unsigned)(uint8_t)e.ref - 1;
                const int ref2ref = ri < 7 ? rf->proj_ref2ref[n][ri] : 0;
                if (!ref2ref) {
                    x++;
                    continue;
                }
                // Scales the vector from the span it was coded for (ref2ref) to the span between
                // its frame and ours (ref2cur).
                const int factor = ref2cur * quolt_div_mult[ref2ref];
                const int oy = project_component(e.mv.y, factor);
                const int ox = project_component(e.mv.x, factor);
                // 64 vector units make one 8-pixel entry, truncated toward zero. The displacement
                // is reversed for references before us: oy = 130 moves 2 rows up for reference 0
                // and 2 rows down for reference 4.
                const int dy = (oy ^ ref_sign) < 0 ? -(abs(oy) >> 6) : abs(oy) >> 6;
                const int dx = (ox ^ ref_sign) < 0 ? -(abs(ox) >> 6) : abs(ox) >> 6;
                const int pos_y = y + dy;
                int pos_x = x + dx;
                if (pos_y >= y_lo && pos_y < y_hi) {
                    TemporalMv *const dst = area + (pos_y & 15) * stride;
                    for (;;) {
                        // Recomputed at each step, since a run can cross into the next group of 8
                        // columns. The target may lie one group to either side: x = 10 allows
                        // columns 0 to 23, cut to the range.
                        const int x_al = x & ~7;
                        if (pos_x >= imax(x_al - 8, col_start8) && pos_x < imin(x_al + 16, col_end8)) {
                            dst[pos_x].mv = e.mv;
                            // From here on ref holds a distance between frames, not a reference
                            // number; add_temporal_candidate uses it as the divisor.
                            dst[pos_x].ref = (int8_t)ref2ref;
                        }
                        // Equal neighbours share the projected displacement, so source and target
                        // just advance together without another projection.
                        if (++x >= col_end8i || !tmv_equal(src[x], e)) break;
                        pos_x++;
                    }
                } else {
                    // The target row is out of the band for the whole run of equal entries, so all
                    // of them are skipped at once.
                    do x++;
                    while (x < col_end8i && tmv_equal(src[x], e));
                }
            }
        }
    }
}

static inline bool valid_ref(const int r) { return r > 0 && r <= 7; }

static inline bool mv_saveable(const Mv mv) {
    return abs(mv.y) < 4096 && abs(mv.x) < 4096;
}

// Writes one entry per 8x8 pixels. tmv_map points at column 0 of row row_start8, and rows[0] must
// be a row whose y is a multiple of 16, since rows are picked with 2 * (y & 15). Each entry comes
// from the record at the even row and odd column of its 2x2 group.
void quolt_save_tmvs_c(TemporalMv *tmv_map, const ptrdiff_t stride, MvBlockInfo *const *const rows,
                       const uint8_t *const ref_sign, const int col_end8, const int row_end8,
                       const int col_start8, const int row_start8) {
    for (int y = row_start8; y < row_end8; y++, tmv_map += stride) {
        const MvBlockInfo *const b = rows[2 * (y & 15)];
        for (int x = col_start8; x < col_end8;) {
            const MvBlockInfo *const c = &b[2 * x + 1];
            // An out-of-range block size counts as one column, which keeps the table lookup within
            // bounds.
            const int bw4 = c->bs < N_BS_SIZES ? quolt_block_dimensions[c->bs][0] : 1;
            // Whole blocks, but never past the row.
            const int n = imin((bw4 + 1) >> 1, (int)stride - x);
            TemporalMv t;
            // The second reference wins when both qualify. To qualify, a reference needs a nonzero
            // ref_sign and both vector components below 4096 in magnitude.
            if (valid_ref(c->ref.ref1) && ref_sign[c->ref.ref1 - 1] && mv_saveable(c->mv[1])) {
                t.mv = c->mv[1];
                t.ref = c->ref.ref1;
            } else if (valid_ref(c->ref.ref0) && ref_sign[c->ref.ref0 - 1] && mv_saveable(c->mv[0])) {
                t.mv = c->mv[0];
                t.ref = c->ref.ref0;
            } else {
                // ref 0 marks an entry without a vector, which the projection skips.
                t.mv.n = 0;
                t.ref = 0;
            }
            for (int i = 0; i < n; i++) tmv_map[x + i] = t;
            // The step is at least 1, so the loop ends even when n is not positive.
            x += imax(n, 1);
        }
    }
}

// Fills the block's area with one record, where rows[0] is its top row and bx4 a column counted
// from the start of the row. The record is copied first, so rec may itself lie inside that area.
void quolt_splat_mv_c(MvBlockInfo **const rows, const MvBlockInfo *const rec, const int bx4,
                      const int bw4, const int bh4) {
    const MvBlockInfo v = *rec;
    for (int i = 0; i < bh4; i++) {
        MvBlockInfo *const r = rows[i] + bx4;
        for (int j = 0; j < bw4; j++) r[j] = v;
    }
}

// The portable versions are installed first, so each pointer is set on any platform, and faster
// ones then replace some of them. project_tmvs keeps the portable version.
void quolt_refmvs_dsp_init(RefMvKernels *const k) {
    const unsigned flags = effective_cpu_flags();
    k->project_tmvs = quolt_project_tmvs_c;
    k->save_tmvs = quolt_save_tmvs_c;
    k->splat_mv = quolt_splat_mv_c;
#if defined(__x86_64__) || defined(__i386__)
    // SSE2 is the baseline: its splat goes in without a test.
    k->splat_mv = quolt_splat_mv_sse2;
    if (flags & CPU_FLAG_SSSE3) {
        k->save_tmvs = quolt_save_tmvs_ssse3;
    }
#endif
    (void)flags;
}

// ---- candidate search -----------------------------------------------------

namespace {

// State of one search. count never exceeds the 8 entries of list, and ref.ref1 == -1 selects the
// single-reference form, in which mv[1] of the entries is not used.
struct FindCtx {
    MvCandidate *list;
    int count;
    RefPair ref;
    Mv gmv[2];  // substitutes for neighbours coded in a global mode, or INVALID
    Mv tgmv[2]; // global vectors of the block
};

} // namespace

// Drops the precision the frame does not use.
static inline int lower_component(const int c, const quolt::FrameHeader *const hdr) {
    if (hdr->force_integer_mv) {
        // Rounds to a multiple of 8, with halves going toward zero: 4 gives 0, 5 gives 8 and -5
        // gives -8.
        const int a = (abs(c) + 3) >> 3;
        return c > 0 ? a << 3 : -(a << 3);
    }
    // Odd values move one step toward zero, so 5 becomes 4 and -5 becomes -4.
    if (!hdr->allow_high_precision_mv && (c & 1)) return c > 0 ? c - 1 : c + 1;
    return c;
}

void quolt_lower_mv_precision(Mv *const mv, const quolt::FrameHeader *const hdr) {
    mv->y = (int16_t)lower_component(mv->y, hdr);
    mv->x = (int16_t)lower_component(mv->x, hdr);
}

// Evaluates the global motion of reference r at the block's centre. r must be 1 to 7; positions
// and sizes are in 4-pixel units.
Mv quolt_global_mv(const quolt::FrameHeader *const hdr, const int r, const int bw4, const int bh4,
                   const int bx4, const int by4) {
    const quolt::WmParams *const p = &hdr->global_motion[r - 1];
    Mv mv;
    mv.n = 0;
    if (p->type == quolt::QUOLT_WM_TYPE_IDENTITY) return mv;
    if (p->type == quolt::QUOLT_WM_TYPE_TRANSLATION) {
        // The first matrix entry goes to the vertical component.
        mv.y = (int16_t)(p->matrix[0] >> 13);
        mv.x = (int16_t)(p->matrix[1] >> 13);
    } else {
        // Pixel position of the block's centre, rounded down: bx4 = 2 and bw4 = 4 cover pixels 8
        // to 23 and give 15.
        const int64_t x = 4 * bx4 + 2 * bw4 - 1, y = 4 * by4 + 2 * bh4 - 1;
        const int64_t m4 = p->type == quolt::QUOLT_WM_TYPE_ROTZOOM ? -(int64_t)p->matrix[3] : p->matrix[4];
        // 65536 is 1.0 in the matrix. Taking it off the diagonal leaves the displacement instead
        // of the new position. The 64-bit operands keep the products from overflowing.
        const int64_t xc = (p->matrix[2] - (int64_t)65536) * x + p->matrix[3] * y + p->matrix[0];
        const int64_t yc = m4 * x + (p->matrix[5] - (int64_t)65536) * y + p->matrix[1];
        const int hp = hdr->allow_high_precision_mv;
        const int shift = hp ? 13 : 14;
        const auto round = [&](const int64_t v) {
            // Rounds the magnitude, then restores the sign. Without high precision the shift is
            // one larger and the result is doubled, which keeps it even: 25000 gives 3 with high
            // precision and 4 without.
            const int64_t a = ((v < 0 ? -v : v) + ((int64_t)1 << (shift - 1))) >> shift << (hp ? 0 : 1);
            return (int16_t)(v < 0 ? -a : a);
        };
        mv.y = round(yc);
        mv.x = round(xc);
    }
    // Still needed after the rounding above: integer-only frames and the translation case have not
    // been reduced yet.
    quolt_lower_mv_precision(&mv, hdr);
    return mv;
}

// Never returns 0 for an unknown size, so that the scans which step by it keep moving.
static inline int block_w4(const MvBlockInfo &b) {
    return b.bs < N_BS_SIZES ? quolt_block_dimensions[b.bs][0] : 1;
}
static inline int block_h4(const MvBlockInfo &b) {
    return b.bs < N_BS_SIZES ? quolt_block_dimensions[b.bs][1] : 1;
}

// Adds `weight` to the entry holding v0 (and v1 for a compound search) or,
// while there is room, appends a new entry.
static inline void add_candidate(FindCtx *const s, const Mv v0, const Mv v1, const int weight) {
    MvCandidate *const l = s->list;
    const bool compound = s->ref.ref1 != -1;
    for (int i = 0; i < s->count; i++)
        if (l[i].mv[0].n == v0.n && (!compound || l[i].mv[1].n == v1.n)) {
            l[i].weight += weight;
            return;
        }
    // With 8 entries the list is full: new vectors are dropped, though known ones still gain
    // weight. The order in which candidates are added therefore matters.
    if (s->count < 8) {
        l[s->count].mv[0] = v0;
        if (compound) l[s->count].mv[1] = v1;
        l[s->count].weight = weight;
        s->count++;
    }
}

static void add_spatial_candidate(FindCtx *const s, const int weight, const MvBlockInfo &c,
                                  int *const have_newmv, int *const have_refmv) {
    // Such a neighbour adds no candidate and sets neither flag.
    if (c.mv[0].n == QUOLT_INVALID_MV) return;
    if (s->ref.ref1 == -1) {
        int k;
        if (c.ref.ref0 == s->ref.ref0) k = 0;
        else if (c.ref.ref1 == s->ref.ref0) k = 1;
        else return;
        // Global motion varies with position, so a neighbour coded in a global mode stands for
        // this block's own global vector, not for the one it stored. gmv is INVALID for
        // translation and simpler models, and then the stored vector is used.
        const Mv v = (c.flags & MV_FLAG_GLOBAL) && s->gmv[0].n != QUOLT_INVALID_MV ? s->gmv[0] : c.mv[k];
        *have_refmv = 1;
        *have_newmv |= (c.flags >> 1) & 1;
        add_candidate(s, v, v, weight);
    } else {
        // Both references must match in the same order; a neighbour sharing just one of them is
        // left to add_compound_ext_candidates.
        if (c.ref.pair != s->ref.pair) return;
        Mv v[2] = {c.mv[0], c.mv[1]};
        if (c.flags & MV_FLAG_GLOBAL)
            for (int k = 0; k < 2; k++)
                if (s->gmv[k].n != QUOLT_INVALID_MV) v[k] = s->gmv[k];
        *have_refmv = 1;
        *have_newmv |= (c.flags >> 1) & 1;
        add_candidate(s, v[0], v[1], weight);
    }
}

// Row above from `b` (the record at the first scanned column): number of
// rows (of max_rows) accounted for.
static unsigned scan_above_row(FindCtx *const s, const MvBlockInfo *const b, const int bw4,
                               const int w4, const unsigned max_rows, const int step,
                               int *const have_newmv, int *const have_refmv) {
    const int cw = block_w4(b[0]);
    int len = imax(step, imin(bw4, cw));
    if (cw >= bw4) {
        // One neighbour spans the block: weigh all the rows it covers at once.
        int factor = 2;
        // Example: bw4 = 4, a neighbour 8 wide and 8 high, max_rows = 3. len is 4 and factor is
        // min(6, 8) = 6, so the weight is 24 and the function returns 3, which lets the caller
        // skip the two outer rows.
        if (bw4 > 1) factor = imax(2, imin(2 * (int)max_rows, block_h4(b[0])));
        add_spatial_candidate(s, len * factor, b[0], have_newmv, have_refmv);
        return (unsigned)factor >> 1;
    }
    for (int x = 0;;) {
        // Narrower neighbours weigh twice their width and account for one row. Two neighbours of
        // width 4 above a block of width 8 add 8 each.
        add_spatial_candidate(s, 2 * len, b[x], have_newmv, have_refmv);
        x += len;
        // Tested before the next record is read, so nothing at or beyond w4 is touched.
        if (x >= w4) return 1;
        len = imax(step, block_w4(b[x]));
    }
}

// Column `col` downwards from rows[0].
static unsigned scan_left_col(FindCtx *const s, MvBlockInfo *const *const rows, const int bh4,
                              const int h4, const int col, const unsigned max_cols, const int step,
                              int *const have_newmv, int *const have_refmv) {
    const MvBlockInfo &c = rows[0][col];
    const int ch = block_h4(c);
    int len = imax(step, imin(bh4, ch));
    if (ch >= bh4) {
        int factor = 2;
        // Mirror of scan_above_row: the height decides whether one neighbour spans the block, and
        // its width how many columns it accounts for.
        if (bh4 > 1) factor = imax(2, imin(2 * (int)max_cols, block_w4(c)));
        add_spatial_candidate(s, len * factor, c, have_newmv, have_refmv);
        return (unsigned)factor >> 1;
    }
    for (int y = 0;;) {
        // Goes through the row table, not by a stride, because neighbouring rows of a superblock
        // may lie apart in memory.
        add_spatial_candidate(s, 2 * len, rows[y][col], have_newmv, have_refmv);
        y += len;
        if (y >= h4) return 1;
        len = imax(step, block_h4(rows[y][col]));
    }
}

static Mv project_candidate(const Mv v, const int dist, const int den,
                            const quolt::FrameHeader *const hdr) {
    // den is the distance stored by the projection, and the mask keeps the index inside the table.
    // dist = 2 and den = 4 give 2 * 4096 = 8192, which halves the vector.
    const int factor = dist * quolt_div_mult[den & 31];
    Mv r;
    r.y = (int16_t)project_component(v.y, factor);
    r.x = (int16_t)project_component(v.x, factor);
    quolt_lower_mv_precision(&r, hdr);
    return r;
}

static void add_temporal_candidate(FindCtx *const s, const RefMvFrameState *const rf,
                                   const TemporalMv *const e, int *const globalmv_ctx) {
    const Mv mv = e->mv;
    if (mv.n == QUOLT_INVALID_MV) return;
    const int den = (uint8_t)e->ref;
    const quolt::FrameHeader *const hdr = rf->frame_hdr;
    const Mv p0 = project_candidate(mv, rf->order_dist[s->ref.ref0 - 1], den, hdr);
    if (s->ref.ref1 == -1) {
        // The pointer is non-null for the block's first position alone. The context becomes 1 when
        // that projection differs from the global vector by 16 units or more in either component.
        if (globalmv_ctx)
            *globalmv_ctx = abs(p0.x - s->tgmv[0].x) >= 16 || abs(p0.y - s->tgmv[0].y) >= 16;
        add_candidate(s, p0, p0, 2);
    } else {
        // One saved vector yields both halves of a compound candidate, each scaled by the distance
        // to its own reference.
        add_candidate(s, p0, project_candidate(mv, rf->order_dist[s->ref.ref1 - 1], den, hdr), 2);
    }
}

static inline Mv negate_mv(Mv v) {
    v.y = (int16_t)-v.y;
    v.x = (int16_t)-v.x;
    return v;
}

// Takes vectors of any reference, negated when that reference lies on the other side in time from
// ours. Callers have fewer than two entries in the list, so the two possible additions stay well
// within its 8.
static void add_single_ext_candidates(FindCtx *const s, const MvBlockInfo &c, const int sign,
                                      const uint8_t *const sign_bias) {
    for (int k = 0; k < 2; k++) {
        const int r = c.ref.ref[k];
        if (r <= 0 || r > 7) break;
        Mv v = c.mv[k];
        if (sign_bias[r - 1] != sign) v = negate_mv(v);
        int i = 0;
        while (i < s->count && s->list[i].mv[0].n != v.n) i++;
        // A vector already listed gains no weight here, unlike in add_candidate.
        if (i == s->count) {
            s->list[i].mv[0] = v;
            s->list[i].weight = 2;
            s->count++;
        }
    }
}

// same[0..1]: vectors of each list from a matching reference; same[2..3]:
// vectors from other references, sign-adjusted. same_count: [0], [1] the
// matching counts of lists 0 and 1, [2], [3] the other counts.
static void add_compound_ext_candidates(MvCandidate *const same, int *const same_count,
                                        const MvBlockInfo &c, const int sign0, const int sign1,
                                        const RefPair ref, const uint8_t *const sign_bias) {
    for (int k = 0; k < 2; k++) {
        const int r = c.ref.ref[k];
        if (r <= 0 || r > 7) break;
        const Mv v = c.mv[k];
        const Mv v0 = sign_bias[r - 1] != sign0 ? negate_mv(v) : v;
        const Mv v1 = sign_bias[r - 1] != sign1 ? negate_mv(v) : v;
        if (r == ref.ref0) {
            // A match for one list also serves as a substitute for the other. For the pair (1, 5),
            // a neighbour using reference 1 goes to same[0].mv[0] and, sign-adjusted, to
            // same[2].mv[1].
            if (same_count[0] < 2) same[same_count[0]++].mv[0] = v;
            if (same_count[3] < 2) same[2 + same_count[3]++].mv[1] = v1;
        } else if (r == ref.ref1) {
            if (same_count[1] < 2) same[same_count[1]++].mv[1] = v;
            if (same_count[2] < 2) same[2 + same_count[2]++].mv[0] = v0;
        } else {
            if (same_count[2] < 2) same[2 + same_count[2]++].mv[0] = v0;
            if (same_count[3] < 2) same[2 + same_count[3]++].mv[1] = v1;
        }
    }
}

// Stable bubble sort by descending weight of l[0..n).
static void sort_candidates(MvCandidate *const l, int n, const bool compound) {
    // Everything from the last swap onwards is in place, so the next pass stops there; a pass
    // without swaps sets n to 0 and ends the loop. Weights 4, 8, 6 become 8, 6, 4 in the first
    // pass.
    while (n > 1) {
        int last = 0;
        for (int i = 1; i < n; i++)
            if (l[i - 1].weight < l[i].weight) {
                const MvCandidate a = l[i - 1], b = l[i];
                l[i - 1].weight = b.weight;
                l[i].weight = a.weight;
                l[i - 1].mv[0] = b.mv[0];
                l[i].mv[0] = a.mv[0];
                if (compound) {
                    l[i - 1].mv[1] = b.mv[1];
                    l[i].mv[1] = a.mv[1];
                }
                last = i;
            }
        n = last;
    }
}

static inline void clamp_mv(Mv *const mv, const int bx4, const int by4, const int bw4,
                            const int bh4, const RefMvFrameState *const rf) {
    // 32 vector units make one 4-pixel unit. The limits let the block lie entirely outside the
    // frame by at most 16 pixels: with bx4 = 10 and bw4 = 4 the lowest x is -18 * 32 = -576.
    mv->x = (int16_t)iclip(mv->x, -(bx4 + bw4 + 4) * 32, (rf->iw4 - bx4 + 4) * 32);
    mv->y = (int16_t)iclip(mv->y, -(by4 + bh4 + 4) * 32, (rf->ih4 - by4 + 4) * 32);
}

// Collects candidates from touching neighbours first, then projected vectors, then the corner and
// outer rows and columns, and fills up from looser matches if fewer than two result.
// quolt_refmvs_tile_sbrow_init must have set up rt, the records above and to the left must be
// written, and the projection must be done when temporal_enabled is set.
void quolt_refmvs_find(const RefMvTileState *const rt, MvCandidate list[8], int *const count,
                       int *const ctx, const RefPair ref, const int bs,
                       const EdgeAvailability edge_flags, const int by4, const int bx4) {
    const RefMvFrameState *const rf = rt->rf;
    const quolt::FrameHeader *const hdr = rf->frame_hdr;
    const int bw4 = quolt_block_dimensions[bs][0], bh4 = quolt_block_dimensions[bs][1];
    // Limits how far the scans read: at most 64 pixels and not past the tile. The unclipped bw4
    // and bh4 still decide weights and steps.
    const int w4 = imin(imin(bw4, 16), rt->tile_col_end - bx4);
    const int h4 = imin(imin(bh4, 16), rt->tile_row_end - by4);
    const bool compound = ref.ref1 > 0;
    // Row y of the frame, for rows of this superblock row and the odd rows
    // 1, 3 and 5 above it.
    const int row_base = 5 - (by4 & ~31);
    // For by4 = 32, row(31) is slot 4, the row just above, and row(27) is slot 0.
    const auto row = [rt, row_base](const int y) { return rt->r[y + row_base]; };

    FindCtx s;
    s.list = list;
    s.count = 0;
    s.ref = ref;
    for (int n = 0; n < 2; n++) {
        s.gmv[n].n = QUOLT_INVALID_MV;
        s.tgmv[n].n = 0;
        const int r = ref.ref[n];
        if (r <= 0) continue;
        s.tgmv[n] = quolt_global_mv(hdr, r, bw4, bh4, bx4, by4);
        if (hdr->global_motion[r - 1].type > quolt::QUOLT_WM_TYPE_TRANSLATION) s.gmv[n] = s.tgmv[n];
    }

    int have_newmv = 0, have_row_mvs = 0, have_col_mvs = 0, unused_newmv = 0;
    const bool have_top = by4 > rt->tile_row_start, have_left = bx4 > rt->tile_col_start;

    // ~0u means no scan took place. It also keeps the loop over n = 2 and 3 from reading outer
    // rows, since n is never greater.
    unsigned n_rows = ~0u, max_rows = 0;
    if (have_top) {
        // Rows are counted in pairs and must lie inside the tile: two rows below its start allow
        // (2 + 1) >> 1 = 1. The cap is 2 for a block one unit high and 3 otherwise.
        max_rows = (unsigned)imin((by4 - rt->tile_row_start + 1) >> 1, 2 + (bh4 > 1));
        n_rows = scan_above_row(&s, &row(by4 - 1)[bx4], bw4, w4, max_rows, bw4 >= 16 ? 4 : 1,
                                &have_newmv, &have_row_mvs);
    }
    unsigned n_cols = ~0u, max_cols = 0;
    if (have_left) {
        max_cols = (unsigned)imin((bx4 - rt->tile_col_start + 1) >> 1, 2 + (bw4 > 1));
        n_cols = scan_left_col(&s, &rt->r[(by4 & 31) + 5], bh4, h4, bx4 - 1, max_cols, bh4 >= 16 ? 4 : 1,
                               &have_newmv, &have_col_mvs);
    }
    // The record above and to the right is used only if the edge flags say it is available, the
    // block is at most 64 pixels on each side and the column is still inside the tile.
    if (have_top && (edge_flags & EDGE_I444_TOP_HAS_RIGHT) && imax(bw4, bh4) <= 16 &&
        bx4 + bw4 < rt->tile_col_end)
        add_spatial_candidate(&s, 4, row(by4 - 1)[bx4 + bw4], &have_newmv, &have_row_mvs);

    // Number of sides, 0 to 2, with a matching neighbour so far. It must be taken before the
    // corner and outer scans, which set the same flags.
    const int nearest_match = have_row_mvs + have_col_mvs;
    const int nearest_count = s.count;
    for (int i = 0; i < nearest_count; i++) list[i].weight += 640;

    // Default that stands when no temporal search runs or its first entry is INVALID.
    int globalmv_ctx = hdr->use_ref_frame_mvs;
    if (rf->temporal_enabled && ref.ref0 > 0) {
        const int by8 = by4 >> 1, bx8 = bx4 >> 1;
        const ptrdiff_t stride = rf->tmv_stride;
        const TemporalMv *const base = &rt->proj_area[(by8 & 15) * stride + bx8];
        // Blocks of 64 pixels or more sample every second 8x8 entry in that direction.
        const int step_h = bw4 >= 16 ? 2 : 1, step_v = bh4 >= 16 ? 2 : 1;
        const int w8 = (w4 + 1) >> 1, h8 = (h4 + 1) >> 1;
        for (int y = 0; y < h8; y += step_v)
            for (int x = 0; x < w8; x += step_h)
                add_temporal_candidate(&s, rf, &base[y * stride + x], !(x | y) ? &globalmv_ctx : nullptr);
        // Blocks of at least 8 and less than 64 pixels on both sides also try entries just below
        // and to the right. These must stay in the same 64-pixel unit: with by8 = 6 and bh8 = 2
        // the row below is 8, which is outside.
        if (imin(bw4, bh4) >= 2 && imax(bw4, bh4) < 16) {
            const int bh8 = bh4 >> 1, bw8 = bw4 >> 1;
            const TemporalMv *const area = rt->proj_area;
            const auto at = [&](const int y8, const int x8) { return &area[(y8 & 15) * stride + x8]; };
            const bool has_bottom = by8 + bh8 < imin(rt->tile_row_end >> 1, (by8 & ~7) + 8);
            if (has_bottom && bx8 - 1 >= imax(rt->tile_col_start >> 1, bx8 & ~7))
                add_temporal_candidate(&s, rf, at(by8 + bh8, bx8 - 1), nullptr);
            if (bx8 + bw8 < imin(rt->tile_col_end >> 1, (bx8 & ~7) + 8)) {
                if (has_bottom) add_temporal_candidate(&s, rf, at(by8 + bh8, bx8 + bw8), nullptr);
                if (by8 + bh8 - 1 < imin(rt->tile_row_end >> 1, (by8 & ~7) + 8))
                    add_temporal_candidate(&s, rf, at(by8 + bh8 - 1, bx8 + bw8), nullptr);
            }
        }
    }

    if (have_top && have_left)
        add_spatial_candidate(&s, 4, row(by4 - 1)[bx4 - 1], &unused_newmv, &have_row_mvs);

    for (int n = 2; n <= 3; n++) {
        // Outer rows are skipped when a tall neighbour has already accounted for them. The row is
        // forced to odd, by4 = 8 giving rows 5 and 3, because odd rows are the ones kept above a
        // superblock row. The new-vector flag goes to a dummy, so that just the nearest neighbours
        // affect newmv_ctx.
        if ((unsigned)n > n_rows && (unsigned)n <= max_rows)
            n_rows += scan_above_row(&s, &row((by4 - 2 * n + 1) | 1)[bx4 | 1], bw4, w4,
                                     max_rows + 1 - n, bw4 >= 16 ? 4 : 2, &unused_newmv,
                                     &have_row_mvs);
        if ((unsigned)n > n_cols && (unsigned)n <= max_cols)
            n_cols += scan_left_col(&s, &rt->r[((by4 | 1) & 31) + 5], bh4, h4, (bx4 - 2 * n + 1) | 1,
                                    max_cols + 1 - n, bh4 >= 16 ? 4 : 2, &unused_newmv,
                                    &have_col_mvs);
    }

    const int ref_match_count = have_row_mvs + have_col_mvs;
    // In the single-reference result newmv_ctx takes bits 0 to 2, the global context bit 3 and
    // refmv_ctx the bits from 4 up: 5, 1 and 4 pack to 80 + 8 + 4 = 92.
    int refmv_ctx, newmv_ctx;
    if (nearest_match == 0) {
        refmv_ctx = imin(ref_match_count, 2);
        newmv_ctx = ref_match_count > 0;
    } else if (nearest_match == 1) {
        refmv_ctx = imin(ref_match_count * 3, 4);
        newmv_ctx = 3 - have_newmv;
    } else {
        refmv_ctx = 5;
        newmv_ctx = 5 - have_newmv;
    }

    // The two parts are sorted apart, so candidates from touching neighbours stay ahead of the
    // later ones whatever their weights.
    sort_candidates(list, nearest_count, compound);
    sort_candidates(list + nearest_count, s.count - nearest_count, compound);

    if (compound) {
        if (s.count < 2) {
            const int sign0 = rf->sign_bias[ref.ref0 - 1], sign1 = rf->sign_bias[ref.ref1 - 1];
            const int sz4 = imin(w4, h4);
            // Scratch space inside the list itself: at most one entry is in use, so the four slots
            // end at index 4 at the latest.
            MvCandidate *const same = &list[s.count];
            int same_count[4] = {0, 0, 0, 0};
            if (have_top)
                for (int x = 0; x < sz4;) {
                    const MvBlockInfo &c = row(by4 - 1)[bx4 + x];
                    add_compound_ext_candidates(same, same_count, c, sign0, sign1, ref, rf->sign_bias);
                    x += block_w4(c);
                }
            if (have_left)
                for (int y = 0; y < sz4;) {
                    const MvBlockInfo &c = row(by4 + y)[bx4 - 1];
                    add_compound_ext_candidates(same, same_count, c, sign0, sign1, ref, rf->sign_bias);
                    y += block_h4(c);
                }
            for (int n = 0; n < 2; n++) {
                int m = same_count[n];
                if (m < 2) {
                    const int l = same_count[2 + n];
                    // Gaps in the matching vectors are filled from other references, then with the
                    // global vector. With no match and one substitute, same[0] gets the substitute
                    // and same[1] the global vector.
                    if (l > 0) {
                        same[m].mv[n] = same[2].mv[n];
                        m++;
                        if (m < 2 && l == 2) {
                            same[1].mv[n] = same[3].mv[n];
                            m = 2;
                        }
                    }
                    for (; m < 2; m++) same[m].mv[n] = s.tgmv[n];
                }
            }
            // With one entry present, same[0] already is list[1]; if it repeats list[0], the
            // second pair takes its place. With none present, same[0] and same[1] are list[0] and
            // list[1] and nothing needs moving.
            if (s.count == 1 && list[0].mv[0].n == same[0].mv[0].n &&
                list[0].mv[1].n == same[0].mv[1].n) {
                list[1].mv[0] = same[1].mv[0];
                list[1].mv[1] = same[1].mv[1];
            }
            for (int i = s.count; i < 2; i++) list[i].weight = 2;
            s.count = 2;
        }
        for (int i = 0; i < s.count; i++) {
            clamp_mv(&list[i].mv[0], bx4, by4, bw4, bh4, rf);
            clamp_mv(&list[i].mv[1], bx4, by4, bw4, bh4, rf);
        }
        // Folds both contexts into one value from 0 to 7. refmv_ctx = 5 with newmv_ctx = 4 gives
        // 7, and newmv_ctx = 5 is clipped to 7 as well.
        switch (refmv_ctx >> 1) {
        case 0: *ctx = imin(newmv_ctx, 1); break;
        case 1: *ctx = 1 + imin(newmv_ctx, 3); break;
        default: *ctx = iclip(newmv_ctx + 3, 4, 7); break;
        }
        *count = s.count;
        return;
    }

    // Same neighbours as the nearest scans, now accepted with any reference; the loops stop once
    // two entries exist.
    if (s.count < 2 && ref.ref0 > 0) {
        const int sign = rf->sign_bias[ref.ref0 - 1];
        const int sz4 = imin(w4, h4);
        if (have_top)
            for (int x = 0; x < sz4 && s.count < 2;) {
                const MvBlockInfo &c = row(by4 - 1)[bx4 + x];
                add_single_ext_candidates(&s, c, sign, rf->sign_bias);
                x += block_w4(c);
            }
        if (have_left)
            for (int y = 0; y < sz4 && s.count < 2;) {
                const MvBlockInfo &c = row(by4 + y)[bx4 - 1];
                add_single_ext_candidates(&s, c, sign, rf->sign_bias);
                y += block_h4(c);
            }
    }
    for (int i = 0; i < s.count; i++) clamp_mv(&list[i].mv[0], bx4, by4, bw4, bh4, rf);
    // Callers can read the first two vectors whatever the count is. These fillers are not counted,
    // and they are set after the clamping, so they stay unclamped.
    for (int i = s.count; i < 2; i++) list[i].mv[0] = s.tgmv[0];
    *ctx = (refmv_ctx << 4) | (globalmv_ctx << 3) | newmv_ctx;
    *count = s.count;
}
