// Paths as the file builtins pass them to the system: string values
// converted to bytes in the standard encoding, and back.
#pragma once

#include "builtins/registry/support.h"

#include <string>

// The bytes of a string value's text (the value must be a string).
std::string path_bytes(qn_sexp* string_value);
// A new string value of bytes in the standard encoding.
qn_sexp* bytes_value(const std::string& bytes);
// The text up to and including its last "/", or `otherwise` without one.
std::string directory_part(const std::string& path, const char* otherwise);
