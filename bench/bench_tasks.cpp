// Costs of the task runtime beside the raw fiber switch they are built on.
#include "bench/bench_runtime.h"
#include "platform/event_loop.h"
#include "platform/clock.h"
#include "platform/fiber.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

#include <benchmark/benchmark.h>

namespace {

using keldar_bench::loop;

// Reference: one switch to a fiber and one back, with nothing around them.
void raw_entry(void*) {
  for (;;) platform::Fiber::switch_to(platform::Fiber::main_fiber());
}

platform::Fiber& raw_fiber() {
  static platform::Fiber fiber(&raw_entry, nullptr);
  return fiber;
}

void BM_RawFiberSwitchPair(benchmark::State& state) {
  for (auto _ : state) platform::Fiber::switch_to(raw_fiber());
}
BENCHMARK(BM_RawFiberSwitchPair);

// Nanoseconds of one raw switch pair, measured on the spot, so that task
// operations can be stated as multiples of it from the same run.
double raw_switch_pair_nanos() {
  constexpr int kRounds = 2'000'000;
  platform::Nanos start = platform::now_nanos();
  for (int i = 0; i < kRounds; ++i) platform::Fiber::switch_to(raw_fiber());
  return static_cast<double>(platform::now_nanos() - start) / kRounds;
}

// Two tasks take turns: each wakes the other's channel and sleeps on its
// own. One iteration is one round trip (two sleeps, two wake-ups).
struct PingPong {
  benchmark::State* state;
  int ping_channel = 0;
  int pong_channel = 0;
  bool running = true;
  bool done = false;
};

void pong_task(void* argument) {
  auto* p = static_cast<PingPong*>(argument);
  while (p->running) {
    i_sleep_task(&p->pong_channel, nullptr);
    wakeup_task(&p->ping_channel);
  }
}

void ping_task(void* argument) {
  auto* p = static_cast<PingPong*>(argument);
  for (auto _ : *p->state) {
    wakeup_task(&p->pong_channel);
    i_sleep_task(&p->ping_channel, nullptr);
  }
  p->running = false;
  wakeup_task(&p->pong_channel);
  p->done = true;
}

void BM_SleepWakeRoundTrip(benchmark::State& state) {
  loop();
  PingPong p;
  p.state = &state;
  create_task(&pong_task, &p, 3, "pong");
  platform::Nanos start = platform::now_nanos();
  create_task(&ping_task, &p, 3, "ping");
  while (!p.done) loop().pass();
  double per_round = static_cast<double>(platform::now_nanos() - start) / static_cast<double>(state.iterations());
  loop().pass();
  state.counters["x_raw_switch_pair"] = per_round / raw_switch_pair_nanos();
}
BENCHMARK(BM_SleepWakeRoundTrip);

void BM_UncontendedLockTakeAndRelease(benchmark::State& state) {
  loop();
  SEM* lock = nullptr;
  i_new_lock(&lock, 600);
  struct Arguments {
    benchmark::State* state;
    SEM* lock;
    bool done;
  } arguments{&state, lock, false};
  create_task(
      [](void* a) {
        auto* args = static_cast<Arguments*>(a);
        for (auto _ : *args->state) {
          i_lock_task(args->lock);
          i_unlock_task(args->lock, "bench");
        }
        args->done = true;
      },
      &arguments, 5, "locker");
  while (!arguments.done) loop().pass();
  close_lock(lock);
}
BENCHMARK(BM_UncontendedLockTakeAndRelease);

// Creating 10,000 tasks that end at once, until all have run.
void BM_Create10000Tasks(benchmark::State& state) {
  loop();
  for (auto _ : state) {
    int finished = 0;
    for (int i = 0; i < 10000; ++i) create_task([](void* f) { ++*static_cast<int*>(f); }, &finished, 2, "short");
    while (finished < 10000) loop().pass();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Create10000Tasks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
