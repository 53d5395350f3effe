// Rings of a globe frame that run behind the horizon: filled up to the
// horizon, their lines broken there.
#include "vector_test_support.h"
#include "viewer/vector/horizon.h"
#include "viewer/vector/polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
const object_color kBlue{1023u << 20, 1.0f, 0.0f};
const object_color kRed{1023u, 1.0f, 0.0f};
const object_color kNone{0u, 0.0f, 1.0f};

// An orthographic globe seen from (0, 0): longitude and latitude in
// degrees onto cells, -1 behind the globe.
struct globe {
  float cx = 100, cy = 100, r = 80;
};

float globe_map(const void* context, float lon, float lat, float* x, float* y) {
  const auto* g = static_cast<const globe*>(context);
  const double l = lon * kDeg, p = lat * kDeg;
  const double z = std::cos(p) * std::cos(l);
  if (z < 0) return -1.0f;
  *x = static_cast<float>(g->cx + g->r * std::cos(p) * std::sin(l));
  *y = static_cast<float>(g->cy - g->r * std::sin(p));
  return 1.0f;
}

// The cell back on the globe: false off the disc.
bool cell_to_lonlat(const globe& g, double x, double y, double* lon, double* lat) {
  const double u = (x - g.cx) / g.r, v = (g.cy - y) / g.r;
  const double rr = u * u + v * v;
  if (rr > 1) return false;
  *lat = std::asin(v) / kDeg;
  *lon = std::atan2(u, std::sqrt(1 - rr)) / kDeg;
  return true;
}

// A band of the globe from longitude 30 to 150 (so well past the horizon
// at 90) between latitudes -30 and 30, with points every 5 degrees, so
// its straight edges in cells stay within a tenth of a cell of the globe's
// curves.
ring_points band_ring() {
  ring_points ring;
  for (int lon = 30; lon <= 150; lon += 5) ring.push_back({float(lon), -30});
  for (int lat = -25; lat < 30; lat += 5) ring.push_back({150, float(lat)});
  for (int lon = 150; lon >= 30; lon -= 5) ring.push_back({float(lon), 30});
  for (int lat = 25; lat > -30; lat -= 5) ring.push_back({30, float(lat)});
  return ring;
}

// The band's shown edges in cells, every tenth of a degree: the meridian
// at 30 and the two parallels up to the horizon.
std::vector<std::pair<double, double>> band_edges(const globe& g) {
  std::vector<std::pair<double, double>> cells;
  auto add = [&](double lon, double lat) {
    float x, y;
    if (globe_map(&g, float(lon), float(lat), &x, &y) >= 0) cells.push_back({x, y});
  };
  for (double t = -30; t <= 30; t += 0.1) add(30, t);
  for (double t = 30; t <= 150; t += 0.1) {
    add(t, 30);
    add(t, -30);
  }
  return cells;
}

double distance_to(const std::vector<std::pair<double, double>>& cells, double x, double y) {
  double best = 1e300;
  for (auto [cx, cy] : cells) best = std::min(best, std::hypot(x - cx, y - cy));
  return best;
}

polygon_draw globe_draw(const cell_block& block, const globe& g, const horizon_circle* horizon) {
  polygon_draw d = identity_draw(block);
  d.map = point_map{&globe_map, &g};
  d.horizon = horizon;
  return d;
}

}  // namespace

