// Pictures: the built-in pooled allocator, allocation through the caller's
// allocator, and sharing and releasing of pictures.
#include "picture.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "data.h"
#include "frame_types.h"
#include "internal.h"
#include "log.h"
#include "mem.h"

// The plane holder: user pointer of a picture's buffer_ref. Its release drops
// the plane references it then holds. Extra bytes (the progress words of a
// frame-threaded picture) follow the record.
struct alignas(8) PlaneHolder {
    // With chroma, the three slots start out on one shared storage reference, and
    // quolt_picture_share_plane can later repoint a single slot. A monochrome picture fills slot 0
    // and leaves the others null.
    quolt::RefObject *plane_ref[3];
    // Kept here because the release callback receives this record and not the picture, yet must
    // know how many slots to drop.
    int chroma_layout;
};

// The allocator holder: user pointer of the first plane reference. Its
// release hands the picture, as the allocator filled it, back.
struct AllocatorHolder {
    // Held by value, so the storage goes back through the callbacks that produced it.
    // quolt_picture_alloc_copy also reads it to allocate a matching picture.
    quolt::PictureAllocator allocator;
    quolt::Picture pic;
};

// Padding plus one PoolBufferTrailer comes to 64 bytes. The subtraction is unsigned, so the
// trailer must not grow past 64 bytes.
size_t quolt_default_picture_padding(void) { return 64 - sizeof(PoolBufferTrailer); }

// Lays the planes out back to back in one pool buffer: Y, then U, then V. For 1920x1080 8-bit
// 4:2:0 the size is aligned to 1920x1152, the strides are 1920 and 960, and the planes take
// 2211840 + 2 * 552960 = 3317760 bytes before padding.
int quolt_default_picture_alloc(quolt::Picture *const p, void *const opaque) {
    MemPool *const pool = (MemPool *)opaque;
    const int hbd = p->bpc > 8;
    // Rounds up to a multiple of 128: 1080 + 127 = 1207, and clearing the low seven bits gives
    // 1152.
    const size_t aligned_w = ((size_t)p->width + 127) & ~(size_t)127;
    const size_t aligned_h = ((size_t)p->height + 127) & ~(size_t)127;
    const int has_chroma = p->chroma_layout != QUOLT_CHROMA_LAYOUT_400;
    const int ss_ver = p->chroma_layout == QUOLT_CHROMA_LAYOUT_420;
    // This is also 1 for monochrome, which does no harm because uv_stride is then forced to 0.
    const int ss_hor = p->chroma_layout != QUOLT_CHROMA_LAYOUT_444;
    ptrdiff_t y_stride = (ptrdiff_t)(aligned_w << hbd);
    // Derived before the luma stride is adjusted, so the two are corrected independently: an
    // aligned 8-bit 4:2:0 width of 2048 gives 2112 and 1088, while 1024 gives 1088 and 512.
    ptrdiff_t uv_stride = has_chroma ? y_stride >> ss_hor : 0;
    // Strides that are multiples of 1024 make rows alias in the cache.
    if (!(y_stride & 1023)) y_stride += 64;
    // The test for nonzero matters: 0 also passes the mask check, and a monochrome picture would
    // otherwise get a chroma stride of 64 and pay for planes it lacks.
    if (uv_stride && !(uv_stride & 1023)) uv_stride += 64;
    // Computed in 64 bits: on a 32-bit target the sum must not wrap.
    const uint64_t y_sz = (uint64_t)y_stride * aligned_h;
    const uint64_t uv_sz = (uint64_t)uv_stride * (aligned_h >> ss_ver);
    const uint64_t total = y_sz + 2 * uv_sz + quolt_default_picture_padding();
    // Must come before the cast to size_t below, which on a 32-bit target would cut a large total
    // down to a small, wrong request.
    if (total > SIZE_MAX / 2) return -ENOMEM;
    PoolBufferTrailer *const buf = quolt_mem_pool_pop(pool, (size_t)total);
    if (!buf) return -ENOMEM;
    uint8_t *const data = (uint8_t *)buf->data;
    // The release callback finds the pool buffer through this handle, so it has to survive in the
    // copy of the picture that is handed back.
    p->alloc_handle = buf;
    p->data[0] = data;
    p->data[1] = has_chroma ? data + (size_t)y_sz : nullptr;
    p->data[2] = has_chroma ? data + (size_t)(y_sz + uv_sz) : nullptr;
    p->stride[0] = y_stride;
    p->stride[1] = uv_stride;
    return 0;
}

