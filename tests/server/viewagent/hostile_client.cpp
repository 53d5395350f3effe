// A viewer's remote switch against a hostile view agent (hostile_agent.py)
// over loopback. The agent answers each redraw with the next bad plane,
// sends events the viewer must refuse before it answers the purge, and
// never finishes its answer to the last redraw. Prints one line per step;
// the script judges them. Exit status 0 when the viewer got through every
// step.
//
//   hostile_client AGENT_URL REDRAWS
#include "app/mapframe/flame_switch.h"
#include "app/application.h"
#include "host/interp/interp.h"
#include "host/session/session_qnp.h"
#include "lang/builtin/support.h"
#include "platform/event_loop.h"
#include "runtime/scheduler/task.h"
#include "tools/frame_start/frame_start.h"
#include "viewer/radar/radar.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kWidth = 120, kHeight = 80;

struct run_state {
  std::string agent;
  int redraws = 0;
  bool finished = false;
  int status = 1;
};

int g_events = 0, g_indicates = 0;

void count_event(daviri_flame*, int kind, void*, std::intptr_t) {
  // The redraw tick's kind 1 is the switch's own; any other kind came from
  // an agent event.
  if (kind != 1) ++g_events;
}
void count_indicate(radar_indicate*, void*) { ++g_indicates; }

void run(void* argument) {
  auto* r = static_cast<run_state*>(argument);
  static char name[] = "hostile_client";
  start_frame_tool(name);
  init_interpreter();
  init_radar();
  init_qv_flame_switch();
  // The sessions' tick and the task that asks each agent its time-out.
  init_session_qnp();
  static flame_switch sw;
  if (call_wf_set_flame_switch(&sw, kSwitchRemote, to_l_string(std_cm, r->agent.c_str()), nullptr, nullptr,
                               LIT("raw"), nullptr) != 0) {
    std::printf("open failed\n");
    r->finished = true;
    return;
  }
  frame_status record;
  wf_init_status(&record);
  record.s.flags = kStatusWidth | kStatusHeight | kStatusCallback;
  record.s.width = kWidth;
  record.s.height = kHeight;
  record.callback = &count_event;
  call_wf_set_status(&sw, &record);
  call_wf_radar_set_indicate_event(&sw, &count_indicate, nullptr);
  std::printf("opened %d\n", sw.remote_id);
  for (int i = 1; i <= r->redraws; ++i) {
    daviri_plane plane;
    plane.pixels.assign(5, 1);
    const std::int32_t seq = call_wf_redraw(&sw, &plane, 0, 0, kWidth, kHeight);
    std::printf("redraw %d: sequence %d, %zu cells, rectangle %d %d %d %d\n", i, seq, plane.pixels.size(), plane.x0,
                plane.y0, plane.x1, plane.y1);
    std::fflush(stdout);
  }
  // The agent sends its events once it has answered this; they are
  // evaluated on the connection's own task meanwhile.
  const std::int32_t purge = call_wf_purge_select(&sw);
  sleep_sec(2);
  std::printf("purge %d\ncallbacks: events %d, indicate %d\n", purge, g_events, g_indicates);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  daviri_plane plane;
  const std::int32_t seq = call_wf_redraw(&sw, &plane, 0, 0, kWidth, kHeight);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("redraw endless: sequence %d, %zu cells, after %.1f s\n", seq, plane.pixels.size(), took);
  std::fflush(stdout);
  // The viewer is still up. (Its switch stays as it is: this client keeps
  // no interpreter of its own, so once its one connection went its
  // session could not open another.)
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::string(line).rfind("VmHWM:", 0) == 0) std::printf("peak memory %s", line + 6);
    std::fclose(status);
  }
  std::printf("done\n");
  std::fflush(stdout);
  r->status = 0;
  r->finished = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hostile_client AGENT_URL REDRAWS\n");
    return 2;
  }
  static run_state r;
  r.agent = argv[1];
  r.redraws = std::atoi(argv[2]);
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  create_task(&run, &r, 3, "hostile_client");
  loop.run_until([&] { return r.finished; }, static_cast<platform::Nanos>(120 * 1e9));
  std::fflush(stdout);
  return r.finished ? r.status : 1;
}
