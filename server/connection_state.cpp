/*
 * Keeps agent and user by interpreter id, batch depth by task id, and a count of active requests.
 * remember_agent fills the first table, and current_connection reads it for the calling task's
 * interpreter.
 */
#include "server/connection_state.h"

#include "host/interp/interp.h"
#include "runtime/scheduler/task.h"

#include <map>

namespace {

struct remembered {
  qnisp_env* env;
  std::string agent;
  std::string user;
};

// Bounded: records of closed connections are dropped when it fills.
constexpr std::size_t kMaxRemembered = 4096;
std::map<std::uint32_t, remembered> g_connections;
std::map<TID, int> g_batch_depth;

void drop_closed() {
  for (auto it = g_connections.begin(); it != g_connections.end();) {
    if (search_qni_id(it->first) == nullptr) it = g_connections.erase(it);
    else ++it;
  }
}

}  // namespace

void remember_agent(qn_interpreter* qni, qnisp_env* env, const std::string& agent, const std::string& user) {
  if (qni == nullptr) return;
  if (g_connections.size() >= kMaxRemembered) drop_closed();
  // If every record still belongs to a live interpreter, nothing is stored; a connection without a
  // record is then known by its id alone.
  if (g_connections.size() >= kMaxRemembered) return;
  g_connections[qni->id] = remembered{env, agent, user};
}

connection_info current_connection() {
  connection_info info;
  qn_interpreter* qni = get_my_qni();
  if (qni == nullptr) return info;
  info.id = qni->id;
  auto found = g_connections.find(qni->id);
  if (found != g_connections.end() && found->second.env == qni->env) {
    info.agent = found->second.agent;
    info.user = found->second.user;
  }
  return info;
}

int ActiveRequest::count_ = 0;

BatchScope::BatchScope() { ++g_batch_depth[get_tid()]; }

// The depth is looked up for the task running the destructor, so a scope must end on the task that
// opened it. Erasing at zero keeps finished tasks out of the map.
BatchScope::~BatchScope() {
  auto found = g_batch_depth.find(get_tid());
  if (found == g_batch_depth.end()) return;
  if (--found->second <= 0) g_batch_depth.erase(found);
}

bool BatchScope::inside() {
  auto found = g_batch_depth.find(get_tid());
  return found != g_batch_depth.end() && found->second > 0;
}