// The opaque pointer must be the same pool that the allocation popped from.
void quolt_default_picture_release(quolt::Picture *const p, void *const opaque) {
    quolt_mem_pool_push((MemPool *)opaque, (PoolBufferTrailer *)p->alloc_handle);
}

// Runs when the last reference to a picture's buffer_ref goes. The pixel storage may outlive it if
// another picture shares one of the planes.
static void free_plane_holder(const uint8_t *const data, void *const user_data) {
    (void)data;
    PlaneHolder *const holder = (PlaneHolder *)user_data;
    quolt_ref_dec(&holder->plane_ref[0]);
    if (holder->chroma_layout != QUOLT_CHROMA_LAYOUT_400) {
        quolt_ref_dec(&holder->plane_ref[1]);
        quolt_ref_dec(&holder->plane_ref[2]);
    }
    quolt_free(holder);
}

// Runs once no plane slot of any picture refers to the storage, which can be well after the
// picture that allocated it is gone. That is why the callback gets the saved copy.
static void free_allocator_holder(const uint8_t *const data, void *const user_data) {
    (void)data;
    AllocatorHolder *const holder = (AllocatorHolder *)user_data;
    holder->allocator.release_picture_callback(&holder->pic, holder->allocator.opaque);
    quolt_free(holder);
}

// After a failure past the allocation callback the planes have been handed
// back: the record keeps none of them.
static void clear_failed_picture(quolt::Picture *const p) {
    // The wipe covers props as well, so the defaults have to be set after it.
    memset(p, 0, sizeof(*p));
    quolt_data_props_set_defaults(&p->props);
}

// Builds the ownership chain: buffer_ref owns the PlaneHolder, its slots own the storage
// reference, and that owns the AllocatorHolder that calls the release callback. Returns 0 or a
// negative value. On success the picture takes its own reference to each header passed with one;
// on failure the caller's counts are unchanged.
static int allocate_picture_buffers(quolt::DecoderContext *const c, quolt::Picture *const p,
                                    const int w, const int h, quolt::SequenceHeader *const seq_hdr,
                                    quolt::RefObject *const seq_hdr_ref,
                                    quolt::FrameHeader *const frame_hdr,
                                    quolt::RefObject *const frame_hdr_ref, const int bpc,
                                    const quolt::PictureAllocator *const allocator,
                                    const size_t extra, void **const extra_ptr) {
    // Overwriting a filled picture would lose its references, so it is refused and left untouched.
    if (p->data[0]) {
        quolt_log(c, "Picture already allocated!\n");
        return -1;
    }
    // Allocated ahead of the callback, so running out of memory here leaves no planes to hand
    // back.
    PlaneHolder *const holder = (PlaneHolder *)quolt_malloc(sizeof(PlaneHolder) + extra);
    if (!holder) return -ENOMEM;

    // The callback reads size, layout and bit depth from the picture, so these fields must be set
    // before it is called.
    p->width = w;
    p->height = h;
    p->seq_hdr = seq_hdr;
    p->frame_hdr = frame_hdr;
    p->chroma_layout = seq_hdr->chroma_layout;
    p->bpc = bpc;
    quolt_data_props_set_defaults(&p->props);
    const int res = allocator->alloc_picture_callback(p, allocator->opaque);
    // The release callback is not called after a failed allocation, so an allocator must undo its
    // own partial work before returning a negative value.
    if (res < 0) {
        quolt_free(holder);
        clear_failed_picture(p);
        return res;
    }

    holder->chroma_layout = p->chroma_layout;
    // The memory from quolt_malloc is not relied on to be zero, and the release callback reads
    // these slots if a later step fails.
    holder->plane_ref[0] = holder->plane_ref[1] = holder->plane_ref[2] = nullptr;
    p->buffer_ref = quolt_ref_wrap((const uint8_t *)p->data[0], free_plane_holder, holder);
    if (!p->buffer_ref) {
        // No reference owns the holder yet, so it is freed by hand. The planes go back before the
        // picture is cleared, because the allocator needs the fields it filled in.
        allocator->release_picture_callback(p, allocator->opaque);
        quolt_free(holder);
        clear_failed_picture(p);
        quolt_log(c, "Failed to wrap picture: %s\n", strerror(errno));
        return -ENOMEM;
    }

    AllocatorHolder *const ah = (AllocatorHolder *)quolt_malloc(sizeof(AllocatorHolder));
    if (!ah) {
        // The plane holder's release drops no plane reference yet.
        quolt_ref_dec(&p->buffer_ref);
        // Dropping buffer_ref freed the holder, but the storage is not linked to it yet and must
        // be returned directly.
        allocator->release_picture_callback(p, allocator->opaque);
        clear_failed_picture(p);
        return -ENOMEM;
    }
    ah->allocator = *allocator;
    // Taken before the header references are attached, so the copy carries no counts of its own
    // and its release drops none.
    ah->pic = *p;
    holder->plane_ref[0] = quolt_ref_wrap((const uint8_t *)p->data[0], free_allocator_holder, ah);
    if (!holder->plane_ref[0]) {
        quolt_ref_dec(&p->buffer_ref);
        allocator->release_picture_callback(p, allocator->opaque);
        quolt_free(ah);
        clear_failed_picture(p);
        quolt_log(c, "Failed to wrap picture plane: %s\n", strerror(errno));
        return -ENOMEM;
    }
    if (p->chroma_layout != QUOLT_CHROMA_LAYOUT_400) {
        // One allocation backs three planes, so its count goes from 1 to 3, matching the three
        // drops in free_plane_holder.
        holder->plane_ref[1] = holder->plane_ref[2] = holder->plane_ref[0];
        quolt_ref_inc(holder->plane_ref[0]);
        quolt_ref_inc(holder->plane_ref[0]);
    }

    // Header references are taken after the last failure exit. Any earlier, clear_failed_picture
    // would wipe the pointers without dropping the counts.
    p->seq_hdr_ref = seq_hdr_ref;
    if (seq_hdr_ref) quolt_ref_inc(seq_hdr_ref);
    p->frame_hdr_ref = frame_hdr_ref;
    if (frame_hdr_ref) quolt_ref_inc(frame_hdr_ref);

    // The extra bytes share the holder's allocation and so live exactly as long as buffer_ref's
    // target. The record's 8-byte alignment keeps its size a multiple of 8, which keeps the tail
    // aligned too.
    if (extra && extra_ptr) *extra_ptr = (uint8_t *)holder + sizeof(PlaneHolder);
    return 0;
}

