// The kernel checker: every SIMD slot of every kernel table, at the CPU level
// that installs it, against the portable kernel of the same slot.
//
// A family plugs in with one registration (see checkasm_refmvs.cpp):
//
//     CHECKASM_FAMILY(mc8, "mc", McKernels<uint8_t>, 8, init, init_portable, slot_name, check);
//
// For each level the processor has (baseline, SSE2, SSSE3, SSE4.1) the
// checker fills one table at the CPU mask of that level and one at the mask of
// the level below, and registers one test, checkasm_<family>.<slot>/<depth>bpc/<level>,
// for
// every slot in which the two differ. The level "base" compares the table at
// mask 0 with the portable table: it holds the SSE2 routines that go in
// without a processor test. Each test calls the family's check function,
// which runs the slot's cases on random inputs and compares the SIMD routine
// (`tst`) with the portable one (`ref`). A test whose check never called the
// routine under test fails, and so does a whole run that reached no SIMD slot
// on a processor that has SSE2.
//
// Beside these, checkasm_install.cpp registers checkasm_<family>.install/<depth>bpc,
// which checks what every slot of the family's table holds at each CPU mask.
//
// ctest runs the checker once per family: checkasm_<family>, labels
// checkasm and <family>, as test_checkasm --family=<family> (the families of
// QUOLT_CHECKASM_FAMILIES in tests/CMakeLists.txt; a family registered here
// but not listed there stops every run with an error). Every run registers
// the tests of all families, so a slot no registration of its family covers
// fails in that family's run.
//
// Random inputs come from one seed, printed at the start, fixed by default
// and settable with --seed=N (or --seed=random); each test derives its own
// generator from the seed and its name, so one test reruns alone with the
// same inputs (--gtest_filter).
//
// On 32-bit x86 every call made through checkasm::call() runs on a stack
// misaligned by 4, 8 or 12 bytes: the routines must not rely on more than the
// 4-byte alignment the 32-bit ABI promises.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace checkasm {

// ---- random inputs ----------------------------------------------------------

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next64() { // splitmix64
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t next() { return (uint32_t)(next64() >> 32); }
    // lo .. hi inclusive.
    int range(int lo, int hi) { return lo + (int)(next64() % (uint64_t)((int64_t)hi - lo + 1)); }
    // 0 .. n - 1, n > 0.
    int below(int n) { return (int)(next64() % (uint64_t)n); }
    bool chance(int one_in) { return below(one_in) == 0; }
};

// The run's seed: fixed unless set with --seed=N or --seed=random.
uint64_t seed();

// ---- calls ------------------------------------------------------------------

namespace detail {
void call_misaligned(void (*fn)(void *), void *arg);
void count_call();
} // namespace detail

// Calls f() (which calls the routine under test) and counts the call; on
// 32-bit x86 on a misaligned stack.
template <typename F> void call(F &&f) {
    detail::count_call();
#if defined(__i386__)
    detail::call_misaligned([](void *p) { (*static_cast<F *>(p))(); },
                            const_cast<void *>(static_cast<const void *>(&f)));
#else
    f();
#endif
}

// ---- memory -----------------------------------------------------------------

// Memory whose usable bytes [p, p + size) are preceded and followed by
// inaccessible pages, so that a read or a write just outside faults. The
// block ends exactly at the following page: p is aligned as the page size
// less `size` is, so pick sizes that are multiples of the alignment needed.
// With at_start, the block starts exactly after the preceding page instead
// (p page-aligned): then an access just before p faults.
struct Guarded {
    uint8_t *p = nullptr;
    size_t size = 0;
    Guarded() = default;
    explicit Guarded(size_t size, bool at_start = false);
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    ~Guarded();

  private:
    void *map_ = nullptr;
    size_t map_size_ = 0;
};

