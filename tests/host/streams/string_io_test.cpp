// Reading and writing through the string kind: push-back, whole-block
// repeats, copying and the string kind's own rules.
#include "host/stream.h"
#include "runtime/charcode/code_manager.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using keldar_test::run_stream_task;
using keldar_test::written_text;

namespace {

// A short count is not an error: with "abc" and requests of 2, the reads give 2, then 1. The end
// is then reported once as 0, and reads after that fail with -1.
TEST(StringStream, ReadGivesWhatIsLeftThenEndThenFailure) {
  run_stream_task([] {
    stream* s = s_open_string_read("abc", &utf8_cm, 3, 1);
    char buffer[4];
    EXPECT_EQ(s_read(s, buffer, 2), 2);
    EXPECT_EQ(s_read(s, buffer, 2), 1);
    EXPECT_EQ(buffer[0], 'c');
    EXPECT_EQ(s_read(s, buffer, 2), 0);
    EXPECT_EQ(s_read(s, buffer, 2), -1);
    // Once the end has been reported, even a request for no bytes fails instead of returning 0.
    EXPECT_EQ(s_read(s, buffer, 0), -1);
    s_close(s);
  });
}

TEST(StringStream, EmptyReadStreamEndsAtOnce) {
  run_stream_task([] {
    stream* s = s_open_string_read("", &utf8_cm, 0, 0);
    char buffer[4];
    EXPECT_EQ(s_read(s, buffer, 4), 0);
    s_close(s);
  });
}

// With 0 as the last argument the stream works on the caller's memory, so that memory must stay
// valid until s_close. The change to 'q' is made after the open and still shows in the read.
TEST(StringStream, UncopiedBytesAreReadInPlace) {
  run_stream_task([] {
    char bytes[] = "xyz";
    stream* s = s_open_string_read(bytes, &utf8_cm, 3, 0);
    bytes[0] = 'q';  // the stream reads the caller's bytes
    char buffer[3];
    EXPECT_EQ(s_read(s, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "qyz");
    s_close(s);
  });
}

TEST(StringStream, GetStringOnlyAfterAWrite) {
  run_stream_task([] {
    stream* s = s_open_string_write(&utf8_cm);
    // Null here means that nothing was written yet, which is why written_text turns null into an
    // empty string.
    EXPECT_EQ(s_get_string(s), nullptr);
    EXPECT_EQ(s_write(s, "abc", 3), 3);
    // An empty write succeeds with 0 and leaves the text at "abc". The string comparison below
    // also relies on a zero byte after the third character.
    EXPECT_EQ(s_write(s, "", 0), 0);
    const char* text = s_get_string(s);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    s_close(s);
    stream* reader = s_open_string_read("abc", &utf8_cm, 3, 1);
    EXPECT_EQ(s_get_string(reader), nullptr);
    s_close(reader);
  });
}

// The pieces "0," to "999," add up to 3,890 bytes (2,890 digits and 1,000 commas), so the text
// must survive the buffer growing under many small writes.
TEST(StringStream, WritesGrowTheBuffer) {
  run_stream_task([] {
    stream* s = s_open_string_write(&utf8_cm);
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
      std::string piece = std::to_string(i) + ",";
      s_write(s, piece.data(), static_cast<std::int32_t>(piece.size()));
      expected += piece;
    }
    EXPECT_EQ(written_text(s), expected);
    s_close(s);
  });
}

// There is room for one pushed byte, so the second push is refused and 'a' stays in place. A read
// of 10 then returns just that byte, and the next read goes on with "bc".
TEST(StreamPushBack, PushedByteComesAloneAndOnlyOneAtATime) {
  run_stream_task([] {
    stream* s = s_open_string_read("abc", &utf8_cm, 3, 1);
    char buffer[10];
    EXPECT_EQ(s_read(s, buffer, 1), 1);
    EXPECT_EQ(s_push(s, 'a'), 0);
    EXPECT_EQ(s_push(s, 'z'), -1);
    EXPECT_EQ(s_read(s, buffer, 10), 1);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(s_read(s, buffer, 10), 2);
    s_close(s);
    EXPECT_EQ(s_push(s, 'a'), -1);
  });
}

// en_do repeats the call until the whole length is through: 1 means done, 0 the end came first, -1
// a failure, and count holds the bytes moved in that call. Of ten digits, 6 go first and 4 are
// left for the next request of 6. That request also uses up the end report, so the following one
// gives -1 with count 0.
TEST(StreamEnDo, RepeatsUntilDoneOrEnd) {
  run_stream_task([] {
    stream* s = s_open_string_read("0123456789", &utf8_cm, 10, 1);
    char buffer[16];
    std::int32_t count = -1;
    EXPECT_EQ(en_do(&count, s_read, s, buffer, 6), 1);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(en_do(&count, s_read, s, buffer, 0), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(en_do(&count, s_read, s, buffer, 6), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(en_do(&count, s_read, s, buffer, 6), -1);
    EXPECT_EQ(count, 0);
    s_close(s);
    stream* out = s_open_string_write(&utf8_cm);
    EXPECT_EQ(en_do(&count, s_write, out, "hello", 5), 1);
    EXPECT_EQ(written_text(out), "hello");
    s_close(out);
  });
}

TEST(StreamCopy, CopiesWholeSourceOrReportsShortSource) {
  run_stream_task([] {
    std::vector<char> bytes(10000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    stream* source = s_open_string_read(bytes.data(), &utf8_cm, 10000, 0);
    stream* destination = s_open_string_write(&utf8_cm);
    std::int32_t count = -1;
    // A length of -1 copies until the source ends, and reaching the end is then success. With a
    // fixed length the end can come too early: 40 bytes against 100 asked give -1, with count
    // still telling how much arrived.
    EXPECT_EQ(s_copy_to_stream(&count, source, destination, -1), 0);
    EXPECT_EQ(count, 10000);
    EXPECT_EQ(written_text(destination), std::string(bytes.begin(), bytes.end()));
    s_close(source);
    s_close(destination);

    source = s_open_string_read(bytes.data(), &utf8_cm, 40, 0);
    destination = s_open_string_write(&utf8_cm);
    EXPECT_EQ(s_copy_to_stream(&count, source, destination, 100), -1);
    EXPECT_EQ(count, 40);
    s_close(source);
    s_close(destination);
  });
}

// The result tells the two sides apart: -1 for a source that falls short, -2 for a destination
// that refuses. The closed stream takes nothing, so count is reset from -1 to 0.
TEST(StreamCopy, WriteFailureIsMinusTwo) {
  run_stream_task([] {
    stream* source = s_open_string_read("abcdef", &utf8_cm, 6, 1);
    stream* closed = s_open_string_write(&utf8_cm);
    s_close(closed);
    std::int32_t count = -1;
    EXPECT_EQ(s_copy_to_stream(&count, source, closed, 6), -2);
    EXPECT_EQ(count, 0);
    s_close(source);
  });
}

TEST(StreamCodeManager, SetAndGet) {
  run_stream_task([] {
    stream* s = s_open_string_write(&ascii_cm);
    EXPECT_EQ(s_get_cm(s), &ascii_cm);
    s_set_cm(s, &sjis_cm);
    EXPECT_EQ(s_get_cm(s), &sjis_cm);
    s_close(s);
    // A closed stream has no code manager to give, so callers must expect null here.
    EXPECT_EQ(s_get_cm(s), nullptr);
  });
}

}  // namespace
