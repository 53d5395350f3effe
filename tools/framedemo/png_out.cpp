/*
 * Unpacks 32-bit colour cells into a buffer of RGB bytes and hands it to the PNG writer.
 */
#include "tools/framedemo/png_out.h"

#include "tools/png_out/png_out.h"

#include <vector>

bool write_png(const std::string& path, const std::uint32_t* cells, int width, int height) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    const std::uint32_t c = cells[i];
    const bool none = (c & 0x40000000u) != 0;
    // Red is bits 0-9, green 10-19, blue 20-29; shifting two further keeps a channel's top eight
    // bits, so 1023 gives 255.
    rgb[i * 3 + 0] = none ? 0 : static_cast<unsigned char>((c >> 2) & 0xff);
    rgb[i * 3 + 1] = none ? 0 : static_cast<unsigned char>((c >> 12) & 0xff);
    rgb[i * 3 + 2] = none ? 0 : static_cast<unsigned char>((c >> 22) & 0xff);
  }
  // Rows are packed without padding, so each spans width * 3 bytes.
  return write_png_file(path, rgb.data(), width, height, png_pixels::rgb, static_cast<std::size_t>(width) * 3) == 0;
}
