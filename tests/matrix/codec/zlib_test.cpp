// zlib on whole buffers: inflation against Python's zlib.decompress, its
// limit and refusals, compression round trips; the whole-buffer loop.
#include "matrix/codec/en_do.h"
#include "matrix/codec/zlib_buffer.h"

#include "runtime/memory/d_alloc.h"
#include "tests/matrix/codec/codec_fixtures.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <string>
#include <vector>

namespace {

using namespace codec_test;

// Tests zlib_uncompress and zlib_compress on whole buffers, and en_do, the loop that repeats an
// operation until a buffer is done. inflated and deflated wrap the two zlib calls: they copy the
// result into a vector and release the original with d_f_ree. inflated also checks that a failure
// sets the length to 0, and its ok flag is what tells a failure from an empty result, since both
// give an empty vector. For en_do, pipe_op stands in as the operation and keeps a record of its
// calls in a Pipe.
std::vector<unsigned char> inflated(const std::vector<unsigned char>& stream, bool* ok,
                                    std::size_t limit = kZlibInflateLimit) {
  std::size_t length = 99;
  unsigned char* out = zlib_uncompress(&length, stream.data(), stream.size(), limit);
  *ok = out != nullptr;
  if (out == nullptr) {
    EXPECT_EQ(length, 0u);
    return {};
  }
  std::vector<unsigned char> bytes(out, out + length);
  d_f_ree(out);
  return bytes;
}

std::vector<unsigned char> deflated(const std::vector<unsigned char>& data, int level) {
  std::size_t length = 0;
  unsigned char* out = zlib_compress(&length, data.data(), data.size(), level);
  EXPECT_NE(out, nullptr);
  // EXPECT does not leave the function, so null has to be caught before it is used as a range.
  if (out == nullptr) return {};
  std::vector<unsigned char> bytes(out, out + length);
  d_f_ree(out);
  return bytes;
}

TEST(ZlibBuffer, TenTimesItsSizeInflatesAsPythonDoes) {
  const std::vector<unsigned char> stream = read_file(fixture_dir() + "/ten_times.z");
  const std::vector<unsigned char> python = read_file(fixture_dir() + "/ten_times.raw");
  ASSERT_FALSE(stream.empty());
  // Four doublings of a buffer the stream's size: more than 8 and at most
  // 16 times.
  ASSERT_GT(python.size(), stream.size() * 8);
  ASSERT_LE(python.size(), stream.size() * 16);
  bool ok = false;
  EXPECT_EQ(inflated(stream, &ok), python);
  EXPECT_TRUE(ok);
  // Bytes after the stream's end are not read.
  std::vector<unsigned char> trailing = stream;
  trailing.insert(trailing.end(), {1, 2, 3});
  EXPECT_EQ(inflated(trailing, &ok), python);
  EXPECT_TRUE(ok);
}

TEST(ZlibBuffer, CorruptCutOffAndOverTheLimitAreNull) {
  const std::vector<unsigned char> stream = read_file(fixture_dir() + "/ten_times.z");
  const std::size_t whole = read_file(fixture_dir() + "/ten_times.raw").size();
  ASSERT_FALSE(stream.empty());
  std::vector<unsigned char> bad_check = stream;
  // The last byte belongs to the Adler-32 check value, so the data still inflates in full and only
  // the final comparison fails.
  bad_check[bad_check.size() - 1] ^= 0x40;
  std::vector<unsigned char> bad_header = stream;
  // The low four bits name the method: 0x79 says 9, where deflate is 8.
  bad_header[0] = 0x79;
  // Five bytes are the four of the check value and one more of the compressed data.
  const std::vector<unsigned char> cut(stream.begin(), stream.end() - 5);
  const std::vector<unsigned char> junk = {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'};
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    std::size_t limit;
    bool ok;
  };
  const Case cases[] = {
      {"check value changed", bad_check, kZlibInflateLimit, false},
      {"header changed", bad_header, kZlibInflateLimit, false},
      {"cut off", cut, kZlibInflateLimit, false},
      {"junk", junk, kZlibInflateLimit, false},
      {"nothing", {}, kZlibInflateLimit, false},
      {"one byte over the limit", stream, whole - 1, false},
      {"exactly at the limit", stream, whole, true},
      {"a limit of nothing", stream, 0, false},
  };
  // The limit is inclusive: a limit of whole succeeds, one of whole - 1 fails.
  for (const Case& c : cases) {
    bool ok = false;
    const std::vector<unsigned char> out = inflated(c.bytes, &ok, c.limit);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(out.size(), whole) << c.what;
    }
  }
}

