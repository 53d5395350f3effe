#include "server/viewagent/agent_callbacks.h"
#include "server/viewagent/agent_frames.h"

#include "viewer/resource/status/daviri_status.h"

#include "host/interp/interp.h"
#include "host/interp/remote.h"
#include "host/session/session_state.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

#include <cstdio>
#include <deque>
#include <optional>

namespace {

// One event on its way. Its data are the agent's own copies: the frame's
// plane and status live only for the callback.
struct pending_event {
  std::int32_t frame_id = 0;
  std::uint32_t connection = 0;
  int kind = 0;  // frame event kind; 0 for the loading counters
  std::optional<daviri_plane> plane;
  std::optional<daviri_status> status;
  radar_indicate counters{};
};

std::deque<pending_event>& queue() {
  static auto* q = new std::deque<pending_event>;
  return *q;
}
const char g_wake = 0;
bool g_sender_running = false;
int g_dropped = 0;

void drop(pending_event* e) {
  if (e->status) wf_free_status(&*e->status);
}

qn_sexp* integer(std::int32_t v) { return n_get_integer(v, nullptr); }

qn_sexp* head_for(const char* name, std::int32_t frame_id) {
  qn_sexp* symbol = n_get_symbol(name);
  char id[16];
  std::snprintf(id, sizeof id, "%d", frame_id);
  set_attribute(symbol, LIT("flame-id"), to_l_string(std_cm, id));
  return symbol;
}

qn_sexp* counters_form(const radar_indicate& c) {
  qn_sexp* first[7];
  qn_sexp* second[7];
  for (int i = 0; i < 7; ++i) {
    first[i] = integer(c.count[1 + i]);
    second[i] = integer(c.count[8 + i]);
  }
  return List(integer(c.count[0]), list_of(first, 7), list_of(second, 7), kListEnd);
}

qn_sexp* event_form(const pending_event& e) {
  if (e.kind == 0)
    return List(head_for("win-flame-indicate-event", e.frame_id), List(n_get_symbol("quote"), counters_form(e.counters),
                                                                       kListEnd),
                kListEnd);
  qn_sexp* data = nullptr;
  if (e.plane) data = plane_to_list(*e.plane);
  if (e.status) data = qvstatus2list(&*e.status);
  if (data != nullptr) data = List(n_get_symbol("quote"), data, kListEnd);
  return List(head_for("win-flame-event", e.frame_id), integer(e.kind), data, kListEnd);
}

// Writes one event and waits for the viewer's answer, so that the events
// of a connection arrive and run in the order they were raised. A
// viewer that refuses one (an error value) is logged; the agent goes on.
void send_event(const pending_event& e) {
  // A connection gone (its viewer closed it, or made a new one) takes no
  // more events until the frame is named on another.
  if (search_qni_id(e.connection) == nullptr) return;
  GcScope scope("agent event");
  qn_sexp* form = event_form(e);
  log_agent_form(e.kind == 0 ? "win-flame-indicate-event" : "win-flame-event", form);
  qn_sexp* answer = remote_query(e.connection, Env0, nullptr, form);
  if (answer != nullptr && raw_type(answer) != SEXP_ERROR) answer = force(answer);
  if (answer == nullptr || raw_type(answer) == SEXP_ERROR)
    std::fprintf(stderr, "keldar-viewagent: event %d of frame %d not taken by connection %u\n", e.kind, e.frame_id,
                 e.connection);
}

void sender(void*) {
  // Remote queries are made by an interpreter of the calling task.
  open_self_interpreter(Env0);
  for (;;) {
    if (queue().empty()) {
      i_sleep_task(&g_wake, nullptr);
      continue;
    }
    pending_event e = std::move(queue().front());
    queue().pop_front();
    // A frame closed meanwhile has no viewer left to tell.
    if (agent_frame(e.frame_id) != nullptr) send_event(e);
    drop(&e);
  }
}

// Merges a redraw or counter event into one of the same frame and kind
// still waiting: the viewer needs only the latest.
bool merged(const pending_event& e) {
  if (e.kind != 0 && e.kind != 1) return false;
  for (pending_event& waiting : queue())
    if (waiting.frame_id == e.frame_id && waiting.kind == e.kind) {
      waiting.counters = e.counters;
      return true;
    }
  return false;
}

void enqueue(pending_event e) {
  e.connection = agent_frame_connection(e.frame_id);
  if (e.connection == 0 || merged(e)) {
    drop(&e);
    return;
  }
  if (static_cast<int>(queue().size()) >= kAgentEventQueueMax) {
    if (g_dropped++ % 100 == 0)
      std::fprintf(stderr, "keldar-viewagent: event queue full, event %d of frame %d dropped\n", e.kind, e.frame_id);
    drop(&e);
    return;
  }
  queue().push_back(std::move(e));
  if (!g_sender_running) {
    g_sender_running = true;
    create_task(&sender, nullptr, 2, "agent_events");
  }
  wakeup_task(&g_wake);
}

}  // namespace

void queue_frame_event(std::int32_t frame_id, int kind, void* data) {
  pending_event e;
  e.frame_id = frame_id;
  e.kind = kind;
  if (kind == 2 && data != nullptr) e.plane = *static_cast<const daviri_plane*>(data);
  if (kind == 3 && data != nullptr) {
    // Through the list form: every entry and text gets the agent's copy.
    GcScope scope("agent event status");
    daviri_status copy;
    wf_init_status(&copy);
    list2qvstatus(qvstatus2list(static_cast<const daviri_status*>(data)), &copy);
    e.status = copy;
  }
  enqueue(std::move(e));
}

void queue_indicate_event(std::int32_t frame_id, const radar_indicate* counters) {
  pending_event e;
  e.frame_id = frame_id;
  e.counters = *counters;
  enqueue(std::move(e));
}

int agent_events_waiting() { return static_cast<int>(queue().size()); }
int agent_events_dropped() { return g_dropped; }
