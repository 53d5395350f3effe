// Trunc: a string without a given suffix, or a copy when it does not end
// with it.
#include "builtins/registry/support.h"
#include "builtins/string/registrars.h"
#include "builtins/string/text.h"

QN_NATIVE(qn_Trunc) {
  qn_sexp* string = item(form, 1);
  qn_sexp* suffix = item(form, 2);
  if (is_error(string)) return string;
  if (is_error(suffix)) return suffix;
  if (get_type(string) != SEXP_STRING || get_type(suffix) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "Trunc", nullptr);
  const l_char* text = as_string(string)->text;
  const l_char* tail = as_string(suffix)->text;
  std::int64_t size = l_strlen64(text), tail_size = l_strlen64(tail);
  if (tail_size <= size && l_strcmp(text + (size - tail_size), tail) == 0) return string_of(text, size - tail_size);
  return get_string(text);
}

void init_Trunc(qnisp_env* env) { register_native(env, "Trunc", &qn_Trunc, 1, nullptr, 3, 3); }
