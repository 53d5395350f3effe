// Sessions, servers and agents: the lists, opening and closing sessions,
// attaching them to servers, and the initial form a session sends each
// agent connection once.
#include "host/session/session_state.h"

#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/sleep_wake.h"

#include <algorithm>
#include <limits>

namespace {

// Only the first candidate: open_session_qnp steps past ids still in use.
int g_next_session_id = 1;

// The id after `id`, back to 1 past the largest.
int next_id(int id) { return id >= std::numeric_limits<int>::max() ? 1 : id + 1; }

// The initial form a script set: the form and the environment it is
// evaluated in, on the agent's side, as sent.
struct stored_form {
  qn_sexp* form;
  qnisp_env* env;
};

// Wrapped in a one-element list because send_forms walks a list of forms and sends each cell's
// car.
qn_sexp* stored_initial(con_session*, con_agent*, void* data, int) { return list(static_cast<stored_form*>(data)->form); }

qn_sexp* stored_proxy(con_session*, void* data) {
  // The relayed version sets the same form up on the proxy's own session.
  return List(n_get_symbol("SetSessionEnv"), List(n_get_symbol("quote"), static_cast<stored_form*>(data)->form, kListEnd),
              kListEnd);
}

// The record is allocated with new, outside the collected heap, so its form and environment stay
// alive only through this hook, which gc_session_forms calls while the session holds the record.
void stored_mark(void* data) {
  auto* stored = static_cast<stored_form*>(data);
  gc_qz_sexp(stored->form);
  if (stored->env != nullptr) gc_qzlisp_env(stored->env);
}

void stored_release(void* data) { delete static_cast<stored_form*>(data); }

bool same_server(const url_t& a, const url_t* b) {
  return _cmp(a.scheme, b->scheme) == 0 && _cmp(a.host, b->host) == 0 && a.port == b->port;
}

}  // namespace

std::string text_of(const l_char* text) {
  if (text == nullptr) return {};
  const char* bytes = n_string(std_cm, text);
  return bytes != nullptr ? std::string(bytes) : std::string();
}

qn_sexp* string_value(const std::string& text) { return n_get_string(text.c_str()); }

std::list<std::unique_ptr<con_session>>& session_list() {
  static std::list<std::unique_ptr<con_session>> list;
  return list;
}

std::list<std::unique_ptr<con_server>>& server_list() {
  static std::list<std::unique_ptr<con_server>> list;
  return list;
}

con_session* find_session(int id) {
  for (auto& s : session_list())
    if (s->id == id) return s.get();
  return nullptr;
}

bool session_qnp_exists(int id) { return find_session(id) != nullptr; }

int session_qnp_pending(int id) {
  con_session* s = find_session(id);
  return s != nullptr ? s->pending : -1;
}

// After id 2147483647 is handed out the next candidate is 1; if sessions 1 and 2 are still open,
// the loop settles on 3. A zero or negative start value also begins at 1.
int open_session_qnp(int kind) {
  int id = g_next_session_id > 0 ? g_next_session_id : 1;
  // Ids still in use are skipped; the count wraps back to 1.
  while (find_session(id) != nullptr) id = next_id(id);
  auto session = std::make_unique<con_session>();
  session->kind = kind;
  session->id = id;
  session_list().push_front(std::move(session));
  g_next_session_id = next_id(id);
  return id;
}

void set_next_session_qnp_id(int id) { g_next_session_id = id; }

void close_session_qnp(int id) {
  con_session* session = find_session(id);
  if (session == nullptr) return;
  // The flag makes run_request refuse new outside requests while resends of pending answers still
  // pass; uncount closes the session once the last answer is taken or dropped.
  if (session->pending > 0) {
    session->flags |= kSessionCloseRequested;
    return;
  }
  while (session->busy) {
    i_sleep_task(session, nullptr);
    // Looked up again after each sleep, since another task may have closed the session meanwhile
    // and freed the record.
    session = find_session(id);
    if (session == nullptr) return;
  }
  session->busy = true;
  // The record has no destructor for its hook data, so it is released here before the session is
  // unlinked.
  clear_initial_form(session);
  // The server keeps plain pointers to its sessions, so this one must leave that list before the
  // record is freed.
  detach_session(session);
  // Ids are reused after the wrap; an entry left behind would make a later session with this id
  // skip its initial form.
  forget_introduction(id);
  auto& list = session_list();
  list.remove_if([session](const std::unique_ptr<con_session>& s) { return s.get() == session; });
  // Tasks asleep in run_request or in another close look the id up again, find nothing and give
  // up.
  wakeup_task(session);
}

