#include "matrix/codec/jpeg_codec.h"
#include "matrix/codec/jpeg_memory.h"

#include <cstdlib>

namespace {

// Kept free of objects with destructors: an error leaves by longjmp.
unsigned char* compress(std::size_t* size, const unsigned char* pixels, int width, int height, int quality) {
  jpeg_compress_struct codec;
  jpeg_jump_error error;
  unsigned char* buffer = nullptr;
  codec.err = jpeg_jump_error_init(&error);
  codec.dest = nullptr;
  if (setjmp(error.jump) != 0) {
    // The destination record (in the codec's pool) holds the buffer as it
    // was when the error struck.
    if (codec.dest != nullptr) std::free(reinterpret_cast<jpeg_memory_destination*>(codec.dest)->buffer);
    jpeg_destroy_compress(&codec);
    return nullptr;
  }
  jpeg_create_compress(&codec);
  jpeg_memory_dest(&codec, &buffer);
  codec.image_width = static_cast<JDIMENSION>(width);
  codec.image_height = static_cast<JDIMENSION>(height);
  // Four bytes in: the RGBX extension, since RGB with 4 components is
  // refused; the colour space the defaults choose from it is YCbCr.
  codec.input_components = 4;
  codec.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&codec);
  jpeg_set_quality(&codec, quality, TRUE);
  jpeg_start_compress(&codec, TRUE);
  const std::size_t row_bytes = std::size_t(width) * 4;
  while (codec.next_scanline < codec.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + row_bytes * codec.next_scanline);
    jpeg_write_scanlines(&codec, &row, 1);
  }
  jpeg_finish_compress(&codec);
  *size = get_jpeg_compressed_size(&codec);
  jpeg_destroy_compress(&codec);
  return buffer;
}

}  // namespace

unsigned char* jpeg_compress(std::size_t* size, const unsigned char* pixels, int width, int height, int quality) {
  *size = 0;
  if (width <= 0 || height <= 0 || pixels == nullptr) return nullptr;
  return compress(size, pixels, width, height, quality);
}
