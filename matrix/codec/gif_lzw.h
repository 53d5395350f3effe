// The LZW table decoder of GIF image data and the placement of its lines
// into the rows of an image, in order or in the four interlace passes.
#pragma once

#include <cstddef>
#include <cstdint>

struct gif_input {
  const unsigned char* at;
  const unsigned char* end;
};

// Decodes the image data at the input's cursor (the minimum code size byte,
// then the data sub-blocks) into `indices`, width x height bytes already
// cleared. Ends at the end code, at the end of the data or at the first
// fault, leaving what was decoded; the cursor is left where reading
// stopped. A minimum code size of 1 or less, or 10 or more, decodes nothing.
void lzw_decode_func(gif_input* input, unsigned char* indices, std::int32_t width, std::int32_t height,
                     bool interlaced);
