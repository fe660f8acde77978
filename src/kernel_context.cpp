// Filling the kernel tables of a bit depth: every family's initialiser at
// the CPU flags in effect.
#include "kernel_context.h"

// Selects the union member by bit depth, `k8` for 8 and `k16` otherwise, and lets each kernel
// family write its own table inside it. The two members share storage, so filling one overwrites
// the other, and readers must use the member of the same bit depth.
void quolt_kernel_context_fill(KernelContext *const k, const int bpc) {
    if (bpc == 8) {
        KernelTables<uint8_t> *const t = &k->k8;
        quolt_cdef_dsp_init_8bpc(&t->cdef);
        quolt_intra_pred_dsp_init_8bpc(&t->intra_pred);
        quolt_itx_dsp_init_8bpc(&t->itx, bpc);
        quolt_loop_filter_dsp_init_8bpc(&t->loop_filter);
        quolt_loop_restoration_dsp_init_8bpc(&t->loop_restoration, bpc);
        quolt_mc_dsp_init_8bpc(&t->mc);
        quolt_film_grain_dsp_init_8bpc(&t->film_grain);
    } else {
        KernelTables<uint16_t> *const t = &k->k16;
        quolt_cdef_dsp_init_16bpc(&t->cdef);
        quolt_intra_pred_dsp_init_16bpc(&t->intra_pred);
        // The 16-bit tables serve 10 and 12 bits alike, so this initialiser also needs the exact
        // depth.
        quolt_itx_dsp_init_16bpc(&t->itx, bpc);
        quolt_loop_filter_dsp_init_16bpc(&t->loop_filter);
        quolt_loop_restoration_dsp_init_16bpc(&t->loop_restoration, bpc);
        quolt_mc_dsp_init_16bpc(&t->mc);
        quolt_film_grain_dsp_init_16bpc(&t->film_grain);
    }
}
