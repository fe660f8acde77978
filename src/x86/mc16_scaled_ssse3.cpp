// SSSE3 scaled put and prep of 16-bit pixels (10 and 12 bits): output column
// x samples the reference at mx + x dx, output row y at my + y dy (1/1024
// sample), each with the filter of its phase ((q & 1023) >> 6).
//
// Horizontal pass: (sum + HR) >> HS with HR, HS = 2, 2 at 10 bits and 8, 4
// at 12 bits, the portable (sum + 2^(5 - i)) >> (6 - i), i = 14 - bit depth.
// Phase 0 takes the identity taps (64 on the integer position), which give
// (64 s + HR) >> HS = s << i, the portable copy of an unfiltered column.
// The intermediates lie within -7166 .. 23546: packed to 16 bits unchanged.
//
// Vertical pass: put (sum + VR) >> VS with VR, VS = 512, 10 or 128, 8, then
// the clamp; the identity gives (64 m + VR) >> VS = (m + 2^(i - 1)) >> i.
// prep (sum - 524256) >> 6 = ((sum + 32) >> 6) - 8192 (524256 = 64 * 8192 -
// 32); the identity gives m - 8192. Neither pack saturates.
//
// The bilinear slots run the same arithmetic with the bilinear rows (taps
// 64 - 4p and 4p): four times the bilinear sums with shifts larger by two,
// the same values as the portable bilinear kernels.
//
// A window of the eight filtered rows under the vertical filter slides down
// by 0, 1 or 2 rows per output row (exactly 1 for dy = 1024, 2 for dy = 2048,
// where one vertical filter serves the block). Rows read: -3 ..
// (((h - 1) dy + my) >> 10) + 4; columns off(x) - 3 .. off(x) + 4 for
// w >= 8 (off(x) = (mx + x dx) >> 10), -1 .. 6 at w = 2, and -1 .. 6 with
// off(2) - 1 .. off(2) + 6 at w = 4, up to two columns beyond the 8-tap
// reach; dx <= 2048 keeps each narrow column inside its load.
#include <type_traits>

#include "mc16.h"
#include "mc16_common.h"
#include "simd_levels.h"

namespace {

enum VerticalStep { STEP_ANY, STEP_1, STEP_2 };

// The taps of phase p of the set with row base `base`, or the identity.
MC16_INLINE __m128i taps8(const int base, const int p) {
    return widen_s8(loadl(p ? subpel_row(base + p) : mc16_identity8));
}
// Taps 2 .. 5 of the phases of two columns side by side (eight 16-bit taps).
MC16_INLINE __m128i taps4x2(const int base, const int p0, const int p1) {
    const auto t = [&](const int p) {
        return load32(p ? subpel_row(base + p) + 2 : mc16_identity4);
    };
    return widen_s8(_mm_unpacklo_epi32(t(p0), t(p1)));
}

// Gather pattern of two columns at sample offsets o0, o1 from a load: the
// four samples o .. o + 3 of each column in each half.
MC16_INLINE __m128i gather2(const int o0, const int o1) {
    return _mm_add_epi8(
        _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7),
        _mm_unpacklo_epi64(_mm_set1_epi8((char)(2 * o0)), _mm_set1_epi8((char)(2 * o1))));
}

struct Horizontal {
    __m128i hr, hs;
    MC16_INLINE explicit Horizontal(const int bitdepth_max)
        : hr(_mm_set1_epi32(bitdepth_max >> 11 ? 8 : 2)),
          hs(_mm_cvtsi32_si128(bitdepth_max >> 11 ? 4 : 2)) {}
    MC16_INLINE __m128i operator()(const __m128i s) const {
        return _mm_sra_epi32(_mm_add_epi32(s, hr), hs);
    }
};

// The vertical finish of eight (or four, twice) 32-bit sums.
struct PutFinish {
    __m128i vr, vs, maxv;
    MC16_INLINE explicit PutFinish(const int bitdepth_max)
        : vr(_mm_set1_epi32(bitdepth_max >> 11 ? 128 : 512)),
          vs(_mm_cvtsi32_si128(bitdepth_max >> 11 ? 8 : 10)),
          maxv(_mm_set1_epi16((short)bitdepth_max)) {}
    MC16_INLINE __m128i operator()(const __m128i lo, const __m128i hi) const {
        return clamp_px(_mm_packs_epi32(_mm_sra_epi32(_mm_add_epi32(lo, vr), vs),
                                        _mm_sra_epi32(_mm_add_epi32(hi, vr), vs)),
                        maxv);
    }
};
struct PrepFinish {
    __m128i vb;
    MC16_INLINE explicit PrepFinish(int) : vb(_mm_set1_epi32(-524256)) {}
    MC16_INLINE __m128i operator()(const __m128i lo, const __m128i hi) const {
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, vb), 6),
                               _mm_srai_epi32(_mm_add_epi32(hi, vb), 6));
    }
};

