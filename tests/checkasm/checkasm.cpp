// The kernel checker's driver: levels, test registration, the seed, calls on
// a misaligned stack, guarded memory, and main().
#include "checkasm.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdlib>

#include "cpu.h"
#include "quolt/quolt.h"

namespace checkasm {

namespace {

uint64_t g_seed;
uint64_t g_calls;          // calls of routines under test, this test
bool g_any_simd_slot;      // a test of a SIMD slot was registered

std::vector<detail::FamilyDesc> &families() {
    static std::vector<detail::FamilyDesc> f;
    return f;
}

// A level: the routines that the CPU mask `mask` installs over the table at
// mask `below` (below -1: the portable table). `flags` are the processor
// flags the level needs.
struct Level {
    const char *name;
    unsigned mask;
    int below;
    unsigned flags;
};
const Level levels[] = {
    {"base", 0, -1, CPU_FLAG_SSE2}, // SSE2 routines installed without a test
    {"sse2", CPU_FLAG_SSE2, 0, CPU_FLAG_SSE2},
    {"ssse3", CPU_FLAG_SSE2 | CPU_FLAG_SSSE3, CPU_FLAG_SSE2, CPU_FLAG_SSE2 | CPU_FLAG_SSSE3},
    {"sse4", CPU_FLAG_SSE2 | CPU_FLAG_SSSE3 | CPU_FLAG_SSE41, CPU_FLAG_SSE2 | CPU_FLAG_SSSE3,
     CPU_FLAG_SSE2 | CPU_FLAG_SSSE3 | CPU_FLAG_SSE41},
};

uint64_t hash_name(const std::string &s) { // FNV-1a
    uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

const void *slot_at(const std::vector<uint8_t> &t, const size_t i) {
    const void *p;
    memcpy(&p, t.data() + i * sizeof(void (*)()), sizeof(p));
    return p;
}

class SlotTest : public ::testing::Test {
  public:
    SlotTest(const detail::FamilyDesc &f, int index, std::vector<uint8_t> tst,
             std::vector<uint8_t> ref, std::string name)
        : f_(f), index_(index), tst_(std::move(tst)), ref_(std::move(ref)),
          name_(std::move(name)) {}
    void TestBody() override {
        Rng rng(g_seed ^ hash_name(name_));
        SCOPED_TRACE("checkasm seed " + std::to_string(g_seed) + " (rerun: --seed=" +
                     std::to_string(g_seed) + " --gtest_filter='" + name_ + "')");
        g_calls = 0;
        f_.check_v(f_.check, index_, tst_.data(), ref_.data(), f_.bitdepth, rng);
        EXPECT_GT(g_calls, 0u) << name_
                               << ": the check never called the routine under test (no case "
                                  "for this slot?)";
    }

  private:
    const detail::FamilyDesc &f_;
    int index_;
    std::vector<uint8_t> tst_, ref_;
    std::string name_;
};

class SkippedLevel : public ::testing::Test {
  public:
    explicit SkippedLevel(std::string why) : why_(std::move(why)) {}
    void TestBody() override { GTEST_SKIP() << why_; }

  private:
    std::string why_;
};

template <typename T>
void add_test(const std::string &suite, const std::string &test, T *(*make)(std::string),
              std::string arg) {
    ::testing::RegisterTest(suite.c_str(), test.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            [make, arg]() -> ::testing::Test * { return make(arg); });
}
template <typename T> T *make(std::string s) { return new T(std::move(s)); }

// Registers the tests of every family at every level: suite checkasm_<family>,
// test <slot>/<depth>bpc/<level> (no depth for depth-free families). The
// registrations of one family and depth share the tables; each slot a level
// installs goes to the registration that covers it.
void register_tests() {
    const unsigned cpu = quolt_cpu_flags;
    const std::vector<detail::FamilyDesc> &all = families();
    for (size_t g = 0; g < all.size(); g++) {
        const detail::FamilyDesc &f = all[g];
        bool seen = false; // an earlier registration of the same family and depth
        for (size_t e = 0; e < g; e++)
            seen |= !strcmp(all[e].name, f.name) && all[e].bitdepth == f.bitdepth;
        if (seen) continue;
        const std::string suite = "checkasm_" + std::string(f.name);
        const std::string depth = f.bitdepth ? std::to_string(f.bitdepth) + "bpc/" : "";
        std::vector<uint8_t> portable = detail::fill_table(f, -1);
        for (const Level &l : levels) {
            if ((cpu & l.flags) != l.flags) {
                add_test(suite, depth + l.name, make<SkippedLevel>,
                         "the processor lacks the " + std::string(l.name) + " level");
                continue;
            }
            std::vector<uint8_t> tst = detail::fill_table(f, (int)l.mask);
            std::vector<uint8_t> below = detail::fill_table(f, l.below);
            for (size_t i = 0; i < f.n_slots; i++) {
                const void *const p = slot_at(tst, i);
                if (!p || p == slot_at(below, i)) continue;
                const std::string test = f.slot_name((int)i) + "/" + depth + l.name;
                const std::string full = suite + "." + test;
                g_any_simd_slot = true;
                const detail::FamilyDesc *owner = nullptr;
                for (size_t e = g; e < all.size() && !owner; e++)
                    if (!strcmp(all[e].name, f.name) && all[e].bitdepth == f.bitdepth &&
                        (!all[e].covers || all[e].covers((int)i)))
                        owner = &all[e];
                if (!owner) {
                    add_test(suite, test, make<detail::FailedTest>,
                             full + ": no registration of the checker covers this slot");
                } else if (!slot_at(portable, i)) {
                    add_test(suite, test, make<detail::FailedTest>,
                             full + ": no portable kernel to compare with");
                } else {
                    ::testing::RegisterTest(
                        suite.c_str(), test.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                        [owner, i, tst, portable, full]() -> ::testing::Test * {
                            return new SlotTest(*owner, (int)i, tst, portable, full);
                        });
                }
            }
        }
    }
}

// Whether `name` is in the comma-separated list.
bool listed(const std::string &list, const std::string &name) {
    size_t at = 0;
    for (;;) {
        const size_t end = list.find(',', at);
        if (list.compare(at, end == std::string::npos ? std::string::npos : end - at, name) == 0)
            return true;
        if (end == std::string::npos) return false;
        at = end + 1;
    }
}

// ctest runs the checker once per family (--family=NAME), for the families of
// QUOLT_CHECKASM_FAMILIES (tests/CMakeLists.txt). A family registered here but
// missing from that list would never run, and a family of the list with no
// registration would run nothing: the first stops every run with an error,
// the second the run of that family. Returns whether the run may go on.
bool select_family(const char *const family) {
    bool ok = true;
#if defined(QUOLT_CHECKASM_FAMILIES)
    const std::string list = QUOLT_CHECKASM_FAMILIES;
    for (const detail::FamilyDesc &f : families())
        if (!listed(list, f.name)) {
            fprintf(stderr,
                    "checkasm: family '%s' is not in QUOLT_CHECKASM_FAMILIES "
                    "(tests/CMakeLists.txt): no ctest runs it\n",
                    f.name);
            ok = false;
        }
#endif
    if (!family) return ok;
    bool known = false;
    for (const detail::FamilyDesc &f : families()) known |= !strcmp(f.name, family);
    if (!known) {
        fprintf(stderr, "checkasm: --family=%s: no registration of the checker has that family\n",
                family);
        return false;
    }
    if (GTEST_FLAG_GET(filter) != "*") {
        fprintf(stderr, "checkasm: give --family or --gtest_filter, not both\n");
        return false;
    }
    GTEST_FLAG_SET(filter, "checkasm_" + std::string(family) + ".*");
    return ok;
}

// Fails a run on a processor with SSE2 when no kernel table holds a SIMD
// routine: then the checker checks nothing.
class ReachedSimd : public ::testing::Environment {
  public:
    void TearDown() override {
        if (quolt_cpu_flags & CPU_FLAG_SSE2) {
            EXPECT_TRUE(g_any_simd_slot)
                << "no kernel table holds a SIMD routine: nothing was checked";
        }
    }
};

} // namespace

uint64_t seed() { return g_seed; }

namespace detail {

void count_call() { g_calls++; }

std::vector<uint8_t> fill_table(const FamilyDesc &f, const int mask) {
    std::vector<uint8_t> t(f.table_size, 0);
    const unsigned saved = quolt_cpu_flags_mask;
    if (mask < 0 && f.init_portable) {
        f.init_v(f.init_portable, t.data(), f.bitdepth);
    } else {
        quolt_cpu_flags_mask = mask < 0 ? 0u : (unsigned)mask;
        f.init_v(f.init, t.data(), f.bitdepth);
    }
    quolt_cpu_flags_mask = saved;
    return t;
}

int register_family(const FamilyDesc &f) {
    families().push_back(f);
    return (int)families().size();
}

#if defined(__i386__)
extern "C" void quolt_checkasm_call_misaligned(void (*fn)(void *), void *arg, unsigned sub);
// fn(arg) with the stack pointer 4, 8 or 12 bytes off the 16-byte alignment
// the compiler keeps at calls: at the call instruction esp % 16 == mis.
__asm__(".text\n"
        ".globl quolt_checkasm_call_misaligned\n"
        ".type quolt_checkasm_call_misaligned, @function\n"
        "quolt_checkasm_call_misaligned:\n"
        "    push %ebp\n"
        "    mov %esp, %ebp\n"
        "    mov 8(%ebp), %eax\n"  // fn
        "    mov 12(%ebp), %ecx\n" // arg
        "    mov 16(%ebp), %edx\n" // bytes to drop after aligning
        "    and $-16, %esp\n"
        "    sub $16, %esp\n"
        "    sub %edx, %esp\n"
        "    push %ecx\n"
        "    call *%eax\n"
        "    mov %ebp, %esp\n"
        "    pop %ebp\n"
        "    ret\n"
        ".size quolt_checkasm_call_misaligned, .-quolt_checkasm_call_misaligned\n");

void call_misaligned(void (*fn)(void *), void *arg) {
    static unsigned turn;
    const unsigned mis = 4 * (1 + turn++ % 3); // 4, 8, 12
    // After the push of arg, esp % 16 == mis: drop (12 - mis) mod 16 first.
    quolt_checkasm_call_misaligned(fn, arg, (12 - mis) & 15);
}
#else
void call_misaligned(void (*fn)(void *), void *arg) { fn(arg); }
#endif

} // namespace detail

Guarded::Guarded(const size_t n, const bool at_start) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t body = (n + page - 1) / page * page;
    map_size_ = body + 2 * page;
    map_ = mmap(nullptr, map_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map_ == MAP_FAILED) {
        map_ = nullptr;
        ADD_FAILURE() << "mmap of " << map_size_ << " bytes failed";
        return;
    }
    uint8_t *const first = (uint8_t *)map_ + page;
    if (body && mprotect(first, body, PROT_READ | PROT_WRITE)) {
        ADD_FAILURE() << "mprotect failed";
        return;
    }
    size = n;
    p = at_start ? first : first + body - n;
}

Guarded::~Guarded() {
    if (map_) munmap(map_, map_size_);
}

} // namespace checkasm

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A fixed seed by default, so that every run checks the same inputs;
    // --seed=N picks others, --seed=random a new one from the clock.
    checkasm::g_seed = 0x5eed;
    const char *family = nullptr; // --family=NAME: only the tests of that family
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--seed=random"))
            checkasm::g_seed =
                (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count();
        else if (!strncmp(argv[i], "--seed=", 7))
            checkasm::g_seed = strtoull(argv[i] + 7, nullptr, 0);
        else if (!strncmp(argv[i], "--family=", 9))
            family = argv[i] + 9;
    }
    if (!checkasm::select_family(family)) return 1;
    printf("checkasm: seed %" PRIu64 " (set with --seed=N or --seed=random)\n", checkasm::g_seed);
    quolt_init_cpu();
    printf("checkasm: processor levels%s%s%s\n", quolt_cpu_flags & CPU_FLAG_SSE2 ? " sse2" : "",
           quolt_cpu_flags & CPU_FLAG_SSSE3 ? " ssse3" : "",
           quolt_cpu_flags & CPU_FLAG_SSE41 ? " sse4.1" : "");
    checkasm::register_tests();
    checkasm::detail::register_install_tests(checkasm::families());
    ::testing::AddGlobalTestEnvironment(new checkasm::ReachedSimd);
    return RUN_ALL_TESTS();
}
