// Redraw planes: JPEG and GIF files written at test time (PIL, cjpeg and
// the earth photograph) decode to the cells of djpeg's and gif2rgb's
// output; raw planes and the refusals.
#include "viewer/resource/status/daviri_plane.h"
#include "viewer/resource/status/image_decode.h"

#include "tests/lang/values/lang_runtime.h"
#include "tests/matrix/codec/codec_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The decoders allocate through the debug allocator, which refuses to be
// brought up after anything was allocated: the runtime comes first.
class StartRuntime : public testing::Environment {
 public:
  // Google Test runs this before the first test. The list tests call start_language again, so a
  // repeated call has to be harmless.
  void SetUp() override { lang_test::start_language(); }
};
// The variable is there for its initialiser, which registers the environment before main runs the
// tests. Google Test takes ownership of the object, so nothing here deletes it.
const testing::Environment* const start_runtime = testing::AddGlobalTestEnvironment(new StartRuntime);

// Runs the command through the shell and returns its raw standard output. *ok ends up true only if
// the pipe opened and pclose reported exit status 0; output read before a failure is still
// returned.
std::string command_output(const std::string& command, bool* ok) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  *ok = pipe != nullptr;
  if (pipe == nullptr) return out;
  // Pieces are appended with their byte count, not as C strings, so zero bytes in pixel data
  // survive.
  char piece[65536];
  std::size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, pipe)) > 0) out.append(piece, got);
  *ok = pclose(pipe) == 0;
  return out;
}

// The test images of one kind: ".jpg", or ".gif" with one image each
// (gif2rgb paints every image of a file over its screen, the plane holds
// the first).
std::vector<std::string> files_named(const char* suffix) {
  std::vector<std::string> files;
  for (const std::string& name : codec_test::fixtures(suffix)) {
    // The search covers the whole returned name, and one match anywhere in it drops the file.
    if (name.find("three_images") == std::string::npos) files.push_back(name);
  }
  return files;
}

// A file that cannot be opened yields an empty vector, because the iterator is at its end at once.
// Binary mode keeps the bytes as they are on every platform.
std::vector<unsigned char> read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// r, g, b bytes as the cells a plane holds.
std::vector<std::uint32_t> cells_of_rgb(const std::string& rgb, std::size_t from, int channels) {
  std::vector<std::uint32_t> cells;
  // Trailing bytes that do not fill a pixel are dropped: with from 0, 3 channels and 7 bytes, i
  // takes 0 and 3 and stops at 6 because 9 > 7, which gives two cells.
  for (std::size_t i = from; i + channels <= rgb.size(); i += channels) {
    // With one channel the same byte serves as r, g and b. The cast keeps bytes above 127 positive
    // where char is signed.
    auto at = [&](int c) { return static_cast<std::uint8_t>(rgb[i + (channels == 1 ? 0 : c)]); };
    cells.push_back(rgb_cell(at(0), at(1), at(2)));
  }
  return cells;
}

// The shell's "command -v" exits with 0 when it finds the name, so the status carried in ok is the
// whole answer and the printed path is thrown away.
bool program_exists(const char* name) {
  bool ok = false;
  command_output(std::string("command -v ") + name + " >/dev/null", &ok);
  return ok;
}

