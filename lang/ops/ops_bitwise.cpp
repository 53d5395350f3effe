// Remainder, the bitwise operators and the logical operators: full 64-bit
// integers, units passed through without conversion.
#include "lang/ops/ops.h"
#include "lang/ops/ops_numeric.h"

#include <cmath>

namespace {

std::int64_t int_of(qn_sexp* v) { return as_integer(v)->value; }
double float_of(qn_sexp* v) { return as_floating(v)->value; }

// The unit of the left operand, or of the right one when the left has none.
const l_char* passed_unit(qn_sexp* left, qn_sexp* right) {
  const l_char* unit = number_unit(left);
  return unit != nullptr ? unit : number_unit(right);
}

qn_sexp* remainder_by_zero(qn_sexp* divisor) {
  return error_at(divisor, kErrDivisionByZero, "rem", n_get_string("divide by zero"));
}

}  // namespace

qn_sexp* rem_ii(qnisp_env*, qn_sexp* left, qn_sexp* right) {
  std::int64_t a = int_of(left);
  std::int64_t b = int_of(right);
  if (b == 0) return remainder_by_zero(right);
  // The one quotient that overflows has remainder 0.
  std::int64_t r = (b == -1) ? 0 : a % b;
  return get_integer(r, passed_unit(left, right));
}

qn_sexp* rem_ff(qnisp_env*, qn_sexp* left, qn_sexp* right) {
  double a = float_of(left);
  double b = float_of(right);
  if (b == 0.0) return remainder_by_zero(right);
  double m = std::fabs(b);
  double r = std::fmod(a, b);  // exact, with the sign of the dividend
  if (r < 0) {
    r += m;
    // A tiny negative remainder rounds up to |b| itself; the largest double
    // below |b| is the non-negative remainder nearest to the exact one.
    if (r >= m) r = std::nextafter(m, 0.0);
  }
  if (r == 0) r = 0.0;  // no negative zero
  return get_floating(r, passed_unit(left, right));
}

qn_sexp* and_int(qnisp_env*, qn_sexp* left, qn_sexp* right) {
  return get_integer(int_of(left) & int_of(right), passed_unit(left, right));
}

qn_sexp* or_int(qnisp_env*, qn_sexp* left, qn_sexp* right) {
  return get_integer(int_of(left) | int_of(right), passed_unit(left, right));
}

qn_sexp* xor_int(qnisp_env*, qn_sexp* left, qn_sexp* right) {
  return get_integer(int_of(left) ^ int_of(right), passed_unit(left, right));
}

namespace {

// A number is true when it is not zero (a NaN is not zero).
bool true_number(qn_sexp* v) {
  return raw_type(v) == SEXP_INTEGER ? int_of(v) != 0 : float_of(v) != 0.0;
}

qn_sexp* logical_and(qn_sexp* left, qn_sexp* right) { return truth(true_number(left) && true_number(right)); }
qn_sexp* logical_or(qn_sexp* left, qn_sexp* right) { return truth(true_number(left) || true_number(right)); }
qn_sexp* logical_xor(qn_sexp* left, qn_sexp* right) { return truth(true_number(left) != true_number(right)); }

}  // namespace

qn_sexp* And_int(qnisp_env*, qn_sexp* left, qn_sexp* right) { return logical_and(left, right); }
qn_sexp* And_float(qnisp_env*, qn_sexp* left, qn_sexp* right) { return logical_and(left, right); }
qn_sexp* And_int_float(qnisp_env*, qn_sexp* left, qn_sexp* right) { return logical_and(left, right); }
qn_sexp* And_float_int(qnisp_env*, qn_sexp* left, qn_sexp* right) { return logical_and(left, right); }
qn_sexp* Or_int(qnisp_env*, qn_sexp* left, qn_sexp* right) { return logical_or(left, right); }
qn_sexp* Or_float(qnisp_env*, qn_sexp* left, qn_sexp* right) { return logical_or(left, right); }
qn_sexp* Or_int_float(qnisp_env*, qn_sexp* left, qn_sexp* right) { return logical_or(left, right); }
qn_sexp* Or_float_int(qnisp_env*, qn_sexp* left, qn_sexp* right) { return logical_or(left, right); }
qn_sexp* Xor_int(qnisp_env*, qn_sexp* left, qn_sexp* right) { return logical_xor(left, right); }
qn_sexp* Xor_float(qnisp_env*, qn_sexp* left, qn_sexp* right) { return logical_xor(left, right); }
qn_sexp* Xor_int_float(qnisp_env*, qn_sexp* left, qn_sexp* right) { return logical_xor(left, right); }
qn_sexp* Xor_float_int(qnisp_env*, qn_sexp* left, qn_sexp* right) { return logical_xor(left, right); }
