// QN's evaluator on five small programs (fib 30, tak 18 12 6, a list of a
// million elements built and summed with While, 200,000 strings built,
// 100,000 names defined then looked up) beside other interpreters run on
// the same programs, then the QN programs as Google Benchmark cases.
//
// Every interpreter, QN's qn tool included, runs as a whole process and is
// timed by the cpu time the system counts for it. QN and each peer run in
// pairs, alternating which goes first, so that a busy moment of the
// machine falls on both alike; each pair gives a ratio, printed as the
// median and range. The time of the same program evaluated inside this
// process is printed beside for reference.
// Options: --programs=DIR (default: the source folder's programs/),
// --rounds=N (pairs per peer, default 5), --only=NAME,NAME (those
// programs alone), --require-aims (exit status 1 when a median ratio falls
// short of its aim).
#include "bench/bench_runtime.h"
#include "builtins/registry/registration.h"
#include "host/log/log_system.h"
#include "lang/builtin/builtins.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "host/stream.h"
#include "lang/values/env.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/task.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string g_programs = KELDAR_INTERP_PROGRAMS;
int g_rounds = 5;
std::string g_only;  // comma-separated program names; empty: all

using keldar_bench::loop;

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
  platform::HeadlessLoop& the_loop = loop();  // the runtime is up before the task is made
  TaskBody task{std::move(body)};
  create_task(&task_entry, &task, 3, "bench_interp");
  the_loop.run_until([&] { return task.done; }, platform::millis_to_nanos(600'000));
}

// The language as the qn tool brings it up: every builtin in Env0 and
// Env1, so that the programs run here as they run in the tool.
void start_language() {
  in_task([] {
    minit();
    init_qzlisp_env();
    init_parse_system();
    init_gc_task();
    init_script_language();
    init_function(Env0, Env1, 0, nullptr);
    init_log(Env0, Env1);  // with no condition set, the runtime's reports go nowhere
  });
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Evaluates the text in a fresh child of Env1; the printed results.
std::string run_qn(const std::string& text) {
  std::string printed;
  in_task([&] {
    GcScope scope("bench_interp");
    stream* out = s_open_string_write(&utf8_cm);
    eval_text(new_env(Env1), text.c_str(), "bench.qn", out);
    const char* bytes = s_get_string(out);
    printed = bytes != nullptr ? bytes : "";
    s_close(out);
  });
  return printed;
}

std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  std::size_t cut = t.rfind('\n');
  return cut == std::string::npos ? t : t.substr(cut + 1);
}

double seconds_of(const std::function<void()>& work) {
  platform::Nanos start = platform::now_nanos();
  work();
  return static_cast<double>(platform::now_nanos() - start) / 1e9;
}

// ---- Other interpreters ----

struct Peer {
  const char* label;
  std::vector<std::string> command;  // "{}" stands for the script's path; appended when absent
  const char* extension;             // of its scripts in the programs folder
};

// QN itself, run the same way as the others.
const Peer& qn_tool() {
  static const Peer qn = {"qn", {KELDAR_QN_TOOL}, ".qn"};
  return qn;
}

const std::vector<Peer>& peers() {
  static const std::vector<Peer> all = {
      {"guile-3.0 interpreted", {"guile", "--no-auto-compile", "-c", "(primitive-load \"{}\")"}, ".scm"},
      {"guile-3.0 compiled", {"guile", "-s"}, ".scm"},
      {"chicken csi", {"csi", "-s"}, ".scm"},
      {"lua 5.4", {"lua5.4"}, ".lua"},
  };
  return all;
}

struct ChildRun {
  std::string output;
  double cpu_seconds = 0;  // user and system time of the whole process
};

// A run that takes longer is stopped and counts as failed: the table then
// says the interpreter is out of reach on that program instead of waiting.
constexpr const char* kRunLimitSeconds = "120";

// Runs the command with the script under the time limit; its standard
// output and cpu time (the limit's own process and the interpreter's), or
// nothing when the program cannot be started, fails or runs out of time.
std::optional<ChildRun> run_child(const std::vector<std::string>& command, const std::string& script) {
  std::vector<std::string> words = {"timeout", kRunLimitSeconds};
  bool placed = false;
  for (const std::string& w : command) {
    std::size_t at = w.find("{}");
    if (at == std::string::npos) {
      words.push_back(w);
      continue;
    }
    words.push_back(w.substr(0, at) + script + w.substr(at + 2));
    placed = true;
  }
  if (!placed) words.push_back(script);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  ChildRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return run;
}

// One run's cpu seconds, or nothing when the interpreter is missing or
// prints something else than expected.
std::optional<double> child_seconds(const Peer& peer, const std::string& script, const std::string& expected) {
  std::optional<ChildRun> run = run_child(peer.command, script);
  if (!run || last_line(run->output) != expected) return std::nullopt;
  return run->cpu_seconds;
}

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

// The names program is made at run time in each language: 100,000 names
// defined at the top level, then each looked up once.
void write_names_programs(const std::string& folder) {
  constexpr int kNames = 100000;
  std::ofstream qn(folder + "/names.qn");
  std::ofstream scm(folder + "/names.scm");
  std::ofstream lua(folder + "/names.lua");
  // One QN form, so that the qn tool prints one result as the others do.
  qn << "(Sequence ()\n";
  for (int k = 0; k < kNames; ++k) {
    qn << "(Define n" << k << " 1)\n";
    scm << "(define n" << k << " 1)\n";
    lua << "n" << k << " = 1\n";
  }
  qn << "(Define s 0)\n";
  scm << "(define s 0)\n";
  lua << "s = 0\n";
  for (int k = 0; k < kNames; ++k) {
    qn << "(set s (+ s n" << k << "))\n";
    scm << "(set! s (+ s n" << k << "))\n";
    lua << "s = s + n" << k << "\n";
  }
  qn << "(+ s 0))\n";
  scm << "(display s)\n(newline)\n";
  lua << "print(s)\n";
}

// ---- Programs ----

struct Program {
  const char* name;
  const char* expected;  // the printed result of the last datum
  bool generated;        // made by write_names_programs
};
constexpr Program kPrograms[] = {{"fib", "832040", false},   {"tak", "7", false},
                                 {"list", "3000000", false}, {"strings", "2088890", false},
                                 {"names", "100000", true}};

// The least ratio (peer time / QN time, median of the pairs) each peer is
// held to, per program; 0: none.
double aim_for(const Peer& peer, const Program& program) {
  std::string label = peer.label;
  std::string name = program.name;
  if (label == "guile-3.0 interpreted" || label == "chicken csi") return 1.5;
  if (label == "lua 5.4" && (name == "fib" || name == "tak")) return 0.35;
  if (label == "lua 5.4" && name == "names") return 0.5;
  return 0;
}

int compare_with_peers(bool require_aims) {
  char folder_template[] = "/tmp/bench-interp-XXXXXX";
  const std::string generated = mkdtemp(folder_template);
  write_names_programs(generated);
  std::printf("Interpreters on the same programs: cpu time of whole processes, %i pairs a peer,\n", g_rounds);
  std::printf("QN and the peer alternating (QN first in even pairs); ratio = peer time / QN time of a pair\n");
  bool short_of_aim = false;
  for (const Program& program : kPrograms) {
    if (!g_only.empty() && ("," + g_only + ",").find(std::string(",") + program.name + ",") == std::string::npos)
      continue;
    const std::string folder = program.generated ? generated : g_programs;
    const std::string qn_script = folder + "/" + program.name + ".qn";
    if (!child_seconds(qn_tool(), qn_script, program.expected)) {
      std::printf("%s: the qn tool failed, printed another result than %s or ran over %s s\n", program.name,
                  program.expected, kRunLimitSeconds);
      short_of_aim = true;
      continue;
    }
    std::string printed;
    double in_process = seconds_of([&] { printed = run_qn(read_file(qn_script)); });
    if (last_line(printed) != program.expected) {
      std::printf("%s: QN printed %s, expected %s\n", program.name, last_line(printed).c_str(), program.expected);
      return 1;
    }
    std::printf("%s (in this process %.3f s)\n", program.name, in_process);
    for (const Peer& peer : peers()) {
      const std::string peer_script = folder + "/" + program.name + peer.extension;
      // A first run outside the pairs: the compiled peer compiles then.
      if (!child_seconds(peer, peer_script, program.expected)) {
        std::printf("  %-22s not available, wrong or over %s s\n", peer.label, kRunLimitSeconds);
        continue;
      }
      std::vector<double> qn_times, peer_times, ratios;
      for (int pair = 0; pair < g_rounds; ++pair) {
        std::optional<double> q, p;
        if (pair % 2 == 0) {
          q = child_seconds(qn_tool(), qn_script, program.expected);
          p = child_seconds(peer, peer_script, program.expected);
        } else {
          p = child_seconds(peer, peer_script, program.expected);
          q = child_seconds(qn_tool(), qn_script, program.expected);
        }
        if (!q || !p) break;
        qn_times.push_back(*q);
        peer_times.push_back(*p);
        ratios.push_back(*p / std::max(*q, 1e-6));
      }
      if (ratios.size() < static_cast<std::size_t>(g_rounds)) {
        std::printf("  %-22s QN failed, was wrong or ran over %s s\n", peer.label, kRunLimitSeconds);
        short_of_aim = short_of_aim || aim_for(peer, program) > 0;
        continue;
      }
      Spread qn_spread = spread_of(qn_times);
      Spread peer_spread = spread_of(peer_times);
      Spread ratio = spread_of(ratios);
      double aim = aim_for(peer, program);
      bool short_here = aim > 0 && ratio.median < aim;
      short_of_aim = short_of_aim || short_here;
      std::printf("  %-22s QN %7.3f s [%.3f-%.3f]  peer %7.3f s [%.3f-%.3f]  ratio %5.2f [%.2f-%.2f]", peer.label,
                  qn_spread.median, qn_spread.low, qn_spread.high, peer_spread.median, peer_spread.low,
                  peer_spread.high, ratio.median, ratio.low, ratio.high);
      if (aim > 0) std::printf("  aim %.2f%s", aim, short_here ? " SHORT" : "");
      std::printf("\n");
    }
  }
  std::printf("\n");
  std::filesystem::remove_all(generated);
  return require_aims && short_of_aim ? 1 : 0;
}

// ---- Google Benchmark cases ----

void BM_QnProgram(benchmark::State& state, const char* name) {
  std::string text = read_file(g_programs + "/" + name + ".qn");
  for (auto _ : state) benchmark::DoNotOptimize(run_qn(text));
}
BENCHMARK_CAPTURE(BM_QnProgram, fib30, "fib")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QnProgram, tak, "tak")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QnProgram, list_loop, "list")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each table line as it is measured
  bool require_aims = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--programs=", 11) == 0) {
      g_programs = argv[i] + 11;
    } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      g_rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      g_only = argv[i] + 7;
    } else if (std::strcmp(argv[i], "--require-aims") == 0) {
      require_aims = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  start_language();
  int status = compare_with_peers(require_aims);
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return status;
}
