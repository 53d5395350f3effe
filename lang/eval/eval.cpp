// eval and the dispatch of a form on the value of its head.
#include "lang/eval/eval.h"

#include "lang/eval/eval_internal.h"
#include "lang/eval/eval_text.h"
#include "lang/heap/gc.h"
#include "platform/fiber.h"

break_hook break_check = nullptr;
cancel_probe eval_cancel_probe = nullptr;
std::uint32_t eval_attention = 0;

void eval_attend(std::uint32_t reason, bool on) {
  if (on)
    eval_attention |= reason;
  else
    eval_attention &= ~reason;
}

void set_eval_cancel_probe(cancel_probe probe) {
  eval_cancel_probe = probe;
  eval_attend(kAttendCancelProbe, probe != nullptr);
}

namespace {

// True when the running fiber's stack has less than the margin left. The
// stack grows down; the frame address of this call stands for its depth.
bool stack_nearly_used() {
  const char* low = platform::Fiber::current_stack_low();
  if (low == nullptr) return false;
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  return here < low + kEvalStackMargin;
}

qn_sexp* too_deep(qn_sexp* form) {
  return error_at(form, kErrEvalTooDeep, "eval", List(str_value("evaluation too deep"), form, kListEnd));
}

}  // namespace

qn_sexp* eval_stopped(qn_sexp* value) {
  if (eval_cancel_probe != nullptr && eval_cancel_probe()) {
    return error_at(value, kErrCancelled, "eval", List(str_value("execution is canceled"), value, kListEnd));
  }
  if ((eval_attention & kAttendBreakHook) != 0 && break_check != nullptr) {
    qn_sexp* stop = break_check(value);
    if (raw_type(stop) == SEXP_ERROR) return stop;
  }
  if (eval_budgets_active > 0) return eval_budget_spend(value);
  return nullptr;
}

qn_sexp* eval_depth_stop(qn_sexp* form) { return stack_nearly_used() ? too_deep(form) : nullptr; }

void eval_switch_point() {
  yield_if_running_long();
  gc_collect_if_grown();
}

qn_sexp* eval(qnisp_env* env, qn_sexp* value) {
  if (qn_sexp* stop = eval_stop(value)) return stop;
  switch (get_type(value)) {
    case SEXP_PAIR:
      if (stack_nearly_used()) return too_deep(value);
      return eval_pair(env, value);
    case SEXP_SYMBOL:
      return eval_symbol(env, value);
    default:
      return value;
  }
}

namespace {

// The head's attribute chain as the function receives it: the symbol's own
// chain, or a substituted copy when a value begins with "^".
qn_sexp* head_attributes(qn_sym_field** attributes, qnisp_env* env, qn_sexp* head) {
  *attributes = nullptr;
  if (get_type(head) != SEXP_SYMBOL) return nullptr;
  qn_sym_field* own = as_symbol(head)->fields;
  if (!chain_has_value_starting(own, '^')) {
    *attributes = own;
    return nullptr;
  }
  return get_sym_field(attributes, env, head);
}

// The function a head names. A symbol is only looked up, which makes no
// values worth a check point of their own; the caller roots the function it
// gets. Any other head is evaluated in a check point that hands its value
// to the caller's.
qn_sexp* evaluate_head(qnisp_env* env, qn_sexp* head) {
  if (raw_type(head) == SEXP_SYMBOL) return eval_leaf(env, head);
  GcScope scope("eval_p1");
  return scope.keep(eval(env, head));
}

bool is_undefined_symbol_error(qn_sexp* value) {
  return raw_type(value) == SEXP_ERROR && as_error(value)->code == kErrUndefinedSymbol;
}

}  // namespace

qn_sexp* eval_pair(qnisp_env* env, qn_sexp* form) {
  qn_sexp* head = as_pair(form)->car;
  qn_sym_field* attributes = nullptr;
  qn_sexp* failure = head_attributes(&attributes, env, head);
  if (failure != nullptr) return failure;

  return apply_head_value(env, form, evaluate_head(env, head), attributes);
}

qn_sexp* apply_head_value(qnisp_env* env, qn_sexp* form, qn_sexp* function, qn_sym_field* attributes) {
  qn_sexp* head = as_pair(form)->car;
  bool default_tried = false;
  for (;;) {
    switch (get_type(function)) {
      case SEXP_FUNCTION: {
        if (qn_binary_shortcut shortcut = binary_shortcut_for(as_function(function), form))
          return call_binary_shortcut(env, form, shortcut);
        GcScope scope("eval_p2");
        // A function found through a binding lives only as long as the
        // binding; the arguments may rebind it while it runs.
        gc_set(function, &gc_qz_sexp);
        return scope.keep(apply_function(env, form, function, attributes));
      }
      case SEXP_ENV:
        return run_env_block(env, form, function, attributes);
      case SEXP_ERROR: {
        // A head that names nothing goes to the default function of the
        // nearest environment that has one, with the form unchanged.
        qn_sexp* fallback = nullptr;
        if (!default_tried && is_undefined_symbol_error(function) && raw_type(head) == SEXP_SYMBOL &&
            _eval_default_symbol(&fallback, env) == 0) {
          default_tried = true;
          function = fallback;
          continue;
        }
        return function;
      }
      default:
        return error_at(head, kErrNotFunction, "eval", List(str_value("execute no function"), form, kListEnd));
    }
  }
}
