// What the numeric operations share: reading the operands' units into
// dimension vectors, and making a result from a value and its vector.
#pragma once

#include "lang/values/env.h"
#include "lang/units/units.h"
#include "lang/values/value.h"

#include <cstdint>

// The unit text of an integer or floating value; null when it has none.
inline const l_char* number_unit(qn_sexp* number) {
  const l_char* unit = nullptr;
  if (raw_type(number) == SEXP_INTEGER) unit = as_integer(number)->unit;
  if (raw_type(number) == SEXP_FLOATING) unit = as_floating(number)->unit;
  return unit != nullptr && unit[0] != 0 ? unit : nullptr;
}

// The unit environment of the calling environment and the vectors of both
// operands' units in it.
struct operand_units {
  const uenv* ue;
  dim_vector left;
  dim_vector right;
  operand_units(qnisp_env* env, qn_sexp* left_number, qn_sexp* right_number);
  bool same_powers() const { return dim_power_cmp(left, right) == 0; }
};

// The common units of the vector with another vector's powers and factors:
// the target an operand of a product or quotient is converted into.
dim_vector with_own_powers(const dim_vector& common, const dim_vector& own);

// A result value: a dimension whose power came to 0 has its factor taken
// into the value; then the vector is normalised and named.
qn_sexp* integer_result(const uenv* ue, dim_vector vector, std::int32_t value);
qn_sexp* floating_result(const uenv* ue, dim_vector vector, double value);

// True when neither number carries a unit: no conversion is needed, and
// the result has no unit either.
inline bool plain_numbers(qn_sexp* left, qn_sexp* right) {
  return number_unit(left) == nullptr && number_unit(right) == nullptr;
}

// A number value as a double, whichever of the two types it is.
double number_value(qn_sexp* number);
// 1 or 0 as an integer without unit.
qn_sexp* truth(bool value);
