// Costs of the task runtime beside the raw fiber switch they are built on.
#include "bench/bench_runtime.h"
#include "platform/event_loop.h"
#include "platform/clock.h"
#include "platform/fiber.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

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

// CPU nanoseconds of this thread: the tasks all run on it, and the time
// other processes of a loaded machine take from it is not counted.
double thread_cpu_nanos() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU nanoseconds of one raw switch pair over `rounds` pairs.
double raw_switch_pair_nanos(int rounds) {
  const double start = thread_cpu_nanos();
  for (int i = 0; i < rounds; ++i) platform::Fiber::switch_to(raw_fiber());
  return (thread_cpu_nanos() - start) / rounds;
}

// Two tasks take turns: each wakes the other's channel and sleeps on its
// own. One round is one round trip (two sleeps, two wake-ups).
struct PingPong {
  benchmark::State* state = nullptr;  // rounds: the benchmark's loop, or
  int rounds = 0;                     // this many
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

void ping_once(PingPong* p) {
  wakeup_task(&p->pong_channel);
  i_sleep_task(&p->ping_channel, nullptr);
}

void ping_task(void* argument) {
  auto* p = static_cast<PingPong*>(argument);
  if (p->state != nullptr) {
    for (auto _ : *p->state) ping_once(p);
  } else {
    for (int i = 0; i < p->rounds; ++i) ping_once(p);
  }
  p->running = false;
  wakeup_task(&p->pong_channel);
  p->done = true;
}

void run_ping_pong(PingPong* p) {
  create_task(&pong_task, p, 3, "pong");
  create_task(&ping_task, p, 3, "ping");
  while (!p->done) loop().pass();
  loop().pass();
}

// CPU nanoseconds of one round trip over `rounds` of them (the tasks'
// creation and the loop passes around them included, a few in a million).
double round_trip_nanos(int rounds) {
  PingPong p;
  p.rounds = rounds;
  const double start = thread_cpu_nanos();
  run_ping_pong(&p);
  return (thread_cpu_nanos() - start) / rounds;
}

double g_round_trip_median = 0;  // 0 until the benchmark ran

// The round trip as a multiple of the raw switch pair: 7 runs of each in
// alternating order (the raw side first in odd runs, second in even ones),
// thread cpu time, the median ratio and its range. The aim is at most 10.
void BM_SleepWakeRoundTrip(benchmark::State& state) {
  loop();
  PingPong p;
  p.state = &state;
  run_ping_pong(&p);
  constexpr int kRuns = 7;
  constexpr int kRawRounds = 4'000'000;
  constexpr int kTripRounds = 400'000;
  std::vector<double> ratios;
  for (int run = 0; run < kRuns; ++run) {
    double raw = 0, trip = 0;
    if (run % 2 == 0) {
      raw = raw_switch_pair_nanos(kRawRounds);
      trip = round_trip_nanos(kTripRounds);
    } else {
      trip = round_trip_nanos(kTripRounds);
      raw = raw_switch_pair_nanos(kRawRounds);
    }
    ratios.push_back(trip / raw);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["x_raw_median"] = ratios[kRuns / 2];
  state.counters["x_raw_min"] = ratios.front();
  state.counters["x_raw_max"] = ratios.back();
  g_round_trip_median = ratios[kRuns / 2];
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

// The benchmarks; the status is 1 when the round trip's median ratio
// passes 10 raw switch pairs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_round_trip_median > 10) {
    std::printf("FAIL: a sleep/wake round trip is %.2f raw switch pairs (median of 7), more than 10\n",
                g_round_trip_median);
    return 1;
  }
  return 0;
}