// A 2-D buffer of T: a block of w x h elements at (left, top) inside margins,
// with a byte stride. Outputs are filled with a sentinel before each call and
// compared whole, margins included, so stray writes show.
template <typename T> struct Canvas {
    std::vector<uint8_t> mem;
    ptrdiff_t stride = 0; // bytes
    int w = 0, h = 0, left = 0, top = 0, rows = 0;
    size_t offset = 0; // of the first row in mem

    // Block w x h, margins of `margin` elements on every side; the stride is
    // the padded width rounded up to `stride_align` bytes plus `stride_extra`
    // bytes; the block starts `misalign` bytes past a 64-byte boundary.
    void init(int w_, int h_, int margin = 16, int stride_align = 16, int stride_extra = 0,
              int misalign = 0) {
        w = w_, h = h_, left = margin, top = margin, rows = h_ + 2 * margin;
        const size_t row_bytes = (size_t)(w_ + 2 * margin) * sizeof(T);
        stride = (ptrdiff_t)((row_bytes + stride_align - 1) / stride_align * stride_align) +
                 stride_extra;
        mem.assign((size_t)stride * rows + 128, 0);
        const uintptr_t base = (uintptr_t)mem.data();
        // Block at a 64-byte boundary plus misalign.
        const size_t block_at = (size_t)top * stride + (size_t)left * sizeof(T);
        offset = (size_t)((64 - (base + block_at) % 64) % 64) + (size_t)misalign;
    }
    T *row(int y) { return (T *)(mem.data() + offset + (size_t)(top + y) * stride) + left; }
    const T *row(int y) const {
        return (const T *)(mem.data() + offset + (size_t)(top + y) * stride) + left;
    }
    T *block() { return row(0); }
    T &at(int x, int y) { return row(y)[x]; }
    // Every element of the buffer, margins and stride padding included.
    void fill(T v) {
        const size_t start = offset % sizeof(T), n = (mem.size() - start) / sizeof(T);
        const std::vector<T> row(n, v); // one copy: cheap under the sanitizers
        memcpy(&mem[start], row.data(), n * sizeof(T));
    }
    template <typename Gen> void fill_random(Gen &&gen) {
        for (int y = -top; y < rows - top; y++)
            for (int x = -left; x < w + left; x++) row(y)[x] = (T)gen();
    }
    // The contents of a canvas of the same geometry (buffers may sit at
    // different offsets of their allocations).
    void copy_from(const Canvas &o) {
        const size_t n = (size_t)stride * rows;
        memcpy(mem.data() + offset, o.mem.data() + o.offset, n);
    }
};

// Sentinel for outputs: a value no kernel produces in range tests.
template <typename T> constexpr T sentinel() { return (T)(sizeof(T) == 1 ? 0xa5 : 0xa5a5); }

// Compares the whole of two canvases of the same geometry. Inside the block
// every element must match; outside it they must match too, except in the
// `over_right` elements to the right of each block row, which a routine may
// overwrite (its documented over-write). Reports the first difference with
// `what`; returns whether they matched.
template <typename T>
::testing::AssertionResult same(const Canvas<T> &got, const Canvas<T> &exp, int over_right = 0) {
    // Equal buffers need no scan (the stride padding counts as outside).
    if (!memcmp(got.mem.data() + got.offset, exp.mem.data() + exp.offset,
                (size_t)got.stride * got.rows))
        return ::testing::AssertionSuccess();
    const int xmax = (int)(got.stride / (ptrdiff_t)sizeof(T)) - got.left;
    for (int y = -got.top; y < got.rows - got.top; y++) {
        const T *const g = got.row(y), *const e = exp.row(y);
        for (int x = -got.left; x < xmax; x++) {
            if (g[x] == e[x]) continue;
            const bool inside = x >= 0 && x < got.w && y >= 0 && y < got.h;
            if (!inside && y >= 0 && y < got.h && x >= got.w && x < got.w + over_right) continue;
            return ::testing::AssertionFailure()
                   << (inside ? "differs" : "writes outside the block") << " at (" << x << ", "
                   << y << ") of a " << got.w << "x" << got.h << " block: got " << (int64_t)g[x]
                   << ", expected " << (int64_t)e[x];
        }
    }
    return ::testing::AssertionSuccess();
}

// Compares n elements.
template <typename T>
::testing::AssertionResult same_array(const T *got, const T *exp, size_t n, const char *what) {
    for (size_t i = 0; i < n; i++)
        if (got[i] != exp[i])
            return ::testing::AssertionFailure() << what << " differs at " << i << ": got "
                                                 << (int64_t)got[i] << ", expected "
                                                 << (int64_t)exp[i];
    return ::testing::AssertionSuccess();
}

// ---- families -----------------------------------------------------------------

