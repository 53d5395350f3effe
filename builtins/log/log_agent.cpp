// The log agent: (ServeLog) makes this process a log server for the
// peers its listeners admit. Relays and FetchLog reach a log server as
// the agent "server" of a qnp session, so the process answers the way
// sessions expect of a data server's agent: (SetAgent "server" USER)
// introduces a connection, GetPrefixMode names "server" for the suffix
// ".log" with the method Get, (Log ...) queues a relayed entry into this
// process's log (its conditions then save, print or keep it) and GetLog,
// bound from start-up, serves the waiting entries meant for the caller.
#include "builtins/log/registrars.h"

#include "builtins/registry/support.h"
#include "builtins/session/prefix_mode.h"
#include "host/log/log_entry.h"
#include "host/log/log_system.h"

#include <string>

namespace {

constexpr std::uint32_t kErrUndefinedAgent = 0x8004070C;
constexpr std::uint32_t kErrTypeMismatch = 0x80030806;
// Longest agent or user text a peer's SetAgent may give.
constexpr std::size_t kMaxNameText = 256;

bool short_text(qn_sexp* value, std::string* out) {
  if (get_type(value) != SEXP_STRING) return false;
  const char* bytes = n_string(&utf8_cm, as_string(value)->text);
  *out = bytes != nullptr ? bytes : "";
  return out->size() <= kMaxNameText;
}

// (SetAgent [client=TEXT] AGENT USER) -> (agent AGENT USER) for the log
// agent; another agent is not served here.
QN_NATIVE(qn_LogSetAgent) {
  std::string agent, user;
  if (!short_text(item(form, 1), &agent) || !short_text(item(form, 2), &user))
    return error_at(form, kErrTypeMismatch, "SetAgent", n_get_string("type missmatch"));
  if (agent != kLogAgentName)
    return error_at(form, kErrUndefinedAgent, "SetAgent",
                    List(n_get_string("undefined agent"), get_string(to_l_string(&utf8_cm, agent.c_str())), kListEnd));
  return List(n_get_symbol("agent"), get_string(to_l_string(&utf8_cm, agent.c_str())),
              get_string(to_l_string(&utf8_cm, user.c_str())), kListEnd);
}

// (Log (time T) (level L) ...), not evaluated: the relayed entry joins
// this process's log queue (bounded; its texts are cut to their limits).
QN_NATIVE(qn_Log) {
  queue_log_entry(log_entry_from_form(form));
  return nullptr;
}

bool g_serving = false;

}  // namespace

void serve_log_agent() {
  if (g_serving) return;
  g_serving = true;
  register_native(Env0, "SetAgent", &qn_LogSetAgent, 1, nullptr, 3, 3);
  register_native(Env0, "Log", &qn_Log, 0, nullptr, 1, kFormLengthUnlimited);
  insert_getfile(prefix_mode_entry{kLogAgentSuffix, kLogAgentName, "", 1, kLogAgentMethod});
}

bool serving_log_agent() { return g_serving; }

QN_NATIVE(qn_ServeLog) {
  serve_log_agent();
  return nullptr;
}

void init_log_agent(qnisp_env* env1) { register_native(env1, "ServeLog", &qn_ServeLog, 1, nullptr, 1, 1); }
