// The Natural Earth land polygons: the parity fill against cairo's
// even-odd fill of the same integer vertices, and the hit test against
// shapely's `contains`.
#include "buffer_fill.h"
#include "vector_test_support.h"
#include "viewer/vector/trailer_polygons.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <sys/stat.h>

namespace {

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

std::string land_stream() {
  return run_command(std::string("python3 ") + KELDAR_LAND_POLYGONS_SCRIPT + " stream " + KELDAR_NATURAL_EARTH_SHP);
}

bool load_land(vector_store* store) {
  const std::string stream = land_stream();
  trailer_parse parse;
  return !stream.empty() &&
         parse_trailer_stream(store, reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), &parse) &&
         parse.complete;
}

// The polygon's rings, as `padding` takes them through the draw, entered
// in the whole-window buffer fill over the window `padding` fills; calls
// cell(x, y, paint, edge) for each cell of that window inside the draw's
// block, in block cells.
template <typename Cell>
void buffer_fill_polygon(const vector_object* object, const polygon_draw& draw, Cell cell) {
  qz_rect r = get_objrect(object, draw);
  std::int64_t fw = 0, fh = 0;
  if (!fill_window(&r, draw.block, &fw, &fh)) return;
  buffer_fill buffer(r, static_cast<std::int32_t>(fw), static_cast<std::int32_t>(fh));
  std::vector<int_point> ring;
  for (const object_point* p = lod_first(object, draw.level); p != &object->ring; p = lod_next(object, p, draw.level)) {
    float x, y;
    draw.map(p->x, p->y, &x, &y);
    ring.push_back(qz2i_point(x, y));
    if (p->id & kRingEnd) {
      fill_ring(&buffer, ring);
      ring.clear();
    }
  }
  fill_ring(&buffer, ring);
  const std::vector<std::uint8_t> mask = buffer.mask(), edges = buffer.edges();
  const cell_block& b = draw.block;
  const std::int32_t dx = static_cast<std::int32_t>(r.x0 - b.x), dy = static_cast<std::int32_t>(r.y0 - b.y);
  for (std::int64_t k = 0; k < fh; ++k) {
    for (std::int64_t j = 0; j < fw; ++j) {
      const std::int64_t x = j + dx, y = k + dy;
      if (0 <= x && x < b.width && 0 <= y && y < b.height)
        cell(static_cast<int>(x), static_cast<int>(y), mask[k * fw + j] != 0, edges[k * fw + j] != 0);
    }
  }
}

// Every polygon through `padding` into a block (each in its own cell
// value, later ones over earlier ones) against the same rings entered in
// the whole-window buffer fill over the same window: the count of cells
// whose values differ. The block may be a part of the frame, so that
// fills are clipped.
std::int64_t compare_with_buffer(vector_store* store, int w, int h, const cell_block& part) {
  const scale_map plate{w / 360.0f, w / 2.0f, -h / 180.0f, h / 2.0f};
  std::vector<std::uint32_t> ours(std::size_t(part.width) * part.height, kNoColor);
  std::vector<std::uint32_t> want(ours.size(), kNoColor);
  polygon_draw draw = identity_draw({ours.data(), part.x, part.y, part.width, part.height, part.width});
  draw.map = scale_point_map(&plate);
  for (auto& [code, object] : store->codes) {
    object->padding_color = object_color{code + 1, 1.0f, 0.0f};
    padding(object, draw);
    const std::uint32_t value = code + 1;
    buffer_fill_polygon(object, draw, [&](int x, int y, bool paint, bool) {
      if (paint) want[std::size_t(y) * part.width + x] = value;
    });
  }
  std::int64_t painted = 0, differ = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    painted += want[i] != kNoColor;
    differ += ours[i] != want[i];
  }
  EXPECT_GT(painted, std::int64_t(ours.size()) / 10) << w << "x" << h;
  return differ;
}

struct fill_comparison {
  std::int64_t land = 0;       // cells either side paints
  std::int64_t differ = 0;     // cells painted by one side only
  std::int64_t off_edge = 0;   // differing cells away from every edge
  std::int64_t theirs_only = 0;  // cells cairo paints and the fill does not
  // Cells the fill paints and cairo does not that are edge cells of the
  // fill's own rule (a cell an edge crosses in its row, or one a
  // horizontal edge covers), and those that are not.
  std::int64_t ours_only_marked = 0, ours_only_unmarked = 0;
};

