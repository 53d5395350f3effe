// The structural comparison used outside the language; two numbers compare
// numerically rather than stopping the program.
#include "lang/heap/gc.h"
#include "lang/ops/ops.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

namespace {

using eval_test::in_task;
using eval_test::LStr;

TEST(CmpSexp, Table) {
  ASSERT_TRUE(in_task([] {
    // The values below are made inside this scope, and the comparisons run before it ends.
    GcScope scope("cmp_sexp");
    qn_sexp* one = get_integer(1, nullptr);
    qn_sexp* two = get_integer(2, nullptr);
    qn_sexp* one_f = get_floating(1.0, nullptr);
    qn_sexp* half = get_floating(0.5, nullptr);
    qn_sexp* a = get_string(LStr("a"));
    qn_sexp* b = get_string(LStr("b"));
    qn_sexp* x = get_symbol(LStr("x"));
    qn_sexp* x_attr = get_symbol(LStr("x"));
    // The attribute is the sole difference between x_attr and x. The row expecting 0 shows that
    // attributes do not count.
    set_attribute(x_attr, LStr("k"), LStr("v"));
    qn_sexp* list_ab = List(a, b, kListEnd);
    // Built from fresh strings, so equality with list_ab must come from comparing the elements and
    // not the pointers.
    qn_sexp* list_ab2 = List(get_string(LStr("a")), get_string(LStr("b")), kListEnd);
    struct Row {
      qn_sexp* left;
      qn_sexp* right;
      int expected;
    } rows[] = {
        {x, one, -1},          {a, b, -1},       {b, a, 1},          {a, a, 0},
        {nullptr, nullptr, 0}, {x, x_attr, 0},   {list_ab, list_ab2, 0}, {list_ab, nullptr, -1},
        {one, two, -1},        {two, one, 1},    {one, one, 0},      {one, one_f, 0},
        {half, one, -1},       {one_f, half, 1},
    };
    // The rows also fix the order across types: a symbol comes before an integer, and a list
    // before null. An integer 1 equals a float 1.0.
    for (const Row& r : rows) EXPECT_EQ(cmp_sexp(r.left, r.right), r.expected);
  }));
}

}  // namespace
