#include "tools/taskdemo/demo_tasks.h"

#include "platform/clock.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

namespace {

struct Pair {
  int channel_a = 0;
  int channel_b = 0;
  DemoCounters* counters = nullptr;
};

void ping(void* argument) {
  auto* pair = static_cast<Pair*>(argument);
  for (;;) {
    wakeup_task(&pair->channel_b);
    i_sleep_task(&pair->channel_a, nullptr);
    ++pair->counters->round_trips;
  }
}

void pong(void* argument) {
  auto* pair = static_cast<Pair*>(argument);
  for (;;) {
    i_sleep_task(&pair->channel_b, nullptr);
    wakeup_task(&pair->channel_a);
  }
}

// Computes for a fifth of a second between switch points, once a second:
// the scheduler cannot take the processor from it, only report it.
void heavy(void* argument) {
  auto* counters = static_cast<DemoCounters*>(argument);
  for (;;) {
    platform::Nanos until = platform::now_nanos() + platform::millis_to_nanos(200);
    volatile std::uint64_t sink = 0;
    while (platform::now_nanos() < until) sink = sink + 1;
    ++counters->heavy_runs;
    sleep_sec(1);
  }
}

struct LockHold {
  int seconds;
  DemoCounters* counters;
};

void hold_lock(void* argument) {
  auto* hold = static_cast<LockHold*>(argument);
  SEM* demo_lock = nullptr;
  i_new_lock(&demo_lock, 4711);
  i_lock_task(demo_lock);
  sleep_sec(hold->seconds);
  i_unlock_task(demo_lock, "demo");
  hold->counters->lock_released = true;
}

}  // namespace

void start_demo_tasks(int pairs, int lock_hold_seconds, DemoCounters* counters) {
  for (int i = 0; i < pairs; ++i) {
    auto* pair = new Pair{0, 0, counters};
    // Always ready, so they stay at the lowest task priority but one:
    // strict priorities would otherwise starve everything below them.
    create_task(&pong, pair, 1, "pong");
    create_task(&ping, pair, 1, "ping");
  }
  create_task(&heavy, counters, 2, "heavy_task");
  create_task(&hold_lock, new LockHold{lock_hold_seconds, counters}, 3, "lock_holder");
}
