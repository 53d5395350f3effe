// For's own registrar. The loop is the language core's (qn_For), which
// init_While binds together with While and the loop environment; the
// library keeps For at its own place in the registration order.
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

void init_For(qnisp_env* env) {
  if (loop_env == nullptr) init_While(env);
  register_native(env, "For", &qn_For, 0, loop_env, 2, 255);
}
