// Small helpers the resource builtins share: attribute texts, numbers
// read the way C's "%i" and "%x" read them, and error values.
#pragma once

#include "lang/builtin/support.h"

#include <cstdint>
#include <string>

namespace resource_builtins {

// The attribute's value of the head's chain, or null.
const l_char* attribute(qn_sym_field* attributes, const char* name);
bool text_equals(const l_char* text, const char* literal);
// The ASCII text of an l-string (other codes become '?').
std::string ascii(const l_char* text);
// "%i": decimal, hexadecimal after 0x, octal after a leading 0; *ok false
// when no digit was read.
std::int64_t read_i(const l_char* text, bool* ok);
// "%x": hexadecimal digits with an optional 0x.
std::uint32_t read_x(const l_char* text, bool* ok);
// An error value with a detail list of byte texts (and values), positioned
// at `where`.
qn_sexp* detail_error(const qn_sexp* where, std::uint32_t code, const char* function_name,
                      std::initializer_list<qn_sexp*> detail);
inline qn_sexp* text(const char* literal) { return n_get_string(literal); }

}  // namespace resource_builtins
