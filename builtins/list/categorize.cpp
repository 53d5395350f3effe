// Categorize: groups neighbouring elements; the compare function, called
// with an element and its successor, keeps the successor in the group
// with a non-zero integer and starts a new group with zero.
#include "builtins/list/call.h"
#include "builtins/list/registrars.h"
#include "builtins/registry/support.h"

QN_NATIVE(qn_Categorize) {
  qn_sexp* list = item(form, 1);
  qn_sexp* function = item(form, 2);
  if (get_type(list) == SEXP_NULL) return nullptr;
  if (get_type(list) != SEXP_PAIR || get_type(function) != SEXP_FUNCTION)
    return error_at(form, kErrTypeMismatch, "Categorize", str_value("type missmatch"));
  GcScope scope("Categorize");
  KeptSlot groups;  // closed groups, newest first, each newest element first
  KeptSlot group;
  qn_sexp* p = list;
  group.set(cons(as_pair(p)->car, nullptr));
  for (; get_type(as_pair(p)->cdr) == SEXP_PAIR; p = as_pair(p)->cdr) {
    qn_sexp* x = as_pair(p)->car;
    qn_sexp* y = as_pair(as_pair(p)->cdr)->car;
    call_result c = call_with_two(env, function, x, y, false);
    if (!c.is_integer) {
      if (is_error(c.other)) return scope.keep(c.other);
      return scope.keep(error_at(function, kErrTypeMismatch, "Categorize", str_value("type missmatch the return of cmp function")));
    }
    if (c.integer == 0) {
      groups.set(cons(reverse(group.get()), groups.get()));
      group.set(nullptr);
    }
    group.set(cons(y, group.get()));
  }
  groups.set(cons(reverse(group.get()), groups.get()));
  return scope.keep(reverse(groups.get()));
}

void init_Categorize(qnisp_env* env) { register_native(env, "Categorize", &qn_Categorize, 1, nullptr, 3, 3); }