// Counts the new reference before dropping the old one: if both are the same object with a count
// of 1, the reverse order would free it. A null ref just empties the slot.
static void replace_ref(quolt::RefObject **const slot, quolt::RefObject *const ref) {
    if (ref) quolt_ref_inc(ref);
    quolt_ref_dec(slot);
    *slot = ref;
}

// The raw pointers are views into objects kept alive by the matching references, so each pair must
// be passed together. The caller keeps its own references.
void quolt_picture_copy_props(quolt::Picture *const p,
                              quolt::ContentLightLevel *const content_light,
                              quolt::RefObject *const content_light_ref,
                              quolt::MasteringDisplay *const mastering_display,
                              quolt::RefObject *const mastering_display_ref,
                              quolt::ItuT35Entry *const itut_t35,
                              quolt::RefObject *const itut_t35_ref, const size_t n_itut_t35,
                              const quolt::DataProps *const props) {
    quolt_data_props_copy(&p->props, props);
    replace_ref(&p->content_light_ref, content_light_ref);
    p->content_light = content_light;
    replace_ref(&p->mastering_display_ref, mastering_display_ref);
    p->mastering_display = mastering_display;
    replace_ref(&p->itut_t35_ref, itut_t35_ref);
    p->itut_t35 = itut_t35;
    p->n_itut_t35 = n_itut_t35;
}

void quolt_picture_attach_metadata(quolt::DecoderContext *const c, quolt::Picture *const p,
                                   const quolt::DataProps *const props) {
    quolt_picture_copy_props(p, c->content_light, c->content_light_ref, c->mastering_display,
                             c->mastering_display_ref, c->itut_t35, c->itut_t35_ref,
                             c->n_itut_t35, props);
    quolt_ref_dec(&c->itut_t35_ref);
    c->itut_t35 = nullptr;
    c->n_itut_t35 = 0;
}

