// Raster resources over matrices made in memory for the raster row's
// tests: nodes whose colour cells are written directly and set ok, and
// draw requests of chosen points and weights.
#pragma once

#include "matrix/core/matrix.h"
#include "matrix/old/old_tiles.h"
#include "matrix/types/descriptors.h"
#include "viewer/frame/frame_types.h"
#include "viewer/frame/raster/raster_row.h"
#include "viewer/resource/raster/pixel_map_r64.h"

#include <functional>
#include <vector>

namespace raster_test {

// A raster resource of width x height level-0 pixels, `levels` levels,
// `pitch` pixels per unit, over an open 2-channel matrix (channel 1 colour
// cells) of 256-pixel blocks.
struct Raster {
  Raster(int width, int height, int levels, float pitch, int divide = 1);
  ~Raster();
  // The node (level, x, y in level-0 pixels) holds cells paint(i, j) and
  // is ok; its parent's child index lists it. With `sizes` (2 sizes) its
  // block has those sizes instead of its area's, as data that came short.
  void put_node(int level, std::int64_t x, std::int64_t y, const std::function<std::uint32_t(int, int)>& paint,
                const std::int32_t* sizes = nullptr);
  resource_entry entry{};
  matrix* m = nullptr;
};

// A draw request over the points, all weights `weight`; colours start at
// `sentinel`.
struct Request {
  Request(std::vector<qz_point> points, float weight, std::uint32_t sentinel = 7);
  draw_request request{};
  std::vector<qz_point> points;
  std::vector<float> weights;
  std::vector<std::uint32_t> colours;
};

}  // namespace raster_test
