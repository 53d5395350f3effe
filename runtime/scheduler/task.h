// Tasks: creation, identity and priorities (the interface all code uses
// instead of the thread class).
#pragma once

#include <cstdint>

class LThread;

using TID = LThread*;
using task_func = void (*)(void* argument);

// Makes a task of priority 0-5 that runs function(argument). The new task
// runs at the caller's next switch point, or at once when it outranks the
// caller. File and line are accepted for symmetry with locks; not kept.
int _create_task(task_func function, void* argument, int priority, const char* name,
                 const char* file, int line);
// Variadic, so that an argument built with braces passes through whole.
#define create_task(...) _create_task(__VA_ARGS__, __FILE__, __LINE__)

// The running task.
TID get_tid();
// Stores an 8-byte key for the running task: a first word with its top bit
// set, then the task id.
TID _get_tid(std::uint64_t* key);
// A task's key is the argument its function received.
#define GET_TKEY(argument) (argument)

// Priority of a task (null: the running one); 0 when nothing runs.
int get_pri(TID task);
void change_pri(TID task, int priority);
// Raises the running task to at least `priority`; returns the old one.
int push_pri(int priority);
// Sets the running task's priority to its current value; never switches.
void force_scheduling();

// Sleeps for whole seconds (0 only yields).
void sleep_sec(int seconds);
// 0 when a live task has that id, else -1.
int thread_exist(TID task);
// 1 for process id 0, else 0: other processes are not examined.
int check_pid(int pid);

// The runtime's bring-up: the lock registry, the thread-block pool, the
// sleep table and the lock monitor task.
void init_task();
// The lock monitor interval and threshold (seconds) can be shortened only by
// tests; the program uses 10 s.
extern int lock_monitor_threshold_sec;
