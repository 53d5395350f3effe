// Conversions between the routing code's URL texts and the runtime's
// l-strings and byte texts.
#pragma once

#include "runtime/lstring.h"

#include <string>

// The URL as UTF-8, for logs and printing.
std::string route_text(const std::u32string& url);
// An l-string as a routing text; empty for null.
std::u32string route_url(const l_char* text);
// A zero-terminated copy as the runtime's l-string, kept in the caller's
// buffer.
std::basic_string<l_char> route_lstring(const std::u32string& url);
// Whether the file name of the URL ends with the suffix (".crd", ".map").
bool route_ends_with(const std::u32string& url, const char* suffix);
