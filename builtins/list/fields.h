// Records compared by named fields, shared by Sort with a field list,
// NaturalJoin and Projection. A record is a list whose first element may
// be a symbol (its tag) and whose other elements are lists headed by a
// field name; (GetElement record f) finds a field.
#pragma once

#include "builtins/list/call.h"
#include "lang/values/value.h"

#include <vector>

// The head attribute `field`: names separated by ",", read into symbols in
// the given order; a trailing "," gives a last, empty name. `present` is
// false when the attribute is absent.
struct field_list {
  bool present = false;
  std::vector<qn_sexp*> names;  // symbols, registered in the caller's check point
};
field_list read_field_list(qn_sym_field* attributes);

// The head attribute sort1 or sort2: on unless its text is "off".
bool sort_option(qn_sym_field* attributes, const char* name);

// (GetElement record f) for a symbol f: the first child element headed by
// f, null when none or when record is null, the "type missmatch" error for
// a record that is not a list.
qn_sexp* record_field(qn_sexp* record, qn_sexp* field);

// Compares two records field by field with the language's less-than:
// -1, 0 or 1 as an integer result. Without fields the result is the empty
// list; a comparison that fails gives its error value.
call_result compare_by_fields(qnisp_env* env, const std::vector<qn_sexp*>& fields, qn_sexp* a, qn_sexp* b);
