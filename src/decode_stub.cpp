// Stand-ins for the frame decoding entry points until the frame decoding
// modules land: frames are recognised and assembled but not decoded.
#include <cerrno>

#include "decode.h"


int quolt_refmvs_init(RefMvFrameState *const rf) {
    (void)rf;
    return 0;
}

void quolt_refmvs_clear(RefMvFrameState *const rf) { (void)rf; }

void quolt_refmvs_dsp_init(RefMvKernels *const k) { (void)k; }
