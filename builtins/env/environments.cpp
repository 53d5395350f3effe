// Environments as values: new tables and pairs, the calling environment,
// and the parent link read and replaced.
#include "builtins/env/parent_link.h"
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

// (NewEnvironment parent): a table under parent (null: none).
QN_NATIVE(qn_NewEnvironment) {
  qn_sexp* parent = item(form, 1);
  int type = get_type(parent);
  if (type != SEXP_NULL && type != SEXP_ENV)
    return error_at(form, kErrTypeMismatch, "NewEnvironment", List(str_value("NewEnvironment argument"), kListEnd));
  return get_env(new_env(env_of(parent)));
}

QN_NATIVE(qn_NewEnvPair) {
  qn_sexp* left = item(form, 1);
  qn_sexp* right = item(form, 2);
  if (get_type(left) != SEXP_ENV || get_type(right) != SEXP_ENV)
    return error_at(form, kErrTypeMismatch, "NewEnvPair", nullptr);
  return get_env(new_env_pair(env_of(left), env_of(right)));
}

QN_NATIVE(qn_CurrentEnvironment) { return get_env(env); }

// (GetParentEnvironment environment): null when the link is empty.
QN_NATIVE(qn_GetParentEnvironment) {
  qn_sexp* value = item(form, 1);
  if (get_type(value) != SEXP_ENV)
    return error_at(form, kErrTypeMismatch, "GetParentEnvironment",
                    List(str_value("GetParentEnvironment argument"), kListEnd));
  qnisp_env* parent = parent_link(env_of(value));
  return parent != nullptr ? get_env(parent) : nullptr;
}

// (SetParentEnvironment environment parent). A parent through which the
// environment itself would be reached again is refused: every look-up
// passing through it would go round for ever.
QN_NATIVE(qn_SetParentEnvironment) {
  qn_sexp* value = item(form, 1);
  qn_sexp* parent = item(form, 2);
  int parent_type = get_type(parent);
  if (get_type(value) != SEXP_ENV || (parent_type != SEXP_NULL && parent_type != SEXP_ENV))
    return error_at(form, kErrTypeMismatch, "SetParentEnvironment",
                    List(str_value("SetParentEnvironment argument"), kListEnd));
  qnisp_env* target = env_of(value);
  qnisp_env* new_parent = env_of(parent);
  if (new_parent != nullptr && reaches(new_parent, target))
    return error_at(form, kErrInvalidParameter, "SetParentEnvironment",
                    List(str_value("parent environment makes a cycle"), kListEnd));
  // A task serving a peer changes only links of its own environments, and
  // only where the link now leads to one of its own too: a link into the
  // process's environments (its connection table's, above all) stays.
  qnisp_env* old_parent = parent_link(target);
  if (!env_writable(target) || (old_parent != nullptr && !env_writable(old_parent)))
    return env_write_refusal(form, "SetParentEnvironment");
  set_parent_link(target, new_parent);
  return nullptr;
}

void init_NewEnvironment(qnisp_env* env) {
  register_native(env, "NewEnvironment", &qn_NewEnvironment, 1, nullptr, 2, 2);
}
void init_NewEnvPair(qnisp_env* env) { register_native(env, "NewEnvPair", &qn_NewEnvPair, 1, nullptr, 3, 3); }
void init_CurrentEnvironment(qnisp_env* env) {
  register_native(env, "CurrentEnvironment", &qn_CurrentEnvironment, 1, nullptr, 1, 1);
}
void init_GetParentEnvironment(qnisp_env* env) {
  register_native(env, "GetParentEnvironment", &qn_GetParentEnvironment, 1, nullptr, 2, 2);
}
void init_SetParentEnvironment(qnisp_env* env) {
  register_native(env, "SetParentEnvironment", &qn_SetParentEnvironment, 1, nullptr, 3, 3);
}
