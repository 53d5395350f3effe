// Form lengths are kept in a signed byte: a lambda takes at most 126
// parameters, and a longer parameter list is refused when the lambda is
// made instead of wrapping into a wrong count.
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using eval_test::in_task;
using eval_test::run;

// (define (f p1 ... pN) pN) (f 1 ... N): the call's result, or the
// definition's error.
std::string define_and_call(int parameters) {
  std::string names, arguments;
  for (int i = 1; i <= parameters; ++i) {
    names.append(" p").append(std::to_string(i));
    arguments.append(" ").append(std::to_string(i));
  }
  return run("(define (f" + names + ") p" + std::to_string(parameters) + ") (f" + arguments + ")");
}

TEST(LambdaLength, ParameterCounts) {
  ASSERT_TRUE(in_task([] {
    EXPECT_EQ(define_and_call(125), "^f\n125");
    EXPECT_EQ(define_and_call(126), "^f\n126");
    const std::string refused = "%E(L1 \"lambda\" 0x80030503 (\"too many parameters in lambda\" ";
    for (int count : {127, 128, 300}) {
      std::string printed = define_and_call(count);
      EXPECT_EQ(printed.rfind(refused + std::to_string(count) + " \"maximum\" 126))", 0), 0u) << printed.substr(0, 120);
    }
    // A lambda made directly is refused the same way.
    std::string names;
    for (int i = 0; i < 200; ++i) names.append(" x").append(std::to_string(i));
    EXPECT_EQ(run("(lambda (" + names + ") 1)"),
              "%E(L1 \"lambda\" 0x80030503 (\"too many parameters in lambda\" 200 \"maximum\" 126))");
  }));
}

}  // namespace
