// Numbered locks: takes and releases with holder records, and the registry
// the lock monitor walks.
#include "runtime/scheduler/lock.h"

#include "platform/clock.h"
#include "runtime/system/panic.h"
#include "runtime/scheduler/task.h"


namespace {

// Creates, takes, releases and closes locks, and links each one into a hash table keyed by its
// address so that all can be walked. The handle calls wrap the bare ones: _i_lock_task pushes the
// priority and then takes the lock, and _i_unlock_task releases it and then restores the priority.
// Takes and releases write their record into the lock itself.
struct RegistryEntry {
  D_SEM* lock;
  int number;
  const char* file;
  int line;
  RegistryEntry* next;
};

constexpr int kRegistryBuckets = 129;
RegistryEntry* g_registry[kRegistryBuckets];

int bucket_of(const D_SEM* lock) {
  return static_cast<int>(reinterpret_cast<std::uintptr_t>(lock) % kRegistryBuckets);
}


}  // namespace

D_SEM* xx_new_lock(int number, const char* file, int line) {
  auto* lock = new D_SEM();
  int b = bucket_of(lock);
  g_registry[b] = new RegistryEntry{lock, number, file, line, g_registry[b]};
  return lock;
}

D_SEM* _i_new_lock(SEM** out, int number, const char* file, int line) {
  auto* handle = new SEM{nullptr, 0};
  handle->lock = xx_new_lock(number, file, line);
  *out = handle;
  return handle->lock;
}

// Unlinks the registry entry before deleting the lock, so that a later walk can't reach freed
// memory. Null is ignored.
void xx_close_lock(D_SEM* lock) {
  if (lock == nullptr) return;
  RegistryEntry** link = &g_registry[bucket_of(lock)];
  while (*link != nullptr) {
    if ((*link)->lock == lock) {
      RegistryEntry* gone = *link;
      *link = gone->next;
      delete gone;
      break;
    }
    link = &(*link)->next;
  }
  delete lock;  // waiters are released with 28020
}

void close_lock(SEM* handle) {
  if (handle == nullptr) return;
  xx_close_lock(handle->lock);
  delete handle;
}

int lock_up_test(SEM* handle) { return handle != nullptr ? 1 : 0; }

// The next entry is read after function returns, so function must not close the lock it is given.
void for_each_registered_lock(void (*function)(D_SEM*, int, const char*, int, void*), void* argument) {
  for (RegistryEntry* bucket : g_registry)
    for (RegistryEntry* e = bucket; e != nullptr; e = e->next) function(e->lock, e->number, e->file, e->line, argument);
}

void _lock_task(D_SEM* lock, const char* file, int line) {
  LThread* self = LThread::GetCurrentThread();
  if (self != nullptr) self->NoteSite(file, line);
  // Waits when the lock can't be taken at once. The record is written after this, when the
  // previous holder is done with it.
  if (!lock->TakeFree() && lock->Wait(thread_WaitForever) != 0) er_panic("lock_task");
  lock->holder = self;
  lock->holder_name = self != nullptr ? self->mName : "";
  lock->lock_file = file;
  lock->lock_line = line;
  lock->lock_time = platform::mono_seconds();
}

void yield_if_running_long() {
  LThread* self = LThread::GetCurrentThread();
  // Swapped in at tick 100, a task goes on at 103 (difference 3) and yields at 104.
  if (self != nullptr && platform::tick_count() - self->mSwapInTick > 3) {
    // Cleared however the yield returns (a pending error throws from it).
    struct ran_long_mark {
      LThread* task;
      ~ran_long_mark() { task->mRanLong = false; }
    } mark{self};
    self->mRanLong = true;
    LThread::Yield();
  }
}

void _unlock_task_f(D_SEM* lock, int may_yield, const char* file, int line) {
  LThread* self = LThread::GetCurrentThread();
  // Cleared before the release, because afterwards another task may hold the lock and have written
  // its own record.
  lock->holder = nullptr;
  lock->lock_file = nullptr;
  lock->releaser = self;
  lock->releaser_name = self != nullptr ? self->mName : "";
  lock->release_file = file;
  lock->release_line = line;
  // A release nobody waits for is only the count given back; a task that
  // may yield still checks how long it has run.
  if (lock->GiveBackUnwaited()) {
    if (may_yield) yield_if_running_long();
    return;
  }
  bool failed = false;
  try {
    lock->Signal();
    if (may_yield) yield_if_running_long();
  } catch (...) {
    failed = true;
  }
  if (failed) er_panic("unlock_task");
}

void _unlock_task(D_SEM* lock, const char* label, const char* file, int line) {
  (void)label;
  _unlock_task_f(lock, 1, file, line);
}

void _i_lock_task(SEM* handle, const char* file, int line) {
  int previous = push_pri(3);
  _lock_task(handle->lock, file, line);
  // Stored after the take because the handle is shared: a task still waiting would overwrite the
  // priority its holder must restore.
  handle->saved_priority = previous;
}

void _i_unlock_task(SEM* handle, const char* label, const char* file, int line) {
  // Read and reset while the lock is still held, since the next holder stores its own value here.
  int saved = handle->saved_priority;
  handle->saved_priority = 0;
  _unlock_task(handle->lock, label, file, line);
  change_pri(nullptr, saved);
}