int quolt_thread_picture_alloc(quolt::DecoderContext *const c, FrameDecodeContext *const f,
                               const int bpc) {
    ThreadPicture *const p = &f->upscaled_pic;
    // With a single frame context there are no progress words, and progress stays null.
    const int have_frame_mt = c->n_frame_contexts > 1;
    void *extra = nullptr;
    const int res = allocate_picture_buffers(
        c, &p->p, f->frame_hdr->frame_width[1], f->frame_hdr->frame_height, f->seq_hdr,
        f->seq_hdr_ref, f->frame_hdr, f->frame_hdr_ref, bpc, &c->allocator,
        have_frame_mt ? 2 * sizeof(std::atomic<unsigned>) : 0, &extra);
    // Returning here leaves the T.35 entries and pending flags in the context for a later picture.
    if (res) return res;

    quolt_picture_attach_metadata(c, &p->p,
                                  f->n_tile_groups > 0 ? &f->tile_groups[0].data.props : &c->in.props);

    // The events and the start of a temporal unit reach the next picture
    // that is actually output: a frame that is not shown must not take the
    // unit's start from the shown frame after it, or the layer held from the
    // previous unit would be taken for a lower layer of this one.
    const unsigned flags_mask =
        (f->frame_hdr->show_frame || c->output_hidden_frames)
            ? 0
            : (PICTURE_FLAG_NEW_SEQUENCE | PICTURE_FLAG_NEW_OP_PARAMS_INFO |
               PICTURE_FLAG_NEW_TEMPORAL_UNIT);
    // The picture gets every pending flag, even when hidden. If a new sequence is pending, a
    // hidden frame records the flag and leaves it pending; the next shown frame records it again
    // and clears it.
    p->event_bits = c->pending_frame_flags;
    c->pending_frame_flags &= flags_mask;

    p->visible = f->frame_hdr->show_frame;
    p->showable = f->frame_hdr->showable_frame;
    if (have_frame_mt) {
        std::atomic<unsigned> *const progress = (std::atomic<unsigned> *)extra;
        // The tail is raw memory, so the atomics are constructed in place, both starting at 0.
        // They are released with the holder, without a destructor call.
        new (&progress[0]) std::atomic<unsigned>(0);
        new (&progress[1]) std::atomic<unsigned>(0);
        p->progress = progress;
    } else {
        p->progress = nullptr;
    }
    return 0;
}

// Allocates a picture of width w with the height, depth, headers and metadata of src; the pixels
// are not copied. The allocator comes from the storage behind plane 0 of src, so src must have
// been filled by allocate_picture_buffers and must stay referenced during the call.
int quolt_picture_alloc_copy(quolt::DecoderContext *const c, quolt::Picture *const dst, const int w,
                             const quolt::Picture *const src) {
    const PlaneHolder *const holder = (const PlaneHolder *)src->buffer_ref->user_data;
    const AllocatorHolder *const ah = (const AllocatorHolder *)holder->plane_ref[0]->user_data;
    const int res = allocate_picture_buffers(c, dst, w, src->height, src->seq_hdr,
                                             src->seq_hdr_ref, src->frame_hdr, src->frame_hdr_ref,
                                             src->bpc, &ah->allocator, 0, nullptr);
    if (res) return res;
    quolt_picture_copy_props(dst, src->content_light, src->content_light_ref,
                             src->mastering_display, src->mastering_display_ref, src->itut_t35,
                             src->itut_t35_ref, src->n_itut_t35, &src->props);
    return 0;
}

// Takes one count for each reference the struct holds, then copies the struct. The list must match
// the one in quolt_picture_unref_internal. dst must be empty, since its old references would be
// overwritten; an empty src is accepted.
void quolt_picture_ref(quolt::Picture *const dst, const quolt::Picture *const src) {
    validate_input(dst != ((void *)0));
    validate_input(dst->data[0] == ((void *)0));
    validate_input(src != ((void *)0));
    if (src->buffer_ref) {
        validate_input(src->data[0] != ((void *)0));
        quolt_ref_inc(src->buffer_ref);
    }
    if (src->frame_hdr_ref) quolt_ref_inc(src->frame_hdr_ref);
    if (src->seq_hdr_ref) quolt_ref_inc(src->seq_hdr_ref);
    if (src->props.user_data.ref) quolt_ref_inc(src->props.user_data.ref);
    if (src->content_light_ref) quolt_ref_inc(src->content_light_ref);
    if (src->mastering_display_ref) quolt_ref_inc(src->mastering_display_ref);
    if (src->itut_t35_ref) quolt_ref_inc(src->itut_t35_ref);
    *dst = *src;
}

// Makes one plane of dst use the storage of src. On a fresh 4:2:0 pair, the count of src's storage
// goes from 3 to 4 and dst's from 3 to 2. The stride of dst is not changed, so it must suit the
// shared plane. The holder is common to all references to dst's buffer but only this data pointer
// moves, so share planes before referencing dst elsewhere.
void quolt_picture_share_plane(quolt::Picture *const dst, const quolt::Picture *const src,
                               const int plane) {
    PlaneHolder *const dh = (PlaneHolder *)dst->buffer_ref->user_data;
    const PlaneHolder *const sh = (const PlaneHolder *)src->buffer_ref->user_data;
    quolt::RefObject *const storage = sh->plane_ref[plane];
    // Counted before the old slot is dropped, so sharing a plane that is already shared cannot
    // free it.
    quolt_ref_inc(storage);
    quolt_ref_dec(&dh->plane_ref[plane]);
    dh->plane_ref[plane] = storage;
    dst->data[plane] = src->data[plane];
}

