// Kernel checker: the CDEF direction search and filters, 8-bit and 16-bit (10
// and 12 bits).
//
// Every source lies in guarded memory, placed so that the last byte the
// routine may read (by its contract and the edge flags) is the last readable
// byte: a read beyond it faults. A side whose flag is clear gets a pointer to
// the end of its memory, so that any read of it faults too. The destination
// is compared whole with the portable kernel's, and the sources must stay as
// they were.
#include <cstring>
#include <vector>

#include "cdef.h"
#include "checkasm.h"

namespace {

void init8(CdefKernels<uint8_t> *const k, int) { quolt_cdef_dsp_init_8bpc(k); }
void init8_c(CdefKernels<uint8_t> *const k, int) { quolt_cdef_dsp_init_c_8bpc(k); }
void init16(CdefKernels<uint16_t> *const k, int) { quolt_cdef_dsp_init_16bpc(k); }
void init16_c(CdefKernels<uint16_t> *const k, int) { quolt_cdef_dsp_init_c_16bpc(k); }

std::string slot_name(const int i) {
    static const char *const names[] = {"cdef_dir", "cdef_filter_8x8", "cdef_filter_4x8",
                                        "cdef_filter_4x4"};
    return names[i];
}

// Rows 0..rows-1 of `stride` bytes apart, columns c0..c1-1 (samples) of each
// read: the origin (row 0, column 0) in g such that the highest byte read is
// g's last one, the origin being `align`-byte aligned (then the end may fall
// up to align - 1 bytes short of g's end).
template <typename pixel>
pixel *place(const checkasm::Guarded &g, const int rows, const ptrdiff_t stride, const int c0,
             const int c1, const int align) {
    const ptrdiff_t sz = (ptrdiff_t)sizeof(pixel);
    const ptrdiff_t last = (rows - 1) * stride;
    const ptrdiff_t low = (last < 0 ? last : 0) + c0 * sz, high = (last > 0 ? last : 0) + c1 * sz;
    const ptrdiff_t slack = ((-high) % align + align) % align;
    EXPECT_LE(high - low + slack, (ptrdiff_t)g.size);
    return (pixel *)(g.p + g.size - high - slack);
}

// Sample generators: an 8-bit-scale style scaled to the bit depth.
struct Samples {
    checkasm::Rng &rng;
    int max, style, base, amp;
    Samples(checkasm::Rng &r, const int bitdepth) : rng(r), max((1 << bitdepth) - 1) {
        style = rng.below(4);
        base = rng.range(0, max);
        amp = style == 1 ? (1 << rng.below(4)) << (bitdepth - 8) : max;
    }
    int operator()() {
        switch (style) {
        case 0: return rng.range(0, max); // uniform
        case 1: {                         // near one value
            const int v = base + rng.range(-amp, amp);
            return v < 0 ? 0 : v > max ? max : v;
        }
        case 2: return rng.below(2) ? max : 0;                           // extremes only
        default: return rng.chance(3) ? (rng.below(2) ? max : 0) : base; // flat with spikes
        }
    }
};

// ---- direction search ----------------------------------------------------------

// Index of a sample's partial sum in direction d: lines of equal index run
// along the direction.
int line_index(const int d, const int y, const int x) {
    switch (d) {
    case 0: return x + y;
    case 1: return y + (x >> 1);
    case 2: return y;
    case 3: return 3 + y - (x >> 1);
    case 4: return 7 + y - x;
    case 5: return 3 - (y >> 1) + x;
    case 6: return x;
    default: return (y >> 1) + x;
    }
}

// Blocks: random, flat (every cost 0), extremes only (the largest partial
// sums), textures along each direction (every direction wins), at 10 and 12
// bits blocks that differ only in the bits the search drops (all costs 0),
// and any of these made symmetric about the main diagonal (costs equal in
// pairs: ties).
void fill_dir_block(checkasm::Rng &rng, int b[8][8], const int bitdepth) {
    const int max = (1 << bitdepth) - 1, shift = bitdepth - 8;
    const int kind = rng.below(8);
    Samples gen(rng, bitdepth);
    const int base = rng.range(0, max), d = rng.below(8);
    int lines[16];
    for (int &v : lines)
        v = rng.range(0, max);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            int v;
            switch (kind) {
            case 0: v = rng.range(0, max); break;
            case 1: v = base; break;
            case 2: v = rng.below(2) ? max : 0; break;
            case 3: v = (x + y) & 1 ? max : 0; break;
            case 4: v = lines[line_index(d, y, x)]; break;
            case 5: {
                const int n = lines[line_index(d, y, x)] + (rng.range(-8, 8) << shift);
                v = n < 0 ? 0 : n > max ? max : n;
                break;
            }
            case 6: v = (base >> shift << shift) + rng.below(1 << shift); break;
            default: v = gen(); break;
            }
            b[y][x] = v;
        }
    if (rng.below(4) == 0) // symmetric about the main diagonal
        for (int y = 0; y < 8; y++)
            for (int x = y + 1; x < 8; x++)
                b[y][x] = b[x][y];
}

