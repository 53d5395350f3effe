#include "viewer/vector/raster.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

std::int32_t rint32(double v) { return nearest_int32(v); }

std::int32_t trunc32(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<std::int32_t>(v);
}

// One end of the clipped segment: its parameter and, when an axis bound
// set it, that axis (0 x, 1 y) and the range end it lies on exactly.
struct clip_end {
  double t;
  int axis = -1;
  double at = 0.0;
};

// One axis of the clipping by parameter t along b -> a (t = 0 at b):
// false when the segment misses [low, high] on this axis. Both ends may
// move, so that what is left lies within the range on this axis.
bool clip_axis(int axis, double a, double b, double low, double high, clip_end* t0, clip_end* t1) {
  if (a == b) return !((low - b) > 0 && (high - b) > 0) && !((low - b) < 0 && (high - b) < 0);
  double tl = (low - b) / (a - b), th = (high - b) / (a - b);
  double vl = low, vh = high;
  if (tl > th) {
    std::swap(tl, th);
    std::swap(vl, vh);
  }
  if (tl > t0->t) *t0 = {tl, axis, vl};
  if (th < t1->t) *t1 = {th, axis, vh};
  return true;
}

// The point at the end's parameter, its bounding coordinate exact.
void clip_point(const clip_end& e, double ax, double ay, double bx, double by, double* x, double* y) {
  *x = e.t == 0.0 ? bx : e.t == 1.0 ? ax : bx + e.t * (ax - bx);
  *y = e.t == 0.0 ? by : e.t == 1.0 ? ay : by + e.t * (ay - by);
  if (e.axis == 0) *x = e.at;
  if (e.axis == 1) *y = e.at;
}

}  // namespace

void line_to(const cell_block& block, float ax, float ay, float bx, float by, const object_color& color) {
  if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return;
  const double ox = block.x, oy = block.y;
  const double xr = ox + block.width, yr = oy + block.height;
  clip_end t0{0.0}, t1{1.0};
  if (!clip_axis(0, ax, bx, ox, xr, &t0, &t1) || !clip_axis(1, ay, by, oy, yr, &t0, &t1) || t0.t > t1.t) return;
  double sx, sy, ex, ey;
  clip_point(t0, ax, ay, bx, by, &sx, &sy);
  clip_point(t1, ax, ay, bx, by, &ex, &ey);
  const double dx = std::fabs(sx - ex), dy = std::fabs(sy - ey);
  auto paint = [&](std::int32_t x, std::int32_t y) {
    if (x < block.x || x >= block.x + block.width || y < block.y || y >= block.y + block.height) return;
    std::uint32_t& cell = block.cells[(x - block.x) + std::int64_t{block.stride} * (y - block.y)];
    cell = put_color(cell, color);
  };
  if (dx < 1.0 && dy < 1.0) {
    paint(rint32(sx), rint32(sy));
    return;
  }
  if (dx < dy) {
    const double u = (sx - ex) / (sy - ey), v = sx - u * sy;
    const std::int32_t from = std::max(rint32(std::min(sy, ey)), block.y);
    const std::int32_t to = std::min(rint32(std::max(sy, ey)) + 1, block.y + block.height);
    for (std::int32_t y = from; y < to; ++y) paint(rint32(u * y + v), y);
  } else {
    const double u = (sy - ey) / (sx - ex), v = sy - u * sx;
    const std::int32_t from = std::max(rint32(std::min(sx, ex)), block.x);
    const std::int32_t to = std::min(rint32(std::max(sx, ex)) + 1, block.x + block.width);
    for (std::int32_t x = from; x < to; ++x) paint(x, rint32(u * x + v));
  }
}

parity_fill::parity_fill(const qz_rect& area, std::int32_t width, std::int32_t height)
    : area_(area),
      width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      ox_(trunc32(area.x0)),
      oy_(trunc32(area.y0)) {}

void parity_fill::reset(const qz_rect& area, std::int32_t width, std::int32_t height) {
  area_ = area;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  ox_ = trunc32(area.x0);
  oy_ = trunc32(area.y0);
  edges_.clear();
  marks_.clear();
}

void parity_fill::release() {
  for (auto* v : {&edges_, &sorted_}) std::vector<sloped>().swap(*v);
  std::vector<mark>().swap(marks_);
  for (auto* v : {&active_, &merged_}) std::vector<active>().swap(*v);
  std::vector<std::int32_t>().swap(row_counts_);
}


void parity_fill::sort_edges() {
  const std::size_t ne = edges_.size();
  auto by_row = [](const sloped& a, const sloped& b) { return a.r0 < b.r0; };
  // A window not much taller than its edges are many is counted out by
  // rows (what the scan walks anyway); a tall one with few edges is sorted.
  if (ne < 16 || std::size_t(height_) > 8 * ne) {
    std::sort(edges_.begin(), edges_.end(), by_row);
    return;
  }
  row_counts_.assign(std::size_t(height_) + 1, 0);
  for (const sloped& e : edges_) ++row_counts_[std::size_t(e.r0) + 1];
  for (std::size_t r = 1; r < row_counts_.size(); ++r) row_counts_[r] += row_counts_[r - 1];
  sorted_.resize(ne);
  for (const sloped& e : edges_) sorted_[std::size_t(row_counts_[std::size_t(e.r0)]++)] = e;
  edges_.swap(sorted_);
}
