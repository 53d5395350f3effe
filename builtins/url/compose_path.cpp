// ComposePath: a relative path resolved against a base path.
#include "builtins/registry/support.h"
#include "builtins/url/registrars.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"

QN_NATIVE(qn_ComposePath) {
  qn_sexp* base = item(form, 1);
  qn_sexp* relative = item(form, 2);
  // An argument that is an error value also ends here, as a type mismatch.
  if (get_type(base) != SEXP_STRING || get_type(relative) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "ComposePath", nullptr);
  l_char* path = compose_path(as_string(base)->text, as_string(relative)->text);
  if (path == nullptr) return error_at(form, kErrInvalidParameter, "ComposePath", str_value("invalid path argments"));
  qn_sexp* result = get_string(path);
  // The path belongs to this function and is released only after get_string has read it.
  d_f_ree(path);
  return result;
}

// The form length of 3 counts the builtin's name and its two arguments.
void init_ComposePath(qnisp_env* env) { register_native(env, "ComposePath", &qn_ComposePath, 1, nullptr, 3, 3); }
