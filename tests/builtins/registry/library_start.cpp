/*
 * Brings up the builtin library on the first call of start and does nothing on later calls, so
 * tests can call it in whatever order they run.
 */
#include "tests/builtins/registry/library_start.h"

#include "builtins/registry/registration.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

namespace builtins_test {

namespace {

char kProg[] = "prog";
char kX[] = "x";
char kMarker[] = "/";
char kA[] = "a";
char kB[] = "b";
char* kArgv[] = {kProg, kX, kMarker, kA, kB, nullptr};

}  // namespace

void start() {
  static bool started = false;
  if (started) return;
  started = true;
  ASSERT_TRUE(eval_test::in_task([] { init_function(Env0, Env1, 5, kArgv); }));
}

}  // namespace builtins_test
