#include "tools/framedemo/png_out.h"

#include <png.h>

#include <cstdio>
#include <vector>

bool write_png(const std::string& path, const std::uint32_t* cells, int width, int height) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = cells[static_cast<std::size_t>(y) * width + x];
      const bool none = (c & 0x40000000u) != 0;
      row[x * 3 + 0] = none ? 0 : static_cast<png_byte>((c >> 2) & 0xff);
      row[x * 3 + 1] = none ? 0 : static_cast<png_byte>((c >> 12) & 0xff);
      row[x * 3 + 2] = none ? 0 : static_cast<png_byte>((c >> 22) & 0xff);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}
