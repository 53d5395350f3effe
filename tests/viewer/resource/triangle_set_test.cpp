// A triangle set over a real triangulation: 200 random control points
// triangulated (Delaunay, Bowyer-Watson) and a smooth distortion as the
// destination. Vertices map onto their destinations, inside points as the
// barycentric interpolation of the destinations, outside points through
// the transform of the triangle with the median resolution factor.
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/resource/convert/conversions.h"
#include "viewer/resource/maps/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace keldar_test {
namespace {

// Builds triangle maps and compares their conversions with a reference worked out here in double
// precision. The fixture scatters points, moves them with distort and triangulates them; build
// then enters the same points and triangles into a map entry, inside in_task. Barycentric weights
// give the expected result inside a triangle, and affine_of with rate_of gives it outside. The
// last test leaves the fixture aside for a grid with overlapping triangles, where a plain walk of
// the map's own list tells which triangle a conversion must pick.
struct P {
  double x, y;
};
using Tri = std::array<int, 3>;

// Takes the corners relative to q and uses the sign of the in-circle determinant. That sign flips
// with the corners' turning direction, so the orientation decides which sign means inside. For
// (0,0), (1,0), (0,1) and q = (0.5,0.5) the determinant is 0.5 and the orientation 1, so q is
// inside. A point exactly on the circle gives 0 and counts as outside.
bool in_circumcircle(const std::vector<P>& p, const Tri& t, P q) {
  double ax = p[t[0]].x - q.x, ay = p[t[0]].y - q.y;
  double bx = p[t[1]].x - q.x, by = p[t[1]].y - q.y;
  double cx = p[t[2]].x - q.x, cy = p[t[2]].y - q.y;
  double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
               (cx * cx + cy * cy) * (ax * by - bx * ay);
  double orientation = (p[t[1]].x - p[t[0]].x) * (p[t[2]].y - p[t[0]].y) -
                       (p[t[2]].x - p[t[0]].x) * (p[t[1]].y - p[t[0]].y);
  return orientation > 0 ? det > 0 : det < 0;
}

// Delaunay triangles of the points (indexes into points).
std::vector<Tri> triangulate(const std::vector<P>& input) {
  // Works on a copy, since three helper corners are added at n, n + 1 and n + 2. Their triangle is
  // large enough to hold the test's points, so each new point falls into some triangle from the
  // start.
  std::vector<P> p = input;
  int n = static_cast<int>(p.size());
  p.push_back({-1e5, -1e5});
  p.push_back({1e5, -1e5});
  p.push_back({0, 1e5});
  std::vector<Tri> tris{{n, n + 1, n + 2}};
  for (int i = 0; i < n; ++i) {
    std::vector<std::array<int, 2>> edges;
    std::vector<Tri> kept;
    for (const Tri& t : tris) {
      if (in_circumcircle(p, t, p[i])) {
        // Triangles whose circle holds the new point are removed, and their edges are kept with
        // their direction. The first triangle turns counter-clockwise and new ones keep that turn,
        // so two neighbours run their common edge in opposite directions.
        for (int e = 0; e < 3; ++e) edges.push_back({t[e], t[(e + 1) % 3]});
      } else {
        kept.push_back(t);
      }
    }
    // An edge found in both directions lies inside the hole and goes; the rest form its rim, and
    // each is joined to point i. Removing (0,1,2) and (2,1,3) drops 1-2 and leaves four rim edges,
    // so four new triangles.
    for (std::size_t a = 0; a < edges.size(); ++a) {
      bool shared = false;
      for (std::size_t b = 0; b < edges.size(); ++b)
        if (a != b && edges[a][0] == edges[b][1] && edges[a][1] == edges[b][0]) shared = true;
      if (!shared) kept.push_back({edges[a][0], edges[a][1], i});
    }
    tris.swap(kept);
  }
  // Triangles that touch a helper corner are not part of the result.
  std::vector<Tri> out;
  for (const Tri& t : tris)
    if (t[0] < n && t[1] < n && t[2] < n) out.push_back(t);
  return out;
}

// Bends the plane so that the triangles get different transforms. The second term reaches 400 at x
// = 1000, so destinations go up to about y = 1400.
P distort(P s) { return {s.x + 8.0 * std::sin(s.y / 40.0), s.y + 0.0004 * s.x * s.x}; }

// Barycentric coordinates of q in t; false when outside (with a margin).
bool barycentric(const std::vector<P>& p, const Tri& t, P q, double w[3], double margin) {
  P a = p[t[0]], b = p[t[1]], c = p[t[2]];
  // Twice the signed area of the triangle, so its corners must not lie on one line.
  double det = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
  w[0] = ((b.y - c.y) * (q.x - c.x) + (c.x - b.x) * (q.y - c.y)) / det;
  w[1] = ((c.y - a.y) * (q.x - c.x) + (a.x - c.x) * (q.y - c.y)) / det;
  w[2] = 1 - w[0] - w[1];
  // A margin of 0 takes in the edges, and a slightly negative one also takes in points just
  // outside them. For (0,0), (1,0), (0,1) and q = (0.25,0.25) the weights are 0.5, 0.25 and 0.25.
  return w[0] >= margin && w[1] >= margin && w[2] >= margin;
}

// The affine transform through a triangle's three pairs, in double.
std::array<double, 6> affine_of(const std::vector<P>& s, const std::vector<P>& d, const Tri& t) {
  P s1 = s[t[0]], s2 = s[t[1]], s3 = s[t[2]], d1 = d[t[0]], d2 = d[t[1]], d3 = d[t[2]];
  // Zero when the three source corners lie on one line, so such a triangle has no transform.
  double u = (s1.x - s2.x) * (s1.y - s3.y) - (s1.x - s3.x) * (s1.y - s2.y);
  double a = ((s1.y - s3.y) * (d1.x - d2.x) - (s1.y - s2.y) * (d1.x - d3.x)) / u;
  double b = ((s1.x - s2.x) * (d1.x - d3.x) - (s1.x - s3.x) * (d1.x - d2.x)) / u;
  double c = ((s1.y - s3.y) * (d1.y - d2.y) - (s1.y - s2.y) * (d1.y - d3.y)) / u;
  double dd = ((s1.x - s2.x) * (d1.y - d3.y) - (s1.x - s3.x) * (d1.y - d2.y)) / u;
  // The order is x offset, y offset, then a, b, c, d, for x' = t[0] + t[2]x + t[3]y and y' = t[1]
  // + t[4]x + t[5]y. The offsets are what the first corner's pair leaves over.
  return {d1.x - a * s1.x - b * s1.y, d1.y - c * s1.x - dd * s1.y, a, b, c, dd};
}

// Root mean square of the lengths that unit steps along x, y and the two diagonals get from the
// transform. Doubling both axes gives a sum of 16 and a rate of 2; the resolution factor is its
// inverse, 0.5.
double rate_of(const std::array<double, 6>& t) {
  double a = t[2], b = t[3], c = t[4], d = t[5];
  double sum = a * a + c * c + b * b + d * d + 0.5 * ((a + b) * (a + b) + (c + d) * (c + d)) +
               0.5 * ((a - b) * (a - b) + (c - d) * (c - d));
  return 0.5 * std::sqrt(sum);
}

class TriangleSet : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed seed, so repeated runs with the same standard library get the same points.
    std::mt19937 random(200);
    std::uniform_real_distribution<float> coordinate(0.0f, 1000.0f);
    for (int i = 0; i < 200; ++i) {
      // Stored as floats, as the map keeps them.
      P s{coordinate(random), coordinate(random)};
      P d = distort(s);
      source.push_back(s);
      // Rounded to float here, so that the reference works from the values the map is given and
      // not from finer ones.
      destination.push_back({static_cast<float>(d.x), static_cast<float>(d.y)});
    }
    tris = triangulate(source);
  }

  // Point i gets the text of i as its id, and the triangles name their corners by those ids, so
  // the points go in first. It returns void because ASSERT_EQ leaves with a plain return.
  void build(resource_entry* map) {
    for (int i = 0; i < 200; ++i)
      add_point(map, std::to_string(i).c_str(), {static_cast<float>(source[i].x), static_cast<float>(source[i].y)},
                {static_cast<float>(destination[i].x), static_cast<float>(destination[i].y)});
    for (const Tri& t : tris)
      ASSERT_EQ(map_add_triangle(map, LText(std::to_string(t[0]).c_str()), LText(std::to_string(t[1]).c_str()),
                                 LText(std::to_string(t[2]).c_str())),
                kMapBuilt);
  }

  // Both lists share their index: source[i] maps to destination[i], and tris holds these indexes.
  std::vector<P> source, destination;
  std::vector<Tri> tris;
};