// Decodes the file twice: first directly, to learn its size, then through plane_from_data with a
// rectangle of exactly that size. If the first decoding fails, the plane comes back without cells
// and no expectation fails here, so the caller's comparison has to notice.
daviri_plane decode_file(const std::string& name, const char* format, int* width, int* height) {
  std::vector<unsigned char> bytes = read_file(name);
  daviri_plane plane;
  *width = 0;
  *height = 0;
  // Filled only because the decoders need somewhere to write; the cells that get compared come
  // from plane_from_data.
  std::vector<unsigned char> pixels;
  int transparency;
  // Wrapping in std::string compares the text rather than two pointers. Every format other than
  // "gif" takes the JPEG branch.
  bool ok = std::string(format) == "gif"
                ? gif_uncompress(width, height, &transparency, &pixels, bytes.data(), bytes.size())
                : jpeg_uncompress(width, height, &pixels, bytes.data(), bytes.size());
  if (!ok) return plane;
  // The order is x0, y0, x1, y1. A 64 x 48 image gives {10, 20, 74, 68}; the corner away from zero
  // shows that the size is taken from the differences and not from x1 and y1 alone.
  const std::int64_t rect[4] = {10, 20, 10 + *width, 20 + *height};
  // On success the call returns the sequence number it was given, here 7; a refusal returns 0.
  EXPECT_EQ(plane_from_data(&plane, 7, rect, format, bytes.data(), bytes.size()), 7) << name;
  return plane;
}

TEST(PlaneDecode, JpegFilesMatchDjpeg) {
  ASSERT_TRUE(program_exists("djpeg")) << "djpeg missing (libjpeg-turbo-progs)";
  std::vector<std::string> files = files_named(".jpg");
  // Without a minimum, an empty fixture directory would let the loop run zero times and the test
  // pass.
  ASSERT_GE(files.size(), 10u);
  for (const std::string& name : files) {
    bool ok = false;
    // The quotes keep a path with blanks in one argument, so fixture names must not contain a
    // single quote themselves.
    std::string ppm = command_output("djpeg -ppm '" + name + "'", &ok);
    if (!ok) continue;  // not a JPEG djpeg reads either
    int w = 0, h = 0, maxval = 0;
    char magic[3] = {};
    int used = 0;
    // %n stores how many characters were consumed and is not counted in the result, so four
    // conversions are expected although five pointers are passed. %2s needs the third byte of
    // magic for its terminator.
    ASSERT_EQ(std::sscanf(ppm.c_str(), "%2s %d %d %d%n", magic, &w, &h, &maxval, &used), 4) << name;
    // djpeg writes P6 with three bytes a pixel for colour; the other form, for grey images, has
    // one byte a pixel.
    int channels = std::string(magic) == "P6" ? 3 : 1;
    int width, height;
    daviri_plane plane = decode_file(name, "jpeg", &width, &height);
    EXPECT_EQ(width, w) << name;
    EXPECT_EQ(height, h) << name;
    // Exactly one whitespace byte separates the maximum value from the pixels. For the header
    // "P6\n2 2\n255\n", used is 10, the newline sits at index 10 and the pixels begin at 11.
    EXPECT_EQ(plane.pixels, cells_of_rgb(ppm, used + 1, channels)) << name;
    std::printf("%s: %dx%d cells equal\n", name.c_str(), w, h);
  }
}

TEST(PlaneDecode, GifFilesMatchGif2rgb) {
  ASSERT_TRUE(program_exists("gif2rgb")) << "gif2rgb missing (giflib-tools)";
  std::vector<std::string> files = files_named(".gif");
  ASSERT_GE(files.size(), 8u);
  for (const std::string& name : files) {
    bool ok = false;
    // With -1 gif2rgb writes bare RGB triples with no header, so the size has to come from the
    // decoder under test.
    std::string rgb = command_output("gif2rgb -1 '" + name + "' 2>/dev/null", &ok);
    if (!ok) continue;
    int width, height;
    daviri_plane plane = decode_file(name, "gif", &width, &height);
    // The output carries no dimensions, so its length is the check on them. Widening the width
    // first makes the product a size_t and not an int.
    ASSERT_EQ(rgb.size(), std::size_t(width) * height * 3) << name;
    EXPECT_EQ(plane.pixels, cells_of_rgb(rgb, 0, 3)) << name;
    std::printf("%s: %dx%d cells equal\n", name.c_str(), width, height);
  }
}

