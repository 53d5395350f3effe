// TypeOf and GetType: the name of a value's type as a string.
#include "builtins/types/type_of.h"

#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

// "list" for a pair, "null" for the empty list.
QN_NATIVE(qn_TypeOf) {
  qn_sexp* value = item(form, 1);
  int type = get_type(value);
  if (type == SEXP_ERROR) return value;
  return n_get_string(type_table[type]);
}

void register_type_name(qnisp_env* env, const char* name) { register_native(env, name, &qn_TypeOf, 1, nullptr, 2, 2); }

void init_GetType(qnisp_env* env) { register_type_name(env, "GetType"); }
