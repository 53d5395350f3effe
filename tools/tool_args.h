// Checked numbers on the tools' command lines: the whole text must be the
// number, within the range the option allows, so that a mistyped argument
// is an error with a message instead of a zero taken silently.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

// An integer (decimal, or 0x hexadecimal when `any_base`) in [low, high].
inline bool parse_integer_argument(const char* text, std::int64_t low, std::int64_t high, std::int64_t* value,
                                   bool any_base = false) {
  if (text == nullptr || *text == 0) return false;
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(text, &end, any_base ? 0 : 10);
  if (errno != 0 || end == text || *end != 0) return false;
  if (n < low || n > high) return false;
  *value = n;
  return true;
}

// A finite decimal number in [low, high].
inline bool parse_number_argument(const char* text, double low, double high, double* value) {
  if (text == nullptr || *text == 0) return false;
  errno = 0;
  char* end = nullptr;
  double n = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != 0 || !std::isfinite(n)) return false;
  if (n < low || n > high) return false;
  *value = n;
  return true;
}