TEST(PlaneDecode, CellOfAPixel) {
  const unsigned char pixel[4] = {255, 0, 128, 9};
  daviri_plane plane;
  copy_to_qzp_rgb4(&plane, pixel, 1);
  ASSERT_EQ(plane.pixels.size(), 1u);
  // The first byte lands at bit 2 (255 << 2 is 0x3FC) and the third at bit 22. The second is 0 and
  // adds nothing, and the fourth, 9, leaves no trace in the cell.
  EXPECT_EQ(plane.pixels[0], 0x3FCu | 128u << 22);
}

TEST(PlaneDecode, RefusesImagesThatDoNotFitTheRectangleAndReversedRectangles) {
  std::vector<std::string> files = files_named(".gif");
  ASSERT_FALSE(files.empty());
  std::vector<unsigned char> bytes = read_file(files[0]);
  int width, height;
  // Decoded only for its size, from which the rectangles below are derived.
  decode_file(files[0], "gif", &width, &height);
  // With a width of 0 the reversed rectangle {width, 0, 0, height} would not be reversed at all.
  ASSERT_GT(width, 0);
  struct Case {
    std::int64_t rect[4];
  };
  // The first two miss the image's size by one column and one row. The last asks for (2^31 - 1)^2
  // cells, far more than 32-bit arithmetic can count.
  const Case cases[] = {
      {{0, 0, width + 1, height}},
      {{0, 0, width, height - 1}},
      {{width, 0, 0, height}},  // X1 < X0
      {{0, 0, 0x7fffffff, 0x7fffffff}},
  };
  for (const Case& c : cases) {
    // A new plane for each case, so the sequence number found afterwards was stored by this very
    // call.
    daviri_plane plane;
    EXPECT_EQ(plane_from_data(&plane, 3, c.rect, "gif", bytes.data(), bytes.size()), 0);
    EXPECT_TRUE(plane.pixels.empty());
    EXPECT_EQ(plane.sequence, 3);  // set before the data are tested
  }
  daviri_plane plane;
  const std::int64_t rect[4] = {0, 0, width, height};
  // The format name picks the decoder, whatever the bytes are: the same good GIF data are refused
  // as "jpeg", and "png" is no accepted name.
  EXPECT_EQ(plane_from_data(&plane, 3, rect, "jpeg", bytes.data(), bytes.size()), 0);
  EXPECT_EQ(plane_from_data(&plane, 3, rect, "png", bytes.data(), bytes.size()), 0);
  // The data stop right after the GIF signature and one more byte, so there is no complete header
  // to read a size from.
  const unsigned char junk[] = {'G', 'I', 'F', '8', '9', 'a', 1};
  EXPECT_EQ(plane_from_data(&plane, 3, rect, "gif", junk, sizeof junk), 0);
  EXPECT_EQ(plane_from_data(&plane, 3, rect, "jpeg", junk, sizeof junk), 0);
}

// A 4 x 4 screen whose image claims 40,000 x 40,000 pixels is refused
// before anything is sized by the claim.
TEST(PlaneDecode, GifImageLargerThanTheLimitIsRefused) {
  const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x80, 0, 0,
                               0, 0, 0, 255, 255, 255,
                               0x2C, 0, 0, 0, 0, 0x40, 0x9C, 0x40, 0x9C, 0,
                               2, 2, 0x44, 0x01, 0, 0x3B};
  // Starting at -1 makes an untouched output distinguishable from one set to 0. The claimed size
  // would mean 1,600,000,000 pixels.
  int width = -1, height = -1, transparency = 0;
  std::vector<unsigned char> pixels;
  EXPECT_FALSE(gif_uncompress(&width, &height, &transparency, &pixels, gif, sizeof gif));
  EXPECT_TRUE(pixels.empty());
  EXPECT_EQ(width, -1);
}

