/*
 * Fills polygons by parity in a window-sized buffer. Calls to edge xor one mark per crossed row
 * into flips_ and record the touched cells in cells_; mask then sweeps the rows from the right and
 * joins the two, while edges reads cells_ alone. Marks cancel in pairs, so whole closed rings must
 * be entered before mask is read.
 */
#include "buffer_fill.h"

#include <algorithm>
#include <cmath>

buffer_fill::buffer_fill(const qz_rect& area, std::int32_t width, std::int32_t height)
    : area_(area),
      width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      ox_(static_cast<std::int32_t>(area.x0)),
      oy_(static_cast<std::int32_t>(area.y0)),
      flips_(static_cast<std::size_t>(width_ + 1) * height_, 0),
      cells_(static_cast<std::size_t>(width_) * height_, 0) {}

void buffer_fill::edge(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, bool include_start,
                       bool include_end) {
  if (y0 < area_.y0 && y1 < area_.y0) return;
  if (y0 > area_.y1 && y1 > area_.y1) return;
  // An edge wholly to the right gets no such test: it flips its rows across the full width,
  // through the mark at width_.
  if (x0 < area_.x0 && x1 < area_.x0) return;
  std::int64_t xa = x0, ya = y0, xb = x1, yb = y1;
  bool inc_a = include_start, inc_b = include_end;
  if (ya > yb) {
    std::swap(xa, xb);
    std::swap(ya, yb);
    std::swap(inc_a, inc_b);
  }
  if (ya == yb) {
    const std::int64_t row = ya - oy_;
    if (row < 0 || row >= height_) return;
    bool inc_left = inc_a, inc_right = inc_b;
    if (xa > xb) {
      std::swap(xa, xb);
      std::swap(inc_left, inc_right);
    }
    const std::int64_t from = std::max<std::int64_t>(xa - ox_ + (inc_left ? 0 : 1), 0);
    const std::int64_t to = std::min<std::int64_t>(xb - ox_ + (inc_right ? 1 : 0), width_);
    for (std::int64_t j = from; j < to; ++j) cells_[row * width_ + j] = 2;
    return;
  }
  // Leaving out an end row lets two edges that share a vertex toggle it once. From y 2 to 5 with
  // only the start included, rows 2 to 4 toggle (oy_ 0).
  const std::int64_t r0 = std::max<std::int64_t>(ya - oy_ + (inc_a ? 0 : 1), 0);
  const std::int64_t r1 = std::min<std::int64_t>(yb - oy_ - (inc_b ? 0 : 1), height_ - 1);
  const double s = static_cast<double>(xa - xb) / static_cast<double>(ya - yb);
  const double c = s * static_cast<double>(oy_ - ya) + static_cast<double>(xa) - ox_;
  for (std::int64_t r = r0; r <= r1; ++r) {
    const double at = s * static_cast<double>(r) + c;
    // Tested before the cast, which rounds toward zero and would put -0.5 in column 0.
    if (at < 0.0) continue;
    const std::int64_t x = at >= width_ ? width_ : static_cast<std::int64_t>(at);
    flips_[r * (width_ + 1) + x] ^= 1;
    if (x < width_) cells_[r * width_ + x] = 2;
  }
}

std::vector<std::uint8_t> buffer_fill::mask() const {
  std::vector<std::uint8_t> out(cells_.size(), 0);
  for (std::int32_t r = 0; r < height_; ++r) {
    const std::uint8_t* flips = flips_.data() + std::size_t(r) * (width_ + 1);
    std::uint8_t parity = 0;
    for (std::int32_t j = width_ - 1; j >= 0; --j) {
      // Marks at 1 and 4 make cells 3, 2 and 1 odd; cell 4 is painted only as an edge cell.
      parity ^= flips[j + 1];
      const std::size_t at = std::size_t(r) * width_ + j;
      out[at] = static_cast<std::uint8_t>((cells_[at] | parity) != 0);
    }
  }
  return out;
}

std::vector<std::uint8_t> buffer_fill::edges() const {
  std::vector<std::uint8_t> out(cells_.size());
  for (std::size_t i = 0; i < cells_.size(); ++i) out[i] = cells_[i] == 2;
  return out;
}
