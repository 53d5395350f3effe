// Locks: priority while holding, the 4-tick release rule, who runs when a
// lock is handed over, and wait channels.
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/pri_ctl.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

// i_new_lock hands the lock back through its argument; each test makes its own and gives it back
// with close_lock once its tasks are done with it.
SEM* new_test_lock() {
  SEM* lock = nullptr;
  i_new_lock(&lock, 777);
  return lock;
}

// The outer task starts at priority 1, so the first pair of calls goes 1, 3, 1.
TEST(Locks, HolderRunsAtThreeAndReturnsToItsPriority) {
  SEM* lock = new_test_lock();
  int channel = 0;
  ASSERT_TRUE(RuntimeHarness::get().run_task(
      [&] {
        i_lock_task(lock);
        EXPECT_EQ(get_pri(nullptr), 3);
        i_unlock_task(lock, "test");
        EXPECT_EQ(get_pri(nullptr), 1);

        // Sleeping under the lock and taking it again saves the raised
        // priority, which the release then returns to.
        spawn("waker", 2, [&] {
          // At priority 2 the waker starts inside spawn, ahead of the outer task at 1. Its
          // one-second sleep lets that task reach i_sleep_task first; a wake-up sent before then
          // would be lost.
          sleep_sec(1);
          wakeup_task(&channel);
        });
        i_lock_task(lock);
        i_sleep_task(&channel, lock);
        i_lock_task(lock);
        i_unlock_task(lock, "test");
        // The first i_lock_task saved 1, the second saved 3, because the sleep did not put the
        // priority back. The release returns to the value saved last.
        EXPECT_EQ(get_pri(nullptr), 3);
      },
      1));
  close_lock(lock);
}

// The outer task at 5 outranks both others, so nothing runs until it sleeps. The holder at 4 then
// goes before "other" at 1. After 3 ticks the release returns straight away and "released" comes
// first; after 4 it lets even the lower task run before it returns. With nobody else ready, the
// holder simply goes on.
TEST(Locks, ReleaseAfterFourTicksLetsOthersRunFirst) {
  struct Case {
    int ticks_held;
    bool other_ready;
    Trace expected;
  } cases[] = {
      {3, true, {"released", "other"}},
      {4, true, {"other", "released"}},
      {4, false, {"released"}},
  };
  for (const auto& c : cases) {
    SEM* lock = new_test_lock();
    Trace trace;
    ASSERT_TRUE(RuntimeHarness::get().run_task(
        [&] {
          if (c.other_ready) spawn("other", 1, [&] { trace.push_back("other"); });
          spawn("holder", 4, [&] {
            i_lock_task(lock);
            burn_ticks(c.ticks_held);
            i_unlock_task(lock, "test");
            trace.push_back("released");
          });
          sleep_sec(1);
        },
        5))
        << c.ticks_held;
    EXPECT_EQ(trace, c.expected) << c.ticks_held << " ticks";
    close_lock(lock);
  }
}

TEST(Locks, AWaiterOfHigherPriorityRunsAtOnceOnRelease) {
  // With the waiter at 3, both tasks stay ready until the outer task at 4 sleeps, and the holder,
  // created first, takes the lock first. The waiter queues during the holder's sleep. On release
  // it is only equal in priority, so the holder writes its entry before the waiter runs.
  struct Case {
    int waiter_priority;
    Trace expected;
  } cases[] = {
      {5, {"waiter got it", "holder released"}},
      {3, {"holder released", "waiter got it"}},
  };
  for (const auto& c : cases) {
    SEM* lock = new_test_lock();
    Trace trace;
    ASSERT_TRUE(RuntimeHarness::get().run_task(
        [&] {
          spawn("holder", 3, [&] {
            i_lock_task(lock);
            sleep_sec(1);  // the waiter queues up meanwhile
            i_unlock_task(lock, "test");
            trace.push_back("holder released");
          });
          spawn("waiter", c.waiter_priority, [&] {
            i_lock_task(lock);
            trace.push_back("waiter got it");
            i_unlock_task(lock, "test");
          });
          // Long enough for the holder's one-second sleep and for both tasks to finish, since they
          // use the trace and the lock of this loop pass.
          sleep_sec(3);
        },
        4))
        << c.waiter_priority;
    EXPECT_EQ(trace, c.expected) << "waiter priority " << c.waiter_priority;
    close_lock(lock);
  }
}

