// A base module that includes the scheduler: the layering check must reject it.
#pragma once

#include "thread_task.h"
