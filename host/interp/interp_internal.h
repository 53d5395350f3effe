// What the parts of the interpreter host share beyond interp.h: the
// registry's buckets, the FIFO, replies, the delay queue, the tasks and the
// remote-query records.
#pragma once

#include "host/interp/interp.h"
#include "host/interp/remote.h"

#include <cstdint>

constexpr int kQniBuckets = 20;
extern qn_interpreter* interpreter_hash[kQniBuckets];

// Channels (addresses) sleepers wait on.
// Listeners: served by accept tasks on their listening stream (TCP for
// kind 4, a local socket for kind 3) instead of a reader.
inline bool is_listener(const qn_interpreter* qni) { return qni->kind == kKindAccept || qni->kind == kKindIpc; }

inline const void* flags_channel(qn_interpreter* qni) { return &qni->flags; }
inline const void* state_channel(qn_interpreter* qni) { return &qni->state; }
inline const void* out_lock_channel(qn_interpreter* qni) { return &qni->out_lock_count; }
inline const void* fifo_channel(qn_interpreter* qni) { return &qni->fifo_head; }
inline const void* release_channel(qn_interpreter* qni) { return qni; }
// Woken when the evaluator goes idle or a query is sent through the
// interpreter (the reader's pause after a request).
inline const void* idle_channel(qn_interpreter* qni) { return &qni->fifo_count; }
extern const void* const kRegistryChannel;

inline int permission_result(const qn_interpreter* qni) {
  return static_cast<int>((qni->flags & kFlagPermissionMask) >> kPermissionShift);
}
inline void set_permission_result(qn_interpreter* qni, int result) {
  qni->flags = (qni->flags & ~kFlagPermissionMask) | (static_cast<std::uint32_t>(result) << kPermissionShift);
}

// The stop-or-cancel flags of any interpreter were set at least once: the
// break hook looks further only then.
extern std::uint32_t qni_flags_raised;
// Counts a raised flag and has the evaluator call the break hook from its
// next step on (qni_update_break_attention).
void qni_flag_raised();
// Tells the evaluator whether its break hook has anything to look for: a
// flag raised once, or a peer's request under evaluation.
void qni_update_break_attention();

// Unlinks a record from its bucket and drops the bindings of its tasks.
void unregister_interpreter(qn_interpreter* qni);
// Picks the next free id and links the record.
void register_interpreter(qn_interpreter* qni);
// Frees the record's memory and its permission groups.
void delete_interpreter_record(qn_interpreter* qni);
// Frees the memory of records released at least two ticks ago (all: every
// one).
void free_retired_interpreters(bool all);
// Released records still waiting for their memory to go.
std::size_t retired_interpreter_count();
// Hands a stream to the close queue and clears every pointer of the
// record that names it.
void close_stream_of(qn_interpreter* qni, stream* s);
// Clears the main-interpreter slot when it names this record (release).
bool forget_main_interpreter(qn_interpreter* qni);

// ---- FIFO ----

void put_qn_fifo(qn_interpreter* qni, qn_sexp* value);
// The next value (registered in the caller's check point), or null.
qn_sexp* get_qn_fifo(qn_interpreter* qni, bool no_wait);
int check_fifo(qn_interpreter* qni);
void interrupt_fifo(qn_interpreter* qni);
void close_fifo(qn_interpreter* qni);

// ---- Replies ----

// Writes (Result line value) on the output (and the error stream for
// errors), framed by code-set switches when the value's text needs them.
void reply(qn_interpreter* qni, std::int32_t line, qn_sexp* value);
// The code manager a value's text needs on this stream: null when the
// stream's own carries every character.
struct code_manager;
code_manager* needed_code_manager(stream* s, qn_sexp* value);

// ---- Delay queue ----

void insert_delay_que(qn_interpreter* qni, std::int32_t line, qn_sexp* delay);
// Closes the interpreter's part of the queue and drops its waiting replies.
void close_delay_que(qn_interpreter* qni);
void start_delay_task();
// Marks the values waiting in the delay queue.
void gc_delay_que();

// ---- Tasks ----

void front_thread(void* argument);

// The terminal interpreter's prompts (prompt.cpp): the reader context of
// the terminal interpreter while it reads, the terminal stream's prompt
// function, the reader's own prompt, and whether prompts are wanted (both
// standard streams are terminals).
extern qz_file* terminal_file;
void terminal_prompt(stream* s, int count, bool asked);
void terminal_prompt_2(qn_interpreter* qni);
bool prompts_wanted();
void relay_thread(void* argument);
void accept_thread(void* argument);
// Evaluates requests from the FIFO; with no_wait it returns once it is
// empty (a waiting remote query serves the peer's requests this way).
void relay_loop(qn_interpreter* qni, bool no_wait);
// Evaluates one request of the interpreter, as its evaluator does.
qn_sexp* evaluate_request(qn_interpreter* qni, qn_sexp* request);

// ---- Ticks ----

void start_qni_tick();
// One pass of the tick over every interpreter (tests call it directly).
void qni_tick_pass();

// ---- Chain streams ----

// Installs the forwarding of chain streams through remote queries.
void install_chain_forwarder();

// ---- The break hook ----

qn_sexp* qni_break_check(qn_sexp* form);

// ---- Collector ----

void gc_interpreter();
void sp_gc_interpreter();
