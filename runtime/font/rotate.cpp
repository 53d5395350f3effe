#include "runtime/font/font_engine.h"

#include <cstdlib>

unsigned char* pic_rotate_90(string_pic* destination, const string_pic* source) {
  const int w = source->right - source->left;
  const int h = source->bottom - source->top;
  destination->left = -source->bottom;
  destination->top = source->left;
  destination->right = -source->top;
  destination->bottom = source->right;
  destination->row_length = static_cast<std::int16_t>(h);
  destination->value = source->value;
  auto* out = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(w > 0 && h > 0 ? w * h : 1)));
  // Row x, column h - 1 - y of the destination is row y, column x of the
  // source.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) out[x * h + (h - 1 - y)] = source->pixels[y * source->row_length + x];
  }
  destination->pixels = out;
  return out;
}
