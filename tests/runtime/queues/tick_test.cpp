// The timer wheel: immediate, one-shot and repeating ticks, deletion, and
// the three-stage time-outs of waits, all on the virtual clock.
#include "runtime/queues/tick.h"

#include "platform/clock.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace keldar_test {
namespace {

struct Call {
  std::string callback;
  std::intptr_t data;
  std::uint32_t at;  // monotonic seconds
  std::string task;
};
std::vector<Call> calls;

void record(const char* callback, std::intptr_t data) {
  calls.push_back({callback, data, platform::mono_seconds(), get_tid()->mName});
}

void note(std::intptr_t data) { record("note", data); }
void other(std::intptr_t data) { record("other", data); }

void note_and_change_to_ten(std::intptr_t data) {
  record("ten", data);
  change_tick(10);
}

void note_and_stop_at_second_call(std::intptr_t data) {
  record("stop", data);
  int mine = 0;
  for (const Call& c : calls) mine += c.callback == "stop";
  if (mine == 2) change_tick(0);
}

void delete_notes(std::intptr_t) {
  record("delete_notes", 0);
  del_tick(&note);
}

std::vector<std::intptr_t> data_of(const std::vector<Call>& list) {
  std::vector<std::intptr_t> out;
  for (const Call& c : list) out.push_back(c.data);
  return out;
}

class Ticks : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeHarness::get();
    calls.clear();
    wheel_ticks_before_ = wheel_tick_count();
  }
  // Every test leaves the wheel as it found it: as many ticks, and no slot
  // without one. The number of slots is not compared: the runtime's own
  // repeating ticks share a slot whenever they fall due in the same
  // second, which changes with the time the earlier tests took.
  void TearDown() override {
    EXPECT_EQ(wheel_tick_count(), wheel_ticks_before_);
    EXPECT_EQ(wheel_empty_slot_count(), 0);
  }
  int wheel_ticks_before_ = 0;
};

TEST_F(Ticks, ImmediateTicksRunOnceInOrderOnTheSecondTickTask) {
  std::uint32_t start = 0;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    start = platform::mono_seconds();
    for (std::intptr_t d : {1, 2, 3}) new_tick(&note, 0, d);
    sleep_sec(5);
  }));
  ASSERT_EQ(data_of(calls), (std::vector<std::intptr_t>{1, 2, 3}));
  for (const Call& c : calls) {
    EXPECT_EQ(c.task, "tick_thread_2");
    EXPECT_EQ(c.at, start);
  }
}

TEST_F(Ticks, AnImmediateTickAddedByAnImmediateTickRunsAfterTheOthers) {
  static auto chain = [](std::intptr_t d) {
    record("chain", d);
    if (d == 1) new_tick(&note, 0, 3);
  };
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    new_tick(+chain, 0, 1);
    new_tick(&note, 0, 2);
    sleep_sec(2);
  }));
  EXPECT_EQ(data_of(calls), (std::vector<std::intptr_t>{1, 2, 3}));
}

TEST_F(Ticks, AOneShotTickRunsOnceAfterItsDelay) {
  for (int period : {-1, -3, -7}) {
    calls.clear();
    std::uint32_t start = 0;
    ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
      start = platform::mono_seconds();
      new_tick(&note, period, period);
      sleep_sec(-period + 5);
    }));
    ASSERT_EQ(calls.size(), 1u) << "period " << period;
    EXPECT_GE(calls[0].at - start, static_cast<std::uint32_t>(-period)) << "period " << period;
    EXPECT_LE(calls[0].at - start, static_cast<std::uint32_t>(-period + 1)) << "period " << period;
    EXPECT_EQ(calls[0].task, "tick_thread");
  }
}

TEST_F(Ticks, ChangeTickInsideTheCallbackSetsTheNextDelay) {
  std::uint32_t start = 0;
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    start = platform::mono_seconds();
    new_tick(&note_and_change_to_ten, 5, 0);
    sleep_sec(27);
    del_tick(&note_and_change_to_ten);
  }));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_GE(calls[0].at - start, 5u);
  EXPECT_LE(calls[0].at - start, 6u);
  EXPECT_EQ(calls[1].at - calls[0].at, 10u);
  EXPECT_EQ(calls[2].at - calls[1].at, 10u);
}

