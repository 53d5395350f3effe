// Switch: the first (Case condition form...) whose condition is non-zero
// in its low 32 bits runs.
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

#include <cmath>

namespace {

// 1 non-zero, 0 zero, -1 not a number. An integer counts by its low 32
// bits, a floating by the low 32 bits of its truncation.
int case_holds(qn_sexp* condition) {
  switch (get_type(condition)) {
    case SEXP_INTEGER:
      return static_cast<std::uint32_t>(as_integer(condition)->value) != 0 ? 1 : 0;
    case SEXP_FLOATING: {
      double value = as_floating(condition)->value;
      if (std::isnan(value)) return 1;
      double low = std::fmod(std::trunc(value), 4294967296.0);  // exact, within (-2^32, 2^32)
      return low != 0.0 ? 1 : 0;
    }
    default:
      return -1;
  }
}

}  // namespace

QN_NATIVE(qn_Switch) {
  for (qn_sexp* rest = rest_after(form, 0); get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) {
    qn_sexp* c = as_pair(rest)->car;
    if (list_length(c) < 3 || !text_is(symbol_name(as_pair(c)->car), "Case"))
      return error_at(c != nullptr ? c : form, kErrInvalidParameter, "Switch", str_value("then else parameter error"));
    GcScope scope("Switch");
    qn_sexp* condition = eval_kept(env, item(c, 1));
    if (is_error(condition)) return scope.keep(condition);
    int holds = case_holds(condition);
    if (holds < 0)
      return scope.keep(error_at(c, kErrTypeMismatch, "Switch", List(str_value("type missmatch"), condition, kListEnd)));
    if (holds == 0) continue;
    qn_sexp* last = nullptr;
    for (qn_sexp* forms = rest_after(c, 1); get_type(forms) == SEXP_PAIR; forms = as_pair(forms)->cdr) {
      last = eval_kept(env, as_pair(forms)->car);
      if (is_error(last)) break;
    }
    return scope.keep(last);
  }
  return nullptr;
}

void init_Switch(qnisp_env* env) { register_native(env, "Switch", &qn_Switch, 0, nullptr, 2, 255); }
