/*
 * A recursive lock over a runtime semaphore: the first acquisition raises the task's priority
 * before waiting, and the last unlock releases the semaphore and then restores the priority.
 */
#include "toolkit/vsemaphore.h"

#include "runtime/system/panic.h"

void (*VSemaphore::trace)(const VSemaphore*) = nullptr;

VSemaphore::VSemaphore() { _i_new_lock(&sem, kVObjectLockNumber, __FILE__, __LINE__); }

VSemaphore::~VSemaphore() {
  if (holder != nullptr) er_panic("~VSemaphore");
  close_lock(sem);
}

void VSemaphore::lock(const char* file, int line) {
  TID self = get_tid();
  // A free lock has a null holder, which a null task id must not match.
  if (holder == self && self != nullptr) {
    ++count;
    return;
  }
  int before = push_pri(5);
  _i_lock_task(sem, file, line);
  holder = self;
  saved_priority = before;
  if (trace != nullptr) trace(this);
}

void VSemaphore::unlock() {
  if (holder == nullptr) er_panic("unlock unlock lock");
  if (count > 0 && holder == get_tid()) {
    --count;
    return;
  }
  // Read before the release, after which the next holder may overwrite it.
  int restore = saved_priority;
  holder = nullptr;
  count = 0;
  _i_unlock_task(sem, "VSemaphore", __FILE__, __LINE__);
  change_pri(nullptr, restore);
}

int VSemaphore::is_locked() const {
  if (holder == nullptr) return 0;
  return holder == get_tid() ? 1 : -1;
}
