// Number texts of both levels: value, type and where the unit begins.
#include "lang/reader/lex_number.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

namespace {

// Runs the number scanners and the unit checker over tables of texts. Each text is widened to
// l_char codes, scanned by the function passed to check, and compared field by field. The unit
// column is the rest of the text from unit_start, so a row fixes the value and also the place
// where the scan stopped.
std::vector<l_char> codes(const std::string& text) { return std::vector<l_char>(text.begin(), text.end()); }

struct number_case {
  const char* text;
  bool is_number;
  bool floating;
  long long integer;
  double real;
  const char* unit;
};

std::string unit_of(const std::string& text, const lex_number& n) { return text.substr(static_cast<std::size_t>(n.unit_start)); }

void check(const number_case& c, lex_number (*scan)(const l_char*, int)) {
  const std::string text = c.text;
  const std::vector<l_char> t = codes(text);
  const lex_number n = scan(t.data(), static_cast<int>(t.size()));
  EXPECT_EQ(n.is_number, c.is_number) << text;
  // The other columns of a rejected row are fillers and are not compared.
  if (!c.is_number) return;
  EXPECT_EQ(n.floating, c.floating) << text;
  if (c.floating) {
    EXPECT_DOUBLE_EQ(n.real, c.real) << text;
  } else {
    EXPECT_EQ(n.integer, c.integer) << text;
  }
  EXPECT_EQ(unit_of(text, n), c.unit) << text;
}

TEST(LexNumber, SexpDecimal) {
  // An exponent needs digits: "1.5e3" is 1500, but in "1.5e+" the number stops at 1.5 and "e+" is
  // the unit. Too large an integer is held at the 64-bit maximum, and too large a real becomes
  // infinity.
  const number_case cases[] = {
      {"12km", true, false, 12, 0, "km"},
      {"2.5", true, true, 0, 2.5, ""},
      {"1.2.3", true, true, 0, 1.2, ""},  // the scan covers it, the value stops at the second point
      {"+7", true, false, 7, 0, ""},
      {"-12m^2", true, false, -12, 0, "m^2"},
      {"0.5", true, true, 0, 0.5, ""},
      {"-0.25s", true, true, 0, -0.25, "s"},
      // An exponent belongs to the number.
      {"1.5e3", true, true, 0, 1500.0, ""},
      {"1.5E-2", true, true, 0, 0.015, ""},
      {"2e3km", true, true, 0, 2000.0, "km"},
      {"1.5em", true, true, 0, 1.5, "em"},
      {"1.5e", true, true, 0, 1.5, "e"},
      {"1.5e+", true, true, 0, 1.5, "e+"},
      {"99999999999999999999", true, false, 9223372036854775807LL, 0, ""},
      {"1e400", true, true, 0, HUGE_VAL, ""},
  };
  for (const number_case& c : cases) check(c, &scan_sexp_number);
}

TEST(LexNumber, SexpOctalAndHex) {
  // A leading 0 selects octal, so "09" stops at once with value 0 and unit "9". "0xpx" has no hex
  // digit after the x, so only the 0 counts. 0x80020507 must stay positive, which 32 signed bits
  // could not hold.
  const number_case cases[] = {
      {"0x1Fpx", true, false, 31, 0, "px"},
      {"017", true, false, 15, 0, ""},
      {"0", true, false, 0, 0, ""},
      {"-0x10", true, false, -16, 0, ""},
      {"0x80020507", true, false, 0x80020507LL, 0, ""},
      {"09", true, false, 0, 0, "9"},
      {"0xpx", true, false, 0, 0, "xpx"},
      {"08cm", true, false, 0, 0, "8cm"},
  };
  for (const number_case& c : cases) check(c, &scan_sexp_oct_hex);
}

TEST(LexNumber, XmlWords) {
  // A second point makes the whole word text here, while the S-expression scan keeps 1.2 of
  // "1.2.3". "12)" still counts as a number, because the unit is judged separately by
  // valid_xml_unit.
  const number_case cases[] = {
      {"12cm", true, false, 12, 0, "cm"},
      {"1.5.2", false, false, 0, 0, ""},
      {"017", true, false, 15, 0, ""},
      {"0x1F", true, false, 31, 0, ""},
      {"-5", true, false, -5, 0, ""},
      {"2.5mm", true, true, 0, 2.5, "mm"},
      {"1.5e3", true, true, 0, 1500.0, ""},
      // Integers keep all 64 bits.
      {"3000000000", true, false, 3000000000LL, 0, ""},
      {"12)", true, false, 12, 0, ")"},
  };
  for (const number_case& c : cases) check(c, &scan_xml_number);
}

TEST(LexNumber, XmlUnits) {
  // A slash may stand between unit names but not end the unit, and an empty unit is valid.
  const std::string good[] = {"cm", "m^2", "dot/mm", "", "e3"};
  const std::string bad[] = {")", "a(b", "x'", "<", "a>", "[", "]", "m/"};
  for (const std::string& u : good) {
    const auto t = codes(u);
    EXPECT_TRUE(valid_xml_unit(t.data(), static_cast<int>(t.size()))) << u;
  }
  for (const std::string& u : bad) {
    const auto t = codes(u);
    EXPECT_FALSE(valid_xml_unit(t.data(), static_cast<int>(t.size()))) << u;
  }
}

}  // namespace
