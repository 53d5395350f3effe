/*
 * Works out a raster's image size at each level by repeated halving and turns CR type numbers into
 * layer kinds.
 */
#include "viewer/resource/raster/pixel_map_r64.h"

bool set_luster_levels(pixel_map_r64* data, std::int32_t width, std::int32_t height, int levels) {
  if (levels < 1 || levels > kMaxLusterLevels) return false;
  std::int64_t w = width;
  std::int64_t h = height;
  // A width of 5 over four levels gives 5, 3, 2, 1; a 1 stays 1, so a positive size never reaches
  // 0.
  for (int i = 0; i < levels; ++i) {
    data->widths[i] = static_cast<std::int32_t>(w);
    data->heights[i] = static_cast<std::int32_t>(h);
    // Halved upwards: an odd v becomes v / 2 + 1.
    w = w / 2 + (w % 2 != 0 ? 1 : 0);
    h = h / 2 + (h % 2 != 0 ? 1 : 0);
  }
  data->levels = levels;
  return true;
}

char cr_layer_kind(std::int64_t type) {
  if (type == 64) return '0';
  if (type == 128) return '1';
  return '2';
}
