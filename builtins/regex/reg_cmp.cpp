// RegCmp: (whole shortest longest) of a text against the pattern of the
// head attribute rex: whole is the text's length when all of it matches,
// shortest and longest the lengths of the shortest and longest matching
// prefixes; -1 for each that does not exist.
#include "builtins/regex/automaton_handle.h"
#include "builtins/regex/registrars.h"
#include "builtins/registry/support.h"

QN_NATIVE(qn_RegCmp) {
  const l_char* pattern = get_sf_attribute(attributes, LIT("rex"));
  if (pattern == nullptr) return error_at(form, kErrInvalidParameter, "RegCmp", str_value("parameter error"));
  qn_sexp* text = item(form, 1);
  if (get_type(text) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "RegCmp", str_value("type missmatch"));
  automaton_handle fa(get_fa(pattern));
  if (fa == nullptr)
    return error_at(form, kErrInvalidParameter, "RegCmp", str_value("parameter error: regular expression"));
  int shortest = -1, longest = -1;
  int whole = parse_dfa_str(&shortest, &longest, fa.get(), as_string(text)->text, 0);
  GcScope scope("RegCmp");
  return scope.keep(List(get_integer(whole, nullptr), get_integer(shortest, nullptr), get_integer(longest, nullptr), kListEnd));
}

void init_RegCmp(qnisp_env* env) { register_native(env, "RegCmp", &qn_RegCmp, 1, nullptr, 2, 2); }
