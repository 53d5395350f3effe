// The image codings of node blocks (the data of a block record):
//   byte 0  byte 1  rest
//   'g'     'n'     width (1 byte), height (1 byte), width x height grey bytes
//   'g'     'j'     a JPEG stream; every pixel's grey value in all three channels
//   'c'     'n'     width, height (1 byte each), width x height x (red, green, blue)
//   'c'     'j'     a JPEG stream of the image
// Grey images are 2-D uint8 vectors, colour images 2-D RGB vectors
// (red in bits 24-31, green 16-23, blue 8-15); dimension 0 is the width.
// The raw codings serve images under 20 pixels wide or high, JPEG (quality
// 8) the others.
#pragma once

#include "matrix/types/mx_type.h"

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int kImageJpegQuality = 8;
inline constexpr int kImageRawBelow = 20;

enum image_coding_result { kImageOk, kImageNotAVector, kImageNotTwoDimensions, kImageWrongType, kImageCodecFailed };

// The coding of a uint8 or RGB vector block.
image_coding_result mx_compress_image(std::vector<unsigned char>* out, const void* block);
// The vector block of a coding (kind and pool as for descriptors' alloc);
// null for a coding of another kind, a raw coding cut short or a stream
// that does not decode.
void* mx_uncompress_image(const unsigned char* bytes, std::size_t length, int kind);
