#include "platform/clock.h"

#include <time.h>

namespace platform {
namespace {

bool g_virtual = false;
// The virtual clock starts an hour in, so that differences against early
// stamps never meet the wrap-around of unsigned counters.
constexpr Nanos kVirtualStart = 3600 * kNanosPerSecond;
Nanos g_virtual_now = kVirtualStart;

Nanos real_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

Nanos coarse_real_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<Nanos>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

}  // namespace

Nanos coarse_nanos() { return g_virtual ? g_virtual_now : coarse_real_now(); }

Nanos now_nanos() { return g_virtual ? g_virtual_now : real_now(); }

std::uint32_t tick_count() { return static_cast<std::uint32_t>(nanos_to_ticks(coarse_nanos())); }

std::uint32_t mono_seconds() { return static_cast<std::uint32_t>(coarse_nanos() / kNanosPerSecond); }

void use_virtual_clock(bool enabled) {
  g_virtual = enabled;
  g_virtual_now = kVirtualStart;
}

bool virtual_clock_enabled() { return g_virtual; }

void advance_virtual_clock(Nanos by) {
  if (g_virtual && by > 0) g_virtual_now += by;
}

}  // namespace platform
