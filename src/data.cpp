// Input data buffers and their properties.
#include "data.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "log.h"

// Zeroing comes first because it also clears the user data reference; the timestamp and the offset
// are then set apart, as 0 is a real value for both. A caller that still owns the user data
// reference must save it before this call.
void quolt_data_props_set_defaults(quolt::DataProps *const props) {
    memset(props, 0, sizeof(*props));
    props->timestamp = INT64_MIN;
    props->offset = -1;
}

uint8_t *quolt_data_create_internal(quolt::DataBuffer *const buf, const size_t sz) {
    validate_input_or_ret(buf != NULL, nullptr);
    // Refused before anything is allocated, so buf stays untouched on this path, as it does when
    // the allocation fails.
    if (sz > SIZE_MAX / 2) return nullptr;
    quolt::RefObject *const ref = quolt_ref_create(sz);
    if (!ref) return nullptr;
    buf->ref = ref;
    buf->data = (const uint8_t *)ref->data;
    buf->sz = sz;
    quolt_data_props_set_defaults(&buf->props);
    buf->props.size = sz;
    return (uint8_t *)ref->data;
}

int quolt_data_wrap_internal(quolt::DataBuffer *const buf, const uint8_t *const ptr,
                             const size_t sz,
                             void (*const free_callback)(const uint8_t *data, void *cookie),
                             void *const cookie) {
    validate_input_or_ret(buf != NULL, -EINVAL);
    validate_input_or_ret(ptr != NULL, -EINVAL);
    validate_input_or_ret(free_callback != NULL, -EINVAL);
    quolt::RefObject *const ref = quolt_ref_wrap(ptr, free_callback, cookie);
    if (!ref) return -ENOMEM;
    // The fields are written once the reference exists, so an error return leaves buf as it was.
    buf->ref = ref;
    buf->data = ptr;
    buf->sz = sz;
    quolt_data_props_set_defaults(&buf->props);
    buf->props.size = sz;
    return 0;
}

int quolt_data_wrap_user_data_internal(quolt::DataBuffer *const buf, const uint8_t *const user_data,
                                       void (*const free_callback)(const uint8_t *user_data,
                                                                   void *cookie),
                                       void *const cookie) {
    // Unlike the data pointer in quolt_data_wrap_internal, user_data may be null here; the
    // callback may not.
    validate_input_or_ret(buf != NULL, -EINVAL);
    validate_input_or_ret(free_callback != NULL, -EINVAL);
    quolt::RefObject *const ref = quolt_ref_wrap(user_data, free_callback, cookie);
    if (!ref) return -ENOMEM;
    buf->props.user_data.ref = ref;
    buf->props.user_data.data = user_data;
    return 0;
}

void quolt_data_ref(quolt::DataBuffer *const dst, const quolt::DataBuffer *const src) {
    validate_input(dst != ((void *)0));
    validate_input(dst->data == ((void *)0));
    validate_input(src != ((void *)0));
    // References are taken before the struct copy. An empty source has no data reference and is
    // copied as it stands, with its properties.
    if (src->ref) {
        validate_input(src->data != ((void *)0));
        quolt_ref_inc(src->ref);
    }
    if (src->props.user_data.ref) quolt_ref_inc(src->props.user_data.ref);
    *dst = *src;
}

void quolt_data_props_copy(quolt::DataProps *const dst, const quolt::DataProps *const src) {
    // Take the new reference before dropping the old one: both may be the
    // same user data, held by nobody else.
    if (src->user_data.ref) quolt_ref_inc(src->user_data.ref);
    quolt::RefObject *old = dst->user_data.ref;
    *dst = *src;
    quolt_ref_dec(&old);
}

void quolt_data_props_unref_internal(quolt::DataProps *const props) {
    validate_input(props != ((void *)0));
    // The pointer is saved because the reset below zeroes the field, and the release comes last,
    // when props already holds its defaults.
    quolt::RefObject *user_ref = props->user_data.ref;
    quolt_data_props_set_defaults(props);
    quolt_ref_dec(&user_ref);
}

void quolt_data_unref_internal(quolt::DataBuffer *const buf) {
    validate_input(buf != ((void *)0));
    // Saved before the memset wipes it. Both references are dropped through pointers that are
    // still valid, and buf ends up empty, so a second call finds nothing to release.
    quolt::RefObject *user_ref = buf->props.user_data.ref;
    if (buf->ref) {
        validate_input(buf->data != ((void *)0));
        quolt_ref_dec(&buf->ref);
    }
    memset(buf, 0, sizeof(*buf));
    quolt_data_props_set_defaults(&buf->props);
    quolt_ref_dec(&user_ref);
}
