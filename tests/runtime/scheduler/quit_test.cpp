// Once the application quits, only the main thread runs; its lock waits end
// at once even when a task holds the lock.
#include "app/application.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

TEST(Quitting, OnlyTheMainThreadRunsAndItsLockWaitsEndAtOnce) {
  auto& rt = RuntimeHarness::get();
  SEM* lock = nullptr;
  i_new_lock(&lock, 880);
  int runs_after_quit = 0;
  bool quitting = false;
  spawn("holder", 2, [&] {
    i_lock_task(lock);
    for (;;) {
      sleep_sec(1);
      if (quitting) ++runs_after_quit;
    }
  });
  spawn("spinner", 1, [&] {
    for (;;) {
      burn_ticks(1);
      LThread::Yield();
      if (quitting) ++runs_after_quit;
    }
  });
  rt.run_for(seconds(2));
  VApplication::Instance()->Quit();
  quitting = true;
  for (int i = 0; i < 50; ++i) {
    LThread::Yield();
    rt.loop().pass();
  }
  i_lock_task(lock);  // held by the task: must not wait
  EXPECT_EQ(runs_after_quit, 0);
  i_unlock_task(lock, "test");
  EXPECT_FALSE(lock->lock->HasWaiters());
}

}  // namespace
}  // namespace keldar_test
