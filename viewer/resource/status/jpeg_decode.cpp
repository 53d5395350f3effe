#include "viewer/resource/status/image_decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

struct JumpingError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jump_out(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JumpingError*>(info->err)->jump, 1);
}

void keep_quiet(j_common_ptr, int) {}

// Decodes into a malloc'd buffer; kept free of objects with destructors,
// since a decoding error leaves by longjmp.
unsigned char* decode(int* width, int* height, const unsigned char* bytes, std::size_t length) {
  jpeg_decompress_struct info;
  JumpingError error;
  unsigned char* volatile out = nullptr;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jump_out;
  error.manager.emit_message = keep_quiet;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    std::free(out);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(length));
  jpeg_read_header(&info, TRUE);
  if (std::int64_t{info.image_width} * info.image_height > kDecodePixelLimit) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  info.out_color_space = JCS_EXT_RGBX;
  jpeg_start_decompress(&info);
  const std::size_t row_bytes = std::size_t{info.output_width} * 4;
  out = static_cast<unsigned char*>(std::malloc(row_bytes * info.output_height));
  if (out == nullptr) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out + row_bytes * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  *width = static_cast<int>(info.output_width);
  *height = static_cast<int>(info.output_height);
  jpeg_destroy_decompress(&info);
  return out;
}

}  // namespace

bool jpeg_uncompress(int* width, int* height, std::vector<unsigned char>* pixels,
                     const unsigned char* bytes, std::size_t length) {
  pixels->clear();
  int w = 0;
  int h = 0;
  unsigned char* out = decode(&w, &h, bytes, length);
  if (out == nullptr) return false;
  pixels->assign(out, out + std::size_t(w) * h * 4);
  std::free(out);
  for (std::size_t i = 3; i < pixels->size(); i += 4) (*pixels)[i] = 255;
  *width = w;
  *height = h;
  return true;
}
