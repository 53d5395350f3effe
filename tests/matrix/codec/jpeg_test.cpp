// JPEG to and from memory against libjpeg-turbo's own tools: decoded
// pixels equal djpeg's, compressed streams equal cjpeg's byte for byte.
#include "matrix/codec/jpeg_codec.h"

#include "tests/matrix/codec/codec_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace codec_test;

// Checks the JPEG codec in both directions against djpeg and cjpeg, run as commands. Decoding is
// tested at two levels: jpeg_uncompress returns a finished buffer of four bytes a pixel, while
// LoadJPGFromMemory passes the header to one callback and asks another where to put each row, with
// a user pointer tying the two together. For compression, djpeg's pixels go both to jpeg_compress
// and, through a scratch PPM, to cjpeg, and the streams have to be identical. Malloced releases
// the codec's buffers with free, also when an assertion leaves a test early.
struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};
using Malloced = std::unique_ptr<unsigned char, FreeDeleter>;

bool ends_with(const std::string& text, const std::string& tail) {
  // The size test has to come first: with a text shorter than the tail, the subtraction would wrap
  // to a huge position and compare would throw.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The colour JPEG fixtures (grey and CMYK have tests of their own).
std::vector<std::string> colour_files() {
  std::vector<std::string> files;
  for (const std::string& name : fixtures(".jpg")) {
    // The slash makes these match whole file names, so a name like dark_grey.jpg would stay in the
    // list.
    if (!ends_with(name, "/grey.jpg") && !ends_with(name, "/cmyk.jpg")) files.push_back(name);
  }
  return files;
}

std::vector<unsigned char> rgb_of_rgbx(const unsigned char* pixels, std::size_t count) {
  std::vector<unsigned char> rgb;
  rgb.reserve(count * 3);
  // Copies bytes 0 to 2 of each group of four: pixel 1 comes from bytes 4 to 6, and byte 7 is
  // dropped.
  for (std::size_t i = 0; i < count; ++i) rgb.insert(rgb.end(), pixels + 4 * i, pixels + 4 * i + 3);
  return rgb;
}

std::vector<unsigned char> rgbx_of_rgb(const std::vector<unsigned char>& rgb, unsigned char fourth) {
  std::vector<unsigned char> rgbx;
  // The bound leaves out an incomplete last triple: 7 bytes would give 2 pixels.
  for (std::size_t i = 0; i + 3 <= rgb.size(); i += 3) {
    rgbx.insert(rgbx.end(), rgb.begin() + static_cast<std::ptrdiff_t>(i),
                rgb.begin() + static_cast<std::ptrdiff_t>(i + 3));
    rgbx.push_back(fourth);
  }
  return rgbx;
}

Pnm djpeg(const std::string& name) {
  bool ok = false;
  std::string out = command_output("djpeg -pnm '" + name + "'", &ok);
  Pnm pnm;
  // parse_pnm runs only if the command succeeded. EXPECT is used because ASSERT cannot stand in a
  // function that returns a value, so after a failure the caller still gets pnm as it is.
  EXPECT_TRUE(ok && parse_pnm(out, &pnm)) << name;
  return pnm;
}

std::vector<unsigned char> cjpeg(const std::string& ppm, int quality) {
  bool ok = false;
  // -baseline caps the quantisation values at 255. That matters at quality 8, where the tables are
  // scaled by 5000 / 8 = 625 percent and many entries would pass it.
  std::string out = command_output("cjpeg -quality " + std::to_string(quality) + " -baseline '" + ppm + "'", &ok);
  EXPECT_TRUE(ok) << ppm;
  return {out.begin(), out.end()};
}

TEST(JpegDecode, FilesMatchDjpeg) {
  const std::vector<std::string> files = colour_files();
  ASSERT_GE(files.size(), 10u);
  for (const std::string& name : files) {
    const Pnm expected = djpeg(name);
    ASSERT_EQ(expected.channels, 3) << name;
    const std::vector<unsigned char> bytes = read_file(name);
    // Starting from -1 shows that the decoder wrote both values.
    int width = -1, height = -1;
    Malloced pixels(jpeg_uncompress(&width, &height, bytes.data(), bytes.size()));
    ASSERT_NE(pixels, nullptr) << name;
    ASSERT_EQ(width, expected.width) << name;
    ASSERT_EQ(height, expected.height) << name;
    const std::size_t count = std::size_t(width) * height;
    EXPECT_EQ(rgb_of_rgbx(pixels.get(), count), expected.samples) << name;
    bool fourth_zero = true;
    // The zeros are jpeg_uncompress's own doing: TheLoaderLeavesTheFourthBytesAlone shows that the
    // loader does not write this byte.
    for (std::size_t i = 0; i < count; ++i) fourth_zero = fourth_zero && pixels.get()[4 * i + 3] == 0;
    EXPECT_TRUE(fourth_zero) << name;
    std::printf("%s: %dx%d equal to djpeg\n", name.c_str(), width, height);
  }
}

TEST(JpegCompress, StreamsMatchCjpegAtThreeQualities) {
  for (const std::string& name : colour_files()) {
    // Decoded pixels serve as the source, so both compressors start from exactly the same samples.
    const Pnm image = djpeg(name);
    const std::string ppm = scratch_path("compress.ppm");
    // The same scratch file is rewritten for each image, and cjpeg reads it at each quality, so it
    // has to stay unchanged until the inner loop ends.
    write_file(ppm, ppm_of_rgb(image.width, image.height, image.samples));
    // The fourth byte is ignored: a value other than 0 shows it.
    const std::vector<unsigned char> rgbx = rgbx_of_rgb(image.samples, 0x5A);
    for (int quality : {8, 50, 95}) {
      const std::vector<unsigned char> expected = cjpeg(ppm, quality);
      std::size_t size = 0;
      Malloced stream(jpeg_compress(&size, rgbx.data(), image.width, image.height, quality));
      ASSERT_NE(stream, nullptr) << name;
      ASSERT_EQ(size, expected.size()) << name << " quality " << quality;
      EXPECT_EQ(std::vector<unsigned char>(stream.get(), stream.get() + size), expected)
          << name << " quality " << quality;
      EXPECT_EQ(stream.get()[size - 2], 0xFF);
      EXPECT_EQ(stream.get()[size - 1], 0xD9);  // the end-of-image marker is counted
    }
    std::printf("%s: streams at 8, 50, 95 equal to cjpeg\n", name.c_str());
  }
}

// Images whose stream is larger than their pixels: the destination grows.
TEST(JpegCompress, TinyImagesOutgrowTheirPixelsAndStillRoundTrip) {
  struct Case {
    int width, height;
  };
  // The tables of a colour JPEG alone take several hundred bytes, while the largest case here, 33
  // x 1, has only 132 bytes of pixels.
  for (const Case c : {Case{1, 1}, Case{4, 4}, Case{2, 9}, Case{33, 1}}) {
    std::vector<unsigned char> rgb;
    for (int i = 0; i < c.width * c.height; ++i) {
      // The casts wrap modulo 256, so 37 x 7 = 259 becomes 3; the samples only need to vary.
      rgb.insert(rgb.end(), {static_cast<unsigned char>(i * 37), static_cast<unsigned char>(200 - i),
                             static_cast<unsigned char>(i * i)});
    }
    const std::vector<unsigned char> rgbx = rgbx_of_rgb(rgb, 0);
    std::size_t size = 0;
    Malloced stream(jpeg_compress(&size, rgbx.data(), c.width, c.height, 95));
    ASSERT_NE(stream, nullptr);
    EXPECT_GT(size, rgbx.size());
    const std::string ppm = scratch_path("tiny.ppm");
    write_file(ppm, ppm_of_rgb(c.width, c.height, rgb));
    EXPECT_EQ(std::vector<unsigned char>(stream.get(), stream.get() + size), cjpeg(ppm, 95))
        << c.width << "x" << c.height;
    int width = 0, height = 0;
    // JPEG is lossy, so only the size is compared on the way back, not the pixels.
    Malloced back(jpeg_uncompress(&width, &height, stream.get(), size));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
  // Starts at 7 so that the refusal of a zero width has to write the 0 itself.
  std::size_t size = 7;
  const unsigned char pixel[4] = {1, 2, 3, 4};
  EXPECT_EQ(jpeg_compress(&size, pixel, 0, 1, 50), nullptr);
  EXPECT_EQ(size, 0u);
}

// The user pointer of the two callbacks below. keep_grey_header sizes samples, then grey_row hands
// out pointers into it, so the header must come first and samples must not be resized while rows
// arrive.
struct GreyRows {
  jpeg_image_info info{};
  std::vector<unsigned char> palette;
  std::vector<unsigned char> samples;
};

int keep_grey_header(jpeg_image_info* info, void* user) {
  auto* rows = static_cast<GreyRows*>(user);
  rows->info = *info;
  // Copied during the callback so that the test can read it after the loader returns; an image
  // without a palette leaves the vector empty.
  if (info->palette != nullptr) rows->palette.assign(info->palette, info->palette + 4 * info->palette_count);
  rows->samples.assign(std::size_t{info->width} * info->height, 0);
  return 1;
}

unsigned char* grey_row(std::uint32_t row, void* user) {
  auto* rows = static_cast<GreyRows*>(user);
  // One byte a pixel and no padding between rows: at a width of 40, row 2 starts at byte 80.
  return rows->samples.data() + std::size_t{row} * rows->info.width;
}

TEST(JpegDecode, GreyIsRefusedButReadsWithItsPaletteThroughTheLoader) {
  const std::string name = fixture_dir() + "/grey.jpg";
  const std::vector<unsigned char> bytes = read_file(name);
  ASSERT_FALSE(bytes.empty());
  int width = -1, height = -1;
  // The result is null and yet the size is filled in, so a caller has to test the pointer, not the
  // width and height.
  EXPECT_EQ(jpeg_uncompress(&width, &height, bytes.data(), bytes.size()), nullptr);
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 30);

  GreyRows rows;
  ASSERT_EQ(LoadJPGFromMemory(bytes.data(), bytes.size(), keep_grey_header, grey_row, &rows), 1);
  EXPECT_EQ(rows.info.bits_per_pixel, 8);
  EXPECT_EQ(rows.info.palette_count, 256);
  ASSERT_EQ(rows.palette.size(), 1024u);
  for (int i = 0; i < 256; ++i) {
    const unsigned char entry[4] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i),
                                    static_cast<unsigned char>(i), 0};
    ASSERT_EQ(std::vector<unsigned char>(rows.palette.begin() + 4 * i, rows.palette.begin() + 4 * i + 4),
              std::vector<unsigned char>(entry, entry + 4))
        << i;
  }
  // For a grey file djpeg writes one channel. Since palette entry i is the grey i, the loader's
  // indices equal those samples directly.
  const Pnm expected = djpeg(name);
  EXPECT_EQ(expected.channels, 1);
  EXPECT_EQ(rows.samples, expected.samples);
}

