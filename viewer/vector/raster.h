// Raster work in colour cells: one segment of an outline (clipped to a
// block, stepped along its longer axis) and the parity buffer that fills
// closed polygons edge by edge.
#pragma once

#include "viewer/resource/geometry/geometry.h"
#include "viewer/vector/object_color.h"

#include <algorithm>
#include <climits>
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
// those of odd parity and the edge cells. The edges are walked row by row
// in an active-edge list kept in column order, so a fill costs its edges
// and the cells it paints, not its whole box.
class parity_fill {
 public:
  // `area` is the window in layer cells: ox, oy = trunc(x0), trunc(y0).
  parity_fill(const qz_rect& area, std::int32_t width, std::int32_t height);

  // Enters the edge from (x0, y0) to (x1, y1); the include flags say
  // whether its start and end rows count for it.
  void edge(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, bool include_start,
            bool include_end);

  // Room for about that many edges.
  void reserve(std::size_t edges) { edges_.reserve(edges); }

  // Calls paint(row, j0, j1) for every run of cells to paint, columns j0
  // to j1 - 1 of window row `row`, rows ascending, each cell once.
  template <typename Paint>
  void spans(Paint paint);

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t ox() const { return ox_; }
  std::int32_t oy() const { return oy_; }

 private:
  // A non-horizontal edge over window rows r0 .. r1: in row r it crosses
  // at column s r + c (relative to ox).
  struct sloped {
    std::int32_t r0, r1;
    double s, c;
  };
  struct mark {
    std::int32_t row, from, to;
  };
  // An active edge and its column in the current row (-1: left of the
  // window, so it neither toggles nor marks).
  struct active {
    std::int64_t x;
    double s, c;
    std::int32_t r1;
  };

  // The toggles and marks of one row, sorted, into runs.
  template <typename Paint>
  static void row_runs(std::int32_t row, std::int32_t width, const active* fx, std::size_t nf, const mark* hm,
                       std::size_t nh, Paint& paint);

  qz_rect area_;
  std::int32_t width_, height_, ox_, oy_;
  std::vector<sloped> edges_;
  std::vector<mark> marks_;  // horizontal edges' cells
  std::vector<active> active_, merged_;
};

template <typename Paint>
void parity_fill::row_runs(std::int32_t row, std::int32_t width, const active* fx, std::size_t nf, const mark* hm,
                           std::size_t nh, Paint& paint) {
  // Parity runs in ascending order: with the toggles at p_1 <= ... <= p_m
  // the cells from p_i to p_(i+1) have the parity of m - i, those before
  // p_1 that of m. Edge cells (each sloped edge's own column, and the
  // horizontal edges' runs) are merged in as they come.
  std::size_t m = nf, k = 0, ie = 0, ih = 0;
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
  if (nh == 0 && (nf == 0 || fx[nf - 1].x < width)) {
    // The common row: every crossing lies in the window and no horizontal
    // edge lies on it, so each crossing's own cell is its edge cell and
    // the run after it is painted when an odd number of crossings follow.
    if (nf & 1) emit(0, static_cast<std::int32_t>(fx[0].x));
    for (std::size_t i = 0; i < nf; ++i) {
      const std::int32_t p = static_cast<std::int32_t>(fx[i].x);
      const std::int32_t q = i + 1 < nf ? static_cast<std::int32_t>(fx[i + 1].x) : width;
      emit(p, ((nf - i - 1) & 1) != 0 ? std::max(q, p + 1) : p + 1);
    }
    if (open_from >= 0) paint(row, open_from, open_to);
    return;
  }
  // The next edge cell in column order: a sloped edge's column (when
  // inside the window) or a horizontal run.
  auto next_mark_from = [&]() -> std::int64_t {
    while (ie < nf && fx[ie].x >= width) ++ie;
    const std::int64_t a = ie < nf ? fx[ie].x : INT64_MAX;
    const std::int64_t b = ih < nh ? hm[ih].from : INT64_MAX;
    return std::min(a, b);
  };
  auto emit_mark = [&]() {
    const std::int64_t a = ie < nf ? fx[ie].x : INT64_MAX;
    const std::int64_t b = ih < nh ? hm[ih].from : INT64_MAX;
    if (a <= b) {
      emit(static_cast<std::int32_t>(a), static_cast<std::int32_t>(a + 1));
      ++ie;
    } else {
      emit(hm[ih].from, hm[ih].to);
      ++ih;
    }
  };
  for (;;) {
    const std::int32_t p = k < nf ? static_cast<std::int32_t>(fx[k].x) : width;
    // Marks that start before this parity run's start go first.
    while (next_mark_from() <= prev) emit_mark();
    if (m & 1) emit(prev, p);
    while (next_mark_from() < p) emit_mark();
    if (k == nf) break;
    prev = p;
    ++k;
    --m;
  }
  while (next_mark_from() != INT64_MAX) emit_mark();
  if (open_from >= 0) paint(row, open_from, open_to);
}

