/*
 * Runs the headless loop one pass at a time and checks what its repeaters are told and how long an
 * idle pass takes. Both tests switch to the virtual clock, so waits cost no real time, and switch
 * back at the end because the setting outlives the loop.
 */
#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Recorder : platform::Periodical {
  std::vector<bool> calls;  // true: called with an event
  void SpendTime(const platform::Event* event) override { calls.push_back(event != nullptr); }
};

TEST(HeadlessLoop, CallsRepeatersWithEachEventThenWithNullWhenIdle) {
  platform::use_virtual_clock(true);
  platform::HeadlessLoop loop;
  Recorder recorder;
  recorder.StartRepeating();
  loop.add_repeater(&recorder);
  int handled = 0;
  loop.post({platform::Event::Kind::Key, 0, [&] { ++handled; }});
  loop.post({platform::Event::Kind::Mouse, 0, [&] { ++handled; }});
  loop.pass();
  loop.pass();
  loop.pass();
  // Each pass takes one event: the first two passes handle one each, and the third finds the queue
  // empty.
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(recorder.calls, (std::vector<bool>{true, true, false}));

  recorder.StopRepeating();
  loop.pass();
  EXPECT_EQ(recorder.calls.size(), 3u);
  loop.remove_repeater(&recorder);
  platform::use_virtual_clock(false);
}

TEST(HeadlessLoop, AnIdlePassWaitsTheSleepTime) {
  platform::use_virtual_clock(true);
  platform::HeadlessLoop loop;
  struct Cases {
    int sleep_ticks;
  } cases[] = {{0}, {2}, {12}};
  for (auto c : cases) {
    loop.set_sleep_ticks(c.sleep_ticks);
    // Only the loop's own wait moves the virtual clock, so the difference can be compared exactly.
    platform::Nanos before = platform::now_nanos();
    loop.pass();
    EXPECT_EQ(platform::now_nanos() - before, platform::ticks_to_nanos(c.sleep_ticks)) << c.sleep_ticks;
  }
  platform::use_virtual_clock(false);
}

}  // namespace
