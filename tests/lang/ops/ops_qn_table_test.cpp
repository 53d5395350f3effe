// The operators as a QN program sees them: QN text evaluated in a child
// of Env1 and the printed result, one table per concern. At the XML level
// "<" opens a tag, so the comparisons are written Lt, Lteq, Gt or "&lt;".
// A top-level number whose unit holds "^" or "*" prints with the "^"
// prefix, so that it reads back at the XML level.
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

namespace {

using eval_test::run_table;

TEST(OpsQn, Concatenation) {
  run_table({
      {R"((+ "a" 1))", R"(^"a1")"},
      {R"((+ 1 "a"))", R"(^"1a")"},
      {R"((+ "x" 2.5))", R"(^"x2.500000")"},
      {R"((+ "len=" 3m))", R"(^"len=3m")"},
      {R"((+ "a" "b" 1 2))", R"(^"ab12")"},
  });
}

TEST(OpsQn, UnitArithmetic) {
  run_table({
      {"(+ 1m 2cm)", "102cm"},
      {"(+ 1.0m 2.0cm)", "1.020000m"},
      {"(+ 1m 2.0cm)", "1.020000m"},
      {"(+ 1m 1sec)", "2"},
      {"(- 1m 1sec)", "0"},
      {"(* 2m 3m)", "^6m^2"},
      {"(/ 6m^2 2m)", "3m"},
      {"(+ 1a 1a)", "2a"},
      {"(+ 1a 1m^2)", "^101m^2"},
      {"(/ 1a 1m^2)", "100"},
      {"(/ 10m 2sec)", "^5m*sec^-1"},
      {"(/ 300.0 1inch)", "300.000000dpi"},
      {"(+ 2l 500cm^3)", "^2500cm^3"},
      {"(+ 1inch 1cm)", "3cm"},
      {"(- 2h 30min)", "90min"},
  });
}

TEST(OpsQn, ThirtyTwoAndSixtyFourBits) {
  run_table({
      {"(+ 2147483647 1)", "-2147483648"},
      {"(* 100000 100000)", "2147483647"},
      {"(* -100000 100000)", "-2147483648"},
      {"(= 4294967296 0)", "1"},
      {"(Lt 4294967296 1)", "1"},
      {"(+ 4294967297 1)", "2"},
      {"(+ 4294967296m 1sec)", "4294967297"},
      {"(rem 4294967296 3)", "1"},
      {"(or 4294967296 1)", "4294967297"},
      {"(/ 1 4294967296)", "2147483647"},
  });
}

TEST(OpsQn, DivisionAndRemainder) {
  run_table({
      {"(/ 7 2)", "3"},
      {"(/ -7 2)", "-3"},
      {"(/ 7 2.0)", "3.500000"},
      {"(/ 1 0)", R"(%E(L1 "div" 0x80031508 "divide by zero"))"},
      {"(/ 1.0 0.0)", R"(%E(L1 "div" 0x80031508 "divide by zero"))"},
      {"(rem 1 0)", R"(%E(L1 "rem" 0x80031508 "divide by zero"))"},
      {"(rem -7 2)", "-1"},
      {"(rem 7 -2)", "1"},
      {"(rem -7.0 2.0)", "1.000000"},
      {"(rem 7.0 -2.0)", "1.000000"},
      {"(rem 7cm 4m)", "3cm"},
  });
}

TEST(OpsQn, Logic) {
  run_table({
      {"(Xor 1.0 0.0)", "1"},
      {"(Xor 0.0 1.0)", "1"},
      {"(Xor 2.0 3.0)", "0"},
      {"(And 1 0.5)", "1"},
      {"(Or 0 0.0)", "0"},
      {"(and 12 10)", "8"},
      {"(or 12 3)", "15"},
      {"(xor 12 10)", "6"},
      {"(and 12cm 10)", "8cm"},
      {"(and 1 1.0)", R"(%E(L1 "binary expression" 0x80030806 ()))"},
  });
}

TEST(OpsQn, Comparison) {
  run_table({
      {"(= 1m 100cm)", "1"},
      {"(= 1m 1sec)", "0"},
      // Error texts print escaped as strings are, so "<" shows as "&lt;".
      {"(&lt; 1m 1sec)", R"(%E(L1 "&lt; or >" 0x80030809 ()))"},
      {"(Lteq 1m 1sec)", R"(%E(L1 "&lt;= or >=" 0x80030809 ()))"},
      {"(Gt 1m 99cm)", "1"},
      {R"((Lt () "s"))", "1"},
      {"(= (quote (1 2)) (quote (1 2)))", "1"},
      {"(Lt (quote (1 2)) (quote (1 2 3)))", "1"},
      {"(Lteq () ())", "1"},
      {"(&lt; () ())", "0"},
      {R"((Lt "abc" "abd"))", "1"},
      {"(Neq 1m 100cm)", "0"},
  });
}

}  // namespace
