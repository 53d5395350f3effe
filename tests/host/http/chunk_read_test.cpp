// The chunk decoder: bodies read in pieces of any size, the end of the
// body, and sizes that lie.
#include "host/http/chunk_read.h"
#include "host/stream.h"
#include "runtime/charcode/code_manager.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <string>

using keldar_test::run_stream_task;

namespace {

// Decodes `body` reading `piece` bytes at a time. The bytes, and through
// *last the result of the read that stopped the loop.
std::string decode(const std::string& body, int piece, int* last, std::string* rest = nullptr) {
  std::string out;
  run_stream_task([&] {
    stream* s = s_open_string_read(body.data(), &utf8_cm, static_cast<std::int32_t>(body.size()), 1);
    std::int32_t first = chunk_read_start(s);
    *last = first < 0 ? -1 : 1;
    if (first >= 0) {
      std::string buffer(static_cast<std::size_t>(piece), '\0');
      for (int guard = 0; guard < 10000; ++guard) {
        std::int32_t got = s_chunk_read(s, buffer.data(), piece);
        if (got <= 0) {
          *last = got;
          break;
        }
        out.append(buffer.data(), static_cast<std::size_t>(got));
      }
    }
    chunk_read_end(s);
    EXPECT_FALSE(chunk_read_registered(s));
    if (rest != nullptr) {
      char byte;
      while (s_read(s, &byte, 1) == 1) rest->push_back(byte);
    }
    s_close(s);
  });
  return out;
}

TEST(ChunkRead, OneFiveByteChunkReadTwelveAtATime) {
  int last = 9;
  EXPECT_EQ(decode("5\r\nhello\r\n0\r\n\r\n", 12, &last), "hello");
  EXPECT_EQ(last, 0);
}

TEST(ChunkRead, PiecesOfEverySizeGiveTheSameBody) {
  const std::string body = "3\r\nabc\r\na;ext=1\r\n0123456789\r\n1\r\nZ\r\n0\r\nTrailer: x\r\n\r\nNEXT";
  for (int piece = 1; piece <= 16; ++piece) {
    int last = 9;
    std::string rest;
    EXPECT_EQ(decode(body, piece, &last, &rest), "abc0123456789Z") << piece;
    EXPECT_EQ(last, 0) << piece;
    EXPECT_EQ(rest, "NEXT") << piece;  // the decoder stops at the end of the body
  }
}

TEST(ChunkRead, EmptyBody) {
  int last = 9;
  EXPECT_EQ(decode("0\r\n\r\n", 4, &last), "");
  EXPECT_EQ(last, 0);
}

TEST(ChunkRead, BrokenFramingFails) {
  struct Case {
    const char* body;
    const char* before;  // what is answered before the failure
  };
  const Case cases[] = {
      {"5\r\nhelloXX3\r\nabc\r\n0\r\n\r\n", "hello"},  // the size said 5, the data ran on
      {"5\r\nhel", "hel"},                             // the stream ends mid-chunk
      {"5\r\nhello\r\nzz\r\n", "hello"},               // a size line without digits
      {"5\r\nhello\r\n100000000\r\n", "hello"},        // a size beyond 31 bits
      {"5\r\nhello\r\n0\r\n", "hello"},                // no end of the trailer
  };
  for (const Case& c : cases) {
    int last = 9;
    EXPECT_EQ(decode(c.body, 4, &last), c.before) << c.body;
    EXPECT_EQ(last, -1) << c.body;
  }
}

TEST(ChunkRead, BadFirstSizeLineFailsAtStart) {
  int last = 9;
  EXPECT_EQ(decode("xyz\r\n", 4, &last), "");
  EXPECT_EQ(last, -1);
}

TEST(ChunkRead, UnregisteredStreamsReadPlainly) {
  run_stream_task([] {
    stream* s = s_open_string_read("5\r\nab", &utf8_cm, 5, 1);
    char buffer[8];
    EXPECT_EQ(s_chunk_read(s, buffer, 8), 5);
    EXPECT_EQ(std::string(buffer, 5), "5\r\nab");
    s_close(s);
  });
}

}  // namespace
