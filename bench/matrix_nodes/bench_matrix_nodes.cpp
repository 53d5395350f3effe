// One draw reads the channel of every node of a 40 x 25 grid of level-0
// nodes in raster order: through get_matrix_node_channel (the node table,
// the ring walk, the node and channel locks), and through a
// std::unordered_map keyed by dim code with an intrusive LRU list holding
// the same blocks (each entry with the state, writer and pin checks a
// shared cache needs). Without arguments it runs five repetitions of each side
// in random interleaving; it prints the median and range of the cpu time
// per draw of each side and their ratio, and exits 1 when the median ratio
// misses the aim: node look-ups within 2 times the baseline's time.
#include "bench/bench_runtime.h"
#include "bench/cpu_figures.h"
#include "builtins/registry/registration.h"
#include "host/interp/interp.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "matrix/core/matrix.h"
#include "matrix/types/descriptors.h"
#include "runtime/scheduler/task.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <functional>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kColumns = 40;
constexpr int kRows = 25;
constexpr int kBlockBits = 4;

constexpr double kAim = 2.0;

matrix* g_matrix = nullptr;

// The cpu microseconds per draw of each measured run (repetition), by
// side, as the console reporter prints them.
std::vector<double> g_node_runs, g_baseline_runs;

class recording_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      if (name.rfind("BM_MatrixNodeDraw", 0) == 0) g_node_runs.push_back(run.GetAdjustedCPUTime());
      if (name.rfind("BM_UnorderedMapLruDraw", 0) == 0) g_baseline_runs.push_back(run.GetAdjustedCPUTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void bring_up() {
  static bool up = false;
  if (up) return;
  up = true;
  minit();
  init_qzlisp_env();
  init_parse_system();
  init_gc_task();
  init_script_language();
  static char prog[] = "bench_matrix_nodes";
  static char* argv[] = {prog, nullptr};
  init_function(Env0, Env1, 1, argv);
  init_interpreter();
  init_matrix();
  total_ncache_size = 2000;
  matrix* m = open_matrix(nullptr, nullptr, nullptr, nullptr, nullptr);
  matrix_param p{};
  p.word[kParamChannels] = 2;
  p.word[kParamDimensions] = 2;
  p.word[kParamLevels] = 1;
  set_matrix_param(m, &p);
  for (int i = 0; i < 2; ++i) {
    set_matrix_block_size(m, i, kBlockBits);
    set_matrix_dim_divide(m, i, 1);
  }
  set_matrix_pixel_size(m, 0, kColumns << kBlockBits);
  set_matrix_pixel_size(m, 1, kRows << kBlockBits);
  std::int16_t zero = 0;
  matrix_channel_info info{&mx_type_int16_v, 0, &zero, 0};
  set_matrix_channel_info(m, 1, &info);
  set_matrix_mode(m, kMatrixOpen);
  // Nodes made ok with their blocks, as a fetch program would leave them.
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kColumns; ++x) {
      dim_code code[3] = {0, x << kBlockBits, y << kBlockBits};
      int r;
      i_lock_task(matrix_lock);
      matrix_node* n = _get_matrix_node(&r, m, code, 2);
      while (_delete_access_list(n->token) >= 0) {
      }
      n->channels[1].block = mxt_alloc_vector_by_dim_code(m, &mx_type_int16_v, kAllocDebug, n->code, &zero);
      n->state = kNodeOk;
      i_unlock_task(matrix_lock, "bench");
    }
  while (m->token_count > 0) sleep_sec(1);
  g_matrix = m;
}

struct key {
  std::int64_t level, x, y;
  bool operator==(const key& o) const { return level == o.level && x == o.x && y == o.y; }
};
struct key_hash {
  std::size_t operator()(const key& k) const {
    return std::hash<std::int64_t>()(k.level * 1000003 + k.x * 8191 + k.y);
  }
};
// An entry holds what a cache of blocks shared by tasks needs besides the
// block: whether the block is loaded, who writes it (a reader waits), and
// the pins of its readers (an entry with pins is not evicted), taken by a
// look-up and dropped by its release, as the node table's lock counts.
struct lru_entry {
  lru_entry* prev;
  lru_entry* next;
  void* block;
  int state;
  int pins;
  void* writer;
};
constexpr int kEntryLoaded = 1;

