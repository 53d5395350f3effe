// Redraws of a full 600 x 400 raw plane per second through keldar-viewagent
// over loopback, beside the same redraws of a local twin frame in this
// process, in alternating pairs. Both frames show the stand-in data
// server's world. Each round first marks the whole frame for redraw: the
// local twin by a plain call, the remote side by one more request, whose
// cost is measured alone in each pair and taken out, so that both sides
// are timed for the redraw itself (the ratio with it is printed too).
// Time is cpu time: this process's, plus the agent's for the remote side.
// The aim: the remote redraw rate at least a third of the local one
// (median of the pairs); the status is 1 below it.
#include "app/application.h"
#include "app/mapframe/flame_switch.h"
#include "app/mapframe/remote_protocol.h"
#include "bench/cpu_figures.h"
#include "host/interp/interp.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "platform/event_loop.h"
#include "runtime/scheduler/task.h"
#include "tools/frame_start/frame_start.h"
#include "viewer/frame/planes.h"
#include "viewer/radar/radar.h"
#include "viewer/radar/switch/rc_warp.h"

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 600, kHeight = 400;
constexpr int kPairs = 7;
constexpr int kRounds = 60;

struct bench_state {
  std::string agent_url, data_url;
  pid_t agent_pid = 0;
  std::vector<double> ratios, redraw_ratios, remote_rates, local_rates;
  std::vector<double> viewer_ms, agent_ms;  // per remote round: this process's and the agent's cpu
  std::vector<double> mark_ms;              // per mark request alone: both processes' cpu
  bool failed = false;
  bool finished = false;
};

// Starts a program with its standard output on a pipe; the first line
// that reads "port N" gives the port.
pid_t start(const std::vector<std::string>& args, int* port) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char line[256];
  *port = 0;
  while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr)
    if (std::sscanf(line, "port %d", port) == 1) break;
  return pid;
}

// The agent's cpu time in milliseconds: the nanoseconds each of its
// threads has run (schedstat), or its user and system clock ticks where
// the system keeps no such count (a tick is 10 ms: coarse for one pair).
double agent_cpu_ms(pid_t pid) {
  const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
  double nanos = 0;
  bool counted = false;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator(task_dir, ignored)) {
    std::ifstream stat(task.path() / "schedstat");
    double run = 0;
    if (stat >> run) {
      nanos += run;
      counted = true;
    }
  }
  if (counted && nanos > 0) return nanos / 1e6;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(close_paren + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void size(flame_switch* sw) {
  frame_status record;
  wf_init_status(&record);
  record.s.flags = kStatusWidth | kStatusHeight | kStatusOption;
  record.s.width = kWidth;
  record.s.height = kHeight;
  record.option = 1;
  call_wf_set_status(sw, &record);
}

void wait_loaded(flame_switch* sw) {
  int quiet = 0;
  for (int i = 0; i < 60 && quiet < 2; ++i) {
    sleep_sec(1);
    switch_loading_status loading;
    quiet = call_wf_loading_status(sw, &loading) == 0 && (loading.frame_flags & 0xe0) == 0 ? quiet + 1 : 0;
  }
}

// Marks the agent's whole frame for redraw: one request of its own, which
// the local twin does by a plain call.
void remote_mark(flame_switch* sw) {
  GcScope scope("bench remote mark");
  send_switch_form(sw, "qv-flame-mark-redraw", switch_form(sw, "qv-flame-mark-redraw", false, {}));
}

bool remote_round(flame_switch* sw) {
  GcScope scope("bench remote round");
  remote_mark(sw);
  daviri_plane plane;
  return call_wf_redraw(sw, &plane, 0, 0, kWidth, kHeight) != 0 && plane.pixels.size() == kWidth * kHeight;
}

bool local_round(flame_switch* sw) {
  wf_lock(sw->local);
  const std::int32_t whole[4] = {0, 0, kWidth, kHeight};
  insert_redraw_r(sw->local, whole);
  wf_unlock(sw->local);
  daviri_plane plane;
  return call_wf_redraw(sw, &plane, 0, 0, kWidth, kHeight) != 0 && plane.pixels.size() == kWidth * kHeight;
}

void run(void* argument) {
  auto* b = static_cast<bench_state*>(argument);
  static char name[] = "bench_viewagent";
  start_frame_tool(name);
  init_interpreter();
  init_radar();
  init_qv_flame_switch();
  static flame_switch remote, local;
  if (call_wf_set_flame_switch(&remote, kSwitchRemote, to_l_string(std_cm, b->agent_url.c_str()), nullptr, nullptr,
                               LIT("raw"), nullptr) != 0) {
    b->failed = true;
    b->finished = true;
    return;
  }
  call_wf_set_flame_switch(&local, kSwitchLocal, nullptr, nullptr, nullptr, nullptr, nullptr);
  size(&remote);
  size(&local);
  const std::string target = b->data_url + "world/world.crd";
  const float point[2] = {0, 0};
  call_wf_radar_warp(&remote, kWarpPoint, nullptr, point, kWidth / 360.0f, 0, to_l_string(std_cm, target.c_str()));
  call_wf_radar_warp(&local, kWarpPoint, nullptr, point, kWidth / 360.0f, 0, to_l_string(std_cm, target.c_str()));
  wait_loaded(&remote);
  wait_loaded(&local);
  for (int pair = 0; pair < kPairs && !b->failed; ++pair) {
    const double v0 = keldar_bench::cpu_ms(), a0 = agent_cpu_ms(b->agent_pid);
    for (int i = 0; i < kRounds; ++i) b->failed |= !remote_round(&remote);
    const double v1 = keldar_bench::cpu_ms(), a1 = agent_cpu_ms(b->agent_pid);
    const double r0 = v0 + a0, r1 = v1 + a1;
    b->viewer_ms.push_back((v1 - v0) / kRounds);
    b->agent_ms.push_back((a1 - a0) / kRounds);
    const double m0 = keldar_bench::cpu_ms() + agent_cpu_ms(b->agent_pid);
    for (int i = 0; i < kRounds; ++i) remote_mark(&remote);
    const double m1 = keldar_bench::cpu_ms() + agent_cpu_ms(b->agent_pid);
    b->mark_ms.push_back((m1 - m0) / kRounds);
    const double l0 = keldar_bench::cpu_ms();
    for (int i = 0; i < kRounds; ++i) b->failed |= !local_round(&local);
    const double l1 = keldar_bench::cpu_ms();
    const double remote_rate = kRounds * 1000.0 / (r1 - r0), local_rate = kRounds * 1000.0 / (l1 - l0);
    // The same work on both sides: the redraw alone, without the request
    // that marks the agent's frame (measured beside it in this pair).
    const double redraw_ms = (r1 - r0) / kRounds - b->mark_ms.back();
    b->remote_rates.push_back(remote_rate);
    b->local_rates.push_back(local_rate);
    b->ratios.push_back(remote_rate / local_rate);
    b->redraw_ratios.push_back(redraw_ms > 0 ? 1000.0 / redraw_ms / local_rate : 0);
  }
  call_wf_set_flame_switch(&remote, kSwitchIdle, nullptr, nullptr, nullptr, nullptr, nullptr);
  call_wf_set_flame_switch(&local, kSwitchIdle, nullptr, nullptr, nullptr, nullptr, nullptr);
  b->finished = true;
}

}  // namespace