// The vertical filter over the window r[0..7], in its low (HI false) or
// its high four lanes.
template <bool HI> MC16_INLINE __m128i vsum(const __m128i *const r, const Taps8 &t) {
    const auto pair = [r](const int i) {
        return HI ? _mm_unpackhi_epi16(r[i], r[i + 1]) : _mm_unpacklo_epi16(r[i], r[i + 1]);
    };
    return _mm_add_epi32(_mm_add_epi32(madd(pair(0), t.t01), madd(pair(2), t.t23)),
                         _mm_add_epi32(madd(pair(4), t.t45), madd(pair(6), t.t67)));
}

// The row loop shared by every width: hrow(r) filters source row r (-3 ..)
// horizontally into 16-bit lanes; out(y, r) writes output row y from the
// window r[0..7] (rows y' - 3 .. y' + 4 of its position y') and the taps.
template <int MODE, typename HRow, typename Out>
MC16_INLINE void scaled_rows(const int h, const int my, const int dy, const int vbase,
                             const HRow &hrow, const Out &out) {
    __m128i r[8];
    for (int k = 0; k < 8; k++) r[k] = hrow(k - 3);
    int next = 5, f = my;
    const Taps8 fixed(taps8(vbase, MODE == STEP_ANY ? 0 : my >> 6));
    for (int y = 0;; y++) {
        if (MODE == STEP_ANY)
            out(y, r, Taps8(taps8(vbase, f >> 6)));
        else
            out(y, r, fixed);
        if (y == h - 1) return;
        int adv = MODE;
        if (MODE == STEP_ANY) {
            f += dy;
            adv = f >> 10; // 0, 1 or 2: f < 1024 and dy <= 2048
            f &= 1023;
        }
        if (adv == 1) {
            for (int k = 0; k < 7; k++) r[k] = r[k + 1];
            r[7] = hrow(next++);
        } else if (adv == 2) {
            for (int k = 0; k < 6; k++) r[k] = r[k + 2];
            r[6] = hrow(next++);
            r[7] = hrow(next++);
        }
    }
}

// Widths 8 .. 128 in strips of 8 columns; store(y, x, v) writes eight
// results at column x of output row y.
template <int MODE, typename Fin, typename Store>
MC16_INLINE void scaled_strips(const uint16_t *const src, const ptrdiff_t ss, const int w,
                               const int h, const int mx, const int my, const int dx, const int dy,
                               const int hbase, const int vbase, const Horizontal &hp,
                               const Fin &fin, const Store &store) {
    for (int x0 = 0; x0 < w; x0 += 8) {
        int off[8];
        __m128i t[8];
        for (int c = 0; c < 8; c++) {
            const int pos = mx + (x0 + c) * dx;
            off[c] = (pos >> 10) - 3;
            t[c] = taps8(hbase, (pos & 1023) >> 6);
        }
        const auto hrow = [&](const int rr) {
            const uint16_t *const s = row_of(src, ss, rr);
            __m128i m[8];
            for (int c = 0; c < 8; c++) m[c] = madd(loadu(s + off[c]), t[c]);
            const __m128i lo =
                _mm_hadd_epi32(_mm_hadd_epi32(m[0], m[1]), _mm_hadd_epi32(m[2], m[3]));
            const __m128i hi =
                _mm_hadd_epi32(_mm_hadd_epi32(m[4], m[5]), _mm_hadd_epi32(m[6], m[7]));
            return _mm_packs_epi32(hp(lo), hp(hi));
        };
        scaled_rows<MODE>(
            h, my, dy, vbase, hrow, [&](const int y, const __m128i *const r, const Taps8 &tv) {
                store(y, x0, fin(vsum<false>(r, tv), vsum<true>(r, tv)));
            });
    }
}