TEST(Horizon, HiddenRunsBecomeTheArcBetweenWhereTheRingLeavesAndComesBack) {
  const horizon_circle h{0, 0, 10};
  struct row {
    const char* name;
    std::vector<ring_vertex> ring;
    std::size_t size;  // 0: as many as the arc needs
  };
  const std::vector<row> rows = {
      {"nothing hidden is kept as it is", {{1, 1, true}, {5, 1, true}, {5, 5, true}}, 3},
      {"wholly hidden gives nothing", {{1, 1, false}, {5, 1, false}, {5, 5, false}}, 0},
  };
  for (const row& r : rows) {
    std::vector<qz_point> out = ring_on_horizon(r.ring, h);
    EXPECT_EQ(out.size(), r.size) << r.name;
  }
  // Leaving at (8, 0) (angle 0), hidden, back at (0, 9) (angle 90 degrees):
  // the arc runs from (10, 0) to (0, 10) on the circle, the short way.
  for (int first_hidden = 0; first_hidden < 2; ++first_hidden) {
    std::vector<ring_vertex> ring = {{0, 9, true}, {-3, 3, true}, {8, 0, true}, {0, 0, false}, {0, 0, false}};
    if (first_hidden) std::rotate(ring.begin(), ring.begin() + 3, ring.end());  // the walk must wrap
    std::vector<qz_point> out = ring_on_horizon(ring, h);
    ASSERT_GE(out.size(), 3u + 2u) << first_hidden;
    std::size_t on_circle = 0;
    for (const qz_point& p : out) {
      const double d = std::hypot(p.x, p.y);
      if (std::fabs(d - 10) < 1e-3) {
        ++on_circle;
        EXPECT_GE(p.x, -1e-3) << "the arc went the long way round";
        EXPECT_GE(p.y, -1e-3) << "the arc went the long way round";
      }
    }
    // Steps of at most 4 cells over a quarter of a circle of radius 10.
    EXPECT_GE(on_circle, 5u) << first_hidden;
    // The three visible vertices are kept, in order.
    std::vector<std::pair<float, float>> kept;
    for (const qz_point& p : out)
      if (std::fabs(std::hypot(p.x, p.y) - 10) > 1e-3) kept.push_back({p.x, p.y});
    std::vector<std::pair<float, float>> want = {{0, 9}, {-3, 3}, {8, 0}};
    if (first_hidden) want = {{0, 9}, {-3, 3}, {8, 0}};
    ASSERT_EQ(kept.size(), 3u);
    // Same cyclic order: find (0, 9) and compare from there.
    std::size_t at = 0;
    while (kept[at] != want[0]) ++at;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(kept[(at + i) % 3], want[i]) << first_hidden;
  }
}

TEST(Horizon, ARingCrossingTheHorizonIsFilledUpToItOnAGlobeAndStopsElsewhere) {
  test_store s;
  vector_object* p = make_polygon(&s.store, 1, {band_ring()});
  p->padding_color = kBlue;
  const globe g;
  const horizon_circle h{g.cx, g.cy, g.r};
  test_block b(200, 200);
  ASSERT_EQ(padding(p, globe_draw(b.block, g, &h)), 1);
  // Every cell whose point on the globe lies inside the band is painted,
  // every other one not, away from the band's edges and the horizon.
  const auto edges = band_edges(g);
  int inside = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      double lon, lat;
      const bool on_disc = cell_to_lonlat(g, x, y, &lon, &lat);
      if (std::fabs(std::hypot(x - g.cx, y - g.cy) - g.r) < 2.5 || distance_to(edges, x, y) < 2.5) continue;
      const bool want = on_disc && lon > 30 && std::fabs(lat) < 30;
      inside += want;
      EXPECT_EQ(b.at(x, y) == kBlue.cell, want) << x << "," << y;
    }
  }
  EXPECT_GT(inside, 1000);
  // Where a point cannot be mapped and the frame is no globe, the ring
  // stops there as before: with its first point behind, nothing is filled.
  ring_points behind_first = band_ring();
  std::rotate(behind_first.begin(), behind_first.begin() + 15, behind_first.end());  // starts at 105 degrees
  test_store s2;
  vector_object* q = make_polygon(&s2.store, 1, {behind_first});
  q->padding_color = kBlue;
  test_block b2(200, 200);
  EXPECT_EQ(padding(q, globe_draw(b2.block, g, nullptr)), -1);
  EXPECT_EQ(b2.painted(), 0);
}

