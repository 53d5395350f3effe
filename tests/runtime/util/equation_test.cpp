/*
 * Solves 3x3 systems a*x = b with equation() and checks its result, 0 when solved and -1 when the
 * matrix is singular, and then the solution.
 */
#include "runtime/util/equation.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

TEST(Equation, SolvesOrReportsSingular) {
  // "needs pivoting" has a zero at the first diagonal place though its solution is unique. In
  // "dependent rows" the third row is the sum of the first two, and so is its right side (1+1=2):
  // solutions exist, but not a single one, and that is reported as -1 too.
  struct Case {
    const char* name;
    double a[3][3];
    double b[3];
    int result;
    double x[3];
  } cases[] = {
      {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {4, -5, 6}, 0, {4, -5, 6}},
      {"general", {{2, 1, 1}, {1, 3, 2}, {1, 0, 0}}, {7, 13, 1}, 0, {1, 2, 3}},
      {"needs pivoting", {{0, 2, 0}, {3, 0, 0}, {0, 0, -4}}, {4, 9, 8}, 0, {3, 2, -2}},
      {"affine", {{0.5, 0, 10}, {0, 2, -3}, {0, 0, 1}}, {11, 1, 1}, 0, {2, 2, 1}},
      {"equal rows", {{1, 2, 3}, {1, 2, 3}, {0, 1, 1}}, {1, 1, 1}, -1, {}},
      {"zero column", {{0, 1, 2}, {0, 3, 4}, {0, 5, 7}}, {1, 2, 3}, -1, {}},
      {"dependent rows", {{1, 1, 0}, {0, 1, 1}, {1, 2, 1}}, {1, 1, 2}, -1, {}},
  };
  for (auto& c : cases) {
    double x[3] = {};
    EXPECT_EQ(equation(x, c.a, c.b), c.result) << c.name;
    // After a singular result the contents of x are left open.
    if (c.result != 0) continue;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], c.x[i], 1e-12) << c.name << " x[" << i << "]";
  }
}

}  // namespace
}  // namespace keldar_test
