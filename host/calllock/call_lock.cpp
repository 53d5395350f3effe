/*
 * Keeps the process's table of named locks and carries new locks and releases to a lock server
 * over interpreter connections. A request enters at xx_call_lock, which joins a held lock, sleeps,
 * or lets take_new_lock ask the server; call_unlock drops one hold, and free_clt tells the server
 * once the last is gone. Both lists are guarded by call_lock_lock, which is let go during
 * exchanges with the server and while sleeping, so what was looked up before may have changed
 * afterwards. init_call_lock has to run first: until then requests get the empty handle and
 * releases answer -1.
 */
#include "host/calllock/call_lock.h"

#include "host/interp/interp.h"
#include "host/log/log_save.h"
#include "host/interp/clock.h"
#include "host/interp/remote.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/values/env.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// Applied at two levels: to connecting in connect_lock_qni and to asking for the lock in
// take_new_lock.
constexpr int kAttempts = 3;
constexpr int kConnectPauseSec = 5;
// Both the period of the tick and the age at which it closes a connection, so one that is 3599 s
// idle at a tick stays open until the next, about two hours in all.
constexpr std::uint32_t kIdleCloseSec = 3600;
// Each message is built in 1000 bytes; the name takes what the rest leaves.
constexpr std::size_t kMessageLimit = 1000;

// Only a kIdle connection is picked for a new lock. kBusy has an exchange under way; on kFailed
// the last request for a lock was not granted.
enum : int { kIdle = 0, kBusy = 1, kFailed = 2 };

struct lock_connection {
  lock_connection* next;
  std::int32_t interpreter;
  // Locks held through this connection, plus one being asked for. Above zero, neither the tick nor
  // a refused request closes the interpreter.
  int users;
  int busy;
  std::uint32_t last_use;
};

SEM* call_lock_lock = nullptr;
lock_connection* li_list = nullptr;
call_lock_record* lt_list = nullptr;
std::int32_t call_lock_seq = 0;
std::int32_t lock_port = -1;
std::string lock_hostname;
bool g_have_host = false;

void lock_lists() { i_lock_task(call_lock_lock); }
void unlock_lists() { i_unlock_task(call_lock_lock, "call lock"); }

// Wakes every task waiting for a lock to be established or released.
void wake_waiters() { wakeup_task(&lt_list); }

}  // namespace

struct call_lock_record {
  call_lock_record* next = nullptr;
  std::basic_string<l_char> name;
  TID writer = nullptr;  // a write lock's task
  // One entry for each hold: a task that took the lock twice is listed twice.
  std::vector<TID> holders;
  lock_connection* connection = nullptr;  // none while it is being taken
  // Stays 0 for a lock without a call-back, which is why qn_call_lock_event ignores 0.
  std::int32_t sequence = 0;
  call_lock_callback callback = nullptr;
  void* data = nullptr;
};

namespace {

// The address, read from Env1 until both settings are found.
bool lock_server_info() {
  if (lock_port < 0) {
    qn_sexp* port = nullptr;
    if (_eval_symbol(&port, Env1, LIT("LockPort")) != 0 || get_type(port) != SEXP_INTEGER) return false;
    lock_port = static_cast<std::int32_t>(as_integer(port)->value);
  }
  if (!g_have_host) {
    qn_sexp* host = nullptr;
    if (_eval_symbol(&host, Env1, LIT("LockHostName")) != 0 || get_type(host) != SEXP_STRING) {
      // The port is forgotten as well, so that the next call reads both settings again and never
      // pairs an old port with a later host.
      lock_port = -1;
      return false;
    }
    lock_hostname = n_string(std_cm, as_string(host)->text);
    g_have_host = true;
  }
  return true;
}

// A connect interpreter to the lock server: its id, or -1 after three
// attempts 5 s apart. Called without the lists' lock.
std::int32_t connect_lock_qni() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Pauses before the second and third attempts only: a complete failure waits 10 s besides the
    // attempts themselves.
    if (attempt > 0) sleep_sec(kConnectPauseSec);
    qn_interpreter* qni = new_qn_interpreter();
    qni->kind = kKindConnect;
    qni->env = Env1;
    qni->new_environment = 0;
    qni->port = lock_port;
    qni->host_name = lock_hostname;
    // The runtime's own connection: like a session's, it does not keep a
    // tool serving once its script has ended.
    qni->opened_by_session = true;
    int id = setup_i(qni);
    if (id >= 0) return id;
  }
  return -1;
}

