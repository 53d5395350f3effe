// Number texts of both levels: where the number ends, where the unit
// begins, and the value. Pure functions over 32-bit character text.
//
// An exponent (e or E, an optional sign and at least one digit) after the
// digits of a decimal number belongs to the number and makes it floating:
// 1.5e3 is 1500.0 without a unit. (Taken as the start of a unit, the
// exponent would be read into the value and kept as the unit as well, so
// that each print and read multiplied the value by its power of ten.)
#pragma once

#include "runtime/lstring.h"

#include <cstdint>

struct lex_number {
  bool is_number;     // false: the text is not a number (an XML word with a second '.')
  bool floating;
  std::int64_t integer;
  double real;
  int unit_start;     // index of the unit's first character; == length: no unit
};

// An S-expression atom that starts with a digit 1-9, or a sign and a digit
// 1-9, or 0 followed by '.' (with or without a sign).
lex_number scan_sexp_number(const l_char* text, int length);
// An S-expression atom that starts with 0 (after an optional sign) not
// followed by '.': octal, or hexadecimal after "0x".
lex_number scan_sexp_oct_hex(const l_char* text, int length);
// An XML number word (a digit first, or a sign and a digit).
lex_number scan_xml_number(const l_char* text, int length);

// True when the text may follow an XML number as its unit: none of
// ' ( ) < > [ ] and no '/' at the end.
bool valid_xml_unit(const l_char* text, int length);
