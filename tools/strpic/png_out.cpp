/*
 * Writes 8-bit grey rows to a PNG through libpng, returning -1 when opening, encoding or closing
 * fails.
 */
#include "tools/strpic/png_out.h"

#include <png.h>

#include <cstdio>

int write_grey_png(const std::string& path, const unsigned char* pixels, int width, int height, int row_length) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so a failure in a later png call still frees
  // both structs and closes the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return -1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, const_cast<unsigned char*>(pixels + y * row_length));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered bytes, so its failure counts too.
  return std::fclose(f) == 0 ? 0 : -1;
}
