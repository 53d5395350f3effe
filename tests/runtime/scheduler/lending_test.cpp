// The event loop lends idle time to tasks in 6-tick budgets and gets the
// processor back; the main thread lends nothing while it holds a lock.
#include "app/application.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace keldar_test {
namespace {

TEST(Lending, MainThreadGetsTheProcessorBackAfterTheBudget) {
  auto& rt = RuntimeHarness::get();
  std::uint32_t posted_tick = 0;
  std::uint32_t handled_tick = 0;
  int spinners_done = 0;
  for (const char* name : {"spinner1", "spinner2"}) {
    spawn(name, 2, [&] {
      for (int i = 0; i < 120; ++i) {
        if (i == 30 && posted_tick == 0) {
          posted_tick = platform::tick_count();
          rt.loop().post({platform::Event::Kind::Key, 0, [&] { handled_tick = platform::tick_count(); }});
        }
        burn_ticks(1);
        LThread::Yield();
      }
      ++spinners_done;
    });
  }
  ASSERT_TRUE(rt.run_until([&] { return spinners_done == 2; }, seconds(60)));
  ASSERT_NE(handled_tick, 0u);
  // Within the budget plus the tick of the switch point that ends it.
  EXPECT_LE(handled_tick - posted_tick, static_cast<std::uint32_t>(VApplication::kYieldQuantum + 1));
}

TEST(Lending, SleepTimeIsShortWhileTasksAreReadyAndLongWhenIdle) {
  auto& rt = RuntimeHarness::get();
  bool stop = false;
  spawn("busy", 2, [&] {
    while (!stop) {
      burn_ticks(2);
      LThread::Yield();
    }
  });
  rt.loop().pass();
  EXPECT_EQ(rt.loop().sleep_ticks(), 0);
  stop = true;
  rt.run_for(seconds(1));
  rt.loop().pass();
  EXPECT_EQ(rt.loop().sleep_ticks(), 12);
}

TEST(Lending, NoLendingWhileTheMainThreadHoldsALock) {
  auto& rt = RuntimeHarness::get();
  SEM* lock = nullptr;
  i_new_lock(&lock, 778);
  bool ran = false;
  i_lock_task(lock);  // on the main thread
  // The repeater no longer runs, so nothing sets the loop's sleep time:
  // let its idle passes wait as they would with nothing to do.
  rt.loop().set_sleep_ticks(12);
  spawn("would-run", 1, [&] { ran = true; });
  rt.run_for(seconds(2));
  EXPECT_FALSE(ran);
  EXPECT_EQ(mainThreadLock, 1);
  i_unlock_task(lock, "test");
  EXPECT_EQ(mainThreadLock, 0);
  rt.run_for(seconds(1));
  EXPECT_TRUE(ran);
  close_lock(lock);
}

TEST(Lending, MainThreadWaitForALockRunsTheHolderUntilItReleases) {
  auto& rt = RuntimeHarness::get();
  rt.run_for(seconds(0.1));
  SEM* lock = nullptr;
  i_new_lock(&lock, 779);
  bool holder_done = false;
  spawn("holder", 1, [&] {
    i_lock_task(lock);
    sleep_sec(3);
    i_unlock_task(lock, "test");
    holder_done = true;
  });
  rt.run_for(seconds(0.5));
  platform::Nanos before = platform::now_nanos();
  i_lock_task(lock);  // the main thread waits: tasks and timers go on
  EXPECT_GE(platform::now_nanos() - before, seconds(2));
  i_unlock_task(lock, "test");
  rt.run_for(seconds(0.5));
  EXPECT_TRUE(holder_done);
  close_lock(lock);
}

TEST(Lending, HeavyThreadReportNamesOnlyTheTaskThatKeptTheProcessor) {
  auto& rt = RuntimeHarness::get();
  testing::internal::CaptureStderr();
  int done = 0;
  spawn("heavy_one", 2, [&] {
    burn_ticks(12);
    LThread::Yield();
    ++done;
  });
  spawn("light_one", 2, [&] {
    for (int i = 0; i < 5; ++i) {
      burn_ticks(1);
      LThread::Yield();
    }
    ++done;
  });
  rt.run_until([&] { return done == 2; }, seconds(10));
  std::fflush(stderr);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("!!! Heavy Thread : heavy_one(0.2sec)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("light_one"), std::string::npos) << out;
}

}  // namespace
}  // namespace keldar_test
