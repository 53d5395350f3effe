// Decoding GIF and JPEG images of redraw planes into four-byte pixels
// (r, g, b and a fourth byte: 255, or 0 for a GIF's transparent pixels),
// through the codec glue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The most pixels a decoded image may have: the sizes come from a peer's
// bytes and are checked before anything is allocated by them.
constexpr std::int64_t kDecodePixelLimit = std::int64_t{1} << 26;

// The first image of a GIF at its own size (the screen around it is not
// painted); `transparency` is the transparent colour index or -1. False
// when the bytes hold no image or the image is larger than the limit.
bool gif_uncompress(int* width, int* height, int* transparency, std::vector<unsigned char>* pixels,
                    const unsigned char* bytes, std::size_t length);

// A baseline or progressive JPEG, grey images as three equal channels and
// CMYK scaled by K; the fourth byte 255.
bool jpeg_uncompress(int* width, int* height, std::vector<unsigned char>* pixels,
                     const unsigned char* bytes, std::size_t length);
