// Remote, Local and LocalEval: evaluation on the peer of a connection and
// the call-backs between the two sides.
#include "builtins/interp/registrars.h"
#include "builtins/registry/support.h"
#include "host/interp/interp.h"
#include "host/interp/remote.h"

namespace {

// The calling task's interpreter, made (internal) when it has none, so
// that a script task can wait for the answers of its queries.
void ensure_own_interpreter(qnisp_env* env) {
  if (get_my_qni() == nullptr) open_self_interpreter(env);
}

}  // namespace

// (Remote iid form ...): each form is sent unevaluated; the answer is the
// last form's delay value, or the first error.
QN_NATIVE(qn_Remote) {
  GcScope scope("Remote");
  qn_sexp* target = eval_kept(env, item(form, 1));
  if (is_error(target)) return target;
  if (get_type(target) != SEXP_INTEGER)
    return error_at(item(form, 1), kErrTypeMismatch, "Remote", str_value("type missmatch"));
  ensure_own_interpreter(env);
  qn_sexp* answer = nullptr;
  for (qn_sexp* cell = rest_after(form, 1); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    answer = remote_query(static_cast<std::uint32_t>(as_integer(target)->value), env, nullptr, as_pair(cell)->car);
    if (is_error(answer)) break;
    gc_set(answer, &gc_qz_sexp);
  }
  return scope.keep(answer);
}

// (Local form ...): each form is sent back to the origin of the request
// being evaluated, to be evaluated there in the environment of its call.
QN_NATIVE(qn_Local) {
  GcScope scope("Local");
  qn_sexp* answer = nullptr;
  for (qn_sexp* cell = rest_after(form, 0); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    answer = local_query(env, nullptr, as_pair(cell)->car);
    if (is_error(answer)) break;
    gc_set(answer, &gc_qz_sexp);
  }
  return scope.keep(answer);
}

// (LocalEval n form): a peer's call-back, evaluated in the environment of
// our request whose lines hold n. The number is taken as written, never
// evaluated: a peer's call-back names its request by a literal.
QN_NATIVE(qn_LocalEval) {
  GcScope scope("LocalEval");
  qn_sexp* number = item(form, 1);
  if (is_error(number)) return number;
  if (get_type(number) != SEXP_INTEGER)
    return error_msg_at(form, kErrTypeMismatch, "LocalEval", "type missmatch in parameter");
  return scope.keep(local_eval(form, static_cast<std::int32_t>(as_integer(number)->value), item(form, 2)));
}

void init_Remote(qnisp_env* env) { register_native(env, "Remote", &qn_Remote, 0, nullptr, 3, 255); }
void init_Local(qnisp_env* env) { register_native(env, "Local", &qn_Local, 0, nullptr, 2, 255); }
void init_LocalEval(qnisp_env* env) { register_native(env, "LocalEval", &qn_LocalEval, 0, nullptr, 3, 3); }
