// Catalogue files as QN data: the forms a file holds, read (never
// evaluated) into one list for the reply.
#pragma once

#include "lang/values/value.h"

#include <string>

// The forms of the text, read completely (the reader's own limits apply:
// a form it cannot read is an error value in the list). `name` labels the
// forms' source.
qn_sexp* forms_of_text(const std::string& text, const std::string& name);