// PIL writes CMYK as Adobe does, each byte inverted, and inverts again when
// reading; the decoder scales the stored bytes by the stored K byte.
TEST(JpegDecode, CmykChannelsAreScaledByK) {
  const std::vector<unsigned char> bytes = read_file(fixture_dir() + "/cmyk.jpg");
  const std::vector<unsigned char> read_back = read_file(fixture_dir() + "/cmyk.cmyk");
  int width = 0, height = 0;
  Malloced pixels(jpeg_uncompress(&width, &height, bytes.data(), bytes.size()));
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(width, 23);
  ASSERT_EQ(height, 19);
  ASSERT_EQ(read_back.size(), std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < read_back.size() / 4; ++i) {
    // The read-back bytes are 255 minus the stored ones, so the stored values are recovered first.
    // For example, 55 with a K of 155 means 200 and 100 stored, and 200 * 100 / 255 gives 78, the
    // fraction dropped.
    const unsigned stored_k = 255u - read_back[4 * i + 3];
    for (int c = 0; c < 3; ++c) {
      const unsigned stored = 255u - read_back[4 * i + c];
      ASSERT_EQ(pixels.get()[4 * i + c], stored * stored_k / 255) << "pixel " << i << " channel " << c;
    }
    ASSERT_EQ(pixels.get()[4 * i + 3], 0);
  }
}