TEST_F(TriangleSet, VerticesMapOntoTheirDestinationsBothWays) {
  ASSERT_GT(tris.size(), 350u);  // about 2n triangles for n random points
  ASSERT_TRUE(in_task([&] {
    TestEntry map(kResourceMap);
    build(map.get());
    double worst = 0;
    for (int i = 0; i < 200; ++i) {
      // A vertex belongs to several triangles, but their transforms agree at a common corner, so
      // it does not matter which one the lookup finds.
      qz_point p{static_cast<float>(source[i].x), static_cast<float>(source[i].y)};
      float r = 1;
      map_conv_forward(map.get(), &p, &r, 1);
      ASSERT_GT(r, 0);
      worst = std::max({worst, std::fabs(p.x - destination[i].x), std::fabs(p.y - destination[i].y)});
      qz_point q{static_cast<float>(destination[i].x), static_cast<float>(destination[i].y)};
      map_conv_reverse(map.get(), &q, &r, 1);
      worst = std::max({worst, std::fabs(q.x - source[i].x), std::fabs(q.y - source[i].y)});
    }
    // Coordinates up to about 1400, where a float's step is 1.2e-4.
    EXPECT_LE(worst, 5e-4);
    std::printf("vertices: worst difference from their destinations %.3g\n", worst);
  }));
}

