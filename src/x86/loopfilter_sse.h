// What the 8-bit and 16-bit SSSE3 deblocking walkers share: the choice of
// filter per lane, the walk over the groups of units that have mask bits, and
// the row addressing of column groups. Each walker file supplies its sample
// operations (a Px record, see filter_group). Included by loopfilter_ssse3.cpp
// and loopfilter16_ssse3.cpp only; everything here has internal linkage.
#pragma once

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

#define LF_INLINE inline __attribute__((always_inline))

// The samples across the edges of one group: p[k] = pk, q[k] = qk, one
// vector each (only those the path reads are set).
struct Lines {
    __m128i p[8], q[8];
};

// m ? nw : old, per bit.
LF_INLINE __m128i pick(const __m128i old, const __m128i nw, const __m128i m) {
    return _mm_or_si128(_mm_and_si128(m, nw), _mm_andnot_si128(m, old));
}
LF_INLINE bool any(const __m128i m) { return _mm_movemask_epi8(m) != 0; }

// Lanes of the units of a group whose bit is set in the broadcast mask word
// m; sel holds each unit's bit in the dwords of its lanes.
LF_INLINE __m128i units_in(const __m128i m, const __m128i sel) {
    return _mm_cmpeq_epi32(_mm_and_si128(m, sel), sel);
}

template <int W> struct Width {
    static constexpr int value = W;
};

// Calls group(Width<path>) with the path of a group whose units' bits are
// `bits`: the widest class present (luma 16, 8 or 4 wide from words 2, 1, 0;
// chroma 6 or 4 from words 1, 0), or nothing.
template <bool luma, typename G>
LF_INLINE void by_width(const uint32_t m0, const uint32_t m1, const uint32_t m2,
                        const uint32_t bits, G &&group) {
    if (luma && (m2 & bits)) group(Width<16>());
    else if (luma && (m1 & bits)) group(Width<8>());
    else if (!luma && (m1 & bits)) group(Width<6>());
    else if (m0 & bits) group(Width<4>());
}

// Calls group(u, bits) for each group of U units (U a power of two) that has
// a bit in `todo`, lowest first: u its first unit, bits its U bits. Groups at
// or beyond w are never visited.
template <int U, typename G> LF_INLINE void for_each_group(uint32_t todo, const int w, G &&group) {
    while (todo) {
        const int u = __builtin_ctz(todo) & ~(U - 1);
        if (u >= w) break;
        const uint32_t bits = ((1u << U) - 1) << u;
        todo &= ~bits;
        group(u, bits);
    }
}

// One walker call over the groups of U units (4 at 8 bits, 2 at 16 bits):
// without any mask bit it returns at once; else it takes the call state from
// setup() and, for each group that has a mask bit, lowest first, its levels
// from levels(u) and calls group(Width<path>, u, sel, L, state), with u the
// group's first unit, sel the selection vector of its units (each unit's mask
// bit in the dwords of its lanes) and path that of its widest class.
template <int U, bool luma, typename Setup, typename Levels, typename Group>
LF_INLINE void walk(const uint32_t *const mask, const int w, Setup &&setup, Levels &&levels,
                    Group &&group) {
    static_assert(U == 4 || U == 2, "four 4-lane or two 8-lane units per group");
    const uint32_t m0 = mask[0], m1 = mask[1], m2 = luma ? mask[2] : 0;
    if (!(m0 | m1 | m2)) return;
    const auto c = setup();
    const __m128i sel0 = U == 4 ? _mm_setr_epi32(1, 2, 4, 8) : _mm_setr_epi32(1, 1, 2, 2);
    for_each_group<U>(m0 | m1 | m2, w, [&](const int u, const uint32_t bits) {
        const __m128i sel = _mm_sll_epi32(sel0, _mm_cvtsi32_si128(u));
        const __m128i L = levels(u);
        by_width<luma>(m0, m1, m2, bits, [&](auto path) { group(path, u, sel, L, c); });
    });
}