struct Prefilled {
  std::uint32_t width = 0;
  std::vector<unsigned char> pixels;
};

int prefill_header(jpeg_image_info* info, void* user) {
  auto* image = static_cast<Prefilled*>(user);
  image->width = info->width;
  // Filled before any row arrives, so a fourth byte the loader wrote would no longer read 0x5A.
  image->pixels.assign(std::size_t{info->width} * info->height * 4, 0x5A);
  // The 24 bits count the colours only; rows are still laid out at four bytes a pixel.
  return info->bits_per_pixel == 24;
}

unsigned char* prefilled_row(std::uint32_t row, void* user) {
  auto* image = static_cast<Prefilled*>(user);
  return image->pixels.data() + std::size_t{row} * image->width * 4;
}

// Through the loader with callbacks of its own, a caller's fourth bytes
// stay as they were; the colours are those jpeg_uncompress gives.
TEST(JpegDecode, TheLoaderLeavesTheFourthBytesAlone) {
  // The CMYK file belongs here because it stores a fourth component: K goes into the scaling and
  // must not end up in the fourth byte.
  for (const char* file : {"/tile_128.jpg", "/photo_444.jpg", "/strip_17x3.jpg", "/cmyk.jpg"}) {
    const std::vector<unsigned char> bytes = read_file(fixture_dir() + file);
    Prefilled image;
    ASSERT_EQ(LoadJPGFromMemory(bytes.data(), bytes.size(), prefill_header, prefilled_row, &image), 1) << file;
    int width = 0, height = 0;
    Malloced pixels(jpeg_uncompress(&width, &height, bytes.data(), bytes.size()));
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(image.pixels.size(), std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      ASSERT_EQ(image.pixels[i + 3], 0x5A) << file << " pixel " << i / 4;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(image.pixels[i + c], pixels.get()[i + c]) << file << " pixel " << i / 4;
    }
  }
}

