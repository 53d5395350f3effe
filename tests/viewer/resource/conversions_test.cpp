// The conversion kernels: skipped and unmappable points, the projection
// step both ways, triangle sets without an outside transform, and the
// most-recently-used order of a triangle list.
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/resource/convert/conversions.h"
#include "viewer/resource/maps/map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

namespace keldar_test {
namespace {

// Radians in one degree. The projection takes this as its angle unit, so the tests below write
// longitudes and latitudes in degrees; dividing by it turns an asin result back into degrees.
constexpr float kDegree = std::numbers::pi_v<float> / 180.0f;

// The identity transform leaves the plane in sphere radii: the centre lands at (0, 0) and the
// visible hemisphere fills a disc of radius 1.
pp_param globe(float lon0, float lat0) {
  pp_param pp;
  set_pp_centre(&pp, kDegree, lon0, lat0, kIdentityAffen);
  return pp;
}

// A map whose both directions are triangle sets over one triangle and no
// outside transform.
void one_triangle_map(resource_entry* map) {
  // Each target is its source doubled, so a point inside the triangle maps to twice its
  // coordinates and a resolution of 1 becomes 0.5.
  add_point(map, "a", {0, 0}, {0, 0});
  add_point(map, "b", {4, 0}, {8, 0});
  add_point(map, "c", {0, 4}, {0, 8});
  ASSERT_EQ(map_add_triangle(map, LText("a"), LText("b"), LText("c")), kMapBuilt);
  map->map.forward.triangle.outside_mode = kOutsideNone;
  map->map.reverse.triangle.outside_mode = kOutsideNone;
}

TEST(Conversions, SkippedAndNonFinitePointsThroughEveryKernel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(in_task([&] {
    TestEntry affine(kResourceMap), shift(kResourceMap), triangles(kResourceMap);
    // These pairs fix x' = 2x + 1 and y' = 3y + 1, so (0.5, 0.25) would visibly move to (2, 1.75)
    // if its skip mark were ignored.
    add_point(affine.get(), "a", {0, 0}, {1, 1});
    add_point(affine.get(), "b", {1, 0}, {3, 1});
    add_point(affine.get(), "c", {0, 1}, {1, 4});
    add_point(shift.get(), "a", {0, 0}, {5, 5});
    one_triangle_map(triangles.get());
    // The two transforms undo each other: 2x + 1 against 0.5x - 0.5, and 2y + 2 against 0.5y - 1.
    ln_param ln{{{1, 2}, 2, 0, 0, 2}, {{-0.5f, -1}, 0.5f, 0, 0, 0.5f}, 0.5f, 2.0f};
    pp_param pp = globe(135, 35);
    // One signature lets the same four points run through every row. The lambdas capture by
    // reference, so the entries and parameters above have to outlive this table.
    struct Kernel {
      const char* name;
      std::function<void(qz_point*, float*, int)> run;
    } kernels[] = {
        {"affine forward", [&](qz_point* p, float* r, int n) { map_conv_forward(affine.get(), p, r, n); }},
        {"affine reverse", [&](qz_point* p, float* r, int n) { map_conv_reverse(affine.get(), p, r, n); }},
        {"shift", [&](qz_point* p, float* r, int n) { map_conv_forward(shift.get(), p, r, n); }},
        {"triangles", [&](qz_point* p, float* r, int n) { map_conv_forward(triangles.get(), p, r, n); }},
        {"linear forward", [&](qz_point* p, float* r, int n) { map_conv_forward_ln(&ln, p, r, n); }},
        {"linear reverse", [&](qz_point* p, float* r, int n) { map_conv_reverse_ln(&ln, p, r, n); }},
        {"projection forward", [&](qz_point* p, float* r, int n) { map_conv_forward_pp(&pp, p, r, n); }},
        {"projection reverse", [&](qz_point* p, float* r, int n) { map_conv_reverse_pp(&pp, p, r, n); }},
    };
    for (const Kernel& k : kernels) {
      // The first point is finite but arrives with resolution -1, the mark for a point to skip.
      // The others arrive with 1 and must be given the mark by the kernel, because a coordinate is
      // NaN or infinite.
      qz_point p[4] = {{0.5f, 0.25f}, {nan, 1}, {1, inf}, {-inf, nan}};
      float r[4] = {-1, 1, 1, 1};
      k.run(p, r, 4);
      EXPECT_EQ(p[0].x, 0.5f) << k.name;
      EXPECT_EQ(p[0].y, 0.25f) << k.name;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], -1.0f) << k.name << " point " << i;
    }
    // A null map changes nothing.
    qz_point p{3, 4};
    float r = 1;
    map_conv_forward(nullptr, &p, &r, 1);
    EXPECT_EQ(p.x, 3);
  }));
}

