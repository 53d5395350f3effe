// The GIF decoder against giflib (DGifSlurp's first image, gif2rgb's
// pixels) on files PIL writes, and its edge cases on assembled streams.
#include "matrix/codec/gif_codec.h"

#include "runtime/memory/d_alloc.h"
#include "tests/matrix/codec/codec_fixtures.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace codec_test;

// Tests gif_uncompress in two ways: fixture files are compared with giflib and the gif2rgb tool,
// and streams assembled from GifParts cover the edge cases. Both go through decode, which copies
// the returned buffer into a Decoded and releases it, so the tests work on plain vectors. A pixel
// holds the same four bytes as its palette entry, which lets pixel_of build an expected pixel from
// an index and indices_of search the palette for the index behind a pixel. That search gives the
// right index only while the table's entries differ from one another.
struct Decoded {
  bool ok = false;
  int width = 0;
  int height = 0;
  gif_palette palette{};
  std::vector<std::uint32_t> pixels;
  // Byte i of pixel p.
  unsigned char byte(std::size_t p, int i) const {
    // Bytes come out in memory order, which is a palette entry's order: red, green, blue, then the
    // transparency byte. The machine's endianness does not matter.
    unsigned char bytes[4];
    std::memcpy(bytes, &pixels[p], 4);
    return bytes[i];
  }
};

Decoded decode(const std::vector<unsigned char>& bytes) {
  Decoded out;
  // Filled with 0xEE so that an entry the decoder fails to write shows up: the tests expect zero
  // colours beyond the tables, and 0 or 255 in each fourth byte.
  std::memset(&out.palette, 0xEE, sizeof out.palette);
  std::uint32_t* pixels = gif_uncompress(&out.width, &out.height, &out.palette, bytes.data(), bytes.size());
  // After a refusal the width and height stay as the decoder left them, so that EdgeCases can
  // check them.
  if (pixels == nullptr) return out;
  out.ok = true;
  // The cast comes first so that the product is computed in size_t, not in int.
  out.pixels.assign(pixels, pixels + std::size_t(out.width) * out.height);
  d_f_ree(pixels);
  return out;
}

// The fourth byte is included, so comparing whole pixels checks transparency along with colour.
std::uint32_t pixel_of(const gif_palette& palette, int index) {
  std::uint32_t value;
  std::memcpy(&value, palette.entries[index], 4);
  return value;
}

TEST(GifDecode, FilesMatchGiflibsFirstImage) {
  const std::vector<std::string> files = fixtures(".gif");
  // Without a minimum, a missing fixture directory would pass as a loop that compares nothing.
  ASSERT_GE(files.size(), 10u);
  for (const std::string& name : files) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(name.c_str(), &error);
    ASSERT_NE(gif, nullptr) << name;
    // DGifSlurp fills SavedImages, RasterBits and the extension blocks, so it has to succeed
    // before the lines below read them.
    ASSERT_EQ(DGifSlurp(gif), GIF_OK) << name;
    ASSERT_GE(gif->ImageCount, 1);
    const SavedImage& first = gif->SavedImages[0];
    // An image's own colour map takes precedence over the screen's.
    const ColorMapObject* map = first.ImageDesc.ColorMap != nullptr ? first.ImageDesc.ColorMap : gif->SColorMap;
    GraphicsControlBlock control{};
    // Set before the lookup, which fills control only if the image has a graphics control block.
    // Without one, this value must match no index from 0 to 255.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, 0, &control);

    const Decoded ours = decode(read_file(name));
    ASSERT_TRUE(ours.ok) << name;
    EXPECT_EQ(ours.width, first.ImageDesc.Width) << name;
    EXPECT_EQ(ours.height, first.ImageDesc.Height) << name;
    EXPECT_EQ(ours.palette.width, ours.width);
    EXPECT_EQ(ours.palette.height, ours.height);
    for (int i = 0; i < map->ColorCount; ++i) {
      EXPECT_EQ(ours.palette.entries[i][0], map->Colors[i].Red) << name << " entry " << i;
      EXPECT_EQ(ours.palette.entries[i][1], map->Colors[i].Green) << name << " entry " << i;
      EXPECT_EQ(ours.palette.entries[i][2], map->Colors[i].Blue) << name << " entry " << i;
    }
    // All 256 entries are checked, not just the map's: those the file does not define have to be
    // opaque too.
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(ours.palette.entries[i][3], i == control.TransparentColor ? 0 : 255) << name << " entry " << i;
    }
    const std::size_t count = std::size_t(ours.width) * ours.height;
    // Differences are counted so that a bad file gives one failure, not one for each pixel.
    std::size_t differing = 0;
    for (std::size_t p = 0; p < count && p < ours.pixels.size(); ++p) {
      if (ours.pixels[p] != pixel_of(ours.palette, first.RasterBits[p])) ++differing;
    }
    EXPECT_EQ(differing, 0u) << name;
    std::printf("%s: %dx%d, %d images, transparent %d: first image equal to DGifSlurp\n", name.c_str(),
                ours.width, ours.height, gif->ImageCount, control.TransparentColor);
    // first and map point into gif, so it is closed after their last use.
    DGifCloseFile(gif, &error);
  }
}

