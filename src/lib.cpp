// The exported functions: version, settings, the decoder lifecycle (open,
// flush, close), sending data and getting pictures.
#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cdf.h"
#include "common.h"
#include "cpu.h"
#include "data.h"
#include "decode_frame.h"
#include "fg_apply.h"
#include "instance.h"
#include "internal.h"
#include "log.h"
#include "mem.h"
#include "intra_edge.h"
#include "lib.h"
#include "obu.h"
#include "picture.h"
#include "qm.h"
#include "ref.h"
#include "thread_task.h"
#include "trace.h"
#include "wedge.h"

using namespace quolt;

#ifndef QUOLT_VERSION_STRING
#define QUOLT_VERSION_STRING "0.0.0"
#endif

// ---- one-time initialisation -------------------------------------------

static pthread_once_t init_once = PTHREAD_ONCE_INIT;

// Process-wide start-up: CPU flags, then the read-only mask and matrix
// tables that every instance shares.
static void init_internal(void) {
    quolt_init_cpu();
    quolt_init_interintra_masks();
    quolt_init_qm_tables();
    quolt_init_wedge_masks();
}

// ---- version and settings ----------------------------------------------

QUOLT_API const char *quolt_version(void) { return QUOLT_VERSION_STRING; }

QUOLT_API void quolt_default_settings(DecoderSettings *const s) {
    s->n_threads = 0;
    s->max_frame_delay = 0;
    s->apply_film_grain = 1;
    s->operating_point = 0;
    s->output_all_layers = 1;
    s->max_frame_area = 0;
    s->allocator.opaque = nullptr;
    s->allocator.alloc_picture_callback = quolt_default_picture_alloc;
    s->allocator.release_picture_callback = quolt_default_picture_release;
    s->log_sink.opaque = nullptr;
    s->log_sink.log_callback = quolt_log_default_callback;
    s->strict_conformance = 0;
    s->output_hidden_frames = 0;
    s->filter_enable_mask = QUOLT_FILTER_ALL;
    s->decode_frame_type = QUOLT_DECODEFRAMETYPE_ALL;
}

void quolt_decide_thread_counts(const int n_threads, const int max_frame_delay, const int n_cpus,
                                unsigned *const n_workers, unsigned *const n_frame_contexts) {
    // Rounded-up square roots of 1..49.
    static const uint8_t frame_delay_lut[49] = {
        1, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5,
        6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    };
    const unsigned t = n_threads ? (unsigned)n_threads
                                 : (unsigned)iclip(n_cpus, 1, QUOLT_MAX_THREADS);
    *n_workers = t;
    *n_frame_contexts = max_frame_delay ? umin((unsigned)max_frame_delay, t)
                        : t < 50       ? frame_delay_lut[t - 1]
                                       : 8;
}

QUOLT_API int quolt_get_frame_delay(const DecoderSettings *const s) {
    validate_input_or_ret(s != NULL, -EINVAL);
    validate_input_or_ret(s->n_threads >= 0 && s->n_threads <= QUOLT_MAX_THREADS, -EINVAL);
    validate_input_or_ret(s->max_frame_delay >= 0 && s->max_frame_delay <= QUOLT_MAX_FRAME_DELAY,
                          -EINVAL);
    unsigned n_workers, n_frame_contexts;
    quolt_decide_thread_counts(s->n_threads, s->max_frame_delay,
                               s->n_threads ? 1 : quolt_num_logical_processors(nullptr),
                               &n_workers, &n_frame_contexts);
    return (int)n_frame_contexts;
}

// ---- lifecycle -----------------------------------------------------------