TEST(Conversions, ProjectionCentreKeepsItsResolutionAndTheFarSideIsUnmappable) {
  pp_param pp = globe(135, 35);
  // The first three lie 0, 180 and 91 degrees of arc from the centre. The last is about 70 degrees
  // away: its cosine is sin²35 + cos²35 · cos 89, about 0.34, still positive and so on the near
  // side.
  qz_point p[4] = {{135, 35}, {135 + 180, -35}, {135, 35 - 91}, {135 + 89, 35}};
  float r[4] = {2, 2, 2, 2};
  map_conv_forward_pp(&pp, p, r, 4);
  EXPECT_NEAR(p[0].x, 0, 1e-6);
  EXPECT_NEAR(p[0].y, 0, 1e-6);
  EXPECT_NEAR(r[0], 2, 1e-6);
  EXPECT_EQ(r[1], -1);
  EXPECT_EQ(r[2], -1);
  EXPECT_GT(r[3], 2);  // near the rim a unit of the plane covers more of the sphere
  EXPECT_EQ(p[1].x, 135 + 180);  // an unmapped point stays
}

TEST(Conversions, ReverseProjectionOutsideTheDiscIsUnmappable) {
  pp_param pp = globe(135, 35);
  // The first point has squared radius 0.64 + 0.49 = 1.13, beyond the unit disc, so no place on
  // the sphere projects to it. The second is the centre itself.
  qz_point p[3] = {{0.8f, 0.7f}, {0, 0}, {0.6f, 0.0f}};
  float r[3] = {1, 1, 1};
  map_conv_reverse_pp(&pp, p, r, 3);
  EXPECT_EQ(r[0], -1);
  EXPECT_EQ(p[0].x, 0.8f);
  EXPECT_NEAR(p[1].x, 135, 1e-4);
  EXPECT_NEAR(p[1].y, 35, 1e-4);
  EXPECT_NEAR(r[1], 1, 1e-6);
  EXPECT_NEAR(r[2], 0.8f, 1e-6);  // sqrt(1 - 0.36)
}

TEST(Conversions, ReverseProjectionFoldsAroundTheFirstMappedPoint) {
  // A screen whose first point lies off the globe: its pixel coordinates
  // must not choose the turn the longitudes are folded into.
  pp_param pp;
  set_pp_centre(&pp, kDegree, 170, 0, affen2d{{512, 384}, 300, 0, 0, -300});
  // The first pixel is (5000 - 512) / 300, about 15 disc radii, off the centre. The third is 290 /
  // 300 of a radius to the right, just inside the rim.
  qz_point p[3] = {{5000, 5000}, {512, 384}, {512 + 290, 384}};
  float r[3] = {1, 1, 1};
  map_conv_reverse_pp(&pp, p, r, 3);
  EXPECT_EQ(r[0], -1);
  EXPECT_NEAR(p[1].x, 170, 1e-3);
  // 75 degrees east of 170 E, in the turn around the first mapped point.
  EXPECT_NEAR(p[2].x, 170 + std::asin(290.0f / 300) / kDegree, 1e-2);
}