int main() {
  char folder[] = "/tmp/keldar-bench-viewagent-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 2;
  const std::string port_file = std::string(folder) + "/port";
  const pid_t data = fork();
  if (data == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(KELDAR_DATASERVER, KELDAR_DATASERVER, "--catalogue", KELDAR_CATALOGUE, "--port", "0", "--port-file",
          port_file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string data_port;
  for (int i = 0; i < 100 && data_port.empty(); ++i) {
    usleep(100000);
    std::ifstream in(port_file);
    std::getline(in, data_port);
  }
  static bench_state b;
  b.data_url = "qnp://127.0.0.1:" + data_port + "/";
  int agent_port = 0;
  b.agent_pid = start({KELDAR_VIEWAGENT, "--data", b.data_url}, &agent_port);
  b.agent_url = "qnp://127.0.0.1:" + std::to_string(agent_port) + "/";
  // The echo of every request goes to standard output: away from the
  // figures.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  dup2(null, 1);
  {
    platform::HeadlessLoop loop;
    VApplication application(loop);
    application.StartUp();
    create_task(&run, &b, 3, "bench_viewagent");
    loop.run_until([&] { return b.finished; }, static_cast<platform::Nanos>(600 * 1e9));
  }
  std::fflush(stdout);
  dup2(saved, 1);
  kill(b.agent_pid, SIGTERM);
  waitpid(b.agent_pid, nullptr, 0);
  kill(data, SIGTERM);
  waitpid(data, nullptr, 0);
  unlink(port_file.c_str());
  rmdir(folder);
  if (b.failed || b.ratios.empty()) {
    std::printf("FAIL: the redraws did not run\n");
    return 1;
  }
  const auto ratio = keldar_bench::figures(b.ratios);
  const auto remote = keldar_bench::figures(b.remote_rates);
  const auto local = keldar_bench::figures(b.local_rates);
  std::printf("600x400 raw redraws per cpu second, %d pairs of %d: remote %.0f (%.0f-%.0f), local %.0f (%.0f-%.0f)\n",
              kPairs, kRounds, remote.median, remote.low, remote.high, local.median, local.low, local.high);
  const auto viewer = keldar_bench::figures(b.viewer_ms);
  const auto agent = keldar_bench::figures(b.agent_ms);
  std::printf("cpu ms per remote round: viewer %.3f (%.3f-%.3f), agent %.3f (%.3f-%.3f); local round %.3f\n",
              viewer.median, viewer.low, viewer.high, agent.median, agent.low, agent.high, 1000.0 / local.median);
  const auto mark = keldar_bench::figures(b.mark_ms);
  std::printf("cpu ms per mark request alone (both processes): %.3f (%.3f-%.3f)\n", mark.median, mark.low, mark.high);
  std::printf("remote (with its mark request) / local: median %.3f, range %.3f-%.3f\n", ratio.median, ratio.low,
              ratio.high);
  const auto redraw = keldar_bench::figures(b.redraw_ratios);
  std::printf("remote redraw request / local redraw: median %.3f, range %.3f-%.3f (aim at least 0.333)\n",
              redraw.median, redraw.low, redraw.high);
  return redraw.median >= 1.0 / 3 ? 0 : 1;
}
