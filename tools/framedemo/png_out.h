// Writing a frame's colour cells as a PNG picture.
#pragma once

#include <cstdint>
#include <string>

// Cells without colour become black; 10-bit channels lose their low two
// bits. False when the file cannot be written.
bool write_png(const std::string& path, const std::uint32_t* cells, int width, int height);
