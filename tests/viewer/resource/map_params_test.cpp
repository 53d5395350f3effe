// Parameter sets derived from control points, rotations, triangles and
// outside transforms.
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/resource/convert/conversions.h"
#include "viewer/resource/maps/map.h"

#include <gtest/gtest.h>

#include <limits>

namespace keldar_test {
namespace {

// Each test builds a map entry inside in_task, feeds it control points, triangles, an angle or an
// outside transform, and looks at the forward and reverse parameter sets that result. Probe points
// then go through the two helpers as batches of one. The resolution goes in as 1, so what comes
// back is the conversion's factor itself. Order matters throughout, because the newest control
// points decide the set until a triangle or outside transform takes over. The last test needs no
// entry: it chains triangles by hand and calls the sorting and median functions directly.
qz_point forward(resource_entry* map, qz_point p, float* resolution = nullptr) {
  float r = 1.0f;
  map_conv_forward(map, &p, &r, 1);
  if (resolution != nullptr) *resolution = r;
  return p;
}

// Starts from a resolution of 1 again, so after a round trip the caller reads the reverse factor
// alone and not the product of both directions.
qz_point reverse(resource_entry* map, qz_point p, float* resolution = nullptr) {
  float r = 1.0f;
  map_conv_reverse(map, &p, &r, 1);
  if (resolution != nullptr) *resolution = r;
  return p;
}

// Degenerate points step down to a simpler kind: three on a line give a similarity, and two
// sharing a source or a destination give a translation. Two points onto one destination would mean
// scale 0 forward and no inverse, so both directions must step down together.
TEST(MapParameters, KindFollowsTheNewestControlPoints) {
  struct Case {
    const char* name;
    std::vector<std::pair<qz_point, qz_point>> points;  // oldest first
    int kind;
  } cases[] = {
      {"none", {}, kMapNone},
      {"one point", {{{1, 2}, {11, 12}}}, kMapTranslation},
      {"two points", {{{0, 0}, {0, 0}}, {{1, 0}, {0, 2}}}, kMapSimilarity},
      {"two at one source", {{{1, 1}, {5, 5}}, {{1, 1}, {7, 9}}}, kMapTranslation},
      {"two onto one destination", {{{0, 0}, {5, 5}}, {{1, 1}, {5, 5}}}, kMapTranslation},
      {"three", {{{0, 0}, {1, 1}}, {{1, 0}, {3, 1}}, {{0, 1}, {1, 4}}}, kMapAffine},
      {"three collinear", {{{0, 0}, {1, 1}}, {{1, 1}, {3, 3}}, {{2, 2}, {5, 5}}}, kMapSimilarity},
  };
  ASSERT_TRUE(in_task([&] {
    for (const Case& c : cases) {
      TestEntry map(kResourceMap);
      int n = 0;
      // The counter gives the points of a case the distinct names "0", "1", "2", so none is added
      // under a name already in use.
      for (const auto& [s, d] : c.points) add_point(map.get(), std::to_string(n++).c_str(), s, d);
      EXPECT_EQ(map->map.forward.kind, c.kind) << c.name;
      EXPECT_EQ(map->map.reverse.kind, c.kind) << c.name;
    }
  }));
}

// A refused point must leave no trace: neither the ring of points, nor the derived kind, nor the
// name may change.
TEST(MapParameters, ControlPointsThatAreNotFiniteAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(in_task([&] {
    TestEntry map(kResourceMap);
    add_point(map.get(), "a", {0, 0}, {0, 0});
    add_point(map.get(), "b", {1, 0}, {0, 2});
    EXPECT_EQ(map_add_point(map.get(), LText("c"), {nan, 1}, {1, 4}), -1);
    EXPECT_EQ(map_add_point(map.get(), LText("c"), {0, 1}, {1, inf}), -1);
    // The ring closes on the head stored in the entry, so with two points the third step from the
    // head is the head again.
    EXPECT_EQ(map->map.points.next->next->next, &map->map.points);  // still two points
    EXPECT_EQ(map->map.forward.kind, kMapSimilarity);
    // "c" was refused twice above, so a triangle naming it meets an unknown point although "a" and
    // "b" exist.
    EXPECT_EQ(map_add_triangle(map.get(), LText("a"), LText("b"), LText("c")), kMapUndefinedPoint);
  }));
}

TEST(MapParameters, OnePointTranslatesBothWaysAndKeepsResolutions) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap);
    // The offset is destination minus source, (11 - 1, 22 - 2) = (10, 20). Reverse uses its
    // negative, and a pure shift leaves the resolution at 1.
    add_point(map.get(), "a", {1, 2}, {11, 22});
    float r;
    qz_point p = forward(map.get(), {0, 0}, &r);
    EXPECT_FLOAT_EQ(p.x, 10);
    EXPECT_FLOAT_EQ(p.y, 20);
    EXPECT_FLOAT_EQ(r, 1.0f);
    p = reverse(map.get(), {0, 0}, &r);
    EXPECT_FLOAT_EQ(p.x, -10);
    EXPECT_FLOAT_EQ(p.y, -20);
    EXPECT_FLOAT_EQ(r, 1.0f);
  }));
}

