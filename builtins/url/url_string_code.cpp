// URLStringCode: a text percent-encoded for URLs. The text is taken as
// bytes of the standard encoding; controls, bytes from 0x80 on and the
// seven characters space # % * / : ? become %XX, every other byte stays.
#include "builtins/registry/support.h"
#include "builtins/string/text.h"
#include "builtins/url/registrars.h"

#include <cstring>

namespace {

bool escaped(unsigned char byte) { return byte < 0x20 || byte >= 0x80 || std::strchr(" #%*/:?", byte) != nullptr; }

}  // namespace

QN_NATIVE(qn_URLStringCode) {
  qn_sexp* text = item(form, 1);
  if (get_type(text) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "URLStringCode", str_value("type missmatch"));
  static const char kHex[] = "0123456789ABCDEF";
  std::vector<l_char> out;
  for (unsigned char byte : encode_text(std_cm, as_string(text)->text)) {
    if (!escaped(byte)) {
      out.push_back(byte);
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  }
  return string_of(out);
}

void init_URLStringCode(qnisp_env* env) { register_native(env, "URLStringCode", &qn_URLStringCode, 1, nullptr, 2, 2); }
