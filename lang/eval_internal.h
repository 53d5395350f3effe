// The steps of applying a form, shared by the evaluator's files.
#pragma once

#include "lang/env.h"
#include "lang/value.h"

// Applies a function value to a form: the length check, the argument
// evaluation and the call of a primitive or a lambda. `attributes` is the
// head's (substituted) attribute chain. The caller holds a check point.
qn_sexp* apply_function(qnisp_env* env, qn_sexp* form, qn_sexp* function, qn_sym_field* attributes);
// Runs the rest of the form as a block in the environment of the value
// `block`.
qn_sexp* run_env_block(qnisp_env* env, qn_sexp* form, qn_sexp* block, qn_sym_field* attributes);
// Binds every attribute name of the chain to a string of its value.
void bind_attributes(qnisp_env* env, const qn_sym_field* attributes);
