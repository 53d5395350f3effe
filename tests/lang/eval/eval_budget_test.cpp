// Evaluation budgets: a task's forms stop with the budget error once their
// steps are spent, whatever loops they run; nested budgets share the
// outer; tasks without one are never charged, before, during or after.
#include "lang/eval/eval_budget.h"
#include "runtime/scheduler/task.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using eval_test::in_task;
using eval_test::run;

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

const char kSpent[] = "%E(L1 \"eval\" 0x80030405 (\"evaluation budget spent\"";

TEST(EvalBudget, EndlessFormsStopWithTheBudgetError) {
  ASSERT_TRUE(in_task([] {
    const char* endless[] = {
        "(While 1 1)",
        "(While 1 (+ 1 2))",
        // a loop whose every round calls a function
        "(define (g) (+ 1 2)) (While 1 (g))",
    };
    for (const char* text : endless) {
      EvalBudget budget(100000);
      std::string printed = run(text);
      EXPECT_NE(printed.find(kSpent), std::string::npos) << text << " gave " << printed;
    }
    EXPECT_EQ(eval_budgets_active, 0);
  }));
}

TEST(EvalBudget, FormsWithinTheBudgetRunAsWithout) {
  ASSERT_TRUE(in_task([] {
    const std::string text = "(define n 0) (While (&lt; n 1000) (set n (+ n 1))) ^n";
    const std::string unbounded = run(text);
    EvalBudget budget(1000000);
    EXPECT_EQ(run(text), unbounded);
    EXPECT_EQ(unbounded.substr(unbounded.rfind('\n') + 1), "1000");
  }));
}

TEST(EvalBudget, AnInnerBudgetCannotExtendTheOuterOne) {
  ASSERT_TRUE(in_task([] {
    EvalBudget outer(1000);
    {
      EvalBudget inner(100000000);
      EXPECT_TRUE(starts_with(run("(While 1 1)"), kSpent));
    }
    // still spent after the inner one closed
    EXPECT_TRUE(starts_with(run("1"), kSpent));
  }));
  ASSERT_TRUE(in_task([] { EXPECT_EQ(run("(+ 1 2)"), "3"); }));
}

TEST(EvalBudget, OtherTasksAreNotCharged) {
  ASSERT_TRUE(in_task([] {
    static std::string other_result;
    static bool other_done = false;
    EvalBudget budget(10);
    EXPECT_TRUE(starts_with(run("(While 1 1)"), kSpent));
    // a task started while this one's budget is spent evaluates freely
    create_task(
        [](void*) {
          other_result = run("(define n 0) (While (&lt; n 100) (set n (+ n 1))) ^n");
          other_done = true;
        },
        nullptr, 3, "budget-free task");
    for (int i = 0; i < 100 && !other_done; ++i) sleep_sec(0);
    ASSERT_TRUE(other_done);
    EXPECT_EQ(other_result.substr(other_result.rfind('\n') + 1), "100");
  }));
}

}  // namespace
