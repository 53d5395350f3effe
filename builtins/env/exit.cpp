// Exit and Test.
#include "builtins/env/exit_hook.h"
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"
#include "host/stream.h"

#include <cstdio>
#include <cstdlib>

namespace {

exit_prepare_hook g_exit_prepare = nullptr;

}  // namespace

void set_exit_prepare_hook(exit_prepare_hook hook) { g_exit_prepare = hook; }
exit_prepare_hook get_exit_prepare_hook() { return g_exit_prepare; }

// (Exit): the process ends with status 0 through the normal exit, which
// runs the exit handlers the application registered.
QN_NATIVE(qn_Exit) {
  if (g_exit_prepare != nullptr) g_exit_prepare();
  s_flush(s_stdout);
  s_flush(s_stderr);
  std::fflush(nullptr);
  std::exit(0);
}

// (Test): a fixed line on standard output, to check chained printing.
QN_NATIVE(qn_Test) {
  ss_printf("test for chained printing\n");
  return nullptr;
}

void init_Exit(qnisp_env* env) { register_native(env, "Exit", &qn_Exit, 1, nullptr, 1, 1); }
void init_Test(qnisp_env* env) { register_native(env, "Test", &qn_Test, 1, nullptr, 1, 1); }
