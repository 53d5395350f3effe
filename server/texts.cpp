/*
 * Converts between the language's values and UTF-8 byte strings, and builds the error values that
 * the builtins return, using the same conversion for their detail text.
 */
#include "server/texts.h"

#include "host/stream.h"
#include "lang/printer/print.h"
#include "runtime/charcode/code_manager.h"

std::string utf8_text(const l_char* text) {
  if (text == nullptr) return std::string();
  const char* bytes = n_string(&utf8_cm, text);
  return bytes != nullptr ? std::string(bytes) : std::string();
}

// On a value of another type, out keeps what it held.
bool string_value_text(qn_sexp* value, std::string* out) {
  if (get_type(value) != SEXP_STRING) return false;
  *out = utf8_text(as_string(value)->text);
  return true;
}

qn_sexp* utf8_string(const std::string& text) { return get_string(_l_string_1(&utf8_cm, text.c_str())); }

std::string printed_form(qn_sexp* value) {
  stream* out = s_open_string_write(&utf8_cm);
  if (out == nullptr) return std::string();
  print_sexp(out, value, 0);
  const char* text = s_get_string(out);
  // Copied before the close, since the pointer comes from the stream.
  std::string result = text != nullptr ? text : "";
  s_close(out);
  return result;
}

qn_sexp* server_error(const qn_sexp* where, std::uint32_t code, const char* function_name, const char* message,
                      const std::string& text) {
  // An empty text is left out, so the detail then has one element instead of two.
  qn_sexp* detail = text.empty() ? List(n_get_string(message), kListEnd)
                                 : List(n_get_string(message), utf8_string(text), kListEnd);
  return error_at(where, code, function_name, detail);
}
