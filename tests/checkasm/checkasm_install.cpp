// Kernel checker: what every kernel table holds at each CPU mask.
//
// The rules below give, for every slot of the tables a kernel context holds
// (quolt_kernel_context_fill) and of the motion-vector kernels a decoder
// installs when it opens (quolt_refmvs_dsp_init), what the slot holds at the
// CPU masks 0 (no SIMD level), 1 (SSE2), 3 (SSE2, SSSE3) and 7 (SSE2, SSSE3,
// SSE4.1): its portable kernel, or a routine compiled for exactly one level.
// One test per family and bit depth, checkasm_<family>.install/<depth>bpc,
// fills the tables at each mask with every level reported present (the
// routines are compared, never called, so any processor runs it) and checks
// every slot. A routine's level is the one its own object was compiled for,
// read from the objects' level lists (src/x86/simd_levels.h), not from its
// name: a routine installed under the test of a lower level than its own
// fails, and so does a routine missing from the level that should install it.
// Slots the portable table leaves empty stay empty at every mask; mask 5
// (SSE4.1 without SSSE3) gives the table of mask 1.
#include <cinttypes>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "checkasm.h"
#include "cpu.h"
#include "kernel_context.h"
#include "refmvs.h"
#include "x86/simd_levels.h"

// The level lists of the SIMD objects, concatenated by the linker.
extern "C" {
extern const SimdLevelEntry __start_quolt_simd_levels[] __attribute__((weak, visibility("hidden")));
extern const SimdLevelEntry __stop_quolt_simd_levels[] __attribute__((weak, visibility("hidden")));
}

