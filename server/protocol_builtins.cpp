// The session protocol's side of the server: SetAgent introduces a
// connection and moves it into its agent's environment; GetPrefixMode
// says which agent serves a file suffix; GetQNIinfo gives the
// connection's time-outs; GetVersion the server's version record.
#include "builtins/registry/support.h"
#include "host/interp/interp.h"
#include "server/connection_state.h"
#include "server/data_server.h"
#include "server/server_builtins.h"
#include "server/texts.h"

namespace {

constexpr const char* kVersionModule = "keldar-dataserver";
constexpr const char* kVersionNotice = "stand-in data server of the catalogue folder";
constexpr const char* kVersionNumber = "1.0";
constexpr const char* kVersionDate = "2026-12-27";
// Longest agent, user or suffix text taken.
constexpr std::size_t kMaxNameText = 256;

bool short_text(qn_sexp* value, std::string* out) {
  return string_value_text(value, out) && out->size() <= kMaxNameText;
}

// (SetAgent [client=TEXT] AGENT USER) -> (agent AGENT USER)
QN_NATIVE(sv_SetAgent) {
  ActiveRequest request;
  std::string agent;
  std::string user;
  if (!short_text(item(form, 1), &agent) || !short_text(item(form, 2), &user))
    return server_error(form, kErrTypeMismatch, "SetAgent", "type missmatch");
  log_request("SetAgent", 1, std::string(), form);
  qnisp_env* agent_table = agent_env(agent);
  if (agent_table == nullptr) return server_error(form, kErrUndefinedAgent, "SetAgent", "undefined agent", agent);
  qn_interpreter* qni = get_my_qni();
  if (qni != nullptr) {
    // A table of the connection's own, so that what one peer defines
    // stays on its connection.
    qnisp_env* own = new_env(agent_table);
    qni->env = own;
    remember_agent(qni, own, agent, user);
  }
  return List(n_get_symbol("agent"), utf8_string(agent), utf8_string(user), kListEnd);
}

// (GetPrefixMode SUFFIX) -> ((SUFFIX AGENT () () ("Get"))): the lumps'
// status files ("pmd") are served by "qzpmd.get", every other suffix by
// "standard".
QN_NATIVE(sv_GetPrefixMode) {
  ActiveRequest request;
  std::string suffix;
  if (!short_text(item(form, 1), &suffix)) return server_error(form, kErrTypeMismatch, "GetPrefixMode", "type missmatch");
  log_request("GetPrefixMode", 1, std::string(), form);
  qn_sexp* methods = List(n_get_string("Get"), kListEnd);
  qn_sexp* entry =
      List(utf8_string(suffix), n_get_string(suffix == "pmd" || suffix == ".pmd" ? "qzpmd.get" : "standard"), nullptr,
           nullptr, methods, kListEnd);
  return List(entry, kListEnd);
}

// (GetQNIinfo 0) -> ((connection-timeout N) (silent-timeout M)) of the
// caller's own connection; no other interpreter is described.
QN_NATIVE(sv_GetQNIinfo) {
  ActiveRequest request;
  qn_sexp* id = item(form, 1);
  if (get_type(id) != SEXP_INTEGER) return server_error(form, kErrTypeMismatch, "GetQNIinfo", "type missmatch");
  if (as_integer(id)->value != 0)
    return server_error(form, kErrInvalidParameter, "GetQNIinfo", "only the caller's own connection (0) is described");
  log_request("GetQNIinfo", 1, std::string(), form);
  qn_interpreter* qni = get_my_qni();
  std::int32_t connection = qni != nullptr ? qni->connection_timeout : -1;
  std::int32_t silent = qni != nullptr ? qni->silent_timeout : -1;
  return List(List(n_get_symbol("connection-timeout"), get_integer(connection, nullptr), kListEnd),
              List(n_get_symbol("silent-timeout"), get_integer(silent, nullptr), kListEnd), kListEnd);
}

qn_sexp* version_record(const char* layer) {
  return List(n_get_string(layer), n_get_string(kVersionModule), n_get_string(kVersionNotice),
              n_get_string(kVersionNumber), n_get_string(kVersionDate), kListEnd);
}

// (GetVersion layer=NAME): the record of a layer the server has (itself,
// "dataserver", and each agent), () for another; without layer every
// record.
QN_NATIVE(sv_GetVersion) {
  ActiveRequest request;
  log_request("GetVersion", 1, std::string(), form);
  int count = 0;
  const char* const* agents = agent_names(&count);
  const l_char* layer = get_sf_attribute(attributes, LIT("layer"));
  if (layer == nullptr) {
    qn_sexp* all = List(version_record("dataserver"), kListEnd);
    for (int i = 0; i < count; ++i) all = cons(version_record(agents[i]), all);
    return all;
  }
  std::string wanted = utf8_text(layer);
  if (wanted == "dataserver") return version_record("dataserver");
  for (int i = 0; i < count; ++i)
    if (wanted == agents[i]) return version_record(agents[i]);
  return nullptr;
}

}  // namespace

void register_protocol_builtins(qnisp_env* env) {
  register_native(env, "SetAgent", &sv_SetAgent, 1, nullptr, 3, 3);
  register_native(env, "GetPrefixMode", &sv_GetPrefixMode, 1, nullptr, 2, 2);
  register_native(env, "GetQNIinfo", &sv_GetQNIinfo, 1, nullptr, 2, 2);
  register_native(env, "GetVersion", &sv_GetVersion, 1, nullptr, 1, 1);
}
