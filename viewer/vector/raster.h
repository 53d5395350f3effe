// Raster work in colour cells: one segment of an outline (clipped to a
// block, stepped along its longer axis) and the parity buffer that fills
// closed polygons edge by edge.
#pragma once

#include "viewer/resource/geometry/geometry.h"
#include "viewer/vector/object_color.h"

#include <cstdint>
#include <vector>

// A block of colour cells whose top-left cell is (x, y) in layer cells.
struct cell_block {
  std::uint32_t* cells;
  std::int32_t x, y;
  std::int32_t width, height;
  std::int32_t stride;  // cells from one row to the next
};

struct int_point {
  std::int32_t x, y;
};

// x and y to the nearest integer, ties to even; values beyond the int32
// range are held at its ends so that no conversion overflows.
int_point qz2i_point(float x, float y);

// Paints the segment from (ax, ay) to (bx, by) into the block with
// put_color. A segment shorter than one cell on both axes paints the one
// cell at its start.
void line_to(const cell_block& block, float ax, float ay, float bx, float by, const object_color& color);

// The parity buffer of one fill: a w x h cell window whose top-left cell
// is (ox, oy). Each edge toggles the parity of the cells left of where it
// crosses a row and marks the cell it crosses (or, when horizontal, the
// cells it covers) as an edge cell; `inside` reads the result.
class parity_fill {
 public:
  // `area` is the window in layer cells: ox, oy = trunc(x0), trunc(y0).
  parity_fill(const qz_rect& area, std::int32_t width, std::int32_t height);

  // Enters the edge from (x0, y0) to (x1, y1); the include flags say
  // whether its start and end rows count for it.
  void edge(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, bool include_start,
            bool include_end);

  // Resolves the toggles; then row k of `mask()` holds 1 for every cell
  // to paint (inside or on an edge) and 0 elsewhere.
  const std::vector<std::uint8_t>& resolve();

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t ox() const { return ox_; }
  std::int32_t oy() const { return oy_; }

 private:
  qz_rect area_;
  std::int32_t width_, height_, ox_, oy_;
  // Per row, width + 1 toggle marks: a mark at p flips cells 0 .. p - 1.
  std::vector<std::uint8_t> flips_;
  // Per cell: 1 inside after resolve, 2 edge.
  std::vector<std::uint8_t> cells_;
};

// The include flags of one ring's edges, kept as the ring is walked: the
// vertical direction (+1 down, -1 up) of the last and of the first
// non-horizontal edge.
struct ring_directions {
  int first = 0;
  int last = 0;
  // The flag of the start of an edge of vertical step dy; records dy.
  bool start_included(double dy);
  // The flag of the end of the edge that closes the ring.
  bool closing_end_included() const { return first * last < 0; }
};
