/*
 * One half of a call cycle: it calls the function that calls it.
 */
#include "mem.h"

int quolt_getbits_count() { return quolt_mem_count() > 0; }
