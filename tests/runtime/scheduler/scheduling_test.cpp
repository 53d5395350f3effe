// The scheduler's choice: priorities, first-in-first-out order, yields and
// the switch points of priority changes.
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

// The outer task at 3 keeps the three at 2 waiting until it sleeps. Then "a" writes a1 and yields
// behind "b" and "c", which do the same, so all first entries come before any second one.
TEST(Scheduling, EqualPrioritiesRunInReadyOrderAndAYielderGoesBehind) {
  Trace trace;
  auto& rt = RuntimeHarness::get();
  ASSERT_TRUE(rt.run_task(
      [&] {
        for (const char* name : {"a", "b", "c"}) {
          // `name` is copied because the loop has ended by the time these tasks run.
          spawn(name, 2, [&trace, name] {
            trace.push_back(std::string(name) + "1");
            LThread::Yield();
            trace.push_back(std::string(name) + "2");
          });
        }
        sleep_sec(1);
      },
      3));
  EXPECT_EQ(trace, (Trace{"a1", "b1", "c1", "a2", "b2", "c2"}));
}

// The creator runs at 3. "low" and "mid" stay ready until it sleeps, then run by priority and not
// by creation order. "high" at 4 runs to its end inside spawn, between the creator's two entries.
TEST(Scheduling, HigherPriorityRunsFirstAndACreatedTaskThatOutranksRunsAtOnce) {
  Trace trace;
  ASSERT_TRUE(RuntimeHarness::get().run_task(
      [&] {
        spawn("low", 1, [&] { trace.push_back("low"); });
        spawn("mid", 2, [&] { trace.push_back("mid"); });
        trace.push_back("creator");
        spawn("high", 4, [&] { trace.push_back("high"); });
        trace.push_back("creator after high");
        sleep_sec(1);
      },
      3));
  EXPECT_EQ(trace, (Trace{"creator", "high", "creator after high", "mid", "low"}));
}

// "other" is ready at 3 while this task runs at 4. The telling case is "lower": at 0 the task is
// outranked, yet it goes on until it sleeps.
TEST(Scheduling, ChangingOwnPriorityNeverSwitches) {
  struct Case {
    const char* name;
    int new_priority;
  } cases[] = {{"lower", 0}, {"higher", 5}, {"same (force_scheduling)", -1}};
  for (const auto& c : cases) {
    Trace trace;
    ASSERT_TRUE(RuntimeHarness::get().run_task(
        [&] {
          spawn("other", 3, [&] { trace.push_back("other"); });
          // A negative priority in the table selects force_scheduling instead of a change.
          if (c.new_priority < 0) {
            force_scheduling();
          } else {
            change_pri(nullptr, c.new_priority);
          }
          trace.push_back("self continues");
          change_pri(nullptr, 4);
          sleep_sec(1);
        },
        4))
        << c.name;
    EXPECT_EQ(trace, (Trace{"self continues", "other"})) << c.name;
  }
}

TEST(Scheduling, RaisingAnotherTaskAboveOneselfSwitchesToIt) {
  Trace trace;
  ASSERT_TRUE(RuntimeHarness::get().run_task(
      [&] {
        TID other = nullptr;
        spawn("other", 1, [&] { trace.push_back("other"); });
        // The spawned task is the most recently created one that is ready.
        LThread::DoForEach(
            [](LThread* t, void* out) {
              // The walk does not stop at a match, so a later task of the same name would replace
              // an earlier one.
              if (std::string(t->mName) == "other") *static_cast<TID*>(out) = t;
            },
            &other);
        ASSERT_NE(other, nullptr);
        // 4 outranks the raiser's 3, so the switch happens inside this call and "other" has
        // written its entry before it returns.
        change_pri(other, 4);
        trace.push_back("raiser");
        sleep_sec(1);
      },
      3));
  EXPECT_EQ(trace, (Trace{"other", "raiser"}));
}

TEST(Scheduling, FinishedTaskNoLongerExists) {
  TID child = nullptr;
  ASSERT_TRUE(RuntimeHarness::get().run_task(
      [&] {
        // At 4 the child runs inside spawn, so its TID is set when spawn returns.
        spawn("child", 4, [&] {
          child = get_tid();
          EXPECT_EQ(thread_exist(child), 0);
        });
        ASSERT_NE(child, nullptr);
        sleep_sec(1);
        EXPECT_EQ(thread_exist(child), -1);
      },
      3));
  // check_pid answers 1 for yes and 0 for no, unlike thread_exist, where 0 means the task exists
  // and -1 that it does not.
  EXPECT_EQ(check_pid(0), 1);
  EXPECT_EQ(check_pid(1234), 0);
}

TEST(Scheduling, TaskKeyIsTaggedAndNamesTheTask) {
  ASSERT_TRUE(RuntimeHarness::get().run_task([] {
    std::uint64_t key[2] = {0, 0};
    TID self = _get_tid(key);
    EXPECT_EQ(self, get_tid());
    // Bit 63 of the first word is the tag; the second word holds the task's address.
    EXPECT_NE(key[0] & (std::uint64_t{1} << 63), 0u);
    EXPECT_EQ(key[1], reinterpret_cast<std::uintptr_t>(self));
  }));
}

TEST(Scheduling, ManyTasksRunToCompletion) {
  int finished = 0;
  ASSERT_TRUE(RuntimeHarness::get().run_task(
      [&] {
        // Priorities 0, 1 and 2 are all below the creator's 3, so none of the 2000 tasks runs
        // before the first sleep and all of them exist together.
        for (int i = 0; i < 2000; ++i) spawn("many", i % 3, [&] { ++finished; });
        while (finished < 2000) sleep_sec(1);
      },
      3));
  EXPECT_EQ(finished, 2000);
}

}  // namespace
}  // namespace keldar_test
