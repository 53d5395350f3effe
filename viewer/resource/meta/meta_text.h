// Forms as UTF-8 text, for logs and for the tests' fake servers: printed,
// and read back (read only, never evaluated here).
#pragma once

#include "lang/values/value.h"

#include <optional>
#include <string>

// The printed text of a value.
std::string meta_form_text(qn_sexp* value);
// The one datum of the text, or nullopt when it holds none or more than
// one, or reads as an error.
std::optional<qn_sexp*> meta_form_read(const std::string& text);
