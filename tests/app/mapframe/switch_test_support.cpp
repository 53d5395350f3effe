/*
 * Lets a remote switch be tested without a server. start sets up the runtime once and makes a
 * separate environment holding the agent's frame builtins; the request hook then counts each
 * request by method name and evaluates its form there. Tests install the hook with
 * use_in_process_agent, after start, and read the counters in between. Events from sized switches
 * collect in one shared list, and the painter gives cells that tell where they lie.
 */
#include "tests/app/mapframe/switch_test_support.h"

#include "app/mapframe/agent_events.h"
#include "lang/builtin/support.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "server/viewagent/agent_frames.h"
#include "tests/viewer/radar/radar_test_support.h"
#include "viewer/frame/layer.h"

#include <gtest/gtest.h>

#include <map>

namespace switch_test {

namespace {

qnisp_env* agent_env = nullptr;

std::map<std::string, int>& requests() {
  static std::map<std::string, int> table;
  return table;
}

std::string ascii(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text < 128 ? *text : '?');
  return out;
}

qn_sexp* in_process(flame_switch*, const l_char* method, qn_sexp* forms) {
  // Counted before the form is evaluated, so a request that ends in an error is counted too.
  ++requests()[ascii(method)];
  return eval(agent_env, car(forms));
}

void record_event(daviri_flame*, int kind, void*, std::intptr_t) { seen_events().push_back(kind); }

}  // namespace

std::vector<int>& seen_events() {
  static std::vector<int> events;
  return events;
}

void start() {
  static bool started = false;
  if (started) return;
  started = true;
  radar_test::start();
  ASSERT_TRUE(radar_test::in_task([] {
    init_qv_flame_switch();
    agent_env = new_env(Env0);
    // Bound in Env0 so that the collector keeps it.
    set_env(Env0, LIT("switch-test-agent"), get_env(agent_env));
    bind_agent_frame_builtins(agent_env);
  }));
}

bool in_task(const std::function<void()>& body) {
  start();
  return radar_test::in_task(body);
}

void size_switch(flame_switch* sw) {
  frame_status record;
  wf_init_status(&record);
  record.s.flags = kStatusWidth | kStatusHeight | kStatusCallback | kStatusOption;
  record.s.width = kWidth;
  record.s.height = kHeight;
  record.callback = &record_event;
  record.option = 1;
  call_wf_set_status(sw, &record);
}

void paint_by_position(resource_entry* resource) {
  frame_test::set_painter(resource, [](qz_point p) {
    // Ten bits each for x and y, with the top ten bits full, so no painted cell is 0. The point
    // (3, 4) gives 0x3ff01003. The pattern repeats every 1024 units, and -1 becomes 1023.
    const auto x = static_cast<std::uint32_t>(static_cast<int>(p.x) & 0x3ff);
    const auto y = static_cast<std::uint32_t>(static_cast<int>(p.y) & 0x3ff);
    return x | y << 10 | 0x3ffu << 20;
  });
}

std::int32_t add_twin_layer(daviri_flame* frame, resource_entry* resource) {
  return frame_test::add_layer(frame, resource, 1.0f, nullptr, 30, 20, 0, 1);
}

frame_test::Coordinate& lasting_coordinate(const char* url) {
  // Held from a global, never destroyed: the binary's end frees them.
  static auto* kept = new std::vector<frame_test::Coordinate*>;
  kept->push_back(new frame_test::Coordinate(url, 0x01000000));
  return *kept->back();
}

void use_in_process_agent() {
  set_switch_request_hook(&in_process);
  set_agent_event_check([](const flame_switch*) { return true; });
}

// Looking up a name that was not sent enters it with 0, so an absent request reads as 0.
int agent_requests(const std::string& head) { return requests()[head]; }
void reset_agent_requests() { requests().clear(); }

}  // namespace switch_test
