// Typed binary operators: one dispatcher, `binary`, applies a 12x12 table
// of cells to two values. A cell names an optional converter for each
// operand and the operation; an empty cell means the pair of types is not
// supported ("binary expression" type mismatch).
//
// Integer operands of the operations behind "+", "-", "*", "/", "=", "<"
// and "<=" are used through their low 32 bits (signed), and their integer
// results are 32-bit numbers widened to 64 bits. Remainder, the bitwise
// operators and the sum and difference of operands whose dimensions differ
// use all 64 bits.
//
// Numeric operations are unit-aware: both units become dimension vectors
// in the unit environment of the calling environment (lang/units/units.h), are
// brought into common units, and the result is named.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

// ---- Cells and tables ----

using op_converter = qn_sexp* (*)(qn_sexp* value);
using op_operation = qn_sexp* (*)(qnisp_env* env, qn_sexp* left, qn_sexp* right);

struct op_cell {
  op_converter left;   // or null
  op_converter right;  // or null
  op_operation op;     // null: unsupported pair of types
};

constexpr int kOpTableCells = kSexpTypeCount * kSexpTypeCount;
// Index of the cell for (left type, right type).
constexpr int op_cell_index(int left_type, int right_type) {
  return left_type * kSexpTypeCount + right_type;
}

// 144 cells indexed by op_cell_index(left type, right type).
struct op_table {
  op_cell cell[kOpTableCells];
};

extern const op_table div_tt;   // "/", "div"
extern const op_table rem_t;    // "rem"
extern const op_table add_t;    // "+", "add"
extern const op_table sub_t;    // "-", "sub"
extern const op_table mul_t;    // "*", "mul"
extern const op_table and_t;    // "and"
extern const op_table or_t;     // "or"
extern const op_table xor_t;    // "xor"
extern const op_table And_t;    // "And"
extern const op_table Or_t;     // "Or"
extern const op_table Xor_t;    // "Xor"
extern const op_table equ_t;    // "=", "Equ", "Neq"
extern const op_table lt_t;     // "<", "Lt", ">", "Gt"
extern const op_table leq_t;    // "<=", "Lteq", ">=", "Gteq"

// Applies the table to two values. An error operand is the result (the
// left one first). An empty cell gives 0x80030806 "binary expression",
// positioned at the left operand (the right one when the left is null).
// The result takes the source and line of the (converted) left operand, or
// of the right one when the left is null; an error result keeps the
// position it was made with (a division by zero points at the divisor,
// an error found inside a list at that list). `env` gives the unit
// environment; it may be null (no units known then).
qn_sexp* binary(const op_table& table, qnisp_env* env, qn_sexp* left, qn_sexp* right);
// binary with its table fixed, as a function of the two values (for the
// builtins' two-argument shortcuts, lang/eval/eval_shortcut.h).
template <const op_table& Table>
qn_sexp* binary_with(qnisp_env* env, qn_sexp* left, qn_sexp* right) {
  return binary(Table, env, left, right);
}

// ---- Converters ----

qn_sexp* conv_if(qn_sexp* value);  // integer to floating, same unit
qn_sexp* conv_is(qn_sexp* value);  // integer to string: "%lli" then the unit
qn_sexp* conv_fs(qn_sexp* value);  // floating to string: "%f" then the unit

// ---- Operations (environment, left, right) ----

qn_sexp* div_ii(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* div_ff(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* rem_ii(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* rem_ff(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* add_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* add_float(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* add_str(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* sub_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* sub_float(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* mul_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* mul_float(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* and_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* or_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* xor_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* And_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* And_float(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* And_int_float(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* And_float_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* Or_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* Or_float(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* Or_int_float(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* Or_float_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* Xor_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* Xor_float(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* Xor_int_float(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* Xor_float_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* equ_pair(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* equ_sym(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* equ_str(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* equ_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* equ_float(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* equ_func(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* not_equal(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* lt_null(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* lt_diff(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* lt_pair(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* lt_sym(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* lt_str(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* lt_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* lt_float(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* leq_null(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* leq_diff(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* leq_pair(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* leq_sym(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* leq_str(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* leq_int(qnisp_env* env, qn_sexp* left, qn_sexp* right);
qn_sexp* leq_float(qnisp_env* env, qn_sexp* left, qn_sexp* right);

// ---- Structural comparison (used outside the language) ----

// -1 when the types differ; null/null 0; symbols 0 on equal names, else -1
// (attributes ignored); strings -1, 0, 1 by text order; pairs 0 when both
// first elements and both rests compare 0, else -1. Integers and floating
// values (also mixed) compare numerically, -1, 0 or 1, and equal numbers
// whose unit texts differ give -1. Two values of the same other type stop
// the program with "cmp_sexp(1)".
int cmp_sexp(qn_sexp* left, qn_sexp* right);
