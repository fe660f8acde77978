// quolt: an AV1 video decoder library.
//
// The one public header: the settings, data, picture and header records, the
// error values, the QUOLT_ constants and the exported functions. Record types
// live in namespace quolt; the exported functions have C linkage.
#ifndef QUOLT_QUOLT_H
#define QUOLT_QUOLT_H

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if defined(QUOLT_BUILDING_LIBRARY)
#define QUOLT_API extern "C" __attribute__((visibility("default")))
#else
#define QUOLT_API extern "C"
#endif

namespace quolt {

// ---- sequence and frame header records begin ----
// ---- sequence and frame header records end ----

// ---- data, picture and settings records begin ----
// ---- data, picture and settings records end ----

} // namespace quolt

// ---- exported functions: version, settings, lifecycle, data, pictures, CPU begin ----
QUOLT_API void quolt_set_cpu_flags_mask(unsigned mask);
// ---- exported functions: version, settings, lifecycle, data, pictures, CPU end ----

// ---- exported functions: decoding begin ----
// ---- exported functions: decoding end ----

#endif // QUOLT_QUOLT_H
