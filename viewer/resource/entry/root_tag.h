// Root tags: the tag that heads a resource's data document ("map",
// "coordinate", ...) runs its body in an environment where the type's tag
// builtins come first and the calling environment (where the current
// resource is bound) second.
#pragma once

#include "lang/values/env.h"

// Binds name in type_env to the root tag over tag_env.
void root_tag(qnisp_env* type_env, const char* name, qnisp_env* tag_env);
// The tag's behaviour; `bound` is the tag env. Evaluates the elements
// after the head in a new env over (tag env, calling env); an element that
// is itself an error value ends the walk and is the result; other error
// results are skipped; otherwise the last result.
qn_sexp* root_tag_func(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
                       std::intptr_t user_data);
