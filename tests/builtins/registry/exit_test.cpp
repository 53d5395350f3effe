// Exit ends the process with status 0 after the interpreters' hook.
#include "builtins/env/exit_hook.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <cstdio>

#if defined(KELDAR_SANITIZE)
// The process Exit ends still holds its tasks' stacks and blocks, which the
// leak check would report at the exit this test is about.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

TEST(ExitDeathTest, EndsWithStatusZeroAfterTheHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        builtins_test::start();
        set_exit_prepare_hook([] { std::fprintf(stderr, "interpreters closed\n"); });
        eval_test::in_task([] { eval_test::run("(Exit)"); });
        std::fprintf(stderr, "still running\n");
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "interpreters closed");
}

}  // namespace
