// ListLength: the number of elements of a proper list, -1 for anything
// else (an improper list, another value, an error value).
#include "builtins/list/registrars.h"
#include "builtins/registry/support.h"

QN_NATIVE(qn_ListLength) {
  qn_sexp* value = item(form, 1);
  if (is_error(value)) return get_integer(-1, nullptr);
  return get_integer(list_length(value), nullptr);
}

void init_ListLength(qnisp_env* env) { register_native(env, "ListLength", &qn_ListLength, 1, nullptr, 2, 2); }