// Width 4: two loads per row, at column -1 (columns 0, 1) and at off(2) - 1
// (columns 2, 3); taps 2 .. 5 of the small set.
template <int MODE, typename Fin, typename Store>
MC16_INLINE void scaled_w4(const uint16_t *const src, const ptrdiff_t ss, const int h, const int mx,
                           const int my, const int dx, const int dy, const int hbase,
                           const int vbase, const Horizontal &hp, const Fin &fin,
                           const Store &store) {
    int off[4], ph[4];
    for (int c = 0; c < 4; c++) {
        const int pos = mx + c * dx;
        off[c] = pos >> 10;
        ph[c] = (pos & 1023) >> 6;
    }
    const __m128i ta = taps4x2(hbase, ph[0], ph[1]), tb = taps4x2(hbase, ph[2], ph[3]);
    const __m128i ga = gather2(off[0], off[1]), gb = gather2(0, off[3] - off[2]);
    const int ob = off[2] - 1;
    const auto hrow = [&](const int rr) {
        const uint16_t *const s = row_of(src, ss, rr);
        const __m128i a = madd(_mm_shuffle_epi8(loadu(s - 1), ga), ta);
        const __m128i b = madd(_mm_shuffle_epi8(loadu(s + ob), gb), tb);
        const __m128i v = hp(_mm_hadd_epi32(a, b));
        return _mm_packs_epi32(v, v);
    };
    scaled_rows<MODE>(
        h, my, dy, vbase, hrow, [&](const int y, const __m128i *const r, const Taps8 &tv) {
            const __m128i s = vsum<false>(r, tv);
            store(y, fin(s, s));
        });
}

// Width 2 (put only): one load per row at column -1.
template <int MODE, typename Fin, typename Store>
MC16_INLINE void scaled_w2(const uint16_t *const src, const ptrdiff_t ss, const int h, const int mx,
                           const int my, const int dx, const int dy, const int hbase,
                           const int vbase, const Horizontal &hp, const Fin &fin,
                           const Store &store) {
    const int pos1 = mx + dx;
    const __m128i ta = taps4x2(hbase, mx >> 6, (pos1 & 1023) >> 6);
    const __m128i ga = gather2(0, pos1 >> 10);
    const auto hrow = [&](const int rr) {
        const __m128i a = madd(_mm_shuffle_epi8(loadu(row_of(src, ss, rr) - 1), ga), ta);
        const __m128i v = hp(_mm_hadd_epi32(a, a));
        return _mm_packs_epi32(v, v);
    };
    scaled_rows<MODE>(
        h, my, dy, vbase, hrow, [&](const int y, const __m128i *const r, const Taps8 &tv) {
            const __m128i s = vsum<false>(r, tv);
            store(y, fin(s, s));
        });
}

template <int MODE, bool PREP>
MC16_INLINE void scaled_mode(uint16_t *const dst, int16_t *const tmp, const ptrdiff_t ds,
                             const uint16_t *const src, const ptrdiff_t ss, const int w,
                             const int h, const int mx, const int my, const int dx, const int dy,
                             const int bitdepth_max, const int code_h, const int vbase) {
    const Horizontal hp(bitdepth_max);
    using Fin = typename std::conditional<PREP, PrepFinish, PutFinish>::type;
    const Fin fin(bitdepth_max);
    if (w == 2) {
        scaled_w2<MODE>(src, ss, h, mx, my, dx, dy, code_h & 0xff, vbase, hp, fin,
                        [&](const int y, const __m128i v) { store32(row_of(dst, ds, y), v); });
    } else if (w == 4) {
        scaled_w4<MODE>(src, ss, h, mx, my, dx, dy, code_h & 0xff, vbase, hp, fin,
                        [&](const int y, const __m128i v) {
                            if (PREP)
                                storel(tmp + 4 * y, v);
                            else
                                storel(row_of(dst, ds, y), v);
                        });
    } else {
        scaled_strips<MODE>(src, ss, w, h, mx, my, dx, dy, (code_h >> 16) & 0xff, vbase, hp, fin,
                            [&](const int y, const int x, const __m128i v) {
                                if (PREP)
                                    storea(tmp + y * w + x, v);
                                else
                                    storea(row_of(dst, ds, y) + x, v);
                            });
    }
}

