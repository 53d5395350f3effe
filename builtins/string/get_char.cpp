// GetChar: the code of the character at an index, unsigned; the index of
// the terminating 0 gives 0.
#include "builtins/registry/support.h"
#include "builtins/string/registrars.h"
#include "builtins/string/text.h"

QN_NATIVE(qn_GetChar) {
  qn_sexp* string = item(form, 1);
  std::int64_t index = 0;
  if (get_type(string) != SEXP_STRING || !integer_arg(item(form, 2), &index))
    return error_msg_at(form, kErrTypeMismatch, "GetChar", "index error in GetChar argument");
  const l_char* text = as_string(string)->text;
  std::int32_t at = static_cast<std::int32_t>(index);
  if (at < 0 || at > l_strlen64(text))
    return error_msg_at(form, kErrInvalidParameter, "GetChar", "index error in GetChar argument");
  return get_integer(static_cast<std::uint32_t>(text[at]), nullptr);
}

void init_GetChar(qnisp_env* env) { register_native(env, "GetChar", &qn_GetChar, 1, nullptr, 3, 3); }
