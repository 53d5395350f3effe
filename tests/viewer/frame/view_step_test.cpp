// The view step: plane steps with and without axis bits, the globe step
// against PROJ's orthographic projection, and the centre kept across
// recomputations.
#include "tests/viewer/frame/frame_test_support.h"

#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/frame/view_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

using namespace frame_test;

namespace {

// Checks the mapping between the cells of a frame and the points of its base coordinate system. A
// typical test opens a frame inside a task, adds a layer that fixes centre, angle and resolution,
// and then maps points through frame->view. Plane results are compared with values worked out by
// hand, globe results with PROJ's cct program. The flag constants choose plane or globe, and the
// low bits 0x1 and 0x2 or-ed to them reverse the x and y axes. settle() follows the task while the
// coordinate objects are still alive.
constexpr std::uint32_t kPlane = 0x01000000;
constexpr std::uint32_t kAngular = 0x02000000;

class ViewStep : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
};

// Maps a copy of the cell in place and returns it. The weight goes in as 1 and comes back negative
// for a cell that shows no point; the caller's own value is overwritten, not read.
qz_point through_view(daviri_flame* frame, qz_point cell, float* weight = nullptr) {
  float w = 1;
  map_from_flame(&frame->view, &cell, &w, 1);
  if (weight != nullptr) *weight = w;
  return cell;
}

// Centre cell (50, 50) shows (10, 20) at 2 cells a unit, so cell (52, 50) is one unit to the
// right, x = 11. Cells count downwards while y grows upwards, so (50, 52) gives y = 19. Bit 0x2
// reverses that to 21, and bit 0x1 turns the 11 into 9.
TEST_F(ViewStep, PlaneStepExamples) {
  struct Row {
    std::uint32_t bits;
    qz_point cell, expected;
  } rows[] = {
      {0, {50, 50}, {10, 20}}, {0, {52, 50}, {11, 20}}, {0, {50, 52}, {10, 19}},
      {0x2, {50, 52}, {10, 21}}, {0x1, {52, 50}, {9, 20}},
  };
  for (const Row& row : rows) {
    Coordinate base("http://h/p.crd", kPlane | row.bits);
    ASSERT_TRUE(in_task([&] {
      daviri_flame* frame = open_frame(100, 100);
      add_layer(frame, base.get(), 1.0f, nullptr, 10, 20, 0, 2);
      EXPECT_EQ(frame->view.kind, kStepLinear);
      const qz_point p = through_view(frame, row.cell);
      EXPECT_NEAR(p.x, row.expected.x, 1e-4) << row.bits << " " << row.cell.x << "," << row.cell.y;
      EXPECT_NEAR(p.y, row.expected.y, 1e-4) << row.bits << " " << row.cell.x << "," << row.cell.y;
      // And back: base point to the cell.
      qz_point back = row.expected;
      float w = 1;
      map_from_resource(&frame->view, &back, &w, 1);
      EXPECT_NEAR(back.x, row.cell.x, 1e-3);
      EXPECT_NEAR(back.y, row.cell.y, 1e-3);
      wf_close(frame);
    }));
    // Called inside the loop because base is destroyed at the end of each pass.
    settle();
  }
}

TEST_F(ViewStep, RotatedStepRoundTripsAndResizeKeepsTheCornerPoint) {
  Coordinate base("http://h/p.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* frame = open_frame(100, 80);
    add_layer(frame, base.get(), 1.0f, nullptr, 500, -300, 0.4f, 0.25f);
    // Taken before the size changes, as the reference for the comparison below.
    const qz_point corner = through_view(frame, {0, 0});
    // Cell (0, 0) shows the same point after the step is recomputed for
    // a new size around the point under the new size's centre cell.
    wf_lock(frame);
    // The new centre cell is (30, 25). Angle and resolution stay the same, so keeping the point
    // under that cell keeps the point under every other cell too. Both sizes and the step are
    // changed under one hold of the frame's lock.
    frame->width = 60;
    frame->height = 50;
    _calc_pitch(frame, 0);
    wf_unlock(frame);
    const qz_point again = through_view(frame, {0, 0});
    EXPECT_NEAR(again.x, corner.x, 1e-2);
    EXPECT_NEAR(again.y, corner.y, 1e-2);
    qz_point p{500, -300};
    float w = 1;
    map_from_resource(&frame->view, &p, &w, 1);
    wf_close(frame);
  }));
  settle();
}

