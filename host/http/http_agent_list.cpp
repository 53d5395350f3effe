#include "host/http/http_agent_list.h"

#include "host/interp/interp.h"
#include "host/interp/remote.h"
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/url/url.h"

SEM* ha_lock = nullptr;
http_agent* ha_root = nullptr;

namespace {

// The agents' environments and initial forms live on the collected heap;
// the list is one of the collector's roots.
void mark_agents() {
  for (http_agent* a = ha_root; a != nullptr; a = a->next) {
    if (a->env != nullptr) gc_qzlisp_env(a->env);
    if (a->initial_forms != nullptr) gc_qz_sexp(a->initial_forms);
  }
}

// The tick task's own interpreter, so that its queries can wait for their
// answers.
void ensure_own_interpreter() {
  if (get_my_qni() == nullptr) open_self_interpreter(Env0);
}

std::string url_part(const l_char* text) {
  if (text == nullptr) return std::string();
  const char* bytes = n_string(&utf8_cm, text);
  return bytes != nullptr ? bytes : "";
}

// Sends one form on the agent's interpreter and waits for the answer.
qn_sexp* ask(http_agent* agent, qn_sexp* form) {
  qn_sexp* answer = remote_query(static_cast<std::uint32_t>(agent->id), agent->env, nullptr, form);
  if (answer != nullptr && raw_type(answer) == SEXP_DELAY) answer = realize_sexp(answer);
  return answer;
}

}  // namespace

void init_http_agent_list() {
  if (ha_lock != nullptr) return;
  i_new_lock(&ha_lock, kLockNumberHttpAgent);
  gc_set_root(gc_root::http_agents, &mark_agents);
  new_tick(&tick_http_agent, kHttpAgentTickSec, 0);
}

http_agent* add_http_agent(const std::string& path, qnisp_env* env, const std::string& server_url,
                           qn_sexp* initial_forms) {
  init_http_agent_list();
  auto* agent = new http_agent;
  agent->path = path;
  agent->env = env != nullptr ? env : Env0;
  agent->server_url = server_url;
  agent->id = server_url.empty() ? 0 : -1;
  agent->initial_forms = initial_forms;
  i_lock_task(ha_lock);
  agent->next = ha_root;
  ha_root = agent;
  i_unlock_task(ha_lock, "add_http_agent");
  return agent;
}

void remove_http_agent(http_agent* agent) {
  lock_ha_access(agent, false);
  i_lock_task(ha_lock);
  for (http_agent** at = &ha_root; *at != nullptr; at = &(*at)->next) {
    if (*at == agent) {
      *at = agent->next;
      break;
    }
  }
  i_unlock_task(ha_lock, "remove_http_agent");
  if (agent->id > 0) close_interpreter(static_cast<std::uint32_t>(agent->id));
  // Anyone still waiting for the hold finds the agent gone from the list.
  wakeup_task(agent);
  delete agent;
}

http_agent* search_http_agent_list(const std::string& path) {
  if (ha_lock == nullptr) return nullptr;
  i_lock_task(ha_lock);
  http_agent* found = nullptr;
  for (http_agent* a = ha_root; a != nullptr && found == nullptr; a = a->next) {
    if (path.compare(0, a->path.size(), a->path) != 0) continue;
    if (path.size() == a->path.size() || path[a->path.size()] == '?') found = a;
  }
  i_unlock_task(ha_lock, "search_http_agent_list");
  return found;
}

int lock_ha_access(http_agent* agent, bool try_only) {
  TID me = get_tid();
  i_lock_task(ha_lock);
  while (agent->owner != nullptr && agent->owner != me) {
    if (try_only) {
      i_unlock_task(ha_lock, "lock_ha_access");
      return -1;
    }
    // The sleep releases the lock; it is taken again to look once more.
    i_sleep_task(agent, ha_lock);
    i_lock_task(ha_lock);
  }
  agent->owner = me;
  i_unlock_task(ha_lock, "lock_ha_access");
  return 0;
}

void unlock_ha_access(http_agent* agent) {
  i_lock_task(ha_lock);
  agent->owner = nullptr;
  i_unlock_task(ha_lock, "unlock_ha_access");
  wakeup_task(agent);
}

void initialize_remote(http_agent* agent) {
  lock_ha_access(agent, false);
  _initialize_remote(agent);
  unlock_ha_access(agent);
}

void _initialize_remote(http_agent* agent) {
  if (agent->id > 0 || agent->server_url.empty()) return;
  ensure_own_interpreter();
  GcScope scope("initialize_remote");
  url_t url{};
  int parsed = get_url2(&url, _l_string_1(&utf8_cm, agent->server_url.c_str()));
  std::string host = url_part(url.host);
  std::int32_t port = url.port;
  std::string server = url_part(url.server);
  free_url(&url);
  if (parsed < 0 || host.empty() || port <= 0) {
    agent->id = -1;
    return;
  }
  qn_interpreter* qni = new_qn_interpreter();
  qni->kind = kKindConnect;
  qni->env = agent->env;
  qni->host_name = host;
  qni->port = port;
  qni->connection_timeout = -1;
  int id = setup_i(qni);
  agent->id = id;
  if (id < 0) return;
  if (id == 0) {
    agent->id = -1;
    return;
  }
  qn_sexp* setagent = List(n_get_symbol("SetAgent"), get_string(_l_string_1(&utf8_cm, server.c_str())),
                           n_get_string("user"), kListEnd);
  qn_sexp* answer = ask(agent, setagent);
  if (raw_type(answer) == SEXP_ERROR) {
    close_interpreter(static_cast<std::uint32_t>(id));
    agent->id = -1;
    return;
  }
  if (get_type(agent->initial_forms) != SEXP_PAIR) return;
  qn_sexp* reply = ask(agent, as_pair(agent->initial_forms)->car);
  gc_set(reply, &gc_qz_sexp);
  // The reply of the first initial form is the program's own report of
  // the connection: standard output, as the agent's console.
  stream* out = s_task_stdout();
  if (raw_type(reply) == SEXP_ERROR) s_printf(out, "REMOTE ERR ");
  print_sexp(out, reply, 0);
  s_printf(out, "\n");
}

void tick_http_agent(std::intptr_t) {
  // Nothing to connect: the tick task is left as it is.
  if (ha_lock == nullptr || ha_root == nullptr) return;
  ensure_own_interpreter();
  // The list is walked under the lock; each agent is handled without it.
  for (int position = 0;; ++position) {
    i_lock_task(ha_lock);
    http_agent* agent = ha_root;
    for (int i = 0; i < position && agent != nullptr; ++i) agent = agent->next;
    i_unlock_task(ha_lock, "tick_http_agent");
    if (agent == nullptr) return;
    if (agent->server_url.empty() || lock_ha_access(agent, true) != 0) continue;
    if (agent->id > 0 && check_iid(static_cast<std::uint32_t>(agent->id)) == 0) agent->id = -1;
    if (agent->id < 0) _initialize_remote(agent);
    unlock_ha_access(agent);
  }
}
