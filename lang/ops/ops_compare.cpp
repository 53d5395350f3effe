// Equality and ordering: numbers in common units, texts and names by
// their character codes, lists element by element, other pairs of types by
// their type codes.
#include "lang/eval/eval.h"
#include "lang/ops/ops.h"
#include "lang/ops/ops_numeric.h"
#include "lang/units/unit_vector_ops.h"

namespace {

// Supplies the operations for equality, less-than and less-or-equal that binary calls once it has
// picked a cell by the two type codes and converted mixed numbers. An operation answers with the
// plain 1 or 0 of truth, or with an error value. Numbers first go through common_ints or
// common_floats, whose false answer means that the dimensions differ: equality turns that into 0,
// ordering into an error. The list operations loop along the rests and send elements back through
// binary, so nested lists recurse, and eval_depth_stop is asked before each walk.
std::int64_t int_of(qn_sexp* v) { return as_integer(v)->value; }
double float_of(qn_sexp* v) { return as_floating(v)->value; }

// Both integers in the common vector, through their low 32 bits; false
// when the dimensions differ.
bool common_ints(qnisp_env* env, qn_sexp* left, qn_sexp* right, std::int32_t* a, std::int32_t* b) {
  if (plain_numbers(left, right)) {
    *a = low32(int_of(left));
    *b = low32(int_of(right));
    return true;
  }
  operand_units u(env, left, right);
  // The powers are tested before a common vector is fitted, so the conversions below only see
  // operands of one dimension. On this road *a and *b stay unset.
  if (!u.same_powers()) return false;
  dim_vector common;
  fit_dimension_integer(&common, u.left, u.right);
  int status;
  *a = conv_unit_integer(&status, u.ue, low32(int_of(left)), u.left, common);
  *b = conv_unit_integer(&status, u.ue, low32(int_of(right)), u.right, common);
  return true;
}

// Mixed operands arrive here too: conv_if has by then made the integer side a floating value that
// keeps its unit, so float_of may read both sides.
bool common_floats(qnisp_env* env, qn_sexp* left, qn_sexp* right, double* a, double* b) {
  if (plain_numbers(left, right)) {
    *a = float_of(left);
    *b = float_of(right);
    return true;
  }
  operand_units u(env, left, right);
  if (!u.same_powers()) return false;
  dim_vector common;
  fit_dimension_floating(&common, u.left, u.right);
  int status;
  *a = conv_unit_floating(&status, u.ue, float_of(left), u.left, common);
  *b = conv_unit_floating(&status, u.ue, float_of(right), u.right, common);
  return true;
}

qn_sexp* different_dimensions(qn_sexp* left, bool or_equal) {
  return error_at(left, kErrUnitDimension, or_equal ? "<= or >=" : "< or >", nullptr);
}

bool is_error(qn_sexp* v) { return get_type(v) == SEXP_ERROR; }
// The values tested here are results of binary(equ_t), so they are truth integers or errors, and
// raw_type is enough.
bool is_false(qn_sexp* v) { return raw_type(v) == SEXP_INTEGER && as_integer(v)->value == 0; }

// Every attribute of one chain has the same value in the other (the first
// attribute of a name is the one that counts).
bool chain_within(const qn_sym_field* chain, const qn_sym_field* other) {
  for (const qn_sym_field* f = chain; f != nullptr; f = f->next) {
    const l_char* mine = get_sf_attribute(chain, f->name);
    const l_char* theirs = get_sf_attribute(other, f->name);
    if (theirs == nullptr || l_strcmp(mine, theirs) != 0) return false;
  }
  return true;
}

// Orders two lists: equal first elements continue with both rests, the
// first unequal pair of elements decides, and when a list runs out the
// order of the two rests decides.
qn_sexp* order_lists(const op_table& order, qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  // Elements that are lists recurse through binary: deep nesting ends in
  // the "evaluation too deep" error, not in a stack overflow.
  if (qn_sexp* stop = eval_depth_stop(left)) return stop;
  while (get_type(left) == SEXP_PAIR && get_type(right) == SEXP_PAIR) {
    qn_sexp* a = as_pair(left)->car;
    qn_sexp* b = as_pair(right)->car;
    qn_sexp* same = binary(equ_t, env, a, b);
    if (is_error(same)) return same;
    // With lt_t, (1 5) against (2 0) stops at the first elements: 1 and 2 are unequal, 1 < 2 gives
    // 1, and 5 and 0 are not looked at. Numbers of different dimensions count as unequal above, so
    // they end here in the ordering error.
    if (is_false(same)) return binary(order, env, a, b);
    left = as_pair(left)->cdr;
    right = as_pair(right)->cdr;
  }
  // (1 2) against (1 2) arrives as two nulls, where lt_t gives 0 and leq_t gives 1. (1) against (1
  // 2) arrives as null and a pair, which are ordered by type code. An error standing as a rest is
  // returned by binary.
  return binary(order, env, left, right);
}

}  // namespace

