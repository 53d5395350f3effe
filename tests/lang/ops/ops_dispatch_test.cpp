// The dispatcher: error operands, unsupported pairs of types, and the
// shape of every table.
#include "tests/lang/ops/ops_case.h"

namespace {

using namespace ops_test;

// The checks compare pointers, so the very same error value must come back, with its own line and
// text, and not a new one made from it. When both operands are errors the left one wins.
TEST(OpsDispatch, ErrorOperandsPassThrough) {
  ASSERT_TRUE(in_units_task([] {
    qn_sexp* first = error_at(nullptr, kErrUndefinedSymbol, "first", nullptr);
    qn_sexp* second = error_at(nullptr, kErrUndefinedSymbol, "second", nullptr);
    EXPECT_EQ(binary(add_t, Env0, first, second), first);
    EXPECT_EQ(binary(add_t, Env0, I(1), second), second);
    // A raw left operand has no cell in equ_t and would give the mismatch error. Getting the right
    // operand back shows that errors are looked for first.
    EXPECT_EQ(binary(equ_t, Env0, R("x"), second), second) << "before the cell is looked at";
  }));
}

// A mismatch error takes its line from the left operand, from the right one when the left is null,
// and is 0 when both are null.
TEST(OpsDispatch, UnsupportedPairsPointAtAnOperand) {
  ASSERT_TRUE(in_units_task([] {
    qn_sexp* left = Y("a");
    // The two lines differ so that the checks can tell which operand the error was placed at.
    left->line = 3;
    qn_sexp* right = I(1);
    right->line = 6;
    qn_sexp* e = binary(add_t, Env0, left, right);
    ASSERT_EQ(describe(e), "e:0x80030806 binary expression");
    EXPECT_EQ(as_error(e)->error_line, 3);
    EXPECT_EQ(as_error(e)->detail, nullptr);
    e = binary(add_t, Env0, nullptr, right);
    EXPECT_EQ(as_error(e)->error_line, 6) << "the right operand when the left is null";
    e = binary(add_t, Env0, nullptr, nullptr);
    EXPECT_EQ(describe(e), "e:0x80030806 binary expression");
    EXPECT_EQ(as_error(e)->error_line, 0);
  }));
}

// How many cells of each table are filled, and that no operand type
// outside a table's own types has a cell (so it reports a mismatch and
// never reaches an operation).
TEST(OpsDispatch, TableShapes) {
  struct Shape {
    const char* name;
    const op_table& table;
    int filled;
  };
  // The counts are squares of the number of operand types. Integer and floating give 2 by 2 = 4,
  // strings as a third type give add_t 3 by 3 = 9, and integers alone give 1. equ_t has 7 by 7 =
  // 49, while lt_t and leq_t lack functions and have 6 by 6 = 36. Supporting a new pair means
  // changing the number here.
  const Shape shapes[] = {
      {"div_tt", div_tt, 4}, {"rem_t", rem_t, 4},  {"add_t", add_t, 9},   {"sub_t", sub_t, 4},
      {"mul_t", mul_t, 4},   {"and_t", and_t, 1},  {"or_t", or_t, 1},     {"xor_t", xor_t, 1},
      {"And_t", And_t, 4},   {"Or_t", Or_t, 4},    {"Xor_t", Xor_t, 4},   {"equ_t", equ_t, 49},
      {"lt_t", lt_t, 36},    {"leq_t", leq_t, 36},
  };
  const int never[] = {SEXP_ERROR, SEXP_DELAY, SEXP_POINTER, SEXP_RAW, SEXP_ENV};
  for (const Shape& s : shapes) {
    int filled = 0;
    for (const op_cell& c : s.table.cell) filled += c.op != nullptr ? 1 : 0;
    EXPECT_EQ(filled, s.filled) << s.name;
    // Each excluded type is tried on both sides, since the left and right operand select different
    // cells.
    for (int t : never)
      for (int other = 0; other < kSexpTypeCount; ++other) {
        EXPECT_EQ(s.table.cell[op_cell_index(t, other)].op, nullptr) << s.name << " " << t << "/" << other;
        EXPECT_EQ(s.table.cell[op_cell_index(other, t)].op, nullptr) << s.name << " " << other << "/" << t;
      }
  }
}

// Every pair of value types through every table: a value or an error
// value, never a crash.
TEST(OpsDispatch, EveryPairOfTypesAnswers) {
  ASSERT_TRUE(in_units_task([] {
    // Eleven samples on both sides of fourteen tables make 11 * 11 * 14 = 1694 calls. There is no
    // sample for a delay.
    qn_sexp* samples[] = {
        nullptr,   error_at(nullptr, kErrTypeMismatch, "sample", nullptr),
        L({I(1)}), Y("s"),
        S("t"),    I(3, "cm"),
        F(2.5, "m"), get_func_prim(nullptr, 1, nullptr, 1, 1),
        get_ptr(nullptr, nullptr), R("raw"),
        get_env(Env0),
    };
    const op_table* tables[] = {&div_tt, &rem_t, &add_t, &sub_t, &mul_t, &and_t, &or_t,
                                &xor_t,  &And_t, &Or_t,  &Xor_t, &equ_t, &lt_t,  &leq_t};
    for (const op_table* table : tables)
      for (qn_sexp* a : samples)
        for (qn_sexp* b : samples) {
          qn_sexp* r = binary(*table, Env0, a, b);
          int type = get_type(r);
          // A string can come only from concatenation in add_t; the other answers are numbers or
          // errors.
          EXPECT_TRUE(type == SEXP_ERROR || type == SEXP_INTEGER || type == SEXP_FLOATING || type == SEXP_STRING)
              << describe(a) << " / " << describe(b);
        }
  }));
}

}  // namespace
