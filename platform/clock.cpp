#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <thread>

namespace platform {

namespace clock_detail {

bool g_virtual = false;
// The tick count is read at every task switch and lock take, so it is a
// plain memory word, kept current by a thread that wakes at each tick
// boundary of CLOCK_MONOTONIC (as a vertical-retrace interrupt once did).
std::atomic<std::uint32_t> g_ticks{0};

}  // namespace clock_detail

using clock_detail::g_ticks;
using clock_detail::g_virtual;

namespace {

// The virtual clock starts an hour in, so that differences against early
// stamps never meet the wrap-around of unsigned counters.
constexpr Nanos kVirtualStart = 3600 * kNanosPerSecond;
Nanos g_virtual_now = kVirtualStart;

Nanos read_clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<Nanos>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

void run_ticker() {
  for (;;) {
    Nanos now = read_clock(CLOCK_MONOTONIC);
    std::int64_t tick = nanos_to_ticks(now);
    g_ticks.store(static_cast<std::uint32_t>(tick), std::memory_order_relaxed);
    Nanos next = ticks_to_nanos(tick + 1);
    timespec at{static_cast<time_t>(next / kNanosPerSecond), static_cast<long>(next % kNanosPerSecond)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
  }
}

void start_ticker() {
  static const bool started = [] {
    g_ticks.store(static_cast<std::uint32_t>(nanos_to_ticks(read_clock(CLOCK_MONOTONIC))),
                  std::memory_order_relaxed);
    std::thread(&run_ticker).detach();
    return true;
  }();
  (void)started;
}

}  // namespace

namespace clock_detail {

std::uint32_t first_ticks() {
  start_ticker();
  return g_ticks.load(std::memory_order_relaxed);
}

std::uint32_t virtual_ticks() { return static_cast<std::uint32_t>(nanos_to_ticks(g_virtual_now)); }

}  // namespace clock_detail

namespace {

std::uint32_t real_ticks() {
  std::uint32_t ticks = g_ticks.load(std::memory_order_relaxed);
  return ticks != 0 ? ticks : clock_detail::first_ticks();
}

}  // namespace

Nanos now_nanos() { return g_virtual ? g_virtual_now : read_clock(CLOCK_MONOTONIC); }

std::uint32_t mono_seconds() {
  if (g_virtual) return static_cast<std::uint32_t>(g_virtual_now / kNanosPerSecond);
  return real_ticks() / kTicksPerSecond;
}

void use_virtual_clock(bool enabled) {
  g_virtual = enabled;
  g_virtual_now = kVirtualStart;
}

bool virtual_clock_enabled() { return g_virtual; }

void advance_virtual_clock(Nanos by) {
  if (g_virtual && by > 0) g_virtual_now += by;
}

}  // namespace platform
