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
//
// Names the peer defines go into a table of its connection laid over all
// that: it is made under the connection's own owner, and the task runs
// under that owner while it evaluates the peer's request, so the binding
// functions refuse every write into an environment the process or
// another connection made (lang/values/env.h). What one connection
// defines, no other sees.
#include "host/interp/interp_internal.h"
#include "host/interp/peer/peer_env.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/lthread.h"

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
// Owners are handed out once each; 0 is the process's own.
std::uint32_t g_last_owner = 0;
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

std::uint32_t new_peer_owner() {
  if (++g_last_owner == 0) ++g_last_owner;
  return g_last_owner;
}

std::uint32_t peer_env_owner(qn_interpreter* qni) {
  if (!serves_peer(qni)) return 0;
  if (qni->env_owner == 0) qni->env_owner = new_peer_owner();
  return qni->env_owner;
}

namespace {

// A table of the peer's own over what it may read of env: the refusal
// table first, unless env lies below a boundary (which is itself the
// limit). The pair is the process's, whoever makes it, so that the peer
// cannot replace its halves; and the table's parent link, which leads to
// the process's, is no longer the peer's to change (builtins/env).
qnisp_env* own_table_over(qn_interpreter* qni, qnisp_env* env) {
  qnisp_env* below = env;
  if (!below_peer_boundary(env)) {
    below = new_env_pair(peer_env(), env);
    as_env_pair(below)->owner = 0;
  }
  qnisp_env* table = new_env(below);
  as_table(table)->owner = peer_env_owner(qni);
  return table;
}

// Whether the table was made over env by own_table_over (the interpreter's
// environment may have been changed since).
bool stands_over(qnisp_env* table, qnisp_env* env) {
  qnisp_env* below = as_table(table)->parent;
  return below == env || (below != nullptr && below->kind == ENV_PAIR && as_env_pair(below)->right == env);
}

}  // namespace

qnisp_env* request_env(qn_interpreter* qni, qnisp_env* env) {
  if (env == nullptr) env = Env0;
  if (!serves_peer(qni)) return env;
  // The connection's requests share one table, so that what one request
  // defines the next one sees; call-backs into another environment get
  // one of their own.
  if (env != (qni->env != nullptr ? qni->env : Env0)) return own_table_over(qni, env);
  if (qni->peer_table == nullptr || !stands_over(qni->peer_table, env)) qni->peer_table = own_table_over(qni, env);
  return qni->peer_table;
}

PeerEvaluation::PeerEvaluation(qn_interpreter* qni)
    : PeerEvaluation(serves_peer(qni) ? peer_env_owner(qni) : 0) {}

PeerEvaluation::PeerEvaluation(std::uint32_t owner) : counted_(owner != 0) {
  if (!counted_) return;
  ++peer_evaluations;
  qni_update_break_attention();
  LThread* task = LThread::GetCurrentThread();
  saved_owner_ = task->mEnvOwner;
  task->mEnvOwner = owner;
  saved_priority_ = task->GetPriority();
  if (saved_priority_ > kPeerEvalPriority) task->SetPriority(kPeerEvalPriority);
  budget_.emplace(kPeerEvalSteps);
}

PeerEvaluation::~PeerEvaluation() {
  if (!counted_) return;
  budget_.reset();
  LThread* task = LThread::GetCurrentThread();
  task->mEnvOwner = saved_owner_;
  if (task->GetPriority() != saved_priority_) task->SetPriority(saved_priority_);
  --peer_evaluations;
  qni_update_break_attention();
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