// An affine transform keeps barycentric weights, so the weights of a point among the source
// corners, applied to the destination corners, give its image.
TEST_F(TriangleSet, InsidePointsMapAsTheBarycentricReference) {
  ASSERT_TRUE(in_task([&] {
    TestEntry map(kResourceMap);
    build(map.get());
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(0.0, 1000.0);
    int checked = 0;
    double worst = 0;
    for (int k = 0; k < 5000; ++k) {
      // Rounded to float before the weights are taken, so that the reference and the map work on
      // the same point.
      P q{static_cast<float>(coordinate(random)), static_cast<float>(coordinate(random))};
      for (const Tri& t : tris) {
        double w[3];
        if (!barycentric(source, t, q, w, 0.0)) continue;
        double ex = 0, ey = 0;
        for (int v = 0; v < 3; ++v) {
          ex += w[v] * destination[t[v]].x;
          ey += w[v] * destination[t[v]].y;
        }
        qz_point p{static_cast<float>(q.x), static_cast<float>(q.y)};
        float r = 1;
        map_conv_forward(map.get(), &p, &r, 1);
        ASSERT_GT(r, 0);
        worst = std::max({worst, std::fabs(p.x - ex), std::fabs(p.y - ey)});
        ++checked;
        // One triangle is enough: on a common edge the neighbour would give the same image.
        break;
      }
    }
    EXPECT_GT(checked, 4000);  // most of the square lies inside the hull
    EXPECT_LE(worst, 2e-3);
    std::printf("inside points: %d checked, worst difference from the barycentric reference %.3g\n", checked, worst);
  }));
}

TEST_F(TriangleSet, OutsidePointsUseTheMedianTriangle) {
  ASSERT_TRUE(in_task([&] {
    TestEntry map(kResourceMap);
    build(map.get());
    // The median by the reference's own factors.
    std::vector<std::pair<double, std::array<double, 6>>> by_factor;
    for (const Tri& t : tris) {
      auto a = affine_of(source, destination, t);
      by_factor.push_back({1.0 / rate_of(a), a});
    }
    // Sorted by the factor alone. The median is the entry at size / 2, which for an even count is
    // the upper of the two middle ones.
    std::sort(by_factor.begin(), by_factor.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
    const auto& [factor, median] = by_factor[by_factor.size() / 2];
    // Outside the hull but inside the vertices' rectangle, and far outside.
    const qz_point probes[] = {{1, 1}, {999, 2}, {-500, 300}, {1500, 1500}, {400, -2000}};
    for (qz_point probe : probes) {
      bool inside = false;
      for (const Tri& t : tris) {
        double w[3];
        // The small negative margin counts a point on an edge as inside, so a probe that rounding
        // could put on either side is left out.
        if (barycentric(source, t, {probe.x, probe.y}, w, -1e-9)) inside = true;
      }
      if (inside) continue;
      qz_point p = probe;
      float r = 1;
      map_conv_forward(map.get(), &p, &r, 1);
      double ex = median[0] + median[2] * probe.x + median[3] * probe.y;
      double ey = median[1] + median[4] * probe.x + median[5] * probe.y;
      // The tolerance grows with the coordinate, about 0.5 at 500, and the added 1 keeps it above
      // zero near the origin.
      EXPECT_NEAR(p.x, ex, 1e-3 * (1 + std::fabs(ex))) << probe.x << "," << probe.y;
      EXPECT_NEAR(p.y, ey, 1e-3 * (1 + std::fabs(ey))) << probe.x << "," << probe.y;
      // r went in as 1, so what comes back is the factor itself.
      EXPECT_NEAR(r, factor, 1e-5);
    }
  }));
}

}  // namespace
}  // namespace keldar_test

