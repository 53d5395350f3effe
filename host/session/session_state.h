// The records behind qnp sessions: sessions, the servers they are attached
// to, each server's agents with their connections and the file suffixes
// they serve. All of it is changed by the tasks of the one event-loop
// thread between switch points, so plain lists stand in for the session
// lock; waits (a busy session, an agent lock) sleep on the record.
#pragma once

#include "host/session/session_qnp.h"
#include "runtime/scheduler/task.h"
#include "runtime/url/url.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

struct con_server;
struct con_session;

// Timeout states of an agent's connection below 0.
enum : int {
  kAgentNew = -4,
  kAgentConnecting = -3,
  kAgentAskTimeout = -2,
  kAgentNoTimeout = -1,
};

enum : std::uint32_t {
  kSessionCloseRequested = 0x1,
  kSessionProxySetUp = 0x2,
};

// The server's agent `name` serves `method` for files ending in `suffix`.
struct con_prefix {
  std::string suffix;
  std::string method;
};

struct con_agent {
  std::string name;
  std::uint32_t connection = 0;  // connect interpreter id, 0 none
  int timeout_state = kAgentNew;  // or the time-out in seconds
  con_server* server = nullptr;
  std::vector<con_prefix> prefixes;
  int lock_count = 0;  // 0 free, n > 0 readers, -1 one writer
  std::vector<int> introduced;  // sessions whose initial form this connection has had
};

struct con_server {
  std::vector<std::unique_ptr<con_agent>> agents;
  url_t url{};  // scheme, host and port identify the server
  std::vector<con_session*> sessions;  // attached
  int use_count = 10;
  std::uint32_t spare = 0;  // a connection not yet bound to an agent
  int owner = 0;
  std::uint32_t connecting_since = 0;
  ~con_server() { free_url(&url); }
};

// What a session sends each agent connection once: the list of forms
// `initial` builds,
// its relayed version by `proxy`, kept alive by `mark`, released by
// `release`.
struct initial_form_hooks {
  qn_sexp* (*initial)(con_session* session, con_agent* agent, void* data, int argument) = nullptr;
  qn_sexp* (*proxy)(con_session* session, void* data) = nullptr;
  void (*mark)(void* data) = nullptr;
  void (*release)(void* data) = nullptr;
  void* data = nullptr;
};

struct con_session {
  int kind = 1;
  int id = 0;
  std::string user = "user";
  std::string path;  // directory on the current server
  con_server* server = nullptr;
  bool busy = false;
  const char* busy_file = nullptr;
  int busy_line = 0;
  TID busy_task{};
  std::uint32_t flags = 0;
  int pending = 0;
  initial_form_hooks hooks;
};

// ---- Texts ----

// An l-string as byte text in the standard code set ("" for null).
std::string text_of(const l_char* text);
// A string value of byte text.
qn_sexp* string_value(const std::string& text);

// ---- Lists ----

std::list<std::unique_ptr<con_session>>& session_list();
std::list<std::unique_ptr<con_server>>& server_list();
con_session* find_session(int id);
// The server of the URL's scheme, host and port, made when new.
con_server* find_or_make_server(const url_t* url);
con_agent* find_agent(con_server* server, const std::string& name);
con_agent* find_or_make_agent(con_server* server, const std::string& name);
void attach_session(con_session* session, con_server* server);
void detach_session(con_session* session);
// Frees the session's initial-form data and forgets it.
void clear_initial_form(con_session* session);
// Every agent of every server forgets that it introduced the session.
void forget_introduction(int session_id);
// Closes the session when its close was asked for and nothing is pending.
void close_if_done(con_session* session);
// Frees a server's agents, closes its spare connection and unlinks it.
void remove_server(con_server* server);

// ---- Busy sessions ----

void make_busy(con_session* session, const char* file, int line);
void make_idle(con_session* session);

// ---- Agent locks ----

void read_lock_agent(con_agent* agent);
void read_unlock_agent(con_agent* agent);
void write_lock_agent(con_agent* agent);
void write_unlock_agent(con_agent* agent);

// ---- Connections ----

// True when the interpreter id is a running connection.
bool connection_running(std::uint32_t id);
// A connect interpreter to the server (up to 3 tries, 2 s apart): its id,
// or the negative set-up result.
// Up to three tries, all within the connect time-out (30 s) or until the
// runtime clock reaches `deadline` when one is given.
int connect_server(qnisp_env* env, con_server* server, std::uint32_t deadline = 0);
// Makes sure the agent has an introduced connection: null, or the error.
qn_sexp* connect_agent(qnisp_env* env, con_agent* agent, con_session* session, qn_sexp* where);
// Forgets the agent's connection (closing it when it still runs).
void drop_agent_connection(con_agent* agent);
// Wakes the task that asks new connections for their time-out.
void wake_timeout_task();
void start_timeout_task();

// ---- Agents by suffix ----

// The agent serving the URL's file suffix for the method: the agent, or
// null with *error set.
con_agent* get_agent(qnisp_env* env, con_server* server, const url_t* url, const std::string& method,
                     qn_sexp* where, qn_sexp** error);
// Records a GetPrefixMode answer in the server's agents.
void get_prefix_mode(con_server* server, qn_sexp* answer);
// The suffix of a file name from its last '.' ("" without one).
std::string file_suffix(const std::string& file);

// ---- Requests ----

// Runs a request. `internal`: a resend from a delayed answer (allowed on a
// closing session); it then answers the last form's plain query instead of
// a new delayed answer. `argument` goes to the initial-form function.
qn_sexp* run_request(int id, const qnp_request& request, bool internal, int argument);
// Waits for a query's answer (a delay value or any value).
qn_sexp* force(qn_sexp* value);
// True for the two errors that mean the connection is gone.
bool connection_lost(qn_sexp* answer);

// The last form's delayed answer, holding what a resend needs.
qn_sexp* new_session_delay(qn_sexp* query, con_session* session, const qnp_request& request, qn_sexp* last_cell,
                           int argument, int budget);

// ---- Native proxy hooks (set by the native proxy when present) ----

// Relays the request when a native proxy is in force for its host;
// null when the request goes directly.
extern qn_sexp* (*native_proxy_relay)(int id, const qnp_request& request);

// ---- Test and tool views ----

int server_count();
// The id the next open tries first (tests check the wrap).
void set_next_session_qnp_id(int id);
// Marks every session's initial-form data (a collector root).
void gc_session_forms();
// Puts the sessions' root and finaliser in front of the interpreters'
// hooks (again, when those were set anew since).
void install_session_gc_hooks();
int agent_count(const url_t* url);
// Runs the server check and the stall check of the session tick now.
void run_session_tick();
