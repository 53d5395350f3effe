// Raster work in colour cells: one segment of an outline (clipped to a
// block, stepped along its longer axis) and the parity buffer that fills
// closed polygons edge by edge.
#pragma once

#include "viewer/resource/geometry/geometry.h"
#include "viewer/vector/object_color.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// v to the nearest integer, ties to even (in the default rounding mode);
// values beyond the int32 range are held at its ends so that no
// conversion overflows, and NaN gives 0.
inline std::int32_t nearest_int32(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
#if defined(__SSE2__)
  // The conversion rounds by the current mode, as nearbyint does, without
  // a call into the maths library.
  return _mm_cvtsd_si32(_mm_set_sd(v));
#else
  return static_cast<std::int32_t>(std::nearbyint(v));
#endif
}

// x and y to the nearest integer, ties to even.
inline int_point qz2i_point(float x, float y) { return {nearest_int32(x), nearest_int32(y)}; }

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
  parity_fill() : parity_fill(kEmptyRect, 0, 0) {}

  // Starts a new fill over another window, keeping the room of the lists.
  void reset(const qz_rect& area, std::int32_t width, std::int32_t height);

  // Gives the room of the lists back.
  void release();
  // Room held, in edges (the largest list).
  std::size_t room() const { return std::max({edges_.capacity(), marks_.capacity(), active_.capacity()}); }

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
  // An open edge and its column in the current row: -1 left of the window
  // (it neither toggles nor marks), `width` at or right of its end (it
  // toggles the whole row and marks nothing).
  struct active {
    double s, c;
    std::int32_t r1, x;
  };

  std::int32_t column(double s, double c, std::int32_t row) const {
    const double at = s * static_cast<double>(row) + c;
    return at < 0.0 ? -1 : at >= width_ ? width_ : static_cast<std::int32_t>(at);
  }

  // The crossings (sorted by column) and horizontal runs (sorted by their
  // first column) of one row, into runs.
  template <typename Paint>
  static void row_runs(std::int32_t row, std::int32_t width, const active* fx, std::size_t nf, const mark* hm,
                       std::size_t nh, Paint& paint);

  // Orders the edges by their first row.
  void sort_edges();

  qz_rect area_;
  std::int32_t width_, height_, ox_, oy_;
  std::vector<sloped> edges_, sorted_;
  std::vector<std::int32_t> row_counts_;
  std::vector<mark> marks_;  // horizontal edges' cells
  std::vector<active> active_, merged_;
};

inline void parity_fill::edge(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                              bool include_start, bool include_end) {
  if (y0 < area_.y0 && y1 < area_.y0) return;
  if (y0 > area_.y1 && y1 > area_.y1) return;
  if (x0 < area_.x0 && x1 < area_.x0) return;
  std::int64_t xa = x0, ya = y0, xb = x1, yb = y1;
  bool inc_a = include_start, inc_b = include_end;
  if (ya > yb) {
    std::swap(xa, xb);
    std::swap(ya, yb);
    std::swap(inc_a, inc_b);
  }
  if (ya == yb) {
    // A horizontal edge marks the cells it covers in its own row.
    const std::int64_t row = ya - oy_;
    if (row < 0 || row >= height_) return;
    bool inc_left = inc_a, inc_right = inc_b;
    if (xa > xb) {
      std::swap(xa, xb);
      std::swap(inc_left, inc_right);
    }
    const std::int64_t from = std::max<std::int64_t>(xa - ox_ + (inc_left ? 0 : 1), 0);
    const std::int64_t to = std::min<std::int64_t>(xb - ox_ + (inc_right ? 1 : 0), width_);
    if (from < to) marks_.push_back({std::int32_t(row), std::int32_t(from), std::int32_t(to)});
    return;
  }
  const std::int64_t r0 = std::max<std::int64_t>(ya - oy_ + (inc_a ? 0 : 1), 0);
  const std::int64_t r1 = std::min<std::int64_t>(yb - oy_ - (inc_b ? 0 : 1), height_ - 1);
  if (r0 > r1) return;
  const double s = static_cast<double>(xa - xb) / static_cast<double>(ya - yb);
  const double c = s * static_cast<double>(oy_ - ya) + static_cast<double>(xa) - ox_;
  edges_.push_back({static_cast<std::int32_t>(r0), static_cast<std::int32_t>(r1), s, c});
}

