// Plane geometry of the map code: similarity and affine builders (the
// affine ones against exact rational solutions), the triangle test and
// the mean scale.
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/resource/geometry/geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace keldar_test {
namespace {

// Two float units in the last place of the exact value, the rounding of
// a solve in double stored as float.
void expect_float_of(double exact, float got, const char* what) {
  double tolerance = 2.0 * std::ldexp(1.0, std::ilogb(std::fabs(exact) + 1e-30) - 23);
  EXPECT_LE(std::fabs(got - exact), tolerance) << what << ": exact " << exact << " got " << got;
}

TEST(Geometry, SimilarityTakesBothSourcePointsOntoTheirDestinations) {
  affen2d t;
  const qz_point s1{2, 3}, d1{10, -4}, s2{-5, 7}, d2{1, 20};
  ASSERT_EQ(get_rol(&t, s1, d1, s2, d2), 0);
  EXPECT_FLOAT_EQ(t.m00, t.m11);
  EXPECT_FLOAT_EQ(t.m01, -t.m10);
  for (auto [s, d] : {std::pair{s1, d1}, std::pair{s2, d2}}) {
    qz_point p = affen_apply(t, s.x, s.y);
    EXPECT_NEAR(p.x, d.x, 1e-4);
    EXPECT_NEAR(p.y, d.y, 1e-4);
  }
}

TEST(Geometry, DegenerateSourcesFailTheBuilders) {
  affen2d t;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(get_rol(&t, {1, 1}, {0, 0}, {1, 1}, {5, 5}), -1);
  EXPECT_EQ(get_rol(&t, {nan, 1}, {0, 0}, {1, 1}, {5, 5}), -1);
  EXPECT_EQ(get_rol(&t, {0, 1}, {inf, 0}, {1, 1}, {5, 5}), -1);
  // Collinear, coincident, and not finite.
  EXPECT_EQ(get_matrix(&t, {0, 0}, {1, 1}, {1, 1}, {2, 0}, {2, 2}, {3, 3}), -1);
  EXPECT_EQ(get_matrix(&t, {0, 0}, {1, 1}, {0, 0}, {2, 0}, {2, 5}, {3, 3}), -1);
  EXPECT_EQ(get_matrix(&t, {0, 0}, {1, 1}, {1, 0}, {2, 0}, {0, inf}, {3, 3}), -1);
  EXPECT_EQ(get_matrix(&t, {0, 0}, {nan, 1}, {1, 0}, {2, 0}, {0, 1}, {3, 3}), -1);
}

TEST(Geometry, AffineFromThreePointsMatchesTheExactRationalSolution) {
  if (!program_exists("python3")) GTEST_SKIP() << "python3 is missing";
  std::mt19937 random(23);
  std::uniform_real_distribution<float> coordinate(-5000.0f, 5000.0f);
  std::vector<std::array<qz_point, 6>> cases;
  // Small integers, a near-degenerate sliver, and random points.
  cases.push_back({qz_point{0, 0}, {10, 20}, {1, 0}, {12, 21}, {0, 1}, {9, 23}});
  cases.push_back({qz_point{135.5f, 35.25f}, {0, 0}, {136.75f, 35.0f}, {1000, -50}, {135.0f, 36.0f}, {-20, 1100}});
  cases.push_back({qz_point{0, 0}, {0, 0}, {1000, 1}, {5, 5}, {2000, 2.5f}, {7, -3}});
  for (int i = 0; i < 200; ++i) {
    std::array<qz_point, 6> c;
    for (auto& p : c) p = {coordinate(random), coordinate(random)};
    cases.push_back(c);
  }
  std::ostringstream input;
  for (const auto& c : cases) {
    for (const auto& p : c) input << exact(p.x) << ' ' << exact(p.y) << ' ';
    input << '\n';
  }
  bool ok = false;
  std::istringstream output(run_program(std::string("python3 ") + KELDAR_AFFINE_EXACT_SCRIPT, input.str(), &ok));
  ASSERT_TRUE(ok);
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(output, line));
    affen2d t;
    int status = get_matrix(&t, c[0], c[1], c[2], c[3], c[4], c[5]);
    if (line == "collinear") {
      EXPECT_EQ(status, -1);
      continue;
    }
    ASSERT_EQ(status, 0) << line;
    std::istringstream values(line);
    double x0, y0, a, b, cc, d;
    values >> x0 >> y0 >> a >> b >> cc >> d;
    expect_float_of(a, t.m00, "a");
    expect_float_of(b, t.m01, "b");
    expect_float_of(cc, t.m10, "c");
    expect_float_of(d, t.m11, "d");
    // The offset is the difference of two products: its error is bounded
    // by the size of the terms it was taken from, not by its own size.
    double scale_x = std::fabs(c[1].x) + std::fabs(a * c[0].x) + std::fabs(b * c[0].y);
    double scale_y = std::fabs(c[1].y) + std::fabs(cc * c[0].x) + std::fabs(d * c[0].y);
    EXPECT_LE(std::fabs(t.offset.x - x0), std::max(2.0 * std::ldexp(1.0, std::ilogb(std::fabs(x0) + 1e-30) - 23), scale_x * 1e-12));
    EXPECT_LE(std::fabs(t.offset.y - y0), std::max(2.0 * std::ldexp(1.0, std::ilogb(std::fabs(y0) + 1e-30) - 23), scale_y * 1e-12));
  }
}

TEST(Geometry, InsideTriangleCountsEdgesAndVerticesAsInside) {
  const qz_point t[3] = {{0, 0}, {4, 0}, {0, 4}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    qz_point q;
    int expected;
  } cases[] = {
      {{1, 1}, 0},  {{0, 0}, 0},  {{4, 0}, 0},    {{2, 0}, 0},   {{2, 2}, 0},
      {{3, 3}, -1}, {{-1, 1}, -1}, {{1, -0.01f}, -1}, {{nan, 1}, -1}, {{1, nan}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(inside_triangle(t, c.q), c.expected) << c.q.x << "," << c.q.y;
  // A degenerate triangle holds exactly the points of its line.
  const qz_point line[3] = {{0, 0}, {2, 2}, {4, 4}};
  EXPECT_EQ(inside_triangle(line, {3, 3}), 0);
  EXPECT_EQ(inside_triangle(line, {3, 2}), -1);
}

TEST(Geometry, MeanScaleOfRotationsAndScales) {
  EXPECT_FLOAT_EQ(puseudo_rate(kIdentityAffen), 1.0f);
  float c = std::cos(0.7f), s = std::sin(0.7f);
  EXPECT_NEAR(puseudo_rate(affen2d{{5, 5}, 3 * c, -3 * s, 3 * s, 3 * c}), 3.0f, 1e-5);
  // Stretching x by 2 and keeping y: sqrt((4 + 1 + 0.5*5 + 0.5*5) / 4).
  EXPECT_NEAR(puseudo_rate(affen2d{{0, 0}, 2, 0, 0, 1}), std::sqrt(10.0f / 4.0f), 1e-6);
}

}  // namespace
}  // namespace keldar_test
