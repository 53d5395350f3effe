// Sort of 1,000,000 integers and of 200,000 strings in QN (the qn tool)
// beside Guile 3.0's sort on the very same data, each interpreter a child
// process. Every case runs twice per round: once reading the data and
// measuring the list, once reading it and sorting it; the difference is
// the sort's time, so reading the data and starting up count for nobody.
// Rounds of the interpreters alternate and the best round counts.
// Options: --rounds=N (default 3), --guile=PATH (default guile-3.0),
// --require-faster (exit status 1 when Guile sorts any case faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

int g_rounds = 3;
std::string g_guile = "guile-3.0";
std::string g_dir;

// Wall time of one child process in seconds; negative when it failed.
double run_seconds(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

struct data_case {
  const char* name;
  std::string qn_data, guile_data;  // the list literal's items in each syntax
  const char* qn_sort;              // the sorting form over l
  const char* guile_sort;
};

std::vector<data_case> make_cases() {
  std::mt19937_64 random(19);
  std::ostringstream ints;
  for (int i = 0; i < 1'000'000; ++i) ints << (random() % 1'000'000'000) << ' ';
  std::ostringstream strings;
  std::uniform_int_distribution<int> length(6, 14), letter('a', 'z');
  for (int i = 0; i < 200'000; ++i) {
    std::string s;
    for (int n = length(random); n > 0; --n) s.push_back(static_cast<char>(letter(random)));
    strings << '"' << s << "\" ";
  }
  return {
      {"integers_1000000", ints.str(), ints.str(), "(Sort l -)", "(sort l <)"},
      {"strings_200000", strings.str(), strings.str(),
       "(Sort l (Lambda () (Arguments a b) (If (&lt; a b) (Then -1) (Else 1))))", "(sort l string<?)"},
  };
}

struct scripts {
  std::string qn_base, qn_sort, guile_base, guile_sort;
};

scripts write_scripts(const data_case& c) {
  scripts s;
  std::string base = g_dir + "/" + c.name;
  s.qn_base = base + "_base.qn";
  s.qn_sort = base + "_sort.qn";
  s.guile_base = base + "_base.scm";
  s.guile_sort = base + "_sort.scm";
  std::string qn_list = "(define l (quote (" + c.qn_data + ")))\n";
  write_file(s.qn_base, qn_list + "(ListLength l)\n");
  write_file(s.qn_sort, qn_list + "(ListLength " + c.qn_sort + ")\n");
  std::string guile_list = "(define l '(" + c.guile_data + "))\n";
  write_file(s.guile_base, guile_list + "(display (length l))\n");
  write_file(s.guile_sort, guile_list + "(display (length " + c.guile_sort + "))\n");
  return s;
}

struct figures {
  double qn = 1e9, guile = 1e9;
};

figures measure(const scripts& s) {
  figures best;
  for (int round = 0; round < g_rounds; ++round) {
    double qb = run_seconds({KELDAR_QN_TOOL, s.qn_base});
    double qs = run_seconds({KELDAR_QN_TOOL, s.qn_sort});
    double gb = run_seconds({g_guile, "--no-auto-compile", "-s", s.guile_base});
    double gs = run_seconds({g_guile, "--no-auto-compile", "-s", s.guile_sort});
    if (qb < 0 || qs < 0) {
      std::fprintf(stderr, "qn failed on %s\n", s.qn_sort.c_str());
      std::exit(2);
    }
    if (gb < 0 || gs < 0) {
      std::fprintf(stderr, "%s failed on %s\n", g_guile.c_str(), s.guile_sort.c_str());
      std::exit(2);
    }
    best.qn = std::min(best.qn, qs - qb);
    best.guile = std::min(best.guile, gs - gb);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bool require_faster = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0)
      g_rounds = std::max(1, std::atoi(argv[i] + 9));
    else if (std::strncmp(argv[i], "--guile=", 8) == 0)
      g_guile = argv[i] + 8;
    else if (std::strcmp(argv[i], "--require-faster") == 0)
      require_faster = true;
    else
      rest.push_back(argv[i]);
  }
  char dir_template[] = "/tmp/bench_sort.XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 2;
  g_dir = dir_template;

  bool slower = false;
  std::vector<std::pair<std::string, figures>> results;
  for (const data_case& c : make_cases()) {
    figures f = measure(write_scripts(c));
    results.push_back({c.name, f});
    if (f.guile < f.qn) slower = true;
  }
  for (const auto& [name, f] : results) {
    benchmark::RegisterBenchmark((std::string("Sort/qn/") + name).c_str(), [t = f.qn](benchmark::State& st) {
      for (auto _ : st) st.SetIterationTime(t);
    })->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Sort/guile/") + name).c_str(), [t = f.guile](benchmark::State& st) {
      for (auto _ : st) st.SetIterationTime(t);
    })->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [name, f] : results)
    std::printf("%s: qn %.3f s, guile %.3f s, guile/qn %.2f\n", name.c_str(), f.qn, f.guile, f.guile / f.qn);
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  return require_faster && slower ? 1 : 0;
}