namespace {

// What a slot holds: the CPU flags of the object its routine is compiled in,
// 0 for the portable kernel.
enum Level : unsigned {
    P = 0,
    S2 = CPU_FLAG_SSE2,
    S3 = CPU_FLAG_SSE2 | CPU_FLAG_SSSE3,
    S4 = CPU_FLAG_SSE2 | CPU_FLAG_SSSE3 | CPU_FLAG_SSE41,
    kNothing = 1u << 16,   // a null slot
    kForeign = 1u << 17,   // neither the portable kernel nor in a level list
};

constexpr unsigned kMasks[4] = {0, S2, S3, S4};
struct AtMasks {
    unsigned at[4]; // the level at each of kMasks
};
// The patterns the initialisers follow.
constexpr AtMasks kPortable = {{P, P, P, P}};
constexpr AtMasks kSsse3 = {{P, P, S3, S3}};
constexpr AtMasks kSsse3Sse41 = {{P, P, S3, S4}};
constexpr AtMasks kSse41 = {{P, P, P, S4}};
constexpr AtMasks kSse2 = {{S2, S2, S2, S2}};
constexpr AtMasks kSse2Ssse3 = {{S2, S2, S3, S3}};
constexpr AtMasks kSse2Ssse3Sse41 = {{S2, S2, S3, S4}};

enum Depths : unsigned { D8 = 1, D10 = 2, D12 = 4, D16 = D10 | D12, ALL = D8 | D16 };

// Slots first .. first + n - 1 at the depths given hold `levels`; a later
// rule of a family overrides an earlier one.
struct Rule {
    unsigned depths;
    int first, n;
    AtMasks levels;
};

#define SLOT(Table, member) CHECKASM_SLOT(Table, member)
#define SLOTS(Table, member) ((int)(sizeof(Table::member) / sizeof(void (*)())))
#define MEMBER(Table, member) SLOT(Table, member), SLOTS(Table, member)

using Cdef = CdefKernels<uint8_t>;
using Ipred = IntraPredKernels<uint8_t>;
using Itx = ItxKernels<uint8_t>;
using Lpf = LoopFilterKernels<uint8_t>;
using Lr = LoopRestorationKernels<uint8_t>;
using Mc = McKernels<uint8_t>;
using Fg = FilmGrainKernels<uint8_t>;

// Where a family's table lies: a member of KernelTables (offsets in the 8-bit
// and 16-bit records), or the motion-vector kernels.
struct Family {
    const char *name;
    bool in_kernel_context;
    size_t offset8, offset16, size;
    std::vector<Rule> rules;
};

#define TABLE(member)                                                                              \
    true, offsetof(KernelTables<uint8_t>, member), offsetof(KernelTables<uint16_t>, member),       \
        sizeof(KernelTables<uint8_t>::member)

const std::vector<Family> &families() {
    static const std::vector<Family> f = {
        {"cdef",
         TABLE(cdef),
         {{D8, MEMBER(Cdef, cdef_dir), kSsse3Sse41},
          {D8, MEMBER(Cdef, cdef_filter), kSse2Ssse3Sse41},
          {D16, MEMBER(Cdef, cdef_dir), kSsse3Sse41},
          {D16, MEMBER(Cdef, cdef_filter), kSsse3}}},
        {"filmgrain", TABLE(film_grain), {{ALL, 0, sizeof(Fg) / sizeof(void (*)()), kSsse3}}},
        {"ipred",
         TABLE(intra_pred),
         {{ALL, 0, sizeof(Ipred) / sizeof(void (*)()), kSsse3},
          {D16, SLOT(Ipred, ipred[IPRED_Z2]), 1, kPortable}}},
        {"itx",
         TABLE(itx),
         {{D8, MEMBER(Itx, inv_txfm_add), kSsse3},
          {D10, MEMBER(Itx, inv_txfm_add), kSse41},
          {D12, MEMBER(Itx, inv_txfm_add), kPortable},
          {ALL, SLOT(Itx, inv_txfm_add[TX_4X4][WHT_WHT]), 1, kSse2}}},
        {"loopfilter", TABLE(loop_filter), {{ALL, 0, sizeof(Lpf) / sizeof(void (*)()), kSsse3}}},
        {"looprestoration",
         TABLE(loop_restoration),
         {{D8, MEMBER(Lr, wiener_filter), kSse2Ssse3},
          {D16, MEMBER(Lr, wiener_filter), kSsse3},
          {D8 | D10, MEMBER(Lr, sgr_filter), kSsse3},
          {D12, MEMBER(Lr, sgr_filter), kPortable}}},
        {"mc",
         TABLE(mc),
         {{ALL, 0, sizeof(Mc) / sizeof(void (*)()), kSsse3},
          {D8, MEMBER(Mc, prep), kSse2Ssse3},
          {D8, SLOT(Mc, warp_affine_8x8), 2, kSse2Ssse3Sse41}}},
        {"refmvs",
         false, 0, 0, sizeof(RefMvKernels),
         {{ALL, MEMBER(RefMvKernels, project_tmvs), kPortable},
          {ALL, MEMBER(RefMvKernels, save_tmvs), kSsse3},
          {ALL, MEMBER(RefMvKernels, splat_mv), kSse2}}},
    };
    return f;
}

// Every member of the kernel tables has its family above.
template <typename pixel> constexpr size_t described_size() {
    using K = KernelTables<pixel>;
    return sizeof(K::cdef) + sizeof(K::film_grain) + sizeof(K::intra_pred) + sizeof(K::itx) +
           sizeof(K::loop_filter) + sizeof(K::loop_restoration) + sizeof(K::mc);
}
static_assert(described_size<uint8_t>() == sizeof(KernelTables<uint8_t>),
              "a kernel table without install rules");
static_assert(described_size<uint16_t>() == sizeof(KernelTables<uint16_t>),
              "a kernel table without install rules");

// The level of the object that defines `fn`, kForeign when no level list
// names it.
unsigned listed_level(const void *const fn) {
    for (const SimdLevelEntry *e = __start_quolt_simd_levels; e && e < __stop_quolt_simd_levels;
         e++) {
        const uintptr_t at = (uintptr_t)&e->offset + (uintptr_t)(intptr_t)e->offset;
        if (at == (uintptr_t)fn) return e->flags;
    }
    return kForeign;
}

// What the slot value p holds, c being the portable table's.
unsigned held(const void *const p, const void *const c) {
    if (!p) return kNothing;
    const unsigned l = listed_level(p);
    if (l != kForeign) return l;
    return p == c ? P : kForeign;
}

std::string level_name(const unsigned l) {
    switch (l) {
    case P: return "the portable kernel";
    case S2: return "an SSE2 routine";
    case S3: return "an SSSE3 routine";
    case S4: return "an SSE4.1 routine";
    case kNothing: return "nothing";
    case kForeign: return "a routine that is neither its portable kernel nor in a SIMD level list";
    default: {
        char b[96];
        snprintf(b, sizeof(b), "a routine compiled for CPU flags 0x%x", l);
        return b;
    }
    }
}

// The family's table at `mask`, with every level reported present.
std::vector<uint8_t> table_at(const Family &f, const int bpc, const unsigned mask) {
    const unsigned saved_flags = quolt_cpu_flags, saved_mask = quolt_cpu_flags_mask;
    quolt_cpu_flags = S4;
    quolt_cpu_flags_mask = mask;
    std::vector<uint8_t> t(f.size);
    if (f.in_kernel_context) {
        KernelContext k;
        memset((void *)&k, 0, sizeof(k));
        quolt_kernel_context_fill(&k, bpc);
        memcpy(t.data(), (const uint8_t *)&k + (bpc == 8 ? f.offset8 : f.offset16), f.size);
    } else {
        RefMvKernels k;
        memset((void *)&k, 0, sizeof(k));
        quolt_refmvs_dsp_init(&k);
        memcpy(t.data(), &k, f.size);
    }
    quolt_cpu_flags = saved_flags;
    quolt_cpu_flags_mask = saved_mask;
    return t;
}

const void *slot_at(const std::vector<uint8_t> &t, const int i) {
    const void *p;
    memcpy(&p, t.data() + (size_t)i * sizeof(void (*)()), sizeof(p));
    return p;
}

class InstallTest : public ::testing::Test {
  public:
    InstallTest(const Family &f, const checkasm::detail::FamilyDesc &checks)
        : f_(f), checks_(checks) {}
    void TestBody() override {
        const int bpc = checks_.bitdepth;
        const int n = (int)(f_.size / sizeof(void (*)()));
        const unsigned depth_bit = bpc == 8 ? D8 : bpc == 10 ? D10 : bpc == 12 ? D12 : ALL;
        // Each slot's levels: the last rule that covers it.
        std::vector<const AtMasks *> want((size_t)n, nullptr);
        for (const Rule &r : f_.rules)
            if (r.depths & depth_bit)
                for (int i = r.first; i < r.first + r.n; i++) want[(size_t)i] = &r.levels;
        const std::vector<uint8_t> portable = checkasm::detail::fill_table(checks_, -1);
        const std::string depth = bpc ? std::to_string(bpc) + " bpc, " : "";
        for (int m = 0; m < 4; m++) {
            const std::vector<uint8_t> t = table_at(f_, bpc, kMasks[m]);
            for (int i = 0; i < n; i++) {
                const void *const c = slot_at(portable, i);
                if (c && !want[(size_t)i]) {
                    if (m == 0)
                        ADD_FAILURE() << checks_.slot_name(i) << ", " << depth
                                      << "no install rule for this slot";
                    continue;
                }
                const unsigned got = held(slot_at(t, i), c);
                const unsigned exp = c ? want[(size_t)i]->at[m] : kNothing;
                if (got != exp)
                    ADD_FAILURE() << checks_.slot_name(i) << ", " << depth << "CPU mask "
                                  << kMasks[m] << ": holds " << level_name(got) << ", expected "
                                  << level_name(exp);
            }
        }
        // SSE4.1 without SSSE3 adds nothing to SSE2.
        EXPECT_TRUE(table_at(f_, bpc, CPU_FLAG_SSE2 | CPU_FLAG_SSE41) == table_at(f_, bpc, S2))
            << f_.name << ", " << depth << "CPU mask 5 installs other routines than mask 1";
    }

