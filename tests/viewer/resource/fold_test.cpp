// Folding angular coordinates into one turn, with point groups.
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/resource/convert/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace keldar_test {
namespace {

struct FoldCase {
  const char* unit;
  float left;
  qz_point in;
  qz_point out;
};

TEST(Fold, FoldsIntoOneTurnAndAcrossThePoles) {
  const FoldCase cases[] = {
      {"degree", -180, {190, 10}, {-170, 10}},
      {"degree", -180, {0, 100}, {180, 80}},
      {"degree", -180, {0, 350}, {0, -10}},
      {"degree", -180, {0, -100}, {180, -80}},
      {"degree", -180, {0, -350}, {0, 10}},
      {"degree", -180, {-190, 0}, {170, 0}},
      {"degree", -180, {180, 0}, {180, 0}},     // the right edge stays
      {"degree", -180, {-180, 0}, {-180, 0}},   // and so does the left
      {"degree", -180, {0, 90}, {0, 90}},       // a pole is not crossed
      {"degree", -180, {0, 360}, {0, 0}},       // a whole turn up ends on T, then folds by -T
      {"degree", -180, {0, -720}, {0, 0}},
      {"degree", 0, {-10, 0}, {350, 0}},
      {"degree", -180, {3 * 360 + 10, 2 * 360 + 20}, {10, 20}},
      {"'", -10800, {11000, 0}, {-10600, 0}},
      {"''", -648000, {0, 324001}, {648000, 323999}},
      {"rad", -3.1415927f, {4.0f, 0.5f}, {4.0f - 6.2831855f, 0.5f}},
  };
  for (const FoldCase& c : cases) {
    qz_point p = c.in;
    float r = 1.0f;
    adjust_lambda(LText(c.unit), c.left, &p, &r, nullptr, 1);
    EXPECT_FLOAT_EQ(p.x, c.out.x) << c.unit << " " << c.in.x << "," << c.in.y;
    EXPECT_FLOAT_EQ(p.y, c.out.y) << c.unit << " " << c.in.x << "," << c.in.y;
    EXPECT_EQ(r, 1.0f);
  }
}

TEST(Fold, OtherUnitsAndSkippedPointsAreLeftAlone) {
  qz_point p[2] = {{1000, 1000}, {500, 500}};
  float r[2] = {1.0f, -1.0f};
  adjust_lambda(LText("m"), -180, p, r, nullptr, 2);
  EXPECT_EQ(p[0].x, 1000);
  adjust_lambda(LText("degree"), -180, p, r, nullptr, 2);
  EXPECT_EQ(p[1].x, 500);
  EXPECT_EQ(p[1].y, 500);
  EXPECT_EQ(r[1], -1.0f);
}

TEST(Fold, HugeCoordinatesFoldByDivisionAndNonFiniteOnesAreUnmappable) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  qz_point p[6] = {{1e9f, 0}, {0, 1e9f + 40}, {-1e30f, 0}, {inf, 0}, {0, -inf}, {nan, 0}};
  float r[6] = {1, 1, 1, 1, 1, 1};
  adjust_lambda(LText("degree"), -180, p, r, nullptr, 6);
  // 1e9 = 2777777 turns + 280: 280 - 360.
  EXPECT_FLOAT_EQ(p[0].x, -80);
  EXPECT_EQ(r[0], 1.0f);
  // 1e9 + 40 rounds to the float 1000000064 = 2777777 turns + 344: -16.
  EXPECT_FLOAT_EQ(p[1].y, -16);
  EXPECT_GE(p[2].x, -180);
  EXPECT_LE(p[2].x, 180);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(r[i], -1.0f) << i;
  EXPECT_EQ(p[3].x, inf);  // an unmappable point keeps its coordinates
  // An edge so far out that a turn is below its float resolution ends too.
  // At 2^34 floats are 2048 apart: adding 360 changes nothing.
  const float far_edge = 17179869184.0f;
  qz_point edge[2] = {{far_edge - 4096.0f, 0}, {0, 0}};
  float er[2] = {1, 1};
  adjust_lambda(LText("degree"), far_edge, edge, er, nullptr, 2);
  EXPECT_EQ(er[0], 1.0f);
  EXPECT_LE(edge[1].x, far_edge + 360.0f);
  // Stepwise and by division agree where both can run.
  for (float lambda : {64.0f * 360 + 17.5f, 70.0f * 360 + 17.5f, -66.0f * 360 - 17.5f}) {
    qz_point q{lambda, 0};
    float res = 1.0f;
    adjust_lambda(LText("degree"), -180, &q, &res, nullptr, 1);
    EXPECT_FLOAT_EQ(q.x, lambda > 0 ? 17.5f : -17.5f) << lambda;
  }
}

TEST(Fold, PointsThatWrapDifferentlyEndInDifferentGroups) {
  qz_point p[6] = {{10, 0}, {370, 0}, {20, 0}, {10, 0}, {380, 0}, {0, 100}};
  float r[6] = {1, 1, 1, 1, 1, 1};
  std::uint16_t g[6] = {0, 0, 0, 1, 0, 0};
  adjust_lambda(LText("degree"), -180, p, r, g, 6);
  // The largest old group is 1, so new groups start at 2, by first
  // occurrence of (old group, longitude turns, latitude turns).
  const std::uint16_t expected[6] = {2, 3, 2, 4, 3, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g[i], expected[i]) << i;
}

TEST(Fold, GroupSetLooksUpAndAddsKeys) {
  float r[3] = {1, -1, 1};
  std::uint16_t g[3] = {4, 9, 2};
  point_group_set* set = new_gs(r, g, 3);
  EXPECT_EQ(set->next_free, 5);  // the skipped point's 9 does not count
  EXPECT_EQ(new_group(set, 4, 0, 0), 5);
  EXPECT_EQ(new_group(set, 4, 1, 0), 6);
  EXPECT_EQ(new_group(set, 4, 0, 0), 5);
  EXPECT_EQ(new_group(set, 2, 0, 0), 7);
  EXPECT_EQ(new_group(set, 4, 0, 1), 8);
  free_gs(set);
  float none[1] = {-1};
  set = new_gs(none, g, 1);
  EXPECT_EQ(set->next_free, 0);
  free_gs(set);
}

}  // namespace
}  // namespace keldar_test
