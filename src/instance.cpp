// The decoder instance's frame bookkeeping: reference slots, the delay line
// of frame contexts and frame submission.
#include "instance.h"

#include <pthread.h>

#include <cstring>

#include "cdf.h"
#include "data.h"
#include "decode_frame.h"
#include "picture.h"
#include "ref.h"
#include "thread_task.h"
#include "trace.h"

// ---- reference slots ------------------------------------------------------

void quolt_release_reference_slot(quolt::DecoderContext *const c, const int i) {
    ReferenceSlot *const r = &c->refs[i];
    quolt_thread_picture_unref(&r->picture);
    quolt_ref_dec(&r->segmap_ref);
    quolt_ref_dec(&r->refmvs_ref);
    quolt_cdf_thread_unref(&c->cdf[i]);
}

void quolt_refresh_reference_slot(quolt::DecoderContext *const c, const int i,
                                  const ThreadPicture *const pic, const CdfHandle *const cdf,
                                  quolt::RefObject *const segmap_ref,
                                  quolt::RefObject *const tmv_ref,
                                  const uint32_t ref_order_hint[7]) {
    ReferenceSlot *const r = &c->refs[i];
    quolt_release_reference_slot(c, i);
    quolt_thread_picture_ref(&r->picture, pic);
    quolt_cdf_thread_ref(&c->cdf[i], cdf);
    if (segmap_ref) {
        quolt_ref_inc(segmap_ref);
        r->segmap_ref = segmap_ref;
    }
    if (tmv_ref) {
        quolt_ref_inc(tmv_ref);
        r->refmvs_ref = tmv_ref;
    }
    memcpy(r->ref_order_hint, ref_order_hint, sizeof(r->ref_order_hint));
}

void quolt_refresh_reference_headers(quolt::DecoderContext *const c) {
    for (int i = 0; i < 8; i++) {
        if (!(c->frame_hdr->refresh_frame_flags & (1 << i))) continue;
        ThreadPicture *const p = &c->refs[i].picture;
        quolt_thread_picture_unref(p);
        p->p.frame_hdr = c->frame_hdr;
        p->p.frame_hdr_ref = c->frame_hdr_ref;
        quolt_ref_inc(c->frame_hdr_ref);
        p->p.seq_hdr = c->seq_hdr;
        p->p.seq_hdr_ref = c->seq_hdr_ref;
        quolt_ref_inc(c->seq_hdr_ref);
    }
}

// ---- the delay line ---------------------------------------------------------

void quolt_wait_frame_context(quolt::DecoderContext *const c, FrameDecodeContext *const f) {
    while (f->n_tile_groups > 0) quolt_scheduler_wait(&c->scheduler, &f->task_thread.frame_cond);
}

void quolt_settle_delayed_output(quolt::DecoderContext *const c, FrameDecodeContext *const f,
                                 ThreadPicture *const out_delayed) {
    // The context leaves the delay line here, and its next frame (if any)
    // will be the newest in flight, so the scheduler's oldest frame moves on
    // with next_delayed whether the context held a frame or not. Frames enter
    // the contexts in next_delayed order: from next_delayed on, the contexts
    // hold the frames in flight oldest first, with the contexts a drain
    // emptied among them. Were first_frame to stay on such an empty context,
    // the next frame submitted there would be scanned ahead of the older
    // frames it waits for, whose progress never moves the scan back to it.
    quolt_task_advance_first_frame(c);
    const int error = f->task_thread.frame_result;
    if (error) {
        f->task_thread.frame_result = 0;
        c->cached_error = error;
        quolt_data_props_copy(&c->cached_error_props, &out_delayed->p.props);
        quolt_thread_picture_unref(out_delayed);
    } else if (out_delayed->p.data[0]) {
        const unsigned progress =
            out_delayed->progress ? out_delayed->progress[PLANE_TYPE_RECON].load() : 0;
        if ((out_delayed->visible || c->output_hidden_frames) && progress != QUOLT_FRAME_ERROR) {
            quolt_thread_picture_ref(&c->out, out_delayed);
            c->event_flags |= quolt_picture_get_event_flags(out_delayed);
        }
        quolt_thread_picture_unref(out_delayed);
    }
}

FrameDecodeContext *quolt_take_frame_context(quolt::DecoderContext *const c,
                                             ThreadPicture **const out_delayed) {
    const unsigned next = c->next_delayed;
    FrameDecodeContext *const f = &c->frame_contexts[next];
    c->next_delayed = (next + 1) % c->n_frame_contexts;
#ifdef QUOLT_TRACE
    // The wait for the frame that holds the context, for a submission or a
    // frame shown again: a run of its own on the caller's chain.
    const uint32_t trace_id = quolt_trace_new_id();
    quolt_trace_queue(trace_id, c->trace_caller_last);
#endif
    quolt_wait_frame_context(c, f);
#ifdef QUOLT_TRACE
    quolt_trace_dep(trace_id, &f->task_thread.frame_cond, 1);
    quolt_trace_run(trace_id, QUOLT_TRACE_KIND_CONTEXT, -1, -1, 0);
    quolt_trace_run_end();
    c->trace_caller_last = trace_id;
#endif
    *out_delayed = &c->delayed_out[next];
    quolt_settle_delayed_output(c, f, *out_delayed);
    return f;
}

// ---- submission -------------------------------------------------------------

int quolt_submit_frame(quolt::DecoderContext *const c) {
    const int several_fc = c->n_frame_contexts > 1;
    TaskScheduler *const sched = &c->scheduler;
    FrameDecodeContext *f = c->frame_contexts;
    ThreadPicture *out_delayed = nullptr;
    if (several_fc) {
        quolt_scheduler_lock(sched);
        f = quolt_take_frame_context(c, &out_delayed);
    }
#ifdef QUOLT_TRACE
    const uint32_t trace_id = quolt_trace_new_id();
    quolt_trace_queue(trace_id, c->trace_caller_last);
    c->trace_caller_last = trace_id;
    // One frame context: its previous frame has ended (several: the wait
    // for the context is a run of its own).
    if (!several_fc) quolt_trace_dep(trace_id, &f->task_thread.frame_cond, 1);
    f->task_thread.trace_frame = quolt_trace_next_frame();
    quolt_trace_run(trace_id, QUOLT_TRACE_KIND_SUBMIT, f->task_thread.trace_frame, -1, 0);
    quolt_trace_key(&f->task_thread.frame_cond, 0, TRACE_KEY_FRAME_END, f->task_thread.trace_frame, 0);
#endif
    int res = quolt_prepare_frame(c, f, out_delayed);
    if (!res) {
        // The slots are refreshed now that every allocation has succeeded; a
        // frame that then fails to decode leaves them empty.
        const quolt::FrameHeader *const hdr = f->frame_hdr;
        const int refreshed = hdr->refresh_frame_flags;
        for (int i = 0; i < 8; i++) {
            if (!((refreshed >> i) & 1)) continue;
            quolt_refresh_reference_slot(
                c, i, &f->upscaled_pic, hdr->refresh_context ? &f->out_cdf : &f->in_cdf,
                f->cur_segmap_ref, hdr->allow_intrabc ? nullptr : f->tmv_ref, f->ref_order_hint);
        }
        res = quolt_start_frame(c, f, out_delayed);
        if (res < 0)
            for (int i = 0; i < 8; i++)
                if ((refreshed >> i) & 1) quolt_release_reference_slot(c, i);
    }
    if (several_fc) quolt_scheduler_unlock(sched);
    QUOLT_TRACE_DO(quolt_trace_run_end());
    return res;
}
