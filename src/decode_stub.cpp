// Stand-ins for the frame decoding entry points until the frame decoding
// modules land: frames are recognised and assembled but not decoded.
#include <cerrno>

#include "decode.h"

// No frame decoding yet: every complete frame is refused.
int quolt_submit_frame(DecoderContext *const c) {
    (void)c;
    return -ENOPROTOOPT;
}

// No per-frame buffers exist yet.
void quolt_free_frame_buffers(FrameDecodeContext *const f) { (void)f; }

void quolt_decode_frame_exit(FrameDecodeContext *const f, const int result) {
    for (int i = 0; i < 7; i++)
        if (f->ref_pictures[i].p.frame_hdr) quolt_thread_picture_unref(&f->ref_pictures[i]);
    quolt_picture_unref_internal(&f->cur);
    quolt_thread_picture_unref(&f->upscaled_pic);
    quolt_ref_dec(&f->seq_hdr_ref);
    quolt_ref_dec(&f->frame_hdr_ref);
    f->seq_hdr = nullptr;
    f->frame_hdr = nullptr;
    for (int i = 0; i < f->n_tile_groups; i++) quolt_data_unref_internal(&f->tile_groups[i].data);
    f->task_thread.frame_result = result;
}

// No film-grain synthesis yet: the output is a new reference on the decoded
// picture, without grain.
int quolt_apply_film_grain_picture(DecoderContext *const c, Picture *const out,
                                   const Picture *const in) {
    (void)c;
    quolt_picture_ref(out, in);
    return 0;
}
