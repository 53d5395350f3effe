// The environment a peer's forms are evaluated in. Requests that arrive
// over the network (on listener sessions, outgoing connections, ipc and
// descriptor interpreters), the LocalEval call-backs they make and the
// requests relayed while a query waits see, over the environment the
// interpreter names, a table that binds every builtin that writes or
// removes files, starts processes, opens interpreters or connections,
// reads the process's environment or other interpreters' input, changes
// proxy, log, session or path settings, or ends the program, to an error
// value naming that builtin as not allowed for a peer. Pure builtins and
// the protocol forms work as before.
//
// The same names are refused at the head of a form evaluated for a peer
// by the break hook, so that a peer who reaches an environment value the
// local script keeps (and runs a block in it) still cannot call them by
// name.
#include "host/interp/interp_internal.h"
#include "host/interp/peer/peer_env.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"

#include <cstring>

namespace {

constexpr const char* kRefused[] = {
    // files
    "save", "Save", "Export", "Rm", "Mv", "Mkdir", "Touch", "UTime", "Chdir",
    // reading local files and folders, running code from them, making folders
    "Load", "Rule", "FindFile",
    // processes
    "shell", "Shell", "Launch", "wait",
    // interpreters and connections
    "OpenInterpreter", "CloseInterpreter", "Remote", "RemoteSession", "OpenSession", "CloseSession", "Get",
    "SetMainInterpreter",
    // the process's environment and other interpreters' input
    "GetVariable", "GetCPUStatus",
    // settings
    "SetProxy", "SetNativeProxy", "SetLogPath", "SessionEnvironment", "SetScriptPath", "SetDirectory",
    "SetDatabasePath", "SetPrefixMode", "SetThisAgentName", "SetLocalHostName",
    // log conditions (which name files to write) and serving or fetching logs
    "SetLogCondition", "FetchLog", "ServeLog",
    // the program's life
    "Exit",
    // ways out of the peer environment into the tables below it
    "Env0", "Env1", "GetParentEnvironment", "SetParentEnvironment",
};

qnisp_env* g_peer_env = nullptr;
qnisp_env* g_boundaries[kPeerBoundaryMax] = {};
int g_boundary_count = 0;

bool refused_name(const l_char* name) {
  if (name == nullptr) return false;
  for (const char* refused : kRefused) {
    const char* c = refused;
    const l_char* n = name;
    while (*c != 0 && *n == static_cast<unsigned char>(*c)) {
      ++c;
      ++n;
    }
    if (*c == 0 && *n == 0) return true;
  }
  return false;
}

}  // namespace

std::int32_t peer_evaluations = 0;

qn_sexp* not_allowed_for_peer(const qn_sexp* where, const char* name) {
  return error_at(where, kErrNotAllowedForPeer, name, n_get_string("not allowed for a peer"));
}

int peer_refused_count() { return static_cast<int>(sizeof kRefused / sizeof kRefused[0]); }

qnisp_env* peer_env() {
  if (g_peer_env != nullptr) return g_peer_env;
  GcScope scope("peer_env");
  qnisp_env* table = new_env(nullptr);
  for (const char* name : kRefused) set_env(table, to_l_string(std_cm, name), not_allowed_for_peer(nullptr, name));
  g_peer_env = table;
  return g_peer_env;
}

void gc_peer_env() {
  if (g_peer_env != nullptr) gc_qzlisp_env(g_peer_env);
  for (int i = 0; i < g_boundary_count; ++i) gc_qzlisp_env(g_boundaries[i]);
}

bool set_peer_boundary_env(qnisp_env* env) {
  if (env == nullptr || env->kind != ENV_TABLE || as_table(env)->parent != nullptr) return false;
  for (int i = 0; i < g_boundary_count; ++i)
    if (g_boundaries[i] == env) return true;
  if (g_boundary_count == kPeerBoundaryMax) return false;
  g_boundaries[g_boundary_count++] = env;
  return true;
}

bool below_peer_boundary(qnisp_env* env) {
  if (g_boundary_count == 0) return false;
  // Up the parents to the top table; pair environments are not followed
  // (a pair laid over a boundary may hold anything in its other half).
  qnisp_env* top = env;
  for (int steps = 0; top != nullptr && top->kind == ENV_TABLE && as_table(top)->parent != nullptr; ++steps) {
    if (steps > 100000) return false;
    top = as_table(top)->parent;
  }
  if (top == nullptr || top->kind != ENV_TABLE) return false;
  for (int i = 0; i < g_boundary_count; ++i)
    if (g_boundaries[i] == top) return true;
  return false;
}

bool serves_peer(const qn_interpreter* qni) {
  return qni != nullptr && (qni->kind == kKindConnect || qni->kind == kKindIpc || qni->kind == kKindDescriptor);
}

qnisp_env* request_env(qn_interpreter* qni, qnisp_env* env) {
  if (env == nullptr) env = Env0;
  if (!serves_peer(qni) || below_peer_boundary(env)) return env;
  return new_env_pair(peer_env(), env);
}

qn_sexp* peer_head_check(qn_sexp* form) {
  qn_interpreter* qni = get_my_qni();
  if (!serves_peer(qni) || below_peer_boundary(qni->env)) return nullptr;
  // The form and its head may still be placeholders of the lazy reader;
  // the evaluator would complete them next anyway.
  if (get_type(form) != SEXP_PAIR) return nullptr;
  get_type(as_pair(form)->car);
  const l_char* name = symbol_name(as_pair(form)->car);
  if (!refused_name(name)) return nullptr;
  char text[32] = {};
  for (int i = 0; i < 31 && name[i] != 0; ++i) text[i] = static_cast<char>(name[i]);
  return not_allowed_for_peer(form, text);
}
