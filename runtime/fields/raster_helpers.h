// Two helpers of the raster library for residual images stored without
// compression.
#pragma once

#include <cstddef>
#include <cstdint>

// Unpacks an uncompressed residual image: byte 0 is width - 1, byte 1
// height - 1, then width x height pixels of red, green and blue, row by
// row. Returns a new block of four bytes a pixel (red, green, blue, 0) made
// with malloc (the caller frees it with free) and stores the width and the
// height; null when length cannot hold the header and every pixel.
unsigned char* none_uncompress(int* width, int* height, const unsigned char* data, std::size_t length);

// The inverse value mapping of residual images: values below 32 and from
// 224 up are stretched by 332/32 around 32 and 224, then the signed offset
// is taken off.
int cr_inv_cal(int value, std::int8_t offset);
