/*
 * Decodes a JPEG through a codec that calls back: accept_image checks the size and makes room,
 * place_row says where a row goes. Both reach the output through a PlaneImage passed as the user
 * pointer. Grey images are gathered in a buffer of their own and spread to four bytes a pixel at
 * the end.
 */
#include "viewer/resource/status/image_decode.h"

#include "matrix/codec/jpeg_codec.h"

#include <new>

namespace {

// Where the rows go: four bytes a pixel for colour, one for grey (spread
// to three channels afterwards).
struct PlaneImage {
  std::vector<unsigned char>* pixels;
  std::vector<unsigned char> grey;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_grey = false;
};

// Called from inside the codec: nothing may be thrown through it.
int accept_image(jpeg_image_info* info, void* user) {
  auto* image = static_cast<PlaneImage*>(user);
  // The product is formed in 64 bits so that the limit test sees the true count: 8192 by 8192 is
  // exactly 67108864 and passes, 8193 by 8192 is refused.
  const std::int64_t count = std::int64_t{info->width} * info->height;
  if (count <= 0 || count > kDecodePixelLimit) return 0;
  image->width = info->width;
  image->height = info->height;
  image->is_grey = info->bits_per_pixel == 8;
  try {
    if (image->is_grey) {
      image->grey.assign(static_cast<std::size_t>(count), 0);
    } else {
      image->pixels->assign(static_cast<std::size_t>(count) * 4, 0);
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

// Relies on the buffer accept_image sized. Row 2 of a colour image 100 wide starts at byte 2 * 100
// * 4 = 800.
unsigned char* place_row(std::uint32_t row, void* user) {
  auto* image = static_cast<PlaneImage*>(user);
  if (image->is_grey) return image->grey.data() + std::size_t{row} * image->width;
  return image->pixels->data() + std::size_t{row} * image->width * 4;
}

}  // namespace

bool jpeg_uncompress(int* width, int* height, std::vector<unsigned char>* pixels, const unsigned char* bytes,
                     std::size_t length) {
  pixels->clear();
  PlaneImage image{pixels, {}};
  if (LoadJPGFromMemory(bytes, length, accept_image, place_row, &image) == 0) {
    // Rows may already have been placed, so a failure drops them.
    pixels->clear();
    return false;
  }
  if (image.is_grey) {
    pixels->resize(image.grey.size() * 4);
    for (std::size_t i = 0; i < image.grey.size(); ++i) {
      unsigned char* out = pixels->data() + 4 * i;
      out[0] = out[1] = out[2] = image.grey[i];
    }
  }
  for (std::size_t i = 3; i < pixels->size(); i += 4) (*pixels)[i] = 255;
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return true;
}