// Ownership passes over without touching a count, which is why src has to be wiped: two live
// copies would drop the same references twice.
void quolt_picture_move_ref(quolt::Picture *const dst, quolt::Picture *const src) {
    validate_input(dst != ((void *)0));
    validate_input(dst->data[0] == ((void *)0));
    validate_input(src != ((void *)0));
    if (src->buffer_ref) validate_input(src->data[0] != ((void *)0));
    *dst = *src;
    memset(src, 0, sizeof(*src));
}

void quolt_picture_unref_internal(quolt::Picture *const p) {
    validate_input(p != ((void *)0));
    if (p->buffer_ref) {
        validate_input(p->data[0] != ((void *)0));
        quolt_ref_dec(&p->buffer_ref);
    }
    quolt_ref_dec(&p->seq_hdr_ref);
    quolt_ref_dec(&p->frame_hdr_ref);
    quolt_ref_dec(&p->props.user_data.ref);
    quolt_ref_dec(&p->content_light_ref);
    quolt_ref_dec(&p->mastering_display_ref);
    quolt_ref_dec(&p->itut_t35_ref);
    // Clears the raw header, metadata and plane pointers, whose targets may just have been freed,
    // and makes the picture acceptable as a dst again.
    memset(p, 0, sizeof(*p));
    quolt_data_props_set_defaults(&p->props);
}

// Thread forms. The checks name the plain operations, whose conditions they
// share.
// The checks of ref and move_ref on their thread forms, reported under the
// plain operation's name `fn`: false (after the report) when one fails.
static bool thread_ref_args_valid(const ThreadPicture *const dst, const ThreadPicture *const src,
                                  const char *const fn) {
    const char *failed = nullptr;
    // The order matters: dst is tested before it is dereferenced, and the first failure ends the
    // chain.
    if (!dst) failed = "dst != ((void *)0)";
    else if (dst->p.data[0]) failed = "dst->data[0] == ((void *)0)";
    else if (!src) failed = "src != ((void *)0)";
    else if (src->p.buffer_ref && !src->p.data[0]) failed = "src->data[0] != ((void *)0)";
    if (failed) quolt_validation_failed(failed, fn);
    return !failed;
}

void quolt_thread_picture_ref(ThreadPicture *const dst, const ThreadPicture *const src) {
    // Checked here as well because the plain call returns nothing, and the fields below would be
    // copied even if it had refused.
    if (!thread_ref_args_valid(dst, src, "quolt_picture_ref")) return;
    quolt_picture_ref(&dst->p, &src->p);
    dst->visible = src->visible;
    dst->showable = src->showable;
    // Shared and not counted: the progress words sit behind the PlaneHolder, which the reference
    // just taken keeps alive.
    dst->progress = src->progress;
    dst->event_bits = src->event_bits;
}

void quolt_thread_picture_move_ref(ThreadPicture *const dst, ThreadPicture *const src) {
    if (!thread_ref_args_valid(dst, src, "quolt_picture_move_ref")) return;
    memcpy((void *)dst, (const void *)src, sizeof(*dst));
    memset((void *)src, 0, sizeof(*src));
}

void quolt_thread_picture_unref(ThreadPicture *const p) {
    quolt_picture_unref_internal(&p->p);
    // The words may have been freed along with the holder.
    p->progress = nullptr;
}

unsigned quolt_picture_get_event_flags(const ThreadPicture *const p) {
    // The temporal unit flag can be set in event_bits too, but it is masked out of the result.
    return p->event_bits & (PICTURE_FLAG_NEW_SEQUENCE | PICTURE_FLAG_NEW_OP_PARAMS_INFO);
}

void quolt_picture_free_itut_t35(const uint8_t *const data, void *const user_data) {
    (void)data;
    ItuT35Holder *const holder = (ItuT35Holder *)user_data;
    // Payloads are separate allocations reached through the entries array, so they go first, then
    // the array, then the holder. With n at 0 the loop frees nothing.
    for (size_t i = 0; i < holder->n; i++) quolt_free(holder->entries[i].payload);
    quolt_free(holder->entries);
    quolt_free(holder);
}