TEST(Horizon, LinesBreakBehindTheGlobeWithoutAChordAcrossIt) {
  test_store s;
  // A closed ring round the band, starting behind the globe.
  ring_points ring = band_ring();
  std::rotate(ring.begin(), ring.begin() + 15, ring.end());
  vector_object* p = make_polygon(&s.store, 1, {ring});
  p->line_color = kRed;
  p->padding_color = kNone;
  const globe g;
  const horizon_circle h{g.cx, g.cy, g.r};
  test_block b(200, 200);
  EXPECT_EQ(draw_polygon2d(p, globe_draw(b.block, g, &h)), 0);
  ASSERT_GT(b.painted(), 100);
  // Only the band's shown edges are painted: no cell lies away from them,
  // in particular none on a chord from where the ring leaves the disc to
  // where it comes back.
  const auto edges = band_edges(g);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      if (b.at(x, y) != kRed.cell) continue;
      EXPECT_LT(distance_to(edges, x, y), 2.0) << "a line off the edges at " << x << "," << y;
    }
  }
  // Elsewhere a hidden point still makes the draw fail.
  test_block b2(200, 200);
  EXPECT_EQ(draw_polygon2d(p, globe_draw(b2.block, g, nullptr)), -1);
}

TEST(Horizon, OnePassDrawMapsEachPointOnceAndPaintsWhatTwoPassesPaint) {
  const globe g;
  const horizon_circle h{g.cx, g.cy, g.r};
  const scale_map plane{1.0f, 20.0f, -1.0f, 100.0f};
  ring_points behind_first = band_ring();
  std::rotate(behind_first.begin(), behind_first.begin() + 15, behind_first.end());
  const ring_points square_a = {{-40, -20}, {-10, -20}, {-10, 10}, {-40, 10}};
  const ring_points square_b = {{-30, -10}, {-20, -10}, {-20, 0}, {-30, 0}};  // a hole in square_a
  struct row {
    const char* name;
    std::vector<ring_points> rings;
    std::int32_t kind;
    bool mark_ends;
    bool on_globe;
    const horizon_circle* horizon;
    int want;  // what the one-pass draw answers
  };
  const std::vector<row> rows = {
      {"a ring over the horizon, starting in front", {band_ring()}, kPolygonClosed, false, true, &h, 0},
      {"a ring over the horizon, starting behind", {behind_first}, kPolygonClosed, false, true, &h, 0},
      {"a line over the horizon", {behind_first}, kPolygonOpen, false, true, &h, 0},
      {"a ring with a hole in front of the globe", {square_a, square_b}, kPolygonClosed, true, true, &h, 0},
      {"a hidden point on a frame that is no globe", {behind_first}, kPolygonClosed, false, true, nullptr, -1},
      {"a ring on a plane", {band_ring()}, kPolygonClosed, false, false, nullptr, 0},
      {"a ring with a hole on a plane", {square_a, square_b}, kPolygonClosed, true, false, nullptr, 0},
      {"a line on a plane", {band_ring()}, kPolygonOpen, false, false, nullptr, 0},
  };
  for (const row& r : rows) {
    test_store s;
    vector_object* p = make_polygon(&s.store, 1, r.rings, r.kind, r.mark_ends);
    p->padding_color = kBlue;
    p->line_color = kRed;
    polygon_draw d = r.on_globe ? globe_draw(cell_block{}, g, r.horizon) : identity_draw(cell_block{});
    if (!r.on_globe) d.map = scale_point_map(&plane);
    test_block one(200, 200), two(200, 200);
    d.block = one.block;
    const pass_comparison c = draw_in_one_and_two_passes(p, d, one.block, two.block);
    EXPECT_EQ(c.one_result, r.want) << r.name;
    EXPECT_EQ(c.outline_result, r.want) << r.name;
    EXPECT_EQ(c.map_calls, visible_count(p, 0)) << r.name;
    EXPECT_EQ(one.cells, two.cells) << r.name;
    if (r.want == 0) {
      EXPECT_GT(one.painted(), 100) << r.name;
    }
  }
}
