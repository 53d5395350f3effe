// The GIF87a/89a decoder: the first image of a stream, as 32-bit pixels
// taken from its palette.
#pragma once

#include <cstddef>
#include <cstdint>

// The most pixels a decoded image may have: width and height come from
// the stream and are checked before anything is sized by them.
constexpr std::int64_t kGifPixelLimit = std::int64_t{1} << 26;

// Filled by gif_uncompress: red, green, blue and alpha (0 only for the
// transparent index of a graphic control block that enables it), then the
// image's size.
struct gif_palette {
  unsigned char entries[256][4];
  std::int32_t width;
  std::int32_t height;
};

// Decodes the first image of a GIF stream into width x height pixels of
// the debug allocator (the caller frees them with d_f_ree), each the four
// bytes of its palette entry. Null for another signature, a stream without
// an image, a width or height of 0 and images above kGifPixelLimit. Data
// that end inside the image give the pixels decoded so far (the rest index
// 0). *width and *height stay 0 unless an image is decoded.
std::uint32_t* gif_uncompress(int* width, int* height, gif_palette* palette, const unsigned char* data,
                              std::size_t length);
// The same with another pixel limit (at most kGifPixelLimit): the fuzz
// targets keep their images small, so as to try more of them.
std::uint32_t* gif_uncompress_within(int* width, int* height, gif_palette* palette, const unsigned char* data,
                                     std::size_t length, std::int64_t pixel_limit);
