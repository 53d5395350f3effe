// The accept task of a listener: it waits for a connection, refuses it at
// once when the process is short of descriptors or no permission group
// admits the peer, waits a bounded (adaptive) time for the first byte,
// and starts a plain interpreter session for a peer whose first byte is a
// CR or LF; any other first byte goes to the hand-off function (the
// QNoHTTP server and HTTP agent, once they exist). An ipc listener (a
// local socket) admits the processes of this user only, by the peer's
// credentials, and serves every admitted connection as a plain session.
#include "host/interp/net/accept.h"
#include "host/interp/net/local_socket.h"
#include "host/interp/net/silent_slots.h"

#include "host/interp/interp_internal.h"
#include "host/interp/clock.h"
#include "host/stream.h"
#include "host/stream_socket.h"
#include "host/tcp.h"
#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/queues/tick.h"

#include <unordered_map>

namespace {

// Accept tasks of one listener at once: those waiting for a first byte
// are held to the silent slots below; this bounds the rest (connections
// in the hand-off), which are told Busy past it.
constexpr int kMaxAcceptTasks = 256;

void drop_silent(void* connection) { s_close(static_cast<stream*>(connection)); }

// Each listener's connections still waiting for their first byte.
std::unordered_map<const qn_interpreter*, silent_slots>& silent_of_listeners() {
  static std::unordered_map<const qn_interpreter*, silent_slots> slots;
  return slots;
}

silent_slots& silent_of(const qn_interpreter* listener) {
  return silent_of_listeners().try_emplace(listener, kSilentPerPeer, kSilentTotal, &drop_silent).first->second;
}

int drop_handoff(stream**, accepted_connection*, qn_interpreter*) { return -1; }
accept_handoff g_handoff = &drop_handoff;

void refuse(stream* s, const char* answer) {
  s_printf(s, "<Permission>%s</Permission>\n", answer);
  s_flush(s);
}

bool busy(int numerator) {
  int limit = 0;
  int open = s_check_resource2(&limit);
  return busy_threshold_reached(open, limit, numerator);
}

void close_first_byte_wait(std::intptr_t data) { s_close(reinterpret_cast<stream*>(data)); }

// Reads the first byte within the listener's time-out, holding a silent
// slot of the peer's address meanwhile, and adapts the time-out; the
// byte, or -1.
int first_byte(qn_interpreter* listener, stream* s, std::uint32_t peer) {
  std::uint32_t timeout = listener->first_byte_timeout;
  std::uint32_t started = get_qntime_mono();
  std::uint64_t slot = silent_of(listener).take(peer, s);
  new_tick(&close_first_byte_wait, -static_cast<int>(timeout), reinterpret_cast<std::intptr_t>(s));
  unsigned char byte = 0;
  std::int32_t got = s_read(s, &byte, 1);
  del_tick_with_data(&close_first_byte_wait, reinterpret_cast<std::intptr_t>(s));
  silent_of(listener).release(slot);
  std::uint32_t now = get_qntime_mono();
  if (got != 1) {
    listener->first_byte_timeout = adapt_first_byte_timeout(timeout, -1, now, &listener->last_adaptation);
    return -1;
  }
  listener->first_byte_timeout =
      adapt_first_byte_timeout(timeout, static_cast<std::int32_t>(now - started), now, &listener->last_adaptation);
  return byte;
}

bool admits_local_peer(stream* s) {
  unsigned uid = 0;
  return s_get_socket_peer_uid(s, &uid) && local_peer_is_own_user(uid);
}

void finish_accept_task(qn_interpreter* listener) {
  if (--listener->accept_tasks > 0) return;
  silent_of_listeners().erase(listener);
  if ((listener->flags & kFlagStop) != 0 && listener->state != kStateClosed) _close_qn_interpreter(listener);
}

}  // namespace

bool busy_threshold_reached(int open, int limit, int numerator) {
  return limit > 0 && open >= limit * numerator / 64;
}

std::uint32_t adapt_first_byte_timeout(std::uint32_t timeout, std::int32_t took, std::uint32_t now,
                                       std::uint32_t* last_adaptation) {
  // A connection that sent nothing tells nothing of the network: were
  // the time-out doubled for it, every silent peer would hold the next
  // one's slot twice as long.
  if (took < 0) return timeout;
  auto d = static_cast<std::uint32_t>(took);
  if (2 * d < timeout && now - *last_adaptation >= 120) return timeout - 1 < kFirstByteMinSec ? kFirstByteMinSec : timeout - 1;
  if (3 * d > 2 * timeout) {
    *last_adaptation = now;
    return timeout * 2 > kFirstByteMaxSec ? kFirstByteMaxSec : timeout * 2;
  }
  return timeout;
}

