// Conditions that are only tested: a comparison of two plain numbers
// decides without making the 1 or 0 it would return. Everything else, and
// every step eval takes before the comparison (the checks of the form and
// of its head, the evaluation of the head and the arguments), is done as
// eval does it.
#include "lang/eval/eval.h"
#include "lang/eval/eval_internal.h"

bool eval_condition(qnisp_env* env, qn_sexp* form, int* truth, qn_sexp** value) {
  if (raw_type(form) != SEXP_PAIR) {
    *value = eval(env, form);
    return false;
  }
  qn_sexp* stop = eval_stop(form);
  if (stop == nullptr) stop = eval_depth_stop(form);
  if (stop != nullptr) {
    *value = stop;
    return false;
  }
  qn_sexp* head = as_pair(form)->car;
  if (raw_type(head) != SEXP_SYMBOL || as_symbol(head)->fields != nullptr) {
    *value = eval_pair(env, form);
    return false;
  }
  qn_sexp* function = eval_leaf(env, head);
  if (get_type(function) == SEXP_FUNCTION) {
    qn_function* f = as_function(function);
    if (qn_binary_shortcut shortcut = binary_shortcut_for(f, form)) {
      qn_sexp* values[2];
      if (qn_sexp* failure = evaluate_two(env, form, values)) {
        *value = failure;
        return false;
      }
      if (qn_test_shortcut test = test_shortcut_of(f)) {
        int decided = test(values[0], values[1]);
        if (decided >= 0) {
          *truth = decided;
          return true;
        }
      }
      *value = shortcut(env, values[0], values[1]);
      return false;
    }
  }
  *value = apply_head_value(env, form, function, nullptr);
  return false;
}
