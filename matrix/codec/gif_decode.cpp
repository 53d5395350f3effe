#include "matrix/codec/gif_codec.h"
#include "matrix/codec/gif_lzw.h"

#include "runtime/memory/d_alloc.h"

#include <cstring>

namespace {

constexpr unsigned char kExtension = 0x21;
constexpr unsigned char kImage = 0x2C;
constexpr unsigned char kGraphicControl = 0xF9;

std::size_t left_of(const unsigned char* at, const unsigned char* end) {
  return static_cast<std::size_t>(end - at);
}

// A colour table of 2^(bits + 1) entries into the first entries of `table`;
// false when the data end inside it.
bool read_colour_table(const unsigned char** at, const unsigned char* end, unsigned bits,
                       unsigned char (*table)[3]) {
  const std::size_t bytes = (std::size_t{2} << (bits & 7)) * 3;
  if (left_of(*at, end) < bytes) return false;
  std::memcpy(table, *at, bytes);
  *at += bytes;
  return true;
}

// The graphic control bytes that decide transparency.
struct GraphicControl {
  unsigned flags = 0;
  unsigned delay = 0;
  unsigned transparent = 0;
};

// An extension after its introducer: the label, a graphic control block's
// fields, then the data sub-blocks up to the zero length. False when the
// data end first.
bool skip_extension(const unsigned char** cursor, const unsigned char* end, GraphicControl* control) {
  const unsigned char* at = *cursor;
  if (at >= end) return false;
  const unsigned label = *at++;
  if (label == kGraphicControl) {
    if (at >= end) return false;
    const std::size_t size = *at++;
    if (left_of(at, end) < size) return false;
    if (size >= 4) {
      control->flags = at[0];
      control->delay = at[1] | unsigned{at[2]} << 8;
      control->transparent = at[3];
    }
    at += size;
  }
  for (;;) {
    if (at >= end) return false;
    const std::size_t size = *at++;
    if (size == 0) break;
    if (left_of(at, end) < size) return false;
    at += size;
  }
  *cursor = at;
  return true;
}

}  // namespace

std::uint32_t* gif_uncompress(int* width, int* height, gif_palette* palette, const unsigned char* data,
                              std::size_t length) {
  return gif_uncompress_within(width, height, palette, data, length, kGifPixelLimit);
}

std::uint32_t* gif_uncompress_within(int* width, int* height, gif_palette* palette, const unsigned char* data,
                                     std::size_t length, std::int64_t pixel_limit) {
  if (pixel_limit > kGifPixelLimit) pixel_limit = kGifPixelLimit;
  *width = 0;
  *height = 0;
  if (data == nullptr || length < 13 || std::memcmp(data, "GIF8", 4) != 0) return nullptr;
  const unsigned char* end = data + length;
  const unsigned char* at = data + 13;
  unsigned char table[256][3];
  std::memset(table, 0, sizeof table);
  const unsigned screen_packed = data[10];
  if ((screen_packed & 0x80) != 0 && !read_colour_table(&at, end, screen_packed, table)) return nullptr;

  GraphicControl control;
  for (;;) {
    if (at >= end) return nullptr;
    const unsigned char kind = *at++;
    if (kind == kExtension) {
      if (!skip_extension(&at, end, &control)) return nullptr;
      continue;
    }
    if (kind != kImage) return nullptr;  // the trailer, or anything else
    if (left_of(at, end) < 9) return nullptr;
    const std::int32_t w = at[4] | at[5] << 8;
    const std::int32_t h = at[6] | at[7] << 8;
    const unsigned image_packed = at[8];
    at += 9;
    if ((image_packed & 0x80) != 0 && !read_colour_table(&at, end, image_packed, table)) return nullptr;
    if (w == 0 || h == 0 || std::int64_t{w} * h > pixel_limit) return nullptr;
    const std::int32_t count = w * h;
    // One block: the indices are decoded into its last quarter and spread
    // into pixels from the front, each pixel written only after its index
    // (and no later one) was read.
    auto* pixels = static_cast<std::uint32_t*>(d_alloc(count * 4));
    unsigned char* indices = reinterpret_cast<unsigned char*>(pixels) + std::size_t(count) * 3;
    std::memset(indices, 0, static_cast<std::size_t>(count));
    gif_input input{at, end};
    lzw_decode_func(&input, indices, w, h, (image_packed & 0x40) != 0);

    const bool has_transparency = (control.flags & 1) != 0;
    std::uint32_t colours[256];
    for (unsigned i = 0; i < 256; ++i) {
      unsigned char* entry = palette->entries[i];
      entry[0] = table[i][0];
      entry[1] = table[i][1];
      entry[2] = table[i][2];
      entry[3] = has_transparency && i == control.transparent ? 0 : 255;
      std::memcpy(&colours[i], entry, 4);
    }
    palette->width = w;
    palette->height = h;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::uint32_t colour = colours[indices[i]];
      std::memcpy(pixels + i, &colour, 4);
    }
    *width = w;
    *height = h;
    return pixels;
  }
}
