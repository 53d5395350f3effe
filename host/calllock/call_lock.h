// Call locks: named read and write locks held at a lock server, so that
// processes sharing files (caches, matrix files, log files) exclude each
// other. The lock server is a QN peer reached over connect interpreters;
// "LockPort" and "LockHostName" in Env1 name it, and without both call
// locks are off (every request answers the empty handle).
//
// Within the process, tasks asking for compatible locks on one name share
// one lock at the server; names of which one begins the other (a folder
// and a file in it) match each other. A lock may carry a call-back that
// the server triggers with (call-lock-event sequence).
#pragma once

#include "runtime/lstring.h"
#include "runtime/scheduler/task.h"

#include <cstdint>
#include <string>

struct qn_sexp;

constexpr int kLockNumberCallLock = 265;
constexpr std::uint32_t kErrCallLock = 0x80040503;

enum call_lock_type { kCallLockRead = 1, kCallLockWrite = 2 };

using call_lock_callback = void (*)(std::int32_t sequence, void* data);

struct call_lock_record;
// What a caller holds: the lock (null: none was taken) and the task.
struct call_lock_handle {
  call_lock_record* lock = nullptr;
  TID task{};
};

// The lock, the hourly clean-up tick and "call-lock-event" in Env1. Once.
void init_call_lock();

// Takes a lock for the calling task (giving the task an internal
// interpreter when it has none). The empty handle when no lock server is
// set, when it cannot be reached (3 attempts 5 s apart) or refuses (3
// times), and for a name whose escaped form is over 900 bytes.
void xx_call_lock(call_lock_handle* out, const l_char* name, int type, call_lock_callback callback, void* data,
                  const char* file, int line);
#define call_lock(out, name, type, callback, data) xx_call_lock((out), (name), (type), (callback), (data), __FILE__, __LINE__)
// One hold given up; the lock is released at the server with its last
// holder. 0, or -1 when the lock or the holder is unknown.
int call_unlock(call_lock_record* lock, TID task);
inline int call_unlock(const call_lock_handle& handle) { return call_unlock(handle.lock, handle.task); }

inline int cl_error_check(const call_lock_record* lock) { return lock == nullptr ? -1 : 0; }
inline void cl_invalid(call_lock_handle* out) { *out = call_lock_handle{}; }
// The "lock operation error" at the form, named by the site.
qn_sexp* get_cl_error(qn_sexp* form, const char* site);
std::int32_t get_call_lock_seq(const call_lock_record* lock);

// Whether a lock server is configured (reads the settings once found).
bool call_locks_enabled();
// Forgets the cached address (tests).
void reset_call_lock_server();

// The hourly clean-up: idle connections unused for an hour are closed.
void call_lock_tick();

// The Lock and Unlock texts sent to the server.
std::string lock_message(int type, const char* file, int line, int pid, std::int32_t sequence, const l_char* name);
std::string unlock_message(const l_char* name);
// The lock name escaped for a message: & < \ and line ends.
std::basic_string<l_char> escape_lock_name(const l_char* name);
// Whether the shorter name begins the longer.
bool lock_names_match(const l_char* a, const l_char* b);

// Figures, for tests: connections open and locks held.
int call_lock_connection_count();
int call_lock_count();
