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

// Enters one ring's edges, the closing edge back to its first point
// included. Where rows meet a vertex, the edge after it counts the row
// only when the path turns back vertically there: the direction carried
// into the first edge is that of the ring's last non-horizontal edge, so
// the vertex where the ring closes counts like every other, also when the
// edges before it are horizontal.
void fill_ring(parity_fill* fill, const std::vector<int_point>& ring);

// The vertical direction (+1 down, -1 up, 0 none) of the last
// non-horizontal edge of the closed ring of ys, read backwards from its
// closing edge.
template <typename Ys>
int ring_entry_direction(std::size_t n, Ys y) {
  for (std::size_t i = n; i > 0; --i) {
    const double dy = double(y(i % n)) - double(y(i - 1));
    if (dy != 0) return dy > 0 ? 1 : -1;
  }
  return 0;
}