// What a family's check function receives: the slot under test (the table seen
// as an array of function pointers), both tables, the bit depth (8, 10 or 12)
// and the test's generator.
template <typename Table> struct Slot {
    int index;
    const Table &tst; // the table at the level under test
    const Table &ref; // the portable table
    int bitdepth;
    Rng &rng;
};

// Index of a slot: the member's offset in function pointers,
// CHECKASM_SLOT(McKernels<uint8_t>, put[3]).
#define CHECKASM_SLOT(Table, member) ((int)(offsetof(Table, member) / sizeof(void (*)())))

namespace detail {

using AnyFn = void (*)();

// A test that fails with the reason it was registered with: the checker's
// own findings (a slot no registration covers, a table that does not match)
// become tests of their own.
class FailedTest : public ::testing::Test {
  public:
    explicit FailedTest(std::string why) : why_(std::move(why)) {}
    void TestBody() override { FAIL() << why_; }

  private:
    std::string why_;
};

// One registration: a family's table type at one bit depth, and the slots
// whose checks it holds. Several registrations may share a family and depth
// (one file for each group of slots); they must share the table initialisers.
struct FamilyDesc {
    const char *name;
    int bitdepth;
    size_t n_slots, table_size;
    // The Table-typed functions, and the thunks that call them on raw tables.
    AnyFn init, init_portable, check;
    void (*init_v)(AnyFn init, void *table, int bitdepth);
    void (*check_v)(AnyFn check, int index, const void *tst, const void *ref, int bitdepth,
                    Rng &rng);
    std::string (*slot_name)(int index);
    bool (*covers)(int index); // null: every slot
};

int register_family(const FamilyDesc &f);

// The table of registration f at CPU mask `mask` (-1: the portable table).
std::vector<uint8_t> fill_table(const FamilyDesc &f, int mask);

// The install tests of checkasm_install.cpp, one per family and bit depth.
void register_install_tests(const std::vector<FamilyDesc> &registered);

template <typename Table> void init_thunk(AnyFn init, void *t, int bitdepth) {
    reinterpret_cast<void (*)(Table *, int)>(init)((Table *)t, bitdepth);
}
template <typename Table>
void check_thunk(AnyFn check, int index, const void *tst, const void *ref, int bitdepth,
                 Rng &rng) {
    const Slot<Table> s{index, *(const Table *)tst, *(const Table *)ref, bitdepth, rng};
    reinterpret_cast<void (*)(const Slot<Table> &)>(check)(s);
}

template <typename Table>
int add_family(const char *name, int bitdepth, void (*init)(Table *, int),
               void (*init_portable)(Table *, int), std::string (*slot_name)(int),
               void (*check)(const Slot<Table> &), bool (*covers)(int) = nullptr) {
    FamilyDesc f{name,
                 bitdepth,
                 sizeof(Table) / sizeof(AnyFn),
                 sizeof(Table),
                 reinterpret_cast<AnyFn>(init),
                 reinterpret_cast<AnyFn>(init_portable),
                 reinterpret_cast<AnyFn>(check),
                 init_thunk<Table>,
                 check_thunk<Table>,
                 slot_name,
                 covers};
    return register_family(f);
}

} // namespace detail

// Registers the checks of family `name` (a Table) at `bitdepth` (0 for a
// depth-free table). init(table, bitdepth) fills a zeroed table at the
// current CPU mask; init_portable likewise with the portable kernels only
// (null where mask 0 gives the portable table); slot_name(i) names slot i;
// check(slot) runs slot i's cases. `id` names the registration (unique in the
// checker).
#define CHECKASM_FAMILY(id, name, Table, bitdepth, init, init_portable, slot_name, check)            \
    static const int checkasm_family_##id = ::checkasm::detail::add_family<Table>(                \
        name, bitdepth, init, init_portable, slot_name, check)

// The same for a registration that holds the checks of some slots only:
// covers(i) tells whether slot i is one of them. Every slot a level installs
// must be covered by one registration of its family and depth.
#define CHECKASM_FAMILY_SLOTS(id, name, Table, bitdepth, init, init_portable, slot_name, check,      \
                              covers)                                                             \
    static const int checkasm_family_##id = ::checkasm::detail::add_family<Table>(                \
        name, bitdepth, init, init_portable, slot_name, check, covers)

} // namespace checkasm
