// The collector's pause (every lock held, mark and sweep) against the
// number of live cells on the heap, from 10^5 to 10^7. The live data is a
// list of pairs whose elements are small integers, reachable from Env0.
//
// After the runs the pause per live cell of the largest heap is checked
// against the smallest: marking and sweeping are one pass each, so the
// cost per cell may grow with cache misses but must not grow with size.
#include "bench/bench_runtime.h"
#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "platform/event_loop.h"
#include "runtime/scheduler/task.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

// Largest-heap cost per cell allowed, as a multiple of the smallest's.
constexpr double kMaxPerCellGrowth = 4.0;

using keldar_bench::loop;

struct bench_run {
  benchmark::State* state;
  std::int64_t cells;
  bool done = false;
};

const l_char kLiveName[] = {'b', 'e', 'n', 'c', 'h', '-', 'l', 'i', 'v', 'e', 0};

// Replaces the live list by one of `cells` pairs (two blocks per cell: the
// pair and its integer).
void build_live(std::int64_t cells) {
  set_env(Env0, kLiveName, nullptr);
  gc_tick_notin_tick(nullptr, 0);
  qn_sexp* live = nullptr;
  lock_mem();  // no collection while the unrooted list grows
  for (std::int64_t i = 0; i < cells; ++i) live = cons(get_integer(i, nullptr), live);
  unlock_mem();
  GcScope scope("bench live");
  gc_set(live, &gc_qz_sexp);
  set_env(Env0, kLiveName, live);
}

std::map<std::int64_t, double> g_nanos_per_cell;

void collect_task(void* argument) {
  auto* run = static_cast<bench_run*>(argument);
  static bool language_up = false;
  if (!language_up) {
    minit();
    init_qzlisp_env();
    init_gc_task();
    language_up = true;
  }
  build_live(run->cells);
  std::int64_t pause_total = 0;
  std::int64_t rounds = 0;
  for (auto _ : *run->state) {
    gc_tick_notin_tick(nullptr, 0);
    run->state->SetIterationTime(static_cast<double>(gc_last_cycle.last_pause_nanos) / 1e9);
    pause_total += gc_last_cycle.last_pause_nanos;
    ++rounds;
  }
  double per_cell = rounds == 0 ? 0 : static_cast<double>(pause_total) / static_cast<double>(rounds * run->cells);
  run->state->counters["live_cells"] = static_cast<double>(run->cells);
  run->state->counters["heap_MB"] = static_cast<double>(malloc_count) / 1e6;
  run->state->counters["ns_per_cell"] = per_cell;
  g_nanos_per_cell[run->cells] = per_cell;
  set_env(Env0, kLiveName, nullptr);
  gc_tick_notin_tick(nullptr, 0);
  run->done = true;
}

void BM_CollectorPause(benchmark::State& state) {
  platform::HeadlessLoop& event_loop = loop();
  bench_run run{&state, state.range(0)};
  create_task(&collect_task, &run, 3, "bench_gc");
  event_loop.run_until([&] { return run.done; }, static_cast<platform::Nanos>(3600e9));
}
BENCHMARK(BM_CollectorPause)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto small = g_nanos_per_cell.find(100000);
  auto large = g_nanos_per_cell.find(10000000);
  if (small == g_nanos_per_cell.end() || large == g_nanos_per_cell.end() || small->second <= 0) return 0;
  double growth = large->second / small->second;
  std::printf("pause per live cell, 10^7 cells against 10^5: %.2fx (limit %.1fx)\n", growth, kMaxPerCellGrowth);
  if (growth > kMaxPerCellGrowth) {
    std::printf("FAIL: the collector's pause grows faster than the live heap\n");
    return 1;
  }
  return 0;
}
