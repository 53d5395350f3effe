#include "lang/ops/ops_numeric.h"

#include "lang/units/unit_vector_ops.h"

operand_units::operand_units(qnisp_env* env, qn_sexp* left_number, qn_sexp* right_number) : ue(nullptr) {
  const l_char* left_unit = number_unit(left_number);
  const l_char* right_unit = number_unit(right_number);
  // Plain numbers need no unit environment; finding it walks the whole
  // environment chain, which is long in deep recursion.
  if (env != nullptr && (left_unit != nullptr || right_unit != nullptr)) ue = get_uenv(env);
  name2dim(ue, &left, left_unit);
  name2dim(ue, &right, right_unit);
}

dim_vector with_own_powers(const dim_vector& common, const dim_vector& own) {
  dim_vector target = own;
  for (int d = 0; d < kDimCount; ++d)
    if (own.dim[d].power != 0) target.dim[d].index = common.dim[d].index;
  return target;
}

namespace {

// A factor left on a dimension whose power cancelled out (a / m^2) still
// scales the value; it moves into the value before the vector is named,
// which ignores dimensions without a power.
template <typename Multiply>
void fold_powerless_factors(dim_vector* vector, Multiply multiply) {
  for (dim_element& e : vector->dim) {
    if (e.power != 0) continue;
    if (e.factor != 1) multiply(e.factor);
    e = dim_element{0, 0, 1};
  }
}

}  // namespace

qn_sexp* integer_result(const uenv* ue, dim_vector vector, std::int32_t value) {
  fold_powerless_factors(&vector, [&value](std::int32_t factor) {
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * static_cast<std::uint32_t>(factor));
  });
  normalize_dim_integer(ue, &vector, &value);
  return get_integer(value, dim2name(ue, vector));
}

qn_sexp* floating_result(const uenv* ue, dim_vector vector, double value) {
  fold_powerless_factors(&vector, [&value](std::int32_t factor) { value *= factor; });
  normalize_dim_floating(ue, &vector, &value);
  return get_floating(value, dim2name(ue, vector));
}

double number_value(qn_sexp* number) {
  if (raw_type(number) == SEXP_INTEGER) return static_cast<double>(as_integer(number)->value);
  if (raw_type(number) == SEXP_FLOATING) return as_floating(number)->value;
  return 0.0;
}

qn_sexp* truth(bool value) { return get_integer(value ? 1 : 0, nullptr); }