// Destroys an instance, complete or partly built by a failed quolt_open:
// whatever does not exist is skipped.
static void close_internal(DecoderContext **const c_out) {
    DecoderContext *const c = *c_out;
    const unsigned n_fc = c->n_frame_contexts;
    const unsigned n_tc = c->n_workers;

    if (c->workers) {
        TaskScheduler *const ts = &c->scheduler;
        if (ts->initialised) {
            pthread_mutex_lock(&ts->lock);
            for (unsigned i = 0; i < n_tc && c->workers[i].thread_state.started; i++)
                c->workers[i].thread_state.die = 1;
            pthread_mutex_unlock(&ts->lock);
            quolt_task_wake_workers(ts, (int)n_tc);
            for (unsigned i = 0; i < n_tc; i++) {
                WorkerThreadState *const w = &c->workers[i].thread_state;
                if (!w->started) break;
                pthread_join(w->thread, nullptr);
                pthread_cond_destroy(&w->cond);
            }
            pthread_cond_destroy(&ts->grain_job.done_cond);
            pthread_mutex_destroy(&ts->lock);
        }
        quolt_free_aligned(c->workers);
    }
    QUOLT_TRACE_DO(quolt_trace_close(c->traced));

    if (c->frame_contexts) {
        for (unsigned i = 0; i < n_fc; i++) {
            FrameDecodeContext *const f = &c->frame_contexts[i];
            FrameTaskState *const tt = &f->task_thread;
            // The synchronisation objects exist once the scheduler pointer is set.
            if (n_tc > 1 && tt->scheduler_ptr) {
                pthread_mutex_destroy(&tt->pending_lock);
                pthread_cond_destroy(&tt->frame_cond);
                pthread_mutex_destroy(&tt->row_lock);
            }
            quolt_free_frame_buffers(f);
            for (int j = 0; j < f->n_tile_groups; j++)
                quolt_data_unref_internal(&f->tile_groups[j].data);
            quolt_free(f->tile_groups);
            quolt_free(tt->tasks);
            quolt_free(tt->tile_tasks[0]);
            quolt_free(tt->row_done_bits);
            quolt_refmvs_clear(&f->refmvs_frame);
        }
        quolt_free_aligned(c->frame_contexts);
    }

    if (c->delayed_out) {
        for (unsigned i = 0; i < n_fc; i++) quolt_thread_picture_unref(&c->delayed_out[i]);
        quolt_free(c->delayed_out);
    }

    for (int i = 0; i < c->n_tile_groups; i++) quolt_data_unref_internal(&c->tile_groups[i].data);
    quolt_free(c->tile_groups);

    for (int i = 0; i < 8; i++) quolt_release_reference_slot(c, i);

    quolt_thread_picture_unref(&c->out);
    quolt_thread_picture_unref(&c->cache);
    quolt_data_unref_internal(&c->in);
    quolt_data_props_unref_internal(&c->cached_error_props);

    quolt_ref_dec(&c->seq_hdr_ref);
    quolt_ref_dec(&c->frame_hdr_ref);
    quolt_ref_dec(&c->mastering_display_ref);
    quolt_ref_dec(&c->content_light_ref);
    quolt_ref_dec(&c->itut_t35_ref);

    quolt_mem_pool_end(c->seq_hdr_pool);
    quolt_mem_pool_end(c->frame_hdr_pool);
    quolt_mem_pool_end(c->segmap_pool);
    quolt_mem_pool_end(c->tmv_pool);
    quolt_mem_pool_end(c->cdf_pool);
    quolt_mem_pool_end(c->picture_pool);

    quolt_free_aligned(c);
    *c_out = nullptr;
}

