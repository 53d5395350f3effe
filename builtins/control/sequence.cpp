// Sequence: forms evaluated in a chosen environment, without a scope of
// their own (with Env0 as the environment, Define forms define there).
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

namespace {

// Forms whose values may all be held until the Sequence returns.
constexpr int kHeldForms = 16;

// Whether the forms are read to their end (the spine is only looked at,
// never read further) and are at most kHeldForms.
bool few_forms_read(qn_sexp* forms) {
  int count = 0;
  for (qn_sexp* cell = forms;; cell = as_pair(cell)->cdr) {
    int type = raw_type(cell);
    if (type == SEXP_DELAY) return false;
    if (type != SEXP_PAIR) return true;
    if (++count > kHeldForms) return false;
  }
}

}  // namespace

QN_NATIVE(qn_Sequence) {
  qn_sexp* chosen = eval_kept(env, item(form, 1));
  if (is_error(chosen)) return chosen;
  qnisp_env* target = env;
  if (get_type(chosen) == SEXP_ENV) {
    target = as_env_value(chosen)->env;
  } else if (get_type(chosen) != SEXP_NULL) {
    return error_at(form, kErrTypeMismatch, "Sequence", str_value("type missmatch"));
  }
  qn_sexp* forms = rest_after(form, 1);
  if (few_forms_read(forms)) {
    // Each form's value is handed to the caller's check point, which
    // closes when the Sequence returns: no box is made per call, which a
    // loop whose body is a Sequence would make every round.
    qn_sexp* last = nullptr;
    for (; get_type(forms) == SEXP_PAIR; forms = as_pair(forms)->cdr) {
      GcScope scope("Sequence");
      last = scope.keep(eval(target, as_pair(forms)->car));
      if (is_error(last)) break;
    }
    return last;
  }
  // A long or still unread run of forms keeps only the last value.
  KeptSlot last;
  for (; get_type(forms) == SEXP_PAIR; forms = as_pair(forms)->cdr) {
    GcScope scope("Sequence");
    last.set(eval(target, as_pair(forms)->car));
    if (is_error(last.get())) break;
  }
  return last.get();
}

void init_Sequence(qnisp_env* env) { register_native(env, "Sequence", &qn_Sequence, 0, nullptr, 2, 255); }
