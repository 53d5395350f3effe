// If with its Then and Else clauses, and IfDef.
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

namespace {

qn_sexp* clause_error(qn_sexp* where) {
  return error_at(where, kErrInvalidParameter, "If", str_value("then else parameter error"));
}

// The forms of a chosen clause in order: the last value, or the first
// error value. Each form's values are dropped once the next one runs.
qn_sexp* if_loop(qnisp_env* env, qn_sexp* forms) {
  KeptSlot last;
  for (; get_type(forms) == SEXP_PAIR; forms = as_pair(forms)->cdr) {
    GcScope scope("if_loop");
    last.set(eval(env, as_pair(forms)->car));
    if (is_error(last.get())) break;
  }
  return last.get();
}

}  // namespace

// (If condition (Then form...) (Else form...)): the clauses in either
// order, each at most once; those after the chosen one are not examined.
QN_NATIVE(qn_If) {
  qn_sexp* condition = eval_kept(env, item(form, 1));
  if (is_error(condition)) return condition;
  int holds = truth(condition);
  if (holds < 0) return error_at(form, kErrTypeMismatch, "If", str_value("type missmatch"));
  bool seen_then = false;
  bool seen_else = false;
  for (qn_sexp* rest = rest_after(form, 1); get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) {
    qn_sexp* clause = as_pair(rest)->car;
    if (get_type(clause) != SEXP_PAIR) return clause_error(form);
    const l_char* head = symbol_name(as_pair(clause)->car);
    bool is_then = text_is(head, "Then");
    bool is_else = !is_then && text_is(head, "Else");
    if ((!is_then && !is_else) || (is_then && seen_then) || (is_else && seen_else)) return clause_error(clause);
    seen_then = seen_then || is_then;
    seen_else = seen_else || is_else;
    if (is_then == (holds == 1)) return if_loop(env, as_pair(clause)->cdr);
  }
  return nullptr;
}

// (IfDef name default): name's value, or default's when name gives an
// error value (undefined or otherwise).
QN_NATIVE(qn_IfDef) {
  qn_sexp* name = item(form, 1);
  if (get_type(name) != SEXP_SYMBOL) return error_at(form, kErrTypeMismatch, "IfDef", nullptr);
  qn_sexp* value = eval_kept(env, name);
  if (!is_error(value)) return value;
  return eval(env, item(form, 2));
}

void init_If(qnisp_env* env) { register_native(env, "If", &qn_If, 0, nullptr, 3, 4); }
void init_IfDef(qnisp_env* env) { register_native(env, "IfDef", &qn_IfDef, 0, nullptr, 3, 3); }
