// A viewer's side of the remote frame protocol against keldar-viewagent:
// a remote switch and a local twin over the same data server go through
// the same steps, and every answer and plane is compared. Prints one line
// per step; exit status 0 when every step agreed.
//
//   viewagent_client AGENT_URL DATA_URL BASE_PATH
#include "app/mapframe/flame_switch.h"
#include "host/interp/interp.h"
#include "lang/builtin/support.h"
#include "app/application.h"
#include "platform/event_loop.h"
#include "runtime/scheduler/task.h"
#include "tools/frame_start/frame_start.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar.h"
#include "viewer/radar/switch/rc_warp.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <string>

namespace {

constexpr int kWidth = 120, kHeight = 80;

struct run_state {
  std::string agent, data, base;
  int failures = 0;
  bool finished = false;
};

// What each switch's callbacks received: the events by kind, and the
// last block of loading counters with how many blocks came.
struct seen_events {
  int kinds[8] = {};
  int indicate_blocks = 0;
  radar_indicate last{};
  int nonzero_blocks = 0;  // blocks with some counter above 0
  std::int32_t peak[15] = {};  // the highest value seen at each place
};
seen_events seen_remote, seen_local;

void count_event(daviri_flame*, int kind, void*, std::intptr_t data) {
  auto* seen = reinterpret_cast<seen_events*>(data);
  if (kind >= 0 && kind < 8) ++seen->kinds[kind];
}

std::string counters_text(const radar_indicate& c) {
  std::string text;
  for (int i = 0; i < 15; ++i) {
    if (i != 0) text += ' ';
    text += std::to_string(c.count[i]);
  }
  return text;
}

std::string peaks_text(const seen_events& seen) {
  std::string text;
  for (int i = 0; i < 15; ++i) {
    if (i != 0) text += ' ';
    text += std::to_string(seen.peak[i]);
  }
  return text;
}

void keep_counters(radar_indicate* counters, void* data) {
  auto* seen = static_cast<seen_events*>(data);
  seen->last = *counters;
  ++seen->indicate_blocks;
  for (int i = 0; i < 15; ++i) seen->peak[i] = std::max(seen->peak[i], counters->count[i]);
  for (int i = 0; i < 15; ++i)
    if (counters->count[i] > 0) {
      ++seen->nonzero_blocks;
      break;
    }
}

void size(flame_switch* sw, seen_events* seen) {
  frame_status record;
  wf_init_status(&record);
  record.s.flags = kStatusWidth | kStatusHeight | kStatusCallback | kStatusOption;
  record.s.width = kWidth;
  record.s.height = kHeight;
  record.callback = &count_event;
  record.callback_argument = reinterpret_cast<std::intptr_t>(seen);
  record.option = 1;
  call_wf_set_status(sw, &record);
}

bool idle(flame_switch* sw) {
  switch_loading_status loading;
  if (call_wf_loading_status(sw, &loading) != 0) return false;
  return (loading.frame_flags & 0xe0) == 0;
}

// Until both frames have nothing more to load (two idle looks in a row).
void wait_drawn(flame_switch* a, flame_switch* b) {
  int quiet = 0;
  for (int i = 0; i < 60 && quiet < 2; ++i) {
    sleep_sec(1);
    quiet = idle(a) && idle(b) ? quiet + 1 : 0;
  }
}

// Inserts two threads: (URL "<target>") titled "world", and the coastline
// found by its property; what the insert answers (the number inserted).
int insert_world_query(flame_switch* sw, const std::string& target) {
  auto* world = new query_thread;
  world->title = radar_text(to_l_string(std_cm, "world"));
  world->url = radar_text(to_l_string(std_cm, target.c_str()));
  world->flags = kQueryActive;
  world->next = new query_thread;
  world->next->title = radar_text(to_l_string(std_cm, "coast"));
  world->next->property = radar_text(to_l_string(std_cm, "coast"));
  world->next->flags = kQueryActive;
  const int n = call_wf_radar_insert_query(sw, world);
  if (world->id == 0 || world->next->id == 0) std::printf("the insert wrote no thread id\n");
  free_query_thread(world);
  return n;
}

// Until neither callback has had a counter block for two seconds: the
// agent's blocks come a little after its radar raised them.
void wait_counters_settled(const seen_events* a, const seen_events* b) {
  int quiet = 0;
  for (int i = 0; i < 30 && quiet < 2; ++i) {
    const int before = a->indicate_blocks + b->indicate_blocks;
    sleep_sec(1);
    quiet = a->indicate_blocks + b->indicate_blocks == before ? quiet + 1 : 0;
  }
}

void check(run_state* r, bool ok, const std::string& line) {
  std::printf("%s %s\n", ok ? "same" : "DIFFERENT", line.c_str());
  std::fflush(stdout);
  if (!ok) ++r->failures;
}

void compare_redraw(run_state* r, flame_switch* remote, flame_switch* local, const char* step) {
  daviri_plane a, b;
  const std::int32_t sa = call_wf_redraw(remote, &a, 0, 0, kWidth, kHeight);
  const std::int32_t sb = call_wf_redraw(local, &b, 0, 0, kWidth, kHeight);
  std::size_t coloured = 0;
  for (std::uint32_t cell : b.pixels) coloured += cell != kPlaneNoColor;
  check(r, sa == sb && a.pixels == b.pixels && a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1,
        std::string("redraw ") + step + ": sequence " + std::to_string(sa) + " / " + std::to_string(sb) + ", " +
            std::to_string(a.pixels.size()) + " / " + std::to_string(b.pixels.size()) + " cells, " +
            std::to_string(coloured) + " coloured");
}

void run(void* argument) {
  auto* r = static_cast<run_state*>(argument);
  static char name[] = "viewagent_client";
  start_frame_tool(name);
  init_interpreter();
  init_radar();
  init_qv_flame_switch();
  static flame_switch remote, local;
  const std::string agent = r->agent;
  if (call_wf_set_flame_switch(&remote, kSwitchRemote, to_l_string(std_cm, agent.c_str()), nullptr, nullptr,
                               LIT("raw"), nullptr) != 0) {
    std::printf("DIFFERENT open: the agent opened no frame\n");
    r->failures = 1;
    r->finished = true;
    return;
  }
  call_wf_set_flame_switch(&local, kSwitchLocal, nullptr, nullptr, nullptr, nullptr, nullptr);
  size(&remote, &seen_remote);
  size(&local, &seen_local);
  call_wf_radar_set_indicate_event(&remote, &keep_counters, &seen_remote);
  call_wf_radar_set_indicate_event(&local, &keep_counters, &seen_local);
  const std::string target = r->data + r->base;
  const float point[2] = {0, 0};
  const l_char* url = to_l_string(std_cm, target.c_str());
  const int wa = call_wf_radar_warp(&remote, kWarpPoint, nullptr, point, kWidth / 360.0f, 0, url);
  const int wb = call_wf_radar_warp(&local, kWarpPoint, nullptr, point, kWidth / 360.0f, 0, url);
  check(r, wa == wb, "warp " + std::to_string(wa) + " / " + std::to_string(wb));
  wait_drawn(&remote, &local);
  compare_redraw(r, &remote, &local, "opened");
  // A query thread naming the world's coordinate system: each radar queues
  // its resource list and takes it again, and every change of those
  // counters raises the radar's indicate event. The agent's reach this
  // process through "win-flame-indicate-event".
  const int before_remote = seen_remote.indicate_blocks, before_local = seen_local.indicate_blocks;
  const int qa = insert_world_query(&remote, target), qb = insert_world_query(&local, target);
  check(r, qa == qb && qa == 2, "insert query " + std::to_string(qa) + " / " + std::to_string(qb));
  wait_drawn(&remote, &local);
  wait_counters_settled(&seen_remote, &seen_local);
  check(r, seen_local.indicate_blocks > before_local && seen_remote.indicate_blocks > before_remote,
        "query indicate events: remote " + std::to_string(seen_remote.indicate_blocks - before_remote) + " (" +
            std::to_string(seen_remote.nonzero_blocks) + " with counters above 0), local " +
            std::to_string(seen_local.indicate_blocks - before_local) + " (" + std::to_string(seen_local.nonzero_blocks) +
            ")");
  // The agent's radar loads what the twin's does, though its steps may
  // fall otherwise in time: each counter the agent's blocks raised is one
  // the twin's radar raised at the same place, and never above the twin's
  // highest there (the same resources are queued and made ready).
  std::string misplaced;
  for (int i = 0; i < 15; ++i)
    if (seen_remote.peak[i] > seen_local.peak[i])
      misplaced += " [" + std::to_string(i) + ": " + std::to_string(seen_remote.peak[i]) + " > " +
                   std::to_string(seen_local.peak[i]) + "]";
  check(r, seen_remote.nonzero_blocks > 0 && misplaced.empty(),
        "query counters: remote peaks " + peaks_text(seen_remote) + ", local " + peaks_text(seen_local) +
            (misplaced.empty() ? std::string() : ", misplaced:" + misplaced));
  compare_redraw(r, &remote, &local, "queried");
  std::int32_t a = call_wf_move(&remote, 60, 40, 70, 45), b = call_wf_move(&local, 60, 40, 70, 45);
  check(r, a == b && a > 0, "move " + std::to_string(a) + " / " + std::to_string(b));
  wait_drawn(&remote, &local);
  compare_redraw(r, &remote, &local, "moved");
  a = call_wf_zoom(&remote, nullptr, 2.0f), b = call_wf_zoom(&local, nullptr, 2.0f);
  check(r, a == b && a > 0, "zoom " + std::to_string(a) + " / " + std::to_string(b));
  wait_drawn(&remote, &local);
  compare_redraw(r, &remote, &local, "zoomed");
  a = call_wf_rotate(&remote, 100, 40, 60, 70), b = call_wf_rotate(&local, 100, 40, 60, 70);
  check(r, a == b && a > 0, "rotate " + std::to_string(a) + " / " + std::to_string(b));
  wait_drawn(&remote, &local);
  compare_redraw(r, &remote, &local, "rotated");
  // The agent's frame asked for its redraws through "win-flame-event" on
  // the connection: they reached this process's callback. Its radar's
  // counters come through "win-flame-indicate-event" whenever the twin's
  // radar reports any: the last ones sit where the twin's radar put its own.
  std::printf("remote events: redraw %d, indicate %d; local: redraw %d, indicate %d\n", seen_remote.kinds[1],
              seen_remote.indicate_blocks, seen_local.kinds[1], seen_local.indicate_blocks);
  std::printf("remote counters: %s\nlocal counters:  %s\n", counters_text(seen_remote.last).c_str(),
              counters_text(seen_local.last).c_str());
  bool counters_equal = true;
  for (int i = 0; i < 15; ++i) counters_equal = counters_equal && seen_remote.last.count[i] == seen_local.last.count[i];
  const bool indicate_ok = seen_local.indicate_blocks > 0 && seen_remote.indicate_blocks > 0 && counters_equal;
  check(r, seen_remote.kinds[1] > 0 && indicate_ok, "agent events");
  // Two status reads: the second one from the cache.
  std::printf("status twice\n");
  std::fflush(stdout);
  for (int i = 0; i < 2; ++i) {
    frame_status s;
    call_wf_status(&remote, &s, 1);
    frame_status t;
    call_wf_status(&local, &t, 1);
    // The list form carries the centre to six decimals.
    check(r,
          s.s.width == t.s.width && s.s.layer_count == t.s.layer_count && std::fabs(s.s.centre_x - t.s.centre_x) < 1e-3 &&
              std::fabs(s.s.centre_y - t.s.centre_y) < 1e-3,
          "status width " + std::to_string(s.s.width) + " layers " + std::to_string(s.s.layer_count) + " centre " +
              std::to_string(s.s.centre_x) + " / " + std::to_string(t.s.centre_x));
    wf_free_status(&s);
    wf_free_status(&t);
  }
  call_wf_set_flame_switch(&remote, kSwitchIdle, nullptr, nullptr, nullptr, nullptr, nullptr);
  call_wf_set_flame_switch(&local, kSwitchIdle, nullptr, nullptr, nullptr, nullptr, nullptr);
  r->finished = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: viewagent_client AGENT_URL DATA_URL BASE_PATH\n");
    return 2;
  }
  static run_state r;
  r.agent = argv[1];
  r.data = argv[2];
  r.base = argv[3];
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  create_task(&run, &r, 3, "viewagent_client");
  loop.run_until([&] { return r.finished; }, static_cast<platform::Nanos>(240 * 1e9));
  std::fflush(stdout);
  return r.finished && r.failures == 0 ? 0 : 1;
}
