// Grey and colour images to and from their raw and JPEG codings.
#include "matrix/ops/image_coding.h"

#include "matrix/codec/jpeg_codec.h"
#include "matrix/types/descriptors.h"
#include "matrix/types/rgb.h"

#include <cstdlib>
#include <cstring>

namespace {

// RGB elements in host order: red in the top byte.
std::uint32_t rgb_word(unsigned r, unsigned g, unsigned b) { return (r << 24) | (g << 16) | (b << 8); }

// Dimension 0 of the shape is the width. Neither a fill element nor a pool is passed, so
// mx_uncompress_image has to write every element itself after a successful allocation.
void* new_image(const mx_type* t, int width, int height, int kind) {
  const std::int32_t sizes[2] = {width, height};
  vector_shape shape{2, sizes, nullptr, nullptr};
  return t->alloc(t, kind, &shape, nullptr, __FILE__, __LINE__);
}

}  // namespace

// The checks run before `out` is touched, so a refused block leaves its old contents. A codec
// failure comes later and leaves just the two tag bytes in it; callers should use `out` only after
// kImageOk.
image_coding_result mx_compress_image(std::vector<unsigned char>* out, const void* block) {
  if (block == nullptr) return kImageNotAVector;
  const int code = vec_code(block);
  if ((code & kMxVectorFlag) == 0) return kImageNotAVector;
  if (vec_dims(block) != 2) return kImageNotTwoDimensions;
  // Whole codes are compared, vector flag included: 6 | 16 = 22 is grey and 12 | 16 = 28 is
  // colour.
  const bool grey = code == (kMxUint8 | kMxVectorFlag);
  if (!grey && code != (kMxRgb | kMxVectorFlag)) return kImageWrongType;
  const int w = vec_size(block, 0), h = vec_size(block, 1);
  const unsigned char* data = vec_data(block);
  const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  out->clear();
  out->push_back(grey ? 'g' : 'c');
  if (w < kImageRawBelow || h < kImageRawBelow) {
    out->push_back('n');
    out->push_back(static_cast<unsigned char>(w));
    out->push_back(static_cast<unsigned char>(h));
    for (std::size_t k = 0; k < count; ++k) {
      if (grey) {
        out->push_back(data[k]);
      } else {
        std::uint32_t e;
        // The element is read as a host-order word and taken apart by shifts, so the coded order
        // is red, green, blue on any byte order: 0x11223300 gives 11, 22, 33. The low byte is
        // dropped.
        std::memcpy(&e, data + 4 * k, 4);
        out->push_back(static_cast<unsigned char>(e >> 24));
        out->push_back(static_cast<unsigned char>(e >> 16));
        out->push_back(static_cast<unsigned char>(e >> 8));
      }
    }
    return kImageOk;
  }
  out->push_back('j');
  // The codec takes four bytes a pixel for grey and colour alike; 30 x 20 pixels need 2400.
  std::vector<unsigned char> pixels(4 * count);
  for (std::size_t k = 0; k < count; ++k) {
    if (grey) {
      std::memset(&pixels[4 * k], data[k], 4);
    } else {
      std::uint32_t e;
      std::memcpy(&e, data + 4 * k, 4);
      const unsigned char bytes[4] = {static_cast<unsigned char>(e >> 24), static_cast<unsigned char>(e >> 16),
                                      static_cast<unsigned char>(e >> 8), static_cast<unsigned char>(e)};
      std::memcpy(&pixels[4 * k], bytes, 4);
    }
  }
  std::size_t size = 0;
  unsigned char* stream = jpeg_compress(&size, pixels.data(), w, h, kImageJpegQuality);
  if (stream == nullptr) return kImageCodecFailed;
  out->insert(out->end(), stream, stream + size);
  std::free(stream);
  return kImageOk;
}

void* mx_uncompress_image(const unsigned char* bytes, std::size_t length, int kind) {
  if (length < 2) return nullptr;
  const bool grey = bytes[0] == 'g';
  if (!grey && bytes[0] != 'c') return nullptr;
  const mx_type* t = grey ? &mx_type_uint8_v : &mx_type_RGB_v;
  if (bytes[1] == 'n') {
    // Bytes 2 and 3 are read next, and the subtraction below must not wrap around zero.
    if (length < 4) return nullptr;
    const int w = bytes[2], h = bytes[3];
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // A 3 x 2 colour image needs 18 bytes after the 4-byte header, so a length of 21 is refused.
    // Bytes beyond the pixels are ignored.
    if (length - 4 < count * (grey ? 1 : 3)) return nullptr;
    void* block = new_image(t, w, h, kind);
    if (block == nullptr) return nullptr;
    const unsigned char* p = bytes + 4;
    for (std::size_t k = 0; k < count; ++k) {
      if (grey) {
        vec_data(block)[k] = p[k];
      } else {
        const std::uint32_t e = rgb_word(p[3 * k], p[3 * k + 1], p[3 * k + 2]);
        std::memcpy(vec_data(block) + 4 * k, &e, 4);
      }
    }
    return block;
  }
  if (bytes[1] != 'j') return nullptr;
  int w = 0, h = 0;
  unsigned char* pixels = jpeg_uncompress(&w, &h, bytes + 2, length - 2);
  if (pixels == nullptr) return nullptr;
  void* block = new_image(t, w, h, kind);
  // A failed allocation skips the copy but still reaches the free below, then null is returned.
  if (block != nullptr) {
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    for (std::size_t k = 0; k < count; ++k) {
      const unsigned char* px = pixels + 4 * k;
      if (grey) {
        // The writer put the grey value in every channel, so the first one is enough. JPEG is
        // lossy, so it may differ slightly from the value that was stored.
        vec_data(block)[k] = px[0];
      } else {
        const std::uint32_t e = rgb_word(px[0], px[1], px[2]);
        std::memcpy(vec_data(block) + 4 * k, &e, 4);
      }
    }
  }
  std::free(pixels);
  return block;
}
