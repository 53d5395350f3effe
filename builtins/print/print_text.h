// The compact text Print makes of a value: lists in parentheses, strings
// in double quotes with line breaks written \n, numbers with their units,
// symbols with their attributes in brackets.
#pragma once

#include "lang/values/value.h"

// The text as a new string value, or the first error value met inside a
// list (what was written before it is dropped). Any nesting depth.
qn_sexp* print_text(qn_sexp* value);
