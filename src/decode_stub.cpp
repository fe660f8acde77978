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

// No film-grain synthesis yet: the output is a new reference on the decoded
// picture, without grain.
int quolt_apply_film_grain_picture(DecoderContext *const c, Picture *const out,
                                   const Picture *const in) {
    (void)c;
    quolt_picture_ref(out, in);
    return 0;
}
