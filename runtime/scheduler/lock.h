// Numbered locks with holder records, the lock registry and priority floors.
#pragma once

#include "runtime/scheduler/lthread.h"

#include <cstdint>

class LThread;

// A lock: a semaphore of count 1 with the record of who holds it. Names and
// files are constant texts (task names are literals that outlive their
// tasks), so they are kept by pointer.
class CSemaphore : public LSemaphore {
 public:
  CSemaphore() : LSemaphore(1) {}

  LThread* holder = nullptr;
  const char* holder_name = "";
  const char* lock_file = nullptr;
  std::int32_t lock_line = 0;
  std::uint32_t lock_time = 0;  // monotonic seconds of the take
  LThread* releaser = nullptr;
  const char* releaser_name = "";
  const char* release_file = nullptr;
  std::int32_t release_line = 0;
};
using D_SEM = CSemaphore;

// The handle all code uses.
struct SEM {
  D_SEM* lock;
  std::int32_t saved_priority;
};

D_SEM* _i_new_lock(SEM** out, int number, const char* file, int line);
D_SEM* xx_new_lock(int number, const char* file, int line);
void close_lock(SEM* handle);
void xx_close_lock(D_SEM* lock);
int lock_up_test(SEM* handle);

void _i_lock_task(SEM* handle, const char* file, int line);
void _i_unlock_task(SEM* handle, const char* label, const char* file, int line);
void _lock_task(D_SEM* lock, const char* file, int line);
void _unlock_task(D_SEM* lock, const char* label, const char* file, int line);
void _unlock_task_f(D_SEM* lock, int may_yield, const char* file, int line);

// A task that has run 4 ticks or more since it got the processor lets the
// other ready tasks in first. Every lock release does this; code that runs
// long without releasing a lock calls it at its own safe points.
void yield_if_running_long();

#define i_new_lock(out, number) _i_new_lock((out), (number), __FILE__, __LINE__)
#define i_lock_task(handle) _i_lock_task((handle), __FILE__, __LINE__)
#define i_unlock_task(handle, label) _i_unlock_task((handle), (label), __FILE__, __LINE__)

// Lock numbers of the runtime (labels for the lock monitor only).
enum : int {
  kLockNumberSleepTable = -20,
  kLockNumberDummy = -5,
  kLockNumberBlockPool = 0,
  kLockNumberTick = 4,
  kLockNumberMemory = 5,
  kLockNumberQueueForGc = 9,
  kLockNumberQueue = 10,
  kLockNumberUtils2 = 14,
  kLockNumberUtils = 15,
  kLockNumberThreadArea = 16,
  kLockNumberSthread = 230,
  kLockNumberMainSequence = 500,
  kLockNumberQueueForGcHigh = 910,
  kLockNumberQueueHigh = 920,
};

// Created by init_utils.
extern SEM* utils_lock;
extern SEM* utils_lock2;
extern SEM* dummy_lock;
void init_utils();

// Lock registry walk, for the monitor and tests: calls function for every
// registered lock with its number and creation site.
void for_each_registered_lock(void (*function)(D_SEM* lock, int number, const char* file, int line,
                                               void* argument),
                              void* argument);