lock_connection* new_cli(std::int32_t interpreter) {
  auto* c = new lock_connection{li_list, interpreter, 0, kIdle, get_qntime_mono()};
  li_list = c;
  return c;
}

lock_connection* search_cli_idle() {
  for (lock_connection* c = li_list; c != nullptr; c = c->next)
    if (c->busy == kIdle) return c;
  return nullptr;
}

// Unlinks and frees the entry only; closing the interpreter is left to the caller. Walking by the
// address of each link lets the head be removed like any other entry.
void free_cli(lock_connection* gone) {
  for (lock_connection** at = &li_list; *at != nullptr; at = &(*at)->next) {
    if (*at == gone) {
      *at = gone->next;
      delete gone;
      return;
    }
  }
}

// Matching is by prefix, so the record found may carry another name than the one asked for;
// xx_call_lock compares the names in full before it shares a record.
call_lock_record* find_matching(const l_char* name) {
  for (call_lock_record* l = lt_list; l != nullptr; l = l->next)
    if (lock_names_match(l->name.c_str(), name)) return l;
  return nullptr;
}

void unlink_lock(call_lock_record* lock) {
  for (call_lock_record** at = &lt_list; *at != nullptr; at = &(*at)->next) {
    if (*at == lock) {
      *at = lock->next;
      return;
    }
  }
  er_panic("*_free_clt");
}

// Sends one message on a connection and waits for the answer; the lists'
// lock is released meanwhile. True when the answer is not an error.
bool send_and_wait(lock_connection* connection, const std::string& message) {
  // The query waits for a peer, and other tasks need the lists meanwhile. Callers mark the
  // connection busy beforehand, which keeps the clean-up tick from closing it.
  unlock_lists();
  bool granted = false;
  {
    GcScope scope("call lock exchange");
    qn_sexp* answer = remote_query(static_cast<std::uint32_t>(connection->interpreter), Env1,
                                   to_l_string(std_cm, message.c_str()), nullptr);
    gc_set(answer, &gc_qz_sexp);
    granted = answer != nullptr && get_type(answer) != SEXP_ERROR;
  }
  lock_lists();
  return granted;
}

// Releases a lock that has no holder left (the lists' lock held).
void free_clt(call_lock_record* lock) {
  if (!lock->holders.empty()) er_panic("_free_clt");
  // Unlinked before the exchange below, because send_and_wait lets the lists' lock go: a task that
  // still found the record could add itself to a lock about to be deleted.
  unlink_lock(lock);
  if (lock_connection* c = lock->connection) {
    c->busy = kBusy;
    send_and_wait(c, unlock_message(lock->name.c_str()));
    c->busy = kIdle;
    c->last_use = get_qntime_mono();
    if (--c->users < 0) er_panic("_free_clt");
  }
  delete lock;
  wake_waiters();
}

// The writing task may take its own lock again, for reading or writing, while all others wait. A
// lock held by readers admits further readers but no writer.
bool compatible(const call_lock_record* lock, int type, TID task) {
  if (lock->writer != nullptr) return lock->writer == task;
  return type == kCallLockRead;
}

// Establishes a new lock at the server (the lists' lock held).
call_lock_record* take_new_lock(const l_char* name, int type, call_lock_callback callback, void* data,
                                const char* file, int line, TID task) {
  auto* lock = new call_lock_record;
  lock->name = name;
  if (type == kCallLockWrite)
    lock->writer = task;
  else if (type != kCallLockRead)
    er_panic("_new_clt");
  lock->holders.push_back(task);
  lock->next = lt_list;
  // Listed before the server has answered, and without a connection: the lists' lock is let go
  // below, and a task asking for a matching name then finds this record and sleeps instead of
  // sending a request of its own.
  lt_list = lock;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    lock_connection* c = search_cli_idle();
    bool made = false;
    if (c == nullptr) {
      unlock_lists();
      std::int32_t id = connect_lock_qni();
      lock_lists();
      // connect_lock_qni has already made its three attempts, so no further round is tried here.
      if (id < 0) break;
      c = new_cli(id);
      made = true;
    }
    c->busy = kBusy;
    // Drawn anew for each attempt, and only when there is a call-back to find by it.
    std::int32_t sequence = callback != nullptr ? ++call_lock_seq : 0;
    ++c->users;
    if (send_and_wait(c, lock_message(type, file, line, static_cast<int>(::getpid()), sequence, name))) {
      lock->connection = c;
      lock->sequence = sequence;
      lock->callback = callback;
      lock->data = data;
      c->last_use = get_qntime_mono();
      wake_waiters();
      return lock;
    }
    --c->users;
    c->busy = kFailed;
    if (c->users == 0) {
      close_interpreter(static_cast<std::uint32_t>(c->interpreter));
      if (made) free_cli(c);
    }
  }
  // A failure wakes the sleepers too. Each searches the list again and, finding no match, asks the
  // server itself.
  lock->holders.clear();
  unlink_lock(lock);
  delete lock;
  wake_waiters();
  return nullptr;
}

