// JPEG from memory on any bytes, through the loader and the callbacks of
// jpeg_uncompress (images of up to a million pixels: larger ones take the
// same paths, only longer); what decodes is compressed again, which takes
// the destination through its growth for small images.
#include "matrix/codec/jpeg_codec.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::int64_t kLimit = std::int64_t{1} << 20;

int small_images(jpeg_image_info* info, void* user) {
  if (std::int64_t{info->width} * info->height > kLimit) return 0;
  return HeaderCallback(info, user);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  jpeg_pixel_buffer buffer{nullptr, 0, 0};
  const int done = LoadJPGFromMemory(data, size, small_images, ReadCallback, &buffer);
  if (done == 0) {
    std::free(buffer.pixels);
    return 0;
  }
  const int width = static_cast<int>(buffer.width);
  const int height = static_cast<int>(buffer.height);
  unsigned char* pixels = buffer.pixels;
  if (pixels == nullptr || std::int64_t{width} * height > kLimit) std::abort();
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