TEST(MapParameters, TwoPointsAtOneSourceTranslateFromTheNewest) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap);
    add_point(map.get(), "old", {1, 1}, {5, 5});
    add_point(map.get(), "new", {1, 1}, {7, 9});
    qz_point p = forward(map.get(), {0, 0});
    // The newest pair gives (7 - 1, 9 - 1) = (6, 8); the older one would have given (4, 4).
    EXPECT_FLOAT_EQ(p.x, 6);
    EXPECT_FLOAT_EQ(p.y, 8);
  }));
}

TEST(MapParameters, SimilarityScalesResolutionsByTheRate) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap);
    add_point(map.get(), "a", {0, 0}, {0, 0});
    add_point(map.get(), "b", {1, 0}, {0, 2});  // turn by 90 degrees, scale 2
    float r;
    // The two points make the map (x, y) to (-2y, 2x), so (1, 1) lands on (-2, 2).
    qz_point p = forward(map.get(), {1, 1}, &r);
    EXPECT_NEAR(p.x, -2, 1e-6);
    EXPECT_NEAR(p.y, 2, 1e-6);
    // Resolution changes by the inverse of the scale: 1/2 forward at scale 2, and 2 on the way
    // back.
    EXPECT_FLOAT_EQ(r, 0.5f);
    p = reverse(map.get(), p, &r);
    EXPECT_NEAR(p.x, 1, 1e-6);
    EXPECT_NEAR(p.y, 1, 1e-6);
    EXPECT_FLOAT_EQ(r, 2.0f);
  }));
}

TEST(MapParameters, OnlyTheThreeNewestPointsDefineTheAffineMap) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap);
    add_point(map.get(), "stale", {5, 5}, {1000, -1000});
    add_point(map.get(), "a", {0, 0}, {10, 20});
    add_point(map.get(), "b", {1, 0}, {12, 21});
    add_point(map.get(), "c", {0, 1}, {9, 23});
    // Three points fix an affine map exactly, so the defining points must come back in both
    // directions, within float rounding.
    for (auto [s, d] : {std::pair<qz_point, qz_point>{{0, 0}, {10, 20}}, {{1, 0}, {12, 21}}, {{0, 1}, {9, 23}}}) {
      qz_point p = forward(map.get(), s);
      EXPECT_NEAR(p.x, d.x, 1e-5);
      EXPECT_NEAR(p.y, d.y, 1e-5);
      p = reverse(map.get(), d);
      EXPECT_NEAR(p.x, s.x, 1e-5);
      EXPECT_NEAR(p.y, s.y, 1e-5);
    }
    // The stale point is not on the map the three newest make.
    qz_point p = forward(map.get(), {5, 5});
    // The newest points give origin (10, 20), x step (2, 1) and y step (-1, 3). So (5, 5) maps to
    // (10 + 10 - 5, 20 + 5 + 15) = (15, 40), far from the stale (1000, -1000).
    EXPECT_NEAR(p.x, 15, 1e-4);
    EXPECT_NEAR(p.y, 40, 1e-4);
  }));
}

TEST(MapParameters, AngleNinetyAboutTheNewestPoint) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap);
    add_point(map.get(), "o", {0, 0}, {10, 0});
    // The angle is in degrees and turns about the newest point, whose source (0, 0) still lands on
    // (10, 0). The scale stays 1, so (1, 0) turns to (0, 1) and shifts to (10, 1).
    ASSERT_EQ(map_set_angle(map.get(), 90.0f), kMapBuilt);
    EXPECT_EQ(map->map.forward.kind, kMapSimilarity);
    float r;
    qz_point p = forward(map.get(), {1, 0}, &r);
    EXPECT_NEAR(p.x, 10, 1e-6);
    EXPECT_NEAR(p.y, 1, 1e-6);
    EXPECT_FLOAT_EQ(r, 1.0f);
    p = reverse(map.get(), {10, 1});
    EXPECT_NEAR(p.x, 1, 1e-6);
    EXPECT_NEAR(p.y, 0, 1e-6);
  }));
}

