/*
 * Checks filling, outlining, labelling, hit testing, levels of detail and selection of polygons.
 * Fills and hits are compared with a plain even-odd test written here, and cells or points too
 * near an edge are left out because rounding may put them on either side. Most tests build a
 * polygon in a fresh store, draw it through an identity mapping into a small block of cells and
 * then read the cells back. Return values are checked along with the cells, since a draw can paint
 * and still return 0.
 */
#include "vector_test_support.h"
#include "viewer/vector/polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

const object_color kBlue{1023u << 20, 1.0f, 0.0f};
const object_color kNone{0u, 0.0f, 1.0f};

// Distance from (x, y) to the nearest edge of the rings.
double edge_distance(const std::vector<ring_points>& rings, double x, double y) {
  double best = 1e300;
  for (const ring_points& ring : rings) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      auto [ax, ay] = ring[i];
      auto [bx, by] = ring[(i + 1) % ring.size()];
      double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
      // Clamping t keeps the nearest spot on the segment instead of on its endless line. A
      // repeated point gives an edge of length zero, where the division has to be skipped.
      double t = len == 0 ? 0 : std::clamp(((x - ax) * dx + (y - ay) * dy) / len, 0.0, 1.0);
      best = std::min(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
    }
  }
  return best;
}

bool even_odd(const std::vector<ring_points>& rings, double x, double y) {
  bool in = false;
  for (const ring_points& ring : rings) {
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
      double xi = ring[i].first, yi = ring[i].second, xj = ring[j].first, yj = ring[j].second;
      // Counts the edges crossed to the right of the point. Treating one end of an edge as open
      // makes a vertex on the row count once where the outline passes through it, and it drops
      // horizontal edges, so yj - yi is never zero in the division.
      if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
  }
  return in;
}

// Every cell well inside is painted and every cell well outside is not.
void expect_fill_matches(const std::vector<ring_points>& rings, bool mark_ends, int w, int h) {
  test_store s;
  std::vector<ring_points> closed = rings;
  if (mark_ends)
    for (ring_points& r : closed) r.push_back(r.front());  // rings repeat their first point
  // Only the copy given to the polygon repeats its first points. The reference functions keep
  // using the plain rings, which they close themselves by wrapping from the last point to the
  // first.
  vector_object* p = make_polygon(&s.store, 1, closed, kPolygonClosed, mark_ends);
  p->padding_color = kBlue;
  test_block b(w, h);
  EXPECT_EQ(padding(p, identity_draw(b.block)), 1);
  int checked = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Vertices and edges are rounded to whole cells, so a cell this close to an edge may rightly
      // go either way.
      if (edge_distance(rings, x, y) < 1.5) continue;
      ++checked;
      EXPECT_EQ(b.at(x, y) == kBlue.cell, even_odd(rings, x, y)) << x << "," << y;
    }
  }
  // Guards against an empty comparison: if nearly all cells were skipped as too close to an edge,
  // the loop would pass without proving anything.
  EXPECT_GT(checked, w * h / 4);
}

}  // namespace

TEST(Padding, RectangleFillsItsClosedArea) {
  test_store s;
  vector_object* p = make_polygon(&s.store, 1, {{{2, 2}, {12, 2}, {12, 8}, {2, 8}}});
  p->padding_color = kBlue;
  test_block b(20, 12);
  ASSERT_EQ(padding(p, identity_draw(b.block)), 1);
  // Both limits are included, so a rectangle from 2 to 12 by 2 to 8 paints 11 * 7 = 77 cells.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(b.at(x, y) == kBlue.cell, x >= 2 && x <= 12 && y >= 2 && y <= 8) << x << "," << y;
}