TEST(PlaneList, RawPlanesNeedFourBytesACell) {
  lang_test::start_language();
  ASSERT_TRUE(lang_test::in_task([] {
    const unsigned char bytes[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0x40};
    // Builds (9 (5 6 7 8) format raw): the sequence number, then x0 y0 x1 y1. The rectangle is 7 -
    // 5 by 8 - 6, thus 2 x 2 cells or 16 bytes, and length says how many of the bytes are handed
    // over.
    auto plane_list = [&](std::int32_t length, const char* format) {
      return list(n_get_integer(9, nullptr),
                  list(n_get_integer(5, nullptr), n_get_integer(6, nullptr), n_get_integer(7, nullptr),
                       n_get_integer(8, nullptr)),
                  n_get_string(format), get_raw(bytes, length));
    };
    daviri_plane plane;
    // 15 bytes are one short of four cells. The refusal comes after the header fields are stored,
    // so kind and x1 already hold the new values.
    EXPECT_EQ(list2qzp(plane_list(15, "raw"), &plane), 0);
    EXPECT_EQ(plane.kind, kPlanePixels);
    EXPECT_EQ(plane.x1, 7);
    EXPECT_EQ(list2qzp(plane_list(16, "raw"), &plane), 9);
    // Raw cells are taken over unchanged, high bits included: the bytes 4, 0, 0, 0x40 make
    // 0x40000004.
    std::uint32_t last = 4u | 0x40000000u;
    EXPECT_EQ(plane.pixels, (std::vector<std::uint32_t>{1, 2, 3, last}));
    EXPECT_EQ(list2qzp(plane_list(16, "tiff"), &plane), 0);
    // Not plane lists.
    EXPECT_EQ(list2qzp(list(n_get_integer(9, nullptr)), &plane), 0);
    // Two faults in one list: the sequence number is a string and the rectangle has one number
    // instead of four.
    EXPECT_EQ(list2qzp(list(n_get_string("9"), list(n_get_integer(0, nullptr)), n_get_string("raw"),
                            get_raw(bytes, 16)),
                       &plane),
              0);
    // One floating coordinate is enough for a refusal, even if its value is whole.
    EXPECT_EQ(list2qzp(list(n_get_integer(9, nullptr),
                            list(n_get_integer(0, nullptr), n_get_integer(0, nullptr),
                                 get_floating(1.0, nullptr), n_get_integer(1, nullptr)),
                            n_get_string("raw"), get_raw(bytes, 16)),
                       &plane),
              0);
  }));
}

TEST(PlaneList, RawCellsReadTheSameAtAnyAlignmentOfTheirBytes) {
  // Four cells of distinct bytes, placed at each offset of a buffer: the
  // cells come out the same whether or not the bytes sit on a cell
  // boundary.
  const std::uint32_t cells[4] = {0x01020304u, 0x11121314u, 0x21222324u, 0x31323334u};
  const std::int64_t rect[4] = {0, 0, 2, 2};
  for (int offset = 0; offset < 4; ++offset) {
    SCOPED_TRACE(offset);
    // The 8-byte alignment makes offset 0 a true cell boundary and 1 to 3 not. The 4 spare bytes
    // leave room for 16 bytes at the largest offset.
    alignas(8) unsigned char buffer[4 * 4 + 4] = {};
    // Copying whole cells keeps the host's byte order, so the expected values do not depend on it.
    std::memcpy(buffer + offset, cells, sizeof cells);
    daviri_plane plane;
    plane.pixels.assign(9, 7u);  // what a reused plane held before
    EXPECT_EQ(plane_from_data(&plane, 5, rect, "raw", buffer + offset, sizeof cells), 5);
    EXPECT_EQ(plane.pixels, (std::vector<std::uint32_t>(cells, cells + 4)));
    // One byte short of the rectangle: refused and empty.
    EXPECT_EQ(plane_from_data(&plane, 5, rect, "raw", buffer + offset, sizeof cells - 1), 0);
    // The four cells of the successful call just before must be gone, not left over.
    EXPECT_TRUE(plane.pixels.empty());
  }
}

}  // namespace
