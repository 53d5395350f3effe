// Cancellation and the break hook: both stop an evaluation with an error
// value at the next eval of the task.
#include "lang/eval/eval.h"
#include "lang/eval/eval_budget.h"
#include "lang/heap/gc.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

namespace {

using eval_test::in_task;
using eval_test::run;

int g_evals_before_cancel = 0;

bool cancel_after_some_evals() { return g_evals_before_cancel-- <= 0; }

// Restores the hooks however a test ends.
struct HookReset {
  ~HookReset() {
    set_eval_cancel_probe(nullptr);
    break_check = nullptr;
    eval_attend(kAttendBreakHook, false);
  }
};

TEST(EvalHooks, CancellationStopsAtTheNextEval) {
  ASSERT_TRUE(in_task([] {
    HookReset reset;
    g_evals_before_cancel = 0;
    set_eval_cancel_probe(&cancel_after_some_evals);
    EXPECT_EQ(run("(car 1)"), "%E(L1 \"eval\" 0x80011405 (\"execution is canceled\" (car 1)))");
  }));
}

TEST(EvalHooks, CancellationInsideALoopEndsIt) {
  ASSERT_TRUE(in_task([] {
    HookReset reset;
    g_evals_before_cancel = 1000;
    set_eval_cancel_probe(&cancel_after_some_evals);
    std::string printed = run("(While 1 (+ 1 2))");
    EXPECT_EQ(printed.rfind("%E(L1 \"eval\" 0x80011405 (\"execution is canceled\" ", 0), 0u) << printed;
  }));
}

qn_sexp* g_stop = nullptr;
qn_sexp* stop_on_symbols(qn_sexp* value) { return raw_type(value) == SEXP_SYMBOL ? g_stop : nullptr; }

TEST(EvalHooks, BreakHookErrorIsTheResult) {
  ASSERT_TRUE(in_task([] {
    HookReset reset;
    GcScope scope("break hook");
    g_stop = error_msg_at(nullptr, 0x80011406, "cancel", "stopped");
    break_check = &stop_on_symbols;
    eval_attend(kAttendBreakHook, true);
    // Numbers pass; the head symbol meets the hook.
    EXPECT_EQ(run("5 (+ 1 2)"), "5\n%E(L0 \"cancel\" 0x80011406 (\"stopped\"))");
  }));
}

int g_hook_calls = 0;
qn_sexp* count_calls(qn_sexp*) {
  ++g_hook_calls;
  return nullptr;
}

// The evaluator's steps look at one word: the hook is called for every
// value while its reason is set, and not at all while nothing is in force.
TEST(EvalHooks, TheBreakHookSeesEveryValueOnlyWhileItsReasonIsSet) {
  ASSERT_TRUE(in_task([] {
    HookReset reset;
    break_check = &count_calls;
    g_hook_calls = 0;
    ASSERT_EQ(eval_attention, 0u);
    EXPECT_EQ(run("(+ 1 (* 2 3))"), "7");
    EXPECT_EQ(g_hook_calls, 0);
    eval_attend(kAttendBreakHook, true);
    EXPECT_EQ(run("(+ 1 (* 2 3))"), "7");
    EXPECT_GE(g_hook_calls, 5);  // both forms, both heads' symbols and the numbers
    eval_attend(kAttendBreakHook, false);
    EXPECT_EQ(eval_attention, 0u);
  }));
}

// Each rare event keeps its own reason: a budget sets its bit while open,
// a cancel probe while installed, and ending one leaves the others.
TEST(EvalHooks, EachEventSetsAndClearsItsOwnReason) {
  ASSERT_TRUE(in_task([] {
    HookReset reset;
    ASSERT_EQ(eval_attention, 0u);
    {
      EvalBudget budget(1000);
      EXPECT_EQ(eval_attention, static_cast<std::uint32_t>(kAttendBudget));
      {
        EvalBudget inner(10);  // shares the outer: still one reason
        set_eval_cancel_probe(&cancel_after_some_evals);
        EXPECT_EQ(eval_attention, static_cast<std::uint32_t>(kAttendBudget | kAttendCancelProbe));
      }
      EXPECT_NE(eval_attention & kAttendBudget, 0u);
      set_eval_cancel_probe(nullptr);
      EXPECT_EQ(eval_attention, static_cast<std::uint32_t>(kAttendBudget));
    }
    EXPECT_EQ(eval_attention, 0u);
  }));
}

}  // namespace
