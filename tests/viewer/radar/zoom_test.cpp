// Zoom: centre and resolution of a rectangle, the clamp to a resolution
// range, and the view's rectangle in base coordinates.
#include "tests/viewer/radar/radar_test_support.h"

#include "tests/viewer/frame/frame_test_support.h"
#include "viewer/frame/frame.h"
#include "viewer/radar/zoom/zoom.h"

#include <gtest/gtest.h>

namespace {
constexpr std::uint32_t kPlane = 0x01000000;
}

TEST(Zoom, CentreAndResolutionOfARectangle) {
  const struct {
    int width, height;
    float rect[4];
    float cx, cy, reso;
  } rows[] = {
      {400, 300, {0, 0, 100, 100}, 50, 50, 3.0f},   // the smaller of 3 and 4
      {400, 300, {-10, 0, 10, 300}, 0, 150, 1.0f},  // height decides
      {800, 600, {100, 200, 300, 250}, 200, 225, 4.0f},
  };
  for (const auto& r : rows) {
    float centre[2], reso;
    get_center_reso(r.width, r.height, centre, &reso, r.rect);
    EXPECT_FLOAT_EQ(centre[0], r.cx);
    EXPECT_FLOAT_EQ(centre[1], r.cy);
    EXPECT_FLOAT_EQ(reso, r.reso);
  }
}

TEST(Zoom, RectangleClampedToTheResolutionRange) {
  const struct {
    const char* what;
    float rect[4];
    float a, b;
    float out[4];
  } rows[] = {
      // Shown at 2000 with a = 1, b = 0 (so 1000): enlarged to the size
      // shown at 900 about the same centre.
      {"too fine", {0, 0, 0.2f, 0.15f}, 1, 0, {0.1f - 400 / 900.0f * 0.5f * 1, 0.075f - 300 / 900.0f * 0.5f,
                                               0.1f + 400 / 900.0f * 0.5f, 0.075f + 300 / 900.0f * 0.5f}},
      // Coarser than a on both axes: shown at 1.1 a.
      {"too coarse", {0, 0, 4000, 3000}, 1, 0, {2000 - 400 / 1.1f * 0.5f, 1500 - 300 / 1.1f * 0.5f,
                                                2000 + 400 / 1.1f * 0.5f, 1500 + 300 / 1.1f * 0.5f}},
      {"inside", {0, 0, 40, 30}, 1, 100, {0, 0, 40, 30}},
      // A point has no resolution: shown at 0.9 b.
      {"point", {5, 5, 5, 5}, 1, 10, {5 - 400 / 9.0f * 0.5f, 5 - 300 / 9.0f * 0.5f, 5 + 400 / 9.0f * 0.5f,
                                       5 + 300 / 9.0f * 0.5f}},
      {"point without maximum", {5, 5, 5, 5}, 1, 0, {5, 5, 5, 5}},
  };
  for (const auto& r : rows) {
    float rect[4] = {r.rect[0], r.rect[1], r.rect[2], r.rect[3]};
    adjust_rect_by_reso(400, 300, rect, r.a, r.b);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(rect[k], r.out[k], 1e-3) << r.what << " " << k;
  }
}

// The view of a 400 x 300 frame centred on (50, 20) at 2 cells per unit
// covers 200 x 150 units.
TEST(Zoom, ViewRectangleInBaseCoordinates) {
  radar_test::start();
  frame_test::Coordinate base("http://h/d/p.crd", kPlane);
  ASSERT_TRUE(frame_test::in_task([&] {
    float rect[4] = {7, 7, 7, 7};
    daviri_flame* f = frame_test::open_frame(400, 300);
    frame_test::add_layer(f, base.get(), 1.0f, nullptr, 50, 20, 0, 2);
    const float reso = get_win_rect(f, rect);
    EXPECT_FLOAT_EQ(reso, 2.0f);
    EXPECT_NEAR(rect[0], -50, 1e-3);
    EXPECT_NEAR(rect[1], -55, 1e-3);
    EXPECT_NEAR(rect[2], 150, 1e-3);
    EXPECT_NEAR(rect[3], 95, 1e-3);
    wf_close(f);
  }));
  frame_test::run_for_seconds(3);
}