void idle_close_tick(std::intptr_t) { call_lock_tick(); }

// Log files shared through the lock server: a write lock named by the
// file's path for each line.
void* take_log_line_lock(const std::string& path) {
  if (!call_locks_enabled()) return nullptr;
  call_lock_handle handle;
  call_lock(&handle, to_l_string(&utf8_cm, path.c_str()), kCallLockWrite, nullptr, nullptr);
  if (cl_error_check(handle.lock) != 0) return nullptr;
  // The handle moves to the heap to serve as the opaque token; release_log_line_lock gives up the
  // hold and deletes it.
  return new call_lock_handle(handle);
}

void release_log_line_lock(void* token) {
  auto* handle = static_cast<call_lock_handle*>(token);
  call_unlock(*handle);
  delete handle;
}

QN_NATIVE(qn_call_lock_event) {
  qn_sexp* number = item(form, 1);
  if (get_type(number) != SEXP_INTEGER) return nullptr;
  auto sequence = static_cast<std::int32_t>(as_integer(number)->value);
  if (sequence == 0) return nullptr;
  call_lock_callback callback = nullptr;
  void* data = nullptr;
  lock_lists();
  for (call_lock_record* l = lt_list; l != nullptr; l = l->next) {
    if (l->sequence == sequence) {
      callback = l->callback;
      data = l->data;
      break;
    }
  }
  unlock_lists();
  // Called with the lists unlocked, so that the call-back may itself take or release a call lock.
  // Function and data were copied out above because the record may be gone by now.
  if (callback != nullptr) callback(sequence, data);
  return nullptr;
}

}  // namespace

void init_call_lock() {
  if (call_lock_lock != nullptr) return;
  i_new_lock(&call_lock_lock, kLockNumberCallLock);
  new_tick(&idle_close_tick, static_cast<int>(kIdleCloseSec), 0);
  register_native(Env1, "call-lock-event", &qn_call_lock_event, 1, nullptr, 2, 2);
  set_log_line_lock(&take_log_line_lock, &release_log_line_lock);
}

bool call_locks_enabled() {
  if (call_lock_lock == nullptr) return false;
  lock_lists();
  bool on = lock_server_info();
  unlock_lists();
  return on;
}

void reset_call_lock_server() {
  lock_port = -1;
  g_have_host = false;
  lock_hostname.clear();
}

void xx_call_lock(call_lock_handle* out, const l_char* name, int type, call_lock_callback callback, void* data,
                  const char* file, int line) {
  cl_invalid(out);
  if (call_lock_lock == nullptr) return;
  TID task = get_tid();
  if (get_my_qni() == nullptr) open_self_interpreter(Env1);
  std::string probe = lock_message(type, file, line, 0, 0, name);
  if (probe.size() >= kMessageLimit) return;
  lock_lists();
  if (!lock_server_info()) {
    unlock_lists();
    return;
  }
  for (;;) {
    call_lock_record* found = find_matching(name);
    if (found == nullptr) break;
    if (found->connection != nullptr) {
      found->connection->last_use = get_qntime_mono();
      if (found->writer == nullptr && found->holders.empty()) er_panic("_call_lock");
      if (compatible(found, type, task)) {
        // Sharing needs the same name. When the match is only a prefix, as with a folder being
        // read and a file in it now wanted for reading, the new name gets its own lock at the
        // server.
        if (found->name == name) {
          found->holders.push_back(task);
          unlock_lists();
          *out = call_lock_handle{found, task};
          return;
        }
        break;
      }
    }
    // The sleep gives up the lists' lock, hence the new lock_lists. The search then starts over,
    // since the record waited for may have been deleted.
    i_sleep_task(&lt_list, call_lock_lock);
    lock_lists();
  }
  call_lock_record* lock = take_new_lock(name, type, callback, data, file, line, task);
  unlock_lists();
  if (lock != nullptr) *out = call_lock_handle{lock, task};
}

