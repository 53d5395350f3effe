// Deleting a task that is stopped: a Blocked task stays until its block
// ends (the completion it waits for still refers to it and to its stack)
// and then ends without running on; a Waiting or Sleeping task goes at once.
// And a completion that comes before the task has stopped is kept for its
// next block.
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

struct Victim {
  void (*stop)() = nullptr;
  LThread* task = nullptr;
  bool stopped = false;
  bool ran_on = false;  // the task ran past its stop
};

// A plain task function: the victim never returns, so nothing of its start
// may need freeing afterwards.
void victim_task(void* argument) {
  auto* victim = static_cast<Victim*>(argument);
  victim->task = LThread::GetCurrentThread();
  victim->stopped = true;
  victim->stop();
  victim->ran_on = true;
}

TEST(TaskDelete, AStoppedTaskIsDeletedAtOnceOrWhenItsBlockEnds) {
  static LSemaphore* semaphore = nullptr;
  struct Case {
    const char* name;
    void (*stop)();
    bool gone_at_once;
    // Ends the stop from outside when the task is still there (null: the
    // stop ends by itself after 2 s).
    void (*end_stop)(LThread* task);
  } cases[] = {
      {"blocked", [] { LThread::GetCurrentThread()->SuspendUntilAsyncResume(); }, false,
       [](LThread* task) { LThread::ThreadAsynchronousResume(task); }},
      {"blocked with a time-out", [] { LThread::GetCurrentThread()->SuspendUntilAsyncResume(2000); }, false,
       nullptr},
      {"waiting on a semaphore", [] { semaphore->Wait(thread_WaitForever); }, true, nullptr},
      {"sleeping", [] { sleep_sec(2); }, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Victim victim;
    victim.stop = c.stop;
    LSemaphore wait_here(0);
    semaphore = &wait_here;
    ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
      create_task(&victim_task, &victim, 2, "victim");
      sleep_sec(1);
      ASSERT_TRUE(victim.stopped);
      LThread* task = victim.task;
      task->DeleteThread(nullptr);
      EXPECT_EQ(LThread::Exists(task), !c.gone_at_once);
      if (!c.gone_at_once) {
        EXPECT_EQ(task->mPendingError, errThreadDeleted);
      }
      if (c.end_stop != nullptr && LThread::Exists(task)) c.end_stop(task);
      sleep_sec(3);
      EXPECT_FALSE(LThread::Exists(task));
      EXPECT_FALSE(victim.ran_on);
      // A waiter that went away gives its place in the count back.
      EXPECT_EQ(wait_here.Count(), 0);
      EXPECT_FALSE(wait_here.HasWaiters());
    }));
  }
  semaphore = nullptr;
}

TEST(TaskDelete, ACompletionBeforeTheTaskStopsEndsItsNextBlockAtOnce) {
  ASSERT_TRUE(RuntimeHarness::get().run_task([] {
    LThread* self = LThread::GetCurrentThread();
    bool other_ran = false;
    spawn("other", 3, [&other_ran] { other_ran = true; });
    LThread::ThreadAsynchronousResume(self);  // still running: kept
    EXPECT_EQ(self->mAsyncPending, 1);
    platform::Nanos before = platform::now_nanos();
    EXPECT_EQ(self->SuspendUntilAsyncResume(5000), 0);
    EXPECT_EQ(platform::now_nanos(), before);
    EXPECT_FALSE(other_ran);  // the block did not even switch
    EXPECT_EQ(self->mAsyncPending, 0);
    sleep_sec(1);
    EXPECT_TRUE(other_ran);
  }));
}

}  // namespace
}  // namespace keldar_test