// The levels of a group's units, spread to their lanes: Px::load_levels(p,
// step) gathers the level byte of each record (records step bytes apart)
// into the lanes where the records would lie, Px::level_bits are the movemask
// bits of those lanes, Px::spread_levels(own, fallback) takes the own level
// or, when it is 0, the fallback's. The fallbacks, back bytes before the
// records, are read only when some level is 0.
template <typename Px>
LF_INLINE __m128i group_levels(const uint8_t *const lvl, const ptrdiff_t step, const ptrdiff_t back) {
    const __m128i own = Px::load_levels(lvl, step);
    if (!(_mm_movemask_epi8(Px::zero_levels(own)) & Px::level_bits))
        return Px::spread_levels(own, _mm_setzero_si128());
    return Px::spread_levels(own, Px::load_levels(lvl - back, step));
}
// Row edges: the fallback is the record above; column edges: on the left.
template <typename Px> LF_INLINE __m128i levels_row(const uint8_t *const lvl, const ptrdiff_t b4_stride) {
    return group_levels<Px>(lvl, 4, 4 * b4_stride);
}
template <typename Px> LF_INLINE __m128i levels_col(const uint8_t *const lvl, const ptrdiff_t b4_stride) {
    return group_levels<Px>(lvl, 4 * b4_stride, 4);
}

// The N rows (8 or 16) of a column group: row r is one of the rows 0, 4, 8,
// 12 plus 0..3 strides, offsets that x86 addressing forms from a pointer and
// the strides, so that the group loop keeps no offset per row. dx: a byte
// offset along the row.
template <int N> struct Rows {
    uint8_t *base[N / 4]; // rows 0, 4, ...
    ptrdiff_t s, s3;      // stride and 3 stride
    Rows(uint8_t *const row0, const ptrdiff_t stride, const ptrdiff_t stride3) : s(stride), s3(stride3) {
        for (int i = 0; i < N / 4; i++) base[i] = row0 + 4 * i * stride;
    }
    LF_INLINE uint8_t *at(const int r, const ptrdiff_t dx) const {
        uint8_t *const b = base[r >> 2] + dx;
        switch (r & 3) {
        case 0: return b;
        case 1: return b + s;
        case 2: return b + 2 * s;
        default: return b + s3;
        }
    }
};

