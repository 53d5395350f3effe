// if and the core while loop.
#include "lang/builtin/support.h"

QN_NATIVE(qz_if) {
  qn_sexp* condition_form = item(form, 1);
  int holds = 0;
  qn_sexp* condition = nullptr;
  if (!eval_condition(env, condition_form, &holds, &condition)) {
    if (raw_type(condition_form) == SEXP_SYMBOL) gc_set(condition, &gc_qz_sexp);
    if (is_error(condition)) return condition;
    holds = truth(condition);
  }
  switch (holds) {
    case 1:
      return eval(env, item(form, 2));
    case 0:
      return eval(env, item(form, 3));
    default:
      return error_at(form, kErrTypeMismatch, "if", List(str_value("type missmatch in condition"), kListEnd));
  }
}

namespace {

// One round of the body in a fresh child of the calling environment; the
// last value, or the first error value.
qn_sexp* while_round(qnisp_env* env, qn_sexp* body) {
  eval_switch_point();
  qnisp_env* round = new_frame_env(env, 0);  // a round seldom defines anything
  qn_sexp* result = nullptr;
  for (; get_type(body) == SEXP_PAIR; body = as_pair(body)->cdr) {
    result = eval(round, as_pair(body)->car);
    if (is_error(result)) break;
  }
  env_frame_done(round);
  return result;
}

}  // namespace

// Knows nothing of Break and Continue: they end it like any error value.
QN_NATIVE(qz_while) {
  qn_sexp* condition_form = item(form, 1);
  qn_sexp* body = as_pair(as_pair(form)->cdr)->cdr;
  KeptSlot last;
  for (;;) {
    GcScope scope("while");
    int holds = 0;
    qn_sexp* condition = nullptr;
    if (!eval_condition(env, condition_form, &holds, &condition)) {
      if (is_error(condition)) return scope.keep(condition);
      holds = truth(condition);
    }
    if (holds == 0) return last.get();
    if (holds < 0) {
      return scope.keep(error_at(condition, kErrTypeMismatch, "while",
                                 List(str_value("type missmatch for condition"), kListEnd)));
    }
    qn_sexp* result = while_round(env, body);
    if (is_error(result)) return scope.keep(result);
    last.set(result);
  }
}
