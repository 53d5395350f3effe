// The lock monitor task and the state texts it prints.
#pragma once

#include "runtime/scheduler/lock.h"

#include <cstdint>

// Installed by higher layers to report their own locks; receives the
// monitor's reported-anything flag, which it prints "LOCK INFO ====" for
// and sets when it reports first.
extern void (*upper_layer_lock_tracer)(int* reported);

const char* thread_state_2_string(LThread* task);
void semaphore_info(D_SEM* lock);
// 0 when a lock taken at `lock_time` is to be reported in this pass.
int debug_th_timeout_check(std::uint32_t lock_time);
// One pass of the monitor (the task runs it once a second).
void see_lock_pass();
void see_lock_task(void* argument);
