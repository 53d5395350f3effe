// Texts between the language's strings and the server's byte strings.
#pragma once

#include "lang/values/value.h"

#include <string>

// UTF-8 text of an l-string (empty for null).
std::string utf8_text(const l_char* text);
// The text of a string value; false for any other value.
bool string_value_text(qn_sexp* value, std::string* out);
// A string value of UTF-8 text.
qn_sexp* utf8_string(const std::string& text);
// The printed form of a value on one line (list form).
std::string printed_form(qn_sexp* value);
// An error value with the detail (MESSAGE [TEXT]).
qn_sexp* server_error(const qn_sexp* where, std::uint32_t code, const char* function_name, const char* message,
                      const std::string& text = std::string());
