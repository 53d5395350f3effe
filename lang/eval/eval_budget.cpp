/*
 * Limits how many evaluation steps a task may take while its EvalBudget lives. The constructor
 * opens a record for the running task, eval_stopped charges steps to it through eval_budget_spend,
 * and the destructor must run on that same task to close it.
 */
#include "lang/eval/eval_budget.h"

#include "lang/eval/eval.h"
#include "lang/eval/eval_text.h"
#include "runtime/scheduler/lthread.h"

#include <vector>

std::int32_t eval_budgets_active = 0;

namespace {

struct task_budget {
  LThread* task;
  std::int64_t remaining;
  int depth;  // budgets of this task open inside the first
};

// One record per task with an open budget; few tasks evaluate data at once.
std::vector<task_budget>& budgets() {
  static std::vector<task_budget> records;
  return records;
}

task_budget* budget_of(LThread* task) {
  for (task_budget& b : budgets())
    if (b.task == task) return &b;
  return nullptr;
}

}  // namespace

EvalBudget::EvalBudget(std::int64_t steps) {
  LThread* task = LThread::GetCurrentThread();
  if (task_budget* open = budget_of(task)) {
    // The inner steps are ignored: 500 opened inside 100 still draws on the 100.
    ++open->depth;
    return;
  }
  budgets().push_back(task_budget{task, steps, 0});
  ++eval_budgets_active;
  eval_attend(kAttendBudget, true);
}

EvalBudget::~EvalBudget() {
  LThread* task = LThread::GetCurrentThread();
  std::vector<task_budget>& records = budgets();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].task != task) continue;
    if (records[i].depth > 0) {
      --records[i].depth;
      return;
    }
    // Record order means nothing, so the last one fills the gap.
    records[i] = records.back();
    records.pop_back();
    --eval_budgets_active;
    eval_attend(kAttendBudget, eval_budgets_active > 0);
    return;
  }
}

qn_sexp* eval_budget_spend(const qn_sexp* form) {
  task_budget* b = budget_of(LThread::GetCurrentThread());
  if (b == nullptr) return nullptr;
  // With 2 steps, two calls pass and the third fails, as do later ones until the outermost budget
  // closes.
  if (b->remaining > 0) {
    --b->remaining;
    return nullptr;
  }
  return error_at(form, kErrEvalBudget, "eval", List(str_value("evaluation budget spent"), kListEnd));
}