void close_if_done(con_session* session) {
  if (session == nullptr) return;
  if ((session->flags & kSessionCloseRequested) != 0 && session->pending <= 0) {
    session->flags &= ~kSessionCloseRequested;
    close_session_qnp(session->id);
  }
}

con_server* find_or_make_server(const url_t* url) {
  for (auto& s : server_list())
    if (same_server(s->url, url)) return s.get();
  auto server = std::make_unique<con_server>();
  // The key borrows the caller's strings and is not freed. Directory and file stay out of it, so
  // URLs that differ only there share one server.
  url_t key{};
  key.scheme = url->scheme;
  key.host = url->host;
  key.port = url->port;
  copy_url(&server->url, &key);
  server_list().push_front(std::move(server));
  return server_list().front().get();
}

con_agent* find_agent(con_server* server, const std::string& name) {
  for (auto& a : server->agents)
    if (a->name == name) return a.get();
  return nullptr;
}

con_agent* find_or_make_agent(con_server* server, const std::string& name) {
  if (con_agent* found = find_agent(server, name)) return found;
  auto agent = std::make_unique<con_agent>();
  agent->name = name;
  agent->server = server;
  server->agents.push_back(std::move(agent));
  return server->agents.back().get();
}

void attach_session(con_session* session, con_server* server) {
  if (session->server == server) return;
  detach_session(session);
  session->server = server;
  server->sessions.push_back(session);
  server->use_count += 1;
}

void detach_session(con_session* session) {
  if (session->server == nullptr) return;
  auto& attached = session->server->sessions;
  attached.erase(std::remove(attached.begin(), attached.end(), session), attached.end());
  session->server = nullptr;
}

// Walks all servers, not just the current one, because a session that moved to another server
// leaves its id with the former server's agents.
void forget_introduction(int session_id) {
  for (auto& server : server_list())
    for (auto& agent : server->agents) {
      auto& ids = agent->introduced;
      ids.erase(std::remove(ids.begin(), ids.end(), session_id), ids.end());
    }
}

void clear_initial_form(con_session* session) {
  if (session->hooks.release != nullptr && session->hooks.data != nullptr) session->hooks.release(session->hooks.data);
  session->hooks = initial_form_hooks{};
}

int set_initial_sexp(int id, qnisp_env* env, qn_sexp* form) {
  con_session* session = find_session(id);
  if (session == nullptr) return -1;
  // Must come before the new form is stored, or a collection could miss it.
  install_session_gc_hooks();
  clear_initial_form(session);
  if (form != nullptr) {
    session->hooks.initial = &stored_initial;
    session->hooks.proxy = &stored_proxy;
    session->hooks.mark = &stored_mark;
    session->hooks.release = &stored_release;
    session->hooks.data = new stored_form{form, env};
  }
  // Agents already connected count as introduced; forgetting that makes the next request send the
  // new form over the same connection.
  forget_introduction(id);
  session->flags &= ~kSessionProxySetUp;
  return 0;
}

void remove_server(con_server* server) {
  // Sessions outlive the server. With the pointer cleared, their next request must bring scheme,
  // host and port itself, or it fails with "invalid URL path 1".
  for (con_session* s : server->sessions) s->server = nullptr;
  for (auto& agent : server->agents)
    if (agent->connection != 0 && connection_running(agent->connection)) close_interpreter(agent->connection);
  if (server->spare != 0 && connection_running(server->spare)) close_interpreter(server->spare);
  server_list().remove_if([server](const std::unique_ptr<con_server>& s) { return s.get() == server; });
}

// Does not wait or check: the caller must first have seen the session idle, as run_request does in
// its loop.
void make_busy(con_session* session, const char* file, int line) {
  session->busy = true;
  session->busy_file = file;
  session->busy_line = line;
  session->busy_task = get_tid();
}

void make_idle(con_session* session) {
  // Cleared before the wake-up, so that woken tasks find the session free; they test again in a
  // loop, as another may have taken it first.
  session->busy = false;
  session->busy_file = nullptr;
  session->busy_task = TID{};
  wakeup_task(session);
}

int server_count() { return static_cast<int>(server_list().size()); }

// Answers -1 for an unknown server, which differs from 0 for a known one without agents.
int agent_count(const url_t* url) {
  for (auto& s : server_list())
    if (same_server(s->url, url)) return static_cast<int>(s->agents.size());
  return -1;
}

// The initial-form data of every session, for the collector.
void gc_session_forms() {
  for (auto& s : session_list())
    if (s->hooks.mark != nullptr && s->hooks.data != nullptr) s->hooks.mark(s->hooks.data);
}
