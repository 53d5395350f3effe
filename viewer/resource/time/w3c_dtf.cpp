// The W3C date and time format, reduced to its date forms YYYY, YYYY-MM and
// YYYY-MM-DD. The text is rewritten so that every "-" after the year's
// sign separates parts, and the parts are then read as decimal integers.
#include "viewer/resource/time/qz_time.h"

#include <string>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One decimal integer from *p on (blanks skipped, an optional sign right
// before the digits). Its value modulo 2^64 gives exact low bits however
// long the digits run; `magnitude` keeps the size for the year. False
// when no number starts there; *p is then left where it was.
struct part {
  std::uint64_t low_bits;
  double magnitude;
};
bool read_part(const char** p, part* out) {
  const char* s = *p;
  while (is_space(*s)) ++s;
  bool negative = false;
  if (*s == '-' || *s == '+') {
    negative = *s == '-';
    ++s;
  }
  if (!is_digit(*s)) return false;
  std::uint64_t bits = 0;
  double magnitude = 0;
  for (; is_digit(*s); ++s) {
    bits = bits * 10 + static_cast<std::uint64_t>(*s - '0');
    magnitude = magnitude * 10 + (*s - '0');
  }
  out->low_bits = negative ? 0 - bits : bits;
  out->magnitude = negative ? -magnitude : magnitude;
  *p = s;
  return true;
}

}  // namespace

int w3c_dtf_to_qz_time(qz_time* time, const char* text) {
  if (text == nullptr || text[0] == 0) return -1;
  std::string copy(text);
  std::size_t start = 0;
  while (start < copy.size() && is_blank(copy[start])) ++start;
  // A minus right after the blanks is the year's sign, not a separator.
  std::size_t scan = start;
  if (scan < copy.size() && copy[scan] == '-') ++scan;
  int separators = 0;
  bool digit = false;
  for (; scan < copy.size(); ++scan) {
    char c = copy[scan];
    if (c == '-') {
      copy[scan] = ' ';
      ++separators;
    } else if (c == '*') {
      // "2004-*": the starred part and what follows are not given.
      if (separators > 0) --separators;
      break;
    } else if (is_digit(c)) {
      digit = true;
    }
  }
  if (!digit) return -1;

  // Parts that do not start with a number, and every part after one,
  // stay unset (the year at 0.0).
  invalid_qz_time(time);
  const char* p = copy.c_str() + start;
  int wanted = separators == 0 ? 1 : separators == 1 ? 2 : 3;
  part year{}, month{}, day{};
  if (!read_part(&p, &year)) return 0;
  time->year = static_cast<float>(year.magnitude);
  if (wanted < 2 || !read_part(&p, &month)) return 0;
  time->month = static_cast<std::uint8_t>(month.low_bits & 0xFF);
  if (wanted < 3 || !read_part(&p, &day)) return 0;
  time->day = static_cast<std::uint8_t>(day.low_bits & 0xFF);
  return 0;
}
