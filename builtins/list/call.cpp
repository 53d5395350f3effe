// Calls of function values handed to builtins.
#include "builtins/list/call.h"

#include "builtins/registry/support.h"
#include "lang/eval/eval_shortcut.h"

namespace {

qn_sexp* quoted_value(qn_sexp* value) { return List(n_get_symbol("quote"), value, kListEnd); }

// Values that quoting gives back as they are.
bool quotes_to_itself(qn_sexp* value) {
  int type = get_type(value);
  return type == SEXP_INTEGER || type == SEXP_FLOATING || type == SEXP_STRING;
}

// Calls made through a shortcut pass no switch point of the evaluator, so
// every so many of them pass one here.
constexpr unsigned kCallsPerSwitchPoint = 1024;
unsigned shortcut_calls = 0;

}  // namespace

call_result call_with_two(qnisp_env* env, qn_sexp* function, qn_sexp* a, qn_sexp* b, bool quoted) {
  GcScope scope("call_with_two");
  // A primitive with a two-argument shortcut gives the very value of the
  // form (F (quote a) (quote b)) when a and b quote to themselves, without
  // the form being built.
  if (quoted && raw_type(function) == SEXP_FUNCTION && as_function(function)->kind == kFuncPrimitive &&
      quotes_to_itself(a) && quotes_to_itself(b)) {
    if (qn_binary_shortcut shortcut = binary_shortcut_of(as_function(function))) {
      if (++shortcut_calls % kCallsPerSwitchPoint == 0) eval_switch_point();
      qn_sexp* result = shortcut(env, a, b);
      if (get_type(result) == SEXP_INTEGER) return {true, as_integer(result)->value, nullptr};
      return {false, 0, scope.keep(result)};
    }
  }
  // A function that evaluates its arguments gets the same values from
  // (F a b) as from (F (quote a) (quote b)) when they quote to themselves,
  // so the quotes are left out (they are most of what a call allocates).
  bool plain = !quoted || (raw_type(function) == SEXP_FUNCTION && as_function(function)->eval_args == 1 &&
                           quotes_to_itself(a) && quotes_to_itself(b));
  qn_sexp* form = plain ? List(function, a, b, kListEnd) : List(function, quoted_value(a), quoted_value(b), kListEnd);
  qn_sexp* result = eval(env, form);
  if (get_type(result) == SEXP_INTEGER) return {true, as_integer(result)->value, nullptr};
  return {false, 0, scope.keep(result)};
}

qn_sexp* call_with_one(qnisp_env* env, qn_sexp* function, qn_sexp* value) {
  GcScope scope("call_with_one");
  return scope.keep(eval(env, List(function, value, kListEnd)));
}
