/*
 * The other half of the cycle, calling straight back into getbits.cpp's function.
 */
#include "mem.h"

int quolt_mem_count() { return quolt_getbits_count() + 1; }
