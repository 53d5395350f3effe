// One row of an operator table test: a table applied to two operands in
// Env0 and the text of the expected result (see ops_values.h).
#pragma once

#include "lang/ops/ops.h"
#include "tests/lang/ops/ops_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ops_test {

struct OpCase {
  const char* what;
  const op_table& table;
  qn_sexp* left;
  qn_sexp* right;
  std::string expected;
};

inline void expect_cases(const std::vector<OpCase>& cases) {
  for (const OpCase& c : cases) EXPECT_EQ(describe(binary(c.table, Env0, c.left, c.right)), c.expected) << c.what;
}

}  // namespace ops_test
