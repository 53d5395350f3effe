// Running a request of a qnp session: the server and directory from the
// URL, the agent by name or by suffix, the agent's connection (made and
// introduced when needed), the session's initial form once per
// connection, then the forms in order. A broken connection is made again
// and the request sent again, up to the retry budget.
#include "host/session/session_state.h"

#include "host/interp/interp.h"
#include "host/interp/remote.h"
#include "lang/builtin/support.h"
#include "lang/reader/read.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"

#include <algorithm>

namespace {

constexpr int kDefaultRetry = 3;

qn_sexp* session_error(qn_sexp* where, std::uint32_t code, const char* message, qn_sexp* value) {
  qn_sexp* detail = value != nullptr ? List(n_get_string(message), value, kListEnd) : List(n_get_string(message), kListEnd);
  return error_at(where, code, "RemoteSession", detail);
}

qn_sexp* url_value(const url_t* url) {
  l_char* text = get_url_str2(url);
  return text != nullptr ? get_string(text) : n_get_string("");
}

bool missing(const l_char* text) { return text == nullptr || text[0] == 0; }

// Sends the forms (the initial forms first when there are any) on the
// agent's connection. Answers the last form's query, an error, or sets
// *lost when the connection turned out gone.
qn_sexp* send_forms(const qnp_request& request, con_agent* agent, qn_sexp* initial, qn_sexp* forms, bool* lost) {
  *lost = false;
  qn_sexp* last = nullptr;
  auto send = [&](qn_sexp* form) -> qn_sexp* {
    if (raw_type(form) == SEXP_ERROR) return form;
    qn_sexp* query = remote_query(agent->connection, request.env, nullptr, form);
    if (connection_lost(query)) *lost = true;
    return query;
  };
  // The initial forms' values are not used; an error is the answer.
  for (qn_sexp* cell = initial; raw_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    if (as_pair(cell)->car == nullptr) continue;
    qn_sexp* answer = send(as_pair(cell)->car);
    if (raw_type(answer) != SEXP_ERROR) answer = force(answer);
    if (connection_lost(answer)) *lost = true;
    if (raw_type(answer) == SEXP_ERROR) return answer;
  }
  for (qn_sexp* cell = forms; raw_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    bool is_last = raw_type(as_pair(cell)->cdr) != SEXP_PAIR;
    qn_sexp* answer = send(as_pair(cell)->car);
    if (raw_type(answer) == SEXP_ERROR) return answer;
    if (is_last) return answer;
    // An earlier form's answer is waited for: its error ends the request.
    answer = force(answer);
    gc_set(answer, &gc_qz_sexp);
    if (connection_lost(answer)) *lost = true;
    if (raw_type(answer) == SEXP_ERROR) return answer;
    last = answer;
  }
  return last;
}

qn_sexp* last_cell_of(qn_sexp* forms) {
  qn_sexp* cell = forms;
  while (raw_type(cell) == SEXP_PAIR && raw_type(as_pair(cell)->cdr) == SEXP_PAIR) cell = as_pair(cell)->cdr;
  return raw_type(cell) == SEXP_PAIR ? cell : nullptr;
}

// The request on a session made busy by the caller.
qn_sexp* request_on(con_session* session, const qnp_request& request, bool internal, int argument) {
  if (!missing(request.user)) session->user = text_of(request.user);

  url_t url{};
  if (request.url != nullptr) copy_url(&url, request.url);
  struct url_guard {
    url_t* u;
    ~url_guard() { free_url(u); }
  } guard{&url};
  if (session->server != nullptr) {
    const url_t& current = session->server->url;
    if (missing(url.scheme)) {
      if (url.scheme != nullptr) d_f_ree(url.scheme);
      url.scheme = ll_copy_str(current.scheme);
    }
    if (missing(url.host)) {
      if (url.host != nullptr) d_f_ree(url.host);
      url.host = ll_copy_str(current.host);
    }
    if (url.port <= 0) url.port = current.port;
  } else if (missing(url.scheme) || missing(url.host) || url.port <= 0) {
    return session_error(request.where, kErrSessionInvalid, "invalid URL path 1", url_value(&url));
  }

  con_server* server = find_or_make_server(&url);
  if (server != session->server) {
    if (url.directory == nullptr || url.directory[0] != '/')
      return session_error(request.where, kErrSessionInvalid, "invalid URL path 2", url_value(&url));
    session->path = text_of(url.directory);
  } else if (url.directory != nullptr) {
    l_char* composed = compose_path(to_l_string(std_cm, session->path.c_str()), url.directory);
    if (composed == nullptr) return session_error(request.where, kErrSessionInvalid, "invalid URL path 3", url_value(&url));
    session->path = text_of(composed);
    d_f_ree(composed);
  }
  attach_session(session, server);

  con_agent* agent = nullptr;
  std::string agent_name = !missing(url.server) ? text_of(url.server) : text_of(request.agent);
  if (!agent_name.empty()) {
    agent = find_or_make_agent(server, agent_name);
  } else {
    qn_sexp* error = nullptr;
    agent = get_agent(request.env, server, &url, text_of(request.method), request.where, &error);
    if (agent == nullptr)
      return error != nullptr ? error
                              : session_error(request.where, kErrUndefinedAgent, "undefined agent or invalid prefix",
                                              url_value(&url));
  }

  if (request.env != nullptr) {
    set_env(request.env, LIT("SessionPath"), string_value(session->path));
    set_env(request.env, LIT("SessionResource"), url.file != nullptr ? get_string(url.file) : n_get_string(""));
  }

  int budget = request.retry >= 0 ? request.retry : kDefaultRetry;
  for (;;) {
    if (qn_sexp* error = connect_agent(request.env, agent, session, request.where)) return error;
    read_lock_agent(agent);
    qn_sexp* initial = nullptr;
    auto& introduced = agent->introduced;
    if (std::find(introduced.begin(), introduced.end(), session->id) == introduced.end()) {
      if (session->hooks.initial != nullptr)
        initial = session->hooks.initial(session, agent, session->hooks.data, argument);
      introduced.push_back(session->id);
    }
    bool lost = false;
    qn_sexp* answer = send_forms(request, agent, initial, request.forms, &lost);
    read_unlock_agent(agent);
    if (lost) {
      drop_agent_connection(agent);
      if (--budget >= 0) continue;
      return answer;
    }
    if (raw_type(answer) == SEXP_ERROR || internal) return answer;
    qn_sexp* last = last_cell_of(request.forms);
    if (last == nullptr) return answer;
    int delayed_budget = request.retry >= 0 ? request.retry - 1 : 2;
    return new_session_delay(answer, session, request, last, argument, delayed_budget);
  }
}

}  // namespace

