// Equality and ordering builtins. ">" and ">=" are "<" and "<=" with the
// operands swapped.
#include "lang/builtin/support.h"
#include "lang/eval_shortcut.h"
#include "lang/ops.h"

QN_NATIVE(qz_equ) { return binary(equ_t, env, item(form, 1), item(form, 2)); }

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

template <const op_table& Table>
qn_sexp* in_order(qnisp_env* env, qn_sexp* a, qn_sexp* b) {
  return binary(Table, env, a, b);
}

template <const op_table& Table>
qn_sexp* swapped(qnisp_env* env, qn_sexp* a, qn_sexp* b) {
  return binary(Table, env, b, a);
}

}  // namespace

void init_compare_shortcuts() {
  set_binary_shortcut(&qz_equ, &in_order<equ_t>);
  set_binary_shortcut(&qz_lt, &in_order<lt_t>);
  set_binary_shortcut(&qz_leq, &in_order<leq_t>);
  set_binary_shortcut(&qz_gt, &swapped<lt_t>);
  set_binary_shortcut(&qz_geq, &swapped<leq_t>);
}
