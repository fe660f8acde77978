// A base module that calls the scheduler through a declaration of its own:
// the call check must reject it.
#include "mem.h"

int quolt_task_count();
int quolt_ref_count() { return quolt_task_count() + quolt_mem_count(); }