TEST(Padding, ConcaveAndHoledPolygonsFollowEvenOdd) {
  // A star (crossings at vertices of equal rows) and a concave comb.
  ring_points star;
  for (int i = 0; i < 10; ++i) {
    double r = i % 2 ? 12 : 30, a = i * M_PI / 5;
    // Rounding puts the vertices on whole cells, so several share a row exactly, which is where a
    // row scan can miscount crossings.
    star.push_back({float(std::nearbyint(40 + r * std::sin(a))), float(std::nearbyint(35 - r * std::cos(a)))});
  }
  expect_fill_matches({star}, false, 80, 70);
  // Row 30 crosses the comb at 5, 20, 30, 40, 50 and 60, so it must yield three separate spans,
  // one per tooth.
  ring_points comb = {{5, 5}, {60, 5}, {60, 50}, {50, 50}, {50, 15}, {40, 15}, {40, 50}, {30, 50}, {30, 15}, {20, 15}, {20, 50}, {5, 50}};
  expect_fill_matches({comb}, false, 70, 60);
  // Rings joined by ring ends: an outer square with a square hole and an
  // island in the hole.
  ring_points outer = {{2, 2}, {60, 2}, {60, 60}, {2, 60}};
  // The hole runs the other way round from the outer square and the island, but even-odd only
  // counts rings: cell 20, 20 lies in two of them and stays bare, while 30, 30 lies in three and
  // is painted.
  ring_points hole = {{15, 15}, {15, 45}, {45, 45}, {45, 15}};
  ring_points island = {{25, 25}, {35, 25}, {35, 35}, {25, 35}};
  expect_fill_matches({outer, hole, island}, true, 64, 64);
}

TEST(Padding, FillIsClippedToTheBlockAndMixes) {
  test_store s;
  vector_object* p = make_polygon(&s.store, 1, {{{-50, -50}, {500, -50}, {500, 500}, {-50, 500}}});
  p->padding_color = object_color{1000u << 20, 0.5f, 0.5f};
  test_block b(16, 8);
  for (std::uint32_t& c : b.cells) c = 1000u;
  ASSERT_EQ(padding(p, identity_draw(b.block)), 1);
  // Half of the old 1000 stays in the low channel and half of the new 1000 arrives in the top one.
  // This also shows that no cell is mixed twice, which would leave 250 and 750.
  for (std::uint32_t c : b.cells) EXPECT_EQ(c, 500u | 500u << 20);
  // Wholly outside: nothing painted, 0.
  test_store s2;
  vector_object* q = make_polygon(&s2.store, 1, {{{100, 100}, {110, 100}, {110, 110}}});
  q->padding_color = kBlue;
  test_block b2(16, 8);
  EXPECT_EQ(padding(q, identity_draw(b2.block)), 0);
  EXPECT_EQ(b2.painted(), 0);
}

TEST(DrawPolygon, PolylineIsNeverFilledNorHit) {
  test_store s;
  ring_points u = {{2, 2}, {2, 20}, {20, 20}, {20, 2}};
  // Both objects get the same points and colours and differ only in kind, so any difference in the
  // cells comes from open against closed.
  vector_object* line = make_polygon(&s.store, 1, {u}, kPolygonOpen);
  vector_object* closed = make_polygon(&s.store, 2, {u}, kPolygonClosed);
  for (vector_object* o : {line, closed}) {
    o->padding_color = kBlue;
    o->line_color = object_color{1023u, 1.0f, 0.0f};
  }
  test_block bl(24, 24), bc(24, 24);
  EXPECT_EQ(draw_polygon2d(line, identity_draw(bl.block)), 0);
  // A successful draw returns 0 even though cells were painted, unlike padding, where 0 means that
  // nothing was filled.
  EXPECT_EQ(draw_polygon2d(closed, identity_draw(bc.block)), 0);
  EXPECT_EQ(bl.at(10, 10), kNoColor);
  EXPECT_EQ(bc.at(10, 10), kBlue.cell);
  EXPECT_EQ(bl.at(10, 2), kNoColor);       // the open side stays open
  EXPECT_EQ(bc.at(10, 2), 1023u);          // the closing edge is drawn
  EXPECT_EQ(bl.at(2, 10), 1023u);
  EXPECT_EQ(get_point_polygon2d(line, 10, 10), 0);
  EXPECT_EQ(get_point_polygon2d(closed, 10, 10), 1);
}

TEST(DrawPolygon, ZeroWeightsDrawNothing) {
  test_store s;
  vector_object* p = make_polygon(&s.store, 1, {{{2, 2}, {20, 2}, {20, 20}}});
  p->padding_color = kNone;
  p->line_color = kNone;
  test_block b(24, 24);
  EXPECT_EQ(draw_polygon2d(p, identity_draw(b.block)), 0);
  EXPECT_EQ(b.painted(), 0);
  polygon_draw off = identity_draw(b.block);
  // Mode 0 must suppress the draw on its own, so the padding gets a visible colour again first.
  off.mode = 0;
  p->padding_color = kBlue;
  EXPECT_EQ(draw_polygon2d(p, off), 0);
  EXPECT_EQ(b.painted(), 0);
}

