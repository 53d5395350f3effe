// Uncompressed residual images and the inverse value mapping.
#include "runtime/fields/raster_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Pins two raster helpers with small literal inputs: none_uncompress, which expands an image
// record, and cr_inv_cal, which maps a stored value and an offset to a wider range. The record
// starts with width less one and height less one, followed by three bytes per pixel. The result
// has four bytes per pixel, and the caller releases it with std::free.
TEST(NoneUncompress, OnePixel) {
  const unsigned char data[] = {0, 0, 10, 20, 30};
  int w = 0, h = 0;
  unsigned char* pixels = none_uncompress(&w, &h, data, sizeof data);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + 4), (std::vector<unsigned char>{10, 20, 30, 0}));
  std::free(pixels);
}

TEST(NoneUncompress, TwoByThreeRowByRow) {
  unsigned char data[2 + 18] = {1, 2};
  for (int i = 0; i < 6; ++i) {
    data[2 + 3 * i] = static_cast<unsigned char>(i);
    data[3 + 3 * i] = 100;
    data[4 + 3 * i] = 200;
  }
  int w = 0, h = 0;
  unsigned char* pixels = none_uncompress(&w, &h, data, sizeof data);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pixels[4 * i], i);
  std::free(pixels);
}

// A record shorter than its header says is refused, not read past its end.
TEST(NoneUncompress, ShortDataGivesNull) {
  int w = -7, h = -7;
  const unsigned char header_only[] = {0};
  EXPECT_EQ(none_uncompress(&w, &h, header_only, 1), nullptr);
  // 256 x 256 pixels would need 2 + 196608 bytes, and only 5 are given.
  std::vector<unsigned char> data = {255, 255, 1, 2, 3};  // claims 256 x 256 pixels
  EXPECT_EQ(none_uncompress(&w, &h, data.data(), data.size()), nullptr);
  const unsigned char one_short[] = {0, 0, 10, 20};
  EXPECT_EQ(none_uncompress(&w, &h, one_short, sizeof one_short), nullptr);
  // Refused calls leave the width output as it was.
  EXPECT_EQ(w, -7);
}

TEST(CrInvCal, StretchesBothEnds) {
  struct c { int v, offset, want; };
  // The offset is subtracted after the stretch: 255 maps to 545, and offset -1 makes that 546.
  for (const c& t : {c{0, 0, -300}, c{31, 0, 22}, c{32, 0, 32}, c{100, 5, 95}, c{223, 0, 223},
                     c{224, 0, 224}, c{255, 0, 545}, c{255, -1, 546}, c{100, -128, 228}}) {
    EXPECT_EQ(cr_inv_cal(t.v, static_cast<std::int8_t>(t.offset)), t.want) << t.v << " " << t.offset;
  }
}

}  // namespace