template <bool PREP>
MC16_INLINE void scaled(uint16_t *const dst, int16_t *const tmp, const ptrdiff_t ds,
                        const uint16_t *const src, const ptrdiff_t ss, const int w, const int h,
                        const int mx, const int my, const int dx, const int dy,
                        const int bitdepth_max, const int code_h, const int code_v) {
    // The small vertical set for h < 6 (the callers' heights: 2 and 4), as the
    // portable h <= 4.
    const int vbase = h < 6 ? code_v & 0xff : (code_v >> 16) & 0xff;
    if (dy == 1024)
        scaled_mode<STEP_1, PREP>(dst, tmp, ds, src, ss, w, h, mx, my, dx, dy, bitdepth_max, code_h,
                                  vbase);
    else if (dy == 2048)
        scaled_mode<STEP_2, PREP>(dst, tmp, ds, src, ss, w, h, mx, my, dx, dy, bitdepth_max, code_h,
                                  vbase);
    else
        scaled_mode<STEP_ANY, PREP>(dst, tmp, ds, src, ss, w, h, mx, my, dx, dy, bitdepth_max,
                                    code_h, vbase);
}

// The shared bodies of the ten put and the ten prep entries.
__attribute__((noinline)) void put_8tap_scaled_16bpc_ssse3(uint16_t *dst, ptrdiff_t ds,
                                                           const uint16_t *src, ptrdiff_t ss, int w,
                                                           int h, int mx, int my, int dx, int dy,
                                                           int bitdepth_max, int code_h,
                                                           int code_v) {
    scaled<false>(dst, nullptr, ds, src, ss, w, h, mx, my, dx, dy, bitdepth_max, code_h, code_v);
}
__attribute__((noinline)) void
prep_8tap_scaled_16bpc_ssse3(int16_t *tmp, const uint16_t *src, ptrdiff_t ss, int w, int h, int mx,
                             int my, int dx, int dy, int bitdepth_max, int code_h, int code_v) {
    scaled<true>(nullptr, tmp, 0, src, ss, w, h, mx, my, dx, dy, bitdepth_max, code_h, code_v);
}

} // namespace

// put: dst rows 16-byte aligned at w >= 8; prep: tmp 16-byte aligned. Reads
// as stated at the top of the file; writes exactly the block.
#define QUOLT_MC16_SCALED_ENTRIES(put_name, prep_name, hf, vf)                                     \
    void put_name(uint16_t *dst, ptrdiff_t dst_stride, const uint16_t *src, ptrdiff_t src_stride,  \
                  int w, int h, int mx, int my, int dx, int dy, int bitdepth_max) {                \
        put_8tap_scaled_16bpc_ssse3(dst, dst_stride, src, src_stride, w, h, mx, my, dx, dy,        \
                                    bitdepth_max, FILTER_CODE_##hf, FILTER_CODE_##vf);             \
    }                                                                                              \
    void prep_name(int16_t *tmp, const uint16_t *src, ptrdiff_t src_stride, int w, int h, int mx,  \
                   int my, int dx, int dy, int bitdepth_max) {                                     \
        prep_8tap_scaled_16bpc_ssse3(tmp, src, src_stride, w, h, mx, my, dx, dy, bitdepth_max,     \
                                     FILTER_CODE_##hf, FILTER_CODE_##vf);                          \
    }
#define QUOLT_MC16_SCALED_PAIR(pair, slot, hf, vf)                                                 \
    QUOLT_MC16_SCALED_ENTRIES(quolt_put_8tap_scaled_##pair##_16bpc_ssse3,                          \
                              quolt_prep_8tap_scaled_##pair##_16bpc_ssse3, hf, vf)
QUOLT_MC_8TAP_PAIRS(QUOLT_MC16_SCALED_PAIR)
QUOLT_MC16_SCALED_ENTRIES(quolt_put_bilin_scaled_16bpc_ssse3, quolt_prep_bilin_scaled_16bpc_ssse3,
                          BILINEAR, BILINEAR)

// The level of every routine above, from this file's compiler flags.
QUOLT_SIMD_LEVELS {
#define QUOLT_MC_LEVEL(name, slot, hf, vf) \
    QUOLT_SIMD_LEVEL(quolt_put_8tap_scaled_##name##_16bpc_ssse3); \
    QUOLT_SIMD_LEVEL(quolt_prep_8tap_scaled_##name##_16bpc_ssse3);
    QUOLT_MC_8TAP_PAIRS(QUOLT_MC_LEVEL)
#undef QUOLT_MC_LEVEL
    QUOLT_SIMD_LEVEL(quolt_put_bilin_scaled_16bpc_ssse3);
    QUOLT_SIMD_LEVEL(quolt_prep_bilin_scaled_16bpc_ssse3);
}
