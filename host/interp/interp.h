// Interpreters: the unit in which QN text is read and evaluated. Every
// interpreter has an id, a kind, its streams, an environment and the tasks
// that read and evaluate; the registry finds them by id and by task.
//
// Kinds: 1 stdio, 2 file, 3 ipc, 4 accept (a listener with its accept
// task), 5 connect (an outgoing connection or an accepted session), 6
// descriptor, 7 internal (the calling task), 8 pipe.
//
// Everything here runs on the tasks of the one event-loop thread; records
// change only between switch points or under qni_lock.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"
#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/task.h"

#include <cstdint>
#include <string>

struct stream;
struct qz_file;
struct remote_delay;
struct access_entry;

// ---- Kinds, task modes, states, flags ----

enum : std::uint8_t {
  kKindNone = 0,
  kKindStdio = 1,
  kKindFile = 2,
  kKindIpc = 3,
  kKindAccept = 4,
  kKindConnect = 5,
  kKindDescriptor = 6,
  kKindInternal = 7,
  kKindPipe = 8,
};
constexpr int kKindCount = 9;

enum : std::uint8_t { kTaskModeOne = 1, kTaskModeTwo = 2, kTaskModeCaller = 3 };

enum : std::int32_t {
  kStateRunning = 0,
  kStateEvaluatorEnded = 1,
  kStateReaderEnding = 2,
  kStateReaderEnded = 3,
  kStateClosed = 4,
};

enum : std::uint32_t {
  kFlagStop = 0x1,
  kFlagCancel = 0x2,
  kFlagTerminal = 0x10000,
  kFlagAwaitPermission = 0x40000,
  kFlagPermissionMask = 0x700000,
  kFlagAnnounceCodeSet = 0x2000000,
  kFlagReplying = 0x4000000,
  kFlagDelayQueueClosed = 0x20000000,
};
constexpr int kPermissionShift = 20;
enum : int {
  kPermissionNone = 0,
  kPermissionAllow = 1,
  kPermissionDenied = 2,
  kPermissionBusy = 3,
  kPermissionOther = 4,
  kPermissionClosed = 5,
};

// Connect modes of kind 5.
enum : std::uint8_t {
  kConnectDirect = 1,
  kConnectQNoHTTP2 = 2,
  kConnectProxy = 4,
  kConnectUnsupported = 8,
  kConnectPerHost = 64,
};

// Set-up results.
enum : int {
  kSetupBlacklisted = -1,
  kSetupStreamFailed = -2,
  kSetupDescriptorFailed = -3,
  kSetupBindFailed = -4,
  kSetupNoPermission = -5,
  kSetupBusy = -6,
  kSetupDenied = -7,
  kSetupMainClosed = -8,
  kSetupInvalid = -9,  // a record the kind cannot use (no input file name)
};

// Print flags the stdio and file set-ups add, and the one masked off when
// replying.
constexpr std::uint32_t kPrintFlagTerminal = 0x10;
constexpr std::uint32_t kPrintFlagStdin = 0x2000000;
constexpr std::uint32_t kPrintFlagMaskedInReplies = 0x40;

// Seconds the connecting side waits for the peer's Permission.
constexpr int kPermissionWaitSec = 120;
// The tick's period: every count of it advances by these many seconds.
constexpr int kTickPeriodSec = 5;
// Keep-alive newline every this many ticks (kinds 5, 6, 8).
constexpr int kKeepAliveTicks = 30;
// First-byte time-out of a listener, its bounds in seconds.
constexpr std::uint32_t kFirstByteMinSec = 10;
constexpr std::uint32_t kFirstByteMaxSec = 120;

// ---- Records ----

struct fifo_node {
  fifo_node* next;
  qn_sexp* value;
};

// A listener's permission group: the names given to its declaration and its
// ordered access list.
struct permission_group {
  permission_group* next;
  access_entry* head;
  access_entry* tail;
  qn_sexp* names;  // the list of strings (marked with the interpreter)
};

