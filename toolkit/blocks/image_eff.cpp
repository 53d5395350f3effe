/*
 * Makes darker and brighter copies of 32-bit images by rewriting pixel words one at a time. The
 * four public calls lead to two helpers: one fills a blank image completely, the other copies the
 * source first and rewrites only its border. Both open source and result for drawing before they
 * read the pixel pointers, and close them in reverse order afterwards.
 */
#include "toolkit/blocks/image_eff.h"

#include <algorithm>

void v_eff_buffer_whole(const std::uint32_t* src, std::uint32_t* dst, int row_length, int height, bool bright) {
  // Widened before multiplying, so that a large image does not overflow int.
  std::size_t n = static_cast<std::size_t>(row_length) * static_cast<std::size_t>(height);
  if (bright) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = v_eff_bright_word(src[i]);
  } else {
    // For example 0x80FF4020 becomes 0xC07F2010 here; its bright word is 0xC0FFA090.
    for (std::size_t i = 0; i < n; ++i) dst[i] = v_eff_dark_word(src[i]);
  }
}

namespace {

void rect_effect(const std::uint32_t* src, std::uint32_t* dst, int row_length, int y0, int y1, int x0, int x1,
                 bool bright) {
  for (int y = y0; y < y1; ++y) {
    std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(row_length);
    for (int x = x0; x < x1; ++x)
      dst[row + x] = bright ? v_eff_bright_word(src[row + x]) : v_eff_dark_word(src[row + x]);
  }
}

VImage* whole(VImage* image, bool bright) {
  if (image == nullptr) return nullptr;
  VImage* out = v_image_new(image->width, image->height, 32);
  // A null result is passed on to the caller, and an image without pixels needs no drawing.
  if (out == nullptr || image->width == 0 || image->height == 0) return out;
  v_image_draw_start(image, 0);
  v_image_draw_start(out, 0);
  // Both are ARGB32 images of the same size, so their row lengths agree.
  v_eff_buffer_whole(image->pixels, out->pixels, std::min(image->row_length, out->row_length), image->height,
                     bright);
  v_image_draw_end(out);
  v_image_draw_end(image);
  return out;
}

VImage* banded(VImage* image, VSize band, bool bright) {
  if (image == nullptr) return nullptr;
  // The copy supplies the middle of the picture, which the band form leaves alone.
  VImage* out = v_image_copy(image);
  if (out == nullptr || image->width == 0 || image->height == 0) return out;
  // Negative halves count as no band.
  int bw = std::clamp<int>(band.w, 0, image->width);
  int bh = std::clamp<int>(band.h, 0, image->height);
  v_image_draw_start(image, 0);
  v_image_draw_start(out, 0);
  v_eff_buffer_band(image->pixels, out->pixels, image->width, image->height, image->row_length, bw, bh, bright);
  v_image_draw_end(out);
  v_image_draw_end(image);
  return out;
}

}  // namespace

void v_eff_buffer_band(const std::uint32_t* src, std::uint32_t* dst, int width, int height, int row_length,
                       int bw, int bh, bool bright) {
  bw = std::clamp(bw, 0, width);
  bh = std::clamp(bh, 0, height);
  // Overlapping bands read the source again, so a pixel comes out the same
  // whichever band wrote it last.
  rect_effect(src, dst, row_length, 0, bh, 0, width, bright);                    // top
  rect_effect(src, dst, row_length, bh, height, 0, bw, bright);                  // left
  rect_effect(src, dst, row_length, bh, height, width - bw, width, bright);      // right
  // With width 10, height 6, bw 2 and bh 1 the four calls write 10, 10, 10 and 6 pixels. Once the
  // side bands meet, bw >= width - bw and no columns are left here.
  rect_effect(src, dst, row_length, height - bh, height, bw, width - bw, bright);  // bottom
}

VImage* v_image_eff_dark(VImage* image) { return whole(image, false); }
VImage* v_image_eff_bright(VImage* image) { return whole(image, true); }
VImage* v_image_eff_dark_b(VImage* image, VSize band) { return banded(image, band, false); }
VImage* v_image_eff_bright_b(VImage* image, VSize band) { return banded(image, band, true); }
