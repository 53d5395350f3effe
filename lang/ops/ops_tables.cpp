// The fourteen operator tables. Each is built at compile time from the
// list of its filled cells; every other cell stays empty.
#include "lang/ops/ops.h"

#include <initializer_list>

namespace {

// Builds the constant tables in which binary looks up, by the type codes of both operands, the
// operation to run and the converter for either side. A cell names the left converter, the right
// converter and the operation, in that order, and a null converter passes the operand on as it is.
// A cell left empty makes binary answer with a type mismatch error, so filling a cell is what
// admits a pair of types. The builders write broad defaults first and special cells after them,
// and a later write to a cell replaces the earlier one.
struct filled_cell {
  int left_type;
  int right_type;
  op_cell cell;
};

constexpr op_table make_table(std::initializer_list<filled_cell> cells) {
  // The empty braces null every cell, and binary relies on a null op to recognise a pair of types
  // that has no operation.
  op_table table{};
  for (const filled_cell& c : cells) table.cell[op_cell_index(c.left_type, c.right_type)] = c.cell;
  return table;
}

constexpr int I = SEXP_INTEGER;
constexpr int F = SEXP_FLOATING;
constexpr int S = SEXP_STRING;

// The four numeric cells: integer/integer with its own operation, the
// mixed cells converting the integer side, and floating/floating.
constexpr op_table numeric_table(op_operation ints, op_operation floats,
                                 std::initializer_list<filled_cell> more = {}) {
  op_table table = make_table({
      {I, I, {nullptr, nullptr, ints}},
      {I, F, {&conv_if, nullptr, floats}},
      {F, I, {nullptr, &conv_if, floats}},
      {F, F, {nullptr, nullptr, floats}},
  });
  // Written after the four numeric cells, so an extra entry for one of those pairs would replace
  // it.
  for (const filled_cell& c : more) table.cell[op_cell_index(c.left_type, c.right_type)] = c.cell;
  return table;
}

// The logical tables: four cells, no conversion.
constexpr op_table logical_table(op_operation ii, op_operation ff, op_operation i_f, op_operation f_i) {
  // No converter is needed because true_number reads each operand by its own type. The four
  // parameters share one type, so swapped arguments would still compile.
  return make_table({
      {I, I, {nullptr, nullptr, ii}},
      {F, F, {nullptr, nullptr, ff}},
      {I, F, {nullptr, nullptr, i_f}},
      {F, I, {nullptr, nullptr, f_i}},
  });
}

// The types every comparison knows; equality also knows functions.
constexpr int kOrderedTypes[] = {SEXP_NULL, SEXP_PAIR, SEXP_SYMBOL, SEXP_STRING, SEXP_INTEGER, SEXP_FLOATING};
// Types outside this list get a type mismatch even from equality. A function compared with < or <=
// gets one too, since the ordered list lacks it.
constexpr int kEqualityTypes[] = {SEXP_NULL,    SEXP_PAIR,     SEXP_SYMBOL,  SEXP_STRING,
                                  SEXP_INTEGER, SEXP_FLOATING, SEXP_FUNCTION};

constexpr bool is_list_type(int t) { return t == SEXP_NULL || t == SEXP_PAIR; }

constexpr op_table make_equality_table() {
  op_table table{};
  // All 49 pairs start as unequal, so comparing a symbol with a string gives 0, not an error. This
  // must run before the writes below, which it would otherwise wipe out.
  for (int l : kEqualityTypes)
    for (int r : kEqualityTypes) table.cell[op_cell_index(l, r)] = {nullptr, nullptr, &not_equal};
  // Null and pair are covered in all four combinations because equ_pair handles an empty side
  // itself: null with null gives 1, null with a pair gives 0.
  for (int l : kEqualityTypes)
    for (int r : kEqualityTypes)
      if (is_list_type(l) && is_list_type(r)) table.cell[op_cell_index(l, r)] = {nullptr, nullptr, &equ_pair};
  table.cell[op_cell_index(SEXP_SYMBOL, SEXP_SYMBOL)] = {nullptr, nullptr, &equ_sym};
  table.cell[op_cell_index(S, S)] = {nullptr, nullptr, &equ_str};
  table.cell[op_cell_index(I, I)] = {nullptr, nullptr, &equ_int};
  // For 1 against 1.0 the integer side becomes 1.0 and equ_float gives 1, where the default cell
  // would have given 0.
  table.cell[op_cell_index(I, F)] = {&conv_if, nullptr, &equ_float};
  table.cell[op_cell_index(F, I)] = {nullptr, &conv_if, &equ_float};
  table.cell[op_cell_index(F, F)] = {nullptr, nullptr, &equ_float};
  table.cell[op_cell_index(SEXP_FUNCTION, SEXP_FUNCTION)] = {nullptr, nullptr, &equ_func};
  return table;
}

// The tables below fill this by position, and all members have the same type, so reordering them
// would silently put operations into the wrong cells.
struct order_operations {
  op_operation null_null, diff, pair, sym, str, ints, floats;
};

constexpr op_table make_order_table(const order_operations& ops) {
  op_table table{};
  // Once the lines below have replaced the six same-type cells and the two mixed number cells,
  // diff is left for the other pairs. Null against a pair stays among them, and order_lists
  // depends on it when one list runs out first.
  for (int l : kOrderedTypes)
    for (int r : kOrderedTypes) table.cell[op_cell_index(l, r)] = {nullptr, nullptr, ops.diff};
  table.cell[op_cell_index(SEXP_NULL, SEXP_NULL)] = {nullptr, nullptr, ops.null_null};
  table.cell[op_cell_index(SEXP_PAIR, SEXP_PAIR)] = {nullptr, nullptr, ops.pair};
  table.cell[op_cell_index(SEXP_SYMBOL, SEXP_SYMBOL)] = {nullptr, nullptr, ops.sym};
  table.cell[op_cell_index(S, S)] = {nullptr, nullptr, ops.str};
  table.cell[op_cell_index(I, I)] = {nullptr, nullptr, ops.ints};
  table.cell[op_cell_index(I, F)] = {&conv_if, nullptr, ops.floats};
  table.cell[op_cell_index(F, I)] = {nullptr, &conv_if, ops.floats};
  table.cell[op_cell_index(F, F)] = {nullptr, nullptr, ops.floats};
  return table;
}

}  // namespace

