// Input data buffers and their properties (library side).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quolt/quolt.h"
#include "ref.h"

uint8_t *quolt_data_create_internal(quolt::DataBuffer *buf, size_t sz);
int quolt_data_wrap_internal(quolt::DataBuffer *buf, const uint8_t *ptr, size_t sz,
                             void (*free_callback)(const uint8_t *data, void *cookie),
                             void *cookie);
int quolt_data_wrap_user_data_internal(quolt::DataBuffer *buf, const uint8_t *user_data,
                                       void (*free_callback)(const uint8_t *user_data,
                                                             void *cookie),
                                       void *cookie);
// A copy of *src holding its own references; *dst must be empty.
void quolt_data_ref(quolt::DataBuffer *dst, const quolt::DataBuffer *src);
// Releases dst's user data, copies *src and takes a reference on its user data.
void quolt_data_props_copy(quolt::DataProps *dst, const quolt::DataProps *src);
// Stores the default properties without releasing anything.
void quolt_data_props_set_defaults(quolt::DataProps *props);
void quolt_data_props_unref_internal(quolt::DataProps *props);
void quolt_data_unref_internal(quolt::DataBuffer *buf);
