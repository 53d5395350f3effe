// Calling a function value that a script handed to a builtin, with two
// values, as the form (F a b) evaluated in the calling environment.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

#include <cstdint>

// What one call gave: an integer (its value), or any other value (kept in
// the caller's check point so it outlives the call).
struct call_result {
  bool is_integer;
  std::int64_t integer;
  qn_sexp* other;
};

// Calls function with a and b. With `quoted` each value is wrapped as
// (quote v) so that it is not evaluated again; otherwise the values stand
// in the form as they are. The form and whatever the call allocates are
// dropped unless the result is not an integer, so a long loop of calls
// runs in constant room.
call_result call_with_two(qnisp_env* env, qn_sexp* function, qn_sexp* a, qn_sexp* b, bool quoted);

// The same with one value: (F v).
qn_sexp* call_with_one(qnisp_env* env, qn_sexp* function, qn_sexp* value);
