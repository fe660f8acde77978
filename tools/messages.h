// Messages of the decoding tool: every line it writes to standard error
// starts with "quolt: ". The progress line is shown only when it is enabled
// (standard error is a terminal, or --progress); a message that follows it
// starts on a line of its own, and a result printed to standard output (an
// MD5 line) or the summary erases it first, so none of them lands on it. The
// calls may come from several threads.
#pragma once

#include <cstdarg>

// An error or note: "quolt: <text>".
void tool_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// "quolt: warning: <text>".
void tool_warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Whether tool_progress writes anything (default: no).
void tool_progress_enable(bool on);
// The progress line, rewritten in place ("\rquolt: ..."), when enabled.
void tool_progress(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The summary: erases the progress line, then "quolt: <text>".
void tool_summary(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// One line of results on standard output ("<text>\n", flushed), after the
// progress line is erased. False when standard output could not be written.
bool tool_result(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The decoder's log callback: library messages with the tool's prefix.
void tool_log_callback(void *opaque, const char *format, va_list ap);
