// Equality and ordering builtins. ">" and ">=" are "<" and "<=" with the
// operands swapped.
#include "lang/builtin/support.h"
#include "lang/eval/eval_shortcut.h"
#include "lang/ops/ops.h"
#include "lang/ops/ops_numeric.h"
#include "lang/units/unit_vector_ops.h"

#include <utility>

QN_NATIVE(qz_equ) { return binary(equ_t, env, item(form, 1), item(form, 2)); }

// Turns the equality result around: integer 0 becomes 1, and any other value that is no error
// becomes 0. Errors pass through, so a failed comparison is not mistaken for inequality.
QN_NATIVE(qz_Neq) {
  qn_sexp* equal = binary(equ_t, env, item(form, 1), item(form, 2));
  if (is_error(equal)) return equal;
  bool is_zero = get_type(equal) == SEXP_INTEGER && as_integer(equal)->value == 0;
  return get_integer(is_zero ? 1 : 0, nullptr);
}

QN_NATIVE(qz_lt) { return binary(lt_t, env, item(form, 1), item(form, 2)); }
QN_NATIVE(qz_leq) { return binary(leq_t, env, item(form, 1), item(form, 2)); }
QN_NATIVE(qz_gt) { return binary(lt_t, env, item(form, 2), item(form, 1)); }
QN_NATIVE(qz_geq) { return binary(leq_t, env, item(form, 2), item(form, 1)); }

namespace {

// The shortcut receives its operands in the order of the form, so the exchange that qz_gt and
// qz_geq make is repeated here.
template <const op_table& Table>
qn_sexp* swapped(qnisp_env* env, qn_sexp* a, qn_sexp* b) {
  return binary(Table, env, b, a);
}

// Plain integers compare by their low 32 bits, plain floating values as
// doubles and two strings by their character codes, as the tables do;
// anything else needs the tables.
enum class comparison { equal, less, less_or_equal };

// Answers 1 or 0, or -1 when the operands must go through the tables, as with an integer against a
// floating value. For qz_gt on 5 and 3 the swap gives 3 < 5, hence 1.
template <comparison Kind, bool Swapped>
int test_plain(qn_sexp* a, qn_sexp* b) {
  if (Swapped) std::swap(a, b);
  if (raw_type(a) == SEXP_STRING && raw_type(b) == SEXP_STRING) {
    int order = l_strcmp(as_string(a)->text, as_string(b)->text);
    return Kind == comparison::equal ? order == 0 : Kind == comparison::less ? order < 0 : order <= 0;
  }
  if (!plain_numbers(a, b) || raw_type(a) != raw_type(b)) return -1;
  if (raw_type(a) == SEXP_INTEGER) {
    // Higher bits are ignored: 4294967301 (2^32 + 5) and 5 both give 5 and count as equal.
    std::int32_t x = low32(as_integer(a)->value);
    std::int32_t y = low32(as_integer(b)->value);
    return Kind == comparison::equal ? x == y : Kind == comparison::less ? x < y : x <= y;
  }
  if (raw_type(a) == SEXP_FLOATING) {
    double x = as_floating(a)->value;
    double y = as_floating(b)->value;
    // With a NaN on either side all three tests are false, so the answer is 0 and not -1.
    return Kind == comparison::equal ? x == y : Kind == comparison::less ? x < y : x <= y;
  }
  return -1;
}

}  // namespace

// The test shortcuts yield a bare truth number and the binary ones a value. Both kinds must agree
// with the builtin they stand for, including the operand order of qz_gt and qz_geq.
void init_compare_shortcuts() {
  set_test_shortcut(&qz_equ, &test_plain<comparison::equal, false>);
  set_test_shortcut(&qz_lt, &test_plain<comparison::less, false>);
  set_test_shortcut(&qz_leq, &test_plain<comparison::less_or_equal, false>);
  set_test_shortcut(&qz_gt, &test_plain<comparison::less, true>);
  set_test_shortcut(&qz_geq, &test_plain<comparison::less_or_equal, true>);
  set_binary_shortcut(&qz_equ, &binary_with<equ_t>);
  set_binary_shortcut(&qz_lt, &binary_with<lt_t>);
  set_binary_shortcut(&qz_leq, &binary_with<leq_t>);
  set_binary_shortcut(&qz_gt, &swapped<lt_t>);
  set_binary_shortcut(&qz_geq, &swapped<leq_t>);
}
