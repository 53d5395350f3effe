// Raster work in colour cells: one segment of an outline (clipped to a
// block, stepped along its longer axis) and the parity buffer that fills
// closed polygons edge by edge.
#pragma once

#include "viewer/resource/geometry/geometry.h"
#include "viewer/vector/object_color.h"

#include <algorithm>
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

// The parity fill of one polygon over a w x h cell window whose top-left
// cell is (ox, oy). Each edge toggles the parity of the cells left of
// where it crosses a row and marks the cell it crosses (or, when
// horizontal, the cells it covers) as an edge cell; the cells to paint are
// those of odd parity and the edge cells. The crossings are kept per row
// rather than as a byte per cell, so a fill costs its edges and the cells
// it paints, not its whole box.
class parity_fill {
 public:
  // `area` is the window in layer cells: ox, oy = trunc(x0), trunc(y0).
  parity_fill(const qz_rect& area, std::int32_t width, std::int32_t height);

  // Enters the edge from (x0, y0) to (x1, y1); the include flags say
  // whether its start and end rows count for it.
  void edge(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, bool include_start,
            bool include_end);

  // Calls paint(row, j0, j1) for every run of cells to paint, columns j0
  // to j1 - 1 of window row `row`, rows ascending, each cell once.
  template <typename Paint>
  void spans(Paint paint);

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t ox() const { return ox_; }
  std::int32_t oy() const { return oy_; }

 private:
  struct mark {
    std::int32_t row, from, to;
  };
  // Groups the toggles and marks by row (a counting sort: rows are few
  // beside the entries) and sorts each row's own few entries.
  void group_rows();

  qz_rect area_;
  std::int32_t width_, height_, ox_, oy_;
  std::vector<std::uint64_t> flips_;  // row << 32 | p: flips cells 0 .. p - 1
  std::vector<mark> marks_;           // edge cells
  // After group_rows: row r's toggles are flip_x_[flip_at_[r] .. flip_at_[r + 1]),
  // its marks mark_run_[mark_at_[r] .. mark_at_[r + 1]) as (from, to).
  std::vector<std::int32_t> flip_at_, mark_at_, flip_x_;
  std::vector<std::pair<std::int32_t, std::int32_t>> mark_run_;
};

template <typename Paint>
void parity_fill::spans(Paint paint) {
  group_rows();
  for (std::int32_t row = 0; row < height_; ++row) {
    const std::int32_t* fx = flip_x_.data() + flip_at_[row];
    const std::size_t nf = static_cast<std::size_t>(flip_at_[row + 1] - flip_at_[row]);
    const auto* mk = mark_run_.data() + mark_at_[row];
    const std::size_t nm = static_cast<std::size_t>(mark_at_[row + 1] - mark_at_[row]);
    if (nf == 0 && nm == 0) continue;
    // Parity runs in ascending order: with the toggles at p_1 <= ... <=
    // p_m the cells from p_i to p_(i+1) have the parity of m - i, those
    // before p_1 that of m. Marks are merged in as they come.
    std::size_t m = nf, k = 0, im = 0;
    std::int32_t prev = 0;
    std::int32_t open_from = -1, open_to = -1;
    auto emit = [&](std::int32_t from, std::int32_t to) {
      if (from >= to) return;
      if (open_from >= 0 && from <= open_to) {
        open_to = std::max(open_to, to);
        return;
      }
      if (open_from >= 0) paint(row, open_from, open_to);
      open_from = from;
      open_to = to;
    };
    for (;;) {
      const std::int32_t p = k < nf ? fx[k] : width_;
      // Marks that start before this parity run's start go first.
      while (im < nm && mk[im].first <= prev) emit(mk[im].first, mk[im].second), ++im;
      if (m & 1) emit(prev, p);
      while (im < nm && mk[im].first < p) emit(mk[im].first, mk[im].second), ++im;
      if (k == nf) break;
      prev = p;
      ++k;
      --m;
    }
    while (im < nm) emit(mk[im].first, mk[im].second), ++im;
    if (open_from >= 0) paint(row, open_from, open_to);
  }
}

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
