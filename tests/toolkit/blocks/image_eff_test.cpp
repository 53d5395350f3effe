// The image effects against the table the Python model of the channel
// rules writes: single words, whole buffers (row padding transformed) and
// the banded forms (padding left as copied), on buffers and on images.
#include "eff_model_cases.h"

#include "tests/toolkit/qt/qt_harness.h"
#include "toolkit/blocks/image_eff.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Red grows with x, green with y and blue with their sum, so a pixel written to the wrong place
// carries a different word. At (2, 2) the word is 0xFF3E2E14. Red and green are not masked: at the
// sizes used here the largest are 6 * 0x1F = 186 and 5 * 0x17 = 115, which stay inside their byte.
std::uint32_t source_word(int x, int y) {
  return 0xFF000000u | static_cast<std::uint32_t>(x * 0x1F) << 16 | static_cast<std::uint32_t>(y * 0x17) << 8 |
         (static_cast<std::uint32_t>((x + y) * 5) & 0xFFu);
}

// Weights each word by its position plus one, so swapped words change the total and word 0 still
// counts. The unsigned sum wraps at 32 bits, the width of the sums stored in the band table.
std::uint32_t checksum(const std::vector<std::uint32_t>& words) {
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < words.size(); ++i) total += words[i] * static_cast<std::uint32_t>(i + 1);
  return total;
}

// In the table a dark colour channel is the old one halved, and a bright one is that half plus
// 0x80: 0x20 gives 0x10 and 0x90. Alpha is shifted right with its top bit kept, so 0x80 becomes
// 0xC0 and 0xFF stays 0xFF.
TEST(BlocksImageEffects, EveryWordOfTheModelTableComesOutDarkAndBright) {
  for (const EffWordCase& c : kEffWordCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    EXPECT_EQ(v_eff_dark_word(c.word), c.dark);
    EXPECT_EQ(v_eff_bright_word(c.word), c.bright);
  }
  // Also holds both word functions to being constexpr; without that the test does not compile.
  static_assert(v_eff_dark_word(0xFF204060u) == 0xFF102030u && v_eff_bright_word(0xFF204060u) == 0xFF90A0B0u);
}

TEST(BlocksImageEffects, TheWholeFormsTransformTheWordsPastTheWidthToo) {
  // Rows of 3 pixels in a row length of 5: the two padding words per row
  // hold table words, and come out as the table says.
  const int width = 3, height = 2, row_length = 5;
  // Two rows of 5 make 10 words, so each of the 10 table entries is used once.
  std::vector<std::uint32_t> src(row_length * height), dst(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = kEffWordCases[i % std::size(kEffWordCases)].word;
  for (bool bright : {false, true}) {
    // The call is given the row length and no width, which is why padding words are transformed as
    // well.
    v_eff_buffer_whole(src.data(), dst.data(), row_length, height, bright);
    for (std::size_t i = 0; i < src.size(); ++i) {
      const EffWordCase& c = kEffWordCases[i % std::size(kEffWordCases)];
      EXPECT_EQ(dst[i], bright ? c.bright : c.dark) << "word " << i << " of rows " << width << " wide";
    }
  }
}

TEST(BlocksImageEffects, TheBandedFormsMatchTheModelAndLeaveThePaddingAsCopied) {
  for (const EffBandCase& c : kEffBandCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " band " << c.bw << "," << c.bh);
    std::vector<std::uint32_t> src(static_cast<std::size_t>(c.row_length) * c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.row_length; ++x) {
        std::size_t i = static_cast<std::size_t>(y) * c.row_length + x;
        // Padding words carry their own index in the low half, so padding moved from another place
        // would not compare equal.
        src[i] = x < c.width ? source_word(x, y) : 0xDEAD0000u | static_cast<std::uint32_t>(i);
      }
    for (bool bright : {false, true}) {
      // Starting from a copy of the source means that words the banded form leaves alone still
      // equal the source.
      std::vector<std::uint32_t> dst = src;
      v_eff_buffer_band(src.data(), dst.data(), c.width, c.height, c.row_length, c.bw, c.bh, bright);
      // The sum runs over the whole buffer, padding included, so the stored sums depend on the
      // padding words set above.
      EXPECT_EQ(checksum(dst), bright ? c.bright_sum : c.dark_sum) << (bright ? "bright" : "dark");
      for (int y = 0; y < c.height; ++y)
        for (int x = c.width; x < c.row_length; ++x)
          EXPECT_EQ(dst[y * c.row_length + x], src[y * c.row_length + x]);
      // A band of 0 by 0 changes nothing, which is also why the dark and bright sums of that table
      // row are equal.
      if (c.bw == 0 && c.bh == 0) {
        EXPECT_EQ(dst, src);
      }
    }
  }
}

// Rows are stepped by row_length and not by w, since a row may be longer than the picture. The
// caller owns the returned image and must unref it.
VImage* filled(int w, int h) {
  VImage* image = v_image_new(w, h, 32);
  v_image_draw_start(image, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image->pixels[y * image->row_length + x] = source_word(x, y);
  v_image_draw_end(image);
  return image;
}

std::uint32_t at(VImage* image, int x, int y) {
  v_image_draw_start(image, 0);
  std::uint32_t w = image->pixels[y * image->row_length + x];
  v_image_draw_end(image);
  return w;
}

TEST(BlocksImageEffects, OnImagesTheSourceStaysAndTheCopyIsNewAndEmptyImagesAreCopied) {
  ASSERT_TRUE(toolkit_qt_test::in_qt_task([] {
    // Taken before the first image exists, so that the last check can show that every image made
    // here was released.
    int live = v_image_live_count();
    VImage* src = filled(6, 4);
    VImage* dark = v_image_eff_dark(src);
    VImage* bright = v_image_eff_bright(src);
    VImage* band = v_image_eff_bright_b(src, {1, 1});
    VImage* none = v_image_eff_dark_b(src, {0, 0});
    ASSERT_TRUE(dark && bright && band && none);
    EXPECT_NE(dark, src);
    EXPECT_EQ(at(src, 2, 2), source_word(2, 2));
    EXPECT_EQ(at(dark, 2, 2), v_eff_dark_word(source_word(2, 2)));
    EXPECT_EQ(at(bright, 5, 3), v_eff_bright_word(source_word(5, 3)));
    // With a band of 1 by 1 on a 6 x 4 image, column 0 belongs to the band, while columns 1 to 4
    // of rows 1 and 2 keep the source words.
    EXPECT_EQ(at(band, 0, 2), v_eff_bright_word(source_word(0, 2)));
    EXPECT_EQ(at(band, 2, 2), source_word(2, 2));  // inside the band
    EXPECT_EQ(at(none, 3, 0), source_word(3, 0));
    // A width of 0 leaves no pixels, yet both forms must still return an image with the source's
    // size.
    VImage* empty = v_image_new(0, 3, 32);
    VImage* e1 = v_image_eff_dark(empty);
    VImage* e2 = v_image_eff_bright_b(empty, {2, 2});
    ASSERT_TRUE(e1 && e2);
    EXPECT_EQ(e1->width, 0);
    EXPECT_EQ(e2->height, 3);
    // A null source gives null back, so there is nothing to release for this call.
    EXPECT_EQ(v_image_eff_dark(nullptr), nullptr);
    for (VImage* i : {src, dark, bright, band, none, empty, e1, e2}) v_image_unref(i);
    EXPECT_EQ(v_image_live_count(), live);
  }));
}

}  // namespace
