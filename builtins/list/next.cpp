// Next: the rest of a non-empty list.
#include "builtins/list/registrars.h"
#include "builtins/registry/support.h"

// Returns the tail itself, not a copy. An empty list is no pair and gives the type error; an error
// value passes through.
QN_NATIVE(qn_Next) {
  qn_sexp* value = item(form, 1);
  if (is_error(value)) return value;
  if (get_type(value) != SEXP_PAIR) return error_at(form, kErrTypeMismatch, "Next", str_value("type missmatch"));
  return as_pair(value)->cdr;
}

void init_Next(qnisp_env* env) { register_native(env, "Next", &qn_Next, 1, nullptr, 2, 2); }
