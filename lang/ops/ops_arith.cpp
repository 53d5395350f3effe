// Unit-aware addition, subtraction, multiplication and division.
//
// Integers take part through their low 32 bits and give 32-bit results;
// a sum or difference of operands whose dimensions differ is the plain
// 64-bit one without unit.
#include "lang/ops/ops.h"
#include "lang/ops/ops_numeric.h"
#include "lang/units/unit_vector_ops.h"

namespace {

// Gives all 64 bits; operations defined on 32 bits must pass the result through low32 themselves.
std::int64_t int_of(qn_sexp* v) { return as_integer(v)->value; }
double float_of(qn_sexp* v) { return as_floating(v)->value; }

// Added as unsigned because signed overflow is undefined; 2147483647 + 1 wraps to -2147483648.
std::int32_t wrap_add32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrap_sub32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
// The same wrapping for the 64-bit path taken when dimensions differ.
std::int64_t wrap_add64(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_sub64(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Sum or difference: both operands in the common vector, or the plain
// 64-bit result without unit when the dimensions differ.
template <typename Op32, typename Op64>
qn_sexp* additive_int(qnisp_env* env, qn_sexp* left, qn_sexp* right, Op32 op32, Op64 op64) {
  // Plain numbers need no unit lookup, but they still go through the 32-bit operation: 4294967297
  // + 1 gives 2 here.
  if (plain_numbers(left, right)) return get_integer(op32(low32(int_of(left)), low32(int_of(right))), nullptr);
  operand_units u(env, left, right);
  // This path skips low32 on purpose: with differing dimensions 4294967297 + 1 gives 4294967298.
  if (!u.same_powers()) return get_integer(op64(int_of(left), int_of(right)), nullptr);
  dim_vector common;
  fit_dimension_integer(&common, u.left, u.right);
  int status;
  // Both operands are brought into the same vector before op32 runs, since their numbers can only
  // be combined once they count the same unit. The result is then named from that vector.
  std::int32_t a = conv_unit_integer(&status, u.ue, low32(int_of(left)), u.left, common);
  std::int32_t b = conv_unit_integer(&status, u.ue, low32(int_of(right)), u.right, common);
  return integer_result(u.ue, common, op32(a, b));
}

template <typename Op>
qn_sexp* additive_float(qnisp_env* env, qn_sexp* left, qn_sexp* right, Op op) {
  // Both paths without a unit compute the same number, so unlike the integer version, differing
  // dimensions change only the unit of the result and not its precision.
  if (plain_numbers(left, right)) return get_floating(op(float_of(left), float_of(right)), nullptr);
  operand_units u(env, left, right);
  if (!u.same_powers()) return get_floating(op(float_of(left), float_of(right)), nullptr);
  dim_vector common;
  fit_dimension_floating(&common, u.left, u.right);
  int status;
  double a = conv_unit_floating(&status, u.ue, float_of(left), u.left, common);
  double b = conv_unit_floating(&status, u.ue, float_of(right), u.right, common);
  return floating_result(u.ue, common, op(a, b));
}

// Both operands converted into the common units, each keeping its own
// powers and factors.
struct product_operands {
  operand_units units;
  dim_vector common;
  dim_vector left_target;
  dim_vector right_target;

  // The order matters: units is built first, common is fitted from it, and the two targets are
  // derived from common. Multiplying does not need equal powers, so each operand gets a target of
  // its own in the shared units instead of one vector for both.
  product_operands(qnisp_env* env, qn_sexp* left, qn_sexp* right, bool integer) : units(env, left, right) {
    if (integer)
      fit_dimension_integer(&common, units.left, units.right);
    else
      fit_dimension_floating(&common, units.left, units.right);
    left_target = with_own_powers(common, units.left);
    right_target = with_own_powers(common, units.right);
  }

  // Common units, powers combined by `sign` (+1 product, -1 quotient).
  dim_vector result_vector(int sign) const {
    dim_vector r;
    for (int d = 0; d < kDimCount; ++d) {
      const dim_element& a = units.left.dim[d];
      const dim_element& b = units.right.dim[d];
      // A product carries both factors, multiplied as unsigned so that overflow wraps. A quotient
      // keeps only the left factor, and the division operations divide the right ones out of the
      // number instead. With factors 6 and 4 a product carries 24, while a quotient carries 6 and
      // its number is divided by 4.
      std::int32_t factor = sign > 0 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(a.factor) *
                                                                 static_cast<std::uint32_t>(b.factor))
                                     : a.factor;
      // Powers add for a product and subtract for a quotient: 1 and 2 give 3 or -1.
      r.dim[d] = dim_element{common.dim[d].index, static_cast<std::int16_t>(a.power + sign * b.power), factor};
    }
    return r;
  }

  // Multiplies the right operand's factors over all dimensions, in doubles so that the running
  // product cannot overflow an integer. Factors 2 and 3 with the rest 1 give 6. Must be applied
  // together with result_vector(-1), which leaves these factors out.
  double right_factor_product() const {
    double product = 1.0;
    for (const dim_element& e : units.right.dim) product *= e.factor;
    return product;
  }
};

// The error is made at the divisor, so it points at the operand that caused it.
qn_sexp* divide_by_zero(qn_sexp* divisor) {
  return error_at(divisor, kErrDivisionByZero, "div", n_get_string("divide by zero"));
}

}  // namespace

qn_sexp* add_int(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  return additive_int(env, left, right, wrap_add32, wrap_add64);
}

qn_sexp* sub_int(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  return additive_int(env, left, right, wrap_sub32, wrap_sub64);
}

qn_sexp* add_float(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  return additive_float(env, left, right, [](double a, double b) { return a + b; });
}

qn_sexp* sub_float(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  return additive_float(env, left, right, [](double a, double b) { return a - b; });
}

qn_sexp* mul_int(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  product_operands p(env, left, right, true);
  int status;
  std::int32_t a = conv_unit_integer(&status, p.units.ue, low32(int_of(left)), p.units.left, p.left_target);
  std::int32_t b = conv_unit_integer(&status, p.units.ue, low32(int_of(right)), p.units.right, p.right_target);
  // Two 32-bit operands can give a product of up to 2^62, so it is formed in doubles, where it
  // cannot overflow, and brought back to 32 bits afterwards.
  std::int32_t product = truncate_to_int32(static_cast<double>(a) * static_cast<double>(b));
  return integer_result(p.units.ue, p.result_vector(+1), product);
}

qn_sexp* mul_float(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  product_operands p(env, left, right, false);
  int status;
  double a = conv_unit_floating(&status, p.units.ue, float_of(left), p.units.left, p.left_target);
  double b = conv_unit_floating(&status, p.units.ue, float_of(right), p.units.right, p.right_target);
  return floating_result(p.units.ue, p.result_vector(+1), a * b);
}

qn_sexp* div_ii(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  // Tests all 64 bits, before any unit work. A divisor of 4294967296 therefore passes although its
  // low 32 bits are 0, and is dealt with by the division in doubles below.
  if (int_of(right) == 0) return divide_by_zero(right);
  product_operands p(env, left, right, true);
  int status;
  std::int32_t a = conv_unit_integer(&status, p.units.ue, low32(int_of(left)), p.units.left, p.left_target);
  std::int32_t b = conv_unit_integer(&status, p.units.ue, low32(int_of(right)), p.units.right, p.right_target);
  // A divisor whose low 32 bits are 0, or that converts to 0, divides in
  // doubles to an infinity (limited to the 32-bit range) or to NaN (0).
  double quotient = static_cast<double>(a) / static_cast<double>(b) / p.right_factor_product();
  // The fraction survives until this last step: with all factors 1, 7 / 2 is 3.5 when it is
  // narrowed to an integer.
  return integer_result(p.units.ue, p.result_vector(-1), truncate_to_int32(quotient));
}

qn_sexp* div_ff(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  // Matches -0.0 as well, but not NaN, which goes on through the division and makes the result
  // NaN.
  if (float_of(right) == 0.0) return divide_by_zero(right);
  product_operands p(env, left, right, false);
  int status;
  double a = conv_unit_floating(&status, p.units.ue, float_of(left), p.units.left, p.left_target);
  double b = conv_unit_floating(&status, p.units.ue, float_of(right), p.units.right, p.right_target);
  // The right factors are divided out here because result_vector(-1) keeps only the left ones;
  // dropping either half would change the value of the result.
  return floating_result(p.units.ue, p.result_vector(-1), a / b / p.right_factor_product());
}