namespace {

struct label_record {
  int asked = 0;
  float x = 0, y = 0;
};

void record_label(void* context, vector_object*, float x, float y) {
  auto* r = static_cast<label_record*>(context);
  ++r->asked;
  r->x = x;
  r->y = y;
}

float refuse_far(const void*, float x, float y, float* ox, float* oy) {
  *ox = x;
  *oy = y;
  return x > 50 ? -1.0f : 1.0f;
}

}  // namespace

TEST(DrawPolygon, LabelOnlyForBoxesAboveSixtyCells) {
  struct Case {
    float w, h;
    bool label;
  } cases[] = {{30, 30, false}, {40, 20, false}, {31, 30, true}, {50, 50, true}};
  // The limit applies to width plus height: 30 + 30 and 40 + 20 both give 60 and get no label,
  // while 31 + 30 = 61 does.
  for (const Case& c : cases) {
    test_store s;
    vector_object* p = make_polygon(&s.store, 1, {{{0, 0}, {c.w, 0}, {c.w, c.h}, {0, c.h}}});
    p->padding_color = kNone;
    test_block b(64, 64);
    label_record r;
    polygon_draw d = identity_draw(b.block);
    d.ask_label = record_label;
    d.label_context = &r;
    d.resolution = 2.5f;
    EXPECT_EQ(draw_polygon2d(p, d), 0);
    EXPECT_EQ(r.asked, c.label ? 1 : 0) << c.w << "x" << c.h;
    // The wish is also recorded on the object itself, in step with the call to the hook.
    EXPECT_EQ((p->flags & kLabelWanted) != 0, c.label);
    if (c.label) {
      EXPECT_FLOAT_EQ(r.x, c.w / 2);  // mean of the four corners
      EXPECT_FLOAT_EQ(r.y, c.h / 2);
      EXPECT_FLOAT_EQ(p->drawn_resolution, 2.5f);
    }
  }
}

TEST(DrawPolygon, AnUnmappablePointEndsTheDraw) {
  test_store s;
  vector_object* p = make_polygon(&s.store, 1, {{{10, 10}, {40, 10}, {60, 40}, {10, 40}}});
  p->padding_color = kNone;
  test_block b(64, 64);
  polygon_draw d = identity_draw(b.block);
  d.map = {refuse_far, nullptr};
  // The third point has x = 60, which refuse_far rejects with a negative result. By then the edge
  // from 10, 10 to 40, 10 has been drawn, and it is not taken back.
  EXPECT_EQ(draw_polygon2d(p, d), -1);
  EXPECT_EQ(b.at(25, 10), p->line_color.cell);  // segments before it stay
}

TEST(HitTest, AgreesWithEvenOddAwayFromEdges) {
  ring_points shape = {{0, 0}, {10, 0}, {10, 10}, {5, 4}, {0, 10}, {2, 5}};
  test_store s;
  vector_object* p = make_polygon(&s.store, 1, {shape});
  // A fixed seed makes every run test the same points, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 11.0f);
  int inside = 0;
  for (int i = 0; i < 5000; ++i) {
    float x = u(rng), y = u(rng);
    // This close to an edge, float and double arithmetic may disagree about the side.
    if (edge_distance({shape}, x, y) < 1e-4) continue;
    EXPECT_EQ(get_point_polygon2d(p, x, y) == 1, even_odd({shape}, x, y)) << x << "," << y;
    inside += even_odd({shape}, x, y);
  }
  // The shape covers 60 of the 144 square units sampled, so about 2000 of the 5000 points should
  // fall inside; far fewer would mean the comparison is hardly exercised.
  EXPECT_GT(inside, 1000);
  // Rows through vertices: a peak (5, 4) counts twice or not at all, a
  // side vertex (2, 5) once.
  EXPECT_EQ(get_point_polygon2d(p, 5.0f, 4.0f - 1e-3f), 1);
  // On row 4 the slanted left side is crossed at x = 1.6 and the notch vertex lies at x = 5.
  // Counting that vertex once would make the total even and turn this inside point into a miss.
  EXPECT_EQ(get_point_polygon2d(p, 8.0f, 4.0f), 1);
  EXPECT_EQ(get_point_polygon2d(p, 3.0f, 5.0f), 1);
  EXPECT_EQ(get_point_polygon2d(p, 1.0f, 5.0f), 0);
  EXPECT_EQ(get_point_polygon2d(p, 20.0f, 5.0f), 0);  // outside the box
}

