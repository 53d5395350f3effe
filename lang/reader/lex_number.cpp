/*
 * Splits a token into a number and the unit that may follow it, and converts the number. Each scan
 * function finds where the number ends and whether it is floating; finish then has read_double or
 * read_integer convert that prefix and stores its end as unit_start. The converters parse the
 * prefix again by their own rules, so they may stop before the end that the scan found. No state
 * is kept between calls, and the unit is left in the text for the caller to copy.
 */
#include "lang/reader/lex_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

bool is_digit(l_char c) { return c >= '0' && c <= '9'; }
bool is_octal(l_char c) { return c >= '0' && c <= '7'; }
bool is_hex(l_char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_sign(l_char c) { return c == '+' || c == '-'; }

int digit_value(l_char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The length of an exponent starting at t[i]: e or E, an optional sign and
// at least one digit; 0 when there is none.
int exponent_length(const l_char* t, int i, int n) {
  // An "e" without digits belongs to the unit: in "12em" and "2e+" the result is 0, while "1e5"
  // gives 2.
  if (i >= n || (t[i] != 'e' && t[i] != 'E')) return 0;
  int j = i + 1;
  if (j < n && is_sign(t[j])) ++j;
  if (j >= n || !is_digit(t[j])) return 0;
  while (j < n && is_digit(t[j])) ++j;
  return j - i;
}

// What the C library's "%lf" reads from the start of the text: a sign,
// digits with at most one '.', and an exponent. Converted without the
// locale, so a decimal comma never creeps in.
double read_double(const l_char* t, int n) {
  int i = 0;
  bool negative = false;
  // std::from_chars takes no leading '+', so the sign is removed here and applied to the result at
  // the end.
  if (i < n && is_sign(t[i])) negative = t[i++] == '-';
  const int start = i;
  int digits = 0;
  int before_point = 0;
  bool point = false;
  for (; i < n; ++i) {
    if (is_digit(t[i])) {
      ++digits;
      if (!point) ++before_point;
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return 0.0;
  i += exponent_length(t, i, n);
  std::vector<char> bytes(static_cast<std::size_t>(i - start));
  // Only ASCII digits, '.', 'e', 'E' and signs got this far, so narrowing to char loses nothing.
  for (int k = start; k < i; ++k) bytes[static_cast<std::size_t>(k - start)] = static_cast<char>(t[k]);
  double value = 0.0;
  const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as the C library does.
    long exponent = 0;
    bool exponent_negative = false;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      if (bytes[k] != 'e' && bytes[k] != 'E') continue;
      std::size_t j = k + 1;
      if (j < bytes.size() && (bytes[j] == '+' || bytes[j] == '-')) exponent_negative = bytes[j++] == '-';
      // The bound keeps a very long exponent from overflowing: the last step starts below 100000
      // and ends at 999999 at most.
      for (; j < bytes.size() && exponent < 100000; ++j) exponent = exponent * 10 + (bytes[j] - '0');
      break;
    }
    if (exponent_negative) exponent = -exponent;
    value = exponent + before_point > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

// What "%lli" reads from the start of the text: a sign, then "0x" and
// hexadecimal digits, "0" and octal digits, or decimal digits; clamped to
// the 64-bit range as the C library clamps.
std::int64_t read_integer(const l_char* t, int n) {
  int i = 0;
  bool negative = false;
  if (i < n && is_sign(t[i])) negative = t[i++] == '-';
  int base = 10;
  if (i < n && t[i] == '0') {
    // The prefix counts only with a hexadecimal digit behind it. Otherwise the "0" is read as an
    // octal digit and the loop stops at the "x", giving 0.
    if (i + 2 < n && (t[i + 1] == 'x' || t[i + 1] == 'X') && is_hex(t[i + 2])) {
      base = 16;
      i += 2;
    } else {
      base = 8;
    }
  }
  // The magnitude of the lowest 64-bit integer is one more than the highest, so a negative number
  // gets a limit larger by one.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < n; ++i) {
    const l_char c = t[i];
    if (base == 16 ? !is_hex(c) : base == 8 ? !is_octal(c) : !is_digit(c)) break;
    const auto d = static_cast<std::uint64_t>(digit_value(c));
    // Tested before multiplying, so value never wraps. For a positive decimal at
    // 922337203685477580, a next digit 7 just fits, while 8 lowers the quotient to
    // 922337203685477579 and sets overflow.
    if (value > (limit - d) / static_cast<std::uint64_t>(base)) {
      overflow = true;
    } else {
      value = value * static_cast<std::uint64_t>(base) + d;
    }
  }
  if (overflow) value = limit;
  // The lowest integer has no positive counterpart in the signed type, so it is returned directly
  // instead of by negation.
  if (negative) return value == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

lex_number finish(const l_char* t, int number_end, bool floating) {
  lex_number r{};
  r.is_number = true;
  r.floating = floating;
  r.unit_start = number_end;
  if (floating) {
    r.real = read_double(t, number_end);
  } else {
    r.integer = read_integer(t, number_end);
  }
  return r;
}

}  // namespace

lex_number scan_sexp_number(const l_char* text, int length) {
  int i = 0;
  bool floating = false;
  // Signs and points are taken anywhere in the run, so it can be longer than what is converted:
  // "1-2" gives the integer 1 and no unit.
  while (i < length && (is_digit(text[i]) || is_sign(text[i]) || text[i] == '.')) {
    if (text[i] == '.') floating = true;
    ++i;
  }
  const int exponent = exponent_length(text, i, length);
  // An exponent makes the number floating even without a point: "1e5kg" is floating with its unit
  // at 3.
  if (exponent > 0) {
    floating = true;
    i += exponent;
  }
  return finish(text, i, floating);
}

lex_number scan_sexp_oct_hex(const l_char* text, int length) {
  int i = 0;
  if (i < length && is_sign(text[i])) ++i;
  if (i < length && text[i] == '0') ++i;
  // "0x1Fpx" gives 31 with the unit "px". Without a hexadecimal digit after it, the "x" begins the
  // unit, as in "0xg"; likewise "089" is 0 with the unit "89".
  if (i + 1 < length && (text[i] == 'x' || text[i] == 'X') && is_hex(text[i + 1])) {
    i += 1;
    while (i < length && is_hex(text[i])) ++i;
  } else {
    while (i < length && is_octal(text[i])) ++i;
  }
  return finish(text, i, false);
}

lex_number scan_xml_number(const l_char* text, int length) {
  int i = 0;
  if (i < length && is_sign(text[i])) ++i;
  // Here "0x" is consumed even when no hexadecimal digit follows, unlike in scan_sexp_oct_hex; the
  // value is then 0.
  if (i + 1 < length && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    i += 2;
    while (i < length && is_hex(text[i])) ++i;
    return finish(text, i, false);
  }
  bool point = false;
  for (; i < length; ++i) {
    if (is_digit(text[i])) continue;
    if (text[i] != '.') break;
    // A second point makes the whole text a word, as in "1.2.3"; one that comes after the unit has
    // begun is not looked at.
    if (point) {
      lex_number word{};
      word.is_number = false;
      return word;
    }
    point = true;
  }
  const int exponent = exponent_length(text, i, length);
  return finish(text, i + exponent, point || exponent > 0);
}

bool valid_xml_unit(const l_char* text, int length) {
  for (int i = 0; i < length; ++i) {
    switch (text[i]) {
      case '\'': case '(': case ')': case '<': case '>': case '[': case ']':
        return false;
      default:
        break;
    }
  }
  // An empty unit is valid, and a slash is refused only at the end: "m/s" passes, "m/" does not.
  return length == 0 || text[length - 1] != '/';
}
