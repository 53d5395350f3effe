// The language core's builtins: definitions, binding blocks, functions,
// conditionals and loops, quoting, list construction, arithmetic,
// comparisons, bitwise and logical operators, and the system builtins
// save, shell, wait and lambda. init_qzlisp brings the language core up
// and registers them; the loop builtins While and For with their exits
// Break and Continue, and Append, have registrars of their own that the
// builtin library calls at its start-up.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

#include <cstdint>

// In order: the environment lock, the lexer lock and the parser, Env0 and
// Env1, then the 43 core builtins (Env0, and save, shell, wait and lambda
// in Env1). Once, at start-up; later calls change nothing.
void init_qzlisp();

// "Append" in the given environment (Env0 at start-up).
void init_Append(qnisp_env* env);
// "While" and "For" in the given environment (Env0), and the private loop
// environment holding "Break" and "Continue" that both run their parts in.
void init_While(qnisp_env* env);
extern qnisp_env* loop_env;

// Quoting for callers in other subsystems: `type` null or "normal" copies
// with substitution, "direct" returns the value itself; another text gives
// the "invalid type attribute" error.
qn_sexp* qz_quote_trace(qnisp_env* env, qn_sexp* value, const l_char* type);
// The substituting copy: ($ expression) is replaced by the expression's
// value and attribute values $name by the variable's text.
qn_sexp* quote_trace(qnisp_env* env, qn_sexp* value);

// Native functions, all with the primitive calling convention.
#define QN_NATIVE(name)                                                                     \
  qn_sexp* name([[maybe_unused]] qnisp_env* env, [[maybe_unused]] qn_sexp* form,                \
                [[maybe_unused]] qnisp_env* bound, [[maybe_unused]] qn_sym_field* attributes, \
                [[maybe_unused]] std::intptr_t user_data)

QN_NATIVE(qz_list);
QN_NATIVE(qz_div);
QN_NATIVE(qz_rem);
QN_NATIVE(qz_define);
QN_NATIVE(qz_while);
QN_NATIVE(qz_equ);
QN_NATIVE(qz_Neq);
QN_NATIVE(qz_leq);
QN_NATIVE(qz_lt);
QN_NATIVE(qz_geq);
QN_NATIVE(qz_gt);
QN_NATIVE(qz_add);
QN_NATIVE(qz_mul);
QN_NATIVE(qz_sub);
QN_NATIVE(qz_set);
QN_NATIVE(qz_quote_long);
QN_NATIVE(qz_if);
QN_NATIVE(qz_append);
QN_NATIVE(qz_cons);
QN_NATIVE(qz_let);
QN_NATIVE(qz_cdr);
QN_NATIVE(qz_car);
QN_NATIVE(qz_save);
QN_NATIVE(qz_shell);
QN_NATIVE(qz_wait);
QN_NATIVE(qz_lambda);
QN_NATIVE(qz_and);
QN_NATIVE(qz_or);
QN_NATIVE(qz_xor);
QN_NATIVE(qz_not);
QN_NATIVE(qz_And);
QN_NATIVE(qz_Or);
QN_NATIVE(qz_Xor);
QN_NATIVE(qz_Not);
QN_NATIVE(qn_Append);
QN_NATIVE(qn_While);
QN_NATIVE(qn_For);
QN_NATIVE(qn_Break);
QN_NATIVE(qn_Continue);
