// SetChar: a string of the one character of a code.
#include "builtins/registry/support.h"
#include "builtins/string/registrars.h"
#include "builtins/string/text.h"

// Makes a zero-terminated text of one code from the low 32 bits of the integer; code 0 is itself
// the terminator, so it gives an empty string.
QN_NATIVE(qn_SetChar) {
  std::int64_t code = 0;
  if (!integer_arg(item(form, 1), &code))
    return error_msg_at(form, kErrTypeMismatch, "SetChar", "index error in SetChar argument");
  const l_char text[2] = {static_cast<l_char>(static_cast<std::uint32_t>(code)), 0};
  return get_string(text);
}

void init_SetChar(qnisp_env* env) { register_native(env, "SetChar", &qn_SetChar, 1, nullptr, 2, 2); }
