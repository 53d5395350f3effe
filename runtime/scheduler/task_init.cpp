// Bring-up of the task layer and of the shared utility locks.
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/lock_monitor.h"
#include "runtime/net/blacklist.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/sys_param.h"
#include "runtime/scheduler/task.h"

SEM* utils_lock = nullptr;
SEM* utils_lock2 = nullptr;
SEM* dummy_lock = nullptr;

// The flag makes a second call return at once. Threads are initialised first, and the monitor task
// is created last, when the block pool and sleep table exist.
void init_task() {
  static bool done = false;
  if (done) return;
  done = true;
  LThread::Initialize();
  init_thread_block();
  sw_init();
  create_task(&see_lock_task, nullptr, 1, "see_lock_task");
}

void init_utils() {
  // utils_lock doubles as the mark that this has already run.
  if (utils_lock != nullptr) return;
  i_new_lock(&utils_lock, kLockNumberUtils);
  i_new_lock(&utils_lock2, kLockNumberUtils2);
  i_new_lock(&dummy_lock, kLockNumberDummy);
  init_blacklist();
  set_sys_param();
}