// constinit makes the compiler reject a table that needs run-time initialisation, so the tables
// are ready before any dynamic initialiser runs.
constinit const op_table div_tt = numeric_table(&div_ii, &div_ff);
// For 7 and 2.5, conv_if turns 7 into 7.0 and rem_ff gives 2.0.
constinit const op_table rem_t = numeric_table(&rem_ii, &rem_ff);
constinit const op_table sub_t = numeric_table(&sub_int, &sub_float);
constinit const op_table mul_t = numeric_table(&mul_int, &mul_float);
// Beside a string, the number is turned into text on its own side, so add_str always gets two
// strings: "a" + 5 gives "a5", and 5 + "a" gives "5a".
constinit const op_table add_t = numeric_table(&add_int, &add_float,
                                               {
                                                   {S, S, {nullptr, nullptr, &add_str}},
                                                   {S, I, {nullptr, &conv_is, &add_str}},
                                                   {I, S, {&conv_is, nullptr, &add_str}},
                                                   {S, F, {nullptr, &conv_fs, &add_str}},
                                                   {F, S, {&conv_fs, nullptr, &add_str}},
                                               });

// The bitwise tables have this one cell and no converter, so a floating operand is a type mismatch
// and is not rounded to an integer.
constinit const op_table and_t = make_table({{I, I, {nullptr, nullptr, &and_int}}});
constinit const op_table or_t = make_table({{I, I, {nullptr, nullptr, &or_int}}});
constinit const op_table xor_t = make_table({{I, I, {nullptr, nullptr, &xor_int}}});

constinit const op_table And_t = logical_table(&And_int, &And_float, &And_int_float, &And_float_int);
constinit const op_table Or_t = logical_table(&Or_int, &Or_float, &Or_int_float, &Or_float_int);
constinit const op_table Xor_t = logical_table(&Xor_int, &Xor_float, &Xor_int_float, &Xor_float_int);

constinit const op_table equ_t = make_equality_table();
constinit const op_table lt_t =
    make_order_table({&lt_null, &lt_diff, &lt_pair, &lt_sym, &lt_str, &lt_int, &lt_float});
constinit const op_table leq_t =
    make_order_table({&leq_null, &leq_diff, &leq_pair, &leq_sym, &leq_str, &leq_int, &leq_float});
