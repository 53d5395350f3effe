// Image specifications and elements: JPEG and GIF files and raw values
// decoded to the pixels djpeg and gif2rgb give for the same files, the
// GIF's transparent colour with alpha 0, grid cells, clipping, refusals
// and images over the limit refused from their headers.
#include "tests/toolkit/bindings/bindings_support.h"

#include "lang/heap/gc.h"
#include "matrix/codec/jpeg_codec.h"
#include "runtime/charcode/code_manager.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/bindings/vobj_image.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Owns a scratch directory for the length of one test. Paths returned by write stay usable until
// the object goes out of scope, so it has to outlive each load and each outside tool that reads
// them.
struct Fixtures {
  std::string dir;
  Fixtures() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/vobj_image_XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~Fixtures() { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string write(const std::string& name, const Bytes& bytes) const {
    std::string path = dir + "/" + name;
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before its path is returned, so a tool started next sees all the bytes.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
};

Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces build the end-of-stream iterator. A file that cannot be opened therefore
  // reads as an empty vector, which shows up later as a failed comparison.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A 40 x 24 colour picture compressed by the codec.
Bytes make_jpeg() {
  // Four bytes a pixel; the loops fill three and the fourth keeps the zero the vector starts with.
  std::vector<unsigned char> pixels(40 * 24 * 4);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) {
      unsigned char* p = &pixels[(y * 40 + x) * 4];
      p[0] = static_cast<unsigned char>(x * 6);
      p[1] = static_cast<unsigned char>(y * 10);
      // The cast wraps modulo 256: x = 39, y = 16 gives 55 * 7 = 385, stored as 129. The other two
      // channels stay below 256 (at most 234 and 230).
      p[2] = static_cast<unsigned char>((x ^ y) * 7);
    }
  std::size_t size = 0;
  unsigned char* data = jpeg_compress(&size, pixels.data(), 40, 24, 85);
  // The compressed data arrives in a malloc-style buffer that the caller owns, so it is copied
  // before being freed.
  Bytes bytes(data, data + size);
  std::free(data);
  return bytes;
}

// A 4 x 2 GIF89a of four colours whose index 3 is transparent. Every code
// is preceded by a clear code, so the codes stay 3 bits wide.
Bytes make_gif(int width = 4, int height = 2) {
  // The screen size here stays 4 x 2 whatever the arguments are. In 0x81 the top bit announces a
  // global colour table and the low bits give its size, 2^(1+1) = 4 entries, which must agree with
  // the palette below.
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0x81, 0, 0};
  const unsigned char palette[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  for (const auto& c : palette) b.insert(b.end(), c, c + 3);
  b.insert(b.end(), {0x21, 0xF9, 4, 0x01, 0, 0, 3, 0});  // transparent index 3
  // The arguments reach the image descriptor alone, low byte first: 20000 is 0x4E20, written 0x20,
  // 0x4E. The data that follows is always eight indices, so a large size is a claim without pixels
  // behind it.
  b.insert(b.end(), {0x2C, 0, 0, 0, 0, static_cast<unsigned char>(width & 0xff), static_cast<unsigned char>(width >> 8),
                     static_cast<unsigned char>(height & 0xff), static_cast<unsigned char>(height >> 8), 0});
  const int indices[8] = {0, 1, 2, 3, 3, 2, 1, 0};
  std::vector<int> codes;
  for (int i : indices) {
    // With a minimum code size of 2, code 4 clears the table and code 5 ends the data. Clearing
    // before each index keeps the table from growing to the point where codes need a fourth bit.
    codes.push_back(4);
    codes.push_back(i);
  }
  codes.push_back(5);
  Bytes data;
  unsigned acc = 0;
  int bits = 0;
  for (int c : codes) {
    // Codes are packed from the lowest bit up. The first three, 4, 0, 4, make 4 + (4 << 6) = 0x104
    // in nine bits: byte 0x04 goes out and one bit, 1, is carried on.
    acc |= static_cast<unsigned>(c) << bits;
    bits += 3;
    while (bits >= 8) {
      data.push_back(static_cast<unsigned char>(acc & 0xff));
      acc >>= 8;
      bits -= 8;
    }
  }
  // Seventeen codes of 3 bits are 51 bits, so six bytes are complete and the last 3 bits need a
  // seventh.
  if (bits > 0) data.push_back(static_cast<unsigned char>(acc));
  b.push_back(2);  // minimum code size
  // One sub-block is enough because its length byte can count to 255 and the data is 7 bytes.
  b.push_back(static_cast<unsigned char>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  b.insert(b.end(), {0, 0x3B});
  return b;
}

// The pixels of a binary PPM (P6, maxval 255) as RGB triples.
Bytes ppm_pixels(const Bytes& ppm, int* w, int* h) {
  // sscanf needs a terminated string, and 64 bytes cover the short header without copying the
  // pixels.
  std::string text(ppm.begin(), ppm.begin() + std::min<std::size_t>(ppm.size(), 64));
  int maxval = 0;
  int consumed = 0;
  std::sscanf(text.c_str(), "P6 %d %d %d%n", w, h, &maxval, &consumed);
  // %n gives the offset just after maxval, and one more byte skips the single whitespace that ends
  // the header. For "P6\n40 24\n255\n" consumed is 12 and the pixels start at 13.
  return Bytes(ppm.begin() + consumed + 1, ppm.end());
}

// Every pixel of the image as RGB triples, and its alpha bytes.
Bytes rgb_of(VImage* image, Bytes* alpha) {
  Bytes out;
  v_image_draw_start(image, 0);
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      // row_length counts pixels, not bytes, and may differ from width. A pixel holds alpha in the
      // top byte, then red, green and blue: 0xff0a141e gives 10, 20, 30.
      std::uint32_t p = image->pixels[y * image->row_length + x];
      out.insert(out.end(), {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                             static_cast<unsigned char>(p)});
      // Values are appended, so a caller that reuses the vector has to clear it first.
      if (alpha != nullptr) alpha->push_back(static_cast<unsigned char>(p >> 24));
    }
  v_image_draw_end(image);
  return out;
}

// Returns null on refusal and drops the error value; a test that looks at the error calls
// get_image_from_lchar itself. A returned image has to be released with v_image_unref.
VImage* load(qnisp_env* env, const std::string& spec, const std::string& script = "") {
  qn_sexp* error = nullptr;
  return get_image_from_lchar(&error, env, script, to_l_string(&utf8_cm, spec.c_str()));
}

TEST(BindingImages, FilesAndRawValuesDecodeAsTheReferenceTools) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("images");
    Fixtures f;
    std::string jpg = f.write("pict.jpg", make_jpeg());
    std::string gif = f.write("pict.gif", make_gif());
    ASSERT_EQ(std::system(("djpeg -ppm -outfile '" + f.dir + "/pict.ppm' '" + jpg + "'").c_str()), 0);
    ASSERT_EQ(std::system(("gif2rgb -1 -o '" + f.dir + "/pict.rgb' '" + gif + "'").c_str()), 0);
    int w = 0, h = 0;
    Bytes reference = ppm_pixels(read_all(f.dir + "/pict.ppm"), &w, &h);
    qnisp_env* env = new_env(vobj_env);
    VImage* image = load(env, "file:" + jpg);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, w);
    EXPECT_EQ(image->height, h);
    Bytes alpha;
    EXPECT_EQ(rgb_of(image, &alpha), reference);
    EXPECT_EQ(alpha, Bytes(static_cast<std::size_t>(w * h), 255));
    v_image_unref(image);
    // A relative name is found beside the script.
    image = load(env, "file:jpeg:pict.jpg", f.dir + "/gallery.qn");
    ASSERT_NE(image, nullptr);
    v_image_unref(image);

    // This output has no header, unlike the PPM, so the whole file is compared as triples.
    Bytes gif_reference = read_all(f.dir + "/pict.rgb");
    for (const std::string& spec : {"file:" + gif, "file:gif:" + gif}) {
      image = load(env, spec);
      ASSERT_NE(image, nullptr) << spec;
      alpha.clear();
      EXPECT_EQ(rgb_of(image, &alpha), gif_reference) << spec;
      // Index 3 stands at positions 3 and 4 of 0 1 2 3 / 3 2 1 0, so exactly these have alpha 0.
      // Their colour bytes are still compared above, so transparency must not erase the colour.
      EXPECT_EQ(alpha, (Bytes{255, 255, 255, 0, 0, 255, 255, 255})) << spec;
      v_image_unref(image);
    }
    Bytes gif_bytes = make_gif();
    set_env(env, to_l_string(std_cm, "S"), get_raw(gif_bytes.data(), static_cast<std::int32_t>(gif_bytes.size())));
    image = load(env, "raw:gif:S");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(rgb_of(image, nullptr), gif_reference);
    v_image_unref(image);

    // Specifications that name nothing usable.
    qn_sexp* error = nullptr;
    EXPECT_EQ(get_image_from_lchar(&error, env, "", to_l_string(std_cm, "raw:jpg:UNBOUND")), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(as_error(error)->code, 0x80030705u);
    // The entries fail for different reasons: no extension, a missing file, no scheme, an unknown
    // scheme, an unsupported type, one part too many, a type that contradicts the data, and an
    // unknown extension.
    for (const std::string& spec : std::vector<std::string>{"file:pict", "file:" + f.dir + "/none.jpg", "pict.jpg", "disk:" + jpg,
                             "file:png:" + jpg, "file:a:b:" + jpg, "file:gif:" + jpg, "file:" + f.dir + "/pict.rgb"})
      EXPECT_EQ(load(env, spec), nullptr) << spec;
  }));
}

