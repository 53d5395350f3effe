// Darker and brighter copies of an image, whole or only over a border
// band: the pictures an image button shows while pressed, hovered or
// disabled. Every function returns a new image holding one reference; the
// source is not changed.
#pragma once

#include "toolkit/image/vimage.h"
#include "toolkit/vstatus.h"

#include <cstdint>

// One pixel word (alpha, red, green, blue from the top byte down): the
// colour channels halved, alpha moved half way towards its top bit, so
// 0x00 and 0xFF stay. The bright word adds 0x80 to each colour channel of
// the dark one; no channel carries into the next, each being at most 0x7F.
constexpr std::uint32_t v_eff_dark_word(std::uint32_t w) {
  return (static_cast<std::uint32_t>(static_cast<std::int32_t>(w) >> 1)) & 0xFF7F7F7Fu;
}
constexpr std::uint32_t v_eff_bright_word(std::uint32_t w) { return v_eff_dark_word(w) + 0x00808080u; }

// The buffer forms, over rows of `row_length` words: the whole buffer
// (every word of every row, the padding past the width too), or only the
// border band of bw columns left and right and bh rows top and bottom of
// the width x height rectangle (the rest, padding included, as copied).
// dst holds a copy of src already for the banded form.
void v_eff_buffer_whole(const std::uint32_t* src, std::uint32_t* dst, int row_length, int height, bool bright);
void v_eff_buffer_band(const std::uint32_t* src, std::uint32_t* dst, int width, int height, int row_length,
                       int bw, int bh, bool bright);

VImage* v_image_eff_dark(VImage* image);
VImage* v_image_eff_bright(VImage* image);
// The band widths are the smaller of the image's sides and the halves of
// `band` (width of the left and right bands, height of the top and bottom).
VImage* v_image_eff_dark_b(VImage* image, VSize band);
VImage* v_image_eff_bright_b(VImage* image, VSize band);
