// The tasks of the demo: pairs that ping-pong on wait channels, a heavy
// task that computes without switch points, and a task that holds a lock
// long enough for the lock monitor to report it.
#pragma once

#include <cstdint>

struct DemoCounters {
  std::uint64_t round_trips = 0;
  std::uint64_t heavy_runs = 0;
  bool lock_released = false;
};

// Starts `pairs` ping-pong pairs, the heavy task and the lock holder.
void start_demo_tasks(int pairs, int lock_hold_seconds, DemoCounters* counters);
