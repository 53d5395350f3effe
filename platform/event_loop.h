// The seam between the task runtime and whatever runs the program's event
// loop: a headless loop for tests and command-line modes, or the Qt loop.
//
// Every pass of a loop calls the registered repeaters with the event that
// pass handled, or with null when nothing was pending. A repeater may set
// how long the loop may then sleep waiting for the next event.
#pragma once

#include "platform/clock.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

// An input or window event waiting to be handled by the loop.
struct Event {
  enum class Kind { Key, Mouse, Window, User };
  Kind kind = Kind::User;
  Nanos posted_at = 0;
  std::function<void()> handler;
};

// An object called on every pass of the event loop.
class Periodical {
 public:
  virtual ~Periodical() = default;
  virtual void SpendTime(const Event* event) = 0;

  void StartRepeating() { repeating_ = true; }
  void StopRepeating() { repeating_ = false; }
  bool IsRepeating() const { return repeating_; }

 private:
  bool repeating_ = false;
};

class EventLoop {
 public:
  virtual ~EventLoop();

  // The loop of this process (there is one at a time).
  static EventLoop* current();

  virtual void run() = 0;
  virtual void quit() = 0;
  // How long the next wait for an event may last, in ticks (0: no wait).
  virtual void set_sleep_ticks(int ticks) = 0;
  virtual int sleep_ticks() const = 0;

  void add_repeater(Periodical* repeater);
  void remove_repeater(Periodical* repeater);

  // Pass statistics, for the demo and the responsiveness tests.
  std::uint64_t pass_count() const { return pass_count_; }
  Nanos longest_pass_gap() const { return longest_gap_; }
  void reset_pass_statistics();

 protected:
  EventLoop();
  void call_repeaters(const Event* event);
  void note_pass();

 private:
  std::vector<Periodical*> repeaters_;
  std::uint64_t pass_count_ = 0;
  Nanos last_pass_ = -1;
  Nanos longest_gap_ = 0;
};

// The loop of tests and of the command-line modes: events are posted by
// the program itself, I/O and timers come from the reactor.
class HeadlessLoop : public EventLoop {
 public:
  HeadlessLoop();
  ~HeadlessLoop() override;

  void run() override;
  void quit() override { quit_ = true; }
  void set_sleep_ticks(int ticks) override { sleep_ticks_ = ticks; }
  int sleep_ticks() const override { return sleep_ticks_; }

  // Queues an event for a later pass (stamped with the current time).
  void post(Event event);
  // One pass: waits for I/O up to the sleep time unless an event is
  // pending, handles one event, then calls the repeaters.
  void pass();
  // Runs passes until done() is true, the loop is quit, or `limit`
  // nanoseconds of (possibly virtual) time have passed. Returns done().
  bool run_until(const std::function<bool()>& done, Nanos limit);
  bool quitting() const { return quit_; }

 private:
  std::vector<Event> pending_;
  int sleep_ticks_ = 0;
  bool quit_ = false;
};

}  // namespace platform
