// Let: forms evaluated in a new scope built from Env clauses (other
// environments joined in) and Sub clauses (substitutions that see the
// ones before them).
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

namespace {

qn_sexp* format_error(qn_sexp* where, const char* text) {
  return error_at(where, kErrMalformed, "Let", List(str_value("format error"), str_value(text), where, kListEnd));
}

enum class clause_kind { none, env, sub };

// (Env expression...): each value, taken in the calling environment, is
// joined to the scope as the right half of a pair.
qn_sexp* env_clause(qnisp_env* env, qn_sexp* clause, qnisp_env** scope) {
  for (qn_sexp* e = as_pair(clause)->cdr; get_type(e) == SEXP_PAIR; e = as_pair(e)->cdr) {
    qn_sexp* value = eval_kept(env, as_pair(e)->car);
    if (is_error(value)) return value;
    if (get_type(value) != SEXP_ENV) return format_error(as_pair(e)->car, "environment type is required");
    *scope = new_env_pair(*scope, as_env_value(value)->env);
  }
  return nullptr;
}

// (Sub (name expression)...): a new table under the scope; each
// expression is evaluated in it, so later pairs see earlier ones.
qn_sexp* sub_clause(qn_sexp* clause, qnisp_env** scope) {
  qnisp_env* table = new_env(*scope);
  *scope = table;
  for (qn_sexp* e = as_pair(clause)->cdr; get_type(e) == SEXP_PAIR; e = as_pair(e)->cdr) {
    qn_sexp* pair = as_pair(e)->car;
    if (get_type(pair) != SEXP_PAIR) return format_error(pair != nullptr ? pair : clause, "substitution pair is required");
    qn_sexp* name = as_pair(pair)->car;
    if (get_type(name) != SEXP_SYMBOL) return format_error(pair, "symbol is required");
    qn_sexp* value = eval_kept(table, item(pair, 1));
    if (is_error(value)) return value;
    set_env(table, as_symbol(name)->name, value);
  }
  return nullptr;
}

}  // namespace

QN_NATIVE(qn_Let) {
  qnisp_env* scope = env;
  clause_kind last_kind = clause_kind::none;
  qn_sexp* rest = rest_after(form, 0);
  for (; get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) {
    qn_sexp* clause = as_pair(rest)->car;
    if (get_type(clause) != SEXP_PAIR) break;
    qn_sexp* head = as_pair(clause)->car;
    if (get_type(head) != SEXP_SYMBOL) return format_error(clause, "symbol is required");
    const l_char* name = as_symbol(head)->name;
    qn_sexp* failed = nullptr;
    if (text_is(name, "Env")) {
      failed = env_clause(env, clause, &scope);
      last_kind = clause_kind::env;
    } else if (text_is(name, "Sub")) {
      failed = sub_clause(clause, &scope);
      last_kind = clause_kind::sub;
    } else {
      break;
    }
    if (failed != nullptr) return failed;
  }
  // Definitions the forms make stay in Let's own scope.
  if (last_kind != clause_kind::sub) scope = new_env(scope);
  KeptSlot last;
  for (; get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) {
    GcScope step("Let");
    last.set(eval(scope, as_pair(rest)->car));
    if (is_error(last.get())) break;
  }
  return last.get();
}

void init_Let(qnisp_env* env) { register_native(env, "Let", &qn_Let, 0, nullptr, 1, 255); }
