// A module's kernel table for the tests, filled once by its initialiser.
#pragma once

// The table `init` (a quolt_*_dsp_init_8bpc or _16bpc) fills, from a zeroed
// table, on the first call for T; the same table on every later call.
template <typename T> const T &quolt_test_kernels(void (*const init)(T *)) {
    static const T k = [init] {
        T t{};
        init(&t);
        return t;
    }();
    return k;
}
