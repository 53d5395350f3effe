// DeleteDefine and MoveDefine: removing a binding, and moving one from
// one environment to another.
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

// (DeleteDefine name): name evaluates to a symbol whose nearest binding
// goes; an unbound name is no error.
QN_NATIVE(qn_DeleteDefine) {
  qn_sexp* name = item(form, 1);
  if (get_type(name) != SEXP_SYMBOL) return error_at(form, kErrTypeMismatch, "DeleteDefine", nullptr);
  if (!del_env(env, as_symbol(name)->name)) return env_write_refusal(form, "DeleteDefine");
  return name;
}

// (MoveDefine name from to): every check passes before anything changes.
QN_NATIVE(qn_MoveDefine) {
  qn_sexp* name = item(form, 1);
  if (is_error(name)) return name;
  if (get_type(name) != SEXP_SYMBOL) return error_at(form, kErrTypeMismatch, "MoveDefine", nullptr);
  qnisp_env* ends[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    qn_sexp* value = eval_kept(env, item(form, 2 + i));
    if (is_error(value)) return value;
    if (get_type(value) != SEXP_ENV) return error_at(form, kErrTypeMismatch, "MoveDefine", nullptr);
    ends[i] = as_env_value(value)->env;
  }
  qnisp_env* source = ends[0];
  qnisp_env* target = ends[1];
  if (target->kind != ENV_TABLE)
    return error_at(form, kErrInvalidParameter, "MoveDefine", str_value("invalid environment"));
  qn_sexp* value = eval_kept(source, name);
  if (is_error(value)) return value;
  // Both ends are checked before either changes: a refused move neither
  // removes nor binds.
  if (!env_writable(first_table(target))) return env_write_refusal(form, "MoveDefine");
  if (!del_env(source, as_symbol(name)->name)) return env_write_refusal(form, "MoveDefine");
  if (!set_env(target, as_symbol(name)->name, value)) return env_write_refusal(form, "MoveDefine");
  return name;
}

void init_DeleteDefine(qnisp_env* env) { register_native(env, "DeleteDefine", &qn_DeleteDefine, 1, nullptr, 2, 2); }
void init_MoveDefine(qnisp_env* env) { register_native(env, "MoveDefine", &qn_MoveDefine, 0, nullptr, 4, 4); }
