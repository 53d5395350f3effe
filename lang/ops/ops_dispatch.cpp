// The dispatcher of the typed operators.
#include "lang/ops/ops.h"

qn_sexp* binary(const op_table& table, qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  int left_type = get_type(left);
  if (left_type == SEXP_ERROR) return left;
  int right_type = get_type(right);
  if (right_type == SEXP_ERROR) return right;
  const op_cell& cell = table.cell[op_cell_index(left_type, right_type)];
  if (cell.op == nullptr)
    return error_at(left != nullptr ? left : right, kErrTypeMismatch, "binary expression", nullptr);
  // Every block allocated here is registered in the caller's check point,
  // so converted operands stay alive through the operation without a
  // check point of its own (which would cost more than the operation).
  if (cell.left != nullptr) left = cell.left(left);
  if (cell.right != nullptr) right = cell.right(right);
  qn_sexp* result = cell.op(env, left, right);
  // An error result already points at what went wrong, and may be a value
  // found in the operands, which must not change.
  if (result != nullptr && raw_type(result) != SEXP_ERROR) {
    if (left != nullptr)
      inherit(result, left);
    else if (right != nullptr)
      inherit(result, right);
  }
  return result;
}