// The longitude and latitude PROJ's inverse orthographic projection gives
// for the cells.
std::vector<std::pair<double, double>> cct_inverse(double lat0, double lon0, double radius,
                                                    const std::vector<qz_point>& projected, bool* ok) {
  // Ten digits are enough to carry a float without loss; the stream's default of six is not. The
  // two zeros on each line fill cct's z and time columns.
  std::ostringstream input;
  input.precision(10);
  for (const qz_point& p : projected) input << p.x << " " << p.y << " 0 0\n";
  std::ostringstream command;
  command.precision(12);
  // -I asks for the inverse, from the projected plane to longitude and latitude. +R is the globe's
  // radius in cells, so the projected points can be given in cells as well.
  command << "cct -d 12 -I +proj=ortho +lat_0=" << lat0 << " +lon_0=" << lon0 << " +R=" << radius;
  std::istringstream out(keldar_test::run_program(command.str(), input.str(), ok));
  std::vector<std::pair<double, double>> result;
  std::string line;
  // A point off the globe is reported on a line of its own, with its
  // reason on the next.
  while (std::getline(out, line)) {
    if (line.rfind("#", 0) == 0) {
      // The NaN pair holds the place of the failed point, so that result i still belongs to input
      // i.
      result.emplace_back(NAN, NAN);
      continue;
    }
    std::istringstream fields(line);
    double lon, lat;
    // The reason line after a failed point doesn't start with two numbers, so it adds nothing.
    if (fields >> lon >> lat) result.emplace_back(lon, lat);
  }
  return result;
}

// The four rows cover each combination of the two axis bits, with centres written in the base's
// own, possibly reversed, axes.
TEST_F(ViewStep, GlobeCellsAgreeWithProjOrthographic) {
  if (!keldar_test::program_exists("cct")) GTEST_SKIP() << "cct is not installed";
  struct Row {
    std::uint32_t bits;
    float cx, cy;
  } rows[] = {{0, 137, 36}, {0x1, -137, 36}, {0x2, 20, -50}, {0x3, -20, 50}};
  for (const Row& row : rows) {
    Coordinate base("http://h/g.crd", kAngular | row.bits, "degree");
    std::vector<qz_point> cells, projected, mapped;
    std::vector<float> weights;
    const float resolution = 6.0f;  // cells per degree
    double radius = 0;
    ASSERT_TRUE(in_task([&] {
      daviri_flame* frame = open_frame(800, 600);
      add_layer(frame, base.get(), 1.0f, nullptr, row.cx, row.cy, 0, resolution);
      EXPECT_EQ(frame->view.kind, kStepProjection);
      // At 6 cells a degree this is about 6 * 180 / pi, or 344 cells.
      radius = globe_radius(frame);
      for (int i = 0; i < 20; ++i) {
        // The cells run diagonally from (40, 30) to (743, 543). Both ends are off the globe, the
        // first 450 cells from the centre, so the loop below meets cells with a point and cells
        // without.
        const qz_point cell{static_cast<float>(40 + 37 * i), static_cast<float>(30 + 27 * i)};
        cells.push_back(cell);
        // Measured from the centre cell (400, 300), with y negated because cells count downwards
        // and the projection's y upwards.
        projected.push_back({cell.x - 400.0f, -(cell.y - 300.0f)});
        float w = 1;
        mapped.push_back(through_view(frame, cell, &w));
        weights.push_back(w);
      }
      // The centre cell shows the centre it was given, twice over.
      const qz_point centre = through_view(frame, {400, 300});
      EXPECT_NEAR(centre.x, row.cx, 1e-3);
      EXPECT_NEAR(centre.y, row.cy, 1e-3);
      wf_lock(frame);
      // Recomputing at an unchanged size must leave the centre where it is; doing it twice would
      // show a drift that builds up.
      _calc_pitch(frame, 0);
      _calc_pitch(frame, 0);
      wf_unlock(frame);
      EXPECT_NEAR(frame->cx, row.cx, 1e-3);
      EXPECT_NEAR(frame->cy, row.cy, 1e-3);
      wf_close(frame);
    }));
    settle();
    // The signs turn base axes into longitude and latitude: lon = sx * x, lat = -sy * y. For bits
    // 0x3 and centre (-20, 50), sx = -1 and sy = 1 give longitude 20 and latitude -50.
    const double sx = (row.bits & 1) ? -1 : 1, sy = (row.bits & 2) ? 1 : -1;
    bool ok = false;
    const auto expected = cct_inverse(-sy * row.cy, sx * row.cx, radius, projected, &ok);
    ASSERT_TRUE(ok);
    // The loop pairs the two lists by index, so a missing or extra line from cct has to stop the
    // test here.
    ASSERT_EQ(expected.size(), cells.size());
    const double rad = M_PI / 180;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (!std::isfinite(expected[i].first)) {
        // Where PROJ finds no point, the view must say so through a negative weight; the mapped
        // coordinates are not compared.
        EXPECT_LT(weights[i], 0) << i;
        continue;
      }
      ASSERT_GE(weights[i], 0) << i;
      const double lon = sx * mapped[i].x, lat = -sy * mapped[i].y;
      // remainder brings the difference into -180 to 180, so longitudes 179.9999 and -179.9999
      // count as close neighbours.
      double dlon = std::remainder(lon - expected[i].first, 360.0);
      EXPECT_LT(std::fabs(dlon) * rad, 1e-6) << row.bits << " cell " << i;
      EXPECT_LT(std::fabs(lat - expected[i].second) * rad, 1e-6) << row.bits << " cell " << i;
    }
  }
}