// Plate carree into w x h cells: x = (lon + 180) w / 360, y = (90 - lat) h / 180.
fill_comparison compare_with_cairo(vector_store* store, int w, int h) {
  const scale_map plate{w / 360.0f, w / 2.0f, -h / 180.0f, h / 2.0f};
  test_block block(w, h);
  polygon_draw draw = identity_draw(block.block);
  draw.map = scale_point_map(&plate);
  std::vector<std::uint8_t> marked(std::size_t(w) * h, 0);

  cairo_surface_t* fill = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_surface_t* edge = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cf = cairo_create(fill);
  cairo_t* ce = cairo_create(edge);
  cairo_set_antialias(cf, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cf, CAIRO_FILL_RULE_EVEN_ODD);
  // Cells here sample the polygon at their corner, cairo's pixels at
  // their centre: half a cell of shift puts both on the same points.
  cairo_translate(cf, 0.5, 0.5);
  cairo_set_antialias(ce, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(ce, 4.0);
  cairo_set_line_cap(ce, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(ce, CAIRO_LINE_JOIN_ROUND);
  cairo_translate(ce, 0.5, 0.5);
  for (auto& [code, object] : store->codes) {
    object->padding_color = object_color{1u, 1.0f, 0.0f};
    EXPECT_GE(padding(object, draw), 0) << code;
    buffer_fill_polygon(object, draw, [&](int x, int y, bool, bool edge) {
      if (edge) marked[std::size_t(y) * w + x] = 1;
    });
    bool start = true;
    for (const object_point* p = object->ring.next; p != &object->ring; p = p->next) {
      float x, y;
      draw.map(p->x, p->y, &x, &y);
      const int_point q = qz2i_point(x, y);
      for (cairo_t* c : {cf, ce}) {
        if (start) cairo_move_to(c, q.x, q.y);
        else cairo_line_to(c, q.x, q.y);
      }
      start = (p->id & kRingEnd) != 0;
      if (start)
        for (cairo_t* c : {cf, ce}) cairo_close_path(c);
    }
    for (cairo_t* c : {cf, ce}) cairo_close_path(c);
    cairo_fill(cf);
    cairo_stroke(ce);
  }
  cairo_surface_flush(fill);
  cairo_surface_flush(edge);
  fill_comparison out;
  const unsigned char* fd = cairo_image_surface_get_data(fill);
  const unsigned char* ed = cairo_image_surface_get_data(edge);
  const int fs = cairo_image_surface_get_stride(fill), es = cairo_image_surface_get_stride(edge);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool ours = block.at(x, y) != kNoColor;
      const bool theirs = fd[y * fs + x] != 0;
      out.land += ours || theirs;
      if (ours != theirs) {
        ++out.differ;
        out.theirs_only += theirs;
        out.off_edge += ed[y * es + x] == 0;
        if (ours) (marked[std::size_t(y) * w + x] ? out.ours_only_marked : out.ours_only_unmarked) += 1;
      }
    }
  }
  cairo_destroy(cf);
  cairo_destroy(ce);
  cairo_surface_destroy(fill);
  cairo_surface_destroy(edge);
  return out;
}

// An orthographic globe of radius r cells centred on (lon0, lat0) degrees
// in a w x h frame; -1 behind the globe.
struct land_globe {
  double lon0, lat0, r, cx, cy;
};

float land_globe_map(const void* context, float lon, float lat, float* x, float* y) {
  const auto* g = static_cast<const land_globe*>(context);
  const double d = 3.14159265358979323846 / 180.0;
  const double l = (lon - g->lon0) * d, p = lat * d, p0 = g->lat0 * d;
  const double z = std::sin(p0) * std::sin(p) + std::cos(p0) * std::cos(p) * std::cos(l);
  if (z < 0) return -1.0f;
  *x = static_cast<float>(g->cx + g->r * std::cos(p) * std::sin(l));
  *y = static_cast<float>(g->cy - g->r * (std::cos(p0) * std::sin(p) - std::sin(p0) * std::cos(p) * std::cos(l)));
  return 1.0f;
}

// Every land polygon drawn whole (fill and outline) against its fill and
// then its outline drawn apart, over a w x h frame: the cells that differ.
std::int64_t compare_one_and_two_passes(vector_store* store, const polygon_draw& draw, int w, int h) {
  test_block one(w, h), two(w, h);
  std::int64_t calls = 0, visible = 0;
  for (auto& [code, object] : store->codes) {
    object->padding_color = object_color{code + 1, 1.0f, 0.0f};
    object->line_color = object_color{0x3ff00000u, 1.0f, 0.0f};
    const pass_comparison c = draw_in_one_and_two_passes(object, draw, one.block, two.block);
    EXPECT_EQ(c.one_result, c.outline_result) << code;
    calls += c.map_calls;
    visible += visible_count(object, draw.level);
  }
  EXPECT_EQ(calls, visible);
  EXPECT_GT(one.painted(), w * h / 50);
  std::int64_t differ = 0;
  for (std::size_t i = 0; i < one.cells.size(); ++i) differ += one.cells[i] != two.cells[i];
  return differ;
}

}  // namespace

