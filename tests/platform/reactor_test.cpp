/*
 * Exercises the reactor's timers, posted work and watched descriptors, on the virtual clock and on
 * the real one. There is one reactor for the whole process, and the callbacks capture locals by
 * reference, so each test lets its timers fire or cancels them, and unwatches its descriptor,
 * before it returns. Work may be posted from another thread, but callbacks run inside poll.
 */
#include "platform/reactor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using platform::Reactor;

// Turns the virtual clock on for one test and off again after it, also when an assertion ends the
// test early.
class VirtualClockTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::use_virtual_clock(true); }
  void TearDown() override { platform::use_virtual_clock(false); }
};

TEST_F(VirtualClockTest, TimersFireInDueOrderAndTheClockJumpsToThem) {
  Reactor& reactor = Reactor::instance();
  std::vector<int> fired;
  platform::Nanos start = platform::now_nanos();
  reactor.add_timer(start + 3 * platform::kNanosPerSecond, [&] { fired.push_back(3); });
  reactor.add_timer(start + 1 * platform::kNanosPerSecond, [&] { fired.push_back(1); });
  auto cancelled = reactor.add_timer(start + 2 * platform::kNanosPerSecond, [&] { fired.push_back(2); });
  EXPECT_TRUE(reactor.cancel_timer(cancelled));
  // A second cancel of the same timer finds nothing and says so.
  EXPECT_FALSE(reactor.cancel_timer(cancelled));

  // With no limit on the wait, the clock jumps to the nearest due time and only the timer due
  // there fires: 1 s first, then 3 s, as the one at 2 s is cancelled.
  reactor.poll(-1);
  EXPECT_EQ(fired, std::vector<int>{1});
  EXPECT_EQ(platform::now_nanos() - start, 1 * platform::kNanosPerSecond);
  reactor.poll(-1);
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
  EXPECT_EQ(platform::now_nanos() - start, 3 * platform::kNanosPerSecond);
}

TEST_F(VirtualClockTest, AWaitShorterThanTheNextTimerMovesTheClockByTheWait) {
  Reactor& reactor = Reactor::instance();
  bool fired = false;
  platform::Nanos start = platform::now_nanos();
  auto id = reactor.add_timer(start + platform::kNanosPerSecond, [&] { fired = true; });
  reactor.poll(platform::millis_to_nanos(200));
  EXPECT_FALSE(fired);
  EXPECT_EQ(platform::now_nanos() - start, platform::millis_to_nanos(200));
  // The timer is still pending and its callback refers to fired, so it must go before the test
  // returns.
  reactor.cancel_timer(id);
}

TEST_F(VirtualClockTest, TickCountAndSecondsFollowTheClock) {
  std::uint32_t ticks = platform::tick_count();
  std::uint32_t seconds = platform::mono_seconds();
  platform::advance_virtual_clock(platform::kNanosPerSecond);
  // A tick is a sixtieth of a second.
  EXPECT_EQ(platform::tick_count() - ticks, 60u);
  EXPECT_EQ(platform::mono_seconds() - seconds, 1u);
}

TEST_F(VirtualClockTest, AnExpectedWorkerCompletionIsAwaitedBeforeTheClockJumps) {
  Reactor& reactor = Reactor::instance();
  platform::Nanos start = platform::now_nanos();
  bool timer_fired = false;
  bool completed = false;
  auto id = reactor.add_timer(start + 10 * platform::kNanosPerSecond, [&] { timer_fired = true; });
  // Announced before the thread starts, so the reactor knows of the completion from the first poll
  // on. Without it, poll(-1) could jump straight to the timer 10 s ahead.
  reactor.expect_post();
  std::thread worker([&] {
    // This sleep is in real time, while the virtual clock has to stand still at start.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    reactor.post_expected([&] { completed = true; });
  });
  while (!completed) reactor.poll(-1);
  worker.join();
  EXPECT_FALSE(timer_fired);
  EXPECT_EQ(platform::now_nanos(), start);
  reactor.cancel_timer(id);
}

TEST(Reactor, WorkPostedFromAnotherThreadRunsOnThePollingThread) {
  Reactor& reactor = Reactor::instance();
  std::thread::id ran_on;
  std::thread worker([&] { reactor.post([&] { ran_on = std::this_thread::get_id(); }); });
  // Joining first means the work is already queued when polling begins, and ran_on is written by
  // this thread alone.
  worker.join();
  int ran = 0;
  // Stops at the first poll that ran something; the limit of 100 keeps a lost post from looping
  // forever.
  for (int i = 0; i < 100 && ran == 0; ++i) ran = reactor.poll(platform::millis_to_nanos(100));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Reactor, ReadableDescriptorRunsItsCallback) {
  Reactor& reactor = Reactor::instance();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int calls = 0;
  ASSERT_TRUE(reactor.watch(fds[0], 0x001 /* EPOLLIN */, [&](std::uint32_t) {
    char c;
    // Taking the byte out empties the pipe, so the descriptor is no longer readable after the
    // callback.
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    ++calls;
  }));
  // Nothing has been written yet, so a poll that does not wait runs no callback.
  EXPECT_EQ(reactor.poll(0), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(reactor.poll(platform::millis_to_nanos(1000)), 1);
  EXPECT_EQ(calls, 1);
  // Unwatched while still open: once closed, the number could be given to another file.
  reactor.unwatch(fds[0]);
  close(fds[0]);
  close(fds[1]);
}

TEST(Reactor, RealTimersWaitTheirTime) {
  Reactor& reactor = Reactor::instance();
  bool fired = false;
  platform::Nanos start = platform::now_nanos();
  reactor.add_timer(start + platform::millis_to_nanos(30), [&] { fired = true; });
  while (!fired) reactor.poll(-1);
  // Only the lower bound is checked, since a busy machine may run the timer late.
  EXPECT_GE(platform::now_nanos() - start, platform::millis_to_nanos(30));
}

}  // namespace