TEST_F(Ticks, ARepeatingTickEndsWhenItsCallbackSetsPeriodZero) {
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    new_tick(&note_and_stop_at_second_call, 2, 0);
    sleep_sec(12);
  }));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].at - calls[0].at, 2u);
}

void note_then_pause(std::intptr_t data) {
  record("pause", data);
  sleep_sec(2);
}

// While a timed callback is paused, change_tick from any other task, an
// immediate tick included, leaves the paused tick's period alone.
TEST_F(Ticks, ChangeTickOutsideTheTimedTickTaskDoesNothing) {
  static auto immediate_stop = [](std::intptr_t d) {
    record("immediate", d);
    change_tick(0);
  };
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    new_tick(&note_then_pause, 2, 1);  // called at 2 s, paused until 4 s
    sleep_sec(3);
    change_tick(0);
    new_tick(+immediate_stop, 0, 2);
    sleep_sec(6);  // the repeat came at 6 s and waits for 10 s
    del_tick(&note_then_pause);
  }));
  std::vector<std::string> got;
  for (const Call& call : calls) got.push_back(call.callback + " " + std::to_string(call.data));
  EXPECT_EQ(got, (std::vector<std::string>{"pause 1", "immediate 2", "pause 1"}));
}

TEST_F(Ticks, TicksOfTheSameSecondShareASlotAndRunNewestFirst) {
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    new_tick(&note, -2, 1);
    int slots = wheel_slot_count();  // other ticks may already use that second
    new_tick(&note, -2, 2);
    new_tick(&note, -2, 3);
    EXPECT_EQ(wheel_slot_count(), slots);
    EXPECT_EQ(wheel_tick_count(), wheel_ticks_before_ + 3);
    sleep_sec(4);
  }));
  EXPECT_EQ(data_of(calls), (std::vector<std::intptr_t>{3, 2, 1}));
  EXPECT_EQ(calls[0].at, calls[2].at);
}

TEST_F(Ticks, DeletionRemovesExactlyTheMatchingTicks) {
  struct Case {
    const char* name;
    void (*remove)();
    std::vector<std::string> expected;
  } cases[] = {
      {"callback and data", [] { del_tick_with_data(&note, 1); }, {"other 1", "note 2"}},
      {"callback", [] { del_tick(&note); }, {"other 1"}},
      {"data of another callback", [] { del_tick_with_data(&other, 2); }, {"note 1", "other 1", "note 2"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
      new_tick(&note, -2, 1);
      new_tick(&note, -3, 2);
      new_tick(&other, -3, 1);
      c.remove();
      sleep_sec(5);
    }));
    std::vector<std::string> got;
    for (const Call& call : calls) got.push_back(call.callback + " " + std::to_string(call.data));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST_F(Ticks, DeletingAllTicksOfASlotFreesTheSlot) {
  ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
    new_tick(&other, -6, 1);
    int slots_with_other = wheel_slot_count();
    new_tick(&note, -4, 1);
    new_tick(&note, -4, 2);
    del_tick(&note);
    EXPECT_EQ(wheel_slot_count(), slots_with_other);
    del_tick(&other);
  }));
  EXPECT_TRUE(calls.empty());
}

