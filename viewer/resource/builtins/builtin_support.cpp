/*
 * Helpers for resource builtins that look up attributes by name, compare l_char text with
 * literals, parse numbers from it through an ASCII copy, and wrap detail items into an error.
 */
#include "viewer/resource/builtins/builtin_support.h"

#include <cstdlib>
#include <vector>

namespace resource_builtins {

const l_char* attribute(qn_sym_field* attributes, const char* name) {
  for (qn_sym_field* f = attributes; f != nullptr; f = f->next)
    if (text_equals(f->name, name)) return f->value;
  return nullptr;
}

bool text_equals(const l_char* text, const char* literal) {
  if (text == nullptr) return false;
  // A text shorter than the literal fails here too, since its terminator differs from the next
  // literal character.
  for (; *literal != 0; ++text, ++literal)
    if (*text != static_cast<unsigned char>(*literal)) return false;
  return *text == 0;
}

std::string ascii(const l_char* text) {
  std::string out;
  if (text != nullptr)
    for (; *text != 0; ++text) out += (*text > 0 && *text < 128) ? static_cast<char>(*text) : '?';
  return out;
}

std::int64_t read_i(const l_char* text, bool* ok) {
  std::string s = ascii(text);
  char* end = nullptr;
  // Base 0 lets the prefix choose: 0x10 reads as 16, 010 as 8. Trailing text is ignored, so 12px
  // gives 12 with ok true.
  long long value = std::strtoll(s.c_str(), &end, 0);
  *ok = text != nullptr && end != s.c_str();
  return value;
}

std::uint32_t read_x(const l_char* text, bool* ok) {
  std::string s = ascii(text);
  char* end = nullptr;
  // The prefix is optional in base 16: 10 and 0x10 both read as 16.
  unsigned long value = std::strtoul(s.c_str(), &end, 16);
  *ok = text != nullptr && end != s.c_str();
  return static_cast<std::uint32_t>(value);
}

qn_sexp* detail_error(const qn_sexp* where, std::uint32_t code, const char* function_name,
                      std::initializer_list<qn_sexp*> detail) {
  std::vector<qn_sexp*> items(detail);
  return error_at(where, code, function_name, list_of(items.data(), static_cast<int>(items.size())));
}

}  // namespace resource_builtins
