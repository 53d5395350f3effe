/*
 * Two independent helpers without shared state: one widens packed three-byte pixels into a new
 * buffer, the other maps a single value.
 */
#include "runtime/fields/raster_helpers.h"

#include <cstdlib>

unsigned char* none_uncompress(int* width, int* height, const unsigned char* data, std::size_t length) {
  if (data == nullptr || length < 2) return nullptr;
  // Each side is 1 to 256, so the pixel count is never zero.
  const int w = data[0] + 1;
  const int h = data[1] + 1;
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // The pixels must all be there: a short record is refused rather than
  // read past its end.
  if (length < 2 + 3 * pixels) return nullptr;
  auto* out = static_cast<unsigned char*>(std::malloc(4 * pixels));
  if (out == nullptr) return nullptr;
  const unsigned char* in = data + 2;
  for (std::size_t i = 0; i < pixels; ++i) {
    out[4 * i] = in[3 * i];
    out[4 * i + 1] = in[3 * i + 1];
    out[4 * i + 2] = in[3 * i + 2];
    out[4 * i + 3] = 0;
  }
  *width = w;
  *height = h;
  return out;
}

// The result is not held to a byte: with offset 0, 240 gives 224 + 166 = 390 and 0 gives 32 - 332
// = -300.
int cr_inv_cal(int value, std::int8_t offset) {
  if (value >= 224) {
    value = 224 + (332 * (value - 224)) / 32;
  } else if (value < 32) {
    value = 32 + (332 * (value - 32)) / 32;
  }
  return value - offset;
}
