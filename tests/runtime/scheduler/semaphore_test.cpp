// Semaphore waits with time-outs, signals and destruction.
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

TEST(Semaphore, NotObtainedLeavesTheCountAsItWas) {
  struct Case {
    const char* name;
    std::int32_t timeout_ms;
  } cases[] = {{"no wait", 0}, {"time-out runs out", 1500}};
  for (const auto& c : cases) {
    ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
      LSemaphore semaphore(0);
      platform::Nanos before = platform::now_nanos();
      EXPECT_EQ(semaphore.Wait(c.timeout_ms), errSemaphoreTimedOut) << c.name;
      // A wait that gives up must take back its place in the count, or the next Signal would go to
      // a waiter that is no longer there.
      EXPECT_EQ(semaphore.Count(), 0) << c.name;
      EXPECT_FALSE(semaphore.HasWaiters()) << c.name;
      // A lower bound only: 1500 ms must have passed at least, and with a time-out of 0 the check
      // holds trivially.
      EXPECT_GE(platform::now_nanos() - before, platform::millis_to_nanos(c.timeout_ms)) << c.name;
    })) << c.name;
  }
}

TEST(Semaphore, ASignalBeforeTheTimeOutHandsTheCountOver) {
  ASSERT_TRUE(RuntimeHarness::get().run_task([] {
    LSemaphore semaphore(0);
    spawn("signaller", 2, [&] {
      sleep_sec(1);
      semaphore.Signal();
    });
    EXPECT_EQ(semaphore.Wait(5000), 0);
    // The signal went to the waiter and left the count at 0. The next one finds nobody waiting, so
    // it is kept and even a wait of 0 ms succeeds.
    EXPECT_EQ(semaphore.Count(), 0);
    semaphore.Signal();
    EXPECT_EQ(semaphore.Wait(0), 0);
  }));
}

TEST(Semaphore, DestroyingItReleasesWaitersWithAnError) {
  std::int32_t result = -1;
  ASSERT_TRUE(RuntimeHarness::get().run_task(
      [&] {
        auto* semaphore = new LSemaphore(0);
        // At 4 the waiter outranks its creator at 3 and is already waiting when spawn returns, so
        // the delete finds it there.
        spawn("waiter", 4, [&] { result = semaphore->Wait(thread_WaitForever); });
        delete semaphore;
        sleep_sec(1);
      },
      3));
  EXPECT_EQ(result, errSemaphoreDestroyed);
}

}  // namespace
}  // namespace keldar_test
