// Image codings against cjpeg and djpeg, zlib payloads against Python's
// zlib, the raw codings below 20 pixels, and the builtins' answers for
// good and damaged byte forms.
#include "lang/eval/eval.h"
#include "matrix/codec/zlib_buffer.h"
#include "lang/heap/gc.h"
#include "matrix/ops/block_type.h"
#include "matrix/ops/image_coding.h"
#include "matrix/ops/z_coding.h"
#include "matrix/types/descriptors.h"
#include "matrix/types/rgb.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "tests/matrix/core/matrix_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using matrix_test::in_task;
using bytes = std::vector<unsigned char>;

// Blocks are built in memory, coded, and checked against what outside programs make of the same
// data. The path is block to PPM or stream file, then a shell command, then the command's output
// read back and compared byte by byte or pixel by pixel. Damaged inputs must come back as null or
// as an error value. The last test repeats the codings through the evaluator, which reaches its
// matrix node through a token hung on the environment. The commands cjpeg, djpeg and python3 must
// be installed, and image leaves the elements for its caller to fill.
void* image(const mx_type* t, int w, int h) {
  const std::int32_t sizes[2] = {w, h};
  vector_shape shape{2, sizes, nullptr, nullptr};
  return t->alloc(t, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
}

// A colour picture with edges and gradients, so that JPEG has work to do.
void* colour_picture(int w, int h) {
  void* b = image(&mx_type_RGB_v, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Red is a ramp across the width, flipped by 0x40 in every second band of 16 rows, which
      // gives the edges. At width 256, x = 128 gives 127, and 63 in rows 16 to 31. All three
      // values stay within 8 bits, so the shifts below cannot run into each other.
      const unsigned r = (x * 255 / w) ^ (y & 16 ? 0x40 : 0), g = (y * 255 / h), bl = ((x + y) * 7) & 255;
      // Red sits in the top byte of the 32-bit value and the lowest byte stays 0; the comparisons
      // further down rely on that zero.
      const std::uint32_t e = (r << 24) | (g << 16) | (bl << 8);
      std::memcpy(vec_data(b) + 4 * (static_cast<std::size_t>(y) * w + x), &e, 4);
    }
  return b;
}

// The process id keeps test processes that run at the same time from writing over each other's
// files.
std::string temp_path(const char* name) { return ::testing::TempDir() + "mxops_" + std::to_string(getpid()) + name; }

// A file that cannot be opened gives an empty string, not a failure, so callers that need content
// must check for it.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is flushed and closed when the function returns, so a command started next sees the
// whole file.
void write_all(const std::string& path, const void* data, std::size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

void write_ppm(const std::string& path, const void* rgb) {
  const int w = vec_size(rgb, 0), h = vec_size(rgb, 1);
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int k = 0; k < w * h; ++k) {
    std::uint32_t e;
    std::memcpy(&e, vec_data(rgb) + 4 * k, 4);
    // The cast keeps the low 8 bits only, so e >> 16 contributes green although red is still above
    // it.
    ppm += static_cast<char>(e >> 24);
    ppm += static_cast<char>(e >> 16);
    ppm += static_cast<char>(e >> 8);
  }
  write_all(path, ppm.data(), ppm.size());
}

// The command goes through the shell, which is what makes the > redirections work; 0 means
// success.
int run(const std::string& command) { return std::system(command.c_str()); }

TEST(ImageCoding, RawBelowTwentyPixelsJpegFromTwenty) {
  ASSERT_TRUE(in_task([] {
    void* small = image(&mx_type_uint8_v, 10, 100);
    // The values wrap at 256, for instance k = 37 gives 259, stored as 3.
    for (int k = 0; k < 1000; ++k) vec_data(small)[k] = static_cast<unsigned char>(k * 7);
    bytes coding;
    ASSERT_EQ(mx_compress_image(&coding, small), kImageOk);
    // The raw form is two tag letters, width and height in one byte each, then the elements: 4 +
    // 1000 bytes. The width of 10 alone selects it, though the height is 100.
    ASSERT_EQ(coding.size(), 4u + 1000);
    EXPECT_EQ(bytes(coding.begin(), coding.begin() + 4), (bytes{'g', 'n', 10, 100}));
    EXPECT_EQ(std::memcmp(coding.data() + 4, vec_data(small), 1000), 0);
    void* back = mx_uncompress_image(coding.data(), coding.size(), kAllocDebug);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(mx_type_uint8_v.cmp(&mx_type_uint8_v, back, small), 0);
    // Freed here because back is assigned again for the colour block.
    mxt_free_data(nullptr, back);
    void* square = image(&mx_type_uint8_v, 20, 20);
    ASSERT_EQ(mx_compress_image(&coding, square), kImageOk);
    // With both sides at 20 the second tag letter turns to j, and the JPEG stream follows at once
    // with its start marker FF D8.
    EXPECT_EQ(bytes(coding.begin(), coding.begin() + 4), (bytes{'g', 'j', 0xFF, 0xD8}));
    // Colour under 20 pixels high: exact red, green, blue triples.
    void* colour = colour_picture(64, 19);
    ASSERT_EQ(mx_compress_image(&coding, colour), kImageOk);
    // Three bytes are stored for each pixel, not four: 64 * 19 * 3 = 3648, and 3652 with the
    // prefix. The exact size also shows that the call replaced the previous contents of coding.
    ASSERT_EQ(coding.size(), 4u + 64 * 19 * 3);
    EXPECT_EQ(bytes(coding.begin(), coding.begin() + 4), (bytes{'c', 'n', 64, 19}));
    back = mx_uncompress_image(coding.data(), coding.size(), kAllocDebug);
    ASSERT_NE(back, nullptr);
    // The whole block is compared, header included, so decoding must also restore the zero low
    // byte that the raw form leaves out.
    EXPECT_EQ(std::memcmp(back, colour, static_cast<std::size_t>(mx_type_RGB_v.get_size(&mx_type_RGB_v, colour))), 0);
    for (void* b : {small, square, colour, back}) mxt_free_data(nullptr, b);
  }));
}

TEST(ImageCoding, WrongBlocksAndDamagedCodings) {
  ASSERT_TRUE(in_task([] {
    void* one_d = nullptr;
    {
      const std::int32_t sizes[1] = {30};
      vector_shape shape{1, sizes, nullptr, nullptr};
      one_d = mx_type_uint8_v.alloc(&mx_type_uint8_v, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
    }
    // The sides of 30 are above the raw limit and there are two dimensions, so only the element
    // type can cause the refusal.
    void* int16 = image(&mx_type_int16_v, 30, 30);
    bytes coding;
    EXPECT_EQ(mx_compress_image(&coding, one_d), kImageNotTwoDimensions);
    EXPECT_EQ(mx_compress_image(&coding, int16), kImageWrongType);
    const bytes unknown{'x', 'j', 1, 2, 3};
    // A 10 x 10 colour picture needs 300 bytes after the prefix, and only 3 follow.
    const bytes cut_raw{'c', 'n', 10, 10, 1, 2, 3};
    // The start marker is right, but FF 00 is no marker, so the fault shows up only inside the
    // JPEG decoder, which must report it and not end the process.
    const bytes broken_jpeg{'g', 'j', 0xFF, 0xD8, 0xFF, 0x00};
    const bytes too_short{'g'};
    for (const bytes& b : {unknown, cut_raw, broken_jpeg, too_short})
      EXPECT_EQ(mx_uncompress_image(b.data(), b.size(), kAllocDebug), nullptr);
    mxt_free_data(nullptr, one_d);
    mxt_free_data(nullptr, int16);
  }));
}

TEST(ImageCoding, QualityEightEqualsCjpegBaseline) {
  ASSERT_TRUE(in_task([] {
    void* picture = colour_picture(256, 256);
    bytes coding;
    ASSERT_EQ(mx_compress_image(&coding, picture), kImageOk);
    ASSERT_EQ(coding[0], 'c');
    ASSERT_EQ(coding[1], 'j');
    const std::string ppm = temp_path("q8.ppm"), jpg = temp_path("q8.jpg");
    write_ppm(ppm, picture);
    // At quality 8 the quantization tables are scaled by 625 percent, so an entry of 99 would
    // become 619. The -baseline option caps entries at 255, and the coder must do the same for the
    // streams to be equal.
    ASSERT_EQ(run("cjpeg -quality 8 -baseline " + ppm + " > " + jpg), 0) << "cjpeg (libjpeg-turbo-progs) is needed";
    const std::string expected = read_all(jpg);
    ASSERT_FALSE(expected.empty());
    // The two tag letters are skipped; the rest must be the complete cjpeg stream.
    EXPECT_EQ(std::string(coding.begin() + 2, coding.end()), expected);
    mxt_free_data(nullptr, picture);
  }));
}

TEST(ImageCoding, UncompressEqualsDjpeg) {
  ASSERT_TRUE(in_task([] {
    void* picture = colour_picture(256, 256);
    const std::string ppm = temp_path("q75.ppm"), jpg = temp_path("q75.jpg"), out = temp_path("q75.out.ppm");
    write_ppm(ppm, picture);
    ASSERT_EQ(run("cjpeg -quality 75 " + ppm + " > " + jpg), 0);
    ASSERT_EQ(run("djpeg -pnm " + jpg + " > " + out), 0);
    const std::string stream = read_all(jpg), decoded = read_all(out);
    // The tag is put before a stream from cjpeg, so the decoder is tested apart from our own
    // coder.
    bytes coding{'c', 'j'};
    coding.insert(coding.end(), stream.begin(), stream.end());
    void* block = mx_uncompress_image(coding.data(), coding.size(), kAllocDebug);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(vec_size(block, 0), 256);
    ASSERT_EQ(vec_size(block, 1), 256);
    const std::string header = "P6\n256 256\n255\n";
    // The pixel offsets below count from the end of this header, 15 bytes, so its text must match
    // exactly first.
    ASSERT_EQ(decoded.compare(0, header.size(), header), 0);
    // Differences are counted and reported once, since a check per pixel could print 65536
    // failures.
    int differ = 0;
    for (int k = 0; k < 256 * 256; ++k) {
      std::uint32_t e;
      std::memcpy(&e, vec_data(block) + 4 * k, 4);
      const auto* p = reinterpret_cast<const unsigned char*>(decoded.data() + header.size() + 3 * k);
      if ((e >> 24) != p[0] || ((e >> 16) & 255) != p[1] || ((e >> 8) & 255) != p[2] || (e & 255) != 0) ++differ;
    }
    EXPECT_EQ(differ, 0);
    mxt_free_data(nullptr, picture);
    mxt_free_data(nullptr, block);
  }));
}

TEST(ZCoding, PythonInflatesToTheNodeBytes) {
  ASSERT_TRUE(in_task([] {
    void* grey = image(&mx_type_int16_v, 40, 30);
    for (int k = 0; k < 1200; ++k) {
      // The values cover both signs and wrap at the end: k = 1199 gives 35363, stored as -30173.
      const auto v = static_cast<std::int16_t>(k * 37 - 9000);
      std::memcpy(vec_data(grey) + 2 * k, &v, 2);
    }
    bytes stream;
    ASSERT_TRUE(mx_compress_z(&stream, grey, kZDefaultLevel));
    const std::string z = temp_path("z.bin"), raw = temp_path("z.raw");
    write_all(z, stream.data(), stream.size());
    // Python raises an error on a damaged or incomplete stream, which makes the status nonzero and
    // fails the test here.
    ASSERT_EQ(run("python3 -c \"import sys, zlib; open(sys.argv[2], 'wb').write(zlib.decompress(open(sys.argv[1], 'rb').read()))\" " +
                  z + " " + raw),
              0);
    // The payload: type code and the byte after it, then the block in its
    // big-endian stored form.
    const std::string inflated = read_all(raw);
    const auto* b = static_cast<const unsigned char*>(grey);
    std::string expected;
    expected += static_cast<char>(0x13);
    // This byte is taken from the block in host order, before any swap, so on a little-endian host
    // it is 2, the low byte of the dimension count, whereas net[2] below is 0.
    expected += static_cast<char>(b[2]);
    std::string net(reinterpret_cast<const char*>(b), static_cast<std::size_t>(vec_h(grey)));
    net[2] = 0, net[3] = 2;
    for (int i = 0; i < 2; ++i) {
      const std::uint32_t s = static_cast<std::uint32_t>(vec_size(grey, i));
      // Each size is written high byte first: 40 becomes 00 00 00 28 in bytes 4 to 7, and 30
      // becomes 00 00 00 1E in bytes 8 to 11.
      for (int j = 0; j < 4; ++j) net[static_cast<std::size_t>(4 + 4 * i + j)] = static_cast<char>(s >> (24 - 8 * j));
    }
    for (int k = 0; k < 1200; ++k) {
      // The swap presumes a little-endian host: the first element, -9000, lies in memory as D8 DC
      // and is expected as DC D8.
      net += static_cast<char>(vec_data(grey)[2 * k + 1]);
      net += static_cast<char>(vec_data(grey)[2 * k]);
    }
    expected += net;
    EXPECT_EQ(inflated, expected);
    void* back = mx_uncompress_z(stream.data(), stream.size(), kAllocDebug);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(mx_type_int16_v.cmp(&mx_type_int16_v, back, grey), 0);
    // Level 0 stores: the stream is longer than the payload.
    bytes stored;
    ASSERT_TRUE(mx_compress_z(&stored, grey, 0));
    // The payload is 2 + 12 + 2400 = 2414 bytes, and zlib adds its own framing to it.
    EXPECT_GT(stored.size(), expected.size());
    // Cut streams and unknown codes give nothing.
    EXPECT_EQ(mx_uncompress_z(stream.data(), stream.size() / 2, kAllocDebug), nullptr);
    std::size_t n = 0;
    const unsigned char foreign[] = {0x7B, 1, 2, 3, 4, 5, 6, 7};
    // The stream itself is valid zlib, so the refusal has to come from the type code, not from
    // inflating.
    unsigned char* z2 = zlib_compress(&n, foreign, sizeof foreign, 7);
    EXPECT_EQ(mx_uncompress_z(z2, n, kAllocDebug), nullptr);
    d_f_ree(z2);
    mxt_free_data(nullptr, grey);
    mxt_free_data(nullptr, back);
  }));
}

// A builtin called in a token's environment with one evaluated operand.
qn_sexp* call(qnisp_env* env, const char* name, qn_sexp* operand) {
  // The quote hands the operand over as it is; a (data ...) list would otherwise be evaluated as a
  // call.
  return eval(env, list(n_get_symbol(name), list(n_get_symbol("quote"), operand)));
}

TEST(CompressionBuiltins, AnswersAndErrorValues) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("compression builtins");
    matrix_test::Shape s{2, {64, 64}, {1, 1}, {5, 5}};
    matrix* m = matrix_test::make_matrix(s);
    dim_code* code = matrix_test::code_of(m, {0, 32, 0});
    int r;
    i_lock_task(matrix_lock);
    matrix_node* node = _get_matrix_node(&r, m, code, 2);
    i_unlock_task(matrix_lock, "test");
    ASSERT_NE(node, nullptr);
    matrix_token t{};
    t.node = node;
    t.current_slot = 3;
    qnisp_env* env = new_env(matrix_qn_env);
    // The environment keeps the address of t, so t has to outlive the calls below.
    as_table(env)->work = &t;
    void* picture = colour_picture(32, 32);
    // The place of the index list is null here; the answer must carry the node's own indices, with
    // x = 32.
    qn_sexp* answer = call(env, "mxCompressJPEG", cons(n_get_symbol("data"), cons(nullptr, cons(get_ptr(picture, nullptr), nullptr))));
    ASSERT_EQ(get_type(answer), SEXP_PAIR);
    EXPECT_EQ(get_type(get_el(get_el(answer, 1), 1)), SEXP_INTEGER);
    EXPECT_EQ(as_integer(get_el(get_el(answer, 1), 1))->value, 32);
    auto* record = static_cast<mx_block_record*>(as_pointer(get_el(answer, 2))->target);
    ASSERT_TRUE(is_block_record(record));
    bytes coding;
    ASSERT_EQ(mx_compress_image(&coding, picture), kImageOk);
    // The builtin must store exactly the bytes that the direct call produces.
    EXPECT_EQ(bytes(record->data, record->data + record->length), coding);
    qn_sexp* decoded = call(env, "mxUncompressJPEG", answer);
    ASSERT_EQ(get_type(decoded), SEXP_PAIR);
    void* back = as_pointer(get_el(decoded, 2))->target;
    EXPECT_EQ(vec_code(back), 0x1C);
    // JPEG is lossy, so the elements are not compared, only type code and width.
    EXPECT_EQ(vec_size(back, 0), 32);
    // A server's coding of an unknown kind: an error value, no stop.
    const unsigned char strange[] = {'q', 'q', 1, 1, 0};
    qn_sexp* bad = call(env, "mxUncompressJPEG", get_raw(strange, sizeof strange));
    ASSERT_EQ(get_type(bad), SEXP_ERROR);
    EXPECT_EQ(as_error(bad)->code, kErrInvalidParameter);
    EXPECT_EQ(as_error(call(env, "mxCompressJPEG", get_integer(3, nullptr)))->code, kErrTypeMismatch);
    // The operand is a bare pointer this time, not a (data ...) list; both forms are accepted.
    qn_sexp* z = call(env, "mxCompressZ", get_ptr(picture, nullptr));
    ASSERT_EQ(get_type(z), SEXP_PAIR);
    // The symbol has to be spelled exactly like this to find the builtin.
    qn_sexp* unz = call(env, "mxUncomressZ", z);
    ASSERT_EQ(get_type(unz), SEXP_PAIR);
    EXPECT_EQ(mx_type_RGB_v.cmp(&mx_type_RGB_v, as_pointer(get_el(unz, 2))->target, picture), 0);
    // The bytes q q are no zlib header, so inflating fails at the start.
    qn_sexp* unz_bad = call(env, "mxUncomressZ", get_raw(strange, sizeof strange));
    ASSERT_EQ(get_type(unz_bad), SEXP_ERROR);
    mxt_free_data(nullptr, picture);
  }));
}

}  // namespace
