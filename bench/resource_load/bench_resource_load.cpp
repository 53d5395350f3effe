// Time to load every resource of the stand-in server's catalogue (200):
// from an empty registry over loopback, and from the warm resource cache
// with the server stopped. The first benchmark leaves the cache it wrote
// in /tmp/keldar-bench-resource-load for the second, which loads it in a
// fresh process of its own (this binary started again), so that nothing
// the first left in memory is found there: only the files on disk.
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "tests/support/runtime_harness.h"
#include "tests/viewer/resource/registry/registry_fixture.h"
#include "viewer/resource/loader/loader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char* const kDir = "/tmp/keldar-bench-resource-load";

std::vector<l_char> decode(const std::string& text) {
  std::vector<l_char> out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    l_char code = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
    out.push_back(code);
    i += 1 + extra;
  }
  out.push_back(0);
  return out;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> catalogue_paths() {
  std::vector<std::string> paths;
  const fs::path root(KELDAR_CATALOGUE);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string p = e.path().string();
    if (e.is_regular_file() && p.ends_with(".meta"))
      paths.push_back(p.substr(root.string().size(), p.size() - root.string().size() - 5));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

void start_model() {
  keldar_test::RuntimeHarness::get_real_clock();
  registry_test::start();
  set_rcache_dir_path(kDir, "cache");
  enable_rcache(15);
}

// Loads the paths; the number loaded and, with `cached`, the paths whose
// entries were written to the cache.
int load(int port, const std::vector<std::string>& paths, double* seconds, std::vector<std::string>* cached) {
  int done = 0;
  const std::string base = std::string("qnp://127.0.0.1:").append(std::to_string(port));
  keldar_test::RuntimeHarness::get_real_clock().run_task(
      [&] {
        LOAD_RESOURCE_WORK* list = nullptr;
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
          list = new_lrw(list);
          std::vector<l_char> text = decode(base + *it);
          get_url2(&list->url, text.data());
          list->state = kLrwLoading;
        }
        auto start = std::chrono::steady_clock::now();
        load_resource_list(list, 6, 1);
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (LOAD_RESOURCE_WORK* r = list; r != nullptr; r = r->next) done += r->state == kLrwDone ? 1 : 0;
        if (cached != nullptr) {
          resource_cache_invoke();
          std::size_t at = 0;
          for (LOAD_RESOURCE_WORK* r = list; r != nullptr; r = r->next, ++at)
            if (r->state == kLrwDone && (r->entry->flags & kEntryInCache) != 0) cached->push_back(paths[at]);
        }
        free_lrw_req_next(list);
      },
      3, keldar_test::seconds(600));
  return done;
}

void BM_LoadFromServer(benchmark::State& state) {
  fs::remove_all(kDir);
  fs::create_directories(kDir);
  const std::string port_file = std::string(kDir) + "/port";
  pid_t server = fork();
  if (server == 0) {
    execl(KELDAR_DATASERVER, KELDAR_DATASERVER, "--catalogue", KELDAR_CATALOGUE, "--port", "0", "--port-file",
          port_file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int port = 0;
  for (int i = 0; i < 100 && port == 0; ++i) {
    port = std::atoi(read_text(port_file).c_str());
    if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  start_model();
  const std::vector<std::string> paths = catalogue_paths();
  for (auto _ : state) {
    double seconds = 0;
    std::vector<std::string> cached;
    int done = load(port, paths, &seconds, &cached);
    state.SetIterationTime(seconds);
    state.counters["resources"] = static_cast<double>(paths.size());
    state.counters["loaded"] = done;
    state.counters["cached"] = static_cast<double>(cached.size());
    std::ofstream list(std::string(kDir) + "/cached.txt");
    for (const auto& p : cached) list << p << "\n";
    std::ofstream(std::string(kDir) + "/port.saved") << port;
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}
BENCHMARK(BM_LoadFromServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

const char* const kFreshChild = "KELDAR_BENCH_FRESH_CACHE_LOAD";

// In the fresh process: loads every cached path once and writes the load's
// seconds and the number loaded to the result file.
void load_from_cache_here(const std::vector<std::string>& paths, int port) {
  start_model();
  double seconds = 0;
  int done = load(port, paths, &seconds, nullptr);
  std::ofstream(std::string(kDir) + "/cache-load.result") << seconds << " " << done << "\n";
}

void BM_LoadFromCache(benchmark::State& state) {
  std::vector<std::string> paths;
  std::istringstream in(read_text(std::string(kDir) + "/cached.txt"));
  // Every resource the first benchmark wrote, coordinates included: a map
  // rebuilt from the cache takes its end units from its description file,
  // so with the server stopped nothing waits for the transport to give up.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) paths.push_back(line);
  if (paths.empty()) {
    state.SkipWithError("no warm cache: run --benchmark_filter=FromServer first");
    for (auto _ : state) {
    }
    return;
  }
  int port = std::atoi(read_text(std::string(kDir) + "/port.saved").c_str());
  if (std::getenv(kFreshChild) != nullptr) {
    load_from_cache_here(paths, port);
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) {
    const std::string result = std::string(kDir) + "/cache-load.result";
    fs::remove(result);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
      setenv(kFreshChild, "1", 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl("/proc/self/exe", "bench_resource_load", "--benchmark_filter=^BM_LoadFromCache/",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    double process_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double seconds = 0;
    int done = 0;
    std::istringstream(read_text(result)) >> seconds >> done;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || done == 0) {
      state.SkipWithError("the fresh process did not load from the cache");
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["resources"] = static_cast<double>(paths.size());
    state.counters["loaded"] = done;
    state.counters["process_ms"] = process_seconds * 1000;
  }
}
BENCHMARK(BM_LoadFromCache)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
