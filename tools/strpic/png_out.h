// An 8-bit grey picture as a PNG file.
#pragma once

#include <string>

// 0 on success; -1 when the file cannot be written.
int write_grey_png(const std::string& path, const unsigned char* pixels, int width, int height, int row_length);
