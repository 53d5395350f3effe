#include "tools/textlayout/render.h"

#include "tools/png_out/png_out.h"

#include <vector>

namespace {

// The 10-bit channels of a piece colour, scaled to 8 bits: red, green, blue.
void channels(std::uint32_t c, int out[3]) {
  out[0] = static_cast<int>(c & 0x3ff) >> 2;
  out[1] = static_cast<int>((c >> 10) & 0x3ff) >> 2;
  out[2] = static_cast<int>((c >> 20) & 0x3ff) >> 2;
}

// True when every inked pixel is a shade of grey, as text in the default
// colour is: the picture is then written with one channel, a third of the
// bytes to compress.
bool all_grey(const sp_string_pic& pic) {
  for (const string_pic_piece* p = pic.pieces; p != nullptr; p = p->next) {
    const int n = (p->x1 - p->x0) * (p->y1 - p->y0);
    for (int i = 0; i < n; ++i) {
      const std::uint32_t c = p->colours[i];
      if (c == 0x40000000u) continue;
      int ch[3];
      channels(c, ch);
      if (ch[0] != ch[1] || ch[1] != ch[2]) return false;
    }
  }
  return true;
}

}  // namespace

int write_pieces_png(const std::string& path, const sp_string_pic& pic, int margin) {
  const bool empty = pic.x1 < pic.x0;
  const int width = (empty ? 1 : pic.x1 - pic.x0) + 2 * margin;
  const int height = (empty ? 1 : pic.y1 - pic.y0) + 2 * margin;
  const int depth = all_grey(pic) ? 1 : 3;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * depth, 255);
  for (const string_pic_piece* p = pic.pieces; p != nullptr; p = p->next) {
    const int w = p->x1 - p->x0, h = p->y1 - p->y0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint32_t c = p->colours[y * w + x];
        if (c == 0x40000000u) continue;
        // Ink in proportion to the coverage (0 full ink, 255 none).
        const int ink = 255 - (p->coverage != nullptr ? p->coverage[y * w + x] : 0);
        const int cx = p->x0 - pic.x0 + margin + x, cy = p->y0 - pic.y0 + margin + y;
        unsigned char* px = &pixels[(static_cast<std::size_t>(cy) * width + cx) * depth];
        int channel[3];
        channels(c, channel);
        for (int k = 0; k < depth; ++k)
          px[k] = static_cast<unsigned char>((px[k] * (255 - ink) + channel[k] * ink) / 255);
      }
    }
  }
  return write_png_file(path, pixels.data(), width, height, depth == 1 ? png_pixels::grey : png_pixels::rgb,
                        static_cast<std::size_t>(width) * depth);
}
