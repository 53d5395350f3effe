// Deep recursion in QN ends in an error value, never in a stack overflow:
// on a task's fiber stack and on the OS thread's own stack.
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "platform/fiber.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A recursion 100,000 calls deep (far beyond any stack), then a form that
// shows the evaluation goes on normally afterwards.
constexpr const char* kDeepProgram =
    "(define (down n) (if (&lt; n 1) 0 (+ 1 (down (- n 1)))))\n"
    "(down 100000)\n"
    "(down 20)\n";

// The deep call's result is the error, positioned at a form of the
// definition's line; the next datum evaluates as usual.
void expect_too_deep_then_normal(const std::string& printed) {
  std::size_t first_end = printed.find('\n');
  ASSERT_NE(first_end, std::string::npos) << printed;
  std::size_t second_end = printed.find('\n', first_end + 1);
  ASSERT_NE(second_end, std::string::npos) << printed;
  std::string deep = printed.substr(first_end + 1, second_end - first_end - 1);
  EXPECT_EQ(deep.rfind("%E(L1 \"eval\" 0x80030403 (\"evaluation too deep\" (", 0), 0u) << deep;
  EXPECT_EQ(printed.substr(second_end + 1), "20") << printed;
}

TEST(EvalDepth, StackLowOfATaskLiesBelowItsFrames) {
  ASSERT_TRUE(eval_test::in_task([] {
    const char* low = platform::Fiber::current_stack_low();
    ASSERT_NE(low, nullptr);
    auto* here = static_cast<const char*>(__builtin_frame_address(0));
    EXPECT_LT(low, here);
    EXPECT_LE(static_cast<std::size_t>(here - low), platform::Fiber::current().stack_size());
  }));
}

TEST(EvalDepth, DeepRecursionInATaskGivesAnErrorValue) {
  ASSERT_TRUE(eval_test::in_task([] { expect_too_deep_then_normal(eval_test::run(kDeepProgram)); }));
}

TEST(EvalDepth, DeepRecursionOnTheMainStackGivesAnErrorValue) {
  eval_test::start();
  ASSERT_EQ(&platform::Fiber::current(), &platform::Fiber::main_fiber());
  ASSERT_NE(platform::Fiber::current_stack_low(), nullptr);
  expect_too_deep_then_normal(eval_test::run(kDeepProgram));
}

}  // namespace
