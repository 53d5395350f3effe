// The printed forms of the values that hold no other values, and the
// pieces the list printers share.
#pragma once

#include "lang/printer/print.h"
#include "lang/printer/print_out.h"

// "^" before a symbol, an error, a raw value or a quoted string that is
// not nested, so that read at the XML level it is read as one datum of the
// S-expression level.
void print_prefix(print_out& out, std::uint32_t flags);
// A text in double quotes with the string escapes.
void print_quoted(print_out& out, const l_char* text);
// " name=" and the text quoted, for each field.
void print_fields_l(print_out& out, const qn_sym_field* fields);
// The attributes of an element: as print_fields_l, or by the HTML rules
// in HTML form when not nested.
void print_fields_xh(print_out& out, const qn_sym_field* fields, std::uint32_t flags);

// A number with a unit that would not survive as an XML word (m^2) is
// prefixed like a symbol when it is not nested.
void print_integer(print_out& out, const qn_integer* v, std::uint32_t flags);
void print_floating(print_out& out, const qn_floating* v, std::uint32_t flags);
void print_function(print_out& out, const qn_function* v);
void print_pointer(print_out& out, const qn_pointer* v);
void print_environment(print_out& out, const qn_env_value* v);
void print_raw(print_out& out, qn_raw* v, std::uint32_t flags);
void print_symbol(print_out& out, const qn_symbol* v, std::uint32_t flags);
void print_string_l(print_out& out, const qn_string* v, std::uint32_t flags);
void print_string_xh(print_out& out, const qn_string* v, std::uint32_t flags);
// An error up to its detail: prefix, "%E", "(", site, file, line, function
// name and code, and the break before the detail.
void print_error_head(print_out& out, const qn_error* v, std::uint32_t flags);