template <typename Paint>
void parity_fill::row_runs(std::int32_t row, std::int32_t width, const active* fx, std::size_t nf, const mark* hm,
                           std::size_t nh, Paint& paint) {
  // With the m crossings at or right of column 0 at p_1 <= ... <= p_m, a
  // cell between p_i and p_(i+1) lies left of m - i of them, one before
  // p_1 left of all m: odd counts are inside. Each crossing's own column
  // is its edge cell. So the runs are [0, p_1) when m is odd, and from
  // each p_i to p_i + 1 (its edge cell) or on to p_(i+1) when m - i is
  // odd; they come with ascending starts, and the horizontal runs are
  // merged in by their starts, so that touching runs join and every cell
  // is named once.
  if (nf == 2 && nh == 0 && fx[0].x >= 0 && fx[1].x < width) {
    // The common row: one run from the first crossing to the second.
    paint(row, fx[0].x, fx[1].x + 1);
    return;
  }
  std::size_t i = 0;
  while (i < nf && fx[i].x < 0) ++i;
  const std::size_t m = nf - i;
  std::size_t ih = 0;
  bool open = false;
  std::int32_t open_from = 0, open_to = 0;
  auto emit = [&](std::int32_t from, std::int32_t to) {
    if (open && from <= open_to) {
      if (to > open_to) open_to = to;
      return;
    }
    if (open) paint(row, open_from, open_to);
    open = true;
    open_from = from;
    open_to = to;
  };
  auto run = [&](std::int32_t from, std::int32_t to) {
    for (; ih < nh && hm[ih].from <= from; ++ih) emit(hm[ih].from, hm[ih].to);
    if (from < to) emit(from, to);
  };
  if (m & 1) run(0, fx[i].x);
  for (std::size_t left = m; i < nf; ++i) {
    --left;  // crossings right of this one
    const std::int32_t p = fx[i].x;
    if (p >= width) break;
    const std::int32_t q = i + 1 < nf ? fx[i + 1].x : width;
    run(p, (left & 1) != 0 && q > p ? q : p + 1);
  }
  for (; ih < nh; ++ih) emit(hm[ih].from, hm[ih].to);
  if (open) paint(row, open_from, open_to);
}

template <typename Paint>
void parity_fill::spans(Paint paint) {
  sort_edges();
  std::sort(marks_.begin(), marks_.end(),
            [](const mark& a, const mark& b) { return a.row != b.row ? a.row < b.row : a.from < b.from; });
  const std::size_t ne = edges_.size(), nm = marks_.size();
  // At most every edge is open at once.
  active_.resize(ne);
  active* open = active_.data();
  std::size_t n = 0, next_edge = 0, next_mark = 0;
  std::int32_t row = 0;
  for (;;) {
    if (n == 0) {
      // Nothing open: on to the next row an edge or a mark starts in.
      std::int32_t jump = height_;
      if (next_edge < ne) jump = std::min(jump, edges_[next_edge].r0);
      if (next_mark < nm) jump = std::min(jump, marks_[next_mark].row);
      row = std::max(row, jump);
    }
    if (row >= height_) break;
    // The open edges move to their columns in this row; those that ended
    // leave. From row to row they stay nearly in column order, so
    // insertion keeps them sorted cheaply.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      active a = open[i];
      if (a.r1 < row) continue;
      a.x = column(a.s, a.c, row);
      std::size_t j = kept++;
      for (; j > 0 && open[j - 1].x > a.x; --j) open[j] = open[j - 1];
      open[j] = a;
    }
    n = kept;
    // The edges starting in this row: a few are inserted, many are sorted
    // apart and merged in, so that they do not each travel the list.
    const std::size_t first_new = next_edge;
    for (; next_edge < ne && edges_[next_edge].r0 <= row; ++next_edge) {
      const sloped& e = edges_[next_edge];
      open[n + next_edge - first_new] = {e.s, e.c, e.r1, column(e.s, e.c, row)};
    }
    const std::size_t fresh = next_edge - first_new;
    auto by_x = [](const active& a, const active& b) { return a.x < b.x; };
    if (fresh <= 8) {
      for (std::size_t k = n; k < n + fresh; ++k) {
        const active a = open[k];
        std::size_t j = k;
        for (; j > 0 && open[j - 1].x > a.x; --j) open[j] = open[j - 1];
        open[j] = a;
      }
    } else {
      std::sort(open + n, open + n + fresh, by_x);
      if (n > 0) {
        merged_.resize(ne);
        std::merge(open, open + n, open + n, open + n + fresh, merged_.data(), by_x);
        active_.swap(merged_);
        open = active_.data();
      }
    }
    n += fresh;
    const std::size_t first_mark = next_mark;
    for (; next_mark < nm && marks_[next_mark].row == row; ++next_mark) {
    }
    row_runs(row, width_, open, n, marks_.data() + first_mark, next_mark - first_mark, paint);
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
void fill_ring(Fill* fill, const int_point* ring, std::size_t n);
template <typename Fill>
void fill_ring(Fill* fill, const std::vector<int_point>& ring) {
  fill_ring(fill, ring.data(), ring.size());
}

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
void fill_ring(Fill* fill, const int_point* ring, std::size_t n) {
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
