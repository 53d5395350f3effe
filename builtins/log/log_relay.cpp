// The log system over sessions: relay actions send entries to a log
// server, and FetchLog pulls a log server's waiting entries (GetLog there)
// into this process's log. Both go through one session, as requests to the
// server's "server" module.
#include "builtins/log/registrars.h"

#include "builtins/registry/support.h"
#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "host/log/log_entry.h"
#include "host/log/log_system.h"
#include "runtime/scheduler/task.h"
#include "runtime/url/url.h"

#include <algorithm>
#include <string>

namespace {

int g_log_session = 0;

int log_session() {
  if (g_log_session == 0) g_log_session = open_session(1);
  return g_log_session;
}

// Sends the forms to the server's "server" module: the delayed answer, or
// an error value (also for a URL that does not read as one).
qn_sexp* send_to_log_server(const std::string& address, qn_sexp* forms) {
  url_t url{};
  if (xx_get_url2(&url, to_l_string(&utf8_cm, address.c_str()), __FILE__, __LINE__) != 0) {
    free_url(&url);
    return error_at(nullptr, kErrInvalidParameter, "log", n_get_string("invalid log server URL"));
  }
  qnp_request request;
  request.env = Env0;
  request.url = &url;
  request.agent = LIT("server");
  request.user = LIT("user");
  request.method = LIT("Get");
  request.forms = forms;
  qn_sexp* answer = remote_session(log_session(), request);
  free_url(&url);
  return answer;
}

// A relay: the entry's form is sent and its answer not awaited.
void relay_entry(const std::string& address, const log_entry& entry) {
  GcScope scope("log relay");
  qn_sexp* forms = List(List(log_entry_form(entry), kListEnd), kListEnd);
  send_to_log_server(address, forms);
}

// One FetchLog round: GetLog at the server, its entries (at most one
// batch) queued here. The number queued; 0 for an empty answer or an error.
int fetch_once(const std::string& target) {
  GcScope scope("FetchLog");
  qn_sexp* forms = List(List(n_get_symbol("GetLog"), kListEnd), kListEnd);
  qn_sexp* answer = send_to_log_server(target, forms);
  gc_set(answer, &gc_qz_sexp);
  int taken = 0;
  // get_type waits for the server's reply.
  for (qn_sexp* cell = answer; get_type(cell) == SEXP_PAIR && taken < kGetLogBatch; cell = as_pair(cell)->cdr) {
    qn_sexp* element = as_pair(cell)->car;
    if (get_type(element) != SEXP_PAIR) continue;
    queue_log_entry(log_entry_from_form(element));
    ++taken;
  }
  return taken;
}

void fetch_log_task(void* argument) {
  auto* target = static_cast<std::string*>(argument);
  if (get_my_qni() == nullptr) open_self_interpreter(Env1);
  run_fetch_log([target] { return fetch_once(*target); }, -1);
}

}  // namespace

int next_fetch_delay(int current, bool got_entries) {
  if (got_entries) return 0;
  return current <= 0 ? 1 : std::min(current * 2, kFetchLogMaxDelaySec);
}

void run_fetch_log(const std::function<int()>& round, int rounds) {
  int delay = 0;
  for (int done = 0; rounds < 0 || done < rounds; ++done) {
    delay = next_fetch_delay(delay, round() > 0);
    if (delay > 0) sleep_sec(delay);
  }
}

QN_NATIVE(qn_FetchLog) {
  const l_char* target = get_sf_attribute(attributes, LIT("target"));
  if (target == nullptr) return nullptr;
  const char* bytes = n_string(&utf8_cm, target);
  create_task(&fetch_log_task, new std::string(bytes != nullptr ? bytes : ""), 2, "log_queue_task2");
  return nullptr;
}

void init_log_relay(qnisp_env* env1) {
  set_log_relay(&relay_entry);
  register_native(env1, "FetchLog", &qn_FetchLog, 1, nullptr, 1, 1);
}
