// DecodeURLString: percent-decoding into bytes of the standard encoding.
// "+" stays "+"; a "%" with fewer than two characters after it is taken
// literally, with what follows it.
#include "builtins/registry/support.h"
#include "builtins/string/text.h"
#include "builtins/url/registrars.h"

namespace {

// A hexadecimal digit's value; any other character counts as 0.
unsigned hex_value(l_char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

}  // namespace

QN_NATIVE(qn_DecodeURLString) {
  qn_sexp* text = item(form, 1);
  if (get_type(text) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "DecodeURLString", str_value("type missmatch"));
  std::vector<unsigned char> bytes;
  for (const l_char* p = as_string(text)->text; *p != 0; ++p) {
    if (*p == '%' && p[1] != 0 && p[2] != 0) {
      bytes.push_back(static_cast<unsigned char>(hex_value(p[1]) << 4 | hex_value(p[2])));
      p += 2;
    } else {
      bytes.push_back(static_cast<unsigned char>(*p & 0xFF));
    }
  }
  return string_of(decode_bytes(std_cm, bytes.data(), bytes.size()));
}

void init_DecodeURLString(qnisp_env* env) {
  register_native(env, "DecodeURLString", &qn_DecodeURLString, 1, nullptr, 2, 2);
}
