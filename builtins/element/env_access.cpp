// EA and SetEA: variables by computed name in a given environment (null:
// the calling one).
#include "builtins/element/names.h"
#include "builtins/element/registrars.h"
#include "builtins/registry/support.h"

namespace {

// The environment argument, or null for a value of another type.
qnisp_env* target_env(qnisp_env* env, qn_sexp* value) {
  if (get_type(value) == SEXP_NULL) return env;
  return env_of(value);
}

}  // namespace

QN_NATIVE(qn_EA) {
  qnisp_env* target = target_env(env, item(form, 1));
  LText name;
  if (target == nullptr || !name_of_value(item(form, 2), name)) return error_at(form, kErrTypeMismatch, "EA", nullptr);
  GcScope scope("EA");
  qn_sexp* value = eval(target, get_symbol(name.text()));
  if (is_error(value) && argument_count(form) == 3) return item(form, 3);
  return scope.keep(value);
}

QN_NATIVE(qn_SetEA) {
  qnisp_env* target = target_env(env, item(form, 1));
  LText name;
  if (target == nullptr || !name_of_value(item(form, 2), name)) return error_at(form, kErrTypeMismatch, "SetEA", nullptr);
  if (!set_env(target, name.text(), item(form, 3))) return env_write_refusal(form, "SetEA");
  return nullptr;
}

void init_EA(qnisp_env* env) { register_native(env, "EA", &qn_EA, 1, nullptr, 3, 4); }
void init_SetEA(qnisp_env* env) { register_native(env, "SetEA", &qn_SetEA, 1, nullptr, 4, 4); }
