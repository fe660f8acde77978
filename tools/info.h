// The decoding tool's --info report: what the container and the stream's
// first sequence header say, and the HDR metadata of the first temporal unit.
#pragma once

#include "input.h"

// Prints the report to standard output. 0, or 1 after printing why the
// stream could not be read.
int show_info(InputFile *in);