qn_sexp* (*native_proxy_relay)(int id, const qnp_request& request) = nullptr;

qn_sexp* force(qn_sexp* value) {
  if (value == nullptr || raw_type(value) != SEXP_DELAY) return value;
  return realize_sexp(value);
}

bool connection_lost(qn_sexp* answer) {
  if (raw_type(answer) != SEXP_ERROR) return false;
  std::uint32_t code = as_error(answer)->code;
  // A peer that stalled mid-reply is not sent the request again.
  if (is_reply_stall_error(answer)) return false;
  return code == kErrConnectionGone || code == kErrNoConnection;
}

qn_sexp* run_request(int id, const qnp_request& request, bool internal, int argument) {
  con_session* session = find_session(id);
  if (session == nullptr)
    return session_error(request.where, kErrSessionInvalid, "invalid session id", get_integer(id, nullptr));
  if ((session->flags & kSessionCloseRequested) != 0 && !internal)
    return session_error(request.where, kErrSessionInvalid, "invalid session id (closed)", get_integer(id, nullptr));
  while (session->busy) {
    i_sleep_task(session, nullptr);
    session = find_session(id);
    if (session == nullptr)
      return session_error(request.where, kErrSessionInvalid, "invalid session id", get_integer(id, nullptr));
  }
  make_busy(session, __FILE__, __LINE__);
  GcScope scope("RemoteSession");
  qn_sexp* answer = request_on(session, request, internal, argument);
  make_idle(session);
  return scope.keep(answer);
}

qn_sexp* remote_session_qnp(int id, const qnp_request& request) {
  // Waiting for answers needs an interpreter of the calling task; a task
  // without one gets an internal one for the rest of its life.
  if (get_my_qni() == nullptr) open_self_interpreter(request.env != nullptr ? request.env : Env0);
  if (native_proxy_relay != nullptr)
    if (qn_sexp* relayed = native_proxy_relay(id, request)) return relayed;
  return run_request(id, request, false, id);
}

qn_sexp* get_remote_version_qnp(int id, const url_t* url, const l_char* layer) {
  GcScope scope("get_remote_version_qnp");
  qn_sexp* head = replace_attribute(n_get_symbol("GetVersion"), LIT("layer"), layer);
  qnp_request request;
  request.env = Env1;
  request.url = url;
  request.user = LIT("user");
  request.method = LIT("Get");
  request.forms = list(list(head));
  qn_sexp* answer = force(remote_session_qnp(id, request));
  if (raw_type(answer) == SEXP_ERROR || raw_type(answer) != SEXP_PAIR) return nullptr;
  return scope.keep(answer);
}
