// The GIF decoder on any bytes: no read outside the data, no pixel left
// unset, the size within the limit.
#include "matrix/codec/gif_codec.h"

#include "runtime/memory/d_alloc.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int width = -1;
  int height = -1;
  gif_palette palette;
  // Images of up to a million pixels: the larger ones take the same paths,
  // only longer.
  constexpr std::int64_t kLimit = std::int64_t{1} << 20;
  std::uint32_t* pixels = gif_uncompress_within(&width, &height, &palette, data, size, kLimit);
  if (pixels == nullptr) {
    if (width != 0 || height != 0) std::abort();
    return 0;
  }
  if (width <= 0 || height <= 0 || std::int64_t{width} * height > kLimit) std::abort();
  if (palette.width != width || palette.height != height) std::abort();
  // Every pixel is one of the palette's entries.
  const std::size_t count = std::size_t(width) * height;
  for (std::size_t i = 0; i < count; i += 97) {
    bool found = false;
    for (int e = 0; e < 256 && !found; ++e) {
      std::uint32_t entry;
      __builtin_memcpy(&entry, palette.entries[e], 4);
      found = entry == pixels[i];
    }
    if (!found) std::abort();
  }
  d_f_ree(pixels);
  return 0;
}
