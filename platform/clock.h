// The program's monotonic time base: ticks of 1/60 s and whole seconds.
//
// In normal runs time comes from CLOCK_MONOTONIC. Tests switch to a virtual
// clock that moves only when told to, or when the reactor finds every task
// asleep and jumps straight to the next due timer; constants of seconds or
// days are then exercised in milliseconds of real time.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

using Nanos = std::int64_t;

constexpr Nanos kNanosPerSecond = 1'000'000'000;
constexpr int kTicksPerSecond = 60;

// Rounded up, so that waiting ticks_to_nanos(n) always moves the tick count
// by at least n.
constexpr Nanos ticks_to_nanos(std::int64_t ticks) {
  return (ticks * kNanosPerSecond + kTicksPerSecond - 1) / kTicksPerSecond;
}
constexpr std::int64_t nanos_to_ticks(Nanos ns) { return ns * kTicksPerSecond / kNanosPerSecond; }
constexpr Nanos millis_to_nanos(std::int64_t ms) { return ms * 1'000'000; }

namespace clock_detail {
extern bool g_virtual;
extern std::atomic<std::uint32_t> g_ticks;
// The first reading (it starts the ticker) and the virtual clock's.
[[gnu::cold]] std::uint32_t first_ticks();
std::uint32_t virtual_ticks();
}  // namespace clock_detail

// Monotonic nanoseconds.
Nanos now_nanos();
// The platform tick count: 1/60 s units, wrapping at 2^32. Inline: the
// scheduler reads it several times at every task switch, and the common
// reading is one load.
inline std::uint32_t tick_count() {
  if (clock_detail::g_virtual) [[unlikely]]
    return clock_detail::virtual_ticks();
  const std::uint32_t ticks = clock_detail::g_ticks.load(std::memory_order_relaxed);
  return ticks != 0 ? ticks : clock_detail::first_ticks();
}
// Monotonic whole seconds (the tick count over 60); the base of timer
// wheels, time-outs and idle counts.
std::uint32_t mono_seconds();

// Test control of the virtual clock.
void use_virtual_clock(bool enabled);
bool virtual_clock_enabled();
void advance_virtual_clock(Nanos by);

}  // namespace platform
