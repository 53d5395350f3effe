// The globe projection step against PROJ's orthographic projection (proj
// and invproj from Debian's proj-bin) on a unit sphere centred at 135 E,
// 35 N: the same plane points within single-precision tolerance, and the
// far side unmappable exactly where PROJ reports a point invisible.
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/resource/convert/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace keldar_test {
namespace {

constexpr const char* kOrtho = "+proj=ortho +lat_0=35 +lon_0=135 +R=1";
constexpr double kRad = std::numbers::pi / 180.0;

struct Answer {
  bool visible;
  double a, b;
};

std::vector<Answer> run_proj(const char* program, const std::vector<qz_point>& points) {
  std::ostringstream input;
  input.precision(9);
  for (const qz_point& p : points) input << std::fixed << p.x << ' ' << p.y << '\n';
  bool ok = false;
  std::string output = run_program(std::string(program) + " -f %.12f " + kOrtho, input.str(), &ok);
  std::vector<Answer> answers;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find('*') != std::string::npos) {
      answers.push_back({false, 0, 0});
    } else {
      std::istringstream values(line);
      Answer answer{true, 0, 0};
      values >> answer.a >> answer.b;
      answers.push_back(answer);
    }
  }
  return answers;
}

pp_param centred_step() {
  pp_param pp;
  set_pp_centre(&pp, std::numbers::pi_v<float> / 180.0f, 135.0f, 35.0f, kIdentityAffen);
  return pp;
}

// cos of the angle between a point and the view centre, in double.
double cos_from_centre(double lon, double lat) {
  return std::sin(35 * kRad) * std::sin(lat * kRad) +
         std::cos(35 * kRad) * std::cos(lat * kRad) * std::cos((lon - 135) * kRad);
}

TEST(ProjComparison, ForwardGridAgreesWithProj) {
  if (!program_exists("proj")) GTEST_SKIP() << "proj (proj-bin) is missing";
  std::vector<qz_point> grid;
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j) grid.push_back({-180.0f + 3.6f * i + 0.05f, -89.5f + 1.79f * j});
  std::vector<Answer> expected = run_proj("proj", grid);
  ASSERT_EQ(expected.size(), grid.size());
  std::vector<qz_point> points = grid;
  std::vector<float> resolutions(grid.size(), 1.0f);
  pp_param pp = centred_step();
  map_conv_forward_pp(&pp, points.data(), resolutions.data(), static_cast<int>(points.size()));
  double worst = 0;
  int visible = 0, borderline = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    double c = cos_from_centre(grid[i].x, grid[i].y);
    // Within single precision of the horizon either answer is right.
    if (std::fabs(c) < 1e-6) {
      ++borderline;
      continue;
    }
    ASSERT_EQ(resolutions[i] >= 0, expected[i].visible) << grid[i].x << "," << grid[i].y;
    if (!expected[i].visible) {
      EXPECT_EQ(resolutions[i], -1.0f);
      continue;
    }
    ++visible;
    worst = std::max({worst, std::fabs(points[i].x - expected[i].a), std::fabs(points[i].y - expected[i].b)});
    // The resolution is divided by the view depth, whose float error is
    // a few float steps however small the depth.
    EXPECT_NEAR(1.0 / resolutions[i], c, 1e-6);
  }
  EXPECT_GT(visible, 3000);
  EXPECT_LE(worst, 4e-6);
  RecordProperty("forward_worst", std::to_string(worst));
  RecordProperty("borderline", borderline);
  std::printf("forward: %d visible of %zu, %d at the horizon, worst difference %.3g\n", visible, grid.size(),
              borderline, worst);
}

TEST(ProjComparison, ReverseGridAgreesWithInvproj) {
  if (!program_exists("invproj")) GTEST_SKIP() << "invproj (proj-bin) is missing";
  std::vector<qz_point> grid;
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j) grid.push_back({-1.05f + 0.0212f * i, -1.05f + 0.0212f * j});
  std::vector<Answer> expected = run_proj("invproj", grid);
  ASSERT_EQ(expected.size(), grid.size());
  std::vector<qz_point> points = grid;
  std::vector<float> resolutions(grid.size(), 1.0f);
  pp_param pp = centred_step();
  map_conv_reverse_pp(&pp, points.data(), resolutions.data(), static_cast<int>(points.size()));
  double worst = 0;
  int inside = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    double rho2 = static_cast<double>(grid[i].x) * grid[i].x + static_cast<double>(grid[i].y) * grid[i].y;
    if (std::fabs(rho2 - 1) < 1e-6) continue;
    ASSERT_EQ(resolutions[i] >= 0, expected[i].visible) << grid[i].x << "," << grid[i].y;
    if (!expected[i].visible) continue;
    ++inside;
    EXPECT_NEAR(resolutions[i], std::sqrt(1 - rho2), 1e-6);
    // Near the rim a small step in the plane is a large one on the sphere.
    if (rho2 > 0.998) continue;
    double dlon = std::remainder(points[i].x - expected[i].a, 360.0);
    worst = std::max({worst, std::fabs(dlon), std::fabs(points[i].y - expected[i].b)});
  }
  EXPECT_GT(inside, 6000);
  EXPECT_LE(worst, 1e-3);
  std::printf("reverse: %d inside of %zu, worst difference %.3g degrees\n", inside, grid.size(), worst);
}

TEST(ProjComparison, ForwardThenReverseReturnsToTheGrid) {
  std::vector<qz_point> grid;
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j) grid.push_back({60.0f + 1.5f * i, -40.0f + 1.2f * j});
  std::vector<qz_point> points = grid;
  std::vector<float> resolutions(grid.size(), 1.0f);
  pp_param pp = centred_step();
  int count = static_cast<int>(points.size());
  map_conv_forward_pp(&pp, points.data(), resolutions.data(), count);
  map_conv_reverse_pp(&pp, points.data(), resolutions.data(), count);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    double c = cos_from_centre(grid[i].x, grid[i].y);
    if (c < 0.05) continue;  // far side, or too near the rim to come back sharply
    ASSERT_GE(resolutions[i], 0) << i;
    EXPECT_NEAR(resolutions[i], 1.0f, 2e-4) << i;
    EXPECT_NEAR(std::remainder(points[i].x - grid[i].x, 360.0), 0, 0.02) << grid[i].x << "," << grid[i].y;
    EXPECT_NEAR(points[i].y, grid[i].y, 0.02) << grid[i].x << "," << grid[i].y;
  }
}

}  // namespace
}  // namespace keldar_test