struct bench_run {
  benchmark::State* state;
  bool baseline;
  bool done = false;
};

void run_task(void* argument) {
  auto* run = static_cast<bench_run*>(argument);
  bring_up();
  matrix* m = g_matrix;
  std::unordered_map<key, lru_entry, key_hash> table;
  lru_entry head{&head, &head, nullptr, 0, 0, nullptr};
  if (run->baseline) {
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kColumns; ++x) {
        dim_code code[3] = {0, x << kBlockBits, y << kBlockBits};
        int r;
        matrix_node* node = nullptr;
        void* block = get_matrix_node_channel(&r, &node, m, code, 1, 0, 0, nullptr);
        matrix_node_channel_unlock(node, 0);
        unlock_node(node, nullptr);
        lru_entry& e = table[key{0, code[1], code[2]}];
        e.block = block;
        e.state = kEntryLoaded;
        e.next = head.next;
        e.prev = &head;
        head.next->prev = &e;
        head.next = &e;
      }
  }
  std::int64_t sum = 0;
  for (auto _ : *run->state) {
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kColumns; ++x) {
        std::int64_t cx = (x << kBlockBits) + 3, cy = (y << kBlockBits) + 5;
        if (run->baseline) {
          // The same alignment the node table does, then the map.
          auto it = table.find(key{0, cx & ~((1 << kBlockBits) - 1), cy & ~((1 << kBlockBits) - 1)});
          if (it == table.end()) std::abort();
          lru_entry* e = &it->second;
          if (e->state != kEntryLoaded || e->writer != nullptr) std::abort();  // every entry is loaded here
          ++e->pins;
          e->prev->next = e->next;
          e->next->prev = e->prev;
          e->next = head.next;
          e->prev = &head;
          head.next->prev = e;
          head.next = e;
          sum += vec_data(e->block)[0];
          --e->pins;
        } else {
          dim_code code[3] = {0, cx, cy};
          int r;
          matrix_node* node = nullptr;
          void* block = get_matrix_node_channel(&r, &node, m, code, 1, 0, 0, nullptr);
          sum += vec_data(block)[0];
          matrix_node_channel_unlock(node, 0);
          unlock_node(node, nullptr);
        }
      }
  }
  benchmark::DoNotOptimize(sum);
  run->state->counters["lookups_per_draw"] = kColumns * kRows;
  run->done = true;
}

void draw(benchmark::State& state, bool baseline) {
  platform::HeadlessLoop& event_loop = keldar_bench::loop();
  bench_run run{&state, baseline};
  create_task(&run_task, &run, 3, "bench_matrix_nodes");
  event_loop.run_until([&] { return run.done; }, static_cast<platform::Nanos>(3600e9));
}

void BM_MatrixNodeDraw(benchmark::State& state) { draw(state, false); }
void BM_UnorderedMapLruDraw(benchmark::State& state) { draw(state, true); }
BENCHMARK(BM_MatrixNodeDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnorderedMapLruDraw)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (argc == 1) {
    args.push_back(repetitions);
    args.push_back(interleave);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  recording_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_node_runs.empty() || g_baseline_runs.empty()) return 0;  // a filter ran one side only
  const keldar_bench::Figures ours = keldar_bench::figures(g_node_runs);
  const keldar_bench::Figures base = keldar_bench::figures(g_baseline_runs);
  const double ratio = ours.median / base.median;
  std::printf("%zu runs each, cpu us per 1,000 look-ups: median [lowest, highest]\n", g_node_runs.size());
  std::printf("node table %.1f [%.1f, %.1f]  unordered_map + LRU %.1f [%.1f, %.1f]  ratio %.2f (aim %.1f) %s\n",
              ours.median, ours.low, ours.high, base.median, base.low, base.high, ratio, kAim,
              ratio <= kAim ? "met" : "MISSED");
  return ratio <= kAim ? 0 : 1;
}
