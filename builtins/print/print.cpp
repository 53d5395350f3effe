// Print: a value's compact text as a string.
#include "builtins/print/print_text.h"
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

QN_NATIVE(qn_Print) { return print_text(item(form, 1)); }

void init_Print(qnisp_env* env) { register_native(env, "Print", &qn_Print, 1, nullptr, 2, 2); }
