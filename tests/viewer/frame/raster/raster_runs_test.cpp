// The draw pass colours runs of points in the cached block several at a
// time and keeps the blocks it found; these cases hold it to the
// one-point-at-a-time pass (reuse counter, fast path, look-up) point for
// point, with the same missing-data count: every level, both divides,
// blocks cut by the image's edges, areas where only coarser nodes are
// loaded, rows across more blocks than the pass keeps, points right to
// left, and negative, NaN and outside points in the middle of runs.
#include "tests/viewer/frame/frame_test_support.h"
#include "tests/viewer/frame/raster/raster_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

using raster_test::Raster;
using raster_test::Request;

constexpr std::uint32_t kUntouched = 7;

int never_moved(daviri_flame*, std::int32_t) { return 0; }

struct Drawn {
  std::vector<std::uint32_t> colours;
  std::int32_t missing = 0;
};

// The pass as the draw operation is defined, one point after the other.
Drawn one_at_a_time(resource_entry* entry, const std::vector<qz_point>& points, const std::vector<float>& weights) {
  const pixel_map_r64& raster = entry->luster;
  const matrix* m = static_cast<const matrix*>(raster.tile_matrix);
  float largest = -1.0f;
  for (float w : weights) largest = std::max(largest, w);
  const std::int32_t level = luster_level_for(largest, raster.resolution, raster.levels);
  Drawn d{std::vector<std::uint32_t>(points.size(), kUntouched), 0};
  luster_lookup_cache cache{};
  std::int32_t found = level;
  int reuse = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (weights[i] < 0) continue;
    const auto px = static_cast<std::int32_t>(std::rintf(points[i].x * raster.resolution));
    const auto py = static_cast<std::int32_t>(std::rintf(points[i].y * raster.resolution));
    if (px < 0 || py < 0 || px >= raster.widths[0] || py >= raster.heights[0]) continue;
    std::uint32_t colour;
    if (reuse != 0 && cache.x0 <= px && px < cache.x1 && cache.y0 <= py && py < cache.y1 && cache.node != nullptr &&
        cache.level == found) {
      const std::int32_t ix = (px - cache.x0) >> (cache.level * m->divide_bits[0]);
      const std::int32_t iy = (py - cache.y0) >> (cache.level * m->divide_bits[1]);
      colour = ix < cache.size0 && iy < cache.size1 ? cache.data[ix + iy * cache.size0] : kNoColourCell;
      if (++reuse == 100) reuse = 0;
    } else {
      colour = get_mtx_data(&cache, entry, level, px, py, &found);
      if (found != level) ++d.missing;
      ++reuse;
    }
    d.colours[i] = colour;
  }
  release_lookup_cache(&cache);
  return d;
}

struct Node {
  int level;
  std::int64_t x, y;
  std::int32_t short_sizes[2] = {0, 0};  // a block that came short when not 0
};

struct Case {
  const char* name;
  int width, height, levels;
  float pitch;
  int divide;
  std::vector<Node> nodes;  // empty: every node of every level
  float weight;             // chooses the level
  float x0, y0, step;       // the grid of points, in raster units
  int columns, rows;
  bool stood_in;  // coarser data answers some points (missing data)
  bool drawn;     // a quarter of the points or more take colour
  float rise = 0;  // y step along a row (a turned view), in raster units
};

void load(Raster& raster, const Case& c) {
  auto paint = [](int level, std::int64_t x, std::int64_t y) {
    return [=](int i, int j) {
      // Every block of a level painted apart from the others.
      return colour_cell((i * 3 + static_cast<int>(x) + level * 70) & 255,
                         (j * 5 + static_cast<int>(y) + static_cast<int>(y >> 8) * 37) & 255, (i ^ j) & 255);
    };
  };
  std::vector<Node> nodes = c.nodes;
  if (nodes.empty()) {
    for (int level = c.levels - 1; level >= 0; --level) {
      const std::int64_t span = std::int64_t{256} << (level * c.divide);
      for (std::int64_t y = 0; y < c.height; y += span)
        for (std::int64_t x = 0; x < c.width; x += span) nodes.push_back({level, x, y});
    }
  }
  for (const Node& n : nodes)
    raster.put_node(n.level, n.x, n.y, paint(n.level, n.x, n.y), n.short_sizes[0] != 0 ? n.short_sizes : nullptr);
}

