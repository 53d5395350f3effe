// Sleeping on wait channels (any address) and waking every sleeper.
#pragma once

#include "runtime/scheduler/lock.h"

// Registers the running task on `channel`, releases `lock` (may be null)
// and sleeps until the channel is woken. The lock is not taken again.
void _i_sleep_task(const void* channel, SEM* lock, const char* file, int line);
void _sleep_task(const void* channel, D_SEM* lock, const char* file, int line);
// Wakes every task sleeping on `channel`; nothing is remembered when none.
void _wakeup_task(const void* channel, const char* file, int line);

#define i_sleep_task(channel, lock) _i_sleep_task((channel), (lock), __FILE__, __LINE__)
#define wakeup_task(channel) _wakeup_task((channel), __FILE__, __LINE__)

// The fixed pool of sleep records.
void init_thread_block();
int thread_blocks_in_use();
void sw_init();
