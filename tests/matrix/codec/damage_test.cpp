// Cut-off and bit-flipped copies of every test image go through all three
// decoders. Run in the sanitizer build, any read outside the buffers is a
// report; here the decoders must also answer in bounds.
#include "matrix/codec/gif_codec.h"
#include "matrix/codec/jpeg_codec.h"
#include "matrix/codec/zlib_buffer.h"

#include "runtime/memory/d_alloc.h"
#include "tests/matrix/codec/codec_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace codec_test;

struct Answer {
  bool gif = false;
  int gif_width = 0, gif_height = 0;
  bool jpeg = false;
  int jpeg_width = 0, jpeg_height = 0;
};

Answer decode_all(const std::vector<unsigned char>& bytes) {
  Answer a;
  gif_palette palette;
  std::uint32_t* gif = gif_uncompress(&a.gif_width, &a.gif_height, &palette, bytes.data(), bytes.size());
  a.gif = gif != nullptr;
  if (gif != nullptr) d_f_ree(gif);
  unsigned char* jpeg = jpeg_uncompress(&a.jpeg_width, &a.jpeg_height, bytes.data(), bytes.size());
  a.jpeg = jpeg != nullptr;
  std::free(jpeg);
  std::size_t length = 0;
  unsigned char* inflated = zlib_uncompress(&length, bytes.data(), bytes.size(), std::size_t{1} << 22);
  if (inflated != nullptr) {
    EXPECT_LE(length, std::size_t{1} << 22);
    d_f_ree(inflated);
  }
  return a;
}

std::vector<std::string> damaged_sources() {
  std::vector<std::string> files;
  for (const char* suffix : {".jpg", ".gif", ".z"}) {
    for (const std::string& name : fixtures(suffix)) files.push_back(name);
  }
  return files;
}

TEST(CodecDamage, CutOffCopiesDecodeInBounds) {
  const std::vector<std::string> files = damaged_sources();
  ASSERT_GE(files.size(), 20u);
  for (const std::string& name : files) {
    const std::vector<unsigned char> bytes = read_file(name);
    const Answer whole = decode_all(bytes);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{6}, std::size_t{13}, std::size_t{20},
                            bytes.size() / 4, bytes.size() / 2, bytes.size() * 3 / 4, bytes.size() - 2,
                            bytes.size() - 1}) {
      if (cut > bytes.size()) continue;
      const Answer part = decode_all({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)});
      // A cut copy that decodes at all has the whole file's size.
      if (part.gif) {
        EXPECT_TRUE(whole.gif) << name << " cut at " << cut;
        EXPECT_EQ(part.gif_width, whole.gif_width) << name << " cut at " << cut;
        EXPECT_EQ(part.gif_height, whole.gif_height) << name << " cut at " << cut;
      }
      if (part.jpeg) {
        EXPECT_TRUE(whole.jpeg) << name << " cut at " << cut;
        EXPECT_EQ(part.jpeg_width, whole.jpeg_width) << name << " cut at " << cut;
        EXPECT_EQ(part.jpeg_height, whole.jpeg_height) << name << " cut at " << cut;
      }
    }
  }
}

TEST(CodecDamage, BitFlippedCopiesDecodeInBounds) {
  std::size_t decoded = 0;
  std::size_t copies = 0;
  for (const std::string& name : damaged_sources()) {
    const std::vector<unsigned char> bytes = read_file(name);
    // 48 copies a file, one bit flipped in each, spread over the whole
    // file and denser in its first hundred bytes (headers and tables).
    for (std::size_t i = 0; i < 48; ++i) {
      std::vector<unsigned char> copy = bytes;
      const std::size_t at = i < 24 ? (i * 37) % std::min<std::size_t>(bytes.size(), 100)
                                    : (i * 7919 * 13) % bytes.size();
      copy[at] ^= static_cast<unsigned char>(1u << (i % 8));
      const Answer a = decode_all(copy);
      ++copies;
      if (a.gif) {
        ++decoded;
        EXPECT_GT(a.gif_width, 0);
        EXPECT_LE(std::int64_t{a.gif_width} * a.gif_height, kGifPixelLimit);
      }
      if (a.jpeg) {
        ++decoded;
        EXPECT_LE(std::int64_t{a.jpeg_width} * a.jpeg_height, kJpegPixelLimit);
      }
    }
  }
  // Most flips leave an image that still decodes.
  EXPECT_GT(decoded, copies / 4);
}

}  // namespace
