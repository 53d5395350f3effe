// Names taken from values, shared by EA, SetEA and SetAttribute: a symbol
// or a string gives its text, an integer "%lli" and a floating "%f", each
// number followed directly by its unit name when it has one.
#pragma once

#include "lang/eval/eval_text.h"
#include "lang/values/value.h"

// False for a value of another type.
bool name_of_value(qn_sexp* value, LText& out);

// True when the value is a child element: a list headed by a symbol.
bool is_child_element(qn_sexp* value);
// The same with the tag's name equal to `tag`.
bool is_child_with_tag(qn_sexp* value, const l_char* tag);