struct qn_interpreter {
  qn_interpreter* next;  // id-hash bucket link
  std::uint32_t id;
  fifo_node* fifo_head;
  fifo_node* fifo_tail;
  std::int32_t fifo_count;
  remote_delay* result_queue;  // queries sent through this interpreter
  std::int32_t state;
  TID reader_task;
  TID evaluator_task;
  std::int32_t silent_count;  // seconds idle; -1 while evaluating or writing
  std::int32_t tick_count;    // seconds since set-up, in steps of the tick
  std::uint32_t flags;
  std::uint32_t permission_deadline;
  remote_delay* waiting_list;  // queries tasks of this interpreter wait on
  std::uint32_t current_origin;  // id of the interpreter the current request came from
  std::int32_t current_line;
  std::int32_t out_lock_count;
  TID out_lock_holder;
  std::uint32_t peer_address;
  std::uint8_t accepting;
  std::uint32_t last_adaptation;
  std::uint32_t print_flags;
  std::uint8_t kind;
  std::uint8_t task_mode;
  std::uint8_t connect_mode;
  std::uint8_t result_wrapping;
  std::string name;
  stream* input;
  stream* output;
  stream* error;
  qnisp_env* env;
  // A peer's own: the owner its evaluations run under (0 until the first)
  // and the table over env its requests bind in (see peer_env.h).
  std::uint32_t env_owner;
  qnisp_env* peer_table;
  qz_file* reader_context;
  std::int32_t port;
  std::int32_t port_range;
  std::uint32_t ip;  // connect: the peer's address; accept: the address to bind
  std::string host_name;
  std::int32_t max_connections;
  std::string input_file, output_file, error_file;
  bool has_input_file, has_output_file, has_error_file;
  std::int32_t connection_timeout;  // seconds, -1 none
  std::int32_t silent_timeout;      // seconds, -1 none
  std::int32_t new_environment;
  // A connection the sessions opened for their requests: it serves the
  // sessions, not the script, so it keeps no program serving.
  bool opened_by_session;
  permission_group* permission_head;
  permission_group* permission_tail;
  permission_group* admitting_group;
  std::int32_t input_fd, output_fd, error_fd;
  std::int32_t type_setting;
  std::uint32_t first_byte_timeout;
  std::int32_t delay_count;
  std::int32_t accept_tasks;  // listener: accept tasks running on this record
  std::string local_socket_path;  // ipc listener: its socket, removed at release
  // The standard output and error of the forms this interpreter evaluates,
  // as a document declaration it read set them (null: the process's). A
  // stream opened for them (a chain) is closed with the interpreter.
  stream* std_out;
  stream* std_err;
  const char* creator_file;
  std::int32_t creator_line;
  // A connection whose queries are answered by its peer: while one waits,
  // a peer that sends no byte for this many seconds has stalled, and the
  // connection is closed (its queries fail with the connection error).
  // -1: no limit. reply_wait_since: runtime clock when the oldest query
  // still waiting went out.
  std::int32_t reply_timeout = -1;
  std::uint32_t reply_wait_since = 0;
  bool reply_stalled = false;  // closed by the watch: its queries say so
  // Listener: what an admitted TCP peer must pass before its first byte is
  // looked at (a token line, say); false closes the connection. Null: none.
  bool (*connection_gate)(stream* s, qn_interpreter* listener) = nullptr;
};

// ---- Locks ----

constexpr int kLockNumberQni = 220;
constexpr int kLockNumberFifo = 210;
constexpr int kLockNumberQniLex = 200;
extern SEM* qni_lock;
extern SEM* fifo_lock;

// ---- Start-up ----

// Locks, the collector's hooks, the break hook, the delay task and the
// tick task. Once, on a task, after the language core is up; later calls
// change nothing.
void init_interpreter();

// ---- Creation and registry ----

qn_interpreter* xx_new_qn_interpreter(const char* file, int line);
#define new_qn_interpreter() xx_new_qn_interpreter(__FILE__, __LINE__)
// Frees a record that was never registered (its streams are not closed).
void free_unregistered_interpreter(qn_interpreter* qni);

// Opens the streams of the record's kind and registers it; the id or a
// negative set-up result. A failing set-up frees the record.
int setup_i(qn_interpreter* qni);
// Registers a record whose streams are open and starts its tasks.
int setup_qn_interpreter(qn_interpreter* qni);

