// The reader and printer at scale, each measured as a process of its own
// so that its peak resident size is its own:
//
// - qn --read of 10, 20, 40 and 80 MB of small one-line elements, printed
//   to /dev/null: seconds per MB, which must stay flat as the input grows.
// - A 100 MB document read into values (every value realised) beside
//   xmllint --noout (libxml2's tree) and xmllint --stream (its streaming
//   parser) on the same file in the same run: seconds, MB/s, peak
//   resident size and resident bytes per input byte.
//
// The inputs are generated once into a temporary folder, removed at exit.
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/task.h"
#include "app/application.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Never destroyed: the remover below runs at exit after the statics made
// later than itself, which a function's static would be.
std::string& work_folder() {
  static auto* folder = [] {
    char name[] = "/tmp/keldar-read-scale-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    return new std::string(name);
  }();
  return *folder;
}

struct remove_work_folder {
  ~remove_work_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(work_folder(), ignored);
  }
} g_cleanup;

std::string small_elements(int megabytes) {
  std::string path = work_folder() + "/small-" + std::to_string(megabytes) + ".qn";
  if (std::filesystem::exists(path)) return path;
  std::FILE* f = std::fopen(path.c_str(), "w");
  const long target = static_cast<long>(megabytes) * 1024 * 1024;
  for (long i = 0; std::ftell(f) < target; ++i) std::fprintf(f, "<item id=\"%ld\"><v>%ld</v> w%ld</item>\n", i, i * 7, i);
  std::fclose(f);
  return path;
}

std::string document() {
  std::string path = work_folder() + "/doc-100.xml";
  if (std::filesystem::exists(path)) return path;
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fprintf(f, "<doc>\n");
  for (long i = 0; std::ftell(f) < 100L * 1024 * 1024; ++i)
    std::fprintf(f, "<rec id=\"%ld\" kind=\"k%ld\"><name>record %ld</name><x>%ld.5</x></rec>\n", i, i % 13, i, i);
  std::fprintf(f, "</doc>\n");
  std::fclose(f);
  return path;
}

struct child_result {
  double seconds;
  double cpu_seconds;  // user and system time: less moved by a busy machine
  long peak_kb;
  int status;
};

// Runs `body` in a child process (its output to /dev/null) and measures it.
child_result in_child(const std::function<void()>& body) {
  platform::Nanos start = platform::now_nanos();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    body();
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double seconds = static_cast<double>(platform::now_nanos() - start) / 1e9;
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return child_result{seconds, cpu, usage.ru_maxrss, status};
}

child_result run_program(std::vector<std::string> argv) {
  return in_child([&] {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
  });
}

// Every value of the data, realised in the order the reader makes them
// (each list's first element before its rest), as a program that reads
// the data from start to end would: each value is looked at once, while
// the reader has just made it. The rests still to visit are kept, the
// innermost last.
void realise_all(qn_sexp* value) {
  std::vector<qn_sexp*> rests{value};
  while (!rests.empty()) {
    qn_sexp* v = rests.back();
    rests.pop_back();
    for (; get_type(v) == SEXP_PAIR; v = as_pair(v)->car) rests.push_back(as_pair(v)->cdr);
  }
}

// In the child: the runtime and the language core, then the document read
// into values reached from Env0 (as a program would hold them).
void read_into_values(const std::string& path) {
  platform::HeadlessLoop event_loop;
  VApplication application(event_loop);
  application.StartUp();
  event_loop.pass();
  static std::string file;
  static bool done = false;
  file = path;
  create_task(
      [](void*) {
        minit();
        init_qzlisp_env();
        init_parse_system();
        init_gc_task();
        stream* s = s_open_file(file.c_str(), O_RDONLY, 0);
        qn_sexp* data = n_init_parse(s, file.c_str(), nullptr);
        static const l_char kName[] = {'d', 'o', 'c', 0};
        set_env(Env0, kName, data);
        realise_all(data);
        done = true;
      },
      nullptr, 3, "read_into_values");
  event_loop.run_until([] { return done; }, static_cast<platform::Nanos>(3600e9));
  _exit(0);
}

void report(benchmark::State& state, const child_result& r, double megabytes) {
  state.SetIterationTime(r.seconds);
  state.counters["s_per_MB"] = r.seconds / megabytes;
  state.counters["MB_per_s"] = megabytes / r.seconds;
  state.counters["cpu_s"] = r.cpu_seconds;
  state.counters["peak_MB"] = static_cast<double>(r.peak_kb) / 1024.0;
  state.counters["rss_per_input_byte"] = static_cast<double>(r.peak_kb) / 1024.0 / megabytes;
  if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) state.SkipWithError("the measured process failed");
}

double megabytes_of(const std::string& path) {
  return static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}

void BM_QnReadPrintSmallElements(benchmark::State& state) {
  std::string path = small_elements(static_cast<int>(state.range(0)));
  for (auto _ : state) report(state, run_program({KELDAR_QN_TOOL, "--read", path}), megabytes_of(path));
}
BENCHMARK(BM_QnReadPrintSmallElements)->Arg(10)->Arg(20)->Arg(40)->Arg(80)->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Document100MB_QnValues(benchmark::State& state) {
  std::string path = document();
  for (auto _ : state) report(state, in_child([&] { read_into_values(path); }), megabytes_of(path));
}
BENCHMARK(BM_Document100MB_QnValues)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Document100MB_XmllintTree(benchmark::State& state) {
  std::string path = document();
  for (auto _ : state) report(state, run_program({"xmllint", "--noout", "--huge", path}), megabytes_of(path));
}
BENCHMARK(BM_Document100MB_XmllintTree)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Document100MB_XmllintStream(benchmark::State& state) {
  std::string path = document();
  for (auto _ : state)
    report(state, run_program({"xmllint", "--noout", "--stream", "--huge", path}), megabytes_of(path));
}
BENCHMARK(BM_Document100MB_XmllintStream)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
