// Connections to a server's agents: opening a connect interpreter with a
// few tries, introducing the client on it (SetAgent with the client text,
// the agent and the user), and asking every new connection for the peer's
// own connection time-out on a task of its own.
#include "host/session/session_state.h"

#include "lang/builtin/support.h"
#include "host/interp/clock.h"
#include "host/interp/interp.h"
#include "host/interp/remote.h"
#include "host/proxy.h"
#include "host/qnohttp/client_v2.h"
#include "host/stream.h"
#include "lang/reader/read.h"
#include "runtime/scheduler/sleep_wake.h"

namespace {

constexpr int kConnectTries = 3;
constexpr int kConnectPauseSec = 2;
constexpr int kConnectTimeoutSec = 30;
constexpr int kIntroducedTimeoutSec = 120;
// The client stream's flag asking the server to keep connections.
constexpr std::uint32_t kQoHAskKeepAlive = 0x20;

std::string g_setagent_msg;
int g_timeout_channel;
bool g_timeout_task_running = false;

qn_sexp* setagent_form(const con_agent* agent, const std::string& user) {
  qn_sexp* head = n_get_symbol("SetAgent");
  if (!g_setagent_msg.empty()) head = replace_attribute(head, LIT("client"), to_l_string(std_cm, g_setagent_msg.c_str()));
  return List(head, string_value(agent->name), string_value(user), kListEnd);
}

qn_sexp* cannot_access(qn_sexp* where, const con_server* server, int failure) {
  l_char* url = get_url_str2(&server->url);
  qn_sexp* detail = List(n_get_string("cannot access the server"), url != nullptr ? get_string(url) : nullptr,
                         get_integer(failure, nullptr), kListEnd);
  return error_at(where, kErrNoConnection, "RemoteSession", detail);
}

// The agent whose connection's time-out is still to be asked, or null.
con_agent* agent_to_ask() {
  for (auto& server : server_list())
    for (auto& agent : server->agents)
      if (agent->connection != 0 && agent->timeout_state == kAgentAskTimeout) return agent.get();
  return nullptr;
}

// The time-out the peer's answer to (GetQNIinfo 0) gives: three times its
// own, none when it has none, 120 s when it does not say.
int timeout_from(qn_sexp* answer) {
  if (raw_type(answer) == SEXP_ERROR || raw_type(answer) != SEXP_PAIR) return kIntroducedTimeoutSec;
  for (qn_sexp* cell = answer; raw_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* entry = as_pair(cell)->car;
    if (raw_type(entry) != SEXP_PAIR) continue;
    qn_sexp* head = as_pair(entry)->car;
    if (raw_type(head) != SEXP_SYMBOL || text_of(as_symbol(head)->name) != "connection-timeout") continue;
    qn_sexp* value = get_el(entry, 1);
    if (raw_type(value) != SEXP_INTEGER) return kIntroducedTimeoutSec;
    std::int64_t n = as_integer(value)->value;
    if (n < 0) return kAgentNoTimeout;
    return n > 0x7fffffff / 3 ? 0x7fffffff : static_cast<int>(n * 3);
  }
  return kIntroducedTimeoutSec;
}

void agent_timeout_task(void*) {
  open_self_interpreter(Env0);
  for (;;) {
    con_agent* agent = agent_to_ask();
    if (agent == nullptr) {
      i_sleep_task(&g_timeout_channel, nullptr);
      continue;
    }
    std::uint32_t connection = agent->connection;
    // Asked once per connection, whatever the answer.
    agent->timeout_state = kIntroducedTimeoutSec;
    int seconds = kIntroducedTimeoutSec;
    {
      GcScope scope("agent_timeout_task");
      qn_sexp* answer = remote_query(connection, Env0, LIT("(GetQNIinfo 0)"), nullptr);
      seconds = timeout_from(force(answer));
    }
    set_c_timeout(connection, seconds);
    // The session's silent time-out: a reply that makes no progress for
    // as long fails, and the connection goes.
    set_reply_timeout(connection, seconds);
    // The agent may have been freed with its server meanwhile: look again.
    for (auto& server : server_list())
      for (auto& a : server->agents)
        if (a.get() == agent && a->connection == connection) a->timeout_state = seconds;
  }
}

// A connection the proxy setting sends over the QNoHTTP transport
// (directly or through an HTTP proxy; version 2 when the server speaks
// it, else version 1): 1 with *answer the interpreter id
// or a set-up failure; 0 when the host is reached by plain TCP.
int connect_over_http(qnisp_env* env, const std::string& host, int port, int* answer) {
  proxy_answer route{};
  check_proxy(&route, host.c_str());
  if (route.mode != kQNoHTTP && route.mode != kHTTPProxy) {
    free_proxy_answer(&route);
    return 0;
  }
  int error = 0;
  stream* s = s_connect_QNoHTTP_2(&error, host.c_str(), 0, static_cast<std::uint16_t>(port),
                                route.mode == kHTTPProxy ? route.proxy_host : nullptr, 0,
                                static_cast<std::uint16_t>(route.proxy_port), kQoHAskKeepAlive);
  free_proxy_answer(&route);
  if (s == nullptr) {
    *answer = kSetupStreamFailed;
    return 1;
  }
  qn_interpreter* qni = new_qn_interpreter();
  qni->kind = kKindConnect;
  qni->opened_by_session = true;
  qni->env = new_env(env != nullptr ? env : Env0);
  qni->host_name = host;
  qni->port = port;
  qni->connection_timeout = kConnectTimeoutSec;
  qni->input = qni->output = qni->error = s;
  qni->name = "connect";
  qni->task_mode = kTaskModeTwo;
  qni->flags |= kFlagAwaitPermission;
  qni->peer_address = s_get_socketip(s);
  *answer = setup_qn_interpreter(qni);
  if (*answer == kSetupMainClosed) {
    // Never registered: the record and its connection are ours to free.
    free_unregistered_interpreter(qni);
    s_close(s);
  }
  return 1;
}

}  // namespace