template <typename pixel> void check_dir(const checkasm::Slot<CdefKernels<pixel>> &s) {
    constexpr bool hbd = sizeof(pixel) == 2;
    const int max = (1 << s.bitdepth) - 1;
    checkasm::Guarded g(2048);
    int seen[8] = {};
    for (int it = 0; it < 4000; it++) {
        int b[8][8];
        fill_dir_block(s.rng, b, s.bitdepth);
        // The 16-bit searches load aligned rows: src and stride multiples of 16.
        ptrdiff_t stride = hbd ? 16 * s.rng.range(1, 12) : s.rng.range(8, 200);
        if (s.rng.below(2)) stride = -stride;
        pixel *const src = place<pixel>(g, 8, stride, 0, 8, hbd ? 16 : 1);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                ((pixel *)((char *)src + y * stride))[x] = (pixel)b[y][x];
        unsigned var_ref = 0xdeadbeef, var_tst = 0x5eed;
        const int dir_ref = s.ref.cdef_dir(src, stride, &var_ref, max);
        int dir_tst = -1;
        checkasm::call([&] { dir_tst = s.tst.cdef_dir(src, stride, &var_tst, max); });
        ASSERT_EQ(dir_tst, dir_ref) << "iteration " << it << ", stride " << stride;
        ASSERT_EQ(var_tst, var_ref) << "iteration " << it << ", stride " << stride;
        seen[dir_ref]++;
    }
    for (int d = 0; d < 8; d++)
        EXPECT_GT(seen[d], 0) << "no block had direction " << d;
}

// ---- filters ---------------------------------------------------------------

// The sources and the destination of the filter cases, large enough for every
// stride they take (at most 160 bytes).
struct FilterMemory {
    checkasm::Guarded dst_mem{1280}, top_mem{256}, bottom_mem{256}, left_mem{64};
};

