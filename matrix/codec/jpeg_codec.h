// JPEG streams to and from memory over libjpeg (its 6b interface), four
// bytes to a pixel on both sides: red, green, blue and a fourth byte.
#pragma once

#include <cstddef>
#include <cstdint>

// The most pixels a decoded image may have: the size comes from the
// stream's header and is checked before anything is allocated by it.
constexpr std::int64_t kJpegPixelLimit = std::int64_t{1} << 26;

// What the header callback of LoadJPGFromMemory is told about the image.
struct jpeg_image_info {
  std::uint32_t width;
  std::uint32_t height;
  std::int32_t bits_per_pixel;  // 8 grey with the palette, 24 colour, 0 unsupported
  std::int32_t palette_count;   // 256 for grey, else 0
  unsigned char* palette;       // grey: 256 entries i, i, i, 0; else null. The decoder's.
};

// Non-zero to go on decoding.
using jpeg_header_callback = int (*)(jpeg_image_info* info, void* user);
// Where row `row` goes (width bytes for grey, width x 4 for colour, whose
// fourth bytes are left as they are), or null to stop.
using jpeg_row_callback = unsigned char* (*)(std::uint32_t row, void* user);

// Compresses width x height four-byte pixels (rows top-down, the fourth
// byte ignored) at `quality` (0-100, baseline tables) into a malloc'd
// stream; *size gets its whole length, end-of-image marker included. Null
// and 0 on a codec error.
unsigned char* jpeg_compress(std::size_t* size, const unsigned char* pixels, int width, int height, int quality);

// Decodes a colour (RGB or CMYK) stream into malloc'd width x height
// four-byte pixels, the fourth byte 0; the caller frees them. Null for grey
// or other colour spaces, images above kJpegPixelLimit and decoding
// failures. *width and *height are written in every case (0 when the
// header was not read).
unsigned char* jpeg_uncompress(int* width, int* height, const unsigned char* data, std::size_t length);

// The general decoder: the header callback sees the image information,
// the row callback places each row. 1 when decoding finished, 0 when a
// callback is missing, the image is unsupported or refused, or the stream
// fails. A cut-off stream ends as a partial image.
int LoadJPGFromMemory(const unsigned char* data, std::size_t length, jpeg_header_callback header,
                      jpeg_row_callback row, void* user);

// The callbacks of jpeg_uncompress over this record.
struct jpeg_pixel_buffer {
  unsigned char* pixels;  // calloc'd by HeaderCallback
  std::uint32_t width;
  std::uint32_t height;
};
// Accepts 24 bits per pixel within kJpegPixelLimit and allocates the
// zeroed pixels; 0 otherwise.
int HeaderCallback(jpeg_image_info* info, void* user);
// pixels + row x width x 4.
unsigned char* ReadCallback(std::uint32_t row, void* user);
