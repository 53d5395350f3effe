// Environments against their size, two tables printed:
//  - the names program (n names defined at the top level, then each looked
//    up once and added up) from 10^3 to 10^6 names: cpu time per name,
//    reading included, which must stay flat (within kMaxGrowth);
//  - one table of n bindings (10^4 to 10^6) reachable from Env0, marked by
//    100 collections: the pause per collection and per live binding, which
//    must not grow with the size (within kMaxGrowth from 10^5 to 10^6; 10^4
//    bindings still fit in the caches, so they are printed, not held to it).
// Exit status 1 when either grows beyond its limit.
#include "bench/bench_runtime.h"
#include "builtins/registry/registration.h"
#include "host/log/log_system.h"
#include "host/stream.h"
#include "lang/builtin/builtins.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "platform/event_loop.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/task.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

// Largest size's cost per item allowed, as a multiple of the smallest's.
constexpr double kMaxGrowth = 2.0;
constexpr int kCollections = 100;

struct TaskBody {
  std::function<void()> body;
  bool done = false;
};

void task_entry(void* argument) {
  auto* t = static_cast<TaskBody*>(argument);
  t->body();
  t->done = true;
}

void in_task(std::function<void()> body) {
  platform::HeadlessLoop& the_loop = keldar_bench::loop();
  TaskBody task{std::move(body)};
  create_task(&task_entry, &task, 3, "bench_env_scale");
  the_loop.run_until([&] { return task.done; }, static_cast<platform::Nanos>(3600e9));
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string names_program(int names) {
  std::string text = "(Sequence ()\n";
  for (int k = 0; k < names; ++k) text += "(Define n" + std::to_string(k) + " 1)\n";
  text += "(Define s 0)\n";
  for (int k = 0; k < names; ++k) text += "(set s (+ s n" + std::to_string(k) + "))\n";
  text += "(+ s 0))\n";
  return text;
}

// Cpu seconds of the names program of that size, evaluated in a fresh
// child of Env1; negative when it printed another sum.
double run_names(int names) {
  std::string text = names_program(names);
  double seconds = -1;
  in_task([&] {
    GcScope scope("bench_env_scale");
    stream* out = s_open_string_write(&utf8_cm);
    double start = cpu_seconds();
    eval_text(new_env(Env1), text.c_str(), "names.qn", out);
    double spent = cpu_seconds() - start;
    const char* printed = s_get_string(out);
    std::string result = printed != nullptr ? printed : "";
    while (!result.empty() && (result.back() == '\n' || result.back() == ' ')) result.pop_back();
    if (result.size() >= std::to_string(names).size() &&
        result.compare(result.size() - std::to_string(names).size(), std::string::npos, std::to_string(names)) == 0)
      seconds = spent;
    s_close(out);
  });
  gc_tick_notin_tick(nullptr, 0);  // the program's environment goes
  return seconds;
}

const l_char kTableName[] = {'b', 'e', 'n', 'c', 'h', '-', 't', 'a', 'b', 'l', 'e', 0};

// Mean pause of kCollections collections with a table of that many
// bindings (names b0, b1, ...) bound in Env0, in nanoseconds.
double collections_with_table(int bindings) {
  double mean = 0;
  in_task([&] {
    GcScope scope("bench_env_scale table");
    qnisp_env* table = new_env(nullptr);
    set_env(Env0, kTableName, get_env(table));
    char name[16];
    l_char lname[16];
    for (int k = 0; k < bindings; ++k) {
      int n = std::snprintf(name, sizeof name, "b%d", k);
      for (int i = 0; i <= n; ++i) lname[i] = static_cast<unsigned char>(name[i]);
      set_env(table, lname, get_integer(k, nullptr));
    }
    gc_tick_notin_tick(nullptr, 0);
    std::int64_t total = 0;
    for (int i = 0; i < kCollections; ++i) {
      gc_tick_notin_tick(nullptr, 0);
      total += gc_last_cycle.last_pause_nanos;
    }
    mean = static_cast<double>(total) / kCollections;
    set_env(Env0, kTableName, nullptr);
  });
  gc_tick_notin_tick(nullptr, 0);
  return mean;
}

// How the pause of an empty heap compares: subtracted, so that the table's
// own marking is what is divided by its size.
double collections_without_table() { return collections_with_table(0); }

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  in_task([] {
    minit();
    init_qzlisp_env();
    init_parse_system();
    init_gc_task();
    init_script_language();
    init_function(Env0, Env1, 0, nullptr);
    init_log(Env0, Env1);
  });
  int status = 0;

  std::printf("Names program: n names defined, then each looked up (cpu time in this process, reading included)\n");
  std::printf("%10s %12s %14s\n", "names", "seconds", "us per name");
  std::vector<double> per_name;
  for (int names : {1000, 10000, 100000, 1000000}) {
    double s = run_names(names);
    if (s < 0) {
      std::printf("%10d the program printed another sum\n", names);
      return 1;
    }
    per_name.push_back(s / names * 1e6);
    std::printf("%10d %12.3f %14.3f\n", names, s, per_name.back());
  }
  // The smallest size is dominated by the start of the evaluation: the
  // growth is taken from 10^4 up.
  double names_growth = per_name.back() / std::max(per_name[1], 1e-9);
  std::printf("per name, 10^6 names against 10^4: %.2fx (limit %.1fx)%s\n\n", names_growth, kMaxGrowth,
              names_growth > kMaxGrowth ? " FAIL" : "");
  if (names_growth > kMaxGrowth) status = 1;

  double empty = collections_without_table();
  std::printf("One table of n bindings reachable from Env0, %d collections (pause, all locks held)\n", kCollections);
  std::printf("%10s %14s %16s %18s\n", "bindings", "ms per pause", "of it the table", "ns per binding");
  std::printf("%10d %14.3f\n", 0, empty / 1e6);
  std::vector<double> per_binding;
  for (int bindings : {10000, 100000, 1000000}) {
    double pause = collections_with_table(bindings);
    double own = std::max(pause - empty, 0.0);
    per_binding.push_back(own / bindings);
    std::printf("%10d %14.3f %16.3f %18.2f\n", bindings, pause / 1e6, own / 1e6, per_binding.back());
  }
  double mark_growth = per_binding[2] / std::max(per_binding[1], 1e-9);
  std::printf("per binding, 10^6 bindings against 10^5: %.2fx (limit %.1fx)%s; against 10^4: %.2fx\n", mark_growth,
              kMaxGrowth, mark_growth > kMaxGrowth ? " FAIL" : "", per_binding[2] / std::max(per_binding[0], 1e-9));
  if (mark_growth > kMaxGrowth) status = 1;
  return status;
}