namespace keldar_test {
namespace {

// The list walk the grid stands in for: the first triangle from the front
// whose rectangle and area hold the point.
map_triangle* walk(map_triangle* list, float x, float y) {
  // A result of 0 from inside_triangle means the point is inside. The rectangle test comes first
  // and spares most of the area tests.
  for (map_triangle* t = list; t != nullptr; t = t->next)
    if (rect_contains(t->bounds, x, y) && inside_triangle(t->vertices, {x, y}) == 0) return t;
  return nullptr;
}

TEST(TriangleLookup, FindsTheTriangleTheListWalkFindsAmongOverlaps) {
  ASSERT_TRUE(in_task([] {
    TestEntry map(kResourceMap);
    // A 6 x 6 grid of points, two triangles per cell, and three large
    // triangles over it, so that most points lie in two or three.
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j)
        add_point(map.get(), std::to_string(i * 6 + j).c_str(), {i * 10.0f, j * 10.0f},
                  {i * 10.0f + j, j * 10.0f - i});
    add_point(map.get(), "far1", {-5, -5}, {0, 0});
    add_point(map.get(), "far2", {80, -5}, {100, 0});
    add_point(map.get(), "far3", {-5, 80}, {0, 90});
    // Turns a grid position into the id given above: (2, 3) becomes "15".
    auto id = [](int i, int j) { return LText(std::to_string(i * 6 + j).c_str()); };
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) {
        ASSERT_EQ(map_add_triangle(map.get(), id(i, j), id(i + 1, j), id(i, j + 1)), kMapBuilt);
        ASSERT_EQ(map_add_triangle(map.get(), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)), kMapBuilt);
      }
    // The 25 cells give 50 triangles; this one and the next lie over them. A point like (12, 13)
    // is in three, and (30, 35), beyond the diagonal of the last one, in two.
    ASSERT_EQ(map_add_triangle(map.get(), LText("far1"), LText("far2"), LText("far3")), kMapBuilt);
    ASSERT_EQ(map_add_triangle(map.get(), id(0, 0), id(5, 0), id(0, 5)), kMapBuilt);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-6.0f, 60.0f);
    int overlapping = 0;
    for (int k = 0; k < 3000; ++k) {
      float x = coordinate(random), y = coordinate(random);
      map_parameter& set = map->map.forward;
      // Must be taken before the conversion, which moves the triangle it finds to the front of the
      // list. The order therefore changes from point to point, and with it the answer among
      // overlapping triangles.
      map_triangle* expected = walk(set.triangle.triangles, x, y);
      int holders = 0;
      for (map_triangle* t = set.triangle.triangles; t != nullptr; t = t->next)
        holders += rect_contains(t->bounds, x, y) && inside_triangle(t->vertices, {x, y}) == 0;
      overlapping += holders > 1;
      qz_point p{x, y};
      float r = 1;
      map_conv_forward(map.get(), &p, &r, 1);
      if (expected == nullptr) continue;  // the median's transform, checked elsewhere
      // The head is read again through set, after the conversion, to see which triangle was
      // picked.
      ASSERT_EQ(set.triangle.triangles, expected) << x << "," << y;
      qz_point q = affen_apply(expected->transform, x, y);
      // Compared exactly, since the same transform on the same floats should give the same result.
      // A neighbour's transform could come close and would slip through a tolerance.
      EXPECT_EQ(p.x, q.x);
      EXPECT_EQ(p.y, q.y);
      // The list stays linked both ways.
      for (map_triangle* t = set.triangle.triangles; t->next != nullptr; t = t->next)
        ASSERT_EQ(t->next->previous, t);
    }
    // Makes sure that enough points had several triangles to choose from, as the order matters for
    // those alone.
    EXPECT_GT(overlapping, 1000);
  }));
}

}  // namespace
}  // namespace keldar_test
