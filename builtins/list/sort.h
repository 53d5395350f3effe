// The merge sort of Sort, also used by NaturalJoin and Projection.
#pragma once

#include "builtins/list/call.h"
#include "lang/values/value.h"

#include <functional>

// Compares a and b: an integer of 0 or more keeps a first, a negative one
// puts b first; anything else ends the sort.
using sort_compare = std::function<call_result(qn_sexp* a, qn_sexp* b)>;

// The elements of list (an improper tail dropped) sorted bottom-up: one run
// per element, the runs merged two at a time per pass. With a compare that
// is negative when its first argument should come first (the difference of
// two numbers), the result is ascending. A compare that does not give an
// integer ends the sort: its value is stored through failure (null is a
// possible value, so *failed tells) and the result is null.
qn_sexp* sort_list(qn_sexp* list, const sort_compare& compare, bool* failed, qn_sexp** failure);
