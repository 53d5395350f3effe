// JPEG from memory on any bytes; what decodes is compressed again, which
// takes the destination through its growth for small images.
#include "matrix/codec/jpeg_codec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int width = -1;
  int height = -1;
  unsigned char* pixels = jpeg_uncompress(&width, &height, data, size);
  if (width < 0 || height < 0) std::abort();
  if (pixels == nullptr) return 0;
  if (std::int64_t{width} * height > kJpegPixelLimit) std::abort();
  if (std::int64_t{width} * height <= 4096) {
    std::size_t length = 0;
    const int quality = size > 0 ? data[size - 1] % 101 : 75;
    unsigned char* stream = jpeg_compress(&length, pixels, width, height, quality);
    if (stream == nullptr || length < 4 || stream[length - 2] != 0xFF || stream[length - 1] != 0xD9) std::abort();
    int again_width = 0;
    int again_height = 0;
    unsigned char* again = jpeg_uncompress(&again_width, &again_height, stream, length);
    if (again == nullptr || again_width != width || again_height != height) std::abort();
    std::free(again);
    std::free(stream);
  }
  std::free(pixels);
  return 0;
}