// Filters one group in place, with the sample operations of Px:
// - State: what a call shares between its groups (mask words any, wide, w16);
// - load_levels, zero_levels, level_bits, spread_levels: see group_levels;
// - limits(L, sel, c) -> {filtered, E, I, H}: the lanes of units with a mask
//   bit and a nonzero level, and the limits in the form within() takes;
// - absdiff, max; within(x, lim, m): m AND x <= lim; edge(p1, p0, q0, q1):
//   2 |p0 - q0| + |p1 - q1| / 2; hev_state(m1, H): what narrow() takes for
//   the high-edge-variance test; flat_bound(c);
// - narrow(p1, p0, q0, q1, hev, n, c); flat16, flat8, flat6(lines, outputs).
// width is the path (16, 8 or 4 for luma, 6 or 4 for chroma), the widest
// class among the group's units. x holds p0..p(r-1) and q0..q(r-1), r = 7, 4,
// 3 or 2; load_outer(x) must add p4..p6 and q4..q6 (16-wide path) when they
// are not there, and is called only when some lane is flat inside. Returns 0
// when no sample changed, 2 when the 16-wide filter changed some of p5..q5,
// else 1 (changes within p2..q2).
//
// The lane sets reproduce the portable choice per lane: the widest filter
// whose flatness tests hold among those the unit's class allows, else the
// narrow one, where the filter mask holds. The units of narrower classes in
// a wider path ignore the p2/p3 distances (AND with the wide-class lanes).
// The lane sets are disjoint and every filter reads the unfiltered lines, so
// merging them in any order equals evaluating each lane on its own.
template <int width, typename Px, typename Outer>
LF_INLINE int filter_group(Lines &x, const __m128i L, const __m128i sel,
                           const typename Px::State &c, Outer &&load_outer) {
    const auto t = Px::limits(L, sel, c);
    const __m128i p0 = x.p[0], p1 = x.p[1], q0 = x.q[0], q1 = x.q[1];
    const __m128i m1 = Px::max(Px::absdiff(p1, p0), Px::absdiff(q1, q0));
    const __m128i hev = Px::hev_state(m1, t.H);
    __m128i inner = m1;
    __m128i in_wide = _mm_setzero_si128();
    if (width != 4) {
        in_wide = units_in(c.wide, sel);
        __m128i d = Px::max(Px::absdiff(x.p[2], p1), Px::absdiff(x.q[2], q1));
        if (width != 6)
            d = Px::max(d, Px::max(Px::absdiff(x.p[3], x.p[2]), Px::absdiff(x.q[3], x.q[2])));
        inner = Px::max(inner, _mm_and_si128(d, in_wide));
    }
    const __m128i fm = Px::within(inner, t.I, Px::within(Px::edge(p1, p0, q0, q1), t.E, t.filtered));
    // No lane to filter: the group keeps its samples and is not stored.
    if (!any(fm)) return 0;

    const __m128i bound = Px::flat_bound(c);
    __m128i flat = _mm_setzero_si128();     // lanes of the 6- or 8-wide filter
    __m128i flat_out = _mm_setzero_si128(); // lanes of the 16-wide filter
    if (width != 4) {
        __m128i d = Px::max(m1, Px::max(Px::absdiff(x.p[2], p0), Px::absdiff(x.q[2], q0)));
        if (width != 6) d = Px::max(d, Px::max(Px::absdiff(x.p[3], p0), Px::absdiff(x.q[3], q0)));
        flat = _mm_and_si128(Px::within(d, bound, fm), in_wide);
    }
    if (width == 16 && any(flat)) {
        load_outer(x);
        const __m128i dp = Px::max(Px::max(Px::absdiff(x.p[4], p0), Px::absdiff(x.p[5], p0)),
                                   Px::absdiff(x.p[6], p0));
        const __m128i dq = Px::max(Px::max(Px::absdiff(x.q[4], q0), Px::absdiff(x.q[5], q0)),
                                   Px::absdiff(x.q[6], q0));
        flat_out = _mm_and_si128(Px::within(Px::max(dp, dq), bound, flat), units_in(c.w16, sel));
        flat = _mm_andnot_si128(flat_out, flat);
    }
    const __m128i n = _mm_andnot_si128(_mm_or_si128(flat, flat_out), fm);

    const Lines in = x;
    if (any(n)) Px::narrow(x.p[1], x.p[0], x.q[0], x.q[1], hev, n, c);
    int changed = 1;
    if (width == 16 && any(flat_out)) {
        changed = 2;
        __m128i o[12];
        Px::flat16(in, o);
        // Flat areas commonly take the 16-wide filter in every lane.
        const bool all = _mm_movemask_epi8(flat_out) == 0xffff;
        for (int k = 0; k < 6; k++) {
            x.p[5 - k] = all ? o[k] : pick(x.p[5 - k], o[k], flat_out);
            x.q[k] = all ? o[6 + k] : pick(x.q[k], o[6 + k], flat_out);
        }
    }
    if ((width == 16 || width == 8) && any(flat)) {
        __m128i o[6];
        Px::flat8(in, o);
        for (int k = 0; k < 3; k++) {
            x.p[2 - k] = pick(x.p[2 - k], o[k], flat);
            x.q[k] = pick(x.q[k], o[3 + k], flat);
        }
    }
    if (width == 6 && any(flat)) {
        __m128i o[4];
        Px::flat6(in, o);
        for (int k = 0; k < 2; k++) {
            x.p[1 - k] = pick(x.p[1 - k], o[k], flat);
            x.q[k] = pick(x.q[k], o[2 + k], flat);
        }
    }
    return changed;
}

// The 4-wide path of a column group: columns -2..1 (p1..q1) in and out
// through Px::load_p1q1 and Px::store_p1q1.
template <typename Px, typename R>
LF_INLINE void col_group4(const R &rows, const __m128i L, const __m128i sel,
                          const typename Px::State &c) {
    Lines x = {};
    __m128i v[4];
    Px::load_p1q1(rows, v);
    x.p[1] = v[0], x.p[0] = v[1], x.q[0] = v[2], x.q[1] = v[3];
    if (!filter_group<4, Px>(x, L, sel, c, [](Lines &) {})) return;
    const __m128i o[4] = {x.p[1], x.p[0], x.q[0], x.q[1]};
    Px::store_p1q1(rows, o);
}

// Lines each path reads on either side of the edge, and rewrites unless the
// 16-wide filter changed some of p5..q5 (then p5..q5).
constexpr int reach(const int width) { return width == 16 ? 7 : width == 8 ? 4 : width == 6 ? 3 : 2; }
constexpr int written(const int width) { return width == 16 || width == 8 ? 3 : 2; }

} // namespace