// With no point to turn about, the call reports that and the entry keeps its empty set.
TEST(MapParameters, AngleWithoutAControlPointChangesNothing) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap);
    EXPECT_EQ(map_set_angle(map.get(), 30.0f), kMapNoControlPoint);
    EXPECT_EQ(map->map.forward.kind, kMapNone);
  }));
}

TEST(MapParameters, TriangleOverUnknownOrCollinearPointsAddsNothing) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap);
    add_point(map.get(), "a", {0, 0}, {0, 0});
    add_point(map.get(), "b", {1, 0}, {2, 0});
    add_point(map.get(), "c", {2, 0}, {4, 0});
    add_point(map.get(), "d", {0, 1}, {0, 2});
    EXPECT_EQ(map_add_triangle(map.get(), LText("a"), LText("b"), LText("zz")), kMapUndefinedPoint);
    // a, b and c all have y = 0, so the triangle has no area. Naming "a" twice in the next call
    // collapses it in the same way.
    EXPECT_EQ(map_add_triangle(map.get(), LText("a"), LText("b"), LText("c")), kMapInvalidTriangle);
    EXPECT_EQ(map_add_triangle(map.get(), LText("a"), LText("a"), LText("d")), kMapInvalidTriangle);
    // The refusals left the set that the three newest points b, c and d define; they are not on
    // one line, hence affine.
    EXPECT_EQ(map->map.forward.kind, kMapAffine);
    EXPECT_EQ(map_add_triangle(map.get(), LText("a"), LText("b"), LText("d")), kMapBuilt);
    EXPECT_EQ(map->map.forward.kind, kMapTriangles);
    EXPECT_EQ(map->map.reverse.kind, kMapTriangles);
    // A triangle exists once per direction, and the forward one points to its reverse counterpart.
    EXPECT_EQ(map->map.forward.triangle.triangles->partner, map->map.reverse.triangle.triangles);
    // Further control points leave a triangle set alone.
    add_point(map.get(), "e", {9, 9}, {1, 1});
    // Without the triangle, c, d and e would have defined a new affine set here.
    EXPECT_EQ(map->map.forward.kind, kMapTriangles);
  }));
}

TEST(MapParameters, WithoutAnOutsideTransformTheMedianTriangleMapsOutsidePoints) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap);
    // Three triangles side by side, scaled by 1, 2 and 4 on the way out.
    add_point(map.get(), "a0", {0, 0}, {0, 0});
    add_point(map.get(), "a1", {1, 0}, {1, 0});
    add_point(map.get(), "a2", {0, 1}, {0, 1});
    add_point(map.get(), "b0", {10, 0}, {20, 0});
    add_point(map.get(), "b1", {11, 0}, {22, 0});
    add_point(map.get(), "b2", {10, 1}, {20, 2});
    add_point(map.get(), "c0", {20, 0}, {80, 0});
    add_point(map.get(), "c1", {21, 0}, {84, 0});
    add_point(map.get(), "c2", {20, 1}, {80, 4});
    ASSERT_EQ(map_add_triangle(map.get(), LText("a0"), LText("a1"), LText("a2")), kMapBuilt);
    // One triangle: its own transform serves outside.
    EXPECT_EQ(map->map.forward.triangle.outside_mode, kOutsideTriangles);
    // (5, 5) lies outside the only triangle, whose scale is 1, so it maps to itself.
    qz_point p = forward(map.get(), {5, 5});
    EXPECT_NEAR(p.x, 5, 1e-5);
    // c goes in before b on purpose: the list order then differs from the order of the factors,
    // and taking the middle of the unsorted list would pick the scale-4 triangle.
    ASSERT_EQ(map_add_triangle(map.get(), LText("c0"), LText("c1"), LText("c2")), kMapBuilt);
    ASSERT_EQ(map_add_triangle(map.get(), LText("b0"), LText("b1"), LText("b2")), kMapBuilt);
    // Factors 1, 1/2, 1/4 forward: the median (index 1 of 3) is the scale-2 one.
    float r;
    // The scale-2 triangle maps (10, 0) to (20, 0), which is plain doubling, so (5, 0.25) becomes
    // (10, 0.5).
    p = forward(map.get(), {5, 0.25f}, &r);  // between the triangles, inside their rectangle
    EXPECT_NEAR(p.x, 10, 1e-4);
    EXPECT_NEAR(p.y, 0.5f, 1e-5);
    EXPECT_FLOAT_EQ(r, 0.5f);
    // Inside a triangle its own transform wins.
    p = forward(map.get(), {20.25f, 0.25f}, &r);
    EXPECT_NEAR(p.x, 81, 1e-4);
    EXPECT_FLOAT_EQ(r, 0.25f);
  }));
}

