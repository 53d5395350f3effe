// Reverse: a new list of the elements in reverse order; an improper tail
// is dropped and a value that is not a list gives the empty list.
#include "builtins/list/registrars.h"
#include "builtins/registry/support.h"

QN_NATIVE(qn_Reverse) { return reverse(item(form, 1)); }

void init_Reverse(qnisp_env* env) { register_native(env, "Reverse", &qn_Reverse, 1, nullptr, 2, 2); }
