// Call-backs: a peer answering our request may ask us to evaluate a form
// in the environment of the call it answers (LocalEval), and a request we
// evaluate may send such a call-back to the peer it came from (Local).
#include "host/interp/interp_internal.h"
#include "host/interp/peer/peer_env.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"

#include <cstdio>
#include <string>

// Evaluates a peer's form in the environment of a pending query, and builds the same kind of
// request for the other direction. local_eval finds the query by line number in the current
// interpreter's result_queue, takes over its request line and caller as the current ones, and
// evaluates the form. local_query wraps a form or text with current_line and sends it through
// _remote_query to the interpreter that current_origin names. Both rest on current_line and
// current_origin describing the request under evaluation, so local_eval puts the old values back
// afterwards.
qn_sexp* local_eval(qn_sexp* where, std::int32_t number, qn_sexp* form) {
  qn_interpreter* qni = get_my_qni();
  if (qni == nullptr || qni->result_queue == nullptr)
    return error_at(where, kErrLocalEvalNone, "LocalEval",
                    List(n_get_string("local evaluation error"), get_integer(1, nullptr), kListEnd));
  remote_delay* found = nullptr;
  for (remote_delay* q = qni->result_queue; q != nullptr; q = q->next_result) {
    // The range is half open: a query with start_line 10 and end_line 12 matches 10 and 11, but
    // not 12.
    if (cmp_line(q->start_line, number) <= 0 && cmp_line(q->end_line, number) > 0) {
      found = q;
      break;
    }
  }
  if (found == nullptr)
    return error_at(where, kErrLocalEvalNone, "LocalEval",
                    List(n_get_string("local evaluation error"), get_integer(2, nullptr), kListEnd));
  std::uint32_t id = qni->id;
  std::int32_t saved_line = qni->current_line;
  std::uint32_t saved_origin = qni->current_origin;
  // A local_query made during the evaluation reads these two fields, so it goes to the interpreter
  // that sent the found query, under that query's line.
  qni->current_line = found->request_line;
  qni->current_origin = found->caller;
  // The answer may arrive during the evaluation and take the query off result_queue, while its
  // environment is still in use.
  gc_set(found, &gc_remote_delay);
  // The form comes from the peer: it sees the caller's environment only
  // through the peer environment.
  qn_sexp* value = nullptr;
  {
    PeerEvaluation counted(qni);
    value = eval(request_env(qni, found->env), form);
  }
  // The evaluation may have closed the interpreter; the saved id tells whether the record may
  // still be written.
  if (search_qni_id(id) == qni) {
    qni->current_line = saved_line;
    qni->current_origin = saved_origin;
  }
  return value;
}

qn_sexp* local_query(qnisp_env* env, const l_char* text, qn_sexp* form) {
  qn_interpreter* qni = get_my_qni();
  if (qni == nullptr || qni->state != kStateRunning)
    return error_at(form, kErrInvalidIid, "LocalEval", list(n_get_string("invalid iid 3")));
  qn_interpreter* origin = search_qni_id(qni->current_origin);
  if (origin == nullptr || origin->state != kStateRunning)
    return error_at(form, kErrInvalidIid, "LocalEval", list(n_get_string("invalid iid 3")));
  GcScope scope("local_query");
  if (text != nullptr) {
    // The wrapper follows the syntax of the text. With current_line 7, "(f x)" becomes "(LocalEval
    // 7 (f x))" and "<f/>" becomes "<LocalEval>7 <f/></LocalEval>".
    bool tag = text[0] == '<';
    std::u32string wrapped;
    char head[48];
    std::snprintf(head, sizeof head, tag ? "<LocalEval>%d " : "(LocalEval %d ", static_cast<int>(qni->current_line));
    for (const char* c = head; *c != 0; ++c) wrapped.push_back(static_cast<char32_t>(*c));
    for (const l_char* c = text; *c != 0; ++c) wrapped.push_back(static_cast<char32_t>(*c));
    for (const char* c = tag ? "</LocalEval>" : ")"; *c != 0; ++c) wrapped.push_back(static_cast<char32_t>(*c));
    return scope.keep(_remote_query(origin, env, reinterpret_cast<const l_char*>(wrapped.c_str()), nullptr));
  }
  qn_sexp* request = List(n_get_symbol("LocalEval"), get_integer(qni->current_line, nullptr), form, kListEnd);
  inherit(request, form);
  return scope.keep(_remote_query(origin, env, nullptr, request));
}
