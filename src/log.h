// Diagnostics to the caller's logger, and argument-check reports.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "quolt/quolt.h"

// Formats a message for the instance's log callback (nothing when it is
// null). Messages are single lines ending in a newline.
void quolt_log(quolt::DecoderContext *c, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// The default log callback: the message goes to the standard error stream.
void quolt_log_default_callback(void *opaque, const char *format, va_list ap);
// Number of online processors (`c` is not used).
int quolt_num_logical_processors(quolt::DecoderContext *c);

// Reports a failed argument check on the standard error stream.
void quolt_validation_failed(const char *condition, const char *function);

// Argument checks: on failure report the condition text and the enclosing
// function, then return `ret` (or nothing).
#define validate_input_or_ret(x, ret)                                                  \
    do {                                                                               \
        if (!(x)) {                                                                    \
            quolt_validation_failed(#x, __func__);                                     \
            return ret;                                                                \
        }                                                                              \
    } while (0)
#define validate_input(x) validate_input_or_ret(x, )
