// Parse: the QN forms held in a string, read lazily as the result is
// walked.
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"
#include "host/stream.h"
#include "lang/reader/read.h"

QN_NATIVE(qn_Parse) {
  qn_sexp* text = item(form, 1);
  if (get_type(text) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "Parse", str_value("type missmatch"));
  const l_char* codes = as_string(text)->text;
  // The codes are taken as they are: the stream's code is the internal one.
  auto bytes = static_cast<std::int32_t>(l_strlen(codes) * sizeof(l_char));
  stream* input = s_open_string_read(codes, &int_cm, bytes, 1);
  if (input == nullptr) return error_at(form, kErrAccessStream, "Parse", str_value("access stream"));
  return init_parse(input, LIT("Parse"), LIT("Parse"));
}

void init_Parse(qnisp_env* env) { register_native(env, "Parse", &qn_Parse, 1, nullptr, 2, 2); }