TEST(Conversions, ProjectionRoundTripsThroughAPlaneTransform) {
  pp_param pp;
  set_pp_centre(&pp, kDegree, -70, -20, affen2d{{512, 384}, 300, 0, 0, -300});
  qz_point p[3] = {{-70, -20}, {-40, 10}, {-100, -60}};
  // The kernels overwrite their points in place, so the starting values are copied for the
  // comparison at the end.
  const qz_point original[3] = {p[0], p[1], p[2]};
  float r[3] = {1, 1, 1};
  map_conv_forward_pp(&pp, p, r, 3);
  EXPECT_NEAR(p[0].x, 512, 1e-3);
  EXPECT_NEAR(p[0].y, 384, 1e-3);
  EXPECT_LT(p[1].y, 384);  // north is up on a screen whose y grows downwards
  // The reverse step takes the resolutions the forward step left in r; what the first gained
  // towards the rim the second must take off again to return to 1.
  map_conv_reverse_pp(&pp, p, r, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(p[i].x, original[i].x, 2e-3) << i;
    EXPECT_NEAR(p[i].y, original[i].y, 2e-3) << i;
    EXPECT_NEAR(r[i], 1, 1e-5) << i;
  }
}

TEST(Conversions, TriangleSetWithoutOutsideTransformLeavesOutsidePointsUnmapped) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap);
    one_triangle_map(map.get());
    // The triangle is x >= 0, y >= 0, x + y <= 4: (1, 1) is inside, (3, 3) is past the slanted
    // side and (-1, 0) is left of it.
    qz_point p[3] = {{1, 1}, {3, 3}, {-1, 0}};
    float r[3] = {1, 1, 1};
    map_conv_forward(map.get(), p, r, 3);
    EXPECT_FLOAT_EQ(p[0].x, 2);
    EXPECT_FLOAT_EQ(r[0], 0.5f);
    EXPECT_EQ(p[1].x, 3);
    EXPECT_EQ(r[1], -1);
    EXPECT_EQ(p[2].x, -1);
    EXPECT_EQ(r[2], -1);
  }));
}

TEST(Conversions, TheTriangleAPointIsFoundInMovesToTheFront) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap);
    add_point(map.get(), "a", {0, 0}, {0, 0});
    add_point(map.get(), "b", {1, 0}, {1, 0});
    add_point(map.get(), "c", {0, 1}, {0, 1});
    add_point(map.get(), "d", {1, 1}, {1, 1});
    ASSERT_EQ(map_add_triangle(map.get(), LText("a"), LText("b"), LText("c")), kMapBuilt);
    ASSERT_EQ(map_add_triangle(map.get(), LText("b"), LText("d"), LText("c")), kMapBuilt);
    // A new triangle goes to the head of the list, so before the conversion the order is b-d-c,
    // then a-b-c. The point (0.1, 0.1) lies in the older one, at the tail.
    map_triangle* newest = map->map.forward.triangle.triangles;
    map_triangle* oldest = newest->next;
    qz_point p{0.1f, 0.1f};
    float r = 1;
    map_conv_forward(map.get(), &p, &r, 1);
    EXPECT_EQ(map->map.forward.triangle.triangles, oldest);
    EXPECT_EQ(oldest->next, newest);
    // The old head must become the tail with a null link, or the list would turn into a cycle.
    EXPECT_EQ(newest->next, nullptr);
  }));
}

void convert_through_unknown_kind() {
  TestEntry map(kResourceMap);
  map->map.forward.kind = 9;
  qz_point p{0, 0};
  float r = 1;
  map_conv_forward(map.get(), &p, &r, 1);
}

TEST(ConversionsDeathTest, UnknownParameterKindStops) {
  // In this style the child process runs the test from its start in a fresh image instead of
  // continuing a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(convert_through_unknown_kind(), "map_conv_forward\\(1\\)");
}

}  // namespace
}  // namespace keldar_test
