// Finding the agent of a request from its file's suffix: the server says,
// in answer to GetPrefixMode, which agent serves which methods for a
// suffix; the answers are kept on the server's agents.
#include "host/session/session_state.h"

#include "host/interp/interp.h"
#include "host/interp/remote.h"
#include "lang/heap/gc.h"

namespace {

// Both suffix and method must match exactly. If two agents are recorded for the same pair, the
// first in the server's list is taken.
con_agent* agent_for(con_server* server, const std::string& suffix, const std::string& method) {
  for (auto& agent : server->agents)
    for (const con_prefix& p : agent->prefixes)
      if (p.suffix == suffix && p.method == method) return agent.get();
  return nullptr;
}

qn_sexp* search_error(qn_sexp* where, const char* message, const url_t* url, qn_sexp* extra) {
  l_char* text = get_url_str2(url);
  qn_sexp* detail = List(n_get_string(message), text != nullptr ? get_string(text) : nullptr, extra, kListEnd);
  return error_at(where, kErrAgentSearch, "RemoteSession", detail);
}

// Asks the connection which agents serve the suffix and records the
// answer; false when the question failed.
bool ask_prefix(qnisp_env* env, con_server* server, std::uint32_t connection, const std::string& suffix) {
  GcScope scope("get_agent");
  qn_sexp* form = List(n_get_symbol("GetPrefixMode"), string_value(suffix), kListEnd);
  qn_sexp* answer = force(remote_query(connection, env, nullptr, form));
  if (raw_type(answer) == SEXP_ERROR) return false;
  get_prefix_mode(server, answer);
  return true;
}

bool string_of(qn_sexp* value, std::string* out) {
  if (raw_type(value) != SEXP_STRING) return false;
  *out = text_of(as_string(value)->text);
  return true;
}

// An agent with a connection and nobody holding its lock.
con_agent* idle_agent(con_server* server) {
  // A count of 0 rules out agents with senders (above 0) as well as one being connected (-1), so
  // the read lock taken on the result does not have to wait.
  for (auto& agent : server->agents)
    if (agent->connection != 0 && agent->lock_count == 0) return agent.get();
  return nullptr;
}

}  // namespace

// The dot belongs to the suffix: "a.tar.gz" gives ".gz".
std::string file_suffix(const std::string& file) {
  std::size_t dot = file.rfind('.');
  return dot == std::string::npos ? std::string() : file.substr(dot);
}

// An entry holds the suffix at 0, the agent name at 1 and the list of methods at 4. Entries or
// methods of another type are passed over, and the rest is still recorded.
void get_prefix_mode(con_server* server, qn_sexp* answer) {
  // Bounded by the answer's own length; every entry is looked at once.
  for (qn_sexp* cell = answer; raw_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* entry = as_pair(cell)->car;
    std::string suffix, name;
    if (!string_of(get_el(entry, 0), &suffix) || !string_of(get_el(entry, 1), &name)) continue;
    qn_sexp* methods = get_el(entry, 4);
    for (qn_sexp* m = methods; raw_type(m) == SEXP_PAIR; m = as_pair(m)->cdr) {
      std::string method;
      if (!string_of(as_pair(m)->car, &method)) continue;
      // Made inside the method loop, so an entry without a usable method creates no agent.
      con_agent* agent = find_or_make_agent(server, name);
      bool known = false;
      // The same answer can arrive more than once, over different connections; this check keeps
      // the prefix list from growing with each one.
      for (const con_prefix& p : agent->prefixes) known = known || (p.suffix == suffix && p.method == method);
      if (!known) agent->prefixes.push_back(con_prefix{suffix, method});
    }
  }
}

// Looks in the recorded answers first, then asks over the spare connection, an idle agent's
// connection or a new one, and looks again after each answer. On null, *error holds the reason, or
// stays null when the question itself failed on the connection.
con_agent* get_agent(qnisp_env* env, con_server* server, const url_t* url, const std::string& method, qn_sexp* where,
                     qn_sexp** error) {
  *error = nullptr;
  std::string file = text_of(url->file);
  if (file.find('.') == std::string::npos) {
    *error = search_error(where, "GET AGENT: invalid prefix (there is no prifix) ", url, nullptr);
    return nullptr;
  }
  std::string suffix = file_suffix(file);
  if (con_agent* found = agent_for(server, suffix, method)) return found;

  std::uint32_t connection = 0;
  if (connection_running(server->spare)) {
    connection = server->spare;
  } else {
    if (con_agent* idle = idle_agent(server)) {
      // connect_agent needs the write lock to replace a connection, so holding a read lock keeps
      // this one in place while the answer is awaited.
      read_lock_agent(idle);
      bool asked = false;
      if (!connection_running(idle->connection)) {
        // Forgetting the dead connection stops idle_agent from choosing this agent again before it
        // has been reconnected.
        idle->connection = 0;
        idle->timeout_state = kAgentNew;
      } else {
        asked = ask_prefix(env, server, idle->connection, suffix);
      }
      read_unlock_agent(idle);
      // An idle agent's answer that lacks the pair is not final: the question is asked once more
      // over a new connection to the server.
      if (asked)
        if (con_agent* found = agent_for(server, suffix, method)) return found;
    }
    int id = connect_server(env, server);
    if (id < 0) {
      *error = search_error(where, "GET AGENT: cannot connect the server", url, get_integer(id, nullptr));
      return nullptr;
    }
    connection = static_cast<std::uint32_t>(id);
  }
  if (!ask_prefix(env, server, connection, suffix)) {
    // A connection opened above is recorded nowhere yet and would be left open; the spare still
    // belongs to the server and stays.
    if (connection != server->spare) close_interpreter(connection);
    return nullptr;
  }
  // Kept even if the suffix turns out to be unknown. connect_agent later takes the spare over for
  // an agent instead of opening another connection.
  server->spare = connection;
  if (con_agent* found = agent_for(server, suffix, method)) return found;
  *error = search_error(where, "GET AGENT: invalid prefix", url, nullptr);
  return nullptr;
}