int call_unlock(call_lock_record* lock, TID task) {
  if (call_lock_lock == nullptr || lock == nullptr) return -1;
  lock_lists();
  // The pointer is looked for in the list before it is dereferenced, so a handle whose record has
  // left the list gets -1.
  call_lock_record* l = lt_list;
  while (l != nullptr && l != lock) l = l->next;
  if (l == nullptr) {
    unlock_lists();
    return -1;
  }
  auto hold = std::find(l->holders.begin(), l->holders.end(), task);
  if (hold == l->holders.end()) {
    unlock_lists();
    return -1;
  }
  // Removes a single hold; a task that locked twice has to unlock twice.
  l->holders.erase(hold);
  if (l->connection != nullptr) l->connection->last_use = get_qntime_mono();
  wake_waiters();
  if (l->holders.empty()) free_clt(l);
  unlock_lists();
  return 0;
}

qn_sexp* get_cl_error(qn_sexp* form, const char* site) {
  return error_at(form, kErrCallLock, site, n_get_string("lock operation error"));
}

std::int32_t get_call_lock_seq(const call_lock_record* lock) { return lock != nullptr ? lock->sequence : 0; }

void call_lock_tick() {
  if (call_lock_lock == nullptr) return;
  lock_lists();
  std::uint32_t now = get_qntime_mono();
  for (lock_connection* c = li_list; c != nullptr;) {
    lock_connection* next = c->next;
    // The unsigned difference stays right when the clock wraps: with last_use 4294967290 and now
    // 3594 it is 3600, and the connection is closed. Failed connections without users go the same
    // way as idle ones.
    if (c->busy != kBusy && c->users == 0 && now - c->last_use >= kIdleCloseSec) {
      close_interpreter(static_cast<std::uint32_t>(c->interpreter));
      free_cli(c);
    }
    c = next;
  }
  unlock_lists();
}

// One pass over the name, so the ampersand of an entity just written is not escaped again. CR and
// LF are replaced one by one: a CR LF pair gives two escapes.
std::basic_string<l_char> escape_lock_name(const l_char* name) {
  std::basic_string<l_char> out;
  auto put = [&out](const char* text) {
    for (; *text != 0; ++text) out += static_cast<l_char>(*text);
  };
  for (const l_char* p = name; *p != 0; ++p) {
    switch (*p) {
      case '&': put("&amp;"); break;
      case '<': put("&lt;"); break;
      case '\\': put("\\\\"); break;
      case '\n': case '\r': put("\\n"); break;
      default: out += *p; break;
    }
  }
  return out;
}

std::string lock_message(int type, const char* file, int line, int pid, std::int32_t sequence, const l_char* name) {
  std::basic_string<l_char> escaped = escape_lock_name(name);
  const char* bytes = n_string(std_cm, escaped.c_str());
  // The file name is the caller's source file, a program text; it is
  // escaped all the same, being an attribute.
  std::string where;
  for (const char* p = file != nullptr ? file : ""; *p != 0; ++p) {
    // These characters are left out, not replaced: a&b.cpp is sent as ab.cpp.
    if (*p == '"' || *p == '&' || *p == '<') continue;
    where += *p;
  }
  return std::string("<Lock type=\"") + (type == kCallLockWrite ? "write" : "read") + "\" file=\"" + where +
         "\" line=\"" + std::to_string(line) + "\" data=\"" + std::to_string(pid) + "\" seq=\"" +
         std::to_string(sequence) + "\"> " + (bytes != nullptr ? bytes : "") + " </Lock>";
}

std::string unlock_message(const l_char* name) {
  std::basic_string<l_char> escaped = escape_lock_name(name);
  const char* bytes = n_string(std_cm, escaped.c_str());
  return std::string("<Unlock> ") + (bytes != nullptr ? bytes : "") + " </Unlock>";
}

// Compares characters and not path parts: /data matches /data/x and also /database. An empty name
// matches every name.
bool lock_names_match(const l_char* a, const l_char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (*a != *b) return false;
  return true;
}

int call_lock_connection_count() {
  int n = 0;
  for (lock_connection* c = li_list; c != nullptr; c = c->next) ++n;
  return n;
}

int call_lock_count() {
  int n = 0;
  for (call_lock_record* l = lt_list; l != nullptr; l = l->next) ++n;
  return n;
}
