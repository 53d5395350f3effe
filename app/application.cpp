/*
 * Couples the platform event loop to the LThread scheduler for the life of one application object.
 * Construction initialises LThread, then builds a repeater from the quantum, the sleep function
 * and the busy level and adds it to the loop. Quitting marks the threads as quitting before it
 * ends the loop.
 */
#include "app/application.h"

#include "runtime/system/panic.h"
#include "app/base_start_up.h"
#include "toolkit/app_busy.h"

#include <cstdio>
#include <cstring>

VApplication* VApplication::sInstance = nullptr;

namespace {
constexpr std::int32_t kBusySleepTicks = 2;
constexpr std::int32_t kIdleSleepTicks = 12;
constexpr std::size_t kAlertTextLimit = 255;  // a platform string
}  // namespace

std::int32_t SetSleepTime(std::int32_t request) {
  platform::EventLoop* loop = platform::EventLoop::current();
  if (loop != nullptr) {
    int ticks = request == 0 ? 0 : (appBusyLv != 0 ? kBusySleepTicks : kIdleSleepTicks);
    loop->set_sleep_ticks(ticks);
  }
  return request;
}

int DisplayAlert(const char* text) {
  char shown[kAlertTextLimit + 1];
  std::size_t n = text != nullptr ? std::strlen(text) : 0;
  if (n > kAlertTextLimit) n = kAlertTextLimit;
  // A text of 300 characters is cut to 255, so the terminator at shown[n] still fits the 256
  // bytes; null prints an empty line.
  for (std::size_t i = 0; i < n; ++i) shown[i] = text[i] == '\r' ? '\n' : text[i];
  shown[n] = 0;
  std::fprintf(stderr, "%s\n", shown);
  std::fflush(stderr);
  return 1;
}

VApplication::VApplication(platform::EventLoop& loop) : mLoop(loop) {
  sInstance = this;
  LThread::Initialize();
  mRepeater = std::make_unique<CYieldRepeater>(kYieldQuantum, &SetSleepTime, &appBusyLv);
  mLoop.add_repeater(mRepeater.get());
  set_panic_alert(&DisplayAlert);
}

VApplication::~VApplication() {
  // The loop was given a bare pointer, so the repeater must leave it before the unique_ptr frees
  // the object after this body.
  mLoop.remove_repeater(mRepeater.get());
  if (sInstance == this) sInstance = nullptr;
}

void VApplication::StartUp() { base_start_up(); }

void VApplication::Quit() {
  LThread::SetQuitting(true);
  mLoop.quit();
}
