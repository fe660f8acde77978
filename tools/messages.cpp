// Messages of the decoding tool.
#include "messages.h"

#include <cstdio>
#include <cstring>

namespace {

bool progress_open = false;

void vmessage(const char *prefix, const char *fmt, va_list ap) {
    if (progress_open) {
        fputc('\n', stderr);
        progress_open = false;
    }
    fputs(prefix, stderr);
    vfprintf(stderr, fmt, ap);
    const size_t n = strlen(fmt);
    if (!n || fmt[n - 1] != '\n') fputc('\n', stderr);
}

} // namespace

void tool_message(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmessage("quolt: ", fmt, ap);
    va_end(ap);
}

void tool_warning(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmessage("quolt: warning: ", fmt, ap);
    va_end(ap);
}

void tool_progress(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("\rquolt: ", stderr);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    progress_open = true;
}

bool tool_progress_shown() {
    const bool shown = progress_open;
    progress_open = false;
    return shown;
}

void tool_log_callback(void *, const char *format, va_list ap) { vmessage("quolt: ", format, ap); }
