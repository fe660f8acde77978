// OBU stream parsing: OBU headers and sizes, the operating-point filter, the
// sequence header, frame headers, tile-group bookkeeping and metadata.
#pragma once

#include "quolt/quolt.h"

// Parses one OBU from the front of `in` and returns the number of bytes it
// used (OBU header, size field and payload), or a negated errno: EINVAL for
// corrupt or inconsistent data, ENOMEM, ERANGE for a frame over the size
// limit, or what frame submission returned. With `global` set only sequence
// headers, temporal delimiters and metadata are parsed; frame headers and
// tile groups are skipped.
int quolt_parse_obus(quolt::DecoderContext *c, const quolt::DataBuffer *in, int global);
