// Remote evaluation: a form written to a connected interpreter comes back
// as a delay value at once, which resolves when the peer's Result line for
// that request arrives on the same connection. Replies are matched by the
// output lines the request occupied. Also the delayed result that another
// task fills in (d_sexp), under Thread, DelayAppend and sessions.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

#include <cstdint>

struct qn_interpreter;

enum : std::uint32_t {
  kQueryRelay = 0x1,   // requests arrived for the waiting task
  kQueryResult = 0x2,  // the reply is there
};

// A pending remote query, on the collected heap (a function-delay record).
struct remote_delay : delay_func {
  remote_delay* next_result;   // in the target's result queue
  remote_delay* next_waiting;  // in the caller's waiting list
  std::int32_t start_line, end_line;  // the request owns start <= n < end
  std::int32_t request_line;
  qn_sexp* result;        // the peer's (Result N value)
  qn_sexp* request_form;  // or null
  l_char* request_text;   // or null
  std::uint32_t flags;
  qnisp_env* env;         // environment of the call (LocalEval evaluates there)
  std::uint32_t caller;   // interpreter ids; 0 once unlinked
  std::uint32_t target;
  qz_file* error_source;
  std::int32_t error_line;
  qn_sexp* extra;
  const void* checker_channel;
  bool in_result_queue;
  bool in_waiting_list;
};

// A delayed result another task fills in.
struct d_sexp : delay_func {
  std::uint32_t ready;
  qn_sexp* value;
};

enum : std::uint32_t {
  kErrInvalidIid = 0x8004051d,
  kErrStreamAccess = 0x80040a12,
  kErrBreakStop = 0x80011404,
  kErrCancelStop = 0x80011406,
  kErrLocalEvalNone = 0x80010102,
  kErrEndOfInput = 0x80010101,
};

// The connection error of a query whose connection was closed because
// its peer stopped sending in the middle of the answers (the reply-stall
// watch): its detail starts with this text. Sending again would only
// stall again, so a caller that resends after a lost connection does not
// resend after this one.
inline constexpr const char* kReplyStalledText = "no reply progress";
bool is_reply_stall_error(qn_sexp* value);

// A delay value that resolves to the peer's answer, or an error value;
// null when neither text nor form is given or the target is not in task
// mode 2.
qn_sexp* remote_query(std::uint32_t target, qnisp_env* env, const l_char* text, qn_sexp* form);
qn_sexp* _remote_query(qn_interpreter* target, qnisp_env* env, const l_char* text, qn_sexp* form);
// Hands a (Result N value) form to the query whose lines hold N: 0, or -1.
int return_result(qn_interpreter* target, qn_sexp* form);
// (LocalEval number form) evaluated for a peer.
qn_sexp* local_eval(qn_sexp* where, std::int32_t number, qn_sexp* form);
// Sends a LocalEval call-back to the origin of the request being evaluated.
qn_sexp* local_query(qnisp_env* env, const l_char* text, qn_sexp* form);
// Fails every pending query of the interpreter's result queue.
void flush_result_queue(qn_interpreter* qni);
// Unlinks a query from the lists it is on.
void delete_result_queue(qn_interpreter* target, remote_delay* query);
void delete_result_list(remote_delay* query);
// 2 when the result is there or the caller is stopping or cancelled, else 1.
int check_remote_delay(delay_func* record, void* channel);
// Sends "<Cancel/>\n" to the target of every query the interpreter waits on.
void cancel_waited_queries(qn_interpreter* qni);
// The query behind a delay value, or null.
remote_delay* remote_delay_of(qn_sexp* value);

// Cyclic comparison of line counts (-1, 0, 1): signed when the first lies
// in [-2^30, 2^30), unsigned otherwise.
int cmp_line(std::int32_t a, std::int32_t b);

// ---- Delayed results ----

qn_sexp* new_d_sexp(d_sexp** out);
void set_d_sexp(d_sexp* record, qn_sexp* value);
int check_d_sexp(delay_func* record, void* argument);
// The d_sexp behind the first delay value in the value (lists searched
// depth first), or null.
d_sexp* search_d_sexp(qn_sexp* value);
void gc_d_sexp(void* record);
void gc_remote_delay(void* record);
