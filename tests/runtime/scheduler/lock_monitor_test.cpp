// The lock monitor reports locks held 10 s or more, with every other lock
// held meanwhile, and falls silent again when they are released.
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/lock_monitor.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace keldar_test {
namespace {

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(LockMonitor, ReportsALongHoldTogetherWithEveryOtherHeldLock) {
  auto& rt = RuntimeHarness::get();
  rt.run_for(seconds(11));  // past the monitor's first ten seconds
  SEM* long_lock = nullptr;
  SEM* short_lock = nullptr;
  i_new_lock(&long_lock, 4242);
  i_new_lock(&short_lock, 4343);

  testing::internal::CaptureStderr();
  int done = 0;
  spawn("long_holder", 2, [&] {
    i_lock_task(long_lock);
    sleep_sec(14);
    i_unlock_task(long_lock, "test");
    ++done;
  });
  spawn("short_holder", 2, [&] {
    sleep_sec(11);
    i_lock_task(short_lock);
    sleep_sec(2);
    i_unlock_task(short_lock, "test");
    ++done;
  });
  rt.run_for(seconds(9.5));
  std::fflush(stderr);
  std::string quiet = testing::internal::GetCapturedStderr();
  EXPECT_EQ(quiet.find("LOCK INFO"), std::string::npos) << quiet;

  testing::internal::CaptureStderr();
  rt.run_until([&] { return done == 2; }, seconds(20));
  rt.run_for(seconds(3));
  std::fflush(stderr);
  std::string out = testing::internal::GetCapturedStderr();

  // The first report of the long hold: its creation site, 10 seconds held,
  // its holder asleep, and where it was taken.
  std::size_t first = out.find("locked 4242(");
  ASSERT_NE(first, std::string::npos) << out;
  std::string line = out.substr(first, out.find('\n', first) - first);
  EXPECT_NE(line.find("lock_monitor_test.cpp:"), std::string::npos) << line;
  // The site is the file as the compiler was given it, which starts with
  // the build folder's way back to the sources ("../" for build/).
  const std::string held = ") 10sec :: long_holder[sleeping] ";
  std::size_t holder = line.find(held);
  ASSERT_NE(holder, std::string::npos) << line;
  std::string site = line.substr(holder + held.size());
  EXPECT_NE(site.find("tests/runtime/scheduler/lock_monitor_test.cpp "), std::string::npos) << line;
  EXPECT_EQ(site.find(' '), site.find("lock_monitor_test.cpp ") + std::string("lock_monitor_test.cpp").size()) << line;
  int passes = count_of(out, "LOCK INFO ====\n");
  EXPECT_GE(passes, 3) << out;
  EXPECT_LE(passes, 5) << out;
  EXPECT_EQ(passes, count_of(out, "LOCK INFO ==== END\n"));
  EXPECT_GE(count_of(out, "locked 4343("), 1) << out;
  EXPECT_NE(out.find("PrevThread : "), std::string::npos);
  // After the release the monitor is silent again.
  std::size_t last_end = out.rfind("LOCK INFO ==== END\n");
  EXPECT_EQ(out.find("locked", last_end), std::string::npos);
  close_lock(long_lock);
  close_lock(short_lock);
}

TEST(LockMonitor, StateTextsOfTasks) {
  EXPECT_STREQ(thread_state_2_string(nullptr), "unknown");
  ASSERT_TRUE(RuntimeHarness::get().run_task([] {
    EXPECT_STREQ(thread_state_2_string(get_tid()), "current");
    SEM* lock = nullptr;
    i_new_lock(&lock, 4444);
    testing::internal::CaptureStderr();
    semaphore_info(lock->lock);
    i_lock_task(lock);
    semaphore_info(lock->lock);
    std::fflush(stderr);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("semaphore-info n/a\n"), std::string::npos) << out;
    EXPECT_NE(out.find("semaphore-info test_body [current] "), std::string::npos) << out;
    i_unlock_task(lock, "test");
    close_lock(lock);
  }));
}

}  // namespace
}  // namespace keldar_test
