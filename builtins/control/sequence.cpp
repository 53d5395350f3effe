// Sequence: forms evaluated in a chosen environment, without a scope of
// their own (with Env0 as the environment, Define forms define there).
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

QN_NATIVE(qn_Sequence) {
  qn_sexp* chosen = eval_kept(env, item(form, 1));
  if (is_error(chosen)) return chosen;
  qnisp_env* target = env;
  if (get_type(chosen) == SEXP_ENV) {
    target = as_env_value(chosen)->env;
  } else if (get_type(chosen) != SEXP_NULL) {
    return error_at(form, kErrTypeMismatch, "Sequence", str_value("type missmatch"));
  }
  // Each form's value is handed to the caller's check point, which closes
  // when the Sequence returns: it holds at most one value per form (a form
  // has at most 255 items), and no box is made per call, which a loop
  // whose body is a Sequence would make every round.
  qn_sexp* last = nullptr;
  for (qn_sexp* forms = rest_after(form, 1); get_type(forms) == SEXP_PAIR; forms = as_pair(forms)->cdr) {
    GcScope scope("Sequence");
    last = scope.keep(eval(target, as_pair(forms)->car));
    if (is_error(last)) break;
  }
  return last;
}

void init_Sequence(qnisp_env* env) { register_native(env, "Sequence", &qn_Sequence, 0, nullptr, 2, 255); }
