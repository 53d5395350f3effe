// A whole runtime for tests: scheduler, headless event loop with the 6-tick
// repeater, and the base services, on the virtual clock unless a test
// binary asks for the real one before first use.
#pragma once

#include "platform/clock.h"
#include "platform/event_loop.h"

#include <functional>

namespace keldar_test {

// Seconds of virtual time as nanoseconds.
constexpr platform::Nanos seconds(double s) { return static_cast<platform::Nanos>(s * 1e9); }

class RuntimeHarness {
 public:
  // The process-wide runtime, brought up on first call: on the virtual
  // clock, or with get_real_clock() on CLOCK_MONOTONIC (for tests that talk
  // to real sockets or processes). The first call decides for the process.
  static RuntimeHarness& get();
  static RuntimeHarness& get_real_clock();

  platform::HeadlessLoop& loop() { return loop_; }

  // Runs body as a task of `priority`, passing the event loop until the
  // body has returned or `limit` of clock time has gone by. True when the
  // body finished.
  bool run_task(std::function<void()> body, int priority = 3, platform::Nanos limit = seconds(120));
  // Passes the event loop until done() or the limit.
  bool run_until(const std::function<bool()>& done, platform::Nanos limit = seconds(120));
  // Passes the loop for `span` of clock time.
  void run_for(platform::Nanos span);

 private:
  explicit RuntimeHarness(bool virtual_clock);
  static RuntimeHarness& instance(bool virtual_clock);
  platform::HeadlessLoop loop_;
};

// Simulates a task computing for `ticks` without reaching a switch point.
void burn_ticks(int ticks);

}  // namespace keldar_test
