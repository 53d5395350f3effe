// CutString: at most `length` characters of a string from index `start`.
#include "builtins/registry/support.h"
#include "builtins/string/registrars.h"
#include "builtins/string/text.h"

// Checks the argument types, then the range, and copies the part asked for; an error value carries
// the whole form beside its message.
QN_NATIVE(qn_CutString) {
  qn_sexp* string = item(form, 1);
  std::int64_t start = 0, length = 0;
  auto fail = [&](std::uint32_t code) {
    return error_at(form, code, "CutString", List(str_value("invalid argument in CutString"), form, kListEnd));
  };
  if (get_type(string) != SEXP_STRING || !integer_arg(item(form, 2), &start) || !integer_arg(item(form, 3), &length))
    return fail(kErrTypeMismatch);
  const l_char* text = as_string(string)->text;
  std::int64_t size = l_strlen64(text);
  // Tested before the range, so an empty string gives no error even with a negative start.
  if (size == 0) return get_string(nullptr);
  if (start < 0 || length < 0) return fail(kErrInvalidParameter);
  if (start >= size) return get_string(nullptr);
  // With size 5, start 3 and length 10 this copies min(10, 2) = 2 characters.
  return string_of(text + start, std::min(length, size - start));
}

void init_CutString(qnisp_env* env) { register_native(env, "CutString", &qn_CutString, 1, nullptr, 4, 4); }
