// Two base modules that call each other: the call check must reject the loop.
#pragma once

int quolt_mem_count();
int quolt_getbits_count();
