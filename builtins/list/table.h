// What NaturalJoin and Projection share: a record without its tag and
// without its field elements, and the sort of a table by its fields.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

#include <vector>

// The record's elements after a leading symbol, leaving out those headed
// by any of the field names; a new list.
qn_sexp* record_rest(qn_sexp* record, const std::vector<qn_sexp*>& fields);

// The table sorted ascending by the fields, or the failure of a comparison
// (*failed set).
qn_sexp* sort_table(qnisp_env* env, qn_sexp* table, const std::vector<qn_sexp*>& fields, bool* failed);
