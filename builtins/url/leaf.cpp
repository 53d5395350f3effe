// Leaf: the rest of a path after its first n segments.
#include "builtins/registry/support.h"
#include "builtins/url/registrars.h"

QN_NATIVE(qn_Leaf) {
  qn_sexp* count = item(form, 1);
  qn_sexp* path = item(form, 2);
  // When both arguments are errors, the path's error is the one returned.
  if (is_error(path)) return path;
  if (is_error(count)) return count;
  std::int32_t n = 0;
  if (get_type(count) == SEXP_INTEGER)
    n = static_cast<std::int32_t>(as_integer(count)->value);
  else if (get_type(count) == SEXP_FLOATING)
    n = static_cast<std::int32_t>(as_floating(count)->value);
  else
    return error_at(form, kErrTypeMismatch, "Leaf", nullptr);
  if (get_type(path) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "Leaf", nullptr);
  if (n < 0) return get_string(nullptr);
  const l_char* p = as_string(path)->text;
  // With n = 1, "/a/b/c" loses its leading slash, then "a/", and gives "b/c". Only one leading
  // slash is dropped.
  if (*p == '/') ++p;
  for (std::int32_t i = 0; i < n; ++i) {
    while (*p != 0 && *p != '/') ++p;
    // The path ran out before n slashes: "a/b" with n = 2 ends here, while "a/b/" passes and gives
    // the empty text after its last slash.
    if (*p == 0) return get_string(nullptr);
    ++p;
  }
  return get_string(p);
}

void init_Leaf(qnisp_env* env) { register_native(env, "Leaf", &qn_Leaf, 1, nullptr, 3, 3); }
