// Arithmetic, bitwise and logical builtins over the typed operator tables.
#include "lang/builtin/support.h"
#include "lang/eval/eval_shortcut.h"
#include "lang/ops/ops.h"
#include "lang/ops/ops_numeric.h"
#include "lang/units/unit_vector_ops.h"

#include <cstdint>

namespace {

// Folds the table from the left over the evaluated arguments: the result
// of the first two is combined with the third, and so on. An error value
// is carried along unchanged (binary returns an error operand as it is).
qn_sexp* fold(const op_table& table, qnisp_env* env, qn_sexp* form) {
  qn_sexp* rest = as_pair(form)->cdr;
  qn_sexp* result = as_pair(rest)->car;
  for (rest = as_pair(rest)->cdr; get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr)
    result = binary(table, env, result, as_pair(rest)->car);
  return result;
}

qn_sexp* negate(qn_sexp* form, qn_sexp* value) {
  switch (get_type(value)) {
    case SEXP_INTEGER: {
      // 64-bit two's complement negation, which wraps for the smallest value.
      auto negated = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(as_integer(value)->value));
      return get_integer(negated, as_integer(value)->unit);
    }
    case SEXP_FLOATING:
      return get_floating(-as_floating(value)->value, as_floating(value)->unit);
    default:
      return error_at(form, kErrTypeMismatch, "sub(-)", str_value("type missmatch"));
  }
}

}  // namespace

QN_NATIVE(qz_div) { return binary(div_tt, env, item(form, 1), item(form, 2)); }
QN_NATIVE(qz_rem) { return binary(rem_t, env, item(form, 1), item(form, 2)); }
QN_NATIVE(qz_add) { return fold(add_t, env, form); }
QN_NATIVE(qz_mul) { return fold(mul_t, env, form); }
QN_NATIVE(qz_and) { return fold(and_t, env, form); }
QN_NATIVE(qz_or) { return fold(or_t, env, form); }
QN_NATIVE(qz_xor) { return fold(xor_t, env, form); }
QN_NATIVE(qz_And) { return fold(And_t, env, form); }
QN_NATIVE(qz_Or) { return fold(Or_t, env, form); }
QN_NATIVE(qz_Xor) { return fold(Xor_t, env, form); }

QN_NATIVE(qz_sub) {
  if (list_length(form) == 2) return negate(form, item(form, 1));
  return binary(sub_t, env, item(form, 1), item(form, 2));
}

QN_NATIVE(qz_not) {
  qn_sexp* value = item(form, 1);
  switch (get_type(value)) {
    case SEXP_ERROR:
      return value;
    case SEXP_INTEGER:
      return get_integer(~as_integer(value)->value, nullptr);
    default:
      return error_at(form, kErrTypeMismatch, "not", nullptr);
  }
}

QN_NATIVE(qz_Not) {
  qn_sexp* value = item(form, 1);
  switch (truth(value)) {
    case 0:
      return get_integer(1, nullptr);
    case 1:
      return get_integer(0, nullptr);
    default:
      return is_error(value) ? value : error_at(form, kErrTypeMismatch, "Not", nullptr);
  }
}

namespace {

// A sum or difference of two plain integers, the most common arithmetic
// there is, straight: the 32-bit result the table's operation gives, in
// the header of the left operand as binary gives it.
template <const op_table& Table, bool Subtract>
qn_sexp* plain_sum(qnisp_env* env, qn_sexp* a, qn_sexp* b) {
  if (raw_type(a) != SEXP_INTEGER || raw_type(b) != SEXP_INTEGER || !plain_numbers(a, b))
    return binary(Table, env, a, b);
  auto x = static_cast<std::uint32_t>(low32(as_integer(a)->value));
  auto y = static_cast<std::uint32_t>(low32(as_integer(b)->value));
  qn_sexp* result = get_integer(static_cast<std::int32_t>(Subtract ? x - y : x + y), nullptr);
  inherit(result, a);
  return result;
}

// The value plain_sum gives two plain integers, without making it.
template <bool Subtract>
bool plain_sum_value(qn_sexp* a, qn_sexp* b, std::int64_t* out) {
  if (raw_type(a) != SEXP_INTEGER || raw_type(b) != SEXP_INTEGER || !plain_numbers(a, b)) return false;
  auto x = static_cast<std::uint32_t>(low32(as_integer(a)->value));
  auto y = static_cast<std::uint32_t>(low32(as_integer(b)->value));
  *out = static_cast<std::int32_t>(Subtract ? x - y : x + y);
  return true;
}

}  // namespace

// With two arguments each of the others is its table applied once (a fold
// over two items, or a plain binary operation).
void init_arith_shortcuts() {
  set_binary_shortcut(&qz_add, &plain_sum<add_t, false>);
  set_binary_shortcut(&qz_sub, &plain_sum<sub_t, true>);
  set_integer_shortcut(&qz_add, &plain_sum_value<false>);
  set_integer_shortcut(&qz_sub, &plain_sum_value<true>);
  set_binary_shortcut(&qz_mul, &binary_with<mul_t>);
  set_binary_shortcut(&qz_div, &binary_with<div_tt>);
  set_binary_shortcut(&qz_rem, &binary_with<rem_t>);
  set_binary_shortcut(&qz_and, &binary_with<and_t>);
  set_binary_shortcut(&qz_or, &binary_with<or_t>);
  set_binary_shortcut(&qz_xor, &binary_with<xor_t>);
  set_binary_shortcut(&qz_And, &binary_with<And_t>);
  set_binary_shortcut(&qz_Or, &binary_with<Or_t>);
  set_binary_shortcut(&qz_Xor, &binary_with<Xor_t>);
}