// Headers claiming more than the limits are refused before the pixels are
// decoded or allocated.
TEST(BindingImages, OversizedHeadersAreRefused) {
  ASSERT_TRUE(bindings_test::run([] {
    Bytes jpg = make_jpeg();
    // The bound keeps i + 8 inside the data. After the two marker bytes come a two-byte length and
    // a precision byte, so height sits at offset 5 and width at 7, high byte first.
    for (std::size_t i = 0; i + 8 < jpg.size(); ++i)
      if (jpg[i] == 0xFF && (jpg[i + 1] == 0xC0 || jpg[i + 1] == 0xC2)) {
        jpg[i + 5] = 0x4E;  // height 20000
        jpg[i + 6] = 0x20;
        jpg[i + 7] = 0x4E;  // width 20000
        jpg[i + 8] = 0x20;
        break;
      }
    EXPECT_EQ(vobj_decode_image(1, jpg.data(), jpg.size()), nullptr);
    Bytes gif = make_gif(20000, 20000);
    EXPECT_EQ(vobj_decode_image(2, gif.data(), gif.size()), nullptr);
    // The same builder at its normal size must decode, which shows that the refusal above comes
    // from the size and not from the hand-made bytes.
    Bytes ok = make_gif();
    VImage* image = vobj_decode_image(2, ok.data(), ok.size());
    ASSERT_NE(image, nullptr);
    v_image_unref(image);
  }));
}

