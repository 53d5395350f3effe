// Evaluation budgets: a bound on the steps a task may spend evaluating
// forms that came from outside (a server's data documents, its unit
// scripts, cached forms read back). Such a form may loop, or recurse wide
// below the depth guard, and would otherwise hold its task for ever.
//
// A budget belongs to the task that opened it: every value the evaluator
// looks at on that task spends one step, and once the steps are spent
// each further evaluation on the task gives kErrEvalBudget, so that the
// form unwinds at once. Budgets opened inside a budget of the same task
// share the outer one (an inner call cannot extend it). Other tasks are
// never charged.
#pragma once

#include "lang/values/value.h"

#include <cstdint>

constexpr std::uint32_t kErrEvalBudget = make_error_code(kErrGroupEval, 0x04, 0x05);

// Steps a data form may take: far above what the largest documents need
// (a form per point of a map's control points), and a few seconds of work.
constexpr std::int64_t kDataEvalSteps = 50'000'000;

class EvalBudget {
 public:
  explicit EvalBudget(std::int64_t steps = kDataEvalSteps);
  ~EvalBudget();
  EvalBudget(const EvalBudget&) = delete;
  EvalBudget& operator=(const EvalBudget&) = delete;
};

// Budgets open now on any task; the evaluator looks for the running task's
// only while this is above zero.
extern std::int32_t eval_budgets_active;

// Spends one step of the running task's budget: null, or the error value
// (positioned at the form) once the budget is spent. Tasks without a
// budget spend nothing.
qn_sexp* eval_budget_spend(const qn_sexp* form);