  private:
    const Family &f_;
    const checkasm::detail::FamilyDesc &checks_;
};

} // namespace

namespace checkasm::detail {

void register_install_tests(const std::vector<FamilyDesc> &registered) {
    for (const Family &f : families()) {
        const std::string suite = "checkasm_" + std::string(f.name);
        const std::vector<int> depths =
            f.in_kernel_context ? std::vector<int>{8, 10, 12} : std::vector<int>{0};
        for (const int bpc : depths) {
            const std::string test = bpc ? "install/" + std::to_string(bpc) + "bpc" : "install";
            const FamilyDesc *checks = nullptr;
            for (const FamilyDesc &d : registered)
                if (!checks && !strcmp(d.name, f.name) && d.bitdepth == bpc) checks = &d;
            if (!checks || checks->table_size != f.size) {
                const std::string why =
                    suite + "." + test +
                    (checks ? ": the checker's table is not the one the kernel context holds"
                            : ": no registration of the checker for this family and depth");
                ::testing::RegisterTest(suite.c_str(), test.c_str(), nullptr, nullptr, __FILE__,
                                        __LINE__, [why]() -> ::testing::Test * {
                                            return new checkasm::detail::FailedTest(why);
                                        });
                continue;
            }
            ::testing::RegisterTest(suite.c_str(), test.c_str(), nullptr, nullptr, __FILE__,
                                    __LINE__, [&f, checks]() -> ::testing::Test * {
                                        return new InstallTest(f, *checks);
                                    });
        }
    }
}

} // namespace checkasm::detail
