// First map: framedemo's process from its start to the first complete
// 800 x 600 map of the coastline query (the radar idle, every picture
// drawn), against the stand-in data server, with warm resource and routing
// caches beside the same run from an empty cache. Runs alternate, warm
// first in one pair and cold first in the next; each figure is the
// process's cpu time when it wrote the picture (the idle seconds in which
// it makes sure the radar has finished cost next to nothing). The aim is
// at most 0.5 s warm.
#include "bench/cpu_figures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPairs = 5;
constexpr double kAimWarmMs = 500;

const char* kScript = R"(
(qv-insert-query ([query title="world"] (URL "@SERVER@/world/world.crd")))
(qv-insert-query ([query title="@TITLE@"] @QUERY@))
(framedemo-wait-loaded)
(framedemo-write "first.png")
)";

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the command with HOME and its caches there; its standard output.
std::string run(const std::string& home, const std::string& command) {
  const std::string line = "HOME='" + home + "' " + command + " --cache '" + home + "' 2>/dev/null";
  FILE* p = popen(line.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  pclose(p);
  return out;
}

// The cpu milliseconds of the first picture, or -1.
double first_map_ms(const std::string& home, const std::string& command) {
  const std::string out = run(home, command);
  std::smatch m;
  static const std::regex line("first\\.png, cpu ([0-9.]+) ms");
  if (!std::regex_search(out, m, line)) {
    std::fprintf(stderr, "bench_first_map: no first map in:\n%s\n", out.c_str());
    return -1;
  }
  return std::stod(m[1]);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench-first-map-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return 1;
  const std::string work = dir;
  const std::string port_file = work + "/port", script = work + "/first.qn", out = work + "/out";
  std::ofstream(script) << kScript;
  std::system(("mkdir -p '" + out + "' '" + work + "/warm'").c_str());
  const pid_t server = fork();
  if (server == 0) {
    execl(KELDAR_DATASERVER, KELDAR_DATASERVER, "--catalogue", KELDAR_CATALOGUE, "--port", "0", "--port-file",
          port_file.c_str(), "--log", (work + "/requests.log").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string port;
  for (int i = 0; i < 100 && port.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    port = read_all(port_file);
    while (!port.empty() && (port.back() == '\n' || port.back() == ' ')) port.pop_back();
  }
  int status = 1;
  if (!port.empty()) {
    const std::string command = std::string("QT_QPA_PLATFORM=offscreen '") + KELDAR_FRAMEDEMO + "' --server qnp://127.0.0.1:" +
                                port + " --query 'property coast' --query-script '" + script + "' --size 800x600 --out '" +
                                out + "'";
    // The warm caches: one run fills them.
    first_map_ms(work + "/warm", command);
    std::vector<double> warm, cold;
    for (int pair = 0; pair < kPairs; ++pair) {
      const std::string cold_home = work + "/cold" + std::to_string(pair);
      std::system(("mkdir -p '" + cold_home + "'").c_str());
      if (pair % 2 == 0) {
        warm.push_back(first_map_ms(work + "/warm", command));
        cold.push_back(first_map_ms(cold_home, command));
      } else {
        cold.push_back(first_map_ms(cold_home, command));
        warm.push_back(first_map_ms(work + "/warm", command));
      }
    }
    bool complete = true;
    for (double v : warm) complete = complete && v >= 0;
    for (double v : cold) complete = complete && v >= 0;
    if (complete) {
      const keldar_bench::Figures w = keldar_bench::figures(warm), c = keldar_bench::figures(cold);
      std::printf("first map, cpu ms over %d alternating pairs: warm median %.1f (%.1f - %.1f), cold median %.1f "
                  "(%.1f - %.1f)\n",
                  kPairs, w.median, w.low, w.high, c.median, c.low, c.high);
      std::printf("aim: warm at most %.0f ms: %s\n", kAimWarmMs, w.median <= kAimWarmMs ? "met" : "NOT met");
      status = w.median <= kAimWarmMs ? 0 : 1;
    }
  } else {
    std::fprintf(stderr, "bench_first_map: the data server wrote no port\n");
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::system(("rm -rf '" + work + "'").c_str());
  return status;
}
