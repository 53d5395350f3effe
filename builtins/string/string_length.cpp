// StringLength: the number of characters of a string.
#include "builtins/registry/support.h"
#include "builtins/string/registrars.h"

// Answers the number of codes before the terminating zero, not of bytes; an argument of another
// type gives an error value.
QN_NATIVE(qn_StringLength) {
  qn_sexp* string = item(form, 1);
  if (get_type(string) != SEXP_STRING)
    return error_msg_at(form, kErrTypeMismatch, "StringLength", "invalid string in StringLength argument");
  return get_integer(l_strlen64(as_string(string)->text), nullptr);
}

void init_StringLength(qnisp_env* env) { register_native(env, "StringLength", &qn_StringLength, 1, nullptr, 2, 2); }
