// Kernel checker: the motion-vector kernels (splat of a block's record, save
// of temporal vectors).
#include <cstring>
#include <vector>

#include "checkasm.h"
#include "refmvs.h"
#include "tables.h"

namespace {

void init(RefMvKernels *const k, int) { quolt_refmvs_dsp_init(k); }

void init_portable(RefMvKernels *const k, int) {
    k->project_tmvs = quolt_project_tmvs_c;
    k->save_tmvs = quolt_save_tmvs_c;
    k->splat_mv = quolt_splat_mv_c;
}

// The index is the slot's position in RefMvKernels, so the names must stay in the order of the
// table's members.
std::string slot_name(const int i) {
    static const char *const names[] = {"project_tmvs", "save_tmvs", "splat_mv"};
    return names[i];
}

// The record is zeroed first so that bytes no field covers hold known values too. A mag of 32768,
// the largest passed here, gives bounds of -32768 and 32767, which still fit int16_t.
MvBlockInfo random_record(checkasm::Rng &rng, const int bs, const int mag) {
    MvBlockInfo r;
    memset(&r, 0, sizeof(r));
    r.bs = (uint8_t)bs;
    r.ref.ref0 = (int8_t)rng.range(-1, 8);
    r.ref.ref1 = (int8_t)rng.range(-2, 7);
    for (Mv &m : r.mv) m.y = (int16_t)rng.range(-mag, mag - 1), m.x = (int16_t)rng.range(-mag, mag - 1);
    r.flags = (uint8_t)rng.below(4);
    return r;
}

// Every block width and height in 4x4 units at random columns: exactly the
// block's records are written.
void check_splat(const checkasm::Slot<RefMvKernels> &s) {
    const int stride = 128;
    // 34 rows: the 32 a block may cover, plus one spare row above and one below to catch stray
    // writes.
    std::vector<MvBlockInfo> a((size_t)stride * 34), b(a.size());
    MvBlockInfo *ra[32], *rb[32];
    for (const int w : {1, 2, 4, 8, 16, 32})
        for (const int h : {1, 2, 3, 4, 8, 16, 32}) {
            // Both buffers start with identical bytes, so whatever neither kernel writes compares
            // equal.
            memset(a.data(), 0xa5, a.size() * sizeof(MvBlockInfo));
            memcpy(b.data(), a.data(), a.size() * sizeof(MvBlockInfo));
            // A multiple of w that is at least w and leaves room for the block: w = 32 gives 32,
            // 64 or 96, so the block ends at column 128 at the latest and there are always records
            // to its left.
            const int bx4 = s.rng.below(stride / w - 1) * w + w;
            for (int i = 0; i < 32; i++)
                ra[i] = &a[(size_t)(i + 1) * stride], rb[i] = &b[(size_t)(i + 1) * stride];
            const MvBlockInfo rec = random_record(s.rng, s.rng.below(N_BS_SIZES), 32768);
            s.ref.splat_mv(ra, &rec, bx4, w, h);
            checkasm::call([&] { s.tst.splat_mv(rb, &rec, bx4, w, h); });
            ASSERT_TRUE(checkasm::same_array((const uint8_t *)b.data(), (const uint8_t *)a.data(),
                                             a.size() * sizeof(MvBlockInfo), "records"))
                << w << "x" << h << " at " << bx4;
        }
}

// Random records (corrupt shapes and references included), column and row
// ranges: the same map, and nothing else written.
void check_save(const checkasm::Slot<RefMvKernels> &s) {
    const int stride = 64;
    // Two records per map column in each direction: a row holds 2 * 64 = 128 records.
    std::vector<MvBlockInfo> buf((size_t)32 * 2 * stride);
    MvBlockInfo *rows[32];
    for (int i = 0; i < 32; i++) rows[i] = &buf[(size_t)i * 2 * stride];
    for (int iter = 0; iter < 400; iter++) {
        for (MvBlockInfo &m : buf) {
            const int bs = s.rng.chance(16) ? s.rng.below(256) : s.rng.below(N_BS_SIZES);
            m = random_record(s.rng, bs, s.rng.chance(4) ? 32768 : 4100);
        }
        uint8_t sign[8];
        for (uint8_t &x : sign) x = (uint8_t)s.rng.below(2);
        const int col_start8 = s.rng.below(40);
        // The range is never empty and ends within the stride: a start of 39 gives ends from 40 to
        // 64.
        const int col_end8 = col_start8 + 1 + s.rng.below(stride - col_start8);
        // The end row is at most 15 + 4 = 19, inside the map's 24 rows.
        const int row_start8 = s.rng.below(16), row_end8 = row_start8 + 1 + s.rng.below(4);
        std::vector<TemporalMv> a((size_t)stride * 24), b;
        // Random old contents, copied to the second map, so that an entry only one kernel writes
        // shows as a difference.
        for (TemporalMv &e : a) e.mv.n = s.rng.next(), e.ref = (int8_t)s.rng.next();
        b = a;
        // The map pointer is already advanced to the first row, while rows is passed from its
        // start.
        s.ref.save_tmvs(a.data() + row_start8 * stride, stride, rows, sign, col_end8, row_end8,
                        col_start8, row_start8);
        checkasm::call([&] {
            s.tst.save_tmvs(b.data() + row_start8 * stride, stride, rows, sign, col_end8,
                            row_end8, col_start8, row_start8);
        });
        ASSERT_TRUE(checkasm::same_array((const uint8_t *)b.data(), (const uint8_t *)a.data(),
                                         a.size() * sizeof(TemporalMv), "map"))
            << "iteration " << iter;
    }
}

// The kernels take different arguments, so the slot's index picks the checker.
void check(const checkasm::Slot<RefMvKernels> &s) {
    if (s.index == CHECKASM_SLOT(RefMvKernels, splat_mv)) check_splat(s);
    if (s.index == CHECKASM_SLOT(RefMvKernels, save_tmvs)) check_save(s);
}

} // namespace

CHECKASM_FAMILY(refmvs, "refmvs", RefMvKernels, 0, init, init_portable, slot_name, check);