TEST(RasterRuns, AgreePointForPointWithTheOnePointPass) {
  frame_test::start();
  luster_moved = &never_moved;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      // Level 0 over blocks of 256 and the image's right and bottom edges.
      {"every node, level 0", 700, 600, 3, 1.0f, 1, {}, 1.0f, -15.5f, -7.25f, 0.73f, 1013, 9, false, true},
      // Level 1 with two divide bits: 1024-pixel blocks, 4 pixels a cell.
      {"every node, level 1, divide 2", 3000, 2100, 2, 2.0f, 2, {}, 0.5f, 0.1f, 3.3f, 1.37f, 1201, 7, false, true},
      // Only the root and one level-1 node: level 0 is asked, the
      // coarser nodes answer and count as missing, and the reuse counter
      // sends points back to the matrix every hundred.
      {"coarser nodes stand in", 1024, 1024, 3, 1.0f, 1, {{2, 0, 0}, {1, 512, 0}}, 1.0f, 3.0f, 2.0f, 0.61f, 1677, 3, true, true},
      // The chosen level loaded in one corner only: runs in the loaded
      // node, coarser data beside it.
      {"part of the level", 1024, 1024, 3, 1.0f, 1, {{2, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 256, 256}}, 1.0f, 100.0f,
       200.0f, 0.9f, 999, 4, true, true},
      // Only a node finer than the level asked: no colour, every point
      // missing.
      {"only a finer node", 512, 512, 2, 1.0f, 1, {{0, 0, 0}}, 0.25f, 0.0f, 0.0f, 3.0f, 171, 3, true, false},
      // A level-0 block that came short (100 x 60 cells of 256 x 256):
      // beyond its sizes no colour.
      {"a short block", 512, 512, 2, 1.0f, 1, {{1, 0, 0}, {0, 0, 0, {100, 60}}, {0, 256, 0}}, 1.0f, 0.2f, 0.3f, 0.77f,
       640, 9, false, true},
      // The last row of that short block, to its end and past it: a
      // group's cells are read together only within the block.
      {"the end of a short block", 512, 512, 2, 1.0f, 1, {{1, 0, 0}, {0, 0, 0, {100, 60}}, {0, 256, 0}}, 1.0f, 70.0f,
       59.2f, 0.5f, 96, 1, false, true},
      // A pitch of 4: many points per pixel, edge nodes 44 pixels wide.
      {"dense points, narrow edge nodes", 300, 200, 2, 4.0f, 1, {}, 4.0f, 60.0f, 0.0f, 0.051f, 1031, 5, false, true},
      // Rows across 32 blocks, more than the pass keeps found, and across
      // a row of blocks: blocks found again after they were given back.
      {"many blocks a row", 8192, 600, 2, 1.0f, 1, {}, 1.0f, 3.0f, 230.0f, 0.9f, 9000, 6, false, true},
      // Points right to left and rows upwards: no group starts at its
      // leftmost cell.
      {"right to left, upwards", 700, 600, 3, 1.0f, 1, {}, 1.0f, 690.0f, 590.0f, -0.73f, 940, 9, false, true},
      // Groups of eight points spanning 15 cells and 16: read together,
      // and one by one.
      {"groups wider than sixteen cells", 1800, 600, 2, 1.0f, 1, {}, 1.0f, 0.4f, 5.0f, 2.2f, 800, 9, false, true},
      // A turned view: rows that climb a cell every few points, across
      // rows of blocks.
      {"rows that climb", 1024, 1024, 2, 1.0f, 1, {}, 1.0f, 2.0f, 100.0f, 0.8f, 1200, 5, false, true, 0.23f},
  };
  const int widest = luster_draw_lanes;
  ASSERT_TRUE(frame_test::in_task([&] {
    for (const Case& c : cases) {
      Raster raster(c.width, c.height, c.levels, c.pitch, c.divide);
      load(raster, c);
      std::vector<qz_point> points;
      for (int j = 0; j < c.rows; ++j)
        for (int i = 0; i < c.columns; ++i) points.push_back({c.x0 + i * c.step, c.y0 + j * c.step * 11 + i * c.rise});
      // With negative weights among the points, and without (when the
      // pass does not read the weights again).
      for (const bool negatives : {true, false}) {
        const std::string name = std::string(c.name) + (negatives ? ", negative weights" : "");
        Request r(points, c.weight, kUntouched);
        // Skipped points in the middle of runs: negative weights, NaN
        // weights (drawn: not negative), points left and right of the
        // image.
        if (negatives)
          for (std::size_t k = 5; k < points.size(); k += 37) r.weights[k] = -1.0f;
        for (std::size_t k = 11; k < points.size(); k += 53) r.weights[k] = nan;
        for (std::size_t k = 17; k < points.size(); k += 61) r.points[k].x = -3.0f;
        for (std::size_t k = 23; k < points.size(); k += 89) r.points[k].x = c.width / c.pitch;
        const Drawn want = one_at_a_time(&raster.entry, r.points, r.weights);
        // Point by point, and every width of lanes this processor has;
        // with room for every node (the pass keeps the blocks it found)
        // and as the cases leave the quota (over it once the nodes of a
        // few cases are made: the pass asks the matrix at every block).
        for (const int lanes : {1, 4, 8})
          for (const bool roomy : {true, false}) {
            if (lanes > widest) continue;
            luster_draw_lanes = lanes;
            const std::int32_t quota = total_ncache_size;
            if (roomy) total_ncache_size = 1000000;
            std::fill(r.colours.begin(), r.colours.end(), kUntouched);
            r.request.missing = 0;
            draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
            total_ncache_size = quota;
            const std::string pass =
                name + ", " + std::to_string(lanes) + " lanes" + (roomy ? ", room for every node" : "");
            int different = 0;
            for (std::size_t k = 0; k < points.size(); ++k)
              if (r.colours[k] != want.colours[k] && ++different <= 3)
                ADD_FAILURE() << pass << ": point " << k << " (" << r.points[k].x << ", " << r.points[k].y << ") drawn "
                              << r.colours[k] << ", one at a time " << want.colours[k];
            EXPECT_EQ(different, 0) << pass;
            EXPECT_EQ(r.request.missing, want.missing) << pass;
          }
        luster_draw_lanes = widest;
        const auto coloured = std::count_if(want.colours.begin(), want.colours.end(),
                                            [](std::uint32_t v) { return v != kUntouched && v != kNoColourCell; });
        // Each case shows what it is for.
        EXPECT_EQ(want.missing > 0, c.stood_in) << name;
        EXPECT_EQ(coloured > static_cast<long>(points.size()) / 4, c.drawn) << name;
      }
    }
  }));
}

