/*
 * Grants and releases named locks for the sessions of an accept interpreter, all working on one
 * shared table. A Lock request asks the table for conflicts, notifies the holders that gave an
 * event number, then sleeps and asks again until nothing conflicts. Unlock and a periodic sweep of
 * closed connections take locks out of the table and wake the sleepers. The environment with the
 * two builtins has to exist before the listener opens, so the start function builds it first.
 */
#include "server/lockserver/lock_server.h"

#include "host/interp/interp.h"
#include "host/interp/peer/peer_env.h"
#include "host/interp/remote.h"
#include "builtins/registry/support.h"
#include "host/stream.h"
#include "lang/reader/read.h"
#include "lang/heap/gc.h"
#include "lang/values/env.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "server/lockserver/lock_table.h"

#include <cstdlib>
#include <string>

namespace {

constexpr int kDeadCheckSec = 2;
constexpr std::uint32_t kErrLockRequest = 0x80040503;

lock_table g_table;
qnisp_env* g_env = nullptr;
// Only the address counts: waiting requests sleep on it and releases wake it, while the value is
// never read.
const char g_released = 0;
int g_grants = 0;

std::string name_of(qn_sexp* value) {
  const l_char* text = nullptr;
  if (get_type(value) == SEXP_STRING) text = as_string(value)->text;
  if (get_type(value) == SEXP_SYMBOL) text = as_symbol(value)->name;
  if (text == nullptr) return {};
  const char* bytes = n_string(&utf8_cm, text);
  return bytes != nullptr ? bytes : "";
}

// A missing attribute and text that does not begin with a number both give 0, which as a sequence
// means that the holder gets no event.
std::int32_t number_attribute(qn_sym_field* attributes, const char* name) {
  const l_char* text = get_sf_attribute(attributes, to_l_string(&utf8_cm, name));
  if (text == nullptr) return 0;
  return static_cast<std::int32_t>(std::strtol(n_string(&utf8_cm, text), nullptr, 10));
}

// Asks a holder's client to let its lock go (its call-back decides).
void send_event(const held_lock& holder) {
  GcScope scope("lock event");
  qn_sexp* form = List(n_get_symbol("call-lock-event"), get_integer(holder.sequence, nullptr), kListEnd);
  remote_query(holder.connection, Env1, nullptr, form);
}

QN_NATIVE(qn_Lock) {
  qn_interpreter* self = get_my_qni();
  const l_char* type = get_sf_attribute(attributes, LIT("type"));
  held_lock request;
  request.name = name_of(item(form, 1));
  // An empty name must be refused, since it is a prefix of every name and would conflict with the
  // locks of every other process.
  if (self == nullptr || request.name.empty() || type == nullptr ||
      (!text_is(type, "read") && !text_is(type, "write")))
    return error_at(form, kErrLockRequest, "Lock", n_get_string("invalid lock request"));
  request.write = text_is(type, "write");
  request.connection = self->id;
  request.peer = self->peer_address;
  request.process = number_attribute(attributes, "data");
  request.sequence = number_attribute(attributes, "seq");
  // Event numbers already notified by this request. The loop can run many times, and a holder with
  // sequence 7 still gets one event, not one per wake-up.
  std::vector<std::int32_t> told;
  for (;;) {
    std::vector<held_lock> in_the_way = g_table.conflicts(request);
    if (in_the_way.empty()) break;
    for (const held_lock& holder : in_the_way) {
      // This holder gave no event number, so nothing is sent to it; the request just waits for the
      // lock to go.
      if (holder.sequence == 0) continue;
      bool already = false;
      for (std::int32_t t : told) already = already || t == holder.sequence;
      if (already) continue;
      told.push_back(holder.sequence);
      send_event(holder);
    }
    // A wake-up only says that some lock went away, perhaps an unrelated one, or another waiter
    // may have taken the name first. The conflicts are therefore computed afresh on each round.
    i_sleep_task(&g_released, nullptr);
    // A request whose connection went away while it waited is dropped.
    if (search_qni_id(request.connection) == nullptr) return nullptr;
  }
  // Reached only with an empty conflict list, and nothing sleeps between that check and this
  // entry.
  g_table.grant(request);
  ++g_grants;
  return n_get_string("granted");
}

QN_NATIVE(qn_Unlock) {
  qn_interpreter* self = get_my_qni();
  if (self == nullptr) return nullptr;
  // The name must match exactly and the lock must have come on this same connection, so a session
  // cannot release another's. One entry goes per call: a name locked twice needs two Unlocks.
  bool released = g_table.release(name_of(item(form, 1)), self->id);
  wakeup_task(&g_released);
  return released ? n_get_string("released") : nullptr;
}

// Without this sweep a client that closed while holding a lock would keep its waiters asleep, as
// no Unlock would come for it.
void drop_dead_connections(std::intptr_t) {
  int dropped = g_table.drop_dead([](std::uint32_t id) { return search_qni_id(id) != nullptr; });
  if (dropped > 0) wakeup_task(&g_released);
}

}  // namespace

qnisp_env* lock_server_env() {
  // Built on the first call only, so the builtins are bound and the sweep is started once however
  // often this is called.
  if (g_env == nullptr) {
    g_env = new_env(nullptr);
    set_peer_boundary_env(g_env);
    register_native(g_env, "Lock", &qn_Lock, 0, nullptr, 2, 2);
    register_native(g_env, "Unlock", &qn_Unlock, 0, nullptr, 2, 2);
    // The listener's form names its environment by this symbol and is evaluated in Env1, so the
    // binding has to be there first.
    set_env(Env1, LIT("lock-server-environment"), get_env(g_env));
    new_tick(&drop_dead_connections, kDeadCheckSec, 0);
  }
  return g_env;
}

int start_lock_server(int port) {
  lock_server_env();
  // Clients on this machine only: the server is a stand-in for tests and
  // for processes sharing one machine's files.
  std::string text = "(OpenInterpreter \"accept\" lock-server-environment (Port " + std::to_string(port) +
                     ") (Permission (list \"local\") (Allow \"ip\" \"127.0.0.1\" \"255.255.255.255\")))";
  GcScope scope("start_lock_server");
  qn_sexp* id = nullptr;
  {
    stream* input = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
    qn_pair* position = as_pair(cons(nullptr, nullptr));
    position->car = n_init_parse(input, "lockserver", "lockserver");
    if (get_type(position->car) == SEXP_PAIR) id = eval(Env1, as_pair(position->car)->car);
  }
  if (get_type(id) != SEXP_INTEGER) return -1;
  // The port is read back from the interpreter that was opened; a result that is no integer, or an
  // id that finds no interpreter, gives -1.
  qn_interpreter* listener = search_qni_id(static_cast<std::uint32_t>(as_integer(id)->value));
  return listener != nullptr ? listener->port : -1;
}

int lock_server_grants() { return g_grants; }
int lock_server_held() { return static_cast<int>(g_table.size()); }
