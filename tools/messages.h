// Messages of the decoding tool: every line it writes to standard error
// starts with "quolt: ", and a message that follows the progress line starts
// on a line of its own.
#pragma once

#include <cstdarg>

// An error or note: "quolt: <text>".
void tool_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// "quolt: warning: <text>".
void tool_warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The progress line, rewritten in place ("\rquolt: ..."); the next message
// ends it first.
void tool_progress(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Ends the progress line if one is shown; the summary line then takes its place.
bool tool_progress_shown();
// The decoder's log callback: library messages with the tool's prefix.
void tool_log_callback(void *opaque, const char *format, va_list ap);