qn_interpreter* get_my_qni();
int get_my_iid();
int get_main_interpreter();
// Makes the interpreter with that id the main one (negative: none); -1
// when there is no such interpreter.
int set_main_interpreter(int id);
qn_interpreter* search_qni_id(std::uint32_t id);
qn_interpreter* search_qni_thread(TID task);
int check_iid(std::uint32_t id);
int set_c_timeout(std::uint32_t id, int seconds);
// Sets the stalled-reply limit of the connection (seconds, -1 none); 0, or
// -1 for an unknown id. The limit is watched once a second.
int set_reply_timeout(std::uint32_t id, int seconds);
// The limit for a form a peer has begun on a network connection without a
// reply limit or silent time-out of its own (seconds, -1 none; 120 at
// start), and the watch that enforces both, started with the tick.
void set_partial_form_timeout(int seconds);
void start_reply_watch();
// Binds the calling task to the interpreter; its id.
TID new_qni_thread(qn_interpreter* qni);
// Drops the binding of a task (null: the caller).
void free_qni_thread(TID task);

// Every registered interpreter, in id-hash order (for the tick, the
// collector and tools). The callback may not change the registry.
void for_each_interpreter(void (*function)(qn_interpreter* qni, void* data), void* data);
// Number of registered interpreters that keep the program serving: those
// of kinds other than 7 that no session opened for itself.
int open_interpreter_count();
// Sleeps until no interpreter of a kind other than 7 is registered.
void wait_all_interpreters_closed();

// The next id the registry hands out (tests set it to check the wrap).
void set_next_qni_id(std::uint32_t id);
// Main-interpreter state: 0 none yet, 1 set, 2 the main interpreter closed.
int main_interpreter_state();
// Forgets the main interpreter's closing (tests only).
void reset_main_interpreter_for_tests();

// An internal interpreter (kind 7) for the calling task; its id.
int open_self_interpreter(qnisp_env* env);
// The calling task's last call when it made its own internal interpreter.
void close_self_interpreter();

// ---- Closing and control ----

// Requests the close; waits once for the release when accepted. 0, -1.
int close_interpreter(std::uint32_t id);
// Returns when no interpreter has the id or it is closed.
void wait_stop_interpreter(std::uint32_t id);
// Closes every interpreter but the internal ones and the caller's, then
// the caller's own. First it waits for the work the close-all hook waits
// for (the RemoteSession requests still on their way), so that their
// answers arrive before the connections they travel on go.
void close_all_interpreter();
// What closing every interpreter at once waits for: the hook sleeps until
// that work is done. One hook (null: none); the session builtins set it.
using close_all_wait_func = void (*)();
void set_close_all_wait_hook(close_all_wait_func hook);
void send_cancel(std::uint32_t id);
void send_code_sync(std::uint32_t id);
int qni_page_feed(std::uint32_t id);
// The close request for a record (the caller holds qni_lock).
int _close_interpreter(qn_interpreter* qni);
// Cancels the evaluation running in the interpreter.
void _cancel(qn_interpreter* qni);
// Releases a record (state 4, streams closed, unlinked, freed).
void _close_qn_interpreter(qn_interpreter* qni);

// ---- Output lock ----

void lock_qni_out(qn_interpreter* qni);
void unlock_qni_out(qn_interpreter* qni);
// -1 no interpreter, -2 another task holds it, 0 taken.
int lock_qni_out_no_wait(qn_interpreter* qni);

// ---- Snapshot for GetQNIinfo ----

struct qni_info {
  std::uint32_t id;
  std::int32_t state;
  std::intptr_t reader_task, evaluator_task;
  std::int32_t tick_count;
  std::uint32_t flags;
  std::uint32_t permission_deadline;
  std::uint32_t ip;
  std::int32_t port;
  std::string host_name;
  std::int32_t connection_timeout, silent_timeout;
  std::int32_t delay_count;
  std::uint8_t kind;
};
// id 0: the caller's own. 0, or -1 when there is no such interpreter.
int get_qni_info(qni_info* out, std::uint32_t id);

// ---- Permission groups (listeners) ----

void new_permission_list(qn_interpreter* listener, qn_sexp* names);
permission_group* check_permission_list(qn_interpreter* listener, std::uint32_t address);
void free_permission_list(qn_interpreter* qni);

// ---- Evaluation on behalf of peers ----

// True when the interpreter's requests come from a peer over the network:
// they are evaluated in the peer environment over the interpreter's own.
bool serves_peer(const qn_interpreter* qni);
// The environment a request of this interpreter is evaluated in.
qnisp_env* request_env(qn_interpreter* qni, qnisp_env* env);

// The longest run of bytes without a line feed that a peer's input may
// carry (default 16 MiB); a peer that sends more gets the "line too long"
// error and its interpreter ends. Values below 1 leave it unchanged.
std::int64_t peer_line_limit();
void set_peer_line_limit(std::int64_t bytes);
