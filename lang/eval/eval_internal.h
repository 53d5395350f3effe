// The steps of applying a form, shared by the evaluator's files.
#pragma once

#include "lang/values/env.h"
#include "lang/eval/eval.h"
#include "lang/eval/eval_budget.h"
#include "lang/eval/eval_shortcut.h"
#include "lang/values/value.h"

// Applies a function value to a form: the length check, the argument
// evaluation and the call of a primitive or a lambda. `attributes` is the
// head's (substituted) attribute chain. The caller holds a check point.
qn_sexp* apply_function(qnisp_env* env, qn_sexp* form, qn_sexp* function, qn_sym_field* attributes);
// Runs the rest of the form as a block in the environment of the value
// `block`.
qn_sexp* run_env_block(qnisp_env* env, qn_sexp* form, qn_sexp* block, qn_sym_field* attributes);
// Binds every attribute name of the chain to a string of its value.
bool bind_attributes(qnisp_env* env, const qn_sym_field* attributes);

// The builtin's two-argument shortcut when the form has exactly two
// arguments and the function takes that road (lang/eval/eval_shortcut.h), else
// null. Such a call needs no check point of its own: the function value
// is not used once its arguments are evaluated, and the values that need
// it are registered in the caller's check point.
[[gnu::always_inline]] inline qn_binary_shortcut binary_shortcut_for(qn_function* function, qn_sexp* form) {
  if (function->kind != kFuncPrimitive || function->bound != nullptr) return nullptr;
  // Most builtins have none: asked first, before the form is looked at.
  qn_binary_shortcut shortcut = binary_shortcut_of(function);
  if (shortcut == nullptr) return nullptr;
  if (function->min_length > 3 || (function->max_length != -1 && function->max_length < 3)) return nullptr;
  qn_sexp* first = as_pair(form)->cdr;
  if (get_type(first) != SEXP_PAIR) return nullptr;
  qn_sexp* second = as_pair(first)->cdr;
  if (get_type(second) != SEXP_PAIR || get_type(as_pair(second)->cdr) != SEXP_NULL) return nullptr;
  return shortcut;
}

qn_sexp* call_binary_shortcut(qnisp_env* env, qn_sexp* form, qn_binary_shortcut shortcut);

// What eval checks of every value before it looks at it: cancellation,
// the break hook and the budget. The error value that stops the
// evaluation, or null. Asked only while the attention word is set.
[[gnu::noinline]] qn_sexp* eval_stopped(qn_sexp* value);
inline bool eval_hooks_installed() { return eval_attention != 0; }
[[gnu::always_inline]] inline qn_sexp* eval_stop(qn_sexp* value) {
  if (eval_attention == 0) [[likely]]
    return nullptr;
  return eval_stopped(value);
}

// eval for the values met most, symbols and self-evaluating atoms, without
// the call; anything else goes to eval.
inline qn_sexp* eval_leaf(qnisp_env* env, qn_sexp* value) {
  int type = raw_type(value);
  if (type == SEXP_PAIR || type == SEXP_DELAY) return eval(env, value);
  if (qn_sexp* stop = eval_stop(value)) return stop;
  return type == SEXP_SYMBOL ? eval_symbol(env, value) : value;
}
// The rest of eval_pair once the head's value is known.
qn_sexp* apply_head_value(qnisp_env* env, qn_sexp* form, qn_sexp* function, qn_sym_field* attributes);
// Evaluates the form's first `count` arguments into values (lang/eval/eval_apply.cpp).
// Values of symbols are registered in the check point only where needed
// (see there), or all of them with `register_all`; the caller uses them
// before its next switch point.
qn_sexp* evaluate_into(qnisp_env* env, qn_sexp* form, int count, qn_sexp** values, bool register_all);
// evaluate_into for the two arguments of a form binary_shortcut_for
// accepted (its cells are completed pairs). Two symbols or atoms, the
// usual case, are evaluated straight: nothing runs between them, so
// neither value is registered.
[[gnu::always_inline]] inline qn_sexp* evaluate_two(qnisp_env* env, qn_sexp* form, qn_sexp** values) {
  qn_sexp* first_cell = as_pair(form)->cdr;
  qn_sexp* a = as_pair(first_cell)->car;
  qn_sexp* b = as_pair(as_pair(first_cell)->cdr)->car;
  auto leaf = [](const qn_sexp* v) { return raw_type(v) != SEXP_PAIR && raw_type(v) != SEXP_DELAY; };
  if (!leaf(a) || !leaf(b) || eval_hooks_installed()) return evaluate_into(env, form, 2, values, false);
  values[0] = raw_type(a) == SEXP_SYMBOL ? eval_symbol(env, a) : a;
  if (raw_type(values[0]) == SEXP_ERROR) return values[0];
  values[1] = raw_type(b) == SEXP_SYMBOL ? eval_symbol(env, b) : b;
  if (raw_type(values[1]) == SEXP_ERROR) return values[1];
  return nullptr;
}