// A due slot leaves the wheel whole before its ticks run: a tick of the same
// second is in no slot by the time an earlier tick of that second deletes
// it, so it runs (and a repeating one comes back); a tick of a later second
// is still in the wheel and goes.
TEST_F(Ticks, DeletionFromARunningSlotMissesTheTicksOfItsSecond) {
  struct Case {
    const char* name;
    int note_period;
    std::vector<std::string> expected;  // callback, data and seconds after the first call
  } cases[] = {
      {"one-shot of the same second", -2, {"delete_notes 0 @0", "note 1 @0"}},
      {"repeating of the same second", 2, {"delete_notes 0 @0", "note 1 @0", "note 1 @2"}},
      {"one-shot of a later second", -3, {"delete_notes 0 @0"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    ASSERT_TRUE(RuntimeHarness::get().run_task([&] {
      new_tick(&note, c.note_period, 1);
      new_tick(&delete_notes, -2, 0);  // newest first: runs before a note of its second
      sleep_sec(5);
      del_tick(&note);  // the repeating one, back in the wheel
    }));
    std::vector<std::string> got;
    for (const Call& call : calls)
      got.push_back(call.callback + " " + std::to_string(call.data) + " @" + std::to_string(call.at - calls[0].at));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// A task sleeping on a channel records, relative to the arming, every time
// the channel wakes it, until told to stop.
struct ChannelWatch {
  int channel = 0;
  bool stop = false;
  bool finished = false;
  std::vector<std::uint32_t> wakes;
};

void watch_channel(ChannelWatch& watch, int seconds, bool delete_after_first) {
  spawn("channel_watch", 2, [&watch, seconds, delete_after_first] {
    std::uint32_t start = platform::mono_seconds();
    new_timeout(&watch.channel, seconds);
    for (;;) {
      i_sleep_task(&watch.channel, nullptr);
      if (watch.stop) break;
      watch.wakes.push_back(platform::mono_seconds() - start);
      if (delete_after_first && watch.wakes.size() == 1) del_timeout(&watch.channel);
    }
    watch.finished = true;
  });
}

TEST_F(Ticks, ATimeOutWakesItsChannelAtNThenTwoAndFourSecondsLater) {
  struct Case {
    int seconds;
    bool delete_after_first;
    std::size_t wakes;
  } cases[] = {{1, false, 3}, {3, false, 3}, {-3, false, 3}, {3, true, 1}};
  for (const Case& c : cases) {
    ChannelWatch watch;
    auto& rt = RuntimeHarness::get();
    ASSERT_TRUE(rt.run_task([&] {
      watch_channel(watch, c.seconds, c.delete_after_first);
      sleep_sec(std::abs(c.seconds) + 10);
      watch.stop = true;
      wakeup_task(&watch.channel);
    }));
    ASSERT_TRUE(rt.run_until([&] { return watch.finished; }));
    ASSERT_EQ(watch.wakes.size(), c.wakes) << c.seconds;
    auto n = static_cast<std::uint32_t>(std::abs(c.seconds));
    EXPECT_GE(watch.wakes[0], n) << c.seconds;
    EXPECT_LE(watch.wakes[0], n + 1) << c.seconds;
    for (std::size_t i = 1; i < watch.wakes.size(); ++i) EXPECT_EQ(watch.wakes[i] - watch.wakes[i - 1], 2u);
  }
}

TEST_F(Ticks, AWaiterTimeOutIsDeletedWithoutTouchingOthersOnTheSameChannel) {
  ChannelWatch watch;
  auto& rt = RuntimeHarness::get();
  ASSERT_TRUE(rt.run_task([&] {
    spawn("channel_watch", 2, [&] {
      for (;;) {
        i_sleep_task(&watch.channel, nullptr);
        if (watch.stop) break;
        watch.wakes.push_back(platform::mono_seconds());
      }
      watch.finished = true;
    });
    sleep_sec(1);
    std::uint32_t start = platform::mono_seconds();
    waiter_timeout early = new_waiter_timeout(&watch.channel, 2);
    new_waiter_timeout(&watch.channel, 5);
    del_waiter_timeout(early);
    sleep_sec(12);
    watch.stop = true;
    wakeup_task(&watch.channel);
    // Only the 5 s time-out's three stages came.
    ASSERT_EQ(watch.wakes.size(), 3u);
    EXPECT_EQ(watch.wakes[0] - start, 5u);
    EXPECT_EQ(watch.wakes[1] - start, 7u);
    EXPECT_EQ(watch.wakes[2] - start, 9u);
  }));
  EXPECT_TRUE(rt.run_until([&] { return watch.finished; }));
}

}  // namespace
}  // namespace keldar_test
