#include "platform/fiber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PingPong {
  platform::Fiber* other = nullptr;
  std::vector<std::string>* trace = nullptr;
  int rounds = 0;
};

void ping_entry(void* argument) {
  auto* p = static_cast<PingPong*>(argument);
  for (int i = 0; i < p->rounds; ++i) {
    p->trace->push_back("fiber " + std::to_string(i));
    platform::Fiber::switch_to(platform::Fiber::main_fiber());
  }
  p->trace->push_back("fiber done");
  platform::Fiber::exit_to(platform::Fiber::main_fiber());
}

TEST(Fiber, SwitchesBackAndForthKeepingEachStack) {
  std::vector<std::string> trace;
  PingPong state{nullptr, &trace, 3};
  platform::Fiber fiber(&ping_entry, &state);
  for (int i = 0; i < 4; ++i) {
    trace.push_back("main " + std::to_string(i));
    platform::Fiber::switch_to(fiber);
  }
  std::vector<std::string> expected = {"main 0", "fiber 0", "main 1", "fiber 1", "main 2",
                                       "fiber 2", "main 3", "fiber done"};
  EXPECT_EQ(trace, expected);
  EXPECT_EQ(&platform::Fiber::current(), &platform::Fiber::main_fiber());
}

void recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth > 0) recurse(depth - 1);
  (void)frame[0];
}

void overflow_entry(void*) {
  recurse(1 << 20);
  platform::Fiber::exit_to(platform::Fiber::main_fiber());
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(FiberDeathTest, StackOverflowIsReportedByTaskName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        platform::install_stack_overflow_reporter();
        platform::Fiber fiber(&overflow_entry, nullptr, 64 * 1024);
        fiber.set_label("runaway_task");
        platform::Fiber::switch_to(fiber);
      },
      "STACK OVERFLOW \\*\\*\\*\\*\ntask: runaway_task");
}
#endif

TEST(Fiber, StackSizeIsRoundedToPages) {
  platform::Fiber fiber(&overflow_entry, nullptr, 1000);
  EXPECT_GE(fiber.stack_size(), 1000u);
  EXPECT_EQ(fiber.stack_size() % 4096, 0u);
}

}  // namespace
