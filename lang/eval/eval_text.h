// Texts the evaluator and the quoting builtin build from values: numbers
// written into attribute values, and l-strings assembled piece by piece.
#pragma once

#include "lang/values/value.h"

#include <vector>

// An l-string under construction, always kept with its terminating 0.
class LText {
 public:
  LText& add(const l_char* text);
  LText& add_ascii(const char* text);
  LText& add(l_char code);
  // The codes with the terminating 0; valid until the next change.
  const l_char* text() const { return codes_.data(); }

 private:
  std::vector<l_char> codes_{0};
};

// "%lli" of an integer's value followed by its unit text, if any.
void add_integer_text(LText& out, qn_sexp* integer);
// "%f" of a floating value followed by its unit text, if any.
void add_floating_text(LText& out, qn_sexp* floating);
// The text of a string, integer or floating value as a "^" substitution
// writes it; false for a type that has none.
bool value_text(LText& out, qn_sexp* value);

// True when the text begins with the code.
inline bool starts_with(const l_char* text, l_char code) { return text != nullptr && text[0] == code; }
// True when any attribute value of the chain begins with the code.
bool chain_has_value_starting(const qn_sym_field* chain, l_char code);

// A new string value of byte text (a literal or any other text).
qn_sexp* str_value(const char* text);
