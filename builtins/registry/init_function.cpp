// init_function: the library's one start-up.
#include "builtins/registry/registration.h"

#include "builtins/registry/shell_args.h"
#include "lang/heap/gc.h"

namespace {

bool g_library_up = false;

}  // namespace

void init_function(qnisp_env* env0, qnisp_env* env1, int argc, char** argv) {
  if (g_library_up) return;
  // Set before the work starts, so a nested call made by a registrar returns at once.
  g_library_up = true;
  GcScope scope("init_function");
  init_sh_arg(argc, argv);
  init_symbols(env0, env1);
  // Rows run by their position in the table; the order field is not read here.
  for (int i = 0; i < kBuiltinRegistrationCount; ++i) {
    const builtin_registration& row = kBuiltinRegistrations[i];
    row.registrar(row.home == builtin_home::env1 ? env1 : env0);
  }
}