TEST(BindingImages, ElementsGridsAndClipping) {
  ASSERT_TRUE(bindings_test::run([] {
    VImage* image = v_image_new(64, 32, 32);
    struct Case {
      const char* text;
      bool ok;
      s_rect rect;
    };
    // On 64 x 32 pixels h4v2 makes cells of 16 x 16. Column 3, row 1 is therefore {48, 16, 64,
    // 32}; column 9 is brought back to the last one, 3, and a missing index counts as 0.
    const Case cases[] = {
        {"h4v2.h3v1", true, {48, 16, 64, 32}},
        {"h4v2.h9v0", true, {48, 0, 64, 16}},
        {"h4v2", true, {0, 0, 16, 16}},
        {"v2h4.v1", true, {0, 16, 16, 32}},
        {"2,3,10,12", true, {2, 3, 10, 12}},
        {"-5,0,100,10", true, {0, 0, 64, 10}},  // clipped to the picture
        {"10,0,5,5", false, {}},                // negative width
        {"0,9,5,5", false, {}},                 // negative height
        {"h0v2", false, {}},
        {"1,2", false, {}},
    };
    for (const Case& c : cases) {
      s_rect r{};
      EXPECT_EQ(get_elr(&r, c.text, image), c.ok) << c.text;
      if (c.ok) {
        EXPECT_EQ(r.left, c.rect.left) << c.text;
        EXPECT_EQ(r.top, c.rect.top) << c.text;
        EXPECT_EQ(r.right, c.rect.right) << c.text;
        EXPECT_EQ(r.bottom, c.rect.bottom) << c.text;
      }
    }
    v_image_unref(image);
    image = v_image_new(30, 20, 32);
    s_rect cells[6];
    // The letter given first is the one that runs slowest in reverse: "v2h3" fills downwards, so
    // cell 1 is {0, 10, 10, 20}, while "h3v2" below puts cell 1 at left 10, top 0.
    ASSERT_TRUE(get_elr_ary(cells, 6, "v2h3", image));
    const s_rect expected[6] = {{0, 0, 10, 10}, {0, 10, 10, 20}, {10, 0, 20, 10},
                                {10, 10, 20, 20}, {20, 0, 30, 10}, {20, 10, 30, 20}};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(cells[i].left, expected[i].left) << i;
      EXPECT_EQ(cells[i].top, expected[i].top) << i;
      EXPECT_EQ(cells[i].right, expected[i].right) << i;
      EXPECT_EQ(cells[i].bottom, expected[i].bottom) << i;
    }
    ASSERT_TRUE(get_elr_ary(cells, 6, "h3v2", image));
    EXPECT_EQ(cells[1].left, 10);  // row by row
    EXPECT_EQ(cells[1].top, 0);
    EXPECT_FALSE(get_elr_ary(cells, 6, "h4v2", image));  // more cells than room
    v_image_unref(image);
  }));
}

}  // namespace
