#include "tools/textlayout/render.h"

#include "tools/png_out/png_out.h"

#include <vector>

int write_pieces_png(const std::string& path, const sp_string_pic& pic, int margin) {
  const bool empty = pic.x1 < pic.x0;
  const int width = (empty ? 1 : pic.x1 - pic.x0) + 2 * margin;
  const int height = (empty ? 1 : pic.y1 - pic.y0) + 2 * margin;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3, 255);
  for (const string_pic_piece* p = pic.pieces; p != nullptr; p = p->next) {
    const int w = p->x1 - p->x0, h = p->y1 - p->y0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint32_t c = p->colours[y * w + x];
        if (c == 0x40000000u) continue;
        // Ink in proportion to the coverage (0 full ink, 255 none).
        const int ink = 255 - (p->coverage != nullptr ? p->coverage[y * w + x] : 0);
        const int cx = p->x0 - pic.x0 + margin + x, cy = p->y0 - pic.y0 + margin + y;
        unsigned char* px = &rgb[(static_cast<std::size_t>(cy) * width + cx) * 3];
        const int channel[3] = {static_cast<int>(c & 0x3ff) >> 2, static_cast<int>((c >> 10) & 0x3ff) >> 2,
                                static_cast<int>((c >> 20) & 0x3ff) >> 2};
        for (int k = 0; k < 3; ++k) px[k] = static_cast<unsigned char>((px[k] * (255 - ink) + channel[k] * ink) / 255);
      }
    }
  }
  return write_png_file(path, rgb.data(), width, height, png_pixels::rgb, static_cast<std::size_t>(width) * 3);
}
