// Rule: (Rule target=mode clause ... body ...). The clauses (Accept p) and
// (Ignore p) select paths below the working directory; the body runs once
// per path with "from" bound to its text ("1by1", the default) or once for
// all of them with "from" bound to the list ("allfor1"). The body sees the
// conditions Target, Exist and NotExist through the rule's private
// environment.
#include "builtins/file/file_text.h"
#include "builtins/rule/path_pattern.h"
#include "builtins/rule/registrars.h"

namespace {

bool is_clause(qn_sexp* element) {
  // get_type reads a lazily read element before its type is looked at.
  if (get_type(element) != SEXP_PAIR || get_type(as_pair(element)->car) != SEXP_SYMBOL) return false;
  const l_char* head = symbol_name(as_pair(element)->car);
  if (head == nullptr) return false;
  return text_is(head, "Accept") || text_is(head, "Ignore");
}

// Reads one clause into the patterns; null, or the error to return.
qn_sexp* qn_ignore_accept(qnisp_env* env, qn_sexp* clause, std::vector<path_pattern>* patterns) {
  if (list_length(clause) != 2) return error_at(clause, kErrFormLength, "Rule/Accept", str_value("invalid param length"));
  qn_sexp* text = eval_kept(env, item(clause, 1));
  if (is_error(text)) return text;
  if (get_type(text) != SEXP_STRING) return error_at(clause, kErrTypeMismatch, "Rule/Accept", str_value("type missmatch"));
  bool accept = text_is(symbol_name(as_pair(clause)->car), "Accept");
  patterns->push_back(parse_path(path_bytes(text), accept ? pattern_kind::accept : pattern_kind::ignore));
  return nullptr;
}

// Evaluates the body elements in order in the environment; the last value
// in *last. Null, or the error that ended the body.
qn_sexp* run_body(qnisp_env* scope, qn_sexp* body, KeptSlot* last) {
  for (qn_sexp* cell = body; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* element = as_pair(cell)->car;
    if (get_type(element) == SEXP_ERROR) return element;
    GcScope step("Rule");
    qn_sexp* value = eval(scope, element);
    last->set(value);
    if (is_error(value)) return value;
  }
  return nullptr;
}

}  // namespace

QN_NATIVE(qn_Rule) {
  std::vector<path_pattern> patterns;
  qn_sexp* body = as_pair(form)->cdr;
  for (; get_type(body) == SEXP_PAIR; body = as_pair(body)->cdr) {
    qn_sexp* element = as_pair(body)->car;
    if (get_type(element) == SEXP_ERROR) return element;
    if (get_type(element) == SEXP_PAIR && get_type(as_pair(element)->car) == SEXP_ERROR) return as_pair(element)->car;
    if (!is_clause(element)) break;
    if (qn_sexp* failure = qn_ignore_accept(env, element, &patterns)) return failure;
  }
  std::vector<path_pattern> paths = filter_path(patterns);
  const l_char* target = get_sf_attribute(attributes, LIT("target"));
  bool all_for_one = target != nullptr && text_is(target, "allfor1");
  qnisp_env* pair = new_env_pair(bound, env);
  KeptSlot last;
  if (all_for_one) {
    qnisp_env* scope = new_env(pair);
    qn_sexp* from = nullptr;
    for (const path_pattern& path : paths) from = cons(bytes_value(make_name(path)), from);
    set_env(scope, LIT("from"), from);
    qn_sexp* failure = run_body(scope, body, &last);
    if (failure == nullptr) return last.get();
    return has_code(failure, kErrBreak) ? nullptr : failure;
  }
  for (const path_pattern& path : paths) {
    GcScope round("Rule");
    qnisp_env* scope = new_env(pair);
    set_env(scope, LIT("from"), bytes_value(make_name(path)));
    qn_sexp* failure = run_body(scope, body, &last);
    if (failure != nullptr && !has_code(failure, kErrBreak)) return failure;
  }
  return nullptr;
}

void init_Rule(qnisp_env* env) {
  qnisp_env* rule_env = new_env(nullptr);
  init_rule_conditions(rule_env);
  register_native(env, "Rule", &qn_Rule, 0, rule_env, 2, kFormLengthUnlimited);
}
