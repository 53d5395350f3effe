// Prefix: a file name's extension, from its last "." to the end; empty
// when a "/" or the beginning comes before any ".".
#include "builtins/registry/support.h"
#include "builtins/url/registrars.h"

QN_NATIVE(qn_Prefix) {
  qn_sexp* name = item(form, 1);
  if (is_error(name)) return name;
  if (get_type(name) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "Prefix", nullptr);
  const l_char* text = as_string(name)->text;
  for (std::int64_t i = l_strlen64(text) - 1; i >= 0; --i) {
    if (text[i] == '/') break;
    if (text[i] == '.') return get_string(text + i);
  }
  return get_string(nullptr);
}

void init_Prefix(qnisp_env* env) { register_native(env, "Prefix", &qn_Prefix, 1, nullptr, 2, 2); }