void set_accept_handoff(accept_handoff handoff) { g_handoff = handoff != nullptr ? handoff : &drop_handoff; }

int launch_accept_thread(stream* s, std::uint32_t peer, qn_interpreter* listener, permission_group* group) {
  GcScope scope("launch_accept_thread");
  qn_interpreter* qni = new_qn_interpreter();
  qni->env = listener->env;
  if (listener->new_environment != 0) qni->env = new_env(listener->env != nullptr ? listener->env : Env0);
  qni->new_environment = listener->new_environment;
  qni->print_flags = listener->print_flags;
  qni->result_wrapping = listener->result_wrapping;
  qni->silent_timeout = listener->silent_timeout;
  qni->connection_timeout = listener->connection_timeout;
  qni->port = listener->port;
  qni->admitting_group = group;
  qni->input = qni->output = s;
  qni->name = "connect";
  qni->peer_address = peer;
  qni->kind = kKindConnect;
  qni->task_mode = kTaskModeTwo;
  // The Allow line goes out before any reply to a request the peer sent
  // with its first bytes.
  qni->out_lock_count = 1;
  qni->out_lock_holder = get_tid();
  int id = setup_qn_interpreter(qni);
  if (id <= 0) {
    free_unregistered_interpreter(qni);
    s_close(s);
    return id;
  }
  if (search_qni_id(static_cast<std::uint32_t>(id)) != qni) return id;
  if (stream* out = qni->output) {
    code_manager* cm = s_get_cm(out);
    s_printf(out, "&cx%x;\n<Permission>Allow</Permission>\n", static_cast<unsigned>(cm != nullptr ? cm->lccode : 0));
    s_flush(out);
    qni->flags &= ~kFlagAnnounceCodeSet;
  }
  unlock_qni_out(qni);
  return id;
}

void accept_thread(void* argument) {
  auto* listener = static_cast<qn_interpreter*>(argument);
  for (;;) {
    if (listener->accepting != 0 || (listener->flags & kFlagStop) != 0) break;
    listener->accepting = 1;
    accepted_connection* connection = listener->input != nullptr ? accept_connection(listener->input) : nullptr;
    listener->accepting = 0;
    if (connection == nullptr) {
      if ((listener->flags & kFlagStop) != 0 || listener->input == nullptr) break;
      continue;
    }
    stream* s = connection->s;
    // Connections still sending their first byte are bounded by their
    // silent slots; the others in the hand-off by this count, past which a
    // new one is answered Busy at once. The count includes this task, so
    // accept_tasks - 1 connections are being examined already and this one
    // would be the next.
    if (listener->accept_tasks > kMaxAcceptTasks) {
      refuse(s, "Busy");
      close_key(connection);
      continue;
    }
    // The next connection is accepted while this one is examined.
    ++listener->accept_tasks;
    create_task(&accept_thread, listener, 1, "_accept_thread");
    if (busy(50)) {
      refuse(s, "Busy");
      close_key(connection);
      continue;
    }
    // An ipc listener admits the user's own processes only; a TCP
    // listener the peers its permission groups admit.
    bool local = listener->kind == kKindIpc;
    permission_group* group = local ? nullptr : check_permission_list(listener, connection->peer_ip);
    if (local ? !admits_local_peer(s) : group == nullptr) {
      refuse(s, "Denied");
      close_key(connection);
      continue;
    }
    if (!local && listener->connection_gate != nullptr && !listener->connection_gate(s, listener)) {
      close_key(connection);
      continue;
    }
    int byte = first_byte(listener, s, connection->peer_ip);
    if (byte < 0 || s_push(s, byte) != 0) {
      close_key(connection);
      continue;
    }
    stream* session = s;
    // Only TCP peers may speak QNoHTTP or HTTP.
    if (!local && byte != '\r' && byte != '\n') {
      int answer = g_handoff(&session, connection, listener);
      if (answer == 0) {
        d_f_ree(connection);
        continue;
      }
      if (answer == -1) {
        close_key(connection);
        continue;
      }
    }
    std::uint32_t peer = connection->peer_ip;
    d_f_ree(connection);
    if (busy(40)) {
      refuse(session, "Busy");
      s_close(session);
      continue;
    }
    if ((listener->flags & kFlagStop) != 0) {
      s_close(session);
      continue;
    }
    launch_accept_thread(session, peer, listener, group);
  }
  finish_accept_task(listener);
}