int accept_any(jpeg_image_info*, void*) { return 1; }
unsigned char* no_row(std::uint32_t, void*) { return nullptr; }

TEST(JpegDecode, RefusalsAndStops) {
  const std::vector<unsigned char> tile = read_file(fixture_dir() + "/tile_64.jpg");
  ASSERT_FALSE(tile.empty());
  // Either callback missing is a refusal, answered with 0.
  EXPECT_EQ(LoadJPGFromMemory(tile.data(), tile.size(), nullptr, no_row, nullptr), 0);
  EXPECT_EQ(LoadJPGFromMemory(tile.data(), tile.size(), accept_any, nullptr, nullptr), 0);
  // A row callback answering null stops the decoding, which still succeeds.
  EXPECT_EQ(LoadJPGFromMemory(tile.data(), tile.size(), accept_any, no_row, nullptr), 1);

  // Streams that name more than they hold: a marker segment longer than
  // the data (a skip past the end), nothing at all, junk, a header alone.
  const std::vector<unsigned char> long_segment = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f'};
  const std::vector<unsigned char> junk = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3};
  // The fixture has to hold at least 200 bytes for this range to be valid.
  const std::vector<unsigned char> header_only(tile.begin(), tile.begin() + 200);
  // long_segment announces 0xFFFF, that is 65535 bytes, but only four follow its length field.
  for (const std::vector<unsigned char>& bytes : {long_segment, std::vector<unsigned char>{}, junk, header_only}) {
    int width = -1, height = -1;
    EXPECT_EQ(jpeg_uncompress(&width, &height, bytes.data(), bytes.size()), nullptr) << bytes.size();
    // Both values started at -1, so this shows that they are written even when the stream is
    // refused.
    EXPECT_GE(width, 0);
    EXPECT_GE(height, 0);
  }
}

// A cut-off stream ends at the fake end-of-image marker: the rows before
// the cut are those of the whole image.
TEST(JpegDecode, CutOffStreamsGiveAPartialImage) {
  for (const char* file : {"/tile_256.jpg", "/restart_rows.jpg", "/photo_progressive.jpg"}) {
    const std::vector<unsigned char> bytes = read_file(fixture_dir() + file);
    ASSERT_FALSE(bytes.empty());
    int width = 0, height = 0;
    Malloced whole(jpeg_uncompress(&width, &height, bytes.data(), bytes.size()));
    ASSERT_NE(whole, nullptr);
    // The cut is passed as a smaller size over the same buffer, so the decoder has to go by the
    // size it is given.
    const std::size_t cut = bytes.size() * 3 / 4;
    int cut_width = 0, cut_height = 0;
    Malloced partial(jpeg_uncompress(&cut_width, &cut_height, bytes.data(), cut));
    ASSERT_NE(partial, nullptr) << file;
    EXPECT_EQ(cut_width, width);
    EXPECT_EQ(cut_height, height);
    // A progressive file sends the whole picture in successive scans, so a cut can change any row,
    // and only the size is compared.
    if (std::string(file) != "/photo_progressive.jpg") {
      // Baseline: the first rows are complete before three quarters.
      const std::size_t top = std::size_t(width) * 4 * 16;
      EXPECT_EQ(std::vector<unsigned char>(partial.get(), partial.get() + top),
                std::vector<unsigned char>(whole.get(), whole.get() + top))
          << file;
    }
  }
}

}  // namespace
