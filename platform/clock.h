// The program's monotonic time base: ticks of 1/60 s and whole seconds.
//
// In normal runs time comes from CLOCK_MONOTONIC. Tests switch to a virtual
// clock that moves only when told to, or when the reactor finds every task
// asleep and jumps straight to the next due timer; constants of seconds or
// days are then exercised in milliseconds of real time.
#pragma once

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

// Monotonic nanoseconds.
Nanos now_nanos();
// The platform tick count: 1/60 s units, wrapping at 2^32.
std::uint32_t tick_count();
// Monotonic whole seconds (the tick count over 60); the base of timer
// wheels, time-outs and idle counts.
std::uint32_t mono_seconds();

// Test control of the virtual clock.
void use_virtual_clock(bool enabled);
bool virtual_clock_enabled();
void advance_virtual_clock(Nanos by);

}  // namespace platform