template <typename Paint>
void parity_fill::spans(Paint paint) {
  std::sort(edges_.begin(), edges_.end(), [](const sloped& a, const sloped& b) { return a.r0 < b.r0; });
  std::sort(marks_.begin(), marks_.end(),
            [](const mark& a, const mark& b) { return a.row != b.row ? a.row < b.row : a.from < b.from; });
  active_.clear();
  std::size_t next_edge = 0, next_mark = 0;
  const std::size_t ne = edges_.size(), nm = marks_.size();
  std::int32_t row = 0;
  while (row < height_) {
    if (active_.empty()) {
      // Nothing open: jump to the next row an edge or a mark starts in.
      std::int32_t jump = height_;
      if (next_edge < ne) jump = std::min(jump, edges_[next_edge].r0);
      if (next_mark < nm) jump = std::min(jump, marks_[next_mark].row);
      if (jump >= height_) break;
      row = std::max(row, jump);
    }
    const std::size_t old = active_.size();
    for (; next_edge < ne && edges_[next_edge].r0 <= row; ++next_edge) {
      const sloped& e = edges_[next_edge];
      active_.push_back({0, e.s, e.c, e.r1});
    }
    // Each active edge's column in this row. Columns left of the window
    // sort first and are skipped.
    for (active& a : active_) {
      const double at = a.s * static_cast<double>(row) + a.c;
      a.x = at < 0.0 ? -1 : at >= width_ ? width_ : static_cast<std::int64_t>(at);
    }
    // The edges already listed stay nearly in column order from row to
    // row: insertion keeps them sorted cheaply. The row's new edges are
    // sorted apart and merged in, so that many short edges do not each
    // travel the whole list.
    auto by_x = [](const active& a, const active& b) { return a.x < b.x; };
    for (std::size_t i = 1; i < old; ++i) {
      const active v = active_[i];
      std::size_t j = i;
      while (j > 0 && active_[j - 1].x > v.x) {
        active_[j] = active_[j - 1];
        --j;
      }
      active_[j] = v;
    }
    if (old < active_.size()) {
      std::sort(active_.begin() + static_cast<std::ptrdiff_t>(old), active_.end(), by_x);
      if (old > 0) {
        merged_.resize(active_.size());
        std::merge(active_.begin(), active_.begin() + static_cast<std::ptrdiff_t>(old),
                   active_.begin() + static_cast<std::ptrdiff_t>(old), active_.end(), merged_.begin(), by_x);
        active_.swap(merged_);
      }
    }
    std::size_t skip = 0;
    while (skip < active_.size() && active_[skip].x < 0) ++skip;
    const std::size_t first_mark = next_mark;
    while (next_mark < nm && marks_[next_mark].row == row) ++next_mark;
    row_runs(row, width_, active_.data() + skip, active_.size() - skip, marks_.data() + first_mark,
             next_mark - first_mark, paint);
    // Edges whose last row this was leave the list, keeping its order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < active_.size(); ++i)
      if (active_[i].r1 > row) active_[kept++] = active_[i];
    active_.resize(kept);
    ++row;
  }
  edges_.clear();
  marks_.clear();
}

// Enters one ring's edges, the closing edge back to its first point
// included. Where rows meet a vertex, the edge after it counts the row
// only when the path turns back vertically there: the direction carried
// into the first edge is that of the ring's last non-horizontal edge, so
// the vertex where the ring closes counts like every other, also when the
// edges before it are horizontal.
// Any fill with parity_fill's edge() will do.
template <typename Fill>
void fill_ring(Fill* fill, const std::vector<int_point>& ring);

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

template <typename Fill>
void fill_ring(Fill* fill, const std::vector<int_point>& ring) {
  const std::size_t n = ring.size();
  if (n < 2) return;
  int last = ring_entry_direction(n, [&](std::size_t i) { return ring[i].y; });
  for (std::size_t i = 0; i < n; ++i) {
    const int_point& a = ring[i];
    const int_point& b = ring[(i + 1) % n];
    const std::int64_t dy = std::int64_t{b.y} - a.y;
    const bool start = last * dy <= 0;
    if (dy != 0) last = dy > 0 ? 1 : -1;
    fill->edge(a.x, a.y, b.x, b.y, start, true);
  }
}
