// Writing 8-bit grey or RGB pixels as a PNG file, for the tools that show
// what the system draws.
#pragma once

#include <cstddef>
#include <string>

enum class png_pixels { grey = 1, rgb = 3 };

// Rows of width pixels, row_bytes apart. 0 on success; -1 when the file
// cannot be written.
int write_png_file(const std::string& path, const unsigned char* pixels, int width, int height, png_pixels kind,
                   std::size_t row_bytes);
