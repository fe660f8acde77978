// The kernel tables of one bit depth, filled once when the first frame of that
// bit depth is submitted.
#pragma once

#include <cstdint>

#include "cdef.h"
#include "filmgrain.h"
#include "ipred.h"
#include "itx.h"
#include "loopfilter.h"
#include "looprestoration.h"
#include "mc.h"

template <typename pixel> struct KernelTables {
    FilmGrainKernels<pixel> film_grain;
    IntraPredKernels<pixel> intra_pred;
    McKernels<pixel> mc;
    ItxKernels<pixel> itx;
    LoopFilterKernels<pixel> loop_filter;
    CdefKernels<pixel> cdef;
    LoopRestorationKernels<pixel> loop_restoration;
};

// One record per bit depth (index high_bitdepth_level: 8, 10, 12 bits); the
// 8-bit context uses `k8`, the 10- and 12-bit ones `k16`, and only that member
// is ever read. Both variants hold function pointers only; a context is
// unfilled while the first intra-pred slot of its member is null.
struct KernelContext {
    union {
        KernelTables<uint8_t> k8;
        KernelTables<uint16_t> k16;
    };
};

// Fills every table of bit depth `bpc` (8, 10 or 12) at the effective CPU
// flags. Cannot fail.
void quolt_kernel_context_fill(KernelContext *k, int bpc);

// Whether the context of bit depth `bpc` has been filled (read through the
// member of that bit depth).
static inline int quolt_kernel_context_filled(const KernelContext *const k, const int bpc) {
    return bpc == 8 ? k->k8.intra_pred.ipred[0] != nullptr : k->k16.intra_pred.ipred[0] != nullptr;
}

template <typename pixel> static inline KernelTables<pixel> *quolt_kernel_tables(KernelContext *k);
template <> inline KernelTables<uint8_t> *quolt_kernel_tables<uint8_t>(KernelContext *k) {
    return &k->k8;
}
template <> inline KernelTables<uint16_t> *quolt_kernel_tables<uint16_t>(KernelContext *k) {
    return &k->k16;
}
template <typename pixel>
static inline const KernelTables<pixel> *quolt_kernel_tables(const KernelContext *k) {
    return quolt_kernel_tables<pixel>(const_cast<KernelContext *>(k));
}