TEST(LandPolygons, FillAgreesWithCairoExceptOnEdges) {
  if (!exists(KELDAR_NATURAL_EARTH_SHP)) GTEST_SKIP() << "no " << KELDAR_NATURAL_EARTH_SHP;
  test_store s;
  ASSERT_TRUE(load_land(&s.store));
  ASSERT_GT(s.store.codes.size(), 100u);
  for (auto [w, h] : {std::pair{800, 600}, std::pair{4096, 2048}}) {
    const fill_comparison c = compare_with_cairo(&s.store, w, h);
    std::printf(
        "%dx%d: land %lld cells, %lld differ (%.3f%%; %lld cairo's only; %lld the fill's only, %lld of them its "
        "edge cells), %lld away from an edge\n",
        w, h, static_cast<long long>(c.land), static_cast<long long>(c.differ), 100.0 * c.differ / (double(w) * h),
        static_cast<long long>(c.theirs_only), static_cast<long long>(c.ours_only_marked + c.ours_only_unmarked),
        static_cast<long long>(c.ours_only_marked), static_cast<long long>(c.off_edge));
    EXPECT_GT(c.land, std::int64_t{w} * h / 5);
    // The fill paints every cell an edge crosses, so that fills meet
    // their outlines: one cell more than centre sampling where an edge
    // leaves the polygon to its right, which at 800x600 is 0.9% of the
    // cells. Those are the fill's own edge cells; what either side
    // paints beyond that are ties at vertex rows.
    EXPECT_LT(c.differ, std::int64_t{w} * h / (w < 1000 ? 100 : 200));
    EXPECT_LT(c.theirs_only, std::int64_t{w} * h / 2000);
    EXPECT_LT(c.ours_only_unmarked, std::int64_t{w} * h / 2000);
    EXPECT_GT(c.ours_only_marked, c.differ * 9 / 10);
    EXPECT_EQ(c.off_edge, 0);
  }
}

TEST(LandPolygons, HitTestAgreesWithShapely) {
  if (!exists(KELDAR_NATURAL_EARTH_SHP)) GTEST_SKIP() << "no " << KELDAR_NATURAL_EARTH_SHP;
  if (std::string(KELDAR_SHAPELY_PYTHON).empty()) GTEST_SKIP() << "no python3 with shapely";
  test_store s;
  ASSERT_TRUE(load_land(&s.store));
  const std::string hits = run_command(std::string(KELDAR_SHAPELY_PYTHON) + " " + KELDAR_LAND_POLYGONS_SCRIPT +
                                       " hits " + KELDAR_NATURAL_EARTH_SHP + " 10000 1");
  std::istringstream in(hits);
  float x, y;
  long long want;
  int points = 0, inside = 0;
  while (in >> x >> y >> want) {
    long long got = -1;
    rt_entry* found = search_rect_point(&s.store.tree, s.store.minrect, x, y);
    for (rt_entry* e = found; e != nullptr; e = e->next) {
      const vector_object* o = e->object;
      bool single = true;  // one ring: no ring end before the last point
      for (const object_point* p = o->ring.next; p != o->ring.prev; p = p->next) single &= (p->id & kRingEnd) == 0;
      if (single && get_point_polygon2d(o, x, y) == 1) got = o->code;
    }
    free_rt_obj_list(found);
    EXPECT_EQ(got, want) << x << "," << y;
    ++points;
    inside += want >= 0;
  }
  EXPECT_EQ(points, 10000);
  EXPECT_GT(inside, 500);
}

TEST(LandPolygons, FillMatchesTheWholeFrameBufferCellForCell) {
  if (!exists(KELDAR_NATURAL_EARTH_SHP)) GTEST_SKIP() << "no " << KELDAR_NATURAL_EARTH_SHP;
  test_store s;
  ASSERT_TRUE(load_land(&s.store));
  for (auto [w, h] : {std::pair{800, 600}, std::pair{4096, 2048}}) {
    EXPECT_EQ(compare_with_buffer(&s.store, w, h, {nullptr, 0, 0, w, h, w}), 0) << w << "x" << h;
    // A block over Europe and Africa, cutting through polygons.
    EXPECT_EQ(compare_with_buffer(&s.store, w, h, {nullptr, w * 9 / 20, h / 8, w / 5, h / 2, w / 5}), 0)
        << w << "x" << h << " part";
  }
}

TEST(LandPolygons, OnePassDrawPaintsWhatFillThenOutlinePaintOnGlobeAndPlane) {
  if (!exists(KELDAR_NATURAL_EARTH_SHP)) GTEST_SKIP() << "no " << KELDAR_NATURAL_EARTH_SHP;
  test_store s;
  ASSERT_TRUE(load_land(&s.store));
  const int w = 800, h = 600;
  test_block frame(w, h);
  const scale_map plate{w / 360.0f, w / 2.0f, -h / 180.0f, h / 2.0f};
  polygon_draw plane = identity_draw(frame.block);
  plane.map = scale_point_map(&plate);
  EXPECT_EQ(compare_one_and_two_passes(&s.store, plane, w, h), 0) << "plane";
  // Globes over Europe and over the Pacific, with rings running behind
  // the horizon.
  for (const land_globe g : {land_globe{10, 45, 280, 400, 300}, land_globe{-160, -20, 250, 400, 300}}) {
    const horizon_circle horizon{float(g.cx), float(g.cy), float(g.r)};
    polygon_draw globe = identity_draw(frame.block);
    globe.map = point_map{&land_globe_map, &g};
    globe.horizon = &horizon;
    EXPECT_EQ(compare_one_and_two_passes(&s.store, globe, w, h), 0) << "globe at " << g.lon0 << "," << g.lat0;
  }
}
