// Making defined functions (kind 2) for Define, Lambda and DefineDefault.
//
// A parameter list is a list of symbols whose first element stands for
// the call's head, so (Arguments a b) takes exactly two arguments; a single
// symbol instead takes any number and receives the whole call form; a null
// list takes none, so every call of such a function fails by length.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

// What a maker gives: a function, an error value found among the
// parameters (to be returned as it is), or neither (a format error, which
// each builtin reports in its own words).
struct made_function {
  qn_sexp* function = nullptr;
  qn_sexp* error = nullptr;
  bool format_error() const { return function == nullptr && error == nullptr; }
};

// Whether parameters as written are of a kind a function can take: null,
// a list or a symbol.
bool parameters_kind_ok(qn_sexp* parameters);

// Normal order: arguments reach the body unevaluated; no bound environment.
made_function make_normal_function(qn_sexp* parameters, qn_sexp* body);

// Applicative order: `environment_form` is evaluated in `env`; null gives
// no bound environment, an environment value its environment, anything
// else (an error value too) a format error.
made_function make_applicative_function(qnisp_env* env, qn_sexp* environment_form, qn_sexp* parameters,
                                        qn_sexp* body);
