/*
 * Splits a text into a leading number and the unit name behind it. Both parsers first pass the
 * text through discard_space, then move an end index over the number part, convert what lies
 * before it and return the rest as the unit. They keep no state and report no failure: text
 * without a number gives 0 and is itself the unit.
 */
#include "builtins/types/cast_number.h"

#include <cstdlib>
#include <limits>

namespace {

bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; }
bool is_decimal(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_octal(char32_t c) { return c >= U'0' && c <= U'7'; }
bool is_hex(char32_t c) { return is_decimal(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'); }

// Expects a character that is_hex accepts; any other would give a meaningless value.
int digit_value(char32_t c) {
  if (is_decimal(c)) return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  return static_cast<int>(c - U'A') + 10;
}

constexpr std::size_t kIntegerPartLimit = 15;

}  // namespace

std::u32string discard_space(const std::u32string& text, bool zero_ignore) {
  std::u32string kept;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (is_blank(c)) continue;
    // In "007" both zeros go, since each has a digit behind it. The zero of "0" or "0x1f" stays,
    // and so does that of "0 7", because the next character in the given text is a blank.
    if (zero_ignore && kept.empty() && c == U'0' && i + 1 < text.size() && is_decimal(text[i + 1])) continue;
    kept += c;
  }
  return kept;
}

parsed_integer parse_integer_text(const std::u32string& text, bool zero_ignore) {
  std::u32string s = discard_space(text, zero_ignore);
  int base = 10;
  std::size_t digits_from = 0;
  // The prefix counts only with a hexadecimal digit behind it. "0xg" falls to the octal case and
  // gives 0 with unit "xg".
  if (s.size() >= 2 && s[0] == U'0' && (s[1] == U'x' || s[1] == U'X') && s.size() >= 3 && is_hex(s[2])) {
    base = 16;
    digits_from = 2;
  } else if (!s.empty() && s[0] == U'0') {
    base = 8;
    digits_from = 1;  // the leading 0 is counted and reads as a digit anyway
  }
  auto is_digit = [base](char32_t c) { return base == 16 ? is_hex(c) : base == 8 ? is_octal(c) : is_decimal(c); };
  // The index counts from the start of the text, so after "0x" at most 13 digits are read; further
  // digits fall into the unit.
  std::size_t end = digits_from;
  while (end < s.size() && end < kIntegerPartLimit && is_digit(s[end])) ++end;
  if (base == 8) end = std::max<std::size_t>(end, 1);
  // At most 15 characters: at most 52 bits, which 64 bits hold exactly.
  std::int64_t value = 0;
  for (std::size_t i = digits_from; i < end; ++i) value = value * base + digit_value(s[i]);
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // Only the upper end needs a check, since no sign is read: "4294967296" gives 2147483647, while
  // "-5" gives 0 with unit "-5".
  if (value > kMax) value = kMax;
  return parsed_integer{value, s.substr(end)};
}

parsed_floating parse_floating_text(const std::u32string& text, bool zero_ignore) {
  std::u32string s = discard_space(text, zero_ignore);
  std::size_t end = 0;
  if (end < s.size() && (s[end] == U'+' || s[end] == U'-')) ++end;
  while (end < s.size() && (is_decimal(s[end]) || s[end] == U'.')) ++end;
  if (end < s.size() && (s[end] == U'e' || s[end] == U'E')) {
    // The exponent is tried on a separate index and taken only when a digit follows, so "2em"
    // stays 2 with unit "em" while "2e3m" is 2000 with unit "m".
    std::size_t exponent = end + 1;
    if (exponent < s.size() && (s[exponent] == U'+' || s[exponent] == U'-')) ++exponent;
    if (exponent < s.size() && is_decimal(s[exponent])) {
      while (exponent < s.size() && is_decimal(s[exponent])) ++exponent;
      end = exponent;
    }
  }
  // The part is plain ASCII: sign, digits, points and the exponent letter.
  std::string part;
  for (std::size_t i = 0; i < end; ++i) part += static_cast<char>(s[i]);
  // The read stops at a second decimal point: the rest of the part is
  // dropped.
  char* stop = nullptr;
  float value = part.empty() ? 0.0f : std::strtof(part.c_str(), &stop);
  if (stop == part.c_str()) value = 0.0f;
  return parsed_floating{static_cast<double>(value), s.substr(end)};
}