QUOLT_API int quolt_open(DecoderContext **const c_out, const DecoderSettings *const s) {
    pthread_once(&init_once, init_internal);

    validate_input_or_ret(c_out != NULL, -EINVAL);
    validate_input_or_ret(s != NULL, -EINVAL);
    validate_input_or_ret(s->n_threads >= 0 && s->n_threads <= QUOLT_MAX_THREADS, -EINVAL);
    validate_input_or_ret(s->max_frame_delay >= 0 && s->max_frame_delay <= QUOLT_MAX_FRAME_DELAY,
                          -EINVAL);
    validate_input_or_ret(s->allocator.alloc_picture_callback != NULL, -EINVAL);
    validate_input_or_ret(s->allocator.release_picture_callback != NULL, -EINVAL);
    validate_input_or_ret(s->operating_point >= 0 && s->operating_point <= 31, -EINVAL);
    validate_input_or_ret(s->decode_frame_type >= QUOLT_DECODEFRAMETYPE_ALL &&
                              s->decode_frame_type <= QUOLT_DECODEFRAMETYPE_KEY,
                          -EINVAL);

    pthread_attr_t thread_attr;
    if (pthread_attr_init(&thread_attr)) return -ENOMEM;
    pthread_attr_setstacksize(&thread_attr, 1024 * 1024);

    DecoderContext *const c = *c_out = quolt_alloc_records<DecoderContext>(1);
    if (!c) {
        pthread_attr_destroy(&thread_attr);
        return -ENOMEM;
    }
    memset((void *)c, 0, sizeof(*c));
    // From here every failure closes the decoder, which closes the trace.
    QUOLT_TRACE_DO(c->traced = quolt_trace_open());

    c->allocator = s->allocator;
    c->apply_film_grain = s->apply_film_grain;
    c->log_sink = s->log_sink;
    c->operating_point = s->operating_point;
    c->output_all_layers = s->output_all_layers;
    c->frame_size_limit = s->max_frame_area;
    c->strict_conformance = s->strict_conformance;
    c->output_hidden_frames = s->output_hidden_frames;
    c->filter_enable_mask = s->filter_enable_mask;
    c->decode_frame_type = s->decode_frame_type;

    quolt_data_props_set_defaults(&c->cached_error_props);

    if (quolt_mem_pool_init(&c->seq_hdr_pool) || quolt_mem_pool_init(&c->frame_hdr_pool) ||
        quolt_mem_pool_init(&c->segmap_pool) || quolt_mem_pool_init(&c->tmv_pool) ||
        quolt_mem_pool_init(&c->cdf_pool))
        goto error;

    if (c->allocator.alloc_picture_callback == quolt_default_picture_alloc) {
        if (c->allocator.release_picture_callback != quolt_default_picture_release ||
            c->allocator.opaque)
            goto error;
        if (quolt_mem_pool_init(&c->picture_pool)) goto error;
        c->allocator.opaque = c->picture_pool;
    } else if (c->allocator.release_picture_callback == quolt_default_picture_release) {
        goto error;
    }

    if (!c->frame_size_limit || c->frame_size_limit > QUOLT_MAX_FRAME_AREA) {
        if (c->frame_size_limit)
            quolt_log(c, "Frame size limit reduced from %u to %u.\n", c->frame_size_limit,
                      QUOLT_MAX_FRAME_AREA);
        c->frame_size_limit = QUOLT_MAX_FRAME_AREA;
    }

    c->flush = &c->flush_word;

    quolt_decide_thread_counts(s->n_threads, s->max_frame_delay,
                               s->n_threads ? 1 : quolt_num_logical_processors(c),
                               &c->n_workers, &c->n_frame_contexts);
    {
        const unsigned n_fc = c->n_frame_contexts;
        const unsigned n_tc = c->n_workers;

        c->frame_contexts = quolt_alloc_records<FrameDecodeContext>(n_fc);
        if (!c->frame_contexts) goto error;
        memset((void *)c->frame_contexts, 0, sizeof(FrameDecodeContext) * n_fc);
        // With one frame context and several workers, the submitting thread
        // works on its frames too, with a worker context of its own.
        const unsigned n_ctx = n_tc + (n_fc == 1 && n_tc > 1);
        c->workers = quolt_alloc_records<TileWorkerContext>(n_ctx);
        if (!c->workers) goto error;
        memset((void *)c->workers, 0, sizeof(TileWorkerContext) * n_ctx);

        TaskScheduler *const ts = &c->scheduler;
        if (n_tc > 1) {
            // Held for moments at a time by many threads: a thread that finds
            // it taken spins a little before it sleeps (where the C library
            // offers it), since waking a sleeping thread costs far more.
            pthread_mutexattr_t lock_attr;
            if (pthread_mutexattr_init(&lock_attr)) goto error;
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
            pthread_mutexattr_settype(&lock_attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
            const int lock_res = pthread_mutex_init(&ts->lock, &lock_attr);
            pthread_mutexattr_destroy(&lock_attr);
            if (lock_res) goto error;
            if (pthread_cond_init(&ts->grain_job.done_cond, nullptr)) {
                pthread_mutex_destroy(&ts->lock);
                goto error;
            }
            ts->frame_cursor = n_fc;
            ts->frame_tasks = &quolt_frame_task_functions;
            ts->reset_request.store(~0u);
            ts->wake_seq.store(0);
            ts->n_parked.store(0);
            ts->initialised = 1;
        }

        if (n_fc > 1) {
            c->delayed_out = (ThreadPicture *)quolt_calloc(n_fc, sizeof(ThreadPicture));
            if (!c->delayed_out) goto error;
        }

        for (unsigned i = 0; i < n_fc; i++) {
            FrameDecodeContext *const f = &c->frame_contexts[i];
            FrameTaskState *const tt = &f->task_thread;
            if (n_tc > 1) {
                if (pthread_mutex_init(&tt->row_lock, nullptr)) goto error;
                if (pthread_cond_init(&tt->frame_cond, nullptr)) {
                    pthread_mutex_destroy(&tt->row_lock);
                    goto error;
                }
                if (pthread_mutex_init(&tt->pending_lock, nullptr)) {
                    pthread_cond_destroy(&tt->frame_cond);
                    pthread_mutex_destroy(&tt->row_lock);
                    goto error;
                }
            }
            f->decoder = c;
            f->last_sharpness = -1;
            tt->scheduler_ptr = ts;
            if (quolt_refmvs_init(&f->refmvs_frame)) goto error;
        }

        for (unsigned i = 0; i < n_ctx; i++) {
            TileWorkerContext *const t = &c->workers[i];
            WorkerThreadState *const w = &t->thread_state;
            t->decoder = c;
            t->frame = c->frame_contexts;
            w->scheduler_ptr = ts;
            memset(&t->coef_scratch, 0, sizeof(t->coef_scratch));
            if (i < n_tc && n_tc > 1) {
                if (pthread_cond_init(&w->cond, nullptr)) goto error;
                if (pthread_create(&w->thread, &thread_attr, quolt_worker_task, t)) {
                    pthread_cond_destroy(&w->cond);
                    goto error;
                }
                w->started = 1;
            }
        }
    }

    quolt_refmvs_dsp_init(&c->refmv_kernels);

    c->edge_tree_root[0] = c->edge_branches_sb128;
    quolt_init_mode_tree(c->edge_tree_root[0], c->edge_leaves_sb128, 1);
    c->edge_tree_root[1] = c->edge_branches_sb64;
    quolt_init_mode_tree(c->edge_tree_root[1], c->edge_leaves_sb64, 0);

    pthread_attr_destroy(&thread_attr);
    return 0;

error:
    close_internal(c_out);
    pthread_attr_destroy(&thread_attr);
    return -ENOMEM;
}

static void flush(DecoderContext *const c) {
    quolt_data_unref_internal(&c->in);
    if (c->out.p.frame_hdr) quolt_thread_picture_unref(&c->out);
    if (c->cache.p.frame_hdr) quolt_thread_picture_unref(&c->cache);

    c->drain = 0;
    c->cached_error = 0;

    for (int i = 0; i < 8; i++) quolt_release_reference_slot(c, i);

    c->frame_hdr = nullptr;
    c->seq_hdr = nullptr;
    quolt_ref_dec(&c->seq_hdr_ref);

    c->mastering_display = nullptr;
    c->content_light = nullptr;
    c->itut_t35 = nullptr;
    c->n_itut_t35 = 0;
    quolt_ref_dec(&c->mastering_display_ref);
    quolt_ref_dec(&c->content_light_ref);
    quolt_ref_dec(&c->itut_t35_ref);

    quolt_data_props_unref_internal(&c->cached_error_props);

    const unsigned n_fc = c->n_frame_contexts;
    const unsigned n_tc = c->n_workers;
    if (n_fc == 1 && n_tc == 1) return;

    c->flush_word.store(1, std::memory_order_seq_cst);

    if (n_tc > 1) {
        TaskScheduler *const ts = &c->scheduler;
        pthread_mutex_lock(&ts->lock);
        for (unsigned i = 0; i < n_tc; i++) {
            WorkerThreadState *const w = &c->workers[i].thread_state;
            while (!w->parked) pthread_cond_wait(&w->cond, &ts->lock);
        }
        for (unsigned i = 0; i < n_fc; i++) {
            FrameTaskState *const tt = &c->frame_contexts[i].task_thread;
            tt->task_head = tt->task_tail = nullptr;
            tt->scan_cursor = nullptr;
            tt->pending_head = tt->pending_tail = nullptr;
            tt->pending_merge.store(0, std::memory_order_seq_cst);
        }
        ts->first_frame.store(0, std::memory_order_seq_cst);
        ts->frame_cursor = n_fc;
        // A sequentially consistent exchange is a full barrier, as the fence
        // it replaces was, and one that ThreadSanitizer can follow.
        ts->reset_request.exchange(~0u, std::memory_order_seq_cst);
        pthread_mutex_unlock(&ts->lock);
    }

    if (n_fc > 1) {
        for (unsigned i = 0, next = c->next_delayed; i < n_fc; i++, next = (next + 1) % n_fc) {
            FrameDecodeContext *const f = &c->frame_contexts[next];
            quolt_decode_frame_exit(f, -1);
            f->task_thread.frame_result = 0;
            ThreadPicture *const out_delayed = &c->delayed_out[next];
            if (out_delayed->p.frame_hdr) quolt_thread_picture_unref(out_delayed);
        }
        c->next_delayed = 0;
    }

    c->flush_word.store(0, std::memory_order_seq_cst);
}

// The exported calls on a decoder run as its calls for the trace (trace.h):
// the caller's thread records in them only for a decoder the trace counted.

QUOLT_API void quolt_flush(DecoderContext *const c) { QUOLT_TRACE_CALL(c->traced, flush(c)); }

QUOLT_API void quolt_close(DecoderContext **const c_out) {
    validate_input(c_out != ((void *)0));
    if (!*c_out) return;
    quolt_flush(*c_out);
    close_internal(c_out);
}

// ---- output --------------------------------------------------------------

static int picture_has_grain(const Picture *const p) {
    const quolt::FilmGrainParams *const fg = &p->frame_hdr->film_grain_params;
    return fg->num_y_points || fg->num_uv_points[0] || fg->num_uv_points[1] ||
           (fg->clip_to_restricted_range && fg->chroma_scaling_from_luma);
}

// The film-grain kernels of the picture's bit depth. Frame submission fills
// a bit depth's kernel context with its first frame; a picture can reach
// film grain before that (grain applied through quolt_apply_grain to a
// picture of another bit depth), so the film-grain table is filled here on
// first use.
template <typename pixel>
static const FilmGrainKernels<pixel> *grain_kernels(DecoderContext *const c, const int bpc) {
    FilmGrainKernels<pixel> *const k =
        &quolt_kernel_tables<pixel>(quolt_kernel_context(c, bpc))->film_grain;
    if (!k->fgy_32x32xn) {
        if constexpr (sizeof(pixel) == 1) quolt_film_grain_dsp_init_8bpc(k);
        else quolt_film_grain_dsp_init_16bpc(k);
    }
    return k;
}

// Film grain of an output picture: *out becomes a new picture with the grain
// of `in` applied (`in` has grain parameters and *out is empty).
static int apply_film_grain_picture(DecoderContext *const c, Picture *const out,
                                    const Picture *const in) {
    const int res = quolt_picture_alloc_copy(c, out, in->width, in);
    if (res < 0) {
        quolt_picture_unref_internal(out);
        return res;
    }
    if (in->bpc == 8) {
        const FilmGrainKernels<uint8_t> *const k = grain_kernels<uint8_t>(c, 8);
        if (c->n_workers > 1) quolt_task_delayed_fg(c, out, in);
        else quolt_apply_grain_8bpc(k, out, in);
    } else {
        const FilmGrainKernels<uint16_t> *const k = grain_kernels<uint16_t>(c, in->bpc);
        if (c->n_workers > 1) quolt_task_delayed_fg(c, out, in);
        else quolt_apply_grain_16bpc(k, out, in);
    }
    return 0;
}

// Layers are selected when only the highest spatial layer of each temporal
// unit is returned.
static int selects_layers(const DecoderContext *const c) {
    return !c->output_all_layers && c->max_spatial_id;
}

// With layers selected, `cache` holds the highest layer decoded so far of the
// current temporal unit. It is released when it is the operating point's top
// layer, when the next picture starts a new temporal unit, or when the
// caller drains; never at the end of an input buffer, since a temporal unit
// may arrive in several buffers. Pictures reach `out` in decoding order on
// every thread count, so this rule gives the same pictures on all of them.
static int output_is_pending(DecoderContext *const c, const int drain) {
    if (c->cached_error) return 1;
    if (!selects_layers(c)) return c->out.p.data[0] != nullptr;
    const int held = c->cache.p.data[0] != nullptr;
    const int top = held && c->cache.p.frame_hdr->spatial_id == c->max_spatial_id;
    if (c->out.p.data[0]) {
        if (held && (top || (c->out.event_bits & PICTURE_FLAG_NEW_TEMPORAL_UNIT))) return 1;
        // A higher layer of the same temporal unit replaces a lower one.
        quolt_thread_picture_unref(&c->cache);
        quolt_thread_picture_move_ref(&c->cache, &c->out);
        return c->cache.p.frame_hdr->spatial_id == c->max_spatial_id;
    }
    return held && (top || drain);
}

static int deliver_output_picture(DecoderContext *const c, Picture *const out) {
    ThreadPicture *const in = selects_layers(c) ? &c->cache : &c->out;
    int res = 0;
    if (!c->apply_film_grain || !picture_has_grain(&in->p))
        quolt_picture_move_ref(out, &in->p);
    else
        res = apply_film_grain_picture(c, out, &in->p);
    quolt_thread_picture_unref(in);
    if (selects_layers(c) && c->out.p.data[0]) quolt_thread_picture_move_ref(&c->cache, &c->out);
    return res;
}

// Parses queued input until it is used up, an error occurs or a picture is
// ready. An error is returned even when a picture became ready with it: the
// picture stays queued for the next quolt_get_picture.
static int consume_pending_input(DecoderContext *const c) {
    if (output_is_pending(c, 0)) return 0;
    while (c->in.sz) {
        int res = quolt_parse_obus(c, &c->in, 0);
        if (res >= 0 && (res == 0 || (size_t)res > c->in.sz)) res = -EINVAL;
        if (res < 0) {
            quolt_data_unref_internal(&c->in);
        } else {
            c->in.sz -= (size_t)res;
            c->in.data += res;
            if (!c->in.sz) quolt_data_unref_internal(&c->in);
        }
        if (res < 0) return res;
        if (output_is_pending(c, 0)) return 0;
    }
    return 0;
}

// Waits for the frames in flight, oldest first, and returns the first
// picture or error one of them yields (several frame contexts only).
static int drain_picture(DecoderContext *const c, Picture *const out) {
    const unsigned n_fc = c->n_frame_contexts;
    TaskScheduler *const ts = &c->scheduler;
    int drained = 0;
    for (unsigned i = 0; i < n_fc; i++) {
        const unsigned next = c->next_delayed;
        FrameDecodeContext *const f = &c->frame_contexts[next];
        ThreadPicture *const out_delayed = &c->delayed_out[next];
        pthread_mutex_lock(&ts->lock);
        quolt_wait_frame_context(c, f);
        const int busy =
            out_delayed->p.data[0] || f->task_thread.error_word.load(std::memory_order_seq_cst);
        if (!busy && drained) {
            pthread_mutex_unlock(&ts->lock);
            break;
        }
        drained |= busy;
        c->next_delayed = (next + 1) % n_fc;
        quolt_settle_delayed_output(c, f, out_delayed);
        pthread_mutex_unlock(&ts->lock);

        // Entered with no cached error and no picture pending (see
        // quolt_get_picture): whatever is there now comes from this context.
        if (c->cached_error) {
            const int error = c->cached_error;
            c->cached_error = 0;
            return error;
        }
        if (output_is_pending(c, 0)) return deliver_output_picture(c, out);
    }
    if (output_is_pending(c, 1)) return deliver_output_picture(c, out);
    return -EAGAIN;
}

static int send_data(DecoderContext *const c, DataBuffer *const in) {
    if (in->data) c->drain = 0;
    if (c->in.data) return -EAGAIN;
    if (!in->data) {
        // Nothing to parse; the buffer is taken all the same, so its user
        // data is released here.
        quolt_data_unref_internal(in);
        return 0;
    }
    quolt_data_ref(&c->in, in);
    c->in_unit_started = 0;
    const int res = consume_pending_input(c);
    if (res < 0) return res;
    quolt_data_unref_internal(in);
    return 0;
}

QUOLT_API int quolt_send_data(DecoderContext *const c, DataBuffer *const in) {
    validate_input_or_ret(c != NULL, -EINVAL);
    validate_input_or_ret(in != NULL, -EINVAL);
    if (in->data) validate_input_or_ret(in->data == NULL || in->sz, -EINVAL);
    validate_input_or_ret(in->data != NULL || in->sz == 0, -EINVAL);
    int res;
    QUOLT_TRACE_CALL(c->traced, res = send_data(c, in));
    return res;
}

static int get_picture(DecoderContext *const c, Picture *const out) {
    const int drain = c->drain;
    c->drain = 1;

    int res = consume_pending_input(c);
    if (res < 0) return res;

    if (c->cached_error) {
        res = c->cached_error;
        c->cached_error = 0;
        return res;
    }
    // One frame context has no frames in flight: draining only releases
    // the held layer.
    if (output_is_pending(c, c->n_frame_contexts == 1 && drain))
        return deliver_output_picture(c, out);
    if (c->n_frame_contexts > 1 && drain) return drain_picture(c, out);
    return -EAGAIN;
}

QUOLT_API int quolt_get_picture(DecoderContext *const c, Picture *const out) {
    validate_input_or_ret(c != NULL, -EINVAL);
    validate_input_or_ret(out != NULL, -EINVAL);
    validate_input_or_ret(out->data[0] == NULL, -EINVAL);
    int res;
    QUOLT_TRACE_CALL(c->traced, res = get_picture(c, out));
    return res;
}

QUOLT_API int quolt_apply_grain(DecoderContext *const c, Picture *const out,
                                const Picture *const in) {
    validate_input_or_ret(c != NULL, -EINVAL);
    validate_input_or_ret(out != NULL, -EINVAL);
    validate_input_or_ret(in != NULL, -EINVAL);
    validate_input_or_ret(out->data[0] == NULL, -EINVAL);
    validate_input_or_ret(in->data[0] != NULL && in->buffer_ref != NULL, -EINVAL);
    validate_input_or_ret(in->frame_hdr != NULL, -EINVAL);
    validate_input_or_ret(in->bpc == 8 || in->bpc == 10 || in->bpc == 12, -EINVAL);

    if (!picture_has_grain(in)) {
        quolt_picture_ref(out, in);
        return 0;
    }
    validate_input_or_ret(quolt_grain_picture_is_valid(in), -EINVAL);
    int res;
    QUOLT_TRACE_CALL(c->traced, res = apply_film_grain_picture(c, out, in));
    return res;
}

// Release function of the wrapper around the caller's bytes: they stay the
// caller's.
static void keep_caller_bytes(const uint8_t *const data, void *const cookie) {
    (void)data;
    (void)cookie;
}

// Parses OBUs of `buf` on the instance until it holds a sequence header or
// the data ends: 0, or the error.
static int parse_first_sequence_header(DecoderContext *const c, DataBuffer *const buf) {
    while (buf->sz > 0 && !c->seq_hdr) {
        int res = quolt_parse_obus(c, buf, 1);
        if (res >= 0 && (res == 0 || (size_t)res > buf->sz)) res = -EINVAL;
        if (res < 0) return res;
        buf->sz -= (size_t)res;
        buf->data += res;
    }
    return 0;
}

QUOLT_API int quolt_parse_sequence_header(SequenceHeader *const out, const uint8_t *const ptr,
                                          const size_t sz) {
    validate_input_or_ret(out != NULL, -EINVAL);

    DecoderSettings s;
    quolt_default_settings(&s);
    s.n_threads = 1;
    s.log_sink.log_callback = nullptr;
    DecoderContext *c;
    int res = quolt_open(&c, &s);
    if (res < 0) return res;

    DataBuffer buf;
    memset(&buf, 0, sizeof(buf));
    quolt_data_props_set_defaults(&buf.props);
    if (ptr) {
        res = quolt_data_wrap_internal(&buf, ptr, sz, keep_caller_bytes, nullptr);
        if (res < 0) goto end;
    }
    // Parsing stops at the first sequence header: what follows it may be
    // anything (the rest of a file, container framing) and is not read.
    QUOLT_TRACE_CALL(c->traced, res = parse_first_sequence_header(c, &buf));
    if (res < 0) goto end;
    if (!c->seq_hdr) {
        res = -ENOENT;
    } else {
        memcpy(out, c->seq_hdr, sizeof(*out));
        res = 0;
    }
end:
    quolt_data_unref_internal(&buf);
    quolt_close(&c);
    return res;
}

QUOLT_API int quolt_get_event_flags(DecoderContext *const c, unsigned *const flags) {
    validate_input_or_ret(c != NULL, -EINVAL);
    validate_input_or_ret(flags != NULL, -EINVAL);
    *flags = c->event_flags;
    c->event_flags = 0;
    return 0;
}

QUOLT_API int quolt_get_decode_error_data_props(DecoderContext *const c, DataProps *const out) {
    validate_input_or_ret(c != NULL, -EINVAL);
    validate_input_or_ret(out != NULL, -EINVAL);
    quolt_data_props_unref_internal(out);
    *out = c->cached_error_props;
    quolt_data_props_set_defaults(&c->cached_error_props);
    return 0;
}

// ---- pictures and input data -----------------------------------------------

QUOLT_API void quolt_picture_unref(Picture *const p) { quolt_picture_unref_internal(p); }

QUOLT_API uint8_t *quolt_data_create(DataBuffer *const buf, const size_t sz) {
    return quolt_data_create_internal(buf, sz);
}

QUOLT_API int quolt_data_wrap(DataBuffer *const buf, const uint8_t *const ptr, const size_t sz,
                              void (*const free_callback)(const uint8_t *buf, void *cookie),
                              void *const cookie) {
    return quolt_data_wrap_internal(buf, ptr, sz, free_callback, cookie);
}

QUOLT_API int quolt_data_wrap_user_data(DataBuffer *const buf, const uint8_t *const user_data,
                                        void (*const free_callback)(const uint8_t *user_data,
                                                                    void *cookie),
                                        void *const cookie) {
    return quolt_data_wrap_user_data_internal(buf, user_data, free_callback, cookie);
}

QUOLT_API void quolt_data_unref(DataBuffer *const buf) { quolt_data_unref_internal(buf); }

QUOLT_API void quolt_data_props_unref(DataProps *const props) {
    quolt_data_props_unref_internal(props);
}
