// Texts built from values for attribute substitution and quoting.
#include "lang/eval/eval_text.h"

#include <cinttypes>
#include <cstdio>

// Appends pieces to an LText and renders values through it. The other appends come down to this
// one, which overwrites the old terminator and pushes a new 0, so the text is terminated after
// each step; value_text picks the rendering by the value's type.
LText& LText::add(l_char code) {
  codes_.back() = code;
  codes_.push_back(0);
  return *this;
}

LText& LText::add(const l_char* text) {
  if (text == nullptr) return *this;
  for (; *text != 0; ++text) add(*text);
  return *this;
}

LText& LText::add_ascii(const char* text) {
  // Going through unsigned char keeps byte 0xE9 as code 0xE9 where char is signed, instead of a
  // sign-extended value.
  for (; *text != 0; ++text) add(static_cast<l_char>(static_cast<unsigned char>(*text)));
  return *this;
}

void add_integer_text(LText& out, qn_sexp* integer) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%" PRId64, as_integer(integer)->value);
  // The value 12 with unit text px gives 12px; a null unit adds nothing.
  out.add_ascii(digits).add(as_integer(integer)->unit);
}

void add_floating_text(LText& out, qn_sexp* floating) {
  char digits[400];  // "%f" of the largest double has 309 digits before the point
  std::snprintf(digits, sizeof digits, "%f", as_floating(floating)->value);
  out.add_ascii(digits).add(as_floating(floating)->unit);
}

bool value_text(LText& out, qn_sexp* value) {
  switch (get_type(value)) {
    case SEXP_STRING:
      out.add(as_string(value)->text);
      return true;
    case SEXP_INTEGER:
      add_integer_text(out, value);
      return true;
    case SEXP_FLOATING:
      add_floating_text(out, value);
      return true;
    // Nothing was added to out, so callers must test the result before using the text.
    default:
      return false;
  }
}

bool chain_has_value_starting(const qn_sym_field* chain, l_char code) {
  for (; chain != nullptr; chain = chain->next)
    if (starts_with(chain->value, code)) return true;
  return false;
}

qn_sexp* str_value(const char* text) { return n_get_string(text); }
