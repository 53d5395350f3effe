// Building polygon objects from rings for the vector tests.
#pragma once

#include "viewer/vector/polygon.h"
#include "viewer/vector/vector_object.h"

#include <string>
#include <utility>
#include <vector>

using ring_points = std::vector<std::pair<float, float>>;

// A store with an unset minimum rectangle; frees its objects on exit.
struct test_store {
  vector_store store;
  test_store();
  explicit test_store(const qz_rect& minrect);
  ~test_store();
};

// A polygon of the code whose rings follow each other, the last point of
// each ring carrying the ring-end bit when `mark_ends`; every point at
// levels 0 to 0. Its box is set and it is in the rect tree.
vector_object* make_polygon(vector_store* store, std::uint32_t code, const std::vector<ring_points>& rings,
                            std::int32_t kind = kPolygonClosed, bool mark_ends = false);

// A block of w x h cells at (0, 0), all kNoColor.
struct test_block {
  std::vector<std::uint32_t> cells;
  cell_block block;
  test_block(std::int32_t w, std::int32_t h);
  std::uint32_t at(std::int32_t x, std::int32_t y) const { return cells[std::size_t(y) * block.width + x]; }
  int painted() const;
};

// A draw of the block through the identity at level 0, mode 1.
polygon_draw identity_draw(const cell_block& block);

std::string run_command(const std::string& command);

// What drawing an object in one pass gave against its two passes.
struct pass_comparison {
  int one_result = 0, fill_result = 0, outline_result = 0;  // of the draw, `padding`, the outline
  std::int64_t map_calls = 0;  // mapping calls of the one-pass draw
};

// Draws the object whole (fill and outline) through `draw` into `one`,
// and into `two` its fill (`padding`) and then its outline, each a pass
// of its own that maps the points itself, the outline point by point as
// its walk reaches them. The blocks must have the geometry of draw.block;
// what they held before stays under the draw.
pass_comparison draw_in_one_and_two_passes(vector_object* object, const polygon_draw& draw, const cell_block& one,
                                           const cell_block& two);
