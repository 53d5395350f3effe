// List and Eval.
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

// (List value...): a new list of the evaluated values; (List) is null.
QN_NATIVE(qn_List) {
  qn_sexp* head = nullptr;
  qn_sexp* tail = nullptr;
  for (qn_sexp* rest = rest_after(form, 0); get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) {
    qn_sexp* cell = cons(as_pair(rest)->car, nullptr);
    if (tail == nullptr) {
      head = cell;
    } else {
      as_pair(tail)->cdr = cell;
    }
    tail = cell;
  }
  return head;
}

// (Eval environment value): value, already evaluated once as an
// argument, evaluated again as a form in environment.
QN_NATIVE(qn_Eval) {
  qn_sexp* target = item(form, 1);
  if (get_type(target) != SEXP_ENV) return error_at(form, kErrTypeMismatch, "Eval", str_value("type missmatch"));
  return eval(as_env_value(target)->env, item(form, 2));
}

void init_List(qnisp_env* env) { register_native(env, "List", &qn_List, 1, nullptr, 1, 255); }
void init_Eval(qnisp_env* env) { register_native(env, "Eval", &qn_Eval, 1, nullptr, 3, 3); }