TEST(GifDecode, SingleImagesMatchGif2rgb) {
  int compared = 0;
  for (const std::string& name : fixtures(".gif")) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(name.c_str(), &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    // gif2rgb paints every image over the screen; one image filling the
    // screen is the decoder's first image as it is.
    const bool single = gif->ImageCount == 1 && gif->SavedImages[0].ImageDesc.Width == gif->SWidth &&
                        gif->SavedImages[0].ImageDesc.Height == gif->SHeight;
    // Closed before the skip so that both paths release it; single was worked out while the images
    // were still there.
    DGifCloseFile(gif, &error);
    if (!single) continue;
    bool ok = false;
    // With -1 the tool writes one stream of RGB triples without a header, hence the size check of
    // three bytes a pixel.
    const std::string rgb = command_output("gif2rgb -1 '" + name + "' 2>/dev/null", &ok);
    ASSERT_TRUE(ok) << name;
    const Decoded ours = decode(read_file(name));
    ASSERT_TRUE(ours.ok);
    ASSERT_EQ(rgb.size(), ours.pixels.size() * 3) << name;
    std::size_t differing = 0;
    for (std::size_t p = 0; p < ours.pixels.size(); ++p) {
      // The string holds plain char: where that is signed, a sample of 200 reads as -56 and would
      // not equal the decoder's byte without the cast.
      for (int c = 0; c < 3; ++c) differing += ours.byte(p, c) != static_cast<unsigned char>(rgb[3 * p + c]);
    }
    EXPECT_EQ(differing, 0u) << name;
    ++compared;
  }
  EXPECT_GE(compared, 8);
}

// Entry 3 is 30, 31, 32. With the 4 or 8 entries used here, each differs from the others and from
// the zeros beyond the table, as even entry 0 is 0, 1, 2; indices_of relies on that.
std::vector<std::uint8_t> grey_table(int entries) {
  std::vector<std::uint8_t> table;
  for (int i = 0; i < entries; ++i) table.insert(table.end(), {std::uint8_t(i * 10), std::uint8_t(i * 10 + 1), std::uint8_t(i * 10 + 2)});
  return table;
}

// The index a decoded pixel came from, for a table whose entries differ.
std::vector<int> indices_of(const Decoded& d) {
  std::vector<int> out;
  for (std::uint32_t p : d.pixels) {
    int found = -1;
    // The first match wins. A pixel with no match gives -1, which none of the expected lists
    // holds.
    for (int i = 0; i < 256 && found < 0; ++i) {
      if (p == pixel_of(d.palette, i)) found = i;
    }
    out.push_back(found);
  }
  return out;
}

