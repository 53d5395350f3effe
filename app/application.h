// The application object: owns the idle-time repeater that lends the event
// loop to tasks, brings up the base services and holds the quitting state.
#pragma once

#include "platform/event_loop.h"
#include "runtime/scheduler/lthread.h"

#include <cstdint>
#include <memory>

class VApplication {
 public:
  // The repeater's budget: ticks of task time per idle pass.
  static constexpr std::int32_t kYieldQuantum = 6;

  explicit VApplication(platform::EventLoop& loop);
  ~VApplication();
  VApplication(const VApplication&) = delete;
  VApplication& operator=(const VApplication&) = delete;

  static VApplication* Instance() { return sInstance; }

  // The start-up hook: the base stage of the runtime in its fixed order.
  void StartUp();
  void Run() { mLoop.run(); }
  // Accepts a quit: from now on only the main thread runs, and the loop ends.
  void Quit();
  bool IsQuitting() const { return LThread::IsQuitting(); }

  platform::EventLoop& Loop() { return mLoop; }
  CYieldRepeater& Repeater() { return *mRepeater; }

 private:
  platform::EventLoop& mLoop;
  std::unique_ptr<CYieldRepeater> mRepeater;
  static VApplication* sInstance;
};

// How long the event loop may wait for the next event: 0 ticks for a
// request of 0, else 2 while a press is in progress and 12 otherwise.
std::int32_t SetSleepTime(std::int32_t request);

// The stop alert; with no window its text goes to standard error. Returns
// the button pressed (1).
int DisplayAlert(const char* text);