// A plane frame says when its block's weights are one value (every cell
// stale, steps that scale weights alike): the pass then takes the largest
// from that word and leaves the weights unread, and must draw what the
// scan draws, cell for cell, with the same missing count. Points that a
// step left not finite carry weights below 0 there, as the frame's steps
// leave them. A word about other arrays (a child request's copies, or a
// different count) is not taken: the scan finds the negative weights.
TEST(RasterRuns, TheFramesOneWeightDrawsAsTheScan) {
  frame_test::start();
  luster_moved = &never_moved;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct OneWeight {
    const char* name;
    Case c;
    bool not_finite;  // points not finite among them, with weights -1
  };
  const OneWeight cases[] = {
      {"level 0, edges", {"", 700, 600, 3, 1.0f, 1, {}, 1.0f, -15.5f, -7.25f, 0.73f, 1013, 9, false, true}, false},
      {"level 1, points not finite",
       {"", 3000, 2100, 2, 2.0f, 2, {}, 0.5f, 0.1f, 3.3f, 1.37f, 1201, 7, false, true},
       true},
      {"coarser nodes stand in",
       {"", 1024, 1024, 3, 1.0f, 1, {{2, 0, 0}, {1, 512, 0}}, 1.0f, 3.0f, 2.0f, 0.61f, 1677, 3, true, true},
       true},
      {"rows that climb", {"", 1024, 1024, 2, 1.0f, 1, {}, 1.0f, 2.0f, 100.0f, 0.8f, 1200, 5, false, true, 0.23f},
       false},
  };
  const int widest = luster_draw_lanes;
  ASSERT_TRUE(frame_test::in_task([&] {
    for (const OneWeight& o : cases) {
      const Case& c = o.c;
      Raster raster(c.width, c.height, c.levels, c.pitch, c.divide);
      load(raster, c);
      std::vector<qz_point> points;
      for (int j = 0; j < c.rows; ++j)
        for (int i = 0; i < c.columns; ++i) points.push_back({c.x0 + i * c.step, c.y0 + j * c.step * 11 + i * c.rise});
      Request r(points, c.weight, kUntouched);
      if (o.not_finite) {
        const float odd[] = {inf, -inf, nan};
        for (std::size_t k = 7; k < points.size(); k += 41) {
          (k % 2 == 0 ? r.points[k].x : r.points[k].y) = odd[k % 3];
          r.weights[k] = -1.0f;
        }
      }
      const draw_weights said{r.weights.data(), static_cast<std::int32_t>(r.weights.size()), c.weight};
      auto draw = [&](const draw_weights* word) {
        std::fill(r.colours.begin(), r.colours.end(), kUntouched);
        r.request.missing = 0;
        r.request.same_weight = word;
        draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
        return Drawn{r.colours, r.request.missing};
      };
      for (const int lanes : {1, 4, 8}) {
        if (lanes > widest) continue;
        luster_draw_lanes = lanes;
        const std::string pass = std::string(o.name) + ", " + std::to_string(lanes) + " lanes";
        const Drawn scanned = draw(nullptr);
        const Drawn taken = draw(&said);
        int different = 0;
        for (std::size_t k = 0; k < points.size(); ++k)
          if (taken.colours[k] != scanned.colours[k] && ++different <= 3)
            ADD_FAILURE() << pass << ": point " << k << " drawn " << taken.colours[k] << ", scanned "
                          << scanned.colours[k];
        EXPECT_EQ(different, 0) << pass;
        EXPECT_EQ(taken.missing, scanned.missing) << pass;
        EXPECT_EQ(scanned.missing > 0, c.stood_in) << pass;
      }
      luster_draw_lanes = widest;
    }
  }));
  // A word that speaks of other weights: finite points with weights -1
  // in the request's own array stay unpainted, as the scan leaves them.
  ASSERT_TRUE(frame_test::in_task([&] {
    Raster raster(700, 600, 3, 1.0f, 1);
    load(raster, Case{"", 700, 600, 3, 1.0f, 1, {}, 1.0f, 0, 0, 0, 0, 0, false, true});
    std::vector<qz_point> points;
    for (int i = 0; i < 600; ++i) points.push_back({10.0f + i * 0.9f, 40.0f});
    Request r(points, 1.0f, kUntouched);
    for (std::size_t k = 0; k < points.size(); k += 3) r.weights[k] = -1.0f;
    const std::vector<float> copy = r.weights;
    const draw_weights elsewhere{copy.data(), static_cast<std::int32_t>(copy.size()), 1.0f};
    const draw_weights fewer{r.weights.data(), static_cast<std::int32_t>(r.weights.size()) - 1, 1.0f};
    for (const draw_weights* word : {&elsewhere, &fewer}) {
      std::fill(r.colours.begin(), r.colours.end(), kUntouched);
      r.request.same_weight = word;
      draw_pixel_data(nullptr, &raster.entry, &r.request, nullptr);
      for (std::size_t k = 0; k < points.size(); ++k)
        EXPECT_EQ(r.colours[k] == kUntouched, k % 3 == 0) << (word == &fewer ? "fewer, " : "elsewhere, ") << k;
    }
  }));
}

}  // namespace
