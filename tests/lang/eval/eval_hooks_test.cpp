// Cancellation and the break hook: both stop an evaluation with an error
// value at the next eval of the task.
#include "lang/eval/eval.h"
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
    eval_cancel_probe = nullptr;
    break_check = nullptr;
  }
};

TEST(EvalHooks, CancellationStopsAtTheNextEval) {
  ASSERT_TRUE(in_task([] {
    HookReset reset;
    g_evals_before_cancel = 0;
    eval_cancel_probe = &cancel_after_some_evals;
    EXPECT_EQ(run("(car 1)"), "%E(L1 \"eval\" 0x80011405 (\"execution is canceled\" (car 1)))");
  }));
}

TEST(EvalHooks, CancellationInsideALoopEndsIt) {
  ASSERT_TRUE(in_task([] {
    HookReset reset;
    g_evals_before_cancel = 1000;
    eval_cancel_probe = &cancel_after_some_evals;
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
    // Numbers pass; the head symbol meets the hook.
    EXPECT_EQ(run("5 (+ 1 2)"), "5\n%E(L0 \"cancel\" 0x80011406 (\"stopped\"))");
  }));
}

}  // namespace
