// Cast's number parsers against the C library's: 10,000 generated texts
// (decimal, 0x, leading-0 octal, fractions and exponents, with units and
// blanks) must read as strtol(..., 0) and strtod read the same text, apart
// from Cast's own rules, each applied to the reference below:
//   1. blanks are dropped anywhere, not only in front;
//   2. a sign is not part of an integer: such a text reads as 0 with the
//      whole text as its unit;
//   3. an integer's number part is at most 15 characters; what follows is
//      the unit;
//   4. integers saturate to the signed 32-bit range;
//   5. floatings are read in single precision;
//   6. a floating's number part takes every digit and decimal point of the
//      run: a second decimal point ends the value but not the part, so the
//      unit begins after the run;
//   7. "0x" does not start a hexadecimal floating: the number ends at the x;
//   8. a floating's number part of only a sign or a point is 0, and the
//      unit begins after it.
#include "builtins/types/cast_number.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

std::u32string u32(const std::string& s) { return std::u32string(s.begin(), s.end()); }
std::string narrow(const std::u32string& s) { return std::string(s.begin(), s.end()); }

class TextMaker {
 public:
  explicit TextMaker(unsigned seed) : random_(seed) {}

  std::string make() {
    std::string number;
    switch (pick(6)) {
      case 0:
        number = digits("0123456789", 1 + pick(18));
        if (number.size() > 1 && number[0] == '0') number[0] = '1';
        break;
      case 1:
        number.push_back('0');
        number.push_back(pick(2) ? 'x' : 'X');
        number.append(digits("0123456789abcdefABCDEF", pick(15)));
        break;
      case 2:
        number.push_back('0');
        number.append(digits("01234567", pick(16)));
        break;
      case 3:
        number = digits("0123456789", pick(6)) + "." + digits("0123456789", pick(7));
        break;
      case 4:
        number = digits("0123456789", 1 + pick(5)) + (pick(2) ? "e" : "E") + (pick(3) == 0 ? "-" : pick(2) ? "+" : "") +
                 digits("0123456789", pick(3));
        break;
      default:
        number = digits("0123456789", 1 + pick(4)) + "." + digits("0123456789", pick(3)) + "." + digits("0123", pick(2));
        break;
    }
    if (pick(8) == 0) {
      std::string with_sign(1, pick(2) ? '-' : '+');
      with_sign.append(number);
      number.swap(with_sign);
    }
    static const char* const kUnits[] = {"", "", "", "kg", "m", "px", "em", "e", "x", "s^-1", "9"};
    std::string text = number + kUnits[pick(sizeof kUnits / sizeof kUnits[0])];
    // Blanks anywhere.
    std::string spaced;
    static const char kBlanks[] = {' ', '\t', '\r', '\n'};
    for (char c : text) {
      while (pick(10) == 0) spaced += kBlanks[pick(4)];
      spaced += c;
    }
    if (pick(4) == 0) spaced += ' ';
    return spaced;
  }

 private:
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }
  std::string digits(const char* set, unsigned count) {
    std::string s;
    std::size_t n = std::strlen(set);
    for (unsigned i = 0; i < count; ++i) s += set[pick(static_cast<unsigned>(n))];
    return s;
  }
  std::mt19937 random_;
};

std::string without_blanks(const std::string& text) {
  std::string s;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') s += c;
  return s;
}

struct reference_integer {
  std::int64_t value;
  std::string unit;
};

reference_integer expected_integer(const std::string& text) {
  std::string s = without_blanks(text);                               // rule 1
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) return {0, s};      // rule 2
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(s.c_str(), &end, 0);
  std::size_t taken = static_cast<std::size_t>(end - s.c_str());
  if (taken > 15) {                                                   // rule 3
    std::string part = s.substr(0, 15);
    value = std::strtoll(part.c_str(), &end, 0);
    taken = 15;
  }
  if (errno == ERANGE || value > INT_MAX) value = INT_MAX;            // rule 4
  return {value, s.substr(taken)};
}

struct reference_floating {
  double value;
  std::string unit;
};

reference_floating expected_floating(const std::string& text) {
  std::string s = without_blanks(text);  // rule 1
  std::size_t sign = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  std::string readable = s;
  if (s.size() > sign + 1 && s[sign] == '0' && (s[sign + 1] == 'x' || s[sign + 1] == 'X'))
    readable = s.substr(0, sign + 1);  // rule 7
  char* end = nullptr;
  double value = std::strtod(readable.c_str(), &end);
  std::size_t taken = static_cast<std::size_t>(end - readable.c_str());
  if (taken == 0) {
    // rule 8: nothing read; the part is the sign and the run of points.
    taken = sign;
    while (taken < s.size() && s[taken] == '.') ++taken;
    value = 0.0;
  }
  // rule 6: the run of digits and points goes on past a second point,
  // and an exponent after the run belongs to the part too.
  if (taken < s.size() && s[taken] == '.') {
    while (taken < s.size() && (std::isdigit(static_cast<unsigned char>(s[taken])) || s[taken] == '.')) ++taken;
    std::size_t exponent = taken;
    if (exponent < s.size() && (s[exponent] == 'e' || s[exponent] == 'E')) {
      ++exponent;
      if (exponent < s.size() && (s[exponent] == '+' || s[exponent] == '-')) ++exponent;
      if (exponent < s.size() && std::isdigit(static_cast<unsigned char>(s[exponent]))) {
        while (exponent < s.size() && std::isdigit(static_cast<unsigned char>(s[exponent]))) ++exponent;
        taken = exponent;
      }
    }
  }
  return {value, s.substr(taken)};
}

TEST(CastAgainstLibc, TenThousandTexts) {
  TextMaker maker(20261226);
  for (int i = 0; i < 10000; ++i) {
    std::string text = maker.make();
    SCOPED_TRACE("text: [" + text + "]");
    reference_integer want_i = expected_integer(text);
    parsed_integer got_i = parse_integer_text(u32(text), false);
    EXPECT_EQ(got_i.value, want_i.value);
    EXPECT_EQ(narrow(got_i.unit), want_i.unit);

    reference_floating want_f = expected_floating(text);
    parsed_floating got_f = parse_floating_text(u32(text), false);
    // rule 5: single precision, within one unit of its last place.
    auto as_float = static_cast<float>(want_f.value);
    if (std::isinf(as_float)) {
      EXPECT_TRUE(std::isinf(got_f.value));
    } else {
      float ulp = std::nextafter(std::fabs(as_float), INFINITY) - std::fabs(as_float);
      EXPECT_LE(std::fabs(got_f.value - static_cast<double>(as_float)), static_cast<double>(ulp));
    }
    EXPECT_EQ(narrow(got_f.unit), want_f.unit);
    if (HasFailure()) break;  // one text's report is enough to see the fault
  }
}

}  // namespace
