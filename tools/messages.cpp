// Messages of the decoding tool.
#include "messages.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

namespace {

// Guards the progress state and keeps the lines of different threads whole.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
bool progress_enabled = false;
size_t progress_width = 0; // characters of the progress line on screen, 0: none

// Overwrites the progress line with blanks and returns to its start (lock
// held). Blanks rather than a terminal control sequence, as --progress may
// send the line to a file.
void erase_progress() {
    if (!progress_width) return;
    char blank[128];
    size_t n = progress_width < sizeof(blank) - 2 ? progress_width : sizeof(blank) - 2;
    blank[0] = '\r';
    memset(blank + 1, ' ', n);
    blank[n + 1] = '\r';
    fwrite(blank, 1, n + 2, stderr);
    progress_width = 0;
}

void vmessage(const char *prefix, const char *fmt, va_list ap) {
    pthread_mutex_lock(&lock);
    if (progress_width) {
        fputc('\n', stderr); // the progress line stays, the message goes below
        progress_width = 0;
    }
    fputs(prefix, stderr);
    vfprintf(stderr, fmt, ap);
    const size_t n = strlen(fmt);
    if (!n || fmt[n - 1] != '\n') fputc('\n', stderr);
    pthread_mutex_unlock(&lock);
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

void tool_progress_enable(const bool on) {
    pthread_mutex_lock(&lock);
    progress_enabled = on;
    pthread_mutex_unlock(&lock);
}

void tool_progress(const char *fmt, ...) {
    pthread_mutex_lock(&lock);
    if (progress_enabled) {
        char line[120];
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(line, sizeof(line), fmt, ap);
        va_end(ap);
        if (n > 0) {
            const size_t len = strlen(line);
            // A shorter line than the one shown leaves no characters of it.
            const size_t width = 7 + len;
            fprintf(stderr, "\rquolt: %s", line);
            for (size_t i = width; i < progress_width; i++) fputc(' ', stderr);
            progress_width = width > progress_width ? width : progress_width;
        }
    }
    pthread_mutex_unlock(&lock);
}

void tool_summary(const char *fmt, ...) {
    pthread_mutex_lock(&lock);
    erase_progress();
    fputs("quolt: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    pthread_mutex_unlock(&lock);
}

bool tool_result(const char *fmt, ...) {
    pthread_mutex_lock(&lock);
    erase_progress();
    va_list ap;
    va_start(ap, fmt);
    bool ok = vprintf(fmt, ap) >= 0;
    va_end(ap);
    ok = putchar('\n') != EOF && ok;
    ok = fflush(stdout) == 0 && ok;
    pthread_mutex_unlock(&lock);
    return ok;
}

void tool_log_callback(void *, const char *format, va_list ap) { vmessage("quolt: ", format, ap); }
