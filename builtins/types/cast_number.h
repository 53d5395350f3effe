// Numbers read from text for Cast: blanks are dropped anywhere, the
// number part is read from the front, and what follows it becomes the
// number's unit name ("12 kg" is 12 with unit kg, "0x1fpx" 31 with unit px).
#pragma once

#include <cstdint>
#include <string>

// The text with every space, tab, carriage return and line feed dropped.
// With `zero_ignore` each "0" before the first kept character that is
// directly followed (in the given text) by a digit goes too, so that 007
// reads as 7 and not as octal.
std::u32string discard_space(const std::u32string& text, bool zero_ignore);

struct parsed_integer {
  std::int64_t value;   // within the signed 32-bit range
  std::u32string unit;  // empty: none
};

// "0x" or "0X" hexadecimal, another leading "0" octal, else decimal; the
// number part is at most 15 characters (prefixes included), and a sign is
// not part of it. Its value is read in 64 bits and saturates to the 32-bit
// range; an empty number part (a sign, a letter or nothing first) is 0.
parsed_integer parse_integer_text(const std::u32string& text, bool zero_ignore);

struct parsed_floating {
  double value;         // read in single precision, then widened
  std::u32string unit;  // always present, maybe empty
};

// An optional sign, a run of digits and decimal points, then an exponent
// (E or e, an optional sign, at least one digit) when one follows. The
// part is read as a single-precision float; a second decimal point and what
// follows it within the part are dropped. Nothing readable gives 0.0.
parsed_floating parse_floating_text(const std::u32string& text, bool zero_ignore);
