// Prints the text widget's source-over of a grid of image pixels, piece
// colours and coverages, one case a line: PIXEL COLOUR COVERAGE RESULT in
// hexadecimal (coverage decimal), for the model in source_over_test.py.
#include "text/widget/ver_ivod.h"

#include <cstdio>

int main() {
  const std::uint32_t pixels[] = {0xffffffffu, 0xff000000u, 0xff8040c0u, 0x80ff0000u, 0x00000000u,
                                  0x40123456u, 0xfe7f7f7fu, 0x01ffffffu};
  // Three 10-bit channels: red bits 0-9, green 10-19, blue 20-29.
  const std::uint32_t colours[] = {0x0u, 0x3ffu, 0x3ffu << 10, 0x3ffu << 20, 0x3fffffffu, 0x1230456u, 0x200801u};
  const unsigned coverages[] = {0, 1, 2, 63, 64, 127, 128, 200, 253, 254, 255};
  for (std::uint32_t p : pixels)
    for (std::uint32_t c : colours)
      for (unsigned k : coverages)
        std::printf("%08x %08x %u %08x\n", p, c, k, VerIvod_source_over(p, c, k));
  return 0;
}
