// The parity fill kept as a whole-window buffer: every edge row toggles a
// mark at its crossing and sets its edge cell, and a pass per row reads
// the parity from the right. Slow (it costs the window, not the edges) and
// plain enough to check the row-by-row scan of parity_fill against, cell
// for cell.
#pragma once

#include "viewer/resource/geometry/geometry.h"

#include <cstdint>
#include <vector>

class buffer_fill {
 public:
  buffer_fill(const qz_rect& area, std::int32_t width, std::int32_t height);

  void edge(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, bool include_start,
            bool include_end);

  // Row by row, 1 for every cell to paint (odd parity or an edge cell).
  std::vector<std::uint8_t> mask() const;
  // Row by row, 1 for every edge cell: a cell an edge crosses in its row,
  // or one a horizontal edge covers.
  std::vector<std::uint8_t> edges() const;

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

 private:
  qz_rect area_;
  std::int32_t width_, height_, ox_, oy_;
  std::vector<std::uint8_t> flips_;  // per row width + 1: a mark at p flips cells 0 .. p - 1
  std::vector<std::uint8_t> cells_;  // 2: edge cell
};
