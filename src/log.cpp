// Diagnostics to the caller's logger; argument-check reports.
#include "log.h"

#include <unistd.h>

#include "internal.h"

// Receives the format unexpanded with its argument list, so a replacement callback must do the
// printf-style formatting itself.
void quolt_log_default_callback(void *const opaque, const char *const format, va_list ap) {
    (void)opaque;
    vfprintf(stderr, format, ap);
}

void quolt_log(quolt::DecoderContext *const c, const char *const format, ...) {
    validate_input(c != ((void *)0));
    // A null callback silences the instance, as quolt_parse_sequence_header does for its temporary
    // decoder.
    if (!c->log_sink.log_callback) return;
    va_list ap;
    va_start(ap, format);
    c->log_sink.log_callback(c->log_sink.opaque, format, ap);
    va_end(ap);
}

// Has no decoder to log through, so setting log_callback to null does not silence it.
void quolt_validation_failed(const char *const condition, const char *const function) {
    fprintf(stderr, "Input validation check '%s' failed in %s!\n", condition, function);
}

int quolt_num_logical_processors(quolt::DecoderContext *const c) {
    (void)c;
    // sysconf returns -1 on failure, which quolt_decide_thread_counts clamps to one worker.
    return (int)sysconf(_SC_NPROCESSORS_ONLN);
}