TEST(GifDecode, EdgeCases) {
  GifParts base;
  base.global_table = grey_table(8);
  base.minimum_code_size = 3;

  struct Case {
    const char* what;
    GifParts parts;
    bool ok;
    std::vector<int> indices;  // row by row
  };
  std::vector<Case> cases;
  {
    // Line k of the stream holds index k: rows 0, 4, 2, 1, 3 receive
    // lines 0 to 4.
    Case c{"interlaced, height 5", base, true, {0, 3, 2, 4, 1}};
    c.parts.interlaced = true;
    c.parts.height = 5;
    c.parts.indices = {0, 1, 2, 3, 4};
    cases.push_back(c);
  }
  {
    // A single row leaves the later passes empty, so 5 is used and 6 and 7 are dropped.
    Case c{"interlaced, height 1", base, true, {5}};
    c.parts.interlaced = true;
    c.parts.indices = {5, 6, 7};
    cases.push_back(c);
  }
  {
    Case c{"interlaced, 2 x 9", base, true, {0, 0, 6, 6, 4, 4, 7, 7, 2, 2, 7, 7, 5, 5, 7, 7, 1, 1}};
    c.parts.interlaced = true;
    c.parts.width = 2;
    c.parts.height = 9;
    c.parts.indices = {0, 0, 1, 1, 2, 2, 4, 4, 5, 5, 6, 6, 7, 7, 7, 7, 7, 7};
    cases.push_back(c);
  }
  {
    Case c{"rows in order, more indices than the image holds", base, true, {1, 2, 3, 4}};
    c.parts.width = 2;
    c.parts.height = 2;
    c.parts.indices = {1, 2, 3, 4, 5, 6};
    cases.push_back(c);
  }
  {
    Case c{"fewer indices than the image holds", base, true, {3, 2, 0, 0}};
    c.parts.width = 2;
    c.parts.height = 2;
    c.parts.indices = {3, 2};
    cases.push_back(c);
  }
  // The image is still returned, with index 0 throughout. The stream's indices are all 1, so a
  // decoded pixel would show.
  for (int size : {0, 1, 10, 11}) {
    Case c{"unusable LZW code size", base, true, {0, 0, 0}};
    c.parts.width = 3;
    c.parts.minimum_code_size = size;
    c.parts.indices = {1, 1, 1};
    cases.push_back(c);
  }
  {
    Case c{"LZW code size 2 (the smallest used)", base, true, {1, 2, 3}};
    c.parts.width = 3;
    c.parts.minimum_code_size = 2;
    c.parts.indices = {1, 2, 3};
    cases.push_back(c);
  }
  {
    Case c{"no image descriptor", base, false, {}};
    c.parts.image = false;
    c.parts.control = true;
    cases.push_back(c);
  }
  {
    Case c{"GIF87a", base, true, {7}};
    c.parts.signature = "GIF87a";
    c.parts.indices = {7};
    cases.push_back(c);
  }
  {
    Case c{"another signature", base, false, {}};
    c.parts.signature = "GIF90a";
    c.parts.signature = "GIF9?a";
    cases.push_back(c);
  }
  {
    Case c{"width 0", base, false, {}};
    c.parts.width = 0;
    // The screen keeps a width of 4, so the zero under test is the image's own.
    c.parts.screen_width = 4;
    cases.push_back(c);
  }
  {
    Case c{"height 0", base, false, {}};
    c.parts.height = 0;
    c.parts.screen_height = 4;
    cases.push_back(c);
  }
  {
    Case c{"above 64 Mi pixels", base, false, {}};
    // 65535 x 1025 is 67,173,375 pixels, just over the 67,108,864 of 64 Mi; one row fewer would be
    // under it.
    c.parts.width = 65535;
    c.parts.height = 1025;
    cases.push_back(c);
  }
  {
    // The local table replaces the first entries of the global one.
    Case c{"local table", base, true, {0, 1, 6}};
    c.parts.width = 3;
    c.parts.local_table = {200, 201, 202, 210, 211, 212};
    c.parts.indices = {0, 1, 6};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    const Decoded d = decode(make_gif(c.parts));
    EXPECT_EQ(d.ok, c.ok) << c.what;
    if (!c.ok) {
      // The width has to be 0 even where the descriptor named a usable one, such as 65535 in the
      // case above 64 Mi pixels.
      EXPECT_EQ(d.width, 0) << c.what;
      continue;
    }
    EXPECT_EQ(d.width, c.parts.width) << c.what;
    EXPECT_EQ(d.height, c.parts.height) << c.what;
    EXPECT_EQ(indices_of(d), c.indices) << c.what;
  }

  // The cases above compare indices found through the decoder's own palette, so they cannot show a
  // wrong colour. Here the colours themselves are checked.
  GifParts local = base;
  local.width = 3;
  local.local_table = {200, 201, 202, 210, 211, 212};
  local.indices = {0, 1, 6};
  const Decoded d = decode(make_gif(local));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.palette.entries[1][0], 210);
  EXPECT_EQ(d.palette.entries[2][0], 20);  // from the global table
  EXPECT_EQ(d.palette.entries[100][0], 0);  // beyond both: zero
}