// 65 MiB of zeros deflate to a few kilobytes: past the default limit.
TEST(ZlibBuffer, TheDefaultLimitHoldsAgainstASmallBomb) {
  const std::vector<unsigned char> zeros((std::size_t{65} << 20), 0);
  const std::vector<unsigned char> bomb = deflated(zeros, 9);
  // Deflate reaches about 1032 to 1 at best, so the 68,157,440 zeros still take some 66,000 bytes,
  // below the 102,400 allowed here.
  ASSERT_LT(bomb.size(), std::size_t{100} << 10);
  bool ok = true;
  inflated(bomb, &ok);
  EXPECT_FALSE(ok);
  // Takes the first kZlibInflateLimit zeros, so the limit must not exceed the 65 MiB made above.
  const std::vector<unsigned char> just(zeros.begin(), zeros.begin() + static_cast<std::ptrdiff_t>(kZlibInflateLimit));
  EXPECT_EQ(inflated(deflated(just, 9), &ok).size(), kZlibInflateLimit);
  EXPECT_TRUE(ok);
}

TEST(ZlibBuffer, CompressionRoundTripsAtEveryLevelWithinItsBound) {
  // The fixed seed gives the same noise on each run.
  std::mt19937 random(41);
  std::vector<unsigned char> noise(100000);
  for (unsigned char& b : noise) b = static_cast<unsigned char>(random());
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "map tile " + std::to_string(i % 97) + "; ";
  const std::vector<unsigned char> words(text.begin(), text.end());
  // as_const makes both pointers the same type, which the braced list needs to be deduced.
  for (const std::vector<unsigned char>* data : {&std::as_const(noise), &words}) {
    for (int level : {0, 1, 6, 9}) {
      const std::vector<unsigned char> stream = deflated(*data, level);
      // Noise tests this bound because it does not shrink: its 100,000 bytes may become at most
      // 100,112.
      EXPECT_LE(stream.size(), data->size() + data->size() / 1000 + 12);
      bool ok = false;
      EXPECT_EQ(inflated(stream, &ok), *data) << "level " << level;
      EXPECT_TRUE(ok);
    }
  }
  // Nothing compresses to a stream that inflates to nothing.
  const std::vector<unsigned char> empty;
  const std::vector<unsigned char> stream = deflated(empty, 6);
  EXPECT_FALSE(stream.empty());
  bool ok = false;
  EXPECT_TRUE(inflated(stream, &ok).empty());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(inflated(stream, &ok, 0).empty());
  EXPECT_TRUE(ok);  // nothing fits a limit of nothing
  // A level zlib does not know fails and frees.
  std::size_t length = 5;
  EXPECT_EQ(zlib_compress(&length, words.data(), words.size(), 42), nullptr);
  EXPECT_EQ(length, 0u);
}

// An operation that moves `step` bytes a call and fails or ends after
// `stop_after` bytes with `stop_answer`.
struct Pipe {
  std::int32_t step;
  std::int32_t stop_after;
  std::int32_t stop_answer;
  std::int32_t moved = 0;
  int calls = 0;
  std::vector<unsigned char> seen;
};

std::int32_t pipe_op(void* context, void* buffer, std::int32_t length) {
  auto* pipe = static_cast<Pipe*>(context);
  ++pipe->calls;
  // Looks at the bytes moved by earlier calls: with a step of 3 and a stop after 6, two calls move
  // bytes and the third gives stop_answer.
  if (pipe->moved >= pipe->stop_after) return pipe->stop_answer;
  const std::int32_t n = std::min(pipe->step, length);
  auto* bytes = static_cast<unsigned char*>(buffer);
  // Records what lies at the pointer it was handed, so seen matches the buffer only if en_do
  // advances by the bytes moved in each call.
  pipe->seen.insert(pipe->seen.end(), bytes, bytes + n);
  pipe->moved += n;
  return n;
}

TEST(EnDo, RepeatsUntilTheBufferIsDone) {
  struct Case {
    std::int32_t step, stop_after, stop_answer, length;
    int answer;
    std::int32_t count;
    int calls;
  };
  const Case cases[] = {
      {3, 1000, 0, 10, 1, 10, 4},  // 3 + 3 + 3 + 1
      {3, 0, 0, 10, 0, 0, 1},      // the end of the data at once
      {3, 6, -1, 10, -1, 6, 3},    // a failure after 6 bytes
      {4, 8, 0, 10, 0, 8, 3},      // the end of the data after 8
      {3, 1000, 0, 0, 1, 0, 0},    // nothing to do
      {20, 1000, 0, 10, 1, 10, 1}, // all at once
  };
  for (const Case& c : cases) {
    Pipe pipe{c.step, c.stop_after, c.stop_answer, 0, 0, {}};
    unsigned char buffer[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Starts at -5 so that en_do has to write the count, even the 0 for an empty buffer.
    std::int32_t count = -5;
    EXPECT_EQ(en_do(&count, pipe_op, &pipe, buffer, c.length), c.answer) << c.step << " " << c.stop_after;
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(pipe.calls, c.calls);
    EXPECT_EQ(pipe.seen, std::vector<unsigned char>(buffer, buffer + c.count));
  }
  Pipe pipe{3, 1000, 0, 0, 0, {}};
  unsigned char buffer[5] = {};
  // A null count is accepted; the 5 bytes go as 3 + 2.
  EXPECT_EQ(en_do(nullptr, pipe_op, &pipe, buffer, 5), 1);
}

}  // namespace
