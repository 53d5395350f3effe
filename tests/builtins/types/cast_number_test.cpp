// The number parsers of Cast on their own: blanks, prefixes, the 15
// character limit, saturation and units.
#include "builtins/types/cast_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Feeds literal tables of texts to the integer and floating parsers and compares both the value
// and the leftover unit exactly, then checks the blank remover alone. Texts are widened and units
// narrowed one byte to one character, so the rows must stay ASCII. Each row's text goes into the
// failure trace, because all rows of a table share the same checks.
std::u32string u32(const std::string& s) { return std::u32string(s.begin(), s.end()); }
std::string narrow(const std::u32string& s) { return std::string(s.begin(), s.end()); }

struct integer_case {
  const char* text;
  // True makes zeros in front of a digit drop out before the base is chosen, so "010" reads as 10
  // instead of octal 8.
  bool zero_ignore;
  std::int64_t value;
  // What is left after the number part, with blanks already removed; a text without a readable
  // integer, such as "kg" or "-5", comes back whole.
  const char* unit;
};

TEST(CastNumber, Integers) {
  const integer_case cases[] = {
      {" 1 2 3 ", false, 123, ""},
      {"010", false, 8, ""},
      {"010", true, 10, ""},
      {"007", true, 7, ""},
      {"0 7", true, 7, ""},  // the 0 is followed by a blank, not a digit: octal 07
      {"0", true, 0, ""},
      {"0x1fpx", false, 31, "px"},
      {"0X1F", false, 31, ""},
      {"0x", false, 0, "x"},
      {"0xg", false, 0, "xg"},
      {"09", false, 0, "9"},
      {"12 kg", false, 12, "kg"},
      {"-5", false, 0, "-5"},
      {"+5", false, 0, "+5"},
      {"", false, 0, ""},
      {"kg", false, 0, "kg"},
      {"2147483647", false, 2147483647, ""},
      {"2147483648", false, 2147483647, ""},            // saturates instead of wrapping
      {"99999999999", false, 2147483647, ""},           // 11 digits
      {"999999999999999", false, 2147483647, ""},       // 15 digits
      {"1234567890123456", false, 2147483647, "6"},     // the 16th digit is left over
      {"0xFFFFFFFFFFFFF", false, 2147483647, ""},       // 15 characters with the prefix
      {"0xFFFFFFFFFFFFFF", false, 2147483647, "F"},
      {"0777777777777777", false, 2147483647, "7"},
      {"\t1\r\n2", false, 12, ""},
  };
  for (const integer_case& c : cases) {
    SCOPED_TRACE(c.text);
    parsed_integer p = parse_integer_text(u32(c.text), c.zero_ignore);
    EXPECT_EQ(p.value, c.value);
    EXPECT_EQ(narrow(p.unit), c.unit);
  }
}

struct floating_case {
  const char* text;
  double value;
  const char* unit;
};

TEST(CastNumber, Floatings) {
  const floating_case cases[] = {
      {"2.5e3m", 2500.0, "m"},
      {"-1.5", -1.5, ""},
      {"+.5", 0.5, ""},
      {"1.2.3m", static_cast<double>(1.2f), "m"},
      {"5em", 5.0, "em"},
      {"5e+", 5.0, "e+"},
      {"1E-2 s", static_cast<double>(0.01f), "s"},
      {"0.1", static_cast<double>(0.1f), ""},
      {".", 0.0, ""},
      {"-", 0.0, ""},
      {"kg", 0.0, "kg"},
      {"", 0.0, ""},
      {"0x10", 0.0, "x10"},
  };
  for (const floating_case& c : cases) {
    SCOPED_TRACE(c.text);
    parsed_floating p = parse_floating_text(u32(c.text), false);
    // Exact comparison works because the inexact expectations pass through float first: 0.1f
    // widened to double is about 0.1000000015, which the plain double 0.1 would not equal.
    EXPECT_EQ(p.value, c.value);
    EXPECT_EQ(narrow(p.unit), c.unit);
  }
}

TEST(CastNumber, DiscardSpace) {
  EXPECT_EQ(narrow(discard_space(u32(" a \tb\r\nc "), false)), "abc");
  EXPECT_EQ(narrow(discard_space(u32("0007"), true)), "7");
  // The first 0 goes because a digit follows it; the second stays because x follows, so a
  // hexadecimal prefix can be what remains.
  EXPECT_EQ(narrow(discard_space(u32("00x"), true)), "0x");
  EXPECT_EQ(narrow(discard_space(u32("1007"), true)), "1007");  // only zeros in front go
}

}  // namespace