TEST(WaitChannels, OneWakeUpWakesEverySleeperButNeverRunsThemAtOnce) {
  int channel = 0;
  Trace trace;
  auto& rt = RuntimeHarness::get();
  // Taken before any sleeper exists, so that equality at the end shows every wait record was given
  // back.
  int blocks_before = thread_blocks_in_use();
  ASSERT_TRUE(rt.run_task(
      [&] {
        for (const char* name : {"s1", "s2"}) {
          // At priority 5 each sleeper runs inside spawn up to its sleep, so both are on the
          // channel before the wake-up. `name` is captured by value because the loop variable is
          // gone when the sleeper wakes.
          spawn(name, 5, [&trace, &channel, name] {
            i_sleep_task(&channel, nullptr);
            trace.push_back(std::string(name) + " woke");
          });
        }
        wakeup_task(&channel);
        // The sleepers are ready by now and outrank this task, 5 against 1, yet wakeup_task does
        // not switch; they run at the sleep that follows.
        trace.push_back("waker goes on");
        sleep_sec(1);
      },
      1));
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[0], "waker goes on");
  EXPECT_EQ(thread_blocks_in_use(), blocks_before);
}

// More sleepers than the first pool of wait records (a task per queued
// event of a long list, all on one lock) sleep and wake like a few: the
// records come from further chunks instead of stopping the process.
TEST(WaitChannels, SleepersBeyondTheFirstPoolAllWake) {
  int channel = 0;
  int woke = 0;
  constexpr int kSleepers = 1300;
  auto& rt = RuntimeHarness::get();
  int blocks_before = thread_blocks_in_use();
  ASSERT_TRUE(rt.run_task(
      [&] {
        for (int i = 0; i < kSleepers; ++i)
          spawn("sleeper", 5, [&] {
            i_sleep_task(&channel, nullptr);
            ++woke;
          });
        // Every sleeper ran to its sleep inside spawn, so all 1300 hold one record each at this
        // point.
        EXPECT_EQ(thread_blocks_in_use(), blocks_before + kSleepers);
        wakeup_task(&channel);
        sleep_sec(1);
      },
      1));
  EXPECT_EQ(woke, kSleepers);
  EXPECT_EQ(thread_blocks_in_use(), blocks_before);
}

TEST(WaitChannels, AWakeUpBeforeAnybodySleepsIsLost) {
  int channel = 0;
  bool woke = false;
  ASSERT_TRUE(RuntimeHarness::get().run_task(
      [&] {
        wakeup_task(&channel);
        // The sleeper at 2 cannot start before the outer task at 3 sleeps, which is after the
        // first wake-up has found the channel empty.
        spawn("late sleeper", 2, [&] {
          i_sleep_task(&channel, nullptr);
          woke = true;
        });
        sleep_sec(5);
        EXPECT_FALSE(woke);
        wakeup_task(&channel);
        sleep_sec(1);
        EXPECT_TRUE(woke);
      },
      3));
}

TEST(PriorityControl, FloorIsOneBelowTheHighestMemberAndNeverBelowTheBase) {
  ASSERT_TRUE(RuntimeHarness::get().run_task(
      [] {
        // push_pri_pctl raises the task from 1 to 5 and returns the old priority, which change_pri
        // puts back.
        int previous = push_pri_pctl(&queue_lock_ctl);
        EXPECT_EQ(get_pri(nullptr), 5);
        change_pri(nullptr, previous);

        pri_ctl control{0, 0, nullptr};
        pri_ctl_member member{};
        change_pri(nullptr, 5);
        // Entering at priority 5 sets the floor to 5 - 1 = 4.
        enter_pri_ctl(&control, &member);
        EXPECT_EQ(control.floor, 4);
        // Dropped below the floor so that the push has something to raise: 1 becomes 4.
        change_pri(nullptr, 1);
        previous = push_pri_pctl(&control);
        EXPECT_EQ(get_pri(nullptr), 4);
        change_pri(nullptr, previous);
        exit_pri_ctl(&control);
        // With its only member gone, the control falls back to the 0 it was set up with.
        EXPECT_EQ(control.floor, 0);
        EXPECT_EQ(control.members, nullptr);
      },
      1));
}

}  // namespace
}  // namespace keldar_test