TEST(CheckPtr, EndsCountByTheirFlags) {
  struct Case {
    float x0, y0, x1, y1;
    // Each flag belongs to the end as given, inc_a to the first and inc_b to the second, whichever
    // of them is higher. It decides whether a row passing exactly through that end counts as a
    // crossing.
    bool inc_a, inc_b;
    float qx, qy;
    int want;
  } cases[] = {
      {0, 0, 0, 10, true, true, 5, 5, 1},    // crosses left of the point
      {0, 0, 0, 10, true, true, -5, 5, 0},   // right of the point
      {0, 10, 0, 0, true, false, 5, 0, 0},   // upper end (given as the end) not included
      {0, 10, 0, 0, false, true, 5, 0, 1},
      {0, 0, 0, 10, true, false, 5, 10, 0},  // lower end not included
      {0, 0, 10, 0, true, true, 5, 0, 0},    // horizontal
      {0, 0, 10, 10, true, true, 6, 5, 1},   // at qy = 5 the edge is at x = 5
      {0, 0, 10, 10, true, true, 4, 5, 0},
      {0, 0, 0, 10, true, true, 5, 11, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_ptr(c.x0, c.y0, c.x1, c.y1, c.inc_a, c.inc_b, c.qx, c.qy), c.want)
        << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1 << " q " << c.qx << "," << c.qy;
}

TEST(LevelOfDetail, PointsShowOnlyWithinTheirLevels) {
  test_store s;
  vector_object* p = new_object(&s.store, kObjectPolygon, 9);
  // The last two numbers are the lowest and highest level at which a point shows, both included:
  // this one shows from 2 to 5, the next only at 0 and the third from 0 to 9. Level 1 therefore
  // leaves just the third point.
  insert_point(p, 0, 0, 0, 2, 5, nullptr, nullptr);
  insert_point(p, 1, 1, 0, 0, 0, nullptr, nullptr);
  insert_point(p, 2, 2, 0, 0, 9, nullptr, nullptr);
  struct Case {
    int level, visible;
  } cases[] = {{0, 2}, {1, 1}, {2, 2}, {5, 2}, {6, 1}, {10, 0}};
  for (const Case& c : cases) EXPECT_EQ(visible_count(p, c.level), c.visible) << c.level;
  EXPECT_EQ(lod_first(p, 3)->id, 0u);
  // The walk steps over ordinal 1, which is hidden at level 3, and goes straight from 0 to 2.
  EXPECT_EQ(lod_next(p, lod_first(p, 3), 3)->id, 2u);
  EXPECT_EQ(lod_first(p, 1)->id, 2u);
}

TEST(SelectPolygon, OverlayStartsInsideTheFrame) {
  test_store s;
  vector_object* p = make_polygon(&s.store, 1, {{{-20, 5}, {30, 5}, {30, 25}, {-20, 25}}});
  select_overlay o;
  const object_color highlight{1023u, 1.0f, 0.0f};
  ASSERT_EQ(select_polygon2d(p, identity_point_map(), highlight, 100, 100, &o), 1);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, 5);
  // The box runs from -20 to 30, but the overlay is cut at the frame's left side, leaving 30 - 0 =
  // 30 columns. The height is 25 - 5 = 20, without an extra cell for the far edge.
  EXPECT_EQ(o.width, 30);
  EXPECT_EQ(o.height, 20);
  // Filled (default padding) and outlined with the highlight.
  EXPECT_EQ(o.cells[std::size_t(10) * o.width + 10], 1023u);
  // The caller owns the cells and must release them as an array.
  delete[] o.cells;
  select_overlay none;
  vector_object* far = make_polygon(&s.store, 2, {{{200, 200}, {210, 200}, {210, 210}}});
  // A polygon wholly outside the frame still returns 1, so a caller has to test the cells pointer,
  // not the result, before using the overlay.
  EXPECT_EQ(select_polygon2d(far, identity_point_map(), highlight, 100, 100, &none), 1);
  EXPECT_EQ(none.cells, nullptr);
}
