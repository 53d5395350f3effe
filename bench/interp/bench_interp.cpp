// QN's evaluator on three small programs (fib 25, tak 18 12 6, building a
// list of 200000 elements in a loop) beside other interpreters run on the
// same programs in the same run, printed as ratios; then the QN programs
// as Google Benchmark cases.
//
// Every interpreter, QN's qn tool included, runs as a child process, and
// its start-up time (an almost empty script) is measured the same way and
// subtracted; the rounds of the interpreters alternate, so that a busy
// moment of the machine falls on all of them alike. The time of the same
// program evaluated inside this process is printed beside for reference.
// Options: --programs=DIR (default: the source folder's programs/),
// --rounds=N (best of N, default 3), --require-faster (exit status 1 when
// a peer runs any program faster than QN).
#include "bench/bench_runtime.h"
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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string g_programs = KELDAR_INTERP_PROGRAMS;
int g_rounds = 3;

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

void start_language() {
  in_task([] {
    init_longchar();
    init_stream();
    init_script_language();
    init_gc_task();
  });
}

// ---- Programs ----

struct Program {
  const char* name;
  const char* expected;  // the printed result of the last datum
};
constexpr Program kPrograms[] = {{"fib", "75025"}, {"tak", "7"}, {"list", "199999"}};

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
  std::vector<std::string> command;  // the script's path is appended
  const char* extension;             // of its scripts in the programs folder
};

// QN itself, run the same way as the others.
const Peer& qn_tool() {
  static const Peer qn = {"qn", {KELDAR_QN_TOOL}, ".qn"};
  return qn;
}

const std::vector<Peer>& peers() {
  static const std::vector<Peer> all = {
      {"guile-3.0 (interpreted)", {"guile", "--no-auto-compile", "-s"}, ".scm"},
      {"chicken csi", {"csi", "-s"}, ".scm"},
      {"lua 5.4", {"lua5.4"}, ".lua"},
  };
  return all;
}

// Runs the command with the script; its standard output, or nothing when
// the program cannot be started or fails.
std::optional<std::string> run_child(const std::vector<std::string>& command, const std::string& script,
                                     double* seconds) {
  std::vector<std::string> words = command;
  words.push_back(script);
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
  platform::Nanos start = platform::now_nanos();
  int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  *seconds = static_cast<double>(platform::now_nanos() - start) / 1e9;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// One run's seconds, or nothing when the peer is missing or prints
// something else than expected (null: anything).
std::optional<double> child_seconds(const Peer& peer, const std::string& script, const char* expected) {
  double s = 0;
  std::optional<std::string> out = run_child(peer.command, script, &s);
  if (!out || (expected != nullptr && last_line(*out) != expected)) return std::nullopt;
  return s;
}

// The best of the rounds, or nothing when the peer is missing or wrong.
std::optional<double> best_child_seconds(const Peer& peer, const std::string& script, const char* expected) {
  double best = 1e300;
  for (int i = 0; i < g_rounds; ++i) {
    std::optional<double> s = child_seconds(peer, script, expected);
    if (!s) return std::nullopt;
    best = std::min(best, *s);
  }
  return best;
}

int compare_with_peers(bool require_faster) {
  std::printf("Interpreters on the same programs (best of %i; start-up subtracted)\n", g_rounds);
  std::printf("%-6s %10s %12s", "", "QN s", "in-process");
  for (const Peer& p : peers()) std::printf(" | %24s %8s", p.label, "ratio");
  std::printf("\n");
  std::optional<double> qn_start_up = best_child_seconds(qn_tool(), g_programs + "/empty.qn", nullptr);
  if (!qn_start_up) {
    std::printf("the qn tool (%s) does not run\n", KELDAR_QN_TOOL);
    return 1;
  }
  std::vector<std::optional<double>> start_up;
  for (const Peer& p : peers())
    start_up.push_back(best_child_seconds(p, g_programs + "/empty" + p.extension, nullptr));
  bool slower = false;
  for (const Program& program : kPrograms) {
    std::string text = read_file(g_programs + "/" + program.name + ".qn");
    std::string qn_script = g_programs + "/" + program.name + ".qn";
    double qn = 1e300;
    double in_process = 1e300;
    std::vector<std::optional<double>> best(peers().size());
    std::vector<bool> failed(peers().size(), false);
    for (int round = 0; round < g_rounds; ++round) {
      std::optional<double> s = child_seconds(qn_tool(), qn_script, program.expected);
      std::string printed;
      in_process = std::min(in_process, seconds_of([&] { printed = run_qn(text); }));
      if (!s || last_line(printed) != program.expected) {
        std::printf("%s: QN printed %s, expected %s\n", program.name, last_line(printed).c_str(), program.expected);
        return 1;
      }
      qn = std::min(qn, *s);
      for (std::size_t i = 0; i < peers().size(); ++i) {
        if (!start_up[i] || failed[i]) continue;
        std::optional<double> peer =
            child_seconds(peers()[i], g_programs + "/" + program.name + peers()[i].extension, program.expected);
        if (!peer) {
          failed[i] = true;
          best[i] = std::nullopt;
          continue;
        }
        best[i] = std::min(best[i].value_or(1e300), *peer);
      }
    }
    double qn_net = std::max(qn - *qn_start_up, 1e-6);
    std::printf("%-6s %10.4f %12.4f", program.name, qn_net, in_process);
    for (std::size_t i = 0; i < peers().size(); ++i) {
      if (!best[i]) {
        std::printf(" | %24s %8s", "not available", "-");
        continue;
      }
      double net = std::max(*best[i] - *start_up[i], 1e-6);
      double ratio = net / qn_net;  // above 1: QN is faster
      if (ratio < 1.0) slower = true;
      std::printf(" | %23.4fs %7.2fx", net, ratio);
    }
    std::printf("\n");
  }
  std::printf("ratio = peer time / QN time (above 1: QN is faster)\n\n");
  return require_faster && slower ? 1 : 0;
}

// ---- Google Benchmark cases ----

void BM_QnProgram(benchmark::State& state, const char* name) {
  std::string text = read_file(g_programs + "/" + name + ".qn");
  for (auto _ : state) benchmark::DoNotOptimize(run_qn(text));
}
BENCHMARK_CAPTURE(BM_QnProgram, fib25, "fib")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QnProgram, tak, "tak")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QnProgram, list_loop, "list")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bool require_faster = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--programs=", 11) == 0) {
      g_programs = argv[i] + 11;
    } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      g_rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strcmp(argv[i], "--require-faster") == 0) {
      require_faster = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  start_language();
  int status = compare_with_peers(require_faster);
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return status;
}