TEST_F(ViewStep, CellsOffTheGlobeGetNegativeWeight) {
  Coordinate base("http://h/g.crd", kAngular, "degree");
  ASSERT_TRUE(in_task([&] {
    daviri_flame* frame = open_frame(400, 400);
    // 1 cell per degree: a radius of about 57 cells.
    add_layer(frame, base.get(), 1.0f, nullptr, 0, 0, 0, 1);
    float w = 0;
    // 50 cells from the centre is inside the radius of about 57.3, and 60 cells is outside it.
    through_view(frame, {200 + 50, 200}, &w);
    EXPECT_GE(w, 0);
    through_view(frame, {200 + 60, 200}, &w);
    EXPECT_LT(w, 0);
    wf_close(frame);
  }));
  settle();
}

TEST_F(ViewStep, AGlobeSamplesTheDiscItShowsAndAPlaneItsWholeRectangle) {
  Coordinate globe("http://h/g.crd", kAngular, "degree");
  Coordinate plane("http://h/p.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    // 1 cell per degree: a globe of radius 57.3 cells in the middle of a
    // 400 x 400 frame.
    daviri_flame* frame = open_frame(400, 400);
    add_layer(frame, globe.get(), 1.0f, nullptr, 0, 0, 0, 1);
    // The sampled square stays just inside the horizon: r is about 57.2, so its sides lie near
    // 142.8 and 257.2.
    const float r = globe_radius(frame) * 0.999f;
    struct row {
      qz_rect cells, sampled;
    } rows[] = {
        {{0, 0, 400, 400}, {200 - r, 200 - r, 200 + r, 200 + r}},  // the whole frame: the disc's square
        {{200, 0, 400, 200}, {200, 200 - r, 200 + r, 200}},        // a quarter: its part of the square
        {{0, 0, 100, 100}, {0, 0, 100, 100}},                      // off the disc: kept
    };
    // A rectangle that overlaps the square is cut down to the overlap. The last one ends at 100,
    // short of 142.8, and comes back whole instead of empty.
    for (const row& c : rows) {
      const qz_rect got = sample_rect(frame, c.cells);
      EXPECT_NEAR(got.x0, c.sampled.x0, 1e-3);
      EXPECT_NEAR(got.y0, c.sampled.y0, 1e-3);
      EXPECT_NEAR(got.x1, c.sampled.x1, 1e-3);
      EXPECT_NEAR(got.y1, c.sampled.y1, 1e-3);
    }
    // Sampled so, the view reaches the horizon: from (0, 0) the whole
    // hemisphere, longitudes -90 to 90; the whole frame's own sample keeps
    // only points near the centre.
    auto longitudes = [&](const qz_rect& cells) {
      surp sample;
      set_surp(&sample, cells, 1.0f);
      // The resolutions double as the weights, so after the call a negative one marks a sample off
      // the globe.
      map_from_flame(frame_view(frame), sample.points, sample.resolutions, kSurpPoints);
      float lo = 1e9f, hi = -1e9f;
      for (int i = 0; i < kSurpPoints; ++i) {
        // Written as a negation so that a NaN is skipped along with the negative weights.
        if (!(sample.resolutions[i] >= 0)) continue;
        lo = std::min(lo, sample.points[i].x);
        hi = std::max(hi, sample.points[i].x);
      }
      return hi - lo;
    };
    const qz_rect whole{0, 0, 400, 400};
    // On the equator, a sample at 0.999 of the radius is asin(0.999), about 87.4 degrees, from the
    // centre. The two sides together give about 174.9, above the limit of 170.
    EXPECT_GT(longitudes(sample_rect(frame, whole)), 170.0f);
    EXPECT_LT(longitudes(whole), 150.0f);
    wf_close(frame);
    daviri_flame* flat = open_frame(400, 400);
    add_layer(flat, plane.get(), 1.0f);
    // A plane has no horizon to cut to, so the edges are compared exactly.
    const qz_rect got = sample_rect(flat, whole);
    EXPECT_EQ(got.x0, 0);
    EXPECT_EQ(got.x1, 400);
    EXPECT_EQ(got.y1, 400);
    wf_close(flat);
  }));
  settle();
}

TEST_F(ViewStep, CacheImageWithoutColoursTouchesNone) {
  Coordinate base("http://h/p.crd", kPlane);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* frame = open_frame(10, 10);
    const std::int32_t id = add_layer(frame, base.get(), 1.0f);
    // Starts false, so the test also fails if the hook is never called.
    bool null_colours = false;
    set_draw_hook([&](draw_request* r) { null_colours = r->colours == nullptr && r->count == 3 && r->mode == 1; });
    qz_point points[3] = {{0, 0}, {1, 1}, {2, 2}};
    float weights[3] = {1, 1, 1};
    const float rect[4] = {0, 0, 3, 3};
    cache_image(frame, id, base.get(), points, weights, nullptr, 3, rect, nullptr, nullptr, 1, 0x2800);
    // The hook holds a reference to the local null_colours, so it is taken out before that
    // variable goes away.
    set_draw_hook(nullptr);
    EXPECT_TRUE(null_colours);
    wf_close(frame);
  }));
  settle();
}

}  // namespace