TEST(GifDecode, TransparencyOnlyWhenTheFlagIsSet) {
  struct Case {
    bool control;
    std::uint8_t flags;
    int transparent_entry;  // -1: none
  };
  // Bit 0 is the transparency flag and 0x08 belongs to the disposal method, so 0x09 makes entry 3
  // transparent and 0x08 alone does not.
  for (const Case c : {Case{true, 0x01, 3}, Case{true, 0x09, 3}, Case{true, 0x00, -1}, Case{true, 0x08, -1},
                       Case{false, 0, -1}}) {
    GifParts parts;
    parts.global_table = grey_table(4);
    parts.control = c.control;
    parts.control_flags = c.flags;
    parts.transparent = 3;
    parts.width = 4;
    parts.indices = {0, 1, 2, 3};
    const Decoded d = decode(make_gif(parts));
    ASSERT_TRUE(d.ok);
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(d.palette.entries[i][3], i == c.transparent_entry ? 0 : 255) << "flags " << int(c.flags);
    }
    // The palette's fourth byte has to reach the pixels as well: pixel 3 uses index 3, pixel 2 an
    // opaque entry.
    EXPECT_EQ(d.byte(3, 3), c.transparent_entry == 3 ? 0 : 255);
    EXPECT_EQ(d.byte(2, 3), 255);
  }
}

// Every cut of an assembled stream: null while the header, tables or image
// descriptor are incomplete, then the image with the indices decoded so far.
TEST(GifDecode, CutOffStreamsEndTheImageWithWhatWasDecoded) {
  GifParts parts;
  parts.global_table = grey_table(8);
  parts.minimum_code_size = 3;
  parts.width = 10;
  parts.height = 10;
  // The indices run from 1 to 7 and are never 0, so a 0 in the result marks a pixel that was not
  // decoded.
  for (int i = 0; i < 100; ++i) parts.indices.push_back(static_cast<std::uint8_t>(1 + i % 7));
  const std::vector<unsigned char> whole = make_gif(parts);
  const std::size_t data_start = 13 + 24 + 10 + 1;  // header, table, descriptor, code size
  std::size_t last_count = 0;
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const std::vector<unsigned char> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    const Decoded d = decode(bytes);
    // From 47 bytes on the descriptor is complete, and an image comes back even though the code
    // size is still missing.
    if (cut < data_start - 1) {
      EXPECT_FALSE(d.ok) << cut;
      continue;
    }
    ASSERT_TRUE(d.ok) << cut;
    const std::vector<int> got = indices_of(d);
    std::size_t decoded = 0;
    while (decoded < got.size() && got[decoded] != 0) ++decoded;
    for (std::size_t i = 0; i < decoded; ++i) ASSERT_EQ(got[i], 1 + int(i) % 7) << cut;
    for (std::size_t i = decoded; i < got.size(); ++i) ASSERT_EQ(got[i], 0) << cut;
    EXPECT_GE(decoded, last_count) << cut;
    last_count = decoded;
  }
  // The loop stops one byte short of the whole stream, so all 100 pixels must be there without its
  // last byte.
  EXPECT_EQ(last_count, 100u);
}

}  // namespace