qn_sexp* equ_int(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  std::int32_t a, b;
  // The && keeps a and b from being read when common_ints returned false without setting them.
  return truth(common_ints(env, left, right, &a, &b) && a == b);
}

qn_sexp* equ_float(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  double a, b;
  // A NaN is unequal even to itself, so a list that holds one does not equal itself either.
  return truth(common_floats(env, left, right, &a, &b) && a == b);
}

qn_sexp* equ_str(qnisp_env*, qn_sexp* left, qn_sexp* right) {
  return truth(l_strcmp(as_string(left)->text, as_string(right)->text) == 0);
}

qn_sexp* equ_sym(qnisp_env*, qn_sexp* left, qn_sexp* right) {
  qn_symbol* a = as_symbol(left);
  qn_symbol* b = as_symbol(right);
  if (l_strcmp(a->name, b->name) != 0) return truth(false);
  if (a->fields == b->fields) return truth(true);
  // Both directions are needed: with x=1 against x=1 y=2 the first call passes, and only the
  // second notices that y is absent.
  return truth(chain_within(a->fields, b->fields) && chain_within(b->fields, a->fields));
}

qn_sexp* equ_func(qnisp_env*, qn_sexp*, qn_sexp*) { return truth(false); }
qn_sexp* not_equal(qnisp_env*, qn_sexp*, qn_sexp*) { return truth(false); }

qn_sexp* equ_pair(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  if (qn_sexp* stop = eval_depth_stop(left)) return stop;
  for (;;) {
    // binary has checked the two operands, but not the rests reached in later rounds, so the error
    // test belongs inside the loop.
    if (is_error(left)) return left;
    if (is_error(right)) return right;
    bool left_null = get_type(left) == SEXP_NULL;
    bool right_null = get_type(right) == SEXP_NULL;
    if (left_null && right_null) return truth(true);
    if (left_null || right_null) return truth(false);
    // At least one side is now neither null nor a pair, as at the end of a dotted list, so this
    // call cannot come back to equ_pair.
    if (get_type(left) != SEXP_PAIR || get_type(right) != SEXP_PAIR) return binary(equ_t, env, left, right);
    qn_sexp* same = binary(equ_t, env, as_pair(left)->car, as_pair(right)->car);
    if (is_error(same) || is_false(same)) return same;
    left = as_pair(left)->cdr;
    right = as_pair(right)->cdr;
  }
}

qn_sexp* lt_int(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  std::int32_t a, b;
  if (!common_ints(env, left, right, &a, &b)) return different_dimensions(left, false);
  return truth(a < b);
}

qn_sexp* leq_int(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  std::int32_t a, b;
  if (!common_ints(env, left, right, &a, &b)) return different_dimensions(left, true);
  return truth(a <= b);
}

qn_sexp* lt_float(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  double a, b;
  if (!common_floats(env, left, right, &a, &b)) return different_dimensions(left, false);
  return truth(a < b);
}

qn_sexp* leq_float(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  double a, b;
  if (!common_floats(env, left, right, &a, &b)) return different_dimensions(left, true);
  return truth(a <= b);
}

qn_sexp* lt_str(qnisp_env*, qn_sexp* left, qn_sexp* right) {
  return truth(l_strcmp(as_string(left)->text, as_string(right)->text) < 0);
}

qn_sexp* leq_str(qnisp_env*, qn_sexp* left, qn_sexp* right) {
  return truth(l_strcmp(as_string(left)->text, as_string(right)->text) <= 0);
}

// Only names are ordered. Two symbols with one name but different attributes are unequal for
// equ_sym, yet neither is less than the other, and leq_sym gives 1 both ways.
qn_sexp* lt_sym(qnisp_env*, qn_sexp* left, qn_sexp* right) {
  return truth(l_strcmp(as_symbol(left)->name, as_symbol(right)->name) < 0);
}

qn_sexp* leq_sym(qnisp_env*, qn_sexp* left, qn_sexp* right) {
  return truth(l_strcmp(as_symbol(left)->name, as_symbol(right)->name) <= 0);
}

qn_sexp* lt_pair(qnisp_env* env, qn_sexp* left, qn_sexp* right) { return order_lists(lt_t, env, left, right); }
qn_sexp* leq_pair(qnisp_env* env, qn_sexp* left, qn_sexp* right) { return order_lists(leq_t, env, left, right); }

qn_sexp* lt_null(qnisp_env*, qn_sexp*, qn_sexp*) { return truth(false); }
qn_sexp* leq_null(qnisp_env*, qn_sexp*, qn_sexp*) { return truth(true); }

qn_sexp* lt_diff(qnisp_env*, qn_sexp* left, qn_sexp* right) { return truth(get_type(left) < get_type(right)); }
// The order tables use the diff operations only for two different types, so the codes are never
// equal there and this gives the same answer as lt_diff.
qn_sexp* leq_diff(qnisp_env*, qn_sexp* left, qn_sexp* right) { return truth(get_type(left) <= get_type(right)); }
