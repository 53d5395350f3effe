// Start-up of the qnp protocol and its 10-second tick: servers beyond
// twice the number of sessions are let go, least used and unattached
// first, every use count decays by a third, and agent connections of a
// server whose connection set-up has stalled for more than 9 seconds are
// closed when nothing waits on them.
#include "host/session/session_state.h"

#include "host/interp/clock.h"
#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "runtime/queues/tick.h"

namespace {

constexpr int kTickSec = 10;
constexpr std::uint32_t kStallSec = 9;

bool has_pending_query(std::uint32_t connection) {
  qn_interpreter* qni = search_qni_id(connection);
  return qni != nullptr && qni->result_queue != nullptr;
}

void session_tick(std::intptr_t) { run_session_tick(); }

}  // namespace

void run_session_tick() {
  auto& servers = server_list();
  auto sessions = static_cast<std::size_t>(session_list().size());
  while (servers.size() > 2 * sessions) {
    con_server* least = nullptr;
    for (auto& s : servers)
      if (s->sessions.empty() && (least == nullptr || s->use_count < least->use_count)) least = s.get();
    if (least == nullptr) break;
    remove_server(least);
  }
  for (auto& s : servers) s->use_count = s->use_count * 2 / 3;

  std::uint32_t now = get_qntime_mono();
  for (auto& s : servers) {
    if (s->connecting_since == 0 || now - s->connecting_since <= kStallSec) continue;
    for (auto& agent : s->agents)
      if (agent->connection != 0 && !has_pending_query(agent->connection)) drop_agent_connection(agent.get());
  }
}

void init_session_qnp() {
  static bool started = false;
  if (started) return;
  started = true;
  install_session_gc_hooks();
  new_tick(&session_tick, kTickSec, 0);
  start_timeout_task();
}
