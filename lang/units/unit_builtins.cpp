// ConvertUnit, GetUnit and SetUnit: a QN program's access to the units of
// its numbers.
#include "lang/ops/ops_numeric.h"
#include "lang/units/units.h"
#include "runtime/charcode/code_manager.h"

#include <cmath>

namespace {

bool is_number(qn_sexp* v) {
  int type = get_type(v);
  return type == SEXP_INTEGER || type == SEXP_FLOATING;
}

qn_sexp* type_mismatch(qn_sexp* form, const char* function_name) {
  return error_at(form, kErrTypeMismatch, function_name, n_get_string("type missmatch"));
}

// A whole number within the signed 32-bit range.
bool fits_int32(double x) { return x >= -2147483648.0 && x <= 2147483647.0 && x == std::trunc(x); }

}  // namespace

// The unit argument may be a string or null; null and the empty string both mean no unit.
qn_sexp* qn_ConvertUnit(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  qn_sexp* number = get_el(form, 1);
  qn_sexp* unit = get_el(form, 2);
  int unit_type = get_type(unit);
  if (!is_number(number) || (unit_type != SEXP_STRING && unit_type != SEXP_NULL))
    return type_mismatch(form, "ConvertUnit");
  const l_char* to = unit_type == SEXP_STRING ? as_string(unit)->text : nullptr;
  if (to != nullptr && to[0] == 0) to = nullptr;
  // Must start at 0, because conv_unit returns without writing it when there is no unit
  // environment. The value then comes back unchanged, carrying the requested unit.
  int status = 0;
  double converted = conv_unit(&status, get_uenv(env), number_value(number), number_unit(number), to);
  if (status != 0)
    return error_at(form, kErrInvalidParameter, "ConvertUnit", n_get_string("Cannot convert"));
  // The result's type follows the converted value, not the input's type: 25.0 becomes the integer
  // 25, while 2.5 and 3000000000.0 stay floating.
  if (fits_int32(converted)) return get_integer(static_cast<std::int64_t>(converted), to);
  return get_floating(converted, to);
}

qn_sexp* qn_GetUnit(qnisp_env*, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  qn_sexp* number = get_el(form, 1);
  if (!is_number(number)) return type_mismatch(form, "GetUnit");
  return get_string(number_unit(number));
}

// Replaces the unit without converting: 5 in one unit becomes 5 in another, and an integer stays
// an integer. A null or empty unit attribute gives a number without a unit.
qn_sexp* qn_SetUnit(qnisp_env*, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  qn_sexp* number = get_el(form, 1);
  if (!is_number(number)) return type_mismatch(form, "SetUnit");
  const l_char* unit = get_sf_attribute(attributes, to_l_string(std_cm, "unit"));
  if (unit != nullptr && unit[0] == 0) unit = nullptr;
  if (raw_type(number) == SEXP_INTEGER) return get_integer(as_integer(number)->value, unit);
  return get_floating(as_floating(number)->value, unit);
}