template <typename pixel>
void check_filter(const checkasm::Slot<CdefKernels<pixel>> &s, const int size) {
    constexpr bool hbd = sizeof(pixel) == 2;
    const int w = size == 0 ? 8 : 4, h = size == 2 ? 4 : 8;
    const int bd8 = s.bitdepth - 8, max = (1 << s.bitdepth) - 1;
    // The 16-bit 8x8 filter accesses its rows aligned.
    const bool aligned = hbd && w == 8;
    const int align = aligned ? 16 : 1;
    const typename CdefKernels<pixel>::filter_fn ref = s.ref.cdef_filter[size],
                                                 tst = s.tst.cdef_filter[size];
    FilterMemory m;
    std::vector<uint8_t> dst_before(m.dst_mem.size), dst_want(m.dst_mem.size);
    std::vector<uint8_t> srcs_before(m.top_mem.size + m.bottom_mem.size + m.left_mem.size);
    auto snapshot = [&](std::vector<uint8_t> &v) {
        memcpy(v.data(), m.top_mem.p, m.top_mem.size);
        memcpy(v.data() + m.top_mem.size, m.bottom_mem.p, m.bottom_mem.size);
        memcpy(v.data() + m.top_mem.size + m.bottom_mem.size, m.left_mem.p, m.left_mem.size);
    };
    std::vector<uint8_t> srcs_after(srcs_before.size());
    static const int sec_codes[4] = {0, 1, 2, 4};
    int n = 0;
    // Every primary code, secondary code, damping and combination of sides;
    // directions and samples at random.
    for (int pri_code = 0; pri_code < 16; pri_code++)
        for (int sec_code = 0; sec_code < 4; sec_code++)
            for (int damp = 2; damp <= 6; damp++)
                for (unsigned edges = 0; edges < 16; edges++, n++) {
                    // Luma primaries arrive adjusted by the variance: any value
                    // up to the code at the sample scale.
                    int pri = pri_code << bd8;
                    if (pri_code && s.rng.below(2))
                        pri = s.rng.range(((pri_code - 1) << bd8) + 1, pri);
                    const int sec = sec_codes[sec_code] << bd8, damping = damp + bd8;
                    const int dir = s.rng.below(8);
                    const bool L = edges & EDGE_HAVE_LEFT, R = edges & EDGE_HAVE_RIGHT;
                    const bool T = edges & EDGE_HAVE_TOP, B = edges & EDGE_HAVE_BOTTOM;

                    const int min_stride = (w + 4) * (int)sizeof(pixel);
                    ptrdiff_t stride = aligned ? 16 * s.rng.range(2, 10)
                                               : (ptrdiff_t)sizeof(pixel) *
                                                     s.rng.range(w + 4, 64 / (int)sizeof(pixel));
                    if (stride < min_stride) stride = min_stride;
                    if (s.rng.below(4) == 0) stride = -stride;

                    pixel *const dst = place<pixel>(m.dst_mem, h, stride, 0, R ? w + 2 : w, align);
                    const int c0 = L ? -2 : 0, c1 = R ? w + 2 : w;
                    auto end_of = [](const checkasm::Guarded &g) {
                        return (pixel *)(g.p + g.size);
                    };
                    pixel *const top =
                        T ? place<pixel>(m.top_mem, 2, stride, c0, c1, align) : end_of(m.top_mem);
                    pixel *const bottom = B ? place<pixel>(m.bottom_mem, 2, stride, c0, c1, align)
                                            : end_of(m.bottom_mem);
                    pixel(*const left)[2] =
                        L ? (pixel(*)[2])(m.left_mem.p + m.left_mem.size - h * 2 * sizeof(pixel))
                          : (pixel(*)[2])end_of(m.left_mem);

                    Samples gen(s.rng, s.bitdepth);
                    auto row = [&](pixel *p, int y) { return (pixel *)((char *)p + y * stride); };
                    for (int y = 0; y < h; y++)
                        for (int x = 0; x < c1; x++)
                            row(dst, y)[x] = (pixel)gen();
                    for (int y = 0; y < 2; y++)
                        for (int x = c0; x < c1; x++) {
                            if (T) row(top, y)[x] = (pixel)gen();
                            if (B) row(bottom, y)[x] = (pixel)gen();
                        }
                    if (L)
                        for (int y = 0; y < h; y++)
                            left[y][0] = (pixel)gen(), left[y][1] = (pixel)gen();

                    memcpy(dst_before.data(), m.dst_mem.p, m.dst_mem.size);
                    snapshot(srcs_before);
                    ref(dst, stride, left, top, bottom, pri, sec, dir, damping,
                        (FilterEdgeFlags)edges, max);
                    memcpy(dst_want.data(), m.dst_mem.p, m.dst_mem.size);
                    memcpy(m.dst_mem.p, dst_before.data(), m.dst_mem.size);
                    checkasm::call([&] {
                        tst(dst, stride, left, top, bottom, pri, sec, dir, damping,
                            (FilterEdgeFlags)edges, max);
                    });
                    snapshot(srcs_after);
                    ASSERT_TRUE(checkasm::same_array(m.dst_mem.p, dst_want.data(), m.dst_mem.size,
                                                     "destination bytes"))
                        << w << "x" << h << " case " << n << ": pri " << pri << " sec " << sec
                        << " damping " << damping << " dir " << dir << " edges " << edges
                        << " stride " << stride;
                    ASSERT_TRUE(checkasm::same_array(srcs_after.data(), srcs_before.data(),
                                                     srcs_before.size(), "source bytes"))
                        << w << "x" << h << " case " << n;
                }
}

template <typename pixel> void check(const checkasm::Slot<CdefKernels<pixel>> &s) {
    if (s.index == CHECKASM_SLOT(CdefKernels<pixel>, cdef_dir)) check_dir(s);
    for (int size = 0; size < 3; size++)
        if (s.index == CHECKASM_SLOT(CdefKernels<pixel>, cdef_filter) + size) check_filter(s, size);
}

} // namespace

CHECKASM_FAMILY(cdef8, "cdef", CdefKernels<uint8_t>, 8, init8, init8_c, slot_name, check<uint8_t>);
CHECKASM_FAMILY(cdef10, "cdef", CdefKernels<uint16_t>, 10, init16, init16_c, slot_name,
                check<uint16_t>);
CHECKASM_FAMILY(cdef12, "cdef", CdefKernels<uint16_t>, 12, init16, init16_c, slot_name,
                check<uint16_t>);
