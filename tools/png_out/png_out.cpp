/*
 * Writes 8-bit grey or RGB rows to a PNG file through libpng and returns 0, or -1 on failure.
 */
#include "tools/png_out/png_out.h"

#include <png.h>

#include <cstdio>

// Nothing that needs freeing is made between setjmp and the jump back
// except what the error branch frees.
int write_png_file(const std::string& path, const unsigned char* pixels, int width, int height, png_pixels kind,
                   std::size_t row_bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Without both structures setjmp is not reached. Later libpng errors jump back here with a
  // nonzero value, so this branch also cleans up after failed writes.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    std::fclose(f);
    return -1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               kind == png_pixels::grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<unsigned char*>(pixels + static_cast<std::size_t>(y) * row_bytes));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what stdio still buffers, so a full disk may show up only now.
  return std::fclose(f) == 0 ? 0 : -1;
}
