// RegSwitch: a scanning substitution in the manner of a lexer. At each
// position of the text the taking-part clause whose pattern matches the
// longest prefix (the earlier one on a tie, never an empty one) replaces
// that prefix by the value of its body, run with "pattern" bound to the
// matched text; where no clause matches, the character is copied. The
// variable RegMode, when bound, limits the clauses to those of its mode.
#include "builtins/regex/automaton_handle.h"
#include "builtins/regex/registrars.h"
#include "builtins/registry/support.h"
#include "builtins/string/text.h"

#include <vector>

namespace {

struct clause {
  qn_sexp* source;        // the clause as written, for error positions
  automaton_handle fa;
  qn_sexp* body;          // the forms after the clause's head
  const l_char* mode;     // the mode attribute, or null
};

// Compiles the clauses; null, or the error value of the first bad one.
qn_sexp* compile(qn_sexp* clauses, std::vector<clause>& out) {
  for (qn_sexp* p = clauses; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    qn_sexp* c = as_pair(p)->car;
    if (is_error(c)) return c;
    qn_sexp* head = get_type(c) == SEXP_PAIR ? as_pair(c)->car : nullptr;
    if (is_error(head)) return head;
    const l_char* pattern = get_type(head) == SEXP_SYMBOL ? get_sf_attribute(as_symbol(head)->fields, LIT("rex")) : nullptr;
    if (pattern == nullptr) return error_at(c, kErrInvalidParameter, "RegSwitch", str_value("parameter error"));
    automaton_handle fa(get_fa(pattern));
    if (fa == nullptr)
      return error_at(c, kErrInvalidParameter, "RegSwitch", str_value("parameter error: regular expression"));
    out.push_back({c, std::move(fa), as_pair(c)->cdr, get_sf_attribute(as_symbol(head)->fields, LIT("mode"))});
  }
  return nullptr;
}

// The body's last value, or its first error value. The body sees Break
// (from the loops' environment) so that it can end the scan.
qn_sexp* run_body(qnisp_env* env, const clause& c, const l_char* matched, int length) {
  qnisp_env* scope_env = new_env(env);
  set_env(scope_env, LIT("pattern"), string_of(matched, length));
  qnisp_env* body_env = loop_env != nullptr ? new_env_pair(loop_env, scope_env) : scope_env;
  qn_sexp* value = nullptr;
  for (qn_sexp* p = c.body; get_type(p) == SEXP_PAIR; p = as_pair(p)->cdr) {
    value = eval(body_env, as_pair(p)->car);
    if (is_error(value)) break;
  }
  return value;
}

}  // namespace

QN_NATIVE(qn_RegSwitch) {
  qn_sexp* text = eval_kept(env, item(form, 1));
  if (is_error(text)) return text;
  if (get_type(text) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "RegSwitch", str_value("type missmatch"));
  std::vector<clause> clauses;
  if (qn_sexp* bad = compile(rest_after(form, 1), clauses)) return bad;

  const l_char* codes = as_string(text)->text;
  std::vector<l_char> out;
  for (const l_char* at = codes; *at != 0;) {
    qn_sexp* mode_value = nullptr;
    const l_char* mode = nullptr;
    if (_eval_symbol(&mode_value, env, LIT("RegMode")) == 0) {
      mode = symbol_name(mode_value);
      if (mode == nullptr && get_type(mode_value) == SEXP_STRING) mode = as_string(mode_value)->text;
      if (mode == nullptr)
        return error_at(form, kErrTypeMismatch, "RegSwitch", str_value("type missmatch / symbol mode"));
    }
    const clause* winner = nullptr;
    int best = 0;
    for (const clause& c : clauses) {
      if (mode != nullptr && (c.mode == nullptr || l_strcmp(c.mode, mode) != 0)) continue;
      int shortest = -1, longest = -1;
      parse_dfa_str(&shortest, &longest, c.fa.get(), at, 0);
      if (longest > best) {
        best = longest;
        winner = &c;
      }
    }
    if (winner == nullptr) {
      out.push_back(*at++);
      continue;
    }
    GcScope scope("RegSwitch");
    qn_sexp* value = run_body(env, *winner, at, best);
    at += best;
    if (get_type(value) == SEXP_STRING) {
      const l_char* s = as_string(value)->text;
      out.insert(out.end(), s, s + l_strlen64(s));
    } else if (has_code(value, kErrBreak)) {
      qn_sexp* detail = as_error(value)->detail;
      if (is_error(detail)) return scope.keep(detail);
      if (get_type(detail) == SEXP_STRING) {
        const l_char* s = as_string(detail)->text;
        out.insert(out.end(), s, s + l_strlen64(s));
      }
      break;
    } else if (is_error(value)) {
      return scope.keep(value);
    }
  }
  return string_of(out);
}

void init_RegSwitch(qnisp_env* env) { register_native(env, "RegSwitch", &qn_RegSwitch, 0, nullptr, 2, 255); }
