// Calls of function values handed to builtins.
#include "builtins/list/call.h"

#include "builtins/registry/support.h"

namespace {

qn_sexp* quoted_value(qn_sexp* value) { return List(n_get_symbol("quote"), value, kListEnd); }

}  // namespace

call_result call_with_two(qnisp_env* env, qn_sexp* function, qn_sexp* a, qn_sexp* b, bool quoted) {
  GcScope scope("call_with_two");
  qn_sexp* form = quoted ? List(function, quoted_value(a), quoted_value(b), kListEnd) : List(function, a, b, kListEnd);
  qn_sexp* result = eval(env, form);
  if (get_type(result) == SEXP_INTEGER) return {true, as_integer(result)->value, nullptr};
  return {false, 0, scope.keep(result)};
}

qn_sexp* call_with_one(qnisp_env* env, qn_sexp* function, qn_sexp* value) {
  GcScope scope("call_with_one");
  return scope.keep(eval(env, List(function, value, kListEnd)));
}
