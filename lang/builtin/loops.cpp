// The loops While and For and their exits Break and Continue. Both loops
// run their parts in a pair of the private loop environment (which binds
// Break and Continue) and the calling environment, so the exits are
// visible in the loop, also inside functions it calls, while definitions
// land in the caller's environment. The exits travel as error values that
// the innermost loop consumes.
#include "lang/builtin/support.h"

qnisp_env* loop_env = nullptr;

namespace {

qn_sexp* condition_error(qn_sexp* form, const char* builtin) {
  return error_at(form, kErrTypeMismatch, builtin, str_value("condition type missmatch"));
}

// One step of a loop in a check point of its own. Its value is kept in a
// slot, not handed to the caller's check point, so a long loop keeps only
// the values it still needs.
qn_sexp* evaluate_step(KeptSlot& slot, qnisp_env* env, qn_sexp* sub_form, const char* label) {
  GcScope scope(label);
  slot.set(eval(env, sub_form));
  return slot.get();
}

// How a pass of the forms ended.
enum class pass_end { done, broken, failed };

// Evaluates the forms in order, keeping the last value in `last`. A Break
// leaves its detail in `last` (broken); a Continue leaves its detail and
// skips the rest of the pass (done); another error is left there (failed).
pass_end run_pass(qnisp_env* loop, qn_sexp* forms, KeptSlot& last) {
  eval_switch_point();
  for (; get_type(forms) == SEXP_PAIR; forms = as_pair(forms)->cdr) {
    qn_sexp* value = evaluate_step(last, loop, as_pair(forms)->car, "ForExec");
    if (!is_error(value)) {
      continue;
    }
    switch (as_error(value)->code) {
      case kErrBreak:
        last.set(as_error(value)->detail);
        return pass_end::broken;
      case kErrContinue:
        last.set(as_error(value)->detail);
        return pass_end::done;
      default:
        return pass_end::failed;
    }
  }
  return pass_end::done;
}

// (For condition form ...): the condition is tested before each pass.
qn_sexp* for_condition(qnisp_env* loop, qn_sexp* form) {
  qn_sexp* condition_form = item(form, 1);
  qn_sexp* forms = as_pair(as_pair(form)->cdr)->cdr;
  KeptSlot last;
  KeptSlot condition_value;
  last.set(get_integer(0, nullptr));
  for (;;) {
    qn_sexp* condition = evaluate_step(condition_value, loop, condition_form, "For");
    if (is_error(condition)) return condition;
    int holds = truth(condition);
    if (holds < 0) return condition_error(form, "For");
    if (holds == 0) return last.get();
    if (run_pass(loop, forms, last) != pass_end::done) return last.get();
  }
}

// The counter's value after a pass: a list steps to its rest, a number
// down by one, keeping its unit.
qn_sexp* counter_step(qn_sexp* counter) {
  switch (get_type(counter)) {
    case SEXP_PAIR:
      return as_pair(counter)->cdr;
    case SEXP_INTEGER:
      return get_integer(as_integer(counter)->value - 1, as_integer(counter)->unit);
    default:
      return get_floating(as_floating(counter)->value - 1.0, as_floating(counter)->unit);
  }
}

// [For dec=NAME] form ...: counts NAME down; every item is a body form.
qn_sexp* for_counter(qnisp_env* loop, qn_sexp* form, const l_char* name) {
  if (starts_with(name, '^')) ++name;
  qn_sexp* counter_symbol = get_symbol(name);
  inherit(counter_symbol, form);  // an undefined counter is reported at the loop
  qn_sexp* forms = as_pair(form)->cdr;
  KeptSlot last;
  last.set(get_integer(0, nullptr));
  KeptSlot counter;
  for (;;) {
    qn_sexp* v = evaluate_step(counter, loop, counter_symbol, "For");
    bool go_on = true;
    switch (get_type(v)) {
      case SEXP_ERROR:
        return v;
      case SEXP_NULL:
        return last.get();
      case SEXP_PAIR:
        break;
      case SEXP_INTEGER:
        go_on = as_integer(v)->value > 0;
        break;
      case SEXP_FLOATING:
        go_on = as_floating(v)->value > 0.0;
        break;
      default:
        return condition_error(form, "For");
    }
    if (!go_on) return last.get();
    if (run_pass(loop, forms, last) != pass_end::done) return last.get();
    // From the value read before the pass: an assignment the body made is
    // overwritten.
    GcScope scope("For");
    // A counter the task may not change would never count down.
    if (set_op(loop, counter_symbol, counter_step(v)) == kEnvWriteRefused)
      return scope.keep(env_write_refusal(form, "For"));
  }
}

}  // namespace

QN_NATIVE(qn_While) {
  qnisp_env* loop = new_env_pair(bound, env);
  qn_sexp* condition_form = item(form, 1);
  qn_sexp* body_form = item(form, 2);
  KeptSlot body;
  KeptSlot condition_value;
  for (;;) {
    // Every turn is a switch point, as every pass of For is: a loop that
    // neither allocates nor calls lets the other tasks run and be killed.
    eval_switch_point();
    qn_sexp* value = evaluate_step(body, loop, body_form, "While1");
    if (has_code(value, kErrBreak)) return as_error(value)->detail;
    if (has_code(value, kErrContinue)) continue;
    if (is_error(value)) return value;
    // A comparison of plain numbers decides without making its 1 or 0,
    // which would be the round's garbage.
    int holds = 0;
    {
      GcScope scope("While2");
      qn_sexp* condition = nullptr;
      if (!eval_condition(loop, condition_form, &holds, &condition)) {
        condition_value.set(condition);
        if (is_error(condition)) return condition;
        holds = truth(condition);
      }
    }
    if (holds < 0) return condition_error(form, "While");
    if (holds == 0) return body.get();
  }
}

QN_NATIVE(qn_For) {
  qnisp_env* loop = new_env_pair(bound, env);
  const l_char* counter_name = get_sf_attribute(attributes, LIT("dec"));
  if (counter_name != nullptr) return for_counter(loop, form, counter_name);
  return for_condition(loop, form);
}

QN_NATIVE(qn_Break) { return error_at(form, kErrBreak, "Break", item(form, 1)); }

QN_NATIVE(qn_Continue) { return error_at(form, kErrContinue, "Continue", nullptr); }

void init_While(qnisp_env* env) {
  if (loop_env == nullptr) {
    loop_env = new_env(nullptr);
    register_native(loop_env, "Break", &qn_Break, 1, nullptr, 1, 2);
    register_native(loop_env, "Continue", &qn_Continue, 1, nullptr, 1, 1);
  }
  register_native(env, "While", &qn_While, 0, loop_env, 3, 3);
  register_native(env, "For", &qn_For, 0, loop_env, 2, 255);
}
