// The symbols Env0 and Env1: Env1 is bound in Env1 itself, so an
// environment below Env0 but not below Env1 does not see it.
#include "builtins/registry/registration.h"

#include "builtins/registry/support.h"

void init_symbols(qnisp_env* env0, qnisp_env* env1) {
  GcScope scope("init_symbols");
  set_env(env0, LIT("Env0"), get_env(env0));
  set_env(env1, LIT("Env1"), get_env(env1));
}
