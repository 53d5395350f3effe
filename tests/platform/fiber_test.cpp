/*
 * Switches between fibers and checks that stacks, registers and return addresses survive. An entry
 * function gets its state through a void pointer and hands control on explicitly, by switch_to
 * while it has more to do or by exit_to at its end. Everything runs in turn on one thread, so the
 * shared traces and counters need no locks.
 */
#include "platform/fiber.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct PingPong {
  platform::Fiber* other = nullptr;
  std::vector<std::string>* trace = nullptr;
  int rounds = 0;
};

// Adds one line per round and gives control back to the main fiber; the next switch continues
// after that call, with i intact. It leaves through exit_to and does not return.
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
  // Three rounds need four switches: the fourth resumes the fiber after its last switch_to, so
  // that it can leave the loop and add "fiber done".
  for (int i = 0; i < 4; ++i) {
    trace.push_back("main " + std::to_string(i));
    platform::Fiber::switch_to(fiber);
  }
  std::vector<std::string> expected = {"main 0", "fiber 0", "main 1", "fiber 1", "main 2",
                                       "fiber 2", "main 3", "fiber done"};
  EXPECT_EQ(trace, expected);
  EXPECT_EQ(&platform::Fiber::current(), &platform::Fiber::main_fiber());
}

// Uses at least 1 KiB of stack per level. The volatile array, read again after the call, keeps the
// compiler from dropping the frame or turning the recursion into a loop.
void recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth > 0) recurse(depth - 1);
  (void)frame[0];
}

void overflow_entry(void*) {
  // 2^20 levels of 1 KiB come to 1 GiB, far beyond the 64 KiB stack of the death test.
  recurse(1 << 20);
  platform::Fiber::exit_to(platform::Fiber::main_fiber());
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(FiberDeathTest, StackOverflowIsReportedByTaskName) {
  // The threadsafe style runs the statement in a freshly started copy of the test program, not in
  // a bare fork of this one.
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
  // The fiber is never switched to, so overflow_entry does not run; only the size matters.
  platform::Fiber fiber(&overflow_entry, nullptr, 1000);
  EXPECT_GE(fiber.stack_size(), 1000u);
  EXPECT_EQ(fiber.stack_size() % 4096, 0u);
}

// Three fibers switch among themselves from different call depths, each
// keeping integers and doubles live across every switch and returning up
// its chain after each one: a switch that lost a register or a return
// address shows here as a wrong sum or a crash.
struct Juggler {
  platform::Fiber* next = nullptr;
  int id = 0;
  int rounds = 0;
  double sum = 0;
  long checks = 0;
  bool done = false;
};

// Makes depth + 1 switches, one at each level on the way back up, with the locals computed before
// and used after. For id 0, depth 1 and carried 0 the lower level gives 1.5 + 1 = 2.5 and this one
// 0 + 1 + 0.25 + 18 = 19.25, together 21.75.
double juggle_at_depth(Juggler* j, int depth, double carried) {
  volatile double scale = 1.5 + j->id;
  double a = carried * scale, b = carried + depth, c = depth * 0.25;
  long x = depth * 7 + j->id, y = depth * 11, z = j->id * 13;
  if (depth > 0) {
    double below = juggle_at_depth(j, depth - 1, carried + 1);
    platform::Fiber::switch_to(*j->next);
    return a + b + c + below + static_cast<double>(x + y + z);
  }
  platform::Fiber::switch_to(*j->next);
  return a + b + c + static_cast<double>(x + y + z);
}

// What juggle_at_depth returns, without switching.
double expected_at_depth(int id, int depth, double carried) {
  double scale = 1.5 + id;
  double value = carried * scale + (carried + depth) + depth * 0.25 + static_cast<double>(depth * 7 + id + depth * 11 + id * 13);
  return depth > 0 ? value + expected_at_depth(id, depth - 1, carried + 1) : value;
}

void juggler_entry(void* argument) {
  auto* j = static_cast<Juggler*>(argument);
  for (int round = 0; round < j->rounds; ++round) {
    const int depth = (round + j->id) % 5;
    const double got = juggle_at_depth(j, depth, round);
    // Exact equality works because all the terms are small multiples of 0.25 or 0.5, which doubles
    // hold without rounding in any order of adding.
    if (got == expected_at_depth(j->id, depth, round)) ++j->checks;
    j->sum += got;
  }
  j->done = true;
  // A finished fiber stays in the ring and passes control on; otherwise the fibers after it would
  // never run again.
  for (;;) platform::Fiber::switch_to(*j->next);
}

TEST(Fiber, RegistersAndReturnsSurviveSwitchesAtAnyDepth) {
  Juggler jugglers[3];
  std::vector<std::unique_ptr<platform::Fiber>> fibers;
  for (int i = 0; i < 3; ++i) {
    jugglers[i].id = i;
    // Different round counts make the fibers finish at different times, so the ring also runs with
    // some of them done.
    jugglers[i].rounds = 200 + i;
    fibers.push_back(std::make_unique<platform::Fiber>(&juggler_entry, &jugglers[i]));
  }
  // The ring ends at the main fiber, which restarts it until all are done.
  jugglers[0].next = fibers[1].get();
  jugglers[1].next = fibers[2].get();
  jugglers[2].next = &platform::Fiber::main_fiber();
  double live = 3.25;
  long guard = 0;
  // The guard ends the loop if a fiber never finishes, and the checks below then fail instead of
  // the test hanging.
  while (!(jugglers[0].done && jugglers[1].done && jugglers[2].done) && guard++ < 100000) {
    platform::Fiber::switch_to(*fibers[0]);
    live = live * 1.0 + 0.0;
  }
  EXPECT_EQ(live, 3.25);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(jugglers[i].done) << i;
    EXPECT_EQ(jugglers[i].checks, jugglers[i].rounds) << i;
  }
}

}  // namespace
