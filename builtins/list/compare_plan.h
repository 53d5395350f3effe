// Compare functions that Sort runs without the evaluator.
//
// Most compare functions handed to Sort are a lambda of two parameters
// whose body picks a number by comparing them:
//   (Lambda () (Arguments a b) (If (< a b) (Then -1) (Else 1)))
// Run through the evaluator, each call builds a form, a frame for the
// parameters and the comparison's value, and the collector then sweeps
// millions of them. A plan is such a body taken apart once, when the sort
// starts: If forms with exactly a Then and an Else clause of one form
// each, conditions that are a comparison builtin (one with a test
// shortcut) of parameters and literal numbers or strings, and integer
// literals as results. Running it reads the two values and allocates
// nothing. Names are resolved as the evaluator would resolve them at that
// moment (the parameters first, then the calling environment), and a plan
// is made only when If is the builtin If; whatever else the body holds
// leaves the function to the evaluator. A compare function that is itself
// the builtin - (or +) has a plan too: the difference of two plain
// integers, made without the value.
#pragma once

#include "lang/eval/eval_shortcut.h"
#include "lang/values/env.h"
#include "lang/values/value.h"

#include <cstdint>
#include <optional>
#include <vector>

class compare_plan {
 public:
  // The plan of the function called from env, or none.
  static std::optional<compare_plan> make(qnisp_env* env, qn_sexp* function);

  // The integer the function gives for (a, b), or nothing when only the
  // evaluator can tell (a comparison of values with units, of mixed or
  // other types): the caller then calls the function.
  std::optional<std::int64_t> run(qn_sexp* a, qn_sexp* b) const;

 private:
  struct operand {
    int parameter;     // 0 or 1, or -1 for the literal
    qn_sexp* literal;  // a number or string of the body (kept by the function)
  };
  struct node {
    bool is_result;
    std::int64_t result;
    qn_test_shortcut test;
    operand left, right;
    int then_node, else_node;
  };

  int take(qnisp_env* env, qn_sexp* form);

  // A primitive compare function with an integer shortcut (- and +): its
  // value for two plain integers, the body plan unused.
  qn_integer_shortcut primitive_ = nullptr;
  bool take_operand(qn_sexp* value, operand* out) const;

  std::vector<node> nodes_;
  const l_char* parameters_[2] = {nullptr, nullptr};
};
