/*
 * Tracks the current loop, its repeaters and pass timing, and builds the headless loop on them. A
 * headless pass polls the reactor, handles at most one queued event, then calls the repeaters.
 * Events leave the queue in posting order.
 */
#include "platform/event_loop.h"

#include "platform/reactor.h"

#include <algorithm>

namespace platform {
namespace {
EventLoop* g_current_loop = nullptr;
}

EventLoop::EventLoop() { g_current_loop = this; }

EventLoop::~EventLoop() {
  if (g_current_loop == this) g_current_loop = nullptr;
}

EventLoop* EventLoop::current() { return g_current_loop; }

void EventLoop::add_repeater(Periodical* repeater) {
  if (std::find(repeaters_.begin(), repeaters_.end(), repeater) == repeaters_.end())
    repeaters_.push_back(repeater);
}

void EventLoop::remove_repeater(Periodical* repeater) {
  repeaters_.erase(std::remove(repeaters_.begin(), repeaters_.end(), repeater), repeaters_.end());
}

void EventLoop::call_repeaters(const Event* event) {
  // A repeater may add or remove repeaters while it runs.
  std::vector<Periodical*> snapshot = repeaters_;
  for (Periodical* repeater : snapshot) {
    // One removed earlier in this pass is still in the snapshot, so it must stay alive until the
    // pass ends.
    if (repeater->IsRepeating()) repeater->SpendTime(event);
  }
}

void EventLoop::note_pass() {
  Nanos now = now_nanos();
  // Passes at 10, 25 and 30 ms give 15 ms; the first after a reset records no gap.
  if (last_pass_ >= 0) longest_gap_ = std::max(longest_gap_, now - last_pass_);
  last_pass_ = now;
  ++pass_count_;
}

void EventLoop::reset_pass_statistics() {
  pass_count_ = 0;
  last_pass_ = -1;
  longest_gap_ = 0;
}

HeadlessLoop::HeadlessLoop() = default;
HeadlessLoop::~HeadlessLoop() = default;

void HeadlessLoop::post(Event event) {
  event.posted_at = now_nanos();
  pending_.push_back(std::move(event));
}

void HeadlessLoop::pass() {
  note_pass();
  Nanos wait = pending_.empty() ? ticks_to_nanos(sleep_ticks_) : 0;
  Reactor::instance().poll(wait);
  // Tested again because reactor callbacks may have posted an event during the poll.
  if (pending_.empty()) {
    call_repeaters(nullptr);
    return;
  }
  Event event = std::move(pending_.front());
  pending_.erase(pending_.begin());
  if (event.handler) event.handler();
  call_repeaters(&event);
}

void HeadlessLoop::run() {
  while (!quit_) pass();
}

bool HeadlessLoop::run_until(const std::function<bool()>& done, Nanos limit) {
  Nanos end = now_nanos() + limit;
  while (!quit_ && !done() && now_nanos() < end) pass();
  // Asked again so that a condition met by the last pass counts even past the limit.
  return done();
}

}  // namespace platform
