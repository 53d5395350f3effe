// The per-object lock: recursive for its holder, which runs at priority 5
// or more while it holds it.
#pragma once

#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/task.h"

#include <cstdint>

constexpr int kVObjectLockNumber = 30;

class VSemaphore {
 public:
  VSemaphore();
  ~VSemaphore();
  VSemaphore(const VSemaphore&) = delete;
  VSemaphore& operator=(const VSemaphore&) = delete;

  void lock(const char* file, int line);
  void unlock();
  // 1 held by the calling task, -1 by another task, 0 free.
  int is_locked() const;

  // Called at each first acquisition, for lock-order diagnostics.
  static void (*trace)(const VSemaphore* taken);

  SEM* sem = nullptr;
  std::int32_t count = 0;  // extra acquisitions by the holder
  TID holder = nullptr;
  std::int32_t saved_priority = 0;
};