void set_setagent_msg(const char* text) { g_setagent_msg = text != nullptr ? text : ""; }

bool connection_running(std::uint32_t id) {
  if (id == 0) return false;
  qn_interpreter* qni = search_qni_id(id);
  return qni != nullptr && qni->state == kStateRunning && qni->output != nullptr;
}

void wake_timeout_task() { wakeup_task(&g_timeout_channel); }

void start_timeout_task() {
  if (g_timeout_task_running) return;
  g_timeout_task_running = true;
  create_task(&agent_timeout_task, nullptr, 1, "agent_timeout_task");
}

int connect_server(qnisp_env* env, con_server* server, std::uint32_t deadline) {
  int answer = kSetupStreamFailed;
  std::string host = text_of(server->url.host);
  if (deadline == 0) deadline = get_qntime_mono() + kConnectTimeoutSec;
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    // Every try, its pause included, ends by the deadline: an unreachable
    // host costs the connect time-out, not three of them.
    if (attempt > 0) {
      if (get_qntime_mono() + kConnectPauseSec >= deadline) break;
      sleep_sec(kConnectPauseSec);
    }
    const std::uint32_t now = get_qntime_mono();
    if (now >= deadline) break;
    const int remaining = static_cast<int>(deadline - now);
    server->connecting_since = get_qntime_mono();
    int over_http = connect_over_http(env, host, server->url.port, &answer);
    server->connecting_since = 0;
    if (over_http == 1) {
      if (answer >= 0) set_reply_timeout(static_cast<std::uint32_t>(answer), kConnectTimeoutSec);
      if (answer >= 0 || answer == kSetupBusy || answer == kSetupDenied) return answer;
      continue;
    }
    qn_interpreter* qni = new_qn_interpreter();
    qni->kind = kKindConnect;
    qni->opened_by_session = true;
    qni->env = env;
    qni->host_name = host;
    qni->port = server->url.port;
    qni->new_environment = 1;
    // Bounds the connect and the wait for the peer's Permission.
    qni->connection_timeout = remaining;
    server->connecting_since = get_qntime_mono();
    answer = setup_i(qni);
    server->connecting_since = 0;
    // Until the peer names its own, its first replies have the connect
    // time-out to make progress in.
    if (answer >= 0) set_reply_timeout(static_cast<std::uint32_t>(answer), kConnectTimeoutSec);
    if (answer >= 0 || answer == kSetupBusy || answer == kSetupDenied) return answer;
  }
  return answer;
}

void drop_agent_connection(con_agent* agent) {
  if (agent->connection != 0 && connection_running(agent->connection)) close_interpreter(agent->connection);
  agent->connection = 0;
  agent->timeout_state = kAgentNew;
  agent->introduced.clear();
}

qn_sexp* connect_agent(qnisp_env* env, con_agent* agent, con_session* session, qn_sexp* where) {
  if (connection_running(agent->connection)) return nullptr;
  write_lock_agent(agent);
  if (connection_running(agent->connection)) {
    write_unlock_agent(agent);
    return nullptr;
  }
  con_server* server = agent->server;
  std::uint32_t spare = 0;
  if (connection_running(server->spare)) {
    spare = server->spare;
    server->spare = 0;
  }
  qn_sexp* failure = nullptr;
  int last_setup = 0;
  agent->connection = 0;
  // Both attempts' connects share one connect time-out.
  const std::uint32_t deadline = get_qntime_mono() + kConnectTimeoutSec;
  for (int attempt = 0; attempt < 2; ++attempt) {
    agent->timeout_state = kAgentConnecting;
    int id = 0;
    if (spare != 0) {
      id = static_cast<int>(spare);
      spare = 0;
    } else {
      id = connect_server(env, server, deadline);
    }
    if (id < 0) {
      last_setup = id;
      break;
    }
    GcScope scope("connect_agent");
    qn_sexp* answer = force(remote_query(static_cast<std::uint32_t>(id), env, nullptr, setagent_form(agent, session->user)));
    if (connection_lost(answer)) {
      close_interpreter(static_cast<std::uint32_t>(id));
      last_setup = kSetupStreamFailed;
      continue;
    }
    if (raw_type(answer) == SEXP_ERROR) {
      close_interpreter(static_cast<std::uint32_t>(id));
      failure = scope.keep(answer);
      break;
    }
    agent->connection = static_cast<std::uint32_t>(id);
    qni_page_feed(agent->connection);
    set_c_timeout(agent->connection, kIntroducedTimeoutSec);
    set_reply_timeout(agent->connection, kIntroducedTimeoutSec);
    agent->introduced.clear();
    send_code_sync(agent->connection);
    break;
  }
  if (agent->connection == 0 && failure == nullptr) failure = cannot_access(where, server, last_setup);
  write_unlock_agent(agent);
  if (agent->connection != 0) {
    agent->timeout_state = kAgentAskTimeout;
    wake_timeout_task();
  } else {
    agent->timeout_state = kAgentNew;
  }
  return failure;
}
