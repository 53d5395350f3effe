/*
 * Runs the path locks, the control-block lock and the disk-cache task on the runtime harness, with
 * small tasks that interleave through sleeps. The lock tests append to a Trace as tasks take and
 * release locks, and compare its order once run_task has returned. The first task spawned must
 * hold its lock before the second asks, and the outer task sleeps longer than both need, because
 * they use its variables by reference. The disk-cache test counts the runs of a writer callback
 * instead.
 */
#include "store/control/path_lock.h"
#include "store/control/rcache_blk.h"
#include "store/control/rcache_task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

TEST(PathLocks, OverlappingPathsWaitAndOthersDoNot) {
  struct Case {
    const char* held;
    const char* asked;
    bool waits;
  } cases[] = {{"/c/f000/f001", "/c/f000/f001.inf", true},
               {"/c/f000/f001.inf", "/c/f000/f001", true},
               {"/c/f000/f001.inf", "/c/f000/f001.inf", true},
               {"/c/f000/f001.inf", "/c/f000/f001.str", false},
               {"/c/f000/f001", "/c/f000/f002", false}};
  for (const Case& c : cases) {
    Trace trace;
    ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
      spawn("holder", 3, [&] {
        wlock_rcache_path(c.held);
        trace.push_back("held");
        sleep_sec(1);
        trace.push_back("release");
        unlock_rcache_path(c.held);
      });
      spawn("asker", 3, [&] {
        rlock_rcache_path(c.asked);
        trace.push_back("got");
        unlock_rcache_path(c.asked);
      });
      sleep_sec(3);
    })) << c.held;
    const Trace waited{"held", "release", "got"}, passed{"held", "got", "release"};
    EXPECT_EQ(trace, c.waits ? waited : passed) << c.held << " / " << c.asked;
    // Counted after both tasks have unlocked, so a lock left behind is reported with its own pair
    // of paths.
    EXPECT_EQ(rcache_path_locks_held(), 0);
  }
}

TEST(ControlBlock, ReadLocksOfTwoTasksDoNotOverlap) {
  rcache_blk block;
  block.path = "/nonexistent-dir-for-the-test/file";  // no general lock can be had
  Trace trace;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    spawn("first", 3, [&] {
      local_lock_rcache(&block);
      EXPECT_EQ(rlock_rcache(&block), -1);  // upgraded at once; no flock
      trace.push_back("first in");
      sleep_sec(1);
      trace.push_back("first out");
      unlock_rcache(&block);
    });
    spawn("second", 3, [&] {
      rlock_rcache(&block);
      trace.push_back("second in");
      unlock_rcache(&block);
    });
    sleep_sec(3);
  }));
  EXPECT_EQ(trace, (Trace{"first in", "first out", "second in"}));
  EXPECT_EQ(block.lock_state, kRcacheFree);
}

// Starts at zero once per process; the test compares it with absolute counts.
int g_writer_calls = 0;
void counting_writer() {
  ++g_writer_calls;
  sleep_sec(3);  // a run long enough for requests to arrive during it
}

TEST(DiskCacheTask, RequestsDuringARunCauseOneMoreAndStopEndsIt) {
  set_rcache_writers(nullptr, counting_writer);
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    start_rcache_task();
    sleep_sec(1);
    rcache_invoke();
    sleep_sec(1);  // the task is inside its run now
    EXPECT_EQ(g_writer_calls, 1);
    // The first run lasts from about second 1 to second 4. Both requests arrive at second 2 and
    // share one further run, so the total is 2, not 3.
    rcache_invoke();
    rcache_invoke();
    sleep_sec(10);
    EXPECT_EQ(rcache_task_runs(), 2);
    rcache_stop();
    rcache_invoke();
    // Longer than the writer's three seconds, so a run started after the stop would be counted.
    sleep_sec(5);
    EXPECT_EQ(rcache_task_runs(), 2);
  }));
  EXPECT_EQ(g_writer_calls, 2);
}

}  // namespace
}  // namespace keldar_test