TEST(MapParameters, HorizontalAffenServesPointsOutsideTheTriangles) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap);
    // The shift comes first in the initialiser, then the four matrix coefficients, here the
    // identity.
    const affen2d shift{{100, 200}, 1, 0, 0, 1};
    ASSERT_EQ(map_set_horizontal_affen(map.get(), shift), kMapBuilt);
    EXPECT_EQ(map->map.forward.kind, kMapTriangles);
    // The determinant is 1 * 4 - 2 * 2 = 0, so there is no inverse for the reverse set. The shift
    // accepted before stays in force, as the conversions below show.
    EXPECT_EQ(map_set_horizontal_affen(map.get(), affen2d{{0, 0}, 1, 2, 2, 4}), kMapSingularTransform);
    // With no triangle yet every point takes the outside transform.
    qz_point empty_set = forward(map.get(), {1, 1});
    EXPECT_FLOAT_EQ(empty_set.x, 101);
    EXPECT_FLOAT_EQ(empty_set.y, 201);
    add_point(map.get(), "a", {0, 0}, {0, 0});
    add_point(map.get(), "b", {4, 0}, {8, 0});
    add_point(map.get(), "c", {0, 4}, {0, 8});
    ASSERT_EQ(map_add_triangle(map.get(), LText("a"), LText("b"), LText("c")), kMapBuilt);
    // Adding a triangle must not replace the given outside transform by the median of the
    // triangles.
    EXPECT_EQ(map->map.forward.triangle.outside_mode, kOutsideGiven);
    qz_point p = forward(map.get(), {1, 1});  // inside: doubled
    EXPECT_NEAR(p.x, 2, 1e-6);
    // The long side runs along x + y = 4 and 3 + 3 = 6 is past it, so testing the rectangle alone
    // would wrongly double the point.
    p = forward(map.get(), {3, 3});  // inside the rectangle, outside the triangle
    EXPECT_NEAR(p.x, 103, 1e-4);
    EXPECT_NEAR(p.y, 203, 1e-4);
    p = forward(map.get(), {-50, 9});  // outside the rectangle
    EXPECT_NEAR(p.x, 50, 1e-4);
    p = reverse(map.get(), {150, 300});  // the inverse shift outside
    EXPECT_NEAR(p.x, 50, 1e-4);
    EXPECT_NEAR(p.y, 100, 1e-4);
  }));
}

TEST(MapParameters, MedianTakesTheRightRunOnEqualFactors) {
  // Factors in list order 3, 1, 2, 1 sort as 1 (fourth), 1 (second), 2, 3:
  // on equal factors the later run's element comes first.
  map_triangle t[4]{};
  const float factors[4] = {3, 1, 2, 1};
  map_parameter set{};
  set.kind = kMapTriangles;
  for (int i = 0; i < 4; ++i) {
    t[i].resolution_factor = factors[i];
    // The triangles are chained through next, with null ending the list.
    t[i].next = i < 3 ? &t[i + 1] : nullptr;
  }
  set.triangle.triangles = &t[0];
  map_triangle* sorted_source[4] = {&t[0], &t[1], &t[2], &t[3]};
  map_triangle* merged[4];
  // Pointers are merged from one array into the other, so the triangles and their links stay where
  // they are.
  marge(sorted_source, merged, 0, 1, 4);
  EXPECT_EQ(merged[0], &t[1]);
  EXPECT_EQ(merged[1], &t[0]);
  // Sorted, the factors are 1, 1, 2, 3. With an even count the upper middle is taken, index 2 of
  // 4, which is t[2] with factor 2.
  EXPECT_EQ(get_middle(&set), &t[2]);
  map_triangle a{}, b{};
  a.resolution_factor = b.resolution_factor = 1;
  map_triangle* pair[2] = {&a, &b};
  marge(pair, merged, 0, 1, 2);
  // A merge that keeps equal elements in their old order would give &a here, and could change
  // which triangle serves outside points.
  EXPECT_EQ(merged[0], &b);
}

}  // namespace
}  // namespace keldar_test
