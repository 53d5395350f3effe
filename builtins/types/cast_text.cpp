/*
 * Builds the result strings of Cast, each gathered in a local LText and handed to get_string; only
 * a symbol without attributes and a string without an option need no such buffer.
 */
#include "builtins/types/cast_text.h"

#include "builtins/registry/support.h"

qn_sexp* cast_symbol2string(qn_sexp* symbol) {
  qn_symbol* s = as_symbol(symbol);
  if (s->fields == nullptr) return get_string(s->name);
  LText out;
  out.add('[').add(s->name);
  for (const qn_sym_field* f = s->fields; f != nullptr; f = f->next) {
    out.add(' ').add(f->name).add('=').add('"');
    // An attribute without a value is written as name="".
    if (f->value != nullptr) out.add(f->value);
    out.add('"');
  }
  out.add(']');
  return get_string(out.text());
}

qn_sexp* cast_string2string(qn_sexp* string, const l_char* option) {
  if (option == nullptr) return string;
  bool small = text_is(option, "small");
  bool capital = text_is(option, "capital");
  LText out;
  for (const l_char* c = as_string(string)->text; *c != 0; ++c) {
    l_char code = *c;
    // Only the ASCII letters change, by the fixed distance of 32 between the cases; other
    // characters are copied.
    if (small && code >= 'A' && code <= 'Z') code += 'a' - 'A';
    if (capital && code >= 'a' && code <= 'z') code -= 'a' - 'A';
    out.add(code);
  }
  return get_string(out.text());
}

qn_sexp* cast_integer2string(qn_sexp* integer, const l_char* option) {
  LText out;
  if (text_is(option, "char")) {
    l_char code = static_cast<l_char>(static_cast<std::uint32_t>(as_integer(integer)->value));
    // A zero code would end the text, so it is left out and the result is the empty string; 65
    // gives "A".
    if (code != 0) out.add(code);
  } else {
    add_integer_text(out, integer);
  }
  return get_string(out.text());
}

qn_sexp* cast_floating2string(qn_sexp* floating) {
  LText out;
  add_floating_text(out, floating);
  return get_string(out.text());
}
